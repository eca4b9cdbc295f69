// The presenter stand-in with the draw side behind it: frames are still the stand-in's tokens, but
// the device, the draw scheduler, the transfer runtime and the rasterizer exist, so the command
// processor's draws, DMA and markers reach the rasterizer.
#include <memory>

#include "common/settings.h"
#include "video_core/presenter_interface.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

class DrawSidePresenter final : public PresenterInterface {
public:
    DrawSidePresenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool)
        : instance{window, EmulatorSettingsImpl::GetGpuId(),
                   EmulatorSettingsImpl::IsVkValidationEnabled(), false},
          draw_scheduler{instance, true}, runtime{instance, draw_scheduler},
          rasterizer{std::make_unique<Vulkan::Rasterizer>(instance, draw_scheduler, runtime,
                                                          liverpool)} {}

    // Finish runs while the rasterizer's caches still exist. The explicit reset then takes the
    // rasterizer down ahead of frames, which member order alone would destroy first.
    ~DrawSidePresenter() override {
        draw_scheduler.Finish();
        rasterizer.reset();
    }

    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                                u64 address) override {
        return frames->PrepareFrame(group, address);
    }
    Vulkan::Frame* PrepareBlankFrame(bool on_present_scheduler) override {
        return frames->PrepareBlankFrame(on_present_scheduler);
    }
    Vulkan::Frame* PrepareLastFrame() override {
        return frames->PrepareLastFrame();
    }
    void Present(Vulkan::Frame* frame, bool reuse) override {
        frames->Present(frame, reuse);
    }
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                 u64 address) override {
        frames->RegisterVideoOutSurface(group, address);
    }
    bool IsHdrSupported() const override {
        return frames->IsHdrSupported();
    }
    void SetHDR(bool enable) override {
        frames->SetHDR(enable);
    }
    void SetPostProcessGamma(float gamma) override {
        frames->SetPostProcessGamma(gamma);
    }
    void SetPostProcessHdr(u32 hdr) override {
        frames->SetPostProcessHdr(hdr);
    }
    void OnFlip(u64 address) override {
        frames->OnFlip(address);
    }
    void AddDisplayBuffer(u64 address) override {
        frames->AddDisplayBuffer(address);
    }

private:
    // Declared in the order they are built; they go in reverse.
    Vulkan::Instance instance;
    Vulkan::Scheduler draw_scheduler;
    Vulkan::Runtime runtime;
    // Keeps references to the three members above and uses the scheduler and runtime in its
    // destructor, so it must stay below them.
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
    // This is the overload without arguments, not the factory below, so building the member does
    // not recurse.
    std::unique_ptr<PresenterInterface> frames = CreateStandinPresenter();
};

} // namespace

// The command processor must not be null, which the rasterizer's constructor asserts, and must
// outlive the presenter, because the rasterizer's destructor still calls it.
std::unique_ptr<PresenterInterface> CreateStandinPresenter(Frontend::WindowSDL& window,
                                                           AmdGpu::Liverpool* liverpool) {
    return std::make_unique<DrawSidePresenter>(window, liverpool);
}

} // namespace VideoCore
