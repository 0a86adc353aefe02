// The files of the emulated machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/files.h"

namespace sim {

std::string folderof(const std::string &path) {
    size_t k = path.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : path.substr(0, k);
}

bool makefolders(const std::string &folder) {
    if (folder.empty() || folder == "/" || folder == ".") return true;
    struct stat s;
    if (stat(folder.c_str(), &s) == 0) return S_ISDIR(s.st_mode);
    if (!makefolders(folderof(folder))) return false;
    return mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

bool writeatomic(const std::string &path, const void *data, size_t size, std::string &err) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    if (f && fclose(f) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    err = "cannot write " + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
}

}  // namespace sim
