// The display colour table. The colour arithmetic runs once per table build, in double precision:
// the screen's primaries and white to the target space (with a Bradford adaptation when the white
// points differ), the tube's gamma and gain, its black level, then the sRGB curve.
#include "gpu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Mat3 = double[3][3];

// CIE xy chromaticities of the three primaries and the white. Each y is used as a divisor when
// converting to XYZ, so none may be 0.
struct ColourSpace {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

// gain multiplies the linear light after the gamma curve; black is the linear level that zero
// light is raised to.
struct ScreenModel {
    ColourSpace space;
    double gamma, gain, black;
};

constexpr ColourSpace kSrgb{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
constexpr ColourSpace kDisplayP3{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.3290};

// Indexed by screen kind, so the order must match the names in screen_kind_from_name. Entry 0 is
// empty because color_lut_create sends that kind to the passthrough table instead.
constexpr ScreenModel kModels[4] = {
    {},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.4, 0.92, 0.004},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.5, 0.9, 0.012},
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.35, 0.95, 0.002},
};

constexpr double kBradford[3][3] = {
    {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};

constexpr size_t kEntries = 32768;
// One byte after the 32768 RGB triplets, at offset 98304: 1 marks a passthrough table, 0 a
// modelled one.
constexpr size_t kFlagByte = kEntries * 3;

void mat_mul(const double a[3][3], const double b[3][3], Mat3 out)
{
    // Built in a local so that out may be one of the inputs; conversion_matrix multiplies into m
    // in place.
    Mat3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(out, r, sizeof r);
}

void mat_vec(const double m[3][3], const double v[3], double out[3])
{
    double r[3];
    for (int i = 0; i < 3; i++) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    std::copy(r, r + 3, out);
}

// Inverse by cofactors and the determinant.
void mat_inverse(const double m[3][3], Mat3 out)
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    // Expanded along the first row, reusing its cofactors. The matrix must be invertible, since
    // every element is divided by this value.
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    Mat3 r = {{c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
              {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
              {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]}};
    for (auto &row : r)
        for (double &v : row) v /= det;
    std::memcpy(out, r, sizeof r);
}

void white_xyz(const ColourSpace &s, double out[3])
{
    out[0] = s.wx / s.wy;
    out[1] = 1.0;
    out[2] = (1.0 - s.wx - s.wy) / s.wy;
}

// RGB to XYZ: primary columns scaled so that RGB (1, 1, 1) maps to the white with Y = 1.
void rgb_to_xyz(const ColourSpace &s, Mat3 out)
{
    const double px[3] = {s.rx, s.gx, s.bx}, py[3] = {s.ry, s.gy, s.by};
    Mat3 p;
    for (int c = 0; c < 3; c++) {
        p[0][c] = px[c] / py[c];
        p[1][c] = 1.0;
        p[2][c] = (1.0 - px[c] - py[c]) / py[c];
    }
    Mat3 inv;
    mat_inverse(p, inv);
    double w[3], scale[3];
    white_xyz(s, w);
    // Solves p * scale = white: the result is how much of each primary column is needed for the
    // three to sum to the white.
    mat_vec(inv, w, scale);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = p[r][c] * scale[c];
}

// Source linear RGB to target linear RGB.
void conversion_matrix(const ColourSpace &src, const ColourSpace &dst, Mat3 out)
{
    Mat3 ms, mt, mt_inv;
    rgb_to_xyz(src, ms);
    rgb_to_xyz(dst, mt);
    mat_inverse(mt, mt_inv);
    // With equal whites no adaptation is needed. The exact comparison works because the values are
    // copied constants, not computed ones.
    if (src.wx == dst.wx && src.wy == dst.wy) {
        mat_mul(mt_inv, ms, out);
        return;
    }
    double ws[3], wt[3], cs[3], ct[3];
    white_xyz(src, ws);
    white_xyz(dst, wt);
    mat_vec(kBradford, ws, cs);
    mat_vec(kBradford, wt, ct);
    // Scales each Bradford cone response from the source white to the target white. The products
    // below then apply, right to left: source RGB to XYZ, to cones, this scaling, back to XYZ, to
    // target RGB.
    Mat3 diag = {{ct[0] / cs[0], 0, 0}, {0, ct[1] / cs[1], 0}, {0, 0, ct[2] / cs[2]}};
    Mat3 b_inv, m;
    mat_inverse(kBradford, b_inv);
    mat_mul(diag, kBradford, m);
    mat_mul(b_inv, m, m);
    mat_mul(m, ms, m);
    mat_mul(mt_inv, m, out);
}

// A negative strength selects the model's own gamma; 0 to 1 spans 2.4 to 2.8, so 0.5 gives 2.6,
// and larger values stay at 2.8. The Trinitron kind ignores strength.
double model_gamma(int kind, double strength)
{
    if (kind == SCREEN_KIND_TRINITRON) return kModels[kind].gamma;
    if (strength < 0) return kModels[kind].gamma;
    return strength > 1 ? 2.8 : 2.4 + 0.4 * strength;
}

double srgb_encode(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

u8 to_byte(double v)
{
    if (v < 0) return 0;
    if (v > 1) return 255;
    // Adding 0.5 makes the truncating cast round to nearest: 0.5 becomes 128.
    return (u8)(int)(v * 255.0 + 0.5);
}

u8 expand5(int c)
{
    // Repeating the top bits in the low ones reaches both ends of the range: 31 gives 255, 16
    // gives 132, 0 stays 0.
    return (u8)((c << 3) | (c >> 2));
}

void fill_passthrough(u8 *bytes)
{
    // The index is the 15-bit colour itself, with red in the low five bits. The blue shift needs
    // no mask because i stays below 32768.
    for (size_t i = 0; i < kEntries; i++) {
        bytes[i * 3] = expand5((int)(i & 31));
        bytes[i * 3 + 1] = expand5((int)((i >> 5) & 31));
        bytes[i * 3 + 2] = expand5((int)(i >> 10));
    }
    bytes[kFlagByte] = 1;
}

// Leaves the flag byte alone, relying on the zeroed allocation to mark the table as not
// passthrough. kind must already be checked, as it indexes kModels.
void fill_model(u8 *bytes, const ColorLutParams &params)
{
    const ScreenModel &model = kModels[params.kind];
    const ColourSpace &target = params.target == COLOR_LUT_TARGET_DISPLAY_P3 ? kDisplayP3 : kSrgb;
    Mat3 m;
    conversion_matrix(model.space, target, m);
    const double gamma = model_gamma(params.kind, params.strength);
    for (size_t i = 0; i < kEntries; i++) {
        double rgb[3] = {(double)(i & 31) / 31.0, (double)((i >> 5) & 31) / 31.0,
                         (double)(i >> 10) / 31.0};
        for (double &c : rgb) c = std::min(1.0, std::pow(c, gamma) * model.gain);
        double v[3];
        mat_vec(m, rgb, v);
        for (int c = 0; c < 3; c++) {
            // Converting between gamuts can push a channel below 0 or above 1, so it is clamped
            // before the black lift, which then maps 0..1 onto black..1. With black 0.004, colour
            // 0 comes out as byte 13 rather than 0.
            double x = std::clamp(v[c], 0.0, 1.0);
            x = x * (1.0 - model.black) + model.black;
            bytes[i * 3 + c] = to_byte(srgb_encode(x));
        }
    }
}

} // namespace

// Null params or a kind without a model yield the passthrough table; null is returned only when
// allocation fails. The caller releases the result with color_lut_destroy.
ColorLut *color_lut_create(const ColorLutParams *params)
{
    u8 *bytes = static_cast<u8 *>(std::calloc(COLOR_LUT_BYTES, 1));
    if (!bytes) return nullptr;
    if (!params || params->kind <= SCREEN_KIND_RAW || params->kind > SCREEN_KIND_TRINITRON)
        fill_passthrough(bytes);
    else
        fill_model(bytes, *params);
    return reinterpret_cast<ColorLut *>(bytes);
}

void color_lut_destroy(ColorLut *table)
{
    std::free(table);
}

bool color_lut_is_passthrough(const ColorLut *table)
{
    // A null table answers false.
    return table && reinterpret_cast<const u8 *>(table)[kFlagByte] == 1;
}

void color_lut_map555(const ColorLut *table, u16 colour, u8 *r, u8 *g, u8 *b)
{
    // Bit 15 is masked off to keep the index inside the table: 0x801F reads entry 31, at byte 93.
    // The table must not be null.
    const u8 *entry = reinterpret_cast<const u8 *>(table) + (size_t)(colour & 0x7FFF) * 3;
    *r = entry[0];
    *g = entry[1];
    *b = entry[2];
}

// Matching is exact and case-sensitive. On failure *kind keeps its previous value, so a caller can
// preset a default.
bool screen_kind_from_name(const char *name, s32 *kind)
{
    if (!name || !kind) return false;
    static const char *const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    for (s32 k = 0; k < 4; k++) {
        if (std::strcmp(name, kNames[k]) == 0) {
            *kind = k;
            return true;
        }
    }
    return false;
}
