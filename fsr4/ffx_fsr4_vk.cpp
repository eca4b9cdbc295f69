// The FSR 4 Vulkan context: creation over the caller's block, the ring of three frames in flight,
// external image states and optional GPU timing. The backend operations are in
// ffx_fsr4_vk_backend.cpp.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsr4/asset_module.h"
#include "fsr4/ffx_fsr4_vk_context.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Fsr4Vk {

namespace {

// Shared by the whole process and atomic, so it can be switched from another thread. Create reads
// it when ReadFeatures has reported a missing feature.
std::atomic<uint32_t> test_feature_bypass{0};

// The Vulkan calls here go through this table, so the default dispatcher must have been
// initialised before a context is created.
const auto& Api() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Only the first character counts: "1" and "10" switch the flag on, while an unset or empty
// variable, "0" and "true" leave it off.
bool EnvFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// A failed enumeration or allocation also gives false, so the caller sees an extension that could
// not be confirmed as absent.
bool HasExtension(VkPhysicalDevice physical_device, const char* name) {
    uint32_t count = 0;
    if (Api().vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, nullptr) != VK_SUCCESS) {
        return false;
    }
    auto* properties = static_cast<VkExtensionProperties*>(std::calloc(count, sizeof(VkExtensionProperties)));
    if (properties == nullptr) {
        return false;
    }
    bool found = false;
    // The count is also an output and becomes the number of entries written. If the list has grown
    // since the first call, the result is VK_INCOMPLETE and counts as not found.
    if (Api().vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, properties) == VK_SUCCESS) {
        for (uint32_t i = 0; i < count && !found; ++i) {
            found = std::strcmp(properties[i].extensionName, name) == 0;
        }
    }
    std::free(properties);
    return found;
}

// Reads the shader features the model needs; false when one is missing.
bool ReadFeatures(FfxFsr4VkContext& context) {
    const bool derivatives_listed = HasExtension(context.physical_device, "VK_KHR_compute_shader_derivatives");
    VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives{};
    derivatives.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;
    VkPhysicalDeviceVulkan12Features vk12{};
    vk12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    // The derivatives structure belongs to an extension, so it joins the chain only when the
    // device lists that extension. Otherwise it keeps its zeros and the feature reads as missing.
    vk12.pNext = derivatives_listed ? &derivatives : nullptr;
    VkPhysicalDeviceVulkan13Features vk13{};
    vk13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    vk13.pNext = &vk12;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &vk13;
    // This reports what the physical device supports, not what was enabled on the logical device.
    // Enabling the features remains the job of whoever created the device.
    Api().vkGetPhysicalDeviceFeatures2(context.physical_device, &features);
    // The four flags are stored before the verdict, so a context created under the test bypass
    // still records what the device really offers.
    context.float16 = vk12.shaderFloat16;
    context.int8 = vk12.shaderInt8;
    context.integer_dot_product = vk13.shaderIntegerDotProduct;
    context.derivatives = derivatives_listed && derivatives.computeDerivativeGroupLinear;
    // These three core features only take part in the verdict and are not kept in the context.
    const VkPhysicalDeviceFeatures& core = features.features;
    return context.integer_dot_product && context.int8 && context.float16 && context.derivatives &&
           core.shaderInt16 && core.shaderStorageImageExtendedFormats &&
           core.shaderStorageImageWriteWithoutFormat;
}

// Each format must offer both bits with optimal tiling. Linear filtering is required because the
// context's one sampler filters linearly.
bool FormatsSupported(VkPhysicalDevice physical_device) {
    constexpr VkFormatFeatureFlags wanted =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    for (const VkFormat format : {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_SFLOAT}) {
        VkFormatProperties properties{};
        Api().vkGetPhysicalDeviceFormatProperties(physical_device, format, &properties);
        if ((properties.optimalTilingFeatures & wanted) != wanted) {
            return false;
        }
    }
    return true;
}

// The caller owns the result and releases it with std::free. Null means out of memory. Both
// callers turn away a size of 0 first, since malloc may answer that with null too.
void* Copy(const void* data, uint64_t size) {
    void* copy = std::malloc(size);
    if (copy != nullptr) {
        std::memcpy(copy, data, size);
    }
    return copy;
}

// Blobs are checked and copied one at a time. On an error the copies already made stay in the
// context, where ffxFsr4VkDestroyContext frees them.
VkResult CopyShaders(FfxFsr4VkContext& context, const FfxFsr4VkCreateInfo& info) {
    VkPhysicalDeviceProperties properties{};
    Api().vkGetPhysicalDeviceProperties(context.physical_device, &properties);
    for (uint32_t i = 0; i < FFX_FSR4_SHADER_COUNT; ++i) {
        const FfxFsr4VkShaderBlob& blob = info.shaders[i];
        if (blob.code == nullptr) {
            // A null pointer with size 0 is an allowed empty entry and is skipped. A null pointer
            // with a size is a contradiction and fails.
            if (blob.size != 0) {
                return VK_ERROR_INVALID_SHADER_NV;
            }
            continue;
        }
        // SPIR-V is a stream of 32-bit words, so 1024 bytes pass and 1022 (remainder 2) do not.
        // The division by 4 further down relies on this.
        if (blob.size == 0 || blob.size % 4 != 0) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        const char* entry = blob.entry != nullptr ? blob.entry : "main";
        // The longest name accepted has MAX_ENTRY_NAME - 1 characters, which leaves room for the
        // terminator. The unbounded strcpy below depends on this test.
        if (std::strlen(entry) >= MAX_ENTRY_NAME) {
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        // With a null last argument the reflection runs here only for its verdict: a module whose
        // layout cannot be derived is refused at creation.
        const VkResult layout = ReflectLayout(blob.code, blob.size, i, nullptr);
        if (layout != VK_SUCCESS) {
            return layout;
        }
        // The blobs come from files: the driver gets only modules the validator accepts.
        if (!Vulkan::ValidAssetModule(blob.code, blob.size / 4, properties.apiVersion)) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        ShaderCopy& copy = context.shaders[i];
        copy.code = static_cast<uint32_t*>(Copy(blob.code, blob.size));
        if (copy.code == nullptr) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        copy.size = blob.size;
        std::strcpy(copy.entry, entry);
    }
    return VK_SUCCESS;
}

// Pointer and size must be given together or both left out. Leaving both out succeeds and keeps
// the outputs as they were, which is null and 0 in a fresh context.
VkResult CopyData(const void* data, uint64_t size, void*& copy, uint64_t& copy_size) {
    if ((data == nullptr) != (size == 0)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (data == nullptr) {
        return VK_SUCCESS;
    }
    copy = Copy(data, size);
    if (copy == nullptr) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // Set only after the copy succeeded, so a nonzero size implies a valid pointer.
    copy_size = size;
    return VK_SUCCESS;
}

VkResult CreateSampler(FfxFsr4VkContext& context) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxLod = 1000.0f;
    return Api().vkCreateSampler(context.device, &info, context.allocator, &context.sampler);
}

// Returns nothing because timing is optional: without the variable, or when the pool cannot be
// created, the context works on without it.
void CreateTiming(FfxFsr4VkContext& context) {
    if (!EnvFlag("ORVEX_FSR4_PROFILE")) {
        return;
    }
    VkPhysicalDeviceProperties properties{};
    Api().vkGetPhysicalDeviceProperties(context.physical_device, &properties);
    context.timestamp_period = properties.limits.timestampPeriod;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    // Each frame slot has its own range, starting at slot * QUERIES_PER_SLOT, so a retired slot
    // can be read while the others are still in use.
    info.queryCount = QUERIES_PER_SLOT * FRAME_SLOTS;
    if (Api().vkCreateQueryPool(context.device, &info, context.allocator, &context.query_pool) != VK_SUCCESS) {
        // CollectTiming takes a null pool to mean that timing is off.
        context.query_pool = VK_NULL_HANDLE;
    }
}

// The memory stays mapped until the context is destroyed. Every object is stored in the context as
// soon as it exists, so an early return leaves nothing behind that the destroy function cannot
// find.
VkResult CreateUploadBuffer(FfxFsr4VkContext& context) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = UPLOAD_BUFFER_SIZE;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkResult result = Api().vkCreateBuffer(context.device, &info, context.allocator, &context.upload_buffer);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements{};
    Api().vkGetBufferMemoryRequirements(context.device, context.upload_buffer, &requirements);
    // Coherent memory makes CPU writes visible to the device without explicit flushes.
    const uint32_t type = FindMemoryType(context.physical_device, requirements.memoryTypeBits,
                                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type == UINT32_MAX) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    result = Api().vkAllocateMemory(context.device, &allocate, context.allocator, &context.upload_memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    context.upload_allocation = requirements.size;
    result = Api().vkBindBufferMemory(context.device, context.upload_buffer, context.upload_memory, 0);
    if (result != VK_SUCCESS) {
        return result;
    }
    void* mapped = nullptr;
    result = Api().vkMapMemory(context.device, context.upload_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    context.upload_mapped = static_cast<uint8_t*>(mapped);
    return result;
}

// The pools pair with the frame slots by index, so resetting one pool releases all the descriptor
// sets of one frame. Spread over 64 sets, the sizes give an average of 16 storage buffers, 21
// sampled images, 13 storage images, one uniform buffer and one sampler per set.
VkResult CreatePools(FfxFsr4VkContext& context) {
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 64},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1344},  {VK_DESCRIPTOR_TYPE_SAMPLER, 64},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 832},
    };
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Allows sets to be freed one by one; resetting a whole pool would not need it.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = 64;
    info.poolSizeCount = static_cast<uint32_t>(std::size(sizes));
    info.pPoolSizes = sizes;
    for (VkDescriptorPool& pool : context.pools) {
        const VkResult result = Api().vkCreateDescriptorPool(context.device, &info, context.allocator, &pool);
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    return VK_SUCCESS;
}

// The device checks come first, before anything is allocated. On failure this only returns the
// code: ffxFsr4VkCreateContext then destroys whatever was already made.
VkResult Create(FfxFsr4VkContext& context, const FfxFsr4VkCreateInfo& info) {
    // ReadFeatures stands on the left so that it runs, and fills the context's flags, even with
    // the bypass on. The bypass does not cover the format check below.
    if (!ReadFeatures(context) && test_feature_bypass.load() == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (!FormatsSupported(context.physical_device)) {
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    VkResult result = CopyShaders(context, info);
    if (result == VK_SUCCESS) {
        result = CopyData(info.model_initializer, info.model_initializer_size, context.initializer,
                          context.initializer_size);
    }
    if (result == VK_SUCCESS) {
        result = CopyData(info.pre_pass_weights, info.pre_pass_weights_size, context.weights, context.weights_size);
    }
    if (result == VK_SUCCESS) {
        result = CreateSampler(context);
    }
    if (result != VK_SUCCESS) {
        return result;
    }
    CreateTiming(context);
    result = CreateUploadBuffer(context);
    return result == VK_SUCCESS ? CreatePools(context) : result;
}

// The index is the position in the shader array of the create info, so the names must keep that
// order. Any other index gives "?".
const char* PassName(uint32_t index) {
    static constexpr const char* names[FFX_FSR4_SHADER_COUNT] = {
        "pre",      "model 1",  "model 2",  "model 3", "model 4", "model 5",
        "model 6",  "model 7",  "model 8",  "model 9", "model 10", "model 11",
        "model 12", "post",     "rcas",     "spd auto exposure",
    };
    return index < FFX_FSR4_SHADER_COUNT ? names[index] : "?";
}

// Books the timestamps of a retired slot into the pass accumulators and reports every 300 frames.
void CollectTiming(FfxFsr4VkContext& context, uint32_t slot) {
    // This counts measured passes, not timestamps. Each pass lies between two neighbouring stamps,
    // so 16 passes need 17 stamps, hence the count + 1 below.
    const uint32_t count = context.timestamp_count[slot];
    if (context.query_pool == VK_NULL_HANDLE || count == 0) {
        return;
    }
    // Cleared before the read, so a slot whose results cannot be fetched loses its samples instead
    // of being booked later.
    context.timestamp_count[slot] = 0;
    uint64_t stamps[QUERIES_PER_SLOT] = {};
    // No wait flag is passed: if a stamp is not available yet, the call returns VK_NOT_READY and
    // this frame is left out of the profile.
    if (Api().vkGetQueryPoolResults(context.device, context.query_pool, slot * QUERIES_PER_SLOT, count + 1,
                                    sizeof(stamps), stamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT) !=
        VK_SUCCESS) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pass = context.timestamp_pass[slot][i];
        // Ticks times nanoseconds per tick times 1e-6 gives milliseconds: 50,000 ticks at 10 ns
        // are 500,000 ns, or 0.5 ms.
        context.pass_ms[pass] += static_cast<double>(stamps[i + 1] - stamps[i]) * context.timestamp_period * 1e-6;
        ++context.pass_samples[pass];
    }
    // Only frames whose stamps were read get this far, so frames without results do not count
    // towards the reporting interval.
    if (++context.profiled_frames % PROFILE_FRAMES != 0) {
        return;
    }
    double total = 0.0;
    for (const double ms : context.pass_ms) {
        total += ms;
    }
    std::printf("FSR 4 profile: %.3f ms/frame over %llu frames\n", total / PROFILE_FRAMES,
                static_cast<unsigned long long>(PROFILE_FRAMES));
    for (uint32_t pass = 0; pass < PASS_ACCUMULATORS; ++pass) {
        if (context.pass_samples[pass] != 0) {
            // Divides by the frames, not by the pass's own samples: a pass that takes 1 ms but ran
            // in half the frames shows 0.5 ms. The sample count only decides whether the pass is
            // listed.
            std::printf("  %6.3f ms/frame  %s\n", context.pass_ms[pass] / PROFILE_FRAMES, PassName(pass));
        }
        // Starts the next interval from zero, so every report covers its own frames only.
        context.pass_ms[pass] = 0.0;
        context.pass_samples[pass] = 0;
    }
    std::fflush(stdout);
}

// The structure size must match exactly, which turns away a caller built against a different
// layout. The two final layouts refused here are ones Vulkan does not accept as the target of a
// transition.
bool DeclaredStateValid(const FfxFsr4VkExternalImageState* state) {
    return state != nullptr && state->structSize == sizeof(FfxFsr4VkExternalImageState) &&
           state->image != VK_NULL_HANDLE && state->view != VK_NULL_HANDLE && state->current_stage_mask != 0 &&
           state->final_stage_mask != 0 && state->final_layout != VK_IMAGE_LAYOUT_UNDEFINED &&
           state->final_layout != VK_IMAGE_LAYOUT_PREINITIALIZED;
}

// Resolves an index for the image accessors below. A missing context, an index out of range and a
// resource that is not an image all give null, so the accessors need just one test.
Resource* ImageAt(FfxFsr4VkBackendInterface* backend, int32_t index) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || index < 0 || static_cast<uint32_t>(index) >= context->resource_count) {
        return nullptr;
    }
    Resource& resource = context->resources[index];
    return resource.kind == RESOURCE_IMAGE ? &resource : nullptr;
}

} // namespace

// Returns the lowest type index that is set in the allowed mask and has all the wanted properties,
// or UINT32_MAX when there is none. With allowed 0b0110, types 0 and 3 are passed over whatever
// their properties are.
uint32_t FindMemoryType(VkPhysicalDevice physical_device, uint32_t allowed, VkMemoryPropertyFlags wanted) {
    VkPhysicalDeviceMemoryProperties properties{};
    Api().vkGetPhysicalDeviceMemoryProperties(physical_device, &properties);
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return UINT32_MAX;
}

} // namespace Fsr4Vk

using namespace Fsr4Vk;

extern "C" {

// The smallest block ffxFsr4VkCreateContext accepts as context memory.
uint64_t ffxFsr4VkGetScratchMemorySize(void) {
    return CONTEXT_MEMORY_SIZE;
}

// Affects contexts created afterwards; existing ones have already passed the check.
void ffxFsr4VkSetTestFeatureBypass(uint32_t on) {
    test_feature_bypass.store(on != 0 ? 1u : 0u);
}

uint32_t ffxFsr4VkTestFeatureBypass(void) {
    return test_feature_bypass.load();
}

// Builds the context inside the caller's block, which stays the caller's: destroying the context
// does not free it, and it must outlive the use of the filled interface.
VkResult ffxFsr4VkCreateContext(const FfxFsr4VkCreateInfo* info, FfxFsr4VkBackendInterface* out) {
    if (info == nullptr || out == nullptr || info->context_memory == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Cleared before the remaining checks, so those failures and a failed Create hand back a
    // zeroed interface.
    std::memset(out, 0, sizeof(*out));
    if (info->context_memory_size < CONTEXT_MEMORY_SIZE || info->device == VK_NULL_HANDLE ||
        info->physical_device == VK_NULL_HANDLE) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Zeroing gives every handle, pointer and count an empty value, which lets the destroy
    // function run on a half-built context.
    std::memset(info->context_memory, 0, info->context_memory_size);
    FfxFsr4VkContext& context = *ContextIn(info->context_memory);
    context.device = info->device;
    context.physical_device = info->physical_device;
    context.allocator = info->allocator;
    // Zero would mean that slot 0 is open, so "no open frame" needs its own value.
    context.open_slot = -1;
    const VkResult result = Create(context, *info);
    if (result != VK_SUCCESS) {
        ffxFsr4VkDestroyContext(info->context_memory);
        return result;
    }
    FillBackendOperations(*out);
    out->context_memory = info->context_memory;
    out->context_memory_size = info->context_memory_size;
    out->context = &context;
    return VK_SUCCESS;
}

// Also cleans up after a failed creation. Vulkan requires that no submitted work still uses these
// objects. What is released here is set to null or zero, so a repeated call does not release it
// twice.
void ffxFsr4VkDestroyContext(void* context_memory) {
    if (context_memory == nullptr) {
        return;
    }
    FfxFsr4VkContext& context = *ContextIn(context_memory);
    // A zeroed block that never received a device holds nothing to release.
    if (context.device == VK_NULL_HANDLE) {
        return;
    }
    const auto& api = Api();
    const VkDevice device = context.device;
    const VkAllocationCallbacks* allocator = context.allocator;
    // Jobs still queued are dropped, not recorded.
    context.job_count = 0;
    DestroyPipelines(context);
    for (ShaderCopy& shader : context.shaders) {
        std::free(shader.code);
        shader = ShaderCopy{};
    }
    std::free(context.initializer);
    std::free(context.weights);
    context.initializer = context.weights = nullptr;
    context.initializer_size = context.weights_size = 0;
    for (uint32_t i = 0; i < context.resource_count; ++i) {
        DestroyResource(context, context.resources[i]);
    }
    context.resource_count = 0;
    for (uint32_t i = 0; i < context.upload_count; ++i) {
        DestroyUpload(context, context.uploads[i]);
    }
    context.upload_count = 0;
    if (context.upload_mapped != nullptr) {
        api.vkUnmapMemory(device, context.upload_memory);
        context.upload_mapped = nullptr;
    }
    // Vulkan ignores null handles when destroying or freeing, so members that were never created
    // need no test. Unmapping has no such allowance and is guarded above.
    api.vkDestroyBuffer(device, context.upload_buffer, allocator);
    api.vkFreeMemory(device, context.upload_memory, allocator);
    context.upload_buffer = VK_NULL_HANDLE;
    context.upload_memory = VK_NULL_HANDLE;
    for (VkDescriptorPool& pool : context.pools) {
        api.vkDestroyDescriptorPool(device, pool, allocator);
        pool = VK_NULL_HANDLE;
    }
    for (FrameSlot& slot : context.slots) {
        slot = FrameSlot{};
    }
    context.open_slot = -1;
    api.vkDestroyQueryPool(device, context.query_pool, allocator);
    api.vkDestroySampler(device, context.sampler, allocator);
    context.query_pool = VK_NULL_HANDLE;
    context.sampler = VK_NULL_HANDLE;
}

// Takes the first free slot, whatever the frame number. When all slots are active it returns
// VK_NOT_READY, and the caller must retire a finished frame before trying again.
VkResult ffxFsr4VkBeginFrame(FfxFsr4VkBackendInterface* backend, uint64_t frame) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Only one frame can be open at a time.
    if (context->open_slot >= 0) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    for (uint32_t i = 0; i < FRAME_SLOTS; ++i) {
        FrameSlot& slot = context->slots[i];
        if (slot.active) {
            continue;
        }
        if (context->pools[i] == VK_NULL_HANDLE ||
            Api().vkResetDescriptorPool(context->device, context->pools[i], 0) != VK_SUCCESS) {
            return VK_ERROR_DEVICE_LOST;
        }
        // The slot is claimed only after its pool was reset, so a failed reset leaves it free.
        slot = FrameSlot{frame, 0, 1};
        context->open_slot = static_cast<int32_t>(i);
        return VK_SUCCESS;
    }
    return VK_NOT_READY;
}

// The caller vouches that the GPU has finished every frame up to and including this number, since
// their descriptors and uploads are released here. With frames 7, 8 and 9 in the slots, retiring 8
// frees the first two and keeps 9.
VkResult ffxFsr4VkRetireFrame(FfxFsr4VkBackendInterface* backend, uint64_t frame) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (context->open_slot >= 0) {
        // An open frame newer than the one being retired stops the call before anything is
        // released: with 9 open, retiring 8 fails. Retiring 9 or later closes it.
        if (frame < context->slots[context->open_slot].frame) {
            return VK_ERROR_VALIDATION_FAILED_EXT;
        }
        context->open_slot = -1;
    }
    for (uint32_t i = 0; i < FRAME_SLOTS; ++i) {
        FrameSlot& slot = context->slots[i];
        if (!slot.active || slot.frame > frame) {
            continue;
        }
        // The timing must be read while the slot still belongs to the old frame, before it can be
        // handed out again.
        CollectTiming(*context, i);
        if (Api().vkResetDescriptorPool(context->device, context->pools[i], 0) != VK_SUCCESS) {
            return VK_ERROR_DEVICE_LOST;
        }
        slot = FrameSlot{};
    }
    // The index moves on only when an entry is kept, because a removal puts the last entry in its
    // place and that one needs checking too. With three uploads and the first one finished, entry
    // 2 moves to 0 and is tested next.
    for (uint32_t i = 0; i < context->upload_count;) {
        PendingUpload& upload = context->uploads[i];
        // An upload whose copy has not been recorded yet is kept, whatever the frame number.
        if (upload.copied && upload.copied_frame <= frame) {
            DestroyUpload(*context, upload);
            upload = context->uploads[--context->upload_count];
            // Clears the old last place so that no two entries hold the same handles. It comes
            // after the move, which also makes removing the last entry itself work.
            context->uploads[context->upload_count] = PendingUpload{};
        } else {
            ++i;
        }
    }
    return VK_SUCCESS;
}

// Stores a copy of the record, keyed by the view: declaring the same view again replaces its
// entry, while two views of one image take two entries.
VkResult ffxFsr4VkSetExternalImageState(FfxFsr4VkBackendInterface* backend,
                                        const FfxFsr4VkExternalImageState* state) {
    FfxFsr4VkContext* context = ContextOf(backend);
    if (context == nullptr || !DeclaredStateValid(state)) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    for (uint32_t i = 0; i < context->external_count; ++i) {
        if (context->external[i].view == state->view) {
            context->external[i] = *state;
            return VK_SUCCESS;
        }
    }
    // Tested after the search, so a view already known can still be updated when the table is
    // full.
    if (context->external_count == MAX_EXTERNAL_IMAGES) {
        return VK_ERROR_OUT_OF_POOL_MEMORY;
    }
    context->external[context->external_count++] = *state;
    return VK_SUCCESS;
}

VkImageView ffxFsr4VkGetImage(FfxFsr4VkBackendInterface* backend, int32_t index) {
    const Resource* image = ImageAt(backend, index);
    return image != nullptr ? image->view : VK_NULL_HANDLE;
}

uint32_t ffxFsr4VkGetWidth(FfxFsr4VkBackendInterface* backend, int32_t index) {
    const Resource* image = ImageAt(backend, index);
    return image != nullptr ? image->width : 0;
}

uint32_t ffxFsr4VkGetHeight(FfxFsr4VkBackendInterface* backend, int32_t index) {
    const Resource* image = ImageAt(backend, index);
    return image != nullptr ? image->height : 0;
}

// An invalid index gives 0, the same answer as an image that has already been used.
uint32_t ffxFsr4VkNeedsInitialTransition(FfxFsr4VkBackendInterface* backend, int32_t index) {
    const Resource* image = ImageAt(backend, index);
    return image != nullptr ? image->first_use : 0;
}

// Clears the flag that ffxFsr4VkNeedsInitialTransition reports; it records no transition itself.
// An invalid index is ignored.
void ffxFsr4VkMarkImageInitialized(FfxFsr4VkBackendInterface* backend, int32_t index) {
    if (Resource* image = ImageAt(backend, index)) {
        image->first_use = 0;
    }
}

// Returns the context's own copy, valid until the context is destroyed and not to be freed by the
// caller. The size is optional and becomes 0 when there is no data.
const void* ffxFsr4VkGetModelInitializer(FfxFsr4VkBackendInterface* backend, uint64_t* size) {
    const FfxFsr4VkContext* context = ContextOf(backend);
    if (size != nullptr) {
        *size = context != nullptr && context->initializer != nullptr ? context->initializer_size : 0;
    }
    return context != nullptr ? context->initializer : nullptr;
}

// The same ownership and size rules apply here as for the model initializer.
const void* ffxFsr4VkGetPrePassWeights(FfxFsr4VkBackendInterface* backend, uint64_t* size) {
    const FfxFsr4VkContext* context = ContextOf(backend);
    if (size != nullptr) {
        *size = context != nullptr && context->weights != nullptr ? context->weights_size : 0;
    }
    return context != nullptr ? context->weights : nullptr;
}

} // extern "C"
