// Guest threads mark images dirty and walk them under the cache mutex while the GPU thread looks
// the same images up without it: no mark may be lost and no image hidden from a walk.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/amdgpu/liverpool.h"

namespace TextureCacheTest {
namespace {

class TextureCacheRaceTest : public TextureCacheFixture {
protected:
    // `count` 4x4 images, one every 16 KiB from BASE, all in the first 1 MiB page.
    std::vector<Common::SlotId> SmallImages(u32 count) {
        std::vector<Common::SlotId> ids;
        for (u32 i = 0; i < count; ++i) {
            auto desc = Surface(u64{i} * 16384, 4, 4);
            ids.push_back(cache->FindImage(desc));
        }
        return ids;
    }

    // Outlives the cache that hands work to its thread.
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
};

// Runs `step` over and over on a thread of its own, standing in for the GPU thread, until Stop.
class RepeatingThread {
public:
    explicit RepeatingThread(std::function<void()> step)
        : thread{[this, step = std::move(step)] {
              while (!stop.load(std::memory_order_acquire)) {
                  step();
              }
          }} {}
    ~RepeatingThread() {
        Stop();
    }
    void Stop() {
        stop.store(true, std::memory_order_release);
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(TextureCacheRaceTest, FaultThreadDirtyMarksSurviveGpuThreadWalks) {
    constexpr u32 IMAGES = 32;
    constexpr int ROUNDS = 200;
    const std::vector<Common::SlotId> ids = SmallImages(IMAGES);

    std::atomic<u64> walks{0};
    RepeatingThread gpu_thread{[&] {
        cache->FindImageIdFromRange(BASE, MiB, false);
        walks.fetch_add(1, std::memory_order_release);
    }};

    int lost = 0;
    for (int round = 0; round < ROUNDS && lost == 0; ++round) {
        for (const Common::SlotId id : ids) {
            std::scoped_lock lock{cache->CacheMutex()};
            ImageOf(id).flags.Set(VideoCore::IMAGE_CPU_DIRTY);
        }
        // Two whole walks after the marks: any walk that raced them has stored its result.
        const u64 seen = walks.load(std::memory_order_acquire);
        while (walks.load(std::memory_order_acquire) < seen + 2) {
            std::this_thread::yield();
        }
        for (const Common::SlotId id : ids) {
            std::scoped_lock lock{cache->CacheMutex()};
            VideoCore::Image& image = ImageOf(id);
            lost += (image.flags & VideoCore::IMAGE_CPU_DIRTY) == 0 ? 1 : 0;
            image.flags.Clear(VideoCore::IMAGE_CPU_DIRTY);
        }
    }
    gpu_thread.Stop();
    EXPECT_EQ(lost, 0);
    for (const Common::SlotId id : ids) {
        EXPECT_EQ(ImageOf(id).flags & VideoCore::IMAGE_PICKED, 0u);
    }
}

// A CPU write's invalidation on a guest thread meets every image under it while the GPU thread
// looks images up by range without the cache mutex: the lookups must not hide images from it.
TEST_F(TextureCacheRaceTest, InvalidationsSeeImagesTheGpuThreadIsLookingUp) {
    constexpr u32 IMAGES = 32;
    constexpr int ROUNDS = 5000;
    const std::vector<Common::SlotId> ids = SmallImages(IMAGES);

    RepeatingThread gpu_thread{[&] { cache->FindImageIdFromRange(BASE, MiB, false); }};
    int missed = 0;
    for (int round = 0; round < ROUNDS && missed == 0; ++round) {
        for (u32 i = 0; i < IMAGES; ++i) {
            {
                std::scoped_lock lock{cache->CacheMutex()};
                ImageOf(ids[i]).flags.Clear(VideoCore::IMAGE_REFRESH_MASK);
            }
            cache->InvalidateMemory(BASE + u64{i} * 16384, 8);
            std::scoped_lock lock{cache->CacheMutex()};
            missed += (ImageOf(ids[i]).flags & VideoCore::IMAGE_CPU_DIRTY) == 0 ? 1 : 0;
        }
    }
    gpu_thread.Stop();
    EXPECT_EQ(missed, 0);
}

// The GPU thread asks whether images are up to date without the cache mutex while guest threads
// shrink their watches under it: each answer sees a whole watch bound, old or new.
TEST_F(TextureCacheRaceTest, UpToDateChecksMeetWatchChangesOfOtherThreads) {
    constexpr u32 IMAGES = 32;
    std::vector<Common::SlotId> ids;
    for (u32 i = 0; i < IMAGES; ++i) {
        auto desc = Surface(u64{i} * 16384 + 0x800, 32, 32); // two pages from mid-page
        ids.push_back(cache->FindImage(desc));
        cache->UpdateImage(ids.back());
    }
    RepeatingThread gpu_thread{[&] {
        for (const Common::SlotId id : ids) {
            cache->IsUpToDate(id);
        }
    }};
    for (u32 i = 0; i < IMAGES; ++i) {
        cache->InvalidateMemory(BASE + u64{i} * 16384, 8); // the head page, before the image
    }
    gpu_thread.Stop();
    for (u32 i = 0; i < IMAGES; ++i) {
        EXPECT_EQ(ImageOf(ids[i]).track_addr, BASE + u64{i} * 16384 + 4096);
        EXPECT_FALSE(cache->IsUpToDate(ids[i])) << "its head page is no longer watched";
    }
}

// Writes the runtime notes on its own threads while the GPU thread applies them: every note is
// applied, by the walk that took it or by a later one.
TEST_F(TextureCacheRaceTest, BackingWritesNotedOnOtherThreadsAreAllApplied) {
    constexpr u32 IMAGES = 64;
    constexpr u32 WRITERS = 4;
    std::vector<Common::SlotId> ids;
    for (u32 i = 0; i < IMAGES; ++i) {
        auto desc = Surface(u64{i} * 16384, 4, 4);
        ids.push_back(cache->FindImage(desc));
        ImageOf(ids.back()).flags = VideoCore::IMAGE_REGISTERED;
    }

    std::atomic<u32> writers_left{WRITERS};
    std::thread gpu_thread{[&] {
        while (writers_left.load(std::memory_order_acquire) != 0) {
            std::scoped_lock lock{cache->CacheMutex()};
            cache->ApplyBackingWrites();
        }
    }};
    std::vector<std::thread> writers;
    for (u32 w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (u32 i = w; i < IMAGES; i += WRITERS) {
                cache->NoteBackingWrite(BASE + u64{i} * 16384, 64);
                std::this_thread::yield();
            }
            writers_left.fetch_sub(1, std::memory_order_release);
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    gpu_thread.join();
    {
        std::scoped_lock lock{cache->CacheMutex()};
        cache->ApplyBackingWrites();
    }
    for (const Common::SlotId id : ids) {
        EXPECT_NE(ImageOf(id).flags & VideoCore::IMAGE_CPU_DIRTY, 0u) << id.index;
    }
}

// Guest threads unmap memory while the command processor's thread looks images up by range without
// the cache mutex and keeps using what it found: an image it holds is still registered.
TEST_F(TextureCacheRaceTest, GuestThreadUnmapsMeetGpuThreadRangeLookups) {
    constexpr u32 IMAGES = 8;
    constexpr u64 STRIDE = 16384;
    constexpr int ROUNDS = 100;
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    StopCache();
    StartCache(false, nullptr, liverpool.get());

    // One GPU-thread turn: each surface is looked up by range, used, and made again when gone.
    // Turns are counted relaxed, so that counting them orders nothing between the threads.
    int held_unregistered = 0;
    std::atomic<u64> turns{0};
    const auto gpu_turn = [&] {
        for (u32 i = 0; i < IMAGES; ++i) {
            VideoCore::Image* image = cache->FindImageFromRange(BASE + i * STRIDE, 64, false);
            if (image == nullptr) {
                auto desc = Surface(i * STRIDE, 4, 4);
                cache->FindImage(desc);
                continue;
            }
            std::this_thread::yield();
            cache->TouchImage(*image);
            held_unregistered += (image->flags & VideoCore::IMAGE_REGISTERED) == 0 ? 1 : 0;
        }
        turns.fetch_add(1, std::memory_order_relaxed);
    };
    RepeatingThread driver{[&] { liverpool->SendCommand<true>(gpu_turn); }};
    for (int round = 0; round < ROUNDS; ++round) {
        // The images were made again and found by a whole turn before each unmap.
        const u64 seen = turns.load(std::memory_order_relaxed);
        while (turns.load(std::memory_order_relaxed) < seen + 2) {
            std::this_thread::yield();
        }
        cache->UnmapMemory(BASE, MiB);
    }
    driver.Stop();
    cache->UnmapMemory(BASE, MiB);
    EXPECT_EQ(held_unregistered, 0);
    EXPECT_TRUE(cache->PageEntry(BASE >> 20).empty()) << "the last unmap freed every image";
}

// A CPU write's invalidation on a guest thread resets the alias order of the images under it while
// the GPU thread stamps storage writes into them without the cache mutex.
TEST_F(TextureCacheRaceTest, InvalidationsMeetGpuThreadAliasWriteStamps) {
    constexpr u32 IMAGES = 32;
    constexpr int ROUNDS = 200;
    const std::vector<Common::SlotId> ids = SmallImages(IMAGES);
    RepeatingThread gpu_thread{[&] {
        for (const Common::SlotId id : ids) {
            cache->PublishAliasWrite(id);
        }
    }};
    for (int round = 0; round < ROUNDS; ++round) {
        for (u32 i = 0; i < IMAGES; ++i) {
            cache->InvalidateMemory(BASE + u64{i} * 16384, 8);
        }
    }
    gpu_thread.Stop();
    for (u32 i = 0; i < IMAGES; ++i) {
        cache->InvalidateMemory(BASE + u64{i} * 16384, 8);
        EXPECT_EQ(ImageOf(ids[i]).alias_sequence, 0u) << "guest bytes are newer than any write";
    }
}

} // namespace
} // namespace TextureCacheTest
