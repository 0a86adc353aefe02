// SPDX-License-Identifier: GPL-2.0-or-later
// The port table and the port access of the Linux platform, on fixture
// /proc trees and a recording stand-in for the system calls.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/parport.h>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakesys.h"
#include "front.h"
#include "linux.h"
#include "platform.h"
#include "sys.h"
#include "utl.h"

using fakesys::log;
using fakesys::pin;
using fakesys::pout;
using fakesys::said;

namespace {

// Fixture shared by the tests here: SetUp puts the fake calls in place and TearDown takes them
// out. Tests that loop over cases call install() again at the start of each one, because the port
// table, the log, the diagnostics and the error settings must not carry over from the case before.
struct ports : ::testing::Test {
    std::unique_ptr<proctree> tree;
    void SetUp() override { fakesys::install(); }
    void TearDown() override { fakesys::uninstall(); }
    void table(const std::vector<std::string> &e, bool driver = true) {
        // The tree is kept in a member because procroot is a bare pointer into its path string.
        // The tree must live as long as the platform may still read the table, and a new tree
        // needs procroot set again.
        tree = std::make_unique<proctree>(e, driver);
        procroot = tree->path.c_str();
    }
    // mark is a log.size() taken earlier in the same case, so the result is the calls logged from
    // then on. A mark does not survive install(), after which the log starts again.
    std::vector<std::string> since(size_t mark) const {
        return std::vector<std::string>(log.begin() + (long)mark, log.end());
    }
    bool logged(const std::string &prefix) const {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test: "ioctl 10 PPW" finds both PPWDATA and PPWCONTROL lines.
        return std::any_of(log.begin(), log.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
    // Index of the first line that is exactly equal, or -1 if there is none. As -1 sorts before
    // every real index, EXPECT_LT(at(a), at(b)) shows that b was logged, while the presence of a
    // needs an EXPECT_GE of its own.
    long at(const std::string &line) const {
        auto i = std::find(log.begin(), log.end(), line);
        return i == log.end() ? -1 : i - log.begin();
    }
};

// The claim that the first access of a ppdev port makes.
std::vector<std::string> claimof(int fd, int n) {
    // The order is part of the expectation. ppdev takes PPEXCL only before the port is claimed and
    // PPDATADIR only afterwards. A data direction of 0 means that the computer drives the data
    // lines.
    std::string f = std::to_string(fd);
    return {"open /dev/parport" + std::to_string(n), "ioctl " + f + " PPEXCL", "ioctl " + f + " PPCLAIM",
            "ioctl " + f + " PPSETMODE " + std::to_string(IEEE1284_MODE_COMPAT), "ioctl " + f + " PPDATADIR 0"};
}

// ---- the port table

struct tablecase {
    const char *name;
    std::vector<std::string> entries;
    bool driver;
    // want[k] is the base address of LPT k+1, taken from parportk, and 0 where there is no usable
    // port. A gap keeps its slot: with parport2 missing, parport3 is still LPT4.
    int want[4];
};

// Only the first number of an entry counts, and it is decimal: "632\t1656\n" gives 632 = 0x278.
// The line end may be missing ("888"), but other text straight after the digits ("888x") makes the
// entry 0. So does a value above 65535: 70000 gives 0, while 65535 gives 0xFFFF.
const tablecase tables[] = {
    {"no parport driver", {}, false, {0, 0, 0, 0}},
    {"driver without ports", {}, true, {0, 0, 0, 0}},
    {"LPT1 at 378h with its upper base", {"888\t1912\n"}, true, {0x378, 0, 0, 0}},
    {"gap: only parport1", {"-", "632\t1656\n"}, true, {0, 0x278, 0, 0}},
    {"PCI card at D010h", {"53264\t53256\n"}, true, {0xD010, 0, 0, 0}},
    {"four ports", {"888\n", "632\n", "956\n", "53264\n"}, true, {0x378, 0x278, 0x3BC, 0xD010}},
    {"parport2 missing between", {"888\n", "632\n", "-", "53264\n"}, true, {0x378, 0x278, 0, 0xD010}},
    {"a fifth port is no LPT", {"888", "632", "956", "53264", "49152"}, true, {0x378, 0x278, 0x3BC, 0xD010}},
    {"blanks before the number", {"  888\t1912\n"}, true, {0x378, 0, 0, 0}},
    {"not numbers", {"", "abc\n", "-1\n", "888x\n"}, true, {0, 0, 0, 0}},
    {"beyond 16 bits", {"70000\n", "65535\n"}, true, {0, 0xFFFF, 0, 0}},
};

TEST_F(ports, tableFromProc) {
    for (const tablecase &c : tables) {
        // The table is read once and then kept, so without a fresh install() each case would see
        // the ports of the first one.
        fakesys::install();
        table(c.entries, c.driver);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(lptword(k), c.want[k]) << c.name << ", LPT" << k + 1;
        }
        EXPECT_TRUE(log.empty()) << c.name << ": reading the table touches no port";
    }
}

TEST_F(ports, tableReadOnce) {
    table({"888\n"});
    EXPECT_EQ(lptword(0), 0x378);
    // Both files change after the first lptword call. That call has already fixed all the slots,
    // not just the one asked for, so LPT1 stays at 888 = 0x378 and LPT2 stays empty although
    // parport1 now has an address.
    tree->put("proc/sys/dev/parport/parport0/base-addr", "632\n");
    tree->put("proc/sys/dev/parport/parport1/base-addr", "956\n");
    EXPECT_EQ(lptword(0), 0x378);
    EXPECT_EQ(lptword(1), 0);
}

TEST_F(ports, tableListedByTheProgram) {
    table({"-", "53264\t53256\n"});
    int a[4] = {};
    testing::internal::CaptureStdout();
    getlptadrs(a);
    // The text is compared whole, spelling included, so a change of the program's wording has to
    // be made here as well. 53264 is shown as hexadecimal D010, and the empty LPT1 is not
    // mentioned.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Looking for paralel ports ... LPT2(D010).\n");
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 53264);
    EXPECT_EQ(lptlink(0), nullptr);
    ASSERT_NE(lptlink(1), nullptr);
    EXPECT_STREQ(lptlink(1)->port(), "LPT2");
    EXPECT_STREQ(lptlink(1)->name(), "LPT2 (/dev/parport1)");
}

// ---- ppdev access

TEST_F(ports, firstAccessClaimsOnce) {
    table({"888\n"});
    // 0x37A is the control register, base + 2. Being the first access, this write brings the open
    // and the claim with it, while the next one adds only its own ioctl. The whole log is
    // compared, so a second claim or any other extra call fails the test.
    pout(0x37A, 2);
    pout(0x378, 5);
    std::vector<std::string> want = claimof(10, 0);
    want.push_back("ioctl 10 PPWCONTROL 02");
    want.push_back("ioctl 10 PPWDATA 05");
    EXPECT_EQ(log, want);
}

struct access {
    char op;
    int port;
    int value;         // written, or what the register holds for a read
    const char *call;  // the one call it makes, "" for none
};

// Values go to and come from the registers as they are: the control
// values of the link (2 idle, 3 strobe, 1 read) are not inverted on the
// way, and a status byte comes back whole. The status register takes no
// write.
const access accesses[] = {
    {'o', 0x378, 0x05, "ioctl 10 PPWDATA 05"},
    {'o', 0x378, 0x0B, "ioctl 10 PPWDATA 0B"},
    {'o', 0x37A, 0x02, "ioctl 10 PPWCONTROL 02"},
    {'o', 0x37A, 0x03, "ioctl 10 PPWCONTROL 03"},
    {'o', 0x37A, 0x01, "ioctl 10 PPWCONTROL 01"},
    {'o', 0x379, 0x55, ""},
    {'i', 0x379, 0xD0, "ioctl 10 PPRSTATUS"},
    {'i', 0x379, 0x7F, "ioctl 10 PPRSTATUS"},
    {'i', 0x379, 0x08, "ioctl 10 PPRSTATUS"},
};

TEST_F(ports, registerAccessThroughPpdev) {
    table({"888\n"});
    // This read gets the open and the claim out of the way, so that each access in the loop logs
    // nothing but its own call.
    pin(0x379);
    for (const access &a : accesses) {
        size_t mark = log.size();
        if (a.op == 'o') {
            pout(a.port, a.value);
        } else {
            // The register is loaded before the read, and the value must come back unchanged, bit
            // 7 included.
            fakesys::regs[a.port] = a.value;
            EXPECT_EQ(pin(a.port), a.value) << a.call;
        }
        std::vector<std::string> want;
        // An empty call leaves want empty, so the write to the status register at 0x379 must cause
        // no call at all.
        if (*a.call) want.push_back(a.call);
        EXPECT_EQ(since(mark), want) << a.op << " " << std::hex << a.port;
    }
    EXPECT_TRUE(said.empty());
}

TEST_F(ports, eachPortOnItsOwnFirstAccess) {
    table({"888\n", "632\n"});
    pout(0x378, 1);
    // Using LPT1 must not open LPT2; another program may be using that port. LPT2 is opened and
    // claimed by its own first access below, on descriptor 11.
    EXPECT_FALSE(logged("open /dev/parport1"));
    size_t mark = log.size();
    pout(0x278, 9);
    std::vector<std::string> want = claimof(11, 1);
    want.push_back("ioctl 11 PPWDATA 09");
    EXPECT_EQ(since(mark), want);
    EXPECT_EQ(lptlink(2), nullptr) << "a port that is not listed has no link";
}

TEST_F(ports, releaseAndClose) {
    table({"888\n", "632\n"});
    pout(0x378, 1);
    pout(0x278, 1);
    size_t mark = log.size();
    lptclose();
    // Each port is released while its descriptor is still open and then closed, one port after the
    // other.
    EXPECT_EQ(since(mark),
              (std::vector<std::string>{"ioctl 10 PPRELEASE", "close 10", "ioctl 11 PPRELEASE", "close 11"}));
    mark = log.size();
    // A second lptclose must find nothing left to do. Releasing again would use descriptor numbers
    // that are already closed.
    lptclose();
    EXPECT_TRUE(since(mark).empty());
}

// ---- the choice of access and the diagnostics

struct route {
    const char *name;
    int openerr;
    int iopermerr;
    const char *failing;  // the ioctl that fails, or nullptr
    int ioctlerr;
    char via;  // 'p' ppdev, 'd' direct, 'e' empty
    // Pieces of text that must all stand in the single diagnostic line. An empty list means that
    // nothing may be said.
    std::vector<std::string> says;
};

// A failed open leads on to ioperm, and a message comes only if that fails too. A port that opens
// but fails a later ioctl ends up empty at once. The same errno can mean different things: ENXIO
// from the open asks for the ppdev driver, ENXIO from PPCLAIM reports a busy port.
const route routes[] = {
    {"ppdev opens", 0, 0, nullptr, 0, 'p', {}},
    {"no permission for ppdev, direct access allowed", EACCES, 0, nullptr, 0, 'd', {}},
    {"no ppdev node, direct access allowed", ENOENT, 0, nullptr, 0, 'd', {}},
    {"no permission", EACCES, EPERM, nullptr, 0, 'e', {"no permission", "group lp", "udev rule"}},
    {"no permission (EPERM)", EPERM, EPERM, nullptr, 0, 'e', {"no permission", "group lp", "udev rule"}},
    {"no ppdev node", ENOENT, EPERM, nullptr, 0, 'e', {"ppdev", "modprobe ppdev"}},
    {"node without the ppdev driver", ENXIO, EPERM, nullptr, 0, 'e', {"ppdev", "modprobe ppdev"}},
    {"no such device", ENODEV, EPERM, nullptr, 0, 'e', {"ppdev", "modprobe ppdev"}},
    {"another open failure", EIO, EPERM, nullptr, 0, 'e', {"cannot open", strerror(EIO)}},
    {"lp holds the port", 0, 0, "PPCLAIM", ENXIO, 'e', {"busy", "printer driver lp", "modprobe -r lp"}},
    {"claimed by another", 0, 0, "PPCLAIM", EBUSY, 'e', {"busy", "printer driver lp", "modprobe -r lp"}},
    {"claim fails otherwise", 0, 0, "PPCLAIM", EINTR, 'e', {"cannot claim", strerror(EINTR)}},
    {"exclusive access refused", 0, 0, "PPEXCL", EINVAL, 'e', {"alone", strerror(EINVAL)}},
    {"no compatibility mode", 0, 0, "PPSETMODE", EINVAL, 'e', {"compatibility mode", strerror(EINVAL)}},
    {"data lines not to output", 0, 0, "PPDATADIR", EINVAL, 'e', {"output", strerror(EINVAL)}},
};

TEST_F(ports, accessChosenOnFirstUse) {
    for (const route &r : routes) {
        fakesys::install();
        table({"888\n"});
        if (r.openerr) fakesys::openerr["/dev/parport0"] = r.openerr;
        fakesys::iopermerr = r.iopermerr;
        if (r.failing) fakesys::ioctlerr[r.failing] = r.ioctlerr;
        // 0xD0 differs from the 0x7F of an unusable port, so the value read below shows whether
        // the register was really reached.
        fakesys::regs[0x379] = 0xD0;

        // The route is chosen by this first write. The data write and the status read that follow
        // must keep to it.
        pout(0x37A, 2);
        pout(0x378, 5);
        int s = pin(0x379);

        if (r.via == 'p') {
            EXPECT_EQ(s, 0xD0) << r.name;
            EXPECT_GE(at("ioctl 10 PPWDATA 05"), 0) << r.name;
        } else {
            // The prefix covers data and control writes. Without ppdev as the route, no register
            // may be touched through it, even where the device was opened.
            EXPECT_FALSE(logged("ioctl 10 PPW")) << r.name;
            EXPECT_FALSE(logged("ioctl 10 PPRSTATUS")) << r.name;
        }
        if (r.via == 'd') {
            EXPECT_EQ(s, 0xD0) << r.name;
            EXPECT_LT(at("open /dev/parport0"), at("ioperm 378 3 1")) << r.name << ": ppdev is tried first";
            EXPECT_GE(at("outb 378 05"), 0) << r.name;
            EXPECT_GE(at("inb 379"), 0) << r.name;
        } else {
            EXPECT_FALSE(logged("outb")) << r.name;
            EXPECT_FALSE(logged("inb")) << r.name;
        }
        if (r.via == 'e') {
            EXPECT_EQ(s, 0x7F) << r.name << ": an unusable port reads as one with nothing on it";
            // No open error means that the device was opened and one of the set-up ioctls failed,
            // so there is a descriptor to close.
            if (!r.openerr) {
                EXPECT_FALSE(logged("ioperm")) << r.name << ": a port that opens is not taken past its driver";
                EXPECT_GE(at("close 10"), 0) << r.name;
                // strcmp gives nonzero for a different name, so the right side is true for
                // PPSETMODE and PPDATADIR, which come after the claim. With PPEXCL or PPCLAIM
                // failing the port was never claimed, and no release may appear.
                EXPECT_EQ(at("ioctl 10 PPRELEASE") >= 0, strcmp(r.failing, "PPCLAIM") && strcmp(r.failing, "PPEXCL"))
                    << r.name << ": released exactly when it was claimed";
            }
            // An empty port stays empty: further accesses make no call, so nothing is tried again.
            // The check of said comes after them and thus also covers a repeated message.
            size_t mark = log.size();
            pout(0x378, 10);
            pin(0x379);
            EXPECT_TRUE(since(mark).empty()) << r.name;
        }
        if (r.says.empty()) {
            EXPECT_TRUE(said.empty()) << r.name << ": " << (said.empty() ? "" : said[0]);
        } else {
            // The count is checked before said[0] is used. An ASSERT would leave the whole test at
            // this point; ADD_FAILURE notes the wrong count and lets the remaining routes run.
            if (said.size() == 1) {
                EXPECT_NE(said[0].find("LPT1 (/dev/parport0)"), std::string::npos) << said[0];
                for (const std::string &w : r.says) {
                    EXPECT_NE(said[0].find(w), std::string::npos) << r.name << ": " << said[0];
                }
            } else {
                ADD_FAILURE() << r.name << ": " << said.size() << " diagnostic lines";
            }
        }
    }
}

TEST_F(ports, unusablePortFailsThePresenceTest) {
    table({"888\n"});
    // With the open and ioperm both refused, the port reads 0x7F, and xinit must answer 1 instead
    // of taking that for a box.
    fakesys::openerr["/dev/parport0"] = ENOENT;
    fakesys::iopermerr = EPERM;
    box bx;
    bx.lk = lptlink(0);
    EXPECT_EQ(xinit(bx), 1);
}

TEST_F(ports, portLostInTheRun) {
    table({"888\n"});
    pout(0x378, 1);
    EXPECT_FALSE(lptlink(0)->lost());
    // The port has worked up to here; only now do status reads begin to fail, as when an adapter
    // is pulled out during a run.
    fakesys::ioctlerr["PPRSTATUS"] = EIO;
    size_t mark = log.size();
    EXPECT_EQ(pin(0x379), 0x7F);
    EXPECT_TRUE(lptlink(0)->lost());
    // Release and close have fixed places, the third and fourth lines after the mark. That pins
    // their order and rules out further calls in front of them.
    EXPECT_EQ(at("ioctl 10 PPRELEASE"), (long)mark + 2);
    EXPECT_EQ(at("close 10"), (long)mark + 3);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(strerror(EIO)), std::string::npos) << said[0];
    mark = log.size();
    // Once lost, the port swallows writes and reads 0x7F without a call, and the message is not
    // repeated.
    pout(0x378, 2);
    EXPECT_EQ(pin(0x379), 0x7F);
    EXPECT_TRUE(since(mark).empty());
    EXPECT_EQ(said.size(), 1u);
}

// ---- set-up and privileges

struct idcase {
    const char *name;
    // Real, effective and saved id, in this order, as for gid. A drop sets all three to the real
    // one.
    uid_t uid[3];
    gid_t gid[3];
    bool drops;
    const char *lock;
};

// Privileges are dropped where the real id differs from the others, be it user or group. Plain
// root has nothing to go back to and keeps its rights. Only root also locks future memory;
// set-user-ID root, though its effective id is 0 as well, locks just the current pages.
const idcase ids[] = {
    {"ordinary user", {1000, 1000, 1000}, {1000, 1000, 1000}, false, "mlockall current"},
    {"root", {0, 0, 0}, {0, 0, 0}, false, "mlockall current future"},
    {"set-user-ID root", {1000, 0, 0}, {1000, 1000, 1000}, true, "mlockall current"},
    {"set-group-ID lp", {1000, 1000, 1000}, {1000, 7, 7}, true, "mlockall current"},
};

TEST_F(ports, setUpByPrivileges) {
    for (const idcase &c : ids) {
        fakesys::install();
        table({"888\n", "632\n"});
        std::copy(c.uid, c.uid + 3, fakesys::uid);
        std::copy(c.gid, c.gid + 3, fakesys::gid);
        // parport1 cannot be opened, so the set-up has to fall back to ioperm for it. In this way
        // both kinds of access are prepared before the drop within one case.
        fakesys::openerr["/dev/parport1"] = ENOENT;
        pinit(0, nullptr);
        long drop = at("setresuid 1000 1000 1000");
        EXPECT_GE(at("setfifo"), 0) << c.name;
        EXPECT_GE(at(c.lock), 0) << c.name;
        if (!c.drops) {
            EXPECT_EQ(drop, -1) << c.name;
            EXPECT_FALSE(logged("setresgid")) << c.name;
            EXPECT_FALSE(logged("open")) << c.name << ": ports are opened on first access";
            continue;
        }
        // The privileged steps, then the drop, group first; afterwards the
        // ports come from what was opened before.
        long gdrop = at("setresgid 1000 1000 1000");
        EXPECT_GE(gdrop, 0) << c.name;
        // Once the user id has been given up, the process may no longer change its group ids, so
        // the group has to go first.
        EXPECT_LT(gdrop, drop) << c.name;
        EXPECT_LT(at("open /dev/parport0"), gdrop) << c.name;
        EXPECT_LT(at("open /dev/parport1"), at("ioperm 278 3 1")) << c.name;
        EXPECT_LT(at("ioperm 278 3 1"), gdrop) << c.name;
        EXPECT_LT(at("setfifo"), gdrop) << c.name;
        EXPECT_LT(at(c.lock), gdrop) << c.name;
        // parport0 did open, so direct access to its registers must not be requested.
        EXPECT_FALSE(logged("ioperm 378")) << c.name;
        for (int i = 0; i < 3; i++) {
            // The saved id counts as well: if it stayed 0, the process could take its privileges
            // back.
            EXPECT_EQ(fakesys::uid[i], 1000u) << c.name;
            EXPECT_EQ(fakesys::gid[i], 1000u) << c.name;
        }
        pout(0x37A, 2);
        pout(0x278, 5);
        // Starts just behind the setresuid line, so it holds what the two writes caused and
        // anything the set-up did after the drop.
        std::vector<std::string> after(log.begin() + drop + 1, log.end());
        std::vector<std::string> want = claimof(10, 0);
        // The open is taken out of the expected lines because it happened before the drop. The
        // claim is still left to the first access, on the descriptor already held. LPT2 has its
        // ioperm and needs nothing but the outb.
        want.erase(want.begin());
        want.push_back("ioctl 10 PPWCONTROL 02");
        want.push_back("outb 278 05");
        EXPECT_EQ(after, want) << c.name << ": nothing is opened after the drop";
        EXPECT_TRUE(said.empty()) << c.name;
    }
}

// A closed standard descriptor gets /dev/null before any port is opened,
// so no port device takes its number.
TEST_F(ports, closedStandardDescriptorsOpenedFirst) {
    // The kernel hands out the lowest free descriptor number. With 1 closed, a port device could
    // become standard output and receive the program's text as data.
    const std::vector<std::set<int>> closed = {{}, {1}, {0, 2}, {0, 1, 2}};
    for (const auto &c : closed) {
        fakesys::install();
        table({"888\n"});
        fakesys::uid[1] = fakesys::uid[2] = 0;  // set-user-ID: the ports open at the start
        fakesys::closedfds = c;
        pinit(0, nullptr);
        long port = at("open /dev/parport0");
        EXPECT_GE(port, 0);
        EXPECT_EQ(logged("open /dev/null"), !c.empty());
        for (int fd = 0; fd < 3; fd++) {
            long d = at("dup2 to " + std::to_string(fd));
            // Exactly the closed descriptors are filled; one that is open must not be replaced, or
            // its output would be lost.
            EXPECT_EQ(d >= 0, c.count(fd) == 1) << fd;
            if (d >= 0) {
                EXPECT_LT(d, port) << fd;
            }
        }
        // Holds only if the set-up has filled every descriptor that was closed.
        EXPECT_TRUE(fakesys::closedfds.empty());
    }
}

// File capabilities (setcap cap_sys_rawio+ep): the ports are opened and
// the scheduling set while they last, then every capability is given up.
// Root and an ordinary user without capabilities keep things as they are.
TEST_F(ports, capabilitiesGivenUpOnceThePortsAreOpen) {
    struct {
        const char *name;
        uid_t uid;
        int caps;
        bool drops;
    } t[] = {{"capabilities", 1000, 1, true}, {"no capabilities", 1000, 0, false}, {"root", 0, 1, false}};
    for (auto &c : t) {
        fakesys::install();
        table({"888\n", "632\n"});
        fakesys::openerr["/dev/parport1"] = ENOENT;
        // All three ids are equal, so there is no user id to drop and setresuid must not appear;
        // only the capabilities are at stake.
        std::fill(fakesys::uid, fakesys::uid + 3, c.uid);
        fakesys::caps = c.caps;
        pinit(0, nullptr);
        long drop = at("dropcaps");
        EXPECT_EQ(drop >= 0, c.drops) << c.name;
        EXPECT_FALSE(logged("setresuid")) << c.name;
        if (!c.drops) continue;
        EXPECT_EQ(fakesys::caps, 0) << c.name;
        EXPECT_LT(at("open /dev/parport0"), drop) << c.name;
        EXPECT_LT(at("ioperm 278 3 1"), drop) << c.name;
        EXPECT_LT(at("setfifo"), drop) << c.name;
        size_t mark = log.size();
        pout(0x378, 5);
        pout(0x278, 5);
        // The first real accesses come after the drop and must manage with what the set-up opened,
        // since a new open might now be refused.
        for (auto &l : since(mark)) EXPECT_NE(l.rfind("open", 0), 0u) << c.name << ": " << l;
        EXPECT_TRUE(said.empty()) << c.name;
    }
}

TEST_F(ports, capabilitiesNotGivenUpEnds) {
    table({"888\n"});
    // The statement runs in a child process, and the pattern is looked for in that child's
    // standard error. The real say is therefore put back, as the fake one would only collect the
    // line in said. Exit code 15 is that of a fatal error: the program must not go on with
    // capabilities it failed to give up.
    EXPECT_EXIT(
        {
            fakesys::install();
            sys.say = realsys.say;
            fakesys::caps = 1;
            fakesys::capdropfails = true;
            pinit(0, nullptr);
        },
        testing::ExitedWithCode(15), "cannot give up the capabilities");
}

TEST_F(ports, setUserIdDiagnosticOnFirstAccess) {
    table({"888\n"});
    fakesys::uid[1] = fakesys::uid[2] = 0;
    fakesys::openerr["/dev/parport0"] = EACCES;
    fakesys::iopermerr = EPERM;
    pinit(0, nullptr);
    // The port already failed during the set-up, but the reason is kept until the first access, so
    // that a run which never uses this port does not complain about it.
    EXPECT_TRUE(said.empty()) << "nothing is said before the port is used";
    EXPECT_EQ(pin(0x379), 0x7F);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("no permission"), std::string::npos) << said[0];
}

TEST_F(ports, setUserIdWithoutDropEnds) {
    // The table is made here: the child that exits never removes it.
    table({"888\n"});
    // With setresuid failing, the run has to end with 15 before any work is done under the raised
    // user id.
    EXPECT_EXIT(
        {
            fakesys::install();
            sys.say = realsys.say;
            fakesys::uid[1] = fakesys::uid[2] = 0;
            fakesys::dropfails = true;
            pinit(0, nullptr);
        },
        testing::ExitedWithCode(15), "cannot give up the privileges");
}

// ---- release on every way out

TEST_F(ports, releasedOnEveryEnd) {
    table({"888\n"});
    for (const fakesys::ending &e : fakesys::endings) {
        int st;
        std::string got = fakesys::inchild(
            [&] {
                // A first access, so that the child holds a claimed port when it ends. endby does
                // not return, so the cleanup seen in the log is the work of the ending itself.
                pout(0x37A, 2);
                fakesys::endby(e);
            },
            &st);
        EXPECT_TRUE(fakesys::endedby(st, e)) << e.name << ": dies of its signal, or exits with its status";
        // The line ends belong to the search texts, so that "close 10" cannot match a longer
        // number. The positions must rise from write to release to close.
        size_t c = got.find("ioctl 10 PPWCONTROL 02\n");
        size_t r = got.find("ioctl 10 PPRELEASE\n");
        size_t x = got.find("close 10\n");
        EXPECT_NE(c, std::string::npos) << e.name << ":\n" << got;
        EXPECT_TRUE(r != std::string::npos && r > c && x != std::string::npos && x > r) << e.name << ":\n" << got;
    }
}

// A run that ends while a chip operation has the box out of rest (here RST
// at 12 V) puts it back at rest on the way out, before the port is
// released: PROG high, mode 0, register 3 = 9, each as one register write
// of the link. A run at rest writes nothing more.
TEST_F(ports, boxAtRestBeforeTheReleaseOnEveryEnd) {
    table({"888\n"});
    for (bool out : {true, false}) {
        for (const fakesys::ending &e : fakesys::endings) {
            SCOPED_TRACE(std::string(e.name) + (out ? ", out of rest" : ", at rest"));
            int st;
            std::string got = fakesys::inchild(
                [&] {
                    box bx;
                    bx.lk = lptlink(0);
                    // Only half of the runs take the box out of rest; the other half checks that
                    // the ending does not write to a box that needs nothing.
                    if (out) xleave(bx);
                    setctl(bx, 8);
                    pout(0x378, 0xEE);  // the mark: what comes after is the end's
                    fakesys::endby(e);
                },
                &st);
            EXPECT_TRUE(fakesys::endedby(st, e));
            size_t m = got.find("ioctl 10 PPWDATA EE\n");
            size_t r = got.find("ioctl 10 PPRELEASE\n");
            // Both positions must be valid before the cut below: substr throws when it is given a
            // start beyond the text.
            ASSERT_NE(m, std::string::npos) << got;
            ASSERT_NE(r, std::string::npos) << got;
            // 20 is the length of the mark line with its line end, so the cut holds just what lies
            // between the mark and the release.
            std::string end = got.substr(m + 20, r - m - 20);
            std::string want;
            if (out) {
                // Register writes (p | c, value): PROG set, mode 0, register 3 = 9.
                for (auto [adr, v] : {std::pair{0x0B, 0x08}, {0x04, 0x00}, {0x07, 0x09}}) {
                    char b[160];
                    // One register write of the link is five port writes: idle, address, strobe,
                    // value, idle. For the pair 0x0B, 0x08 the data lines carry 0B and then 08.
                    // The text is 109 characters long and fits the buffer.
                    snprintf(b, sizeof b,
                             "ioctl 10 PPWCONTROL 02\nioctl 10 PPWDATA %02X\nioctl 10 PPWCONTROL 03\n"
                             "ioctl 10 PPWDATA %02X\nioctl 10 PPWCONTROL 02\n",
                             adr, v);
                    want += b;
                }
            }
            // For a box at rest want is empty, so the release has to follow the mark directly.
            EXPECT_EQ(end, want);
        }
    }
}

}  // namespace
