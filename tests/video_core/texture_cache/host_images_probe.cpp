// Runs one host-image case that ends the process, for the tests that check its stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"

namespace {

// Builds an instance, scheduler and runtime of its own, makes two 4x4 RGBA8 images and asks the
// blit helper for one copy between them, with the sample count taken from the command line. A copy
// that comes back prints "returned" and exits with 0, while wrong arguments exit with 2, so the
// caller can tell both from a stop inside the copy.
VideoCore::ImageInfo Info() {
    VideoCore::ImageInfo info{};
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.size = VideoCore::Extent3D{4, 4, 1};
    info.pitch = 4;
    return info;
}

// A copy pass into a destination of `samples` samples.
int BlitSamples(u32 samples) {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views;
    VideoCore::Image src{instance, runtime, views, Info()};
    VideoCore::Image dst{instance, runtime, views, Info()};
    VideoCore::BlitHelper helper{instance, scheduler};
    helper.CopyBetweenMsImages(4, 4, samples, vk::Format::eR8G8B8A8Unorm, false, src.GetImage(),
                               dst.GetImage());
    std::printf("returned\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "blit-samples") == 0) {
        // Text that is no number becomes 0 in strtoul, so it asks for a copy of zero samples.
        return BlitSamples(static_cast<u32>(std::strtoul(argv[2], nullptr, 10)));
    }
    std::fprintf(stderr, "usage: host_images_probe blit-samples <count>\n");
    return 2;
}
