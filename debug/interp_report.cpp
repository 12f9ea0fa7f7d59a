// The interpreter report, written with the crash-safe text builder: one failed append spoils the
// whole text, which then reads as an empty buffer and -1.
#include "debug/interp_report.h"

#include "core/text_source_guard.h"
#include "debug/report_text.h"
#include "exec/dirty_ram_interp.h"
#include "exec/interp_diag.h"
#include "exec/overlay_shadow.h"

namespace {

// Groups per-address interpreter counters by memory region, picks the most-hit addresses and
// writes them as JSON beside the text guard's state and the loader's miss counters.
// psx_interp_report_input_live gathers the numbers into one struct and psx_interp_report_json
// turns such a struct into text, so the writer also works on input filled in by other means. Run
// and miss counters appear in total, since game entry and before it. The write functions emit
// fragments, some of which leave braces open for a later one to close, so their order in
// write_report is part of the format.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
// The index is what place_of returns; the live sums and the preload arrays follow the same order.
constexpr const char *kPlaceNames[PSX_INTERP_PLACES] = {"kernel", "text", "overlay"};
constexpr const char *kRunNames[PSX_INTERP_RUN_COUNTERS] = {"blocks_run", "insns_run", "aborts", "guard_yields",
                                                            "native_handoffs"};
constexpr const char *kMissSetNames[2] = {"above_kernel", "kernel"};
// Indexed by miss reason. The array's length comes from PSX_INTERP_MISS_REASONS, so raising that
// count without adding a name would leave a null pointer at the end.
constexpr const char *kMissNames[PSX_INTERP_MISS_REASONS] = {
    "miss_cached", "no_unit",  "stale_bytes", "outside_window",        "device_touch",            "native_off",
    "diff_gate",   "rank",     "bad_entry",   "modified_text_backoff", "modified_text_load_bound"};

struct PlaceSums {
    u32 addresses[PSX_INTERP_PLACES];
    u64 hits[PSX_INTERP_PLACES];
    u64 entries[PSX_INTERP_PLACES];
};

struct Hottest {
    const DirtyRamPcEntry *entry[PSX_INTERP_HOTTEST_MAX];
    int count;
};

// Whatever is neither kernel nor text counts as overlay, including an address in a gap between
// kernel_end and text_lo.
int place_of(u32 pc, const PsxInterpReportInput *in)
{
    // Dropping the top three bits folds mirrored addresses together: 0x80012340 and 0xA0012340
    // both become 0x00012340. The input's bounds are compared with this masked value, so they must
    // be given in the same form.
    const u32 phys = pc & kPhysMask;
    if (phys < in->kernel_end)
        return 0;
    if (phys >= in->text_lo && phys < in->text_hi)
        return 1;
    return 2;
}

// Equal hit counts fall back to the lower pc, so the order of the list does not depend on where
// the addresses sit in the table.
bool hotter(const DirtyRamPcEntry *a, const DirtyRamPcEntry *b)
{
    return a->hits > b->hits || (a->hits == b->hits && a->pc < b->pc);
}

// Keeps the list sorted, hottest first, by inserting one entry at a time into a fixed array, which
// needs no allocation. It stores pointers, so the table must outlive the list.
void offer_hottest(Hottest &hot, const DirtyRamPcEntry *e)
{
    int at;
    if (hot.count < PSX_INTERP_HOTTEST_MAX) {
        at = hot.count++;
    } else {
        if (!hotter(e, hot.entry[PSX_INTERP_HOTTEST_MAX - 1]))
            return;
        // In a full list the newcomer takes over the last index, and the entry there drops out
        // when it is overwritten.
        at = PSX_INTERP_HOTTEST_MAX - 1;
    }
    // Colder entries move down one step until the place is found: offering 7 hits to 9, 5, 2 moves
    // 2 and then 5, and gives 9, 7, 5, 2.
    while (at > 0 && hotter(e, hot.entry[at - 1])) {
        hot.entry[at] = hot.entry[at - 1];
        --at;
    }
    hot.entry[at] = e;
}

// Writes only the members; the caller writes the braces around them, whereas write_run writes its
// own.
void write_places(ReportText *t, const u32 addresses[], const u64 hits[], const u64 entries[])
{
    for (int p = 0; p < PSX_INTERP_PLACES; ++p) {
        report_text_str(t, p == 0 ? "\"" : ", \"");
        report_text_str(t, kPlaceNames[p]);
        report_text_str(t, "\": {\"addresses\": ");
        report_text_dec(t, addresses[p]);
        report_text_str(t, ", \"hits\": ");
        report_text_dec(t, hits[p]);
        report_text_str(t, ", \"entries\": ");
        report_text_dec(t, entries[p]);
        report_text_str(t, "}");
    }
}

void write_run(ReportText *t, const u64 run[])
{
    report_text_str(t, "{");
    for (int i = 0; i < PSX_INTERP_RUN_COUNTERS; ++i) {
        report_text_str(t, i == 0 ? "\"" : ", \"");
        report_text_str(t, kRunNames[i]);
        report_text_str(t, "\": ");
        report_text_dec(t, run[i]);
    }
    report_text_str(t, "}");
}

// The key brings its own separator, quotes and colon, and may open a nested object. The value is a
// quoted string because JSON has no hexadecimal numbers.
void write_hex_member(ReportText *t, const char *key, u32 value)
{
    report_text_str(t, key);
    report_text_str(t, "\"");
    report_text_hex8(t, value);
    report_text_str(t, "\"");
}

// Opens the root object, which the last string of write_report closes.
void write_text_guard(ReportText *t, const PsxInterpReportInput *in)
{
    report_text_str(t, "{\n    \"text_guard\": {\"armed\": ");
    report_text_dec(t, in->armed ? 1 : 0);
    write_hex_member(t, ", \"lo\": ", in->lo);
    write_hex_member(t, ", \"hi\": ", in->hi);
    report_text_str(t, ", \"foreign_pages\": ");
    report_text_dec(t, in->foreign_pages);
    report_text_str(t, ", \"native_blocked\": ");
    report_text_dec(t, in->native_blocked);
    report_text_str(t, ", \"diverged_pages\": ");
    report_text_dec(t, in->diverged_pages);
    report_text_str(t, ", \"exact_mismatches\": ");
    report_text_dec(t, in->exact_mismatches);
    write_hex_member(t, ", \"last_mismatch\": {\"range\": ", in->mismatch_range);
    report_text_str(t, ", \"len\": ");
    report_text_dec(t, in->mismatch_len);
    write_hex_member(t, ", \"at\": ", in->mismatch_at);
    report_text_str(t, ", \"live_byte\": ");
    report_text_dec(t, in->mismatch_live_byte);
    report_text_str(t, ", \"image_byte\": ");
    report_text_dec(t, in->mismatch_image_byte);
    report_text_str(t, "}},\n");
    write_hex_member(t, "    \"ranges\": {\"kernel_end\": ", in->kernel_end);
    write_hex_member(t, ", \"text_lo\": ", in->text_lo);
    write_hex_member(t, ", \"text_hi\": ", in->text_hi);
    report_text_str(t, "},\n    \"interpreter\": ");
    write_run(t, in->run);
    report_text_str(t, ",\n");
}

// Starts by closing the preload object that write_report left open, and ends by closing
// per_address.
void write_hottest(ReportText *t, const PsxInterpReportInput *in, const Hottest &hot)
{
    report_text_str(t, "}, \"hottest_max\": ");
    report_text_dec(t, PSX_INTERP_HOTTEST_MAX);
    report_text_str(t, ", \"hottest\": [");
    for (int i = 0; i < hot.count; ++i) {
        const DirtyRamPcEntry *e = hot.entry[i];
        report_text_str(t, i == 0 ? "\n      " : ",\n      ");
        write_hex_member(t, "{\"pc\": ", e->pc);
        report_text_str(t, ", \"place\": \"");
        report_text_str(t, kPlaceNames[place_of(e->pc, in)]);
        report_text_str(t, "\", \"hits\": ");
        report_text_dec(t, e->hits);
        report_text_str(t, ", \"entries\": ");
        report_text_dec(t, e->entries);
        report_text_str(t, ", \"insns\": ");
        report_text_dec(t, e->insns);
        write_hex_member(t, ", \"last_caller_ra\": ", e->ext_ra);
        write_hex_member(t, ", \"unit_crc\": ", e->occ_crc);
        report_text_str(t, ", \"unit_valid\": ");
        report_text_dec(t, e->occ_ok);
        report_text_str(t, "}");
    }
    report_text_str(t, hot.count > 0 ? "\n    ]},\n" : "]},\n");
}

// Each counter of the two sets through value(set, reason).
template <typename Value> void write_miss_sets(ReportText *t, Value value)
{
    // Set 0 is above the kernel window and set 1 inside it, matching the first index of the miss
    // arrays.
    for (int set = 0; set < 2; ++set) {
        report_text_str(t, set == 0 ? "\"" : ", \"");
        report_text_str(t, kMissSetNames[set]);
        report_text_str(t, "\": {");
        for (int r = 0; r < PSX_INTERP_MISS_REASONS; ++r) {
            report_text_str(t, r == 0 ? "\"" : ", \"");
            report_text_str(t, kMissNames[r]);
            report_text_str(t, "\": ");
            report_text_dec(t, value(set, r));
        }
        report_text_str(t, "}");
    }
}

// Walks the table once for both the place sums and the hottest list, then writes the sections in
// their fixed order.
void write_report(ReportText *t, const PsxInterpReportInput *in)
{
    const PsxInterpPreload &pre = in->preload;
    const int started = pre.game_started ? 1 : 0;
    PlaceSums live{};
    Hottest hot{};
    u32 live_addresses = 0;
    // A null table gives zero sums and an empty list; table_size is still reported as it was
    // passed.
    for (u32 i = 0; in->table != nullptr && i < in->table_size; ++i) {
        const DirtyRamPcEntry *e = &in->table[i];
        // A slot without a pc or without hits holds nothing to count.
        if (e->pc == 0 || e->hits == 0)
            continue;
        const int place = place_of(e->pc, in);
        ++live_addresses;
        ++live.addresses[place];
        live.hits[place] += e->hits;
        live.entries[place] += e->entries;
        offer_hottest(hot, e);
    }

    write_text_guard(t, in);
    u64 after[PSX_INTERP_RUN_COUNTERS];
    for (int i = 0; i < PSX_INTERP_RUN_COUNTERS; ++i)
        after[i] = psx_interp_after_entry(in->run[i], pre.run[i], started);
    report_text_str(t, "    \"interpreter_after_game_entry\": ");
    write_run(t, after);
    report_text_str(t, ",\n    \"per_address\": {\"table_size\": ");
    report_text_dec(t, in->table_size);
    report_text_str(t, ", \"addresses\": ");
    report_text_dec(t, live_addresses);
    report_text_str(t, ", \"by_place\": {");
    write_places(t, live.addresses, live.hits, live.entries);
    report_text_str(t, "}, \"preload\": {\"game_started\": ");
    report_text_dec(t, static_cast<u64>(started));
    report_text_str(t, ", \"frame\": ");
    report_text_dec(t, pre.frame);
    report_text_str(t, ", \"addresses\": ");
    // Widening the first term makes the whole sum 64-bit, so three large 32-bit counts cannot
    // wrap.
    report_text_dec(t, u64(pre.addresses[0]) + pre.addresses[1] + pre.addresses[2]);
    report_text_str(t, ", \"by_place\": {");
    write_places(t, pre.addresses, pre.hits, pre.entries);
    report_text_str(t, "}, \"interpreter\": ");
    // Until the game has started, everything counted so far is preload. With a total of 500 and
    // 200 at game entry this shows 200 and the section above 300; before game entry they show 500
    // and 0.
    write_run(t, started ? pre.run : in->run);
    write_hottest(t, in, hot);

    report_text_str(t, "    \"loader_miss\": {");
    write_miss_sets(t, [&](int set, int r) { return in->miss[set][r]; });
    report_text_str(t, "},\n    \"loader_miss_after_game_entry\": {");
    write_miss_sets(t, [&](int set, int r) {
        return psx_interp_after_entry(in->miss[set][r], pre.miss[set][r], started);
    });
    report_text_str(t, "},\n    \"loader_miss_preload\": {");
    write_miss_sets(t, [&](int set, int r) { return started ? pre.miss[set][r] : in->miss[set][r]; });
    report_text_str(t, "}\n  }");
}

} // namespace

int psx_interp_report_json(char *buf, int size, const PsxInterpReportInput *in)
{
    if (buf == nullptr || size <= 0)
        return -1;
    ReportText t;
    report_text_init(&t, buf, static_cast<size_t>(size));
    // Tested after the builder is set up, so that a null input still leaves the buffer emptied.
    if (in == nullptr)
        return -1;
    // The whole report is one piece, so the single check at its end covers every append and no
    // half-written JSON is returned.
    report_text_piece_begin(&t);
    write_report(&t, in);
    if (!report_text_piece_end(&t))
        return -1;
    return static_cast<int>(t.length);
}

// The comparison keeps the unsigned subtraction from wrapping: a total of 40 against 100 before
// gives 0, not a huge count.
u64 psx_interp_after_entry(u64 total, u64 before, int started)
{
    return started && total >= before ? total - before : 0;
}

const char *psx_interp_miss_reason_name(u32 reason)
{
    return reason < PSX_INTERP_MISS_REASONS ? kMissNames[reason] : "unknown";
}

void psx_interp_report_input_live(PsxInterpReportInput *in)
{
    *in = PsxInterpReportInput{};
    in->armed = dirty_ram_text_image_range(&in->lo, &in->hi) ? 1 : 0;
    in->foreign_pages = dirty_ram_text_foreign_pages();
    in->native_blocked = dirty_ram_text_native_blocked();
    in->diverged_pages = dirty_ram_text_diverged_pages();
    // Zeroed first, so the mismatch fields read 0 if the call below leaves it untouched.
    PsxTextMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&in->exact_mismatches, &last);
    in->mismatch_range = last.range_start;
    in->mismatch_len = last.range_length;
    in->mismatch_at = last.address;
    in->mismatch_live_byte = last.live_byte;
    in->mismatch_image_byte = last.image_byte;
    // The lowest 64 KiB count as kernel: 0xFFFF is inside, 0x10000 is not.
    in->kernel_end = 0x10000u;
    in->text_lo = g_text_image_lo;
    // The upper text bound is not the guard's hi, so the text place and the guarded range can
    // differ.
    in->text_hi = g_overlay_region_floor;
    // These indices must keep the order of kRunNames, which labels them by position.
    in->run[0] = g_dirty_ram_blocks_run;
    in->run[1] = g_dirty_ram_insns_run;
    in->run[2] = g_dirty_ram_aborts;
    in->run[3] = g_dirty_ram_guard_yields;
    in->run[4] = g_dirty_ram_native_handoffs;
    // The table is pointed to, not copied: the report shows its entries as they are when it is
    // written, which may be later than the counters above.
    in->table = g_dirty_ram_pc_table;
    in->table_size = PSX_DIRTY_PC_TABLE_ENTRIES;
    overlay_loader_get_miss_reasons(in->miss[0], in->miss[1]);
    dirty_ram_pc_table_preload(&in->preload);
}
