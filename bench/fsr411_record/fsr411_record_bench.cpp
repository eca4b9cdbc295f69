// The CPU cost of recording one FSR 4.1.1 frame through the runner (size checks, name resolution of
// every binding, the slot's constant blocks, 29 binds, descriptor pushes, dispatches and barriers)
// against recording the same binds, pushes, dispatches and barriers directly, captured from one
// frame of the runner. The test passes stand in for the captured assets. Frames are recorded on one
// thread, the upscaler's, so there is no multi-threaded form. On the software driver:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json fsr411_record_bench
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <tuple>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/paired_batches.h"
#include "fsr4/fsr411_impl.h"
#include "fsr4/fsr411_upscaler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t W = 64, H = 32;
constexpr int RESET_EVERY = 100; // frames per command buffer

// One compute pass of the captured frame. The structures that `writes` points to are copied into
// `images` and `buffers` at the same index as their write, so write 3 finds its image in
// images[3]. An entry whose write has no such pointer stays zeroed and unused.
struct Pass {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkDescriptorBufferInfo> buffers;
    uint32_t groups[3] = {};
};

// Global because the hooks below are plain Vulkan function pointers, with no argument through
// which an object could reach them. The three pointers hold the real functions: the hooks forward
// to them, so they must be filled in before a hook is installed.
struct Capture {
    std::vector<Pass> passes;
    PFN_vkCmdPushDescriptorSetKHR push = nullptr;
    PFN_vkCmdBindPipeline bind = nullptr;
    PFN_vkCmdDispatch dispatch = nullptr;
} capture;

VKAPI_ATTR void VKAPI_CALL CaptureBind(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline pipeline) {
    // A bind opens a new pass, and the push and dispatch that follow fill in the last one. This
    // relies on the runner binding its pipeline before it pushes and dispatches; a push with no
    // bind before it would call back() on an empty vector.
    capture.passes.emplace_back();
    capture.passes.back().pipeline = pipeline;
    capture.bind(cmd, point, pipeline);
}

VKAPI_ATTR void VKAPI_CALL CapturePush(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipelineLayout layout,
                                       uint32_t set, uint32_t count, const VkWriteDescriptorSet* writes) {
    Pass& pass = capture.passes.back();
    pass.layout = layout;
    // The writes and their pointed-to structures share an index only while there is one push per
    // bind, since `writes` is appended to but the other two are filled from 0.
    pass.images.resize(count);
    pass.buffers.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        pass.writes.push_back(writes[i]);
        if (writes[i].pImageInfo != nullptr) {
            pass.images[i] = *writes[i].pImageInfo;
        }
        if (writes[i].pBufferInfo != nullptr) {
            pass.buffers[i] = *writes[i].pBufferInfo;
        }
    }
    capture.push(cmd, point, layout, set, count, writes);
}

VKAPI_ATTR void VKAPI_CALL CaptureDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z) {
    Pass& pass = capture.passes.back();
    pass.groups[0] = x;
    pass.groups[1] = y;
    pass.groups[2] = z;
    capture.dispatch(cmd, x, y, z);
}

struct Image {
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
};

class Setup {
public:
    Setup() : instance{-1, false}, device{instance.GetDevice()} {
        // The clock's tick count in the name gives each run a folder of its own, which the
        // destructor removes with everything in it.
        root = fs::temp_directory_path() / ("fsr411_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        const fs::path set = root / "t1080_m0";
        fs::create_directories(set);
        for (const auto& entry : fs::directory_iterator(FSR411_TEST_PASSES)) {
            // stem() leaves the extension out, so a file named pass5_unknown is skipped whatever
            // its type.
            if (entry.path().stem() != "pass5_unknown") {
                fs::copy_file(entry.path(), set / entry.path().filename(), fs::copy_options::overwrite_existing);
            }
        }
        const std::vector<char> initializer(131072, 0);
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the runner is given the folder.
        std::ofstream{set / "initializer.bin", std::ios::binary}.write(initializer.data(), initializer.size());

        // The flag allows a single command buffer to be reset, which Recorded() does; without it
        // only the whole pool could be.
        pool = Vulkan::Check(device.createCommandPool(vk::CommandPoolCreateInfo{
            vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()}));
        cmd = Vulkan::Check(device.allocateCommandBuffers(
            vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
        // The order matters: frame.color, depth, motion and output take images 0 to 3 below. The
        // three inputs are half the output in each direction, 32x16 against 64x32.
        for (const auto& [format, width, height] :
             {std::tuple{vk::Format::eR16G16B16A16Sfloat, W / 2, H / 2}, std::tuple{vk::Format::eR32Sfloat, W / 2, H / 2},
              std::tuple{vk::Format::eR16G16Sfloat, W / 2, H / 2}, std::tuple{vk::Format::eR16G16B16A16Sfloat, W, H}}) {
            images.push_back(MakeImage(format, width, height));
        }
        runner = std::make_unique<Fsr411::Upscaler>(instance.GetPhysicalDevice(), instance.GetDevice(), root.string());
        const auto of = [](const Image& image, uint32_t width, uint32_t height) {
            return Fsr411::Image{image.image, image.view, width, height};
        };
        frame.color = of(images[0], W / 2, H / 2);
        frame.depth = of(images[1], W / 2, H / 2);
        frame.motion = of(images[2], W / 2, H / 2);
        frame.output = of(images[3], W, H);
        frame.render_width = W / 2;
        frame.render_height = H / 2;
        frame.sharpen = true;
        frame.sharpness = 0.5f;
        frame.auto_exposure = true;
        Begin();
        // The first frame uploads the set; the second is captured as a steady frame.
        RunnerFrame();
        // The runner pushes descriptors through a pointer in its own state, while binds and
        // dispatches are hooked in the default dispatcher, so the hooks go into two places.
        auto& state = runner->State();
        auto& api = VULKAN_HPP_DEFAULT_DISPATCHER;
        capture.push = state.push_descriptors;
        capture.bind = api.vkCmdBindPipeline;
        capture.dispatch = api.vkCmdDispatch;
        state.push_descriptors = CapturePush;
        api.vkCmdBindPipeline = CaptureBind;
        api.vkCmdDispatch = CaptureDispatch;
        RunnerFrame();
        // The real functions return before anything is measured. With the hooks left in, each
        // runner frame would append passes, and RawFrame() would grow the vector it is looping
        // over.
        state.push_descriptors = capture.push;
        api.vkCmdBindPipeline = capture.bind;
        api.vkCmdDispatch = capture.dispatch;
        // The copied writes still point at the runner's arrays from the captured frame, so each is
        // turned to the copy held in its own pass. A null pointer stays null, which keeps the kind
        // of each write. It is done after the capture, when the vectors no longer grow.
        for (Pass& pass : capture.passes) {
            for (size_t i = 0; i < pass.writes.size(); ++i) {
                pass.writes[i].pImageInfo = pass.writes[i].pImageInfo ? &pass.images[i] : nullptr;
                pass.writes[i].pBufferInfo = pass.writes[i].pBufferInfo ? &pass.buffers[i] : nullptr;
            }
        }
    }

    ~Setup() {
        static_cast<void>(device.waitIdle());
        // The runner goes before the images it was given and before the device, which `instance`
        // provides.
        runner.reset();
        for (Image& image : images) {
            device.destroyImageView(image.view);
            device.destroyImage(image.image);
            device.freeMemory(image.memory);
        }
        device.destroyCommandPool(pool);
        // With an error code remove_all reports a failure instead of throwing, as an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void RunnerFrame() {
        frame.command_buffer = cmd;
        if (!runner->Record(frame)) {
            std::fprintf(stderr, "the runner failed: %s\n", runner->Error().c_str());
            std::abort();
        }
        Recorded();
    }

    // Replays the captured passes without any of the runner's lookups. The pipelines and layouts
    // are the runner's handles, so it works only while the runner lives. One global barrier after
    // each dispatch makes its shader writes visible to the next pass.
    void RawFrame() {
        const auto& api = VULKAN_HPP_DEFAULT_DISPATCHER;
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
        for (const Pass& pass : capture.passes) {
            api.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
            // The runner's own push function, saved at capture. A push descriptor write ignores
            // its dstSet, so the captured writes can be used again unchanged.
            capture.push(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0,
                         static_cast<uint32_t>(pass.writes.size()), pass.writes.data());
            api.vkCmdDispatch(cmd, pass.groups[0], pass.groups[1], pass.groups[2]);
            api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                     1, &barrier, 0, nullptr, 0, nullptr);
        }
        Recorded();
    }

    size_t PassCount() const {
        return capture.passes.size();
    }

private:
    Image MakeImage(vk::Format format, uint32_t width, uint32_t height) {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{width, height, 1};
        info.mipLevels = info.arrayLayers = 1;
        info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
        Image image;
        image.image = Vulkan::Check(device.createImage(info));
        const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(image.image);
        uint32_t type = 0;
        // Takes the lowest memory type the image allows: with memoryTypeBits 0b1100 the loop stops
        // at type 2. Vulkan sets at least one bit, so it ends.
        while (!(requirements.memoryTypeBits & (1u << type))) {
            ++type;
        }
        image.memory = Vulkan::Check(device.allocateMemory(vk::MemoryAllocateInfo{requirements.size, type}));
        Vulkan::Check(device.bindImageMemory(image.image, image.memory, 0));
        image.view = Vulkan::Check(device.createImageView(vk::ImageViewCreateInfo{
            {}, image.image, vk::ImageViewType::e2D, format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
        return image;
    }

    void Begin() {
        Vulkan::Check(cmd.begin(vk::CommandBufferBeginInfo{}));
    }

    void Recorded() {
        // Keeps the command buffer from growing without end. Runner and raw frames share the
        // count, and the constructor's two frames are in it, so the first reset comes after 98
        // more frames of either kind. The buffer is open again on return, as the next frame
        // records straight into it.
        if (++recorded % RESET_EVERY == 0) {
            Vulkan::Check(cmd.end());
            Vulkan::Check(cmd.reset());
            Begin();
        }
    }

    // Declared first, so it is built before `device` is taken from it and destroyed after the
    // other members.
    Vulkan::Instance instance;
    vk::Device device;
    fs::path root;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    std::vector<Image> images;
    std::unique_ptr<Fsr411::Upscaler> runner;
    Fsr411::Frame frame;
    uint64_t recorded = 0;
};

void RecordFrame(benchmark::State& state) {
    // The library may call this function several times with growing iteration counts. The static
    // object is built on the first call and reused, so the capture happens once, and the lambdas
    // below can name it without capturing it.
    static Setup setup;
    // A different count would mean that the raw side records other work than the runner, and the
    // two times could not be compared.
    if (setup.PassCount() != Fsr411::PASS_COUNT) {
        state.SkipWithError("the capture did not see 29 passes");
        return;
    }
    Bench::RunPairedBatches(
        state, "runner_ns", "raw_ns", [] { setup.RunnerFrame(); }, [] { setup.RawFrame(); });
}

} // namespace

BENCHMARK(RecordFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
