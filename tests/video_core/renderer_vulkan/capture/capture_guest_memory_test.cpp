// A capture's buffer line over guest memory read in place, at the end of what is mapped: the
// values stop where the mapping does.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/core_services.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using Vulkan::FrameCapture;
namespace fs = std::filesystem;

class CaptureGuestMemoryTest : public memory_test::Memory {};

TEST_F(CaptureGuestMemoryTest, BufferValuesStopWhereTheMappingEnds) {
    const fs::path dir = fs::temp_directory_path() / ("orvex_capture_memory_" + std::to_string(getpid()));
    setenv("ORVEX_CAPTURE_DIR", dir.c_str(), 1);
    // Set before the capture runs, so that reading the buffer can ask the runtime how far the
    // memory is mapped.
    FrameCapture::mapped_bytes = &runtime_memory_clamp;
    constexpr u64 at = memory_test::FIXED_BASE;
    u8* page = MapDirect(Allocate(memory_test::PAGE), memory_test::PAGE, at);
    const float last[2] = {1.5f, 2.5f};
    // The two floats fill the last 8 bytes of the page.
    u8* const tail = page + memory_test::PAGE - sizeof(last);
    std::memcpy(tail, last, sizeof(last));

    VideoCore::ImageInfo display;
    display.guest_address = 0x900'0000;
    display.pixel_format = vk::Format::eB8G8R8A8Srgb;
    display.size = {1920, 1080, 1};
    VideoCore::ImageInfo next = display;
    // A different registered address, so that the second pass counts as the next frame's and not
    // as the open pass going on.
    next.guest_address = 0x910'0000;
    FrameCapture::AddDisplayBuffer(display.guest_address);
    FrameCapture::AddDisplayBuffer(next.guest_address);
    const VideoCore::ImageInfo* first_pass[] = {&display};
    const VideoCore::ImageInfo* next_pass[] = {&next};

    testing::internal::CaptureStdout();
    FrameCapture::Request();
    // The request takes effect at this flip, which arms the capture; the display pass after it
    // starts the recording.
    FrameCapture::OnFlip(display.guest_address);
    FrameCapture::BeginPass(first_pass, 1, nullptr, "");
    const u64 address = reinterpret_cast<u64>(tail);
    // Claims 4096 bytes from a place 8 bytes before the end of the page, so a read of the full
    // size would run 4088 bytes past it. The address equals the pointer, as for memory read in
    // place.
    FrameCapture::Buffer(1, 0, address, tail, 4096);
    // The buffer line waits for a draw to put it into the pass.
    FrameCapture::Draw(1, 2, 3, 1);
    FrameCapture::BeginPass(next_pass, 1, nullptr, "");
    testing::internal::GetCapturedStdout();
    unsetenv("ORVEX_CAPTURE_DIR");

    std::string text;
    // One capture was made, so the loop finds one file.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream file{entry.path()};
        std::stringstream read;
        read << file.rdbuf();
        text = read.str();
    }
    fs::remove_all(dir);
    // The header keeps the size that was asked for, while the row breaks off after the second
    // float.
    EXPECT_NE(text.find(fmt::format("at {:#x} size 4096:\n    [  0]          1.5          2.5\n",
                                    address)),
              std::string::npos)
        << text;
}

} // namespace
