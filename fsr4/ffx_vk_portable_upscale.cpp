// The upscale context of the portable FSR 3 layer: validation, creation with its history images,
// memory use, dispatch recording and destruction.
#include <cstring>
#include <mutex>

#include "fsr4/ffx_vk_portable_internal.h"

using namespace FfxPortable;

// NewContext zeroes the whole object, so null handles and false flags mark what does not exist yet
// and ReleaseContents can run after any creation step. The mutex makes it impossible to copy or
// move, so it is handled by pointer.
struct FfxVkPortableUpscaleContext {
    char tag[8] = {};
    // Both records are copies, so the caller's own need not outlive creation. Only the minimum
    // sizes are copied, 104 and 24 bytes; a field added beyond them would stay zero here.
    FfxVkPortableDeviceInfo device_info{};
    FfxVkPortableUpscaleCreateInfo create_info{};
    BackendState backend{};
    SdkContext sdk_context = nullptr;
    // True only while sdk_context is a complete SDK context. ReleaseContents goes by this flag,
    // not by the handle.
    bool created = false;
    // Set by the first successful dispatch and not cleared afterwards, not even by a dispatch that
    // asks for a reset.
    bool history_started = false;
    // One index order is shared by GetUpscaleSharedResources, OWNED_IMAGE_NAMES and the dispatch:
    // depth, motion vectors, previous depth. Change all of them together.
    OwnedImage images[3]{};
    std::mutex mutex;
};

namespace {

// Exactly eight characters with no terminator, to fit the char[8] reference and the memcmp in
// IsLive; don't treat it as a C string.
constexpr char UPSCALE_TAG[8] = {'T', 'C', 'K', 'V', '3', 'R', 'S', 'F'};

constexpr const wchar_t* OWNED_IMAGE_NAMES[3] = {
    L"portable FSR3 dilated depth",
    L"portable FSR3 dilated motion vectors",
    L"portable FSR3 reconstructed previous depth",
};

// The SDK's upscaler flags: bits 0 to 6 unchanged, the debug-checking bit moved up to bit 8.
uint32_t SdkUpscaleFlags(uint32_t flags) {
    // For example 0x81 gives 0x01 | (0x80 << 1) = 0x101. Bits above 7 are dropped.
    return (flags & 0x7F) | ((flags & FFX_VK_PORTABLE_CREATE_DEBUG_CHECKING) << 1);
}

// Releases what a context holds: the SDK context when it exists, the history images, the scratch.
SdkResult ReleaseContents(Fsr3Sdk& sdk, FfxVkPortableUpscaleContext& context) {
    // Stays SDK_OK when there is no SDK context to destroy. A failed destroy is remembered but
    // does not stop the images and scratch from being freed.
    SdkResult result = SDK_OK;
    if (context.created) {
        result = sdk.DestroyUpscaleContext(context.sdk_context);
        context.created = false;
        context.sdk_context = nullptr;
    }
    // Empty records are skipped, so this also serves a creation that stopped before all three
    // images existed.
    for (OwnedImage& image : context.images) {
        DestroyOwnedImage(context.device_info, image);
    }
    // Comes last because the SDK context's backend was made over this scratch block, which must
    // outlive the destroy call above.
    DestroyBackendState(context.backend);
    return result;
}

} // namespace

extern "C" uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* info) {
    // Null is tested first, so structSize is read only from a real record. Both cases give the
    // same issue bit, and no other field is looked at.
    if (info == nullptr || info->structSize < UPSCALE_CREATE_INFO_MIN_SIZE) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    uint64_t issues = CreateExtentIssues(info->maxRenderSize, info->displaySize);
    return issues;
}

extern "C" uint64_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* create,
                                                             const FfxVkPortableUpscaleDispatchInfo* d) {
    // Issues are gathered rather than stopping at the first, so one call can report several bits.
    // A null or short create record already contributes its size issue here.
    uint64_t issues = ffxVkPortableValidateUpscaleCreateInfo(create);
    if (d == nullptr || d->structSize < UPSCALE_DISPATCH_INFO_MIN_SIZE) {
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // The checks below read the maxima and flags of the create record, so they can't run without a
    // complete one.
    if (create == nullptr || create->structSize < UPSCALE_CREATE_INFO_MIN_SIZE) {
        return issues;
    }
    if (d->commandBuffer == VK_NULL_HANDLE) {
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    const FfxVkPortableExtent2D render = d->renderSize;
    const FfxVkPortableExtent2D upscale = d->upscaleSize;
    if (render.width == 0 || render.height == 0 || upscale.width == 0 || upscale.height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // The maximum itself is allowed: with a maximum width of 1920, 1920 passes and 1921 sets the
    // bit. Either dimension is enough.
    if (render.width > create->maxRenderSize.width || render.height > create->maxRenderSize.height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE_EXCEEDS_MAXIMUM;
    }
    if (upscale.width > create->displaySize.width || upscale.height > create->displaySize.height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE_EXCEEDS_MAXIMUM;
    }
    constexpr VkImageUsageFlags sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
    issues |= RequiredImageIssues(d->color, render.width, render.height, sampled);
    issues |= RequiredImageIssues(d->depth, render.width, render.height, sampled);
    issues |= RequiredImageIssues(d->motionVectors, render.width, render.height, sampled);
    // The one image that is written: it needs storage usage and is measured against the upscale
    // size, while the inputs above are sampled and measured against the render size.
    issues |= RequiredImageIssues(d->output, upscale.width, upscale.height, VK_IMAGE_USAGE_STORAGE_BIT);
    // Exposure is not tied to the render size, so 0 x 0 asks only for non-zero dimensions.
    issues |= OptionalImageIssues(d->exposure, 0, 0, sampled);
    issues |= OptionalImageIssues(d->reactiveMask, render.width, render.height, sampled);
    issues |= OptionalImageIssues(d->transparencyAndCompositionMask, render.width, render.height, sampled);

    const float values[] = {d->jitterOffsetX, d->jitterOffsetY, d->motionVectorScaleX,
                            d->motionVectorScaleY, d->frameTimeDelta, d->preExposure,
                            d->sharpness, d->cameraNear, d->cameraFar,
                            d->cameraFovAngleVertical, d->viewSpaceToMetersFactor};
    // Infinity counts as non-finite too, so an infinite cameraFar is flagged whatever the create
    // flags say about the far plane.
    for (const float value : values) {
        if (!IsFinite(value)) {
            issues |= FFX_VK_PORTABLE_ISSUE_NON_FINITE_VALUE;
        }
    }
    // Zero is refused as well as negative values. NaN compares false here and in the next two
    // checks, so it sets only the non-finite bit.
    if (d->frameTimeDelta <= 0.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    }
    if (d->preExposure <= 0.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
    }
    // Both ends are allowed, and the range applies even when sharpening is switched off.
    if (d->sharpness < 0.0f || d->sharpness > 1.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_SHARPNESS;
    }
    issues |= CameraIssues(d->cameraNear, d->cameraFar, d->cameraFovAngleVertical,
                           d->viewSpaceToMetersFactor, create->flags);
    return issues;
}

extern "C" FfxVkPortableResult ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device_info,
                                                                 const FfxVkPortableUpscaleCreateInfo* create_info,
                                                                 FfxVkPortableUpscaleContext** out) {
    // Also clears the out-pointer, so later failures leave the caller with null; it is filled only
    // after the last image has been made.
    const FfxVkPortableResult arguments =
        CheckCreateArguments(device_info, create_info, UPSCALE_CREATE_INFO_MIN_SIZE, out);
    if (arguments != FFX_VK_PORTABLE_OK) {
        return arguments;
    }
    if (ffxVkPortableValidateUpscaleCreateInfo(create_info) != 0 ||
        create_info->flags > FFX_VK_PORTABLE_CREATE_FLAGS_MAX) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    FfxVkPortableDeviceCapabilities caps{};
    caps.structSize = sizeof caps;
    const FfxVkPortableResult query = ffxVkPortableQueryDeviceCapabilities(device_info->physicalDevice, &caps);
    if (query != FFX_VK_PORTABLE_OK) {
        return query;
    }
    if (!caps.upscaleSupported || device_info->requiredValue != 1) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    // Used for the whole creation, cleanup included. The other entry points ask for the current
    // seam again, so the same one must stay installed while a context lives.
    Fsr3Sdk& sdk = CurrentFsr3Sdk();
    if (!sdk.Available()) {
        ReportSdkUnavailable();
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }

    auto* context = NewContext<FfxVkPortableUpscaleContext>(UPSCALE_TAG, *device_info, *create_info,
                                                            UPSCALE_CREATE_INFO_MIN_SIZE);
    if (context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    // Usable from here on because ReleaseContents copes with a partly filled context. It returns
    // the error it was given, not the release's result, and the context is gone afterwards, so
    // callers must return at once.
    const auto fail = [&](FfxVkPortableResult result) {
        ReleaseContents(sdk, *context);
        delete context;
        return result;
    };

    FfxVkPortableResult result = CreateBackendState(sdk, context->device_info, context->backend);
    if (result != FFX_VK_PORTABLE_OK) {
        return fail(result);
    }

    SdkUpscaleDescription description{};
    description.flags = SdkUpscaleFlags(create_info->flags);
    description.max_render_width = create_info->maxRenderSize.width;
    description.max_render_height = create_info->maxRenderSize.height;
    description.max_upscale_width = create_info->displaySize.width;
    description.max_upscale_height = create_info->displaySize.height;
    if ((create_info->flags & FFX_VK_PORTABLE_CREATE_DEBUG_CHECKING) != 0) {
        description.printer = &PrintSdkMessage;
    }
    // A copy: the tracking entry is set on the description's backend, the one the SDK creates
    // from, while context->backend stays as it was made.
    description.backend = context->backend.backend;
    bool backend_context_created = false;
    const SdkResult created =
        CreateTracked(sdk, description.backend, backend_context_created, [&](SdkBackend&) {
            // The lambda ignores its parameter because it is description.backend itself.
            return sdk.CreateUpscaleContext(description, &context->sdk_context);
        });
    if (created != SDK_OK) {
        // A partly made context exists only if the backend entry succeeded. It is destroyed here
        // because created is still false and ReleaseContents will skip it.
        if (backend_context_created) {
            sdk.DestroyUpscaleContext(context->sdk_context);
        }
        context->sdk_context = nullptr;
        return fail(FromFfxResult(created));
    }
    // From here on fail destroys the SDK context as well.
    context->created = true;

    SdkResourceDescription shared[3]{};
    const SdkResult described = sdk.GetUpscaleSharedResources(context->sdk_context, shared);
    if (described != SDK_OK) {
        return fail(FromFfxResult(described));
    }
    // If i = 1 fails, fail destroys images[0] and skips the still empty images[2].
    for (int i = 0; i < 3; ++i) {
        result = CreateOwnedImage(context->device_info, shared[i], OWNED_IMAGE_NAMES[i], context->images[i]);
        if (result != FFX_VK_PORTABLE_OK) {
            return fail(result);
        }
    }
    *out = context;
    return FFX_VK_PORTABLE_OK;
}

extern "C" FfxVkPortableResult ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                                         FfxVkPortableMemoryUsage* usage) {
    if (context == nullptr || usage == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    if (usage->structSize < MEMORY_USAGE_MIN_SIZE) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    if (!IsLive(context, UPSCALE_TAG) || !context->created) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    std::lock_guard lock{context->mutex};
    // Locals keep the caller's record unchanged when the SDK's query fails.
    uint64_t total = 0;
    uint64_t aliasable = 0;
    const SdkResult result = CurrentFsr3Sdk().GetUpscaleMemoryUsage(context->sdk_context, &total, &aliasable);
    if (result == SDK_OK) {
        usage->totalUsageInBytes = total;
        usage->aliasableUsageInBytes = aliasable;
    }
    return FromFfxResult(result);
}

extern "C" FfxVkPortableResult ffxVkPortableUpscaleContextRecordDispatch(
    FfxVkPortableUpscaleContext* context, const FfxVkPortableUpscaleDispatchInfo* d) {
    if (context == nullptr || d == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    if (d->structSize < UPSCALE_DISPATCH_INFO_MIN_SIZE) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    // Validates against the copy kept from creation, so later changes to the caller's create
    // record have no effect. All issue bits become one result here; call the validator directly to
    // learn which were set.
    if (!IsLive(context, UPSCALE_TAG) || !context->created ||
        ffxVkPortableValidateUpscaleDispatchInfo(&context->create_info, d) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    // Held until return, so dispatches on one context are recorded one at a time and
    // history_started is read and set under the lock.
    std::lock_guard lock{context->mutex};
    SdkUpscaleDispatch sdk{};
    sdk.command_list = d->commandBuffer;
    sdk.color = CallerImage(d->color, L"portable FSR3 color");
    sdk.depth = CallerImage(d->depth, L"portable FSR3 depth");
    sdk.motion_vectors = CallerImage(d->motionVectors, L"portable FSR3 motion vectors");
    sdk.exposure = CallerImage(d->exposure, L"portable FSR3 exposure");
    sdk.reactive = CallerImage(d->reactiveMask, L"portable FSR3 reactive mask");
    sdk.transparency_and_composition =
        CallerImage(d->transparencyAndCompositionMask, L"portable FSR3 transparency and composition mask");
    sdk.output = CallerImage(d->output, L"portable FSR3 output");
    // Until a dispatch has succeeded these three go out marked as having undefined contents.
    sdk.dilated_depth = OwnedSdkImage(context->images[0], context->history_started);
    sdk.dilated_motion_vectors = OwnedSdkImage(context->images[1], context->history_started);
    sdk.reconstructed_previous_depth = OwnedSdkImage(context->images[2], context->history_started);
    sdk.jitter_x = d->jitterOffsetX;
    sdk.jitter_y = d->jitterOffsetY;
    sdk.motion_vector_scale_x = d->motionVectorScaleX;
    sdk.motion_vector_scale_y = d->motionVectorScaleY;
    sdk.render_width = d->renderSize.width;
    sdk.render_height = d->renderSize.height;
    sdk.upscale_width = d->upscaleSize.width;
    sdk.upscale_height = d->upscaleSize.height;
    sdk.enable_sharpening = d->enableSharpening != 0;
    sdk.sharpness = d->sharpness;
    sdk.frame_time_delta = d->frameTimeDelta;
    sdk.pre_exposure = d->preExposure;
    sdk.reset = d->reset != 0;
    sdk.camera_near = d->cameraNear;
    sdk.camera_far = d->cameraFar;
    sdk.camera_fov_angle_vertical = d->cameraFovAngleVertical;
    sdk.view_space_to_meters_factor = d->viewSpaceToMetersFactor;
    sdk.flags = 0;
    const SdkResult result = CurrentFsr3Sdk().DispatchUpscale(context->sdk_context, sdk);
    // A failed first dispatch leaves the flag false, so the next attempt again marks the history
    // images as undefined.
    if (result == SDK_OK) {
        context->history_started = true;
    }
    return FromFfxResult(result);
}

extern "C" FfxVkPortableResult ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context) {
    // The release runs under the context's mutex, which is unlocked before the object is deleted.
    // An SDK error returned from here still means that the context is gone and must not be
    // destroyed again.
    return DestroyContext(context, UPSCALE_TAG,
                          [](FfxVkPortableUpscaleContext& live) { return ReleaseContents(CurrentFsr3Sdk(), live); });
}
