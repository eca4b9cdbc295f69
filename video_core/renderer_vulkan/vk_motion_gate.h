// Which draws get an object-motion slot: a draw whose vertex stage's small constant blocks hash as
// they did for the same draw last frame has not moved, and keeps the zero motion parameter.
#pragma once

#include <unordered_map>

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

// A draw's identity for the gate; `occurrence` tells identical draws of one frame apart.
struct GateKey {
    u64 vertex_shader_hash = 0;
    u64 vertex_identity = 0;
    u64 index_address = 0;
    u32 index_count = 0;
    u32 instances = 0;
    u32 first_instance = 0;
    u32 occurrence = 0;

    bool operator==(const GateKey&) const = default;
};

struct GateKeyHash {
    size_t operator()(const GateKey& key) const;
};

// The constant hashes of this frame's draws and of the last frame's.
class GateHistory {
public:
    // Whether the draw changed since the same draw last frame (a draw not seen then did not); the
    // draw is remembered for the next frame.
    bool Changed(GateKey key, u64 hash);
    void NextFrame();

    u64 unchanged = 0;

private:
    std::unordered_map<GateKey, u32, GateKeyHash> occurrences;
    std::unordered_map<GateKey, u64, GateKeyHash> previous;
    std::unordered_map<GateKey, u64, GateKeyHash> current;
};

} // namespace Vulkan
