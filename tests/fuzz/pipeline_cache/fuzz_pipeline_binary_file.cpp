// Feeds arbitrary bytes to the pipeline-binary file decoder and the legacy file-name parser. Bit 0
// of the first byte picks the tag the decoder expects (0 or a legacy one); with bit 1 set, the rest
// of the input is the payload and gets its valid checksum appended, so that the fields behind the
// checksum are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vulkan::PipelineBinaryCache;
    static const std::vector<u8> global{1, 2, 3, 4};
    static const std::vector<u8> pipeline{0xab, 0xcd};
    if (size == 0) {
        return 0;
    }
    const u64 tag = (data[0] & 1) != 0 ? 0x0123456789abcdefull : 0;
    std::vector<u8> image(data + 1, data + size);
    if ((data[0] & 2) != 0) {
        const u64 checksum = XXH3_64bits(image.data(), image.size());
        const u8* bytes = reinterpret_cast<const u8*>(&checksum);
        image.insert(image.end(), bytes, bytes + sizeof(checksum));
    }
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
