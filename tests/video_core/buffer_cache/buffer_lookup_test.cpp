// Buffer lookup and uploads over real guest memory: the arena path with its page table, the stream
// path for small read-only ranges, the guest bytes of images, uploads of CPU-written pages only, and
// image contents and metadata over texel ranges.
#include <string>

#include "tests/video_core/buffer_cache/buffer_cache_fixture.h"

namespace buffer_cache_test {
namespace {

// Stores one byte exactly as written: volatile keeps the compiler from dropping or merging the
// store, and noinline keeps it in a call of its own. The tests use it for pages the cache may be
// watching, where the store faults and has to be repeated once the handler has opened the page.
[[gnu::noinline]] void WriteByte(volatile u8* address, u8 value) {
    *address = value;
}

// Sums the four ways a guest copy can be carried out, so a test can count copies without depending
// on which way was picked.
u64 Copies(const BufferCache::GuestCopyCounts& counts) {
    return counts.recorded + counts.queued + counts.pool_tasks + counts.on_caller;
}

TEST_F(BufferCacheTest, OrdinaryArenasFitTheBudgetAndSayWhy) {
    // The line about the arenas is logged while the cache is being built, so the capture has to
    // surround Start.
    testing::internal::CaptureStderr();
    Start();
    const std::string log = testing::internal::GetCapturedStderr();
    const u64 arena = cache->Geometry().ArenaSize();
    EXPECT_FALSE(cache->IsSparse()) << "the software driver binds no sparse memory";
    EXPECT_EQ(cache->Geometry().block_bits, 16u);
    EXPECT_GE(arena, 64 * MiB);
    // An arena is at most an eighth of the budget, except where the 64 MiB floor lifts it above
    // that; the second operand allows for the floor.
    EXPECT_LE(arena * 8, std::max<u64>(cache->ArenaBudget(), 8 * 64 * MiB));
    EXPECT_NE(log.find("Buffer arenas: ordinary memory, " + std::to_string(arena >> 20) +
                       " MiB each (sparse binding unavailable)"),
              std::string::npos)
        << log;
    // Each entry has 8 bytes, so 128 MiB holds 16 Mi entries. At 64 KiB per block they cover 1
    // TiB, the whole address range below 1 << 40. The 2 MiB of the fault buffer are 16 Mi bits, as
    // many as there are entries.
    EXPECT_EQ(cache->PageTableBuffer().SizeBytes(), 128 * MiB);
    EXPECT_EQ(cache->FaultBuffer().SizeBytes(), 2 * MiB);
}

TEST_F(BufferCacheTest, AGuestWriteReachesTheGpuAndCleanPagesAreNotStagedAgain) {
    Start();
    u8* area = MapGuest(GUEST, 256 * KiB, 0x11);
    // 64 KiB is too large for the stream path, so this request makes the block resident, uploads
    // it and starts watching its pages. The steps below rely on that state.
    const auto [buffer, offset, held] = cache->ObtainBuffer(GUEST, 64 * KiB, false, false);
    ASSERT_EQ(buffer->GetMemoryType(), MemoryType::DeviceLocal) << "an arena";
    EXPECT_EQ(buffer->CpuAddr() + offset, GUEST);
    EXPECT_EQ(GpuBytes(*buffer, offset, 64 * KiB), Bytes(64 * KiB, 0x11));
    EXPECT_EQ(PageTableEntry(GUEST >> 16), buffer->BufferDeviceAddress() + offset);
    EXPECT_EQ(PageTableEntry((GUEST >> 16) + 1), 0u) << "a block never asked for is not resident";

    // The pages are watched now: the write faults, and only CPU-modified pages are staged.
    WriteByte(area + 100, 0x22);
    // The store ran into the protection once. The rasterizer's handler invalidated the 8 bytes at
    // the address and then let the cache open the pages around it.
    EXPECT_EQ(rasterizer.write_faults.load(), 1);
    const u64 before = UploadBytes();
    const auto again = cache->ObtainBuffer(GUEST, 64 * KiB, false, false);
    EXPECT_EQ(again.buffer, buffer);
    EXPECT_EQ(again.offset, offset);
    // One byte was written, yet all sixteen pages of the block are staged: opening the window
    // marks its watched pages as CPU-modified, because later writes to them no longer fault. The
    // other blocks of the mapping were never requested and so never watched, which keeps the count
    // at 64 KiB.
    EXPECT_EQ(UploadBytes() - before, 64 * KiB) << "the fault window opened every watched page";
    std::vector<u8> expected = Bytes(64 * KiB, 0x11);
    expected[100] = 0x22;
    EXPECT_EQ(GpuBytes(*buffer, offset, 64 * KiB), expected);

    const u64 clean = UploadBytes();
    const u64 copies = Copies(cache->CopyCounts());
    cache->ObtainBuffer(GUEST, 64 * KiB, false, false);
    EXPECT_EQ(UploadBytes(), clean) << "clean pages need no staging";
    EXPECT_EQ(Copies(cache->CopyCounts()), copies);

    // A written request over clean pages is only marked.
    cache->ObtainBuffer(GUEST, 8 * KiB, true, false);
    // The request is small enough for the stream path, but being written sends it to the arena.
    // Its 8 KiB mark exactly two pages as GPU-modified, and the third stays unmarked.
    EXPECT_EQ(UploadBytes(), clean);
    EXPECT_TRUE(GpuModified(GUEST));
    EXPECT_TRUE(GpuModified(GUEST + PAGE));
    EXPECT_FALSE(GpuModified(GUEST + 2 * PAGE));
    EXPECT_TRUE(cache->IsRegionGpuModified(GUEST + PAGE, 1));
    EXPECT_FALSE(cache->IsRegionGpuModified(GUEST + 2 * PAGE, PAGE));
}

TEST_F(BufferCacheTest, SmallReadOnlyRangesOfCleanMemoryTakeTheStreamBuffer) {
    Start();
    u8* area = MapGuest(GUEST, 512 * KiB, 0x33);
    // One page the GPU is told to write.
    cache->ObtainBuffer(GUEST + 256 * KiB, 64, true, false);
    // The table tries each condition of the stream path: at most 16 KiB, not written, and no
    // GPU-modified page in the range. The page marked above lies at 256 KiB. The range from 248 to
    // 260 KiB contains it and goes to the arena; the one from 260 KiB starts right behind it and
    // is streamed, although both are in the same 64 KiB block.
    const Buffer* const stream = &cache->GetStreamBuffer();
    const struct {
        const char* name;
        u64 address;
        u32 size;
        bool written;
        bool streamed;
    } cases[] = {
        {"16 KiB read-only", GUEST, 16 * KiB, false, true},
        {"16 KiB + 1", GUEST, 16 * KiB + 1, false, false},
        {"written", GUEST + 64 * KiB, 4 * KiB, true, false},
        {"one GPU-modified page", GUEST + 248 * KiB, 12 * KiB, false, false},
        {"next to the GPU-modified page", GUEST + 260 * KiB, 4 * KiB, false, true},
    };
    for (const auto& c : cases) {
        const auto [buffer, offset, held] = cache->ObtainBuffer(c.address, c.size, c.written, false);
        EXPECT_EQ(buffer == stream, c.streamed) << c.name;
        EXPECT_EQ(held, c.size) << c.name;
        EXPECT_EQ(GpuBytes(*buffer, offset, c.size), Bytes(c.size, 0x33)) << c.name;
    }

    // A zero-size request takes the stream buffer's current offset.
    const u64 current = cache->GetStreamBuffer().Ring().Offset();
    // Nothing is copied for an empty range, but the caller still gets a buffer and an offset it
    // can bind.
    const auto empty = cache->ObtainBuffer(GUEST, 0, false, false);
    EXPECT_EQ(empty.buffer, stream);
    EXPECT_EQ(empty.offset, current);

    // Stream ranges are not tracked: each request copies the guest bytes again.
    const u64 copies = Copies(cache->CopyCounts());
    // This range has not been requested before and streaming does not watch it, so the plain store
    // below needs no fault to be noticed. The second request simply copies again, to a new place
    // in the ring, and leaves the first copy as it was.
    const auto first = cache->ObtainBuffer(GUEST + 128 * KiB, 4 * KiB, false, false);
    EXPECT_EQ(GpuBytes(*stream, first.offset, 1), Bytes(1, 0x33));
    area[128 * KiB] = 0x44;
    const auto second = cache->ObtainBuffer(GUEST + 128 * KiB, 4 * KiB, false, false);
    EXPECT_EQ(Copies(cache->CopyCounts()) - copies, 2u);
    EXPECT_NE(first.offset, second.offset);
    EXPECT_EQ(GpuBytes(*stream, second.offset, 1), Bytes(1, 0x44));
}

TEST_F(BufferCacheTest, RangesBeyondTheGpuAddressSpaceReadZeros) {
    Start();
    testing::internal::CaptureStderr();
    // The second range starts 32 bytes below the limit and ends 32 bytes above it, and is refused
    // as a whole. No guest memory is mapped in this test, so the zero buffer has to be chosen
    // without reading the range.
    for (const auto& [address, size] : {std::pair<u64, u32>{1ull << 40, 64},
                                        std::pair<u64, u32>{(1ull << 40) - 32, 64},
                                        std::pair<u64, u32>{~0ull - 8, 4}}) {
        const auto [buffer, offset, held] = cache->ObtainBuffer(address, size, true, false);
        EXPECT_EQ(buffer, &cache->ZeroBuffer());
        EXPECT_EQ(offset, 0u);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Buffer request 0x10000000000 - 0x10000000040 lies beyond the GPU address "
                       "space; it reads zeros"),
              std::string::npos)
        << log;
    // The requests above were declared as writes; the buffer must still hold zeros for whoever
    // reads it next.
    EXPECT_EQ(GpuBytes(cache->ZeroBuffer(), 0, 256), Bytes(256, 0));
}

TEST_F(BufferCacheTest, ImageBytesComeFromStagingInPiecesOrFromTheArena) {
    Start();
    MapGuest(GUEST, 4 * MiB, 0x55);
    const BufferCache::GuestCopyCounts before = cache->CopyCounts();
    const auto large = cache->ObtainBufferForImage(GUEST, 3 * MiB);
    // The large range is split so that several pool threads can copy it. The 512 KiB range below
    // is too small for that and becomes a single copy, either recorded or queued, which is why
    // those two counters are added together.
    EXPECT_EQ(cache->CopyCounts().pool_tasks - before.pool_tasks, 3u) << "three 1 MiB pieces";
    EXPECT_EQ(GpuBytes(*large.first, large.second, 3 * MiB), Bytes(3 * MiB, 0x55));

    const BufferCache::GuestCopyCounts middle = cache->CopyCounts();
    const auto small = cache->ObtainBufferForImage(GUEST + 3 * MiB, 512 * KiB);
    EXPECT_EQ(cache->CopyCounts().pool_tasks, middle.pool_tasks);
    EXPECT_EQ(cache->CopyCounts().recorded + cache->CopyCounts().queued,
              middle.recorded + middle.queued + 1)
        << "one queued guest copy";
    EXPECT_EQ(GpuBytes(*small.first, small.second, 512 * KiB), Bytes(512 * KiB, 0x55));
    // Image requests served from staging leave the tracker untouched, so no region exists until
    // the written request below creates one.
    EXPECT_EQ(cache->Tracker().FindRegion(GUEST), nullptr) << "no tracking state for image bytes";

    // Once the GPU wrote part of the range, the arena holds the newest bytes.
    const auto written = cache->ObtainBuffer(GUEST, 64 * KiB, true, false);
    // Guest memory still holds 0x55 here. Only the arena has the 0x66 bytes, so the comparison at
    // the end would fail if the image were filled from the guest.
    GpuFill(*written.buffer, written.offset, 64, 0x66666666);
    const auto from_arena = cache->ObtainBufferForImage(GUEST, 64 * KiB);
    EXPECT_EQ(from_arena.first, written.buffer);
    EXPECT_EQ(from_arena.second, written.offset);
    EXPECT_EQ(GpuBytes(*from_arena.first, from_arena.second, 64), Bytes(64, 0x66));
}

TEST_F(BufferCacheTest, ReadbacksOfImagesComeFirstForEveryRoad) {
    Start();
    MapGuest(GUEST, 256 * KiB, 0);
    cache->ObtainBuffer(GUEST, 64, false, false);
    cache->ObtainBuffer(GUEST + 64 * KiB, 32 * KiB, false, false);
    cache->ObtainBufferForImage(GUEST + 128 * KiB, 4 * KiB);
    using R = FakeTextureCache::Resolve;
    // The order of the list matters. Every request asks once before anything else happens; the
    // arena road asks a second time when it uploads the pages, while the stream and image roads do
    // not. The last argument tells the texture cache which road is asking.
    EXPECT_EQ(textures.TakeResolves(),
              (std::vector<R>{{GUEST, 64, true, ReadbackSource::BufferObtain},
                              {GUEST + 64 * KiB, 32 * KiB, true, ReadbackSource::BufferObtain},
                              {GUEST + 64 * KiB, 32 * KiB, true, ReadbackSource::BufferUpload},
                              {GUEST + 128 * KiB, 4 * KiB, true, ReadbackSource::BufferForImage}}));
}

TEST_F(BufferCacheTest, NoRoadAsksForReadbacksWhileNoneIsPending) {
    Start();
    u8* area = MapGuest(GUEST, 256 * KiB, 0x21);
    textures.SetReadbacksPending(false);
    const auto stream = cache->ObtainBuffer(GUEST, 64, false, false);
    const auto arena = cache->ObtainBuffer(GUEST + 64 * KiB, 32 * KiB, false, false);
    const auto image = cache->ObtainBufferForImage(GUEST + 128 * KiB, 4 * KiB);
    // The contents are still checked below, because skipping the question must not skip the
    // upload.
    EXPECT_TRUE(textures.TakeResolves().empty());
    scheduler->Finish();
    EXPECT_EQ(GpuBytes(*stream.buffer, stream.offset, 64), Bytes(64, 0x21));
    EXPECT_EQ(GpuBytes(*arena.buffer, arena.offset, 32 * KiB), Bytes(32 * KiB, 0x21));
    EXPECT_EQ(GpuBytes(*image.first, image.second, 4 * KiB), Bytes(4 * KiB, 0x21));

    // Once one may be pending, every road asks again.
    WriteByte(area + 64 * KiB, 0x22);
    // The write before this leaves CPU-modified pages in the block, so the request has something
    // to upload and both of the arena road's questions appear.
    textures.SetReadbacksPending(true);
    cache->ObtainBuffer(GUEST + 64 * KiB, 32 * KiB, false, false);
    using R = FakeTextureCache::Resolve;
    EXPECT_EQ(textures.TakeResolves(),
              (std::vector<R>{{GUEST + 64 * KiB, 32 * KiB, true, ReadbackSource::BufferObtain},
                              {GUEST + 64 * KiB, 32 * KiB, true, ReadbackSource::BufferUpload}}));
}

TEST_F(BufferCacheTest, DmaSynchronisationUploadsEveryResidentBlock) {
    Start();
    u8* area = MapGuest(GUEST, 256 * KiB, 0x10);
    const auto first = cache->ObtainBuffer(GUEST, 64 * KiB, false, false);
    const auto second = cache->ObtainBuffer(GUEST + 192 * KiB, 64 * KiB, false, false);
    // Both blocks are resident and clean before these writes, and the two blocks between them were
    // never requested. The synchronisation is given no range, so it has to find the two changed
    // blocks itself.
    WriteByte(area + 8, 0x20);
    WriteByte(area + 192 * KiB + 8, 0x30);
    cache->SynchronizeDmaBuffers();
    EXPECT_EQ(GpuBytes(*first.buffer, first.offset + 8, 1), Bytes(1, 0x20));
    EXPECT_EQ(GpuBytes(*second.buffer, second.offset + 8, 1), Bytes(1, 0x30));
    // The upload must also clear the marks, or the same pages would be staged again by the next
    // request.
    EXPECT_FALSE(CpuModified(GUEST));
    EXPECT_FALSE(CpuModified(GUEST + 192 * KiB));
}

TEST_F(BufferCacheTest, RequestsOverTwoArenasJoinThemIntoOne) {
    Start();
    const u64 arena = cache->Geometry().ArenaSize();
    // GUEST is the start of an arena, so this address is where the next slot begins. The mapping
    // reaches 128 KiB to either side of it.
    const u64 boundary = GUEST + arena;
    MapGuest(boundary - 128 * KiB, 256 * KiB, 0x40);
    const auto below = cache->ObtainBuffer(boundary - 64 * KiB, 64 * KiB, true, false);
    const auto above = cache->ObtainBuffer(boundary, 64 * KiB, false, false);
    ASSERT_NE(below.buffer, above.buffer);
    // These bytes exist only in the lower arena, while the guest still holds 0x40. Joining has to
    // copy them on the GPU; a fresh upload from guest memory would lose them.
    GpuFill(*below.buffer, below.offset, 64 * KiB, 0x41414141);

    testing::internal::CaptureStderr();
    const auto across = cache->ObtainBuffer(boundary - 128 * KiB, 256 * KiB, false, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Migrating arena"), std::string::npos) << log;
    EXPECT_EQ(across.buffer->CpuAddr(), GUEST);
    EXPECT_EQ(across.buffer->SizeBytes(), 2 * arena);
    EXPECT_EQ(cache->ObtainBuffer(boundary, 64 * KiB, false, false).buffer, across.buffer);
    EXPECT_EQ(cache->ObtainBuffer(GUEST, 64 * KiB, false, false).buffer, across.buffer);
    // The two old arenas and the joined one of double size make four arena sizes, because GPU work
    // already recorded may still read the old ones.
    EXPECT_EQ(cache->ArenaBytes(), 4 * arena) << "the old arenas count until they are freed";

    // The GPU's bytes moved along, and the page table points into the new arena.
    std::vector<u8> expected = Bytes(64 * KiB, 0x40);
    // The request starts 128 KiB below the boundary: first a block only the guest wrote, then the
    // block filled by the GPU, then two guest blocks above the boundary.
    expected.insert(expected.end(), 64 * KiB, 0x41);
    expected.insert(expected.end(), 128 * KiB, 0x40);
    EXPECT_EQ(GpuBytes(*across.buffer, across.offset, 256 * KiB), expected);
    for (const u64 address : {boundary - 64 * KiB, boundary, boundary - 128 * KiB}) {
        EXPECT_EQ(PageTableEntry(address >> 16),
                  across.buffer->BufferDeviceAddress() + (address - across.buffer->CpuAddr()))
            << std::hex << address;
    }
    scheduler->Finish();
    // The count is read after the GPU has finished and the cache has been asked for an arena once
    // more; by then only the joined arena remains.
    cache->GetArena(GUEST >> 16, GUEST >> 16);
    EXPECT_EQ(cache->ArenaBytes(), 2 * arena) << "freed once the GPU is done with them";
}

// A joined arena never joins again: a request over it and a neighbouring slot is cut to the slot
// it starts in, so arenas stay within two slots however the requests straddle them.
TEST_F(BufferCacheTest, AJoinedArenaIsNeverJoinedAgain) {
    Start();
    const u64 arena = cache->Geometry().ArenaSize();
    const u64 slot = arena >> 16;
    const u64 first = GUEST >> 16;
    // GetArena takes the first and last block, both included. The last block of slot 0 and the
    // first of slot 1 join these two slots; the later pair takes slots 3 and 4 in the same way and
    // leaves slot 2 empty between them.
    Buffer* const pair = cache->GetArena(first + slot - 1, first + slot);
    ASSERT_EQ(pair->SizeBytes(), 2 * arena);
    Buffer* const later_pair = cache->GetArena(first + 4 * slot - 1, first + 4 * slot);
    ASSERT_EQ(later_pair->SizeBytes(), 2 * arena);
    struct Case {
        const char* what;
        u64 start; // the request's first block; it ends in the next slot
        u64 arena_address;
        u64 arena_size;
    };
    // The first request starts in the last block of slot 1 and gets the pair at GUEST back
    // unchanged. The second starts in empty slot 2 and reaches into slot 3, so it gets a new arena
    // of single size for slot 2 alone.
    const Case cases[] = {
        {"from a joined arena into an empty slot", first + 2 * slot - 1, GUEST, 2 * arena},
        {"from an empty slot into a joined arena", first + 3 * slot - 1, GUEST + 2 * arena,
         arena},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        Buffer* const cut = cache->GetArena(c.start, c.start + 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cut->CpuAddr(), c.arena_address) << c.what;
        EXPECT_EQ(cut->SizeBytes(), c.arena_size) << c.what;
        EXPECT_NE(log.find("meets a joined arena"), std::string::npos) << c.what << log;
    }
    // The cut requests must not have moved or replaced the second pair.
    EXPECT_EQ(cache->GetArena(first + 4 * slot, first + 4 * slot), later_pair);
}

// Arenas joined away hold their memory until the GPU is done with them: an arena that would not fit
// the budget beside them waits for them to go instead of overrunning the device's memory.
// What a cut request holds is what the lookup says it holds: callers bind, copy and draw no more.
TEST_F(BufferCacheTest, ARequestCutShortSaysHowMuchItHolds) {
    Start();
    const u64 arena = cache->Geometry().ArenaSize();
    const u64 first = GUEST >> 16;
    const u64 slot = arena >> 16;
    // Joining slots 0 and 1 first means that a request over the end of slot 1 cannot join any
    // further and has to be cut there.
    cache->GetArena(first + slot - 1, first + slot);
    const u64 end = GUEST + 2 * arena;
    MapGuest(end - 64 * KiB, 128 * KiB, 0x50);
    struct Case {
        const char* what;
        u64 address;
        u32 size;
        bool written;
        u32 held;
    };
    // The order of the cases counts: the second marks a page as GPU-modified, after which the
    // first could no longer be streamed. A cut request holds what lies before the arena's end, so
    // 128 bytes starting 64 before it hold 64. The same 32 KiB started at the end itself are held
    // in full by the next arena.
    const Case cases[] = {
        // Before any of it is the GPU's: the stream path copies it whole.
        {"read, within the stream path, over a joined arena's end", end - 64, 128, false, 128},
        {"written, over it", end - 64, 128, true, 64},
        {"read, larger than the stream path, over it", end - 4 * KiB, 32 * KiB, false, 4 * KiB},
        {"from the arena's end on", end, 32 * KiB, false, 32 * KiB},
        {"beyond the GPU address space", u64{1} << 40, 128 * KiB, false,
         static_cast<u32>(VideoCore::BufferCache::ZERO_BUFFER_SIZE)},
    };
    for (const Case& c : cases) {
        const auto [buffer, offset, held] = cache->ObtainBuffer(c.address, c.size, c.written, false);
        EXPECT_EQ(held, c.held) << c.what;
        // What callers depend on is that the offset plus the held size never leaves the buffer
        // they were given.
        EXPECT_LE(offset + held, buffer->SizeBytes()) << c.what;
    }
}

// An image's range the GPU wrote that lies over a joined arena's end cannot come from one arena
// buffer: it comes from guest memory, inside the buffer handed out.
TEST_F(BufferCacheTest, ImageBytesOverAnArenasEndComeFromGuestMemory) {
    Start();
    const u64 arena = cache->Geometry().ArenaSize();
    cache->GetArena(((GUEST + arena) >> 16) - 1, (GUEST + arena) >> 16);
    const u64 end = GUEST + 2 * arena;
    MapGuest(end - 64 * KiB, 128 * KiB, 0x60);
    // Marks the last page of the joined arena as GPU-modified without changing its bytes, so guest
    // memory and arena agree and the contents can be compared whichever road is taken.
    const auto written = cache->ObtainBuffer(end - 4 * KiB, 4 * KiB, true, false);
    ASSERT_EQ(written.size, 4 * KiB);
    // The first 4 KiB lie in the joined arena and the other 4 KiB behind its end. Handing out the
    // arena's buffer would let the image copy run past the end of it.
    const auto [buffer, offset] = cache->ObtainBufferForImage(end - 4 * KiB, 8 * KiB);
    ASSERT_NE(buffer, nullptr);
    EXPECT_LE(offset + 8 * KiB, buffer->SizeBytes());
    scheduler->Finish();
    EXPECT_EQ(GpuBytes(*buffer, offset, 8 * KiB), Bytes(8 * KiB, 0x60));
}

TEST_F(BufferCacheTest, ANewArenaWaitsForJoinedAwayOnesToBeFreed) {
    VideoCore::BufferCacheOptions options;
    options.arena_budget = 256 * MiB;
    Start(std::move(options));
    const u64 arena = cache->Geometry().ArenaSize();
    // An eighth of the budget is 32 MiB, so the 64 MiB floor applies and the budget holds exactly
    // four arenas.
    ASSERT_EQ(arena, 64 * MiB);
    const u64 first = GUEST >> 16;
    const u64 slot = arena >> 16;
    cache->GetArena(first, first);
    cache->GetArena(first + slot, first + slot);
    // Joins the two arenas just made. The pair takes 128 MiB and the old ones still hold another
    // 128 MiB, which uses up the budget.
    cache->GetArena(first + slot - 1, first + slot);
    EXPECT_EQ(cache->ArenaBytes(), 4 * arena);
    // Another 64 MiB would make 320 MiB. The test never waits for the GPU itself, so the cache has
    // to do it: the old arenas go, and 128 + 64 MiB remain, three arena sizes.
    Buffer* const fifth = cache->GetArena(first + 4 * slot, first + 4 * slot);
    EXPECT_EQ(fifth->SizeBytes(), arena);
    EXPECT_EQ(cache->ArenaBytes(), 3 * arena);
}

TEST_F(BufferCacheTest, ARequestOverThreeArenaSlotsIsCutToTwo) {
    Start();
    const u64 arena = cache->Geometry().ArenaSize();
    const u64 first = (GUEST + arena - 64 * KiB) >> 16;
    testing::internal::CaptureStderr();
    // The range starts in the last block of slot 0 and ends in the second block of slot 2. Slots 0
    // and 1 are joined and the rest of the request is dropped with a message.
    Buffer* const buffer = cache->GetArena(first, first + (arena >> 16) + 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Buffer request cannot span more than two VA arena pages"), std::string::npos)
        << log;
    EXPECT_EQ(buffer->CpuAddr(), GUEST);
    EXPECT_EQ(buffer->SizeBytes(), 2 * arena);
    EXPECT_EQ(cache->GetArena((GUEST + 2 * arena) >> 16, (GUEST + 2 * arena) >> 16)->CpuAddr(),
              GUEST + 2 * arena)
        << "the third slot is left to its own arena";
}

TEST_F(BufferCacheTest, ArenasBeyondTheBudgetStopNamingAddressAndBudget) {
    VideoCore::BufferCacheOptions options;
    options.arena_budget = 256 * MiB;
    Start(std::move(options));
    const u64 arena = cache->Geometry().ArenaSize();
    ASSERT_EQ(arena, 64 * MiB);
    // Uses every second slot, so no two arenas are neighbours and nothing is joined. Four arenas
    // of 64 MiB fill the budget, and since all are in use, there is nothing to wait for when the
    // fifth is requested.
    for (u64 i = 0; i < 4; ++i) {
        cache->GetArena((GUEST + 2 * i * arena) >> 16, (GUEST + 2 * i * arena) >> 16);
    }
    const u64 fifth = GUEST + 8 * arena;
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "Assertion Failed!\nBuffer arena at %#llx of 64 MiB does not fit the device "
                  "memory budget of 256 MiB (256 MiB held by arenas)",
                  static_cast<unsigned long long>(fifth));
    orvex::test::ExpectGpuStops({{"a fifth arena", [&] { cache->GetArena(fifth >> 16, fifth >> 16); },
                                  reason}});
}

TEST_F(BufferCacheTest, HTileMetadataReadsAsFullyExpandedDepth) {
    Start();
    MapGuest(GUEST, 256 * KiB, 0xEE);
    textures.metas[GUEST + 64 * KiB] = VideoCore::MetaDataType::HTile;
    // The last argument marks a texel request, which is what makes the cache look for metadata at
    // the address. The guest bytes are 0xEE, so a plain upload would show in the comparison.
    const auto [buffer, offset, held] = cache->ObtainBuffer(GUEST + 64 * KiB, 32 * KiB, false, true);
    std::vector<u8> expected;
    // 32 KiB are 8192 words of 0x0000000F, stored with the low byte first.
    for (int i = 0; i < 8192; ++i) {
        expected.insert(expected.end(), {0x0F, 0x00, 0x00, 0x00});
    }
    EXPECT_EQ(GpuBytes(*buffer, offset, 32 * KiB), expected);
    EXPECT_EQ(textures.lookups, 0) << "no image lookup for metadata";

    // This kind has no fill of its own: the cache logs it and treats the range like any other
    // texel range, so the lookup count goes from 0 to 1.
    textures.metas[GUEST + 128 * KiB] = VideoCore::MetaDataType::CMask;
    testing::internal::CaptureStderr();
    cache->ObtainBuffer(GUEST + 128 * KiB, 32 * KiB, false, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unhandled metadata type CMask"), std::string::npos) << log;
    EXPECT_EQ(textures.lookups, 1) << "other metadata goes on to the image lookup";
}

// Adds one image placed so that an arena's end cuts off its last level. The image belongs to the
// test, and the fake texture cache only keeps a pointer to it.
class ImageOverTexelRange : public BufferCacheTest {
protected:
    // A 64 x 64 image of three levels whose last level lies beyond the first arena's end.
    void MakeImage() {
        const u64 arena = cache->Geometry().ArenaSize();
        // The levels take 16, 4 and 1 KiB and start 0, 16 and 20 KiB into the image. Beginning 20
        // KiB before the arena's end puts the third level exactly on that end, where no guest
        // memory is mapped either.
        image_address = GUEST + arena - 20 * KiB;
        MapGuest(GUEST + arena - 64 * KiB, 64 * KiB, 0);
        VideoCore::ImageInfo info{};
        info.pixel_format = vk::Format::eR8G8B8A8Unorm;
        info.size = {64, 64, 1};
        info.resources.levels = 3;
        info.num_bits = 32;
        info.pitch = 64;
        info.mips_layout[0] = {16 * KiB, 64, 64, 0};
        info.mips_layout[1] = {4 * KiB, 32, 32, 16 * KiB};
        info.mips_layout[2] = {1 * KiB, 16, 16, 20 * KiB};
        info.guest_address = image_address;
        info.guest_size = 21 * KiB;
        image = std::make_unique<VideoCore::Image>(*instance, *runtime, views, info);
        textures.AddImage(*image);
    }
    void TearDown() override {
        // The GPU may still be using the image, so its work is finished first. The image must then
        // go before the base class destroys the runtime and scheduler it was created with.
        if (cache) {
            scheduler->Finish();
        }
        image.reset();
        BufferCacheTest::TearDown();
    }

    u64 image_address = 0;
    Common::SlotVector<VideoCore::ImageView> views;
    std::unique_ptr<VideoCore::Image> image;
};

TEST_F(ImageOverTexelRange, TheLevelsTheBufferHoldsAreTiledIn) {
    Start();
    MakeImage();
    const auto [buffer, offset, held] = cache->ObtainBuffer(image_address, 20 * KiB, false, true);
    ASSERT_EQ(textures.tiles.size(), 1u);
    const FakeTextureCache::Tile& tile = textures.tiles[0];
    EXPECT_EQ(tile.image, image.get());
    EXPECT_EQ(tile.buffer, buffer);
    EXPECT_EQ(tile.offset, offset);
    // Level 0 fills bytes 0 to 16 KiB and level 1 the next 4 KiB, which together are the 20 KiB
    // requested. The copies' offsets count from the start of the image in the buffer; where that
    // lies is passed separately as the tile's offset.
    ASSERT_EQ(tile.copies.size(), 2u) << "the third level does not fit the arena";
    EXPECT_EQ(tile.copies[0].bufferOffset, 0u);
    EXPECT_EQ(tile.copies[1].bufferOffset, 16 * KiB);
    EXPECT_EQ(tile.copies[1].bufferRowLength, 32u);
    EXPECT_EQ(tile.copies[1].bufferImageHeight, 32u);
    EXPECT_EQ(tile.copies[1].imageSubresource.mipLevel, 1u);
    EXPECT_EQ(tile.copies[1].imageSubresource.aspectMask, vk::ImageAspectFlagBits::eColor);
    EXPECT_EQ(tile.copies[1].imageExtent, (vk::Extent3D{32, 32, 1}));
    EXPECT_EQ(textures.touches, 1);

    testing::internal::CaptureStderr();
    // The request starts 1 KiB into level 0, where no level begins, so no copy can be laid out for
    // it. The message names the requested address first and the image's second.
    cache->ObtainBuffer(image_address + 1 * KiB, 17 * KiB, false, true);
    const std::string log = testing::internal::GetCapturedStderr();
    char line[120];
    std::snprintf(line, sizeof line, "Texel buffer aliases image subresources %llx : %llx",
                  static_cast<unsigned long long>(image_address + 1 * KiB),
                  static_cast<unsigned long long>(image_address));
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(textures.tiles.size(), 1u) << "nothing copied for an alias";
}

TEST_F(BufferCacheTest, TheMemoSavesRepeatedLookupsOfImageFreeRanges) {
    Start();
    MapGuest(GUEST, 256 * KiB, 0);
    // 32 KiB are more than the stream path takes, so each of these requests is a texel request
    // over the arena, the case in which images are looked up.
    cache->ObtainBuffer(GUEST, 32 * KiB, false, true);
    cache->ObtainBuffer(GUEST, 32 * KiB, false, true);
    EXPECT_EQ(textures.lookups, 1) << "the second request is answered by the memo";
    cache->ObtainBuffer(GUEST + 64 * KiB + 64, 32 * KiB, false, true);
    EXPECT_EQ(textures.lookups, 2) << "another range, in another memo entry";
    // Returning to the first range shows that the second one did not push its answer out.
    cache->ObtainBuffer(GUEST, 32 * KiB, false, true);
    EXPECT_EQ(textures.lookups, 2);
    // The memo is valid only for the registration generation it was made in, so a changed
    // generation forces a new lookup although the range is the same.
    ++textures.generation;
    cache->ObtainBuffer(GUEST, 32 * KiB, false, true);
    EXPECT_EQ(textures.lookups, 3) << "an image was registered or unregistered";
    // Bit 10 of this process-wide mask turns the memo off. It goes back to 0 right after the
    // request, so later tests run with the memo on.
    runtime_disabled_optimizations.store(1ull << 10);
    cache->ObtainBuffer(GUEST, 32 * KiB, false, true);
    runtime_disabled_optimizations.store(0);
    EXPECT_EQ(textures.lookups, 4) << "the memo switched off";
}

} // namespace
} // namespace buffer_cache_test
