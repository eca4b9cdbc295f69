// The 32-bit records that buffer and image instructions carry in their flag word. The front end
// fills them from the GCN instruction; the passes and the backend read them back with
// Inst::Flags<BufferInstInfo>() or Inst::Flags<TextureInstInfo>().
#pragma once

#include <bit>

#include "common/types.h"

namespace Shader::IR {

struct BufferInstInfo {
    u32 idxen : 1 = 0;  // the index part of the address is used
    u32 offen : 1 = 0;  // the per-lane offset part of the address is used
    u32 offset : 12 = 0; // unsigned byte offset of the instruction
    u32 slc : 1 = 0;
    u32 glc : 1 = 0;
    u32 typed : 1 = 0;  // formatted access
    u32 dfmt : 4 = 0;   // the instruction's own AmdGpu::DataFormat (typed instructions)
    u32 nfmt : 3 = 0;   // the instruction's own AmdGpu::NumberFormat (typed instructions)
    u32 reserved : 8 = 0;

    u32 Raw() const noexcept {
        return std::bit_cast<u32>(*this);
    }
};
static_assert(sizeof(BufferInstInfo) == sizeof(u32));

struct TextureInstInfo {
    u32 compare : 1 = 0;          // a depth reference is among the address operands
    u32 bias : 1 = 0;             // a LOD bias is among the address operands
    u32 lod_clamp : 1 = 0;        // a LOD clamp is among the address operands
    u32 lod_zero : 1 = 0;         // sample at level 0
    u32 lod : 1 = 0;              // an explicit LOD (or mip level) is among the address operands
    u32 offset : 1 = 0;           // packed texel offsets are among the address operands
    u32 gather_component : 2 = 0; // component a gather reads
    u32 derivatives : 1 = 0;      // explicit derivatives are among the address operands
    u32 da : 1 = 0;               // arrayed image
    u32 unorm : 1 = 0;            // unnormalized coordinates
    u32 gather : 1 = 0;           // four-texel gather
    u32 r128 : 1 = 0;             // 128-bit image descriptor
    u32 reserved : 3 = 0;
    u32 pc : 16 = 0;              // byte offset of the producing instruction in the shader program

    u32 Raw() const noexcept {
        return std::bit_cast<u32>(*this);
    }
};
static_assert(sizeof(TextureInstInfo) == sizeof(u32));

} // namespace Shader::IR
