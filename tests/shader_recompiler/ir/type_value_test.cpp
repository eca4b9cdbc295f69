/*
 * Pins the printed names, type compatibility, register arithmetic, value identity and hashing of
 * the shader IR, largely through tables of inputs and expected results. Errors that guest data can
 * cause are thrown as GuestDataError and caught in the test itself. Internal misuse ends the
 * process instead, so those cases are passed by name to Fixture::RunProbe, which runs them in a
 * child whose exit code and error output are then checked. Tests that need instructions declare a
 * Fixture::Pools first, take a block from it and append to that block.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "probe.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {
namespace {

// A type is a set of bits, and its name joins the names of the set bits with a bar. Bits without a
// name are dropped silently, so an unknown bit alone prints as an empty string and adds no
// separator beside Opaque.
TEST(IrType, Names) {
    EXPECT_EQ(NameOf(Type::Void), "Void");
    EXPECT_EQ(NameOf(Type::U32 | Type::F32), "U32|F32");
    EXPECT_EQ(NameOf(static_cast<Type>(0x8000000)), "");
    EXPECT_EQ(NameOf(static_cast<Type>(0x8000000) | Type::Opaque), "Opaque");
    EXPECT_EQ(NameOf(Type::StringLiteral), "StringLiteral");
    // The operands are written in the opposite order to the output. The name follows the order of
    // the bits, since a combined value cannot remember how it was written.
    EXPECT_EQ(fmt::format("{}", Type::F64x4 | Type::Opaque), "Opaque|F64x4");
}

// Opaque matches on either side. Otherwise the two masks must be equal: U32 against U32|F32 fails
// although they share a bit, while U32|F32 against itself passes.
TEST(IrType, Compatibility) {
    EXPECT_TRUE(AreTypesCompatible(Type::Opaque, Type::F64x4));
    EXPECT_TRUE(AreTypesCompatible(Type::U1, Type::Opaque));
    EXPECT_TRUE(AreTypesCompatible(Type::U32, Type::U32));
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::U32 | Type::F32));
    EXPECT_TRUE(AreTypesCompatible(Type::U32 | Type::F32, Type::U32 | Type::F32));
    EXPECT_FALSE(AreTypesCompatible(Type::Void, Type::U32));
}

TEST(IrNames, RegistersAttributesPatchesConditions) {
    EXPECT_EQ(fmt::format("{}", ScalarReg{7}), "SGPR7");
    EXPECT_EQ(fmt::format("{}", VectorReg{255}), "VGPR255");
    EXPECT_EQ(fmt::format("{}", VirtualReg(3, Type::U32)), "REG3_U32");
    EXPECT_EQ(fmt::format("{}", VirtualReg(3, Type::U32 | Type::F32)), "REG3_U32|F32");
    // The rows sit on the edges of each named range and of the gaps between them. For example 15
    // is Position3, 16 and 31 are reserved, and 32 starts the parameters. A reserved number still
    // gets a printable name that contains the number.
    const struct {
        u64 value;
        const char* name;
    } attributes[] = {
        {0, "RenderTarget0"}, {7, "RenderTarget7"}, {8, "Depth"}, {9, "Null"},
        {10, "<reserved attribute 10>"}, {11, "<reserved attribute 11>"}, {12, "Position0"},
        {15, "Position3"}, {16, "<reserved attribute 16>"}, {31, "<reserved attribute 31>"},
        {32, "Param0"}, {63, "Param31"}, {64, "ClipDistance"}, {72, "SampleIndex"},
        {73, "GlobalInvocationId"}, {78, "FragCoord"}, {85, "BaryCoordPullModel"},
        {86, "InvocationId"}, {92, "TessFactorsBufferBase"}, {93, "PointSize"},
        {100, "IsHelperInvocation"}, {101, "<reserved attribute 101>"},
    };
    for (const auto& row : attributes) {
        EXPECT_EQ(NameOf(static_cast<Attribute>(row.value)), row.name) << row.value;
    }
    EXPECT_EQ(fmt::format("{}", Attribute::BaseInstance), "BaseInstance");
    EXPECT_EQ(NameOf(Patch::TessellationLodLeft), "TessellationLodLeft");
    EXPECT_EQ(NameOf(Patch::TessellationLodInteriorV), "TessellationLodInteriorV");
    EXPECT_EQ(NameOf(Patch::Component0), "Component0");
    // Going through the number 9 pins the numeric layout of the enum as well as the name.
    EXPECT_EQ(fmt::format("{}", static_cast<Patch>(9)), "Component3");
    // Names ignore format specifications; conditions honour them.
    EXPECT_EQ(fmt::format("{:>8}|{:x}|{:<3}", ScalarReg{1}, Type::U1, Opcode::Void), "SGPR1|U1|Void");
    EXPECT_EQ(NameOf(Condition::Execnz), "Execnz");
    // A width of 6 pads the four letters of Scc1 with two spaces on the left, and the five letters
    // of False below with one on the right.
    EXPECT_EQ(fmt::format("[{:>6}]", Condition::Scc1), "[  Scc1]");
    EXPECT_EQ(fmt::format("[{:<6}]", Condition::False), "[False ]");
}

// Results that land exactly on a limit are legal: 103 for scalar registers, 255 for vector
// registers and 0 for both. Subtraction is written as adding a negative number.
TEST(IrRegisters, ArithmeticInRange) {
    EXPECT_EQ(Attribute::Param0 + 31, Attribute::Param31);
    EXPECT_EQ(Attribute::RenderTarget3 + -3, Attribute::RenderTarget0);
    EXPECT_EQ(ScalarReg{5} + -5, ScalarReg{0});
    EXPECT_EQ(ScalarReg{100} + 3, ScalarReg{103});
    EXPECT_EQ(VectorReg{250} + 5, VectorReg{255});
}

// A value made from an instruction reports the result type of its opcode, while an immediate
// reports its own type. U32F32 accepts either member type and keeps the actual one, so it never
// reports the combined mask here.
TEST(IrValue, TypedValues) {
    Fixture::Pools pools;
    Block* const block = pools.NewBlock();
    const Inst* const sum = Fixture::Append(block, Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
    const Inst* const handle = Fixture::Append(block, Opcode::ImageHandle, {Value{}, Value{}});

    const U32F32 from_u32{Value{u32{1}}};
    const U32F32 from_f32{Value{f32{1.0f}}};
    EXPECT_EQ(from_u32.Type(), Type::U32);
    EXPECT_EQ(from_f32.Type(), Type::F32);
    const U32 from_inst{Value{const_cast<Inst*>(sum)}};
    EXPECT_EQ(from_inst.Inst(), sum);
    EXPECT_EQ(Value{const_cast<Inst*>(handle)}.Type(), Type::Opaque);
    EXPECT_EQ(Value{}.Type(), Type::Void);
    EXPECT_TRUE(Value{u32{1}}.IsImmediate());
    EXPECT_FALSE(Value{const_cast<Inst*>(sum)}.IsImmediate());
}

TEST(IrValue, EqualityAndHash) {
    Fixture::Pools pools;
    Block* const block = pools.NewBlock();
    // Both instructions have the same opcode and operands on purpose. They must still compare
    // unequal, because an instruction value is identified by its address and not by what it
    // computes.
    Inst* const a = Fixture::Append(block, Opcode::IAdd32, {Value{u32{2}}, Value{u32{3}}});
    Inst* const b = Fixture::Append(block, Opcode::IAdd32, {Value{u32{2}}, Value{u32{3}}});
    // Two separate arrays give equal text at different addresses, so the equality row passes only
    // if the characters are compared.
    const char text_a[] = "x = {}";
    const char text_b[] = "x = {}";

    // Equality needs the same type tag and the same payload bits. That makes 0.0 and -0.0
    // different, a NaN equal to itself, and the half-float bits 0x3c00 different from the integer
    // 0x3c00.
    const struct {
        Value left;
        Value right;
        bool equal;
    } cases[] = {
        {Value{}, Value{}, true},
        {Value{u32{0}}, Value{}, false},
        {Value{a}, Value{a}, true},
        {Value{a}, Value{b}, false},
        {Value{f32{0.0f}}, Value{f32{-0.0f}}, false},
        {Value{std::numeric_limits<f32>::quiet_NaN()}, Value{std::numeric_limits<f32>::quiet_NaN()}, true},
        {Value{true}, Value{false}, false},
        {Value{true}, Value{true}, true},
        {Value{u32{1}}, Value{u64{1}}, false},
        {Value{u64{1} << 40}, Value{u64{1} << 40}, true},
        {Value{f64{2.5}}, Value{f64{2.5}}, true},
        {Value{u8{7}}, Value{u8{8}}, false},
        {Value{u16{7}}, Value{u16{7}}, true},
        {Value::F16Bits(0x3c00), Value::F16Bits(0x3c00), true},
        {Value::F16Bits(0x3c00), Value{u16{0x3c00}}, false},
        {Value{ScalarReg{3}}, Value{ScalarReg{3}}, true},
        {Value{ScalarReg{3}}, Value{VectorReg{3}}, false},
        {Value{Attribute::Param3}, Value{Attribute::Param3}, true},
        {Value{text_a}, Value{text_b}, true},
        {Value{text_a}, Value{"x = {} "}, false},
        // Never looks through an instruction.
        {Value{a}, Value{u32{5}}, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.left == row.right, row.equal) << fmt::format("{} vs {}", row.left.Tag(), row.right.Tag());
        EXPECT_EQ(row.left != row.right, !row.equal);
        // Equal values have to hash alike to work as keys in hash containers. String literals are
        // left out, so equal text at two addresses is not held to that rule here.
        if (row.equal && row.left.Tag() != Type::StringLiteral) {
            EXPECT_EQ(row.left.Hash(), row.right.Hash());
        }
    }
    EXPECT_NE(Value{u32{0}}.Hash(), Value{}.Hash());
    EXPECT_NE(Value{a}.Hash(), Value{b}.Hash());
    // The hash of an instruction value is its bare address, with no mixing of the type tag.
    EXPECT_EQ(Value{a}.Hash(), reinterpret_cast<u64>(a));
    // The combine of a known immediate, worked by hand: h0 = t ^ (K + (t << 12) + (t >> 4)).
    const u64 t = static_cast<u64>(Type::U32);
    // The type tag is mixed first, then the payload is mixed into that result. For payload 5 the
    // shifted terms are 20480 and 0, so the hash is 5 ^ (h0 + 0x9E3779B9 + 20480). The sums are 64
    // bits wide because t and p are u64.
    const u64 h0 = t ^ (0x9E3779B9 + (t << 12) + (t >> 4));
    const u64 p = 5;
    EXPECT_EQ(Value{u32{5}}.Hash(), p ^ (h0 + 0x9E3779B9 + (p << 12) + (p >> 4)));
    EXPECT_EQ(std::hash<Value>{}(Value{u32{5}}), Value{u32{5}}.Hash());
}

// Register numbers come from the guest's code: arithmetic past the register file refuses the
// shader being compiled.
TEST(IrRegisters, ArithmeticPastTheFileRefusesTheShader) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[] { (void)(ScalarReg{103} + 1); }, "Overflow on register arithmetic"},
        {[] { (void)(VectorReg{255} + 1); }, "Overflow on register arithmetic"},
        {[] { (void)(ScalarReg{5} + -6); }, "Underflow on register arithmetic"},
    };
    for (const auto& [arithmetic, reason] : cases) {
        try {
            arithmetic();
            // Reached only when the arithmetic returns normally, so a missing exception fails the
            // test instead of passing unnoticed.
            ADD_FAILURE() << "not refused: " << reason;
        } catch (const GuestDataError& e) {
            EXPECT_EQ(std::string{e.what()}, reason);
        }
    }
    // The last legal step on each side must still work, which catches a limit that is one too
    // strict.
    EXPECT_EQ(ScalarReg{102} + 1, ScalarReg{103});
    EXPECT_EQ(VectorReg{5} + -5, VectorReg{0});
}

// Every internal misuse ends the process with the assertion stop and its reason.
TEST(IrFatal, MisusesStopWithTheirReason) {
    // The name selects the case in the child, and the message is a piece of text that must appear
    // in its error output. Messages with a line break also pin that the reason directly follows
    // the headline. Index 2 is the first invalid one for IAdd32, which takes two arguments.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"attribute_overflow", "Unreachable code!\nOverflow on register arithmetic"},
        {"virtual_reg_opaque", "Assertion Failed!"},
        {"condition_name", "Unreachable code!"},
        {"typed_value_mismatch", "Assertion Failed!\nIncompatible types U32|F32 and U64"},
        {"hash_virtual_reg", "Unreachable code!\nInvalid type VirtualReg"},
        {"compare_patch", "Unreachable code!\nInvalid type Patch"},
        {"set_arg_out_of_bounds", "Unreachable code!\nOut of bounds argument index 2 in opcode IAdd32"},
        {"copy_phi", "Assertion Failed!\nCopying phi node"},
        {"phi_block_not_phi", "Unreachable code!\nIAdd32 is not a Phi instruction"},
        {"phi_block_out_of_bounds", "Unreachable code!\nOut of bounds argument index 2 in phi instruction"},
        {"immediates_on_phi",
         "Unreachable code!\nTesting for all arguments are immediates on phi instruction"},
        {"into_phi", "Unreachable code!\nCannot transition into Phi"},
        {"no_parent", "Assertion Failed!"},
        {"wrong_arg_count", "Unreachable code!\nInvalid number of arguments 1 in IAdd32"},
        {"duplicate_successor", "Unreachable code!\nSuccessor already inserted"},
        {"duplicate_predecessor", "Unreachable code!\nPredecessor already inserted"},
        {"dump_unnumbered_predecessor", "Assertion Failed!"},
    };
    for (const auto& row : cases) {
        const auto result = Fixture::RunProbe(row.name);
        // The exit code, log prefix, reason and final stop line are all required, so a child that
        // dies in some other way does not pass. The texts are searched separately, and their order
        // is not checked.
        EXPECT_EQ(result.exit_code, 23) << row.name << "\n" << result.err;
        EXPECT_NE(result.err.find(fmt::format("GPU [Debug] <Critical>")), std::string::npos) << row.name;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << row.name << "\n" << result.err;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos)
            << row.name;
    }
}

} // namespace
} // namespace Shader::IR
