// Start-up on lavapipe with the loader's answers steered: the link wraps SDL's hand-over of
// vkGetInstanceProcAddr, so a test can hide one entry point, make one creation fail, or watch what
// the renderer asks for. A failed start-up logs its one line, answers 0 and releases everything
// it made (the validation run reports any object left alive when the device and instance go).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/sdl_facade_vulkan.h"
#include "tests/vulkan/vk_test_window.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_choice.h"
#include "vulkan/vk_core.h"

using namespace vkr;

// Puts a layer between the renderer and the Vulkan loader, so that each lookup can be recorded,
// hidden or answered with a substitute. The linker's wrap option sends calls of the plain name to
// the __wrap_ function below, while this __real_ name still reaches the SDL one. From there the
// path runs through steered_instance_proc, which hands out steered_device_proc in place of
// vkGetDeviceProcAddr. Tests set s_absent or s_refused before init(), then inspect the log, the
// renderer's own globals and what the spies saved. All of this state is file-wide, so it outlives
// a single start-up and has to be reset between uses.
extern "C" void *__real_psx_sdl_vulkan_get_instance_proc_addr(void);

namespace {

// The real entry points are saved at the moment their substitute is handed out, so a spy cannot be
// reached through these lookups before the pointer it forwards to has been set.
PFN_vkGetInstanceProcAddr s_real_instance_proc = nullptr;
PFN_vkGetDeviceProcAddr s_real_device_proc = nullptr;
PFN_vkCreateInstance s_real_create_instance = nullptr;
PFN_vkCreateDevice s_real_create_device = nullptr;
std::string s_absent;  // this entry is reported missing
// Takes effect in two places: vkCreateDevice is refused inside its spy, the device-level creations
// by the stubs that refusal() picks.
std::string s_refused; // this creation fails
// Names in the order of the lookups, instance and device level in one list; a name that is then
// reported missing is recorded too.
std::vector<std::string> s_asked;

// Holds copies rather than the create info itself, because Vulkan only requires the caller's
// structure and strings to stay valid during the call.
struct InstanceSeen {
    u32 layers = 0;
    std::vector<std::string> extensions;
    u32 api = 0;
    std::string app;
} s_instance_seen;

struct DeviceSeen {
    u32 queues = 0, queue_count = 0, layers = 0;
    float priority = 0.0f;
    std::vector<std::string> extensions;
    VkPhysicalDeviceFeatures features{};
    bool has_features = false;
} s_device_seen;

VkResult VKAPI_CALL spy_create_instance(const VkInstanceCreateInfo *info, const VkAllocationCallbacks *alloc,
                                        VkInstance *out)
{
    // The extension list is appended to, so without this reset a second start-up would add its
    // names to those of the first.
    s_instance_seen = InstanceSeen{};
    s_instance_seen.layers = info->enabledLayerCount;
    for (u32 i = 0; i < info->enabledExtensionCount; ++i)
        s_instance_seen.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    if (info->pApplicationInfo) {
        s_instance_seen.api = info->pApplicationInfo->apiVersion;
        // pApplicationName may be null in Vulkan, and assigning a null pointer to a std::string is
        // undefined.
        s_instance_seen.app = info->pApplicationInfo->pApplicationName ? info->pApplicationInfo->pApplicationName : "";
    }
    return s_real_create_instance(info, alloc, out);
}

VkResult VKAPI_CALL spy_create_device(VkPhysicalDevice phys, const VkDeviceCreateInfo *info,
                                      const VkAllocationCallbacks *alloc, VkDevice *out)
{
    s_device_seen = DeviceSeen{};
    s_device_seen.queues = info->queueCreateInfoCount;
    // Only the first queue entry is looked at; the test also asserts that there is exactly one, so
    // nothing goes unseen there.
    if (info->queueCreateInfoCount > 0) {
        s_device_seen.queue_count = info->pQueueCreateInfos[0].queueCount;
        s_device_seen.priority = info->pQueueCreateInfos[0].pQueuePriorities[0];
    }
    s_device_seen.layers = info->enabledLayerCount;
    for (u32 i = 0; i < info->enabledExtensionCount; ++i)
        s_device_seen.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    // Kept apart from the features themselves, so that passing no structure can be told from
    // passing one with every feature off.
    s_device_seen.has_features = info->pEnabledFeatures != nullptr;
    if (info->pEnabledFeatures) s_device_seen.features = *info->pEnabledFeatures;
    // Comes after the recording, so even a refused request can be inspected. The output handle is
    // left unwritten and no device is made.
    if (s_refused == "vkCreateDevice") return VK_ERROR_INITIALIZATION_FAILED;
    return s_real_create_device(phys, info, alloc, out);
}

struct SwapchainSeen {
    // A shallow copy: the plain values stay good after the call, but the pointers inside it may
    // not, so tests should read only the values.
    VkSwapchainCreateInfoKHR info{};
    int made = 0;
} s_swapchain_seen;
PFN_vkCreateSwapchainKHR s_real_create_swapchain = nullptr;

VkResult VKAPI_CALL spy_create_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR *info,
                                         const VkAllocationCallbacks *alloc, VkSwapchainKHR *out)
{
    s_swapchain_seen.info = *info;
    s_swapchain_seen.made++;
    return s_real_create_swapchain(device, info, alloc, out);
}

// This stub and the ones after it ignore their arguments, return an error and leave the output
// handle unwritten, so the real driver never creates anything. Each signature has to match its
// Vulkan entry point exactly, because the renderer calls it through a pointer of that type.
VkResult VKAPI_CALL refuse_command_pool(VkDevice, const VkCommandPoolCreateInfo *, const VkAllocationCallbacks *,
                                        VkCommandPool *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL refuse_swapchain(VkDevice, const VkSwapchainCreateInfoKHR *, const VkAllocationCallbacks *,
                                     VkSwapchainKHR *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL refuse_fence(VkDevice, const VkFenceCreateInfo *, const VkAllocationCallbacks *, VkFence *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL refuse_sampler(VkDevice, const VkSamplerCreateInfo *, const VkAllocationCallbacks *, VkSampler *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL refuse_descriptor_pool(VkDevice, const VkDescriptorPoolCreateInfo *,
                                           const VkAllocationCallbacks *, VkDescriptorPool *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL refuse_shader_module(VkDevice, const VkShaderModuleCreateInfo *, const VkAllocationCallbacks *,
                                         VkShaderModule *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_CALL refuse_compute_pipelines(VkDevice, VkPipelineCache, u32, const VkComputePipelineCreateInfo *,
                                             const VkAllocationCallbacks *, VkPipeline *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Maps a device-level creation to its stub. A name without a stub yields null, which the renderer
// sees as a missing entry point rather than a failing call, so a new refusal case needs both a
// stub and a line here.
PFN_vkVoidFunction refusal(const std::string &name)
{
    if (name == "vkCreateCommandPool") return reinterpret_cast<PFN_vkVoidFunction>(refuse_command_pool);
    if (name == "vkCreateSwapchainKHR") return reinterpret_cast<PFN_vkVoidFunction>(refuse_swapchain);
    if (name == "vkCreateFence") return reinterpret_cast<PFN_vkVoidFunction>(refuse_fence);
    if (name == "vkCreateSampler") return reinterpret_cast<PFN_vkVoidFunction>(refuse_sampler);
    if (name == "vkCreateDescriptorPool") return reinterpret_cast<PFN_vkVoidFunction>(refuse_descriptor_pool);
    if (name == "vkCreateShaderModule") return reinterpret_cast<PFN_vkVoidFunction>(refuse_shader_module);
    if (name == "vkCreateComputePipelines") return reinterpret_cast<PFN_vkVoidFunction>(refuse_compute_pipelines);
    return nullptr;
}

PFN_vkVoidFunction VKAPI_CALL steered_device_proc(VkDevice device, const char *name)
{
    s_asked.emplace_back(name);
    // Checked before the refusal: a name set in both strings would be reported missing.
    if (s_absent == name) return nullptr;
    if (s_refused == name) return refusal(name);
    // Reached only when the swapchain is not being refused, so a refused creation leaves
    // s_swapchain_seen as it was.
    if (std::string(name) == "vkCreateSwapchainKHR") {
        s_real_create_swapchain = reinterpret_cast<PFN_vkCreateSwapchainKHR>(s_real_device_proc(device, name));
        return reinterpret_cast<PFN_vkVoidFunction>(spy_create_swapchain);
    }
    return s_real_device_proc(device, name);
}

// Handles the lookups made through vkGetInstanceProcAddr. Only three names get a substitute;
// others go to the loader unchanged. A device-level function fetched through here would therefore
// bypass the refusals, which live in steered_device_proc.
PFN_vkVoidFunction VKAPI_CALL steered_instance_proc(VkInstance instance, const char *name)
{
    s_asked.emplace_back(name);
    if (s_absent == name) return nullptr;
    const std::string n = name;
    if (n == "vkCreateInstance") {
        s_real_create_instance = reinterpret_cast<PFN_vkCreateInstance>(s_real_instance_proc(instance, name));
        return reinterpret_cast<PFN_vkVoidFunction>(spy_create_instance);
    }
    // The spy is handed out even when vkCreateDevice is to be refused; the lookup succeeds and the
    // call is what fails.
    if (n == "vkCreateDevice") {
        s_real_create_device = reinterpret_cast<PFN_vkCreateDevice>(s_real_instance_proc(instance, name));
        return reinterpret_cast<PFN_vkVoidFunction>(spy_create_device);
    }
    // Replacing the lookup function itself is what brings the later device-level names under
    // control: the renderer receives steered_device_proc and resolves them through it.
    if (n == "vkGetDeviceProcAddr") {
        s_real_device_proc = reinterpret_cast<PFN_vkGetDeviceProcAddr>(s_real_instance_proc(instance, name));
        return reinterpret_cast<PFN_vkVoidFunction>(steered_device_proc);
    }
    return s_real_instance_proc(instance, name);
}

} // namespace

extern "C" void *__wrap_psx_sdl_vulkan_get_instance_proc_addr(void)
{
    // Fetched anew on each call, so the forwarding pointer follows whatever SDL answers for the
    // current start-up.
    s_real_instance_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(__real_psx_sdl_vulkan_get_instance_proc_addr());
    // A null answer from SDL is passed on as null; handing out the steered lookup then would make
    // it call through a null pointer.
    return s_real_instance_proc ? reinterpret_cast<void *>(steered_instance_proc) : nullptr;
}

namespace {

class VkStartUpSteered : public VkDeviceTest {
protected:
    // Clears the steering and the list of names, which would otherwise carry over into the next
    // test of this process: a leftover refusal would break its start-up, and old names would shift
    // the order that is compared.
    void TearDown() override
    {
        s_absent.clear();
        s_refused.clear();
        s_asked.clear();
        VkDeviceTest::TearDown();
    }
};

// Looks at the three state flags and at a selection of handles from the different start-up stages,
// with the first fence and first command buffer standing for their arrays.
void expect_all_released()
{
    EXPECT_EQ(s_ctx_ok, 0);
    EXPECT_EQ(s_ready, 0);
    EXPECT_EQ(s_library_loaded, 0);
    // Gathering these in one array of untyped pointers works because Vulkan handles are pointer
    // types on 64-bit platforms.
    const void *handles[] = {s_instance, s_surface, s_dev,      s_cmd_pool, s_work_pool, s_swapchain, s_vram_img,
                             s_vram_mem, s_raw_img, s_ds_img,   s_rpass,    s_fbo,       s_samp,      s_dpool,
                             s_pl_geo,   s_pl_pack, s_mod_geo_v, s_vbuf,    s_fence[0],  s_cmd[0]};
    // The index is printed on failure, so the handle can be found by its position in the array.
    for (size_t i = 0; i < sizeof handles / sizeof handles[0]; ++i) EXPECT_EQ(handles[i], nullptr) << i;
}

TEST_F(VkStartUpSteered, EachFailingStepSaysWhyAnswersZeroAndReleasesWhatItMade)
{
    struct Case {
        // Each case sets one of the first two: a name to hide from the lookups, or a creation that
        // is found but returns an error. The third is the log text after the common prefix.
        const char *absent, *refused, *line;
    };
    const Case cases[] = {
        {"vkCreateInstance", "", "missing vkCreateInstance"},
        {"vkEnumerateInstanceLayerProperties", "", "missing vkEnumerateInstanceLayerProperties"},
        {"vkGetDeviceProcAddr", "", "missing vkGetDeviceProcAddr"},
        {"vkCmdClearAttachments", "", "missing vkCmdClearAttachments"},
        {"", "vkCreateDevice", "vkCreateDevice failed"},
        {"", "vkCreateCommandPool", "vkCreateCommandPool failed"},
        {"", "vkCreateSwapchainKHR", "vkCreateSwapchainKHR failed"},
        {"", "vkCreateFence", "sync object creation failed"},
        {"", "vkCreateSampler", "sampler failed"},
        {"", "vkCreateDescriptorPool", "desc pool"},
        {"", "vkCreateShaderModule", "shader module failed"},
        {"", "vkCreateComputePipelines", "pack pipeline failed"},
    };
    // The cases run in one process without a fresh fixture, so anything a failed start-up left
    // behind would also disturb the next case.
    for (const Case &c : cases) {
        s_absent = c.absent;
        s_refused = c.refused;
        EXPECT_EQ(init(), 0) << c.line;
        const std::string out = take_output();
        // The prefix and the line end are part of the search, so the message has to be a whole
        // line end, and a count of 1 rules out both silence and a repeated report.
        EXPECT_EQ(vk_test::count_of(out, std::string("quillfern: vulkan: ") + c.line + "\n"), 1) << out;
        EXPECT_EQ(out.find("pipelines ready"), std::string::npos) << out;
        // Has to come before the shutdown below: at this point only the failed start-up itself can
        // have released things, whereas afterwards the shutdown could have done it.
        expect_all_released();
        vk_renderer_shutdown();
    }
    // Nothing of the failures stays behind: a plain start-up afterwards works.
    s_absent.clear();
    s_refused.clear();
    EXPECT_EQ(init(), 1);
}

TEST_F(VkStartUpSteered, TheInstanceTakesSdlsExtensionsAndTheDeviceOneQueueAndTheSwapchainOnly)
{
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(s_instance_seen.layers, 0u);
    EXPECT_EQ(s_instance_seen.api, static_cast<u32>(VK_API_VERSION_1_1));
    EXPECT_EQ(s_instance_seen.app, "quillfern");
    // Exactly what SDL names for the window system, in its order.
    Uint32 count = 0;
    // Asks SDL again for its list, so the expected names follow the window system in use instead
    // of being fixed here. The comparison covers number and order.
    const char *const *names = psx_sdl_vulkan_get_instance_extensions(&count);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(s_instance_seen.extensions, std::vector<std::string>(names, names + count));
    EXPECT_NE(std::find(s_instance_seen.extensions.begin(), s_instance_seen.extensions.end(), "VK_KHR_surface"),
              s_instance_seen.extensions.end());
    EXPECT_EQ(s_device_seen.queues, 1u);
    EXPECT_EQ(s_device_seen.queue_count, 1u);
    EXPECT_EQ(s_device_seen.priority, 1.0f);
    EXPECT_EQ(s_device_seen.layers, 0u);
    EXPECT_EQ(s_device_seen.extensions, std::vector<std::string>{"VK_KHR_swapchain"});
    // Only the feature the pack program's R16_UINT storage image needs.
    ASSERT_TRUE(s_device_seen.has_features);
    VkPhysicalDeviceFeatures only{};
    only.shaderStorageImageExtendedFormats = VK_TRUE;
    // A bytewise comparison is exact here because VkPhysicalDeviceFeatures consists solely of
    // VkBool32 members and so has no padding. One extra feature switched on would make it fail.
    EXPECT_EQ(std::memcmp(&s_device_seen.features, &only, sizeof only), 0);
}

TEST_F(VkStartUpSteered, TheSwapchainIsAskedForWithTheChosenSettings)
{
    struct Case {
        int interval;
        VkPresentModeKHR mode; // lavapipe on Xvfb offers IMMEDIATE, MAILBOX, FIFO and FIFO_RELAXED
    };
    const Case cases[] = {{1, VK_PRESENT_MODE_MAILBOX_KHR}, {-1, VK_PRESENT_MODE_MAILBOX_KHR},
                          {0, VK_PRESENT_MODE_IMMEDIATE_KHR}};
    for (const Case &c : cases) {
        // Sets the counter back to 0, so the check for one creation covers this start-up alone.
        s_swapchain_seen = SwapchainSeen{};
        // Set before init(), since the swapchain, and with it the present mode, is created during
        // start-up.
        vk_renderer_set_present_mode(c.interval);
        ASSERT_EQ(init(), 1);
        const VkSwapchainCreateInfoKHR &i = s_swapchain_seen.info;
        EXPECT_EQ(s_swapchain_seen.made, 1);
        VkPresentModeKHR modes[8];
        // Goes in as the room in the array and comes back as the number of modes written.
        u32 count = 8;
        // Needs the physical device and surface of the running renderer, so it has to stay ahead
        // of the shutdown at the end of the loop.
        p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &count, modes);
        EXPECT_EQ(i.presentMode, choose_present_mode(c.interval, modes, count)) << c.interval;
        EXPECT_EQ(i.minImageCount, 4u);
        EXPECT_EQ(i.imageFormat, VK_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(i.imageColorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
        EXPECT_EQ(i.imageArrayLayers, 1u);
        EXPECT_EQ(i.imageUsage,
                  static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
        EXPECT_EQ(i.imageSharingMode, VK_SHARING_MODE_EXCLUSIVE);
        EXPECT_EQ(i.compositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
        EXPECT_EQ(i.clipped, VK_TRUE);
        // Each round follows a full shutdown, so there is no earlier swapchain to hand over.
        EXPECT_EQ(i.oldSwapchain, nullptr);
        vk_renderer_shutdown();
    }
    // Puts the interval back to 1, so that later tests do not start with the 0 of the last case.
    vk_renderer_set_present_mode(1);
}

TEST_F(VkStartUpSteered, EntryPointsAreAskedForInTheirOrder)
{
    ASSERT_EQ(init(), 1);
    // These come first because they are looked up before an instance exists; the next list needs
    // the instance, and the last one the device.
    const std::vector<std::string> global = {"vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
                                             "vkEnumerateInstanceLayerProperties"};
    const std::vector<std::string> instance = {
        "vkDestroyInstance", "vkEnumeratePhysicalDevices", "vkGetPhysicalDeviceProperties",
        "vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceMemoryProperties",
        "vkGetPhysicalDeviceFormatProperties", "vkGetPhysicalDeviceSurfaceSupportKHR",
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "vkGetPhysicalDeviceSurfaceFormatsKHR",
        "vkGetPhysicalDeviceSurfacePresentModesKHR", "vkCreateDevice", "vkDestroySurfaceKHR", "vkGetDeviceProcAddr"};
    // Looked up through steered_device_proc, which writes to the same list as the instance lookup,
    // so one comparison covers the order across both levels.
    const std::vector<std::string> device = {
        "vkDestroyDevice", "vkGetDeviceQueue", "vkDeviceWaitIdle", "vkQueueWaitIdle", "vkCreateSwapchainKHR",
        "vkDestroySwapchainKHR", "vkGetSwapchainImagesKHR", "vkAcquireNextImageKHR", "vkQueuePresentKHR",
        "vkCreateImageView", "vkDestroyImageView", "vkCreateImage", "vkDestroyImage", "vkGetImageMemoryRequirements",
        "vkBindImageMemory", "vkCreateBuffer", "vkDestroyBuffer", "vkGetBufferMemoryRequirements",
        "vkBindBufferMemory", "vkAllocateMemory", "vkFreeMemory", "vkMapMemory", "vkUnmapMemory",
        "vkCreateCommandPool", "vkDestroyCommandPool", "vkResetCommandPool", "vkAllocateCommandBuffers",
        "vkFreeCommandBuffers", "vkBeginCommandBuffer", "vkEndCommandBuffer", "vkResetCommandBuffer", "vkQueueSubmit",
        "vkCreateSemaphore", "vkDestroySemaphore", "vkCreateFence", "vkDestroyFence", "vkWaitForFences",
        "vkResetFences", "vkCmdPipelineBarrier", "vkCmdClearColorImage", "vkCmdClearDepthStencilImage",
        "vkCmdCopyBufferToImage", "vkCmdCopyImageToBuffer", "vkCmdBlitImage", "vkCmdCopyImage", "vkCreateRenderPass",
        "vkDestroyRenderPass", "vkCreateFramebuffer", "vkDestroyFramebuffer", "vkCreateShaderModule",
        "vkDestroyShaderModule", "vkCreatePipelineLayout", "vkDestroyPipelineLayout", "vkCreateGraphicsPipelines",
        "vkCreateComputePipelines", "vkDestroyPipeline", "vkCreateDescriptorSetLayout",
        "vkDestroyDescriptorSetLayout", "vkCreateDescriptorPool", "vkDestroyDescriptorPool",
        "vkAllocateDescriptorSets", "vkUpdateDescriptorSets", "vkCreateSampler", "vkDestroySampler",
        "vkCmdBeginRenderPass", "vkCmdEndRenderPass", "vkCmdBindPipeline", "vkCmdBindVertexBuffers",
        "vkCmdBindDescriptorSets", "vkCmdPushConstants", "vkCmdSetViewport", "vkCmdSetScissor",
        "vkCmdSetStencilReference", "vkCmdDispatch", "vkCmdDraw", "vkCmdClearAttachments"};
    // Joined in the order of the start-up: 3 global names, 13 instance names and the feature query
    // put the first device name, vkDestroyDevice, at index 17.
    std::vector<std::string> expected = global;
    expected.insert(expected.end(), instance.begin(), instance.end());
    // The one feature query, after the listed instance entries.
    expected.push_back("vkGetPhysicalDeviceFeatures");
    expected.insert(expected.end(), device.begin(), device.end());
    // Has to stop the test when too few names were recorded, because the range built in the next
    // statement would otherwise run past the end of s_asked.
    ASSERT_GE(s_asked.size(), expected.size());
    // Compares only the leading part of the list, so further lookups after these are allowed, but
    // an added, dropped or swapped name within it fails.
    EXPECT_EQ(std::vector<std::string>(s_asked.begin(), s_asked.begin() + static_cast<long>(expected.size())), expected);
}

} // namespace
