// The command line and the early start-up steps of the orvex program, run as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "tests/support/boot_writer.h"
#include "tests/support/child_process.h"

using orvex::test::ChildOptions;
using orvex::test::OrvexBinary;
using orvex::test::RunChild;

namespace {

// Starts the orvex program with various arguments and environments and checks its exit code and
// what it prints. The command line tests end at a refusal or in a mode that only reports on the
// processor. The start-up tests pass a loadable boot file and take away the display, so a run that
// gets through the earlier steps ends in the GPU step with exit code 23. That stop serves as proof
// that the steps before it let the run continue.
const std::string usage_tail =
    " boot.bin [--cpu-only] [--strict-imports] [--check-imports] [--content-profile file] [--app0 dir] "
    "[--user dir] [--patches file] [--isa-rewrite file] [--mount guest=host]... [--timeout seconds] | "
    "--vulkan-only | --cpu-features | --gamepad\n";

// Numbers the guest paths from 0, so mounts(9) ends with /m8=/tmp, the first one over the limit of
// 8.
std::vector<std::string> mounts(int count) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        args.push_back("--mount");
        args.push_back("/m" + std::to_string(i) + "=/tmp");
    }
    return args;
}

// A valid boot file whose game never runs: start-up reaches the GPU step after loading it.
const std::string& valid_boot() {
    // Both statics are made on the first call and last until the test program ends, so the tests
    // share one file and its folder is not removed between them.
    static orvex::test::TempDir dir;
    static const std::string path = dir.Write("boot.bin", orvex::test::SerializeBoot(orvex::test::MinimalBoot(2)));
    return path;
}

// Asks the runtime's own CPU checks inside the test process, so the expected report follows the
// machine the tests run on. The text they write is not used, only whether both return 0.
bool host_cpu_complete() {
    CpuFeatureWords words;
    cpu_feature_words(&words);
    char text[cpu_text_capacity];
    return cpu_missing_fatal(&words, text, sizeof text) == 0 && cpu_missing_rewritable(&words, text, sizeof text) == 0;
}

TEST(StartupCommandLine, NoArgumentPrintsUsageAndExits1) {
    auto r = RunChild(OrvexBinary(), {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Usage: " + OrvexBinary() + usage_tail);
    EXPECT_EQ(r.out, "");
}

TEST(StartupCommandLine, RefusalsExit1WithTheirLine) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<std::string> nine = mounts(9);
    nine.insert(nine.begin(), "boot.bin");
    std::vector<std::string> eight_then_bad = mounts(8);
    eight_then_bad.insert(eight_then_bad.begin(), "boot.bin");
    // The whole of stderr is compared, so a refused option must be the only complaint, with
    // nothing about the boot file. An option that lacks its value is reported as unknown, and
    // option names are case-sensitive.
    const Case cases[] = {
        {{"boot.bin", "--frobnicate"}, "Unknown option: --frobnicate\n"},
        {{"boot.bin", "--CPU-ONLY"}, "Unknown option: --CPU-ONLY\n"},
        {{"boot.bin", "--cpu-only", "--app0"}, "Unknown option: --app0\n"},
        {{"boot.bin", "--mount"}, "Unknown option: --mount\n"},
        {{"boot.bin", "--timeout"}, "Unknown option: --timeout\n"},
        {nine, "Bad --mount (guest=host, at most 8): /m8=/tmp\n"},
        {{"boot.bin", "--mount", "nohost"}, "Bad --mount (guest=host, at most 8): nohost\n"},
        {{"boot.bin", "--mount", "=/tmp"}, "Bad --mount (guest=host, at most 8): =/tmp\n"},
        {{"boot.bin", "--mount", "/data="}, "Bad --mount (guest=host, at most 8): /data=\n"},
    };
    for (const Case& c : cases) {
        auto r = RunChild(OrvexBinary(), c.args);
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(StartupCommandLine, CpuFeaturesReportsTheProcessor) {
    auto r = RunChild(OrvexBinary(), {"--cpu-features"});
    // The mode exits with 0 even when features are missing; only the printed line tells the two
    // results apart.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    if (host_cpu_complete()) {
        EXPECT_EQ(r.out, "CPU: complete\n");
    } else {
        EXPECT_EQ(r.out.rfind("CPU: missing ", 0), 0u) << r.out;
    }
}

TEST(StartupCommandLine, SkippedCpuCheckIsComplete) {
    // With the check switched off the answer must be "complete" on any host, so host_cpu_complete
    // is not consulted here.
    auto r = RunChild(OrvexBinary(), {"--cpu-features"}, {.env = {{"ORVEX_CPU_CHECK", "0"}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "CPU: complete\n");
}

TEST(StartupCommandLine, ModesNeedExactlyOneArgument) {
    // With more arguments the first one is the boot file, and the rest are options.
    auto r = RunChild(OrvexBinary(), {"--cpu-features", "--gamepad"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Unknown option: --gamepad\n");
}

// Without a display the GPU step cannot open its window, which ends the run in the assertion stop.
const ChildOptions no_display = {.env = {{"DISPLAY", std::nullopt},
                                         {"WAYLAND_DISPLAY", std::nullopt},
                                         {"SDL_VIDEODRIVER", std::nullopt}}};
// Matched only as the end of stderr, since the GPU log and earlier warnings may come before it.
const std::string gpu_stop = "STOP: GPU library assertion failed (see GPU log above)\n";

TEST(StartupSteps, GameRunWithoutADisplayStopsInTheGpuStep) {
    auto r = RunChild(OrvexBinary(), {valid_boot(), "--mount", "/a=/b", "--timeout", "5", "--user", "u"}, no_display);
    EXPECT_EQ(r.exit_code, 23);
    EXPECT_THAT(r.err, testing::EndsWith(gpu_stop));
    EXPECT_EQ(r.out.find("GPU: window"), std::string::npos) << r.out;
}

TEST(StartupSteps, MountGuestPartLongerThan63IsRefusedWithApp0Only) {
    // The guest part is the slash and 63 letters, 64 characters in all, which is one over the
    // limit.
    const std::string value = "/" + std::string(63, 'g') + "=/tmp";
    auto refused = RunChild(OrvexBinary(), {valid_boot(), "--app0", ".", "--mount", value});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Cannot mount " + value + ": guest path longer than 63 characters\n");

    // The same value without --app0 has to pass, which shows that the length is checked only when
    // an app folder is given.
    auto ignored = RunChild(OrvexBinary(), {valid_boot(), "--mount", value}, no_display);
    EXPECT_EQ(ignored.exit_code, 23) << "past the mounts, into the GPU step";
    EXPECT_THAT(ignored.err, testing::EndsWith(gpu_stop));
}

TEST(StartupSteps, StrictHandlesIsReportedUnavailableAndStartContinues) {
    // A copy, because the tests share no_display and the extra variable belongs to this run only.
    ChildOptions options = no_display;
    options.env["ORVEX_STRICT_HANDLES"] = "1";
    auto r = RunChild(OrvexBinary(), {valid_boot()}, options);
    EXPECT_EQ(r.exit_code, 23);
    EXPECT_NE(r.err.find("ORVEX_STRICT_HANDLES: policy not set ("), std::string::npos) << r.err;
    EXPECT_THAT(r.err, testing::EndsWith(gpu_stop));
}

} // namespace
