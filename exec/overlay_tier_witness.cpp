// The overlay tier witness: holds by replays and netplay sessions, the checks that prove the
// interpreter-only tier held, the snapshot and its JSON report.
#include "exec/overlay_tier_witness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loading.h"
#include "host/host_frame.h"

using namespace overlay;

namespace {

constexpr size_t kMeasurementMax = 96;

// The one record behind every function here. Its begin_* fields are the baseline of the latest
// hold interval, while the counters, the violation bits and the first violation run on across
// intervals until overlay_tier_reset.
OverlayTierWitness s_w;
// The native switch as it stood before the first hold; meaningful only while something holds.
bool s_saved_native_exec = true;

// Saturates instead of wrapping: a counter already at its maximum stays there and raises the
// overflow flag, which only a reset clears.
void count(u64 &counter)
{
    if (counter == ~0ull)
        s_w.overflow = 1;
    else
        ++counter;
}

bool held() { return s_w.holders[0] != 0 || s_w.holders[1] != 0; }

u32 candidates() { return u32(g_cand_count); }
u32 libraries() { return u32(g_library_count); }

// Compares the live figures with the baseline taken by the first hold, so the result means
// something only during a hold. Inequality is the test, so a drop counts as much as a rise. One
// library more and native calls going from 10 to 11 give 4 | 8 = 12.
u32 violation_bits()
{
    u32 bits = native_exec_switch() ? OVERLAY_TIER_V_NATIVE_ON : 0;
    if (candidates() != s_w.begin_candidates)
        bits |= OVERLAY_TIER_V_CANDIDATES;
    const bool calls_changed = native_calls_total() != s_w.begin_native_entries;
    if (libraries() != s_w.begin_libraries)
        bits |= calls_changed ? OVERLAY_TIER_V_LIBRARIES | OVERLAY_TIER_V_NATIVE_CALLS : OVERLAY_TIER_V_LIBRARIES;
    else if (calls_changed)
        bits |= OVERLAY_TIER_V_NATIVE_CALLS;
    return bits;
}

// The accepted characters need no JSON escaping, so the id can go into the report as it is. An
// empty id passes, and 96 characters is the longest accepted.
bool measurement_ok(const char *id)
{
    const size_t n = std::strlen(id);
    if (n > kMeasurementMax)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = id[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void record_end()
{
    s_w.end_frame = s_frame_count;
    s_w.end_cycle = psx_get_cycle_count();
    s_w.end_candidates = candidates();
    s_w.end_libraries = libraries();
    s_w.end_native_entries = native_calls_total();
}

} // namespace

extern "C" {

int overlay_tier_held(void) { return held(); }

// Does not test for a hold itself; callers do. Bits accumulate but the place is kept from the
// first: bit 1 at one address, then bit 2 at another, leaves 3 with the first address.
void overlay_tier_check(u32 address)
{
    const u32 bits = violation_bits();
    if (bits == 0)
        return;
    if (s_w.violations == 0) {
        s_w.first_violation_frame = s_frame_count;
        s_w.first_violation_cycle = psx_get_cycle_count();
        s_w.first_violation_pc = address;
    }
    s_w.violations |= bits;
}

// An admission has no guest address, so a violation first seen here is recorded with pc 0.
void overlay_tier_note_blocked_admission(void)
{
    overlay_tier_check(0);
    count(s_w.admission_checks);
    count(s_w.blocked_admissions);
}

void overlay_tier_note_blocked_dispatch(u32 physical)
{
    overlay_tier_check(physical);
    count(s_w.dispatch_checks);
    count(s_w.blocked_dispatches);
}

void overlay_tier_note_blocked_flag_change(void) { count(s_w.blocked_flag_changes); }
void overlay_tier_note_overflow(void) { s_w.overflow = 1; }

int overlay_loader_tier_hold(u32 holder)
{
    if (holder > 1)
        return 0;
    // One more hold would wrap the count to 0 and look like a release, so it is refused.
    if (s_w.holders[holder] == 0xFFFFFFFFu) {
        s_w.overflow = 1;
        return 0;
    }
    // Read before the count goes up; only the change from no holder to one opens an interval.
    // Later holds, by either holder, keep its baseline and saved switch.
    const bool first = !held();
    if (first) {
        s_saved_native_exec = native_exec_switch();
        s_w.begin_frame = s_frame_count;
        s_w.begin_cycle = psx_get_cycle_count();
        s_w.begin_candidates = candidates();
        s_w.begin_libraries = libraries();
        s_w.begin_native_entries = native_calls_total();
        count(s_w.intervals);
        set_native_exec_switch(false);
    }
    ++s_w.holders[holder];
    // A first hold has just set its baseline, so only a joining hold has anything to check.
    if (!first)
        overlay_tier_check(0);
    return 1;
}

void overlay_loader_tier_release(u32 holder)
{
    if (holder > 1 || s_w.holders[holder] == 0)
        return;
    // Must come before the switch is restored, or native execution coming back on would itself be
    // recorded as a violation.
    overlay_tier_check(0);
    --s_w.holders[holder];
    if (held())
        return;
    // The end figures are taken before native code may run again and move them.
    record_end();
    set_native_exec_switch(s_saved_native_exec);
}

void overlay_loader_tier_witness(OverlayTierWitness *out)
{
    if (out == nullptr)
        return;
    // Checked before the copy so that a violation found now is already in the snapshot.
    if (held())
        overlay_tier_check(0);
    *out = s_w;
    out->native_exec = native_exec_switch();
    out->candidates = candidates();
    out->libraries = libraries();
    out->native_entries = native_calls_total();
    // During a hold the end figures are the present ones, written only to the copy; after the last
    // release those kept by record_end stand.
    if (held()) {
        out->load_frozen = 1;
        out->end_frame = s_frame_count;
        out->end_cycle = psx_get_cycle_count();
        out->end_candidates = candidates();
        out->end_libraries = libraries();
        out->end_native_entries = native_calls_total();
    } else {
        out->load_frozen = u32(overlay_loader_load_frozen());
    }
}

int overlay_loader_tier_witness_json(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    OverlayTierWitness w;
    overlay_loader_tier_witness(&w);
    const char *id = std::getenv("PSX_TIER_WITNESS_ID");
    // An unset or refused id is reported as an empty string, and the report is still written.
    const char *measurement = id != nullptr && measurement_ok(id) ? id : "";
    using ull = unsigned long long;
    const int n = std::snprintf(
        buffer, size_t(size),
        "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"%s\",\"tree\":\"%s\",\"measurement\":\"%s\","
        "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%u,"
        "\"dlls\":%u,\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,\"blocked_admissions\":%llu,"
        "\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,\"blocked_flag_changes\":%llu,\"begin\":{\"frame\":%llu,"
        "\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},\"end\":{\"frame\":%llu,\"cycle\":%llu,"
        "\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},\"violations\":%u,\"first_violation\":{\"frame\":%llu,"
        "\"cycle\":%llu,\"pc\":%u},\"overflow\":%u}",
        "", "", measurement, w.holders[0], w.holders[1], w.native_exec, w.load_frozen, w.candidates, w.libraries,
        ull(w.native_entries), ull(w.intervals), ull(w.admission_checks), ull(w.blocked_admissions),
        ull(w.dispatch_checks), ull(w.blocked_dispatches), ull(w.blocked_flag_changes), ull(w.begin_frame),
        ull(w.begin_cycle), w.begin_candidates, w.begin_libraries, ull(w.begin_native_entries), ull(w.end_frame),
        ull(w.end_cycle), w.end_candidates, w.end_libraries, ull(w.end_native_entries), w.violations,
        ull(w.first_violation_frame), ull(w.first_violation_cycle), w.first_violation_pc, w.overflow);
    // snprintf returns the length the full text needs without its terminator, so n equal to size
    // is already cut short. The buffer is emptied rather than left with broken JSON.
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return 0;
    }
    return n;
}

// Drops the holds without touching the native switch, which keeps its present setting.
void overlay_tier_reset(void)
{
    s_w = OverlayTierWitness{};
    s_saved_native_exec = true;
}

} // extern "C"
