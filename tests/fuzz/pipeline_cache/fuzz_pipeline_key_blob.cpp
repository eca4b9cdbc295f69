// Feeds arbitrary bytes to the reader of the pipeline cache's key blobs. Whatever it accepts has
// a key the pipeline constructor can take (at most 8 targets, every field one a draw can make),
// vertex-input lists within their 32 slots and a multisample state without pointers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Serialization::Archive archive{std::vector<u8>(data, data + size)};
    Serialization::Reader in{archive};
    u32 version = 0;
    u32 type = 0;
    if (!in.Pod(version) || !in.Pod(type)) {
        return 0;
    }
    Vulkan::GraphicsPipelineKey key{};
    Vulkan::GraphicsPipeline::SerializationSupport sdata{};
    if (Vulkan::ReadGraphicsKeyBlob(in, key, sdata)) {
        if (key.target_count > 8 || !Vulkan::IsStorableKey(key) ||
            sdata.vertex_attributes.size() > 32 || sdata.vertex_bindings.size() > 32 ||
            sdata.vertex_divisors.size() > 32 || sdata.multisample_state.pNext != nullptr ||
            sdata.multisample_state.pSampleMask != nullptr) {
            std::abort();
        }
    }
    return 0;
}
