// Walker behaviour that needs a fresh process (walker_probe): real faults through the runtime
// core's fault handler and the fault dispatch, walker code from a shader-cache record, a full code
// region, and the dump switch.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/serdes.h"
#include "tests/support/child_process.h"
#include "walker_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// Restarts the search one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

const std::string FaultWarning = "<Warning> ";
const std::string PatchedText = "Patched SRT walker at ";

// The probe prints the slots after the 16 user-data dwords. Dword 1 of the readable table gives
// b001, and dwords 4 and 5 are the two halves of the pointer 0x5A'0000'1000, hence 1000 and 5a.
// The last five slots are loads from the protected page: three through that pointer, two through
// the root pointer in registers 2 and 3.
TEST(SrtWalkerFaults, LoadsThroughAnUnreadablePageReadZeroAndAreReportedOnce) {
    const auto result = orvex::test::RunChild(ORVEX_WALKER_PROBE_PATH, {"fault"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("first: b001 1000 5a 0 0 0 0 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("again: b001 1000 5a 0 0 0 0 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("readable: b001 1000 5a c000 c001 c002 c000 c003\n"), std::string::npos)
        << "the same walker reads the page once it is readable\n" << result.out;
    // Two runs hit the protected page, yet the count stays at five: a load that has been reported
    // once stays quiet when the walker runs again.
    EXPECT_EQ(CountOf(result.err, PatchedText), 5u) << "one report per faulting load\n" << result.err;
    EXPECT_EQ(CountOf(result.err, FaultWarning), 5u) << result.err;
}

TEST(SrtWalkerFaults, CachedWalkerCodeIsRepairedToo) {
    // The record is made here, as a shader cache stores it, and loaded by a process that never
    // generated a walker.
    const GuestMemory memory{0x5B'0000'0000, 0x1000};
    // Register 0 and dword 1 must match what the probe fills in, because the record fixes where
    // the walker looks. The table here stays zero; the probe maps its own at the same address and
    // writes 0xD001 there.
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.Read(s.Pointer(0), 1);
    s.Flatten();
    Serialization::Archive archive;
    Serialization::Writer writer{archive};
    WriteInfo(s.info, writer);
    const std::vector<u8>& record = archive.container;
    const orvex::test::TempDir dir;
    const std::string path = dir / "stage.bin";
    // The temporary stream closes at the end of this statement, so the record is complete on disk
    // before the child opens it.
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(record.data()),
                                                static_cast<std::streamsize>(record.size()));

    const auto result = orvex::test::RunChild(ORVEX_WALKER_PROBE_PATH, {"cached", path});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("readable: d001\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("unreadable: 0\n"), std::string::npos) << result.out;
    EXPECT_EQ(CountOf(result.err, PatchedText), 1u) << result.err;
}

// The probe leaves 8 bytes free, too few for a walker. The failed compile must not use them up,
// which the final 8-byte registration proves by filling the region exactly.
TEST(SrtWalkerFaults, AFullRegionFailsTheCompileWithoutAHalfWalker) {
    const auto result = orvex::test::RunChild(ORVEX_WALKER_PROBE_PATH, {"full"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("error: code is too big\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("unchanged 1 walker 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("exactly full 1\n"), std::string::npos) << result.out;
}

TEST(SrtWalkerFaults, WalkersAreDumpedAsText) {
    const orvex::test::TempDir user;
    orvex::test::ChildOptions options;
    options.env["ORVEX_DUMP_SHADERS"] = "1";
    options.env["ORVEX_GPU_USER_DIR"] = user.path();
    const auto result = orvex::test::RunChild(ORVEX_WALKER_PROBE_PATH, {"dump"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::string text =
        orvex::test::ReadFile(user / "shader/dumps/cs_0x0000000000001234.srtprogram.txt");
    // The pointer sits in register 2, so its load is at byte 2 * 4 = 8 of the user data.
    EXPECT_TRUE(text.starts_with("push rdi\nmov rdi, [rdi+0x08]\nmov r10, 0xFFFFFFFFFFFF\n"))
        << text;
    EXPECT_TRUE(text.ends_with("pop rdi\nret\n")) << text;
}

} // namespace
} // namespace Shader::Optimization::Test
