// The video decoder as a game uses it: a guest decodes a clip from /app0 into /temp0 through the real
// loader, and a control-directory tool asks for a pause while it decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/h264_stream.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::ReadFile;
using orvex::test::RunChild;
using orvex::test::TempDir;

std::string Guest(const char* name) {
    return std::string(ORVEX_GUEST_DIR) + "/" + name + ".bin";
}

TEST(VideodecGuest, DecodesAClipIntoItsTempDirectoryAsFfmpegDoes) {
    // The same packets go to the guest and to the reference decoder, so any difference comes from
    // the path through the runtime and not from the encoder.
    const auto packets = orvex::test::EncodeH264(200, 120, 20, true);
    const auto reference = orvex::test::DecodeH264Reference(packets);
    TempDir app, user;
    app.Write("clip.bin", orvex::test::H264ClipFile(packets));
    const ChildResult r = RunChild(orvex::test::OrvexBinary(),
                                   {Guest("videodec_clip"), "--cpu-only", "--app0", app.path(), "--user", user.path()});
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;

    const std::string out = ReadFile(user / "temp0/out.bin");
    size_t at = 0;
    for (const auto& ref : reference) {
        // Each record starts with 28 bytes: two 64-bit values (pts and the attached value) and
        // three 32-bit words. The picture follows directly.
        ASSERT_LE(at + 28, out.size());
        uint64_t pts, attached;
        uint32_t head[3];
        std::memcpy(&pts, out.data() + at, 8);
        std::memcpy(&attached, out.data() + at + 8, 8);
        std::memcpy(head, out.data() + at + 16, 12);
        at += 28;
        EXPECT_EQ(pts, static_cast<uint64_t>(ref.pts));
        // The attached value must come out with the picture of the packet it went in with, even
        // when pictures leave in another order than packets arrive.
        EXPECT_EQ(attached, 1000 + pts);
        // head[1] is the row pitch and head[2] the number of rows stored: 200 x 120 visible pixels
        // sit in a 256 x 128 picture.
        ASSERT_EQ(head[1], 256u);
        ASSERT_EQ(head[2], 128u);
        const char* luma = out.data() + at;
        for (int row = 0; row < ref.height; ++row) {
            // Output rows start every 256 bytes, reference rows every 200, so row 3 is compared at
            // 768 against 600. The padding to the right of the visible bytes is not looked at.
            ASSERT_EQ(std::memcmp(luma + row * 256, ref.luma.data() + row * ref.width, ref.width), 0)
                << "picture " << pts << " row " << row;
        }
        // An NV12 picture has a full luma plane and half as much chroma: 32768 + 16384 = 49152
        // bytes.
        at += size_t{256} * 128 * 3 / 2;
    }
    EXPECT_EQ(at, out.size()) << "one record per picture";
}

// Replaces the request file at once and waits for the state file to answer.
class ControlDir {
public:
    void Request(const std::string& line) {
        dir_.Write("request.new", line + "\n");
        // The line is written under another name and then renamed over the request, so a reader
        // sees the old request or the whole new one, but not half a line.
        std::rename((dir_ / "request.new").c_str(), (dir_ / "request").c_str());
    }
    // Polls every 20 ms for up to 15 seconds (750 tries) and returns the last state read, so that
    // a failed comparison shows what was there instead.
    std::string WaitState(const std::string& line) {
        std::string state;
        for (int i = 0; i < 750 && state != line + "\n"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state = ReadFile(dir_ / "state");
        }
        return state;
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

bool WaitFile(const std::string& path) {
    // 1500 tries of 20 ms give the guest up to 30 seconds.
    for (int i = 0; i < 1500; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(VideodecGuest, PauseIsRefusedWhileTheGameDecodesAndGrantedAfter) {
    TempDir app, user;
    app.Write("clip.bin", orvex::test::H264ClipFile(orvex::test::EncodeH264(200, 120, 30, true)));
    ControlDir control;
    ChildResult result;
    // RunChild blocks until the guest ends, so it gets its own thread while this one plays the
    // control tool. result belongs to that thread until join().
    std::thread game([&] {
        result = RunChild(orvex::test::OrvexBinary(),
                          {Guest("videodec_loop"), "--cpu-only", "--app0", app.path(), "--user", user.path()},
                          {.env = {{"ORVEX_CONTROL_DIR", control.path()}}, .timeout_seconds = 90});
    });
    // The checks up to join() are EXPECT and not ASSERT: an early return would destroy a
    // std::thread that is still joinable, which terminates the test program.
    EXPECT_TRUE(WaitFile(user / "temp0/decoding"));
    control.Request("1 pause");
    EXPECT_EQ(control.WaitState("1 refused"), "1 refused\n");
    // The appearance of this file in /app0 is the guest's cue to stop decoding; it answers with
    // temp0/stopped.
    app.Write("stop", "");
    EXPECT_TRUE(WaitFile(user / "temp0/stopped"));
    // Leaves some time between the guest's last decode and the second request, so that the pause
    // is asked of an idle decoder.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    control.Request("2 pause");
    EXPECT_EQ(control.WaitState("2 paused"), "2 paused\n");
    control.Request("3 resume");
    EXPECT_EQ(control.WaitState("3 running"), "3 running\n");
    // Ends the guest, without which join() would wait until the child's 90-second timeout.
    control.Request("4 quit");
    game.join();
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

} // namespace
