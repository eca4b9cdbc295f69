// The frame capture driven through its hooks as video out, the overlay and the draw side call
// them: arming by request and by trigger file, the frame between two display passes, the entries
// and their limits, the file and the lines on stdout, and the failures to write it.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/support/fresh_process.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace {

using Vulkan::FrameCapture;
namespace fs = std::filesystem;

// Display buffers every case may register: the registry only grows, so the cases share them.
constexpr u64 DISPLAY_A = 0x100'0000;
constexpr u64 DISPLAY_B = 0x200'0000;
// This address and the three below are never registered as display buffers, so a pass on one
// neither starts nor ends a frame.
constexpr u64 OFFSCREEN = 0x300'0000;
constexpr u64 DEPTH = 0x400'0000;
constexpr u64 TEXTURE = 0x500'0000;
constexpr u64 STORAGE = 0x600'0000;

VideoCore::ImageInfo Image(u64 address, vk::Format format = vk::Format::eR8G8B8A8Unorm,
                           u32 width = 64, u32 height = 64) {
    VideoCore::ImageInfo info;
    info.guest_address = address;
    info.pixel_format = format;
    info.size = {width, height, 1};
    return info;
}

// Gives an empty string if the file cannot be opened, so a missing file shows up as a failed text
// comparison.
std::string ReadFile(const fs::path& path) {
    std::ifstream file{path};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The capture keeps its state in static members, so what one case leaves behind would reach the
// next. Each case gets its own directory, named by process and test, and ends with the capture
// idle and no request pending.
class FrameCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orvex_capture_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left. The directory is not
        // created here: the capture makes it when it writes.
        fs::remove_all(dir);
        setenv("ORVEX_CAPTURE_DIR", dir.c_str(), 1);
        FrameCapture::AddDisplayBuffer(DISPLAY_A);
        FrameCapture::AddDisplayBuffer(DISPLAY_B);
        // The two display images have different addresses, so a pass on the second is seen as a
        // new display pass and not as the first one going on.
        display = Image(DISPLAY_A, vk::Format::eB8G8R8A8Srgb, 1920, 1080);
        next_display = Image(DISPLAY_B, vk::Format::eB8G8R8A8Srgb, 1920, 1080);
        offscreen = Image(OFFSCREEN);
        depth = Image(DEPTH, vk::Format::eD32Sfloat);
    }

    void TearDown() override {
        // A request a case left behind is taken by one idle flip.
        FrameCapture::state = FrameCapture::Idle;
        testing::internal::CaptureStdout();
        // Prints a line if a request was pending, hence the captured stdout. It also arms in that
        // case, which is why the state is set back once more below.
        FrameCapture::OnFlip(0);
        testing::internal::GetCapturedStdout();
        FrameCapture::state = FrameCapture::Idle;
        unsetenv("ORVEX_CAPTURE_DIR");
        fs::remove_all(dir);
    }

    // Begin rendering's hook, as it calls it only while the capture is not idle.
    void Pass(std::vector<const VideoCore::ImageInfo*> colors,
              const VideoCore::ImageInfo* depth_target = nullptr, std::string_view name = "") {
        if (FrameCapture::state != FrameCapture::Idle) {
            FrameCapture::BeginPass(colors.data(), static_cast<u32>(colors.size()), depth_target,
                                    name);
        }
    }

    // Arms through a request at a flip of `address`; returns what was printed.
    std::string Arm(u64 address = DISPLAY_A) {
        // Both steps print, the request at once and the flip when it arms, so both lie inside the
        // captured stretch. The capture must be idle, or the flip leaves the request waiting.
        testing::internal::CaptureStdout();
        FrameCapture::Request();
        FrameCapture::OnFlip(address);
        return testing::internal::GetCapturedStdout();
    }

    // The capture files written so far, by name.
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        // With the error code a directory that does not exist yet gives an empty list instead of
        // an exception, which lets a test check that nothing has been written.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            files.push_back(entry.path());
        }
        // Directory entries come in no set order. The names start with the time, so a file from a
        // later second sorts later.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Ends the running capture with the next frame's display pass; returns what was printed.
    std::string EndCapture() {
        // Needs a capture that is already running: if it were merely armed, this pass would start
        // the frame instead of ending it.
        testing::internal::CaptureStdout();
        Pass({&next_display});
        return testing::internal::GetCapturedStdout();
    }

    fs::path dir;
    VideoCore::ImageInfo display, next_display, offscreen, depth;
};

// Follows one capture from request to file and compares the whole text, so a change to the layout
// of an entry has to be made here too.
TEST_F(FrameCaptureTest, RequestedFrameRunsFromOneDisplayPassToTheNext) {
    EXPECT_EQ(Arm(), "Frame capture: Capturing the next frame...\nFrame capture: armed\n");
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);

    // Armed: passes before the frame's first display pass are not recorded.
    FrameCapture::Sampled(Image(TEXTURE), false);
    Pass({&offscreen});
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);
    Pass({&display}, nullptr, "state one");
    EXPECT_EQ(FrameCapture::state, FrameCapture::Capturing);

    const u32 values[] = {0x3F800000, 0x40000000}; // 1.0, 2.0
    // Bindings are reported ahead of the draw that uses them and wait until Draw puts them into
    // the open pass.
    FrameCapture::Buffer(0xA1, 3, 0x7000, values, sizeof(values));
    FrameCapture::Sampled(Image(TEXTURE), false);
    // The flag picks the line: true gives "writes", false gives "samples".
    FrameCapture::Sampled(Image(STORAGE, vk::Format::eR32Uint, 16, 8), true);
    FrameCapture::Sampled(Image(TEXTURE), false); // the same use again
    VideoCore::ImageViewInfo view;
    view.format = vk::Format::eR8G8B8A8Srgb;
    view.mapping = {vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eIdentity,
                    vk::ComponentSwizzle::eZero, vk::ComponentSwizzle::eOne};
    // Four different numbers show that the fields are not mixed up: the line reads mip 1+3 and
    // layer 2+4, so the first two are the bases and the last two the counts.
    view.range = {1, 2, 3, 4};
    FrameCapture::ImageBinding(0xB1, 0, Image(TEXTURE), view);
    // An instance count of zero is counted as one. The pass total is therefore 6 x 1 here plus 4 x
    // 3 from the next draw, which gives the 18 indices expected below.
    FrameCapture::Draw(0xA1, 0xB1, 6, 0);
    // The text starts with its own line break, so the expected file has nothing after "note: " on
    // that line.
    FrameCapture::Note("\n  blend ps 000000b1 idx 6: src 2 dst 8 func 2 z 11");
    FrameCapture::Draw(0xA2, 0, 4, 3);

    // Flips do not end the capture.
    FrameCapture::OnFlip(DISPLAY_B);
    // Has a display buffer among two targets, so it is an ordinary pass: it opens entry #1 and the
    // frame goes on.
    Pass({&display, &offscreen}, &depth, "state two");
    FrameCapture::Draw(0xA1, 0xB2, 3, 1);
    FrameCapture::Dispatch(0xC1, 8, 4, 1);
    // Joins the entry of the dispatch before it because the shader is the same. The count becomes
    // 2, while the note keeps the 8x4x1 groups of the first call. The next dispatch has another
    // shader and gets its own entry.
    FrameCapture::Dispatch(0xC1, 2, 2, 2);
    FrameCapture::Dispatch(0xC2, 1, 1, 1);
    // Entries are held in memory until the frame ends.
    EXPECT_TRUE(Files().empty());

    const std::string printed = EndCapture();
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle);
    const std::vector<fs::path> files = Files();
    // An ASSERT, because the lines below index the first file.
    ASSERT_EQ(files.size(), 1u) << printed;
    const std::string path = files[0].string();
    // Two lines are printed for one capture, and the second carries the text that LastResult gives
    // back.
    EXPECT_EQ(printed, "Frame capture: 4 passes written to " + path +
                           "\nFrame capture: Frame captured (4 passes): " + path + "\n");
    EXPECT_EQ(FrameCapture::LastResult(), "Frame captured (4 passes): " + path);
    // The header names DISPLAY_B, the buffer of the latest flip and of the ending pass, and not
    // DISPLAY_A, at whose flip the capture was armed. The ending pass belongs to the next frame
    // and has no entry.
    EXPECT_EQ(ReadFile(files[0]),
              "presented buffer 0x2000000\n"
              "\n#0 PASS draws 2 (indices 18), vs/ps 00000000000000a1 00000000000000b1 "
              "00000000000000a2 0000000000000000\n"
              "  color0 0x1000000 B8G8R8A8Srgb 1920x1080\n"
              "  depth  -\n"
              "  state one\n"
              "  samples 0x5000000 R8G8B8A8Unorm 64x64\n"
              "  writes  0x6000000 R32Uint 16x8\n"
              "  note: \n  blend ps 000000b1 idx 6: src 2 dst 8 func 2 z 11\n"
              "  buffer stage 00000000000000a1 slot 3 at 0x7000 size 8:\n"
              "    [  0]            1            2\n"
              "  image stage 00000000000000b1 slot 0 at 0x5000000: backing R8G8B8A8Unorm view "
              "R8G8B8A8Srgb swizzle B Identity Zero One mip 1+3 layer 2+4\n"
              "\n#1 PASS draws 1 (indices 3), vs/ps 00000000000000a1 00000000000000b2\n"
              "  color0 0x1000000 B8G8R8A8Srgb 1920x1080\n"
              "  color1 0x3000000 R8G8B8A8Unorm 64x64\n"
              "  depth  0x4000000 D32Sfloat 64x64\n"
              "  state two\n"
              "\n#2 COMPUTE dispatches 2, cs 00000000000000c1\n"
              "  note: groups 8x4x1\n"
              "\n#3 COMPUTE dispatches 1, cs 00000000000000c2\n"
              "  note: groups 1x1x1\n");
}

TEST_F(FrameCaptureTest, OnlyAPassWhoseOneColourTargetIsADisplayBufferStartsOrEndsTheFrame) {
    Arm();
    Pass({&display, &offscreen});
    Pass({nullptr});
    Pass({});
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed)
        << "two targets, one empty slot or none are not display passes";
    Pass({&display});
    ASSERT_EQ(FrameCapture::state, FrameCapture::Capturing);

    // The open pass goes on: neither a new entry nor the end of the frame.
    Pass({&display});
    // The name does not take part in the comparison of passes, so this call changes nothing and
    // its name is missing from the file.
    Pass({&display}, nullptr, "another name");
    // The same colours with another depth target are a new pass.
    Pass({&display}, &depth);
    // An empty slot in front of a real target is recorded and printed as "-". The entries are now
    // #0 the display pass, #1 the same with depth, and #2 this one.
    Pass({nullptr, &offscreen});
    EXPECT_EQ(FrameCapture::state, FrameCapture::Capturing);
    EndCapture();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFile(files[0]);
    // Without a draw the entry still appears, with zero counts and an empty shader list.
    EXPECT_NE(text.find("\n#2 PASS draws 0 (indices 0), vs/ps\n  color0 -\n  color1 0x3000000"),
              std::string::npos)
        << text;
    // The pass that ended the capture did not become a fourth entry.
    EXPECT_EQ(text.find("#3"), std::string::npos) << text;
    EXPECT_EQ(text.find("another name"), std::string::npos) << text;
}

TEST_F(FrameCaptureTest, ADispatchEndsThePassEvenForTheSameTargets) {
    Arm();
    Pass({&display});
    // The same target before and after a dispatch would be one pass if the dispatch did not close
    // it.
    FrameCapture::Draw(0xA1, 0xB1, 3, 1);
    FrameCapture::Dispatch(0xC1, 1, 1, 1);
    // The display pass after a dispatch does not continue the open pass: it ends the frame.
    testing::internal::CaptureStdout();
    Pass({&display});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Files().size(), 1u);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle);

    // The second frame has an ordinary target around the dispatch: #0 display, #1 offscreen, #2
    // compute, #3 offscreen again. The draw belongs to #3, which proves that #1 was not reopened.
    Arm();
    Pass({&display});
    Pass({&offscreen});
    FrameCapture::Dispatch(0xC1, 1, 1, 1);
    Pass({&offscreen});
    FrameCapture::Draw(0xA1, 0xB1, 3, 1);
    EndCapture();
    const std::vector<fs::path> files = Files();
    // The first capture's file is still in the directory, so the new one is second.
    ASSERT_EQ(files.size(), 2u);
    const std::string text = ReadFile(files[1]);
    EXPECT_NE(text.find("\n#3 PASS draws 1 (indices 3)"), std::string::npos) << text;
}

TEST_F(FrameCaptureTest, RequestsWhileArmedOrCapturingWaitForTheNextIdleFlip) {
    Arm();
    testing::internal::CaptureStdout();
    // The capture is armed already, so this request stays pending through the flip and the start
    // of the frame.
    FrameCapture::Request();
    FrameCapture::OnFlip(DISPLAY_B);
    Pass({&display});
    FrameCapture::Request();
    FrameCapture::OnFlip(DISPLAY_A);
    // The word "armed" is printed by the flip and not by the request, so its absence shows that
    // neither flip took the request.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("armed"), std::string::npos);
    EndCapture();
    ASSERT_EQ(FrameCapture::state, FrameCapture::Idle);

    testing::internal::CaptureStdout();
    // No new request is made here: the flip takes the one left from before.
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frame capture: armed\n");
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);
    // Both requests were one.
    FrameCapture::state = FrameCapture::Idle;
    // Nothing is pending any more, so this flip leaves the capture idle.
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle);
}

TEST_F(FrameCaptureTest, EntriesKeepTheirShadersImagesAndBindingLinesWithinLimits) {
    Arm();
    Pass({&display});
    std::vector<VideoCore::ImageInfo> images;
    // Goes past the limit on pending images, with addresses 0x10000 apart so that none is dropped
    // as a repeat.
    for (u32 i = 0; i < 70; ++i) {
        images.push_back(Image(TEXTURE + 0x10000 * i));
    }
    // 64 pending images at most, 32 of them kept.
    for (const VideoCore::ImageInfo& image : images) {
        FrameCapture::Sampled(image, false);
    }
    const u32 value = 0x3F800000;
    // Six draws with two new shader hashes each offer twelve, of which eight are kept: the pairs
    // 0x10/0x20 to 0x13/0x23. The stage of each buffer line is also different, so the text tells
    // which draws kept theirs.
    for (u32 draw = 0; draw < 6; ++draw) {
        FrameCapture::Buffer(0xA0 + draw, draw, 0x7000, &value, sizeof(value));
        FrameCapture::Draw(0x10 + draw, 0x20 + draw, 1, 1);
    }
    // Has an address and a size but no data. The dispatch that follows would show a line if one
    // had been queued.
    FrameCapture::Buffer(0xA0, 0, 0x7000, nullptr, 64);
    FrameCapture::Dispatch(0xC1, 1, 1, 1);
    EndCapture();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFile(files[0]);
    EXPECT_NE(text.find("vs/ps 0000000000000010 0000000000000020 0000000000000011 "
                        "0000000000000021 0000000000000012 0000000000000022 0000000000000013 "
                        "0000000000000023\n"),
              std::string::npos)
        << "eight hashes at most: " << text;
    const auto count = [&text](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("  samples 0x"), 32u);
    // The earliest images are the ones kept: number 31 is the last in the file and number 32 is
    // missing.
    EXPECT_NE(text.find(fmt::format("samples {:#x} ", TEXTURE + 0x10000 * 31)), std::string::npos);
    EXPECT_EQ(text.find(fmt::format("samples {:#x} ", TEXTURE + 0x10000 * 32)), std::string::npos);
    EXPECT_EQ(count("  buffer stage"), 4u) << "the binding lines of the first four draws";
    EXPECT_EQ(text.find("buffer stage 00000000000000a4"), std::string::npos);
    const std::string last = "\n#1 COMPUTE dispatches 1, cs 00000000000000c1\n  note: groups 1x1x1\n";
    // Compares the very end of the file, so any line after the note of the compute entry fails the
    // test.
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << "a buffer without data queues nothing";
}

TEST_F(FrameCaptureTest, BufferLinesHoldRowsOfEightFloatsFromTheFirstFourKilobytes) {
    Arm();
    Pass({&display});
    const f32 ten_bytes[3] = {0.5f, -3.25f, 7.0f};
    // Ten of the twelve bytes are given: two whole floats take eight, and the two bytes left do
    // not make a third, so 7 must not appear.
    FrameCapture::Buffer(1, 0, 0x7000, ten_bytes, 10);
    std::vector<f32> large(2048);
    // Each value equals its index, so the row labels can be checked against the values beside
    // them.
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<f32>(i);
    }
    // The size is 8192 bytes, of which 4096 are shown. That is 1024 floats, so the last row starts
    // at 1016 and ends with 1023, while the header still gives the full size.
    FrameCapture::Buffer(2, 1, 0x8000, large.data(), large.size() * sizeof(f32));
    FrameCapture::Draw(1, 2, 3, 1);
    EndCapture();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFile(files[0]);
    EXPECT_NE(text.find("  buffer stage 0000000000000001 slot 0 at 0x7000 size 10:\n"
                        "    [  0]          0.5        -3.25\n"),
              std::string::npos)
        << "a trailing partial float is dropped: " << text;
    EXPECT_NE(text.find("at 0x8000 size 8192:\n    [  0]            0            1"),
              std::string::npos);
    EXPECT_NE(text.find("\n    [1016]         1016         1017         1018         1019 "
                        "        1020         1021         1022         1023\n"),
              std::string::npos)
        << "1024 floats at most";
    // With the space after it this would match a value printed inside a row, the first one past
    // the limit.
    EXPECT_EQ(text.find("1024 "), std::string::npos);
}

TEST_F(FrameCaptureTest, BufferReadInPlaceStopsWhereGuestMemoryEnds) {
    Arm();
    Pass({&display});
    // Nothing is mapped here: the line keeps its header and no value is read.
    constexpr u64 unmapped = 0x7F'0000'0000;
    // The address and the pointer are the same here, as for a buffer read in place. The cases
    // above pass a host array under an unrelated address.
    FrameCapture::Buffer(1, 0, unmapped, reinterpret_cast<const void*>(unmapped), 256);
    FrameCapture::Draw(1, 2, 3, 1);
    EndCapture();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u);
    // Reaching this check already shows that the unmapped address was not read, since that would
    // have ended the process.
    EXPECT_NE(ReadFile(files[0]).find("at 0x7f00000000 size 256:\n"), std::string::npos);
}

TEST_F(FrameCaptureTest, ACaptureThatCannotBeWrittenIsReportedAndDropped) {
    // The directory cannot be made: a file stands where it would be.
    fs::create_directories(dir);
    // A plain file where the capture expects its directory makes creating it fail without
    // depending on permissions.
    const fs::path blocked = dir / "blocked";
    std::ofstream{blocked} << "x";
    // Replaces the directory given in SetUp; TearDown removes the variable again.
    setenv("ORVEX_CAPTURE_DIR", blocked.c_str(), 1);
    Arm();
    Pass({&display});
    const std::string printed = EndCapture();
    // The rest of the name holds the time and a number, so the comparison stops before them.
    const std::string path_start = (blocked / "frame_").string();
    // Searching backwards from position 0 can match nowhere but at the start, so a result of 0
    // means that the text begins with this.
    EXPECT_EQ(printed.rfind("Frame capture: cannot write " + path_start, 0), 0u) << printed;
    EXPECT_NE(printed.find("\nFrame capture: Capture failed: cannot write " + path_start),
              std::string::npos)
        << printed;
    EXPECT_EQ(FrameCapture::LastResult().rfind("Capture failed: cannot write " + path_start, 0), 0u);
    // A failed write also ends the capture, so a later request can arm again.
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle);
}

TEST_F(FrameCaptureTest, AFileWhoseWritesFailIsRemovedAndReported) {
    // Files may not grow past a few bytes: the capture's writes fail while the open succeeds.
    struct sigaction ignore {};
    // By default this signal ends the process when a file passes the limit. While it is ignored,
    // the write returns an error instead, and that is the failure wanted here.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Lowers the soft limit to 16 bytes and keeps the hard one, so that the old value can be put
    // back without special rights.
    const rlimit small{16, limit.rlim_max};

    Arm();
    Pass({&display});
    FrameCapture::Draw(1, 2, 3, 1);
    // Not captured: the capture of stdout is a file too.
    setrlimit(RLIMIT_FSIZE, &small);
    // The file is written inside this call, so the limit is in force for this call and no longer.
    Pass({&next_display});
    // Put back before the checks, whose output may itself go to a file. The limit is restored
    // before the signal action, so the signal cannot strike in between.
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);

    // Stdout was not captured, so the stored result is what tells about the failure.
    EXPECT_EQ(FrameCapture::LastResult().rfind(
                  "Capture failed: cannot write " + (dir / "frame_").string(), 0),
              0u)
        << FrameCapture::LastResult();
    EXPECT_TRUE(Files().empty()) << "no partial file is left";
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle);
}

TEST_F(FrameCaptureTest, FilesAreNumberedFromOneInEachProcess) {
    // The number counts on through the life of a process, and earlier cases would have raised it.
    // The checks therefore run where this call returns true, and the other process stops here.
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        Arm();
        Pass({&display});
        EndCapture();
    }
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 2u);
    const std::string first = files[0].filename().string();
    const std::string second = files[1].filename().string();
    EXPECT_EQ(first.rfind("frame_", 0), 0u);
    // The time differs from run to run but its length does not, so the size is compared with a
    // pattern of the same form. The last six characters hold the number and the extension.
    EXPECT_EQ(first.size(), std::string("frame_YYYYmmdd-HHMMSS_1.txt").size()) << first;
    EXPECT_EQ(first.substr(first.size() - 6), "_1.txt");
    EXPECT_EQ(second.substr(second.size() - 6), "_2.txt");
}

TEST_F(FrameCaptureTest, ATriggerFileArmsAnIdleFlipAndIsDeleted) {
    const char* given = std::getenv("ORVEX_CAPTURE_TRIGGER");
    // The directory name contains the process id, so the fresh process would work out another path
    // by itself. It takes the one handed over in the variable instead.
    const fs::path trigger = given != nullptr ? fs::path{given} : fs::path{dir.string() + ".trigger"};
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_CAPTURE_TRIGGER", trigger.string()}})) {
        // Removes what a failed run may have left. The trigger can be a directory, which
        // remove_all handles too.
        fs::remove_all(trigger);
        return;
    }
    testing::internal::CaptureStdout();
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle) << "no trigger file";
    // The temporary stream is closed at the end of the statement, so an empty file is there before
    // the flip looks for it.
    std::ofstream{trigger} << "";
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);
    EXPECT_FALSE(fs::exists(trigger));

    // Not idle: the trigger is neither tested nor deleted.
    std::ofstream{trigger} << "";
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_TRUE(fs::exists(trigger));
    // A request goes first and leaves the file.
    FrameCapture::state = FrameCapture::Idle;
    // With both a request and a trigger file present, a flip uses up one of them. The file is left
    // and arms the next idle flip further down.
    FrameCapture::Request();
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);
    EXPECT_TRUE(fs::exists(trigger));
    FrameCapture::state = FrameCapture::Idle;
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);
    EXPECT_FALSE(fs::exists(trigger));

    // An entry of any type counts.
    FrameCapture::state = FrameCapture::Idle;
    fs::create_directory(trigger);
    FrameCapture::OnFlip(DISPLAY_A);
    EXPECT_EQ(FrameCapture::state, FrameCapture::Armed);
    EXPECT_FALSE(fs::exists(trigger));
    const std::string printed = testing::internal::GetCapturedStdout();
    // In order: armed by the file, the request's own line, armed by the request, armed by the file
    // it had left, armed by the directory.
    EXPECT_EQ(printed, "Frame capture: armed\nFrame capture: Capturing the next frame...\n"
                       "Frame capture: armed\nFrame capture: armed\nFrame capture: armed\n");
}

// The registry keeps every display buffer, however many the game registers, each once: past the
// first ones, which are compared without the lock, the rest are searched under it.
TEST_F(FrameCaptureTest, EveryRegisteredDisplayBufferIsKnownHoweverMany) {
    constexpr u64 FIRST = 0x7000'0000;
    constexpr u64 STEP = 0x1'0000;
    constexpr u64 COUNT = 80;
    std::atomic<bool> done{false};
    // Looks addresses up while the loop below is still adding, so that reading overlaps with
    // growth. The answers are ignored, because the last address may not be registered yet.
    std::thread reader([&] {
        while (!done.load()) {
            (void)FrameCapture::IsDisplayBuffer(FIRST + (COUNT - 1) * STEP);
            (void)FrameCapture::IsDisplayBuffer(DISPLAY_A);
        }
    });
    for (u64 i = 0; i < COUNT; ++i) {
        // Registering an address twice has to be accepted.
        FrameCapture::AddDisplayBuffer(FIRST + i * STEP);
        FrameCapture::AddDisplayBuffer(FIRST + i * STEP);
    }
    done = true;
    // The checks start after the reader has ended and everything has been added.
    reader.join();
    for (u64 i = 0; i < COUNT; ++i) {
        EXPECT_TRUE(FrameCapture::IsDisplayBuffer(FIRST + i * STEP)) << i;
    }
    // One step past the last address, a point between two of them and zero: a match needs an exact
    // registered address, not one within a range.
    EXPECT_FALSE(FrameCapture::IsDisplayBuffer(FIRST + COUNT * STEP));
    EXPECT_FALSE(FrameCapture::IsDisplayBuffer(FIRST + STEP / 2));
    EXPECT_FALSE(FrameCapture::IsDisplayBuffer(0));
    // A pass on the last one is a display pass: an armed capture starts there.
    FrameCapture::state = FrameCapture::Armed;
    // Uses the address added last, so the start of a frame also has to find buffers beyond the
    // first ones.
    const VideoCore::ImageInfo last = Image(FIRST + (COUNT - 1) * STEP);
    const VideoCore::ImageInfo* colors[] = {&last};
    FrameCapture::BeginPass(colors, 1, nullptr, "display");
    EXPECT_EQ(FrameCapture::state, FrameCapture::Capturing);
    // The next display pass ends the capture, as a frame does.
    const VideoCore::ImageInfo* next[] = {&display};
    testing::internal::CaptureStdout();
    FrameCapture::BeginPass(next, 1, nullptr, "display");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(FrameCapture::state, FrameCapture::Idle);
}

TEST_F(FrameCaptureTest, RequestsFromTheWindowThreadArmAtFlipsOfThePresentThread) {
    testing::internal::CaptureStdout();
    std::atomic<bool> done{false};
    std::thread present([&] {
        while (!done.load()) {
            // Sets an armed capture back to idle, since otherwise the first arming would leave
            // every later request waiting.
            if (FrameCapture::state == FrameCapture::Armed) {
                FrameCapture::state = FrameCapture::Idle;
            }
            FrameCapture::OnFlip(DISPLAY_A);
            (void)FrameCapture::IsDisplayBuffer(DISPLAY_B);
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Requests made between two flips merge into one, so fifty of them may arm fewer than
        // fifty times.
        FrameCapture::Request();
        (void)FrameCapture::LastResult();
    }
    done = true;
    present.join();
    FrameCapture::state = FrameCapture::Idle;
    // The last request may have come after the thread's final flip. This flip takes it if so,
    // which makes at least one arming certain however the threads were scheduled.
    FrameCapture::OnFlip(DISPLAY_A);
    const std::string printed = testing::internal::GetCapturedStdout();
    size_t armed = 0;
    // The line printed by a request does not contain this word, so the count is that of the flips
    // that armed.
    for (size_t at = printed.find("armed"); at != std::string::npos; at = printed.find("armed", at + 1)) {
        ++armed;
    }
    EXPECT_GE(armed, 1u);
    EXPECT_LE(armed, 50u) << "one arming per request at most";
}

} // namespace
