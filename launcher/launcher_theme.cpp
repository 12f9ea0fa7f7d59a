// The nine console-family palettes of the launcher and the in-game runtime menu, and the rule that
// picks one by a platform name.
#include "launcher/launcher_theme.h"

#include <cctype>
#include <cstring>

namespace {

// A platform text becomes a filled theme in three steps: its first letters select a Palette, the
// Palette selects a row of sixteen colours, and a table of member pointers tells which
// LauncherTheme field each colour goes to. The enumerator is itself the row index, so the enum and
// the rows of kPalettes must keep the same order, with kPaletteCount last because it only sizes
// the table. The shadow and all sizes are the same for every family; only the sixteen colours and
// the scanline flag differ. Nothing is kept between calls, as the result goes into the caller's
// struct.
enum Palette { kPsx, kGb, kGbc, kGba, kNds, kN64, kNes, kGenesis, kDefault, kPaletteCount };

// Red, green and blue of the sixteen colour slots; every colour is opaque.
const float kPalettes[kPaletteCount][16][3] = {
    // psx
    {{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f},
     {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},
     {0.102f, 0.353f, 0.839f}, {1.0f, 1.0f, 1.0f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f},
     {0.494f, 0.541f, 0.639f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // gb
    {{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
     {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f},
     {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
     {0.545f, 0.573f, 0.475f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // gbc
    {{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
     {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
     {0.643f, 0.157f, 0.451f}, {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f},
     {0.596f, 0.541f, 0.62f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // gba
    {{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
     {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
     {0.325f, 0.29f, 0.741f}, {1.0f, 1.0f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
     {0.525f, 0.51f, 0.647f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // nds
    {{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
     {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
     {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
     {0.557f, 0.596f, 0.639f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // n64
    {{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
     {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
     {0.686f, 0.145f, 0.114f}, {1.0f, 1.0f, 1.0f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
     {0.541f, 0.557f, 0.596f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // nes
    {{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
     {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
     {0.659f, 0.118f, 0.09f}, {1.0f, 1.0f, 1.0f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
     {0.541f, 0.557f, 0.588f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // genesis
    {{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
     {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},
     {0.055f, 0.451f, 0.702f}, {1.0f, 1.0f, 1.0f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f},
     {0.498f, 0.545f, 0.643f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
    // default
    {{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
     {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},
     {0.431f, 0.247f, 0.812f}, {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f},
     {0.529f, 0.565f, 0.659f}, {0.275f, 0.89f, 0.608f}, {0.961f, 0.698f, 0.235f}, {0.22f, 0.882f, 0.902f}},
};

// Entry i names the field that takes triple i of a palette row, so this order and the column order
// of kPalettes must change together; a swap still compiles and merely gives wrong colours. For
// example entry 7 is accent, so the eighth gb triple, 0.545, 0.675, 0.059, becomes that family's
// accent.
DazColor LauncherTheme::*const kColorSlots[16] = {
    &LauncherTheme::bg,        &LauncherTheme::bg_mid,  &LauncherTheme::panel,      &LauncherTheme::panel_raised,
    &LauncherTheme::control,   &LauncherTheme::control_hover, &LauncherTheme::border, &LauncherTheme::accent,
    &LauncherTheme::accent_dim, &LauncherTheme::on_accent, &LauncherTheme::link,     &LauncherTheme::text,
    &LauncherTheme::text_muted, &LauncherTheme::good,    &LauncherTheme::warn,       &LauncherTheme::focus,
};

// Whether name begins with prefix, letters compared without regard to case.
bool begins_with(const char *name, const char *prefix)
{
    // Only name is raised to upper case, so a prefix must be written in capitals or its letters
    // never match. The cast is needed because toupper is undefined for negative char values. A
    // name that ends early fails at its terminator: "G" against "GB" returns false on the second
    // letter.
    for (; *prefix; ++name, ++prefix)
        if (!*name || std::toupper(static_cast<unsigned char>(*name)) != *prefix) return false;
    return true;
}

// The first matching prefix wins, so the order of the tests is part of the rule. "gba sp" gives
// kGba, while "GB Color" gives kGb, because its third character is a space and not a C.
Palette palette_for(const char *platform)
{
    if (!platform) return kDefault;
    if (begins_with(platform, "PS")) return kPsx;
    // The two three-letter tests must stay ahead of "GB", which would otherwise match their names
    // too and leave both palettes unreachable.
    if (begins_with(platform, "GBA")) return kGba;
    if (begins_with(platform, "GBC")) return kGbc;
    if (begins_with(platform, "GB")) return kGb;
    if (begins_with(platform, "GE")) return kGenesis;
    if (begins_with(platform, "NDS")) return kNds;
    if (begins_with(platform, "N64")) return kN64;
    if (begins_with(platform, "NES")) return kNes;
    return kDefault;
}

} // namespace

LauncherTheme *launcher_theme_by_name(LauncherTheme *theme, const char *platform)
{
    // A null theme is handed back before anything is written; a null platform is no error and
    // leads to the default palette.
    if (!theme) return theme;
    const Palette palette = palette_for(platform);
    // The bound of 16 has to equal the length of kColorSlots and of each palette row, since both
    // are indexed by slot.
    for (int slot = 0; slot < 16; ++slot) {
        const float *rgb = kPalettes[palette][slot];
        theme->*kColorSlots[slot] = DazColor{rgb[0], rgb[1], rgb[2], 1.0f};
    }
    // The shadow has no place in the slot table and is the one colour here that is not opaque.
    theme->shadow = DazColor{0.0f, 0.0f, 0.0f, 0.18f};
    theme->spacing_xs = 4.0f;
    theme->spacing_sm = 8.0f;
    theme->spacing_md = 16.0f;
    theme->spacing_lg = 24.0f;
    theme->rounding_sm = 6.0f;
    theme->rounding_lg = 14.0f;
    theme->row_height = 44.0f;
    theme->font_size = 18.0f;
    theme->title_font_size = 34.0f;
    theme->small_font_size = 13.0f;
    theme->focus_ring_width = 2.5f;
    // The flag follows the chosen palette, not the text, so a null or unmatched platform turns
    // scanlines on through kDefault. "NES" stores 1 and "N64" stores 0.
    theme->crt_scanlines = palette == kNes || palette == kGenesis || palette == kDefault;
    return theme;
}
