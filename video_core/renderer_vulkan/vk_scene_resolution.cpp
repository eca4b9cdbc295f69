#include "video_core/renderer_vulkan/vk_scene_resolution.h"

#include <algorithm>

#include "common/assert.h"
#include "runtime/core_services.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace {

// Mask bit 50: half-resolution targets never render through proxies.
bool HalfTargetsNative() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 50) & 1;
}

} // namespace

SceneTargets::SceneTargets(const Instance&, Scheduler&, Runtime& runtime_,
                           VideoCore::TextureCache&)
    : runtime{runtime_} {
    runtime.scene_targets = this;
}

SceneTargets::~SceneTargets() {
    if (runtime.scene_targets == this) {
        runtime.scene_targets = nullptr;
    }
}

bool SceneTargets::Eligible(const VideoCore::Image&) const {
    return false;
}

bool SceneTargets::EligibleScene(const VideoCore::Image&) const {
    return false;
}

vk::Extent2D SceneTargets::ProxySize(const VideoCore::Image& image, u32 mip) const {
    u32 width = scene_size.width;
    u32 height = scene_size.height;
    const bool half = image.info.size.width == 960 && image.info.size.height == 540;
    if (half && width % 2 == 0 && height % 2 == 0 && !HalfTargetsNative()) {
        width >>= 1;
        height >>= 1;
    }
    return {std::max(width >> mip, 1u), std::max(height >> mip, 1u)};
}

SceneTargets::ProxyBinding SceneTargets::Attachment(Common::SlotId,
                                                    const VideoCore::ImageViewInfo&) {
    UNREACHABLE_MSG("Scene proxy asked for an image that is not eligible");
}

std::optional<SceneTargets::ProxyBinding> SceneTargets::SampleProxy(
    const VideoCore::Image&, const VideoCore::ImageViewInfo&) {
    return std::nullopt;
}

bool SceneTargets::ProxyCurrent(const VideoCore::Image&, u32, u32) const {
    return false;
}

vk::ImageLayout SceneTargets::PrepareSample(const VideoCore::Image&, u32) {
    UNREACHABLE_MSG("Scene proxy sampled without a proxy");
}

bool SceneTargets::HasProxies(const VideoCore::Image& image) const {
    return image.has_scene_proxy;
}

void SceneTargets::NativeAccess(VideoCore::Image*, vk::AccessFlags2) {
    // No image has a proxy, so the native image always holds the newest contents.
}

} // namespace Vulkan
