// How long the recompiler takes from GCN words to SPIR-V words, against glslang compiling the
// equivalent GLSL to SPIR-V in the same process: one case per shader of the corpus and one over all
// of them, each printing the ratio (the goal is at most 0.5).
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/gcn_encoder.h"

namespace {

using namespace orvex::test::gcn;
using Clock = std::chrono::steady_clock;

struct CorpusShader {
    const char* name;
    std::vector<u32> code;
    std::string glsl;
};

// out[id] = a chain of multiply-adds over the local id.
CorpusShader AluShader() {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7)).Vop1(Opcode::V_CVT_F32_U32, V(1), V(0));
    std::string body = "    float x = float(gl_LocalInvocationID.x);\n";
    for (u32 i = 0; i < 64; ++i) {
        e.Vop3(Opcode::V_MAD_F32, V(1), V(1), Float(0.5f), Float(1.0f));
        e.Vop2(Opcode::V_MUL_F32, V(1), Float(2.0f), V(1));
        body += "    x = (x * 0.5 + 1.0) * 2.0;\n";
    }
    e.Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    return {"alu", e.Words(),
            "#version 450\nlayout(local_size_x = 64) in;\n"
            "layout(std430, binding = 0) buffer Out { float v[]; } o;\nvoid main() {\n" +
                body + "    o.v[gl_LocalInvocationID.x] = x;\n}\n"};
}

// out[id] = the sum of eight words loaded from the same buffer.
CorpusShader MemoryShader() {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(5), V(0))
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0));
    std::string body = "    uint base = gl_LocalInvocationID.x * 8u;\n    uint s = 0u;\n";
    for (u32 i = 0; i < 8; ++i) {
        e.Mubuf(Opcode::BUFFER_LOAD_DWORD,
                {.vaddr = 2, .vdata = 3, .srsrc = 0, .offset = i * 4, .offen = true});
        e.Sopp(Opcode::S_WAITCNT).Vop2(Opcode::V_ADD_I32, V(1), V(1), V(3));
        body += "    s += b.v[base + " + std::to_string(i) + "u];\n";
    }
    e.Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    return {"memory", e.Words(),
            "#version 450\nlayout(local_size_x = 64) in;\n"
            "layout(std430, binding = 0) buffer B { uint v[]; } b;\nvoid main() {\n" + body +
                "    b.v[base] = s;\n}\n"};
}

// A counted loop around a lane-dependent if, then the store.
CorpusShader BranchShader() {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))                // 0x0
        .Sop1(Opcode::S_MOV_B32, S(20), Int(0))             // 0x8
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0))              // 0xc
        .Sop2(Opcode::S_ADD_U32, S(20), S(20), Int(1))      // 0x10 loop
        .Vopc(Opcode::V_CMP_GT_U32, S(20), V(0))            // 0x14
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)     // 0x18
        .Vop2(Opcode::V_ADD_I32, V(1), Int(3), V(1))        // 0x1c
        .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))      // 0x20
        .Sopc(Opcode::S_CMP_LT_U32, S(20), Int(16))         // 0x24
        .Sopp(Opcode::S_CBRANCH_SCC1, 0xFFF9)               // 0x28: back to 0x10
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    return {"branch", e.Words(),
            "#version 450\nlayout(local_size_x = 64) in;\n"
            "layout(std430, binding = 0) buffer Out { uint v[]; } o;\nvoid main() {\n"
            "    uint x = 0u;\n    uint i = 0u;\n"
            "    do {\n        i++;\n        if (i > gl_LocalInvocationID.x) { x += 3u; }\n"
            "    } while (i < 16u);\n"
            "    o.v[gl_LocalInvocationID.x] = x;\n}\n"};
}

const std::vector<CorpusShader>& Corpus() {
    static const std::vector<CorpusShader> corpus{AluShader(), MemoryShader(), BranchShader()};
    return corpus;
}

std::vector<u32> ThroughRecompiler(const CorpusShader& shader, Shader::Pools& pools) {
    Shader::RuntimeInfo runtime;
    runtime.hw_stage = Shader::HwStage::Cs;
    runtime.sw_stage = Shader::SwStage::Compute;
    runtime.num_user_data = 16;
    runtime.num_allocated_vgprs = 8;
    runtime.hw_info.cs.workgroup_size = {64, 1, 1};
    Shader::Profile profile;
    profile.subgroup_size = 64;
    profile.support_int64 = 1;
    profile.support_float64 = 1;
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0};
    const Shader::IR::Program program =
        Shader::TranslateProgram(shader.code, pools, info, runtime, profile);
    Shader::Backend::Bindings bindings{};
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
}

std::vector<u32> ThroughGlslang(const CorpusShader& shader) {
    glslang::TShader unit{EShLangCompute};
    const char* text = shader.glsl.c_str();
    unit.setStrings(&text, 1);
    unit.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
    unit.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    unit.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    std::vector<u32> words;
    if (!unit.parse(GetDefaultResources(), 450, false, EShMsgDefault)) {
        return words;
    }
    glslang::TProgram program;
    program.addShader(&unit);
    if (program.link(EShMsgDefault)) {
        std::vector<unsigned> spirv;
        glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), spirv);
        words.assign(spirv.begin(), spirv.end());
    }
    return words;
}

// Both compilers in turns, so the two share the machine's state over the run.
void Compare(benchmark::State& state, const std::vector<const CorpusShader*>& shaders) {
    static const bool started = glslang::InitializeProcess();
    if (!started) {
        state.SkipWithError("glslang did not start");
        return;
    }
    Shader::Pools pools;
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        for (const CorpusShader* shader : shaders) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(ThroughRecompiler(*shader, pools));
            const auto t1 = Clock::now();
            const std::vector<u32> reference = ThroughGlslang(*shader);
            theirs += Clock::now() - t1;
            ours += t1 - t0;
            if (reference.empty()) {
                state.SkipWithError("glslang refused the GLSL");
                return;
            }
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["recompiler_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["glslang_us"] = std::chrono::duration<double, std::micro>(theirs).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}

void BM_Shader(benchmark::State& state) {
    const CorpusShader& shader = Corpus()[static_cast<size_t>(state.range(0))];
    state.SetLabel(shader.name);
    Compare(state, {&shader});
}
BENCHMARK(BM_Shader)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_Corpus(benchmark::State& state) {
    std::vector<const CorpusShader*> all;
    for (const CorpusShader& shader : Corpus()) {
        all.push_back(&shader);
    }
    Compare(state, all);
}
BENCHMARK(BM_Corpus)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
