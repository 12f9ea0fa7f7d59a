// The launcher's themed drawing helpers, shared by every launcher screen: the backdrop, section
// headings, settings-row labels with their help texts, status marks and dots, buttons, image
// fitting, the cover-art box, the wrapping tab strip and the memory-card block strip. Each draws at
// the cursor into the current window (the backdrop excepted), leaves the cursor behind what it drew
// and keeps no state between frames: hover, activation and focus are Dear ImGui's, by id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_image.h"
#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"

// The running launcher loop's theme; the helpers without a theme argument read it. Set before the
// first frame.
extern const LauncherTheme *g_th;
// The settings page's compact layout (narrow windows): row labels wrap in a left column and show no
// help text.
extern bool g_psx_compact_settings;

// The look of a tab strip: packed colours, then sizes.
struct TvuiPlayerTabsLook {
    ImU32 tab_fill, tab_fill_hover, tab_fill_selected, tab_border_selected, tab_text, tab_text_selected, tab_bar,
        dot_on, dot_off;
    float tab_height, tab_gap, tab_rounding;
};

// The theme colour packed with the current style alpha, its own alpha times k first.
ImU32 launcher_color(const DazColor &color, float k = 1.0f);

// Text in a theme colour, which the style's alpha (a disabled block's) still dims; the wrapped form
// breaks at the window's or column's edge.
void launcher_text_in(const DazColor &color, const char *text);
void launcher_wrapped_in(const DazColor &color, const char *text);

// The backdrop behind every window (gradient and top glow) and, with the theme's crt_scanlines, a
// scanline overlay over every window.
void draw_crt_background(ImVec2 pos, ImVec2 size);
// A section heading: a bar and the text's letters spaced apart, in the link colour.
void eyebrow_tracked(const char *text);

// A settings row's label, then the control on the same line.
void row_label(const char *label, const LauncherTheme *theme);
// A label whose control of control_width ends at the right edge; in the normal layout a known
// label shows its help text when hovered.
void row_label_right(const char *label, const LauncherTheme *theme, float control_width);
// The help text of a row label, or null for a label without one.
const char *row_label_help(const char *label);
// A row of a three-column table: key, value and (with show_mark) a state mark.
void kv_row(const char *key, const char *value, const LauncherTheme *theme, bool show_mark, bool ok,
            const DazColor *color);
// A check mark (ok) or a cross in color (warn when null), one line high.
void state_mark(bool ok, const LauncherTheme *theme, const DazColor *color);
// A filled dot (on) or a ring, then the same line.
void draw_dot(bool on, DazColor on_color, DazColor off_color);

// A segment of a segmented control, outside navigation; true when clicked and enabled.
bool segment_button(const char *id, const char *label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme *theme);
// A standard button with the glyph centred in it.
bool glyph_button(const char *id, const char *glyph, ImVec2 size);
// A standard button with the label centred and clipped to it.
bool centered_button(const char *id, const char *label, ImVec2 size);
// A 30 x 30 icon button: kind 0 download, any other a screen; false while disabled.
bool corner_button(const char *id, bool enabled, int kind, const LauncherTheme *theme);
// The glowing call to action; true when clicked and enabled. Its focus ring shows while disabled.
bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool arrow);

// The 15 blocks of a memory card, bit i of used_mask filling block i.
void memcard_block_strip(const LauncherTheme *theme, uint16_t used_mask);

// The texture scaled to fit w x h keeping its aspect; without a usable texture the box is kept
// empty.
void image_fit(LauncherTexture texture, float w, float h);
// The same, centred in the available width.
void image_fit_centered(LauncherTexture texture, float w, float h, float available_width);
// The cover art height high (narrowed to width), centred, or a cartridge placeholder.
void hero_boxart_centered(LauncherTexture texture, float height, float width);

// The child flag that makes a container as tall as its content.
constexpr int kContainerGrowY = 32;
// Opens a transparent container (0 in size: fill that axis); every begin_container is closed by
// end_container, whether or not it is visible.
void begin_container(const char *id, ImVec2 size, int child_flags);
void end_container(void);

// The text, or its end behind a leading "…", as fits in max_width; "…" when nothing fits. Cut to
// out_size bytes (whole characters); returns out.
char *elide_left(const char *text, float max_width, char *out, size_t out_size);

// The tab strip's look from the theme.
TvuiPlayerTabsLook dash_tabs_look(const LauncherTheme *theme);
// Up to 8 tabs in rows that wrap; step moves the selection (wrapping) and focuses it. Returns the
// clicked tab, else the (stepped) selection; 0 and nothing drawn for count <= 0.
int tvui_tab_rows(const char *id, int count, int selected, const char *const *labels, const bool *dots, float width,
                  const TvuiPlayerTabsLook &look, int max_per_row, int step);
