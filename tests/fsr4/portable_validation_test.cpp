// Validation, issue names and result mappings of the portable FSR 3 layer: plain records, no device.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fsr4/ffx_vk_portable.h"
#include "fsr4/ffx_vk_portable_internal.h"
#include "tests/fsr4/portable_records.h"

namespace {

using namespace Fsr3Test;

// Comparisons with NaN are false, so a range check alone can let it through or report it,
// depending on how it is written. The rows that use it expect the non-finite issue and no range
// issue beside it.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
// Any non-null value serves for the command buffer check. It is const and not constexpr because a
// reinterpret_cast is not allowed in a constant expression.
const VkCommandBuffer CMD = reinterpret_cast<VkCommandBuffer>(0x1000);

// The names of the bits of a mask, in bit order, as the upscaler prints them.
std::string Names(uint64_t mask) {
    // The loop would leave an empty string for 0, so the word is returned here.
    if (mask == 0) {
        return "none";
    }
    std::string names;
    // Walks all 64 bits, so a bit without a name shows up as "unknown" in a failure instead of
    // being lost. A mask of 20 (4 + 16) becomes "zero extent, output size exceeds maximum".
    for (int bit = 0; bit < 64; ++bit) {
        if (mask & (1ull << bit)) {
            // The separator goes in front of every name but the first, so there is no trailing
            // comma to remove.
            names += names.empty() ? "" : ", ";
            names += ffxVkPortableValidationIssueName(1ull << bit);
        }
    }
    return names;
}

// Named issues are the single bits from 1 to 16384 (1 << 14). The name function takes one bit at a
// time: 3, which is two valid bits together, gives "unknown", as do 1 << 15 and the top bit. This
// is why Names splits a mask before asking.
TEST(Fsr3PortableValidation, IssueNamesOfEachBitNoneAndUnknown) {
    const struct {
        uint64_t issue;
        const char* name;
    } cases[] = {
        {0, "none"},
        {1, "struct size"},
        {2, "null handle"},
        {4, "zero extent"},
        {8, "render size exceeds maximum"},
        {16, "output size exceeds maximum"},
        {32, "resource too small"},
        {64, "resource format undefined"},
        {128, "resource usage"},
        {256, "non-finite value"},
        {512, "frame time"},
        {1024, "pre-exposure"},
        {2048, "sharpness"},
        {4096, "camera"},
        {8192, "interpolation rectangle"},
        {16384, "luminance range"},
        {3, "unknown"},
        {32768, "unknown"},
        {1ull << 63, "unknown"},
    };
    for (const auto& c : cases) {
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(ffxVkPortableValidationIssueName(c.issue), c.name) << c.issue;
    }
}

// Each row changes a valid record and lists the complete set of issues expected, so an additional
// issue fails the row just like a missing one. A render size above the display on either axis
// counts as "output size exceeds maximum". That is why a display height of 0 gives two issues: the
// extent is zero, and 720 is above it.
TEST(Fsr3PortableValidation, UpscaleCreateInfo) {
    using Mutate = std::function<void(FfxVkPortableUpscaleCreateInfo&)>;
    const struct {
        const char* what;
        // A std::function lets rows with different lambdas share one array. The lambdas take auto&
        // and get the record type from this signature.
        Mutate mutate;
        std::string issues;
    } cases[] = {
        {"valid", [](auto&) {}, "none"},
        {"render equal to display", [](auto& c) { c.maxRenderSize = c.displaySize; }, "none"},
        {"1920x1080 maximum onto a 1280x720 display",
         [](auto& c) {
             // Both sizes are valid alone; only their relation is wrong, as 1920 > 1280 and 1080 >
             // 720.
             c.maxRenderSize = {1920, 1080};
             c.displaySize = {1280, 720};
         },
         "output size exceeds maximum"},
        {"render taller than display", [](auto& c) { c.maxRenderSize.height = 1081; }, "output size exceeds maximum"},
        {"zero render width", [](auto& c) { c.maxRenderSize.width = 0; }, "zero extent"},
        {"zero display height", [](auto& c) { c.displaySize.height = 0; },
         "zero extent, output size exceeds maximum"},
        {"short record", [](auto& c) { c.structSize = 23; }, "struct size"},
        {"short record with zero sizes",
         [](auto& c) {
             // A record that is too short is not read any further, so the zero display size set
             // below must not add "zero extent".
             c.structSize = 8;
             c.displaySize = {0, 0};
         },
         "struct size"},
        {"flags above 255 are not an issue", [](auto& c) { c.flags = 256; }, "none"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a change made by one row can't leak into the next.
        FfxVkPortableUpscaleCreateInfo info = UpscaleCreateInfo();
        c.mutate(info);
        EXPECT_EQ(Names(ffxVkPortableValidateUpscaleCreateInfo(&info)), c.issues) << c.what;
    }
    // A null pointer is reported like a record of the wrong size, and the call must return without
    // reading through it.
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(nullptr), FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE);
}

// Required images are checked against the size they serve: inputs against the render size, output
// against the upscale size. Optional ones are skipped while their handle is null, but their
// structSize is still checked. An exposure image only has to be at least 1x1, whereas a reactive
// mask of 640x720 fails against a render size of 1280x720.
TEST(Fsr3PortableValidation, UpscaleDispatchInfo) {
    using Mutate = std::function<void(FfxVkPortableUpscaleDispatchInfo&)>;
    const struct {
        const char* what;
        Mutate mutate;
        std::string issues;
        // Left out by most rows and then 0. The infinite depth flag changes the camera check: near
        // equal to far is an issue without it and passes with it.
        uint32_t create_flags = 0;
    } cases[] = {
        {"valid", [](auto&) {}, "none"},
        {"short record", [](auto& d) { d.structSize = 431; }, "struct size"},
        {"null command buffer", [](auto& d) { d.commandBuffer = VK_NULL_HANDLE; }, "null handle"},
        {"zero render width", [](auto& d) { d.renderSize.width = 0; }, "zero extent"},
        {"zero upscale height", [](auto& d) { d.upscaleSize.height = 0; }, "zero extent"},
        {"render above maximum",
         [](auto& d) {
             d.renderSize.width = 1281;
             // The three inputs grow along with the render size. At their old width of 1280 they
             // would also be reported as too small for 1281.
             d.color.width = d.depth.width = d.motionVectors.width = 1281;
         },
         "render size exceeds maximum"},
        {"upscale above display",
         [](auto& d) {
             d.upscaleSize.height = 1090;
             // The output grows too, for the same reason: 1090 is above the display height of
             // 1080, and an output of 1080 would add "resource too small".
             d.output.height = 1090;
         },
         "output size exceeds maximum"},
        {"colour of a short record only reports its size",
         [](auto& d) {
             // With a short structSize the rest of that image record is not looked at, so the null
             // handle and undefined format set below stay unreported.
             d.color.structSize = 47;
             d.color.image = VK_NULL_HANDLE;
             d.color.format = VK_FORMAT_UNDEFINED;
         },
         "struct size"},
        {"null depth", [](auto& d) { d.depth.image = VK_NULL_HANDLE; }, "null handle"},
        {"undefined motion format", [](auto& d) { d.motionVectors.format = VK_FORMAT_UNDEFINED; },
         "resource format undefined"},
        {"colour smaller than the render size", [](auto& d) { d.color.width = 1279; }, "resource too small"},
        {"output of height 0", [](auto& d) { d.output.height = 0; }, "resource too small"},
        {"output not storage", [](auto& d) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, "resource usage"},
        {"colour not sampled", [](auto& d) { d.color.usage = VK_IMAGE_USAGE_STORAGE_BIT; }, "resource usage"},
        {"depth of state 9", [](auto& d) { d.depth.state = static_cast<FfxVkPortableImageState>(9); },
         "resource usage"},
        {"depth of state 8 (present)", [](auto& d) { d.depth.state = FFX_VK_PORTABLE_STATE_PRESENT; }, "none"},
        {"motion without mips", [](auto& d) { d.motionVectors.mipLevels = 0; }, "resource usage"},
        {"colour of two layers", [](auto& d) { d.color.arrayLayers = 2; }, "resource usage"},
        {"output without aspect", [](auto& d) { d.output.aspectMask = 0; }, "resource usage"},
        {"optional slots of size 48 and no image pass", [](auto&) {}, "none"},
        {"optional slots of size 0 report struct size",
         [](auto& d) { d.exposure.structSize = d.reactiveMask.structSize = d.transparencyAndCompositionMask.structSize = 0; },
         "struct size"},
        {"exposure of 1x1",
         [](auto& d) { d.exposure = Image(FakeHandle(0x90), VK_FORMAT_R32G32_SFLOAT, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT); },
         "none"},
        {"exposure of width 0",
         [](auto& d) { d.exposure = Image(FakeHandle(0x90), VK_FORMAT_R32G32_SFLOAT, 0, 1, VK_IMAGE_USAGE_SAMPLED_BIT); },
         "resource too small"},
        {"reactive mask below render size",
         [](auto& d) { d.reactiveMask = Image(FakeHandle(0x91), VK_FORMAT_R8_UNORM, 640, 720, VK_IMAGE_USAGE_SAMPLED_BIT); },
         "resource too small"},
        {"transparency mask not sampled, format undefined",
         [](auto& d) {
             // Two issues of one image are reported together. The size of 1280x720 matches the
             // render size, which keeps "resource too small" out of the result.
             d.transparencyAndCompositionMask =
                 Image(FakeHandle(0x92), VK_FORMAT_UNDEFINED, 1280, 720, VK_IMAGE_USAGE_STORAGE_BIT);
         },
         "resource format undefined, resource usage"},
        {"NaN frame time reports only non-finite", [](auto& d) { d.frameTimeDelta = NaN; }, "non-finite value"},
        {"NaN pre-exposure and sharpness",
         [](auto& d) { d.preExposure = d.sharpness = NaN; }, "non-finite value"},
        {"NaN near and far",
         [](auto& d) { d.cameraNear = d.cameraFar = NaN; }, "non-finite value"},
        {"NaN field of view", [](auto& d) { d.cameraFovAngleVertical = NaN; }, "non-finite value"},
        {"infinite jitter", [](auto& d) { d.jitterOffsetX = Inf; }, "non-finite value"},
        {"infinite motion scale", [](auto& d) { d.motionVectorScaleY = -Inf; }, "non-finite value"},
        {"frame time 0", [](auto& d) { d.frameTimeDelta = 0; }, "frame time"},
        {"pre-exposure negative", [](auto& d) { d.preExposure = -1; }, "pre-exposure"},
        {"sharpness above 1", [](auto& d) { d.sharpness = 1.01f; }, "sharpness"},
        {"sharpness 1 and 0 pass", [](auto& d) { d.sharpness = 1.0f; }, "none"},
        {"sharpness below 0", [](auto& d) { d.sharpness = -0.01f; }, "sharpness"},
        {"near 0.1 far 3000", [](auto&) {}, "none"},
        {"near equal to far", [](auto& d) { d.cameraFar = d.cameraNear; }, "camera"},
        {"near equal to far with an infinite far plane", [](auto& d) { d.cameraFar = d.cameraNear; }, "none",
         FFX_VK_PORTABLE_CREATE_DEPTH_INFINITE},
        {"near beyond far (reversed depth) with an infinite far plane",
         [](auto& d) {
             // Near and far are swapped, as with reversed depth. The infinite depth flag of this
             // row makes the pair acceptable.
             d.cameraNear = 3000;
             d.cameraFar = 0.1f;
         },
         "none", FFX_VK_PORTABLE_CREATE_DEPTH_INFINITE},
        {"near 0", [](auto& d) { d.cameraNear = 0; }, "camera"},
        {"field of view pi", [](auto& d) { d.cameraFovAngleVertical = 3.1415927f; }, "camera"},
        {"field of view 0", [](auto& d) { d.cameraFovAngleVertical = 0; }, "camera"},
        {"metres factor 0", [](auto& d) { d.viewSpaceToMetersFactor = 0; }, "camera"},
    };
    for (const auto& c : cases) {
        // The flags have to be in the create info, because the dispatch is judged by the depth
        // convention declared there.
        const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo(1280, 720, 1920, 1080, c.create_flags);
        FfxVkPortableUpscaleDispatchInfo d = UpscaleDispatch(create, CMD);
        c.mutate(d);
        // Names turns the mask into words, so a failure prints the issues themselves instead of a
        // number.
        EXPECT_EQ(Names(ffxVkPortableValidateUpscaleDispatchInfo(&create, &d)), c.issues) << c.what;
    }
}

// Covers the order of the checks: the create info is judged first, and its own issues are returned
// when it is not usable.
TEST(Fsr3PortableValidation, UpscaleDispatchStartsFromTheCreateInfo) {
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleDispatchInfo d = UpscaleDispatch(create, CMD);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, nullptr), FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE);
    // Without a usable create info nothing of the dispatch is checked against it.
    d.commandBuffer = VK_NULL_HANDLE;
    // The dispatch has a null command buffer by now. Getting the struct size issue alone shows
    // that the missing create info ended the check before the dispatch was looked at.
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(nullptr, &d), FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE);
    FfxVkPortableUpscaleCreateInfo bad = UpscaleCreateInfo(1920, 1080, 1280, 720);
    // Built from a different create info so that the dispatch fits within bad on its own: render
    // 1280x720 is below 1920x1080, and upscale 1280x720 equals the display. The reported issue can
    // then only come from bad, whose render size is above its display size.
    d = UpscaleDispatch(UpscaleCreateInfo(1280, 720, 1280, 720), CMD);
    EXPECT_EQ(Names(ffxVkPortableValidateUpscaleDispatchInfo(&bad, &d)), "output size exceeds maximum");
}

// Follows the same size rules as the upscaler's create info and also requires both formats to be
// defined. One axis is enough to fail: 1920x1200 has the width of the display, but 1200 is above
// 1080. A display of 0x0 gives "zero extent" once, since an issue is a bit and not a count.
TEST(Fsr3PortableValidation, FrameGenerationCreateInfo) {
    using Mutate = std::function<void(FfxVkPortableFrameGenerationCreateInfo&)>;
    const struct {
        const char* what;
        Mutate mutate;
        std::string issues;
    } cases[] = {
        {"valid", [](auto&) {}, "none"},
        {"short record", [](auto& c) { c.structSize = 31; }, "struct size"},
        {"undefined source format", [](auto& c) { c.interpolationSourceFormat = VK_FORMAT_UNDEFINED; },
         "resource format undefined"},
        {"undefined output format", [](auto& c) { c.outputFormat = VK_FORMAT_UNDEFINED; },
         "resource format undefined"},
        {"render above display", [](auto& c) { c.maxRenderSize = {1920, 1200}; }, "output size exceeds maximum"},
        {"zero display", [](auto& c) { c.displaySize = {0, 0}; }, "zero extent, output size exceeds maximum"},
    };
    for (const auto& c : cases) {
        FfxVkPortableFrameGenerationCreateInfo info = FrameGenerationCreateInfo();
        c.mutate(info);
        EXPECT_EQ(Names(ffxVkPortableValidateFrameGenerationCreateInfo(&info)), c.issues) << c.what;
    }
    // Null is again reported as a struct size issue.
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(nullptr), FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE);
}

// Shares the camera, frame time and image rules with the upscale dispatch and adds luminance. The
// minimum must not be negative and must stay below the maximum, so 1000 against 1000 fails. A
// transfer function of 3 is reported under "luminance range" too, while 2 is accepted.
TEST(Fsr3PortableValidation, FrameGenerationPrepareInfo) {
    using Mutate = std::function<void(FfxVkPortableFrameGenerationPrepareInfo&)>;
    const struct {
        const char* what;
        Mutate mutate;
        std::string issues;
        // Set only by the row that needs the infinite depth flag; 0 elsewhere.
        uint32_t create_flags = 0;
    } cases[] = {
        {"valid", [](auto&) {}, "none"},
        {"short record", [](auto& p) { p.structSize = 231; }, "struct size"},
        {"null command buffer", [](auto& p) { p.commandBuffer = VK_NULL_HANDLE; }, "null handle"},
        {"zero render height", [](auto& p) { p.renderSize.height = 0; }, "zero extent"},
        {"render above maximum",
         [](auto& p) {
             p.renderSize.width = 1300;
             // Depth and motion vectors widen with the render size, so that 1300 against the
             // maximum of 1280 is the single issue.
             p.depth.width = p.motionVectors.width = 1300;
         },
         "render size exceeds maximum"},
        {"depth too small", [](auto& p) { p.depth.height = 700; }, "resource too small"},
        {"motion of a short record", [](auto& p) { p.motionVectors.structSize = 0; }, "struct size"},
        {"NaN luminance", [](auto& p) { p.maxLuminance = NaN; }, "non-finite value"},
        {"NaN frame time", [](auto& p) { p.frameTimeDelta = NaN; }, "non-finite value"},
        {"frame time negative", [](auto& p) { p.frameTimeDelta = -1; }, "frame time"},
        {"minimum luminance equal to the maximum", [](auto& p) { p.minLuminance = p.maxLuminance; },
         "luminance range"},
        {"negative minimum luminance", [](auto& p) { p.minLuminance = -0.5f; }, "luminance range"},
        {"transfer function 2 (scRGB)", [](auto& p) { p.backBufferTransferFunction = 2; }, "none"},
        {"transfer function 3", [](auto& p) { p.backBufferTransferFunction = 3; }, "luminance range"},
        {"near equal to far", [](auto& p) { p.cameraNear = p.cameraFar; }, "camera"},
        {"near equal to far with an infinite far plane", [](auto& p) { p.cameraNear = p.cameraFar; }, "none",
         FFX_VK_PORTABLE_CREATE_DEPTH_INFINITE},
    };
    for (const auto& c : cases) {
        const FfxVkPortableFrameGenerationCreateInfo create = FrameGenerationCreateInfo(c.create_flags);
        // The frame id of 1 plays no part in the expected issues.
        FfxVkPortableFrameGenerationPrepareInfo p = FrameGenerationPrepare(create, CMD, 1);
        c.mutate(p);
        EXPECT_EQ(Names(ffxVkPortableValidateFrameGenerationPrepareInfo(&create, &p)), c.issues) << c.what;
    }
}

// Here the images are measured against the dispatch's own display size and the rectangle has to
// lie inside it. A display width of 2000 is above the created 1920 and also makes the 1920 wide
// images too small, but the rectangle still fits. A display of 0x0 does the reverse: no image is
// too small for it, yet the rectangle no longer fits.
TEST(Fsr3PortableValidation, FrameGenerationDispatchInfo) {
    using Mutate = std::function<void(FfxVkPortableFrameGenerationDispatchInfo&)>;
    const struct {
        const char* what;
        Mutate mutate;
        std::string issues;
    } cases[] = {
        {"valid", [](auto&) {}, "none"},
        {"short record", [](auto& d) { d.structSize = 279; }, "struct size"},
        {"null command buffer", [](auto& d) { d.commandBuffer = VK_NULL_HANDLE; }, "null handle"},
        {"display above the create info's", [](auto& d) { d.displaySize.width = 2000; },
         "output size exceeds maximum, resource too small"},
        {"zero display", [](auto& d) { d.displaySize = {0, 0}; }, "zero extent, interpolation rectangle"},
        {"rectangle of width 0", [](auto& d) { d.interpolationRect.width = 0; }, "interpolation rectangle"},
        {"rectangle at a negative x", [](auto& d) { d.interpolationRect.x = -1; }, "interpolation rectangle"},
        {"rectangle past the display",
         [](auto& d) {
             // The height is still 1080, so the lower edge lands on 1 + 1080 = 1081, one past the
             // display. The next row touches the edges exactly (100 + 1820 = 1920 and 100 + 980 =
             // 1080) and passes.
             d.interpolationRect.y = 1;
         },
         "interpolation rectangle"},
        {"rectangle inside the display",
         [](auto& d) { d.interpolationRect = {100, 100, 1820, 980}; }, "none"},
        {"present colour without transfer source", [](auto& d) { d.presentColor.usage = VK_IMAGE_USAGE_SAMPLED_BIT; },
         "resource usage"},
        {"a HUD-less image is the source when given",
         [](auto& d) {
             // This usage is an issue when the present colour is the source, as the row above
             // shows. With a HUD-less image given, the source usage is demanded of that image
             // instead.
             d.presentColor.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
             d.hudlessColor = Image(FakeHandle(0x99), VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, FG_SOURCE_USAGE);
         },
         "none"},
        {"a HUD-less image too small",
         [](auto& d) { d.hudlessColor = Image(FakeHandle(0x99), VK_FORMAT_R8G8B8A8_UNORM, 960, 1080, FG_SOURCE_USAGE); },
         "resource too small"},
        {"output not storage", [](auto& d) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, "resource usage"},
        {"distortion field too small",
         [](auto& d) {
             // Half the display on each axis. Unlike an exposure image, a distortion field has to
             // cover the display size.
             d.distortionField = Image(FakeHandle(0x9A), VK_FORMAT_R16G16_SFLOAT, 960, 540, VK_IMAGE_USAGE_SAMPLED_BIT);
         },
         "resource too small"},
        {"minimum luminance equal to the maximum", [](auto& d) { d.minLuminance = d.maxLuminance = 1; },
         "luminance range"},
        {"transfer function 3", [](auto& d) { d.backBufferTransferFunction = 3; }, "luminance range"},
        {"NaN near reports only non-finite", [](auto& d) { d.cameraNear = NaN; }, "non-finite value"},
        {"frame time 0", [](auto& d) { d.frameTimeDelta = 0; }, "frame time"},
        {"field of view too wide", [](auto& d) { d.cameraFovAngleVertical = 4; }, "camera"},
    };
    for (const auto& c : cases) {
        const FfxVkPortableFrameGenerationCreateInfo create = FrameGenerationCreateInfo();
        // The create info passes validation, so every issue found below belongs to the dispatch.
        FfxVkPortableFrameGenerationDispatchInfo d = FrameGenerationDispatch(create, CMD, 1);
        c.mutate(d);
        EXPECT_EQ(Names(ffxVkPortableValidateFrameGenerationDispatchInfo(&create, &d)), c.issues) << c.what;
    }
}

// Both mappings are many to one, so the original code can't be recovered from the layer's result.
// Codes the SDK mapping does not single out, such as 1 and 0xFFFFFFFF, become -7; only 0 becomes 0
// in this table.
TEST(Fsr3PortableResults, SdkAndVulkanErrorsMapOntoLayerResults) {
    using namespace FfxPortable;
    const struct {
        SdkResult sdk;
        FfxVkPortableResult layer;
    } sdk_cases[] = {
        {0, 0},           {0x80000000u, -1}, {0x80000001u, -7}, {0x80000002u, -4}, {0x80000003u, -7},
        {0x80000007u, -5}, {0x80000008u, -7}, {0x80000009u, -4}, {0x8000000Au, -4}, {0x8000000Bu, -4},
        {0x8000000Cu, -1}, {0x8000000Du, -7}, {0x8000000Eu, -5}, {0x8000000Fu, -7}, {1, -7},
        {0xFFFFFFFFu, -7},
    };
    for (const auto& c : sdk_cases) {
        // Prints the failing code in hexadecimal, the form used in the table.
        EXPECT_EQ(FromFfxResult(c.sdk), c.layer) << std::hex << c.sdk;
    }
    // Out of memory on host or device gives -5, a missing feature or format gives -6, and the
    // other errors listed share -3.
    const struct {
        VkResult vk;
        FfxVkPortableResult layer;
    } vk_cases[] = {
        {VK_ERROR_OUT_OF_HOST_MEMORY, -5},   {VK_ERROR_OUT_OF_DEVICE_MEMORY, -5},
        {VK_ERROR_FEATURE_NOT_PRESENT, -6},  {VK_ERROR_FORMAT_NOT_SUPPORTED, -6},
        {VK_ERROR_DEVICE_LOST, -3},          {VK_ERROR_INITIALIZATION_FAILED, -3},
        {VK_ERROR_TOO_MANY_OBJECTS, -3},
    };
    for (const auto& c : vk_cases) {
        EXPECT_EQ(FromVkResult(c.vk), c.layer) << c.vk;
    }
}

TEST(Fsr3PortableResults, ImageStatesBecomeSdkStates) {
    using namespace FfxPortable;
    // The index is the layer's state and the value is the SDK's. State 1 maps to 20, which is 4 +
    // 16, the values of states 2 and 4 combined. State 8 (present) is the last valid one, so the
    // entries for 9 and 10 expect the fallback of 1, the same value as state 0.
    const uint32_t expected[] = {1, 20, 4, 2, 16, 32, 256, 512, 128, 1, 1};
    for (uint32_t state = 0; state < std::size(expected); ++state) {
        EXPECT_EQ(SdkStateOf(state), expected[state]) << state;
    }
    // A value far outside the range must also fall back to 1, which would catch a table lookup
    // without a bounds check.
    EXPECT_EQ(SdkStateOf(0x7FFFFFFF), 1u);
}

} // namespace
