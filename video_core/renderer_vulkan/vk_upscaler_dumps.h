// Raw dumps of the images the upscaler works with, a few frames at a time once a trigger file
// exists. The copies go into the frame's own command buffer and the files are written on the
// scheduler's priority thread after the GPU has finished them, so a dump never stalls a frame.
#pragma once

#include <span>
#include <string>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

namespace UpscalerDumps {

// One image to dump; it must be in the general layout when the recorded copy executes.
struct DumpImage {
    vk::Image image;
    u32 width = 0;
    u32 height = 0;
    u32 bytes_per_pixel = 4;
    std::string label;
    // Part of the file name only.
    std::string format;
    vk::ImageAspectFlagBits aspect = vk::ImageAspectFlagBits::eColor;
};

// Frame dumps: every 30th poll without a run deletes the trigger file, and a deletion that succeeds
// starts a run of ORVEX_DUMP_FRAMES frames (8 when unset, at least 1) numbered from 0.
class FrameSchedule {
public:
    static constexpr u32 PollInterval = 30;

    // No trigger path: never dumps.
    explicit FrameSchedule(const char* trigger_path);

    // The dump frame number of this call, or -1.
    int Next();

private:
    std::string trigger;
    bool armed = false;
    int remaining = 0;
    int next_frame = 0;
    u32 polls = 0;
};

// Present dumps: with no run pending, each query deletes the trigger file, and a deletion that
// succeeds makes the next `count` queries dump, numbered on from the last run.
class PresentSchedule {
public:
    PresentSchedule(const char* trigger_path, const char* count_text);

    // The present index to dump this query under, or -1.
    int Next();

private:
    std::string trigger;
    bool armed = false;
    int count = 1;
    int pending = 0;
    int index = 0;
};

// The process's schedules, from ORVEX_DUMP_TRIGGER and from ORVEX_PRESENT_DUMP_TRIGGER with
// ORVEX_PRESENT_DUMP_COUNT, each read at its first use.
int DumpFrame();
int PresentDumpIndex();

// ORVEX_DUMP_DIR when set and not empty, else "out/dump"; read once. Nothing makes it.
const std::string& DumpDirectory();

// "<dir>/f<frame>_<label>_<width>x<height>_<format>.raw".
std::string DumpPath(const std::string& directory, int frame, const DumpImage& image);

// Records the copies of `images` on `cmd` (a command buffer of `scheduler`) into host buffers and
// hands their file writes to the scheduler's priority thread. Each file is written whole or not at
// all; once all of them were, "Dump: frame ..." is printed, and a file that cannot be written is an
// Error line instead. An image whose buffer cannot be had is skipped with a line.
void DumpImages(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd, int frame,
                std::span<const DumpImage> images);
void DumpImagesTo(const std::string& directory, const Instance& instance, Scheduler& scheduler,
                  vk::CommandBuffer cmd, int frame, std::span<const DumpImage> images);

} // namespace UpscalerDumps

} // namespace Vulkan
