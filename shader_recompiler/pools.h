// The storage of one compile's IR objects. The pipeline cache keeps a set per compiling thread and
// hands it to every compile there: the pools are emptied when the next compile starts, so a
// program's objects live until then.
#pragma once

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {

struct Pools {
    static constexpr u64 InstPoolSize = 8192;
    static constexpr u64 BlockPoolSize = 32;
    static constexpr u64 PlaceholderPoolSize = 32;

    // Destroys the previous compile's objects; each pool keeps one chunk as large as what it held.
    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
        placeholder_blocks.ReleaseContents();
    }

    // Members are destroyed in reverse: blocks unlink their instructions before the instruction
    // pool frees them, and the placeholder graph blocks that IR blocks point back to go last.
    // The empty graph blocks the structuriser makes for merge blocks the code has none for.
    Common::ObjectPool<Gcn::Block> placeholder_blocks{PlaceholderPoolSize};
    Common::ObjectPool<IR::Inst> inst_pool{InstPoolSize};
    Common::ObjectPool<IR::Block> block_pool{BlockPoolSize};
};

} // namespace Shader
