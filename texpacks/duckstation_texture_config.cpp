// config.yaml of a DuckStation-style pack: a small subset of YAML read line by line by hand. A
// general YAML reader would accept and refuse other texts than the packs are written in, and every
// line it cannot use becomes a note that players see.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/input_file.h"
#include "texpacks/duckstation_texture_names.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace fs = std::filesystem;

namespace duck_pack {
namespace {

const char kConfigFile[] = "config.yaml";
constexpr std::uint64_t kMaxConfigBytes = 1u << 20;
// Measured on the raw line, indentation included; blank and comment lines are skipped before the
// test, whatever their length.
constexpr std::size_t kMaxLineLength = 4096;
constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kMaxCacheMiB = 64;
constexpr std::uint64_t kMaxHashCacheEntries = 4096;
// The first character of an alias block's line stands at least this far in.
constexpr std::size_t kAliasBlockIndent = 4;

const char kNoteTooLarge[] = "config.yaml exceeds 1 MiB";
const char kNoteNotAFile[] = "config.yaml is not a regular file";
const char kNoteOversizedLine[] = "oversized config.yaml line";
const char kNoteSyntax[] = "unsupported config.yaml syntax";
const char kNoteNested[] = "unsupported nested config.yaml option: ";
const char kNoteInteger[] = "invalid config.yaml integer: ";
const char kNoteBoolean[] = "invalid config.yaml boolean: ";
const char kNoteCacheLimit[] = "invalid config.yaml cache limit: ";
const char kNoteUnknown[] = "unsupported config.yaml option: ";
const char kNoteAliasKey[] = "invalid alias key";
const char kNoteAliasBlock[] = "unsupported alias block";
const char kNoteAliasPath[] = "unsupported alias path";
const char kNoteAliasMissing[] = "alias target missing";

const char kAliasesSection[] = "Aliases";
const char *const kBlockMarkers[] = {"|", "|-", ">", ">-"};

// default_config stores initial through the member pointer and apply_option stores parsed values
// through the same one, so each row gives both the default and the parsing of its option.
struct U16Option {
    const char *key;
    std::uint16_t DuckTextureConfig::*field;
    std::uint16_t initial;
};

struct BoolOption {
    const char *key;
    std::uint8_t DuckTextureConfig::*field;
    std::uint8_t initial;
};

// These values live in the pack and not in pack.config, so a row holds a function, and
// default_config does not set them.
struct CacheOption {
    const char *key;
    void (*store)(DuckTexturePack &pack, std::uint64_t value);
};

const U16Option kU16Options[] = {
    {"MaxVRAMWriteSplits", &DuckTextureConfig::max_vram_write_splits, 0},
    {"MaxVRAMWriteCoalesceWidth", &DuckTextureConfig::max_vram_write_coalesce_width, 0},
    {"MaxVRAMWriteCoalesceHeight", &DuckTextureConfig::max_vram_write_coalesce_height, 0},
    {"DumpTextureWidthThreshold", &DuckTextureConfig::dump_texture_width_threshold, 16},
    {"DumpTextureHeightThreshold", &DuckTextureConfig::dump_texture_height_threshold, 16},
    {"DumpVRAMWriteWidthThreshold", &DuckTextureConfig::dump_vram_write_width_threshold, 128},
    {"DumpVRAMWriteHeightThreshold", &DuckTextureConfig::dump_vram_write_height_threshold, 128},
};

const BoolOption kBoolOptions[] = {
    {"DumpTexturePages", &DuckTextureConfig::dump_texture_pages, 0},
    {"DumpFullTexturePages", &DuckTextureConfig::dump_full_texture_pages, 0},
    {"DumpTextureForceAlphaChannel", &DuckTextureConfig::dump_texture_force_alpha_channel, 0},
    {"DumpVRAMWriteForceAlphaChannel", &DuckTextureConfig::dump_vram_write_force_alpha_channel, 1},
    {"DumpC16Textures", &DuckTextureConfig::dump_c16_textures, 0},
    {"ReducePaletteRange", &DuckTextureConfig::reduce_palette_range, 1},
    {"ConvertCopiesToWrites", &DuckTextureConfig::convert_copies_to_writes, 0},
    {"ReplacementScaleLinearFilter", &DuckTextureConfig::replacement_scale_linear_filter, 0},
};

// Sizes in MiB above the cap store the cap.
std::uint64_t capped_bytes(std::uint64_t mib) { return std::min(mib, kMaxCacheMiB) * kMiB; }

// A size above the cap is lowered without a note: 100 MiB is stored as 64 MiB, 67108864 bytes.
const CacheOption kCacheOptions[] = {
    {"MaxHashCacheEntries",
     [](DuckTexturePack &pack, std::uint64_t value) { pack.hash_cache_entries = std::min(value, kMaxHashCacheEntries); }},
    {"MaxHashCacheVRAMUsageMB", [](DuckTexturePack &pack, std::uint64_t value) { pack.hash_cache_bytes = capped_bytes(value); }},
    {"MaxReplacementCacheVRAMUsage", [](DuckTexturePack &pack, std::uint64_t value) { pack.worker.budget = capped_bytes(value); }},
};

// Lines are split at '\n' alone, so the carriage return of a CRLF file has to count as blank.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Quotes are taken off whole and nothing inside is unescaped; an unquoted value ends at " #".
std::string_view unquote(std::string_view text)
{
    text = trim(text);
    // The length test keeps a lone quote from serving as both opening and closing quote.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    // "a#b.png" stays whole, while "16 # texels" becomes "16".
    const std::size_t comment = text.find(" #");
    if (comment != std::string_view::npos) return trim(text.substr(0, comment));
    return text;
}

// A whole decimal number of at most maximum: digits only, no sign.
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t maximum)
{
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        // Testing after each digit also rules out overflow, as value never exceeds maximum before
        // the next step and the callers' maxima fit in 32 bits. With maximum 65535, "65536" passes
        // at 6553 and fails on its last digit.
        if (value > maximum) return std::nullopt;
    }
    return value;
}

std::optional<std::uint8_t> boolean(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") return 1;
    if (lower == "false" || lower == "0" || lower == "no" || lower == "off") return 0;
    return std::nullopt;
}

void note_with_key(DuckTexturePack &pack, const char *text, std::string_view key)
{
    std::string joined(text);
    joined += key;
    note(pack, joined);
}

// A known key ends the search even when its value is bad, so it gives one note and is not also
// reported as unknown. The field then keeps what it held; when a key is repeated, the last usable
// value stays.
void apply_option(DuckTexturePack &pack, std::string_view key, std::string_view value)
{
    for (const U16Option &option : kU16Options) {
        if (key != option.key) continue;
        if (const std::optional<std::uint64_t> parsed = number(value, 65535))
            pack.config.*option.field = static_cast<std::uint16_t>(*parsed);
        else
            note_with_key(pack, kNoteInteger, key);
        return;
    }
    for (const BoolOption &option : kBoolOptions) {
        if (key != option.key) continue;
        if (const std::optional<std::uint8_t> parsed = boolean(value))
            pack.config.*option.field = *parsed;
        else
            note_with_key(pack, kNoteBoolean, key);
        return;
    }
    for (const CacheOption &option : kCacheOptions) {
        if (key != option.key) continue;
        // A number beyond 32 bits is refused with a note, while a smaller one is accepted and then
        // lowered by the store function: 5000 hash cache entries become 4096.
        if (const std::optional<std::uint64_t> parsed = number(value, 4294967295u))
            option.store(pack, *parsed);
        else
            note_with_key(pack, kNoteCacheLimit, key);
        return;
    }
    note_with_key(pack, kNoteUnknown, key);
}

bool block_marker(std::string_view value)
{
    return std::any_of(std::begin(kBlockMarkers), std::end(kBlockMarkers),
                       [value](const char *marker) { return value == marker; });
}

// A line of blanks only, or one whose first character other than blank and tab stands far enough in.
bool block_line(std::string_view line)
{
    // A tab counts as one character. Text after four blanks gives 4 and belongs to the block,
    // after three it does not.
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || first >= kAliasBlockIndent;
}

// Relative, without "..", naming an image: it stays inside the replacement folder's tree.
bool alias_path_allowed(std::string_view value)
{
    // A null character would end the path early in a system call, so the file looked up would
    // differ from the text checked.
    if (value.empty() || value.find('\0') != std::string_view::npos || !image_extension(value)) return false;
    const fs::path path(value);
    if (path.has_root_name() || path.has_root_directory()) return false;
    // Whole path components are compared: "a/../b.png" is refused, but "a..b/c.png" passes.
    return std::none_of(path.begin(), path.end(), [](const fs::path &part) { return part == ".."; });
}

// Whether every folder on the way to the target is a real folder: the scan does not follow linked
// folders, so an alias may not reach outside the tree through one either.
bool folders_not_linked(const fs::path &dir, const fs::path &relative)
{
    fs::path walk = dir;
    // For "a/b/c.png" this looks at dir/a and then dir/a/b; the file itself is left to the caller.
    for (const fs::path &part : relative.parent_path()) {
        walk /= part;
        std::error_code ec;
        // symlink_status reports the link and not its destination, so a link to a folder fails
        // here, as does a folder that cannot be looked up.
        if (!fs::is_directory(fs::symlink_status(walk, ec))) return false;
    }
    return true;
}

void add_alias(DuckTexturePack &pack, const DuckTextureKey &key, std::string_view value)
{
    if (!alias_path_allowed(value)) {
        note(pack, kNoteAliasPath);
        return;
    }
    const fs::path relative(value);
    const fs::path target = pack.replacement_dir / relative;
    std::error_code ec;
    if (!folders_not_linked(pack.replacement_dir, relative) || !fs::is_regular_file(target, ec)) {
        note(pack, kNoteAliasMissing);
        return;
    }
    // A name already in the map wins and the alias is dropped without a note; a bad target has
    // been noted before this point even then.
    if (pack.name_map.count(stem(key))) return;
    add_entry(pack, key, target.string());
}

class ConfigReader {
public:
    // The lines are views into text, which must outlive the reader. An empty text or one ending in
    // a newline yields an empty last line, which read_line skips.
    ConfigReader(DuckTexturePack &pack, std::string_view text) : pack_(pack)
    {
        for (;;) {
            const std::size_t end = text.find('\n');
            lines_.push_back(text.substr(0, end));
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }

    void read()
    {
        // next_ already names the following line while read_line runs, which lets read_alias
        // consume that line by advancing next_ again.
        for (next_ = 0; next_ < lines_.size();) read_line(lines_[next_++]);
    }

private:
    void read_line(std::string_view line)
    {
        const std::string_view trimmed = trim(line);
        // Skipped lines leave in_aliases_ alone, so an unindented comment does not end the alias
        // section.
        if (trimmed.empty() || trimmed.front() == '#') return;
        if (line.size() > kMaxLineLength) {
            note(pack_, kNoteOversizedLine);
            return;
        }
        const std::size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos) {
            note(pack_, kNoteSyntax);
            return;
        }
        const std::string_view key = unquote(trimmed.substr(0, colon));
        const std::string_view value = unquote(trimmed.substr(colon + 1));
        if (line.front() == ' ' || line.front() == '\t') {
            if (in_aliases_)
                read_alias(key, value);
            else
                note_with_key(pack_, kNoteNested, key);
            return;
        }
        // Each unindented key opens or closes the section; the value beside "Aliases" is ignored.
        in_aliases_ = key == kAliasesSection;
        if (!in_aliases_) apply_option(pack_, key, value);
    }

    void read_alias(std::string_view name, std::string_view value)
    {
        DuckTextureKey key{};
        // The parser takes a C string and would see only the part before a null character.
        if (name.find('\0') != std::string_view::npos || !duck_texture_parse_name(std::string(name).c_str(), &key)) {
            note(pack_, kNoteAliasKey);
            return;
        }
        if (block_marker(value)) {
            // next_ stays put here, so the line after the marker is still read as an ordinary one.
            if (next_ >= lines_.size() || !block_line(lines_[next_])) {
                note(pack_, kNoteAliasBlock);
                return;
            }
            // Just one line is taken, trimmed but not unquoted, so quotes and " #" stay part of
            // the path. A blank one becomes an empty path, which add_alias refuses with a note.
            value = trim(lines_[next_++]);
        }
        add_alias(pack_, key, value);
    }

    DuckTexturePack &pack_;
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
    bool in_aliases_ = false;
};

} // namespace

DuckTextureConfig default_config()
{
    DuckTextureConfig config{};
    for (const U16Option &option : kU16Options) config.*option.field = option.initial;
    for (const BoolOption &option : kBoolOptions) config.*option.field = option.initial;
    return config;
}

// Options the text leaves out keep their present values, since nothing is reset first.
void apply_config_text(DuckTexturePack &pack, std::string_view text) { ConfigReader(pack, text).read(); }

void read_config(DuckTexturePack &pack)
{
    const fs::path file = fs::path(pack.root) / kConfigFile;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // A pack without the file is an ordinary case: no note, and its settings stay as they are.
    if (status.type() == fs::file_type::not_found) return;
    // A folder, a FIFO or a device is no options file whatever its size; one that cannot even be
    // looked at reads as empty, like one that cannot be opened.
    if (status.type() != fs::file_type::none && !fs::is_regular_file(status)) {
        note(pack, kNoteNotAFile);
        return;
    }
    // file_size answers the largest value of its type on failure, so without the !ec test an
    // unknown size would be noted as too large.
    if (fs::is_regular_file(status) && fs::file_size(file, ec) > kMaxConfigBytes && !ec) {
        note(pack, kNoteTooLarge);
        return;
    }
    std::string text;
    // text starts empty; if it stays so, the reader finds one blank line and changes nothing.
    psx::read_input_file(file, kMaxConfigBytes, text);
    apply_config_text(pack, text);
}

} // namespace duck_pack
