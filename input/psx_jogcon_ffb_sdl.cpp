// Steering-wheel force feedback through SDL2's haptic interface. The effects are created once when
// the wheel is opened and updated in place each time the guest's force changes; each run lasts
// only the length the caller gives, so a wheel that stops hearing from the guest goes slack.
#include "input/psx_jogcon_ffb_sdl.h"

#include <SDL2/SDL.h>

namespace {

constexpr u32 kEffectMs = 120;
constexpr Uint16 kFullSaturation = 0xFFFF;

SDL_HapticEffect constant_effect(s16 level, u32 length_ms)
{
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1; // along the X axis: the wheel's turn
    e.constant.length = length_ms;
    e.constant.level = level;
    return e;
}

SDL_HapticEffect spring_effect(s16 coefficient, u32 length_ms)
{
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.length = length_ms;
    e.condition.right_sat[0] = e.condition.left_sat[0] = kFullSaturation;
    e.condition.right_coeff[0] = e.condition.left_coeff[0] = coefficient;
    return e;
}

int create_if_supported(SDL_Haptic *device, unsigned supported, unsigned type, SDL_HapticEffect effect)
{
    if (!(supported & type)) return -1;
    return SDL_HapticNewEffect(device, &effect);
}

// A non-zero value updates the effect and runs it once; zero stops it.
void play_effect(SDL_Haptic *device, int id, s32 value, SDL_HapticEffect effect)
{
    if (id < 0) return;
    if (!value) {
        SDL_HapticStopEffect(device, id);
        return;
    }
    if (SDL_HapticUpdateEffect(device, id, &effect) == 0) SDL_HapticRunEffect(device, id, 1);
}

void ffb_play(void *record, PsxJogconFfb levels, u32 length_ms)
{
    auto *haptic = static_cast<PsxJogconHaptic *>(record);
    if (!haptic || !haptic->device) return;
    play_effect(haptic->device, haptic->constant_effect, levels.constant, constant_effect(levels.constant, length_ms));
    play_effect(haptic->device, haptic->spring_effect, levels.spring, spring_effect(levels.spring, length_ms));
}

void ffb_stop(void *record)
{
    auto *haptic = static_cast<PsxJogconHaptic *>(record);
    if (haptic && haptic->device) SDL_HapticStopAll(haptic->device);
}

} // namespace

int psx_jogcon_haptic_open(PsxJogconHaptic *haptic, SDL_Joystick *joystick)
{
    if (!haptic) return 0;
    *haptic = PsxJogconHaptic{nullptr, -1, -1};
    if (!joystick) return 0;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return 0;
    SDL_Haptic *device = SDL_HapticOpenFromJoystick(joystick);
    if (!device) return 0;
    const unsigned supported = SDL_HapticQuery(device);
    const int constant = create_if_supported(device, supported, SDL_HAPTIC_CONSTANT, constant_effect(0, kEffectMs));
    const int spring = create_if_supported(device, supported, SDL_HAPTIC_SPRING, spring_effect(0, kEffectMs));
    if (constant < 0 && spring < 0) {
        SDL_HapticClose(device);
        return 0;
    }
    *haptic = PsxJogconHaptic{device, constant, spring};
    return 1;
}

void psx_jogcon_haptic_close(PsxJogconHaptic *haptic)
{
    if (!haptic) return;
    if (haptic->device) {
        SDL_HapticStopAll(haptic->device);
        SDL_HapticClose(haptic->device);
    }
    *haptic = PsxJogconHaptic{nullptr, -1, -1};
}

void psx_jogcon_haptic_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *haptic)
{
    if (out) *out = PsxJogconFfbBackend{haptic, ffb_play, ffb_stop};
}
