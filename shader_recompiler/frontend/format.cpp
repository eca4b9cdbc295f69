/*
 * Finds the row that describes an instruction from its encoding and its opcode number within that
 * encoding. One switch picks the encoding's table, and both the row lookup and the row count go
 * through it, so they agree on where a table ends. The modifier bits of image opcodes come from a
 * separate array.
 */
#include <array>
#include <span>

#include "common/assert.h"
#include "shader_recompiler/frontend/format.h"

namespace Shader::Gcn {

namespace {

#include "shader_recompiler/frontend/format_tables.inc"

std::span<const InstFormat> Table(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2:
        return InstructionFormatSOP2;
    case InstEncoding::SOPK:
        return InstructionFormatSOPK;
    case InstEncoding::SOP1:
        return InstructionFormatSOP1;
    case InstEncoding::SOPC:
        return InstructionFormatSOPC;
    case InstEncoding::SOPP:
        return InstructionFormatSOPP;
    case InstEncoding::VOPC:
        return InstructionFormatVOPC;
    case InstEncoding::VOP2:
        return InstructionFormatVOP2;
    case InstEncoding::VOP1:
        return InstructionFormatVOP1;
    case InstEncoding::VOP3:
        return InstructionFormatVOP3;
    case InstEncoding::VINTRP:
        return InstructionFormatVINTRP;
    case InstEncoding::SMRD:
        return InstructionFormatSMRD;
    case InstEncoding::DS:
        return InstructionFormatDS;
    case InstEncoding::MUBUF:
        return InstructionFormatMUBUF;
    case InstEncoding::MTBUF:
        return InstructionFormatMTBUF;
    case InstEncoding::MIMG:
        return InstructionFormatMIMG;
    case InstEncoding::EXP:
        return InstructionFormatEXP;
    case InstEncoding::VOP3P:
        return InstructionFormatVOP3P;
    default:
        return {};
    }
}

} // namespace

// An encoding without a table, such as ILLEGAL, stops here, while an index past the end of a known
// table gives a default-constructed row.
InstFormat InstructionFormat(InstEncoding encoding, u32 index) {
    const std::span<const InstFormat> table = Table(encoding);
    if (table.empty()) {
        UNREACHABLE();
    }
    return index < table.size() ? table[index] : InstFormat{};
}

// Gives 0 for an encoding without a table, where InstructionFormat would stop.
u32 InstructionFormatRows(InstEncoding encoding) {
    return static_cast<u32>(Table(encoding).size());
}

// Opcodes past the end of the array count as having no modifiers.
u32 MimgModifiers(u32 opcode) {
    return opcode < MimgModifiersByOpcode.size() ? MimgModifiersByOpcode[opcode] : 0;
}

} // namespace Shader::Gcn
