// CPU and GPU writes over cached images: invalidations and their page watches, the runtime's own
// writes, GPU buffer writes, unmaps and the refresh from guest memory with its hash rules. Guest
// memory is mapped through the runtime core, so the writes the runtime makes and the unmaps it
// reports reach the cache through a rasterizer that forwards them in the rasterizer's order.
#include <atomic>
#include <cstring>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "runtime/memory.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "tests/support/guest_fault_memory.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/rasterizer_interface.h"

namespace TextureCacheTest {
namespace {

using tracking_test::MemoryPermission;
using tracking_test::Pages;
using tracking_test::ProtectCall;
using VideoCore::Image;
using VideoCore::TextureCache;

constexpr u64 PAGE = 4096;
// Guest memory mapped from BASE; what lies beyond is reserved and unmapped.
constexpr u64 MAPPED_BYTES = 8 * MiB;
constexpr u32 REFRESH = VideoCore::IMAGE_REFRESH_MASK;
constexpr u32 MAYBE = VideoCore::IMAGE_MAYBE_CPU_DIRTY;
constexpr u32 CPU_DIRTY = VideoCore::IMAGE_CPU_DIRTY;
constexpr u32 GPU_DIRTY = VideoCore::IMAGE_GPU_DIRTY;
constexpr u32 GPU_MODIFIED = VideoCore::IMAGE_GPU_MODIFIED;

// The rasterizer's guest-memory calls as far as the texture cache is concerned, in its order: a
// CPU write resolves pending readbacks, then invalidates (no buffer cache here).
class ForwardingRasterizer final : public VideoCore::RasterizerInterface {
public:
    void Bind(TextureCache* cache_) {
        cache = cache_;
    }

    void RegisterMemory(uint64_t, uint64_t) override {}
    void MapMemory(uint64_t, uint64_t) override {}
    void UnmapMemory(uint64_t address, uint64_t size) override {
        cache->UnmapMemory(address, size);
    }
    bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        cache->ResolveReadbacks(address, size, on_gpu_thread, VideoCore::ReadbackSource::CpuWrite);
        cache->InvalidateMemory(address, size);
        return true;
    }
    bool IsMapped(uint64_t, uint64_t) override {
        return true;
    }
    bool OnWriteFault(uint64_t address, bool on_gpu_thread) override {
        write_faults.fetch_add(1);
        return InvalidateMemory(address, 8, on_gpu_thread);
    }
    bool ReadMemory(uint64_t, uint64_t, bool) override {
        return true;
    }
    void NoteBackingWrite(uint64_t address, uint64_t size) override {
        cache->NoteBackingWrite(address, size);
    }
    bool IsGpuSideThread() override {
        return false;
    }

    std::atomic<int> write_faults{0};

private:
    TextureCache* cache = nullptr;
};

class ImageCoherenceTest : public TextureCacheFixture {
protected:
    void SetUp() override {
        runtime_memory_reserve();
        ASSERT_EQ(direct_allocate(0, static_cast<int64_t>(direct_size()), MAPPED_BYTES, 0, 0,
                                  &direct_offset),
                  0);
        void* at = reinterpret_cast<void*>(BASE);
        ASSERT_EQ(direct_map(&at, MAPPED_BYTES, GUEST_PROT_CPU_READ | GUEST_PROT_CPU_WRITE,
                             GUEST_MAP_FIXED, direct_offset, 0),
                  0);
        if (real_faults) {
            fault_pages = std::make_unique<VideoCore::PageManager>(&forwarder);
        }
        StartCache(true, fault_pages.get());
        forwarder.Bind(cache.get());
        Memory().SetRasterizer(&forwarder);
    }

    void TearDown() override {
        Memory().SetRasterizer(nullptr);
        runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
        StopCache();
        fault_pages.reset();
        direct_unmap(reinterpret_cast<void*>(CONSOLE_RANGE_START),
                     CONSOLE_RANGE_END - CONSOLE_RANGE_START);
        for (u64 page = 0; page < MAPPED_BYTES; page += GUEST_PAGE) {
            direct_release(direct_offset + static_cast<int64_t>(page), GUEST_PAGE);
        }
    }

    static Core::MemoryManager& Memory() {
        return *Common::Singleton<Core::MemoryManager>::Instance();
    }

    // A CPU write the runtime reports.
    void CpuWrote(u64 offset, u64 size = 8) {
        Memory().InvalidateMemory(BASE + offset, size);
    }

    static u8* Guest(u64 offset) {
        return reinterpret_cast<u8*>(BASE + offset);
    }
    static void FillGuest(u64 offset, u64 size, u32 seed) {
        for (u64 i = 0; i < size; ++i) {
            Guest(offset)[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
        }
    }
    static u64 Hash(const void* bytes, u64 size) {
        return XXH3_64bits(bytes, size);
    }
    static u64 HashGuest(u64 offset, u64 size) {
        return Hash(Guest(offset), size);
    }

    ForwardingRasterizer forwarder;
    // Real host protection, with faults through the runtime core's handler, instead of recorded
    // protection.
    bool real_faults = false;
    std::unique_ptr<VideoCore::PageManager> fault_pages;
    int64_t direct_offset = 0;
};

// A write in the first or last page of an image, outside its bytes, gives up that page's watch
// and leaves the image clean while its other pages stay watched; the same write again does nothing.
TEST_F(ImageCoherenceTest, WriteBesideTheImageInItsEndPagesGivesUpThatPageOnce) {
    struct Case {
        const char* name;
        u64 write;
        ProtectCall unwatched;
        u64 track_addr;
        u64 track_addr_end;
    };
    // The image covers [0x800, 0x2800): pages 0 to 2, its first and last byte mid-page.
    const Case cases[] = {
        {"head", 0x100, Pages(0, 1, MemoryPermission::ReadWrite), BASE + 0x1000, BASE + 0x2800},
        {"tail", 0x2900, Pages(2, 1, MemoryPermission::ReadWrite), BASE + 0x800, BASE + 0x2000},
    };
    for (const Case& c : cases) {
        const Common::SlotId id = Use(Surface(0x800, 32, 64));
        Image& image = ImageOf(id);
        ASSERT_EQ(image.flags & REFRESH, 0u) << c.name;
        pages.host->Take();
        for (int round = 0; round < 2; ++round) {
            CpuWrote(c.write);
            const std::vector<ProtectCall> expected =
                round == 0 ? std::vector<ProtectCall>{c.unwatched} : std::vector<ProtectCall>{};
            EXPECT_EQ(pages.host->Take(), expected) << c.name << " round " << round;
            EXPECT_EQ(image.track_addr, c.track_addr) << c.name << " round " << round;
            EXPECT_EQ(image.track_addr_end, c.track_addr_end) << c.name << " round " << round;
            EXPECT_EQ(image.flags & REFRESH, 0u) << c.name << " round " << round;
        }
        cache->UnmapMemory(BASE, MiB);
    }
}

// A write on the image's own bytes makes it CPU-dirty, drops its whole watch and resets its alias
// state.
TEST_F(ImageCoherenceTest, WriteOnTheImageBytesMakesItCpuDirty) {
    const Common::SlotId id = Use(Surface(0x800, 32, 64)); // pages 0 to 2
    Image& image = ImageOf(id);
    image.alias_sequence = 3;
    pages.host->Take();
    CpuWrote(0x27F8);
    EXPECT_EQ(image.flags & REFRESH, CPU_DIRTY);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_EQ(image.alias_sequence, 0u);
    EXPECT_EQ(pages.host->Take(),
              (std::vector<ProtectCall>{Pages(0, 3, MemoryPermission::ReadWrite)}));
}

// Giving up both end pages of an image whose bytes lie in two pages leaves nothing watched: the
// image is hashed and settled by the hash at its next use.
TEST_F(ImageCoherenceTest, GivingUpTheLastWatchedPageHashesTheImage) {
    FillGuest(0, 2 * PAGE, 3);
    const Common::SlotId id = Use(Surface(0x800, 32, 32)); // [0x800, 0x1800)
    Image& image = ImageOf(id);
    CpuWrote(0x100);
    EXPECT_EQ(image.flags & REFRESH, 0u);
    CpuWrote(0x1900);
    EXPECT_EQ(image.track_addr, 0u);
    EXPECT_EQ(image.track_addr_end, 0u);
    EXPECT_EQ(image.flags & REFRESH, MAYBE);
    EXPECT_EQ(image.hash, HashGuest(0x800, 0x1000));
}

// A one-page image written elsewhere in its page may have changed: its hash decides. The first
// maybe-dirty refresh compares the whole-range hash with the 8x8 sample and uploads; later ones
// compare samples, so only bytes of the sample count.
TEST_F(ImageCoherenceTest, OnePageImageWrittenElsewhereIsSettledBySampleHashes) {
    FillGuest(0, PAGE, 1);
    const u64 offset = 0x400;
    const u64 size = 16 * 16 * 4;
    const u64 sample = 8 * 8 * 4; // the first 256 bytes: rows 0 to 3
    const Common::SlotId id = Use(Surface(offset, 16, 16));
    Image& image = ImageOf(id);
    ASSERT_EQ(source->obtained, 1);
    EXPECT_EQ(image.hash, 0u) << "a full upload stores no hash";

    CpuWrote(0xC00);
    EXPECT_EQ(image.flags & REFRESH, MAYBE);
    EXPECT_EQ(image.track_addr, 0u) << "the watch is gone";
    EXPECT_EQ(image.hash, HashGuest(offset, size)) << "the whole range, hashed when none was";

    struct Step {
        const char* name;
        u64 changed; // offset of a byte changed before the write is reported, from the image start
        int uploads;
    };
    const Step steps[] = {
        {"whole-range hash against the sample", ~0ull, 1},
        {"sample unchanged", ~0ull, 0},
        {"change outside the sample", 600, 0},
        {"change inside the sample", 10, 1},
    };
    bool first = true;
    for (const Step& s : steps) {
        if (!first) {
            Finish();
            if (s.changed != ~0ull) {
                Guest(offset)[s.changed] ^= 0xFF;
            }
            CpuWrote(0xC00);
            EXPECT_EQ(image.flags & REFRESH, MAYBE) << s.name;
        }
        first = false;
        const int obtained = source->obtained;
        const u64 upload_bytes = OrvexStats::image_upload_bytes.load();
        cache->UpdateImage(id);
        EXPECT_EQ(source->obtained - obtained, s.uploads) << s.name;
        EXPECT_EQ(OrvexStats::image_upload_bytes.load() - upload_bytes, s.uploads * size)
            << s.name;
        EXPECT_EQ(image.flags & REFRESH, 0u) << s.name;
        EXPECT_EQ(image.hash, HashGuest(offset, sample)) << s.name;
    }
}

// Which refreshes the sample hash may skip, and what they leave for the next one.
TEST_F(ImageCoherenceTest, SampleHashSkipsOnlyMaybeDirtyRefreshes) {
    struct Case {
        const char* name;
        u32 flags;
        bool sample_stored; // `hash` holds the sample hash of the current bytes
        int uploads;
        u32 left;
    };
    const Case cases[] = {
        {"maybe dirty, sample unchanged", MAYBE, true, 0, 0},
        {"maybe dirty, sample changed", MAYBE, false, 1, 0},
        {"CPU dirty too: no sample test", MAYBE | CPU_DIRTY, true, 1, 0},
        {"GPU dirty stays for the next refresh", MAYBE | GPU_DIRTY, true, 0, GPU_DIRTY},
        {"GPU dirty alone uploads", GPU_DIRTY, true, 1, 0},
    };
    FillGuest(0, 64 * 1024, 9);
    u64 offset = 0;
    for (const Case& c : cases) {
        const Common::SlotId id = Use(Surface(offset, 16, 16));
        Image& image = ImageOf(id);
        image.hash = c.sample_stored ? HashGuest(offset, 256) : 1;
        image.flags.Set(c.flags);
        const int obtained = source->obtained;
        cache->UpdateImage(id);
        EXPECT_EQ(source->obtained - obtained, c.uploads) << c.name;
        EXPECT_EQ(image.flags & REFRESH, c.left) << c.name;
        EXPECT_EQ(image.hash, HashGuest(offset, 256)) << c.name;
        offset += PAGE;
    }
}

// A block-compressed image's layout counts texels: its upload rows are the level's pitch in texels,
// and its sample counts 4x4 blocks (2x2 blocks of 64 bits for a 16x16 image).
TEST_F(ImageCoherenceTest, BlockImagesUploadTexelRowsAndSampleBlocks) {
    FillGuest(0, PAGE, 5);
    auto desc = Surface(0, 16, 16, vk::Format::eBc1RgbaUnormBlock);
    desc.info.props.is_block = true;
    desc.info.num_bits = 64;
    desc.info.mips_layout[0] = {128, 16, 16, 0};
    desc.info.guest_size = 128;
    const Common::SlotId id = Use(desc);
    Image& image = ImageOf(id);

    VideoCore::Buffer& readback = *readbacks.emplace_back(std::make_unique<VideoCore::Buffer>(
        *instance, *scheduler, 0, 128, VideoCore::MemoryType::HostCached, "readback"));
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                     vk::Extent3D{16, 16, 1}};
    runtime->DownloadImage(&image, &readback, {&region, 1});
    Finish();
    readback.Invalidate(0, 128);
    EXPECT_EQ(std::memcmp(readback.MappedData(), Guest(0), 128), 0) << "the blocks as uploaded";

    image.hash = HashGuest(0, 2 * 2 * 8);
    image.flags.Set(MAYBE);
    const int obtained = source->obtained;
    cache->UpdateImage(id);
    EXPECT_EQ(source->obtained, obtained) << "the sample hashed as before";
    EXPECT_EQ(image.flags & REFRESH, 0u);
}

// A GPU-written image uploads only the levels whose guest bytes changed, so GPU-rendered levels
// are not overwritten by unchanged memory; a GPU-dirty one uploads every level.
TEST_F(ImageCoherenceTest, GpuWrittenImageUploadsOnlyChangedLevels) {
    const u32 level0 = 32 * 32 * 4;
    const u32 level1 = 16 * 16 * 4;
    const u32 gpu_color = 0xFF0000FFu; // what a clear to (1, 0, 0, 1) leaves in RGBA8
    struct Case {
        const char* name;
        u32 flags;
        bool level0_hash_stored;
        bool level1_hash_stored;
        bool level0_from_guest;
        bool level1_from_guest;
        int uploads;
    };
    const Case cases[] = {
        {"level 1 changed", GPU_MODIFIED | CPU_DIRTY, true, false, false, true, 1},
        {"nothing changed", GPU_MODIFIED | CPU_DIRTY, true, true, false, false, 0},
        {"GPU dirty", GPU_MODIFIED | GPU_DIRTY, true, true, true, true, 1},
    };
    u64 offset = 0;
    for (const Case& c : cases) {
        FillGuest(offset, level0 + level1, static_cast<u32>(offset >> 12));
        const Common::SlotId id = Use(Chain(offset, 2));
        Image& image = ImageOf(id);
        runtime->ClearImage(&image, {0, 0, 2, 1},
                            vk::ClearValue{vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f}});
        Finish();
        image.mip_hashes[0] = c.level0_hash_stored ? HashGuest(offset, level0) : 0;
        image.mip_hashes[1] = c.level1_hash_stored ? HashGuest(offset + level0, level1) : 0;
        image.flags.Set(c.flags);
        const int obtained = source->obtained;
        cache->UpdateImage(id);
        EXPECT_EQ(source->obtained - obtained, c.uploads) << c.name;
        EXPECT_EQ(image.flags & REFRESH, 0u) << c.name;
        EXPECT_EQ(image.mip_hashes[1], HashGuest(offset + level0, level1)) << c.name;

        const auto expect_level = [&](u32 mip, u64 at, u32 bytes, bool from_guest) {
            std::vector<u32> want(bytes / 4, gpu_color);
            if (from_guest) {
                std::memcpy(want.data(), Guest(at), bytes);
            }
            EXPECT_EQ(ReadLevel(id, mip), want) << c.name << ": level " << mip;
        };
        expect_level(0, offset, level0, c.level0_from_guest);
        expect_level(1, offset + level0, level1, c.level1_from_guest);
        offset += 2 * PAGE;
    }
}

// The runtime's own writes raise no fault: they are noted and applied at the next use. Images the
// GPU wrote or that alias others keep their state; among them an image whose own bytes a readback
// has just written back. Writes of 8 bytes and less are no image data.
TEST_F(ImageCoherenceTest, RuntimeWritesMarkOrdinaryImagesOnly) {
    const Common::SlotId plain = Use(Surface(0, 16, 16));
    const Common::SlotId gpu_written = Use(Surface(PAGE, 16, 16));
    const Common::SlotId aliased = Use(Surface(2 * PAGE, 16, 16));
    const Common::SlotId label_page = Use(Surface(3 * PAGE, 16, 16));
    const Common::SlotId other = Use(Surface(MiB, 16, 16));
    ImageOf(gpu_written).flags.Set(GPU_MODIFIED);
    ImageOf(aliased).flags.Set(VideoCore::IMAGE_ALIASED);
    ASSERT_TRUE(cache->IsUpToDate(other));

    const std::vector<u8> bytes(1024, 0x5A);
    ASSERT_TRUE(Memory().TryWriteBacking(Guest(0), bytes.data(), 16));
    // The readback of the GPU-written image writes its whole range back.
    ASSERT_TRUE(Memory().TryWriteBacking(Guest(PAGE), bytes.data(), 1024));
    ASSERT_TRUE(Memory().TryWriteBacking(Guest(2 * PAGE + 64), bytes.data(), 64));
    ASSERT_TRUE(Memory().TryWriteBacking(Guest(3 * PAGE), bytes.data(), 8));
    EXPECT_EQ(ImageOf(plain).flags & REFRESH, 0u) << "nothing applied before the next use";
    EXPECT_FALSE(cache->IsUpToDate(other)) << "pending writes make every image worth a look";

    pages.host->Take();
    {
        std::scoped_lock lock{cache->CacheMutex()};
        cache->ApplyBackingWrites();
    }
    EXPECT_EQ(ImageOf(plain).flags & REFRESH, CPU_DIRTY);
    EXPECT_EQ(ImageOf(plain).track_addr, 0u);
    EXPECT_EQ(pages.host->Take(),
              (std::vector<ProtectCall>{Pages(0, 1, MemoryPermission::ReadWrite)}))
        << "only the plain image's watch removed";
    for (const Common::SlotId id : {gpu_written, aliased, label_page}) {
        EXPECT_EQ(ImageOf(id).flags & REFRESH, 0u) << id.index;
        EXPECT_NE(ImageOf(id).track_addr, 0u) << id.index;
    }
    EXPECT_TRUE(cache->IsUpToDate(other)) << "the list was taken";

    // A use applies them before it refreshes.
    cache->UpdateImage(plain);
    ASSERT_EQ(ImageOf(plain).flags & REFRESH, 0u);
    ASSERT_TRUE(Memory().TryWriteBacking(Guest(0), bytes.data(), 16));
    const int obtained = source->obtained;
    cache->UpdateImage(plain);
    EXPECT_EQ(source->obtained, obtained + 1);
    EXPECT_EQ(ImageOf(plain).flags & REFRESH, 0u);
}

// A readback writes a GPU-written image's bytes back through the runtime's view of guest memory:
// the image keeps what the GPU made and is not uploaded from its own bytes.
TEST_F(ImageCoherenceTest, AReadbackWritingTheImageBackLeavesItClean) {
    const u32 red = 0xFF0000FFu; // a clear to (1, 0, 0, 1) in RGBA8
    const Common::SlotId id = Use(Surface(0, 16, 16));
    Image& image = ImageOf(id);
    runtime->ClearImage(&image, {0, 0, 1, 1},
                        vk::ClearValue{vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f}});
    image.flags.Set(GPU_MODIFIED);
    cache->DownloadImageMemory(id, true);
    std::vector<u32> guest(16 * 16);
    std::memcpy(guest.data(), Guest(0), 16 * 16 * 4);
    ASSERT_EQ(guest, std::vector<u32>(16 * 16, red)) << "the readback landed";

    const int obtained = source->obtained;
    cache->UpdateImage(id);
    EXPECT_EQ(source->obtained, obtained);
    EXPECT_EQ(image.flags & REFRESH, 0u);
    EXPECT_EQ(ReadLevel(id, 0), std::vector<u32>(16 * 16, red));
}

// A GPU buffer write starting at an image's first byte replaces it; one starting inside it is
// taken as data beside the image and leaves it alone.
TEST_F(ImageCoherenceTest, GpuBufferWriteMarksOnlyTheImageItStartsAt) {
    const Common::SlotId id = Use(Surface(PAGE, 16, 16));
    Image& image = ImageOf(id);
    image.alias_sequence = 5;
    cache->InvalidateMemoryFromGPU(BASE + PAGE + 256, 4 * PAGE);
    EXPECT_EQ(image.flags & REFRESH, 0u);
    EXPECT_EQ(image.alias_sequence, 5u);
    cache->InvalidateMemoryFromGPU(BASE + PAGE, 256);
    EXPECT_EQ(image.flags & REFRESH, GPU_DIRTY);
    EXPECT_EQ(image.alias_sequence, 0u) << "alias state reset";
}

// Unmapping part of an image frees all of it; images beside the range stay.
TEST_F(ImageCoherenceTest, UnmapOverPartOfAnImageFreesIt) {
    const Common::SlotId spanning = Use(Surface(GUEST_PAGE / 2, 64, 64)); // [8 KiB, 24 KiB)
    const u64 spanning_uid = ImageOf(spanning).uid;
    const Common::SlotId beside = Use(Surface(2 * GUEST_PAGE, 16, 16));
    ASSERT_EQ(direct_unmap(Guest(GUEST_PAGE), GUEST_PAGE), 0);
    const std::vector<Common::SlotId> listed = cache->PageEntry(BASE >> 20);
    EXPECT_EQ(listed, (std::vector<Common::SlotId>{beside}));
    EXPECT_NE(ImageOf(beside).flags & VideoCore::IMAGE_REGISTERED, 0u);
    auto desc = Surface(GUEST_PAGE / 2, 64, 64);
    EXPECT_NE(ImageOf(cache->FindImage(desc)).uid, spanning_uid) << "a lookup makes a new image";
}

// Multi-fragment surfaces are never filled from guest memory.
TEST_F(ImageCoherenceTest, MultiFragmentRefreshDoesNothing) {
    auto desc = Surface(0, 16, 16);
    desc.info.num_fragments = 2;
    const Common::SlotId id = Use(desc);
    EXPECT_EQ(source->obtained, 0);
    EXPECT_EQ(ImageOf(id).flags & REFRESH, REFRESH);
}

// Hashes over images that reach into unmapped memory read it as zeros instead of faulting.
TEST_F(ImageCoherenceTest, HashesOverPartlyUnmappedImagesDoNotFault) {
    FillGuest(MAPPED_BYTES - 2 * PAGE, 2 * PAGE, 11);
    const auto expected = [](u64 offset, u64 size) {
        std::vector<u8> bytes(size, 0);
        const u64 mapped = offset < MAPPED_BYTES ? std::min(size, MAPPED_BYTES - offset) : 0;
        std::memcpy(bytes.data(), Guest(offset), mapped);
        return Hash(bytes.data(), size);
    };

    // Whole range, when an image is marked maybe dirty.
    const u64 marked_at = MAPPED_BYTES - 1024;
    const Common::SlotId marked = Use(Surface(marked_at, 32, 16)); // 1 KiB mapped, 1 KiB not
    {
        std::scoped_lock lock{cache->CacheMutex()};
        cache->MarkAsMaybeDirty(marked, ImageOf(marked));
    }
    EXPECT_EQ(ImageOf(marked).hash, expected(marked_at, 2048));
    cache->UnmapMemory(BASE + marked_at, 1);

    // Whole range, when the last watched page is given up.
    const Common::SlotId ends = Use(Surface(marked_at, 32, 16));
    CpuWrote(marked_at - 16);
    CpuWrote(marked_at + 2048 + 16);
    EXPECT_EQ(ImageOf(ends).flags & REFRESH, MAYBE);
    EXPECT_EQ(ImageOf(ends).hash, expected(marked_at, 2048));
    cache->UnmapMemory(BASE + marked_at, 1);

    // The 8x8 sample of a refresh: 128 bytes mapped, 128 not.
    const u64 sampled_at = MAPPED_BYTES - 128;
    const Common::SlotId sampled = Use(Surface(sampled_at, 16, 16));
    ImageOf(sampled).hash = expected(sampled_at, 256);
    ImageOf(sampled).flags.Set(MAYBE);
    const int obtained = source->obtained;
    cache->UpdateImage(sampled);
    EXPECT_EQ(source->obtained, obtained) << "the sample hashed as before";
    EXPECT_EQ(ImageOf(sampled).flags & REFRESH, 0u);
}

// The same images over real host protection: CPU stores fault through the runtime core's handler
// into the texture cache, on the faulting thread.
class ImageWriteFaultTest : public ImageCoherenceTest {
protected:
    ImageWriteFaultTest() {
        real_faults = true;
    }
    static void SetUpTestSuite() {
        orvex::test::SendGuestFaultsToGpu();
    }
    static void TearDownTestSuite() {
        orvex::test::StopSendingGuestFaultsToGpu();
    }
};

[[gnu::noinline]] void StoreByte(volatile u8* address, u8 value) {
    *address = value;
}

// A store in an image's first page, before its first byte, faults once: that page is given up
// and the image stays clean; a store next to a one-page image faults and leaves it to its hash,
// taken inside the fault handler.
TEST_F(ImageWriteFaultTest, StoresBesideImagesFaultOnceAndLeaveThemToTheirWatchOrHash) {
    FillGuest(0, 4 * PAGE, 7);
    const Common::SlotId spanning = Use(Surface(0x800, 32, 64)); // pages 0 to 2
    const Common::SlotId small = Use(Surface(3 * PAGE + 0x400, 16, 16)); // inside page 3
    ASSERT_EQ(memory_test::HostProt(Guest(0)), "r--");

    StoreByte(Guest(0x100), 0x42);
    StoreByte(Guest(0x200), 0x43);
    EXPECT_EQ(Guest(0x100)[0], 0x42);
    EXPECT_EQ(forwarder.write_faults.load(), 1) << "the head page is no longer watched";
    EXPECT_EQ(ImageOf(spanning).flags & REFRESH, 0u);
    EXPECT_EQ(ImageOf(spanning).track_addr, BASE + PAGE);
    EXPECT_EQ(memory_test::HostProt(Guest(PAGE)), "r--") << "its other pages still are";

    StoreByte(Guest(3 * PAGE + 0xC00), 0x44);
    EXPECT_EQ(forwarder.write_faults.load(), 2);
    EXPECT_EQ(ImageOf(small).flags & REFRESH, MAYBE);
    EXPECT_EQ(ImageOf(small).hash, HashGuest(3 * PAGE + 0x400, 1024));
}

} // namespace
} // namespace TextureCacheTest
