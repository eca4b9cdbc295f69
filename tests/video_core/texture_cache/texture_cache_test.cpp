/*
 * Checks how the texture cache answers lookups and how it does the bookkeeping behind them. The
 * first tests call the threshold functions and the page table directly; the rest drive a cache
 * built by the fixture. There a surface descriptor goes into FindImage, which returns an existing
 * image, makes and registers a new one, or refuses. The tests then look at the result through
 * counters, page entries, image flags, recorded protection calls and captured log text. Counters
 * are read before a step and compared after it, so the order of lookups inside a test matters.
 * Surface offsets are chosen so that images either share a 1 MiB page on purpose or stay out of
 * each other's way.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "runtime/memory.h"
#include "tests/support/gpu_stop.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"

namespace TextureCacheTest {
namespace {

using BindingType = VideoCore::TextureCache::BindingType;
using Thresholds = VideoCore::TextureCache::Thresholds;
constexpr u64 GiB = 1ull << 30;

// Expected values are absolute byte counts, so a change in rounding shows up too. At 8 GiB
// pressure and critical are 40% and 80% of usable memory, rounded up; at 16 GiB they are 70% and
// 90%, and the trigger is 4 GiB.
TEST(TextureCacheThresholds, FollowTheUsableMemoryAndSaturateOnSmallDevices) {
    struct Case {
        // When false, the usable size plays no part: 16 GiB without a budget expects the same
        // floors, 1.5 GiB and 3 GiB, as an empty device does with one.
        bool budget;
        u64 usable;
        Thresholds expected;
    };
    const Case cases[] = {
        {true, 8 * GiB, {0, 3435973837, 6871947674}},
        {true, 16 * GiB, {4294967296, 12025908429, 15461882266}},
        {true, 4 * GiB, {0, 1717986919, 3435973837}},
        // Below 1 GiB the formulas would wrap around: the floors apply instead.
        {true, 512ull << 20, {0, 0x60000000, 0xC0000000}},
        {true, 0, {0, 0x60000000, 0xC0000000}},
        {false, 16 * GiB, {0, 0x60000000, 0xC0000000}},
    };
    for (const Case& c : cases) {
        const Thresholds got = VideoCore::TextureCache::ImageThresholds(c.budget, c.usable);
        EXPECT_EQ(got.trigger, c.expected.trigger) << c.usable;
        EXPECT_EQ(got.pressure, c.expected.pressure) << c.usable;
        EXPECT_EQ(got.critical, c.expected.critical) << c.usable;
    }
    // Sampler limits are 3/4, 7/8 and 15/16 of the maximum: 4000 gives 3000, 3500 and 3750.
    EXPECT_EQ(VideoCore::TextureCache::SamplerThresholds(4000), (Thresholds{3000, 3500, 3750}));
    EXPECT_EQ(VideoCore::TextureCache::SamplerThresholds(1024), (Thresholds{768, 896, 960}));
}

TEST(TextureCachePageTable, MakesArraysOnWriteOnlyAndRefusesPagesPastTheSpace) {
    VideoCore::TextureCache::PageTable table;
    EXPECT_EQ(table.SecondLevelCount(), 0u);
    // Find must not allocate. Asking for an absent page gives null and leaves the second-level
    // count alone, while operator[] below creates the array.
    EXPECT_EQ(table.Find(5), nullptr);
    table[5].push_back(Common::SlotId{7});
    EXPECT_EQ(table.SecondLevelCount(), 1u);
    ASSERT_NE(table.Find(5), nullptr);
    EXPECT_EQ(table.Find(5)->size(), 1u);
    // Pages 5 and 6 share one array of 1024 entries, so Find(6) is not null although nothing was
    // stored there. Callers have to tell a null result from an empty entry.
    EXPECT_TRUE(table.Find(6)->empty()) << "same array, empty entry";
    EXPECT_EQ(table.Find(1024), nullptr) << "the next GiB has no array";
    EXPECT_EQ(table.Find(1ull << 20), nullptr) << "past 1 TiB";
    // The end of a range is exclusive: the last 4 KiB ends exactly at 1 TiB and is covered, while
    // 8 KiB from the same start runs 4 KiB over.
    EXPECT_TRUE(table.Covers((1ull << 40) - 4096, 4096));
    EXPECT_FALSE(table.Covers((1ull << 40) - 4096, 8192));
    EXPECT_FALSE(table.Covers(0x3F'FFFF'FF00ull << 8, 4096)) << "a T# base times 256";
}

// GoogleTest builds a new fixture object for each test, and the tests count on starting with an
// empty cache: the page entry comparisons and the total of 7 creations would fail with images left
// from an earlier test.
class TextureCacheLookupTest : public TextureCacheFixture {};

// The memo must tell requests apart even when they resolve to the same image. Otherwise a later
// request could be given an answer worked out under different matching rules.
TEST_F(TextureCacheLookupTest, MemoKeysKeepExactFormatPartialAndBindingApart) {
    auto first = Surface(0, 64, 64);
    const Common::SlotId id = cache->FindImage(first);
    ASSERT_TRUE(id);

    struct Variant {
        const char* name;
        BindingType type;
        bool allow_partial;
        bool exact_format;
    };
    // Each variant differs from the first lookup in a single key field, so a field dropped from
    // the key makes exactly one named case fail.
    const Variant variants[] = {
        {"exact format", BindingType::Texture, true, true},
        {"no partial views", BindingType::Texture, false, false},
        {"storage binding", BindingType::Storage, true, false},
    };
    // First pass: the id is the same but the hit count stands still, which shows the answer came
    // from a full lookup and not from the entry of an earlier request.
    for (const Variant& v : variants) {
        auto desc = Surface(0, 64, 64);
        desc.type = v.type;
        desc.allow_partial = v.allow_partial;
        const u64 hits = cache->FindMemoHits();
        EXPECT_EQ(cache->FindImage(desc, v.exact_format), id) << v.name;
        EXPECT_EQ(cache->FindMemoHits(), hits) << v.name << ": must not share the first entry";
    }
    // Second pass with the same requests: each one now hits the entry it stored in the first pass,
    // adding one hit per lookup.
    for (const Variant& v : variants) {
        auto desc = Surface(0, 64, 64);
        desc.type = v.type;
        desc.allow_partial = v.allow_partial;
        const u64 hits = cache->FindMemoHits();
        EXPECT_EQ(cache->FindImage(desc, v.exact_format), id) << v.name;
        EXPECT_EQ(cache->FindMemoHits(), hits + 1) << v.name << ": its own entry on repetition";
    }
}

TEST_F(TextureCacheLookupTest, MemoEntryWithoutViewOffsetSurvivesOtherRegistrations) {
    auto desc = Surface(0, 64, 64);
    const Common::SlotId id = cache->FindImage(desc);
    auto other = Surface(4 * MiB, 32, 32);
    const u64 generation = cache->RegistrationGeneration();
    ASSERT_NE(cache->FindImage(other), id);
    // Confirms that the second surface really was registered. Without this step the hit below
    // would say nothing about entries outliving a registration.
    EXPECT_EQ(cache->RegistrationGeneration(), generation + 1);

    const u64 hits = cache->FindMemoHits();
    auto again = Surface(0, 64, 64);
    EXPECT_EQ(cache->FindImage(again), id);
    EXPECT_EQ(cache->FindMemoHits(), hits + 1);
}

// Switching the memo off may only cost time. Three repeated lookups still return the same id, and
// none of them counts as a hit.
TEST_F(TextureCacheLookupTest, DisabledMemoWalksAndAnswersTheSameImage) {
    auto desc = Surface(0, 64, 64);
    const Common::SlotId id = cache->FindImage(desc);
    runtime_disabled_optimizations.fetch_or(1ull << 7);
    const u64 hits = cache->FindMemoHits();
    for (int i = 0; i < 3; ++i) {
        auto again = Surface(0, 64, 64);
        EXPECT_EQ(cache->FindImage(again), id);
    }
    // The bit lives outside the fixture, so it has to be cleared again or later tests would run
    // without the memo. EXPECT does not leave the test on failure, so this line is reached even
    // when an id above is wrong.
    runtime_disabled_optimizations.fetch_and(~(1ull << 7));
    EXPECT_EQ(cache->FindMemoHits(), hits);
}

TEST_F(TextureCacheLookupTest, PointRequestMatchesAnotherImageType) {
    auto volume = Surface(0, 1, 1);
    volume.info.type = AmdGpu::ImageType::Color3D;
    const Common::SlotId id = cache->FindImage(volume);
    auto point = Surface(0, 1, 1);
    EXPECT_EQ(cache->FindImage(point), id);

    // Counterpart at 4x1, placed 1 MiB further on so that it shares no page with the point image.
    // Here the type difference must lead to a separate image.
    auto wide = Surface(MiB, 4, 1);
    wide.info.type = AmdGpu::ImageType::Color3D;
    const Common::SlotId wide_id = cache->FindImage(wide);
    auto wide_2d = Surface(MiB, 4, 1);
    EXPECT_NE(cache->FindImage(wide_2d), wide_id) << "only 1x1x1 requests ignore the type";
}

TEST_F(TextureCacheLookupTest, ExactFormatMakesASecondImageAndKeepsTheFirst) {
    auto unorm = Surface(0, 16, 16, vk::Format::eR8G8B8A8Unorm);
    const Common::SlotId first = cache->FindImage(unorm);
    auto srgb = Surface(0, 16, 16, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(cache->FindImage(srgb), first) << "compatible formats share the image";
    // The same request as before except for the exact flag passed below, so the second image is
    // due to that flag alone.
    auto exact = Surface(0, 16, 16, vk::Format::eR8G8B8A8Srgb);
    const Common::SlotId second = cache->FindImage(exact, true);
    EXPECT_NE(second, first);
    EXPECT_EQ(ImageOf(second).info.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_NE(ImageOf(first).flags & VideoCore::IMAGE_REGISTERED, 0u);
    // Both images cover the same address and stay listed side by side, in the order they were
    // registered. Making the exact-format image must not push out the first one.
    EXPECT_EQ(cache->PageEntry(BASE >> 20), (std::vector<Common::SlotId>{first, second}));
}

TEST_F(TextureCacheLookupTest, ImageWithFewerResourcesIsReplacedWithAWarning) {
    struct Case {
        const char* name;
        u32 have_levels, have_layers, want_levels, want_layers;
    };
    // Each case asks for more in one dimension only. In the second, the levels already match at 2
    // and just the layers grow from 1 to 2.
    const Case cases[] = {
        {"fewer levels", 1, 1, 3, 1},
        {"fewer layers", 2, 1, 2, 2},
    };
    u64 offset = 0;
    for (const Case& c : cases) {
        auto small = Surface(offset, 32, 32);
        small.info.resources = {c.have_levels, c.have_layers};
        const Common::SlotId old_id = cache->FindImage(small);
        // Taken before the lookup that replaces the image. Comparing uids instead of slot ids
        // keeps the check valid even if the new image lands in a slot that was used before.
        const u64 old_uid = ImageOf(old_id).uid;

        auto bigger = Surface(offset, 32, 32);
        bigger.info.resources = {c.want_levels, c.want_layers};
        testing::internal::CaptureStderr();
        const Common::SlotId new_id = cache->FindImage(bigger);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Image overlap resolve failed"), std::string::npos) << c.name << log;
        EXPECT_NE(ImageOf(new_id).uid, old_uid) << c.name;
        EXPECT_EQ(ImageOf(new_id).info.resources.levels, c.want_levels) << c.name;
        EXPECT_EQ(cache->PageEntry((BASE + offset) >> 20), (std::vector<Common::SlotId>{new_id}))
            << c.name << ": the old image left the page table";
        // Moves the next case two pages on, so its page entry can hold nothing but its own image.
        offset += 2 * MiB;
    }
}

TEST_F(TextureCacheLookupTest, ImageAcrossPagesIsListedInBothAndReturnedOnce) {
    // 8 KiB straddling the first 1 MiB boundary.
    auto desc = Surface(MiB - 4096, 32, 64);
    const Common::SlotId id = cache->FindImage(desc);
    const u64 page = (BASE + MiB - 4096) >> 20;
    EXPECT_EQ(cache->PageEntry(page), (std::vector<Common::SlotId>{id}));
    EXPECT_EQ(cache->PageEntry(page + 1), (std::vector<Common::SlotId>{id}));

    // The walk over both pages meets it twice; a second listing would count as another image.
    EXPECT_EQ(cache->FindImageIdFromRange(desc.info.guest_address, 2 * MiB, false), id);
    // The last argument limits the search to images the GPU has written. This one has only been
    // looked up, so the result is an empty id.
    EXPECT_FALSE(cache->FindImageIdFromRange(desc.info.guest_address, 2 * MiB, true))
        << "not GPU-written";
    // This replaces the whole flag set, so the registered bit has to be named again to survive.
    ImageOf(id).flags = VideoCore::IMAGE_REGISTERED | VideoCore::IMAGE_GPU_MODIFIED;
    EXPECT_EQ(cache->FindImageIdFromRange(desc.info.guest_address, 2 * MiB, true), id);
    // Flags belong to the image and outlive the call, so a lookup must not leave its picked mark
    // behind.
    EXPECT_EQ(ImageOf(id).flags & VideoCore::IMAGE_PICKED, 0u);
}

// With several images at one address the byte size decides: 16x16 at 4 bytes per pixel is 1024
// bytes and 32x16 is 2048. A request for 4096 matches neither, so it returns an empty id and logs
// a warning instead of choosing the nearest.
TEST_F(TextureCacheLookupTest, RangeLookupPicksTheImageOfTheRequestedSize) {
    auto small = Surface(0, 16, 16);
    const Common::SlotId a = cache->FindImage(small);
    // Another pitch: kept beside the first while both are in use.
    auto large = Surface(0, 32, 16);
    const Common::SlotId b = cache->FindImage(large);
    ASSERT_NE(a, b);
    EXPECT_EQ(cache->FindImageIdFromRange(BASE, 2048, false), b);
    EXPECT_EQ(cache->FindImageIdFromRange(BASE, 1024, false), a);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->FindImageIdFromRange(BASE, 4096, false));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to find exact image match for copy addr=0x4000000000, size=0x1000"),
              std::string::npos)
        << log;
}

// Being up to date takes three things here: contents that were uploaded, a write watch on the
// pages, and a touch in the current collector tick.
TEST_F(TextureCacheLookupTest, UpToDateOnlyAfterTheFirstUpdateAndWithinTheCollectorTick) {
    auto desc = Surface(0, 16, 16);
    const Common::SlotId id = cache->FindImage(desc);
    EXPECT_FALSE(cache->IsUpToDate(id)) << "new images are dirty and unwatched";
    // Drops the protection calls recorded so far, so that the next Take shows only what
    // UpdateImage did.
    pages.host->Take();
    cache->UpdateImage(id);
    EXPECT_EQ(source->obtained, 1);
    EXPECT_EQ(pages.host->Take(),
              (std::vector<tracking_test::ProtectCall>{
                  tracking_test::Pages(0, 1, tracking_test::MemoryPermission::Read)}))
        << "the whole image watched";
    EXPECT_TRUE(cache->IsUpToDate(id));
    cache->UpdateImage(id);
    EXPECT_EQ(source->obtained, 1) << "nothing to do";

    // Nothing in the image changes here. The quick answer still has to turn false once per tick,
    // because otherwise callers would skip the touch that marks the image as recently used.
    cache->AdvanceGcTick();
    EXPECT_FALSE(cache->IsUpToDate(id));
    cache->TouchImage(ImageOf(id));
    EXPECT_TRUE(cache->IsUpToDate(id));
}

TEST_F(TextureCacheLookupTest, UntrackHeadOnAPageBoundaryAdvancesByAPage) {
    auto desc = Surface(0, 32, 64); // 8 KiB from a 4 KiB boundary
    const Common::SlotId id = cache->FindImage(desc);
    cache->UpdateImage(id);
    pages.host->Take();
    {
        // UntrackImageHead is called with the cache mutex held. The block releases it before the
        // test goes on to other cache calls.
        std::scoped_lock lock{cache->CacheMutex()};
        cache->UntrackImageHead(id);
    }
    VideoCore::Image& image = ImageOf(id);
    // Only the start of the watched range moves, from BASE to BASE + 4096. The end stays, and
    // write access is given back for the first 4 KiB page alone.
    EXPECT_EQ(image.track_addr, BASE + 4096);
    EXPECT_EQ(image.track_addr_end, BASE + 8192);
    EXPECT_EQ(pages.host->Take(),
              (std::vector<tracking_test::ProtectCall>{
                  tracking_test::Pages(0, 1, tracking_test::MemoryPermission::ReadWrite)}));
    // The second page is still watched, so the image is not yet marked as possibly changed, unlike
    // the one-page image below.
    EXPECT_EQ(image.flags & VideoCore::IMAGE_MAYBE_CPU_DIRTY, 0u);

    // Only a watch reaching the image start moves.
    {
        std::scoped_lock lock{cache->CacheMutex()};
        cache->UntrackImageHead(id);
    }
    EXPECT_EQ(image.track_addr, BASE + 4096);

    // On a one-page image nothing stays watched: the bytes are hashed for the next use.
    auto page = Surface(MiB, 32, 32);
    const Common::SlotId page_id = cache->FindImage(page);
    cache->UpdateImage(page_id);
    {
        std::scoped_lock lock{cache->CacheMutex()};
        cache->UntrackImageHead(page_id);
    }
    VideoCore::Image& small = ImageOf(page_id);
    EXPECT_EQ(small.track_addr, 0u);
    EXPECT_EQ(small.track_addr_end, 0u);
    EXPECT_NE(small.flags & VideoCore::IMAGE_MAYBE_CPU_DIRTY, 0u);
    EXPECT_NE(small.hash, 0u);
}

TEST_F(TextureCacheLookupTest, LookupPastTheAddressSpaceIsRefusedWithAWarning) {
    auto desc = Surface(0, 64, 64);
    // The surface starts inside the address space, but its 64x64x4 = 0x4000 bytes reach 12 KiB
    // past 1 TiB. The start alone would pass a check, so the end has to be tested as well.
    desc.info.guest_address = (1ull << 40) - 4096;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->FindImage(desc));
    EXPECT_FALSE(cache->FindImageIdFromRange(0x3F'FFFF'FF00ull << 8, 4096, false));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Refusing image lookup at 0xfffffff000 of 0x4000 bytes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Refusing image lookup at 0x3fffffff0000"), std::string::npos) << log;
}

// Surfaces the cache cannot make a host image for are refused with a Warning, and the game's
// next lookups go on.
TEST_F(TextureCacheLookupTest, SurfacesWithoutAHostImageAreRefusedWithAWarning) {
    struct Case {
        const char* name;
        VideoCore::TextureCache::ImageDesc desc;
        const char* warning;
    };
    std::vector<Case> cases;
    cases.push_back({"no format", Surface(0, 16, 16, vk::Format::eUndefined),
                     "the surface has no layout or no format"});
    auto cube = Surface(0, 4, 4); // a cube of 8192 slices
    cube.info.resources.layers = 8192 * 6;
    // Keeps the byte size in step with the raised layer count: 64 bytes per slice times 49152
    // slices is 3 MiB.
    cube.info.guest_size = 4 * 4 * 4 * cube.info.resources.layers;
    cases.push_back({"layers", cube, "is beyond what the device allows"});
    auto wide = Surface(0, 1u << 15, 1);
    cases.push_back({"extent", wide, "is beyond what the device allows"});
    auto deep = Surface(0, 4, 4); // more levels than a 4x4 image can have
    // A 4x4 image has three levels at most: 4x4, 2x2 and 1x1.
    deep.info.resources.levels = 16;
    cases.push_back({"levels", deep, "is beyond what the device allows"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cache->FindImage(c.desc));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("<Warning>"), std::string::npos) << log;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_TRUE(cache->PageEntry(BASE >> 20).empty()) << "nothing registered";
    }
    // Uses the same address as the refused surfaces, which shows that a refusal does not block
    // later valid lookups there.
    auto fine = Surface(0, 16, 16);
    EXPECT_TRUE(cache->FindImage(fine));
}

// A lookup the guest's descriptor makes impossible is said once per address and cause, not on
// every lookup of it.
TEST_F(TextureCacheLookupTest, ARefusedLookupIsSaidOncePerAddressAndCause) {
    // Counts how often a text occurs. The search resumes one character after the last match, so it
    // always moves forward and ends at npos.
    const auto count = [](const std::string& log, const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    auto unformatted = Surface(0x30000, 16, 16, vk::Format::eUndefined);
    auto other = Surface(0x40000, 16, 16, vk::Format::eUndefined);
    auto far = Surface(0, 64, 64);
    // 8 KiB below the 1 TiB end with a 16 KiB surface, so the lookup is refused for its range and
    // not for its format.
    far.info.guest_address = (1ull << 40) - 8192;
    testing::internal::CaptureStderr();
    // The two refusals alternate, so remembering only the latest one would log both again on every
    // round. Each must appear once in three rounds.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cache->FindImage(unformatted));
        EXPECT_FALSE(cache->FindImage(far));
    }
    // Same cause at a new address, which must get a line of its own.
    EXPECT_FALSE(cache->FindImage(other));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, fmt::format("at {:#x}: the surface has no layout or no format",
                                     unformatted.info.guest_address)),
              1u)
        << log;
    EXPECT_EQ(count(log, fmt::format("at {:#x}: the surface has no layout or no format",
                                     other.info.guest_address)),
              1u)
        << log;
    EXPECT_EQ(count(log, "Refusing image lookup at 0xffffffe000 of"), 1u) << log;
}

// Broken registration bookkeeping stops the process with a reason naming what was wrong.
TEST_F(TextureCacheLookupTest, BrokenRegistrationBookkeepingStops) {
    auto desc = Surface(0, 32, 32);
    const Common::SlotId id = cache->FindImage(desc);
    VideoCore::Image& image = ImageOf(id);
    // Claims a registration its page entries do not hold.
    const auto registered_at = [&](u64 address) {
        image.info.guest_address = address;
        // With the flag set, UnregisterImage passes its check for an already unregistered image
        // and goes on to the page entries, where the two later cases expect it to stop.
        image.flags.Set(VideoCore::IMAGE_REGISTERED);
    };
    // 512 GiB lies in a GiB where nothing was registered, so its second-level array does not
    // exist. The stop text prints the page index times 4096: page 524288 appears as 0x80000000.
    const u64 far = 1ull << 39;
    // Each case relies on the image being registered when it begins. The last three start by
    // unregistering it, which would stop with the wrong message if changes from an earlier case
    // carried over.
    orvex::test::ExpectGpuStops({
        {"registered twice", [&] { cache->RegisterImage(id); },
         "Assertion Failed!\nTrying to register an already registered image"},
        {"unregistered twice",
         [&] {
             cache->UnregisterImage(id);
             cache->UnregisterImage(id);
         },
         "Assertion Failed!\nTrying to unregister an already unregistered image"},
        {"page without its array",
         [&] {
             cache->UnregisterImage(id);
             registered_at(far);
             cache->UnregisterImage(id);
         },
         fmt::format("Unreachable code!\nUnregistering unregistered page={:#x}", (far >> 20) * 4096)},
        {"page entry without the image",
         [&] {
             cache->UnregisterImage(id);
             // Four pages after BASE but in the same GiB, so the array exists and only the entry
             // lacks the image. That reaches a different stop than the case above.
             registered_at(BASE + 4 * MiB);
             cache->UnregisterImage(id);
         },
         fmt::format("Assertion Failed!\nUnregistering unregistered image in page={:#x}",
                     ((BASE + 4 * MiB) >> 20) * 4096)},
    });
}

// Creations are counted per kind of request while the performance diagnostics are on, and not at
// all otherwise; this runs both ways.
TEST_F(TextureCacheLookupTest, CreationsAreCountedByKindWhileDiagnosticsAreOn) {
    auto first = Surface(0, 32, 32);
    const Common::SlotId first_id = cache->FindImage(first);
    {
        std::scoped_lock lock{cache->CacheMutex()};
        // Freeing the image makes the next identical lookup create it again. Without this the
        // lookup would find the first image, and the row would count 1 instead of 2.
        cache->FreeImage(first_id);
    }
    auto again = Surface(0, 32, 32);
    cache->FindImage(again);
    auto srgb = Surface(0, 32, 32, vk::Format::eR8G8B8A8Srgb);
    cache->FindImage(srgb, true);

    auto few = Surface(2 * MiB, 32, 32);
    cache->FindImage(few);
    auto more = Surface(2 * MiB, 32, 32);
    more.info.resources.levels = 3;
    more.type = BindingType::Storage;
    more.allow_partial = false;
    // Replacing the smaller image logs a warning, which is expected here, so it is captured and
    // thrown away.
    testing::internal::CaptureStderr();
    cache->FindImage(more);
    testing::internal::GetCapturedStderr();

    auto narrow = Surface(4 * MiB, 32, 32);
    cache->FindImage(narrow);
    // The same address with a wider pitch, 64 against 32, so the existing image is a candidate
    // that cannot be used. It is recorded as the previous image in the last row.
    auto wide = Surface(4 * MiB, 64, 32);
    cache->FindImage(wide);

    const auto stats = cache->ImageCreateStats();
    if (!Vulkan::WaitDiagnostics::Enabled()) {
        EXPECT_EQ(cache->ImageCreates(), 0u);
        for (const auto& row : stats) {
            EXPECT_EQ(row.count, 0u);
        }
        return;
    }
    // One creation for each of the seven lookups above. The table has six rows because the two
    // identical requests at offset 0 share one.
    EXPECT_EQ(cache->ImageCreates(), 7u);
    struct Row {
        u64 offset;
        u32 width;
        vk::Format format;
        BindingType binding;
        u32 count;
        std::string reason;
        u32 candidates;
        u32 prev_width;
        u8 allow_partial;
    };
    constexpr vk::Format UNORM = vk::Format::eR8G8B8A8Unorm;
    const Row expected[] = {
        {0, 32, UNORM, BindingType::Texture, 2, "nothing cached", 0, 0, 1},
        {0, 32, vk::Format::eR8G8B8A8Srgb, BindingType::Texture, 1, "exact format", 1, 32, 1},
        {2 * MiB, 32, UNORM, BindingType::Texture, 1, "nothing cached", 0, 0, 1},
        {2 * MiB, 32, UNORM, BindingType::Storage, 1, "fewer resources", 0, 0, 0},
        {4 * MiB, 32, UNORM, BindingType::Texture, 1, "nothing cached", 0, 0, 1},
        {4 * MiB, 64, UNORM, BindingType::Texture, 1, "overlap unresolved", 1, 32, 1},
    };
    for (const Row& want : expected) {
        // Address, width, format and binding together single out a row. The pairs at offsets 0, 2
        // MiB and 4 MiB differ only in format, binding and width in turn. Rows with a zero count
        // are unused and skipped.
        const auto row = std::find_if(stats.begin(), stats.end(), [&](const auto& r) {
            return r.count != 0 && r.address == BASE + want.offset && r.width == want.width &&
                   r.format == u32(want.format) && r.binding == u32(want.binding);
        });
        SCOPED_TRACE(want.reason + " at " + std::to_string(want.offset));
        // Has to end the test on failure, since the checks below dereference the iterator.
        ASSERT_NE(row, stats.end());
        EXPECT_EQ(row->count, want.count);
        EXPECT_EQ(row->reason, want.reason);
        EXPECT_EQ(row->height, 32u);
        EXPECT_EQ(row->pitch, want.width);
        EXPECT_EQ(row->tile_mode, u32(AmdGpu::TileMode::DisplayLinearAligned));
        EXPECT_EQ(row->allow_partial, want.allow_partial);
        EXPECT_EQ(row->candidates, want.candidates);
        EXPECT_EQ(row->prev_width, want.prev_width);
        // The previous image is filled in only when there was a candidate. In this table it starts
        // at the same address as the new one; without a candidate its fields are zero.
        EXPECT_EQ(row->prev_address, want.candidates ? BASE + want.offset : 0);
        EXPECT_EQ(row->prev_pitch, want.prev_width);
        EXPECT_EQ(row->prev_height, want.candidates ? 32u : 0u);
        EXPECT_EQ(row->prev_format, want.candidates ? u32(vk::Format::eR8G8B8A8Unorm) : 0u);
    }
}

} // namespace
} // namespace TextureCacheTest
