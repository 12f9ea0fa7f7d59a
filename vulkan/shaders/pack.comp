#version 450
// Turns the scaled VRAM image back into console words in the raw mirror: the top-left sample of
// each native pixel, five bits per channel, bit 15 from alpha.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D u_vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D u_raw;

layout(push_constant) uniform PackBlock {
    int scale;
    int x0;
    int y0;
} pc;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(u_vram, p * pc.scale, 0);
    uvec3 five = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    uint word = five.r | (five.g << 5u) | (five.b << 10u);
    if (c.a >= 0.5) word |= 0x8000u;
    imageStore(u_raw, p, uvec4(word, 0u, 0u, 0u));
}
