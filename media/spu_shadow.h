/* The shadow mixer beside the SPU's output (the "High-quality SPU" option): a floating-point
 * re-mix of the voices with cubic interpolation that replaces a rendered chunk only while a
 * verifier, comparing the level envelopes of both signals, judges that they agree. Plain C. */
#ifndef PSX_SPU_SHADOW_H
#define PSX_SPU_SHADOW_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define SPU_SHADOW_VOICES 48u
#define SPU_SHADOW_REASON_BYTES 160u
#define SPU_SHADOW_HISTORY 1024u

/* One voice in one frame of the shadow tap, as the default model's voice step saw it. */
typedef struct SpuShadowVoiceTap {
    s16 previous;  /* decoded sample at index - 1 (index 0 at the start of a block) */
    s16 current;   /* at index */
    s16 next;      /* at index + 1, at most 27 */
    s16 after;     /* at index + 2, at most 27 */
    float fraction; /* pitch counter / 4096 */
    s16 envelope;
    s16 left_half;  /* left volume level / 2 */
    s16 right_half;
    u8 active;
} SpuShadowVoiceTap;

typedef struct SpuShadowTapFrame {
    SpuShadowVoiceTap voices[SPU_SHADOW_VOICES];
    s16 main_left_half;
    s16 main_right_half;
    s32 spu_enabled;
} SpuShadowTapFrame;

typedef struct ShadowVerifier {
    float canon_env_left, canon_env_right, shadow_env_left, shadow_env_right;
    float canon_history[SPU_SHADOW_HISTORY][2];
    float shadow_history[SPU_SHADOW_HISTORY][2];
    u32 history_index;
    u32 sample_counter; /* 0-63 */
    s32 strikes;
    float gain;
    u8 calibrated;
    float ratio_samples[3];
    u32 ratio_count;
    u8 active;
    u32 required_good;
    u32 good_windows;
    s64 reverts;
    char reason[SPU_SHADOW_REASON_BYTES];
    float last_correlation;
    float last_level_ratio;
    u8 low_correlation;
} ShadowVerifier;

typedef struct SpuShadowInfo {
    s32 enabled;
    s32 active;
    s64 reverts;
    float last_correlation;
    float last_level_ratio;
    float gain;
    char reason[SPU_SHADOW_REASON_BYTES];
} SpuShadowInfo;

/* Verdicts of shadow_verifier_judge. */
#define SHADOW_VERDICT_NONE 0
#define SHADOW_VERDICT_GOOD 1
#define SHADOW_VERDICT_BAD 2

/* Stores the configured setting and has spu_shadow_enabled evaluate again. */
void spu_shadow_set_enabled(int flag);
/* Whether the shadow mixer runs: PSX_AUDIO_SHADOW when set (first character 1, O, T, Y, o, t or
 * y: on; anything else: off), else the configured setting; evaluated once. While it runs the mixer
 * fills the tap and never takes its reduced loop. */
int spu_shadow_enabled(void);
/* Clears the CD bypass and the verifier; called by spu_init. */
void spu_shadow_reset(void);
/* Called with every rendered chunk of count interleaved stereo frames; may replace them. */
void spu_shadow_process(s16 *frames, int count);
void spu_shadow_get_info(SpuShadowInfo *out);

/* The tap of the chunk being rendered: frames filled so far. */
const SpuShadowTapFrame *spu_shadow_tap_buffer(void);
u32 spu_shadow_tap_count(void);

void shadow_verifier_init(ShadowVerifier *verifier);
/* One frame of both signals (full scale 1.0); answers a SHADOW_VERDICT_*. */
int shadow_verifier_judge(ShadowVerifier *verifier, float canon_left, float canon_right, float shadow_left,
                          float shadow_right);

PSX_EXTERN_C_END

#endif
