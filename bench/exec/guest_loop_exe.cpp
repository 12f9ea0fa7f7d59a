// Writes the benchmarks' CPU-bound guest loop as a PS-X EXE, so that the interpreter can be timed
// as a whole process under psx-run (the path real guest programs take):
//
//   guest-loop-exe OUT.exe CALLS [--data-on-code-page]
//
// The program runs guest_loop::instructions(CALLS) guest instructions (about 585 per call) and
// returns the checksum in v0; by default its data words lie on a page of their own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/exec/guest_loop.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: guest-loop-exe OUT.exe CALLS [--data-on-code-page]\n");
    return 2;
}

// CALLS: a decimal count from 1 up to 0xFFFFFFFF (the program's counter is 32 bits wide).
bool parse_calls(const char *text, u32 *calls)
{
    if (text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > 0xFFFFFFFFull)
        return false;
    *calls = static_cast<u32>(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return usage();
    u32 calls = 0;
    if (!parse_calls(argv[2], &calls))
        return usage();
    u32 data = guest_loop::kDataOwnPage;
    if (argc == 4) {
        if (std::strcmp(argv[3], "--data-on-code-page") != 0)
            return usage();
        data = guest_loop::kDataCodePage;
    }
    if (!guest_loop::write_exe(argv[1], data, calls)) {
        std::fprintf(stderr, "guest-loop-exe: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %llu guest instructions, checksum 0x%08X\n", argv[1],
                static_cast<unsigned long long>(guest_loop::instructions(calls)), guest_loop::expected_v0(calls));
    return 0;
}
