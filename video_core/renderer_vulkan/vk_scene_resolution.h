// Scene proxies: host images of the scene size that passes on the game's full-size render targets
// render into instead of the native images, kept coherent with them. A proxy is filled from its
// native image when it is not current, and a proxy drawn into is resolved back before anything
// else touches the native image. Depth formats the device cannot blit are copied by a full-screen
// draw that writes depth (and stencil) from the source texels.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class TextureCache;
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

    // The proxy of one mip level of one native image. `dirty` (drawn into, newer than the native
    // level) implies `current` (holds the level's present contents).
    struct Entry {
        Common::SlotId slot{};
        u64 uid = 0;
        u32 level = 0;
        VideoCore::UniqueImage image;
        std::vector<std::pair<VideoCore::ImageViewInfo, vk::UniqueImageView>> views;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool current = false;
        bool dirty = false;
    };

    // The live image in a slot, or null; a non-zero uid must also match the image's.
    using Lookup = std::function<VideoCore::Image*(Common::SlotId slot, u64 uid)>;

    // Both register themselves with the runtime as its scene-target observer until destroyed.
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                 VideoCore::TextureCache& texture_cache);
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime, Lookup lookup);
    ~SceneTargets() override;

    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    // Optimal-tiling features of the format, asked of the driver once per format.
    vk::FormatFeatureFlags Features(vk::Format format) const;
    bool Blittable(vk::Format format) const;
    // Whether the image is copied to and from its proxy by a draw rather than by a blit.
    bool ShaderResampled(const VideoCore::Image& image) const;

    // Whether the image may render and be sampled through a proxy.
    bool Eligible(const VideoCore::Image& image) const;
    // Eligible, for 1920x1080 images only.
    bool EligibleScene(const VideoCore::Image& image) const;
    // The proxy extent of the image's mip level.
    vk::Extent2D ProxySize(const VideoCore::Image& image, u32 mip) const;

    // Changes the scene size, dropping every proxy after resolving the dirty ones of live images.
    // False when the size is the one in force.
    bool SetSize(SceneResolution::Size size);
    // Resolves every dirty proxy of a live image into it.
    void ResolveAll();

    // The proxy of a live image's mip level, made and filled on demand.
    Entry& Get(Common::SlotId image_id, u32 mip);
    // A view on the proxy, made once per view description.
    vk::ImageView View(Entry& entry, const VideoCore::Image& image,
                       const VideoCore::ImageViewInfo& view_info);

    // The proxy to bind as the colour or depth attachment of an eligible target; the draw makes it
    // newer than the native image.
    ProxyBinding Attachment(Common::SlotId image_id, const VideoCore::ImageViewInfo& view_info);
    // Mip 0 of the proxy in the general layout for a reader at `stages` with `access`.
    ProxyBinding Read(Common::SlotId image_id, const VideoCore::ImageViewInfo& view_info,
                      vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    // The current proxy to sample in place of the native image, if there is one.
    std::optional<ProxyBinding> SampleProxy(const VideoCore::Image& image,
                                            const VideoCore::ImageViewInfo& view_info);
    // For the texture-set memo: whether the proxy of `mip` holds the current contents, and the
    // layout a proxy that does is sampled in.
    bool ProxyCurrent(const VideoCore::Image& image, u32 mip, u32 levels) const;
    vk::ImageLayout PrepareSample(const VideoCore::Image& image, u32 mip);

    // Whether the image has proxies at all.
    bool HasProxies(const VideoCore::Image& image) const;

    // The native image is about to be accessed: a dirty proxy is resolved first, and a write
    // leaves the proxies out of date.
    void NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) override;
    // The native image is freed: its proxies are dropped, whatever they held.
    void ImageFreed(const VideoCore::Image& image) override;

    // Fills the proxy from its native level, or resolves it back with `resolve`.
    void Copy(Entry& entry, VideoCore::Image& image, bool resolve);
    // Records one layout barrier on the proxy.
    void Transition(Entry& entry, vk::ImageAspectFlags aspects, vk::ImageLayout layout,
                    vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);

    // The depth copy by draw: the resample pipeline of a depth format, made on first use, and one
    // resample from `src` (shader-read-only) into `dst` (depth-stencil attachment) at `extent`.
    vk::Pipeline ResamplePipeline(vk::Format format, bool stencil);
    void Resample(vk::Image src, vk::Image dst, const VideoCore::Image& native,
                  vk::Extent2D extent);
    std::size_t ResamplePipelineCount() const {
        return resample_pipelines.size();
    }
    // Stencil is carried by nine masked passes instead of shader stencil export.
    bool StencilBits() const {
        return stencil_bits;
    }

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
    std::size_t EntryCount() const {
        return entries.size();
    }

    // Seams for tests: the feature mask a format answers with and whether the device is taken to
    // export stencil, for the eligibility rules.
    void SetFeatures(vk::Format format, vk::FormatFeatureFlags features);
    void SetStencilExport(bool supported) {
        stencil_export = supported;
    }

    // Set by the draw path at the start of every scene-debug frame: fills and resolves print a line.
    bool debug = false;

private:
    struct MemoSlot {
        u64 key = 0;
        Entry* entry = nullptr;
    };
    struct ResamplePipelineEntry {
        vk::Format format;
        bool stencil;
        vk::UniquePipeline pipeline;
    };

    static u64 Key(u64 uid, u32 mip) {
        return u64{mip} | uid << 4;
    }
    VideoCore::Image& LiveImage(Common::SlotId image_id) const;
    // The entry of a sampled image's level when the image may be sampled through a proxy.
    Entry* SampledEntry(const VideoCore::Image& image, u32 mip, u32 levels) const;
    void ClearMemo();
    void CopyByBlit(Entry& entry, VideoCore::Image& image, bool resolve);
    void CopyByDraw(Entry& entry, VideoCore::Image& image, bool resolve);
    void CreateResampleResources();
    void DestroyResampleResources();

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    Lookup lookup;
    SceneResolution::Size scene_size{};
    std::unordered_map<u64, std::unique_ptr<Entry>> entries;
    bool busy = false;
    bool stencil_bits = false;
    bool stencil_export = false;
    u64 generation = 0;

    mutable std::array<u32, 256> features{};
    mutable std::bitset<256> features_known;
    mutable std::unordered_map<vk::Format, u32> extension_features;

    std::array<MemoSlot, 8> memo{};
    u32 memo_counter = 0;

    vk::ShaderModule fs_tri_vert;
    vk::ShaderModule depth_resample_frag;
    vk::ShaderModule depth_stencil_resample_frag;
    vk::ShaderModule depth_stencil_bits_frag;
    vk::UniqueDescriptorSetLayout resample_set_layout;
    vk::UniquePipelineLayout resample_layout;
    std::vector<ResamplePipelineEntry> resample_pipelines;
};

} // namespace Vulkan
