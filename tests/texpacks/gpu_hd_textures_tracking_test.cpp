// The session's upload tracking and residency blob over a real session, a hash-keyed pack folder
// whose key names are the CRC-32 (zlib's) of textures the tests upload, and a VRAM image of the
// test's own. The pack calls, the renderer's cache and the allocator are wrapped at link time:
// each call is logged (the hash-keyed ones then pass on to the real pack), the DuckStation-style
// copy answers as told, and one allocation of a chosen size can be made to fail.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"

namespace fs = std::filesystem;

namespace {

constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
constexpr size_t kVramWords = size_t(kVramWidth) * kVramHeight;

// State shared by the link-time wrappers and the tests. The fixture replaces it whole before and
// after each test, so nothing armed or logged carries over; open() clears just the events.
struct Fakes {
    std::vector<std::string> events;
    const u16 *vram = nullptr; // the copy the duck calls must be handed
    int duck_copy_answer = 0;
    size_t fail_malloc_of = 0; // the next allocation of exactly this size fails
};
Fakes g_fakes;

// Every value gets a leading space, so the result can follow a label directly: "duck reset" style
// names plus {6, 88} give "... 6 88". Callers wanting bare numbers strip the first character.
std::string numbers(std::initializer_list<u64> values)
{
    std::string out;
    for (u64 v : values) out += " " + std::to_string(v);
    return out;
}

void log_event(const std::string &event) { g_fakes.events.push_back(event); }

// Logs whether the pointer is the test's own image instead of its address, which would differ
// between runs. For the full image the word count is 1024 * 512 = 524288.
std::string vram_name(const u16 *vram, u64 words)
{
    return std::string(vram == g_fakes.vram ? " vram" : " other") + " " + std::to_string(words);
}

} // namespace

extern "C" {

// With the linker's wrap option, calls to a function land in its __wrap_ version and the __real_
// name reaches the original. These declarations must match the originals' signatures, as C linkage
// checks nothing.
void __real_hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h);
void __real_hd_texture_pack_reset_tracking(HdTexturePack *pack);
void *__real_malloc(size_t size);

void __wrap_hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h)
{
    log_event("hash invalidate" + numbers({x, y, w, h}));
    __real_hd_texture_pack_invalidate(pack, x, y, w, h);
}
void __wrap_hd_texture_pack_reset_tracking(HdTexturePack *pack)
{
    log_event("hash reset");
    __real_hd_texture_pack_reset_tracking(pack);
}
void __wrap_duck_texture_pack_invalidate(DuckTexturePack *, u32 x, u32 y, u32 w, u32 h)
{
    log_event("duck invalidate" + numbers({x, y, w, h}));
}
int __wrap_duck_texture_pack_track_upload(DuckTexturePack *, u32 x, u32 y, u32 w, u32 h, const u16 *vram, u64 words)
{
    log_event("duck track" + numbers({x, y, w, h}) + vram_name(vram, words));
    return 1;
}
// The answer decides the rest of the copy: on 0 the session invalidates the destination in this
// pack too, on 1 it keeps the copy pending until end_copy.
int __wrap_duck_texture_pack_begin_copy(DuckTexturePack *, u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h,
                                        const u16 *vram, u64 words)
{
    log_event("duck begin copy" + numbers({sx, sy, dx, dy, w, h}) + vram_name(vram, words));
    return g_fakes.duck_copy_answer;
}
int __wrap_duck_texture_pack_end_copy(DuckTexturePack *, const u16 *vram, u64 words)
{
    log_event("duck end copy" + vram_name(vram, words));
    return 1;
}
void __wrap_duck_texture_pack_reset_tracking(DuckTexturePack *) { log_event("duck reset"); }
void __wrap_gl_renderer_clear_hd_texture_cache(void) { log_event("clear cache"); }

// Disarms itself before failing, so exactly one request fails and a test can see from the zero
// that the request was made. Zero means not armed, so ordinary allocations pass straight through.
void *__wrap_malloc(size_t size)
{
    if (g_fakes.fail_malloc_of && size == g_fakes.fail_malloc_of) {
        g_fakes.fail_malloc_of = 0;
        return nullptr;
    }
    return __real_malloc(size);
}

} // extern "C"

namespace {

// What one full reset logs, in order. The tests compare whole event lists, so a changed order or
// an extra call fails them.
const std::vector<std::string> kReset = {"clear cache", "hash reset", "duck reset"};

// A texture of w x h words; seeds give different contents.
std::vector<u16> texture(int w, int h, u32 seed)
{
    std::vector<u16> words(size_t(w) * h);
    // The multiplier is odd, so its low 16 bits run through 65,536 different values before
    // repeating, and the i >> 9 term shifts the next run. The seed moves the whole sequence: word
    // 0 is 40503 for seed 1 and 15470 for seed 2.
    for (size_t i = 0; i < words.size(); ++i) words[i] = u16(seed * 40503u + i * 2654435761u + (i >> 9));
    return words;
}

// The hash as the pack format defines it: zlib's CRC-32 of the words, low byte first.
u32 zlib_crc_of_words(const std::vector<u16> &words)
{
    // Splitting the words by shifts keeps the result the same whatever the byte order of the host.
    std::vector<u8> bytes;
    for (u16 w : words) {
        bytes.push_back(u8(w));
        bytes.push_back(u8(w >> 8));
    }
    return u32(crc32(0, bytes.data(), uInt(bytes.size())));
}

// Size in 16-bit VRAM words plus the seed of the contents. Equal values give equal words and so
// the same key, wherever the texture is placed.
struct Tex {
    int w, h;
    u32 seed;
};
// The textures the pack replaces.
const Tex kSmall = {16, 16, 1};
// Same size as kSmall, so the contents alone tell the two apart.
const Tex kOther = {16, 16, 2};
// Small enough for hundreds of uploads that do not overlap.
const Tex kTiny = {4, 4, 3};
// 307,200 words: one fits into VRAM's 524,288, two together do not.
const Tex kBand = {1024, 300, 4};
// Exactly the size of VRAM, to show that even a texture the pack has is not tracked at this size.
const Tex kWhole = {1024, 512, 5};
// Its buffer is 7 * 5 * 2 = 70 bytes, the size the allocation test makes fail.
const Tex kOdd = {7, 5, 6};
// Not in the pack.
const Tex kPlain = {16, 16, 99};

// Leaves an empty file. Tracking goes by the key in the name, so these tests need no image data.
void touch(const fs::path &path) { std::ofstream(path, std::ios::binary).flush(); }

fs::path fresh_dir()
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "hdtracking.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

// Fills the folder with one file per texture, named by the eight lower-case hex digits of its CRC.
// Returns the root so that the call can be nested in open().
fs::path make_pack(const fs::path &root, std::initializer_list<Tex> textures)
{
    fs::create_directories(root);
    for (const Tex &t : textures) {
        char name[32];
        std::snprintf(name, sizeof name, "%08x-index.png", zlib_crc_of_words(texture(t.w, t.h, t.seed)));
        touch(root / name);
    }
    return root;
}

class HdTracking : public ::testing::Test {
protected:
    // The shutdown comes first so that a session left open logs into the old event list, not the
    // new one. The image is handed over before a session exists; tests change it on an open
    // session through bind_vram.
    void SetUp() override
    {
        gpu_hd_textures_shutdown();
        g_fakes = Fakes{};
        vram_.assign(kVramWords, 0);
        g_fakes.vram = vram_.data();
        gpu_hd_textures_set_vram(vram_.data());
        dir_ = fresh_dir();
    }
    void TearDown() override
    {
        // The session goes first and the pointer next, because vram_ dies with the fixture and
        // nothing may keep reading it.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
        g_fakes = Fakes{};
    }

    void open_hash_pack()
    {
        make_pack(dir_, {kSmall, kOther, kTiny, kBand, kWhole, kOdd});
        open(dir_);
    }
    // Opens a session on the folder and drops the events of opening, so each test's log starts
    // with its own calls. A failed assertion here returns from this function and marks the test
    // failed, but does not stop the caller.
    void open(const fs::path &root, int dump = 0)
    {
        char error[256] = "";
        // Captured and thrown away, so what loading prints stays out of the output that the
        // dumping test compares.
        testing::internal::CaptureStdout();
        const int result = gpu_hd_textures_configure(root.c_str(), 1, dump, error, sizeof error);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 1) << error;
        g_fakes.events.clear();
    }

    // Masking wraps because both sizes are powers of two, and it also handles negative
    // coordinates: -4 & 1023 is 1020 and -1 & 511 is 511.
    u16 &at(int x, int y) { return vram_[size_t(y & (kVramHeight - 1)) * kVramWidth + (x & (kVramWidth - 1))]; }

    // Writes the texture into VRAM as the GPU would, wrapping.
    void place(int x, int y, const Tex &t)
    {
        const std::vector<u16> words = texture(t.w, t.h, t.seed);
        for (int row = 0; row < t.h; ++row)
            for (int column = 0; column < t.w; ++column) at(x + column, y + row) = words[size_t(row) * t.w + column];
    }
    // Places the texture, then reports the upload.
    void upload(int x, int y, const Tex &t)
    {
        // The words must be in VRAM before the report, since tracking hashes what it reads there
        // during the call.
        place(x, y, t);
        gpu_hd_textures_track_upload(x, y, t.w, t.h);
    }

    // The session's own description of the tracked uploads covering this word. An empty string is
    // how the tests recognise that nothing is tracked there.
    static std::string listing(int x, int y)
    {
        char text[4096];
        gpu_hd_textures_debug_uploads_at(u32(x), u32(y), text, sizeof text);
        return text;
    }
    // The restage list in its stored order, each entry as "x y w h". Needs an open session, as the
    // pointer is used unchecked.
    static std::vector<std::string> rects()
    {
        std::vector<std::string> out;
        for (const HdRestageRect &r : hd_session()->restage_rects) out.push_back(numbers({r.x, r.y, r.w, r.h}).substr(1));
        return out;
    }

    std::vector<u16> vram_;
    fs::path dir_;
};

// ---- begin_upload and invalidate ----

TEST_F(HdTracking, BeginUploadAndInvalidateShareTheirRules)
{
    open_hash_pack();
    struct Case {
        const char *what;
        int x, y, w, h;
        std::vector<std::string> events;
    };
    // Corners are masked and sizes are not: 1030 & 1023 = 6 and 600 & 511 = 88. A size without
    // area does nothing, while one beyond VRAM cannot be named as a rectangle and falls back to
    // the full reset. Otherwise the hash-keyed pack is told before the other.
    const Case cases[] = {
        {"no width", 10, 10, 0, 4, {}},
        {"no height", 10, 10, 4, 0, {}},
        {"negative width", 10, 10, -3, 4, {}},
        {"inside", 100, 200, 8, 16, {"hash invalidate 100 200 8 16", "duck invalidate 100 200 8 16"}},
        {"masked", 1030, 600, 10, 20, {"hash invalidate 6 88 10 20", "duck invalidate 6 88 10 20"}},
        {"negative corner", -4, -1, 8, 2, {"hash invalidate 1020 511 8 2", "duck invalidate 1020 511 8 2"}},
        {"all of VRAM", 0, 0, 1024, 512, {"hash invalidate 0 0 1024 512", "duck invalidate 0 0 1024 512"}},
        {"too wide", 0, 0, 1025, 1, kReset},
        {"too high", 0, 0, 1, 513, kReset},
    };
    using Call = std::pair<const char *, void (*)(int, int, int, int)>;
    // Both entry points share one signature, so the same table runs against each of them.
    for (const auto &[name, call] : {Call{"begin_upload", gpu_hd_textures_begin_upload}, Call{"invalidate", gpu_hd_textures_invalidate}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            g_fakes.events.clear();
            call(c.x, c.y, c.w, c.h);
            EXPECT_EQ(g_fakes.events, c.events);
        }
    }
    gpu_hd_textures_shutdown();
    g_fakes.events.clear();
    // A width of 2000 would cause a reset if a session were open, so silence here shows that the
    // session is checked first.
    gpu_hd_textures_begin_upload(0, 0, 2000, 2);
    gpu_hd_textures_invalidate(0, 0, 2000, 2);
    gpu_hd_textures_invalidate(0, 0, 2, 2);
    EXPECT_TRUE(g_fakes.events.empty()) << "nothing without a session";
}

TEST_F(HdTracking, AnInvalidatedUploadIsNoLongerTracked)
{
    open_hash_pack();
    upload(64, 64, kSmall);
    ASSERT_NE(listing(70, 70), "");
    // The corner masks back to (64, 64), so this is the uploaded rectangle again, and (70, 70)
    // lies inside it.
    gpu_hd_textures_invalidate(64 + 1024, 64 + 512, 16, 16);
    EXPECT_EQ(listing(70, 70), "") << "the masked rectangle reaches the pack";
}

TEST_F(HdTracking, ResettingDropsEverythingButTheRestageList)
{
    open_hash_pack();
    upload(0, 0, kSmall);
    bool dropped = false;
    // A shared_ptr runs its deleter even for a null pointer, so the flag shows that the list gave
    // up its reference without a real Composition being built. The deleter refers to a local, so
    // the entry must be gone before the test returns.
    hd_session()->compositions.push_back(
        std::shared_ptr<Composition>(static_cast<Composition *>(nullptr), [&](Composition *) { dropped = true; }));
    // This and the pending flag are planted by hand; no composition or copy has taken place, so
    // their later values come from the reset alone.
    hd_session()->composition_bytes = 4096;
    hd_session()->copy_pending = true;
    const std::vector<std::string> before = rects();
    ASSERT_EQ(before.size(), 1u);

    g_fakes.events.clear();
    gpu_hd_textures_reset_tracking();
    EXPECT_EQ(g_fakes.events, kReset);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(hd_session()->compositions.empty());
    EXPECT_EQ(hd_session()->composition_bytes, 0u);
    EXPECT_FALSE(hd_session()->copy_pending);
    EXPECT_EQ(listing(1, 1), "");
    // The list has to outlive a reset, because restaging resets the tracking first and then works
    // from this list.
    EXPECT_EQ(rects(), before);

    gpu_hd_textures_shutdown();
    g_fakes.events.clear();
    gpu_hd_textures_reset_tracking();
    EXPECT_TRUE(g_fakes.events.empty());
}

// ---- track_upload ----

TEST_F(HdTracking, AnUploadReadsItsRectangleWrappingOnBothAxes)
{
    open_hash_pack();
    // Neighbours differ along both axes, so a read that swaps rows, skips a wrap or starts
    // elsewhere gives another CRC.
    for (int y = 0; y < kVramHeight; ++y)
        for (int x = 0; x < kVramWidth; ++x) at(x, y) = u16(x * 3 + y * 7919);
    std::vector<u16> expected;
    // The wrapped rectangle spelled out row by row: columns 1020 to 1023 then 0 to 3, rows 510 and
    // 511 then 0 and 1.
    for (int y : {510, 511, 0, 1})
        for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) expected.push_back(at(x, y));

    // (2044, 1022) masks to (1020, 510). The contents are not in the pack, yet the upload is
    // tracked: replacement is not a condition for it.
    gpu_hd_textures_track_upload(1020 + 1024, 510 + 512, 8, 4);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", zlib_crc_of_words(expected));
    // One probe before both seams, one past both and one past the lower seam only.
    for (const auto &[x, y] : {std::pair{1021, 511}, std::pair{2, 0}, std::pair{1023, 1}}) {
        const std::string text = listing(x, y);
        EXPECT_NE(text.find(std::string("\"hash\":\"") + hash + "\""), std::string::npos) << x << "," << y << ": " << text;
    }
    // Column 4 and row 2 are the first ones outside the wrapped rectangle.
    EXPECT_EQ(listing(4, 0), "");
    EXPECT_EQ(listing(1020, 2), "");
    EXPECT_EQ(g_fakes.events, std::vector<std::string>{"duck track 1020 510 8 4 vram 524288"});
}

TEST_F(HdTracking, AWholeVramUploadForgetsEverythingAndIsNotListed)
{
    open_hash_pack();
    upload(0, 0, kSmall);
    g_fakes.events.clear();
    upload(0, 0, kWhole);
    // The full reset takes the place of tracking: there is no "duck track" event, and the earlier
    // upload is forgotten as well.
    EXPECT_EQ(g_fakes.events, kReset);
    EXPECT_EQ(listing(1, 1), "");
    EXPECT_EQ(rects(), std::vector<std::string>{"0 0 16 16"}) << "the replaced whole-VRAM upload is not listed";
}

TEST_F(HdTracking, UploadsOutsideTheirLimitsOrWithoutSessionOrVramDoNothing)
{
    open_hash_pack();
    // Unlike invalidate, which resets on a size beyond VRAM, track_upload ignores such a size and
    // logs nothing.
    for (const auto &[w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{1025, 1}, std::pair{1, 513}, std::pair{-1, 4}}) {
        gpu_hd_textures_track_upload(0, 0, w, h);
        EXPECT_TRUE(g_fakes.events.empty()) << w << "x" << h;
    }
    // Takes the image away from the open session; the fixture still writes its words into vram_,
    // so only the report has no effect.
    gpu_hd_textures_bind_vram(nullptr);
    upload(0, 0, kSmall);
    EXPECT_TRUE(g_fakes.events.empty()) << "no VRAM";
    EXPECT_EQ(listing(1, 1), "");
    gpu_hd_textures_bind_vram(vram_.data());
    gpu_hd_textures_shutdown();
    g_fakes.events.clear();
    upload(0, 0, kSmall);
    EXPECT_TRUE(g_fakes.events.empty()) << "no session";
}

TEST_F(HdTracking, AnUploadWhoseBufferCannotBeHadResetsTracking)
{
    open_hash_pack();
    upload(0, 0, kSmall);
    g_fakes.events.clear();
    // Armed after the first upload, so the 70-byte request for kOdd is the one that fails.
    g_fakes.fail_malloc_of = size_t(kOdd.w) * kOdd.h * sizeof(u16);
    upload(100, 100, kOdd);
    EXPECT_EQ(g_fakes.fail_malloc_of, 0u) << "the buffer was asked for";
    // The list holds no "duck track", so the other pack is not told of an upload that the hash
    // side could not read. The first upload is dropped too, while its restage entry stays.
    EXPECT_EQ(g_fakes.events, kReset) << "nothing half tracked";
    EXPECT_EQ(listing(1, 1), "");
    EXPECT_EQ(listing(101, 101), "");
    EXPECT_EQ(rects(), std::vector<std::string>{"0 0 16 16"});
}

// While dumping, an upload whose key was not met before is told on standard output: the texture
// hash a hash-keyed pack names its images by, its size and place. Whatever kind of pack is open:
// an author learns the keys before having a pack of that kind.
TEST_F(HdTracking, WhileDumpingEachNewUploadKeyIsToldOnce)
{
    // Builds the expected line. The key is in upper-case hex here, whereas the pack's file names
    // use lower case.
    const auto key_line = [](const Tex &t, int x, int y) {
        char line[128];
        std::snprintf(line, sizeof line, "quillfern: texture pack: upload key %08X (%dx%d words at %d,%d)\n",
                      zlib_crc_of_words(texture(t.w, t.h, t.seed)), t.w, t.h, x, y);
        return std::string(line);
    };
    // Each round opens its own session, and the keys already told start afresh with it: kSmall is
    // reported again in the second round.
    for (const bool hash_keyed : {true, false}) {
        SCOPED_TRACE(hash_keyed ? "hash-keyed pack" : "DuckStation-style pack");
        // The second folder stays empty, which opens without a hash-keyed pack.
        const fs::path root = hash_keyed ? make_pack(dir_ / "hash", {kSmall}) : dir_ / "duck";
        fs::create_directories(root);
        open(root, 1);
        testing::internal::CaptureStdout();
        upload(1020, 510, kSmall);
        upload(100, 0, kPlain);
        upload(300, 40, kSmall); // the same key elsewhere
        upload(100, 0, kPlain);
        // Two lines for four uploads. A key is reported with the place where it was first met, so
        // kSmall at (300, 40) adds nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), key_line(kSmall, 1020, 510) + key_line(kPlain, 100, 0));

        gpu_hd_textures_set_dump_enabled(0);
        testing::internal::CaptureStdout();
        // kOther has not been uploaded in this session, so the silence comes from the switch and
        // not from a key already told.
        upload(0, 0, kOther);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "not while dumping is off";
    }
}

// ---- The restage list ----

TEST_F(HdTracking, TheRestageListHoldsReplacedUploadsOnceNewestLast)
{
    open_hash_pack();
    upload(32, 32, kPlain);
    EXPECT_TRUE(rects().empty()) << "an upload the pack does not replace";

    // Repeating an upload at the same place must not add entries, or one busy texture would push
    // out the others.
    for (int i = 0; i < 300; ++i) upload(64, 64, kSmall);
    EXPECT_EQ(rects(), std::vector<std::string>{"64 64 16 16"});

    // 200 uploads along y = 256, four words apart, then 100 along y = 260, so no two overlap.
    for (int i = 0; i < 300; ++i) upload((i % 200) * 4, 256 + (i / 200) * 4, kTiny);
    const std::vector<std::string> now = rects();
    ASSERT_EQ(now.size(), 256u);
    // 301 different rectangles against 256 places drop the oldest 45: the kSmall entry and the
    // tiny ones with i from 0 to 43. The front is then i = 44 at x = 176, and the back is i = 299
    // at x = 396.
    EXPECT_EQ(now.front(), numbers({u64((44 % 200) * 4), 256, 4, 4}).substr(1)) << "the 45th upload is the oldest kept";
    EXPECT_EQ(now.back(), numbers({u64((299 % 200) * 4), 260, 4, 4}).substr(1));
}

TEST_F(HdTracking, TheNewestOfTwoLargeUploadsPushesOutTheOlder)
{
    open_hash_pack();
    upload(0, 0, kBand);
    EXPECT_EQ(rects(), std::vector<std::string>{"0 0 1024 300"});
    upload(0, 200, kBand);
    // 2 * 307,200 = 614,400 is more than the 524,288 texels of VRAM. The newer upload stays and
    // the older one goes.
    EXPECT_EQ(rects(), std::vector<std::string>{"0 200 1024 300"}) << "614,400 texels together";
    gpu_hd_textures_reset_tracking();
    EXPECT_EQ(rects(), std::vector<std::string>{"0 200 1024 300"});
}

TEST_F(HdTracking, RestageTracksOnlyRectanglesThatStillHoldAReplacement)
{
    open_hash_pack();
    upload(0, 0, kSmall);
    upload(512, 256, kOther);
    upload(100, 100, kPlain);
    const std::string small_listing = listing(1, 1);
    ASSERT_NE(small_listing, "");
    const std::vector<std::string> listed = rects();
    ASSERT_EQ(listed, (std::vector<std::string>{"0 0 16 16", "512 256 16 16"}));

    gpu_hd_textures_reset_tracking();
    // One flipped bit inside the kOther rectangle changes its hash, so the pack no longer has a
    // texture for those words.
    at(515, 260) ^= 1;
    g_fakes.events.clear();
    gpu_hd_textures_restage();
    // Compares just the first three events, since restaging goes on to report the rectangle it
    // tracks again.
    EXPECT_EQ(std::vector<std::string>(g_fakes.events.begin(), g_fakes.events.begin() + 3), kReset);
    EXPECT_NE(listing(1, 1), "") << "still the replaced texture";
    EXPECT_NE(listing(1, 1).find("\"w\":16,\"h\":16"), std::string::npos);
    EXPECT_EQ(listing(513, 257), "") << "VRAM changed under it";
    EXPECT_EQ(listing(101, 101), "") << "never listed";
    // The changed rectangle keeps its entry, so being skipped once does not remove it from the
    // list.
    EXPECT_EQ(rects(), listed) << "the list stays";

    gpu_hd_textures_bind_vram(nullptr);
    // Without VRAM the reset still happens but no rectangle can be hashed again, so the tracking
    // ends up empty.
    gpu_hd_textures_restage();
    EXPECT_EQ(listing(1, 1), "") << "reset, and nothing to read";
}

// ---- Copies ----

TEST_F(HdTracking, ACopyTheDuckStationPackDeclinesInvalidatesBothAndNeedsNoEnd)
{
    open_hash_pack();
    g_fakes.duck_copy_answer = 0;
    gpu_hd_textures_begin_copy(1030, 520, 2000, 600, 32, 16);
    // The corners mask to (6, 8) and (976, 88). The hash-keyed pack loses the destination before
    // the other is asked; that one is invalidated after it declines, as its old tracking there no
    // longer holds.
    EXPECT_EQ(g_fakes.events, (std::vector<std::string>{"hash invalidate 976 88 32 16",
                                                        "duck begin copy 6 8 976 88 32 16 vram 524288",
                                                        "duck invalidate 976 88 32 16"}));
    EXPECT_FALSE(hd_session()->copy_pending);
    g_fakes.events.clear();
    gpu_hd_textures_end_copy();
    EXPECT_TRUE(g_fakes.events.empty());
}

TEST_F(HdTracking, AnAcceptedCopyEndsOnceAndHashTrackingNeverFollows)
{
    open_hash_pack();
    upload(0, 0, kSmall);
    g_fakes.events.clear();
    g_fakes.duck_copy_answer = 1;
    gpu_hd_textures_begin_copy(0, 0, 200, 100, 16, 16);
    EXPECT_EQ(g_fakes.events, (std::vector<std::string>{"hash invalidate 200 100 16 16",
                                                        "duck begin copy 0 0 200 100 16 16 vram 524288"}));
    // The pending flag is what end_copy goes by; it stays set between the two calls, while the
    // words move.
    EXPECT_TRUE(hd_session()->copy_pending);
    // The test moves the words itself, between begin and end, so that the end call is given the
    // image after the copy.
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) at(200 + column, 100 + row) = at(column, row);
    g_fakes.events.clear();
    gpu_hd_textures_end_copy();
    // The second call finds nothing pending and must not reach the pack.
    gpu_hd_textures_end_copy();
    EXPECT_EQ(g_fakes.events, std::vector<std::string>{"duck end copy vram 524288"});
    EXPECT_FALSE(hd_session()->copy_pending);
    // The destination now holds words whose key is in the pack, but no upload was reported there,
    // so hash tracking does not know them.
    EXPECT_EQ(listing(201, 101), "") << "the copy is not tracked by hash";
    EXPECT_NE(listing(1, 1), "") << "the source still is";
}

TEST_F(HdTracking, ACopyOfABadSizeResetsTrackingAndClearsThePendingCopy)
{
    open_hash_pack();
    for (const auto &[w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{1025, 4}, std::pair{4, 513}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Needed in each round, because the bad copy of the round before has reset the tracking.
        upload(0, 0, kSmall);
        g_fakes.duck_copy_answer = 1;
        // A valid copy left open on purpose, so that the bad one has a pending flag to clear.
        gpu_hd_textures_begin_copy(0, 0, 100, 100, 8, 8);
        ASSERT_TRUE(hd_session()->copy_pending);
        g_fakes.events.clear();
        gpu_hd_textures_begin_copy(0, 0, 300, 300, w, h);
        EXPECT_EQ(g_fakes.events, kReset);
        EXPECT_FALSE(hd_session()->copy_pending);
        EXPECT_EQ(listing(1, 1), "");
        gpu_hd_textures_end_copy();
        EXPECT_EQ(g_fakes.events, kReset) << "no end for a copy that never began";
    }
}

TEST_F(HdTracking, CopiesWithoutSessionOrVramDoNothing)
{
    open_hash_pack();
    g_fakes.duck_copy_answer = 1;
    gpu_hd_textures_bind_vram(nullptr);
    gpu_hd_textures_begin_copy(0, 0, 100, 100, 8, 8);
    // A width of 0 resets the tracking when VRAM is bound; without VRAM even that must not happen.
    gpu_hd_textures_begin_copy(0, 0, 100, 100, 0, 8);
    EXPECT_TRUE(g_fakes.events.empty());
    EXPECT_FALSE(hd_session()->copy_pending);
    gpu_hd_textures_shutdown();
    g_fakes.events.clear();
    gpu_hd_textures_begin_copy(0, 0, 100, 100, 8, 8);
    gpu_hd_textures_end_copy();
    EXPECT_TRUE(g_fakes.events.empty());
}

// ---- The residency blob ----

struct Blob {
    // Neither of the answers 0 and 1, so an unset result cannot pass for one.
    int result = -1;
    std::vector<u8> bytes;
};

// A refusal must clear both outputs: they start as garbage.
Blob save_blob()
{
    // Gives the output a pointer that is not null, so a refusal that leaves it alone is noticed.
    static u8 garbage;
    u8 *data = &garbage;
    size_t length = 12345;
    Blob blob;
    blob.result = gpu_hd_textures_residency_save(&data, &length);
    if (blob.result != 1) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        return blob;
    }
    blob.bytes.assign(data, data + length);
    // On success the buffer belongs to the caller and is released with free, so the bytes are
    // copied out first.
    std::free(data);
    return blob;
}

u32 le32(const std::vector<u8> &bytes, size_t at)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24;
}

void put_le32(std::vector<u8> &bytes, size_t at, u32 value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = u8(value >> (8 * i));
}

TEST_F(HdTracking, NoBlobWithoutSessionHashKeyedPackOrVram)
{
    Blob blob = save_blob();
    EXPECT_EQ(blob.result, 0);
    EXPECT_TRUE(blob.bytes.empty()) << "no session";

    // Opens a real session whose hash_pack is null, which is a different case from having no
    // session at all.
    open(dir_); // an empty folder: DuckStation-style only
    ASSERT_EQ(hd_session()->hash_pack, nullptr);
    blob = save_blob();
    EXPECT_EQ(blob.result, 0);
    EXPECT_TRUE(blob.bytes.empty()) << "no hash-keyed pack";

    open(make_pack(dir_ / "hash", {kSmall}));
    gpu_hd_textures_bind_vram(nullptr);
    blob = save_blob();
    EXPECT_EQ(blob.result, 0);
    EXPECT_TRUE(blob.bytes.empty()) << "no VRAM";
}

TEST_F(HdTracking, TheBlobIsItsHeaderThenTheTrackingBlock)
{
    open_hash_pack();
    // Fills VRAM with varied words so that the CRC in the header depends on more than the two
    // uploads.
    for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = u16(i * 2654435761u >> 7);
    upload(0, 0, kSmall);
    // From (1020, 500) a 16 x 16 texture crosses both edges, so the saved tracking includes a
    // wrapped upload.
    upload(1020, 500, kOther);
    const Blob blob = save_blob();
    ASSERT_EQ(blob.result, 1);

    // The pack's own tracking state, saved directly, is what the blob must carry unchanged after
    // its header.
    u8 *state = nullptr;
    size_t state_length = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(hd_session()->hash_pack, &state, &state_length), 1);
    const std::vector<u8> tracking(state, state + state_length);
    std::free(state);

    std::vector<u8> vram_bytes;
    for (u16 w : vram_) {
        vram_bytes.push_back(u8(w));
        vram_bytes.push_back(u8(w >> 8));
    }
    // The header is four little-endian 32-bit fields, 16 bytes: magic, version 2, the CRC of the
    // whole VRAM and the pack's identity.
    ASSERT_EQ(blob.bytes.size(), 16 + tracking.size());
    EXPECT_EQ(std::string(blob.bytes.begin(), blob.bytes.begin() + 4), "PHDR");
    // Stored low byte first, 0x52444850 gives the bytes 50 48 44 52, which read "PHDR".
    EXPECT_EQ(le32(blob.bytes, 0), 0x52444850u);
    EXPECT_EQ(le32(blob.bytes, 4), 2u);
    EXPECT_EQ(le32(blob.bytes, 8), u32(crc32(0, vram_bytes.data(), uInt(vram_bytes.size()))));
    EXPECT_EQ(le32(blob.bytes, 12), hd_texture_pack_identity(hd_session()->hash_pack));
    EXPECT_EQ(std::string(blob.bytes.begin() + 16, blob.bytes.begin() + 20), "HDT1");
    EXPECT_EQ(std::vector<u8>(blob.bytes.begin() + 16, blob.bytes.end()), tracking);
}

class HdResidencyLoad : public HdTracking {
protected:
    // Tracking at save time: kSmall at (0, 0). Afterwards, over the same VRAM: kOther at (512, 256)
    // only.
    void SetUp() override
    {
        HdTracking::SetUp();
        open_hash_pack();
        // Placed before the save although it is not reported yet: the blob holds a CRC of all of
        // VRAM, so writing it later would make the blob fail to match.
        place(512, 256, kOther);
        upload(0, 0, kSmall);
        saved_ = listing(1, 1);
        blob_ = save_blob().bytes;
        ASSERT_GT(blob_.size(), 16u);
        track_later();
    }
    // Reports kOther without writing it, because VRAM already holds it and must stay as it was at
    // the save. Also used after opening another pack, whose tracking starts empty.
    void track_later()
    {
        gpu_hd_textures_reset_tracking();
        gpu_hd_textures_track_upload(512, 256, kOther.w, kOther.h);
        later_ = listing(513, 257);
        ASSERT_NE(later_, "");
    }
    int load(const std::vector<u8> &bytes) { return gpu_hd_textures_residency_load(bytes.data(), bytes.size()); }
    // An empty first listing shows that nothing of the blob was taken over, the second that the
    // current tracking was not cleared on the way to the refusal.
    void expect_tracking_unchanged()
    {
        EXPECT_EQ(listing(1, 1), "");
        EXPECT_EQ(listing(513, 257), later_);
    }
    std::string saved_, later_;
    std::vector<u8> blob_;
};

TEST_F(HdResidencyLoad, AMatchingBlobRestoresTheTrackingOfTheSave)
{
    EXPECT_EQ(load(blob_), 1);
    EXPECT_EQ(listing(1, 1), saved_);
    // Loading replaces the tracking and does not merge: the upload reported after the save is
    // gone.
    EXPECT_EQ(listing(513, 257), "");
}

TEST_F(HdResidencyLoad, ABlobThatDoesNotFitIsRefusedAndChangesNothing)
{
    struct Case {
        const char *what;
        std::function<void(std::vector<u8> &)> spoil;
    };
    // The first rows break the length or a header field; the later ones leave the header valid and
    // spoil the tracking block, so the refusal comes later and must still leave the tracking
    // alone. The last is one byte over 8 MiB after the header.
    const Case cases[] = {
        {"empty", [](std::vector<u8> &b) { b.clear(); }},
        {"15 bytes", [](std::vector<u8> &b) { b.resize(15); }},
        {"the header alone", [](std::vector<u8> &b) { b.resize(16); }},
        {"another magic", [](std::vector<u8> &b) { b[3] = 'X'; }},
        {"version 1", [](std::vector<u8> &b) { put_le32(b, 4, 1); }},
        {"version 3", [](std::vector<u8> &b) { put_le32(b, 4, 3); }},
        {"another VRAM", [](std::vector<u8> &b) { put_le32(b, 8, le32(b, 8) ^ 1); }},
        {"another pack", [](std::vector<u8> &b) { put_le32(b, 12, le32(b, 12) + 1); }},
        {"a corrupt tracking magic", [](std::vector<u8> &b) { b[16] = 'X'; }},
        {"a cut tracking block", [](std::vector<u8> &b) { b.pop_back(); }},
        {"bytes after the tracking block", [](std::vector<u8> &b) { b.push_back(0); }},
        {"larger than any tracking block", [](std::vector<u8> &b) { b.resize(16 + (8u << 20) + 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh copy, so no damage adds up and a refusal has one cause.
        std::vector<u8> bytes = blob_;
        c.spoil(bytes);
        EXPECT_EQ(load(bytes), 0);
        expect_tracking_unchanged();
    }
    EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, blob_.size()), 0);
    expect_tracking_unchanged();
}

TEST_F(HdResidencyLoad, OnePixelOfVramChangedSinceTheSaveRefusesTheBlob)
{
    // The last word of VRAM, far from both uploads: the check covers the whole image and not just
    // tracked rectangles. The same XOR below restores it exactly.
    at(1023, 511) ^= 0x8000;
    EXPECT_EQ(load(blob_), 0);
    expect_tracking_unchanged();
    at(1023, 511) ^= 0x8000;
    EXPECT_EQ(load(blob_), 1) << "the same VRAM again";
}

TEST_F(HdResidencyLoad, AnotherPacksBlobAndMissingPiecesAreRefused)
{
    // A folder with two of the six textures, which gives the pack another identity.
    open(make_pack(dir_ / "other", {kSmall, kOther}));
    track_later();
    EXPECT_EQ(load(blob_), 0) << "another pack's identity";
    expect_tracking_unchanged();
    std::vector<u8> relabelled = blob_;
    // With just the identity field rewritten the same bytes load, so the header's VRAM and version
    // fields were not what refused them. This blob then serves for the refusals below.
    put_le32(relabelled, 12, hd_texture_pack_identity(hd_session()->hash_pack));
    EXPECT_EQ(load(relabelled), 1) << "the identity alone refused it";

    gpu_hd_textures_bind_vram(nullptr);
    EXPECT_EQ(load(relabelled), 0) << "no VRAM";
    gpu_hd_textures_bind_vram(vram_.data());
    fs::create_directories(dir_ / "duck");
    open(dir_ / "duck");
    ASSERT_EQ(hd_session()->hash_pack, nullptr);
    EXPECT_EQ(load(relabelled), 0) << "no hash-keyed pack";
    gpu_hd_textures_shutdown();
    EXPECT_EQ(load(blob_), 0) << "no session";
}

} // namespace
