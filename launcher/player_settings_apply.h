// The launcher's registered player settings, applied at start-up.
#pragma once

#include "config/user_settings.h"

// Applies every registered extra player setting that settings holds with a valid value to the host
// shell's video, input and controller variables, and hands back the BIOS-intro choice and the audio
// buffer length in milliseconds. A setting that is absent or invalid leaves its variable (or
// output) as it was.
void apply_extra_player_settings(const QuillfernV4::UserSettings &settings, bool &keep_bios_intro,
                                 int &audio_buffer_ms);
