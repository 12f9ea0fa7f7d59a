// Recording stand-in for the in-game menus' runtime menu model until it is built: rendering it
// records the image's size and stride and draws nothing.
#include <string>

#include "platform/standin_calls.h"
#include "states/psx_savestate_menu.h"

void talvik_runtime_ui_render_argb8888(TalvikRuntimeUi *, u32 *, int width, int height, int stride_bytes)
{
    standin_record("talvik_runtime_ui_render_argb8888",
                   standin_join({std::to_string(width), std::to_string(height), std::to_string(stride_bytes)}));
}
