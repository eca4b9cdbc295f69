// decode FILE: one line per instruction, "<offset> <NAME> <length>" then its operands,
// destinations first.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "shader_recompiler/frontend/decode.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

using namespace Shader::Gcn;

// Turns one operand into text: the kind picks the spelling, and the code supplies the register
// number or constant. Modifiers are wrapped around the finished text at the end.
std::string OperandText(const InstOperand& operand) {
    std::string text;
    switch (operand.kind) {
    case OperandKind::Sgpr:
        text = fmt::format("s{}", operand.code);
        break;
    case OperandKind::Vgpr:
        text = fmt::format("v{}", operand.code);
        break;
    case OperandKind::VccLo:
        text = "vcc_lo";
        break;
    case OperandKind::VccHi:
        text = "vcc_hi";
        break;
    case OperandKind::M0:
        text = "m0";
        break;
    case OperandKind::ExecLo:
        text = "exec_lo";
        break;
    case OperandKind::ExecHi:
        text = "exec_hi";
        break;
    case OperandKind::Zero:
        text = "0";
        break;
    case OperandKind::PosInt:
        // Inline integers are stored with an offset: code 129 prints as 1 and code 192 as 64.
        text = fmt::format("{}", operand.code - 128);
        break;
    case OperandKind::NegInt:
        // Negative constants count upwards from 192, so code 193 prints as -1 and code 194 as -2.
        text = fmt::format("-{}", operand.code - 192);
        break;
    case OperandKind::FloatHalf:
    case OperandKind::FloatMinusHalf:
    case OperandKind::FloatOne:
    case OperandKind::FloatMinusOne:
    case OperandKind::FloatTwo:
    case OperandKind::FloatMinusTwo:
    case OperandKind::FloatFour:
    case OperandKind::FloatMinusFour: {
        static constexpr const char* Floats[] = {"0.5", "-0.5", "1.0", "-1.0",
                                                 "2.0", "-2.0", "4.0", "-4.0"};
        // The code, not the kind, is the index, so the table must stay in code order: 240 gives
        // 0.5 and 243 gives -1.0.
        text = Floats[operand.code - 240];
        break;
    }
    case OperandKind::InvTwoPi:
        text = "1/(2*pi)";
        break;
    case OperandKind::VccZ:
        text = "vccz";
        break;
    case OperandKind::ExecZ:
        text = "execz";
        break;
    case OperandKind::Scc:
        text = "scc";
        break;
    case OperandKind::LdsDirect:
        text = "lds_direct";
        break;
    case OperandKind::Literal:
        // The width of 10 includes the 0x prefix, so a literal 1 prints as 0x00000001.
        text = fmt::format("{:#010x}", operand.code);
        break;
    case OperandKind::SdwaWord:
        text = "sdwa";
        break;
    case OperandKind::DppWord:
        text = "dpp";
        break;
    default:
        // Kinds without a spelling of their own show their raw code, so no operand is silently
        // lost.
        text = fmt::format("src{}", operand.code);
        break;
    }
    // The bars go on before the sign, so an operand with both modifiers reads -|v3|, the negated
    // absolute value.
    if (operand.abs) {
        text = "|" + text + "|";
    }
    if (operand.neg) {
        text = "-" + text;
    }
    return text;
}

std::string InstructionText(u32 offset, const GcnInst& inst) {
    std::string text = fmt::format("{:#06x} {} {}", offset, NameOf(inst.opcode), inst.length);
    // A space precedes the first operand printed and a comma each later one. The separator changes
    // only when something is printed, so an empty slot leaves no stray comma, and an instruction
    // without destinations starts cleanly with its sources.
    const char* separator = " ";
    for (const InstOperand& dst : inst.dst) {
        if (dst.kind != OperandKind::None) {
            text += separator + OperandText(dst);
            separator = ", ";
        }
    }
    // Sources are bounded by src_count, whereas the loop above visits each destination slot and
    // relies on the None kind to skip the unused ones.
    for (u32 i = 0; i < inst.src_count; ++i) {
        if (inst.src[i].kind != OperandKind::None) {
            text += separator + OperandText(inst.src[i]);
            separator = ", ";
        }
    }
    return text;
}

} // namespace

int Decode(std::span<const std::string> args) {
    if (args.size() != 1) {
        return UsageError("decode FILE");
    }
    const auto words = ReadWords(args[0]);
    if (!words) {
        return 1;
    }
    GcnCodeSlice code(*words);
    GcnDecodeContext context;
    while (!code.atEnd()) {
        // Read before decoding, because decodeInstruction advances the slice and the offset would
        // then be that of the next instruction.
        const u32 offset = code.offset();
        const GcnInst inst = context.decodeInstruction(code);
        std::printf("%s\n", InstructionText(offset, inst).c_str());
    }
    return 0;
}

} // namespace ShaderTool
