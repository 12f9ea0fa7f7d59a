// Host-time rings. Any thread may write (the emulation thread, the overlay capture writers, the
// loader), so a writer takes its sequence by fetch-and-add and its slot by one compare-and-swap of
// a one-word lock; a writer or reader that finds the slot busy gives up rather than wait, since a
// lost diagnostic entry is cheaper than a stalled frame.
#include "debug/host_span_ring.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "core/psx_clock.h"

namespace {

constexpr u64 kMinSpanUs = 50;

struct SpanSlot {
    std::atomic<u32> lock;
    u64 published; // sequence + 1 of the span held, 0 for none
    u64 start;
    u32 duration;
    u32 frame;
    u32 value;
    u16 kind;
    u16 on_emu_thread;
};

struct FrameSlot {
    std::atomic<u32> lock;
    u64 published;
    u64 time;
    u32 frame;
    u32 value1;
    u32 value2;
    u32 page_faults;
    u32 read_kib;
};

// Constant-initialised: zero pages the process touches only where a slot is written. Left to a
// static initialiser (their atomics would ask for one) they cost 8.5 MiB of fresh pages at start.
constinit SpanSlot s_spans[HOST_SPAN_RING_ENTRIES]{};
constinit FrameSlot s_frames[HOST_FRAME_RING_ENTRIES]{};
std::atomic<u64> s_span_seq{0};
std::atomic<u64> s_frame_seq{0};
std::atomic<u64> s_origin_us{0};
std::atomic<u32> s_cur_frame{0};
std::atomic<pthread_t> s_emu_tid{0};

bool try_lock(std::atomic<u32> &lock)
{
    u32 expected = 0;
    return lock.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void unlock(std::atomic<u32> &lock) { lock.store(0, std::memory_order_release); }

u64 monotonic_us() { return psx_monotonic_ns() / 1000u; }

bool on_emu_thread()
{
    const pthread_t emu = s_emu_tid.load(std::memory_order_relaxed);
    return emu != 0 && pthread_equal(emu, pthread_self());
}

// An index the ring can still hold: below the total and at most its capacity behind.
bool index_in_ring(u64 index, u64 total, u64 capacity) { return index < total && total - index <= capacity; }

} // namespace

u64 host_clock_us(void)
{
    const u64 now = monotonic_us();
    u64 origin = s_origin_us.load(std::memory_order_relaxed);
    if (origin == 0) {
        // 0 means "not set", so a first reading of 0 stores 1; the loser of a race takes the winner's.
        const u64 mine = now ? now : 1;
        if (s_origin_us.compare_exchange_strong(origin, mine, std::memory_order_relaxed)) origin = mine;
    }
    return now > origin ? now - origin : 0;
}

u64 host_span_begin(void) { return host_clock_us(); }

void host_span_end(int kind, u64 start, u32 value)
{
    const u64 now = host_clock_us();
    if (now < start) return;
    host_span_record(kind, start, now - start, value);
}

void host_span_record(int kind, u64 start, u64 duration, u32 value)
{
    if (duration < kMinSpanUs) return;
    const u64 seq = s_span_seq.fetch_add(1, std::memory_order_relaxed);
    SpanSlot &slot = s_spans[seq & (HOST_SPAN_RING_ENTRIES - 1)];
    if (!try_lock(slot.lock)) return;
    if (slot.published <= seq) {
        slot.start = start;
        slot.duration = duration > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(duration);
        slot.frame = s_cur_frame.load(std::memory_order_relaxed);
        slot.value = value;
        slot.kind = static_cast<u16>(kind);
        slot.on_emu_thread = on_emu_thread() ? 1 : 0;
        slot.published = seq + 1;
    }
    unlock(slot.lock);
}

u64 host_span_total(void) { return s_span_seq.load(std::memory_order_relaxed); }

int host_span_get(u64 index, HostSpanRecord *out)
{
    if (!index_in_ring(index, host_span_total(), HOST_SPAN_RING_ENTRIES)) return 0;
    SpanSlot &slot = s_spans[index & (HOST_SPAN_RING_ENTRIES - 1)];
    if (!try_lock(slot.lock)) return 0;
    const bool found = slot.published == index + 1;
    if (found && out) *out = {slot.start, slot.duration, slot.frame, slot.value, slot.kind, slot.on_emu_thread};
    unlock(slot.lock);
    return found ? 1 : 0;
}

const char *host_span_kind_name(int kind)
{
    static const char *const kNames[] = {
        "none",        "autocapture_tick", "provider_poll",   "publish_commit", "loader_rescan",     "dll_register",
        "lazy_load",   "capture_on_dma",   "capture_before_dma", "ac_request",  "ac_done_join",      "ac_prepare_image",
        "ac_child",    "overlay_dispatch", "mod_work",        "frame_present",  "disc_read"};
    return kind >= 0 && kind < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[kind] : "?";
}

void host_frame_stamp(u32 frame, u32 value1, u32 value2)
{
    s_emu_tid.store(pthread_self(), std::memory_order_relaxed);
    s_cur_frame.store(frame, std::memory_order_relaxed);
    const u64 seq = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
    FrameSlot &slot = s_frames[seq & (HOST_FRAME_RING_ENTRIES - 1)];
    if (!try_lock(slot.lock)) return;
    if (slot.published <= seq) {
        slot.time = host_clock_us();
        slot.frame = frame;
        slot.value1 = value1;
        slot.value2 = value2;
        slot.page_faults = 0;
        slot.read_kib = 0;
        rusage usage{};
        if (getrusage(RUSAGE_SELF, &usage) == 0) {
            slot.page_faults = static_cast<u32>(usage.ru_minflt + usage.ru_majflt);
            slot.read_kib = static_cast<u32>(usage.ru_inblock / 2);
        }
        slot.published = seq + 1;
    }
    unlock(slot.lock);
}

u64 host_frame_stamp_total(void) { return s_frame_seq.load(std::memory_order_relaxed); }

int host_frame_stamp_get(u64 index, u32 *frame, u64 *time_us, u32 *value1, u32 *value2, u32 *page_faults,
                         u32 *read_kib)
{
    if (!index_in_ring(index, host_frame_stamp_total(), HOST_FRAME_RING_ENTRIES)) return 0;
    FrameSlot &slot = s_frames[index & (HOST_FRAME_RING_ENTRIES - 1)];
    if (!try_lock(slot.lock)) return 0;
    const bool found = slot.published == index + 1;
    if (found) {
        if (frame) *frame = slot.frame;
        if (time_us) *time_us = slot.time;
        if (value1) *value1 = slot.value1;
        if (value2) *value2 = slot.value2;
        if (page_faults) *page_faults = slot.page_faults;
        if (read_kib) *read_kib = slot.read_kib;
    }
    unlock(slot.lock);
    return found ? 1 : 0;
}

void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
u64 host_sampler_seq(void) { return 0; }
u64 host_sampler_image_base(void) { return 0; }
int host_sampler_get(u64, HostProfileSample *) { return 0; }
