// The outside providers the temporal upscaler hands its frames to, behind one seam: the portable
// FSR 3 layer's entry points, a maker of FSR 4 providers and the DLSS provider. The defaults call
// the real ones; tests install fakes that keep what they were given.
#pragma once

#include <memory>
#include <string>

#include "common/types.h"
#include "fsr4/ffx_vk_portable.h"
#include "video_core/renderer_vulkan/vk_dlss.h"
#include "video_core/renderer_vulkan/vk_fsr4.h"

namespace Vulkan {

class Instance;
class Scheduler;

class UpscalerProviders {
public:
    // One FSR 4 provider, alive from one change of the upscaler setting to the next.
    class Fsr4 {
    public:
        virtual ~Fsr4() = default;
        virtual bool Record(const Fsr4Upscaler::Frame& frame) = 0;
        // Null when there is no problem; valid until the next Record.
        virtual const char* Problem() const = 0;
        virtual bool Fatal() const = 0;
    };

    // The DLSS provider of the run.
    class DlssProvider {
    public:
        virtual ~DlssProvider() = default;
        virtual bool Available() const = 0;
        virtual const std::string& Problem() const = 0;
        virtual bool HasFeature(const Dlss::FeatureDesc& desc) const = 0;
        virtual bool CreateFeature(VkCommandBuffer command_buffer, const Dlss::FeatureDesc& desc) = 0;
        virtual bool Evaluate(VkCommandBuffer command_buffer, const Dlss::Frame& frame) = 0;
        virtual void ReleaseFeature() = 0;
    };

    virtual ~UpscalerProviders() = default;

    // The portable FSR 3 layer: whether this build can make its contexts at all, and the line,
    // said once per process, that it cannot.
    virtual bool Fsr3Available();
    virtual void ReportFsr3Unavailable();
    virtual u64 ValidateCreateInfo(const FfxVkPortableUpscaleCreateInfo& create_info);
    virtual u64 ValidateDispatchInfo(const FfxVkPortableUpscaleCreateInfo& create_info,
                                     const FfxVkPortableUpscaleDispatchInfo& dispatch_info);
    virtual const char* IssueName(u64 issue);
    virtual FfxVkPortableResult CreateContext(const FfxVkPortableDeviceInfo& device_info,
                                              const FfxVkPortableUpscaleCreateInfo& create_info,
                                              FfxVkPortableUpscaleContext** context);
    virtual FfxVkPortableResult MemoryUsage(FfxVkPortableUpscaleContext* context,
                                            FfxVkPortableMemoryUsage& usage);
    virtual FfxVkPortableResult RecordDispatch(FfxVkPortableUpscaleContext* context,
                                               const FfxVkPortableUpscaleDispatchInfo& dispatch_info);
    virtual FfxVkPortableResult DestroyContext(FfxVkPortableUpscaleContext* context);

    // Whether the device offers what FSR 4 needs (with `fsr411`, also what FSR 4.1.1 needs).
    virtual bool Fsr4Capable(const Instance& instance, bool fsr411);
    // A new FSR 4 provider; null when this build has none.
    virtual std::unique_ptr<Fsr4> MakeFsr4(const Instance& instance, Scheduler& scheduler);
    // The DLSS provider, or null when the run has none.
    virtual DlssProvider* Dlss();
};

// The providers in force: the installed ones, else the defaults.
UpscalerProviders& CurrentUpscalerProviders();
// Installs `providers` (null restores the defaults); returns the ones installed before.
UpscalerProviders* InstallUpscalerProviders(UpscalerProviders* providers);

} // namespace Vulkan
