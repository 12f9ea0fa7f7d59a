// What the Vulkan renderer's files share: the context (instance, surface, device, its one queue,
// command pools, frame slots), the swapchain, the scaled VRAM image, the render targets and
// pipeline objects made at start-up, the one-shot work command buffer, and the helpers that make
// and record them. Everything here belongs to the emulation thread; nothing is locked.
//
// VRAM lives three times: the CPU copy (1024 x 512 words, the GPU device's), the raw mirror (the
// same words on the GPU, R16_UINT) and the scaled VRAM image (RGBA8 at the internal scale S; alpha
// carries the mask bit, stencil bit 0 of the depth-stencil image mirrors it).
#pragma once

#include "core/psx_types.h"
#include "vulkan/vk_api.h"

typedef struct SDL_Window SDL_Window;

namespace vkr {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kFrameSlots = 2;
constexpr u32 kMaxSwapchainImages = 8;
constexpr int kBlitSets = 64;
constexpr int kPipelineCacheSize = 180;
constexpr u32 kGeoVertexBytes = 24;
constexpr u32 kTexVertexBytes = 76;
constexpr u32 kGeoVertices = 65536;
constexpr u32 kTexVertices = 24576;
constexpr int kPendingReleases = 1024;

// ---- Context and device ----
extern SDL_Window *s_win;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern u32 s_qfam;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern VkCommandPool s_cmd_pool;
extern VkCommandBuffer s_cmd[kFrameSlots];
extern VkSemaphore s_sem_acquire[kFrameSlots], s_sem_render[kFrameSlots];
extern VkFence s_fence[kFrameSlots];
extern u32 s_frame_idx;                 // presents finished; the frame slot is its lowest bit
extern VkCommandPool s_work_pool;
extern VkCommandBuffer s_work_cb;       // open (begun, not submitted) or null
extern int s_work_pending;              // recorded or submitted work not yet waited for
extern int s_ctx_ok;                    // start-up finished
extern int s_ready;                     // the render targets exist
extern int s_library_loaded;            // SDL holds the Vulkan loader for us

// ---- Swapchain ----
extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern VkExtent2D s_sc_extent;
extern u32 s_sc_count;
extern VkImage s_sc_images[kMaxSwapchainImages];
extern int s_present_mode_req;          // swap interval: 0 none, 1 vertical sync, -1 adaptive

// ---- The scaled VRAM image ----
extern int s_scale;                     // internal scale S, 1 to 4
extern VkImage s_vram_img;
extern VkDeviceMemory s_vram_mem;
extern VkImageLayout s_vram_layout;
extern u16 *s_vram;                     // the CPU copy (not owned)

// ---- Render targets (made at start-up at the scale then in force) ----
extern VkImageView s_vram_view;
extern VkImage s_raw_img, s_ds_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_raw_view, s_ds_view, s_scratch_view, s_up_view;
extern VkImageLayout s_raw_layout, s_scratch_layout, s_up_layout;
extern VkFormat s_ds_format;
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack;
extern VkDescriptorSet s_ds_blit_ring[kBlitSets];
extern int s_ds_blit_idx;               // the next blit set; rewound by every synchronous flush
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f;
extern VkPipeline s_pipe_pack;
extern VkPipeline s_pipe_cache[kPipelineCacheSize];

// ---- The two vertex rings (host-visible, mapped for their lifetime) ----
extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
extern void *s_vmap, *s_tmap;
extern u32 s_vbase, s_vcount;           // pending untextured batch: s_vcount vertices from s_vbase
extern u32 s_tbase, s_tcount;           // pending textured batch

// ---- Staging buffers that recorded work still reads; the synchronous flush releases them ----
extern VkBuffer s_pending_buf[kPendingReleases];
extern VkDeviceMemory s_pending_mem[kPendingReleases];
extern int s_pending_n;

// The performance record the renderer's counters go into (one per presented frame).
struct VkPerfRecord {
    u32 f;
    u64 qpc;
    u32 wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy,
        geo, tex, wide, wclr;
};
extern VkPerfRecord s_perf_cur;
constexpr u32 kPerfRing = 256;
extern VkPerfRecord s_perf_ring[kPerfRing];
extern u32 s_perf_head;                 // records closed so far
extern u32 s_present_idx;               // the next present number
// Closes the open record into the ring (after each presented frame).
void perf_close_record(void);

// One line on standard output: "quillfern: vulkan: <message>".
void vk_log(const char *message);

// ---- Context helpers ----
// The device and queue family of the surface; 1 with s_phys, s_qfam and s_memprops set.
int pick_device(void);
// The swapchain for s_surface at the current window size and s_present_mode_req; 1 when made.
int create_swapchain(void);
// 0 when the window's size in pixels has moved away from the swapchain's extent and a swapchain
// made now would take the new size; 1 otherwise (also for a window of no size, when minimised).
int swapchain_fits_window(void);
// A 2D image (one level, layer and sample, optimal tiling, undefined layout) in device-local
// memory, with a view of the whole image when view is given. 1 on success; logs its failures.
int make_image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage *image, VkDeviceMemory *memory, VkImageView *view);
// A vertex buffer in host-visible, host-coherent memory, mapped whole. 1 on success; logs.
int create_buffer_mapped(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory, void **mapped);
// The open work command buffer (allocated and begun when there is none); null when that fails.
// Callers set s_work_pending after recording.
VkCommandBuffer work_cb_begin(void);
// Submits the recorded work, waits for the queue and rewinds what the work used.
void vk_gpu_sync_internal(void);
// The first memory type in type_bits with all of the wanted flags; -1 when none.
int find_memory_type(u32 type_bits, VkMemoryPropertyFlags wanted);

// ---- Render targets and pipelines ----
int create_render_targets(void);
void destroy_render_targets(void);
// A framebuffer of s_rpass over a colour and a depth-stencil view of the given size; 1 when made,
// else *out is null.
int make_pass_framebuffer(VkImageView colour, VkImageView depth_stencil, VkExtent2D size, VkFramebuffer *out);
// The graphics pipeline of (kind 0 untextured / 1 textured / 2 blit, blend 0-4, stencil mode 0-2,
// colour writes off when nonzero), built on first request; null (logged) when it cannot be made.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int no_color_write);
// The parts every graphics pipeline here shares: a vertex and a fragment stage entered at "main",
// and triangle lists drawn unculled at one sample into one dynamic viewport and scissor.
void shader_stages(VkShaderModule vertex, VkShaderModule fragment, VkPipelineShaderStageCreateInfo stages[2]);
struct FixedStates {
    VkPipelineInputAssemblyStateCreateInfo assembly;
    VkPipelineViewportStateCreateInfo viewport;
    VkPipelineRasterizationStateCreateInfo raster;
    VkPipelineMultisampleStateCreateInfo multisample;
};
// A graphics pipeline's description with what it points to: info is ready to create once
// describe_pipeline has filled it, as long as the record stays where it is.
struct PipelineDescription {
    FixedStates fixed;
    VkDynamicState dynamic_states[3];
    VkPipelineDynamicStateCreateInfo dynamic;
    VkGraphicsPipelineCreateInfo info;
};
// The shared parts and the stages, vertex input, blending, layout and pass given; the viewport and
// scissor are dynamic, and the stencil reference too when stencil_reference. No depth-stencil
// state: a caller that tests the stencil sets info.pDepthStencilState.
void describe_pipeline(PipelineDescription *out, const VkPipelineShaderStageCreateInfo stages[2],
                       const VkPipelineVertexInputStateCreateInfo *input,
                       const VkPipelineColorBlendStateCreateInfo *blend, bool stencil_reference,
                       VkPipelineLayout layout, VkRenderPass pass);

// ---- Recording ----
// A barrier over the whole of one level and layer of image, queue families untouched.
VkImageMemoryBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                                   VkAccessFlags src_access, VkAccessFlags dst_access);
// Records that barrier over both aspects of a depth-stencil image.
void ds_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage, VkAccessFlags src_access,
                VkAccessFlags dst_access);
// Records the barrier from *layout to target (nothing when equal) and updates *layout.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout *layout, VkImageLayout target);
// Begins the render pass over the VRAM image, which must be in COLOR_ATTACHMENT_OPTIMAL.
void begin_geo_pass(VkCommandBuffer cb);
// Earlier attachment writes to a colour image and its depth-stencil image finish before the next
// pass reads or writes them.
void attachment_self_barriers(VkCommandBuffer cb, VkImage colour_image, VkImage ds_image);
// Begins s_rpass on a framebuffer over the given area from (0, 0).
void begin_pass_on(VkCommandBuffer cb, VkFramebuffer framebuffer, VkExtent2D extent);

// ---- CPU-side writes: the upload list, staging buffers and the blit ring ----
constexpr int kUploadRects = 64;
constexpr int kStagingEntries = 16;
// Inclusive VRAM corners; marker is 1 once written.
struct UploadRect {
    s32 marker, x1, y1, x2, y2;
};
struct StagingEntry {
    VkBuffer buffer;
    VkDeviceMemory memory;
    u64 size;
    void *mapped;
    s32 in_use;
};
struct Staging {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void *mapped;
};
extern UploadRect s_up_rects[kUploadRects];
extern int s_up_nrects;
extern int s_depth24_skip_up;           // the previous CPU-side write saw a 24-bit display
extern StagingEntry s_staging_cache[kStagingEntries];

// The smallest free cached buffer of at least size bytes, else a new one (cached while there is
// room). 1 with *out filled; 0 when no host-visible, coherent memory could be had.
int make_staging(VkDeviceSize size, Staging *out);
// A cached buffer becomes free again (still mapped); an uncached one is destroyed.
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy_all(void);
// The buffer is released at the next synchronous flush (a full list flushes first).
void pending_release_add(VkBuffer buffer, VkDeviceMemory memory);
// The next set of the blit ring pointed at view (a used-up ring flushes first).
VkDescriptorSet blit_set_for(VkImageView view);
// Queues VRAM pixels x1..x2, y1..y2 (clamped to VRAM) for upload, merging with what is queued.
void up_add(int x1, int y1, int x2, int y2);
// Queues a w x h rectangle at (x, y) wrapped at the VRAM edges, in up to four pieces.
void up_add_transfer(int x, int y, int w, int h);
void up_clear(void);
// Carries the queued rectangles to the raw mirror and the scaled VRAM image.
void flush_cpu_upload(void);
// The 24-bit display bookkeeping of a CPU-side write; the scan-out frame test of a transfer.
void depth24_mode_check(void);
int depth24_is_scanout_frame(int x, int y, int w, int h);
// The blit program's sub-pixel bias at the current scale; a scissor of VRAM pixels times the scale.
float blit_bias(void);
void set_scissor(VkCommandBuffer cb, int x, int y, int w, int h);

// ---- Read-back and the pack pass ----
// Inclusive native VRAM rectangle the raw mirror does not reflect yet.
struct PackRect {
    s32 valid, x0, y0, x1, y1;
};
extern PackRect s_pack_dirty;
extern int s_gpu_dirty;                 // GPU work changed VRAM since the CPU copy was refreshed
void pack_dirty_grow(int x0, int y0, int x1, int y1);
// Workgroups of the pack program along one axis of an inclusive range.
u32 pack_groups(int from, int to);
// The stencil mode and reference of a copy's pass (1 or 2) under the mask settings.
struct CopyPass {
    int stencil_mode, reference;
};
CopyPass copy_pass(int pass, int mask_set, int mask_check);
// The pack pass over s_pack_dirty (callers check s_ready and that it is valid).
void pack_flush(void);
// The CPU copy brought in line with the GPU when it is stale (skipped during netplay).
void full_readback(void);

// ---- Drawing state (the setters of the backend table) ----
extern int s_texfilter;
extern int s_semi_en, s_semi_mode;      // semi-transparency on, and its mode 0-3
extern int s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2; // drawing area, inclusive, as the GPU gave it
// Precise positions and perspective values of the next triangle only.
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_scale_refusal_logged;      // a refused scale change was logged since start-up
// Every triangle operation ends by forgetting the precise and perspective values.
void clear_triangle_extras(void);

// ---- The geometry batch ----
// Inclusive whole pixels touched by the pending vertices.
struct GeoBox {
    s32 valid, x1, y1, x2, y2;
};
extern int s_geo_semi;                  // -1 opaque, 0-3 the semi-transparency mode, -2 before any
extern int s_geo_mask, s_geo_check;
extern GeoBox s_geo_bbox;
extern int s_geo_mirror_suppress;       // the pending batch is not mirrored into the wide surface
// The geometry program's push block (vertex stage).
struct GeoPush {
    float bias, shift, half_width;
};
// For VRAM (wide 0) or for the current wide surface (wide 1).
GeoPush geo_push(int wide);
// Stencil mode and reference of a batch drawn under the given mask bits.
struct StencilChoice {
    int mode, reference;
};
StencilChoice batch_stencil(int mask_set, int mask_check);
// Pipeline blend slot of a batch key: 0 opaque, else mode + 1.
int batch_blend(int semi);
// Viewport over the scaled VRAM image and scissor from the drawing area.
void set_vp_scissor(VkCommandBuffer cb);
// Lands CPU writes and the textured batch, then splits the geometry batch on a key change.
void geo_admit(void);
// Makes room for n more vertices (drawing the pending batch, then syncing the GPU, when the
// ring is short); 1 when they may be written.
int geo_room(u32 n);
// The one colour basis of the VRAM image and the wide surfaces: a 5-bit channel k is k * 8 / 255,
// the byte k << 3 that CPU uploads store, so a colour shows alike filled, uploaded or drawn.
inline float basis_channel(int k) { return static_cast<float>(k * 8) / 255.0f; }
// Appends one vertex of the pending batch with a 15-bit colour and the batch's mask flag.
void geo_vertex(float x, float y, u16 colour);
void flush_tex_batch(void);
void flush_geometry(void);

// ---- Wide surfaces: wider copies of a framebuffer that every batch is mirrored into ----
constexpr int kWideSlots = 4;
// Widest surface taken, in native columns (a wider one is refused rather than overflowing sizes).
constexpr int kWideMaxWidth = 16384;
extern VkImage s_wide_img[kWideSlots], s_wide_ds_img[kWideSlots];
extern VkDeviceMemory s_wide_mem[kWideSlots], s_wide_ds_mem[kWideSlots];
extern VkImageView s_wide_view[kWideSlots], s_wide_ds_view[kWideSlots];
extern VkFramebuffer s_wide_fb[kWideSlots];
extern VkImageLayout s_wide_layout[kWideSlots];
extern int s_wide_base[kWideSlots];     // the key a slot widens, -1 when empty
extern int s_wide_w, s_wide_offset;     // surface width (margins included) and margin, VRAM pixels
extern int s_wide_cur, s_wide_cur_base; // current slot (-1 none) and the key it was asked by
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
// The slot of the key's surface, made (transparent black, stencil 0) when a slot is free; -1 when
// there is no width, no slot or the surface cannot be made.
int wide_surf_for(int key);
// The current target for the key (the batches drawn first when it changes); the slot or -1, 0
// while the render targets are missing.
int wide_set_target(int key);
// Begins the render pass over the current wide surface, its viewport and scissor set.
void wide_pass_begin(VkCommandBuffer cb);
// Waits for recorded work, then releases every surface; no target is current afterwards.
void wide_free_all(void);

// ---- Presentation ----
// The picture's rectangle in the swapchain, in pixels (x1, y1 exclusive).
struct LetterboxRect {
    int x0, y0, x1, y1;
};
// The largest num:den rectangle centred in W x H (bars above and below, or left and right); an
// aspect with a part of 0 or less is 4:3.
LetterboxRect letterbox_rect(int W, int H, int num, int den);
// A CPU picture shorter than 240 lines keeps its share of a 240-line frame, centred vertically.
LetterboxRect cpu_picture_rect(LetterboxRect r, int h);
// The display aspect of a wide surface: its whole width over the width between the margins.
void wide_aspect(int wide_w, int offset, int *num, int *den);
// The overlays in drawing order (later ones cover earlier ones).
enum OverlayKind { kOverlayOsd, kOverlayVolume, kOverlayRewind, kOverlayMenu, kOverlayRec, kOverlayKinds };
struct OverlayPos {
    int x, y;
};
// Where an overlay of w x h goes in a W x H swapchain; slide is the rewind panel's.
OverlayPos overlay_position(int kind, int W, int H, int w, int h, float slide);
// The part of a w x h overlay at (x, y) inside W x H: destination corner, size (0 when nothing
// shows) and the texels of the overlay skipped before its first copied one.
struct OverlayCopy {
    int x, y, w, h;
    u64 skip_texels;
};
OverlayCopy overlay_clip(int W, int H, int w, int h, int x, int y);
// Overlay pixels are copied byte for byte: only BGRA swapchains take them.
int overlay_format_ok(VkFormat format);
// Scaled source columns (or rows) of a VRAM rectangle, cut at VRAM's edge.
struct VramSpan {
    int from, to;
};
VramSpan vram_blit_span(int from, int length, int limit, int scale);
// The CPU picture cache's size (0 x 0 when empty).
int cpres_cached_width(void);
int cpres_cached_height(void);
void cpres_cache_free(void);
void osd_staging_free(void);
// Shutdown forgets a failed present pass.
void reset_presentation(void);

// ---- The present pass ----
// Samplers, set layout, pool, sets and pipeline layout; 1 when they exist.
int pp_init_device_objects(void);
// Render pass and pipeline for the current swapchain format; 1 when they exist.
int pp_init_swapchain_objects(void);
// Draws the source's edges (normalised left, top, right, bottom) into the rectangle of swapchain
// image index, leaving it in TRANSFER_DST; 0 when the image's view or framebuffer cannot be made.
int pp_draw(VkCommandBuffer cb, u32 index, int slot, VkImageView source, int filter, const LetterboxRect &r,
            const float edges[4]);
// Whether the swapchain-dependent objects exist, and how many images have a framebuffer.
int pp_swapchain_objects_exist(void);
int pp_image_targets_made(void);
void pp_release_swapchain(void);
void pp_release_device_objects(void);

} // namespace vkr
