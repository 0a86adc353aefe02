// SPDX-License-Identifier: GPL-2.0-or-later
// ftdicall DEVICE OP...: opens the FTDI device that libftdi's device string
// DEVICE names and makes libftdi calls one after the other, printing one line
// for each: the call and its result (0, or libftdi's code and message). Run
// under usbbed by its tests.
//
// OPs: list (the FT232H devices: bus, device, serial), mpsse (reset, then
// MPSSE mode), latency N, write HEX (bytes to the engine), read N (until N
// answer bytes have come, at most 100 tries; prints them), pins, close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    ftdi_context *c = ftdi_new();
    if (!c) return 2;
    int a = 2;
    if (!strcmp(argv[1], "list")) {
        ftdi_device_list *l = nullptr;
        int n = ftdi_usb_find_all(c, &l, 0x0403, 0x6014);
        printf("list %d\n", n);
        for (ftdi_device_list *p = l; p; p = p->next) {
            char serial[64] = "";
            int r = ftdi_usb_get_strings(c, p->dev, nullptr, 0, nullptr, 0, serial, sizeof serial);
            printf("%03d/%03d %s\n", libusb_get_bus_number(p->dev), libusb_get_device_address(p->dev),
                   r == 0 ? serial : ftdi_get_error_string(c));
        }
        ftdi_list_free(&l);
        ftdi_free(c);
        return 0;
    }
    int r = ftdi_usb_open_string(c, argv[1]);
    printf("open %d%s%s\n", r, r ? " " : "", r ? ftdi_get_error_string(c) : "");
    if (r) {
        fflush(stdout);
        ftdi_free(c);
        return 1;
    }
    for (; a < argc; a++) {
        std::string op = argv[a];
        const char *arg = a + 1 < argc ? argv[a + 1] : "";
        if (op == "mpsse") {
            r = ftdi_set_bitmode(c, 0, BITMODE_RESET);
            if (!r) r = ftdi_set_bitmode(c, 0, BITMODE_MPSSE);
        } else if (op == "latency") {
            r = ftdi_set_latency_timer(c, (unsigned char)atoi(arg));
            a++;
        } else if (op == "write") {
            std::vector<unsigned char> b;
            for (size_t k = 0; arg[k] && arg[k + 1]; k += 2) b.push_back((unsigned char)strtol(std::string(arg + k, 2).c_str(), nullptr, 16));
            r = ftdi_write_data(c, b.data(), (int)b.size());
            a++;
        } else if (op == "read") {
            int want = atoi(arg), got = 0;
            a++;
            std::vector<unsigned char> b((size_t)want);
            for (int k = 0; k < 100 && got < want && (r = ftdi_read_data(c, b.data() + got, want - got)) >= 0; k++) got += r;
            if (r >= 0) {
                printf("read");
                for (int k = 0; k < got; k++) printf(" %02X", b[(size_t)k]);
                printf("\n");
                continue;
            }
        } else if (op == "pins") {
            unsigned char p = 0;
            r = ftdi_read_pins(c, &p);
            if (!r) {
                printf("pins %02X\n", p);
                continue;
            }
        } else if (op == "close") {
            r = ftdi_usb_close(c);
        } else {
            fprintf(stderr, "ftdicall: unknown op %s\n", op.c_str());
            return 2;
        }
        printf("%s %d%s%s\n", op.c_str(), r < 0 ? r : 0, r < 0 ? " " : "", r < 0 ? ftdi_get_error_string(c) : "");
    }
    ftdi_free(c);
    return 0;
}
