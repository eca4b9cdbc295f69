// Which draws get an object-motion slot: a draw whose vertex stage's small constant blocks hash as
// they did for the same draw last frame has not moved, and keeps the zero motion parameter.
#pragma once

#include "common/types.h"

namespace Core {
class MemoryManager;
}
namespace Shader {
struct Info;
}

namespace Vulkan {

// The vertex stage's stride-16 constant blocks: sizes of 864 bytes or of 16,385 and more are not
// looked at; one of 640 or more turns the gate off (the draw always gets motion); one of 96 to 639
// that is a multiple of 48 and mapped whole is hashed, the seed chained from block to block.
struct GateConstants {
    bool gate_off = false;
    u64 hash = 0;
};
GateConstants HashGateConstants(const Shader::Info& vertex_stage, Core::MemoryManager& memory);

} // namespace Vulkan
