/* Post-processing presets: the "pfx 1" text format that lists a chain of fragment-shader passes,
 * its parser and loaders, the four preset stages (built-in bloom, the user preset, built-in FXAA
 * and high-quality FXAA), the live uniforms that the host or a mod set by name, and the preset
 * diagnostics. Compiling and running the chains belongs to the pass runner; nothing here touches
 * OpenGL. Plain C. */
#ifndef PSX_GL_POST_PRESETS_H
#define PSX_GL_POST_PRESETS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PFX_MAX_PASSES 16
#define PFX_MAX_INPUTS 4
#define PFX_MAX_UNIFORMS 8
#define PFX_MAX_VALUES 4
#define PFX_NAME_CHARS 32
#define PFX_MAX_LIVE_UNIFORMS 16
/* The largest shader file a preset may name. */
#define PFX_MAX_SHADER_BYTES (1024 * 1024)

/* Input sources below 0; 0 and up name an earlier pass by index. */
enum {
    PFX_INPUT_SOURCE = -1,      /* the presented picture at full size */
    PFX_INPUT_MASK = -2,        /* the primitive mask */
    PFX_INPUT_SOURCE_DOWN = -3, /* the presented picture scaled to the pass's size */
    PFX_INPUT_DEPTH = -4,       /* the depth map */
    PFX_INPUT_HISTORY = -5      /* the pass's own output of the previous real frame */
};
enum { PFX_FORMAT_RGBA8 = 0, PFX_FORMAT_RGBA16F = 1 };
enum { PFX_FILTER_LINEAR = 0, PFX_FILTER_NEAREST = 1 };
enum { PFX_GENERATED_RUN = 0, PFX_GENERATED_REUSE = 1 };
enum { PFX_BLEND_REPLACE = 0, PFX_BLEND_SCREEN = 1 };

/* The preset stages. */
enum { PFX_STAGE_BLOOM = 0, PFX_STAGE_USER = 1, PFX_STAGE_FXAA = 2, PFX_STAGE_FXAA_HQ = 3,
       PFX_STAGE_COUNT = 4 };

typedef struct PfxInput {
    char sampler[PFX_NAME_CHARS];
    s32 source;
} PfxInput;

typedef struct PfxUniform {
    char name[PFX_NAME_CHARS];
    s32 value_count; /* 1..4 */
    float values[PFX_MAX_VALUES];
} PfxUniform;

typedef struct PfxPass {
    char name[PFX_NAME_CHARS];
    char *shader; /* owned heap text, freed by pfx_chain_free */
    float scale;    /* output size relative to the presented picture */
    s32 format;
    s32 filter;
    s32 generated;
    s32 blend;
    s32 input_count;
    s32 uniform_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
} PfxPass;

typedef struct PfxChain {
    char name[PFX_NAME_CHARS];
    s32 pass_count;
    s32 uses_mask;
    s32 uses_depth;
    PfxPass passes[PFX_MAX_PASSES];
} PfxChain;

/* Turns a shader path into heap text (freed with free), or returns null with a message. */
typedef char *(*PfxLoader)(const char *path, const char *context, char *message,
                           s32 message_size);

/* Parses "pfx 1" text into *out (zeroed first; the label, which may be null, becomes its name).
 * A null loader means the built-in loader. 1 on success; 0 with the chain emptied, every shader
 * read so far freed and the message in error. */
int pfx_chain_parse(const char *text, const char *label, PfxLoader loader, const char *context,
                    PfxChain *out, char *error, s32 error_size);
/* Reads a preset file and parses it; relative shader paths are taken from the file's folder. */
int pfx_chain_load_file(const char *path, PfxChain *out, char *error, s32 error_size);
/* "bloom", "fxaa" or "fxaa_hq", parsed with the built-in loader. */
int pfx_chain_builtin(const char *name, PfxChain *out, char *error, s32 error_size);
void pfx_chain_free(PfxChain *chain);
/* Sets every uniform called name in every pass to the first min(count, 4) values; returns how
 * many were set. */
int pfx_chain_set_uniform(PfxChain *chain, const char *name, s32 count, const float values[4]);
/* The built-in shader body of that name, or null. */
const char *pfx_builtin_shader(const char *name);

/* The loaders: files (and "builtin:" names) relative to the context folder; built-ins only. */
char *pfx_file_loader(const char *path, const char *context, char *message, s32 message_size);
char *pfx_builtin_only(const char *path, const char *context, char *message, s32 message_size);
/* A whole shader file of at most 1 MiB, NUL-terminated, or null with a message. */
char *pfx_read_file(const char *path, char *message, s32 message_size);

/* Loads a stage (1 the user preset, the others their built-in preset); 1 when loaded. */
int pfx_stage_load(int stage);
const PfxChain *pfx_stage_chain(int stage);
int pfx_stage_loaded(int stage);
int pfx_stage_failed(int stage);
/* 1 when the pass reads its own previous output ("history"). */
int pfx_stage_needs_history(int stage, int pass);
/* Sets a uniform in every pass of a stage's chain (see pfx_chain_set_uniform). */
int pfx_stage_set_uniform(int stage, const char *name, s32 count, const float values[4]);
/* Turns a stage off until it is freed (a pass did not compile). */
void pfx_stage_mark_failed(int stage);
/* 1 when a user preset path is set. */
int pfx_user_path_set(void);
/* Replaces the user preset's status line. */
void pfx_user_status_set(const char *status);
/* The live uniform of that name into values[4]; 1 when one exists. */
int pfx_live_uniform(const char *name, float values[4]);

/* A live uniform by name, from any thread; ignored for a null, empty or over-31-character name,
 * a value that is not finite, or a 17th new name. */
void psx_host_set_post_uniform(const char *name, float x, float y, float z, float w);

/* The user preset: the path (null for none), unless PSX_POST_SHADER has fixed it. */
void gl_renderer_set_post_shader(const char *path);
int gl_renderer_post_shader_loaded(void);
/* "\"path\":...,\"status\":...,\"uniforms\":{...}"; its length, or 0 and an empty buffer when it
 * does not fit. */
int gl_renderer_post_shader_debug(char *buffer, s32 size);

/* Forgets every stage, the user preset and the live uniforms (for tests). */
void pfx_presets_reset(void);

PSX_EXTERN_C_END

#endif
