// The pipeline-binary cache: the driver's compiled form of every graphics pipeline, kept one file
// per pipeline ("GPB1", named by the driver's pipeline key) so that a later build restores the
// pipeline from its binaries instead of compiling it. Every failure of the cache ends in an
// ordinary compile: only the driver compiler's own failure reaches the caller.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

// Nanoseconds spent in the driver's pipeline creation calls made here, across all threads.
extern std::atomic<u64> g_orvex_pipeline_driver_ns;

// The extension's entry points, loaded from the device when the cache is set up; tests put
// doubles here.
struct PipelineBinaryEntryPoints {
    vk::PFN_CreatePipelineBinariesKHR create_binaries = nullptr;
    vk::PFN_DestroyPipelineBinaryKHR destroy_binary = nullptr;
    vk::PFN_GetPipelineKeyKHR get_key = nullptr;
    vk::PFN_GetPipelineBinaryDataKHR get_data = nullptr;
    vk::PFN_ReleaseCapturedPipelineDataKHR release_captured = nullptr;

    bool Complete() const {
        return create_binaries && destroy_binary && get_key && get_data && release_captured;
    }
};
PipelineBinaryEntryPoints& PipelineBinaryFunctions();

// The file format and its codec.
namespace PipelineBinaryCache {

inline constexpr u64 MaxKeyBytes = 32;
inline constexpr u64 MaxBinaries = 32;
// Bounds one binary's data, the data of one pipeline and a whole file.
inline constexpr u64 MaxFileBytes = 64ull << 20;

struct Binary {
    std::vector<u8> key;
    std::vector<u8> data;
};

// 1 to 32 bytes.
bool ValidKey(std::span<const u8> key);

// The whole file image; empty when a key, the binary count or a size is out of bounds.
std::vector<u8> Encode(std::span<const u8> global_key, std::span<const u8> pipeline_key, u64 tag,
                       std::span<const Binary> binaries);
// The binaries of an intact image of exactly these keys and tag; nothing otherwise.
std::optional<std::vector<Binary>> Decode(std::span<const u8> image,
                                          std::span<const u8> global_key,
                                          std::span<const u8> pipeline_key, u64 tag);
// Writes a temporary file beside `path` and renames it over `path`; true once the file is there.
bool Save(const std::filesystem::path& path, std::span<const u8> image);
// Decode of the file at `path`; a file above the size bound is refused before it is read.
std::optional<std::vector<Binary>> Load(const std::filesystem::path& path,
                                        std::span<const u8> global_key,
                                        std::span<const u8> pipeline_key, u64 tag);

// A file name of the older form "<16 hex digits of the tag>_<hexadecimal pipeline key>.bin".
struct LegacyName {
    u64 tag;
    std::string key_name;
};
std::optional<LegacyName> ParseLegacyName(const std::filesystem::path& file_name);

} // namespace PipelineBinaryCache

// Creates the pipeline of `create_info`: from the binaries stored in `cache_dir` under the driver's
// pipeline key when they are there and the driver takes them, else by a compile that captures the
// binaries and stores them. With no global key, or the persistent cache switched off, a plain
// compile on `pipeline_cache`. The graphics key takes no part in naming or lookup.
vk::ResultValue<vk::UniquePipeline> CreateCachedGraphicsPipeline(
    vk::Device device, vk::PipelineCache pipeline_cache,
    const vk::GraphicsPipelineCreateInfo& create_info, const GraphicsPipelineKey& key,
    const vk::PipelineBinaryKeyKHR& global_key, const std::filesystem::path& cache_dir);

// The process's statistics of the cached path.
struct PipelineBinaryStats {
    u64 hits, misses, rejected, saved, errors;
};
PipelineBinaryStats GetPipelineBinaryStats();
// Nanoseconds across all threads in key queries, file loads, binary handle creation, restores and
// compiles.
struct PipelineBinaryTimes {
    u64 key_ns, load_ns, handles_ns, restore_ns, compile_ns;
};
PipelineBinaryTimes GetPipelineBinaryTimes();

// Prints "Pipeline binary cache: ..." with the counters and average times on standard output.
void ReportPipelineBinaryCache();

} // namespace Vulkan
