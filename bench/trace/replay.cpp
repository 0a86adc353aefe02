// SPDX-License-Identifier: GPL-2.0-or-later
// What kelvor-trace costs on long traces: the time and the peak memory of
// check and of vcd on traces of about 10 MB and 1 GB, which must not grow
// with the length. The traces are a cwv of kelvor-sim on the virtual clock
// (about 5 MB), recorded once and repeated, each time after the one before
// it, as a run that programs chip after chip would record them, with the
// box switched off and on between chips (register 3 back to its power-on
// value): they check clean.
//
//   replaybench [--bin KELVOR-TRACE] [MB...]
//
// MB defaults to 10 1024; the files go to $TMPDIR or /tmp and are removed
// afterwards. --bin measures another kelvor-trace (an older build) on the
// same traces.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/common.h"

namespace {

std::string dir;

[[noreturn]] void die(const std::string &what) {
    fprintf(stderr, "replaybench: %s\n", what.c_str());
    exit(1);
}

struct run {
    int status;
    double secs;
    long peakkb;
};

// Runs argv with its stdout to the file out; its time and peak memory.
// The child's peak counts what it had of this process before it started
// the program: this one stays small.
run spawn(const std::vector<std::string> &argv, const std::string &out, const std::vector<std::string> &env = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> a, e;
    for (auto &x : argv) a.push_back(const_cast<char *>(x.c_str()));
    a.push_back(nullptr);
    for (char **v = environ; *v; v++) e.push_back(*v);
    for (auto &x : env) e.push_back(const_cast<char *>(x.c_str()));
    e.push_back(nullptr);
    long long t = rclockns();
    pid_t p;
    if (int err = posix_spawn(&p, a[0], &fa, nullptr, a.data(), e.data())) die(argv[0] + ": " + strerror(err));
    posix_spawn_file_actions_destroy(&fa);
    int st;
    rusage ru;
    while (wait4(p, &st, 0, &ru) < 0)
        if (errno != EINTR) die(std::string("wait4: ") + strerror(errno));
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), (rclockns() - t) / 1e9, ru.ru_maxrss};
}

std::string slurp(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return s;
    char b[1 << 16];
    for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    fclose(f);
    return s;
}

long long sizeof_(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

// The time of the last port access of a trace.
long long lastaccess(FILE *in) {
    long long end = 0;
    char b[512];
    rewind(in);
    while (fgets(b, sizeof b, in))
        if (b[0] >= '0' && b[0] <= '9') end = atoll(b);
    return end;
}

// The run of trace one repeated into path until it has about mb megabytes,
// each time from the end of the one before. The runs are read from the
// file each time, so that this process stays smaller than what it measures.
long long make(const std::string &one, const std::string &path, long long mb) {
    FILE *in = fopen(one.c_str(), "r"), *f = fopen(path.c_str(), "w");
    if (!in || !f) die("cannot write " + path + ": " + strerror(errno));
    setvbuf(f, nullptr, _IOFBF, 1 << 20);
    long long end = lastaccess(in), runsize = sizeof_(one);
    long long at = 0, size = 0, runs = 0;
    char b[512];
    while (size + runsize / 2 < mb * 1000000) {
        rewind(in);
        while (fgets(b, sizeof b, in)) {
            bool event = b[0] == '#';
            char *rest;
            long long t = strtoll(b + (event ? 2 : 0), &rest, 10);
            size += fprintf(f, "%s%lld%s", event ? "# " : "", at + t, rest);
        }
        // Register 3 back to 11 (RST at 0 V), as the box holds it at power-on,
        // where the next run begins: a write of register 3 as the link makes it.
        long long t = at + end;
        for (const char *w : {" o 37a 02", " o 378 07", " o 37a 03", " o 378 0b", " o 37a 02"})
            size += fprintf(f, "%lld%s\n", t += 1000, w);
        at += end + 1000000;  // the next chip a millisecond later
        runs++;
    }
    fclose(in);
    if (fclose(f) != 0) die("cannot write " + path);
    return runs;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long long> sizes;
    std::string bin = KELVOR_TRACE_BIN;
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--bin") && i + 1 < argc)
            bin = argv[++i];
        else
            sizes.push_back(atoll(argv[i]));
    if (sizes.empty()) sizes = {10, 1024};
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/replaybench.XXXXXX";
    if (!mkdtemp(base.data())) die("cannot make a folder: " + std::string(strerror(errno)));
    dir = base;
    std::string ini = dir + "/s.ini", img = dir + "/fw.bin";
    FILE *f = fopen(ini.c_str(), "w");
    fprintf(f, "clock = virtual\nimage = %s/chip.bin\ntrace = %s/one.txt\n", dir.c_str(), dir.c_str());
    fclose(f);
    f = fopen(img.c_str(), "w");
    for (int k = 0; k < 2048; k++) fputc((k * 37 + 11) & 0xFF, f);
    fclose(f);
    run sim = spawn({KELVOR_SIM_BIN, "cwv", img}, dir + "/sim.out", {"KELVOR_SIM=" + ini});
    if (sim.status != 0) die("kelvor-sim cwv ended with status " + std::to_string(sim.status));
    printf("replaybench: %s on a cwv of kelvor-sim (%lld bytes of trace) repeated\n", bin.c_str(),
           sizeof_(dir + "/one.txt"));
    int bad = 0;
    for (long long mb : sizes) {
        std::string t = dir + "/t.txt", vcd = dir + "/t.vcd", out = dir + "/check.out";
        long long runs = make(dir + "/one.txt", t, mb);
        long long size = sizeof_(t);
        run c = spawn({bin, "check", t}, out);
        std::string report = slurp(out);
        std::string verdict = report.size() > 1 ? report.substr(report.rfind('\n', report.size() - 2) + 1) : "";
        if (!verdict.empty()) verdict.pop_back();
        run v = spawn({bin, "vcd", t, vcd}, dir + "/vcd.out");
        long long vsize = sizeof_(vcd);
        printf("  %7.1f MB (%lld runs): check %7.2f s, peak %6ld KB, %s (status %d); vcd %7.2f s, peak %6ld KB, "
               "%.1f MB written (status %d)\n",
               size / 1e6, runs, c.secs, c.peakkb, verdict.c_str(), c.status, v.secs, v.peakkb, vsize / 1e6, v.status);
        bad += c.status != 0 || v.status != 0;
        if (c.status != 0) fputs(report.c_str(), stdout);
        unlink(t.c_str());
        unlink(vcd.c_str());
        unlink(out.c_str());
    }
    for (const char *n : {"s.ini", "fw.bin", "chip.bin", "chip.bin.lock", "one.txt", "sim.out", "vcd.out"})
        unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
    return bad != 0;
}
