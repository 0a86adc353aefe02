// End-to-end runs of the built executables on case files.
//
// A case file (cases/*.case) is a list of sections, each opened by a line
// "--- WORD ...". Lines before the first section are comments.
//
//   --- scenario            body: the emulator's scenario, passed in KELVOR_SIM
//   --- file NAME           body: a text file created in the run's folder
//   --- hex NAME            body: hex digits of a binary file created there
//   --- fill NAME SIZE BYTE a binary file of SIZE bytes BYTE (hex)
//   --- env NAME=VALUE      an environment variable for the runs that follow
//   --- run ARGS...         starts a run (kelvor-sim unless "--- bin kelvor")
//   --- bin NAME            the executable of the run: kelvor or kelvor-sim
//   --- stdin               body: standard input of the run (default: empty)
//   --- stdout              body: its exact standard output
//   --- stderr              body: its exact standard error (unchecked if absent)
//   --- status N            its exit status
//   --- expect NAME         body: the exact text a file holds after the run
//   --- expecthex NAME      body: hex digits of what a file holds after it
//   --- absent NAME         the file must not exist after the run
//
// A body is the lines up to the next section, each with its line feed. Set-up
// sections apply to every run after them. ARGS are split at blanks; '' and ""
// quote. In expected output @DATE@ and @TIME@ stand for the build date and
// time, which the banner and the help text show.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Step {
    std::string kind, name, body;
};

struct Spec {
    std::vector<Step> setup;
    std::vector<std::string> args;
    std::string bin = "kelvor-sim";
    std::string in, out, err;
    bool haveerr = false;
    int status = 0;
    std::vector<Step> expect;
};

std::string unhex(const std::string &s) {
    std::string o;
    int half = -1;
    for (char c : s) {
        if (isspace((unsigned char)c)) continue;
        int v = isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10);
        if (half < 0) {
            half = v;
        } else {
            o += char(half * 16 + v);
            half = -1;
        }
    }
    return o;
}

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> w;
    std::string cur;
    bool in = false;
    char q = 0;
    for (char c : s) {
        if (q) {
            if (c == q) {
                q = 0;
            } else {
                cur += c;
            }
        } else if (c == '\'' || c == '"') {
            q = c;
            in = true;
        } else if (c == ' ') {
            if (in) w.push_back(cur);
            cur.clear();
            in = false;
        } else {
            cur += c;
            in = true;
        }
    }
    if (in) w.push_back(cur);
    return w;
}

std::vector<Spec> parse(const std::string &text, std::vector<Step> &common) {
    std::vector<Spec> runs;
    std::vector<Step> pending;
    std::string *body = nullptr;
    std::istringstream is(text);
    std::string line;
    Step *sbody = nullptr;
    while (std::getline(is, line)) {
        if (line.rfind("--- ", 0) == 0) {
            body = nullptr;
            sbody = nullptr;
            std::vector<std::string> w = words(line.substr(4));
            std::string k = w.empty() ? "" : w[0];
            std::string name = w.size() > 1 ? w[1] : "";
            Spec *r = runs.empty() ? nullptr : &runs.back();
            if (k == "run") {
                runs.emplace_back();
                runs.back().setup = pending;
                pending.clear();
                runs.back().args.assign(w.begin() + 1, w.end());
            } else if (k == "scenario" || k == "file" || k == "hex" || k == "env" || k == "fill") {
                std::vector<Step> &dst = runs.empty() ? common : pending;
                dst.push_back({k, name, ""});
                if (k == "fill") dst.back().body = std::string(std::stoi(w.at(2)), char(std::stoi(w.at(3), nullptr, 16)));
                if (k == "hex" || k == "file" || k == "scenario") sbody = &dst.back();
                if (k == "scenario") dst.back().name = "scenario.ini";
            } else if (r && k == "bin") {
                r->bin = name;
            } else if (r && k == "stdin") {
                body = &r->in;
            } else if (r && k == "stdout") {
                body = &r->out;
            } else if (r && k == "stderr") {
                body = &r->err;
                r->haveerr = true;
            } else if (r && k == "status") {
                r->status = std::stoi(name);
            } else if (r && (k == "expect" || k == "expecthex" || k == "absent")) {
                r->expect.push_back({k, name, ""});
                sbody = &r->expect.back();
            } else {
                ADD_FAILURE() << "bad section line: " << line;
            }
            continue;
        }
        if (body) *body += line + "\n";
        if (sbody) sbody->body += line + "\n";
    }
    return runs;
}

// Replaces the build date and time in a run's output by @DATE@ and @TIME@,
// after checking their form.
std::string normalize(std::string s) {
    std::smatch m;
    static const std::regex ban("Programmer v2\\.20 \\[([A-Z][a-z]{2} [ 123][0-9] [0-9]{4})\\]");
    if (std::regex_search(s, m, ban)) {
        std::string date = m[1];
        for (size_t p; (p = s.find(date)) != std::string::npos;) s.replace(p, date.size(), "@DATE@");
    }
    static const std::regex rev("Last revision: @DATE@ ([0-2][0-9]:[0-5][0-9]:[0-5][0-9])\\.");
    if (std::regex_search(s, m, rev)) s.replace(m.position(1), m.length(1), "@TIME@");
    return s;
}

void apply(const Step &s, const std::string &dir, std::vector<std::string> &env) {
    if (s.kind == "env") {
        env.push_back(s.name);
        return;
    }
    spit(dir + "/" + s.name, s.kind == "hex" ? unhex(s.body) : s.body);
    if (s.kind == "scenario") env.push_back("KELVOR_SIM=" + dir + "/scenario.ini");
}

std::vector<std::string> cases() {
    std::vector<std::string> v;
    if (DIR *dp = opendir(KELVOR_CASES)) {
        while (dirent *e = readdir(dp)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.substr(n.size() - 5) == ".case") v.push_back(n.substr(0, n.size() - 5));
        }
        closedir(dp);
    }
    std::sort(v.begin(), v.end());
    return v;
}

class Case : public testing::TestWithParam<std::string> {};

TEST_P(Case, Runs) {
    std::vector<Step> common;
    std::vector<Spec> runs = parse(slurp(std::string(KELVOR_CASES) + "/" + GetParam() + ".case"), common);
    ASSERT_FALSE(runs.empty()) << "a case needs a run";
    tmpdir tmp;
    const std::string &dir = tmp.path;
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir, "XDG_STATE_HOME=" + dir + "/state"};
    for (auto &s : common) apply(s, dir, env);
    int k = 0;
    for (auto &r : runs) {
        k++;
        for (auto &s : r.setup) apply(s, dir, env);
        std::string exe = r.bin == "kelvor" ? KELVOR_BIN : KELVOR_SIM_BIN;
        result got = spawn(exe, r.args, env, dir, r.in);
        SCOPED_TRACE("run " + std::to_string(k) + " of " + GetParam());
        EXPECT_EQ(normalize(got.out), r.out) << "stderr: " << got.err;
        EXPECT_EQ(got.status, r.status);
        if (r.haveerr) {
            EXPECT_EQ(got.err, r.err);
        }
        for (auto &e : r.expect) {
            std::string p = dir + "/" + e.name;
            struct stat st;
            if (e.kind == "absent") {
                EXPECT_NE(stat(p.c_str(), &st), 0) << e.name << " exists";
                continue;
            }
            ASSERT_EQ(stat(p.c_str(), &st), 0) << e.name << " missing";
            std::string want = e.kind == "expecthex" ? unhex(e.body) : e.body;
            EXPECT_EQ(slurp(p), want) << "content of " << e.name;
        }
    }
    if (HasFailure()) {
        tmp.keep = true;
        std::cout << "the runs' folder is kept: " << dir << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(E2E, Case, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param;
                             for (char &c : n) {
                                 if (!isalnum((unsigned char)c)) c = '_';
                             }
                             return n;
                         });

}  // namespace

namespace {

// kelvor picks the help layout at random, anew on every run: both appear.
TEST(Help, BothLayoutsAppearAcrossRuns) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=C"};
    bool list = false, diagram = false;
    for (int k = 0; k < 200 && !(list && diagram); k++) {
        result r = spawn(KELVOR_BIN, {}, env);
        ASSERT_EQ(r.status, 0);
        bool l = r.out.find("where: <command>....R/W/C/V") != std::string::npos;
        bool g = r.out.find(" R/W/C/V (and combinations)  ") != std::string::npos;
        EXPECT_NE(l, g) << r.out;
        list |= l;
        diagram |= g;
    }
    EXPECT_TRUE(list);
    EXPECT_TRUE(diagram);
}

}  // namespace

namespace {

// The program's texts are code page 437: raw on a CP437 console, UTF-8 on
// any other; a file name inside a message is written as it came.
TEST(Console, CodePage437Locale) {
    tmpdir tmp;
    const std::string &dir = tmp.path;
    // localedef warns (status 1) about categories POSIX leaves out; the
    // character set is what counts.
    std::string mk = "localedef -f IBM437 -i POSIX " + dir + "/xx.IBM437 >/dev/null 2>&1";
    struct stat st;
    if (system(mk.c_str()) > 256 || stat((dir + "/xx.IBM437/LC_CTYPE").c_str(), &st) != 0)
        GTEST_SKIP() << "no CP437 locale can be made here";
    tmp.put("s.ini", "clock = virtual\nimage = chip.bin\n");
    std::string name = "D\xc3\xbcmp.bin";  // a UTF-8 name, bytes C3 BC
    std::vector<std::string> cp437{"PATH=/usr/bin:/bin", "LC_ALL=xx.IBM437", "LOCPATH=" + dir,
                                   "KELVOR_SIM=" + dir + "/s.ini"};
    std::vector<std::string> utf8{"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + dir + "/s.ini"};
    result raw = spawn(KELVOR_SIM_BIN, {"v", name}, cp437, dir);
    result conv = spawn(KELVOR_SIM_BIN, {"v", name}, utf8, dir);
    EXPECT_EQ(raw.out.substr(0, 3), "\376 A");
    EXPECT_EQ(conv.out.substr(0, 5), "\u25a0 A");
    std::string tail = "Loading file '" + name + "' ... ";
    EXPECT_NE(raw.out.find(tail + "\257CrshMsg\257 Cannot open file.\n\n\n\376 Terminated.\n\n"), std::string::npos)
        << raw.out;
    EXPECT_NE(conv.out.find(tail + "\u00bbCrshMsg\u00bb Cannot open file.\n\n\n\u25a0 Terminated.\n\n"),
              std::string::npos)
        << conv.out;
    EXPECT_EQ(raw.status, 15);
}

}  // namespace
