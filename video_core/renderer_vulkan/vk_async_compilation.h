// Shaders and graphics pipelines in flight on the compiler pools. Each compilation owns copies of
// everything its jobs read, so the GPU thread may go on changing the programs' records meanwhile;
// what a compilation did not hand over (a module, a pipeline) goes with it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/runtime_info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_shader_translator.h"

namespace Vulkan {

// An owned copy of `info` whose user data is its own copy of the words: what a worker reads while
// the GPU thread re-points the program's record at each draw's user data.
std::unique_ptr<Shader::Info> OwnedInfo(const Shader::Info& info,
                                        std::array<u32, Shader::NumUserDataRegs>& words);

// One shader permutation: captured and translated on a capture worker while the GPU thread waits,
// then emitted and made a module on a compile worker from what the capture kept.
struct AsyncShaderCompilation : std::enable_shared_from_this<AsyncShaderCompilation> {
    AsyncShaderCompilation() = default;
    AsyncShaderCompilation(const AsyncShaderCompilation&) = delete;
    AsyncShaderCompilation& operator=(const AsyncShaderCompilation&) = delete;
    ~AsyncShaderCompilation() {
        ReleaseTranslation();
        if (module) {
            device.destroyShaderModule(module);
        }
    }

    // Drops the IR and gives its pools back emptied.
    void ReleaseTranslation() {
        translated.reset();
        if (pool_owner != nullptr) {
            pool_owner->Recycle(std::move(pools));
        }
    }

    AsyncJob<std::shared_ptr<AsyncShaderCompilation>> job;
    Shader::Info info; // its user data points at `user_data`
    std::vector<u32> code;
    std::array<u32, Shader::NumUserDataRegs> user_data{};
    Shader::RuntimeInfo runtime_info{};
    // Given for a new permutation of a known program; built by the capture for a new program.
    std::optional<Shader::StageSpecialization> spec;
    Shader::Backend::Bindings bindings{};
    // From the capture until the compile job emits it; its IR lives in `pools`, lent by
    // `pool_owner` until then.
    std::unique_ptr<TranslatedShader> translated;
    std::unique_ptr<Shader::Pools> pools;
    CompilerPool<Shader::Pools>* pool_owner = nullptr;
    // The fetch sub-shader and its V#s as the capture found them, for the emission.
    Shader::Gcn::FetchShaderSnapshot snapshot;
    vk::Device device;
    vk::ShaderModule module; // null until compiled and after it was handed to the program
    u64 permutation = 0;
    bool capture_first = false; // the program's first permutation
    std::vector<u32> spirv;
};

// One graphics pipeline built on a compile worker from a snapshot of the selection.
struct AsyncGraphicsCompilation : std::enable_shared_from_this<AsyncGraphicsCompilation> {
    AsyncJob<std::shared_ptr<AsyncGraphicsCompilation>> job;
    GraphicsPipelineKey key{};
    std::array<Shader::RuntimeInfo, 6> runtime_info{};
    std::array<vk::ShaderModule, 6> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    // The programs' own records, which the published pipeline points at ...
    std::array<const Shader::Info*, 6> program_infos{};
    // ... and the copies the build reads, each with its own user data; null for an unused stage.
    std::array<std::unique_ptr<Shader::Info>, 6> infos;
    std::array<std::array<u32, Shader::NumUserDataRegs>, 6> user_data{};
    // The vertex stage's fetch sub-shader and V#s at the draw, which the vertex input reads.
    Shader::Gcn::FetchShaderSnapshot vertex_snapshot;
    GraphicsPipeline::SerializationSupport support;
    std::unique_ptr<GraphicsPipeline> pipeline; // owned until published
    bool reported = false;                       // its failure was logged
};

} // namespace Vulkan
