// The GPU cost of each presenter host pass at 1920x1080 against a plain copy compute pass of the same
// size (texel fetch, storage write), run in alternation so that both see the same machine load. On a
// CPU device (lavapipe, the default here unless VK_ICD_FILENAMES names another driver) a pass costs
// the CPU time of the threads that run it, so the counters are the process's CPU time over one
// submission and its wait; wall time is given too. The inputs are those of a default frame: the
// game's 8-bit display image read through an sRGB view by the copy, the upsampling and the
// anti-aliasing, and the 16-bit float image between the passes read by the sharpening and the
// post-processing draw. The default frame's host passes (sharpening at 1:1 with the upsampling
// before it, the result converted for display into the frame) run as the presenter records them;
// in 32-bit floats they are one pass. The upsampling alone runs from 1280x720, as it does when it
// scales. Upsampling (EASU) and sharpening (RCAS) run in both precisions; the goal, a ratio of at
// most 3, is for the precision the device gets (the context line "fsr_precision"), and for the
// anti-aliasing and post-processing passes (the latter as in a frame whose image is as large as
// the window, and filtered, as for an image of another size).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/host_pass_common.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/image.h"

#include "embedded_shaders/spatial_aa_comp.h"

namespace {

using Vulkan::HostPasses::ColorImageBarrier;
using Vulkan::HostPasses::FsrConstants;
using Vulkan::HostPasses::FsrPrecision;
using Vulkan::HostPasses::FsrStage;
using Vulkan::HostPasses::RecordBarriers;
using Layout = vk::ImageLayout;
using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

constexpr u32 COPY_COMP[] = {
#include "copy.comp.inc"
};
constexpr u32 PATTERN_COMP[] = {
#include "pattern.comp.inc"
};

constexpr vk::Extent2D SIZE{1920, 1080};
// The game image the upsampling scales from.
constexpr vk::Extent2D SMALL{1280, 720};
constexpr vk::Format PASS_FORMAT = vk::Format::eR16G16B16A16Sfloat;
constexpr vk::Format DISPLAY_FORMAT = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format DISPLAY_VIEW_FORMAT = vk::Format::eR8G8B8A8Srgb;
constexpr vk::Format FRAME_FORMAT = vk::Format::eB8G8R8A8Unorm;
constexpr double GOAL = 3.0;

double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double WallNow() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A compute pipeline with the FSR stage's interface: sampled input, rgba16f storage output, the
// linear sampler and the 80-byte push block.
class ComputePass {
public:
    ComputePass(vk::Device device, vk::Sampler sampler, std::span<const u32> code,
                const vk::SpecializationInfo* specialization = nullptr) {
        const std::array bindings = Vulkan::HostPasses::FsrBindings(sampler);
        set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, sizeof(FsrConstants)};
        const vk::DescriptorSetLayout set = *set_layout;
        layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, set, push}));
        const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
        pipeline = Vulkan::Check(device.createComputePipelineUnique(
            {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main", specialization}, *layout}));
        device.destroyShaderModule(module);
        this->sampler = sampler;
    }

    void Record(vk::CommandBuffer cmd, vk::ImageView input, vk::ImageView output,
                const FsrConstants& constants, u32 groups_x, u32 groups_y) const {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
        const vk::DescriptorImageInfo input_info{{}, input, Layout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo output_info{{}, output, Layout::eGeneral};
        const vk::DescriptorImageInfo sampler_info{sampler, {}, {}};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, vk::DescriptorType::eSampledImage, input_info},
            vk::WriteDescriptorSet{{}, 1, 0, vk::DescriptorType::eStorageImage, output_info},
            vk::WriteDescriptorSet{{}, 2, 0, vk::DescriptorType::eSampler, sampler_info},
        };
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *layout, 0, writes);
        cmd.pushConstants(*layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants), &constants);
        cmd.dispatch(groups_x, groups_y, 1);
    }

private:
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
    vk::Sampler sampler;
};

struct Image {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
};

// The 32-bit upscaling module's short-span form where the presenter would choose it.
struct EasuShortSpan {
    VkBool32 on = Vulkan::HostPasses::EasuSpansShort(SMALL, SIZE) ? VK_TRUE : VK_FALSE;
    vk::SpecializationMapEntry entry{2, 0, sizeof(VkBool32)};
    vk::SpecializationInfo info{1, &entry, sizeof(on), &on};
};
const EasuShortSpan EASU_SHORT_SPAN;

// The device, the test picture, the passes' output images and the pipelines, made once.
struct Bench {
    Bench()
        : instance{-1, false}, device{instance.GetDevice()}, scheduler{instance, false},
          sampler{MakeSampler()}, copy{device, *sampler, COPY_COMP}, pattern{device, *sampler, PATTERN_COMP},
          aa{device, *sampler, SPATIAL_AA_COMP},
          easu_half{device, *sampler, Module(FsrPrecision::Half, FsrStage::Easu).code},
          easu_full{device, *sampler, Module(FsrPrecision::Full, FsrStage::Easu).code, &EASU_SHORT_SPAN.info},
          rcas_half{device, *sampler, Module(FsrPrecision::Half, FsrStage::Rcas).code},
          rcas_full{device, *sampler, Module(FsrPrecision::Full, FsrStage::Rcas).code} {
        const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
        display = MakeImage(DISPLAY_FORMAT, usage, vk::ImageCreateFlagBits::eMutableFormat);
        display_srgb = MakeView(display.image.image, DISPLAY_VIEW_FORMAT, true);
        small_display = MakeImage(DISPLAY_FORMAT, usage, vk::ImageCreateFlagBits::eMutableFormat, SMALL);
        small_display_srgb = MakeView(small_display.image.image, DISPLAY_VIEW_FORMAT, true);
        between = MakeImage(PASS_FORMAT, usage);
        output = MakeImage(PASS_FORMAT, usage);
        // As the presenter's slots, which shaders can write on this device.
        frame_image = MakeImage(FRAME_FORMAT, vk::ImageUsageFlagBits::eColorAttachment |
                                                  vk::ImageUsageFlagBits::eStorage);
        frame.width = SIZE.width;
        frame.height = SIZE.height;
        frame.image = frame_image.image.image;
        frame.image_view = *frame_image.view;
        frame.format = FRAME_FORMAT;
        pp.Create(device, FRAME_FORMAT);
        for (const FsrPrecision precision : {FsrPrecision::Half, FsrPrecision::Full}) {
            fsr[static_cast<int>(precision)].Create(device, instance.GetAllocator(), scheduler, 1, precision);
        }

        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        for (const Image* image : {&display, &small_display, &between}) {
            RecordBarriers(cmd, ColorImageBarrier(image->image.image, Layout::eUndefined, Layout::eGeneral,
                                                  Stage::eAllCommands, AccessBit::eNone, Stage::eComputeShader,
                                                  AccessBit::eShaderStorageWrite));
            // The picture's shader reads nothing: any view does for its input binding.
            pattern.Record(cmd, *output.view, *image->view, {}, Groups(SIZE.width, 8), Groups(SIZE.height, 8));
            RecordBarriers(cmd, ColorImageBarrier(image->image.image, Layout::eGeneral,
                                                  Layout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                                                  AccessBit::eShaderStorageWrite, Stage::eAllCommands,
                                                  AccessBit::eShaderRead));
        }
        scheduler.Finish();
    }

    static Vulkan::HostPasses::FsrModule Module(FsrPrecision precision, FsrStage stage) {
        return Vulkan::HostPasses::FsrModuleOf(precision, stage);
    }

    static u32 Groups(u32 size, u32 tile) {
        return (size + tile - 1) / tile;
    }

    vk::UniqueSampler MakeSampler() const {
        vk::SamplerCreateInfo info = Vulkan::HostPasses::LinearClampSamplerInfo();
        info.maxLod = 1000.0f;
        return Vulkan::Check(device.createSamplerUnique(info));
    }

    // A view of the whole image; a sampled-only one when `sampled_only` (sRGB formats cannot be
    // storage images).
    vk::UniqueImageView MakeView(vk::Image image, vk::Format format, bool sampled_only = false) const {
        const vk::ImageViewUsageCreateInfo usage{vk::ImageUsageFlagBits::eSampled};
        vk::ImageViewCreateInfo info{{}, image, vk::ImageViewType::e2D, format, {},
                                     {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        info.pNext = sampled_only ? &usage : nullptr;
        return Vulkan::Check(device.createImageViewUnique(info));
    }

    Image MakeImage(vk::Format format, vk::ImageUsageFlags usage, vk::ImageCreateFlags flags = {},
                    vk::Extent2D size = SIZE) {
        Image result{VideoCore::UniqueImage{device, instance.GetAllocator(), scheduler}, {}};
        result.image.Create(vk::ImageCreateInfo{flags, vk::ImageType::e2D, format,
                                                vk::Extent3D{size.width, size.height, 1}, 1, 1,
                                                vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage});
        result.view = MakeView(result.image.image, format);
        return result;
    }

    // One compute pass from `input` into the output image, as one submission; a workgroup covers
    // `tile`.
    void RunCompute(const ComputePass& pass, vk::ImageView input, const FsrConstants& constants,
                    vk::Extent2D tile) {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        RecordBarriers(cmd, ColorImageBarrier(output.image.image, Layout::eUndefined, Layout::eGeneral,
                                              Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
                                              Stage::eComputeShader, AccessBit::eShaderStorageWrite));
        pass.Record(cmd, input, *output.view, constants, Groups(SIZE.width, tile.width),
                    Groups(SIZE.height, tile.height));
        scheduler.Finish();
    }

    // The host passes of a default frame, as the presenter records them: sharpening at 1:1 with the
    // upsampling before it, the last pass writing the frame converted for display.
    void RunFrameHostPasses(FsrPrecision precision) {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        const Vulkan::HostPasses::DisplayTarget target{frame.image, frame.image_view, {1.0f, 0, 0}};
        const Vulkan::HostPasses::FsrPass::Settings settings{.enable = false, .use_rcas = true,
                                                             .rcas_attenuation = 0.5f};
        fsr[static_cast<int>(precision)].Render(cmd, *display_srgb, SIZE, SIZE, settings, false, &target);
        scheduler.Finish();
    }

    // The post-processing draw from the image between the passes into a frame image, as one
    // submission; `filtered` as for an input of another size than the frame.
    void RunPostProcessing(bool filtered) {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        RecordBarriers(cmd, ColorImageBarrier(frame.image, Layout::eUndefined, Layout::eColorAttachmentOptimal,
                                              Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
                                              Stage::eColorAttachmentOutput, AccessBit::eColorAttachmentWrite));
        pp.Render(cmd, *between.view, filtered ? vk::Extent2D{} : SIZE, frame, {1.0f, 0, 0});
        scheduler.Finish();
    }

    void RunCopy() {
        RunCompute(copy, *display_srgb, {}, {8, 8});
    }

    Vulkan::Instance instance;
    vk::Device device;
    Vulkan::Scheduler scheduler;
    vk::UniqueSampler sampler;
    ComputePass copy, pattern, aa, easu_half, easu_full, rcas_half, rcas_full;
    Vulkan::HostPasses::PostProcessingPass pp;
    std::array<Vulkan::HostPasses::FsrPass, 2> fsr; // by precision
    Image display, small_display, between, output, frame_image;
    vk::UniqueImageView display_srgb, small_display_srgb;
    Vulkan::Frame frame;
};

Bench& Shared() {
    static Bench* bench = [] {
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        auto* made = new Bench();
        const auto& props = made->instance.GetProperties();
        benchmark::AddCustomContext("device", props.deviceName.data());
        benchmark::AddCustomContext(
            "fsr_precision",
            Vulkan::HostPasses::ChooseFsrPrecision(made->instance) == FsrPrecision::Full ? "full" : "half");
        return made;
    }();
    return *bench;
}

// Alternates the pass with the copy, one submission each, and reports both costs and their ratios.
void RunAgainstCopy(benchmark::State& state, const std::function<void(Bench&)>& run) {
    Bench& bench = Shared();
    run(bench); // pipelines and images warm
    bench.RunCopy();
    double pass_cpu = 0, copy_cpu = 0, pass_wall = 0, copy_wall = 0;
    for (auto _ : state) {
        const double cpu0 = CpuNow(), wall0 = WallNow();
        run(bench);
        const double cpu1 = CpuNow(), wall1 = WallNow();
        bench.RunCopy();
        const double cpu2 = CpuNow(), wall2 = WallNow();
        pass_cpu += cpu1 - cpu0;
        copy_cpu += cpu2 - cpu1;
        pass_wall += wall1 - wall0;
        copy_wall += wall2 - wall1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pass_cpu_ms"] = pass_cpu / n;
    state.counters["copy_cpu_ms"] = copy_cpu / n;
    state.counters["ratio"] = pass_cpu / copy_cpu;
    state.counters["wall_ratio"] = pass_wall / copy_wall;
    state.counters["goal"] = GOAL;
}

void BM_Rcas(benchmark::State& state, FsrPrecision precision) {
    RunAgainstCopy(state, [precision](Bench& b) {
        b.RunCompute(precision == FsrPrecision::Full ? b.rcas_full : b.rcas_half, *b.between.view,
                     Vulkan::HostPasses::RcasConstants(0.5f, false),
                     Bench::Module(precision, FsrStage::Rcas).tile);
    });
}

void BM_Easu(benchmark::State& state, FsrPrecision precision) {
    RunAgainstCopy(state, [precision](Bench& b) {
        b.RunCompute(precision == FsrPrecision::Full ? b.easu_full : b.easu_half, *b.small_display_srgb,
                     Vulkan::HostPasses::EasuConstants(SMALL, SIZE, false),
                     Bench::Module(precision, FsrStage::Easu).tile);
    });
}

void BM_FrameHostPasses(benchmark::State& state, FsrPrecision precision) {
    RunAgainstCopy(state, [precision](Bench& b) { b.RunFrameHostPasses(precision); });
}

void BM_SpatialAa(benchmark::State& state) {
    RunAgainstCopy(state, [](Bench& b) { b.RunCompute(b.aa, *b.display_srgb, {}, {8, 8}); });
}

void BM_PostProcessing(benchmark::State& state, bool filtered) {
    RunAgainstCopy(state, [filtered](Bench& b) { b.RunPostProcessing(filtered); });
}

BENCHMARK_CAPTURE(BM_FrameHostPasses, full, FsrPrecision::Full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rcas, full, FsrPrecision::Full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Easu, full, FsrPrecision::Full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpatialAa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PostProcessing, same_size, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PostProcessing, filtered, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rcas, half, FsrPrecision::Half)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Easu, half, FsrPrecision::Half)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameHostPasses, half, FsrPrecision::Half)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Shared(); // the device and its precision go into the context lines printed first
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
