#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "tests/support/child_process.h"

namespace {

constexpr int32_t EINVAL_CODE = static_cast<int32_t>(0x80020016);
constexpr int32_t ENOMEM_CODE = static_cast<int32_t>(0x8002000C);
constexpr int32_t EACCES_CODE = static_cast<int32_t>(0x8002000D);
constexpr int32_t EAGAIN_CODE = static_cast<int32_t>(0x80020023);
constexpr uint64_t PAGE = GUEST_PAGE;
constexpr int RW = GUEST_PROT_CPU_READ | GUEST_PROT_CPU_WRITE;

// Each test starts from the reserved range; what it allocates and maps is given back afterwards, so
// the tests also run one after another in one process.
class Memory : public ::testing::Test {
protected:
    void SetUp() override { runtime_memory_reserve(); }
    void TearDown() override {
        runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
        direct_unmap(reinterpret_cast<void*>(CONSOLE_RANGE_START), CONSOLE_RANGE_END - CONSOLE_RANGE_START);
        for (auto [offset, length] : allocated) direct_release(offset, length);
    }

    int64_t Allocate(uint64_t length, int64_t start = 0, uint64_t alignment = 0, int type = 0) {
        int64_t offset = -1;
        EXPECT_EQ(direct_allocate(start, static_cast<int64_t>(direct_size()), length, alignment, type, &offset), 0);
        allocated.push_back({offset, length});
        return offset;
    }

    uint8_t* MapDirect(int64_t offset, uint64_t length, uint64_t at = 0, int prot = RW) {
        void* address = reinterpret_cast<void*>(at);
        EXPECT_EQ(direct_map(&address, length, prot, at ? GUEST_MAP_FIXED : 0, offset, 0), 0);
        return static_cast<uint8_t*>(address);
    }

    std::vector<std::pair<int64_t, uint64_t>> allocated;
};

TEST_F(Memory, ViewsOfOneOffsetAliasAndTheBackingSeesGuestWrites) {
    const int64_t offset = Allocate(2 * PAGE);
    uint8_t* first = MapDirect(offset, 2 * PAGE);
    uint8_t* second = MapDirect(offset, 2 * PAGE);
    ASSERT_NE(first, second);
    first[PAGE + 5] = 0x5A;
    EXPECT_EQ(second[PAGE + 5], 0x5A);

    // A write through the backing bypasses a read-only guest protection and shows in both views.
    ASSERT_EQ(kernel_mprotect(second, 2 * PAGE, GUEST_PROT_CPU_READ), 0);
    const uint32_t value = 0xC0FFEE11;
    ASSERT_EQ(runtime_memory_write_backing(reinterpret_cast<uint64_t>(second) + 8, &value, sizeof(value)), 1);
    uint32_t seen_first, seen_second;
    std::memcpy(&seen_first, first + 8, 4);
    std::memcpy(&seen_second, second + 8, 4);
    EXPECT_EQ(seen_first, value);
    EXPECT_EQ(seen_second, value);
}

TEST_F(Memory, ReleasedDirectMemoryReadsZeroWhenMappedAgain) {
    const int64_t offset = Allocate(PAGE);
    uint8_t* view = MapDirect(offset, PAGE);
    std::memset(view, 0xAB, PAGE);
    ASSERT_EQ(direct_release(offset, PAGE), 0);
    allocated.clear();
    // The view is gone with the memory.
    EXPECT_EQ(runtime_memory_is_mapped(reinterpret_cast<uint64_t>(view), PAGE), 0);
    const int64_t again = Allocate(PAGE);
    EXPECT_EQ(again, offset);
    uint8_t* fresh = MapDirect(again, PAGE, reinterpret_cast<uint64_t>(view));
    EXPECT_EQ(fresh, view);
    for (uint64_t i = 0; i < PAGE; ++i) ASSERT_EQ(fresh[i], 0) << i;
}

TEST_F(Memory, LowMapPlacesReadWriteMemoryBelowTheConsoleRange) {
    auto* first = static_cast<uint8_t*>(runtime_low_map(100, 3));
    auto* second = static_cast<uint8_t*>(runtime_low_map(PAGE, 3));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_LT(reinterpret_cast<uint64_t>(second) + PAGE, CONSOLE_RANGE_START);
    EXPECT_GE(second - first, static_cast<long>(PAGE + 0x10000));
    first[PAGE - 1] = 1;
    second[0] = 2;
    EXPECT_EQ(runtime_low_map(0, 3), nullptr);
}

TEST(MemoryProcess, FixedMappingOutsideTheConsoleRangeStops) {
    for (const char* which : {"map-below", "map-above"}) {
        auto child = orvex::test::RunChild(ORVEX_MEMORY_PROBE_PATH, {which});
        EXPECT_EQ(child.exit_code, 21) << which << child.err;
        EXPECT_NE(child.err.find("STOP: guest range outside the reservation failed at "), std::string::npos)
            << child.err;
        EXPECT_EQ(child.out.find("mapped 0x"), std::string::npos);
    }
}

TEST(MemoryProcess, BudgetFromTheEnvironment) {
    const struct {
        const char* value;
        unsigned long long mib;
    } cases[] = {
        {nullptr, 5056}, {"5055", 5056}, {"5056", 5056}, {"8192", 8192},  {"16384", 16384},
        {"16385", 5056}, {"0", 5056},    {"abc", 5056},  {"-6000", 5056},
    };
    for (const auto& c : cases) {
        orvex::test::ChildOptions options;
        options.env["ORVEX_DMEM_MB"] = c.value ? std::optional<std::string>(c.value) : std::nullopt;
        auto child = orvex::test::RunChild(ORVEX_MEMORY_PROBE_PATH, {"budget"}, options);
        EXPECT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(child.out, "budget=" + std::to_string(c.mib << 20) + "\n") << (c.value ? c.value : "unset");
    }
}

} // namespace
