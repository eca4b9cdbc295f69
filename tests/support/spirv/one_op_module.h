// One IR opcode's emitter in a compute module of one invocation: the arguments are loaded from a
// buffer at run time, the emitter applied through the dispatch adapter, and the result stored as
// 32-bit words. Opcodes that work on memory (workgroup memory, a storage buffer or a 4x4 storage
// image) start from the given memory words and hand back what the memory holds afterwards.
//
// Set 0: binding 0 the memory buffer (the buffer atomics' buffer 0, or the copy of workgroup
// memory), 1 the arguments, 2 the result, 3 the image of the image atomics.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/profile.h"
#include "tests/support/spirv/compute_runner.h"

namespace ShaderTest {

inline constexpr u32 OneOpMemoryWords = 16;
inline constexpr u32 OneOpImageSize = 4; // the image is OneOpImageSize texels square

struct OneOpCase {
    Shader::IR::Opcode opcode{};
    // One entry per IR argument: its words, low first (two for 64-bit values, one per vector
    // component, x and y for image coordinates). Immediate arguments are baked into the module.
    std::vector<std::vector<u32>> args;
    std::vector<u32> memory; // OneOpMemoryWords words; missing ones are 0
    // The host's float min/max atomics are used where the device has them; false forces the
    // integer fallback.
    bool float_atomics = true;
    // The image's texel format (default: float for the float atomics, unsigned otherwise).
    std::optional<TexelType> image_texels;
    u8 buffer_offset = 0; // byte offset of the memory buffer, passed in the push data
};

struct OneOpResult {
    bool ok = false;
    std::string error;
    std::vector<u32> result; // the result's words, low first, components in order
    std::vector<u32> memory; // the memory afterwards
};

// The opcodes with an emitter in the one-op table, by IR name.
std::optional<Shader::IR::Opcode> FindOneOp(std::string_view name);
// Words the opcode's argument `index` takes, and whether it is an immediate baked into the module.
u32 OneOpArgumentWords(Shader::IR::Opcode opcode, size_t index);
bool IsOneOpImmediate(Shader::IR::Opcode opcode, size_t index);
// Words of the result (0 for none).
u32 OneOpResultWords(Shader::IR::Opcode opcode);
// Whether the opcode works on memory.
bool OneOpUsesMemory(Shader::IR::Opcode opcode);

// The module for `profile` (its float atomics as `one_op.float_atomics` leaves them).
std::vector<u32> BuildOneOpModule(const Shader::Profile& profile, const OneOpCase& one_op);

// Builds the module for the runner's device and runs it.
OneOpResult RunOneOp(ComputeRunner& runner, const OneOpCase& one_op);

} // namespace ShaderTest
