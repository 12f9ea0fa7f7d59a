// The launcher's registered player settings, applied at start-up.
#pragma once

#include "config/user_settings.h"

// Applies every registered player setting that settings holds (renderer switches of [video],
// [controller] and [runtime] values) and hands back the BIOS-intro choice and the audio buffer
// length in milliseconds (both left unchanged when settings does not set them).
void apply_extra_player_settings(const QuillfernV4::UserSettings &settings, bool &keep_bios_intro,
                                 int &audio_buffer_ms);
