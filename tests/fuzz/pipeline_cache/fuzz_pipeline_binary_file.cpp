// Feeds arbitrary bytes to the pipeline-binary file decoder and the legacy file-name parser. The
// first byte picks the tag the decoder expects (0 or the legacy one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vulkan::PipelineBinaryCache;
    static const std::vector<u8> global{1, 2, 3, 4};
    static const std::vector<u8> pipeline{0xab, 0xcd};
    const std::span<const u8> image{data, size};
    const u64 tag = size != 0 && (data[0] & 1) != 0 ? 0x0123456789abcdefull : 0;
    if (const auto binaries = Decode(image, global, pipeline, tag)) {
        if (binaries->empty() || binaries->size() > MaxBinaries) {
            std::abort();
        }
        for (const Binary& binary : *binaries) {
            if (!ValidKey(binary.key) || binary.data.empty() || binary.data.size() > MaxFileBytes) {
                std::abort();
            }
        }
    }
    const std::string name(reinterpret_cast<const char*>(data), std::min<size_t>(size, 256));
    if (const auto legacy = ParseLegacyName(name)) {
        if (legacy->key_name.empty()) {
            std::abort();
        }
    }
    return 0;
}
