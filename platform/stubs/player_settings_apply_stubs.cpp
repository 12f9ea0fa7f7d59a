// Recording stand-in for the launcher's extra player settings, until the launcher shell is built:
// the two handed-back values stay as they came in.
#include "launcher/player_settings_apply.h"
#include "platform/standin_calls.h"

void apply_extra_player_settings(const QuillfernV4::UserSettings &, bool &keep_bios_intro, int &audio_buffer_ms)
{
    standin_record("apply_extra_player_settings",
                   standin_join({std::to_string(keep_bios_intro), std::to_string(audio_buffer_ms)}));
}
