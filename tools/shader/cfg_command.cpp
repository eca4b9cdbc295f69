// cfg FILE: the control-flow graph of the decoded words in the dot language.
#include <cstdio>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

int Cfg(std::span<const std::string> args) {
    if (args.size() != 1) {
        return UsageError("cfg FILE");
    }
    const auto words = ReadWords(args[0]);
    if (!words) {
        return 1;
    }
    std::vector<Shader::Gcn::GcnInst> insts;
    Shader::Gcn::GcnCodeSlice code(*words);
    Shader::Gcn::GcnDecodeContext context;
    // Each decode moves the slice forward, which is what ends this loop. The graph is built only
    // after the whole file has been decoded.
    while (!code.atEnd()) {
        insts.push_back(context.decodeInstruction(code));
    }
    // Declared before the graph, so the pool is destroyed after it.
    Common::ObjectPool<Shader::Gcn::Block> pool{64};
    const Shader::Gcn::CFG cfg(pool, insts);
    std::fputs(cfg.Dot().c_str(), stdout);
    return 0;
}

} // namespace ShaderTool
