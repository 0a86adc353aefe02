// libFuzzer target of the image file readers.
//
// Every input is given twice to the program's readers:
//  - to the Intel HEX reader freadhex, as a stream over the bytes;
//  - to load's raw path, as a file of those bytes.
// A fatal error (crash, status 15) is an ordinary outcome for a bad HEX
// file: the test platform turns the process exit into the exception
// `exited`, caught here. Anything else that ends the run, any memory error
// or undefined behaviour, and a raw load that does not copy exactly the
// file's first bytes over the buffer, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "fake.h"
#include "kelvor.h"
#include "platform.h"

namespace {

// On a memory file system when there is one: the file is rewritten for
// every input.
char rawname[64] = "/tmp/kelvor-fuzz-XXXXXX";
int rawfd = -1;

// What the buffer holds before a raw load: any content that is not zero, as
// the chip's bytes after a read in the same run.
unsigned char before(int i) { return (unsigned char)(0xA5 ^ (i * 7)); }

void hex(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    FILE *f = fmemopen(text.data(), text.size(), "r");
    if (!f) abort();
    d = halloc(dsize);
    if (!d) abort();
    try {
        freadhex(d, dsize, f);
    } catch (const exited &e) {
        // crash has released the buffer
        if (e.status != 15 || d) abort();
    }
    fclose(f);
    if (d) {
        hfree(d);
        d = nullptr;
    }
}

void raw(const uint8_t *data, size_t size) {
    if (ftruncate(rawfd, 0) || pwrite(rawfd, data, size, 0) != (ssize_t)size) abort();
    d = halloc(dsize);
    if (!d) abort();
    for (int i = 0; i < dsize; i++) d[i] = (char)before(i);
    try {
        load(d, rawname, 0);
    } catch (const exited &) {
        abort();  // the file is there and readable: nothing may be fatal
    }
    size_t n = size < (size_t)dsize ? size : (size_t)dsize;
    if (memcmp(d, data, n)) abort();
    for (int i = (int)n; i < dsize; i++)
        if ((unsigned char)d[i] != before(i)) abort();
    hfree(d);
    d = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The fatal messages would flood the fuzzer's own report.
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (access("/dev/shm", W_OK) == 0) snprintf(rawname, sizeof rawname, "/dev/shm/kelvor-fuzz-XXXXXX");
    rawfd = mkstemp(rawname);
    if (rawfd < 0) abort();
    // The name has no ".hex" in it, so load takes the raw path; remove it
    // at exit.
    atexit([] { unlink(rawname); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fake::reset();
    hex(data, size);
    raw(data, size);
    return 0;
}
