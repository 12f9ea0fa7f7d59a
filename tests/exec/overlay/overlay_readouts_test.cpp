// The overlay loader's read-outs: every getter, the exact text of each JSON dump, and the margins
// at which a dump stops adding records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "host/host_frame.h"
#include "overlay_shadow_fixture.h"

namespace {

using namespace shadowtest;

std::string hex(u32 v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The unsigned number after "key": in text, from position from on.
u32 number_after(const std::string &text, const std::string &key, size_t from = 0)
{
    // The opening quote is part of the pattern, so looking for "gen" does not stop inside
    // "val_gen". The number begins key.size() + 3 characters on, past two quotes and a colon; a
    // key that is not found gives ~0u.
    const size_t at = text.find("\"" + key + "\":", from);
    return at == std::string::npos ? ~0u : u32(std::strtoul(text.c_str() + at + key.size() + 3, nullptr, 10));
}

// Diff mode is switched off after the base set-up, so a plain call adds no comparison. Tests that
// need a shadow record turn it on themselves before calling.
class Readouts : public ShadowTest {
protected:
    void SetUp() override
    {
        ShadowTest::SetUp();
        overlay_loader_set_diff_mode(0);
    }
    // The CRC of the routine as it stands in RAM at the moment of the call, worked out by the
    // fixture's own reference code and not by the loader. A test that alters the code must
    // therefore take the old value first.
    static u32 crc_of(u32 entry) { return ram_crc({{entry, kRoutineLen}}); }
    // Runs a dump into a zeroed buffer of exactly the given size and checks that the count it
    // returns equals the length of the text, without the closing NUL. The margin tests use the
    // size to cut dumps short.
    static std::string text_of(const std::function<int(char *, int)> &dump, int size = 65536)
    {
        std::string buffer(size_t(size), '\0');
        const int n = dump(buffer.data(), size);
        EXPECT_EQ(size_t(n), std::strlen(buffer.c_str()));
        return buffer.substr(0, size_t(n));
    }
};

TEST_F(Readouts, CountersOfTheDispatcherAndTheLoader)
{
    ASSERT_EQ(call(kAdd), 1);
    ASSERT_EQ(call(kAdd), 1);
    EXPECT_EQ(call(0x80500000u), 0);  // no library for it: reason 1
    EXPECT_EQ(call(0x80001000u), 0);  // kernel window: reason 1 in the kernel table
    EXPECT_EQ(call(0xA0100000u), 0);  // no candidate of that segment

    // Outputs expected to be zero start at 9 and the others at 0, so a getter that leaves one
    // untouched fails the test.
    u32 libs = 0, invalidations = 9, reserved = 9, self_pc = 9, self_addr = 9, self_size = 9, admitted = 0, reval = 9;
    u64 natives = 0, misses = 0, stale = 9;
    overlay_loader_get_counters(&libs, &invalidations, &reserved, &natives, &misses, &stale, &self_pc, &self_addr,
                                &self_size, &admitted, &reval);
    EXPECT_EQ(libs, 1u);
    EXPECT_EQ(invalidations, 0u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(natives, 2u);
    // The miss in the kernel window is part of this total: two misses outside it and one inside
    // make 3.
    EXPECT_EQ(misses, 3u);
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(self_pc, 0u);
    EXPECT_EQ(self_addr, 0u);
    EXPECT_EQ(self_size, 0u);
    EXPECT_EQ(admitted, 1u);
    EXPECT_EQ(reval, 0u);

    u32 valid = 0, self_mod = 9, cands = 0, libraries = 0, last = 0, rehashes = 9, rehash_misses = 9, last2 = 1;
    overlay_loader_get_reload_debug(&valid, &self_mod, &cands, &libraries, &last, &rehashes, &rehash_misses, &last2);
    // One library brings four functions, so candidates and valid entries stand at 4 while the
    // library count is 1.
    EXPECT_EQ(valid, 4u);
    EXPECT_EQ(self_mod, 0u);
    EXPECT_EQ(cands, 4u);
    EXPECT_EQ(libraries, 1u);
    EXPECT_EQ(last, stats().last_crc);
    // Two of the outputs report the last CRC; they have to agree with each other as well as with
    // the dispatcher statistics.
    EXPECT_EQ(last2, last);
    EXPECT_EQ(rehashes, stats().rehashes);
    EXPECT_EQ(rehash_misses, 0u);

    u64 t[3] = {9, 9, 9};
    overlay_loader_get_load_timing(&t[0], &t[1], &t[2]);
    EXPECT_EQ(t[0] + t[1] + t[2], 0u);

    u64 kernel_natives = 9, kernel_misses = 0;
    overlay_loader_get_kernel_window_dispatch(&kernel_natives, &kernel_misses);
    EXPECT_EQ(kernel_natives, 0u);
    EXPECT_EQ(kernel_misses, 1u);

    u64 outside[OVERLAY_MISS_REASONS] = {}, inside[OVERLAY_MISS_REASONS] = {};
    overlay_loader_get_miss_reasons(outside, inside);
    // The calls to 0x80500000 and 0xA0100000 share reason 1 outside the kernel window, and the
    // call to 0x80001000 is the one inside it.
    EXPECT_EQ(outside[1], 2u);
    EXPECT_EQ(inside[1], 1u);

    u64 loads = 9, taken = 9;
    u32 backed = 9, limit = 0;
    overlay_loader_get_modified_text(&loads, &taken, &backed, &limit);
    EXPECT_EQ(loads, 0u);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(backed, 0u);
    // A fixed limit and not a count: it reads 32 although nothing was loaded or taken.
    EXPECT_EQ(limit, 32u);

    u64 load_time = 9;
    u32 hits = 9, load_limit = 0;
    overlay_loader_get_modified_text_loads(&load_time, &hits, &load_limit);
    EXPECT_EQ(load_time, 0u);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(load_limit, 8u);

    u32 r1 = 9, r2 = 9;
    overlay_loader_get_rehash_counts(&r1, &r2);
    EXPECT_EQ(r1, stats().rehashes);
    EXPECT_EQ(r2, 0u);

    EXPECT_EQ(overlay_loader_registered_count(), 4u);
    EXPECT_EQ(overlay_loader_gen_fastpath(), 2u);
    EXPECT_EQ(overlay_loader_range_link_count(), 4u);
    EXPECT_EQ(overlay_loader_range_index_overflow(), 0);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 4);
    EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 0);
    EXPECT_EQ(overlay_loader_candidate_overflow(), 0u);
    EXPECT_EQ(overlay_loader_pair_aliases(), 0u);
    // 0xA0100000 has the same physical address as kAdd, 0x00100000, but another segment. That one
    // call is counted here and is not run as kAdd.
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 1u);
    EXPECT_EQ(overlay_loader_segment_native(), 0u);

    // Every out pointer may be null.
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    overlay_loader_get_load_timing(nullptr, nullptr, nullptr);
    overlay_loader_get_kernel_window_dispatch(nullptr, nullptr);
    overlay_loader_get_miss_reasons(nullptr, nullptr);
    overlay_loader_get_modified_text(nullptr, nullptr, nullptr, nullptr);
    overlay_loader_get_modified_text_loads(nullptr, nullptr, nullptr);
    overlay_loader_get_rehash_counts(nullptr, nullptr);
    overlay_loader_get_shadow_summary(nullptr, nullptr, nullptr);
    overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
}

TEST_F(Readouts, ShadowSummaryNamesTheCapturedEntry)
{
    u64 comparisons = 9, divergences = 9;
    u32 captured = 9;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, &captured);
    EXPECT_EQ(comparisons, 0u);
    EXPECT_EQ(divergences, 0u);
    EXPECT_EQ(captured, 0u);
    // Comparisons begin to count from here on. Of the three calls kAdd agrees and the other two
    // diverge, and a call that diverges still returns 1 to its caller.
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(call(kAdd), 1);
    ASSERT_EQ(call(kWrongV0), 1);
    ASSERT_EQ(call(kStore, kData, 1), 1);
    overlay_loader_get_shadow_summary(&comparisons, &divergences, &captured);
    EXPECT_EQ(comparisons, 3u);
    EXPECT_EQ(divergences, 2u);
    // Given as a physical address: kWrongV0 at 0x80100100 reads 0x00100100. The later divergence
    // of kStore does not replace it.
    EXPECT_EQ(captured, 0x00100100u); // the first divergence
}

TEST_F(Readouts, StatusCopiesIntoBuffersOfTheGivenSizes)
{
    EXPECT_EQ(call(0x80500000u), 0); // a region load that finds nothing: one checked region
    int active = 0, checked = 0, count = 0, found = 9;
    u32 valid = 0, last = 1;
    char dir[1024], game[64];
    u32 regions[4] = {};
    // The 4 is the capacity of regions, while count receives the number of regions checked.
    overlay_loader_get_status(&active, &valid, &checked, dir, sizeof dir, game, sizeof game, regions, 4, &count,
                              &last, &found);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(valid, 4u);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(count, 1);
    // Regions are reported by physical address, so the call to 0x80500000 shows as 0x00500000.
    EXPECT_EQ(regions[0], 0x00500000u);
    EXPECT_EQ(std::string(dir), std::string(overlay_loader_cache_dir()));
    EXPECT_STREQ(game, "SLUS-00013");
    EXPECT_EQ(last, stats().last_crc);
    EXPECT_EQ(found, 0);

    char small_dir[4], small_game[5];
    u32 none[1] = {0xDEADBEEFu};
    // Text is cut to fit with its NUL: 4 bytes keep 3 characters of the folder, and 5 bytes keep
    // "SLUS". With a capacity of 0 the region array must stay untouched, yet count still gives the
    // full number, 1.
    overlay_loader_get_status(nullptr, nullptr, nullptr, small_dir, sizeof small_dir, small_game, sizeof small_game,
                              none, 0, &count, nullptr, nullptr);
    EXPECT_EQ(std::string(small_dir), std::string(overlay_loader_cache_dir()).substr(0, 3));
    EXPECT_STREQ(small_game, "SLUS");
    EXPECT_EQ(none[0], 0xDEADBEEFu);
    EXPECT_EQ(count, 1);
}

TEST_F(Readouts, CandidatesDumpInItsExactFormat)
{
    ASSERT_EQ(call(kAdd), 1);
    const std::string text = text_of(overlay_loader_dump_candidates);
    std::string expected = "[";
    size_t from = 0;
    // The order of this list is the order the records are expected in. val_gen and gen are read
    // out of the text itself, as their values depend on what has happened to the pages; the other
    // fields are spelled out or worked out here.
    for (u32 entry : {kAdd, kWrongV0, kStore, kHook}) {
        // After a validation val_gen is the page-generation sum; the dump shows both.
        const u32 val_gen = number_after(text, "val_gen", from);
        // The search starts 9 characters on, the length of "val_gen" with its quotes, and so lands
        // on the "gen" of the same record.
        const u32 gen = number_after(text, "gen", text.find("\"val_gen\"", from) + 9);
        // Equality is expected of all four records, although kAdd is the one function that was
        // called.
        EXPECT_EQ(gen, val_gen);
        // diff_passes is the last key of a record, so stepping past it makes the next round read
        // from the following record.
        from = text.find("\"diff_passes\"", from) + 1;
        expected += std::string(entry == kAdd ? "" : ",") + "{\"addr\":\"" + hex(entry & 0x1FFFFFFFu) +
                    "\",\"state\":0,\"nranges\":1,\"crc\":\"" + hex(crc_of(entry)) + "\",\"live\":\"" +
                    hex(crc_of(entry)) + "\",\"match\":1,\"val_gen\":" + std::to_string(val_gen) +
                    ",\"gen\":" + std::to_string(gen) + ",\"dll\":0,\"diff_passes\":0}";
    }
    expected += "]";
    EXPECT_EQ(text, expected);
}

TEST_F(Readouts, CandidatesOfOneEntryShowTheDeviceTouchFlag)
{
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(call(kWrongV0), 1);
    const std::string text =
        text_of([](char *out, int size) { return overlay_loader_dump_candidates_at(kWrongV0, out, size); });
    // Taken from the text and then used for both val_gen and gen below, which ties the two
    // together as in the full dump.
    const u32 val_gen = number_after(text, "val_gen");
    EXPECT_EQ(text, "[{\"index\":1,\"addr\":\"0x00100100\",\"seg\":\"0x80000000\",\"state\":0,\"nranges\":1,\"crc\":\"" +
                        hex(crc_of(kWrongV0)) + "\",\"live\":\"" + hex(crc_of(kWrongV0)) +
                        "\",\"match\":1,\"val_gen\":" + std::to_string(val_gen) + ",\"gen\":" +
                        std::to_string(val_gen) + ",\"dll\":0,\"diff_passes\":0,\"device_touch\":1}]");
    // 0x80100004 lies 4 bytes past the entry of kAdd. The dump goes by exact entry, so an address
    // inside a function gives an empty list.
    EXPECT_EQ(text_of([](char *out, int size) { return overlay_loader_dump_candidates_at(0x80100004u, out, size); }),
              "[]");
}

TEST_F(Readouts, LazyEntriesOfOneAddress)
{
    const std::string text =
        text_of([](char *out, int size) { return overlay_loader_dump_lazy_at(kStore, out, size); });
    // kStore is the third function of the library, hence li 2. The region comes from the library's
    // file name, 80100000, while the entry keeps its own address.
    EXPECT_EQ(text, "{\"recovered_region\":\"0x00100000\",\"entries\":[{\"li\":2,\"ci\":0,\"region\":\"0x80100000\","
                    "\"entry\":\"0x80100200\",\"file\":\"80100000_00000001.so\",\"funcs\":4,\"indexed\":4,\"loaded\":1,"
                    "\"crc\":\"" +
                        hex(crc_of(kStore)) + "\",\"live\":\"" + hex(crc_of(kStore)) +
                        "\",\"match\":1,\"contains\":1}]}");
    // Changed code no longer matches.
    memory_get_ram_ptr()[(kStore & 0x1FFFFF) + 1] ^= 1;
    // The byte was changed through the raw RAM pointer, not over the bus, so the mismatch shows
    // that the dump hashes the code as it is now instead of repeating an earlier result.
    const std::string changed =
        text_of([](char *out, int size) { return overlay_loader_dump_lazy_at(kStore, out, size); });
    EXPECT_NE(changed.find("\"match\":0"), std::string::npos) << changed;
}

TEST_F(Readouts, NativeRingNewestFirst)
{
    ASSERT_EQ(call(kAdd), 1);
    ASSERT_EQ(call(kWrongV0), 1);
    // With native execution off the next call returns 0 and is counted in would_run. It adds
    // nothing to calls_total and leaves no record in the ring.
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(call(kAdd), 0);
    // Read once after the calls and expected in both records, so nothing in between may advance
    // the frame counter.
    const std::string frame = std::to_string(u32(s_frame_count));
    EXPECT_EQ(text_of(overlay_loader_dump_native_ring),
              "{\"native_exec\":0,\"calls_total\":2,\"would_run\":1,\"in_progress\":\"0x00000000\",\"recent\":["
              "{\"addr\":\"0x00100100\",\"crc\":\"" +
                  hex(crc_of(kWrongV0)) + "\",\"frame\":" + frame +
                  ",\"seq\":2,\"returned\":1},{\"addr\":\"0x00100000\",\"crc\":\"" + hex(crc_of(kAdd)) +
                  "\",\"frame\":" + frame + ",\"seq\":1,\"returned\":1}]}");
}

TEST_F(Readouts, ShadowDumpAndDetailInTheirExactFormat)
{
    overlay_loader_set_diff_mode(1);
    // The two runs differ in v0 (register 2), 0x1235 against 0x1234, and in nothing else the
    // record compares: ram_off is -1, hi and lo are 0, and the cycles are 10 on both sides (7 +
    // 3).
    ASSERT_EQ(call(kWrongV0), 1);
    // Both runs: an instruction-cache miss that fills a line from its first word (7 cycles), then
    // three instructions of one cycle.
    EXPECT_EQ(text_of(overlay_loader_dump_shadow),
              "{\"diff_mode\":1,\"shadow_calls\":1,\"divergences\":1,\"skipped_device\":0,\"interior_gated\":0,"
              "\"in_shadow\":0,\"native_exec\":1,\"escapes\":0,\"escapes_native\":0,\"records\":[{\"seq\":1,"
              "\"addr\":\"0x00100100\",\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00001235\","
              "\"reg_interp\":\"0x00001234\",\"hi\":0,\"lo\":0,\"ram_off\":-1,\"ram_native\":\"0x00000000\","
              "\"ram_interp\":\"0x00000000\",\"cycle_native\":10,\"cycle_interp\":10,\"trace_ops\":0,\"replay_ops\":0,"
              "\"trace_kind\":0,\"trace_pc\":\"0x00000000\",\"trace_addr\":\"0x00000000\","
              "\"trace_expected\":\"0x00000000\",\"trace_actual\":\"0x00000000\"}]}");
    // Registers are listed if they differ, which here leaves v0 alone; hi and lo are printed
    // whether they differ or not.
    EXPECT_EQ(text_of(overlay_loader_dump_shadow_detail),
              "{\"captured\":1,\"addr\":\"0x00100100\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x00001235\","
              "\"interp\":\"0x00001234\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},"
              "\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
}

TEST_F(Readouts, DetailNamesRegistersConventionally)
{
    // Before a divergence is captured the dump still has its full shape, with an empty register
    // list and zeroes.
    EXPECT_EQ(text_of(overlay_loader_dump_shadow_detail),
              "{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{\"native\":\"0x00000000\",\"interp\":"
              "\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    // Laid over an array reached by symbol name, so its members must keep the order and sizes used
    // there.
    struct Perturb {
        u32 offset;
        u8 mask;
    };
    // Each entry names a CPUState field by offset and a bit to change in it. kAdd agrees with the
    // interpreter otherwise, so every difference in the dump comes from these four entries.
    Perturb *p = var<Perturb>("test_perturb");
    p[0] = {u32(offsetof(CPUState, gpr[0])), 1};
    p[1] = {u32(offsetof(CPUState, gpr[1])), 2};
    p[2] = {u32(offsetof(CPUState, gpr[30])), 4};
    p[3] = {u32(offsetof(CPUState, lo)), 8};
    *var<int>("test_perturb_count") = 4;
    // Non-zero start values show that a mask changes its bit and keeps the rest: 0x10 with mask 2
    // becomes 0x12, and lo 0x77 with mask 8 becomes 0x7F, while the interpreter side keeps the
    // start values.
    cpu.gpr[1] = 0x10;
    cpu.lo = 0x77;
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(call(kAdd), 1);
    EXPECT_EQ(text_of(overlay_loader_dump_shadow_detail),
              "{\"captured\":1,\"addr\":\"0x00100000\",\"regs\":["
              "{\"r\":0,\"name\":\"zero\",\"native\":\"0x00000001\",\"interp\":\"0x00000000\"},"
              "{\"r\":1,\"name\":\"at\",\"native\":\"0x00000012\",\"interp\":\"0x00000010\"},"
              "{\"r\":30,\"name\":\"fp\",\"native\":\"0x00000004\",\"interp\":\"0x00000000\"}],"
              "\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},"
              "\"lo\":{\"native\":\"0x0000007F\",\"interp\":\"0x00000077\"}}");
}

// ---- Margins ----

struct MarginCase {
    // margin is the number of bytes that must still be free for a dump to begin another record,
    // and close is the text that ends its output.
    const char *name;
    int margin;
    std::function<int(char *, int)> dump;
    const char *close;
};

class DumpMargin : public Readouts, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(DumpMargin, StopsAddingRecordsBelowItsMarginAndClosesItsText)
{
    // Leaves something in both logs: a compared call for the shadow records, then a plain native
    // call for the ring. SetUp has switched diff mode off, so it is turned on first.
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(call(kWrongV0), 1); // a shadow record
    overlay_loader_set_diff_mode(0);
    ASSERT_EQ(call(kAdd), 1);     // a native call
    const MarginCase &c = GetParam();
    const std::string full = text_of(c.dump);
    // head is the offset just past the first '[', so everything before it is the fixed opening.
    // The first '}' after it ends the first record, which holds as long as a record contains no
    // nested object.
    const size_t head = full.find('[') + 1;
    const size_t first_end = full.find('}', head) + 1;
    ASSERT_EQ(full[head], '{') << full;
    // The room a first record needs: the margin, or itself and the closing text when that is more.
    const int record = int(first_end - head);
    const int close = int(std::strlen(c.close));
    // The extra 1 is the NUL. For the candidates dump the margin of 160 exceeds the record and its
    // closing, and head is 1, so 161 bytes admit the first record and 160 give just "[]". A shadow
    // record is longer than its margin of 200, so there its own length decides.
    const int needed = std::max(c.margin, record + close + 1);

    // One byte short of the need, the record is left out whole and the text is still closed, so
    // the output stays valid JSON.
    EXPECT_EQ(text_of(c.dump, int(head) + needed - 1), full.substr(0, head) + c.close);
    EXPECT_EQ(text_of(c.dump, int(head) + needed), full.substr(0, first_end) + c.close);
    // A null buffer or a size of 0 gives a length of 0, and the null pointer must not be written
    // through.
    EXPECT_EQ(c.dump(nullptr, 100), 0);
    char one[1] = {'x'};
    EXPECT_EQ(c.dump(one, 0), 0);
}

// The margins repeat numbers the dumps keep themselves, so a change there has to be made here too.
// The lambdas bind kAdd for dumps that take an address, which gives all five the same signature.
// The names become part of the test names, where GoogleTest wants letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Dumps, DumpMargin,
    ::testing::Values(
        MarginCase{"Candidates", 160, overlay_loader_dump_candidates, "]"},
        MarginCase{"CandidatesAt", 180,
                   [](char *out, int size) { return overlay_loader_dump_candidates_at(kAdd, out, size); }, "]"},
        MarginCase{"LazyAt", 320, [](char *out, int size) { return overlay_loader_dump_lazy_at(kAdd, out, size); },
                   "]}"},
        MarginCase{"NativeRing", 140, overlay_loader_dump_native_ring, "]}"},
        MarginCase{"Shadow", 200, overlay_loader_dump_shadow, "]}"}),
    [](const ::testing::TestParamInfo<MarginCase> &info) { return std::string(info.param.name); });

} // namespace
