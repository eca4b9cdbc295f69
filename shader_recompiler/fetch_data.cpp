// The parts of the fetch-shader data that the shader records use: an attribute's current V# (from
// the thread's fetch snapshot when one is installed for the Info), the snapshot guard and the
// data's cache form. Parsing the fetch code belongs to the front end.
#include <cstring>

#include "common/assert.h"
#include "common/serdes.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"

namespace Shader::Gcn {

namespace {

thread_local const FetchShaderSnapshot* compiler_snapshot = nullptr;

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
    if (compiler_snapshot && compiler_snapshot->info == &info && compiler_snapshot->fetch) {
        const auto& attributes = compiler_snapshot->fetch->attributes;
        for (size_t i = 0; i < attributes.size() && i < compiler_snapshot->buffers.size(); ++i) {
            if (attributes[i].IsSameSource(*this)) {
                return compiler_snapshot->buffers[i];
            }
        }
        UNREACHABLE_MSG("Fetch attribute missing from compiler snapshot");
    }
    const auto ud = info.Source().user_data;
    AmdGpu::Buffer sharp;
    if (sgpr_base == UserDataInline) {
        if (size_t{dword_offset} + 4 > ud.size()) {
            return AmdGpu::Buffer::Null();
        }
        std::memcpy(sharp.dword.data(), ud.data() + dword_offset, sizeof(sharp.dword));
    } else {
        if (size_t{sgpr_base} + 1 >= ud.size()) {
            return AmdGpu::Buffer::Null();
        }
        const u64 table = (ud[sgpr_base] | u64{ud[sgpr_base + 1]} << 32) & ((u64{1} << 48) - 1);
        std::memcpy(sharp.dword.data(), reinterpret_cast<const u32*>(table) + dword_offset,
                    sizeof(sharp.dword));
    }
    sharp.set_base_address(sharp.base_address() + base_offset);
    if (data_format != 0) {
        sharp.set_data_format(static_cast<AmdGpu::DataFormat>(data_format & 0xF));
        sharp.set_num_format(static_cast<AmdGpu::NumberFormat>(num_format & 0x7));
    }
    return sharp;
}

void FetchShaderData::Serialize(Serialization::Writer& out) const {
    out.Pod(size);
    out.Pod(vertex_offset_sgpr);
    out.Pod(instance_offset_sgpr);
    out.List(attributes);
}

bool FetchShaderData::Deserialize(Serialization::Reader& in) {
    return in.Pod(size) && in.Pod(vertex_offset_sgpr) && in.Pod(instance_offset_sgpr) &&
           in.List(attributes);
}

} // namespace Shader::Gcn
