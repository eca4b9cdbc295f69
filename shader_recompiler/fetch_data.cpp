// The parts of the fetch-shader data that the shader records use: an attribute's current V# (from
// the thread's fetch snapshot when one is installed for the Info), the snapshot guard and the
// data's cache form. Parsing the fetch code belongs to the front end.
#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/serdes.h"
#include "runtime/core_services.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"

namespace Shader::Gcn {

namespace {

thread_local const FetchShaderSnapshot* compiler_snapshot = nullptr;

// The address of the table in the user-data pair at `sgpr_base`; the caller checked the pair lies
// in the user data.
u64 TableAddress(std::span<const u32> user_data, u32 sgpr_base) {
    return (user_data[sgpr_base] | u64{user_data[sgpr_base + 1]} << 32) & ((u64{1} << 48) - 1);
}

// Where an attribute's V# comes from: the guest's memory at `address`, or the user data (`words`).
// No member initialisers: a read leaves the entries it does not use as they are.
struct SharpSource {
    bool in_memory;
    bool fix; // the attribute's offset and formats apply (not for a missing V#)
    u64 address;
    std::array<u32, 4> words;
};

// The V# `words` as `attribute` loads it: with its offset and formats.
AmdGpu::Buffer Fixed(const VertexAttribute& attribute, const std::array<u32, 4>& words) {
    AmdGpu::Buffer sharp;
    sharp.dword = words;
    sharp.set_base_address(sharp.base_address() + attribute.base_offset);
    if (attribute.data_format != 0) {
        sharp.set_data_format(static_cast<AmdGpu::DataFormat>(attribute.data_format & 0xF));
        sharp.set_num_format(static_cast<AmdGpu::NumberFormat>(attribute.num_format & 0x7));
    }
    return sharp;
}

// The V# `snapshot` captured for `attribute`.
const AmdGpu::Buffer& SnapshotSharp(const FetchShaderSnapshot& snapshot,
                                    const VertexAttribute& attribute) {
    const auto& attributes = snapshot.fetch->attributes;
    for (size_t i = 0; i < attributes.size() && i < snapshot.buffers.size(); ++i) {
        if (attributes[i].IsSameSource(attribute)) {
            return snapshot.buffers[i];
        }
    }
    UNREACHABLE_MSG("Fetch attribute missing from compiler snapshot");
}

// Copies the V#s of the sources that lie in memory with plain loads under one recovery point and
// returns how many sources were done before a load faulted on memory the guest never mapped or has
// unmapped (`count` when none did). Every draw reads its V#s, and a recovery point costs a few
// stores where asking the memory tables takes their lock. The GPU side still resolves a fault on
// its own tracking protection first, and the caller's recovery point, if it has one, is back in
// place on return. Nothing with a destructor lives in this frame: a fault resumes here without
// unwinding.
[[gnu::noinline]] size_t CopySharps(SharpSource* sources, size_t count) {
    OrvexJumpBuffer recovery;
    OrvexJumpBuffer* const outer = runtime_fault_recover;
    volatile size_t done = 0;
    if (orvex_setjmp(&recovery) != 0) {
        runtime_fault_recover = outer;
        return done;
    }
    runtime_fault_recover = &recovery;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (size_t i = 0; i < count; ++i) {
        if (sources[i].in_memory) {
            const auto* const words = reinterpret_cast<const volatile u32*>(sources[i].address);
            for (size_t w = 0; w < sources[i].words.size(); ++w) {
                sources[i].words[w] = words[w];
            }
        }
        done = i + 1;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    runtime_fault_recover = outer;
    return count;
}

} // namespace

ScopedFetchShaderSnapshot::ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot)
    : previous{compiler_snapshot} {
    compiler_snapshot = &snapshot;
}

ScopedFetchShaderSnapshot::~ScopedFetchShaderSnapshot() {
    compiler_snapshot = previous;
}

const FetchShaderSnapshot* CurrentFetchShaderSnapshot() {
    return compiler_snapshot;
}

bool VertexAttribute::IsSameSource(const VertexAttribute& other) const {
    return std::memcmp(this, &other, 6) == 0;
}

AmdGpu::Buffer VertexAttribute::GetSharp(const Info& info) const {
    AmdGpu::Buffer sharp;
    GetSharps(info, {this, 1}, {&sharp, 1});
    return sharp;
}

bool VertexAttribute::ReadSharp(const Info& info, AmdGpu::Buffer& out) const {
    return ReadSharps(info, {this, 1}, {&out, 1}) == 1;
}

std::string VertexAttribute::UnreadableCause(const Info& info) const {
    const u64 table = TableAddress(info.Source().user_data, sgpr_base);
    return fmt::format("the V# at {:#x} (dword {} of the table in s[{}:{}]) is not readable",
                       table + u64{dword_offset} * 4, dword_offset, sgpr_base, sgpr_base + 1);
}

size_t ReadSharps(const Info& info, std::span<const VertexAttribute> attributes,
                  std::span<AmdGpu::Buffer> out) {
    ASSERT_MSG(attributes.size() <= out.size(), "{} attributes, room for {} V#s",
               attributes.size(), out.size());
    if (compiler_snapshot && compiler_snapshot->info == &info && compiler_snapshot->fetch) {
        for (size_t n = 0; n < attributes.size(); ++n) {
            out[n] = SnapshotSharp(*compiler_snapshot, attributes[n]);
        }
        return attributes.size();
    }
    const auto ud = info.Source().user_data;
    // A chunk at a time: the parse refuses sub-shaders of more attributes than one holds.
    std::array<SharpSource, MaxFetchAttributes> sources;
    for (size_t first = 0; first < attributes.size(); first += sources.size()) {
        const size_t count = std::min(sources.size(), attributes.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const VertexAttribute& attribute = attributes[first + i];
            SharpSource& source = sources[i];
            source = SharpSource{};
            if (attribute.sgpr_base == UserDataInline) {
                if (size_t{attribute.dword_offset} + 4 <= ud.size()) {
                    std::memcpy(source.words.data(), ud.data() + attribute.dword_offset,
                                sizeof(source.words));
                    source.fix = true;
                }
            } else if (size_t{attribute.sgpr_base} + 1 < ud.size()) {
                source.in_memory = true;
                source.address =
                    TableAddress(ud, attribute.sgpr_base) + u64{attribute.dword_offset} * 4;
                source.fix = true;
            }
        }
        const size_t copied = CopySharps(sources.data(), count);
        for (size_t i = 0; i < copied; ++i) {
            out[first + i] = sources[i].fix ? Fixed(attributes[first + i], sources[i].words)
                                            : AmdGpu::Buffer::Null();
        }
        if (copied < count) {
            return first + copied;
        }
    }
    return attributes.size();
}

void GetSharps(const Info& info, std::span<const VertexAttribute> attributes,
               std::span<AmdGpu::Buffer> out) {
    const size_t read = ReadSharps(info, attributes, out);
    if (read < attributes.size()) {
        RefuseGuestData("{}", attributes[read].UnreadableCause(info));
    }
}

void FetchShaderData::Serialize(Serialization::Writer& out) const {
    out.Pod(size);
    out.Pod(vertex_offset_sgpr);
    out.Pod(instance_offset_sgpr);
    out.List(attributes);
}

bool FetchShaderData::Deserialize(Serialization::Reader& in) {
    return in.Pod(size) && in.Pod(vertex_offset_sgpr) && in.Pod(instance_offset_sgpr) &&
           in.List(attributes, MaxFetchAttributes);
}

} // namespace Shader::Gcn
