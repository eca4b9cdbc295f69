// GCN words translated into IR blocks the way the recompiler's graph step does it: decode, build
// the graph, translate every block in graph order with one translator, optionally the prologue,
// then the edges (true target first). Nothing runs after translation. Test and tool support.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace orvex::test {

class GcnTranslation {
public:
    GcnTranslation(const Shader::RuntimeInfo& runtime_info, const Shader::Profile& profile = {});
    GcnTranslation(const GcnTranslation&) = delete;
    GcnTranslation& operator=(const GcnTranslation&) = delete;

    // Translates `code` (the whole shader); may be called once.
    void Translate(std::span<const u32> code, bool with_prologue = true);
    // The same for instructions decoded (and perhaps edited) already.
    void Translate(std::vector<Shader::Gcn::GcnInst> decoded, bool with_prologue = true);

    // The dump's text of every block, in block order.
    std::string Dump() const;
    const Shader::IR::Block& Entry() const {
        return *blocks.front();
    }

    // The pools come first: blocks unlink the instructions the instruction pool still holds,
    // so they are destroyed before it.
    Common::ObjectPool<Shader::IR::Inst> inst_pool{8192};
    Common::ObjectPool<Shader::IR::Block> block_pool{32};
    Common::ObjectPool<Shader::Gcn::Block> gcn_block_pool{64};
    Shader::RuntimeInfo runtime_info;
    Shader::Profile profile;
    // Set user data and the like before translating.
    Shader::Info info;
    std::vector<Shader::Gcn::GcnInst> insts;
    std::optional<Shader::Gcn::CFG> cfg;
    Shader::IR::BlockList blocks;
};

// Every instruction of `code`, in order.
std::vector<Shader::Gcn::GcnInst> DecodeAll(std::span<const u32> code);

// The vector registers a code's operands name, rounded up to the allocation granule of 4: what a
// tool assumes when no register count is given.
u32 AllocatedVgprsOf(std::span<const Shader::Gcn::GcnInst> insts);

} // namespace orvex::test
