#version 460
// Stands in for the generated pass-through evaluation stage.
layout(quads, equal_spacing, ccw) in;

void main() {
    const vec4 top = mix(gl_in[0].gl_Position, gl_in[1].gl_Position, gl_TessCoord.x);
    const vec4 bottom = mix(gl_in[3].gl_Position, gl_in[2].gl_Position, gl_TessCoord.x);
    gl_Position = mix(top, bottom, gl_TessCoord.y);
}
