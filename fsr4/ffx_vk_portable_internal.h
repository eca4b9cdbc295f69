// What the upscale and frame-generation contexts of the portable FSR 3 layer share: record
// minimums, result mappings, the image rules of validation, caller images as SDK images, the
// history images the layer allocates, scratch-backed backends and the tracked backend-context entry.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "fsr4/ffx_vk_portable.h"
#include "fsr4/ffx_vk_portable_sdk.h"

namespace FfxPortable {

constexpr uint32_t DEVICE_INFO_MIN_SIZE = 104;
constexpr uint32_t UPSCALE_CREATE_INFO_MIN_SIZE = 24;
constexpr uint32_t IMAGE_MIN_SIZE = 48;
constexpr uint32_t UPSCALE_DISPATCH_INFO_MIN_SIZE = 432;
constexpr uint32_t CAPABILITIES_MIN_SIZE = 96;
constexpr uint32_t MEMORY_USAGE_MIN_SIZE = 24;
constexpr uint32_t FG_CREATE_INFO_MIN_SIZE = 32;
constexpr uint32_t FG_PREPARE_INFO_MIN_SIZE = 232;
constexpr uint32_t FG_DISPATCH_INFO_MIN_SIZE = 280;

constexpr uint32_t LAST_IMAGE_STATE = FFX_VK_PORTABLE_STATE_PRESENT;

// The SDK's result as a layer result.
FfxVkPortableResult FromFfxResult(SdkResult result);
// A failed Vulkan call's result as a layer result.
FfxVkPortableResult FromVkResult(VkResult result);

// The SDK state of a layer image state; undefined (and anything out of range) is the common state.
uint32_t SdkStateOf(uint32_t state);

inline bool IsFinite(float value) {
    return std::isfinite(value);
}

// Issue bits of one required image checked against `width` x `height`, needing `usage` bits.
uint64_t RequiredImageIssues(const FfxVkPortableImage& image, uint32_t width, uint32_t height,
                             VkImageUsageFlags usage);
// Issue bits of an optional slot: an empty one (null image) is fine. A width or height of 0 means
// only a zero dimension is too small.
uint64_t OptionalImageIssues(const FfxVkPortableImage& image, uint32_t width, uint32_t height,
                             VkImageUsageFlags usage);
// The camera issue: field of view, near plane, metres factor, and near below far unless the depth
// has an infinite far plane. NaN values are left to the non-finite issue.
uint64_t CameraIssues(float near, float far, float fov, float meters, uint32_t create_flags);

// A caller image as the SDK takes it (state converted); a null image becomes an empty resource.
SdkImage CallerImage(const FfxVkPortableImage& image, const wchar_t* name);

// A history image the SDK describes and the layer allocates.
struct OwnedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    SdkResourceDescription description{};
    const wchar_t* name = nullptr;
};

FfxVkPortableResult CreateOwnedImage(const FfxVkPortableDeviceInfo& device_info,
                                     const SdkResourceDescription& description, const wchar_t* name,
                                     OwnedImage& image);
// Releases the image and its memory (an empty record is skipped) and zeroes the record.
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& device_info, OwnedImage& image);
// An owned image as the SDK takes it: unordered access, with undefined contents until the
// context's history has started.
SdkImage OwnedSdkImage(const OwnedImage& image, bool history_started);

// A backend interface over a zeroed, 32-byte-aligned scratch block of its own.
struct BackendState {
    void* block = nullptr;  // as allocated
    size_t size = 0;        // the SDK's size, without the padding
    SdkBackend backend{};
};

// Makes the scratch block and the backend for one effect context; on failure nothing is kept.
FfxVkPortableResult CreateBackendState(Fsr3Sdk& sdk, const FfxVkPortableDeviceInfo& device_info,
                                       BackendState& state);
void DestroyBackendState(BackendState& state);

// Runs `create` (an SDK context creation over `backend`) with the backend's create-backend-context
// entry tracked: `backend_context_created` tells afterwards whether the SDK's entry succeeded, so
// that a partly made context can be destroyed.
template <typename Create>
SdkResult CreateTracked(Fsr3Sdk& sdk, SdkBackend& backend, bool& backend_context_created,
                        Create&& create);

// Creation steps shared by both context families, in order: the out-pointer (cleared first), the
// two records, their sizes, and the device handles. 0 when creation may go on.
FfxVkPortableResult CheckCreateArguments(const FfxVkPortableDeviceInfo* device_info, const void* create_info,
                                         uint32_t create_info_min_size, void* out);

// A new context of either family, zeroed, with its tag and copies of the caller's records; null
// when memory is short.
template <typename Context, typename CreateInfo>
Context* NewContext(const char (&tag)[8], const FfxVkPortableDeviceInfo& device_info,
                    const CreateInfo& create_info, uint32_t create_info_min_size) {
    auto* context = new (std::nothrow) Context{};
    if (context != nullptr) {
        std::memcpy(context->tag, tag, sizeof tag);
        std::memcpy(&context->device_info, &device_info, DEVICE_INFO_MIN_SIZE);
        std::memcpy(&context->create_info, &create_info, create_info_min_size);
    }
    return context;
}

// The issues of a create record's two sizes: a zero dimension, a render size above the display.
uint64_t CreateExtentIssues(FfxVkPortableExtent2D max_render, FfxVkPortableExtent2D display);

// Liveness: a context carries its family's tag from creation until destroy clears it.
template <typename Context>
bool IsLive(const Context* context, const char (&tag)[8]) {
    return std::memcmp(context->tag, tag, sizeof tag) == 0;
}

// Destroy of either family: null is fine, a context that is not live is refused; under the mutex
// the tag is cleared first and `release` frees what the context holds; the SDK's result is
// returned once the object is gone.
template <typename Context, typename Release>
FfxVkPortableResult DestroyContext(Context* context, const char (&tag)[8], Release&& release) {
    if (context == nullptr) {
        return FFX_VK_PORTABLE_OK;
    }
    if (!IsLive(context, tag)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    SdkResult result = SDK_OK;
    {
        std::lock_guard lock{context->mutex};
        std::memset(context->tag, 0, sizeof context->tag);
        result = release(*context);
    }
    delete context;
    return FromFfxResult(result);
}

// Prints the line that says the effects are unavailable in this build, once per process.
void ReportSdkUnavailable();

// The SDK's message callback of debug checking: stderr, one line per message.
void PrintSdkMessage(uint32_t type, const wchar_t* message);

// --- the tracked backend-context entry ---

struct BackendContextTracker {
    CreateBackendContextEntry original = nullptr;
    bool created = false;
};

void SetBackendContextTracker(BackendContextTracker* tracker);
SdkResult TrackedCreateBackendContext(SdkBackend* backend, uint32_t effect, uint32_t* effect_context_id);

template <typename Create>
SdkResult CreateTracked(Fsr3Sdk& sdk, SdkBackend& backend, bool& backend_context_created,
                        Create&& create) {
    BackendContextTracker tracker{sdk.GetCreateBackendContext(backend), false};
    sdk.SetCreateBackendContext(backend, &TrackedCreateBackendContext);
    SetBackendContextTracker(&tracker);
    const SdkResult result = create(backend);
    SetBackendContextTracker(nullptr);
    backend_context_created = tracker.created;
    return result;
}

} // namespace FfxPortable
