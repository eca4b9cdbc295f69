// The game's table-driven buffer copy shader, recognised by its program hash and carried out on the
// host: its copy table is read from guest memory, nearby copies are grouped, and each group becomes
// one buffer copy or, when large and dword-aligned, one dispatch of a built-in copy shader.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
struct ComputeProgram;
struct Regs;
} // namespace AmdGpu
namespace Shader {
struct Info;
}
namespace VideoCore {
class Buffer;
}

namespace Vulkan {

class Instance;
class Rasterizer;

inline constexpr u64 CopyShaderHash = 0xFEFEBF9F;
// A group of at least this many dword-aligned copies runs as one dispatch.
inline constexpr u32 MultiCopyMinCopies = 8;

// True when the dispatch was the copy shader and has been carried out (a table without entries
// included); false for any other shader, and for a copy shader whose table cannot be read or whose
// strides it was not written for, which then runs as it is.
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& regs,
                      const AmdGpu::ComputeProgram& cs, Rasterizer& rasterizer);

// ORVEX_COPY_MERGE_KB in KiB as bytes; 64 KiB when unset, 0 for text that is no number.
u64 ParseMergeDistance(const char* text);
// Consecutive copies as [begin, end) groups whose source and destination spans each stay within
// `max_distance` bytes; a copy that would widen either past it starts the next group.
std::vector<std::pair<u32, u32>> GroupCopies(std::span<const vk::BufferCopy> copies,
                                             u64 max_distance);
// Whether a group of copies goes to the built-in shader (mask bit 43 aside).
bool MultiCopyEligible(std::span<const vk::BufferCopy> copies);

// What the replacements did, for tests and statistics.
struct ShaderHleCounts {
    u64 dispatches = 0;    // built-in shader dispatches
    u64 buffer_copies = 0; // groups copied with a buffer copy
};
ShaderHleCounts& ShaderHleCounters();

// The built-in copy pipeline: made on the first dispatch that needs it, with the device.
class MultiCopyPipeline {
public:
    explicit MultiCopyPipeline(const Instance& instance);

    vk::Pipeline Handle() const {
        return *pipeline;
    }
    vk::PipelineLayout Layout() const {
        return *layout;
    }

private:
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

} // namespace Vulkan
