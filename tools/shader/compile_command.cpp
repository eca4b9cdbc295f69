// compile [--stage NAME] [--ud REG=VALUE]... FILE -o OUT: the SPIR-V module the recompiler makes
// of FILE, written to OUT as little-endian words. NAME is a hardware stage as for translate
// (default cs); a compute stage runs 64 invocations a workgroup. The stage starts with 16
// user-data registers, zero but for those --ud sets, so descriptors read from them resolve. Without
// a device at hand the host is taken to have 64-lane subgroups and 64-bit integers, floats and
// atomics.
#include <array>
#include <cstdio>
#include <optional>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

constexpr const char* CompileUsage = "compile [--stage NAME] [--ud REG=VALUE]... FILE -o OUT";

Shader::Profile ToolProfile() {
    Shader::Profile profile;
    profile.subgroup_size = 64;
    profile.support_int64 = 1;
    profile.support_float64 = 1;
    profile.support_buffer_int64_atomics = 1;
    profile.support_shared_int64_atomics = 1;
    return profile;
}

} // namespace

int Compile(std::span<const std::string> args) {
    Shader::HwStage stage = Shader::HwStage::Cs;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::array<u32, NumUserData> user_data{};
    for (size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--stage" && has_value) {
            const auto parsed = ParseStage(args[++i]);
            if (!parsed) {
                std::fprintf(stderr, "ERROR: unknown stage \"%s\"\n", args[i].c_str());
                return 2;
            }
            stage = *parsed;
        } else if (args[i] == "--ud" && has_value) {
            if (!ParseUserData(args[++i], user_data)) {
                std::fprintf(stderr, "ERROR: bad user data \"%s\"\n", args[i].c_str());
                return 2;
            }
        } else if (args[i] == "-o" && has_value && !output) {
            output = args[++i];
        } else if (!input && !args[i].starts_with('-')) {
            input = args[i];
        } else {
            return UsageError(CompileUsage);
        }
    }
    if (!input || !output) {
        return UsageError(CompileUsage);
    }
    const auto words = ReadWords(*input);
    if (!words) {
        return 1;
    }
    if (words->empty()) {
        std::fprintf(stderr, "ERROR: %s holds no code\n", input->c_str());
        return 1;
    }
    Shader::RuntimeInfo runtime = ToolRuntimeInfo(stage, *words);
    runtime.num_user_data = NumUserData;
    if (stage == Shader::HwStage::Cs) {
        runtime.hw_info.cs.workgroup_size = {64, 1, 1};
    }
    const Shader::Profile profile = ToolProfile();
    Shader::Info info{runtime.hw_stage, runtime.sw_stage, 0};
    info.user_data = user_data;
    Shader::Pools pools;
    const Shader::IR::Program program =
        Shader::TranslateProgram(*words, pools, info, runtime, profile);
    Shader::Backend::Bindings bindings{};
    const std::vector<u32> spirv =
        Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    return WriteWords(*output, spirv) ? 0 : 1;
}

} // namespace ShaderTool
