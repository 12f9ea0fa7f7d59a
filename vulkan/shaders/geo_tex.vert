#version 450
// Textured primitives: every per-primitive value rides on the vertex, so one draw holds many pages,
// palettes and modes. Flat values come from the first vertex of each triangle.

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_q;

layout(push_constant) uniform TexBlock {
    float bias;
    float shift;
    float half_width;
    int pass;
    int mask_set;
    int filter_on;
    layout(offset = 32) ivec4 window; // mask x, mask y, offset x, offset y
} pc;

layout(location = 0) noperspective out vec2 v_uv_linear;
layout(location = 1) out vec2 v_uv_perspective;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out int v_perspective;
layout(location = 4) flat out ivec2 v_page;
layout(location = 5) flat out ivec2 v_clut;
layout(location = 6) flat out int v_depth;
layout(location = 7) flat out int v_raw;
layout(location = 8) flat out ivec4 v_limits;

void main()
{
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    gl_Position = vec4(((a_pos.x + pc.bias + pc.shift) / pc.half_width - 1.0) * w, ((a_pos.y + pc.bias) / 256.0 - 1.0) * w,
                       0.0, w);
    v_uv_linear = a_uv;
    v_uv_perspective = a_uv;
    v_col = a_col;
    v_perspective = a_q > 0.0 ? 1 : 0;
    v_page = ivec2(a_page + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_depth = int(a_depth + 0.5);
    v_raw = int(a_raw + 0.5);
    v_limits = ivec4(floor(a_limits + 0.5));
}
