/*
 * Forwards the upscaler's calls to the FSR 3, FSR 4 and DLSS back ends through one replaceable
 * object. CurrentUpscalerProviders returns the installed object, or a built-in default when there
 * is none, and InstallUpscalerProviders swaps it atomically. The FSR 3 methods pass straight to
 * the portable SDK functions, while FSR 4 and DLSS are reached through small adapter classes.
 */
#include "video_core/renderer_vulkan/vk_upscaler_providers.h"

#include <atomic>

#include "fsr4/ffx_vk_portable_internal.h"
#include "fsr4/ffx_vk_portable_sdk.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

// Owns its Fsr4Upscaler, so each object from MakeFsr4 has a separate upscaler that ends with it.
class RealFsr4 final : public UpscalerProviders::Fsr4 {
public:
    RealFsr4(const Instance& instance, Scheduler& scheduler) : provider{instance, scheduler} {}
    bool Record(const Fsr4Upscaler::Frame& frame) override {
        return provider.Record(frame);
    }
    const char* Problem() const override {
        return provider.Problem();
    }
    bool Fatal() const override {
        return provider.Fatal();
    }

private:
    Fsr4Upscaler provider;
};

// Only borrows the Dlss object, which must outlive the adapter. Destroying the adapter releases no
// feature.
class RealDlss final : public UpscalerProviders::DlssProvider {
public:
    explicit RealDlss(Vulkan::Dlss& dlss) : dlss{dlss} {}
    bool Available() const override {
        return dlss.Available();
    }
    const std::string& Problem() const override {
        return dlss.Problem();
    }
    bool HasFeature(const Dlss::FeatureDesc& desc) const override {
        return dlss.HasFeature(desc);
    }
    bool CreateFeature(VkCommandBuffer command_buffer, const Dlss::FeatureDesc& desc) override {
        return dlss.CreateFeature(command_buffer, desc);
    }
    bool Evaluate(VkCommandBuffer command_buffer, const Dlss::Frame& frame) override {
        return dlss.Evaluate(command_buffer, frame);
    }
    void ReleaseFeature() override {
        dlss.ReleaseFeature();
    }

private:
    Vulkan::Dlss& dlss;
};

// Null means the defaults are in use. The pointer is not owned: nothing here deletes what it
// points to.
std::atomic<UpscalerProviders*> installed{nullptr};

} // namespace

bool UpscalerProviders::Fsr3Available() {
    return FfxPortable::CurrentFsr3Sdk().Available();
}

void UpscalerProviders::ReportFsr3Unavailable() {
    FfxPortable::ReportSdkUnavailable();
}

u64 UpscalerProviders::ValidateCreateInfo(const FfxVkPortableUpscaleCreateInfo& create_info) {
    return ffxVkPortableValidateUpscaleCreateInfo(&create_info);
}

// A dispatch is checked against the create info of its context, so pass the same one the context
// was made with.
u64 UpscalerProviders::ValidateDispatchInfo(const FfxVkPortableUpscaleCreateInfo& create_info,
                                            const FfxVkPortableUpscaleDispatchInfo& dispatch_info) {
    return ffxVkPortableValidateUpscaleDispatchInfo(&create_info, &dispatch_info);
}

const char* UpscalerProviders::IssueName(u64 issue) {
    return ffxVkPortableValidationIssueName(issue);
}

// The new context comes back through the last parameter and is given up again with DestroyContext.
FfxVkPortableResult UpscalerProviders::CreateContext(
    const FfxVkPortableDeviceInfo& device_info, const FfxVkPortableUpscaleCreateInfo& create_info,
    FfxVkPortableUpscaleContext** context) {
    return ffxVkPortableUpscaleContextCreate(&device_info, &create_info, context);
}

FfxVkPortableResult UpscalerProviders::MemoryUsage(FfxVkPortableUpscaleContext* context,
                                                   FfxVkPortableMemoryUsage& usage) {
    return ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage);
}

FfxVkPortableResult UpscalerProviders::RecordDispatch(
    FfxVkPortableUpscaleContext* context, const FfxVkPortableUpscaleDispatchInfo& dispatch_info) {
    return ffxVkPortableUpscaleContextRecordDispatch(context, &dispatch_info);
}

FfxVkPortableResult UpscalerProviders::DestroyContext(FfxVkPortableUpscaleContext* context) {
    return ffxVkPortableUpscaleContextDestroy(context);
}

// Every feature in the first test is required in both cases. With fsr411 set, the device must also
// support mixed float dot products, so a device without them can pass for false and fail for true.
bool UpscalerProviders::Fsr4Capable(const Instance& instance, bool fsr411) {
    const auto& vk12 = instance.GetVk12Features();
    const auto& vk13 = instance.GetVk13Features();
    const auto& features = instance.GetFeatures();
    const bool fsr4 = vk12.shaderFloat16 && vk12.shaderInt8 && features.shaderInt16 &&
                      vk13.shaderIntegerDotProduct && instance.IsComputeShaderDerivativesSupported() &&
                      instance.GetComputeShaderDerivativesFeatures().computeDerivativeGroupLinear &&
                      features.shaderStorageImageExtendedFormats;
    return fsr4 && (!fsr411 || instance.IsMixedFloatDotProductSupported());
}

std::unique_ptr<UpscalerProviders::Fsr4> UpscalerProviders::MakeFsr4(const Instance& instance,
                                                                     Scheduler& scheduler) {
    return std::make_unique<RealFsr4>(instance, scheduler);
}

UpscalerProviders::DlssProvider* UpscalerProviders::Dlss() {
    // The qualified name is needed because inside this class Dlss means this method.
    Vulkan::Dlss* dlss = Vulkan::Dlss::Get();
    if (dlss == nullptr) {
        return nullptr;
    }
    // Built on the first call that finds a Dlss object, and tied to that object from then on.
    // Earlier calls return null and leave the adapter unbuilt, so a later call can still succeed.
    static RealDlss real{*dlss};
    return &real;
}

UpscalerProviders& CurrentUpscalerProviders() {
    static UpscalerProviders defaults;
    // The acquire load pairs with the exchange below, so a thread that sees a new pointer also
    // sees the object as it was set up before installation.
    UpscalerProviders* providers = installed.load(std::memory_order_acquire);
    return providers != nullptr ? *providers : defaults;
}

// Returns the previous pointer so that a caller can put it back later; null brings the defaults
// back. The installed object must stay alive while other code may still use it.
UpscalerProviders* InstallUpscalerProviders(UpscalerProviders* providers) {
    return installed.exchange(providers, std::memory_order_acq_rel);
}

} // namespace Vulkan
