// A game decodes an MP3 file from /app0 through the real loader and import binding.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/mp3_stream.h"

namespace {

// The guest program reads music.mp3 from the app directory and leaves its samples under the user
// directory, where they are compared with a reference decode of the same frames.
TEST(AjmGuest, DecodesAnMp3FileAsFfmpegDoes) {
    const auto frames = orvex::test::EncodeMp3(40);
    const std::vector<uint8_t> file = orvex::test::JoinFrames(frames);
    const std::vector<int16_t> reference = orvex::test::DecodeMp3Reference(frames);
    orvex::test::TempDir app, user;
    app.Write("music.mp3", std::string(file.begin(), file.end()));
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                         {std::string(ORVEX_GUEST_DIR) + "/ajm_decode.bin", "--cpu-only", "--app0",
                                          app.path(), "--user", user.path()});
    // Any other exit code stops the test before the output file is read.
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    const std::string pcm = orvex::test::ReadFile(user / "temp0/out.pcm");
    // Equal sizes are required first, so that the loop below stays inside pcm.
    ASSERT_EQ(pcm.size(), reference.size() * 2);
    for (size_t i = 0; i < reference.size(); ++i) {
        int16_t got;
        // Copied out because a string's bytes need not be aligned for 16-bit reads.
        std::memcpy(&got, pcm.data() + 2 * i, 2);
        ASSERT_LE(std::abs(got - reference[i]), 1) << "sample " << i;
    }
    EXPECT_NE(r.out.find("Runtime: Ajm context initialized (ATRAC9 via LibAtrac9, MP3 via FFmpeg)\n"),
              std::string::npos);
    // One job in one batch decodes all 40 frames encoded above.
    EXPECT_NE(r.out.find("Runtime: Ajm batches=1, jobs=1, ATRAC9 frames decoded=40\n"), std::string::npos) << r.out;
}

} // namespace
