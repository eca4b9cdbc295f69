#include "video_core/renderer_vulkan/vk_device_rank.h"

namespace Vulkan {

namespace {

constexpr uint32_t REQUIRED_API_VERSION = (1u << 22) | (3u << 12); // 1.3.0

} // namespace

uint64_t LargestDeviceLocalHeap(std::span<const RankHeap> heaps) {
    uint64_t largest = 0;
    for (const RankHeap& heap : heaps) {
        if (heap.device_local && heap.size > largest) {
            largest = heap.size;
        }
    }
    return largest;
}

bool RanksBefore(const DeviceRankRecord& a, const DeviceRankRecord& b) {
    const bool a_version = a.api_version >= REQUIRED_API_VERSION;
    const bool b_version = b.api_version >= REQUIRED_API_VERSION;
    if (a_version != b_version) {
        return a_version;
    }
    const bool a_discrete = a.type == RankDeviceType::DiscreteGpu;
    const bool b_discrete = b.type == RankDeviceType::DiscreteGpu;
    if (a_discrete != b_discrete) {
        return a_discrete;
    }
    const bool a_cpu = a.type == RankDeviceType::Cpu;
    const bool b_cpu = b.type == RankDeviceType::Cpu;
    if (a_cpu != b_cpu) {
        return b_cpu;
    }
    return a.largest_device_local_heap > b.largest_device_local_heap;
}

std::size_t ChooseDevice(std::span<const DeviceRankRecord> devices) {
    // A strict order, so the first of equal devices keeps its place: a linear scan for the first
    // device nothing ranks before is the same as a stable sort's front.
    std::size_t best = 0;
    for (std::size_t i = 1; i < devices.size(); ++i) {
        if (RanksBefore(devices[i], devices[best])) {
            best = i;
        }
    }
    return best;
}

} // namespace Vulkan
