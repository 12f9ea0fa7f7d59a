// psx-run: runs a PS-X EXE on the guest machine with the interpreter-only BIOS backend.
//
//   psx-run [--bios ROM] [--disc IMAGE] [--frames N] [--pad1 HEX] [--card-dir DIR] [--debug-port N]
//           [--input-route FILE] program.exe
//
// The exit status is the guest's (the low byte of v0) when the program's entry returns; the
// runner's own statuses are listed in the usage text. Guest statuses use the whole 0-255 range,
// so a run that did not return also prints one line on standard error that says why.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/crash_trace.h"
#include "input/memcard.h"
#include "platform/guest_runner.h"

namespace {

constexpr int kExitNotStarted = 1;
constexpr int kExitCardsUnsaved = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotReturned = 3;

int usage(void)
{
    std::fprintf(stderr, "usage: psx-run [--bios ROM] [--disc IMAGE] [--frames N] [--pad1 HEX] [--card-dir DIR]\n"
                         "               [--debug-port N] [--input-route FILE] program.exe\n"
                         "  --pad1 HEX: a digital pad on port 1 holding that active-low button word\n"
                         "              (FFFF: nothing held)\n"
                         "  --card-dir DIR: memory cards card1.mcd and card2.mcd in DIR (created\n"
                         "              freshly formatted when missing); without it both slots are empty\n"
                         "  --debug-port N: the debug server listens on 127.0.0.1:N (N <= 0: 4370)\n"
                         "  --input-route FILE: the route file's words drive port 1 from the first frame\n"
                         "              (a digital pad holding nothing stands there without --pad1)\n"
                         "exit status:\n"
                         "  the program's own (the low byte of v0) when its entry returns\n"
                         "  0 when N frames ran before it returned\n"
                         "  1 when it, its BIOS, its disc image, its input route or a card of --card-dir\n"
                         "    cannot be opened or loaded (one line on standard error says which and why), or\n"
                         "    the machine stops on a fatal error; also, in place of 0, when a card\n"
                         "    could not be written back at the end (a line says which and why)\n"
                         "  2 for a wrong command line\n"
                         "  3 when the machine stops it before it returns; one line on standard error\n"
                         "    says why (\"psx-run: stopped at an unsupported instruction ...\" or\n"
                         "    \"psx-run: stopped without returning (...)\")\n");
    return kExitUsage;
}

int report_end(const QuillfernV4::GuestRunResult &result)
{
    using QuillfernV4::GuestRunEnd;
    switch (result.end) {
    case GuestRunEnd::NotStarted:
        std::fprintf(stderr, "psx-run: %s\n", result.error.c_str());
        return kExitNotStarted;
    case GuestRunEnd::FrameLimit:
        std::printf("psx-run: stopped after %llu frames\n", static_cast<unsigned long long>(result.frames));
        return 0;
    case GuestRunEnd::UnsupportedInstruction:
        std::fprintf(stderr, "psx-run: stopped at an unsupported instruction (%s) at PC 0x%08X, word 0x%08X\n",
                     result.stop_reason.c_str(), result.stop_pc, result.stop_word);
        return kExitNotReturned;
    case GuestRunEnd::Stopped:
        std::fprintf(stderr, "psx-run: stopped without returning (%s)\n", result.stop_reason.c_str());
        return kExitNotReturned;
    case GuestRunEnd::Returned:
        break;
    }
    return static_cast<int>(result.status & 0xFFu);
}

bool parse_frames(const char *text, unsigned long long &out)
{
    char *end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

// Up to four hex digits, nothing else.
bool parse_pad_word(const char *text, int &out)
{
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > 4 || std::strspn(text, "0123456789abcdefABCDEF") != n)
        return false;
    out = static_cast<int>(std::strtoul(text, nullptr, 16));
    return true;
}

// A port: at most 65535 (0 and below keep the default).
bool parse_port(const char *text, int &out)
{
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n > 65535)
        return false;
    out = n < 0 ? 0 : static_cast<int>(n);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    // Past a file-size limit a write fails with EFBIG and the writer says so; the default action
    // would end the run at once and lose the cards not yet written back.
    std::signal(SIGXFSZ, SIG_IGN);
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
        } else if (arg == "--pad1" && i + 1 < argc) {
            if (!parse_pad_word(argv[++i], options.pad1_buttons))
                return usage();
        } else if (arg == "--debug-port" && i + 1 < argc) {
            int port = 0;
            if (!parse_port(argv[++i], port))
                return usage();
            options.debug_port = port;
        } else if (arg == "--input-route" && i + 1 < argc && argv[i + 1][0]) {
            options.input_route = argv[++i];
        } else if (arg == "--card-dir" && i + 1 < argc && argv[i + 1][0]) {
            options.card_dir = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.exe_path.empty()) {
            options.exe_path = arg;
        } else {
            return usage();
        }
    }
    if (options.exe_path.empty())
        return usage();
    // The last-run report is written at every way out; registered first, it is written last.
    psx_crash_trace_install_handlers();
    // Cards written by the guest reach their files on every way out that runs exit handlers; a
    // crash does not (stdio and malloc are no business of a signal handler).
    std::atexit(memcard_flush_all);
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    const int status = report_end(result);
    return status == 0 && result.cards_unsaved ? kExitCardsUnsaved : status;
}
