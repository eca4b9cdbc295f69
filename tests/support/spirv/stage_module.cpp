#include "tests/support/spirv/stage_module.h"

#include <bit>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/motion_vectors.h"

namespace ShaderTest {

namespace {

using Shader::SwStage;
using Shader::Backend::SPIRV::EmitContext;

spv::ExecutionMode InputPrimitive(u32 primitive) {
    switch (primitive) {
    case 1:
        return spv::ExecutionMode::InputPoints;
    case 2:
    case 3:
        return spv::ExecutionMode::InputLines;
    case 10:
        return spv::ExecutionMode::InputLinesAdjacency;
    case 12:
        return spv::ExecutionMode::InputTrianglesAdjacency;
    default:
        return spv::ExecutionMode::Triangles;
    }
}

void AddCapabilities(EmitContext& ctx) {
    using spv::Capability;
    for (const Capability c : {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery,
                               Capability::Int8, Capability::Int16, Capability::Int64,
                               Capability::StorageBuffer8BitAccess,
                               Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(c);
    }
    const Shader::Info& info = ctx.info;
    if (info.uses_fp16) {
        ctx.AddCapability(Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(Capability::Float64);
    }
    for (const Shader::ImageResource& image : info.images) {
        if (image.is_written) {
            ctx.AddCapability(Capability::StorageImageExtendedFormats);
            ctx.AddCapability(Capability::StorageImageReadWithoutFormat);
            ctx.AddCapability(Capability::StorageImageWriteWithoutFormat);
        }
    }
    const bool float_atomics =
        (info.uses_buffer_float_atomics && ctx.profile.support_buffer_fp32_atomic_min_max) ||
        (info.uses_image_float_atomics && ctx.profile.support_image_fp32_atomic_min_max);
    if (float_atomics) {
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.AddCapability(Capability::AtomicFloat32MinMaxEXT);
    }
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        ctx.AddCapability(Capability::Int64Atomics);
    }
    if (info.uses_lane_id) {
        ctx.AddCapability(Capability::GroupNonUniform);
    }
    if (ctx.subgroup_lt_mask) {
        ctx.AddCapability(Capability::GroupNonUniformBallot);
    }
    const bool motion = ctx.sw_stage == SwStage::Vertex && ctx.hw_stage == Shader::HwStage::Vs &&
                        ctx.runtime_info.hw_info.vs.object_motion &&
                        Shader::MotionVectors::positions_address != 0;
    if (info.reads_dynamic_constants || motion) {
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
        ctx.AddCapability(Capability::PhysicalStorageBufferAddresses);
    }
    if (std::popcount(info.shared_access_widths) >= 2) {
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    switch (ctx.sw_stage) {
    case SwStage::Fragment:
        if (ctx.profile.support_explicit_vertex_parameter) {
            ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (ctx.profile.support_fragment_barycentric) {
            ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.AddCapability(Capability::FragmentBarycentricKHR);
        }
        if (ctx.sample_index || (ctx.runtime_info.hw_info.fs.input_address & 0x11)) {
            ctx.AddCapability(Capability::SampleRateShading);
        }
        if (ctx.layer) {
            ctx.AddCapability(Capability::Geometry);
        }
        if (ctx.frag_stencil_ref) {
            ctx.AddExtension("SPV_EXT_shader_stencil_export");
            ctx.AddCapability(Capability::StencilExportEXT);
        }
        break;
    case SwStage::Vertex:
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(Capability::DrawParameters);
        break;
    case SwStage::Geometry:
        ctx.AddCapability(Capability::Geometry);
        break;
    case SwStage::TessellationControl:
    case SwStage::TessellationEval:
        ctx.AddCapability(Capability::Tessellation);
        break;
    default:
        break;
    }
    if (ctx.sw_stage != SwStage::Fragment && ctx.sw_stage != SwStage::Geometry) {
        if (ctx.layer) {
            ctx.AddCapability(Capability::ShaderLayer);
        }
        if (ctx.output_viewport_index) {
            ctx.AddCapability(Capability::ShaderViewportIndex);
        }
    }
    if (ctx.sw_stage == SwStage::Geometry && ctx.output_viewport_index) {
        ctx.AddCapability(Capability::MultiViewport);
    }
}

} // namespace

std::vector<u32> FinishStageModule(EmitContext& ctx, const std::function<void()>& body) {
    const Spirv::Id main =
        ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone, ctx.TypeFunction(ctx.void_id));
    ctx.current_label = ctx.AddLabel();
    if (body) {
        body();
    }
    ctx.OpReturn();
    ctx.OpFunctionEnd();

    const Shader::RuntimeInfo& runtime = ctx.runtime_info;
    spv::ExecutionModel model = spv::ExecutionModel::GLCompute;
    switch (ctx.sw_stage) {
    case SwStage::Fragment:
        model = spv::ExecutionModel::Fragment;
        break;
    case SwStage::TessellationControl:
        model = spv::ExecutionModel::TessellationControl;
        break;
    case SwStage::TessellationEval:
        model = spv::ExecutionModel::TessellationEvaluation;
        break;
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry:
        model = spv::ExecutionModel::Geometry;
        break;
    case SwStage::Compute:
        break;
    }
    ctx.AddEntryPoint(model, main, "main", ctx.entry_interfaces);
    switch (ctx.sw_stage) {
    case SwStage::Fragment:
        ctx.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        if (ctx.frag_depth) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        break;
    case SwStage::TessellationControl:
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices,
                             std::max(runtime.sw_info.tcs.num_output_cp, 1u));
        break;
    case SwStage::TessellationEval:
        ctx.AddExecutionMode(main, spv::ExecutionMode::Triangles);
        ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
        ctx.AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        break;
    case SwStage::Geometry:
        ctx.AddExecutionMode(main, InputPrimitive(runtime.hw_info.gs.in_primitive));
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputTriangleStrip);
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices,
                             std::max(runtime.hw_info.gs.output_vertices, 1u));
        ctx.AddExecutionMode(main, spv::ExecutionMode::Invocations, 1u);
        break;
    case SwStage::Compute: {
        const auto& size = runtime.hw_info.cs.workgroup_size;
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, std::max(size[0], 1u),
                             std::max(size[1], 1u), std::max(size[2], 1u));
        break;
    }
    default:
        break;
    }
    AddCapabilities(ctx);
    return ctx.Assemble();
}

} // namespace ShaderTest
