// Pipelines whose clipper cannot take the vertex stage's clip distances pass them to the fragment
// stage as one more interpolated input; the fragment shader then discards what they reject.
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info) {
    HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    if (fs.clip_distance_emulation != 1 || program.info.sw_stage != SwStage::Fragment) {
        return;
    }
    IR::Block& entry = *program.blocks.front();
    IR::IREmitter ir{entry, Optimization::AfterPrologue(entry)};
    const IR::Attribute clip_distances = IR::Attribute::Param0 + static_cast<int>(fs.num_inputs);
    for (u32 comp = 0; comp < 4; ++comp) {
        const IR::F32 distance = ir.GetAttribute(clip_distances, comp, 0);
        ir.Discard(ir.FPLessThan(distance, ir.Imm32(0.0f)));
    }
    ++fs.num_inputs;
}

} // namespace Shader
