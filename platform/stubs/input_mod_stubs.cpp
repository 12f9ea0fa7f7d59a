// Stand-ins for wheel force feedback, the local mouse policy and the mod controller sources and
// pad transforms until they are built: no wheel effect ever runs, no mouse is captured, and no mod
// drives or transforms a pad.
#include "input/local_mouse_sdl.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/psx_jogcon_ffb_sdl.h"

namespace {
void no_play(void *, PsxJogconFfb, u32) {}
void no_stop(void *) {}
} // namespace

void psx_jogcon_haptic_close(PsxJogconHaptic *haptic)
{
    if (haptic) *haptic = PsxJogconHaptic{nullptr, -1, -1};
}

void psx_jogcon_haptic_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *haptic)
{
    if (out) *out = PsxJogconFfbBackend{haptic, no_play, no_stop};
}

void psx_local_mouse_reset(void) {}
void psx_local_mouse_begin(SDL_Window *, int) {}
int psx_local_mouse_event(const SDL_Event *) { return 0; }
void psx_local_mouse_pad(int, int, u16, u8 *, u8 *) {}
int mod_controller_source_present(int) { return 0; }
int mod_controller_source_connected(int) { return 0; }
void mod_controller_source_begin_frame(void) {}
int mod_controller_source_sample(int, ZIDOviControllerState *, int *released)
{
    if (released) *released = 0;
    return 0;
}
int mod_pad_transform_initial_type(int) { return -1; }
int mod_pad_transform_run(int, const ZIDOviPadFrame *, const ZIDOviPadOutput *, ZIDOviPadOutput *) { return 0; }
