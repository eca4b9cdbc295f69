/*
 * Keeps a window's swapchain in step with its surface and settings, and runs the acquire and
 * present cycle on it. The functions in SwapchainRules turn driver answers into choices without
 * touching any state; the class stores those choices and Create builds from them. AcquireNextImage
 * picks image_index, and Present shows that image and moves on to the next acquire semaphore. When
 * a result calls for a rebuild, needs_recreation is set and both return false until Create clears
 * it. Rebuilds run under Scheduler::submit_mutex, since they wait for the whole device.
 */
#include "video_core/renderer_vulkan/vk_swapchain.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "gpu/shim/window.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace SwapchainRules {

std::optional<vk::SurfaceFormatKHR> ChooseSdrFormat(std::span<const vk::SurfaceFormatKHR> formats) {
    if (formats.empty()) {
        return std::nullopt;
    }
    // An undefined first entry means that the surface has no preference, so the list is not
    // searched.
    if (formats.front().format == vk::Format::eUndefined) {
        return vk::SurfaceFormatKHR{vk::Format::eR8G8B8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear};
    }
    // Either 8-bit UNORM order will do; the driver's order decides, and its colour space comes along.
    const auto found = std::ranges::find_if(formats, [](const vk::SurfaceFormatKHR& entry) {
        return entry.format == vk::Format::eB8G8R8A8Unorm ||
               entry.format == vk::Format::eR8G8B8A8Unorm;
    });
    if (found == formats.end()) {
        return std::nullopt;
    }
    return *found;
}

// The comparison covers format and colour space together; the same format with another colour
// space does not count.
bool SupportsHdr(std::span<const vk::SurfaceFormatKHR> formats, bool hdr_allowed) {
    return hdr_allowed && std::ranges::find(formats, SURFACE_FORMAT_HDR) != formats.end();
}

// With VSync off, Mailbox comes first because it does not tear; an offer of just Fifo and
// Immediate gives Immediate. Fifo is returned without a lookup since Vulkan requires surfaces to
// support it.
PresentModeChoice ChoosePresentMode(bool vsync, std::span<const vk::PresentModeKHR> offered) {
    const auto offers = [&](vk::PresentModeKHR mode) {
        return std::ranges::find(offered, mode) != offered.end();
    };
    if (!vsync) {
        if (offers(vk::PresentModeKHR::eMailbox)) {
            return {vk::PresentModeKHR::eMailbox, "Mailbox"};
        }
        if (offers(vk::PresentModeKHR::eImmediate)) {
            return {vk::PresentModeKHR::eImmediate, "Immediate"};
        }
    }
    return {vk::PresentModeKHR::eFifo, "Fifo"};
}

vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, u32 width, u32 height) {
    // A width of all ones means that the swapchain decides the surface size; otherwise the
    // surface's own size is binding and the requested one is ignored.
    if (caps.currentExtent.width != std::numeric_limits<u32>::max()) {
        return caps.currentExtent;
    }
    // The lower bound is applied last, so it wins if the bounds cross, where std::clamp would be
    // undefined. Asking for 5000 within 1 to 4096 gives 4096.
    const auto limit = [](u32 wanted, u32 min, u32 max) { return std::max(std::min(wanted, max), min); };
    return {limit(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            limit(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps) {
    // One image above the minimum lets the next frame start while the driver holds its share. A
    // maximum of 0 means no limit: minimum 2 and maximum 0 give 3, while minimum 3 and maximum 3
    // stay at 3.
    const u32 wanted = caps.minImageCount + 1;
    return caps.maxImageCount != 0 && caps.maxImageCount < wanted ? caps.maxImageCount : wanted;
}

vk::SurfaceTransformFlagBitsKHR ChooseTransform(const vk::SurfaceCapabilitiesKHR& caps) {
    return caps.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity
               ? vk::SurfaceTransformFlagBitsKHR::eIdentity
               : caps.currentTransform;
}

vk::CompositeAlphaFlagBitsKHR ChooseCompositeAlpha(const vk::SurfaceCapabilitiesKHR& caps) {
    return caps.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque
               ? vk::CompositeAlphaFlagBitsKHR::eOpaque
               : vk::CompositeAlphaFlagBitsKHR::eInherit;
}

// Suboptimal still delivers an image, yet it asks for a rebuild. A lost surface or an unknown
// error does too, while PresentAction puts both under Stop.
ResultAction AcquireAction(vk::Result result) {
    switch (result) {
    case vk::Result::eSuccess:
        return ResultAction::Continue;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eErrorSurfaceLostKHR:
    case vk::Result::eErrorUnknown:
        return ResultAction::Recreate;
    default:
        return ResultAction::Stop;
    }
}

ResultAction PresentAction(vk::Result result) {
    switch (result) {
    case vk::Result::eSuccess:
        return ResultAction::Continue;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
        return ResultAction::Recreate;
    default:
        return ResultAction::Stop;
    }
}

} // namespace SwapchainRules

Swapchain::Swapchain(const Instance& instance_, const Frontend::WindowSDL& window_)
    : instance{instance_}, window{window_},
      surface{CreateSurface(instance_.GetInstance(), window_)} {
    // Both queries need the surface, and Create reads their results, so they come in between.
    FindPresentFormat();
    FindPresentMode();
    std::scoped_lock lock{Scheduler::submit_mutex};
    Create(static_cast<u32>(window.GetWidth()), static_cast<u32>(window.GetHeight()));
}

Swapchain::~Swapchain() {
    {
        // The inner scope ends the lock early; the surface goes last because its swapchain must be
        // destroyed before it.
        std::scoped_lock lock{Scheduler::submit_mutex};
        Destroy();
    }
    instance.GetInstance().destroySurfaceKHR(surface);
}

void Swapchain::Recreate(u32 width_, u32 height_) {
    std::scoped_lock lock{Scheduler::submit_mutex};
    RecreateLocked(width_, height_);
}

// For callers that already hold the submit mutex: it is not recursive, so locking it again here
// could deadlock. The check covers both ownership and that it is the right mutex.
void Swapchain::Recreate(u32 width_, u32 height_, const std::unique_lock<std::mutex>& submit_lock) {
    ASSERT_MSG(submit_lock.owns_lock() && submit_lock.mutex() == &Scheduler::submit_mutex,
               "A swapchain rebuild needs the submit mutex");
    RecreateLocked(width_, height_);
}

void Swapchain::RecreateLocked(u32 width_, u32 height_) {
    LOG_DEBUG("Render.Vulkan", "Recreate the swapchain: width={} height={} HDR={}", width_, height_,
              hdr_enabled);
    Create(width_, height_);
}

bool Swapchain::AcquireNextImage() {
    const vk::Device device = instance.GetDevice();
    // The image index is unknown until the call returns, so the semaphore is picked by
    // frame_index. The wait has no timeout.
    const vk::Result result = device.acquireNextImageKHR(swapchain, std::numeric_limits<u64>::max(),
                                                         image_acquired[frame_index], nullptr,
                                                         &image_index);
    switch (SwapchainRules::AcquireAction(result)) {
    case SwapchainRules::ResultAction::Continue:
        // A present may have asked for a rebuild already.
        return !needs_recreation;
    case SwapchainRules::ResultAction::Recreate:
        needs_recreation = true;
        return false;
    case SwapchainRules::ResultAction::Stop:
        break;
    }
    LOG_CRITICAL("Render.Vulkan", "Swapchain acquire returned unknown result {}", vk::to_string(result));
    UNREACHABLE();
}

bool Swapchain::Present() {
    vk::PresentInfoKHR present_info{};
    present_info.waitSemaphoreCount = 1;
    // Indexed by image, unlike image_acquired: the work that draws this image must signal this
    // same entry before the present can go ahead.
    present_info.pWaitSemaphores = &present_ready[image_index];
    present_info.swapchainCount = 1;
    present_info.pSwapchains = &swapchain;
    present_info.pImageIndices = &image_index;
    const vk::Result result = instance.GetPresentQueue().presentKHR(&present_info);
    const SwapchainRules::ResultAction action = SwapchainRules::PresentAction(result);
    ASSERT_MSG(action != SwapchainRules::ResultAction::Stop, "Swapchain presentation failed: {}",
               vk::to_string(result));
    if (action == SwapchainRules::ResultAction::Recreate) {
        needs_recreation = true;
    }
    // With 3 images the slots run 0, 1, 2, 0. It advances even when a rebuild is due, as Create
    // sets it back to 0.
    frame_index = (frame_index + 1) % image_count;
    return !needs_recreation;
}

void Swapchain::UpdateVsync() {
    // The comparison comes before the lock, so a call with nothing to change stays cheap.
    if (OrvexSettings::Get().vsync.load(std::memory_order_relaxed) == vsync) {
        return;
    }
    std::scoped_lock lock{Scheduler::submit_mutex};
    WaitIdleBeforeRebuild("Render.Vulkan", "Failed to wait for the device before a VSync change: {}");
    // Must precede the rebuild, which reads present_mode; the last requested size is used again.
    FindPresentMode();
    RecreateLocked(width, height);
}

void Swapchain::SetHDR(bool enable) {
    if (enable == hdr_enabled) {
        return;
    }
    std::scoped_lock lock{Scheduler::submit_mutex};
    WaitIdleBeforeRebuild("ImGui", "Failed to wait for Vulkan device idle on mode change: {}");
    hdr_enabled = enable;
    RecreateLocked(width, height);
}

void Swapchain::FindPresentFormat() {
    auto [result, formats] = instance.GetPhysicalDevice().getSurfaceFormatsKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface formats: {}",
               vk::to_string(result));
    supports_hdr = SwapchainRules::SupportsHdr(formats, EmulatorSettingsImpl::IsHdrAllowed());
    // The SDR choice is stored even where HDR is supported; HDR support is only recorded as a
    // flag.
    const std::optional<vk::SurfaceFormatKHR> chosen = SwapchainRules::ChooseSdrFormat(formats);
    if (!chosen) {
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    }
    surface_format = *chosen;
}

void Swapchain::FindPresentMode() {
    auto [result, modes] = instance.GetPhysicalDevice().getSurfacePresentModesKHR(surface);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render", "Failed to query available present modes, falling back to Fifo as "
                            "guaranteed supported option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    vsync = OrvexSettings::Get().vsync.load(std::memory_order_relaxed);
    const SwapchainRules::PresentModeChoice choice = SwapchainRules::ChoosePresentMode(vsync, modes);
    present_mode = choice.mode;
    std::printf("Swapchain: VSync %s (%s)\n", vsync ? "on" : "off", choice.name);
}

// The order matters: width and height are stored before SetSurfaceProperties reads them, and the
// old swapchain is destroyed first because a surface cannot carry two live ones. Callers hold the
// submit mutex.
void Swapchain::Create(u32 width_, u32 height_) {
    width = width_;
    height = height_;
    needs_recreation = false;
    Destroy();
    SetSurfaceProperties();

    const vk::SurfaceFormatKHR format = GetImageFormat();
    const u32 queue_family = instance.GetQueueFamilyIndex();
    vk::SwapchainCreateInfoKHR create_info{};
    create_info.surface = surface;
    // A lower bound only; the driver may make more, and SetupImages takes the real count.
    create_info.minImageCount = image_count;
    create_info.imageFormat = format.format;
    create_info.imageColorSpace = format.colorSpace;
    create_info.imageExtent = extent;
    create_info.imageArrayLayers = 1;
    create_info.imageUsage = vk::ImageUsageFlagBits::eTransferSrc |
                             vk::ImageUsageFlagBits::eTransferDst |
                             vk::ImageUsageFlagBits::eColorAttachment;
    create_info.imageSharingMode = vk::SharingMode::eExclusive;
    create_info.queueFamilyIndexCount = 1;
    create_info.pQueueFamilyIndices = &queue_family;
    create_info.preTransform = transform;
    create_info.compositeAlpha = composite_alpha;
    create_info.presentMode = present_mode;
    create_info.clipped = VK_TRUE;
    auto [result, created] = instance.GetDevice().createSwapchainKHR(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain: {}", vk::to_string(result));
    swapchain = created;

    // Must run before RefreshSemaphores, which sizes its lists by the final image count.
    SetupImages();
    RefreshSemaphores();
    // A rebuild may make fewer images than before: the acquire slot starts over.
    frame_index = 0;
}

// Queried at each rebuild, since the surface's size and limits can change with the window.
void Swapchain::SetSurfaceProperties() {
    auto [result, caps] = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface capabilities: {}",
               vk::to_string(result));
    extent = SwapchainRules::ChooseExtent(caps, width, height);
    image_count = SwapchainRules::ChooseImageCount(caps);
    transform = SwapchainRules::ChooseTransform(caps);
    composite_alpha = SwapchainRules::ChooseCompositeAlpha(caps);
}

void Swapchain::SetupImages() {
    const vk::Device device = instance.GetDevice();
    auto [result, swapchain_images] = device.getSwapchainImagesKHR(swapchain);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain images: {}",
               vk::to_string(result));
    images = std::move(swapchain_images);
    // Replaces the requested count: if 3 were asked for and 4 made, then views, both semaphore
    // lists and the wrap in Present all use 4.
    image_count = static_cast<u32>(images.size());
    image_views.resize(image_count);

    vk::ImageViewCreateInfo view_info{};
    view_info.viewType = vk::ImageViewType::e2D;
    view_info.format = GetImageFormat().format;
    view_info.subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    for (u32 i = 0; i < image_count; ++i) {
        if (image_views[i]) {
            device.destroyImageView(image_views[i]);
        }
        view_info.image = images[i];
        auto [view_result, view] = device.createImageView(view_info);
        ASSERT_MSG(view_result == vk::Result::eSuccess, "Failed to create image view: {}",
                   vk::to_string(view_result));
        image_views[i] = view;
        SetObjectName(device, images[i], "Swapchain Image {}", i);
        SetObjectName(device, image_views[i], "Swapchain ImageView {}", i);
    }
}

// Makes new semaphores rather than keeping old ones, because an acquire before the rebuild can
// leave its semaphore signalled, and Vulkan forbids using that one for another acquire. Destroy
// must have emptied both lists, or the handles overwritten here would leak.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (vk::Semaphore& semaphore : image_acquired) {
        auto [result, created] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image acquired semaphore: {}",
                   vk::to_string(result));
        semaphore = created;
    }
    for (vk::Semaphore& semaphore : present_ready) {
        auto [result, created] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create present ready semaphore: {}",
                   vk::to_string(result));
        semaphore = created;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
}

// Nothing may be destroyed while the GPU uses it, so the wait comes first. Views go before the
// swapchain, which owns the images and takes them with it. On the first Create the lists are empty
// and the swapchain is null, so this only waits.
void Swapchain::Destroy() {
    WaitIdleBeforeRebuild("Render.Vulkan", "Failed to wait for device to become idle: {}");
    const vk::Device device = instance.GetDevice();
    for (const vk::ImageView view : image_views) {
        device.destroyImageView(view);
    }
    image_views.clear();
    if (swapchain) {
        device.destroySwapchainKHR(swapchain);
        swapchain = nullptr;
    }
    for (const vk::Semaphore semaphore : image_acquired) {
        device.destroySemaphore(semaphore);
    }
    for (const vk::Semaphore semaphore : present_ready) {
        device.destroySemaphore(semaphore);
    }
    image_acquired.clear();
    present_ready.clear();
}

// Vulkan requires that no other thread use the device's queues during this wait, hence the submit
// mutex in the callers. A failure is logged and the caller carries on. The warning is a runtime
// format string and needs one placeholder for the result.
void Swapchain::WaitIdleBeforeRebuild(const char* log_class, const char* warning) const {
    const vk::Result result = instance.GetDevice().waitIdle();
    if (result != vk::Result::eSuccess) {
        LOG_WARNING(log_class, fmt::runtime(warning), vk::to_string(result));
    }
}

} // namespace Vulkan
