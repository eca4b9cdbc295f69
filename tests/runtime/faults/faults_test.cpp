// Fatal reports as the process ends with them: guest programs through orvex, and the fault probe
// for the program's own faults, other threads, nested faults, libraries and frame chains.
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::RunChild;

// Each mode gets a child process of its own because a fatal report ends the process with it. A
// hang is cut off after 60 seconds instead of blocking the whole test run.
ChildResult RunProbe(const std::string& mode) {
    return RunChild(ORVEX_FAULT_PROBE, {mode}, {.timeout_seconds = 60});
}

ChildResult RunGuest(const std::string& name) {
    return RunChild(orvex::test::OrvexBinary(), {std::string(ORVEX_GUEST_DIR) + "/" + name + ".bin", "--cpu-only"},
                    {.timeout_seconds = 60});
}

// Splits at newlines without keeping them. A last line with no newline still counts, while a
// trailing newline adds no empty entry: "a\n\nb\n" gives "a", "" and "b", and empty text gives
// nothing.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Searching backwards from position 0 can only match at the start of the line, so a prefix that
// turns up in the middle of a line is not counted.
int CountLinesStarting(const std::string& text, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : Lines(text)) {
        count += line.rfind(prefix, 0) == 0;
    }
    return count;
}

// Exactly 16 lower-case digits: register values are expected padded with zeros to full width.
const std::string hex16 = "[0-9a-f]{16}";
const std::regex register_lines("  rax=" + hex16 + " rbx=" + hex16 + " rcx=" + hex16 + " rdx=" + hex16 +
                                "\n  rsi=" + hex16 + " rdi=" + hex16 + " rbp=" + hex16 + " rsp=" + hex16 + "\n");

// The report as a whole: its first line, the register lines right after it, and one report only.
void ExpectReport(const ChildResult& r, const std::string& first_line) {
    EXPECT_EQ(r.exit_code, 3) << r.err;
    // A failed ASSERT here leaves this helper only, so the calling test carries on with its next
    // check or case.
    ASSERT_EQ(CountLinesStarting(r.err, "Fault: "), 1) << r.err;
    const size_t at = r.err.find("Fault: ");
    const size_t line_end = r.err.find('\n', at);
    ASSERT_NE(line_end, std::string::npos) << r.err;
    // The pattern has to match the whole line, so callers spell out the thread suffix too and
    // escape the plus sign between module and offset.
    EXPECT_TRUE(std::regex_match(r.err.substr(at, line_end - at), std::regex(first_line))) << r.err;
    // The match results keep iterators into the searched string, so the rest of the text needs a
    // named variable that outlives them. Position 0 then proves that nothing stands between the
    // first line and the registers.
    const std::string after = r.err.substr(line_end + 1);
    std::smatch registers;
    EXPECT_TRUE(std::regex_search(after, registers, register_lines) && registers.position(0) == 0) << r.err;
}

const std::string thread_suffix = R"( \(thread [0-9]+\))";

TEST(FatalReport, WriteToAnUnboundDataImportNamesTheGuestInstructionAndWalksTheGuestFrames) {
    const ChildResult r = RunGuest("faults_data_write");
    ExpectReport(r, "Fault: write access to 0x[0-9a-f]+ at guest offset 0x[0-9a-f]+" + thread_suffix);
    // store() keeps no frame; update() returns into apply(), apply() into the entry.
    const std::vector<std::string> lines = Lines(r.err);
    int guest_frames = 0;
    for (const std::string& line : lines) {
        guest_frames += std::regex_match(line, std::regex("  #[0-9]+ guest offset 0x[0-9a-f]+"));
    }
    // A lower bound, because only the two return addresses named above are certain. The next check
    // ties frame #0 to guest code, and the last one makes sure that the guest did not run on to
    // its normal exit.
    EXPECT_GE(guest_frames, 2) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\n  #0 guest offset 0x"))) << r.err;
    EXPECT_EQ(r.out.find("guest requested exit"), std::string::npos);
}

// On x86 a breakpoint trap leaves the instruction pointer one byte past the instruction. Matching
// the offset that the program printed at entry therefore shows that the report steps back to the
// breakpoint itself.
TEST(FatalReport, StrayBreakpointInGuestCodeNamesTheBreakpointItself) {
    const ChildResult r = RunGuest("faults_breakpoint");
    std::smatch entry;
    ASSERT_TRUE(std::regex_search(r.out, entry, std::regex("Entering original x86-64 code at guest offset (0x[0-9a-f]+)")))
        << r.out;
    // The breakpoint is the entry's first byte.
    ExpectReport(r, "Fault: exception 0x80000003 at guest offset " + entry[1].str() + thread_suffix);
}

// Memory faults are expected with the kind of access and the address, other faults with a code. On
// x86-64 privileged instructions and non-canonical addresses both raise a general protection
// fault, yet "hlt" must give a code and "non-canonical" a read access. The processor supplies no
// address for the latter, hence the all-ones value.
TEST(FatalReport, FaultsOfTheProgramItself) {
    struct Case {
        const char* mode;
        std::string first_line;
    };
    const std::string in_probe = " at fault_probe\\+0x[0-9a-f]+" + thread_suffix;
    const Case cases[] = {
        {"null-write", "Fault: write access to 0x10" + in_probe},
        {"breakpoint", "Fault: exception 0x80000003" + in_probe},
        {"illegal", "Fault: exception 0xc000001d" + in_probe},
        {"hlt", "Fault: exception 0xc0000096" + in_probe},
        {"cli", "Fault: exception 0xc0000096" + in_probe},
        {"out", "Fault: exception 0xc0000096" + in_probe},
        {"lgdt", "Fault: exception 0xc0000096" + in_probe},
        {"rdpmc", "Fault: exception 0xc0000096" + in_probe},
        {"non-canonical", "Fault: read access to 0xffffffffffffffff" + in_probe},
        {"divide", "Fault: exception 0xc0000094" + in_probe},
        {"overflow", "Fault: exception 0xc00000fd" + in_probe},
        {"overflow-main", "Fault: exception 0xc00000fd" + in_probe},
        {"library-unclaimed", "Fault: read access to 0x[0-9a-f]+ at libfault_library.so\\+0x[0-9a-f]+" + thread_suffix},
    };
    for (const Case& c : cases) {
        // The failing line inside ExpectReport is the same for all modes, so the trace is what
        // tells which one went wrong.
        SCOPED_TRACE(c.mode);
        ExpectReport(RunProbe(c.mode), c.first_line);
    }
}

// The probe is given a toggle file and a control directory through its environment, both inside a
// temporary directory. It ends normally here, so the exit code is 0 and not the 3 of a fatal
// report.
TEST(FaultHandling, TheRuntimesServiceThreadsHandleSignalsOnTheirAlternateStacks) {
    orvex::test::TempDir dir;
    const ChildResult r = RunChild(ORVEX_FAULT_PROBE, {"service-stacks"},
                                   {.env = {{"ORVEX_TOGGLE_FILE", dir / "toggle"}, {"ORVEX_CONTROL_DIR", dir.path()}},
                                    .timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string answers;  // without the toggle watcher's own line, which comes at any point
    for (const std::string& line : Lines(r.out)) {
        // Keeps only the lines that begin with "orvex:". The comparison below also fixes their
        // order, toggle before control.
        answers += line.rfind("orvex:", 0) == 0 ? line + "\n" : "";
    }
    EXPECT_EQ(answers, "orvex:toggle: alternate stack\norvex:control: alternate stack\n") << r.out;
}

TEST(FatalReport, ThreadsFaultingAtOnceGiveOneReport) {
    // The last digit may be 0 to 7, since it is not fixed which thread's fault is reported first.
    // ExpectReport then insists on a single "Fault: " line, so the others must stay silent.
    ExpectReport(RunProbe("threads"), "Fault: write access to 0x10[0-7]" + std::string(" at fault_probe\\+0x[0-9a-f]+") +
                                          thread_suffix);
}

TEST(FatalReport, AFaultWhileWritingTheReportStillEndsWithCode3) {
    const ChildResult r = RunProbe("nested");
    // Tells a handler stuck on its own second fault from one that exits. ExpectReport still asks
    // for the first line and the registers, so both must be out before the nested fault can cut
    // the report short.
    EXPECT_FALSE(r.timed_out);
    ExpectReport(r, "Fault: write access to 0x10 at fault_probe\\+0x[0-9a-f]+" + thread_suffix);
}

TEST(FatalReport, ASignalSentByAProcessIsNotReported) {
    const ChildResult r = RunProbe("raised");
    // The child must die of the signal itself, as it would with no handler, and not leave with
    // code 3.
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.err.find("Fault:"), std::string::npos) << r.err;
}

// The first fault returns 1 through the recovery point and finds the pointer cleared. The next
// fault has no point left to use, so it must end in a report.
TEST(FaultHandling, ARecoveryPointIsUsedOnce) {
    const ChildResult r = RunProbe("recover-once");
    EXPECT_EQ(r.out, "recovered 1, recovery pointer null\n");
    ExpectReport(r, "Fault: write access to 0x[0-9a-f]+ at fault_probe\\+0x[0-9a-f]+" + thread_suffix);
}

// The first breakpoint is emulated, and execution goes on with the new rax and carry flag. The
// report that follows shows that a breakpoint nobody claims is still fatal after one has been
// resumed.
TEST(FaultHandling, RewriteSiteBreakpointsResumeWithTheEmulatedRegisters) {
    const ChildResult r = RunProbe("rewrite-trap");
    EXPECT_EQ(r.out, "trap resumed: rax=42 carry=1\n");
    ExpectReport(r, "Fault: exception 0x80000003 at fault_probe\\+0x[0-9a-f]+" + thread_suffix);
}

// The second fault arrives while the first is still being handled, so the handler must be able to
// run inside itself. The outer breakpoint must then still resume with its own result.
TEST(FaultHandling, AFaultInsideTheBreakpointEmulationIsHandledInTurn) {
    const ChildResult r = RunProbe("rewrite-trap-nested");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "trap resumed: rax=7\n");
}

TEST(FaultHandling, AFaultInALibraryWithItsOwnHandlerIsPassedOnToIt) {
    const ChildResult r = RunProbe("library");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "library read returned -1\n");
    // Empty error output shows that no report was begun before the fault was passed on. The
    // "library-unclaimed" mode above is the opposite case, where the report names the library.
    EXPECT_EQ(r.err, "");
}

TEST(FatalReport, BacktraceFollowsOnlyReadableUpwardFrameChains) {
    struct Case {
        const char* mode;
        int frames;
    };
    const Case cases[] = {
        {"frames-two", 2},         // the frame linking to 0 ends the walk
        {"frames-many", 24},       // at most #0 to #23
        {"frames-down", 0},        // a chain that points downwards stops at once
        {"frames-unreadable", 0},  // a frame pointer into an inaccessible page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const ChildResult r = RunProbe(c.mode);
        ExpectReport(r, "Fault: write access to 0x10 at fault_probe\\+0x[0-9a-f]+" + thread_suffix);
        // The count together with the loop below proves that the numbers run from #0 without gaps.
        // The space after the number keeps #2 from matching #23. With 0 frames the loop does
        // nothing and the count alone decides.
        EXPECT_EQ(CountLinesStarting(r.err, "  #"), c.frames) << r.err;
        for (int n = 0; n < c.frames; ++n) {
            EXPECT_NE(r.err.find("  #" + std::to_string(n) + " fault_probe+0x"), std::string::npos) << r.err;
        }
    }
}

} // namespace
