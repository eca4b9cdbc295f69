// Cases that end the process or depend on its start: run in a fresh child each.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

using orvex::test::RunChild;

// One mapping starts below the range and the other crosses its upper end. The missing "mapped 0x"
// shows that the call never returned.
TEST(MemoryProcess, FixedMappingOutsideTheConsoleRangeStops) {
    for (const char* which : {"map-below", "map-above"}) {
        auto child = RunChild(ORVEX_MEMORY_PROBE_PATH, {which});
        EXPECT_EQ(child.exit_code, 21) << which << child.err;
        EXPECT_NE(child.err.find("STOP: guest range outside the reservation failed at "), std::string::npos)
            << child.err;
        EXPECT_EQ(child.out.find("mapped 0x"), std::string::npos) << child.out;
    }
}

TEST(MemoryProcess, AnOccupiedConsoleRangeStops) {
    auto child = RunChild(ORVEX_MEMORY_PROBE_PATH, {"occupied"});
    EXPECT_EQ(child.exit_code, 21) << child.err;
    // Searching backwards from position 0 matches only at the start, so nothing may be printed
    // before the message. The error number after it is left open.
    EXPECT_EQ(child.err.rfind("STOP: reserving the console address range failed at 0x1000000000 (+0xec00000000), "
                              "error ",
                              0),
              0u)
        << child.err;
    EXPECT_EQ(child.out, "");
}

// Values from 5056 to 16384 MiB are taken as they are; everything else, including text and
// negative numbers, gives 5056. Both limits are tested along with the values just outside them.
// For 8192 the probe must print 8192 << 20, or 8589934592.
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
        auto child = RunChild(ORVEX_MEMORY_PROBE_PATH, {"budget"}, options);
        EXPECT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(child.out, "budget=" + std::to_string(c.mib << 20) + "\n") << (c.value ? c.value : "unset");
    }
}

TEST(MemoryProcess, ToggleFileSetsTheMask) {
    orvex::test::TempDir dir;
    orvex::test::ChildOptions options;
    // Must name the same file as the probe's argument, since the probe writes the file that the
    // runtime watches.
    options.env["ORVEX_TOGGLE_FILE"] = dir / "toggle";
    auto child = RunChild(ORVEX_MEMORY_PROBE_PATH, {"toggle", dir / "toggle"}, options);
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out,
              "Runtime: disabled optimizations mask=0\n"
              "Runtime: disabled optimizations mask=5\n"
              "Runtime: disabled optimizations mask=0\n");
}

// The limit counts KiB, so it allows 64 GiB, while the range needs 0xec00000000 bytes, or 944 GiB.
// Because exec replaces the shell, the exit code and stderr come from the binary itself.
TEST(MemoryProcess, OrvexReservesTheRangeBeforeParsingOptions) {
    // With room for less than the console range, even a call without options stops at the reservation.
    auto child = RunChild("/bin/sh", {"-c", "ulimit -v 67108864 && exec \"$0\"", orvex::test::OrvexBinary()});
    EXPECT_EQ(child.exit_code, 21) << child.err;
    EXPECT_EQ(child.err.rfind("STOP: reserving the console address range failed at 0x1000000000 (+0x", 0), 0u) << child.err;
    EXPECT_EQ(child.err.find("Usage: "), std::string::npos) << child.err;
}

} // namespace
