/*
 * Turns encoded GCN instructions into IR and checks the outcome in two ways. ExpectValues runs the
 * entry block on an interpreter lane through Evaluate, then compares the final registers and the
 * lane's record of writes. ExpectShapes filters the block's dump by opcode through ShapeOf and
 * compares the text, then puts the blocks through the IR validator. Both start at TranslateCode,
 * whose result must stay alive while a block or an instruction pointer taken from it is in use.
 */
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "shader_recompiler/ir/ir_dump.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Gcn::Test {

RuntimeInfo ComputeStage(u32 vgprs) {
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    runtime.num_allocated_vgprs = vgprs;
    return runtime;
}

RuntimeInfo FragmentInputsStage(u32 input_address) {
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    runtime.num_allocated_vgprs = 16;
    runtime.hw_info.fs.input_address = input_address;
    runtime.hw_info.fs.input_enable = input_address;
    return runtime;
}

// `code` is taken by value, so S_ENDPGM lands on this call's own encoder and a table entry can be
// translated again without gaining a second one.
std::unique_ptr<GcnTranslation> TranslateCode(Encoder code, const RuntimeInfo& runtime,
                                              const Profile& profile, bool with_prologue) {
    code.Sopp(Opcode::S_ENDPGM);
    auto translation = std::make_unique<GcnTranslation>(runtime, profile);
    translation->Translate(code.Span(), with_prologue);
    return translation;
}

namespace {

// Stores into lane.regs only and leaves lane.written alone, so an input register does not count as
// written until the translated code writes it.
void SetValue(Interpreter& lane, const Reg& reg, u64 value) {
    auto& r = lane.regs;
    switch (reg.kind) {
    case Reg::Kind::S:
        r.sgpr.at(reg.index) = static_cast<u32>(value);
        return;
    case Reg::Kind::V:
        r.vgpr.at(reg.index) = static_cast<u32>(value);
        return;
    case Reg::Kind::S64:
        // The low half goes to the named register: 0x100000002 into the pair at 4 leaves 2 in s4
        // and 1 in s5.
        r.sgpr.at(reg.index) = static_cast<u32>(value);
        r.sgpr.at(reg.index + 1) = static_cast<u32>(value >> 32);
        return;
    case Reg::Kind::V64:
        r.vgpr.at(reg.index) = static_cast<u32>(value);
        r.vgpr.at(reg.index + 1) = static_cast<u32>(value >> 32);
        return;
    case Reg::Kind::Vcc:
        r.vcc = value;
        return;
    case Reg::Kind::Exec:
        r.exec = value;
        return;
    case Reg::Kind::M0:
        r.m0 = static_cast<u32>(value);
        return;
    case Reg::Kind::Scc:
        // Any non-zero input sets SCC, but ValueOf reads it back as 0 or 1, so an expected SCC has
        // to be one of those two.
        r.scc = value != 0;
        return;
    }
}

} // namespace

Interpreter Evaluate(const Encoder& code, const Values& in, const RuntimeInfo& runtime,
                     const Profile& profile) {
    const auto translation = TranslateCode(code, runtime, profile);
    Interpreter lane;
    // Inputs go in before the run and in list order, so the later of two entries for one register
    // wins.
    for (const auto& [reg, value] : in) {
        SetValue(lane, reg, value);
    }
    lane.Run(translation->Entry());
    return lane;
}

u64 ValueOf(const Interpreter& lane, const Reg& reg) {
    const auto& r = lane.regs;
    switch (reg.kind) {
    case Reg::Kind::S:
        return r.sgpr.at(reg.index);
    case Reg::Kind::V:
        return r.vgpr.at(reg.index);
    case Reg::Kind::S64:
        // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32
        // is undefined.
        return r.sgpr.at(reg.index) | u64{r.sgpr.at(reg.index + 1)} << 32;
    case Reg::Kind::V64:
        return r.vgpr.at(reg.index) | u64{r.vgpr.at(reg.index + 1)} << 32;
    case Reg::Kind::Vcc:
        return r.vcc;
    case Reg::Kind::Exec:
        return r.exec;
    case Reg::Kind::M0:
        return r.m0;
    case Reg::Kind::Scc:
        return r.scc ? 1 : 0;
    }
    return 0;
}

// A pair counts as written when either half was. For an untouched pair this means that neither
// half may be written.
bool WasWritten(const Interpreter& lane, const Reg& reg) {
    const auto& w = lane.written;
    switch (reg.kind) {
    case Reg::Kind::S:
        return w.sgpr.test(reg.index);
    case Reg::Kind::V:
        return w.vgpr.test(reg.index);
    case Reg::Kind::S64:
        return w.sgpr.test(reg.index) || w.sgpr.test(reg.index + 1);
    case Reg::Kind::V64:
        return w.vgpr.test(reg.index) || w.vgpr.test(reg.index + 1);
    case Reg::Kind::Vcc:
        return w.vcc;
    case Reg::Kind::Exec:
        return w.exec;
    case Reg::Kind::M0:
        return w.m0;
    case Reg::Kind::Scc:
        return w.scc;
    }
    return false;
}

std::string NameOf(const Reg& reg) {
    switch (reg.kind) {
    case Reg::Kind::S:
        return fmt::format("s{}", reg.index);
    case Reg::Kind::V:
        return fmt::format("v{}", reg.index);
    case Reg::Kind::S64:
        return fmt::format("s[{}:{}]", reg.index, reg.index + 1);
    case Reg::Kind::V64:
        return fmt::format("v[{}:{}]", reg.index, reg.index + 1);
    case Reg::Kind::Vcc:
        return "vcc";
    case Reg::Kind::Exec:
        return "exec";
    case Reg::Kind::M0:
        return "m0";
    case Reg::Kind::Scc:
        return "scc";
    }
    return "?";
}

void ExpectValues(const std::vector<ValueCase>& cases, const Profile& profile,
                  const RuntimeInfo& runtime) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Interpreter lane = Evaluate(c.code, c.in, runtime, profile);
        for (const auto& [reg, expected] : c.out) {
            // Comparing values alone would also pass for a register that merely kept its input, so
            // the write itself is checked first.
            EXPECT_TRUE(WasWritten(lane, reg)) << NameOf(reg) << " not written";
            EXPECT_EQ(ValueOf(lane, reg), expected)
                << NameOf(reg) << " = " << fmt::format("{:#x}", ValueOf(lane, reg))
                << ", expected " << fmt::format("{:#x}", expected);
        }
        // Writing back the value a register already held fails here too, since the write is tested
        // and not the content.
        for (const Reg& reg : c.untouched) {
            EXPECT_FALSE(WasWritten(lane, reg)) << NameOf(reg) << " written";
        }
    }
}

namespace {

// Shape's lines, each with its instruction.
std::vector<std::pair<const IR::Inst*, std::string>> ShapeLines(const IR::Block& block) {
    static const std::regex address{"^\\[[0-9a-f]{16}\\] +"};
    static const std::regex uses{" \\(uses: [0-9]+\\)"};
    static const std::regex result{"^(%[0-9]+) +="};
    // The dump's own flag text is dropped because the raw flags word is appended below in one form
    // for all opcodes.
    static const std::regex own_flags{" \\((flags|sharp_source)=[^)]*\\) "};
    std::istringstream dump{IR::DumpBlock(block)};
    std::string line;
    // Has to be consumed before the loop, or each instruction would be paired with the line before
    // its own.
    std::getline(dump, line); // the block's header
    std::vector<std::pair<const IR::Inst*, std::string>> lines;
    // Walks the block and its dump in step, which relies on the dump giving one line to each
    // instruction in block order.
    for (const IR::Inst& inst : block) {
        std::getline(dump, line);
        line = std::regex_replace(line, address, "");
        line = std::regex_replace(line, uses, "");
        line = std::regex_replace(line, result, "$1 =");
        line = std::regex_replace(line, own_flags, "");
        // The doubled braces print literally, so 0x8000 becomes " {0x8000}"; a zero word adds
        // nothing.
        if (inst.Flags() != 0) {
            line += fmt::format(" {{{:#x}}}", inst.Flags());
        }
        lines.emplace_back(&inst, line);
    }
    return lines;
}

} // namespace

std::string Shape(const IR::Block& block) {
    std::string text;
    for (const auto& [inst, line] : ShapeLines(block)) {
        text += line + '\n';
    }
    return text;
}

// Only the result name is cut. Arguments keep their numbers from the whole block, so an expected
// line also depends on how many values the unlisted instructions before it make.
std::string ShapeOf(const IR::Block& block, std::initializer_list<IR::Opcode> opcodes) {
    static const std::regex result{"^%[0-9]+ = "};
    std::string text;
    for (const auto& [inst, line] : ShapeLines(block)) {
        // Matches the instruction's opcode and not its text, so a name that begins another name
        // cannot pull in the wrong line.
        if (std::find(opcodes.begin(), opcodes.end(), inst->GetOpcode()) != opcodes.end()) {
            text += std::regex_replace(line, result, "") + '\n';
        }
    }
    return text;
}

// An empty string means no problems. The Registers form is asked for because these blocks still
// read and write registers through instructions, and the cast is there because Program takes a
// mutable Info.
std::string IrProblems(const GcnTranslation& translation) {
    IR::Program program{const_cast<Info&>(translation.info)};
    program.blocks = translation.blocks;
    std::string text;
    for (const std::string& problem :
         Optimization::ValidateProgram(program, Optimization::IrForm::Registers)) {
        text += problem + '\n';
    }
    return text;
}

void ExpectShapes(const std::vector<ShapeCase>& cases, const RuntimeInfo& runtime) {
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto translation = TranslateCode(c.code, runtime);
        // On a mismatch the unfiltered block is printed, which shows what the numbers in the
        // filtered lines refer to.
        EXPECT_EQ(ShapeOf(translation->Entry(), c.opcodes), c.expected)
            << Shape(translation->Entry());
        EXPECT_EQ(IrProblems(*translation), "");
        // The chosen lines can match while some other instruction had no translation, so the flag
        // is checked separately.
        EXPECT_FALSE(translation->info.translation_failed);
    }
}

std::vector<IR::Opcode> OpcodesOf(const IR::Block& block) {
    std::vector<IR::Opcode> opcodes;
    for (const IR::Inst& inst : block) {
        opcodes.push_back(inst.GetOpcode());
    }
    return opcodes;
}

size_t CountOf(const IR::Block& block, IR::Opcode op) {
    const std::vector<IR::Opcode> opcodes = OpcodesOf(block);
    return static_cast<size_t>(std::count(opcodes.begin(), opcodes.end(), op));
}

} // namespace Shader::Gcn::Test
