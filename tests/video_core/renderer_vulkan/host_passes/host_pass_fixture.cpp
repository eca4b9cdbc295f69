/*
 * Gives host pass tests a scheduler, float input images, frame targets and ways to read results
 * back as texels, and can log the commands a pass records. Work is recorded into the scheduler's
 * current command buffer, and the helpers that need finished results call Submit, which goes
 * through the scheduler's Finish. Inputs are uploaded and left ready for sampling, while frames
 * start in the colour attachment layout and must be in eGeneral by the time ReadFrame copies them.
 * RecordWatch works apart from the fixture: while it lives, six dispatcher entries point to
 * functions that update one global record and then forward to the saved entry.
 */
#include "tests/video_core/renderer_vulkan/host_passes/host_pass_fixture.h"

#include <cstring>

#include "tests/video_core/renderer_vulkan/dispatch_hook.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace HostPassTest {

namespace {

constexpr u32 READ_VIEW_COMP[] = {
#include "read_view.comp.inc"
};

// Mip level 0 and array layer 0 only, which is the whole of the images made here, as they are
// created with one level and one layer.
constexpr vk::ImageSubresourceRange COLOR_LEVEL_0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// The source side is deliberately broad, all commands and all memory access, so callers need not
// know what last touched the image. Only the destination stage and access are narrowed. Ignored
// queue families mean no ownership transfer.
vk::ImageMemoryBarrier2 Transition(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                   vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                   dst_stage,
                                   dst_access,
                                   from,
                                   to,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   COLOR_LEVEL_0};
}

void Barrier(vk::CommandBuffer cmd, const vk::ImageMemoryBarrier2& barrier) {
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Buffer offset, row length and image height stay zero, which Vulkan reads as tightly packed rows.
// That matches the y * width + x indexing used on the host side.
vk::BufferImageCopy Level0Copy(u32 width, u32 height) {
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{width, height, 1};
    return region;
}

// Waiting for the GPU does not by itself make shader or copy writes visible to the CPU. This must
// be recorded after the last write to a host buffer and before Submit.
void ToHost(vk::CommandBuffer cmd) {
    const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eAllCommands,
                                     vk::AccessFlagBits2::eMemoryWrite,
                                     vk::PipelineStageFlagBits2::eHost,
                                     vk::AccessFlagBits2::eHostRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
}

// The watch's state: plain functions stand in the dispatcher, so it is global.
struct Watch {
    Recorded recorded;
    // The last full push of constants, 20 words or 80 bytes. It persists between dispatches, so
    // two dispatches after one push are both logged with the same values.
    std::array<u32, 20> constants{};
    // The latest pipeline bound to the compute point; graphics binds leave it alone.
    vk::Pipeline compute_pipeline;
    // This and the pointers below hold the displaced dispatcher entries, used both to forward
    // calls and to restore the table.
    PFN_vkCmdDispatch dispatch = nullptr;
    PFN_vkCmdPipelineBarrier2 barrier = nullptr;
    PFN_vkCmdBindPipeline bind = nullptr;
    PFN_vkCmdPushConstants push = nullptr;
    PFN_vkCmdPushDescriptorSetKHR push_descriptors = nullptr;
    PFN_vkCmdDraw draw = nullptr;
};
Watch* watch = nullptr;

// A dispatch carries neither its pipeline nor its constants, so the entry is put together from
// what WatchBind and WatchPush last stored. The command buffer is not logged, so calls on
// different buffers land in one sequence.
VKAPI_ATTR void VKAPI_CALL WatchDispatch(VkCommandBuffer cmd, u32 x, u32 y, u32 z) {
    watch->recorded.dispatches.push_back({watch->compute_pipeline, {x, y, z}, watch->constants});
    ++watch->recorded.commands;
    watch->dispatch(cmd, x, y, z);
}

// Counts calls, not the barriers inside them: one call with three image barriers adds one.
VKAPI_ATTR void VKAPI_CALL WatchBarrier(VkCommandBuffer cmd, const VkDependencyInfo* info) {
    ++watch->recorded.barriers;
    ++watch->recorded.commands;
    watch->barrier(cmd, info);
}

VKAPI_ATTR void VKAPI_CALL WatchBind(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline pipeline) {
    if (point == VK_PIPELINE_BIND_POINT_COMPUTE) {
        watch->compute_pipeline = pipeline;
    }
    ++watch->recorded.commands;
    watch->bind(cmd, point, pipeline);
}

VKAPI_ATTR void VKAPI_CALL WatchPush(VkCommandBuffer cmd, VkPipelineLayout layout,
                                     VkShaderStageFlags stages, u32 offset, u32 size,
                                     const void* data) {
    // Only a push that covers the whole block from offset 0 is kept. A partial push still counts
    // as a command and is forwarded, but leaves the stored constants as they were.
    if (offset == 0 && size == sizeof(watch->constants)) {
        std::memcpy(watch->constants.data(), data, size);
    }
    ++watch->recorded.commands;
    watch->push(cmd, layout, stages, offset, size, data);
}

VKAPI_ATTR void VKAPI_CALL WatchPushDescriptors(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                                VkPipelineLayout layout, u32 set, u32 count,
                                                const VkWriteDescriptorSet* writes) {
    ++watch->recorded.commands;
    watch->push_descriptors(cmd, point, layout, set, count, writes);
}

VKAPI_ATTR void VKAPI_CALL WatchDraw(VkCommandBuffer cmd, u32 vertices, u32 instances, u32 first,
                                     u32 first_instance) {
    ++watch->recorded.commands;
    watch->draw(cmd, vertices, instances, first, first_instance);
}

} // namespace

RecordWatch::RecordWatch() {
    EXPECT_EQ(watch, nullptr) << "one record watch at a time";
    auto& d = VulkanTest::Dispatcher();
    // The state must exist before the first entry is swapped, because the hooks dereference it
    // without a check. Each exchange below installs a hook and saves the old entry in one step.
    watch = new Watch{};
    watch->dispatch = std::exchange(d.vkCmdDispatch, &WatchDispatch);
    watch->barrier = std::exchange(d.vkCmdPipelineBarrier2, &WatchBarrier);
    watch->bind = std::exchange(d.vkCmdBindPipeline, &WatchBind);
    watch->push = std::exchange(d.vkCmdPushConstants, &WatchPush);
    watch->push_descriptors = std::exchange(d.vkCmdPushDescriptorSetKHR, &WatchPushDescriptors);
    watch->draw = std::exchange(d.vkCmdDraw, &WatchDraw);
}

// Entries go back before the state is deleted, so no hook is left in the table with a null watch
// behind it.
RecordWatch::~RecordWatch() {
    auto& d = VulkanTest::Dispatcher();
    d.vkCmdDispatch = watch->dispatch;
    d.vkCmdPipelineBarrier2 = watch->barrier;
    d.vkCmdBindPipeline = watch->bind;
    d.vkCmdPushConstants = watch->push;
    d.vkCmdPushDescriptorSetKHR = watch->push_descriptors;
    d.vkCmdDraw = watch->draw;
    delete std::exchange(watch, nullptr);
}

// The reference points into the global state, so it is valid only while this RecordWatch lives. It
// also keeps changing as further commands are recorded.
const Recorded& RecordWatch::Get() const {
    return watch->recorded;
}

// The instance is shared between tests and not owned here; the scheduler is new for each test.
void HostPassFixture::SetUp() {
    instance = &SchedulerTest::SharedInstance();
    scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
}

// Finish comes first because submitted work may still use the readback pipeline. The scheduler
// goes last, after the objects its commands referred to.
void HostPassFixture::TearDown() {
    scheduler->Finish();
    readback_pipeline.reset();
    readback_layout.reset();
    readback_set_layout.reset();
    scheduler.reset();
}

vk::Device HostPassFixture::Device() const {
    return instance->GetDevice();
}

// Helpers here fetch the command buffer anew for each recording instead of holding one across a
// Submit.
vk::CommandBuffer HostPassFixture::Cmd() {
    return scheduler->CommandBuffer();
}

void HostPassFixture::Submit() {
    scheduler->Finish();
}

// Calls texel once per pixel, row by row from (0, 0), and uploads the result. The image comes back
// in eShaderReadOnlyOptimal, the layout ReadView expects. Texel must match the format's four
// 32-bit floats, as its bytes are copied unconverted.
InputImage HostPassFixture::MakeInput(u32 width, u32 height,
                                      const std::function<Texel(u32 x, u32 y)>& texel) {
    constexpr vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    InputImage input{VideoCore::UniqueImage{Device(), instance->GetAllocator(), *scheduler}, {},
                     {width, height}};
    input.image.Create(vk::ImageCreateInfo{
        {}, vk::ImageType::e2D, format, vk::Extent3D{width, height, 1}, 1, 1,
        vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst});
    input.view = Vulkan::Check(Device().createImageViewUnique(vk::ImageViewCreateInfo{
        {}, input.image.image, vk::ImageViewType::e2D, format, {}, COLOR_LEVEL_0}));

    // Widening to 64 bits before multiplying keeps the byte size from wrapping in 32 bits.
    SchedulerTest::HostBuffer staging{*instance, u64{width} * height * sizeof(Texel)};
    auto* texels = reinterpret_cast<Texel*>(const_cast<u32*>(staging.Words()));
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            texels[y * width + x] = texel(x, y);
        }
    }
    const vk::CommandBuffer cmd = Cmd();
    // The image is new, so its old contents can be discarded by starting from eUndefined.
    Barrier(cmd, Transition(input.image.image, vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eTransferDstOptimal, vk::PipelineStageFlagBits2::eCopy,
                   vk::AccessFlagBits2::eTransferWrite));
    cmd.copyBufferToImage(staging.Handle(), input.image.image, vk::ImageLayout::eTransferDstOptimal,
                          Level0Copy(width, height));
    Barrier(cmd, Transition(input.image.image, vk::ImageLayout::eTransferDstOptimal,
                   vk::ImageLayout::eShaderReadOnlyOptimal, vk::PipelineStageFlagBits2::eAllCommands,
                   vk::AccessFlagBits2::eShaderRead));
    // The recorded copy refers to the staging buffer, a local, so the work has to finish before
    // this function returns.
    Submit();
    return input;
}

InputImage HostPassFixture::MakeFlatInput(u32 width, u32 height, Texel colour) {
    return MakeInput(width, height, [colour](u32, u32) { return colour; });
}

FrameImage HostPassFixture::MakeFrame(u32 width, u32 height, vk::Format format) {
    FrameImage frame{VideoCore::UniqueImage{Device(), instance->GetAllocator(), *scheduler}, {}, {}};
    frame.image.Create(vk::ImageCreateInfo{
        {}, vk::ImageType::e2D, format, vk::Extent3D{width, height, 1}, 1, 1,
        vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment |
            vk::ImageUsageFlagBits::eStorage});
    frame.view = Vulkan::Check(Device().createImageViewUnique(vk::ImageViewCreateInfo{
        {}, frame.image.image, vk::ImageViewType::e2D, format, {}, COLOR_LEVEL_0}));
    frame.frame.width = width;
    frame.frame.height = height;
    // The inner frame gets plain handles, while the outer image and view keep ownership. The
    // FrameImage must therefore outlive any use of its inner frame.
    frame.frame.allocation = frame.image.allocation;
    frame.frame.image = frame.image.image;
    frame.frame.image_view = *frame.view;
    frame.frame.format = format;
    // This only records the first transition; it runs with whatever is submitted next.
    ReuseFrame(frame);
    return frame;
}

// Starting from eUndefined accepts the image in any layout, such as the transfer source layout
// ReadFrame leaves, at the price of its contents. Nothing is submitted here.
void HostPassFixture::ReuseFrame(const FrameImage& frame) {
    Barrier(Cmd(), Transition(frame.image.image, vk::ImageLayout::eUndefined,
                              vk::ImageLayout::eColorAttachmentOptimal,
                              vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                              vk::AccessFlagBits2::eColorAttachmentWrite));
}

void HostPassFixture::MakeReadbackPipeline() {
    const vk::Device device = Device();
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // The push descriptor flag lets ReadView supply its bindings straight into the command buffer,
    // with no pool or allocated set.
    readback_set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::DescriptorSetLayout set_layout = *readback_set_layout;
    readback_layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, set_layout}));
    const vk::ShaderModule module = Vulkan::CompileSPV(READ_VIEW_COMP, device);
    readback_pipeline = Vulkan::Check(device.createComputePipelineUnique(
        {}, vk::ComputePipelineCreateInfo{
                {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *readback_layout}));
    // Vulkan allows the module to go once the pipeline is created. It is a plain handle, so it has
    // to be destroyed by hand.
    device.destroyShaderModule(module);
}

// Reads through a compute shader, not a copy, so it needs just a view and its size. No barrier is
// recorded for the image: it must already be in eShaderReadOnlyOptimal with its writes visible to
// compute. The pipeline is built on first use and kept until TearDown.
std::vector<Texel> HostPassFixture::ReadView(vk::ImageView view, vk::Extent2D size) {
    if (!readback_pipeline) {
        MakeReadbackPipeline();
    }
    const u64 bytes = u64{size.width} * size.height * sizeof(Texel);
    SchedulerTest::HostBuffer output{*instance, bytes, vk::BufferUsageFlagBits::eStorageBuffer};
    const vk::CommandBuffer cmd = Cmd();
    const vk::DescriptorImageInfo image_info{{}, view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::DescriptorBufferInfo buffer_info{output.Handle(), 0, bytes};
    // The empty destination set is ignored for pushed descriptors; the second value is the
    // binding, 0 for the image and 1 for the buffer.
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info},
    };
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *readback_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *readback_layout, 0, writes);
    // Rounds up so that a partial block at the right or bottom edge is still covered: a width of
    // 100 gives 107 / 8 = 13 groups, where plain division would give 12.
    cmd.dispatch((size.width + 7) / 8, (size.height + 7) / 8, 1);
    ToHost(cmd);
    Submit();
    std::vector<Texel> texels(bytes / sizeof(Texel));
    std::memcpy(texels.data(), const_cast<const u32*>(output.Words()), bytes);
    return texels;
}

// Expects the frame in eGeneral and four bytes per pixel, and leaves it in eTransferSrcOptimal. A
// second read needs the image brought back to eGeneral first.
std::vector<Texel> HostPassFixture::ReadFrame(const FrameImage& frame) {
    const u32 width = frame.frame.width;
    const u32 height = frame.frame.height;
    SchedulerTest::HostBuffer output{*instance, u64{width} * height * 4};
    const vk::CommandBuffer cmd = Cmd();
    Barrier(cmd, Transition(frame.frame.image, vk::ImageLayout::eGeneral,
                            vk::ImageLayout::eTransferSrcOptimal, vk::PipelineStageFlagBits2::eCopy,
                            vk::AccessFlagBits2::eTransferRead));
    cmd.copyImageToBuffer(frame.frame.image, vk::ImageLayout::eTransferSrcOptimal, output.Handle(),
                          Level0Copy(width, height));
    ToHost(cmd);
    Submit();
    const bool bgra = frame.frame.format == vk::Format::eB8G8R8A8Unorm;
    std::vector<Texel> texels(u64{width} * height);
    const volatile u32* words = output.Words();
    for (u64 i = 0; i < texels.size(); ++i) {
        const u32 word = words[i];
        // Byte n counts from the lowest bits and maps 0 to 255 onto 0.0 to 1.0, with no sRGB
        // decoding. For the word 0xFF0000FF, channels 0 and 3 are 1.0 and the others 0.0: blue in
        // eB8G8R8A8Unorm, red in RGBA order.
        const auto channel = [word](u32 n) { return static_cast<float>((word >> (8 * n)) & 0xFF) / 255.0f; };
        texels[i] = bgra ? Texel{channel(2), channel(1), channel(0), channel(3)}
                         : Texel{channel(0), channel(1), channel(2), channel(3)};
    }
    return texels;
}

} // namespace HostPassTest
