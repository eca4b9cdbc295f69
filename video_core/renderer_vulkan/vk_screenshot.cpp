/*
 * Copies rendered images back from the GPU and writes them to disk, as PNG screenshots or as raw
 * dumps. Both paths record a copy into the caller's command buffer, then hand the readback memory
 * to a deferred operation on the scheduler's priority thread, which reads it once the current tick
 * has completed. The command buffer must therefore be submitted with that tick. Screenshots are
 * converted to 8-bit RGBA on the way, with HDR frames tone mapped, while dumps keep the texels as
 * they were copied.
 */
#include "video_core/renderer_vulkan/vk_screenshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "host/file_io.h"
#include "ui/orvex_overlay.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_dump_file.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_readback.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

constexpr int NoticeMilliseconds = 3000;

// Copies the bytes instead of casting the pointer, so the source needs no alignment. The index
// counts texels, not bytes.
u32 LoadTexel(std::span<const u8> source, size_t index) {
    u32 texel;
    std::memcpy(&texel, source.data() + index * 4, 4);
    return texel;
}

// SMPTE ST 2084 (PQ) EOTF of every 10-bit code, in cd/m².
const std::array<float, 1024>& PqNits() {
    static const std::array<float, 1024> nits = [] {
        std::array<float, 1024> table{};
        for (u32 code = 0; code < table.size(); ++code) {
            // Worked ends of the curve: code 0 gives a ratio of 0 and so 0 cd/m²; code 1023 gives
            // p = 1 and 0.1640625 / 0.1640625 = 1, hence 10000 cd/m².
            const double e = std::min(code / 1023.0, 1.0);
            const double p = std::pow(e, 1.0 / 78.84375);
            const double ratio = std::max(p - 0.8359375, 0.0) / std::max(18.8515625 - 18.6875 * p, 1e-6);
            table[code] = static_cast<float>(std::pow(ratio, 1.0 / 0.1593017578125) * 10000.0);
        }
        return table;
    }();
    return nits;
}

// One BT.709 channel in cd/m² tone mapped and sRGB encoded.
u8 ToneMapToSrgb(float nits) {
    // Negative input, which the gamut conversion yields for colours outside BT.709, becomes black.
    const float v = std::max(nits, 0.0f) / 100.0f;
    // 100 cd/m² gives v = 1 and t = 1, so that level and everything brighter ends up as 255. At 50
    // cd/m², v = 0.5, t = 0.667 and the encoded result is 213.
    const float t = std::clamp(2.0f * v / (v + 1.0f), 0.0f, 1.0f);
    const float s = t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
    if (s < 0.0f) {
        return 0;
    }
    return static_cast<u8>(std::min(s, 1.0f) * 255.0f + 0.5f);
}

// Decodes PQ to linear light before the BT.2020 to BT.709 matrix, which is valid on linear values
// only. Each row sums to about 1, so greys stay grey. Red sits in the lowest ten bits, and the top
// two bits are ignored.
std::array<u8, 3> Hdr10ToSrgb(u32 texel) {
    const auto& nits = PqNits();
    const float r = nits[texel & 0x3FF];
    const float g = nits[(texel >> 10) & 0x3FF];
    const float b = nits[(texel >> 20) & 0x3FF];
    return {ToneMapToSrgb(1.6605f * r - 0.5876f * g - 0.0728f * b),
            ToneMapToSrgb(-0.1246f * r + 1.1329f * g - 0.0083f * b),
            ToneMapToSrgb(-0.0182f * r - 0.1006f * g + 1.1187f * b)};
}

u8 Unorm10To8(u32 code) {
    // Adding 511, half the divisor, rounds to nearest: code 512 gives 131071 / 1023 = 128, and
    // 1023 gives 255.
    return static_cast<u8>((code * 255 + 511) / 1023);
}

// Output callback for the PNG encoder; the context is the vector that WritePng passes in. It
// appends, so the data may arrive in several pieces.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<u8>*>(context);
    const u8* bytes = static_cast<const u8*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The screenshot writer on the priority thread, after the copy has completed.
void WriteScreenshot(Readback& readback, u32 width, u32 height, vk::Format format, bool hdr,
                     const std::filesystem::path& path) {
    // Widening before the multiplication keeps the size from wrapping in 32 bits.
    // ScreenshotToRgba8 writes into this buffer without resizing it.
    std::vector<u8> rgba(size_t{width} * height * 4, 0);
    const bool converted = ScreenshotToRgba8(readback.Read(), width, height, format, hdr, rgba);
    if (!converted) {
        LOG_ERROR("Render.Vulkan", "Screenshot: unsupported format {}", vk::to_string(format));
        OrvexOverlay::ShowNotice("Screenshot failed: unsupported image format", NoticeMilliseconds);
        return;
    }
    const std::string utf8 = Common::FS::PathToUTF8String(path);
    if (!WritePng(path, rgba, width, height)) {
        LOG_ERROR("Render.Vulkan", "Screenshot: cannot write {}", utf8);
        OrvexOverlay::ShowNotice("Screenshot failed: cannot write the file", NoticeMilliseconds);
        return;
    }
    std::printf("Screenshot: %s (%ux%u)\n", utf8.c_str(), width, height);
    OrvexOverlay::ShowNotice("Screenshot saved: " + Common::FS::PathToUTF8String(path.filename()),
                             NoticeMilliseconds);
}

} // namespace

// Expects tightly packed 4-byte texels in the source and room for width * height * 4 bytes in
// rgba. An unsupported format returns false before anything is written. The hdr flag matters for
// the 10-bit format alone.
bool ScreenshotToRgba8(std::span<const u8> source, u32 width, u32 height, vk::Format format,
                       bool hdr, std::vector<u8>& rgba) {
    using Convert = std::array<u8, 3> (*)(u32 texel);
    Convert convert = nullptr;
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    // The sRGB variants share the UNORM path because their stored bytes are already encoded and
    // are copied unchanged.
    case vk::Format::eR8G8B8A8Srgb:
        convert = [](u32 t) {
            return std::array<u8, 3>{u8(t), u8(t >> 8), u8(t >> 16)};
        };
        break;
    case vk::Format::eB8G8R8A8Unorm:
    case vk::Format::eB8G8R8A8Srgb:
        convert = [](u32 t) {
            return std::array<u8, 3>{u8(t >> 16), u8(t >> 8), u8(t)};
        };
        break;
    case vk::Format::eA2B10G10R10UnormPack32:
        // The unary plus turns the lambda into a plain function pointer, the same type as the
        // other branch.
        convert = hdr ? &Hdr10ToSrgb : +[](u32 t) {
            return std::array<u8, 3>{Unorm10To8(t & 0x3FF), Unorm10To8((t >> 10) & 0x3FF),
                                     Unorm10To8((t >> 20) & 0x3FF)};
        };
        break;
    default:
        return false;
    }
    const size_t texels = size_t{width} * height;
    for (size_t i = 0; i < texels; ++i) {
        const std::array<u8, 3> rgb = convert(LoadTexel(source, i));
        std::memcpy(rgba.data() + i * 4, rgb.data(), 3);
        // Alpha is forced to opaque, so whatever the frame left in that channel cannot make the
        // picture transparent.
        rgba[i * 4 + 3] = 255;
    }
    return true;
}

std::string ScreenshotFileName(std::string_view serial, std::chrono::system_clock::time_point now) {
    // The serial becomes part of a file name, so one that fails the plain-name check is replaced
    // by a fixed prefix.
    const std::string name = Storage::IsPlainName(serial) ? std::string{serial} : "orvex";
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // Keeps the milliseconds within the second: 1234567 microseconds give 1234, then 234. They
    // tell apart captures taken in the same second.
    const int millis = static_cast<int>((micros / 1000) % 1000);
    char text[96];
    std::snprintf(text, sizeof text, "%s_%04d%02d%02d_%02d%02d%02d_%03d.png", name.c_str(),
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis);
    return text;
}

std::string RawDumpPath(const char* name, int index, u32 width, u32 height) {
    // The index is padded to three digits so that names sort in order: name "color", index 7 and
    // 1920x1080 end in "color_007_1920x1080.raw".
    return fmt::format("{}/{}_{:03d}_{}x{}.raw", DumpFolderFromEnvironment(), name, index, width,
                       height);
}

bool WritePng(const std::filesystem::path& path, std::span<const u8> rgba, u32 width, u32 height) {
    // The compression level is a global of stb_image_write; the static initializer sets it once,
    // even if several threads get here together.
    static const bool level_set = [] {
        stbi_write_png_compression_level = 6;
        return true;
    }();
    (void)level_set;
    // The picture is encoded in memory first, so an encoding failure returns before the file is
    // touched.
    std::vector<u8> png;
    if (stbi_write_png_to_func(&AppendBytes, &png, static_cast<int>(width),
                               static_cast<int>(height), 4, rgba.data(),
                               static_cast<int>(width * 4)) == 0) {
        return false;
    }
    return compat_write_file_whole(path.c_str(), png.data(), png.size()) == 0;
}

// The frame's image must be in the transfer source layout when the copy executes. Conversion and
// file errors show up later, on the priority thread; only a failed readback allocation ends the
// capture here.
void CaptureScreenshot(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd,
                       const Frame& frame) {
    std::optional<Readback> readback =
        Readback::Create(instance, u64{frame.width} * frame.height * 4);
    if (!readback) {
        LOG_ERROR("Render.Vulkan", "Screenshot: no memory for the readback");
        return;
    }
    readback->RecordCopy(cmd, frame.image, vk::ImageLayout::eTransferSrcOptimal, frame.width,
                         frame.height);

    const std::filesystem::path& folder =
        Common::FS::GetUserPath(Common::FS::PathType::ScreenshotsDir);
    std::error_code error;
    // The error-code overload does not throw. A folder that could not be created shows up later as
    // a failed write.
    std::filesystem::create_directories(folder, error);
    const std::string_view serial = Common::Singleton<Common::ElfInfo>::Instance()->GameSerial();
    // The name is built now, so it carries the time of the capture and not that of the later
    // write.
    std::filesystem::path path = folder / ScreenshotFileName(serial, std::chrono::system_clock::now());
    // The closure owns the readback and holds copies of the frame's values, so it needs nothing
    // from the frame when it runs. It is mutable because WriteScreenshot takes the readback by
    // non-const reference.
    scheduler.DeferPriorityOperation(
        [readback = std::move(*readback), width = frame.width, height = frame.height,
         format = frame.format, hdr = frame.is_hdr, path = std::move(path)]() mutable {
            WriteScreenshot(readback, width, height, format, hdr, path);
        });
}

void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd, vk::Image image,
             vk::ImageLayout layout, vk::Format format, u32 width, u32 height, const char* name,
             int index) {
    // A size of 0 marks a format that cannot be dumped; leaving here avoids creating a readback
    // and recording a copy for it.
    const u32 texel_bytes = DumpTexelBytes(format);
    if (texel_bytes == 0) {
        std::printf("Dump: %s in %s is not dumped\n", name, vk::to_string(format).c_str());
        return;
    }
    std::optional<Readback> readback = Readback::Create(instance, u64{width} * height * texel_bytes);
    if (!readback) {
        return;
    }
    readback->RecordCopy(cmd, image, layout, width, height);
    // The path is formatted while the closure is built, so the name pointer need not stay valid
    // until the dump is written.
    scheduler.DeferPriorityOperation(
        [readback = std::move(*readback), path = RawDumpPath(name, index, width, height)]() mutable {
            WriteDumpFile(path, readback.Read());
        });
}

} // namespace Vulkan
