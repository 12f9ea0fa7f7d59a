#version 450

layout(set = 0, binding = 0) uniform sampler2D u_src;

layout(push_constant) uniform PresentBlock {
    vec4 edges; // left, top, right, bottom of the source, normalised
} pc;

layout(location = 0) in vec2 v_p;
layout(location = 0) out vec4 o_col;

void main()
{
    o_col = vec4(texture(u_src, mix(pc.edges.xy, pc.edges.zw, v_p)).rgb, 1.0);
}
