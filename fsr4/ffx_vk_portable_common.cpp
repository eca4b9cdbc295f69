// Shared pieces of the portable FSR 3 layer: results, names, image rules, the capability query,
// history images, backends and the message printer.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsr4/ffx_vk_portable_internal.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace FfxPortable {

namespace {

// Translates between the portable records and the SDK's own types, and manages the two things a
// context owns through this code: images with their memory, and a backend with its scratch block.
// Checks return issue masks that callers can OR together, while operations return portable result
// codes. Images and backends are created into a caller's record, which the matching destroy
// function releases and clears. The pointer here is the one piece of state shared between calls:
// it belongs to the current thread, and must be set on the thread that then runs
// TrackedCreateBackendContext.
thread_local BackendContextTracker* current_tracker = nullptr;

// One memory type for an image: the first device-local allowed type, else the first allowed one.
// Types with the AMD device-coherent property are skipped unless the device enabled that memory.
bool ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowed,
                      bool coherent_allowed, uint32_t& chosen) {
    // The AMD device-coherent property bit, which Vulkan lets an application allocate from only
    // when the matching device feature is enabled.
    constexpr VkMemoryPropertyFlags device_coherent = 0x40;
    bool found = false;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of the mask stands for memory type i, as in memoryTypeBits.
        if ((allowed & (1u << i)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        if ((flags & device_coherent) != 0 && !coherent_allowed) {
            continue;
        }
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
            chosen = i;
            return true;
        }
        // Remembers only the first fallback while the search goes on. With types 1 and 2 allowed
        // and only type 2 device-local, chosen is first 1 and then 2.
        if (!found) {
            chosen = i;
            found = true;
        }
    }
    // On false, chosen has not been written.
    return found;
}

// Covers just the formats the layer creates images in. Undefined for any other makes
// CreateOwnedImage report it as unsupported, so a new SDK format needs a case here.
VkFormat VulkanFormatOf(uint32_t sdk_format) {
    switch (sdk_format) {
    case SDK_FORMAT_R32_UINT:
        return VK_FORMAT_R32_UINT;
    case SDK_FORMAT_R16G16_FLOAT:
        return VK_FORMAT_R16G16_SFLOAT;
    case SDK_FORMAT_R16G16_SINT:
        return VK_FORMAT_R16G16_SINT;
    case SDK_FORMAT_R32_FLOAT:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Image checks shared by required and optional slots once the slot holds an image: format,
// size against the checked extent, and usage (with the mip, layer, aspect and state rules).
uint64_t ImageContentIssues(const FfxVkPortableImage& image, uint32_t width, uint32_t height,
                            VkImageUsageFlags usage) {
    uint64_t issues = 0;
    if (image.format == VK_FORMAT_UNDEFINED) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT_UNDEFINED;
    }
    // Zero is tested separately because a checked extent of 0 would let an empty image through. A
    // 1280x720 image checked against 1920x1080 fails; a larger one passes.
    if (image.width == 0 || image.height == 0 || image.width < width || image.height < height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL;
    }
    // All the requested usage bits must be present, not just one of them. The state is compared as
    // unsigned, so a negative value counts as out of range too.
    if ((image.usage & usage) != usage || image.mipLevels == 0 || image.arrayLayers != 1 ||
        image.aspectMask == 0 || static_cast<uint32_t>(image.state) > LAST_IMAGE_STATE) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
    }
    return issues;
}

} // namespace

// Success passes straight through. Known SDK errors are sorted by their offset from 0x80000000:
// 0x80000009 has offset 9 and becomes INVALID, while offset 1 has no case and ends as BACKEND.
FfxVkPortableResult FromFfxResult(SdkResult result) {
    if (result == SDK_OK) {
        return FFX_VK_PORTABLE_OK;
    }
    // The range test keeps the subtraction below from wrapping and sends codes outside the known
    // block to the fallback.
    if (result >= 0x80000000u && result <= 0x8000000Eu) {
        switch (result - 0x80000000u) {
        case 2:
        case 9:
        case 10:
        case 11:
            return FFX_VK_PORTABLE_ERROR_INVALID;
        case 0:
        case 12:
            return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
        case 7:
        case 14:
            return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
        default:
            break;
        }
    }
    return FFX_VK_PORTABLE_ERROR_BACKEND;
}

// Only VK_SUCCESS counts as success, so a positive status such as VK_INCOMPLETE is reported as a
// Vulkan error.
FfxVkPortableResult FromVkResult(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return FFX_VK_PORTABLE_OK;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    default:
        return FFX_VK_PORTABLE_ERROR_VULKAN;
    }
}

// The undefined state and unknown values both become the common state. CallerImage therefore
// passes the fact that contents are undefined in a separate flag.
uint32_t SdkStateOf(uint32_t state) {
    switch (state) {
    case FFX_VK_PORTABLE_STATE_GENERIC_READ:
        return SDK_STATE_GENERIC_READ;
    case FFX_VK_PORTABLE_STATE_SHADER_READ:
        return SDK_STATE_COMPUTE_READ;
    case FFX_VK_PORTABLE_STATE_STORAGE:
        return SDK_STATE_UNORDERED_ACCESS;
    case FFX_VK_PORTABLE_STATE_COPY_SOURCE:
        return SDK_STATE_COPY_SOURCE;
    case FFX_VK_PORTABLE_STATE_COPY_DESTINATION:
        return SDK_STATE_COPY_DESTINATION;
    case FFX_VK_PORTABLE_STATE_COLOR_ATTACHMENT:
        return SDK_STATE_RENDER_TARGET;
    case FFX_VK_PORTABLE_STATE_DEPTH_ATTACHMENT:
        return SDK_STATE_DEPTH_ATTACHMENT;
    case FFX_VK_PORTABLE_STATE_PRESENT:
        return SDK_STATE_PRESENT;
    default:
        return SDK_STATE_COMMON;
    }
}

uint64_t RequiredImageIssues(const FfxVkPortableImage& image, uint32_t width, uint32_t height,
                             VkImageUsageFlags usage) {
    // Stops at once on a short record, because its later fields may not belong to the caller's
    // structure.
    if (image.structSize < IMAGE_MIN_SIZE) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // Content is checked even when the handle is null, so one call reports all problems. A record
    // zeroed except for its size gives 32 + 64 + 128 + 2 = 226.
    uint64_t issues = ImageContentIssues(image, width, height, usage);
    if (image.image == VK_NULL_HANDLE) {
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    return issues;
}

uint64_t OptionalImageIssues(const FfxVkPortableImage& image, uint32_t width, uint32_t height,
                             VkImageUsageFlags usage) {
    if (image.structSize < IMAGE_MIN_SIZE) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // An empty slot is valid whatever its other fields hold, but its size must still be right.
    // Once an image is present, the rules are those of a required one.
    if (image.image == VK_NULL_HANDLE) {
        return 0;
    }
    return ImageContentIssues(image, width, height, usage);
}

uint64_t CameraIssues(float near, float far, float fov, float meters, uint32_t create_flags) {
    // With an infinite far plane the far value has no meaningful order against near, so that
    // comparison is dropped.
    const bool infinite_far = (create_flags & FFX_VK_PORTABLE_CREATE_DEPTH_INFINITE) != 0;
    // The field of view must lie strictly between 0 and pi radians; a value given in degrees, such
    // as 60, is caught here.
    const bool bad_fov = fov <= 0.0f || fov >= 3.1415927f;
    const bool bad_near = near <= 0.0f;
    const bool bad_meters = meters <= 0.0f;
    // NaN is left out on purpose: !(near < far) would be true for it, while the other tests above
    // are false for NaN. A non-finite value therefore sets no camera issue by failing a
    // comparison.
    const bool near_not_below_far =
        !std::isnan(near) && !std::isnan(far) && !(near < far) && !infinite_far;
    return bad_fov || bad_near || bad_meters || near_not_below_far ? FFX_VK_PORTABLE_ISSUE_CAMERA : 0;
}

SdkImage CallerImage(const FfxVkPortableImage& image, const wchar_t* name) {
    SdkImage sdk{};
    sdk.name = name;
    // An empty slot becomes a named but otherwise zeroed image, with no description filled in.
    if (image.image == VK_NULL_HANDLE) {
        return sdk;
    }
    sdk.image = image.image;
    // The portable record does not hold the original create info, so it is rebuilt here. Sample
    // count, tiling and image type are not in the record and are taken as one sample, optimal
    // tiling and 2D; the caller's image has to match.
    VkImageCreateInfo& info = sdk.info;
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = image.format;
    info.extent = {image.width, image.height, 1};
    info.mipLevels = image.mipLevels;
    info.arrayLayers = image.arrayLayers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = image.usage;
    sdk.state = SdkStateOf(static_cast<uint32_t>(image.state));
    // Needed beside the state, since the common state alone does not say that the contents may be
    // dropped.
    sdk.undefined_contents = image.state == FFX_VK_PORTABLE_STATE_UNDEFINED;
    return sdk;
}

// Creates the image, finds memory for it, then allocates and binds. A failure from image creation
// onwards releases what exists so far and clears owned, so the caller has nothing to clean up; the
// record is filled only once the bind has succeeded.
FfxVkPortableResult CreateOwnedImage(const FfxVkPortableDeviceInfo& device_info,
                                     const SdkResourceDescription& description, const wchar_t* name,
                                     OwnedImage& owned) {
    // Calls go through the program's global dispatcher, which must be loaded already; the device
    // record's getDeviceProcAddr is not used here.
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    const VkFormat format = VulkanFormatOf(description.format);
    if (format == VK_FORMAT_UNDEFINED) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {description.width, description.height, 1};
    info.mipLevels = description.mip_count;
    // The SDK description's depth serves as the layer count of a 2D image.
    info.arrayLayers = description.depth;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer, sampled and storage use are granted to each owned image; colour attachment use
    // only when the description asks for it.
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    if ((description.usage & SDK_USAGE_RENDER_TARGET) != 0) {
        info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    const VkDevice device = device_info.device;
    const VkAllocationCallbacks* allocator = device_info.allocator;
    VkImage image = VK_NULL_HANDLE;
    VkResult result = dispatch.vkCreateImage(device, &info, allocator, &image);
    if (result != VK_SUCCESS) {
        owned = {};
        return FromVkResult(result);
    }
    VkMemoryRequirements requirements{};
    // Memory requirements can be asked only of an existing image, so a failed type search below
    // has an image to destroy.
    dispatch.vkGetImageMemoryRequirements(device, image, &requirements);
    VkPhysicalDeviceMemoryProperties memory_properties{};
    dispatch.vkGetPhysicalDeviceMemoryProperties(device_info.physicalDevice, &memory_properties);
    uint32_t type = 0;
    if (!ChooseMemoryType(memory_properties, requirements.memoryTypeBits,
                          device_info.amdDeviceCoherentMemory == 1, type)) {
        dispatch.vkDestroyImage(device, image, allocator);
        owned = {};
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    result = dispatch.vkAllocateMemory(device, &allocate, allocator, &memory);
    if (result == VK_SUCCESS) {
        // Offset 0 meets any alignment, because the allocation holds this image alone.
        result = dispatch.vkBindImageMemory(device, image, memory, 0);
    }
    if (result != VK_SUCCESS) {
        // Null means the allocation itself failed; otherwise the bind failed and the memory must
        // be freed as well.
        if (memory != VK_NULL_HANDLE) {
            dispatch.vkFreeMemory(device, memory, allocator);
        }
        dispatch.vkDestroyImage(device, image, allocator);
        owned = {};
        return FromVkResult(result);
    }
    owned.image = image;
    owned.memory = memory;
    owned.description = description;
    owned.name = name;
    return FFX_VK_PORTABLE_OK;
}

// Accepts a partly filled or empty record and clears it, so a second call does nothing. Vulkan
// requires that the GPU has finished with the image, and that the allocator is compatible with the
// one used at creation.
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& device_info, OwnedImage& owned) {
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (owned.image != VK_NULL_HANDLE) {
        dispatch.vkDestroyImage(device_info.device, owned.image, device_info.allocator);
    }
    if (owned.memory != VK_NULL_HANDLE) {
        dispatch.vkFreeMemory(device_info.device, owned.memory, device_info.allocator);
    }
    owned = {};
}

// Describes an owned image to the SDK from its stored description. The state is given as unordered
// access each time, so the image has to be in that state when the effect receives it.
SdkImage OwnedSdkImage(const OwnedImage& owned, bool history_started) {
    SdkImage sdk{};
    sdk.image = owned.image;
    sdk.name = owned.name;
    VkImageCreateInfo& info = sdk.info;
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VulkanFormatOf(owned.description.format);
    info.extent = {owned.description.width, owned.description.height, 1};
    info.mipLevels = owned.description.mip_count;
    info.arrayLayers = owned.description.depth;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    sdk.state = SDK_STATE_UNORDERED_ACCESS;
    // Before the first frame the image holds no history, so its contents are declared undefined;
    // passing true later keeps them.
    sdk.undefined_contents = !history_started;
    return sdk;
}

FfxVkPortableResult CreateBackendState(Fsr3Sdk& sdk, const FfxVkPortableDeviceInfo& device_info,
                                       BackendState& state) {
    // Overwrites the record without freeing, so it must not own a block on entry.
    state = {};
    const size_t size = sdk.ScratchSize(device_info.physicalDevice, 1);
    // A size of zero is treated as a failure, before calloc is asked for a block with no room for
    // the backend.
    if (size == 0) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    // The 31 extra bytes leave room to move the start up to a multiple of 32 and still have size
    // bytes behind it.
    void* block = std::calloc(1, size + 31);
    if (block == nullptr) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    // Rounds up to a multiple of 32. A block at 4104 gives 4135, cut down to 4128: 24 bytes are
    // skipped, and never more than 31.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t{31};
    SdkDevice device{};
    device.device = device_info.device;
    device.physical_device = device_info.physicalDevice;
    device.get_device_proc_addr = device_info.getDeviceProcAddr;
    // The order matches the fields of the device record and is how the SDK side tells the words
    // apart, so both must change together.
    const uint32_t words[9] = {device_info.amdDeviceCoherentMemory, device_info.shaderFloat16Int8,
                               device_info.subgroupSizeControl,     device_info.extensionWord4,
                               device_info.synchronization2,        device_info.amdBufferMarker,
                               device_info.debugUtils,              device_info.descriptorIndexing,
                               device_info.accelerationStructure};
    std::memcpy(device.extension_words, words, sizeof words);
    const SdkResult result =
        sdk.CreateBackend(device, reinterpret_cast<void*>(aligned), size, 1, &state.backend);
    // The backend record may have been partly written by the failed call, so the whole state is
    // cleared along with freeing the block.
    if (result != SDK_OK) {
        std::free(block);
        state = {};
        return FromFfxResult(result);
    }
    // Keeps the address calloc returned, not the aligned one, because only the former may be
    // passed to free.
    state.block = block;
    state.size = size;
    return FFX_VK_PORTABLE_OK;
}

// The backend was given this block as its scratch memory, so whatever still uses the backend must
// be finished first. An empty state is fine, as free ignores null.
void DestroyBackendState(BackendState& state) {
    std::free(state.block);
    state = {};
}

// Only stores the pointer, for the calling thread. The tracker must stay alive until it is
// replaced or set to null.
void SetBackendContextTracker(BackendContextTracker* tracker) {
    current_tracker = tracker;
}

// Stands in for the backend's own context-creation function and forwards to the original kept in
// the tracker. It notes a success, so that the code which set the tracker can tell whether a
// backend context exists even if a later step fails.
SdkResult TrackedCreateBackendContext(SdkBackend* backend, uint32_t effect, uint32_t* effect_context_id) {
    BackendContextTracker* tracker = current_tracker;
    // Without a tracker on this thread there is no original to forward to, so the call fails
    // instead of jumping through null.
    if (tracker == nullptr || tracker->original == nullptr) {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    const SdkResult result = tracker->original(backend, effect, effect_context_id);
    if (result == SDK_OK) {
        // Set on success and never reset here; clearing it between uses is up to the tracker's
        // owner.
        tracker->created = true;
    }
    return result;
}

uint64_t CreateExtentIssues(FfxVkPortableExtent2D max_render, FfxVkPortableExtent2D display) {
    uint64_t issues = 0;
    if (max_render.width == 0 || max_render.height == 0 || display.width == 0 || display.height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // One axis is enough. A maximum render size of 2560x0 with a 1920x1080 display sets both bits,
    // 4 + 16 = 20.
    if (max_render.width > display.width || max_render.height > display.height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE_EXCEEDS_MAXIMUM;
    }
    return issues;
}

// Shared entry check for the create functions. It covers pointers, record sizes and the device
// handles; the values inside the create record are not judged here. Create records differ in type,
// so they arrive as void with their own minimum size.
FfxVkPortableResult CheckCreateArguments(const FfxVkPortableDeviceInfo* device_info, const void* create_info,
                                         uint32_t create_info_min_size, void* out) {
    // Tested first so that the handle can be set to null before the other checks; a create that
    // fails one of them then leaves a null handle, not an old value.
    if (out == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    *static_cast<void**>(out) = nullptr;
    if (device_info == nullptr || create_info == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    // Every create record starts with its size.
    uint32_t create_info_size = 0;
    // Only the leading size word is read, since the record's real type is unknown here.
    std::memcpy(&create_info_size, create_info, sizeof create_info_size);
    if (device_info->structSize < DEVICE_INFO_MIN_SIZE || create_info_size < create_info_min_size) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    // Comes after the size check, which guarantees that these fields are part of the caller's
    // record.
    if (device_info->physicalDevice == VK_NULL_HANDLE || device_info->device == VK_NULL_HANDLE ||
        device_info->getDeviceProcAddr == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    return FFX_VK_PORTABLE_OK;
}

void ReportSdkUnavailable() {
    static std::atomic<bool> reported{false};
    // The exchange hands the old value to one thread as false, so the message appears once per run
    // even with concurrent callers.
    if (!reported.exchange(true)) {
        std::printf("Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n");
        std::fflush(stdout);
    }
}

void PrintSdkMessage(uint32_t type, const wchar_t* message) {
    // Type 0 is an error and any other number is shown as a warning.
    const wchar_t* prefix = type == 0 ? L"portable FSR3 error: " : L"portable FSR3 warning: ";
    // The byte-oriented fprintf with %ls keeps stderr usable for ordinary output, as a stream
    // cannot mix wide and narrow writes. The text is converted by the current locale, and a
    // character it cannot represent makes the call fail.
    std::fprintf(stderr, "%ls%ls\n", prefix, message != nullptr ? message : L"(no message)");
}

} // namespace FfxPortable

using namespace FfxPortable;

// Matches whole values, not bits, so a mask with two bits set yields "unknown". The strings are
// literals and must not be freed.
extern "C" const char* ffxVkPortableValidationIssueName(uint64_t issue) {
    switch (issue) {
    case 0:
        return "none";
    case FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE:
        return "struct size";
    case FFX_VK_PORTABLE_ISSUE_NULL_HANDLE:
        return "null handle";
    case FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT:
        return "zero extent";
    case FFX_VK_PORTABLE_ISSUE_RENDER_SIZE_EXCEEDS_MAXIMUM:
        return "render size exceeds maximum";
    case FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE_EXCEEDS_MAXIMUM:
        return "output size exceeds maximum";
    case FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL:
        return "resource too small";
    case FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT_UNDEFINED:
        return "resource format undefined";
    case FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE:
        return "resource usage";
    case FFX_VK_PORTABLE_ISSUE_NON_FINITE_VALUE:
        return "non-finite value";
    case FFX_VK_PORTABLE_ISSUE_FRAME_TIME:
        return "frame time";
    case FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE:
        return "pre-exposure";
    case FFX_VK_PORTABLE_ISSUE_SHARPNESS:
        return "sharpness";
    case FFX_VK_PORTABLE_ISSUE_CAMERA:
        return "camera";
    case FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECTANGLE:
        return "interpolation rectangle";
    case FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE:
        return "luminance range";
    default:
        return "unknown";
    }
}

extern "C" FfxVkPortableResult ffxVkPortableQueryDeviceCapabilities(
    VkPhysicalDevice physical_device, FfxVkPortableDeviceCapabilities* caps) {
    if (physical_device == VK_NULL_HANDLE || caps == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    // The size is checked before the record is cleared, because clearing writes the full
    // structure.
    if (caps->structSize < CAPABILITIES_MIN_SIZE) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    *caps = {};
    // Clearing wiped the caller's size, so it is written back.
    caps->structSize = CAPABILITIES_MIN_SIZE;
    VkPhysicalDeviceProperties properties{};
    dispatch.vkGetPhysicalDeviceProperties(physical_device, &properties);
    caps->apiVersion = properties.apiVersion;
    caps->driverVersion = properties.driverVersion;
    caps->vendorID = properties.vendorID;
    caps->deviceID = properties.deviceID;

    uint32_t family_count = 0;
    // The first call only obtains the count; the second fills the array sized by it.
    dispatch.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    dispatch.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families.data());
    for (uint32_t i = 0; i < family_count; ++i) {
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
            caps->hasComputeQueue = 1;
        }
    }

    constexpr VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    constexpr VkFormatFeatureFlags storage = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
    constexpr VkFormatFeatureFlags transfer =
        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    constexpr VkFormatFeatureFlags full = sampled | storage | transfer | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    constexpr VkFormatFeatureFlags storable = sampled | storage | transfer;
    constexpr VkFormatFeatureFlags read_only = sampled | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    // The R32_UINT image needs atomic operations on top of plain storage access.
    constexpr VkFormatFeatureFlags atomic = storable | VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
    // Pairs each format with the optimal-tiling features it must have; the table decides
    // requiredFormats, and through it upscaleSupported.
    constexpr struct {
        VkFormat format;
        VkFormatFeatureFlags features;
    } required_formats[] = {
        {VK_FORMAT_R8_UNORM, full},          {VK_FORMAT_R8G8_UNORM, storable},
        {VK_FORMAT_R8G8B8A8_UNORM, storable}, {VK_FORMAT_R16_SNORM, read_only},
        {VK_FORMAT_R16_SFLOAT, full},         {VK_FORMAT_R16G16_SFLOAT, full},
        {VK_FORMAT_R16G16B16A16_SFLOAT, full}, {VK_FORMAT_R16G16_SINT, storable},
        {VK_FORMAT_R32_SFLOAT, full},         {VK_FORMAT_R32G32_SFLOAT, read_only},
        {VK_FORMAT_R32G32B32A32_SFLOAT, storable}, {VK_FORMAT_R32_UINT, atomic},
    };
    caps->requiredFormats = 1;
    for (const auto& required : required_formats) {
        VkFormatProperties format_properties{};
        dispatch.vkGetPhysicalDeviceFormatProperties(physical_device, required.format, &format_properties);
        // All the listed bits must be present. One failing format settles the answer, so the loop
        // stops.
        if ((format_properties.optimalTilingFeatures & required.features) != required.features) {
            caps->requiredFormats = 0;
            break;
        }
    }

    const uint32_t major = VK_API_VERSION_MAJOR(properties.apiVersion);
    const uint32_t minor = VK_API_VERSION_MINOR(properties.apiVersion);
    // The Vulkan 1.2 feature structure below may not be queried on older devices. This still
    // returns OK: identity, compute queue and format results are valid, and the rest stays 0.
    if (major == 0 || (major == 1 && minor < 2)) {
        return FFX_VK_PORTABLE_OK;
    }

    // Properties are chained through pNext and filled by one call. Each structure needs its sType,
    // by which the driver recognises it. One the driver does not know is skipped and keeps its
    // zeros, which reads as unsupported.
    VkPhysicalDeviceSubgroupProperties subgroup{};
    subgroup.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    VkPhysicalDeviceSubgroupSizeControlProperties size_control{};
    size_control.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES;
    size_control.pNext = &subgroup;
    VkPhysicalDeviceShaderIntegerDotProductProperties dot_properties{};
    dot_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES;
    dot_properties.pNext = &size_control;
    VkPhysicalDeviceProperties2 properties2{};
    properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties2.pNext = &dot_properties;
    dispatch.vkGetPhysicalDeviceProperties2(physical_device, &properties2);

    // A second chain, for features. These say whether something can be used, while the properties
    // above give sizes and which operations are accelerated.
    VkPhysicalDeviceVulkan12Features vk12{};
    vk12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceSynchronization2Features sync2{};
    sync2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES;
    sync2.pNext = &vk12;
    VkPhysicalDeviceShaderIntegerDotProductFeatures dot_features{};
    dot_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES;
    dot_features.pNext = &sync2;
    VkPhysicalDeviceSubgroupSizeControlFeatures size_control_features{};
    size_control_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES;
    size_control_features.pNext = &dot_features;
    VkPhysicalDeviceFeatures2 features2{};
    features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features2.pNext = &size_control_features;
    dispatch.vkGetPhysicalDeviceFeatures2(physical_device, &features2);

    caps->subgroupSize = subgroup.subgroupSize;
    caps->minSubgroupSize = size_control.minSubgroupSize;
    caps->maxSubgroupSize = size_control.maxSubgroupSize;
    // Vulkan booleans are reduced to exactly 0 or 1 for the record.
    caps->subgroupSizeControl = size_control_features.subgroupSizeControl ? 1 : 0;
    caps->computeFullSubgroups = size_control_features.computeFullSubgroups ? 1 : 0;
    caps->shaderFloat16 = vk12.shaderFloat16 ? 1 : 0;
    caps->shaderInt8 = vk12.shaderInt8 ? 1 : 0;
    caps->storageBuffer8BitAccess = vk12.storageBuffer8BitAccess ? 1 : 0;
    caps->uniformAndStorageBuffer8BitAccess = vk12.uniformAndStorageBuffer8BitAccess ? 1 : 0;
    caps->shaderIntegerDotProduct = dot_features.shaderIntegerDotProduct ? 1 : 0;
    caps->integerDotProduct8BitSignedAccelerated =
        dot_properties.integerDotProduct8BitSignedAccelerated ? 1 : 0;
    caps->timelineSemaphore = vk12.timelineSemaphore ? 1 : 0;
    caps->synchronization2 = sync2.synchronization2 ? 1 : 0;

    // All six groups of operations are required together, and in compute shaders; support in other
    // stages alone does not count.
    constexpr VkSubgroupFeatureFlags wanted_operations =
        VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT |
        VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;
    caps->computeSubgroupOperations =
        (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0 &&
                (subgroup.supportedOperations & wanted_operations) == wanted_operations
            ? 1
            : 0;

    // Without a compute queue the three support flags keep the 0 they were cleared to.
    if (caps->hasComputeQueue) {
        caps->upscaleSupported = caps->computeSubgroupOperations && caps->requiredFormats &&
                                 features2.features.shaderStorageImageWriteWithoutFormat;
        // Built on the flag just set, so the order of these two assignments matters.
        caps->frameGenerationSupported = caps->upscaleSupported && caps->timelineSemaphore;
        // Wants both the dot product feature and its acceleration for signed 8-bit values; a
        // device that only emulates the operation does not qualify.
        caps->int8PathSupported = caps->computeSubgroupOperations &&
                                  caps->integerDotProduct8BitSignedAccelerated &&
                                  caps->shaderIntegerDotProduct &&
                                  caps->uniformAndStorageBuffer8BitAccess &&
                                  caps->storageBuffer8BitAccess && caps->shaderInt8;
    }
    return FFX_VK_PORTABLE_OK;
}
