// The DuckStation-style pack's record and its loading helpers, for the pack's own modules and tests.
// Everything from root to name_map (the message text aside) is written only while the pack is
// created and is read-only afterwards: the worker and the preload threads read entry paths without
// a lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/texture_pixel_memory.h"

namespace duck_pack {

using SteadyTime = std::chrono::steady_clock::time_point;

// Bounds of loading. Tests lower them to reach the failures without huge folders.
struct LoadLimits {
    std::uint64_t scan_entries = 1048576; // directory entries visited
    std::uint64_t files = 262144;         // candidate files collected
    std::uint64_t entries = 262144;       // entries in the table
};
inline constexpr LoadLimits kLoadLimits{};
inline constexpr int kMaxNesting = 16;
inline constexpr std::size_t kMaxNotesText = 2047;

struct Entry {
    DuckTextureKey key{};
    std::string image_path;
    bool ambiguous = false;
};

// Entry positions in the order the entries were added, by texture hash.
using PositionsByHash = std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>;

struct PageRect {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    PositionsByHash by_hash;
};

// Decoding and dumping.
struct Image {
    TexturePixelBuffer pixels; // RGBA8, rows top to bottom, packed
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Decode {
    int state = 0; // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string image_path;
    std::shared_ptr<Image> image;
    std::uint64_t last_use = 0;
    bool pinned = false;
};

struct Dump {
    std::string target_path;
    std::shared_ptr<Image> image;
};

inline constexpr std::uint64_t kDefaultDecodeBudget = 64u << 20;

struct Worker {
    std::mutex mutex; // guards every member below
    std::condition_variable condition;
    std::unordered_map<std::uint64_t, Decode> decodes; // by entry number
    std::deque<std::uint64_t> decode_queue;
    std::deque<Dump> dump_queue;
    std::thread thread;
    std::uint64_t budget = kDefaultDecodeBudget;
    std::uint64_t decoded_bytes = 0;
    std::uint64_t pending_dump_bytes = 0;
    std::uint64_t clock = 0;
    std::uint64_t decoded_images = 0;
    std::uint64_t decode_evictions = 0;
    std::uint64_t pinned_count = 0;
    bool stop = false;
    bool dump_busy = false;
    std::string error;
};

// Upload tracking, in VRAM words and lines.
struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct UsageRecord {
    Rect rect;
    std::array<std::uint16_t, 256> palette{};
    std::uint64_t palette_hash = 0;
    std::uint16_t palette_count = 0;
    std::uint16_t clut_x = 0, clut_y = 0;
    std::uint16_t page_x = 0, page_y = 0;
    std::uint8_t mode = 0;
    std::uint8_t semi = 0;
};

struct Source {
    Rect rect;
    std::uint64_t hash = 0;
    std::vector<std::uint16_t> pixels;
    std::vector<UsageRecord> records;
    DuckTexturePack *owner = nullptr;
    std::uint8_t kind = 0; // 0 upload, 1 texture page
    std::uint8_t used = 0;
    std::uint8_t dirty = 0;
};

struct Upload {
    std::shared_ptr<Source> source;
    Rect rect;
    std::uint32_t splits = 0;
};

struct PageSource {
    std::shared_ptr<Source> source;
    std::uint8_t mode = 0;
    std::uint16_t clut_x = 0, clut_y = 0;
};

struct PendingCopy {
    Rect source_rect;
    Rect upload_rect;
    std::uint32_t splits = 0;
};

struct RectHash {
    Rect rect;
    std::uint64_t hash = 0;
    const std::uint16_t *vram = nullptr; // identifies the buffer only
};

struct MatchCache {
    std::uint16_t page_x = 0, page_y = 0;
    std::uint8_t mode = 0;
    std::uint8_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    std::uint16_t clut_x = 0, clut_y = 0;
    const std::uint16_t *vram = nullptr;
    std::uint64_t vram_words = 0;
    std::int32_t semi = 0;
    std::int32_t result = 0;
    std::vector<DuckTextureMatch> matches;
};

// Canonical names already queued for dumping, and in which order.
struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

// The steady clock the pack reads; tests put their own in.
using SteadyClock = SteadyTime (*)();
void set_steady_clock_for_tests(SteadyClock clock);
// The steady clock's time now, through the clock tests may have put in.
SteadyTime steady_now();
// Loading bounds for the packs created afterwards; kLoadLimits puts the real ones back.
void set_load_limits_for_tests(const LoadLimits &limits);

// Records a non-fatal loading problem.
void note(DuckTexturePack &pack, std::string_view text);
// Makes the file an entry, or marks the entry of the same canonical name ambiguous; throws past the
// entry limit.
void add_entry(DuckTexturePack &pack, const DuckTextureKey &key, const std::string &path);
// The entry a public entry number names; null for 0 or past the table.
const Entry *entry_by_number(const DuckTexturePack &pack, std::uint64_t number);
// The texpage index's rectangle key: x << 48 | y << 32 | w << 16 | h.
std::uint64_t rect_key(const DuckTextureKey &key);

// The options before config.yaml is read.
DuckTextureConfig default_config();
// Reads root/"config.yaml" when it exists: options, then aliases as entries. Problems become notes;
// only the entry limit throws.
void read_config(DuckTexturePack &pack);
// The same over a config.yaml text.
void apply_config_text(DuckTexturePack &pack, std::string_view text);

} // namespace duck_pack

struct DuckTexturePack {
    // Loading.
    std::string root;
    std::string notes;
    std::string message;
    std::filesystem::path replacement_dir;
    std::filesystem::path dump_dir;
    std::vector<duck_pack::Entry> entries;
    std::array<duck_pack::PositionsByHash, 3> texupload_index; // by colour mode
    std::array<std::unordered_map<std::uint64_t, duck_pack::PageRect>, 3> texpage_index;
    std::unordered_map<std::string, std::uint64_t> name_map;

    // Run-time tracking.
    std::vector<duck_pack::Upload> uploads;
    std::vector<duck_pack::PageSource> page_sources;
    std::deque<std::shared_ptr<duck_pack::Source>> sources;
    std::vector<duck_pack::PendingCopy> pending_copies;
    bool copy_active = false;
    std::vector<duck_pack::RectHash> rect_hashes;
    std::vector<duck_pack::MatchCache> match_caches;

    std::shared_ptr<duck_pack::DumpHistory> dump_history = std::make_shared<duck_pack::DumpHistory>();
    DuckTextureConfig config{};
    std::uint64_t snapshot_bytes = 0;
    std::uint64_t usage_records = 0;
    std::uint64_t dumps_queued = 0;
    std::uint64_t hash_cache_bytes = 64u << 20;
    std::uint64_t hash_cache_entries = 256;
    std::uint64_t revision = 1;
    std::string dump_error;
    std::uint64_t notes_count = 0;
    std::uint64_t ambiguous_count = 0;
    bool page_budget_noted = false;
    std::uint32_t draw_count = 0;
    duck_pack::SteadyTime checkpoint_deadline{};

    duck_pack::Worker worker;
    // "file: reason" for every image the last preload could not load.
    std::vector<std::string> preload_failures;
};
