/* The setup host's rebuild: the code generator's rebuild sub-command compiles the generated sources
 * with this system into the product, plainly, optimised for movie playback by profile-guided
 * optimisation (FMV PGO), or as the separate diagnostic build. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_REBUILD_H
#define PSX_QUILLFERN_CODEGEN_HOST_REBUILD_H

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

/* The launcher's rebuild and FMV-optimise callbacks: 1 with the product's path in out, or 0 with a
 * message in err. disc may be empty; progress may be null. */
int host_rebuild_game(const char *disc, char *out, int out_size, char *err, int err_size, TalvikProgressFn progress,
                      void *user);
int host_pgo_optimize(const char *disc, char *out, int out_size, char *err, int err_size, TalvikProgressFn progress,
                      void *user);

/* The routine behind both, and the start-up's diagnostic build (diagnostic non-zero): the product
 * must exist afterwards in every mode. */
int host_rebuild_game_ex(const char *disc, int pgo, int diagnostic, char *out, int out_size, char *err, int err_size,
                         TalvikProgressFn progress, void *user);

PSX_EXTERN_C_END

#endif
