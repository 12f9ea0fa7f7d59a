// The hash-keyed pack's record and the loading helpers, for the pack's own modules and its tests.
// The loading members are written only while the pack is created and are read-only afterwards:
// the decode worker and the preload threads read them without a lock.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/texture_pixel_memory.h"

namespace hd_pack {

struct EntryRecord {
    std::uint32_t texture_hash = 0;
    std::uint32_t palette_hash = 0;
    std::string image_path; // lexically normalised
    std::string label;      // empty when Hashes.ini gives none
    bool ambiguous = false;
};

// VRAM areas in 16-bit words.
struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A still-intact piece of an upload, and where it lies inside the upload's own rectangle.
struct Fragment {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    std::uint32_t src_x = 0, src_y = 0;
};

struct Upload {
    std::uint64_t serial = 0;
    std::uint32_t hash = 0;
    std::uint16_t width = 0, height = 0;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<std::uint16_t> cells;
};

// 32 x 32-word cells over VRAM: 32 columns, 16 rows.
inline constexpr std::size_t kUploadIndexCells = 512;

struct DecodedImage {
    TexturePixelBuffer pixels; // RGBA8, rows top to bottom
    std::int32_t width = 0;
    std::int32_t height = 0;
};

enum DecodeState : int { kDecodeQueued = 0, kDecodeDecoding = 1, kDecodeReady = 2, kDecodeFailed = 3 };

struct DecodeItem {
    int state = kDecodeQueued;
    std::string image_path;
    std::shared_ptr<DecodedImage> image;
    std::uint64_t bytes = 0;
    std::uint64_t last_use = 0;
    bool pinned = false;
};

inline constexpr std::uint64_t kDefaultDecodeBudget = 64u << 20;
// The most keys waiting for the worker, and the largest image file it reads.
inline constexpr std::size_t kDecodeQueueLimit = 32;
inline constexpr std::uint64_t kDecodeMaxFileBytes = 64u << 20;

// A key: texture hash in the upper, palette hash in the lower 32 bits.
inline std::uint64_t make_key(std::uint32_t texture_hash, std::uint32_t palette_hash)
{
    return std::uint64_t(texture_hash) << 32 | palette_hash;
}

// Removes the least recently used ready, unpinned images until needed more bytes fit the budget,
// or none is left. The caller holds the pack's mutex.
void evict_decode_cache(HdTexturePack &pack, std::uint64_t needed);
// The pack's worker thread: takes queued keys until the pack stops it.
void decode_worker(HdTexturePack *pack);
// A whole image file of 1 byte to 64 MiB, or nothing (with the reason in *why when given).
std::vector<std::uint8_t> read_image_file(const std::string &path, std::string *why = nullptr);
// The image in 8-bit RGBA, or null when the bytes are not a PNG or JPEG whose pixels fit budget
// bytes (the header is read first) or do not decode to the size the header gives.
std::shared_ptr<DecodedImage> decode_image(const std::vector<std::uint8_t> &bytes, std::uint64_t budget);
// The size the header of PNG or JPEG bytes gives, when the image library may read them and the
// pixels fit budget bytes (width x height at most budget / 4): null, else the reason.
const char *read_image_header(const std::vector<std::uint8_t> &bytes, std::uint64_t budget, int &width, int &height);
// The pixels of bytes whose header gave width x height; null when decoding fails, runs out of memory
// or gives another size, with the reason in *why when given.
std::shared_ptr<DecodedImage> decode_image_pixels(const std::vector<std::uint8_t> &bytes, int width, int height,
                                                  const char **why = nullptr);

// Key text: "<hex>-<hex>" or "<hex>-index" (any letter case), each number 1 to 8 digits.
bool parse_key_text(std::string_view text, std::uint32_t &texture_hash, std::uint32_t &palette_hash);
// A file name whose last extension is ".png" in any case and whose stem is key text.
bool parse_png_filename(std::string_view name, std::uint32_t &texture_hash, std::uint32_t &palette_hash);
// The labels of a Hashes.ini text, by key; later lines win.
std::unordered_map<std::uint64_t, std::string> parse_hashes_ini_text(std::string_view text);
// The labels of a Hashes.ini file; none when it cannot be read.
std::unordered_map<std::uint64_t, std::string> parse_hashes_ini(const std::string &path);
// Copies message into error with "%s", cut to size; nothing when error is null or size 0.
void write_error(char *error, std::size_t size, const char *message);

// Upload tracking, for the pack's own modules and tests.
inline constexpr std::uint32_t kVramWidth = 1024;
inline constexpr std::uint32_t kVramHeight = 512;
inline constexpr std::size_t kTrackingHeaderBytes = 24;
inline constexpr std::uint64_t kTrackingMaxUploads = 8192;
inline constexpr std::uint64_t kTrackingMaxFragments = 0x40000;
inline constexpr std::uint64_t kTrackingMaxBytes = 8u << 20;

// The pieces of a rectangle once VRAM wraps it: up to four, offsets inside the rectangle.
inline constexpr std::size_t kMaxPhysicalPieces = 4;
// The same pieces into a caller's array, for paths that must not allocate; answers their count.
std::size_t physical_pieces(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                            Fragment (&pieces)[kMaxPhysicalPieces]);
std::vector<Fragment> physical_rects(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
// F less R: the bands above and below, then the pieces left and right (only non-empty ones).
std::vector<Fragment> subtract_fragment(const Fragment &fragment, const Rect &rect);
Rect fragment_bounds(const std::vector<Fragment> &fragments);
bool rects_overlap(const Rect &a, const Rect &b);
Rect fragment_rect(const Fragment &fragment);

void upload_index_add(HdTexturePack &pack, Upload &upload);
void upload_index_remove(HdTexturePack &pack, Upload &upload);
// Serials registered in the cells under the rectangles, ascending, each once.
// Allocates only when a cell holds a serial, so a draw over untracked VRAM costs no allocation.
std::vector<std::uint64_t> upload_index_collect(const HdTexturePack &pack, std::span<const Rect> rects);
void upload_index_rebuild(HdTexturePack &pack);
void upload_index_clear(HdTexturePack &pack);

// Reads a whole "HDT1" block; false (outputs untouched) unless every rule holds.
bool parse_tracking_state(const std::uint8_t *state, std::size_t length, std::uint64_t &next_serial,
                          std::vector<Upload> &uploads);

} // namespace hd_pack

// One borrower's reference to a decoded image.
struct HdTexturePixelsHolder {
    std::shared_ptr<hd_pack::DecodedImage> image;
};

struct HdTexturePack {
    // Loading.
    std::string root;
    std::string replacement_dir;
    std::unordered_map<std::uint64_t, hd_pack::EntryRecord> entries;
    std::unordered_set<std::uint32_t> texture_hashes;
    std::uint32_t identity = 0;
    std::uint64_t png_files = 0;
    std::uint64_t ambiguous_keys = 0;
    std::uint64_t hashes_ini_entries = 0;

    // Upload tracking.
    std::uint64_t next_serial = 1;
    std::vector<hd_pack::Upload> uploads;
    std::array<std::vector<std::uint64_t>, hd_pack::kUploadIndexCells> index_cells;
    std::unordered_map<std::uint64_t, hd_pack::Upload *> serial_map;
    hd_pack::Rect tracked_area;

    // Decode cache: the mutex guards every member after it.
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<std::uint64_t, hd_pack::DecodeItem> items;
    std::deque<std::uint64_t> queue;
    std::thread worker;
    std::uint64_t budget = hd_pack::kDefaultDecodeBudget;
    std::uint64_t bytes_used = 0;
    std::uint64_t use_clock = 0;
    bool worker_started = false;
    bool stop = false;
    // "file: reason" for every image the last preload could not load.
    std::vector<std::string> preload_failures;
};
