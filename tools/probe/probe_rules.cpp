/*
 * Ranks device records and derives the probe's answers from them without making a Vulkan call. A
 * pairwise comparison is the base: the automatic choice is one pass that keeps the best record so
 * far, and a valid explicit index bypasses it. The other rules each read a single record, which
 * the caller must have filled in beforehand. Nothing is kept between calls.
 */
#include "tools/probe/probe_rules.h"

#include <cstdlib>

bool better_device(const probe_device& a, const probe_device& b) {
    // Only reaching 1.3 counts, so a 1.4 device gains nothing here over a 1.3 one.
    const bool a_13 = a.api_version >= probe_api_1_3, b_13 = b.api_version >= probe_api_1_3;
    if (a_13 != b_13) {
        return a_13;
    }
    const bool a_discrete = a.type == probe_type_discrete, b_discrete = b.type == probe_type_discrete;
    if (a_discrete != b_discrete) {
        return a_discrete;
    }
    const bool a_cpu = a.type == probe_type_cpu, b_cpu = b.type == probe_type_cpu;
    if (a_cpu != b_cpu) {
        return !a_cpu;
    }
    // Equal heaps give false both ways, so automatic_choice keeps the device listed first.
    return a.largest_local_heap > b.largest_local_heap;
}

size_t automatic_choice(const probe_device* devices, size_t count) {
    // An empty list also yields 0, so the result is a usable index only when count is at least 1.
    size_t chosen = 0;
    for (size_t i = 1; i < count; ++i) {
        if (better_device(devices[i], devices[chosen])) {
            chosen = i;
        }
    }
    return chosen;
}

size_t choose_device(const probe_device* devices, size_t count, const char* gpu_id, FILE* err) {
    if (gpu_id == nullptr || std::atoi(gpu_id) < 0) {
        return automatic_choice(devices, count);
    }
    const unsigned long wanted = std::strtoul(gpu_id, nullptr, 10);
    // With two devices, "1" picks the second, while "2" prints the message and falls back. A
    // negative number has already gone to the automatic choice without a message.
    if (wanted < count) {
        return wanted;
    }
    std::fprintf(err, "GPU: ORVEX_GPU_ID is outside the device list; choosing automatically\n");
    return automatic_choice(devices, count);
}

int live_resolution_suits(const probe_device& device, FILE* err) {
    const bool discrete = device.type == probe_type_discrete;
    // The division drops the remainder: 7600 MiB gives 14 and fails, 7680 MiB gives exactly 15 and
    // passes.
    const bool large_heap = device.largest_local_heap / (1ull << 29) >= 15;  // 7.5 GiB
    const bool barycentric_ok = device.vendor_id != 0x10DE || device.has_barycentric;
    const bool suits = discrete && large_heap && barycentric_ok;
    std::fprintf(err, "GPU: %s, %s, %llu MiB: live resolution changes %s\n", device.name,
                 discrete ? "discrete" : "integrated or other",
                 static_cast<unsigned long long>(device.largest_local_heap >> 20),
                 suits ? "on" : "off (startup resolution patch)");
    return suits ? 1 : 0;
}

const char* probe_multisample_default(const probe_device& device) {
    // Driver ids 1 and 5: the two proprietary drivers, told apart only by bit 2.
    return device.driver_known && (device.driver_id & ~4u) == 1 ? "off" : "on";
}

const char* probe_type_name(probe_device_type type) {
    switch (type) {
    case probe_type_discrete:
        return "discrete";
    case probe_type_integrated:
        return "integrated";
    default:
        return "other";
    }
}
