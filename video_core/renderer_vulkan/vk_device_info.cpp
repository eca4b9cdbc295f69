#include "video_core/renderer_vulkan/vk_device_info.h"

#include <algorithm>

#include <fmt/format.h>

namespace Vulkan {

std::string DriverVersionName(uint32_t driver_id, uint32_t v) {
    switch (driver_id) {
    case DRIVER_ID_NVIDIA_PROPRIETARY:
        return fmt::format("{}.{}.{}.{}", v >> 22, (v >> 14) & 0xFF, (v >> 6) & 0xFF, v & 0x3F);
    case DRIVER_ID_INTEL_PROPRIETARY_WINDOWS:
        return fmt::format("{}.{}", v >> 14, v & 0x3FFF);
    default:
        return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3FF, v & 0xFFF);
    }
}

bool GuestMultisamplingOff(uint32_t driver_id, const char* no_msaa_value) {
    if (no_msaa_value && no_msaa_value[0] != '\0') {
        return no_msaa_value[0] == '1';
    }
    return IsAmdOrIntelProprietary(driver_id);
}

bool IsAmdOrIntelProprietary(uint32_t driver_id) {
    return driver_id == DRIVER_ID_AMD_PROPRIETARY || driver_id == DRIVER_ID_INTEL_PROPRIETARY_WINDOWS;
}

MemoryBudget ComputeMemoryBudget(std::span<const MemoryHeapReport> heaps, bool integrated,
                                 bool has_budget) {
    constexpr uint64_t GiB = 1ull << 30;
    constexpr uint64_t SYSTEM_RESERVE = 8 * GiB;
    MemoryBudget result;
    uint64_t usage = 0;
    uint64_t local = 0;
    for (uint32_t i = 0; i < heaps.size(); ++i) {
        const MemoryHeapReport& heap = heaps[i];
        if (!heap.device_local && !integrated) {
            continue;
        }
        result.valid_heaps.push_back(i);
        if (heap.device_local) {
            local += heap.size;
        }
        if (has_budget) {
            usage += heap.usage;
            result.total += heap.budget;
        } else {
            result.total += heap.size;
        }
    }
    if (!integrated) {
        result.total -= result.total < SYSTEM_RESERVE ? result.total / 8 : GiB;
    } else {
        const int64_t left = static_cast<int64_t>(result.total) - static_cast<int64_t>(usage) -
                             static_cast<int64_t>(SYSTEM_RESERVE);
        result.total = static_cast<uint64_t>(std::max(left, static_cast<int64_t>(local)));
    }
    return result;
}

} // namespace Vulkan
