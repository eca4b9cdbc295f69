// The display conversion of a frame, shared by the post-processing draw and the passes that write
// the frame themselves: the game's gamma on top of the sRGB encoding in SDR output, the colour
// unchanged in HDR output, with a decoding first for inputs that return sRGB-encoded values.
// The modes and the curve are the includer's pipeline constants, so each pipeline holds only its
// own arithmetic.
#ifndef DISPLAY_CURVE_GLSL
#define DISPLAY_CURVE_GLSL

// Display modes.
const uint DISPLAY_SDR = 0u;
const uint DISPLAY_SDR_FROM_SRGB = 1u;
const uint DISPLAY_HDR = 2u;

// The encoding under a gamma: exponent 1 / (3.4 - gamma), linear slope 12.92 / gamma.
vec3 displayGamma(vec3 v, float gamma) {
    return mix(1.055 * pow(v, vec3(1.0 / (3.4 - gamma))) - 0.055, v * 12.92 / gamma,
               lessThan(v, vec3(0.0031308)));
}

// The same curve at gamma 1, the plain sRGB encoding, from two square roots instead of a power:
// 1.055 v^(1/2.4) - 0.055 is fitted over [0.0031308, 1] in the roots s = v^(1/2) and v^(1/4)
// and the powers v, v^(3/2) and v^2 to within 0.01 of an 8-bit step. A power costs a logarithm
// and an exponential, which a CPU device computes as long polynomials per channel.
vec3 displaySrgb(vec3 v) {
    const vec3 s = sqrt(v);
    const vec3 q = sqrt(s);
    const vec3 high = v * (-0.223626302 + 0.130430808 * s - 0.037588397 * v);
    const vec3 curve = 0.969725402 * s + 0.228161238 * q - 0.0671364295 + high;
    return mix(curve, v * 12.92, lessThan(v, vec3(0.0031308)));
}

// From sRGB-encoded values back to linear ones; 0.040449936 is the float 0x3D25AED5.
vec3 displayDegamma(vec3 v) {
    return mix(pow(max(v + 0.055, vec3(0.0)) / 1.055, vec3(2.4)), v / 12.92,
               lessThan(v, vec3(0.040449936)));
}

// The colour as shown in `mode`; `srgb_curve` when the gamma is 1.
vec3 displayConvert(vec3 c, uint mode, bool srgb_curve, float gamma) {
    if (mode == DISPLAY_HDR) {
        return c;
    }
    if (mode == DISPLAY_SDR_FROM_SRGB) {
        c = displayDegamma(c);
    }
    return srgb_curve ? displaySrgb(c) : displayGamma(c, gamma);
}

#endif
