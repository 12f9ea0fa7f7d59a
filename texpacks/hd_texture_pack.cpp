/*
 * Builds a lookup table of replacement images from a folder of PNGs whose names carry two hashes,
 * and answers queries on it. Creation picks the root, works out which of two folder layouts it
 * has, reads the labels, lists the files in sorted order and fills the entries; the identity comes
 * last because it hashes the finished key set. The loading steps hand failures up as text, and
 * creation copies that text to the caller after dropping the half-built pack. Queries read the
 * finished tables without a lock; destruction takes the mutex to stop the worker thread before
 * freeing the pack.
 */
#include "texpacks/hd_texture_pack.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "config/input_file.h"
#include "texpacks/hd_texture_pack_record.h"

namespace fs = std::filesystem;

namespace hd_pack {
namespace {

const char kRootVariable[] = "QUILLFERN_HD_TEXTURE_ROOT";
const char kHashesIni[] = "Hashes.ini";
const char kReplacementSuffix[] = "-texture-replacements";
// A label file of this size would hold millions of labels; a larger one is not read.
constexpr std::uint64_t kMaxHashesIniBytes = 16u << 20;

const char kOutPackNull[] = "out_pack is null";
const char kRootUnset[] = "HD asset root is unset (QUILLFERN_HD_TEXTURE_ROOT)";
// This message and the next end in a colon and a space because root_problem appends the root text
// to them.
const char kRootNotDirectory[] = "HD asset root is not a directory: ";
const char kRootMissing[] = "HD asset root does not exist: ";
const char kNothingFound[] = "no numeric PNGs or Hashes.ini + replacement directory found";
const char kNotOneReplacementDir[] = "pack root must contain exactly one *-texture-replacements directory";
const char kScanFailed[] = "failed to scan replacement directory";
const char kNoPngs[] = "replacement directory has no numeric PNGs";
const char kOutOfMemory[] = "out of memory loading the HD texture pack";

// The standard 32-bit FNV offset basis and prime; another value for either would change the
// identities of existing packs.
constexpr std::uint32_t kFnvBasis = 0x811C9DC5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative char values.
std::string lowercase(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Takes 1 to 8 digits with no sign or prefix, so the shifts cannot push a digit out of 32 bits.
// "1a" gives 1 * 16 + 10 = 26. The output is written only on success.
bool parse_hex32(std::string_view text, std::uint32_t &value)
{
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t out = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                                                                     : -1;
        if (digit < 0) return false;
        out = out << 4 | static_cast<std::uint32_t>(digit);
    }
    value = out;
    return true;
}

std::string_view trim(std::string_view text)
{
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

void parse_hashes_ini_line(std::string_view line, std::unordered_map<std::uint64_t, std::string> &labels)
{
    line = trim(line);
    if (line.empty() || line.front() == '[' || line.front() == '#') return;
    // The first equals sign splits the line, so a label may itself contain more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::uint32_t texture_hash = 0;
    std::uint32_t palette_hash = 0;
    if (!parse_key_text(trim(line.substr(0, equals)), texture_hash, palette_hash)) return;
    const std::string_view label = trim(line.substr(equals + 1));
    // A key with an empty label is skipped, which leaves a label from an earlier line in place.
    if (label.empty()) return;
    labels[make_key(texture_hash, palette_hash)] = std::string(label);
}

bool is_regular_file_through_links(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_key_named_png(const fs::directory_entry &entry)
{
    std::uint32_t texture_hash = 0;
    std::uint32_t palette_hash = 0;
    std::error_code ec;
    // The name is tested first, so the file type is asked for only when the name is a key.
    return parse_png_filename(entry.path().filename().string(), texture_hash, palette_hash) &&
           entry.is_regular_file(ec);
}

// The root argument, else the environment's; empty when neither is set.
std::string chosen_root(const char *root)
{
    if (root && *root) return root;
    const char *from_environment = std::getenv(kRootVariable);
    return from_environment && *from_environment ? from_environment : "";
}

// Absolute and lexically normal, without a trailing separator (so that its parent is the folder
// above it); nullopt when it cannot be made absolute.
std::optional<fs::path> normal_root(const std::string &root)
{
    std::error_code ec;
    fs::path path = fs::absolute(root, ec);
    if (ec) return std::nullopt;
    path = path.lexically_normal();
    // Normalising "/packs/a/" keeps the trailing separator, which leaves the file name empty; the
    // parent path is then "/packs/a". A bare file system root is left as it is.
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
}

// Layout A: some regular key-named PNG directly in the root. A listing error ends the search.
bool root_holds_key_named_png(const fs::path &root)
{
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (is_key_named_png(*it)) return true;
    return false;
}

// Layout B's candidates: folders whose name ends in the suffix in any letter case. A listing error
// ends the listing with what was collected.
std::vector<fs::path> replacement_dirs(const fs::path &root)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = lowercase(it->path().filename().string());
        // The type check has its own error code: a failure there skips one item, while an error in
        // ec would end the listing.
        std::error_code dir_ec;
        if (name.ends_with(kReplacementSuffix) && it->is_directory(dir_ec))
            found.push_back(it->path());
    }
    return found;
}

// In layout A the replacement folder is the root itself. The label path may name a file that does
// not exist, which then simply yields no labels.
struct Layout {
    fs::path replacement_dir;
    fs::path hashes_ini;
};

// The replacement folder and the label file of the pack under root; null with the reason.
const char *find_layout(const fs::path &root, Layout &layout)
{
    const fs::path root_ini = root / kHashesIni;
    // Layout A is tried first, so one key-named PNG in the root makes the loader ignore any
    // replacement folder beside it.
    if (root_holds_key_named_png(root)) {
        layout.replacement_dir = root;
        // Without a label file in the root, the one in the folder above is named, unchecked.
        layout.hashes_ini = is_regular_file_through_links(root_ini) ? root_ini : root.parent_path() / kHashesIni;
        return nullptr;
    }
    // Layout B requires the label file, whereas layout A loads without one.
    if (!is_regular_file_through_links(root_ini)) return kNothingFound;
    const std::vector<fs::path> dirs = replacement_dirs(root);
    // No candidate and several candidates give the same message, since neither leaves a single
    // folder to choose.
    if (dirs.size() != 1) return kNotOneReplacementDir;
    layout.replacement_dir = dirs.front().lexically_normal();
    layout.hashes_ini = root_ini;
    return nullptr;
}

// The regular key-named PNG files directly in the folder, sorted by path; null with the reason.
const char *list_key_named_pngs(const fs::path &dir, std::vector<fs::path> &files)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
        if (is_key_named_png(*it)) files.push_back(it->path().lexically_normal());
    // Tested after the loop because an error while opening or advancing also ends it; a partial
    // list is refused rather than loaded.
    if (ec) return kScanFailed;
    if (files.empty()) return kNoPngs;
    // Directory order is unspecified. Sorting settles which of several files with one key supplies
    // the stored path.
    std::sort(files.begin(), files.end());
    return nullptr;
}

void add_entries(HdTexturePack &pack, const std::vector<fs::path> &files,
                 const std::unordered_map<std::uint64_t, std::string> &labels)
{
    for (const fs::path &file : files) {
        std::uint32_t texture_hash = 0;
        std::uint32_t palette_hash = 0;
        // The result can be ignored: list_key_named_pngs kept only names that this same parser
        // accepts.
        parse_png_filename(file.filename().string(), texture_hash, palette_hash);
        ++pack.png_files;
        const std::uint64_t key = make_key(texture_hash, palette_hash);
        const auto found = pack.entries.find(key);
        // Different names can give one key, as "1-2.png" and "01-02.png" do. The first file keeps
        // the entry, the second marks it ambiguous and raises the count, and a third changes
        // neither; three such files give png_files 3 and ambiguous_keys 1.
        if (found != pack.entries.end()) {
            if (!found->second.ambiguous) ++pack.ambiguous_keys;
            found->second.ambiguous = true;
            continue;
        }
        const auto label = labels.find(key);
        pack.entries.emplace(key, EntryRecord{texture_hash, palette_hash, file.string(),
                                              label == labels.end() ? std::string() : label->second, false});
        // Kept apart from the entries so that a texture hash can be found without knowing its
        // palette. Duplicates need no insert, as their hash is already there.
        pack.texture_hashes.insert(texture_hash);
    }
}

// 32-bit FNV-1a over the sorted keys, each least significant byte first; never 0.
std::uint32_t key_set_identity(const HdTexturePack &pack)
{
    std::vector<std::uint64_t> keys;
    keys.reserve(pack.entries.size());
    for (const auto &entry : pack.entries) keys.push_back(entry.first);
    // The map's iteration order is unspecified, so the keys are sorted to make equal key sets hash
    // alike. Ambiguous keys take part; paths and labels do not.
    std::sort(keys.begin(), keys.end());
    std::uint32_t hash = kFnvBasis;
    for (std::uint64_t key : keys) {
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= static_cast<std::uint32_t>(key >> (8 * byte) & 0xFF);
            hash *= kFnvPrime;
        }
    }
    // 0 is the answer for a null pack, so a hash that comes out as 0 becomes 1.
    return hash ? hash : 1;
}

// Why the root is no folder to load, naming it as given; empty when it is one.
std::string root_problem(const std::optional<fs::path> &root, const std::string &root_text)
{
    std::error_code ec;
    // A root that could not be made absolute gets a default status, whose type is none, and so is
    // reported as not a directory.
    const fs::file_status status = root ? fs::status(*root, ec) : fs::file_status();
    if (status.type() == fs::file_type::not_found) return kRootMissing + root_text;
    return fs::is_directory(status) ? std::string() : kRootNotDirectory + root_text;
}

// Loads the pack; empty, or the reason with *pack holding the half-built pack for the caller to
// drop.
std::string load(const char *root_argument, HdTexturePack &pack)
{
    const std::string root_text = chosen_root(root_argument);
    if (root_text.empty()) return kRootUnset;
    const std::optional<fs::path> root = normal_root(root_text);
    if (std::string problem = root_problem(root, root_text); !problem.empty()) return problem;
    Layout layout;
    // Dereferencing the root is valid here because root_problem returns a message for an empty
    // one.
    if (const char *failure = find_layout(*root, layout)) return failure;
    pack.root = root->string();
    pack.replacement_dir = layout.replacement_dir.string();
    // The labels must be read before add_entries, which copies them into the records.
    const std::unordered_map<std::uint64_t, std::string> labels = parse_hashes_ini(layout.hashes_ini.string());
    pack.hashes_ini_entries = labels.size();
    std::vector<fs::path> files;
    if (const char *failure = list_key_named_pngs(layout.replacement_dir, files)) return failure;
    add_entries(pack, files, labels);
    pack.identity = key_set_identity(pack);
    return {};
}

} // namespace

// Requires exactly one dash. "1A2B-index" gives texture hash 0x1A2B and the any-palette value,
// while "-5" fails on its empty left side. The outputs are set only once both halves have parsed.
bool parse_key_text(std::string_view text, std::uint32_t &texture_hash, std::uint32_t &palette_hash)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
    const std::string_view left = text.substr(0, dash);
    const std::string_view right = text.substr(dash + 1);
    std::uint32_t texture = 0;
    std::uint32_t palette = HD_TEXTURE_ANY_PALETTE;
    if (!parse_hex32(left, texture)) return false;
    if (lowercase(right) != "index" && !parse_hex32(right, palette)) return false;
    texture_hash = texture;
    palette_hash = palette;
    return true;
}

bool parse_png_filename(std::string_view name, std::uint32_t &texture_hash, std::uint32_t &palette_hash)
{
    const fs::path path(name);
    if (lowercase(path.extension().string()) != ".png") return false;
    // Only the last extension is removed, so "1a-2b.v2.png" leaves "1a-2b.v2", which is not key
    // text.
    return parse_key_text(path.stem().string(), texture_hash, palette_hash);
}

std::unordered_map<std::uint64_t, std::string> parse_hashes_ini_text(std::string_view text)
{
    std::unordered_map<std::uint64_t, std::string> labels;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // When no newline is left, end is npos and substr takes the whole rest, so a last line
        // without a newline is still parsed.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        parse_hashes_ini_line(line, labels);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return labels;
}

std::unordered_map<std::uint64_t, std::string> parse_hashes_ini(const std::string &path)
{
    std::string text;
    // A failed read is not an error: the pack still loads, with empty labels.
    if (!psx::read_input_file(path, kMaxHashesIniBytes, text)) return {};
    return parse_hashes_ini_text(text);
}

void write_error(char *error, std::size_t size, const char *message)
{
    // The fixed format keeps percent signs in a path from being read as conversions.
    if (error && size) std::snprintf(error, size, "%s", message);
}

} // namespace hd_pack

int hd_texture_pack_create(const char *root, HdTexturePack **out_pack, char *error, size_t error_size)
{
    // Both outputs are cleared before anything can fail, so the caller never sees stale values.
    if (out_pack) *out_pack = nullptr;
    if (error && error_size) error[0] = '\0';
    if (!out_pack) {
        hd_pack::write_error(error, error_size, hd_pack::kOutPackNull);
        return 0;
    }
    HdTexturePack *pack = new (std::nothrow) HdTexturePack();
    if (!pack) {
        hd_pack::write_error(error, error_size, hd_pack::kOutOfMemory);
        return 0;
    }
    std::string failure;
    try {
        failure = hd_pack::load(root, *pack);
    } catch (const std::bad_alloc &) {
        failure = hd_pack::kOutOfMemory;
    }
    if (!failure.empty()) {
        // The message is a string of its own and does not point into the pack, so the pack can be
        // freed before it is copied out.
        hd_texture_pack_destroy(pack);
        hd_pack::write_error(error, error_size, failure.c_str());
        return 0;
    }
    *out_pack = pack;
    return 1;
}

void hd_texture_pack_destroy(HdTexturePack *pack)
{
    if (!pack) return;
    // The thread is joinable only once it has been started, so a pack that never decoded anything
    // skips straight to the delete.
    if (pack->worker.joinable()) {
        {
            // Setting the flag under the mutex keeps a worker that is about to wait from missing
            // the wake-up. The lock ends before the join, because the worker needs the mutex to
            // see the flag and finish.
            const std::lock_guard<std::mutex> lock(pack->mutex);
            pack->stop = true;
        }
        pack->wake.notify_all();
        pack->worker.join();
    }
    // Must follow the join, since the worker uses the pack until it ends.
    delete pack;
}

void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!pack) return;
    out->root = pack->root.c_str();
    out->replacement_dir = pack->replacement_dir.c_str();
    out->png_files = pack->png_files;
    // Ambiguous keys keep their entry, so the difference cannot go below zero. Five files over
    // three keys, one of them shared by three files, give 3 - 1 = 2 usable keys.
    out->usable_keys = pack->entries.size() - pack->ambiguous_keys;
    out->ambiguous_keys = pack->ambiguous_keys;
    out->hashes_ini_entries = pack->hashes_ini_entries;
}

int hd_texture_pack_lookup(const HdTexturePack *pack, u32 texture_hash, u32 palette_hash, HdTextureLookup *out)
{
    if (out) std::memset(out, 0, sizeof *out);
    if (!pack) return -1;
    // Looks up the exact key only. Unlike draw matching, it does not fall back to an any-palette
    // entry; a caller who wants one passes HD_TEXTURE_ANY_PALETTE.
    const auto found = pack->entries.find(hd_pack::make_key(texture_hash, palette_hash));
    if (found == pack->entries.end()) return 0;
    const hd_pack::EntryRecord &entry = found->second;
    // The record stays zeroed here, so the path of the first file is not handed out.
    if (entry.ambiguous) return 2;
    if (out) *out = HdTextureLookup{entry.texture_hash, entry.palette_hash, entry.image_path.c_str(), entry.label.c_str()};
    return 1;
}

u32 hd_texture_pack_identity(const HdTexturePack *pack) { return pack ? pack->identity : 0; }

// A 1 does not promise that a lookup succeeds: the entry may be ambiguous or belong to another
// palette.
int hd_texture_pack_has_texture(const HdTexturePack *pack, u32 texture_hash)
{
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}
