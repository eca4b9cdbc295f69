// The root object of the GPU side: it builds the device, the three schedulers, the swapchain, the
// transfer runtime and the rasterizer, decides how pipelines are warmed up, and turns each flipped
// display buffer into a frame slot through the host passes and shows it in the window. Video out is
// its only client after start-up: it registers display buffers, prepares frames on the thread that
// submits a flip and presents them on its presenter-job thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/presenter_interface.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_presenter_rules.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace AmdGpu {
class Liverpool;
struct ColorBuffer;
} // namespace AmdGpu

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Rasterizer;

class Presenter final : public VideoCore::PresenterInterface, private PipelineCache::LoadingScreen {
public:
    // Builds everything for the window and the command processor; may block for the whole warm-up
    // of stored pipelines behind loading frames.
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);
    ~Presenter() override;

    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // ---- Video out ----

    // Fills a slot from the display buffer (or the upscaler's host image for it) through the host
    // passes. The thread that submits the flip; waits while every slot is out and, with a
    // frames-ahead limit, until the GPU has caught up.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                        u64 address) override;
    // A slot cleared to transparent black, recorded on the present scheduler (true) or the draw
    // scheduler (false).
    Frame* PrepareBlankFrame(bool on_present_scheduler) override;
    // The slot last handed back by Present, made ready to be shown again; null before the first.
    Frame* PrepareLastFrame() override;
    // Shows the slot aspect-fitted in the window, takes a pending screenshot of it and, unless
    // `reuse` (a slot from PrepareLastFrame), hands it back. The presenter-job thread.
    void Present(Frame* frame, bool reuse) override;
    // Records the address as a video-out buffer and makes or touches its image.
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                 u64 address) override;
    bool IsHdrSupported() const override;
    void SetHDR(bool enable) override;
    void SetPostProcessGamma(float gamma) override;
    void SetPostProcessHdr(u32 hdr) override;
    void OnFlip(u64 address) override;
    void AddDisplayBuffer(u64 address) override;

    // ---- Loading frames ----

    // Presents one frame holding only the overlay; nothing while the window has no area or no
    // image can be acquired. Returns once the frame is complete on the GPU.
    void PresentLoadingFrame() override;
    void SetLoading(bool shown, u32 done, u32 total) override;

    // ---- Queries ----

    // Whether the colour buffer's guest address is that of a registered display buffer.
    bool IsVideoOutSurface(const AmdGpu::ColorBuffer& color_buffer) const;
    // Applies the frame-size rule to a window of `width` x `height`; slots taken from now on get
    // the new size.
    void SetExpectedGameSize(int width, int height);
    // The size new slots get.
    PresenterRules::FrameSize FrameSize() const {
        return {frame_width.load(std::memory_order_relaxed),
                frame_height.load(std::memory_order_relaxed)};
    }
    // Takes a free slot of the current size, waiting until one is free and its present is done.
    Frame* GetRenderFrame();

    const Instance& GetInstance() const {
        return instance;
    }
    Rasterizer& GetRasterizer() {
        return *rasterizer;
    }
    Swapchain& GetSwapchain() {
        return swapchain;
    }
    Scheduler& GetDrawScheduler() {
        return draw_scheduler;
    }
    Scheduler& GetPresentScheduler() {
        return present_scheduler;
    }
    u32 FrameCount() const {
        return static_cast<u32>(frames.size());
    }
    const Frame& GetFrame(u32 index) const {
        return frames[index];
    }
    u32 FreeFrameCount() const;

private:
    void RecreateFrame(Frame* frame, u32 width, u32 height);
    // Waits until the slot's last present has completed; a lost device stops the process.
    void WaitPresentDone(const Frame& frame) const;
    void HandBack(Frame* frame);
    // The texture-cache request of a display buffer, as registration and preparation make it.
    static VideoCore::TextureCache::ImageDesc DisplayBufferDesc(
        const Libraries::VideoOut::BufferAttributeGroup& group, u64 address);
    // The view the host passes read the game image through: the upscaler's host image or the
    // display buffer's image, made ready on `cmd`. Fills the source size; `dump` dumps the display
    // buffer's image first.
    vk::ImageView PrepareSource(vk::CommandBuffer cmd, bool use_upscaler,
                                const TemporalUpscaler::Display& display,
                                Common::SlotId image_id, vk::Format view_format,
                                vk::Extent2D& size, bool dump);
    // Whether the frame being prepared is to be dumped: the trigger file existed and is gone.
    bool TakeDumpTrigger() const;
    // Title mode prints the image and slot sizes and the spatial options when they change.
    void LogTitleImage(vk::Extent2D source, const Frame& frame,
                       const HostPasses::FsrPass::Settings& settings);
    // Brings the swapchain in step with the window's size and the vsync setting.
    void FollowWindow();
    // Acquires a swapchain image, rebuilding once and retrying when the swapchain asks for it.
    bool AcquireImage();
    // Submits `info` with the acquired image's present-ready signal and presents the image, under
    // the submit mutex; a present that asks for a rebuild rebuilds at the window's size.
    void SubmitAndPresent(Scheduler& scheduler, SubmitInfo& info);

    // The game image's width over height; written where frames are prepared, read by Present.
    std::atomic<f32> image_aspect{16.0f / 9.0f};
    std::atomic<u32> frame_width{1920};
    std::atomic<u32> frame_height{1080};
    Frontend::WindowSDL& window;
    Instance instance;
    HostPasses::FsrPass::Settings fsr_settings{true, true, 0.25f, false, false};
    // The post-processing settings other threads write: the game's gamma (a guest thread) and the
    // flipped frame's HDR flag (the presenter-job thread); the preparing thread reads them.
    std::atomic<f32> pp_gamma{1.0f};
    std::atomic<u32> pp_hdr{0};
    AmdGpu::Liverpool* liverpool;
    Scheduler draw_scheduler;
    PresenterRules::FramePacer pacer;
    Scheduler present_scheduler;
    Scheduler last_frame_scheduler;
    Swapchain swapchain;
    // The swapchain's HDR state as the preparing thread reads it; Present's thread changes it.
    std::atomic<bool> hdr_enabled{false};
    // Shaders can write the slots' format: the last upscaling or sharpening pass then writes the
    // slot itself, converted for display, in place of the post-processing draw.
    bool slots_take_shader_writes = false;
    Runtime runtime;
    std::unique_ptr<Rasterizer> rasterizer;
    VideoCore::TextureCache& texture_cache;
    // The passes hand their images back through the draw scheduler, so they go before it.
    HostPasses::FsrPass fsr_pass;
    HostPasses::PostProcessingPass pp_pass;
    std::vector<Frame> frames;
    std::queue<Frame*> free_queue;
    Frame* last_frame = nullptr;
    mutable std::mutex free_mutex;
    std::condition_variable free_cv;
    // Appended on the guest thread that registers buffers, searched on the GPU thread.
    std::vector<u64> video_out_addresses;
    mutable std::shared_mutex video_out_mutex;

    // Frame dumps: the trigger file (ORVEX_FRAME_DUMP_TRIGGER) and the next dump's index.
    std::string frame_dump_trigger;
    int frame_dump_index = 0;
    // What the title-mode line last printed.
    u32 logged_width = 0;
    u32 logged_height = 0;
    int logged_aa = -1;
    int logged_fsr = -1;
};

} // namespace Vulkan
