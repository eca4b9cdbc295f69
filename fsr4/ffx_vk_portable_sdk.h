// The one seam between the portable FSR 3 layer and the effect SDK: every SDK call of the layer goes
// through `Fsr3Sdk`, in the layer's own terms. Without the SDK the installed seam answers that the
// effects are unavailable; tests install a fake of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace FfxPortable {

// SDK result codes: 0 is success, errors count up from 0x80000000.
using SdkResult = uint32_t;
constexpr SdkResult SDK_OK = 0;
constexpr SdkResult SDK_ERROR_INVALID_POINTER = 0x80000000u;
constexpr SdkResult SDK_ERROR_INVALID_SIZE = 0x80000002u;
constexpr SdkResult SDK_ERROR_OUT_OF_MEMORY = 0x80000007u;
constexpr SdkResult SDK_ERROR_INCOMPLETE_INTERFACE = 0x80000008u;
constexpr SdkResult SDK_ERROR_INVALID_ARGUMENT = 0x8000000Au;
constexpr SdkResult SDK_ERROR_BACKEND_API_ERROR = 0x8000000Du;

// SDK resource states (bit values).
constexpr uint32_t SDK_STATE_COMMON = 1;
constexpr uint32_t SDK_STATE_UNORDERED_ACCESS = 2;
constexpr uint32_t SDK_STATE_COMPUTE_READ = 4;
constexpr uint32_t SDK_STATE_COPY_SOURCE = 16;
constexpr uint32_t SDK_STATE_GENERIC_READ = 20;
constexpr uint32_t SDK_STATE_COPY_DESTINATION = 32;
constexpr uint32_t SDK_STATE_PRESENT = 128;
constexpr uint32_t SDK_STATE_RENDER_TARGET = 256;
constexpr uint32_t SDK_STATE_DEPTH_ATTACHMENT = 512;

// SDK surface formats the layer can allocate history images for.
constexpr uint32_t SDK_FORMAT_R32_UINT = 8;
constexpr uint32_t SDK_FORMAT_R16G16_FLOAT = 18;
constexpr uint32_t SDK_FORMAT_R16G16_SINT = 20;
constexpr uint32_t SDK_FORMAT_R32_FLOAT = 28;

// Bit 0 of an SDK resource usage: the resource is also a render target.
constexpr uint32_t SDK_USAGE_RENDER_TARGET = 1;

// The frame-interpolation debug-checking flag (bit 7 of both the layer's and the SDK's flags).
constexpr uint32_t SDK_FI_DEBUG_CHECKING = 0x80;
// The upscaler's debug-checking flag.
constexpr uint32_t SDK_UPSCALER_DEBUG_CHECKING = 0x100;

// A resource the SDK describes but leaves to its host to allocate.
struct SdkResourceDescription {
    uint32_t type = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mip_count = 0;
    uint32_t flags = 0;
    uint32_t usage = 0;
};

// One image handed to the SDK for a dispatch: made from a Vulkan create description through the
// SDK's image-description function. A null image is an empty resource.
struct SdkImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageCreateInfo info{};
    uint32_t state = SDK_STATE_COMMON;
    bool undefined_contents = false;
    const wchar_t* name = nullptr;
};

// The device record of the SDK's Vulkan backend.
struct SdkDevice {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    uint32_t extension_words[9] = {};
};

// The SDK's backend interface, held by value as the SDK hands it out.
struct SdkBackend {
    alignas(16) unsigned char bytes[1024] = {};
};

// The backend's create-backend-context entry: the SDK's effect contexts call it once each while
// they are created.
using CreateBackendContextEntry = SdkResult (*)(SdkBackend* backend, uint32_t effect,
                                                uint32_t* effect_context_id);

// The SDK's message callback: type 0 is an error, anything else a warning.
using SdkMessagePrinter = void (*)(uint32_t type, const wchar_t* message);

struct SdkUpscaleDescription {
    uint32_t flags = 0;
    uint32_t max_render_width = 0;
    uint32_t max_render_height = 0;
    uint32_t max_upscale_width = 0;
    uint32_t max_upscale_height = 0;
    SdkMessagePrinter printer = nullptr;
    SdkBackend backend{};
};

struct SdkUpscaleDispatch {
    VkCommandBuffer command_list = VK_NULL_HANDLE;
    SdkImage color, depth, motion_vectors, exposure, reactive, transparency_and_composition, output;
    SdkImage dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
    float jitter_x = 0, jitter_y = 0;
    float motion_vector_scale_x = 0, motion_vector_scale_y = 0;
    uint32_t render_width = 0, render_height = 0;
    uint32_t upscale_width = 0, upscale_height = 0;
    bool enable_sharpening = false;
    float sharpness = 0;
    float frame_time_delta = 0;
    float pre_exposure = 0;
    bool reset = false;
    float camera_near = 0, camera_far = 0, camera_fov_angle_vertical = 0;
    float view_space_to_meters_factor = 0;
    uint32_t flags = 0;
};

struct SdkOpticalFlowDescription {
    uint32_t flags = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    SdkBackend backend{};
};

struct SdkOpticalFlowDispatch {
    VkCommandBuffer command_list = VK_NULL_HANDLE;
    SdkImage color, optical_flow_vector, optical_flow_scene_change_detection;
    bool reset = false;
    uint32_t backbuffer_transfer_function = 0;
    float min_luminance = 0, max_luminance = 0;
};

struct SdkFrameInterpolationDescription {
    uint32_t flags = 0;
    uint32_t max_render_width = 0, max_render_height = 0;
    uint32_t display_width = 0, display_height = 0;
    uint32_t back_buffer_format = 0;
    uint32_t previous_interpolation_source_format = 0;
    SdkBackend backend{};
};

struct SdkFrameInterpolationPrepare {
    VkCommandBuffer command_list = VK_NULL_HANDLE;
    uint32_t render_width = 0, render_height = 0;
    float jitter_x = 0, jitter_y = 0;
    float motion_vector_scale_x = 0, motion_vector_scale_y = 0;
    float frame_time_delta = 0;
    float camera_near = 0, camera_far = 0;
    float view_space_to_meters_factor = 0;
    float camera_fov_angle_vertical = 0;
    SdkImage depth, motion_vectors;
    uint64_t frame_id = 0;
    SdkImage dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
    float camera_position[3] = {}, camera_up[3] = {}, camera_right[3] = {}, camera_forward[3] = {};
};

struct SdkFrameInterpolationDispatch {
    VkCommandBuffer command_list = VK_NULL_HANDLE;
    uint32_t display_width = 0, display_height = 0;
    uint32_t render_width = 0, render_height = 0;
    SdkImage present_color, hudless_color, output;
    int32_t rect_x = 0, rect_y = 0;
    uint32_t rect_width = 0, rect_height = 0;
    SdkImage optical_flow_vector, optical_flow_scene_change_detection;
    uint32_t optical_flow_buffer_width = 0, optical_flow_buffer_height = 0;
    float optical_flow_scale_x = 0, optical_flow_scale_y = 0;
    uint32_t optical_flow_block_size = 0;
    float camera_near = 0, camera_far = 0, camera_fov_angle_vertical = 0;
    float view_space_to_meters_factor = 0;
    float frame_time_delta = 0;
    bool reset = false;
    uint32_t backbuffer_transfer_function = 0;
    float min_luminance = 0, max_luminance = 0;
    uint64_t frame_id = 0;
    SdkImage dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
    SdkImage distortion_field;
};

// The SDK's effect contexts stay the SDK's: the seam hands out an opaque handle for each.
using SdkContext = void*;

class Fsr3Sdk {
public:
    virtual ~Fsr3Sdk() = default;

    // False when the layer was built without the SDK: nothing below may be called then.
    virtual bool Available() const = 0;

    // Backend: the scratch size for `effect_contexts` contexts on the device, and the backend
    // interface made over a caller-owned scratch block.
    virtual size_t ScratchSize(VkPhysicalDevice physical_device, size_t effect_contexts) = 0;
    virtual SdkResult CreateBackend(const SdkDevice& device, void* scratch, size_t scratch_size,
                                    size_t effect_contexts, SdkBackend* backend) = 0;
    virtual CreateBackendContextEntry GetCreateBackendContext(const SdkBackend& backend) = 0;
    virtual void SetCreateBackendContext(SdkBackend& backend, CreateBackendContextEntry entry) = 0;
    // The SDK's surface format of a Vulkan format; 0 when it has none.
    virtual uint32_t SurfaceFormat(VkFormat format) = 0;

    // The upscaler. Creation calls the description's create-backend-context entry; a failed
    // creation may leave a partly made context in `context`, which Destroy takes.
    virtual SdkResult CreateUpscaleContext(const SdkUpscaleDescription& description,
                                           SdkContext* context) = 0;
    virtual SdkResult GetUpscaleSharedResources(SdkContext context, SdkResourceDescription out[3]) = 0;
    virtual SdkResult GetUpscaleMemoryUsage(SdkContext context, uint64_t* total,
                                            uint64_t* aliasable) = 0;
    virtual SdkResult DispatchUpscale(SdkContext context, const SdkUpscaleDispatch& dispatch) = 0;
    virtual SdkResult DestroyUpscaleContext(SdkContext context) = 0;

    // Optical flow: shared resources are the vector and the scene-change images.
    virtual SdkResult CreateOpticalFlowContext(const SdkOpticalFlowDescription& description,
                                               SdkContext* context) = 0;
    virtual SdkResult GetOpticalFlowSharedResources(SdkContext context,
                                                    SdkResourceDescription out[2]) = 0;
    virtual SdkResult DispatchOpticalFlow(SdkContext context, const SdkOpticalFlowDispatch& dispatch) = 0;
    virtual SdkResult DestroyOpticalFlowContext(SdkContext context) = 0;

    // Frame interpolation: shared resources are dilated depth, dilated motion vectors and the
    // reconstructed previous depth.
    virtual SdkResult CreateFrameInterpolationContext(const SdkFrameInterpolationDescription& description,
                                                      SdkContext* context) = 0;
    virtual SdkResult GetFrameInterpolationSharedResources(SdkContext context,
                                                           SdkResourceDescription out[3]) = 0;
    virtual SdkResult PrepareFrameInterpolation(SdkContext context,
                                                const SdkFrameInterpolationPrepare& prepare) = 0;
    virtual SdkResult DispatchFrameInterpolation(SdkContext context,
                                                 const SdkFrameInterpolationDispatch& dispatch) = 0;
    virtual SdkResult DestroyFrameInterpolationContext(SdkContext context) = 0;
};

// The seam in use: the build's own (the SDK adapter, or the answer "unavailable" without the SDK)
// unless a test installed another. Install returns the one it replaces; null restores the build's.
Fsr3Sdk& CurrentFsr3Sdk();
Fsr3Sdk* InstallFsr3Sdk(Fsr3Sdk* sdk);

} // namespace FfxPortable
