#version 450
// A rectangle of VRAM pixels as two triangles without a vertex buffer.

layout(push_constant) uniform BlitBlock {
    float bias;
    int pass;
    int mask_set;
    int src_div;
    ivec2 src_off;
    layout(offset = 32) ivec4 rect; // x1, y1, x2 (exclusive), y2 (exclusive)
} pc;

const vec2 kCorners[6] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                vec2(1.0, 1.0));

void main()
{
    vec2 corner = kCorners[gl_VertexIndex];
    float x = mix(float(pc.rect.x), float(pc.rect.z), corner.x) + pc.bias;
    float y = mix(float(pc.rect.y), float(pc.rect.w), corner.y) + pc.bias;
    gl_Position = vec4(x / 512.0 - 1.0, y / 256.0 - 1.0, 0.0, 1.0);
}
