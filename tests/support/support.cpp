// SPDX-License-Identifier: GPL-2.0-or-later
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// mkdtemp replaces the six X's in place, which is why the template is a writable array and not a
// pointer to a literal.
tmpdir::tmpdir() {
    char t[] = "/tmp/kelvor-test-XXXXXX";
    if (!mkdtemp(t)) throw std::runtime_error(std::string("cannot make a temporary folder: ") + strerror(errno));
    path = t;
}

tmpdir::~tmpdir() {
    if (keep) return;
    // A test may have taken the write right from a folder inside.
    std::error_code ec;
    // Every call here takes an error code, since a destructor must not throw. The folder itself
    // comes first, or it could not be listed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto i = fs::recursive_directory_iterator(path, ec); !ec && i != fs::recursive_directory_iterator();
         i.increment(ec)) {
        // The rights are given back before the iterator's next step, because that step is what
        // opens the folder. Links are left out: changing one would change its target, which may
        // lie outside this folder.
        if (i->is_directory(ec) && !i->is_symlink(ec))
            fs::permissions(i->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

std::string tmpdir::at(const std::string &rel) const { return path + "/" + rel; }

// rel may name subfolders, as in "a/b.ini"; they are made first. An existing file is replaced.
void tmpdir::put(const std::string &rel, const std::string &data) const {
    fs::path p = fs::path(path) / rel;
    fs::create_directories(p.parent_path());
    if (!spit(p.string(), data)) throw std::runtime_error("cannot write " + p.string());
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> s;
    std::error_code ec;
    for (auto i = fs::directory_iterator(dir, ec); !ec && i != fs::directory_iterator(); i.increment(ec))
        s.insert(i->path().filename().string());
    return s;
}

// Built on the first call and kept, so the reference stays valid for the whole run.
const std::vector<namedsig> &endsignals() {
    static const std::vector<namedsig> all = [] {
        std::vector<namedsig> v = {
            {"INT", SIGINT},   {"TERM", SIGTERM},     {"HUP", SIGHUP},   {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE},
            {"USR1", SIGUSR1}, {"USR2", SIGUSR2},     {"ALRM", SIGALRM}, {"XCPU", SIGXCPU}, {"VTALRM", SIGVTALRM},
            {"PROF", SIGPROF}, {"PWR", SIGPWR},       {"POLL", SIGIO},   {"SYS", SIGSYS},   {"STKFLT", SIGSTKFLT},
        };
        // The range is asked for at run time, as the C library may keep some real-time signals for
        // itself.
        int lo = SIGRTMIN, hi = SIGRTMAX;
        for (int x = lo; x <= hi; x++) {
            // The lower half is counted from RTMIN, the rest back from RTMAX. With a range of 34
            // to 64, signal 49 is RTMIN+15 and 50 is RTMAX-14.
            std::string n = x == lo ? "RTMIN" : x == hi ? "RTMAX"
                            : x - lo <= (hi - lo) / 2 ? "RTMIN+" + std::to_string(x - lo)
                                                    : "RTMAX-" + std::to_string(hi - x);
            v.push_back({n, x});
        }
        return v;
    }();
    return all;
}

// Reads pairs of a word and a number and stops at the first pair that does not fit: "a 1 b x"
// gives only a. A repeated name keeps its last number.
std::map<std::string, long long> figures(const std::string &text) {
    std::map<std::string, long long> m;
    std::istringstream is(text);
    std::string name;
    for (long long v; is >> name >> v;) m[name] = v;
    return m;
}

bool spit(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    // Closed before the check, so that an error in flushing the last bytes also counts as a
    // failure.
    f.close();
    return bool(f);
}

// The strings as the null-ended array that execve takes, after first when
// given; they point into the strings, which must outlive it.
static std::vector<char *> cstrings(const std::vector<std::string> &v, const std::string *first = nullptr) {
    std::vector<char *> c;
    if (first) c.push_back(const_cast<char *>(first->c_str()));
    for (auto &x : v) c.push_back(const_cast<char *>(x.c_str()));
    c.push_back(nullptr);
    return c;
}

// Runs exe to its end, feeding it in as its standard input and gathering both outputs. Here in is
// the data itself, while background takes a file name.
result spawn(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env,
             const std::string &dir, const std::string &in) {
    int pi[2], po[2], pe[2];
    if (pipe2(pi, O_CLOEXEC) || pipe2(po, O_CLOEXEC) || pipe2(pe, O_CLOEXEC))
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    // Built before the fork: the child only calls what is safe there.
    std::vector<char *> av = cstrings(args, &exe);
    std::vector<char *> ev = cstrings(env);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        // dup2's copies lose the close-on-exec flag, so only descriptors 0 to 2 of the pipes
        // outlive execve.
        dup2(pi[0], 0);
        dup2(po[1], 1);
        dup2(pe[1], 2);
        setsid();
        if (chdir(dir.c_str())) _exit(126);
        execve(exe.c_str(), av.data(), ev.data());
        _exit(127);
    }
    // While the parent held a write end of its own, reading the outputs would never reach their
    // end.
    close(pi[0]);
    close(po[1]);
    close(pe[1]);
    // A child that stops reading its input must not stop the test.
    auto pipesig = signal(SIGPIPE, SIG_IGN);
    int wfd = pi[1];
    // A blocking write of a long input could hang both sides, the child being stuck on output
    // nobody reads.
    fcntl(wfd, F_SETFL, O_NONBLOCK);
    size_t off = 0;
    if (in.empty()) {
        close(wfd);
        wfd = -1;
    }
    result r;
    int rfd[2] = {po[0], pe[0]};
    std::string *to[2] = {&r.out, &r.err};
    while (rfd[0] >= 0 || rfd[1] >= 0) {
        // poll skips negative descriptors, so a closed stream just stays in its slot as -1.
        pollfd p[3] = {{rfd[0], POLLIN, 0}, {rfd[1], POLLIN, 0}, {wfd, POLLOUT, 0}};
        int n = poll(p, 3, 60000);
        if (n < 0 && errno == EINTR) continue;
        // The minute starts anew with each event. After the kill the loop goes on until both pipes
        // report their end.
        if (n == 0) {
            kill(pid, SIGKILL);
            r.err += "[spawn: no output for a minute, killed]";
        }
        char buf[4096];
        for (int k = 0; k < 2; k++) {
            if (rfd[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(rfd[k], buf, sizeof buf);
            if (got > 0) {
                to[k]->append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(rfd[k]);
                rfd[k] = -1;
            }
        }
        if (wfd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(wfd, in.data() + off, in.size() - off);
            if (put > 0) off += size_t(put);
            // A full pipe or an interrupted call is tried again; any other error, such as the
            // child having closed its input, ends the feeding.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || off == in.size()) {
                close(wfd);
                wfd = -1;
            }
        }
    }
    if (wfd >= 0) close(wfd);
    signal(SIGPIPE, pipesig);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is given as shells do: SIGTERM, 15, becomes 143.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The outputs go to files, so the run never waits for a reader and outsofar can look at them
// meanwhile. A relative in is opened after chdir, so it is taken from dir.
background::background(const std::string &exe, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, const std::string &dir, const std::string &in) {
    char o[] = "/tmp/kelvor-out-XXXXXX", e[] = "/tmp/kelvor-err-XXXXXX";
    int fo = mkstemp(o), fe = mkstemp(e);
    if (fo < 0 || fe < 0) throw std::runtime_error(std::string("cannot make an output file: ") + strerror(errno));
    out = o;
    err = e;
    std::vector<char *> av = cstrings(args, &exe);
    std::vector<char *> ev = cstrings(env);
    const char *from = in.empty() ? "/dev/null" : in.c_str();
    pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        setsid();
        if (chdir(dir.c_str())) _exit(126);
        int fi = open(from, O_RDONLY);
        if (fi < 0) _exit(126);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        execve(exe.c_str(), av.data(), ev.data());
        _exit(127);
    }
    close(fo);
    close(fe);
}

background::~background() {
    // Only a run that end() has not collected is still there to kill.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    unlink(out.c_str());
    unlink(err.c_str());
}

std::string background::outsofar() const { return slurp(out); }

// Call it once: it collects the process and gives up its pid. The output files stay until the
// destructor.
result background::end() {
    result r;
    int st = 0;
    // A run that has not ended within a minute is killed.
    for (int k = 0; k < 6000; k++) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        // The last of 6000 rounds of 10 ms; the status then becomes 137, for SIGKILL.
        if (k == 5999) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.err = "[background: no end within a minute, killed]";
        }
        usleep(10000);
    }
    pid = -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out);
    r.err = slurp(err) + r.err;
    return r;
}

// Holds the kernel setting at 1 for the object's lifetime, which takes root; for other users it
// does nothing.
protectedlinks::protectedlinks(bool regular)
    : knob(regular ? "/proc/sys/fs/protected_regular" : "/proc/sys/fs/protected_symlinks") {
    if (geteuid() != 0) return;
    lock = open(regular ? "/tmp/kelvor-tests-protected-regular.lock" : "/tmp/kelvor-tests-protected-symlinks.lock",
                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) return;
    // Read only under the lock, or the value saved could be one another test process had set for
    // itself.
    was = slurp(knob);
    set = !was.empty() && spit(knob, "1\n");
}

protectedlinks::~protectedlinks() {
    // Restored before the close, which releases the lock to the next process.
    if (set) spit(knob, was);
    if (lock >= 0) close(lock);
}

std::string sparseimage(int step) {
    std::string b(2048, '\xFF');
    // Addresses 0, 40 and so on up to 1880 get a value below 80h, so none looks erased. With step
    // 13, k = 10 puts 130 & 7Fh = 2 at address 400.
    for (int k = 0; k < 48; k++) b[size_t(k) * 40] = char((k * step) & 0x7F);
    return b;
}
