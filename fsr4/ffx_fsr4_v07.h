// The FSR 4 INT8 "v07" model provider: per frame it turns the caller's colour, depth, motion and
// output images into a fixed sequence of jobs on the backend of ffx_fsr4_vk.h (optional automatic
// exposure, a pre pass, twelve network passes over one scratch buffer, a post pass and optional
// sharpening). Requests are chains of typed records; results are 0, 1 (error) or 6 (parameters).
#pragma once

#include <stdint.h>

#include "fsr4/ffx_fsr4_vk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FFX_FSR4_V07_OK 0
#define FFX_FSR4_V07_ERROR 1
#define FFX_FSR4_V07_PARAMETER_ERROR 6

#define FFX_FSR4_V07_CREATE 0x10000ull
#define FFX_FSR4_V07_DISPATCH 0x10001ull
#define FFX_FSR4_V07_QUERY_JITTER_PHASE_COUNT 0x10004ull
#define FFX_FSR4_V07_QUERY_JITTER_OFFSET 0x10005ull

typedef struct FfxFsr4ChainHeader {
    uint64_t type;
    const void* next; // null ends the chain
} FfxFsr4ChainHeader;

typedef struct FfxFsr4V07CreateDesc {
    FfxFsr4ChainHeader header;
    uint32_t flags; // kept, not interpreted
    uint32_t max_render_width, max_render_height;
    uint32_t max_output_width, max_output_height;
    uint32_t reserved; // 0
} FfxFsr4V07CreateDesc;

typedef struct FfxFsr4V07DispatchDesc {
    FfxFsr4ChainHeader header;
    VkCommandBuffer command_buffer;
    FfxFsr4Resource color;
    FfxFsr4Resource depth;
    FfxFsr4Resource motion;
    FfxFsr4Resource exposure; // not used
    FfxFsr4Resource reactive; // not used
    FfxFsr4Resource transparency; // not used
    FfxFsr4Resource output;
    float jitter_x, jitter_y; // render pixels
    float motion_scale_x, motion_scale_y;
    uint32_t render_width, render_height;
    uint32_t output_width, output_height; // 0: the context's maximum
    uint8_t enable_sharpening;
    uint8_t auto_exposure;
    float sharpness; // 0 to 1
    float frame_time_ms;
    float pre_exposure;
    uint8_t reset;
    float camera_near, camera_far;
    float fov_y;
    float view_space_to_meters;
    uint32_t flags;
} FfxFsr4V07DispatchDesc;

typedef struct FfxFsr4V07JitterOffsetQuery {
    FfxFsr4ChainHeader header;
    int32_t index;
    int32_t phase_count;
    float* x;
    float* y;
} FfxFsr4V07JitterOffsetQuery;

typedef struct FfxFsr4V07JitterPhaseCountQuery {
    FfxFsr4ChainHeader header;
    uint32_t output_width;
    uint32_t render_width;
    int32_t* count;
} FfxFsr4V07JitterPhaseCountQuery;

// The internal resources, in creation order.
enum {
    FFX_FSR4_V07_SCRATCH,
    FFX_FSR4_V07_WEIGHTS,
    FFX_FSR4_V07_HISTORY,
    FFX_FSR4_V07_PING,
    FFX_FSR4_V07_PONG,
    FFX_FSR4_V07_PRE_RESULT,
    FFX_FSR4_V07_POST_RESULT,
    FFX_FSR4_V07_EXPOSURE,
    FFX_FSR4_V07_SPD_COUNTER,
    FFX_FSR4_V07_SPD_LUMINANCE,
    FFX_FSR4_V07_RESOURCE_COUNT
};

typedef struct FfxFsr4V07Context {
    FfxFsr4VkBackendInterface backend;
    uint32_t effect_id;
    uint32_t max_render_width, max_render_height;
    uint32_t max_output_width, max_output_height;
    uint32_t flags;
    uint32_t backend_created;
    int32_t resources[FFX_FSR4_V07_RESOURCE_COUNT];
    uint32_t ping_pong; // 0 or 1: the ping-pong image the pre pass reads
    float previous_pre_exposure;
    uint32_t previous_auto_exposure;
    uint32_t ready;
} FfxFsr4V07Context;

// The backend create copies from; the provider front sets it just around create.
extern FfxFsr4VkBackendInterface* g_fsr4_backend_interface;

void ffxFsr4V07SetBackendInterface(FfxFsr4VkBackendInterface* backend);
int32_t ffxFsr4V07CreateContext(FfxFsr4V07Context** context, const FfxFsr4ChainHeader* chain,
                                const void* allocation_callbacks);
int32_t ffxFsr4V07Dispatch(FfxFsr4V07Context** context, const FfxFsr4ChainHeader* chain);
int32_t ffxFsr4V07Query(const void* ignored, const FfxFsr4ChainHeader* chain);
int32_t ffxFsr4V07Configure(FfxFsr4V07Context** context, const FfxFsr4ChainHeader* chain);
// which: 0 history, 1 the pre-pass result. 1 when the record names an image.
int32_t ffxFsr4GetDebugResource(FfxFsr4V07Context** context, uint32_t which, FfxFsr4Resource* out);
// Destroying the backend context waits for the device to be idle (see cbDestroyBackendCtx).
int32_t ffxFsr4V07DestroyContext(FfxFsr4V07Context** context, const void* allocation_callbacks);

// IEEE binary16 of a float by truncation toward zero, in the low 16 bits.
uint32_t ffxFsr4HalfTruncated(float value);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(FfxFsr4ChainHeader) == 16);
static_assert(sizeof(FfxFsr4V07CreateDesc) == 40);
static_assert(sizeof(FfxFsr4V07DispatchDesc) == 432);
static_assert(sizeof(FfxFsr4V07JitterOffsetQuery) == 40);
static_assert(sizeof(FfxFsr4V07JitterPhaseCountQuery) == 32);
#endif
