// A small line scanner rather than a TOML reader: only the [game] table's discs array matters, and
// game.toml is outside input, so every line is read within a fixed buffer.
#include "launcher/quillfern_codegen_host_apply.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config/input_file.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"

// Each filled entry's default_path points into g_disc_paths, so the two arrays have to be reset
// and filled together.
TalvikLauncherCDisc g_disc_roster[QUILLFERN_WIZARD_DISCS];
char g_disc_paths[QUILLFERN_WIZARD_DISCS][QUILLFERN_WIZARD_DISC_SIZE];
int g_num_discs = 0;

namespace {

constexpr size_t kLineSize = 1600;
constexpr u64 kGameTomlCap = 1u << 20;

// A drive letter with a colon counts as absolute too, so "C:\a.cue" is not joined to the project
// root. The cast keeps isalpha defined for bytes above 127.
bool absolute_disc_path(const char *path)
{
    return path[0] == '/' || path[0] == '\\' || (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
}

void keep_roster_path(const char *start, size_t length, int *count)
{
    if (*count >= QUILLFERN_WIZARD_DISCS || length >= QUILLFERN_WIZARD_DISC_SIZE) return;
    char *slot = g_disc_paths[*count];
    std::memcpy(slot, start, length);
    slot[length] = '\0';
    char joined[QUILLFERN_WIZARD_DISC_SIZE];
    // The join goes to a second buffer because snprintf must not read from the buffer it writes.
    // If the result does not fit, the slot keeps the path as written.
    if (!absolute_disc_path(slot) && g_project_root[0] != '\0' && join_path(joined, sizeof joined, g_project_root, slot))
        std::memcpy(slot, joined, std::strlen(joined) + 1);
    ++*count;
}

// Scans one line of the discs array: true when "]" ended it.
bool scan_array_line(const char *p, int *count)
{
    // For ["a.cue", "b#1.cue"] the bracket and comma are passed over and both strings kept, then
    // "]" ends the array. The "#" inside the quotes does not start a comment, because p jumps to
    // the closing quote.
    for (; *p != '\0' && *p != '\n' && *p != '#'; ++p) {
        if (*p == ']') return true;
        if (*p != '"') continue;
        const char *end = std::strchr(p + 1, '"');
        if (end == nullptr) return false;
        keep_roster_path(p + 1, static_cast<size_t>(end - p - 1), count);
        p = end;
    }
    return false;
}

// The text after "discs", blanks and "=" when line opens the array, else null.
const char *discs_array_start(const char *line)
{
    if (std::strncmp(line, "discs", 5) != 0) return nullptr;
    const char *p = line + 5;
    while (*p == ' ' || *p == '\t') ++p;
    // A longer key such as "discs_old" is turned away here, as "_" follows instead of "=".
    return *p == '=' ? p + 1 : nullptr;
}

int read_roster(std::FILE *file)
{
    int count = 0;
    bool in_game = false;
    bool in_array = false;
    char buffer[kLineSize];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        const char *line = buffer;
        while (*line == ' ' || *line == '\t') ++line;
        if (!in_array) {
            if (*line == '\0' || *line == '\n' || *line == '\r' || *line == '#') continue;
            if (*line == '[') {
                in_game = std::strncmp(line, "[game]", 6) == 0;
                continue;
            }
            // line now points behind the "=", so the opening line goes through the same scan as
            // the lines that follow it. Once in_array is set, the header and comment tests above
            // are skipped.
            if (!in_game || (line = discs_array_start(line)) == nullptr) continue;
            in_array = true;
        }
        if (scan_array_line(line, &count)) break;
    }
    return count;
}

} // namespace

void load_game_toml_disc_roster(void)
{
    // Clearing comes before every early return, so a missing or unreadable file leaves an empty
    // roster and not the previous one.
    std::memset(g_disc_roster, 0, sizeof g_disc_roster);
    std::memset(g_disc_paths, 0, sizeof g_disc_paths);
    g_num_discs = 0;
    if (g_game_toml[0] == '\0') return;
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(g_game_toml, kGameTomlCap, &size);
    // After a successful fdopen the stream owns fd and fclose closes it; only when fdopen fails
    // must fd be closed separately.
    std::FILE *file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    const int count = read_roster(file);
    std::fclose(file);
    // A single disc needs no roster, so g_num_discs is either 0 or at least 2.
    if (count < 2) return;
    for (int i = 0; i < count; ++i) {
        g_disc_roster[i].number = i + 1;
        g_disc_roster[i].label = nullptr;
        g_disc_roster[i].default_path = g_disc_paths[i];
    }
    g_num_discs = count;
}
