// Which seam the layer calls: the build's own, or one a test installed.
#include <atomic>

#include "fsr4/ffx_vk_portable_sdk.h"

namespace FfxPortable {

// Defined by the build's seam: the SDK adapter, or the answer "unavailable" without the SDK.
Fsr3Sdk& BuildFsr3Sdk();

namespace {
std::atomic<Fsr3Sdk*> installed{nullptr};
}

Fsr3Sdk& CurrentFsr3Sdk() {
    Fsr3Sdk* sdk = installed.load(std::memory_order_acquire);
    return sdk != nullptr ? *sdk : BuildFsr3Sdk();
}

Fsr3Sdk* InstallFsr3Sdk(Fsr3Sdk* sdk) {
    return installed.exchange(sdk, std::memory_order_acq_rel);
}

} // namespace FfxPortable
