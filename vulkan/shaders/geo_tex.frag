#version 450
// Textured primitives: texels come from the raw mirror (console words), through the palette in the
// 4- and 8-bit modes, inside the texture window or clamped to the primitive's limits. A texel of 0
// is transparent. The batch's pass keeps texels with bit 15 clear (1), set (2) or both (0); the
// pipeline's blend and stencil do the rest.

layout(set = 0, binding = 0) uniform usampler2D u_raw;

layout(push_constant) uniform TexBlock {
    float bias;
    float shift;
    float half_width;
    int pass;
    int mask_set;
    int filter_on;
    layout(offset = 32) ivec4 window; // mask x, mask y, offset x, offset y
} pc;

layout(location = 0) noperspective in vec2 v_uv_linear;
layout(location = 1) in vec2 v_uv_perspective;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in int v_perspective;
layout(location = 4) flat in ivec2 v_page;
layout(location = 5) flat in ivec2 v_clut;
layout(location = 6) flat in int v_depth;
layout(location = 7) flat in int v_raw;
layout(location = 8) flat in ivec4 v_limits;

layout(location = 0) out vec4 o_col;

uint raw_word(int x, int y)
{
    return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r;
}

uint fetch(ivec2 t)
{
    int u = t.x & 255;
    int v = t.y & 255;
    if (pc.window.x != 0 || pc.window.y != 0) {
        u = (u & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        v = (v & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    if (v_depth == 0) {
        uint w = raw_word(v_page.x + (u >> 2), v_page.y + v);
        int index = int((w >> uint((u & 3) * 4)) & 15u);
        return raw_word(v_clut.x + index, v_clut.y);
    }
    if (v_depth == 1) {
        uint w = raw_word(v_page.x + (u >> 1), v_page.y + v);
        int index = int((w >> uint((u & 1) * 8)) & 255u);
        return raw_word(v_clut.x + index, v_clut.y);
    }
    return raw_word(v_page.x + u, v_page.y + v);
}

// In the basis of the VRAM image: k * 8 / 255, as uploads and fills store it.
vec3 colour_of(uint t)
{
    return vec3(float(t & 31u), float((t >> 5u) & 31u), float((t >> 10u) & 31u)) * 8.0 / 255.0;
}

float bit15_of(uint t)
{
    return float((t >> 15u) & 1u);
}

// Without a texture window a tap is clamped to the limits before the wrap, in the 256-texel span
// the sample lies in (unless the limits take the whole span), so a tap beside the first row or
// column reads that row or column again and not the far side of the page.
ivec2 tap(ivec2 t, ivec2 span)
{
    if (pc.window.x != 0 || pc.window.y != 0) return t;
    ivec2 c = clamp(t, span + v_limits.xy, span + v_limits.zw);
    bvec2 full = equal(v_limits.zw - v_limits.xy, ivec2(255));
    return ivec2(full.x ? t.x : c.x, full.y ? t.y : c.y);
}

// Four texels around the sample, transparent ones weighing nothing; the nearest decides whether
// anything is drawn, and bit 15 goes by the weighted vote.
bool bilinear(vec2 uv, out vec3 colour, out float bit15)
{
    vec2 t = uv + pc.bias;
    ivec2 i = ivec2(floor(t));
    vec2 f = t - vec2(i) - 0.5;
    ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 a = abs(f);
    vec2 middle = vec2(v_limits.xy + v_limits.zw + 1) * 0.5;
    ivec2 span = ivec2(floor((t - middle) / 256.0 + 0.5)) * 256;
    uint t00 = fetch(tap(i, span));
    if (t00 == 0u) return false;
    uint t10 = fetch(tap(i + ivec2(d.x, 0), span));
    uint t01 = fetch(tap(i + ivec2(0, d.y), span));
    uint t11 = fetch(tap(i + d, span));
    vec4 w = vec4((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);
    w *= vec4(t00 != 0u ? 1.0 : 0.0, t10 != 0u ? 1.0 : 0.0, t01 != 0u ? 1.0 : 0.0, t11 != 0u ? 1.0 : 0.0);
    float sum = w.x + w.y + w.z + w.w;
    colour = (colour_of(t00) * w.x + colour_of(t10) * w.y + colour_of(t01) * w.z + colour_of(t11) * w.w) / sum;
    float vote = (bit15_of(t00) * w.x + bit15_of(t10) * w.y + bit15_of(t01) * w.z + bit15_of(t11) * w.w) / sum;
    bit15 = vote >= 0.5 ? 1.0 : 0.0;
    return true;
}

void main()
{
    vec2 uv = v_perspective != 0 ? v_uv_perspective : v_uv_linear;
    vec3 colour;
    float bit15;
    if (pc.filter_on != 0) {
        if (!bilinear(uv, colour, bit15)) discard;
    } else {
        uint t = fetch(ivec2(floor(uv)));
        if (t == 0u) discard;
        colour = colour_of(t);
        bit15 = bit15_of(t);
    }
    if (pc.pass == 1 && bit15 != 0.0) discard;
    if (pc.pass == 2 && bit15 == 0.0) discard;
    if (v_raw == 0) colour = clamp(colour * v_col.rgb * 2.0, 0.0, 1.0);
    o_col = vec4(colour, bit15 != 0.0 || pc.mask_set == 1 ? 1.0 : 0.0);
}
