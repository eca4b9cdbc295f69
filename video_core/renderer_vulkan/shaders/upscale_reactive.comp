#version 450
// The reactive mask: how much each pixel changed between the opaque scene and the composited one,
// relative to its brightness. Small changes count as none, and the mask stays below its maximum.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D opaque;
layout(set = 0, binding = 1, rgba16f) uniform readonly image2D scene;
layout(set = 0, binding = 2) uniform writeonly image2D reactive;

layout(push_constant) uniform Params {
    float scale;
    float max_value;
    float threshold;
};

float max3(vec3 v) {
    return max(v.x, max(v.y, v.z));
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(scene)))) {
        return;
    }
    const vec3 before = max(imageLoad(opaque, p).rgb, vec3(0.0));
    const vec3 after = max(imageLoad(scene, p).rgb, vec3(0.0));
    const float peak = max(max3(before), max3(after));
    const float change = max3(abs(after - before)) / max(peak, 0.001);
    const float value = change * scale;
    const float mask = value < threshold ? 0.0 : min(value, max_value);
    imageStore(reactive, p, vec4(mask));
}
