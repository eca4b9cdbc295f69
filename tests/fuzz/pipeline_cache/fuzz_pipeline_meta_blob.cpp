// Feeds damaged meta blobs to the pipeline cache's stage reader, with a registrar that never runs
// code. The input flips bytes of a valid blob whose stage carries walker code, so that most inputs
// get past the first checks; the walker code reaches the registrar only under a valid seal (the
// seals' secret is made in the user directory, "user" in the working directory unless
// ORVEX_GPU_USER_DIR names one).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace {

const std::array<u8, 4> kCode{0x90, 0x90, 0x90, 0xC3};

u64 RegisterStandIn(std::span<const u8> code) {
    if (code.size() != kCode.size() || !std::equal(code.begin(), code.end(), kCode.begin())) {
        std::abort(); // code without a valid seal got through
    }
    return 0x1000;
}

std::vector<u8> ValidBlob() {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x1234};
    info.flat_buffer.resize(Shader::NumUserDataRegs);
    info.srt_info.walker_address = reinterpret_cast<u64>(kCode.data());
    info.srt_info.walker_size = kCode.size();
    const Shader::StageSpecialization spec{
        info, Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Cs}, Shader::Profile{},
        {}};
    return Vulkan::ShaderMetaBlob(info, spec, Vulkan::PermutationHash(0x1234, 0), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<u8> valid = ValidBlob();
    std::vector<u8> blob = valid;
    // Pairs of (offset, xor mask); an odd first byte also cuts the blob at the offset it names.
    for (size_t i = 1; i + 2 < size; i += 3) {
        const size_t offset = (data[i] | (size_t{data[i + 1]} << 8)) % blob.size();
        blob[offset] ^= data[i + 2];
    }
    if (size >= 3 && (data[0] & 1) != 0) {
        blob.resize((data[1] | (size_t{data[2]} << 8)) % (blob.size() + 1));
    }
    Serialization::Archive archive{std::move(blob)};
    Shader::Info info;
    Shader::StageSpecialization spec;
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    u64 permutation = 0;
    Vulkan::LoadShaderMeta(archive, info, fetch, spec, permutation, &RegisterStandIn);
    return 0;
}
