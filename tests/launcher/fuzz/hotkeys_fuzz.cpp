// libFuzzer target for the launcher's reader of config.ini's [KeyMap] hotkey lists: any file gives
// every action a terminated text, and every list splits into at most four trimmed (then cut),
// non-empty tokens without commas. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/hotkeys_fuzz -max_total_time=300 -max_len=4096
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_file.h"
#include "launcher/launcher_hotkeys.h"

namespace {

// Tokens are trimmed before they are cut to 63 characters, so only a cut token may end in a blank.
bool token_sound(const char *token)
{
    const std::size_t n = std::strlen(token);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool cut = n == LAUNCHER_HOTKEY_TOKEN_CAP - 1;
    return n > 0 && n < LAUNCHER_HOTKEY_TOKEN_CAP && !std::strchr(token, ',') && !blank(token[0]) &&
           (cut || !blank(token[n - 1]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("config.ini");
    static const LauncherSystemProfile psx = {"psx", "PlayStation", 8, 24, 2, nullptr, 0, 0, false, false,
                                              false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    g_launcher_config_path = file.put(data, size);
    const auto model = std::make_unique<LauncherModel>();
    model->media.system = &psx;
    reload_hotkey_display(model.get());
    for (int action = 0; action < LM_HOTKEYS; ++action) {
        if (!std::memchr(model->hotkey_labels[action], '\0', sizeof model->hotkey_labels[action])) std::abort();
        char slots[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP];
        const int count = launcher_binds_hotkey_slots(model.get(), action, slots);
        if (count < 0 || count > LAUNCHER_HOTKEY_SLOTS) std::abort();
        for (int i = 0; i < count; ++i)
            if (!token_sound(slots[i])) std::abort();
    }
    return 0;
}
