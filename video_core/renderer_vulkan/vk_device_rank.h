// The rule that picks a Vulkan device when none is named. Plain records only, so that every program
// that chooses a device (orvex and orvex-probe) compiles this same source and picks the same device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Vulkan {

// Device type numbers as Vulkan reports them.
enum class RankDeviceType : uint32_t {
    Other = 0,
    IntegratedGpu = 1,
    DiscreteGpu = 2,
    VirtualGpu = 3,
    Cpu = 4,
};

struct RankHeap {
    uint64_t size = 0;
    bool device_local = false;
};

struct DeviceRankRecord {
    uint32_t api_version = 0;
    RankDeviceType type = RankDeviceType::Other;
    uint64_t largest_device_local_heap = 0;
};

// The largest heap with DEVICE_LOCAL; 0 when there is none.
uint64_t LargestDeviceLocalHeap(std::span<const RankHeap> heaps);

// True when `a` is preferred over `b`: Vulkan 1.3 first, then discrete GPUs, then anything but a CPU,
// then the larger device-local heap.
bool RanksBefore(const DeviceRankRecord& a, const DeviceRankRecord& b);

// Index of the preferred device; among equals the first listed wins. `devices` must not be empty.
std::size_t ChooseDevice(std::span<const DeviceRankRecord> devices);

} // namespace Vulkan
