// Runs one emit-context or emitter misuse, chosen by argv[1]; each must stop the process through
// the GPU assertion stop.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/fetch_shader.h"

namespace {

using namespace Shader;
using Backend::SPIRV::EmitContext;
using Backend::SPIRV::Id;

// Holds the inputs of one EmitContext, so that a case can alter them before the context is
// constructed. Cases whose misuse lies in these inputs end with Build; cases that misuse a call on
// a finished context go through Emit.
struct Stage {
    Info info;
    RuntimeInfo runtime;
    // Value-initialised, so a case that sets no profile flag runs with the defaults. The
    // per-vertex input case depends on this: it never touches the profile.
    Profile profile{};
    Backend::Bindings bindings{};

    // The two initialisers take the stage pair in opposite order: Info wants the hardware stage
    // first, RuntimeInfo the software stage.
    Stage(SwStage sw, HwStage hw) : info{hw, sw, 0x5700}, runtime{sw, hw} {}

    void Build() {
        EmitContext ctx{profile, runtime, info, bindings};
        std::printf("built\n"); // not reached by a misuse
    }
    // A compute context whose main has an open block for emitter calls.
    template <typename Body>
    void Emit(Body&& emit) {
        EmitContext ctx{profile, runtime, info, bindings};
        // SPIR-V allows ordinary instructions only inside a block of a function, so a function and
        // a label are opened before `emit` runs. The block gets no terminator, as the module is
        // not assembled here.
        ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone, ctx.TypeFunction(ctx.void_id));
        ctx.current_label = ctx.AddLabel();
        emit(ctx);
    }
};

Stage Compute() {
    return Stage{SwStage::Compute, HwStage::Cs};
}

// The base for the geometry cases. They then differ in one value each: the ring item size passed
// here, the parameter count, or the primitive, which one case changes from 4 to 5.
Stage Geometry(u32 ring_item_dwords) {
    Stage s{SwStage::Geometry, HwStage::Gs};
    s.runtime.hw_info.gs.in_primitive = 4;
    s.runtime.hw_info.gs.in_vertex_data_size = ring_item_dwords;
    return s;
}

// A storage image resource of the given descriptor type and formats.
ImageResource AtomicImage(AmdGpu::ImageType type, AmdGpu::DataFormat data, AmdGpu::NumberFormat number,
                          bool is_array) {
    AmdGpu::Image sharp{};
    sharp.set_type(type);
    sharp.set_data_format(data);
    sharp.set_num_format(number);
    ImageResource image{};
    // The descriptor is built through its setters and then stored as raw dwords in the resource
    // itself.
    image.inline_dwords = sharp.dword;
    image.is_atomic = 1;
    image.is_written = 1;
    image.is_array = is_array;
    return image;
}

// Maps the command-line name to the misuse. Building the table runs none of the lambdas; a context
// first exists when main calls the chosen one.
const std::map<std::string, std::function<void()>> cases{
    {"def_u16_immediate",
     [] { Compute().Emit([](EmitContext& ctx) { ctx.Def(IR::Value{u16{1}}); }); }},
    {"flatbuf_load_without_flat_buffer",
     [] { Compute().Emit([](EmitContext& ctx) { ctx.EmitFlatbufferLoad(ctx.const_u32_zero); }); }},
    {"fragment_inputs_above_32",
     [] {
         Stage s{SwStage::Fragment, HwStage::Fs};
         s.runtime.hw_info.fs.num_inputs = 33;
         s.Build();
     }},
    {"per_vertex_input_without_host_support",
     [] {
         Stage s{SwStage::Fragment, HwStage::Fs};
         s.runtime.hw_info.fs.num_inputs = 1;
         s.info.fs_interpolation[0] = 3;
         s.Build();
     }},
    {"dual_source_three_targets",
     [] {
         Stage s{SwStage::Fragment, HwStage::Fs};
         s.runtime.hw_info.fs.dual_source_blend = 1;
         // Dual-source blending combines two source colours, so stores to targets 0, 1 and 2 are
         // one too many.
         for (u32 i = 0; i < 3; ++i) {
             s.info.attribute_stores[i] = 0xF;
         }
         s.Build();
     }},
    {"geometry_ring_item_below_4", [] { Geometry(3).Build(); }},
    {"geometry_ring_item_above_132", [] { Geometry(136).Build(); }},
    {"geometry_outputs_above_32",
     [] {
         // A ring item of 8 dwords lies between the limits named by the two ring cases above,
         // which leaves the parameter count as the value under test.
         Stage s = Geometry(8);
         s.info.copy_shader_data.param_count = 33;
         s.Build();
     }},
    {"geometry_unknown_primitive",
     [] {
         Stage s = Geometry(8);
         s.runtime.hw_info.gs.in_primitive = 5;
         s.Build();
     }},
    {"shared_memory_outside_compute",
     [] {
         Stage s{SwStage::Fragment, HwStage::Fs};
         s.info.shared_access_widths = 2;
         s.Build();
     }},
    {"unknown_storage_format",
     [] {
         Stage s = Compute();
         s.info.images.push_back(AtomicImage(AmdGpu::ImageType::Color2D,
                                             AmdGpu::DataFormat::Format8_8_8_8,
                                             AmdGpu::NumberFormat::Snorm, false));
         s.Build();
     }},
    {"buffer_without_offset_byte",
     [] {
         Stage s = Compute();
         s.profile.needs_buffer_offsets = 1;
         // Numbering starts as if earlier buffers had used up the offsets: valid indices end at
         // NumBufOffsets - 1, and the buffer added below gets NumBufOffsets.
         s.bindings.buffer_slot = PushData::NumBufOffsets;
         s.info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U32)});
         s.Emit([](EmitContext& ctx) { ctx.DefineBufferProperties(); });
     }},
    {"vertex_attribute_semantic_32",
     [] {
         Stage s{SwStage::Vertex, HwStage::Vs};
         Gcn::FetchShaderSnapshot snapshot;
         // The snapshot keeps a pointer to the stage's Info, so `s` has to be declared first and
         // outlive it.
         snapshot.info = &s.info;
         snapshot.fetch.emplace();
         snapshot.fetch->attributes.push_back({.semantic = 32});
         snapshot.buffers.push_back({});
         // Makes the snapshot current for this scope. It must still be alive while Build
         // constructs the context.
         const Gcn::ScopedFetchShaderSnapshot current{snapshot};
         s.Build();
     }},
    {"emit_fp_cmp_class", [] { Compute().Emit([](EmitContext& ctx) { EmitFPCmpClass32(ctx); }); }},
    {"emit_masked_bit_count",
     [] { Compute().Emit([](EmitContext& ctx) { EmitMaskedBitCount32(ctx, {}, {}, false); }); }},
    {"emit_data_append", [] { Compute().Emit([](EmitContext& ctx) { EmitDataAppend(ctx, {}, {}); }); }},
    {"emit_data_consume",
     [] { Compute().Emit([](EmitContext& ctx) { EmitDataConsume(ctx, {}, {}); }); }},
};

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists, and a name that passes
    // here cannot make `at` throw below.
    if (argc != 2 || !cases.contains(argv[1])) {
        std::fprintf(stderr, "usage: %s CASE\n", argv[0]);
        return 2;
    }
    cases.at(argv[1])();
    // Reached only if the case came back without stopping, so exit code 0 means the misuse went
    // unnoticed; 2 is a bad command line.
    return 0;
}
