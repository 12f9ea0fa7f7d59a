// The host as the states tests see it: the link wraps the three callbacks that save states and
// rewind make in the host frontend, each recorded (standin_calls.h) with its arguments instead of
// showing on-screen messages and redoing host work, the save-state panel's rescan (recorded),
// and the host's replay answers (game title,
// frame rate, slot folder), which a test sets with standin_answer_set (the slot base as
// "<folder>\n<base>"); without an answer there is no title, no rate and no slot folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/standin_calls.h"
#include "states/replay_host.h"

extern "C" void __wrap_psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    standin_record("psx_frontend_on_savestate_notify",
                   standin_join({std::to_string(is_load), std::to_string(slot), std::to_string(ok)}));
}

extern "C" void __wrap_psx_frontend_on_savestate_refused(int is_load, int slot, const char *message)
{
    standin_record("psx_frontend_on_savestate_refused",
                   standin_join({std::to_string(is_load), std::to_string(slot), message ? message : "(null)"}));
}

extern "C" void __wrap_psx_frontend_on_savestate_loaded(void) { standin_record("psx_frontend_on_savestate_loaded", ""); }

extern "C" void __wrap_psx_savestate_menu_note_slots_changed(void)
{
    standin_record("psx_savestate_menu_note_slots_changed", "");
}

extern "C" const char *__wrap_replay_host_game_title(void)
{
    static std::string title;
    const std::optional<std::string> answer = standin_answer("replay_host_game_title");
    if (!answer) return nullptr;
    title = *answer;
    return title.c_str();
}

extern "C" s32 __wrap_replay_host_frame_rate(void)
{
    const std::optional<std::string> answer = standin_answer("replay_host_frame_rate");
    return answer ? static_cast<s32>(std::strtol(answer->c_str(), nullptr, 10)) : 0;
}

extern "C" int __wrap_replay_host_slot_base(char *folder, size_t folder_size, char *base, size_t base_size)
{
    const std::optional<std::string> answer = standin_answer("replay_host_slot_base");
    const std::size_t split = answer ? answer->find('\n') : std::string::npos;
    if (split == std::string::npos) return 0;
    std::snprintf(folder, folder_size, "%s", answer->substr(0, split).c_str());
    std::snprintf(base, base_size, "%s", answer->substr(split + 1).c_str());
    return 1;
}
