// The phase sampler. The emulation thread only publishes words (its phase, the native overlay
// function in progress, the last compiled function entered, the exception flag); this thread reads
// them without a lock and keeps every count. The counters are written by this thread alone and read
// by the command handlers on the emulation thread, so relaxed atomics suffice: a reply may mix
// counts from slightly different moments, never more than one sample apart.
#include "debug/phase_sampler.h"

#include <SDL2/SDL.h>
#include <time.h>

#include <atomic>
#include <cstdio>

#include "core/interrupts.h"
#include "core/psx_clock.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "exec/exec_phase.h"
#include "exec/overlay_dispatch.h"

namespace {

// Slot of a second is second % 64, so seconds 66 and 130 share slot 2. s_phase_sec tells which of
// them the slot's counts belong to.
constexpr u32 kRingSeconds = 64;
// Must stay a power of two: hot_count wraps slot numbers by masking with kHotSlots - 1.
constexpr u32 kHotSlots = 4096;
constexpr u32 kHotProbes = 16;
constexpr u32 kFibonacciHash = 0x9E3779B1u;
constexpr long kPassSleepNs = 1000000;
constexpr int kDefaultWindow = 10;
// Kept below kRingSeconds so a query's slots are not reused under it. At current second 100 the
// longest window reads seconds 38 to 99, while the sampler writes slot 36 for second 100 and slot
// 37 for second 101, neither of which is in that window.
constexpr int kMaxWindow = 62;
constexpr int kDefaultTop = 20;
constexpr int kMaxTop = 64;
constexpr size_t kSetCapacity = 16;
constexpr size_t kHotReplyBytes = 4096;
// Stops adding entries while there is still room for one more and the closing "]}". An entry takes
// at most 68 characters with a 20-digit count and a share up to 1, so one begun at length 3999
// ends at 4067, inside the 4096 bytes.
constexpr size_t kHotEntriesUntil = 4000;

// The values compared with psx_exec_phase(). Any other value raises just the sample total and
// shows up in the reply as "other".
enum : u32 { kPhaseInterp = 1, kPhaseNative = 2, kPhaseStatic = 3, kPhaseGpu = 4 };

using Count32 = std::atomic<u32>;
using Count64 = std::atomic<u64>;

Count64 s_phase_sec[kRingSeconds];
Count32 s_phase_total[kRingSeconds];
Count32 s_phase_interp[kRingSeconds];
Count32 s_phase_native[kRingSeconds];
Count32 s_phase_static[kRingSeconds];
Count32 s_phase_gpu[kRingSeconds];
// Counted beside the phase, not instead of it: a sample inside an exception is also in its phase's
// count, so this one stays out of the sum that yields "other".
Count32 s_phase_exc[kRingSeconds];

// Running totals since start or the last reset; unlike the ring they do not age out, so
// hot-function shares cover the whole run rather than a window.
Count64 s_phase_samples_all;
Count64 s_phase_interp_all;
Count64 s_phot_native_total;
Count64 s_phot_static_total;

// An open-addressing hash table in two parallel arrays. Address 0 marks a free slot, so callers
// must not count address 0. Entries are never evicted; phase_sampler_reset alone empties the
// table.
struct HotTable {
    Count32 addr[kHotSlots];
    Count64 cnt[kHotSlots];
    Count64 drops;
};
HotTable s_phot;  // native overlay functions
HotTable s_phots; // statically translated functions

std::atomic<u64 (*)(void)> s_clock{nullptr};
std::atomic<int> s_held{0};
std::atomic<int> s_started{0};

// Only the sampler writes a counter, so a load and a store make the increment.
template <typename T> void bump(std::atomic<T> &counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The sampler's milliseconds: the monotonic clock unless a test put its own clock in.
u64 sampler_ms(void)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread swaps the clock in between.
    u64 (*clock)(void) = s_clock.load(std::memory_order_relaxed);
    return clock ? clock() : psx_monotonic_ms();
}

// Adds one sample for a guest function, claiming a free slot on first sight. Instruction addresses
// are word aligned, so the two low bits are dropped before hashing: 0x80010000 starts at slot 0
// and 0x80010004 at slot 2481. Addresses 0x4000 apart start at the same slot and are separated by
// probing.
void hot_count(HotTable &table, u32 address)
{
    const u32 first = ((address >> 2) * kFibonacciHash) & (kHotSlots - 1);
    for (u32 probe = 0; probe < kHotProbes; ++probe) {
        const u32 slot = (first + probe) & (kHotSlots - 1);
        const u32 held = table.addr[slot].load(std::memory_order_relaxed);
        if (held == address) {
            bump(table.cnt[slot]);
            return;
        }
        // A free slot ends the search: nothing is ever removed singly, so the address cannot sit
        // further along the probe run.
        if (held == 0) {
            table.cnt[slot].store(1, std::memory_order_relaxed);
            table.addr[slot].store(address, std::memory_order_relaxed);
            return;
        }
    }
    // Sixteen slots held by other addresses: the sample stays in the phase totals but has no table
    // entry, and the reply reports the number of such losses as "hash_drops".
    bump(table.drops);
}

// Recycles a ring slot lazily, when the first sample of a new second lands in it. A second without
// samples leaves the old label in place, which is why handle_phase_profile compares labels before
// adding a slot.
void claim_second(u32 slot, u64 second)
{
    if (s_phase_sec[slot].load(std::memory_order_relaxed) == second) return;
    s_phase_sec[slot].store(second, std::memory_order_relaxed);
    for (Count32 *counts : {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
        counts[slot].store(0, std::memory_order_relaxed);
}

// Adapts the sampler to SDL's thread signature. No return value is needed because
// phase_sampler_main never returns.
int sampler_thread(void *) { phase_sampler_main(); }

double share(u64 part, u64 whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

int clamp(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

struct HotEntry {
    u32 addr;
    u64 count;
};

// The `top` largest counts in slot order: a newcomer passes only strictly larger counts, so an
// earlier slot stays ahead of an equal later one.
int hot_top(const HotTable &table, int top, HotEntry *kept)
{
    int n = 0;
    for (u32 slot = 0; slot < kHotSlots; ++slot) {
        const u32 address = table.addr[slot].load(std::memory_order_relaxed);
        if (address == 0) continue;
        const u64 count = table.cnt[slot].load(std::memory_order_relaxed);
        // With the list full, a count no larger than the smallest kept one cannot enter, so most
        // slots cost one comparison.
        if (n == top && count <= kept[n - 1].count) continue;
        // A full list gives up its last entry. With top 3 and counts 9, 5, 5, a new 7 takes the
        // last place and moves up once, leaving 9, 7, 5.
        int at = n < top ? n++ : n - 1;
        while (at > 0 && kept[at - 1].count < count) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = HotEntry{address, count};
    }
    return n;
}

} // namespace

// Takes one sample: labels the slot for this second, then raises the total before the phase count.
// Exactly one phase count at most goes up, so with a settled slot the four phases never exceed the
// total.
void phase_sampler_pass(u64 now)
{
    const u64 second = now / 1000u;
    const u32 slot = static_cast<u32>(second % kRingSeconds);
    claim_second(slot, second);
    bump(s_phase_total[slot]);
    bump(s_phase_samples_all);
    switch (psx_exec_phase()) {
    case kPhaseInterp:
        bump(s_phase_interp[slot]);
        bump(s_phase_interp_all);
        break;
    case kPhaseNative: {
        bump(s_phase_native[slot]);
        bump(s_phot_native_total);
        const u32 function = overlay_loader_native_inprogress();
        // Zero means no function is known at this moment; the sample counts for the phase but not
        // for an address.
        if (function) hot_count(s_phot, function);
        break;
    }
    case kPhaseStatic: {
        bump(s_phase_static[slot]);
        bump(s_phot_static_total);
        // The emulation thread writes this plain variable while it is read here, so the compiler's
        // atomic load is used to avoid a torn or cached value.
        const u32 function = __atomic_load_n(&g_psx_last_fn_entry, __ATOMIC_RELAXED);
        if (function) hot_count(s_phots, function);
        break;
    }
    case kPhaseGpu:
        bump(s_phase_gpu[slot]);
        break;
    default:
        break;
    }
    if (psx_get_in_exception()) bump(s_phase_exc[slot]);
}

// Sleeps first, then samples. The pause is added to the time a pass takes and to the system's
// wake-up delay, so a second holds at most about 1000 samples and shares must be computed from the
// counted total.
void phase_sampler_main(void)
{
    const timespec pause{0, kPassSleepNs};
    for (;;) {
        nanosleep(&pause, nullptr);
        if (!s_held.load(std::memory_order_relaxed)) phase_sampler_pass(sampler_ms());
    }
}

void phase_sampler_start(void)
{
    // The exchange lets a single caller create the thread, even if several arrive together. If
    // creation fails the flag is cleared again, so the next query retries.
    if (s_started.exchange(1)) return;
    SDL_Thread *thread = SDL_CreateThread(sampler_thread, "psx-phase", nullptr);
    if (thread)
        SDL_DetachThread(thread);
    else
        s_started.store(0);
}

void handle_phase_profile(int id, const char *request)
{
    phase_sampler_start();
    const int window = clamp(json_get_int(request, "window", kDefaultWindow), 1, kMaxWindow);
    const u64 current = sampler_ms() / 1000u;
    u32 total = 0, interp = 0, native = 0, statics = 0, gpu = 0, exc = 0;
    // Covers complete seconds only and leaves out the current one, which is still filling. The
    // test keeps the unsigned subtraction from wrapping early on: at second 5 with a window of 10
    // the loop starts at 0.
    for (u64 second = current >= static_cast<u64>(window) ? current - static_cast<u64>(window) : 0; second < current; ++second) {
        const u32 slot = static_cast<u32>(second % kRingSeconds);
        // The slot still holds an older second, or none, because no sample fell in this one;
        // adding it would bring in counts from outside the window.
        if (s_phase_sec[slot].load(std::memory_order_relaxed) != second) continue;
        total += s_phase_total[slot].load(std::memory_order_relaxed);
        interp += s_phase_interp[slot].load(std::memory_order_relaxed);
        native += s_phase_native[slot].load(std::memory_order_relaxed);
        statics += s_phase_static[slot].load(std::memory_order_relaxed);
        gpu += s_phase_gpu[slot].load(std::memory_order_relaxed);
        exc += s_phase_exc[slot].load(std::memory_order_relaxed);
    }
    const u32 known = interp + native + statics + gpu;
    // The sampler may be counting while the slots are read, so the sum of phases can be ahead of
    // the total; the test prevents an unsigned wrap.
    const u32 other = total > known ? total - known : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
                          "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
                          "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,"
                          "\"exc_samples\":%u,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
                          id, window, total, interp, share(interp, total), native, share(native, total), statics,
                          share(statics, total), gpu, share(gpu, total), other, share(other, total), exc,
                          share(exc, total),
                          static_cast<unsigned long long>(s_phase_samples_all.load(std::memory_order_relaxed)),
                          static_cast<unsigned long long>(s_phase_interp_all.load(std::memory_order_relaxed)));
}

void handle_phase_hot(int id, const char *request)
{
    phase_sampler_start();
    const int top = clamp(json_get_int(request, "top", kDefaultTop), 1, kMaxTop);
    char set[kSetCapacity] = "native";
    json_get_str(request, "set", set, sizeof set);
    // The first letter alone decides: a value starting with 's' picks the static table and any
    // other the native one. The reply names the table chosen, not the text received.
    const bool statics = set[0] == 's';
    const HotTable &table = statics ? s_phots : s_phot;
    const u64 total = (statics ? s_phot_static_total : s_phot_native_total).load(std::memory_order_relaxed);

    HotEntry kept[kMaxTop];
    const int n = hot_top(table, top, kept);
    char text[kHotReplyBytes];
    size_t length = static_cast<size_t>(std::snprintf(
        text, sizeof text, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
        id, statics ? "static" : "native", static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(table.drops.load(std::memory_order_relaxed))));
    for (int i = 0; i < n && length < kHotEntriesUntil; ++i)
        length += static_cast<size_t>(std::snprintf(text + length, sizeof text - length,
                                                    "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                                                    kept[i].addr, static_cast<unsigned long long>(kept[i].count),
                                                    share(kept[i].count, total)));
    std::snprintf(text + length, sizeof text - length, "]}");
    debug_server_send_line(text);
}

void phase_sampler_set_clock(u64 (*clock)(void)) { s_clock.store(clock, std::memory_order_relaxed); }

// The thread keeps waking while held but skips its pass. Direct calls to phase_sampler_pass still
// count, so a test can supply every sample itself.
void phase_sampler_hold(int held) { s_held.store(held, std::memory_order_relaxed); }

// Meant to run with the sampler held: bump is a load followed by a store, so a pass running
// alongside could write an old count back. The clock, the hold and the running thread are left as
// they are.
void phase_sampler_reset(void)
{
    for (u32 slot = 0; slot < kRingSeconds; ++slot) s_phase_sec[slot].store(0, std::memory_order_relaxed);
    for (Count32 *counts : {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
        for (u32 slot = 0; slot < kRingSeconds; ++slot) counts[slot].store(0, std::memory_order_relaxed);
    for (Count64 *total : {&s_phase_samples_all, &s_phase_interp_all, &s_phot_native_total, &s_phot_static_total})
        total->store(0, std::memory_order_relaxed);
    for (HotTable *table : {&s_phot, &s_phots}) {
        for (u32 slot = 0; slot < kHotSlots; ++slot) {
            table->addr[slot].store(0, std::memory_order_relaxed);
            table->cnt[slot].store(0, std::memory_order_relaxed);
        }
        table->drops.store(0, std::memory_order_relaxed);
    }
}
