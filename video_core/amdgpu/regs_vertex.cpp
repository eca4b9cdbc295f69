/*
 * Decodes two packed registers: the output primitive of a geometry stream and whether a hardware
 * stage is enabled.
 */
#include "video_core/amdgpu/regs_vertex.h"

#include "common/assert.h"

namespace AmdGpu {

GsOutputPrimitiveType GsOutPrimitiveType::GetPrimitiveType(u32 stream) const {
    if (stream > 3) {
        UNREACHABLE();
    }
    const bool unique_per_stream = (raw >> 27) & 1;
    // Each type field is 6 bits wide, so with separate types stream 2 reads bits 12-17.
    const u32 shift = unique_per_stream ? 6 * stream : 0;
    return static_cast<GsOutputPrimitiveType>((raw >> shift) & 0x3F);
}

bool ShaderStageEnable::IsStageEnabled(u32 hw_stage) const {
    switch (hw_stage) {
    case 0: // fs
    case 1: // vs
        return true;
    case 2: // gs
        return (raw >> 5) & 1;
    case 3: // es
        return (raw >> 3) & 3;
    case 4: // hs
        return (raw >> 2) & 1;
    case 5: // ls
        return raw & 3;
    }
    UNREACHABLE();
}

} // namespace AmdGpu
