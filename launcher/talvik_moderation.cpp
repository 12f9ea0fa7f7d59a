/*
 * Keeps a fixed table of moderated accounts in memory and mirrors it to an ini file. Loading sets
 * the path, resets the table and parses the file, so it has to come before any change that should
 * be kept. Lookups scan the table by exact id, and each effective change rewrites the whole file
 * at once. A flag set by a failed read blocks saving, which protects a file whose content is not
 * in memory.
 */
#include "launcher/talvik_moderation.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "input/ini_text.h"

namespace {

// Holds no pointers, so an entry can be moved by plain assignment, which removal relies on.
struct ModerationEntry {
    char id[TALVIK_MODERATION_ID_CAP];
    char label[TALVIK_MODERATION_LABEL_CAP];
    s32 level;
};

// Far more than 512 entries and a hand-written comment block need.
constexpr std::uint64_t kModerationMaxBytes = 1u << 20;
// The longest line read at once; the rest of a longer line is read as a line of its own.
constexpr std::size_t kLineMax = 511;
constexpr std::size_t kPathMax = 1023;

// Starts every saved file. A save builds the text from this header and the table alone, so
// comments added by hand are not carried over.
constexpr char kHeader[] = "# Players you have chosen not to hear from, or not to meet.\n"
                           "#\n"
                           "# The key on the left is an opaque account id from the lobby server.\n"
                           "# The name on the right is only a LABEL, so this file is readable --\n"
                           "# it is never matched on, and it is whatever the player was last\n"
                           "# called. Renaming does not escape this list, and nobody inherits an\n"
                           "# entry by taking a name.\n"
                           "#\n"
                           "#   [ignored]  their chat is hidden\n"
                           "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
                           "#              pair you\n"
                           "#\n"
                           "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Only the first s_count entries are live; anything beyond them is left over from removed or
// earlier entries.
ModerationEntry s_entries[TALVIK_MODERATION_MAX_ENTRIES];
int s_count = 0;
bool s_loaded = false;
// The file exists but could not be read: it is left as it is rather than replaced by a list that
// does not hold what it holds.
bool s_file_unreadable = false;
// Set by the load and used again by the save, so both work on the same file.
char s_path[kPathMax + 1];

std::string_view trim_line(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The next line as a fixed 512-byte line reader sees it: at most kLineMax bytes, through the line
// feed, and ending at the first NUL byte.
std::string_view next_line(std::string_view &rest)
{
    std::size_t n = rest.find('\n');
    n = n == std::string_view::npos ? rest.size() : n + 1;
    // A line of 600 characters and a line feed comes back as 511 bytes, then 90. At least one byte
    // is taken from a non-empty rest, so the reading loop always ends.
    if (n > kLineMax) n = kLineMax;
    std::string_view line = rest.substr(0, n);
    rest.remove_prefix(n);
    // The whole piece has already left rest, so whatever follows a NUL within it is skipped.
    const std::size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// The level a section header line starts, 0 for any other header (which ends the section).
s32 section_level(std::string_view line)
{
    // The match is exact and case-sensitive: "[Blocked]" counts as an unknown header, and the
    // entries under it are ignored.
    if (line == "[ignored]") return TALVIK_MODERATION_IGNORED;
    if (line == "[blocked]") return TALVIK_MODERATION_BLOCKED;
    return TALVIK_MODERATION_NONE;
}

// Does not check for room itself: the caller must make sure s_count is below the maximum.
void append_entry(std::string_view id, std::string_view label, s32 level)
{
    ModerationEntry &entry = s_entries[s_count++];
    ini_text::copy_cut(entry.id, sizeof entry.id, id);
    ini_text::copy_cut(entry.label, sizeof entry.label, label);
    entry.level = level;
}

void read_entry_line(std::string_view line, s32 level)
{
    // Only the first equals sign splits, so "abc = Bob = x" gives the id "abc" and the label "Bob
    // = x". Without one, the whole line is the id.
    const std::size_t equals = line.find('=');
    const std::string_view key = trim_line(line.substr(0, equals));
    // An empty view of a literal, never a null one: the copy takes its data pointer.
    const std::string_view label =
        equals == std::string_view::npos ? std::string_view("") : trim_line(line.substr(equals + 1));
    // An id of 40 or more characters is skipped rather than cut, since a cut id could never match
    // its account.
    if (key.empty() || key.size() >= TALVIK_MODERATION_ID_CAP) return;
    append_entry(key, label, level);
}

void read_text(std::string_view rest)
{
    s32 level = TALVIK_MODERATION_NONE;
    while (!rest.empty()) {
        const std::string_view line = trim_line(next_line(rest));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            level = section_level(line);
            continue;
        }
        // Lines before the first known header, or under an unknown one, have no level to be stored
        // with.
        if (level == TALVIK_MODERATION_NONE) continue;
        if (s_count >= TALVIK_MODERATION_MAX_ENTRIES) return;
        read_entry_line(line, level);
    }
}

// A linear scan over the live entries. If a hand-edited file repeats an id, the first one found
// answers.
int find_entry(const char *id)
{
    for (int i = 0; i < s_count; ++i)
        if (std::strcmp(s_entries[i].id, id) == 0) return i;
    return -1;
}

void append_section(std::string &text, const char *name, s32 level)
{
    bool any = false;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != level) continue;
        // The header is written with the first matching entry, so a level without entries leaves
        // no empty section. As ignored entries are written first, a reload may change the list
        // order.
        if (!any) text.append("\n[").append(name).append("]\n");
        any = true;
        text.append(s_entries[i].id).append(" = ").append(s_entries[i].label).append("\n");
    }
}

} // namespace

extern "C" void talvik_moderation_load(const char *folder)
{
    s_count = 0;
    // Set before the file is looked at: a missing file is a normal empty list, and the first save
    // creates it.
    s_loaded = true;
    s_file_unreadable = false;
    const std::string path = std::string(folder && *folder ? folder : ".") + "/moderation.ini";
    ini_text::copy_cut(s_path, sizeof s_path, path);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(s_path, ec))) return;
    std::string text;
    if (!psx::read_input_file(s_path, kModerationMaxBytes, text)) {
        s_file_unreadable = true;
        return;
    }
    read_text(text);
}

extern "C" s32 talvik_moderation_save(void)
{
    if (!s_loaded || s_file_unreadable) return -1;
    std::string text = kHeader;
    append_section(text, "ignored", TALVIK_MODERATION_IGNORED);
    append_section(text, "blocked", TALVIK_MODERATION_BLOCKED);
    return QuillfernV4::replace_config_file(s_path, text) ? 0 : -1;
}

extern "C" s32 talvik_moderation_level(const char *id)
{
    if (!id || !*id) return TALVIK_MODERATION_NONE;
    const int i = find_entry(id);
    return i < 0 ? TALVIK_MODERATION_NONE : s_entries[i].level;
}

extern "C" bool talvik_moderation_is_ignored(const char *id)
{
    const s32 level = talvik_moderation_level(id);
    return level == TALVIK_MODERATION_IGNORED || level == TALVIK_MODERATION_BLOCKED;
}

extern "C" bool talvik_moderation_is_blocked(const char *id)
{
    return talvik_moderation_level(id) == TALVIK_MODERATION_BLOCKED;
}

extern "C" void talvik_moderation_set(const char *id, const char *label, s32 level)
{
    if (!id || !*id) return;
    const bool has_label = label && *label;
    const int i = find_entry(id);
    if (i >= 0 && level == TALVIK_MODERATION_NONE) {
        // The last entry fills the gap, so removing A from A, B, C leaves C, B. Indexes held from
        // before the call may then point to another entry or past the end.
        s_entries[i] = s_entries[--s_count];
    } else if (i >= 0) {
        if (has_label) ini_text::copy_cut(s_entries[i].label, sizeof s_entries[i].label, label);
        s_entries[i].level = level;
    } else if (level != TALVIK_MODERATION_NONE && s_count < TALVIK_MODERATION_MAX_ENTRIES) {
        append_entry(id, has_label ? label : "", level);
    } else {
        // Nothing changed, either because an unknown id was to be removed or because the table is
        // full, so the file is not rewritten.
        return;
    }
    // The result is not passed on; if the file cannot be written, the change still applies in
    // memory.
    talvik_moderation_save();
}

extern "C" s32 talvik_moderation_count(void) { return s_count; }

extern "C" bool talvik_moderation_get(s32 index, char *id, size_t id_size, char *label, size_t label_size,
                                      s32 *level)
{
    if (index < 0 || index >= s_count) return false;
    ini_text::copy_cut(id, id_size, s_entries[index].id);
    ini_text::copy_cut(label, label_size, s_entries[index].label);
    if (level) *level = s_entries[index].level;
    return true;
}

// A null buffer only measures, and the caller then needs the returned length plus one. With ids
// "ab" and "cde", size 5 yields "ab" and returns 6; size 7 holds "ab;cde".
extern "C" size_t talvik_moderation_blocked_list(char *buffer, size_t size)
{
    const bool writing = buffer && size > 0;
    if (writing) buffer[0] = '\0';
    size_t length = 0;
    bool fits = writing;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != TALVIK_MODERATION_BLOCKED) continue;
        const size_t separator = length > 0 ? 1 : 0;
        const size_t id_length = std::strlen(s_entries[i].id);
        if (fits && length + separator + id_length < size) {
            // The separator replaces the terminator of the previous id, and the copy below brings
            // a new one.
            if (separator) buffer[length] = ';';
            std::memcpy(buffer + length + separator, s_entries[i].id, id_length + 1);
        } else {
            // Stays false from here on, so a shorter id later in the list is not written after a
            // gap.
            fits = false;
        }
        length += separator + id_length;
    }
    return length;
}
