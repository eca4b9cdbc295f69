// Feeds damaged cache records to the readers of Info records and specialisation keys. Whatever they
// accept must be usable: descriptors fetched and keys compared without reading out of range. The
// input flips bytes of a valid record and key, so that most inputs get past the first checks; an
// odd first byte also cuts the record short.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/serdes.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"

namespace {

using namespace Shader;

u64 RegisterStandIn(std::span<const u8> code, void*) {
    // The code is never run here; any non-zero address stands for it.
    return code.empty() ? 0 : 0x1000;
}

const std::array<u8, 4> kCode{0x90, 0x90, 0x90, 0xC3};

std::vector<u8> ValidRecordAndKey() {
    Info info{HwStage::Vs, SwStage::Vertex, 0x1234};
    info.buffers.push_back(BufferResource{.dword_offsets = {16, 17, 18, 19}, .dword_source = 0xF});
    info.images.push_back(
        ImageResource{.dword_offsets = {20, 21, 22, 23, 24, 25, 26, 27}, .dword_source = 0xFF});
    info.samplers.push_back(
        SamplerResource{.dword_offsets = {28, 29, 30, 31}, .dword_source = 0xF});
    info.fmasks.push_back({32});
    info.flat_buffer.assign(36, 0xFFFFFFFF);
    info.srt_info = {reinterpret_cast<u64>(kCode.data()), kCode.size(), 36, 0};
    Serialization::Archive archive;
    Serialization::Writer writer{archive};
    WriteInfo(info, writer);
    StageSpecialization key{info,
                            RuntimeInfo{SwStage::Vertex, HwStage::Vs},
                            Profile{},
                            {1, 2, 3},
                            Gcn::FetchShaderData{.size = 8, .attributes = {{}}}};
    key.vs_attribs.emplace_back();
    key.Serialize(writer);
    return archive.container;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<u8> valid = ValidRecordAndKey();
    std::vector<u8> bytes = valid;
    for (size_t i = 1; i < size; ++i) {
        bytes[(i - 1) % bytes.size()] ^= data[i];
    }
    if (size > 0 && (data[0] & 1)) {
        bytes.resize(std::min(bytes.size(), size_t{data[0]} * 64));
    }

    Serialization::Archive archive{std::move(bytes)};
    Serialization::Reader in{archive};
    Info info;
    if (!ReadInfo(in, info, &RegisterStandIn, nullptr)) {
        return 0;
    }
    info.srt_info.walker_address = 0; // the stand-in address is not code
    std::array<u32, NumUserDataRegs> ud{};
    info.user_data = ud;
    info.RefreshFlatBuf();
    for (const auto& b : info.buffers) {
        (void)b.GetSharp(info);
    }
    for (const auto& i : info.images) {
        (void)i.GetSharp(info);
    }
    for (const auto& s : info.samplers) {
        (void)s.GetSharp(info);
    }
    // Malformed descriptor formats are an invariant stop of the format rules, and tessellation
    // constants come from guest memory: the fresh key is taken with no descriptors bound.
    std::fill(info.flat_buffer.begin(), info.flat_buffer.end(), 0u);
    for (auto& b : info.buffers) {
        b.inline_dwords = {};
    }
    for (auto& i : info.images) {
        i.inline_dwords = {};
    }
    info.tess_consts_dword_offset = -1;
    if (info.sw_stage == SwStage::TessellationControl ||
        info.sw_stage == SwStage::TessellationEval) {
        info.sw_stage = SwStage::Compute;
    }
    const StageSpecialization fresh{info, RuntimeInfo{}, Profile{}, {}, std::nullopt};
    StageSpecialization key;
    if (key.Deserialize(in, info)) {
        (void)(key == fresh);
        (void)(fresh == key);
        Serialization::Archive again;
        Serialization::Writer writer{again};
        key.Serialize(writer);
    }
    return 0;
}
