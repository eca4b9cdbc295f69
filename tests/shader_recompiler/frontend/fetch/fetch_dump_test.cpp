// The fetch sub-shader dump, from a program run with ORVEX_DUMP_SHADERS set and without it.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_size_limit.h"

namespace {

using namespace orvex::test;

TEST(GcnFetchShaderDump, HoldsExactlyTheSubShader) {
    TempDir user;
    const auto result = RunChild(
        ORVEX_FETCH_DUMP_PROBE_PATH, {},
        {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "done\n");
    const std::string path = user / "shader/dumps/vs_0x0000000000000abc.fetch.bin";
    const auto words = Shader::Gcn::Test::OneAttributeFetch().Words();
    const std::string expected(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(GcnFetchShaderDump, OffByDefault) {
    TempDir user;
    const auto result = RunChild(ORVEX_FETCH_DUMP_PROBE_PATH, {},
                                 {.env = {{"ORVEX_DUMP_SHADERS", std::nullopt},
                                          {"ORVEX_GPU_USER_DIR", user.path()}}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(user / "shader/dumps"));
}

// A compile worker emits under the snapshot its draw took; the guest may have taken the code's
// memory away since. The dump is then left out with a warning, and the compile goes on.
TEST(GcnFetchShaderDump, CodeNoLongerReadableIsNotDumped) {
    TempDir user;
    const auto result = RunChild(
        ORVEX_FETCH_DUMP_PROBE_PATH, {"revoked"},
        {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "done\n");
    EXPECT_NE(result.err.find("is not readable any more; vs_0x0000000000000abc.fetch.bin is not "
                              "written"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(user / "shader/dumps/vs_0x0000000000000abc.fetch.bin"));
}

// A dump cut short (here by a file-size limit the probe inherits, as by a full disk) leaves the
// earlier file whole.
TEST(GcnFetchShaderDump, ADumpCutShortLeavesTheEarlierFile) {
    TempDir user;
    std::filesystem::create_directories(user / "shader/dumps");
    const std::string path = user / "shader/dumps/vs_0x0000000000000abc.fetch.bin";
    std::ofstream{path} << "earlier";
    ChildResult result;
    WithFileSizeLimit(8, [&] {
        result = RunChild(ORVEX_FETCH_DUMP_PROBE_PATH, {},
                          {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(path), "earlier");
}

} // namespace
