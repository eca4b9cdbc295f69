// Arbitrary patch files against a small image with pointer, import and overlapping relocations: every
// input ends in success or one of the reader's messages, and writes stay inside the segments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/patch.h"

namespace {

// The image sits between two guard areas that no accepted write may touch.
constexpr size_t guard_size = 64;
constexpr size_t image_size = 0x3000;
constexpr uint8_t guard_byte = 0xA5;

alignas(4096) uint8_t area[guard_size + image_size + guard_size];

const boot_segment segments[] = {{0, 0x1000, 5}, {0x1000, 0x1800, 6}};
const boot_relocation relocations[] = {
    {0x1000, 0, 0x20, 0}, {0x1010, 0, 0x30, 0}, {0x1100, 1, 0, 0}, {0x1200, 2, 1, 0},
    {0x1800, 0, 0, 0},    {0x1804, 0, 0, 0},    {0x2000, 0, 0, 0}, {0x2000, 0, 0, 0},
    {0x27F8, 0, 0x10, 0},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::memset(area, guard_byte, sizeof area);
    uint8_t* image = area + guard_size;
    std::memset(image, 0, image_size);
    const patch_target target{image, segments, std::size(segments), relocations, std::size(relocations)};
    patch_stats stats;
    const char* refusal = runtime_patches_apply(data, size, &target, &stats);
    if (refusal && !*refusal) {
        std::abort();
    }
    for (size_t i = 0; i < guard_size; ++i) {
        if (area[i] != guard_byte || area[guard_size + image_size + i] != guard_byte) {
            std::abort();
        }
    }
    // The tail of the image past the last segment is never written.
    for (size_t i = 0x2800; i < image_size; ++i) {
        if (image[i] != 0) {
            std::abort();
        }
    }
    return 0;
}
