// The probe's decisions over plain device records: which device ranks higher, which one is chosen,
// and whether it suits live resolution changes. Kept apart from the Vulkan calls that fill the
// records, so that every rule can be fed devices no machine here has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum probe_device_type { probe_type_other, probe_type_integrated, probe_type_discrete, probe_type_cpu };

struct probe_device {
    char name[256];
    uint32_t api_version;
    probe_device_type type;
    uint32_t vendor_id;
    uint64_t largest_local_heap;  // bytes of the largest device-local heap, 0 when there is none
    bool has_barycentric;         // offers VK_KHR_fragment_shader_barycentric
    bool driver_known;            // the driver id could be read (properties2, API 1.2 or later)
    uint32_t driver_id;
};

inline constexpr uint32_t probe_api_1_2 = (1u << 22) | (2u << 12);
inline constexpr uint32_t probe_api_1_3 = (1u << 22) | (3u << 12);

// True when `a` is strictly better than `b`: the first rule on which they differ decides.
bool better_device(const probe_device& a, const probe_device& b);

// Device 0, replaced by every later device that is better than the current choice.
size_t automatic_choice(const probe_device* devices, size_t count);

// The device `gpu_id` (the ORVEX_GPU_ID text, null when unset) names, else the automatic choice;
// a number outside the list says so on `err` first.
size_t choose_device(const probe_device* devices, size_t count, const char* gpu_id, FILE* err);

// Prints the live-resolution line on `err` and answers 1 when the device suits live resolution
// changes, else 0.
int live_resolution_suits(const probe_device& device, FILE* err);

// The main program's default for guest multisampling on the device: "off" on the two proprietary
// drivers that mishandle it, else "on".
const char* probe_multisample_default(const probe_device& device);

const char* probe_type_name(probe_device_type type);
