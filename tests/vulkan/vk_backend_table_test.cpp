// The Vulkan backend table: 46 slots in the renderer interface's order, the name, the slots it
// leaves empty, and the internal scale it holds.
#include <gtest/gtest.h>

#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace {

TEST(VkBackendTable, FortySixSlotsNamedVulkanWithSevenLeftEmpty)
{
    // The loop below walks the struct as an array of 46 pointers; a field added or removed would
    // make it miss slots or read past the end.
    static_assert(sizeof(GpuBackendOps) == 46 * sizeof(void *), "the renderer interface has 46 slots");
    const GpuBackendOps *table = vk_backend_get();
    ASSERT_EQ(table, &VK_BACKEND);
    EXPECT_STREQ(table->name, "vulkan");
    const void *const *slots = reinterpret_cast<const void *const *>(table);
    for (int slot = 1; slot < 46; ++slot) {
        // Slot 12 and slots 40 to 45 are the empty ones: 1 + 6 = 7.
        const bool empty = slot == 12 || slot >= 40;
        EXPECT_EQ(slots[slot] == nullptr, empty) << "slot " << slot;
    }
    // The null check cannot see two functions swapped, so some slots are also compared by name.
    EXPECT_EQ(table->init, vkb_init);
    EXPECT_EQ(table->set_scale, vkb_set_scale);
    EXPECT_EQ(table->fill_rect, vkb_fill_rect);
    EXPECT_EQ(table->copy_rect, vkb_copy_rect);
    EXPECT_EQ(table->vram_read, vkb_vram_read);
    EXPECT_EQ(table->set_draw_offset, vkb_set_draw_offset);
    EXPECT_EQ(table->render_wide_display, vkb_render_wide_display);
}

TEST(VkBackendTable, ScaleTakesOneToFourOnlyAndHoldsWhileTheTargetsExist)
{
    vkb_set_scale(1);
    for (int bad : {0, 5, -2}) {
        vkb_set_scale(bad);
        EXPECT_EQ(vkb_scale(), 1) << bad;
    }
    vkb_set_scale(4);
    EXPECT_EQ(vkb_scale(), 4);
    // Set by hand, as no device is made here; it has to be cleared again before the last call, or
    // the scale would stay at 4.
    vkr::s_ready = 1;
    vkb_set_scale(2);
    EXPECT_EQ(vkb_scale(), 4);
    vkr::s_ready = 0;
    vkb_set_scale(1);
    EXPECT_EQ(vkb_scale(), 1);
}

} // namespace
