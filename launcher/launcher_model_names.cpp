/*
 * Reads two facts straight from the model without changing it, answering a null model with "--" or
 * false instead of failing.
 */
#include "launcher/launcher_model_names.h"

#include "launcher/launcher_model.h"

const char *launcher_model_media_serial(const LauncherModel *model)
{
    if (!model || !model->verdict.disc_identified || !model->verdict.disc_serial[0]) return "--";
    return model->verdict.disc_serial;
}

bool launcher_model_generate_uses_selected_media(const LauncherModel *model)
{
    return model && model->game.prepare_generate != nullptr;
}
