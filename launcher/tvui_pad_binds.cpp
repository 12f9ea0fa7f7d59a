// The pad binding store over input.ini, generic over the pad layout.
#include "launcher/tvui_pad_binds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "host/sdl_facade.h"
#include "input/controller_map.h"
#include "input/ini_text.h"

namespace fs = std::filesystem;

namespace {

// Keeps, for each pad layout, a store of controller profiles (name, dead zone, button mapping)
// found by GUID, and mirrors it in an INI file. Each public call that needs a store gets it from
// ensure_init, which claims a slot for the layout, loads the file when needed and repairs some
// d-pad entries. Changes find or create a profile, edit it and then rewrite the file from the
// store, carrying over foreign lines. Pure queries do not create profiles. The stores are static
// and have no lock.
constexpr int kGuidMax = 39;
constexpr int kNameMax = 63;
constexpr int kEntryMax = 47;
constexpr std::size_t kSectionMax = 95;
constexpr std::size_t kKeyMax = 31;
constexpr std::size_t kLineMax = 255;
constexpr std::size_t kPathMax = 1023;

// A zeroed profile is a free slot. Mapping entries are source names, with a sign at the end for an
// axis; an empty entry means unbound and is written as "none".
struct PadBindsProfile {
    char guid[kGuidMax + 1];
    char name[kNameMax + 1];
    // Nonzero once the user has chosen the name; tvui_pad_binds_remember then leaves it alone.
    u32 name_custom;
    s32 deadzone;
    char mapping[TVUI_PAD_MAX_BUTTONS][kEntryMax + 1];
    u32 in_use;
};

// Belongs to one layout, recognised by the address of its spec; a null spec marks a free store.
// default_mapping mirrors the file's plain "[mapping]" section and is the starting point for new
// pads.
struct PadBindsStore {
    const PadBindsSpec *spec;
    char default_mapping[TVUI_PAD_MAX_BUTTONS][kEntryMax + 1];
    PadBindsProfile pads[TVUI_PAD_MAX_PADS];
    u32 loaded;
    char path[kPathMax + 1];
};

// A claimed store is not given back, so TVUI_PAD_MAX_STORES limits how many layouts can be used in
// one run.
PadBindsStore s_stores[TVUI_PAD_MAX_STORES];

using ini_text::copy_cut;

// Takes the size from the array itself, so a fixed field cannot be given a wrong one.
template <std::size_t N> void copy_cut(char (&out)[N], std::string_view text)
{
    copy_cut(out, N, text);
}

bool nonempty(const char *text)
{
    return text && text[0];
}

// Clamps while the value is still a long, so a huge number from the file ends as 100 instead of
// wrapping when narrowed to int.
int clamp_percent(long v)
{
    return static_cast<int>(std::clamp(v, 0L, 100L));
}

// The bound for button indices throughout; it keeps a layout with a larger count inside the fixed
// mapping arrays.
int buttons_of(const PadBindsSpec *spec)
{
    return std::clamp(spec->button_count, 0, TVUI_PAD_MAX_BUTTONS);
}

// Turns a null default into an empty text, so callers can compare and copy without a check.
const char *default_of(const PadBindsSpec *spec, int i)
{
    return spec->defaults[i] ? spec->defaults[i] : "";
}

// GUIDs become section names and keys of the file: one that could not be read back as written (a
// line end, "]", "=", blanks) would cut or inject lines, so only the characters of GUID texts pass.
bool guid_ok(std::string_view guid)
{
    if (guid.empty()) return false;
    for (const char ch : guid) {
        // isalnum needs a value in the unsigned char range; a plain char may be negative for bytes
        // above 127.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    }
    return true;
}

bool guid_ok(const char *guid) { return guid && guid_ok(std::string_view(guid)); }

// A name is one value of one line: control characters (a line feed would start a line of our
// own sections) become blanks.
void store_name(PadBindsProfile &pad, std::string_view name)
{
    copy_cut(pad.name, name);
    // The terminator is spared, or the text would run on. The unsigned comparison leaves the bytes
    // of UTF-8 letters alone, as they lie above 0x20.
    for (char &c : pad.name)
        if (c != '\0' && static_cast<unsigned char>(c) < 0x20) c = ' ';
}

void fill_defaults(const PadBindsSpec *spec, char (*mapping)[kEntryMax + 1])
{
    for (int i = 0; i < buttons_of(spec); ++i) copy_cut(mapping[i], kEntryMax + 1, default_of(spec, i));
}

// Returns a pointer into the store; it goes stale when the store is reloaded or the profile is
// deleted.
PadBindsProfile *find_pad(PadBindsStore *store, std::string_view guid)
{
    if (guid.empty()) return nullptr;
    for (PadBindsProfile &pad : store->pads)
        if (pad.in_use && guid == pad.guid) return &pad;
    return nullptr;
}

// Returns the existing profile or sets up the first free slot; null when all are taken. The caller
// must have checked the GUID, and must save if the new profile is to last.
PadBindsProfile *alloc_map(PadBindsStore *store, std::string_view guid)
{
    if (PadBindsProfile *pad = find_pad(store, guid)) return pad;
    for (PadBindsProfile &pad : store->pads) {
        if (pad.in_use) continue;
        pad = PadBindsProfile{};
        pad.in_use = 1;
        pad.deadzone = store->spec->default_deadzone;
        copy_cut(pad.guid, guid);
        fill_defaults(store->spec, pad.mapping);
        // The layout defaults come first and the "[mapping]" entries, as they stand at this
        // moment, go over them. An empty entry there leaves the layout default in place.
        for (int i = 0; i < buttons_of(store->spec); ++i)
            if (store->default_mapping[i][0]) copy_cut(pad.mapping[i], store->default_mapping[i]);
        return &pad;
    }
    return nullptr;
}

// Callers pass the key in lower case, so the layout's key names must be lower case as well, and
// none within the button count may be null.
int button_of_key(const PadBindsSpec *spec, std::string_view key)
{
    for (int i = 0; i < buttons_of(spec); ++i)
        if (key == spec->key_names[i]) return i;
    return -1;
}

// A mapping value keeps its first source only (the game session also takes lists).
void parse_mapping_line(const PadBindsSpec *spec, char (*mapping)[kEntryMax + 1], std::string_view key,
                        std::string_view value)
{
    const int button = button_of_key(spec, ini_text::lower(key));
    if (button < 0) return;
    value = value.substr(0, kEntryMax);
    // "dpup, a" is cut at the comma and gives "dpup"; without a comma the whole value is taken.
    copy_cut(mapping[button], kEntryMax + 1, input_ini_source_token(value.substr(0, value.find(','))));
}

// Repairs d-pad directions that share a source. If up holds "dpdown" while down still holds its
// own default "dpdown", up goes back to "dpup". A full swap, with up on "dpdown" and down on
// "dpup", is left alone, since neither holds its own default. The result tells the caller that the
// file needs rewriting.
bool heal_cardinals(const PadBindsSpec *spec, char (*mapping)[kEntryMax + 1])
{
    // Negative values count as 0 and the end is held to the button count, so a layout without a
    // d-pad gives an empty range.
    const int first = std::max(spec->dpad_first, 0);
    const int end = std::min(first + std::max(spec->dpad_count, 0), buttons_of(spec));
    bool changed = false;
    for (int i = first; i < end; ++i) {
        if (!mapping[i][0] || std::strcmp(mapping[i], default_of(spec, i)) == 0) continue;
        for (int j = first; j < end; ++j) {
            if (j == i || std::strcmp(mapping[i], default_of(spec, j)) != 0 ||
                std::strcmp(mapping[j], default_of(spec, j)) != 0)
                continue;
            copy_cut(mapping[i], kEntryMax + 1, default_of(spec, i));
            changed = true;
            // The entry now holds its own default, so the other directions need no check.
            break;
        }
    }
    return changed;
}

// True only when the system reports that nothing is there. Other errors, such as denied access,
// give false, so that write_ini does not replace a file it could not read.
bool file_missing(const char *path)
{
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::not_found;
}

// Calls line(text) for each line of the file, at most kLineMax bytes of it.
template <typename F> void for_each_line(std::string_view text, F &&line)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // The tail of a longer line is dropped, not passed on as a line of its own; the next start
        // is still counted from the real line end.
        line(text.substr(start, std::min(end - start, kLineMax)));
        start = end + 1;
    }
}

// Carries the current section from line to line while the file is read into the store.
struct Loader {
    PadBindsStore *store;
    std::string section;
    bool marker_seen = false;

    void note_markers(std::string_view line)
    {
        const char *const *markers = store->spec->legacy_markers;
        // Compares only the start of the line. The marker list may be null, and otherwise ends
        // with a null entry.
        for (int i = 0; markers && markers[i]; ++i)
            if (line.substr(0, std::strlen(markers[i])) == markers[i]) marker_seen = true;
    }

    void open_section(std::string_view rest)
    {
        // Without a "]" the search gives the largest size, so the cap of 95 characters decides.
        // Lowering the name also lowers the GUID within it.
        section = ini_text::lower(rest.substr(0, std::min(rest.find(']'), kSectionMax)));
        // The header alone creates the profile, so a pad stays known even when no lines follow in
        // its section.
        if (section.rfind("mapping.", 0) == 0 && guid_ok(guid_of_section())) alloc_map(store, guid_of_section());
    }

    std::string_view guid_of_section() const
    {
        // 8 is the length of "mapping.". Callers test for that prefix first, since substr throws
        // when it starts beyond the end of the text.
        return std::string_view(section).substr(8, kGuidMax);
    }

    void pad_line(std::string_view key, std::string_view value)
    {
        // Only looks the pad up: open_section has already created it, unless the GUID was refused
        // or all slots were taken, and then the section's lines are skipped.
        PadBindsProfile *pad = guid_ok(guid_of_section()) ? find_pad(store, guid_of_section()) : nullptr;
        if (!pad) return;
        const std::string k = ini_text::lower(key.substr(0, kKeyMax));
        if (k == "deadzone") {
            // Text that is no number counts as 0, "150" becomes 100 and "-5" becomes 0.
            pad->deadzone = clamp_percent(std::strtol(std::string(value).c_str(), nullptr, 10));
        } else if (k == "name_custom") {
            pad->name_custom = std::strtol(std::string(value).c_str(), nullptr, 10) != 0;
        } else if (k == "name") {
            // Fills only an empty name, so an entry from "[gamepads]" wins whichever section comes
            // first.
            if (!pad->name[0]) store_name(*pad, value);
        } else {
            parse_mapping_line(store->spec, pad->mapping, key, value);
        }
    }

    // Here the key is a GUID and the value its display name. A pad listed only here still gets a
    // profile, and its name replaces one read earlier.
    void gamepads_line(std::string_view key, std::string_view value)
    {
        const std::string guid = ini_text::lower(key.substr(0, kGuidMax));
        if (!guid_ok(std::string_view(guid))) return;
        if (PadBindsProfile *pad = alloc_map(store, guid)) store_name(*pad, value);
    }

    void line(std::string_view text)
    {
        while (!text.empty() && ini_text::is_space(text.back())) text.remove_suffix(1);
        while (!text.empty() && ini_text::is_space(text.front())) text.remove_prefix(1);
        // Must come before the comment test, because a marker may itself be a comment line.
        note_markers(text);
        if (text.empty() || text.front() == ';' || text.front() == '#') return;
        if (text.front() == '[') return open_section(text.substr(1));
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) return;
        const std::string_view key = ini_text::trim(text.substr(0, eq));
        const std::string_view value = ini_text::trim(text.substr(eq + 1));
        // Lines of other sections are not stored; write_ini takes them over from the old file when
        // it saves.
        if (section == "mapping")
            parse_mapping_line(store->spec, store->default_mapping, key, value);
        else if (section.rfind("mapping.", 0) == 0)
            pad_line(key, value);
        else if (section == "gamepads")
            gamepads_line(key, value);
    }
};

// Reads the file over the layout defaults; false when it could not be read. `marker_seen` says
// whether a line starts with one of the layout's legacy markers.
bool load_ini(PadBindsStore *store, bool &marker_seen)
{
    // All entries are emptied first, so those beyond the layout's button count hold nothing.
    for (int i = 0; i < TVUI_PAD_MAX_BUTTONS; ++i) store->default_mapping[i][0] = '\0';
    fill_defaults(store->spec, store->default_mapping);
    // Profiles from an earlier load or another path must not mix with those of this file.
    for (PadBindsProfile &pad : store->pads) pad = PadBindsProfile{};
    std::string text;
    // On failure the store is still usable, with the layout defaults and no pads.
    if (!psx::read_input_file(store->path, kInputIniMaxBytes, text)) return false;
    Loader loader{store, {}};
    for_each_line(text, [&](std::string_view line) { loader.line(line); });
    marker_seen = loader.marker_seen;
    return true;
}

// Names the sections that file_text writes itself. One missing here would be carried over and
// written again, doubling with each save. Expects the name in lower case.
bool is_own_section(std::string_view name)
{
    return name == "mapping" || name == "gamepads" || name.rfind("mapping.", 0) == 0;
}

// The old file's lines outside the store's own sections, empty lines dropped.
std::string carried_over_lines(std::string_view text)
{
    std::string out;
    bool dropping = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // A line of blanks has no first character to find; the smaller value then gives an empty
        // lead instead of a start beyond the end.
        const std::string_view lead = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!lead.empty() && lead.front() == '[') {
            const std::string_view inner = lead.substr(1, kSectionMax);
            // Decided before the line is added, so the header of an own section goes too, along
            // with the comments inside it. Lines before the first header are kept.
            dropping = is_own_section(ini_text::lower(inner.substr(0, inner.find(']'))));
        }
        if (!dropping) out.append(line).push_back('\n');
    }
    return out;
}

int key_width_of(const PadBindsSpec *spec)
{
    if (spec->key_width > 0) return spec->key_width;
    // 11 is the length of "name_custom", the longest of the fixed keys, so the equals signs line
    // up even when the button names are shorter.
    std::size_t width = 11;
    for (int i = 0; i < buttons_of(spec); ++i) width = std::max(width, std::strlen(spec->key_names[i]));
    return static_cast<int>(width);
}

// Pads the key on the right: with width 11, "deadzone" gets three blanks before " = ".
void append_line(std::string &out, int width, const char *key, const char *value)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-*s = %s\n", width, key, value);
    out += line;
}

void append_mapping(std::string &out, const PadBindsSpec *spec, int width, const char (*mapping)[kEntryMax + 1])
{
    for (int i = 0; i < buttons_of(spec); ++i)
        append_line(out, width, spec->key_names[i], mapping[i][0] ? mapping[i] : "none");
}

// The order is foreign lines, names, "[mapping]", then one section for each pad. Foreign lines
// must come first: placed after an own header, lines without a header would be read as part of
// that section.
std::string file_text(const PadBindsStore *store, std::string_view old_text)
{
    const PadBindsSpec *spec = store->spec;
    const int width = key_width_of(spec);
    std::string out = carried_over_lines(old_text);
    // The seed text is used only when the old file had nothing to carry over.
    if (out.empty()) out = spec->seed ? spec->seed : "";
    // Looked up in advance, so that no empty "[gamepads]" section is written.
    bool any_named = false;
    for (const PadBindsProfile &pad : store->pads) any_named = any_named || (pad.in_use && pad.name[0]);
    if (any_named) {
        out += "[gamepads]\n";
        for (const PadBindsProfile &pad : store->pads)
            if (pad.in_use && pad.name[0]) out.append(pad.guid).append(" = ").append(pad.name).push_back('\n');
        out += "\n";
    }
    out += "[mapping]\n";
    append_mapping(out, spec, width, store->default_mapping);
    out += "\n";
    for (const PadBindsProfile &pad : store->pads) {
        if (!pad.in_use) continue;
        out.append("[mapping.").append(pad.guid).append("]\n");
        // Clamped again because a new profile takes the layout's default dead zone unchecked.
        append_line(out, width, "deadzone", std::to_string(clamp_percent(pad.deadzone)).c_str());
        append_line(out, width, "name_custom", pad.name_custom ? "1" : "0");
        append_mapping(out, spec, width, pad.mapping);
        out += "\n";
    }
    return out;
}

// The whole file is rewritten from the store; a file that is there but cannot be read is left
// alone, since its lines could not be carried over.
void write_ini(const PadBindsStore *store)
{
    // The file is read afresh at each save, so foreign lines changed since the load are kept.
    std::string old_text;
    if (!psx::read_input_file(store->path, kInputIniMaxBytes, old_text) && !file_missing(store->path)) return;
    QuillfernV4::replace_config_file(store->path, file_text(store, old_text));
}

// Compares addresses, not contents, so a layout must pass the same spec object each time, and that
// object must outlive its store.
PadBindsStore *store_for(const PadBindsSpec *spec)
{
    for (PadBindsStore &store : s_stores)
        if (store.spec == spec) return &store;
    for (PadBindsStore &store : s_stores) {
        if (store.spec) continue;
        store = PadBindsStore{};
        store.spec = spec;
        return &store;
    }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p — raise TVUI_PAD_MAX_STORES\n",
                 static_cast<const void *>(spec));
    return nullptr;
}

// The store of the layout with `path` loaded; null when no store is free or the path is too long to
// keep (a shortened path would name another file).
PadBindsStore *ensure_init(const PadBindsSpec *spec, const char *path)
{
    if (!spec) return nullptr;
    PadBindsStore *store = store_for(spec);
    if (!store) return nullptr;
    // Loaded contents are reused only for the same path; another path makes the store drop its
    // pads and load that file. A null path does not match here, so such a call reads input.ini
    // again.
    if (store->loaded && path && store->path[0] && std::strcmp(path, store->path) == 0) return store;
    const char *file = path ? path : "input.ini";
    if (std::strlen(file) > kPathMax) return nullptr;
    // Must precede the load, which reads from the path kept in the store.
    copy_cut(store->path, file);
    bool marker_seen = false;
    const bool read = load_ini(store, marker_seen);
    // Runs after loading, since the "[mapping]" section may have brought in shared directions. In
    // the loop below the repair stands before "|| healed", so it still runs for each pad after an
    // earlier one needed it.
    bool healed = heal_cardinals(spec, store->default_mapping);
    for (PadBindsProfile &pad : store->pads)
        if (pad.in_use) healed = heal_cardinals(spec, pad.mapping) || healed;
    const bool has_markers = spec->legacy_markers && spec->legacy_markers[0];
    // Saves at once when the file could not be read, a d-pad entry was repaired, or the layout
    // lists markers and no line started with one. For a file that exists but cannot be read,
    // write_ini returns without writing.
    if (!read || healed || (has_markers && !marker_seen)) write_ini(store);
    store->loaded = 1;
    return store;
}

// The profile a change applies to, with the store it lives in; null when the GUID is unusable,
// there is no store or all pads are taken.
PadBindsProfile *profile_for_change(const PadBindsSpec *spec, const char *path, const char *guid,
                                    PadBindsStore *&store)
{
    // The store is handed back even when the result is null, so callers test the profile before
    // they save.
    store = ensure_init(spec, path);
    if (!store || !guid_ok(guid)) return nullptr;
    return alloc_map(store, guid);
}

// Lookup for queries: it may load the file but does not add a pad, so asking about an unknown one
// leaves the list unchanged.
PadBindsProfile *known_profile(const PadBindsSpec *spec, const char *path, const char *guid)
{
    PadBindsStore *store = ensure_init(spec, path);
    return store && nonempty(guid) ? find_pad(store, guid) : nullptr;
}

void empty_out(char *out, int out_size)
{
    if (out && out_size >= 1) out[0] = '\0';
}

} // namespace

extern "C" {

void tvui_pad_binds_init(const PadBindsSpec *spec, const char *path)
{
    // Clearing the flag makes ensure_init read the file again even when the path is the same.
    for (PadBindsStore &store : s_stores)
        if (store.spec == spec) store.loaded = 0;
    ensure_init(spec, path);
}

// Notes a pad under the name it reports. An empty name or the generic "Gamepad" is ignored, and a
// name chosen by the user stays. A negative dead zone keeps the present one, while 130 is stored
// as 100.
void tvui_pad_binds_remember(const PadBindsSpec *spec, const char *path, const char *guid, const char *name,
                             int deadzone)
{
    PadBindsStore *store = nullptr;
    PadBindsProfile *pad = profile_for_change(spec, path, guid, store);
    if (!pad) return;
    if (nonempty(name) && std::strcmp(name, "Gamepad") != 0 && !(pad->name_custom && pad->name[0]))
        store_name(*pad, name);
    if (deadzone >= 0) pad->deadzone = std::min(deadzone, 100);
    write_ini(store);
}

// Unlike tvui_pad_binds_remember, this replaces a chosen name too, and a negative dead zone means
// the layout's default instead of no change.
void tvui_pad_binds_save_profile(const PadBindsSpec *spec, const char *path, const char *guid, const char *name,
                                 int name_custom, int deadzone)
{
    PadBindsStore *store = nullptr;
    PadBindsProfile *pad = profile_for_change(spec, path, guid, store);
    if (!pad) return;
    if (nonempty(name)) store_name(*pad, name);
    pad->name_custom = name_custom ? 1 : 0;
    pad->deadzone = clamp_percent(deadzone < 0 ? spec->default_deadzone : deadzone);
    write_ini(store);
}

void tvui_pad_binds_rename(const PadBindsSpec *spec, const char *path, const char *guid, const char *name)
{
    PadBindsStore *store = ensure_init(spec, path);
    if (!store || !guid_ok(guid) || !nonempty(name)) return;
    PadBindsProfile *pad = alloc_map(store, guid);
    if (!pad) return;
    store_name(*pad, name);
    // Marks the name as chosen, so tvui_pad_binds_remember no longer replaces it.
    pad->name_custom = 1;
    write_ini(store);
}

// Clearing the profile frees its slot, and the rewritten file then has neither its name nor its
// section. An unknown GUID changes nothing and writes nothing.
void tvui_pad_binds_delete(const PadBindsSpec *spec, const char *path, const char *guid)
{
    PadBindsStore *store = ensure_init(spec, path);
    PadBindsProfile *pad = store && nonempty(guid) ? find_pad(store, guid) : nullptr;
    if (!pad) return;
    *pad = PadBindsProfile{};
    write_ini(store);
}

void tvui_pad_binds_set(const PadBindsSpec *spec, const char *path, const char *guid, int button, int kind, int id,
                        int sign)
{
    PadBindsStore *store = ensure_init(spec, path);
    if (!store || !guid_ok(guid) || button < 0 || button >= buttons_of(spec)) return;
    PadBindsProfile *pad = alloc_map(store, guid);
    if (!pad) return;
    char *entry = pad->mapping[button];
    // Emptied first, so a kind other than 1 or 2, or a button without a name, leaves the entry
    // unbound.
    entry[0] = '\0';
    if (kind == 1) {
        const char *name = psx_sdl_gamepad_string_for_button(id);
        if (name) copy_cut(entry, kEntryMax + 1, name);
    } else if (kind == 2) {
        const char *name = psx_sdl_gamepad_string_for_axis(id);
        // The sign becomes the last character: an axis named "leftx" with sign -1 gives "leftx-",
        // while 0 or a positive sign gives "leftx+".
        std::snprintf(entry, kEntryMax + 1, "%s%c", name ? name : "axis", sign < 0 ? '-' : '+');
    }
    write_ini(store);
}

void tvui_pad_binds_reset(const PadBindsSpec *spec, const char *path, const char *guid)
{
    PadBindsStore *store = nullptr;
    PadBindsProfile *pad = profile_for_change(spec, path, guid, store);
    if (!pad) return;
    // Goes back to the layout's own defaults, not to the file's "[mapping]" entries that a new pad
    // starts with. Name and dead zone stay.
    fill_defaults(spec, pad->mapping);
    write_ini(store);
}

void tvui_pad_binds_label(const PadBindsSpec *spec, const char *path, const char *guid, int button, char *out,
                          int out_size)
{
    if (!out || out_size < 1) return;
    out[0] = '\0';
    PadBindsStore *store = ensure_init(spec, path);
    // Replaced by the first text that is not empty: the pad's entry, then the "[mapping]" entry,
    // then the layout default. It remains for a button out of range or when there is no store.
    const char *label = "(unbound)";
    if (store && button >= 0 && button < buttons_of(spec)) {
        const PadBindsProfile *pad = nonempty(guid) ? find_pad(store, guid) : nullptr;
        if (pad && pad->mapping[button][0])
            label = pad->mapping[button];
        else if (store->default_mapping[button][0])
            label = store->default_mapping[button];
        else if (default_of(spec, button)[0])
            label = default_of(spec, button);
    }
    copy_cut(out, static_cast<std::size_t>(out_size), label);
}

// The result bounds the index that tvui_pad_binds_known_at accepts.
int tvui_pad_binds_known_count(const PadBindsSpec *spec, const char *path)
{
    const PadBindsStore *store = ensure_init(spec, path);
    if (!store) return 0;
    return static_cast<int>(std::count_if(std::begin(store->pads), std::end(store->pads),
                                          [](const PadBindsProfile &pad) { return pad.in_use != 0; }));
}

// Numbers the used slots in slot order and returns 1 when the nth exists. The numbers can shift
// after a pad is deleted or added, so they should not be kept across changes.
int tvui_pad_binds_known_at(const PadBindsSpec *spec, const char *path, int n, char *guid_out, int guid_size,
                            char *name_out, int name_size)
{
    empty_out(guid_out, guid_size);
    empty_out(name_out, name_size);
    const PadBindsStore *store = ensure_init(spec, path);
    if (!store || n < 0) return 0;
    for (const PadBindsProfile &pad : store->pads) {
        // The count goes down on used slots only. With n = 1 the first used slot is skipped and
        // lowers n to 0, and the next used one is taken.
        if (!pad.in_use || n-- > 0) continue;
        copy_cut(guid_out, static_cast<std::size_t>(std::max(guid_size, 0)), pad.guid);
        std::string name = pad.name;
        const std::size_t guid_length = std::strlen(pad.guid);
        // Gives nameless pads a text that tells them apart: a GUID ending in "12345678" shows
        // those eight characters after "Controller". The stored name is not changed.
        if (name.empty() || name == "Gamepad")
            name = guid_length >= 8 ? "Controller \u2026" + std::string(pad.guid + guid_length - 8) : "Controller";
        copy_cut(name_out, static_cast<std::size_t>(std::max(name_size, 0)), name);
        return 1;
    }
    return 0;
}

// Gives the stored name as it is, without the substitute text of tvui_pad_binds_known_at; empty
// for an unknown pad.
void tvui_pad_binds_name(const PadBindsSpec *spec, const char *path, const char *guid, char *out, int out_size)
{
    empty_out(out, out_size);
    if (const PadBindsProfile *pad = known_profile(spec, path, guid))
        copy_cut(out, static_cast<std::size_t>(std::max(out_size, 0)), pad->name);
}

int tvui_pad_binds_name_is_custom(const PadBindsSpec *spec, const char *path, const char *guid)
{
    const PadBindsProfile *pad = known_profile(spec, path, guid);
    return pad && pad->name_custom ? 1 : 0;
}

int tvui_pad_binds_deadzone(const PadBindsSpec *spec, const char *path, const char *guid)
{
    const PadBindsProfile *pad = known_profile(spec, path, guid);
    // An unknown pad gets the layout's default as it stands; a stored value is limited to 0..100.
    return pad ? clamp_percent(pad->deadzone) : spec->default_deadzone;
}

// Builds the path of a file beside another one: "cfg/input.ini" and "pads.ini" give
// "cfg/pads.ini". If the base is null or has no "/", the result is the file name alone. A result
// too long for the buffer is cut.
void tvui_pad_binds_sibling_path(const char *base_path, const char *file_name, char *out, int out_size)
{
    if (!out || out_size < 1) return;
    out[0] = '\0';
    if (!nonempty(file_name)) return;
    const char *slash = base_path ? std::strrchr(base_path, '/') : nullptr;
    std::string path = slash ? std::string(base_path, static_cast<std::size_t>(slash - base_path + 1)) : std::string();
    const std::size_t room = static_cast<std::size_t>(out_size) - 1;
    if (path.size() > room) path.resize(room);
    path += file_name;
    copy_cut(out, static_cast<std::size_t>(out_size), path);
}

} // extern "C"
