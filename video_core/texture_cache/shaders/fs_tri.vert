#version 450
// One triangle covering the whole render area from three vertex indices, with the coordinates
// that map the area onto [0, 1] in both directions.

layout(location = 0) out vec2 uv;

void main() {
    const vec2 p = vec2(float((gl_VertexIndex & 1) << 2), float((gl_VertexIndex & 2) << 1));
    gl_Position = vec4(p.x - 1.0, p.y - 1.0, 0.0, 1.0);
    uv = p * 0.5;
}
