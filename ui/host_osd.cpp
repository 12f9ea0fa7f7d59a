// The on-screen display: messages, status line, diagnostics, volume bar and REC mark composed into
// static ARGB8888 images, the present protocol, and the SDL 2D-renderer fallback that draws them.
#include "ui/host_osd.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "host/sdl_facade.h"
#include "states/font8.h"
#include "states/psx_rewind.h"
#include "ui/host_volume.h"
#include "ui/psx_host_menu.h"

namespace {

constexpr u32 kBackground = 0xFF202020u;
constexpr u32 kWhite = 0xFFFFFFFFu;
constexpr u32 kFrame = 0xFFE0E0E0u;
constexpr u32 kRed = 0xFFE8262Au;
constexpr int kLineChars = 38;
constexpr int kLines = 3;
constexpr int kDiagnosticChars = 37;
constexpr int kSourceInJoin = 63;
constexpr int kJoinChars = 116;
constexpr int kEllipsisCut = 35;

// ---- State (program start is the start state) ----

char s_msg[HOST_OSD_TEXT_MAX + 1];
bool s_active = false;
u32 s_expire_ms = 0;
char s_status_msg[HOST_OSD_TEXT_MAX + 1];
bool s_status_active = false;
char s_diagnostic_msg[2][kDiagnosticChars + 1];
bool s_diagnostic_active = false;
u32 s_img[HOST_OSD_IMAGE_MAX_W * HOST_OSD_IMAGE_MAX_H];
int s_img_w = 0, s_img_h = 0;
bool s_img_dirty = true, s_status_dirty = true, s_diagnostic_dirty = true;
int s_volume = 100;
int s_vol_pct = 100;
bool s_vol_active = false;
u32 s_vol_expire_ms = 0;
u32 s_vol_img[HOST_OSD_VOLUME_W * HOST_OSD_VOLUME_H];
bool s_vol_dirty = true;
bool s_rec_visible = false;
u32 s_rec_img[HOST_OSD_REC_W * HOST_OSD_REC_H];
bool s_rec_ready = false;
bool s_needs_clear = false;
HostOsdPushHook s_push_hook = nullptr;

// One streaming texture per image of the SDL fallback, with the size and renderer it was made for.
struct CachedTexture {
    SDL_Texture *texture = nullptr;
    int w = 0, h = 0;
    SDL_Renderer *renderer = nullptr;
};

SDL_Renderer *s_sdl_ren = nullptr;
CachedTexture s_sdl_tex, s_sdl_vol_tex, s_sdl_rec_tex, s_sdl_rw_tex, s_sdl_ssm_tex;

// ---- Time ----

u32 expiry_after(int duration_ms) { return static_cast<u32>(psx_sdl_get_ticks()) + static_cast<u32>(duration_ms > 0 ? duration_ms : HOST_OSD_DEFAULT_MS); }
bool expired(u32 expiry) { return static_cast<s32>(static_cast<u32>(psx_sdl_get_ticks()) - expiry) >= 0; }

void copy_cut(char *dst, size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

void clear_message()
{
    s_active = false;
    s_msg[0] = '\0';
    s_needs_clear = true;
    s_img_dirty = true;
}

void clear_volume_bar()
{
    s_vol_active = false;
    s_needs_clear = true;
    s_vol_dirty = true;
}

bool anything_shown() { return s_active || s_status_active || s_diagnostic_active || s_vol_active || s_rec_visible; }

void hand_out(const u32 *image, int w, int h, const u32 **pixels, int *width, int *height)
{
    if (pixels) *pixels = image;
    if (width) *width = image ? w : 0;
    if (height) *height = image ? h : 0;
}

// ---- Text layout ----

struct Lines {
    char text[kLines][kLineChars + 4]; // room for "..." after a cut third line
    int count = 0;
};

// Words are separated by blanks only; runs of blanks become one. A word that starts a line and is
// longer than a line is cut, its rest starting the next line. False when the text needs more than
// max_lines (lines then holds the first max_lines).
bool wrap_words(const char *text, int max_lines, Lines &lines)
{
    lines.count = 0;
    int len = 0;
    const auto close_line = [&]() -> bool {
        if (lines.count + 1 >= max_lines) return false;
        ++lines.count;
        len = 0;
        lines.text[lines.count][0] = '\0';
        return true;
    };
    lines.text[0][0] = '\0';
    for (const char *p = text; *p;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        int word = 0;
        while (p[word] && p[word] != ' ') ++word;
        if (len > 0) {
            if (len + 1 + word <= kLineChars) {
                lines.text[lines.count][len++] = ' ';
            } else if (!close_line()) {
                ++lines.count;
                return false;
            }
        }
        while (len == 0 && word > kLineChars) {
            std::memcpy(lines.text[lines.count], p, kLineChars);
            lines.text[lines.count][kLineChars] = '\0';
            p += kLineChars;
            word -= kLineChars;
            len = kLineChars;
            if (!close_line()) {
                ++lines.count;
                return false;
            }
        }
        std::memcpy(lines.text[lines.count] + len, p, static_cast<size_t>(word));
        len += word;
        lines.text[lines.count][len] = '\0';
        p += word;
    }
    if (len > 0) ++lines.count;
    return true;
}

// A long text of the form "Label: words": the label with its colon alone on line 1 and the words on
// lines 2 and 3; false when it is not of that form or the words need more lines.
bool labelled_layout(const char *text, Lines &lines)
{
    const char *sep = std::strstr(text, ": ");
    if (!sep || sep - text > kLineChars - 1 || !sep[2]) return false;
    const int label = static_cast<int>(sep - text) + 1;
    std::memcpy(lines.text[0], text, static_cast<size_t>(label));
    lines.text[0][label] = '\0';
    const char *rest = sep + 2;
    while (*rest == ' ') ++rest;
    if (!*rest) {
        lines.count = 1;
        return true;
    }
    Lines words;
    if (!wrap_words(rest, kLines - 1, words)) return false;
    for (int i = 0; i < words.count; ++i) std::memcpy(lines.text[i + 1], words.text[i], sizeof words.text[i]);
    lines.count = 1 + words.count;
    return true;
}

void wrapped_layout(const char *text, Lines &lines)
{
    lines.count = 0;
    if (std::strlen(text) <= kLineChars) {
        copy_cut(lines.text[0], sizeof lines.text[0], text);
        lines.count = text[0] ? 1 : 0;
        return;
    }
    if (labelled_layout(text, lines)) return;
    if (wrap_words(text, kLines, lines)) return;
    // Too long for three lines: the third is cut and marked.
    char *third = lines.text[kLines - 1];
    third[std::min<size_t>(std::strlen(third), kEllipsisCut)] = '\0';
    std::strcat(third, "...");
}

// Lines split at line breaks, each cut to a line's width.
void diagnostics_layout(const char *text, Lines &lines)
{
    lines.count = 0;
    if (!text[0]) return;
    for (const char *p = text; lines.count < kLines;) {
        const char *end = std::strchr(p, '\n');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::memcpy(lines.text[lines.count], p, std::min<size_t>(len, kLineChars));
        lines.text[lines.count][std::min<size_t>(len, kLineChars)] = '\0';
        ++lines.count;
        if (!end) break;
        p = end + 1;
    }
}

void join_with_diagnostics(const char *source, char *out)
{
    std::string_view parts[3] = {std::string_view(source).substr(0, kSourceInJoin), s_diagnostic_msg[0],
                                 s_diagnostic_msg[1]};
    size_t len = 0;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (len > 0 && len < kJoinChars) out[len++] = '\n';
        const size_t take = std::min(part.size(), kJoinChars - len);
        std::memcpy(out + len, part.data(), take);
        len += take;
    }
    out[len] = '\0';
}

// ---- Drawing ----

// A glyph at scale 2: every set bit a 2 x 2 block; pixels outside the image are not drawn.
void draw_glyph(u32 *image, int w, int h, int x, int y, unsigned char c, u32 colour)
{
    const u8 *rows = font8x8_glyph(c);
    for (int r = 0; r < 8; ++r)
        for (int col = 0; col < 8; ++col) {
            if (!(rows[r] >> col & 1)) continue;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int px = x + 2 * col + dx, py = y + 2 * r + dy;
                    if (px >= 0 && px < w && py >= 0 && py < h) image[py * w + px] = colour;
                }
        }
}

// Lines of 16-pixel characters line_height apart, inside a margin of 4 (and padding below); no
// lines gives an 8 x 24 background.
void compose_text_image(const Lines &lines, int line_height, int padding)
{
    if (lines.count == 0) {
        s_img_w = 8;
        s_img_h = 24;
    } else {
        size_t longest = 0;
        for (int l = 0; l < lines.count; ++l) longest = std::max(longest, std::strlen(lines.text[l]));
        s_img_w = std::min(16 * static_cast<int>(longest) + 8, HOST_OSD_IMAGE_MAX_W);
        s_img_h = line_height * lines.count + padding;
    }
    std::fill(s_img, s_img + s_img_w * s_img_h, kBackground);
    for (int l = 0; l < lines.count; ++l)
        for (int c = 0; lines.text[l][c]; ++c)
            draw_glyph(s_img, s_img_w, s_img_h, 4 + 16 * c, 4 + line_height * l,
                       static_cast<unsigned char>(lines.text[l][c]), kWhite);
}

void compose(const char *source)
{
    Lines lines;
    if (s_diagnostic_active) {
        char joined[kJoinChars + 1];
        join_with_diagnostics(source, joined);
        diagnostics_layout(joined, lines);
        compose_text_image(lines, 16, 8);
    } else {
        wrapped_layout(source, lines);
        compose_text_image(lines, 20, 4);
    }
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = false;
}

void draw_volume_bar()
{
    for (int y = 0; y < HOST_OSD_VOLUME_H; ++y)
        for (int x = 0; x < HOST_OSD_VOLUME_W; ++x) {
            const bool frame = x < 4 || x > 27 || y < 4 || y > 235;
            s_vol_img[y * HOST_OSD_VOLUME_W + x] = frame ? kFrame : kBackground;
        }
    const int fill = (s_vol_pct * 232 + 50) / 100;
    for (int y = 236 - fill; y <= 235; ++y)
        for (int x = 4; x <= 27; ++x) s_vol_img[y * HOST_OSD_VOLUME_W + x] = kWhite;
    s_vol_dirty = false;
}

void draw_rec_mark()
{
    std::fill(std::begin(s_rec_img), std::end(s_rec_img), 0u);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            if ((2 * i - 7) * (2 * i - 7) + (2 * j - 7) * (2 * j - 7) > 64) continue;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) s_rec_img[(2 * j + dy) * HOST_OSD_REC_W + 2 * i + dx] = kRed;
        }
    const char letters[] = "REC";
    for (int n = 0; n < 3; ++n)
        draw_glyph(s_rec_img, HOST_OSD_REC_W, HOST_OSD_REC_H, 24 + 16 * n, 0, static_cast<unsigned char>(letters[n]), kRed);
    s_rec_ready = true;
}

// ---- SDL fallback ----

void forget(CachedTexture &cached) { cached = CachedTexture{}; }

// One image through its own texture: made again when the size or the renderer changed; a texture
// that cannot be made or locked skips the image this frame. A destination side of 0 or less means
// the image's own size.
void sdl_blit_argb(CachedTexture &cached, const u32 *pixels, int w, int h, SDL_Rect dst)
{
    if (cached.texture && (cached.renderer != s_sdl_ren || cached.w != w || cached.h != h)) {
        // Textures of another renderer are only forgotten: it may have been destroyed.
        if (cached.renderer == s_sdl_ren) SDL_DestroyTexture(cached.texture);
        forget(cached);
    }
    if (!cached.texture) {
        cached.texture = SDL_CreateTexture(s_sdl_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!cached.texture) return;
        SDL_SetTextureBlendMode(cached.texture, SDL_BLENDMODE_BLEND);
        cached = {cached.texture, w, h, s_sdl_ren};
    }
    void *locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(cached.texture, nullptr, &locked, &pitch) != 0) return;
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<u8 *>(locked) + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * w,
                    static_cast<size_t>(w) * 4);
    SDL_UnlockTexture(cached.texture);
    if (dst.w <= 0 || dst.h <= 0) dst = {dst.x, dst.y, w, h};
    SDL_RenderCopy(s_sdl_ren, cached.texture, nullptr, &dst);
}

// The logical presentation size when one is set, else the output size (640 x 480 for sides that
// are not positive).
void frame_size(int *w, int *h)
{
    psx_sdl_render_logical_size(s_sdl_ren, w, h);
    if (*w > 0 && *h > 0) return;
    psx_sdl_render_output_size(s_sdl_ren, w, h);
    if (*w <= 0) *w = 640;
    if (*h <= 0) *h = 480;
}

// Right or bottom edge placement: at `far` when the image fits before the margin, else at the margin.
int placed(int frame, int size, int margin, int far) { return size + margin < frame ? far : margin; }

void draw_rewind_panel()
{
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    if (!psx_rewind_overlay_image(&pixels, &w, &h) || !pixels) return;
    int fw = 0, fh = 0;
    frame_size(&fw, &fh);
    const int drawn = h * fh >= 3840 ? h * fh / 480 : h;
    const int y = fh - static_cast<int>(static_cast<float>(drawn) * psx_rewind_slide() + 0.5f);
    sdl_blit_argb(s_sdl_rw_tex, pixels, w, h, SDL_Rect{0, y, fw, drawn});
}

} // namespace

// ---- Setters ----

void host_osd_push(const char *text, int duration_ms)
{
    if (!text || !text[0]) return;
    copy_cut(s_msg, sizeof s_msg, text);
    s_expire_ms = expiry_after(duration_ms);
    s_active = true;
    s_needs_clear = false;
    s_img_dirty = true;
    if (s_push_hook) s_push_hook(s_msg, duration_ms);
}

void host_osd_set_status(const char *text)
{
    if (text && text[0]) {
        copy_cut(s_status_msg, sizeof s_status_msg, text);
        s_status_active = true;
        s_status_dirty = true;
        s_needs_clear = false;
        return;
    }
    s_status_msg[0] = '\0';
    if (!s_status_active) return;
    s_status_active = false;
    s_needs_clear = true;
    // The diagnostics may still show: the image is composed again without the status.
    s_status_dirty = true;
}

void host_osd_set_diagnostics(const char *line1, const char *line2)
{
    char cut[2][kDiagnosticChars + 1];
    copy_cut(cut[0], sizeof cut[0], line1);
    copy_cut(cut[1], sizeof cut[1], line2);
    if (std::strcmp(cut[0], s_diagnostic_msg[0]) == 0 && std::strcmp(cut[1], s_diagnostic_msg[1]) == 0) return;
    std::memcpy(s_diagnostic_msg, cut, sizeof cut);
    const bool active = cut[0][0] || cut[1][0];
    if (!active && s_diagnostic_active) s_needs_clear = true;
    s_diagnostic_active = active;
    s_diagnostic_dirty = true;
}

void host_osd_show_volume(int percent, int duration_ms)
{
    s_vol_pct = std::clamp(percent, 0, 100);
    s_vol_active = true;
    s_vol_expire_ms = expiry_after(duration_ms);
    s_needs_clear = false;
    s_vol_dirty = true;
}

int host_volume_get(void) { return s_volume; }

void host_volume_set(int volume) { s_volume = std::clamp(volume, 0, 100); }

int host_volume_adjust(int delta)
{
    s_volume = static_cast<int>(std::clamp(static_cast<long long>(s_volume) + delta, 0LL, 100LL));
    host_osd_show_volume(s_volume, HOST_OSD_DEFAULT_MS);
    return s_volume;
}

void host_osd_set_rec(int visible)
{
    if (!visible && s_rec_visible) s_needs_clear = true;
    s_rec_visible = visible != 0;
}

// ---- Images ----

int host_osd_image(const u32 **pixels, int *width, int *height)
{
    if (s_active && expired(s_expire_ms)) clear_message();
    const char *source = s_active ? s_msg : s_status_active ? s_status_msg : "";
    if (!source[0] && !s_diagnostic_active) {
        hand_out(nullptr, 0, 0, pixels, width, height);
        return 0;
    }
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) compose(source);
    hand_out(s_img, s_img_w, s_img_h, pixels, width, height);
    return 1;
}

int host_osd_volume_image(const u32 **pixels, int *width, int *height)
{
    if (s_vol_active && expired(s_vol_expire_ms)) clear_volume_bar();
    if (!s_vol_active) {
        hand_out(nullptr, 0, 0, pixels, width, height);
        return 0;
    }
    if (s_vol_dirty) draw_volume_bar();
    hand_out(s_vol_img, HOST_OSD_VOLUME_W, HOST_OSD_VOLUME_H, pixels, width, height);
    return 1;
}

int host_osd_rec_image(const u32 **pixels, int *width, int *height)
{
    if (!s_rec_visible) {
        hand_out(nullptr, 0, 0, pixels, width, height);
        return 0;
    }
    if (!s_rec_ready) draw_rec_mark();
    hand_out(s_rec_img, HOST_OSD_REC_W, HOST_OSD_REC_H, pixels, width, height);
    return 1;
}

// ---- Present protocol ----

int host_osd_needs_present(void)
{
    if (psx_rewind_needs_present(nullptr) || psx_savestate_menu_needs_present()) return 1;
    if (s_active) {
        if (!expired(s_expire_ms)) return 1;
        clear_message();
    }
    if (s_status_active || s_diagnostic_active) return 1;
    if (s_vol_active) {
        if (!expired(s_vol_expire_ms)) return 1;
        clear_volume_bar();
    }
    if (s_rec_visible) return 1;
    return s_needs_clear;
}

int host_osd_present_done(void)
{
    if (anything_shown()) return 1;
    s_needs_clear = false;
    return 0;
}

// ---- SDL fallback ----

void host_osd_draw_sdl(SDL_Renderer *renderer)
{
    if (!renderer) return;
    s_sdl_ren = renderer;
    int fw = 0, fh = 0;
    frame_size(&fw, &fh);
    const int s = fh >= 480 ? std::min(fh / 480, 8) : 1;
    const int m = 8 * s;
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    // Under the messages: a message raised as a menu opens must stay readable on top of it.
    draw_rewind_panel();
    if (psx_host_menu_overlay_image(&pixels, &w, &h) && pixels)
        sdl_blit_argb(s_sdl_ssm_tex, pixels, w, h, SDL_Rect{0, 0, fw, fh});
    if (host_osd_image(&pixels, &w, &h)) sdl_blit_argb(s_sdl_tex, pixels, w, h, SDL_Rect{m, m, s * w, s * h});
    if (host_osd_volume_image(&pixels, &w, &h)) {
        const int x = placed(fw, s * w, m, fw - s * w - m);
        const int y = s * h < fh ? (fh - s * h) / 2 : m;
        sdl_blit_argb(s_sdl_vol_tex, pixels, w, h, SDL_Rect{x, y, s * w, s * h});
    }
    if (host_osd_rec_image(&pixels, &w, &h))
        sdl_blit_argb(s_sdl_rec_tex, pixels, w, h, SDL_Rect{placed(fw, s * w, m, fw - s * w - m), m, s * w, s * h});
    if (!anything_shown()) s_needs_clear = false;
}

void host_osd_forget_sdl_renderer(void)
{
    for (CachedTexture *cached : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rec_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex})
        forget(*cached);
    s_sdl_ren = nullptr;
}

// ---- Tests ----

void host_osd_set_push_hook(HostOsdPushHook hook) { s_push_hook = hook; }

void host_osd_reset_for_tests(void)
{
    s_msg[0] = s_status_msg[0] = '\0';
    s_diagnostic_msg[0][0] = s_diagnostic_msg[1][0] = '\0';
    s_active = s_status_active = s_diagnostic_active = s_vol_active = s_rec_visible = false;
    s_expire_ms = s_vol_expire_ms = 0;
    s_img_w = s_img_h = 0;
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = s_vol_dirty = true;
    s_volume = s_vol_pct = 100;
    s_needs_clear = false;
    host_osd_forget_sdl_renderer();
}
