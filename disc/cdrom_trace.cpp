// CD-ROM diagnostics: the trace ring of port accesses and controller events, the command
// history, the netplay CD bisect line and the debug snapshot. Fixed rings written on the
// emulation thread as a side effect of the controller's work; nothing is allocated.
#include <cstdio>
#include <cstring>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/zero_fill.h"
#include "disc/cdrom_hooks.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

// Copies controller state into two rings and formats it for readers. A record takes the next
// sequence number, and its low bits pick the slot, so both ring sizes must be powers of two and
// the newest record replaces the oldest once a ring is full. Readers get the live ring and the
// next sequence number, while the snapshot is a separate copy of the current state. The bisect
// line bypasses the rings and goes straight to stderr.
CdromTraceEntry cdrom_trace[CDROM_TRACE_ENTRIES];
u64 cdrom_trace_seq = 0;
// One bit or group of bits per reader; recording counts as wanted while any bit is set.
u32 trace_readers = 0;
CdromCommandHistoryEntry command_history[CDROM_COMMAND_HISTORY_ENTRIES];
u64 command_history_seq = 0;
CdromCddaPlayDebug s_source_cdda_play_debug;

namespace {

// Keeps a count within the 16 bytes that the parameter and response copies hold; negative counts
// become 0.
u8 clamp16(s32 n) { return (u8)(n < 0 ? 0 : (n > 16 ? 16 : n)); }

// A negative read position, or one at the end of the data, means nothing is left to read.
bool data_fifo_unread() { return s_data_fifo.read_pos >= 0 && s_data_fifo.read_pos < s_data_fifo.size; }

// The due time is used only while a command is pending; otherwise the result is 0.
s32 pending_delay() { return pending.active ? (s32)cycles_until(pending.due) : 0; }

void fill_history_state(CdromCommandHistoryEntry &e)
{
    e.stat = stat_reg;
    e.request = request_reg;
    e.irq_enable = irq_enable;
    e.irq_flag = irq_flag;
    e.mode = mode_reg;
    e.seek_msf[0] = seek_min;
    e.seek_msf[1] = seek_sec;
    e.seek_msf[2] = seek_sect;
    e.read_msf[0] = (u8)read_min;
    e.read_msf[1] = (u8)read_sec;
    e.read_msf[2] = (u8)read_sect;
    e.read_cmd = read_cmd;
    e.reading = reading ? 1 : 0;
    e.pending_cmd = pending.cmd;
    e.pending = pending.active ? 1 : 0;
    e.queued_cmd = queued_cmd.cmd;
    e.queued = queued_cmd.valid ? 1 : 0;
    // The tape position and draw count tie a history entry to the words consumed so far, so two
    // runs can be compared command by command.
    e.source_clock = s_source_clock ? 1 : 0;
    e.source_clock_position = s_source_clock_tape.position;
    e.source_clock_calls = s_source_clock_calls;
}

// "-" for no bytes, else two hex digits each joined by commas.
void hex_list(char *out, std::size_t size, const u8 *bytes, int count)
{
    if (count <= 0 || !bytes) {
        std::snprintf(out, size, "-");
        return;
    }
    std::size_t used = 0;
    out[0] = '\0';
    // snprintf returns the length it wanted, so `used` can pass `size`; testing it first keeps
    // `size - used` from wrapping. Sixteen bytes need 2 + 15 * 3 = 47 characters and a terminator.
    for (int i = 0; i < count && used < size; ++i) {
        const int w = std::snprintf(out + used, size - used, i ? ",%02x" : "%02x", bytes[i]);
        used += w > 0 ? (std::size_t)w : 0;
    }
}

} // namespace

// Does not look at trace_readers itself. The result points into the ring, so fields a caller adds
// land in the record, but the slot is reused after CDROM_TRACE_ENTRIES further records. The slot
// is not zeroed first, so a new field must be assigned here or it would keep an older record's
// value.
CdromTraceEntry *record_trace_entry(u8 kind, u32 addr, u32 val, u8 w)
{
    const u64 seq = cdrom_trace_seq++;
    CdromTraceEntry &e = cdrom_trace[seq & (CDROM_TRACE_ENTRIES - 1)];
    e.seq = seq;
    e.cycle = psx_cycle_count;
    e.ra = debug_guest_ra();
    e.addr = addr;
    e.val = val;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.frame = (u32)s_frame_count;
    e.i_stat = i_stat;
    e.kind = kind;
    e.w = w;
    e.index = index_reg;
    e.stat = stat_reg;
    e.irq_enable = irq_enable;
    e.irq_flag = irq_flag;
    e.param = (u8)param_count;
    e.resp_read = (u8)response_read;
    e.resp_count = (u8)response_count;
    e.sector_avail = data_fifo_unread() ? 1 : 0;
    e.request = request_reg;
    e.mode = mode_reg;
    e.pending_cmd = pending.cmd;
    e.pending = pending.active ? 1 : 0;
    e.reading = reading ? 1 : 0;
    e.read_cmd = read_cmd;
    e.sector_pos = s_data_fifo.read_pos;
    e.sector_size = s_data_fifo.size;
    // Stored as cycles remaining at this moment, not as an absolute time.
    e.pending_delay = pending_delay();
    e.read_delay = read_delay;
    return &e;
}

void record_command_history(u8 kind, u8 cmd, const u8 *params, int count)
{
    const u64 seq = command_history_seq++;
    CdromCommandHistoryEntry &e = command_history[seq & (CDROM_COMMAND_HISTORY_ENTRIES - 1)];
    // Clears what the slot's previous record left, so unused parameter and response bytes and an
    // unset cdda_play read as zero.
    std::memset(&e, 0, sizeof e);
    e.seq = seq;
    e.cycle = psx_cycle_count;
    e.frame = (u32)s_frame_count;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.i_stat = i_stat;
    e.kind = kind;
    e.cmd = cmd;
    // Clamped before the copy, which uses this length. With null params the count is kept and the
    // bytes stay zero.
    e.param_count = clamp16(count);
    if (params)
        std::memcpy(e.params, params, e.param_count);
    fill_history_state(e);
    // Play details are attached only when they were captured on this very cycle, so an earlier
    // Play's details are not credited to this one.
    if (kind == 'C' && cmd == 0x03 && s_source_cdda_play_debug.valid && s_source_cdda_play_debug.cycle == e.cycle)
        e.cdda_play = s_source_cdda_play_debug;
    e.response_count = clamp16(response_count);
    // Copied from the start of the FIFO, so bytes the guest has already read are included.
    std::memcpy(e.response, response_fifo, e.response_count);
}

// Returns what snprintf returns: the full length wanted, which can exceed `size` when the text was
// cut. For command 0x14 with a count of 1 or more, params must not be null.
int cd_bisect_format(char *out, std::size_t size, const char *stage, u8 cmd, const u8 *params, int count)
{
    const int n = clamp16(count);
    char param_text[16 * 3 + 1];
    char response_text[16 * 3 + 1];
    hex_list(param_text, sizeof param_text, params, n);
    hex_list(response_text, sizeof response_text, response_fifo, clamp16(response_count));
    // Minutes, seconds and sectors to LBA, less the 150-sector lead: 00:02:00 gives 0 and 02:10:05
    // gives 9000 + 750 + 5 - 150 = 9605.
    const s32 seek_lba = seek_min * 4500 + seek_sec * 75 + seek_sect - 150;
    // Track lookups are made only for the commands that ask for them; other lines show 0 tracks
    // and a td_lba of -1.
    const int tracks = cmd == 0x13 ? iso_cdda_track_count(s_iso_handle) : 0;
    const s32 td_lba = cmd == 0x14 && n >= 1 ? gettd_lba(params[0]) : -1;
    return std::snprintf(out, size,
                         "quillfern: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d "
                         "resp=%s irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x "
                         "seek=%02d:%02d:%02d lba=%d rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                         stage, hook_psx_netplay_sim_tick(), (unsigned long long)psx_cycle_count,
                         interrupts_get_cycles_since_vblank(), cmd, n, param_text, stat_reg, clamp16(response_count),
                         response_text, irq_flag, mode_reg, reading ? 1 : 0, pending.active ? 1 : 0, pending_delay(),
                         pending.active ? pending.cmd : 0, seek_min, seek_sec, seek_sect, seek_lba, read_min, read_sec,
                         read_sect, tracks, td_lba, hook_psx_netplay_is_resimulating() ? 1 : 0);
}

void cd_bisect_cmd_log(const char *stage, u8 cmd, const u8 *params, int count)
{
    // Tested first, so nothing is formatted while bisecting is off.
    if (!hook_psx_netplay_cd_bisect_active())
        return;
    char line[512];
    cd_bisect_format(line, sizeof line, stage, cmd, params, count);
    std::fputs(line, stderr);
    // Flushed per line, so the last command is still visible if the process dies right after it.
    std::fflush(stderr);
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

// The returned number is that of the next record: the newest is one below it, at that value masked
// by the ring size. The ring is not copied, so later records change what the caller sees.
u64 cdrom_debug_get_trace(const CdromTraceEntry **ring)
{
    if (ring)
        *ring = cdrom_trace;
    return cdrom_trace_seq;
}

// Each reader sets and clears only its own bits, so one reader stopping does not end recording for
// another.
void cdrom_trace_ask(u32 reader, int on)
{
    if (on)
        trace_readers |= reader;
    else
        trace_readers &= ~reader;
}

int cdrom_trace_recording(void) { return trace_readers != 0 ? 1 : 0; }

// The counter restarts with the ring, so record 0 goes to slot 0 again. The readers' requests are
// kept.
void cdrom_debug_clear_trace(void)
{
    psx_zero_fill(cdrom_trace, sizeof cdrom_trace);
    cdrom_trace_seq = 0;
}

u64 cdrom_debug_get_command_history(const CdromCommandHistoryEntry **ring)
{
    if (ring)
        *ring = command_history;
    return command_history_seq;
}

void cdrom_debug_clear_command_history(void)
{
    psx_zero_fill(command_history, sizeof command_history);
    command_history_seq = 0;
}

// A null pointer is ignored. The memset gives fields not assigned below a defined value of zero.
void cdrom_debug_snapshot(CdromDebugState *out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->trace_seq = cdrom_trace_seq;
    out->index = index_reg;
    out->stat = stat_reg;
    out->request = request_reg;
    out->irq_enable = irq_enable;
    out->irq_flag = irq_flag;
    out->mode = mode_reg;
    out->seek_min = seek_min;
    out->seek_sec = seek_sec;
    out->seek_sect = seek_sect;
    out->pending_cmd = pending.cmd;
    out->queued_cmd = queued_cmd.cmd;
    out->queued_valid = queued_cmd.valid ? 1 : 0;
    out->queued_param_count = queued_cmd.count;
    out->has_disc = cdrom_has_disc();
    out->param_count = param_count;
    out->response_read = response_read;
    out->response_count = response_count;
    out->sector_read_pos = s_data_fifo.read_pos;
    out->sector_available = data_fifo_unread() ? 1 : 0;
    out->sector_size = s_data_fifo.size;
    out->reading = reading;
    out->read_msf[0] = read_min;
    out->read_msf[1] = read_sec;
    out->read_msf[2] = read_sect;
    out->read_cmd = read_cmd;
    out->filter_file = filter_file;
    out->filter_channel = filter_channel;
    out->muted = cd_muted;
    out->read_delay = read_delay;
    // Due times are turned into cycles from now, so the snapshot can be read without the cycle
    // counter.
    out->irq_present_delay = (s32)cycles_until(cdrom_irq_present_due);
    out->pending_active = pending.active;
    // Zero when no command is pending, so read it together with pending_active.
    out->pending_delay = pending_delay();
    out->pending_phase = pending.phase;
    out->disc_speed_divisor = g_disc_speed_divisor;
    out->i_stat = i_stat;
    out->last_sector_lba = last_sector_lba;
    out->last_sector_size = last_sector_size;
    out->last_sector_frame = last_sector_frame;
    out->last_sector_mode = last_sector_mode;
    out->last_sector_have_raw = last_sector_have_raw;
    out->int1_pended = s_int1_pended;
    out->int1_lost = s_int1_lost;
    out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped;
    out->accel_consumer_waits = s_accel_consumer_waits;
    out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
    out->int1_pending_now = pending_dataready ? 1 : 0;
}

} // extern "C"
