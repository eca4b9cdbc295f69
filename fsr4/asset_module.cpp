#include "fsr4/asset_module.h"

#include <memory>

#include <spirv-tools/libspirv.h>
#include <vulkan/vulkan_core.h>

namespace Vulkan {

namespace {

// The newest SPIR-V environment the device takes: a module of a later SPIR-V version is refused.
spv_target_env TargetOf(uint32_t api_version) {
    const uint32_t minor = VK_API_VERSION_MINOR(api_version);
    if (VK_API_VERSION_MAJOR(api_version) > 1 || minor >= 3) {
        return SPV_ENV_VULKAN_1_3;
    }
    return minor == 2 ? SPV_ENV_VULKAN_1_2 : minor == 1 ? SPV_ENV_VULKAN_1_1 : SPV_ENV_VULKAN_1_0;
}

} // namespace

bool ValidAssetModule(const uint32_t* words, size_t word_count, uint32_t api_version) {
    if (words == nullptr || word_count == 0) {
        return false;
    }
    const std::unique_ptr<spv_context_t, void (*)(spv_context)> context{spvContextCreate(TargetOf(api_version)),
                                                                        spvContextDestroy};
    const std::unique_ptr<spv_validator_options_t, void (*)(spv_validator_options)> options{
        spvValidatorOptionsCreate(), spvValidatorOptionsDestroy};
    if (!context || !options) {
        return false;
    }
    // Assets may be built with relaxed or scalar block layouts, which the device may allow; layout
    // rules decide what the data means, not whether the driver can take the module.
    spvValidatorOptionsSetSkipBlockLayout(options.get(), true);
    spv_const_binary_t binary{words, word_count};
    return spvValidateWithOptions(context.get(), options.get(), &binary, nullptr) == SPV_SUCCESS;
}

} // namespace Vulkan
