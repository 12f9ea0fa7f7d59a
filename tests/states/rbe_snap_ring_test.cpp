// The snapshot ring with blobs of its own making (the whole-machine capture is exercised by the
// rewind and blob tests): depth limits, target choice, eviction, drops, failed captures and the
// buffer reuse of steady captures.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#include "states/rbe_snap_ring.h"

namespace {

// Allocated with malloc because the ring takes the blob over: the tests never free one after
// handing it to a store or a save callback.
u8 *blob_of(u8 value, size_t len)
{
    u8 *b = static_cast<u8 *>(std::malloc(len));
    std::memset(b, value, len);
    return b;
}

// A capture that writes `len` bytes of `value`, growing the buffer like the raw writer.
struct FakeCapture {
    // Set by the test between captures to vary the blob or make the capture fail; `allocations`
    // counts the captures whose buffer was too small.
    size_t len = 64;
    u8 value = 1;
    bool fail = false;
    int allocations = 0;
};

// The tick is ignored, so a blob is told apart by `value` alone. A failure returns before the
// buffer or its length is touched.
int fake_capture(void *user, u32, u8 **buffer, size_t *capacity, size_t *out_len)
{
    FakeCapture *f = static_cast<FakeCapture *>(user);
    if (f->fail)
        return 0;
    // A first capture arrives with no buffer, and realloc of null acts as malloc. The new pointer
    // and capacity go back through the arguments so that the ring can offer the same buffer again
    // later.
    if (*capacity < f->len) {
        *buffer = static_cast<u8 *>(std::realloc(*buffer, f->len));
        *capacity = f->len;
        ++f->allocations;
    }
    std::memset(*buffer, f->value, f->len);
    *out_len = f->len;
    return 1;
}

// Gives 0 both for a tick that is not held and for an empty blob, so the tests fill their blobs
// with nonzero values.
u8 first_byte(const RbeSnapRing *ring, u32 tick)
{
    size_t len = 0;
    const u8 *b = rbe_snap_ring_peek(ring, tick, &len);
    return b && len ? b[0] : 0;
}

TEST(RbeSnapRing, DepthDefaultsAndLimits)
{
    // Asking for 0 gives the default of 40, and anything above 512 is cut to 512.
    const struct {
        u32 asked, got;
    } cases[] = {{0, 40}, {1, 1}, {512, 512}, {1000, 512}};
    for (const auto &c : cases) {
        RbeSnapRing *ring = rbe_snap_ring_create(c.asked);
        ASSERT_NE(nullptr, ring);
        EXPECT_EQ(c.got, rbe_snap_ring_depth(ring)) << c.asked;
        rbe_snap_ring_destroy(ring);
    }
    // A null ring is accepted by both calls: its depth is 0 and destroying it does nothing.
    EXPECT_EQ(0u, rbe_snap_ring_depth(nullptr));
    rbe_snap_ring_destroy(nullptr);
}

TEST(RbeSnapRing, SameTickTwiceKeepsTheCountAndTheNewerBlob)
{
    RbeSnapRing *ring = rbe_snap_ring_create(4);
    FakeCapture f;
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 7, fake_capture, &f));
    f.value = 2;
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 7, fake_capture, &f));
    EXPECT_EQ(1u, rbe_snap_ring_count(ring));
    EXPECT_EQ(2, first_byte(ring, 7));
    EXPECT_EQ(1u, ring->next); // replacing in place does not move it
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, FullRingEvictsTheSmallestTick)
{
    RbeSnapRing *ring = rbe_snap_ring_create(3);
    FakeCapture f;
    for (u32 tick : {10u, 20u, 30u})
        ASSERT_EQ(1, rbe_snap_ring_capture(ring, tick, fake_capture, &f));
    // Captures into an empty ring fill from slot 0 upwards, so tick 10, the smallest, sits there.
    const u32 slot_of_10 = 0;
    ASSERT_EQ(10u, ring->slots[slot_of_10].tick);
    f.value = 4;
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 40, fake_capture, &f));
    EXPECT_FALSE(rbe_snap_ring_has(ring, 10));
    EXPECT_EQ(40u, ring->slots[slot_of_10].tick);
    // `next` follows the slot just written: tick 40 went to slot 0, so it is now 1.
    EXPECT_EQ(slot_of_10 + 1, ring->next);
    EXPECT_EQ(3u, rbe_snap_ring_count(ring));
    EXPECT_EQ(20u, rbe_snap_ring_oldest_tick(ring));
    EXPECT_EQ(40u, rbe_snap_ring_newest_tick(ring));
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, StoreFillsFreeSlotsFromNextThenEvicts)
{
    RbeSnapRing *ring = rbe_snap_ring_create(3);
    // A null blob is refused even with a length, and takes no slot: tick 5 still goes to slot 0.
    EXPECT_EQ(0, rbe_snap_ring_store(ring, 1, nullptr, 4));
    ASSERT_EQ(1, rbe_snap_ring_store(ring, 5, blob_of(5, 8), 8));
    ASSERT_EQ(1, rbe_snap_ring_store(ring, 6, blob_of(6, 8), 8));
    ASSERT_EQ(1, rbe_snap_ring_drop_tick(ring, 5)); // slot 0 free, next = 2
    // The search for a free slot starts at `next`, so tick 7 takes slot 2 although slot 0 was
    // freed just before.
    ASSERT_EQ(1, rbe_snap_ring_store(ring, 7, blob_of(7, 8), 8));
    EXPECT_EQ(7u, ring->slots[2].tick);
    ASSERT_EQ(1, rbe_snap_ring_store(ring, 8, blob_of(8, 8), 8)); // wraps to slot 0
    EXPECT_EQ(8u, ring->slots[0].tick);
    ASSERT_EQ(1, rbe_snap_ring_store(ring, 9, blob_of(9, 8), 8)); // full: 6 goes
    EXPECT_FALSE(rbe_snap_ring_has(ring, 6));
    EXPECT_EQ(9, first_byte(ring, 9));
    // Slots now hold 8, 9 and 7: tick 9 took slot 1 from tick 6, and the slot's capacity is the
    // length given with the stored blob.
    EXPECT_EQ(8u, ring->slots[1].capacity);
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, DropAfterKeepsEarlierTicksAndCountsTheRest)
{
    RbeSnapRing *ring = rbe_snap_ring_create(8);
    FakeCapture f;
    // Tick 15 comes last and out of order, to show that the drop goes by tick and not by time of
    // capture: 30 and 40 go, while 10, 20 and 15 stay.
    for (u32 tick : {10u, 20u, 30u, 40u, 15u})
        ASSERT_EQ(1, rbe_snap_ring_capture(ring, tick, fake_capture, &f));
    EXPECT_EQ(2u, rbe_snap_ring_drop_after(ring, 20));
    EXPECT_EQ(3u, rbe_snap_ring_count(ring));
    for (u32 i = 0; i < ring->depth; ++i) {
        const RbeSnapSlot &s = ring->slots[i];
        if (!s.used) {
            // A dropped slot gives up its buffer and is reset, so no old tick or capacity can be
            // mistaken for a live one.
            EXPECT_EQ(nullptr, s.buffer);
            EXPECT_EQ(0u, s.tick);
            EXPECT_EQ(0u, s.capacity);
        } else {
            EXPECT_LE(s.tick, 20u);
        }
    }
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, FailedCaptureLeavesEverySlotAsItWas)
{
    RbeSnapRing *ring = rbe_snap_ring_create(2);
    FakeCapture f;
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 1, fake_capture, &f));
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 2, fake_capture, &f));
    RbeSnapSlot before[2];
    // The raw bytes include the buffer pointers, so the comparison also proves that no slot
    // changed its buffer. The ring is full, and tick 3 would have evicted tick 1 had the capture
    // succeeded.
    std::memcpy(before, ring->slots, sizeof before);
    f.fail = true;
    EXPECT_EQ(0, rbe_snap_ring_capture(ring, 3, fake_capture, &f));
    EXPECT_EQ(0, std::memcmp(before, ring->slots, sizeof before));
    EXPECT_EQ(2u, rbe_snap_ring_count(ring));
    // The spare must not claim to hold a blob after a failed capture.
    EXPECT_EQ(0u, ring->spare.size);
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, EmptyRingHasNoTicks)
{
    RbeSnapRing *ring = rbe_snap_ring_create(5);
    // An empty ring answers 0, the same as a real tick 0 would, so callers need the count to tell
    // them apart.
    EXPECT_EQ(0u, rbe_snap_ring_oldest_tick(ring));
    EXPECT_EQ(0u, rbe_snap_ring_newest_tick(ring));
    EXPECT_EQ(0u, rbe_snap_ring_oldest_tick(nullptr));
    size_t len = 9;
    EXPECT_EQ(nullptr, rbe_snap_ring_peek(ring, 3, &len));
    // A miss also overwrites the caller's length, here 9, so a stale length is never paired with
    // the null blob.
    EXPECT_EQ(0u, len);
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, SteadyCapturesReuseTheSameBuffersAfterTheFirstLap)
{
    RbeSnapRing *ring = rbe_snap_ring_create(4);
    FakeCapture f;
    for (u32 tick = 1; tick <= 5; ++tick) // a lap plus one: every slot and the spare have a buffer
        ASSERT_EQ(1, rbe_snap_ring_capture(ring, tick, fake_capture, &f));
    const int allocations = f.allocations;
    std::set<u8 *> buffers = {ring->spare.buffer};
    for (u32 i = 0; i < ring->depth; ++i)
        buffers.insert(ring->slots[i].buffer);
    // Four slots and the spare, each with a buffer of its own; a shared pointer would make the set
    // smaller.
    EXPECT_EQ(5u, buffers.size());
    for (u32 tick = 6; tick <= 40; ++tick)
        ASSERT_EQ(1, rbe_snap_ring_capture(ring, tick, fake_capture, &f));
    // The 35 captures for ticks 6 to 40 allocate nothing, and the sets compared below show the
    // same five buffers changing places between the slots and the spare.
    EXPECT_EQ(allocations, f.allocations);
    std::set<u8 *> after = {ring->spare.buffer};
    for (u32 i = 0; i < ring->depth; ++i)
        after.insert(ring->slots[i].buffer);
    EXPECT_EQ(buffers, after);
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(0u, rbe_snap_ring_count(ring));
    // Clearing frees the spare as well as the slots, so the next fill starts without buffers.
    EXPECT_EQ(nullptr, ring->spare.buffer);
    rbe_snap_ring_destroy(ring);
}

// What the captures of a large blob found in their buffer on entry.
struct LargeCapture {
    size_t len = 1 << 20;
    int given = 0;      // captures handed a buffer with room for the blob
    long untouched = 0; // pages of those buffers not yet in memory on entry
    int allocations = 0;
};

// Counts the pages under the buffer that are not in memory, or returns -1 if the system call
// fails, so a failure is not taken for zero missing pages.
long pages_not_resident(const u8 *buffer, size_t len)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore wants a page-aligned start, so it is rounded down, while the number of pages is
    // rounded up. With 4096-byte pages, 1 MiB starting 16 bytes into a page touches 257 pages.
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(buffer) + len;
    std::vector<unsigned char> resident((end - start + page - 1) / page);
    if (mincore(reinterpret_cast<void *>(start), end - start, resident.data()) != 0)
        return -1;
    long missing = 0;
    for (unsigned char r : resident)
        missing += (r & 1) ? 0 : 1;
    return missing;
}

int large_capture(void *user, u32, u8 **buffer, size_t *capacity, size_t *out_len)
{
    LargeCapture *c = static_cast<LargeCapture *>(user);
    if (*buffer && *capacity >= c->len) {
        ++c->given;
        // This has to be measured before the memset below, which would bring every page into
        // memory.
        c->untouched += pages_not_resident(*buffer, c->len);
    } else {
        *buffer = static_cast<u8 *>(std::realloc(*buffer, c->len));
        *capacity = c->len;
        ++c->allocations;
    }
    std::memset(*buffer, 0x5A, c->len);
    *out_len = c->len;
    return 1;
}

// Polls until the worker has made enough buffers, giving up after 20 seconds so that a stuck
// worker fails the test and does not hang it. The count is read once more at the end, in case it
// was reached just at the deadline.
bool wait_for_prepared(const RbeSnapRing *ring, u32 wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rbe_snap_ring_prepared(ring) < wanted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return rbe_snap_ring_prepared(ring) >= wanted;
}

// Only the first capture of a large blob meets fresh memory: the worker makes the buffers for the
// rest of the fill, every page already in memory, and the captures of a full ring reuse their own.
TEST(RbeSnapRing, CapturesThatFillTheRingGetBuffersAlreadyInMemory)
{
    RbeSnapRing *ring = rbe_snap_ring_create(6);
    LargeCapture c;
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 1, large_capture, &c));
    EXPECT_EQ(1, c.allocations);
    // One buffer for each free slot and one for the spare.
    ASSERT_TRUE(wait_for_prepared(ring, 6)) << "the worker made " << rbe_snap_ring_prepared(ring);
    // Ticks 2 to 12 are eleven captures, all of them handed a large enough buffer. The first six
    // use up the prepared ones, five for the free slots and one for the spare, and the remaining
    // five reuse buffers the ring already has.
    for (u32 tick = 2; tick <= 12; ++tick)
        ASSERT_EQ(1, rbe_snap_ring_capture(ring, tick, large_capture, &c));
    EXPECT_EQ(1, c.allocations) << "a capture after the first allocated";
    EXPECT_EQ(11, c.given);
    EXPECT_EQ(0, c.untouched) << "pages of a prepared buffer were not in memory";
    EXPECT_EQ(0u, rbe_snap_ring_prepared(ring));
    EXPECT_EQ(6u, rbe_snap_ring_count(ring));
    EXPECT_EQ(12u, rbe_snap_ring_newest_tick(ring));
    // A cleared ring fills again the same way.
    rbe_snap_ring_clear(ring);
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 20, large_capture, &c));
    // The clear gave up every buffer, so tick 20 allocates again and the worker has to prepare
    // another six; tick 21 then allocates nothing.
    EXPECT_EQ(2, c.allocations);
    ASSERT_TRUE(wait_for_prepared(ring, 6));
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 21, large_capture, &c));
    EXPECT_EQ(2, c.allocations);
    rbe_snap_ring_destroy(ring);
}

// A ring cleared or destroyed while the worker still has buffers to make waits for it and frees
// them all (the sanitizer builds see a leak or a race otherwise).
TEST(RbeSnapRing, ClearingWhileTheWorkerRunsFreesItsBuffers)
{
    // The greatest depth leaves the worker with the most 1 MiB buffers to make, so it is likely
    // still busy when the clear comes.
    RbeSnapRing *ring = rbe_snap_ring_create(RBE_SNAP_RING_MAX_DEPTH);
    LargeCapture c;
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 1, large_capture, &c));
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(0u, rbe_snap_ring_prepared(ring));
    // Capturing again after the clear gives the worker new buffers to make, so that destroying the
    // ring is tried under the same conditions.
    ASSERT_EQ(1, rbe_snap_ring_capture(ring, 2, large_capture, &c));
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, SaveAndLoadGoThroughTheCallbacks)
{
    RbeSnapRing *ring = rbe_snap_ring_create(2);
    // Static because the callbacks are lambdas without captures, which cannot reach an ordinary
    // local variable.
    static u32 loaded_tick = 0;
    RbeSnapOps ops = {nullptr,
                      [](void *, u32 tick, u8 **out, size_t *len) {
                          *out = blob_of(static_cast<u8>(tick), 3);
                          *len = 3;
                          return 1;
                      },
                      [](void *, u32 tick, const u8 *blob, size_t len) {
                          loaded_tick = tick;
                          // The result of this callback is what the load returns, so the 1
                          // expected below also shows that the saved tick and length came back.
                          return blob[0] == tick && len == 3 ? 1 : 0;
                      }};
    ASSERT_EQ(1, rbe_snap_ring_save(ring, 9, &ops));
    EXPECT_EQ(1, rbe_snap_ring_load(ring, 9, &ops));
    EXPECT_EQ(9u, loaded_tick);
    // Tick 8 was never saved, so the load fails.
    EXPECT_EQ(0, rbe_snap_ring_load(ring, 8, &ops));
    rbe_snap_ring_destroy(ring);
}

} // namespace
