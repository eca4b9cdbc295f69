// The pipeline cache: the guest shader programs with their compiled permutations, the graphics and
// compute pipelines built from them, and the shader files around them (dumps for inspection and
// patches that replace emitted SPIR-V).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "shader_recompiler/stage.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

class ComputePipeline;
class GraphicsPipeline;
class Instance;
class Scheduler;

// One guest shader program: its record and its compiled permutations, each a module with the
// specialization it was compiled for. A permutation's index is its position in `modules`.
struct Program {
    struct Module {
        vk::ShaderModule module;
        Shader::StageSpecialization spec;
    };

    Shader::Info info;
    boost::container::small_vector<Module, 8> modules;
    u64 last_permut = 0;
    std::unique_ptr<Shader::Info> info_copy;
    bool failed = false;
    std::vector<Shader::StageSpecialization> failed_specs;

    void AddPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec);
    // Places the permutation at `index`, growing the list with empty entries up to it.
    void InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec, u64 index);
};

class PipelineCache {
public:
    PipelineCache(const Instance& instance, Scheduler& scheduler);
    ~PipelineCache();

    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    // ---- Programs and pipelines ----

    Program* FindProgram(u64 hash) const;
    Program& InsertProgram(u64 hash, std::unique_ptr<Program> program);

    GraphicsPipeline* FindGraphicsPipeline(const GraphicsPipelineKey& key) const;
    ComputePipeline* FindComputePipeline(ComputePipelineKey key) const;
    // Stores a pipeline with the modules it was built from, so that replacing one of those modules
    // makes it be rebuilt.
    GraphicsPipeline& InsertGraphicsPipeline(const GraphicsPipelineKey& key,
                                             std::unique_ptr<GraphicsPipeline> pipeline,
                                             std::span<const vk::ShaderModule> modules);
    ComputePipeline& InsertComputePipeline(ComputePipelineKey key,
                                           std::unique_ptr<ComputePipeline> pipeline,
                                           vk::ShaderModule module);

    // Compiles `spv_code` in place of every permutation whose module is `module`, and drops the
    // pipelines built with `module` so that they are rebuilt on their next use; the dropped ones are
    // destroyed once the GPU is done with them. Returns the last new module and whether any
    // permutation was replaced. Compilations in flight must be published first.
    std::pair<vk::ShaderModule, bool> ReplaceShader(vk::ShaderModule module,
                                                    std::span<const u32> spv_code);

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

private:
    using PipelineRef = std::variant<GraphicsPipelineKey, ComputePipelineKey>;
    struct ModuleHash {
        std::size_t operator()(vk::ShaderModule module) const {
            return std::hash<VkShaderModule>{}(static_cast<VkShaderModule>(module));
        }
    };

    const Instance& instance;
    Scheduler& scheduler;
    tsl::robin_map<u64, std::unique_ptr<Program>> programs;
    tsl::robin_map<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>, GraphicsPipelineKeyHash>
        graphics_pipelines;
    tsl::robin_map<ComputePipelineKey, std::unique_ptr<ComputePipeline>> compute_pipelines;
    // The pipelines built with each module.
    tsl::robin_map<vk::ShaderModule, std::vector<PipelineRef>, ModuleHash> module_related_pipelines;
};

} // namespace Vulkan
