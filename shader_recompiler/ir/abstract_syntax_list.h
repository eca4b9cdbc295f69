// The structured control flow of a program, as the front end's structuring leaves it and the
// backend walks it: a flat list of nodes that open and close ifs and loops around blocks.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;

struct AbstractSyntaxNode {
    enum class Type : u32 {
        Block = 0,
        If = 1,
        EndIf = 2,
        Loop = 3,
        Repeat = 4,
        Break = 5,
        Return = 6,
        Unreachable = 7,
    };

    union Data {
        IR::Block* block = nullptr;
        struct {
            U1 cond;
            IR::Block* body;
            IR::Block* merge;
        } if_node;
        struct {
            IR::Block* merge;
        } end_if;
        struct {
            IR::Block* body;
            IR::Block* continue_block;
            IR::Block* merge;
        } loop;
        struct {
            U1 cond;
            IR::Block* header;
            IR::Block* merge;
        } repeat;
        struct {
            U1 cond;
            IR::Block* merge;
            IR::Block* skip;
        } break_node;
    };

    Data data{};
    Type type{};
};

using AbstractSyntaxList = std::vector<AbstractSyntaxNode>;

} // namespace Shader::IR
