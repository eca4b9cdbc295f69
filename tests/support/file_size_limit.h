// Runs a call with the process's file-size limit lowered, as a full disk or a quota would cut a
// write short: writes past `bytes` fail with EFBIG instead of raising SIGXFSZ.
#pragma once

#include <csignal>
#include <cstdint>

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace orvex::test {

template <typename Call>
void WithFileSizeLimit(uint64_t bytes, Call&& call) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = before;
    lowered.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    call();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, handler);
}

} // namespace orvex::test
