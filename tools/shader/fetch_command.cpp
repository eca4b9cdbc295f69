// fetch FILE: the words parsed as a fetch sub-shader: "fetch SIZE VERTEX_SGPR INSTANCE_SGPR", then
// "attr" and the nine bytes of each attribute record, in decimal.
#include <cstdio>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

int Fetch(std::span<const std::string> args) {
    if (args.size() != 1) {
        return UsageError("fetch FILE");
    }
    const auto words = ReadWords(args[0]);
    if (!words) {
        return 1;
    }
    const Shader::Gcn::FetchShaderData data = Shader::Gcn::ParseFetchShaderCode(*words);
    std::printf("fetch %u %u %u\n", data.size, data.vertex_offset_sgpr, data.instance_offset_sgpr);
    for (const Shader::Gcn::VertexAttribute& a : data.attributes) {
        std::printf("attr %u %u %u %u %u %u %u %u %u\n", a.semantic, a.dest_vgpr, a.num_elements,
                    a.sgpr_base, a.dword_offset, static_cast<unsigned>(a.instance_data),
                    a.base_offset, a.data_format, a.num_format);
    }
    return 0;
}

} // namespace ShaderTool
