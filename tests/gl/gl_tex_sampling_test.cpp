// The sampling modes of the textured program on Mesa's llvmpipe under Xvfb: small 15-bit textures
// (transparent 0000h texels, STP texels) drawn magnified or minified, the hi-res surface read back
// and compared with pictures worked out on the CPU from the sampling rules (bilinear with cut-out
// weights, stable supersampling, edge-directed smoothing, level of detail), within one step of 255
// per channel; and the texture-LOD setter.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_render_state.h"
#include "gl/gl_tex_batch.h"
#include "gl/gpu_gl_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {

// Draws small textures through the GL backend and works out the same hi-res pixels in double
// precision. A test calls start(), then texture(), then a draw call that leaves vertices waiting
// in s_tb. compare() solves the texture mapping from those vertices, flushes, reads the surface
// back and asks Reference for the expected colour of each pixel. The order matters, because the
// mapping and the sampling mode are taken from vertex 0 of the pending batch, so the primitive
// under test must be the first one since the last flush. The backend's settings are globals that
// outlive a test, which is why TearDown() puts them back.
constexpr int kW = 1024;
constexpr int kH = 512;
constexpr int kPageX = 512;
// The shift binds tighter than the or, so this is 8 + 256 = 264; the low bits count steps of 64
// pixels, and 8 * 64 is kPageX.
constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit

// Float offsets within one batch vertex. kLimits begins four values in a row, 14 to 17: lowest u,
// lowest v, highest u, highest v, both ends included.
enum { kU = 2, kV = 3, kLimits = 14, kFilter = 26 };

// Serves both for texel positions and for derivatives, the change of (u, v) from one target pixel
// to the next.
struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y); }

struct Colour {
    // Channels run from 0 to 248/255, because a 5-bit value is scaled by 8 and not stretched to
    // full white.
    double c[3] = {0, 0, 0};
    bool stp = false;
    // False stands for a discarded pixel, which compare() expects to read back as 0 in all four
    // bytes.
    bool drawn = false;
};

// The sampling rules on the CPU for a primitive without texture window whose 15-bit texture lies
// at page x 512, y 0. Every floor or threshold a pixel depends on is watched: a pixel whose sample
// lies within a hair of one (where float rounding on the GPU may go either way) is not compared.
class Reference {
public:
    // move: how far the sample lies from where the interpolation gave the coordinate, in target
    // pixels along both screen axes.
    Reference(const std::vector<u16> &vram, const int limits[4], double move, int aniso)
        : vram_(vram), move_(move), aniso_(aniso)
    {
        // Kept in the vertex order: index 0 and 2 bound u, index 1 and 3 bound v.
        std::copy(limits, limits + 4, lim_);
    }

    // The low four bits of filter choose the base mode and bit 16 adds level of detail on top. dx
    // and dy are the texel steps per target pixel, and uv is the coordinate as interpolated.
    Colour sample(int filter, Vec uv, Vec dx, Vec dy)
    {
        // Starts again for each pixel, so borderline() speaks about the latest sample() call.
        margin_ = 1.0;
        const int mode = filter & 15;
        // Nearest samples at the interpolated coordinate itself; the other modes first move to the
        // pixel centre. At scale 1 move_ is 0.5 - 1/64 = 0.484375 of a pixel along both axes.
        const Vec p = mode == 0 ? uv : uv + move_ * (dx + dy);
        Colour out;
        if (mode == 1)
            out = bilinear(p);
        else if (mode == 2)
            out = stable(p, dx, dy);
        else if (mode == 3)
            out = edge(p, dx, dy);
        else
            out = nearest(uv);
        // Runs after the base mode because the base result decides whether the pixel is drawn and
        // which STP value it has; level of detail then replaces the colour alone.
        if (out.drawn && (filter & 16)) lod(p, dx, dy, out);
        return out;
    }
    // The margin is the smallest distance to any watched threshold, so one close decision is
    // enough to set the pixel aside.
    bool borderline() const { return margin_ < 5e-4; }
    // The taps of the last level-of-detail sample.
    int taps() const { return taps_; }

private:
    void watch(double value, double threshold) { margin_ = std::min(margin_, std::fabs(value - threshold)); }
    // A floor jumps at whole numbers, so the distance to the nearest one is watched: 2.9998 lies
    // 0.0002 below 3 and might floor to 2 or 3 on the GPU.
    int watched_floor(double value)
    {
        watch(value, std::round(value));
        return static_cast<int>(std::floor(value));
    }

    u16 word(int tx, int ty) const { return vram_[static_cast<size_t>(ty) * kW + kPageX + tx]; }
    // Wraps to the 256-texel page first and clamps second. With limits 0..3, texel -1 wraps to 255
    // and ends at 3, the far edge; callers that may step outside go through stable_texel() to
    // avoid that.
    u16 texel_at(int tx, int ty) const
    {
        return word(std::clamp(tx & 255, lim_[0], lim_[2]), std::clamp(ty & 255, lim_[1], lim_[3]));
    }
    // Finds which 256-texel repeat of the range lo..hi has its centre nearest to p and returns
    // that repeat's offset. For 0..3, p 1.2 gives 0 and p 257 gives 256.
    static int span_of(double p, int lo, int hi)
    {
        return static_cast<int>(std::floor((p - (lo + hi + 1) * 0.5) / 256.0 + 0.5)) * 256;
    }
    // Clamps a tap to the limits in unwrapped coordinates, around the repeat that p lies in, and
    // wraps afterwards. With limits 0..3 and p.x 0.2, a tap at -1 becomes 0 instead of 3. p stays
    // the sample's own position for every tap, so that they share one repeat.
    u16 stable_texel(int tx, int ty, Vec p) const
    {
        // A range of the full 256 texels has no edge to hold on to; its taps wrap round the page.
        if (lim_[2] - lim_[0] != 255) {
            const int span = span_of(p.x, lim_[0], lim_[2]);
            tx = std::clamp(tx, span + lim_[0], span + lim_[2]);
        }
        if (lim_[3] - lim_[1] != 255) {
            const int span = span_of(p.y, lim_[1], lim_[3]);
            ty = std::clamp(ty, span + lim_[1], span + lim_[3]);
        }
        return texel_at(tx, ty);
    }
    static std::array<double, 3> colour(u16 t)
    {
        // Full 31 gives 248/255, the 0xF8 that the tests look for in a read-back channel.
        return {(t & 31) * 8 / 255.0, ((t >> 5) & 31) * 8 / 255.0, ((t >> 10) & 31) * 8 / 255.0};
    }
    static Colour opaque(u16 t)
    {
        Colour out;
        const auto c = colour(t);
        std::copy(c.begin(), c.end(), out.c);
        out.stp = (t & 0x8000) != 0;
        out.drawn = true;
        return out;
    }

    Colour nearest(Vec uv)
    {
        // Both floors are watched, as a nearest sample changes its whole colour at a texel
        // boundary.
        const u16 e = texel_at(watched_floor(uv.x), watched_floor(uv.y));
        // The test is on the whole word: 0x8000 is black with STP and counts as opaque.
        return e ? opaque(e) : Colour{};
    }

    Colour bilinear(Vec p)
    {
        const int bx = watched_floor(p.x), by = watched_floor(p.y);
        // The texel under the sample decides alone whether the pixel exists; neighbours can colour
        // it but cannot bring it back.
        const u16 e = stable_texel(bx, by, p);
        if (!e) return {};
        // Signed distance from the texel's centre, -0.5 to 0.5. Its sign picks the neighbour and
        // its size is that neighbour's weight: p.x 2.25 gives -0.25, so texel 1 weighs 0.25 and
        // texel 2 weighs 0.75.
        const double fx = p.x - std::floor(p.x) - 0.5, fy = p.y - std::floor(p.y) - 0.5;
        const int sx = fx < 0 ? -1 : 1, sy = fy < 0 ? -1 : 1;
        const double ax = std::fabs(fx), ay = std::fabs(fy);
        // Base, horizontal, vertical and diagonal neighbour, in the same order as the weights
        // below.
        const u16 t[4] = {e, stable_texel(bx + sx, by, p), stable_texel(bx, by + sy, p), stable_texel(bx + sx, by + sy, p)};
        const double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
        Colour out;
        out.drawn = true;
        double weight = 0, stp = 0;
        for (int i = 0; i < 4; ++i) {
            // A transparent texel adds neither colour nor weight, so the division below shares its
            // part among the others.
            if (!t[i]) continue;
            const auto c = colour(t[i]);
            for (int k = 0; k < 3; ++k) out.c[k] += w[i] * c[static_cast<size_t>(k)];
            weight += w[i];
            stp += (t[i] & 0x8000) ? w[i] : 0;
        }
        // The divisor cannot be 0: ax and ay are at most 0.5, so the opaque base texel contributes
        // at least 0.25.
        for (double &c : out.c) c /= weight;
        // STP turns on or off at one half, so a pixel whose average is almost exactly there is
        // left uncompared.
        watch(stp / weight, 0.5);
        out.stp = stp / weight >= 0.5;
        return out;
    }

    static Vec shortened(Vec d)
    {
        // Scales the vector down to 8 texels and keeps its direction, which bounds how far the
        // taps may spread.
        const double l = length(d);
        return l > 8 ? (8 / l) * d : d;
    }

    Colour stable(Vec p, Vec dx, Vec dy)
    {
        const u16 e = stable_texel(watched_floor(p.x), watched_floor(p.y), p);
        if (!e) return {};
        // The base texel's colour is the fallback and its STP value selects which texels may take
        // part.
        Colour out = opaque(e);
        dx = shortened(dx);
        dy = shortened(dy);
        // The tap count is a ceiling clamped to 4, so it changes at small whole lengths only; past
        // 4.5 a length near a whole number makes no difference.
        if (length(dx) < 4.5) watch(length(dx), std::round(length(dx)));
        if (length(dy) < 4.5) watch(length(dy), std::round(length(dy)));
        // One tap per started texel of length, 1 to 4. Steps of 2.5 and 1.5 texels give 3 x 2
        // taps, a magnified 0.2 gives 1.
        const int nx = static_cast<int>(std::clamp(std::ceil(length(dx)), 1.0, 4.0));
        const int ny = static_cast<int>(std::clamp(std::ceil(length(dy)), 1.0, 4.0));
        double sum[3] = {0, 0, 0}, weight = 0;
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                // The taps are spread evenly about p: three of them sit at -1/3, 0 and 1/3 of dx.
                // Taking half a texel off makes the floor name the upper-left of the four texels
                // to blend.
                const Vec q = p + ((i + 0.5) / nx - 0.5) * dx + ((j + 0.5) / ny - 0.5) * dy - Vec{0.5, 0.5};
                // These floors need no watching: at a whole number the texel that enters or leaves
                // has a weight close to 0.
                const int tx = static_cast<int>(std::floor(q.x)), ty = static_cast<int>(std::floor(q.y));
                const double fx = q.x - tx, fy = q.y - ty;
                for (int k = 0; k < 4; ++k) {
                    const int ox = k & 1, oy = k >> 1;
                    const u16 t = stable_texel(tx + ox, ty + oy, p);
                    // Transparent texels and those of the other STP value are left out, so blended
                    // and opaque colours do not mix.
                    if (!t || ((t & 0x8000) != 0) != out.stp) continue;
                    const double w = (ox ? fx : 1 - fx) * (oy ? fy : 1 - fy);
                    const auto c = colour(t);
                    for (int n = 0; n < 3; ++n) sum[n] += w * c[static_cast<size_t>(n)];
                    weight += w;
                }
            }
        }
        // When no tap met a matching texel, the base colour set above stays.
        if (weight > 0)
            for (int n = 0; n < 3; ++n) out.c[n] = sum[n] / weight;
        return out;
    }

    // Colour difference as one brightness and two colour-difference terms; between two greys the
    // latter two are 0. The three terms together stay below 61, so the 64 added when just one
    // texel is transparent outweighs any difference of colour.
    static double distance(u16 a, u16 b)
    {
        const auto ca = colour(a), cb = colour(b);
        const double d[3] = {ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]};
        const double y = 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2];
        const double u = -0.169 * d[0] - 0.331 * d[1] + 0.5 * d[2];
        const double v = 0.5 * d[0] - 0.419 * d[1] - 0.081 * d[2];
        return 48 * std::fabs(y) + 7 * std::fabs(u) + 6 * std::fabs(v) + (((a == 0) != (b == 0)) ? 64 : 0);
    }

    // Looks at the corner of the base texel nearest to the sample. If an edge cuts across that
    // corner, the neighbour's colour is mixed in along a ramp one pixel wide.
    Colour edge(Vec p, Vec dx, Vec dy)
    {
        const int bx = watched_floor(p.x), by = watched_floor(p.y);
        const u16 e = stable_texel(bx, by, p);
        if (!e) return {};
        Colour out = opaque(e);
        // The size of one target pixel in texels along u and v. Drawn at 8x it is 0.125 each way.
        const Vec foot{std::fabs(dx.x) + std::fabs(dy.x), std::fabs(dx.y) + std::fabs(dy.y)};
        watch(foot.x, 0.5);
        watch(foot.y, 0.5);
        // From half a texel per pixel upwards, which is less than 2x magnification, the base texel
        // is kept as it is.
        if (foot.x >= 0.5 || foot.y >= 0.5) return out;
        const double fx = p.x - bx, fy = p.y - by;
        watch(fx, 0.5);
        watch(fy, 0.5);
        // Which quarter of the texel the sample lies in; at() mirrors its offsets by these signs,
        // so one rule serves the four corners.
        const int sx = fx >= 0.5 ? 1 : -1, sy = fy >= 0.5 ? 1 : -1;
        auto at = [&](int ox, int oy) { return stable_texel(bx + ox * sx, by + oy * sy, p); };
        const u16 F = at(1, 0), H = at(0, 1);
        // A side neighbour equal to the base means that no edge passes between this corner and the
        // texel's surroundings.
        if (e == F || e == H) return out;
        const u16 I = at(1, 1), B = at(0, -1), C = at(1, -1), D = at(-1, 0), G = at(-1, 1), F4 = at(2, 0),
                  I4 = at(2, 1), H5 = at(0, 2), I5 = at(1, 2);
        // Sums differences along the two diagonals. A small we means colours agree in the
        // direction from H to F, so the edge runs there and cuts the corner; a small wi means they
        // agree from e to I. On a tie the base colour stays.
        const double we = distance(e, C) + distance(e, G) + distance(I, H5) + distance(I, F4) + 4 * distance(H, F);
        const double wi = distance(H, D) + distance(H, I5) + distance(F, I4) + distance(F, B) + 4 * distance(e, I);
        if (!(we < wi)) return out;
        // Takes the side neighbour closer in colour to the base, F when they are equally close. If
        // it is transparent, the corner is left alone.
        const u16 P = distance(e, F) <= distance(e, H) ? F : H;
        if (!P) return out;
        // Folds the position into the corner's quarter, 0.5 to 1 on both axes. The line lx + ly =
        // 1.5 joins the middles of the two sides that meet there.
        const double lx = 0.5 + std::fabs(fx - 0.5), ly = 0.5 + std::fabs(fy - 0.5);
        // The ramp is as wide as the pixel's footprint; the lower bound keeps the division below
        // from meeting 0.
        const double w = std::max(foot.x + foot.y, 0.001);
        // At 8x the width is 0.25: lx + ly of 1.5 gives 0.5, 1.375 gives 0 and 1.875 is clamped to
        // 1.
        const double amount = std::clamp((lx + ly - 1.5) / w + 0.5, 0.0, 1.0);
        const auto cp = colour(P);
        // Only the colour moves toward the neighbour; the STP value remains the base texel's.
        for (int k = 0; k < 3; ++k) out.c[k] += (cp[static_cast<size_t>(k)] - out.c[k]) * amount;
        return out;
    }

    // Averages the nearest texels of n boxes strung along the longer derivative, each box sampled
    // k by k.
    void lod(Vec p, Vec dx, Vec dy, Colour &out)
    {
        const double lx = length(dx), ly = length(dy);
        const double major = std::max(lx, ly), minor = std::min(lx, ly);
        watch(major, 1.0);
        // At one texel per pixel or less there is nothing to average.
        if (major <= 1) return;
        const Vec axis = lx >= ly ? dx : dy;
        watch(major / std::max(minor, 1.0), std::round(major / std::max(minor, 1.0)));
        // The shorter side counts as at least 1 texel, so a very thin footprint does not ask for
        // needless boxes. 18.2 by 2.7 gives 6.7, rounded up to 7, within the anisotropy.
        const int n = static_cast<int>(std::clamp(std::ceil(major / std::max(minor, 1.0)), 1.0, double(aniso_)));
        // The box covers the footprint's width, or the gap between box centres where the
        // anisotropy limit left them further apart.
        const double box = std::max(minor, major / n);
        watch(box, std::round(box));
        int k = static_cast<int>(std::clamp(std::ceil(box), 1.0, 8.0));
        while (n * k * k > 64) --k;
        // The loop above has brought the product to 64 or less. With n 5, k 6 would need 180 taps;
        // 5 and 4 need 125 and 80, and 3 stops it at 45.
        taps_ = n * k * k;
        double sum[3] = {0, 0, 0};
        int count = 0;
        for (int t = 0; t < n; ++t) {
            const Vec centre = p + ((t + 0.5) / n - 0.5) * axis;
            for (int j = 0; j < k; ++j) {
                for (int i = 0; i < k; ++i) {
                    const Vec q = centre + Vec{((i + 0.5) / k - 0.5) * box, ((j + 0.5) / k - 0.5) * box};
                    // Unlike the bilinear taps, each of these takes one whole texel, so each floor
                    // counts toward the margin.
                    const u16 x = stable_texel(watched_floor(q.x), watched_floor(q.y), p);
                    if (!x || ((x & 0x8000) != 0) != out.stp) continue;
                    const auto c = colour(x);
                    for (int m = 0; m < 3; ++m) sum[m] += c[static_cast<size_t>(m)];
                    ++count;
                }
            }
        }
        // Without a matching texel the base mode's colour stays.
        if (count)
            for (int m = 0; m < 3; ++m) out.c[m] = sum[m] / count;
    }

    // A reference, not a copy: the vector must outlive this object, and words changed in it are
    // seen at once.
    const std::vector<u16> &vram_;
    int lim_[4];
    double move_;
    // Must be at least 1, since it is the upper bound of a clamp whose lower bound is 1.
    int aniso_;
    double margin_ = 1.0;
    int taps_ = 0;
};

// The affine map of a primitive's first three vertices in the textured batch.
struct Plane {
    double au, bu, cu, av, bv, cv; // u = au X + bu Y + cu, v likewise
    int limits[4];
    int filter;
    // The corners in native pixels, kept for inside_by().
    double x[3], y[3];
};

// How far inside the triangle a native point lies (negative outside), in native pixels.
double inside_by(const Plane &p, double px, double py)
{
    double least = 1e9;
    // Its sign tells the winding, which the loop uses to make the distances positive inside for
    // either order of corners.
    const double area = (p.x[1] - p.x[0]) * (p.y[2] - p.y[0]) - (p.x[2] - p.x[0]) * (p.y[1] - p.y[0]);
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ex = p.x[j] - p.x[i], ey = p.y[j] - p.y[i];
        const double cross = ex * (py - p.y[i]) - ey * (px - p.x[i]);
        // The cross product over the edge's length is the distance to that edge, and the nearest
        // edge wins. In the triangle (0, 0), (10, 0), (0, 10) the point (2, 3) gives 2.
        least = std::min(least, (area > 0 ? cross : -cross) / std::sqrt(ex * ex + ey * ey));
    }
    return least;
}

// Reads the coordinates as the backend appended them, with any shift it applied, rather than as
// the test passed them. Three vertices are enough for quad() too, because its two triangles share
// one map.
Plane plane_of_batch()
{
    auto f = [](int i, int k) { return static_cast<double>(s_tb[static_cast<size_t>(i) * GL_TEX_VERTEX_FLOATS + k]); };
    const double x0 = f(0, 0), y0 = f(0, 1), x1 = f(1, 0), y1 = f(1, 1), x2 = f(2, 0), y2 = f(2, 1);
    // Twice the signed area; the three corners must not lie on one line, as solve() divides by it.
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    Plane p{};
    // Cramer's rule for one attribute. A quad 20 pixels wide and high with u from 0 to 4 gives a =
    // 4 * 20 / 400 = 0.2 texels per pixel and b = 0.
    auto solve = [&](int k, double &a, double &b, double &c) {
        const double t0 = f(0, k), t1 = f(1, k), t2 = f(2, k);
        a = ((t1 - t0) * (y2 - y0) - (t2 - t0) * (y1 - y0)) / det;
        b = ((t2 - t0) * (x1 - x0) - (t1 - t0) * (x2 - x0)) / det;
        c = t0 - a * x0 - b * y0;
    };
    solve(kU, p.au, p.bu, p.cu);
    solve(kV, p.av, p.bv, p.cv);
    for (int i = 0; i < 4; ++i) p.limits[i] = static_cast<int>(f(0, kLimits + i));
    for (int i = 0; i < 3; ++i) {
        p.x[i] = f(i, 0);
        p.y[i] = f(i, 1);
    }
    p.filter = static_cast<int>(f(0, kFilter));
    return p;
}

struct Comparison {
    int compared = 0;
    // Pixels too near a threshold or a triangle edge; compare() demands that they stay a minority.
    int skipped = 0;
    int taps = 0; // most level-of-detail taps of a compared pixel
};

class GlTexSampling : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base class returns from its own SetUp() only, so it has to be asked for
        // here.
        if (IsSkipped()) return;
        // Zero words are transparent texels, so whatever a test does not fill is not drawn.
        cpu_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        // Drops vertices still waiting before the base class tears down.
        s_tb_n = 0;
        GlTest::TearDown();
        s_tex_filter = 0;
        s_tex_lod = 0;
        s_tex_aniso = 1;
        s_pc_valid = s_pq_valid = 0;
        s_mod_r = s_mod_g = s_mod_b = 128;
        s_mod_raw = 0;
        // cpu_, whose memory start() handed to the backend, is about to be destroyed with the
        // fixture.
        s_vram = nullptr;
    }

    void start(int scale)
    {
        // Set ahead of init, which has to find the requested scale.
        s_req_scale = scale;
        ASSERT_EQ(gl_test::init().result, 1);
        GL_BACKEND.init(cpu_.data());
        GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
        // Blending off here and raw, neutral modulation below: Reference models neither, so texel
        // colours must arrive unchanged.
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        scale_ = scale;
    }

    // A texture of w x h texels at page x 512, y 0 (row-major words).
    void texture(int w, const std::vector<u16> &texels)
    {
        // The number of rows follows from the word count, which should therefore be a multiple of
        // w.
        const int h = static_cast<int>(texels.size()) / w;
        for (int y = 0; y < h; ++y) {
            std::copy(texels.begin() + y * w, texels.begin() + (y + 1) * w, cpu_.begin() + y * kW + kPageX);
            // Marks one row for upload, both corners included; the flush after the loop completes
            // it before anything is drawn.
            up_add(kPageX, y, kPageX + w - 1, y);
        }
        gl_renderer_flush_cpu_uploads();
    }

    // Two triangles over native (x, y, w, h) mapping the texel rectangle (u0, v0)..(u1, v1), each
    // with perspective data of weight 1 (perspective-correct, so every sampling mode reaches it).
    void quad(int x, int y, int w, int h, int u0, int v0, int u1, int v1)
    {
        GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        GL_BACKEND.draw_textured_triangle(x, y, u0, v0, x + w, y, u1, v0, x, y + h, u0, v1, 0, 0, kPage15);
        // Given again because the data serves one triangle only; the plain triangle in the stable
        // test falls back to nearest for that reason.
        GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        GL_BACKEND.draw_textured_triangle(x + w, y, u1, v0, x, y + h, u0, v1, x + w, y + h, u1, v1, 0, 0, kPage15);
    }

    // Draws what is pending and compares the native rectangle's hi-res pixels with the reference;
    // with triangle set, only the first triangle is drawn there (pixels outside it stay empty, those
    // on its edges are not compared).
    Comparison compare(int x, int y, int w, int h, const char *what, bool triangle = false)
    {
        // Must come before the flush below, while the primitive's vertices are still those of the
        // pending batch.
        const Plane plane = plane_of_batch();
        gl_renderer_flush_cpu_uploads();
        const int s = scale_;
        // In native pixels, from the point where the coordinate is interpolated to the pixel's
        // centre. That point lies 1/64 inside the pixel's upper-left corner; at scale 3 the shift
        // is 1/6 - 1/64, about 0.151.
        const double shift = 0.5 / s - 1.0 / 64;
        Reference ref(cpu_, plane.limits, shift * s, s_tex_aniso);
        const std::vector<u32> pixels = gl_test::read_rgba(s_hr_fbo, x * s, y * s, w * s, h * s);
        // The plane's slopes are per native pixel, so the step between hi-res pixels is smaller by
        // the scale.
        const Vec dx{plane.au / s, plane.av / s}, dy{plane.bu / s, plane.bv / s};
        Comparison out;
        int failures = 0;
        for (int j = 0; j < h * s; ++j) {
            for (int i = 0; i < w * s; ++i) {
                const double px = (x * s + i + 0.5) / s - shift, py = (y * s + j + 0.5) / s - shift;
                const Vec uv{plane.au * px + plane.bu * py + plane.cu, plane.av * px + plane.bv * py + plane.cv};
                const double inside = triangle ? inside_by(plane, px, py) : 1.0;
                // Sampled even outside the triangle, so that borderline() speaks about this pixel
                // and not the one before.
                Colour c = ref.sample(plane.filter, uv, dx, dy);
                if (inside < 0) c = Colour{};
                if (ref.borderline() || std::fabs(inside) < 1e-2) {
                    ++out.skipped;
                    continue;
                }
                ++out.compared;
                out.taps = std::max(out.taps, ref.taps());
                const u32 got = pixels[static_cast<size_t>(j) * w * s + i];
                u32 want = 0;
                if (c.drawn) {
                    for (int k = 0; k < 3; ++k)
                        want |= static_cast<u32>(std::lround(c.c[k] * 255.0)) << (8 * k);
                    // The expected word has red in the low byte and STP as a full alpha byte; an
                    // undrawn pixel stays 0.
                    want |= c.stp ? 0xFF000000u : 0u;
                }
                // Alpha must match exactly, as it is a yes or no; the colour channels may differ
                // by one step.
                bool same = (got >> 24) == (want >> 24);
                for (int k = 0; k < 3; ++k)
                    same = same && std::abs(static_cast<int>((got >> (8 * k)) & 255) -
                                            static_cast<int>((want >> (8 * k)) & 255)) <= 1;
                // Prints the first eight mismatches but counts them all for the check at the end.
                if (!same && ++failures <= 8)
                    ADD_FAILURE() << what << ": hi-res " << i << ", " << j << " (uv " << uv.x << ", " << uv.y
                                  << ") got 0x" << std::hex << got << " want 0x" << want;
            }
        }
        EXPECT_EQ(failures, 0) << what;
        // Keeps a comparison from passing by skipping: of 576 pixels at most 143 may be left out.
        EXPECT_GT(out.compared, 3 * out.skipped) << what << ": most pixels lie clear of a threshold";
        return out;
    }

    // One VRAM image for both sides: texture() uploads from it and Reference samples it directly.
    std::vector<u16> cpu_;
    int scale_ = 1;
};

// Channels are 0 to 31 and are not masked, so a larger value would spill into the next channel.
u16 rgb(int r, int g, int b, bool stp = false)
{
    return static_cast<u16>(r | g << 5 | b << 10 | (stp ? 0x8000 : 0));
}

// A 4 x 4 texture: opaque colours, a transparent corner and column, STP texels.
std::vector<u16> small_texture()
{
    // Row by row with u running to the right; the zeros stand at (2, 0), (2, 1) and (0, 3).
    return {rgb(31, 0, 0), rgb(0, 31, 0),       0,                  rgb(5, 10, 20),
            rgb(0, 0, 31), rgb(31, 31, 0, true), 0,                 rgb(20, 5, 10, true),
            rgb(10, 20, 5), rgb(2, 4, 6),        rgb(31, 31, 31, true), rgb(16, 16, 16),
            0,             rgb(7, 14, 21, true), rgb(25, 0, 25),    rgb(0, 25, 25)};
}

TEST_F(GlTexSampling, BilinearLetsTransparentTexelsGiveUpTheirWeight)
{
    for (const int scale : {1, 3}) {
        start(scale);
        texture(4, small_texture());
        GL_BACKEND.set_texture_filter(1);
        GL_BACKEND.draw_textured_rect_scaled(10, 10, 24, 24, 0, 0, 4, 4, 0, 0, kPage15);
        compare(10, 10, 24, 24, scale == 1 ? "bilinear rectangle, scale 1" : "bilinear rectangle, scale 3");
        GL_BACKEND.draw_textured_triangle(40, 10, 0, 0, 68, 12, 4, 0, 42, 38, 0, 4, 0, 0, kPage15);
        compare(40, 10, 28, 28, "bilinear triangle", true);
        // Shut down so that start() can bring the renderer up at the next scale; cpu_ is emptied
        // to match.
        gl_renderer_shutdown();
        cpu_.assign(kW * kH, 0);
    }
}

// Opaque red beside a transparent texel: where the sample lies between them the pixel stays red,
// not half-way to black; the transparent texel's own pixels are not drawn.
TEST_F(GlTexSampling, BilinearKeepsTheOpaqueColourAtACutOutEdge)
{
    start(1);
    texture(2, {rgb(31, 0, 0), 0});
    GL_BACKEND.set_texture_filter(1);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 16, 1, 0, 0, 2, 1, 0, 0, kPage15);
    gl_renderer_flush_cpu_uploads();
    const std::vector<u32> row = gl_test::read_rgba(s_hr_fbo, 0, 0, 16, 1);
    // At x 7 the transparent neighbour would weigh 0.4375; dividing by the remaining 0.5625 gives
    // full red, 0xF8, again.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row[static_cast<size_t>(x)] & 0xFFFFFF, 0x0000F8u) << "x " << x;
    for (int x = 8; x < 16; ++x) EXPECT_EQ(row[static_cast<size_t>(x)], 0u) << "x " << x << " is discarded";
}

// Texel (1, 1) without STP among three STP texels, drawn 8x from texel 1 on (the limits clamp
// everything outside to the edge texels): in its lower-right quadrant the neighbours weigh
// 1 - (1 - ax)(1 - ay), and STP is set where that reaches one half.
TEST_F(GlTexSampling, BilinearStpIsSetWhereItsWeightedAverageReachesOneHalf)
{
    start(1);
    // The zero row and column would show up as lost weight if the limits, which begin at 1, let a
    // tap through.
    texture(3, {0, 0, 0, 0, rgb(10, 10, 10), rgb(20, 20, 20, true), 0, rgb(20, 20, 20, true), rgb(20, 20, 20, true)});
    GL_BACKEND.set_texture_filter(1);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 16, 16, 1, 1, 3, 3, 0, 0, kPage15);
    gl_renderer_flush_cpu_uploads();
    const std::vector<u32> pixels = gl_test::read_rgba(s_hr_fbo, 0, 0, 8, 8);
    int set = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // In the upper and left halves the neighbour is clamped to the texel itself, so it
            // counts as weight 0. Pixel (5, 7) has 0.1875 and 0.4375, which makes 1 - 0.8125 *
            // 0.5625 = 0.54 and sets STP.
            const double ax = std::max((x + 0.5) / 8 - 0.5, 0.0), ay = std::max((y + 0.5) / 8 - 0.5, 0.0);
            const bool stp = 1 - (1 - ax) * (1 - ay) >= 0.5;
            set += stp;
            EXPECT_EQ(pixels[static_cast<size_t>(y) * 8 + x] >> 24, stp ? 255u : 0u) << x << ", " << y;
        }
    }
    EXPECT_EQ(set, 6) << "(7, 7), (6, 7), (7, 6), (6, 6), (5, 7) and (7, 5)";
}

// w x h texels of noise: about one in eleven transparent, a fifth with STP.
std::vector<u16> noise_texture(int w, int h, unsigned seed)
{
    std::vector<u16> texels(static_cast<size_t>(w * h));
    unsigned state = seed;
    for (u16 &t : texels) {
        // A linear congruential step modulo 2^32: the same seed yields the same texture on each
        // run. The low bits repeat soon, so the next line drops eight of them.
        state = state * 1103515245u + 12345u;
        const unsigned r = state >> 8;
        t = (r % 11 == 0) ? 0 : static_cast<u16>((r & 0x7FFF) | ((r >> 16) % 5 == 0 ? 0x8000 : 0));
        // Black with STP becomes nearly black, leaving 0 as the one word of noise without a colour
        // bit.
        if (t == 0x8000) t = 0x8001;
    }
    return texels;
}

TEST_F(GlTexSampling, StableSupersamplesOnlyPerspectiveOrPreciseTriangles)
{
    start(1);
    texture(128, noise_texture(128, 64, 7));
    GL_BACKEND.set_texture_filter(2);
    struct Row {
        const char *what;
        int w, h, u1, v1;
    };
    // The steps per pixel are 0.2, then 2.5 by 1.5, then 12.1 by 7.6. That makes 1 tap, 3 x 2
    // taps, and 4 x 4 taps with the first step shortened to 8.
    const Row rows[] = {
        {"magnified 5x", 20, 20, 4, 4},
        {"minified 2.5 x 1.5", 24, 20, 60, 30},
        {"minified 12.1: taps over 8 texels", 10, 8, 121, 61},
    };
    int x = 0;
    for (const Row &row : rows) {
        quad(x, 100, row.w, row.h, 0, 0, row.u1, row.v1);
        // Read before compare(), while this quad is still the head of the batch.
        EXPECT_FLOAT_EQ(s_tb[kFilter], 2.0f) << row.what;
        compare(x, 100, row.w, row.h, row.what);
        x += row.w + 4;
    }
    GL_BACKEND.draw_textured_triangle(0, 200, 0, 0, 20, 200, 4, 0, 0, 220, 0, 4, 0, 0, kPage15);
    EXPECT_FLOAT_EQ(s_tb[kFilter], 0.0f) << "a plain triangle samples nearest";
    compare(0, 200, 20, 20, "plain triangle", true);
}

// A magnified tap left of the texture's first column reads that column (clamped to the limits
// before the wrap), not the far side of the page.
TEST_F(GlTexSampling, StableTapsOverhangingThePrimitiveReadItsOwnEdge)
{
    start(1);
    std::vector<u16> texels(256, rgb(0, 31, 0));
    // One red texel in a green row: a tap that wrapped round to the left would bring in green.
    texels[0] = rgb(31, 0, 0);
    texture(256, texels);
    GL_BACKEND.set_texture_filter(2);
    quad(0, 0, 16, 2, 0, 0, 2, 1);
    gl_renderer_flush_cpu_uploads();
    const std::vector<u32> row = gl_test::read_rgba(s_hr_fbo, 0, 0, 16, 1);
    // These pixels lie left of the centre of texel 0, so half of their taps' texels are at -1.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(row[static_cast<size_t>(x)] & 0xFFFFFF, 0x0000F8u) << "x " << x;
    for (int x = 4; x < 8; ++x)
        EXPECT_NE(row[static_cast<size_t>(x)] & 0xFFFFFF, 0x0000F8u) << "x " << x << " leans toward texel 1";
}

// A 64 x 64 texture drawn at 96 x 96: pixels over its first row and column sample toward texel -1,
// which the limits must catch before the wrap; the far side (the last row and column, and the VRAM
// pixels beyond them that the limits of a perspective quad reach) must not bleed in, so those
// pixels show what nearest sampling shows.
TEST_F(GlTexSampling, MagnifiedFiltersShowTheFirstRowAndColumnAsNearestDoes)
{
    // 64 texels are mapped and one more is filled, because the limits of a perspective quad
    // include the end coordinate.
    constexpr int kSide = 65;
    std::vector<u16> texels = noise_texture(kSide, kSide, 5);
    for (int i = 0; i < kSide; ++i) {
        // The order of the loop leaves row 0 and column 0 in one colour: i = 0 writes the far
        // colours at their places 63 and 64, and i = 63 and 64 write the first colour back there.
        texels[static_cast<size_t>(i)] = texels[static_cast<size_t>(i) * kSide] = rgb(7, 0, 31);
        for (const int far : {63, 64}) {
            const u16 c = far == 63 ? rgb(7, 31, 0) : rgb(31, 31, 31);
            texels[static_cast<size_t>(far * kSide + i)] = texels[static_cast<size_t>(i * kSide + far)] = c;
        }
    }
    struct Row {
        const char *what;
        int filter, scale;
    };
    // The edge-directed row needs scale 2: 64 texels over 192 pixels is 0.33 per pixel, while
    // scale 1 gives 0.67 and would switch the smoothing off.
    const Row rows[] = {{"bilinear", 1, 1}, {"bilinear at scale 2", 1, 2}, {"stable", 2, 1}, {"edge-directed", 3, 2}};
    for (const Row &row : rows) {
        start(row.scale);
        texture(kSide, texels);
        GL_BACKEND.set_texture_filter(0);
        // Drawn with nearest as the yardstick, beside the filtered quad that follows at x 100.
        quad(0, 0, 96, 96, 0, 0, 64, 64);
        GL_BACKEND.set_texture_filter(row.filter);
        quad(100, 0, 96, 96, 0, 0, 64, 64);
        gl_renderer_flush_cpu_uploads();
        const int s = row.scale;
        const std::vector<u32> nearest = gl_test::read_rgba(s_hr_fbo, 0, 0, 96 * s, 96 * s);
        const std::vector<u32> filtered = gl_test::read_rgba(s_hr_fbo, 100 * s, 0, 96 * s, 96 * s);
        int failures = 0;
        for (int i = 0; i < 96 * s; ++i) {
            for (int line = 0; line < s; ++line) {
                // The first index walks along the top rows, the second down the left columns; s
                // lines of hi-res pixels make up one native one.
                for (const size_t at : {static_cast<size_t>(line * 96 * s + i), static_cast<size_t>(i * 96 * s + line)}) {
                    bool same = true;
                    for (int k = 0; k < 24; k += 8)
                        same = same && std::abs(static_cast<int>((nearest[at] >> k) & 255) -
                                                static_cast<int>((filtered[at] >> k) & 255)) <= 1;
                    if (!same && ++failures <= 4)
                        ADD_FAILURE() << row.what << ": hi-res " << at % (96 * s) << ", " << at / (96 * s) << " got 0x"
                                      << std::hex << filtered[at] << " nearest 0x" << nearest[at];
                }
            }
        }
        EXPECT_EQ(failures, 0) << row.what;
        // Blue 31 * 8 is 0xF8 in the third byte, red 7 * 8 is 0x38 in the lowest.
        EXPECT_EQ(filtered[0] & 0xFFFFFF, 0xF80038u) << row.what << ": the first texel, (7, 0, 31)";
        gl_renderer_shutdown();
        cpu_.assign(kW * kH, 0);
    }
}

// Two colours split by a stair-step diagonal: A where u > v, else B.
std::vector<u16> diagonal_texture()
{
    std::vector<u16> texels(64);
    // Texels on the diagonal itself belong to B, as the test is u > v.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) texels[static_cast<size_t>(v * 8 + u)] = u > v ? rgb(31, 24, 0) : rgb(0, 6, 28);
    return texels;
}

TEST_F(GlTexSampling, EdgeDirectedSmoothsTheCornersOfADiagonalEdge)
{
    start(1);
    texture(8, diagonal_texture());
    GL_BACKEND.set_texture_filter(3);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 64, 64, 0, 0, 8, 8, 0, 0, kPage15);
    compare(0, 0, 64, 64, "edge-directed 8x");
    const std::vector<u32> pixels = gl_test::read_rgba(s_hr_fbo, 0, 0, 64, 64);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * 64 + x] & 0xFFFFFF; };
    // The read-back words of the two colours: A is 248, 192, 0 and B is 0, 48, 224, with red in
    // the low byte.
    const u32 a = 0x00C0F8, b = 0xE03000;
    // Texel (3, 2) is A above the diagonal; its lower-left corner faces B across it: the corner
    // pixel turns to B, half-way along lx + ly = 1.5 the mix is even.
    EXPECT_EQ(at(3 * 8 + 0, 2 * 8 + 7), b) << "the corner toward the edge";
    EXPECT_NE(at(3 * 8 + 1, 2 * 8 + 5), a) << "lx 0.8125, ly 0.6875: half-way";
    EXPECT_NE(at(3 * 8 + 1, 2 * 8 + 5), b);
    // Two pixels from the corner along x, the ramp of width 0.25 has just reached 0.
    EXPECT_EQ(at(3 * 8 + 2, 2 * 8 + 5), a) << "lx + ly 1.375: E";
    EXPECT_EQ(at(3 * 8 + 4, 2 * 8 + 1), a) << "away from the edge: E";
    EXPECT_EQ(at(1 * 8 + 4, 5 * 8 + 4), b) << "inside B: E";
    EXPECT_EQ(at(6 * 8 + 1, 1 * 8 + 6), a) << "inside A: E";
}

// Under twice the size the footprint is over 0.5: the base texel, nothing else.
TEST_F(GlTexSampling, EdgeDirectedLeavesTheBaseColourUnderTwoTimesMagnification)
{
    start(1);
    texture(8, diagonal_texture());
    GL_BACKEND.set_texture_filter(3);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 10, 10, 0, 0, 7, 7, 0, 0, kPage15);
    compare(0, 0, 10, 10, "edge-directed at 10/7");
    const std::vector<u32> pixels = gl_test::read_rgba(s_hr_fbo, 0, 0, 10, 10);
    // The numerator is an odd number and the divisor 20 is even, so the quotient is never whole; x
    // 3 gives 49 / 20, texel 2.
    auto texel = [](int x) { return 7 * (2 * x + 1) / 20; }; // floor((x + 0.5) * 0.7), never on a texel edge
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(pixels[static_cast<size_t>(y) * 10 + x] & 0xFFFFFF,
                      texel(x) > texel(y) ? 0x00C0F8u : 0xE03000u)
                << x << ", " << y;
}

TEST_F(GlTexSampling, EdgeDirectedAgreesWithTheRuleOverNoise)
{
    start(1);
    texture(16, noise_texture(16, 16, 3));
    GL_BACKEND.set_texture_filter(3);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 96, 96, 0, 0, 16, 16, 0, 0, kPage15);
    compare(0, 0, 96, 96, "edge-directed 6x over noise");
    // The slanted corners make u and v depend on both screen axes, which the rectangle above does
    // not test.
    GL_BACKEND.draw_textured_triangle(100, 0, 0, 0, 150, 4, 12, 0, 104, 60, 0, 12, 0, 0, kPage15);
    compare(100, 0, 50, 60, "edge-directed triangle", true);
}

TEST_F(GlTexSampling, LevelOfDetailAveragesTheFootprintWithinSixtyFourTexels)
{
    start(1);
    texture(256, noise_texture(256, 64, 11));
    struct Row {
        const char *what;
        int filter, aniso, w, h, u1, v1;
        int taps; // n k k worked out from the footprint
    };
    const Row rows[] = {
        // major 200/11 = 18.2, minor 30/11 = 2.7: n 7, box 2.7, k 3.
        {"n 7, k 3", 0, 16, 11, 11, 200, 30, 63},
        // major 25, minor 5.25: n 5, box 5.25, k 6 reduced to 3.
        {"k reduced to 3", 0, 16, 8, 8, 200, 42, 45},
        // the same at anisotropy 4: n 4, box 6.25, k 7 reduced to 4.
        {"anisotropy 4", 0, 4, 8, 8, 200, 42, 64},
        {"over bilinear", 1, 16, 8, 8, 200, 42, 45},
        {"over edge-directed", 3, 8, 8, 8, 200, 42, 45},
    };
    int x = 0;
    for (const Row &row : rows) {
        // The setter draws what is pending, so it comes before the quad it is meant for.
        gl_renderer_set_texture_lod(1, row.aniso);
        GL_BACKEND.set_texture_filter(row.filter);
        quad(x, 100, row.w, row.h, 0, 0, row.u1, row.v1);
        EXPECT_FLOAT_EQ(s_tb[kFilter], static_cast<float>(16 + row.filter)) << row.what;
        const Comparison c = compare(x, 100, row.w, row.h, row.what);
        // Confirms that a compared pixel went through the tap loop with the count worked out by
        // hand.
        EXPECT_EQ(c.taps, row.taps) << row.what;
        x += row.w + 2;
    }
}

// Magnified, the major derivative is at most one texel: the sampled colour stays.
TEST_F(GlTexSampling, LevelOfDetailKeepsTheColourUnderMagnification)
{
    start(1);
    texture(4, small_texture());
    gl_renderer_set_texture_lod(1, 16);
    GL_BACKEND.set_texture_filter(0);
    quad(0, 0, 24, 24, 0, 0, 4, 4);
    compare(0, 0, 24, 24, "nearest with level of detail, magnified");
    const std::vector<u32> pixels = gl_test::read_rgba(s_hr_fbo, 0, 0, 24, 1);
    // At 6 pixels per texel, pixel 3 still lies in the first texel.
    EXPECT_EQ(pixels[3] & 0xFFFFFF, 0x0000F8u) << "texel (0, 0) itself";
}

TEST_F(GlTexSampling, TheLodSetterClampsAnisotropyFlushesAndSetsTheUniform)
{
    // Called before start(), when there is no program yet: the values are stored, and any nonzero
    // switch reads back as 1.
    gl_renderer_set_texture_lod(5, 0);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    EXPECT_EQ(gl_renderer_anisotropy(), 1) << "anisotropy 0 stores 1";
    gl_renderer_set_texture_lod(0, 40);
    EXPECT_EQ(gl_renderer_texture_lod(), 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 16) << "40 stores 16";
    start(1);
    auto uniform = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(SDL_GL_GetProcAddress("glGetUniformiv"));
    // A start value that the program cannot hold, so a query that wrote nothing would fail the
    // check.
    GLint aniso = -1;
    uniform(s_tex_prog, g_gl.GetUniformLocation(s_tex_prog, "u_aniso"), &aniso);
    EXPECT_EQ(aniso, 16) << "set-up hands the stored anisotropy to the program";
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, kPage15);
    // A rectangle waits as two triangles; without it the flush below would prove nothing.
    ASSERT_EQ(s_tb_n, 6);
    gl_renderer_set_texture_lod(1, 3);
    EXPECT_EQ(s_tb_n, 0) << "what was pending is drawn under the old setting first";
    uniform(s_tex_prog, g_gl.GetUniformLocation(s_tex_prog, "u_aniso"), &aniso);
    EXPECT_EQ(aniso, 3);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
}

} // namespace
