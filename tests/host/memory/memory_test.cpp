// The host memory layer on its own: a private reservation stands in for the console range.
#include <cstring>

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/memory.h"

namespace {

constexpr uint64_t BASE = 0xE0'0000'0000ull;
constexpr uint64_t SIZE = 0x100'0000;
constexpr uint64_t PAGE = 0x4000;

uint8_t* At(uint64_t address) {
    return reinterpret_cast<uint8_t*>(address);
}

class HostMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host_memory_reserve(BASE, SIZE), 0);
        fd = host_memory_backing_create(16 * PAGE);
        ASSERT_GE(fd, 0);
        backing = static_cast<uint8_t*>(host_memory_backing_view(fd, 0, 16 * PAGE));
        ASSERT_NE(backing, nullptr);
    }
    // The reservation and the backing go, so that the next case reserves afresh.
    void TearDown() override {
        host_memory_unmap(At(BASE), SIZE);
        if (backing) host_memory_unmap(backing, 16 * PAGE);
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    uint8_t* backing = nullptr;
};

TEST_F(HostMemory, ViewsShareTheBackingAndReleasedRangesStayReserved) {
    EXPECT_EQ(host_memory_reserve(BASE + SIZE / 2, PAGE), EEXIST) << "the range is taken";
    ASSERT_EQ(host_memory_map_view(BASE, 2 * PAGE, fd, 4 * PAGE, HOST_PROT_READ | HOST_PROT_WRITE), 0);
    ASSERT_EQ(host_memory_map_view(BASE + 8 * PAGE, PAGE, fd, 5 * PAGE, HOST_PROT_READ), 0);
    At(BASE)[PAGE + 3] = 0x42;
    EXPECT_EQ(At(BASE + 8 * PAGE)[3], 0x42);
    EXPECT_EQ(backing[5 * PAGE + 3], 0x42);

    // Zeroing the backing clears every view of it.
    ASSERT_EQ(host_memory_zero(fd, 5 * PAGE, PAGE), 0);
    EXPECT_EQ(At(BASE)[PAGE + 3], 0);
    EXPECT_EQ(At(BASE + 8 * PAGE)[3], 0);

    // A released range is still ours: nothing else can be placed there.
    ASSERT_EQ(host_memory_release(BASE, 2 * PAGE), 0);
    EXPECT_EQ(host_memory_map_fixed_new(BASE, PAGE, HOST_PROT_READ), EEXIST);
    EXPECT_EQ(host_memory_protect(BASE + 8 * PAGE + 100, 1, HOST_PROT_READ | HOST_PROT_WRITE), 0)
        << "rounded to host pages";
    At(BASE + 8 * PAGE)[0] = 1;
    EXPECT_EQ(backing[5 * PAGE], 1);
}

TEST(HostMemoryLow, FixedNewRefusesOccupiedRanges) {
    void* anywhere = host_memory_map_anywhere(PAGE, HOST_PROT_READ | HOST_PROT_WRITE);
    ASSERT_NE(anywhere, nullptr);
    const uint64_t address = reinterpret_cast<uint64_t>(anywhere);
    EXPECT_EQ(host_memory_map_fixed_new(address, PAGE, HOST_PROT_READ), EEXIST);
    const uint64_t free_address = 0x9'0000'0000ull;
    ASSERT_EQ(host_memory_map_fixed_new(free_address, PAGE, HOST_PROT_READ | HOST_PROT_WRITE), 0);
    At(free_address)[0] = 5;
    EXPECT_EQ(At(free_address)[PAGE - 1], 0);
    EXPECT_EQ(host_memory_unmap(At(free_address), PAGE), 0);
    EXPECT_EQ(host_memory_unmap(anywhere, PAGE), 0);
}

} // namespace
