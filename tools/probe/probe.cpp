// orvex-probe: answers, before the main program runs, which Vulkan devices exist and which one
// would be chosen, whether that device suits live scene-resolution changes, and whether it can
// blit every format scene scaling copies. The answers go to stdout, stderr and the exit code.
#include <cstdlib>
#include <cstring>

#include <vulkan/vulkan.h>

#include "tools/probe/probe_rules.h"

namespace {

struct blit_format {
    VkFormat format;
    const char* label;
};

// Tested in this order; a missing depth format ends the check at once.
const blit_format blit_formats[] = {
    {VK_FORMAT_R8G8B8A8_UNORM, "RGBA8"},
    {VK_FORMAT_R8G8B8A8_SRGB, "RGBA8 sRGB"},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, "B10G11R11"},
    {VK_FORMAT_R16G16B16A16_SFLOAT, "RGBA16F"},
    {VK_FORMAT_D32_SFLOAT_S8_UINT, "D32S8"},
};

// Virtual GPUs and any type not named here become probe_type_other. At an equal API level,
// better_device puts that below discrete, level with integrated and above CPU devices.
probe_device_type type_of(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return probe_type_discrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return probe_type_integrated;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return probe_type_cpu;
    default:
        return probe_type_other;
    }
}

// Takes the maximum over the device-local heaps, not their sum: heaps of 256 MiB and 8 GiB give 8
// GiB. Without such a heap the result stays 0, which fails the size test in live_resolution_suits.
uint64_t largest_local_heap(VkPhysicalDevice device) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(device, &memory);
    uint64_t largest = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        const VkMemoryHeap& heap = memory.memoryHeaps[i];
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && heap.size > largest) {
            largest = heap.size;
        }
    }
    return largest;
}

// A failed enumeration or allocation counts as the extension not being offered.
bool offers_barycentric(VkPhysicalDevice device) {
    // The first call only asks for the number of extensions, which sizes the array for the second
    // call.
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS || count == 0) {
        return false;
    }
    auto* extensions = static_cast<VkExtensionProperties*>(std::calloc(count, sizeof(VkExtensionProperties)));
    if (!extensions) {
        return false;
    }
    bool found = false;
    // A list that grew between the two calls returns VK_INCOMPLETE, which also counts as not
    // offered. On success count holds the number of entries written, so the loop reads no unfilled
    // ones.
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions) == VK_SUCCESS) {
        for (uint32_t i = 0; i < count && !found; ++i) {
            found = std::strcmp(extensions[i].extensionName, "VK_KHR_fragment_shader_barycentric") == 0;
        }
    }
    std::free(extensions);
    return found;
}

void describe(VkPhysicalDevice device, PFN_vkGetPhysicalDeviceProperties2 properties2, probe_device* out) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    // Clearing the whole record first gives the name its terminator, since the copy below fills at
    // most 255 of the 256 bytes. It also leaves driver_known false when the driver query is
    // skipped.
    std::memset(out, 0, sizeof(*out));
    std::memcpy(out->name, properties.deviceName, sizeof(out->name) - 1);
    out->api_version = properties.apiVersion;
    out->type = type_of(properties.deviceType);
    out->vendor_id = properties.vendorID;
    out->largest_local_heap = largest_local_heap(device);
    out->has_barycentric = offers_barycentric(device);
    // The driver properties structure is core from Vulkan 1.2, so the device's own version is
    // tested as well as the pointer. When either is lacking, probe_multisample_default answers
    // "on".
    if (properties2 && properties.apiVersion >= probe_api_1_2) {
        VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
        // The driver structure hangs on the pNext chain, so the single call below fills both
        // structures.
        VkPhysicalDeviceProperties2 both{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &driver};
        properties2(device, &both);
        out->driver_known = true;
        out->driver_id = driver.driverID;
    }
}

void list_devices(const probe_device* devices, uint32_t count) {
    // The mark in the last column shows the automatic choice even when ORVEX_GPU_ID is set,
    // because this path never reads the variable. The index in the first column is the number that
    // variable takes.
    const size_t chosen = automatic_choice(devices, count);
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("%u\t%s\t%s\t%s\t%d\n", i, devices[i].name, probe_type_name(devices[i].type),
                    probe_multisample_default(devices[i]), i == chosen ? 1 : 0);
    }
}

int check_blits(VkPhysicalDevice device, const probe_device& described) {
    const VkFormatFeatureFlags wanted = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
    bool failed = false;
    for (const blit_format& f : blit_formats) {
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(device, f.format, &properties);
        // Both bits must be present for optimal tiling: a format that can only be a blit source
        // still fails. The loop goes on after a missing colour format, so one run names each of
        // them.
        if ((properties.optimalTilingFeatures & wanted) == wanted) {
            continue;
        }
        std::fprintf(stderr, "GPU scene scaling: %s lacks blit support for %s\n", described.name, f.label);
        failed = true;
        if (f.format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
            return 1;
        }
    }
    if (failed) {
        return 1;
    }
    std::fprintf(stderr, "GPU scene scaling: %s supports live presets\n", described.name);
    return 0;
}

VkInstance create_instance() {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "orvex scene scaling probe";
    // Asking for 1.3 makes vkGetPhysicalDeviceProperties2, core since 1.1, available without
    // enabling an instance extension.
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    return vkCreateInstance(&info, nullptr, &instance) == VK_SUCCESS ? instance : VK_NULL_HANDLE;
}

// Answers "--list" and "--live-resolution" on stdout, and any other mode with the blit check. For
// the first two, status 0 means that an answer was printed, even if that answer is 0; for the blit
// check the status is itself the answer.
int run(VkInstance instance, const char* mode) {
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) {
        std::fprintf(stderr, "GPU scene scaling: no Vulkan device\n");
        return 1;
    }
    auto* handles = static_cast<VkPhysicalDevice*>(std::calloc(count, sizeof(VkPhysicalDevice)));
    auto* devices = static_cast<probe_device*>(std::calloc(count, sizeof(probe_device)));
    int status = 1;
    // Anything but VK_SUCCESS ends the run here, including VK_INCOMPLETE when a device appeared
    // since the first call.
    if (!handles || !devices || vkEnumeratePhysicalDevices(instance, &count, handles) != VK_SUCCESS) {
        std::fprintf(stderr, "GPU scene scaling: cannot enumerate Vulkan devices\n");
    } else {
        auto properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
            vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceProperties2"));
        // Both arrays share one index, so a choice made over the plain records also picks the
        // matching Vulkan handle.
        for (uint32_t i = 0; i < count; ++i) {
            describe(handles[i], properties2, &devices[i]);
        }
        if (std::strcmp(mode, "--list") == 0) {
            list_devices(devices, count);
            status = 0;
        } else {
            const size_t chosen = choose_device(devices, count, std::getenv("ORVEX_GPU_ID"), stderr);
            if (std::strcmp(mode, "--live-resolution") == 0) {
                std::printf("%d\n", live_resolution_suits(devices[chosen], stderr));
                status = 0;
            } else {
                status = check_blits(handles[chosen], devices[chosen]);
            }
        }
    }
    // Both the error path and the normal path end here. Freeing a null pointer does nothing, so it
    // does not matter which of the two allocations failed.
    std::free(devices);
    std::free(handles);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    VkInstance instance = create_instance();
    if (instance == VK_NULL_HANDLE) {
        std::fprintf(stderr, "GPU scene scaling: cannot create Vulkan instance\n");
        return 1;
    }
    const int status = run(instance, argc > 1 ? argv[1] : "");
    // The physical device handles belong to the instance, so it is destroyed only after run has
    // finished with them.
    vkDestroyInstance(instance, nullptr);
    return status;
}
