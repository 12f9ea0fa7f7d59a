#version 450
// One triangle over the whole viewport: vertices (0, 0), (2, 0) and (0, 2) in source space.

layout(location = 0) out vec2 v_p;

void main()
{
    vec2 p = vec2(float((gl_VertexIndex * 2) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_p = p;
}
