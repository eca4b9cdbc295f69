#include "video_core/renderer_vulkan/vk_shader_translator.h"

#include "common/assert.h"

namespace Vulkan {

namespace {

ShaderTranslatorFactory& InstalledFactory() {
    static ShaderTranslatorFactory factory;
    return factory;
}

class MissingTranslator final : public ShaderTranslator {
public:
    std::vector<u32> Translate(std::span<const u32>, Shader::Info& info,
                               const Shader::RuntimeInfo&, const Shader::Profile&,
                               Shader::Backend::Bindings&) override {
        UNREACHABLE_MSG("No shader translator for {} shader {:#x}", info.stage, info.pgm_hash);
    }
};

} // namespace

void SetShaderTranslatorFactory(ShaderTranslatorFactory factory) {
    InstalledFactory() = std::move(factory);
}

std::unique_ptr<ShaderTranslator> MakeShaderTranslator() {
    if (const ShaderTranslatorFactory& factory = InstalledFactory()) {
        return factory();
    }
    return std::make_unique<MissingTranslator>();
}

} // namespace Vulkan
