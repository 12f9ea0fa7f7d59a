// The save-state and replay panel's model and rasteriser. The image is rebuilt only when the model
// is dirty; a rebuild rereads the twelve slots (thumbnails, names, dates) from disk, so a frame in
// which nothing changed reads nothing.
#include "states/psx_savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>

#include "input/host_keymap.h"
#include "states/font8.h"
#include "states/replay_file.h"
#include "states/replay_session.h"
#include "states/savestate.h"

namespace {

// Setters record what the host wants shown in one shared model, s, and mark it dirty; nothing is
// drawn until psx_savestate_menu_overlay_image is asked for the picture. That call picks the page,
// the runtime settings winning over the slot list when both are open, and paints it into the
// single buffer s.panel. The two pages share that buffer, so a change of page has to set dirty or
// the old page would still be showing. The caller gets a pointer into the buffer, not a copy, and
// the next redraw overwrites it in place.
constexpr int W = PSX_SAVESTATE_MENU_W;
constexpr int H = PSX_SAVESTATE_MENU_H;
constexpr int kSlots = PSX_SAVESTATE_MENU_SLOTS;
constexpr int kThumbW = SAVESTATE_THUMB_W;
constexpr int kThumbH = SAVESTATE_THUMB_H;
constexpr size_t kTextKeep = PSX_SAVESTATE_MENU_TEXT - 1;
// At eight pixels a character, 36 characters plus the two dots of a cut name take 304 pixels;
// drawn from x = 306 they end at 609, just inside the card's right border at 611.
constexpr int kNameShown = 36;

// Colours are 0xAARRGGBB with full alpha, and drawing overwrites without blending, so later shapes
// simply cover earlier ones.
constexpr u32 kBackground = 0xFF0F1118u;
constexpr u32 kBand = 0xFF171B25u;
constexpr u32 kGold = 0xFFFFD24Du;
constexpr u32 kCardSelected = 0xFF2B2830u;
constexpr u32 kCard = 0xFF191D27u;
constexpr u32 kCardBorder = 0xFF303746u;
constexpr u32 kLight = 0xFFE2E5EBu;
constexpr u32 kDateSelected = 0xFFFFFFFFu;
constexpr u32 kDate = 0xFFB2B8C2u;
constexpr u32 kGrey = 0xFF7F8796u;
constexpr u32 kKeys = 0xFFB8BDC8u;
constexpr u32 kEmptyFill = 0xFF242A35u;
constexpr u32 kEmptyBorder = 0xFF3A4352u;
constexpr u32 kPlaceholder = 0xFF707887u;
constexpr u32 kDisc = 0xFFE8262Au;
constexpr u32 kNoticeBand = 0xFF3A3218u;
constexpr u32 kCross = 0xFF5FA8FFu;
constexpr u32 kCircle = 0xFFFF6B6Bu;
constexpr u32 kTriangle = 0xFF5FE0B0u;
constexpr u32 kSquare = 0xFFFF7EB6u;
constexpr u32 kDpad = 0xFFD7DCE6u;
constexpr u32 kRuntimeBox = 0xFF202631u;
constexpr u32 kRuntimeLocked = 0xFF596171u;

constexpr int kMenuAction = HOST_KEYMAP_SAVE_STATE_MENU;
constexpr int kRuntimeAction = HOST_KEYMAP_RUNTIME_MENU;
constexpr int kQuickSwapAction = HOST_KEYMAP_SWAP_CONTROLLER_PORTS;

struct Model {
    u32 open = 0;
    int selected = 0;
    u32 replays = 0;
    // Starts at 1 because the panel buffer holds no picture until the first draw.
    u32 dirty = 1;
    char notice[PSX_SAVESTATE_MENU_TEXT] = {};
    char unavailable[PSX_SAVESTATE_MENU_TEXT] = {};
    char names[kSlots][REPLAY_NAME_MAX + 1] = {};
    u32 thumbs[kSlots][kThumbW * kThumbH] = {};
    // Decides whether the matching thumbs entry may be shown; when it is 0 the pixels there can be
    // left over from an earlier read.
    u32 have_thumb[kSlots] = {};
    u32 panel[W * H] = {};
    u32 runtime_open = 0, route_swapped = 0, route_available = 0;
    // Borrowed: it is stored and passed to the renderer but not freed here, so it must stay valid
    // until another pointer or null replaces it.
    TalvikRuntimeUi *runtime_ui = nullptr;
};

Model s;

// ---- Drawing ----

void put(int x, int y, u32 color)
{
    // Clips to the panel. fill and disc paint through here, so their shapes may hang over an edge
    // without writing outside the buffer.
    if (x >= 0 && x < W && y >= 0 && y < H) s.panel[y * W + x] = color;
}

// Both corners are included: fill(0, 0, W - 1, H - 1) covers the whole panel. A second corner
// before the first draws nothing.
void fill(int x0, int y0, int x1, int y1, u32 color)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) put(x, y, color);
}

// The frame grows inward from the given corners, so a thicker one keeps the same outer size.
void border(int x0, int y0, int x1, int y1, int thickness, u32 color)
{
    fill(x0, y0, x1, y0 + thickness - 1, color);
    fill(x0, y1 - thickness + 1, x1, y1, color);
    fill(x0, y0, x0 + thickness - 1, y1, color);
    fill(x1 - thickness + 1, y0, x1, y1, color);
}

void text(int x, int y, const char *t, u32 color, int scale = 1)
{
    if (scale == 1) {
        font8_draw_text(s.panel, W, H, x, y, t, color);
        return;
    }
    // Larger text paints each set glyph bit as a scale x scale block, bit 0 being the leftmost
    // column. At scale 2 a character advances 16 pixels, so "PORT 2" takes 96.
    for (const char *c = t; *c; ++c, x += 8 * scale) {
        const u8 *glyph = font8_glyph(*c);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (glyph[row] & (1u << col)) {
                    const int px = x + col * scale, py = y + row * scale;
                    fill(px, py, px + scale - 1, py + scale - 1, color);
                }
    }
}

// Bresenham's line, each point a 2 x 2 block.
void line(int x0, int y0, int x1, int y1, u32 color)
{
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
    // dy is kept zero or negative so that one error term can serve both axes. From (9, 427) to (3,
    // 439), dx = 6 and dy = -12: the error starts at -6, the first step is diagonal, the next is
    // down only, and the pair repeats until x has moved 6 and y 12.
    const int dy = y1 > y0 ? y0 - y1 : y1 - y0, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        fill(x0, y0, x0 + 1, y0 + 1, color);
        // Tested after plotting, so the end point is painted and a line of zero length still
        // leaves one block.
        if (x0 == x1 && y0 == y1) return;
        // Taken once before either axis moves; both tests must see the same error for a diagonal
        // step to come out right.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void disc(int cx, int cy, int radius, u32 color)
{
    // Points exactly on the radius count: for radius 5, (3, 4) gives 25 and is painted, (4, 4)
    // gives 32 and is not.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dy * dy <= radius * radius) put(cx + dx, cy + dy, color);
}

void icon_cross(int x)
{
    line(x + 4, 428, x + 14, 438, kCross);
    line(x + 14, 428, x + 4, 438, kCross);
}

void icon_circle(int x)
{
    disc(x + 9, 433, 8, kCircle);
    // The ring is made by painting its inside in the band colour, so it only looks hollow on
    // kBand, which must already be there.
    disc(x + 9, 433, 5, kBand);
}

void icon_triangle(int x)
{
    line(x + 9, 427, x + 3, 439, kTriangle);
    line(x + 9, 427, x + 15, 439, kTriangle);
    line(x + 3, 439, x + 15, 439, kTriangle);
}

void icon_square(int x) { border(x + 3, 427, x + 15, 439, 2, kSquare); }

void icon_dpad(int x)
{
    // Two crossed bars centred on (x + 9, 433), the same centre the circle icon uses, which keeps
    // the hint row level.
    fill(x + 7, 426, x + 11, 440, kDpad);
    fill(x + 2, 431, x + 16, 435, kDpad);
}

std::string menu_label(int action, const char *fallback)
{
    char label[32] = "";
    host_keymap_label(action, label, sizeof label);
    // An empty label, including a buffer the key map left untouched, gives the fallback. The
    // trailing space lets callers append a word, as in "F7 MENU".
    return std::string(label[0] ? label : fallback) + " ";
}

std::string local_date(long long seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char out[32] = "";
    // If the time cannot be converted the buffer stays empty and the card shows a blank date.
    if (localtime_r(&t, &tm)) std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &tm);
    return out;
}

// ---- The slots ----

void refresh_slots()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        // Cleared first so that a slot without replay information, or any slot in save-state mode,
        // does not keep the name from an earlier refresh.
        s.names[slot][0] = '\0';
        if (s.replays) {
            const int ok = replay_session_slot_info(slot, s.names[slot], sizeof s.names[slot], s.thumbs[slot]);
            // A replay can be readable and still have no picture; a first pixel with zero alpha is
            // taken to mean that.
            s.have_thumb[slot] = ok && (s.thumbs[slot][0] >> 24) != 0;
        } else {
            s.have_thumb[slot] = savestate_read_thumb(slot, s.thumbs[slot], kThumbW, kThumbH) ? 1 : 0;
        }
    }
}

bool replay_file_time(int slot, long long *seconds)
{
    char path[REPLAY_PATH_MAX];
    struct stat st {};
    // Doubles as the test for whether the replay exists: false means no path or no file, and
    // *seconds is then left alone.
    if (!replay_session_slot_path(slot, path, sizeof path) || ::stat(path, &st) != 0) return false;
    *seconds = static_cast<long long>(st.st_mtim.tv_sec);
    return true;
}

void draw_thumb(int slot, int y0)
{
    const int x0 = 146, top = y0 + 3;
    if (s.have_thumb[slot]) {
        // Stretches the 128 x 96 thumbnail to 136 x 102 by nearest pixel. Column 135 reads 135 *
        // 128 / 136 = 127 and row 101 reads 95, so the last source pixels are reached and not
        // passed. Alpha is forced to opaque whatever the source holds.
        for (int row = 0; row < 102; ++row)
            for (int col = 0; col < 136; ++col)
                put(x0 + col, top + row, 0xFF000000u | s.thumbs[slot][(row * 96 / 102) * kThumbW + col * 128 / 136]);
        return;
    }
    fill(x0, top, x0 + 135, top + 101, kEmptyFill);
    border(x0, top, x0 + 135, top + 101, 1, kEmptyBorder);
    long long ignored = 0;
    // A replay file without a usable thumbnail gets the red disc; only a missing one gets the
    // dashes. In save-state mode the lack of a thumbnail alone gives "NEW".
    if (s.replays && replay_file_time(slot, &ignored))
        disc(214, y0 + 54, 12, kDisc);
    else
        text(197, y0 + 46, s.replays ? "---" : "NEW", kPlaceholder);
}

void draw_card(int slot, int k)
{
    // k is the place on screen, not the slot. Cards start at rows 58, 172 and 286, six rows apart,
    // and the last ends at 393, above the hint band at 410.
    const int y0 = 58 + 114 * k;
    const bool selected = slot == s.selected;
    fill(28, y0, 611, y0 + 107, selected ? kCardSelected : kCard);
    border(28, y0, 611, y0 + 107, 1, selected ? kGold : kCardBorder);
    char label[32];
    std::snprintf(label, sizeof label, s.replays ? "REPLAY %02d" : "SLOT %02d", slot + 1);
    text(46, y0 + 18, label, selected ? kGold : kLight);
    draw_thumb(slot, y0);
    long long seconds = 0;
    const u32 date_color = selected ? kDateSelected : kDate;
    if (s.replays) {
        char shown[64];
        psx_savestate_menu_display_name(s.names[slot], shown, sizeof shown);
        text(306, y0 + 22, shown, kLight);
        // The condition runs first and fills seconds for local_date. The temporary string lives
        // until text returns, so its c_str is still valid while it is drawn.
        text(306, y0 + 42, replay_file_time(slot, &seconds) ? local_date(seconds).c_str() : "EMPTY", date_color);
    } else {
        text(306, y0 + 42, savestate_slot_mtime(slot, &seconds) ? local_date(seconds).c_str() : "NEW SLOT", date_color);
    }
    if (selected) text(524, y0 + 82, "SELECT", kGold);
}

void draw_hints()
{
    // Has to come before the icons: it clears the old hints and gives the circle icon the
    // background it is cut from.
    fill(0, 410, W - 1, H - 1, kBand);
    icon_dpad(32);
    text(56, 428, "SLOT", kLight);
    icon_cross(132);
    text(156, 428, s.replays ? "PLAY" : "LOAD", kLight);
    icon_square(230);
    text(254, 428, s.replays ? "EXPORT" : "SAVE", kLight);
    if (s.replays) {
        icon_triangle(352);
        text(376, 428, "DELETE", kLight);
        icon_circle(470);
        text(494, 428, "BACK", kLight);
    } else {
        icon_circle(352);
        text(376, 428, "BACK", kLight);
    }
}

void draw_bottom_line()
{
    // The unavailable text outranks a notice, but only in save-state mode; on the replay page it
    // is ignored. The key help appears when neither applies.
    if (!s.replays && s.unavailable[0]) {
        text(32, 454, s.unavailable, kGold);
    } else if (s.notice[0]) {
        fill(0, 446, W - 1, 470, kNoticeBand);
        text(32, 454, s.notice, kGold);
    } else {
        text(32, 454,
             s.replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC"
                       : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
             kKeys);
    }
}

void draw_panel()
{
    fill(0, 0, W - 1, H - 1, kBackground);
    fill(0, 0, W - 1, 60, kBand);
    text(24, 14, s.replays ? "REPLAYS" : "SAVE STATES", kGold, 2);
    text(330, 42, s.replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", kGrey);
    text(330, 16, (menu_label(kMenuAction, "F7") + "MENU").c_str(), kKeys);
    // Must run before the cards, which draw from the names and thumbnails it loads.
    refresh_slots();
    int first = s.selected - 1;
    // Keeps the selection in the middle of three cards except at the ends. With twelve slots,
    // selected 0 gives first 0, 5 gives 4 ("05-07 / 12"), and 11 gives 10, clamped to 9 ("10-12 /
    // 12").
    first = first < 0 ? 0 : first > kSlots - 3 ? kSlots - 3 : first;
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, kSlots);
    text(24, 42, range, kGrey);
    for (int k = 0; k < 3; ++k) draw_card(first + k, k);
    draw_hints();
    draw_bottom_line();
    s.dirty = 0;
}

void draw_runtime_page()
{
    fill(0, 0, W - 1, H - 1, kBackground);
    fill(0, 0, W - 1, 54, kBand);
    text(24, 16, "RUNTIME SETTINGS", kGold, 2);
    text(480, 20, (menu_label(kRuntimeAction, "F1") + "MENU").c_str(), kKeys);
    text(44, 96, "CONTROLLER ROUTE", kLight);
    fill(36, 124, 603, 219, kRuntimeBox);
    border(36, 124, 603, 219, 1, s.route_available ? kGold : kRuntimeLocked);
    text(58, 146, "HOST CONTROLLER 1", kLight);
    text(58, 174, "CONNECTED TO", kLight);
    // Availability is tested first, so a swapped flag left set does not show while the route
    // cannot be used.
    if (!s.route_available) {
        text(296, 158, "UNAVAILABLE", kCircle, 2);
        text(58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kGrey);
    } else if (s.route_swapped) {
        text(360, 158, "PORT 2", kGold, 2);
        text(58, 236, "SWAPPED MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2", kGrey);
    } else {
        text(360, 158, "PORT 1", kGold, 2);
        text(58, 236, "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1", kGrey);
    }
    text(58, 284, (menu_label(kQuickSwapAction, "F6") + "QUICK SWAP").c_str(), kLight);
    text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kLight);
    text(58, 344, "ESC / BACK  RESUME GAME", kLight);
    text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kGrey);
    s.dirty = 0;
}

// Copies up to 95 characters; answers whether the kept text changed.
bool keep_text(char (&out)[PSX_SAVESTATE_MENU_TEXT], const char *text)
{
    char next[PSX_SAVESTATE_MENU_TEXT];
    // Null counts as empty text. The comparison is made after cutting, so repeating the same
    // overlong message does not report a change.
    std::snprintf(next, sizeof next, "%.*s", static_cast<int>(kTextKeep), text ? text : "");
    if (std::strcmp(next, out) == 0) return false;
    std::memcpy(out, next, sizeof next);
    return true;
}

} // namespace

extern "C" {

void psx_savestate_menu_set_state(int open, int slot)
{
    const int clamped = slot < 0 ? 0 : slot >= kSlots ? kSlots - 1 : slot;
    const u32 now_open = open ? 1 : 0;
    // Any call with open set forces a redraw, even for the same slot, so reopening shows what is
    // on disk now. Calling it every frame while open would reread the slots every frame.
    if (now_open || clamped != s.selected) s.dirty = 1;
    s.open = now_open;
    s.selected = clamped;
}

void psx_savestate_menu_set_replays(int flag)
{
    const u32 replays = flag ? 1 : 0;
    if (replays != s.replays) s.dirty = 1;
    s.replays = replays;
}

void psx_savestate_menu_set_notice(const char *text)
{
    if (keep_text(s.notice, text)) s.dirty = 1;
}

void psx_savestate_menu_set_unavailable(const char *text)
{
    if (keep_text(s.unavailable, text)) s.dirty = 1;
}

// Needed after a slot is written, renamed or deleted while the panel is open, since the image is
// not otherwise compared with the disk.
void psx_savestate_menu_note_slots_changed(void) { s.dirty = 1; }

void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available)
{
    const u32 o = open ? 1 : 0, sw = swapped ? 1 : 0, av = available ? 1 : 0;
    // Compared before the new values are stored. Opening or closing this page counts as a change,
    // which makes the other page repaint the shared buffer.
    if (o != s.runtime_open || sw != s.route_swapped || av != s.route_available) s.dirty = 1;
    s.runtime_open = o;
    s.route_swapped = sw;
    s.route_available = av;
}

void psx_savestate_menu_set_runtime_ui(TalvikRuntimeUi *ui)
{
    if (ui != s.runtime_ui) s.dirty = 1;
    s.runtime_ui = ui;
}

void psx_savestate_menu_note_runtime_changed(void) { s.dirty = 1; }

int psx_savestate_menu_needs_present(void) { return s.open || s.runtime_open; }

void psx_savestate_menu_get_state(int *open, int *slot, int *unavailable)
{
    if (open) *open = static_cast<int>(s.open);
    if (slot) *slot = s.selected;
    // Reports only whether a reason is set, not its text. Each output pointer may be null.
    if (unavailable) *unavailable = s.unavailable[0] ? 1 : 0;
}

int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height)
{
    if (!s.open && !s.runtime_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s.runtime_open && s.runtime_ui) {
        // An attached runtime UI is drawn afresh on every call, dirty or not, and the flag is left
        // as it was. The clear keeps the previous image from showing where the renderer paints
        // nothing. The last argument below is the row size in bytes.
        fill(0, 0, W - 1, H - 1, kBackground);
        talvik_runtime_ui_render_argb8888(s.runtime_ui, s.panel, W, H, W * 4);
    } else if (s.runtime_open) {
        if (s.dirty) draw_runtime_page();
    } else if (s.dirty) {
        draw_panel();
    }
    if (pixels) *pixels = s.panel;
    if (width) *width = W;
    if (height) *height = H;
    return 1;
}

void psx_savestate_menu_display_name(const char *name, char *out, int size)
{
    std::string shown;
    const u8 *c = reinterpret_cast<const u8 *>(name ? name : "");
    while (*c) {
        // Reduces UTF-8 to one ASCII character per symbol, so length equals width on screen. A
        // middle dot (C2 B7) becomes a dash and any other multibyte character a single question
        // mark: A, C2 B7, B, C3 A9 gives "A-B?". If C2 is the last byte, c[1] is the terminator
        // and is still readable.
        if (c[0] == 0xC2 && c[1] == 0xB7) {
            shown += '-';
            c += 2;
        } else if (*c >= 0x80) {
            shown += '?';
            ++c;
            while ((*c & 0xC0) == 0x80) ++c;
        } else {
            shown += static_cast<char>(*c++);
        }
    }
    // Exactly 36 characters pass whole; 37 or more become 36 and two dots. The copy below may cut
    // further to fit the caller's buffer.
    if (shown.size() > static_cast<size_t>(kNameShown)) shown = shown.substr(0, kNameShown) + "..";
    std::snprintf(out, static_cast<size_t>(size), "%s", shown.c_str());
}

void psx_savestate_menu_reset_for_tests(void)
{
    s.open = 0;
    s.selected = 0;
    s.replays = 0;
    // Cached names, thumbnails and pixels are not cleared; the dirty flag makes the next draw
    // replace what it shows.
    s.dirty = 1;
    s.notice[0] = s.unavailable[0] = '\0';
    s.runtime_open = s.route_swapped = s.route_available = 0;
    s.runtime_ui = nullptr;
}

} // extern "C"
