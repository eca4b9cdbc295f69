// The loader is opened at run time and every entry point is fetched through
// vkGetInstanceProcAddr, so the program starts on hosts without Vulkan.
#define VK_NO_PROTOTYPES
#include "runtime/vulkan_smoke.h"

#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include "runtime/startup.h"

namespace {

// Must stay a multiple of 4, because the fill and the comparison work in 32-bit words. The map
// call's error text and the final report spell out 4096 and have to change with it.
constexpr VkDeviceSize buffer_size = 4096;
// The device writes this word and the host compares against it.
constexpr uint32_t fill_value = 0xB100DB0E;

// Entry points in the order they become available: the first comes from dlsym, vkCreateInstance is
// fetched without an instance, and the others need a live instance.
struct Vulkan {
    PFN_vkGetInstanceProcAddr get_instance_proc;
    PFN_vkCreateInstance create_instance;
    PFN_vkDestroyInstance destroy_instance;
    PFN_vkEnumeratePhysicalDevices enumerate_devices;
    PFN_vkGetPhysicalDeviceProperties device_properties;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties queue_families;
    PFN_vkGetPhysicalDeviceMemoryProperties memory_properties;
    PFN_vkCreateDevice create_device;
    PFN_vkDestroyDevice destroy_device;
    PFN_vkGetDeviceQueue get_queue;
    PFN_vkCreateBuffer create_buffer;
    PFN_vkDestroyBuffer destroy_buffer;
    PFN_vkGetBufferMemoryRequirements buffer_requirements;
    PFN_vkAllocateMemory allocate_memory;
    PFN_vkFreeMemory free_memory;
    PFN_vkBindBufferMemory bind_buffer_memory;
    PFN_vkCreateCommandPool create_pool;
    PFN_vkDestroyCommandPool destroy_pool;
    PFN_vkAllocateCommandBuffers allocate_commands;
    PFN_vkBeginCommandBuffer begin_commands;
    PFN_vkEndCommandBuffer end_commands;
    PFN_vkCmdFillBuffer fill_buffer;
    PFN_vkCmdPipelineBarrier pipeline_barrier;
    PFN_vkQueueSubmit queue_submit;
    PFN_vkQueueWaitIdle queue_wait_idle;
    PFN_vkMapMemory map_memory;
    PFN_vkUnmapMemory unmap_memory;
};

Vulkan vk;

// Ends the smoke test at once: no static destructors, which could wait on threads that still run.
[[noreturn]] void stop() {
    // _Exit does not flush stdio, so pending messages would be lost without this.
    std::fflush(nullptr);
    std::_Exit(exit_code_error);
}

// Every failing call ends the smoke test with its text and result.
void check(VkResult result, const char* call) {
    // Positive status codes such as VK_INCOMPLETE stop the test too, so a caller that accepts one
    // must turn it into VK_SUCCESS first.
    if (result != VK_SUCCESS) {
        std::fprintf(stderr, "Vulkan: %s returned %d\n", call, static_cast<int>(result));
        stop();
    }
}

// The cast is unchecked: T has to be the function type that belongs to the name. A null instance
// works only for global commands such as vkCreateInstance.
template <typename T>
T instance_proc(VkInstance instance, const char* name) {
    auto proc = reinterpret_cast<T>(vk.get_instance_proc(instance, name));
    if (proc == nullptr) {
        std::fprintf(stderr, "Vulkan: %s is missing from the loader\n", name);
        stop();
    }
    return proc;
}

// Must run after vkCreateInstance and before any other use of the table. Device functions are
// fetched through the instance as well, so the loader dispatches them by the handle passed in and
// no second table is needed per device.
void load_instance_procs(VkInstance instance) {
    vk.destroy_instance = instance_proc<PFN_vkDestroyInstance>(instance, "vkDestroyInstance");
    vk.enumerate_devices = instance_proc<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices");
    vk.device_properties = instance_proc<PFN_vkGetPhysicalDeviceProperties>(instance, "vkGetPhysicalDeviceProperties");
    vk.queue_families =
        instance_proc<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(instance, "vkGetPhysicalDeviceQueueFamilyProperties");
    vk.memory_properties =
        instance_proc<PFN_vkGetPhysicalDeviceMemoryProperties>(instance, "vkGetPhysicalDeviceMemoryProperties");
    vk.create_device = instance_proc<PFN_vkCreateDevice>(instance, "vkCreateDevice");
    vk.destroy_device = instance_proc<PFN_vkDestroyDevice>(instance, "vkDestroyDevice");
    vk.get_queue = instance_proc<PFN_vkGetDeviceQueue>(instance, "vkGetDeviceQueue");
    vk.create_buffer = instance_proc<PFN_vkCreateBuffer>(instance, "vkCreateBuffer");
    vk.destroy_buffer = instance_proc<PFN_vkDestroyBuffer>(instance, "vkDestroyBuffer");
    vk.buffer_requirements = instance_proc<PFN_vkGetBufferMemoryRequirements>(instance, "vkGetBufferMemoryRequirements");
    vk.allocate_memory = instance_proc<PFN_vkAllocateMemory>(instance, "vkAllocateMemory");
    vk.free_memory = instance_proc<PFN_vkFreeMemory>(instance, "vkFreeMemory");
    vk.bind_buffer_memory = instance_proc<PFN_vkBindBufferMemory>(instance, "vkBindBufferMemory");
    vk.create_pool = instance_proc<PFN_vkCreateCommandPool>(instance, "vkCreateCommandPool");
    vk.destroy_pool = instance_proc<PFN_vkDestroyCommandPool>(instance, "vkDestroyCommandPool");
    vk.allocate_commands = instance_proc<PFN_vkAllocateCommandBuffers>(instance, "vkAllocateCommandBuffers");
    vk.begin_commands = instance_proc<PFN_vkBeginCommandBuffer>(instance, "vkBeginCommandBuffer");
    vk.end_commands = instance_proc<PFN_vkEndCommandBuffer>(instance, "vkEndCommandBuffer");
    vk.fill_buffer = instance_proc<PFN_vkCmdFillBuffer>(instance, "vkCmdFillBuffer");
    vk.pipeline_barrier = instance_proc<PFN_vkCmdPipelineBarrier>(instance, "vkCmdPipelineBarrier");
    vk.queue_submit = instance_proc<PFN_vkQueueSubmit>(instance, "vkQueueSubmit");
    vk.queue_wait_idle = instance_proc<PFN_vkQueueWaitIdle>(instance, "vkQueueWaitIdle");
    vk.map_memory = instance_proc<PFN_vkMapMemory>(instance, "vkMapMemory");
    vk.unmap_memory = instance_proc<PFN_vkUnmapMemory>(instance, "vkUnmapMemory");
}

// The first queue family with a queue and graphics, or UINT32_MAX.
uint32_t graphics_family(VkPhysicalDevice physical) {
    uint32_t count = 0;
    // The first call only reports the count; the second fills the array and updates the count to
    // what was written.
    vk.queue_families(physical, &count, nullptr);
    // Asks for at least one element, because calloc may return null for zero and that would look
    // like running out of memory.
    auto* families = static_cast<VkQueueFamilyProperties*>(std::calloc(count ? count : 1, sizeof(VkQueueFamilyProperties)));
    if (families == nullptr) {
        stop();
    }
    vk.queue_families(physical, &count, families);
    uint32_t chosen = UINT32_MAX;
    // Stops at the first match: if family 0 only computes and families 1 and 2 have graphics, the
    // answer is 1.
    for (uint32_t i = 0; i < count && chosen == UINT32_MAX; ++i) {
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) {
            chosen = i;
        }
    }
    std::free(families);
    return chosen;
}

// The first memory type allowed by `allowed` that is host-visible and host-coherent, or UINT32_MAX.
uint32_t coherent_memory_type(VkPhysicalDevice physical, uint32_t allowed) {
    VkPhysicalDeviceMemoryProperties memory{};
    vk.memory_properties(physical, &memory);
    // Host-visible memory can be mapped, and coherent memory needs no
    // vkInvalidateMappedMemoryRanges before the host reads it. The readback does not invalidate,
    // so both flags are required.
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of the mask stands for memory type i: a mask of 6 allows types 1 and 2 only.
        // Comparing with wanted demands both flags, where a plain nonzero test would accept
        // either.
        if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return UINT32_MAX;
}

} // namespace

// Returns 0 when the readback matches, 1 when there is no device, no graphics queue or a mismatch,
// and exit_code_error when the loader is unusable. A failing Vulkan call does not return at all:
// check ends the process.
int vulkan_smoke() {
    // The library stays open for the rest of the process, because the pointers in the table lead
    // into it.
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "Vulkan: cannot load libvulkan.so.1\n");
        return exit_code_error;
    }
    vk.get_instance_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    // Tested here because instance_proc calls through this pointer.
    if (vk.get_instance_proc == nullptr) {
        std::fprintf(stderr, "Vulkan: vkGetInstanceProcAddr is missing from the loader\n");
        return exit_code_error;
    }
    vk.create_instance = instance_proc<PFN_vkCreateInstance>(nullptr, "vkCreateInstance");

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "ORVEX Vulkan capability probe";
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    // Zero initialisation leaves the layer and extension lists empty, so a plain Vulkan 1.0
    // instance is enough; nothing is shown on screen.
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    check(vk.create_instance(&ici, nullptr, &instance), "vkCreateInstance(&ici, NULL, &instance)");
    // Has to come before the first use of any other entry, including destroy_instance on the early
    // exits below.
    load_instance_procs(instance);

    uint32_t count = 0;
    check(vk.enumerate_devices(instance, &count, nullptr), "vkEnumeratePhysicalDevices(instance, &count, NULL)");
    // Having no device is an ordinary outcome, not a failed call, so the instance is destroyed and
    // 1 returned.
    if (count == 0) {
        std::fprintf(stderr, "Vulkan: no physical devices\n");
        vk.destroy_instance(instance, nullptr);
        return 1;
    }
    auto* devices = static_cast<VkPhysicalDevice*>(std::calloc(count, sizeof(VkPhysicalDevice)));
    if (devices == nullptr) {
        stop();
    }
    // A second answer may hold fewer devices, and VK_INCOMPLETE still fills the first.
    const VkResult listed = vk.enumerate_devices(instance, &count, devices);
    // VK_INCOMPLETE means more devices exist than the array holds. Only the first is used, so that
    // is accepted.
    check(listed == VK_INCOMPLETE ? VK_SUCCESS : listed, "vkEnumeratePhysicalDevices(instance, &count, devices)");
    if (count == 0) {
        std::fprintf(stderr, "Vulkan: no physical devices\n");
        std::free(devices);
        vk.destroy_instance(instance, nullptr);
        return 1;
    }
    VkPhysicalDevice physical = devices[0];
    // Only the array is freed; the device handle itself belongs to the instance and stays valid
    // until that is destroyed.
    std::free(devices);

    const uint32_t family = graphics_family(physical);
    if (family == UINT32_MAX) {
        std::fprintf(stderr, "Vulkan: no graphics queue\n");
        // The instance is the only Vulkan object that exists so far, so nothing else needs
        // destroying.
        vk.destroy_instance(instance, nullptr);
        return 1;
    }
    // The queue description points at this variable, so it must live until vkCreateDevice has read
    // it.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &queue_info;
    VkDevice device = VK_NULL_HANDLE;
    check(vk.create_device(physical, &dci, nullptr, &device), "vkCreateDevice(physical, &dci, NULL, &device)");
    VkQueue queue = VK_NULL_HANDLE;
    // Index 0 is the only valid one, since a single queue was requested from this family.
    vk.get_queue(device, family, 0, &queue);

    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = buffer_size;
    // vkCmdFillBuffer requires its target to have transfer-destination usage.
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    check(vk.create_buffer(device, &bci, nullptr, &buffer), "vkCreateBuffer(device, &bci, NULL, &buffer)");
    VkMemoryRequirements requirements{};
    vk.buffer_requirements(device, buffer, &requirements);
    // The buffer limits which memory types it accepts, so the type can be chosen only after the
    // buffer exists.
    const uint32_t memory_type = coherent_memory_type(physical, requirements.memoryTypeBits);
    if (memory_type == UINT32_MAX) {
        std::fprintf(stderr, "Vulkan: no coherent host memory\n");
        stop();
    }
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Uses the reported size, which may exceed the 4096 bytes requested because of alignment.
    mai.allocationSize = requirements.size;
    mai.memoryTypeIndex = memory_type;
    VkDeviceMemory allocation = VK_NULL_HANDLE;
    check(vk.allocate_memory(device, &mai, nullptr, &allocation), "vkAllocateMemory(device, &mai, NULL, &allocation)");
    // Memory must be bound before the fill is recorded. Offset 0 meets any alignment the buffer
    // asks for.
    check(vk.bind_buffer_memory(device, buffer, allocation, 0), "vkBindBufferMemory(device, buffer, allocation, 0)");

    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Command buffers from this pool may be submitted only to queues of the same family, so it
    // must match the device's queue.
    pci.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    check(vk.create_pool(device, &pci, nullptr, &pool), "vkCreateCommandPool(device, &pci, NULL, &pool)");
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer command = VK_NULL_HANDLE;
    check(vk.allocate_commands(device, &cai, &command), "vkAllocateCommandBuffers(device, &cai, &command)");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    check(vk.begin_commands(command, &begin), "vkBeginCommandBuffer(command, &begin)");
    vk.fill_buffer(command, buffer, 0, buffer_size, fill_value);
    // Makes the transfer writes visible to host reads. Waiting for the queue only shows that the
    // work has finished; without this dependency the mapped memory need not show the fill.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vk.pipeline_barrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr,
                        0, nullptr);
    check(vk.end_commands(command), "vkEndCommandBuffer(command)");

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command;
    check(vk.queue_submit(queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE)");
    // Takes the place of a fence: after it the fill is complete, so the memory can be read and the
    // objects destroyed.
    check(vk.queue_wait_idle(queue), "vkQueueWaitIdle(queue)");

    uint32_t* pixels = nullptr;
    check(vk.map_memory(device, allocation, 0, buffer_size, 0, reinterpret_cast<void**>(&pixels)),
          "vkMapMemory(device, allocation, 0, 4096, 0, (void **)&pixels)");
    bool matched = true;
    // 4096 / 4 = 1024 words are checked. After the first mismatch, matched stays false and the
    // remaining words are not read.
    for (VkDeviceSize i = 0; i < buffer_size / 4; ++i) {
        matched = matched && pixels[i] == fill_value;
    }
    vk.unmap_memory(device, allocation);

    VkPhysicalDeviceProperties properties{};
    vk.device_properties(physical, &properties);
    std::printf("Vulkan: %s; command submission + 4096-byte readback %s\n", properties.deviceName,
                matched ? "PASS" : "FAIL");
    // Children go before their parents: the pool takes its command buffer with it, the buffer goes
    // before the memory bound to it, and the device goes before the instance.
    vk.destroy_pool(device, pool, nullptr);
    vk.destroy_buffer(device, buffer, nullptr);
    vk.free_memory(device, allocation, nullptr);
    vk.destroy_device(device, nullptr);
    vk.destroy_instance(instance, nullptr);
    return matched ? 0 : 1;
}
