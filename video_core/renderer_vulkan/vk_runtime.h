// The transfer and barrier layer of the GPU side: every copy, fill, upload, download, resolve and
// clear outside a draw, recorded on the draw scheduler. Buffer accesses are noted as ranges and
// image layout changes collected, and both are emitted as one pipeline barrier only when an access
// is about to meet an earlier one.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_barrier_batch.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
class Buffer;
class BlitHelper;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Scheduler;
class GpuProfiler;

// What the scene-scaling targets do before an image operation: make the image itself, not a
// reduced-size proxy, hold the newest contents, and for a write mark its proxies out of date.
class SceneTargetObserver {
public:
    virtual ~SceneTargetObserver() = default;
    virtual void NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) = 0;
    // The texture cache frees the image: whatever stands in for it goes too.
    virtual void ImageFreed(const VideoCore::Image& image) = 0;
};

// Records the runtime's barrier batches through the scheduler's record protocol.
class SchedulerBarrierSink final : public BarrierSink {
public:
    explicit SchedulerBarrierSink(Scheduler& scheduler_) : scheduler{scheduler_} {}
    void EndRendering() override;
    void PipelineBarrier(const vk::MemoryBarrier2* memory_barrier,
                         std::span<const vk::ImageMemoryBarrier2> image_barriers) override;

private:
    Scheduler& scheduler;
};

class Runtime {
public:
    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Advances the staging pool's frame; once per queue submission.
    void TickFrame();

    // ---- Buffers and barriers ----

    // Notes that work recorded after this point accesses `size` bytes at `offset` of the buffer.
    // Records nothing; callers flush first when IsBufferAccessed reports a hazard.
    void AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                      vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    // True when a write noted since the last flush overlaps the range; for `is_write` also a read.
    bool IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                          bool is_write) const;
    // Emits every pending barrier as one dependency.
    void FlushBarriers();

    void CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                    std::span<const vk::BufferCopy> regions);
    // `offset` and `size` follow Vulkan's fill rules (multiples of 4, or the whole size).
    void FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value);
    // Writes one 32-bit word.
    void InlineData(const VideoCore::Buffer* buffer, u64 offset, u32 value);

    // ---- Image layouts, uploads and downloads ----

    // Adds the barriers that bring the image (or the range) into `layout` for `access`; records
    // nothing. True when barriers were added: the caller flushes before the work that needs them.
    bool Transit(VideoCore::Image* image, vk::ImageLayout layout, vk::PipelineStageFlags2 stages,
                 vk::AccessFlags2 access,
                 std::optional<VideoCore::SubresourceRange> range = std::nullopt);
    void UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                     std::span<const vk::BufferImageCopy> regions);
    void DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                       std::span<const vk::BufferImageCopy> regions);

    // ---- Resolves, clears and multisample backings ----

    // Resolves (or copies, from a single-sampled source) level 0 of the source's layers.
    void ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                      const VideoCore::SubresourceRange& src_range,
                      const VideoCore::SubresourceRange& dst_range);
    void ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                    const vk::ClearValue& value);
    // Makes the image's backing of `samples` current, carrying the contents across with `copy`.
    void SetBackingSamples(VideoCore::Image* image, u32 samples, bool copy);

    // ---- Image-to-image copies ----

    void CopyImage(VideoCore::Image* src, VideoCore::Image* dst);
    void CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice);
    void CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, vk::Extent3D extent);
    void CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                          const VideoCore::SubresourceRange& range);
    void CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                             const VideoCore::Buffer* buffer, u64 offset);
    // Between a colour and a depth image; pairs it cannot copy are logged and left alone.
    void CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst);

    // ---- Hooks and neighbours ----

    // Called before any image's barrier state is read or changed (the bind helper's join).
    void SetPreOpHook(void (*hook)(void*), void* data) {
        pre_op_hook = hook;
        pre_op_hook_data = data;
    }
    bool HasPreOpHook() const {
        return pre_op_hook != nullptr;
    }
    // Calls the pre-operation hook when one is set.
    void RunPreOpHook() {
        if (pre_op_hook != nullptr) {
            pre_op_hook(pre_op_hook_data);
        }
    }
    // The fragment-shader passes for multisampled copies: the runtime's own unless replaced.
    void SetBlitHelper(VideoCore::BlitHelper* helper) {
        blit_helper = helper;
    }

    // Labels one transfer in the GPU timestamp profiler while it lives.
    class TransferMark {
    public:
        TransferMark(Runtime& runtime, const char* kind, const VideoCore::Image& image);
        ~TransferMark();
        TransferMark(const TransferMark&) = delete;
        TransferMark& operator=(const TransferMark&) = delete;

        // The profiler label of a transfer of that kind, format and size.
        static u64 LabelId(const char* kind, vk::Format format, u32 width, u32 height);

    private:
        GpuProfiler* profiler = nullptr;
        u64 end_label = 0;
    };

    static constexpr const char* KIND_UPLOAD = "image upload";
    static constexpr const char* KIND_DOWNLOAD = "image download";
    static constexpr const char* KIND_ALIAS_COPY = "image alias copy";

    Scheduler& GetScheduler() {
        return scheduler;
    }
    StagingBufferPool& GetStagingPool() {
        return staging_pool;
    }
    BarrierBatch& Barriers() {
        return barriers;
    }

    // Set by the scene-targets object while it exists.
    SceneTargetObserver* scene_targets = nullptr;

private:
    // The common step of every image operation; true when barriers were added.
    bool PrepareImage(VideoCore::Image* image, vk::ImageLayout layout, vk::AccessFlags2 access,
                      vk::PipelineStageFlags2 stages,
                      std::optional<VideoCore::SubresourceRange> range = std::nullopt);
    void PrepareCopy(VideoCore::Image* src, VideoCore::Image* dst);
    bool IsRangeWritten(const VideoCore::Buffer* buffer, u64 offset, u64 size) const;
    bool IsRangeRead(const VideoCore::Buffer* buffer, u64 offset, u64 size) const;
    void RecordImageCopy(VideoCore::Image* src, VideoCore::Image* dst, const vk::ImageCopy& region);
    // Buffer-image copies take single-sampled images only. Makes current the backing a buffer copy
    // of the image uses: its own, or for a multisampled image the single-sampled one, which holds
    // the first samples' contents with `keep`. Returns the sample count of the backing that was
    // current, for RestoreBacking; nothing (with a line the first time) when a multisampled image
    // cannot change sample count with its contents: the copy is then skipped.
    std::optional<u32> SetBufferCopyBacking(VideoCore::Image* image, bool keep, const char* what);
    // After a buffer copy of a multisampled image: `written` data expands into every sample of its
    // own backing; after a read the backing of `samples_before`, which still holds the contents,
    // is current again.
    void RestoreBacking(VideoCore::Image* image, u32 samples_before, bool written);

    void (*pre_op_hook)(void*) = nullptr;
    void* pre_op_hook_data = nullptr;
    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::BlitHelper* blit_helper = nullptr;
    StagingBufferPool staging_pool;
    SchedulerBarrierSink barrier_sink;
    BarrierBatch barriers;
    std::unique_ptr<VideoCore::BlitHelper> own_blit_helper;
};

} // namespace Vulkan
