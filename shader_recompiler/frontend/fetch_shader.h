// The vertex fetch sub-shader as the front end parses it: which attributes a vertex shader loads,
// from which V#s, in which order.
#pragma once

#include <optional>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {
struct Info;
class ByteReader;
class ByteWriter;
} // namespace Shader

namespace Shader::Gcn {

// How an attribute steps through its buffer.
enum class InstanceIdType : u8 {
    None = 0,          // per vertex
    OverStepRate0 = 1, // per instance, divided by step rate 0
    OverStepRate1 = 2, // per instance, divided by step rate 1
    Plain = 3,         // per instance
};

// One attribute of a fetch sub-shader (9 raw bytes).
struct VertexAttribute {
    u8 semantic;
    u8 dest_vgpr;
    u8 num_elements;
    u8 sgpr_base;    // user-data register of the V# table's address; 104: the V# is in user data
    u8 dword_offset; // dword index of the V# in that table
    InstanceIdType instance_data;
    u8 base_offset; // bytes added to the V#'s base address
    u8 data_format; // when not 0, replaces the V#'s data format (low 4 bits)
    u8 num_format;  // replaces the number format (low 3 bits) together with data_format

    // The first six bytes name the attribute's source.
    bool IsSameSource(const VertexAttribute& other) const;

    // The attribute's current V#.
    AmdGpu::Buffer GetSharp(const Info& info) const;
};
static_assert(sizeof(VertexAttribute) == 9);

struct FetchShaderData {
    u32 size = 0; // bytes of fetch code
    u8 vertex_offset_sgpr = 0;
    u8 instance_offset_sgpr = 0;
    std::vector<VertexAttribute> attributes; // in fetch order

    // The u32, the two bytes, a u64 attribute count and the 9 bytes of each attribute.
    void Serialize(ByteWriter& out) const;
    // Reads that form; false when it is cut short.
    bool Deserialize(ByteReader& in);
};

// The parsed fetch sub-shader of a vertex stage (the thread's fetch snapshot for `info` first), or
// nothing when the stage has none. Provided by the front end.
std::optional<FetchShaderData> ParseFetchShader(const Info& info);

} // namespace Shader::Gcn
