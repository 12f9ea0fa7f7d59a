// The CD-ROM controller's face to the guest: the four byte ports whose meaning follows the index
// register, the parameter and response FIFOs, the data FIFO's byte port, the interrupt flag and
// enable registers with the rules that turn a set interrupt type into a raised line 2, the queue
// of a command written during an unacknowledged interrupt, and the scheduler's two entry points.
#include <cstring>

#include "core/dma.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

u8 index_reg = 0;
u8 stat_reg = 0;
u8 request_reg = 0;
u8 irq_enable = 0x1F;
u8 irq_flag = 0;
u8 param_fifo[16];
s32 param_count = 0;
u8 response_fifo[16];
s32 response_count = 0;
s32 response_read = 0;
u8 cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
u8 cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};
u32 cdrom_irq_generation = 0;
u32 cdrom_intc_request_latched = 0;
u32 cdrom_intc_latched_generation = 0;
// The cycle from which the flag may be raised; 0 means no wait.
u64 cdrom_irq_present_due = 0;
QueuedCommand queued_cmd;
u8 pending_dataready = 0;
u8 pending_dataready_stat = 0;
s32 pending_dataready_slot = 0;
// When the held-back data ready may be presented; 0 means no time is set, and acknowledge then
// sets one.
u64 pending_present_due = 0;
u64 s_int1_pended = 0;
u64 s_int1_lost = 0;
u64 s_dataready_fires = 0;
int (*s_cd_exception_probe)(void) = nullptr;

SectorSlot s_sector_ring[8];
s32 s_ring_read = 0;
s32 s_ring_write = 0;
SectorSlot s_data_fifo;
u64 s_ring_starved = 0;
u64 s_ring_dropped = 0;
u64 s_accel_consumer_waits = 0;
u64 s_accel_consumer_wait_cycles = 0;

u8 s_source_fifo[4096];
s32 s_source_fifo_rd = 0;
s32 s_source_fifo_end = 0;
u8 s_source_sector[2340];
// Bytes of s_source_sector not yet loaded into the FIFO; 0 once the sector has been taken.
s32 s_source_sector_unloaded = 0;

namespace {

constexpr u32 kPortIndex = 0x1F801800u;
constexpr u32 kPort1 = 0x1F801801u;
constexpr u32 kPort2 = 0x1F801802u;
constexpr u32 kPort3 = 0x1F801803u;
constexpr u8 kRequestData = 0x80;
constexpr u8 kRequestSkip = 0x40;
// Inside the guest's exception handler a raise waits at most one frame past its presentation.
constexpr u64 kExceptionHoldCycles = kFrameCycles;
// After the acknowledge that clears the flag, a held-back data ready is presented this much later.
constexpr u64 kHeldDataReadyDelay = 500;
constexpr u64 kSourceReadyDelay = 2'000;
// Source-clock pacing of a written command: the wait before its first byte (plus a draw), each
// argument byte, and the command byte.
constexpr u64 kSourceCommandDelay = 12'315;
constexpr u32 kSourceCommandJitter = 3'000;
constexpr u64 kSourceArgumentDelay = 1'815;
constexpr u64 kSourceExecuteDelay = 8'500;
constexpr u8 kVolumeApply = 0x20;

bool data_fifo_has_unread()
{
    // This model ignores the request bit: a skip request clears that bit yet can leave bytes to
    // read, so only the positions tell.
    if (s_source_fifo_model)
        return s_source_fifo_rd < s_source_fifo_end;
    return (request_reg & kRequestData) && s_data_fifo.read_pos < s_data_fifo.size;
}

// A data read that finds the FIFO empty while the ring still holds an unconsumed sector.
void count_ring_starvation()
{
    if (!(request_reg & kRequestData) || slot_has_unread(s_data_fifo))
        return;
    for (const SectorSlot &slot : s_sector_ring) {
        if (slot_has_unread(slot)) {
            ++s_ring_starved;
            return;
        }
    }
}

// Under the tray model a waiting lid notice gets its chance before every port access and advance.
void lid_notice_chance()
{
    if (!s_cd_210_lid_model)
        return;
    if (s_source_lid_notice_pending)
        process_source_lid_notice();
    else
        present_lid_open_irq_if_ready();
}

u8 read_status()
{
    // Example: index 1 with empty FIFOs and no queued command reads 0x19, that is 1, 0x08 for no
    // parameters and 0x10 for room for more.
    u8 v = index_reg & 3;
    if (param_count == 0)
        v |= 0x08;
    if (param_count < 16)
        v |= 0x10;
    if (response_read < response_count)
        v |= 0x20;
    if (data_fifo_has_unread())
        v |= 0x40;
    if (queued_cmd.valid)
        v |= 0x80;
    count_ring_starvation();
    return v;
}

u8 read_response()
{
    if (response_read >= response_count)
        return 0;
    return response_fifo[response_read++];
}

u8 read_data_byte()
{
    if (s_source_fifo_model)
        return s_source_fifo_rd < s_source_fifo_end ? s_source_fifo[s_source_fifo_rd++] : 0;
    if (!(request_reg & kRequestData))
        return 0;
    if (s_data_fifo.read_pos < s_data_fifo.size)
        return s_data_fifo.data[s_data_fifo.read_pos++];
    count_ring_starvation();
    return 0;
}

u8 read_port(u32 address)
{
    switch (address) {
    case kPortIndex:
        return read_status();
    case kPort1:
        return read_response();
    case kPort2:
        return read_data_byte();
    case kPort3:
        // An odd index reads the flag with the top three bits set, so type 3 reads 0xE3; an even
        // index reads the enable register.
        return (index_reg & 1) ? (u8)(irq_flag | 0xE0) : irq_enable;
    default:
        return 0;
    }
}

void queue_command(u8 cmd)
{
    // There is a single slot: a command written while another waits replaces it. Its parameters
    // are copied out, so emptying the FIFO below lets the guest write new ones without changing
    // the waiting command.
    const int n = param_count < 0 ? 0 : (param_count > 16 ? 16 : param_count);
    queued_cmd.cmd = cmd;
    std::memcpy(queued_cmd.params, param_fifo, sizeof queued_cmd.params);
    queued_cmd.count = n;
    queued_cmd.valid = 1;
    param_count = 0;
    trace_cdrom('Q', 0, cmd, 0);
    record_command_history('Q', cmd, queued_cmd.params, n);
    cd_bisect_cmd_log("QUEUE", cmd, queued_cmd.params, n);
}

// Under the source clock every command is queued and paced as the reference drive takes it.
void queue_source_command(u8 cmd)
{
    if (param_count > 16)
        cd_fatal("[CDROM] Invalid source clock argument count\n");
    if (source_cdda.enabled && (cmd == 0x04 || cmd == 0x05))
        cd_fatal("[CDROM] Source CDDA scan commands unqualified\n");
    if (!source_cdda.enabled && cmd == 0x03)
        cd_fatal("[CDROM] Source clock CDDA Play seek is not qualified\n");
    s_source_args_remaining = param_count;
    // The phase is -1 before any byte is taken, 0 after an argument and 1 after the command byte.
    s_source_command_phase = -1;
    s_source_command_due = psx_cycle_count + kSourceCommandDelay + source_clock_random(kSourceCommandJitter);
    head_take_due_seekp();
    pending.active = 0;
    queue_command(cmd);
}

void write_command(u8 cmd)
{
    if (s_source_clock)
        queue_source_command(cmd);
    else if (irq_flag == 0)
        exec_command(cmd);
    else
        queue_command(cmd);
}

// The reference drive takes a queued command's bytes one at a time: each argument, then the
// command itself. Answers true while the command still waits.
bool source_command_waits()
{
    // Each call takes at most one byte and sets the next wait. With two arguments and a first due
    // time T, calls made exactly on time take them at T and T+1815, take the command byte at
    // T+3630 and let the command run at T+12130.
    const u64 now = psx_cycle_count;
    if (now < s_source_command_due || now < s_source_ready_due)
        return true;
    if (s_source_command_phase > 0)
        return false;
    if (s_source_args_remaining > 0) {
        s_source_command_phase = 0;
        --s_source_args_remaining;
        s_source_command_due = now + kSourceArgumentDelay;
    } else {
        s_source_command_phase = 1;
        s_source_command_due = now + kSourceExecuteDelay;
    }
    return true;
}

void write_parameter(u8 value)
{
    if (s_source_clock && queued_cmd.valid)
        cd_fatal("[CDROM] Source argument after command write is unqualified\n");
    // A seventeenth parameter is dropped; the count stays at 16.
    if (param_count < 16)
        param_fifo[param_count++] = value;
}

void apply_volumes(u8 value)
{
    // The four volumes are staged by separate port writes and reach the decoder together, so it
    // does not work with a half-written set.
    if (value & kVolumeApply)
        std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
}

void load_source_fifo()
{
    // Repeating the request while bytes remain must not restart the sector, so the read position
    // is kept.
    if (s_source_fifo_rd < s_source_fifo_end)
        return;
    if (s_source_sector_unloaded > 0) {
        std::memcpy(s_source_fifo, s_source_sector, (std::size_t)s_source_sector_unloaded);
        s_source_fifo_end = s_source_sector_unloaded;
        s_source_sector_unloaded = 0;
        // Marks the ring slot read as well, because its sector has now gone to the guest by way of
        // this FIFO.
        s_sector_ring[s_ring_write].read_pos = s_sector_ring[s_ring_write].size;
    } else {
        // With no new sector waiting, the last one is offered again from its start, followed by
        // 1756 zero bytes up to the FIFO's 4096.
        std::memcpy(s_source_fifo, s_source_sector, sizeof s_source_sector);
        std::memset(s_source_fifo + sizeof s_source_sector, 0, sizeof s_source_fifo - sizeof s_source_sector);
        s_source_fifo_end = (s32)sizeof s_source_fifo;
    }
    s_source_fifo_rd = 0;
}

void write_source_request(u8 value)
{
    if (value & kRequestData) {
        load_source_fifo();
    } else if (value & kRequestSkip) {
        const s32 left = s_source_fifo_end - s_source_fifo_rd;
        // Skips four bytes but stops at the end: with three left it moves three.
        s_source_fifo_rd += left < 4 ? left : 4;
    } else {
        s_source_fifo_rd = s_source_fifo_end = 0;
    }
}

void write_request(u8 value)
{
    request_reg = value;
    if (s_source_fifo_model) {
        write_source_request(value);
        return;
    }
    if (!(value & kRequestData)) {
        // Clearing the request bit throws away whatever was unread in the FIFO.
        s_data_fifo.size = s_data_fifo.read_pos = 0;
        return;
    }
    // Unlike a sector arriving, the request loads the read slot also when it was taken before.
    if (slot_has_unread(s_data_fifo))
        return;
    SectorSlot &slot = s_sector_ring[s_ring_read];
    if (slot.size <= 0)
        return;
    std::memcpy(s_data_fifo.data, slot.data, (std::size_t)slot.size);
    s_data_fifo.size = slot.size;
    s_data_fifo.read_pos = 0;
    // Only the read position moves. The size and bytes stay in the slot, so a later request can
    // load the same sector again while s_ring_read still points at it.
    slot.read_pos = slot.size;
}

void flag_cleared()
{
    cdrom_intc_request_latched = 0;
    // The two paths differ in order. set_irq zeroes s_source_ready_due under the source clock, so
    // if the lid notice sets an interrupt, the tray model ends with 0 and the other path with the
    // new delay.
    if (s_cd_210_lid_model) {
        if (s_source_clock)
            s_source_ready_due = psx_cycle_count + kSourceReadyDelay;
        present_lid_open_irq_if_ready();
        return;
    }
    present_lid_open_irq_if_ready();
    if (s_source_clock)
        s_source_ready_due = psx_cycle_count + kSourceReadyDelay;
}

void acknowledge(u8 value)
{
    const u8 old = irq_flag;
    // Only the bits written as 1 are cleared: writing 1 over type 3 leaves 2, which still counts
    // as unacknowledged.
    irq_flag = (u8)(irq_flag & ~(value & 0x1F));
    // Runs only on the step from set to clear; a second acknowledge of an empty flag does not
    // restart the ready delay.
    if ((old & 0x1F) && !(irq_flag & 0x1F))
        flag_cleared();
    if (value & 0x40)
        param_count = 0;
    if (pending_dataready && pending_present_due == 0)
        pending_present_due = psx_cycle_count + (s_source_clock ? kSourceReadyDelay : kHeldDataReadyDelay);
    // Pending work goes first. If it sets a new flag, the queued command sees that flag and keeps
    // waiting for the next acknowledge.
    process_pending();
    try_execute_queued_command();
}

void write_port(u32 address, u8 value)
{
    const int bank = index_reg & 3;
    switch (address) {
    case kPortIndex:
        index_reg = value & 3;
        return;
    case kPort1:
        if (bank == 0)
            write_command(value);
        else if (bank == 3)
            cd_pending_vol[3] = value;
        return;
    case kPort2:
        if (bank == 0)
            write_parameter(value);
        else if (bank == 1)
            irq_enable = value & 0x1F;
        else if (bank == 2)
            cd_pending_vol[0] = value;
        else
            cd_pending_vol[2] = value;
        return;
    case kPort3:
        if (bank == 0)
            write_request(value);
        else if (bank == 1)
            acknowledge(value);
        else if (bank == 2)
            cd_pending_vol[1] = value;
        else
            apply_volumes(value);
        return;
    default:
        return;
    }
}

// The raise itself, shared by the two entry points; `trace_masked` writes 'f' for a masked flag.
void raise_if_due(bool trace_masked)
{
    const u64 now = psx_cycle_count;
    if (cdrom_irq_present_due != 0 && now < cdrom_irq_present_due)
        return;
    if (irq_flag == 0 || cdrom_intc_request_latched)
        return;
    // While the probe reports the exception handler, the raise is put off, but only until one
    // frame after its due time, so a handler that never ends cannot hold it for good.
    if (s_cd_exception_probe && s_cd_exception_probe() && now < cdrom_irq_present_due + kExceptionHoldCycles)
        return;
    // A masked flag is not latched, so it can still be raised by a later call once the guest
    // enables it. Only the low three bits count.
    if ((irq_flag & irq_enable & 7) == 0) {
        if (trace_masked)
            trace_cdrom('f', 0, irq_flag, 0);
        return;
    }
    psx_irq_raise(2, irq_flag);
    if (irq_flag == 1)
        timing_note_intc_exposed();
    cdrom_intc_request_latched = 1;
    cdrom_intc_latched_generation = cdrom_irq_generation;
    event_ring_record(EVR_ISTAT_RAISE, 2);
    trace_cdrom('F', 0, irq_flag, 0);
}

void present_xa_data_end()
{
    // Waits for an empty flag, since setting type 4 now would overwrite an interrupt and response
    // the guest has not yet taken.
    if (!xa_data_end_pending || irq_flag != 0)
        return;
    xa_data_end_pending = 0;
    answer(4, &stat_reg, 1);
    fire_cdrom_irq();
}

// While a warm route runs, the read waits for the guest to take its sector.
bool warm_route_waits_for_consumer()
{
    // An unacknowledged flag does not hold the read while a CD-ROM DMA transfer is active, but a
    // held-back data ready does.
    return warm_route_active() && (pending_dataready || (irq_flag != 0 && !dma_cdrom_transfer_active()));
}

u32 lid_notice_distance()
{
    if (!s_cd_210_lid_model || irq_flag != 0 || !(s_source_lid_notice_pending || s_lid_irq_pending))
        return kNothingDue;
    return s_source_ready_due ? cycles_until(s_source_ready_due) : 0;
}

u32 cdda_model_distance()
{
    if (!source_cdda.enabled)
        return kNothingDue;
    u32 d = kNothingDue;
    if (cdda_playing)
        d = cdda_delay > 0 ? (u32)cdda_delay : 0;
    if (source_cdda.pending_irq && irq_flag == 0) {
        const u32 ready = cycles_until(s_source_ready_due);
        d = ready < d ? ready : d;
    }
    return d;
}

u32 source_clock_distance()
{
    if (!s_source_clock)
        return kNothingDue;
    u32 d = kNothingDue;
    // The later of the two times counts, because source_command_waits refuses to move before both
    // have passed.
    if (queued_cmd.valid && irq_flag == 0)
        d = cycles_until(s_source_command_due > s_source_ready_due ? s_source_command_due : s_source_ready_due);
    if (s_source_reset_due) {
        const u32 reset = cycles_until(s_source_reset_due);
        d = reset < d ? reset : d;
    }
    return d;
}

u32 irq_distance()
{
    // A masked or already latched flag cannot raise the line by waiting alone, so it gives the
    // scheduler no deadline.
    if ((irq_flag & irq_enable & 7) == 0 || cdrom_intc_request_latched)
        return kNothingDue;
    return cycles_until(cdrom_irq_present_due);
}

u32 pending_distance()
{
    if (!pending.active)
        return kNothingDue;
    const u32 d = cycles_until(pending.due);
    // Overdue work behind a set flag reports nothing due; a distance of 0 would stop the scheduler
    // again and again without progress. The acknowledge calls process_pending itself.
    return d > 0 || irq_flag == 0 ? d : kNothingDue;
}

u32 read_distance()
{
    if (!reading || read_delay <= 0 || warm_route_waits_for_consumer())
        return kNothingDue;
    return (u32)read_delay;
}

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

} // namespace

u32 cycles_until(u64 due)
{
    const u64 now = psx_cycle_count;
    // A due time already passed, or 0, gives 0. Far ones are capped at 0x7FFFFFFF, so the answer
    // always fits in 32 bits.
    if (due <= now)
        return 0;
    const u64 d = due - now;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)d;
}

void set_irq(u8 type)
{
    ++cdrom_irq_generation;
    irq_flag = type;
    // A new type replaces the old flag and must be able to raise the line again, even if the old
    // one had already done so.
    cdrom_intc_request_latched = 0;
    const u64 now = psx_cycle_count;
    if (s_source_clock) {
        cdrom_irq_present_due = now;
        s_source_ready_due = 0;
    } else {
        // Type 1 may be raised at once; the other types wait kIrqPresentDelay cycles. Under the
        // source clock no type waits here.
        cdrom_irq_present_due = type == 1 ? now : now + kIrqPresentDelay;
    }
    trace_cdrom('I', 0, type, 0);
    event_ring_record_aux(EVR_DEQ, 19, type);
}

void set_response(const u8 *bytes, int count)
{
    const int n = count < 0 ? 0 : (count > 16 ? 16 : count);
    std::memcpy(response_fifo, bytes, (std::size_t)n);
    response_count = n;
    response_read = 0;
}

void answer(u8 type, const u8 *bytes, int count)
{
    // The response goes in before the flag, so the bytes that belong to an interrupt are in place
    // when it becomes visible.
    set_response(bytes, count);
    set_irq(type);
}

void present_cdrom_irq() { raise_if_due(false); }

void fire_cdrom_irq() { raise_if_due(true); }

void try_execute_queued_command()
{
    if (!queued_cmd.valid || irq_flag != 0)
        return;
    if (s_source_clock && source_command_waits())
        return;
    const int n = queued_cmd.count < 0 ? 0 : (queued_cmd.count > 16 ? 16 : queued_cmd.count);
    std::memcpy(param_fifo, queued_cmd.params, (std::size_t)n);
    param_count = n;
    const u8 cmd = queued_cmd.cmd;
    // The slot is emptied before the command runs, so a command queued during exec_command would
    // not be wiped out afterwards.
    queued_cmd = QueuedCommand{};
    exec_command(cmd);
}

void reset_registers()
{
    // stat_reg, both volume sets, the counters and the exception probe are left as they are.
    index_reg = 0;
    request_reg = 0;
    irq_enable = 0x1F;
    irq_flag = 0;
    std::memset(param_fifo, 0, sizeof param_fifo);
    std::memset(response_fifo, 0, sizeof response_fifo);
    param_count = response_count = response_read = 0;
    cdrom_intc_request_latched = 0;
    cdrom_intc_latched_generation = 0;
    cdrom_irq_generation = 0;
    cdrom_irq_present_due = 0;
    queued_cmd = QueuedCommand{};
    pending_dataready = pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
    std::memset(s_sector_ring, 0, sizeof s_sector_ring);
    s_ring_read = s_ring_write = 0;
    std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
    std::memset(s_source_fifo, 0, sizeof s_source_fifo);
    s_source_fifo_rd = s_source_fifo_end = 0;
    std::memset(s_source_sector, 0, sizeof s_source_sector);
    s_source_sector_unloaded = 0;
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

u32 cdrom_read(u32 address)
{
    lid_notice_chance();
    const u8 value = read_port(address);
    trace_cdrom('R', address, value, 1);
    return value;
}

void cdrom_write(u32 address, u32 value, u32)
{
    lid_notice_chance();
    trace_cdrom('W', address, value & 0xFFu, 1);
    write_port(address, (u8)value);
}

u32 cdrom_cycles_to_irq(u32 irq_mask)
{
    if (!(irq_mask & 4))
        return kNothingDue;
    // The nearest of all sources wins. A new timed event in cdrom_advance needs its distance here
    // too, or the scheduler may run past it.
    u32 d = lid_notice_distance();
    d = min_u32(d, cdda_model_distance());
    d = min_u32(d, source_clock_distance());
    d = min_u32(d, irq_distance());
    d = min_u32(d, pending_distance());
    if (pending_present_due)
        d = min_u32(d, cycles_until(pending_present_due));
    return min_u32(d, read_distance());
}

void cdrom_advance(u32 cycles)
{
    lid_notice_chance();
    process_lid_state();
    // Raises a flag that fell due before this step, ahead of the work below that may set a new
    // one.
    present_cdrom_irq();
    finish_reference_reset();
    source_cdda_present();
    process_pending();
    // Without the source clock the queued command runs before the sector and audio streams
    // advance; with it, after them, near the end of this function.
    if (!s_source_clock)
        try_execute_queued_command();
    present_held_dataready();
    if (reading)
        read_stream_step(cycles);
    process_cdda_stream(cycles);
    present_xa_data_end();
    process_lid_state();
    if (s_source_clock)
        try_execute_queued_command();
    // Tried a second time for flags set during this step that need no wait, such as type 1, so
    // they do not sit until the next advance.
    present_cdrom_irq();
}

void cdrom_tick(void) { cdrom_advance(33'868); }

void cdrom_set_exception_probe(int (*probe)(void)) { s_cd_exception_probe = probe; }

} // extern "C"
