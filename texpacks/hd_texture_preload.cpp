// Preloading the hash-keyed pack: every image not yet pinned is read and decoded on the preload
// pool and installed as a pinned item of the decode cache. The cache mutex is held only to take
// the snapshot and to install, so lazy requests and borrows go on while files are decoded; the
// byte limit is kept across the pool's threads by an atomic reservation instead of a lock.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"
#include "texpacks/texture_image_decode.h"
#include "texpacks/texture_preload_pool.h"

namespace hd_pack {
namespace {

using Lock = std::unique_lock<std::mutex>;
using psx_texpreload::Counts;
using psx_texpreload::Reservation;

enum PreloadState : std::uint8_t { kNotRun = 0, kLoaded = 1, kStarted = 2, kOverLimit = 3 };

struct WorkItem {
    std::uint64_t key = 0;
    std::string path;
};

// One preload's items: the work list and, per item, its state byte, decoded image and, when it
// failed, why (each written only by the thread that runs the item).
struct Preload {
    std::vector<WorkItem> work;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states;
    std::vector<std::shared_ptr<DecodedImage>> images;
    std::vector<std::string> reasons;
    std::uint64_t budget = 0;
};

// Under the caller's lock, before the decoding: counts what is pinned and, when asked, lists what
// is not.
void take_snapshot(const HdTexturePack &pack, Counts &counts, std::vector<WorkItem> &work, bool list_work)
{
    for (const auto &[key, entry] : pack.entries) {
        if (entry.ambiguous) continue;
        ++counts.total;
        const auto found = pack.items.find(key);
        if (found != pack.items.end() && found->second.pinned) {
            ++counts.loaded;
        } else if (list_work) {
            work.push_back(WorkItem{key, entry.image_path});
        }
    }
}

std::uint64_t pinned_bytes(const HdTexturePack &pack)
{
    std::uint64_t bytes = 0;
    for (const auto &[key, item] : pack.items)
        if (item.pinned) bytes += item.bytes;
    return bytes;
}

void preload_item(Preload &preload, Reservation &reservation, std::uint64_t i)
{
    preload.states[i].store(kStarted);
    std::string &reason = preload.reasons[i];
    const std::vector<std::uint8_t> bytes = read_image_file(preload.work[i].path, &reason);
    if (bytes.empty()) {
        if (reason.empty()) reason = kTextureImageEmpty;
        return;
    }
    int width = 0;
    int height = 0;
    if (const char *problem = read_image_header(bytes, preload.budget, width, height)) {
        reason = problem;
        return;
    }
    const std::uint64_t size = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (!reservation.take(size)) {
        preload.states[i].store(kOverLimit);
        return;
    }
    const char *failure = nullptr;
    std::shared_ptr<DecodedImage> image = decode_image_pixels(bytes, width, height, &failure);
    if (!image) {
        reason = failure;
        reservation.give_back(size);
        return;
    }
    preload.images[i] = std::move(image);
    preload.states[i].store(kLoaded);
}

// A key the decode worker has queued or is decoding keeps the worker's result, and a pinned key
// its image; anything else (no item, ready unpinned, failed) gives way to the preloaded image.
bool install(HdTexturePack &pack, const WorkItem &work, std::shared_ptr<DecodedImage> image)
{
    const auto found = pack.items.find(work.key);
    if (found != pack.items.end()) {
        const DecodeItem &held = found->second;
        if (held.pinned || held.state == kDecodeQueued || held.state == kDecodeDecoding) return false;
    }
    DecodeItem item;
    item.state = kDecodeReady;
    item.image_path = work.path;
    item.bytes = image->pixels.size();
    item.image = std::move(image);
    item.pinned = true;
    item.last_use = ++pack.use_clock;
    if (found == pack.items.end()) {
        pack.items.emplace(work.key, std::move(item));
    } else {
        if (found->second.state == kDecodeReady) pack.bytes_used -= found->second.bytes;
        found->second = std::move(item);
    }
    return true;
}

// The decoded results installed under the caller's lock, in work-list order.
void install_results(HdTexturePack &pack, Preload &preload, Counts &counts)
{
    pack.preload_failures.clear();
    for (std::size_t i = 0; i < preload.work.size(); ++i) {
        const std::uint8_t state = preload.states[i].load();
        if (state == kOverLimit) ++counts.over_cap;
        if (state == kStarted && !preload.reasons[i].empty())
            pack.preload_failures.push_back(psx_texpreload::failure_text(preload.work[i].path, preload.reasons[i]));
        if (state != kLoaded) continue;
        const std::uint64_t bytes = preload.images[i]->pixels.size();
        if (install(pack, preload.work[i], std::move(preload.images[i]))) {
            ++counts.loaded;
            counts.pinned_bytes += bytes;
        }
        preload.images[i].reset();
    }
}


int preload_pack(HdTexturePack &pack, std::uint64_t byte_limit, std::uint32_t workers, Counts &counts)
{
    Preload preload;
    {
        const Lock lock(pack.mutex);
        preload.budget = pack.budget;
        counts.pinned_bytes = pinned_bytes(pack);
        const bool over_limit = byte_limit < counts.pinned_bytes;
        take_snapshot(pack, counts, preload.work, !over_limit);
        if (over_limit) return -1;
    }
    const std::size_t count = preload.work.size();
    preload.states = std::make_unique<std::atomic<std::uint8_t>[]>(count);
    for (std::size_t i = 0; i < count; ++i) preload.states[i].store(kNotRun);
    preload.images.resize(count);
    preload.reasons.resize(count);
    Reservation reservation(byte_limit - counts.pinned_bytes);
    counts.worker_errors = psx_texpreload::run(count, workers, [&preload, &reservation](std::uint64_t i) {
        preload_item(preload, reservation, i);
    });
    const Lock lock(pack.mutex);
    install_results(pack, preload, counts);
    return counts.loaded == counts.total ? 1 : 0;
}

} // namespace
} // namespace hd_pack

int hd_texture_pack_preload(HdTexturePack *pack, u64 byte_cap, u32 workers, TexturePreloadStats *stats)
{
    return psx_texpreload::report_preload(stats, [pack, byte_cap, workers](psx_texpreload::Counts &counts) {
        return pack ? hd_pack::preload_pack(*pack, byte_cap, workers, counts) : -1;
    });
}

const char *hd_texture_pack_preload_failure(const HdTexturePack *pack, u64 index)
{
    return pack ? psx_texpreload::failure_at(pack->preload_failures, index) : nullptr;
}
