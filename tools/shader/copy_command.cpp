// copy FILE: the words parsed as a copy shader: "ring OFFSET ATTRIBUTE COMPONENT" per ring offset in
// ascending order, then "counts PARAM_COUNT OFFSET_SPAN RING_LOADS", in decimal.
#include <cstdio>

#include "shader_recompiler/frontend/copy_shader.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

int Copy(std::span<const std::string> args) {
    if (args.size() != 1) {
        return UsageError("copy FILE");
    }
    const auto words = ReadWords(args[0]);
    if (!words) {
        return 1;
    }
    const Shader::CopyShaderData data = Shader::ParseCopyShader(*words);
    for (const auto& [offset, value] : data.ring_map) {
        std::printf("ring %u %u %u\n", offset, static_cast<unsigned>(value.first), value.second);
    }
    std::printf("counts %u %u %u\n", data.param_count, data.offset_span, data.ring_load_count);
    return 0;
}

} // namespace ShaderTool
