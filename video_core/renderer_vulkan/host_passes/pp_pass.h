// The last drawing step of a frame: one full-screen triangle into the frame's image that samples
// the prepared view with linear filtering and converts it for display (the game's gamma and the
// sRGB encoding in SDR output, an unchanged copy in HDR output).
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
struct Frame;
}

namespace Vulkan::HostPasses {

class PostProcessingPass {
public:
    // Pushed whole to the fragment shader.
    struct Settings {
        float gamma = 1.0f; // display gamma; 1.0 is the plain sRGB curve
        u32 hdr = 0;        // non-zero: copy the colour unchanged
        u32 srgb_input = 0; // non-zero: the input returns sRGB-encoded values
    };
    static_assert(sizeof(Settings) == 12);

    // The display conversion's modes, as the shaders name them (display_curve.glsl).
    enum class Mode : u32 { Sdr = 0, SdrFromSrgb = 1, Hdr = 2 };
    static Mode ModeOf(const Settings& settings);
    // Whether the conversion is the plain sRGB curve, which the shaders compute in a cheaper form:
    // SDR output at gamma 1 (after ClampGamma).
    static bool IsSrgbCurve(const Settings& settings);

    // The gamma range that keeps the curve finite: the encoding's exponent is 1 / (3.4 - gamma)
    // and its linear slope 12.92 / gamma. NaN falls back to the plain sRGB curve.
    static constexpr float MIN_GAMMA = 0.1f;
    static constexpr float MAX_GAMMA = 3.0f;
    static float ClampGamma(float gamma);

    // Makes the set layout, the pipeline layout, the pipeline for colour attachments of `format`
    // and the sampler.
    void Create(vk::Device device, vk::Format format);

    // Records the draw into the frame's image, which must be in COLOR_ATTACHMENT_OPTIMAL (the
    // input's image in SHADER_READ_ONLY_OPTIMAL) when the commands run; the image ends in GENERAL.
    // The frame gives the size of the draw; `input_size` is the input's, and when the two are
    // equal the texels are read directly instead of filtered, to the same values.
    void Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size, Frame& frame,
                Settings settings);

    static constexpr u32 MODES = 3;

private:
    // Destroyed in reverse order: sampler, set layout, pipeline layout, pipelines. One pipeline
    // per mode, filtering the input and reading it directly, each with the general curve and the
    // sRGB one.
    std::array<std::array<std::array<vk::UniquePipeline, 2>, 2>, MODES> pipelines;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
};

} // namespace Vulkan::HostPasses
