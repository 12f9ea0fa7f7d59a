// The small thread pool both pack kinds preload their images with: one per-item function run over
// a numbered list of items on a bounded number of threads, for the duration of one call.
#pragma once

#include <cstdint>
#include <functional>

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

} // namespace psx_texpreload
