// Text dumps of IR programs for people reading a miscompiled shader. With ORVEX_DUMP_SHADERS on,
// each call writes the program's blocks and its syntax list under the user's shader directory.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

using BlockNumbers = std::map<const Block*, std::size_t>;
using InstNumbers = std::map<const Inst*, std::size_t>;

// Writes "<stage>_<hash>.<phase>irprogram.txt" and "<stage>_<hash>.<phase>asl.txt" into the dump
// directory; does nothing while the switch is off.
void DumpProgram(const Program& program, const Info& info, const std::string& phase = {});

// The text of one block; instructions get numbers (counter + 1) on first mention.
std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers,
                      InstNumbers& inst_numbers, std::size_t& counter);
std::string DumpBlock(const Block& block);

// The text of one syntax-list node; a block or condition without a number throws.
std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_numbers,
                        const InstNumbers& inst_numbers);

// Both texts of a program as DumpProgram writes them.
struct ProgramText {
    std::string blocks;
    std::string syntax_list;
};
ProgramText DumpProgramText(const Program& program);

} // namespace Shader::IR
