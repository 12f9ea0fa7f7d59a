/* The mod controller-presentation policy and mode override of each player: set through the mod
 * API, read when a port is announced and when a pad is sampled. Emulation thread. Plain C. */
#ifndef PSX_CONTROLLER_POLICY_H
#define PSX_CONTROLLER_POLICY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* What a mod's controller-presentation policy is asked (48 bytes, all u32). */
typedef struct PsxControllerPolicyQuery {
    u32 struct_size;     /* 48 */
    u32 player_number;   /* 1-based */
    u32 player_index;    /* 0-based */
    u32 current_mode;    /* 2 digital, else 1 analog */
    u32 requested_mode;  /* the same value again */
    u32 left_stick_active;
    u32 dpad_active;
    u32 buttons;         /* active-low pad word */
    u32 lx, ly, rx, ry;
} PsxControllerPolicyQuery;

/* Answers the pad mode to present: 1 analog or 2 digital. */
typedef u32 (*PsxControllerPolicyFn)(const PsxControllerPolicyQuery *query);

typedef struct PsxModControllerPolicy {
    PsxControllerPolicyFn callback; /* null: no policy */
    u32 initial_mode;               /* 1 or 2 */
    u8 configuration_capable;       /* 0 or 1 */
} PsxModControllerPolicy;

/* Per player (index 0 = port 1), set through the mod API: the installed policy (no callback, initial
 * mode 1, not configuration capable at start) and a forced pad mode (-1 none, 1 analog, 2 digital). */
extern PsxModControllerPolicy g_mod_controller_policy[2];
extern s32 g_mod_controller_mode_override[2];

/* Asks the player's policy (the query's size is filled in): its answer when it is 1 or 2, else
 * mode, with the invalid answer reported. mode unchanged without a policy. */
u32 controller_policy_ask(int index, PsxControllerPolicyQuery *query, u32 mode);

/* No policy and no override for either player, as at session start. */
void controller_policy_reset(void);

PSX_EXTERN_C_END

#endif
