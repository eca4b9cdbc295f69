// Runs one emitter misuse (which must stop the process) or one export that only warns, chosen by
// argv[1]. Warning cases print "done" and exit 0.
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "emitter_fixture.h"
#include "shader_recompiler/ir/buffer_address.h"
#include "shader_recompiler/ir/position.h"
#include "shader_recompiler/ir/reinterpret.h"

using namespace Shader;
using namespace Shader::IR;
using Shader::IR::Test::EmitterFixture;

namespace {

using Case = std::function<void(EmitterFixture&)>;

// Builds a table with a single mapped entry. Rows count from Position1, so Position1 is row 0 and
// Position2 is row 1; Position0 has no row and must not be passed. The caller has to export the
// same attribute and component it names here, or the lookup lands on an entry that was left at its
// default.
HwVertexRuntimeInfo VertexInfo(Attribute attribute, u32 comp, Output code) {
    HwVertexRuntimeInfo info{};
    info.outputs[static_cast<std::size_t>(attribute) - static_cast<std::size_t>(Attribute::Position1)]
                [comp] = code;
    return info;
}

// The names are the contract with stop_test.cpp, which starts this program once for each name, so
// a renamed case has to change in both places. Building the map runs no case; only the chosen
// lambda is called. The index cases sit one past the limit: two U32x2 operands offer elements 0 to
// 3 to a shuffle, so shuffle2_4 asks for 4, and a three-component vector ends at element 2, so
// extract_f32x3_3 asks for 3.
const std::map<std::string, Case> cases{
    // Registers
    {"sgpr_104", [](auto& f) { f.ir.GetScalarReg(ScalarReg{104}); }},
    {"user_data_104", [](auto& f) { f.ir.GetUserData(ScalarReg{104}); }},
    {"set_sgpr_104", [](auto& f) { f.ir.SetScalarReg(ScalarReg{104}, f.v_u32); }},
    {"vgpr_256", [](auto& f) { f.ir.GetVectorReg(VectorReg{256}); }},
    {"set_vgpr_256", [](auto& f) { f.ir.SetVectorReg(VectorReg{256}, f.v_f32); }},
    {"condition_8", [](auto& f) { f.ir.Condition(static_cast<Condition>(8)); }},
    // Memory
    {"load_shared_8", [](auto& f) { f.ir.LoadShared(8, false, f.v_u32); }},
    {"write_shared_128", [](auto& f) { f.ir.WriteShared(128, f.v_u32, f.v_u32); }},
    // A value whose type passes the U32U64 check without being exactly one of the two.
    {"shared_atomic_mixed_type",
     [](auto& f) {
         // The register's type is the combination U32|F32. Its U32 bit is enough to get past the
         // parameter check, so the stop comes from the choice of opcode inside SharedAtomicIAdd,
         // and the expected message names that function and the combined type.
         const Value mixed = f.ir.GetVirtualReg(VirtualReg(1, Type::U32 | Type::F32));
         f.ir.SharedAtomicIAdd(f.v_u32, mixed);
     }},
    {"load_buffer_u32_0", [](auto& f) { f.ir.LoadBufferU32(0, f.v_u32x4, f.v_u32x3, {}); }},
    {"load_buffer_u32_5", [](auto& f) { f.ir.LoadBufferU32(5, f.v_u32x4, f.v_u32x3, {}); }},
    {"load_buffer_f32_5", [](auto& f) { f.ir.LoadBufferF32(5, f.v_u32x4, f.v_u32x3, {}); }},
    {"store_buffer_u32_0",
     [](auto& f) { f.ir.StoreBufferU32(0, f.v_u32x4, f.v_u32x3, f.v_u32, {}); }},
    {"store_buffer_f32_6",
     [](auto& f) { f.ir.StoreBufferF32(6, f.v_u32x4, f.v_u32x3, f.v_f32, {}); }},
    {"buffer_atomic_iadd_f32",
     [](auto& f) { f.ir.BufferAtomicIAdd(f.v_u32x4, f.v_u32x3, f.v_f32, {}); }},
    {"buffer_atomic_imin_u16",
     [](auto& f) { f.ir.BufferAtomicIMin(f.v_u32x4, f.v_u32x3, f.v_u16, true, {}); }},
    // Composites
    {"construct_span_1",
     [](auto& f) {
         // The explicit span picks the overload that takes its element count at run time. One
         // element is just below the supported range of 2 to 4.
         const std::array<Value, 1> one{f.v_u32};
         f.ir.CompositeConstruct(std::span<const Value>{one});
     }},
    {"construct_span_5",
     [](auto& f) {
         // Five elements of one type, so the count is the only thing wrong and no type mismatch
         // can be reported in its place.
         const std::array<Value, 5> five{f.v_u32, f.v_u32, f.v_u32, f.v_u32, f.v_u32};
         f.ir.CompositeConstruct(std::span<const Value>{five});
     }},
    {"construct_mismatch", [](auto& f) { f.ir.CompositeConstruct(f.v_u32, f.v_f32); }},
    {"construct3_mismatch", [](auto& f) { f.ir.CompositeConstruct(f.v_f32, f.v_f32, f.v_u32); }},
    {"construct4_mismatch",
     [](auto& f) { f.ir.CompositeConstruct(f.v_u32, f.v_u32, f.v_f32, f.v_u32); }},
    {"construct_f16", [](auto& f) { f.ir.CompositeConstruct(f.v_f16, f.v_f16); }},
    {"construct3_u32x2", [](auto& f) { f.ir.CompositeConstruct(f.v_u32x2, f.v_u32x2, f.v_u32x2); }},
    {"extract_f32x3_3", [](auto& f) { f.ir.CompositeExtract(f.v_f32x3, 3); }},
    {"extract_u32", [](auto& f) { f.ir.CompositeExtract(f.v_u32, 0); }},
    {"insert_u32x2_2", [](auto& f) { f.ir.CompositeInsert(f.v_u32x2, f.v_u32, 2); }},
    {"shuffle_mismatch", [](auto& f) { f.ir.CompositeShuffle(f.v_u32x2, f.v_f32x2, 0, 1); }},
    {"shuffle2_4", [](auto& f) { f.ir.CompositeShuffle(f.v_u32x2, f.v_u32x2, 4, 0); }},
    {"shuffle3_6", [](auto& f) { f.ir.CompositeShuffle(f.v_f32x3, f.v_f32x3, 0, 6, 1); }},
    {"shuffle4_8", [](auto& f) { f.ir.CompositeShuffle(f.v_u32x4, f.v_u32x4, 8, 0, 1, 6); }},
    {"shuffle2_u32x4", [](auto& f) { f.ir.CompositeShuffle(f.v_u32x4, f.v_u32x4, 0, 1); }},
    // Arithmetic and selection
    {"select_mismatch", [](auto& f) { f.ir.Select(f.v_u1, f.v_u32, f.v_f32); }},
    {"select_f64", [](auto& f) { f.ir.Select(f.v_u1, f.v_f64, f.v_f64); }},
    {"fpadd_mismatch", [](auto& f) { f.ir.FPAdd(f.v_f32, f.v_f64); }},
    {"fpsub_f64", [](auto& f) { f.ir.FPSub(f.v_f64, f.v_f64); }},
    {"fpfma_mismatch", [](auto& f) { f.ir.FPFma(f.v_f32, f.v_f32, f.v_f64); }},
    {"iadd_mismatch", [](auto& f) { f.ir.IAdd(f.v_u32, f.v_u64); }},
    {"fp_compare_mismatch", [](auto& f) { f.ir.FPLessThan(f.v_f64, f.v_f32); }},
    {"pack2x16_snormnz",
     [](auto& f) { f.ir.Pack2x16(AmdGpu::NumberFormat::SnormNz, f.v_f32x2); }},
    {"unpack2x16_srgb", [](auto& f) { f.ir.Unpack2x16(AmdGpu::NumberFormat::Srgb, f.v_u32); }},
    {"pack4x8_float", [](auto& f) { f.ir.Pack4x8(AmdGpu::NumberFormat::Float, f.v_f32x4); }},
    {"unpack4x8_uscaled", [](auto& f) { f.ir.Unpack4x8(AmdGpu::NumberFormat::Uscaled, f.v_u32); }},
    {"pack2_10_10_10_float",
     [](auto& f) { f.ir.Pack2_10_10_10(AmdGpu::NumberFormat::Float, f.v_f32x4); }},
    {"unpack2_10_10_10_float",
     [](auto& f) { f.ir.Unpack2_10_10_10(AmdGpu::NumberFormat::Float, f.v_u32); }},
    {"pack10_11_11_unorm",
     [](auto& f) { f.ir.Pack10_11_11(AmdGpu::NumberFormat::Unorm, f.v_f32x3); }},
    {"unpack10_11_11_sint",
     [](auto& f) { f.ir.Unpack10_11_11(AmdGpu::NumberFormat::Sint, f.v_u32); }},
    {"pack2x16_unnamed",
     [](auto& f) { f.ir.Pack2x16(static_cast<AmdGpu::NumberFormat>(15), f.v_f32x2); }},
    // Conversions
    {"ftos_64", [](auto& f) { f.ir.ConvertFToS(64, f.v_f32); }},
    {"ftou_16", [](auto& f) { f.ir.ConvertFToU(16, f.v_f32); }},
    {"ftou_f64", [](auto& f) { f.ir.ConvertFToU(32, f.v_f64); }},
    {"stof_32_16", [](auto& f) { f.ir.ConvertSToF(32, 16, f.v_u16); }},
    {"utof_64_64", [](auto& f) { f.ir.ConvertUToF(64, 64, f.v_u64); }},
    {"uconvert_32_u32", [](auto& f) { f.ir.UConvert(32, f.v_u32); }},
    {"uconvert_8_u16", [](auto& f) { f.ir.UConvert(8, f.v_u16); }},
    {"uconvert_32_u64", [](auto& f) { f.ir.UConvert(32, f.v_u64); }},
    {"sconvert_64_u32", [](auto& f) { f.ir.SConvert(64, f.v_u32); }},
    {"fpconvert_16_f64", [](auto& f) { f.ir.FPConvert(16, f.v_f64); }},
    {"fpconvert_32_f32", [](auto& f) { f.ir.FPConvert(32, f.v_f32); }},
    // Typed values of this unit
    {"typed_u8", [](auto& f) { (void)U8{Value{f.v_u32}}; }},
    {"typed_f16", [](auto& f) { (void)F16{Value{f.v_f32}}; }},
    {"typed_f64", [](auto& f) { (void)F64{f.ir.GetM0()}; }},
    // Program control
    {"debug_print_5",
     [](auto& f) {
         // The format has five placeholders for five arguments, so the two agree with each other
         // and only the limit of four is exceeded.
         const std::array<Value, 5> five{f.v_u32, f.v_u32, f.v_u32, f.v_u32, f.v_u32};
         f.ir.DebugPrint("{}{}{}{}{}", std::span<const Value>{five});
     }},
    // Helpers
    {"read_conversion_8",
     [](auto& f) { ApplyReadNumberConversion(f.ir, f.v_f32, static_cast<AmdGpu::NumberConversion>(8)); }},
    {"write_conversion_gamma",
     [](auto& f) { ApplyWriteNumberConversion(f.ir, f.v_f32, AmdGpu::NumberConversion::GammaToLinear); }},
    {"export_edge_flag",
     [](auto& f) {
         // The table entry and the export name the same slot, Position1 component 0, so the lookup
         // finds EdgeFlag. Tessellation emulation is off, which keeps its dropping of exports out
         // of this case.
         ExportPosition(f.ir, VertexInfo(Attribute::Position1, 0, Output::EdgeFlag), false,
                        Attribute::Position1, 0, f.v_f32);
     }},
    {"export_gs_cut_flag",
     [](auto& f) {
         // VertexInfo builds only the vertex type, so the geometry table is filled by hand. Row 2
         // is Position3 counted from Position1, and column 3 matches the component passed to the
         // export below.
         HwGeometryRuntimeInfo info{};
         info.outputs[2][3] = Output::GsCutFlag;
         ExportPosition(f.ir, info, false, Attribute::Position3, 3, f.v_f32);
     }},
    {"export_code_23",
     [](auto& f) {
         // The cast makes a code to be reported by number: the expected message reads "Unhandled
         // output 23 on attribute Position2".
         ExportPosition(f.ir, VertexInfo(Attribute::Position2, 1, static_cast<Output>(23)), false,
                        Attribute::Position2, 1, f.v_f32);
     }},
    {"export_param0",
     [](auto& f) { ExportPosition(f.ir, HwVertexRuntimeInfo{}, false, Attribute::Param0, 0, f.v_f32); }},
    {"export_component_4",
     [](auto& f) {
         // The component is one past the last of a position's four, 0 to 3. The table is left at
         // its defaults because the component itself is what must stop the export.
         ExportPosition(f.ir, HwVertexRuntimeInfo{}, false, Attribute::Position1, 4, f.v_f32);
     }},
    {"buffer_address_rewritten",
     [](auto& f) {
         // The address here is a construct of two components, while the accessor's passing test in
         // position_test.cpp uses one of three. The accessor takes the load instruction, not the
         // address, and back() is that load because it was emitted last.
         f.ir.LoadBufferU32(1, f.v_u32x4, f.v_u32x2, {});
         (void)GetBufferAddressComponent(&f.block->back(), 0);
     }},
    {"buffer_address_immediate",
     [](auto& f) {
         // The address is an immediate, so no instruction built it and there are no components to
         // look up, not even component 0.
         f.ir.LoadBufferU32(1, f.v_u32x4, f.v_u32, {});
         (void)GetBufferAddressComponent(&f.block->back(), 0);
     }},
    // Warnings only
    {"warn_unmapped",
     [](auto& f) {
         // Nothing maps component 1 of Position1, so the export is dropped with a warning. The
         // printed size lets the test see from outside the process that the block stayed empty;
         // the fixture's own vectors live in a separate block and do not count.
         ExportPosition(f.ir, HwVertexRuntimeInfo{}, false, Attribute::Position1, 1, f.v_f32);
         std::printf("emitted %zu\n", f.block->size());
     }},
    {"warn_tess_point_size",
     [](auto& f) {
         // The true argument is what drops this export. With it false, the same PointSize entry
         // would be written out as an attribute, as the "point size" case in position_test.cpp
         // shows.
         ExportPosition(f.ir, VertexInfo(Attribute::Position1, 0, Output::PointSize), true,
                        Attribute::Position1, 0, f.v_f32);
         std::printf("emitted %zu\n", f.block->size());
     }},
};

} // namespace

// Exit code 2 marks a bad command line. It differs from both the 23 of a fatal stop and the 0 of a
// case that returned, so a misspelled name cannot pass for either result.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ir_emitter_probe <case>\n");
        return 2;
    }
    const auto it = cases.find(argv[1]);
    if (it == cases.end()) {
        std::fprintf(stderr, "unknown case %s\n", argv[1]);
        return 2;
    }
    // The fixture is built only once the name is known to be good. It is fresh for each run, so
    // the block holds nothing but what the chosen case emits.
    EmitterFixture fixture;
    it->second(fixture);
    // Reached only if the case returns. The stop tests require this word to be absent from the
    // output, and the warning tests require it to be present.
    std::printf("done\n");
    return 0;
}
