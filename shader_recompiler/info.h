// What the rest of the system knows about one translated shader stage.
#pragma once

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

struct Info {
    // Hash of the shader code; names the shader in logs, dumps and caches.
    u64 pgm_hash{};
    HwStage stage{};
};

} // namespace Shader
