// Pipeline selection: from the register file of a draw to its 352-byte graphics key, the program of
// each stage and the runtime information each stage is compiled for; from the compute program state
// of a dispatch to its compute key. The rules read registers and device capabilities only; programs
// come from whoever derives from the builder (the pipeline cache, or a fake in tests).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/container/static_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace AmdGpu {
struct ComputeProgram;
}

namespace Vulkan {

class Instance;
struct Program;

// User-data register offsets an indirect draw packet places its base vertex and start instance at;
// both zero for a direct draw.
struct DrawIndirectParams {
    u32 base_vertex_loc = 0;
    u32 start_instance_loc = 0;
};

// A draw-preparation worker's state for one draw: private copies of the programs' records (never the
// programs' own, which the GPU thread changes), what each stage's lookup found, and whether a stage
// was not ready. The worker resets it before each draw; the copies are kept for later draws.
struct PrepareScratch {
    struct Stage {
        const Program* program = nullptr;
        u64 hash = 0;
        Shader::HwStage stage = Shader::HwStage::Fs;
        u64 code_address = 0;
        const u32* user_data_words = nullptr; // the copy's flattened user data
        u32 user_data_count = 0;
    };

    tsl::robin_map<const Program*, std::unique_ptr<Shader::Info>> infos;
    boost::container::static_vector<Stage, 6> stages;
    bool not_ready = false;
    // The specialization of the stage being looked up, built while guest memory is read under the
    // recovery point.
    Shader::StageSpecialization spec;

    void Reset() {
        stages.clear();
        not_ready = false;
    }
};

struct PipelineSelection {
    const AmdGpu::Regs* regs = nullptr;
    std::array<Shader::RuntimeInfo, 6> runtime_info{}; // by logical stage
    std::array<const Shader::Info*, 6> infos{};        // null for an unused stage
    std::array<vk::ShaderModule, 6> modules{};         // the permutation of each stage
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    GraphicsPipelineKey key{};
    bool object_motion = false; // the draw writes object motion vectors
    bool motion_wanted = false; // the settings ask for motion vectors
    bool stage_pending = false; // a stage's program is not available yet
    bool stage_refused = false; // a stage's program cannot be drawn with (the guest's data)
    DrawIndirectParams draw_params{};
    PrepareScratch* prepare_scratch = nullptr; // a preparation worker's; null for the GPU thread
};

// What the selection rules need to know of the device.
struct PipelineDeviceCaps {
    bool tessellation_shaders = true;
    bool geometry_shaders = true;
    bool vertex_input_dynamic_state = false;
    bool depth_clip_control = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;

    static PipelineDeviceCaps Of(const Instance& instance);
};

// Diagnostics of the object-motion choice.
struct MotionSwitches {
    bool select_log = false; // ORVEX_MOTION_SELECT_LOG: print each distinct choice once
    bool all = false;        // ORVEX_OBJECT_MOTION_ALL: every candidate draw writes motion

    // Each variable read once per process.
    static MotionSwitches FromEnvironment();
};

// What the lookup of one stage's program gives: the program's record (null when it is not ready),
// the module of the matching permutation, the fetch data of that permutation and its hash.
struct ProgramResult {
    const Shader::Info* info = nullptr;
    vk::ShaderModule module{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    u64 permutation_hash = 0;
};

// Address of the program of hardware stage `stage` (fs to ls), 0 when none is set.
u64 StageProgramAddress(const AmdGpu::Regs& regs, Shader::HwStage stage);
// The 16 user-data registers of hardware stage `stage` (fs to ls).
const u32* StageUserData(const AmdGpu::Regs& regs, Shader::HwStage stage);

// Fills up to three maps of extra position outputs from PA_CL_VS_OUT_CNTL, packed from the first;
// returns how many were filled.
u32 MapOutputs(Shader::OutputMaps& outputs, u32 vs_out_cntl);

// A target's channel write mask (bit 0 red to bit 3 alpha of the shader's output) moved to the host
// components its swizzle sends the channels to; a constant select leaves the bit where it is.
u32 TargetWriteMask(u32 channel_mask, AmdGpu::CompMapping swizzle);

// Whether a buffer a vertex program reads is the camera constant block that marks a draw as one
// writing object motion.
bool IsMotionCameraBuffer(const AmdGpu::Buffer& sharp, bool is_brasmere);

// Whether the settings ask for motion vectors: object motion on with an upscaler.
bool MotionWantedBySettings();

// Warns that the draws of the `program` (such as "vertex shader") at `address` are skipped for
// `cause`, once per address and cause, however many draws meet it.
void WarnSkippedProgram(std::string_view program, u64 address, std::string_view cause);

// The guest's data leaves the stage of the `program` at `address` unusable for this draw: a
// preparation worker gives the draw up (the GPU thread meets it again), the GPU thread refuses the
// stage, which skips the draw or dispatch, and warns as WarnSkippedProgram does.
void RefuseStage(PipelineSelection& selection, std::string_view program, u64 address,
                 std::string_view cause);

// Why a vertex attribute cannot be drawn: its V#'s formats have no host vertex format.
std::string NoVertexFormatCause(u32 attribute, AmdGpu::DataFormat data_format,
                                AmdGpu::NumberFormat number_format);

class PipelineKeyBuilder {
public:
    PipelineKeyBuilder(const PipelineDeviceCaps& caps, const Shader::Profile& profile);
    virtual ~PipelineKeyBuilder() = default;

    // The whole key and the stage programs of the selection's register state; false when the draw
    // cannot get a pipeline now.
    bool RefreshGraphicsKey(PipelineSelection& selection);
    // Chooses the stages and looks up their programs: stage hashes, records, modules, fetch data,
    // target count and mask and the attribute formats.
    bool RefreshGraphicsStages(PipelineSelection& selection);
    // Rebuilds and returns the runtime information of logical stage `sw` run on hardware stage `hw`.
    Shader::RuntimeInfo& BuildRuntimeInfo(PipelineSelection& selection, Shader::HwStage hw,
                                          Shader::SwStage sw);
    // A preparation worker's lookup: never for tessellated draws; false when a stage was not ready.
    bool PrepareGraphicsPipeline(PipelineSelection& selection);
    // The compute stage of `selection` and the key of the dispatched compute program; false when
    // no compute program is available.
    bool RefreshComputeKey(PipelineSelection& selection, ComputePipelineKey& key);

    // One stage's program for the selection; advances `bindings` by the stage's resources.
    virtual ProgramResult GetProgram(PipelineSelection& selection, Shader::HwStage hw,
                                     Shader::SwStage sw, const Shader::ShaderParams& params,
                                     Shader::Backend::Bindings& bindings) = 0;

    const Shader::Profile& GetProfile() const {
        return profile;
    }

    PipelineDeviceCaps caps;
    MotionSwitches motion_switches;

protected:
    // The compute program state of the queue being dispatched.
    virtual const AmdGpu::ComputeProgram& DispatchedProgram() const = 0;

    Shader::Profile profile;

private:
    bool FetchStage(PipelineSelection& selection, Shader::HwStage hw, Shader::SwStage sw,
                    Shader::Backend::Bindings& bindings);
    bool FetchGeometryStages(PipelineSelection& selection, u32 stages_enable,
                             Shader::Backend::Bindings& bindings);
    // The key's attribute formats; false when the fetch cannot be drawn.
    bool FillAttributeFormats(PipelineSelection& selection);
    bool VertexProgramWritesMotion(const PipelineSelection& selection) const;
    void FillFragmentRuntime(const PipelineSelection& selection, Shader::RuntimeInfo& info) const;
    void FillGeometryRuntime(PipelineSelection& selection,
                             Shader::HwGeometryRuntimeInfo& gs) const;
};

} // namespace Vulkan
