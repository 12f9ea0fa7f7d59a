// The hash-keyed pack's decode cache and its worker thread. Requests and borrows only look at the
// cache under the pack's mutex; the worker reads and decodes files with the mutex released, so a
// draw never waits for a decode.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <stb_image.h>

#include "config/input_file.h"
#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"
#include "texpacks/texture_image_decode.h"

static_assert(sizeof(HdTexturePixels) == 32, "borrowed pixels are a 32-byte record");

namespace hd_pack {
namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr int kNotPossible = -1;
constexpr int kPending = 0;
constexpr int kReady = 1;

void touch(HdTexturePack &pack, DecodeItem &item) { item.last_use = ++pack.use_clock; }

const EntryRecord *usable_entry(const HdTexturePack &pack, std::uint64_t key)
{
    const auto found = pack.entries.find(key);
    if (found == pack.entries.end() || found->second.ambiguous) return nullptr;
    return &found->second;
}

int answer_for_item(HdTexturePack &pack, DecodeItem &item)
{
    if (item.state == kDecodeReady) {
        touch(pack, item);
        return kReady;
    }
    return item.state == kDecodeFailed ? kNotPossible : kPending;
}

// With the mutex held. The first queued key starts the worker; a worker that cannot be started
// leaves nothing queued, so a later request tries again.
int queue_request(HdTexturePack &pack, std::uint64_t key, const EntryRecord &entry)
{
    if (pack.budget == 0) return kNotPossible;
    if (pack.queue.size() >= kDecodeQueueLimit) return kPending;
    try {
        DecodeItem item;
        item.image_path = entry.image_path;
        pack.items.emplace(key, std::move(item));
        pack.queue.push_back(key);
        if (!pack.worker_started) {
            pack.worker = std::thread(decode_worker, &pack);
            pack.worker_started = true;
        }
    } catch (const std::exception &) {
        pack.items.erase(key);
        if (!pack.queue.empty() && pack.queue.back() == key) pack.queue.pop_back();
        return kPending;
    }
    pack.wake.notify_one();
    return kPending;
}

// The start of one round: waits for a key and marks it decoding. False once the pack stops.
bool take_key(HdTexturePack &pack, std::uint64_t &key, std::string &path, std::uint64_t &budget)
{
    Lock lock(pack.mutex);
    for (;;) {
        pack.wake.wait(lock, [&pack] { return pack.stop || !pack.queue.empty(); });
        if (pack.stop) return false;
        key = pack.queue.front();
        pack.queue.pop_front();
        const auto found = pack.items.find(key);
        if (found == pack.items.end()) continue;
        found->second.state = kDecodeDecoding;
        path = found->second.image_path;
        budget = pack.budget;
        return true;
    }
}

void store_result(HdTexturePack &pack, std::uint64_t key, std::shared_ptr<DecodedImage> image)
{
    const Lock lock(pack.mutex);
    const auto found = pack.items.find(key);
    if (found == pack.items.end()) return;
    DecodeItem &item = found->second;
    item.state = kDecodeFailed;
    if (!image) return;
    const std::uint64_t bytes = image->pixels.size();
    if (bytes > pack.budget) return;
    evict_decode_cache(pack, bytes);
    if (pack.budget < pack.bytes_used + bytes) return;
    item.image = std::move(image);
    item.bytes = bytes;
    touch(pack, item);
    item.state = kDecodeReady;
    pack.bytes_used += bytes;
}

// All of an open descriptor's size bytes, or false when the file gives fewer.
bool read_whole(int fd, std::uint8_t *out, std::uint64_t size)
{
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

void evict_decode_cache(HdTexturePack &pack, std::uint64_t needed)
{
    while (pack.budget < pack.bytes_used + needed) {
        auto oldest = pack.items.end();
        for (auto it = pack.items.begin(); it != pack.items.end(); ++it) {
            const DecodeItem &item = it->second;
            if (item.state != kDecodeReady || item.pinned) continue;
            if (oldest == pack.items.end() || item.last_use < oldest->second.last_use) oldest = it;
        }
        if (oldest == pack.items.end()) return;
        pack.bytes_used -= oldest->second.bytes;
        pack.items.erase(oldest);
    }
}

std::vector<std::uint8_t> read_image_file(const std::string &path, std::string *why)
{
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, kDecodeMaxFileBytes, &size, why);
    if (fd < 0) return {};
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc &) {
        if (why) *why = kTextureImageAllocationFailed;
        bytes.clear();
    }
    if (!bytes.empty() && !read_whole(fd, bytes.data(), size)) {
        if (why) *why = "the file could not be read whole";
        std::vector<std::uint8_t>().swap(bytes);
    }
    ::close(fd);
    return bytes;
}

// Only PNG and JPEG bytes the image library reads safely reach it, and only once their header
// shows pixels that fit: a small file can declare an image of gigabytes.
const char *read_image_header(const std::vector<std::uint8_t> &bytes, std::uint64_t budget, int &width, int &height)
{
    if (const char *problem = texture_image_stb_header(bytes.data(), bytes.size(), width, height)) return problem;
    if (width < 1 || height < 1) return kTextureImageMalformedPayload;
    if (std::uint64_t(width) * std::uint64_t(height) > budget / 4) return kTextureImageOverBudget;
    return nullptr;
}

std::shared_ptr<DecodedImage> decode_image_pixels(const std::vector<std::uint8_t> &bytes, int width, int height,
                                                  const char **why)
{
    unsigned char *rgba = nullptr;
    int got_width = 0;
    int got_height = 0;
    const char *failure = texture_image_stb_load(bytes.data(), bytes.size(), &rgba, got_width, got_height);
    std::shared_ptr<DecodedImage> image;
    if (rgba && (got_width != width || got_height != height)) failure = kTextureImageSizeChanged;
    if (rgba && !failure) {
        try {
            image = std::make_shared<DecodedImage>();
            image->pixels.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
            image->width = width;
            image->height = height;
        } catch (const std::bad_alloc &) {
            image.reset();
            failure = kTextureImageAllocationFailed;
        }
    }
    stbi_image_free(rgba);
    if (!image && why) *why = failure;
    return image;
}

std::shared_ptr<DecodedImage> decode_image(const std::vector<std::uint8_t> &bytes, std::uint64_t budget)
{
    int width = 0;
    int height = 0;
    if (read_image_header(bytes, budget, width, height)) return nullptr;
    return decode_image_pixels(bytes, width, height);
}

void decode_worker(HdTexturePack *pack)
{
    std::uint64_t key = 0;
    std::string path;
    std::uint64_t budget = 0;
    for (;;) {
        try {
            if (!take_key(*pack, key, path, budget)) return;
        } catch (const std::bad_alloc &) {
            // The path could not be copied: the key fails like an unreadable file.
            path.clear();
        }
        std::shared_ptr<DecodedImage> image;
        if (!path.empty()) image = decode_image(read_image_file(path), budget);
        store_result(*pack, key, std::move(image));
    }
}

} // namespace hd_pack

int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 palette_hash)
{
    if (!pack) return hd_pack::kNotPossible;
    const std::uint64_t key = hd_pack::make_key(texture_hash, palette_hash);
    const hd_pack::EntryRecord *entry = hd_pack::usable_entry(*pack, key);
    if (!entry) return hd_pack::kNotPossible;
    const hd_pack::Lock lock(pack->mutex);
    const auto found = pack->items.find(key);
    if (found != pack->items.end()) return hd_pack::answer_for_item(*pack, found->second);
    return hd_pack::queue_request(*pack, key, *entry);
}

int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash, HdTexturePixels *out)
{
    if (!out) return hd_pack::kNotPossible;
    std::memset(out, 0, sizeof *out);
    if (!pack) return hd_pack::kNotPossible;
    const hd_pack::Lock lock(pack->mutex);
    const auto found = pack->items.find(hd_pack::make_key(texture_hash, palette_hash));
    if (found == pack->items.end()) return hd_pack::kPending;
    hd_pack::DecodeItem &item = found->second;
    if (item.state == hd_pack::kDecodeFailed) return hd_pack::kNotPossible;
    if (item.state != hd_pack::kDecodeReady || !item.image) return hd_pack::kPending;
    auto *holder = new (std::nothrow) HdTexturePixelsHolder{item.image};
    if (!holder) return hd_pack::kNotPossible;
    hd_pack::touch(*pack, item);
    const hd_pack::DecodedImage &image = *item.image;
    out->pixels = image.pixels.data();
    out->width = static_cast<u32>(image.width);
    out->height = static_cast<u32>(image.height);
    out->stride = static_cast<u32>(image.width) * 4;
    out->holder = holder;
    return hd_pack::kReady;
}

void hd_texture_pixels_release(HdTexturePixels *pixels)
{
    if (!pixels) return;
    delete pixels->holder;
    std::memset(pixels, 0, sizeof *pixels);
}

void hd_texture_pack_set_decode_budget(HdTexturePack *pack, u64 budget)
{
    if (!pack) return;
    const hd_pack::Lock lock(pack->mutex);
    pack->budget = budget;
    hd_pack::evict_decode_cache(*pack, 0);
}
