#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/settings.h"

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
