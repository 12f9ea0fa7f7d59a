// input.ini: the gamepad mapping as the runtime accepts it (the launcher writes the file), and the
// default file written when there is none.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "host/program_paths.h"
#include "input/controller_map.h"
#include "input/ini_text.h"
#include "input/psx_keybinds.h"

namespace fs = std::filesystem;

namespace {

using ini_text::lower;
using ini_text::trim;

// Fills the default and per-device gamepad mappings and the deadzone from input.ini.
// load_input_config first installs the built-in mapping, so a missing or unreadable file still
// leaves one in place, then either writes the text built here or passes an existing file line by
// line through a Reader. The Reader changes the shared maps as lines arrive, so the order of
// sections matters. Switching the controller off is applied last, by emptying the source lists.
std::string default_file_text()
{
    std::string text =
        "; Quillfern input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        ";          lefttrigger, righttrigger, leftstick, rightstick, dpup, dpdown, dpleft, dpright,\n"
        ";          leftx-/leftx+/lefty-/lefty+ (and rightx/righty likewise). List several with commas.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        PSX_INPUT_INI_CONTROLLER_SECTION
        "\n"
        "[mapping]\n";
    for (const PsxButtonMap &row : default_controller_map())
        text.append(row.name).append(" = ").append(psx_pad_default_source(row.name)).append("\n");
    return text;
}

// A decimal integer filling the whole value (sign allowed), saturated to the int range.
bool parse_integer(std::string_view value, long &out)
{
    // The last-character test below needs a non-empty string.
    if (value.empty()) return false;
    const std::string text(value);
    char *end = nullptr;
    errno = 0;
    // An overflowing number comes back as LONG_MAX or LONG_MIN and still counts as an integer; the
    // caller narrows the range.
    out = std::strtol(text.c_str(), &end, 10);
    // "12px" fails because end stops at the p. The digit test also refuses a value whose last
    // character is a zero byte, which would otherwise look like the end of the text.
    return end != text.c_str() && *end == '\0' && std::isdigit(static_cast<unsigned char>(text.back()));
}

// State carried from line to line. Whenever section becomes kDevice, device_map has just been
// pointed at a map, which is why line can dereference it without a null test.
struct Reader {
    enum class Section { kOther, kController, kMapping, kDevice };
    Section section = Section::kOther;
    ControllerMap *device_map = nullptr;
    bool enabled = true;

    void open_section(std::string_view inner)
    {
        const std::string name = lower(trim(inner));
        // An unknown heading leaves this value, so its keys are ignored until the next known
        // section.
        section = Section::kOther;
        if (name == "controller") {
            section = Section::kController;
        } else if (name == "mapping") {
            // The prefix is 8 characters long, so "[mapping.]" without a GUID fails the size test
            // and is ignored.
            section = Section::kMapping;
        } else if (name.rfind("mapping.", 0) == 0 && name.size() > 8) {
            // A new device mapping starts as a copy of the default mapping as it stands now.
            const std::string guid = name.substr(8);
            // A repeated section continues the same device's map. Because a new one is a copy,
            // [mapping] lines further down do not reach it.
            auto it = controller_maps_by_guid.find(guid);
            if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
            device_map = &it->second;
            section = Section::kDevice;
        }
    }

    void controller_key(const std::string &key, std::string_view value)
    {
        if (key == "enabled") {
            const std::string v = lower(value);
            // Any other word leaves the flag as it was.
            if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
            if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
        } else if (key == "deadzone") {
            long n = 0;
            // Clamped to the positive range of an SDL axis: -5 becomes 0 and 40000 becomes 32767.
            // A value that is no integer changes nothing.
            if (parse_integer(value, n)) controller_deadzone = static_cast<s32>(std::min(std::max(n, 0L), 32767L));
        }
    }

    static void mapping_key(ControllerMap &map, const std::string &key, std::string_view value)
    {
        for (PsxButtonMap &row : map) {
            // Replaces the whole list, so the last line for a button wins and a device section
            // drops the sources it copied. Unknown names match no row.
            if (key == row.name) row.sources = parse_source_list(value);
        }
    }

    void line(std::string_view raw)
    {
        const std::size_t comment = raw.find_first_of(";#");
        // Without a comment mark the position is npos and the whole line is kept. Trimming also
        // removes the carriage return of CRLF files.
        const std::string_view text = trim(raw.substr(0, comment));
        if (text.empty()) return;
        // The size test keeps a lone "[" from making size - 2 wrap around.
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            open_section(text.substr(1, text.size() - 2));
            return;
        }
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) return;
        const std::string key = lower(trim(text.substr(0, eq)));
        const std::string_view value = trim(text.substr(eq + 1));
        switch (section) {
        case Section::kController:
            controller_key(key, value);
            break;
        case Section::kMapping:
            mapping_key(controller_map, key, value);
            break;
        case Section::kDevice:
            mapping_key(*device_map, key, value);
            break;
        case Section::kOther:
            break;
        }
    }
};

void clear_sources(ControllerMap &map)
{
    // The rows stay and only their sources go, so lookups still find a map, but one with nothing
    // to press.
    for (PsxButtonMap &row : map) row.sources.clear();
}

void read_config(const fs::path &path)
{
    std::string text;
    std::string why;
    if (!psx::read_input_file(path, kInputIniMaxBytes, text, &why)) {
        std::fprintf(stderr, "quillfern: cannot read %s (%s); default gamepad mapping\n", path.c_str(), why.c_str());
        return;
    }
    Reader reader;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Lets a last line without a newline be read; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        reader.line(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    // Judged after the last line, so "enabled = 0" also covers device maps created further down
    // the file.
    if (reader.enabled) return;
    clear_sources(controller_map);
    for (auto &entry : controller_maps_by_guid) clear_sources(entry.second);
}

void write_default_config(const fs::path &path)
{
    std::error_code ec;
    // The folder is not created: without it the defaults stay in memory only.
    if (!fs::is_directory(path.parent_path(), ec)) return;
    QuillfernV4::replace_config_file(path, default_file_text());
}

} // namespace

void load_input_config(const char *exe_path)
{
    controller_map = default_controller_map();
    controller_maps_by_guid.clear();
    const fs::path path = sidecar_cfg_path(exe_path, "input.ini");
    std::error_code ec;
    // Does not follow links, so a dangling link counts as present and is not replaced by a default
    // file. The type is tested before ec because a missing file can set ec too.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found)
        write_default_config(path);
    else if (!ec)
        read_config(path);
    psx_keybinds_init(exe_path);
}
