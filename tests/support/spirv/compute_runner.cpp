#include "tests/support/spirv/compute_runner.h"

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/video_core/renderer_vulkan/validation_messages.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"

namespace ShaderTest {

namespace {

// Host-visible memory the CPU fills and reads directly.
const Vulkan::AllocationCreateInfo host_memory{
    Vulkan::AllocationFlags::Mapped | Vulkan::AllocationFlags::HostAccessRandom,
    Vulkan::MemoryUsage::AutoPreferHost, vk::MemoryPropertyFlagBits::eHostCoherent};

struct Buffer {
    vk::Buffer buffer;
    Vulkan::Allocation* allocation = nullptr;
    u32* data = nullptr;
    size_t words = 0;
};

struct Image {
    vk::Image image;
    Vulkan::Allocation* allocation = nullptr;
    vk::ImageView view;
    Buffer staging; // texels on the way in and out
};

// Destroys what one run created, in reverse order, whatever way the run ends.
class Cleanup {
public:
    ~Cleanup() {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            (*it)();
        }
    }
    void Add(std::function<void()> step) {
        steps.push_back(std::move(step));
    }

private:
    std::vector<std::function<void()>> steps;
};

} // namespace

struct ComputeRunner::State {
    std::unique_ptr<Vulkan::Instance> instance;
    VulkanTest::ValidationMessages validation;
    bool validating = false;
};

ComputeRunner::ComputeRunner() : state{std::make_unique<State>()} {
    if (!VulkanTest::FileExists(VulkanTest::LAVAPIPE_ICD)) {
        problem = fmt::format("the software Vulkan driver (lavapipe) is missing: {} (install "
                              "mesa-vulkan-drivers)",
                              VulkanTest::LAVAPIPE_ICD);
        return;
    }
    state->validating = VulkanTest::FileExists(VulkanTest::VALIDATION_LAYER_JSON);
    state->instance = std::make_unique<Vulkan::Instance>(-1, state->validating);
    if (!state->instance->GetDevice()) {
        problem = "the Vulkan device could not be created";
        return;
    }
    if (state->validating) {
        const vk::Result result = state->validation.Install(
            state->instance->GetInstance(), vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                                                vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation);
        state->validating = result == vk::Result::eSuccess;
    }
}

ComputeRunner::~ComputeRunner() {
    if (state->instance && state->validating) {
        state->validation.Remove(state->instance->GetInstance());
    }
}

Shader::DeviceProperties ComputeRunner::DeviceProperties() const {
    return Vulkan::ShaderDeviceProperties(*state->instance);
}

Shader::Profile ComputeRunner::Profile(u32 memory_page_bits) const {
    return Shader::MakeProfile(DeviceProperties(), memory_page_bits, false, nullptr);
}

ComputeResult ComputeRunner::Run(const ComputeJob& job) {
    ComputeResult result;
    if (!problem.empty()) {
        result.error = problem;
        return result;
    }
    if (state->validating) {
        state->validation.Take(); // what earlier runs left
    }
    const SpirvTest::ToolResult validated = SpirvTest::Validate(job.spirv);
    if (!validated.ok) {
        result.error = "spirv-val: " + validated.output;
        return result;
    }
    const vk::Device device = state->instance->GetDevice();
    Vulkan::MemoryAllocator* allocator = state->instance->GetAllocator();
    Cleanup cleanup;
    const auto fail = [&result](std::string_view what, vk::Result code) {
        result.error = fmt::format("{}: {}", what, vk::to_string(code));
        return result;
    };

    const auto make_buffer = [&](size_t words, vk::BufferUsageFlags usage, Buffer& out) {
        out.words = words;
        const vk::BufferCreateInfo info{{}, std::max<size_t>(words, 1) * sizeof(u32), usage,
                                        vk::SharingMode::eExclusive};
        Vulkan::AllocationInfo allocation_info;
        const vk::Result made =
            allocator->CreateBuffer(info, host_memory, &out.buffer, &out.allocation, &allocation_info);
        if (made == vk::Result::eSuccess) {
            out.data = static_cast<u32*>(allocation_info.mapped_data);
            cleanup.Add([allocator, b = out.buffer, a = out.allocation] { allocator->Free(b, a); });
        }
        return made;
    };

    std::vector<Buffer> buffers(job.buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        if (const vk::Result r = make_buffer(job.buffers[i].size(),
                                             vk::BufferUsageFlagBits::eStorageBuffer |
                                                 vk::BufferUsageFlagBits::eShaderDeviceAddress,
                                             buffers[i]);
            r != vk::Result::eSuccess) {
            return fail("storage buffer", r);
        }
        std::memcpy(buffers[i].data, job.buffers[i].data(), job.buffers[i].size() * sizeof(u32));
    }
    for (const AddressPatch& patch : job.addresses) {
        if (patch.buffer >= buffers.size() || patch.target >= buffers.size() ||
            patch.word + 2 > buffers[patch.buffer].words) {
            result.error = "address patch outside the buffers";
            return result;
        }
        const u64 address = device.getBufferAddress({buffers[patch.target].buffer}) + patch.byte_offset;
        buffers[patch.buffer].data[patch.word] = static_cast<u32>(address);
        buffers[patch.buffer].data[patch.word + 1] = static_cast<u32>(address >> 32);
    }

    std::vector<Image> images(job.images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const RunImage& spec = job.images[i];
        const vk::Format format = spec.type == TexelType::Float  ? vk::Format::eR32Sfloat
                                  : spec.type == TexelType::Sint ? vk::Format::eR32Sint
                                                                   : vk::Format::eR32Uint;
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{spec.width, spec.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.tiling = vk::ImageTiling::eOptimal;
        info.usage = vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc |
                     vk::ImageUsageFlagBits::eTransferDst;
        const Vulkan::AllocationCreateInfo device_memory{Vulkan::AllocationFlags::None,
                                                         Vulkan::MemoryUsage::AutoPreferDevice};
        if (const vk::Result r = allocator->CreateImage(info, device_memory, &images[i].image,
                                                        &images[i].allocation, nullptr);
            r != vk::Result::eSuccess) {
            return fail("storage image", r);
        }
        cleanup.Add([allocator, im = images[i].image, a = images[i].allocation] {
            allocator->Free(im, a);
        });
        const vk::ImageViewCreateInfo view_info{
            {}, images[i].image, vk::ImageViewType::e2D, format, {},
            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        auto [view_result, view] = device.createImageView(view_info);
        if (view_result != vk::Result::eSuccess) {
            return fail("image view", view_result);
        }
        images[i].view = view;
        cleanup.Add([device, view] { device.destroyImageView(view); });
        if (const vk::Result r = make_buffer(size_t{spec.width} * spec.height,
                                             vk::BufferUsageFlagBits::eTransferSrc |
                                                 vk::BufferUsageFlagBits::eTransferDst,
                                             images[i].staging);
            r != vk::Result::eSuccess) {
            return fail("image staging buffer", r);
        }
        std::vector<u32> texels = spec.texels;
        texels.resize(size_t{spec.width} * spec.height);
        std::memcpy(images[i].staging.data, texels.data(), texels.size() * sizeof(u32));
    }

    // Set 0: the buffers, then the images, at consecutive bindings.
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (u32 i = 0; i < buffers.size() + images.size(); ++i) {
        const bool is_buffer = i < buffers.size();
        layout_bindings.push_back({i,
                                   is_buffer ? vk::DescriptorType::eStorageBuffer
                                             : vk::DescriptorType::eStorageImage,
                                   1, vk::ShaderStageFlagBits::eCompute});
    }
    auto [set_layout_result, set_layout] =
        device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{{}, layout_bindings});
    if (set_layout_result != vk::Result::eSuccess) {
        return fail("descriptor set layout", set_layout_result);
    }
    cleanup.Add([device, set_layout] { device.destroyDescriptorSetLayout(set_layout); });

    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0,
                                           static_cast<u32>(job.push.size())};
    auto [layout_result, pipeline_layout] =
        device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range});
    if (layout_result != vk::Result::eSuccess) {
        return fail("pipeline layout", layout_result);
    }
    cleanup.Add([device, pipeline_layout] { device.destroyPipelineLayout(pipeline_layout); });

    auto [module_result, module] = device.createShaderModule(
        vk::ShaderModuleCreateInfo{{}, job.spirv.size() * sizeof(u32), job.spirv.data()});
    if (module_result != vk::Result::eSuccess) {
        return fail("shader module", module_result);
    }
    cleanup.Add([device, module] { device.destroyShaderModule(module); });
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        pipeline_layout};
    auto [pipeline_result, pipeline] = device.createComputePipeline({}, pipeline_info);
    if (pipeline_result != vk::Result::eSuccess) {
        return fail("compute pipeline", pipeline_result);
    }
    cleanup.Add([device, pipeline] { device.destroyPipeline(pipeline); });

    std::vector<vk::DescriptorPoolSize> pool_sizes;
    if (!buffers.empty()) {
        pool_sizes.push_back({vk::DescriptorType::eStorageBuffer, static_cast<u32>(buffers.size())});
    }
    if (!images.empty()) {
        pool_sizes.push_back({vk::DescriptorType::eStorageImage, static_cast<u32>(images.size())});
    }
    vk::DescriptorSet set;
    if (!layout_bindings.empty()) {
        auto [pool_result, pool] =
            device.createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 1, pool_sizes});
        if (pool_result != vk::Result::eSuccess) {
            return fail("descriptor pool", pool_result);
        }
        cleanup.Add([device, pool] { device.destroyDescriptorPool(pool); });
        auto [set_result, sets] =
            device.allocateDescriptorSets(vk::DescriptorSetAllocateInfo{pool, set_layout});
        if (set_result != vk::Result::eSuccess) {
            return fail("descriptor set", set_result);
        }
        set = sets[0];
        std::vector<vk::DescriptorBufferInfo> buffer_infos;
        std::vector<vk::DescriptorImageInfo> image_infos;
        buffer_infos.reserve(buffers.size());
        image_infos.reserve(images.size());
        std::vector<vk::WriteDescriptorSet> writes;
        for (u32 i = 0; i < buffers.size(); ++i) {
            buffer_infos.push_back({buffers[i].buffer, 0, VK_WHOLE_SIZE});
            writes.push_back(vk::WriteDescriptorSet{set, i, 0, 1, vk::DescriptorType::eStorageBuffer,
                                                    nullptr, &buffer_infos.back()});
        }
        for (u32 i = 0; i < images.size(); ++i) {
            image_infos.push_back({{}, images[i].view, vk::ImageLayout::eGeneral});
            writes.push_back(vk::WriteDescriptorSet{set, static_cast<u32>(buffers.size()) + i, 0, 1,
                                                    vk::DescriptorType::eStorageImage,
                                                    &image_infos.back()});
        }
        device.updateDescriptorSets(writes, {});
    }

    auto [command_pool_result, command_pool] = device.createCommandPool(
        vk::CommandPoolCreateInfo{{}, state->instance->GetQueueFamilyIndex()});
    if (command_pool_result != vk::Result::eSuccess) {
        return fail("command pool", command_pool_result);
    }
    cleanup.Add([device, command_pool] { device.destroyCommandPool(command_pool); });
    auto [command_result, commands] = device.allocateCommandBuffers(
        vk::CommandBufferAllocateInfo{command_pool, vk::CommandBufferLevel::ePrimary, 1});
    if (command_result != vk::Result::eSuccess) {
        return fail("command buffer", command_result);
    }
    const vk::CommandBuffer cmd = commands[0];
    (void)cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    const vk::ImageSubresourceRange color_range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageSubresourceLayers color_layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    for (u32 i = 0; i < images.size(); ++i) {
        const vk::ImageMemoryBarrier to_transfer{{}, vk::AccessFlagBits::eTransferWrite,
                                                 vk::ImageLayout::eUndefined,
                                                 vk::ImageLayout::eTransferDstOptimal,
                                                 VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                 images[i].image, color_range};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe, vk::PipelineStageFlagBits::eTransfer,
                            {}, {}, {}, to_transfer);
        const vk::BufferImageCopy region{0, 0, 0, color_layers, {0, 0, 0},
                                         {job.images[i].width, job.images[i].height, 1}};
        cmd.copyBufferToImage(images[i].staging.buffer, images[i].image,
                              vk::ImageLayout::eTransferDstOptimal, region);
        const vk::ImageMemoryBarrier to_general{
            vk::AccessFlagBits::eTransferWrite,
            vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite,
            vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, images[i].image, color_range};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eComputeShader, {}, {}, {}, to_general);
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    if (set) {
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, set, {});
    }
    cmd.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0,
                      static_cast<u32>(job.push.size()), job.push.data());
    cmd.dispatch(job.groups[0], job.groups[1], job.groups[2]);
    const vk::MemoryBarrier shader_to_host{vk::AccessFlagBits::eShaderWrite,
                                           vk::AccessFlagBits::eHostRead |
                                               vk::AccessFlagBits::eTransferRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                        vk::PipelineStageFlagBits::eHost | vk::PipelineStageFlagBits::eTransfer, {},
                        shader_to_host, {}, {});
    for (u32 i = 0; i < images.size(); ++i) {
        const vk::BufferImageCopy region{0, 0, 0, color_layers, {0, 0, 0},
                                         {job.images[i].width, job.images[i].height, 1}};
        cmd.copyImageToBuffer(images[i].image, vk::ImageLayout::eGeneral, images[i].staging.buffer,
                              region);
    }
    const vk::MemoryBarrier transfer_to_host{vk::AccessFlagBits::eTransferWrite,
                                             vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {},
                        transfer_to_host, {}, {});
    (void)cmd.end();

    const vk::Queue queue = state->instance->GetGraphicsQueue();
    if (const vk::Result r = queue.submit(vk::SubmitInfo{0, nullptr, nullptr, 1, &cmd});
        r != vk::Result::eSuccess) {
        return fail("queue submit", r);
    }
    if (const vk::Result r = queue.waitIdle(); r != vk::Result::eSuccess) {
        return fail("queue wait", r);
    }

    for (const Buffer& b : buffers) {
        result.buffers.emplace_back(b.data, b.data + b.words);
    }
    for (const Image& im : images) {
        result.images.emplace_back(im.staging.data, im.staging.data + im.staging.words);
    }
    result.ok = true;
    if (state->validating) {
        for (const std::string& message : state->validation.Take()) {
            result.ok = false;
            result.error += "validation: " + message + "\n";
        }
    }
    return result;
}

} // namespace ShaderTest
