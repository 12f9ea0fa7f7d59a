/*
 * Gathers the compiled SPIR-V arrays in one table and turns an entry into a shader module on the
 * current device. An index outside the table yields an empty program, which module creation
 * answers with a null handle.
 */
#include "vulkan/vk_shaders.h"

#include <cstdint>

#include "vulkan/vk_core.h"
#include "vulkan/shaders/blit_frag.h"
#include "vulkan/shaders/blit_vert.h"
#include "vulkan/shaders/geo_frag.h"
#include "vulkan/shaders/geo_tex_frag.h"
#include "vulkan/shaders/geo_tex_vert.h"
#include "vulkan/shaders/geo_vert.h"
#include "vulkan/shaders/pack_comp.h"
#include "vulkan/shaders/present_frag.h"
#include "vulkan/shaders/present_vert.h"

namespace vkr {

namespace {

#define PSX_VK_PROGRAM(array) SpirvProgram{#array, array, sizeof(array)}
// Entries are looked up by VkProgram value, so their order has to follow that enum exactly.
const SpirvProgram kPrograms[kProgCount] = {
    PSX_VK_PROGRAM(spv_geo_vert),  PSX_VK_PROGRAM(spv_geo_frag),     PSX_VK_PROGRAM(spv_geo_tex_vert),
    PSX_VK_PROGRAM(spv_geo_tex_frag), PSX_VK_PROGRAM(spv_blit_vert), PSX_VK_PROGRAM(spv_blit_frag),
    PSX_VK_PROGRAM(spv_pack_comp), PSX_VK_PROGRAM(spv_present_vert), PSX_VK_PROGRAM(spv_present_frag),
};
#undef PSX_VK_PROGRAM

} // namespace

SpirvProgram spirv_program(int program)
{
    return program >= 0 && program < kProgCount ? kPrograms[program] : SpirvProgram{nullptr, nullptr, 0};
}

VkShaderModule create_shader_module(int program)
{
    const SpirvProgram p = spirv_program(program);
    if (!p.code) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan wants the size in bytes, not in words. The caller owns the resulting module and
    // destroys it.
    info.codeSize = p.bytes;
    info.pCode = p.code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

} // namespace vkr
