// The presenter's spatial image-quality stage between the display image and the post-processing
// draw: an edge-directed anti-aliasing filter at the input size, edge-adaptive upsampling (EASU) to
// the output size and contrast-adaptive sharpening (RCAS) at the output size, each a compute
// dispatch into per-slot images. Render decides per frame which of them run and returns the view
// the next stage reads.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace Vulkan::HostPasses {

// The 80-byte push block of the three pipelines: four constant vectors and the sample flags.
struct FsrConstants {
    std::array<u32, 4> const0{};
    std::array<u32, 4> const1{};
    std::array<u32, 4> const2{};
    std::array<u32, 4> const3{};
    std::array<u32, 4> sample{};
};
static_assert(sizeof(FsrConstants) == 80);

// IEEE half-precision bits of `value` by table lookup on sign and exponent, the mantissa
// truncated; too large values give infinity.
u16 HalfBits(float value);

// The EASU setup for scaling `in` to `out`; `square_output` when EASU is the last pass of HDR
// output.
FsrConstants EasuConstants(vk::Extent2D in, vk::Extent2D out, bool square_output);

// The RCAS setup: sharpness 2^-attenuation as a float and as two packed halves.
FsrConstants RcasConstants(float attenuation, bool hdr);

// The arithmetic of the upscaling and sharpening modules: the same filter and constants in 16-bit
// or 32-bit floats.
enum class FsrPrecision : u8 { Half, Full };

// Half precision where the device runs it natively. A CPU device emulates the 16-bit types at many
// times the cost of 32-bit ones, and the half modules need both 16-bit float and 16-bit integer
// arithmetic.
FsrPrecision ChooseFsrPrecision(vk::PhysicalDeviceType type, bool shader_float16, bool shader_int16);
// The precision for the instance's device, from its type and enabled features.
FsrPrecision ChooseFsrPrecision(const Instance& instance);

// The SPIR-V of the two modules in one precision.
struct FsrModules {
    std::span<const u32> easu;
    std::span<const u32> rcas;
};
FsrModules FsrModulesOf(FsrPrecision precision);

// The push-descriptor bindings of the three compute pipelines: the sampled input, the storage
// target and `sampler`, immutable (it must outlive the layout's creation).
std::array<vk::DescriptorSetLayoutBinding, 3> FsrBindings(const vk::Sampler& sampler);

// The upscaling pipeline's constant for input and output of one size, where the 32-bit module skips
// the position arithmetic (the 16-bit one has no such constant and ignores it).
const vk::SpecializationInfo& EasuSameSizeSpecialization();

class FsrPass {
public:
    struct Settings {
        bool enable = false;          // upscaling allowed
        bool use_rcas = false;        // sharpening allowed
        float rcas_attenuation = 0.0f; // in stops: sharpness 2^-value, 0 strongest
        bool spatial_aa = false;
        bool srgb_input = false; // the input returns sRGB-encoded values
    };

    // One slot's images; a slot is used by one frame at a time.
    struct Img {
        u8 id = 0;
        bool dirty = true; // the FSR images must be (re)made before use
        VideoCore::UniqueImage intermediary_image;
        vk::UniqueImageView intermediary_image_view;
        VideoCore::UniqueImage output_image;
        vk::UniqueImageView output_image_view;
        VideoCore::UniqueImage aa_image;
        vk::UniqueImageView aa_image_view;
        vk::Extent2D aa_extent{};
    };

    FsrPass() = default;
    ~FsrPass();
    FsrPass(const FsrPass&) = delete;
    FsrPass& operator=(const FsrPass&) = delete;

    // Makes the sampler, layouts and pipelines (the upscaling and sharpening ones in `precision`)
    // and `num_images` empty slots. The slots' images and views are released through `scheduler`,
    // whose command buffers the passes record into.
    void Create(vk::Device device, VmaAllocator allocator, Scheduler& scheduler, u32 num_images,
                FsrPrecision precision);

    // The size of the view Render returns: the output's when an upscaling or sharpening pass
    // runs, else the input's.
    static vk::Extent2D ResultSize(vk::Extent2D input_size, vk::Extent2D output_size,
                                   const Settings& settings);

    // Records the passes the settings ask for and returns the view to read next, in
    // SHADER_READ_ONLY_OPTIMAL once the commands have run; the input itself when no pass runs.
    // The input's image is in SHADER_READ_ONLY_OPTIMAL when the commands run.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);

    vk::Extent2D CurrentSize() const {
        return cur_size;
    }
    u32 NextImage() const {
        return next_image;
    }
    const Img& Slot(u32 index) const {
        return images[index];
    }
    FsrPrecision Precision() const {
        return precision;
    }

private:
    // Whether an upscaling or sharpening pass runs: upscaling allowed and the input smaller in
    // both directions, or sharpening allowed at 1:1.
    static bool RunsFsr(vk::Extent2D input_size, vk::Extent2D output_size, const Settings& settings);
    vk::ImageView AntiAlias(vk::CommandBuffer cmd, Img& img, vk::ImageView input,
                            vk::Extent2D input_size, bool srgb_input);
    void CreateImages(Img& img) const;
    void ResizeAndInvalidate(u32 width, u32 height);
    void PushAndDispatch(vk::CommandBuffer cmd, vk::Pipeline pipeline, vk::ImageView input,
                         vk::ImageView target, const FsrConstants& constants, u32 groups_x,
                         u32 groups_y) const;
    // Hands the view to the scheduler, which destroys it once the GPU is done with it.
    void ReleaseView(vk::UniqueImageView& view) const;

    vk::Device device{};
    VmaAllocator allocator = nullptr;
    Scheduler* scheduler = nullptr;
    u32 num_images = 0;
    FsrPrecision precision = FsrPrecision::Half;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline easu_pipeline;
    vk::UniquePipeline easu_same_size_pipeline; // input as large as the output
    vk::UniquePipeline rcas_pipeline;
    vk::UniquePipeline aa_pipeline;
    vk::Extent2D cur_size{};
    u32 next_image = 0;
    std::vector<Img> images;
};

} // namespace Vulkan::HostPasses
