// Throughput of the checksum helpers on one buffer, measured in one run:
// our CRC-32 against zlib's crc32, and our SHA-256 against the sha256sum tool.
// Usage: disc_checksum_bench [megabytes]   (default 256)
#include "disc/crc32.h"
#include "disc/psx_sha256.h"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times fn on each run and keeps the shortest result, because other load on the machine can only
// make a run longer.
template <typename Fn> double best_seconds(Fn &&fn, int runs = 3)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

void report(const char *name, double mib, double seconds)
{
    std::printf("[BENCH] %-28s %9.1f MiB/s\n", name, mib / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<unsigned char> buffer(mib << 20);
    // The fixed seed gives the same bytes in every run. Whole MiB divide by 8, so the loop fills
    // the buffer to its end.
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        const auto v = rng();
        for (int k = 0; k < 8; ++k)
            buffer[i + k] = (unsigned char)(v >> (8 * k));
    }

    // A volatile store counts as a use of the CRC, so the compiler can't drop the timed work as
    // dead code.
    volatile u32 sink = 0;
    const double ours_crc = best_seconds([&] { sink = crc32_compute(buffer.data(), buffer.size()); });
    const double zlib_crc = best_seconds([&] {
        uLong c = crc32(0L, Z_NULL, 0);
        // zlib takes its length as uInt, so the buffer goes in pieces of at most 1 GiB with c
        // carried along: 2560 MiB makes two full pieces and one of 512 MiB.
        for (std::size_t off = 0; off < buffer.size(); off += 1u << 30)
            c = crc32(c, buffer.data() + off, (uInt)std::min<std::size_t>(1u << 30, buffer.size() - off));
        sink = (u32)c;
    });
    report("crc32 (ours)", (double)mib, ours_crc);
    report("crc32 (zlib)", (double)mib, zlib_crc);
    std::printf("[BENCH] crc32 speed-up over zlib: %.2fx (target 2x)\n", zlib_crc / ours_crc);

    u8 digest[32];
    const double ours_sha = best_seconds([&] { psx_sha256_compute(buffer.data(), buffer.size(), digest); });
    // The process id in the name keeps benchmarks running at the same time off each other's file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("disc_checksum_bench." + std::to_string(::getpid()) + ".bin");
    {
        // The inner scope closes the stream, which flushes it, before sha256sum opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(buffer.data()), (std::streamsize)buffer.size());
    }
    const std::string command = "sha256sum '" + file.string() + "' > /dev/null";
    int status = 0;
    // This time also covers starting the shell and the tool and reading the file, while ours
    // covers hashing memory only.
    const double tool_sha = best_seconds([&] { status = std::system(command.c_str()); });
    std::filesystem::remove(file);
    report("sha256 (ours)", (double)mib, ours_sha);
    if (status != 0) {
        std::printf("[BENCH] sha256sum did not run (status %d)\n", status);
        return 1;
    }
    report("sha256 (sha256sum)", (double)mib, tool_sha);
    std::printf("[BENCH] sha256 speed-up over sha256sum: %.2fx (target 2x)\n", tool_sha / ours_sha);
    return 0;
}
