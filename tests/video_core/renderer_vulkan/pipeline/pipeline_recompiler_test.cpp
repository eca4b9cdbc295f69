// The pipeline cache with the recompiler behind its translator seam: a dispatch's GCN program
// becomes a module and a compute pipeline on the software driver.
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pm4_stream.h"
#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"

namespace {

using namespace LookupTest;

TEST(PipelineRecompiler, DispatchCompilesItsGcnProgramThroughTheRecompiler) {
    CacheEnv env;
    // A cache made without a factory of its own takes the recompiler.
    env.cache.reset();
    Vulkan::SetShaderTranslatorFactory({});
    env.cache = std::make_unique<Vulkan::PipelineCache>(SharedInstance(), env.env.scheduler,
                                                        *env.liverpool, 16);
    // Code the recompiler accepts: the program ends at its last word.
    GuestProgram program{0x4000};
    program.SetCodeWord(0, 0xBF800000); // s_nop
    program.SetCodeWord(1, 0xBF810000); // s_endpgm
    DispatchingRasterizer rasterizer{*env.cache};
    const u32 translations = env.translations.count.load();
    rasterizer.RunDispatches(*env.liverpool, program, 64, 1);
    ASSERT_EQ(rasterizer.pipelines.size(), 1u);
    ASSERT_NE(rasterizer.pipelines[0], nullptr);
    EXPECT_EQ(rasterizer.pipelines[0]->GetComputeKey(), Vulkan::PermutationHash(0x4000, 0));
    // The fixed translator of the fixture was not asked.
    EXPECT_EQ(env.translations.count.load(), translations);
}

} // namespace
