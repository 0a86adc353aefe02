// Temporary folders and runs of the kelvor-sim executable for the tests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct tempdir {
    std::string path;
    tempdir() {
        char t[] = "/tmp/kelvor-sim-test-XXXXXX";
        path = mkdtemp(t) ? t : "/tmp";
    }
    ~tempdir() {
        std::string rm = "rm -rf '" + path + "'";
        if (system(rm.c_str()) != 0) {
        }
    }
};

inline std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct result {
    std::string out, err;
    int status = -1;
};

// Runs kelvor-sim in dir with the given arguments and environment (and a
// plain PATH and locale), no terminal, no standard input.
inline result runsim(const std::vector<std::string> &args, std::vector<std::string> env, const std::string &dir) {
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("LC_ALL=C");
    std::string o = dir + "/.stdout", e = dir + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        setsid();
        if (chdir(dir.c_str())) _exit(126);
        std::vector<char *> av{const_cast<char *>(KELVOR_SIM_BIN)};
        for (auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        std::vector<char *> ev;
        for (auto &x : env) ev.push_back(const_cast<char *>(x.c_str()));
        ev.push_back(nullptr);
        execve(KELVOR_SIM_BIN, av.data(), ev.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(o);
    r.err = slurp(e);
    unlink(o.c_str());
    unlink(e.c_str());
    return r;
}
