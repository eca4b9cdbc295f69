#version 450
// The display conversion of a frame (display_curve.glsl). Alpha passes through. The pipeline fixes
// the mode, the curve and whether the input is as large as the frame, so the shader holds only what
// the frame needs: a CPU device runs both sides of a branch.
#extension GL_GOOGLE_include_directive : require

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(set = 0, binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform settings {
    float gamma; // 1.0: the plain sRGB curve
    uint hdr;
    uint srgb_input;
} pp;

#include "display_curve.glsl"

// DISPLAY_SDR, DISPLAY_SDR_FROM_SRGB or DISPLAY_HDR.
layout(constant_id = 0) const uint MODE = DISPLAY_SDR;
// The input is as large as the frame: each pixel centre is a texel centre, whose texel the filter
// returns, so it is read directly.
layout(constant_id = 1) const bool DIRECT = false;
// The gamma is 1: the sRGB curve in its cheaper form.
layout(constant_id = 2) const bool SRGB_CURVE = false;

void main() {
    vec4 c;
    if (DIRECT) {
        c = texelFetch(texSampler, ivec2(gl_FragCoord.xy), 0);
    } else {
        c = texture(texSampler, uv);
    }
    color = vec4(displayConvert(c.rgb, MODE, SRGB_CURVE, pp.gamma), c.a);
}
