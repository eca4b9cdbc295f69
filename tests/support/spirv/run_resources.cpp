/*
 * Creates the Vulkan buffers, images, samplers and descriptor set of a test run, records the
 * copies that fill and read back the images, and submits the commands. Create must succeed first;
 * RecordUploads then goes before the work under test and RecordReadbacks after it in the same
 * recording, and Buffers and Images may be read once SubmitAndWait has returned. Images pass
 * through a host-visible staging buffer of one word per texel, with a compute shader doing the
 * upload for multisampled ones. Functions that can fail return an error text, empty on success,
 * and each object is handed to Cleanup as soon as it exists.
 */
#include "tests/support/spirv/run_resources.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace ShaderTest::Run {

namespace {

// The sample-filling compute shaders, one per texel type.
const std::vector<u32> fill_uint_words{
#include "fill_samples_uint.comp.inc"
};
const std::vector<u32> fill_sint_words{
#include "fill_samples_sint.comp.inc"
};
const std::vector<u32> fill_float_words{
#include "fill_samples_float.comp.inc"
};

// The memory stays mapped and is coherent, so the code reads and writes it through
// HostBuffer::data without flush or invalidate calls. Reads after GPU work still need the host
// barriers in RecordReadbacks.
const Vulkan::AllocationCreateInfo host_memory{
    Vulkan::AllocationFlags::Mapped | Vulkan::AllocationFlags::HostAccessRandom,
    Vulkan::MemoryUsage::AutoPreferHost, vk::MemoryPropertyFlagBits::eHostCoherent};

std::string Failed(std::string_view what, vk::Result result) {
    return fmt::format("{}: {}", what, vk::to_string(result));
}

// Each format here has 32 bits per texel, which is what lets the staging buffers hold one u32 per
// texel. Depth takes precedence over the texel type.
vk::Format FormatOf(const RunImage& desc) {
    if (desc.depth) {
        return vk::Format::eD32Sfloat;
    }
    return desc.type == TexelType::Float  ? vk::Format::eR32Sfloat
           : desc.type == TexelType::Sint ? vk::Format::eR32Sint
                                          : vk::Format::eR32Uint;
}

vk::ImageAspectFlagBits AspectOf(const RunImage& desc) {
    return desc.depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
}

// Halves once per level, rounding down, and stops at 1. A size of 5 gives 5, 2, 1, 1. `level` must
// stay below 32 for the shift to be defined.
u32 LevelSize(u32 size, u32 level) {
    return std::max(size >> level, 1u);
}

// Texels of every level (or every sample) of `desc`.
size_t TexelCount(const RunImage& desc) {
    // A 4 by 4 image with three levels has 16 + 4 + 1 = 21 texels. This sum must agree with the
    // packing in LevelCopies, because it sets the size of the staging buffer.
    size_t count = 0;
    for (u32 level = 0; level < desc.levels; ++level) {
        count += size_t{LevelSize(desc.width, level)} * LevelSize(desc.height, level);
    }
    return count * desc.samples;
}

vk::ImageSubresourceRange AllLevels(const RunImage& desc) {
    return {AspectOf(desc), 0, desc.levels, 0, 1};
}

// Both queue family fields are ignored, so the barrier covers access and layout without any
// ownership transfer.
vk::ImageMemoryBarrier ImageBarrier(vk::Image image, const vk::ImageSubresourceRange& range,
                                    vk::AccessFlags from, vk::AccessFlags to, vk::ImageLayout old_layout,
                                    vk::ImageLayout new_layout) {
    return {from, to, old_layout, new_layout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
            range};
}

// One copy region per level of `desc`, packed one after the other in the staging buffer.
std::vector<vk::BufferImageCopy> LevelCopies(const RunImage& desc) {
    std::vector<vk::BufferImageCopy> regions;
    vk::DeviceSize offset = 0;
    for (u32 level = 0; level < desc.levels; ++level) {
        const u32 w = LevelSize(desc.width, level);
        const u32 h = LevelSize(desc.height, level);
        // The two zeros after the offset are row length and image height, which Vulkan takes as
        // tightly packed. For a 4 by 4 image with two levels the regions start at bytes 0 and 64.
        regions.push_back({offset, 0, 0, {AspectOf(desc), level, 0, 1}, {0, 0, 0}, {w, h, 1}});
        offset += vk::DeviceSize{w} * h * sizeof(u32);
    }
    return regions;
}

} // namespace

// The lambda given to Cleanup copies the handles, so it does not depend on `out` staying in place.
// The mapped pointer, however, is valid only until that cleanup has run.
std::string MakeHostBuffer(Vulkan::Instance& instance, Cleanup& cleanup, size_t words,
                           vk::BufferUsageFlags usage, HostBuffer& out) {
    Vulkan::MemoryAllocator* allocator = instance.GetAllocator();
    out.words = words;
    // Vulkan does not allow a buffer of size zero, so an empty one still gets four bytes, while
    // `out.words` keeps the real count of 0 for the readback.
    const vk::BufferCreateInfo info{{}, std::max<size_t>(words, 1) * sizeof(u32), usage,
                                    vk::SharingMode::eExclusive};
    Vulkan::AllocationInfo allocation_info;
    const vk::Result made =
        allocator->CreateBuffer(info, host_memory, &out.buffer, &out.allocation, &allocation_info);
    if (made != vk::Result::eSuccess) {
        return Failed("buffer", made);
    }
    out.data = static_cast<u32*>(allocation_info.mapped_data);
    cleanup.Add([allocator, b = out.buffer, a = out.allocation] { allocator->Free(b, a); });
    return {};
}

std::string MakeModule(Vulkan::Instance& instance, Cleanup& cleanup, const std::vector<u32>& words,
                       vk::ShaderModule& out) {
    const vk::Device device = instance.GetDevice();
    // The code size is passed in bytes, while `words` counts 32-bit words.
    auto [result, module] =
        device.createShaderModule(vk::ShaderModuleCreateInfo{{}, words.size() * sizeof(u32), words.data()});
    if (result != vk::Result::eSuccess) {
        return Failed("shader module", result);
    }
    out = module;
    cleanup.Add([device, module] { device.destroyShaderModule(module); });
    return {};
}

// The steps depend on each other: address patches need all buffers, the descriptor set needs the
// buffers and image views, and the sample fill needs the images with their staging data. The first
// error ends the whole creation, and what was made by then stays registered with Cleanup.
std::string Resources::Create(const std::vector<std::vector<u32>>& buffer_words,
                              const std::vector<AddressPatch>& addresses,
                              const std::vector<RunImage>& image_descs,
                              const std::vector<RunSampler>& samplers, vk::ShaderStageFlags stages) {
    const vk::Device device = instance.GetDevice();
    buffers.resize(buffer_words.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        if (std::string error = MakeHostBuffer(
                instance, cleanup, buffer_words[i].size(),
                vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress,
                buffers[i]);
            !error.empty()) {
            return error;
        }
        std::memcpy(buffers[i].data, buffer_words[i].data(), buffer_words[i].size() * sizeof(u32));
    }
    // Runs after all buffers are filled, so a patch may point to any of them, its own buffer
    // included, and replaces whatever words were given at that place.
    for (const AddressPatch& patch : addresses) {
        // An address takes two words, so in a buffer of 4 words the last valid position is word 2.
        if (patch.buffer >= buffers.size() || patch.target >= buffers.size() ||
            patch.word + 2 > buffers[patch.buffer].words) {
            return "address patch outside the buffers";
        }
        const u64 address = device.getBufferAddress({buffers[patch.target].buffer}) + patch.byte_offset;
        // The low half comes first: address 0x123456780 is stored as 0x23456780 and then 0x1.
        buffers[patch.buffer].data[patch.word] = static_cast<u32>(address);
        buffers[patch.buffer].data[patch.word + 1] = static_cast<u32>(address >> 32);
    }
    // Sized once before any image is created, because the sample fills later keep pointers to the
    // elements.
    images.resize(image_descs.size());
    for (size_t i = 0; i < images.size(); ++i) {
        if (std::string error = CreateImage(image_descs[i], images[i]); !error.empty()) {
            return error;
        }
    }
    if (std::string error = CreateSet(samplers, stages); !error.empty()) {
        return error;
    }
    return PrepareSampleFill();
}

std::string Resources::CreateImage(const RunImage& desc, Image& out) {
    const vk::Device device = instance.GetDevice();
    Vulkan::MemoryAllocator* allocator = instance.GetAllocator();
    // Keeps a pointer and not a copy. The caller's image descriptions must outlive this object's
    // use, since recording and readback still look at them.
    out.desc = &desc;
    out.format = FormatOf(desc);
    vk::ImageCreateInfo info{};
    info.imageType = vk::ImageType::e2D;
    info.format = out.format;
    info.extent = vk::Extent3D{desc.width, desc.height, 1};
    info.mipLevels = desc.levels;
    info.arrayLayers = 1;
    // The Vulkan sample count flags have the value of the count itself, so 4 converts directly to
    // e4. Other values than powers of two have no matching flag.
    info.samples = static_cast<vk::SampleCountFlagBits>(desc.samples);
    info.tiling = vk::ImageTiling::eOptimal;
    // Storage usage is left out for depth images. The transfer usages serve the upload and
    // readback copies.
    info.usage = (desc.depth ? vk::ImageUsageFlags{} : vk::ImageUsageFlagBits::eStorage) |
                 vk::ImageUsageFlagBits::eSampled |
                 vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
    const Vulkan::AllocationCreateInfo device_memory{Vulkan::AllocationFlags::None,
                                                     Vulkan::MemoryUsage::AutoPreferDevice};
    if (const vk::Result r = allocator->CreateImage(info, device_memory, &out.image, &out.allocation, nullptr);
        r != vk::Result::eSuccess) {
        return Failed("image", r);
    }
    cleanup.Add([allocator, image = out.image, a = out.allocation] { allocator->Free(image, a); });
    const vk::ImageViewType view_type = vk::ImageViewType::e2D;
    const auto make_view = [&](const vk::ImageSubresourceRange& range, vk::ImageView& view) {
        auto [result, made] = device.createImageView({{}, out.image, view_type, out.format, {}, range});
        if (result == vk::Result::eSuccess) {
            view = made;
            cleanup.Add([device, made] { device.destroyImageView(made); });
        }
        return result;
    };
    // Must come before the level count of the view is computed below, as the subtraction would
    // otherwise give zero or wrap around.
    if (desc.first_view_level >= desc.levels) {
        return "the view starts past the image's levels";
    }
    // With four levels and a first view level of 1, the view covers the three levels 1 to 3, and
    // the shader sees level 1 as its level 0.
    const vk::ImageSubresourceRange viewed{AspectOf(desc), desc.first_view_level,
                                           desc.levels - desc.first_view_level, 0, 1};
    if (const vk::Result r = make_view(viewed, out.view); r != vk::Result::eSuccess) {
        return Failed("image view", r);
    }
    // A storage image descriptor reaches one mip level, so each level needs a view of its own. For
    // the other uses `levels` stays empty, which is how CreateSet knows to bind the single view.
    if (desc.use == ImageUse::StoragePerLevel) {
        out.levels.resize(desc.levels);
        for (u32 level = 0; level < desc.levels; ++level) {
            const vk::ImageSubresourceRange range{AspectOf(desc), level, 1, 0, 1};
            if (const vk::Result r = make_view(range, out.levels[level]); r != vk::Result::eSuccess) {
                return Failed("level view", r);
            }
        }
    }
    // The storage usage is there for multisampled images, whose fill shader gets this buffer bound
    // as a storage buffer.
    if (std::string error = MakeHostBuffer(
            instance, cleanup, TexelCount(desc),
            vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
                vk::BufferUsageFlagBits::eStorageBuffer,
            out.staging);
        !error.empty()) {
        return error;
    }
    std::vector<u32> texels = desc.texels;
    // Missing texels become 0 and surplus ones are cut off, so the copy below fits the staging
    // buffer exactly.
    texels.resize(TexelCount(desc));
    std::memcpy(out.staging.data, texels.data(), texels.size() * sizeof(u32));
    return {};
}

std::string Resources::CreateSet(const std::vector<RunSampler>& samplers, vk::ShaderStageFlags stages) {
    const vk::Device device = instance.GetDevice();
    for (const RunSampler& desc : samplers) {
        vk::SamplerCreateInfo info{};
        info.magFilter = info.minFilter = desc.linear ? vk::Filter::eLinear : vk::Filter::eNearest;
        info.mipmapMode = vk::SamplerMipmapMode::eNearest;
        info.addressModeU = info.addressModeV = info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
        // Lifts the upper limit on the level, so every level in the view can be selected.
        info.maxLod = VK_LOD_CLAMP_NONE;
        // A value of 0 means no comparison. It is also the value of the Never operator, which
        // therefore cannot be requested.
        info.compareEnable = desc.compare != 0;
        info.compareOp = static_cast<vk::CompareOp>(desc.compare);
        auto [result, sampler] = device.createSampler(info);
        if (result != vk::Result::eSuccess) {
            return Failed("sampler", result);
        }
        sampler_objects.push_back(sampler);
        cleanup.Add([device, sampler] { device.destroySampler(sampler); });
    }

    // Set 0: the buffers, the images (a per-level one takes a binding per level), the samplers.
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // The next free binding number. It can run ahead of the index in `bindings`, because a
    // per-level image is one entry that uses up as many numbers as it has levels.
    u32 next = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        bindings.push_back({next++, vk::DescriptorType::eStorageBuffer, 1, stages});
    }
    for (const Image& image : images) {
        const bool sampled = image.desc->use == ImageUse::Sampled;
        const u32 count = image.desc->use == ImageUse::StoragePerLevel ? image.desc->levels : 1;
        // One array binding with `count` descriptors. After two buffers, an image with three
        // levels gets binding 2 and reserves 3 and 4, so a sampler that follows gets binding 5.
        bindings.push_back({next, sampled ? vk::DescriptorType::eSampledImage : vk::DescriptorType::eStorageImage,
                            count, stages});
        next += count;
    }
    for (size_t i = 0; i < sampler_objects.size(); ++i) {
        bindings.push_back({next++, vk::DescriptorType::eSampler, 1, stages});
    }
    auto [layout_result, set_layout] =
        device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{{}, bindings});
    if (layout_result != vk::Result::eSuccess) {
        return Failed("descriptor set layout", layout_result);
    }
    // Stored before the check for an empty list, so a run without resources still has a valid,
    // empty layout. Its `set` is then not assigned.
    layout = set_layout;
    cleanup.Add([device, set_layout] { device.destroyDescriptorSetLayout(set_layout); });
    if (bindings.empty()) {
        return {};
    }

    // One entry per binding is enough, since Vulkan adds up entries of the same descriptor type.
    // The pool serves exactly one set.
    std::vector<vk::DescriptorPoolSize> pool_sizes;
    for (const vk::DescriptorSetLayoutBinding& binding : bindings) {
        pool_sizes.push_back({binding.descriptorType, binding.descriptorCount});
    }
    auto [pool_result, pool] = device.createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 1, pool_sizes});
    if (pool_result != vk::Result::eSuccess) {
        return Failed("descriptor pool", pool_result);
    }
    cleanup.Add([device, pool] { device.destroyDescriptorPool(pool); });
    auto [set_result, sets] = device.allocateDescriptorSets(vk::DescriptorSetAllocateInfo{pool, layout});
    if (set_result != vk::Result::eSuccess) {
        return Failed("descriptor set", set_result);
    }
    set = sets[0];

    // The writes below hold pointers into these vectors, so the vectors are sized up front and
    // must not be reallocated before updateDescriptorSets.
    std::vector<vk::DescriptorBufferInfo> buffer_infos(buffers.size());
    std::vector<std::vector<vk::DescriptorImageInfo>> image_infos(images.size());
    std::vector<vk::DescriptorImageInfo> sampler_infos(sampler_objects.size());
    std::vector<vk::WriteDescriptorSet> writes;
    for (size_t i = 0; i < buffers.size(); ++i) {
        buffer_infos[i] = vk::DescriptorBufferInfo{buffers[i].buffer, 0, VK_WHOLE_SIZE};
        writes.push_back({set, bindings[i].binding, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                          &buffer_infos[i]});
    }
    for (size_t i = 0; i < images.size(); ++i) {
        // Indexed by position and not by binding number: with two buffers, a three-level image and
        // a sampler, the sampler is entry 3 but has binding 5.
        const vk::DescriptorSetLayoutBinding& binding = bindings[buffers.size() + i];
        if (images[i].levels.empty()) {
            // The general layout is used for sampled images as well, because RecordUploads leaves
            // every image in it.
            image_infos[i].push_back({{}, images[i].view, vk::ImageLayout::eGeneral});
        }
        for (const vk::ImageView view : images[i].levels) {
            image_infos[i].push_back({{}, view, vk::ImageLayout::eGeneral});
        }
        writes.push_back({set, binding.binding, 0, binding.descriptorCount, binding.descriptorType,
                          image_infos[i].data()});
    }
    for (size_t i = 0; i < sampler_objects.size(); ++i) {
        sampler_infos[i] = vk::DescriptorImageInfo{sampler_objects[i], {}, vk::ImageLayout::eUndefined};
        writes.push_back({set, bindings[buffers.size() + images.size() + i].binding, 0, 1,
                          vk::DescriptorType::eSampler, &sampler_infos[i]});
    }
    device.updateDescriptorSets(writes, {});
    return {};
}

// Vulkan cannot copy a buffer to a multisampled image, so each such image gets a compute pipeline
// that is bound to its staging buffer and writes its samples. Images with one sample are skipped
// and are uploaded with a plain copy.
std::string Resources::PrepareSampleFill() {
    const vk::Device device = instance.GetDevice();
    for (const Image& image : images) {
        if (image.desc->samples == 1) {
            continue;
        }
        // The shader variant must match the texel type, since the component type of a storage
        // image has to agree with its format.
        const std::vector<u32>& words = image.desc->type == TexelType::Float  ? fill_float_words
                                        : image.desc->type == TexelType::Sint ? fill_sint_words
                                                                              : fill_uint_words;
        vk::ShaderModule module;
        if (std::string error = MakeModule(instance, cleanup, words, module); !error.empty()) {
            return error;
        }
        // Binding 0 is the staging buffer and 1 the target image. The descriptor writes at the end
        // of the loop use the same numbers.
        const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
            {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        auto [layout_result, set_layout] =
            device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{{}, bindings});
        if (layout_result != vk::Result::eSuccess) {
            return Failed("fill set layout", layout_result);
        }
        cleanup.Add([device, set_layout] { device.destroyDescriptorSetLayout(set_layout); });
        SampleFill fill;
        // Points into `images`, so that vector must not be resized once the fills exist.
        fill.image = &image;
        auto [pipeline_layout_result, pipeline_layout] =
            device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, set_layout});
        if (pipeline_layout_result != vk::Result::eSuccess) {
            return Failed("fill pipeline layout", pipeline_layout_result);
        }
        fill.layout = pipeline_layout;
        cleanup.Add([device, pipeline_layout] { device.destroyPipelineLayout(pipeline_layout); });
        auto [pipeline_result, pipeline] = device.createComputePipeline(
            {}, vk::ComputePipelineCreateInfo{
                    {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, pipeline_layout});
        if (pipeline_result != vk::Result::eSuccess) {
            return Failed("fill pipeline", pipeline_result);
        }
        fill.pipeline = pipeline;
        cleanup.Add([device, pipeline] { device.destroyPipeline(pipeline); });
        const std::array<vk::DescriptorPoolSize, 2> sizes{{{vk::DescriptorType::eStorageBuffer, 1},
                                                           {vk::DescriptorType::eStorageImage, 1}}};
        auto [pool_result, pool] = device.createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 1, sizes});
        if (pool_result != vk::Result::eSuccess) {
            return Failed("fill descriptor pool", pool_result);
        }
        cleanup.Add([device, pool] { device.destroyDescriptorPool(pool); });
        auto [set_result, sets] = device.allocateDescriptorSets(vk::DescriptorSetAllocateInfo{pool, set_layout});
        if (set_result != vk::Result::eSuccess) {
            return Failed("fill descriptor set", set_result);
        }
        fill.set = sets[0];
        const vk::DescriptorBufferInfo texels{image.staging.buffer, 0, VK_WHOLE_SIZE};
        const vk::DescriptorImageInfo target{{}, image.view, vk::ImageLayout::eGeneral};
        device.updateDescriptorSets(
            {vk::WriteDescriptorSet{fill.set, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &texels},
             vk::WriteDescriptorSet{fill.set, 1, 0, 1, vk::DescriptorType::eStorageImage, &target}},
            {});
        // Added once everything for the fill has been created, so RecordUploads finds complete
        // entries.
        fills.push_back(fill);
    }
    return {};
}

// Leaves every image filled, in the general layout and visible to shaders in later commands. It
// must be recorded outside a render pass, as it uses copies and dispatches.
void Resources::RecordUploads(vk::CommandBuffer cmd) {
    using Access = vk::AccessFlagBits;
    using Stage = vk::PipelineStageFlagBits;
    const vk::AccessFlags shader_access = Access::eShaderRead | Access::eShaderWrite;
    for (const Image& image : images) {
        const vk::ImageSubresourceRange range = AllLevels(*image.desc);
        const bool multisampled = image.desc->samples > 1;
        // A multisampled image goes straight to the general layout for the fill shader, the others
        // first to the layout for the copy. Starting from the undefined layout is fine because all
        // texels are about to be written.
        const vk::ImageLayout first = multisampled ? vk::ImageLayout::eGeneral
                                                   : vk::ImageLayout::eTransferDstOptimal;
        cmd.pipelineBarrier(Stage::eTopOfPipe, multisampled ? Stage::eComputeShader : Stage::eTransfer,
                            {}, {}, {},
                            ImageBarrier(image.image, range, {},
                                         multisampled ? shader_access : vk::AccessFlags{Access::eTransferWrite},
                                         vk::ImageLayout::eUndefined, first));
        if (multisampled) {
            continue;
        }
        cmd.copyBufferToImage(image.staging.buffer, image.image, vk::ImageLayout::eTransferDstOptimal,
                              LevelCopies(*image.desc));
        cmd.pipelineBarrier(Stage::eTransfer, Stage::eAllCommands, {}, {}, {},
                            ImageBarrier(image.image, range, Access::eTransferWrite, shader_access,
                                         vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral));
    }
    // Comes after the loop above, which has put the multisampled images in the layout their
    // descriptors name.
    for (const SampleFill& fill : fills) {
        const RunImage& desc = *fill.image->desc;
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, fill.pipeline);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, fill.layout, 0, fill.set, {});
        // One workgroup for each texel and sample: 8 by 8 texels with 4 samples make 8 * 8 * 4 =
        // 256 groups.
        cmd.dispatch(desc.width, desc.height, desc.samples);
        // The layout stays the same here. The barrier is needed so that later commands see the
        // samples the fill shader has written.
        cmd.pipelineBarrier(Stage::eComputeShader, Stage::eAllCommands, {}, {}, {},
                            ImageBarrier(fill.image->image, AllLevels(desc), Access::eShaderWrite,
                                         shader_access, vk::ImageLayout::eGeneral,
                                         vk::ImageLayout::eGeneral));
    }
}

// Must be recorded after the work under test. Buffers are read in place through their mapping, so
// for them the barrier to the host is enough, while images are copied to staging first.
void Resources::RecordReadbacks(vk::CommandBuffer cmd) {
    using Access = vk::AccessFlagBits;
    using Stage = vk::PipelineStageFlagBits;
    // Makes shader and color attachment writes visible both to the host, for the buffers, and to
    // the copies that follow.
    cmd.pipelineBarrier(Stage::eAllCommands, Stage::eHost | Stage::eTransfer, {},
                        vk::MemoryBarrier{Access::eShaderWrite | Access::eColorAttachmentWrite,
                                          Access::eHostRead | Access::eTransferRead},
                        {}, {});
    for (const Image& image : images) {
        // Vulkan cannot copy a multisampled image to a buffer either, so those are not read back.
        if (image.desc->samples == 1) {
            cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, image.staging.buffer,
                                  LevelCopies(*image.desc));
        }
    }
    // The copies write the staging buffers after the first barrier, so the host needs a second one
    // before it may read them.
    cmd.pipelineBarrier(Stage::eTransfer, Stage::eHost, {},
                        vk::MemoryBarrier{Access::eTransferWrite, Access::eHostRead}, {}, {});
}

std::vector<std::vector<u32>> Resources::Buffers() const {
    std::vector<std::vector<u32>> out;
    for (const HostBuffer& b : buffers) {
        // Uses the requested word count, so an empty buffer comes back empty although four bytes
        // were allocated for it.
        out.emplace_back(b.data, b.data + b.words);
    }
    return out;
}

std::vector<std::vector<u32>> Resources::Images() const {
    std::vector<std::vector<u32>> out;
    for (const Image& image : images) {
        if (image.desc->samples == 1) {
            out.emplace_back(image.staging.data, image.staging.data + image.staging.words);
        } else {
            // An empty entry keeps the positions equal to those of the image descriptions.
            out.emplace_back();
        }
    }
    return out;
}

// Records and submits one command buffer and blocks until it has finished, after which the host
// may read the mapped results. `record` is called once, between begin and end, and must not keep
// the command buffer for later.
std::string SubmitAndWait(Vulkan::Instance& instance, Cleanup& cleanup,
                          const std::function<void(vk::CommandBuffer)>& record) {
    const vk::Device device = instance.GetDevice();
    auto [pool_result, command_pool] =
        device.createCommandPool(vk::CommandPoolCreateInfo{{}, instance.GetQueueFamilyIndex()});
    if (pool_result != vk::Result::eSuccess) {
        return Failed("command pool", pool_result);
    }
    // Destroying the pool also frees the command buffer allocated from it, so that needs no
    // cleanup of its own.
    cleanup.Add([device, command_pool] { device.destroyCommandPool(command_pool); });
    auto [command_result, commands] = device.allocateCommandBuffers(
        vk::CommandBufferAllocateInfo{command_pool, vk::CommandBufferLevel::ePrimary, 1});
    if (command_result != vk::Result::eSuccess) {
        return Failed("command buffer", command_result);
    }
    const vk::CommandBuffer cmd = commands[0];
    (void)cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    record(cmd);
    (void)cmd.end();
    const vk::Queue queue = instance.GetGraphicsQueue();
    if (const vk::Result r = queue.submit(vk::SubmitInfo{0, nullptr, nullptr, 1, &cmd});
        r != vk::Result::eSuccess) {
        return Failed("queue submit", r);
    }
    // Waits for everything on the queue and not just this submission. On an error the contents of
    // the result buffers must not be relied on.
    if (const vk::Result r = queue.waitIdle(); r != vk::Result::eSuccess) {
        return Failed("queue wait", r);
    }
    return {};
}

} // namespace ShaderTest::Run
