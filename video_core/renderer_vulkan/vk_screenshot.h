// Pixels out of the GPU side to disk: screenshots of a presented frame slot as PNG files in the
// user's screenshot folder, and headerless raw dumps of an image. Both copy into a mapped host
// buffer on the caller's command buffer and finish on the scheduler's priority thread once that
// work has completed, so no rendering thread waits for them.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;
struct Frame;

// Converts `width` x `height` texels of 4 bytes in `format` into 8-bit RGBA with alpha 255 in
// `rgba` (sized by the caller). `hdr` reads A2B10G10R10 texels as HDR10 (PQ, BT.2020) and tone maps
// them to sRGB. False, `rgba` untouched, for a format it cannot read.
bool ScreenshotToRgba8(std::span<const u8> source, u32 width, u32 height, vk::Format format,
                       bool hdr, std::vector<u8>& rgba);

// "<serial>_YYYYMMDD_HHMMSS_mmm.png" in local time. The serial is guest data: one that is not a
// plain name (a path, an empty one) gives "orvex".
std::string ScreenshotFileName(std::string_view serial, std::chrono::system_clock::time_point now);

// "<dir>/<name>_<index>_<width>x<height>.raw" in the directory ORVEX_DUMP_DIR names, "out/dump"
// when it is unset or empty (read at every dump), however long the directory.
std::string RawDumpPath(const char* name, int index, u32 width, u32 height);

// Encodes RGBA8 pixels as a PNG at `path`, written whole or not at all (never through a link
// planted at the name). False when anything failed.
bool WritePng(const std::filesystem::path& path, std::span<const u8> rgba, u32 width, u32 height);

// Records the copy of the slot's image (in TRANSFER_SRC_OPTIMAL on `cmd`) into a readback buffer
// and hands the PNG writer to the scheduler's priority thread. `cmd` belongs to `scheduler`.
void CaptureScreenshot(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd,
                       const Frame& frame);

// Records the copy of level 0, layer 0 of a colour image in `layout`, its texels sized by its
// `format`, into a readback buffer and hands the raw writer to the scheduler's priority thread. The
// caller has made earlier writes to the image visible to transfer reads. The file is written whole
// or not at all, a failure an Error line; a format raw dumps do not cover is skipped with a line,
// and a dump without readback memory is lost silently.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd, vk::Image image,
             vk::ImageLayout layout, vk::Format format, u32 width, u32 height, const char* name,
             int index);

} // namespace Vulkan
