// The present thread's OpenGL sides. The drawing side draws every frame into the current swap slot
// (framebuffer 0 is redirected there), fences it and hands it over; the present thread, on a
// context of its own sharing the slot textures, waits for that fence, blits the slot to the window,
// swaps and fences again, and the drawing side waits for that second fence before drawing into the
// slot once more.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/present_thread.h"
#include "host/sdl_facade_gl.h"

// Each slot has one texture, which both contexts share, and a framebuffer in each context, since
// OpenGL does not share framebuffers. A frame starts in pt_target_fbo, which sizes the current
// slot to the window; gl_present_swap submits it with a fence, and pt_cb_present waits for that
// fence and blits it. The fence made after the blit returns through a later gl_present_swap.
// pt_begin turns the redirection on once the present thread has started, and pt_end stops the
// thread before it deletes the slots. While s_pt_on is 0, binds and swaps go straight to the
// window.
s32 s_pt_on = 0, s_pt_want = 0, s_pt_slots = 3;
// Mesa's software rasterisers race between one context's swap and another context's draws (the
// swap's flush walks a list the drawing context is still growing, and dies there under load).
// There the drawing side waits for each swap to finish, so the two contexts never work at once.
s32 s_pt_await_swaps = 0;
void *s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;

namespace {

// Drawing side, objects of the main context.
GLuint s_pts_fbo[PT_MAX_SLOTS], s_pts_rb[PT_MAX_SLOTS], s_pts_tex[PT_MAX_SLOTS];
// s_pts_gen counts how often a slot was built. The present side keeps the count it last attached
// in s_ptp_gen, so a difference means its framebuffer still refers to an older texture.
s32 s_pts_w[PT_MAX_SLOTS], s_pts_h[PT_MAX_SLOTS], s_pts_gen[PT_MAX_SLOTS];
// Present side, objects of the present context.
GLuint s_ptp_fbo[PT_MAX_SLOTS];
s32 s_ptp_gen[PT_MAX_SLOTS];

// The present thread's queue carries plain 64-bit values, so a fence pointer travels as an
// integer; 0 is the null fence and means there is nothing to wait for or delete.
GLsync sync_of(u64 value) { return reinterpret_cast<GLsync>(static_cast<uintptr_t>(value)); }
u64 value_of(GLsync sync) { return static_cast<u64>(reinterpret_cast<uintptr_t>(sync)); }

// A window reported as 0 wide or high becomes 1, because storage of size 0 would leave a slot's
// framebuffer incomplete.
void window_size_at_least_1(int *w, int *h)
{
    present_window_size(w, h);
    *w = std::max(*w, 1);
    *h = std::max(*h, 1);
}

// Needs the main context current. The names are zeroed, so a second call does nothing; size and
// build count are left for the caller to update.
void delete_slot(int slot)
{
    if (s_pts_fbo[slot]) g_gl.DeleteFramebuffers(1, &s_pts_fbo[slot]);
    if (s_pts_rb[slot]) g_gl.DeleteRenderbuffers(1, &s_pts_rb[slot]);
    if (s_pts_tex[slot]) g_gl.DeleteTextures(1, &s_pts_tex[slot]);
    s_pts_fbo[slot] = s_pts_rb[slot] = s_pts_tex[slot] = 0;
}

GLuint bound(GLenum binding)
{
    GLint value = 0;
    g_gl.GetIntegerv(binding, &value);
    return static_cast<GLuint>(value);
}

void make_slot(int slot, int w, int h)
{
    const GLuint old_fbo = s_pts_fbo[slot];
    // The bindings are read before delete_slot, because deleting a bound object resets its binding
    // to 0 and the caller's state would be lost.
    const GLuint draw = bound(GL_DRAW_FRAMEBUFFER_BINDING), read = bound(GL_READ_FRAMEBUFFER_BINDING);
    const GLuint texture = bound(GL_TEXTURE_BINDING_2D), renderbuffer = bound(GL_RENDERBUFFER_BINDING);
    delete_slot(slot);
    g_gl.GenTextures(1, &s_pts_tex[slot]);
    g_gl.BindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(s_pt_format), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.GenRenderbuffers(1, &s_pts_rb[slot]);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g_gl.GenFramebuffers(1, &s_pts_fbo[slot]);
    g_gl.BindFramebufferRaw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("quillfern: present thread: slot FBO incomplete\n");
    // What was bound stays bound; a binding of the slot's old framebuffer now means its new one.
    g_gl.BindFramebufferRaw(GL_DRAW_FRAMEBUFFER, draw && draw == old_fbo ? s_pts_fbo[slot] : draw);
    g_gl.BindFramebufferRaw(GL_READ_FRAMEBUFFER, read && read == old_fbo ? s_pts_fbo[slot] : read);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    s_pts_w[slot] = w;
    s_pts_h[slot] = h;
    ++s_pts_gen[slot];
}

// The swap interval belongs to the current context, so it has to be set from the present thread. A
// negative interval asks for adaptive sync; when the driver refuses it, plain sync (1) is used.
// The generation is stored even after a refusal, so the driver is not asked again every frame.
void apply_interval_on_present_context()
{
    const s32 gen = __atomic_load_n(&s_pt_interval_gen, __ATOMIC_RELAXED);
    if (gen == s_ptp_interval_gen) return;
    const int interval = __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED);
    if (!psx_sdl_gl_set_swap_interval(interval) && interval < 0) psx_sdl_gl_set_swap_interval(1);
    s_ptp_interval_gen = gen;
}

// Runs with the present context current. A slot built once has count 1 against 0 here, so its
// texture is attached; later frames find 1 and 1 and skip that, until a resize makes it 2.
void attach_present_side(u32 slot)
{
    if (!s_ptp_fbo[slot]) g_gl.GenFramebuffers(1, &s_ptp_fbo[slot]);
    g_gl.BindFramebufferRaw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    if (s_ptp_gen[slot] != s_pts_gen[slot]) {
        g_gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
}

} // namespace

extern "C" {

void gl_bind_fb_redirect(GLenum target, GLuint framebuffer)
{
    if (framebuffer != 0 || !s_pt_on) {
        g_gl.BindFramebufferRaw(target, framebuffer);
        return;
    }
    g_gl.BindFramebufferRaw(target, pt_target_fbo());
}

// The size is checked on every redirected bind, so a resized window gets a new slot without a
// resize event. Without a current slot the answer is 0, the real window framebuffer.
GLuint pt_target_fbo(void)
{
    const int slot = pt_current();
    if (slot < 0 || slot >= PT_MAX_SLOTS) return 0;
    int w = 0, h = 0;
    window_size_at_least_1(&w, &h);
    if (!s_pts_fbo[slot] || s_pts_w[slot] != w || s_pts_h[slot] != h) make_slot(slot, w, h);
    return s_pts_fbo[slot];
}

void gl_present_swap(void)
{
    if (!s_pt_on) {
        gl_window_swap();
        return;
    }
    // Makes sure the slot exists at the window's size even if nothing bound framebuffer 0 during
    // this frame.
    pt_target_fbo();
    const GLsync drawn = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without the flush the fence could stay in this context's command buffer, and the present
    // context would wait for a signal that never comes.
    g_gl.Flush();
    u64 presented = 0;
    pt_submit(value_of(drawn), &presented, nullptr);
    if (s_pt_await_swaps) pt_drain();
    if (presented) {
        // WaitSync holds back the GPU's later commands, not this thread, so the drawing side can
        // go on issuing work at once.
        g_gl.WaitSync(sync_of(presented), 0, GL_TIMEOUT_IGNORED);
        g_gl.DeleteSync(sync_of(presented));
    }
    // The slot just submitted may still be bound. Binding 0 again leads through the redirect to
    // the slot that is now current, so later drawing does not land in a queued frame.
    const GLuint draw = bound(GL_DRAW_FRAMEBUFFER_BINDING), read = bound(GL_READ_FRAMEBUFFER_BINDING);
    for (int i = 0; i < PT_MAX_SLOTS; ++i) {
        if (!s_pts_fbo[i]) continue;
        if (draw == s_pts_fbo[i]) gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
        if (read == s_pts_fbo[i]) gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    }
}

s32 pt_cb_ctx(void *, s32 bind)
{
    if (bind) {
        if (!psx_sdl_gl_make_current(s_win, s_pt_ctx)) return 0;
        // Forgets the applied generation, so the first present on the new context sets its swap
        // interval.
        s_ptp_interval_gen = -1;
        return 1;
    }
    // These framebuffers exist only in the present context, so they are deleted before it is
    // released.
    for (int i = 0; i < PT_MAX_SLOTS; ++i) {
        if (s_ptp_fbo[i]) g_gl.DeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    g_gl.Finish();
    psx_sdl_gl_make_current(s_win, nullptr);
    return 1;
}

u64 pt_cb_present(void *, u32 slot, u64 payload)
{
    if (slot >= PT_MAX_SLOTS) return 0;
    apply_interval_on_present_context();
    if (payload) {
        g_gl.WaitSync(sync_of(payload), 0, GL_TIMEOUT_IGNORED);
        g_gl.DeleteSync(sync_of(payload));
    }
    attach_present_side(slot);
    g_gl.BindFramebufferRaw(GL_DRAW_FRAMEBUFFER, 0);
    g_gl.Disable(GL_SCISSOR_TEST);
    int win_w = 0, win_h = 0;
    window_size_at_least_1(&win_w, &win_h);
    // The window may have been resized after the slot was drawn. Equal sizes are copied exactly;
    // otherwise the picture is stretched, so a 640 x 480 slot fills a 1280 x 960 window with
    // linear filtering.
    const int w = s_pts_w[slot], h = s_pts_h[slot];
    if (w == win_w && h == win_h) {
        g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, win_w, win_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        g_gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, win_w, win_h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the blit, the last read of the slot, and before the swap, so reuse of the slot
    // does not depend on the swap itself.
    const GLsync shown = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    return value_of(shown);
}

void pt_cb_dispose(void *, u64 result)
{
    if (result) g_gl.DeleteSync(sync_of(result));
}

int gl_renderer_name_is_software(const char *renderer)
{
    if (!renderer) return 0;
    for (const char *name : {"llvmpipe", "softpipe", "Software Rasterizer"})
        if (std::strstr(renderer, name)) return 1;
    return 0;
}

int pt_begin(int slots)
{
    if (s_pt_on || !s_ctx || !s_win || !g_gl.FenceSync || !g_gl.WaitSync || !g_gl.DeleteSync) return 0;
    const int count = std::clamp(slots, PT_MIN_SLOTS, PT_MAX_SLOTS);
    const GLubyte *renderer = g_gl.GetString(GL_RENDERER);
    s_pt_await_swaps = gl_renderer_name_is_software(reinterpret_cast<const char *>(renderer));
    int alpha = 0;
    psx_sdl_gl_get_attribute(SDL_GL_ALPHA_SIZE, &alpha);
    s_pt_format = alpha > 0 ? GL_RGBA8 : GL_RGB8;
    // SDL shares objects with the context that is current during creation, so s_ctx must be
    // current here. The attribute is cleared afterwards so that later contexts do not share by
    // accident.
    psx_sdl_gl_set_attribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s_pt_ctx = psx_sdl_gl_create_context(s_win);
    psx_sdl_gl_set_attribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // Creating a context also makes it current, and a context can be current on only one thread.
    // Switching back restores the main context and frees the new one for the present thread.
    psx_sdl_gl_make_current(s_win, s_ctx);
    if (!s_pt_ctx) return 0;
    s_pt_slots = count;
    const PtConfig config = {count, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (!pt_start(&config)) {
        psx_sdl_gl_destroy_context(s_pt_ctx);
        s_pt_ctx = nullptr;
        psx_sdl_gl_make_current(s_win, s_ctx);
        return 0;
    }
    s_pt_on = 1;
    return 1;
}

void pt_end(void)
{
    if (!s_pt_on && !s_pt_ctx) return;
    g_gl.Flush();
    // The thread has to stop before the slots go, since it reads their textures. s_pt_on is
    // cleared next, so the last bind of 0 reaches the real window.
    pt_stop();
    s_pt_on = 0;
    s_pt_await_swaps = 0;
    for (int i = 0; i < PT_MAX_SLOTS; ++i) {
        delete_slot(i);
        s_pts_w[i] = s_pts_h[i] = s_pts_gen[i] = 0;
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    psx_sdl_gl_destroy_context(s_pt_ctx);
    s_pt_ctx = nullptr;
    psx_sdl_gl_make_current(s_win, s_ctx);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

void gl_renderer_set_present_thread(int on, int slots)
{
    s_pt_want = on ? 1 : 0;
    s_pt_slots = std::clamp(slots, PT_MIN_SLOTS, PT_MAX_SLOTS);
}

int gl_renderer_present_thread_active(void) { return s_pt_on; }

int gl_renderer_present_thread_json(char *buf, u64 size)
{
    PtStats st{};
    pt_get_stats(&st);
    // Nanoseconds become milliseconds, guarded against no presents: 3 presents taking 6,000,000 ns
    // in total give 2.000.
    const double avg = st.presents ? static_cast<double>(st.present_ns_total) / static_cast<double>(st.presents) / 1e6 : 0.0;
    // A null buffer is passed with size 0, so the call only measures the length.
    return std::snprintf(buf, buf ? static_cast<size_t>(size) : 0,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                         s_pt_on, st.slot_count, static_cast<unsigned long long>(st.submits),
                         static_cast<unsigned long long>(st.presents), static_cast<unsigned long long>(st.submit_waits),
                         static_cast<double>(st.submit_wait_ns) / 1e6, avg, static_cast<double>(st.present_ns_max) / 1e6,
                         st.deepest_queue);
}

} // extern "C"
