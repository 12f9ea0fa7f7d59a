// The small thread pool both pack kinds preload their images with: one per-item function run over
// a numbered list of items on a bounded number of threads, for the duration of one call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "texpacks/gpu_hd_textures.h"

namespace psx_texpreload {

using ItemFunction = std::function<void(std::uint64_t item)>;

// Runs item(i) once for every i below count on min(max(workers, 1), hardware threads) threads,
// the calling thread among them; items go out in ascending order to whichever thread is free. An
// exception from item is caught and counted, and the other items go on. Returns after every
// started thread has been joined, with the number of items that threw.
std::uint64_t run(std::uint64_t count, std::uint32_t workers, const ItemFunction &item);

// The same for a machine reporting hardware_threads (0: unknown, and the calling thread works
// alone).
std::uint64_t run_on(std::uint32_t hardware_threads, std::uint64_t count, std::uint32_t workers,
                     const ItemFunction &item);

// The bytes reserved by images being decoded, within a fixed capacity, kept across the pool's
// threads without a lock.
class Reservation {
public:
    explicit Reservation(std::uint64_t capacity) : capacity_(capacity) {}

    bool take(std::uint64_t size)
    {
        std::uint64_t reserved = reserved_.load();
        do {
            if (size > capacity_ || capacity_ - size < reserved) return false;
        } while (!reserved_.compare_exchange_weak(reserved, reserved + size));
        return true;
    }

    void give_back(std::uint64_t size) { reserved_.fetch_sub(size); }

private:
    const std::uint64_t capacity_;
    std::atomic<std::uint64_t> reserved_{0};
};

// What one preload did, for its TexturePreloadStats.
struct Counts {
    std::int32_t total = 0;
    std::int32_t loaded = 0;
    std::int32_t over_cap = 0;
    std::uint64_t worker_errors = 0;
    std::uint64_t pinned_bytes = 0;
};

// What a pack keeps of an image its preload could not load: "file name: reason".
std::string failure_text(const std::string &path, const std::string &reason);
// The index-th kept text, or null past the last.
const char *failure_at(const std::vector<std::string> &failures, std::uint64_t index);

using PreloadFunction = std::function<int(Counts &counts)>;

// Runs one pack's preload and fills stats (when given) from its counts: its answer, or -1 when it
// throws.
int report_preload(TexturePreloadStats *stats, const PreloadFunction &preload);

} // namespace psx_texpreload
