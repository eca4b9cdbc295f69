// Position export routing and the buffer address accessor.
#include <cstring>

#include <gtest/gtest.h>

#include "emitter_fixture.h"
#include "shader_recompiler/ir/buffer_address.h"
#include "shader_recompiler/ir/position.h"

namespace Shader::IR::Test {
namespace {

// One row of the routing table: an output code placed at a source slot and the attribute write it
// should cause. The target fields are read only when emits is true, so a dropped export can leave
// them out.
struct ExportCase {
    const char* name;
    Attribute attribute;
    u32 comp;
    Output code;
    bool tessellation_emulation;
    bool emits;
    Attribute target{};
    u32 target_comp{};
};

HwVertexRuntimeInfo VertexInfoWith(Attribute attribute, u32 comp, Output code) {
    HwVertexRuntimeInfo info{};
    const auto row = static_cast<std::size_t>(attribute) - static_cast<std::size_t>(Attribute::Position1);
    info.outputs[row][comp] = code;
    return info;
}

// Same row arithmetic as for the vertex table: Position3 is row 2 because rows count from
// Position1. Position0 has no row.
HwGeometryRuntimeInfo GeometryInfoWith(Attribute attribute, u32 comp, Output code) {
    HwGeometryRuntimeInfo info{};
    const auto row = static_cast<std::size_t>(attribute) - static_cast<std::size_t>(Attribute::Position1);
    info.outputs[row][comp] = code;
    return info;
}

// These two codes are given as numbers, so the test also pins the numeric values: 10 has to arrive
// at CullDistance component 3 and 20 at ClipDistance component 5.
const Output CULL3 = static_cast<Output>(10);
const Output CLIP5 = static_cast<Output>(20);

const ExportCase CASES[]{
    {"clip distance 5", Attribute::Position1, 1, CLIP5, false, true, Attribute::ClipDistance, 5},
    {"clip distance 7", Attribute::Position3, 3, Output::ClipDist7, false, true,
     Attribute::ClipDistance, 7},
    {"cull distance 3", Attribute::Position2, 0, CULL3, false, true, Attribute::CullDistance, 3},
    {"cull distance 0", Attribute::Position1, 2, Output::CullDist0, true, true,
     Attribute::CullDistance, 0},
    {"point size", Attribute::Position1, 0, Output::PointSize, false, true, Attribute::PointSize, 0},
    {"layer", Attribute::Position1, 2, Output::RenderTargetIndex, false, true,
     Attribute::RenderTargetIndex, 0},
    {"viewport", Attribute::Position2, 3, Output::ViewportIndex, false, true,
     Attribute::ViewportIndex, 0},
    {"unmapped", Attribute::Position1, 1, Output::None, false, false},
};

// The size assertion comes first because front() on an empty block would be invalid. A failed
// ASSERT returns from this helper only, not from the test that called it.
void ExpectExport(const EmitterFixture& f, const F32& value, Attribute target, u32 comp) {
    ASSERT_EQ(f.block->size(), 1u);
    const Inst& inst = f.block->front();
    EXPECT_EQ(inst.GetOpcode(), Opcode::SetAttribute);
    EXPECT_EQ(inst.Arg(0).Attribute(), target);
    EXPECT_EQ(inst.Arg(1), Value{value});
    EXPECT_EQ(inst.Arg(2), Value{comp});
}

// Each row runs through both table types, with a new fixture each time so that the block holds the
// result of one export.
TEST(ExportPosition, RoutesByTheOutputTable) {
    for (const ExportCase& c : CASES) {
        SCOPED_TRACE(c.name);
        {
            EmitterFixture f;
            ExportPosition(f.ir, VertexInfoWith(c.attribute, c.comp, c.code),
                           c.tessellation_emulation, c.attribute, c.comp, f.v_f32);
            if (c.emits) {
                ExpectExport(f, f.v_f32, c.target, c.target_comp);
            } else {
                EXPECT_TRUE(f.block->empty());
            }
        }
        {
            // Geometry exports run with tessellation emulation on for every row, yet point size,
            // layer and viewport are still expected to be written. Only the vertex path drops
            // them.
            EmitterFixture f;
            ExportPosition(f.ir, GeometryInfoWith(c.attribute, c.comp, c.code), true, c.attribute,
                           c.comp, f.v_f32);
            if (c.emits) {
                ExpectExport(f, f.v_f32, c.target, c.target_comp);
            } else {
                EXPECT_TRUE(f.block->empty());
            }
        }
    }
}

TEST(ExportPosition, Position0NeverReadsTheTable) {
    HwVertexRuntimeInfo info;
    // The fill makes any table lookup visible: an export that consulted it would not simply write
    // Position0 component 2 with the value unchanged.
    std::memset(&info, 0xEE, sizeof(info)); // codes no export could carry
    EmitterFixture f;
    ExportPosition(f.ir, info, true, Attribute::Position0, 2, f.v_f32);
    ExpectExport(f, f.v_f32, Attribute::Position0, 2);
}

// Counterpart of the routing table, where the same three codes are written by a vertex export with
// emulation off.
TEST(ExportPosition, TessellationEmulationDropsVertexOnlyExports) {
    for (const Output code : {Output::PointSize, Output::RenderTargetIndex, Output::ViewportIndex}) {
        SCOPED_TRACE(static_cast<int>(code));
        EmitterFixture f;
        ExportPosition(f.ir, VertexInfoWith(Attribute::Position1, 0, code), true,
                       Attribute::Position1, 0, f.v_f32);
        EXPECT_TRUE(f.block->empty());
    }
}

TEST(BufferAddress, ComponentsOfTheConstructedAddress) {
    EmitterFixture f;
    // Three different instructions serve as components, so a mixed-up index cannot compare equal
    // by accident, as it could with equal immediates.
    const U32 index = f.ir.GetVccLo();
    const U32 offset = f.ir.GetVccHi();
    const U32 soffset = f.ir.GetM0();
    const Value address = f.ir.CompositeConstruct(index, offset, soffset);
    f.ir.LoadBufferU32(1, f.v_u32x4, address, {});
    // The load was emitted last, so it is the back of the block, behind the three register reads
    // and the construct.
    const Inst* load = &f.block->back();
    EXPECT_EQ(GetBufferAddressComponent(load, 0), Value{index});
    EXPECT_EQ(GetBufferAddressComponent(load, 1), Value{offset});
    EXPECT_EQ(GetBufferAddressComponent(load, BufferAddressComponent::ScalarOffset),
              Value{soffset});
}

} // namespace
} // namespace Shader::IR::Test
