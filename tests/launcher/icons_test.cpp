// Desktop icons: squaring, the .ico and PNG files byte for byte where their layout fixes the bytes,
// the save icon of a memory-card image, and the part file of a failed write.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <stb_image.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_icons.h"
#include "launcher/talvikui_checksum.h"

namespace {

using binding_files::FolderTest;
using binding_files::slurp;
using binding_files::spit;

std::vector<u8> filled(s32 width, s32 height, std::array<u8, 4> rgba)
{
    std::vector<u8> out(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) std::memcpy(&out[i], rgba.data(), 4);
    return out;
}

u32 le16(const std::string &s, std::size_t at) { return u8(s[at]) | u32(u8(s[at + 1])) << 8; }
u32 le32(const std::string &s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }
u32 be32(const std::string &s, std::size_t at)
{
    return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}

TEST(LauncherIconSquare, WideCoverIsCentredBetweenTransparentRows)
{
    const std::array<u8, 4> kCoverColour = {10, 20, 30, 255};
    const std::vector<u8> cover = filled(300, 200, kCoverColour);
    std::vector<u8> out(256 * 256 * 4, 0xEE);
    for (const bool nearest : {false, true}) {
        launcher_icon_square(cover.data(), 300, 200, 256, nearest, out.data());
        for (int y = 0; y < 256; ++y) {
            // 256 x 171, from row 42 to row 212.
            const bool inside = y >= 42 && y < 42 + 171;
            for (int x = 0; x < 256; ++x) {
                const u8 *p = &out[(std::size_t(y) * 256 + x) * 4];
                const std::array<u8, 4> want = inside ? kCoverColour : std::array<u8, 4>{0, 0, 0, 0};
                ASSERT_EQ(std::memcmp(p, want.data(), 4), 0) << "row " << y << " column " << x << " nearest "
                                                             << nearest;
            }
        }
    }
}

TEST(LauncherIconSquare, TransparentPixelsDoNotDarkenAndEmptyPicturesStayClear)
{
    // Left column transparent white, right column opaque red: halving the width averages red with
    // alpha as the weight, so the colour stays pure red and only alpha halves (255 / 2 + 0.5).
    const u8 pair[8] = {255, 255, 255, 0, 255, 0, 0, 255};
    u8 one[4] = {1, 1, 1, 1};
    launcher_icon_square(pair, 2, 1, 1, false, one);
    EXPECT_EQ(std::vector<u8>(one, one + 4), (std::vector<u8>{255, 0, 0, 128}));

    // Enlarging: bilinear between the two, the middle pixels of four red at full colour.
    u8 wide[4 * 4 * 4];
    launcher_icon_square(pair, 2, 1, 4, false, wide);
    // The box is 4 x 2 from row 1; its pixel 1 samples x = 1.5 x 2 / 4 - 0.5 = 0.25: weight 0.75 on
    // the transparent pixel, 0.25 on red, so alpha 63.75 rounds to 64 and red stays red.
    const u8 *p = wide + (1 * 4 + 1) * 4;
    EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{255, 0, 0, 64}));

    std::vector<u8> out(4 * 4 * 4, 0x55);
    launcher_icon_square(nullptr, 2, 1, 4, false, out.data());
    EXPECT_EQ(out, std::vector<u8>(out.size(), 0));
    launcher_icon_square(pair, 0, 1, 4, false, nullptr); // nothing to write into: no crash
}

// A 16 x 16 picture whose every pixel differs.
std::vector<u8> save_icon_like()
{
    std::vector<u8> out(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            u8 *p = &out[(y * 16 + x) * 4];
            p[0] = u8(y * 16);
            p[1] = u8(x * 16);
            p[2] = u8(y ^ x);
            p[3] = 255;
        }
    return out;
}

class LauncherIconFiles : public FolderTest {};

TEST_F(LauncherIconFiles, IcoLayoutAndSharpNearestBlocks)
{
    const std::vector<u8> icon = save_icon_like();
    const std::string path = (dir_ / "game.ico").string();
    ASSERT_TRUE(launcher_icon_write_ico(path.c_str(), icon.data(), 16, 16, true));
    const std::string ico = slurp(path);
    ASSERT_EQ(ico.size(), 285478u);
    EXPECT_EQ(le16(ico, 0), 0u);
    EXPECT_EQ(le16(ico, 2), 1u);
    EXPECT_EQ(le16(ico, 4), 4u);
    struct Entry {
        u8 width_byte;
        u32 bytes;
        u32 offset;
    };
    const Entry entries[4] = {{16, 1128, 70}, {32, 4264, 1198}, {48, 9640, 5462}, {0, 270376, 15102}};
    for (int e = 0; e < 4; ++e) {
        const std::size_t at = 6 + 16 * e;
        EXPECT_EQ(u8(ico[at]), entries[e].width_byte) << e;
        EXPECT_EQ(u8(ico[at + 1]), entries[e].width_byte) << e;
        EXPECT_EQ(le16(ico, at + 4), 1u);
        EXPECT_EQ(le16(ico, at + 6), 32u);
        EXPECT_EQ(le32(ico, at + 8), entries[e].bytes) << e;
        EXPECT_EQ(le32(ico, at + 12), entries[e].offset) << e;
    }
    // The 256 image: header, then rows bottom first; every 16 x 16 block is one source pixel.
    const std::size_t image = 15102;
    EXPECT_EQ(le32(ico, image), 40u);
    EXPECT_EQ(le32(ico, image + 4), 256u);
    EXPECT_EQ(le32(ico, image + 8), 512u);
    EXPECT_EQ(le32(ico, image + 20), 256u * 256 * 4 + 256 * 32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const std::size_t at = image + 40 + (std::size_t(255 - y) * 256 + x) * 4;
            const u8 *src = &icon[((y / 16) * 16 + x / 16) * 4];
            const u8 bgra[4] = {src[2], src[1], src[0], src[3]};
            ASSERT_EQ(std::memcmp(ico.data() + at, bgra, 4), 0) << "row " << y << " column " << x;
        }
    // Nothing transparent: every mask bit clear.
    EXPECT_EQ(ico.find_first_not_of('\0', image + 40 + 256 * 256 * 4), std::string::npos);
}

TEST_F(LauncherIconFiles, IcoMaskMarksTheTransparentMargins)
{
    const std::vector<u8> cover = filled(300, 200, {10, 20, 30, 255});
    const std::string path = (dir_ / "cover.ico").string();
    ASSERT_TRUE(launcher_icon_write_ico(path.c_str(), cover.data(), 300, 200, false));
    const std::string ico = slurp(path);
    // The 16 image: a box of 16 x 11 from row 2, so rows 0-1 and 13-15 are margins. Colour rows run
    // bottom first: the first is row 15 (clear), the fourth row 12 (the cover, as B G R A).
    const std::size_t colours = 70 + 40;
    EXPECT_EQ(std::string(ico, colours, 4), std::string("\0\0\0\0", 4));
    EXPECT_EQ(std::string(ico, colours + 3 * 64, 4), std::string("\x1E\x14\x0A\xFF", 4));
    const std::size_t mask = colours + 16 * 16 * 4;
    for (int k = 0; k < 16; ++k) {
        const int y = 15 - k;
        const bool margin = y < 2 || y >= 13;
        const std::string want = margin ? std::string("\xFF\xFF\0\0", 4) : std::string(4, '\0');
        EXPECT_EQ(std::string(ico, mask + 4 * k, 4), want) << "row " << y;
    }

    // A tall cover: 11 x 16 from column 2, so columns 0-1 and 13-15 are margins in every row, the
    // first pixel's bit the most significant: C0 07, then the row's two padding bytes.
    const std::vector<u8> tall = filled(200, 300, {10, 20, 30, 255});
    ASSERT_TRUE(launcher_icon_write_ico(path.c_str(), tall.data(), 200, 300, false));
    const std::string tall_ico = slurp(path);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(std::string(tall_ico, mask + 4 * k, 4), std::string("\xC0\x07\0\0", 4)) << "row " << 15 - k;
}

// The chunk at `at`: its length, type and CRC checked, the offset of the next one returned.
std::size_t check_chunk(const std::string &png, std::size_t at, const char *type, std::string *data)
{
    const u32 length = be32(png, at);
    EXPECT_EQ(png.substr(at + 4, 4), type);
    const std::string typed = png.substr(at + 4, 4 + length);
    EXPECT_EQ(be32(png, at + 8 + length),
              talvikui_crc32_compute(reinterpret_cast<const u8 *>(typed.data()), typed.size()))
        << type;
    if (data) *data = typed.substr(4);
    return at + 12 + length;
}

TEST_F(LauncherIconFiles, OnePixelPngIsTheKnownFile)
{
    const u8 pixel[4] = {1, 2, 3, 4};
    const std::string path = (dir_ / "one.png").string();
    ASSERT_TRUE(launcher_icon_write_png(path.c_str(), pixel, 1, 1, 1, true));
    const std::string png = slurp(path);
    // T = 5 raw bytes, one block: D = 10, the file D + 63 bytes.
    ASSERT_EQ(png.size(), 73u);
    const std::string want =
        std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 21) +
        "\x1F\x15\xC4\x89" + std::string("\0\0\0\x10IDAT\x78\x01\x01\x05\0\xFA\xFF\0\x01\x02\x03\x04", 20) +
        // Adler-32 of 00 01 02 03 04: a runs 1, 2, 4, 7, 11 after each byte and b sums those, 25.
        std::string("\0\x19\0\x0B", 4);
    EXPECT_EQ(png.substr(0, want.size()), want);
    std::size_t at = check_chunk(png, 8, "IHDR", nullptr);
    at = check_chunk(png, at, "IDAT", nullptr);
    EXPECT_EQ(png.substr(at), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
}

TEST_F(LauncherIconFiles, LargestPngUsesSixtyFiveStoredBlocks)
{
    std::vector<u8> picture(40 * 30 * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = u8(i * 7 + 3);
    const std::string path = (dir_ / "big.png").string();
    ASSERT_TRUE(launcher_icon_write_png(path.c_str(), picture.data(), 40, 30, 1024, false));
    const std::string png = slurp(path);
    // T = 1024 x 4097 = 4,195,328; B = 65; D = T + 325 = 4,195,653.
    ASSERT_EQ(png.size(), 4195653u + 63);
    std::string idat;
    const std::size_t after_ihdr = check_chunk(png, 8, "IHDR", nullptr);
    EXPECT_EQ(be32(png, 16), 1024u);
    EXPECT_EQ(be32(png, 20), 1024u);
    const std::size_t after_idat = check_chunk(png, after_ihdr, "IDAT", &idat);
    check_chunk(png, after_idat, "IEND", nullptr);
    ASSERT_EQ(idat.size(), 4195653u + 6);
    EXPECT_EQ(idat.substr(0, 2), "\x78\x01");
    std::size_t at = 2;
    int blocks = 0;
    std::string raw;
    for (bool last = false; !last; ++blocks) {
        last = idat[at] == 1;
        const u32 len = le16(idat, at + 1);
        EXPECT_EQ(le16(idat, at + 3), ~len & 0xFFFFu);
        EXPECT_EQ(len, last ? 4195328u - 64 * 65535 : 65535u) << "block " << blocks;
        raw += idat.substr(at + 5, len);
        at += 5 + len;
    }
    EXPECT_EQ(blocks, 65);
    EXPECT_EQ(at + 4, idat.size());

    // Inflated by zlib (the library Python's zlib.decompress wraps) the stream is the raw rows,
    // each behind filter byte 0, and stb_image reads the same pixels.
    std::string inflated(4195328, '\0');
    uLongf inflated_size = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &inflated_size,
                         reinterpret_cast<const Bytef *>(idat.data()), idat.size()),
              Z_OK);
    ASSERT_EQ(inflated_size, 4195328u);
    EXPECT_EQ(inflated, raw);
    int w = 0, h = 0, n = 0;
    u8 *decoded = stbi_load_from_memory(reinterpret_cast<const u8 *>(png.data()), int(png.size()), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 1024);
    for (int y = 0; y < 1024; y += 97) {
        EXPECT_EQ(raw[std::size_t(y) * 4097], '\0');
        EXPECT_EQ(std::memcmp(decoded + std::size_t(y) * 4096, raw.data() + std::size_t(y) * 4097 + 1, 4096), 0);
    }
    stbi_image_free(decoded);
}

TEST_F(LauncherIconFiles, RefusedOrFailedWritesLeaveTheOldFile)
{
    const u8 pixel[4] = {1, 2, 3, 255};
    const std::string path = (dir_ / "icon.png").string();
    spit(path, "old icon");
    for (const s32 side : {0, -3, 1025}) EXPECT_FALSE(launcher_icon_write_png(path.c_str(), pixel, 1, 1, side, true));
    EXPECT_FALSE(launcher_icon_write_png("", pixel, 1, 1, 16, true));
    EXPECT_FALSE(launcher_icon_write_ico(path.c_str(), nullptr, 1, 1, true));
    EXPECT_FALSE(launcher_icon_write_ico(path.c_str(), pixel, 1, 0, true));
    EXPECT_FALSE(launcher_icon_write_ico(std::string(1100, 'a').c_str(), pixel, 1, 1, true));

    // The part file leads to a full device: every write fails at the flush.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string part = path + ".part";
    ASSERT_EQ(symlink("/dev/full", part.c_str()), 0);
    EXPECT_FALSE(launcher_icon_write_png(path.c_str(), pixel, 1, 1, 64, true));
    struct stat st;
    EXPECT_NE(lstat(part.c_str(), &st), 0);
    ASSERT_EQ(symlink("/dev/full", part.c_str()), 0);
    EXPECT_FALSE(launcher_icon_write_ico(path.c_str(), pixel, 1, 1, true));
    EXPECT_NE(lstat(part.c_str(), &st), 0);
    EXPECT_EQ(slurp(path), "old icon");

    // A good write replaces the file and leaves no part file.
    EXPECT_TRUE(launcher_icon_write_png(path.c_str(), pixel, 1, 1, 8, true));
    EXPECT_EQ(slurp(path).substr(1, 3), "PNG");
    EXPECT_NE(lstat(part.c_str(), &st), 0);
}

// A card image with the saves of two games: frame 1 another game, frame 2 "ABCD-12345" whose icon
// uses palette entries 1 (red), 2 (green) and 3 (r 1, g 2, b 4), entry 0 transparent.
std::string card_image()
{
    std::string card(131072, '\0');
    card[0] = 'M';
    card[1] = 'C';
    const auto directory = [&](int frame, const char *name) {
        const std::size_t at = std::size_t(frame) * 128;
        card[at] = 0x51;
        std::memcpy(&card[at + 10], name, std::strlen(name));
    };
    const auto title = [&](int block) {
        const std::size_t at = std::size_t(block) * 8192;
        card[at] = 'S';
        card[at + 1] = 'C';
        card[at + 2] = 0x11;
        const u16 palette[4] = {0x0000, 0x001F, 0x03E0, 0x1041};
        for (int i = 0; i < 4; ++i) {
            card[at + 96 + 2 * i] = char(palette[i] & 0xFF);
            card[at + 97 + 2 * i] = char(palette[i] >> 8);
        }
        card[at + 128] = 0x21; // pixel 0 red, pixel 1 green
        card[at + 129] = 0x03; // pixel 2 colour 3, pixel 3 transparent
    };
    directory(1, "BAWXYZ-99999GAME");
    title(1);
    directory(2, "BAABCD-12345SAVE");
    title(2);
    return card;
}

TEST_F(LauncherIconFiles, SaveIconOfTheGameOnACard)
{
    const std::string raw = card_image();
    struct Case {
        const char *name;
        std::string bytes;
        bool readable;
    };
    const Case cases[] = {
        {"raw", raw, true},
        {"short header", std::string(64, 'H') + raw, true},
        {"long header", std::string(3904, 'H') + raw, true},
        {"odd size", std::string(100, 'H') + raw, false},
    };
    for (const Case &c : cases) {
        const std::string path = (dir_ / "card.mcd").string();
        spit(path, c.bytes);
        const char *serials[] = {nullptr, "SLUS-00000", "abcd12345"};
        std::vector<u8> icon(16 * 16 * 4, 0x77);
        s32 block = -1;
        ASSERT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 3, icon.data(), &block), c.readable) << c.name;
        if (!c.readable) continue;
        EXPECT_EQ(block, 2);
        EXPECT_EQ(std::vector<u8>(icon.begin(), icon.begin() + 16),
                  (std::vector<u8>{255, 0, 0, 255, 0, 255, 0, 255, 8, 16, 33, 255, 0, 0, 0, 0}))
            << c.name;
        EXPECT_EQ(std::vector<u8>(icon.begin() + 16, icon.end()), std::vector<u8>(icon.size() - 16, 0));
    }
    const std::string path = (dir_ / "card.mcd").string();
    spit(path, raw);
    u8 icon[16 * 16 * 4];
    const char *other[] = {"ABCD-12346", "ABCD12345XYZXYZXY"};
    EXPECT_FALSE(launcher_icon_from_memcard(path.c_str(), other, 2, icon, nullptr));
    const char *frame_one[] = {"wxyz99999"};
    s32 block = 0;
    EXPECT_TRUE(launcher_icon_from_memcard(path.c_str(), frame_one, 1, icon, &block));
    EXPECT_EQ(block, 1);
    EXPECT_FALSE(launcher_icon_from_memcard(dir_.string().c_str(), frame_one, 1, icon, &block));
}

TEST_F(LauncherIconFiles, CardWithoutHeaderOrIconIsRefused)
{
    std::string card = card_image();
    const std::string path = (dir_ / "card.mcd").string();
    const char *serials[] = {"ABCD12345"};
    u8 icon[16 * 16 * 4];
    card[2 * 8192 + 2] = 0x14; // no icon display flag 11..13
    spit(path, card);
    EXPECT_FALSE(launcher_icon_from_memcard(path.c_str(), serials, 1, icon, nullptr));
    card = card_image();
    card[1] = 'X';
    spit(path, card);
    EXPECT_FALSE(launcher_icon_from_memcard(path.c_str(), serials, 1, icon, nullptr));
    card = card_image();
    card[2 * 128 + 15] = '\0'; // a zero inside the name's first 12 bytes
    spit(path, card);
    EXPECT_FALSE(launcher_icon_from_memcard(path.c_str(), serials, 1, icon, nullptr));
}

} // namespace
