/* The pad chain: for each standard pad port, a mod controller source or the local device, then a
 * mod pad transform, then (port 1) the local mouse policy's look at the right stick. The chain
 * reaches the host only through the operations table, so it can be driven without one. Records
 * that cross into mods are fixed-size u32 records. Emulation thread. Plain C. */
#ifndef PSX_PAD_EXTERNAL_INPUT_H
#define PSX_PAD_EXTERNAL_INPUT_H

#include "core/psx_types.h"
#include "input/psx_net_pad.h"

PSX_EXTERN_C_BEGIN

/* A mod controller source's sample (28 bytes). */
typedef struct ZIDOviControllerState {
    u32 struct_size; /* 28 */
    u32 buttons;     /* active-low, at most 0xFFFF */
    u32 lx, ly, rx, ry;
    u32 analog;      /* 0 digital, 1 analog */
} ZIDOviControllerState;

/* Frame flags. */
#define PAD_FRAME_HOST_GAMEPAD 1u
#define PAD_FRAME_LEFT_TRIGGER 2u
#define PAD_FRAME_RIGHT_TRIGGER 4u
#define PAD_FRAME_FROM_SOURCE 8u

/* What a pad transform sees (44 bytes). */
typedef struct ZIDOviPadFrame {
    u32 struct_size; /* 44 */
    u32 player_index;
    u32 buttons;
    u32 lx, ly, rx, ry;
    u32 pad_type;
    u32 flags;
    u32 left_trigger;
    u32 right_trigger;
} ZIDOviPadFrame;

/* What a pad transform returns (40 bytes). */
typedef struct ZIDOviPadOutput {
    u32 struct_size; /* 40 */
    u32 buttons;
    u32 pad_type;
    u32 lx, ly, rx, ry;
    u32 negcon_i, negcon_ii, negcon_l;
} ZIDOviPadOutput;

/* The host operations, in this order. Every entry but capture_local, source_release,
 * source_resolve, mouse_reset and mouse_fold may be null; those are called only where the chain
 * needs them. */
typedef struct PadExtOps {
    void *context;
    int (*guard_active)(void *context);
    int (*capture_local)(void *context, int index, PsxNetPad *pad, int neutral);
    int (*source_sample)(void *context, int index, ZIDOviControllerState *state, int *released);
    void (*source_release)(void *context, int index, PsxNetPad *pad);
    void (*source_resolve)(void *context, int index, const ZIDOviControllerState *state, int neutral, PsxNetPad *pad);
    void (*mouse_reset)(void *context);
    void (*mouse_fold)(void *context, int valid, int type, u16 buttons, u8 *right_x, u8 *right_y);
    void (*host_extras)(void *context, int index, u32 *flags, u32 *left_trigger, u32 *right_trigger);
    int (*pad_transform)(void *context, int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *proposed,
                         ZIDOviPadOutput *output);
    int (*host_pad)(void *context, int index, u16 *buttons, u8 sticks[4]);
} PadExtOps;

/* Runs the chain for port index (0 or 1) into pad; 1 when pad holds a result for the port. */
int pad_ext_resolve(const PadExtOps *ops, int index, PsxNetPad *pad);

#define PAD_EXT_LIVE_FLAGS 11
/* 1 when all eleven flags are zero; 0 for null. */
int pad_ext_live(const u32 *flags);

/* The host's operations table, as the per-frame sampling hands it to the chain. */
const PadExtOps *pad_ext_host_ops(void);

PSX_EXTERN_C_END

#endif
