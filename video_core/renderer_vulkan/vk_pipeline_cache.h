// The pipeline cache: the guest shader programs with their compiled permutations, the graphics and
// compute pipelines built from them, and the shader files around them (dumps for inspection and
// patches that replace emitted SPIR-V).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/stage.h"

namespace Vulkan {

class PipelineCache {
public:
    // ---- Shader files ----

    // Writes `code` to "<stage>_<hash>_<perm>.<ext>" in the shader dump directory when
    // ORVEX_DUMP_SHADERS is on; nothing otherwise.
    static void DumpShader(std::span<const u32> code, u64 hash, Shader::HwStage stage,
                           size_t perm_idx, std::string_view ext);

    // The words of the patch file "<stage>_<hash>_<perm>.<ext>" in the shader patch directory.
    // Nothing when there is none; a file larger than MaxPatchBytes or without the SPIR-V magic word
    // is ignored with a warning.
    static std::optional<std::vector<u32>> GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                          size_t perm_idx, std::string_view ext);

    // The SPIR-V a compile path builds its module from: the permutation's patch when there is one
    // (a patch exists to replace what the recompiler emits), else `spirv` itself.
    static std::vector<u32> PatchedSpirv(std::vector<u32> spirv, u64 hash, Shader::HwStage stage,
                                         size_t perm_idx);

    // "<stage>_0x<hash as 16 hex digits>", with "_<perm>" when a permutation is given.
    static std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                     std::optional<size_t> perm = {});

    static constexpr u64 MaxPatchBytes = 16ull << 20;
    static constexpr u32 SpirvMagic = 0x07230203;
};

} // namespace Vulkan
