// The runner's replay set: built for one output size and model variant from the set's directory
// (29 pass modules and the initializer), with its sampler, eight images and five buffers, uploaded
// into the first frame's command buffer, and torn down once the owner's wait says no frame uses it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fsr4/fsr411_impl.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Fsr411 {

namespace {

// Builds, fills and frees the Vulkan objects of one replay set; the Upscaler methods at the end
// only forward to Impl. The constructor reads the device limits that Create later relies on.
// Create tears down the old set, builds the new one through Allocate, MakeImage and MakeBuffer,
// and writes the host-visible buffers; Upload then records the GPU-side clears and copies. A step
// that fails returns false and leaves its partial objects in the members, where Destroy finds
// them. The created and uploaded flags tell how far a set has come.
constexpr uint64_t SCRATCH_T1080 = 20880256;
constexpr uint64_t SCRATCH_T2160 = 83232256;
// Right shift for each tensor entry, applied to the output size rounded up to 8. No shift exceeds
// 3, so the division is always exact.
constexpr uint32_t kShift[17] = {1, 0, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0};

// The header turns Vulkan prototypes off, so calls go through this function table, which must be
// loaded before an Impl is constructed.
const auto& Api() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Looks at the first character only: "1" and "10" turn the flag on, while "true", an empty value
// or an unset variable leave it off.
bool EnvFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// Rounds up to a multiple of 8: 1080 stays 1080, 1366 becomes 1368.
uint32_t RoundUp8(uint32_t value) {
    return (value + 7) & ~7u;
}

} // namespace

Upscaler::Impl::Impl(VkPhysicalDevice physical_device_, VkDevice device_, std::string root_)
    : physical_device{physical_device_}, device{device_}, root{std::move(root_)} {
    const auto& api = Api();
    api.vkGetPhysicalDeviceMemoryProperties(physical_device, &memory_properties);
    VkPhysicalDeviceProperties properties{};
    api.vkGetPhysicalDeviceProperties(physical_device, &properties);
    // Vulkan alignments are powers of two, so the larger of the two values is a multiple of the
    // device's minimum and every multiple of stride is a valid uniform buffer offset.
    stride = std::max<VkDeviceSize>(256, properties.limits.minUniformBufferOffsetAlignment);
    timestamp_period = properties.limits.timestampPeriod;
    api_version = properties.apiVersion;
    binding_limit = properties.limits.maxPerStageResources;
    // Null when the device does not offer the function; the constructor cannot report that, so
    // Create turns it into an error.
    push_descriptors = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
        api.vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
    if (EnvFlag("ORVEX_FSR4_PROFILE")) {
        VkQueryPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        info.queryCount = FRAME_SLOTS * QUERIES_PER_SLOT;
        // Profiling is optional: without a pool the runner is still constructed, with a null
        // handle that the destructor may pass to Vulkan.
        if (api.vkCreateQueryPool(device, &info, nullptr, &query_pool) != VK_SUCCESS) {
            query_pool = VK_NULL_HANDLE;
        }
    }
}

Upscaler::Impl::~Impl() {
    // Create sets created as its last step, so a half-built set is destroyed without a wait.
    if (created && gpu_wait) {
        gpu_wait();
    }
    Destroy();
    // The query pool belongs to the runner and not to a set: it survives every Destroy and goes
    // only here.
    Api().vkDestroyQueryPool(device, query_pool, nullptr);
}

// Takes the first memory type that the resource accepts and that has all the wanted flags. With
// memoryTypeBits 0b110 and the flags present on types 0 and 2, type 0 is refused by the mask and
// type 2 is chosen. Each call makes a separate allocation, owned by the caller through memory.
bool Upscaler::Impl::Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                              VkDeviceMemory& memory) {
    uint32_t type = UINT32_MAX;
    for (uint32_t i = 0; i < memory_properties.memoryTypeCount && type == UINT32_MAX; ++i) {
        if ((requirements.memoryTypeBits & (1u << i)) &&
            (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            type = i;
        }
    }
    if (type == UINT32_MAX) {
        error = "no memory type";
        return false;
    }
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = type;
    if (Api().vkAllocateMemory(device, &info, nullptr, &memory) != VK_SUCCESS) {
        // Vulkan leaves the output undefined on failure; null keeps Destroy from freeing a garbage
        // handle.
        memory = VK_NULL_HANDLE;
        error = "out of memory";
        return false;
    }
    return true;
}

// Makes image, memory and view in that order, since a view needs an image already bound to memory.
// Each handle goes straight into the caller's Img, so a failure halfway leaks nothing once Destroy
// runs.
bool Upscaler::Impl::MakeImage(Img& image, VkFormat format, uint32_t image_width, uint32_t image_height) {
    const auto& api = Api();
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {image_width, image_height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Upload's clear needs the transfer destination usage; sampled and storage usage let shaders
    // read and write the same image.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_STORAGE_BIT;
    if (api.vkCreateImage(device, &info, nullptr, &image.image) != VK_SUCCESS) {
        image.image = VK_NULL_HANDLE;
        error = "image creation failed";
        return false;
    }
    VkMemoryRequirements requirements{};
    api.vkGetImageMemoryRequirements(device, image.image, &requirements);
    if (!Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, image.memory) ||
        api.vkBindImageMemory(device, image.image, image.memory, 0) != VK_SUCCESS) {
        return false;
    }
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (api.vkCreateImageView(device, &view, nullptr, &image.view) != VK_SUCCESS) {
        image.view = VK_NULL_HANDLE;
        error = "image view creation failed";
        return false;
    }
    return true;
}

bool Upscaler::Impl::MakeBuffer(Buf& buffer, VkDeviceSize size, VkBufferUsageFlags usage, bool host) {
    const auto& api = Api();
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    if (api.vkCreateBuffer(device, &info, nullptr, &buffer.buffer) != VK_SUCCESS) {
        buffer.buffer = VK_NULL_HANDLE;
        error = "buffer creation failed";
        return false;
    }
    buffer.size = size;
    VkMemoryRequirements requirements{};
    api.vkGetBufferMemoryRequirements(device, buffer.buffer, &requirements);
    // Coherent memory makes writes through the mapped pointer visible to the device without
    // explicit flushes.
    const VkMemoryPropertyFlags wanted = host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                              : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (!Allocate(requirements, wanted, buffer.memory) ||
        api.vkBindBufferMemory(device, buffer.buffer, buffer.memory, 0) != VK_SUCCESS) {
        return false;
    }
    // The mapping stays open for the buffer's whole life; freeing the memory ends it.
    if (host && api.vkMapMemory(device, buffer.memory, 0, VK_WHOLE_SIZE, 0, &buffer.mapped) != VK_SUCCESS) {
        buffer.mapped = nullptr;
        error = "map failed";
        return false;
    }
    return true;
}

// Replaces the current set, whether or not the new one can be built. After a failure created stays
// false, and the objects made so far remain until the next Create or the destructor.
bool Upscaler::Impl::Create(const std::string& name, uint32_t output_width, uint32_t output_height, bool t2160) {
    // The frames recorded with the old set may still run: the owner's wait covers them.
    if (created && gpu_wait) {
        gpu_wait();
    }
    // Must come before the name and size are stored, because Destroy clears them.
    Destroy();
    if (push_descriptors == nullptr) {
        error = "VK_KHR_push_descriptor is required";
        return false;
    }
    set_name = name;
    width = output_width;
    height = output_height;
    VkSamplerCreateInfo sampler_info{};
    sampler_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler_info.magFilter = sampler_info.minFilter = VK_FILTER_LINEAR;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler_info.addressModeU = sampler_info.addressModeV = sampler_info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.maxLod = 1000.0f;
    if (Api().vkCreateSampler(device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        error = "sampler creation failed";
        return false;
    }
    for (uint32_t i = 0; i < PASS_COUNT; ++i) {
        if (!LoadPass(i)) {
            return false;
        }
    }
    const std::string initializer_path = root + "/" + set_name + "/initializer.bin";
    // The size must match exactly: the copy into the staging buffer below reads INITIALIZER_SIZE
    // bytes from this vector.
    if (Vulkan::ReadFile(initializer_path, initializer, INITIALIZER_SIZE) != Vulkan::FileRead::Read ||
        initializer.size() != INITIALIZER_SIZE) {
        error = "missing or wrong " + initializer_path;
        return false;
    }
    const uint32_t w = width, h = height;
    // Sixteenth of the output size, rounded up so that a partial block still gets a texel:
    // 1920x1080 gives 120x68.
    const uint32_t mip5_width = (w + 15) / 16, mip5_height = (h + 15) / 16;
    // The chain stops at the first failure; the images after it keep null handles, which Destroy
    // accepts.
    const bool images_made =
        MakeImage(images[IMAGE_RECURRENT], VK_FORMAT_R8G8B8A8_UNORM, w, h) &&
        MakeImage(images[IMAGE_HISTORY], VK_FORMAT_R16G16B16A16_SFLOAT, w, h) &&
        MakeImage(images[IMAGE_REPROJECTED], VK_FORMAT_R16G16B16A16_SFLOAT, w, h) &&
        MakeImage(images[IMAGE_MODEL_OUTPUT], VK_FORMAT_R16G16B16A16_SFLOAT, w, h) &&
        MakeImage(images[IMAGE_EXPOSURE], VK_FORMAT_R32_SFLOAT, 2, 1) &&
        MakeImage(images[IMAGE_FIXED_EXPOSURE], VK_FORMAT_R32_SFLOAT, 2, 1) &&
        MakeImage(images[IMAGE_SPD_COUNTER], VK_FORMAT_R32_UINT, 1, 1) &&
        MakeImage(images[IMAGE_EXPOSURE_MIP5], VK_FORMAT_R32_SFLOAT, mip5_width, mip5_height);
    constexpr VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    const bool buffers_made =
        images_made && MakeBuffer(buffers[BUFFER_SCRATCH], t2160 ? SCRATCH_T2160 : SCRATCH_T1080, storage, false) &&
        MakeBuffer(buffers[BUFFER_INITIALIZER], INITIALIZER_SIZE, storage, false) &&
        MakeBuffer(buffers[BUFFER_STAGING], INITIALIZER_SIZE, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true) &&
        MakeBuffer(buffers[BUFFER_CONSTANTS], 4 * FRAME_SLOTS * stride, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true) &&
        MakeBuffer(buffers[BUFFER_TENSORS], TENSOR_SIZES_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
    if (!buffers_made) {
        return false;
    }
    std::memcpy(buffers[BUFFER_STAGING].mapped, initializer.data(), INITIALIZER_SIZE);
    auto* tensors = static_cast<uint32_t*>(buffers[BUFFER_TENSORS].mapped);
    // Each entry takes four words, the 16-byte step of uniform arrays; the loop writes width and
    // height, and the other two words stay zero.
    std::memset(tensors, 0, TENSOR_SIZES_BYTES);
    for (uint32_t k = 0; k < 17; ++k) {
        // For 1920x1080, entry 0 (shift 1) becomes 960x540 and entry 7 (shift 3) becomes 240x135.
        tensors[4 * k] = RoundUp8(w) >> kShift[k];
        tensors[4 * k + 1] = RoundUp8(h) >> kShift[k];
    }
    created = true;
    // Keeps the last value of the previous set from carrying over into the new one.
    previous_pre_exposure = 0.0f;
    return true;
}

// Only records commands, so the staging buffer must live until the command buffer has run. Clears
// and copies are not allowed inside a render pass.
void Upscaler::Impl::Upload(VkCommandBuffer cmd) {
    const auto& api = Api();
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier barriers[IMAGE_COUNT]{};
    for (uint32_t i = 0; i < IMAGE_COUNT; ++i) {
        VkImageMemoryBarrier& barrier = barriers[i];
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // Undefined as the old layout discards the contents, which is fine because every image is
        // cleared next.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = images[i].image;
        barrier.subresourceRange = range;
    }
    api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, IMAGE_COUNT, barriers);
    for (uint32_t i = 0; i < IMAGE_COUNT; ++i) {
        // All-zero bits mean zero for the float, normalized and unsigned formats alike, so one
        // value serves them all; only the fixed exposure image starts at 1.0.
        VkClearColorValue value{};
        if (i == IMAGE_FIXED_EXPOSURE) {
            value.float32[0] = value.float32[1] = value.float32[2] = value.float32[3] = 1.0f;
        }
        api.vkCmdClearColorImage(cmd, images[i].image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
    }
    api.vkCmdFillBuffer(cmd, buffers[BUFFER_SCRATCH].buffer, 0, VK_WHOLE_SIZE, 0);
    const VkBufferCopy copy{0, 0, INITIALIZER_SIZE};
    api.vkCmdCopyBuffer(cmd, buffers[BUFFER_STAGING].buffer, buffers[BUFFER_INITIALIZER].buffer, 1, &copy);
    // One global barrier covers all images and buffers written above. The images stay in GENERAL,
    // so no layout change is needed before the compute passes.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier,
                             0, nullptr, 0, nullptr);
    // Set when the commands are recorded, not when they have run.
    uploaded = true;
}

// Does not wait itself: callers must make sure that the GPU is done. Vulkan ignores null handles
// and every struct is reset afterwards, so it also handles partly built sets and repeated calls.
void Upscaler::Impl::Destroy() {
    const auto& api = Api();
    for (Pass& pass : passes) {
        api.vkDestroyPipeline(device, pass.pipeline, nullptr);
        api.vkDestroyPipelineLayout(device, pass.layout, nullptr);
        api.vkDestroyDescriptorSetLayout(device, pass.set_layout, nullptr);
        pass = Pass{};
    }
    api.vkDestroySampler(device, sampler, nullptr);
    sampler = VK_NULL_HANDLE;
    std::fill(std::begin(timestamp_count), std::end(timestamp_count), 0u);
    for (Img& image : images) {
        // The view goes before its image, and the memory last, once nothing is bound to it.
        api.vkDestroyImageView(device, image.view, nullptr);
        api.vkDestroyImage(device, image.image, nullptr);
        api.vkFreeMemory(device, image.memory, nullptr);
        image = Img{};
    }
    for (Buf& buffer : buffers) {
        api.vkDestroyBuffer(device, buffer.buffer, nullptr);
        api.vkFreeMemory(device, buffer.memory, nullptr);
        buffer = Buf{};
    }
    created = false;
    uploaded = false;
    set_name.clear();
    width = height = 0;
}

Upscaler::Upscaler(VkPhysicalDevice physical_device, VkDevice device, std::string root)
    : impl{std::make_unique<Impl>(physical_device, device, std::move(root))} {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Upscaler::~Upscaler() = default;

bool Upscaler::Record(const Frame& frame) {
    return impl->Record(frame);
}

bool Upscaler::Rebuilds(const Frame& frame) const {
    return impl->Rebuilds(frame);
}

// Refers to the live string, so a later failure changes what the caller sees; a successful Create
// does not clear it.
const std::string& Upscaler::Error() const {
    return impl->error;
}

// With no set built the name is empty and the size 0x0; after a failed load it names the set that
// was attempted.
std::string Upscaler::Describe() const {
    return impl->set_name + " output " + std::to_string(impl->width) + "x" + std::to_string(impl->height);
}

// Replaces any earlier callback; with an empty function, sets are destroyed without a wait.
void Upscaler::SetGpuWait(std::function<void()> wait) {
    impl->gpu_wait = std::move(wait);
}

} // namespace Fsr411
