// The input-route instruction histogram. A frame's rows are written at the next frame's boundary,
// so the files hold exactly one guest frame of fetches. A close that fails leaves the files
// incomplete, and a histogram run exists only for its files: it ends the process (status 4).
#include "debug/debug_input_histogram.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "debug/debug_recorders.h"
#include "debug/dump_writer.h"
#include "debug/freeze_sections.h"
#include "states/input_route_observer.h"

namespace {

// Largest distance between the first and last frame. Both ends are measured, so 7 allows eight
// frames: "10,17" is accepted and "10,18" is not.
constexpr u32 kMaxWindow = 7;
// Also bounds the digit loop in parse_range, and keeps frame numbers within the six digits of the
// file names.
constexpr u32 kMaxLastFrame = 60000;
constexpr u32 kDmaEntries = 128;

// The state of one run. A measurement lasts from one boundary call to the next, and "measuring" is
// what tells the boundary and exit code that a frame is waiting to be written.
struct Histogram {
    int configured;
    // Inclusive at both ends.
    u32 first, last;
    int measuring;
    // Set only on the way out of the process. It puts "partial-" before the file names, so a
    // cut-off frame can't be taken for a whole one.
    int partial;
    // The frame being counted. The files are named after it, not after the frame whose boundary
    // writes them.
    u32 frame;
    u64 start_cycle;
    u32 sites[PSX_INSTRUCTION_MAX_SITES];
    u32 site_count;
};

Histogram s_histogram = {};
// Kept outside Histogram because an atexit registration can't be withdrawn: a reset clears the
// run, and the next configure must not register the writer twice.
bool s_exit_registered = false;
// Set while the exit writer runs: the process is already inside exit().
bool s_in_exit = false;

// "first,last": two unsigned decimals, nothing else.
bool parse_range(const char *text, u32 *first, u32 *last)
{
    u64 values[2];
    const char *p = text;
    for (int i = 0; i < 2; ++i) {
        // Refuses an empty number, a sign or a leading space. The cast is needed because isdigit
        // is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        values[i] = 0;
        // Stops once the value has passed the limit, so a long digit string can't overflow. Digits
        // left over then fail the comma or end test.
        while (std::isdigit(static_cast<unsigned char>(*p)) && values[i] <= kMaxLastFrame)
            values[i] = values[i] * 10 + static_cast<u64>(*p++ - '0');
        if (i == 0 && *p++ != ',') return false;
    }
    // The order test comes before the subtraction, which is unsigned and would wrap for a reversed
    // range.
    if (*p != '\0' || values[1] < values[0] || values[1] - values[0] > kMaxWindow || values[1] > kMaxLastFrame)
        return false;
    *first = static_cast<u32>(values[0]);
    *last = static_cast<u32>(values[1]);
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to 16 comma-separated addresses of exactly 8 hex digits, word-aligned, no duplicates.
bool parse_sites(const char *text, u32 *sites, u32 *count)
{
    *count = 0;
    const char *p = text;
    for (;;) {
        u32 value = 0;
        // The terminator is not a hex digit, so a short address or a trailing comma returns here
        // before the pointer runs past the end.
        for (int i = 0; i < 8; ++i) {
            const int digit = hex_digit(*p++);
            if (digit < 0) return false;
            value = value << 4 | static_cast<u32>(digit);
        }
        // The capacity test comes before the store below, so a seventeenth address is refused and
        // never written.
        if (value % 4 != 0 || *count >= PSX_INSTRUCTION_MAX_SITES) return false;
        for (u32 i = 0; i < *count; ++i)
            if (sites[i] == value) return false;
        sites[(*count)++] = value;
        if (*p == '\0') return true;
        if (*p++ != ',') return false;
    }
}

// A failed close ends the process; inside the exit writer exit() is already running, and calling it
// again is undefined, so that case leaves at once.
void close_or_stop(FILE *file, bool ok, const char *message)
{
    // Closes first and looks at ok second, so the file is closed even when an earlier write
    // failed. Buffered data may only fail to reach the disk at this point.
    if (std::fclose(file) == 0 && ok) return;
    // Cleared before the process is stopped, so that an exit handler finds nothing to write and
    // doesn't start on the same frame again.
    s_histogram.measuring = 0;
    g_input_instruction_histogram_active = 0;
    if (s_in_exit) {
        const ssize_t written = write(STDERR_FILENO, message, std::strlen(message));
        (void)written;
        // Skips the remaining exit handlers and the stdio flush, which is why the message above
        // goes straight to the descriptor.
        _exit(PSX_PROFILE_STOP_UNSUPPORTED);
    }
    psx_profile_stop(PSX_PROFILE_STOP_UNSUPPORTED, "%s", message);
}

// The format must take the prefix and then the frame, in that order. A null result makes the
// callers skip that one file without ending the run.
FILE *output(const char *format, const char *prefix, u32 frame)
{
    char name[96];
    std::snprintf(name, sizeof name, format, prefix, frame);
    return input_route_observer_output(name);
}

void write_instructions(const char *prefix, u32 frame, u64 events, u64 dropped)
{
    FILE *f = output("%sinstructions-%06u.tsv", prefix, frame);
    if (!f) return;
    bool ok = std::fprintf(f, "# retained=%llu dropped=%llu start_cycle=%llu end_cycle=%llu\npc\tcount\n",
                           static_cast<unsigned long long>(events), static_cast<unsigned long long>(dropped),
                           static_cast<unsigned long long>(s_histogram.start_cycle),
                           static_cast<unsigned long long>(psx_get_cycle_count())) > 0;
    // The table has gaps, so every row is tested for use. The print stands before "&& ok" so that
    // later rows are still written after a failure, while ok stays false.
    const PsxInstructionRow *rows = input_instruction_histogram_rows();
    for (u32 i = 0; i < PSX_INSTRUCTION_ROWS; ++i)
        if (rows[i].used) ok = std::fprintf(f, "%08X\t%u\n", rows[i].address, rows[i].count) > 0 && ok;
    close_or_stop(f, ok, "instruction histogram close failed\n");
}

void write_first_sites(const char *prefix, u32 frame)
{
    FILE *f = output("%sinstruction-first-%06u.tsv", prefix, frame);
    if (!f) return;
    bool ok = std::fputs("# first observed cache-fetch site per PC; not complete retired execution; effective clock "
                         "includes unpublished charges\npc\tfirst_sequence\tfirst_cycle\teffective_cycle\tcache_tag\t"
                         "cache_active\n",
                         f) >= 0;
    const PsxInstructionRow *rows = input_instruction_histogram_rows();
    for (u32 i = 0; i < PSX_INSTRUCTION_ROWS; ++i) {
        const PsxInstructionRow &r = rows[i];
        if (!r.used) continue;
        ok = std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", r.address, static_cast<unsigned long long>(r.first_seq),
                          static_cast<unsigned long long>(r.first_cycle),
                          static_cast<unsigned long long>(r.first_effective_cycle), r.cache_tag,
                          static_cast<int>(r.cache_active)) > 0 &&
             ok;
    }
    close_or_stop(f, ok, "histogram first-site close failed\n");
}

// Row i of the contexts belongs to row i of the sites. Both files print the site's sequence
// number, which is the key for joining them.
void write_sites(const char *prefix, u32 frame, u32 retained, u32 dropped)
{
    const PsxInstructionSiteRow *sites = input_instruction_histogram_site_rows();
    const PsxInstructionContextRow *contexts = input_instruction_histogram_context_rows();
    if (FILE *f = output("%sinstruction-sites-%06u.tsv", prefix, frame)) {
        bool ok = std::fprintf(f, "# selected cache-fetch sites; retained=%u dropped=%u; cycles before fetch; effective "
                                  "clock includes unpublished charges\npc\tsequence\tcycle\teffective_cycle\tcache_tag\t"
                                  "cache_active\n",
                               retained, dropped) > 0;
        for (u32 i = 0; i < retained; ++i)
            ok = std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", sites[i].address,
                              static_cast<unsigned long long>(sites[i].seq), static_cast<unsigned long long>(sites[i].cycle),
                              static_cast<unsigned long long>(sites[i].effective_cycle), sites[i].cache_tag,
                              static_cast<int>(sites[i].cache_active)) > 0 &&
                 ok;
        close_or_stop(f, ok, "instruction sites close failed\n");
    }
    if (FILE *f = output("%sinstruction-context-%06u.tsv", prefix, frame)) {
        bool ok = std::fputs("# passive context at selected pre-fetch sites; same sequence as instruction-sites; no "
                             "device service\npc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\t"
                             "slice_committed\tslices\ttakes\n",
                             f) >= 0;
        for (u32 i = 0; i < retained; ++i) {
            const PsxInstructionContextRow &c = contexts[i];
            ok = std::fprintf(f, "%08X\t%llu\t%d\t%d\t%08X\t%08X\t%08X\t%08X\t%llu\t%llu\n", sites[i].address,
                              static_cast<unsigned long long>(sites[i].seq), static_cast<int>(c.precise_mode),
                              static_cast<int>(c.in_exception), c.i_stat, c.i_mask, c.last_slice_block,
                              c.last_committed_slice, static_cast<unsigned long long>(c.slices_fired),
                              static_cast<unsigned long long>(c.slice_irqs_taken)) > 0 &&
                 ok;
        }
        close_or_stop(f, ok, "instruction context close failed\n");
    }
}

void write_section(const char *format, const char *prefix, u32 frame, void (*section)(DumpWriter *, u32), u32 limit,
                   const char *message)
{
    FILE *f = output(format, prefix, frame);
    if (!f) return;
    // The section writes to the descriptor directly, past the stdio buffer, so that buffer is
    // emptied first to keep the output in order.
    bool ok = std::fflush(f) == 0;
    char buffer[4096];
    DumpWriter w;
    dump_writer_init(&w, fileno(f), buffer, sizeof buffer);
    section(&w, limit);
    dump_writer_text(&w, "\n");
    // Has to come before the close: the pending text sits in the local buffer and the descriptor
    // ends with the file. It stands left of "&& ok" so that it runs in any case.
    ok = dump_writer_flush(&w) == 0 && ok;
    close_or_stop(f, ok, message);
}

// Must run while the tables still hold the finished frame, that is, before the next clear. The
// counters are fetched once, so the files agree on them.
void write_frame(u32 frame)
{
    const char *prefix = s_histogram.partial ? "partial-" : "";
    u64 events = 0, dropped = 0;
    u32 retained = 0, site_dropped = 0;
    input_instruction_histogram_counters(&events, &dropped, &retained, &site_dropped);
    write_instructions(prefix, frame, events, dropped);
    write_first_sites(prefix, frame);
    if (s_histogram.site_count) write_sites(prefix, frame, retained, site_dropped);
    write_section("%sdma-at-%06u.json", prefix, frame, debug_server_freeze_dump_dma_trace_json, kDmaEntries,
                  "histogram DMA context close failed\n");
    write_section("%ssio-at-%06u.json", prefix, frame, debug_server_freeze_dump_sio_pc_json, 0,
                  "histogram SIO context close failed\n");
}

void exit_writer(void) { debug_input_histogram_exit(); }

} // namespace

// Returns 1 when neither variable is set, since no histogram is wanted, but 0 for sites without a
// range or for text that doesn't parse. Parsing fills a local copy, so a refusal leaves the
// current state as it was.
int debug_input_histogram_configure(void)
{
    const char *range = std::getenv("PSX_INPUT_HISTOGRAM_RANGE");
    const char *sites = std::getenv("PSX_INPUT_HISTOGRAM_SITES");
    if (!range) return sites ? 0 : 1;
    Histogram h = {};
    if (!parse_range(range, &h.first, &h.last)) return 0;
    if (sites && !parse_sites(sites, h.sites, &h.site_count)) return 0;
    if (!s_exit_registered) s_exit_registered = std::atexit(exit_writer) == 0;
    h.configured = 1;
    s_histogram = h;
    input_instruction_histogram_set_sites(h.sites, h.site_count);
    g_input_instruction_histogram_callback = input_instruction_histogram_record;
    // Frame 0 has no earlier frame whose end could open it, so its measurement starts here.
    if (h.first == 0) debug_input_histogram_boundary(0);
    return 1;
}

// Closes the running frame and then perhaps opens the new one. With range "10,11", boundary 10
// starts counting, 11 writes frame 10 and starts again, and 12 writes frame 11 and leaves counting
// off.
void debug_input_histogram_boundary(s64 frame)
{
    if (s_histogram.measuring) {
        // Counting stops before the files are written, so the tables hold still while they are
        // read.
        g_input_instruction_histogram_active = 0;
        write_frame(s_histogram.frame);
        s_histogram.measuring = 0;
    }
    if (!s_histogram.configured || frame < s_histogram.first || frame > s_histogram.last) return;
    input_instruction_histogram_clear();
    s_histogram.frame = static_cast<u32>(frame);
    s_histogram.start_cycle = psx_get_cycle_count();
    s_histogram.measuring = 1;
    // Raised last, after the tables are cleared and the start cycle is taken, so no fetch is
    // counted into a half-prepared frame.
    g_input_instruction_histogram_active = 1;
}

void debug_input_histogram_exit(void)
{
    if (!s_histogram.measuring) return;
    s_in_exit = true;
    s_histogram.partial = 1;
    // Frame -1 lies below every possible range, so this writes the open frame and starts no other.
    debug_input_histogram_boundary(-1);
    s_in_exit = false;
}

// Drops a frame in progress without writing it. The exit writer stays registered but returns at
// once, because "measuring" is now zero.
void debug_input_histogram_reset(void)
{
    s_histogram = Histogram{};
    g_input_instruction_histogram_active = 0;
    input_instruction_histogram_set_sites(nullptr, 0);
}
