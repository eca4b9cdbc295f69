// Translator tests: GCN words from the encoder, translated for a stage and run on the one-lane
// interpreter; tables of register values in and out, and readers of the IR a translation made.
#pragma once

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translate/translate.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gcn_translation.h"
#include "tests/support/ir_interpreter.h"

namespace Shader::Gcn::Test {

using namespace orvex::test::gcn;
using IR::Test::Interpreter;
using orvex::test::GcnTranslation;

// A register of the lane; the 64-bit kinds name a register pair (low register first).
struct Reg {
    enum class Kind { S, V, S64, V64, Vcc, Exec, M0, Scc };
    Kind kind;
    u32 index = 0;
};
inline Reg s(u32 n) {
    return {Reg::Kind::S, n};
}
inline Reg v(u32 n) {
    return {Reg::Kind::V, n};
}
inline Reg s_pair(u32 n) {
    return {Reg::Kind::S64, n};
}
inline Reg v_pair(u32 n) {
    return {Reg::Kind::V64, n};
}
inline const Reg vcc{Reg::Kind::Vcc};
inline const Reg exec{Reg::Kind::Exec};
inline const Reg m0{Reg::Kind::M0};
inline const Reg scc{Reg::Kind::Scc};

using Values = std::vector<std::pair<Reg, u64>>;

inline u64 F(f32 value) {
    return std::bit_cast<u32>(value);
}
inline u64 D(f64 value) {
    return std::bit_cast<u64>(value);
}
// Two halves as one 32-bit register, the low half first.
inline u64 Halves(f32 lo, f32 hi) {
    return u64{IR::Test::FloatToHalf(lo)} | u64{IR::Test::FloatToHalf(hi)} << 16;
}

// A compute stage with `vgprs` allocated vector registers and no user data.
RuntimeInfo ComputeStage(u32 vgprs = 16);
// A fragment stage with 16 allocated vector registers whose barycentric and position inputs are
// the bits of `input_address`, all of them enabled.
RuntimeInfo FragmentInputsStage(u32 input_address = 0);

// Translates `code` followed by S_ENDPGM.
std::unique_ptr<GcnTranslation> TranslateCode(Encoder code, const RuntimeInfo& runtime,
                                              const Profile& profile = {},
                                              bool with_prologue = false);

// Translates `code` without a prologue and runs it on a lane that starts with `in`.
Interpreter Evaluate(const Encoder& code, const Values& in,
                     const RuntimeInfo& runtime = ComputeStage(), const Profile& profile = {});

u64 ValueOf(const Interpreter& lane, const Reg& reg);
bool WasWritten(const Interpreter& lane, const Reg& reg);
std::string NameOf(const Reg& reg);

// One instruction sequence, the registers it starts with, the registers it must leave, and
// registers it must not write.
struct ValueCase {
    std::string name;
    Encoder code;
    Values in;
    Values out;
    std::vector<Reg> untouched{};
};
void ExpectValues(const std::vector<ValueCase>& cases, const Profile& profile = {},
                  const RuntimeInfo& runtime = ComputeStage());

// A block's IR as text, one instruction a line as the IR dump prints it without addresses and use
// counts: "%3 = IAdd32 %1, #4" or "SetVectorRegister VGPR2, %3", with a non-zero flags word after
// the arguments as " {0x...}".
std::string Shape(const IR::Block& block);
// The lines of Shape that name one of `opcodes`, as "Opcode args {flags}" without the result.
std::string ShapeOf(const IR::Block& block, std::initializer_list<IR::Opcode> opcodes);

// What the IR validator finds wrong with a translation's blocks (argument types, uses), as text.
std::string IrProblems(const GcnTranslation& translation);

// Translated blocks against their expected IR: the lines of ShapeOf for `opcodes`, no validator
// problems, no missing opcodes.
struct ShapeCase {
    std::string name;
    Encoder code;
    std::initializer_list<IR::Opcode> opcodes;
    std::string expected;
};
void ExpectShapes(const std::vector<ShapeCase>& cases, const RuntimeInfo& runtime = ComputeStage());

// The opcodes of a block's instructions, in order.
std::vector<IR::Opcode> OpcodesOf(const IR::Block& block);
// How many instructions of `op` the block holds.
size_t CountOf(const IR::Block& block, IR::Opcode op);

} // namespace Shader::Gcn::Test
