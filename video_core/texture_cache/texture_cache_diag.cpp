// What the texture cache reports while the performance diagnostics are on, and image dumps. None
// of it changes what the cache does: it finds images made again and again, views the cache serves
// from taller images, and wrong image contents.
#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "common/io_file.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

// Nanoseconds between two reports. ReportImageCreates prints this period as the literal "5 s" in
// its headings, so the two change together.
constexpr u64 CREATE_REPORT_PERIOD_NS = 5'000'000'000;
// PrintMostCounted indexes up to this many rows without looking at the table's size, so a table
// passed to it needs at least this many rows.
constexpr std::size_t REPORTED_ROWS = 8;

// An index past the end of the table gives "?". The pointer goes to printf's %s, so the names in
// the table have to be null-terminated.
const char* BindingName(u32 binding) {
    return binding < TextureCache::bindings.size() ? TextureCache::bindings[binding].data() : "?";
}

// The row a new kind of entry takes: the least counted, the first of equals.
template <typename Rows>
auto LeastCounted(Rows& rows) {
    // Unused rows have a count of 0 and are therefore taken before any row in use. Once the table
    // is full, the new entry displaces the row with the smallest count, and that count is lost
    // from the listing.
    return std::min_element(rows.begin(), rows.end(),
                            [](const auto& a, const auto& b) { return a.count < b.count; });
}

// The rows with a count, most counted first, at most REPORTED_ROWS of them.
template <typename Rows, typename Print>
void PrintMostCounted(Rows rows, Print&& print) {
    // The rows are a copy, so sorting leaves the caller's table in its own order. Rows with equal
    // counts may print in either order.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.count > b.count; });
    // Sorting has put the unused rows last, so the first zero count ends the list. Counts of 0, 5,
    // 0, 2 print as 5, 2.
    for (std::size_t i = 0; i < REPORTED_ROWS && rows[i].count != 0; ++i) {
        print(rows[i]);
    }
}

// One line for a kind of creation: how often it happened, the requested surface and the reason.
// The strings from FormatName are temporaries that live until the printf call ends, which is long
// enough for their c_str pointers.
void PrintCreateRow(const TextureCache::CreateStat& row) {
    std::printf("  %u x %#llx %ux%u %s pitch %u tile %u as %s%s: %s", row.count,
                static_cast<unsigned long long>(row.address), row.width, row.height,
                TextureCache::FormatName(row.format).c_str(), row.pitch, row.tile_mode,
                BindingName(row.binding), row.allow_partial == 0 ? " (sampled)" : "",
                row.reason ? row.reason : "");
    // The prev_ fields describe a cached image the request was compared with, so they are printed
    // only with a nonzero candidate count.
    if (row.candidates != 0) {
        std::printf(" (%u cached; was %#llx %ux%u %s pitch %u tile %u)", row.candidates,
                    static_cast<unsigned long long>(row.prev_address), row.prev_width,
                    row.prev_height, TextureCache::FormatName(row.prev_format).c_str(),
                    row.prev_pitch, row.prev_tile_mode);
    }
    std::printf("\n");
}

// The row range is the span of view heights that NotePartialView merged into this row: views of
// 540 and 720 rows on the same image print as "rows 540-720".
void PrintPartialViewRow(const TextureCache::PartialViewStat& row) {
    std::printf("  %u x %#llx %s rows %u-%u as %s, on %ux%u %s\n", row.count,
                static_cast<unsigned long long>(row.address),
                TextureCache::FormatName(row.view_format).c_str(), row.min_rows, row.max_rows,
                BindingName(row.binding), row.image_width, row.image_height,
                TextureCache::FormatName(row.image_format).c_str());
}

// ORVEX_DIAG_DIR, or "out/diag" when it is unset or empty.
std::string DiagDirectory() {
    const char* dir = std::getenv("ORVEX_DIAG_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "out/diag";
}

} // namespace

// Restarts the report periods together with the clock, because a time taken from the old clock
// means nothing next to one from the new. The clock is called here at once and must already be
// usable.
void TextureCache::SetReportClock(ReportClock clock) {
    std::scoped_lock lock{cache_mutex};
    report_clock = clock;
    last_create_report = clock();
    last_pressure_report = clock();
    // The readback time belongs to readback_mutex, which is taken while cache_mutex is held. Code
    // that needs both has to take them in this order.
    std::scoped_lock readback_lock{readback_mutex};
    last_readback_profile = clock();
}

void TextureCache::ReportImageCreates() {
    const u64 now = report_clock();
    // Adding the period to the old time, instead of subtracting the times, keeps a clock that
    // reads earlier than the last report from wrapping to a huge age.
    if (now < last_create_report + CREATE_REPORT_PERIOD_NS) {
        return;
    }
    last_create_report = now;
    // One lock spans the printing and the clearing, so the totals and the rows of a report belong
    // to the same stretch of time.
    std::scoped_lock lock{cache_mutex};
    std::printf("Image creates: %llu in 5 s\n", static_cast<unsigned long long>(image_creates));
    PrintMostCounted(create_stats, PrintCreateRow);
    // A zeroed count is what marks a row as free for LeastCounted and NotePartialView.
    create_stats = {};
    image_creates = 0;
    std::printf("Partial height views: %llu in 5 s\n",
                static_cast<unsigned long long>(partial_views));
    PrintMostCounted(partial_view_stats, PrintPartialViewRow);
    partial_view_stats = {};
    partial_views = 0;
    std::fflush(stdout);
}

// ResolveOverlap calls this when it serves a shorter view from a taller image. Views that differ
// just in height share a row, which widens its height range. The image width is not part of the
// key, so a row keeps the width it was first given.
void TextureCache::NotePartialView(const ImageInfo& view, const ImageInfo& image,
                                   BindingType binding) {
    // Counted apart from the rows, so the total still includes views whose row has since been
    // displaced.
    ++partial_views;
    const u32 view_rows = view.size.height;
    const auto same_key = [&](const PartialViewStat& row) {
        // A cleared row holds zeros in its key fields too; the count test keeps it from being
        // taken for a match.
        return row.count != 0 && row.address == view.guest_address &&
               row.view_format == u32(view.pixel_format) &&
               row.image_format == u32(image.pixel_format) &&
               row.image_height == image.size.height && row.binding == u32(binding);
    };
    const auto row = std::find_if(partial_view_stats.begin(), partial_view_stats.end(), same_key);
    if (row != partial_view_stats.end()) {
        ++row->count;
        row->min_rows = std::min(row->min_rows, view_rows);
        row->max_rows = std::max(row->max_rows, view_rows);
        return;
    }
    *LeastCounted(partial_view_stats) = {
        .address = view.guest_address,
        .view_format = u32(view.pixel_format),
        .image_format = u32(image.pixel_format),
        .image_width = image.size.width,
        .image_height = image.size.height,
        .min_rows = view_rows,
        .max_rows = view_rows,
        .count = 1,
        .binding = u32(binding),
    };
}

// Writes level 0, layer 0 of a colour image to a raw file. It waits for the GPU, so each dump
// stalls rendering.
void TextureCache::DiagDumpImage(Common::SlotId image_id, const char* tag) {
    Image& image = slot_images[image_id];
    const ImageInfo& info = image.info;
    // The copy region names the colour aspect, so depth images are left out, as are elements
    // smaller than a byte, whose size would come out as 0.
    if (!image.GetImage() || info.num_bits < 8 || info.props.is_depth) {
        return;
    }
    const u64 element_bytes = info.num_bits / 8;
    // Block-compressed images are measured in 4x4 blocks, rounded up: 1082 texel rows make 271
    // block rows. Widening to 64 bits first keeps the sum from overflowing.
    const u64 rows = info.props.is_block ? (u64{info.size.height} + 3) / 4 : info.size.height;
    const u64 row_elements = info.props.is_block ? (u64{info.pitch} + 3) / 4 : info.pitch;
    // A 32-bit image with pitch 1920 and height 1080 takes 4 * 1920 * 1080 = 8294400 bytes.
    const u64 length = element_bytes * row_elements * rows;

    const Vulkan::StagingBufferRef staging =
        runtime.GetStagingPool().Request(length, MemoryType::HostCached, 16, false);
    // Rows lie a full pitch apart in the buffer, which is what the length above assumes, while the
    // copy itself covers just the image width.
    const vk::BufferImageCopy region{
        staging.offset,
        info.pitch,
        info.size.height,
        vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
        vk::Offset3D{0, 0, 0},
        vk::Extent3D{info.size.width, info.size.height, 1},
    };
    runtime.DownloadImage(&image, staging.buffer, {&region, 1});
    // The copy must have run on the GPU before the CPU reads the buffer, and the invalidation must
    // follow it so that cached host memory shows the new bytes.
    scheduler.Finish();
    staging.buffer->Invalidate(staging.offset, length);

    const std::string dir = DiagDirectory();
    // The error is dropped here because a missing directory makes the write below fail, and that
    // is printed.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    // Counts every dump of the process; the GPU thread is the only one that dumps.
    static int sequence = 0;
    const int number = sequence++;
    char path[512];
    // The raw data has no header, so the name carries the layout needed to read it: size, pitch in
    // texels, bytes per element and the Vulkan format number. The leading number keeps repeated
    // dumps of one image apart within a run.
    std::snprintf(path, sizeof(path), "%s/%03d_%s_%llx_%ux%u_p%u_b%u_f%d.raw", dir.c_str(), number,
                  tag, static_cast<unsigned long long>(info.guest_address), info.size.width,
                  info.size.height, info.pitch, static_cast<u32>(element_bytes),
                  static_cast<int>(info.pixel_format));
    // Written whole or not at all: a short file would pass for a dump of another layout.
    const bool written = Common::FS::WriteFileWhole(
        path, std::as_bytes(std::span{staging.mapped, length}), "Render.Vulkan");
    std::printf(written ? "Diag: %s\n" : "Diag: cannot write %s\n", path);
    std::fflush(stdout);
}

} // namespace VideoCore
