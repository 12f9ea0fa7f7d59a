// Items are handed out by one shared counter rather than in fixed slices, so a thread that meets a
// large image does not hold back the rest of the list.
#include "texpacks/texture_preload_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

namespace psx_texpreload {
namespace {

struct Shared {
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> failures{0};
};

void work_loop(Shared &shared, std::uint64_t count, const ItemFunction &item)
{
    for (;;) {
        const std::uint64_t number = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (number >= count) return;
        try {
            item(number);
        } catch (...) {
            shared.failures.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

std::uint32_t worker_count(std::uint32_t hardware_threads, std::uint32_t workers)
{
    if (hardware_threads == 0) return 1;
    return std::min(std::max(workers, 1u), hardware_threads);
}

// Starts up to extra threads while there are items for them; stops at the first that cannot be
// started, and the threads already running carry the work.
void start_threads(std::vector<std::thread> &threads, std::uint32_t extra, Shared &shared, std::uint64_t count,
                   const ItemFunction &item)
{
    try {
        threads.reserve(extra);
    } catch (const std::exception &) {
        return;
    }
    for (std::uint32_t i = 1; i <= extra && i < count; ++i) {
        try {
            threads.emplace_back(work_loop, std::ref(shared), count, std::cref(item));
        } catch (const std::exception &) {
            return;
        }
    }
}

} // namespace

std::uint64_t run_on(std::uint32_t hardware_threads, std::uint64_t count, std::uint32_t workers,
                     const ItemFunction &item)
{
    Shared shared;
    std::vector<std::thread> threads;
    start_threads(threads, worker_count(hardware_threads, workers) - 1, shared, count, item);
    work_loop(shared, count, item);
    for (std::thread &thread : threads) thread.join();
    return shared.failures.load();
}

std::uint64_t run(std::uint64_t count, std::uint32_t workers, const ItemFunction &item)
{
    return run_on(std::thread::hardware_concurrency(), count, workers, item);
}

std::string failure_text(const std::string &path, const std::string &reason)
{
    return std::filesystem::path(path).filename().string() + ": " + reason;
}

const char *failure_at(const std::vector<std::string> &failures, std::uint64_t index)
{
    return index < failures.size() ? failures[index].c_str() : nullptr;
}

int report_preload(TexturePreloadStats *stats, const PreloadFunction &preload)
{
    Counts counts;
    int answer = -1;
    try {
        answer = preload(counts);
    } catch (const std::exception &) {
        answer = -1;
    }
    if (stats) {
        std::memset(stats, 0, sizeof *stats);
        stats->total = counts.total;
        stats->loaded = counts.loaded;
        stats->over_cap = counts.over_cap;
        stats->failed = counts.total - counts.loaded - counts.over_cap;
        stats->worker_errors = static_cast<std::int32_t>(counts.worker_errors);
        stats->bytes = counts.pinned_bytes;
    }
    return answer;
}

} // namespace psx_texpreload
