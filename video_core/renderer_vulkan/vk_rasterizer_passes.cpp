// What a draw means for the render pass it belongs to: the profiler's pass labels, the second draw
// that completes a scaled MIN/MAX blend, and the pass-boundary image dumps of a capture.
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pass_rules.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

// Compares with the scheduler's current render state, so it has to run before the scheduler opens
// a pass with `state`. Afterwards the two would match and a new pass would go unlabelled.
void Rasterizer::MarkPass(const GraphicsPipeline* pipeline, const RenderState& state) {
    GpuProfiler* const profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) {
        return;
    }
    // The draw continues the open pass.
    if (scheduler.IsRendering() &&
        std::memcmp(&scheduler.GetRenderState(), &state, sizeof(RenderState)) == 0) {
        return;
    }
    const PassLabel pass = DescribePass(*pipeline, state);
    // The text comes from a callback, so it is formatted only if Mark calls it. The lambda refers
    // to the local `pass` and must not be kept past this call.
    profiler->Mark(PassLabelId(pass), [&pass] { return PassLabelText(pass); });
}

// Formats come from the bound targets while size and attachment count come from `state`, so both
// must describe the same draw. A stage the pipeline lacks gives hash 0, and a color slot without
// an image keeps the label's default.
PassLabel Rasterizer::DescribePass(const GraphicsPipeline& pipeline, const RenderState& state) {
    PassLabel pass;
    pass.width = state.width;
    pass.height = state.height;
    const Shader::Info* vs = pipeline.GetStage(Shader::SwStage::Vertex);
    const Shader::Info* ps = pipeline.GetStage(Shader::SwStage::Fragment);
    pass.vs_hash = vs != nullptr ? vs->pgm_hash : 0;
    pass.ps_hash = ps != nullptr ? ps->pgm_hash : 0;
    const auto format_of = [this](Common::SlotId id) {
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        return image.info.pixel_format;
    };
    if (depth_target.image_id) {
        pass.depth = format_of(depth_target.image_id);
    }
    // Clamped because the count indexes the fixed color arrays below.
    pass.num_colors = std::min<u32>(state.num_color_attachments, RenderState::MAX_COLOR_ATTACHMENTS);
    for (u32 i = 0; i < pass.num_colors; ++i) {
        if (color_targets[i].image_id) {
            pass.colors[i] = format_of(color_targets[i].image_id);
        }
    }
    return pass;
}

// A null handle tells the caller to issue no second draw: the pipeline has no squaring variant,
// the variable starts with '0', or depth or stencil is written. The environment is read once per
// process.
vk::Pipeline Rasterizer::SquarePass(const GraphicsPipeline& pipeline) const {
    static const bool enabled = [] {
        const char* value = std::getenv("ORVEX_SQUARE_PASS");
        return value == nullptr || value[0] != '0';
    }();
    const vk::Pipeline squaring = pipeline.SquaringHandle();
    if (!squaring || !enabled) {
        return {};
    }
    if (!WritesDepthOrStencil(Regs())) {
        return squaring;
    }
    // A second draw would test and write depth or stencil again.
    static std::atomic<bool> warned{false};
    // The exchange returns the earlier value, so a single caller logs even if several arrive
    // together.
    if (!warned.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render.Vulkan",
                    "Scaled MIN/MAX blend not squared: the draw writes depth or stencil");
    }
    return {};
}

bool Rasterizer::DiagImagesWanted() {
    static const bool wanted = [] {
        const char* value = std::getenv("ORVEX_DIAG_IMAGES");
        return value != nullptr && value[0] == '1';
    }();
    return wanted;
}

// A change in the color target addresses marks the boundary. `force` ends the pass even when they
// are the same.
void Rasterizer::DiagPassBoundary(bool force) {
    if (!DiagImagesWanted()) {
        return;
    }
    const std::array<u64, 8> addresses = ColorTargetAddresses(Regs());
    if (!force && addresses == last_color_addresses) {
        return;
    }
    if (FrameCapture::state.load(std::memory_order_relaxed) == FrameCapture::Capturing &&
        !pending_images.empty()) {
        // The number advances only for a pass that is really dumped, and 7 becomes "p007".
        const std::string name = fmt::format("p{:03}", dumped_passes++);
        for (const Common::SlotId id : pending_images) {
            texture_cache.DiagDumpImage(id, name.c_str());
        }
    }
    // Cleared even when no capture runs, so images of earlier passes do not end up in a later
    // dump.
    pending_images.clear();
    // After a forced boundary the zeros make the next draw with a nonzero color address count as a
    // new pass.
    last_color_addresses = force ? std::array<u64, 8>{} : addresses;
}

} // namespace Vulkan
