// The vertex fetch sub-shader as the front end parses it: which attributes a vertex shader loads,
// from which V#s, in which order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"

namespace Serialization {
class Reader;
class Writer;
} // namespace Serialization

namespace Shader {
struct Info;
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

    // The attribute's current V#. The table it sits in is the guest's: one that cannot be read
    // throws Shader::GuestDataError with UnreadableCause, for the compile or draw to refuse.
    AmdGpu::Buffer GetSharp(const Info& info) const;
    // The same without throwing, for callers under a recovery point of their own, which must not
    // unwind: false, `out` untouched, when the V# cannot be read.
    bool ReadSharp(const Info& info, AmdGpu::Buffer& out) const;
    // Why ReadSharp failed: where the V# was to be read.
    std::string UnreadableCause(const Info& info) const;
};
static_assert(sizeof(VertexAttribute) == 9);

struct FetchShaderData {
    u32 size = 0; // bytes of fetch code
    u8 vertex_offset_sgpr = 0;
    u8 instance_offset_sgpr = 0;
    std::vector<VertexAttribute> attributes; // in fetch order

    // The u32, the two bytes, a u64 attribute count and the 9 bytes of each attribute.
    void Serialize(Serialization::Writer& out) const;
    // Reads that form; false when it is cut short.
    bool Deserialize(Serialization::Reader& in);
};

// The current V#s of `attributes` into `out` (room for each), as ReadSharp reads one but under one
// recovery point for all, since every draw reads them: attributes.size(), or the index of the
// first that cannot be read (the V#s before it are in `out`).
size_t ReadSharps(const Info& info, std::span<const VertexAttribute> attributes,
                  std::span<AmdGpu::Buffer> out);
// The same, throwing as GetSharp does for a V# that cannot be read.
void GetSharps(const Info& info, std::span<const VertexAttribute> attributes,
               std::span<AmdGpu::Buffer> out);

// The parsed fetch sub-shader of a vertex stage (the thread's fetch snapshot for `info` first), or
// nothing when the stage has none. Parses outside a snapshot go through a per-thread cache keyed
// by the sub-shader's address, checked against the words now there. The code is the guest's: it is
// read only as far as the runtime's memory tables or the kernel show it readable, and code that
// cannot be read or parsed throws Shader::GuestDataError with the address and the cause, for the
// compile or draw that needed it to refuse. Provided by the front end.
std::optional<FetchShaderData> ParseFetchShader(const Info& info);

// The longest fetch sub-shader the parse reads; one without S_SETPC_B64 in it is refused.
inline constexpr u32 MaxFetchShaderBytes = 4096;
// The most attributes a fetch sub-shader may load: a vertex stage's inputs Param0 to Param31. One
// that loads more is refused.
inline constexpr u32 MaxFetchAttributes = 32;

// Parses fetch code that starts at `code`, reading at most its words; throws
// Shader::GuestDataError for code that ends before its S_SETPC_B64 or holds what no fetch
// sub-shader does. Provided by the front end.
FetchShaderData ParseFetchShaderCode(std::span<const u32> code);

// The sub-shader's address in the user-data registers `sgpr` and `sgpr` + 1 of `info`; throws
// Shader::GuestDataError when the pair lies outside the user data.
const u32* GetFetchShaderCode(const Info& info, u32 sgpr);

// The fetch parse and the attributes' V#s of one stage, taken on the thread that queues its
// compile, while the draw's user data is valid. Capture throws as ParseFetchShader does.
struct FetchShaderSnapshot {
    const Info* info = nullptr;
    std::optional<FetchShaderData> fetch;
    std::vector<AmdGpu::Buffer> buffers; // one per attribute of `fetch`, in its order

    // Provided by the front end.
    void Capture(const Info& info);
};

// Makes a snapshot the thread's current one for the guard's life; guards nest. Parses and V# reads
// for the snapshot's Info answer from it.
class ScopedFetchShaderSnapshot {
public:
    explicit ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot);
    ~ScopedFetchShaderSnapshot();
    ScopedFetchShaderSnapshot(const ScopedFetchShaderSnapshot&) = delete;
    ScopedFetchShaderSnapshot& operator=(const ScopedFetchShaderSnapshot&) = delete;

private:
    const FetchShaderSnapshot* previous;
};

// The calling thread's current snapshot, null outside every guard.
const FetchShaderSnapshot* CurrentFetchShaderSnapshot();

} // namespace Shader::Gcn
