// The one-line pass description the capture stores with each pass, from the facts begin rendering
// gathers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_frame_capture.h"

namespace {

using Vulkan::PassCensus;

// Feeds a handful of pass states to PassCensus::Format and compares each whole line with a
// literal, so a change in field order, separators or wording fails the test. The states build on
// one another: larger_depth copies full, while taller_depth and unknown copy bare. A new value in
// a base state therefore changes the text expected of its copies as well.
TEST(PassCensus, FormatsEveryFactInItsPlace) {
    PassCensus::State bare{};
    bare.raster_samples = 1;
    bare.area_width = 64;
    bare.area_height = 32;

    PassCensus::State full{};
    full.color_samples = {4, 4, 2};
    full.depth_samples = 4;
    full.raster_samples = 4;
    full.sample_mode = 1;
    full.sample_shading = 1;
    full.stencil_test = 1;
    full.stencil_write = 1;
    full.stencil_clear = 1;
    full.depth_clear = 2;
    full.depth_layout = "DepthStencilAttachmentOptimal";
    full.feedback_loop = 1;
    full.area_width = 1920;
    full.area_height = 1080;
    full.depth_width = 1920;
    full.depth_height = 1080;

    // Only the width differs from the area, 2048 against 1920, so the depth suffix has to appear
    // for a mismatch in one dimension.
    PassCensus::State larger_depth = full;
    larger_depth.depth_width = 2048;
    larger_depth.depth_height = 1080;
    larger_depth.sample_mode = 2;
    larger_depth.depth_clear = 1;

    // The same check for height alone: 64 against an area height of 32.
    PassCensus::State taller_depth = bare;
    taller_depth.depth_width = 64;
    taller_depth.depth_height = 64;
    taller_depth.sample_mode = 3;

    // Mode 4 and clear 3 lie past the values named in the other rows, and each must print as a
    // question mark.
    PassCensus::State unknown = bare;
    unknown.sample_mode = 4;
    unknown.depth_clear = 3;

    const struct {
        const char* name;
        PassCensus::State state;
        std::string text;
    } cases[] = {
        {"no colour targets print the digit 0", bare,
         "state samples c0 d0 r1 equal shading 0 | stencil t0 w0 c0 | zclear none | ds - | fb 0 | "
         "area 64x32"},
        {"a depth target of the area's size adds nothing", full,
         "state samples c4,4,2 d4 r4 mixed-amd shading 1 | stencil t1 w1 c1 | zclear htile | ds "
         "DepthStencilAttachmentOptimal | fb 1 | area 1920x1080"},
        {"a wider depth target", larger_depth,
         "state samples c4,4,2 d4 r4 mixed-nv shading 1 | stencil t1 w1 c1 | zclear register | ds "
         "DepthStencilAttachmentOptimal | fb 1 | area 1920x1080 (depth 2048x1080)"},
        {"a taller depth target", taller_depth,
         "state samples c0 d0 r1 forced-equal shading 0 | stencil t0 w0 c0 | zclear none | ds - | "
         "fb 0 | area 64x32 (depth 64x64)"},
        {"values without a name", unknown,
         "state samples c0 d0 r1 ? shading 0 | stencil t0 w0 c0 | zclear ? | ds - | fb 0 | area "
         "64x32"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(PassCensus::Format(c.state), c.text) << c.name;
    }
}

} // namespace
