#version 450
// The textured program's interface: the raw mirror as set 0, binding 0, the push block and the
// vertex program's outputs. Until textured drawing samples the mirror, a fragment takes the
// vertex colour, with the batch's mask bit as alpha.

layout(set = 0, binding = 0) uniform usampler2D u_raw;

layout(push_constant) uniform TexBlock {
    float bias;
    float shift;
    float half_width;
    int pass;
    int mask_set;
    int filter_on;
    layout(offset = 32) ivec4 window;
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

void main()
{
    o_col = vec4(v_col.rgb, pc.mask_set == 1 ? 1.0 : 0.0);
}
