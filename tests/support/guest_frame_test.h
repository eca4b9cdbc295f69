// A guest game that shows frames, run through the real loader and the presenter on the software
// driver with the validation layer, into a window on an X server of the test's own, with raw dumps
// on: the fixture and the file helpers its tests share.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace orvex::test {

// The display buffers of these guests: 1920 x 1080 texels of 4 bytes.
inline constexpr int FRAME_WIDTH = 1920;
inline constexpr int FRAME_HEIGHT = 1080;
inline constexpr std::uintmax_t FRAME_BYTES = std::uintmax_t{FRAME_WIDTH} * FRAME_HEIGHT * 4;

// Waits up to `seconds` for `done`; false when it never held.
template <typename Done>
bool WaitFor(double seconds, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

inline bool HasSize(const std::filesystem::path& path, std::uintmax_t size) {
    std::error_code error;
    return std::filesystem::file_size(path, error) == size && !error;
}

inline std::vector<std::filesystem::path> Files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it{dir, error}, end; !error && it != end; it.increment(error)) {
        found.push_back(it->path());
    }
    return found;
}

// Error and Critical lines, and every message the validation layer reported, apart from the
// layer's missing settings extension on this driver.
inline std::vector<std::string> Complaints(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in{log};
    for (std::string line; std::getline(in, line);) {
        const bool complaint = line.find("<Error>") != std::string::npos ||
                               line.find("<Critical>") != std::string::npos ||
                               line.find("VUID-") != std::string::npos ||
                               line.find("UNASSIGNED-") != std::string::npos ||
                               line.find("SYNC-") != std::string::npos;
        if (complaint && line.find("Settings for layer") == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Runs one guest of ORVEX_GUEST_DIR at a time with validation, GPU info logging and raw dumps into
// `dump_dir` whenever `trigger` exists.
class GuestFrameTest : public testing::Test {
protected:
    // The window title of a game without a param.sfo.
    static constexpr const char* WINDOW_TITLE = "Brasmere Tidewright";

    void SetUp() override {
        ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
        std::filesystem::create_directory(dump_dir);
        options.working_dir = dir.path();
        options.timeout_seconds = 180;
        options.env = server.ChildEnv();
        options.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        options.env["ORVEX_VK_VALIDATION"] = "1";
        options.env["ORVEX_GPU_LOG"] = "info";
        options.env["ORVEX_GPU_USER_DIR"] = std::nullopt;
        options.env["ORVEX_DUMP_DIR"] = dump_dir.string();
        options.env["ORVEX_FRAME_DUMP_TRIGGER"] = trigger.string();
    }
    void TearDown() override {
        if (game.joinable()) {
            Finish();
        }
    }

    // Starts the guest `<guest>.bin` with the options `arguments`; Finish closes its window and
    // waits for it.
    void Start(const std::string& guest, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> all{std::string(ORVEX_GUEST_DIR) + "/" + guest + ".bin"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        game = std::thread([this, all] { result = RunChild(OrvexBinary(), all, options); });
    }
    void Finish() {
        closed = CloseX11Window(server.display(), WINDOW_TITLE, 60);
        game.join();
    }
    // Waits up to `seconds` for the dumps of frame `index`, the display buffer's and the output's.
    bool WaitForDumps(int index, double seconds = 120) {
        return WaitFor(seconds, [&] {
            return HasSize(DisplayDump(index), FRAME_BYTES) && HasSize(OutputDump(index), FRAME_BYTES);
        });
    }
    std::filesystem::path DisplayDump(int index) const {
        return dump_dir / DumpName("display", index);
    }
    std::filesystem::path OutputDump(int index) const {
        return dump_dir / DumpName("output", index);
    }

    XvfbServer server{"1920x1080x24"};
    TempDir dir;
    const std::filesystem::path dump_dir = std::filesystem::path{dir.path()} / "dump";
    const std::filesystem::path trigger = std::filesystem::path{dir.path()} / "dump-next-frame";
    ChildOptions options;
    std::thread game;
    ChildResult result;
    bool closed = false;

private:
    static std::string DumpName(const char* kind, int index) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%03d_%dx%d.raw", kind, index, FRAME_WIDTH, FRAME_HEIGHT);
        return name;
    }
};

} // namespace orvex::test
