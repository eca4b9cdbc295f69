#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Test pass PASS of the FSR 4.1.1 replay, KIND one of the defines below. Every pass records its
// group counts, local size and the frame's jitter (which names the frame) in its slot of the
// scratch buffer; passes copy their constant blocks and inputs there too, and the last pass of a
// frame writes the scratch words out, one per output texel, a byte per channel.
#if defined(KIND_POST)
layout(local_size_x = 64) in;
#elif defined(KIND_POSTPASS)
layout(local_size_x = 32, local_size_y = 32) in;
#elif defined(KIND_PREPASS) || defined(KIND_RCAS)
layout(local_size_x = 16, local_size_y = 16) in;
#else
layout(local_size_x = 1) in;
#endif

#ifdef KIND_MODEL
layout(binding = 0) buffer ScratchBlock { uint data[]; } ScratchBuffer_1;
#define SCRATCH ScratchBuffer_1
#else
layout(binding = 0) buffer ScratchBlock { uint data[]; } ScratchBuffer;
#define SCRATCH ScratchBuffer
#endif
layout(binding = 1) uniform MainBlock { uvec4 a[6]; uvec2 b; } MLSR_Optimized_Constants;

#ifdef KIND_SPD
layout(binding = 2) uniform texture2D r_input_color;
layout(binding = 3, r32f) uniform writeonly image2D rw_auto_exposure_texture;
layout(binding = 4, r32ui) uniform writeonly uimage2D rw_spd_global_atomic;
layout(binding = 5, r32f) uniform writeonly image2D rw_autoexp_mip_5;
layout(binding = 6) uniform SpdBlock { uvec4 a[2]; } AutoExposureSPDConstants;
#endif
#ifdef KIND_PREPASS
layout(binding = 2) uniform texture2D r_input_color;
layout(binding = 3) uniform texture2D r_depth;
layout(binding = 4) uniform texture2D r_velocity;
layout(binding = 5) uniform texture2D r_auto_exposure_texture;
layout(binding = 6) uniform TensorBlock { uvec4 t[17]; } CsTensorSizes;
layout(binding = 7) uniform sampler linear_clamp;
layout(binding = 8, rgba8) uniform writeonly image2D rw_recurrent_0;
#endif
#ifdef KIND_MODEL
layout(binding = 2) readonly buffer InitBlock { uint data[]; } InitializerBuffer;
layout(binding = 3) uniform texture2D r_recurrent_0;
layout(binding = 4, rgba8) uniform writeonly image2D rw_recurrent_0;
#endif
#ifdef KIND_POST
layout(binding = 2) uniform texture2D r_history_color;
layout(binding = 3, rgba16f) uniform writeonly image2D rw_reprojected_color;
#endif
#ifdef KIND_POSTPASS
layout(binding = 2) uniform texture2D r_reprojected_color;
layout(binding = 3, rgba16f) uniform writeonly image2D rw_history_color;
layout(binding = 4, rgba16f) uniform writeonly image2D rw_mlsr_output_color;
#endif
#ifdef KIND_RCAS
layout(binding = 2) uniform texture2D r_rcas_input;
layout(binding = 3, rgba16f) uniform writeonly image2D rw_rcas_output;
layout(binding = 4) uniform RcasBlock { uvec4 a[2]; } cbRCAS;
layout(binding = 5) uniform texture2D r_auto_exposure_texture;
#endif
#ifdef UNKNOWN_RESOURCE
layout(binding = 9) uniform texture2D r_something_else;
#endif

vec4 Bytes(uint word) {
    return vec4(word & 255u, (word >> 8) & 255u, (word >> 16) & 255u, word >> 24);
}

uint MainWord(int i) {
    return i < 24 ? MLSR_Optimized_Constants.a[i / 4][i % 4] : MLSR_Optimized_Constants.b[i - 24];
}

void main() {
    const uint slot = 8u * PASS;
    if (gl_GlobalInvocationID == uvec3(0)) {
        SCRATCH.data[slot + 0] = gl_NumWorkGroups.x;
        SCRATCH.data[slot + 1] = gl_NumWorkGroups.y;
        SCRATCH.data[slot + 2] = gl_NumWorkGroups.z;
        SCRATCH.data[slot + 3] = gl_WorkGroupSize.x;
        SCRATCH.data[slot + 4] = MainWord(6);
#ifdef KIND_SPD
        for (int i = 0; i < 8; ++i) {
            SCRATCH.data[240 + i] = AutoExposureSPDConstants.a[i / 4][i % 4];
        }
        SCRATCH.data[slot + 5] = floatBitsToUint(texelFetch(r_input_color, ivec2(0), 0).r);
        imageStore(rw_auto_exposure_texture, ivec2(0), vec4(7.5));
        imageStore(rw_auto_exposure_texture, ivec2(1, 0), vec4(7.5));
        imageStore(rw_spd_global_atomic, ivec2(0), uvec4(1));
        imageStore(rw_autoexp_mip_5, ivec2(0), vec4(1.0));
#endif
#ifdef KIND_PREPASS
        for (int i = 0; i < 68; ++i) {
            SCRATCH.data[256 + i] = CsTensorSizes.t[i / 4][i % 4];
        }
        for (int i = 0; i < 26; ++i) {
            SCRATCH.data[340 + i] = MainWord(i);
        }
        SCRATCH.data[slot + 5] = floatBitsToUint(texelFetch(sampler2D(r_input_color, linear_clamp), ivec2(1, 0), 0).r);
        SCRATCH.data[slot + 6] = floatBitsToUint(texelFetch(sampler2D(r_depth, linear_clamp), ivec2(0), 0).r);
        SCRATCH.data[slot + 7] = floatBitsToUint(texelFetch(sampler2D(r_auto_exposure_texture, linear_clamp), ivec2(0), 0).r);
        SCRATCH.data[330] = floatBitsToUint(texelFetch(sampler2D(r_velocity, linear_clamp), ivec2(0), 0).g);
#endif
#ifdef KIND_MODEL
        SCRATCH.data[slot + 5] = InitializerBuffer.data[PASS];
        imageStore(rw_recurrent_0, ivec2(0), texelFetch(r_recurrent_0, ivec2(0), 0));
#endif
#ifdef KIND_POST
        imageStore(rw_reprojected_color, ivec2(0), texelFetch(r_history_color, ivec2(0), 0));
#endif
#ifdef KIND_RCAS
        for (int i = 0; i < 8; ++i) {
            SCRATCH.data[370 + i] = cbRCAS.a[i / 4][i % 4];
        }
        SCRATCH.data[slot + 5] = floatBitsToUint(texelFetch(r_auto_exposure_texture, ivec2(0), 0).r);
#endif
#ifdef UNKNOWN_RESOURCE
        SCRATCH.data[slot + 6] = floatBitsToUint(texelFetch(r_something_else, ivec2(0), 0).r);
#endif
    }
#if defined(KIND_POSTPASS) || defined(KIND_RCAS)
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
#ifdef KIND_POSTPASS
    ivec2 size = imageSize(rw_mlsr_output_color);
#else
    ivec2 size = imageSize(rw_rcas_output);
#endif
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    uint index = uint(p.x + size.x * p.y);
#ifdef KIND_POSTPASS
    imageStore(rw_history_color, p, texelFetch(r_reprojected_color, p, 0));
    imageStore(rw_mlsr_output_color, p, index < 1024u ? Bytes(SCRATCH.data[index]) : vec4(0.0));
#else
    // The sharpening pass passes the model's output on, with its own block in the last row.
    vec4 texel = texelFetch(r_rcas_input, p, 0);
    if (p.y == size.y - 1 && p.x < 8) {
        texel = Bytes(cbRCAS.a[p.x / 4][p.x % 4]);
    }
    imageStore(rw_rcas_output, p, texel);
#endif
#endif
}
