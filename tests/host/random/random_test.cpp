#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/random.h"

namespace {

bool all_zero(const unsigned char* bytes, size_t length) {
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

TEST(HostRandom, FillsWholeBuffersOfAnySize) {
    EXPECT_EQ(compat_random(nullptr, 0), 0);

    unsigned char a[64] = {}, b[64] = {};
    ASSERT_EQ(compat_random(a, sizeof a), 0);
    ASSERT_EQ(compat_random(b, sizeof b), 0);
    EXPECT_FALSE(std::equal(a, a + sizeof a, b));

    // More than the kernel returns in one call (32 MiB): the tail must be filled too.
    std::vector<unsigned char> large(40u << 20);
    ASSERT_EQ(compat_random(large.data(), large.size()), 0);
    EXPECT_FALSE(all_zero(large.data() + large.size() - 4096, 4096));
}

} // namespace
