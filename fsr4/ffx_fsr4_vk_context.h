// The FSR 4 Vulkan context's own state, shared by the context functions and the backend
// operations. It is plain data built in place in the caller's zeroed block, so every capacity is
// fixed here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fsr4/ffx_fsr4_vk.h"

namespace Fsr4Vk {

constexpr uint32_t FRAME_SLOTS = 3;
constexpr uint64_t SEGMENT_SIZE = 524288; // constant bytes per frame slot
constexpr uint64_t UPLOAD_BUFFER_SIZE = SEGMENT_SIZE * FRAME_SLOTS;
constexpr uint32_t CONSTANT_ALIGNMENT = 256;
constexpr uint32_t MAX_RESOURCES = 192;
constexpr uint32_t MAX_EXTERNAL_IMAGES = 8;
constexpr uint32_t MAX_PIPELINES = 32;
constexpr uint32_t MAX_JOBS = 96;
constexpr uint32_t MAX_PENDING_UPLOADS = 32;
constexpr uint32_t BINDING_COUNT = 44;
constexpr uint32_t SAMPLER_BINDING = 35;
constexpr uint32_t MAX_TIMESTAMPS = 32; // per frame, after the frame's first
constexpr uint32_t QUERIES_PER_SLOT = MAX_TIMESTAMPS + 1;
constexpr uint32_t PASS_ACCUMULATORS = 32;
constexpr uint32_t PROFILE_FRAMES = 300;
constexpr uint32_t MAX_ENTRY_NAME = 96;
constexpr uint64_t CONTEXT_MEMORY_SIZE = 3881728;

// Descriptor types a binding may have; None marks a binding the shader does not use.
enum class Binding : uint8_t { None, SampledImage, StorageImage, StorageBuffer, UniformBuffer, Sampler };

struct Pipeline {
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layout;
    uint32_t full_layout;
    Binding bindings[BINDING_COUNT];
};

struct FrameSlot {
    uint64_t frame;
    uint32_t constant_bytes;
    uint32_t active;
};

enum : uint32_t { RESOURCE_FREE = 0, RESOURCE_BUFFER = 1, RESOURCE_IMAGE = 2 };

struct Resource {
    uint32_t kind;
    VkBuffer buffer;
    VkDeviceMemory buffer_memory;
    uint64_t buffer_size;
    VkImage image;
    VkImageView view;
    VkDeviceMemory image_memory;
    VkFormat format;
    uint32_t width, height;
    uint64_t allocation_size;
    uint32_t registered; // the Vulkan objects are the caller's
    uint32_t first_use; // an owned image not yet moved out of the undefined layout
    uint32_t effect_state;
    uint32_t current_layout, current_stage, current_access;
    uint32_t final_layout, final_stage, final_access;
    uint32_t has_declared_state;
    uint32_t transitioned;
};

struct PendingUpload {
    VkBuffer staging;
    VkDeviceMemory memory;
    int32_t target;
    uint64_t size;
    uint32_t copied;
    uint64_t copied_frame;
};

struct ShaderCopy {
    uint32_t* code;
    uint64_t size;
    char entry[MAX_ENTRY_NAME];
};

} // namespace Fsr4Vk

struct FfxFsr4VkContext {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    VkDescriptorPool pools[Fsr4Vk::FRAME_SLOTS];
    VkSampler sampler;

    VkBuffer upload_buffer;
    VkDeviceMemory upload_memory;
    uint8_t* upload_mapped;
    uint64_t upload_allocation;

    Fsr4Vk::FrameSlot slots[Fsr4Vk::FRAME_SLOTS];
    int32_t open_slot; // -1 when no frame is open

    Fsr4Vk::Resource resources[Fsr4Vk::MAX_RESOURCES];
    uint32_t resource_count;
    FfxFsr4VkExternalImageState external[Fsr4Vk::MAX_EXTERNAL_IMAGES];
    uint32_t external_count;
    Fsr4Vk::Pipeline pipelines[Fsr4Vk::MAX_PIPELINES];
    FfxFsr4Job jobs[Fsr4Vk::MAX_JOBS];
    uint32_t job_count;
    Fsr4Vk::PendingUpload uploads[Fsr4Vk::MAX_PENDING_UPLOADS];
    uint32_t upload_count;

    Fsr4Vk::ShaderCopy shaders[FFX_FSR4_SHADER_COUNT];
    void* initializer;
    uint64_t initializer_size;
    void* weights;
    uint64_t weights_size;

    uint32_t float16, int8, integer_dot_product, derivatives;

    VkQueryPool query_pool;
    float timestamp_period;
    uint32_t timestamp_count[Fsr4Vk::FRAME_SLOTS];
    uint8_t timestamp_pass[Fsr4Vk::FRAME_SLOTS][Fsr4Vk::MAX_TIMESTAMPS];
    double pass_ms[Fsr4Vk::PASS_ACCUMULATORS];
    uint32_t pass_samples[Fsr4Vk::PASS_ACCUMULATORS];
    uint64_t profiled_frames;
};

namespace Fsr4Vk {

static_assert(sizeof(FfxFsr4VkContext) + alignof(FfxFsr4VkContext) <= CONTEXT_MEMORY_SIZE);

// Where the context sits in the caller's block.
inline FfxFsr4VkContext* ContextIn(void* memory) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t align = alignof(FfxFsr4VkContext);
    return reinterpret_cast<FfxFsr4VkContext*>((address + align - 1) & ~(align - 1));
}

inline FfxFsr4VkContext* ContextOf(FfxFsr4VkBackendInterface* backend) {
    return backend != nullptr ? backend->context : nullptr;
}

// The layout the reflection found: the descriptor type of every binding.
struct Layout {
    Binding bindings[BINDING_COUNT];
};

// Checks a blob against the binding rules of its shader index; fills `layout` when given.
VkResult ReflectLayout(const uint32_t* code, uint64_t size, uint32_t shader_index, Layout* layout);

// The first memory type `allowed` permits that has every `wanted` property; UINT32_MAX if none.
uint32_t FindMemoryType(VkPhysicalDevice physical_device, uint32_t allowed, VkMemoryPropertyFlags wanted);

// Destroys every pipeline record.
void DestroyPipelines(FfxFsr4VkContext& context);
// Destroys one resource's owned objects and clears its record.
void DestroyResource(FfxFsr4VkContext& context, Fsr4Vk::Resource& resource);
void DestroyUpload(FfxFsr4VkContext& context, Fsr4Vk::PendingUpload& upload);

// Fills the table of backend operations.
void FillBackendOperations(FfxFsr4VkBackendInterface& backend);

} // namespace Fsr4Vk
