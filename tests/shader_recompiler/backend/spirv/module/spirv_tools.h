// Test helpers around the module builder's output: the spirv-tools programs and a word parser.
#pragma once

#include <string>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "common/types.h"

namespace SpirvTest {

struct ToolResult {
    bool ok = false;
    std::string output;  // the tool's stdout and stderr, or why it could not run
};

// spirv-val --target-env vulkan1.3 on the module.
ToolResult Validate(const std::vector<u32>& words);

// spirv-dis --no-color --raw-id on the module.
ToolResult Disassemble(const std::vector<u32>& words);

// spirv-dis --no-color: ids shown by their debug names.
ToolResult DisassembleNamed(const std::vector<u32>& words);

struct Instruction {
    spv::Op op;
    std::vector<u32> operands;
};

// The instructions after the five header words.
std::vector<Instruction> Parse(const std::vector<u32>& words);

// Number of instructions with opcode `op`.
size_t Count(const std::vector<Instruction>& instructions, spv::Op op);

} // namespace SpirvTest
