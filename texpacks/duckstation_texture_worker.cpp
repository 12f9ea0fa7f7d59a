#include "texpacks/duckstation_texture_worker.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "config/input_file.h"
#include "texpacks/duckstation_texture_dump.h"
#include "texpacks/texture_image_decode.h"

namespace duck_pack {
namespace {

enum : int { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

// A draw asks for at most this many images ahead of the worker, and the cache holds at most this
// many unpinned slots, whatever their bytes: a failed slot holds no pixels but still costs a lookup.
constexpr std::size_t kMaxQueuedDecodes = 32;
constexpr std::size_t kMaxUnpinnedSlots = 512;
constexpr std::uint64_t kMaxReplacementFileBytes = 64u << 20;
// The worker keeps its read buffer between files up to this size; a rare huge file does not hold
// its memory for the pack's life.
constexpr std::size_t kMaxKeptReadBufferBytes = 8u << 20;

using Lock = std::unique_lock<std::mutex>;

std::atomic<DecodeReadHook> s_decode_read_hook{nullptr};

void stamp(Worker &worker, Decode &slot) { slot.last_use = ++worker.clock; }

std::uint64_t image_bytes(const Decode &slot) { return slot.image ? slot.image->pixels.size() : 0; }

// The unpinned slot with the smallest last use among those the filter accepts; the first found on
// equal values.
template <typename Accept>
std::unordered_map<std::uint64_t, Decode>::iterator least_recent(Worker &worker, Accept accept)
{
    auto found = worker.decodes.end();
    for (auto it = worker.decodes.begin(); it != worker.decodes.end(); ++it) {
        if (it->second.pinned || !accept(it->second)) continue;
        if (found == worker.decodes.end() || it->second.last_use < found->second.last_use) found = it;
    }
    return found;
}

// Drops the least recently used unpinned ready slot to make room in the budget; false when none.
bool evict_for_budget(Worker &worker)
{
    const auto victim = least_recent(worker, [](const Decode &slot) { return slot.state == kReady; });
    if (victim == worker.decodes.end()) return false;
    worker.decoded_bytes -= image_bytes(victim->second);
    worker.decodes.erase(victim);
    ++worker.decode_evictions;
    return true;
}

// Drops the least recently used finished slot to make room for a new one; false when none.
bool evict_for_slot(Worker &worker)
{
    const auto victim = least_recent(
        worker, [](const Decode &slot) { return slot.state == kReady || slot.state == kFailed; });
    if (victim == worker.decodes.end()) return false;
    if (victim->second.state == kReady) worker.decoded_bytes -= image_bytes(victim->second);
    worker.decodes.erase(victim);
    return true;
}

bool start_thread(Worker &worker)
{
    if (worker.thread.joinable()) return true;
    try {
        worker.thread = std::thread(worker_main, std::ref(worker));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

// Reads and decodes one replacement file within the budget; null on any failure. The decoder's
// text is not kept: the slot's failed state is all a draw needs.
std::shared_ptr<Image> decode_file(const std::string &path, std::uint64_t budget, psx::InputFileBuffer &buffer)
{
    if (const DecodeReadHook hook = s_decode_read_hook.load()) hook(path);
    try {
        // The buffer is kept from file to file: reading one touches no fresh memory.
        const bool read = psx::read_input_file(path, kMaxReplacementFileBytes, buffer);
        if (!read || buffer.size == 0) return nullptr;
        DecodedTexturePixels decoded;
        std::string error;
        if (!texture_image_decode(buffer.bytes.get(), buffer.size, budget, decoded, error)) return nullptr;
        auto image = std::make_shared<Image>();
        image->pixels = std::move(decoded.pixels);
        image->width = decoded.width;
        image->height = decoded.height;
        return image;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void store_result(Worker &worker, Decode &slot, std::shared_ptr<Image> image)
{
    slot.state = kFailed;
    if (!image) return;
    const std::uint64_t bytes = image->pixels.size();
    while (worker.decoded_bytes + bytes > worker.budget && evict_for_budget(worker)) {
    }
    if (worker.decoded_bytes + bytes > worker.budget) return;
    slot.image = std::move(image);
    slot.state = kReady;
    worker.decoded_bytes += bytes;
    ++worker.decoded_images;
    stamp(worker, slot);
}

// Called with the lock held; returns with it held, having released it while decoding.
void decode_next(Worker &worker, Lock &lock, psx::InputFileBuffer &read_buffer)
{
    const std::uint64_t number = worker.decode_queue.front();
    worker.decode_queue.pop_front();
    auto slot = worker.decodes.find(number);
    if (slot == worker.decodes.end()) return;
    slot->second.state = kDecoding;
    const std::string path = slot->second.image_path;
    const std::uint64_t budget = worker.budget;
    lock.unlock();
    std::shared_ptr<Image> image = decode_file(path, budget, read_buffer);
    if (read_buffer.capacity > kMaxKeptReadBufferBytes) read_buffer = psx::InputFileBuffer();
    lock.lock();
    slot = worker.decodes.find(number);
    if (slot != worker.decodes.end()) store_result(worker, slot->second, std::move(image));
}

// Called with the lock held; returns with it held, having released it while writing.
void write_next_dump(Worker &worker, Lock &lock)
{
    Dump dump = std::move(worker.dump_queue.front());
    worker.dump_queue.pop_front();
    worker.dump_busy = true;
    worker.condition.notify_all();
    lock.unlock();
    std::string error = dump.image ? write_dump(dump.target_path, *dump.image) : std::string();
    lock.lock();
    worker.dump_busy = false;
    worker.pending_dump_bytes -= dump.image ? dump.image->pixels.size() : 0;
    if (!error.empty()) worker.error = std::move(error);
    worker.condition.notify_all();
}

} // namespace

void worker_main(Worker &worker)
{
    psx::InputFileBuffer read_buffer;
    Lock lock(worker.mutex);
    for (;;) {
        if (worker.stop && worker.dump_queue.empty()) return;
        if (!worker.dump_queue.empty()) {
            write_next_dump(worker, lock);
        } else if (!worker.stop && !worker.decode_queue.empty()) {
            decode_next(worker, lock, read_buffer);
        } else {
            worker.condition.wait(lock);
        }
    }
}

bool queue_dump(Worker &worker, Dump dump)
{
    const std::lock_guard<std::mutex> lock(worker.mutex);
    if (!start_thread(worker)) return false;
    const std::uint64_t bytes = dump.image ? dump.image->pixels.size() : 0;
    worker.dump_queue.push_back(std::move(dump));
    worker.pending_dump_bytes += bytes;
    worker.condition.notify_one();
    return true;
}

std::string wait_for_dumps(Worker &worker)
{
    Lock lock(worker.mutex);
    worker.condition.wait(lock, [&worker] { return worker.dump_queue.empty() && !worker.dump_busy; });
    return worker.error;
}

void set_decode_read_hook_for_tests(DecodeReadHook hook) { s_decode_read_hook.store(hook); }

} // namespace duck_pack

int duck_texture_pack_request_decode(DuckTexturePack *pack, u64 entry)
{
    if (!pack) return -1;
    const duck_pack::Entry *found = duck_pack::entry_by_number(*pack, entry);
    if (!found || found->ambiguous) return -1;
    duck_pack::Worker &worker = pack->worker;
    try {
        const std::lock_guard<std::mutex> lock(worker.mutex);
        const auto slot = worker.decodes.find(entry);
        if (slot != worker.decodes.end()) {
            duck_pack::stamp(worker, slot->second);
            if (slot->second.state == duck_pack::kReady) return 1;
            return slot->second.state == duck_pack::kFailed ? -1 : 0;
        }
        if (worker.budget == 0) return -1;
        if (worker.decode_queue.size() >= duck_pack::kMaxQueuedDecodes) return 0;
        if (worker.decodes.size() - worker.pinned_count >= duck_pack::kMaxUnpinnedSlots &&
            !duck_pack::evict_for_slot(worker))
            return 0;
        if (!duck_pack::start_thread(worker)) return -1;
        duck_pack::Decode fresh;
        fresh.image_path = found->image_path;
        worker.decodes.emplace(entry, std::move(fresh));
        worker.decode_queue.push_back(entry);
        worker.condition.notify_one();
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

int duck_texture_pack_acquire_decoded(DuckTexturePack *pack, u64 entry, DuckTexturePixels *pixels)
{
    if (!pixels) return -1;
    std::memset(pixels, 0, sizeof *pixels);
    if (!pack) return -1;
    duck_pack::Worker &worker = pack->worker;
    const std::lock_guard<std::mutex> lock(worker.mutex);
    const auto slot = worker.decodes.find(entry);
    if (slot == worker.decodes.end()) return 0;
    if (slot->second.state == duck_pack::kFailed) return -1;
    if (slot->second.state != duck_pack::kReady) return 0;
    const std::shared_ptr<duck_pack::Image> &image = slot->second.image;
    auto *holder = new (std::nothrow) std::shared_ptr<duck_pack::Image>(image);
    if (!holder) return -1;
    duck_pack::stamp(worker, slot->second);
    pixels->pixels = image->pixels.data();
    pixels->width = image->width;
    pixels->height = image->height;
    pixels->stride = image->width * 4;
    pixels->holder = holder;
    return 1;
}

void duck_texture_pixels_release(DuckTexturePixels *pixels)
{
    if (!pixels) return;
    delete static_cast<std::shared_ptr<duck_pack::Image> *>(pixels->holder);
    std::memset(pixels, 0, sizeof *pixels);
}

void duck_texture_pack_set_decode_budget(DuckTexturePack *pack, u64 bytes)
{
    if (!pack) return;
    duck_pack::Worker &worker = pack->worker;
    const std::lock_guard<std::mutex> lock(worker.mutex);
    worker.budget = bytes;
    while (worker.decoded_bytes > worker.budget && duck_pack::evict_for_budget(worker)) {
    }
}
