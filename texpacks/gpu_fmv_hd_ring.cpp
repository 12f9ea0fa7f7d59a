/*
 * Decodes numbered movie frames ahead of playback on worker threads and hands the caller the best
 * one that is ready. ring_serve queues slots under the ring's lock; decoder_main claims one, lets
 * the lock go while decode_frame reads and decodes, then takes it again for publish. Every
 * reservation made for pixels ends either in a ready slot or back in the budget. ring_stop must
 * join the decoders before it frees the slots, since a decoder keeps a reference to its slot while
 * it works.
 */
#include "texpacks/gpu_fmv_hd_ring.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <exception>

#include <stb_image.h>

#include "config/input_file.h"
#include "texpacks/texture_image_decode.h"

namespace fmv_hd {

namespace {

std::atomic<FrameReadHook> s_frame_read_hook{nullptr};

// What a decoder made of one frame: the pixels (null on failure) and the bytes it reserved.
struct Decoded {
    std::uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    std::uint64_t reserved = 0;
};

// Frame 42 with "jpg" gives folder/frames/000042.jpg. The buffer also fits the longest 32-bit
// number: 8 + 11 + 1 + 3 characters and the terminator make 24.
std::string frame_path(const std::string &folder, std::int32_t frame, const char *extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frames/%06d.%s", frame, extension);
    return folder + name;
}

// The JPEG file, or the PNG file when the JPEG cannot be read; 1 byte to 64 MiB.
bool read_frame_file(const std::string &folder, std::int32_t frame, std::string &bytes)
{
    if (!psx::read_input_file(frame_path(folder, frame, "jpg"), kMaxFileBytes, bytes) &&
        !psx::read_input_file(frame_path(folder, frame, "png"), kMaxFileBytes, bytes))
        return false;
    return !bytes.empty();
}

// Only PNG and JPEG files whose chunks or segments the image library may be handed whole reach it:
// its decoders trust lengths (and a PNG's data its size) that a broken file can make up.
bool read_frame_header(const std::string &bytes, int &width, int &height)
{
    if (texture_image_stb_header(bytes.data(), bytes.size(), width, height)) return false;
    return width >= 1 && width <= kMaxFrameSide && height >= 1 && height <= kMaxFrameSide;
}

// Subtracting from the budget instead of adding to budget_used keeps the test free of overflow, as
// budget_used stays within the budget. An 8192 x 8192 frame needs all 256 MiB and so passes only
// when nothing else is held.
bool reserve(Ring &ring, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(ring.mutex);
    if (bytes > kRingBudgetBytes - ring.budget_used) return false;
    ring.budget_used += bytes;
    return true;
}

// The reservation was computed from the header's size, so an image that decodes to another size is
// freed and counts as a failure.
std::uint8_t *decode_rgba(const std::string &bytes, int width, int height)
{
    unsigned char *rgba = nullptr;
    int w = 0;
    int h = 0;
    texture_image_stb_load(bytes.data(), bytes.size(), &rgba, w, h);
    if (rgba && (w != width || h != height)) {
        stbi_image_free(rgba);
        return nullptr;
    }
    return rgba;
}

// Reads and decodes outside the lock, reserving the pixels' bytes before decoding.
Decoded decode_frame(Ring &ring, std::int32_t movie, std::int32_t frame)
{
    Decoded out;
    if (FrameReadHook hook = s_frame_read_hook.load()) hook(movie, frame);
    std::string bytes;
    int width = 0;
    int height = 0;
    if (!read_frame_file((*ring.movies)[movie].folder, frame, bytes) || !read_frame_header(bytes, width, height))
        return out;
    // Widened before multiplying. A 1920 x 1080 frame takes 8294400 bytes, so all 32 slots fit the
    // budget at that size.
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (!reserve(ring, needed)) return out;
    // Recorded before decoding so that publish can give the bytes back when the decode fails.
    out.reserved = needed;
    out.pixels = decode_rgba(bytes, width, height);
    out.width = width;
    out.height = height;
    return out;
}

// Under the lock: the result goes into its slot only when the slot still asks for it; otherwise it
// is thrown away and its reservation returned.
void publish(Ring &ring, Slot &slot, std::int32_t movie, std::int32_t frame, Decoded &decoded)
{
    // ring_stop can set stop while the decoder works without the lock, so the claim is checked
    // again here.
    const bool wanted = !ring.stop && slot.movie == movie && slot.frame == frame && slot.state == SLOT_DECODING;
    if (wanted && decoded.pixels) {
        slot.pixels = decoded.pixels;
        slot.width = decoded.width;
        slot.height = decoded.height;
        slot.bytes = decoded.reserved;
        slot.state = SLOT_READY;
        return;
    }
    ring.budget_used -= decoded.reserved;
    stbi_image_free(decoded.pixels);
    // A failed slot keeps its movie and frame, so prefetch finds it and does not queue the frame
    // again until the slot is reused.
    if (wanted) slot.state = SLOT_FAILED;
}

// Goes by position in the array, not by frame number. The caller holds the lock.
Slot *first_queued(Ring &ring)
{
    for (Slot &slot : ring.slots)
        if (slot.state == SLOT_QUEUED) return &slot;
    return nullptr;
}

void decoder_main(Ring &ring)
{
    std::unique_lock<std::mutex> lock(ring.mutex);
    for (;;) {
        ring.wake.wait(lock, [&ring] { return ring.stop || first_queued(ring); });
        if (ring.stop) return;
        // Not null: the wait ended with the lock held and stop unset, so a queued slot exists.
        // Marking it as decoding keeps other decoders and reusable_slot away from it.
        Slot &slot = *first_queued(ring);
        slot.state = SLOT_DECODING;
        const std::int32_t movie = slot.movie;
        const std::int32_t frame = slot.frame;
        lock.unlock();
        Decoded decoded = decode_frame(ring, movie, frame);
        lock.lock();
        publish(ring, slot, movie, frame, decoded);
    }
}

// Leaves state, movie and frame to the caller. Zeroing bytes makes a second call harmless to the
// budget.
void free_slot_pixels(Ring &ring, Slot &slot)
{
    stbi_image_free(slot.pixels);
    slot.pixels = nullptr;
    ring.budget_used -= slot.bytes;
    slot.bytes = 0;
    slot.width = 0;
    slot.height = 0;
}

Slot *find_slot(Ring &ring, std::int32_t movie, std::int64_t frame)
{
    for (Slot &slot : ring.slots)
        if (slot.state != SLOT_EMPTY && slot.movie == movie && slot.frame == frame) return &slot;
    return nullptr;
}

// The slot neither queued nor decoding that was used longest ago (the first on a tie).
Slot *reusable_slot(Ring &ring)
{
    Slot *oldest = nullptr;
    for (Slot &slot : ring.slots) {
        if (slot.state == SLOT_QUEUED || slot.state == SLOT_DECODING) continue;
        if (!oldest || slot.stamp < oldest->stamp) oldest = &slot;
    }
    return oldest;
}

void prefetch(Ring &ring, std::int32_t movie, std::int64_t wanted, std::int64_t total)
{
    // Wanted 100 of 110 frames queues 100 to 109; wanted 50 queues 50 to 77.
    const std::int64_t end = std::min(wanted + kPrefetchFrames, total);
    for (std::int64_t frame = wanted; frame < end; ++frame) {
        if (Slot *slot = find_slot(ring, movie, frame)) {
            slot->stamp = ++ring.clock;
            continue;
        }
        Slot *slot = reusable_slot(ring);
        // With every slot queued or decoding nothing can be taken, but the loop goes on so that
        // later frames already held still get a fresh stamp.
        if (!slot) continue;
        free_slot_pixels(ring, *slot);
        slot->movie = movie;
        slot->frame = static_cast<std::int32_t>(frame);
        slot->state = SLOT_QUEUED;
        slot->stamp = ++ring.clock;
        ring.wake.notify_one();
    }
}

// The wanted frame when ready, else the nearest earlier ready one less than 2 x hd_per_frame back.
Slot *ready_slot(Ring &ring, std::int32_t movie, std::int64_t wanted, std::uint32_t hd_per_frame)
{
    Slot *slot = find_slot(ring, movie, wanted);
    if (slot && slot->state == SLOT_READY) return slot;
    // With hd_per_frame 2 and frame 100 wanted, reach is 4 and frames 99, 98 and 97 are tried in
    // that order.
    const std::int64_t reach = 2 * std::int64_t(hd_per_frame);
    for (std::int64_t frame = wanted - 1; frame >= 0 && wanted - frame < reach; --frame) {
        Slot *earlier = find_slot(ring, movie, frame);
        if (!earlier) continue;
        // Stamped even when not ready, so that prefetch does not soon reuse a frame that may serve
        // as the fallback.
        earlier->stamp = ++ring.clock;
        if (earlier->state == SLOT_READY) return earlier;
    }
    return nullptr;
}

bool copy_to_shown(const Slot &slot, ShownCopy &shown)
{
    if (!slot.pixels) return false;
    // The same frame is already there, so the copy is skipped and serial stays as it was.
    if (shown.movie == slot.movie && shown.frame == slot.frame) return true;
    const std::size_t bytes = std::size_t(slot.width) * std::size_t(slot.height) * 4;
    try {
        // A failed resize leaves the old pixels, and the fields that describe them, unchanged.
        shown.pixels.resize(bytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::memcpy(shown.pixels.data(), slot.pixels, bytes);
    shown.width = slot.width;
    shown.height = slot.height;
    shown.movie = slot.movie;
    shown.frame = slot.frame;
    ++shown.serial;
    return true;
}

} // namespace

// Keeps only a pointer to movies, so the vector must outlive the decoders.
bool ring_start(Ring &ring, const std::vector<Movie> &movies)
{
    ring.movies = &movies;
    try {
        ring.threads.reserve(kDecoderThreads);
        for (int i = 0; i < kDecoderThreads; ++i) {
            ring.threads.emplace_back(decoder_main, std::ref(ring));
            pthread_setname_np(ring.threads.back().native_handle(), "psx-fmv-hd");
        }
    } catch (const std::exception &) {
        ring_stop(ring);
        return false;
    }
    return true;
}

void ring_stop(Ring &ring)
{
    {
        // Set under the lock so that a decoder between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(ring.mutex);
        ring.stop = true;
    }
    ring.wake.notify_all();
    // A decoder in the middle of a frame finishes it first; publish then sees stop and discards
    // the result.
    for (std::thread &thread : ring.threads) thread.join();
    ring.threads.clear();
    for (Slot &slot : ring.slots) {
        free_slot_pixels(ring, slot);
        slot = Slot{};
    }
}

bool ring_serve(Ring &ring, std::int32_t movie, std::int64_t wanted, std::int64_t total, std::uint32_t hd_per_frame,
                ShownCopy &shown)
{
    // Held through the copy as well, so the chosen slot's pixels cannot be freed while they are
    // read.
    std::lock_guard<std::mutex> lock(ring.mutex);
    prefetch(ring, movie, wanted, total);
    const Slot *slot = ready_slot(ring, movie, wanted, hd_per_frame);
    return slot && copy_to_shown(*slot, shown);
}

void set_frame_read_hook_for_tests(FrameReadHook hook) { s_frame_read_hook.store(hook); }

} // namespace fmv_hd
