// Guest shader code to SPIR-V for the pipeline cache: the recompiler's translation into IR and its
// SPIR-V emission behind one seam. Tests install a factory of their own; without one the
// recompiler serves. Each compiling thread makes its own translator, which keeps the IR pools of
// its translations.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
struct Pools;
}

namespace Vulkan {

class Instance;

// A translation whose SPIR-V is emitted later, on any thread. It keeps what the emission reads:
// the Info it filled, the stage state, and the IR in the pools lent to its translator when it was
// made, which must outlive it.
class TranslatedShader {
public:
    virtual ~TranslatedShader() = default;

    // The SPIR-V; advances `bindings` past the stage's resources. Called once.
    virtual std::vector<u32> Emit(Shader::Backend::Bindings& bindings) = 0;
};

class ShaderTranslator {
public:
    virtual ~ShaderTranslator() = default;

    // The SPIR-V of `code` compiled for the stage state `runtime_info`. Fills `info` with what the
    // program uses and advances `bindings` past the stage's resources.
    virtual std::vector<u32> Translate(std::span<const u32> code, Shader::Info& info,
                                       const Shader::RuntimeInfo& runtime_info,
                                       const Shader::Profile& profile,
                                       Shader::Backend::Bindings& bindings) = 0;

    // Translates `code` now, filling `info` as Translate does, and leaves the emission from the
    // stage's `bindings` to the result. The IR lives in the lent pools (lend them first). A
    // translator without IR emits at once.
    virtual std::unique_ptr<TranslatedShader> TranslateForLater(
        std::span<const u32> code, Shader::Info& info, const Shader::RuntimeInfo& runtime_info,
        const Shader::Profile& profile, const Shader::Backend::Bindings& bindings);

    // IR pools the next translations use instead of the translator's own, until null is lent;
    // a translator without IR ignores them.
    virtual void LendPools(Shader::Pools*) {}
};

using ShaderTranslatorFactory = std::function<std::unique_ptr<ShaderTranslator>()>;

// Installs the factory; set before pipeline caches exist (an empty one restores the recompiler).
void SetShaderTranslatorFactory(ShaderTranslatorFactory factory);

// A translator from the installed factory, else the recompiler's, which emits for what the
// device offers.
std::unique_ptr<ShaderTranslator> MakeShaderTranslator(const Instance& instance);

} // namespace Vulkan
