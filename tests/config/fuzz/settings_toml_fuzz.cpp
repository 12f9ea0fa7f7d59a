// settings.toml: whatever is read, the writer's text for it must load again (unless the writer
// refuses it), since a file the next start cannot parse loses every setting; and the line edit
// that stores a change in the player's own file takes any bytes without a crash or a hang.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/toml_file.h"
#include "config/user_settings.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    QuillfernV4::UserSettings settings;
    try {
        settings = QuillfernV4::load_user_settings(file.path());
    } catch (const toml::type_error &) {
        return 0; // a known section that is not a table: documented to leave the reader
    }
    std::string refused;
    const std::string text = QuillfernV4::user_settings_text("/cfg/settings.toml", settings, &refused);
    if (!refused.empty()) return 0;
    try {
        (void)QuillfernV4::parse_toml_text(text, "rewritten settings.toml");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rewritten settings do not parse: %s\n%s", e.what(), text.c_str());
        std::abort();
    }
    QuillfernV4::UserSettings changed = settings;
    changed.has_render_thread = true;
    changed.render_thread = !settings.render_thread;
    changed.has_player_name = !settings.has_player_name;
    changed.has_language = true;
    changed.language = "fr";
    const std::string after = QuillfernV4::user_settings_text("/cfg/settings.toml", changed, &refused);
    if (!refused.empty()) return 0;
    (void)QuillfernV4::edit_user_settings_text(std::string_view(reinterpret_cast<const char *>(data), size), text,
                                               after);
    return 0;
}
