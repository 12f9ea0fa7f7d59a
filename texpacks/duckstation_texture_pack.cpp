/*
 * Loads a texture pack from disk and owns its lifetime, summary and settings. Creation normalises
 * the root, walks the replacement tree, parses each accepted name into a key, enters it in the
 * pack's indexes and finally reads the configuration. Fatal problems travel as exceptions up to
 * duck_texture_pack_create, which turns them into error text, while lesser ones become notes on
 * the pack. The load limits and the clock are shared by all packs and can be replaced by tests.
 * The worker's fields are read and changed under its mutex.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/psx_clock.h"
#include "texpacks/duckstation_texture_names.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace fs = std::filesystem;

namespace duck_pack {
namespace {

const char kReplacementFolder[] = "replacements";
const char kDumpFolder[] = "dumps";

const char kRootUnset[] = "texture pack root is unset";
const char kRootNotDirectory[] = "texture pack root is not a directory: ";
const char kRootMissing[] = "texture pack root does not exist: ";
const char kCannotInspect[] = "cannot inspect replacement directory: ";
const char kCannotScan[] = "cannot scan replacement directory: ";
const char kScanLimit[] = "texture replacement directory scan limit exceeded";
const char kFileLimit[] = "texture replacement file limit (262144) exceeded";
const char kEntryLimit[] = "texture replacement entry limit (262144) exceeded";
const char kAllocationFailed[] = "texture pack allocation failed";

const char kNoteNesting[] = "replacement nesting exceeds 16 levels";
const char kNoteImageFormat[] = "unsupported replacement image format";
const char kNoteFilename[] = "invalid or unsupported replacement filename";

// A file with none of these prefixes is passed over without a note. The name parser knows no
// "vram-write" kind, so files with the last prefix end up noted as unsupported names instead of
// vanishing silently.
const char *const kReplacementPrefixes[] = {"texupload-", "texpage-", "vram-write-"};

SteadyTime system_steady_clock() { return SteadyTime(std::chrono::nanoseconds(psx_monotonic_ns())); }

// Every time reading in the pack goes through this pointer, which is never null as the setter
// replaces null with the system clock.
SteadyClock s_steady_clock = system_steady_clock;
LoadLimits s_limits = kLoadLimits;

// A fatal loading failure; its text is the creation's error message.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Folds only ASCII letters, so the result does not depend on the locale and other bytes stay as
// they are.
std::string lowercase(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Absolute and lexically normal; a trailing separator stays, so that such a path names no file.
std::optional<fs::path> normal_root(const char *root)
{
    std::error_code ec;
    const fs::path path = fs::absolute(root, ec);
    if (ec) return std::nullopt;
    return path.lexically_normal();
}

// Accepts the pack folder or the replacement folder itself. Given "/p/Foo/Replacements", the
// replacements come from that very folder, in its own spelling, the root becomes "/p/Foo" and
// dumps go to "/p/Foo/dumps". Given "/p/Foo", the folder names are simply appended.
void resolve_layout(DuckTexturePack &pack, const fs::path &given)
{
    fs::path root = given;
    if (lowercase(given.filename().string()) == kReplacementFolder) {
        pack.replacement_dir = given;
        root = given.parent_path();
    } else {
        pack.replacement_dir = given / kReplacementFolder;
    }
    pack.root = root.string();
    pack.dump_dir = root / kDumpFolder;
}

bool has_replacement_prefix(std::string_view name)
{
    return std::any_of(std::begin(kReplacementPrefixes), std::end(kReplacementPrefixes),
                       [name](const char *prefix) { return name.starts_with(prefix); });
}

// Paths in order of their components, each compared as bytes: a file in "a/" comes before one in
// "a-b/", which a whole-string comparison would put first.
bool path_before(const fs::path &a, const fs::path &b)
{
    auto left = a.begin();
    auto right = b.begin();
    for (; left != a.end() && right != b.end(); ++left, ++right) {
        const int order = std::string_view(left->native()).compare(right->native());
        if (order != 0) return order < 0;
    }
    // With all shared components equal, the shorter path comes first. Equal paths give false, as
    // the strict ordering that std::sort requires demands.
    return left == a.end() && right != b.end();
}

// Whether the walk may go on: a missing folder or a plain file of that name holds no files; any
// other failure to inspect it is fatal.
bool replacement_dir_present(const fs::path &dir)
{
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (fs::is_directory(status)) return true;
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw LoadError(kCannotInspect + ec.message());
    return false;
}

// The tests run from silent to loud: entries that are no regular files and foreign names are
// ignored, a replacement prefix on a non-image is noted, and only an accepted file counts towards
// the limit.
void consider_file(DuckTexturePack &pack, const fs::directory_entry &entry, std::vector<fs::path> &files)
{
    std::error_code ec;
    // This follows links, so a linked image is taken although linked folders are not entered. A
    // failed inspection also answers false and skips the entry.
    if (!entry.is_regular_file(ec)) return;
    const std::string name = entry.path().filename().string();
    if (!has_replacement_prefix(name)) return;
    if (!image_extension(name)) {
        note(pack, kNoteImageFormat);
        return;
    }
    if (files.size() >= s_limits.files) throw LoadError(kFileLimit);
    files.push_back(entry.path());
}

// Depth first, skipping folders without permission and not entering linked folders or folders
// nested too deep.
std::vector<fs::path> collect_files(DuckTexturePack &pack)
{
    std::vector<fs::path> files;
    if (!replacement_dir_present(pack.replacement_dir)) return files;
    std::error_code ec;
    fs::recursive_directory_iterator it(pack.replacement_dir, fs::directory_options::skip_permission_denied, ec);
    std::uint64_t visited = 0;
    // The error is tested before the iterator, since a failed increment also turns it into the end
    // iterator; the check after the loop then tells a broken walk from a finished one.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Counts every entry met, folders and unrelated files included, so a huge tree that holds
        // few replacements is stopped too.
        if (++visited > s_limits.scan_entries) throw LoadError(kScanLimit);
        if (it.depth() >= kMaxNesting) {
            note(pack, kNoteNesting);
            // A separate error code, so that a failed type query does not look like a failed walk
            // and end the loop.
            std::error_code type_ec;
            // Only keeps the next increment from descending; the walk goes on with the folder's
            // siblings.
            if (it->is_directory(type_ec)) it.disable_recursion_pending();
        }
        consider_file(pack, *it, files);
    }
    if (ec) throw LoadError(kCannotScan + ec.message());
    // Directory order is unspecified. Sorting makes the entry numbers, and which of several files
    // with the same key is kept, the same for every load of an unchanged tree.
    std::sort(files.begin(), files.end(), path_before);
    return files;
}

void scan(DuckTexturePack &pack)
{
    for (const fs::path &file : collect_files(pack)) {
        DuckTextureKey key{};
        // The temporary path behind c_str lives until the call returns, which is enough as the
        // parser keeps only numbers.
        if (duck_texture_parse_name(file.filename().c_str(), &key))
            add_entry(pack, key, file.string());
        else
            note(pack, kNoteFilename);
    }
}

// Throws on any fatal problem and leaves the half-filled pack to its owner. The layout must be
// resolved before the scan, which walks the replacement_dir set there.
void load(DuckTexturePack &pack, const char *root_text)
{
    const std::optional<fs::path> root = normal_root(root_text);
    std::error_code ec;
    // Without a normal root the default status is neither not_found nor a directory, so that case
    // is reported as not being a directory.
    const fs::file_status status = root ? fs::status(*root, ec) : fs::file_status();
    if (status.type() == fs::file_type::not_found) throw LoadError(kRootMissing + std::string(root_text));
    if (!fs::is_directory(status)) throw LoadError(kRootNotDirectory + std::string(root_text));
    resolve_layout(pack, *root);
    scan(pack);
    read_config(pack);
}

void error_text(char *error, std::size_t size, const char *message)
{
    if (error && size) std::snprintf(error, size, "%s", message);
}

// Adds to records instead of setting it, so the caller must start it at zero. A dirty source
// without records has nothing to write and is not counted.
std::uint64_t pending_dump_sources(const DuckTexturePack &pack, std::uint64_t &records)
{
    std::uint64_t count = 0;
    for (const auto &source : pack.sources) {
        if (!source->dirty || source->records.empty()) continue;
        ++count;
        records += source->records.size();
    }
    return count;
}

void append_failure(std::string &message, const std::string &failure)
{
    if (failure.empty()) return;
    message += "; ";
    message += failure;
}

// Lets creation own the pack through the full teardown: when loading throws, a plain delete would
// skip the flush and the stopping of the worker.
struct Destroyer {
    void operator()(DuckTexturePack *pack) const { duck_texture_pack_destroy(pack); }
};

} // namespace

void set_steady_clock_for_tests(SteadyClock clock) { s_steady_clock = clock ? clock : system_steady_clock; }

SteadyTime steady_now() { return s_steady_clock(); }

void set_load_limits_for_tests(const LoadLimits &limits) { s_limits = limits; }

void note(DuckTexturePack &pack, std::string_view text)
{
    ++pack.notes_count;
    // The length is tested before appending, so the text may pass the limit by one note; after
    // that only the count grows.
    if (pack.notes.size() > kMaxNotesText) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

// Files one key under its canonical name. The key must be valid, as stem gives "" for all others
// and they would collide. Throws at the entry limit before any index is touched.
void add_entry(DuckTexturePack &pack, const DuckTextureKey &key, const std::string &path)
{
    std::string name = stem(key);
    const auto known = pack.name_map.find(name);
    if (known != pack.name_map.end()) {
        Entry &entry = pack.entries[known->second];
        // The first file's path is kept and the entry is counted once: three files with one key
        // leave one entry and raise ambiguous_count by 1.
        if (!entry.ambiguous) ++pack.ambiguous_count;
        entry.ambiguous = true;
        return;
    }
    if (pack.entries.size() >= s_limits.entries) throw LoadError(kEntryLimit);
    // The slot that the push_back at the end will fill. Indexes store this position rather than a
    // pointer, which growth of the vector would invalidate.
    const std::uint64_t position = pack.entries.size();
    pack.name_map.emplace(std::move(name), position);
    if (key.kind == DUCK_TEXTURE_TEXUPLOAD) {
        pack.texupload_index[key.mode][key.texture_hash].push_back(position);
    } else {
        // Page entries are grouped by rectangle first and by hash second, so entries for the same
        // part of a page share one PageRect. Its fields are rewritten with equal values each time,
        // since rect_key is built from them.
        PageRect &rect = pack.texpage_index[key.mode][rect_key(key)];
        rect.x = key.x;
        rect.y = key.y;
        rect.w = key.w;
        rect.h = key.h;
        rect.by_hash[key.texture_hash].push_back(position);
    }
    pack.entries.push_back(Entry{key, path, false});
}

// Numbers start at 1 so that 0 can mean no entry: number 1 is entries[0], and the highest valid
// number equals the size.
const Entry *entry_by_number(const DuckTexturePack &pack, std::uint64_t number)
{
    if (number == 0 || number > pack.entries.size()) return nullptr;
    return &pack.entries[number - 1];
}

std::uint64_t rect_key(const DuckTextureKey &key)
{
    // Each value has 16 bits of its own, so different rectangles never share a key: x 64, y 0, w
    // 32, h 16 gives 0x0040000000200010.
    return std::uint64_t(key.x) << 48 | std::uint64_t(key.y) << 32 | std::uint64_t(key.w) << 16 | key.h;
}

} // namespace duck_pack

int duck_texture_pack_create(const char *root, DuckTexturePack **out_pack, char *error, size_t error_size)
{
    // Cleared before anything can fail, so every failing return leaves the caller with null.
    if (out_pack) *out_pack = nullptr;
    if (!out_pack || !root || !*root) {
        duck_pack::error_text(error, error_size, duck_pack::kRootUnset);
        return 0;
    }
    // No exception may cross the C interface. On a throw the unique_ptr destroys the partly loaded
    // pack before the handler copies the message.
    try {
        std::unique_ptr<DuckTexturePack, duck_pack::Destroyer> pack(new DuckTexturePack());
        // The defaults go in before load, whose last step reads the configuration.
        pack->config = duck_pack::default_config();
        pack->checkpoint_deadline = duck_pack::s_steady_clock() + std::chrono::seconds(1);
        duck_pack::load(*pack, root);
        *out_pack = pack.release();
        return 1;
    } catch (const std::exception &failure) {
        duck_pack::error_text(error, error_size, failure.what());
    } catch (...) {
        duck_pack::error_text(error, error_size, duck_pack::kAllocationFailed);
    }
    return 0;
}

void duck_texture_pack_destroy(DuckTexturePack *pack)
{
    if (!pack) return;
    // Flushed while the worker still runs; a failure here has nobody to report to and is dropped.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    duck_pack::Worker &worker = pack->worker;
    // The thread is not joinable if it was never started. A running one must be joined before the
    // delete, as destroying a joinable std::thread terminates the process.
    if (worker.thread.joinable()) {
        {
            // Setting stop under the mutex keeps the worker from missing the wake-up between its
            // test and its wait. The scope releases the lock before the join, as a worker that
            // needs it to finish would otherwise block forever.
            const std::lock_guard<std::mutex> lock(worker.mutex);
            worker.stop = true;
        }
        worker.condition.notify_all();
        worker.thread.join();
    }
    delete pack;
}

void duck_texture_pack_get_info(DuckTexturePack *pack, DuckTexturePackInfo *info)
{
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    if (!pack) return;
    // Built afresh from a copy, so that failures are not appended to the notes again at each call.
    pack->message = pack->notes;
    duck_pack::append_failure(pack->message, pack->dump_error);
    info->root = pack->root.c_str();
    info->entries = pack->entries.size();
    info->ambiguous = pack->ambiguous_count;
    info->notes = pack->notes_count;
    info->dumped_textures = pack->dumps_queued;
    // The record total is added onto the zero that the memset left.
    info->pending_dump_sources = duck_pack::pending_dump_sources(*pack, info->pending_usage_records);
    info->snapshot_bytes = pack->snapshot_bytes;
    {
        duck_pack::Worker &worker = pack->worker;
        const std::lock_guard<std::mutex> lock(worker.mutex);
        info->decoded_images = worker.decoded_images;
        info->decode_evictions = worker.decode_evictions;
        info->decoded_bytes = worker.decoded_bytes;
        duck_pack::append_failure(pack->message, worker.error);
    }
    // Taken last, because each append may move the string's storage.
    info->message = pack->message.c_str();
}

void duck_texture_pack_get_config(const DuckTexturePack *pack, DuckTextureConfig *config)
{
    if (!config) return;
    if (pack)
        *config = pack->config;
    else
        std::memset(config, 0, sizeof *config);
}

int duck_texture_pack_linear_filter(const DuckTexturePack *pack)
{
    return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

u64 duck_texture_pack_revision(const DuckTexturePack *pack) { return pack ? pack->revision : 0; }

void duck_texture_pack_reset_dump(DuckTexturePack *pack)
{
    if (!pack) return;
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    // A new history object replaces the old one instead of emptying it, so another holder of the
    // shared pointer keeps an intact history.
    pack->dump_history = std::make_shared<duck_pack::DumpHistory>();
    // Cleared after the flush, so a failure of that flush is forgotten as well.
    pack->dump_error.clear();
    const std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
}
