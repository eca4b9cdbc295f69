// The overlay's two shaders as the build embeds them pass the SPIR-V validator.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

TEST(OverlayShaders, BothPassTheValidator) {
    for (const char* name : {"overlay_vert.spv", "overlay_frag.spv"}) {
        SCOPED_TRACE(name);
        std::string path = ORVEX_OVERLAY_SHADERS;
        path.append("/").append(name);
        const orvex::test::ChildResult result =
            orvex::test::RunChild(ORVEX_SPIRV_VAL, {"--target-env", "vulkan1.3", path});
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_FALSE(orvex::test::ReadFile(path).empty());
    }
}

} // namespace
