// Sequential decoding of a whole CHD, every hunk in order, as the disc reader streams an image.
// Usage: disc_chd_bench [frames]   (default 20000, about 47 MB of sectors; written first with
//                                   the default CD codecs by the tests' writer)
//        disc_chd_bench --chd FILE (an existing CD image)
#include "disc/chd/chd.h"

#include "cd_image_builder.h"
#include "chd_writer.h"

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

// Three quarters Mode 2 Form 1 data, then an audio track.
void write_image(const fs::path &path, unsigned frames)
{
    const unsigned data_frames = frames * 3 / 4;
    CdTrack data, audio;
    data.type = "MODE2_RAW";
    audio.type = "AUDIO";
    for (unsigned i = 0; i < frames; ++i) {
        if (i < data_frames)
            append(data.data, mode2_form1_sector(i, pattern(2048, i % 97).data()));
        else
            append(audio.data, audio_sector(i));
    }
    const ChdWritten written = write_chd(cd_content({data, audio}));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(written.file.data()), (std::streamsize)written.file.size());
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path dir = fs::temp_directory_path() / ("disc_chd_bench." + std::to_string(::getpid()));
    fs::path chd_path;
    if (argc > 2 && std::string(argv[1]) == "--chd") {
        chd_path = argv[2];
    } else {
        const unsigned frames = argc > 1 ? (unsigned)std::strtoul(argv[1], nullptr, 10) : 20000;
        fs::create_directories(dir);
        chd_path = dir / "bench.chd";
        write_image(chd_path, frames);
    }

    chd_file *chd = nullptr;
    if (chd_open(chd_path.c_str(), CHD_OPEN_READ, nullptr, &chd) != CHDERR_NONE) {
        std::printf("[BENCH] cannot open %s\n", chd_path.c_str());
        fs::remove_all(dir);
        return 1;
    }
    const chd_header *h = chd_get_header(chd);
    std::vector<u8> hunk(h->hunkbytes);
    int status = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < h->hunkcount; ++i)
        if (chd_read(chd, i, hunk.data()) != CHDERR_NONE)
            status = 1;
    const double seconds = seconds_since(t0);
    const double mb = (double)h->logicalbytes / 1e6;
    chd_close(chd);
    fs::remove_all(dir);

    std::printf("[BENCH] chd sequential read: %u hunks, %.1f MB in %.3f s, %.1f MB/s%s\n", h->hunkcount, mb,
                seconds, mb / seconds, status ? " (read errors)" : "");
    return status;
}
