#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/settings.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

namespace fs = std::filesystem;

// A directory under the user's shader directory, made when missing.
fs::path ShaderSubdirectory(std::string_view name) {
    fs::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string ShaderFileName(u64 hash, Shader::HwStage stage, size_t perm_idx,
                           std::string_view ext) {
    return fmt::format("{}.{}", PipelineCache::GetShaderName(stage, hash, perm_idx), ext);
}

} // namespace

void Program::AddPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec) {
    modules.push_back({module, std::move(spec)});
}

void Program::InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec,
                           u64 index) {
    if (modules.size() <= index) {
        modules.resize(index + 1);
    }
    modules[index] = {module, std::move(spec)};
}

PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {}

PipelineCache::~PipelineCache() = default;

Program* PipelineCache::FindProgram(u64 hash) const {
    const auto it = programs.find(hash);
    return it == programs.end() ? nullptr : it->second.get();
}

Program& PipelineCache::InsertProgram(u64 hash, std::unique_ptr<Program> program) {
    return *(programs[hash] = std::move(program));
}

GraphicsPipeline* PipelineCache::FindGraphicsPipeline(const GraphicsPipelineKey& key) const {
    const auto it = graphics_pipelines.find(key);
    return it == graphics_pipelines.end() ? nullptr : it->second.get();
}

ComputePipeline* PipelineCache::FindComputePipeline(ComputePipelineKey key) const {
    const auto it = compute_pipelines.find(key);
    return it == compute_pipelines.end() ? nullptr : it->second.get();
}

GraphicsPipeline& PipelineCache::InsertGraphicsPipeline(const GraphicsPipelineKey& key,
                                                        std::unique_ptr<GraphicsPipeline> pipeline,
                                                        std::span<const vk::ShaderModule> modules) {
    for (const vk::ShaderModule module : modules) {
        if (module) {
            module_related_pipelines[module].emplace_back(key);
        }
    }
    return *(graphics_pipelines[key] = std::move(pipeline));
}

ComputePipeline& PipelineCache::InsertComputePipeline(ComputePipelineKey key,
                                                      std::unique_ptr<ComputePipeline> pipeline,
                                                      vk::ShaderModule module) {
    module_related_pipelines[module].emplace_back(key);
    return *(compute_pipelines[key] = std::move(pipeline));
}

std::pair<vk::ShaderModule, bool> PipelineCache::ReplaceShader(vk::ShaderModule module,
                                                               std::span<const u32> spv_code) {
    // Permutations of several programs may share the module: it is destroyed once, and one new
    // module takes its place in all of them.
    const vk::Device device = instance.GetDevice();
    std::pair<vk::ShaderModule, bool> result{};
    for (auto& [hash, program] : programs) {
        for (Program::Module& permutation : program->modules) {
            if (!module || permutation.module != module) {
                continue;
            }
            if (!result.second) {
                result = {CompileSPV(spv_code, device), true};
            }
            permutation.module = result.first;
        }
    }
    if (result.second) {
        device.destroyShaderModule(module);
    }
    const auto related = module_related_pipelines.find(module);
    if (related == module_related_pipelines.end()) {
        return result;
    }
    // Recorded work may still use the dropped pipelines: they go once the GPU is done with it.
    for (const PipelineRef& ref : related->second) {
        if (const auto* key = std::get_if<ComputePipelineKey>(&ref)) {
            if (const auto it = compute_pipelines.find(*key); it != compute_pipelines.end()) {
                scheduler.DeferRelease([pipeline = std::move(it.value())]() mutable { pipeline.reset(); });
                compute_pipelines.erase(it);
            }
        } else if (const auto it = graphics_pipelines.find(std::get<GraphicsPipelineKey>(ref));
                   it != graphics_pipelines.end()) {
            scheduler.DeferRelease([pipeline = std::move(it.value())]() mutable { pipeline.reset(); });
            graphics_pipelines.erase(it);
        }
    }
    module_related_pipelines.erase(related);
    return result;
}

void PipelineCache::DumpShader(std::span<const u32> code, u64 hash, Shader::HwStage stage,
                               size_t perm_idx, std::string_view ext) {
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    // Compile workers may dump the same permutation at once: each file is renamed into place whole.
    const fs::path path = ShaderSubdirectory("dumps") / ShaderFileName(hash, stage, perm_idx, ext);
    Common::FS::WriteFileWhole(path, std::as_bytes(code), "Render.Vulkan");
}

std::optional<std::vector<u32>> PipelineCache::GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                              size_t perm_idx,
                                                              std::string_view ext) {
    const fs::path path = ShaderSubdirectory("patch") / ShaderFileName(hash, stage, perm_idx, ext);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return std::nullopt;
    }
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read};
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    const u64 size = file.GetSize();
    if (size > MaxPatchBytes) {
        LOG_WARNING("Render.Vulkan", "Ignoring shader patch {}: {} bytes, more than {}",
                    Common::FS::PathToUTF8String(path), size, MaxPatchBytes);
        return std::nullopt;
    }
    std::vector<u32> words(size / sizeof(u32));
    words.resize(file.ReadRaw<u32>(words.data(), words.size()));
    if (words.empty() || words[0] != SpirvMagic) {
        LOG_WARNING("Render.Vulkan", "Ignoring shader patch {}: not SPIR-V",
                    Common::FS::PathToUTF8String(path));
        return std::nullopt;
    }
    return words;
}

std::vector<u32> PipelineCache::PatchedSpirv(std::vector<u32> spirv, u64 hash,
                                             Shader::HwStage stage, size_t perm_idx) {
    if (auto patch = GetShaderPatch(hash, stage, perm_idx, "spv")) {
        LOG_INFO("Render.Vulkan", "Using shader patch {}", GetShaderName(stage, hash, perm_idx));
        return std::move(*patch);
    }
    return spirv;
}

std::string PipelineCache::GetShaderName(Shader::HwStage stage, u64 hash,
                                         std::optional<size_t> perm) {
    if (perm) {
        return fmt::format("{}_{:#018x}_{}", stage, hash, *perm);
    }
    return fmt::format("{}_{:#018x}", stage, hash);
}

} // namespace Vulkan
