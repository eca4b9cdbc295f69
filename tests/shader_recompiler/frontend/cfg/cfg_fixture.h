// Decodes encoder words and builds their graph; describes a graph as one line per block.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "tests/support/gcn_encoder.h"

namespace Shader::Gcn::Test {

// One context serves the whole run of instructions. The loop has no counter and relies on each
// decode moving the slice forward; an encoder without words gives an empty vector.
inline std::vector<GcnInst> DecodeAll(const orvex::test::gcn::Encoder& encoder) {
    GcnCodeSlice slice(encoder.Span());
    GcnDecodeContext context;
    std::vector<GcnInst> insts;
    while (!slice.atEnd()) {
        insts.push_back(context.decodeInstruction(slice));
    }
    return insts;
}

struct Graph {
    // The graph is built from the member, not from the parameter, which is already empty after the
    // move.
    explicit Graph(std::vector<GcnInst> insts_) : insts{std::move(insts_)} {
        cfg = std::make_unique<CFG>(pool, insts);
    }
    explicit Graph(const orvex::test::gcn::Encoder& encoder) : Graph(DecodeAll(encoder)) {}

    // The order of the members matters: the pool and the instructions are declared before the
    // graph, so they are destroyed after it.
    Common::ObjectPool<Block> pool{64};
    std::vector<GcnInst> insts;
    std::unique_ptr<CFG> cfg;
};

// "start..end [first-last] condition -> true / false (preds n)", or "... Exit (preds n)".
inline std::string Describe(const CFG& cfg) {
    std::string text;
    for (const Block& block : cfg.blocks) {
        // The end offset is exclusive but the last index is inclusive, so a block without
        // instructions shows a last index one below its first, as in "0x8..0x8 [2-1]".
        text += fmt::format("{:#x}..{:#x} [{}-{}] ", block.start_offset, block.end_offset,
                            block.first_index, block.last_index);
        if (block.end_kind == BlockEnd::Exit) {
            text += "Exit";
        } else {
            // The true target is read without a null check, so any block that is not an exit must
            // have one. A null false target means a single edge.
            text += fmt::format("{} -> {:#x}", block.condition, block.true_target->start_offset);
            if (block.false_target) {
                text += fmt::format(" / {:#x}", block.false_target->start_offset);
            }
        }
        text += fmt::format(" (preds {})\n", block.pred_count);
    }
    return text;
}

} // namespace Shader::Gcn::Test
