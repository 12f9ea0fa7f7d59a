// Bringing the Vulkan context up and down: the loader through SDL, the instance, the surface, the
// device with its one queue, the command pools, the frame slots, the swapchain and the scaled VRAM
// image; the resource helpers and the one-shot work command buffer with its synchronous flush.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/sdl_facade_video.h"
#include "host/sdl_facade_vulkan.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_choice.h"
#include "vulkan/vk_core.h"

namespace vkr {

// Borrowed from the caller: load_loader stores it and release_everything only forgets it, without
// destroying the window.
SDL_Window *s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
// One family serves both drawing and presenting. The device's queue and both command pools are
// made for it, so their buffers can be submitted to s_queue.
u32 s_qfam = 0;
// Filled by pick_device. Before that its type count is 0 and find_memory_type finds nothing.
VkPhysicalDeviceMemoryProperties s_memprops{};
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
VkCommandPool s_cmd_pool = VK_NULL_HANDLE;
VkCommandBuffer s_cmd[kFrameSlots]{};
VkSemaphore s_sem_acquire[kFrameSlots]{}, s_sem_render[kFrameSlots]{};
VkFence s_fence[kFrameSlots]{};
u32 s_frame_idx = 0;
VkCommandPool s_work_pool = VK_NULL_HANDLE;
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
// Nonzero while work has been recorded or submitted but not yet waited for. wait_for_work clears
// it, and vk_gpu_sync_internal skips the wait when it is 0.
int s_work_pending = 0;
int s_ctx_ok = 0;
int s_ready = 0;
// Records that the loader library is held, so that release_everything unloads it once, even if
// start-up failed right after loading it.
int s_library_loaded = 0;

VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
VkExtent2D s_sc_extent{};
u32 s_sc_count = 0;
VkImage s_sc_images[kMaxSwapchainImages]{};
int s_present_mode_req = 1;

int s_scale = 1;
VkImage s_vram_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE;
// The layout the image will be in once the commands recorded so far have run. It is passed to
// img_to by address with each transition, so it has to start as undefined for each new image.
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
u16 *s_vram = nullptr;

// Staging buffers that recorded commands may still read. The first s_pending_n entries are
// released by vk_gpu_sync_internal after its wait.
VkBuffer s_pending_buf[kPendingReleases]{};
VkDeviceMemory s_pending_mem[kPendingReleases]{};
int s_pending_n = 0;

VkPerfRecord s_perf_cur{};

namespace {

// These limits size local arrays, and entries past them are ignored: a ninth device or a
// seventeenth queue family is not considered.
constexpr u32 kMaxDevices = 8;
constexpr u32 kMaxFamilies = 16;
constexpr u32 kMaxSurfaceFormats = 16;
constexpr u32 kMaxPresentModes = 8;
constexpr u32 kMaxInstanceExtensions = 16;

// The work command buffer last submitted: freed once the queue has gone idle, so the transient
// pool does not keep one more buffer for every flush of a session.
VkCommandBuffer s_work_submitted = VK_NULL_HANDLE;

// Returns 0, the failure value of the start-up steps, so that a step can log and give up in one
// statement.
int fail(const char *message)
{
    vk_log(message);
    return 0;
}

int load_loader(SDL_Window *window)
{
    s_win = window;
    if (!psx_sdl_vulkan_load_library(nullptr)) return fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    // Set before the next check, so that a failure from here on still unloads the library.
    s_library_loaded = 1;
    p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(psx_sdl_vulkan_get_instance_proc_addr());
    if (!p_vkGetInstanceProcAddr) return fail("no vkGetInstanceProcAddr from SDL");
    return vk_resolve_global_entries();
}

int create_instance(void)
{
    Uint32 count = 0;
    const char *const *names = psx_sdl_vulkan_get_instance_extensions(&count);
    if (!names || count == 0) return fail("SDL_Vulkan_GetInstanceExtensions failed");
    count = std::min<Uint32>(count, kMaxInstanceExtensions);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "quillfern";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = count;
    info.ppEnabledExtensionNames = names;
    if (p_vkCreateInstance(&info, nullptr, &s_instance) != VK_SUCCESS) {
        // Vulkan does not promise a usable handle after a failed create call. Putting it back to
        // null keeps release_everything from destroying something that was never made; the other
        // create steps do the same.
        s_instance = VK_NULL_HANDLE;
        return fail("vkCreateInstance failed");
    }
    if (!vk_resolve_instance_entries(s_instance)) return 0;
    // The pack pass's storage image asks for a device feature; its query is not among the entries
    // the rest of the renderer uses.
    p_vkGetPhysicalDeviceFeatures = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures>(
        p_vkGetInstanceProcAddr(s_instance, "vkGetPhysicalDeviceFeatures"));
    if (!p_vkGetPhysicalDeviceFeatures) return fail("missing vkGetPhysicalDeviceFeatures");
    return 1;
}

int create_surface(void)
{
    if (!psx_sdl_vulkan_create_surface(s_win, s_instance, nullptr, &s_surface)) {
        s_surface = VK_NULL_HANDLE;
        return fail("SDL_Vulkan_CreateSurface failed");
    }
    return 1;
}

// The pack program stores 16-bit words through a storage image of format R16_UINT, which the
// compiler marks with the StorageImageExtendedFormats capability: the device must offer that
// feature and the format's optimal tiling must be usable as a storage image.
int pack_storage_supported(void)
{
    VkPhysicalDeviceFeatures features{};
    p_vkGetPhysicalDeviceFeatures(s_phys, &features);
    VkFormatProperties r16{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_R16_UINT, &r16);
    return features.shaderStorageImageExtendedFormats &&
           (r16.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
}

int create_device(void)
{
    // Asked before the device is made, because vkCreateDevice fails as a whole when an unsupported
    // feature is enabled, and the log would then not say which one.
    if (!pack_storage_supported())
        return fail("the device cannot write R16_UINT storage images (shaderStorageImageExtendedFormats), which the "
                    "pack pass needs");
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = s_qfam;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    const char *extension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkPhysicalDeviceFeatures features{};
    // Support alone is not enough: a Vulkan feature may be used only if it was enabled when the
    // device was created.
    features.shaderStorageImageExtendedFormats = VK_TRUE;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &extension;
    info.pEnabledFeatures = &features;
    if (p_vkCreateDevice(s_phys, &info, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return fail("vkCreateDevice failed");
    }
    if (!vk_resolve_device_entries(s_dev)) return 0;
    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
    return 1;
}

int create_pool(VkCommandPoolCreateFlags flags, VkCommandPool *pool, const char *failure)
{
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = flags;
    info.queueFamilyIndex = s_qfam;
    if (p_vkCreateCommandPool(s_dev, &info, nullptr, pool) != VK_SUCCESS) {
        *pool = VK_NULL_HANDLE;
        return fail(failure);
    }
    return 1;
}

int create_frame_slots(void)
{
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = s_cmd_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = kFrameSlots;
    if (p_vkAllocateCommandBuffers(s_dev, &alloc, s_cmd) != VK_SUCCESS) {
        std::fill(s_cmd, s_cmd + kFrameSlots, nullptr);
        return fail("vkAllocateCommandBuffers failed");
    }
    VkSemaphoreCreateInfo sem{};
    sem.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // A fence made signalled lets a wait that comes before the slot's first submission return at
    // once; an unsignalled one would never be signalled.
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int i = 0; i < kFrameSlots; ++i) {
        // The chain stops at the first failure. Handles not reached keep their null value, and
        // destroy_frame_slots passes over those.
        const bool made = p_vkCreateSemaphore(s_dev, &sem, nullptr, &s_sem_acquire[i]) == VK_SUCCESS &&
                          p_vkCreateSemaphore(s_dev, &sem, nullptr, &s_sem_render[i]) == VK_SUCCESS &&
                          p_vkCreateFence(s_dev, &fence, nullptr, &s_fence[i]) == VK_SUCCESS;
        if (!made) return fail("sync object creation failed");
    }
    return 1;
}

int create_vram_image(void)
{
    // The size follows s_scale at this moment: at scale 4 the image is 4096 x 2048, which is 32
    // MiB at four bytes a pixel. This is why the scale has to be set before start-up.
    const VkExtent2D size = target_extent(kTargetVram, s_scale);
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {size.width, size.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &info, nullptr, &s_vram_img) != VK_SUCCESS) {
        s_vram_img = VK_NULL_HANDLE;
        return fail("vram image create failed");
    }
    // A new image starts undefined whatever an earlier one ended as. A layout left over from a
    // previous context would make the first transition name the wrong old layout.
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
    const int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return fail("no device-local memory");
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<u32>(type);
    if (p_vkAllocateMemory(s_dev, &alloc, nullptr, &s_vram_mem) != VK_SUCCESS) {
        s_vram_mem = VK_NULL_HANDLE;
        return fail("vram memory alloc failed");
    }
    p_vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);
    return 1;
}

// Only records the clear into the shared work buffer. It reaches the GPU when that buffer is next
// submitted, for instance by vk_gpu_sync_internal.
void clear_vram_image(void)
{
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) return;
    // vkCmdClearColorImage needs the image in this layout or in the general one. The clear value
    // is zero in all four channels, alpha included.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue black{};
    VkImageSubresourceRange range{};
    range.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    range.levelCount = 1;
    range.layerCount = 1;
    p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // Leaves the image as a transfer source, and s_vram_layout carries that on to whoever records
    // the next transition.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

int start_up(SDL_Window *window)
{
    // Each step uses what the one before it made. The surface comes before the device because
    // pick_device accepts only a queue family that can present to it.
    if (!load_loader(window) || !create_instance() || !create_surface() || !pick_device() || !create_device())
        return 0;
    // Buffers of the frame pool can be reset one by one, as each slot is reused. The work pool
    // holds short-lived buffers and is reset as a whole in wait_for_work.
    if (!create_pool(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, &s_cmd_pool, "vkCreateCommandPool failed") ||
        !create_pool(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT, &s_work_pool, "vkCreateCommandPool(work) failed"))
        return 0;
    if (!create_swapchain() || !create_frame_slots() || !create_vram_image()) return 0;
    clear_vram_image();
    if (!create_render_targets()) return 0;
    vk_log("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    // Set last, so that a nonzero value means every step succeeded. After a failure it stays 0 and
    // vk_renderer_init_context releases what was made.
    s_ctx_ok = 1;
    return 1;
}

// Skips a null handle and an entry point that was never resolved, both of which occur after a
// failed start-up. The handle is nulled afterwards, so a second call does nothing.
template <typename Handle, typename Destroy>
void destroy_device_object(Handle &handle, Destroy destroy)
{
    if (handle != VK_NULL_HANDLE && destroy) destroy(s_dev, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

void destroy_frame_slots(void)
{
    for (int i = 0; i < kFrameSlots; ++i) {
        destroy_device_object(s_sem_acquire[i], p_vkDestroySemaphore);
        destroy_device_object(s_sem_render[i], p_vkDestroySemaphore);
        destroy_device_object(s_fence[i], p_vkDestroyFence);
    }
}

// The images belong to the swapchain and go with it, so their handles are only cleared here, not
// destroyed.
void destroy_swapchain(void)
{
    destroy_device_object(s_swapchain, p_vkDestroySwapchainKHR);
    std::fill(s_sc_images, s_sc_images + kMaxSwapchainImages, nullptr);
    s_sc_count = 0;
}

// Children go before their parents: the pools before the device, and the device and the surface
// before the instance. Each handle is nulled, so a later start-up begins from an empty state.
void destroy_pools_device_surface_instance(void)
{
    destroy_device_object(s_work_pool, p_vkDestroyCommandPool);
    // The frame command buffers go with their pool.
    destroy_device_object(s_cmd_pool, p_vkDestroyCommandPool);
    std::fill(s_cmd, s_cmd + kFrameSlots, nullptr);
    if (s_dev && p_vkDestroyDevice) p_vkDestroyDevice(s_dev, nullptr);
    s_dev = VK_NULL_HANDLE;
    s_queue = VK_NULL_HANDLE;
    if (s_surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    s_surface = VK_NULL_HANDLE;
    if (s_instance && p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
    s_instance = VK_NULL_HANDLE;
    s_phys = VK_NULL_HANDLE;
}

// Releases whatever exists, in the order of shutdown; also what a failed start-up made.
void release_everything(void)
{
    // Vulkan objects may not be destroyed while the GPU still uses them, so this wait comes before
    // the first release.
    if (s_dev && p_vkDeviceWaitIdle) p_vkDeviceWaitIdle(s_dev);
    pp_release_swapchain();
    pp_release_device_objects();
    // Submits and waits for an open work buffer and hands back the pending staging buffers, which
    // has to happen before staging_destroy_all and while the device still exists. Without a queue
    // there is no such work.
    if (s_queue) vk_gpu_sync_internal();
    cpres_cache_free();
    osd_staging_free();
    staging_destroy_all();
    wide_free_all();
    destroy_render_targets();
    destroy_frame_slots();
    pp_release_swapchain();
    destroy_swapchain();
    destroy_pools_device_surface_instance();
    reset_presentation();
    s_ctx_ok = 0;
    s_ready = 0;
    // The work buffers already went with s_work_pool, so their handles are only forgotten here.
    s_work_cb = VK_NULL_HANDLE;
    s_work_submitted = VK_NULL_HANDLE;
    s_work_pending = 0;
    s_frame_idx = 0;
    s_win = nullptr;
    // Comes after the last destroy call, since those go through these pointers, and before the
    // library they lead into is unloaded.
    vk_clear_entries();
    if (s_library_loaded) psx_sdl_vulkan_unload_library();
    s_library_loaded = 0;
}

void end_and_submit_work(void)
{
    p_vkEndCommandBuffer(s_work_cb);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &s_work_cb;
    // No fence is attached, because completion is awaited through the whole queue in
    // wait_for_work.
    p_vkQueueSubmit(s_queue, 1, &submit, VK_NULL_HANDLE);
    s_perf_cur.submit++;
    // The handle is kept so that wait_for_work can free the buffer later. Clearing s_work_cb makes
    // the next work_cb_begin allocate a new one.
    s_work_submitted = s_work_cb;
    s_work_cb = VK_NULL_HANDLE;
    // What was submitted is waited for, whoever forgot to say that it was recorded.
    s_work_pending = 1;
}

void wait_for_work(void)
{
    const u64 start = SDL_GetPerformanceCounter();
    // Blocks until everything submitted to the queue has finished, the frame slots' submissions
    // included, not only the work buffer.
    p_vkQueueWaitIdle(s_queue);
    const u64 frequency = SDL_GetPerformanceFrequency();
    // Converts ticks to microseconds: 25000 ticks at 10 MHz add 25000 x 1000000 / 10000000 = 2500.
    // The multiplication comes first so that short waits do not round to 0.
    if (frequency != 0) s_perf_cur.wait_us += static_cast<u32>((SDL_GetPerformanceCounter() - start) * 1000000ull / frequency);
    if (s_work_submitted) p_vkFreeCommandBuffers(s_dev, s_work_pool, 1, &s_work_submitted);
    s_work_submitted = VK_NULL_HANDLE;
    // Allowed only while no buffer of the pool is executing, hence after the idle wait. It would
    // also wipe a buffer still being recorded, so vk_gpu_sync_internal submits the open one first.
    p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    s_work_pending = 0;
}

// Vertices of a batch not yet drawn move to the start of their ring, the only time a base goes
// back.
void rewind_ring(void *map, u32 vertex_bytes, u32 *base, u32 count)
{
    if (!map) return;
    // With base 2 and count 5, vertices 2 to 6 move to 0 to 4. The ranges overlap, so this needs
    // memmove. It may run only when the GPU has finished reading the ring, which the wait in
    // vk_gpu_sync_internal ensures.
    if (*base != 0 && count != 0) {
        u8 *bytes = static_cast<u8 *>(map);
        std::memmove(bytes, bytes + static_cast<size_t>(*base) * vertex_bytes, static_cast<size_t>(count) * vertex_bytes);
    }
    *base = 0;
}

} // namespace

void vk_log(const char *message)
{
    std::printf("quillfern: vulkan: %s\n", message);
    // Flushed at once, so that the message is not lost in the buffer if the program ends
    // abnormally soon after.
    std::fflush(stdout);
}

// Bit i of type_bits says that memory type i is allowed. The first allowed type with all the
// wanted properties wins: with type_bits 10 (types 1 and 3) and only type 3 fitting, the result is
// 3. It is -1 when none fits, so callers have to test for that.
int find_memory_type(u32 type_bits, VkMemoryPropertyFlags wanted)
{
    for (u32 i = 0; i < s_memprops.memoryTypeCount; ++i)
        if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & wanted) == wanted)
            return static_cast<int>(i);
    return -1;
}

int pick_device(void)
{
    u32 count = 0;
    p_vkEnumeratePhysicalDevices(s_instance, &count, nullptr);
    if (count == 0) return fail("no Vulkan physical devices");
    count = std::min(count, kMaxDevices);
    VkPhysicalDevice devices[kMaxDevices]{};
    p_vkEnumeratePhysicalDevices(s_instance, &count, devices);
    int best = 0;
    VkPhysicalDevice chosen = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties chosen_props{};
    u32 chosen_family = 0;
    for (u32 d = 0; d < count; ++d) {
        VkPhysicalDeviceProperties props{};
        p_vkGetPhysicalDeviceProperties(devices[d], &props);
        u32 families = kMaxFamilies;
        VkQueueFamilyProperties family[kMaxFamilies]{};
        p_vkGetPhysicalDeviceQueueFamilyProperties(devices[d], &families, family);
        families = std::min(families, kMaxFamilies);
        for (u32 f = 0; f < families; ++f) {
            VkBool32 present = VK_FALSE;
            p_vkGetPhysicalDeviceSurfaceSupportKHR(devices[d], f, s_surface, &present);
            // A single family has to do both, because the renderer uses one queue for drawing and
            // presenting.
            if (!(family[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
            const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
            // A discrete GPU scores 2 and other kinds score 1. The strict comparison keeps the
            // first of equals: an integrated GPU followed by two discrete ones gives the first
            // discrete one.
            if (score > best) {
                best = score;
                chosen = devices[d];
                chosen_props = props;
                chosen_family = f;
            }
            // The first usable family settles the device; later families could not raise its
            // score.
            break;
        }
    }
    if (!chosen) return fail("no graphics+present queue family");
    s_phys = chosen;
    s_qfam = chosen_family;
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::printf("quillfern: vulkan: device = %s\n", chosen_props.deviceName);
    std::fflush(stdout);
    return 1;
}

int swapchain_fits_window(void)
{
    int w = 0;
    int h = 0;
    psx_sdl_window_size_in_pixels(s_win, &w, &h);
    // A minimised window can report a size of 0. Answering that it fits avoids a rebuild with an
    // empty extent, which Vulkan does not allow.
    if (w <= 0 || h <= 0) return 1;
    if (static_cast<u32>(w) == s_sc_extent.width && static_cast<u32>(h) == s_sc_extent.height) return 1;
    // The surface may hold the swapchain to a size of its own (its current extent); only a size
    // that a new swapchain would really take is worth the rebuild.
    VkSurfaceCapabilitiesKHR caps{};
    // A failed query also counts as fitting, so the present swapchain is kept when its
    // replacement's size cannot be known.
    if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps) != VK_SUCCESS) return 1;
    const VkExtent2D wanted = choose_extent(caps, w, h);
    return wanted.width == s_sc_extent.width && wanted.height == s_sc_extent.height;
}

// Needs s_swapchain to be free: no old swapchain is passed on, the handle is overwritten, and a
// surface cannot serve a second live swapchain. A caller that rebuilds therefore has to destroy
// the old one first.
int create_swapchain(void)
{
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    // Passed in as the array's capacity and overwritten by the driver with the number of entries
    // written, which saves a separate call for the count. The present modes and the images are
    // fetched the same way.
    u32 format_count = kMaxSurfaceFormats;
    VkSurfaceFormatKHR formats[kMaxSurfaceFormats]{};
    p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &format_count, formats);
    format_count = std::min(format_count, kMaxSurfaceFormats);
    const VkSurfaceFormatKHR format = formats[choose_surface_format(formats, format_count)];
    s_sc_format = format.format;
    int window_w = 0;
    int window_h = 0;
    if (caps.currentExtent.width == 0xFFFFFFFFu) psx_sdl_window_size_in_pixels(s_win, &window_w, &window_h);
    s_sc_extent = choose_extent(caps, window_w, window_h);
    u32 mode_count = kMaxPresentModes;
    VkPresentModeKHR modes[kMaxPresentModes]{};
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &mode_count, modes);
    mode_count = std::min(mode_count, kMaxPresentModes);

    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = s_surface;
    info.minImageCount = choose_image_count(caps);
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = s_sc_extent;
    info.imageArrayLayers = 1;
    // The images can be drawn to as attachments and also filled by a copy, blit or clear.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = choose_present_mode(s_present_mode_req, modes, mode_count);
    info.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(s_dev, &info, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        return fail("vkCreateSwapchainKHR failed");
    }
    u32 image_count = kMaxSwapchainImages;
    p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &image_count, s_sc_images);
    // The driver may make more images than the minimum asked for, so the count is read back rather
    // than taken from choose_image_count.
    s_sc_count = std::min(image_count, kMaxSwapchainImages);
    return 1;
}

// Makes a device-local image, its memory and, if asked, a view. A failure part-way leaves the
// earlier handles in the output arguments, and releasing them is up to the caller.
int make_image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage *image, VkDeviceMemory *memory, VkImageView *view)
{
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &info, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return fail("image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, *image, &req);
    const int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<u32>(type);
    // The type is tested first, so the allocation is not attempted with an index cast from -1.
    if (type < 0 || p_vkAllocateMemory(s_dev, &alloc, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return fail("image memory alloc failed");
    }
    p_vkBindImageMemory(s_dev, *image, *memory, 0);
    // A null view pointer asks for the image and memory alone; aspect is then unused.
    if (!view) return 1;
    VkImageViewCreateInfo view_info{};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = *image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange.aspectMask = aspect;
    view_info.subresourceRange.levelCount = 1;
    view_info.subresourceRange.layerCount = 1;
    if (p_vkCreateImageView(s_dev, &view_info, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return fail("image view failed");
    }
    return 1;
}

int create_buffer_mapped(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory, void **mapped)
{
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s_dev, &info, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return fail("vertex buffer failed");
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
    // Coherent memory makes CPU writes visible to the GPU without explicit flushes, and the buffer
    // stays mapped after this function returns.
    const int type =
        find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<u32>(type);
    if (type < 0 || p_vkAllocateMemory(s_dev, &alloc, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return fail("vertex buffer memory failed");
    }
    p_vkBindBufferMemory(s_dev, *buffer, *memory, 0);
    p_vkMapMemory(s_dev, *memory, 0, VK_WHOLE_SIZE, 0, mapped);
    return 1;
}

// Gives all callers the same open command buffer until it is submitted, so their commands run as
// one batch in recording order. Callers must accept a null result, which comes back without a work
// pool or when allocation or begin fails.
VkCommandBuffer work_cb_begin(void)
{
    // Counts requests, not buffers: three calls before one flush add 3 here and 1 to submit.
    s_perf_cur.oneshot++;
    if (s_work_cb) return s_work_cb;
    if (!s_work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = s_work_pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (p_vkAllocateCommandBuffers(s_dev, &alloc, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (p_vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) {
        p_vkFreeCommandBuffers(s_dev, s_work_pool, 1, &cb);
        return VK_NULL_HANDLE;
    }
    s_work_cb = cb;
    return cb;
}

// Brings the GPU to rest, then reclaims what it was using. Submitting comes before waiting, and
// both before the staging buffers are released and the vertex rings rewound, since executing
// commands could still read either.
void vk_gpu_sync_internal(void)
{
    s_perf_cur.sync++;
    if (!s_queue) return;
    if (s_work_cb) end_and_submit_work();
    // Entered after a submission just above, and also when earlier work is still outstanding
    // without an open buffer.
    if (s_work_pending) wait_for_work();
    for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    // Vertices queued but not yet drawn are kept: they move to the front of their ring, and the
    // counts stay as they are.
    rewind_ring(s_vmap, kGeoVertexBytes, &s_vbase, s_vcount);
    rewind_ring(s_tmap, kTexVertexBytes, &s_tbase, s_tcount);
}

} // namespace vkr

using namespace vkr;

extern "C" {

// Only stores the request. It takes effect when create_swapchain next runs; a swapchain that
// already exists keeps its mode.
void vk_renderer_set_present_mode(int interval) { s_present_mode_req = interval; }

int vk_renderer_init_context(SDL_Window *window)
{
    // A second call while the context is up changes nothing, and its window argument is ignored.
    if (s_ctx_ok) return 1;
    if (start_up(window)) return 1;
    // Start-up may have stopped at any step, so the full release runs here; it passes over what
    // was not made, and a later call can try again.
    release_everything();
    return 0;
}

void vk_renderer_shutdown(void)
{
    // Without a device there is nothing left to release, because a failed start-up has already
    // cleaned up after itself. This also makes a repeated shutdown return at once.
    if (!s_dev) return;
    release_everything();
}

} // extern "C"
