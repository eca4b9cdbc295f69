#version 450
// A colour that tells the sample and the pixel apart: red counts samples from 1 in steps of 1/8,
// green and blue are the pixel's column and row in steps of 1/16.

layout(location = 0) out vec4 color;

void main() {
    color = vec4(float(gl_SampleID + 1) / 8.0, floor(gl_FragCoord.x) / 16.0,
                 floor(gl_FragCoord.y) / 16.0, 1.0);
}
