// x86-64 decoding and Intel-syntax formatting over Zydis, for code the GPU side inspects. One thread
// at a time per object.
#pragma once

#include <string>

#include <Zydis/Zydis.h>

#include "common/types.h"

namespace Common {

class DecoderImpl {
public:
    DecoderImpl();

    // Decodes one instruction with all its operands (`operands` holds ZYDIS_MAX_OPERAND_COUNT).
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                 const void* code, u64 length = ZYDIS_MAX_INSTRUCTION_LENGTH);

    // The instruction with its visible operands, addresses resolved against `address`.
    std::string disassembleInst(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                u64 address);

private:
    ZydisDecoder decoder;
    ZydisFormatter formatter;
};

} // namespace Common
