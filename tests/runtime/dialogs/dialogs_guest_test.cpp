// Dialogs, the IME dialog, network, PlayGo, mouse and disc map as a game meets them through the real
// loader, without a window.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(DialogsGuest, OfflineAnswersWithoutAWindow) {
    orvex::test::TempDir app, user;
    // The count constructor is needed to get twelve real zero bytes. The 4 put at offset 10 is the
    // chunk count that the PlayGo line below reports.
    std::string chunks(12, '\0');
    chunks[10] = 4;
    app.Write("sce_sys/playgo-chunk.dat", chunks);
    // The text literal is split after \x80 because a hex escape takes in every hex digit that
    // follows, and the "b" of "bcdef" is one.
    const auto r = orvex::test::RunChild(
        orvex::test::OrvexBinary(),
        {std::string(ORVEX_GUEST_DIR) + "/dialogs_calls.bin", "--cpu-only", "--app0", app.path(), "--user",
         user.path()},
        {.env = {{"ORVEX_IME_TEXT", "a\xF0\x9F\x98\x80" "bcdef"}}});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    for (const char* line : {"Runtime: MsgDialog opened; completed immediately (no dialog UI yet)\n",
                             "Runtime: SaveDataDialog list (Load game): no window, cancelled\n",
                             "Runtime: ImeDialog text: a\xF0\x9F\x98\x80" "bcdef\n",
                             "Runtime: PlayGo initialized; 4 chunks, all installed locally\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

// The game asks for a name without "--cpu-only": the title bar takes the typed text, Return accepts
// and Escape cancels.
TEST(DialogsGuest, TheImeTakesTextTypedIntoTheTitleBar) {
    // One X server serves both cases, and it has to be up before a game starts, since ChildEnv()
    // tells the game which display to use.
    orvex::test::XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started";
    struct Case {
        const char* typed;
        const char* key;
        int exit_code;
    } cases[] = {{"hello", "Return", 7}, {"abc", "Escape", 8}};
    for (const Case& c : cases) {
        orvex::test::TempDir app, user;
        orvex::test::ChildResult result;
        // RunChild returns only when the game has ended, so it runs on its own thread while this
        // one types into the window. The result belongs to that thread until join() returns.
        std::thread game([&] {
            result = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                           {std::string(ORVEX_GUEST_DIR) + "/dialogs_ime_on_screen.bin", "--app0",
                                            app.path(), "--user", user.path()},
                                           {.env = x.ChildEnv(), .timeout_seconds = 90});
        });
        // The typing gets a limit of 60 against the game's 90, so a window that never appears is
        // given up on while the game may still be running.
        const bool typed = orvex::test::TypeIntoX11Window(x.display(), "Name: ", c.typed, c.key, 60);
        game.join();
        // Checked only after the join: the message reads the game's output, and leaving the scope
        // with the thread unjoined would end the test process.
        EXPECT_TRUE(typed) << "no window asked for a name\n" << result.out << result.err;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.typed << "\n" << result.out << result.err;
    }
}

} // namespace
