// Readbacks of GPU-written images into real guest memory on the software driver: the immediate
// path, the deferred queue with its page guards in both modes, and a guarded read on another
// thread that faults through the runtime core's handler, waits for the GPU thread's copy and then
// sees the bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "tests/support/guest_fault_memory.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/page_manager.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace readback_test {
namespace {

using memory_test::HostProt;
using testing::HasSubstr;
using testing::Not;
using VideoCore::ReadbackSource;
using VideoCore::TextureCache;
using BindingType = TextureCache::BindingType;

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;
constexpr u64 GUEST = memory_test::FIXED_BASE;
// What the copying buffer source mirrors.
constexpr u64 GUEST_BYTES = 16 * MiB;
// The tests pass addresses built from the memory fixture's base into helpers of the texture cache
// fixture, which has a base constant of its own, so the two must stay equal.
static_assert(GUEST == TextureCacheTest::BASE);

// The volatile load and the ban on inlining keep this a real access to the page, so a guarded page
// does fault here and the value returned is the one loaded after the fault was handled.
[[gnu::noinline]] u32 ReadWord(const volatile u32* address) {
    return *address;
}

// The rasterizer's CPU-access calls as far as the texture cache answers them: pending readbacks
// over the range are resolved first, on the GPU thread when the caller is not it.
class ReadbackRasterizer final : public VideoCore::RasterizerInterface {
public:
    // The page manager receives the rasterizer in SetUp, before a cache exists, so the cache is
    // handed in later. The access callbacks use the pointer without a null check, so Bind has to
    // come before a guest access that can fault in the mapped range.
    void Bind(TextureCache* cache_, std::thread::id gpu_thread_) {
        cache = cache_;
        gpu_thread = gpu_thread_;
    }
    // Despite the name, one range is kept: a second call, also through MapMemory, replaces the
    // first.
    void AddMapped(u64 address, u64 size) {
        mapped_begin = address;
        mapped_end = address + size;
    }

    void RegisterMemory(uint64_t, uint64_t) override {}
    void MapMemory(uint64_t address, uint64_t size) override {
        AddMapped(address, size);
    }
    void UnmapMemory(uint64_t, uint64_t) override {}
    // The result tells whether the address belongs to the mapped range, not whether a readback was
    // pending; what ResolveReadbacks returns is dropped.
    bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        if (!IsMapped(address, size)) {
            return false;
        }
        cache->ResolveReadbacks(address, size, on_gpu_thread, ReadbackSource::CpuWrite);
        return true;
    }
    // An empty access is never mapped, and the end is exclusive: with 16 MiB mapped, 8 bytes at
    // GUEST + 16 MiB - 8 still pass, while 8 bytes at GUEST + 16 MiB - 4 do not.
    bool IsMapped(uint64_t address, uint64_t size) override {
        return size != 0 && address >= mapped_begin && address + size <= mapped_end;
    }
    // A fault carries an address but no length, so it is handled as an 8-byte write from there.
    bool OnWriteFault(uint64_t address, bool on_gpu_thread) override {
        return InvalidateMemory(address, 8, on_gpu_thread);
    }
    bool ReadMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        // Counted before the range check, so a read outside the mapped range counts too.
        read_faults.fetch_add(1);
        if (!IsMapped(address, size)) {
            return false;
        }
        cache->ResolveReadbacks(address, size, on_gpu_thread, ReadbackSource::CpuRead);
        return true;
    }
    void NoteBackingWrite(uint64_t, uint64_t) override {}
    // Until Bind has run, gpu_thread is a default id, which equals that of no running thread, so
    // the answer is false.
    bool IsGpuSideThread() override {
        return std::this_thread::get_id() == gpu_thread;
    }

    // Atomic because the faulting thread counts here while the test thread reads the total.
    std::atomic<int> read_faults{0};

private:
    // Not owned: it points at the fixture's cache, so each new cache needs another Bind.
    TextureCache* cache = nullptr;
    std::thread::id gpu_thread;
    u64 mapped_begin = 0;
    u64 mapped_end = 0;
};

// Start turns these into two switches, deferred and stale: Immediate is 0 and 0, Deferred 1 and 0,
// Stale 1 and 1.
enum class Mode { Immediate, Deferred, Stale };

// A texture cache over real guest memory and real page protection, with a command processor for
// the resolves guest threads hand over. The test thread drives the cache as the GPU thread would.
class Readbacks : public orvex::test::GuestFaultMemory {
protected:
    // Guest memory is mapped first, then the objects are made in the order in which they refer to
    // each other. The cache is left to Start, because its mode differs from test to test.
    void SetUp() override {
        memory_test::Memory::SetUp();
        area = MapDirect(Allocate(GUEST_BYTES), GUEST_BYTES, GUEST);
        rasterizer.AddMapped(GUEST, GUEST_BYTES);
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        pages = std::make_unique<VideoCore::PageManager>(&rasterizer);
        source = std::make_unique<TextureCacheTest::CopyingBufferSource>(*instance, *scheduler);
        // A timeline semaphore that starts at 0: a submission waiting for the value 1 stays
        // blocked until the host signals it, which is how a test holds the GPU back.
        vk::SemaphoreTypeCreateInfo type{vk::SemaphoreType::eTimeline, 0};
        vk::SemaphoreCreateInfo create{};
        create.pNext = &type;
        gate = Vulkan::Check(instance->GetDevice().createSemaphore(create));
    }

    void TearDown() override {
        // Must come first: if a test ended early with a submission still behind the gate, the
        // Finish below would wait for it forever.
        OpenGate();
        // A test may have dropped its cache already, as the depth test does.
        if (cache) {
            runtime->FlushBarriers();
            scheduler->Finish();
        }
        // Torn down in the reverse of the order of creation, since the later objects hold
        // references or pointers to the earlier ones. The semaphore goes after the scheduler whose
        // submissions may wait on it.
        cache.reset();
        source.reset();
        pages.reset();
        liverpool.reset();
        runtime.reset();
        scheduler.reset();
        instance->GetDevice().destroySemaphore(gate);
        // The environment belongs to the whole process, so the mode would otherwise carry over
        // into later tests.
        unsetenv("ORVEX_DEFERRED_READBACK");
        unsetenv("ORVEX_STALE_READBACK");
        memory_test::Memory::TearDown();
    }

    // Sets both switches before the cache is built, so that its constructor already sees them, and
    // names the calling thread as the GPU thread. It may be called again within a test to change
    // the mode.
    void Start(Mode mode) {
        setenv("ORVEX_DEFERRED_READBACK", mode == Mode::Immediate ? "0" : "1", 1);
        setenv("ORVEX_STALE_READBACK", mode == Mode::Stale ? "1" : "0", 1);
        cache = std::make_unique<TextureCache>(*instance, *scheduler, *runtime, liverpool.get(),
                                               *source, *pages);
        rasterizer.Bind(cache.get(), std::this_thread::get_id());
    }

    // The default format has one 32-bit unsigned channel, so a clear value shows up in guest
    // memory as exactly the same word.
    static TextureCache::ImageDesc Target(u64 offset, u32 width, u32 height,
                                          vk::Format format = vk::Format::eR32Uint) {
        auto desc = TextureCacheTest::LinearSurface(GUEST + offset, width, height, format);
        desc.type = BindingType::RenderTarget;
        return desc;
    }

    // Uses the surface as a render target, which notes it for download, and has the GPU fill it
    // with `value`.
    Common::SlotId Render(TextureCache::ImageDesc desc, u32 value) {
        // The id lets a test call FindRenderTarget again later: ProcessDownloadImages uses up the
        // note for download, so each further download needs a new one.
        const Common::SlotId id = cache->FindImage(desc);
        cache->FindRenderTarget(id, desc);
        Fill(id, value);
        return id;
    }
    void Fill(Common::SlotId id, u32 value) {
        // The value goes into the first channel, the one that R32Uint has; the other three are
        // padding for the clear colour.
        runtime->ClearImage(&cache->GetImage(id), {0, 0, 1, 1},
                            vk::ClearValue{vk::ClearColorValue{std::array<u32, 4>{value, 0, 0, 0}}});
    }

    // Guest words through the runtime's own view, which no guard stops.
    std::vector<u32> Words(u64 offset, u64 count) {
        // Counts are in 32-bit words, hence the factor of 4. Reading this way raises no fault, so
        // a check does not itself trigger the readback it is checking for.
        std::vector<u32> words(count);
        runtime_memory_read_backing(GUEST + offset, words.data(), count * 4);
        return words;
    }
    bool AllWords(u64 offset, u64 count, u32 value) {
        const std::vector<u32> words = Words(offset, count);
        return std::all_of(words.begin(), words.end(), [value](u32 w) { return w == value; });
    }
    void WriteWords(u64 offset, const std::vector<u32>& words) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // statement.
        ASSERT_EQ(runtime_memory_write_backing(GUEST + offset, words.data(), words.size() * 4), 1);
    }

    // The next submission waits until OpenGate, so its tick stays incomplete until then.
    void FlushBehindGate() {
        // Barriers still pending are recorded before the flush, so they belong to the gated
        // submission and not to a later one.
        Vulkan::SubmitInfo info{};
        info.AddWait(gate, 1);
        runtime->FlushBarriers();
        scheduler->Flush(info);
    }
    void OpenGate() {
        // TearDown opens the gate again after tests that did so themselves. A timeline semaphore
        // may only be signalled with a value above its current one, so a second signal of 1 would
        // be invalid.
        if (!gate_open) {
            const vk::SemaphoreSignalInfo signal{gate, 1};
            ASSERT_EQ(instance->GetDevice().signalSemaphore(signal), vk::Result::eSuccess);
            gate_open = true;
        }
    }

    u8* area = nullptr;
    Vulkan::Instance* instance = nullptr;
    // Held by value and declared ahead of the page manager, which keeps its address: it outlives
    // that pointer's user.
    ReadbackRasterizer rasterizer;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<TextureCacheTest::CopyingBufferSource> source;
    std::unique_ptr<TextureCache> cache;
    vk::Semaphore gate;
    bool gate_open = false;
};

TEST_F(Readbacks, TheImmediatePathWritesTheGpusBytesIntoGuestMemory) {
    Start(Mode::Immediate);
    const Common::SlotId id = Render(Target(0, 64, 64), 0xA1B2C3D4);
    // Noted, then no longer GPU-written: dropped without a download.
    const Common::SlotId other = Render(Target(1 * MiB, 16, 16), 0x55);
    // Both images are in the download queue at this point; the flag alone decides which of them is
    // copied when the queue is processed.
    cache->GetImage(other).flags.Clear(VideoCore::IMAGE_GPU_MODIFIED);
    ASSERT_TRUE(cache->IsDownloadQueued(id));
    ASSERT_TRUE(cache->IsDownloadQueued(other));

    cache->ProcessDownloadImages();
    EXPECT_TRUE(AllWords(0, 64 * 64, 0xA1B2C3D4));
    EXPECT_TRUE(AllWords(1 * MiB, 16 * 16, 0)) << "a download for an image the GPU did not write";
    EXPECT_FALSE(cache->IsDownloadQueued(id));
    EXPECT_FALSE(cache->IsDownloadQueued(other));
    EXPECT_EQ(HostProt(area), "r--") << "no guard, only the image's write watch";

    // The immediate path leaves nothing queued, so there is nothing to resolve here and nothing to
    // cancel below.
    EXPECT_FALSE(cache->ResolveReadbacks(GUEST, 64, true, ReadbackSource::CpuRead));
    cache->CancelReadbacks(GUEST, 64 * 64 * 4);
    EXPECT_EQ(cache->ReadbackCounts().canceled, 0u);
}

// A micro-tiled 8x8 surface of 32-bit texels: narrow enough to be downloaded.
TextureCache::ImageDesc TiledTarget(u64 offset) {
    TextureCache::ImageDesc desc;
    VideoCore::ImageInfo& info = desc.info;
    info.pixel_format = vk::Format::eR32Uint;
    info.size = {8, 8, 1};
    info.pitch = 8;
    info.num_bits = 32;
    info.tile_mode = AmdGpu::TileMode::Thin1DThin;
    info.array_mode = AmdGpu::GetArrayMode(info.tile_mode);
    info.props.is_tiled = true;
    info.guest_address = GUEST + offset;
    // Derives the guest size from the fields above, so it has to follow them: 8 x 8 texels of 4
    // bytes give the 256 bytes the test asserts.
    info.UpdateSize();
    desc.view_info.format = info.pixel_format;
    desc.type = BindingType::RenderTarget;
    return desc;
}

TEST_F(Readbacks, ATiledDownloadGoesBackInTheGuestsTiledLayout) {
    Start(Mode::Immediate);
    TextureCache::ImageDesc desc = TiledTarget(0);
    ASSERT_EQ(desc.info.guest_size, 8u * 8 * 4);
    // Each texel gets a value of its own, so one that lands in the wrong place shows. A uniform
    // fill would look the same tiled or row by row.
    std::vector<u32> tiled(64);
    for (u32 i = 0; i < 64; ++i) {
        tiled[i] = 0x1000 + i;
    }
    WriteWords(0, tiled);
    const Common::SlotId id = cache->FindImage(desc);
    cache->FindRenderTarget(id, desc); // detiles the guest bytes into the image
    ASSERT_TRUE(cache->IsDownloadQueued(id));
    // Clears the guest copy once the image holds the texels, so the pattern compared below can
    // come from the download alone.
    WriteWords(0, std::vector<u32>(64, 0));

    cache->ProcessDownloadImages();
    EXPECT_EQ(Words(0, 64), tiled) << "the download is tiled again, not written row by row";
}

TEST_F(Readbacks, ADownloadLargerThanTheGuestBytesIsSkippedWithAWarning) {
    const struct {
        const char* name;
        u32 width, height, pitch;
    } cases[] = {
        {"pitch twice the width", 64, 64, 128},
        // 65536 x 16384 x 4 bytes is 2^32: zero in 32-bit arithmetic.
        {"a size that wraps in 32 bits", 64, 16384, 65536},
    };
    Start(Mode::Immediate);
    u64 offset = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextureCache::ImageDesc desc = Target(offset, c.width, c.height);
        // The pitch grows while the guest size stays that of the narrow surface. In the first case
        // the rows take 128 x 64 x 4 = 32768 bytes, but the guest has 64 x 64 x 4 = 16384.
        desc.info.pitch = c.pitch;
        desc.info.mips_layout[0].pitch = c.pitch; // the rows a download writes
        // Written by the GPU alone: no upload reads those rows first.
        const Common::SlotId id = cache->FindImage(desc);
        cache->GetImage(id).flags.Clear(VideoCore::IMAGE_REFRESH_MASK);
        cache->FindRenderTarget(id, desc);
        Fill(id, 0x77);
        testing::internal::CaptureStderr();
        cache->ProcessDownloadImages();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("<Warning>"));
        EXPECT_THAT(log, HasSubstr("Skipping the download of the image at"));
        EXPECT_TRUE(AllWords(offset, u64{c.width} * c.height, 0)) << "nothing written";
        EXPECT_FALSE(cache->IsDownloadQueued(id));
        // The direct call has to refuse as well, not just the pass over the queue.
        cache->DownloadImageMemory(id, true);
        EXPECT_TRUE(AllWords(offset, u64{c.width} * c.height, 0));
        // The second surface takes 64 x 16384 x 4 bytes = 4 MiB, so from 8 MiB on it ends at 12
        // MiB, inside the 16 MiB mapped.
        offset += 8 * MiB;
    }
}

// A download lays the rows out as the upload read them, in the level's own pitch; a multisampled
// image, which cannot be copied to a buffer, is not downloaded at all.
TEST_F(Readbacks, DownloadsUseTheUploadsRowsAndSkipMultisampledImages) {
    Start(Mode::Immediate);
    TextureCache::ImageDesc desc = Target(0, 64, 16);
    // The image is 64 texels wide but its rows are 80 apart, so the level takes 80 x 16 x 4 = 5120
    // bytes. The size and guest size are raised along with the pitch, or the download would be
    // larger than the guest bytes and be skipped.
    desc.info.mips_layout[0].pitch = 80;
    desc.info.mips_layout[0].size = 80 * 16 * 4;
    desc.info.guest_size = 80 * 16 * 4;
    const Common::SlotId id = Render(desc, 0x5A5A0001);
    cache->ProcessDownloadImages();
    const std::vector<u32> words = Words(0, 80 * 16);
    for (u32 row = 0; row < 16; ++row) {
        for (u32 x = 0; x < 64; ++x) {
            // Row 1 starts at word 80, not 64. The 16 words of padding after each row are left
            // unchecked.
            ASSERT_EQ(words[row * 80 + x], 0x5A5A0001u) << "row " << row << " texel " << x;
        }
    }
    EXPECT_FALSE(cache->IsDownloadQueued(id));

    TextureCache::ImageDesc multisampled = Target(8 * MiB, 16, 16);
    multisampled.info.num_samples = 4;
    const Common::SlotId ms = cache->FindImage(multisampled);
    // Nothing to upload: the GPU alone writes it.
    cache->GetImage(ms).flags.Clear(VideoCore::IMAGE_REFRESH_MASK);
    cache->FindRenderTarget(ms, multisampled);
    Fill(ms, 0x77);
    cache->ProcessDownloadImages();
    // Asked for directly too, since the queue is not the one way to a download.
    cache->DownloadImageMemory(ms, true);
    EXPECT_TRUE(AllWords(8 * MiB, 16 * 16, 0)) << "nothing downloaded";
}

TEST_F(Readbacks, ADepthImageIsDownloadedThroughItsDepthAspect) {
    TextureCache::ImageDesc desc = Target(0, 32, 32, vk::Format::eD32Sfloat);
    desc.type = BindingType::DepthTarget;
    desc.info.props.is_depth = true;
    const float depth = 0.25f;
    u32 bits = 0;
    // Compares the float by its bits, so the words in guest memory can be checked like those of
    // the other tests.
    std::memcpy(&bits, &depth, 4);
    for (const Mode mode : {Mode::Immediate, Mode::Deferred}) {
        SCOPED_TRACE(mode == Mode::Immediate ? "immediate" : "deferred");
        Start(mode);
        // The depth values arrive by upload because Fill clears with a colour value, which a depth
        // image cannot take.
        WriteWords(0, std::vector<u32>(32 * 32, bits));
        const Common::SlotId id = cache->FindImage(desc);
        cache->FindDepthTarget(id, desc); // uploads the guest's depth values
        // Zeroed before each of the two downloads, so neither check can pass on bytes left over
        // from the upload or from the download before.
        WriteWords(0, std::vector<u32>(32 * 32, 0));

        cache->DownloadImageMemory(id, true);
        EXPECT_TRUE(AllWords(0, 32 * 32, bits));

        // The asynchronous download lands once its tick completed, at the latest when the cache
        // goes.
        WriteWords(0, std::vector<u32>(32 * 32, 0));
        cache->DownloadImageMemory(id, false);
        // Dropping the cache makes the pending copy land. It also leaves the slot empty for the
        // next mode's Start.
        cache.reset();
        EXPECT_TRUE(AllWords(0, 32 * 32, bits));
    }
}

TEST_F(Readbacks, AReadWaitsForTheLaterOfTwoDownloadsOfOneRange) {
    Start(Mode::Deferred);
    const TextureCache::ImageDesc desc = Target(0, 64, 64);
    const Common::SlotId id = Render(desc, 0x11111111);
    EXPECT_FALSE(cache->ReadbacksMayBePending());
    cache->ProcessDownloadImages();
    EXPECT_TRUE(cache->ReadbacksMayBePending());
    EXPECT_EQ(HostProt(area), "---") << "guarded against reads and writes";
    // Holds back the submission with the first copy. Without the gate a fast driver could complete
    // it before the second download is queued, and the count of two below would depend on timing.
    FlushBehindGate();

    cache->FindRenderTarget(id, desc);
    Fill(id, 0x22222222);
    cache->ProcessDownloadImages();
    ASSERT_EQ(cache->QueuedReadbacks(), 2u) << "the first copy cannot have completed";
    EXPECT_EQ(cache->PendingReadbackBytes(), 2u * 64 * 64 * 4);
    EXPECT_TRUE(AllWords(0, 64 * 64, 0));

    // Has to precede the resolve: this thread would otherwise wait for a copy that it alone can
    // release.
    OpenGate();
    // Four bytes in the image's second page are enough to reach both entries, as each covers the
    // whole 16 KiB.
    EXPECT_TRUE(cache->ResolveReadbacks(GUEST + 4 * KiB, 4, true, ReadbackSource::CpuRead));
    EXPECT_EQ(cache->QueuedReadbacks(), 0u) << "both retired";
    EXPECT_TRUE(AllWords(0, 64 * 64, 0x22222222));
    EXPECT_EQ(HostProt(area), "r--") << "both guards gone, the image's write watch stays";
    const TextureCache::ReadbackCounters counts = cache->ReadbackCounts();
    EXPECT_EQ(counts.queued, 2u);
    EXPECT_EQ(counts.completed, 2u);
    // One wait serves both entries, because the first copy was submitted before the later one that
    // is waited for.
    EXPECT_EQ(counts.waits, 1u);
    EXPECT_EQ(counts.peak_bytes, 2u * 64 * 64 * 4);
    EXPECT_FALSE(cache->ResolveReadbacks(GUEST, 4, true, ReadbackSource::CpuRead));
    EXPECT_FALSE(cache->ReadbacksMayBePending()) << "none left";
}

TEST_F(Readbacks, ARequestTouchesTheGuardedPagesOnly) {
    Start(Mode::Deferred);
    // 16 KiB from 2 KiB into the first page: pages 0 to 4 are guarded.
    const TextureCache::ImageDesc desc = Target(2 * KiB, 64, 64);
    const Common::SlotId id = Render(desc, 0x33);
    const struct {
        u64 address, size;
        bool touches;
    } requests[] = {
        {GUEST, 0, false},               // an empty request touches nothing
        {GUEST + 20 * KiB, 8, false},    // the page after the last guarded one
        {GUEST - 8, 8, false},           // just before the first page
        {GUEST + 1 * KiB, 8, true},      // a guarded page, though not the image's bytes
        {GUEST + 18 * KiB - 4, 4, true}, // the image's last bytes
    };
    for (const auto& r : requests) {
        // A request that touches the guard retires the readback, so the next one needs a new
        // download. After a request that touches nothing, the entry is still queued and is used
        // again.
        if (cache->QueuedReadbacks() == 0) {
            cache->FindRenderTarget(id, desc);
            cache->ProcessDownloadImages();
        }
        EXPECT_EQ(cache->ResolveReadbacks(r.address, r.size, true, ReadbackSource::CpuRead),
                  r.touches)
            << std::hex << r.address << " " << r.size;
    }
    EXPECT_TRUE(AllWords(2 * KiB, 64 * 64, 0x33));
}

TEST_F(Readbacks, InStaleModeAWriteNextToASmallReadbackGoesOnWithoutWaiting) {
    // The sizes are 32 x 32 x 4 = 4 KiB and 128 x 256 x 4 = 128 KiB, one on each side of the limit
    // up to which a write goes on without waiting.
    const struct {
        const char* name;
        u32 width, height;
        bool waits;
    } cases[] = {
        {"4 KiB", 32, 32, false},
        {"128 KiB", 128, 256, true},
    };
    Start(Mode::Stale);
    u64 offset = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 bytes = u64{c.width} * c.height * 4;
        // The image starts 2 KiB into a page whose first bytes are other data.
        Render(Target(offset + 2 * KiB, c.width, c.height), 0x44);
        cache->ProcessDownloadImages();
        EXPECT_EQ(HostProt(area + offset), "r--") << "reads go on and see the previous bytes";
        const u64 before = cache->ReadbackCounts().unguarded_cpu_writes;

        const bool waited =
            cache->ResolveReadbacks(GUEST + offset + 8, 8, true, ReadbackSource::CpuWrite);
        EXPECT_EQ(waited, c.waits);
        EXPECT_EQ(cache->ReadbackCounts().unguarded_cpu_writes, before + (c.waits ? 0 : 1));
        // The small readback stays queued after the write went on, and its bytes land when it
        // retires below.
        EXPECT_EQ(cache->QueuedReadbacks(), c.waits ? 0u : 1u);
        scheduler->Finish();
        {
            // RetireReadbacks is called with the readback mutex held. Finish has completed the
            // copies by then, so the entry can retire without a wait.
            std::scoped_lock lock{cache->ReadbackMutex()};
            EXPECT_FALSE(cache->RetireReadbacks());
        }
        EXPECT_TRUE(AllWords(offset + 2 * KiB, bytes / 4, 0x44));
        offset += 1 * MiB;
    }
}

TEST_F(Readbacks, ACancelledEntryKeepsItsPlaceAndItsBytesNeverLand) {
    Start(Mode::Deferred);
    // Each image is 4 KiB and they lie 64 KiB apart, so no two share a page and each guard can be
    // checked by itself.
    const u64 offsets[] = {0, 64 * KiB, 128 * KiB};
    const u32 values[] = {0xA, 0xB, 0xC};
    for (int i = 0; i < 3; ++i) {
        Render(Target(offsets[i], 32, 32), values[i]);
        cache->ProcessDownloadImages(); // one at a time: the queue order is A, B, C
    }
    // Four bytes cancel the whole entry, not just the part they overlap.
    cache->CancelReadbacks(GUEST + offsets[1], 4);
    EXPECT_EQ(cache->ReadbackCounts().canceled, 1u);
    EXPECT_EQ(cache->QueuedReadbacks(), 3u) << "still queued until it retires";
    // The cancelled entry still counts, 3 x 4 KiB in all, until it leaves the queue.
    EXPECT_EQ(cache->PendingReadbackBytes(), 3u * 4 * KiB);
    EXPECT_EQ(HostProt(area + offsets[1]), "r--") << "its guard is gone";
    EXPECT_EQ(HostProt(area + offsets[2]), "---");
    // A cancelled entry no longer answers requests for its range, though it is still in the queue.
    EXPECT_FALSE(cache->ResolveReadbacks(GUEST + offsets[1], 4, true, ReadbackSource::CpuRead));
    cache->CancelReadbacks(GUEST + offsets[1], 4);
    EXPECT_EQ(cache->ReadbackCounts().canceled, 1u) << "cancelled once";

    scheduler->Finish();
    {
        std::scoped_lock lock{cache->ReadbackMutex()};
        EXPECT_FALSE(cache->RetireReadbacks());
    }
    EXPECT_EQ(cache->QueuedReadbacks(), 0u);
    EXPECT_TRUE(AllWords(offsets[0], 1024, 0xA));
    EXPECT_TRUE(AllWords(offsets[1], 1024, 0)) << "a cancelled readback never lands";
    EXPECT_TRUE(AllWords(offsets[2], 1024, 0xC)) << "the entry behind it still retires";
    // The cancelled entry left the queue without being counted as completed.
    EXPECT_EQ(cache->ReadbackCounts().completed, 2u);
}

TEST_F(Readbacks, TheSixtyFifthDownloadWaitsForEveryQueuedOne) {
    Start(Mode::Deferred);
    constexpr u32 IMAGES = 65;
    for (u32 i = 0; i < IMAGES; ++i) {
        // Each image is 16 x 16 x 4 = 1 KiB and starts a page of its own, so the guards do not
        // overlap, and its value tells it apart from the others.
        Render(Target(i * 4 * KiB, 16, 16), 0x100 + i);
    }
    // One call queues them all: at the 65th the queue holds 64, so it waits for those, retires
    // them and then queues the last.
    cache->ProcessDownloadImages();
    EXPECT_EQ(cache->QueuedReadbacks(), 1u);
    const TextureCache::ReadbackCounters counts = cache->ReadbackCounts();
    EXPECT_EQ(counts.queued, IMAGES);
    EXPECT_EQ(counts.completed, 64u);
    EXPECT_EQ(counts.waits, 1u) << "one budget wait";
    // Counts the images that landed and does not look for a particular one, so the order in which
    // the cache walks its downloads does not matter.
    u32 landed = 0;
    for (u32 i = 0; i < IMAGES; ++i) {
        landed += AllWords(i * 4 * KiB, 16 * 16, 0x100 + i) ? 1 : 0;
    }
    EXPECT_EQ(landed, 64u) << "all but the last queued one";
}

TEST_F(Readbacks, AGuardedReadOnAnotherThreadFaultsWaitsAndSeesTheBytes) {
    Start(Mode::Deferred);
    Render(Target(0, 64, 64), 0x5A5A0001);
    cache->ProcessDownloadImages();
    ASSERT_EQ(HostProt(area + 8 * KiB), "---");

    u32 seen = 0;
    // The load hits a guarded page on a thread that is not the GPU thread. The test thread is
    // blocked in join meanwhile, so the resolve has to run through the command processor. The load
    // is then repeated and sees the new bytes.
    std::thread reader{[&] { seen = ReadWord(reinterpret_cast<const u32*>(area + 8 * KiB)); }};
    reader.join();
    EXPECT_EQ(seen, 0x5A5A0001u);
    // The guard is gone before the load is repeated, so it does not fault a second time.
    EXPECT_EQ(rasterizer.read_faults.load(), 1);
    EXPECT_EQ(cache->QueuedReadbacks(), 0u);
    EXPECT_EQ(HostProt(area + 8 * KiB), "r--");
}

// With the performance diagnostics on and a clock the test moves.
class ReadbackProfile : public Readbacks {
protected:
    // Hides the base's Start, which is not virtual; tests of this class reach it by name lookup.
    // The clock is set right after the cache is made, before the first download.
    void Start(Mode mode) {
        Readbacks::Start(mode);
        now = 1'000'000'000;
        cache->SetReportClock([] { return now; });
    }
    // Static, so that the clock's lambda can read it without a capture. It counts nanoseconds and
    // moves when a test changes it.
    static inline u64 now = 0;
};

// Printed only with the performance diagnostics on; without them the counters still count and are
// never reset.
TEST_F(ReadbackProfile, PrintsItsCountersSourcesAndImagesEveryFiveSeconds) {
    const bool diagnostics = Vulkan::WaitDiagnostics::Enabled();
    Start(Mode::Deferred);
    const TextureCache::ImageDesc desc = Target(0, 256, 256);
    const Common::SlotId id = Render(desc, 1);
    cache->ProcessDownloadImages();
    // A CPU read of the image's bytes while its readback is pending.
    EXPECT_TRUE(cache->ResolveReadbacks(GUEST + 16, 8, true, ReadbackSource::CpuRead));
    // The first readback was retired by the read above, so this notes a second copy of the same
    // image.
    cache->FindRenderTarget(id, desc);
    Render(Target(1 * MiB, 128, 128), 2);
    // One nanosecond short of the 5 s interval; the single one added further down completes it.
    now += 4'999'999'999;
    testing::internal::CaptureStdout();
    cache->ProcessDownloadImages();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Readback")));

    // Gives the printing call something to download: the third copy of this image and the fourth
    // readback in all.
    cache->FindRenderTarget(id, desc);
    now += 1;
    testing::internal::CaptureStdout();
    cache->ProcessDownloadImages();
    const std::string out = testing::internal::GetCapturedStdout();
    if (!diagnostics) {
        EXPECT_THAT(out, Not(HasSubstr("Readback")));
        // Two copies came from the call before and one from this one, on top of the first; the
        // counters run with or without the diagnostics.
        EXPECT_EQ(cache->ReadbackCounts().queued, 4u);
        EXPECT_EQ(cache->ReadbackImageRows()[0].copies, 0u) << "no rows without the diagnostics";
        EXPECT_EQ(cache->ReadbackSources().RowOf(ReadbackSource::CpuRead).hits.load(), 0u);
        return;
    }
    // Pending are two copies of 256 KiB and one of 64 KiB, 576 KiB or 0.56 MiB. The peak is the
    // same, because the first copy had retired before these were queued.
    EXPECT_THAT(out, HasSubstr("Readback profile: queued 4, completed 1, demand/budget waits 1, "
                               "canceled 0, pending 0.56 MiB, peak 0.56 MiB\n"));
    EXPECT_THAT(out, HasSubstr("Readback source cpu-read: hits 1, waits 1, wait 0.000 ms, "
                               "max 0.000 ms, 0.00 MiB\n"));
    // The address is GUEST itself, and the one access is the 8-byte read resolved above; the
    // second image lies 1 MiB further on and was never read.
    EXPECT_THAT(out, HasSubstr("Readback image 0x4000000000: 256x256, 32 bits, R32Uint, 3 copies, "
                               "1 CPU accesses while pending\n"));
    EXPECT_THAT(out, HasSubstr("Readback image 0x4000100000: 128x128, 32 bits, R32Uint, 1 copies, "
                               "0 CPU accesses while pending\n"));
    EXPECT_THAT(out, Not(HasSubstr("byte rule"))) << "printed in the stale mode only";

    // Everything printed was zeroed; the next profile comes 5 s later.
    EXPECT_EQ(cache->ReadbackCounts().queued, 0u);
    // The peak restarts from what is still pending and not from zero, since those bytes remain
    // queued across the report.
    EXPECT_EQ(cache->ReadbackCounts().peak_bytes, cache->PendingReadbackBytes());
    EXPECT_EQ(cache->ReadbackImageRows()[0].copies, 0u);
    EXPECT_EQ(cache->ReadbackSources().RowOf(ReadbackSource::CpuRead).hits.load(), 0u);
    cache->FindRenderTarget(id, desc);
    // Again one nanosecond short, now counted from the last report.
    now += 4'999'999'999;
    testing::internal::CaptureStdout();
    cache->ProcessDownloadImages();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Readback")));
}

TEST_F(ReadbackProfile, SixteenImagesHoldTheImageRowsAndFurtherOnesAreNotRecorded) {
    const bool diagnostics = Vulkan::WaitDiagnostics::Enabled();
    Start(Mode::Deferred);
    // One image more than there are rows, each 64 KiB from the next.
    for (u32 i = 0; i < 17; ++i) {
        Render(Target(i * 64 * KiB, 16, 16), i);
    }
    cache->ProcessDownloadImages();
    EXPECT_EQ(cache->QueuedReadbacks(), 17u) << "every image is still read back";
    u32 held = 0;
    for (const TextureCache::ReadbackImageStat& row : cache->ReadbackImageRows()) {
        // An address of zero marks a row that holds no image.
        if (row.address != 0) {
            ++held;
            EXPECT_EQ(row.copies, 1u);
            // Checks that the address is one of the images' starting points without saying which,
            // as the test does not fix which of the 17 goes unrecorded.
            EXPECT_EQ((row.address - GUEST) % (64 * KiB), 0u);
            EXPECT_EQ(row.width, 16u);
            EXPECT_EQ(row.bits, 32u);
            EXPECT_EQ(row.format, static_cast<u32>(vk::Format::eR32Uint));
        }
    }
    EXPECT_EQ(held, diagnostics ? 16u : 0u);
}

} // namespace
} // namespace readback_test
