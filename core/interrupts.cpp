// Interrupt controller and VBlank clock. I_STAT/I_MASK live here, CAUSE.IP2 is kept equal to
// "an enabled interrupt is pending", and the VBlank edge fires at the video standard's period.
#include "core/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/dma.h"
#include "core/event_ring.h"
#include "core/interrupts_reference.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_hash.h"
#include "core/psx_le.h"
#include "core/psx_video_timing.h"
#include "core/state_check.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/spu.h"

extern "C" {
// Keeps the interrupt registers and decides when VBlank fires. Emulated time enters through
// interrupts_advance_cycles, which moves the phase counter and the reference raster and then
// services whatever has come due. Device raises, guest writes and restored state change i_stat or
// i_mask and then recompute CAUSE, so the CPU's view follows the registers. A due VBlank may be
// held back while the serial port reports a card exchange, so the phase counter can run past a
// full period. The SPU sample functions form a separate path that shares just the cycle clock and
// the audio pump.
u32 i_stat = 0;
u32 i_mask = 0;
u64 g_vblank_raise_count = 0;
u64 g_psx_device_gen = 0;
u64 g_spu_sample_deadline_queries = 0;
u64 g_spu_sample_mode_rejects = 0;
u64 g_spu_sample_enabled_queries = 0;
u64 g_spu_sample_control_rejects = 0;
u64 g_spu_sample_null_pump_rejects = 0;
u64 g_spu_sample_service_checks = 0;
u64 g_spu_sample_enabled_services = 0;
u64 g_spu_sample_raw_boundaries = 0;
u64 g_spu_sample_deferred_mismatches = 0;
u64 g_spu_sample_service_pumps = 0;
u32 g_spu_sample_last_query_phase = 0;
u32 g_spu_sample_last_query_delta = 0;
u32 g_spu_sample_last_service_phase = 0;
}

namespace {

constexpr u32 kCauseIp2 = 1u << 10;
// The largest u32, so in a min_u32 chain a real distance wins over it.
constexpr u32 kNothingDue = 0xFFFFFFFFu;
constexpr u32 kVBlankSource = 16;
constexpr u32 kCardHoldFrames = 10;
constexpr u16 kSpuIrqEnable = 1u << 6;

u32 *s_cause = nullptr;
// Can exceed one period while a card exchange holds the edge back.
u32 s_cycles_since_vblank = 0;
u32 s_last_sio_seq_seen = 0;
u64 s_last_sio_progress_cycle = 0;
s32 s_dispatch_count = 0;
PsxAudioPumpFn s_audio_pump = nullptr;
// -1 means the environment has not been read yet; 0 and 1 are the cached answer.
int s_spu_sample_events = -1;
PsxSioCardActiveFn s_card_active = sio_card_protocol_active;
PsxSioSeqFn s_sio_seq = sio_get_seq;

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// The current field's length: the native period, or the reference field clock's duration.
u32 field_period() { return interrupts_field_clock_active() ? interrupts_field_duration() : g_psx_vblank_cycles; }

// An overdue edge answers 0, because the unsigned subtraction would otherwise wrap to a huge
// distance.
u32 vblank_distance()
{
    return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - s_cycles_since_vblank;
}

// Sample events are on unless the variable is exactly "0"; unset or other text leaves them on.
bool spu_sample_events_on()
{
    if (s_spu_sample_events < 0) {
        const char *value = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        s_spu_sample_events = (value != nullptr && std::strcmp(value, "0") == 0) ? 0 : 1;
    }
    return s_spu_sample_events != 0;
}

// The stamp is the cycle at which a service noticed the change, not the cycle at which the port
// moved.
void note_sio_progress()
{
    const u32 seq = s_sio_seq();
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// Stamps the present cycle even if the sequence did not move, so a full hold window starts here.
void remember_sio_progress()
{
    s_last_sio_seq_seen = s_sio_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

// A memory-card exchange that is still making progress holds a due VBlank back.
bool card_exchange_holds_vblank(u64 period)
{
    if (!s_card_active())
        return false;
    const u64 now = psx_get_cycle_count();
    // A stamp ahead of the clock counts as no quiet time; a plain subtraction would wrap and end
    // the hold at once.
    const u64 quiet = now > s_last_sio_progress_cycle ? now - s_last_sio_progress_cycle : 0;
    // With a period of 1,000 cycles, 9,999 quiet cycles still hold the edge and 10,000 release it.
    return quiet < kCardHoldFrames * period;
}

void fire_vblank_edge();

// The raster profile sets the phase from the rise; the field profile steps to the next field.
void take_vblank_period()
{
    if (interrupts_raster_comparison_active()) {
        interrupts_raster_take_rise();
        // The phase counts from the rise itself, so late delivery loses no time: a rise at cycle
        // 1,000 taken at 1,040 leaves a phase of 40.
        s_cycles_since_vblank = (u32)(interrupts_raster_cycle() - interrupts_raster_rise_cycle());
    } else if (interrupts_field_clock_active()) {
        // The finished field's length must be subtracted before interrupts_field_next overwrites
        // it.
        s_cycles_since_vblank -= interrupts_field_duration();
        interrupts_field_next();
    } else {
        // Subtracting keeps the overshoot: a counter of 1,030 with a period of 1,000 goes on from
        // 30, so late service does not shift later edges.
        s_cycles_since_vblank -= g_psx_vblank_cycles;
    }
}

// Raster profile: the hold-back period is the rise-to-deadline span (ten all-ones without one).
u64 raster_hold_period()
{
    const u64 deadline = interrupts_raster_deadline();
    // The deadline was searched again when the rise occurred, so it already names the following
    // rise and the difference is one field.
    return deadline == PSX_NO_DEADLINE ? 0xFFFFFFFFull : deadline - interrupts_raster_rise_cycle();
}

// One edge per call is enough, since the raster stops the run at a second undelivered rise.
u32 service_raster_edge()
{
    if (interrupts_raster_undelivered() == 0 || card_exchange_holds_vblank(raster_hold_period()))
        return 0;
    fire_vblank_edge();
    return 1;
}

void fire_vblank_edge()
{
    // The phase moves on first, so the GPU tick and the audio pump below already see the new
    // field's count.
    take_vblank_period();
    s_dispatch_count = 0;
    const u64 now = psx_get_cycle_count();
    event_ring_record_aux(EVR_DEQ, kVBlankSource, (u32)now);
    event_ring_record_aux(EVR_ENQ, kVBlankSource, (u32)(now + g_psx_vblank_cycles));
    i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    hook_device_trace_note(0, 0);
    g_vblank_raise_count++;
    event_ring_record(EVR_ISTAT_RAISE, 0);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_audio_pump)
        s_audio_pump();
}



} // namespace

extern "C" {

void psx_irq_raise(int line, int detail)
{
    // The mask keeps the shift within 32 bits. Lines above 10 can set a bit here, but the CAUSE
    // rule ignores it.
    i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    hook_device_trace_note((u32)line, (u32)detail);
}

// Sets and clears the bit as a level, so it has to run after each direct change to i_stat or
// i_mask. Until a CAUSE pointer is registered it does nothing.
void psx_irq_refresh_cause_ip2(void)
{
    if (s_cause == nullptr)
        return;
    if (i_stat & i_mask & PSX_IRQ_LINES_MASK)
        *s_cause |= kCauseIp2;
    else
        *s_cause &= ~kCauseIp2;
}

void psx_irq_set_cause_ptr(u32 *cause)
{
    s_cause = cause;
    psx_irq_refresh_cause_ip2();
}

u32 interrupts_read_istat(void)
{
    // The tick comes before the read, so a line it raises is already in the answer.
    if (!g_psx_render_pass_active)
        sio_tick(0);
    return i_stat;
}

int interrupts_write_istat(u32 value, u32 lane_mask)
{
    const u32 old = i_stat;
    // Writing 0 acknowledges a bit and writing 1 keeps it; unwritten lanes and bits above 10 stay.
    // With i_stat 0x5, a full-word write of 0xFFFE leaves 0x4 and the function answers 1.
    i_stat = old & ~(~value & lane_mask & PSX_IRQ_LINES_MASK);
    psx_irq_refresh_cause_ip2();
    return (old & 1u) && !(i_stat & 1u);
}

u32 interrupts_write_imask(u32 value, u32 lane_mask)
{
    const u32 old = i_mask;
    // Takes the written lanes from value and the rest from old: old 0x408, value 0x01 and lane
    // mask 0xFF give 0x401.
    i_mask = (old ^ (lane_mask & (value ^ old))) & PSX_IRQ_LINES_MASK;
    sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
    return old;
}

u32 interrupts_advance_cycles(u32 cycles)
{
    // Both clocks move before the service, so an edge that falls within these cycles fires in this
    // call.
    s_cycles_since_vblank += cycles;
    interrupts_raster_advance(cycles);
    return interrupts_service_scheduled_events();
}

u32 interrupts_service_scheduled_events(void)
{
    g_psx_device_gen++;
    // Must precede the hold checks below, so that serial progress since the last service renews
    // the window.
    note_sio_progress();
    if (interrupts_raster_comparison_active())
        return service_raster_edge();
    u32 fired = 0;
    for (;;) {
        // Read again on each pass, because firing an edge moves the field clock to its next
        // length. With a fixed period of 1,000 and a counter of 2,500, two edges fire and 500
        // remains.
        const u32 period = field_period();
        if (s_cycles_since_vblank < period)
            return fired;
        if (card_exchange_holds_vblank(period))
            return fired;
        fire_vblank_edge();
        fired++;
    }
}

// Ignores i_mask, unlike cycles_to_next_event. A due edge answers 0 even while a card exchange
// holds it back.
u32 interrupts_cycles_to_vblank(void)
{
    if (interrupts_raster_comparison_active()) {
        if (interrupts_raster_undelivered() != 0)
            return 0;
        const u64 deadline = interrupts_raster_deadline();
        if (deadline == PSX_NO_DEADLINE)
            return kNothingDue;
        const u64 now = psx_get_cycle_count();
        const u64 left = deadline > now ? deadline - now : 0;
        // A very distant deadline is capped one below kNothingDue, so it is not mistaken for
        // having none.
        return left >= kNothingDue ? kNothingDue - 1 : (u32)left;
    }
    const u32 period = field_period();
    return s_cycles_since_vblank >= period ? 0 : period - s_cycles_since_vblank;
}

u32 interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }

void interrupts_set_cycles_since_vblank(u32 value)
{
    // Relies on interrupts_note_state_load having recorded what the load carried; the stop comes
    // before the counter is changed.
    if (interrupts_reference_restore_refused())
        psx_profile_stop(PSX_PROFILE_STOP_UNSUPPORTED, "[input-field-clock] refuse: comparison profile restore without "
                                                       "BS_SEC_RASTER (raster clock would be a stub)\n");
    s_cycles_since_vblank = value;
}

u32 cycles_to_next_event(void)
{
    // VBlank counts just when its mask bit is set; the other devices receive the mask and apply it
    // themselves.
    u32 e = (i_mask & 1u) ? vblank_distance() : kNothingDue;
    e = min_u32(e, timers_cycles_to_irq(i_mask));
    e = min_u32(e, cdrom_cycles_to_irq(i_mask));
    e = min_u32(e, dma_cycles_to_irq(i_mask));
    e = min_u32(e, sio_cycles_to_irq(i_mask));
    return e;
}

s32 interrupts_dispatch_count(void) { return s_dispatch_count; }

void interrupts_note_dispatch(void) { s_dispatch_count++; }

void psx_set_midframe_audio_pump(PsxAudioPumpFn pump) { s_audio_pump = pump; }

// A query ends in one of the three reject counters or in the enabled counter, so those four add up
// to the deadline queries.
u32 psx_spu_sample_event_cycles_to_next(void)
{
    g_spu_sample_deadline_queries++;
    if (!spu_sample_events_on()) {
        g_spu_sample_mode_rejects++;
        return kNothingDue;
    }
    if (s_audio_pump == nullptr) {
        g_spu_sample_null_pump_rejects++;
        return kNothingDue;
    }
    if (!(spu_ctrl_read() & kSpuIrqEnable)) {
        g_spu_sample_control_rejects++;
        return kNothingDue;
    }
    g_spu_sample_enabled_queries++;
    const u32 phase = (u32)(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = PSX_SPU_SAMPLE_CYCLES - phase;
    // The answer runs from 1 to 768. Cycle 1,000 has phase 232 and gives 536; a cycle on a
    // boundary gives 768, which points to the next sample and not the present one.
    return PSX_SPU_SAMPLE_CYCLES - phase;
}

// The pump runs just when the current count is an exact multiple of 768, so the caller has to stop
// on the boundary: 1,536 pumps, 1,537 does not.
void psx_spu_sample_event_service(void)
{
    g_spu_sample_service_checks++;
    if (!spu_sample_events_on() || s_audio_pump == nullptr)
        return;
    const u32 committed_phase = (u32)(psx_cycle_count % PSX_SPU_SAMPLE_CYCLES);
    const bool current_on_boundary = psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES == 0;
    const bool enabled = (spu_ctrl_read() & kSpuIrqEnable) != 0;
    if (enabled) {
        g_spu_sample_enabled_services++;
        g_spu_sample_last_service_phase = committed_phase;
    }
    // Counts boundaries of the committed counter, even with the SPU interrupt bit off, and notes
    // when the current count disagrees.
    if (committed_phase == 0) {
        g_spu_sample_raw_boundaries++;
        if (!current_on_boundary)
            g_spu_sample_deferred_mismatches++;
    }
    if (enabled && current_on_boundary) {
        g_spu_sample_service_pumps++;
        s_audio_pump();
    }
}

void psx_spu_sample_events_reread_env(void) { s_spu_sample_events = -1; }

// The CAUSE pointer, the audio pump and the serial probes survive this reset. The final refresh is
// needed because both registers were cleared directly.
void interrupts_init(void)
{
    psx_irq_delivery_clear(1);
    interrupts_reference_init();
    s_cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    s_dispatch_count = 0;
    remember_sio_progress();
    psx_irq_refresh_cause_ip2();
}

// Restarts the hold window at the present cycle; progress values set through
// interrupts_sio_progress_set before this call are overwritten.
void interrupts_resync_after_restore(void)
{
    psx_irq_delivery_clear(0);
    remember_sio_progress();
    gpu_vblank_clear_deferred_present();
}

void interrupts_section_write(u8 out[PSX_INTERRUPTS_SECTION_BYTES])
{
    psx_le32_put(out, i_stat);
    psx_le32_put(out + 4, i_mask);
    psx_le32_put(out + 8, s_cycles_since_vblank);
}

// The phase limit is eleven PAL periods: ten held frames plus the running one. An 8-byte section
// reads as phase 0 and passes that check.
int interrupts_section_validate(const u8 *section, u32 size)
{
    if (section == nullptr ||
        (size != PSX_INTERRUPTS_SECTION_BYTES && size != PSX_INTERRUPTS_SECTION_OLD_BYTES))
        return 0;
    psx_state::FieldCheck c("interrupts");
    c.bits("I_STAT", psx_le32_get(section), PSX_IRQ_LINES_MASK);
    c.bits("I_MASK", psx_le32_get(section + 4), PSX_IRQ_LINES_MASK);
    // VBlank is held back at most kCardHoldFrames frames while a card exchange runs.
    c.at_most("cycles since VBlank", interrupts_section_cycles_since_vblank(section, size),
              (u64)(kCardHoldFrames + 1) * PSX_PAL_VBLANK_CYCLES);
    return c.ok();
}

int interrupts_section_read(const u8 *section, u32 size)
{
    if (section == nullptr ||
        (size != PSX_INTERRUPTS_SECTION_BYTES && size != PSX_INTERRUPTS_SECTION_OLD_BYTES))
        return 0;
    i_stat = psx_le32_get(section);
    i_mask = psx_le32_get(section + 4) & PSX_IRQ_LINES_MASK;
    psx_irq_refresh_cause_ip2();
    return 1;
}

u32 interrupts_section_cycles_since_vblank(const u8 *section, u32 size)
{
    if (section == nullptr || size != PSX_INTERRUPTS_SECTION_BYTES)
        return 0;
    return psx_le32_get(section + 8);
}

// The stamp is split into explicit little-endian halves, so the hash does not depend on host byte
// order. I_STAT, I_MASK and the serial sequence are not part of it.
u64 interrupts_cosim_hash(u64 seed)
{
    u8 bytes[13];
    psx_le32_put(bytes, s_cycles_since_vblank);
    psx_le32_put(bytes + 4, (u32)s_last_sio_progress_cycle);
    psx_le32_put(bytes + 8, (u32)(s_last_sio_progress_cycle >> 32));
    bytes[12] = (u8)psx_get_in_exception();
    return psx_fnv1a64(seed, bytes, sizeof bytes);
}

void interrupts_cosim_dump(u32 *cycles_since_vblank, u32 *in_exception)
{
    if (cycles_since_vblank)
        *cycles_since_vblank = s_cycles_since_vblank;
    if (in_exception)
        *in_exception = (u32)psx_get_in_exception();
}

void interrupts_set_sio_probes(PsxSioCardActiveFn card_active, PsxSioSeqFn seq)
{
    s_card_active = card_active ? card_active : sio_card_protocol_active;
    s_sio_seq = seq ? seq : sio_get_seq;
}

} // extern "C"

void interrupts_sio_progress_get(u32 *seq, u64 *cycle)
{
    if (seq)
        *seq = s_last_sio_seq_seen;
    if (cycle)
        *cycle = s_last_sio_progress_cycle;
}

// If seq differs from what the port reports, the next service treats that as progress and stamps
// the cycle anew.
void interrupts_sio_progress_set(u32 seq, u64 cycle)
{
    s_last_sio_seq_seen = seq;
    s_last_sio_progress_cycle = cycle;
}
