// The 32-bit records that buffer and image instructions carry in their flag word. The front end
// fills them from the GCN instruction; the passes and the backend read them back with
// Inst::Flags<BufferInstInfo>() or Inst::Flags<TextureInstInfo>(). Both are plain records: make
// them with `{}` for all fields zero.
#pragma once

#include <bit>
#include <type_traits>

#include "common/types.h"

namespace Shader::IR {

struct BufferInstInfo {
    u32 idxen : 1;  // the index part of the address is used
    u32 offen : 1;  // the per-lane offset part of the address is used
    u32 offset : 12; // unsigned byte offset of the instruction
    u32 slc : 1;
    u32 glc : 1;
    u32 typed : 1;  // formatted access
    u32 dfmt : 4;   // the instruction's own AmdGpu::DataFormat (typed instructions)
    u32 nfmt : 3;   // the instruction's own AmdGpu::NumberFormat (typed instructions)
    u32 reserved : 8;

    u32 Raw() const noexcept {
        return std::bit_cast<u32>(*this);
    }
};
static_assert(sizeof(BufferInstInfo) == sizeof(u32) && std::is_trivial_v<BufferInstInfo>);

struct TextureInstInfo {
    u32 compare : 1;          // a depth reference is among the address operands
    u32 bias : 1;             // a LOD bias is among the address operands
    u32 lod_clamp : 1;        // a LOD clamp is among the address operands
    u32 lod_zero : 1;         // sample at level 0
    u32 lod : 1;              // an explicit LOD (or mip level) is among the address operands
    u32 offset : 1;           // packed texel offsets are among the address operands
    u32 gather_component : 2; // component a gather reads
    u32 derivatives : 1;      // explicit derivatives are among the address operands
    u32 da : 1;               // arrayed image
    u32 unorm : 1;            // unnormalized coordinates
    u32 gather : 1;           // four-texel gather
    u32 r128 : 1;             // 128-bit image descriptor
    u32 reserved : 3;
    u32 pc : 16;              // byte offset of the producing instruction in the shader program

    u32 Raw() const noexcept {
        return std::bit_cast<u32>(*this);
    }
};
static_assert(sizeof(TextureInstInfo) == sizeof(u32) && std::is_trivial_v<TextureInstInfo>);

} // namespace Shader::IR
