// Shaders that a pass refuses, or that must end in the assertion stop, each run in a forked child.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/refusal.h"

namespace Shader::Optimization::Test {

struct StopCase {
    const char* name;
    std::function<void(ResourceShader&)> build;
    std::string reason; // in the log, after the stop's first line
};

// Builds each case's shader, runs `passes` over it and expects exit code 23 with the reason.
inline void ExpectStops(const std::vector<StopCase>& cases,
                        const std::function<void(ResourceShader&)>& passes) {
    for (const StopCase& stop : cases) {
        const auto result = orvex::test::RunForked([&] {
            ResourceShader s;
            stop.build(s);
            passes(s);
        });
        EXPECT_EQ(result.exit_code, 23) << stop.name << "\n" << result.err;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed"), std::string::npos)
            << stop.name;
        EXPECT_NE(result.err.find(stop.reason), std::string::npos)
            << stop.name << ": missing\n" << stop.reason << "\nin\n" << result.err;
    }
}

// Builds each case's shader and runs `passes` over it: they must refuse it with the reason.
inline void ExpectRefusals(const std::vector<StopCase>& cases,
                           const std::function<void(ResourceShader&)>& passes) {
    for (const StopCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const auto result = orvex::test::RunRefusable([&] {
            ResourceShader s;
            refusal.build(s);
            passes(s);
        });
        EXPECT_EQ(result.exit_code, orvex::test::RefusedExitCode) << result.err;
        EXPECT_EQ(result.out, refusal.reason);
    }
}

} // namespace Shader::Optimization::Test
