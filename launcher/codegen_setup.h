/* The game's side of the setup host: the calls through which start-up reaches it. Plain C. */
#ifndef PSX_CODEGEN_SETUP_H
#define PSX_CODEGEN_SETUP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* In the setup host, when the product has been built, replaces the process with it and does not
 * return; otherwise returns. */
void psx_game_codegen_forward_if_built(int argc, char **argv);

PSX_EXTERN_C_END

#endif
