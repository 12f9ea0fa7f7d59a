// The decode ring of the FMV HD frames: 32 slots of decoded high-resolution frames, the decoder
// threads that fill them from the movie folders, and the hand-over of the best ready frame into the
// copy the renderer is given. C++, for the FMV HD lookup and its tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "texpacks/gpu_fmv_hd_index.h"

namespace fmv_hd {

inline constexpr int kRingSlots = 32;
inline constexpr std::uint64_t kRingBudgetBytes = 256u << 20;
inline constexpr int kDecoderThreads = 6;
// Frames queued from the wanted one on.
inline constexpr std::int64_t kPrefetchFrames = 28;
// The longest side of a high-resolution frame.
inline constexpr int kMaxFrameSide = 8192;

enum SlotState : int {
    SLOT_EMPTY = 0,
    SLOT_QUEUED = 1,
    SLOT_READY = 2,
    SLOT_FAILED = 3,
    SLOT_DECODING = 4,
};

struct Slot {
    std::int32_t movie = -1;
    std::int32_t frame = -1; // high-resolution frame number
    int state = SLOT_EMPTY;
    std::uint8_t *pixels = nullptr; // RGBA8 from the image library, freed with it
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t stamp = 0; // last use, from the ring's clock
    std::uint64_t bytes = 0; // held against the ring's budget
};

// The last frame handed out, copied so that it outlives the slot it came from.
struct ShownCopy {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t movie = -1;
    std::int32_t frame = -1;
    std::uint64_t serial = 0;
};

// The slots, the budget, the stop flag and the clock are guarded by mutex; decoders wait on wake.
// The movies are fixed while the decoders run.
struct Ring {
    std::mutex mutex;
    std::condition_variable wake;
    Slot slots[kRingSlots];
    std::uint64_t budget_used = 0;
    bool stop = false;
    std::uint64_t clock = 0;
    std::vector<std::thread> threads;
    const std::vector<Movie> *movies = nullptr;
};

// Starts the decoder threads (named "psx-fmv-hd") over the movies; false, with every thread that
// started stopped again, when one cannot be started.
bool ring_start(Ring &ring, const std::vector<Movie> &movies);
// Stops and joins the decoders and frees every decoded frame.
void ring_stop(Ring &ring);

// Under the ring's lock: queues frames wanted..wanted+27 of the movie (below total), then copies the
// wanted frame, or the nearest earlier ready one within 2 x hd_per_frame, into shown (unless it is
// already there). False when no frame is ready or the copy cannot be made.
bool ring_serve(Ring &ring, std::int32_t movie, std::int64_t wanted, std::int64_t total, std::uint32_t hd_per_frame,
                ShownCopy &shown);

// Called on a decoder thread, with no lock held, before it reads a frame's file; tests use it to hold
// a decoder at a known frame. Null removes it.
using FrameReadHook = void (*)(std::int32_t movie, std::int32_t frame);
void set_frame_read_hook_for_tests(FrameReadHook hook);

} // namespace fmv_hd
