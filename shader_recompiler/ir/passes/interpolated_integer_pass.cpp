// Some hosts interpolate fragment parameters a hair below an exact integer, so a shader that turns
// one into an integer gets one less than on the console. Such parameters are scaled by 1 + 2^-16
// before the conversion.
#include <atomic>
#include <bit>
#include <cstdio>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

bool TruncatesToInteger(IR::Opcode op) {
    return op == IR::Opcode::FPTrunc32 || op == IR::Opcode::FPFloor32 ||
           op == IR::Opcode::ConvertS32F32 || op == IR::Opcode::ConvertU32F32;
}

bool IsInterpolatedParameter(const IR::Value& value) {
    if (!value.IsInstRef() || value.Inst()->GetOpcode() != IR::Opcode::GetAttribute) {
        return false;
    }
    const auto attribute = static_cast<u64>(value.Inst()->Arg(0).Attribute());
    return (attribute & ~u64{31}) == static_cast<u64>(IR::Attribute::Param0);
}

// Compiles run on several threads; only the first shaders changed in the process are reported.
constexpr u32 MaxNotices = 32;
std::atomic<u32> notices_logged{0};

} // namespace

void InterpolatedIntegerPass(IR::Program& program) {
    u32 changes = 0;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (!TruncatesToInteger(inst.GetOpcode()) || !IsInterpolatedParameter(inst.Arg(0))) {
                continue;
            }
            IR::IREmitter ir{inst};
            const IR::F32 scale{IR::Value{std::bit_cast<f32>(0x3F800080u)}};
            inst.SetArg(0, ir.FPMul(IR::F32{inst.Arg(0)}, scale));
            ++changes;
        }
    }
    if (changes != 0 && notices_logged.fetch_add(1) < MaxNotices) {
        std::printf("Shader: interpolated integer fix, %u truncations in %016llx\n", changes,
                    static_cast<unsigned long long>(program.info.pgm_hash));
    }
}

} // namespace Shader::Optimization
