#version 450
// Contrast-adaptive sharpening of an upscaled image. The filter works on colours in [0, 1], so a
// pixel whose neighbourhood goes above 1 is filtered scaled down by its brightest component and
// scaled back; amounts above 1 extrapolate past the filtered colour. SHARPEN_LDR writes an 8-bit
// image.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D resolved_img;
#if SHARPEN_LDR
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result_img;
#else
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D result_img;
#endif

layout(push_constant) uniform Params {
    float strength;
};

vec3 loadResolved(ivec2 pixel) {
    const ivec2 last = imageSize(resolved_img) - 1;
    return max(imageLoad(resolved_img, clamp(pixel, ivec2(0), last)).rgb, vec3(0.0));
}

// The filter's input: the colours divided by the neighbourhood's scale.
float inverse_scale = 1.0;

vec3 rcasLoad(ivec2 pixel) {
    return loadResolved(pixel) * inverse_scale;
}

#define FSR_FULL_PRECISION 1
#include "../host_passes/shaders/rcas.glsl"

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(result_img)))) {
        return;
    }
    const float amount = clamp(strength, 0.0, 2.0);
    const vec3 center = loadResolved(p);
    if (amount == 0.0) {
        imageStore(result_img, p, vec4(center, 1.0));
        return;
    }
    const vec3 up = loadResolved(p + ivec2(0, -1));
    const vec3 left = loadResolved(p + ivec2(-1, 0));
    const vec3 right = loadResolved(p + ivec2(1, 0));
    const vec3 down = loadResolved(p + ivec2(0, 1));
    const vec3 peak = max(center, max(max(up, down), max(left, right)));
    const vec3 low = min(center, min(min(up, down), min(left, right)));
    const float scale = max(1.0, max3(peak));
    if (all(lessThanEqual(peak - low, vec3(1e-6 * scale)))) {
        imageStore(result_img, p, vec4(center, 1.0));
        return;
    }
    inverse_scale = 1.0 / scale;
    const float sharpness = exp2(-2.0 * (1.0 - min(amount, 1.0)));
    const vec3 sharpened = rcasSharpen(p, sharpness) * scale;
    imageStore(result_img, p, vec4(clamp(mix(center, sharpened, amount), vec3(0.0), vec3(scale)), 1.0));
}
