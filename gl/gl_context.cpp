// The OpenGL context on the host window and the pipeline set up on it: entry points, programs,
// surfaces at the internal scale this GPU and the memory budget allow, vertex arrays. Set-up either
// ends with a live pipeline or leaves nothing behind, and the host then uses the software renderer.
#include <SDL2/SDL.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_batch_policy.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_hiw.h"
#include "gl/gl_wide.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_rth.h"
#include "gl/gl_scale.h"
#include "gl/gl_swap.h"
#include "gl/gl_texture_banks.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/postfx.h"
#include "gl/render_thread.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/sdl_facade_gl.h"
#include "passes/psx_openxr.h"
#include "texpacks/gpu_fmv_hd.h"
#include "texpacks/gpu_hd_textures.h"
#include "ui/host_overlay.h"

// Brings the GL renderer up and down around one context held in s_ctx. Initialisation makes the
// context, loads the entry points, measures the GPU, picks a scale, then builds programs and
// surfaces in that order, since each stage reads globals the earlier ones set. A failure once the
// context is current goes through a single teardown that answers 0, and s_raster_ok becomes 1 only
// when the required pieces exist. Shutdown stops the render thread before it touches GL objects. A
// separate entry hands VRAM back to the emulation thread when it takes the render thread.
SDL_Window *s_win = nullptr;
void *s_ctx = nullptr;
s32 s_swap_interval = 1;
s32 s_vendor_nvidia = 0;
s32 s_gl_max_dim = 0;
u64 s_vram_budget = GL_VRAM_BUDGET_DEFAULT;
s32 s_req_scale = 1;
s32 s_hr_scale = 1;
s32 s_out_scale = 1;
s32 s_hr_alloc = 0;
s32 s_scale_clamp_reason = 0;
s32 s_scale_alloc_retries = 0;
s32 s_hiw = 0;
// Both shifts start at the value for scale 1: 0.5 - 0.015625 = 0.484375.
float s_shift_hr = 0.5f - 1.0f / 64.0f;
float s_shift_hi = 0.5f - 1.0f / 64.0f;
s32 s_raster_ok = 0;
u32 s_last_fbo_status = 0;
s32 s_alloc_scale = 0;
u8 *s_conv = nullptr;

namespace {

// 1024 x 512 x 4 = 2097152 bytes, enough for all of VRAM as RGBA8.
constexpr size_t kConvBytes = static_cast<size_t>(GL_VRAM_W) * GL_VRAM_H * 4;

void *lookup_entry(const char *name) { return psx_sdl_gl_get_proc_address(name); }

// A null answer becomes "?", so the result can go straight to printf and strstr.
const char *gl_string(GLenum name)
{
    const GLubyte *text = g_gl.GetString(name);
    return text ? reinterpret_cast<const char *>(text) : "?";
}

// Half a hi-res pixel in native units, less 1/64. Scale 2 gives 0.25 - 0.015625 = 0.234375 and
// scale 4 gives 0.109375; at 32 it reaches 0.
float pixel_shift(int scale) { return 0.5f / static_cast<float>(scale) - 1.0f / 64.0f; }

bool create_context(SDL_Window *window)
{
    s_win = window;
    // A size remembered from an earlier context would not describe the texture of this one.
    s_present_w = s_present_h = 0;
    // SDL reads these attributes when it creates the context, so they have to be set first.
    psx_sdl_gl_set_attribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    psx_sdl_gl_set_attribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    psx_sdl_gl_set_attribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    psx_sdl_gl_set_attribute(SDL_GL_DOUBLEBUFFER, 1);
    psx_sdl_gl_set_attribute(SDL_GL_STENCIL_SIZE, 8);
    s_ctx = psx_sdl_gl_create_context(window);
    if (!s_ctx) {
        std::printf("quillfern: GL context creation failed (%s)\n", SDL_GetError());
        return false;
    }
    if (!psx_sdl_gl_make_current(window, s_ctx)) {
        std::printf("quillfern: MakeCurrent failed (%s)\n", SDL_GetError());
        psx_sdl_gl_destroy_context(s_ctx);
        // A null s_ctx lets a later initialisation start over instead of returning early.
        s_ctx = nullptr;
        return false;
    }
    return true;
}

// A driver that refuses adaptive vsync gets plain vsync instead.
void apply_swap_interval(void)
{
    // A refused interval of 0 or more is left as it is; only a negative one is replaced, and
    // s_swap_interval then records the 1 in use.
    if (psx_sdl_gl_set_swap_interval(s_swap_interval) || s_swap_interval >= 0) return;
    psx_sdl_gl_set_swap_interval(1);
    s_swap_interval = 1;
}

// True means an entry point is missing and set-up must stop; null means nothing is missing.
bool report_missing(const char *entry)
{
    if (!entry) return false;
    std::printf("quillfern: GL entry point %s missing\n", entry);
    return true;
}

// Takes the smallest positive limit, because a surface must fit as texture, renderbuffer and
// viewport alike. With 16384, 8192 and a 32768 x 32768 viewport the limit is 8192. Values left at
// 0 are skipped, and 0 remains when none is reported.
void query_gpu_limit(void)
{
    GLint texture = 0;
    GLint renderbuffer = 0;
    GLint viewport[2] = {0, 0};
    g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    g_gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    g_gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    // Leftover errors would count against a later surface allocation, which checks the GL error
    // state.
    gl_drain_errors();
    int limit = 0;
    for (const GLint value : {texture, renderbuffer, viewport[0], viewport[1]})
        if (value > 0 && (limit == 0 || value < limit)) limit = value;
    s_gl_max_dim = gl_parse_max_dim(std::getenv("PSX_GL_MAX_DIM"), limit);
}

// Needs s_gl_max_dim, so the GPU limit is queried first. The hi-res and output scales are stored
// separately because the decision may give them different values.
void decide_scale(void)
{
    s_vram_budget = gl_parse_vram_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    s_hiw = 0;
    hiw_forget_tiles();
    const int hiw_mode = gl_parse_hiw_mode(std::getenv("PSX_GL_HIRES_WINDOW"));
    const GlScaleDecision d = gl_scale_decide(s_req_scale, s_gl_max_dim, s_vram_budget, hiw_mode);
    s_hr_scale = d.hr_scale;
    s_out_scale = d.out_scale;
    s_scale_clamp_reason = d.clamp_reason;
    s_hiw = d.hiw;
    if (d.line[0]) std::fputs(d.line, stdout);
}

void set_up_uniforms(void)
{
    blend_settings_forget_locations();
    lod_apply_uniforms();
    accurate_apply_uniforms();
    dither_apply_uniforms();
    // The shifts must be computed before the initial uniforms are sent, and after the hi-res
    // allocation, which can settle on a lower scale.
    s_shift_hr = pixel_shift(s_hr_scale);
    s_shift_hi = pixel_shift(s_out_scale);
    gl_programs_initial_uniforms();
}

void reset_shared_state(void)
{
    coherence_reset_for_pipeline();
    present_dirty_mark_all();
    s_last_present_path = -1;
    s_stencil_valid = 1;
    s_alloc_scale = 0;
    // Only zeroes names, deleting nothing, so it has to run before the step resources are built or
    // they would be lost. It also copies s_hr_scale as the scale last sent, which must be final by
    // then.
    dyn_forget_objects();
    wide_forget_objects();
}

void start_dynamic_resolution(void)
{
    // At scale 1 there is no lower level to step to.
    if (!s_dyn_on || !s_ctx || s_hiw || s_cpu_auth_dual || s_hr_scale <= 1) return;
    if (dyn_resources()) {
        // A ceiling above 0 is what permits steps; on failure it stays 0 and dyn_apply refuses
        // them.
        s_alloc_scale = s_hr_scale;
        std::printf("quillfern: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s_hr_scale, s_hr_scale);
    } else {
        std::printf("quillfern: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
}

void print_ready(void)
{
    const char *windowed = s_hiw ? " windowed" : "";
    if (s_cpu_auth_dual)
        std::printf("quillfern: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    s_out_scale, windowed);
    else
        std::printf("quillfern: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    s_out_scale, windowed);
    std::printf("quillfern: GL textured batching = %s\n", gl_batch_policy_name());
}

// Releases what depends on the context while it still exists, then destroys it. The core object
// names are zeroed afterwards without deletion, as the objects went with the context, and the
// entry points are cleared last.
void release_context(void)
{
    pt_end();
    swap_forget_objects();
    gl_fg_drop_surfaces();
    rp_free();
    present_forget_objects();
    gl_set_fb_bind(nullptr);
    psx_sdl_gl_destroy_context(s_ctx);
    s_ctx = nullptr;
    gl_core_forget_objects();
    gl_api_clear();
}

// Works from any stage after the context is current: free accepts a null s_conv, and the pixel
// buffer name is just zeroed. The constant 0 lets callers return the call directly.
int fail_pipeline(void)
{
    std::printf("quillfern: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    release_context();
    s_raw_pbo = 0;
    s_raster_ok = 0;
    s_hr_alloc = 0;
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

// The set-up after the context exists, with the context current and every entry point there.
int build_pipeline(void)
{
    gl_surfaces_create_present();
    if (!gl_programs_build_present()) return fail_pipeline();
    query_gpu_limit();
    decide_scale();
    s_scale_alloc_retries = 0;
    if (!gl_programs_build_drawing()) return fail_pipeline();
    s_conv = static_cast<u8 *>(std::malloc(kConvBytes));
    if (!s_conv || !gl_surfaces_create_native()) return fail_pipeline();
    // Can succeed at a lower scale than was decided; it fails only when no scale down to 1 works.
    if (!gl_surfaces_alloc_hires()) return fail_pipeline();
    if (!gl_surfaces_create_raw_fbo()) return fail_pipeline();
    // The result is not checked, so a missing window scratch does not end set-up.
    if (s_hiw) gl_surfaces_create_hiw_scratch();
    set_up_uniforms();
    gl_surfaces_create_vertex_arrays();
    gl_surfaces_clear_hires();
    reset_shared_state();
    s_raster_ok = 1;
    start_dynamic_resolution();
    print_ready();
    return 1;
}

} // namespace

extern "C" {

int gl_renderer_init_context(SDL_Window *window)
{
    // A repeated call leaves the live context alone and reports its state. After a failure s_ctx
    // is null, so the next call tries everything again.
    if (s_ctx) return s_raster_ok;
    if (!create_context(window)) return 0;
    apply_swap_interval();
    gl_api_load(lookup_entry);
    gl_set_fb_bind(gl_bind_fb_redirect);
    // Checked before the first GL calls below, which go through these pointers.
    if (report_missing(gl_api_missing_1x())) return fail_pipeline();
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    std::printf("quillfern: OpenGL context created (%s; %s)\n", gl_string(GL_VERSION), gl_string(GL_RENDERER));
    s_vendor_nvidia = std::strstr(gl_string(GL_VENDOR), "NVIDIA") ? 1 : 0;
    // Comes after the version line, so the log names the driver even when set-up stops here.
    if (report_missing(gl_api_missing_required())) return fail_pipeline();
    // Each context gets its own single report of a refused scratch size.
    s_scratch_refused_logged = s_hiw_scratch_refused_logged = 0;
    return build_pipeline();
}

// Also works without a context: the GL part is skipped and the remaining state is still reset.
void gl_renderer_shutdown(void)
{
    // The context must have no other user before its objects are released.
    gl_renderer_render_thread_stop();
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    postfx_release_gl();
    gl_texture_banks_release();
    hd_draw_cache_release();
    gpu_fmv_hd_shutdown();
    psx_openxr_shutdown();
    if (s_ctx) {
        // Brings the CPU copy up to date while the surfaces can still be read.
        ensure_cpu();
        if (s_raw_pbo) g_gl.DeleteBuffers(1, &s_raw_pbo);
        release_context();
    }
    hiw_queue_release();
    s_raw_pbo = 0;
    // A flag left at 1 would make the next 24-bit display look already entered, skipping its
    // read-back and the reset of the band.
    s_depth24_skip_up = 0;
    s_d24_skip_fb = GlRect{};
    std::free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    s_hr_alloc = 0;
    s_alloc_scale = 0;
}

int gl_renderer_vendor_is_nvidia(void) { return s_vendor_nvidia; }

void gl_rt_take(const char *name)
{
    if (!rt_running() || rt_held() || rt_on_render_thread()) return;
    rt_acquire(name);
    // Under HD-native authority the render thread's private copy is the truth; the emulation thread
    // works on the public copy from now until the frame boundary.
    if (s_hd_native_authority && s_rth_vram_priv && s_rth_vram_pub && s_rth_vram_priv != s_rth_vram_pub)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, static_cast<size_t>(GL_VRAM_W) * GL_VRAM_H * sizeof(u16));
    // Without a public copy the current VRAM pointers stay in place.
    if (!s_rth_vram_pub) return;
    // All three users move to the public copy together, after the memcpy, so none goes on reading
    // the private one.
    s_vram = s_rth_vram_pub;
    sw_renderer_rebind_vram(s_rth_vram_pub);
    gpu_hd_textures_set_vram(s_rth_vram_pub);
}

} // extern "C"
