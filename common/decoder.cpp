/*
 * Sets up a Zydis decoder for 64-bit code and an Intel-style formatter, decodes an instruction
 * into the caller's structures, and turns those same structures into text afterwards.
 */
#include "common/decoder.h"

namespace Common {

DecoderImpl::DecoderImpl() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                          const void* code, u64 length) {
    return ZydisDecoderDecodeFull(&decoder, code, length, &instruction, operands);
}

std::string DecoderImpl::disassembleInst(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                         u64 address) {
    char buffer[256] = {};
    const ZyanStatus status = ZydisFormatterFormatInstruction(
        &formatter, &instruction, operands, instruction.operand_count_visible, buffer, sizeof(buffer), address,
        ZYAN_NULL);
    // A formatting failure gives an empty string, so callers see no partial text from buffer.
    return ZYAN_SUCCESS(status) ? std::string(buffer) : std::string{};
}

} // namespace Common
