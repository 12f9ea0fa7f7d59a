// Dear ImGui as Debian ships it (1.86) with its SDL2 and OpenGL 3 backends, in the places where its
// interface differs from later versions: keys are tested through the key map, children take a
// border flag, overlapping widgets use the AllowItemOverlap names, and the widgets and helpers later
// versions have built in (cards that grow with their content, links, separator text, the moving
// progress bar, hover delays) are drawn here. The in-game menus and the launcher's screens include
// ImGui only through this header.
#pragma once

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

struct SDL_Window;
union SDL_Event;

namespace imgui_compat {

// A press of a named key (ImGuiKey_Enter, ImGuiKey_Escape ...) through io.KeyMap.
inline bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); }

inline bool begin_child(const char *id, const ImVec2 &size, bool border, ImGuiWindowFlags flags = 0)
{
    return ImGui::BeginChild(id, size, border, flags);
}

// Lets the next widgets overlap the last selectable (its flag) and the last item (the call).
constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
inline void allow_overlap() { ImGui::SetItemAllowOverlap(); }

// A window of this name in the current context, or null (layout checks and tests).
inline ImGuiWindow *find_window(const char *name) { return ImGui::FindWindowByName(name); }

// ---- Backends ----------------------------------------------------------------------------------

// The oldest Dear ImGui the launcher's screens are written against.
constexpr int kMinimumVersion = 18600;
// The GLSL version line the OpenGL 3 backend compiles its shaders with.
constexpr const char kGlslVersion[] = "#version 330";

// Checks the library's version and data layout against this build (aborting on a mismatch, as
// IMGUI_CHECKVERSION does) and writes one line naming the version to standard error.
void check_version(void);
// Starts the SDL2 platform backend for OpenGL on the window and context, then the OpenGL 3
// renderer backend; false (with both stopped) when either fails. A context must be current.
bool backends_init(SDL_Window *window, void *gl_context);
// Hands an event to the SDL2 backend; true when ImGui wants it.
bool backends_process_event(const SDL_Event *event);
// Begins a backend frame. The SDL2 backend reports the mouse in window units; it is divided by
// window_units_per_logical (values at or below 0 count as 1) so that ImGui sees logical units.
void backends_new_frame(float window_units_per_logical);
void backends_render(void);
// Uploads the font atlas again after it was rebuilt (the renderer keeps its own texture of it).
void backends_recreate_font_texture(void);
void backends_shutdown(void);
// The mouse position in logical units from one in window units.
ImVec2 logical_mouse(const ImVec2 &window_units, float window_units_per_logical);

// ---- Cards that grow with their content --------------------------------------------------------

struct GrowStyle {
    ImU32 background;
    ImU32 border; // 0: no border
    float rounding;
    float border_size;
    ImVec2 padding;
};

// A card whose background and border fit what is drawn inside, in the same frame: its content is
// laid out first (a group in channel 1 of a draw-list splitter), then background and border go into
// channel 0 beneath it. width <= 0: as wide as its content. With max_height > 0 the card is a
// scrolling child sized from last frame's content, at most max_height high. Calls nest; every
// compat_begin_grow is closed by a compat_end_grow.
void compat_begin_grow(const char *id, float width, const GrowStyle &style, float max_height = 0.0f);
void compat_end_grow(void);
// The width given to the innermost open card: its content does not narrow the content region, so a
// panel inside asks here how wide it may be. 0 when no card is open or it is as wide as its content.
float compat_grow_width(void);

// ---- Widgets -----------------------------------------------------------------------------------

// A progress bar; a fraction below 0 draws a block that keeps moving across the bar.
void progress_bar(float fraction, const ImVec2 &size, const char *overlay = nullptr);
// The block of the moving bar at time seconds on a bar of that width: left and right edges from the
// bar's left.
void indeterminate_block(double seconds, float width, float *left, float *right);

// A text link: the colour, an underline, the hand cursor while hovered. True when clicked.
bool text_link(const char *label, ImU32 colour);
// A link that opens the address when clicked (see open_url); true when it was clicked.
bool text_link_open_url(const char *label, const char *url, ImU32 colour);
// Hands an http:// or https:// address to the opener; refuses every other address (file:,
// javascript: ...). True when the opener accepted it.
bool open_url(const char *url);
// The opener open_url calls (the default hands the address to the desktop through SDL); null puts
// the default back. Tests install a recorder here.
using UrlOpener = bool (*)(const char *url);
void set_url_opener(UrlOpener opener);

// The label, then a line from its end to the right edge of the content region.
void separator_text(const char *label);

// Hover delays of later versions, over HoveredIdTimer: the last item, one with an id (a button, a
// link, a selectable; not plain text), is hovered (flags as IsItemHovered, AllowWhenDisabled
// included) and has been for at least the delay.
constexpr float kHoverDelayShort = 0.15f;
constexpr float kHoverDelayNormal = 0.40f;
bool item_hovered_for(float delay_seconds, ImGuiHoveredFlags flags = 0);

// ---- Fonts -------------------------------------------------------------------------------------

// Debian's ImGui keeps glyph code points in 16 bits: only the Basic Multilingual Plane reaches the
// atlas. A character above U+FFFF in a text decodes as U+FFFD and draws the font's fallback glyph.
extern const ImWchar kRanges[];       // the base font: U+0020-U+00FF, U+2010-U+2027
extern const ImWchar kSymbolRanges[]; // arrows, technical, enclosed, shapes, dingbats ...

// The launcher's font files, already resolved; a null or unreadable path is skipped.
struct FontFiles {
    const char *base;     // Lato
    const char *japanese; // Noto Sans JP, with ImGui's Japanese ranges
    const char *symbols;  // Noto Sans Symbols 2, with kSymbolRanges
};

// A coloured picture drawn as the glyph of one code point of the base font, in its own colours
// whatever the text colour. Sizes are in the atlas's pixels (size x scale of build_fonts). rect is set by build_fonts: the atlas's custom
// rectangle holding the picture, or -1 when none was reserved.
struct CustomGlyph {
    ImWchar codepoint;
    int width;
    int height;
    float advance;
    ImVec2 offset;
    const unsigned char *rgba; // width x height x 4 bytes, rows top to bottom
    int rect;
};

// Clears the atlas and adds the launcher's font at size logical pixels for a display of that scale
// (values at or below 0 count as 1): glyphs are rasterised at size x scale and io.FontGlobalScale is
// 1 / scale, so text keeps its logical size at every density. The base font falls back to ImGui's
// default font; merged fonts are added only when their file can be read. Each custom glyph reserves
// a rectangle in the base font and, once the atlas is built, its picture is copied there. Builds
// the atlas; false when it could not be built.
bool build_fonts(const FontFiles &files, float size, float scale, CustomGlyph *glyphs = nullptr, int glyph_count = 0);

// ---- Navigation ----------------------------------------------------------------------------------

// The colour later versions call NavCursor.
constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;
// Whether the value of DAZ_NAV_ALWAYS asks for the navigation cursor to be always shown (it
// begins with "1").
bool nav_always_requested(const char *value);
// Shows the navigation cursor this frame even after a mouse move; called right after NewFrame.
void show_nav_cursor(void);

// The 24 named gamepad keys of later versions, Start through right stick down.
enum GamepadKey {
    kGamepadStart,
    kGamepadBack,
    kGamepadFaceLeft,  // West: X on an Xbox pad, Square on a PlayStation pad
    kGamepadFaceRight, // East: B, Circle
    kGamepadFaceUp,    // North: Y, Triangle
    kGamepadFaceDown,  // South: A, Cross
    kGamepadDpadLeft,
    kGamepadDpadRight,
    kGamepadDpadUp,
    kGamepadDpadDown,
    kGamepadL1,
    kGamepadR1,
    kGamepadL2,
    kGamepadR2,
    kGamepadL3,
    kGamepadR3,
    kGamepadLStickLeft,
    kGamepadLStickRight,
    kGamepadLStickUp,
    kGamepadLStickDown,
    kGamepadRStickLeft,
    kGamepadRStickRight,
    kGamepadRStickUp,
    kGamepadRStickDown,
    kGamepadKeyCount
};

// One frame of the navigating pad: bit n of buttons is SDL game-controller button n (A/South 0,
// B/East 1, X/West 2, Y/North 3, Back 4, Start 6, sticks 7 and 8, shoulders 9 and 10, d-pad 11 to
// 14); axes are left x, left y, right x, right y (-1 to 1, down positive) and the triggers (0 to 1).
struct PadInput {
    unsigned buttons;
    float axes[6];
};

// Feeds the pad into navigation for the coming frame; called after backends_new_frame and before
// NewFrame. With nav_on, gamepad navigation is enabled and io.NavInputs[] come from the pad (South
// activates, East cancels, North inputs, West opens menus, d-pad and left stick move, L1 and R1
// change focus, the triggers tweak); without it, gamepad navigation is off. On the frame it turns
// on, every key already down is claimed: it reads as up, and feeds nothing, until released.
void gamepad_nav_frame(const PadInput &pad, bool nav_on);
// A gamepad key down (or pressed this frame), as fed by the last gamepad_nav_frame; claimed keys
// are up.
bool gamepad_key_down(GamepadKey key);
bool gamepad_key_pressed(GamepadKey key);
// Forgets every key, claim and the navigation state (a new launcher run).
void gamepad_nav_reset(void);

} // namespace imgui_compat
