// In-game text translation: the tables that translators write as TOML files in the "translations"
// folder of the install root, the choice of language, and when translation is switched on.
//
// Translation files are outside input: each is opened without blocking, refused unless it is a
// regular file, read within the configuration size cap and checked before toml11 parses it
// (config/toml_file.h). A file that fails any of that is skipped with a line that names it and the
// parser's reason; any item whose values are missing, mistyped or out of range is left out
// silently. The log line after a load counts what was kept, and one more counts the characters of
// the kept texts that the game has no glyph for.
#include "ui/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <toml.hpp>

#include "config/toml_file.h"
#include "core/psx_hash.h"
#include "ui/text_xlate_state.h"
#include "ui/text_xlate_tables.h"

namespace fs = std::filesystem;

namespace text_xlate {

namespace {

constexpr u64 kHashStart = 0x14650FB0739D0383ull;
constexpr s64 kVramWidth = 1024;
constexpr s64 kVramHeight = 512;

} // namespace

std::mutex g_mtx;
std::string g_lang = "en";
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};

std::unordered_map<u64, TableEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<NulSep> g_msg_seps;

std::atomic<int> g_glyph_pending{0};
std::atomic<int> g_msg_inplace_pending{0};
std::atomic<int> g_msg_sep_pending{0};
std::atomic<int> g_vram_patch_n{0};

std::unordered_map<u64, CapRec> g_inv;

namespace {

std::string g_dir;

// ---- Hex strings ----

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits per byte, either case; a trailing odd digit is ignored. Any pair that is not two hex
// digits spoils the whole string: a half-read source would match the wrong guest text.
std::vector<u8> hex_to_bytes(std::string_view hex)
{
    std::vector<u8> bytes;
    if (hex.size() < 2) return bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<u8>(high << 4 | low));
    }
    return bytes;
}

// VRAM pixels as they lie in memory: each pair of bytes is one pixel, low byte first.
std::vector<u16> hex_to_halfwords(std::string_view hex)
{
    const std::vector<u8> bytes = hex_to_bytes(hex);
    if (bytes.size() % 2 != 0) return {};
    std::vector<u16> pixels(bytes.size() / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<u16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pixels;
}

// ---- Items of a file ----

// A key that is present with the wrong type reads as the default, like an absent one.
const toml::value *find_key(const toml::table &item, const std::string &key)
{
    const auto it = item.find(key);
    return it == item.end() ? nullptr : &it->second;
}

bool has_key(const toml::table &item, const std::string &key) { return find_key(item, key) != nullptr; }

std::string string_or(const toml::table &item, const std::string &key, std::string fallback)
{
    const toml::value *value = find_key(item, key);
    return value && value->is_string() ? value->as_string().str : fallback;
}

// TOML integers are 64-bit; the tables keep 32 bits of them.
s64 integer_or(const toml::table &item, const std::string &key, s64 fallback)
{
    const toml::value *value = find_key(item, key);
    return value && value->is_integer() ? value->as_integer() : fallback;
}

u32 u32_or(const toml::table &item, const std::string &key, u32 fallback)
{
    return static_cast<u32>(integer_or(item, key, fallback));
}

s32 s32_or(const toml::table &item, const std::string &key, s32 fallback)
{
    return static_cast<s32>(integer_or(item, key, fallback));
}

// The current language's own key when the item has it (even when empty or mistyped), else "en".
std::string translation_of(const toml::table &item, const std::string &lang)
{
    return has_key(item, lang) ? string_or(item, lang, "") : string_or(item, "en", "");
}

u32 term_kind(const std::string &term)
{
    if (term == "ffff" || term == "FFFF") return kTermFfff;
    if (term == "none") return kTermNone;
    return kTermNul;
}

// Calls `read` with every item of the array of tables under `key`; any other shape is ignored.
template <typename Read> void for_each_item(const toml::value &root, const char *key, Read read)
{
    if (!root.is_table()) return;
    const toml::value *items = find_key(root.as_table(), key);
    if (!items || !items->is_array()) return;
    for (const toml::value &item : items->as_array()) {
        if (item.is_table()) read(item.as_table());
    }
}

// Returns whether the entry was kept.
bool read_entry(const toml::table &item)
{
    const std::vector<u8> src = hex_to_bytes(string_or(item, "src_hex", ""));
    const std::string text = translation_of(item, g_lang);
    if (src.empty() || text.empty()) return false;
    const u32 term = term_kind(string_or(item, "term", "nul"));
    const u32 ram_addr = u32_or(item, "ram_addr", 0);
    if (ram_addr != 0) g_msg_inplace.push_back({ram_addr, src, text, term, false});
    g_table[source_hash(src.data(), src.size())] = {text, term};
    return true;
}

void read_glyph_label(const toml::table &item)
{
    if (!has_key(item, "addr")) return;
    const u32 addr = u32_or(item, "addr", 0);
    const u32 width = u32_or(item, "width", 0);
    std::vector<u8> src = hex_to_bytes(string_or(item, "src_hex", ""));
    std::string text = translation_of(item, g_lang);
    if (addr == 0 || width == 0 || src.empty() || width < src.size() || text.empty()) return;
    g_glyph_labels.push_back({addr, width, std::move(src), std::move(text), false});
}

bool rect_in_vram(s32 x, s32 y, s32 w, s32 h)
{
    // In 64 bits: the sums of two 32-bit values from a file must not wrap.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && static_cast<s64>(x) + w <= kVramWidth &&
           static_cast<s64>(y) + h <= kVramHeight;
}

void read_vram_patch(const toml::table &item)
{
    if (!has_key(item, "src_hex")) return;
    const s32 x = s32_or(item, "x", -1);
    const s32 y = s32_or(item, "y", -1);
    const s32 w = s32_or(item, "w", 0);
    const s32 h = s32_or(item, "h", 0);
    if (!rect_in_vram(x, y, w, h)) return;
    const std::string lang_hex = g_lang + "_hex";
    std::vector<u16> src = hex_to_halfwords(string_or(item, "src_hex", ""));
    std::vector<u16> repl = hex_to_halfwords(has_key(item, lang_hex) ? string_or(item, lang_hex, "")
                                                                      : string_or(item, "en_hex", ""));
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (src.size() != pixels || repl.size() != pixels) return;
    g_vram_patches.push_back({x, y, w, h, std::move(src), std::move(repl), 0});
}

void read_msg_sep(const toml::table &item)
{
    if (!has_key(item, "addr")) return;
    const u32 addr = u32_or(item, "addr", 0);
    if (addr != 0) g_msg_seps.push_back({addr, false});
}

// ---- Loading ----

// The game's own text needs no translation, and "off" or no code at all asks for none: the
// entries still load (so that captured strings show what is covered) but nothing is applied.
bool is_no_apply_language(const std::string &lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// Regular files directly in the folder whose extension is exactly ".toml", sorted by name: the
// order decides which of two entries with the same source bytes wins, and a folder's own listing
// order differs between filesystems.
std::vector<fs::path> translation_files(const fs::path &dir)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().extension() == ".toml" && it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct LoadCounts {
    std::size_t entries = 0;
    std::size_t files = 0;
};

// The parser's message in one line: its first line without the "[error] " mark, and the line of
// the file it names when it names one.
std::string one_line_reason(const std::exception &error, const fs::path &path)
{
    std::string reason = error.what();
    reason = reason.substr(0, reason.find('\n'));
    constexpr std::string_view kMark = "[error] ";
    if (reason.compare(0, kMark.size(), kMark) == 0) reason.erase(0, kMark.size());
    const auto *syntax = dynamic_cast<const toml::syntax_error *>(&error);
    if (syntax && syntax->location().file_name() == path.string())
        reason += " (line " + std::to_string(syntax->location().line()) + ")";
    return reason;
}

// Reads one file into the tables; false, with a line that says why, when it could not be read or
// parsed: a translator must see which file was left out and where it went wrong.
bool load_file(const fs::path &path, bool no_apply, LoadCounts &counts)
{
    toml::value root;
    try {
        root = QuillfernV4::parse_toml_file(path);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "[xlate] skipped %s: %s\n", path.c_str(), one_line_reason(error, path).c_str());
        return false;
    }
    ++counts.files;
    for_each_item(root, "entry", [&counts](const toml::table &item) {
        if (read_entry(item)) ++counts.entries;
    });
    if (no_apply) return true;
    for_each_item(root, "glyph_label", read_glyph_label);
    for_each_item(root, "vram_patch", read_vram_patch);
    for_each_item(root, "msg_sep", read_msg_sep);
    return true;
}

void clear_tables()
{
    g_table.clear();
    g_msg_inplace.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    g_vram_patch_n = 0;
}

void clear_translated_flags()
{
    for (auto &[hash, rec] : g_inv) rec.translated = false;
}

void refresh_translated_flags()
{
    for (auto &[hash, rec] : g_inv) rec.translated = g_table.count(hash) != 0;
}

// Over the texts the game will show: the kept entries and labels.
std::size_t chars_without_glyph_loaded()
{
    std::size_t blanks = 0;
    for (const auto &[hash, entry] : g_table) blanks += chars_without_glyph(entry.text);
    for (const GlyphLabel &label : g_glyph_labels) blanks += chars_without_glyph(label.text);
    return blanks;
}

bool any_table_loaded()
{
    return !g_table.empty() || !g_msg_inplace.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
           !g_msg_seps.empty();
}

bool folder_exists(const std::string &dir)
{
    std::error_code ec;
    return !dir.empty() && fs::exists(dir, ec);
}

// PSX_LANG when it is set and non-empty, else null.
const char *language_from_environment()
{
    const char *lang = std::getenv("PSX_LANG");
    return lang && *lang ? lang : nullptr;
}

void read_capture_switch()
{
    const char *capture = std::getenv("PSX_XLATE_CAPTURE");
    if (!capture) return;
    if (capture[0] == '0') g_capture_on = false;
    if (capture[0] == '1') g_capture_on = true;
}

void start(const char *install_root, const char *language)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    if (const char *env = language_from_environment())
        g_lang = env;
    else if (language && *language)
        g_lang = language;
    if (install_root && *install_root) g_dir = (fs::path(install_root) / "translations").string();
    read_capture_switch();
    load_tables_locked();
}

void change_language(const char *language)
{
    const char *env = language_from_environment();
    const std::string lang = env ? env : (language ? language : "");
    std::lock_guard<std::mutex> lock(g_mtx);
    if (lang == g_lang) return;
    g_lang = lang;
    load_tables_locked();
}

} // namespace

void load_tables_locked()
{
    clear_tables();
    clear_translated_flags();
    if (!folder_exists(g_dir)) {
        g_apply_armed = false;
        return;
    }
    const bool no_apply = is_no_apply_language(g_lang);
    LoadCounts counts;
    for (const fs::path &file : translation_files(g_dir)) load_file(file, no_apply, counts);
    g_glyph_pending = static_cast<int>(g_glyph_labels.size());
    g_msg_inplace_pending = static_cast<int>(g_msg_inplace.size());
    g_msg_sep_pending = static_cast<int>(g_msg_seps.size());
    g_vram_patch_n = static_cast<int>(g_vram_patches.size());
    g_apply_armed = !no_apply && any_table_loaded();
    refresh_translated_flags();
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 counts.entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), counts.files,
                 g_dir.c_str(), g_lang.c_str(), g_apply_armed ? "on" : "off");
    const std::size_t blanks = g_apply_armed ? chars_without_glyph_loaded() : 0;
    if (blanks) std::fprintf(stderr, "[xlate] %zu character(s) have no glyph in the game and show as blanks\n", blanks);
}

u64 source_hash(const u8 *bytes, std::size_t size)
{
    return psx_fnv1a64(kHashStart, bytes, size);
}

TablesSnapshot tables_snapshot()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    return {g_lang, g_dir, g_capture_on, g_apply_armed, g_table, g_msg_inplace, g_glyph_labels,
            g_vram_patches, g_msg_seps, g_glyph_pending, g_msg_inplace_pending, g_msg_sep_pending, g_vram_patch_n};
}

void reset_for_tests()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    clear_tables();
    g_inv.clear();
    g_lang = "en";
    g_dir.clear();
    g_capture_on = false;
    g_apply_armed = false;
    reset_guest_state();
}

} // namespace text_xlate

void text_xlate_init(const char *install_root, const char *language) { text_xlate::start(install_root, language); }

void text_xlate_set_language(const char *language) { text_xlate::change_language(language); }
