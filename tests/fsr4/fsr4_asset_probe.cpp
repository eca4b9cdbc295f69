// The program the FSR 4 provider's asset tests run as a child: it brings a device up on the software
// driver without the validation layer (as a player's game runs), records one upscale through the
// provider from the asset trees its environment names, and prints the outcome. Asset files that
// reached the driver unchecked could crash it; the tests read the exit code as well as the lines.
//   fsr4_asset_probe model|replay <output width> <output height> <render width> <render height>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fsr4/ffx_fsr4_vk.h"
#include "tests/fsr4/fsr4_device.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_fsr4.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr int UPSCALER_FSR4 = 2;
constexpr int UPSCALER_FSR411 = 3;

Vulkan::Fsr4Upscaler::Image Of(const Fsr4Test::TestImage& image) {
    return Vulkan::Fsr4Upscaler::Image{image.image, image.view, image.width, image.height};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s model|replay W H RW RH\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const auto number = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)); };
    const uint32_t w = number(2), h = number(3), rw = number(4), rh = number(5);
    OrvexSettings::Get().upscaler.store(mode == "replay" ? UPSCALER_FSR411 : UPSCALER_FSR4);
    // The software driver lacks the model's shader features; the passes of the tests do not use them.
    ffxFsr4VkSetTestFeatureBypass(1);

    Vulkan::Instance instance{-1, false};
    bool recorded = false;
    std::string problem;
    bool fatal = false;
    {
        Fsr4Test::Fsr4Device device{instance};
        Vulkan::Scheduler scheduler{instance};
        Fsr4Test::TestImage color = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, rw, rh);
        Fsr4Test::TestImage depth = device.MakeImage(vk::Format::eR32Sfloat, rw, rh);
        Fsr4Test::TestImage motion = device.MakeImage(vk::Format::eR16G16Sfloat, rw, rh);
        Fsr4Test::TestImage output = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, w, h);
        {
            Vulkan::Fsr4Upscaler provider{instance, scheduler};
            Vulkan::Fsr4Upscaler::Frame frame;
            frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
            frame.color = Of(color);
            frame.depth = Of(depth);
            frame.motion = Of(motion);
            frame.output = Of(output);
            frame.render_width = rw;
            frame.render_height = rh;
            frame.preset = 1;
            recorded = provider.Record(frame);
            problem = provider.Problem() != nullptr ? provider.Problem() : "";
            fatal = provider.Fatal();
            scheduler.Finish();
        }
        for (Fsr4Test::TestImage* image : {&color, &depth, &motion, &output}) {
            device.Destroy(*image);
        }
    }
    std::printf("RECORDED: %d\nPROBLEM: %s\nFATAL: %d\n", recorded ? 1 : 0, problem.c_str(), fatal ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
