// A guest game run through the whole draw path, camera motion, the upscaler and the presenter on
// the software driver with the validation layer, into a window on an X server of the test's own,
// with its standard output read while it runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/guest_frame_test.h"

namespace UpscalerGuestTest {

// How often `line` occurs in `text`.
inline int Count(const std::string& text, const std::string& line) {
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

class GuestRun : public orvex::test::GuestFrameTest {
protected:
    void SetUp() override {
        GuestFrameTest::SetUp();
        // The validation layer on the software driver of a loaded machine is slow to the first
        // compiled frame.
        options.timeout_seconds = 480;
    }

    // Starts `<guest>.bin` of ORVEX_GUEST_DIR with its standard output going to a file the test
    // reads while it runs (the program writes it unbuffered).
    void StartGuest(const std::string& guest) {
        options.env["UPSCALER_TEST_STDOUT"] = stdout_path.string();
        const std::vector<std::string> args{
            "-c", "exec \"$0\" \"$@\" >\"$UPSCALER_TEST_STDOUT\"", orvex::test::OrvexBinary(),
            std::string(ORVEX_GUEST_DIR) + "/" + guest + ".bin", "--app0", app.path(), "--user",
            user.string()};
        game = std::thread([this, args] { result = orvex::test::RunChild("/bin/sh", args, options); });
    }

    std::string Output() const {
        std::ifstream file{stdout_path};
        return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    }

    bool WaitForLine(const std::string& line, double seconds = 400) {
        return orvex::test::WaitFor(seconds, [&] { return Output().find(line) != std::string::npos; });
    }

    // Closes the window; the game ends cleanly, with the validation layer silent apart from
    // messages that contain one of `expected`.
    void FinishClean(const std::vector<std::string>& expected = {}) {
        Finish();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::vector<std::string> complaints = orvex::test::Complaints(result.err);
        std::erase_if(complaints, [&](const std::string& line) {
            return std::any_of(expected.begin(), expected.end(), [&](const std::string& part) {
                return line.find(part) != std::string::npos;
            });
        });
        EXPECT_THAT(complaints, testing::IsEmpty()) << result.err;
    }

    const orvex::test::TempDir app;
    const std::filesystem::path user = std::filesystem::path{dir.path()} / "user";
    const std::filesystem::path stdout_path = std::filesystem::path{dir.path()} / "stdout.txt";
};

} // namespace UpscalerGuestTest
