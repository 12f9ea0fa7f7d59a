// Preloading a DuckStation-style pack: every entry not yet pinned is read, probed and decoded on the
// preload pool and stored as a pinned ready slot of the pack's decode cache. The worker mutex is held
// only to take the snapshot and to commit, so the decode worker goes on while files are decoded; the
// byte cap is kept across the pool's threads by an atomic reservation instead of a lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/input_file.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/texture_image_decode.h"
#include "texpacks/texture_preload_pool.h"

namespace duck_pack {
namespace {

using Lock = std::unique_lock<std::mutex>;
using psx_texpreload::Counts;
using psx_texpreload::Reservation;

// The decode worker's slot states.
enum : int { kSlotQueued = 0, kSlotDecoding = 1, kSlotReady = 2, kSlotFailed = 3 };
// A list item's status.
enum : std::uint8_t { kNotRun = 0, kDecoded = 1, kAttempted = 2, kOverCap = 3 };

constexpr std::uint64_t kMaxPreloadFileBytes = 64u << 20;

// One call's list of entry numbers and, per item, its status, decoded image and, when it failed,
// why (each written only by the thread that runs the item).
struct Preload {
    std::vector<std::uint64_t> numbers;
    std::unique_ptr<std::atomic<std::uint8_t>[]> statuses;
    std::vector<std::shared_ptr<Image>> images;
    std::vector<std::string> reasons;
    std::uint64_t budget = 0;
};

std::uint64_t pinned_bytes(const Worker &worker)
{
    std::uint64_t bytes = 0;
    for (const auto &[number, slot] : worker.decodes)
        if (slot.pinned && slot.image) bytes += slot.image->pixels.size();
    return bytes;
}

bool is_pinned(const Worker &worker, std::uint64_t number)
{
    const auto found = worker.decodes.find(number);
    return found != worker.decodes.end() && found->second.pinned;
}

// Counts the entries that are not ambiguous and those already pinned; lists the others when asked.
void take_snapshot(const DuckTexturePack &pack, Counts &counts, std::vector<std::uint64_t> &numbers, bool list)
{
    for (std::size_t i = 0; i < pack.entries.size(); ++i) {
        if (pack.entries[i].ambiguous) continue;
        const std::uint64_t number = i + 1;
        ++counts.total;
        if (is_pinned(pack.worker, number)) {
            ++counts.loaded;
        } else if (list) {
            numbers.push_back(number);
        }
    }
}

void load_item(const DuckTexturePack &pack, Preload &preload, Reservation &reservation, std::uint64_t i)
{
    preload.statuses[i].store(kAttempted);
    const std::string &path = pack.entries[preload.numbers[i] - 1].image_path;
    std::string bytes;
    std::string &error = preload.reasons[i];
    if (!psx::read_input_file(path, kMaxPreloadFileBytes, bytes, &error) || bytes.empty()) {
        if (error.empty()) error = kTextureImageEmpty;
        return;
    }
    TextureImageProbe probe{};
    if (!texture_image_probe(bytes.data(), bytes.size(), preload.budget, probe, error)) return;
    const std::uint64_t size = std::uint64_t(probe.width) * std::uint64_t(probe.height) * 4;
    if (!reservation.take(size)) {
        preload.statuses[i].store(kOverCap);
        return;
    }
    DecodedTexturePixels decoded;
    if (!texture_image_decode(bytes.data(), bytes.size(), size, decoded, error) || decoded.pixels.size() != size) {
        if (error.empty()) error = kTextureImageSizeChanged;
        reservation.give_back(size);
        return;
    }
    auto image = std::make_shared<Image>();
    image->pixels = std::move(decoded.pixels);
    image->width = decoded.width;
    image->height = decoded.height;
    preload.images[i] = std::move(image);
    preload.statuses[i].store(kDecoded);
}

// A slot that is pinned already keeps its image, and a slot the worker has queued or is decoding
// keeps the worker's coming result; anything else gives way to the preloaded image.
bool commit_item(Worker &worker, std::uint64_t number, const std::string &path, std::shared_ptr<Image> image)
{
    const auto found = worker.decodes.find(number);
    if (found != worker.decodes.end()) {
        const Decode &held = found->second;
        if (held.pinned || held.state == kSlotQueued || held.state == kSlotDecoding) return false;
    }
    Decode slot;
    slot.state = kSlotReady;
    slot.image_path = path;
    slot.image = std::move(image);
    slot.last_use = ++worker.clock;
    slot.pinned = true;
    if (found == worker.decodes.end()) {
        worker.decodes.emplace(number, std::move(slot));
    } else {
        if (found->second.state == kSlotReady && found->second.image)
            worker.decoded_bytes -= found->second.image->pixels.size();
        found->second = std::move(slot);
    }
    ++worker.pinned_count;
    ++worker.decoded_images;
    return true;
}

void commit_results(DuckTexturePack &pack, Preload &preload, Counts &counts)
{
    pack.preload_failures.clear();
    for (std::size_t i = 0; i < preload.numbers.size(); ++i) {
        const std::uint8_t status = preload.statuses[i].load();
        if (status == kOverCap) ++counts.over_cap;
        if (status == kAttempted && !preload.reasons[i].empty())
            pack.preload_failures.push_back(
                psx_texpreload::failure_text(pack.entries[preload.numbers[i] - 1].image_path, preload.reasons[i]));
        if (status != kDecoded) continue;
        const std::uint64_t number = preload.numbers[i];
        const std::uint64_t bytes = preload.images[i]->pixels.size();
        if (commit_item(pack.worker, number, pack.entries[number - 1].image_path, std::move(preload.images[i]))) {
            ++counts.loaded;
            counts.pinned_bytes += bytes;
        }
        preload.images[i].reset();
    }
}

int preload_pack(DuckTexturePack &pack, std::uint64_t cap, std::uint32_t workers, Counts &counts)
{
    Preload preload;
    {
        const Lock lock(pack.worker.mutex);
        preload.budget = pack.worker.budget;
        counts.pinned_bytes = pinned_bytes(pack.worker);
        const bool over_cap = cap < counts.pinned_bytes;
        take_snapshot(pack, counts, preload.numbers, !over_cap);
        if (over_cap) return -1;
    }
    const std::size_t count = preload.numbers.size();
    preload.statuses = std::make_unique<std::atomic<std::uint8_t>[]>(count);
    for (std::size_t i = 0; i < count; ++i) preload.statuses[i].store(kNotRun);
    preload.images.resize(count);
    preload.reasons.resize(count);
    Reservation reservation(cap - counts.pinned_bytes);
    counts.worker_errors = psx_texpreload::run(count, workers, [&pack, &preload, &reservation](std::uint64_t i) {
        load_item(pack, preload, reservation, i);
    });
    const Lock lock(pack.worker.mutex);
    commit_results(pack, preload, counts);
    return counts.loaded == counts.total ? 1 : 0;
}

} // namespace
} // namespace duck_pack

int duck_texture_pack_preload(DuckTexturePack *pack, u64 byte_cap, u32 workers, TexturePreloadStats *stats)
{
    return psx_texpreload::report_preload(stats, [pack, byte_cap, workers](psx_texpreload::Counts &counts) {
        return pack ? duck_pack::preload_pack(*pack, byte_cap, workers, counts) : -1;
    });
}

const char *duck_texture_pack_preload_failure(const DuckTexturePack *pack, u64 index)
{
    return pack ? psx_texpreload::failure_at(pack->preload_failures, index) : nullptr;
}
