// The renderer's built-in programs: their sources, the compile and link helpers, and the uniform
// locations every drawing path uses. The geometry, textured, blit, pack, stencil and presentation
// programs are complete here (the textured program's sampling modes come from gl_tex_sampling.cpp);
// the blending program declares the inputs and uniforms its drawing path sets and computes the
// plain result.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_hd_sampling.h"
#include "gl/gl_tex_sampling.h"
#include "gl/gl_test_hooks.h"

// GLSL strings become linked programs in two sets: one for showing pictures, built by
// gl_programs_build_present, and one for drawing into VRAM surfaces, built by
// gl_programs_build_drawing. Both send each program through build and build_program_ex to
// compile_shader, where a failure prints the driver's log and gives 0, and a set stops at its
// first failure. Only when a whole set has linked are its uniform locations stored in the shared
// variables, so drawing code needs no lookups by name. gl_programs_initial_uniforms writes through
// those locations and therefore has to follow a successful build of the drawing set.
GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
GLuint s_present_prog, s_interp_prog;
GlGeoUniforms s_geo_u;
GlTexUniforms s_tex_u;
GlBlitUniforms s_blit_u, s_blit_hi_u;
GlPackUniforms s_pack_u;
GlStencilUniforms s_stencil_u;
GlInterpUniforms s_interp_u;
GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanStrength, s_present_uScanLines,
    s_present_uScanScale;

namespace {

// Native VRAM x 0..1024 maps to clip x -1..1 through u_xhalf (512 on the hi-res surface), y 0..512
// to -1..1; u_shift moves GL's pixel centres onto the PS1's integer grid. A negative u_xscale
// stretches only what lies outside the band u_xcenter +- u_xhalf / -u_xscale.
constexpr const char *kVertexStage = R"(
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
vec4 vram_to_clip(vec2 p) {
    float x = p.x;
    if (u_xscale < 0.0) {
        float s = -u_xscale;
        float h = u_xhalf / s;
        float left = u_xcenter - h;
        float right = u_xcenter + h;
        if (x < left) x = left + (x - left) * s;
        else if (x > right) x = right + (x - right) * s;
    } else {
        x = (x - u_xcenter) * u_xscale + u_xcenter;
    }
    return vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
// Depth of a vertex SZ z with near bias b: grows with z; no SZ is nearest, the clear vertex (z < 0)
// farthest.
float sz_depth(float z, float b) {
    if (z < 0.0) return 1.0;
    if (z <= 0.5) return 0.0;
    return 1.0 - 512.0 / (max(z * (1.0 - b) - (b > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
}
// The far code: the float of z + 2 with its low three bits carrying flags.
float far_sz(uint bits) { return uintBitsToFloat(bits & ~7u) - 2.0; }
)";

// The vertex's code word travels flat; the native position (for native-resolution dithering)
// without perspective.
constexpr const char *kGeoVertex = R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_zbias;
out vec3 v_rgb;
flat out float v_code;
flat out int v_3d;
noperspective out vec2 v_native;
// The alpha holds the mask bit m, the dither mark d, colour perspective cp and the SZ z: whole
// m + 2 * (z + 65536 cp + 131072 d) up to SZ 65535, a negated far code beyond, -1 for the clear
// vertex.
void main() {
    float a = a_col.a;
    int m = 0, d = 0, cp = 0;
    float z = 0.0;
    if (a >= 0.0) {
        int code = int(a + 0.5);
        m = code & 1;
        int rest = code >> 1;
        z = float(rest & 65535);
        cp = (rest >> 16) & 1;
        d = (rest >> 17) & 1;
    } else if (a < -1.5) {
        uint bits = floatBitsToUint(-a);
        m = int(bits & 1u);
        cp = int((bits >> 1) & 1u);
        d = int((bits >> 2) & 1u);
        z = far_sz(bits);
    } else {
        z = -1.0;
    }
    vec4 p = vram_to_clip(a_pos);
    p.z = sz_depth(z, u_zbias);
    if (cp != 0 && z > 0.5) p *= z / 1024.0;
    gl_Position = p;
    v_rgb = a_col.rgb;
    v_code = float(m) + 262144.0 * float(d);
    v_3d = z > 0.5 ? 1 : 0;
    v_native = a_pos;
}
)";

// With u_bcls set the draw only shapes the bloom marks of stencil bit 1: 1 keeps fragments of 3D
// vertices, or all of them when the batch adds (u_badd); 2 keeps everything (clearing).
// The code word holds the mask bit in its lowest bit and the dither mark at 2^18. A dithered
// channel is requantised to 5 bits with the PS1's 4 x 4 offsets, at the native position (mode 1)
// or the hi-res pixel (mode 2), and written in the surface's colour basis.
constexpr const char *kGeoFragment = R"(#version 330 core
in vec3 v_rgb;
flat in float v_code;
flat in int v_3d;
noperspective in vec2 v_native;
uniform int u_bcls;
uniform int u_badd;
uniform int u_dither;
uniform int u_accurate;
out vec4 frag;
const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,
                                    -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);
void main() {
    if (u_bcls == 1 && u_badd == 0 && v_3d == 0) discard;
    if (u_bcls != 0) {
        frag = vec4(0.0);
        return;
    }
    int code = int(max(v_code, 0.0) + 0.5);
    bool mask = (code & 1) != 0;
    bool dithered = ((code >> 18) & 1) != 0;
    vec3 c = v_rgb;
    if (u_dither != 0 && dithered) {
        ivec2 p = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_native));
        float offset = kDither[(p.y & 3) * 4 + (p.x & 3)];
        vec3 k = clamp(floor((c * 255.0 + offset) / 8.0), 0.0, 31.0);
        c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    }
    frag = vec4(c, mask ? 1.0 : 0.0);
}
)";

// The per-primitive values travel flat. With a perspective weight q the clip w is 1/q, so the
// perspective-correct coordinate interpolates hyperbolically; the affine coordinate, the colour
// and the native position (for native-resolution dithering) interpolate without perspective.
constexpr const char *kTexVertex = R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
uniform float u_zbias;
noperspective out vec2 v_uv;
out vec2 v_uv_persp;
noperspective out vec3 v_col;
noperspective out vec2 v_native;
flat out int v_persp;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_dither;
flat out int v_twin;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
flat out int v_filter;
flat out int v_3d;
int whole(float f) { return int(floor(f + 0.5)); }
// The alpha: 1.0 without SZ, -(z + 65536 cp) up to SZ 65535, a positive far code beyond.
void main() {
    float a = a_col.a;
    int cp = 0;
    float z = 0.0;
    if (a < 0.0) {
        cp = -a >= 65536.0 ? 1 : 0;
        z = -a - 65536.0 * float(cp);
    } else if (a > 1.5) {
        uint bits = floatBitsToUint(a);
        cp = int((bits >> 1) & 1u);
        z = far_sz(bits);
    }
    float w = a_q > 0.0 ? 1.0 / a_q : (cp != 0 && z > 0.5 ? z / 1024.0 : 1.0);
    vec4 p = vram_to_clip(a_pos);
    p.z = sz_depth(z, u_zbias);
    gl_Position = p * w;
    v_uv = a_uv;
    v_uv_persp = a_uv;
    v_col = a_col.rgb;
    v_native = a_pos;
    v_persp = a_q > 0.0 ? 1 : 0;
    v_tpage = ivec2(whole(a_tpage.x), whole(a_tpage.y));
    v_clut = ivec2(whole(a_clut.x), whole(a_clut.y));
    v_depth = whole(a_depth);
    v_raw = whole(a_raw);
    v_limits = ivec4(whole(a_limits.x), whole(a_limits.y), whole(a_limits.z), whole(a_limits.w));
    int semi = whole(a_semi);
    v_semi = semi & 7;
    v_dither = (semi >> 3) & 1;
    v_twin = whole(a_twin);
    v_hd_source = a_hd_source;
    v_hd_mode = whole(a_hd_mode);
    v_filter = whole(a_filter);
    v_3d = z > 0.5 ? 1 : 0;
}
)";

// A texel: the coordinate wrapped to 0..255, then either the texture window or the UV limits;
// 4- and 8-bit texels index the palette row at the CLUT origin. VRAM coordinates wrap at 1024 and
// 512, and a word outside the bound texture reads as 0 (transparent). Colours leave in the
// surface basis; STP texels are drawn only in the passes u_semipass lets through. The mixed class
// (u_semimode 4) gives each fragment its destination factor in the second output: what an STP
// texel of a semi-transparent primitive keeps of the surface, else 0. With u_bcls set the draw
// only shapes the bloom marks of stencil bit 1: 1 keeps fragments of 3D vertices and additive STP
// texels, 2 (clearing) spares the STP texels of semi-transparent primitives.
constexpr const char *kTexFragment = R"(#version 330 core
noperspective in vec2 v_uv;
in vec2 v_uv_persp;
noperspective in vec3 v_col;
noperspective in vec2 v_native;
flat in int v_persp;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_dither;
flat in int v_twin;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
flat in int v_filter;
flat in int v_3d;
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_bcls;
uniform int u_dither;
uniform int u_accurate;
out vec4 frag;
out vec4 blend_factor;
const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,
                                    -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);
uint word_of(usampler2D s, ivec2 p) {
    p = ivec2(p.x & 1023, p.y & 511);
    ivec2 size = textureSize(s, 0);
    if (p.x >= size.x || p.y >= size.y) return 0u;
    return texelFetch(s, p, 0).r;
}
ivec2 texel_coordinate(ivec2 t) {
    t = t & 255;
    ivec2 mask = ivec2(v_twin & 31, (v_twin >> 5) & 31);
    ivec2 offset = ivec2((v_twin >> 10) & 31, (v_twin >> 15) & 31);
    if (mask.x != 0 || mask.y != 0) return (t & ~(mask * 8)) | ((offset & mask) * 8);
    return clamp(t, v_limits.xy, v_limits.zw);
}
uint texel_at(ivec2 t) {
    t = texel_coordinate(t);
    if (v_depth == 0) {
        uint w = word_of(u_vram, v_tpage + ivec2(t.x >> 2, t.y));
        int index = int((w >> uint((t.x & 3) * 4)) & 15u);
        return word_of(u_palette, v_clut + ivec2(index, 0));
    }
    if (v_depth == 1) {
        uint w = word_of(u_vram, v_tpage + ivec2(t.x >> 1, t.y));
        int index = int((w >> uint((t.x & 1) * 8)) & 255u);
        return word_of(u_palette, v_clut + ivec2(index, 0));
    }
    return word_of(u_vram, v_tpage + t);
}
vec3 in_basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }
)";

// After the sampling modes (gl_tex_sampling.cpp); the derivatives are taken before anything can
// discard.
constexpr const char *kTexFragmentMain = R"(
void main() {
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv;
    vec2 dx = dFdx(uv);
    vec2 dy = dFdy(uv);
    vec3 c;
    bool stp;
    if (has_hd())
        sample_hd(uv, dx, dy, c, stp);
    else
        sample_texel(uv, dx, dy, c, stp);
    if (u_bcls != 0) {
        bool additive = v_semi == 2 || v_semi == 4;
        if (u_bcls == 1 && v_3d == 0 && !(stp && additive)) discard;
        if (u_bcls == 2 && stp && v_semi != 0) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if ((u_semipass == 1 && stp) || (u_semipass == 2 && !stp)) discard;
    if (v_raw == 0) c = clamp(c * v_col * (255.0 / 128.0), 0.0, 1.0);
    if (u_dither != 0 && v_dither != 0) {
        ivec2 p = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_native));
        float offset = kDither[(p.y & 3) * 4 + (p.x & 3)];
        c = in_basis(clamp(floor((c * 255.0 + offset) / 8.0), 0.0, 31.0));
    }
    float keep = 0.0;
    if (u_semimode == 4 && stp && v_semi != 0) {
        int mode = v_semi - 1;
        if (mode == 0) {
            keep = 0.5;
            c *= 0.5;
        } else if (mode == 3) {
            keep = 1.0;
            c *= 0.25;
        } else if (mode == 1) {
            keep = 1.0;
        }
    }
    frag = vec4(c, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(keep);
}
)";

// Maps the full 1024 x 512 VRAM to clip space with a fixed half width: with u_shift 0, (512, 128)
// becomes (0, -0.5). Y is not flipped, so VRAM row 0 is the target's row 0 and fragment
// coordinates can be used directly as texel coordinates.
constexpr const char *kBlitVertex = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The same mapping with a movable origin and width, for targets that do not span all of VRAM. With
// u_shift 0, u_xoff -100 and u_xhalf 160, x 100 lands on -1 and x 420 on 1, so 320 columns fill
// the target.
constexpr const char *kBlitHiVertex = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The source texel at p / u_src_div + u_src_off, exactly; the alpha of the output is the mask
// bit (kept, or forced by u_maskset). Pass 1 draws the pixels without the bit, pass 2 those with
// it, so that a stencil reference per pass can mirror the bit.
constexpr const char *kBlitFragment = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(u_src, p / u_src_div + u_src_off, 0);
    bool stp = c.a >= 0.5;
    if ((u_stp_pass == 1 && stp) || (u_stp_pass == 2 && !stp)) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// One triangle that covers the viewport without vertex attributes. Vertex ids 0, 1 and 2 give p
// (0,0), (2,0) and (0,2), which are clip positions (-1,-1), (3,-1) and (-1,3); clipping removes
// the rest. It must be drawn as three vertices starting at 0. A single triangle has no inner
// diagonal, so no pixel is shaded twice.
constexpr const char *kFullScreenVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// A native word from the top-left sample of its S x S block; either colour basis (k / 31 or
// k * 8 / 255) rounds back to k.
constexpr const char *kPackFragment = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint word;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(u_hr, p * u_scale, 0);
    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    uint w = k.r | (k.g << 5u) | (k.b << 10u);
    if (c.a >= 0.5) w |= 0x8000u;
    word = w;
}
)";

// Discards texels without the mask bit, so only masked pixels reach the stencil operation of the
// draw. u_off is where the source's origin lies in the target: with (64, 0), pixel (70, 5) reads
// texel (6, 5). The colour output is zero, so colour writes have to be masked off wherever the
// target's picture must survive.
constexpr const char *kStencilFragment = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);
    if (c.a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// The full-screen triangle again, with texture coordinates. The y term is turned round, so the top
// of the viewport reads u_uv_rect.y and the bottom u_uv_rect.w, which shows rows stored top first
// upright. At the off-screen corners p is 2 and mix extrapolates, which keeps the visible part
// exact: x from 0 to 0.5 reaches 1.0 at the corner but 0.5 at the right edge.
constexpr const char *kPresentVertex = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

// The order matters: filter, chroma, scanlines, then gamma over the result. Chroma smoothing keeps
// the filtered luma and replaces only the colour differences with a 3 x 3 average weighted 1-2-1
// each way. Sharp bilinear at scale 4 has a flat band of 0.375 either side of the texel centre, so
// only the outer eighths blend. Scanlines fade in between scale 1 and 2: at scale 1.5 and strength
// 0.5 the darkest row keeps 0.75 of its light. A gamma of 0 or 1 leaves the colour alone; 2 turns
// 0.25 into 0.5.
constexpr const char *kPresentFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 frag;

vec2 rect_min() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 rect_max() { return max(u_uv_rect.xy, u_uv_rect.zw); }

// Catmull-Rom through nine bilinear taps.
vec4 bicubic(vec2 uv) {
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p0 = (t1 - 1.0) / u_tex_size;
    vec2 p12 = (t1 + w2 / w12) / u_tex_size;
    vec2 p3 = (t1 + 2.0) / u_tex_size;
    vec2 px[3] = vec2[3](vec2(p0.x, w0.x), vec2(p12.x, w12.x), vec2(p3.x, w3.x));
    vec2 py[3] = vec2[3](vec2(p0.y, w0.y), vec2(p12.y, w12.y), vec2(p3.y, w3.y));
    vec4 c = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) c += texture(u_tex, vec2(px[i].x, py[j].x)) * px[i].y * py[j].y;
    return c;
}

// The mean of up to 8 x 8 taps over the source texels one output pixel covers.
vec4 area_resolve(vec2 uv) {
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 nf = ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0)));
    vec2 st = fp / vec2(nf);
    vec2 base = uv * u_tex_size - 0.5 * fp + 0.5 * st;
    vec4 c = vec4(0.0);
    for (int j = 0; j < nf.y; ++j)
        for (int i = 0; i < nf.x; ++i)
            c += texture(u_tex, clamp((base + vec2(i, j) * st) / u_tex_size, rect_min(), rect_max()));
    return c / float(nf.x * nf.y);
}

vec4 sharp_bilinear(vec2 uv) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 texel = uv * u_tex_size;
    vec2 tf = floor(texel);
    vec2 cd = texel - tf - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    return texture(u_tex, clamp((tf + f) / u_tex_size, rect_min(), rect_max()));
}

vec3 chroma_smoothed(vec3 rgb) {
    vec2 ts = 1.0 / u_tex_size;
    vec2 base = (floor(v_uv * u_tex_size) + 0.5) * ts;
    float cb = 0.0;
    float cr = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            vec3 t = texture(u_tex, clamp(base + vec2(i, j) * ts, rect_min(), rect_max())).rgb;
            float w = float((2 - abs(i)) * (2 - abs(j)));
            cb += w * dot(t, vec3(-0.168736, -0.331264, 0.5));
            cr += w * dot(t, vec3(0.5, -0.418688, -0.081312));
        }
    cb /= 16.0;
    cr /= 16.0;
    float y = dot(rgb, vec3(0.299, 0.587, 0.114));
    return clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
}

void main() {
    vec4 c;
    if (u_sharp == 2) c = bicubic(v_uv);
    else if (u_sharp == 3) c = area_resolve(v_uv);
    else if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else c = texture(u_tex, v_uv);
    if (u_chroma != 0) c.rgb = chroma_smoothed(c.rgb);
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));
            c.rgb *= 1.0 - (u_scanline_strength * gate) * (1.0 - beam);
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    frag = c;
}
)";

// In blend mode 1 the largest channel difference decides per pixel: up to 0.08 the frames mix by
// u_alpha, from 0.20 one frame is taken whole, and between them the two rules are blended. A
// difference of 0.3 with alpha 0.4 shows the previous frame, with 0.6 the current one. The
// scanline and gamma steps repeat those of kPresentFragment, so change them together or
// interpolated frames will look different from plain ones.
constexpr const char *kInterpFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 frag;
void main() {
    vec4 prev = texture(u_prev, v_uv);
    vec4 curr = texture(u_curr, v_uv);
    float alpha = u_alpha;
    // Pixels that change strongly snap to the nearer frame instead of showing both half-way.
    if (u_blend_mode == 1) {
        vec3 d = abs(curr.rgb - prev.rgb);
        float safe = 1.0 - smoothstep(0.08, 0.20, max(d.r, max(d.g, d.b)));
        alpha = mix(step(0.5, alpha), alpha, safe);
    }
    vec4 c = mix(prev, curr, alpha);
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));
            c.rgb *= 1.0 - (u_scanline_strength * gate) * (1.0 - beam);
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    frag = c;
}
)";

// A fragment source with an error on every line, for the compile-failure test hook: its log is
// longer than the part of it that is printed.
std::string faulted_fragment()
{
    std::string source = "#version 330 core\nvoid main() {\n";
    for (int i = 0; i < 200; ++i) source += "    undeclared_" + std::to_string(i) + " = 1;\n";
    return source + "}\n";
}

// GLSL wants the version directive before any other code and functions declared before use, so the
// directive comes first, then the shared helpers, then the body whose main calls them. A body
// passed here must not carry a version directive of its own.
std::string with_vertex_stage(const char *body) { return std::string("#version 330 core\n") + kVertexStage + body; }

// The name serves only the test hook. When the hook picks it, the real fragment source is swapped
// for the faulty one while the vertex source stays good, so the ordinary failure path runs from
// the compiler's log to the 0 returned.
GLuint build(const char *name, const std::string &vertex, const char *fragment, int dual_source)
{
    if (gl_test_program_faulted(name)) return build_program_ex(vertex.c_str(), faulted_fragment().c_str(), dual_source);
    return build_program_ex(vertex.c_str(), fragment, dual_source);
}

// Answers -1 for a name that the program does not have or that the linker dropped as unused. No
// error is reported for this, so a misspelt name shows up only as a setting without effect.
GLint loc(GLuint program, const char *name) { return g_gl.GetUniformLocation(program, name); }

void cache_geo(void)
{
    // Of these, u_zbias pulls geometry nearer through sz_depth. With bias 0 an SZ of 256 gives
    // depth 0.0 and 768 gives 0.5. With bias 0.1 the 256 first becomes 256 * 0.9 - 48 = 182.4,
    // which gives about -0.17, so it passes in front of unbiased geometry at the same SZ.
    const GLuint p = s_geo_prog;
    // The braces fill the fields by position, so the names must follow the field order of
    // GlGeoUniforms. Every value is a GLint, so the compiler does not notice two that are swapped.
    s_geo_u = GlGeoUniforms{loc(p, "u_shift"),  loc(p, "u_xoff"),   loc(p, "u_xhalf"), loc(p, "u_xscale"),
                            loc(p, "u_xcenter"), loc(p, "u_zbias"),  loc(p, "u_bcls"),  loc(p, "u_badd"),
                            loc(p, "u_dither"),  loc(p, "u_accurate")};
}

// The position uniforms have the same names as in the geometry program, because both vertex
// shaders include kVertexStage. A location is valid only in the program it was asked from, so the
// textured program needs its own set, and a value set in one program does not reach the other.
void cache_tex(void)
{
    const GLuint p = s_tex_prog;
    s_tex_u = GlTexUniforms{loc(p, "u_vram"),     loc(p, "u_palette"), loc(p, "u_hd_texture"), loc(p, "u_semipass"),
                            loc(p, "u_semimode"), loc(p, "u_maskset"), loc(p, "u_aniso"),      loc(p, "u_bcls"),
                            loc(p, "u_shift"),    loc(p, "u_xoff"),    loc(p, "u_xhalf"),      loc(p, "u_xscale"),
                            loc(p, "u_xcenter"),  loc(p, "u_zbias"),   loc(p, "u_dither"),     loc(p, "u_accurate")};
}

// Serves both blit programs, which share a fragment source but not a vertex source. kBlitVertex
// has no u_xoff or u_xhalf, so those two fields are -1 for s_blit_prog; GL silently ignores a
// uniform write to -1.
GlBlitUniforms blit_locations(GLuint p)
{
    return GlBlitUniforms{loc(p, "u_shift"),   loc(p, "u_src"),     loc(p, "u_stp_pass"), loc(p, "u_maskset"),
                          loc(p, "u_src_div"), loc(p, "u_src_off"), loc(p, "u_xoff"),     loc(p, "u_xhalf")};
}

// Both programs must be linked before this runs, since asking program 0 for a location is a GL
// error.
void cache_present(void)
{
    const GLuint p = s_present_prog;
    s_present_uTex = loc(p, "u_tex");
    s_present_uUvRect = loc(p, "u_uv_rect");
    s_present_uTexSize = loc(p, "u_tex_size");
    s_present_uSharpScale = loc(p, "u_sharp_scale");
    s_present_uSharp = loc(p, "u_sharp");
    s_present_uGamma = loc(p, "u_gamma");
    s_present_uChroma = loc(p, "u_chroma");
    s_present_uScanline = loc(p, "u_scanline");
    s_present_uScanStrength = loc(p, "u_scanline_strength");
    s_present_uScanLines = loc(p, "u_scanline_lines");
    s_present_uScanScale = loc(p, "u_scanline_scale");
    // The interpolation program uses the same vertex source and several of the same names, but its
    // locations can differ, so they are all looked up again.
    const GLuint q = s_interp_prog;
    s_interp_u = GlInterpUniforms{loc(q, "u_prev"),     loc(q, "u_curr"),         loc(q, "u_alpha"),
                                  loc(q, "u_uv_rect"),  loc(q, "u_blend_mode"),   loc(q, "u_gamma"),
                                  loc(q, "u_scanline"), loc(q, "u_scanline_strength"), loc(q, "u_scanline_lines"),
                                  loc(q, "u_scanline_scale")};
}

// Uniform1f writes to the program in use, so the program is bound first. It stays bound
// afterwards, and the caller has to restore whatever binding it needs. A missing uniform returns
// before the binding is touched.
void set_float(GLuint program, GLint location, float value)
{
    if (location < 0) return;
    g_gl.UseProgram(program);
    g_gl.Uniform1f(location, value);
}

} // namespace

extern "C" {

// The caller owns the shader returned and has to delete it. On 0 there is nothing to clean up,
// because a shader that failed to compile is deleted here.
GLuint compile_shader(GLenum type, const char *source)
{
    const GLuint shader = g_gl.CreateShader(type);
    if (!shader) return 0;
    // The null length array means the text ends at its terminating zero. GL copies the source
    // during the call, so the temporary strings passed by build may disappear as soon as it
    // returns.
    g_gl.ShaderSource(shader, 1, &source, nullptr);
    g_gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    // Zero filled, so the print ends properly even when the driver writes no log. A longer log is
    // cut to the buffer size less its terminator.
    char log[GL_INFO_LOG_BYTES] = {0};
    g_gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::printf("quillfern: GL shader compile failed: %s\n", log);
    g_gl.DeleteShader(shader);
    return 0;
}

// The caller owns the program returned; 0 means that a stage or the link failed. dual_source must
// be set for a fragment source that has both frag and blend_factor outputs.
GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual_source)
{
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_source);
    // The fragment stage is not compiled after a failed vertex stage, so one failure prints one
    // log and at most the vertex shader is left to delete.
    const GLuint fs = vs ? compile_shader(GL_FRAGMENT_SHADER, fragment_source) : 0;
    if (!vs || !fs) {
        if (vs) g_gl.DeleteShader(vs);
        return 0;
    }
    const GLuint program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vs);
    g_gl.AttachShader(program, fs);
    // Output bindings take effect at the next link, so this has to come before LinkProgram. Both
    // outputs go to colour buffer 0: index 0 is the colour, index 1 a factor the blender can read.
    // For example, a half-and-half texel of 0.8 leaves as 0.4 with factor 0.5; blended as source
    // plus factor times surface, it turns a surface of 0.4 into 0.6.
    if (dual_source) {
        g_gl.BindFragDataLocationIndexed(program, 0, 0, "frag");
        g_gl.BindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    g_gl.LinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it together with the program. Doing it
    // here, before the link status is known, covers both success and failure.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint ok = GL_FALSE;
    g_gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[GL_INFO_LOG_BYTES] = {0};
    g_gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
    std::printf("quillfern: GL program link failed: %s\n", log);
    // The entry point is tested before use because calling a null function pointer would crash in
    // the middle of reporting the failure.
    if (g_gl.DeleteProgram) g_gl.DeleteProgram(program);
    return 0;
}

// The text is a constant that lives as long as the process and must not be freed. A program built
// on it receives v_uv in its fragment stage and must set u_uv_rect; left at its initial zeros,
// every pixel samples the same corner.
const char *gl_present_vertex_source(void) { return kPresentVertex; }

const char *gl_full_screen_vertex_source(void) { return kFullScreenVertex; }

int gl_programs_build_present(void)
{
    s_present_prog = build("s_present_prog", kPresentVertex, kPresentFragment, 0);
    // Skipped when the first program failed, so only the first log is printed. The return value is
    // what tells whether the pair is usable; a nonzero s_present_prog alone does not.
    s_interp_prog = s_present_prog ? build("s_interp_prog", kPresentVertex, kInterpFragment, 0) : 0;
    if (!s_present_prog || !s_interp_prog) return 0;
    cache_present();
    return 1;
}

// Each program is built only if the one before it succeeded, so a nonzero s_stencil_prog at the
// end stands for all six. This relies on the handles being 0 on entry, as they are at startup.
int gl_programs_build_drawing(void)
{
    s_geo_prog = build("s_geo_prog", with_vertex_stage(kGeoVertex), kGeoFragment, 0);
    // The order of the pieces is fixed by GLSL: kTexFragment brings the version directive, the
    // inputs and the texel helpers, the sampling modes follow, and main comes last because it
    // calls has_hd, sample_hd and sample_texel. The sampling pieces must not contain a version
    // directive.
    const std::string tex_fragment =
        std::string(kTexFragment) + gl_tex_sampling_glsl() + gl_hd_sampling_glsl() + kTexFragmentMain;
    // The only program linked with two outputs for one colour buffer, hence the final 1: the mixed
    // class needs a separate blend factor for each fragment.
    if (s_geo_prog) s_tex_prog = build("s_tex_prog", with_vertex_stage(kTexVertex), tex_fragment.c_str(), 1);
    if (s_tex_prog) s_blit_prog = build("s_blit_prog", kBlitVertex, kBlitFragment, 0);
    if (s_blit_prog) s_blit_hi_prog = build("s_blit_hi_prog", kBlitHiVertex, kBlitFragment, 0);
    if (s_blit_hi_prog) s_pack_prog = build("s_pack_prog", kFullScreenVertex, kPackFragment, 0);
    if (s_pack_prog) s_stencil_prog = build("s_stencil_prog", kFullScreenVertex, kStencilFragment, 0);
    if (!s_stencil_prog) return 0;
    cache_geo();
    cache_tex();
    // Among these, u_src_div lets a coarse source fill a finer target. With a divisor of 4 and an
    // offset of (2, 0), target pixel (43, 9) reads texel (10 + 2, 2 + 0) = (12, 2), so each texel
    // covers a 4 x 4 block. The divisor has to be at least 1 before drawing, as a new program
    // starts with 0.
    s_blit_u = blit_locations(s_blit_prog);
    s_blit_hi_u = blit_locations(s_blit_hi_prog);
    // u_scale is the side S of the block that makes one native pixel. At 4, word (10, 3) is read
    // from sample (40, 12). White gives 0x7FFF in either colour basis, since 255 and 248 both
    // shift down to 31, and 0xFFFF when the mask bit is set.
    s_pack_u = GlPackUniforms{loc(s_pack_prog, "u_hr"), loc(s_pack_prog, "u_scale")};
    s_stencil_u = GlStencilUniforms{loc(s_stencil_prog, "u_src"), loc(s_stencil_prog, "u_off")};
    return 1;
}

// GL starts uniforms at 0, which vram_to_clip cannot work with: a u_xhalf of 0 divides by zero,
// and a u_xscale of 0 collapses each x onto u_xcenter. Scale 1 about centre 0 leaves x unchanged,
// and a half width of 512 spans all of VRAM, so x 256 lands at -0.5 when the shift is 0.
void gl_programs_initial_uniforms(void)
{
    for (const GLuint p : {s_geo_prog, s_tex_prog}) {
        const bool geo = p == s_geo_prog;
        set_float(p, geo ? s_geo_u.xscale : s_tex_u.xscale, 1.0f);
        set_float(p, geo ? s_geo_u.xcenter : s_tex_u.xcenter, 0.0f);
        // s_shift_hr is read at this moment, so it needs its final value before the call; a later
        // change reaches the programs only when the uniform is written again.
        set_float(p, geo ? s_geo_u.shift : s_tex_u.shift, s_shift_hr);
        set_float(p, geo ? s_geo_u.xoff : s_tex_u.xoff, 0.0f);
        set_float(p, geo ? s_geo_u.xhalf : s_tex_u.xhalf, 512.0f);
    }
    // The shift is enough for this program because its half width is a constant in kBlitVertex.
    // s_blit_hi_prog gets no values here, so u_shift, u_xoff and u_xhalf have to be set before it
    // draws.
    set_float(s_blit_prog, s_blit_u.shift, s_shift_hr);
    // set_float leaves the last program in use, so the binding is cleared and later code does not
    // write its uniforms into that program.
    g_gl.UseProgram(0);
}

} // extern "C"
