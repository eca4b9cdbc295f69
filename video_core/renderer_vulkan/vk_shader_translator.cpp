#include "video_core/renderer_vulkan/vk_shader_translator.h"

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"

namespace Vulkan {

namespace {

ShaderTranslatorFactory& InstalledFactory() {
    static ShaderTranslatorFactory factory;
    return factory;
}

// The recompiler: its IR lives in pools that each translation empties, so the translator serves
// one compile at a time.
class RecompilerTranslator final : public ShaderTranslator {
public:
    explicit RecompilerTranslator(const Instance& instance)
        : host{Shader::Backend::SPIRV::MakeHostSupport(ShaderDeviceProperties(instance))} {}

    std::vector<u32> Translate(std::span<const u32> code, Shader::Info& info,
                               const Shader::RuntimeInfo& runtime_info,
                               const Shader::Profile& profile,
                               Shader::Backend::Bindings& bindings) override {
        // The tessellation and clip-distance passes complete the stage state the module uses.
        Shader::RuntimeInfo stage = runtime_info;
        const Shader::IR::Program program =
            Shader::TranslateProgram(code, lent != nullptr ? *lent : pools, info, stage, profile);
        return Shader::Backend::SPIRV::EmitSPIRV(profile, stage, program, bindings, host);
    }

private:
    void LendPools(Shader::Pools* pools_) override {
        lent = pools_;
    }

private:
    Shader::Backend::SPIRV::HostSupport host;
    Shader::Pools pools;
    Shader::Pools* lent = nullptr;
};

} // namespace

void SetShaderTranslatorFactory(ShaderTranslatorFactory factory) {
    InstalledFactory() = std::move(factory);
}

std::unique_ptr<ShaderTranslator> MakeShaderTranslator(const Instance& instance) {
    if (const ShaderTranslatorFactory& factory = InstalledFactory()) {
        return factory();
    }
    return std::make_unique<RecompilerTranslator>(instance);
}

} // namespace Vulkan
