// The collector over a real cache on the software driver: which images and samplers it evicts,
// how the thresholds follow a budget, the pressure report, and deletions that wait for the GPU.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/gpu_stop.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/amdgpu/resource.h"

namespace TextureCacheTest {
namespace {

using BindingType = VideoCore::TextureCache::BindingType;
using Thresholds = VideoCore::TextureCache::Thresholds;

// One image of the eviction tests: 128x128 texels of 4 bytes, 64 KiB.
constexpr u64 UNIT = 64 * 1024;
// A budget whose thresholds fall on whole units: 70, 85 and 95.
constexpr u64 UNIT_BUDGET = 100 * UNIT;

// The device memory figures the collector reads, as a test sets them.
struct FakeDeviceMemory final : VideoCore::TextureCache::DeviceMemory {
    bool extension = false;
    bool integrated = false;
    u64 usage = 0;
    u64 budget = 0;

    bool HasBudgetExtension() const override {
        return extension;
    }
    bool IsIntegrated() const override {
        return integrated;
    }
    u64 Usage() const override {
        return usage;
    }
    u64 BudgetNow() const override {
        return budget;
    }
};

// The report clock the tests move by hand.
u64 fake_now = 0;
u64 FakeNow() {
    return fake_now;
}
constexpr u64 SECOND = 1'000'000'000;

class TextureCacheGcTest : public TextureCacheFixture {
protected:
    void SetUp() override {
        TextureCacheFixture::SetUp();
        fake_now = 0;
        cache->SetReportClock(&FakeNow);
        cache->SetDeviceMemory(&memory);
    }

    // `count` images of one unit each, made in order at the current collector tick.
    std::vector<Common::SlotId> MakeImages(u32 count, u64 first_offset = 0) {
        std::vector<Common::SlotId> ids;
        for (u32 i = 0; i < count; ++i) {
            auto desc = Surface(first_offset + i * UNIT, 128, 128);
            ids.push_back(cache->FindImage(desc));
        }
        return ids;
    }

    void Age(u64 ticks) {
        for (u64 i = 0; i < ticks; ++i) {
            cache->AdvanceGcTick();
        }
    }

    bool Registered(Common::SlotId id) {
        return (ImageOf(id).flags & VideoCore::IMAGE_REGISTERED) != 0;
    }

    u32 CountRegistered(const std::vector<Common::SlotId>& ids) {
        u32 count = 0;
        for (const Common::SlotId id : ids) {
            count += Registered(id) ? 1 : 0;
        }
        return count;
    }

    void FreeAll(const std::vector<Common::SlotId>& ids) {
        std::scoped_lock lock{cache->CacheMutex()};
        for (const Common::SlotId id : ids) {
            if (Registered(id)) {
                cache->FreeImage(id);
            }
        }
    }

    // Lets the deferred deletions of the ticks recorded so far run.
    void CompleteGpuWork() {
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }

    // An integrated device with the extension: the thresholds follow UNIT_BUDGET.
    void UseUnitBudget(u64 usage_units) {
        memory.extension = true;
        memory.integrated = true;
        memory.budget = UNIT_BUDGET;
        memory.usage = usage_units * UNIT;
    }

    FakeDeviceMemory memory;
};

TEST(TextureCacheGcBudget, ThresholdsAreSeventyEightyFiveAndNinetyFivePercent) {
    EXPECT_EQ(VideoCore::TextureCache::BudgetThresholds(2048ull << 20),
              (Thresholds{1503238548, 1825361060, 2040109420}));
    EXPECT_EQ(VideoCore::TextureCache::BudgetThresholds(UNIT_BUDGET),
              (Thresholds{70 * UNIT, 85 * UNIT, 95 * UNIT}));
    EXPECT_EQ(VideoCore::TextureCache::BudgetThresholds(99), (Thresholds{63, 0, 0}));
}

// Without the extension the trigger is 0: every collection evicts up to 10 images that stayed
// untouched for 16 collector ticks, oldest first, however little memory is in use.
TEST_F(TextureCacheGcTest, WithoutTheExtensionTenImagesIdleForSixteenTicksGoEachTime) {
    const std::vector<Common::SlotId> ids = MakeImages(15);
    Age(10);
    for (const u32 used : {13u, 14u}) {
        cache->UpdateImage(ids[used]);
    }
    Age(5);
    ASSERT_EQ(cache->GcTick(), 15u);
    cache->RunGarbageCollector();
    EXPECT_EQ(CountRegistered(ids), 15u) << "nothing has been idle for 16 ticks yet";

    ASSERT_EQ(cache->GcTick(), 16u);
    cache->RunGarbageCollector();
    for (u32 i = 0; i < 15; ++i) {
        EXPECT_EQ(Registered(ids[i]), i >= 10) << "image " << i;
    }
    cache->RunGarbageCollector();
    for (u32 i = 0; i < 15; ++i) {
        EXPECT_EQ(Registered(ids[i]), i >= 13) << "image " << i << ": touched at tick 10 stays";
    }
    EXPECT_EQ(cache->GcTick(), 18u);
}

TEST_F(TextureCacheGcTest, ThresholdsFollowAForcedBudgetOrAnIntegratedDevicesBudget) {
    const Thresholds initial = cache->ImageGcThresholds();
    memory.extension = true;
    memory.usage = 3 * UNIT;
    memory.budget = 4ull << 30;
    cache->RunGarbageCollector();
    EXPECT_EQ(cache->TotalUsedMemory(), 3 * UNIT) << "the driver's usage counts";
    const char* forced = std::getenv("ORVEX_GC_BUDGET_MB");
    if (forced != nullptr && std::string{forced} == "2048") {
        EXPECT_EQ(cache->ImageGcThresholds(), (Thresholds{1503238548, 1825361060, 2040109420}));
        return;
    }
    ASSERT_EQ(forced, nullptr);
    EXPECT_EQ(cache->ImageGcThresholds(), initial) << "a discrete device keeps its thresholds";
    memory.integrated = true;
    memory.budget = 0;
    cache->RunGarbageCollector();
    EXPECT_EQ(cache->ImageGcThresholds(), initial) << "no budget reported";
    memory.budget = 4ull << 30;
    cache->RunGarbageCollector();
    EXPECT_EQ(cache->ImageGcThresholds(), VideoCore::TextureCache::BudgetThresholds(4ull << 30));
}

// Images whose contents exist only on the GPU: a tiled one is never evicted, a linear one is
// written back and evicted, but only under pressure. One with a CPU dirty bit goes like any other.
TEST_F(TextureCacheGcTest, GpuOnlyTiledImagesStayAndLinearOnesAreWrittenBackUnderPressure) {
    auto tiled_desc = Surface(0, 128, 128);
    tiled_desc.info.tile_mode = AmdGpu::TileMode::Display2DThin;
    const Common::SlotId tiled = cache->FindImage(tiled_desc);
    const std::vector<Common::SlotId> linear = MakeImages(2, UNIT);
    for (const Common::SlotId id : {tiled, linear[0]}) {
        ImageOf(id).flags = VideoCore::IMAGE_REGISTERED | VideoCore::IMAGE_GPU_MODIFIED;
    }
    ImageOf(linear[1]).flags.Set(VideoCore::IMAGE_GPU_MODIFIED);
    Age(100);

    UseUnitBudget(75);
    testing::internal::CaptureStdout();
    fake_now = 10 * SECOND;
    cache->RunGarbageCollector();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no pressure, nothing written back";
    EXPECT_TRUE(Registered(tiled));
    EXPECT_TRUE(Registered(linear[0])) << "not written back without pressure";
    EXPECT_FALSE(Registered(linear[1])) << "a CPU dirty bit makes it evictable";

    UseUnitBudget(90);
    testing::internal::CaptureStdout();
    cache->RunGarbageCollector();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Registered(tiled)) << "GPU-only tiled contents are never evicted";
    EXPECT_FALSE(Registered(linear[0]));
    EXPECT_NE(report.find(": 2 images evicted, 1 written back since the last report\n"),
              std::string::npos)
        << report;
}

// Under pressure the first eviction below the pressure threshold halves what the pass may still
// evict; in the critical pass the first one below the critical threshold quarters it.
TEST_F(TextureCacheGcTest, BudgetIsHalvedBelowPressureAndQuarteredBelowCritical) {
    struct Case {
        u64 usage_units;
        u32 evicted;
        const char* why;
    };
    const Case cases[] = {
        {75, 10, "above the trigger only"},
        {84, 10, "below pressure"},
        {86, 11, "pressure: 2 evictions to 84 units, then 18 halved to 9"},
        {105, 20, "pressure all through the pass"},
        {115, 30, "critical: 20, then 1 to 94 units and 39 quartered to 9"},
        {118, 33, "critical: 20, then 4 to 94 units and 36 quartered to 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<Common::SlotId> ids = MakeImages(40);
        Age(200);
        UseUnitBudget(c.usage_units);
        testing::internal::CaptureStdout();
        cache->RunGarbageCollector();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(40 - CountRegistered(ids), c.evicted);
        FreeAll(ids);
        CompleteGpuWork();
    }
}

TEST_F(TextureCacheGcTest, PressureIsReportedAtMostEveryFiveSeconds) {
    MakeImages(100);
    Age(100);
    const auto collect_at = [&](u64 seconds, u64 usage_units) {
        UseUnitBudget(usage_units);
        fake_now = seconds * SECOND;
        testing::internal::CaptureStdout();
        cache->RunGarbageCollector();
        return testing::internal::GetCapturedStdout();
    };
    // 105 units keep the pressure through a pass of 20 evictions, down to 85 units (5 MiB).
    EXPECT_EQ(collect_at(4, 105), "") << "5 s have not passed since the cache was made";
    EXPECT_EQ(collect_at(5, 105), "Texture cache: memory pressure, 5 of 5 MiB (critical 5): 40 "
                                  "images evicted, 0 written back since the last report\n");
    EXPECT_EQ(collect_at(9, 105), "");
    EXPECT_EQ(collect_at(20, 86), "") << "the pass ended the pressure, nothing was written back";
    // 20 at 9 s, 11 at 20 s and 20 now.
    EXPECT_EQ(collect_at(21, 105), "Texture cache: memory pressure, 5 of 5 MiB (critical 5): 51 "
                                   "images evicted, 0 written back since the last report\n")
        << "the counts started again at the last line";
}

// Deleting the writer of a group of three leaves two members and no writer; deleting one of two
// dissolves the group.
TEST_F(TextureCacheGcTest, DeletedAliasMembersShrinkThenDissolveTheirGroup) {
    auto a_desc = Surface(0, 64, 64, vk::Format::eR8G8B8A8Unorm);
    a_desc.type = BindingType::RenderTarget;
    const Common::SlotId a = cache->FindImage(a_desc);
    auto b_desc = Surface(0, 64, 64, vk::Format::eR32Uint);
    const Common::SlotId b = cache->FindImage(b_desc, true);
    auto c_desc = Surface(0, 64, 64, vk::Format::eR32Sfloat);
    const Common::SlotId c = cache->FindImage(c_desc, true);
    const auto* state = cache->FindAliasState(BASE);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->members, 3u);
    cache->FindRenderTarget(a, a_desc);
    ASSERT_EQ(state->writer, a);

    std::scoped_lock lock{cache->CacheMutex()};
    cache->FreeImage(a);
    state = cache->FindAliasState(BASE);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->members, 2u);
    EXPECT_FALSE(state->writer) << "the deleted writer is no longer the group's";
    EXPECT_NE(ImageOf(b).flags & VideoCore::IMAGE_ALIASED, 0u);

    cache->FreeImage(b);
    EXPECT_EQ(cache->FindAliasState(BASE), nullptr);
    EXPECT_EQ(ImageOf(c).flags & VideoCore::IMAGE_ALIASED, 0u) << "c aliases nothing any more";
}

// A freed image keeps its record and its slot until the GPU has completed the tick it was
// freed in; only then can a new image get the slot.
TEST_F(TextureCacheGcTest, FreedSlotIsHandedOutOnlyAfterTheTick) {
    auto first_desc = Surface(0, 64, 64);
    const Common::SlotId first = cache->FindImage(first_desc);
    cache->FindTexture(first, first_desc);
    ImageOf(first).binding |= VideoCore::IMAGE_NEEDS_REBIND;
    {
        std::scoped_lock lock{cache->CacheMutex()};
        cache->FreeImage(first);
    }
    EXPECT_EQ(cache->PendingImageDeletions(), 1u);
    EXPECT_NE(ImageOf(first).binding & VideoCore::IMAGE_NEEDS_REBIND, 0u)
        << "a holder of the old id still sees the rebind mark";
    auto second_desc = Surface(MiB, 64, 64);
    const Common::SlotId second = cache->FindImage(second_desc);
    EXPECT_NE(second, first);

    CompleteGpuWork();
    EXPECT_EQ(cache->PendingImageDeletions(), 0u);
    auto third_desc = Surface(2 * MiB, 64, 64);
    EXPECT_EQ(cache->FindImage(third_desc), first) << "the slot is free now";
}

TEST_F(TextureCacheGcTest, DeletingAWatchedOrRegisteredImageStops) {
    auto desc = Surface(0, 64, 64);
    const Common::SlotId id = cache->FindImage(desc);
    cache->UpdateImage(id);
    ASSERT_NE(ImageOf(id).track_addr, 0u);
    orvex::test::ExpectGpuStops({
        {"watched", [&] { cache->DeleteImage(id); }, "Assertion Failed!\nImage was not untracked"},
        {"registered",
         [&] {
             cache->UntrackImage(id);
             cache->DeleteImage(id);
         },
         "Assertion Failed!\nImage was not unregistered"},
    });
}

// Samplers are collected only from three quarters of the device's limit on, oldest first, and
// an evicted sampler lives on until the GPU has completed the tick it was evicted in.
TEST_F(TextureCacheGcTest, EvictedSamplersLiveUntilTheirTickCompletes) {
    const u64 trigger = cache->SamplerGcThresholds().trigger;
    ASSERT_GT(trigger, 10u);
    // Bits of the last word that no sampler setting reads: distinct keys, equal create infos.
    const auto make = [&](u64 i) {
        AmdGpu::Sampler sampler{};
        sampler.dword[3] = static_cast<u32>(i) << 12;
        return cache->GetSampler(sampler, 0, false, 0.0f);
    };
    std::vector<vk::Sampler> oldest;
    for (u64 i = 0; i + 1 < trigger; ++i) {
        const vk::Sampler handle = make(i);
        if (i < 10) {
            oldest.push_back(handle);
        }
    }
    Age(16);
    cache->RunGarbageCollector();
    EXPECT_EQ(cache->SamplerCount(), trigger - 1) << "below three quarters of the limit";

    make(trigger - 1);
    cache->RunGarbageCollector();
    EXPECT_EQ(cache->SamplerCount(), trigger - 10);

    // Work recorded before the collection may still use the evicted samplers: each must still be
    // a live object (the validation layer fails the test on a destroyed one).
    const vk::Device device = instance->GetDevice();
    for (const vk::Sampler& sampler : oldest) {
        vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampler, 1,
                                               vk::ShaderStageFlagBits::eFragment, &sampler};
        const auto [result, layout] =
            device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{{}, 1, &binding});
        ASSERT_EQ(result, vk::Result::eSuccess);
        device.destroyDescriptorSetLayout(layout);
    }
    EXPECT_EQ(make(0), make(0)) << "made again once evicted";
    EXPECT_EQ(cache->SamplerCount(), trigger - 9);
    CompleteGpuWork();
}

} // namespace
} // namespace TextureCacheTest
