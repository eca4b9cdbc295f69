#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

#include "ui/orvex_settings.h"

namespace Vulkan {

// No provider runs here, so the settings hear before the first frame that none is supported, and a
// stored choice that needs one falls back with its line.
TemporalUpscaler::TemporalUpscaler(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&,
                                   CameraMotion&, SceneTargets&) {
    OrvexSettings::ConfigureUpscalerSupport(false, false);
    OrvexSettings::ConfigureDlssSupport(false, nullptr);
}

TemporalUpscaler::~TemporalUpscaler() = default;

bool TemporalUpscaler::ReducedScene(const VideoCore::Image&) const {
    return false;
}

void TemporalUpscaler::OnDraw(u64, Common::SlotId, Common::SlotId, bool, bool, u64) {}

void TemporalUpscaler::OnDispatch(u64) {}

void TemporalUpscaler::OnColorTarget(Common::SlotId) {}

void TemporalUpscaler::OnSceneColor(Common::SlotId) {}

bool TemporalUpscaler::RedirectColor(Common::SlotId, const VideoCore::ImageViewInfo&, Target&) {
    return false;
}

bool TemporalUpscaler::RedirectDepth(Common::SlotId, Target&, bool) {
    return false;
}

void TemporalUpscaler::CancelDisplay(Common::SlotId) {}

bool TemporalUpscaler::RedirectSampled(Common::SlotId, const VideoCore::ImageViewInfo&,
                                       vk::ImageView&, vk::ImageLayout&) {
    return false;
}

bool TemporalUpscaler::DisplayOverride(u64, Display&) {
    std::scoped_lock lock{display_mutex};
    return false;
}

} // namespace Vulkan
