// The background warm-up on the render thread's side: stored stages merged into the program map.
#include "video_core/renderer_vulkan/vk_background_warmup.h"

namespace Vulkan {

bool PipelineCache::MergeWarmStage(WarmStage& stage) {
    stage.resolved = true;
    if (!stage.module || !stage.program) {
        return false;
    }
    const u64 hash = stage.program->info.pgm_hash;
    Program* program = FindProgram(hash);
    if (program == nullptr) {
        stage.spec.info = &stage.program->info;
        stage.program->InsertPermut(stage.module, Shader::StageSpecialization{stage.spec},
                                    stage.perm_index);
        program = &InsertProgram(hash, std::move(stage.program));
    } else if (program->pending_compile) {
        // The compile in flight may become any permutation: placing one now could collide.
        return false;
    } else if (const auto found = FindPermutation(*program, stage.spec, stage.perm_index)) {
        if (*found != stage.perm_index) {
            return false;
        }
        stage.merged_program = program;
        stage.merged_module = program->modules[*found].module;
        return true;
    } else if (stage.perm_index < program->modules.size() &&
               program->modules[stage.perm_index].module) {
        return false; // the index holds another permutation, whose module would be lost
    } else {
        stage.spec.info = &program->info;
        program->InsertPermut(stage.module, Shader::StageSpecialization{stage.spec},
                              stage.perm_index);
    }
    stage.module_given = true;
    stage.merged_program = program;
    stage.merged_module = stage.module;
    return true;
}

} // namespace Vulkan
