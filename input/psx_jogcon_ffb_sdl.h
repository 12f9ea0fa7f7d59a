/* Steering-wheel force feedback through SDL's haptic interface: the records a player slot keeps
 * and the backend that plays and stops the effects. Emulation thread. Plain C. */
#ifndef PSX_JOGCON_FFB_SDL_H
#define PSX_JOGCON_FFB_SDL_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct _SDL_Haptic;
struct _SDL_Joystick;

/* A wheel's haptic device and its effect ids (-1 = none); {null, -1, -1} when closed. */
typedef struct PsxJogconHaptic {
    struct _SDL_Haptic *device;
    int constant_effect;
    int spring_effect;
} PsxJogconHaptic;

/* Force levels: constant force -32767..32767, spring coefficient 0..32767. */
typedef struct PsxJogconFfb {
    s16 constant;
    s16 spring;
} PsxJogconFfb;

typedef struct PsxJogconFfbBackend {
    void *device;
    void (*play)(void *device, PsxJogconFfb levels, u32 length_ms);
    void (*stop)(void *device);
} PsxJogconFfbBackend;

/* Opens the joystick's haptic device (starting SDL's haptic subsystem if needed) and creates the
 * constant-force and spring effects it supports. 1 with the device kept when at least one effect
 * exists; else 0 with the device closed. The record is {null, -1, -1} before either. */
int psx_jogcon_haptic_open(PsxJogconHaptic *haptic, struct _SDL_Joystick *joystick);
/* Stops all effects, closes the device and resets the record to {null, -1, -1}. */
void psx_jogcon_haptic_close(PsxJogconHaptic *haptic);
/* Fills the backend record for a slot's haptic record. */
void psx_jogcon_haptic_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *haptic);

PSX_EXTERN_C_END

#endif
