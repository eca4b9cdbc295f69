// A game reads the pad through the real loader while an injection file holds input.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(PadGuest, TheGameSeesWhatTheInjectionFileHolds) {
    orvex::test::TempDir dir;
    dir.Write("inject.txt", "cross lx=300\n");
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                         {std::string(ORVEX_GUEST_DIR) + "/pad_injected.bin", "--cpu-only"},
                                         {.env = {{"ORVEX_PAD_FILE", dir / "inject.txt"}, {"SDL_VIDEODRIVER", "dummy"}},
                                          .timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Runtime: pad file: buttons 0x4000 sticks 255 -1 -1 -1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Runtime: pad reads="), std::string::npos);
}

// Without "--cpu-only" the window's keyboard reaches the pad: F9 starts a recording and Space is
// cross.
TEST(PadGuest, TheWindowsKeyboardReachesThePadAndF9Records) {
    orvex::test::XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started";
    orvex::test::TempDir app, user, dir;
    auto env = x.ChildEnv();
    env["ORVEX_PAD_RECORD"] = dir / "record.txt";
    orvex::test::ChildResult result;
    std::thread game([&] {
        result = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                       {std::string(ORVEX_GUEST_DIR) + "/pad_keyboard.bin", "--app0", app.path(),
                                        "--user", user.path()},
                                       {.env = env, .timeout_seconds = 90});
    });
    const bool window = orvex::test::SetX11Key(x.display(), "", "F9", true, 60);
    // F9 counts at the game's first pad read, which comes once the GPU side has started: it stays
    // down until the recording has begun.
    for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "record.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    orvex::test::SetX11Key(x.display(), "", "F9", false, 5);
    orvex::test::SetX11Key(x.display(), "", "space", true, 5);
    game.join();
    orvex::test::SetX11Key(x.display(), "", "space", false, 1);
    ASSERT_TRUE(window) << "no window appeared\n" << result.out << result.err;
    EXPECT_EQ(result.exit_code, 7) << result.out << result.err;
    EXPECT_NE(result.out.find("Runtime: pad recording started ("), std::string::npos) << result.out;
    EXPECT_NE(orvex::test::ReadFile(dir / "record.txt").find(" 16384 128 128 128 128 0 0\n"), std::string::npos);
}

} // namespace
