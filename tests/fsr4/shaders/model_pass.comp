#version 450
// Test network pass PASS: chains a sum through the scratch buffer (each pass adds its weight word
// to the previous pass's result) and records its group counts.
layout(local_size_x = 1) in;
layout(binding = 0) readonly buffer ScratchIn { uint data[]; } scratch_in;
layout(binding = 1) readonly buffer Weights { uint data[]; } weights;
layout(binding = 2) buffer ScratchOut { uint data[]; } scratch_out;
layout(binding = 3) buffer ScratchGroups { uint data[]; } scratch_groups;
#ifdef USE_BINDING_4
layout(binding = 4) buffer Extra { uint data[]; } extra;
#endif

void main() {
    if (gl_WorkGroupID != uvec3(0)) {
        return;
    }
    scratch_out.data[40 + PASS] = scratch_in.data[40 + PASS - 1] + weights.data[PASS];
    scratch_groups.data[60 + 3 * PASS] = gl_NumWorkGroups.x;
    scratch_groups.data[61 + 3 * PASS] = gl_NumWorkGroups.y;
    scratch_groups.data[62 + 3 * PASS] = gl_NumWorkGroups.z;
#ifdef USE_BINDING_4
    extra.data[0] = 1u;
#endif
}
