// The address of a buffer instruction (its argument 1), as the front end builds it: a
// CompositeConstructU32x3 of the vector index, the vector offset and the scalar offset.
#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

enum class BufferAddressComponent : u32 {
    VectorIndex = 0,
    VectorOffset = 1,
    ScalarOffset = 2,
};

// Component 0, 1 or 2 of the address; an address of any other form is an internal error.
U32 GetBufferAddressComponent(const Inst* buffer_inst, u32 component);

inline U32 GetBufferAddressComponent(const Inst* buffer_inst, BufferAddressComponent component) {
    return GetBufferAddressComponent(buffer_inst, static_cast<u32>(component));
}

} // namespace Shader::IR
