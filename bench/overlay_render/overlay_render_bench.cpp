// The CPU time of one overlay Render at 1920x1080 with every performance item and a notice, on the
// presenter's thread, against building the same ImGui frame without recording it: the cost of the
// overlay's own renderer (vertex upload and draw commands) on top of ImGui. Goal: ratio at most
// 1.5. Runs on the software driver (lavapipe) unless VK_ICD_FILENAMES names another.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench/support/paired_batches.h"
#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

constexpr u32 Width = 1920, Height = 1080;
constexpr int CallsPerCommandBuffer = 100;

// A swapchain-like image to record into; nothing recorded is ever submitted.
struct Recording {
    explicit Recording(Vulkan::Instance& instance_) : instance{instance_}, device{instance_.GetDevice()} {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = vk::Format::eB8G8R8A8Unorm;
        info.extent = vk::Extent3D{Width, Height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.usage = vk::ImageUsageFlagBits::eColorAttachment;
        Vulkan::AllocationCreateInfo placement{};
        placement.usage = Vulkan::MemoryUsage::AutoPreferDevice;
        Vulkan::Check(instance.GetAllocator()->CreateImage(info, placement, &image, &allocation, nullptr));
        view = Vulkan::Check(device.createImageView({{}, image, vk::ImageViewType::e2D, info.format, {},
                                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
        pool = Vulkan::Check(device.createCommandPool(
            {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()}));
        cmd = Vulkan::Check(device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
        Vulkan::Check(cmd.begin(vk::CommandBufferBeginInfo{}));
    }

    // One Render; the command buffer starts over now and then so that it does not grow without end.
    void Render() {
        if (++calls % CallsPerCommandBuffer == 0) {
            Vulkan::Check(cmd.end());
            Vulkan::Check(cmd.reset());
            Vulkan::Check(cmd.begin(vk::CommandBufferBeginInfo{}));
        }
        OrvexOverlay::Render(cmd, view, vk::Extent2D{Width, Height});
    }

    Vulkan::Instance& instance;
    vk::Device device;
    vk::Image image;
    Vulkan::Allocation* allocation = nullptr;
    vk::ImageView view;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    int calls = 0;
};

Recording& Shared() {
    static Recording* recording = [] {
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        auto* instance = new Vulkan::Instance(-1, false);
        OrvexOverlay::Init(*instance, vk::Format::eB8G8R8A8Unorm, 3);
        auto& settings = OrvexSettings::Get();
        settings.show_fps = true;
        settings.overlay_items = 0x7F;
        settings.overlay_layout = 1;
        OrvexOverlay::ShowNotice("Screenshot saved: user/screenshots/orvex_0001.png", 1'000'000'000);
        return new Recording(*instance);
    }();
    return *recording;
}

void BM_OverlayRenderRatio(benchmark::State& state) {
    Recording& recording = Shared();
    Bench::RunPairedBatches(
        state, "render_ns", "imgui_frame_ns", [&] { recording.Render(); },
        [] {
            std::scoped_lock lock{OrvexOverlay::imgui_mutex};
            OrvexOverlay::BuildFrame(Width, Height, 16.6f);
        });
}
BENCHMARK(BM_OverlayRenderRatio)->Threads(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
