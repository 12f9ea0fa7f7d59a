// The snapshot ring: slots keyed by tick, the smallest tick evicted when full, and a spare buffer
// that captures fill and trade with their target slot.
#include "states/rbe_snap_ring.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <unistd.h>

#include "states/boot_state.h"

// The buffers for the captures that fill the ring, made by a worker thread. The worker writes
// buffers[i] and then publishes it by raising `made`; the ring takes buffers in order and clears
// the entries it took; nothing else is shared.
struct RbeSnapPrefill {
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<u32> made{0};
    size_t bytes = 0;
    u32 wanted = 0;
    u32 taken = 0;
    u8 *buffers[RBE_SNAP_RING_MAX_DEPTH] = {};
};

namespace {

// Below this a blob's fresh pages cost less than a thread.
constexpr size_t kPrefillFrom = 256 * 1024;
// Room for a blob that grows a little between captures (a longer mod capture, say).
constexpr size_t kPrefillGranule = 64 * 1024;

void prefill_work(RbeSnapPrefill *p)
{
    for (u32 i = 0; i < p->wanted && !p->stop.load(std::memory_order_relaxed); ++i) {
        u8 *buffer = static_cast<u8 *>(std::malloc(p->bytes));
        if (!buffer)
            return;
        // A write to each page makes the kernel hand it over now, on this thread.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        for (size_t at = 0; at < p->bytes; at += page)
            static_cast<volatile u8 *>(buffer)[at] = 0;
        p->buffers[i] = buffer;
        p->made.store(i + 1, std::memory_order_release);
    }
}

// Waits for the worker and frees what no capture took.
void prefill_end(RbeSnapRing *ring)
{
    RbeSnapPrefill *p = ring->prefill;
    if (!p)
        return;
    p->stop.store(true, std::memory_order_relaxed);
    p->worker.join();
    const u32 made = p->made.load(std::memory_order_acquire);
    for (u32 i = p->taken; i < made; ++i)
        std::free(p->buffers[i]);
    delete p;
    ring->prefill = nullptr;
}

// Starts making the buffers the rest of the fill needs, each a little larger than the blob just
// captured, unless a worker is still at it or has buffers left. Until the ring is full every
// capture leaves the spare empty, and the first capture into a full ring needs one more: one for
// each free slot and one for the spare.
void prefill_start(RbeSnapRing *ring, size_t blob_bytes)
{
    if (blob_bytes < kPrefillFrom)
        return;
    if (ring->prefill && ring->prefill->taken < ring->prefill->wanted)
        return;
    prefill_end(ring);
    RbeSnapPrefill *p = new (std::nothrow) RbeSnapPrefill;
    if (!p)
        return;
    p->bytes = (blob_bytes + blob_bytes / 16 + kPrefillGranule - 1) / kPrefillGranule * kPrefillGranule;
    p->wanted = ring->depth - ring->count + 1;
    try {
        p->worker = std::thread(prefill_work, p);
    } catch (...) {
        delete p;
        return;
    }
    ring->prefill = p;
}

// An empty spare takes the next ready buffer, if the worker has made one.
void take_prepared(RbeSnapRing *ring)
{
    RbeSnapPrefill *p = ring->prefill;
    if (!p || ring->spare.buffer || p->taken >= p->made.load(std::memory_order_acquire))
        return;
    ring->spare.buffer = p->buffers[p->taken];
    ring->spare.capacity = p->bytes;
    p->buffers[p->taken++] = nullptr;
}

void free_slot(RbeSnapSlot &slot)
{
    std::free(slot.buffer);
    slot = RbeSnapSlot{};
}

RbeSnapSlot *find(const RbeSnapRing *ring, u32 tick)
{
    if (!ring)
        return nullptr;
    for (u32 i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick)
            return &ring->slots[i];
    return nullptr;
}

// The slot a tick goes to: its own, else the first free one from `next`, else the smallest tick
// (the highest index among equals). `next` moves past a slot that was not the tick's own.
u32 target_slot(RbeSnapRing *ring, u32 tick)
{
    if (RbeSnapSlot *own = find(ring, tick))
        return static_cast<u32>(own - ring->slots);
    u32 target = 0;
    if (ring->count < ring->depth) {
        for (u32 i = 0; i < ring->depth; ++i) {
            target = (ring->next + i) % ring->depth;
            if (!ring->slots[target].used)
                break;
        }
    } else {
        for (u32 i = 1; i < ring->depth; ++i)
            if (ring->slots[i].tick <= ring->slots[target].tick)
                target = i;
    }
    ring->next = (target + 1) % ring->depth;
    return target;
}

} // namespace

RbeSnapRing *rbe_snap_ring_create(u32 depth)
{
    if (depth == 0)
        depth = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (depth > RBE_SNAP_RING_MAX_DEPTH)
        depth = RBE_SNAP_RING_MAX_DEPTH;
    RbeSnapRing *ring = static_cast<RbeSnapRing *>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring)
        return nullptr;
    ring->slots = static_cast<RbeSnapSlot *>(std::calloc(depth, sizeof(RbeSnapSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing *ring)
{
    if (!ring)
        return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing *ring)
{
    if (!ring)
        return;
    prefill_end(ring);
    for (u32 i = 0; i < ring->depth; ++i)
        free_slot(ring->slots[i]);
    free_slot(ring->spare);
    ring->count = 0;
    ring->next = 0;
}

u32 rbe_snap_ring_depth(const RbeSnapRing *ring) { return ring ? ring->depth : 0; }
u32 rbe_snap_ring_count(const RbeSnapRing *ring) { return ring ? ring->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing *ring, u32 tick) { return find(ring, tick) != nullptr; }

int rbe_snap_ring_store(RbeSnapRing *ring, u32 tick, u8 *buffer, size_t len)
{
    if (!ring || !buffer || !len)
        return 0;
    RbeSnapSlot &slot = ring->slots[target_slot(ring, tick)];
    if (!slot.used)
        ++ring->count;
    std::free(slot.buffer);
    slot = {1, tick, buffer, len, len};
    return 1;
}

const u8 *rbe_snap_ring_peek(const RbeSnapRing *ring, u32 tick, size_t *out_len)
{
    const RbeSnapSlot *slot = find(ring, tick);
    if (out_len)
        *out_len = slot ? static_cast<size_t>(slot->size) : 0;
    return slot ? slot->buffer : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops)
{
    if (!ring || !ops || !ops->save)
        return 0;
    u8 *blob = nullptr;
    size_t len = 0;
    if (!ops->save(ops->user, tick, &blob, &len) || !blob || !len) {
        std::free(blob);
        return 0;
    }
    return rbe_snap_ring_store(ring, tick, blob, len);
}

int rbe_snap_ring_capture(RbeSnapRing *ring, u32 tick, RbeSnapCaptureFn capture, void *user)
{
    if (!ring || !capture)
        return 0;
    take_prepared(ring);
    RbeSnapSlot &spare = ring->spare;
    size_t capacity = static_cast<size_t>(spare.capacity);
    size_t len = 0;
    const int ok = capture(user, tick, &spare.buffer, &capacity, &len);
    spare.capacity = capacity;
    spare.size = 0;
    if (!spare.buffer)
        spare.capacity = 0;
    if (!ok || !spare.buffer || len == 0 || len > capacity)
        return 0;
    RbeSnapSlot &slot = ring->slots[target_slot(ring, tick)];
    const RbeSnapSlot old = slot;
    slot = {1, tick, spare.buffer, len, spare.capacity};
    spare = {0, old.tick, old.buffer, 0, old.capacity};
    if (!old.used)
        ++ring->count;
    if (!spare.buffer)
        prefill_start(ring, len);
    return 1;
}

int rbe_snap_ring_load(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops)
{
    const RbeSnapSlot *slot = find(ring, tick);
    if (!slot || !slot->buffer || !slot->size || !ops || !ops->load)
        return 0;
    return ops->load(ops->user, tick, slot->buffer, static_cast<size_t>(slot->size));
}

int rbe_snap_ring_drop_tick(RbeSnapRing *ring, u32 tick)
{
    RbeSnapSlot *slot = find(ring, tick);
    if (!slot)
        return 0;
    free_slot(*slot);
    if (ring->count)
        --ring->count;
    return 1;
}

u32 rbe_snap_ring_drop_after(RbeSnapRing *ring, u32 tick)
{
    if (!ring)
        return 0;
    u32 dropped = 0;
    for (u32 i = 0; i < ring->depth; ++i) {
        if (!ring->slots[i].used || ring->slots[i].tick <= tick)
            continue;
        free_slot(ring->slots[i]);
        if (ring->count)
            --ring->count;
        ++dropped;
    }
    return dropped;
}

u32 rbe_snap_ring_prepared(const RbeSnapRing *ring)
{
    const RbeSnapPrefill *p = ring ? ring->prefill : nullptr;
    return p ? p->made.load(std::memory_order_acquire) - p->taken : 0;
}

u32 rbe_snap_ring_oldest_tick(const RbeSnapRing *ring)
{
    u32 oldest = 0;
    bool any = false;
    for (u32 i = 0; ring && i < ring->depth; ++i)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < oldest)) {
            oldest = ring->slots[i].tick;
            any = true;
        }
    return oldest;
}

u32 rbe_snap_ring_newest_tick(const RbeSnapRing *ring)
{
    u32 newest = 0;
    for (u32 i = 0; ring && i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > newest)
            newest = ring->slots[i].tick;
    return newest;
}

namespace {

struct MachineCapture {
    CPUState *cpu;
    u32 bios_id;
    u32 entry_pc;
};

int capture_machine(void *user, u32, u8 **buffer, size_t *capacity, size_t *out_len)
{
    const MachineCapture *m = static_cast<const MachineCapture *>(user);
    return boot_state_capture_raw(m->cpu, m->bios_id, m->entry_pc, buffer, capacity, out_len);
}

} // namespace

int psx_capture_ring_save(RbeSnapRing *ring, u32 tick, CPUState *cpu, u32 bios_id, u32 entry_pc)
{
    MachineCapture m = {cpu, bios_id, entry_pc};
    return rbe_snap_ring_capture(ring, tick, capture_machine, &m);
}
