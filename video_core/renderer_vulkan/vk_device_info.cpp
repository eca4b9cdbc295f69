/*
 * Works out device parameters from plain reports without calling Vulkan. The functions keep no
 * state: each takes the reported figures and returns text, a yes or no, or a result record. Memory
 * and queue results refer to heaps and families by their index in the input, so the caller must
 * keep the device's order.
 */
#include "video_core/renderer_vulkan/vk_device_info.h"

#include <algorithm>

#include <fmt/format.h>

namespace Vulkan {

// Each layout splits the same 32 bits differently: 10, 8, 8 and 6 bits for NVIDIA, 18 and 14 for
// Intel on Windows, else 10, 10 and 12. By the last, 8388910 reads as 2.0.302.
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
        // Only the first character counts, and any other value overrides the driver's default: "0"
        // keeps multisampling on even for AMD.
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
        // Cannot underflow, as the reserve is at most an eighth of the total: 4 GiB leaves 3.5, 8
        // GiB leaves 7.
        result.total -= result.total < SYSTEM_RESERVE ? result.total / 8 : GiB;
    } else {
        // Signed, because the result may drop below zero: 10 GiB with 3 in use gives -1 GiB, and
        // the device-local size is used instead.
        const int64_t left = static_cast<int64_t>(result.total) - static_cast<int64_t>(usage) -
                             static_cast<int64_t>(SYSTEM_RESERVE);
        result.total = static_cast<uint64_t>(std::max(left, static_cast<int64_t>(local)));
    }
    return result;
}

QueueFamilyChoice ChooseQueueFamilies(std::span<const QueueFamilyReport> families) {
    constexpr uint32_t GRAPHICS = 0x1;       // VK_QUEUE_GRAPHICS_BIT
    constexpr uint32_t SPARSE_BINDING = 0x8; // VK_QUEUE_SPARSE_BINDING_BIT
    QueueFamilyChoice choice;
    if (families.empty()) {
        choice.refusal = "Physical device reported no queues.";
        return choice;
    }
    bool graphics_found = false;
    for (uint32_t i = 0; i < families.size(); ++i) {
        // No break here, so the last match wins: with graphics in families 0 and 2, the choice is
        // 2.
        if (families[i].flags & GRAPHICS) {
            choice.graphics = i;
            graphics_found = true;
        }
    }
    if (!graphics_found) {
        choice.refusal = "Unable to find graphics and/or present queues.";
        return choice;
    }
    // Stays at the graphics family when no family binds sparse memory, so `sparse_binding` must be
    // checked before relying on it.
    choice.sparse = choice.graphics;
    choice.sparse_binding = (families[choice.graphics].flags & SPARSE_BINDING) != 0;
    for (uint32_t i = 0; i < families.size() && !choice.sparse_binding; ++i) {
        if (families[i].count > 0 && (families[i].flags & SPARSE_BINDING)) {
            choice.sparse = i;
            choice.sparse_binding = true;
        }
    }
    return choice;
}

} // namespace Vulkan
