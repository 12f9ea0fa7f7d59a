// The renderer's nine programs as SPIR-V 1.3, compiled from vulkan/shaders/ with glslangValidator
// when the program is built, and the shader modules made from them.
#pragma once

#include <cstddef>

#include "core/psx_types.h"
#include "vulkan/vk_api.h"

namespace vkr {

enum VkProgram {
    kProgGeoVert,
    kProgGeoFrag,
    kProgTexVert,
    kProgTexFrag,
    kProgBlitVert,
    kProgBlitFrag,
    kProgPackComp,
    kProgPresentVert,
    kProgPresentFrag,
    kProgCount
};

struct SpirvProgram {
    const char *name; // the array's name, "spv_geo_vert" and so on
    const u32 *code;
    size_t bytes;
};

SpirvProgram spirv_program(int program);
// A module of the program on the current device; null when it cannot be made.
VkShaderModule create_shader_module(int program);

} // namespace vkr
