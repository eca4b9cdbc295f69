// Formatted buffer loads and stores become raw accesses of the element's width with the unpacking,
// number conversion and selects of the buffer's or the instruction's format.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lowering_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Optimization::Test {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

// The tests compare these codes directly with the shuffle's immediates, so they serve both as V#
// selects and as shuffle indices: 4 to 7 for the components x to w, 0 and 1 for the constants.
enum Sel : u32 { Zero = 0, One = 1, X = 4, Y = 5, Z = 6, W = 7 };
using Selects = std::array<u32, 4>;

// Dword 3 of a buffer V#.
u32 Word3(DataFormat data_format, NumberFormat number_format, const Selects& s) {
    // Each select takes three bits, then the number format starts at bit 12 and the data format at
    // bit 15. {X, Y, Z, One} packs to 4 + 40 + 384 + 512 = 0x3AC. Nothing is masked, so a number
    // format above 7 would spill into the data format.
    return s[0] | s[1] << 3 | s[2] << 6 | s[3] << 9 | static_cast<u32>(number_format) << 12 |
           static_cast<u32>(data_format) << 15;
}

// One formatted access through buffer 0, whose V# has `word3`.
struct FormattedAccess : ProgramFixture {
    IREmitter ir = At(0);
    Value address = ir.GetUserData(ScalarReg{4});

    // The V# is given inline and becomes entry 0 of the buffer list, the index that Load() and
    // Store() pass as their first operand.
    FormattedAccess(u32 word3) : ProgramFixture{1} {
        BufferResource buffer;
        buffer.inline_dwords = {0x1000, 0, 64, word3};
        info.buffers.push_back(buffer);
    }

    // The print keeps the loaded vector in use. With default flags `typed` is 0, and the format
    // comes from the V#.
    void Load(IR::BufferInstInfo flags = {}) {
        ir.DebugPrint("v", {ir.LoadBufferFormat(ir.Imm32(0u), address, flags)});
    }
    void Store(IR::BufferInstInfo flags = {}) {
        // Four separate attribute components, so the stored vector is not made of constants.
        const Value value = ir.CompositeConstruct(
            ir.GetAttribute(IR::Attribute::Param0, 0), ir.GetAttribute(IR::Attribute::Param0, 1),
            ir.GetAttribute(IR::Attribute::Param0, 2), ir.GetAttribute(IR::Attribute::Param0, 3));
        ir.StoreBufferFormat(ir.Imm32(0u), address, value, flags);
    }
    // The lowered block's opcodes after the address read (and the stored value's construction).
    std::string Lowered() {
        // This call runs the pass, so Shuffle() gives the lowered selects only after it.
        LowerBufferFormatToRaw(program);
        EXPECT_EQ(Invalid(program, IrForm::Ssa), "");
        std::string ops = Opcodes(*program.blocks.front());
        // The order matters: the stored value's construction reaches the front of the string only
        // once the address read is cut off. A load lacks the second prefix and keeps its text.
        for (const std::string_view head :
             {"GetUserData ", "GetAttribute GetAttribute GetAttribute GetAttribute "
                              "CompositeConstructF32x4 "}) {
            if (ops.starts_with(head)) {
                ops.erase(0, head.size());
            }
        }
        return ops;
    }
    // The selects of the (last) shuffle.
    Selects Shuffle() const {
        // The expectation does not stop the function, and an ASSERT cannot be used where a value
        // is returned, so the empty case returns early to keep `back()` off an empty vector. The
        // selects sit in operands 2 to 5, behind the two vectors.
        const std::vector<Inst*> shuffles = Find(program, Opcode::CompositeShuffleF32x4);
        EXPECT_FALSE(shuffles.empty());
        if (shuffles.empty()) {
            return {};
        }
        const Inst& shuffle = *shuffles.back();
        return {ImmU32(shuffle.Arg(2)), ImmU32(shuffle.Arg(3)), ImmU32(shuffle.Arg(4)),
                ImmU32(shuffle.Arg(5))};
    }
};

IR::BufferInstInfo Typed(DataFormat data_format, NumberFormat number_format) {
    IR::BufferInstInfo flags{};
    // This flag makes the pass take the format from `dfmt` and `nfmt` and leave that of the V#
    // aside.
    flags.typed = 1;
    flags.dfmt = static_cast<u32>(data_format);
    flags.nfmt = static_cast<u32>(number_format);
    return flags;
}

// The common tail of a load: two vectors are built, the shuffle picks from both, and the print
// reads the result.
constexpr const char* ToVec4 = "CompositeConstructF32x4 CompositeConstructF32x4 "
                               "CompositeShuffleF32x4 DebugPrint";

TEST(BufferFormatLowering, LoadsByFormat) {
    struct Case {
        const char* name;
        DataFormat data_format;
        NumberFormat number_format;
        Selects selects;
        // The raw load has the width of the whole element: 8_8 is read as U16 and 16_16_16_16 as
        // U32x2, with one unpack for each 32-bit word. Elements of 8 and 16 bits are widened to
        // U32 before unpacking.
        std::string ops;
        // This differs from `selects` in two ways. A packed format whose unpack delivers the
        // components in reverse gets mirrored picks, so X becomes Z for 11_11_10 and W for
        // 10_10_10_2. In a one-component format W reads component 0, so {X, Zero, Zero, W} becomes
        // {X, Zero, Zero, X}, while Y and Z stay as they are.
        Selects shuffle;
    };
    const std::string extract4 = "CompositeExtractF32x4 CompositeExtractF32x4 "
                                 "CompositeExtractF32x4 CompositeExtractF32x4 ";
    // Scaled formats unpack to integers whose bits travel in a float vector, so each component is
    // cast back to U32 and then converted to a number. 32-bit unorm has no unpack step at all: the
    // loaded bits are cast, converted and divided.
    const std::vector<Case> cases{
        {"8_8_8_8 unorm (x, y, z, 1)",
         DataFormat::Format8_8_8_8,
         NumberFormat::Unorm,
         {X, Y, Z, One},
         "LoadBufferU32 UnpackUnorm4x8 " + extract4 + ToVec4,
         {X, Y, Z, One}},
        {"11_11_10 float reversed",
         DataFormat::Format11_11_10,
         NumberFormat::Float,
         {X, Y, Z, W},
         "LoadBufferU32 UnpackUfloat10_11_11 CompositeExtractF32x3 CompositeExtractF32x3 "
         "CompositeExtractF32x3 " +
             std::string{ToVec4},
         {Z, Y, X, W}},
        {"10_10_10_2 unorm reversed",
         DataFormat::Format10_10_10_2,
         NumberFormat::Unorm,
         {X, Y, Z, W},
         "LoadBufferU32 UnpackUnorm2_10_10_10 " + extract4 + ToVec4,
         {W, Z, Y, X}},
        {"32 unorm as uint with normalisation",
         DataFormat::Format32,
         NumberFormat::Unorm,
         {X, Zero, Zero, One},
         "LoadBufferF32 BitCastU32F32 ConvertF32U32 FPDiv32 " + std::string{ToVec4},
         {X, Zero, Zero, One}},
        {"8 with w from memory component 0",
         DataFormat::Format8,
         NumberFormat::Unorm,
         {X, Zero, Zero, W},
         "LoadBufferU8 ConvertU32U8 UnpackUnorm4x8 CompositeExtractF32x4 " + std::string{ToVec4},
         {X, Zero, Zero, X}},
        {"8 float reads as uint",
         DataFormat::Format8,
         NumberFormat::Float,
         {X, Y, Z, W},
         "LoadBufferU8 ConvertU32U8 UnpackUint4x8 CompositeExtractF32x4 " + std::string{ToVec4},
         {X, Y, Z, X}},
        {"16 snorm",
         DataFormat::Format16,
         NumberFormat::Snorm,
         {X, Y, Z, W},
         "LoadBufferU16 ConvertU32U16 UnpackSnorm2x16 CompositeExtractF32x2 " + std::string{ToVec4},
         {X, Y, Z, X}},
        {"8_8 uscaled",
         DataFormat::Format8_8,
         NumberFormat::Uscaled,
         {Y, X, Zero, One},
         "LoadBufferU16 ConvertU32U16 UnpackUint4x8 CompositeExtractF32x4 "
         "CompositeExtractF32x4 CompositeConstructF32x2 CompositeExtractF32x2 BitCastU32F32 "
         "ConvertF32U32 CompositeExtractF32x2 BitCastU32F32 ConvertF32U32 " +
             std::string{ToVec4},
         {Y, X, Zero, One}},
        {"16_16 float",
         DataFormat::Format16_16,
         NumberFormat::Float,
         {X, Y, Z, W},
         "LoadBufferU32 UnpackHalf2x16 CompositeExtractF32x2 CompositeExtractF32x2 " +
             std::string{ToVec4},
         {X, Y, Z, W}},
        {"16_16_16_16 sint",
         DataFormat::Format16_16_16_16,
         NumberFormat::Sint,
         {X, Y, Z, W},
         "LoadBufferU32x2 CompositeExtractU32x2 UnpackSint2x16 CompositeExtractU32x2 "
         "UnpackSint2x16 CompositeExtractF32x2 CompositeExtractF32x2 CompositeExtractF32x2 "
         "CompositeExtractF32x2 CompositeConstructF32x4 " +
             extract4 + ToVec4,
         {X, Y, Z, W}},
        {"32_32_32_32 float",
         DataFormat::Format32_32_32_32,
         NumberFormat::Float,
         {X, Y, Z, W},
         "LoadBufferF32x4 " + extract4 + ToVec4,
         {X, Y, Z, W}},
    };
    for (const Case& c : cases) {
        FormattedAccess f{Word3(c.data_format, c.number_format, c.selects)};
        f.Load();
        // Lowered() has to come before Shuffle(), since it is what runs the pass.
        EXPECT_EQ(f.Lowered(), c.ops) << c.name;
        EXPECT_EQ(f.Shuffle(), c.shuffle) << c.name;
        EXPECT_EQ(Count(f.program, Opcode::LoadBufferFormatF32), 0u) << c.name;
    }
}

TEST(BufferFormatLowering, TypedAccessesUseTheirOwnFormatAndIdentitySelects) {
    // The V# says 32_32_32_32; the instruction says 8_8_8_8 snorm.
    FormattedAccess f{Word3(DataFormat::Format32_32_32_32, NumberFormat::Float, {W, Z, Y, X})};
    f.Load(Typed(DataFormat::Format8_8_8_8, NumberFormat::Snorm));
    EXPECT_EQ(f.Lowered(),
              "LoadBufferU32 UnpackSnorm4x8 CompositeExtractF32x4 CompositeExtractF32x4 "
              "CompositeExtractF32x4 CompositeExtractF32x4 " +
                  std::string{ToVec4});
    // The V#'s {W, Z, Y, X} would show up here if it were applied. The outer parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(f.Shuffle(), (Selects{X, Y, Z, W}));
}

// A load's select names the memory component that a shader component reads; a store needs the
// inverse, the shader component that goes to each memory component. With {X, X, One, Zero}, memory
// component 0 is named by x and y and takes x, while component 1 is named by none and gets zero.
TEST(BufferFormatLowering, StoresUndoTheSelects) {
    struct Case {
        const char* name;
        DataFormat data_format;
        NumberFormat number_format;
        Selects selects;
        // For the one-component format {X, Y, Z, W} gives {X, Y, Z, Zero}: as in loads, w counts
        // as naming component 0, where x comes first, so nothing is left to name component 3.
        Selects sources; // the shuffle's picks for memory components 0 to 3
        std::string ops; // after the shuffle
    };
    // Only the components that the format holds are extracted from the shuffle. Format 8 takes one
    // and fills the rest of the four-wide pack with zeros, and 32_32 converts each number to an
    // integer but stores the bits as floats.
    const std::vector<Case> cases{
        {"(y, x, z, w) swaps the first two",
         DataFormat::Format8_8_8_8,
         NumberFormat::Unorm,
         {Y, X, Z, W},
         {Y, X, Z, W},
         "CompositeExtractF32x4 CompositeExtractF32x4 CompositeExtractF32x4 "
         "CompositeExtractF32x4 CompositeConstructF32x4 PackUnorm4x8 StoreBufferU32"},
        {"unnamed components are zero, the first of two names wins",
         DataFormat::Format16_16,
         NumberFormat::Float,
         {X, X, One, Zero},
         {X, Zero, Zero, Zero},
         "CompositeExtractF32x4 CompositeExtractF32x4 CompositeConstructF32x2 PackHalf2x16 "
         "StoreBufferU32"},
        {"8 pads with zeros",
         DataFormat::Format8,
         NumberFormat::Uint,
         {X, Y, Z, W},
         {X, Y, Z, Zero},
         "CompositeExtractF32x4 CompositeConstructF32x4 PackUint4x8 ConvertU8U32 StoreBufferU8"},
        {"32_32 sscaled converts to integers",
         DataFormat::Format32_32,
         NumberFormat::Sscaled,
         {X, Y, Z, W},
         {X, Y, Z, W},
         "CompositeExtractF32x4 ConvertS32F32 BitCastF32U32 CompositeExtractF32x4 "
         "ConvertS32F32 BitCastF32U32 CompositeConstructF32x2 StoreBufferF32x2"},
        {"16_16_16_16 in two words",
         DataFormat::Format16_16_16_16,
         NumberFormat::Unorm,
         {X, Y, Z, W},
         {X, Y, Z, W},
         "CompositeExtractF32x4 CompositeExtractF32x4 CompositeExtractF32x4 "
         "CompositeExtractF32x4 CompositeConstructF32x2 PackUnorm2x16 CompositeConstructF32x2 "
         "PackUnorm2x16 CompositeConstructU32x2 StoreBufferU32x2"},
    };
    for (const Case& c : cases) {
        FormattedAccess f{Word3(c.data_format, c.number_format, c.selects)};
        f.Store();
        const std::string lowered = f.Lowered();
        const std::string head = "CompositeConstructF32x4 CompositeShuffleF32x4 ";
        // ASSERT and not EXPECT, because `substr` throws if the text is shorter than the head. A
        // failure here ends the test, skipping the cases that follow.
        ASSERT_TRUE(lowered.starts_with(head)) << c.name << ": " << lowered;
        EXPECT_EQ(lowered.substr(head.size()), c.ops) << c.name;
        EXPECT_EQ(f.Shuffle(), c.sources) << c.name;
        EXPECT_EQ(Count(f.program, Opcode::StoreBufferFormatF32), 0u) << c.name;
    }
}

TEST(BufferFormatLowering, NullBufferReadsZerosAndDropsStores) {
    for (const bool load : {true, false}) {
        // Only dword 3 is zero; the address and size dwords keep their values, and the pass still
        // reports a null buffer.
        FormattedAccess f{0};
        if (load) {
            f.Load();
        } else {
            f.Store();
        }
        // Taken before the pass runs. For a load this is the print, whose operand the pass
        // replaces; for a store it is the store itself, which is gone afterwards, so `last` is
        // read only in the load case.
        Inst& last = f[0]->back();
        // The warning goes to stderr, so the capture has to start before the pass and be collected
        // right after it.
        testing::internal::CaptureStderr();
        LowerBufferFormatToRaw(f.program);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("GPU [Render.Recompiler] <Warning> "), std::string::npos) << log;
        EXPECT_NE(log.find("Skipping lowering for null buffer sharp"), std::string::npos) << log;
        const std::string ops = Opcodes(*f[0]);
        // "Buffer" occurs in the names of both the formatted and the raw accesses, so this rules
        // out either kind.
        EXPECT_EQ(ops.find("Buffer"), std::string::npos) << ops;
        if (load) {
            const Value zeros = last.Arg(1);
            ASSERT_TRUE(zeros.IsInstRef());
            // All four components are zero, w included; no 1 is filled in for it.
            for (u32 i = 0; i < 4; ++i) {
                EXPECT_EQ(zeros.Inst()->Arg(i), Value{0.0f});
            }
        }
        EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
    }
}

TEST(BufferFormatLowering, RefusesFormatsWithoutARawForm) {
    // Each case builds its own program and calls the pass directly, so the refusal is raised
    // before Lowered() could validate or list anything.
    orvex::test::ExpectRefusals({
        {"data format 15",
         [] {
             FormattedAccess f{
                 Word3(static_cast<DataFormat>(15), NumberFormat::Float, {X, Y, Z, W})};
             f.Load();
             LowerBufferFormatToRaw(f.program);
         },
         "Unsupported buffer data format: 15"},
        {"32-bit snorm store",
         [] {
             // 32_32 itself can be stored, as the sscaled case above shows; it is the number
             // format that is refused, and the message names it.
             FormattedAccess f{Word3(DataFormat::Format32_32, NumberFormat::Snorm, {X, Y, Z, W})};
             f.Store();
             LowerBufferFormatToRaw(f.program);
         },
         "raw buffer access in number format 1"},
    });
}

} // namespace
} // namespace Shader::Optimization::Test
