/*
 * Builds the fixed program behind the golden dump files and masks the addresses in dumped text.
 * The constructor creates the four blocks and their branches, then the instructions, and last the
 * syntax list that refers to both. The golden files spell out the result, so any change to the
 * order, flags or operands here changes the expected text too.
 */
#include "ir_fixture.h"

#include <string_view>

namespace Shader::IR::Fixture {

DumpProgramFixture::DumpProgramFixture() {
    const auto blocks = pools.NewBlocks(4);
    Block* const entry = blocks[0];
    Block* const header = blocks[1];
    Block* const body = blocks[2];
    Block* const exit = blocks[3];
    // The order of these calls gives the order of predecessors: the header receives the entry
    // block first and the body, its back edge, second.
    entry->AddBranch(header);
    header->AddBranch(body);
    header->AddBranch(exit);
    body->AddBranch(header);

    Inst* const start = Append(entry, Opcode::GetScalarRegister, {Value{ScalarReg{4}}});
    Append(entry, Opcode::Prologue);
    Inst* const read = Append(entry, Opcode::ReadConstBuffer, {Value{}, Value{u32{8}}});
    // Sets bits 24, 49 and 52, so both halves of the 64-bit flag word are non-zero.
    read->SetFlags(u64{1} << 24 | u64{0x12} << 48);

    // The phi starts without operands because one of them, the incremented value, depends on the
    // phi itself and does not exist yet.
    header->PrependNewInst(header->end(), Opcode::Phi);
    Inst* const phi = &header->back();
    phi->SetFlags(static_cast<u64>(Type::U32));
    phi->SetRegTag(RegTag{RegType::ScalarReg, 4, Type::Void});
    Inst* const sum = Append(header, Opcode::IAdd32, {Value{phi}, Value{f32{1.5f}}});
    Inst* const cond = Append(header, Opcode::ULessThan32, {Value{sum}, Value{u32{10}}});
    Append(header, Opcode::ConditionRef, {Value{cond}});
    header->branch_condition = Value{cond};

    Append(body, Opcode::Barrier);
    Inst* const incremented = Append(body, Opcode::IAdd32, {Value{sum}, Value{u32{1}}});
    // Both inputs exist now. They are added in the order of the header's predecessors.
    phi->AddPhiOperand(entry, Value{start});
    phi->AddPhiOperand(body, Value{incremented});

    Append(exit, Opcode::SetAttribute, {Value{Attribute::Param0}, Value{sum}, Value{u32{0}}});
    Append(exit, Opcode::SetVectorRegister, {Value{VectorReg{3}}, Value{read}});
    Append(exit, Opcode::GetVirtualRegister, {Value{VirtualReg{2, Type::F32}}});
    Append(exit, Opcode::Epilogue);

    program.blocks = blocks;
    // Ten nodes, indexed 0 to 9 below. Each type must be paired with its own data member.
    program.syntax_list.resize(10);
    auto& nodes = program.syntax_list;
    nodes[0].type = AbstractSyntaxNode::Type::Block;
    nodes[0].data.block = entry;
    nodes[1].type = AbstractSyntaxNode::Type::Loop;
    nodes[1].data.loop = {.body = header, .continue_block = body, .merge = exit};
    nodes[2].type = AbstractSyntaxNode::Type::Block;
    nodes[2].data.block = header;
    nodes[3].type = AbstractSyntaxNode::Type::Break;
    nodes[3].data.break_node = {.cond = U1{Value{cond}}, .merge = exit, .skip = body};
    nodes[4].type = AbstractSyntaxNode::Type::Block;
    nodes[4].data.block = body;
    nodes[5].type = AbstractSyntaxNode::Type::Repeat;
    nodes[5].data.repeat = {.cond = U1{Value{cond}}, .header = header, .merge = exit};
    nodes[6].type = AbstractSyntaxNode::Type::Block;
    nodes[6].data.block = exit;
    // The If and EndIf reuse the loop's blocks after the exit block, so they serve the dump text
    // and mirror no branch made above.
    nodes[7].type = AbstractSyntaxNode::Type::If;
    nodes[7].data.if_node = {.cond = U1{Value{cond}}, .body = body, .merge = exit};
    nodes[8].type = AbstractSyntaxNode::Type::EndIf;
    nodes[8].data.end_if = {.merge = exit};
    nodes[9].type = AbstractSyntaxNode::Type::Return;
}

std::string MaskAddresses(const std::string& text) {
    // Lower-case digits only, as the dump prints them.
    const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto hex_at = [&](std::size_t pos) {
        // Fewer than 16 characters left cannot be an address, and the check keeps the loop within
        // the text.
        if (pos + 16 > text.size()) {
            return false;
        }
        for (std::size_t i = pos; i < pos + 16; ++i) {
            if (!is_hex(text[i])) {
                return false;
            }
        }
        return true;
    };
    static constexpr std::string_view unknown_block = "<unknown block ";
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The digits fill pos + 1 to pos + 16 and the closing bracket sits at pos + 17, hence the
        // step of 18. Brackets around anything else, such as a predecessor list, are copied
        // unchanged.
        if (text[pos] == '[' && hex_at(pos + 1) && pos + 17 < text.size() && text[pos + 17] == ']') {
            result += "[ADDRESS]";
            pos += 18;
        } else if (text.compare(pos, unknown_block.size(), unknown_block) == 0 &&
                   hex_at(pos + unknown_block.size())) {
            result += "<unknown block ADDRESS";
            // Skips the prefix and the 16 digits; the closing ">" is copied by the next round.
            pos += unknown_block.size() + 16;
        } else {
            result += text[pos++];
        }
    }
    return result;
}

} // namespace Shader::IR::Fixture
