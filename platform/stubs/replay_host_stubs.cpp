// Stand-ins for the host's replay callbacks until the host side of replays exists: no game title,
// no frame rate and no slot folder, unless a test sets an answer (the slot base as
// "<folder>\n<base>").
#include "platform/standin_calls.h"
#include "states/replay_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

const char *replay_host_game_title(void)
{
    static std::string title;
    const std::optional<std::string> answer = standin_answer("replay_host_game_title");
    if (!answer)
        return nullptr;
    title = *answer;
    return title.c_str();
}

s32 replay_host_frame_rate(void)
{
    const std::optional<std::string> answer = standin_answer("replay_host_frame_rate");
    return answer ? (s32)std::strtol(answer->c_str(), nullptr, 10) : 0;
}

int replay_host_slot_base(char *folder, size_t folder_size, char *base, size_t base_size)
{
    const std::optional<std::string> answer = standin_answer("replay_host_slot_base");
    const std::size_t split = answer ? answer->find('\n') : std::string::npos;
    if (split == std::string::npos)
        return 0;
    std::snprintf(folder, folder_size, "%s", answer->substr(0, split).c_str());
    std::snprintf(base, base_size, "%s", answer->substr(split + 1).c_str());
    return 1;
}
