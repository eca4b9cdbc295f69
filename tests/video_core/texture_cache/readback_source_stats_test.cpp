// The per-source rows of readback resolves and their report, without a device.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "video_core/texture_cache/readback_queue.h"

namespace {

using VideoCore::ReadbackSource;
using VideoCore::ReadbackSourceStats;

// Checks the labels of readback sources and the text printed from the counters that Note adds up.
// Report lets the stats print into a temporary file, takes the length from the file position, then
// rewinds and reads the text back. Printing also clears the rows, so a second call returns just
// what was noted in between.
std::string Report(ReadbackSourceStats& stats) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    stats.Report(out);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
}

TEST(ReadbackSourceStats, EachSourcePrintsUnderItsLabelAndValuesPastTheLastCountAsUnknown) {
    const struct {
        u8 value;
        const char* label;
    } sources[] = {
        {0, "unknown"},           {1, "buffer-obtain"},  {2, "buffer-for-image"},
        {3, "buffer-upload"},     {4, "cpu-write"},      {5, "cpu-read"},
        {6, "image-download"},    {7, "gpu-partial-write"}, {8, "image-refresh"},
        {9, "cache-cleanup"},     {10, "image-free"},    {11, "unknown"},
        {255, "unknown"},
    };
    for (const auto& s : sources) {
        EXPECT_STREQ(VideoCore::ReadbackSourceLabel(ReadbackSource{s.value}), s.label)
            << int{s.value};
    }

    ReadbackSourceStats stats;
    // Values 11 and 200 share the unknown row: 2.0 + 1.5 = 3.5 ms of waiting, a maximum of 2.0 ms,
    // and twice 512 KiB is 1 MiB.
    stats.Note(ReadbackSource{11}, 512 * 1024, true, 2'000'000);
    stats.Note(ReadbackSource{200}, 512 * 1024, true, 1'500'000);
    stats.Note(ReadbackSource::CpuWrite, 8, false, 0);
    EXPECT_EQ(Report(stats),
              "Readback source unknown: hits 2, waits 2, wait 3.500 ms, max 2.000 ms, 1.00 MiB\n"
              "Readback source cpu-write: hits 1, waits 0, wait 0.000 ms, max 0.000 ms, 0.00 MiB\n");
    EXPECT_EQ(Report(stats), "") << "the report zeroes the rows";
    // Read directly from the row, since a row without hits is not printed and a stale maximum
    // could go unnoticed.
    EXPECT_EQ(stats.RowOf(ReadbackSource{11}).max_wait_ns.load(), 0u);
}

} // namespace
