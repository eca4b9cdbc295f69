// Hand-built IR programs in the form the passes leave them for the SPIR-V backend: blocks in the
// order of a structured syntax list, and the stage's Info filled by the real shader information
// pass before emission. Tests build the code with IR::IREmitter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace ShaderTest {

class TestProgram {
public:
    TestProgram(Shader::SwStage sw_stage, Shader::HwStage hw_stage, u64 hash = 0x7e57);
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    // A block of its own; it joins the program when a Block node names it.
    Shader::IR::Block* NewBlock();
    // An emitter that appends to `block`.
    static Shader::IR::IREmitter At(Shader::IR::Block* block) {
        return Shader::IR::IREmitter{*block};
    }

    // Syntax-list nodes, in program order; Block also appends the block to the block list. (The
    // backend reads no control-flow edges: phis name their predecessors.)
    void Block(Shader::IR::Block* block);
    void If(const Shader::IR::U1& cond, Shader::IR::Block* body, Shader::IR::Block* merge);
    void EndIf(Shader::IR::Block* merge);
    void Loop(Shader::IR::Block* body, Shader::IR::Block* continue_block, Shader::IR::Block* merge);
    void Repeat(const Shader::IR::U1& cond, Shader::IR::Block* header, Shader::IR::Block* merge);
    void Break(const Shader::IR::U1& cond, Shader::IR::Block* merge, Shader::IR::Block* skip);
    void Return();
    void Unreachable();

    // The straight-line program: one block with the prologue, `body` and the epilogue, then Return.
    void Straight(const std::function<void(Shader::IR::IREmitter&)>& body);

    // A phi of `type` at the front of `block` over (predecessor, value) pairs.
    Shader::IR::Inst* Phi(Shader::IR::Block* block, Shader::IR::Type type,
                          std::initializer_list<std::pair<Shader::IR::Block*, Shader::IR::Value>> operands);

    // Runs the shader information pass, then the backend.
    std::vector<u32> Emit(const Shader::Profile& profile,
                          const Shader::Backend::SPIRV::HostSupport& host = {});

    Shader::Info info;
    Shader::RuntimeInfo runtime;
    Shader::Backend::Bindings bindings;
    Shader::IR::Program program;

private:
    Common::ObjectPool<Shader::IR::Inst> inst_pool{64};
    Common::ObjectPool<Shader::IR::Block> block_pool{16};
};

// Immediates of the IR's value types.
inline Shader::IR::U32 U(u32 value) {
    return Shader::IR::U32{Shader::IR::Value{value}};
}
inline Shader::IR::F32 F(f32 value) {
    return Shader::IR::F32{Shader::IR::Value{value}};
}

// A profile of a host that offers every float control and optional feature but the AMD ones, as
// the declaration tests assume.
Shader::Profile FullProfile();

// A guest buffer resource read or written with the given IR types.
Shader::BufferResource GuestBuffer(Shader::IR::Type used_types, bool written);

} // namespace ShaderTest
