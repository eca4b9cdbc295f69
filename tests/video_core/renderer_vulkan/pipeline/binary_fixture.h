// What the pipeline-binary tests share: the two keys of one pipeline and its two binaries.
#pragma once

#include <vector>

#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"

namespace BinaryTest {

using namespace Vulkan;
using PipelineBinaryCache::Binary;
using PipelineBinaryCache::MaxFileBytes;
using Bytes = std::vector<u8>;

inline const Bytes GlobalKey = {0x67, 0x6c, 0x6f};
inline const Bytes PipelineKey = {0xab, 0x01, 0xcd};
inline constexpr const char* PipelineKeyName = "ab01cd";

inline std::vector<Binary> TwoBinaries() {
    return {{{1, 2}, {10, 11, 12}}, {{3}, {20}}};
}

} // namespace BinaryTest
