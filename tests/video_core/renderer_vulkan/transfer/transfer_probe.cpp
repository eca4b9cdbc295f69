// Runs one transfer-side case that ends the process, for the tests that check its stop.
#include <cstdio>
#include <cstring>
#include <memory>

#include "video_core/renderer_vulkan/vk_barrier_tracker.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_transfer_helpers.h"
#include "video_core/texture_cache/image.h"

namespace {

// Notes disjoint ranges of one buffer until the node pool would overflow.
int TrackerOverflow() {
    Vulkan::BarrierTracker tracker;
    // The ranges are 0-1, 4-5, 8-9 and so on. The gaps keep them from merging, so each takes a
    // node. The loop has no exit: the tracker's stop has to end it.
    for (u64 i = 0;; ++i) {
        tracker.InsertRange({0x1000, i * 4, i * 4 + 1}, Vulkan::Access::Write);
    }
}

VideoCore::ImageInfo Info(vk::Format format, u32 width, bool depth = false) {
    VideoCore::ImageInfo info{};
    info.pixel_format = format;
    info.size = VideoCore::Extent3D{width, width, 1};
    info.props.is_depth = depth;
    info.pitch = width;
    for (u32 mip = 0; mip < 3; ++mip) {
        // Width 64 gives pitches 64, 32 and 16. The level count is left alone, so a caller that
        // wants mips sets it too.
        info.mips_layout[mip].pitch = width >> mip;
    }
    return info;
}

// Cases on the software driver: the runtime's refusals.
int DeviceCase(const char* name) {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views;
    if (std::strcmp(name, "swap-depth-samples") == 0) {
        VideoCore::Image depth{instance, runtime, views,
                               Info(vk::Format::eD32Sfloat, 16, true)};
        // Depth contents cannot change sample count, so this call has to stop.
        runtime.SetBackingSamples(&depth, 4, false);
    } else if (std::strcmp(name, "copy-mip-mismatch") == 0) {
        VideoCore::Image small{instance, runtime, views, Info(vk::Format::eR8G8B8A8Unorm, 16)};
        VideoCore::ImageInfo big_info = Info(vk::Format::eR8G8B8A8Unorm, 64);
        big_info.resources.levels = 3;
        VideoCore::Image big{instance, runtime, views, big_info};
        // Level 1 of the 64-wide image has pitch 32 while the small image has 16; level 2 would
        // have matched.
        runtime.CopyMip(&small, &big, 1, 0);
    } else if (std::strcmp(name, "cube-copy") == 0) {
        VideoCore::ImageInfo cube = Info(vk::Format::eR8G8B8A8Unorm, 16);
        cube.type = AmdGpu::ImageType::Cube;
        // The helper looks at the two descriptions alone, so no image is created for this case.
        Vulkan::SanitizeCopyLayers(cube, cube, 1);
    } else {
        // Leaves before the line below is printed, so a wrong name is not taken for a call that
        // came back.
        return 2;
    }
    std::printf("returned\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Handled before the device cases because the tracker needs no Vulkan instance.
    if (argc == 2 && std::strcmp(argv[1], "tracker-overflow") == 0) {
        return TrackerOverflow();
    }
    if (argc == 2) {
        return DeviceCase(argv[1]);
    }
    std::fprintf(stderr, "usage: transfer_probe tracker-overflow | swap-depth-samples | "
                         "copy-mip-mismatch | cube-copy\n");
    return 2;
}
