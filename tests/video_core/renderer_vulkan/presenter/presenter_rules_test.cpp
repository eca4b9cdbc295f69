// The presenter's rules over plain values: where a frame lands in the window, the size of the next
// frame slots, the sharpening settings and what is published of them, the display buffers' view
// formats and the frames-ahead pacing.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/videoout/buffer.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_presenter_rules.h"

namespace {

using Libraries::VideoOut::PixelFormat;
using Vulkan::PresenterRules::FrameSize;

struct FitCase {
    int src_width, src_height, dst_width, dst_height;
    int x, y, width, height;
};

TEST(PresenterRules, TheBlitFitsTheSourceCentredIntoTheDestination) {
    const FitCase cases[] = {
        // A 16:9 frame in a wider window: bars left and right.
        {1920, 1080, 2560, 1080, 320, 0, 1920, 1080},
        // A 4:3 frame in a 16:9 window.
        {1440, 1080, 1920, 1080, 240, 0, 1440, 1080},
        // Equal ratios take the full destination height, the width from the ratio.
        {1920, 1080, 1280, 720, 0, 0, 1280, 720},
        {3, 5, 9, 15, 0, 0, 9, 15},
        // A wide frame in a tall window: bars above and below, full width.
        {1920, 1080, 1080, 1920, 0, 656, 1080, 607},
        // Scaled down to fill exactly.
        {2560, 1440, 1920, 1080, 0, 0, 1920, 1080},
        // A fitted side shorter than a pixel keeps one pixel, centred.
        {3840, 1, 1920, 1080, 0, 539, 1920, 1},
        {1, 2160, 1920, 1080, 959, 0, 1, 1080},
        {1920, 1080, 1, 1, 0, 0, 1, 1},
        {1920, 1, 1, 1, 0, 0, 1, 1},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_width << "x" << c.src_height << " in " << c.dst_width
                                        << "x" << c.dst_height);
        const vk::ImageBlit blit =
            Vulkan::MakeImageBlitFit(c.src_width, c.src_height, c.dst_width, c.dst_height);
        EXPECT_EQ(blit.srcOffsets[0], (vk::Offset3D{0, 0, 0}));
        EXPECT_EQ(blit.srcOffsets[1], (vk::Offset3D{c.src_width, c.src_height, 1}));
        EXPECT_EQ(blit.dstOffsets[0], (vk::Offset3D{c.x, c.y, 0}));
        EXPECT_EQ(blit.dstOffsets[1], (vk::Offset3D{c.x + c.width, c.y + c.height, 1}));
        EXPECT_EQ(blit.srcSubresource, (vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1}));
        EXPECT_EQ(blit.dstSubresource, blit.srcSubresource);
    }
}

TEST(PresenterRules, ASlotThatFillsTheSwapchainImageIsCopiedAndOnlyBarsAreCleared) {
    using F = vk::Format;
    struct Case {
        const char* name;
        vk::Extent2D slot;
        F slot_format;
        vk::Extent2D swapchain;
        F swapchain_format;
        bool clear, copy;
    };
    for (const Case& c : {
             Case{"same size and format", {1920, 1080}, F::eB8G8R8A8Unorm, {1920, 1080}, F::eB8G8R8A8Unorm, false, true},
             Case{"same size, HDR output", {1920, 1080}, F::eB8G8R8A8Unorm, {1920, 1080}, F::eA2B10G10R10UnormPack32, false, false},
             Case{"scaled up to fill", {1280, 720}, F::eB8G8R8A8Unorm, {1920, 1080}, F::eB8G8R8A8Unorm, false, false},
             Case{"bars left and right", {1920, 1080}, F::eB8G8R8A8Unorm, {2560, 1080}, F::eB8G8R8A8Unorm, true, false},
             Case{"bars above and below", {1920, 1080}, F::eB8G8R8A8Unorm, {1920, 1200}, F::eB8G8R8A8Unorm, true, false},
         }) {
        SCOPED_TRACE(c.name);
        const Vulkan::PresenterRules::SwapchainFit fit =
            Vulkan::PresenterRules::FitIntoSwapchain(c.slot, c.slot_format, c.swapchain, c.swapchain_format);
        EXPECT_EQ(fit.clear, c.clear);
        EXPECT_EQ(fit.copy, c.copy);
        const vk::ImageBlit blit = Vulkan::MakeImageBlitFit(static_cast<int>(c.slot.width), static_cast<int>(c.slot.height),
                                                            static_cast<int>(c.swapchain.width),
                                                            static_cast<int>(c.swapchain.height));
        EXPECT_EQ(fit.region, blit);
    }
}

struct SizeCase {
    int width, height;
    float aspect;
    bool title_mode;
    int output_res;
    FrameSize expected;
};

TEST(PresenterRules, TheFrameSizeFitsTheGameImageOrTakesTheTitleModePreset) {
    const FrameSize current{1111, 555};
    const SizeCase cases[] = {
        {2560, 1080, 16.0f / 9.0f, false, 0, {1920, 1080}},
        {1920, 1080, 4.0f / 3.0f, false, 0, {1440, 1080}},
        {1920, 1080, 16.0f / 9.0f, false, 0, {1920, 1080}},
        {1080, 1920, 16.0f / 9.0f, false, 0, {1080, 607}},
        // No area: the size stays.
        {0, 1080, 16.0f / 9.0f, false, 0, current},
        {1920, 0, 16.0f / 9.0f, false, 0, current},
        // Title mode ignores the window; the preset index is clamped.
        {1920, 1080, 16.0f / 9.0f, true, 2, {2560, 1440}},
        {1920, 1080, 16.0f / 9.0f, true, 9, {3840, 2160}},
        {1920, 1080, 16.0f / 9.0f, true, -1, {1280, 720}},
        {0, 0, 16.0f / 9.0f, true, 1, {1920, 1080}},
        // A slot side shorter than a pixel is one pixel: a window shrunk to 1 x 1, and game images
        // of 3840 x 1 and 1 x 2160.
        {1, 1, 16.0f / 9.0f, false, 0, {1, 1}},
        {1920, 1080, 3840.0f, false, 0, {1920, 1}},
        {1920, 1080, 1.0f / 2160.0f, false, 0, {1, 1080}},
        {1, 1080, 3840.0f, false, 0, {1, 1}},
        // An aspect no image has keeps the window's shape.
        {1920, 1080, 0.0f, false, 0, {1920, 1080}},
        {1920, 1080, std::numeric_limits<float>::infinity(), false, 0, {1920, 1080}},
        {1920, 1080, std::numeric_limits<float>::quiet_NaN(), false, 0, {1920, 1080}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " title " << c.title_mode
                                        << " preset " << c.output_res);
        const FrameSize size = Vulkan::PresenterRules::ExpectedFrameSize(
            current, c.width, c.height, c.aspect, c.title_mode, c.output_res);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST(PresenterRules, RcasStrengthBecomesAttenuationWithTheDefaultOutsideItsRange) {
    const std::pair<int, float> cases[] = {{0, 2.0f},    {100, 0.0f}, {50, 1.0f}, {75, 0.5f},
                                           {150, 0.5f}, {-5, 0.5f},  {101, 0.5f}};
    for (const auto& [strength, attenuation] : cases) {
        EXPECT_FLOAT_EQ(Vulkan::PresenterRules::RcasAttenuation(strength), attenuation)
            << "strength " << strength;
    }
}

TEST(PresenterRules, SharpeningCountsAsAppliedUnscaledOrWhenFsrUpscales) {
    struct Case {
        bool rcas, fsr;
        vk::Extent2D source, slot;
        bool applied;
    };
    const Case cases[] = {
        {true, false, {1920, 1080}, {1920, 1080}, true},
        {true, false, {1280, 720}, {1920, 1080}, false},
        {true, true, {1280, 720}, {1920, 1080}, true},
        {true, true, {2560, 1440}, {1920, 1080}, false},
        {true, false, {2560, 1440}, {1920, 1080}, false},
        // Smaller in one direction only is not an upscale.
        {true, true, {1920, 720}, {1920, 1080}, false},
        {false, true, {1920, 1080}, {1920, 1080}, false},
        {false, true, {1280, 720}, {1920, 1080}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::PresenterRules::SharpeningApplied(c.rcas, c.fsr, c.source, c.slot), c.applied)
            << "rcas " << c.rcas << " fsr " << c.fsr << " " << c.source.width << "x" << c.source.height
            << " in " << c.slot.width << "x" << c.slot.height;
    }
}

TEST(PresenterRules, DisplayBuffersAreViewedInTheirFormatAndAnUnknownOneHasNone) {
    using Vulkan::PresenterRules::FrameViewFormat;
    EXPECT_EQ(FrameViewFormat(PixelFormat::A8R8G8B8Srgb), vk::Format::eB8G8R8A8Srgb);
    EXPECT_EQ(FrameViewFormat(PixelFormat::A8B8G8R8Srgb), vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(FrameViewFormat(PixelFormat::A2R10G10B10Srgb), vk::Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(FrameViewFormat(PixelFormat::A2R10G10B10), vk::Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(FrameViewFormat(PixelFormat::A2R10G10B10Bt2020Pq), vk::Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(FrameViewFormat(static_cast<PixelFormat>(0x12345678)), std::nullopt);
}

// The last upscaling or sharpening pass writes a slot itself only where the slot's format takes
// shader writes without a format; only then do slots get the storage usage.
TEST(PresenterRules, SlotsTakeShaderWritesWhereTheirFormatAllowsWritesWithoutAFormat) {
    using Feature = vk::FormatFeatureFlagBits2;
    struct Case {
        const char* name;
        vk::FormatFeatureFlags2 features;
        bool device_feature;
        bool writes;
    };
    const vk::FormatFeatureFlags2 colour = Feature::eColorAttachment | Feature::eSampledImage;
    const vk::FormatFeatureFlags2 storage = colour | Feature::eStorageImage;
    for (const Case& c :
         {Case{"storage, the device writes without a format", storage, true, true},
          Case{"storage, the format writes without one", storage | Feature::eStorageWriteWithoutFormat,
               false, true},
          Case{"storage only with a format in the shader", storage, false, false},
          Case{"no storage", colour | Feature::eStorageWriteWithoutFormat, true, false}}) {
        SCOPED_TRACE(c.name);
        const bool writes = Vulkan::PresenterRules::ShaderWritesFrames(c.features, c.device_feature);
        EXPECT_EQ(writes, c.writes);
        const vk::ImageUsageFlags usage = Vulkan::PresenterRules::FrameUsage(writes);
        EXPECT_EQ(static_cast<bool>(usage & vk::ImageUsageFlagBits::eStorage), c.writes);
        EXPECT_EQ(usage & ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage},
                  vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                      vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment);
    }
}

TEST(PresenterRules, TheWarmUpIsOnDemandOnlyWithUsableBinariesElseInTheBackgroundUnlessSwitchedOff) {
    using Cache = Vulkan::PipelineCache;
    using Path = Cache::StartupPath;
    struct Case {
        Cache::StartupSwitches switches;
        bool binary_key;
        Path path;
    };
    const Case cases[] = {
        // Defaults: on demand with a binary key, else in the background.
        {{}, true, Path::OnDemand},
        {{}, false, Path::Background},
        // Binaries count as on for values beginning with 1, t or y, case-sensitively.
        {{"1"}, true, Path::OnDemand},
        {{"true"}, true, Path::OnDemand},
        {{"yes"}, true, Path::OnDemand},
        {{"0"}, true, Path::Background},
        {{"Y"}, true, Path::Background},
        {{""}, true, Path::Background},
        // The cache switched off rules the on-demand start out too.
        {{nullptr, false}, true, Path::Background},
        // An isolated capture-only run warms up, either switch alone changes nothing.
        {{nullptr, true, "1", "1"}, true, Path::Background},
        {{nullptr, true, "1", nullptr}, true, Path::OnDemand},
        {{nullptr, true, nullptr, "t"}, true, Path::OnDemand},
        {{nullptr, true, "1", "0"}, true, Path::OnDemand},
        // A background switch beginning with 0 forces the blocking warm-up.
        {{nullptr, true, nullptr, nullptr, "0"}, false, Path::Blocking},
        {{nullptr, true, nullptr, nullptr, "off"}, false, Path::Background},
        {{"0", true, nullptr, nullptr, "0"}, true, Path::Blocking},
        {{nullptr, true, "y", "y", "0"}, true, Path::Blocking},
        // On demand needs no background switch.
        {{nullptr, true, nullptr, nullptr, "0"}, true, Path::OnDemand},
    };
    auto text = [](const char* value) { return value == nullptr ? std::string{"unset"} : '"' + std::string{value} + '"'; };
    for (const Case& c : cases) {
        EXPECT_EQ(Cache::ChooseStartupPath(c.switches, c.binary_key), c.path)
            << "binaries " << text(c.switches.binaries) << " cache " << c.switches.cache_enabled << " isolated "
            << text(c.switches.isolated) << " capture " << text(c.switches.capture_only) << " background "
            << text(c.switches.background) << " key " << c.binary_key;
    }
}

// The pacer over a fake scheduler that records what it was asked to wait for.
class Pacing : public testing::Test {
protected:
    void Pace(u64 tick, int limit) {
        pacer.Pace(tick, limit, [this](u64 waited) { waits.push_back(waited); });
    }
    Vulkan::PresenterRules::FramePacer pacer;
    std::vector<u64> waits;
};

TEST_F(Pacing, WithoutALimitNothingIsKeptOrWaitedFor) {
    Pace(1, 1);
    Pace(2, 0);
    EXPECT_EQ(pacer.Pending(), 0u);
    for (u64 tick = 3; tick < 10; ++tick) {
        Pace(tick, tick % 2 == 0 ? 0 : -3);
    }
    EXPECT_EQ(pacer.Pending(), 0u);
    EXPECT_EQ(waits, (std::vector<u64>{}));
}

TEST_F(Pacing, WithOneFrameAheadEachFrameWaitsForThePrevious) {
    for (u64 tick = 1; tick <= 4; ++tick) {
        Pace(tick, 1);
        EXPECT_EQ(pacer.Pending(), 1u);
    }
    EXPECT_EQ(waits, (std::vector<u64>{1, 2, 3}));
}

TEST_F(Pacing, LoweringTheLimitDropsSeveralTicksAndWaitsOnceOnTheNewestOfThem) {
    for (u64 tick = 1; tick <= 3; ++tick) {
        Pace(tick, 3);
    }
    EXPECT_EQ(pacer.Pending(), 3u);
    EXPECT_EQ(waits, (std::vector<u64>{}));
    Pace(4, 1);
    EXPECT_EQ(pacer.Pending(), 1u);
    EXPECT_EQ(waits, (std::vector<u64>{3}));
    Pace(5, 3);
    Pace(6, 3);
    Pace(7, 3);
    EXPECT_EQ(waits, (std::vector<u64>{3, 4}));
}

} // namespace
