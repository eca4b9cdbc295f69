// The error line of malformed input ends the process at once, whatever other threads are doing.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

TEST(RuntimeFail, EndsWithCode1WhileAnotherThreadWaits) {
    auto r = orvex::test::RunChild(ORVEX_FAIL_PROBE_PATH, {}, {.timeout_seconds = 30});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "waiter parked\n");
    EXPECT_EQ(r.err, "ERROR: probe failure\n");
}

TEST(RuntimeStops, EndAtOnceWhileAnotherThreadWaits) {
    orvex::test::TempDir dir;
    // A table of no sites for a 32-byte image: it cannot match the probe's 16 bytes.
    std::string table = "ORVEXI01";
    table += std::string("\x20\0\0\0\0\0\0\0", 8) + std::string(48, '\0');
    const std::string table_path = dir.Write("empty.table", table);
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        int exit_code;
        std::string out_tail;
    } cases[] = {
        {{"isa-mismatch", table_path}, {}, 20, "STOP: this CPU lacks movbe and no rewrite table matches the image\n"},
        {{"vulkan-smoke"}, {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}, {"VK_DRIVER_FILES", "/nonexistent/icd.json"}},
         1, ""},
    };
    for (const Case& c : cases) {
        auto r = orvex::test::RunChild(ORVEX_FAIL_PROBE_PATH, c.args, {.env = c.env, .timeout_seconds = 30});
        EXPECT_FALSE(r.timed_out) << c.args[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.rfind("waiter parked\n", 0), 0u) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail);
    }
}

} // namespace
