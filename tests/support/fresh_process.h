// For tests of settings that are read once per process: the current test runs again in a fresh
// process of this program, alone and with the given variables, where the setting is read first.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace orvex::test {

// True inside the fresh process, where the test goes on with its checks. In any other process it
// runs that one, expects the test to pass there and returns false.
inline bool RunsInFreshProcess(std::map<std::string, std::optional<std::string>> env) {
    constexpr const char* marker = "ORVEX_TEST_FRESH_PROCESS";
    if (std::getenv(marker) != nullptr) {
        return true;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    char self[4096] = {};
    EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    env[marker] = "1";
    const ChildResult child = RunChild(
        self, {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {.env = std::move(env), .timeout_seconds = 120});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
    return false;
}

} // namespace orvex::test
