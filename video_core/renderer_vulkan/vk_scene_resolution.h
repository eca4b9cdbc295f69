// Scene proxies: host images of the scene size that passes on the game's full-size render targets
// render into instead of the native images, kept coherent with them. This form keeps the scene at
// 1920x1080 and gives no image a proxy: every target renders and is sampled natively.
#pragma once

#include <optional>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace VideoCore {
class Image;
class TextureCache;
struct ImageViewInfo;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Scheduler;

namespace SceneResolution {
struct Size {
    u32 width = 1920;
    u32 height = 1080;
    bool operator==(const Size&) const = default;
};
} // namespace SceneResolution

class SceneTargets final : public SceneTargetObserver {
public:
    // A proxy bound in place of a native image.
    struct ProxyBinding {
        vk::Image image;
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        vk::ImageUsageFlags usage;
    };

    // Registers itself with the runtime as its scene-target observer until destroyed.
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                 VideoCore::TextureCache& texture_cache);
    ~SceneTargets() override;

    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    // Whether the image may render and be sampled through a proxy.
    bool Eligible(const VideoCore::Image& image) const;
    // Eligible, for 1920x1080 images only.
    bool EligibleScene(const VideoCore::Image& image) const;
    // The proxy extent of the image's mip level.
    vk::Extent2D ProxySize(const VideoCore::Image& image, u32 mip) const;

    // The proxy to bind as the colour or depth attachment of an eligible target.
    ProxyBinding Attachment(Common::SlotId image_id, const VideoCore::ImageViewInfo& view_info);
    // The current proxy to sample in place of the native image, if there is one.
    std::optional<ProxyBinding> SampleProxy(const VideoCore::Image& image,
                                            const VideoCore::ImageViewInfo& view_info);
    // For the texture-set memo: whether the proxy of `mip` holds the current contents, and the
    // layout a proxy that does is sampled in.
    bool ProxyCurrent(const VideoCore::Image& image, u32 mip, u32 levels) const;
    vk::ImageLayout PrepareSample(const VideoCore::Image& image, u32 mip);

    // Whether the image has proxies at all.
    bool HasProxies(const VideoCore::Image& image) const;

    void NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) override;

    SceneResolution::Size Size() const {
        return scene_size;
    }
    // Changes whenever the proxies are rebuilt.
    u64 Generation() const {
        return generation;
    }
    // Set while a proxy is being filled or resolved.
    bool Busy() const {
        return busy;
    }

    // Set by the draw path at the start of every scene-debug frame.
    bool debug = false;

private:
    Runtime& runtime;
    SceneResolution::Size scene_size{};
    u64 generation = 0;
    bool busy = false;
};

} // namespace Vulkan
