// The flag sheet: decoded once, kept for the process, cut into 26 x 26 cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>

#include "config/input_file.h"
#include "launcher/talvik_emoji.h"
#include "texpacks/texture_image_decode.h"

namespace {

constexpr int kLetters = 26;

// RGBA, 4 bytes a pixel, rows from the top. Empty until a load succeeds; the sizes and s_present
// below have meaning only while it is not.
std::vector<u8> s_sheet;
int s_sheet_width = 0;
int s_cell_width = 0;
int s_cell_height = 0;
// Indexed by first letter, then second; filled once per load so that a lookup need not scan
// pixels.
bool s_present[kLetters][kLetters];

bool sheet_sides_fit(int width, int height)
{
    // Whole multiples of 26 make every cell the same size with no pixels left over. The byte count
    // is worked out in 64 bits so the product cannot wrap before it is compared.
    return width >= kLetters && height >= kLetters && width % kLetters == 0 && height % kLetters == 0 &&
           width <= kTextureImageMaxSide && height <= kTextureImageMaxSide &&
           std::uint64_t(width) * std::uint64_t(height) * 4 <= kTextureImageMaxDecodedBytes;
}

// Makes no bounds check: y and x must lie inside the cell. On a sheet 52 wide with 2 x 2 cells,
// cell (1, 3) at y 1, x 0 is row 3, column 6, pixel 3 * 52 + 6 = 162, byte 648.
const u8 *sheet_pixel(int cell_row, int cell_column, int y, int x)
{
    const std::size_t row = std::size_t(cell_row) * std::size_t(s_cell_height) + std::size_t(y);
    const std::size_t column = std::size_t(cell_column) * std::size_t(s_cell_width) + std::size_t(x);
    return &s_sheet[(row * std::size_t(s_sheet_width) + column) * 4];
}

bool cell_visible(int cell_row, int cell_column)
{
    for (int y = 0; y < s_cell_height; ++y)
        for (int x = 0; x < s_cell_width; ++x)
            if (sheet_pixel(cell_row, cell_column, y, x)[3] != 0) return true;
    return false;
}

// Reads the sheet and the cell sizes, so it must run after all of them are set.
void rebuild_presence()
{
    for (int a = 0; a < kLetters; ++a)
        for (int b = 0; b < kLetters; ++b) s_present[a][b] = cell_visible(a, b);
}

// 0..25 for a letter of either case, else -1.
int letter_index(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

// The source span [first, end) that output step i of `out` steps covers over `in` source steps:
// never empty, never past the source.
void source_span(int i, int out, int in, int &first, int &end)
{
    // Shrinking 5 to 3, step 1 covers [1, 3). Enlarging 2 to 4, step 0 would give [0, 0), and the
    // next line widens it to [0, 1). The 64-bit product keeps large sizes from overflowing.
    first = int(std::int64_t(i) * in / out);
    end = int(std::int64_t(i + 1) * in / out);
    if (end < first + 1) end = first + 1;
    if (end > in) end = in;
}

// Weights colour by alpha, so transparent pixels do not darken the edges. One opaque red pixel and
// one transparent one give red 255 with alpha 128, not a half-dark red.
void average_into(int cell_row, int cell_column, int y0, int y1, int x0, int x1, u8 *out)
{
    float alpha_sum = 0.0f;
    float colour_sum[3] = {0.0f, 0.0f, 0.0f};
    const int n = (y1 - y0) * (x1 - x0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const u8 *p = sheet_pixel(cell_row, cell_column, y, x);
            alpha_sum += float(p[3]);
            for (int c = 0; c < 3; ++c) colour_sum[c] += float(p[c]) * float(p[3]) / 255.0f;
        }
    const float t = alpha_sum / 255.0f;
    // With no alpha at all there is no colour to average, and dividing by t would be a division by
    // zero; the pixel becomes all zero.
    if (n <= 0 || t <= 0.0f) {
        std::memset(out, 0, 4);
        return;
    }
    for (int c = 0; c < 3; ++c) out[c] = u8(std::min(255.0f, std::floor(colour_sum[c] / t + 0.5f)));
    out[3] = u8(std::min(255.0f, std::floor(t / float(n) * 255.0f + 0.5f)));
}

} // namespace

extern "C" bool talvik_emoji_flags_load(const char *path)
{
    if (!path || !*path) return false;
    std::string bytes;
    if (!psx::read_input_file(path, kTextureImageMaxEncodedBytes, bytes)) return false;
    int width = 0;
    int height = 0;
    // A non-zero result from the header call counts as failure. The sides are checked from the
    // header, so an image of the wrong size is turned away before its pixels are decoded.
    if (texture_image_stb_header(bytes.data(), bytes.size(), width, height) || !sheet_sides_fit(width, height))
        return false;
    unsigned char *rgba = nullptr;
    int decoded_width = 0;
    int decoded_height = 0;
    if (texture_image_stb_load(bytes.data(), bytes.size(), &rgba, decoded_width, decoded_height)) return false;
    // The copy below takes its size from the header's sides, so the decoded picture must agree
    // with them.
    if (decoded_width != width || decoded_height != height) {
        stbi_image_free(rgba);
        return false;
    }
    // The earlier sheet is replaced only here, after the last check that can refuse the new one.
    s_sheet.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(rgba);
    s_sheet_width = width;
    s_cell_width = width / kLetters;
    s_cell_height = height / kLetters;
    rebuild_presence();
    return true;
}

extern "C" bool talvik_emoji_flags_available(void) { return !s_sheet.empty(); }

extern "C" bool talvik_emoji_flags_has(char a, char b)
{
    const int row = letter_index(a);
    const int column = letter_index(b);
    return row >= 0 && column >= 0 && !s_sheet.empty() && s_present[row][column];
}

// Does not ask whether the cell has anything visible; talvik_emoji_flags_has answers that. Like
// the other renderer, it clears the record without freeing it.
extern "C" bool talvik_emoji_flags_render(char a, char b, s32 height, EmojiImage *out)
{
    if (!out) return false;
    *out = EmojiImage{};
    const int row = letter_index(a);
    const int column = letter_index(b);
    if (row < 0 || column < 0 || s_sheet.empty() || height <= 0) return false;
    // Rounds to the nearest pixel: a 30 x 20 cell at height 15 gives 22.5, so 23.
    const float width_f = std::floor(float(s_cell_width) * float(height) / float(s_cell_height) + 0.5f);
    // Tested while still a float, because converting a value too big for int is undefined. A width
    // that rounds to zero is refused too.
    if (!(width_f > 0.0f) || width_f > float(INT32_MAX / 4)) return false;
    const int width = int(width_f);
    const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (bytes > kTextureImageMaxDecodedBytes) return false;
    // Must be malloc, since talvik_emoji_free releases the pixels with free.
    u8 *pixels = static_cast<u8 *>(std::malloc(bytes));
    if (!pixels) return false;
    for (int y = 0; y < height; ++y) {
        int y0, y1;
        source_span(y, height, s_cell_height, y0, y1);
        for (int x = 0; x < width; ++x) {
            int x0, x1;
            source_span(x, width, s_cell_width, x0, x1);
            u8 *px = pixels + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            average_into(row, column, y0, y1, x0, x1, px);
        }
    }
    *out = EmojiImage{width, height, pixels};
    return true;
}
