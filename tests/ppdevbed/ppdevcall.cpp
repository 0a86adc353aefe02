// SPDX-License-Identifier: GPL-2.0-or-later
// ppdevcall [--fetched] DEVICE OP...: makes ppdev requests one after the
// other and prints one line for each: the request and its result (0 or the
// errno's name; a status read adds the byte). Run under ppdevbed by its
// tests. With --fetched the register requests go to umockdev as the
// kernel's, past the bed's preload, which would carry their byte in the
// request: the bed fetches it from the program.
//
// OPs: open (another descriptor of DEVICE; the ops after it use the newest),
// close, excl, claim, release, mode N, dir N, wdata HH, wctl HH, rstatus,
// rdata (a request the bed does not serve), sleep US.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

const char *name(int e) {
    switch (e) {
    case EINVAL: return "EINVAL";
    case ENXIO: return "ENXIO";
    case ENOTTY: return "ENOTTY";
    case EIO: return "EIO";
    case EFAULT: return "EFAULT";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    default: return strerror(e);
    }
}

using ioctlfn = int (*)(int, unsigned long, ...);

}  // namespace

int main(int argc, char **argv) {
    ioctlfn reg = ioctl;
    if (argc > 1 && strcmp(argv[1], "--fetched") == 0) {
        void *u = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
        reg = u ? (ioctlfn)dlsym(u, "ioctl") : nullptr;
        if (!reg) {
            fprintf(stderr, "ppdevcall: umockdev's preload library is not loaded\n");
            return 2;
        }
        argv++;
        argc--;
    }
    if (argc < 2) return 2;
    std::vector<int> fds;
    auto opendev = [&] {
        int fd = open(argv[1], O_RDWR);
        printf("open %s\n", fd < 0 ? name(errno) : "0");
        fds.push_back(fd);
    };
    opendev();
    for (int a = 2; a < argc; a++) {
        std::string op = argv[a];
        int fd = fds.empty() ? -1 : fds.back();
        int r = 0, v = 0;
        unsigned char b = 0;
        bool arg = op == "mode" || op == "dir" || op == "wdata" || op == "wctl" || op == "sleep";
        if (arg && a + 1 < argc) v = (int)strtol(argv[++a], nullptr, op == "wdata" || op == "wctl" ? 16 : 10);
        if (op == "open") {
            opendev();
            continue;
        } else if (op == "close") {
            r = close(fd);
            fds.pop_back();
        } else if (op == "sleep") {
            usleep((useconds_t)v);
            continue;
        } else if (op == "excl") {
            r = ioctl(fd, PPEXCL);
        } else if (op == "claim") {
            r = ioctl(fd, PPCLAIM);
        } else if (op == "release") {
            r = ioctl(fd, PPRELEASE);
        } else if (op == "mode") {
            r = ioctl(fd, PPSETMODE, &v);
        } else if (op == "dir") {
            r = ioctl(fd, PPDATADIR, &v);
        } else if (op == "wdata" || op == "wctl") {
            b = (unsigned char)v;
            r = reg(fd, op == "wdata" ? PPWDATA : PPWCONTROL, &b);
        } else if (op == "rstatus" || op == "rdata") {
            r = op == "rstatus" ? reg(fd, PPRSTATUS, &b) : ioctl(fd, PPRDATA, &b);
            if (r == 0) {
                printf("%s %02X\n", op.c_str(), b);
                continue;
            }
        } else {
            fprintf(stderr, "ppdevcall: unknown op %s\n", op.c_str());
            return 2;
        }
        printf("%s %s\n", op.c_str(), r == 0 ? "0" : name(errno));
    }
    return 0;
}
