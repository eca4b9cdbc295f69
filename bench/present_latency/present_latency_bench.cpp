// Flip to shown: from PrepareFrame of a 1920x1080 display buffer to the present-done fence of its
// frame slot, against a plain Vulkan loop on the same swapchain that does the same GPU work (the
// host passes' compute pass and full-screen draw into an image, the blit into the swapchain image,
// the present and a fence). Both run on an X server of the program's own, alternating in batches so
// that both see the same machine load; the goal is a ratio of at most 1.2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "bench/support/guest_memory.h"
#include "common/elf_info.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/shim/window.h"
#include "tests/support/xvfb_server.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/host_pass_common.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_presenter_rules.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr u32 WIDTH = 1920;
constexpr u32 HEIGHT = 1080;
constexpr u64 GUEST_BUFFER = 0x10'0000'0000ull + 0x4000'0000ull;
// The picture takes 1920 * 1080 * 4 = 8,294,400 bytes, just under the 8,388,608 mapped here. A
// larger WIDTH or HEIGHT needs this raised too, or the fill loop in main writes past the mapping.
constexpr u64 BUFFER_BYTES = 0x80'0000;
constexpr int BATCH = 5;
// Each side gets 5 * 4 = 20 timed frames; the warm-up frames come on top and are not counted.
constexpr int BATCHES = 4;

using Clock = std::chrono::steady_clock;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The plain loop: its own source and target images, passes, command buffer and fence on the
// presenter's device and swapchain.
class PlainLoop {
public:
    // Borrows the presenter's instance, device and swapchain, so the presenter must outlive the
    // loop. The initializers read members set before them (device and scheduler both need
    // instance), which ties them to the declaration order below.
    explicit PlainLoop(Vulkan::Presenter& presenter_)
        : presenter{presenter_}, instance{presenter_.GetInstance()}, device{instance.GetDevice()},
          scheduler{instance, false} {
        const vk::Format format = presenter.GetSwapchain().GetSurfaceFormat().format;
        source = MakeImage(vk::Format::eR8G8B8A8Unorm, source_allocation);
        // The image is UNORM but is sampled through an sRGB view, so reads come back linear.
        // Vulkan allows the differing view format only because MakeImage sets eMutableFormat.
        source_view = MakeView(source, vk::Format::eR8G8B8A8Srgb);
        target.image = MakeImage(format, target.allocation);
        target.image_view = MakeView(target.image, format);
        target.width = WIDTH;
        target.height = HEIGHT;
        target.format = format;
        fsr_pass.Create(device, instance.GetAllocator(), scheduler, 1,
                        Vulkan::HostPasses::ChooseFsrPrecision(instance));
        pp_pass.Create(device, format);
        // Frame resets its one command buffer by itself, which a pool permits only with
        // eResetCommandBuffer.
        const vk::CommandPoolCreateInfo pool_info{vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                                  instance.GetQueueFamilyIndex()};
        pool = device.createCommandPool(pool_info).value;
        cmd = device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
        // Created unsignalled, as a submit requires; Frame puts it back in that state after each
        // wait.
        fence = device.createFence({}).value;
    }

    // The GPU has to be idle before anything is destroyed. Views go before the images they look
    // at, and destroying the pool frees the command buffer with it.
    ~PlainLoop() {
        (void)device.waitIdle();
        device.destroyFence(fence);
        device.destroyCommandPool(pool);
        device.destroyImageView(source_view);
        device.destroyImageView(target.image_view);
        instance.GetAllocator()->Free(source, source_allocation);
        instance.GetAllocator()->Free(target.image, target.allocation);
    }

    // One frame: passes, blit, present, fence.
    void Frame(const Vulkan::HostPasses::FsrPass::Settings& fsr_settings) {
        Vulkan::Swapchain& swapchain = presenter.GetSwapchain();
        // Leaving here is harmless for the next call: nothing has been recorded or submitted yet,
        // and the fence is still unsignalled.
        if (!swapchain.AcquireNextImage()) {
            swapchain.Recreate(WIDTH, HEIGHT);
            return;
        }
        const vk::Image image = swapchain.GetImage(swapchain.GetImageIndex());
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        using Vulkan::HostPasses::ColorImageBarrier;
        using Vulkan::HostPasses::RecordBarriers;
        RecordBarriers(cmd, ColorImageBarrier(source, Layout::eUndefined, Layout::eShaderReadOnlyOptimal,
                                              Stage::eAllCommands, AccessBit::eNone, Stage::eAllCommands,
                                              AccessBit::eShaderRead));
        // eUndefined as the old layout drops last frame's pixels, so the transfer layout the
        // target was left in needs no tracking. The first frame, on a fresh image, takes the same
        // path.
        RecordBarriers(cmd, ColorImageBarrier(target.image, Layout::eUndefined, Layout::eColorAttachmentOptimal,
                                              Stage::eAllCommands, AccessBit::eNone,
                                              Stage::eColorAttachmentOutput, AccessBit::eColorAttachmentWrite));
        const vk::Extent2D size{WIDTH, HEIGHT};
        // Input and output size are the same, so nothing is upscaled. The view returned here, not
        // source_view, is what the post-processing pass samples.
        const vk::ImageView passed = fsr_pass.Render(cmd, source_view, size, size, fsr_settings, false);
        pp_pass.Render(cmd, passed, size, target, {1.0f, 0, 0});
        // The old layout is eGeneral although the target went in as a colour attachment, so this
        // barrier counts on the post-processing pass leaving it in eGeneral. If the layout after
        // that pass changes, this line must follow.
        RecordBarriers(cmd, ColorImageBarrier(target.image, Layout::eGeneral, Layout::eTransferSrcOptimal,
                                              Stage::eAllCommands, AccessBit::eColorAttachmentWrite,
                                              Stage::eTransfer, AccessBit::eTransferRead));
        RecordBarriers(cmd, ColorImageBarrier(image, Layout::eUndefined, Layout::eTransferDstOptimal,
                                              Stage::eAllCommands, AccessBit::eNone, Stage::eTransfer,
                                              AccessBit::eTransferWrite));
        // The extent is read back each frame because a Recreate may give a swapchain of another
        // size than WIDTH by HEIGHT; the blit region is fitted to what is really there.
        const vk::Extent2D extent = swapchain.GetExtent();
        cmd.blitImage(target.image, Layout::eTransferSrcOptimal, image, Layout::eTransferDstOptimal,
                      Vulkan::MakeImageBlitFit(WIDTH, HEIGHT, static_cast<int>(extent.width),
                                               static_cast<int>(extent.height)),
                      vk::Filter::eLinear);
        // An image must be in ePresentSrcKHR when it is presented. No destination access is named,
        // since the semaphore signalled by the submit orders the present after this barrier.
        RecordBarriers(cmd, ColorImageBarrier(image, Layout::eTransferDstOptimal, Layout::ePresentSrcKHR,
                                              Stage::eTransfer, AccessBit::eTransferWrite,
                                              Stage::eAllCommands, AccessBit::eNone));
        (void)cmd.end();
        const vk::Semaphore acquired = swapchain.GetImageAcquiredSemaphore();
        const vk::Semaphore ready = swapchain.GetPresentReadySemaphore();
        // Waiting at all stages keeps even the first layout change of the swapchain image from
        // starting before the acquire has finished.
        const vk::PipelineStageFlags wait_stage = vk::PipelineStageFlagBits::eAllCommands;
        const vk::SubmitInfo submit{acquired, wait_stage, cmd, ready};
        {
            // Vulkan wants submits and presents on one queue serialized by the caller, and the
            // scheduler's static mutex is shared with other users of the queue. It covers both
            // calls, and a Recreate after a failed present is handed the lock while it is still
            // held.
            std::unique_lock lock{Vulkan::Scheduler::submit_mutex};
            (void)instance.GetGraphicsQueue().submit(submit, fence);
            if (!swapchain.Present()) {
                swapchain.Recreate(WIDTH, HEIGHT, lock);
            }
        }
        (void)device.waitForFences(fence, VK_TRUE, std::numeric_limits<u64>::max());
        (void)device.resetFences(fence);
        (void)cmd.reset({});
    }

private:
    // Returns the image and fills in the allocation it is bound to. The caller owns both and gives
    // them back together through the allocator's Free. Failure ends the program, so callers need
    // no null check.
    vk::Image MakeImage(vk::Format format, Vulkan::Allocation*& allocation) {
        const vk::ImageCreateInfo info{vk::ImageCreateFlagBits::eMutableFormat,
                                       vk::ImageType::e2D,
                                       format,
                                       vk::Extent3D{WIDTH, HEIGHT, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                                           vk::ImageUsageFlagBits::eSampled |
                                           vk::ImageUsageFlagBits::eColorAttachment,
                                       vk::SharingMode::eExclusive,
                                       {},
                                       Layout::eUndefined};
        Vulkan::AllocationCreateInfo alloc{};
        alloc.usage = Vulkan::MemoryUsage::AutoPreferDevice;
        vk::Image image;
        if (instance.GetAllocator()->CreateImage(info, alloc, &image, &allocation, nullptr) != vk::Result::eSuccess) {
            std::fprintf(stderr, "present_latency_bench: no image memory\n");
            std::exit(1);
        }
        return image;
    }
    // The view covers one mip level and one layer, all that MakeImage creates. Its format may
    // differ from the image's own.
    vk::ImageView MakeView(vk::Image image, vk::Format format) {
        const vk::ImageViewCreateInfo info{
            {}, image, vk::ImageViewType::e2D, format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        return device.createImageView(info).value;
    }

    Vulkan::Presenter& presenter;
    const Vulkan::Instance& instance;
    // A plain handle: dropping it does not destroy the device, which is still the presenter's.
    vk::Device device;
    Vulkan::Scheduler scheduler;
    vk::Image source;
    Vulkan::Allocation* source_allocation = nullptr;
    vk::ImageView source_view;
    // Of this frame only the image, view, allocation, size and format are filled in. Its
    // synchronization members stay unused, because this loop waits on its own fence.
    Vulkan::Frame target{};
    Vulkan::HostPasses::FsrPass fsr_pass;
    Vulkan::HostPasses::PostProcessingPass pp_pass;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    vk::Fence fence;
};

} // namespace

int main() {
    auto server = std::make_unique<orvex::test::XvfbServer>("1920x1080x24");
    if (server->display().empty()) {
        std::fprintf(stderr, "present_latency_bench: could not start Xvfb (install xvfb)\n");
        return 1;
    }
    // The display variables are set before the window is made, so that SDL connects to the private
    // X server and not to the user's desktop.
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    // The last argument 0 keeps a driver choice already in the environment; otherwise the software
    // driver lavapipe is selected.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    // The pipeline cache and screenshots go to a user directory of the run's own.
    char user_dir[] = "/tmp/orvex-present-bench-XXXXXX";
    // mkdtemp writes the final name over the X's in place, which is why user_dir is a writable
    // array and not a pointer to a literal.
    if (mkdtemp(user_dir) == nullptr) {
        std::fprintf(stderr, "present_latency_bench: no temporary directory\n");
        return 1;
    }
    setenv("ORVEX_GPU_USER_DIR", user_dir, 1);
    Bench::MapGuestMemoryOrExit(GUEST_BUFFER, BUFFER_BYTES, "present_latency_bench");
    // The guest address doubles as a host pointer, which holds only after the mapping above has
    // succeeded.
    auto* texels = reinterpret_cast<u32*>(GUEST_BUFFER);
    for (u32 i = 0; i < WIDTH * HEIGHT; ++i) {
        texels[i] = (i % WIDTH) < WIDTH / 2 ? 0xFFC08040u : 0xFF0000FFu;
    }
    Common::ElfInfo::Fill("Present latency", "BENCH0001", 0, 0);
    // Without vsync a present does not wait for the next refresh, which would otherwise hide the
    // cost being measured. Both settings are in place before the presenter is built.
    OrvexSettings::Get().vsync = false;
    OrvexSettings::Get().frames_queued = 0;

    Frontend::WindowSDL window{WIDTH, HEIGHT, "present latency"};
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    auto presenter = std::make_unique<Vulkan::Presenter>(window, liverpool.get());
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.is_occupied = true;
    // Linear tiling matches the fill loop above, which stores the texels row after row with no gap
    // between rows.
    group.attrib = {Libraries::VideoOut::PixelFormat::A8B8G8R8Srgb, Libraries::VideoOut::TilingMode::Linear,
                    0, WIDTH, HEIGHT, WIDTH, 0, 0, 0};
    presenter->RegisterVideoOutSurface(group, GUEST_BUFFER);
    PlainLoop plain{*presenter};
    const OrvexSettings::Values& settings = OrvexSettings::Get();
    // Taken from the same settings object as the host's own, so that both sides run the passes
    // alike. It is a snapshot: a later change to the settings would not reach the plain loop.
    const Vulkan::HostPasses::FsrPass::Settings fsr_settings{
        settings.fsr1.load(), settings.rcas.load(),
        Vulkan::PresenterRules::RcasAttenuation(settings.rcas_strength.load()), settings.spatial_aa.load(), false};

    // One measured flip, from the request for the frame to its fence. The fence handle is copied
    // out before Present, so the frame itself is not touched after it has been handed over.
    auto presented = [&] {
        Vulkan::Frame* frame = presenter->PrepareFrame(group, GUEST_BUFFER);
        const vk::Fence done = frame->present_done;
        presenter->Present(frame, false);
        (void)presenter->GetInstance().GetDevice().waitForFences(done, VK_TRUE, std::numeric_limits<u64>::max());
    };
    // Warm both up: pipelines, slot images and the swapchain's images.
    for (int i = 0; i < 5; ++i) {
        presented();
        plain.Frame(fsr_settings);
    }
    Clock::duration measured{}, baseline{};
    for (int batch = 0; batch < BATCHES; ++batch) {
        // The middle time stamp closes one side and opens the other, so no time falls between
        // them. Frames end in a fence wait, which keeps GPU work of one batch out of the next
        // one's time.
        const auto begin = Clock::now();
        for (int i = 0; i < BATCH; ++i) {
            presented();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < BATCH; ++i) {
            plain.Frame(fsr_settings);
        }
        const auto end = Clock::now();
        measured += middle - begin;
        baseline += end - middle;
    }
    // Only the per-frame figures need the count; both sides have the same number of frames, so it
    // cancels in the ratio. Totals of 30 ms and 25 ms print as 1.500, 1.250 and 1.200.
    const double frames = BATCH * BATCHES;
    std::printf("present_latency: flip to shown %.3f ms, plain Vulkan loop %.3f ms, ratio %.3f (goal <= 1.2)\n",
                Milliseconds(measured) / frames, Milliseconds(baseline) / frames,
                Milliseconds(measured) / Milliseconds(baseline));
    // std::_Exit does not flush stdio, so without this the result could be lost when the output is
    // a pipe.
    std::fflush(stdout);
    // The presenter's threads and the device live until the process ends; the X server goes first.
    server.reset();
    // Skips the destructors of the plain loop, the presenter and the window, which is why the
    // server had to be reset by hand. The exit code is 0 whatever the ratio; the goal is only
    // printed.
    std::_Exit(0);
}
