// A game reads the pad through the real loader while an injection file holds input.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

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

} // namespace
