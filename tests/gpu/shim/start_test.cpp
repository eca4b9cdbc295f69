// The GPU side's start-up through orvexgpu_init, each run in a child process on an X server of
// the test's own: title mode, the window title, the user directory variable, and the bridge calls
// that need the window.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

using orvex::test::ChildOptions;
using orvex::test::ChildResult;
using orvex::test::RunChild;
using orvex::test::TempDir;
using orvex::test::XvfbServer;
using testing::HasSubstr;
using testing::Not;

const std::string title_mode_line = "Brasmere: live graphics menu available (Insert / R3+L2), no frame-rate patches\n";

// One X server serves the whole suite, while each test has its own fixture object and so its own
// empty directory. Init runs the probe there until it exits, and the tests match the text it
// printed.
class BridgeStart : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_FALSE(server->display().empty()) << "could not start Xvfb for the window (install xvfb)";
    }

    // The probe in a fresh directory, so that the user tree it makes before main lands there.
    ChildResult Init(const std::string& title, const std::string& title_id, const std::string& user_dir,
                     std::map<std::string, std::optional<std::string>> env = {}) {
        ChildOptions options;
        options.working_dir = dir.path();
        options.env = server->ChildEnv();
        // A nullopt entry leaves the variable out of the child's environment, so values from the
        // shell that runs the tests cannot change the expected output.
        options.env.insert({{"ORVEX_GPU_USER_DIR", std::nullopt},
                            {"ORVEX_FULLSCREEN", std::nullopt},
                            {"ORVEX_ENGINE_FPS", std::nullopt},
                            {"ORVEX_GPU_LOG", std::nullopt}});
        // Assignment, not insert: insert would keep the nullopt already stored under the same
        // name, and a test's own value, such as 240 for ORVEX_ENGINE_FPS, would be lost.
        for (auto& [name, value] : env) {
            options.env[name] = value;
        }
        // The probe turns a "-" argument into a null pointer before it calls orvexgpu_init.
        return RunChild(ORVEX_BRIDGE_PROBE_PATH, {"init", title, title_id, user_dir, Png()}, options);
    }

    // A 3 x 2 picture for the choice list.
    std::string Png() {
        const std::string path = dir / "picture.png";
        // Only the first pixel is spelled out and the others are zero, since the tests look at the
        // picture's size and not at its colours. A row takes 3 * 4 = 12 bytes.
        const unsigned char pixels[3 * 2 * 4] = {255, 0, 0, 255};
        stbi_write_png(path.c_str(), 3, 2, 4, pixels, 3 * 4);
        return path;
    }

    static std::unique_ptr<XvfbServer> server;
    TempDir dir;
};

std::unique_ptr<XvfbServer> BridgeStart::server;

TEST_F(BridgeStart, TitleModeSetsTheFrameRateAndReadbacks) {
    const ChildResult on = Init("Brasmere Tidewright", "CUSA41275", "-");
    ASSERT_EQ(on.exit_code, 0) << on.out << on.err;
    EXPECT_THAT(on.out, HasSubstr(title_mode_line));
    EXPECT_THAT(on.out, HasSubstr("engine_fps=60 start=60 active=60\n"));
    EXPECT_THAT(on.out, HasSubstr("deferred_readback=0 start=0 stale_readback=0 start=0\n"));
    // The probe passes 0x05050031 and prints it with %#x, which drops the leading zero.
    EXPECT_THAT(on.out, HasSubstr("init=0\nsdk=0x5050031\n"));

    // The title ID has to match in full: the first differs in its last digit, the second is a
    // prefix of the real one, and "-" gives none at all.
    for (const char* other : {"CUSA41276", "CUSA4127", "-"}) {
        const ChildResult off = Init("Other", other, "-", {{"ORVEX_ENGINE_FPS", "240"}});
        ASSERT_EQ(off.exit_code, 0) << other << off.out << off.err;
        EXPECT_THAT(off.out, Not(HasSubstr("Brasmere"))) << other;
        // The 240 from the environment appears only in the active rate; the setting and its start
        // value read 120.
        EXPECT_THAT(off.out, HasSubstr("engine_fps=120 start=120 active=240\n")) << other;
        EXPECT_THAT(off.out, HasSubstr("deferred_readback=1 start=1 stale_readback=1 start=1\n")) << other;
    }
}

TEST_F(BridgeStart, TheWindowIsTitledAfterTheGameOrOrvex) {
    const ChildResult named = Init("Brasmere Tidewright", "-", "-");
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_THAT(named.out, HasSubstr("window title=[Brasmere Tidewright] size=640x360\n"));
    EXPECT_THAT(named.out, HasSubstr("Window: Windowed\n"));
    const ChildResult unnamed = Init("-", "-", "-");
    ASSERT_EQ(unnamed.exit_code, 0) << unnamed.err;
    EXPECT_THAT(unnamed.out, HasSubstr("window title=[ORVEX] size=640x360\n"));
}

TEST_F(BridgeStart, TheUserDirectoryIsSetOnlyWhenTheVariableIsNot) {
    const ChildResult fresh = Init("T", "-", dir / "given");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_THAT(fresh.out, HasSubstr("user dir=[" + dir / "given" + "]\n"));
    // Both sources name a directory here and the environment wins. The probe reads the variable
    // after init, so it sees what the start-up left in its own process.
    const ChildResult kept = Init("T", "-", dir / "given", {{"ORVEX_GPU_USER_DIR", dir / "kept"}});
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_THAT(kept.out, HasSubstr("user dir=[" + dir / "kept" + "]\n"));
    const ChildResult none = Init("T", "-", "-");
    EXPECT_THAT(none.out, HasSubstr("user dir=[(unset)]\n"));
}

TEST_F(BridgeStart, TextPollsCopyWhatFitsTheCapacity) {
    const ChildResult r = Init("T", "-", "-");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The probe fills its buffer with Z before each poll and prints at most 6 characters. Capacity
    // 0 writes nothing, not even a NUL; 1 has room for the NUL alone; 3 holds "ab" and the NUL;
    // 100 takes the whole text.
    EXPECT_THAT(r.out, HasSubstr("begin=1\n"
                                 "poll capacity=0 state=0 text=[ZZZZZZ]\n"
                                 "poll capacity=1 state=0 text=[]\n"
                                 "poll capacity=3 state=0 text=[ab]\n"
                                 "poll capacity=100 state=0 text=[abc]\n"));
}

TEST_F(BridgeStart, ChoiceListsLoadTheirPicturesAndWarnOnceForEachThatFails) {
    const ChildResult r = Init("T", "-", "-", {{"ORVEX_GPU_LOG", "warning"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("choice count 0: 0\nchoice: 1\n"));
    // The sizes follow the order of the labels: the real 3 x 2 file, the path that does not exist,
    // and the null path. The last two both give 0x0, but only the path that does not exist is
    // warned about.
    EXPECT_THAT(r.out, HasSubstr("title=[] labels=3 selected=0 3x2 0x0 0x0\n")) << "index 7 lies outside the list";
    EXPECT_THAT(r.out, HasSubstr("choice poll: -1\n")) << "the list is open on the overlay";
    EXPECT_THAT(r.err, HasSubstr("GPU [Lib.SaveDataDialog] <Warning> "));
    EXPECT_THAT(r.err, HasSubstr("save list: no picture from /nonexistent/picture.png\n"));
    // The first and last match coincide only when there is a single one. Both searches would also
    // agree on finding nothing, which the check above rules out.
    EXPECT_EQ(r.err.find("save list:"), r.err.rfind("save list:")) << "one warning: " << r.err;
}

} // namespace

namespace {

// A guest game started without "--cpu-only": the GPU side opens its window before the imports are
// bound, then the game runs to its own exit.
TEST(GameStart, TheGpuStepOpensTheWindowBeforeTheGameRuns) {
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    TempDir dir;
    ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 60;
    options.env = server.ChildEnv();
    const ChildResult r = RunChild(orvex::test::OrvexBinary(), {ORVEX_GUEST_DIR "/loader_exit.bin"}, options);
    EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
    // The window, then the device the presenter builds on it, then video out.
    const size_t window = r.out.find("Window: Windowed\n");
    const size_t device = r.out.find("GPU: using ");
    const size_t video_out = r.out.find("VideoOut: vblank 60 Hz, frame limit 0 FPS\n");
    ASSERT_NE(window, std::string::npos) << r.out;
    // A line that is not found has the position npos, the largest value. A lost device line would
    // pass here but fail the next comparison, and a lost video out line fails the substring check
    // after that.
    EXPECT_LT(window, device) << r.out;
    EXPECT_LT(device, video_out) << r.out;
    EXPECT_THAT(r.out, HasSubstr("VideoOut: vblank 60 Hz, frame limit 0 FPS\n"
                                 "GPU: window and Vulkan presenter ready; SDK 0x"));
    // The substring check above fixes that the two lines are adjacent; this pattern fixes the form
    // of the rest, eight hex digits for the SDK and a decimal symbol count.
    EXPECT_THAT(r.out, testing::ContainsRegex("GPU: window and Vulkan presenter ready; SDK 0x[0-9a-f]{8}, [0-9]+ HLE "
                                              "symbols\n"));
    EXPECT_LT(r.out.find("GPU: window"), r.out.find("Entering original x86-64 code"));
    EXPECT_THAT(r.out, HasSubstr("Runtime: guest requested exit(42)\n"));
}

TEST(GameStart, WithoutADisplayTheWindowStopsTheRun) {
    TempDir dir;
    ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 60;
    // All three have to go: either display variable could lead SDL to a running desktop, and
    // SDL_VIDEODRIVER could name a driver that needs no display.
    options.env = {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    const ChildResult r = RunChild(orvex::test::OrvexBinary(), {ORVEX_GUEST_DIR "/loader_exit.bin"}, options);
    EXPECT_EQ(r.exit_code, 23) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("GPU [Debug] <Critical> "));
    // The stop message must be the last thing on stderr, so nothing may be logged after it.
    EXPECT_THAT(r.err, testing::EndsWith("STOP: GPU library assertion failed (see GPU log above)\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Entering original x86-64 code")));
}

} // namespace
