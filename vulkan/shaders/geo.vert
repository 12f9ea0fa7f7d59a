#version 450
// Untextured primitives: positions in VRAM pixels, colours already in 0..1, alpha = mask bit.

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;

layout(push_constant) uniform GeoBlock {
    float bias;       // sub-pixel bias: 0.5 / S - 1/64
    float shift;      // x shift of the wide pass
    float half_width; // 512 for VRAM, half the surface for the wide pass
} pc;

layout(location = 0) noperspective out vec4 v_col;

void main()
{
    gl_Position = vec4((a_pos.x + pc.bias + pc.shift) / pc.half_width - 1.0, (a_pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    v_col = a_col;
}
