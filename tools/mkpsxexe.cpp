// Wraps a flat MIPS binary in a PS-X EXE header so that guest test programs load like a disc's
// executable: 2 KiB header, then the text, loaded at the given address.
//
//   mkpsxexe <in.bin> <out.exe> <load-address> <entry> [initial-sp]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 2048;

bool parse_u32(const char *text, uint32_t &out)
{
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

void put_u32(std::vector<uint8_t> &buf, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        buf[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: mkpsxexe <in.bin> <out.exe> <load-address> <entry> [initial-sp]\n");
        return 2;
    }
    uint32_t load = 0, entry = 0, sp = 0x801FFFF0;
    if (!parse_u32(argv[3], load) || !parse_u32(argv[4], entry) || (argc == 6 && !parse_u32(argv[5], sp))) {
        std::fprintf(stderr, "mkpsxexe: addresses must be numbers (0x... for hex)\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mkpsxexe: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text size in the header is a multiple of 2 KiB, as the console's loader expects.
    text.resize((text.size() + kHeaderBytes - 1) / kHeaderBytes * kHeaderBytes, 0);

    std::vector<uint8_t> image(kHeaderBytes, 0);
    std::memcpy(image.data(), "PS-X EXE", 8);
    put_u32(image, 0x10, entry);
    put_u32(image, 0x18, load);
    put_u32(image, 0x1C, static_cast<uint32_t>(text.size()));
    put_u32(image, 0x30, sp);
    const char marker[] = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(image.data() + 0x4C, marker, sizeof marker - 1);
    image.insert(image.end(), text.begin(), text.end());

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
        std::fprintf(stderr, "mkpsxexe: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
