// The session's draw lookup over a real session. The hash-keyed cases use a pack folder of real PNG
// files whose key names are the CRC-32 (zlib's) of textures the tests upload; the pack's pixel
// hand-over is wrapped so a test can hold it "still decoding". The DuckStation-style matcher, its
// pixel hand-over, its draw dumper and the composition step are fakes at link time, steered by the
// tests; the renderer's texture cache is the scriptable stand-in.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/standin_calls.h"
#include "tests/texpacks/texture_image_fixtures.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"

namespace fs = std::filesystem;

namespace {

// Each test steers one global Fakes record, opens a session on a scratch folder, asks for a draw's
// replacement image and checks both the answer and what the wrapped functions recorded. Hash-keyed
// draws go from words written to the test's VRAM, through upload tracking, to a PNG named after
// those words; the other draws take their candidate parts straight from the fakes and end in a
// single part or a composition. The session and the fakes outlive a single test, so the fixture
// clears both before and after. An image that was handed out owns its pixels through a holder, so
// a successful lookup is paired with a release, and the outstanding and freed counters show
// whether anything is still held.
constexpr int kVramWidth = 1024;
constexpr size_t kVramWords = size_t(kVramWidth) * 512;

// The defaults describe a matcher that answers 1 with no parts, pixels that are ready at once, an
// empty renderer cache and a composition that fails. A test changes only the fields it needs, and
// assigning a fresh Fakes{} undoes everything, counters included.
struct Fakes {
    bool hold_hash_pixels = false;
    int hash_acquires = 0;
    int match_result = 1;
    std::vector<DuckTextureMatch> parts;
    int duck_ready = 1;
    std::vector<u64> duck_requests;
    int duck_outstanding = 0;
    int compose_result = 0;
    int compose_calls = 0;
    u32 compose_count = 0;
    bool compose_holds = false;
    int compositions_freed = 0;
    int dump_result = 0;
    std::string dump_message;
    std::vector<std::string> dumps; // "u_min u_max v_min v_max semi"
    // Size in bytes of the one allocation to refuse; 0 refuses none. The malloc wrapper sets it
    // back to 0 when it fires.
    size_t fail_malloc_of = 0;
    s32 cached_width = 0; // the renderer's cache holds every image at this size when nonzero
    s32 cached_height = 0;
};
Fakes g_fakes;
// 8 pixels by 4 rows at 4 bytes each, 128 bytes in all, which is why the fake hand-over reports a
// stride of 32.
std::vector<u8> g_duck_pixels(8 * 4 * 4, 0x5A);
// Only the address is used. It stands in for a Composition that is never read, so nothing may
// dereference the pointer made from it.
char g_composition_token;

} // namespace

extern "C" {

// The __wrap_ and __real_ names follow the linker's --wrap option: calls to the plain name land in
// the __wrap_ function, and __real_ reaches the genuine one. A cached width of 0 means not cached,
// and then the outputs stay untouched.
int __wrap_gl_renderer_hd_texture_cached(u64, u64, s32 *width, s32 *height)
{
    if (g_fakes.cached_width == 0) return 0;
    *width = g_fakes.cached_width;
    *height = g_fakes.cached_height;
    return 1;
}

int __real_hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash, HdTexturePixels *out);
int __wrap_hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash, HdTexturePixels *out)
{
    // Counted before the hold is looked at, so a held request counts too and a test can prove that
    // no request was made at all.
    ++g_fakes.hash_acquires;
    if (!g_fakes.hold_hash_pixels) return __real_hd_texture_pack_acquire_decoded(pack, texture_hash, palette_hash, out);
    *out = HdTexturePixels{};
    return 0;
}
// Reports success with empty statistics and decodes nothing, so pixels become ready only because a
// draw asked for them.
int __wrap_hd_texture_pack_preload(HdTexturePack *, u64, u32, TexturePreloadStats *stats)
{
    *stats = TexturePreloadStats{};
    return 1;
}

int __wrap_duck_texture_pack_match_parts(DuckTexturePack *, const HdTextureDrawQuery *, int, DuckTextureMatch *parts,
                                         u64 max, u64 *count)
{
    *count = 0;
    // Parts beyond max are dropped, and count tells how many were written. The return value does
    // not depend on the list, so a test can pair a filled list with an answer of 0, 2 or -1.
    for (const DuckTextureMatch &p : g_fakes.parts)
        if (*count < max) parts[(*count)++] = p;
    return g_fakes.match_result;
}
int __wrap_duck_texture_pack_request_decode(DuckTexturePack *, u64 entry)
{
    // The entry is logged whatever the answer, so an empty list means the session never asked for
    // a decode.
    g_fakes.duck_requests.push_back(entry);
    return g_fakes.duck_ready;
}
int __wrap_duck_texture_pack_acquire_decoded(DuckTexturePack *, u64, DuckTexturePixels *pixels)
{
    *pixels = DuckTexturePixels{};
    // Unless ready is exactly 1, the caller gets zeroed pixels with no holder and nothing is
    // counted as outstanding.
    if (g_fakes.duck_ready != 1) return g_fakes.duck_ready;
    *pixels = DuckTexturePixels{g_duck_pixels.data(), 8, 4, 32, &g_fakes};
    ++g_fakes.duck_outstanding;
    return 1;
}
void __wrap_duck_texture_pixels_release(DuckTexturePixels *pixels)
{
    if (!pixels) return;
    // A non-null holder marks pixels that were really handed out. Because the struct is zeroed
    // afterwards, releasing it a second time does not lower the count again.
    if (pixels->holder) --g_fakes.duck_outstanding;
    *pixels = DuckTexturePixels{};
}
int __wrap_duck_texture_pack_dump_draw(DuckTexturePack *, const HdTextureDrawQuery *q, int semi, char *err, size_t size)
{
    // The draw is recorded before the result is decided, so a failing dump also appears in the
    // list. That lets a test count attempts, not just successes.
    g_fakes.dumps.push_back(std::to_string(q->u_min) + " " + std::to_string(q->u_max) + " " + std::to_string(q->v_min) +
                            " " + std::to_string(q->v_max) + " " + std::to_string(semi));
    if (g_fakes.dump_result < 0) std::snprintf(err, size, "%s", g_fakes.dump_message.c_str());
    return g_fakes.dump_result;
}
int __wrap_hd_session_compose(const HdTextureDrawQuery *, const DuckTextureMatch *, u32 count, ImageHolder *holder,
                              GpuHdTextureImage *image)
{
    ++g_fakes.compose_calls;
    g_fakes.compose_count = count;
    // The composition is put into the holder before the result is checked, so a failing
    // composition can still leave something behind that the caller has to free. The deleter only
    // counts, since there is no real object to destroy.
    if (g_fakes.compose_holds)
        holder->composition = std::shared_ptr<Composition>(reinterpret_cast<Composition *>(&g_composition_token),
                                                           [](Composition *) { ++g_fakes.compositions_freed; });
    if (g_fakes.compose_result != 1) return g_fakes.compose_result;
    // 64 pixels at 4 bytes each give the stride of 256. No pixel pointer is set, so tests on this
    // path check the kind and the counters, not the contents.
    image->width = 64;
    image->height = 32;
    image->stride = 256;
    image->kind = GPU_HD_IMAGE_COMPOSITION;
    return 1;
}

void *__real_malloc(size_t size);
void *__wrap_malloc(size_t size)
{
    // Works once: the size is cleared before null is returned, so later allocations of the same
    // size succeed, and a test can read the 0 as proof that the refusal took place.
    if (g_fakes.fail_malloc_of && size == g_fakes.fail_malloc_of) {
        g_fakes.fail_malloc_of = 0;
        return nullptr;
    }
    return __real_malloc(size);
}

} // extern "C"

namespace {

// The same size and seed give the same words every time. The pack's file names, the uploads and
// the expected keys are all computed from separate calls, so they agree only while this stays
// deterministic.
std::vector<u16> texture(int w, int h, u32 seed)
{
    std::vector<u16> words(size_t(w) * h);
    for (size_t i = 0; i < words.size(); ++i) words[i] = u16(seed * 40503u + i * 2654435761u + (i >> 9) + 1);
    return words;
}

u32 zlib_crc_of_words(const std::vector<u16> &words)
{
    std::vector<u8> bytes;
    for (u16 w : words) {
        // Low byte first, whatever the host's byte order: the word 0x1234 adds 0x34 and then 0x12.
        bytes.push_back(u8(w));
        bytes.push_back(u8(w >> 8));
    }
    return u32(crc32(0, bytes.data(), uInt(bytes.size())));
}

// The width counts 16-bit words, not texels. In a 4-bit page one word holds four texels, so
// kIndexed with w = 4 is 16 texels wide.
struct Tex {
    int w, h; // VRAM words
    u32 seed;
};
const Tex kDirect = {16, 16, 1}; // replaced for 15-bit draws (palette hash 0)
const Tex kIndexed = {4, 4, 2};  // replaced for any palette
const int kImageW = 32, kImageH = 24;

bool image_is_zero(const GpuHdTextureImage &image)
{
    // The comparison covers every byte, padding included. Some tests fill the image with 0xA5
    // first, so a lookup that cleared only some of the members would be caught.
    static const GpuHdTextureImage zero{};
    return std::memcmp(&image, &zero, sizeof image) == 0;
}

DuckTextureMatch part(u64 entry, int u, int v, int w, int h, bool semi = false)
{
    DuckTextureMatch m{};
    m.key.semi_transparent = semi ? 1 : 0;
    m.entry = entry;
    // The whole texture starts 3 columns left of the part and 2 rows above it, and is 6 wider and
    // 4 taller. For part(42, 10, 20, 8, 8) that gives origin 7, 18 and size 14 x 12, so a test
    // notices if the part's rectangle is reported in place of the texture's.
    m.origin_u = u - 3;
    m.origin_v = v - 2;
    m.width = u16(w + 6);
    m.height = u16(h + 4);
    m.part_u = u;
    m.part_v = v;
    m.part_w = u16(w);
    m.part_h = u16(h);
    return m;
}

class HdDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session is global to the process, so one left by an earlier test is closed before
        // the fakes and VRAM it may use are replaced.
        gpu_hd_textures_shutdown();
        g_fakes = Fakes{};
        standin_calls_reset();
        vram_.assign(kVramWords, 0);
        gpu_hd_textures_set_vram(vram_.data());
        // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and
        // not a string literal. The folder appears in the working directory, and the path is made
        // absolute afterwards.
        char pattern[] = "hddraw.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir_ = fs::absolute(pattern);
    }
    void TearDown() override
    {
        // The session goes first, while the VRAM it was given still exists. The pointer is then
        // withdrawn because vram_ dies with the fixture.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
        standin_calls_reset();
        g_fakes = Fakes{};
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void open(int replacements, int dump)
    {
        char error[256] = "";
        testing::internal::CaptureStdout();
        // Standard output is captured around this call only, and the capture is ended before the
        // assertion so that a failure message is not swallowed.
        const int result = gpu_hd_textures_configure(dir_.c_str(), replacements, dump, error, sizeof error);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 1) << error;
    }
    void write_png(const std::string &name, unsigned seed)
    {
        std::ofstream(dir_ / name, std::ios::binary) << texpacks_test::png(kImageW, kImageH, texpacks_test::pattern(kImageW, kImageH, seed));
    }
    void open_hash_pack()
    {
        char name[40];
        // A name is the texture's CRC in eight hex digits followed by the palette part: zeros for
        // a 15-bit texture, which has no palette, or "index" to match any palette. Both files are
        // written before the session opens on the folder.
        std::snprintf(name, sizeof name, "%08x-00000000.png", zlib_crc_of_words(texture(kDirect.w, kDirect.h, kDirect.seed)));
        write_png(name, 7);
        std::snprintf(name, sizeof name, "%08x-index.png", zlib_crc_of_words(texture(kIndexed.w, kIndexed.h, kIndexed.seed)));
        write_png(name, 8);
        open(1, 0);
        // A fatal assertion in a helper leaves only the helper, which is why the tests wrap this
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(hd_session()->hash_pack, nullptr);
    }
    void upload(int x, int y, const Tex &t)
    {
        // The position and size are in VRAM words, and the caller must keep the rectangle inside
        // 1024 x 512 because nothing is clipped here. The words are stored before the upload is
        // reported, so the tracked area already has its final contents.
        const std::vector<u16> words = texture(t.w, t.h, t.seed);
        for (int row = 0; row < t.h; ++row)
            for (int column = 0; column < t.w; ++column)
                vram_[size_t(y + row) * kVramWidth + size_t(x + column)] = words[size_t(row) * t.w + column];
        gpu_hd_textures_track_upload(x, y, t.w, t.h);
    }
    // Asks until the pack's worker has the pixels ready; a fault fails in seconds.
    static int acquire_ready(u16 tpage, GpuHdTexelRect uv, GpuHdTextureImage *image)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each attempt is a full lookup and raises the query and match counters again. After
            // polling, only ready_draws has a predictable value.
            if (gpu_hd_textures_acquire_gl_draw(tpage, 0, 0, &uv, 0, 0, image)) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }

    std::vector<u16> vram_;
    fs::path dir_;
};

// ---- the query ----

TEST_F(HdDraw, QueryFoldsTheWindowAndRefusesBadRanges)
{
    open(1, 0);
    struct Case {
        const char *what;
        u16 texpage;
        GpuHdTexelRect uv;
        u32 window;
        bool valid;
        int u_min, u_max, v_min, v_max;
    };
    // A set mask bit replaces the matching multiple-of-8 bit of the coordinate with the offset's
    // bit. With fold_x, u 0 becomes 8 and 15 stays 15; with fold_y, v 0 becomes 16 and 31 becomes
    // 7 + 16 = 23. With window 1, u 6 stays 6 but 9 becomes 1, so the ends swap and the expected
    // range is the whole cell 0 to 7.
    const u32 fold_x = 1 | 1 << 10;           // mask x 1, offset x 1
    const u32 fold_y = 3 << 5 | 2 << 15;      // mask y 3, offset y 2
    const Case cases[] = {
        {"mask 0 keeps the range", 0x100, {3, 7, 200, 9}, 0x1F << 10, true, 3, 200, 7, 9},
        {"mask x 1 folds into its cell", 0x100, {0, 0, 15, 0}, fold_x, true, 8, 15, 0, 0},
        {"v folds with the y fields", 0x100, {0, 0, 0, 31}, fold_y, true, 0, 0, 16, 23},
        {"a window can reorder the ends", 0x100, {6, 0, 9, 0}, 1, true, 0, 7, 0, 0},
        {"whole page accepted", 0x100, {0, 0, 255, 255}, 0, true, 0, 255, 0, 255},
        {"u past 255", 0x100, {0, 0, 256, 0}, 0, false, 0, 0, 0, 0},
        {"v past 255", 0x100, {0, 0, 0, 256}, 0, false, 0, 0, 0, 0},
        {"reversed u", 0x100, {9, 0, 8, 0}, 0, false, 0, 0, 0, 0},
        {"reversed v", 0x100, {0, 9, 0, 8}, 0, false, 0, 0, 0, 0},
        {"negative u", 0x100, {-1, 0, 4, 0}, 0, false, 0, 0, 0, 0},
        {"negative v", 0x100, {0, -1, 0, 4}, 0, false, 0, 0, 0, 0},
        {"colour mode 3", 0x180, {0, 0, 4, 4}, 0, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HdTextureDrawQuery q{};
        ASSERT_EQ(hd_session_build_query(c.texpage, 0, 0, &c.uv, c.window, &q), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(q.u_min, c.u_min);
        EXPECT_EQ(q.u_max, c.u_max);
        EXPECT_EQ(q.v_min, c.v_min);
        EXPECT_EQ(q.v_max, c.v_max);
    }
    HdTextureDrawQuery q{};
    const GpuHdTexelRect uv{0, 0, 1, 1};
    // The low four bits select the column in steps of 64 words, so 15 gives 960. Bit 4 adds 256
    // rows, and bits 7 and 8 are the colour mode, here 1.
    ASSERT_TRUE(hd_session_build_query(0x1F | 0x80, 320, 481, &uv, 0, &q));
    EXPECT_EQ(q.page_x, 960);
    EXPECT_EQ(q.page_y, 256);
    EXPECT_EQ(q.mode, 1);
    EXPECT_EQ(q.clut_x, 320);
    EXPECT_EQ(q.clut_y, 481);
    EXPECT_EQ(q.vram, vram_.data());
    EXPECT_EQ(q.vram_words, kVramWords);
    ASSERT_TRUE(hd_session_build_query(0x2 | 0x0, 0, 0, &uv, 0, &q));
    EXPECT_EQ(q.page_x, 128);
    EXPECT_EQ(q.page_y, 0);
    EXPECT_EQ(q.mode, 0);
    EXPECT_FALSE(hd_session_build_query(0x100, 0, 0, nullptr, 0, &q));
    // The two preconditions are tested one at a time: first a session without VRAM, then VRAM
    // without a session. Either one missing refuses the query.
    gpu_hd_textures_set_vram(nullptr);
    EXPECT_FALSE(hd_session_build_query(0x100, 0, 0, &uv, 0, &q));
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(vram_.data());
    EXPECT_FALSE(hd_session_build_query(0x100, 0, 0, &uv, 0, &q));
}

// ---- counting ----

TEST_F(HdDraw, LookupsCountBeforeTheQueryIsCheckedObservationOnlyValidOnes)
{
    open(1, 1);
    g_fakes.match_result = 0;
    GpuHdTextureImage image{};
    const GpuHdTexelRect uv{0, 0, 7, 7};
    // Texpage 0x180 selects colour mode 3, which the query refuses, yet the lookup is counted. The
    // same draw passed to observe_draw below leaves the counter at 1.
    EXPECT_EQ(gpu_hd_textures_acquire_draw(0x180, 0, 0, &uv, 0, 0, &image), 0);
    EXPECT_EQ(hd_session()->draw_queries, 1u);
    EXPECT_EQ(hd_session()->matched_draws, 0u);
    EXPECT_TRUE(g_fakes.dumps.empty());
    gpu_hd_textures_observe_draw(0x180, 0, 0, &uv, 0, 0);
    const GpuHdTexelRect reversed{5, 0, 4, 0};
    gpu_hd_textures_observe_draw(0x100, 0, 0, &reversed, 0, 0);
    EXPECT_EQ(hd_session()->draw_queries, 1u);
    gpu_hd_textures_observe_draw(0x100, 0, 0, &uv, 0, 1);
    EXPECT_EQ(hd_session()->draw_queries, 2u);
    EXPECT_EQ(g_fakes.dumps, std::vector<std::string>{"0 7 0 7 1"});
    // With no image to fill, the call returns before counting, so the total stays at 2 although
    // the draw itself is valid.
    EXPECT_EQ(gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, nullptr), 0);
    EXPECT_EQ(hd_session()->draw_queries, 2u);
}

// ---- the hash-keyed path ----

TEST_F(HdDraw, HashKeyedHitServesTheDecodedReplacement)
{
    ASSERT_NO_FATAL_FAILURE(open_hash_pack());
    upload(68, 10, kDirect); // page 1 (column 64), 15-bit
    const GpuHdTexelRect uv{6, 12, 9, 14};
    GpuHdTextureImage image{};
    // While the pixels are held, the draw is matched but not ready. The caller gets a zeroed image
    // and is expected to ask again on a later draw.
    g_fakes.hold_hash_pixels = true;
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0x101, 0, 0, &uv, 0, 0, &image), 0);
    EXPECT_TRUE(image_is_zero(image));
    EXPECT_EQ(hd_session()->matched_draws, 1u);
    EXPECT_EQ(hd_session()->ready_draws, 0u);
    g_fakes.hold_hash_pixels = false;
    ASSERT_EQ(acquire_ready(0x101, uv, &image), 1);
    EXPECT_EQ(hd_session()->ready_draws, 1u);
    EXPECT_EQ(image.kind, u32(GPU_HD_IMAGE_HASHED));
    const u64 hash = zlib_crc_of_words(texture(kDirect.w, kDirect.h, kDirect.seed));
    // The texture hash fills the upper 32 bits of the key and the palette hash the lower 32, which
    // is 0 for a 15-bit draw.
    EXPECT_EQ(image.key, hash << 32);
    EXPECT_EQ(image.width, u32(kImageW));
    EXPECT_EQ(image.height, u32(kImageH));
    EXPECT_EQ(image.stride, u32(kImageW * 4));
    EXPECT_EQ(image.native_w, 16u);
    EXPECT_EQ(image.native_h, 16u);
    EXPECT_EQ(image.origin_u, 4); // the upload's corner lies at page column 4, row 10
    EXPECT_EQ(image.origin_v, 10);
    EXPECT_EQ(image.generation, hd_session_generation());
    ASSERT_NE(image.pixels, nullptr);
    const texpacks_test::Pixels expected = texpacks_test::pattern(kImageW, kImageH, 7);
    EXPECT_EQ(std::memcmp(image.pixels, expected.data(), expected.size()), 0);
    ASSERT_NE(image.holder, nullptr);
    gpu_hd_textures_release_image(&image);
    EXPECT_TRUE(image_is_zero(image));
}

TEST_F(HdDraw, AnyPaletteReplacementIsKindFiveWithIndexedOrigin)
{
    ASSERT_NO_FATAL_FAILURE(open_hash_pack());
    upload(128, 0, kIndexed); // page 2, 4-bit: 16 x 4 texels
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire_ready(0x002, GpuHdTexelRect{5, 1, 10, 2}, &image), 1);
    const u64 hash = zlib_crc_of_words(texture(kIndexed.w, kIndexed.h, kIndexed.seed));
    EXPECT_EQ(image.kind, u32(GPU_HD_IMAGE_HASHED_INDEXED));
    // An any-palette replacement has all ones in the lower half, so its key differs from that of a
    // replacement for palette hash 0.
    EXPECT_EQ(image.key, hash << 32 | 0xFFFFFFFFu);
    EXPECT_EQ(image.native_w, 16u); // 4 words x 4 texels
    EXPECT_EQ(image.native_h, 4u);
    EXPECT_EQ(image.origin_u, 0); // 5 - (1 x 4 + 5 mod 4)
    EXPECT_EQ(image.origin_v, 0);
    gpu_hd_textures_release_image(&image);
}

TEST_F(HdDraw, HashKeyedMissAnswersNothing)
{
    ASSERT_NO_FATAL_FAILURE(open_hash_pack());
    upload(68, 10, kDirect);
    GpuHdTextureImage image{};
    const GpuHdTexelRect outside{0, 0, 4, 4}; // columns 64..68: not all inside the upload
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0x101, 0, 0, &outside, 0, 0, &image), 0);
    EXPECT_TRUE(image_is_zero(image));
    EXPECT_EQ(hd_session()->matched_draws, 0u);
    // The miss is settled by the tracked rectangles alone; the pack is not asked for pixels.
    EXPECT_EQ(g_fakes.hash_acquires, 0);
}

TEST_F(HdDraw, PixelsStayReadableUntilReleasedAcrossReloadAndShutdown)
{
    ASSERT_NO_FATAL_FAILURE(open_hash_pack());
    upload(68, 10, kDirect);
    GpuHdTextureImage image{};
    ASSERT_EQ(acquire_ready(0x101, GpuHdTexelRect{6, 12, 9, 14}, &image), 1);
    char message[256] = "";
    testing::internal::CaptureStdout();
    // Reload and shutdown both make the session let go of its pack while the image is still out.
    // The pixels must then live on through the image's holder alone, and the release has to work
    // with no session open.
    const int reloaded = gpu_hd_textures_reload(message, sizeof message);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reloaded) << message;
    gpu_hd_textures_shutdown();
    const texpacks_test::Pixels expected = texpacks_test::pattern(kImageW, kImageH, 7);
    EXPECT_EQ(std::memcmp(image.pixels, expected.data(), expected.size()), 0);
    gpu_hd_textures_release_image(&image);
    EXPECT_TRUE(image_is_zero(image));
}

// ---- the DuckStation-style path ----

TEST_F(HdDraw, OneCoveringPartIsServedDirectly)
{
    open(1, 0);
    // The folder is empty, so there is no hash-keyed pack and the lookup goes to the faked
    // matcher.
    ASSERT_EQ(hd_session()->hash_pack, nullptr);
    // Both ends are inclusive: 10 to 17 is 8 columns and 20 to 27 is 8 rows, exactly the part used
    // below.
    const GpuHdTexelRect uv{10, 20, 17, 27};
    for (bool semi : {false, true}) {
        SCOPED_TRACE(semi ? "semi-transparent" : "opaque");
        g_fakes.parts = {part(42, 10, 20, 8, 8, semi)};
        GpuHdTextureImage image{};
        ASSERT_EQ(gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, &image), 1);
        EXPECT_EQ(image.kind, semi ? 3u : 2u);
        EXPECT_EQ(image.key, 42u);
        EXPECT_EQ(image.origin_u, 7);
        EXPECT_EQ(image.origin_v, 18);
        EXPECT_EQ(image.native_w, 14u);
        EXPECT_EQ(image.native_h, 12u);
        EXPECT_EQ(image.pixels, g_duck_pixels.data());
        EXPECT_EQ(image.width, 8u);
        EXPECT_EQ(image.height, 4u);
        EXPECT_EQ(image.stride, 32u);
        EXPECT_EQ(image.generation, hd_session_generation());
        EXPECT_EQ(g_fakes.duck_outstanding, 1);
        gpu_hd_textures_release_image(&image);
        EXPECT_EQ(g_fakes.duck_outstanding, 0);
    }
    EXPECT_EQ(hd_session()->matched_draws, 2u);
    EXPECT_EQ(hd_session()->ready_draws, 2u);
    EXPECT_EQ(g_fakes.compose_calls, 0);
}

TEST_F(HdDraw, GlLookupOfACachedPartSkipsThePixels)
{
    open(1, 0);
    g_fakes.parts = {part(42, 0, 0, 16, 16)};
    // This size differs from the fake pixels' 8 x 4, so the result shows which source was used.
    // The stride follows from the width, 640 x 4 = 2560.
    g_fakes.cached_width = 640;
    g_fakes.cached_height = 320;
    const GpuHdTexelRect uv{0, 0, 15, 15};
    GpuHdTextureImage image{};
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(0x100, 0, 0, &uv, 0, 0, &image), 1);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 320u);
    EXPECT_EQ(image.stride, 2560u);
    EXPECT_EQ(image.key, 42u);
    EXPECT_TRUE(g_fakes.duck_requests.empty());
    EXPECT_EQ(g_fakes.duck_outstanding, 0);
    gpu_hd_textures_release_image(&image);
    // Without the gl flag the cache is not asked: the pixels are decoded.
    ASSERT_EQ(gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, &image), 1);
    EXPECT_EQ(image.pixels, g_duck_pixels.data());
    EXPECT_EQ(g_fakes.duck_requests, std::vector<u64>{42});
    gpu_hd_textures_release_image(&image);
}

TEST_F(HdDraw, PartsNotCoveringTheDrawGoToTheComposition)
{
    open(1, 0);
    const GpuHdTexelRect uv{10, 20, 17, 27};
    struct Case {
        const char *what;
        std::vector<DuckTextureMatch> parts;
    };
    // The draw needs columns 10 to 17. A part at 10 that is 7 wide ends at 16, and one starting at
    // 11 misses column 10. In the last case each part covers the draw alone, but two parts are
    // still composed, since only a single covering part is served directly.
    const Case cases[] = {
        {"one column short on the right", {part(1, 10, 20, 7, 8)}},
        {"one column short on the left", {part(1, 11, 20, 7, 8)}},
        {"one row short", {part(1, 10, 20, 8, 7)}},
        {"two parts", {part(1, 10, 20, 8, 8), part(2, 10, 20, 8, 8)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_fakes.parts = c.parts;
        g_fakes.compose_calls = 0;
        g_fakes.compose_result = 1;
        GpuHdTextureImage image{};
        ASSERT_EQ(gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, &image), 1);
        EXPECT_EQ(g_fakes.compose_calls, 1);
        EXPECT_EQ(g_fakes.compose_count, c.parts.size());
        EXPECT_EQ(image.kind, u32(GPU_HD_IMAGE_COMPOSITION));
        EXPECT_EQ(image.generation, hd_session_generation());
        gpu_hd_textures_release_image(&image);
    }
}

// ---- failures leave nothing held ----

TEST_F(HdDraw, EveryFailureLeavesAZeroedImageAndNothingHeld)
{
    open(1, 0);
    const GpuHdTexelRect uv{0, 0, 15, 15};
    struct Case {
        const char *what;
        int match_result;
        std::vector<DuckTextureMatch> parts;
        int duck_ready;
        int compose_result;
        bool fail_holder;
    };
    // The composition is set to succeed in every case but its own, so a lookup that wrongly fell
    // through to it would return 1 and fail the test.
    const Case cases[] = {
        {"no parts", 1, {}, 1, 1, false},
        {"matcher answers 0", 0, {part(1, 0, 0, 16, 16)}, 1, 1, false},
        {"ambiguous", 2, {part(1, 0, 0, 16, 16)}, 1, 1, false},
        {"matcher fails", -1, {part(1, 0, 0, 16, 16)}, 1, 1, false},
        {"still decoding", 1, {part(1, 0, 0, 16, 16)}, 0, 1, false},
        {"decode failed", 1, {part(1, 0, 0, 16, 16)}, -1, 1, false},
        {"composition fails", 1, {part(1, 0, 0, 8, 16), part(2, 8, 0, 8, 16)}, 1, 0, false},
        {"holder cannot be allocated", 1, {part(1, 0, 0, 16, 16)}, 1, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_fakes.match_result = c.match_result;
        g_fakes.parts = c.parts;
        g_fakes.duck_ready = c.duck_ready;
        g_fakes.compose_result = c.compose_result;
        g_fakes.compose_holds = true;
        g_fakes.compositions_freed = 0;
        // The holder's allocation is recognised by its size alone, so the first malloc of that
        // many bytes is the one refused.
        g_fakes.fail_malloc_of = c.fail_holder ? sizeof(ImageHolder) : 0;
        GpuHdTextureImage image;
        // Filled with garbage so that a zeroed result can only come from the lookup itself, even
        // when it fails early.
        std::memset(&image, 0xA5, sizeof image);
        EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0x100, 0, 0, &uv, 0, 0, &image), 0);
        EXPECT_TRUE(image_is_zero(image));
        EXPECT_EQ(g_fakes.duck_outstanding, 0);
        if (c.compose_result == 0) {
            EXPECT_EQ(g_fakes.compositions_freed, 1);
        }
        // In the allocation case this proves that the refusal was used up, so the lookup did reach
        // that allocation.
        EXPECT_EQ(g_fakes.fail_malloc_of, 0u);
    }
    EXPECT_EQ(hd_session()->ready_draws, 0u);
    g_fakes = Fakes{};
    GpuHdTextureImage image;
    std::memset(&image, 0xA5, sizeof image);
    gpu_hd_textures_shutdown();
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0x100, 0, 0, &uv, 0, 0, &image), 0);
    EXPECT_TRUE(image_is_zero(image));
}

TEST_F(HdDraw, ReleaseGivesBackPixelsAndComposition)
{
    // Releasing a null pointer or an image that holds nothing has to be harmless, even before a
    // session is open.
    gpu_hd_textures_release_image(nullptr);
    GpuHdTextureImage empty{};
    gpu_hd_textures_release_image(&empty);
    EXPECT_TRUE(image_is_zero(empty));
    open(1, 0);
    g_fakes.parts = {part(1, 0, 0, 8, 16), part(2, 8, 0, 8, 16)};
    g_fakes.compose_result = 1;
    g_fakes.compose_holds = true;
    const GpuHdTexelRect uv{0, 0, 15, 15};
    GpuHdTextureImage image{};
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(0x100, 0, 0, &uv, 0, 0, &image), 1);
    ASSERT_NE(image.holder, nullptr);
    // Decoded pixels are planted by hand next to the composition so that one release has to give
    // back both. The count is raised by hand as well, because no acquire call did it.
    image.holder->duck_pixels = DuckTexturePixels{g_duck_pixels.data(), 8, 4, 32, &g_fakes};
    ++g_fakes.duck_outstanding;
    gpu_hd_textures_shutdown(); // the image keeps its composition on its own
    EXPECT_EQ(g_fakes.compositions_freed, 0);
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(g_fakes.compositions_freed, 1);
    EXPECT_EQ(g_fakes.duck_outstanding, 0);
    EXPECT_TRUE(image_is_zero(image));
}

// ---- replacements off and dumping ----

TEST_F(HdDraw, WithReplacementsOffTheDrawIsStillDumped)
{
    open(0, 1);
    g_fakes.parts = {part(1, 0, 0, 16, 16)};
    const GpuHdTexelRect uv{0, 0, 15, 15};
    GpuHdTextureImage image{};
    // The matcher would offer a covering part, but with replacements off the lookup stops after
    // the dump, so matched_draws stays 0.
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0x100, 0, 0, &uv, 0, 1, &image), 0);
    EXPECT_TRUE(image_is_zero(image));
    EXPECT_EQ(g_fakes.dumps, std::vector<std::string>{"0 15 0 15 1"});
    EXPECT_EQ(hd_session()->matched_draws, 0u);
}

TEST_F(HdDraw, DumpingHappensOnlyWhileOnAndAFailureLatches)
{
    const GpuHdTexelRect uv{0, 0, 15, 15};
    gpu_hd_textures_observe_draw(0x100, 0, 0, &uv, 0, 0); // no session
    open(1, 0);
    gpu_hd_textures_observe_draw(0x100, 0, 0, &uv, 0, 0); // dumping off
    EXPECT_TRUE(g_fakes.dumps.empty());
    gpu_hd_textures_set_dump_enabled(1);
    // Suppression is separate from the enable switch: dumping stays on but nothing is written
    // until it is lifted, on the observing and the acquiring path alike.
    gpu_hd_textures_suppress_dumps(1);
    gpu_hd_textures_observe_draw(0x100, 0, 0, &uv, 0, 0);
    GpuHdTextureImage image{};
    gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, &image);
    EXPECT_TRUE(g_fakes.dumps.empty());
    gpu_hd_textures_suppress_dumps(0);

    // The first failed dump stores its message and sets dump_failed, and after that neither path
    // tries again. The list therefore stays at one entry through the two later draws, while
    // replacements are still served.
    g_fakes.dump_result = -1;
    g_fakes.dump_message = "disk full";
    g_fakes.parts = {part(9, 0, 0, 16, 16)};
    ASSERT_EQ(gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, &image), 1); // the lookup goes on
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(g_fakes.dumps.size(), 1u);
    EXPECT_TRUE(hd_session()->dump_failed);
    EXPECT_EQ(hd_session()->last_error, "disk full");
    gpu_hd_textures_observe_draw(0x100, 0, 0, &uv, 0, 0);
    ASSERT_EQ(gpu_hd_textures_acquire_draw(0x100, 0, 0, &uv, 0, 0, &image), 1);
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(g_fakes.dumps.size(), 1u);
}

} // namespace
