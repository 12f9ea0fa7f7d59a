// Stand-ins for the parts of the Vulkan renderer that are not built yet: the present pass, the
// CPU-present cache and the OSD staging buffer hold nothing, so there is nothing to free.
#include "vulkan/vk_core.h"

namespace vkr {

void cpres_cache_free(void) {}
void osd_staging_free(void) {}
void pp_release_swapchain(void) {}
void pp_release_device_objects(void) {}

} // namespace vkr
