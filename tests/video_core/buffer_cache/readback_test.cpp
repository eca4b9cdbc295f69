// CPU writes and readbacks over real guest memory and real faults: what each readbacks mode does
// with bytes the GPU wrote, the window a readback copies, and pages left settled after one.
#include <string>

#include "tests/video_core/buffer_cache/buffer_cache_fixture.h"

namespace buffer_cache_test {
namespace {

using memory_test::HostProt;

[[gnu::noinline]] void WriteByte(volatile u8* address, u8 value) {
    *address = value;
}
[[gnu::noinline]] u8 ReadByte(const volatile u8* address) {
    return *address;
}

// 1 MiB of guest memory holding 0x11; the GPU is told to write its first 64 KiB and writes 0x22.
class Readbacks : public BufferCacheTest {
protected:
    void StartWritten(int mode) {
        Start(Mode(mode));
        area = MapGuest(GUEST, 1 * MiB, 0x11);
        const auto [buffer, offset, held] = cache->ObtainBuffer(GUEST, 64 * KiB, true, false);
        GpuFill(*buffer, offset, 64 * KiB, 0x22222222);
    }
    // Guest bytes without going through guest protection.
    u8 Backing(u64 address) {
        u8 value = 0;
        runtime_memory_read_backing(address, &value, 1);
        return value;
    }

    u8* area = nullptr;
};

struct ModeCase {
    int mode;
    bool read_first; // the CPU reads before it writes
    u8 neighbour;    // a byte of the written page the CPU did not touch, afterwards
    int read_faults;
};

class ReadbackModes : public Readbacks, public testing::WithParamInterface<ModeCase> {};

TEST_P(ReadbackModes, TreatGpuWrittenBytesEachTheirOwnWay) {
    const ModeCase& c = GetParam();
    StartWritten(c.mode);
    EXPECT_EQ(HostProt(area), c.mode == 2 ? "---" : "r--");
    if (c.read_first) {
        EXPECT_EQ(ReadByte(area + 16), 0x22);
        EXPECT_FALSE(GpuModified(GUEST));
    }
    WriteByte(area + 8, 0x33);
    EXPECT_EQ(area[8], 0x33);
    EXPECT_EQ(Backing(GUEST + 16), c.neighbour);
    EXPECT_TRUE(CpuModified(GUEST)) << "the CPU's write is uploaded next";
    EXPECT_EQ(GpuModified(GUEST), c.mode == 0) << "mode 0 keeps the GPU's mark";
    EXPECT_EQ(rasterizer.read_faults.load(), c.read_faults);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadbackModes,
                         testing::Values(
                             // No readbacks: the GPU's bytes never reach guest memory.
                             ModeCase{0, false, 0x11, 0},
                             // Read back before the CPU's write lands.
                             ModeCase{1, false, 0x22, 0},
                             // The CPU's read faults and reads back.
                             ModeCase{2, true, 0x22, 1}),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             return "Mode" + std::to_string(info.param.mode);
                         });

TEST_F(Readbacks, AReadbackSettlesEveryPageItLookedAt) {
    // One read in mode 2 reads the whole written range back: no page of it stays GPU-modified or
    // read-protected, so reading the next page neither faults nor reads back again.
    StartWritten(2);
    EXPECT_EQ(ReadByte(area + 16), 0x22);
    ASSERT_FALSE(GpuModified(GUEST + PAGE)) << "a page left marked would fault for ever";
    EXPECT_EQ(HostProt(area + PAGE), "r--");
    EXPECT_EQ(ReadByte(area + PAGE + 16), 0x22);
    EXPECT_EQ(ReadByte(area + 63 * KiB), 0x22);
    EXPECT_EQ(rasterizer.read_faults.load(), 1);
}

TEST_F(Readbacks, AReadbackCopiesTheWindowAroundTheAddressAndOnlyWrittenBytes) {
    Start(Mode(1));
    area = MapGuest(GUEST, 2 * MiB, 0x11);
    // The GPU writes [256 KiB, 1 MiB + 256 KiB); bytes it was not told to write keep guest memory's.
    const auto [buffer, offset, held] = cache->ObtainBuffer(GUEST + 256 * KiB, 1 * MiB, true, false);
    GpuFill(*buffer, offset - 256 * KiB, 2 * MiB, 0x22222222);
    cache->ReadMemory(GUEST + 600 * KiB, 8, false, true);
    const struct {
        u64 at;
        u8 value;
    } expected[] = {
        {GUEST + 256 * KiB - 1, 0x11},  // before the written range
        {GUEST + 256 * KiB, 0x11},      // written, but below the 512 KiB window of the read
        {GUEST + 512 * KiB, 0x22},      // the window's start
        {GUEST + 1 * MiB - 1, 0x22},    // its last byte
        {GUEST + 1 * MiB, 0x11},        // beyond it
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Backing(e.at), e.value) << std::hex << e.at;
    }
    EXPECT_TRUE(GpuModified(GUEST + 256 * KiB));
    EXPECT_FALSE(GpuModified(GUEST + 512 * KiB));
    EXPECT_TRUE(GpuModified(GUEST + 1 * MiB));

    // A read larger than the window copies all of it.
    cache->ReadMemory(GUEST + 256 * KiB, 1 * MiB, false, true);
    EXPECT_EQ(Backing(GUEST + 256 * KiB), 0x22);
    EXPECT_EQ(Backing(GUEST + 1 * MiB + 256 * KiB - 1), 0x22);
    EXPECT_EQ(Backing(GUEST + 1 * MiB + 256 * KiB), 0x11);
}

// A read over a joined arena's end reads back from both arenas: what the GPU wrote past the end
// reaches guest memory too, and is not dropped as settled.
TEST_F(Readbacks, AReadbackOverAnArenasEndReadsBothSides) {
    Start(Mode(1));
    const u64 arena = cache->Geometry().ArenaSize();
    cache->GetArena(((GUEST + arena) >> 16) - 1, (GUEST + arena) >> 16);
    const u64 end = GUEST + 2 * arena;
    MapGuest(end - 64 * KiB, 128 * KiB, 0x11);
    const auto below = cache->ObtainBuffer(end - 4 * KiB, 4 * KiB, true, false);
    const auto above = cache->ObtainBuffer(end, 4 * KiB, true, false);
    ASSERT_NE(below.buffer, above.buffer);
    GpuFill(*below.buffer, below.offset, 4 * KiB, 0x22222222);
    GpuFill(*above.buffer, above.offset, 4 * KiB, 0x33333333);
    cache->ReadMemory(end - 4 * KiB, 8 * KiB, false, true);
    EXPECT_EQ(Backing(end - 1), 0x22);
    EXPECT_EQ(Backing(end), 0x33);
    EXPECT_EQ(Backing(end + 4 * KiB - 1), 0x33);
    EXPECT_FALSE(GpuModified(end));
}

TEST_F(Readbacks, AWriteFaultOpensTheAlignedWindowUnlessSwitchedOff) {
    Start(Mode(1));
    area = MapGuest(GUEST, 512 * KiB, 0x11);
    cache->ObtainBuffer(GUEST, 512 * KiB, false, false);
    WriteByte(area + 256 * KiB + 8, 1);
    EXPECT_EQ(rasterizer.write_faults.load(), 1);
    EXPECT_TRUE(CpuModified(GUEST + 511 * KiB)) << "the 256 KiB window opened at once";
    EXPECT_FALSE(CpuModified(GUEST + 255 * KiB));
    WriteByte(area + 511 * KiB, 1);
    EXPECT_EQ(rasterizer.write_faults.load(), 1);

    runtime_disabled_optimizations.store(1ull << 16);
    WriteByte(area + 8, 1);
    WriteByte(area + PAGE + 8, 1);
    runtime_disabled_optimizations.store(0);
    EXPECT_EQ(rasterizer.write_faults.load(), 3) << "each page faults on its own";
    EXPECT_FALSE(CpuModified(GUEST + 2 * PAGE));
}

} // namespace
} // namespace buffer_cache_test
