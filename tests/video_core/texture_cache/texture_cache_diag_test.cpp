// The creation and partial-view reports with the performance diagnostics on, measured with a
// clock the tests move, and image dumps written from the software driver's images.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace TextureCacheTest {
namespace {

using BindingType = VideoCore::TextureCache::BindingType;
// Checks what the texture cache prints and dumps for diagnosis. The first fixture replaces the
// cache's report clock with fake_now, so a report falls due when a test moves the time, and
// compares captured stdout or the counter rows. The second uploads a known pattern, points
// ORVEX_DIAG_DIR at a temporary directory and compares the dumped file with guest memory. Both
// depend on process-wide state, the fake time and the environment variable, which SetUp resets or
// TearDown removes.
constexpr u64 SECOND = 1'000'000'000;
// Kinds lie 64 KiB apart while a 32 x 32 image of 4-byte texels takes 4 KiB, so they never overlap
// and each is created with nothing cached.
constexpr u64 KIND_STRIDE = 64 * 1024;

// In nanoseconds. The cache is given a plain function as its clock, so the time lives outside the
// fixture.
u64 fake_now = 0;
u64 FakeNow() {
    return fake_now;
}

// Comparing as a set ignores the order of rows, which matters where two rows have the same count.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

class TextureCacheDiagTest : public TextureCacheFixture {
protected:
    // A failed ASSERT here also skips the test body. The time goes back to 0 before the cache gets
    // the clock, because the variable keeps its value from the previous test.
    void SetUp() override {
        ASSERT_TRUE(Vulkan::WaitDiagnostics::Enabled()) << "runs with ORVEX_PERF_DIAG=1";
        TextureCacheFixture::SetUp();
        fake_now = 0;
        cache->SetReportClock(&FakeNow);
    }

    // Makes the 32x32 image of kind `kind` `times` times, freeing it after each.
    void Create(u32 kind, u32 times) {
        for (u32 i = 0; i < times; ++i) {
            auto desc = Surface(kind * KIND_STRIDE, 32, 32);
            const Common::SlotId id = cache->FindImage(desc);
            std::scoped_lock lock{cache->CacheMutex()};
            // Without the free, the next FindImage would return the cached image and nothing would
            // be counted as created.
            cache->FreeImage(id);
        }
    }

    // Takes the absolute time since SetUp, not a step, so calls within one test have to go
    // upwards.
    std::string ReportAt(u64 seconds) {
        fake_now = seconds * SECOND;
        testing::internal::CaptureStdout();
        cache->ReportImageCreates();
        return testing::internal::GetCapturedStdout();
    }

    static std::string KindLine(u32 count, u32 kind) {
        return fmt::format("  {} x {:#x} 32x32 R8G8B8A8Unorm pitch 32 tile 8 as texture: "
                           "nothing cached",
                           count, BASE + kind * KIND_STRIDE);
    }
};

// Of ten kinds only the eight most counted are printed, most counted first; the report comes
// once 5 s have passed and clears what it printed.
TEST_F(TextureCacheDiagTest, ReportPrintsTheEightMostCountedKindsEveryFiveSeconds) {
    for (u32 kind = 0; kind < 10; ++kind) {
        Create(kind, kind + 1);
    }
    EXPECT_EQ(ReportAt(4), "") << "5 s have not passed since the cache was made";
    // 1 + 2 + ... + 10 = 55: the total includes kinds 0 and 1, whose rows are not printed because
    // eight others have higher counts.
    std::string expected = "Image creates: 55 in 5 s\n";
    for (u32 kind = 9; kind >= 2; --kind) {
        expected += KindLine(kind + 1, kind) + "\n";
    }
    expected += "Partial height views: 0 in 5 s\n";
    EXPECT_EQ(ReportAt(5), expected);
    // Only 4 s after the report at 5 s. The next one is due at 10 s and shows that the counts were
    // cleared.
    EXPECT_EQ(ReportAt(9), "");
    EXPECT_EQ(ReportAt(10), "Image creates: 0 in 5 s\nPartial height views: 0 in 5 s\n");
}

// A creation compared with a cached image names it; a request that refuses partial views is
// marked as sampled.
TEST_F(TextureCacheDiagTest, RowOfARequestThatOverlappedACachedImageNamesIt) {
    auto cached = Surface(0, 32, 32);
    cache->FindImage(cached);
    auto wider = Surface(0, 64, 32);
    wider.type = BindingType::Storage;
    wider.allow_partial = false;
    cache->FindImage(wider);
    const std::string report = ReportAt(5);
    const std::set<std::string> expected{
        "Image creates: 2 in 5 s",
        fmt::format("  1 x {:#x} 32x32 R8G8B8A8Unorm pitch 32 tile 8 as texture: nothing cached",
                    BASE),
        fmt::format("  1 x {0:#x} 64x32 R8G8B8A8Unorm pitch 64 tile 8 as storage (sampled): "
                    "overlap unresolved (1 cached; was {0:#x} 32x32 R8G8B8A8Unorm pitch 32 tile 8)",
                    BASE),
        "Partial height views: 0 in 5 s",
    };
    EXPECT_EQ(Lines(report), expected) << report;
}

// With all 16 rows taken, a new kind replaces the least counted row, the first of equals.
TEST_F(TextureCacheDiagTest, SeventeenthKindReplacesTheFirstLeastCountedRow) {
    for (u32 kind = 0; kind < 16; ++kind) {
        // Kinds 5 and 9 tie for the lowest count, so the test can tell which of two equals gives
        // way.
        Create(kind, kind == 5 || kind == 9 ? 1 : 2);
    }
    Create(16, 1);
    const auto rows = cache->ImageCreateStats();
    // The new kind takes over the slot in place, with a count starting at 1 again, and the other
    // rows keep their positions.
    EXPECT_EQ(rows[5].address, BASE + 16 * KIND_STRIDE);
    EXPECT_EQ(rows[5].count, 1u);
    EXPECT_EQ(rows[9].address, BASE + 9 * KIND_STRIDE) << "the later row of equal count stays";
    for (u32 kind = 0; kind < 16; ++kind) {
        if (kind != 5) {
            EXPECT_EQ(rows[kind].address, BASE + kind * KIND_STRIDE) << kind;
        }
    }
}

// Views of one key with other heights widen the row's range of rows; another binding is another
// row.
TEST_F(TextureCacheDiagTest, PartialViewsOfOneKeyWidenTheirRowsRange) {
    auto cached = Surface(0, 64, 64);
    const Common::SlotId image = cache->FindImage(cached);
    // The two texture views share a row, which ends up with rows 16 to 32. The storage view gets
    // its own with 48 to 48.
    for (const auto& [rows, binding] : {std::pair{32u, BindingType::Texture},
                                        std::pair{16u, BindingType::Texture},
                                        std::pair{48u, BindingType::Storage}}) {
        auto view = Surface(0, 64, rows, vk::Format::eR32Uint);
        view.type = binding;
        ASSERT_EQ(cache->FindImage(view), image) << rows << " rows served by the cached image";
    }
    EXPECT_EQ(cache->PartialViews(), 3u);
    const auto stats = cache->PartialViewRows();
    EXPECT_EQ(stats[0].min_rows, 16u);
    EXPECT_EQ(stats[0].max_rows, 32u);
    EXPECT_EQ(stats[0].count, 2u);
    EXPECT_EQ(stats[0].image_width, 64u);
    EXPECT_EQ(stats[1].binding, u32(BindingType::Storage));

    const std::string report = ReportAt(5);
    const std::string partial =
        fmt::format("Partial height views: 3 in 5 s\n"
                    "  2 x {0:#x} R32Uint rows 16-32 as texture, on 64x64 R8G8B8A8Unorm\n"
                    "  1 x {0:#x} R32Uint rows 48-48 as storage, on 64x64 R8G8B8A8Unorm\n",
                    BASE);
    EXPECT_NE(report.find(partial), std::string::npos) << report;
    // Printing the report also resets the view counter.
    EXPECT_EQ(cache->PartialViews(), 0u);
}

class ImageDumpTest : public TextureCacheFixture {
protected:
    void TearDown() override {
        // The variable belongs to the process and would otherwise still be set for the next test.
        unsetenv("ORVEX_DIAG_DIR");
        TextureCacheFixture::TearDown();
    }

    // A 64x32 image uploaded from a byte pattern in guest memory.
    Common::SlotId PatternImage() {
        u8* guest = reinterpret_cast<u8*>(BASE);
        for (u32 i = 0; i < 64 * 32 * 4; ++i) {
            guest[i] = static_cast<u8>(i * 7 + 3);
        }
        auto desc = Surface(0, 64, 32);
        const Common::SlotId id = cache->FindImage(desc);
        // Brings the guest bytes into the host image. The dump is read from the host image, so the
        // pattern has to be there first.
        cache->UpdateImage(id);
        return id;
    }

    std::string Dump(Common::SlotId id, const char* tag) {
        testing::internal::CaptureStdout();
        cache->DiagDumpImage(id, tag);
        return testing::internal::GetCapturedStdout();
    }

    // The one file a dump wrote into `dir`, checked against its name and the pattern's bytes.
    void ExpectPatternDump(const std::string& printed, const std::string& dir) {
        // The name holds a three-digit number, the tag, the hex address, the size, the pitch, the
        // bytes per texel and the Vulkan format number, where 37 is R8G8B8A8Unorm. The tag is
        // fixed, so callers must dump with "p003".
        const std::regex line{"Diag: (.*/([0-9]{3})_p003_" + fmt::format("{:x}", BASE) +
                              "_64x32_p64_b4_f37\\.raw)\n"};
        std::smatch match;
        ASSERT_TRUE(std::regex_match(printed, match, line)) << printed;
        const std::filesystem::path path{match[1].str()};
        // Compares directories and not spellings, so a relative path matches too, as long as the
        // working directory is still the one the dump used.
        EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), dir)) << path;
        const std::string bytes = orvex::test::ReadFile(path);
        ASSERT_EQ(bytes.size(), 64u * 32 * 4);
        EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(BASE), bytes.size()));
    }

    orvex::test::TempDir temp;
};

TEST_F(ImageDumpTest, DumpIsNamedAfterItsLayoutAndHoldsTheImagesBytes) {
    const Common::SlotId id = PatternImage();
    // The test does not create "dumps" itself, so the dump has to.
    setenv("ORVEX_DIAG_DIR", (temp / "dumps").c_str(), 1);
    ExpectPatternDump(Dump(id, "p003"), temp / "dumps");
}

TEST_F(ImageDumpTest, EmptyDirectoryVariableDumpsIntoOutDiag) {
    const Common::SlotId id = PatternImage();
    setenv("ORVEX_DIAG_DIR", "", 1);
    // The printed path is relative to the working directory the dump ran in.
    struct WorkingDirectory {
        explicit WorkingDirectory(const std::string& dir) {
            std::filesystem::current_path(dir);
        }
        ~WorkingDirectory() {
            std::filesystem::current_path(previous);
        }
        // Member initialisers run before the constructor body, so this records the old directory
        // before it is changed. The destructor returns there even if a check fails.
        std::filesystem::path previous = std::filesystem::current_path();
    } in_temp{temp.path()};
    ExpectPatternDump(Dump(id, "p003"), temp / "out/diag");
}

TEST_F(ImageDumpTest, DepthImageWritesNothing) {
    auto desc = Surface(0, 64, 32, vk::Format::eD32Sfloat);
    desc.info.props.is_depth = true;
    const Common::SlotId id = cache->FindImage(desc);
    setenv("ORVEX_DIAG_DIR", temp.path().c_str(), 1);
    EXPECT_EQ(Dump(id, "p000"), "");
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(ImageDumpTest, ImageWithoutAHostImageWritesNothing) {
    auto depth = Surface(0, 64, 64, vk::Format::eD32SfloatS8Uint);
    depth.type = VideoCore::TextureCache::BindingType::DepthTarget;
    depth.info.props.is_depth = true;
    depth.info.props.has_stencil = true;
    depth.view_info.format = vk::Format::eD32SfloatS8Uint;
    depth.info.stencil_address = BASE + 4 * MiB;
    depth.info.stencil_size = 64 * 64;
    const Common::SlotId id = cache->FindImage(depth);
    // Registers the stencil plane as a cache entry of its own at the stencil address, without a
    // host image behind it.
    cache->FindDepthTarget(id, depth);
    // The page table counts pages of 1 MiB. The stencil lies 4 MiB behind the depth image, so the
    // two share no page and the first entry is the placeholder.
    const Common::SlotId placeholder = cache->PageEntry((BASE + 4 * MiB) >> 20).front();
    ImageOf(placeholder).info.num_bits = 32; // as a colour surface would have
    setenv("ORVEX_DIAG_DIR", temp.path().c_str(), 1);
    EXPECT_EQ(Dump(placeholder, "p000"), "");
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(ImageDumpTest, UnwritableDirectoryIsReportedAndLeavesNoFile) {
    const Common::SlotId id = PatternImage();
    // A file in the place of the directory makes creating the dump fail. It must also be the one
    // entry left at the end.
    const std::string blocker = temp.Write("blocker", "a file where the directory should be");
    setenv("ORVEX_DIAG_DIR", blocker.c_str(), 1);
    const std::string printed = Dump(id, "p003");
    EXPECT_TRUE(printed.starts_with("Diag: cannot write " + blocker + "/")) << printed;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{temp.path()},
                            std::filesystem::directory_iterator{}),
              1);
}

} // namespace
} // namespace TextureCacheTest
