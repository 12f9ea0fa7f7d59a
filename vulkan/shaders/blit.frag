#version 450
// Copies source texels one for one (scaled up by an integer divisor). Pass 1 writes the texels
// whose mask bit is clear, pass 2 those whose bit is set, so each pass can leave its own stencil.

layout(set = 0, binding = 0) uniform sampler2D u_src;

layout(push_constant) uniform BlitBlock {
    float bias;
    int pass;
    int mask_set;
    int src_div;
    ivec2 src_off;
    layout(offset = 32) ivec4 rect;
} pc;

layout(location = 0) out vec4 o_col;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 texel = texelFetch(u_src, p / pc.src_div + pc.src_off, 0);
    bool mask = texel.a >= 0.5;
    if (pc.pass == 1 && mask) discard;
    if (pc.pass == 2 && !mask) discard;
    o_col = vec4(texel.rgb, (mask || pc.mask_set != 0) ? 1.0 : 0.0);
}
