// The CPU cost of one FSR 4 model dispatch: opening a frame, declaring the four external images,
// the model's registration, constant staging and fifteen jobs, their execution into a command buffer
// (descriptor sets, barriers, dispatches) and the retirement; against recording the same pipelines,
// descriptor sets, writes, dispatches and barriers with Vulkan directly, captured from one dispatch
// of the model. Frames are recorded on one thread, the upscaler's, so there is no multi-threaded
// form. On the software driver:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json fsr4_dispatch_bench
#include <cstdio>
#include <memory>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/paired_batches.h"
#include "fsr4/ffx_fsr4_v07.h"
#include "fsr4/ffx_fsr4_vk.h"
#include "tests/fsr4/test_shaders.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

constexpr uint32_t W = 64, H = 32, RW = 32, RH = 16;
constexpr int RESET_EVERY = 100; // frames per command buffer

// One pass as the model's execution recorded it.
struct Pass {
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The capture cannot see this one, as it hooks no call that carries it; CapturePasses() fills
    // it in from `set_layout` once the hooks are out.
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkDescriptorBufferInfo> buffers;
    uint32_t groups[3] = {};
};

// Global because the hooks are plain Vulkan function pointers that take no user data. A pass is
// pieced together from four calls in this order: allocate gives the set layout, update opens the
// pass with its writes, bind adds the pipeline and dispatch the group counts. The function
// pointers hold the real entry points, which the hooks call on to.
struct Capture {
    std::vector<Pass> passes;
    std::vector<VkDescriptorSetLayout> allocated_layouts;
    PFN_vkAllocateDescriptorSets allocate = nullptr;
    PFN_vkUpdateDescriptorSets update = nullptr;
    PFN_vkCmdBindPipeline bind = nullptr;
    PFN_vkCmdDispatch dispatch = nullptr;
} capture;

VKAPI_ATTR VkResult VKAPI_CALL CaptureAllocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                               VkDescriptorSet* sets) {
    // An update names only the set it writes, not its layout, so the layout is noted here for the
    // update that follows. Only the first layout is kept, which fits one set per call.
    capture.allocated_layouts.push_back(info->pSetLayouts[0]);
    return capture.allocate(device, info, sets);
}

VKAPI_ATTR void VKAPI_CALL CaptureUpdate(VkDevice device, uint32_t count, const VkWriteDescriptorSet* writes,
                                         uint32_t copies, const VkCopyDescriptorSet* copy) {
    Pass pass;
    // Pairs the update with the latest allocation, so each set has to be written before the next
    // one is allocated.
    pass.set_layout = capture.allocated_layouts.back();
    // Both arrays have a place for each write, used or not, so that one index serves all three
    // vectors when the pointers are set again after the capture.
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
    capture.passes.push_back(std::move(pass));
    capture.update(device, count, writes, copies, copy);
}

VKAPI_ATTR void VKAPI_CALL CaptureBind(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline pipeline) {
    // The pass was opened by the update before it, so a bind adds to the last pass and does not
    // start one.
    capture.passes.back().pipeline = pipeline;
    capture.bind(cmd, point, pipeline);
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
        // Set before the context is created and put back to 0 at the end of the destructor, after
        // both contexts are gone.
        ffxFsr4VkSetTestFeatureBypass(1);
        pool = Vulkan::Check(device.createCommandPool(vk::CommandPoolCreateInfo{
            vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()}));
        cmd = Vulkan::Check(device.allocateCommandBuffers(
            vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
        // ModelFrame() and CreateModel() go by position: images 0 to 2 are the colour, depth and
        // motion inputs, and image 3 is the output.
        for (const auto& [format, width, height] :
             {std::tuple{vk::Format::eR16G16B16A16Sfloat, RW, RH}, std::tuple{vk::Format::eR32Sfloat, RW, RH},
              std::tuple{vk::Format::eR16G16Sfloat, RW, RH}, std::tuple{vk::Format::eR16G16B16A16Sfloat, W, H}}) {
            images.push_back(MakeImage(format, width, height));
        }
        CreateModel();
        // The command buffer must be open before CapturePasses(), which records two whole model
        // frames into it.
        Begin();
        CapturePasses();
        vk::DescriptorPoolSize sizes[] = {{vk::DescriptorType::eStorageBuffer, 256},
                                          {vk::DescriptorType::eUniformBuffer, 64},
                                          {vk::DescriptorType::eSampledImage, 256},
                                          {vk::DescriptorType::eSampler, 64},
                                          {vk::DescriptorType::eStorageImage, 256}};
        // For the raw side only. Each pass takes one set, so a frame uses 15 of the 64. The pool
        // is made without the flag for freeing single sets, so RawFrame() resets it as a whole.
        raw_pool = Vulkan::Check(device.createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 64, sizes}));
    }

    ~Setup() {
        // The model goes first, as it was created over the backend, whose context lives in
        // `memory`. The pipeline layouts are released after this body, when the members are
        // destroyed, and `instance` follows last.
        static_cast<void>(device.waitIdle());
        ffxFsr4V07DestroyContext(&model, nullptr);
        ffxFsr4VkDestroyContext(memory.data());
        device.destroyDescriptorPool(raw_pool);
        for (Image& image : images) {
            device.destroyImageView(image.view);
            device.destroyImage(image.image);
            device.freeMemory(image.memory);
        }
        device.destroyCommandPool(pool);
        ffxFsr4VkSetTestFeatureBypass(0);
    }

    // One frame as the provider front records it, without the submission.
    void ModelFrame() {
        // The counter is raised before use, so the first frame is number 1, and the same number
        // retires it below. Declaring the images comes between opening the frame and the dispatch
        // that uses them.
        ffxFsr4VkBeginFrame(&backend, ++frame);
        for (size_t i = 0; i < images.size(); ++i) {
            const FfxFsr4VkExternalImageState state = Declared(images[i], i == 3);
            ffxFsr4VkSetExternalImageState(&backend, &state);
        }
        dispatch.command_buffer = cmd;
        if (ffxFsr4V07Dispatch(&model, &dispatch.header) != FFX_FSR4_V07_OK) {
            std::fprintf(stderr, "the model's dispatch failed\n");
            std::abort();
        }
        // Nothing is submitted here, so there is no GPU work to wait for and the frame retires as
        // soon as it is recorded.
        ffxFsr4VkRetireFrame(&backend, frame);
        Recorded();
    }

    // The same sets, writes, binds, dispatches and barriers recorded directly.
    void RawFrame() {
        const auto& api = VULKAN_HPP_DEFAULT_DISPATCHER;
        // Gives back the sets of the raw frame before. Without it the pool would run out by the
        // fifth frame: four frames take 60 of its 64 sets, and the next needs 15 more.
        api.vkResetDescriptorPool(device, raw_pool, 0);
        // One barrier for each of the four images made by the constructor; the count of 4 passed
        // to both barrier calls depends on that.
        VkImageMemoryBarrier to_general[4]{};
        for (size_t i = 0; i < images.size(); ++i) {
            to_general[i] = ImageBarrier(images[i].image);
        }
        api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                 0, nullptr, 0, nullptr, 4, to_general);
        // Not const, because the loop writes this frame's set into the captured writes.
        for (Pass& pass : capture.passes) {
            const VkDescriptorPool pool_handle = raw_pool;
            const VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
                                                       pool_handle, 1, &pass.set_layout};
            VkDescriptorSet set = VK_NULL_HANDLE;
            api.vkAllocateDescriptorSets(device, &allocate, &set);
            for (VkWriteDescriptorSet& write : pass.writes) {
                // The captured write names the set the model allocated for its own frame, so it
                // has to be aimed at the set just allocated before the update.
                write.dstSet = set;
            }
            api.vkUpdateDescriptorSets(device, static_cast<uint32_t>(pass.writes.size()), pass.writes.data(), 0,
                                       nullptr);
            api.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
            api.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0, 1, &set, 0, nullptr);
            api.vkCmdDispatch(cmd, pass.groups[0], pass.groups[1], pass.groups[2]);
            // Makes this pass's shader writes visible to the next one's reads and writes. It is
            // recorded after each dispatch, the last included.
            VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
            api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                     1, &barrier, 0, nullptr, 0, nullptr);
        }
        // The same four image barriers close the frame as opened it, so a raw frame holds 17
        // barrier calls: one before the passes, fifteen between and after them, and this one.
        api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                 0, nullptr, 0, nullptr, 4, to_general);
        Recorded();
    }

    size_t PassCount() const {
        return capture.passes.size();
    }

private:
    // Old and new layout are both GENERAL and no queue family changes, so this is a memory
    // dependency on the image with no layout transition.
    static VkImageMemoryBarrier ImageBarrier(vk::Image image) {
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        barrier.oldLayout = barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        return barrier;
    }

    // The state before and after the frame is the same, so each frame can declare the images
    // exactly as the last one left them. Only the output, passed with `written` set, has write
    // access added to read.
    static FfxFsr4VkExternalImageState Declared(const Image& image, bool written) {
        FfxFsr4VkExternalImageState state{};
        state.structSize = sizeof(state);
        state.image = image.image;
        state.view = image.view;
        state.current_layout = state.final_layout = VK_IMAGE_LAYOUT_GENERAL;
        state.current_stage_mask = state.final_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        state.current_access_mask = state.final_access_mask =
            VK_ACCESS_SHADER_READ_BIT | (written ? uint32_t{VK_ACCESS_SHADER_WRITE_BIT} : 0u);
        return state;
    }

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
        // Finds the lowest memory type the image allows: bits 0b0110 give type 1. Vulkan
        // guarantees that at least one bit is set, so the loop ends.
        while (!(requirements.memoryTypeBits & (1u << type))) {
            ++type;
        }
        image.memory = Vulkan::Check(device.allocateMemory(vk::MemoryAllocateInfo{requirements.size, type}));
        Vulkan::Check(device.bindImageMemory(image.image, image.memory, 0));
        image.view = Vulkan::Check(device.createImageView(vk::ImageViewCreateInfo{
            {}, image.image, vk::ImageViewType::e2D, format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
        return image;
    }

    void CreateModel() {
        FfxFsr4VkCreateInfo info{};
        info.device = instance.GetDevice();
        info.physical_device = instance.GetPhysicalDevice();
        for (uint32_t i = 0; i < FFX_FSR4_SHADER_COUNT; ++i) {
            info.shaders[i] = Fsr4Test::TestShader(i);
        }
        // Both vectors hold 32-bit words and the sizes are given in bytes: 64 words are 256 bytes
        // and 256 words are 1024. They are members, so the pointers stay valid after this method
        // returns.
        initializer.assign(64, 1);
        weights.assign(256, 0);
        info.model_initializer = initializer.data();
        info.model_initializer_size = initializer.size() * 4;
        info.pre_pass_weights = weights.data();
        info.pre_pass_weights_size = weights.size() * 4;
        // Sized before data() is taken, as a later resize could move the block. The backend's
        // context lives in it until the destructor hands the same address to
        // ffxFsr4VkDestroyContext, so the vector must not change in between.
        memory.resize(ffxFsr4VkGetScratchMemorySize());
        info.context_memory = memory.data();
        info.context_memory_size = memory.size();
        if (ffxFsr4VkCreateContext(&info, &backend) != VK_SUCCESS) {
            std::fprintf(stderr, "no FSR 4 context\n");
            std::abort();
        }
        // The create call has no backend parameter, so the interface is set just before it and
        // cleared just after. It is cleared before the result is checked, so a failed creation
        // does not leave it set either.
        ffxFsr4V07SetBackendInterface(&backend);
        const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, W, H, W, H, 0};
        const int32_t created = ffxFsr4V07CreateContext(&model, &desc.header, nullptr);
        ffxFsr4V07SetBackendInterface(nullptr);
        if (created != FFX_FSR4_V07_OK) {
            std::fprintf(stderr, "no FSR 4 model\n");
            std::abort();
        }
        // Describes an image to the model. The handle is the image view, the same one that
        // Declared() reports for the frame, and not the VkImage. The size and format are passed by
        // hand and must match those the constructor made the image with.
        const auto resource = [](const Image& image, uint32_t format, uint32_t width, uint32_t height,
                                 uint32_t state) {
            FfxFsr4Resource r{};
            r.handle = reinterpret_cast<void*>(static_cast<VkImageView>(image.view));
            r.kind = FFX_FSR4_RESOURCE_IMAGE_2D;
            r.format = format;
            r.width = width;
            r.height = height;
            r.depth = r.mip_count = 1;
            r.state = state;
            return r;
        };
        // The rest of the description stays the same from frame to frame; ModelFrame() sets only
        // the command buffer.
        dispatch.header = {FFX_FSR4_V07_DISPATCH, nullptr};
        dispatch.color = resource(images[0], FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, RW, RH, FFX_FSR4_STATE_COMPUTE_READ);
        dispatch.depth = resource(images[1], FFX_FSR4_FORMAT_R32_FLOAT, RW, RH, FFX_FSR4_STATE_COMPUTE_READ);
        dispatch.motion = resource(images[2], FFX_FSR4_FORMAT_R16G16_FLOAT, RW, RH, FFX_FSR4_STATE_COMPUTE_READ);
        dispatch.output =
            resource(images[3], FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, W, H, FFX_FSR4_STATE_UNORDERED_ACCESS);
        dispatch.motion_scale_x = dispatch.motion_scale_y = 1.0f;
        dispatch.render_width = RW;
        dispatch.render_height = RH;
        dispatch.enable_sharpening = 1;
        dispatch.sharpness = 0.5f;
        dispatch.pre_exposure = 1.0f;
    }

    // Runs the first dispatch (which also records the model's first-use clears and uploads) and
    // then one more under the capture, which sees a steady frame's fifteen passes.
    void CapturePasses() {
        ModelFrame();
        auto& api = VULKAN_HPP_DEFAULT_DISPATCHER;
        // The real functions are saved before any hook goes in, since a hook forwards through
        // these pointers from its first call.
        capture.allocate = api.vkAllocateDescriptorSets;
        capture.update = api.vkUpdateDescriptorSets;
        capture.bind = api.vkCmdBindPipeline;
        capture.dispatch = api.vkCmdDispatch;
        api.vkAllocateDescriptorSets = CaptureAllocate;
        api.vkUpdateDescriptorSets = CaptureUpdate;
        api.vkCmdBindPipeline = CaptureBind;
        api.vkCmdDispatch = CaptureDispatch;
        ModelFrame();
        // The hooks come out before the layouts are made and before any timing. Left in place,
        // they would add to capture.passes in each later frame, and RawFrame() would change the
        // vector while looping over it.
        api.vkAllocateDescriptorSets = capture.allocate;
        api.vkUpdateDescriptorSets = capture.update;
        api.vkCmdBindPipeline = capture.bind;
        api.vkCmdDispatch = capture.dispatch;
        // The layouts are the context's; the pipelines were bound with them.
        for (Pass& pass : capture.passes) {
            pass.layout = LayoutOf(pass.set_layout);
            for (size_t i = 0; i < pass.writes.size(); ++i) {
                // The writes still point at arrays the model filled for its own call, so they are
                // turned to the copies in the same pass. Null stays null, so an image write does
                // not become a buffer write.
                pass.writes[i].pImageInfo = pass.writes[i].pImageInfo ? &pass.images[i] : nullptr;
                pass.writes[i].pBufferInfo = pass.writes[i].pBufferInfo ? &pass.buffers[i] : nullptr;
            }
        }
    }

    // A pipeline layout over one set layout, made once per set layout for the raw recording.
    VkPipelineLayout LayoutOf(VkDescriptorSetLayout set_layout) {
        const vk::DescriptorSetLayout handle{set_layout};
        // The vector owns the layout and the caller gets the bare handle. Growth of the vector
        // moves only the owners, so handles already given to passes stay valid until Setup is
        // destroyed.
        layouts.push_back(Vulkan::Check(device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, handle})));
        return *layouts.back();
    }

    void Begin() {
        Vulkan::Check(cmd.begin(vk::CommandBufferBeginInfo{}));
    }

    void Recorded() {
        // Model and raw frames count together, as do the two frames of CapturePasses(), so the
        // first reset falls 98 frames after set-up. Resetting keeps the buffer's size bounded, and
        // it is begun again at once because both kinds of frame expect it open.
        if (++recorded % RESET_EVERY == 0) {
            Vulkan::Check(cmd.end());
            Vulkan::Check(cmd.reset());
            Begin();
        }
    }

    // Must stay the first member: `device` is taken from it during construction, and members are
    // destroyed in reverse order, so the layouts are released while it still exists.
    Vulkan::Instance instance;
    vk::Device device;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    vk::DescriptorPool raw_pool;
    std::vector<Image> images;
    std::vector<vk::UniquePipelineLayout> layouts;
    std::vector<uint32_t> initializer, weights;
    std::vector<uint8_t> memory;
    FfxFsr4VkBackendInterface backend{};
    FfxFsr4V07Context* model = nullptr;
    FfxFsr4V07DispatchDesc dispatch{};
    uint64_t frame = 0;
    uint64_t recorded = 0;
};

void ModelDispatch(benchmark::State& state) {
    // The library may call this function more than once while it settles the iteration count. A
    // static object keeps the model, the capture and the open command buffer across those calls,
    // and lets the lambdas use it without a capture list.
    static Setup setup;
    // Guards the comparison: with another number of passes, the raw frame would not hold the same
    // work as the model's.
    if (setup.PassCount() != 15) {
        state.SkipWithError("the capture did not see fifteen passes");
        return;
    }
    Bench::RunPairedBatches(
        state, "model_ns", "raw_ns", [] { setup.ModelFrame(); }, [] { setup.RawFrame(); });
}

} // namespace

BENCHMARK(ModelDispatch)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
