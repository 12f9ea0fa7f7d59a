#include "gl/gl_tex_sampling.h"

namespace {

// Every loop has a constant bound and breaks at its own count, so no fragment fetches more than
// nearest 2, bilinear 4, stable 4 x 4 taps of 4, edge-directed 12 and level of detail 64 texels
// (each 4- or 8-bit texel one VRAM word and one palette word).
//
// The filters other than nearest sample where the pixel's centre lies. The interpolation gave the
// coordinate at the native position u_shift short of it on both axes (the shift that puts GL's
// pixel centres on the PS1's grid), so the coordinate moves by u_shift native pixels along the
// screen: u_shift * scale target pixels of derivative, the scale being 0.5 / (u_shift + 1/64).
// At one texel per native pixel that is u_shift texels.
//
// Stable texels keep a filter footprint that overhangs the primitive on its own texels: without a texture window the
// coordinate is clamped to the limits (of the 256-texel span the sample lies in) before it wraps,
// so a tap left of texel 0 reads texel 0 and not the far side of the page.
constexpr const char *kSampling = R"(
uniform float u_shift;
vec3 texel_colour(uint t) {
    return in_basis(vec3(float(t & 31u), float((t >> 5u) & 31u), float((t >> 10u) & 31u)));
}
bool texel_stp(uint t) { return (t & 0x8000u) != 0u; }
ivec2 stable_span(vec2 p) {
    vec2 mid = vec2(v_limits.xy + v_limits.zw + 1) * 0.5;
    return ivec2(floor((p - mid) / 256.0 + 0.5)) * 256;
}
uint stable_texel(ivec2 t, ivec2 span) {
    if ((v_twin & 1023) == 0) {
        ivec2 c = clamp(t, span + v_limits.xy, span + v_limits.zw);
        bvec2 full = equal(v_limits.zw - v_limits.xy, ivec2(255));
        t = ivec2(full.x ? t.x : c.x, full.y ? t.y : c.y);
    }
    return texel_at(t);
}
void sample_nearest(vec2 uv, out vec3 c, out bool stp) {
    uint e = texel_at(ivec2(floor(uv)));
    if (e == 0u) discard;
    c = texel_colour(e);
    stp = texel_stp(e);
}
// A transparent texel gives up its weight, so a cut-out edge keeps the opaque texel's colour. The
// taps are stable texels: beside the first row or column they read that row or column again.
void sample_bilinear(vec2 p, out vec3 c, out bool stp) {
    ivec2 span = stable_span(p);
    ivec2 b = ivec2(floor(p));
    uint e = stable_texel(b, span);
    if (e == 0u) discard;
    vec2 f = p - floor(p) - 0.5;
    ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 a = abs(f);
    uint t[4] = uint[4](e, stable_texel(b + ivec2(s.x, 0), span), stable_texel(b + ivec2(0, s.y), span),
                        stable_texel(b + s, span));
    float w[4] = float[4]((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    float stp_sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (t[i] == 0u) continue;
        sum += w[i] * texel_colour(t[i]);
        weight += w[i];
        stp_sum += texel_stp(t[i]) ? w[i] : 0.0;
    }
    c = sum / weight;
    stp = stp_sum / weight >= 0.5;
}
vec2 shortened(vec2 d) {
    float l = length(d);
    return l > 8.0 ? d * (8.0 / l) : d;
}
// Up to 4 x 4 bilinear taps spread over the pixel's footprint; only opaque texels with the base's
// STP count, so neither black nor the other pass's texels bleed in.
void sample_stable(vec2 p, vec2 dx, vec2 dy, out vec3 c, out bool stp) {
    ivec2 span = stable_span(p);
    uint e = stable_texel(ivec2(floor(p)), span);
    if (e == 0u) discard;
    stp = texel_stp(e);
    dx = shortened(dx);
    dy = shortened(dy);
    int nx = int(clamp(ceil(length(dx)), 1.0, 4.0));
    int ny = int(clamp(ceil(length(dy)), 1.0, 4.0));
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int j = 0; j < 4; ++j) {
        if (j >= ny) break;
        for (int i = 0; i < 4; ++i) {
            if (i >= nx) break;
            vec2 q = p + ((float(i) + 0.5) / float(nx) - 0.5) * dx + ((float(j) + 0.5) / float(ny) - 0.5) * dy - 0.5;
            ivec2 t0 = ivec2(floor(q));
            vec2 f = q - floor(q);
            for (int k = 0; k < 4; ++k) {
                ivec2 o = ivec2(k & 1, k >> 1);
                uint t = stable_texel(t0 + o, span);
                if (t == 0u || texel_stp(t) != stp) continue;
                float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
                sum += w * texel_colour(t);
                weight += w;
            }
        }
    }
    c = weight > 0.0 ? sum / weight : texel_colour(e);
}
float yuv_distance(uint a, uint b) {
    vec3 d = texel_colour(a) - texel_colour(b);
    float dist = 48.0 * abs(dot(d, vec3(0.299, 0.587, 0.114))) + 7.0 * abs(dot(d, vec3(-0.169, -0.331, 0.5))) +
                 6.0 * abs(dot(d, vec3(0.5, -0.419, -0.081)));
    return (a == 0u) != (b == 0u) ? dist + 64.0 : dist;
}
// xBR-style: under magnification the corner of E toward the sample moves toward the neighbour
// across an edge that runs through it; at 2x and below E stays and nothing else is fetched.
void sample_edge(vec2 p, vec2 dx, vec2 dy, out vec3 c, out bool stp) {
    ivec2 span = stable_span(p);
    ivec2 b = ivec2(floor(p));
    uint e = stable_texel(b, span);
    if (e == 0u) discard;
    stp = texel_stp(e);
    c = texel_colour(e);
    vec2 foot = abs(dx) + abs(dy);
    if (foot.x >= 0.5 || foot.y >= 0.5) return;
    vec2 f = p - floor(p);
    ivec2 s = ivec2(f.x >= 0.5 ? 1 : -1, f.y >= 0.5 ? 1 : -1);
    uint F = stable_texel(b + ivec2(1, 0) * s, span);
    uint H = stable_texel(b + ivec2(0, 1) * s, span);
    if (e == F || e == H) return;
    uint I = stable_texel(b + ivec2(1, 1) * s, span);
    uint B = stable_texel(b + ivec2(0, -1) * s, span);
    uint C = stable_texel(b + ivec2(1, -1) * s, span);
    uint D = stable_texel(b + ivec2(-1, 0) * s, span);
    uint G = stable_texel(b + ivec2(-1, 1) * s, span);
    uint F4 = stable_texel(b + ivec2(2, 0) * s, span);
    uint I4 = stable_texel(b + ivec2(2, 1) * s, span);
    uint H5 = stable_texel(b + ivec2(0, 2) * s, span);
    uint I5 = stable_texel(b + ivec2(1, 2) * s, span);
    float we = yuv_distance(e, C) + yuv_distance(e, G) + yuv_distance(I, H5) + yuv_distance(I, F4) +
               4.0 * yuv_distance(H, F);
    float wi = yuv_distance(H, D) + yuv_distance(H, I5) + yuv_distance(F, I4) + yuv_distance(F, B) +
               4.0 * yuv_distance(e, I);
    if (!(we < wi)) return;
    uint P = yuv_distance(e, F) <= yuv_distance(e, H) ? F : H;
    if (P == 0u) return;
    vec2 l = 0.5 + abs(f - 0.5);
    float w = max(foot.x + foot.y, 0.001);
    c = mix(c, texel_colour(P), clamp((l.x + l.y - 1.5) / w + 0.5, 0.0, 1.0));
}
// Minified: n centres along the longer derivative, each a box of k x k texels (n k k <= 64);
// the plain average of the opaque texels with the base's STP replaces the colour.
void apply_lod(vec2 p, vec2 dx, vec2 dy, bool stp, inout vec3 c) {
    float lx = length(dx);
    float ly = length(dy);
    float major = max(lx, ly);
    if (major <= 1.0) return;
    float minor = min(lx, ly);
    vec2 axis = lx >= ly ? dx : dy;
    int n = int(clamp(ceil(major / max(minor, 1.0)), 1.0, float(clamp(u_aniso, 1, 16))));
    float box = max(minor, major / float(n));
    int k = int(clamp(ceil(box), 1.0, 8.0));
    while (n * k * k > 64) --k;
    ivec2 span = stable_span(p);
    vec3 sum = vec3(0.0);
    int count = 0;
    for (int t = 0; t < 16; ++t) {
        if (t >= n) break;
        vec2 centre = p + ((float(t) + 0.5) / float(n) - 0.5) * axis;
        for (int j = 0; j < 8; ++j) {
            if (j >= k) break;
            for (int i = 0; i < 8; ++i) {
                if (i >= k) break;
                vec2 q = centre + ((vec2(float(i), float(j)) + 0.5) / float(k) - 0.5) * box;
                uint x = stable_texel(ivec2(floor(q)), span);
                if (x == 0u || texel_stp(x) != stp) continue;
                sum += texel_colour(x);
                ++count;
            }
        }
    }
    if (count > 0) c = sum / float(count);
}
void sample_texel(vec2 uv, vec2 dx, vec2 dy, out vec3 c, out bool stp) {
    int mode = v_filter & 15;
    vec2 p = mode == 0 ? uv : uv + (u_shift * 0.5 / (u_shift + 1.0 / 64.0)) * (dx + dy);
    if (mode == 1) sample_bilinear(p, c, stp);
    else if (mode == 2) sample_stable(p, dx, dy, c, stp);
    else if (mode == 3) sample_edge(p, dx, dy, c, stp);
    else sample_nearest(uv, c, stp);
    if ((v_filter & 16) != 0 && v_hd_mode == 0) apply_lod(p, dx, dy, stp, c);
}
)";

} // namespace

extern "C" const char *gl_tex_sampling_glsl(void) { return kSampling; }
