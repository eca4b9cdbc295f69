// What resource discovery records of every buffer, image and data-ring instruction: the IR values
// that produce each dword of its descriptor, and the edit the shader made to the descriptor in
// registers before using it, so the edit can be applied to the real descriptor on the host.
#pragma once

#include <array>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

// The descriptor edits a shader makes in registers. The values are those of the resource records'
// fix-up fields (SharpFix, ImageKind, SamplerEdit).
enum class SharpPattern : u8 {
    None = 0,
    StridePatch = 1,                 // V# dword 1 |= immediate
    InlineCbuf = 2,                  // V# base = program counter + immediate (inside the code)
    CubeTo2DArray = 3,               // T# type forced to 2D array, depth replaced
    DisableAnisoLod0 = 4,            // S# anisotropy ratio cleared when an LOD field is 0
    ForceClampToWrap = 5,            // S# clamp modes forced to wrap
    ForceClampToLastTexel = 6,       // S# clamp x, y to last texel, z wrap
    ClearAnisoRatioAndThreshold = 7, // S# anisotropy ratio and threshold cleared
};

// A descriptor has at most eight dwords.
inline constexpr u32 MaxSharpDwords = 8;

// The sources of one descriptor.
struct SharpReference {
    // values[i] produces dword i: a ReadConst, ReadConstBuffer, GetUserData or an immediate.
    std::array<IR::Value, MaxSharpDwords> values{};
    u32 count = 0;
    SharpPattern pattern = SharpPattern::None;
    u32 or_bits = 0;       // StridePatch: the bits OR'd into dword 1
    IR::Value lod_source{}; // DisableAnisoLod0: the value whose bits 12 to 19 were tested
};

struct ResourceDiscovery {
    IR::Inst* inst;
    SharpReference sharp;         // V# of a buffer instruction, T# of an image instruction
    SharpReference sampler_sharp; // S# of an ImageSampleRaw
};

// In program order: blocks as the program lists them, instructions in block order.
using ResourceDiscoveryList = boost::container::small_vector<ResourceDiscovery, 32>;

// Buffer loads, stores and atomics, and ReadConstBuffer.
bool IsBufferInstruction(const IR::Inst& inst);
// Samples, queries, reads, writes and atomics of images, in their form before patching.
bool IsImageInstruction(const IR::Inst& inst);
// Shared-memory accesses of the global data share, and the append and consume counters.
bool IsDataRingInstruction(const IR::Inst& inst);

// `inst` when it may produce a descriptor dword (ReadConst, ReadConstBuffer, GetUserData); any
// other producer is an invariant violation.
IR::Inst* FindSharpSource(IR::Inst* inst);
// Checks the sources of `sharp` and marks its ReadConstBuffer sources as sharp sources.
void MarkReadConstBufferSharpSources(const SharpReference& sharp);

void DiscoverBufferSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveryList& list);
void DiscoverImageSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveryList& list);

// The result of one descriptor-edit matcher. Without a match, `value` is the input unchanged.
struct SharpMatch {
    IR::Value value;
    u32 or_bits = 0;
    IR::Value lod_source{};
    bool matched = false;
};
struct CubeMatch {
    IR::Value dword3;
    IR::Value dword4;
    bool matched = false;
};

SharpMatch CheckStridePatchPattern(const IR::Value& dword1);
// Matched: `value` is the U32 immediate byte offset of the buffer within the shader code.
SharpMatch CheckInlineCbufPattern(const IR::Value& dword0);
CubeMatch CheckCubeTo2DArrayPattern(const IR::Value& dword3, const IR::Value& dword4);
SharpMatch CheckDisableAnisoLod0Pattern(const IR::Value& dword0);
SharpMatch CheckForceClampToWrapPattern(const IR::Value& dword0);
SharpMatch CheckForceClampToLastTexelPattern(const IR::Value& dword0);
SharpMatch CheckClearAnisoRatioAndThresholdPattern(const IR::Value& dword0);

} // namespace Shader::Optimization
