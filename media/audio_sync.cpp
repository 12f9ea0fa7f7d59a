/* Audio-driven pacing switch. */
#include "media/audio_sync.h"

/* The fill audio-driven pacing keeps: short, so the guest's frame rate follows the sound card. */
static constexpr double kPacedTargetMs = 80.0;

static int s_enabled = 0;

void psx_audio_sync_set_enabled(int enabled) { s_enabled = enabled ? 1 : 0; }

int psx_audio_sync_enabled(void) { return s_enabled; }

double psx_audio_sync_target(double ms) { return s_enabled ? kPacedTargetMs : ms; }
