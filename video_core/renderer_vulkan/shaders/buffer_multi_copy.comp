#version 450
// Many small copies between two buffers in one dispatch: workgroup w copies region w, its
// invocations striding over the region's dwords.
layout(local_size_x = 64) in;

layout(std430, set = 0, binding = 0) readonly buffer Source {
    uint src[];
};
layout(std430, set = 0, binding = 1) writeonly buffer Destination {
    uint dst[];
};
// x: source dword, y: destination dword, z: dwords, w: unused.
layout(std430, set = 0, binding = 2) readonly buffer Regions {
    uvec4 regions[];
};
layout(push_constant) uniform Push {
    uint count;
};

void main() {
    const uint w = gl_WorkGroupID.x;
    if (w >= count) {
        return;
    }
    const uvec4 r = regions[w];
    for (uint i = gl_LocalInvocationIndex; i < r.z; i += 64) {
        dst[r.y + i] = src[r.x + i];
    }
}
