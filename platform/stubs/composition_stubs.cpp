// Compositions of several replacement parts are not built yet: the draw uses its native texture.
#include "texpacks/gpu_hd_textures_session.h"

extern "C" int hd_session_compose(const HdTextureDrawQuery *, const DuckTextureMatch *, u32, ImageHolder *, GpuHdTextureImage *)
{
    return 0;
}
