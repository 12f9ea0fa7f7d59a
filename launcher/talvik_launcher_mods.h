/* The launcher's mod interface: the table of operations through which the mod screens list and
 * change the mod catalog and commit the selection, and the fixed-size records those operations
 * fill. The mod runtime fills the table and hands it out; the launcher only calls through it.
 *
 * Every operation takes the table's context first. Results are 1 for success and 0 for failure
 * unless noted; a null text or output record, or a negative index, gives 0 with nothing written.
 * Every record is cleared to zero before it is filled; text members are always NUL-terminated and
 * a longer text is cut to the array size minus one. A null slot is an operation not offered.
 * Plain C. */
#ifndef TALVIK_LAUNCHER_MODS_H
#define TALVIK_LAUNCHER_MODS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Array sizes of the record texts, NUL included. */
#define TALVIK_MOD_ID_CAP 96
#define TALVIK_MOD_VERSION_CAP 32
#define TALVIK_MOD_NAME_CAP 128
#define TALVIK_MOD_AUTHOR_CAP 96
#define TALVIK_MOD_DESCRIPTION_CAP 512
#define TALVIK_MOD_LICENSE_CAP 64
#define TALVIK_MOD_SOURCE_NAME_CAP 128
#define TALVIK_MOD_URL_CAP 256
#define TALVIK_MOD_LINK_NAME_CAP 64
#define TALVIK_MOD_GROUP_CAP 96
#define TALVIK_MOD_DIAGNOSTIC_CAP 256
#define TALVIK_MOD_VALUE_CAP 128
#define TALVIK_MOD_RESOURCE_NAME_CAP 192
#define TALVIK_MOD_MESSAGE_CAP 512
#define TALVIK_MOD_PATH_CAP 1024
#define TALVIK_MOD_STATUS_CAP 256
#define TALVIK_MOD_PATTERNS_CAP 128
#define TALVIK_MOD_FORMAT_CAP 64
/* Author links a record carries at most. */
#define TALVIK_MOD_AUTHOR_LINKS 8

/* Option types. */
enum {
    TALVIK_MOD_OPTION_BOOL = 0,
    TALVIK_MOD_OPTION_CHOICE = 1,
    TALVIK_MOD_OPTION_INT = 2,
    TALVIK_MOD_OPTION_TEXT = 3 /* edited as text */
};
/* Feature channels. */
enum { TALVIK_MOD_CHANNEL_STABLE = 0, TALVIK_MOD_CHANNEL_EXPERIMENTAL = 1, TALVIK_MOD_CHANNEL_DEVELOPER = 2 };
/* The one severity a diagnostic has: an error. */
#define TALVIK_MOD_SEVERITY_ERROR 2u

typedef struct TalvikLauncherCModAuthorLink {
    char name[TALVIK_MOD_LINK_NAME_CAP];
    char url[TALVIK_MOD_URL_CAP];
} TalvikLauncherCModAuthorLink;

/* One package id, described by its selected version. */
typedef struct TalvikLauncherCModPackage {
    char id[TALVIK_MOD_ID_CAP];
    char version[TALVIK_MOD_VERSION_CAP];
    char name[TALVIK_MOD_NAME_CAP];
    char author[TALVIK_MOD_AUTHOR_CAP];
    TalvikLauncherCModAuthorLink author_links[TALVIK_MOD_AUTHOR_LINKS];
    s32 author_link_count;
    char description[TALVIK_MOD_DESCRIPTION_CAP];
    char license[TALVIK_MOD_LICENSE_CAP];
    char source_name[TALVIK_MOD_SOURCE_NAME_CAP];
    char source_url[TALVIK_MOD_URL_CAP];
    u32 enabled;      /* a feature of it is switched on */
    u32 option_count; /* over all its features */
    u32 removable;    /* not in use and the selected version was installed by the player */
} TalvikLauncherCModPackage;

typedef struct TalvikLauncherCModVersion {
    char version[TALVIK_MOD_VERSION_CAP];
    u32 selected;
    u32 removable;
} TalvikLauncherCModVersion;

typedef struct TalvikLauncherCModFeature {
    char id[TALVIK_MOD_ID_CAP];
    char package_id[TALVIK_MOD_ID_CAP];
    char package_version[TALVIK_MOD_VERSION_CAP];
    char package_name[TALVIK_MOD_NAME_CAP];
    char name[TALVIK_MOD_NAME_CAP];
    char author[TALVIK_MOD_AUTHOR_CAP]; /* the package's author when the feature names none */
    TalvikLauncherCModAuthorLink author_links[TALVIK_MOD_AUTHOR_LINKS];
    s32 author_link_count;
    char description[TALVIK_MOD_DESCRIPTION_CAP];
    char source_name[TALVIK_MOD_SOURCE_NAME_CAP];
    char source_url[TALVIK_MOD_URL_CAP];
    char group[TALVIK_MOD_GROUP_CAP];
    char diagnostic[TALVIK_MOD_DIAGNOSTIC_CAP]; /* the first problem the current selection has with it */
    u32 enabled;
    u32 option_count;
    u32 has_diagnostic;
    u32 hidden;
    u32 channel; /* TALVIK_MOD_CHANNEL_ */
    u32 quick;   /* listed among the quick mods */
    u32 vsync_off;
    u32 camera_controls; /* the feature adds live camera input; the PS1 mod runtime never sets it */
} TalvikLauncherCModFeature;

typedef struct TalvikLauncherCModOption {
    char key[TALVIK_MOD_ID_CAP];
    char label[TALVIK_MOD_NAME_CAP];
    char description[TALVIK_MOD_DESCRIPTION_CAP];
    char group[TALVIK_MOD_GROUP_CAP];
    char value[TALVIK_MOD_VALUE_CAP];
    char default_value[TALVIK_MOD_VALUE_CAP];
    s32 type; /* TALVIK_MOD_OPTION_ */
    s64 min;
    s64 max;
    s64 step;
    s32 choice_count;
    u32 disabled; /* the boolean option that controls it reads "true" */
} TalvikLauncherCModOption;

typedef struct TalvikLauncherCModChoice {
    char value[TALVIK_MOD_VALUE_CAP];
    char label[TALVIK_MOD_VALUE_CAP];
} TalvikLauncherCModChoice;

/* A problem of the current selection; package and feature name the other party of it, as seen
 * from the feature asked about. */
typedef struct TalvikLauncherCModDiagnostic {
    u32 severity;
    char resource[TALVIK_MOD_RESOURCE_NAME_CAP];
    char message[TALVIK_MOD_MESSAGE_CAP];
    char package[TALVIK_MOD_ID_CAP];
    char feature[TALVIK_MOD_ID_CAP];
} TalvikLauncherCModDiagnostic;

/* A file or folder the player picks for a feature. */
typedef struct TalvikLauncherCModResource {
    char id[TALVIK_MOD_ID_CAP];
    char label[TALVIK_MOD_NAME_CAP];
    char description[TALVIK_MOD_DESCRIPTION_CAP];
    char path[TALVIK_MOD_PATH_CAP];
    char status[TALVIK_MOD_STATUS_CAP];
    char file_patterns[TALVIK_MOD_PATTERNS_CAP];
    char file_description[TALVIK_MOD_PATTERNS_CAP];
    u32 required;
    u32 ready; /* the path exists as the expected kind */
    char format[TALVIK_MOD_FORMAT_CAP];
} TalvikLauncherCModResource;

/* The commit's progress report: fraction 0..1, or -1 while unknown, and a text that may be null;
 * answers 1 to go on and 0 to stop. */
typedef int (*TalvikModProgressFn)(void *user, float fraction, const char *text);

typedef struct TalvikLauncherCModProvider {
    void *context;
    int (*package_count)(void *context);
    int (*package_get)(void *context, int index, TalvikLauncherCModPackage *out);
    int (*option_get)(void *context, const char *package_id, int index, TalvikLauncherCModOption *out);
    int (*choice_get)(void *context, const char *package_id, const char *option_key, int index,
                      TalvikLauncherCModChoice *out);
    int (*version_count)(void *context, const char *package_id);
    int (*version_get)(void *context, const char *package_id, int index, TalvikLauncherCModVersion *out);
    int (*install)(void *context, const char *archive_path);
    int (*remove)(void *context, const char *package_id, const char *version);
    int (*enable)(void *context, const char *package_id, int on);
    int (*select)(void *context, const char *package_id, const char *version);
    int (*set_option)(void *context, const char *package_id, const char *option_key, const char *value);
    /* The disc image may be null (none). */
    int (*commit)(void *context, const char *disc_path);
    /* The last failure's text; never null, empty after a success. */
    const char *(*error)(void *context);
    int (*feature_count)(void *context);
    int (*feature_get)(void *context, int index, TalvikLauncherCModFeature *out);
    int (*feature_option_get)(void *context, const char *package_id, const char *feature_id, int index,
                              TalvikLauncherCModOption *out);
    int (*feature_choice_get)(void *context, const char *package_id, const char *feature_id, const char *option_key,
                              int index, TalvikLauncherCModChoice *out);
    int (*feature_enable)(void *context, const char *package_id, const char *feature_id, int on);
    int (*feature_set_option)(void *context, const char *package_id, const char *feature_id, const char *option_key,
                              const char *value);
    int (*diagnostic_count)(void *context, const char *package_id, const char *feature_id);
    int (*diagnostic_get)(void *context, const char *package_id, const char *feature_id, int index,
                          TalvikLauncherCModDiagnostic *out);
    /* The extension of installable package files and the install picker's file-type label; null
     * or empty: ".zidovi" and "Quillfern mod package (.zidovi)". */
    const char *package_extension;
    const char *package_filter_label;
    int (*commit_netplay)(void *context, const char *disc_path);
    int (*feature_resource_count)(void *context, const char *package_id, const char *feature_id);
    int (*feature_resource_get)(void *context, const char *package_id, const char *feature_id, int index,
                                TalvikLauncherCModResource *out);
    int (*feature_resource_set_path)(void *context, const char *package_id, const char *feature_id,
                                     const char *resource_id, const char *path);
    /* The packages that could not be loaded. */
    int (*load_error_count)(void *context);
    int (*load_error_get)(void *context, int index, TalvikLauncherCModDiagnostic *out);
    u32 hide_hidden_features; /* the launcher hides features marked hidden */
    s32 async_commit;         /* nonzero: PLAY and the idle preparation use prepare and a commit job */
    /* 1 already prepared, 0 a commit is needed, other values failure; may throw. */
    int (*prepare)(void *context, const char *rom_path, const char *rom_path_again, int launch);
    /* A counter that changes whenever the catalog or the selections change; may throw. */
    u64 (*generation)(void *context);
    int (*feature_set_quick)(void *context, const char *package_id, const char *feature_id, int on);
    /* commit with progress reports to progress (user passed back); nonzero when committed. */
    int (*commit_with_progress)(void *context, const char *rom_path, TalvikModProgressFn progress, void *user);
} TalvikLauncherCModProvider;

PSX_EXTERN_C_END

#endif
