/* The launcher's colours and sizes, one palette per console family, shared by the launcher's
 * screens and the in-game runtime menu. Plain C. */
#ifndef LAUNCHER_THEME_H
#define LAUNCHER_THEME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct DazColor {
    float r, g, b, a;
} DazColor;

/* The colours come in this order (the runtime menu's palette tables number them 0 to 15), then the
 * sizes. */
typedef struct LauncherTheme {
    DazColor bg, bg_mid, panel, panel_raised, control, control_hover, border, accent, accent_dim, on_accent, link,
        text, text_muted, good, warn, focus;
    DazColor shadow;
    float spacing_xs, spacing_sm, spacing_md, spacing_lg;
    float rounding_sm, rounding_lg;
    float row_height; /* the in-game ImGui menu's row height */
    float font_size;
    float title_font_size, small_font_size;
    float focus_ring_width;
    s32 crt_scanlines; /* the background is drawn with its scanline overlay */
} LauncherTheme;

/* Fills theme with the palette of a console family, chosen by the first letters of platform
 * (compared without regard to case): "PS" psx, "GBA", "GBC", "GB" (anything else after it), "GE"
 * genesis, "NDS", "N64", "NES"; anything else, or null, the default palette. Returns theme. */
LauncherTheme *launcher_theme_by_name(LauncherTheme *theme, const char *platform);

PSX_EXTERN_C_END

#endif
