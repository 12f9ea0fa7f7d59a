// The settings menu drawn into ARGB8888 pixels with integer rectangle fills and a built-in 5 x 7
// font, so that any presenter can composite it as an overlay image. Nothing is allocated.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "ui/talvik_runtime_ui.h"

namespace {

// ---- The 5 x 7 font: characters 32 to 95 ----

// Row r of a glyph is bits 5r to 5r + 4 of its mask, bit 4 of a row the leftmost column.
constexpr u64 glyph(const char *r0, const char *r1, const char *r2, const char *r3, const char *r4, const char *r5,
                    const char *r6)
{
    const char *rows[7] = {r0, r1, r2, r3, r4, r5, r6};
    u64 mask = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (rows[r][c] == 'X') mask |= u64{1} << (5 * r + 4 - c);
    return mask;
}

// A question mark whose middle row bends left: characters the font does not draw.
constexpr u64 kFallback = glyph(".XXX.", "X...X", "...X.", "..X..", "..X..", ".....", "..X..");

constexpr u64 kFont[64] = {
    glyph(".....", ".....", ".....", ".....", ".....", ".....", "....."), // ' '
    glyph("..X..", "..X..", "..X..", "..X..", "..X..", ".....", "..X.."), // '!'
    kFallback,                                                            // '"'
    glyph(".X.X.", ".X.X.", "XXXXX", ".X.X.", "XXXXX", ".X.X.", ".X.X."), // '#'
    kFallback,                                                            // '$'
    glyph("XX..X", "XX..X", "...X.", "..X..", ".X...", "X..XX", "X..XX"), // '%'
    kFallback,                                                            // '&'
    glyph("..X..", "..X..", ".X...", ".....", ".....", ".....", "....."), // '\''
    glyph("...X.", "..X..", ".X...", ".X...", ".X...", "..X..", "...X."), // '('
    glyph(".X...", "..X..", "...X.", "...X.", "...X.", "..X..", ".X..."), // ')'
    kFallback,                                                            // '*'
    glyph(".....", "..X..", "..X..", "XXXXX", "..X..", "..X..", "....."), // '+'
    glyph(".....", ".....", ".....", ".....", ".XX..", "..X..", ".X..."), // ','
    glyph(".....", ".....", ".....", "XXXXX", ".....", ".....", "....."), // '-'
    glyph(".....", ".....", ".....", ".....", ".....", ".XX..", ".XX.."), // '.'
    glyph("....X", "...X.", "...X.", "..X..", ".X...", ".X...", "X...."), // '/'
    glyph(".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."), // '0'
    glyph("..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."), // '1'
    glyph(".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX"), // '2'
    glyph("XXXXX", "...X.", "..X..", "...X.", "....X", "X...X", ".XXX."), // '3'
    glyph("...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X."), // '4'
    glyph("XXXXX", "X....", "XXXX.", "....X", "....X", "X...X", ".XXX."), // '5'
    glyph("..XX.", ".X...", "X....", "XXXX.", "X...X", "X...X", ".XXX."), // '6'
    glyph("XXXXX", "....X", "...X.", "..X..", ".X...", ".X...", ".X..."), // '7'
    glyph(".XXX.", "X...X", "X...X", ".XXX.", "X...X", "X...X", ".XXX."), // '8'
    glyph(".XXX.", "X...X", "X...X", ".XXXX", "....X", "...X.", ".XX.."), // '9'
    glyph(".....", ".XX..", ".XX..", ".....", ".XX..", ".XX..", "....."), // ':'
    kFallback,                                                            // ';'
    glyph("...X.", "..X..", ".X...", "X....", ".X...", "..X..", "...X."), // '<'
    glyph(".....", ".....", "XXXXX", ".....", "XXXXX", ".....", "....."), // '='
    glyph(".X...", "..X..", "...X.", "....X", "...X.", "..X..", ".X..."), // '>'
    glyph(".XXX.", "X...X", "....X", "...X.", "..X..", ".....", "..X.."), // '?'
    kFallback,                                                            // '@'
    glyph(".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"), // 'A'
    glyph("XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."), // 'B'
    glyph(".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."), // 'C'
    glyph("XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX.."), // 'D'
    glyph("XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"), // 'E'
    glyph("XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."), // 'F'
    glyph(".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX"), // 'G'
    glyph("X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"), // 'H'
    glyph(".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."), // 'I'
    glyph("..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX.."), // 'J'
    glyph("X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"), // 'K'
    glyph("X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"), // 'L'
    glyph("X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"), // 'M'
    glyph("X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X"), // 'N'
    glyph(".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."), // 'O'
    glyph("XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."), // 'P'
    glyph(".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X"), // 'Q'
    glyph("XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"), // 'R'
    glyph(".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."), // 'S'
    glyph("XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."), // 'T'
    glyph("X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."), // 'U'
    glyph("X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."), // 'V'
    glyph("X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X."), // 'W'
    glyph("X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"), // 'X'
    glyph("X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."), // 'Y'
    glyph("XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX"), // 'Z'
    glyph(".XXX.", ".X...", ".X...", ".X...", ".X...", ".X...", ".XXX."), // '['
    kFallback,                                                            // '\\'
    glyph(".XXX.", "...X.", "...X.", "...X.", "...X.", "...X.", ".XXX."), // ']'
    kFallback,                                                            // '^'
    glyph(".....", ".....", ".....", ".....", ".....", ".....", "XXXXX"), // '_'
};

// The glyph of a byte below 128: lower case as upper case, anything outside the font the fallback.
u64 glyph_mask(unsigned char c)
{
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    return c >= 32 && c <= 95 ? kFont[c - 32] : kFallback;
}

// ---- Pixels ----

struct Canvas {
    u32 *pixels;
    int width;
    int height;
    size_t stride_words;

    u32 *row(int y) const { return pixels + static_cast<size_t>(y) * stride_words; }
};

u32 opaque(u32 rgb) { return 0xFF000000u | rgb; }

// Exact v / 255 for v up to 255 * 255: (v + 1 + (v >> 8)) >> 8, here in each 16-bit lane of a word.
u32 lanes_div255(u32 v) { return (v + 0x00010001u + (v >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu; }

__m128i lanes_div255(__m128i v)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8)), 8);
}

// One row of pixels blended towards a colour, four pixels at a time with each channel in a 16-bit
// lane; the pixels left over with red and blue together in one word and green in another.
void blend_row(u32 *p, int count, u32 colour, u32 alpha)
{
    const u32 keep = 255 - alpha;
    const u32 r = (colour >> 16 & 0xFFu) * alpha, g = (colour >> 8 & 0xFFu) * alpha, b = (colour & 0xFFu) * alpha;
    const auto lane = [](u32 value) { return static_cast<short>(value); };
    // Lanes low to high: blue, green, red, alpha of one pixel, then of the next.
    const __m128i colour_term = _mm_set_epi16(0, lane(r), lane(g), lane(b), 0, lane(r), lane(g), lane(b));
    const __m128i keep_lanes = _mm_set1_epi16(lane(keep));
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque_alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        auto *at = reinterpret_cast<__m128i *>(p + i);
        const __m128i pixels = _mm_loadu_si128(at);
        const __m128i low = lanes_div255(_mm_add_epi16(colour_term, _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), keep_lanes)));
        const __m128i high = lanes_div255(_mm_add_epi16(colour_term, _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), keep_lanes)));
        _mm_storeu_si128(at, _mm_or_si128(_mm_packus_epi16(low, high), opaque_alpha));
    }
    const u32 rb = r << 16 | b;
    for (; i < count; ++i) {
        const u32 old = p[i];
        const u32 new_rb = lanes_div255(rb + (old & 0x00FF00FFu) * keep);
        const u32 new_g = lanes_div255(g + (old >> 8 & 0xFFu) * keep);
        p[i] = 0xFF000000u | new_rb | new_g << 8;
    }
}

// A rectangle of colour (0xRRGGBB) at alpha 0..255, clipped to the canvas: opaque at 255, else
// each channel blended as (colour * a + old * (255 - a)) / 255 with the result opaque.
void fill(const Canvas &canvas, int x, int y, int w, int h, u32 colour, int alpha)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, canvas.width), y1 = std::min(y + h, canvas.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; ++row) {
        u32 *p = canvas.row(row) + x0;
        if (alpha >= 255)
            std::fill(p, p + (x1 - x0), opaque(colour));
        else
            blend_row(p, x1 - x0, colour, static_cast<u32>(std::max(alpha, 0)));
    }
}

// An opaque frame of thickness t along the inside of a rectangle.
void outline(const Canvas &canvas, int x, int y, int w, int h, int t, u32 colour)
{
    fill(canvas, x, y, w, t, colour, 255);
    fill(canvas, x, y + h - t, w, t, colour, 255);
    fill(canvas, x, y + t, t, h - 2 * t, colour, 255);
    fill(canvas, x + w - t, y + t, t, h - 2 * t, colour, 255);
}

// ---- Text ----

struct Span {
    const char *text;
    size_t len;
};

Span span(const char *text) { return {text ? text : "", text ? std::strlen(text) : 0}; }

// 6s per character below 128; other bytes take no room.
int text_width(Span text, int s)
{
    int chars = 0;
    for (size_t i = 0; i < text.len; ++i)
        if (static_cast<unsigned char>(text.text[i]) < 128) ++chars;
    return 6 * s * chars;
}

void draw_glyph(const Canvas &canvas, int x, int y, u64 mask, int s, u32 colour)
{
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (mask >> (5 * r + 4 - c) & 1) fill(canvas, x + c * s, y + r * s, s, s, colour, 255);
}

// Stops before the first glyph whose right edge would pass right_limit.
void draw_text(const Canvas &canvas, int x, int y, Span text, int s, u32 colour, int right_limit)
{
    for (size_t i = 0; i < text.len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text.text[i]);
        if (c >= 128) continue;
        if (x + 5 * s > right_limit) return;
        draw_glyph(canvas, x, y, glyph_mask(c), s, colour);
        x += 6 * s;
    }
}

// The characters of a text that take room (bytes below 128).
int visible_chars(Span text) { return text_width(text, 1) / 6; }

// The first `chars` characters that take room, and the bytes of 128 and above among them.
Span first_chars(Span text, int chars)
{
    size_t i = 0;
    for (; i < text.len && chars > 0; ++i)
        if (static_cast<unsigned char>(text.text[i]) < 128) --chars;
    return {text.text, i};
}

Span without_trailing_blanks(Span text)
{
    while (text.len && text.text[text.len - 1] == ' ') --text.len;
    return text;
}

// Inside a menu every text is whole or visibly cut: one that does not fit before right_limit is
// drawn as far as it fits followed by "...".
void draw_text_fitted(const Canvas &canvas, int x, int y, Span text, int s, u32 colour, int right_limit)
{
    const int chars = visible_chars(text);
    if (chars == 0 || x + 6 * s * chars - s <= right_limit) return draw_text(canvas, x, y, text, s, colour, right_limit);
    const Span dots = span("...");
    const int room = (right_limit - x + s) / (6 * s) - 3;
    const Span kept = without_trailing_blanks(first_chars(text, std::max(room, 0)));
    draw_text(canvas, x, y, kept, s, colour, right_limit);
    draw_text(canvas, x + text_width(kept, s), y, dots, s, colour, right_limit);
}

// Right-aligned at `right` when it fits into the column from `left`, else from `left` and cut.
void draw_text_right(const Canvas &canvas, int left, int right, int y, Span text, int s, u32 colour)
{
    draw_text_fitted(canvas, std::max(left, right - text_width(text, s)), y, text, s, colour, right);
}

// Up to `max_lines` lines of at most `per_line` characters, broken at blanks (a word longer than a
// line is broken inside); the last line takes the rest of the text, to be cut with "..." when it
// does not fit.
int wrap_lines(Span text, int per_line, Span *lines, int max_lines)
{
    int count = 0;
    size_t at = 0;
    while (count < max_lines) {
        while (at < text.len && text.text[at] == ' ') ++at;
        const Span rest{text.text + at, text.len - at};
        if (!rest.len) break;
        if (count == max_lines - 1 || visible_chars(rest) <= per_line) {
            lines[count++] = rest;
            break;
        }
        const Span room = first_chars(rest, per_line + 1);
        size_t cut = room.len;
        while (cut > 0 && room.text[cut - 1] != ' ') --cut;
        const Span line = cut ? without_trailing_blanks(Span{rest.text, cut}) : first_chars(rest, per_line);
        lines[count++] = line;
        at += cut ? cut : line.len;
    }
    return count;
}

// ---- Layout ----

struct Colors {
    u32 panel, selection, separator, accent, bright, dim;
};

u32 rgb(const DazColor &colour)
{
    const auto channel = [](float value) { return static_cast<u32>(value * 255.0f) & 0xFF; };
    return channel(colour.r) << 16 | channel(colour.g) << 8 | channel(colour.b);
}

Colors colors_for(const TalvikRuntimeUi &ui)
{
    LauncherTheme theme;
    launcher_theme_by_name(&theme, ui.desc.platform);
    return {rgb(theme.panel), rgb(theme.control_hover), rgb(theme.border), rgb(theme.link), rgb(theme.text),
            rgb(theme.text_muted)};
}

// The backdrop's alpha: 130 at the default dim of 150/255.
int backdrop_alpha(float dim) { return std::min(255, static_cast<int>(130.0 * dim / 0.5882353)); }

const char kDefaultFooter[] = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
const char kFolderFooter[] = "ENTER OPEN  ESC BACK";
constexpr int kToastLines = 8;

struct Panel {
    int s, x, w;
    int shift; // 10s with a second header line
};

void draw_toast(const Canvas &canvas, const TalvikRuntimeUi &ui, const Colors &colors, int d)
{
    Span lines[kToastLines];
    int count = 0;
    if (ui.toast_title[0]) lines[count++] = span(ui.toast_title);
    const char *body = ui.toast_body;
    while (*body && count < kToastLines) {
        const char *end = std::strchr(body, '\n');
        const size_t len = end ? static_cast<size_t>(end - body) : std::strlen(body);
        lines[count++] = {body, len};
        if (!end) break;
        body = end + 1; // a break at the very end starts no line
    }
    int widest = 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, text_width(lines[i], d));
    const int box_w = std::min(widest + 8 * d, canvas.width - 2 * d);
    const int left = (canvas.width - box_w) / 2;
    fill(canvas, left, 4 * d, box_w, count * 9 * d + 6 * d, colors.panel, static_cast<int>(230.0f * ui.opacity));
    outline(canvas, left, 4 * d, box_w, count * 9 * d + 6 * d, d < 2 ? 1 : d / 2, colors.accent);
    for (int i = 0; i < count; ++i) {
        const bool title = i == 0 && ui.toast_title[0];
        draw_text(canvas, left + 4 * d, 8 * d + 9 * d * i, lines[i], d, title ? colors.accent : colors.bright,
                  left + box_w - 4 * d);
    }
}

// Title, the second header text (folder path or subtitle) and the rule; the panel's row shift.
void draw_header(const Canvas &canvas, TalvikRuntimeUi &ui, const Colors &colors, Panel &panel)
{
    const int s = panel.s, x = panel.x, w = panel.w;
    const Span title = span(ui.desc.title ? ui.desc.title : "Settings");
    draw_text_fitted(canvas, x + 8 * s, 14 * s, title, s, colors.accent, x + w - 8 * s);
    char page_title[TALVIK_RUNTIME_UI_PATH_MAX + 64];
    Span second = span(ui.desc.subtitle);
    if (ui.in_section && ui.path[0]) {
        talvik_runtime_ui_page_title(&ui, page_title, sizeof page_title);
        second = span(page_title);
    }
    panel.shift = 0;
    if (second.len) {
        const int width = text_width(second, s);
        int y = 14 * s;
        if (text_width(title, s) + 4 * s + width > w - 16 * s) {
            y = 24 * s;
            panel.shift = 10 * s;
        }
        draw_text_right(canvas, x + 8 * s, x + w - 8 * s, y, second, s, colors.dim);
    }
    fill(canvas, x + 8 * s, 30 * s + panel.shift, w - 16 * s, s, colors.separator, 255);
}

void draw_row(const Canvas &canvas, const TalvikRuntimeUiRow &row, bool selected, const Colors &colors,
              const Panel &panel, int y)
{
    const int s = panel.s, x = panel.x, w = panel.w;
    if (selected) fill(canvas, x + 4 * s, y - 3 * s, w - 8 * s, 15 * s, colors.selection, 255);
    if (!row.item) {
        draw_text_fitted(canvas, x + 8 * s, y, span(row.label), s, selected ? colors.bright : colors.dim,
                         x + w - 20 * s);
        draw_text(canvas, x + w - 13 * s, y, span(">"), s, selected ? colors.accent : colors.dim, x + w);
        return;
    }
    const bool lit = selected && row.enabled;
    const Span value = span(row.value);
    const int vx = std::max(x + 8 * s, x + w - 8 * s - text_width(value, s));
    draw_text_fitted(canvas, x + 8 * s, y, span(row.label), s, lit ? colors.bright : colors.dim, vx - 8 * s);
    draw_text_fitted(canvas, vx, y, value, s, lit ? colors.accent : colors.dim, x + w - 8 * s);
}

// The rows; the footer text of the selected entry.
const char *draw_rows(const Canvas &canvas, TalvikRuntimeUi &ui, const Colors &colors, const Panel &panel)
{
    const int s = panel.s;
    const int footer = canvas.height - 34 * s;
    const int top = 38 * s + panel.shift;
    const size_t visible = static_cast<size_t>(std::max(1, (footer - top) / (15 * s)));
    const size_t count = talvik_runtime_ui_view_row_count(&ui);
    const size_t selected = talvik_runtime_ui_view_selected_row(&ui);
    const size_t first = selected < visible ? 0 : selected - visible + 1;
    const char *footer_text = kDefaultFooter;
    for (size_t n = first; n < count && n < first + visible; ++n) {
        TalvikRuntimeUiRow row;
        if (!talvik_runtime_ui_view_row(&ui, n, &row)) break;
        draw_row(canvas, row, n == selected, colors, panel, top + 15 * s * static_cast<int>(n - first));
        if (n != selected || !ui.in_section) continue;
        if (!row.item)
            footer_text = kFolderFooter;
        else if (row.item->help && row.item->help[0])
            footer_text = row.item->help;
    }
    return footer_text;
}

// Below the footer rule: the footer text at F + 3s and the status right-aligned at F + 16s. A text
// wider than the panel wraps onto a second line 9s below its first (the status keeps its last line
// where a short status stands) and is cut with "..." after that; while a two-line status shows,
// the footer text gives way, and beside a one-line status it keeps to one line.
void draw_bottom(const Canvas &canvas, TalvikRuntimeUi &ui, const Colors &colors, const Panel &panel,
                 const char *footer_text)
{
    const int s = panel.s;
    const int footer = canvas.height - 34 * s;
    const int left = panel.x + 8 * s, right = panel.x + panel.w - 8 * s;
    const int per_line = (right - left + s) / (6 * s);
    Span status[2];
    const int status_lines = ui.status_frames > 0 ? wrap_lines(span(ui.status), per_line, status, 2) : 0;
    for (int i = 0; i < status_lines; ++i)
        draw_text_right(canvas, left, right, footer + 16 * s - 9 * s * (status_lines - 1 - i), status[i], s,
                        colors.accent);
    if (status_lines < 2) {
        Span lines[2];
        const int count = wrap_lines(span(footer_text), per_line, lines, status_lines ? 1 : 2);
        for (int i = 0; i < count; ++i)
            draw_text_fitted(canvas, left, footer + 3 * s + 9 * s * i, lines[i], s, colors.dim, right);
    }
    if (ui.status_frames > 0) talvik_runtime_ui_status_tick(&ui, 1.0f);
}

void draw_menu(const Canvas &canvas, TalvikRuntimeUi &ui, const Colors &colors, int s)
{
    fill(canvas, 0, 0, canvas.width, canvas.height, 0, backdrop_alpha(ui.dim));
    Panel panel{s, 0, std::min(244 * s, canvas.width - 12 * s), 0};
    panel.x = (canvas.width - panel.w) / 2;
    fill(canvas, panel.x, 6 * s, panel.w, canvas.height - 12 * s, colors.panel, static_cast<int>(238.0f * ui.opacity));
    outline(canvas, panel.x, 6 * s, panel.w, canvas.height - 12 * s, s, colors.accent);
    draw_header(canvas, ui, colors, panel);
    const char *footer_text = draw_rows(canvas, ui, colors, panel);
    const int footer = canvas.height - 34 * s;
    fill(canvas, panel.x + 8 * s, footer - 4 * s, panel.w - 16 * s, s, colors.separator, 255);
    draw_bottom(canvas, ui, colors, panel, footer_text);
}

} // namespace

void talvik_runtime_ui_render_argb8888(TalvikRuntimeUi *ui, u32 *pixels, int width, int height, int stride)
{
    if (!ui || !pixels || width <= 0 || height <= 0 || stride % 4 != 0 || stride / 4 < width) return;
    const Canvas canvas{pixels, width, height, static_cast<size_t>(stride / 4)};
    const Colors colors = colors_for(*ui);
    const int s = std::max(1, height / 224);
    if (ui->open) draw_menu(canvas, *ui, colors, s);
    if (talvik_runtime_ui_toast_visible(ui)) draw_toast(canvas, *ui, colors, s);
}
