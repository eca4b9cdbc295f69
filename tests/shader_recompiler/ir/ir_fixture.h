// Pools and small program builders shared by the IR tests and the probe program.
#pragma once

#include <string>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "common/object_pool.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::IR::Fixture {

struct Pools {
    // Blocks go first: they unlink the instructions the other pool still holds.
    Common::ObjectPool<Inst> inst_pool{64};
    Common::ObjectPool<Block> block_pool{16};

    Block* NewBlock() {
        return block_pool.Create(inst_pool);
    }
    std::vector<Block*> NewBlocks(std::size_t count) {
        std::vector<Block*> blocks;
        for (std::size_t i = 0; i < count; ++i) {
            blocks.push_back(NewBlock());
        }
        return blocks;
    }
};

inline Inst* Append(Block* block, Opcode op, std::initializer_list<Value> args = {}) {
    block->AppendNewInst(op, args);
    return &block->back();
}

// The dump's golden program: a loop with a phi, a conditional exit and a store after it.
//   $0 entry -> $1 header (phi) -> $2 body -> $1 ; $1 -> $3 exit
struct DumpProgramFixture {
    Pools pools;
    Info info{HwStage::Vs, SwStage::Vertex, 0x0123456789abcdefULL};
    Program program{info};

    DumpProgramFixture();
};

// Replaces every "[<16 hex digits>]" with "[ADDRESS]", and "<unknown block 16 hex digits>" alike.
std::string MaskAddresses(const std::string& text);

} // namespace Shader::IR::Fixture
