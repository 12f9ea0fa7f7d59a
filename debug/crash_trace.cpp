// The last-run report and the ways out of the process. The report is built from fixed static
// buffers with the crash-safe text builder and written with open/write/close, because the
// fatal-signal handler builds it after a fault that may lie inside the allocator or stdio.
#include "debug/crash_trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "core/cpu_state.h"
#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "debug/interp_report.h"
#include "debug/report_text.h"
#include "debug/segment_miss.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dispatch_probe.h"
#include "exec/interp_diag.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_capture_store.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_shadow.h"
#include "host/start_refusal.h"
#include "netplay/psx_netplay.h"

// Builds a JSON report of the emulator's state and writes it to one file when the process ends,
// whether by an ordinary exit, a signal or a fatal halt. The entry points all lead to one builder,
// which appends the members in a fixed order through small text writers and static scratch
// buffers. Soft signals only raise a flag that the emulation thread polls, while fatal signals
// write the report on the spot and then die of the same signal. The fatal reason is shared by
// these routes: once set, it keeps the exit handler from replacing the fatal report with an
// ordinary one.
extern "C" const char g_psx_build_description[];

// Null until something fatal happens. The pointer is kept, not a copy, so the text has to live
// until the process ends.
const char *g_psx_fatal_reason = nullptr;
u32 g_psx_recursion_func = 0;
u32 g_psx_recent_fn[PSX_RECENT_FN_RING] = {};
// A running total rather than a slot number: the report takes it modulo the ring size to find an
// entry, and reads it as the number of calls recorded.
u32 g_psx_recent_fn_i = 0;

namespace {

constexpr u32 kScratchpadBase = 0x1F800000u;
constexpr u32 kScratchpadSize = 1024;
constexpr u32 kDispatchRing = 65536;
// The dispatch ring is much longer than what the report shows; only the newest entries up to this
// number are listed.
constexpr u32 kDispatchTailMax = 256;
constexpr u32 kUnknownTailMax = 50;
constexpr int kSegmentTopMax = 50;
// The two stops limit the escaped texts, and their buffers are two bytes longer than the stop.
// Change a stop and its buffer follows, since both are derived from the same constant.
constexpr size_t kReasonStop = 382;
constexpr size_t kDegradedStop = 638;
// Must be at least as large as the text write_dirty_block_tail can produce, closing brace
// included. A field added there may call for a larger reserve, or a full report would lose its
// end.
constexpr size_t kLastMemberReserve = 512;
// The coprocessor 0 register numbers of the MIPS status, cause and exception-PC registers.
constexpr int kSrIndex = 12, kCauseIndex = 13, kEpcIndex = 14;
// Written into the JSON without escaping, so this text must stay free of quotes, backslashes and
// line breaks.
constexpr const char *kSettingsNotice =
    "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines are ignored "
    "and the game's own values are used. To choose a value yourself, save the settings once in the launcher "
    "and add the line again.";

// Holds a pointer to the caller's text. It is volatile because the soft-exit handler can set it
// between two instructions of the main program.
const char *volatile s_exit_origin = nullptr;
volatile sig_atomic_t s_halted = 0;
volatile sig_atomic_t s_soft_exit_pending = 0; // the signal number of a pending soft exit
// Set while a signal handler builds the report: writers that take a lock are then left out, since
// the signal may have come while this thread held it.
volatile sig_atomic_t s_in_signal = 0;
char s_signal_reason[64];
// Where the report goes, made before any signal can want it.
char s_report_path[4096] = PSX_LAST_RUN_REPORT_FILE;
int s_settings_file_format = 0;
int s_settings_current_format = 0;
int s_settings_boot_keys_ignored = 0;

// The work buffers are static because the fatal handler runs on a 256 KiB alternate stack, which
// the 1 MiB s_xprobe alone would overflow. It also means that two reports cannot be built at the
// same time.
char s_report[PSX_CRASH_REPORT_CAPACITY];
char s_reason[kReasonStop + 2];
char s_degraded[kDegradedStop + 2];
char s_escaped_small[256];
char s_refusal[7072];
char s_launcher_status[3904];
char s_interp[16384];
char s_capture_queue[512];
char s_reentry[8192];
char s_xprobe[1048576];
char s_ce_profile[49152];
// As large as the scratchpad, the longest peek the report makes. A longer peek needs a larger
// buffer, since write_peek does not clip the length.
u8 s_peek[kScratchpadSize];
u32 s_seg_addresses[kSegmentTopMax], s_seg_homes[kSegmentTopMax], s_seg_kinds[kSegmentTopMax];
u64 s_seg_counts[kSegmentTopMax];
PsxInterpReportInput s_interp_input;
// An ordinary end leaves out the interpreter's detail: it walks the whole per-address table
// (12 MiB, mostly pages the run never touched), which would cost a short run a fifth of its time,
// and it matters only to someone looking into an abnormal stop.
enum class ReportDepth { ordinary_end, abnormal_stop };
alignas(16) char s_alt_stack[256 * 1024];

// ---- Small writers over the report text ----

struct Obj {
    ReportText *t;
    bool first;
};

void key(ReportText *t, const char *indent, const char *name)
{
    report_text_str(t, indent);
    report_text_str(t, "\"");
    report_text_str(t, name);
    report_text_str(t, "\": ");
}

void top_key(ReportText *t, const char *name) { key(t, "  ", name); }

// Starts with first set, so that the first member gets no comma before it. The caller has to end
// the object with obj_close or, when its last member is a list, with list_close.
Obj obj_open(ReportText *t, const char *name)
{
    top_key(t, name);
    report_text_str(t, "{\n");
    return Obj{t, true};
}

void obj_key(Obj &o, const char *name)
{
    // The comma goes before a member instead of after it, so the object needs no knowledge of
    // which member is the last: two members give one comma, a single one gives none.
    if (!o.first)
        report_text_str(o.t, ",\n");
    o.first = false;
    key(o.t, "    ", name);
}

void obj_dec(Obj &o, const char *name, u64 value)
{
    obj_key(o, name);
    report_text_dec(o.t, value);
}

void obj_hex8(Obj &o, const char *name, u32 value)
{
    obj_key(o, name);
    report_text_str(o.t, "\"");
    report_text_hex8(o.t, value);
    report_text_str(o.t, "\"");
}

// For text that may hold characters JSON does not allow in a string. The shared scratch buffer is
// copied into the report before returning, so the next call may reuse it.
void obj_escaped(Obj &o, const char *name, const char *text)
{
    obj_key(o, name);
    report_text_str(o.t, "\"");
    const size_t n = report_text_escape(s_escaped_small, text, sizeof s_escaped_small - 2, 1);
    report_text_bytes(o.t, s_escaped_small, n);
    report_text_str(o.t, "\"");
}

// Ends with a comma because another top-level member has to follow. The report's final object must
// therefore be closed through list_close with last set.
void obj_close(Obj &o) { report_text_str(o.t, "\n  },\n"); }

// A list member, the last of its object: "key": [items] closed with the object.
void list_open(Obj &o, const char *name)
{
    obj_key(o, name);
    report_text_str(o.t, "[");
}

void list_close(Obj &o, bool last = false) { report_text_str(o.t, last ? "]\n  }\n" : "]\n  },\n"); }

void quoted_hex8(ReportText *t, u32 value)
{
    report_text_str(t, "\"");
    report_text_hex8(t, value);
    report_text_str(t, "\"");
}

// Writes one member of a single-line object. Here the caller says which member is the first, as
// there is no Obj to remember it.
void compact_hex8(ReportText *t, const char *name, u32 value, bool first = false)
{
    report_text_str(t, first ? "\"" : ",\"");
    report_text_str(t, name);
    report_text_str(t, "\":");
    quoted_hex8(t, value);
}

void compact_dec(ReportText *t, const char *name, u64 value, bool first = false)
{
    report_text_str(t, first ? "\"" : ",\"");
    report_text_str(t, name);
    report_text_str(t, "\":");
    report_text_dec(t, value);
}

// Writes the text as it stands, so it must already be escaped or be known to need no escaping.
void line_string(ReportText *t, const char *name, const char *text)
{
    top_key(t, name);
    report_text_str(t, "\"");
    report_text_str(t, text);
    report_text_str(t, "\",\n");
}

void line_dec(ReportText *t, const char *name, u64 value)
{
    top_key(t, name);
    report_text_dec(t, value);
    report_text_str(t, ",\n");
}

void line_hex8(ReportText *t, const char *name, u32 value)
{
    top_key(t, name);
    quoted_hex8(t, value);
    report_text_str(t, ",\n");
}

// The text has to be a complete JSON value, such as an object, {} or null, because it is placed
// after the key without quotes.
void line_raw(ReportText *t, const char *name, const char *text, int length)
{
    top_key(t, name);
    report_text_bytes(t, text, static_cast<size_t>(length));
    report_text_str(t, ",\n");
}

void hex_bytes(ReportText *t, const u8 *bytes, u32 length)
{
    for (u32 i = 0; i < length; ++i)
        report_text_hex(t, bytes[i], 2, 0);
}

// ---- Time stamp without the C library's time zone machinery ----

void format_timestamp(char out[64])
{
    const time_t now = time(nullptr);
    out[0] = '\0';
    // A clock before 1970 or a failed time call leaves the stamp an empty string, and the
    // arithmetic below can rely on values that are not negative.
    if (now < 0)
        return;
    s64 days = static_cast<s64>(now / 86400);
    s64 secs = static_cast<s64>(now % 86400);
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // Splits the day count into 400-year eras of 146,097 days, after which the calendar repeats.
    // For day 0 of Unix time the shifted count is 719,468, which gives era 4 and day 135,080 of
    // that era.
    const s64 era = days / 146097;
    const s64 doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. Day 135,080 gives (135,080 - 92 + 3 - 0) /
    // 365 = 369, the year within the era.
    const s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, so the leap day falls at the end of the year and needs no
    // special case. In the example doy is 306 and mp is 10, which gives day 1 of month 1.
    const s64 mp = (5 * doy + 2) / 153;
    const s64 day = doy - (153 * mp + 2) / 5 + 1;
    const s64 month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1: 369 + 1,600 +
    // 1 = 1970.
    const s64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    ReportText t;
    report_text_init(&t, out, 64);
    report_text_dec(&t, static_cast<u64>(year));
    const s64 parts[5] = {month, day, secs / 3600, secs / 60 % 60, secs % 60};
    const char *before[5] = {"-", "-", "T", ":", ":"};
    for (int i = 0; i < 5; ++i) {
        report_text_str(&t, before[i]);
        // Tens and units are written separately to keep the leading zero: 7 becomes 07. A day time
        // of 45,296 seconds comes out as 12:34:56.
        report_text_dec(&t, static_cast<u64>(parts[i] / 10));
        report_text_dec(&t, static_cast<u64>(parts[i] % 10));
    }
    report_text_str(&t, "Z");
}


// ---- The report's members ----

void write_head(ReportText *t, const char *timestamp, bool degraded)
{
    line_string(t, "reason", s_reason);
    // Read once into a local, since a signal handler may change the variable between the null test
    // and its use.
    const char *origin = s_exit_origin;
    line_string(t, "exit_origin", origin != nullptr ? origin : "unknown");
    line_dec(t, "autocompile_degraded", degraded ? 1 : 0);
    line_string(t, "autocompile_degraded_reason", s_degraded);
    line_string(t, "build", g_psx_build_description);
    line_string(t, "timestamp", timestamp);
    line_dec(t, "frame", s_frame_count);
    top_key(t, "dispatch_depth");
    report_text_signed(t, g_psx_dispatch_depth);
    report_text_str(t, ",\n");
    line_hex8(t, "last_func_addr", g_debug_current_func_addr);
    line_hex8(t, "last_store_pc", g_debug_last_store_pc);
}

void write_interp_unsupported(ReportText *t)
{
    Obj o = obj_open(t, "interp_unsupported");
    obj_dec(o, "midblock_count", g_dirty_ram_unsupported_midblock);
    obj_hex8(o, "pc", g_dirty_ram_last_unsupported_pc);
    obj_hex8(o, "insn", g_dirty_ram_last_unsupported_insn);
    const char *why = g_dirty_ram_last_unsupported_reason;
    obj_escaped(o, "reason", why != nullptr ? why : "(none)");
    obj_hex8(o, "block_entry", g_dirty_ram_last_unsupported_entry);
    obj_hex8(o, "entry_ra", g_dirty_ram_last_unsupported_entry_ra);
    obj_hex8(o, "entry_sp", g_dirty_ram_last_unsupported_entry_sp);
    obj_dec(o, "insns_into_block", g_dirty_ram_last_unsupported_insns);
    obj_close(o);
}

// A writer's text, or "null" when it wrote nothing.
void write_nullable(ReportText *t, const char *name, char *buf, size_t size, size_t (*writer)(char *, size_t))
{
    const size_t n = writer(buf, size);
    // A length that reaches the buffer's size means the text did not fit. Cut JSON would spoil the
    // whole report, so null is written in its place.
    if (n > 0 && n < size)
        line_raw(t, name, buf, static_cast<int>(n));
    else
        line_raw(t, name, "null", 4);
}

void write_changethread(ReportText *t)
{
    PsxChangeThreadInHandlerStats s{};
    psx_changethread_in_handler_stats(&s);
    Obj o = obj_open(t, "changethread_in_handler");
    obj_dec(o, "switches", s.switches);
    obj_dec(o, "same_thread", s.same_thread);
    obj_dec(o, "not_taken", s.not_taken);
    obj_hex8(o, "first_epc", s.first_epc);
    obj_dec(o, "first_frame", s.first_frame);
    obj_hex8(o, "first_target", s.first_target);
    obj_close(o);
}

void write_interp_detail(ReportText *t, ReportDepth depth)
{
    // The member is still written, as an empty object, so a reader finds the same key in both
    // kinds of report.
    if (depth == ReportDepth::ordinary_end) {
        line_raw(t, "interp_detail", "{}", 2);
        return;
    }
    psx_interp_report_input_live(&s_interp_input);
    const int n = psx_interp_report_json(s_interp, sizeof s_interp, &s_interp_input);
    if (n > 0)
        line_raw(t, "interp_detail", s_interp, n);
    else
        line_raw(t, "interp_detail", "{}", 2);
}

void write_capture_queue(ReportText *t)
{
    // The queue's writer is not called in signal context, where waiting for its lock could hang
    // the process; the member then reads {}.
    const int n = s_in_signal ? 0 : overlay_capture_queue_report_json(s_capture_queue, sizeof s_capture_queue);
    if (n > 0 && n < static_cast<int>(sizeof s_capture_queue))
        line_raw(t, "overlay_capture_queue", s_capture_queue, n);
    else
        line_raw(t, "overlay_capture_queue", "{}", 2);
}

void write_settings(ReportText *t)
{
    top_key(t, "settings");
    report_text_str(t, "{\"file_format\": ");
    report_text_signed(t, s_settings_file_format);
    report_text_str(t, ", \"current_format\": ");
    report_text_signed(t, s_settings_current_format);
    report_text_str(t, ", \"boot_keys_ignored\": ");
    report_text_dec(t, s_settings_boot_keys_ignored ? 1 : 0);
    report_text_str(t, ", \"notice\": \"");
    report_text_str(t, s_settings_boot_keys_ignored ? kSettingsNotice : "");
    report_text_str(t, "\"},\n");
}

void write_kbless(ReportText *t)
{
    u32 rows = 0, capacity = 0;
    const int fits = psx_kernel_bless_table_fits(&rows, &capacity);
    u64 stats[8] = {};
    u64 paranoid[5] = {};
    psx_kernel_bless_stats(stats);
    psx_kernel_bless_paranoid_stats(paranoid);
    Obj o = obj_open(t, "kbless");
    obj_dec(o, "table_entries", rows);
    obj_dec(o, "capacity", capacity);
    obj_dec(o, "disabled_by_overflow", fits ? 0 : 1);
    obj_key(o, "state");
    report_text_signed(t, psx_kernel_bless_state());
    const char *off = psx_kernel_bless_off_reason();
    obj_escaped(o, "off_reason", off != nullptr ? off : "");
    const char *counters[5] = {"clean", "mismatch", "native_hits", "verifies", "invalidations"};
    // Starts at stats[1]: stats[0] is not shown here, and the state member comes from its own
    // call. The names must keep the order of the array, and so must the second list, which starts
    // at index 0.
    for (int i = 0; i < 5; ++i)
        obj_dec(o, counters[i], stats[i + 1]);
    const char *paranoid_names[5] = {"paranoid", "paranoid_checks", "paranoid_bytes", "paranoid_stale_clean",
                                     "paranoid_stale_mismatch"};
    for (int i = 0; i < 5; ++i)
        obj_dec(o, paranoid_names[i], paranoid[i]);
    obj_close(o);
}

void write_break_vector(ReportText *t)
{
    PsxBreakVectorStats s{};
    psx_break_guest_vector_stats(&s);
    Obj o = obj_open(t, "break_guest_vector");
    obj_dec(o, "count", s.count);
    obj_hex8(o, "first_pc", s.first_pc);
    obj_key(o, "first_code");
    report_text_str(t, "\"0x");
    // Five hexadecimal digits hold the 20-bit code field of a MIPS break instruction.
    report_text_hex(t, s.first_code, 5, 1);
    report_text_str(t, "\"");
    obj_close(o);
}

void write_cpu(ReportText *t, const CPUState *cpu)
{
    if (cpu == nullptr) {
        line_raw(t, "cpu", "null", 4);
        return;
    }
    const u32 sr = cpu->cop0[kSrIndex];
    Obj o = obj_open(t, "cpu");
    // The PC goes through psx_exec_report_pc rather than straight from the CPU state, unlike the
    // other registers.
    obj_hex8(o, "pc", psx_exec_report_pc(cpu->pc));
    obj_hex8(o, "hi", cpu->hi);
    obj_hex8(o, "lo", cpu->lo);
    obj_hex8(o, "sr", sr);
    obj_hex8(o, "cause", cpu->cop0[kCauseIndex]);
    obj_hex8(o, "epc", cpu->cop0[kEpcIndex]);
    // Bit 0 of the status register is the current interrupt enable and bit 10 the mask of the
    // hardware line the PlayStation's interrupt controller drives. A status of 0x401 shows both as
    // 1.
    obj_dec(o, "iec", sr & 1u);
    obj_dec(o, "im2", (sr >> 10) & 1u);
    list_open(o, "gpr");
    for (int i = 0; i < 32; ++i) {
        if (i > 0)
            report_text_str(t, ",");
        quoted_hex8(t, cpu->gpr[i]);
    }
    list_close(o);
}

// Writes the number of bytes actually read, which may be less than asked for at the end of a
// memory area and is 0 for an unreadable address. The hex text then has just that many bytes, so
// old content of s_peek does not show.
void write_peek(ReportText *t, const char *name, u32 address, u32 length, bool first)
{
    const u32 got = length > 0 ? crash_peek_guest(address, s_peek, length) : 0;
    report_text_str(t, first ? "\"" : ",\"");
    report_text_str(t, name);
    report_text_str(t, "\":{");
    compact_hex8(t, "addr", address, true);
    compact_dec(t, "len", got);
    report_text_str(t, ",\"hex\":\"");
    hex_bytes(t, s_peek, got);
    report_text_str(t, "\"}");
}

void write_ram_peeks(ReportText *t, const CPUState *cpu)
{
    // Cleared to a word boundary, as a crashed guest may have any value in these registers.
    // Without a CPU both are 0 and the peeks start at address 0.
    const u32 ra = cpu != nullptr ? cpu->gpr[31] & ~3u : 0;
    const u32 s0 = cpu != nullptr ? cpu->gpr[16] & ~3u : 0;
    bool has_target = false;
    u32 target = 0;
    // Keeps ra - 8 from wrapping below zero.
    if (ra > 7) {
        u8 word_bytes[4];
        // A MIPS call returns behind its delay slot, so the calling instruction lies 8 bytes
        // before the return address.
        if (crash_peek_guest(ra - 8, word_bytes, 4) == 4) {
            // Guest memory is little-endian; putting the word together byte by byte needs no
            // aligned buffer.
            const u32 word = u32(word_bytes[0]) | u32(word_bytes[1]) << 8 | u32(word_bytes[2]) << 16 |
                             u32(word_bytes[3]) << 24;
            const u32 op = word >> 26;
            // Opcodes 2 and 3 are j and jal, which carry their target in the instruction. A call
            // through a register has no target here, and the member then shows address 0 with
            // length 0.
            if (op == 2 || op == 3) {
                has_target = true;
                // The target keeps the top four address bits of the call. With ra 0x80010010 the
                // word is read at 0x80010008, and 0x0C004000 there gives 0x80010000.
                target = ((ra - 8) & 0xF0000000u) | ((word * 4u) & 0x0FFFFFFCu);
            }
        }
    }
    top_key(t, "ram_peeks");
    report_text_str(t, "{");
    // Shows 32 bytes on either side of the return address. Below 32 the start is not moved back,
    // which would wrap around the address space.
    write_peek(t, "ra", ra >= 32 ? ra - 32 : ra, 64, true);
    write_peek(t, "s0", s0 >= 16 ? s0 - 16 : s0, 48, false);
    write_peek(t, "jal_target", has_target ? target : 0, has_target ? 64 : 0, false);
    write_peek(t, "overlay_80165000", 0x80165000u, 64, false);
    write_peek(t, "scratchpad", kScratchpadBase, kScratchpadSize, false);
    report_text_str(t, "},\n");
}

void write_low_ram(ReportText *t)
{
    u8 low[16];
    if (!memory_low_ram_at_entry(low)) {
        line_raw(t, "low_ram_at_entry", "null", 4);
        return;
    }
    top_key(t, "low_ram_at_entry");
    report_text_str(t, "\"");
    for (int i = 0; i < 16; ++i) {
        // A space after every fourth byte: the 16 bytes read as four groups of eight digits.
        if (i > 0 && i % 4 == 0)
            report_text_str(t, " ");
        report_text_hex(t, low[i], 2, 0);
    }
    report_text_str(t, "\",\n");
}

void write_cdrom(ReportText *t)
{
    u32 starts = 0, silent = 0, longest = 0;
    cdrom_silent_read_stats(&starts, &silent, &longest);
    top_key(t, "cdrom");
    report_text_str(t, "{\"read_starts\": ");
    report_text_dec(t, starts);
    report_text_str(t, ", \"silent_reads\": ");
    report_text_dec(t, silent);
    report_text_str(t, ", \"silent_run_max\": ");
    report_text_dec(t, longest);
    report_text_str(t, "},\n");
}

void write_overlay_loader(ReportText *t)
{
    const u32 inprogress = overlay_loader_get_inprogress();
    const int frozen = overlay_loader_load_frozen();
    const int resim = psx_netplay_is_resimulating();
    int active = 0, checked = 0, region_count = 0, file_found = 0;
    u32 valid = 0, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, &region_count,
                              &last_crc, &file_found);
    u32 libraries = 0, invalidations = 0, reserved = 0, self_pc = 0, self_addr = 0, self_size = 0, admitted = 0,
        revalidations = 0;
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&libraries, &invalidations, &reserved, &native, &interp, &stale, &self_pc,
                                &self_addr, &self_size, &admitted, &revalidations);
    u64 native_kernel = 0, interp_kernel = 0;
    overlay_loader_get_kernel_window_dispatch(&native_kernel, &interp_kernel);
    PsxInterpPreload pre{};
    dirty_ram_pc_table_preload(&pre);
    // Before the game has started, every interpreted dispatch belongs to the time before it. Once
    // it has started, the number is instead the sum of the miss counts kept from the preload
    // phase.
    u64 interp_preload = interp;
    if (pre.game_started) {
        interp_preload = 0;
        for (const auto &set : pre.miss)
            for (u64 v : set)
                interp_preload += v;
    }
    Obj o = obj_open(t, "overlay_loader");
    obj_hex8(o, "inprogress", inprogress);
    obj_dec(o, "load_freeze", frozen ? 1 : 0);
    obj_dec(o, "resimulating", resim ? 1 : 0);
    // Derived here from the two flags above it: either a load freeze or a resimulation alone makes
    // it 0.
    obj_dec(o, "loads_allowed", !frozen && !resim ? 1 : 0);
    obj_key(o, "active");
    report_text_signed(t, active);
    obj_dec(o, "valid_count", valid);
    obj_dec(o, "registered", overlay_loader_registered_count());
    obj_key(o, "regions_checked");
    report_text_signed(t, checked);
    obj_hex8(o, "last_crc", last_crc);
    obj_key(o, "last_file_found");
    report_text_signed(t, file_found);
    obj_dec(o, "loads", libraries);
    obj_dec(o, "invalidations", invalidations);
    obj_dec(o, "revalidations", revalidations);
    obj_dec(o, "stale_blocked", stale);
    obj_dec(o, "disp_native", native);
    obj_dec(o, "disp_interp", interp);
    obj_dec(o, "disp_interp_preload", interp_preload);
    obj_dec(o, "disp_interp_after_game_entry", psx_interp_after_entry(interp, interp_preload, pre.game_started));
    obj_dec(o, "disp_native_kernel", native_kernel);
    obj_dec(o, "disp_interp_kernel", interp_kernel);
    // The kernel counts are part of the totals, so the overlay share is the difference: 1,000
    // dispatches with 300 in the kernel window leave 700.
    obj_dec(o, "disp_native_overlay", native - native_kernel);
    obj_dec(o, "disp_interp_overlay", interp - interp_kernel);
    obj_close(o);
}

void write_recent_fn(ReportText *t)
{
    const u32 total = g_psx_recent_fn_i;
    const u32 count = total < PSX_RECENT_FN_RING ? total : PSX_RECENT_FN_RING;
    Obj o = obj_open(t, "recent_fn");
    obj_dec(o, "total", total);
    obj_dec(o, "count", count);
    list_open(o, "addrs");
    // Lists the ring from the oldest kept entry to the newest. As count never exceeds total, the
    // start cannot fall below zero, and an empty ring gives an empty list.
    for (u32 i = total - count; i != total; ++i) {
        if (i != total - count)
            report_text_str(t, ",");
        quoted_hex8(t, g_psx_recent_fn[i % PSX_RECENT_FN_RING]);
    }
    list_close(o);
}

void write_reentry_sites(ReportText *t)
{
    const int reentry = dirty_ram_re954_json(s_reentry, sizeof s_reentry);
    // The text goes in without a key or comma from here, so the writer has to supply both. A text
    // that did not fit is left out entirely.
    if (reentry > 0 && reentry < static_cast<int>(sizeof s_reentry))
        report_text_bytes(t, s_reentry, static_cast<size_t>(reentry));
}

void write_dispatch_tail(ReportText *t)
{
    const u64 total = crash_trace_dispatch_seq_get();
    const u64 count = total < kDispatchTailMax ? total : kDispatchTailMax;
    Obj o = obj_open(t, "dispatch_tail");
    obj_dec(o, "total", total);
    obj_dec(o, "count", count);
    list_open(o, "addrs");
    for (u64 i = total - count; i < total; ++i) {
        if (i != total - count)
            report_text_str(t, ",");
        // The sequence number is reduced to a slot. With 70,000 dispatches the list starts at
        // number 69,744, which is slot 4,208 of 65,536.
        quoted_hex8(t, crash_trace_dispatch_ring_get(static_cast<u32>(i % kDispatchRing)));
    }
    list_close(o);
}

void write_unknown_tail(ReportText *t)
{
    const u64 total = crash_trace_unknown_seq_get();
    const u64 count = total < kUnknownTailMax ? total : kUnknownTailMax;
    Obj o = obj_open(t, "unknown_dispatch_tail");
    obj_dec(o, "total", total);
    obj_dec(o, "count", count);
    list_open(o, "entries");
    for (u64 i = total - count; i < total; ++i) {
        PsxUnknownDispatchEntry e{};
        // Takes the sequence number itself, not a slot as the dispatch ring does. The entry is
        // zeroed first, so a lookup that fills nothing shows zeros instead of stack content.
        crash_trace_unknown_get(&e, i);
        report_text_str(t, i != total - count ? ",{" : "{");
        compact_dec(t, "seq", e.seq, true);
        compact_hex8(t, "addr", e.target);
        compact_hex8(t, "phys", e.physical);
        compact_hex8(t, "ra", e.ra);
        compact_hex8(t, "a0", e.a0);
        compact_hex8(t, "a1", e.a1);
        compact_dec(t, "frame", e.frame);
        report_text_str(t, "}");
    }
    list_close(o);
}

void write_segment_misses(ReportText *t)
{
    // The four arrays run in parallel: one index describes one address in each of them. Each has
    // kSegmentTopMax places, the limit handed over with them.
    const int n = psx_segment_miss_summary(s_seg_addresses, s_seg_homes, s_seg_counts, s_seg_kinds, kSegmentTopMax);
    Obj o = obj_open(t, "segment_misses");
    obj_dec(o, "total", psx_segment_miss_total());
    obj_dec(o, "unique", psx_segment_miss_unique());
    list_open(o, "top");
    for (int i = 0; i < n && i < kSegmentTopMax; ++i) {
        report_text_str(t, i > 0 ? ",{" : "{");
        compact_hex8(t, "pc", s_seg_addresses[i], true);
        compact_hex8(t, "home", s_seg_homes[i]);
        compact_dec(t, "count", s_seg_counts[i]);
        report_text_str(t, ",\"kind\":\"");
        report_text_str(t, psx_segment_miss_kind_name(s_seg_kinds[i]));
        report_text_str(t, "\"}");
    }
    list_close(o);
}

void write_dirty_block_tail(ReportText *t)
{
    const u64 seq = g_dirty_ram_block_log_seq;
    Obj o = obj_open(t, "dirty_block_tail");
    obj_dec(o, "total", seq);
    // One record of the log is kept, the latest, so the count is 0 or 1 however large the total
    // is.
    obj_dec(o, "count", seq != 0 ? 1 : 0);
    list_open(o, "entries");
    if (seq != 0) {
        const DirtyRamBlockLog &b = g_dirty_ram_block_log;
        report_text_str(t, "{");
        compact_dec(t, "seq", b.seq, true);
        compact_hex8(t, "target", b.target);
        compact_hex8(t, "ra", b.ra);
        compact_hex8(t, "a0", b.a0);
        compact_hex8(t, "a1", b.a1);
        compact_dec(t, "frame", b.frame);
        report_text_str(t, "}");
    }
    // Closes this object without a comma and then the whole report, which is why this member has
    // to be written last.
    list_close(o, true);
    report_text_str(t, "}\n");
}

// Each member is one piece: a member that would overflow the buffer is left out whole.
template <typename Write> void piece(ReportText *t, Write write)
{
    // The writer runs between begin and end, so it must not open a piece of its own or leave an
    // object half closed for the next one to finish.
    report_text_piece_begin(t);
    write();
    report_text_piece_end(t);
}

// Leaves the key out altogether when there is no text or it did not fit, where write_nullable
// would write null.
void write_optional(ReportText *t, const char *name, char *buf, size_t size, int (*writer)(char *, int))
{
    const int n = writer(buf, static_cast<int>(size));
    if (n > 0 && n < static_cast<int>(size))
        line_raw(t, name, buf, n);
}

void build_report(ReportText *t, ReportDepth depth)
{
    // The other members are built below a reserve kept for the last one, which closes the file: a
    // report cut short by its buffer still parses.
    piece(t, [&] { report_text_str(t, "{\n"); });
    const size_t capacity = t->capacity;
    // With 4,096 bytes and the 2 of the opening brace, the members before the last may use 3,584.
    // A buffer too small for the reserve gets a limit just past the current text, so those members
    // drop out.
    t->capacity = capacity > kLastMemberReserve + t->length ? capacity - kLastMemberReserve : t->length + 1;
    const CPUState *cpu = debug_cpu_ptr;
    char timestamp[64];
    format_timestamp(timestamp);
    const char *degraded = autocompile_degraded_reason();
    // Has to come before write_head, which prints s_degraded as it finds it.
    report_text_escape(s_degraded, degraded, kDegradedStop, 1);
    piece(t, [&] { write_head(t, timestamp, degraded != nullptr); });
    piece(t, [&] { write_interp_unsupported(t); });
    piece(t, [&] { write_nullable(t, "start_refused", s_refusal, sizeof s_refusal, psx_start_refusal_json); });
    piece(t, [&] {
        write_nullable(t, "launcher_status", s_launcher_status, sizeof s_launcher_status,
                       psx_start_launcher_status_json);
    });
    // No disc-warning writer exists in this program: the member is always null.
    piece(t, [&] { line_raw(t, "disc_warning", "null", 4); });
    piece(t, [&] { write_changethread(t); });
    piece(t, [&] { write_interp_detail(t, depth); });
    piece(t, [&] { write_capture_queue(t); });
    piece(t, [&] { write_settings(t); });
    piece(t, [&] { write_kbless(t); });
    piece(t, [&] { write_break_vector(t); });
    piece(t, [&] { write_cpu(t, cpu); });
    piece(t, [&] { write_ram_peeks(t, cpu); });
    piece(t, [&] { write_low_ram(t); });
    piece(t, [&] { write_cdrom(t); });
    piece(t, [&] { write_overlay_loader(t); });
    piece(t, [&] { line_hex8(t, "recursion_func", g_psx_recursion_func); });
    piece(t, [&] { write_recent_fn(t); });
    piece(t, [&] { write_reentry_sites(t); });
    piece(t, [&] { write_optional(t, "xprobe", s_xprobe, sizeof s_xprobe, dirty_ram_xprobe_json); });
    piece(t, [&] { write_optional(t, "ce_profile", s_ce_profile, sizeof s_ce_profile, ce_profile_json); });
    piece(t, [&] { write_dispatch_tail(t); });
    piece(t, [&] { write_unknown_tail(t); });
    piece(t, [&] { write_segment_misses(t); });
    // Gives the reserve back, so that the closing member can use the full buffer.
    t->capacity = capacity;
    piece(t, [&] { write_dirty_block_tail(t); });
}

void write_report_file(const char *text, size_t length)
{
    // Truncating replaces the report of the run before. When the file cannot be opened the report
    // is dropped silently, as there is nobody left to tell.
    const int fd = open(s_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    // write may take only part of the text or be interrupted by a signal, so the loop goes on from
    // where it stopped. An error or a zero result ends it and leaves a shorter file.
    while (done < length) {
        const ssize_t n = write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

size_t build_report_text(char *buf, size_t capacity, const char *reason, ReportDepth depth)
{
    if (buf == nullptr || capacity == 0)
        return 0;
    const size_t n = report_text_escape(s_reason, reason, kReasonStop, 0);
    // A reason that comes out empty is replaced, so that the member always names something; sizeof
    // copies the terminator too.
    if (n == 0)
        std::memcpy(s_reason, "(unknown)", sizeof "(unknown)");
    ReportText t;
    report_text_init(&t, buf, capacity);
    build_report(&t, depth);
    return t.length;
}

void dump_report(const char *reason, ReportDepth depth)
{
    // The arguments build the text into s_report first, and the length they answer is what gets
    // written.
    write_report_file(s_report, build_report_text(s_report, sizeof s_report, reason, depth));
}

// ---- Handlers ----

void format_signal_reason(int signal_number)
{
    // Uses the report's text builder instead of snprintf, which is not safe in a signal handler.
    // Signal 11 becomes signal_11.
    ReportText t;
    report_text_init(&t, s_signal_reason, sizeof s_signal_reason);
    report_text_str(&t, "signal_");
    report_text_signed(&t, signal_number);
}

void psx_signal_handler(int signal_number)
{
    const int saved_errno = errno;
    format_signal_reason(signal_number);
    // Set before the dump, because write_capture_queue reads it to stay away from locks.
    s_in_signal = 1;
    psx_crash_trace_dump(s_signal_reason, nullptr);
    // A reason already set by an earlier halt is the first cause and stays.
    if (g_psx_fatal_reason == nullptr)
        g_psx_fatal_reason = s_signal_reason;
    freeze_heartbeat_fatal_dump(s_signal_reason);
    struct sigaction dfl{};
    // With the default action restored, raising the signal again ends the process as if no handler
    // had been there, so the parent sees the true signal and a core dump remains possible.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal_number, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    // A signal is blocked while its own handler runs. Without this the raise below would stay
    // pending until the handler returned.
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

// Only notes the origin and raises the flag: the emulation thread leaves through exit(0) at its
// next poll point, outside signal context. A second soft signal means that thread is stuck: the
// whole report, as after an abnormal stop, is then written from here and the process ends at once.
void psx_soft_exit_handler(int signal_number)
{
    s_exit_origin = signal_number == SIGINT    ? "signal_sigint"
                    : signal_number == SIGTERM ? "signal_sigterm"
                                               : "signal_soft";
    if (s_soft_exit_pending) {
        s_in_signal = 1;
        // With a fatal reason set, a report of that failure is already on its way or on disk, and
        // this one would overwrite it.
        if (g_psx_fatal_reason == nullptr)
            dump_report("atexit", ReportDepth::abnormal_stop);
        // Skips the atexit handlers, which would write the shorter report over this one and may
        // wait for the stuck thread.
        _exit(0);
    }
    // The signal number serves as the flag as well, since signal numbers are never 0.
    s_soft_exit_pending = signal_number;
}

void psx_atexit_handler(void)
{
    // After a fatal halt the file already holds the failure's report; writing here would replace
    // it with one that names an ordinary exit.
    if (g_psx_fatal_reason == nullptr)
        dump_report("atexit", ReportDepth::ordinary_end);
}

int install(int signal_number, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    // Blocks no other signals during the handler. As SA_RESTART is not set either, a blocking
    // system call can come back with EINTR after a soft signal.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    return sigaction(signal_number, &action, nullptr);
}

} // namespace

// sigaltstack works for the calling thread alone, so this has to run on the thread whose stack
// overflow should be caught. Answers what atexit answers, 0 on success.
int psx_crash_trace_install_handlers(void)
{
    // A stack overflow leaves no stack to run a handler on: the fatal handlers use their own.
    stack_t alt{};
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    sigaltstack(&alt, nullptr);
    install(SIGSEGV, psx_signal_handler);
    install(SIGINT, psx_soft_exit_handler);
    install(SIGTERM, psx_soft_exit_handler);
    install(SIGUSR1, psx_soft_exit_handler);
    install(SIGABRT, psx_signal_handler);
    return std::atexit(psx_atexit_handler);
}

// The emulation thread has to call this regularly, or a soft signal has no effect until a second
// one arrives. exit runs the atexit handler, which writes the ordinary report.
void psx_crash_trace_soft_exit_poll(void)
{
    if (s_soft_exit_pending)
        std::exit(0);
}

void psx_crash_trace_set_report_folder(const char *folder)
{
    if (folder == nullptr)
        return;
    // Put together in a local buffer first: a folder whose path does not fit leaves the earlier
    // report path whole.
    char path[sizeof s_report_path];
    const int n = std::snprintf(path, sizeof path, "%s/%s", folder, PSX_LAST_RUN_REPORT_FILE);
    if (n > 0 && (size_t)n < sizeof path)
        std::memcpy(s_report_path, path, (size_t)n + 1);
}

int psx_crash_trace_soft_exit_signal(void) { return s_soft_exit_pending; }

void psx_crash_trace_set_exit_origin(const char *origin)
{
    // Keeps the pointer, so the text must stay valid until the process ends. Null leaves the
    // earlier origin in place.
    if (origin != nullptr)
        s_exit_origin = origin;
}

const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored)
{
    s_settings_file_format = file_format;
    s_settings_current_format = current_format;
    s_settings_boot_keys_ignored = boot_keys_ignored ? 1 : 0;
}

// Builds into the caller's buffer, always with the full interpreter detail, but uses the same
// static scratch buffers as a dump and must not run alongside one.
size_t psx_crash_trace_build_report(char *buf, size_t capacity, const char *reason)
{
    return build_report_text(buf, capacity, reason, ReportDepth::abnormal_stop);
}

// The second argument is ignored; the registers come from the global CPU pointer.
void psx_crash_trace_dump(const char *reason, const void *)
{
    dump_report(reason, ReportDepth::abnormal_stop);
}

// Does not return: it either exits with status 1 or keeps serving the debug server until the
// process is ended from elsewhere.
void psx_fatal_halt(const char *reason)
{
    // A second call, whatever its reason, keeps the first reason and the first report and goes
    // straight to the waiting part.
    if (!s_halted) {
        s_halted = 1;
        // Set before anything else can end the process, so that the exit(1) below does not let the
        // atexit handler overwrite the report.
        g_psx_fatal_reason = reason != nullptr ? reason : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) {
        std::fprintf(stderr, "quillfern: fatal: %s\n", g_psx_fatal_reason);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    // One million nanoseconds: a pause of 1 ms between polls keeps the endless loop from using a
    // whole processor core.
    const timespec pause{0, 1000000};
    for (;;) {
        debug_server_poll();
        nanosleep(&pause, nullptr);
    }
}

// Reads guest memory without going through the emulated bus and answers how many bytes it copied,
// 0 for an address outside RAM and scratchpad. dest must have room for length bytes.
u32 crash_peek_guest(u32 address, u8 *dest, u32 length)
{
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys >= kScratchpadBase && phys < kScratchpadBase + kScratchpadSize) {
        const u8 *pad = memory_get_scratchpad_ptr();
        if (pad == nullptr)
            return 0;
        const u32 offset = phys - kScratchpadBase;
        // Stops at the end of the scratchpad: 64 bytes asked for at 0x1F8003F0 give 16.
        const u32 n = length < kScratchpadSize - offset ? length : kScratchpadSize - offset;
        std::memcpy(dest, pad + offset, n);
        return n;
    }
    // Any of these bits puts the address beyond the first 8 MiB of its segment, where no RAM is
    // mapped: 0x80010000 passes, 0x80800000 does not.
    if (address & 0x1F800000u)
        return 0;
    // The mask folds the RAM mirrors together: with a mask of 0x1FFFFF, 0x80210000 reads offset
    // 0x10000. The size test after it guards a RAM smaller than the mask allows.
    const u32 offset = address & g_psx_ram_mask & 0x7FFFFFu;
    const u8 *ram = g_psx_ram;
    if (ram == nullptr || offset >= g_psx_ram_size)
        return 0;
    const u32 n = length < g_psx_ram_size - offset ? length : g_psx_ram_size - offset;
    std::memcpy(dest, ram + offset, n);
    return n;
}
