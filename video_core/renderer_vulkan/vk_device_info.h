// Rules that turn what a device reports into the device parameters: driver version text, guest
// multisampling, and the memory the GPU caches may use. Plain records, so tests can feed any device.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Vulkan {

// Driver identifiers (VkDriverId) that change the rules below.
constexpr uint32_t DRIVER_ID_AMD_PROPRIETARY = 1;
constexpr uint32_t DRIVER_ID_NVIDIA_PROPRIETARY = 4;
constexpr uint32_t DRIVER_ID_INTEL_PROPRIETARY_WINDOWS = 5;

// The driver version in the driver's own numbering.
std::string DriverVersionName(uint32_t driver_id, uint32_t driver_version);

// True when guest multisampling is switched off: by ORVEX_NO_MSAA when it is set and not empty
// ('1' turns it off), else on the drivers that need single-sampled images.
bool GuestMultisamplingOff(uint32_t driver_id, const char* no_msaa_value);

// The AMD and Intel (Windows) proprietary drivers: guest multisampling off by default, and no
// tool-properties query.
bool IsAmdOrIntelProprietary(uint32_t driver_id);

struct MemoryHeapReport {
    uint64_t size = 0;
    bool device_local = false;
    uint64_t usage = 0;  // from the budget query; 0 without it
    uint64_t budget = 0; // from the budget query; 0 without it
};

struct MemoryBudget {
    uint64_t total = 0;                 // bytes the caches may use
    std::vector<uint32_t> valid_heaps;  // heap indices counted for usage and budget
};

// Device-local heaps count (every heap on an integrated GPU). With budget figures the budget is the
// drivers'; without them the heap sizes. Discrete and other GPUs keep a reserve of one eighth below
// 8 GiB, else 1 GiB; an integrated GPU leaves 8 GiB and what is in use to the system, but keeps at
// least its device-local memory.
MemoryBudget ComputeMemoryBudget(std::span<const MemoryHeapReport> heaps, bool integrated,
                                 bool has_budget);

// One queue family as the device reports it: its VkQueueFlags and its queue count.
struct QueueFamilyReport {
    uint32_t flags = 0;
    uint32_t count = 0;
};

struct QueueFamilyChoice {
    uint32_t graphics = 0;
    bool sparse_binding = false; // a family binds sparse memory; `sparse` is it
    uint32_t sparse = 0;
    // Why the device cannot be used: empty when it can.
    std::string refusal;
};

// The last family with graphics; for sparse binding the graphics family itself when it can, else
// the first family with queues that can. A device without graphics is refused.
QueueFamilyChoice ChooseQueueFamilies(std::span<const QueueFamilyReport> families);

} // namespace Vulkan
