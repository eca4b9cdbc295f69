// The settings as orvex loads them at the GPU side's start, with a guest game run to its exit on an
// X server of the test's own: the file ORVEX_CONFIG names or the working directory's, its display
// mode reaching the window, and the title's upscaler switch.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/param_sfo_writer.h"
#include "tests/support/xvfb_server.h"

namespace {

using orvex::test::ChildOptions;
using orvex::test::ChildResult;
using orvex::test::RunChild;
using orvex::test::TempDir;
using orvex::test::XvfbServer;
using testing::HasSubstr;
using testing::Not;

class SettingsAtStart : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbServer>("1920x1080x24"); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_FALSE(server->display().empty()) << "could not start Xvfb for the window (install xvfb)";
    }

    // The guest in the test's directory, which holds the game's parameter file when there is one.
    ChildResult RunGame(std::map<std::string, std::optional<std::string>> env) {
        ChildOptions options;
        options.working_dir = dir.path();
        options.timeout_seconds = 60;
        options.env = server->ChildEnv();
        for (const char* name : {"ORVEX_CONFIG", "ORVEX_UPSCALER", "BRASMERE_UPSCALER", "BRASMERE_OBJECT_MOTION",
                                 "ORVEX_FULLSCREEN", "ORVEX_OBJECT_MOTION"}) {
            options.env[name] = std::nullopt;
        }
        options.env["ORVEX_GPU_USER_DIR"] = dir / "user";
        for (auto& [name, value] : env) {
            options.env[name] = value;
        }
        ChildResult r = RunChild(orvex::test::OrvexBinary(), {ORVEX_GUEST_DIR "/loader_exit.bin"}, options);
        EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
        return r;
    }

    static std::unique_ptr<XvfbServer> server;
    TempDir dir;
};

std::unique_ptr<XvfbServer> SettingsAtStart::server;

TEST_F(SettingsAtStart, TheNamedFileDecidesTheDisplayMode) {
    const std::string path = dir.Write("elsewhere/my settings.ini", "display_mode=fullscreen\n");
    dir.Write("orvex.ini", "display_mode=borderless\n");
    const ChildResult r = RunGame({{"ORVEX_CONFIG", path}});
    EXPECT_THAT(r.out, HasSubstr("Settings: " + path + "\n"));
    EXPECT_THAT(r.out, HasSubstr("Window: Fullscreen\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Window: Borderless")));
}

TEST_F(SettingsAtStart, WithoutTheVariableTheWorkingDirectorysFileIsRead) {
    dir.Write("orvex.ini", "display_mode=borderless\n");
    const ChildResult r = RunGame({});
    EXPECT_THAT(r.out, HasSubstr("Settings: orvex.ini\n"));
    EXPECT_THAT(r.out, HasSubstr("Window: Borderless\n"));
}

TEST_F(SettingsAtStart, TheTitleConfiguresItsUpscalerFromItsVariable) {
    dir.Write("sce_sys/param.sfo", orvex::test::Sfo({{"TITLE_ID", 0x0204, std::string("CUSA41275") + '\0'}}));
    const ChildResult r = RunGame({{"BRASMERE_UPSCALER", "fsr411"}});
    EXPECT_THAT(r.out, HasSubstr("Brasmere: fsr411, camera + vertex-history motion; native scene + output-size "
                                 "host UI\n"));
    EXPECT_THAT(r.out, HasSubstr("Brasmere: live graphics menu available (Insert / R3+L2), no frame-rate patches\n"));
    EXPECT_LT(r.out.find("Brasmere: fsr411"), r.out.find("Window: "));
}

} // namespace
