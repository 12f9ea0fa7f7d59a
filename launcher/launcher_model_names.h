/* Two facts of the model that the launcher's screens read under names of their own: the identity
 * of the selected medium and whether generating works on that medium. Plain C. */
#ifndef LAUNCHER_MODEL_NAMES_H
#define LAUNCHER_MODEL_NAMES_H

#include <stdbool.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct LauncherModel;

/* The selected disc's serial when the disc was identified and the serial is not empty, else "--"
 * (also for a null model). */
const char *launcher_model_media_serial(const struct LauncherModel *model);
/* Whether the generate button works on the selected medium (the game prepares a disc for
 * generating) instead of opening a picker of its own. */
bool launcher_model_generate_uses_selected_media(const struct LauncherModel *model);

PSX_EXTERN_C_END

#endif
