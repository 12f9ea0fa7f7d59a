/* The setup host's Generate: from the player's disc and, when one is found, their retail BIOS
 * dump, the code generator writes the game's and the BIOS's C sources into the project. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_GENERATE_H
#define PSX_QUILLFERN_CODEGEN_HOST_GENERATE_H

#include <stddef.h>

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

/* The disc the code generator last refused; empty when none. */
extern char g_refused_disc[1024];

/* The launcher's prepare_generate callback: 1 with the disc path in out, or 0 with a message in
 * err. progress may be null. */
int host_prepare_generate(const char *disc, char *out, int out_size, char *err, int err_size,
                          TalvikProgressFn progress, void *user);

/* 1 when a file can be created in the project root (the probe never stays behind); else 0 with the
 * message in err. */
int host_preflight_project_root(char *err, size_t err_size);

/* Removes the stamp that the last successful generate left in the project root. */
void host_clear_generate_stamp(void);

PSX_EXTERN_C_END

#endif
