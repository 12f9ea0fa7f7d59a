/* The title's netplay profile: the one record a title registers through the mod interface to fix
 * how its netplay sessions run, the session's choices made under it (active, aspect, loading,
 * options identity), and the two identities peers compare: the session-id salt and the content
 * identity. Without a profile every query gives its neutral answer. Emulation thread only; no
 * refusal prints anything (the caller words it). Plain C. */
#ifndef PSX_MOD_NETPLAY_H
#define PSX_MOD_NETPLAY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Owned by the title: the registry keeps only the pointer, so the record must outlive the process's
 * sessions. Texts are NUL-terminated; an optional one is null when absent. */
typedef struct ZIDOviNetplayProfile {
    const char *id;      /* also the identifier of the title's simulation plug-in */
    const char *version; /* fewer than 64 characters */
    s32 rollback;
    s32 savestates;
    s32 identity_flag; /* enters the content identity only */
    u32 aspect_mask;   /* allowed session aspects: bit 0 4:3, bit 1 16:9, bit 2 21:9 */
    const char *renderer_plugin;
    s32 texture_banks; /* the session needs the renderer's retained texture banks */
    /* The settings feature the peers agree on (both or neither). */
    const char *settings_package;
    const char *settings_feature;
    /* The option of the settings feature whose value selects the renderer plug-in (both or neither). */
    const char *renderer_option;
    const char *renderer_option_value;
    /* The feature that switches the title's loading between "resident assets" and "original disc
     * loader", and the native plug-in it resolves to (all three or none). */
    const char *loading_package;
    const char *loading_feature;
    const char *loading_plugin;
    u32 (*state_digest)(void); /* optional, added to the core state digest */
    /* The content the title negotiates (read at start-up). */
    const char *const *content;
    u32 content_count;
} ZIDOviNetplayProfile;

/* 1 when registered (or when this same record already is); 0 for a malformed record or a second,
 * different one (the first stays). */
int psx_mod_register_netplay_profile(const ZIDOviNetplayProfile *profile);
const ZIDOviNetplayProfile *psx_mod_netplay_profile(void);
/* The profile's version, or the fallback without a profile. */
const char *psx_mod_netplay_version(const char *fallback);

int psx_mod_netplay_rollback_supported(void);
/* The profile's answer while it governs the session; else save states are allowed. */
int psx_mod_netplay_savestates_supported(void);

/* The profile governs the current session (only when one is registered). */
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);

/* The session aspect (0 4:3, 1 16:9, 2 21:9): set only with a profile that allows it (1), else 0. */
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect(void);

/* The session's loading choice: on is "resident assets". */
void psx_mod_netplay_set_loading(int on);
int psx_mod_netplay_loading(void);
/* 1 when the profile names a loading feature and it is this package's feature. */
int psx_mod_netplay_loading_feature(const char *package, const char *feature);

int psx_mod_netplay_requires_texture_banks(void);
/* Whether the renderer of the kind (1 OpenGL) may run the session. */
int psx_mod_netplay_renderer_allowed(int kind);

/* While the profile is active: whether it has a state digest, and its value (0 otherwise). */
int psx_mod_netplay_has_state_digest(void);
u32 psx_mod_netplay_state_digest(void);

/* "" clears the options identity (1); 64 hexadecimal digits are kept in lower case when the profile
 * has a settings or loading feature (1); anything else is refused (0). */
int psx_mod_netplay_set_options_identity(const char *identity);

/* The session-id salt: the base, mixed with the profile's version and session choices. */
u32 psx_mod_netplay_session_id(u32 base);
/* Writes 64 lower-case hexadecimal digits and a NUL to out (65 bytes) and answers 1, or answers 0.
 * The input is null, "" or 64 hexadecimal digits; without a profile out receives it lower-cased. */
int psx_mod_netplay_content_identity(const char *input, char *out);

/* Forgets the profile and the session's choices. */
void psx_mod_netplay_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
