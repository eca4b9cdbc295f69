// The frame-generation context of the portable FSR 3 layer: optical flow and frame interpolation
// with the upscale context's record, result, validation and locking conventions.
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "fsr4/ffx_vk_portable_internal.h"

using namespace FfxPortable;

namespace {

// Slot numbers index the context's images array, OWNED_IMAGE_NAMES and the descriptions array
// built during creation. All three must keep the same order: swapping two entries in one of them
// would give an image the wrong name or the wrong SDK description without any compile error.
enum OwnedSlot { OPTICAL_FLOW_VECTOR, OPTICAL_FLOW_SCENE_CHANGE, DILATED_DEPTH, DILATED_MOTION, PREVIOUS_DEPTH };

// Creation passes entry i as the name of the image it builds in slot i.
constexpr const wchar_t* OWNED_IMAGE_NAMES[5] = {
    L"portable FSR3 optical-flow vector",
    L"portable FSR3 optical-flow scene change",
    L"portable FSR3 FI dilated depth",
    L"portable FSR3 FI dilated motion vectors",
    L"portable FSR3 FI reconstructed previous depth",
};

// Exactly eight characters fill the array, so there is no terminating null and it must not be
// handled as a C string. Create, prepare, dispatch and destroy all pass this same value to the
// shared helpers.
constexpr char FRAME_GENERATION_TAG[8] = {'T', 'C', 'G', 'F', '3', 'R', 'S', 'F'};

} // namespace

// Holds two SDK contexts, each on its own backend, the five images they share, and a record of the
// last successful prepare. The dispatch checks itself against that record, so a frame is always a
// prepare followed by at most one successful dispatch.
struct FfxVkPortableFrameGenerationContext {
    char tag[8] = {};
    FfxVkPortableDeviceInfo device_info{};
    // Later prepare and dispatch calls are validated against these stored limits and formats, so
    // sizes fixed at creation stay the upper bound for the context's whole life.
    FfxVkPortableFrameGenerationCreateInfo create_info{};
    BackendState optical_flow_backend{};
    BackendState interpolation_backend{};
    SdkContext optical_flow = nullptr;
    // Teardown looks at this flag rather than at the handle. It becomes true once the SDK has
    // reported success, so a half-built context can be released by the same code as a complete
    // one.
    bool optical_flow_created = false;
    SdkContext interpolation = nullptr;
    bool interpolation_created = false;
    // False until the first prepare succeeds and never cleared afterwards. It is passed along each
    // time an owned image is described to the SDK, so the first prepare describes all five images
    // differently from later ones.
    bool history_started = false;
    bool prepared = false;
    // Set by a successful dispatch and cleared by the next successful prepare. A dispatch that the
    // SDK rejects leaves it false, so the same frame can be dispatched again.
    bool dispatched = false;
    uint64_t prepared_frame_id = 0;
    // The dispatch takes its render size from here, which keeps both halves of a frame on the same
    // dimensions.
    FfxVkPortableExtent2D prepared_render_size{};
    // Kept for comparison with the dispatch's source. It is a plain handle that the context
    // neither owns nor destroys.
    VkImage prepared_source = VK_NULL_HANDLE;
    bool prepared_reset = false;
    OwnedImage images[5]{};
    // Guards the per-frame state above. Prepare and dispatch take it after validating their
    // arguments, because that validation reads just the stored create info and the created flags.
    std::mutex mutex;
};

namespace {

// The SDK's interpolation flags: bits 0-2 move to 3-5, bits 3-4 to 0-1, bit 7 stays; 5 and 6 go.
uint32_t SdkInterpolationFlags(uint32_t flags) {
    // For example, 0x0A has bits 1 and 3 set: bit 1 moves to bit 4 (0x10) and bit 3 to bit 0
    // (0x01), giving 0x11.
    return ((flags & 0x7u) << 3) | ((flags >> 3) & 0x3u) | (flags & SDK_FI_DEBUG_CHECKING);
}

// Releases in order: interpolation context, optical-flow context, the images, the scratch blocks.
// The result is the first failure of the two context destructions.
SdkResult ReleaseContents(Fsr3Sdk& sdk, FfxVkPortableFrameGenerationContext& context) {
    // Works on a context in any stage of construction, since creation calls it on failure and
    // destruction calls it on a finished context. Clearing each flag and handle after use means a
    // second call would not destroy the SDK contexts twice.
    SdkResult result = SDK_OK;
    if (context.interpolation_created) {
        result = sdk.DestroyFrameInterpolationContext(context.interpolation);
        context.interpolation_created = false;
        context.interpolation = nullptr;
    }
    if (context.optical_flow_created) {
        const SdkResult flow = sdk.DestroyOpticalFlowContext(context.optical_flow);
        // A failed interpolation teardown does not stop the rest. Its error is kept, and a later
        // optical-flow error is reported when the first step succeeded.
        if (result == SDK_OK) {
            result = flow;
        }
        context.optical_flow_created = false;
        context.optical_flow = nullptr;
    }
    // After a creation that failed early, some or all slots still hold their default values and
    // are passed through here as well.
    for (OwnedImage& image : context.images) {
        DestroyOwnedImage(context.device_info, image);
    }
    // The backends go after the contexts because each context was created on one of them and still
    // needs it while being destroyed.
    DestroyBackendState(context.optical_flow_backend);
    DestroyBackendState(context.interpolation_backend);
    return result;
}

// An image that can be interpolated from, or presented: the create info's format (when one is
// asked for), at least the display size, one layer, mip levels, and the usage bits asked for.
bool SourceImageUsable(const FfxVkPortableImage* image, VkFormat format, FfxVkPortableExtent2D display,
                       VkImageUsageFlags usage) {
    // The size test comes before any field behind it is read. The usage test demands every
    // requested bit, not just one of them. Callers pass the creation display size here, so a
    // context made for 3840x2160 needs images at least that large even when a dispatch covers
    // 1920x1080.
    return image != nullptr && image->structSize >= IMAGE_MIN_SIZE && image->image != VK_NULL_HANDLE &&
           image->format == format && image->width >= display.width &&
           image->height >= display.height && image->mipLevels > 0 && image->arrayLayers == 1 &&
           (image->usage & usage) == usage;
}

constexpr VkImageUsageFlags SOURCE_USAGE = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags OUTPUT_USAGE = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

// Any value other than the two named ones becomes 0 before it reaches the optical-flow pass.
uint32_t KnownTransferFunction(uint32_t transfer) {
    return transfer == FFX_VK_PORTABLE_TRANSFER_PQ || transfer == FFX_VK_PORTABLE_TRANSFER_SCRGB ? transfer : 0;
}

// The luminance issue: a negative minimum, a minimum not below the maximum, or an unknown
// transfer function. NaN bounds are left to the non-finite issue.
uint64_t LuminanceIssues(float min, float max, uint32_t transfer) {
    // Equal bounds are rejected, so 0 and 0 raise the issue while 0 and 1000 pass. The negated
    // comparison would be true for NaN, which is why both bounds are tested for NaN first; a
    // negative minimum is still reported when the maximum is NaN.
    const bool bad_range = min < 0.0f || (!std::isnan(min) && !std::isnan(max) && !(min < max));
    return bad_range || transfer > FFX_VK_PORTABLE_TRANSFER_SCRGB ? FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE : 0;
}

// Stops at the first NaN or infinity, since further ones would only set the same bit again.
uint64_t NonFiniteIssues(std::initializer_list<float> values) {
    for (const float value : values) {
        if (!IsFinite(value)) {
            return FFX_VK_PORTABLE_ISSUE_NON_FINITE_VALUE;
        }
    }
    return 0;
}

// The minimum is a lower bound, so a larger structure is accepted too.
bool CreateInfoUsable(const FfxVkPortableFrameGenerationCreateInfo* create) {
    return create != nullptr && create->structSize >= FG_CREATE_INFO_MIN_SIZE;
}

} // namespace

extern "C" uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* info) {
    // Returns at once because the remaining fields may not be read from a null or too small
    // structure. A result of 0 means no issue was found; otherwise the bits add up.
    if (!CreateInfoUsable(info)) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    uint64_t issues = CreateExtentIssues(info->maxRenderSize, info->displaySize);
    if (info->interpolationSourceFormat == VK_FORMAT_UNDEFINED || info->outputFormat == VK_FORMAT_UNDEFINED) {
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT_UNDEFINED;
    }
    return issues;
}

extern "C" uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create, const FfxVkPortableFrameGenerationPrepareInfo* p) {
    // The create info's own issues are included, so a caller can learn about problems in both
    // structures from one call.
    uint64_t issues = ffxVkPortableValidateFrameGenerationCreateInfo(create);
    if (p == nullptr || p->structSize < FG_PREPARE_INFO_MIN_SIZE) {
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // The checks below compare against the create info's limits, so they need it to be readable.
    // The struct-size bit is already set at this point.
    if (!CreateInfoUsable(create)) {
        return issues;
    }
    if (p->commandBuffer == VK_NULL_HANDLE) {
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    const FfxVkPortableExtent2D render = p->renderSize;
    if (render.width == 0 || render.height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Width and height are compared separately: with a maximum of 1920x1080, a 1080x1920 render
    // size fails on its height although the area is equal.
    if (render.width > create->maxRenderSize.width || render.height > create->maxRenderSize.height) {
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE_EXCEEDS_MAXIMUM;
    }
    issues |= RequiredImageIssues(p->depth, render.width, render.height, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= RequiredImageIssues(p->motionVectors, render.width, render.height, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= NonFiniteIssues({p->jitterOffsetX, p->jitterOffsetY, p->motionVectorScaleX,
                               p->motionVectorScaleY, p->frameTimeDelta, p->minLuminance,
                               p->maxLuminance, p->cameraNear, p->cameraFar,
                               p->cameraFovAngleVertical, p->viewSpaceToMetersFactor});
    // NaN compares false here and is reported by the non-finite check alone, whereas negative
    // infinity sets both bits.
    if (p->frameTimeDelta <= 0.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    }
    issues |= LuminanceIssues(p->minLuminance, p->maxLuminance, p->backBufferTransferFunction);
    issues |= CameraIssues(p->cameraNear, p->cameraFar, p->cameraFovAngleVertical,
                           p->viewSpaceToMetersFactor, create->flags);
    return issues;
}

extern "C" uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create, const FfxVkPortableFrameGenerationDispatchInfo* d) {
    uint64_t issues = ffxVkPortableValidateFrameGenerationCreateInfo(create);
    if (d == nullptr || d->structSize < FG_DISPATCH_INFO_MIN_SIZE) {
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    if (!CreateInfoUsable(create)) {
        return issues;
    }
    if (d->commandBuffer == VK_NULL_HANDLE) {
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    const FfxVkPortableExtent2D display = d->displaySize;
    if (display.width == 0 || display.height == 0) {
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (display.width > create->displaySize.width || display.height > create->displaySize.height) {
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE_EXCEEDS_MAXIMUM;
    }
    // A non-null HUD-less image takes the place of the present image as interpolation source. Just
    // the chosen one is checked here; recording a dispatch checks the present image as well.
    const bool hudless = d->hudlessColor.image != VK_NULL_HANDLE;
    const FfxVkPortableImage& source = hudless ? d->hudlessColor : d->presentColor;
    issues |= RequiredImageIssues(source, display.width, display.height, SOURCE_USAGE);
    issues |= RequiredImageIssues(d->output, display.width, display.height, OUTPUT_USAGE);
    issues |= OptionalImageIssues(d->distortionField, display.width, display.height, VK_IMAGE_USAGE_SAMPLED_BIT);
    const FfxVkPortableRect2D rect = d->interpolationRect;
    // Negative offsets are ruled out first, which makes the casts to unsigned valid. Adding in 64
    // bits keeps a huge width from wrapping back into range. On a 1920-wide display, x 960 with
    // width 960 ends exactly at the edge and passes, while x 961 fails.
    if (rect.x < 0 || rect.y < 0 || rect.width == 0 || rect.height == 0 ||
        uint64_t(rect.x) + rect.width > display.width || uint64_t(rect.y) + rect.height > display.height) {
        issues |= FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECTANGLE;
    }
    issues |= NonFiniteIssues({d->frameTimeDelta, d->minLuminance, d->maxLuminance, d->cameraNear,
                               d->cameraFar, d->cameraFovAngleVertical, d->viewSpaceToMetersFactor});
    if (d->frameTimeDelta <= 0.0f) {
        issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    }
    issues |= LuminanceIssues(d->minLuminance, d->maxLuminance, d->backBufferTransferFunction);
    issues |= CameraIssues(d->cameraNear, d->cameraFar, d->cameraFovAngleVertical,
                           d->viewSpaceToMetersFactor, create->flags);
    return issues;
}

// Checks everything it can before allocating, then builds backends, SDK contexts and shared images
// in that order, as each step needs the one before. The caller receives the context in the last
// step, after everything has succeeded.
extern "C" FfxVkPortableResult ffxVkPortableFrameGenerationContextCreate(
    const FfxVkPortableDeviceInfo* device_info, const FfxVkPortableFrameGenerationCreateInfo* create_info,
    FfxVkPortableFrameGenerationContext** out) {
    const FfxVkPortableResult arguments =
        CheckCreateArguments(device_info, create_info, FG_CREATE_INFO_MIN_SIZE, out);
    if (arguments != FFX_VK_PORTABLE_OK) {
        return arguments;
    }
    // The flag limit is tested separately because the public validation function does not look at
    // flags.
    if (ffxVkPortableValidateFrameGenerationCreateInfo(create_info) != 0 ||
        create_info->flags > FFX_VK_PORTABLE_CREATE_FLAGS_MAX) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    Fsr3Sdk& sdk = CurrentFsr3Sdk();
    // Which formats the SDK can express only the SDK knows: without it the check falls to the
    // unavailable answer below.
    uint32_t source_format = 0;
    uint32_t output_format = 0;
    // A surface format of 0 means the SDK has no equivalent. This runs before the device query, so
    // an inexpressible format is answered as invalid even on an unsupported device.
    if (sdk.Available()) {
        source_format = sdk.SurfaceFormat(create_info->interpolationSourceFormat);
        output_format = sdk.SurfaceFormat(create_info->outputFormat);
        if (source_format == 0 || output_format == 0) {
            return FFX_VK_PORTABLE_ERROR_INVALID;
        }
    }
    FfxVkPortableDeviceCapabilities caps{};
    caps.structSize = sizeof caps;
    const FfxVkPortableResult query = ffxVkPortableQueryDeviceCapabilities(device_info->physicalDevice, &caps);
    if (query != FFX_VK_PORTABLE_OK) {
        return query;
    }
    if (!caps.upscaleSupported) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    // Placed after the device checks, so a failed query or an unsupported device is answered first
    // and the missing SDK is reported just for devices that could have used it.
    if (!sdk.Available()) {
        ReportSdkUnavailable();
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }

    auto* context = NewContext<FfxVkPortableFrameGenerationContext>(FRAME_GENERATION_TAG, *device_info,
                                                                    *create_info, FG_CREATE_INFO_MIN_SIZE);
    if (context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    // From here on, every failure must leave through this helper, or the context and whatever it
    // already holds would leak. The teardown result is dropped so the caller sees the error that
    // caused the failure.
    const auto fail = [&](FfxVkPortableResult result) {
        ReleaseContents(sdk, *context);
        delete context;
        return result;
    };

    FfxVkPortableResult result = CreateBackendState(sdk, context->device_info, context->optical_flow_backend);
    // The second backend is attempted only if the first succeeded; the shared check below then
    // handles a failure of either.
    if (result == FFX_VK_PORTABLE_OK) {
        result = CreateBackendState(sdk, context->device_info, context->interpolation_backend);
    }
    if (result != FFX_VK_PORTABLE_OK) {
        return fail(result);
    }

    SdkOpticalFlowDescription flow{};
    flow.flags = 0;
    // Flow is sized by the display, not the render size, because it runs on the interpolation
    // source, which must cover the display size.
    flow.width = create_info->displaySize.width;
    flow.height = create_info->displaySize.height;
    flow.backend = context->optical_flow_backend.backend;
    bool backend_context_created = false;
    SdkResult sdk_result = CreateTracked(sdk, flow.backend, backend_context_created, [&](SdkBackend&) {
        return sdk.CreateOpticalFlowContext(flow, &context->optical_flow);
    });
    if (sdk_result != SDK_OK) {
        // The SDK can fail after its backend context already exists. The created flag is still
        // false then, so the general teardown would skip this context and it has to be destroyed
        // here, before its backend goes away.
        if (backend_context_created) {
            sdk.DestroyOpticalFlowContext(context->optical_flow);
        }
        context->optical_flow = nullptr;
        return fail(FromFfxResult(sdk_result));
    }
    context->optical_flow_created = true;

    SdkFrameInterpolationDescription interpolation{};
    interpolation.flags = SdkInterpolationFlags(create_info->flags);
    interpolation.max_render_width = create_info->maxRenderSize.width;
    interpolation.max_render_height = create_info->maxRenderSize.height;
    interpolation.display_width = create_info->displaySize.width;
    interpolation.display_height = create_info->displaySize.height;
    interpolation.back_buffer_format = output_format;
    interpolation.previous_interpolation_source_format = source_format;
    interpolation.backend = context->interpolation_backend.backend;
    sdk_result = CreateTracked(sdk, interpolation.backend, backend_context_created, [&](SdkBackend&) {
        return sdk.CreateFrameInterpolationContext(interpolation, &context->interpolation);
    });
    if (sdk_result != SDK_OK) {
        // Same partial-failure cleanup as for optical flow; the finished optical-flow context is
        // released by the helper.
        if (backend_context_created) {
            sdk.DestroyFrameInterpolationContext(context->interpolation);
        }
        context->interpolation = nullptr;
        return fail(FromFfxResult(sdk_result));
    }
    context->interpolation_created = true;

    // The SDK describes the shared images per context, so both contexts must exist before these
    // can be queried.
    SdkResourceDescription flow_shared[2]{};
    SdkResourceDescription interpolation_shared[3]{};
    sdk_result = sdk.GetOpticalFlowSharedResources(context->optical_flow, flow_shared);
    if (sdk_result == SDK_OK) {
        sdk_result = sdk.GetFrameInterpolationSharedResources(context->interpolation, interpolation_shared);
    }
    if (sdk_result != SDK_OK) {
        return fail(FromFfxResult(sdk_result));
    }
    // Listed in slot order: two optical-flow images, then three interpolation images.
    const SdkResourceDescription* descriptions[5] = {&flow_shared[0], &flow_shared[1], &interpolation_shared[0],
                                                     &interpolation_shared[1], &interpolation_shared[2]};
    for (int i = 0; i < 5; ++i) {
        result = CreateOwnedImage(context->device_info, *descriptions[i], OWNED_IMAGE_NAMES[i], context->images[i]);
        if (result != FFX_VK_PORTABLE_OK) {
            return fail(result);
        }
    }
    *out = context;
    return FFX_VK_PORTABLE_OK;
}

// Records two passes into the caller's command buffer: optical flow on the source image, then the
// interpolation prepare on depth and motion vectors. The context's frame state changes after both
// succeed, so an error leaves the previous values in place.
extern "C" FfxVkPortableResult ffxVkPortableFrameGenerationContextPrepare(
    FfxVkPortableFrameGenerationContext* context, const FfxVkPortableFrameGenerationPrepareInfo* p,
    const FfxVkPortableImage* source) {
    if (context == nullptr || p == nullptr || source == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    // The liveness test must stay first, since the other conditions read the context's fields and
    // short-circuiting protects them.
    if (!IsLive(context, FRAME_GENERATION_TAG) || !context->optical_flow_created || !context->interpolation_created ||
        ffxVkPortableValidateFrameGenerationPrepareInfo(&context->create_info, p) != 0 ||
        !SourceImageUsable(source, context->create_info.interpolationSourceFormat,
                           context->create_info.displaySize, SOURCE_USAGE)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    std::lock_guard lock{context->mutex};
    Fsr3Sdk& sdk = CurrentFsr3Sdk();
    // Reads the history flag at the time of each call. During the first prepare it stays false for
    // all five images, because it is set after both passes.
    const auto owned = [&](int slot) { return OwnedSdkImage(context->images[slot], context->history_started); };

    SdkOpticalFlowDispatch flow{};
    flow.command_list = p->commandBuffer;
    flow.color = CallerImage(*source, L"portable FSR3 FI interpolation source");
    flow.optical_flow_vector = owned(OPTICAL_FLOW_VECTOR);
    flow.optical_flow_scene_change_detection = owned(OPTICAL_FLOW_SCENE_CHANGE);
    flow.reset = p->reset != 0;
    flow.backbuffer_transfer_function = KnownTransferFunction(p->backBufferTransferFunction);
    flow.min_luminance = p->minLuminance;
    flow.max_luminance = p->maxLuminance;
    SdkResult result = sdk.DispatchOpticalFlow(context->optical_flow, flow);
    if (result != SDK_OK) {
        return FromFfxResult(result);
    }

    SdkFrameInterpolationPrepare prepare{};
    prepare.command_list = p->commandBuffer;
    prepare.render_width = p->renderSize.width;
    prepare.render_height = p->renderSize.height;
    prepare.jitter_x = p->jitterOffsetX;
    prepare.jitter_y = p->jitterOffsetY;
    prepare.motion_vector_scale_x = p->motionVectorScaleX;
    prepare.motion_vector_scale_y = p->motionVectorScaleY;
    prepare.frame_time_delta = p->frameTimeDelta;
    prepare.camera_near = p->cameraNear;
    prepare.camera_far = p->cameraFar;
    prepare.view_space_to_meters_factor = p->viewSpaceToMetersFactor;
    prepare.camera_fov_angle_vertical = p->cameraFovAngleVertical;
    prepare.depth = CallerImage(p->depth, L"portable FSR3 FI depth");
    prepare.motion_vectors = CallerImage(p->motionVectors, L"portable FSR3 FI motion vectors");
    prepare.frame_id = p->frameID;
    prepare.dilated_depth = owned(DILATED_DEPTH);
    prepare.dilated_motion_vectors = owned(DILATED_MOTION);
    prepare.reconstructed_previous_depth = owned(PREVIOUS_DEPTH);
    // The byte count comes from the destination array, so the copy cannot overrun the SDK
    // structure.
    std::memcpy(prepare.camera_position, p->cameraPosition, sizeof prepare.camera_position);
    std::memcpy(prepare.camera_up, p->cameraUp, sizeof prepare.camera_up);
    std::memcpy(prepare.camera_right, p->cameraRight, sizeof prepare.camera_right);
    std::memcpy(prepare.camera_forward, p->cameraForward, sizeof prepare.camera_forward);
    result = sdk.PrepareFrameInterpolation(context->interpolation, prepare);
    if (result != SDK_OK) {
        return FromFfxResult(result);
    }
    context->history_started = true;
    context->prepared = true;
    // Rearms the context for one dispatch, even if the frame ID is the same as before.
    context->dispatched = false;
    context->prepared_frame_id = p->frameID;
    context->prepared_render_size = p->renderSize;
    context->prepared_source = source->image;
    context->prepared_reset = p->reset != 0;
    return FFX_VK_PORTABLE_OK;
}

// Second half of a frame: it combines the caller's colour images with the flow, dilated depth and
// motion that the matching prepare recorded.
extern "C" FfxVkPortableResult ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext* context, const FfxVkPortableFrameGenerationDispatchInfo* d) {
    if (context == nullptr || d == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT;
    }
    if (!IsLive(context, FRAME_GENERATION_TAG) || !context->interpolation_created ||
        ffxVkPortableValidateFrameGenerationDispatchInfo(&context->create_info, d) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    std::lock_guard lock{context->mutex};
    // Checked under the lock because prepare writes these fields. After preparing frame 7, a
    // dispatch for 7 succeeds once; a second one for 7, or one for 8, is refused.
    if (!context->prepared || context->dispatched || d->frameID != context->prepared_frame_id) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const FfxVkPortableFrameGenerationCreateInfo& create = context->create_info;
    const bool hudless = d->hudlessColor.image != VK_NULL_HANDLE;
    const FfxVkPortableImage& source = hudless ? d->hudlessColor : d->presentColor;
    // The source must be the very image the optical flow was computed from, otherwise the motion
    // would describe different content. If prepare was given the HUD-less image, the dispatch must
    // supply it too. The present image is held to the same format, size and usage rules either
    // way.
    if (!SourceImageUsable(&source, create.interpolationSourceFormat, create.displaySize, SOURCE_USAGE) ||
        source.image != context->prepared_source ||
        !SourceImageUsable(&d->presentColor, create.interpolationSourceFormat, create.displaySize,
                           SOURCE_USAGE) ||
        !SourceImageUsable(&d->output, create.outputFormat, create.displaySize, OUTPUT_USAGE)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const auto owned = [&](int slot) { return OwnedSdkImage(context->images[slot], context->history_started); };
    SdkFrameInterpolationDispatch sdk{};
    sdk.command_list = d->commandBuffer;
    sdk.display_width = d->displaySize.width;
    sdk.display_height = d->displaySize.height;
    sdk.render_width = context->prepared_render_size.width;
    sdk.render_height = context->prepared_render_size.height;
    sdk.present_color = CallerImage(d->presentColor, L"portable FSR3 FI present color");
    sdk.hudless_color = CallerImage(d->hudlessColor, L"portable FSR3 FI HUDless color");
    sdk.output = CallerImage(d->output, L"portable FSR3 FI output");
    sdk.rect_x = d->interpolationRect.x;
    sdk.rect_y = d->interpolationRect.y;
    sdk.rect_width = d->interpolationRect.width;
    sdk.rect_height = d->interpolationRect.height;
    sdk.optical_flow_vector = owned(OPTICAL_FLOW_VECTOR);
    sdk.optical_flow_scene_change_detection = owned(OPTICAL_FLOW_SCENE_CHANGE);
    // Taken from the description the image was created with, so these sizes follow what the SDK
    // asked for.
    sdk.optical_flow_buffer_width = context->images[OPTICAL_FLOW_VECTOR].description.width;
    sdk.optical_flow_buffer_height = context->images[OPTICAL_FLOW_VECTOR].description.height;
    // Reciprocal of this dispatch's display size, about 0.00052 for a width of 1920. Validation
    // has already refused a zero extent, so the division is defined.
    sdk.optical_flow_scale_x = 1.0f / static_cast<float>(d->displaySize.width);
    sdk.optical_flow_scale_y = 1.0f / static_cast<float>(d->displaySize.height);
    sdk.optical_flow_block_size = 8;
    sdk.camera_near = d->cameraNear;
    sdk.camera_far = d->cameraFar;
    sdk.camera_fov_angle_vertical = d->cameraFovAngleVertical;
    sdk.view_space_to_meters_factor = d->viewSpaceToMetersFactor;
    sdk.frame_time_delta = d->frameTimeDelta;
    // A reset requested at either half of the frame counts, so one given only to prepare still
    // reaches the interpolation pass.
    sdk.reset = d->reset != 0 || context->prepared_reset;
    sdk.backbuffer_transfer_function = d->backBufferTransferFunction;
    sdk.min_luminance = d->minLuminance;
    sdk.max_luminance = d->maxLuminance;
    sdk.frame_id = d->frameID;
    sdk.dilated_depth = owned(DILATED_DEPTH);
    sdk.dilated_motion_vectors = owned(DILATED_MOTION);
    sdk.reconstructed_previous_depth = owned(PREVIOUS_DEPTH);
    sdk.distortion_field = CallerImage(d->distortionField, L"portable FSR3 FI distortion field");
    const SdkResult result = CurrentFsr3Sdk().DispatchFrameInterpolation(context->interpolation, sdk);
    // Only success uses up the prepared frame.
    if (result == SDK_OK) {
        context->dispatched = true;
    }
    return FromFfxResult(result);
}

// The shared helper receives the tag and a callback, which applies the same release order as a
// failed creation and passes its result back.
extern "C" FfxVkPortableResult ffxVkPortableFrameGenerationContextDestroy(
    FfxVkPortableFrameGenerationContext* context) {
    return DestroyContext(context, FRAME_GENERATION_TAG, [](FfxVkPortableFrameGenerationContext& live) {
        return ReleaseContents(CurrentFsr3Sdk(), live);
    });
}
