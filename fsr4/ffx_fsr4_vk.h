// The Vulkan side of the FSR 4 model: a context of plain C functions that lives in one block of
// the caller's memory, owns the device objects the model passes run on, and hands back a table of
// backend operations that the model provider drives (ffx_fsr4_v07.h).
//
// Context results are Vulkan result codes; backend operations answer with the effect-backend codes
// below. Every record here has a fixed layout (natural alignment) that the sizes at the end pin.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan_core.h>

#ifdef __cplusplus
extern "C" {
#endif

// Effect-backend results.
#define FFX_FSR4_OK 0
#define FFX_FSR4_ERROR_NULL_POINTER ((int32_t)0x80000000u)
#define FFX_FSR4_ERROR_INVALID_SIZE ((int32_t)0x80000002u)
#define FFX_FSR4_ERROR_INVALID_ENUM ((int32_t)0x80000009u)
#define FFX_FSR4_ERROR_INVALID_ARGUMENT ((int32_t)0x8000000Au)
#define FFX_FSR4_ERROR_OUT_OF_RANGE ((int32_t)0x8000000Bu)
#define FFX_FSR4_ERROR_BACKEND_API ((int32_t)0x8000000Du)

// The one effect this backend serves.
#define FFX_FSR4_EFFECT_UPSCALE 22u

// Shader blobs: 0 pre pass, 1..12 model passes, 13 post pass, 14 sharpening, 15 auto exposure.
#define FFX_FSR4_SHADER_COUNT 16u
#define FFX_FSR4_SHADER_PRE 0u
#define FFX_FSR4_SHADER_POST 13u
#define FFX_FSR4_SHADER_RCAS 14u
#define FFX_FSR4_SHADER_SPD 15u

// Effect resource state bits of a registration.
#define FFX_FSR4_STATE_UNORDERED_ACCESS 2u
#define FFX_FSR4_STATE_COMPUTE_READ 4u

// Resource kinds.
#define FFX_FSR4_RESOURCE_BUFFER 0u
#define FFX_FSR4_RESOURCE_IMAGE_1D 1u
#define FFX_FSR4_RESOURCE_IMAGE_2D 2u

// Surface format codes of images (others are refused).
#define FFX_FSR4_FORMAT_R32G32B32A32_FLOAT 3u
#define FFX_FSR4_FORMAT_R16G16B16A16_FLOAT 4u
#define FFX_FSR4_FORMAT_R8_UINT 7u
#define FFX_FSR4_FORMAT_R32_UINT 8u
#define FFX_FSR4_FORMAT_R8G8B8A8_UNORM 10u
#define FFX_FSR4_FORMAT_R11G11B10_FLOAT 16u
#define FFX_FSR4_FORMAT_R16G16_FLOAT 18u
#define FFX_FSR4_FORMAT_R16G16_UINT 19u
#define FFX_FSR4_FORMAT_R16_FLOAT 21u
#define FFX_FSR4_FORMAT_R8_UNORM 25u
#define FFX_FSR4_FORMAT_R32_FLOAT 28u

typedef struct FfxFsr4VkShaderBlob {
    const uint32_t* code;
    uint64_t size; // bytes
    const char* entry; // null means "main"
} FfxFsr4VkShaderBlob;

typedef struct FfxFsr4VkCreateInfo {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    FfxFsr4VkShaderBlob shaders[FFX_FSR4_SHADER_COUNT];
    const void* model_initializer;
    uint64_t model_initializer_size;
    const void* pre_pass_weights;
    uint64_t pre_pass_weights_size;
    void* context_memory;
    uint64_t context_memory_size;
} FfxFsr4VkCreateInfo;

// The state an external image is in when the frame's commands start, and the one it must be left in.
typedef struct FfxFsr4VkExternalImageState {
    uint32_t structSize; // 48
    VkImage image;
    VkImageView view; // the key registrations find the record by
    uint32_t current_layout;
    uint32_t current_stage_mask;
    uint32_t current_access_mask;
    uint32_t final_layout;
    uint32_t final_stage_mask;
    uint32_t final_access_mask;
} FfxFsr4VkExternalImageState;

// What create-resource takes.
typedef struct FfxFsr4VkResourceDesc {
    uint32_t kind;
    uint32_t format;
    uint32_t width; // a buffer without a byte size: its number of 32-bit elements
    uint32_t height;
    const void* initial_data;
    uint64_t byte_size; // buffers
} FfxFsr4VkResourceDesc;

// One resource as the model's requests and registrations describe it.
typedef struct FfxFsr4Resource {
    void* handle; // the VkImageView of an image, the VkBuffer of a buffer
    uint32_t kind;
    uint32_t format;
    uint32_t width; // or a buffer's byte size
    uint32_t height;
    uint32_t depth;
    uint32_t mip_count;
    uint32_t flags;
    uint32_t usage;
    uint32_t state;
} FfxFsr4Resource;

// What get-resource-description answers.
typedef struct FfxFsr4ResourceInfo {
    uint32_t kind;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t mip_count;
    uint32_t flags;
    uint32_t usage;
} FfxFsr4ResourceInfo;

// Constants staged in the open frame's segment of the upload buffer.
typedef struct FfxFsr4StagedConstants {
    uint64_t offset; // from the start of the upload buffer
    uint64_t reserved; // 0
    uint32_t size;
} FfxFsr4StagedConstants;

typedef struct FfxFsr4EffectMemoryUsage {
    uint64_t total;
    uint64_t aliasable;
} FfxFsr4EffectMemoryUsage;

typedef struct FfxFsr4DeviceCapabilities {
    uint32_t shader_model; // 100
    uint32_t wave_lane_count_min;
    uint32_t wave_lane_count_max;
    uint8_t float16;
    uint8_t int8_dot; // int8 and integer dot product
    uint8_t reserved[2];
    uint32_t reserved_words[4];
} FfxFsr4DeviceCapabilities;

typedef struct FfxFsr4PipelineDescription {
    uint32_t pass; // used when the pass name has no number
} FfxFsr4PipelineDescription;

typedef struct FfxFsr4PipelineState {
    uint32_t pipeline_index; // pass + 1, 0 when none
} FfxFsr4PipelineState;

#define FFX_FSR4_JOB_CLEAR 0u
#define FFX_FSR4_JOB_COPY 1u
#define FFX_FSR4_JOB_COMPUTE 2u

#define FFX_FSR4_MAX_IMAGE_INPUTS 21u
#define FFX_FSR4_MAX_IMAGE_OUTPUTS 13u
#define FFX_FSR4_MAX_BUFFERS 2u
#define FFX_FSR4_MAX_CONSTANT_BUFFERS 2u
// The binding slot of the first buffer output of a full-layout pass.
#define FFX_FSR4_FULL_LAYOUT_BUFFER_SLOT 11u

typedef struct FfxFsr4ComputeJob {
    uint32_t pipeline_index; // shader blob index + 1
    uint32_t x, y, z;
    uint32_t image_input_count;
    uint32_t image_output_count;
    uint32_t buffer_input_count;
    uint32_t buffer_output_count;
    uint32_t constant_buffer_count;
    int32_t image_inputs[FFX_FSR4_MAX_IMAGE_INPUTS]; // -1: empty slot
    int32_t image_outputs[FFX_FSR4_MAX_IMAGE_OUTPUTS];
    int32_t buffer_inputs[FFX_FSR4_MAX_BUFFERS];
    int32_t buffer_outputs[FFX_FSR4_MAX_BUFFERS];
    uint32_t buffer_output_slot;
    FfxFsr4StagedConstants constants[FFX_FSR4_MAX_CONSTANT_BUFFERS];
} FfxFsr4ComputeJob;

typedef struct FfxFsr4CopyJob {
    int32_t source;
    uint32_t source_offset;
    int32_t destination;
    uint32_t destination_offset;
    uint32_t size;
} FfxFsr4CopyJob;

typedef struct FfxFsr4ClearJob {
    int32_t resource;
    uint32_t value[4]; // 32-bit words: floats for float formats
} FfxFsr4ClearJob;

typedef struct FfxFsr4Job {
    uint32_t kind;
    union {
        FfxFsr4ComputeJob compute;
        FfxFsr4CopyJob copy;
        FfxFsr4ClearJob clear;
    };
} FfxFsr4Job;

typedef struct FfxFsr4VkContext FfxFsr4VkContext;
typedef struct FfxFsr4VkBackendInterface FfxFsr4VkBackendInterface;

// The backend operations, in slot order.
typedef uint32_t (*FfxFsr4GetSdkVersionFunc)(void);
typedef int32_t (*FfxFsr4GetEffectGpuMemUsageFunc)(FfxFsr4VkBackendInterface*, uint32_t effect_id,
                                                    FfxFsr4EffectMemoryUsage* out);
typedef int32_t (*FfxFsr4CreateBackendCtxFunc)(FfxFsr4VkBackendInterface*, uint32_t effect,
                                               const void* bindless_config, uint32_t* effect_id);
typedef int32_t (*FfxFsr4GetDeviceCapsFunc)(FfxFsr4VkBackendInterface*, FfxFsr4DeviceCapabilities* out);
typedef int32_t (*FfxFsr4DestroyBackendCtxFunc)(FfxFsr4VkBackendInterface*, uint32_t effect_id);
typedef int32_t (*FfxFsr4CreateResFunc)(FfxFsr4VkBackendInterface*, const FfxFsr4VkResourceDesc*,
                                        uint32_t effect_id, int32_t* index);
typedef int32_t (*FfxFsr4RegisterResFunc)(FfxFsr4VkBackendInterface*, const FfxFsr4Resource*,
                                          uint32_t effect_id, int32_t* index);
typedef int32_t (*FfxFsr4GetResFunc)(FfxFsr4Resource* out, FfxFsr4VkBackendInterface*, int32_t index);
typedef int32_t (*FfxFsr4UnregisterResFunc)(FfxFsr4VkBackendInterface*, VkCommandBuffer,
                                            uint32_t effect_id);
typedef int32_t (*FfxFsr4RegStaticResFunc)(FfxFsr4VkBackendInterface*);
typedef int32_t (*FfxFsr4GetResDescFunc)(FfxFsr4ResourceInfo* out, FfxFsr4VkBackendInterface*,
                                         int32_t index);
typedef int32_t (*FfxFsr4DestroyResFunc)(FfxFsr4VkBackendInterface*, int32_t index);
typedef int32_t (*FfxFsr4MapResFunc)(FfxFsr4VkBackendInterface*, int32_t index, void** data);
typedef int32_t (*FfxFsr4UnmapResFunc)(FfxFsr4VkBackendInterface*, int32_t index);
typedef int32_t (*FfxFsr4StageCbufFunc)(FfxFsr4VkBackendInterface*, const void* data, uint32_t size,
                                        FfxFsr4StagedConstants* out);
typedef int32_t (*FfxFsr4CreatePipelineFunc)(FfxFsr4VkBackendInterface*,
                                             const FfxFsr4PipelineDescription*, const char* pass_name,
                                             uint32_t effect_id, FfxFsr4PipelineState* out);
typedef int32_t (*FfxFsr4DestroyPipelineFunc)(FfxFsr4VkBackendInterface*, FfxFsr4PipelineState*);
typedef int32_t (*FfxFsr4ScheduleJobFunc)(FfxFsr4VkBackendInterface*, const FfxFsr4Job*);
typedef int32_t (*FfxFsr4ExecuteJobsFunc)(FfxFsr4VkBackendInterface*, VkCommandBuffer, uint32_t effect_id);
typedef int32_t (*FfxFsr4SwapChainFunc)(FfxFsr4VkBackendInterface*);
typedef void (*FfxFsr4RegCbAllocFunc)(FfxFsr4VkBackendInterface*);

struct FfxFsr4VkBackendInterface {
    FfxFsr4GetSdkVersionFunc cbGetSDKVersion;
    FfxFsr4GetEffectGpuMemUsageFunc cbGetEffectGpuMemUsage;
    FfxFsr4CreateBackendCtxFunc cbCreateBackendCtx;
    FfxFsr4GetDeviceCapsFunc cbGetDeviceCaps;
    FfxFsr4DestroyBackendCtxFunc cbDestroyBackendCtx;
    FfxFsr4CreateResFunc cbCreateRes;
    FfxFsr4RegisterResFunc cbRegisterRes;
    FfxFsr4GetResFunc cbGetRes;
    FfxFsr4UnregisterResFunc cbUnregisterRes;
    FfxFsr4RegStaticResFunc cbRegStaticRes;
    FfxFsr4GetResDescFunc cbGetResDesc;
    FfxFsr4DestroyResFunc cbDestroyRes;
    FfxFsr4MapResFunc cbMapRes;
    FfxFsr4UnmapResFunc cbUnmapRes;
    FfxFsr4StageCbufFunc cbStageCbuf;
    FfxFsr4CreatePipelineFunc cbCreatePipeline;
    FfxFsr4DestroyPipelineFunc cbDestroyPipeline;
    FfxFsr4ScheduleJobFunc cbScheduleJob;
    FfxFsr4ExecuteJobsFunc cbExecuteJobs;
    FfxFsr4SwapChainFunc cbSwapChain;
    FfxFsr4RegCbAllocFunc cbRegCbAlloc;
    void* context_memory;
    uint64_t context_memory_size;
    FfxFsr4VkContext* context;
};

// The size of the block the context lives in.
uint64_t ffxFsr4VkGetScratchMemorySize(void);

// On success the interface is filled; on failure it is all zero.
VkResult ffxFsr4VkCreateContext(const FfxFsr4VkCreateInfo* info, FfxFsr4VkBackendInterface* out);
// The caller must have waited for the GPU.
void ffxFsr4VkDestroyContext(void* context_memory);
VkResult ffxFsr4VkValidateShaderLayout(const FfxFsr4VkShaderBlob* blob, uint32_t shader_index);

// Frame numbers are the caller's and must increase; a frame is retired once the GPU completed it.
VkResult ffxFsr4VkBeginFrame(FfxFsr4VkBackendInterface* backend, uint64_t frame);
VkResult ffxFsr4VkRetireFrame(FfxFsr4VkBackendInterface* backend, uint64_t frame);
VkResult ffxFsr4VkSetExternalImageState(FfxFsr4VkBackendInterface* backend,
                                        const FfxFsr4VkExternalImageState* state);

VkImageView ffxFsr4VkGetImage(FfxFsr4VkBackendInterface* backend, int32_t index);
uint32_t ffxFsr4VkGetWidth(FfxFsr4VkBackendInterface* backend, int32_t index);
uint32_t ffxFsr4VkGetHeight(FfxFsr4VkBackendInterface* backend, int32_t index);
uint32_t ffxFsr4VkNeedsInitialTransition(FfxFsr4VkBackendInterface* backend, int32_t index);
void ffxFsr4VkMarkImageInitialized(FfxFsr4VkBackendInterface* backend, int32_t index);

const void* ffxFsr4VkGetModelInitializer(FfxFsr4VkBackendInterface* backend, uint64_t* size);
const void* ffxFsr4VkGetPrePassWeights(FfxFsr4VkBackendInterface* backend, uint64_t* size);

// Tests only, never called by the program: a device without the model's shader features (the
// software driver has no compute derivatives) still gets a context; formats are still checked.
void ffxFsr4VkSetTestFeatureBypass(uint32_t on);
uint32_t ffxFsr4VkTestFeatureBypass(void);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(FfxFsr4VkShaderBlob) == 24);
static_assert(sizeof(FfxFsr4VkCreateInfo) == 456);
static_assert(sizeof(FfxFsr4VkBackendInterface) == 192);
static_assert(sizeof(FfxFsr4VkExternalImageState) == 48);
static_assert(sizeof(FfxFsr4Resource) == 48);
static_assert(sizeof(FfxFsr4StagedConstants) == 24);
#endif
