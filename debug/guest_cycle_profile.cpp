// The guest cycle profile. The ring is static (BSS): its pages are committed only as samples are
// written, and a sample is a handful of stores.
#include "debug/guest_cycle_profile.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/debug_recorders.h"
#include "exec/exec_phase.h"
#include "exec/overlay_dispatch.h"

// Samples where the guest is executing and keeps the newest samples in a ring. Installing sets the
// period and the hook; the cycle model then calls the hook, which fills the next slot and advances
// s_total. Readers address samples by sequence number and reject those already overwritten.
// Nothing here is locked, so sampling and reading must share one thread.
u32 g_psx_last_block = 0;

namespace {

GuestCycleSample s_ring[PSX_GCP_CAPACITY];
u64 s_total = 0;
u32 s_period = PSX_GCP_DEFAULT_PERIOD;

// Adapts the sampler to the hook's four-argument signature; the last two arguments are unused.
void cycle_model_sample(u64 target, u32 periods, u32, u64) { guest_cycle_profile_sample(target, periods); }

u32 period_from_env()
{
    const char *text = std::getenv("PSX_GCP_PERIOD");
    if (!text || !*text) return PSX_GCP_DEFAULT_PERIOD;
    // Base 0 accepts 0x1000 as well as 4096, and reads a leading 0 as octal. Text without a number
    // gives 0, which turns sampling off.
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    // Clamps instead of truncating: 0x100000000 cut to 32 bits would be 0 and disable sampling.
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(value);
}

} // namespace

u32 guest_cycle_profile_install(void)
{
    s_period = period_from_env();
    psx_cycle_sample_period = s_period;
    psx_cycle_sample_hook = s_period != 0 ? cycle_model_sample : nullptr;
    return s_period;
}

void guest_cycle_profile_uninstall(void)
{
    // s_period is left alone, so guest_cycle_profile_period still answers the last installed
    // period.
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
}

void guest_cycle_profile_sample(u64 cycle, u32 weight)
{
    GuestCycleSample &s = s_ring[s_total & (PSX_GCP_CAPACITY - 1)];
    s.cycle = cycle;
    s.frame = static_cast<u32>(s_frame_count);
    s.block = g_psx_last_block;
    s.fn = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native = overlay_loader_native_inprogress();
    s.disp = g_debug_current_func_addr;
    s.weight = weight;
    s.phase = static_cast<u8>(psx_exec_phase());
    s.flags = psx_get_in_exception() ? PSX_GCP_IN_EXCEPTION : 0u;
    ++s_total;
}

u32 guest_cycle_profile_period(void) { return s_period; }
u64 guest_cycle_profile_total(void) { return s_total; }
u32 guest_cycle_profile_capacity(void) { return PSX_GCP_CAPACITY; }
// After 524,290 samples the oldest held is sequence 2.
u64 guest_cycle_profile_oldest(void) { return s_total < PSX_GCP_CAPACITY ? 0 : s_total - PSX_GCP_CAPACITY; }

int guest_cycle_profile_get(u64 seq, GuestCycleSample *out)
{
    if (!out || seq >= s_total || seq < guest_cycle_profile_oldest()) return 0;
    *out = s_ring[seq & (PSX_GCP_CAPACITY - 1)];
    return 1;
}

int guest_cycle_profile_write_csv(FILE *file, u64 frame_lo, u64 frame_hi, u64 *rows, u64 *weight)
{
    if (!file) return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", file);
    u64 row_count = 0, weight_sum = 0;
    for (u64 seq = guest_cycle_profile_oldest(); seq < s_total; ++seq) {
        const GuestCycleSample &s = s_ring[seq & (PSX_GCP_CAPACITY - 1)];
        if (s.frame < frame_lo || s.frame > frame_hi) continue;
        std::fprintf(file, "%" PRIu64 ",%" PRIu64 ",%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", seq, s.cycle, s.frame,
                     s.weight, s.phase, s.flags, s.block, s.fn, s.ra, s.native, s.disp);
        ++row_count;
        // Multiplied by the period, this sum estimates guest cycles: 10 at period 4,096 stands for
        // 40,960.
        weight_sum += s.weight;
    }
    if (rows) *rows = row_count;
    if (weight) *weight = weight_sum;
    // Flushing brings out errors still hidden by buffering; ferror catches earlier ones.
    return std::fflush(file) == 0 && !std::ferror(file);
}
