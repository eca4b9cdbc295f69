// The swapchain's choices as tables over surface answers a driver could give.
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace {

namespace Rules = Vulkan::SwapchainRules;
using Rules::ResultAction;
using F = vk::Format;
using CS = vk::ColorSpaceKHR;
using PM = vk::PresentModeKHR;

// The driver's order decides: the first entry with an eight-bit UNORM format is returned whole,
// colour space included. Given sRGB BGRA, then Display P3 BGRA, then plain BGRA, the answer is the
// P3 entry, because only the format is matched. An sRGB-encoded format is passed over even when it
// comes first.
TEST(SwapchainRules, SdrFormatIsTheFirstEightBitUnormEntry) {
    struct Case {
        const char* name;
        std::vector<vk::SurfaceFormatKHR> offered;
        // Empty when no entry qualifies, which a caller has to tell apart from a real choice.
        std::optional<vk::SurfaceFormatKHR> chosen;
    };
    const vk::SurfaceFormatKHR bgra{F::eB8G8R8A8Unorm, CS::eSrgbNonlinear};
    const vk::SurfaceFormatKHR rgba{F::eR8G8B8A8Unorm, CS::eSrgbNonlinear};
    const vk::SurfaceFormatKHR bgra_srgb{F::eB8G8R8A8Srgb, CS::eSrgbNonlinear};
    const vk::SurfaceFormatKHR bgra_p3{F::eB8G8R8A8Unorm, CS::eDisplayP3NonlinearEXT};
    // A leading undefined entry means that the surface accepts any format, so the answer is RGBA
    // even though the list goes on to offer BGRA.
    const Case cases[] = {
        {"undefined first: any format, RGBA chosen", {{F::eUndefined, CS::eSrgbNonlinear}, bgra}, rgba},
        {"RGBA before BGRA", {rgba, bgra}, rgba},
        {"BGRA before RGBA", {bgra, rgba}, bgra},
        {"the software driver's list", {bgra_srgb, bgra}, bgra},
        {"the entry's colour space comes along", {bgra_srgb, bgra_p3, bgra}, bgra_p3},
        {"nothing usable", {bgra_srgb, Vulkan::SURFACE_FORMAT_HDR}, std::nullopt},
        {"no entries", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rules::ChooseSdrFormat(c.offered), c.chosen);
    }
}

// HDR is supported only if one entry matches in both format and colour space and the caller also
// allows it. The two near misses each match one half of the pair, so a check of just the format or
// just the colour space would fail here.
TEST(SwapchainRules, HdrNeedsTheHdr10EntryAndTheUsersConsent) {
    const vk::SurfaceFormatKHR bgra{F::eB8G8R8A8Unorm, CS::eSrgbNonlinear};
    struct Case {
        const char* name;
        std::vector<vk::SurfaceFormatKHR> offered;
        bool allowed;
        bool supported;
    };
    const Case cases[] = {
        {"offered and allowed", {bgra, Vulkan::SURFACE_FORMAT_HDR}, true, true},
        {"offered, not allowed", {bgra, Vulkan::SURFACE_FORMAT_HDR}, false, false},
        {"10-bit format in sRGB", {bgra, {F::eA2B10G10R10UnormPack32, CS::eSrgbNonlinear}}, true, false},
        {"ST 2084 in another format", {bgra, {F::eR16G16B16A16Sfloat, CS::eHdr10St2084EXT}}, true, false},
        {"not offered", {bgra}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rules::SupportsHdr(c.offered, c.allowed), c.supported);
    }
    // Offering HDR10 does not change the SDR choice.
    EXPECT_EQ(Rules::ChooseSdrFormat(std::vector{Vulkan::SURFACE_FORMAT_HDR, bgra}), bgra);
}

// With vsync the answer is Fifo, even where Mailbox is on offer. Without it the preference is
// Mailbox, then Immediate, then Fifo, whatever the order of the list. FifoRelaxed is not picked,
// and an empty list still gives Fifo, the one mode Vulkan requires a surface to support.
TEST(SwapchainRules, PresentModeFollowsVsync) {
    struct Case {
        bool vsync;
        std::vector<PM> offered;
        PM mode;
        const char* name;
    };
    const Case cases[] = {
        {true, {PM::eImmediate, PM::eMailbox, PM::eFifo}, PM::eFifo, "Fifo"},
        {true, {PM::eFifo}, PM::eFifo, "Fifo"},
        {false, {PM::eImmediate, PM::eMailbox, PM::eFifo}, PM::eMailbox, "Mailbox"},
        {false, {PM::eFifo, PM::eImmediate}, PM::eImmediate, "Immediate"},
        {false, {PM::eFifo, PM::eFifoRelaxed}, PM::eFifo, "Fifo"},
        {false, {}, PM::eFifo, "Fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vsync << " " << c.offered.size());
        const Rules::PresentModeChoice choice = Rules::ChoosePresentMode(c.vsync, c.offered);
        EXPECT_EQ(choice.mode, c.mode);
        // The name is a C string, so its characters are compared; EXPECT_EQ would compare the two
        // pointers.
        EXPECT_STREQ(choice.name, c.name);
    }
}

// Builds capabilities with wide default limits, so that a row spells out only the values it is
// about. The maximum image count stays zero, which in Vulkan means that there is no upper limit.
vk::SurfaceCapabilitiesKHR Caps(vk::Extent2D current, vk::Extent2D min = {1, 1},
                                vk::Extent2D max = {4096, 4096}) {
    vk::SurfaceCapabilitiesKHR caps{};
    caps.currentExtent = current;
    caps.minImageExtent = min;
    caps.maxImageExtent = max;
    caps.minImageCount = 2;
    return caps;
}

TEST(SwapchainRules, ExtentIsTheSurfacesOrTheRequestWithinItsLimits) {
    // Vulkan reports this value in both axes of the current extent when the surface leaves its
    // size to the swapchain. Any other current extent is binding, including zero by zero.
    constexpr u32 FREE = std::numeric_limits<u32>::max();
    struct Case {
        const char* name;
        vk::SurfaceCapabilitiesKHR caps;
        vk::Extent2D request;
        vk::Extent2D extent;
    };
    const Case cases[] = {
        {"defined: whatever was requested", Caps({800, 600}), {1920, 1080}, {800, 600}},
        {"defined and zero (minimised)", Caps({0, 0}), {1920, 1080}, {0, 0}},
        {"free, within limits", Caps({FREE, FREE}), {1280, 720}, {1280, 720}},
        {"free, above the maximum", Caps({FREE, FREE}, {64, 64}, {1024, 768}), {1920, 1080}, {1024, 768}},
        {"free, below the minimum", Caps({FREE, FREE}, {64, 64}, {1024, 768}), {16, 8}, {64, 64}},
        {"free, per axis", Caps({FREE, FREE}, {64, 64}, {1024, 768}), {2000, 10}, {1024, 64}},
        // The minimum wins over a maximum below it.
        {"free, limits crossed", Caps({FREE, FREE}, {100, 100}, {50, 50}), {75, 75}, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a free surface the request is cut to the maximum first and then raised to the
        // minimum, each axis by itself: 2000 by 10 within 64..1024 and 64..768 becomes 1024 by 64.
        // With crossed limits 75 is cut to 50 and then raised to 100, so the order of the two
        // steps matters.
        EXPECT_EQ(Rules::ChooseExtent(c.caps, c.request.width, c.request.height), c.extent);
    }
}

// One image more than the minimum is asked for, then capped at the maximum. A maximum of zero
// means no limit and must not be used as a cap: 2..0 gives 3, while 3..3 gives 3 and not 4.
TEST(SwapchainRules, ImageCountIsOneAboveTheMinimumWithinTheMaximum) {
    struct Case {
        u32 min, max, count;
    };
    for (const Case& c : {Case{2, 0, 3}, Case{3, 0, 4}, Case{3, 3, 3}, Case{2, 8, 3}, Case{1, 1, 1},
                          Case{4, 5, 5}}) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        vk::SurfaceCapabilitiesKHR caps{};
        caps.minImageCount = c.min;
        caps.maxImageCount = c.max;
        EXPECT_EQ(Rules::ChooseImageCount(caps), c.count);
    }
}

TEST(SwapchainRules, TransformAndCompositeAlphaPreferIdentityAndOpaque) {
    using T = vk::SurfaceTransformFlagBitsKHR;
    using A = vk::CompositeAlphaFlagBitsKHR;
    vk::SurfaceCapabilitiesKHR caps{};
    // The current transform differs from identity, so the first check shows that identity wins
    // because it is supported, not because it is current.
    caps.currentTransform = T::eRotate90;
    caps.supportedTransforms = T::eIdentity | T::eRotate90;
    caps.supportedCompositeAlpha = A::eOpaque | A::ePreMultiplied;
    EXPECT_EQ(Rules::ChooseTransform(caps), T::eIdentity);
    EXPECT_EQ(Rules::ChooseCompositeAlpha(caps), A::eOpaque);
    // Identity is no longer supported, so the result falls back to the rotation, which is the
    // current transform.
    caps.supportedTransforms = T::eRotate90;
    // Without opaque, inherit is taken ahead of premultiplied alpha, although both are supported.
    caps.supportedCompositeAlpha = A::ePreMultiplied | A::eInherit;
    EXPECT_EQ(Rules::ChooseTransform(caps), T::eRotate90);
    EXPECT_EQ(Rules::ChooseCompositeAlpha(caps), A::eInherit);
}

// The two calls read the same result differently in the rows for a lost surface and an unknown
// error, which is why each has its own function. Timeout and not-ready count as fatal for both,
// though Vulkan does not class them as errors.
TEST(SwapchainRules, AcquireAndPresentResults) {
    using R = vk::Result;
    struct Case {
        R result;
        ResultAction acquire;
        ResultAction present;
    };
    const Case cases[] = {
        {R::eSuccess, ResultAction::Continue, ResultAction::Continue},
        {R::eSuboptimalKHR, ResultAction::Recreate, ResultAction::Recreate},
        {R::eErrorOutOfDateKHR, ResultAction::Recreate, ResultAction::Recreate},
        // A lost surface can be made again before the next acquire; at present it is fatal.
        {R::eErrorSurfaceLostKHR, ResultAction::Recreate, ResultAction::Stop},
        {R::eErrorUnknown, ResultAction::Recreate, ResultAction::Stop},
        {R::eTimeout, ResultAction::Stop, ResultAction::Stop},
        {R::eNotReady, ResultAction::Stop, ResultAction::Stop},
        {R::eErrorDeviceLost, ResultAction::Stop, ResultAction::Stop},
        {R::eErrorOutOfHostMemory, ResultAction::Stop, ResultAction::Stop},
    };
    for (const Case& c : cases) {
        // Names the result in a failure message, since the rows have no name of their own.
        SCOPED_TRACE(vk::to_string(c.result));
        EXPECT_EQ(Rules::AcquireAction(c.result), c.acquire);
        EXPECT_EQ(Rules::PresentAction(c.result), c.present);
    }
}

} // namespace
