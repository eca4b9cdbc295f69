// The SPIR-V backend's entry points: one finished IR program becomes the module of one pipeline
// stage, and the pipeline's generated stages (rect- and quad-list tessellation, clip-distance
// discard) are built by hand.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::IR {
struct Program;
}

namespace Shader::Backend::SPIRV {

// A shader the host cannot run as it stands (lane operations in a stage without subgroups). The
// compile job that called the backend reports it; no module is produced.
class UnsupportedShader : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module words of `program` for its stage. Advances `bindings` past the stage's descriptors
// and its user-data registers, as the pipeline layout and the draw path number them. Throws
// UnsupportedShader when `host` cannot run the shader.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings,
                           const HostSupport& host = {});

// The generated tessellation stages of rect and quad lists.
enum class AuxShaderType : u32 {
    RectListTCS = 0,
    QuadListTCS = 1,
    PassthroughTES = 2,
};

// A control or evaluation stage that passes every interpolated input of the fragment stage
// `fs_info` describes at its own location.
std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info);

// A fragment stage that discards every fragment with a negative clip distance, for a pipeline
// without a fragment shader; `vs_outputs` maps the vertex stage's extra position exports.
std::vector<u32> EmitDiscardFragmentShader(const OutputMaps& vs_outputs);

} // namespace Shader::Backend::SPIRV
