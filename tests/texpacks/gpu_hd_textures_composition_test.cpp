// Compositions of DuckStation-style parts, through the session's draw lookup over a real session:
// each test fills VRAM, writes a pack whose PNG parts hold pixels it chose and whose names are the
// hashes of the uploads it then tracks, and reads the composed image back. Expected colours are
// worked out by hand from the 5-bit widening and the part rules.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/texpacks/duck_pack_test_support.h"
#include "tests/texpacks/texture_image_fixtures.h"
#include "texpacks/duckstation_texture_names.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_composition.h"

namespace {

namespace fs = std::filesystem;
using texpacks_test::Pixels;
using Rgba = std::array<u8, 4>;

// VRAM is addressed in 16-bit words, 1024 to a row and 512 rows. Each coordinate named x in this
// file counts words, while u counts texels, which can be narrower than a word.
constexpr u32 kVramWidth = 1024;
constexpr size_t kVramWords = size_t(kVramWidth) * 512;
constexpr u16 kClutX = 512, kClutY = 480;
// Bit 63 sets the key of a composed image apart from the key of a plain entry: entry numbers here
// are a small index plus one, so they cannot reach it.
constexpr u64 kImageKeyMark = 1ull << 63;

// Mode 0 packs 4 texels in a word, mode 1 packs 2 and mode 2 packs 1. A mode of 3 would give 0 and
// make set_texel divide by zero.
u32 texels_per_word(u8 mode) { return 4u >> mode; }

// page_x is in VRAM words and should be a multiple of 64, as the division drops any remainder.
// Column 64 in mode 2 gives 1 | 2 << 7 = 0x101. No row bit is set, so draws built with this helper
// sample pages that start at row 0.
u16 texpage(u32 page_x, u8 mode) { return static_cast<u16>(page_x / 64 | mode << 7); }

Pixels solid(int w, int h, Rgba colour)
{
    Pixels pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = colour[i % 4];
    return pixels;
}

// Both ends of uv are inclusive: {0, 0, 7, 1} asks for 8 x 2 texels. The palette position is
// passed along for 15-bit draws too, where texels hold colours and no palette is hashed.
struct Draw {
    u16 page = 0;
    GpuHdTexelRect uv{};
    int semi = 0;
    u16 clut_x = kClutX, clut_y = kClutY;
};

class HdComposition : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = duck_pack_test::fresh_dir();
        vram_.assign(kVramWords, 0);
        // The session keeps working on this buffer, so vram_ must not be resized after this point.
        // Tests change its words in place, which is how a later draw sees new texels.
        gpu_hd_textures_set_vram(vram_.data());
        duck_pack_test::reset_gate();
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave a decode parked at the gate, so the
        // gate opens before the shutdown. The hook is removed after that, and the files go last.
        duck_pack_test::release();
        gpu_hd_textures_shutdown();
        duck_pack::set_decode_read_hook_for_tests(nullptr);
        // With an error code, a directory that cannot be deleted does not throw out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path replacements() const { return dir_ / "pack" / "replacements"; }
    u16 &word(u32 x, u32 y) { return vram_[size_t(y) * kVramWidth + x]; }

    // Texel u, v of the page at page_x in mode: a palette index, or the colour in 15-bit mode.
    void set_texel(u32 page_x, u8 mode, u32 u, u32 v, u16 value)
    {
        // For 4-bit texel u = 7 of the page at 64, this picks word 65, and the shift below is 12.
        // The neighbours sharing the word keep their bits, so texels can be set in any order.
        u16 &w = word(page_x + u / texels_per_word(mode), v);
        const u32 bits = 16 / texels_per_word(mode);
        const u32 shift = (u % texels_per_word(mode)) * bits;
        // The unsigned 32-bit arithmetic matters in 15-bit mode, where bits is 16: the mask
        // becomes 0xFFFF, which a 16-bit shift result could not produce.
        const u32 mask = ((1u << bits) - 1u) << shift;
        w = static_cast<u16>((w & ~mask) | ((u32{value} << shift) & mask));
    }

    // A key naming the upload of w x h words at x, y as VRAM holds it now, replacing the texels
    // px, py, pw, ph of it.
    DuckTextureKey upload_key(u8 mode, u32 x, u32 y, u16 w, u16 h, u16 px, u16 py, u16 pw, u16 ph, bool semi = false,
                              u8 palette_max = 0)
    {
        DuckTextureKey key{};
        key.kind = DUCK_TEXTURE_TEXUPLOAD;
        key.mode = mode;
        // The hash is taken from the words as they stand, so VRAM must be filled before this call
        // and the uploaded words left alone until the upload is tracked. Otherwise the part's name
        // would no longer match.
        key.texture_hash = duck_texture_hash_rect(vram_.data(), vram_.size(), x, y, w, h);
        key.width = w;
        key.height = h;
        key.x = px;
        key.y = py;
        key.w = pw;
        key.h = ph;
        key.semi_transparent = semi ? 1 : 0;
        // Indexed parts are also named by their palette. The query carries just what the palette
        // hash needs, and entries 0 to palette_max at the fixed palette position must already be
        // written.
        if (mode != DUCK_TEXTURE_C16) {
            HdTextureDrawQuery query{};
            query.mode = mode;
            query.clut_x = kClutX;
            query.clut_y = kClutY;
            query.vram = vram_.data();
            query.vram_words = vram_.size();
            key.palette_max = palette_max;
            key.palette_hash = duck_pack::palette_hash(query, 0, palette_max).hash;
        }
        return key;
    }

    // Writes the part's image; answers its path.
    std::string add_part(const DuckTextureKey &key, int w, int h, const Pixels &rgba)
    {
        return add_file(key, texpacks_test::png(w, h, rgba));
    }
    // Takes encoded bytes as they are, which lets several parts share one PNG that is costly to
    // encode. The returned string is later compared with the pack's own image_path, so both must
    // spell the path alike.
    std::string add_file(const DuckTextureKey &key, const std::string &bytes)
    {
        char name[256];
        // A result of 1 means that the name fitted the buffer and could be formed; the file name
        // is the sole link between the key and the image.
        EXPECT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
        const fs::path path = replacements() / (std::string(name) + ".png");
        duck_pack_test::write_file(path, bytes);
        return path.string();
    }

    // Call this after the parts are written and before uploads are tracked. An assertion failing
    // in here leaves this helper, not the calling test, which would then run on without a pack.
    void open(const std::string &config = "")
    {
        fs::create_directories(replacements());
        // The config has to be on disk before the session is configured. An empty string writes no
        // file, which leaves the options at their defaults.
        if (!config.empty()) duck_pack_test::write_file(dir_ / "pack" / "config.yaml", config);
        char error[256] = {};
        ASSERT_EQ(gpu_hd_textures_configure((dir_ / "pack").c_str(), 1, 0, error, sizeof error), 1) << error;
    }

    // Needs an open session; the pointer must be fetched again after each shutdown and open.
    DuckTexturePack *pack() const { return hd_session()->duck_pack; }

    // Entry numbers are the index plus one, so 0 is free to mean that no entry has this path. In
    // that case the test is marked as failed but goes on.
    u64 entry_of(const std::string &path) const
    {
        for (size_t i = 0; i < pack()->entries.size(); ++i)
            if (pack()->entries[i].image_path == path) return i + 1;
        ADD_FAILURE() << "no entry for " << path;
        return 0;
    }

    // When this answers 1, the caller holds the image and must release it, even if it wants no
    // more than the key.
    int acquire(const Draw &draw, GpuHdTextureImage *image)
    {
        return gpu_hd_textures_acquire_draw(draw.page, draw.clut_x, draw.clut_y, &draw.uv, 0, draw.semi, image);
    }

    // Acquires and releases the draw's image: its key, or 0 when there was none.
    u64 draw_key(const Draw &draw)
    {
        GpuHdTextureImage image{};
        if (acquire(draw, &image) != 1) return 0;
        const u64 key = image.key;
        gpu_hd_textures_release_image(&image);
        return key;
    }

    // Rows are stride bytes apart and a pixel is four bytes in the order red, green, blue, alpha.
    static Rgba pixel(const GpuHdTextureImage &image, u32 x, u32 y)
    {
        Rgba out{};
        std::memcpy(out.data(), image.pixels + size_t(y) * image.stride + size_t(x) * 4, 4);
        return out;
    }

    // The decoded slot's image is held by the pack alone: nobody borrowed it past the lookup.
    long decoded_holders(u64 entry)
    {
        // The decode thread changes this map, so it is read under the worker's mutex. The answer
        // -1 means there is no slot, 0 a slot without an image, and 1 that the slot is the sole
        // owner.
        const std::lock_guard<std::mutex> lock(pack()->worker.mutex);
        const auto found = pack()->worker.decodes.find(entry);
        return found == pack()->worker.decodes.end() ? -1 : found->second.image.use_count();
    }

    // Drops the entry's decoded (preloaded) image, so its next request decodes it again.
    void forget_decoded(u64 entry)
    {
        const std::lock_guard<std::mutex> lock(pack()->worker.mutex);
        duck_pack::Worker &worker = pack()->worker;
        const auto found = worker.decodes.find(entry);
        ASSERT_NE(found, worker.decodes.end());
        // The worker's totals have to drop along with the slot, or they would go on counting bytes
        // and pins of an image that is gone.
        if (found->second.image) worker.decoded_bytes -= found->second.image->pixels.size();
        if (found->second.pinned) --worker.pinned_count;
        worker.decodes.erase(found);
    }

    fs::path dir_;
    std::vector<u16> vram_;
};

// ---- One part leaving a column uncovered ----

// An upload of 15 x 16 words at (0, 0), named by a part covering all of it at twice its size; the
// draw's sixteenth column lies beside the upload and stays native.
class UncoveredColumn : public HdComposition {
protected:
    void SetUp() override
    {
        // The base set-up comes first because word() indexes vram_, which is empty until then.
        HdComposition::SetUp();
        for (u32 y = 0; y < 16; ++y) {
            // The words differ from one another, so a texel taken from the wrong place would show.
            // Column 15 is 0x7C00, pure blue, to stand out from the part.
            for (u32 x = 0; x < 15; ++x) word(x, y) = static_cast<u16>(0x1000 + y * 16 + x);
            word(15, y) = 0x7C00;
        }
        image_ = texpacks_test::pattern(30, 32, 7);
        // Opaque texels pass through the part rules with their alpha still 255, so the tests can
        // compare the composed pixels with the image byte for byte.
        for (size_t i = 3; i < image_.size(); i += 4) image_[i] = 255;
        path_ = add_part(upload_key(DUCK_TEXTURE_C16, 0, 0, 15, 16, 0, 0, 15, 16), 30, 32, image_);
        open();
        // Tracking follows the opening so that the upload is seen by a session that already has
        // the pack.
        gpu_hd_textures_track_upload(0, 0, 15, 16);
    }

    Rgba part_texel(u32 x, u32 y) const
    {
        const size_t at = (size_t(y) * 30 + x) * 4;
        return Rgba{image_[at], image_[at + 1], image_[at + 2], 255};
    }

    // The right edge is fixed at texel 15, so whatever u_min and the rows are, the draw takes in
    // the uncovered column. The part alone can therefore never serve it, and it must be composed.
    Draw draw(int u_min, int v_min, int v_max = 15) const
    {
        return Draw{texpage(0, DUCK_TEXTURE_C16), GpuHdTexelRect{u_min, v_min, 15, v_max}};
    }

    Pixels image_;
    std::string path_;
};

TEST_F(UncoveredColumn, ThePartIsPaintedAndTheUncoveredColumnShowsTheNativeTexels)
{
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire(draw(1, 2), &image), 1);
    EXPECT_EQ(image.kind, u32{GPU_HD_IMAGE_COMPOSITION});
    EXPECT_EQ(image.origin_u, 1);
    EXPECT_EQ(image.origin_v, 2);
    EXPECT_EQ(image.native_w, 15u);
    EXPECT_EQ(image.native_h, 14u);
    ASSERT_EQ(image.width, 30u); // ceil(2 x 15): twice the native size, as the part
    ASSERT_EQ(image.height, 28u);
    EXPECT_EQ(image.stride, 120u);
    // The draw starts at texel (1, 2), which is pixel (2, 4) of a part at twice the size. Texels 1
    // to 14 are covered and fill 28 pixels; the last two pixels are texel 15, native blue.
    for (u32 y = 0; y < 28; ++y) {
        for (u32 x = 0; x < 28; ++x) ASSERT_EQ(pixel(image, x, y), part_texel(x + 2, y + 4)) << x << ", " << y;
        for (u32 x = 28; x < 30; ++x) ASSERT_EQ(pixel(image, x, y), (Rgba{0, 0, 255, 255})) << x << ", " << y;
    }
    EXPECT_TRUE(image.key & kImageKeyMark);
    EXPECT_NE(image.key, entry_of(path_));
    EXPECT_EQ(decoded_holders(entry_of(path_)), 1) << "the part's pixels were given back";

    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.composition_builds, 1u);
    EXPECT_EQ(diag.composition_pixels, 30u * 28u);
    EXPECT_EQ(diag.composition_hits, 0u);
    EXPECT_EQ(hd_session()->composition_bytes, 30u * 28u * 4u);
    gpu_hd_textures_release_image(&image);

    // A draw with another rectangle is a separate composition, even over the same texels: 16 x 16
    // texels at twice the size add 32 x 32 pixels to the 840 already counted.
    ASSERT_NE(draw_key(draw(0, 0)), 0u);
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.composition_builds, 2u);
    EXPECT_EQ(diag.composition_pixels, 30u * 28u + 32u * 32u);
}

// The second lookup must count as a hit and not as a build, and neither may keep a reference to
// the decoded part.
TEST_F(UncoveredColumn, ARepeatedDrawIsServedFromTheCache)
{
    const u64 first = draw_key(draw(0, 0));
    ASSERT_NE(first, 0u);
    EXPECT_EQ(draw_key(draw(0, 0)), first);
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.composition_builds, 1u);
    EXPECT_EQ(diag.composition_hits, 1u);
    EXPECT_EQ(decoded_holders(entry_of(path_)), 1);
}

TEST_F(UncoveredColumn, AChangedVramWordUnderTheDrawBuildsAnew)
{
    const u64 first = draw_key(draw(0, 0));
    // Word (15, 3) is outside the 15-word upload, so the part still matches. Red sits in the low
    // five bits, hence 0x001F. At twice the size texel row 3 covers pixel rows 6 and 7, so row 7
    // turns red while row 8 stays blue.
    word(15, 3) = 0x001F; // beside the tracked upload: the match stays, the texture changed
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire(draw(0, 0), &image), 1);
    EXPECT_NE(image.key, first);
    EXPECT_EQ(pixel(image, 31, 7), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(image, 31, 8), (Rgba{0, 0, 255, 255}));
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(hd_session()->composition_builds, 2u);
}

// The LRU one goes when the 257th is built; the image still holding it keeps its pixels.
TEST_F(UncoveredColumn, The257thCompositionEvictsTheLeastRecentlyUsedOne)
{
    // Each distinct rectangle makes its own composition. Rows starting at 0 give 16 x 15 = 240 of
    // them, rows 1 to 1 give 15 more, and the last two come from rows 1 to 2.
    std::vector<Draw> draws;
    for (int v_min = 0; v_min < 16 && draws.size() < 257; ++v_min)
        for (int v_max = v_min; v_max < 16 && draws.size() < 257; ++v_max)
            for (int u_min = 0; u_min < 15 && draws.size() < 257; ++u_min) draws.push_back(draw(u_min, v_min, v_max));
    ASSERT_EQ(draws.size(), 257u);

    GpuHdTextureImage held{};
    std::vector<u64> keys;
    for (size_t i = 0; i < 256; ++i) {
        if (i == 1) {
            // Draw 1 is the one that will be evicted, so its image is kept borrowed while the
            // other draws are released at once.
            ASSERT_EQ(acquire(draws[1], &held), 1);
            keys.push_back(held.key);
        } else {
            keys.push_back(draw_key(draws[i]));
        }
        ASSERT_NE(keys.back(), 0u) << i;
    }
    const std::vector<u8> held_pixels(held.pixels, held.pixels + size_t(held.stride) * held.height);
    // The largest of these images is 32 x 32 pixels, or 4 KiB, so 256 of them stay near 1 MiB at
    // most. It is the count that limits the cache here, not the byte cap.
    ASSERT_EQ(hd_session()->compositions.size(), 256u);
    EXPECT_EQ(draw_key(draws[0]), keys[0]) << "a hit makes draw 0 recent: draw 1 is now the oldest";

    ASSERT_NE(draw_key(draws[256]), 0u);
    EXPECT_EQ(hd_session()->compositions.size(), 256u);
    EXPECT_EQ(hd_session()->composition_builds, 257u);
    // The running byte total is checked against a fresh sum, which would differ if an eviction
    // failed to subtract its image.
    u64 bytes = 0;
    for (const auto &composition : hd_session()->compositions) bytes += composition->pixels.size();
    EXPECT_EQ(hd_session()->composition_bytes, bytes);

    // Draws 0 and 2 are still cached, so the build count stays put. Draw 1 has to be built again
    // and gets a new key: keys are not reused, so whoever stored the old one cannot mistake the
    // new image for it.
    EXPECT_EQ(draw_key(draws[0]), keys[0]);
    EXPECT_EQ(draw_key(draws[2]), keys[2]);
    EXPECT_EQ(hd_session()->composition_builds, 257u);
    const u64 rebuilt = draw_key(draws[1]);
    EXPECT_NE(rebuilt, keys[1]);
    EXPECT_EQ(hd_session()->composition_builds, 258u);

    EXPECT_TRUE(std::equal(held_pixels.begin(), held_pixels.end(), held.pixels)) << "the evicted image stays valid";
    gpu_hd_textures_release_image(&held);
}

TEST_F(UncoveredColumn, ResettingTheTrackingEmptiesTheCache)
{
    // One image is borrowed and one is merely cached. The reset drops both from the session, yet
    // the borrowed one must stay readable until its release.
    GpuHdTextureImage held{};
    ASSERT_EQ(acquire(draw(0, 0), &held), 1);
    ASSERT_NE(draw_key(draw(1, 0)), 0u);
    ASSERT_EQ(hd_session()->compositions.size(), 2u);
    gpu_hd_textures_reset_tracking();
    EXPECT_TRUE(hd_session()->compositions.empty());
    EXPECT_EQ(hd_session()->composition_bytes, 0u);
    EXPECT_EQ(pixel(held, 31, 0), (Rgba{0, 0, 255, 255}));
    gpu_hd_textures_release_image(&held);
}

// ---- The base layer ----

struct Golden {
    // The VRAM word: red in bits 0 to 4, green in 5 to 9, blue in 10 to 14, and the
    // semi-transparency flag in bit 15.
    u16 colour;
    // For 0x0210 red and green are both 16, and (16 x 255 + 15) / 31 = 4095 / 31 rounds down to
    // 132. For 0x0001 red is 270 / 31, rounded down to 8.
    Rgba rgba;
};
// (c x 255 + 15) / 31 per channel; alpha 0 for 0x0000, 128 with bit 15, else 255.
const Golden kGolden[8] = {
    {0x8000, {0, 0, 0, 128}},     {0x0000, {0, 0, 0, 0}},         {0x7FFF, {255, 255, 255, 255}},
    {0x801F, {255, 0, 0, 128}},   {0x0001, {8, 0, 0, 255}},       {0x0210, {132, 132, 0, 255}},
    {0x7C00, {0, 0, 255, 255}},   {0x83E0, {0, 255, 0, 128}},
};

// A draw of texels 0..7 by rows 0..1 of the page at column 64, whose part covers texels 0..3 (the
// upload under it); texels 4..7 lie beside the upload and show the native texture.
class BaseLayer : public HdComposition {
protected:
    // Must stay a multiple of 64, or texpage would name a different column from the one set_texel
    // writes.
    static constexpr u32 kPageX = 64;

    void fill_palette()
    {
        // 0x0421 is a one in each of the three channels, so this writes greys. The remainder stops
        // at 30, which keeps a channel from spilling into the next and bit 15 clear.
        for (u32 i = 0; i < 256; ++i) word(kClutX + i, kClutY) = static_cast<u16>(0x0421 * (i % 31));
    }

    // Texel k of the uncovered ones: (4 + k % 4, k / 4).
    void set_uncovered(u8 mode, u32 k, u16 colour)
    {
        const u32 u = 4 + k % 4, v = k / 4;
        if (mode == DUCK_TEXTURE_C16) return set_texel(kPageX, mode, u, v, colour);
        // The 4-bit indices run from 3 to 10 and fit a nibble; the 8-bit ones, 200 to 207, need
        // the whole byte. These palette writes come before open_draw, because the part's name may
        // hash the same entries.
        const u32 index = mode == DUCK_TEXTURE_P4 ? k + 3 : 200 + k;
        word(kClutX + index, kClutY) = colour;
        set_texel(kPageX, mode, u, v, static_cast<u16>(index));
    }

    void open_draw(u8 mode, u8 palette_max)
    {
        // Four texels take 1, 2 or 4 words depending on the mode. In each case texel 4 begins the
        // word after the upload, which is what leaves it uncovered.
        const u16 words = static_cast<u16>(4 / texels_per_word(mode));
        for (u32 y = 0; y < 2; ++y)
            for (u32 u = 0; u < 4; ++u) set_texel(kPageX, mode, u, y, static_cast<u16>(mode == DUCK_TEXTURE_C16 ? 0x1234 + u : u + 1));
        // The part has one pixel per texel, so the composition keeps the native size and pixel x
        // is texel x.
        add_part(upload_key(mode, kPageX, 0, words, 2, 0, 0, 4, 2, false, palette_max), 4, 2, solid(4, 2, {9, 9, 9, 255}));
        open();
        gpu_hd_textures_track_upload(kPageX, 0, words, 2);
    }

    Draw draw(u8 mode) const { return Draw{texpage(kPageX, mode), GpuHdTexelRect{0, 0, 7, 1}}; }
};

TEST_F(BaseLayer, NativeColoursWidenFromFiveBitsAndIndexedModesReadThePalette)
{
    for (u8 mode : {DUCK_TEXTURE_P4, DUCK_TEXTURE_P8, DUCK_TEXTURE_C16}) {
        SCOPED_TRACE(int(mode));
        // The buffer is overwritten in place, since the session was given its address in SetUp.
        std::fill(vram_.begin(), vram_.end(), 0);
        // Parts of the previous mode are removed so that the next pack holds just the one written
        // in this round.
        fs::remove_all(replacements());
        fill_palette();
        for (u32 k = 0; k < 8; ++k) set_uncovered(mode, k, kGolden[k].colour);
        open_draw(mode, mode == DUCK_TEXTURE_P4 ? 15 : 255);
        GpuHdTextureImage image{};
        ASSERT_EQ(acquire(draw(mode), &image), 1);
        ASSERT_EQ(image.width, 8u);
        ASSERT_EQ(image.height, 2u);
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(pixel(image, 4 + k % 4, k / 4), kGolden[k].rgba) << k;
        EXPECT_EQ(pixel(image, 0, 0), (Rgba{9, 9, 9, 255}));
        gpu_hd_textures_release_image(&image);
        // The next round opens a fresh session without passing the VRAM address again, so this
        // loop depends on that address outliving the shutdown.
        gpu_hd_textures_shutdown();
    }
}

// The part's name hashes only palette entries 0..3, so a change of entry 15 keeps the match but
// changes the composition.
TEST_F(BaseLayer, AChangedPaletteWordBuildsAnew)
{
    fill_palette();
    // Texel 7 is in word 65, beside the one-word upload at 64, and is set to index 15, the entry
    // that changes later.
    set_texel(kPageX, DUCK_TEXTURE_P4, 7, 0, 15);
    word(kClutX + 15, kClutY) = 0x7C00;
    open_draw(DUCK_TEXTURE_P4, 3);
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire(draw(DUCK_TEXTURE_P4), &image), 1);
    const u64 first = image.key;
    EXPECT_EQ(pixel(image, 7, 0), (Rgba{0, 0, 255, 255}));
    gpu_hd_textures_release_image(&image);
    // With nothing changed the first image is served again. This is the single hit counted at the
    // end; the palette change then forces the second build.
    EXPECT_EQ(draw_key(draw(DUCK_TEXTURE_P4)), first);

    word(kClutX + 15, kClutY) = 0x001F;
    ASSERT_EQ(acquire(draw(DUCK_TEXTURE_P4), &image), 1);
    EXPECT_NE(image.key, first);
    EXPECT_EQ(pixel(image, 7, 0), (Rgba{255, 0, 0, 255}));
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(hd_session()->composition_builds, 2u);
    EXPECT_EQ(hd_session()->composition_hits, 1u);
}

// ---- Painting parts ----

struct TexelCase {
    // The pixel stored in the part's PNG, followed by the pixel the composition should show for
    // it.
    Rgba texel;
    Rgba expected;
};

// A row of 15 words at row `row`, covered by a part of 15 x 1 texels; the native texels are opaque
// white, so erased ones show.
class PartRules : public HdComposition {
protected:
    std::string add_row(u32 row, bool semi, const std::vector<TexelCase> &cases)
    {
        for (u32 x = 0; x < 16; ++x) word(x, row) = 0x7FFF;
        // This must come before the key is made. The word is no longer white, but 0x0008 and
        // 0x0009 are still opaque colours, so an erased texel 0 can be told from a native one.
        word(0, row) = static_cast<u16>(row); // rows hash differently
        // Texels without a case keep this filler. There may be at most 14 cases, because check_row
        // expects the filler at texel 14.
        Pixels image = solid(15, 1, {50, 60, 70, 255});
        for (size_t i = 0; i < cases.size(); ++i) std::memcpy(&image[i * 4], cases[i].texel.data(), 4);
        return add_part(upload_key(DUCK_TEXTURE_C16, 0, row, 15, 1, 0, 0, 15, 1, semi), 15, 1, image);
    }

    void check_row(u32 row, int semi, const std::vector<TexelCase> &cases)
    {
        GpuHdTextureImage image{};
        // The part is at native size and the draw is one row high, so pixel i of the image is case
        // i. Texel 15 is past the 15-word upload and must stay white.
        ASSERT_EQ(acquire(Draw{texpage(0, DUCK_TEXTURE_C16), GpuHdTexelRect{0, int(row), 15, int(row)}, semi}, &image), 1);
        ASSERT_EQ(image.width, 16u);
        for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pixel(image, u32(i), 0), cases[i].expected) << i;
        EXPECT_EQ(pixel(image, 14, 0), (Rgba{50, 60, 70, 255}));
        EXPECT_EQ(pixel(image, 15, 0), (Rgba{255, 255, 255, 255})) << "uncovered";
        gpu_hd_textures_release_image(&image);
    }
};

TEST_F(PartRules, TransparentTexelsEraseTheNativeOnesAndAlphaClassesFollowTheSemiTransparentFlag)
{
    // In a part named semi-transparent, alpha 243 and up is opaque and 242 and below becomes 128.
    // Pure black erases at alpha 0 and from 243 up, but at 242 it stays as semi-transparent black.
    // A colour other than black is kept even at alpha 0.
    const std::vector<TexelCase> semi = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},           {{0, 0, 0, 255}, {0, 0, 0, 0}},
        {{0, 0, 0, 243}, {0, 0, 0, 0}},         {{0, 0, 0, 242}, {0, 0, 0, 128}},
        {{10, 20, 30, 242}, {10, 20, 30, 128}}, {{10, 20, 30, 243}, {10, 20, 30, 255}},
        {{10, 20, 30, 0}, {10, 20, 30, 128}},   {{0, 0, 1, 255}, {0, 0, 1, 255}},
    };
    // Without the flag alpha alone decides: 127 and below erases whatever the colour, 128 and up
    // becomes 255. Black at 255 is therefore painted as black here, while the same texel erases in
    // a semi-transparent part.
    const std::vector<TexelCase> opaque = {
        {{10, 20, 30, 127}, {0, 0, 0, 0}},      {{10, 20, 30, 128}, {10, 20, 30, 255}},
        {{0, 0, 0, 255}, {0, 0, 0, 255}},       {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{10, 20, 30, 200}, {10, 20, 30, 255}},
    };
    add_row(8, true, semi);
    add_row(9, false, opaque);
    open();
    gpu_hd_textures_track_upload(0, 8, 15, 1);
    gpu_hd_textures_track_upload(0, 9, 15, 1);
    check_row(8, 1, semi);
    check_row(9, 0, opaque);
}

// Part B spans texels 0..2 at its native size with texels O1, O2 (opaque) and S (semi-transparent);
// part A covers texel 3 at twice its size, so B is sampled between its texels.
class LinearFilter : public HdComposition {
protected:
    void open_pack(bool linear)
    {
        for (u32 x = 0; x < 4; ++x) word(x, 12) = static_cast<u16>(0x0100 + x);
        Pixels b = solid(3, 1, {0, 0, 200, 255});
        const Rgba o2{0, 200, 0, 255}, s{200, 0, 0, 100};
        std::memcpy(&b[4], o2.data(), 4);
        std::memcpy(&b[8], s.data(), 4);
        // B is named with the flag, which is what lets its alpha of 100 come out as 128. A is
        // named without it, and the semi-transparent draw is expected to use both. A's two pixels
        // per texel set the scale, giving an image of 8 x 2.
        add_part(upload_key(DUCK_TEXTURE_C16, 0, 12, 4, 1, 0, 0, 3, 1, true), 3, 1, b);
        add_part(upload_key(DUCK_TEXTURE_C16, 0, 12, 4, 1, 3, 0, 1, 1), 2, 2, solid(2, 2, {77, 77, 77, 255}));
        open(linear ? "ReplacementScaleLinearFilter: true\n" : "");
        gpu_hd_textures_track_upload(0, 12, 4, 1);
    }
};

TEST_F(LinearFilter, TapsOfAnotherClassDoNotBleedAndWithoutTheFilterTheCentreIsCopied)
{
    struct Case {
        bool linear;
        std::array<Rgba, 8> row;
    };
    // With the filter, pixel x samples B at (x + 0.5) / 2 - 0.5. Pixel 1 lands at 0.25, so it
    // takes 3/4 of O1 and 1/4 of O2: (0, 50, 150). Pixel 3 lands at 1.25, where the tap on S is
    // dropped for its class and O2 stays pure. Pixel 4, at 1.75, is nearest S and drops O2
    // instead. Unfiltered, pixel x copies texel x / 2.
    const Case cases[] = {
        {true,
         {{{0, 0, 200, 255}, {0, 50, 150, 255}, {0, 150, 50, 255}, {0, 200, 0, 255}, {200, 0, 0, 128},
           {200, 0, 0, 128}, {77, 77, 77, 255}, {77, 77, 77, 255}}}},
        {false,
         {{{0, 0, 200, 255}, {0, 0, 200, 255}, {0, 200, 0, 255}, {0, 200, 0, 255}, {200, 0, 0, 128},
           {200, 0, 0, 128}, {77, 77, 77, 255}, {77, 77, 77, 255}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.linear);
        // The whole pack folder goes, config.yaml included. The second round writes no config, so
        // a file left from the first would keep the filter on.
        fs::remove_all(dir_ / "pack");
        open_pack(c.linear);
        GpuHdTextureImage image{};
        ASSERT_EQ(acquire(Draw{texpage(0, DUCK_TEXTURE_C16), GpuHdTexelRect{0, 12, 3, 12}, 1}, &image), 1);
        ASSERT_EQ(image.width, 8u);
        ASSERT_EQ(image.height, 2u);
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < 8; ++x) EXPECT_EQ(pixel(image, x, y), c.row[x]) << x << ", " << y;
        gpu_hd_textures_release_image(&image);
        gpu_hd_textures_shutdown();
    }
}

// ---- Parts still decoding ----

TEST_F(HdComposition, APartStillDecodingGivesAPartialCompositionReplacedOnceItIsReady)
{
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) word(x, y) = 0x7C00;
    // A covers columns 0 to 7 and B columns 8 to 14. Column 15 has no part, so the draw still
    // needs composing once both are ready.
    const std::string a = add_part(upload_key(DUCK_TEXTURE_C16, 0, 0, 16, 16, 0, 0, 8, 16), 8, 16, solid(8, 16, {1, 2, 3, 255}));
    const std::string b = add_part(upload_key(DUCK_TEXTURE_C16, 0, 0, 16, 16, 8, 0, 7, 16), 7, 16, solid(7, 16, {4, 5, 6, 255}));
    open();
    gpu_hd_textures_track_upload(0, 0, 16, 16);
    const u64 entry_b = entry_of(b);
    // Opening the pack has already decoded B. Its slot is dropped, and the gate and hook are in
    // place before the first lookup, so the decode that lookup asks for is sure to stop at the
    // gate.
    forget_decoded(entry_b);
    duck_pack_test::hold(b);
    duck_pack::set_decode_read_hook_for_tests(duck_pack_test::gate_hook);

    const Draw draw{texpage(0, DUCK_TEXTURE_C16), GpuHdTexelRect{0, 0, 15, 15}};
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire(draw, &image), 1);
    const u64 partial = image.key;
    EXPECT_EQ(pixel(image, 0, 0), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(pixel(image, 8, 0), (Rgba{0, 0, 255, 255})) << "part B is not painted yet";
    gpu_hd_textures_release_image(&image);
    ASSERT_EQ(hd_session()->compositions.size(), 1u);
    // The mask has one bit for each matched part that was painted: 1 is A alone, and 3, checked
    // further down, is A and B.
    EXPECT_EQ(hd_session()->compositions[0]->part_mask, 1u);
    EXPECT_EQ(draw_key(draw), partial) << "while B decodes the partial one is served";

    // Waiting until the worker is really held shows that B was being decoded during the lookups
    // above, not merely queued.
    ASSERT_TRUE(duck_pack_test::wait_held());
    duck_pack_test::release();
    // The decode finishes on another thread, so it is polled until the request reports the image
    // ready. Looking up the draw sooner could serve the partial image again.
    ASSERT_TRUE(duck_pack_test::eventually([&] { return duck_texture_pack_request_decode(pack(), entry_b) == 1; }));

    ASSERT_EQ(acquire(draw, &image), 1);
    const u64 complete = image.key;
    EXPECT_NE(complete, partial);
    EXPECT_EQ(pixel(image, 8, 0), (Rgba{4, 5, 6, 255}));
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(draw_key(draw), complete);
    // The two builds are the partial and the complete image, and the two hits are the repeated
    // lookup of each.
    EXPECT_EQ(hd_session()->composition_builds, 2u);
    EXPECT_EQ(hd_session()->composition_hits, 2u);
    ASSERT_EQ(hd_session()->compositions.size(), 2u);
    EXPECT_EQ(hd_session()->compositions[1]->part_mask, 3u);
    EXPECT_LT(hd_session()->compositions[0]->last_use, hd_session()->compositions[1]->last_use)
        << "the partial one is the next to go";
}

// ---- Size limits and the byte cap ----

// A draw of all 256 columns of a 15-bit page by 8 rows, over an upload of 256 x 16 words named by
// two parts of 128 x 16 texels, each decoded at `scale` times that size.
class LargeDraw : public HdComposition {
protected:
    void open_pack(int scale)
    {
        // The words run from 0 to 4095 without repeats, so the two keys share one upload hash and
        // differ in the texels they replace.
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 256; ++x) word(x, y) = static_cast<u16>(x + y * 256);
        const std::string image = texpacks_test::solid_png(128 * scale, 16 * scale);
        add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 256, 16, 0, 0, 128, 16), image);
        add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 256, 16, 128, 0, 128, 16), image);
        open();
        gpu_hd_textures_track_upload(0, 0, 256, 16);
    }
    // Eight rows, both ends included. The upload has 16 rows, so first may be 0 to 8.
    static Draw rows(int first) { return Draw{texpage(0, DUCK_TEXTURE_C16), GpuHdTexelRect{0, first, 255, first + 7}}; }
};

TEST_F(LargeDraw, ThirtyTwoTimesComposesTo8192By256AndTheByteCapEvictsTheOldest)
{
    open_pack(32);
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire(rows(0), &image), 1);
    EXPECT_EQ(image.width, 8192u);
    EXPECT_EQ(image.height, 256u);
    const u64 first = image.key;
    gpu_hd_textures_release_image(&image);
    for (int k = 1; k < 8; ++k) ASSERT_NE(draw_key(rows(k)), 0u) << k;
    // One image is 8192 x 256 pixels of 4 bytes, or 8 MiB, so eight of them fill the 64 MiB cap
    // exactly and are all kept. The ninth has to push one out.
    EXPECT_EQ(hd_session()->composition_bytes, 64ull << 20);

    ASSERT_NE(draw_key(rows(8)), 0u);
    EXPECT_EQ(hd_session()->compositions.size(), 8u);
    EXPECT_EQ(hd_session()->composition_bytes, 64ull << 20);
    // Its new key shows that rows 0 to 7 were built again. That is the tenth build, after the nine
    // distinct draws.
    EXPECT_NE(draw_key(rows(0)), first) << "the oldest went for the ninth";
    EXPECT_EQ(hd_session()->composition_builds, 10u);
}

TEST_F(LargeDraw, ThirtyThreeTimesIsRefusedAndTheDrawStaysNative)
{
    open_pack(33);
    GpuHdTextureImage image{};
    // A key set beforehand proves that a refused lookup clears the image instead of leaving the
    // caller's old contents. At 33 times the size, the 256 columns would need 8448 pixels, more
    // than the 8192 composed above.
    image.key = 1;
    EXPECT_EQ(acquire(rows(0), &image), 0);
    EXPECT_EQ(image.key, 0u);
    EXPECT_EQ(image.holder, nullptr);
    EXPECT_TRUE(hd_session()->compositions.empty());
    EXPECT_EQ(hd_session()->composition_builds, 0u);
}

// The matcher already refuses draws past the VRAM edge, so the composition step is asked directly.
TEST_F(LargeDraw, SampledTexelsPastTheVramEdgeAreRefused)
{
    // At native size no case can be refused for its scale, which leaves the VRAM edge as the
    // deciding factor.
    open_pack(1);
    HdTextureDrawQuery query{};
    query.mode = DUCK_TEXTURE_C16;
    query.u_max = 255;
    query.v_max = 7;
    query.vram = vram_.data();
    query.vram_words = vram_.size();
    DuckTextureMatch parts[64];
    u64 count = 0;
    // The parts are matched once for the draw at the origin and reused for the moved queries,
    // which the matcher itself would turn down.
    ASSERT_EQ(duck_texture_pack_match_parts(pack(), &query, 0, parts, 64, &count), 1);
    ASSERT_EQ(count, 2u);

    struct Case {
        u16 page_x, page_y;
        u8 v_min, v_max;
        int composed;
    };
    // Column 768 plus 256 words ends exactly at 1024 and is composed, while 832 would reach 1088.
    // Page row 256 with v up to 255 ends on the last row, 511; page row 300 begins inside at 500
    // but runs on to 555.
    const Case cases[] = {{0, 0, 0, 7, 1}, {768, 0, 0, 7, 1}, {832, 0, 0, 7, 0}, {0, 256, 248, 255, 1}, {0, 300, 200, 255, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.page_x) + " " + std::to_string(c.page_y));
        HdTextureDrawQuery moved = query;
        moved.page_x = c.page_x;
        moved.page_y = c.page_y;
        moved.v_min = c.v_min;
        moved.v_max = c.v_max;
        ImageHolder holder;
        GpuHdTextureImage image{};
        EXPECT_EQ(hd_session_compose(&moved, parts, 2, &holder, &image), c.composed);
        // A refusal must also leave the holder empty, so that no composition is kept alive for a
        // draw that gets no image.
        EXPECT_EQ(holder.composition != nullptr, c.composed == 1);
    }
}

} // namespace
