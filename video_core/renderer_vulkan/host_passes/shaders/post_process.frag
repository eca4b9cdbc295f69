#version 450
// The display conversion of a frame: the game's gamma on top of the sRGB encoding in SDR output,
// the colour unchanged in HDR output. Alpha passes through. The pipeline fixes the mode and whether
// the input is as large as the frame, so the shader holds only what the frame needs: a CPU device
// runs both sides of a branch.

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(set = 0, binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform settings {
    float gamma; // 1.0: the plain sRGB curve
    uint hdr;
    uint srgb_input;
} pp;

// 0: SDR output; 1: SDR output from an input that returns sRGB-encoded values; 2: HDR output.
layout(constant_id = 0) const uint MODE = 0;
// The input is as large as the frame: each pixel centre is a texel centre, whose texel the filter
// returns, so it is read directly.
layout(constant_id = 1) const bool DIRECT = false;

vec3 applyGamma(vec3 v) {
    return mix(1.055 * pow(v, vec3(1.0 / (3.4 - pp.gamma))) - 0.055, v * 12.92 / pp.gamma,
               lessThan(v, vec3(0.0031308)));
}

vec3 degamma(vec3 v) {
    // 0.040449936 is the float 0x3D25AED5.
    return mix(pow(max(v + 0.055, vec3(0.0)) / 1.055, vec3(2.4)), v / 12.92,
               lessThan(v, vec3(0.040449936)));
}

void main() {
    vec4 c;
    if (DIRECT) {
        c = texelFetch(texSampler, ivec2(gl_FragCoord.xy), 0);
    } else {
        c = texture(texSampler, uv);
    }
    if (MODE == 2u) {
        color = c;
        return;
    }
    if (MODE == 1u) {
        c.rgb = degamma(c.rgb);
    }
    color = vec4(applyGamma(c.rgb), c.a);
}
