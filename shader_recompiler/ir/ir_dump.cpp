/*
 * Turns IR into readable text and writes a program's blocks and syntax list to two files. Blocks
 * are numbered first, in list order; instructions then take numbers from the same running counter
 * when first mentioned, be it as a definition or as an operand. The block text must be produced
 * before the syntax list, because conditions are looked up in the numbers handed out on the way.
 * Unknown phi blocks and mismatched argument types are marked in the text, while a syntax node
 * that names an unnumbered block or condition throws.
 */
#include "shader_recompiler/ir/ir_dump.h"

#include <atomic>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/settings.h"
#include "shader_recompiler/info.h"

namespace Shader::IR {

namespace {

std::string BlockText(const Block* block, const BlockNumbers& block_numbers) {
    const auto it = block_numbers.find(block);
    if (it == block_numbers.end()) {
        // Prints the address instead of stopping, so a phi that names a block outside the table
        // can still be read in the dump.
        return fmt::format("$<unknown block {:016x}>", reinterpret_cast<u64>(block));
    }
    return fmt::format("{{Block ${}}}", it->second);
}

// An operand may be printed before its definition, as with a phi fed by a loop, so an instruction
// gets its number here if it has none; its own line later finds the same number.
std::string ArgText(const Value& arg, InstNumbers& inst_numbers, std::size_t& counter) {
    switch (arg.Tag()) {
    case Type::Void:
        return "<null>";
    case Type::Opaque: {
        const Inst* const inst = arg.Inst();
        if (inst == nullptr) {
            return "<null>";
        }
        // try_emplace keeps an existing number, and the counter moves just on a real insertion, so
        // no number is skipped.
        const auto [it, inserted] = inst_numbers.try_emplace(inst, counter + 1);
        if (inserted) {
            ++counter;
        }
        return fmt::format("%{}", it->second);
    }
    case Type::ScalarReg:
        return fmt::format("{}", arg.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", arg.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", arg.VirtualReg());
    case Type::Attribute:
        return fmt::format("{}", arg.Attribute());
    case Type::Patch:
        return fmt::format("{}", arg.Patch());
    case Type::U1:
        return fmt::format("#{}", arg.U1());
    case Type::U8:
        return fmt::format("#{}", arg.U8());
    case Type::U16:
        return fmt::format("#{}", arg.U16());
    case Type::U32:
        return fmt::format("#{}", arg.U32());
    case Type::U64:
        return fmt::format("#{}", arg.U64());
    case Type::F32:
        return fmt::format("#{}", arg.F32());
    default:
        return "<unknown immediate type>";
    }
}

std::string RegTagText(const RegTag& tag) {
    switch (tag.type) {
    case RegType::ScalarReg:
        return fmt::format("SGPR{}", tag.index);
    case RegType::VectorReg:
        return fmt::format("VGPR{}", tag.index);
    case RegType::Scc:
        return "SCC";
    case RegType::Exec:
        return "EXEC";
    case RegType::VccLo:
        return "VCC_LO";
    case RegType::VccHi:
        return "VCC_HI";
    case RegType::M0:
        return "M0";
    case RegType::GotoVariable:
        return fmt::format("GOTO{}", tag.index);
    case RegType::Virtual:
        return fmt::format("REG{}_{}", tag.index, tag.virtual_type);
    default:
        UNREACHABLE();
    }
}

// Builds one line: address, result number if there is one, opcode, selected flags, arguments, use
// count and tags. The address differs from run to run, so compare two dumps by the numbers.
std::string InstText(const Inst& inst, const BlockNumbers& block_numbers, InstNumbers& inst_numbers,
                     std::size_t& counter) {
    const Opcode op = inst.GetOpcode();
    const bool has_result = TypeOf(op) != Type::Void;
    std::string text = fmt::format("[{:016x}] ", reinterpret_cast<u64>(&inst));
    if (has_result) {
        const auto [it, inserted] = inst_numbers.try_emplace(&inst, counter + 1);
        if (inserted) {
            ++counter;
        }
        text += fmt::format("%{:<5} = {}", it->second, op);
    } else {
        // The blank run is nine columns wide, like the numbered form above: one for the percent
        // sign, five for the number and three for the equals sign. Opcodes therefore line up.
        text += fmt::format("         {}", op);
    }
    if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
        text += fmt::format(" (flags={:#x}) ", static_cast<u32>(inst.Flags()));
    } else if (op == Opcode::ReadConstBuffer) {
        text += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ",
                            ((inst.Flags() >> 24) & 1) != 0, inst.Flags() >> 48);
    }
    const std::size_t num_args = inst.NumArgs();
    for (std::size_t index = 0; index < num_args; ++index) {
        text += index == 0 ? " " : ", ";
        const Value arg = inst.Arg(index);
        const std::string arg_text = ArgText(arg, inst_numbers, counter);
        // A phi's operands are pairs of value and block, and they skip the type check below, which
        // goes by an opcode's fixed list of argument types.
        if (op == Opcode::Phi) {
            text += fmt::format("[ {}, {} ]", arg_text, BlockText(inst.PhiBlock(index), block_numbers));
            continue;
        }
        text += arg_text;
        const Type expected = ArgTypeOf(op, index);
        // A mismatch is written beside the argument and the dump goes on, so a malformed program
        // can still be read whole.
        if (!AreTypesCompatible(arg.Type(), expected)) {
            text += fmt::format("<type error: {} != {}>", arg.Type(), expected);
        }
    }
    if (has_result) {
        text += fmt::format(" (uses: {})", inst.UseCount());
    }
    if (inst.GetRegTag() != EMPTY_REG_TAG) {
        text += fmt::format(" (tag: {})", RegTagText(inst.GetRegTag()));
    }
    if (op == Opcode::Phi) {
        text += fmt::format(" (scc{})", inst.SccIndex());
    }
    text += '\n';
    return text;
}

std::size_t NumberOf(const Block* block, const BlockNumbers& block_numbers) {
    const auto it = block_numbers.find(block);
    if (it == block_numbers.end()) {
        throw std::logic_error("syntax list names a block outside the program");
    }
    return it->second;
}

// A condition must be an instruction that the block dump has numbered; an immediate goes straight
// to end() and throws.
std::size_t NumberOf(const Value& cond, const InstNumbers& inst_numbers) {
    const auto it = cond.IsInstRef() ? inst_numbers.find(cond.Inst()) : inst_numbers.end();
    if (it == inst_numbers.end()) {
        throw std::logic_error("syntax list names a condition outside the program");
    }
    return it->second;
}

// A dump is renamed into place only when written whole, so that two compilations of one shader
// never interleave their texts in one file.
void WriteDumpFile(const std::filesystem::path& path, const std::string& text) {
    Common::FS::WriteFileWhole(path, std::as_bytes(std::span{text}), "Render.Recompiler");
}

} // namespace

std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers,
                      InstNumbers& inst_numbers, std::size_t& counter) {
    std::string text = "Block";
    if (const auto it = block_numbers.find(&block); it != block_numbers.end()) {
        text += fmt::format(" ${}", it->second);
    }
    text += " predecessors [";
    for (const Block* const predecessor : block.predecessors) {
        const auto it = block_numbers.find(predecessor);
        ASSERT(it != block_numbers.end());
        text += fmt::format("${}, ", it->second);
    }
    if (!block.predecessors.empty()) {
        // Cuts the last separator: predecessors 0 and 2 give "$0, $2, " and then "$0, $2".
        text.resize(text.size() - 2);
    }
    text += "]\n";
    for (const Inst& inst : block) {
        text += InstText(inst, block_numbers, inst_numbers, counter);
    }
    return text;
}

// Numbers start afresh, so the first instruction mentioned is %1, and the header carries no block
// number.
std::string DumpBlock(const Block& block) {
    InstNumbers inst_numbers;
    std::size_t counter = 0;
    return DumpBlock(block, {}, inst_numbers, counter);
}

std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_numbers,
                        const InstNumbers& inst_numbers) {
    const auto block = [&](const Block* b) { return NumberOf(b, block_numbers); };
    const auto cond = [&](const Value& value) { return NumberOf(value, inst_numbers); };
    const auto& data = node.data;
    switch (node.type) {
    case AbstractSyntaxNode::Type::Block:
        return fmt::format("Block: ${}", block(data.block));
    case AbstractSyntaxNode::Type::If:
        return fmt::format("If: cond = %{}, body = ${}, merge = ${}", cond(data.if_node.cond),
                           block(data.if_node.body), block(data.if_node.merge));
    case AbstractSyntaxNode::Type::EndIf:
        return fmt::format("EndIf: merge = ${}", block(data.end_if.merge));
    case AbstractSyntaxNode::Type::Loop:
        return fmt::format("Loop: body = ${}, continue = ${}, merge = ${}", block(data.loop.body),
                           block(data.loop.continue_block), block(data.loop.merge));
    case AbstractSyntaxNode::Type::Repeat:
        return fmt::format("Repeat: cond = %{}, header = ${}, merge = ${}", cond(data.repeat.cond),
                           block(data.repeat.header), block(data.repeat.merge));
    case AbstractSyntaxNode::Type::Break:
        return fmt::format("Break: cond = %{}, merge = ${}, skip = ${}", cond(data.break_node.cond),
                           block(data.break_node.merge), block(data.break_node.skip));
    case AbstractSyntaxNode::Type::Return:
        return "Return";
    case AbstractSyntaxNode::Type::Unreachable:
        return "Unreachable";
    }
    UNREACHABLE();
}

// Blocks take 0 to n - 1 and leave the counter at n. With three blocks they are $0 to $2 and the
// first instruction is %4, as instructions use counter + 1.
ProgramText DumpProgramText(const Program& program) {
    BlockNumbers block_numbers;
    std::size_t counter = 0;
    for (const Block* const block : program.blocks) {
        // A block listed twice would keep its first number, though the counter still moves on.
        block_numbers.try_emplace(block, counter++);
    }
    ProgramText text;
    InstNumbers inst_numbers;
    for (const Block* const block : program.blocks) {
        // One table across the blocks lets an argument refer to another block's instruction by the
        // same number.
        text.blocks += DumpBlock(*block, block_numbers, inst_numbers, counter);
        text.blocks += '\n';
    }
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        text.syntax_list += DumpASLNode(node, block_numbers, inst_numbers);
        text.syntax_list += '\n';
    }
    return text;
}

void DumpProgram(const Program& program, const Info& info, const std::string& phase) {
    // Tested first, so a run without dumps does not pay for building the text.
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    const std::filesystem::path directory =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code error;
    // This overload reports through error instead of throwing, so a directory that cannot be made
    // costs the dump and not the compilation. An existing directory is no error.
    std::filesystem::create_directories(directory, error);
    if (error) {
        LOG_ERROR("Render.Recompiler", "Failed to create the shader dump directory {}: {}",
                  directory.string(), error.message());
        return;
    }
    const ProgramText text = DumpProgramText(program);
    // The width of 18 counts the 0x and leaves sixteen hex digits: 0x1234 becomes
    // 0x0000000000001234. The dot is part of the stem, so with an empty phase the name still ends
    // in ".irprogram.txt".
    const std::string stem = fmt::format("{}_{:#018x}.{}", info.stage, info.pgm_hash, phase);
    WriteDumpFile(directory / (stem + "irprogram.txt"), text.blocks);
    WriteDumpFile(directory / (stem + "asl.txt"), text.syntax_list);
}

} // namespace Shader::IR
