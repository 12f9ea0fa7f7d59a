#include "gl/gl_hd_sampling.h"

namespace {

// The image covers the native texel rectangle v_hd_source (origin u, v and extent w, h). The plain
// lookup takes the texel the native fetch would take, keeping the sub-texel position except where
// the limits clamped it (there it is pinned to the clamped edge), and reads the image nearest.
// The filtered lookup is for filtering modes away from windows and page seams: the image's own
// mipmapped filter with the screen derivatives, clamped half an image texel inside the limits so
// that neighbouring sprites on the same sheet never bleed in.
//
// Alpha thresholds lie half a step above or below the 8-bit value they name, so the normalised
// fetch of exactly that value falls on the intended side.
//
// Mode 5 images are indexed: red is a palette index into the live CLUT, alpha 0 is transparent.
constexpr const char *kHdSampling = R"(
bool has_hd() { return v_hd_source.z != 0.0 && v_hd_source.w != 0.0; }
vec2 hd_size() { return vec2(textureSize(u_hd_texture, 0)); }
vec2 hd_position(vec2 uv) {
    ivec2 raw = ivec2(floor(uv));
    ivec2 t = texel_coordinate(raw);
    vec2 f = uv - floor(uv);
    ivec2 wrapped = raw & 255;
    bool window = (v_twin & 1023) != 0;
    if (!window) {
        f.x = t.x > wrapped.x ? 0.0 : (t.x < wrapped.x ? 0.999 : f.x);
        f.y = t.y > wrapped.y ? 0.0 : (t.y < wrapped.y ? 0.999 : f.y);
    }
    return vec2(t) + f;
}
vec2 hd_normalised(vec2 position) { return (position - v_hd_source.xy) / v_hd_source.zw; }
vec4 hd_nearest(vec2 n) {
    vec2 size = hd_size();
    ivec2 p = ivec2(clamp(floor(n * size), vec2(0.0), size - 1.0));
    return texelFetch(u_hd_texture, p, 0);
}
bool hd_filtered_applies(vec2 uv) {
    bool inside = all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(256.0)));
    return (v_filter & 15) != 0 && (v_twin & 1023) == 0 && inside;
}
vec4 hd_filtered(vec2 uv, vec2 dx, vec2 dy) {
    vec2 half_texel = 0.5 / hd_size();
    vec2 lo = hd_normalised(vec2(v_limits.xy)) + half_texel;
    vec2 hi = hd_normalised(vec2(v_limits.zw + 1)) - half_texel;
    vec2 n = clamp(hd_normalised(uv), min(lo, hi), max(lo, hi));
    return textureGrad(u_hd_texture, n, dx / v_hd_source.zw, dy / v_hd_source.zw);
}
uint hd_index_word(vec4 texel) {
    if (texel.a == 0.0) return 0u;
    int index = int(floor(texel.r * 255.0 + 0.5));
    return word_of(u_palette, v_clut + ivec2(index, 0));
}
void sample_hd_indexed(vec2 uv, vec2 dx, vec2 dy, out vec3 c, out bool stp) {
    vec2 size = hd_size();
    vec2 n = hd_normalised(hd_position(uv));
    vec2 fx = dx / v_hd_source.zw * size;
    vec2 fy = dy / v_hd_source.zw * size;
    ivec2 taps = ivec2(clamp(ceil(vec2(length(fx), length(fy))), vec2(1.0), vec2(4.0)));
    vec3 sum = vec3(0.0);
    int opaque = 0;
    stp = false;
    for (int j = 0; j < 4; ++j) {
        if (j >= taps.y) break;
        for (int i = 0; i < 4; ++i) {
            if (i >= taps.x) break;
            vec2 o = (vec2(float(i), float(j)) + 0.5) / vec2(taps) - 0.5;
            uint w = hd_index_word(hd_nearest(n + (o.x * fx + o.y * fy) / size));
            if (w == 0u) continue;
            if (opaque == 0) stp = texel_stp(w);
            sum += texel_colour(w);
            ++opaque;
        }
    }
    if (opaque * 2 < taps.x * taps.y) discard;
    c = sum / float(opaque);
}
void sample_hd(vec2 uv, vec2 dx, vec2 dy, out vec3 c, out bool stp) {
    if (v_hd_mode == 5) {
        sample_hd_indexed(uv, dx, dy, c, stp);
        return;
    }
    vec2 position = hd_position(uv);
    vec4 h = hd_filtered_applies(uv) ? hd_filtered(uv, dx, dy) : hd_nearest(hd_normalised(position));
    c = h.rgb;
    if (v_hd_mode == 1) {
        uint native = texel_at(ivec2(floor(position)));
        if (h.a == 0.0 || native == 0u) discard;
        stp = texel_stp(native);
    } else if (v_hd_mode == 2) {
        if (h.a < 127.5 / 255.0) discard;
        stp = false;
    } else if (v_hd_mode == 4) {
        if (h.a == 0.0) discard;
        stp = h.a < 1.0;
    } else {
        stp = h.a <= 242.5 / 255.0;
        if (h == vec4(0.0) || (h.rgb == vec3(0.0) && !stp)) discard;
    }
}
)";

} // namespace

extern "C" const char *gl_hd_sampling_glsl(void) { return kHdSampling; }
