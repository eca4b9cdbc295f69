// The one-frame text capture of the GPU work between two display passes: a request or a trigger
// file arms it at a flip, the frame's first display pass starts it and the next one writes the
// file. The draw side tests `state` before each hook and skips the hook while it is Idle. The
// registry of display buffers also tells the draw side a frame's first draw, capture or not.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace VideoCore {
struct ImageInfo;
struct ImageViewInfo;
} // namespace VideoCore

namespace Vulkan {

// The sample, stencil, clear, layout and size facts begin rendering gathers about a pass while a
// capture runs, and the one-line description the capture stores with the pass.
struct PassCensus {
    struct State {
        std::vector<u8> color_samples; // per colour target with an image, in slot order
        u8 depth_samples = 0;
        u8 raster_samples = 0;
        u8 sample_mode = 0; // 0 equal, 1 mixed (AMD), 2 mixed (NV), 3 forced equal
        u8 sample_shading = 0;
        u8 stencil_test = 0;
        u8 stencil_write = 0;
        u8 stencil_clear = 0;
        u8 depth_clear = 0; // 0 none, 1 from the clear register, 2 from the HTILE clear state
        std::string depth_layout;
        u8 feedback_loop = 0;
        u32 area_width = 0;
        u32 area_height = 0;
        u32 depth_width = 0;
        u32 depth_height = 0;
    };

    // "state samples c... | stencil ... | zclear ... | ds ... | fb ... | area WxH (depth WxH)".
    static std::string Format(const State& state);
};

class FrameCapture {
public:
    enum State : int {
        Idle = 0,
        Armed = 1,
        Capturing = 2,
    };

    // Read with plain loads at every hook site.
    static inline std::atomic<int> state{Idle};

    // How many bytes from an address on are mapped guest memory, for buffers read in place; set
    // by the owner of guest memory. Without it nothing is read in place.
    using MappedBytes = u64 (*)(u64 address, u64 size);
    static inline std::atomic<MappedBytes> mapped_bytes{nullptr};

    // Video out: every flip (address 0 for a flip without a buffer), every registered buffer.
    static void OnFlip(u64 address);
    static void AddDisplayBuffer(u64 address);
    // The overlay's capture key: capture the next frame.
    static void Request();
    // The latest result text.
    static std::string LastResult();
    // Whether the address is a registered display buffer.
    static bool IsDisplayBuffer(u64 address);

    // Hooks of the draw side, called only while `state` is not Idle.
    static void BeginPass(const VideoCore::ImageInfo* const* colors, u32 num_colors,
                          const VideoCore::ImageInfo* depth, std::string_view name);
    static void Draw(u64 vs_hash, u64 ps_hash, u32 index_count, u32 instance_count);
    static void Dispatch(u64 cs_hash, u32 groups_x, u32 groups_y, u32 groups_z);
    static void Buffer(u64 stage_hash, u32 slot, u64 address, const void* data, u64 size);
    static void Sampled(const VideoCore::ImageInfo& info, bool writes);
    static void ImageBinding(u64 stage_hash, u32 slot, const VideoCore::ImageInfo& info,
                             const VideoCore::ImageViewInfo& view);
    static void Note(std::string_view text);
    // At draw boundaries.
    static void Poll();
};

} // namespace Vulkan
