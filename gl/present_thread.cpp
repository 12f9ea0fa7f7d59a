// Every field of the present-thread record except the running flag is read and written under the
// one mutex, and every change broadcasts the one condition. The present callback runs without the
// mutex; the dispose callback with it held.
#include "gl/present_thread.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "core/psx_clock.h"

namespace {

// The queue advances modulo this whatever the slot count.
constexpr int kQueueSlots = 4;

// A slot goes from DRAWING to QUEUED in pt_submit, to PRESENTING when the present thread takes it,
// and to FREE once its callback has returned. Its payload is kept only while it is queued; its
// result stays from the end of the present until it is collected or disposed.
struct PresentThreadState {
    PtConfig config;
    pthread_t thread;
    s32 stop_request;
    s32 started;
    s32 start_result;
    s32 state[PT_MAX_SLOTS];
    u64 payload[PT_MAX_SLOTS];
    u64 result[PT_MAX_SLOTS];
    s32 queue[kQueueSlots];
    s32 queue_head;
    s32 queue_count;
    s32 current;
    PtStats stats;
};

PresentThreadState P{};
std::atomic<s32> s_pt_running{0};
pthread_mutex_t s_pt_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_pt_changed = PTHREAD_COND_INITIALIZER;

void pt_lock() { pthread_mutex_lock(&s_pt_mutex); }
void pt_unlock() { pthread_mutex_unlock(&s_pt_mutex); }
// The wait gives up the mutex while asleep and may return without the awaited change, so each
// caller tests its condition again in a loop.
void pt_wait() { pthread_cond_wait(&s_pt_changed, &s_pt_mutex); }
void pt_broadcast() { pthread_cond_broadcast(&s_pt_changed); }

// With the mutex held.
void pt_dispose(u64 result)
{
    // A result of 0 means there is nothing to dispose.
    if (result != 0 && P.config.dispose) P.config.dispose(P.config.user, result);
}

void pt_reset(const PtConfig *config)
{
    // Zeroing leaves every slot PT_SLOT_FREE, which is 0; slot 0 then becomes the one being drawn.
    P = PresentThreadState{};
    P.config = *config;
    P.state[0] = PT_SLOT_DRAWING;
    P.current = 0;
    P.stats.slot_count = config->slot_count;
}

// With the mutex held, on stop with an empty queue: nobody will collect these any more.
void pt_dispose_uncollected()
{
    for (int i = 0; i < P.config.slot_count; i++) {
        pt_dispose(P.result[i]);
        P.result[i] = 0;
    }
}

// Called without the mutex; returns with it held, as the present loop expects.
void pt_present_slot(s32 slot, u64 payload)
{
    const u64 start = psx_monotonic_ns();
    const u64 result = P.config.present(P.config.user, (u32)slot, payload);
    const u64 spent = psx_monotonic_ns() - start;
    pt_lock();
    P.stats.presents++;
    P.stats.present_ns_total += spent;
    if (spent > P.stats.present_ns_max) P.stats.present_ns_max = spent;
    // The result is stored in the same locked section that frees the slot, so pt_submit never
    // finds a free slot whose result is still to come.
    P.result[slot] = result;
    P.state[slot] = PT_SLOT_FREE;
    pt_broadcast();
}

void *pt_present_main(void *)
{
    // The context is bound here because it must be current on the thread that presents. The config
    // was filled in before this thread was created, so it can be read without the mutex.
    const s32 bound = P.config.context(P.config.user, 1);
    pt_lock();
    // Set on failure too: pt_start sleeps until it is nonzero and then reads start_result.
    P.started = 1;
    P.start_result = bound;
    pt_broadcast();
    if (!bound) {
        pt_unlock();
        return nullptr;
    }
    for (;;) {
        // A stop request is looked at only when the queue is empty, so slots already handed over
        // are still presented.
        while (P.queue_count == 0) {
            if (P.stop_request) {
                pt_dispose_uncollected();
                pt_unlock();
                P.config.context(P.config.user, 0);
                return nullptr;
            }
            pt_wait();
        }
        const s32 slot = P.queue[P.queue_head];
        P.queue_count--;
        P.queue_head = (P.queue_head + 1) % kQueueSlots;
        // The slot leaves the queue and becomes PRESENTING under one lock, so pt_drain cannot see
        // a moment in which it is neither.
        P.state[slot] = PT_SLOT_PRESENTING;
        const u64 payload = P.payload[slot];
        P.payload[slot] = 0;
        pt_unlock();
        pt_present_slot(slot, payload);
    }
}

bool pt_config_valid(const PtConfig *config)
{
    return config && config->context && config->present && config->slot_count >= PT_MIN_SLOTS &&
           config->slot_count <= PT_MAX_SLOTS;
}

// With the mutex held: the first free slot after `from`, ending with `from` itself; -1 if none.
s32 pt_find_free_slot(s32 from)
{
    // With 3 slots and from = 1 the order tried is 2, 0, 1.
    const s32 count = P.config.slot_count;
    for (s32 i = 1; i <= count; i++) {
        const s32 slot = (from + i) % count;
        if (P.state[slot] == PT_SLOT_FREE) return slot;
    }
    return -1;
}

// With the mutex held.
void pt_queue_slot(s32 slot, u64 payload)
{
    P.stats.submits++;
    P.payload[slot] = payload;
    P.state[slot] = PT_SLOT_QUEUED;
    // With the head at 3 and 2 queued, the new entry goes to (3 + 2) % 4 = 1. A slot is queued at
    // most once at a time and there are at most 4, so the queue cannot overflow.
    P.queue[(P.queue_head + P.queue_count) % kQueueSlots] = slot;
    P.queue_count++;
    if (P.queue_count > P.stats.deepest_queue) P.stats.deepest_queue = P.queue_count;
    pt_broadcast();
}

bool pt_any_presenting()
{
    for (int i = 0; i < P.config.slot_count; i++)
        if (P.state[i] == PT_SLOT_PRESENTING) return true;
    return false;
}

} // namespace

int pt_start(const PtConfig *config)
{
    if (s_pt_running.load() || !pt_config_valid(config)) return 0;
    pt_lock();
    pt_reset(config);
    pt_unlock();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, pt_present_main, nullptr) != 0) return 0;
    pt_lock();
    P.thread = thread;
    while (!P.started) pt_wait();
    const s32 bound = P.start_result;
    pt_unlock();
    if (!bound) {
        pthread_join(thread, nullptr);
        return 0;
    }
    // Set only after the context is bound, so after a failed start the other calls still see
    // nothing running.
    s_pt_running.store(1);
    return 1;
}

void pt_stop(void)
{
    if (!s_pt_running.load()) return;
    pt_lock();
    P.stop_request = 1;
    pt_broadcast();
    const pthread_t thread = P.thread;
    pt_unlock();
    pthread_join(thread, nullptr);
    s_pt_running.store(0);
}

int pt_submit(u64 payload, u64 *result, u64 *wait_ns)
{
    if (result) *result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!s_pt_running.load()) return -1;
    pt_lock();
    const s32 handed_over = P.current;
    pt_queue_slot(handed_over, payload);
    // The slot just queued is searched last and can be returned again once it has been presented.
    s32 next = pt_find_free_slot(handed_over);
    u64 wait_start = 0;
    const bool waits = next < 0;
    if (waits) {
        wait_start = psx_monotonic_ns();
        P.stats.submit_waits++;
    }
    while (next < 0) {
        pt_wait();
        next = pt_find_free_slot(handed_over);
    }
    if (waits) {
        const u64 waited = psx_monotonic_ns() - wait_start;
        P.stats.submit_wait_ns += waited;
        if (wait_ns) *wait_ns = waited;
    }
    P.state[next] = PT_SLOT_DRAWING;
    P.current = next;
    if (result)
        *result = P.result[next];
    else
        pt_dispose(P.result[next]);
    // Cleared so that the same result is not disposed a second time on stop.
    P.result[next] = 0;
    pt_unlock();
    return next;
}

void pt_drain(void)
{
    if (!s_pt_running.load()) return;
    pt_lock();
    while (P.queue_count > 0 || pt_any_presenting()) pt_wait();
    pt_unlock();
}

int pt_current(void)
{
    if (!s_pt_running.load()) return -1;
    pt_lock();
    const int current = P.current;
    pt_unlock();
    return current;
}

int pt_running(void) { return s_pt_running.load(); }

void pt_get_stats(PtStats *out)
{
    if (!out) return;
    // The statistics outlive pt_stop and are cleared by the next valid pt_start.
    pt_lock();
    *out = P.stats;
    pt_unlock();
}
