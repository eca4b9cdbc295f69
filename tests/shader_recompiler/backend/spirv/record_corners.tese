#version 460
// An evaluation stage that records the four control points of every patch the control stage
// made: patch p's points go to corners[4p] to corners[4p + 3].
layout(quads, equal_spacing, cw) in;
layout(set = 0, binding = 1) buffer Corners {
    vec4 corners[];
};

void main() {
    for (int i = 0; i < 4; ++i) {
        corners[gl_PrimitiveID * 4 + i] = gl_in[i].gl_Position;
    }
    gl_Position = gl_in[0].gl_Position;
}
