// The presenter's spatial image-quality stage between the display image and the post-processing
// draw: an edge-directed anti-aliasing filter at the input size, edge-adaptive upsampling (EASU) to
// the output size and contrast-adaptive sharpening (RCAS) at the output size, each a compute
// dispatch into per-slot images (in 32-bit floats EASU and RCAS at 1:1 are one dispatch). Render
// decides per frame which of them run and returns the view the next stage reads; given the frame
// as its target, the last upscaling or sharpening pass writes the frame itself, converted for
// display, and the post-processing draw is not needed.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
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

// Whether, scaling `in` to `out`, the input texel of no pixel of a 32-bit upscaling block lies a
// block's width or height less one texel on from the block's first pixel's, in either direction:
// the module then leaves out its footprint square's last column and row (upscaling by 1.5 or more).
bool EasuSpansShort(vk::Extent2D in, vk::Extent2D out);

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

// The upscaler's passes: upsampling, sharpening, and (32-bit only) both at 1:1 in one dispatch.
enum class FsrStage : u8 { Easu, Rcas, EasuRcas };
constexpr u32 FSR_STAGES = 3;

// One pass's module in one precision: its SPIR-V, as a pass into an image of its own and as the
// frame's last pass that writes the frame converted for display (both empty where the precision
// has no such pass), and the pixels a workgroup covers.
struct FsrModule {
    std::span<const u32> code;
    std::span<const u32> display_code;
    vk::Extent2D tile;
};
FsrModule FsrModuleOf(FsrPrecision precision, FsrStage stage);

// The push-descriptor bindings of the three compute pipelines: the sampled input, the storage
// target and `sampler`, immutable (it must outlive the layout's creation).
std::array<vk::DescriptorSetLayoutBinding, 3> FsrBindings(const vk::Sampler& sampler);

// The frame image the last upscaling or sharpening pass writes itself, converted for display as the
// post-processing draw would, so that the draw and the image between them are saved. Its format
// must take shader writes without a format in the shader (storage image, write without format).
struct DisplayTarget {
    vk::Image image;
    vk::ImageView view;
    PostProcessingPass::Settings conversion;
};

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
    // The input's image is in SHADER_READ_ONLY_OPTIMAL when the commands run. With a `display`
    // target of the output size, an upscaling or sharpening pass that runs last writes it instead
    // (its contents dropped, left in GENERAL) and null comes back.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr,
                         const DisplayTarget* display = nullptr);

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
    // One upscaling or sharpening pass from `input` into `target` at the output size.
    // `short_span` as EasuSpansShort, for the 32-bit upscaling pass.
    void Dispatch(vk::CommandBuffer cmd, FsrStage stage, const DisplayTarget* display,
                  vk::ImageView input, vk::ImageView target, FsrConstants constants,
                  vk::Extent2D out, bool short_span = false);
    // The pipeline of a pass into an image of its own, or into `display`'s frame.
    vk::Pipeline PipelineOf(FsrStage stage, const DisplayTarget* display, bool short_span);
    vk::UniquePipeline MakePipeline(std::span<const u32> code, const vk::SpecializationInfo* constants,
                                    const char* name) const;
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
    vk::UniquePipeline easu_short_pipeline; // 32-bit only, made on first use
    vk::UniquePipeline rcas_pipeline;
    vk::UniquePipeline easu_rcas_pipeline; // 32-bit only, made on first use
    vk::UniquePipeline aa_pipeline;
    // The passes into the frame, per stage, display mode, curve and short span (EasuSpansShort),
    // made on first use.
    std::array<vk::UniquePipeline, FSR_STAGES * PostProcessingPass::MODES * 2 * 2> display_pipelines;
    vk::Extent2D cur_size{};
    u32 next_image = 0;
    std::vector<Img> images;
};

} // namespace Vulkan::HostPasses
