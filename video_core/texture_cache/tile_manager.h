// Tiling and detiling of guest surfaces on the host GPU: compute shaders turn a surface's tiled
// guest bytes into the linear form images are uploaded from, and a linear download back into the
// guest's tiled layout. One pipeline per (tile mode, element size, sample count, direction), with
// the tiling parameters as specialisation constants; the level layout travels in a 268-byte
// parameter block in the stream buffer, and descriptors are pushed with each dispatch.
#pragma once

#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class Image;
class StreamBuffer;

class TileManager {
public:
    struct TilingKey {
        AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
        u32 num_bits = 0;
        u32 num_samples = 0;
        bool is_tiler = false;

        bool operator==(const TilingKey&) const = default;
    };

    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, StreamBuffer& stream_buffer);
    ~TileManager();

    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // The pipeline that tiles (`is_tiler`) or detiles the surface, built on first use.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);
    // The same for an explicit key.
    vk::Pipeline GetTilingPipeline(const TilingKey& key);

    // Records one dispatch of `num_groups` groups of 64 invocations over the three ranges.
    void RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                              const vk::DescriptorBufferInfo& linear,
                              const vk::DescriptorBufferInfo& params, u32 num_groups);

    // The linear form of the surface whose guest bytes are at `offset` of `buffer`, to upload
    // from: a staging range the recorded detiling writes, or the given range for a linear
    // surface.
    std::pair<const Buffer*, u64> DetileImage(const Buffer* buffer, u64 offset,
                                              const ImageInfo& info);

    // Writes the image into `buffer` at `offset` in the guest's layout: downloads the levels of
    // `copies` (one region per level, in level order, buffer offsets counting from the surface's
    // start) and tiles them.
    void TileImage(Image& image, std::span<vk::BufferImageCopy> copies, const Buffer* buffer,
                   u64 offset);

    // The tiling step of TileImage: tiles the first `num_levels` levels of the linear form at
    // `linear_offset` into `buffer` at `offset`. Bytes of other levels are left as they are.
    void TileLinear(const ImageInfo& info, u32 num_levels, const Buffer* linear, u64 linear_offset,
                    const Buffer* buffer, u64 offset);

    // Workgroups for `elements` elements: 64 elements each, rounded up.
    static u32 NumGroups(u64 elements);
    // Workgroups of one pass: one invocation per element of its levels.
    static u32 PassGroups(const TilingPass& pass, u32 num_bits);

    // The embedded module for an element size and macro- or micro-tiling; empty for element
    // sizes that have none.
    static std::span<const u32> ModuleCode(u32 num_bits, bool macro_tiled);

    std::size_t PipelineCount() const {
        return tiling_pipelines.size();
    }

private:
    struct KeyHash {
        std::size_t operator()(const TilingKey& key) const;
    };

    // Records the passes that tile or detile the first `num_levels` levels between the two
    // ranges, each starting at the surface's first byte.
    void RecordTiling(const ImageInfo& info, u32 num_levels, bool is_tiler, vk::Buffer tiled,
                      u64 tiled_offset, vk::Buffer linear, u64 linear_offset);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    StreamBuffer& stream_buffer;
    vk::UniqueDescriptorSetLayout desc_layout;
    vk::UniquePipelineLayout pipeline_layout;
    std::unordered_map<TilingKey, vk::UniquePipeline, KeyHash> tiling_pipelines;
};

} // namespace VideoCore
