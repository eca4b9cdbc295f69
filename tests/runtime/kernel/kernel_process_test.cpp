// Kernel calls that end the process, run in guests through orvex: _exit passes its status after the
// exit report; debug exceptions and unwinding stop with 23; an unknown sysctl name stops with 21.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::RunChild;

// Runs each guest program in a child orvex process, because the calls under test end the process
// that makes them, and judges it by exit code and captured output. RunGuest builds the path from a
// bare name and limits the child to 60 seconds; ExpectReportAfter then checks that the exit report
// follows a given line.
ChildResult RunGuest(const std::string& name) {
    return RunChild(orvex::test::OrvexBinary(), {std::string(ORVEX_GUEST_DIR) + "/" + name + ".bin", "--cpu-only"},
                    {.timeout_seconds = 60});
}

// The exit report comes after `line` on stdout.
void ExpectReportAfter(const ChildResult& r, const std::string& line) {
    // Both later searches start here, so a report printed before `line` does not count; the order
    // of the two report lines between themselves is left open.
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Runtime: _init_env=", at), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Runtime: memory operations=", at), std::string::npos) << r.out;
}

TEST(KernelExit, GuestExitPassesItsStatusAfterTheReport) {
    const ChildResult r = RunGuest("kernel_calls");
    EXPECT_EQ(r.exit_code, 7) << "another status names the failing kernel call\n" << r.out << r.err;
    ExpectReportAfter(r, "Runtime: guest requested _exit(7)\n");
}

TEST(KernelKeys, DestructorsRunAsAGuestThreadEnds) {
    const ChildResult r = RunGuest("kernel_key_destructors");
    // 41 is 4 x 10 + 1: four calls of the re-arming destructor and one of the plain one.
    EXPECT_EQ(r.exit_code, 41) << "re-arming destructor calls x 10 + plain destructor calls\n" << r.out << r.err;
}

TEST(KernelExit, DebugExceptionStopsWith23) {
    const ChildResult r = RunGuest("kernel_debug_exception");
    EXPECT_EQ(r.exit_code, 23) << r.out << r.err;
    EXPECT_NE(r.err.find("STOP: guest raised debug exception code=0x1234 argument=0x55\n"), std::string::npos)
        << r.err;
    // The stop message is on stderr, so the first "Runtime: " on stdout serves as the anchor.
    ExpectReportAfter(r, "Runtime: ");
}

TEST(KernelExit, ExceptionUnwindingStopsWith23) {
    const ChildResult r = RunGuest("kernel_unwinding");
    EXPECT_EQ(r.exit_code, 23) << r.out << r.err;
    EXPECT_NE(r.err.find("STOP: guest C++ exception unwinding (sigreturn/__Ux86_64_setcontext) is not supported\n"),
              std::string::npos)
        << r.err;
    ExpectReportAfter(r, "Runtime: ");
}

TEST(KernelExit, UnknownSysctlStopsWith21) {
    const ChildResult r = RunGuest("kernel_unknown_sysctl");
    EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
    EXPECT_NE(r.err.find("STOP: unsupported sysctl mib 1 2 3\n"), std::string::npos) << r.err;
}

} // namespace
