// Dialogs, the IME dialog, network, PlayGo, mouse and disc map as a game meets them through the real
// loader, without a window.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace {

TEST(DialogsGuest, OfflineAnswersWithoutAWindow) {
    orvex::test::TempDir app, user;
    std::string chunks(12, '\0');
    chunks[10] = 4;
    app.Write("sce_sys/playgo-chunk.dat", chunks);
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

} // namespace
