/*
 * Wraps the code a test writes into an emit context in a void `main`, then declares the entry
 * point and capabilities and assembles the words.
 */
#include "tests/support/spirv/stage_module.h"

#include "shader_recompiler/backend/spirv/emit_spirv_entry.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace ShaderTest {

std::vector<u32> FinishStageModule(Shader::Backend::SPIRV::EmitContext& ctx, const std::function<void()>& body) {
    const Spirv::Id main =
        ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone, ctx.TypeFunction(ctx.void_id));
    ctx.current_label = ctx.AddLabel();
    if (body) {
        body();
    }
    // Closes whichever block `body` left open, so `body` must not terminate its last block.
    ctx.OpReturn();
    ctx.OpFunctionEnd();

    Shader::Backend::SPIRV::DefineEntryPoint(ctx, main);
    Shader::Backend::SPIRV::SetupCapabilities(ctx);
    return ctx.Assemble();
}

} // namespace ShaderTest
