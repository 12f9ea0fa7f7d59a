// Screenshots from the window picture: a pending request of the host's screenshot service is
// served by the next present, either as one file or, with PSX_PRESENT_SHOT_BURST, as a burst of
// that many consecutive presents. Files are written whole or not at all (the shot service builds
// the PNG in memory and writes it atomically).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "host/present_shot.h"
#include "passes/present_passes.h"

namespace {

constexpr int kBurstMax = 240;

int s_settings_read = 0;
int s_generated_only = 0;
int s_burst_len = 0; // 0: bursts off
u8 **s_burst_rgb = nullptr;
char *s_burst_kind = nullptr;
u64 *s_burst_flip = nullptr;
int s_burst_index = 0;
int s_burst_w = 0, s_burst_h = 0;
char s_burst_path[PSX_PRESENT_SHOT_PATH_MAX];

void free_burst_arrays()
{
    if (s_burst_rgb)
        for (int i = 0; i < s_burst_len; ++i) std::free(s_burst_rgb[i]);
    std::free(s_burst_rgb);
    std::free(s_burst_kind);
    std::free(s_burst_flip);
    s_burst_rgb = nullptr;
    s_burst_kind = nullptr;
    s_burst_flip = nullptr;
    s_burst_len = 0;
    s_burst_index = 0;
}

int parse_burst(const char *text)
{
    if (!text) return 0;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || n <= 0) return 0;
    return n > kBurstMax ? kBurstMax : static_cast<int>(n);
}

void read_settings()
{
    if (s_settings_read) return;
    s_settings_read = 1;
    const char *generated = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_generated_only = generated && generated[0] && generated[0] != '0';
    const int len = parse_burst(std::getenv("PSX_PRESENT_SHOT_BURST"));
    if (len <= 0) return;
    s_burst_rgb = static_cast<u8 **>(std::calloc(static_cast<size_t>(len), sizeof *s_burst_rgb));
    s_burst_kind = static_cast<char *>(std::calloc(static_cast<size_t>(len), 1));
    s_burst_flip = static_cast<u64 *>(std::calloc(static_cast<size_t>(len), sizeof *s_burst_flip));
    s_burst_len = len;
    if (!s_burst_rgb || !s_burst_kind || !s_burst_flip) free_burst_arrays();
}

// The window as RGB rows, bottom row first as GL reads it; null when it cannot be held.
u8 *read_window_rgb(int w, int h)
{
    if (w <= 0 || h <= 0) return nullptr;
    u8 *rgb = static_cast<u8 *>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 3));
    if (!rgb) return nullptr;
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    return rgb;
}

// Rows reversed so the file has the top row first.
int write_rgb(const char *path, const u8 *rgb, int w, int h)
{
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    u32 *argb = static_cast<u32 *>(std::malloc(pixels * 4));
    if (!argb) return 0;
    for (int y = 0; y < h; ++y) {
        const u8 *src = rgb + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 3;
        u32 *dst = argb + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x, src += 3) dst[x] = 0xFF000000u | u32{src[0]} << 16 | u32{src[1]} << 8 | src[2];
    }
    const int ok = present_shot_write_argb(path, argb, w, h, w * 4);
    std::free(argb);
    return ok;
}

void serve_single(int w, int h)
{
    if (s_generated_only && !s_fg_presenting) return;
    char path[PSX_PRESENT_SHOT_PATH_MAX];
    if (!present_shot_take(path, sizeof path)) return;
    u8 *rgb = read_window_rgb(w, h);
    const int ok = rgb ? write_rgb(path, rgb, w, h) : 0;
    std::free(rgb);
    present_shot_done(ok);
}

// Every capture is written (or counted as failed) and freed; the burst ends.
void finish_burst()
{
    int ok = 1;
    for (int i = 0; i < s_burst_len; ++i) {
        if (!s_burst_rgb[i]) {
            ok = 0;
            continue;
        }
        char name[PSX_PRESENT_SHOT_PATH_MAX + 64];
        std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst_path, i, s_burst_kind[i],
                      static_cast<unsigned long long>(s_burst_flip[i]));
        if (!write_rgb(name, s_burst_rgb[i], s_burst_w, s_burst_h)) ok = 0;
        std::free(s_burst_rgb[i]);
        s_burst_rgb[i] = nullptr;
    }
    s_burst_index = 0;
    present_shot_done(ok);
}

bool capture_next(int w, int h)
{
    u8 *rgb = read_window_rgb(w, h);
    if (!rgb) return false;
    s_burst_rgb[s_burst_index] = rgb;
    s_burst_kind[s_burst_index] = s_fg_presenting ? 'g' : 'r';
    s_burst_flip[s_burst_index] = s_fg_flips;
    ++s_burst_index;
    return true;
}

void serve_burst(int w, int h)
{
    if (s_burst_index == 0) {
        if (!present_shot_take(s_burst_path, sizeof s_burst_path)) return;
        s_burst_w = w;
        s_burst_h = h;
        if (!capture_next(w, h)) {
            present_shot_done(0);
            return;
        }
    } else if (w != s_burst_w || h != s_burst_h || !capture_next(w, h)) {
        finish_burst();
        return;
    }
    if (s_burst_index >= s_burst_len) finish_burst();
}

} // namespace

extern "C" {

void gl_shots_serve(void)
{
    read_settings();
    int w = 0, h = 0;
    present_window_size(&w, &h);
    if (s_burst_len > 0)
        serve_burst(w, h);
    else
        serve_single(w, h);
}

void gl_shots_reset(void)
{
    free_burst_arrays();
    s_settings_read = 0;
    s_generated_only = 0;
}

} // extern "C"
