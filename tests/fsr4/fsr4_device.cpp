/*
 * Records work into one command buffer that opens on the first Cmd() call; Submit() ends it, runs
 * it and waits, so once that returns the CPU may read results or release resources. Making an
 * image or reading one back appends to the same recording and submits it, so work recorded earlier
 * runs first. Images rest in GENERAL between calls, and the barriers here rely on that. The
 * context block keeps the storage that a context's create info points into.
 */
#include "tests/fsr4/fsr4_device.h"

#include <cmath>
#include <cstring>

#include "fsr4/ffx_fsr4_v07.h"
#include "tests/fsr4/test_shaders.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Fsr4Test {

namespace {

constexpr vk::ImageSubresourceRange COLOR{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// Picks the lowest type whose bit is set in the mask and which has all the wanted flags; a mask of
// 0b110 skips type 0 whatever its flags are.
uint32_t MemoryType(const Vulkan::Instance& instance, uint32_t allowed, vk::MemoryPropertyFlags wanted) {
    const auto& properties = instance.GetMemoryProperties();
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    // This records a test failure without leaving the function, so an index still has to be
    // returned.
    ADD_FAILURE() << "no memory type";
    return 0;
}

// Both queue families are ignored because ownership never moves between queues. The range covers
// the single mip level and layer that MakeImage creates.
vk::ImageMemoryBarrier Transition(vk::Image image, vk::ImageLayout from, vk::ImageLayout to, vk::AccessFlags src,
                                  vk::AccessFlags dst) {
    return vk::ImageMemoryBarrier{src, dst, from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, COLOR};
}

} // namespace

Fsr4Device::Fsr4Device() : Fsr4Device(SchedulerTest::SharedInstance()) {}

Fsr4Device::Fsr4Device(Vulkan::Instance& instance_) : instance{&instance_} {
    const vk::Device device = instance->GetDevice();
    // The reset flag lets begin() implicitly reset the one command buffer that every submission
    // reuses.
    pool = Vulkan::Check(device.createCommandPool(
        vk::CommandPoolCreateInfo{vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance->GetQueueFamilyIndex()}));
    cmd = Vulkan::Check(device.allocateCommandBuffers(vk::CommandBufferAllocateInfo{pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
    fence = Vulkan::Check(device.createFence(vk::FenceCreateInfo{}));
}

Fsr4Device::~Fsr4Device() {
    const vk::Device device = instance->GetDevice();
    // An open recording is still run here, so whatever it refers to must outlive this object.
    if (recording) {
        Submit();
    }
    device.destroyFence(fence);
    // Destroying the pool also frees the command buffer, which therefore has no release of its
    // own.
    device.destroyCommandPool(pool);
}

VkDevice Fsr4Device::Device() const {
    return instance->GetDevice();
}

VkPhysicalDevice Fsr4Device::PhysicalDevice() const {
    return instance->GetPhysicalDevice();
}

vk::CommandBuffer Fsr4Device::Cmd() {
    if (!recording) {
        Vulkan::Check(cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
        recording = true;
    }
    return cmd;
}

void Fsr4Device::Submit() {
    // Opens the command buffer if nothing was recorded, so end() is valid and an empty submit is
    // allowed.
    Cmd();
    Vulkan::Check(cmd.end());
    recording = false;
    const vk::SubmitInfo submit{{}, {}, cmd};
    Vulkan::Check(instance->GetGraphicsQueue().submit(submit, fence));
    const vk::Device device = instance->GetDevice();
    Vulkan::Check(device.waitForFences(fence, VK_TRUE, UINT64_MAX));
    // The fence serves every submission, and a queue submit requires it to be unsignaled.
    device.resetFences(fence);
}

// The format must have a color aspect, since the view, the copy and the barriers all use it.
// Non-empty bytes must cover width * height texels, because the copy region leaves the row length
// at zero, meaning tightly packed.
TestImage Fsr4Device::MakeImage(vk::Format format, uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes) {
    const vk::Device device = instance->GetDevice();
    TestImage out{};
    out.format = format;
    out.width = width;
    out.height = height;
    vk::ImageCreateInfo info{};
    info.imageType = vk::ImageType::e2D;
    info.format = format;
    info.extent = vk::Extent3D{width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                 vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
    out.image = Vulkan::Check(device.createImage(info));
    const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(out.image);
    out.memory = Vulkan::Check(device.allocateMemory(vk::MemoryAllocateInfo{
        requirements.size, MemoryType(*instance, requirements.memoryTypeBits, vk::MemoryPropertyFlagBits::eDeviceLocal)}));
    Vulkan::Check(device.bindImageMemory(out.image, out.memory, 0));
    out.view = Vulkan::Check(device.createImageView(vk::ImageViewCreateInfo{{}, out.image, vk::ImageViewType::e2D, format, {}, COLOR}));

    // Declared outside the branch because the recorded copy reads it only when Submit() runs; a
    // buffer local to the branch would be gone by then.
    std::unique_ptr<SchedulerTest::HostBuffer> staging;
    const vk::CommandBuffer c = Cmd();
    // Coming from UNDEFINED discards the old contents, which is fine as the whole image is written
    // next. Nothing has used the image yet, so there is no earlier access to wait for.
    c.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe, vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                      Transition(out.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal, {},
                                 vk::AccessFlagBits::eTransferWrite));
    if (!bytes.empty()) {
        staging = std::make_unique<SchedulerTest::HostBuffer>(*instance, bytes.size());
        std::memcpy(const_cast<uint32_t*>(staging->Words()), bytes.data(), bytes.size());
        vk::BufferImageCopy region{};
        region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        region.imageExtent = vk::Extent3D{width, height, 1};
        c.copyBufferToImage(staging->Handle(), out.image, vk::ImageLayout::eTransferDstOptimal, region);
    } else {
        // An image made without bytes reads as zeros instead of undefined memory.
        const vk::ClearColorValue zero{};
        c.clearColorImage(out.image, vk::ImageLayout::eTransferDstOptimal, zero, COLOR);
    }
    c.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eComputeShader, {}, {}, {},
                      Transition(out.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                                 vk::AccessFlagBits::eTransferWrite,
                                 vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite));
    Submit();
    return out;
}

// Does not wait for the GPU, so work using the image must have been submitted already. Resetting
// the struct leaves null handles, which Vulkan ignores if they are destroyed again.
void Fsr4Device::Destroy(TestImage& image) {
    const vk::Device device = instance->GetDevice();
    device.destroyImageView(image.view);
    device.destroyImage(image.image);
    device.freeMemory(image.memory);
    image = TestImage{};
}

namespace {

void ToTransfer(vk::CommandBuffer c) {
    const vk::MemoryBarrier barrier{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eTransferRead};
    c.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eTransfer, {}, barrier, {}, {});
}

// The fence wait alone does not make transfer writes visible to the CPU, so the first barrier does
// that for the read-back buffer. The second carries no access masks: it only makes later compute
// work wait for the copy to finish reading.
void BackToCompute(vk::CommandBuffer c) {
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eHostRead};
    c.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    c.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eComputeShader, {},
                      vk::MemoryBarrier{}, {}, {});
}

} // namespace

// The texel size must match the image's format: 4x2 texels of 8 bytes give 64 bytes. Widening the
// width first keeps the product in 64 bits.
std::vector<uint8_t> Fsr4Device::Read(const TestImage& image, uint32_t texel_size) {
    const uint64_t size = uint64_t{image.width} * image.height * texel_size;
    SchedulerTest::HostBuffer host{*instance, size};
    const vk::CommandBuffer c = Cmd();
    c.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                      Transition(image.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal,
                                 vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eTransferRead));
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{image.width, image.height, 1};
    c.copyImageToBuffer(image.image, vk::ImageLayout::eTransferSrcOptimal, host.Handle(), region);
    c.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eComputeShader, {}, {}, {},
                      Transition(image.image, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral,
                                 vk::AccessFlagBits::eTransferRead,
                                 vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite));
    BackToCompute(c);
    Submit();
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), const_cast<const uint32_t*>(host.Words()), size);
    return bytes;
}

// The size should be a multiple of 4, as the result holds size / 4 words: 1024 bytes give 256. The
// buffer needs transfer-source usage.
std::vector<uint32_t> Fsr4Device::ReadBuffer(VkBuffer buffer, uint64_t size) {
    SchedulerTest::HostBuffer host{*instance, size};
    const vk::CommandBuffer c = Cmd();
    ToTransfer(c);
    c.copyBuffer(vk::Buffer{buffer}, host.Handle(), vk::BufferCopy{0, 0, size});
    BackToCompute(c);
    Submit();
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), const_cast<const uint32_t*>(host.Words()), size);
    return words;
}

// Current and final state are equal, so the context has to hand the image back just as it received
// it.
FfxFsr4VkExternalImageState Fsr4Device::Declared(const TestImage& image, bool written) {
    const uint32_t access = VK_ACCESS_SHADER_READ_BIT | (written ? uint32_t{VK_ACCESS_SHADER_WRITE_BIT} : 0u);
    FfxFsr4VkExternalImageState state{};
    state.structSize = sizeof(state);
    state.image = image.image;
    state.view = image.view;
    state.current_layout = state.final_layout = VK_IMAGE_LAYOUT_GENERAL;
    state.current_stage_mask = state.final_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    state.current_access_mask = state.final_access_mask = access;
    return state;
}

// The create info keeps raw pointers into this object's vectors, so they must not be resized
// afterwards. Sizes are passed in bytes: 64 initializer words make 256 and 256 weight words make
// 1024.
ContextBlock::ContextBlock(const Fsr4Device& device) {
    for (uint32_t i = 0; i < 64; ++i) {
        initializer.push_back(i + 1);
    }
    weights.assign(256, 0);
    weights[0] = WEIGHTS_WORD;
    info.device = device.Device();
    info.physical_device = device.PhysicalDevice();
    for (uint32_t i = 0; i < FFX_FSR4_SHADER_COUNT; ++i) {
        info.shaders[i] = TestShader(i);
    }
    info.model_initializer = initializer.data();
    info.model_initializer_size = initializer.size() * 4;
    info.pre_pass_weights = weights.data();
    info.pre_pass_weights_size = weights.size() * 4;
    info.context_memory = memory.data();
    info.context_memory_size = memory.size();
}

ContextBlock::~ContextBlock() {
    // Only a successful Create() leaves something to destroy. The memory block is a member, so it
    // is still alive while the destructor body runs.
    if (created) {
        ffxFsr4VkDestroyContext(memory.data());
    }
}

VkResult ContextBlock::Create() {
    const VkResult result = ffxFsr4VkCreateContext(&info, &backend);
    created = result == VK_SUCCESS;
    return result;
}

// Subnormals scale the mantissa by 2^-24; normal values add the implicit bit 0x400 and scale by
// 2^(exponent - 25). For 0x3c00 the exponent is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.0.
// Exponent 31 is replaced by infinity or NaN, and the sign is applied last.
float HalfToFloat(uint16_t half) {
    const uint32_t exponent = (half >> 10) & 0x1f;
    const uint32_t mantissa = half & 0x3ff;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    if (exponent == 0x1f) {
        value = mantissa != 0 ? NAN : INFINITY;
    }
    return (half & 0x8000) ? -value : value;
}

// Extra mantissa bits are cut off, not rounded, by the same helper the library provides.
uint16_t FloatToHalf(float value) {
    return static_cast<uint16_t>(ffxFsr4HalfTruncated(value));
}

} // namespace Fsr4Test
