// Small program the Vulkan device tests run as a child process: it brings the device up in one of
// several ways and prints what the tests look at, or provokes one of the stops.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "gpu/shim/window.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "common/settings.h"

namespace {

// Prints one `KEY: value` line per fact, with yes/no answers as 1 or 0, so the parent process can
// match plain text. The instance must already hold a device, since the queue, budget and format
// answers depend on it.
void PrintDevice(const Vulkan::Instance& instance) {
    std::string enabled;
    for (const char* name : instance.GetEnabledExtensions()) {
        // The comma goes in front of every name but the first: names a and b give "a,b", and an
        // empty list leaves nothing after the key.
        enabled += enabled.empty() ? "" : ",";
        enabled += name;
    }
    std::printf("ENABLED: %s\n", enabled.c_str());
    // The casts make the argument match %llu whatever integer type the getter returns.
    std::printf("BUDGET: %llu\n", static_cast<unsigned long long>(instance.GetTotalMemoryBudget()));
    std::printf("BUDGET_NOW: %llu\n",
                static_cast<unsigned long long>(instance.GetDeviceMemoryBudgetNow()));
    std::printf("USAGE: %llu\n", static_cast<unsigned long long>(instance.GetDeviceMemoryUsage()));
    std::printf("SPARSE: %d\n", instance.IsSparseBindingSupported() ? 1 : 0);
    std::printf("GRAPHICS_QUEUE: %d\n", instance.GetGraphicsQueue() ? 1 : 0);
    const auto depth = vk::FormatFeatureFlagBits2::eDepthStencilAttachment;
    // What is printed is the format the instance answers with, not the one asked for, so a
    // substitution shows in the output.
    std::printf("D16S8: %s\n",
                vk::to_string(instance.GetSupportedFormat(vk::Format::eD16UnormS8Uint, depth)).c_str());
    std::printf("D32: %s\n",
                vk::to_string(instance.GetSupportedFormat(vk::Format::eD32Sfloat, depth)).c_str());
    // ~0ull asks for every feature bit at once, the strictest request there can be, on a format
    // that describes no texels.
    std::printf("UNDEFINED_SUPPORTED: %d\n",
                instance.IsFormatSupported(vk::Format::eUndefined, vk::FormatFeatureFlags2{~0ull}) ? 1 : 0);
    // The opposite edge: a request with no feature bits, which any format satisfies as far as the
    // bits go.
    std::printf("EMPTY_REQUEST: %d\n",
                instance.IsFormatSupported(vk::Format::eR8G8B8A8Unorm, {}) ? 1 : 0);
}

// A buffer of size 0 is invalid: the validation layer reports it.
void ProvokeValidationError(const Vulkan::Instance& instance) {
    vk::BufferCreateInfo info{};
    info.size = 0;
    info.usage = vk::BufferUsageFlagBits::eTransferDst;
    // The conversion carries over the structure type the C++ wrapper filled in, so the size is the
    // only deliberate mistake.
    VkBufferCreateInfo raw = info;
    VkBuffer buffer = VK_NULL_HANDLE;
    // Through the C entry point: Vulkan-Hpp would not pass the invalid size on unchanged in every
    // build, and the driver's answer does not matter here.
    const VkResult result = VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateBuffer(instance.GetDevice(), &raw,
                                                                         nullptr, &buffer);
    // A driver may accept the size all the same. The buffer is then destroyed here, as one left
    // alive when the device goes would raise a second, unrelated message.
    if (result == VK_SUCCESS && buffer) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyBuffer(instance.GetDevice(), buffer, nullptr);
    }
}

// Two fills of one buffer with no barrier between them: a write-after-write hazard that only the
// layer's synchronisation checks see.
void ProvokeSyncHazard(const Vulkan::Instance& instance) {
    const vk::Device device = instance.GetDevice();
    vk::BufferCreateInfo buffer_info{};
    // Fill offsets and sizes must be multiples of 4. 256 meets that, so the fills themselves are
    // valid and the hazard is the only thing to report.
    buffer_info.size = 256;
    buffer_info.usage = vk::BufferUsageFlagBits::eTransferDst;
    const vk::Buffer buffer = Vulkan::Check(device.createBuffer(buffer_info));
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(buffer);
    vk::MemoryAllocateInfo alloc_info{};
    alloc_info.allocationSize = requirements.size;
    // Takes the lowest memory type the buffer allows: bits 0b1100 give index 2. Any allowed type
    // will do, because the CPU never maps this memory.
    alloc_info.memoryTypeIndex = static_cast<uint32_t>(std::countr_zero(requirements.memoryTypeBits));
    const vk::DeviceMemory memory = Vulkan::Check(device.allocateMemory(alloc_info));
    Vulkan::Check(device.bindBufferMemory(buffer, memory, 0));
    const vk::CommandPool pool =
        Vulkan::Check(device.createCommandPool({{}, instance.GetQueueFamilyIndex()}));
    const vk::CommandBuffer cmdbuf = Vulkan::Check(
        device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}))[0];
    Vulkan::Check(cmdbuf.begin(vk::CommandBufferBeginInfo{}));
    // Both fills write bytes 0 to 255. Recording order alone does not order transfer writes, so a
    // barrier added between these two lines would remove the hazard this function exists to cause.
    cmdbuf.fillBuffer(buffer, 0, 256, 1);
    cmdbuf.fillBuffer(buffer, 0, 256, 2);
    Vulkan::Check(cmdbuf.end());
    vk::SubmitInfo submit{};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmdbuf;
    Vulkan::Check(instance.GetGraphicsQueue().submit(submit));
    // The submit has no fence, so this wait is what guarantees that the GPU is finished with the
    // command buffer, the buffer and its memory before they are destroyed below.
    Vulkan::Check(device.waitIdle());
    // Destroying the pool also frees the command buffer allocated from it.
    device.destroyCommandPool(pool);
    device.destroyBuffer(buffer);
    device.freeMemory(memory);
}

// These three functions share the signature and calling convention of vkEnumerateInstanceVersion,
// so main can pass any of them to QueryInstanceVersion as the query.
VKAPI_ATTR VkResult VKAPI_CALL Version12(uint32_t* version) {
    *version = VK_MAKE_API_VERSION(0, 1, 2, 198);
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL Version14(uint32_t* version) {
    *version = VK_MAKE_API_VERSION(0, 1, 4, 0);
    return VK_SUCCESS;
}
// Leaves the output untouched, so the caller has only the result code to go by.
VKAPI_ATTR VkResult VKAPI_CALL VersionQueryFails(uint32_t*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Returns 2 when SDL cannot provide a window, which the parent can tell apart from a finished
// run's 0.
int Surface() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 2;
    }
    // The window needs the Vulkan flag to be usable for a Vulkan surface.
    SDL_Window* window = SDL_CreateWindow("orvex surface test", 0, 0, 64, 64, SDL_WINDOW_VULKAN);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 2;
    }
    Frontend::WindowSystemInfo info{};
    info.render_surface = window;
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL may report no driver name, hence the null test before strcmp. Anything but "wayland" is
    // treated as X11.
    info.type = driver && std::strcmp(driver, "wayland") == 0 ? Frontend::WindowSystemType::Wayland
                                                              : Frontend::WindowSystemType::X11;
    {
        // The inner scope ends the instance's life before the window is destroyed and SDL shuts
        // down.
        Vulkan::Instance instance{info, -1, false, false};
        const vk::SurfaceKHR surface = Vulkan::CreateSurface(instance.GetInstance(), info);
        const auto [result, supported] = instance.GetPhysicalDevice().getSurfaceSupportKHR(
            instance.GetQueueFamilyIndex(), surface);
        std::printf("SURFACE: %s present=%d\n", vk::to_string(result).c_str(), supported ? 1 : 0);
        // A surface belongs to its instance and is a raw handle here, so it has to go before the
        // instance does.
        instance.GetInstance().destroySurfaceKHR(surface);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// The program's own window: the window form of the instance and of the surface.
int WindowSurface() {
    // Declared before the instance so that it is destroyed after it: locals go in reverse order.
    Frontend::WindowSDL window{64, 64, "orvex window surface test"};
    Vulkan::Instance instance{window, -1, false, false};
    const vk::SurfaceKHR surface = Vulkan::CreateSurface(instance.GetInstance(), window);
    const auto [result, supported] =
        instance.GetPhysicalDevice().getSurfaceSupportKHR(instance.GetQueueFamilyIndex(), surface);
    std::printf("SURFACE: %s present=%d\n", vk::to_string(result).c_str(), supported ? 1 : 0);
    instance.GetInstance().destroySurfaceKHR(surface);
    return 0;
}

// A driver that refuses every device: the instance's constructor stops with its line.
VkResult RefuseDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, VkDevice*) {
    // Returns without writing the device handle, as a failed vkCreateDevice gives the caller
    // nothing to use.
    return VK_ERROR_INITIALIZATION_FAILED;
}

int RefusedDevice() {
    // Starting from the default seam keeps its other entries as they are and replaces device
    // creation alone.
    Vulkan::DeviceCreationSeam seam = Vulkan::DefaultDeviceCreationSeam();
    seam.create_device = &RefuseDevice;
    // The seam has to be in place before the next line, because the instance creates its device
    // while it is being constructed.
    Vulkan::SetDeviceCreationSeam(seam);
    Vulkan::Instance instance{-1, false};
    // Reached only if the constructor returns, so a missing DEVICE line tells the parent that it
    // stopped.
    std::printf("DEVICE: %d\n", instance.GetDevice() ? 1 : 0);
    return 0;
}

} // namespace

// The first argument selects one mode and each branch returns on its own, so a process runs a
// single scenario. Without an argument the mode is empty, matches nothing and ends at the usage
// error.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "device") {
        Vulkan::Instance instance{EmulatorSettingsImpl::GetGpuId(),
                                  EmulatorSettingsImpl::IsVkValidationEnabled()};
        PrintDevice(instance);
        auto fence = instance.GetDevice().createFenceUnique({});
        const vk::UniqueFence owner = Vulkan::Check(fence);
        // Prints 1 only if the handle arrived in `owner` and the source was left empty. Were both
        // to hold it, the fence would be destroyed twice.
        std::printf("UNIQUE_MOVED: %d\n", owner && !fence.value ? 1 : 0);
        return 0;
    }
    if (mode == "validation") {
        Vulkan::Instance instance{-1, EmulatorSettingsImpl::IsVkValidationEnabled()};
        // Validation messages name the objects they are about: the device's name shows up in the
        // provoked message.
        Vulkan::SetObjectName(instance.GetDevice(), instance.GetGraphicsQueue(), "Graphics queue");
        // The formatting form of the call: 3 and 255 give "Device #3 of 0xff". It must come before
        // the provoked error, since a message can only carry names already set.
        Vulkan::SetObjectName(instance.GetDevice(), instance.GetDevice(), "Device #{} of {:#x}",
                              uint8_t{3}, uint32_t{255});
        ProvokeValidationError(instance);
        std::printf("VALIDATION: done\n");
        return 0;
    }
    if (mode == "sync-hazard") {
        Vulkan::Instance instance{-1, EmulatorSettingsImpl::IsVkValidationEnabled()};
        ProvokeSyncHazard(instance);
        std::printf("HAZARD: done\n");
        return 0;
    }
    if (mode.starts_with("instance-version-")) {
        // The loader's answers the software setup never gives.
        const std::string version = mode.substr(std::strlen("instance-version-"));
        // The text after the prefix picks the query, so "instance-version-1.2" gives Version12. An
        // unlisted suffix passes a null query.
        const PFN_vkEnumerateInstanceVersion query = version == "1.2"   ? &Version12
                                                     : version == "1.4" ? &Version14
                                                     : version == "fails" ? &VersionQueryFails
                                                                          : nullptr;
        const uint32_t available = Vulkan::QueryInstanceVersion(query);
        Vulkan::RequireInstanceVersion(available);
        // Printed only if the requirement above let the run continue. The patch number is dropped:
        // 1.2.198 shows as "1.2".
        std::printf("VERSION: %u.%u\n", VK_API_VERSION_MAJOR(available),
                    VK_API_VERSION_MINOR(available));
        return 0;
    }
    if (mode == "device-refused") {
        return RefusedDevice();
    }
    if (mode == "list") {
        Vulkan::Instance instance{false, false};
        std::printf("DEVICES: %zu\n", instance.GetPhysicalDevices().size());
        return 0;
    }
    if (mode == "unqueried-format") {
        Vulkan::Instance instance{-1, false};
        (void)instance.IsFormatSupported(vk::Format::eR8G8B8Unorm, {});
        return 0;
    }
    if (mode == "surface-without-window-system") {
        Vulkan::Instance instance{false, false};
        Frontend::WindowSystemInfo info{};
        info.type = Frontend::WindowSystemType::Windows;
        (void)Vulkan::CreateSurface(instance.GetInstance(), info);
        return 0;
    }
    if (mode == "no-debug-utils") {
        // No instance with debug utils exists: neither the messenger nor a name may reach the
        // (unloaded) entry points.
        Vulkan::LoadVulkanLoader();
        // The messenger is asked for with a null instance, so the MESSENGER line below shows
        // whether a handle came back anyway.
        const vk::UniqueDebugUtilsMessengerEXT messenger = Vulkan::CreateDebugCallback(vk::Instance{});
        Vulkan::SetObjectName(vk::Device{}, vk::Buffer{}, "unnamed");
        Vulkan::SetObjectName(vk::Device{}, vk::Buffer{}, "Buffer {:#x}:{:#x}", uint64_t{1}, uint64_t{2});
        std::printf("MESSENGER: %d\n", messenger ? 1 : 0);
        return 0;
    }
    if (mode == "loader-missing") {
        Vulkan::LoadVulkanLoader("libvulkan-orvex-missing.so.1");
        return 0;
    }
    if (mode == "loader-without-entry") {
        // The C maths library exists and opens but exports no Vulkan entry point, so this gets
        // past the opening step that the previous mode fails at.
        Vulkan::LoadVulkanLoader("libm.so.6");
        return 0;
    }
    if (mode == "surface") {
        return Surface();
    }
    if (mode == "window-surface") {
        return WindowSurface();
    }
    if (mode == "check-suboptimal") {
        // Suboptimal is one of Vulkan's positive success codes, yet it is not eSuccess, which
        // makes it the borderline case for Check.
        Vulkan::Check(vk::Result::eSuboptimalKHR);
        return 0;
    }
    if (mode == "check-action") {
        // The action text is a template argument, so it is fixed at compile time.
        Vulkan::Check<"create frame image view">(vk::Result::eErrorDeviceLost);
        return 0;
    }
    if (mode == "check-unnamed") {
        // 0x7abc matches no named result, so the value has no enumerator name to print.
        Vulkan::Check(vk::ResultValue<int>{static_cast<vk::Result>(0x7abc), 1});
        return 0;
    }
    if (mode == "check-success") {
        // Given a result with a value, Check hands the value back, so the line below reads "VALUE:
        // 42". The bare result form on the next line has nothing to return.
        const int value = Vulkan::Check(vk::ResultValue<int>{vk::Result::eSuccess, 42});
        Vulkan::Check(vk::Result::eSuccess);
        std::printf("VALUE: %d\n", value);
        return 0;
    }
    // Goes to stderr, which keeps stdout for the lines the tests read.
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
