// The temporal upscaler's own compute passes: its TAA, the contrast-adaptive sharpening of an
// upscaled image (16-bit float and 8-bit targets), the reactive mask that tells FSR 3.1 where the
// composited scene differs from the opaque one, and the merge of an upscaled image back into the
// game's scene colour. Each pass binds through push descriptors and push constants only, so no
// descriptor pool or buffer lives per frame; recording assumes the images are in GENERAL and
// leaves barriers to the caller.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class UpscalerPasses {
public:
    struct TaaConstants {
        std::array<f32, 2> jitter{};
        u32 reset_history = 0;
        // Bits 0-7 the diagnostic mode, bits 8-12 the variant bits.
        u32 mode = 0;
        // Current and previous projection (x scale, y scale, A, B) and the reprojection's depth
        // row, as the camera motion gives them.
        std::array<f32, 4> proj{};
        std::array<f32, 4> prev_proj{};
        std::array<f32, 4> previous_z{};
    };
    static_assert(sizeof(TaaConstants) == 64);

    struct TaaViews {
        vk::ImageView color;
        vk::ImageView depth;
        vk::ImageView motion;
        vk::ImageView history;      // last frame's result with its depth (RGBA32F)
        vk::ImageView result;       // RGBA16F
        vk::ImageView next_history; // RGBA32F
        vk::ImageView diagnostic;   // RGBA16F, written only in a diagnostic mode
    };

    struct ReactiveConstants {
        f32 scale = 1.0f;
        f32 max_value = 0.9f;
        f32 threshold = 0.2f;
    };

    struct MergeViews {
        vk::ImageView upscaled; // RGBA16F
        vk::ImageView scene;    // RGBA16F, written in place
        vk::ImageView reactive; // R8
        vk::ImageView motion;   // sampled
        vk::ImageView objects;  // sampled; the motion view when there is no object motion
    };

    // What the merge shows.
    enum MergeMode : u32 { MergeUpscaled = 0, MergeReactiveMask = 1, MergeMotion = 2 };

    // Creates the five pipelines and the TAA sampler once; later calls do nothing.
    void Create(vk::Device device);
    bool Created() const {
        return static_cast<bool>(merge.pipeline);
    }

    void RecordTaa(vk::CommandBuffer cmd, const TaaViews& views, const TaaConstants& constants,
                   u32 width, u32 height) const;
    // Sharpens `source` (RGBA32F) into `target` (RGBA16F, or RGBA8 with `ldr`).
    void RecordSharpen(vk::CommandBuffer cmd, vk::ImageView source, vk::ImageView target, bool ldr,
                       f32 strength, u32 width, u32 height) const;
    void RecordReactive(vk::CommandBuffer cmd, vk::ImageView opaque, vk::ImageView scene,
                        vk::ImageView mask, const ReactiveConstants& constants, u32 width,
                        u32 height) const;
    void RecordMerge(vk::CommandBuffer cmd, const MergeViews& views, u32 mode, u32 width,
                     u32 height) const;

    vk::Pipeline TaaPipeline() const {
        return *taa.pipeline;
    }
    vk::Pipeline SharpenPipeline(bool ldr) const {
        return ldr ? *sharpen_ldr : *sharpen.pipeline;
    }
    vk::Pipeline ReactivePipeline() const {
        return *reactive.pipeline;
    }
    vk::Pipeline MergePipeline() const {
        return *merge.pipeline;
    }

private:
    struct Pass {
        vk::UniqueDescriptorSetLayout set_layout;
        vk::UniquePipelineLayout layout;
        vk::UniquePipeline pipeline;
    };

    Pass merge;
    Pass reactive;
    Pass sharpen;
    // The LDR sharpen shares the sharpen pass's layouts.
    vk::UniquePipeline sharpen_ldr;
    Pass taa;
    vk::UniqueSampler taa_sampler;
};

namespace UpscalerRules {

// The TAA diagnostic picture from ORVEX_TAA_DIAGNOSTICS: 0 when unset, else its number clamped to
// 1..3, so any set value gives at least 1.
u32 TaaDiagnosticMode(const char* value);
// The TAA variant bits (mode word bits 8-12) from bits 51-55 of the optimisation mask.
u32 TaaVariantBits(u64 mask);
// The sharpening after TAA: 0 for a negative setting, else the setting up to 2.
f32 TaaSharpenAmount(f32 sharpness);
// The extra pass after an outside provider, which sharpens up to 1 itself: what the setting asks
// beyond 1 (at most 1 more); not above 0 means no pass.
f32 ExtraSharpenAmount(f32 sharpness);
// What the merge shows: the reactive mask when one was built and the debug view (1) or mask bit
// 28 asks for it, the motion for debug view 2, else the upscaled image.
u32 MergeMode(bool reactive_present, int debug_view, u64 mask);

} // namespace UpscalerRules

} // namespace Vulkan
