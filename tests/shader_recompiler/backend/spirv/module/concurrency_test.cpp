// Compile threads each build their own module at the same time: the builder keeps no shared state,
// so every thread gets the same words as a lone build.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/shader_recompiler/backend/spirv/module/test_modules.h"

namespace {

TEST(SpirvModuleThreads, ModulesBuiltInParallelMatchALoneBuild) {
    const std::vector<u32> expected = SpirvTest::BuildComputeModule();
    std::vector<std::vector<u32>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] {
            for (int i = 0; i < 20; ++i) {
                result = SpirvTest::BuildComputeModule();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

} // namespace
