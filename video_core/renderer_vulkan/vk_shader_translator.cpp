/*
 * Turns guest shader code into SPIR-V, through the built-in recompiler or a translator from an
 * installed factory. Translation can be split in two: TranslateForLater returns an object whose
 * Emit delivers the words afterwards. The recompiler postpones the emission itself, while the base
 * class translates at once and stores the finished words.
 */
#include "video_core/renderer_vulkan/vk_shader_translator.h"

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"

namespace Vulkan {

namespace {

// A function-local static is constructed at first use, so a factory can be installed even during
// static initialisation. It is empty until then.
ShaderTranslatorFactory& InstalledFactory() {
    static ShaderTranslatorFactory factory;
    return factory;
}

// SPIR-V emitted with the translation, handed out later.
class EmittedShader final : public TranslatedShader {
public:
    EmittedShader(std::vector<u32> words_, const Shader::Backend::Bindings& after_)
        : words{std::move(words_)}, after{after_} {}

    // The incoming bindings are overwritten, not continued, because the words were numbered at
    // translation time. The words are moved out, so Emit is good for one call.
    std::vector<u32> Emit(Shader::Backend::Bindings& bindings) override {
        bindings = after;
        return std::move(words);
    }

private:
    std::vector<u32> words;
    Shader::Backend::Bindings after;
};

// The recompiler's IR of one program and the state its emission reads.
class RecompiledShader final : public TranslatedShader {
public:
    // Members are initialised in declaration order, and TranslateProgram uses `stage` and
    // `profile`; `program` must therefore stay declared after them.
    RecompiledShader(std::span<const u32> code, Shader::Pools& pools, Shader::Info& info,
                     const Shader::RuntimeInfo& runtime_info, const Shader::Profile& profile_,
                     const Shader::Backend::SPIRV::HostSupport& host_)
        : profile{profile_}, host{host_}, stage{runtime_info},
          program{Shader::TranslateProgram(code, pools, info, stage, profile)} {}

    std::vector<u32> Emit(Shader::Backend::Bindings& bindings) override {
        return Shader::Backend::SPIRV::EmitSPIRV(profile, stage, program, bindings, host);
    }

private:
    // Held by value so that a later Emit does not depend on the caller's profile still existing.
    Shader::Profile profile;
    Shader::Backend::SPIRV::HostSupport host;
    // The tessellation and clip-distance passes complete the stage state the module uses.
    Shader::RuntimeInfo stage;
    Shader::IR::Program program;
};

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
        return RecompiledShader{code, Pools(), info, runtime_info, profile, host}.Emit(bindings);
    }

    // The bindings are ignored because Emit receives the current ones. The result must be emitted
    // before the same pools serve another translation, which would empty them under its IR.
    std::unique_ptr<TranslatedShader> TranslateForLater(
        std::span<const u32> code, Shader::Info& info, const Shader::RuntimeInfo& runtime_info,
        const Shader::Profile& profile, const Shader::Backend::Bindings&) override {
        return std::make_unique<RecompiledShader>(code, Pools(), info, runtime_info, profile, host);
    }

private:
    // Null returns to the translator's own pools. Lent pools are not owned and must outlive the
    // shaders translated into them.
    void LendPools(Shader::Pools* pools_) override {
        lent = pools_;
    }

    Shader::Pools& Pools() {
        return lent != nullptr ? *lent : pools;
    }

private:
    Shader::Backend::SPIRV::HostSupport host;
    Shader::Pools pools;
    Shader::Pools* lent = nullptr;
};

} // namespace

// Fallback for translators that implement only Translate. It works on a duplicate of the bindings,
// so the caller's stay unchanged until Emit hands over the advanced ones.
std::unique_ptr<TranslatedShader> ShaderTranslator::TranslateForLater(
    std::span<const u32> code, Shader::Info& info, const Shader::RuntimeInfo& runtime_info,
    const Shader::Profile& profile, const Shader::Backend::Bindings& bindings) {
    Shader::Backend::Bindings after = bindings;
    std::vector<u32> words = Translate(code, info, runtime_info, profile, after);
    return std::make_unique<EmittedShader>(std::move(words), after);
}

// Affects only translators made afterwards; an empty factory brings the recompiler back.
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
