#version 460
// A quad over the whole viewport, corners from the vertex index.
void main() {
    const vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.5, 1.0);
}
