// The fallback game menu: three items over the settings menu model, the disc changes it asks the
// tray for, and the overlay image it is drawn into.
#include "ui/psx_runtime_menu.h"

#include <cstdio>
#include <cstring>

#include "netplay/psx_netplay.h"
#include "ui/psx_disc_tray.h"

namespace {

// Offers disc selection, disc insertion and resume as rows of one settings model, whose callbacks
// read and write the selection in s_disc. Init builds the model, open seeds s_disc and the
// subtitle from the tray, and the insert row hands s_disc to the tray and closes the menu on
// success. While the menu is open, the overlay call paints it into s_image. Init has to come
// before open, which refuses without a model.
constexpr u32 kBackground = 0xFF10151Cu;

TalvikRuntimeUi *s_ui = nullptr;
int s_disc = 0;
bool s_fallback_enabled = true;
// The model's descriptor gets a pointer to this buffer as its subtitle, so set_subtitle changes
// the text in place.
char s_mounted[64];
u32 s_image[PSX_RUNTIME_MENU_WIDTH * PSX_RUNTIME_MENU_HEIGHT];

TalvikRuntimeUiItem s_items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     TALVIK_RUNTIME_UI_INTEGER, 1, 1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     TALVIK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", TALVIK_RUNTIME_UI_ACTION, 0,
     0, 0, nullptr, 0, nullptr},
};

bool is(const TalvikRuntimeUiItem *item, const char *id) { return item && item->id && std::strcmp(item->id, id) == 0; }

bool disc_in_roster(int disc) { return disc >= 1 && disc <= psx_disc_tray_disc_count(); }

// ---- Callbacks of the model ----

int get_disc(void *, const TalvikRuntimeUiItem *, int *out)
{
    *out = s_disc;
    return 1;
}

int set_disc(void *, const TalvikRuntimeUiItem *, int value)
{
    // A refusal leaves s_disc as it was: with a roster of two discs, 3 is turned down and the
    // earlier choice stays.
    if (!psx_runtime_menu_is_open() || psx_netplay_active() || !disc_in_roster(value)) return 0;
    s_disc = value;
    return 1;
}

int run_action(void *, const TalvikRuntimeUiItem *item)
{
    // The insert row passes on the tray's outcome; the remaining action row, resume, just closes
    // the menu.
    if (is(item, "media.insert")) return psx_runtime_menu_insert();
    psx_runtime_menu_close();
    return 1;
}

int item_enabled(void *, const TalvikRuntimeUiItem *item)
{
    // The six-character prefix matches both disc rows, so they are disabled without a roster or
    // during netplay while resume stays available.
    if (!item || !item->id || std::strncmp(item->id, "media.", 6) != 0) return 1;
    return psx_disc_tray_disc_count() > 0 && !psx_netplay_active();
}

void set_subtitle(const char *text) { std::snprintf(s_mounted, sizeof s_mounted, "%s", text); }

} // namespace

void psx_runtime_menu_init(void)
{
    talvik_runtime_ui_destroy(s_ui);
    s_disc = 0;
    s_fallback_enabled = true;
    s_mounted[0] = '\0';
    const int count = psx_disc_tray_disc_count();
    // An empty roster still gets the range 1..1, so the maximum does not fall below the minimum of
    // 1.
    s_items[0].max = count > 0 ? count : 1;
    TalvikRuntimeUiDesc desc{};
    desc.title = "Game menu";
    desc.subtitle = s_mounted;
    desc.items = s_items;
    desc.item_count = sizeof s_items / sizeof s_items[0];
    desc.get = get_disc;
    desc.set = set_disc;
    desc.action = run_action;
    desc.enabled = item_enabled;
    desc.platform = "psx";
    desc.accept_hint = "Enter / Cross";
    desc.back_hint = "Esc / Circle";
    s_ui = talvik_runtime_ui_create(&desc);
}

int psx_runtime_menu_open(void)
{
    if (!s_ui || !s_fallback_enabled || psx_netplay_active()) return 0;
    s_disc = psx_disc_tray_mounted_disc();
    if (s_disc > 0) {
        char text[sizeof s_mounted];
        std::snprintf(text, sizeof text, "Mounted: Disc %d", s_disc);
        set_subtitle(text);
    } else {
        set_subtitle(psx_disc_tray_disc_count() > 0 ? "No disc inserted" : "No disc roster configured");
    }
    // This comes after the subtitle is built: with an empty tray the subtitle says so, while the
    // selection still starts at disc 1.
    if (s_disc < 1) s_disc = 1;
    talvik_runtime_ui_open(s_ui);
    talvik_runtime_ui_set_status(s_ui, "");
    return 1;
}

void psx_runtime_menu_close(void) { talvik_runtime_ui_close(s_ui); }

int psx_runtime_menu_is_open(void) { return talvik_runtime_ui_is_open(s_ui); }

void psx_runtime_menu_input(int code, int repeat)
{
    if (code < TALVIK_RUNTIME_UI_INPUT_TOGGLE || code > TALVIK_RUNTIME_UI_INPUT_ACCEPT) return;
    talvik_runtime_ui_handle_input(s_ui, code, 1, repeat);
}

// Applies the same conditions as set_disc for callers outside the model. It records the choice;
// the tray is not touched until psx_runtime_menu_insert.
int psx_runtime_menu_select_disc(int disc)
{
    if (!psx_runtime_menu_is_open() || psx_netplay_active() || !disc_in_roster(disc)) return 0;
    s_disc = disc;
    return 1;
}

int psx_runtime_menu_insert(void)
{
    if (!psx_runtime_menu_is_open()) return 0;
    const int result = psx_disc_tray_cycle(s_disc, PSX_DISC_TRAY_FROM_MENU);
    if (result != PSX_DISC_TRAY_OK) {
        // After a failed change the tray may hold no disc, and the subtitle written at opening
        // would then still name the old one.
        if (psx_disc_tray_mounted_disc() == 0) set_subtitle("No disc inserted");
        talvik_runtime_ui_set_status(s_ui, result == PSX_DISC_TRAY_OPEN_FAILED
                                               ? "Could not open that disc. Check its image files and try again."
                                               : "Disc changes are unavailable in this game mode.");
        return 0;
    }
    psx_runtime_menu_close();
    return 1;
}

int psx_runtime_menu_selected_disc(void) { return s_disc; }

TalvikRuntimeUi *psx_runtime_menu_model(void) { return s_ui; }

void psx_runtime_menu_set_fallback_enabled(int on)
{
    s_fallback_enabled = on != 0;
    if (!s_fallback_enabled) psx_runtime_menu_close();
}

int psx_runtime_menu_overlay_image(const u32 **pixels, int *width, int *height)
{
    const bool open = psx_runtime_menu_is_open();
    if (open) {
        // The image is static and keeps the previous frame, so it is filled again before the menu
        // is drawn over it.
        for (u32 &pixel : s_image) pixel = kBackground;
        talvik_runtime_ui_render_argb8888(s_ui, s_image, PSX_RUNTIME_MENU_WIDTH, PSX_RUNTIME_MENU_HEIGHT,
                                          PSX_RUNTIME_MENU_WIDTH * 4);
    }
    if (pixels) *pixels = open ? s_image : nullptr;
    if (width) *width = open ? PSX_RUNTIME_MENU_WIDTH : 0;
    if (height) *height = open ? PSX_RUNTIME_MENU_HEIGHT : 0;
    return open;
}
