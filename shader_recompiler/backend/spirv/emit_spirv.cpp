// The emission driver: walks the program's structured syntax list into one SPIR-V function,
// dispatches every instruction to its emitter, declares the entry point with its execution modes,
// capabilities and float controls, and fills in the phi operands once all code is written.
#include "shader_recompiler/backend/spirv/emit_spirv.h"

#include <array>
#include <bit>
#include <string_view>
#include <type_traits>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_entry.h"
#include "shader_recompiler/backend/spirv/emit_spirv_float_controls.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_invoke.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/motion_vectors.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Backend::SPIRV {

// --- Dispatch: one entry per opcode, generated from the opcode list, so an opcode without an
// emitter does not compile.
namespace Dispatch {

using EmitFunction = void (*)(EmitContext&, IR::Inst*);

// Opcodes the passes remove before emission; their emitters stop the process and keep nothing.
constexpr bool MustBeGone(IR::Opcode op) {
    using enum IR::Opcode;
    // Entry's assertion consults this list: an opcode named here may declare a result while its
    // emitter returns void, as EmitGetScc does.
    switch (op) {
    case GetScalarRegister:
    case SetScalarRegister:
    case GetVectorRegister:
    case SetVectorRegister:
    case GetVirtualRegister:
    case SetVirtualRegister:
    case GetGotoVariable:
    case SetGotoVariable:
    case GetScc:
    case GetExec:
    case GetVcc:
    case GetVccLo:
    case GetVccHi:
    case GetM0:
    case SetScc:
    case SetExec:
    case SetVcc:
    case SetVccLo:
    case SetVccHi:
    case SetM0:
    case FPCmpClass32:
        return true;
    default:
        return false;
    }
}

// Turns an opcode's argument types, passed as enum values by the table macro, into their number.
// An opcode without arguments gives 0.
template <typename... Types>
constexpr size_t CountArguments(Types...) {
    return sizeof...(Types);
}

// Fills the table slot of Void, so EmitInst can call through the table without testing for an
// empty entry.
void WriteNothing(EmitContext&, IR::Inst*) {}

// Picks the table entry for one opcode at compile time. The emitter's own signature decides how
// Invoke calls it, and the two assertions compare that signature with the opcode list, so a
// mismatch stops the build instead of giving a wrong call at run time.
template <IR::Opcode op, IR::Type result, size_t num_args, auto emitter>
constexpr EmitFunction Entry() {
    if constexpr (op == IR::Opcode::Void) {
        return &WriteNothing;
    } else {
        using Traits = Detail::EmitterTraits<decltype(emitter)>;
        constexpr bool keeps_result = std::is_same_v<typename Traits::ResultType, Id>;
        // A missing id would leave later uses of the instruction without a definition. The
        // exception covers opcodes that are removed before emission, whose emitters have no id to
        // give.
        static_assert(keeps_result == (result != IR::Type::Void) || (!keeps_result && MustBeGone(op)),
                      "an emitter returns an id exactly when its opcode has a result");
        // Fewer is allowed: an emitter may leave out operands it does not need, as the stubs at
        // the end that take only the context do.
        static_assert(Traits::NumArguments <= num_args,
                      "an emitter takes no more IR arguments than its opcode has");
        return &Invoke<emitter>;
    }
}

using enum IR::Type;

// EmitInst indexes this with the opcode's numeric value, so the entries must stay in the order in
// which the opcodes are numbered.
constexpr std::array<EmitFunction, IR::Detail::NUM_OPCODES> table{
#define OPCODE(name, result, ...)                                                                  \
    Entry<IR::Opcode::name, result, CountArguments(__VA_ARGS__), &Emit##name>(),
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

} // namespace Dispatch

namespace {

void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    const auto op = static_cast<u32>(inst->GetOpcode());
    // An opcode past the table would otherwise be used as an index and call through whatever lies
    // behind the array.
    if (op >= Dispatch::table.size()) [[unlikely]] {
        UNREACHABLE_MSG("Invalid opcode {}", op);
    }
    Dispatch::table[op](ctx, inst);
}

// --- Lane operations on hosts whose stage has no subgroups

std::string_view StageName(SwStage stage) {
    // Indexed by the numeric value of SwStage, so the names must keep the order of its
    // enumerators. The result is used for messages only, and a value past the end gives "unknown"
    // rather than failing.
    constexpr std::array<std::string_view, NumSwStages> names{
        "fragment", "tessellation control", "tessellation evaluation", "vertex", "geometry",
        "compute"};
    const auto index = static_cast<u32>(stage);
    return index < names.size() ? names[index] : std::string_view{"unknown"};
}

// ReadFirstLane is left out on purpose: it has a usable meaning with one lane, and
// CheckLaneOperations treats it separately. A new opcode that needs values from other lanes has to
// be added here, or it passes the check on hosts without subgroups.
bool IsLaneOperation(IR::Opcode op) {
    using enum IR::Opcode;
    switch (op) {
    case LaneId:
    case QuadBroadcast:
    case Shuffle:
    case ShuffleXor:
    case ReadLane:
    case WriteLane:
    case Ballot:
    case BallotFindLsb:
    case InverseBallot:
    case GroupAny:
    case DataAppend:
    case DataConsume:
        return true;
    default:
        return false;
    }
}

// In a stage without subgroups a lane reads only its own value, which ReadFirstLane may return
// (the wave's lanes of such stages hold uniform values where the guest reads the first one); any
// other lane operation needs the other lanes and cannot be compiled.
void CheckLaneOperations(const IR::Program& program, const HostSupport& host) {
    const Info& info = program.info;
    if (host.HasSubgroups(info.sw_stage)) {
        return;
    }
    bool reads_first_lane = false;
    const auto refuse = [&](std::string_view what) {
        throw UnsupportedShader(fmt::format(
            "Shader {:#x} uses {} in the {} stage, where this host runs no subgroup operations",
            info.pgm_hash, what, StageName(info.sw_stage)));
    };
    // This mask is read as an attribute and not through an opcode of its own, so the scan over the
    // instructions below would not notice it.
    if (info.attribute_loads[static_cast<size_t>(IR::Attribute::SubgroupLtMask)] != 0) {
        refuse("the subgroup's lower lane mask");
    }
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            const IR::Opcode op = inst.GetOpcode();
            if (IsLaneOperation(op)) {
                refuse(IR::NameOf(op));
            }
            // The scan goes on after a hit, because a later instruction may still refuse the
            // shader. Remembering it in a flag also gives one warning per check, however many
            // reads there are.
            reads_first_lane |= op == IR::Opcode::ReadFirstLane;
        }
    }
    if (reads_first_lane) {
        LOG_WARNING("Render.Recompiler",
                    "Shader {:#x}: ReadFirstLane in the {} stage, where this host runs no subgroup "
                    "operations, reads each lane's own value",
                    info.pgm_hash, StageName(info.sw_stage));
    }
}

// --- The function

Id EmitMainFunction(EmitContext& ctx, const IR::Program& program) {
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.TypeFunction(ctx.void_id));
    ctx.Name(main, "main");
    // Every block gets its label before any code is written, since branches and phis may name
    // blocks that come later. The labels are only reserved here; AddLabel places each one when the
    // walk reaches its block.
    for (IR::Block* block : program.blocks) {
        block->label_id = ctx.OpLabel().value;
    }
    const auto label = [](const IR::Block* block) { return Id{block->label_id}; };
    // The block that still lacks a terminator, or null when the last node wrote one. SPIR-V wants
    // exactly one terminator per block, so both implicit branches below depend on this.
    IR::Block* current = nullptr;
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        using Kind = IR::AbstractSyntaxNode::Type;
        const IR::AbstractSyntaxNode::Data& data = node.data;
        switch (node.type) {
        case Kind::Block: {
            IR::Block* const block = data.block;
            if (current != nullptr) {
                ctx.OpBranch(label(block)); // the previous block falls through into this one
            }
            // current_label follows the SPIR-V block being written. An emitter that opens further
            // blocks has to update it, or the end label recorded below is wrong.
            ctx.current_label = ctx.AddLabel(label(block));
            for (IR::Inst& inst : *block) {
                EmitInst(ctx, &inst);
            }
            // One IR block can become several SPIR-V blocks. If it starts at label 10 and an
            // emitter continues in label 25, the entry is 10 -> 25, and PatchPhiNodes then names
            // 25 as the predecessor, which is the block that really branches.
            ctx.block_end_labels[block->label_id] = ctx.current_label;
            current = block;
            // Skips the reset after the switch, which is meant for nodes that end a block.
            continue;
        }
        case Kind::If:
            // The merge instruction must stand directly before the branch. There is no else side
            // here: a false condition goes straight to the merge block.
            ctx.OpSelectionMerge(label(data.if_node.merge), spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(data.if_node.cond), label(data.if_node.body),
                                    label(data.if_node.merge));
            break;
        case Kind::EndIf:
            // Null when the body already ended in a terminator such as Return; a second branch
            // would then stand outside any block.
            if (current != nullptr) {
                ctx.OpBranch(label(data.end_if.merge));
            }
            break;
        case Kind::Loop:
            // Ends the loop header. The merge and continue labels must match the targets that
            // Break and Repeat branch to, otherwise the loop is not structured as SPIR-V demands.
            ctx.OpLoopMerge(label(data.loop.merge), label(data.loop.continue_block),
                            spv::LoopControlMask::MaskNone);
            ctx.OpBranch(label(data.loop.body));
            break;
        case Kind::Repeat:
            // The back edge: a true condition runs the loop again from its header, a false one
            // leaves it.
            ctx.OpBranchConditional(ctx.Def(data.repeat.cond), label(data.repeat.header),
                                    label(data.repeat.merge));
            break;
        case Kind::Break:
            // The opposite sense to Repeat: true leaves the loop, false goes on in the skip block.
            ctx.OpBranchConditional(ctx.Def(data.break_node.cond), label(data.break_node.merge),
                                    label(data.break_node.skip));
            break;
        case Kind::Return:
            ctx.OpReturn();
            break;
        case Kind::Unreachable:
            ctx.OpUnreachable();
            break;
        }
        // Every node other than Block that reaches this point leaves no open block, so the next
        // Block node must not add a fall-through branch.
        current = nullptr;
    }
    ctx.OpFunctionEnd();
    return main;
}

// --- Entry point and execution modes

spv::ExecutionMode InputPrimitive(u32 primitive) {
    // Several primitive numbers share one input mode: 2 and 3 both give lines, and 4, 6 and 17 all
    // give triangles. A number outside the list stops here, as there is no mode to fall back on.
    switch (primitive) {
    case 1:
        return spv::ExecutionMode::InputPoints;
    case 2:
    case 3:
        return spv::ExecutionMode::InputLines;
    case 4:
    case 6:
    case 17:
        return spv::ExecutionMode::Triangles;
    case 10:
        return spv::ExecutionMode::InputLinesAdjacency;
    case 12:
        return spv::ExecutionMode::InputTrianglesAdjacency;
    default:
        UNREACHABLE_MSG("Unknown input primitive type {}", primitive);
    }
}

// SPIR-V geometry shaders emit points or strips, never separate lists, so three modes cover the
// output side. This numbering is not that of InputPrimitive: 2 is a triangle strip here but lines
// there.
spv::ExecutionMode OutputPrimitive(u32 primitive) {
    switch (primitive) {
    case 0:
        return spv::ExecutionMode::OutputPoints;
    case 1:
        return spv::ExecutionMode::OutputLineStrip;
    case 2:
        return spv::ExecutionMode::OutputTriangleStrip;
    default:
        UNREACHABLE_MSG("Unknown output primitive type {}", primitive);
    }
}

std::string_view PartitioningName(u32 partitioning) {
    constexpr std::array<std::string_view, 4> names{"Integer", "Pow2", "FracOdd", "FracEven"};
    return partitioning < names.size() ? names[partitioning] : std::string_view{};
}

} // namespace

// Chooses the execution model from the software stage and adds the modes that model needs. It runs
// after EmitMainFunction, because both the modes and the entry point refer to the id of the
// finished function.
void DefineEntryPoint(EmitContext& ctx, Id main) {
    const Info& info = ctx.info;
    const RuntimeInfo& runtime = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (info.sw_stage) {
    case SwStage::Fragment:
        model = spv::ExecutionModel::Fragment;
        ctx.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        // A fragment shader that writes its depth must declare this mode; without a store it is
        // left out, so early depth testing stays possible.
        if (info.attribute_stores[static_cast<size_t>(IR::Attribute::Depth)] != 0) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        if (info.has_discard) {
            // Demotion became part of core SPIR-V in 1.6, encoded as 0x00010600. A host at 1.5
            // (0x00010500) compares lower and gets the extension, while the capability is needed
            // either way.
            if (ctx.profile.supported_spirv < 0x00010600) {
                ctx.AddExtension("SPV_EXT_demote_to_helper_invocation");
            }
            ctx.AddCapability(spv::Capability::DemoteToHelperInvocation);
        }
        break;
    case SwStage::TessellationControl: {
        model = spv::ExecutionModel::TessellationControl;
        ctx.AddCapability(spv::Capability::Tessellation);
        // A pass-through hull keeps its input patch; any other writes one point per thread.
        const TessControlSwInfo& tcs = runtime.sw_info.tcs;
        // With 3 input and 4 output control points, a pass-through hull declares 3 vertices and
        // any other hull declares 4.
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices,
                             IsPassThroughHull(tcs) ? tcs.num_input_cp : tcs.num_output_cp);
        break;
    }
    case SwStage::TessellationEval: {
        model = spv::ExecutionModel::TessellationEvaluation;
        const TessEvalSwInfo& tes = runtime.sw_info.tes;
        switch (tes.tess_type) {
        case 0:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Isolines);
            break;
        case 1:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Triangles);
            break;
        case 2:
            ctx.AddExecutionMode(main, spv::ExecutionMode::Quads);
            break;
        default:
            UNREACHABLE_MSG("Tessellation primitive {}", tes.tess_type);
        }
        switch (tes.tess_partitioning) {
        // Placed before case 0 so that it can warn and then share its equal spacing.
        case 1:
            LOG_WARNING("Render.Vulkan", "Tessellation partitioning Pow2 has no Vulkan equivalent, "
                                         "falling back to SpacingEqual");
            [[fallthrough]];
        case 0:
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            break;
        case 2:
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingFractionalOdd);
            break;
        case 3:
            ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingFractionalEven);
            break;
        default:
            UNREACHABLE_MSG("Tessellation spacing {}", PartitioningName(tes.tess_partitioning));
        }
        // Only topology 3 winds counter-clockwise; every other value takes the clockwise mode
        // without a check.
        ctx.AddExecutionMode(main, tes.tess_topology == 3 ? spv::ExecutionMode::VertexOrderCcw
                                                          : spv::ExecutionMode::VertexOrderCw);
        break;
    }
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry: {
        model = spv::ExecutionModel::Geometry;
        const HwGeometryRuntimeInfo& gs = runtime.hw_info.gs;
        ctx.AddExecutionMode(main, InputPrimitive(gs.in_primitive));
        // Only the first of the output primitive entries decides the mode, as an entry point can
        // declare just one.
        ctx.AddExecutionMode(main, OutputPrimitive(gs.out_primitive[0]));
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, gs.output_vertices);
        ctx.AddExecutionMode(main, spv::ExecutionMode::Invocations, gs.num_invocations);
        break;
    }
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const auto& size = runtime.hw_info.cs.workgroup_size;
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, size[0], size[1], size[2]);
        break;
    }
    default:
        UNREACHABLE_MSG("Stage {}", static_cast<u32>(info.stage));
    }
    ctx.AddEntryPoint(model, main, "main", ctx.entry_interfaces);
}

// --- Capabilities

namespace {

// Tests the attribute's component mask, by default for any component. If only bit 2 is set
// (0b100), the default finds it, while components = 1 gives 0b100 & 1 = 0 and returns false.
// Stores does the same for writes.
bool Loads(const Info& info, IR::Attribute attribute, u8 components = 0xFF) {
    return (info.attribute_loads[static_cast<size_t>(attribute)] & components) != 0;
}

bool Stores(const Info& info, IR::Attribute attribute, u8 components = 0xFF) {
    return (info.attribute_stores[static_cast<size_t>(attribute)] & components) != 0;
}

// True only for a vertex shader that also runs as the hardware vertex stage, with object motion on
// and a positions address set. The relaxed load is enough because the address is only compared
// with zero here and nothing is read through it.
bool CapturesMotion(const EmitContext& ctx) {
    return ctx.sw_stage == SwStage::Vertex && ctx.hw_stage == HwStage::Vs &&
           ctx.runtime_info.hw_info.vs.object_motion != 0 &&
           MotionVectors::positions_address.load(std::memory_order_relaxed) != 0;
}

void SetupFragmentCapabilities(EmitContext& ctx) {
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    // The AMD extension takes precedence when the host has both, so the KHR path counts only
    // without it. The order of the branches below must match this.
    const bool khr_barycentrics =
        !profile.support_explicit_vertex_parameter && profile.support_fragment_barycentric;
    if (profile.support_explicit_vertex_parameter) {
        ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
    } else if (profile.support_fragment_barycentric) {
        ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
        ctx.AddCapability(spv::Capability::FragmentBarycentricKHR);
        ctx.AddCapability(spv::Capability::InterpolationFunction);
    }
    const u32 input_address = ctx.runtime_info.hw_info.fs.input_address;
    // One of these is enough. An input_address of 0x10 gives 0x10 & 0x11 = 0x10 and asks for the
    // capability, while 0x22 gives 0. The last test applies to the KHR path alone.
    if (Loads(info, IR::Attribute::SampleIndex, 1) || (input_address & 0x11) != 0 ||
        (khr_barycentrics && Loads(info, IR::Attribute::BaryCoordSmoothSample, 1))) {
        ctx.AddCapability(spv::Capability::SampleRateShading);
    }
    // Reading the layer in a fragment shader requires this capability, even when the pipeline has
    // no geometry stage.
    if (Loads(info, IR::Attribute::RenderTargetIndex)) {
        ctx.AddCapability(spv::Capability::Geometry);
    }
    // A store alone is not enough: a module that declares a capability the device lacks is not
    // valid for it.
    if (Stores(info, IR::Attribute::StencilRef, 1) && profile.support_stencil_export) {
        ctx.AddExtension("SPV_EXT_shader_stencil_export");
        ctx.AddCapability(spv::Capability::StencilExportEXT);
    }
}

} // namespace

// Derives the module's capabilities and extensions from the flags in Info and from what the host
// offers. A feature the host lacks is left out, warned about or refused with UnsupportedShader,
// depending on the feature, so a new one needs a deliberate choice among these.
void SetupCapabilities(EmitContext& ctx) {
    using spv::Capability;
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    // Declared for every shader, whether it uses them or not, so hosts must offer all of them.
    // What follows depends on the shader or the host.
    for (const Capability capability :
         {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery, Capability::Int8,
          Capability::Int16, Capability::Int64, Capability::StorageBuffer8BitAccess,
          Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    if (info.uses_fp16) {
        ctx.AddCapability(Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(Capability::Float64);
    }
    if (info.has_image_write) {
        ctx.AddCapability(Capability::StorageImageExtendedFormats);
        ctx.AddCapability(Capability::StorageImageReadWithoutFormat);
        ctx.AddCapability(Capability::StorageImageWriteWithoutFormat);
        if (profile.support_image_load_store_lod) {
            ctx.AddExtension("SPV_AMD_shader_image_load_store_lod");
            ctx.AddCapability(Capability::ImageReadWriteLodAMD);
        }
    }
    if (info.has_image_gather) {
        ctx.AddCapability(Capability::ImageGatherExtended);
    }
    // Use and support are paired per kind of memory. A shader with buffer float atomics on a host
    // that supports only the image form gets neither the extension nor the capability.
    if ((info.uses_image_float_atomics && profile.support_image_fp32_atomic_min_max) ||
        (info.uses_buffer_float_atomics && profile.support_buffer_fp32_atomic_min_max)) {
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.AddCapability(Capability::AtomicFloat32MinMaxEXT);
    }
    // Without subgroups only ReadFirstLane is left (it reads the lane's own value).
    if (ctx.host.HasSubgroups(ctx.sw_stage)) {
        if (info.uses_lane_id) {
            ctx.AddCapability(Capability::GroupNonUniform);
        }
        if (info.uses_quad_broadcast) {
            ctx.AddCapability(Capability::GroupNonUniformQuad);
        }
        if (info.uses_shuffle) {
            ctx.AddCapability(Capability::GroupNonUniformShuffle);
        }
        if (info.uses_read_lane) {
            ctx.AddCapability(Capability::GroupNonUniformBallot);
        }
    }
    if (info.uses_clock) {
        // A missing clock only warns and compilation goes on, unlike the 64-bit atomics further
        // down, which throw.
        if (profile.support_shader_clock) {
            ctx.AddExtension("SPV_KHR_shader_clock");
            ctx.AddCapability(Capability::ShaderClockKHR);
        } else {
            LOG_WARNING("Render.Recompiler",
                        "Shader requires support for ShaderClockKHR capability that your Vulkan "
                        "instance does not advertise. Results may vary");
        }
    }
    if (ctx.sw_stage == SwStage::Geometry) {
        ctx.AddCapability(Capability::Geometry);
    }
    if (ctx.sw_stage == SwStage::Vertex) {
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(Capability::DrawParameters);
    }
    // Tests the hardware stage, since the helper reads the fs part of the runtime info, which is
    // meaningful only there.
    if (ctx.hw_stage == HwStage::Fs) {
        SetupFragmentCapabilities(ctx);
    }
    switch (ctx.sw_stage) {
    case SwStage::TessellationControl:
    case SwStage::TessellationEval:
        // For the evaluation stage this is the only request; the control stage also makes it in
        // DefineEntryPoint.
        ctx.AddCapability(Capability::Tessellation);
        [[fallthrough]];
    case SwStage::Vertex:
        // Outside a geometry shader, writing the layer or viewport needs a capability of its own.
        // The geometry case below has no layer test, because the Geometry capability already
        // covers it.
        if (Stores(info, IR::Attribute::RenderTargetIndex)) {
            ctx.AddCapability(Capability::ShaderLayer);
        }
        if (Stores(info, IR::Attribute::ViewportIndex)) {
            ctx.AddCapability(Capability::ShaderViewportIndex);
        }
        break;
    case SwStage::Geometry:
        if (Stores(info, IR::Attribute::ViewportIndex)) {
            ctx.AddCapability(Capability::MultiViewport);
        }
        break;
    default:
        break;
    }
    // Both uses reach memory through raw addresses instead of descriptors, which needs physical
    // storage buffer pointers.
    if (info.reads_dynamic_constants != 0 || CapturesMotion(ctx)) {
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
        ctx.AddCapability(Capability::PhysicalStorageBufferAddresses);
    }
    // Counts the different access widths. A mask of 0b101 holds two and asks for explicit layout,
    // which lets views of different widths overlap in the same shared memory; 0b100 holds one and
    // needs no such overlap.
    if (std::popcount(info.shared_access_widths) > 1 &&
        profile.support_workgroup_explicit_layout_16bit) {
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    // The shader cannot run without them: it is refused alone.
    if (info.uses_buffer_int64_atomics && !profile.support_buffer_int64_atomics) {
        throw UnsupportedShader("Shader requires support for atomic Int64 buffer operations that "
                                "your Vulkan instance does not advertise");
    }
    if (info.uses_shared_int64_atomics && !profile.support_shared_int64_atomics) {
        throw UnsupportedShader("Shader requires support for atomic Int64 shared memory operations "
                                "that your Vulkan instance does not advertise");
    }
    // Reached only when each kind the shader uses is supported, because the checks above have
    // thrown otherwise.
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        ctx.AddCapability(Capability::Int64Atomics);
    }
}

namespace {

// --- Phi operands, once every value they name has been written

// The cursor over the program's phis in the order they were created: syntax-list order, which
// the block list shares, and within a block the phis at its front.
class PhiCursor {
public:
    // Keeps a reference and not a copy, so the block list must outlive the cursor and must not
    // change while it is in use.
    explicit PhiCursor(const IR::BlockList& blocks_) : blocks{blocks_} {}

    // Resumes behind the phi returned last, and moves to the next block at the first instruction
    // that is not a phi. With two phis in block A, none in B and one in C, three calls return A's
    // first, A's second and C's, and a fourth fails the assertion.
    const IR::Inst& Next() {
        for (; block_index < blocks.size(); ++block_index, started = false) {
            IR::Block& block = *blocks[block_index];
            // started tells a fresh block from one already entered. Without it the iterator would
            // be advanced before it points into the block.
            it = started ? std::next(it) : block.begin();
            started = true;
            if (it != block.end() && it->GetOpcode() == IR::Opcode::Phi) {
                return *it;
            }
        }
        // The phis created outnumber those at the fronts of the listed blocks.
        ASSERT_MSG(false, "A phi of the program stands after other code or outside the program's {} "
                          "blocks",
                   blocks.size());
        UNREACHABLE();
    }

private:
    const IR::BlockList& blocks;
    size_t block_index = 0;
    bool started = false;
    IR::Block::iterator it;
};

// Supplies value and predecessor for each operand of the phis that EmitPhi left open. Phis are
// matched by order alone, so the cursor must visit them in the order in which EmitPhi created
// them.
void PatchPhiNodes(EmitContext& ctx, const IR::Program& program) {
    PhiCursor cursor{program.blocks};
    const IR::Inst* phi = nullptr;
    ctx.PatchDeferredPhi([&](size_t operand, Id label) -> std::pair<Id, Id> {
        // Operand 0 marks the start of the next phi; the operands after it belong to the same one.
        if (operand == 0) {
            phi = &cursor.Next();
        }
        // The label stored by EmitPhi is where the predecessor begins, but SPIR-V wants the block
        // that branches here, so it is swapped for the recorded end label.
        const auto end = ctx.block_end_labels.find(label.value);
        ASSERT_MSG(end != ctx.block_end_labels.end(), "Phi predecessor label {} ends no block",
                   label.value);
        return {ctx.Def(phi->Arg(operand)), end->second};
    });
}

// The index into the id arrays is the number of components, so index 1 is the scalar. A type
// without a case stops compilation; letting phis carry a new type starts with a case here.
Id PhiType(EmitContext& ctx, IR::Type type) {
    switch (type) {
    case IR::Type::U1:
        return ctx.bool_ids[1];
    case IR::Type::U32:
        return ctx.u32_ids[1];
    case IR::Type::U64:
        return ctx.u64_id;
    case IR::Type::F32:
        return ctx.f32_ids[1];
    case IR::Type::U32x2:
        return ctx.u32_ids[2];
    case IR::Type::U32x3:
        return ctx.u32_ids[3];
    case IR::Type::U32x4:
        return ctx.u32_ids[4];
    default:
        UNREACHABLE_MSG("Phi node type {}", type);
    }
}

} // namespace

std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings, const HostSupport& host) {
    // Comes first so that a shader refused for its lane operations throws before the context
    // receives the caller's bindings.
    CheckLaneOperations(program, host);
    EmitContext ctx{profile, runtime_info, program.info, bindings};
    // The constructor does not take the host, so it is set here, before SetupCapabilities asks it
    // about subgroups.
    ctx.host = host;
    const Id main = EmitMainFunction(ctx, program);
    DefineEntryPoint(ctx, main);
    SetupCapabilities(ctx);
    ctx.AddExtension("SPV_KHR_float_controls");
    SetupFloatControls(ctx, main);
    // Has to follow EmitMainFunction, because a loop's phi may name values and end labels that are
    // written after it.
    PatchPhiNodes(ctx, program);
    // Moved only after the body, by the same count as AdvanceStageBindings uses, so the next stage
    // starts at the same slot whether this one was compiled or already existed.
    bindings.user_data_slot += static_cast<u32>(std::popcount(program.info.ud_mask));
    return ctx.Assemble();
}

HostSupport MakeHostSupport(const DeviceProperties& device) {
    // The mask drops bits of device stages that HostSupport does not cover.
    return HostSupport{
        .subgroup_stages = device.subgroup_stages & HostSupport::AllStages,
        .storage_image_array_dynamic_indexing = device.storage_image_array_dynamic_indexing,
    };
}

// --- Control emitters

Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    // Writes only the type and the predecessor labels; the values may not exist yet, as with a
    // loop's back edge. Labels are pushed in argument order, because PatchPhiNodes uses the
    // operand's position to find its argument.
    boost::container::small_vector<Id, 32> labels;
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        labels.push_back(Id{inst->PhiBlock(i)->label_id});
    }
    return ctx.DeferredOpPhi(PhiType(ctx, inst->Type()), labels);
}

// The table macro names this function as a template argument, so it has to exist although Entry
// puts WriteNothing in the slot.
void EmitVoid(EmitContext&) {}

// Adds no operation of its own but passes on the id of the value. An id of 0 means the value has
// no definition yet, and unlike a phi this reference cannot be filled in later.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id.value != 0, "Forward identity declaration");
    return id;
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return EmitConditionRef(ctx, value);
}

// These satisfy the table's need for a function per opcode. They return void, so an opcode with a
// result may use one only if MustBeGone lists it.
#define UNREACHABLE_INSTRUCTION(name)                                                              \
    void Emit##name(EmitContext&) {                                                                \
        UNREACHABLE_MSG("Unreachable instruction");                                                \
    }
UNREACHABLE_INSTRUCTION(GetScc)
UNREACHABLE_INSTRUCTION(GetExec)
UNREACHABLE_INSTRUCTION(GetVcc)
UNREACHABLE_INSTRUCTION(GetVccLo)
UNREACHABLE_INSTRUCTION(GetVccHi)
UNREACHABLE_INSTRUCTION(GetM0)
UNREACHABLE_INSTRUCTION(SetScc)
UNREACHABLE_INSTRUCTION(SetExec)
UNREACHABLE_INSTRUCTION(SetVcc)
UNREACHABLE_INSTRUCTION(SetVccLo)
UNREACHABLE_INSTRUCTION(SetVccHi)
UNREACHABLE_INSTRUCTION(SetM0)
#undef UNREACHABLE_INSTRUCTION

} // namespace Shader::Backend::SPIRV
