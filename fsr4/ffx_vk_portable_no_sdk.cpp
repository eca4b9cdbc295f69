// The seam of a build without the effect SDK: it says the effects are unavailable, and the layer
// stops every context creation at that answer, so nothing else here is ever asked.
#include "fsr4/ffx_vk_portable_sdk.h"

namespace FfxPortable {

namespace {

// Holds no state, and no method reads its arguments or writes through an out-pointer, so a caller
// must check the result before it uses an output. Methods that return an SdkResult give one
// non-zero code, which can't be mistaken for SDK_OK.
class NoSdk final : public Fsr3Sdk {
public:
    // Upscale creation asks this before it allocates a context; with true it would go on to
    // ScratchSize and CreateBackend below.
    bool Available() const override {
        return false;
    }
    size_t ScratchSize(VkPhysicalDevice, size_t) override {
        return 0;
    }
    SdkResult CreateBackend(const SdkDevice&, void*, size_t, size_t, SdkBackend*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    // Null here is not callable, so CreateTracked must not run over this seam: it would keep null
    // as the original entry.
    CreateBackendContextEntry GetCreateBackendContext(const SdkBackend&) override {
        return nullptr;
    }
    void SetCreateBackendContext(SdkBackend&, CreateBackendContextEntry) override {}
    // 0 is the interface's answer for a format that has no SDK equivalent.
    uint32_t SurfaceFormat(VkFormat) override {
        return 0;
    }
    SdkResult CreateUpscaleContext(const SdkUpscaleDescription&, SdkContext*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult GetUpscaleSharedResources(SdkContext, SdkResourceDescription*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult GetUpscaleMemoryUsage(SdkContext, uint64_t*, uint64_t*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult DispatchUpscale(SdkContext, const SdkUpscaleDispatch&) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    // An error rather than success, since CreateUpscaleContext above hands out no handle that
    // could be released.
    SdkResult DestroyUpscaleContext(SdkContext) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult CreateOpticalFlowContext(const SdkOpticalFlowDescription&, SdkContext*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult GetOpticalFlowSharedResources(SdkContext, SdkResourceDescription*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult DispatchOpticalFlow(SdkContext, const SdkOpticalFlowDispatch&) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult DestroyOpticalFlowContext(SdkContext) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult CreateFrameInterpolationContext(const SdkFrameInterpolationDescription&, SdkContext*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult GetFrameInterpolationSharedResources(SdkContext, SdkResourceDescription*) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult PrepareFrameInterpolation(SdkContext, const SdkFrameInterpolationPrepare&) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult DispatchFrameInterpolation(SdkContext, const SdkFrameInterpolationDispatch&) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
    SdkResult DestroyFrameInterpolationContext(SdkContext) override {
        return SDK_ERROR_INCOMPLETE_INTERFACE;
    }
};

} // namespace

// The static is built on the first call, which C++ makes thread-safe, and the reference stays
// valid until static destruction at exit. This needs external linkage, unlike the class, because
// CurrentFsr3Sdk calls it from another source file whenever no seam is installed.
Fsr3Sdk& BuildFsr3Sdk() {
    static NoSdk sdk;
    return sdk;
}

} // namespace FfxPortable
