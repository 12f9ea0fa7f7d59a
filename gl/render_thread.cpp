// The command ring between the emulation thread (the only producer) and the render thread (the
// only consumer). Head and tail are byte positions that only grow, each written by one side and
// published with a sequentially consistent store after the data it covers, so recording and
// executing take no lock. The mutex exists only to sleep and wake: a side sets its sleeping or
// waiting flag under the mutex and tests its condition again before waiting; the other side
// publishes its position first and only then reads the flag, locking to broadcast. In the single
// order of sequentially consistent operations one of the two always sees the other, so no wake-up
// is lost.
#include "gl/render_thread.h"

#include <errno.h>
#include <immintrin.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <memory>

#include "core/psx_clock.h"

namespace {

// A sleeping consumer is woken once this much has been recorded since the last wake (and at
// every frame end), so that a steady producer rarely pays for a wake.
constexpr u64 kWakeBytes = 0x1FFFF;
constexpr u64 kWakeRecords = 255;
constexpr int kSpinRounds = 4096;
constexpr u64 kHeaderBytes = sizeof(RtCmdHeader);
// A wait target that is never reached.
constexpr u64 kNever = ~0ull;
// The ring block's alignment: a huge page, so that the kernel can back it with huge pages.
constexpr size_t kRingAlignment = 2u * 1024 * 1024;
// Records executed between two readings of the clock for the busy time.
constexpr int kBatchRecords = 256;

static_assert(sizeof(RtCmdHeader) == 16, "records are laid out in 16-byte units");

using Counter = std::atomic<u64>;

// Everything rt_start resets. The fields are grouped by writer, each group on cache lines of its
// own, so that neither side's steady work pulls the other's lines over: the producer writes only
// its own lines and the head, the render thread only its own lines and the tail. The park, stop
// and parked flags and the acquire events are read and written under the mutex only.
struct RenderThreadState {
    // Fixed while the thread runs.
    u8 *ring;
    u64 ring_bytes;
    u64 mask;
    s32 max_frames_ahead;
    RtExecFn exec;
    RtContextFn context;
    void *user;
    RtTickFn tick;
    // Read by both sides all the time, written only at start, stop, acquire and release.
    alignas(64) std::atomic<s32> running;
    std::atomic<s32> held;
    // The producer's published position.
    alignas(64) std::atomic<u64> head;
    // The render thread's: its published position and what it alone writes.
    alignas(64) std::atomic<u64> tail;
    Counter frames_consumed;
    Counter busy_ns;
    Counter idle_ns;
    u64 tick_deadline;
    alignas(64) std::atomic<s32> consumer_sleeping;
    // A waiting producer and what it waits for: the tail at or past wait_tail, or the frames
    // consumed at or past wait_consumed (the other one is kNever). The render thread wakes it
    // only when one of them is reached, not after every record.
    alignas(64) std::atomic<s32> producer_waiting;
    std::atomic<u64> wait_tail;
    std::atomic<u64> wait_consumed;
    // The producer's own: the open record, the wake counters, the sequence, the tail as it last
    // read it (the render thread only moves the tail forward, so the room it shows is there) and
    // the producer's statistics.
    alignas(64) Counter frames_produced;
    u64 seen_tail;
    u64 open_start;
    u64 open_size;
    s32 record_open;
    u32 sequence;
    u64 bytes_since_wake;
    u64 records_since_wake;
    Counter records_committed;
    Counter bytes_committed;
    Counter acquires;
    Counter releases;
    Counter oversize_refusals;
    Counter frame_waits;
    Counter ring_full_waits;
    Counter frame_wait_ns;
    Counter ring_full_wait_ns;
    Counter acquire_wait_ns;
    Counter high_water;
    Counter backpressure_events;
    // Under the mutex.
    alignas(64) s32 park_request;
    s32 stop_request;
    s32 parked;
    RtAcquireEvent events[RT_ACQUIRE_EVENT_SLOTS];
    u64 event_count;
    pthread_t thread;
};

RenderThreadState R{};

// Made once and reused by every start: initialising a pthread object that may still be in use
// is undefined. The work condition runs on the monotonic clock, the clock of the tick deadline,
// so that a jump of the wall clock cannot move the timed wait.
pthread_mutex_t s_rt_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_rt_work;
pthread_cond_t s_rt_progress = PTHREAD_COND_INITIALIZER;
pthread_once_t s_rt_work_once = PTHREAD_ONCE_INIT;

thread_local s32 t_render = 0;

void rt_init_work_condition()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s_rt_work, &attr);
    pthread_condattr_destroy(&attr);
}

// Every statistic has one writer (the producer or the render thread): no read-modify-write needed.
void rt_add(Counter &counter, u64 amount)
{
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}
u64 rt_get(const Counter &counter) { return counter.load(std::memory_order_relaxed); }

void rt_lock() { pthread_mutex_lock(&s_rt_mutex); }
void rt_unlock() { pthread_mutex_unlock(&s_rt_mutex); }

RtCmdHeader *rt_header_at(u64 position) { return (RtCmdHeader *)(R.ring + (position & R.mask)); }

void rt_write_header(u64 position, u64 size, u16 op, u16 flags, u32 payload, u32 sequence)
{
    RtCmdHeader *header = rt_header_at(position);
    header->record_size = (u32)size;
    header->op = op;
    header->flags = flags;
    header->payload_size = payload;
    header->sequence = sequence;
}

bool rt_ring_empty() { return R.head.load() == R.tail.load(); }

void rt_reset_wake_counters()
{
    R.bytes_since_wake = 0;
    R.records_since_wake = 0;
}

// A waker takes the mutex only to be sure the sleeper, which set its flag under it, is already
// waiting on the condition; it broadcasts after unlocking, so that the woken side does not run
// straight into the mutex still held.
void rt_wake(pthread_cond_t *condition)
{
    rt_lock();
    rt_unlock();
    pthread_cond_broadcast(condition);
}

// Called after publishing the head.
void rt_wake_consumer_if_sleeping()
{
    if (R.consumer_sleeping.load()) rt_wake(&s_rt_work);
}

void rt_wake_producer() { rt_wake(&s_rt_progress); }

// The producer's only way to wait: wake a sleeping consumer, then sleep on the progress
// condition until `done` holds (tested with the mutex held). The render thread wakes it when the
// tail reaches wait_tail or the frames consumed reach wait_consumed, and when it parks.
template <class Done> void rt_producer_wait(u64 wait_tail, u64 wait_consumed, Done done)
{
    rt_reset_wake_counters();
    rt_wake_consumer_if_sleeping();
    R.wait_tail.store(wait_tail);
    R.wait_consumed.store(wait_consumed);
    rt_lock();
    R.producer_waiting.store(1);
    while (!done()) pthread_cond_wait(&s_rt_progress, &s_rt_mutex);
    R.producer_waiting.store(0);
    rt_unlock();
}

// The tail as last read is behind the real one or equal to it: room it shows is there. Only when
// it shows too little is the real tail read (the render thread's cache line pulled over).
bool rt_has_room(u64 end)
{
    if (end - R.seen_tail <= R.ring_bytes) return true;
    R.seen_tail = R.tail.load();
    return end - R.seen_tail <= R.ring_bytes;
}

// Waits until the ring has room up to position `end`. A ring-full wait is counted and timed;
// the frame end's wait for its marker is neither.
void rt_wait_for_room(u64 end, bool ring_full_wait)
{
    const u64 start = ring_full_wait ? rt_now_ns() : 0;
    if (ring_full_wait) rt_add(R.ring_full_waits, 1);
    if (!rt_has_room(end)) rt_producer_wait(end - R.ring_bytes, kNever, [end] { return rt_has_room(end); });
    if (ring_full_wait) rt_add(R.ring_full_wait_ns, rt_now_ns() - start);
    rt_add(R.backpressure_events, 1);
}

void rt_wait_until_executed(u64 position)
{
    if (R.tail.load() == position) return;
    rt_producer_wait(position, kNever, [position] { return R.tail.load() == position; });
}

bool rt_too_far_ahead()
{
    return R.frames_produced.load() - R.frames_consumed.load() > (u64)R.max_frames_ahead;
}

void rt_apply_frames_ahead_limit()
{
    if (!rt_too_far_ahead()) return;
    const u64 start = rt_now_ns();
    rt_add(R.frame_waits, 1);
    const u64 enough = R.frames_produced.load() - (u64)R.max_frames_ahead;
    if (rt_too_far_ahead()) rt_producer_wait(kNever, enough, [] { return !rt_too_far_ahead(); });
    rt_add(R.frame_wait_ns, rt_now_ns() - start);
    rt_add(R.backpressure_events, 1);
}

void rt_raise_high_water(u64 used)
{
    if (used > rt_get(R.high_water)) R.high_water.store(used, std::memory_order_relaxed);
}

// ---- the render thread ------------------------------------------------------------------------

// Runs the tick callback when its deadline has come; returns the time it took (0 when it did not
// run), which counts as busy time.
u64 rt_run_tick_if_due()
{
    if (!R.tick || R.tick_deadline == 0) return 0;
    const u64 now = rt_now_ns();
    if (now < R.tick_deadline) return 0;
    R.tick_deadline = 0;
    const u64 next = R.tick(R.user, now);
    // The callback may itself have set a deadline through rt_tick_at: keep the earlier one.
    if (next != 0 && (R.tick_deadline == 0 || next < R.tick_deadline)) R.tick_deadline = next;
    return rt_now_ns() - now;
}

bool rt_producer_wait_over(u64 tail)
{
    return tail >= R.wait_tail.load() || R.frames_consumed.load() >= R.wait_consumed.load();
}

// Executes the record at `tail` and returns the position behind it.
u64 rt_execute_record(u64 tail)
{
    const RtCmdHeader *header = rt_header_at(tail);
    const u64 next = tail + header->record_size;
    if (header->op != 0)
        R.exec(R.user, header, (const u8 *)header + kHeaderBytes);
    else if (header->flags & RT_FLAG_FRAME_MARKER)
        R.frames_consumed.fetch_add(1);
    R.tail.store(next);
    if (R.producer_waiting.load() && rt_producer_wait_over(next)) rt_wake_producer();
    return next;
}

void rt_execute_batch()
{
    const u64 start = rt_now_ns();
    u64 tail = R.tail.load(std::memory_order_relaxed);
    // The head is read again only when the records seen so far are done: each reading pulls the
    // producer's cache line over.
    u64 head = R.head.load(std::memory_order_acquire);
    for (int done = 0; done < kBatchRecords; done++) {
        if (tail == head) {
            head = R.head.load(std::memory_order_acquire);
            if (tail == head) break;
        }
        tail = rt_execute_record(tail);
        rt_run_tick_if_due(); // inside the batch's busy span
    }
    rt_add(R.busy_ns, rt_now_ns() - start);
}

bool rt_spin_for_work()
{
    for (int round = 0; round < kSpinRounds; round++) {
        _mm_pause();
        if (!rt_ring_empty()) return true;
    }
    return false;
}

timespec rt_timespec_of(u64 ns)
{
    timespec at;
    at.tv_sec = (time_t)(ns / 1000000000u);
    at.tv_nsec = (long)(ns % 1000000000u);
    return at;
}

// With the mutex held: sleep until there is work, a park or stop request, or the tick deadline.
void rt_sleep_until_work()
{
    R.consumer_sleeping.store(1);
    while (rt_ring_empty() && !R.park_request && !R.stop_request) {
        if (R.tick_deadline == 0) {
            pthread_cond_wait(&s_rt_work, &s_rt_mutex);
            continue;
        }
        const timespec at = rt_timespec_of(R.tick_deadline);
        if (pthread_cond_timedwait(&s_rt_work, &s_rt_mutex, &at) == ETIMEDOUT) break;
    }
    R.consumer_sleeping.store(0);
}

// With the mutex held: hand the context back and stay parked until released or stopped.
void rt_park(bool *has_context)
{
    rt_unlock();
    R.context(R.user, 0);
    *has_context = false;
    rt_lock();
    R.parked = 1;
    pthread_cond_broadcast(&s_rt_progress);
    while (R.park_request && !R.stop_request) pthread_cond_wait(&s_rt_work, &s_rt_mutex);
    R.parked = 0;
    if (R.stop_request) return;
    rt_unlock();
    R.context(R.user, 1);
    *has_context = true;
    rt_lock();
}

void *rt_render_main(void *)
{
    t_render = 1;
    R.context(R.user, 1);
    bool has_context = true;
    for (;;) {
        rt_add(R.busy_ns, rt_run_tick_if_due());
        if (!rt_ring_empty()) {
            rt_execute_batch();
            continue;
        }
        if (rt_spin_for_work()) continue;
        const u64 idle_start = rt_now_ns();
        rt_lock();
        rt_sleep_until_work();
        if (R.park_request && rt_ring_empty()) rt_park(&has_context);
        if (R.stop_request && rt_ring_empty()) {
            rt_unlock();
            rt_add(R.idle_ns, rt_now_ns() - idle_start);
            if (has_context) R.context(R.user, 0);
            t_render = 0;
            return nullptr;
        }
        rt_unlock();
        rt_add(R.idle_ns, rt_now_ns() - idle_start);
    }
}

bool rt_config_valid(const RtConfig *config)
{
    if (!config || !config->exec || !config->context) return false;
    const u64 bytes = config->ring_bytes;
    return bytes >= RT_MIN_RING_BYTES && (bytes & (bytes - 1)) == 0;
}

void rt_reset_state(const RtConfig *config, u8 *ring)
{
    std::destroy_at(&R);
    std::construct_at(&R);
    R.ring = ring;
    R.ring_bytes = config->ring_bytes;
    R.mask = config->ring_bytes - 1;
    R.max_frames_ahead = config->max_frames_ahead > 0 ? config->max_frames_ahead : 1;
    R.exec = config->exec;
    R.context = config->context;
    R.user = config->user;
    R.tick = config->tick;
}

// Every page of the block is touched here, at the start: otherwise the producer would take a page
// fault at its first write into each page, in the middle of the guest's frames, until the ring
// has wrapped once. Huge pages, where the kernel gives them, make those faults and the TLB misses
// of walking the ring fewer.
u8 *rt_alloc_ring(u64 bytes)
{
    void *block = nullptr;
    if (posix_memalign(&block, kRingAlignment, bytes) != 0) return nullptr;
    madvise(block, bytes, MADV_HUGEPAGE); // advice only: the ring works without
    memset(block, 0, bytes);
    return (u8 *)block;
}

void rt_free_ring()
{
    free(R.ring);
    R.ring = nullptr;
}

void rt_request_stop_and_join()
{
    rt_lock();
    R.park_request = 0;
    R.stop_request = 1;
    pthread_cond_broadcast(&s_rt_work);
    rt_unlock();
    pthread_join(R.thread, nullptr);
    R.running.store(0);
    R.held.store(0);
    R.record_open = 0;
}

void rt_record_acquire_event(const char *name, u64 wait_ns)
{
    rt_lock();
    RtAcquireEvent &event = R.events[R.event_count & (RT_ACQUIRE_EVENT_SLOTS - 1)];
    event.frames_produced = R.frames_produced.load();
    event.wait_ns = wait_ns;
    event.name = name ? name : "?";
    R.event_count++;
    rt_unlock();
}

} // namespace

int rt_start(const RtConfig *config)
{
    if (R.running.load() || !rt_config_valid(config)) return 0;
    u8 *ring = rt_alloc_ring(config->ring_bytes);
    if (!ring) return 0;
    pthread_once(&s_rt_work_once, rt_init_work_condition);
    rt_reset_state(config, ring);
    R.context(R.user, 0);
    R.running.store(1);
    if (pthread_create(&R.thread, nullptr, rt_render_main, nullptr) != 0) {
        R.running.store(0);
        R.context(R.user, 1);
        rt_free_ring();
        return 0;
    }
    return 1;
}

void rt_stop(void)
{
    if (!R.running.load()) return;
    if (R.held.load()) {
        // The caller already holds the context; the parked thread leaves without it.
        rt_request_stop_and_join();
    } else {
        rt_wait_until_executed(R.head.load(std::memory_order_relaxed));
        rt_request_stop_and_join();
        R.context(R.user, 1);
    }
    rt_free_ring();
}

void *rt_cmd_begin(u16 op, u16 flags, u32 payload_bytes)
{
    if (!R.running.load(std::memory_order_relaxed) || R.record_open || op == 0) return nullptr;
    const u64 size = ((u64)payload_bytes + 31) & ~(u64)15;
    if (size > R.ring_bytes / 2) {
        rt_add(R.oversize_refusals, 1);
        return nullptr;
    }
    const u64 head = R.head.load(std::memory_order_relaxed);
    const u64 offset = head & R.mask;
    const u64 filler = offset + size > R.ring_bytes ? R.ring_bytes - offset : 0;
    const u64 start = head + filler;
    if (!rt_has_room(start + size)) rt_wait_for_room(start + size, true);
    // Neither the filler nor the record is visible to the consumer before the commit moves head.
    if (filler > 0) rt_write_header(head, filler, 0, 0, 0, 0);
    rt_write_header(start, size, op, flags, payload_bytes, R.sequence++);
    R.open_start = start;
    R.open_size = size;
    R.record_open = 1;
    return (u8 *)rt_header_at(start) + kHeaderBytes;
}

void rt_cmd_commit(void)
{
    if (!R.record_open) return;
    R.record_open = 0;
    const u64 size = R.open_size;
    const u64 head = R.open_start + size;
    R.head.store(head);
    rt_add(R.records_committed, 1);
    rt_add(R.bytes_committed, size);
    rt_raise_high_water(head - R.seen_tail);
    R.bytes_since_wake += size;
    R.records_since_wake++;
    if (R.bytes_since_wake <= kWakeBytes && R.records_since_wake <= kWakeRecords) return;
    rt_reset_wake_counters();
    rt_wake_consumer_if_sleeping();
}

void rt_frame_end(void)
{
    if (!R.running.load(std::memory_order_relaxed)) return;
    if (R.held.load()) {
        R.frames_produced.fetch_add(1);
        R.frames_consumed.fetch_add(1);
        return;
    }
    R.frames_produced.fetch_add(1);
    const u64 head = R.head.load(std::memory_order_relaxed);
    // Once a frame the tail is read afresh, so that the high water counted against it stays
    // within a frame of the true fill.
    R.seen_tail = R.tail.load();
    // A marker is one 16-byte unit: it always fits before the end of the block.
    if (!rt_has_room(head + kHeaderBytes)) rt_wait_for_room(head + kHeaderBytes, false);
    rt_write_header(head, kHeaderBytes, 0, RT_FLAG_FRAME_MARKER, 0, R.sequence++);
    R.head.store(head + kHeaderBytes);
    rt_reset_wake_counters();
    rt_wake_consumer_if_sleeping();
    rt_apply_frames_ahead_limit();
}

void rt_drain(void)
{
    if (!R.running.load() || R.held.load() || rt_ring_empty()) return;
    rt_wait_until_executed(R.head.load(std::memory_order_relaxed));
}

void rt_acquire(const char *name)
{
    if (!R.running.load() || R.held.load()) return;
    const u64 start = rt_now_ns();
    rt_wait_until_executed(R.head.load(std::memory_order_relaxed));
    rt_lock();
    R.park_request = 1;
    pthread_cond_broadcast(&s_rt_work);
    const bool parked = R.parked != 0;
    rt_unlock();
    if (!parked) rt_producer_wait(kNever, kNever, [] { return R.parked != 0; });
    R.context(R.user, 1);
    R.held.store(1);
    rt_add(R.acquires, 1);
    const u64 waited = rt_now_ns() - start;
    rt_add(R.acquire_wait_ns, waited);
    rt_record_acquire_event(name, waited);
}

void rt_release(void)
{
    if (!R.running.load() || !R.held.load()) return;
    R.context(R.user, 0);
    rt_lock();
    R.park_request = 0;
    pthread_cond_broadcast(&s_rt_work);
    rt_unlock();
    rt_add(R.releases, 1);
    R.held.store(0);
}

int rt_running(void) { return R.running.load(); }
int rt_held(void) { return R.held.load(); }
int rt_on_render_thread(void) { return t_render; }

u64 rt_frames_ahead(void)
{
    const u64 consumed = R.frames_consumed.load();
    const u64 produced = R.frames_produced.load();
    return produced > consumed + 1 ? produced - consumed - 1 : 0;
}

u64 rt_render_idle_ns(void) { return rt_get(R.idle_ns); }
u64 rt_backpressure_events(void) { return rt_get(R.backpressure_events); }

void rt_tick_at(u64 deadline_ns)
{
    if (!t_render || deadline_ns == 0) return;
    if (R.tick_deadline == 0 || deadline_ns < R.tick_deadline) R.tick_deadline = deadline_ns;
}

u64 rt_now_ns(void) { return psx_monotonic_ns(); }

void rt_get_stats(RtStats *out)
{
    if (!out) return;
    memset(out, 0, sizeof *out);
    out->records_committed = rt_get(R.records_committed);
    out->bytes_committed = rt_get(R.bytes_committed);
    out->frames_produced = R.frames_produced.load();
    out->frames_consumed = R.frames_consumed.load();
    out->acquires = rt_get(R.acquires);
    out->releases = rt_get(R.releases);
    out->oversize_refusals = rt_get(R.oversize_refusals);
    out->frame_waits = rt_get(R.frame_waits);
    out->ring_full_waits = rt_get(R.ring_full_waits);
    out->frame_wait_ns = rt_get(R.frame_wait_ns);
    out->ring_full_wait_ns = rt_get(R.ring_full_wait_ns);
    out->acquire_wait_ns = rt_get(R.acquire_wait_ns);
    out->busy_ns = rt_get(R.busy_ns);
    out->idle_ns = rt_get(R.idle_ns);
    out->high_water = rt_get(R.high_water);
    out->max_frames_ahead = R.max_frames_ahead;
    out->running = (u32)R.running.load();
    out->held = (u32)R.held.load();
}

int rt_acquire_events(RtAcquireEvent *out, s32 max)
{
    if (!out || max <= 0) return 0;
    rt_lock();
    u64 count = R.event_count < RT_ACQUIRE_EVENT_SLOTS ? R.event_count : RT_ACQUIRE_EVENT_SLOTS;
    if (count > (u64)max) count = (u64)max;
    for (u64 i = 0; i < count; i++)
        out[i] = R.events[(R.event_count - 1 - i) & (RT_ACQUIRE_EVENT_SLOTS - 1)];
    rt_unlock();
    return (int)count;
}
