// Guest memory and DMA through the rasterizer: the mapped ranges, fills and copies on the
// processor and on the GPU, GDS, and the metadata marks fills leave.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"

namespace RasterizerTest {
namespace {

using testing::HasSubstr;

// Runs fills, copies and lookups against 4 MiB of guest memory. The checks read guest memory
// directly, so they can tell work done on the processor, visible at once, from work done on the
// GPU, visible only after ReadBack.
class RasterizerMemoryTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        // Each byte starts as 0x11, so an untouched word reads 0x11111111 in the checks. The area
        // is mapped before Start.
        area = MapGuest(GUEST, 4 * MiB, 0x11);
        Start();
    }

    // Guest addresses are used directly as host pointers. This is a plain load that asks no cache
    // for newer data, so it shows the old value while a GPU write is still pending.
    u32 Word(u64 address) const {
        u32 value;
        std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
        return value;
    }
    // A plain store from the test's own thread, outside the rasterizer's DMA path.
    void SetWords(u64 address, std::initializer_list<u32> words) {
        std::memcpy(reinterpret_cast<void*>(address), words.begin(), words.size() * 4);
    }
    std::vector<u32> Words(u64 address, u32 count) const {
        std::vector<u32> words(count);
        std::memcpy(words.data(), reinterpret_cast<const void*>(address), count * 4);
        return words;
    }

    // A GPU write of `size` bytes at `address` as a draw leaves it: the range is written by the GPU
    // and not yet in guest memory.
    void GpuWritten(u64 address, u32 size) {
        OnGpu([&] { rasterizer->GetBufferCache().ObtainBuffer(address, size, true, false); });
    }
    // Brings what the GPU wrote over the range back into guest memory.
    void ReadBack(u64 address, u64 size) {
        // Finish comes first, so the work the test recorded earlier is done before the range is
        // asked for.
        Finish();
        OnGpu([&] { rasterizer->GetBufferCache().ReadMemory(address, size, false, true); });
    }

    // Looks the target up as a draw into it would, which records its CMASK surface.
    void RegisterTarget(const AmdGpu::ColorBuffer& cb) {
        OnGpu([&] {
            VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
            VideoCore::TextureCache::ImageDesc desc;
            desc.info = VideoCore::ImageInfo{cb, AmdGpu::CbDbExtent{}};
            desc.view_info = VideoCore::ImageViewInfo{cb};
            desc.type = VideoCore::TextureCache::BindingType::RenderTarget;
            const Common::SlotId id = cache.FindImage(desc);
            // A failed ASSERT leaves just this lambda, so FindRenderTarget is skipped but the test
            // body carries on.
            ASSERT_TRUE(id);
            cache.FindRenderTarget(id, desc);
        });
    }
    // Empty if the cache knows no metadata surface at the address. Comparing the result with 0u
    // then fails, so a missing surface cannot pass for one with no slice marked.
    std::optional<u32> ClearMask(u64 cmask) {
        const auto meta = rasterizer->GetTextureCache().SurfaceMetaInfo(cmask);
        return meta ? std::optional{meta->clear_mask} : std::nullopt;
    }

    u8* area = nullptr;
};

TEST_F(RasterizerMemoryTest, IsMappedCoversWholeRangesOnly) {
    // The second mapping starts exactly where the 4 MiB area ends, which makes a seam with no gap.
    MapGuest(GUEST + 4 * MiB, PAGE);
    EXPECT_FALSE(rasterizer->IsMapped(GUEST, 0)) << "size 0 of a mapped address";
    EXPECT_TRUE(rasterizer->IsMapped(GUEST, 4 * MiB));
    EXPECT_TRUE(rasterizer->IsMapped(GUEST + 4 * MiB - 8, 16)) << "two adjacent mappings";
    // 8 bytes lie before the seam and PAGE + 8 after it, while the second mapping is only PAGE
    // long.
    EXPECT_FALSE(rasterizer->IsMapped(GUEST + 4 * MiB - 8, PAGE + 16)) << "past the second one";
    // The start is 5 below 2^64, so adding 16 wraps to 11. An end computed without an overflow
    // check would look smaller than the start.
    EXPECT_FALSE(rasterizer->IsMapped(~u64{0} - 4, 16)) << "a range wrapping around";
    EXPECT_FALSE(rasterizer->IsMapped(GUEST - PAGE, 2 * PAGE)) << "from before the mapping";
}

// The return value tells the caller whether the address belongs to the GPU side: true while it is
// mapped, false after the unmap, so that a fault there can be treated as something else.
TEST_F(RasterizerMemoryTest, UnmappedRangesAreNotTheGpuSidesBusiness) {
    EXPECT_TRUE(rasterizer->OnWriteFault(GUEST + 64, false));
    EXPECT_TRUE(rasterizer->InvalidateMemory(GUEST, PAGE, false));
    // Only the first MiB goes. The last check, at GUEST + MiB, shows that the rest of the area
    // stays known.
    ASSERT_EQ(direct_unmap(reinterpret_cast<void*>(GUEST), MiB), 0);
    EXPECT_FALSE(rasterizer->IsMapped(GUEST, 8));
    EXPECT_FALSE(rasterizer->OnWriteFault(GUEST + 64, false));
    EXPECT_FALSE(rasterizer->InvalidateMemory(GUEST, PAGE, false));
    EXPECT_FALSE(rasterizer->ReadMemory(GUEST, 8, false));
    EXPECT_TRUE(rasterizer->ReadMemory(GUEST + MiB, 8, false));
}

TEST_F(RasterizerMemoryTest, FillsOfUntouchedMemoryRunOnTheProcessor) {
    OnGpu([&] { rasterizer->FillBuffer(GUEST + 16, 12, 0xCAFEF00D, false); });
    // The fill covers bytes 16 to 27, which are words 4 to 6. Reading five words from byte 12 adds
    // one untouched word on each side, so a fill that runs over either end shows.
    EXPECT_EQ(Words(GUEST + 12, 5), (std::vector<u32>{0x11111111, 0xCAFEF00D, 0xCAFEF00D,
                                                      0xCAFEF00D, 0x11111111}));
    EXPECT_FALSE(rasterizer->GetBufferCache().IsRegionGpuModified(GUEST, PAGE));
    OnGpu([&] { rasterizer->FillBuffer(GUEST + 64, 0, 0xCAFEF00D, false); });
    EXPECT_EQ(Word(GUEST + 64), 0x11111111u) << "a fill of 0 bytes writes nothing";
}

TEST_F(RasterizerMemoryTest, FillsOfGpuWrittenMemoryRunOnTheGpu) {
    // Marking the range as GPU-written is what sends the following fill to the GPU; the same fill
    // on untouched memory runs on the processor.
    GpuWritten(GUEST + PAGE, 64);
    OnGpu([&] { rasterizer->FillBuffer(GUEST + PAGE, 64, 0x5A5A5A5A, false); });
    EXPECT_EQ(Word(GUEST + PAGE), 0x11111111u) << "guest memory waits for the readback";
    ReadBack(GUEST + PAGE, 64);
    EXPECT_EQ(Words(GUEST + PAGE, 16), std::vector<u32>(16, 0x5A5A5A5A));
}

TEST_F(RasterizerMemoryTest, AFillAtAMetadataSurfaceMarksEverySliceCleared) {
    constexpr u64 surface = GUEST + MiB, cmask = GUEST + 2 * MiB;
    RegisterTarget(ColorTarget(surface, 0, 0, cmask));
    // Puts the mask at 0, so that a mark left by a fill shows. The assertion also proves that
    // RegisterTarget made the surface known.
    ASSERT_TRUE(rasterizer->GetTextureCache().UpdateSurfaceMeta(cmask, 0, ~0u));
    // The mark depends on the fill starting at the surface's own address. This one starts 4 bytes
    // in and leaves the mask at 0, while the one below starts at the base and sets all 32 bits.
    OnGpu([&] { rasterizer->FillBuffer(cmask + 4, 64, 0, false); });
    EXPECT_EQ(ClearMask(cmask), 0u) << "a fill one dword in";
    OnGpu([&] { rasterizer->FillBuffer(cmask, 64, 0, false); });
    EXPECT_EQ(ClearMask(cmask), ~0u);
}

TEST_F(RasterizerMemoryTest, CpuFillsOfWatchedPagesFaultThroughToTheCaches) {
    constexpr u64 surface = GUEST + MiB;
    const AmdGpu::ColorBuffer target = ColorTarget(surface);
    Common::SlotId id{};
    OnGpu([&] {
        VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
        VideoCore::TextureCache::ImageDesc desc;
        desc.info = VideoCore::ImageInfo{target, AmdGpu::CbDbExtent{}};
        desc.view_info = VideoCore::ImageViewInfo{target};
        id = cache.FindImage(desc);
        // Bringing the image up to date also makes its pages read-only for the processor, so that
        // later writes are noticed. Without this step the fill below would not fault.
        cache.UpdateImage(id);
    });
    ASSERT_TRUE(id);
    ASSERT_TRUE(rasterizer->GetTextureCache().IsUpToDate(id));
    // The fill's writes fault on the command processor's thread, which is inside the rasterizer.
    OnGpu([&] { rasterizer->FillBuffer(surface + 64, 16, 0x99999999, false); });
    EXPECT_EQ(Word(surface + 64), 0x99999999u);
    // The write went through and also reached the cache: the image no longer counts as up to date
    // and will have to take the new bytes.
    EXPECT_FALSE(rasterizer->GetTextureCache().IsUpToDate(id));
}

TEST_F(RasterizerMemoryTest, CpuFillsStopAtUnmappedMemory) {
    MapGuest(GUEST + 8 * MiB, PAGE, 0x22);
    testing::internal::CaptureStderr();
    // The page ends at 0x4000804000 and the fill starts 8 bytes before that. The first 8 bytes are
    // written, and the other 8 are named in the log line.
    OnGpu([&] { rasterizer->FillBuffer(GUEST + 8 * MiB + PAGE - 8, 16, 0x77777777, false); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Words(GUEST + 8 * MiB + PAGE - 8, 2), (std::vector<u32>{0x77777777, 0x77777777}));
    EXPECT_THAT(err, HasSubstr("FillBuffer: guest bytes 0x4000804000..0x4000804008 are not mapped"));
}

TEST_F(RasterizerMemoryTest, CopiesOfPlainMemoryRunOnTheProcessorAndMayOverlap) {
    SetWords(GUEST, {1, 2, 3, 4, 5, 6});
    // Four words move up by two places over their own source. Going forward word by word would
    // read back words already written and give 1 2 1 2 1 2; the expected 3 and 4 show that the
    // source was taken as it was.
    OnGpu([&] { rasterizer->CopyBuffer(GUEST + 8, GUEST, 16, false, false); });
    EXPECT_EQ(Words(GUEST, 6), (std::vector<u32>{1, 2, 1, 2, 3, 4}));
    // The overlap the other way: words 1 to 4, now 2 1 2 3, move down by one, and words 4 and 5
    // keep 3 and 4.
    OnGpu([&] { rasterizer->CopyBuffer(GUEST, GUEST + 4, 16, false, false); });
    EXPECT_EQ(Words(GUEST, 6), (std::vector<u32>{2, 1, 2, 3, 3, 4}));
    EXPECT_FALSE(rasterizer->GetBufferCache().IsRegionGpuModified(GUEST, PAGE));

    MapGuest(GUEST + 8 * MiB, PAGE, 0x22);
    testing::internal::CaptureStderr();
    // Only 4 bytes are left in the destination page, so one word lands. It is 2, the first word of
    // GUEST after the two copies above.
    OnGpu([&] { rasterizer->CopyBuffer(GUEST + 8 * MiB + PAGE - 4, GUEST, 8, false, false); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Word(GUEST + 8 * MiB + PAGE - 4), 2u);
    EXPECT_THAT(err, HasSubstr("CopyBuffer: 4 of 8 bytes from 0x4000000000 to 0x4000803ffc meet "
                               "unmapped guest memory"));
}

TEST_F(RasterizerMemoryTest, CopiesFromGpuWrittenMemoryRunOnTheGpu) {
    // Guest memory holds zeros while the GPU's copy holds 0xABCD0123 from the later fill. A copy
    // that read guest memory would bring zeros to the destination.
    OnGpu([&] { rasterizer->FillBuffer(GUEST + PAGE, 32, 0, false); });
    GpuWritten(GUEST + PAGE, 32);
    OnGpu([&] { rasterizer->FillBuffer(GUEST + PAGE, 32, 0xABCD0123, false); });
    OnGpu([&] { rasterizer->CopyBuffer(GUEST + 2 * PAGE, GUEST + PAGE, 32, false, false); });
    EXPECT_TRUE(rasterizer->GetBufferCache().IsRegionGpuModified(GUEST + 2 * PAGE, 32));
    ReadBack(GUEST + 2 * PAGE, 32);
    EXPECT_EQ(Words(GUEST + 2 * PAGE, 8), std::vector<u32>(8, 0xABCD0123));
}

TEST_F(RasterizerMemoryTest, OverlappingGpuCopiesMoveTheBytesAsAWhole) {
    GpuWritten(GUEST + PAGE, 64);
    SetWords(GUEST + PAGE, {});
    OnGpu([&] {
        rasterizer->FillBuffer(GUEST + PAGE, 16, 0x1, false);
        rasterizer->FillBuffer(GUEST + PAGE + 16, 16, 0x2, false);
        // Words 0 to 3 are 1 and words 4 to 7 are 2; all eight move up by two words. Words 0 and 1
        // stay 1, words 2 to 5 become 1 and words 6 to 9 become 2. Vulkan leaves a buffer copy
        // with overlapping regions undefined, so this cannot be one direct copy.
        rasterizer->CopyBuffer(GUEST + PAGE + 8, GUEST + PAGE, 32, false, false);
    });
    ReadBack(GUEST + PAGE, 64);
    EXPECT_EQ(Words(GUEST + PAGE, 10),
              (std::vector<u32>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST_F(RasterizerMemoryTest, GdsToGuestMemoryAlwaysGoesThroughTheGpu) {
    u32 read = 0;
    OnGpu([&] {
        rasterizer->FillBuffer(0x100, 32, 0x600DF00D, true);
        // The fill is GPU work, so it must be finished before the processor reads the GDS word.
        rasterizer->Finish();
        read = rasterizer->ReadDataFromGds(0x104);
        // The last two flags say whether the destination and the source are GDS. With a flag set,
        // the matching address is a byte offset into GDS and not a guest address.
        rasterizer->CopyBuffer(GUEST + 3 * PAGE, 0x100, 32, false, true);
    });
    EXPECT_EQ(read, 0x600DF00Du);
    // The guest range was never written by the GPU before, yet the copied data is still pending
    // there, because the source lives on the GPU.
    EXPECT_EQ(Word(GUEST + 3 * PAGE), 0x11111111u);
    EXPECT_TRUE(rasterizer->GetBufferCache().IsRegionGpuModified(GUEST + 3 * PAGE, 32));
    ReadBack(GUEST + 3 * PAGE, 32);
    EXPECT_EQ(Words(GUEST + 3 * PAGE, 8), std::vector<u32>(8, 0x600DF00D));

    // And back: guest memory into GDS.
    SetWords(GUEST + 4 * PAGE, {7, 8});
    OnGpu([&] {
        rasterizer->CopyBuffer(0x200, GUEST + 4 * PAGE, 8, true, false);
        rasterizer->Finish();
        read = rasterizer->ReadDataFromGds(0x204);
    });
    EXPECT_EQ(read, 8u);
}

TEST_F(RasterizerMemoryTest, GdsOperandsStayInsideTheGdsBuffer) {
    // The last 8 bytes of the 64 KiB, so a 16-byte fill from here fits by half.
    constexpr u32 last = 0x10000 - 8;
    // `outside` starts at 1, so the 0 expected later can only come from the read itself.
    u32 inside = 0, outside = 1;
    testing::internal::CaptureStderr();
    OnGpu([&] {
        rasterizer->FillBuffer(last, 16, 0x3C3C3C3C, true);
        // Starts 16 bytes before the end, at 0xFFF0. Those 16 bytes are copied and cover the
        // fill's 8, and the remaining 0xF0 are reported as 0x10000..0x100f0.
        rasterizer->CopyBuffer(last - 8, GUEST, 0x100, true, false);
        rasterizer->CopyBuffer(GUEST + 5 * PAGE, 0x20000, 16, false, true);
        rasterizer->Finish();
        inside = rasterizer->ReadDataFromGds(last + 4);
        outside = rasterizer->ReadDataFromGds(0x10000);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(inside, 0x11111111u) << "the copy's first 16 bytes landed over the fill's last 8";
    EXPECT_EQ(outside, 0u);
    EXPECT_THAT(err, HasSubstr("FillBuffer: GDS bytes 0x10000..0x10008 lie outside the 64 KiB GDS"));
    EXPECT_THAT(err, HasSubstr("CopyBuffer: GDS bytes 0x10000..0x100f0 lie outside the 64 KiB GDS"));
    EXPECT_THAT(err, HasSubstr("CopyBuffer: GDS bytes 0x20000..0x20010 lie outside the 64 KiB GDS"));
    EXPECT_THAT(err, HasSubstr("ReadDataFromGds: GDS bytes 0x10000..0x10004 lie outside"));
    EXPECT_EQ(Word(GUEST + 5 * PAGE), 0x11111111u) << "a copy from beyond GDS copies nothing";
}

// DMA_DATA's byte count is any 21-bit value: a fill at any address and of any size repeats the
// value's bytes from its first byte, on the processor, on the GPU and in GDS.
TEST_F(RasterizerMemoryTest, UnalignedFillsRepeatTheValueFromTheirFirstByte) {
    // Builds the wanted bytes independently of the code under test. The value's byte is picked by
    // distance from the fill's start, not by address: a 9-byte fill of 0xA4A3A2A1 at offset 3 puts
    // A1 at 3, A2 at 4, A3 at 5, A4 at 6, and ends with A1 at 11.
    const auto expected = [](u64 bytes, u64 first, u64 count, u32 value) {
        std::vector<u8> out(bytes, 0x11);
        for (u64 i = 0; i < count; ++i) {
            out[first + i] = static_cast<u8>(value >> (8 * (i % 4)));
        }
        return out;
    };
    const auto bytes_at = [](u64 address, u64 count) {
        const u8* p = reinterpret_cast<const u8*>(address);
        return std::vector<u8>(p, p + count);
    };
    // The four cases are a fill within one dword (bytes 1 to 2), an unaligned start with an
    // aligned end (3 to 11), an aligned start with an unaligned end (0 to 6), and a longer one
    // with whole dwords in the middle (2 to 19).
    for (const auto& [first, count] : {std::pair{1u, 2u}, {3u, 9u}, {0u, 7u}, {2u, 18u}}) {
        SCOPED_TRACE(testing::Message() << first << " + " << count);
        // Untouched memory: the processor.
        const u64 cpu = GUEST + 2 * PAGE;
        std::memset(reinterpret_cast<void*>(cpu), 0x11, 32);
        OnGpu([&] { rasterizer->FillBuffer(cpu + first, count, 0xA4A3A2A1, false); });
        EXPECT_EQ(bytes_at(cpu, 32), expected(32, first, count, 0xA4A3A2A1));

        // Memory the GPU wrote: the GPU.
        const u64 gpu = GUEST + 3 * PAGE;
        // The reset comes before GpuWritten, so that the GPU side takes over 0x11 bytes. The bytes
        // around the fill are expected to come back as 0x11.
        std::memset(reinterpret_cast<void*>(gpu), 0x11, 32);
        GpuWritten(gpu, 32);
        OnGpu([&] { rasterizer->FillBuffer(gpu + first, count, 0xB4B3B2B1, false); });
        ReadBack(gpu, 32);
        EXPECT_EQ(bytes_at(gpu, 32), expected(32, first, count, 0xB4B3B2B1));

        // GDS, read back a dword at a time.
        std::vector<u8> gds(32);
        OnGpu([&] {
            // GDS cannot be reset through a guest pointer, so an aligned fill lays the 0x11
            // background.
            rasterizer->FillBuffer(0x400, 32, 0x11111111, true);
            rasterizer->FillBuffer(0x400 + first, count, 0xC4C3C2C1, true);
            rasterizer->Finish();
            for (u32 word = 0; word < 8; ++word) {
                const u32 value = rasterizer->ReadDataFromGds(0x400 + 4 * word);
                std::memcpy(gds.data() + 4 * word, &value, 4);
            }
        });
        EXPECT_EQ(gds, expected(32, first, count, 0xC4C3C2C1));
    }
}

// A DMA into memory the guest mapped read-only is refused with an Error line: its processor
// writes would fault there for ever on the command processor's thread.
TEST_F(RasterizerMemoryTest, DmaIntoReadOnlyMemoryIsRefused) {
    constexpr u64 read_only = GUEST + 8 * MiB;
    MapGuest(read_only, PAGE, 0x22);
    // Takes write access away after the page was filled with 0x22, so unchanged words read
    // 0x22222222.
    ASSERT_EQ(kernel_mprotect(reinterpret_cast<void*>(read_only), PAGE,
                             GUEST_PROT_CPU_READ | GUEST_PROT_GPU_READ),
              0);
    testing::internal::CaptureStderr();
    OnGpu([&] {
        // Both requests start inside the read-only page, one as a fill and one as a copy
        // destination. Each is refused whole, with no partial write.
        rasterizer->FillBuffer(read_only + 16, 16, 0x77777777, false);
        rasterizer->CopyBuffer(read_only + 64, GUEST, 16, false, false);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Words(read_only + 16, 4), std::vector<u32>(4, 0x22222222));
    EXPECT_EQ(Words(read_only + 64, 4), std::vector<u32>(4, 0x22222222));
    EXPECT_THAT(err, HasSubstr("FillBuffer: guest bytes 0x4000800010..0x4000800020 are mapped "
                               "without write access; the DMA is refused"));
    EXPECT_THAT(err, HasSubstr("CopyBuffer: guest bytes 0x4000800040..0x4000800050 are mapped "
                               "without write access; the DMA is refused"));
    // Writable memory beside it still takes DMA.
    OnGpu([&] { rasterizer->FillBuffer(GUEST + 16, 4, 0x55555555, false); });
    EXPECT_EQ(Word(GUEST + 16), 0x55555555u);
}

// Once the rasterizer is gone, pages its caches watched are open again: a guest store to one is a
// plain store, not a fault nothing handles any more.
TEST_F(RasterizerMemoryTest, TeardownOpensEveryWatchedPage) {
    constexpr u64 surface = GUEST + MiB;
    const AmdGpu::ColorBuffer target = ColorTarget(surface);
    OnGpu([&] {
        VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
        VideoCore::TextureCache::ImageDesc desc;
        desc.info = VideoCore::ImageInfo{target, AmdGpu::CbDbExtent{}};
        desc.view_info = VideoCore::ImageViewInfo{target};
        cache.UpdateImage(cache.FindImage(desc));
        rasterizer->Finish();
    });
    // Shows that the page really is watched. Without this, the "rw-" check below would also pass
    // for a page that was never protected.
    ASSERT_EQ(memory_test::HostProt(reinterpret_cast<void*>(surface)), "r--");
    // Destroyed here and not in TearDown, so the test can look at the pages and store to one
    // afterwards.
    rasterizer.reset();
    EXPECT_EQ(memory_test::HostProt(reinterpret_cast<void*>(surface)), "rw-");
    SetWords(surface + 8, {0xFEEDFACE});
    EXPECT_EQ(Word(surface + 8), 0xFEEDFACEu);
}

} // namespace
} // namespace RasterizerTest
