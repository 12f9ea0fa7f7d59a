// Sequential decoding of a whole CHD against chdman extractcd of the same file, in one run.
// Usage: disc_chd_bench [frames]   (default 20000, about 47 MB of sectors)
//        disc_chd_bench --chd FILE (an existing CD image)
#include "disc/chd/chd.h"

#include "cd_image_builder.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace disc_test;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_image(const fs::path &dir, unsigned frames)
{
    std::ofstream bin(dir / "bench.bin", std::ios::binary);
    const unsigned data_frames = frames * 3 / 4;
    for (unsigned i = 0; i < frames; ++i) {
        const Sector s = i < data_frames ? mode2_form1_sector(i, pattern(2048, i % 97).data())
                                         : audio_sector(i);
        bin.write(reinterpret_cast<const char *>(s.data()), (std::streamsize)s.size());
    }
    char msf[16];
    std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", data_frames / 4500, (data_frames / 75) % 60,
                  data_frames % 75);
    std::ofstream cue(dir / "bench.cue");
    cue << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        << "  TRACK 02 AUDIO\n    INDEX 01 " << msf << "\n";
}

bool make_image(const fs::path &dir, unsigned frames)
{
    write_image(dir, frames); // files closed before chdman reads them
    const std::string cmd = "chdman createcd -f -i '" + (dir / "bench.cue").string() + "' -o '" +
                            (dir / "bench.chd").string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path dir = fs::temp_directory_path() / ("disc_chd_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path chd_path;
    if (argc > 2 && std::string(argv[1]) == "--chd") {
        chd_path = argv[2];
    } else {
        const unsigned frames = argc > 1 ? (unsigned)std::strtoul(argv[1], nullptr, 10) : 20000;
        if (!make_image(dir, frames)) {
            std::printf("[BENCH] chdman createcd failed\n");
            return 1;
        }
        chd_path = dir / "bench.chd";
    }

    chd_file *chd = nullptr;
    if (chd_open(chd_path.c_str(), CHD_OPEN_READ, nullptr, &chd) != CHDERR_NONE) {
        std::printf("[BENCH] cannot open %s\n", chd_path.c_str());
        return 1;
    }
    const chd_header *h = chd_get_header(chd);
    std::vector<u8> hunk(h->hunkbytes);
    int status = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < h->hunkcount; ++i)
        if (chd_read(chd, i, hunk.data()) != CHDERR_NONE)
            status = 1;
    const double ours = seconds_since(t0);
    const double mb = (double)h->logicalbytes / 1e6;
    chd_close(chd);

    const std::string extract = "chdman extractcd -f -i '" + chd_path.string() + "' -o '" +
                                (dir / "out.cue").string() + "' -ob '" + (dir / "out.bin").string() +
                                "' > /dev/null 2>&1";
    t0 = std::chrono::steady_clock::now();
    const int tool = std::system(extract.c_str());
    const double chdman = seconds_since(t0);
    fs::remove_all(dir);

    std::printf("[BENCH] chd sequential read (ours): %.3f s, %.1f MB/s%s\n", ours, mb / ours,
                status ? " (read errors)" : "");
    if (tool != 0) {
        std::printf("[BENCH] chdman extractcd failed\n");
        return 1;
    }
    std::printf("[BENCH] chdman extractcd:           %.3f s, %.1f MB/s\n", chdman, mb / chdman);
    std::printf("[BENCH] ours vs chdman: %.2fx (target at least 1x)\n", chdman / ours);
    return status;
}
