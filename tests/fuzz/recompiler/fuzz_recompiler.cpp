// Feeds arbitrary words after the first instruction every shader starts with to the recompiler and
// the SPIR-V backend, as a compute shader. Code the recompiler refuses (words that decode to no
// instruction, an instruction without a translation, a shape it cannot follow) throws, and is
// caught as the pipeline cache's workers catch it; the assertion stop of an internal check ends
// the child; a signal, a sanitizer report, a hang or a module the SPIR-V validator rejects is a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/fork_fuzz.h"

namespace {

constexpr u32 FirstInstruction[] = {0xBEEB03FF, 0x00000007};

// What the driver would be handed must be valid for it: any message of the validator stops.
void Validate(const std::vector<u32>& spirv) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    tools.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t& position,
                                const char* message) {
        std::fprintf(stderr, "spirv-val at word %zu: %s\n", position.index, message);
    });
    if (!tools.Validate(spirv)) {
        std::abort();
    }
}

void Compile(const std::vector<u32>& code) {
    std::vector<u32> spirv;
    Shader::RuntimeInfo runtime_info;
    runtime_info.hw_stage = Shader::HwStage::Cs;
    runtime_info.sw_stage = Shader::SwStage::Compute;
    runtime_info.num_allocated_vgprs = 32;
    runtime_info.num_user_data = 16;
    runtime_info.hw_info.cs.workgroup_size = {64, 1, 1};
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0};
    Shader::Profile profile;
    profile.subgroup_size = 64;
    Shader::Pools pools;
    try {
        const Shader::IR::Program program =
            Shader::TranslateProgram(code, pools, info, runtime_info, profile);
        Shader::Backend::Bindings bindings{};
        spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
    } catch (const std::exception&) {
        return;
    }
    Validate(spirv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    orvex::test::StartAtShaderLengths(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<u32> code(std::begin(FirstInstruction), std::end(FirstInstruction));
    code.resize(code.size() + size / 4);
    if (size >= 4) {
        std::memcpy(code.data() + 2, data, size / 4 * 4);
    }
    orvex::test::RunFuzzInputInChild([&code] { Compile(code); });
    return 0;
}
