// A draw's vertex and index bindings between their resolution from guest descriptors and their
// emission as commands, and the merge of vertex-buffer ranges that lets one buffer-cache lookup
// serve every attribute of a range.
#pragma once

#include <span>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/prepared_draw.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"

namespace VideoCore {
class Buffer;
}

namespace Vulkan {

// A guest range several vertex buffers may share, and where it lies in its host buffer.
struct VertexRange {
    u64 start = 0;
    u64 end = 0;
    const VideoCore::Buffer* buffer = nullptr;
    u64 offset = 0; // of `start` in `buffer`
    u64 held = 0;   // bytes of the range from `start` that `buffer` holds
};
using VertexRanges = VertexList<VertexRange>;

// The byte size a V# covers: the stride (1 when 0) times the records, in 64 bits.
constexpr u64 VertexBufferBytes(const AmdGpu::Buffer& buffer) {
    return u64{buffer.stride() != 0 ? buffer.stride() : 1u} * buffer.num_records();
}

// The ranges of the buffers that have memory (base and size not 0), sorted and merged: a range
// that starts at or before the end of the last one joins it.
VertexRanges MergeVertexRanges(std::span<const AmdGpu::Buffer> buffers);

// The merged range holding `base`; null when none does.
const VertexRange* FindVertexRange(const VertexRanges& ranges, u64 base);

struct VertexInputs {
    VertexList<vk::VertexInputAttributeDescription2EXT> attributes;
    VertexList<vk::VertexInputBindingDescription2EXT> bindings;
    VertexList<vk::Buffer> buffers;
    VertexList<vk::DeviceSize> offsets;
    VertexList<vk::DeviceSize> sizes;
    VertexList<vk::DeviceSize> strides;
    // An attribute's V# has no host vertex format (the guest's data): the draw is skipped.
    bool refused = false;

    u32 Count() const {
        return static_cast<u32>(buffers.size());
    }
    void Clear() {
        attributes.clear();
        bindings.clear();
        buffers.clear();
        offsets.clear();
        sizes.clear();
        strides.clear();
        refused = false;
    }
};

struct IndexBinding {
    vk::Buffer buffer;
    u64 offset = 0;
    vk::IndexType type = vk::IndexType::eUint16;
    u32 count = 0; // indices the buffer holds from `offset`: the most an indexed draw reads
};

// What draw recording asks resource binding to resolve early, and whether it did.
struct EarlyVertexResolve {
    const GraphicsPipeline* pipeline = nullptr;
    const VideoCore::PreparedDraw* prepared = nullptr;
    u32 index_offset = 0;
    bool indexed = false;
    bool pending = false;
    bool done = false;
};

} // namespace Vulkan
