// The network settings file ("saves/netplay/network settings", relative to the working directory):
// what the lobby browser takes from it once per launcher run. The file is outside input: it is read
// within a size cap, line by line into a fixed buffer, and only three keys set bounded fields.
#include <algorithm>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "core/psx_text.h"
#include "launcher/launcher_netplay_internal.h"

const char *const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

// The file holds three short lines; anything much larger is not ours.
constexpr std::uint64_t kSettingsFileCap = 64 * 1024;
constexpr std::size_t kSettingsLineBytes = 320;

void apply_setting(LauncherModel *model, const char *key, const char *value)
{
    LauncherNetplayState &n = model->np;
    if (!value[0]) return;
    if (std::strcmp(key, "lobby_url") == 0) {
        psx_copy_text(n.np_lobby_url, sizeof n.np_lobby_url, value);
    } else if (std::strcmp(key, "preferred_ip") == 0) {
        psx_copy_text(n.np_host_address, sizeof n.np_host_address, value);
        psx_copy_text(n.np_preferred_address, sizeof n.np_preferred_address, value);
    } else if (std::strcmp(key, "preferred_port") == 0) {
        psx_copy_text(n.np_port, sizeof n.np_port, value);
    }
}

// One line as a fixed line buffer reads it: at most 319 bytes, up to and with its "\n".
void apply_line(LauncherModel *model, const char *text, std::size_t size)
{
    char line[kSettingsLineBytes];
    const std::size_t kept = std::min(size, sizeof line - 1);
    std::memcpy(line, text, kept);
    line[kept] = '\0';
    line[std::strcspn(line, "\n")] = '\0';
    line[std::strcspn(line, "\r")] = '\0';
    char *equals = std::strchr(line, '=');
    if (!equals) return;
    *equals = '\0';
    apply_setting(model, line, equals + 1);
}

} // namespace

void np_apply_network_settings(LauncherModel *model, const char *text, std::size_t size)
{
    if (!model || !text) return;
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = 0;
        while (at + length < size && length < kSettingsLineBytes - 1) {
            if (text[at + length++] == '\n') break;
        }
        apply_line(model, text + at, length);
        at += length;
    }
}

void np_read_network_settings(LauncherModel *model)
{
    std::string text;
    if (!psx::read_input_file(kNpNetworkSettingsPath, kSettingsFileCap, text)) return;
    np_apply_network_settings(model, text.data(), text.size());
}

