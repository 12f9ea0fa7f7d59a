/*
 * Turns an RGB picture into the parameter halfwords of an MDEC decode command, and puts decoded
 * macroblocks back into a picture that psnr can compare with the source. encode cuts the picture
 * into macroblocks, converts them to luma and chroma blocks, and passes each to encode_block for
 * the DCT, quantising and run-length coding. The tables from tables() drive the quantiser, so the
 * decoder has to be loaded with the same ones for the round trip to match. pixel_index inverts the
 * macroblock order of encode, so the loop nest there and the arithmetic here must change together.
 */
#include "mdec_encoder.h"

#include <algorithm>
#include <cmath>

namespace mdec_encoder {

namespace {

constexpr u16 kEndOfBlock = 0xFE00;
// Stream position -> row-major coefficient index (row = vertical frequency).
constexpr u8 kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

using Block = double[64]; // samples -128..127 or coefficients, row-major

// Both quantisation tables are indexed by stream position, and their steps grow with the row plus
// column of the coefficient. Position 4 is coefficient 9, row 1 and column 1, so its frequency is
// 2 and the steps are 16 for luma and 20 for chroma.
Tables make_tables()
{
    Tables t{};
    for (u32 k = 0; k < 64; k++) {
        const u32 frequency = kZigzag[k] / 8 + kZigzag[k] % 8;
        t.luma[k] = static_cast<u8>(k == 0 ? 2 : 10 + 3 * frequency);
        t.chroma[k] = static_cast<u8>(k == 0 ? 2 : 12 + 4 * frequency);
    }
    for (int f = 0; f < 8; f++)
        for (int p = 0; p < 8; p++) {
            const double c = f == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
            const double v = std::round(32768.0 * c * std::cos((2 * p + 1) * f * M_PI / 16.0));
            t.scale[f * 8 + p] = static_cast<s16>(std::min(v, 32767.0));
        }
    return t;
}

// The orthonormal 2-D DCT-II.
void forward_dct(const Block in, Block out)
{
    // A direct sum over all samples for each coefficient, u being the horizontal and v the
    // vertical frequency. A flat block of value s gives 8 * s in out[0] and zero elsewhere, up to
    // rounding.
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sum += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u == 0 ? 1 / std::sqrt(2.0) : 1.0, cv = v == 0 ? 1 / std::sqrt(2.0) : 1.0;
            out[v * 8 + u] = sum * cu * cv / 4;
        }
}

s32 clamp10(double v) { return static_cast<s32>(std::clamp(std::lround(v), -512L, 511L)); }

// The mask keeps the low ten bits of the two's complement value, so a negative value cannot spill
// into the field: rle(-1, 2) is 0x0BFF.
u16 rle(s32 value, u32 field) { return static_cast<u16>(field << 10 | (static_cast<u32>(value) & 0x3FF)); }

// The MDEC's coefficients are 16 times the orthonormal ones: a DC code stands for v * table[0]
// of them, an AC code for v * table[k] * qscale / 8.
void encode_block(const Block samples, const u8 table[64], u32 qscale, std::vector<u16> &out)
{
    Block f;
    forward_dct(samples, f);
    // The DC step is not scaled by qscale, which only travels in the field. With a step of 2, a
    // flat block of -128 gives -1024 / 2 = -512, just inside ten bits.
    out.push_back(rle(clamp10(f[0] / table[0]), qscale));
    u32 run = 0;
    for (u32 k = 1; k < 64; k++) {
        // qscale must be 1 to 63: zero would divide by zero, and more would not fit the six-bit
        // field. A coefficient of 40 with step 16 and qscale 2 becomes 40 * 8 / 32 = 10.
        const s32 v = clamp10(f[kZigzag[k]] * 8 / (table[k] * qscale));
        if (v == 0) {
            run++;
            continue;
        }
        // The field counts the zeros skipped since the last code. It is at most 62 here, so no AC
        // code can equal 0xFE00, whose field is 63. Zeros after the last code are not written; the
        // end-of-block code implies them.
        out.push_back(rle(v, run));
        run = 0;
    }
    out.push_back(kEndOfBlock);
}

u8 channel(double v) { return static_cast<u8>(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

const Tables &tables()
{
    static const Tables t = make_tables();
    return t;
}

Picture synthetic_picture(u32 width, u32 height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<size_t>(width) * height * 3);
    // The fixed seed makes every call with the same size give the same pixels. The top four bits
    // of each step, 0 to 15, become a grain of -7.5 to 7.5.
    u32 noise = 12345;
    for (u32 y = 0; y < height; y++)
        for (u32 x = 0; x < width; x++) {
            noise = noise * 1664525u + 1013904223u;
            const double grain = static_cast<double>(noise >> 28) - 7.5;
            double r = 255.0 * x / width, g = 255.0 * y / height;
            double b = 128 + 100 * std::sin(x * 0.11 + y * 0.07);
            // The order of these steps matters: the disc overwrites the tiles, and the
            // checkerboard is added to whatever colour is there, which can pass 255 until channel
            // clamps it.
            if ((x / 40 + y / 30) % 5 == 0) // saturated tiles with hard edges
                r = 250, g = 20, b = 30;
            const double dx = x - width * 0.6, dy = y - height * 0.4;
            if (dx * dx + dy * dy < 50.0 * 50.0) // a disc of blue
                r = 10, g = 40, b = 240;
            if ((x / 2 + y / 2) % 2 == 0 && x < width / 4) // fine checkerboard
                r += 40, g += 40, b += 40;
            const size_t i = (static_cast<size_t>(y) * width + x) * 3;
            p.rgb[i] = channel(r + grain);
            p.rgb[i + 1] = channel(g + grain);
            p.rgb[i + 2] = channel(b + grain);
        }
    return p;
}

std::vector<u16> encode(const Picture &picture, u32 qscale)
{
    const Tables &t = tables();
    std::vector<u16> out;
    for (u32 mx = 0; mx < picture.width / kMacroblock; mx++)
        for (u32 my = 0; my < picture.height / kMacroblock; my++) {
            // The chroma blocks must start at zero because four pixels are summed into each of
            // their samples.
            Block luma[4] = {}, cr = {}, cb = {};
            for (u32 y = 0; y < kMacroblock; y++)
                for (u32 x = 0; x < kMacroblock; x++) {
                    const size_t i = ((static_cast<size_t>(my) * kMacroblock + y) * picture.width + mx * kMacroblock + x) * 3;
                    const double r = picture.rgb[i], g = picture.rgb[i + 1], b = picture.rgb[i + 2];
                    const double yy = 0.299 * r + 0.587 * g + 0.114 * b;
                    // The four luma blocks run left to right, then down: pixel x = 9, y = 3 goes
                    // to block 1, sample 3 * 8 + 1 = 25.
                    luma[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = yy - 128;
                    cb[(y / 2) * 8 + x / 2] += (b - yy) / 1.772 / 4;
                    cr[(y / 2) * 8 + x / 2] += (r - yy) / 1.402 / 4;
                }
            // The MDEC takes the blocks of a colour macroblock as Cr, Cb, then the four luma
            // blocks.
            encode_block(cr, t.chroma, qscale, out);
            encode_block(cb, t.chroma, qscale, out);
            for (const Block &y : luma)
                encode_block(y, t.luma, qscale, out);
        }
    if (out.size() % 2)
        out.push_back(kEndOfBlock);
    return out;
}

namespace {

// Where pixel i of macroblock n lands in a row-major picture.
size_t pixel_index(size_t n, u32 i, u32 width, u32 height)
{
    // With height 240 a column holds 15 macroblocks, so n = 17 is column 1, row 2, and i = 18
    // lands at x = 18, y = 33. The height must be at least 16, or this divides by zero.
    const size_t column = n / (height / kMacroblock), row = n % (height / kMacroblock);
    return (row * kMacroblock + i / kMacroblock) * width + column * kMacroblock + i % kMacroblock;
}

} // namespace

Picture assemble24(const std::vector<u8> &bytes, u32 width, u32 height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    // Output that is too short leaves the remaining pixels black, and bytes beyond the picture are
    // ignored.
    const size_t pixels = std::min<size_t>(bytes.size() / 3, p.rgb.size() / 3);
    for (size_t k = 0; k < pixels; k++) {
        const size_t at = pixel_index(k / 256, static_cast<u32>(k % 256), width, height) * 3;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * 3), 3, p.rgb.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return p;
}

std::vector<u16> assemble15(const std::vector<u8> &bytes, u32 width, u32 height)
{
    std::vector<u16> p(static_cast<size_t>(width) * height, 0);
    const size_t pixels = std::min<size_t>(bytes.size() / 2, p.size());
    for (size_t k = 0; k < pixels; k++)
        p[pixel_index(k / 256, static_cast<u32>(k % 256), width, height)] =
            static_cast<u16>(bytes[k * 2] | bytes[k * 2 + 1] << 8);
    return p;
}

double psnr(const Picture &a, const Picture &b)
{
    double squared = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        squared += d * d;
    }
    const double mse = squared / static_cast<double>(a.rgb.size());
    // Identical pictures would give an infinite ratio, so 99 stands for them. An error of 1 in
    // every byte gives about 48.1 dB. b must have at least as many bytes as a, and a must not be
    // empty.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace mdec_encoder
