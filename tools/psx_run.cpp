// psx-run: runs a PS-X EXE on the guest machine with the interpreter-only BIOS backend.
//
//   psx-run [--bios ROM] [--disc IMAGE] [--frames N] program.exe
//
// The exit status is the guest's: the low byte of v0 when the program's entry returns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/guest_runner.h"

namespace {

int usage(void)
{
    std::fprintf(stderr, "usage: psx-run [--bios ROM] [--disc IMAGE] [--frames N] program.exe\n");
    return 2;
}

bool parse_frames(const char *text, unsigned long long &out)
{
    char *end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    QuillfernV4::GuestRunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bios" && i + 1 < argc) {
            options.bios_path = argv[++i];
        } else if (arg == "--disc" && i + 1 < argc) {
            options.disc_path = argv[++i];
        } else if (arg == "--frames" && i + 1 < argc) {
            unsigned long long n = 0;
            if (!parse_frames(argv[++i], n))
                return usage();
            options.frame_limit = n;
        } else if (!arg.empty() && arg[0] != '-' && options.exe_path.empty()) {
            options.exe_path = arg;
        } else {
            return usage();
        }
    }
    if (options.exe_path.empty())
        return usage();
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    if (!result.started) {
        std::fprintf(stderr, "psx-run: %s: %s\n", options.exe_path.c_str(), result.error.c_str());
        return 1;
    }
    if (result.frame_limit_reached) {
        std::printf("psx-run: stopped after %llu frames\n", static_cast<unsigned long long>(result.frames));
        return 0;
    }
    return static_cast<int>(result.status & 0xFFu);
}
