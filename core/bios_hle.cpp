// BIOS call HLE. Both shortcuts depend on anchors the compiled BIOS image declares: without a
// DeliverEvent return anchor no event handler can be called from the host, without a shell entry
// anchor the boot intro cannot be skipped.
#include "core/bios_hle.h"

#include <cstring>

#include "core/bios_backend.h"
#include "core/exec_words.h"
#include "core/game_started.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

// Answers kernel calls in the host, using the event records the guest keeps in its own memory, so
// host and guest code share one state. Compiled code reaches bios_hle_dispatch through this hook;
// a zero answer lets the guest routine run. Served calls go from there to serve_event_call, which
// changes the records, then to the cycle charge and the call ring. Configuration checks the
// request against the active image, so a backend must be activated first; activating one clears
// both shortcuts.
int (*g_psx_bios_hle_hook)(CPUState *cpu, u32 vector) = nullptr;

static int s_call_hle = 0;
static int s_boot_skip = 0;
static int s_shell_skipped = 0;
static PsxBioscallRecordFn s_call_recorder = nullptr;
static PsxHleRingEntry s_ring[PSX_HLE_RING_ENTRIES];
// Total of records appended so far, and so the sequence number of the next one. A record lives at
// its number modulo the ring size.
static u64 s_ring_seq = 0;

// These two guest words hold the table's address and its size in bytes. A size of 448 means 16
// records of 28 bytes, each with class at +0, status at +4, spec at +8, mode at +12 and handler at
// +16.
constexpr u32 kEventTableAddr = 0xA0000120u;
constexpr u32 kEventTableSize = 0xA0000124u;
constexpr u32 kEventRecordBytes = 28;
constexpr u32 kMaxEventRecords = 4096;
constexpr u32 kStatusFree = 0, kStatusDisabled = 0x1000, kStatusActive = 0x2000, kStatusDelivered = 0x4000;
constexpr u32 kModeCallHandler = 0x1000, kModeMarkDelivered = 0x2000;
constexpr u32 kDescriptorBase = 0xF1000000u;
constexpr u32 kReg_v0 = 2, kReg_a0 = 4, kReg_t1 = 9, kReg_ra = 31;
constexpr u32 kExecPhaseCompiled = 3;

// Asking for HLE also asks for the boot skip unless the intro is kept, while fast_boot asks for
// the skip by itself. With HLE requested, the game entry known and no shell anchor, boot_skip is 0
// and boot_skip_unavailable is 1.
PsxBiosHlePlanOutputs psx_bios_hle_plan(const PsxBiosHlePlanInputs *in)
{
    PsxBiosHlePlanOutputs out = {};
    out.call_hle = in->hle_requested && in->has_deliver_event_anchor;
    out.kernel_call_tier_unavailable = in->hle_requested && !in->has_deliver_event_anchor;
    const u32 wanted = in->game_entry_known && ((in->hle_requested && !in->keep_intro) || in->fast_boot);
    out.boot_skip = wanted && in->has_shell_entry_anchor;
    out.boot_skip_unavailable = wanted && !in->has_shell_entry_anchor;
    psx_bios_hle_configure(static_cast<int>(out.call_hle), static_cast<int>(out.boot_skip));
    return out;
}

static void choose_hle_hook(void)
{
    // A recorder alone keeps the hook installed, so every change to one of these three values must
    // come back through here.
    g_psx_bios_hle_hook = (s_call_hle || s_boot_skip || s_call_recorder) ? bios_hle_dispatch : nullptr;
}

void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    s_call_hle = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip = boot_skip && psx_bios_image.shell_entry_phys != 0;
    // Configuring again re-arms the one-time shell skip.
    s_shell_skipped = 0;
    choose_hle_hook();
}

void psx_bios_hle_set_call_recorder(PsxBioscallRecordFn recorder)
{
    s_call_recorder = recorder;
    choose_hle_hook();
}

PsxBioscallRecordFn psx_bios_hle_call_recorder(void) { return s_call_recorder; }

int psx_bios_hle_enabled(void) { return s_call_hle; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip && !fntrace_is_game_started(); }
const char *psx_bios_hle_backend_name(void) { return s_call_hle ? "HLE (LLE fallback)" : "LLE (davorailed BIOS)"; }

u64 psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleRingEntry *psx_hle_ring_entry(u64 seq)
{
    // Accepts the newest 16384 numbers. After 20000 records, 3616 to 19999 can be read, and 3615
    // has been overwritten.
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_ENTRIES)
        return nullptr;
    return &s_ring[seq % PSX_HLE_RING_ENTRIES];
}

// ---- The call ring ----

void psx_hle_ring_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    s_ring_seq = 0;
}

void psx_hle_ring_seed(const PsxHleRingEntry *entry)
{
    if (!entry)
        return;
    // Seeding bypasses the folding in hle_record, so equal entries stay separate.
    PsxHleRingEntry &e = s_ring[s_ring_seq % PSX_HLE_RING_ENTRIES];
    e = *entry;
    e.seq = s_ring_seq++;
}

static u32 current_tcb(CPUState *cpu)
{
    const u32 pcb = cpu->read_word(0xA0000108u);
    // The pointer comes from guest memory and may not be set up yet. Its segment bits are masked
    // off before the bounds check, and 0 stands for no current thread.
    if (pcb == 0 || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size)
        return 0;
    return cpu->read_word(pcb);
}

// Folds a call into an equal one among the last eight records, so a polling loop does not flush
// the ring. The calls A, B, A, B leave two records with a repeat of 2 each; the cycle times are
// not part of the comparison.
static void hle_record(u32 vector, u32 function, CPUState *cpu, u32 result, u8 outcome)
{
    const u32 tcb = current_tcb(cpu);
    const u8 in_exception = psx_get_in_exception() ? 1 : 0;
    const u64 now = psx_get_cycle_count();
    const u64 back = s_ring_seq < 8 ? s_ring_seq : 8;
    for (u64 i = 1; i <= back; ++i) {
        PsxHleRingEntry &e = s_ring[(s_ring_seq - i) % PSX_HLE_RING_ENTRIES];
        if (e.vector == vector && e.function == function && e.outcome == outcome && e.a[0] == cpu->gpr[kReg_a0] &&
            e.a[1] == cpu->gpr[kReg_a0 + 1] && e.a[2] == cpu->gpr[kReg_a0 + 2] && e.a[3] == cpu->gpr[kReg_a0 + 3] &&
            e.ra == cpu->gpr[kReg_ra] && e.result == result && e.current_tcb == tcb && e.in_exception == in_exception) {
            ++e.repeat;
            e.last_cycle = now;
            return;
        }
    }
    PsxHleRingEntry &e = s_ring[s_ring_seq % PSX_HLE_RING_ENTRIES];
    e = {s_ring_seq, now, now, vector, function,
         {cpu->gpr[kReg_a0], cpu->gpr[kReg_a0 + 1], cpu->gpr[kReg_a0 + 2], cpu->gpr[kReg_a0 + 3]},
         cpu->gpr[kReg_ra], result, 1, tcb, outcome, in_exception};
    ++s_ring_seq;
}

// ---- Event services on the kernel's event control blocks ----

struct EventTable {
    u32 base;
    u32 count;
};

static u32 record_addr(const EventTable &t, u32 index) { return t.base + index * kEventRecordBytes; }

// Scales the cost by a 16.16 factor and carries the fraction to the next charge, so rounding does
// not add up. With a factor of 0x8000 and no carry, two charges of 37 advance 18 and then 19
// cycles.
static void charge_scaled(u32 base_cycles)
{
    u32 n = base_cycles;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const u64 p = static_cast<u64>(base_cycles) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = static_cast<u32>(p & 0xFFFFu);
        n = static_cast<u32>(p >> 16);
    }
    if (n)
        psx_advance_cycles(n);
}

static u32 deliver_event(CPUState *cpu, const EventTable &t, u32 *cycles)
{
    // Copied before the loop because a handler called below may overwrite a0 and a1 while the
    // search is still going on.
    const u32 cls = cpu->gpr[kReg_a0], spec = cpu->gpr[kReg_a0 + 1];
    // There is no early exit: several records may match the same class and spec, and each is
    // delivered.
    for (u32 j = 0; j < t.count; ++j) {
        const u32 r = record_addr(t, j);
        if (cpu->read_word(r + 4) != kStatusActive || cpu->read_word(r) != cls || cpu->read_word(r + 8) != spec)
            continue;
        const u32 mode = cpu->read_word(r + 12);
        const u32 handler = cpu->read_word(r + 16);
        if (mode == kModeMarkDelivered) {
            cpu->write_word(r + 4, kStatusDelivered);
        } else if (mode == kModeCallHandler && handler && psx_bios_image.deliver_event_ret) {
            // The handler runs as a nested guest call that returns to the image's anchor. The
            // caller's ra and the execution phase must be put back, or the guest would return to
            // the wrong place.
            const u32 saved_ra = cpu->gpr[kReg_ra];
            const u32 saved_phase = g_exec_phase;
            cpu->gpr[kReg_ra] = psx_bios_image.deliver_event_ret;
            psx_exec_phase_store(kExecPhaseCompiled);
            psx_dispatch_call(cpu, handler, psx_bios_image.deliver_event_ret);
            cpu->gpr[kReg_ra] = saved_ra;
            psx_exec_phase_store(saved_phase);
        }
    }
    *cycles = 36 + 12 * t.count;
    return 0;
}

// Takes the first free record. Record 3 gives descriptor 0xF1000003 at a cost of 64 cycles; a full
// table gives 0xFFFFFFFF.
static u32 open_event(CPUState *cpu, const EventTable &t, u32 *cycles)
{
    for (u32 j = 0; j < t.count; ++j) {
        const u32 r = record_addr(t, j);
        if (cpu->read_word(r + 4) != kStatusFree)
            continue;
        cpu->write_word(r, cpu->gpr[kReg_a0]);
        cpu->write_word(r + 8, cpu->gpr[kReg_a0 + 1]);
        cpu->write_word(r + 12, cpu->gpr[kReg_a0 + 2]);
        cpu->write_word(r + 16, cpu->gpr[kReg_a0 + 3]);
        // A new event starts disabled, so deliver_event passes over it until function 0x0C enables
        // it.
        cpu->write_word(r + 4, kStatusDisabled);
        *cycles = 46 + 6 * j;
        return kDescriptorBase + j;
    }
    *cycles = 40 + 6 * t.count;
    return 0xFFFFFFFFu;
}

// The record a descriptor names, or 0 when its index is outside the table.
static u32 descriptor_record(CPUState *cpu, const EventTable &t)
{
    const u32 index = cpu->gpr[kReg_a0] & 0xFFFFu;
    // Zero can mean "no record" because the dispatcher refuses a table whose base is 0.
    return index < t.count ? record_addr(t, index) : 0;
}

// Returns 1 when the call was served. For other function numbers it returns 0 with result and
// cycles untouched, and the guest kernel handles them.
static int serve_event_call(CPUState *cpu, u32 function, const EventTable &t, u32 *result, u32 *cycles)
{
    u32 r = 0;
    switch (function) {
    case 0x07:
        *result = deliver_event(cpu, t, cycles);
        return 1;
    case 0x08:
        *result = open_event(cpu, t, cycles);
        return 1;
    case 0x09:
        if ((r = descriptor_record(cpu, t)))
            cpu->write_word(r + 4, kStatusFree);
        *result = 1;
        *cycles = 36;
        return 1;
    case 0x0B:
        *result = 0;
        // Testing consumes the delivery: the record goes back to active, so a second test answers
        // 0 until the event is delivered again.
        if ((r = descriptor_record(cpu, t)) && cpu->read_word(r + 4) == kStatusDelivered) {
            cpu->write_word(r + 4, kStatusActive);
            *result = 1;
        }
        *cycles = 40;
        return 1;
    case 0x0C:
    case 0x0D:
        // A free record is left alone, since a status written here would make it look opened.
        // Enabling a delivered event also drops its pending delivery.
        if ((r = descriptor_record(cpu, t)) && cpu->read_word(r + 4) != 0)
            cpu->write_word(r + 4, function == 0x0C ? kStatusActive : kStatusDisabled);
        *result = 1;
        *cycles = 40;
        return 1;
    default:
        return 0;
    }
}

// The kernel's function tables of the three call vectors; the recorder is given the table entry.
static u32 kernel_table_entry(u32 vector, u32 function)
{
    const u32 base = vector == 0xA0 ? 0x200u : vector == 0xB0 ? 0x874u : 0x674u;
    // Computed in 64 bits because the function number is a raw guest register and could wrap past
    // the bounds check. Vector 0xB0 with function 0x0B reads the word at 0x8A0.
    const u64 at = static_cast<u64>(base) + static_cast<u64>(function) * 4u;
    if (at + 4 > g_psx_ram_size) return 0;
    u32 word;
    std::memcpy(&word, g_psx_ram + at, sizeof word);
    return word;
}

static void record_call(const CPUState *cpu, u32 vector)
{
    const u32 function = cpu->gpr[kReg_t1];
    s_call_recorder(vector, function, kernel_table_entry(vector, function), cpu->gpr[kReg_a0],
                    cpu->gpr[kReg_a0 + 1], cpu->gpr[kReg_a0 + 2], cpu->gpr[kReg_a0 + 3], cpu->gpr[kReg_ra]);
}

int bios_hle_dispatch(CPUState *cpu, u32 vector)
{
    const u32 function = cpu->gpr[kReg_t1];
    const bool kernel_call = vector == 0xA0 || vector == 0xB0 || vector == 0xC0;
    // Recorded before any serving, while the registers still hold what the caller passed.
    if (s_call_recorder && kernel_call) record_call(cpu, vector);
    if (!s_call_hle && !s_boot_skip) return 0;
    if (vector == 0xA0 || vector == 0xC0) {
        hle_record(vector, function, cpu, 0, PSX_HLE_PASSED);
        return 0;
    }
    if (vector != 0xB0) {
        if (vector == psx_bios_image.shell_entry_phys && vector != 0 && s_boot_skip && !s_shell_skipped &&
            !fntrace_is_game_started()) {
            cpu->gpr[kReg_v0] = 0;
            // Set so that a later arrival at the shell entry runs the real shell.
            s_shell_skipped = 1;
            hle_record(vector, 0, cpu, 0, PSX_HLE_BOOT_SKIP);
            return 1;
        }
        return 0;
    }
    const EventTable table = {cpu->read_word(kEventTableAddr), cpu->read_word(kEventTableSize) / kEventRecordBytes};
    u32 result = 0, cycles = 0;
    // The order matters: serve_event_call comes last and writes to guest memory, so the table must
    // have passed the checks before it runs.
    if (!s_call_hle || table.base == 0 || table.count < 1 || table.count > kMaxEventRecords ||
        !serve_event_call(cpu, function, table, &result, &cycles)) {
        hle_record(0xB0, function, cpu, 0, PSX_HLE_PASSED);
        return 0;
    }
    // Written after serving, so a value an event handler left in v0 does not reach the caller.
    cpu->gpr[kReg_v0] = result;
    charge_scaled(cycles);
    hle_record(0xB0, function, cpu, result, PSX_HLE_HANDLED);
    return 1;
}
