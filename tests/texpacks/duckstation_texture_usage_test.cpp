// Usage recording and texture dumping of DuckStation-style packs: draws over uploads of VRAM images
// the tests fill, every dump read back with stb_image, and the steady clock put in by the tests.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "tests/texpacks/duck_tracking_test_support.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/duckstation_texture_usage.h"
#include "texpacks/duckstation_texture_worker.h"

namespace fs = std::filesystem;
using namespace duck_tracking_test;

namespace {

// Drives a texture pack through fixture helpers. A test fills a VRAM array, loads a pack from a
// fresh folder, tracks an upload, issues draws that record which part was sampled, then flushes
// and checks the PNG names and pixels. Names are parsed back into keys, so hashes, rectangle and
// palette range can be compared with values computed from the same VRAM. Writing happens on the
// pack's worker thread, so the tests touch worker fields under its mutex and use a gate to hold
// that thread still. Clock and read hook are process-wide and are put back after each test.
DuckTextureKey key_of(const fs::path &file)
{
    DuckTextureKey key{};
    EXPECT_EQ(duck_texture_parse_name(file.filename().c_str(), &key), 1) << file;
    return key;
}

// Scales a 5-bit channel to 8 bits, rounding to nearest: adding 15, half of 31, before the
// division turns 3 into 780 / 31 = 25, where plain truncation gives 24. 31 maps to 255.
std::uint8_t red_of(unsigned c) { return static_cast<std::uint8_t>((c * 255 + 15) / 31); }

// The injected steady clock.
std::atomic<std::int64_t> g_now_ms{0};
// The counter holds milliseconds since the clock's epoch, so a test moves time forward just by
// storing a larger number.
duck_pack::SteadyTime test_clock() { return duck_pack::SteadyTime(std::chrono::milliseconds(g_now_ms.load())); }

// Plays the part of a failed worker write. The worker thread shares this string, hence the lock.
void set_worker_error(DuckTexturePack &pack, const std::string &text)
{
    const std::lock_guard<std::mutex> lock(pack.worker.mutex);
    pack.worker.error = text;
}

// A decode that stays on its read until the test lets it go, which keeps the worker from writing.
std::mutex g_gate_mutex;
std::condition_variable g_gate;
bool g_gate_open = true;
// Tells the test that the worker has reached the read. It is global and keeps its value between
// tests, so a test clears it before closing the gate.
std::atomic<bool> g_in_read{false};
void gated_read(const std::string &)
{
    // The wait releases this mutex while it sleeps, which lets set_gate take it. With the gate
    // open the predicate holds at once and the read is not delayed.
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_in_read = true;
    // The result is ignored: after 20 seconds the read goes on even with the gate shut, so a
    // failing test cannot hang the worker for good.
    g_gate.wait_for(lock, std::chrono::seconds(20), [] { return g_gate_open; });
}
void set_gate(bool open)
{
    {
        // Changing the flag under the mutex closes the gap between the waiter's check and its
        // sleep, where a notification would otherwise be lost.
        const std::lock_guard<std::mutex> lock(g_gate_mutex);
        g_gate_open = open;
    }
    g_gate.notify_all();
}

class DuckUsage : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_dir();
        // The size is fixed here and not changed later, so the raw pointers that queries take to
        // this array stay valid through the test.
        vram_.assign(kVramWords, 0);
        g_now_ms = 1000;
        // Must be in place before a pack is loaded, because the pack takes its first checkpoint
        // deadline from this clock when it is created.
        duck_pack::set_steady_clock_for_tests(test_clock);
    }
    void TearDown() override
    {
        // Packs are locals of the test body and are gone by now, so no pack is still using the
        // hooks or the folder.
        duck_pack::set_steady_clock_for_tests(nullptr);
        duck_pack::set_decode_read_hook_for_tests(nullptr);
        fs::remove_all(dir_);
    }

    // A second name gives a second, independent pack root inside the same temporary folder.
    fs::path root(const std::string &name = "pack") const { return dir_ / name; }

    // Makes the folder layout first and then creates the pack over it. A config left by an earlier
    // load of the same root stays in force when no new one is given.
    PackPtr load(const std::string &config = "", const std::string &name = "pack")
    {
        fs::create_directories(root(name) / "replacements");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the pack is created.
        if (!config.empty()) std::ofstream(root(name) / "config.yaml") << config;
        DuckTexturePack *pack = nullptr;
        char error[256] = {};
        // EXPECT rather than ASSERT, since ASSERT returns void and cannot be used in a function
        // that returns a value.
        EXPECT_EQ(duck_texture_pack_create(root(name).c_str(), &pack, error, sizeof error), 1) << error;
        return PackPtr(pack);
    }

    // The rectangle is in 16-bit VRAM words, not texels: 16 words hold 64 texels of a P4 texture,
    // but 16 of a C16 one.
    int track(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h)
    {
        return duck_texture_pack_track_upload(pack, x, y, w, h, vram_.data(), vram_.size());
    }

    // Page and palette positions are in VRAM words, u and v in texels with both ends included. The
    // default palette position is where palette_p4 writes.
    HdTextureDrawQuery query(u8 mode, u16 page_x, u16 page_y, u8 u_min, u8 u_max, u8 v_min, u8 v_max,
                             u16 clut_x = 0, u16 clut_y = 480) const
    {
        HdTextureDrawQuery q{};
        q.page_x = page_x;
        q.page_y = page_y;
        q.mode = mode;
        q.u_min = u_min;
        q.u_max = u_max;
        q.v_min = v_min;
        q.v_max = v_max;
        q.clut_x = clut_x;
        q.clut_y = clut_y;
        // Points at the live array, so words put after the query was built are seen by later draws
        // with it.
        q.vram = vram_.data();
        q.vram_words = vram_.size();
        return q;
    }

    // Gives 1 when the draw added or changed a record, 0 when it changed nothing and -1 on an
    // error. The text is cleared first so that a message can only come from this call.
    int draw(DuckTexturePack *pack, const HdTextureDrawQuery &q, int semi = 0)
    {
        error_[0] = '\0';
        return duck_texture_pack_dump_draw(pack, &q, semi, error_, sizeof error_);
    }

    // Finalizes the records, which drops them on success, so the same draw afterwards starts a new
    // record. The tests read the files right after it returns.
    int flush(DuckTexturePack *pack)
    {
        error_[0] = '\0';
        return duck_texture_pack_flush_dumps(pack, error_, sizeof error_);
    }

    std::vector<fs::path> dumps(const std::string &name = "pack") const
    {
        std::vector<fs::path> out;
        const fs::path folder = root(name) / "dumps";
        // No folder counts as no dumps; iterating over a missing directory would throw.
        if (!fs::exists(folder)) return out;
        for (const auto &item : fs::directory_iterator(folder)) out.push_back(item.path());
        // Directory order is unspecified, so sorting makes an index into the list repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

    // VRAM lines are 1024 words apart, so (64, 1) is word 1088. There is no bounds check; callers
    // must stay inside the array.
    void put(u32 x, u32 y, u16 word) { vram_[static_cast<std::size_t>(y) * 1024 + x] = word; }

    // A P4 palette at (0, 480) whose entry i is red i + 1, so each index shows in the image.
    void palette_p4()
    {
        // Starting at 1 keeps entry 0 from being the word 0x0000, which a dump can show as fully
        // transparent.
        for (u32 i = 0; i < 16; ++i) put(i, 480, static_cast<u16>(i + 1));
    }

    fs::path dir_;
    std::vector<u16> vram_;
    char error_[256] = {};
};

// --- records ---

TEST_F(DuckUsage, C16DrawWithC16DumpsOffOnlyMarksTheSourcesUsed)
{
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 64, 0, 32, 32), 1);
    duck_pack::Source &source = *pack->uploads.at(0).source;
    // Cleared so that the 1 checked below can only come from the draw.
    source.used = 0;
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15)), 0);
    EXPECT_EQ(source.used, 1);
    EXPECT_TRUE(source.records.empty());
    EXPECT_EQ(pack->usage_records, 0u);
    EXPECT_EQ(source.dirty, 0);
}

TEST_F(DuckUsage, ARecordChangesOnlyWhenItGrowsOrTurnsSemiTransparent)
{
    palette_p4();
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 32), 1);
    // At four P4 texels to a word, the 16 texels from u 4 touch exactly four words, starting at
    // word 1 of the upload.
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_P4, 64, 0, 4, 19, 2, 9);
    EXPECT_EQ(draw(pack.get(), q), 1);
    EXPECT_EQ(draw(pack.get(), q), 0);
    // The rectangle is the same, so the semi-transparent flag alone makes this a change; repeating
    // it finds nothing new.
    EXPECT_EQ(draw(pack.get(), q, 1), 1);
    EXPECT_EQ(draw(pack.get(), q, 1), 0);
    const duck_pack::Source &source = *pack->uploads.at(0).source;
    ASSERT_EQ(source.records.size(), 1u);
    const duck_pack::UsageRecord &record = source.records[0];
    EXPECT_EQ(record.semi, 1);
    // u 4..19 is words 1..4, v 2..9 lines 2..9.
    EXPECT_EQ(record.rect.x, 1u);
    EXPECT_EQ(record.rect.y, 2u);
    EXPECT_EQ(record.rect.w, 4u);
    EXPECT_EQ(record.rect.h, 8u);
    EXPECT_EQ(record.palette_count, 16u);
    EXPECT_EQ(record.palette_hash, duck_texture_hash_words_le(&vram_[480 * 1024], 16));
    // Growing: the union of both rectangles.
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 64, 0, 0, 3, 20, 20)), 1);
    EXPECT_EQ(source.records[0].rect.x, 0u);
    EXPECT_EQ(source.records[0].rect.h, 19u);
    EXPECT_EQ(pack->usage_records, 1u);
    // Another palette position with the same words is another record.
    for (u32 i = 0; i < 16; ++i) put(16 + i, 480, static_cast<u16>(i + 1));
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 64, 0, 4, 19, 2, 9, 16, 480)), 1);
    EXPECT_EQ(source.records.size(), 2u);
    // A palette position off the 16-word grid records nothing.
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 64, 0, 4, 19, 2, 9, 8, 480)), 0);
    EXPECT_EQ(pack->usage_records, 2u);
}

TEST_F(DuckUsage, RecordsBelowTheThresholdsAreNeverDumpedAndStayUntilFinalized)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 32, 32), 1);
    // 8 by 8 texels of a 32 by 32 upload: enough to make a record, too little to be dumped.
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 64, 0, 0, 7, 0, 7);
    EXPECT_EQ(draw(pack.get(), q), 1);
    // Has to run before the flush to show the difference: a checkpoint clears the dirty mark but
    // keeps the record, so later draws can still grow it, while the flush drops it.
    EXPECT_EQ(duck_texture_pack_checkpoint_dumps(pack.get(), error_, sizeof error_), 1);
    const duck_pack::Source &source = *pack->uploads.at(0).source;
    EXPECT_EQ(source.records.size(), 1u);
    EXPECT_EQ(source.dirty, 0);
    EXPECT_EQ(flush(pack.get()), 1) << error_;
    EXPECT_TRUE(source.records.empty());
    EXPECT_EQ(pack->usage_records, 0u);
    EXPECT_EQ(pack->dumps_queued, 0u);
    EXPECT_TRUE(dumps().empty());
}

// --- images and names ---

struct AlphaCase {
    // One configuration and draw with the expected outcome: whether the name carries the
    // semi-transparent mark, and the alpha of the words 0x0000 and 0x8000.
    const char *config;
    int semi;
    bool named_semi;
    std::uint8_t alpha_zero, alpha_black;
};

TEST_F(DuckUsage, ColoursAndAlphaOfADump)
{
    const AlphaCase cases[] = {
        {"DumpC16Textures: true\n", 1, true, 0, 143},
        {"DumpC16Textures: true\n", 0, false, 0, 255},
        {"DumpC16Textures: true\nDumpTextureForceAlphaChannel: true\n", 1, false, 255, 255},
    };
    // Row 0: 0x0000, 0x8000, then red 2..15; row 1: red 16..31 with green and blue set apart.
    put(64, 0, 0x0000);
    // Differs from its neighbour only in the top bit, with colour bits of zero. It decodes to
    // black in each case, and its alpha depends on the draw and the config.
    put(65, 0, 0x8000);
    for (u32 c = 2; c < 16; ++c) put(64 + c, 0, static_cast<u16>(c));
    // Red rises while green falls and blue stays at 7, so swapped channels would show. For c = 16
    // the word is 16 | 15 << 5 | 7 << 10 = 0x1DF0. The top bit stays clear, which is why these
    // pixels are expected to be opaque even for a semi-transparent draw.
    for (u32 c = 16; c < 32; ++c) put(64 + c - 16, 1, static_cast<u16>(c | (31 - c) << 5 | 7 << 10));
    for (const AlphaCase &each : cases) {
        SCOPED_TRACE(each.config);
        // Removes the previous case's config and dump, so that the single file found below belongs
        // to this case.
        fs::remove_all(root());
        PackPtr pack = load(each.config);
        ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
        ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15), each.semi), 1);
        ASSERT_EQ(flush(pack.get()), 1) << error_;
        const std::vector<fs::path> files = dumps();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename().string().find("-ST") != std::string::npos, each.named_semi) << files[0];
        const DuckTextureKey key = key_of(files[0]);
        EXPECT_EQ(key.semi_transparent, each.named_semi ? 1 : 0);
        EXPECT_EQ(key.kind, DUCK_TEXTURE_TEXUPLOAD);
        // The hash is over the raw VRAM words, so it is the same in the three cases although the
        // decoded alpha differs.
        EXPECT_EQ(key.texture_hash, duck_texture_hash_rect(vram_.data(), vram_.size(), 64, 0, 16, 16));
        const Decoded image = decode(files[0]);
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 16);
        EXPECT_EQ(image.at(0, 0)[3], each.alpha_zero);
        EXPECT_EQ(image.at(1, 0)[0], 0);
        EXPECT_EQ(image.at(1, 0)[3], each.alpha_black);
        for (u32 c = 2; c < 16; ++c) EXPECT_EQ(image.at(static_cast<int>(c), 0)[0], red_of(c)) << c;
        for (u32 c = 16; c < 32; ++c) {
            const std::uint8_t *p = image.at(static_cast<int>(c - 16), 1);
            EXPECT_EQ(p[0], red_of(c)) << c;
            EXPECT_EQ(p[1], red_of(31 - c)) << c;
            EXPECT_EQ(p[2], red_of(7)) << c;
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST_F(DuckUsage, ReducedPaletteRangeCoversUnsampledTexelsOfTheDumpRectangle)
{
    palette_p4();
    // Indices 3 to 5 everywhere, and 2 only in texel 0 of each line, which no draw samples.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 4; ++x) put(64 + x, y, static_cast<u16>(x == 0 ? 0x5432 : 0x5433));
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 64, 0, 4, 16), 1);
    // The draw starts at u 1, but records are kept in whole words. Texel 1 lies in word 0, so the
    // dump starts at texel 0 and takes in its index 2.
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 64, 0, 1, 15, 0, 15)), 1);
    ASSERT_EQ(flush(pack.get()), 1) << error_;
    const std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].filename().string().find("-P2-5"), std::string::npos) << files[0];
    const DuckTextureKey key = key_of(files[0]);
    // The lower end is 2 and not 3, the lowest index the draw sampled: the range must cover what
    // the dumped image shows.
    EXPECT_EQ(key.palette_min, 2);
    EXPECT_EQ(key.palette_max, 5);
    EXPECT_EQ(key.palette_hash, duck_texture_hash_words_le(&vram_[480 * 1024], 4));
    EXPECT_EQ(key.x, 0);
    EXPECT_EQ(key.w, 16);
    const Decoded image = decode(files[0]);
    ASSERT_EQ(image.width, 16);
    // Texel 0 is index 2 (red 3), texel 1 index 3 (red 4); word 1's texel 0 is index 3.
    EXPECT_EQ(image.at(0, 0)[0], red_of(3));
    EXPECT_EQ(image.at(1, 0)[0], red_of(4));
    // The lowest four bits of a word are its leftmost texel, so 0x5432 reads 2, 3, 4, 5 and texel
    // 3 has index 5, which is red 6.
    EXPECT_EQ(image.at(3, 0)[0], red_of(6));
    EXPECT_EQ(image.at(4, 0)[0], red_of(4));
}

TEST_F(DuckUsage, FullPaletteRangeWithoutReduction)
{
    palette_p4();
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 4; ++x) put(64 + x, y, 0x5432);
    PackPtr pack = load("ReducePaletteRange: false\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 4, 16), 1);
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 64, 0, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(pack.get()), 1) << error_;
    const std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 1u);
    const DuckTextureKey key = key_of(files[0]);
    // The texels use indices 2 to 5 alone, yet the range and the hash cover the full 16 entries,
    // because the config turns the reduction off.
    EXPECT_EQ(key.palette_min, 0);
    EXPECT_EQ(key.palette_max, 15);
    EXPECT_EQ(key.palette_hash, duck_texture_hash_words_le(&vram_[480 * 1024], 16));
}

TEST_F(DuckUsage, ADumpMovedIntoReplacementsMatchesTheSameDrawAfterAReload)
{
    palette_p4();
    // Varies the words by column and line so the image is not uniform: word (0, 0) is 0x1234 and
    // word (3, 15) is 0x1246.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 4; ++x) put(64 + x, y, static_cast<u16>(0x1234 + x + y));
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_P4, 64, 0, 0, 15, 0, 15);
    {
        PackPtr pack = load();
        ASSERT_EQ(track(pack.get(), 64, 0, 4, 16), 1);
        ASSERT_EQ(draw(pack.get(), q), 1);
        ASSERT_EQ(flush(pack.get()), 1) << error_;
    }
    const std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 1u);
    // The file keeps the name the dump gave it. That name has to carry what the lookup needs, and
    // VRAM is left as it was so the reloaded pack computes the same hashes.
    fs::rename(files[0], root() / "replacements" / files[0].filename());
    PackPtr pack = load();
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack.get(), &info);
    // The moved file was picked up as a replacement. It is the pack's one entry, which the match
    // below reports as number 1.
    EXPECT_EQ(info.entries, 1u);
    ASSERT_EQ(track(pack.get(), 64, 0, 4, 16), 1);
    DuckTextureMatch match{};
    ASSERT_EQ(duck_texture_pack_match_draw(pack.get(), &q, 0, &match), 1);
    EXPECT_EQ(match.entry, 1u);
    EXPECT_EQ(match.width, 16);
    EXPECT_EQ(match.height, 16);
}

// --- the history ---

TEST_F(DuckUsage, TheHistoryForgetsItsOldestNameBeyond8192)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15);
    // Tracks again each time because invalidating removes the upload, and flushes so that the next
    // draw makes a new record. An ASSERT failing in here leaves the lambda, not the test.
    auto dump_once = [&] {
        ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
        ASSERT_EQ(draw(pack.get(), q), 1);
        ASSERT_EQ(flush(pack.get()), 1) << error_;
    };
    dump_once();
    ASSERT_EQ(pack->dumps_queued, 1u);
    const std::string first = pack->dump_history->order.front();
    // Seen again, a name in the history is skipped.
    duck_texture_pack_invalidate(pack.get(), 64, 0, 16, 16);
    dump_once();
    EXPECT_EQ(pack->dumps_queued, 1u);
    // Adds 8191 names to the one real name, which fills the history to 8192 without dumping that
    // many textures. The set and the order list must hold the same names, so both are extended.
    for (int i = 1; i < 8192; ++i) {
        const std::string name = "filler-" + std::to_string(i);
        pack->dump_history->names.insert(name);
        pack->dump_history->order.push_back(name);
    }
    ASSERT_EQ(pack->dump_history->order.size(), 8192u);
    put(64, 0, 0x7FFF); // another texture: the 8,193rd name
    duck_texture_pack_invalidate(pack.get(), 64, 0, 16, 16);
    dump_once();
    EXPECT_EQ(pack->dumps_queued, 2u);
    EXPECT_EQ(pack->dump_history->order.size(), 8192u);
    // The oldest name left the lookup set as well as the order list; the next step depends on it
    // being forgotten.
    EXPECT_EQ(pack->dump_history->names.count(first), 0u);
    // Brings back the first texture. Its name is no longer known, so it is queued a third time and
    // goes to the back of the history.
    put(64, 0, 0);
    duck_texture_pack_invalidate(pack.get(), 64, 0, 16, 16);
    dump_once();
    EXPECT_EQ(pack->dumps_queued, 3u);
    EXPECT_EQ(pack->dump_history->order.back(), first);
    // Three dumps were queued but two files exist, because the first texture was written twice
    // under one name.
    EXPECT_EQ(dumps().size(), 2u);
}

// --- texture pages ---

TEST_F(DuckUsage, PageSourcesPerPaletteAndWholePageDumps)
{
    palette_p4();
    // Same red values as the first palette with full blue added, so the two palettes hash
    // differently.
    for (u32 i = 0; i < 16; ++i) put(32 + i, 480, static_cast<u16>(0x7C00 | i));
    PackPtr pack = load("DumpTexturePages: true\nDumpFullTexturePages: true\n");
    // Nothing was tracked at this page, so the draw is recorded against a source made for the page
    // itself.
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 128, 0, 0, 31, 0, 31)), 1);
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 128, 0, 0, 31, 0, 31, 32, 480)), 1);
    ASSERT_EQ(pack->page_sources.size(), 2u);
    EXPECT_NE(pack->page_sources[0].source, pack->page_sources[1].source);
    // A P4 page is 256 texels wide, and 256 / 4 = 64 words.
    EXPECT_EQ(pack->page_sources[1].source->rect.w, 64u);
    EXPECT_EQ(pack->page_sources[1].source->kind, DUCK_TEXTURE_TEXPAGE);
    // The same page and palette again is the same source.
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_P4, 128, 0, 0, 63, 0, 31)), 1);
    EXPECT_EQ(pack->page_sources.size(), 2u);
    ASSERT_EQ(flush(pack.get()), 1) << error_;
    const std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path &file : files) {
        const DuckTextureKey key = key_of(file);
        EXPECT_EQ(key.kind, DUCK_TEXTURE_TEXPAGE);
        // The draws reached no further than u 63 and v 31; the full-page option is what widens the
        // dump to 256 by 256.
        EXPECT_EQ(key.w, 256);
        EXPECT_EQ(key.h, 256);
        // Both files share this hash, since they show the same page. Their names differ through
        // the palette.
        EXPECT_EQ(key.texture_hash, duck_texture_hash_rect(vram_.data(), vram_.size(), 128, 0, 64, 256));
        const Decoded image = decode(file);
        EXPECT_EQ(image.width, 256);
        EXPECT_EQ(image.height, 256);
    }
}

// --- back-pressure ---

TEST_F(DuckUsage, AtMostEightDumpsWaitAndTheProducerWaitsForTheWorker)
{
    fs::create_directories(root() / "replacements");
    // Gives the worker something to decode. The name must parse so the pack lists an entry, but
    // the contents don't matter, as the test needs only the read to start. It has to exist before
    // the pack is loaded.
    std::ofstream(root() / "replacements" / "texupload-P4-0000000000000001-0000000000000002-16x16-0-0-16x16-P0-15.png")
        << "not a png";
    PackPtr pack = load("DumpC16Textures: true\n");
    for (u32 i = 0; i < 10; ++i) {
        // A different first word gives each upload its own texture hash. With equal contents the
        // names would repeat and the history would skip all but one.
        put(i * 16, 100, static_cast<u16>(i + 1));
        ASSERT_EQ(track(pack.get(), i * 16, 100, 16, 16), 1);
    }
    // Every upload gets a record of its whole rectangle.
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 0, 0, 0);
    // Each record takes the upload's own rectangle, so the query's zero u and v range plays no
    // part in its size.
    for (const duck_pack::Upload &upload : pack->uploads)
        ASSERT_TRUE(duck_pack::record_usage(*pack, *upload.source, upload.rect, q, false));
    g_in_read = false;
    // The gate is shut before the decode is requested; otherwise the worker could run through the
    // read before the test looks.
    set_gate(false);
    duck_pack::set_decode_read_hook_for_tests(gated_read);
    // Opens the gate when an ASSERT returns early. Being declared after the pack, it is destroyed
    // first, so the worker is released before the pack is torn down.
    struct Opener {
        ~Opener() { set_gate(true); }
    } opener;
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    // Polls for up to about 10 seconds. The flush must not start before the worker is stuck in the
    // read, or it could already be taking dumps off the queue.
    for (int i = 0; i < 2000 && !g_in_read; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(g_in_read);
    // On its own thread because the call is expected to block: ten dumps are due and eight fit in
    // the queue.
    auto flushed = std::async(std::launch::async, [&] { return duck_texture_pack_flush_dumps(pack.get(), nullptr, 0); });
    std::size_t queued = 0;
    for (int i = 0; i < 2000 && queued < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::lock_guard<std::mutex> lock(pack->worker.mutex);
        queued = pack->worker.dump_queue.size();
    }
    EXPECT_EQ(queued, 8u);
    // Still waiting after the queue filled, so the producer is blocked on the ninth dump rather
    // than dropping it or failing.
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    {
        const std::lock_guard<std::mutex> lock(pack->worker.mutex);
        EXPECT_EQ(pack->worker.dump_queue.size(), 8u);
        // Eight images of 16 by 16 pixels at 4 bytes are 8192 bytes, far below this bound, so here
        // it is the count that stops the producer.
        EXPECT_LE(pack->worker.pending_dump_bytes, 32u << 20);
    }
    set_gate(true);
    ASSERT_EQ(flushed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(flushed.get(), 1);
    // The two dumps that had to wait were written too.
    EXPECT_EQ(dumps().size(), 10u);
}

// Real dumps are at most 2 MiB, so the test stands in for queued bytes to reach the byte bound.
TEST_F(DuckUsage, ADumpWaitsWhileThePendingBytesWouldPass32MiB)
{
    fs::create_directories(root() / "replacements");
    std::ofstream(root() / "replacements" / "texupload-P4-0000000000000001-0000000000000002-16x16-0-0-16x16-P0-15.png")
        << "not a png";
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15)), 1);
    g_in_read = false;
    set_gate(false);
    duck_pack::set_decode_read_hook_for_tests(gated_read);
    struct Opener {
        ~Opener() { set_gate(true); }
    } opener;
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    for (int i = 0; i < 2000 && !g_in_read; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(g_in_read);
    {
        const std::lock_guard<std::mutex> lock(pack->worker.mutex);
        // Leaves room for one byte less than the dump needs: 16 * 16 * 4 = 1024 more bytes would
        // make 32 MiB + 1.
        pack->worker.pending_dump_bytes = (32u << 20) - 16 * 16 * 4 + 1;
    }
    auto flushed = std::async(std::launch::async, [&] { return duck_texture_pack_flush_dumps(pack.get(), nullptr, 0); });
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        const std::lock_guard<std::mutex> lock(pack->worker.mutex);
        // With no dump queued the limit of eight cannot be the cause, so the wait comes from the
        // bytes alone.
        EXPECT_TRUE(pack->worker.dump_queue.empty());
        pack->worker.pending_dump_bytes = 0;
    }
    // The test changed the counter itself, so it must also wake the producer to look at the bound
    // again.
    pack->worker.condition.notify_all();
    set_gate(true);
    ASSERT_EQ(flushed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(flushed.get(), 1);
    EXPECT_EQ(dumps().size(), 1u);
}

// --- checkpoints ---

TEST_F(DuckUsage, CheckpointsRunEvery256thDrawOnceTheClockReachesTheDeadline)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15);
    // The pack was created at 1000 ms, so the first deadline is 2000 ms.
    const duck_pack::SteadyTime created_deadline = test_clock() + std::chrono::seconds(1);
    EXPECT_EQ(pack->checkpoint_deadline, created_deadline);
    // The first draw returns 1 and the repeats 0, hence the check for not negative. The 256th
    // falls on a checkpoint draw, but the clock still reads 1000.
    for (int i = 0; i < 256; ++i) ASSERT_GE(draw(pack.get(), q), 0) << error_;
    EXPECT_EQ(pack->dumps_queued, 0u); // the clock has not reached the deadline
    // Exactly the deadline, which shows that reaching it is enough.
    g_now_ms = 2000;
    // Brings the count from 256 to 511, so the next draw is the 512th and the one that may
    // checkpoint.
    for (int i = 0; i < 255; ++i) ASSERT_GE(draw(pack.get(), q), 0);
    EXPECT_EQ(pack->dumps_queued, 0u); // not a 256th draw
    ASSERT_GE(draw(pack.get(), q), 0);
    EXPECT_EQ(pack->dumps_queued, 1u);
    EXPECT_EQ(pack->checkpoint_deadline, test_clock() + std::chrono::seconds(1));
    const duck_pack::Source &source = *pack->uploads.at(0).source;
    EXPECT_EQ(source.records.size(), 1u); // kept
    EXPECT_EQ(source.dirty, 0);
    // The draw count wraps at 32 bits and still checkpoints on its 256th.
    pack->draw_count = 0xFFFFFFFFu;
    g_now_ms = 3000;
    // Drawn semi-transparent so that the record changes and is dirty again. The new flag also
    // gives the dump another name, so the history does not skip it.
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15), 1), 1);
    EXPECT_EQ(pack->draw_count, 0u);
    EXPECT_EQ(pack->dumps_queued, 2u);
    EXPECT_EQ(flush(pack.get()), 1) << error_;
    EXPECT_EQ(dumps().size(), 2u);
}

// --- errors ---

TEST_F(DuckUsage, AWorkerErrorFailsDrawsUntilTheDumpIsReset)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15);
    set_worker_error(*pack, "disk full");
    EXPECT_EQ(draw(pack.get(), q), -1);
    EXPECT_STREQ(error_, "disk full");
    duck_texture_pack_reset_dump(pack.get());
    // A result of 1 shows that the failed draw left no record behind.
    EXPECT_EQ(draw(pack.get(), q), 1);
    // Finalization copies the worker's text into dump_error, which fails later draws by itself.
    set_worker_error(*pack, "disk full");
    EXPECT_EQ(duck_texture_pack_checkpoint_dumps(pack.get(), error_, sizeof error_), -1);
    EXPECT_STREQ(error_, "disk full");
    EXPECT_EQ(pack->dump_error, "disk full");
    const duck_pack::Source &source = *pack->uploads.at(0).source;
    // The checkpoint failed, so the source stays dirty and keeps its record for a later attempt.
    EXPECT_EQ(source.dirty, 1);
    EXPECT_EQ(source.records.size(), 1u);
    set_worker_error(*pack, "");
    EXPECT_EQ(draw(pack.get(), q), -1);
    EXPECT_STREQ(error_, "disk full");
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(draw(pack.get(), q), 1); // the reset's flush dropped the record
    EXPECT_EQ(flush(pack.get()), 1) << error_;
    EXPECT_EQ(dumps().size(), 1u);
    // Truncated to the buffer.
    set_worker_error(*pack, "disk full");
    // Filled beforehand so that an unwritten buffer would show. Five bytes hold four characters
    // and the terminator, which cuts the message to its first word.
    char small[5] = "xxxx";
    EXPECT_EQ(duck_texture_pack_dump_draw(pack.get(), &q, 0, small, sizeof small), -1);
    EXPECT_STREQ(small, "disk");
    // Null arguments give -1, and a null error buffer of size 0 is accepted along with them.
    EXPECT_EQ(duck_texture_pack_dump_draw(nullptr, &q, 0, nullptr, 0), -1);
    EXPECT_EQ(duck_texture_pack_dump_draw(pack.get(), nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(duck_texture_pack_checkpoint_dumps(nullptr, nullptr, 0), -1);
}

TEST_F(DuckUsage, TheRecordBudgetFinalizesTheOldestSourcesThenRunsOut)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(track(pack.get(), 128, 0, 16, 16), 1);
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15)), 1);
    const duck_pack::Source &oldest = *pack->sources.front();
    ASSERT_EQ(oldest.records.size(), 1u);
    // Makes the budget look full. The next new record has to free one first: the oldest source is
    // finalized and its dump queued, so the count goes 8192 - 1 + 1 and ends where it began.
    pack->usage_records = 8192; // as if the other records were held elsewhere
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 128, 0, 0, 15, 0, 15)), 1);
    EXPECT_TRUE(oldest.records.empty());
    EXPECT_EQ(pack->usage_records, 8192u);
    EXPECT_EQ(pack->dumps_queued, 1u);
    // Just one real record is left to drop now, so the count can fall no lower than 8192, which is
    // still full, and the draw fails.
    pack->usage_records = 8193;
    EXPECT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15)), -1);
    EXPECT_STREQ(error_, "palette record budget exhausted");
    EXPECT_EQ(pack->dump_error, "palette record budget exhausted");
    pack->usage_records = 0;
}

TEST_F(DuckUsage, AFailedRetirementKeepsTheSourceAndItsRecords)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15)), 1);
    set_worker_error(*pack, "disk full");
    duck_texture_pack_invalidate(pack.get(), 64, 0, 16, 16);
    // The upload goes even though its source could not be finalized. The source stays in the
    // pack's list, so the unsaved usage is not lost.
    EXPECT_TRUE(pack->uploads.empty());
    ASSERT_EQ(pack->sources.size(), 1u);
    EXPECT_EQ(pack->sources.front()->records.size(), 1u);
    EXPECT_EQ(pack->dump_error, "disk full");
    duck_texture_pack_reset_dump(pack.get());
    set_worker_error(*pack, "");
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(flush(pack.get()), 1) << error_;
    // The record that survived the failure still ends up as its one file.
    EXPECT_EQ(dumps().size(), 1u);
}

// --- reset and hand-over ---

TEST_F(DuckUsage, ResetWithAFailingFlushKeepsSourcesAndBytes)
{
    PackPtr pack = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15)), 1);
    // Taken before the reset: a source that is kept still holds its copy of the texture, so its
    // bytes must stay counted.
    const std::uint64_t bytes = pack->snapshot_bytes;
    set_worker_error(*pack, "disk full");
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_EQ(pack->sources.size(), 1u);
    EXPECT_EQ(pack->snapshot_bytes, bytes);
    set_worker_error(*pack, "");
    duck_texture_pack_reset_dump(pack.get());
}

TEST_F(DuckUsage, CopiedTrackingDumpsAgainUnderAnotherRootButNotTheSame)
{
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 64, 0, 0, 15, 0, 15);
    PackPtr first = load("DumpC16Textures: true\n");
    ASSERT_EQ(track(first.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw(first.get(), q), 1);
    // Writes the dump and puts its name in the history; the flush after it then has just the
    // record to drop.
    ASSERT_EQ(duck_texture_pack_checkpoint_dumps(first.get(), error_, sizeof error_), 1);
    ASSERT_EQ(flush(first.get()), 1);
    ASSERT_EQ(draw(first.get(), q), 1); // a fresh record after the flush dropped the last one
    PackPtr same = load("DumpC16Textures: true\n");
    ASSERT_EQ(duck_texture_pack_copy_tracking(same.get(), first.get()), 1);
    // Both packs point to one history object, so the second knows what the first has written under
    // this root.
    EXPECT_EQ(same->dump_history, first->dump_history);
    EXPECT_EQ(flush(same.get()), 1) << error_;
    // The copied record was finalized, but its name was already in the shared history.
    EXPECT_EQ(same->dumps_queued, 0u);
    EXPECT_EQ(dumps().size(), 1u);

    PackPtr other = load("DumpC16Textures: true\n", "other");
    ASSERT_EQ(duck_texture_pack_copy_tracking(other.get(), first.get()), 1);
    // Under a new root nothing has been written yet, so the copied source must count as unsaved.
    EXPECT_EQ(other->sources.front()->dirty, 1);
    EXPECT_EQ(flush(other.get()), 1) << error_;
    EXPECT_EQ(other->dumps_queued, 1u);
    const std::vector<fs::path> files = dumps("other");
    ASSERT_EQ(files.size(), 1u);
    // The name depends on the texture and the draw, not on the root, so both folders hold the same
    // file name.
    EXPECT_EQ(files[0].filename(), dumps()[0].filename());
    EXPECT_EQ(decode(files[0]).width, 16);
}

} // namespace
