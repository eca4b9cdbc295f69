#version 460
// Corners of a quad from the vertex index, and one interpolated attribute at location 0.
layout(location = 0) out vec4 corner_attribute;

void main() {
    const vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
    corner_attribute = vec4(corner, 0.0, 1.0);
}
