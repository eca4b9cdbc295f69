// The backend operations the FSR 4 model drives: pipelines from the context's shader copies,
// owned and registered resources, constant staging, and the job queue that execution turns into
// descriptor writes, barriers and dispatches.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsr4/ffx_fsr4_vk_context.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Fsr4Vk {

namespace {

constexpr uint32_t SDK_VERSION = 0x800000;
// First binding of the image outputs in a full-layout pass. Inputs take bindings 0 to 20 (21
// slots), so output j sits at 21 + j, and the 13 outputs end at 33.
constexpr uint32_t FULL_LAYOUT_IMAGE_OUTPUT_BASE = 21;
// The same number as image output 11: 21 + FFX_FSR4_FULL_LAYOUT_BUFFER_SLOT (11) = 32. One binding
// serves both, and the type reflected from the shader decides whether it takes an image or a
// buffer. Change this value together with the slot and the image output base.
constexpr uint32_t FULL_LAYOUT_BUFFER_BINDING = 32;
// Indexed by the position in a job's constant list, not sorted by binding: the first constant
// buffer goes to binding 43, the second to 34, the first binding after the image outputs.
constexpr uint32_t CONSTANT_BINDINGS[FFX_FSR4_MAX_CONSTANT_BUFFERS] = {43, 34};

// VK_NO_PROTOTYPES leaves no linked entry points, so Vulkan calls here go through the renderer's
// shared dispatcher. It must be loaded before any operation runs.
const auto& Api() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Only the first character counts: "1" and "10" turn the flag on, while "0", "true", an empty
// value or an unset variable leave it off.
bool EnvFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// The single list of accepted formats. VK_FORMAT_UNDEFINED is the refusal that ImageDescValid
// tests for, and FormatCode searches this switch backwards, so a new format needs an entry here
// only, as long as its code stays below 32.
VkFormat FormatOf(uint32_t code) {
    switch (code) {
    case FFX_FSR4_FORMAT_R32G32B32A32_FLOAT:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case FFX_FSR4_FORMAT_R16G16B16A16_FLOAT:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case FFX_FSR4_FORMAT_R8_UINT:
        return VK_FORMAT_R8_UINT;
    case FFX_FSR4_FORMAT_R32_UINT:
        return VK_FORMAT_R32_UINT;
    case FFX_FSR4_FORMAT_R8G8B8A8_UNORM:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case FFX_FSR4_FORMAT_R11G11B10_FLOAT:
        return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case FFX_FSR4_FORMAT_R16G16_FLOAT:
        return VK_FORMAT_R16G16_SFLOAT;
    case FFX_FSR4_FORMAT_R16G16_UINT:
        return VK_FORMAT_R16G16_UINT;
    case FFX_FSR4_FORMAT_R16_FLOAT:
        return VK_FORMAT_R16_SFLOAT;
    case FFX_FSR4_FORMAT_R8_UNORM:
        return VK_FORMAT_R8_UNORM;
    case FFX_FSR4_FORMAT_R32_FLOAT:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Inverse of FormatOf, found by trying codes 0 to 31: VK_FORMAT_R16_SFLOAT gives 21. A format
// without a code, VK_FORMAT_UNDEFINED included, gives 0, which is not an accepted code itself.
uint32_t FormatCode(VkFormat format) {
    for (uint32_t code = 0; code < 32; ++code) {
        if (FormatOf(code) == format && format != VK_FORMAT_UNDEFINED) {
            return code;
        }
    }
    return 0;
}

bool IsImageKind(uint32_t kind) {
    return kind == FFX_FSR4_RESOURCE_IMAGE_1D || kind == FFX_FSR4_RESOURCE_IMAGE_2D;
}

// The image checks shared by creation and registration.
bool ImageDescValid(uint32_t kind, uint32_t format, uint32_t width, uint32_t height) {
    return FormatOf(format) != VK_FORMAT_UNDEFINED && width != 0 &&
           (kind != FFX_FSR4_RESOURCE_IMAGE_2D || height != 0);
}

// Bounds check for indexes that come from outside; -1, the empty slot, gives null as well. An
// entry cleared by DestroyRes still lies below resource_count and is returned, so callers have to
// check its kind before they use its handles.
Resource* At(FfxFsr4VkContext& context, int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= context.resource_count) {
        return nullptr;
    }
    return &context.resources[index];
}

// Binding::None would fall into the default and come out as a sampler, so callers skip unused
// bindings before they ask for a type.
VkDescriptorType DescriptorType(Binding binding) {
    switch (binding) {
    case Binding::SampledImage:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case Binding::StorageImage:
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case Binding::StorageBuffer:
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case Binding::UniformBuffer:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    default:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    }
}

// Device memory of the first type with `wanted`, bound to the buffer or image by `bind`.
template <typename Bind>
bool AllocateBound(FfxFsr4VkContext& context, const VkMemoryRequirements& requirements,
                   VkMemoryPropertyFlags wanted, VkDeviceMemory& memory, Bind&& bind) {
    // A type must be allowed by requirements.memoryTypeBits and have the wanted properties;
    // UINT32_MAX means there is none, and `memory` is then left as the caller set it.
    const uint32_t type = FindMemoryType(context.physical_device, requirements.memoryTypeBits, wanted);
    if (type == UINT32_MAX) {
        return false;
    }
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = type;
    if (Api().vkAllocateMemory(context.device, &info, context.allocator, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    // When binding fails, `memory` keeps the fresh allocation. The caller owns it and frees it
    // with the rest of the half-built object.
    return bind(memory) == VK_SUCCESS;
}

// Returns false with whatever was created so far still in `buffer` and `memory`, so the caller
// must run its destroy function on failure too. `allocation` is the size the driver requires,
// which can be larger than `size`.
bool CreateBuffer(FfxFsr4VkContext& context, uint64_t size, VkBufferUsageFlags usage,
                  VkMemoryPropertyFlags wanted, VkBuffer& buffer, VkDeviceMemory& memory, uint64_t& allocation) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    if (Api().vkCreateBuffer(context.device, &info, context.allocator, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    Api().vkGetBufferMemoryRequirements(context.device, buffer, &requirements);
    allocation = requirements.size;
    return AllocateBound(context, requirements, wanted, memory, [&](VkDeviceMemory bound) {
        return Api().vkBindBufferMemory(context.device, buffer, bound, 0);
    });
}

// Fills the resource step by step and returns at the first failure without undoing anything:
// CreateRes passes the entry to DestroyResource, which copes with handles that are still null.
int32_t CreateImage(FfxFsr4VkContext& context, const FfxFsr4VkResourceDesc& desc, Resource& resource) {
    if (!ImageDescValid(desc.kind, desc.format, desc.width, desc.height)) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    resource.kind = RESOURCE_IMAGE;
    resource.format = FormatOf(desc.format);
    resource.width = desc.width;
    resource.height = std::max(desc.height, 1u);
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // 1D kinds become 2D images of height 1 as well, so one view type and one barrier shape fit
    // every owned image.
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = resource.format;
    info.extent = {resource.width, resource.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Storage and sampled usage let one pass write the image and a later one read it; transfer
    // destination is what RecordClear needs for vkCmdClearColorImage.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_STORAGE_BIT;
    if (Api().vkCreateImage(context.device, &info, context.allocator, &resource.image) != VK_SUCCESS) {
        resource.image = VK_NULL_HANDLE;
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    VkMemoryRequirements requirements{};
    Api().vkGetImageMemoryRequirements(context.device, resource.image, &requirements);
    resource.allocation_size = requirements.size;
    if (!AllocateBound(context, requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, resource.image_memory,
                       [&](VkDeviceMemory bound) {
                           return Api().vkBindImageMemory(context.device, resource.image, bound, 0);
                       })) {
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = resource.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = resource.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (Api().vkCreateImageView(context.device, &view, context.allocator, &resource.view) != VK_SUCCESS) {
        resource.view = VK_NULL_HANDLE;
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    // A new image is in the undefined layout. The flag makes the next RecordPrologue move it to
    // GENERAL once, before a job touches it.
    resource.first_use = 1;
    return FFX_FSR4_OK;
}

// Creates a device-local buffer and, when there is initial data, a host-visible staging buffer
// next to it. The contents reach the target only when RecordPrologue records the copy, so they are
// not in the buffer when this returns. `index` is the table slot the resource will get, and the
// upload finds its target by it.
int32_t CreateOwnedBuffer(FfxFsr4VkContext& context, const FfxFsr4VkResourceDesc& desc, Resource& resource,
                          int32_t index) {
    uint64_t size = desc.byte_size;
    if (size != 0) {
        // Checked before anything is created, so a full upload list costs no cleanup. The limit
        // concerns buffers with data only.
        if (desc.initial_data != nullptr && context.upload_count >= MAX_PENDING_UPLOADS) {
            return FFX_FSR4_ERROR_OUT_OF_RANGE;
        }
    } else {
        // Initial data needs an explicit byte size, because the size is also the number of bytes
        // read from the caller's pointer.
        if (desc.initial_data != nullptr) {
            return FFX_FSR4_ERROR_INVALID_SIZE;
        }
        // Without a byte size the width counts 32-bit elements: a width of 1000 gives 4000 bytes
        // and a width of 0 the minimum of 4. The 64-bit factor keeps large widths from wrapping,
        // as 0x40000000 elements would in 32 bits.
        size = desc.width != 0 ? 4ull * desc.width : 4;
    }
    resource.kind = RESOURCE_BUFFER;
    resource.buffer_size = size;
    constexpr VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (!CreateBuffer(context, size, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, resource.buffer,
                      resource.buffer_memory, resource.allocation_size)) {
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    if (desc.initial_data == nullptr) {
        return FFX_FSR4_OK;
    }
    PendingUpload upload{};
    upload.target = index;
    upload.size = size;
    uint64_t allocation = 0;
    void* mapped = nullptr;
    // Host-coherent memory is asked for so that the memcpy below needs no flush before the GPU
    // reads it.
    const bool staged =
        CreateBuffer(context, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, upload.staging,
                     upload.memory, allocation) &&
        Api().vkMapMemory(context.device, upload.memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS;
    // Only the staging half is released here. The target buffer is already stored in the resource,
    // and CreateRes destroys it when it sees the error.
    if (!staged) {
        DestroyUpload(context, upload);
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    std::memcpy(mapped, desc.initial_data, size);
    Api().vkUnmapMemory(context.device, upload.memory);
    // The upload joins the list as the last step, when nothing can fail any more, so the list
    // holds no entry whose target was rolled back.
    context.uploads[context.upload_count++] = upload;
    return FFX_FSR4_OK;
}

// The pass a pipeline name asks for: "PRE", "POST", "RCAS", "SPD", else the number at its end.
int32_t PassOfName(const char* name, uint32_t fallback) {
    if (name == nullptr) {
        return static_cast<int32_t>(fallback);
    }
    if (std::strstr(name, "PRE") != nullptr) {
        return FFX_FSR4_SHADER_PRE;
    }
    if (std::strstr(name, "POST") != nullptr) {
        return FFX_FSR4_SHADER_POST;
    }
    if (std::strstr(name, "RCAS") != nullptr) {
        return FFX_FSR4_SHADER_RCAS;
    }
    if (std::strstr(name, "SPD") != nullptr) {
        return FFX_FSR4_SHADER_SPD;
    }
    const size_t length = std::strlen(name);
    size_t start = length;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') {
        --start;
    }
    if (start == length) {
        return static_cast<int32_t>(fallback);
    }
    // More than a few digits is out of range anyway; stop before the value could overflow.
    if (length - start > 4) {
        return INT32_MAX;
    }
    return std::atoi(name + start);
}

// Prints the statistics of the pipeline's first executable in one line; float and signed values
// are left out. The pipeline must have been created with the capture-statistics flag. Failures
// here only skip the output and do not affect the pipeline.
void PrintStatistics(FfxFsr4VkContext& context, VkPipeline pipeline, uint32_t blob) {
    const auto& api = Api();
    if (api.vkGetPipelineExecutableStatisticsKHR == nullptr) {
        return;
    }
    VkPipelineExecutableInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR;
    info.pipeline = pipeline;
    info.executableIndex = 0;
    uint32_t count = 0;
    if (api.vkGetPipelineExecutableStatisticsKHR(context.device, &info, &count, nullptr) != VK_SUCCESS) {
        return;
    }
    auto* statistics =
        static_cast<VkPipelineExecutableStatisticKHR*>(std::calloc(count, sizeof(VkPipelineExecutableStatisticKHR)));
    if (statistics == nullptr) {
        return;
    }
    // Vulkan requires sType on each array element before the second call, the one that fills them.
    for (uint32_t i = 0; i < count; ++i) {
        statistics[i].sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR;
    }
    if (api.vkGetPipelineExecutableStatisticsKHR(context.device, &info, &count, statistics) == VK_SUCCESS) {
        std::printf("FSR 4 pass %u:", blob);
        for (uint32_t i = 0; i < count; ++i) {
            const VkPipelineExecutableStatisticKHR& s = statistics[i];
            if (s.format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR) {
                std::printf(" %s=%u", s.name, s.value.b32);
            } else if (s.format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR) {
                std::printf(" %s=%llu", s.name, static_cast<unsigned long long>(s.value.u64));
            }
        }
        std::printf("\n");
    }
    std::free(statistics);
}

// Builds the set layout, pipeline layout and pipeline of one shader blob from the bindings
// reflected out of its SPIR-V. On failure the objects made so far stay in context.pipelines[blob],
// and CreateBackendCtx clears them with DestroyPipelines. The record must be empty on entry, or
// its old handles would be overwritten and lost.
bool CreatePipeline(FfxFsr4VkContext& context, uint32_t blob) {
    const auto& api = Api();
    const ShaderCopy& shader = context.shaders[blob];
    Layout layout{};
    // SPIR-V is a stream of 32-bit words, so a size that is not a multiple of 4 is refused before
    // the reflection reads it.
    if (shader.size < 4 || shader.size % 4 != 0 ||
        ReflectLayout(shader.code, shader.size, blob, &layout) != VK_SUCCESS) {
        return false;
    }
    VkDescriptorSetLayoutBinding bindings[BINDING_COUNT]{};
    uint32_t binding_count = 0;
    for (uint32_t b = 0; b < BINDING_COUNT; ++b) {
        if (layout.bindings[b] == Binding::None) {
            continue;
        }
        VkDescriptorSetLayoutBinding& entry = bindings[binding_count++];
        entry.binding = b;
        entry.descriptorType = DescriptorType(layout.bindings[b]);
        entry.descriptorCount = 1;
        entry.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        // The sampler is baked into the set layout. This is why no descriptor write is made for it
        // and why WriteFullLayout leaves its binding out of the completeness check.
        entry.pImmutableSamplers = b == SAMPLER_BINDING ? &context.sampler : nullptr;
    }
    if (binding_count == 0) {
        return false;
    }
    Pipeline& record = context.pipelines[blob];
    // Kept for the time of recording: the write functions compare a job's slots with these types
    // and take the descriptor types from them.
    std::copy(std::begin(layout.bindings), std::end(layout.bindings), record.bindings);
    // Passes 0, 13, 14 and 15 use the wide layout of images, constants and one buffer. Passes 1 to
    // 12 bind plain buffers at 0 to 3. The flag picks the write function in RecordCompute.
    record.full_layout = blob == FFX_FSR4_SHADER_PRE || blob >= FFX_FSR4_SHADER_POST;

    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = binding_count;
    set_info.pBindings = bindings;
    if (api.vkCreateDescriptorSetLayout(context.device, &set_info, context.allocator, &record.set_layout) !=
        VK_SUCCESS) {
        record.set_layout = VK_NULL_HANDLE;
        return false;
    }
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &record.set_layout;
    if (api.vkCreatePipelineLayout(context.device, &layout_info, context.allocator, &record.layout) != VK_SUCCESS) {
        record.layout = VK_NULL_HANDLE;
        return false;
    }
    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module_info.codeSize = shader.size;
    module_info.pCode = shader.code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (api.vkCreateShaderModule(context.device, &module_info, context.allocator, &module) != VK_SUCCESS) {
        return false;
    }
    // The flag may only be set when the extension's function is loaded, and PrintStatistics may
    // only query a pipeline created with it, so one value decides both.
    const bool statistics = EnvFlag("ORVEX_FSR4_STATS") && api.vkGetPipelineExecutableStatisticsKHR != nullptr;
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.flags = statistics ? VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR : 0;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = shader.entry;
    info.layout = record.layout;
    const VkResult result =
        api.vkCreateComputePipelines(context.device, VK_NULL_HANDLE, 1, &info, context.allocator, &record.pipeline);
    // A shader module is needed only while the pipeline is being created, so it goes away on
    // success and failure alike.
    api.vkDestroyShaderModule(context.device, module, context.allocator);
    if (result != VK_SUCCESS) {
        record.pipeline = VK_NULL_HANDLE;
        return false;
    }
    if (statistics) {
        PrintStatistics(context, record.pipeline, blob);
    }
    return true;
}

// Pipeline indexes are the blob index plus 1, so that 0 can mean "none": 1 is the pre pass and 16
// the auto exposure pass.
bool PipelineReady(const FfxFsr4VkContext& context, uint32_t pipeline_index) {
    if (pipeline_index < 1 || pipeline_index > FFX_FSR4_SHADER_COUNT) {
        return false;
    }
    const uint32_t blob = pipeline_index - 1;
    return context.shaders[blob].code != nullptr && context.pipelines[blob].pipeline != VK_NULL_HANDLE;
}

// Every slot of a compute job names a resource of the table or is empty.
bool SlotsInRange(const FfxFsr4VkContext& context, const int32_t* slots, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[i] != -1 && (slots[i] < 0 || static_cast<uint32_t>(slots[i]) >= context.resource_count)) {
            return false;
        }
    }
    return true;
}

// The checks that need no knowledge of the shader's bindings: a built pipeline, a non-empty
// dispatch, counts and indexes. The counts are tested before the slots because SlotsInRange reads
// that many elements of the fixed arrays. Whether a resource has the right kind for its binding is
// found out only when the job is recorded.
int32_t CheckComputeJob(const FfxFsr4VkContext& context, const FfxFsr4ComputeJob& job) {
    if (!PipelineReady(context, job.pipeline_index) || job.x == 0 || job.y == 0 || job.z == 0) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    if (job.image_input_count > FFX_FSR4_MAX_IMAGE_INPUTS || job.image_output_count > FFX_FSR4_MAX_IMAGE_OUTPUTS ||
        job.buffer_input_count > FFX_FSR4_MAX_BUFFERS || job.buffer_output_count > FFX_FSR4_MAX_BUFFERS ||
        job.constant_buffer_count > FFX_FSR4_MAX_CONSTANT_BUFFERS) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    const bool in_range = SlotsInRange(context, job.image_inputs, job.image_input_count) &&
                          SlotsInRange(context, job.image_outputs, job.image_output_count) &&
                          SlotsInRange(context, job.buffer_inputs, job.buffer_input_count) &&
                          SlotsInRange(context, job.buffer_outputs, job.buffer_output_count);
    return in_range ? FFX_FSR4_OK : FFX_FSR4_ERROR_OUT_OF_RANGE;
}

// Run both when a job is scheduled and when it is recorded, since the table can change in between.
bool CopyJobValid(FfxFsr4VkContext& context, const FfxFsr4CopyJob& job) {
    const Resource* source = At(context, job.source);
    const Resource* destination = At(context, job.destination);
    return source != nullptr && destination != nullptr && source->kind == RESOURCE_BUFFER &&
           destination->kind == RESOURCE_BUFFER && job.size != 0 &&
           uint64_t{job.source_offset} + job.size <= source->buffer_size &&
           uint64_t{job.destination_offset} + job.size <= destination->buffer_size;
}

// The descriptor writes of one job: infos stay where the writes point at them.
struct Writes {
    VkWriteDescriptorSet writes[BINDING_COUNT];
    VkDescriptorImageInfo images[BINDING_COUNT];
    VkDescriptorBufferInfo buffers[BINDING_COUNT];
    bool written[BINDING_COUNT];
    uint32_t count;

    void Image(const Pipeline& pipeline, uint32_t binding, VkImageView view) {
        // GENERAL fits sampled and storage use alike, and it is the layout RecordPrologue puts
        // images in. The sampler field stays null since the shader's sampler is a separate,
        // immutable binding.
        images[binding] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
        Add(pipeline, binding).pImageInfo = &images[binding];
    }
    void Buffer(const Pipeline& pipeline, uint32_t binding, VkBuffer buffer, uint64_t offset, uint64_t range) {
        buffers[binding] = {buffer, offset, range};
        Add(pipeline, binding).pBufferInfo = &buffers[binding];
    }

private:
    VkWriteDescriptorSet& Add(const Pipeline& pipeline, uint32_t binding) {
        // The destination set is left null here; RecordCompute fills it in for all the writes of
        // the job at once.
        VkWriteDescriptorSet& write = writes[count++];
        write = VkWriteDescriptorSet{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstBinding = binding;
        write.descriptorCount = 1;
        write.descriptorType = DescriptorType(pipeline.bindings[binding]);
        written[binding] = true;
        return write;
    }
};

// Maps a job's slots to fixed binding numbers: image input j to j, image output j to 21 + j, the
// buffer output to 32 and the constants to 43 and 34. Slots the shader does not declare are
// dropped, while a declared binding that no slot filled is an error. Validation and filling run
// together, so on an error `out` is half filled and must be thrown away.
int32_t WriteFullLayout(FfxFsr4VkContext& context, const Pipeline& pipeline, const FfxFsr4ComputeJob& job,
                        Writes& out) {
    if (job.image_input_count > FFX_FSR4_MAX_IMAGE_INPUTS || job.image_output_count > FFX_FSR4_MAX_IMAGE_OUTPUTS ||
        job.buffer_input_count != 0 || job.buffer_output_count > 1 ||
        job.constant_buffer_count > FFX_FSR4_MAX_CONSTANT_BUFFERS) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    const auto image = [&](int32_t index, uint32_t binding, uint32_t state, Binding type) {
        // Skipping an empty slot is not yet a success for the job: if the shader declares the
        // binding, the loop at the end finds it unwritten and refuses the job.
        if (index == -1 || pipeline.bindings[binding] == Binding::None) {
            return FFX_FSR4_OK;
        }
        const Resource* resource = At(context, index);
        // A registered image must carry the state bit its use needs: compute read (4) as an input,
        // unordered access (2) as an output. Owned images have no such declaration, so the test is
        // left out for them.
        if (resource == nullptr || resource->kind != RESOURCE_IMAGE || resource->view == VK_NULL_HANDLE ||
            pipeline.bindings[binding] != type || (resource->registered && !(resource->effect_state & state))) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
        out.Image(pipeline, binding, resource->view);
        return FFX_FSR4_OK;
    };
    for (uint32_t j = 0; j < job.image_input_count; ++j) {
        if (const int32_t r = image(job.image_inputs[j], j, FFX_FSR4_STATE_COMPUTE_READ, Binding::SampledImage)) {
            return r;
        }
    }
    for (uint32_t j = 0; j < job.image_output_count; ++j) {
        if (const int32_t r = image(job.image_outputs[j], FULL_LAYOUT_IMAGE_OUTPUT_BASE + j,
                                    FFX_FSR4_STATE_UNORDERED_ACCESS, Binding::StorageImage)) {
            return r;
        }
    }
    if (job.buffer_output_count == 1) {
        const Resource* resource = At(context, job.buffer_outputs[0]);
        // The slot number is relative to the output bindings, so the only one accepted is 11,
        // which lands on binding 32.
        if (job.buffer_output_slot != FFX_FSR4_FULL_LAYOUT_BUFFER_SLOT || resource == nullptr ||
            resource->kind != RESOURCE_BUFFER) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
        if (pipeline.bindings[FULL_LAYOUT_BUFFER_BINDING] == Binding::StorageBuffer) {
            out.Buffer(pipeline, FULL_LAYOUT_BUFFER_BINDING, resource->buffer, 0, VK_WHOLE_SIZE);
        }
    }
    for (uint32_t c = 0; c < job.constant_buffer_count; ++c) {
        const FfxFsr4StagedConstants& constants = job.constants[c];
        // The offset is compared first, so that the subtraction cannot wrap below zero. A range
        // that ends exactly at the end of the buffer is accepted.
        if (constants.size == 0 || constants.offset > UPLOAD_BUFFER_SIZE ||
            constants.size > UPLOAD_BUFFER_SIZE - constants.offset) {
            return FFX_FSR4_ERROR_INVALID_SIZE;
        }
        if (pipeline.bindings[CONSTANT_BINDINGS[c]] == Binding::UniformBuffer) {
            out.Buffer(pipeline, CONSTANT_BINDINGS[c], context.upload_buffer, constants.offset, constants.size);
        }
    }
    // A dispatch must not read a descriptor that was never written, so every binding the shader
    // declares, other than the immutable sampler, has to be covered by the job.
    for (uint32_t b = 0; b < BINDING_COUNT; ++b) {
        if (b != SAMPLER_BINDING && pipeline.bindings[b] != Binding::None && !out.written[b]) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
    }
    return out.count != 0 ? FFX_FSR4_OK : FFX_FSR4_ERROR_INVALID_ARGUMENT;
}

// The layout of the model passes: bindings 0 and 1 are the two buffer inputs, 2 and 3 the two
// buffer outputs, each bound whole. The job must give both pairs even when the shader leaves one
// of the bindings out; such a binding is skipped and its slot is not looked at.
int32_t WriteModelLayout(FfxFsr4VkContext& context, const Pipeline& pipeline, const FfxFsr4ComputeJob& job,
                         Writes& out) {
    if (job.buffer_input_count != 2 || job.buffer_output_count != 2) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    const int32_t order[4] = {job.buffer_inputs[0], job.buffer_inputs[1], job.buffer_outputs[0],
                              job.buffer_outputs[1]};
    for (uint32_t binding = 0; binding < 4; ++binding) {
        if (pipeline.bindings[binding] == Binding::None) {
            continue;
        }
        const Resource* resource = At(context, order[binding]);
        if (resource == nullptr || resource->kind != RESOURCE_BUFFER || resource->buffer == VK_NULL_HANDLE) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
        out.Buffer(pipeline, binding, resource->buffer, 0, VK_WHOLE_SIZE);
    }
    return out.count != 0 ? FFX_FSR4_OK : FFX_FSR4_ERROR_INVALID_ARGUMENT;
}

void MemoryBarrier(VkCommandBuffer cmd, VkPipelineStageFlags from, VkAccessFlags from_access,
                   VkPipelineStageFlags to, VkAccessFlags to_access) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = from_access;
    barrier.dstAccessMask = to_access;
    Api().vkCmdPipelineBarrier(cmd, from, to, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Covers the single mip level and layer that images have here. The queue family stays the same, so
// this does not hand an image over between queues.
void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from_layout, VkPipelineStageFlags from,
                  VkAccessFlags from_access, VkImageLayout to_layout, VkPipelineStageFlags to,
                  VkAccessFlags to_access) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = from_access;
    barrier.dstAccessMask = to_access;
    barrier.oldLayout = from_layout;
    barrier.newLayout = to_layout;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    Api().vkCmdPipelineBarrier(cmd, from, to, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

constexpr VkAccessFlags SHADER_READ_WRITE = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

// Records one dispatch: a set from the frame slot's pool, its writes, the dispatch, a timestamp
// and a barrier. The set is not freed on its own, not even when the writes are refused; it goes
// when the pool is reset. The command buffer must be outside a render pass, as Vulkan demands for
// dispatches.
int32_t RecordCompute(FfxFsr4VkContext& context, VkCommandBuffer cmd, const FfxFsr4ComputeJob& job,
                      uint32_t slot) {
    const auto& api = Api();
    if (job.pipeline_index < 1 || job.pipeline_index > FFX_FSR4_SHADER_COUNT) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    const uint32_t blob = job.pipeline_index - 1;
    const Pipeline& pipeline = context.pipelines[blob];
    if (pipeline.pipeline == VK_NULL_HANDLE || pipeline.layout == VK_NULL_HANDLE ||
        pipeline.set_layout == VK_NULL_HANDLE) {
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = context.pools[slot];
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (api.vkAllocateDescriptorSets(context.device, &allocate, &set) != VK_SUCCESS) {
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    Writes writes{};
    const int32_t written = pipeline.full_layout ? WriteFullLayout(context, pipeline, job, writes)
                                                 : WriteModelLayout(context, pipeline, job, writes);
    if (written != FFX_FSR4_OK) {
        return written;
    }
    for (uint32_t i = 0; i < writes.count; ++i) {
        writes.writes[i].dstSet = set;
    }
    api.vkUpdateDescriptorSets(context.device, writes.count, writes.writes, 0, nullptr);
    api.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
    api.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &set, 0, nullptr);
    api.vkCmdDispatch(cmd, job.x, job.y, job.z);
    uint32_t& stamps = context.timestamp_count[slot];
    // Query 0 of a slot's range is the start stamp from RecordPrologue, so pass n uses query 1 +
    // n, counted from 0; in slot 1 the first pass writes QUERIES_PER_SLOT + 1. Each range
    // therefore needs room for MAX_TIMESTAMPS + 1 queries. Passes above the limit still run but
    // get no stamp.
    if (context.query_pool != VK_NULL_HANDLE && stamps < MAX_TIMESTAMPS) {
        api.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, context.query_pool,
                                slot * QUERIES_PER_SLOT + 1 + stamps);
        context.timestamp_pass[slot][stamps++] = static_cast<uint8_t>(blob);
    }
    // Jobs pass data to one another through shared buffers and images without naming their
    // dependencies, so each dispatch is made to finish its writes before a later one reads or
    // writes. Without this barrier consecutive passes could overlap on the GPU.
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, SHADER_READ_WRITE);
    return FFX_FSR4_OK;
}

int32_t RecordClear(FfxFsr4VkContext& context, VkCommandBuffer cmd, const FfxFsr4ClearJob& job) {
    const auto& api = Api();
    const Resource* resource = At(context, job.resource);
    if (resource != nullptr && resource->kind == RESOURCE_BUFFER && resource->buffer != VK_NULL_HANDLE) {
        api.vkCmdFillBuffer(cmd, resource->buffer, 0, VK_WHOLE_SIZE, 0);
        // The next jobs read what the fill wrote.
        MemoryBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, SHADER_READ_WRITE);
        return FFX_FSR4_OK;
    }
    if (resource == nullptr || resource->kind != RESOURCE_IMAGE || resource->image == VK_NULL_HANDLE) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    // The old layout is taken to be GENERAL, which holds because RecordPrologue has run first in
    // the same ExecuteJobs call.
    ImageBarrier(cmd, resource->image, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                 SHADER_READ_WRITE, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_TRANSFER_WRITE_BIT);
    VkClearColorValue value{};
    // The four words are copied bit for bit into the colour union, so for a float format the job
    // carries float bit patterns: 1.0 is given as 0x3F800000.
    std::memcpy(value.uint32, job.value, sizeof(job.value));
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    api.vkCmdClearColorImage(cmd, resource->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    // Back to GENERAL, since the descriptors of the following passes name that layout.
    ImageBarrier(cmd, resource->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                 SHADER_READ_WRITE);
    return FFX_FSR4_OK;
}

int32_t RecordCopy(FfxFsr4VkContext& context, VkCommandBuffer cmd, const FfxFsr4CopyJob& job) {
    if (!CopyJobValid(context, job)) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    const VkBufferCopy region{job.source_offset, job.destination_offset, job.size};
    Api().vkCmdCopyBuffer(cmd, context.resources[job.source].buffer, context.resources[job.destination].buffer, 1,
                          &region);
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, SHADER_READ_WRITE);
    return FFX_FSR4_OK;
}

// Uploads, first-use transitions and the declared states of registered images, before any job.
void RecordPrologue(FfxFsr4VkContext& context, VkCommandBuffer cmd, uint32_t slot) {
    const auto& api = Api();
    bool copied = false;
    for (uint32_t i = 0; i < context.upload_count; ++i) {
        PendingUpload& upload = context.uploads[i];
        const Resource* target = At(context, upload.target);
        if (upload.copied || target == nullptr || target->kind != RESOURCE_BUFFER ||
            target->buffer == VK_NULL_HANDLE) {
            continue;
        }
        const VkBufferCopy region{0, 0, upload.size};
        api.vkCmdCopyBuffer(cmd, upload.staging, target->buffer, 1, &region);
        // The staging buffer is still read by the GPU after this point. The frame number stored
        // here tells when that frame is complete and the memory can go.
        upload.copied = 1;
        upload.copied_frame = context.slots[slot].frame;
        copied = true;
    }
    if (copied) {
        MemoryBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    }
    for (uint32_t i = 0; i < context.resource_count; ++i) {
        Resource& resource = context.resources[i];
        if (resource.kind != RESOURCE_IMAGE) {
            continue;
        }
        // The undefined old layout lets the driver drop the contents, which is fine for an image
        // nothing has written yet. Doing it again in a later frame would lose what the image
        // carries from frame to frame, so the flag is cleared.
        if (!resource.registered && resource.first_use) {
            ImageBarrier(cmd, resource.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                         VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, SHADER_READ_WRITE);
            resource.first_use = 0;
        } else if (resource.registered && resource.has_declared_state) {
            // An image declared as undefined has no contents to keep and no earlier access to wait
            // for, so the declared stage and access are replaced by top of pipe and none.
            const bool undefined = resource.current_layout == VK_IMAGE_LAYOUT_UNDEFINED;
            ImageBarrier(cmd, resource.image, static_cast<VkImageLayout>(resource.current_layout),
                         undefined ? uint32_t{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT} : resource.current_stage,
                         undefined ? 0 : resource.current_access, VK_IMAGE_LAYOUT_GENERAL,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, SHADER_READ_WRITE);
            // The record now describes what the commands leave behind. UnregisterRes starts its
            // barrier from these values, and a second prologue would start from them as well.
            resource.current_layout = VK_IMAGE_LAYOUT_GENERAL;
            resource.current_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
            resource.current_access = SHADER_READ_WRITE;
            resource.transitioned = 1;
        }
    }
    if (context.query_pool != VK_NULL_HANDLE) {
        // Queries must be reset before they are written again. Only this slot's range is touched,
        // because another frame in flight may still own the others.
        api.vkCmdResetQueryPool(cmd, context.query_pool, slot * QUERIES_PER_SLOT, QUERIES_PER_SLOT);
        api.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, context.query_pool,
                                slot * QUERIES_PER_SLOT);
    }
    context.timestamp_count[slot] = 0;
}

// --- the operations, in slot order ---

uint32_t GetSdkVersion() {
    return SDK_VERSION;
}

// Sums the upload buffer, the allocations of owned resources and the staged uploads still on the
// list. Registered resources belong to the caller and are left out. Uploads count with their data
// size, not with the driver's allocation size.
int32_t GetEffectGpuMemUsage(FfxFsr4VkBackendInterface* backend, uint32_t, FfxFsr4EffectMemoryUsage* out) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || out == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    uint64_t total = context->upload_allocation;
    for (uint32_t i = 0; i < context->resource_count; ++i) {
        if (!context->resources[i].registered) {
            total += context->resources[i].allocation_size;
        }
    }
    for (uint32_t i = 0; i < context->upload_count; ++i) {
        total += context->uploads[i].size;
    }
    *out = {total, 0};
    return FFX_FSR4_OK;
}

// Builds all pipelines up front, so that CreatePipelineState only has to look one up. It is all or
// nothing: one failed pass destroys the others. A repeated call replaces the existing pipelines,
// so the GPU must have finished with them.
int32_t CreateBackendCtx(FfxFsr4VkBackendInterface* backend, uint32_t effect, const void*, uint32_t* id) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (effect != FFX_FSR4_EFFECT_UPSCALE || context == nullptr || id == nullptr) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    // Blobs 0 to 13, from the pre pass to the post pass, are required. Sharpening (14) and auto
    // exposure (15) may be missing; they then get no pipeline and requests for them fail.
    for (uint32_t blob = 0; blob <= FFX_FSR4_SHADER_POST; ++blob) {
        if (context->shaders[blob].code == nullptr || context->shaders[blob].size == 0) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
    }
    DestroyPipelines(*context);
    for (uint32_t blob = 0; blob < FFX_FSR4_SHADER_COUNT; ++blob) {
        if (context->shaders[blob].code != nullptr && !CreatePipeline(*context, blob)) {
            DestroyPipelines(*context);
            return FFX_FSR4_ERROR_BACKEND_API;
        }
    }
    *id = 0;
    return FFX_FSR4_OK;
}

int32_t GetDeviceCaps(FfxFsr4VkBackendInterface* backend, FfxFsr4DeviceCapabilities* out) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || out == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    *out = FfxFsr4DeviceCapabilities{};
    out->shader_model = 100;
    out->float16 = context->float16 ? 1 : 0;
    // The model's integer path needs 8-bit types and the integer dot product together, so one
    // without the other reports 0.
    out->int8_dot = context->int8 && context->integer_dot_product ? 1 : 0;
    return FFX_FSR4_OK;
}

// Waits for the whole device to be idle, so every queue of the device must be externally
// synchronised around this call: the caller holds the lock its submissions take.
int32_t DestroyBackendCtx(FfxFsr4VkBackendInterface* backend, uint32_t) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    // Has to come first: the objects destroyed below may still be used by submitted frames.
    Api().vkDeviceWaitIdle(context->device);
    DestroyPipelines(*context);
    for (uint32_t i = 0; i < context->resource_count; ++i) {
        DestroyResource(*context, context->resources[i]);
    }
    context->resource_count = 0;
    for (uint32_t i = 0; i < context->upload_count; ++i) {
        DestroyUpload(*context, context->uploads[i]);
    }
    context->upload_count = 0;
    context->job_count = 0;
    for (uint32_t i = 0; i < FRAME_SLOTS; ++i) {
        if (context->pools[i] != VK_NULL_HANDLE) {
            // Returns all sets of the pool at once, which is how the sets allocated in
            // RecordCompute are given back here. The pools themselves stay and can serve again
            // after a new CreateBackendCtx.
            Api().vkResetDescriptorPool(context->device, context->pools[i], 0);
        }
        context->slots[i] = FrameSlot{};
        context->timestamp_count[i] = 0;
    }
    context->open_slot = -1;
    return FFX_FSR4_OK;
}

// Builds the resource in place in the first unused slot but counts it only on success, so a
// failure leaves the table as it was. Slots are appended, not searched for: an entry freed by
// DestroyRes in the middle is not filled again here.
int32_t CreateRes(FfxFsr4VkBackendInterface* backend, const FfxFsr4VkResourceDesc* desc, uint32_t, int32_t* index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || desc == nullptr || index == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    if (context->resource_count >= MAX_RESOURCES) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    const int32_t next = static_cast<int32_t>(context->resource_count);
    Resource& resource = context->resources[next];
    resource = Resource{};
    int32_t result = FFX_FSR4_ERROR_INVALID_ENUM;
    if (IsImageKind(desc->kind)) {
        result = CreateImage(*context, *desc, resource);
    } else if (desc->kind == FFX_FSR4_RESOURCE_BUFFER) {
        result = CreateOwnedBuffer(*context, *desc, resource, next);
    }
    if (result != FFX_FSR4_OK) {
        // Covers all stages of failure, because the entry was cleared before creation began and
        // Vulkan ignores the destruction of null handles.
        DestroyResource(*context, resource);
        return result;
    }
    ++context->resource_count;
    *index = next;
    return FFX_FSR4_OK;
}

// Adds a resource of the caller to the table without taking ownership. An image must have been
// declared as an external image before, as its VkImage and its layouts come from that record,
// found by the view. The declaration is copied, so a change made to it after registration does not
// reach this entry.
int32_t RegisterRes(FfxFsr4VkBackendInterface* backend, const FfxFsr4Resource* record, uint32_t, int32_t* index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || record == nullptr || index == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    *index = -1;
    if (record->handle == nullptr) {
        return FFX_FSR4_OK;
    }
    if (context->resource_count >= MAX_RESOURCES) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    Resource resource{};
    resource.registered = 1;
    if (record->kind == FFX_FSR4_RESOURCE_BUFFER) {
        if (record->width == 0) {
            return FFX_FSR4_ERROR_INVALID_SIZE;
        }
        resource.kind = RESOURCE_BUFFER;
        resource.buffer = reinterpret_cast<VkBuffer>(record->handle);
        resource.buffer_size = record->width;
    } else if (IsImageKind(record->kind)) {
        if (!ImageDescValid(record->kind, record->format, record->width, record->height)) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
        const auto view = reinterpret_cast<VkImageView>(record->handle);
        const FfxFsr4VkExternalImageState* declared = nullptr;
        for (uint32_t i = 0; i < context->external_count && declared == nullptr; ++i) {
            if (context->external[i].view == view) {
                declared = &context->external[i];
            }
        }
        if (declared == nullptr) {
            return FFX_FSR4_ERROR_INVALID_ARGUMENT;
        }
        resource.kind = RESOURCE_IMAGE;
        resource.image = declared->image;
        resource.view = view;
        resource.format = FormatOf(record->format);
        resource.width = record->width;
        resource.height = std::max(record->height, 1u);
        resource.effect_state = record->state;
        resource.current_layout = declared->current_layout;
        resource.current_stage = declared->current_stage_mask;
        resource.current_access = declared->current_access_mask;
        resource.final_layout = declared->final_layout;
        resource.final_stage = declared->final_stage_mask;
        resource.final_access = declared->final_access_mask;
        resource.has_declared_state = 1;
    } else {
        return FFX_FSR4_ERROR_INVALID_ENUM;
    }
    const int32_t next = static_cast<int32_t>(context->resource_count++);
    context->resources[next] = resource;
    *index = next;
    return FFX_FSR4_OK;
}

// Fills in the handle alone; kind, format and sizes stay zero and are to be asked for through
// GetResDesc.
int32_t GetRes(FfxFsr4Resource* out, FfxFsr4VkBackendInterface* backend, int32_t index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || out == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    const Resource* resource = At(*context, index);
    if (resource == nullptr) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    *out = FfxFsr4Resource{};
    out->handle = resource->kind == RESOURCE_IMAGE ? reinterpret_cast<void*>(resource->view)
                                                   : reinterpret_cast<void*>(resource->buffer);
    return FFX_FSR4_OK;
}

// Ends a frame's use of the caller's resources: images go to their declared final state, jobs that
// cannot outlive the registrations are dropped, and the table is closed up over the owned entries.
// The steps depend on this order, because the barriers and the job filter read entries that the
// last step overwrites.
int32_t UnregisterRes(FfxFsr4VkBackendInterface* backend, VkCommandBuffer cmd, uint32_t) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    for (uint32_t i = 0; i < context->resource_count; ++i) {
        Resource& resource = context->resources[i];
        // Only images that a prologue moved need to be returned. One registered but not executed
        // is still in its declared state, and a barrier from GENERAL would be wrong for it.
        if (!resource.registered || !resource.has_declared_state || !resource.transitioned) {
            continue;
        }
        // Without a command buffer no barrier is recorded, and only the bookkeeping is set to the
        // final state.
        if (cmd != VK_NULL_HANDLE) {
            ImageBarrier(cmd, resource.image, static_cast<VkImageLayout>(resource.current_layout),
                         resource.current_stage, resource.current_access,
                         static_cast<VkImageLayout>(resource.final_layout), resource.final_stage,
                         resource.final_access);
        }
        resource.current_layout = resource.final_layout;
        resource.current_stage = resource.final_stage;
        resource.current_access = resource.final_access;
        resource.transitioned = 0;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < context->job_count; ++i) {
        const FfxFsr4Job& job = context->jobs[i];
        // Of the waiting jobs only clears of owned resources survive, such as those queued ahead
        // of the first frame. Compute and copy jobs go, whatever they refer to.
        const Resource* resource = job.kind == FFX_FSR4_JOB_CLEAR ? At(*context, job.clear.resource) : nullptr;
        if (resource != nullptr && !resource->registered) {
            context->jobs[kept++] = job;
        }
    }
    context->job_count = kept;
    uint32_t remaining = 0;
    for (uint32_t i = 0; i < context->resource_count; ++i) {
        if (!context->resources[i].registered) {
            // Moves owned entries down in their order. With entries owned, owned, registered,
            // registered, the first two stay at 0 and 1 and the count drops from 4 to 2. Owned
            // resources created before the first registration thus keep their index.
            context->resources[remaining++] = context->resources[i];
        }
    }
    // The tail still holds copies of handles that were moved down or belong to the caller. It is
    // cleared without destroying anything.
    for (uint32_t i = remaining; i < context->resource_count; ++i) {
        context->resources[i] = Resource{};
    }
    context->resource_count = remaining;
    return FFX_FSR4_OK;
}

int32_t RegStaticRes(FfxFsr4VkBackendInterface*) {
    return FFX_FSR4_OK;
}

int32_t GetResDesc(FfxFsr4ResourceInfo* out, FfxFsr4VkBackendInterface* backend, int32_t index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || out == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    const Resource* resource = At(*context, index);
    if (resource == nullptr) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    *out = FfxFsr4ResourceInfo{};
    if (resource->kind == RESOURCE_IMAGE) {
        // A 1D image is reported as 2D too, since its original kind is not kept; its height reads
        // 1.
        out->kind = FFX_FSR4_RESOURCE_IMAGE_2D;
        out->format = FormatCode(resource->format);
        out->width = resource->width;
        out->height = resource->height;
    } else {
        out->kind = FFX_FSR4_RESOURCE_BUFFER;
        out->width = static_cast<uint32_t>(resource->buffer_size);
        out->height = 1;
    }
    out->depth = 1;
    out->mip_count = 1;
    return FFX_FSR4_OK;
}

int32_t DestroyRes(FfxFsr4VkBackendInterface* backend, int32_t index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    Resource* resource = At(*context, index);
    if (resource == nullptr) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    // The entry is cleared but stays in the table, so the indexes of the others do not shift. The
    // GPU must have finished with an owned resource before this call.
    DestroyResource(*context, *resource);
    return FFX_FSR4_OK;
}

// An owned buffer with memory, for mapping.
Resource* MappableBuffer(FfxFsr4VkContext& context, int32_t index, int32_t& error) {
    Resource* resource = At(context, index);
    // Set before the outcome is known, so it means something only when null is returned. A
    // registered buffer has no memory recorded here and is therefore refused as an invalid
    // argument.
    error = resource == nullptr ? FFX_FSR4_ERROR_OUT_OF_RANGE : FFX_FSR4_ERROR_INVALID_ARGUMENT;
    if (resource == nullptr || resource->kind != RESOURCE_BUFFER || resource->buffer_memory == VK_NULL_HANDLE) {
        return nullptr;
    }
    return resource;
}

int32_t MapRes(FfxFsr4VkBackendInterface* backend, int32_t index, void** data) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || data == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    int32_t error = FFX_FSR4_OK;
    const Resource* resource = MappableBuffer(*context, index, error);
    if (resource == nullptr) {
        return error;
    }
    if (Api().vkMapMemory(context->device, resource->buffer_memory, 0, VK_WHOLE_SIZE, 0, data) != VK_SUCCESS) {
        *data = nullptr;
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    return FFX_FSR4_OK;
}

int32_t UnmapRes(FfxFsr4VkBackendInterface* backend, int32_t index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    int32_t error = FFX_FSR4_OK;
    const Resource* resource = MappableBuffer(*context, index, error);
    if (resource == nullptr) {
        return error;
    }
    Api().vkUnmapMemory(context->device, resource->buffer_memory);
    return FFX_FSR4_OK;
}

// Copies constants into the open frame's own segment of the persistently mapped upload buffer, so
// frames in flight do not overwrite one another. The caller's data can be reused on return.
// ExecuteJobs closes the frame, so staging has to happen before it.
int32_t StageCbuf(FfxFsr4VkBackendInterface* backend, const void* data, uint32_t size, FfxFsr4StagedConstants* out) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || data == nullptr || out == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    if (size == 0 || size > SEGMENT_SIZE) {
        return FFX_FSR4_ERROR_INVALID_SIZE;
    }
    if (context->open_slot < 0) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    FrameSlot& slot = context->slots[context->open_slot];
    // Rounds the bytes used so far up to the next multiple of the alignment, as uniform buffer
    // offsets require. If the alignment were 256, then 300 used bytes would give 512, and 512
    // would stay 512.
    const uint64_t offset = (uint64_t{slot.constant_bytes} + CONSTANT_ALIGNMENT - 1) / CONSTANT_ALIGNMENT *
                            CONSTANT_ALIGNMENT;
    if (offset + size > SEGMENT_SIZE) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    const uint64_t segment = static_cast<uint64_t>(context->open_slot) * SEGMENT_SIZE;
    std::memcpy(context->upload_mapped + segment + offset, data, size);
    *out = FfxFsr4StagedConstants{segment + offset, 0, size};
    slot.constant_bytes = static_cast<uint32_t>(offset + size);
    return FFX_FSR4_OK;
}

// Creates nothing: it turns a pass name into the index of a pipeline that CreateBackendCtx has
// already built. A number beyond 15 is an invalid argument, while a valid pass whose pipeline does
// not exist is a backend error. On failure `out` is not touched.
int32_t CreatePipelineState(FfxFsr4VkBackendInterface* backend, const FfxFsr4PipelineDescription* desc,
                            const char* name, uint32_t, FfxFsr4PipelineState* out) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || out == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    const int32_t pass = PassOfName(name, desc != nullptr ? desc->pass : 0);
    if (pass < 0 || pass > static_cast<int32_t>(FFX_FSR4_SHADER_SPD)) {
        return FFX_FSR4_ERROR_INVALID_ARGUMENT;
    }
    if (!PipelineReady(*context, static_cast<uint32_t>(pass) + 1)) {
        return FFX_FSR4_ERROR_BACKEND_API;
    }
    out->pipeline_index = static_cast<uint32_t>(pass) + 1;
    return FFX_FSR4_OK;
}

// Only forgets the index. The Vulkan pipeline belongs to the context and lives until
// DestroyPipelines.
int32_t DestroyPipelineState(FfxFsr4VkBackendInterface*, FfxFsr4PipelineState* state) {
    if (state == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    state->pipeline_index = 0;
    return FFX_FSR4_OK;
}

// Checks a job and copies it whole into the queue, so the caller's record can be reused at once.
// No frame has to be open and no commands are recorded. The order of the calls is the order of
// execution.
int32_t ScheduleJob(FfxFsr4VkBackendInterface* backend, const FfxFsr4Job* job) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || job == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    int32_t result = FFX_FSR4_OK;
    switch (job->kind) {
    case FFX_FSR4_JOB_COMPUTE:
        result = CheckComputeJob(*context, job->compute);
        break;
    case FFX_FSR4_JOB_COPY:
        result = CopyJobValid(*context, job->copy) ? FFX_FSR4_OK : FFX_FSR4_ERROR_INVALID_ARGUMENT;
        break;
    case FFX_FSR4_JOB_CLEAR: {
        const Resource* resource = At(*context, job->clear.resource);
        result = resource != nullptr && resource->kind != RESOURCE_FREE ? FFX_FSR4_OK
                                                                        : FFX_FSR4_ERROR_INVALID_ARGUMENT;
        break;
    }
    default:
        return FFX_FSR4_ERROR_INVALID_ENUM;
    }
    if (result != FFX_FSR4_OK) {
        return result;
    }
    if (context->job_count >= MAX_JOBS) {
        return FFX_FSR4_ERROR_OUT_OF_RANGE;
    }
    context->jobs[context->job_count++] = *job;
    return FFX_FSR4_OK;
}

// Records the prologue and then the queued jobs into `cmd`, stopping at the first one that fails;
// what was recorded up to there stays in the command buffer. Whatever the result, the queue is
// emptied and the frame closed, so a failed frame is not retried and the next one has to be opened
// and scheduled anew.
int32_t ExecuteJobs(FfxFsr4VkBackendInterface* backend, VkCommandBuffer cmd, uint32_t) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return FFX_FSR4_ERROR_NULL_POINTER;
    }
    int32_t result = FFX_FSR4_OK;
    if (context->open_slot < 0 || cmd == VK_NULL_HANDLE) {
        result = FFX_FSR4_ERROR_INVALID_ARGUMENT;
    } else {
        const uint32_t slot = static_cast<uint32_t>(context->open_slot);
        RecordPrologue(*context, cmd, slot);
        for (uint32_t i = 0; i < context->job_count && result == FFX_FSR4_OK; ++i) {
            const FfxFsr4Job& job = context->jobs[i];
            switch (job.kind) {
            case FFX_FSR4_JOB_COMPUTE:
                result = RecordCompute(*context, cmd, job.compute, slot);
                break;
            case FFX_FSR4_JOB_COPY:
                result = RecordCopy(*context, cmd, job.copy);
                break;
            case FFX_FSR4_JOB_CLEAR:
                result = RecordClear(*context, cmd, job.clear);
                break;
            default:
                result = FFX_FSR4_ERROR_INVALID_ENUM;
            }
        }
    }
    context->job_count = 0;
    context->open_slot = -1;
    return result;
}

int32_t SwapChain(FfxFsr4VkBackendInterface*) {
    return FFX_FSR4_OK;
}

void RegCbAlloc(FfxFsr4VkBackendInterface*) {}

} // namespace

// Leaves all records empty, so it can be called twice or on a half-built set: Vulkan ignores null
// handles. The GPU must be done with the pipelines.
void DestroyPipelines(FfxFsr4VkContext& context) {
    const auto& api = Api();
    for (Pipeline& pipeline : context.pipelines) {
        api.vkDestroyPipeline(context.device, pipeline.pipeline, context.allocator);
        api.vkDestroyPipelineLayout(context.device, pipeline.layout, context.allocator);
        api.vkDestroyDescriptorSetLayout(context.device, pipeline.set_layout, context.allocator);
        pipeline = Pipeline{};
    }
}

void DestroyResource(FfxFsr4VkContext& context, Resource& resource) {
    // A registered entry only borrows its handles from the caller, so it is forgotten and not
    // destroyed.
    if (!resource.registered) {
        const auto& api = Api();
        api.vkDestroyBuffer(context.device, resource.buffer, context.allocator);
        api.vkFreeMemory(context.device, resource.buffer_memory, context.allocator);
        // The view goes before its image, and the image before the memory it is bound to.
        api.vkDestroyImageView(context.device, resource.view, context.allocator);
        api.vkDestroyImage(context.device, resource.image, context.allocator);
        api.vkFreeMemory(context.device, resource.image_memory, context.allocator);
    }
    resource = Resource{};
}

// Clears the two handles but leaves the entry's place in the list, so whoever calls this also has
// to shorten or compact the list. If the copy was recorded, the frame it belongs to must have
// completed.
void DestroyUpload(FfxFsr4VkContext& context, PendingUpload& upload) {
    Api().vkDestroyBuffer(context.device, upload.staging, context.allocator);
    Api().vkFreeMemory(context.device, upload.memory, context.allocator);
    upload.staging = VK_NULL_HANDLE;
    upload.memory = VK_NULL_HANDLE;
}

// Sets the function slots only; the context pointer and the memory fields of the interface are
// left for the caller to fill in.
void FillBackendOperations(FfxFsr4VkBackendInterface& backend) {
    backend.cbGetSDKVersion = GetSdkVersion;
    backend.cbGetEffectGpuMemUsage = GetEffectGpuMemUsage;
    backend.cbCreateBackendCtx = CreateBackendCtx;
    backend.cbGetDeviceCaps = GetDeviceCaps;
    backend.cbDestroyBackendCtx = DestroyBackendCtx;
    backend.cbCreateRes = CreateRes;
    backend.cbRegisterRes = RegisterRes;
    backend.cbGetRes = GetRes;
    backend.cbUnregisterRes = UnregisterRes;
    backend.cbRegStaticRes = RegStaticRes;
    backend.cbGetResDesc = GetResDesc;
    backend.cbDestroyRes = DestroyRes;
    backend.cbMapRes = MapRes;
    backend.cbUnmapRes = UnmapRes;
    backend.cbStageCbuf = StageCbuf;
    backend.cbCreatePipeline = CreatePipelineState;
    backend.cbDestroyPipeline = DestroyPipelineState;
    backend.cbScheduleJob = ScheduleJob;
    backend.cbExecuteJobs = ExecuteJobs;
    backend.cbSwapChain = SwapChain;
    backend.cbRegCbAlloc = RegCbAlloc;
}

} // namespace Fsr4Vk
