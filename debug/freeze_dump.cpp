// The freeze dump. It may run inside a fatal-signal handler on any thread, so it allocates
// nothing, avoids stdio and takes no locks: one atomic flag keeps a second writer out.
#include "debug/freeze_dump.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/dump_writer.h"
#include "debug/freeze_policy.h"
#include "debug/freeze_sections.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "host/present_cadence.h"
#include "input/sio.h"
#include "input/sio_card.h"

namespace {

constexpr size_t kBackendChars = 31;
// Room for the longest name: 16 characters of prefix, 31 of backend, 20 of signed seconds, 10 of
// sequence, two underscores and ".json" make 84, plus the NUL.
constexpr size_t kPathBytes = 128;
constexpr size_t kFileBufferBytes = 65536;

// Record limits handed to the section writers (printed on the caps line).
constexpr u32 kCapWtraceAll = 262144, kCapWtrace = 65536, kCapFrames = 3600, kCapSioPc = 65536;
constexpr u32 kCapThread = 65536, kCapRestore = 65536, kCapFnEntry = 65536, kCapDirtyBlock = 262144;

char s_backend[kBackendChars + 1] = "psx-runtime";
volatile int s_paused = 0;
volatile u32 s_last_wedge_kind = FREEZE_WEDGE_NONE;
// Set by the first fatal dump and never cleared, so a second fault, even one raised while dumping,
// returns at once.
std::atomic<int> s_fatal_dumped{0};
std::atomic<int> s_dump_in_progress{0};
std::atomic<u32> s_dump_sequence{0};
// Static because a signal handler may run on a small stack and must not allocate.
char s_file_buffer[kFileBufferBytes];

struct HeaderValues {
    u64 total_checks, dispatch_count, exception_entries, reentry_blocks;
    u32 in_exception;
    u16 sio_stat, sio_ctrl;
    s32 sio_card_active;
    u32 i_stat, i_mask, mc_max_state, tx_writes;
    u32 current_func, last_store_pc;
    u64 cycles, frame;
    s64 wall_clock;
};

// Takes the snapshot before any output, so slow writing does not spread these readings over time.
// cooldown, pending and countdown only receive values the getters hand back and are not printed.
HeaderValues gather_header()
{
    HeaderValues h{};
    u64 cooldown = 0;
    psx_get_freeze_diag(&h.total_checks, &h.dispatch_count, &h.in_exception, &cooldown, &h.exception_entries,
                        &h.reentry_blocks);
    s32 pending = 0, countdown = 0;
    sio_get_freeze_diag(&pending, &countdown, &h.sio_stat, &h.sio_ctrl, &h.sio_card_active);
    h.tx_writes = sio_get_tx_writes();
    h.mc_max_state = sio_get_mc_max_state();
    h.i_stat = i_stat;
    h.i_mask = i_mask;
    h.last_store_pc = g_debug_last_store_pc;
    h.current_func = g_debug_current_func_addr;
    h.cycles = psx_get_cycle_count();
    h.frame = s_frame_count;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    h.wall_clock = static_cast<s64>(now.tv_sec);
    return h;
}

// ---- Body pieces ----

void line_dec(DumpWriter *w, const char *key, u64 value)
{
    dump_writer_text(w, "  \"");
    dump_writer_text(w, key);
    dump_writer_text(w, "\":");
    dump_writer_dec(w, value);
    // Each line_ helper ends in a comma, so another member must follow; write_tail closes the
    // object without one.
    dump_writer_text(w, ",\n");
}

void line_hex(DumpWriter *w, const char *key, u32 value, int digits)
{
    dump_writer_text(w, "  \"");
    dump_writer_text(w, key);
    dump_writer_text(w, "\":\"0x");
    dump_writer_hex(w, value, digits);
    dump_writer_text(w, "\",\n");
}

void line_text(DumpWriter *w, const char *key, const char *value)
{
    dump_writer_text(w, "  \"");
    dump_writer_text(w, key);
    dump_writer_text(w, "\":\"");
    dump_writer_text(w, value);
    dump_writer_text(w, "\",\n");
}

// Opens the top-level object that write_tail closes. Fields from h are the earlier snapshot; the
// dirty_, tcp_, bail_ and present_ counters are read live here and may be slightly newer.
void write_header(DumpWriter *w, const HeaderValues &h)
{
    dump_writer_text(w, "{\n");
    line_text(w, "backend", s_backend);
    dump_writer_text(w, "  \"wall_clock_epoch\":");
    dump_writer_signed(w, h.wall_clock);
    dump_writer_text(w, ",\n");
    line_dec(w, "frame_count", h.frame);
    line_dec(w, "psx_cycle_count", h.cycles);
    line_hex(w, "current_func", h.current_func, 8);
    line_hex(w, "last_store_pc", h.last_store_pc, 8);
    line_dec(w, "total_checks", h.total_checks);
    line_dec(w, "dispatch_count", h.dispatch_count);
    line_dec(w, "in_exception", h.in_exception);
    line_dec(w, "exception_entries", h.exception_entries);
    line_dec(w, "exception_reentry_blocks", h.reentry_blocks);
    line_hex(w, "sio_stat", h.sio_stat, 4);
    line_hex(w, "sio_ctrl", h.sio_ctrl, 4);
    // Folded to 0 or 1: a negative s32 passed to the u64 parameter would print as a huge number,
    // -1 as 18446744073709551615.
    line_dec(w, "sio_card_active", h.sio_card_active ? 1 : 0);
    line_hex(w, "i_stat", h.i_stat, 8);
    line_hex(w, "i_mask", h.i_mask, 8);
    line_dec(w, "mc_max_state", h.mc_max_state);
    line_dec(w, "tx_writes", h.tx_writes);
    line_dec(w, "dirty_ram_blocks", g_dirty_ram_blocks_run);
    line_dec(w, "dirty_ram_insns", g_dirty_ram_insns_run);
    line_dec(w, "dirty_pump_max_gap_insns", g_dirty_pump_max_gap_insns);
    line_dec(w, "dirty_pump_count", g_dirty_pump_count);
    line_dec(w, "tcp_send_stall_ms", debug_server_get_tcp_stall_ms());
    line_dec(w, "tcp_clients_dropped", debug_server_get_tcp_drops());
    line_dec(w, "bail_first", g_psx_bail_first);
    line_dec(w, "bail_resolved", g_psx_bail_resolved);
    line_dec(w, "bail_flattened", g_psx_bail_flattened);
    line_dec(w, "bail_anomaly", g_psx_bail_anomaly);
    line_dec(w, "present_slow_count", g_present_slow_count);
    line_dec(w, "present_vsync_disabled", g_present_vsync_disabled ? 1 : 0);
    line_dec(w, "wedge_kind", FREEZE_WEDGE_FATAL);
    line_text(w, "wedge_kind_name", freeze_wedge_kind_name(FREEZE_WEDGE_FATAL));
}

void write_caps(DumpWriter *w)
{
    const std::pair<const char *, u32> caps[] = {
        {"{\"wtrace_all\":", kCapWtraceAll}, {",\"wtrace\":", kCapWtrace},   {",\"frames\":", kCapFrames},
        {",\"sio_pc\":", kCapSioPc},         {",\"thread\":", kCapThread},   {",\"restore\":", kCapRestore},
        {",\"fn_entry\":", kCapFnEntry},     {",\"dirty_block\":", kCapDirtyBlock},
    };
    dump_writer_text(w, "  \"caps\":");
    for (const auto &[key, value] : caps) {
        dump_writer_text(w, key);
        dump_writer_dec(w, value);
    }
    dump_writer_text(w, "},\n");
    dump_writer_text(w, "  \"heartbeat_ring\":[\n  ],\n");
}

// Runs the debug server's writers in table order, each with the limit that write_caps printed. A
// writer must produce exactly one complete JSON value, since the key before it and the comma after
// it come from this loop.
void write_sections(DumpWriter *w)
{
    const struct {
        const char *key;
        void (*writer)(DumpWriter *, u32);
        u32 limit;
    } sections[] = {
        {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, kCapWtraceAll},
        {"wtrace", debug_server_freeze_dump_wtrace_json, kCapWtrace},
        {"frame_history", debug_server_freeze_dump_frame_history_json, kCapFrames},
        {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, kCapSioPc},
        {"thread_trace", debug_server_freeze_dump_thread_trace_json, kCapThread},
        {"restore_trace", debug_server_freeze_dump_restore_trace_json, kCapRestore},
        {"fn_entry", debug_server_freeze_dump_fn_entry_json, kCapFnEntry},
        {"dirty_block", debug_server_freeze_dump_dirty_block_json, kCapDirtyBlock},
    };
    for (const auto &section : sections) {
        dump_writer_text(w, "  \"");
        dump_writer_text(w, section.key);
        dump_writer_text(w, "\":");
        section.writer(w, section.limit);
        dump_writer_text(w, ",\n");
    }
    dump_writer_text(w, "  \"main_stack\":[]\n");
    dump_writer_text(w, ",\n");
}

// ---- Tail: CPU, scratchpad and memory windows ----

void put_lower_hex(DumpWriter *w, const u8 *bytes, size_t length)
{
    // Bytes go out in memory order, so the little-endian word 0x0C004000 reads "0040000c".
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        const char pair[2] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 0xF]};
        dump_writer_bytes(w, pair, 2);
    }
}

// Copies up to length guest bytes from address: scratchpad or RAM (mirrors folded, cut at the RAM
// size), nothing elsewhere. Returns the bytes copied.
size_t read_guest(u32 address, u8 *out, size_t length)
{
    // Dropping the top three bits folds the KUSEG, KSEG0 and KSEG1 views together: 0x80165000 and
    // 0xA0165000 both become 0x00165000.
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800000u + PSX_SCRATCHPAD_BYTES) {
        const u8 *scratchpad = memory_get_scratchpad_ptr();
        if (!scratchpad)
            return 0;
        const size_t offset = phys - 0x1F800000u;
        const size_t n = length < PSX_SCRATCHPAD_BYTES - offset ? length : PSX_SCRATCHPAD_BYTES - offset;
        std::memcpy(out, scratchpad + offset, n);
        return n;
    }
    // Tested before masking, because the mask could otherwise fold I/O or ROM addresses into RAM.
    if (phys >= PSX_RAM_BUFFER_BYTES)
        return 0;
    const u32 offset = phys & g_psx_ram_mask;
    // The mask alone may leave an offset past the actual RAM size; this test also keeps the
    // subtraction below from wrapping.
    if (offset >= g_psx_ram_size)
        return 0;
    const size_t n = length < g_psx_ram_size - offset ? length : g_psx_ram_size - offset;
    std::memcpy(out, g_psx_ram + offset, n);
    return n;
}

// Writes one window as address, length and hex. The length is what read_guest delivered, so an
// unmapped address gives 0 and an empty string. The length asked for must not exceed the 64 bytes
// of the local buffer.
void put_peek(DumpWriter *w, const char *key, u32 address, size_t length)
{
    u8 bytes[64];
    const size_t n = address || length ? read_guest(address, bytes, length) : 0;
    dump_writer_text(w, key);
    dump_writer_text(w, "{\"addr\":\"0x");
    dump_writer_hex(w, address, 8);
    dump_writer_text(w, "\",\"len\":");
    dump_writer_dec(w, n);
    dump_writer_text(w, ",\"hex\":\"");
    put_lower_hex(w, bytes, n);
    dump_writer_text(w, "\"}");
}

// The target of a J or JAL whose delay slot ends at ra (the call sits at ra - 8), or 0.
u32 jump_target_before(u32 ra)
{
    if (ra < 8)
        return 0;
    u8 bytes[4];
    if (read_guest(ra - 8, bytes, 4) != 4)
        return 0;
    // Assembled little-endian; the top byte is widened first because shifting it as an int could
    // reach the sign bit.
    const u32 word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<u32>(bytes[3]) << 24;
    const u32 opcode = word >> 26;
    if (opcode != 2 && opcode != 3)
        return 0;
    // The top four bits come from the delay slot's address and the 26-bit field counts words: ra
    // 0x80010008 with word 0x0C004000 gives 0x80000000 | 0x00010000 = 0x80010000.
    return ((ra - 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
}

void write_tail(DumpWriter *w)
{
    const CPUState *cpu = debug_cpu_ptr;
    const u32 sr = cpu ? cpu->cop0[12] : 0;
    // The first key opens the "cpu" object. COP0 registers 12, 13 and 14 are SR, Cause and EPC on
    // the PlayStation's CPU. With a null cpu these words print as zero and the JSON keeps its
    // shape.
    const std::pair<const char *, u32> words[] = {
        {"  \"cpu\":{\"pc\":", cpu ? psx_exec_report_pc(cpu->pc) : 0}, {",\"hi\":", cpu ? cpu->hi : 0},
        {",\"lo\":", cpu ? cpu->lo : 0},           {",\"sr\":", sr},
        {",\"cause\":", cpu ? cpu->cop0[13] : 0},  {",\"epc\":", cpu ? cpu->cop0[14] : 0},
    };
    for (const auto &[key, value] : words) {
        dump_writer_text(w, key);
        dump_writer_text(w, "\"0x");
        dump_writer_hex(w, value, 8);
        dump_writer_text(w, "\"");
    }
    dump_writer_text(w, ",\"iec\":");
    // Bit 0 of SR is the current interrupt enable, and bit 10 masks the line the PlayStation's
    // interrupt controller drives. SR 0x00000401 gives iec 1 and im2 1.
    dump_writer_dec(w, sr & 1);
    dump_writer_text(w, ",\"im2\":");
    dump_writer_dec(w, (sr >> 10) & 1);
    dump_writer_text(w, ",\"gpr\":[");
    for (int i = 0; i < 32; ++i) {
        dump_writer_text(w, i ? ",\"0x" : "\"0x");
        dump_writer_hex(w, cpu ? cpu->gpr[i] : 0, 8);
        dump_writer_text(w, "\"");
    }
    dump_writer_text(w, "]},\n  \"scratchpad\":\"");
    if (const u8 *scratchpad = memory_get_scratchpad_ptr())
        put_lower_hex(w, scratchpad, PSX_SCRATCHPAD_BYTES);
    dump_writer_text(w, "\"");

    const u32 ra = cpu ? cpu->gpr[31] & ~3u : 0;
    const u32 s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    const u32 jal_target = jump_target_before(ra);
    // Shows eight instructions before the return address and eight from it on: ra 0x80012340 gives
    // 0x80012320 to 0x8001235F, which includes the call at ra - 8. Below 32 the window starts at
    // ra, as the subtraction would wrap.
    put_peek(w, ",\n  \"ram_peeks\":{\"ra\":", ra < 32 ? ra : ra - 32, 64);
    put_peek(w, ",\"s0\":", s0 < 16 ? s0 : s0 - 16, 48);
    // With no decoded jump, address and length are both 0 and the peek stays empty.
    put_peek(w, ",\"jal_target\":", jal_target, jal_target ? 64 : 0);
    put_peek(w, ",\"overlay_80165000\":", 0x80165000u, 64);
    dump_writer_text(w, "}\n");
    dump_writer_text(w, "}\n");
}

// Writes the dump file; a failed write or close removes it.
void write_dump_file(const HeaderValues &h)
{
    char path[kPathBytes];
    const u32 sequence = s_dump_sequence.fetch_add(1);
    if (!freeze_dump_format_path(path, sizeof path, s_backend, h.wall_clock, sequence))
        return;
    // O_NOFOLLOW makes the open fail when the name is already a symbolic link; O_TRUNC replaces
    // the contents of a plain file of the same name.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    DumpWriter w;
    dump_writer_init(&w, fd, s_file_buffer, sizeof s_file_buffer);
    // The four writers share one JSON object and rely on each other's commas, so their order is
    // fixed.
    write_header(&w, h);
    write_caps(&w);
    write_sections(&w);
    write_tail(&w);
    // The flush must come before the close, as buffered bytes still need fd. Both results are kept
    // so that the descriptor is closed even after a failed flush.
    const int flushed = dump_writer_flush(&w);
    const int closed = close(fd);
    if (flushed != 0 || closed != 0)
        unlink(path);
}

} // namespace

// Only stores the name; no thread or timer starts here. A 40-character name stops at n = 31, which
// leaves the last byte for the NUL.
void freeze_heartbeat_start(const char *backend)
{
    if (!backend || !backend[0])
        return;
    size_t n = 0;
    while (n < kBackendChars && backend[n]) {
        s_backend[n] = backend[n];
        ++n;
    }
    s_backend[n] = '\0';
}

void freeze_heartbeat_set_paused(int paused) { s_paused = paused ? 1 : 0; }

int freeze_heartbeat_paused(void) { return s_paused; }

// Claims the once-only flag, takes the snapshot, claims the file buffer, writes the file and
// restores errno. The flag stays set when writing fails, so no later call retries.
void freeze_heartbeat_fatal_dump(const char *)
{
    if (s_fatal_dumped.exchange(1))
        return;
    // A signal handler must leave errno as the interrupted code had it.
    const int saved_errno = errno;
    const HeaderValues header = gather_header();
    s_last_wedge_kind = FREEZE_WEDGE_FATAL;
    if (s_dump_in_progress.exchange(1)) {
        errno = saved_errno;
        return;
    }
    write_dump_file(header);
    s_dump_in_progress.store(0);
    errno = saved_errno;
}
