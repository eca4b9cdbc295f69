// Draw packets that are no draws: which draws are special, and the fast-clear elimination, resolve
// and depth-stencil copy carried out in their place, on the real texture cache.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"

namespace RasterizerTest {
namespace {

// Register values are written straight into the command processor's register array, and FilterDraw
// then decides whether the packet is a normal draw (true) or was handled or dropped in the draw's
// place (false). The table test covers that decision alone, while the later tests let an operation
// run and read texels back from the texture cache to see which layers changed. Guest memory starts
// as 0x11 bytes, so an untouched texel reads 0x11111111. Registers keep their values between calls
// within a test, so each step sets again whatever it depends on.
constexpr u32 CB_COLOR_CONTROL = 0xA202;
constexpr u32 DB_RENDER_OVERRIDE = 0xA003;
constexpr u32 DB_Z_INFO = 0xA010, DB_STENCIL_INFO = 0xA011, DB_Z_READ_BASE = 0xA012,
              DB_STENCIL_READ_BASE = 0xA013, DB_Z_WRITE_BASE = 0xA014,
              DB_STENCIL_WRITE_BASE = 0xA015;
constexpr u32 VGT_PRIMITIVE_TYPE = 0xC242;
constexpr u32 TRIANGLE_LIST = 4;

// One row of register values and the expected decision. The mode is stored without its shift, and
// the bases are raw register values in units of 256 bytes. In the override, 0x28000000 selects the
// depth copy and 0x50000000 the stencil copy; 0x78000000 is both, and 0x08000000 is half of the
// depth pair, which selects nothing.
struct SpecialCase {
    const char* name;
    u32 mode;
    u32 primitive;
    u32 override_bits;
    u32 z_info, z_read, z_write;
    u32 stencil_info, stencil_read, stencil_write;
    bool special;
};

// Draws whose special operation needs no image: FMASK decompression and no primitive type; and
// draws that draw normally.
const SpecialCase kSpecialCases[] = {
    {"fmask decompress before primitive none", 5, 0, 0, 0, 0, 0, 0, 0, 0, true},
    {"fmask decompress", 5, TRIANGLE_LIST, 0, 0, 0, 0, 0, 0, 0, true},
    {"primitive none", 1, 0, 0, 0, 0, 0, 0, 0, 0, true},
    {"normal draw", 1, TRIANGLE_LIST, 0, 0, 0, 0, 0, 0, 0, false},
    {"colour writes off", 0, TRIANGLE_LIST, 0, 3, 0x100, 0x200, 0, 0, 0, false},
    {"override bits while drawing", 1, TRIANGLE_LIST, 0x78000000, 3, 0x100, 0x200, 1, 0x300,
     0x400, false},
    {"depth bases equal", 0, TRIANGLE_LIST, 0x28000000, 3, 0x100, 0x100, 0, 0, 0, false},
    {"no depth format", 0, TRIANGLE_LIST, 0x28000000, 0, 0x100, 0x200, 0, 0, 0, false},
    {"depth half of the override only", 0, TRIANGLE_LIST, 0x08000000, 3, 0x100, 0x200, 0, 0, 0,
     false},
    {"stencil bases equal", 0, TRIANGLE_LIST, 0x50000000, 0, 0, 0, 1, 0x300, 0x300, false},
    // The type is the register's bits 0-4; a type no topology stands for draws nothing.
    {"bits above the type", 1, TRIANGLE_LIST | 0x20, 0, 0, 0, 0, 0, 0, 0, false},
    {"no type below bits above it", 1, 0x20, 0, 0, 0, 0, 0, 0, 0, true},
    {"type 7", 1, 7, 0, 0, 0, 0, 0, 0, 0, true},
    {"line loop", 1, 18, 0, 0, 0, 0, 0, 0, 0, true},
    {"type 31", 1, 31, 0, 0, 0, 0, 0, 0, 0, true},
};

class RasterizerFilterTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        MapGuest(GUEST, 8 * MiB, 0x11);
        Start();
        // A register left at 0 means no primitive type, which is special by itself and would hide
        // the operation a test is after.
        Reg(VGT_PRIMITIVE_TYPE) = TRIANGLE_LIST;
    }

    void SetColorBuffer(u32 slot, const AmdGpu::ColorBuffer& cb) {
        // A slot's registers are consecutive and laid out like the struct, so one copy sets
        // address, size, view, format, CMASK and clear words together.
        std::memcpy(&Reg(AmdGpu::ColorBuffer::RegIndex(slot)), &cb, sizeof(cb));
    }
    bool Filter() {
        // Begins as true so that work that never ran looks like a normal draw and fails the tests
        // that expect an operation.
        bool result = true;
        OnGpu([&] { result = rasterizer->FilterDraw(); });
        return result;
    }

    // The first texel of every layer of the image at `surface`.
    std::vector<u32> FirstTexels(u64 surface, u32 layers) {
        VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
        const Common::SlotId id = cache.FindImageIdFromRange(surface, 64 * 64 * 4, false);
        EXPECT_TRUE(id);
        // The function returns a value, so a fatal assertion cannot be used; the failure is
        // recorded above and an empty list makes the caller's comparison fail as well.
        if (!id) {
            return {};
        }
        VideoCore::Image& image = cache.GetImage(id);
        VideoCore::Buffer readback{*instance, *scheduler, 0, layers * 4ull,
                                   VideoCore::MemoryType::HostCached, "Test Readback"};
        std::vector<vk::BufferImageCopy> regions;
        for (u32 layer = 0; layer < layers; ++layer) {
            // Each layer gets its own region of one texel, packed four bytes apart: layer 5 lands
            // at byte 20.
            regions.push_back({layer * 4ull, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, layer, 1},
                               {}, vk::Extent3D{1, 1, 1}});
        }
        OnGpu([&] {
            runtime->DownloadImage(&image, &readback, regions);
            // The copy is only recorded by the line above; the GPU must have finished it before
            // the buffer is read.
            rasterizer->Finish();
        });
        // The memory is host cached, so the GPU's writes have to be made visible to the CPU before
        // the copy out of it.
        readback.Invalidate(0, layers * 4ull);
        std::vector<u32> texels(layers);
        std::memcpy(texels.data(), readback.MappedData(), layers * 4ull);
        return texels;
    }
};

TEST_F(RasterizerFilterTest, SpecialDrawTable) {
    for (const SpecialCase& c : kSpecialCases) {
        SCOPED_TRACE(c.name);
        // Every register a row describes is written, zeros included, because the previous row's
        // values would otherwise still be there.
        Reg(CB_COLOR_CONTROL) = c.mode << 4;
        Reg(VGT_PRIMITIVE_TYPE) = c.primitive;
        Reg(DB_RENDER_OVERRIDE) = c.override_bits;
        Reg(DB_Z_INFO) = c.z_info;
        Reg(DB_Z_READ_BASE) = c.z_read;
        Reg(DB_Z_WRITE_BASE) = c.z_write;
        Reg(DB_STENCIL_INFO) = c.stencil_info;
        Reg(DB_STENCIL_READ_BASE) = c.stencil_read;
        Reg(DB_STENCIL_WRITE_BASE) = c.stencil_write;
        // Asking first is a pure decision; the same answer must then come out inverted from the
        // filter, which returns true for a draw that goes on.
        EXPECT_EQ(rasterizer->IsSpecialDraw(), c.special);
        EXPECT_EQ(Filter(), !c.special);
    }
}

TEST_F(RasterizerFilterTest, DrawsOfAnUnknownPrimitiveTypeAreSkippedWithOneWarning) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return; // the warning is given once per process
    }
    testing::internal::CaptureStderr();
    // 0x3F carries a bit above the type field and counts as type 31. All three are skipped, but
    // the log names only type 7, the first one met.
    for (const u32 type : {7u, 8u, 0x3Fu}) {
        Reg(VGT_PRIMITIVE_TYPE) = type;
        EXPECT_FALSE(Filter()) << type;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string warning = "Draw skipped: primitive type 7 (VGT_PRIMITIVE_TYPE 0x7) has no topology";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find("has no topology", log.find(warning) + warning.size()), std::string::npos)
        << log;
}

TEST_F(RasterizerFilterTest, FastClearEliminationClearsThePendingSlicesOnce) {
    constexpr u64 surface = GUEST + MiB, cmask = GUEST + 4 * MiB;
    // Slices 3 to 5 with a CMASK, so the fast clear is enabled and its colour is white.
    SetColorBuffer(0, ColorTarget(surface, 3, 5, cmask));
    Reg(CB_COLOR_CONTROL) = 2u << 4;
    EXPECT_FALSE(Filter());
    const auto meta = rasterizer->GetTextureCache().SurfaceMetaInfo(cmask);
    ASSERT_TRUE(meta);
    // Bits 3, 4 and 5 are 0x08 + 0x10 + 0x20 = 0x38. The other slices keep their pending bit,
    // since the view did not include them.
    EXPECT_EQ(meta->clear_mask, ~0x38u) << "bits 3 to 5 consumed";
    EXPECT_EQ(FirstTexels(surface, 6), (std::vector<u32>{0x11111111, 0x11111111, 0x11111111,
                                                          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));

    // Slice 3 has no pending clear any more: nothing is cleared.
    auto again = ColorTarget(surface, 3, 5, cmask);
    // A different clear colour makes a second clear visible: slice 3 would turn to 0 instead of
    // staying white.
    again.clear_word0 = again.clear_word1 = 0;
    SetColorBuffer(0, again);
    EXPECT_FALSE(Filter());
    EXPECT_EQ(rasterizer->GetTextureCache().SurfaceMetaInfo(cmask)->clear_mask, ~0x38u);
    EXPECT_EQ(FirstTexels(surface, 6)[3], 0xFFFFFFFFu);
}

TEST_F(RasterizerFilterTest, FastClearEliminationWithoutFastClearsFindsNothing) {
    constexpr u64 surface = GUEST + MiB;
    // Without a CMASK address the helper also leaves the fast-clear bit of the info register
    // unset.
    SetColorBuffer(0, ColorTarget(surface, 0, 0));
    Reg(CB_COLOR_CONTROL) = 2u << 4;
    EXPECT_FALSE(Filter());
    EXPECT_FALSE(rasterizer->GetTextureCache().FindImageIdFromRange(surface, 64 * 64 * 4, false))
        << "a target without fast clears is not even looked up";
}

TEST_F(RasterizerFilterTest, ResolveCopiesSlotZeroIntoSlotOne) {
    constexpr u64 source = GUEST + MiB, destination = GUEST + 2 * MiB;
    // Differs from the 0x11 fill of the destination, so finding 0x5C there proves that the copy
    // happened.
    std::memset(reinterpret_cast<void*>(source), 0x5C, 64 * 64 * 4);
    SetColorBuffer(0, ColorTarget(source, 0, 0));
    SetColorBuffer(1, ColorTarget(destination, 0, 0));
    Reg(CB_COLOR_CONTROL) = 3u << 4;
    Reg(VGT_PRIMITIVE_TYPE) = 0;
    EXPECT_FALSE(Filter()) << "resolved whatever its primitive type";
    EXPECT_EQ(FirstTexels(destination, 1), std::vector<u32>{0x5C5C5C5C});
}

TEST_F(RasterizerFilterTest, SpecialOperationsWithoutSurfacesDoNothing) {
    Reg(CB_COLOR_CONTROL) = 3u << 4;
    EXPECT_FALSE(Filter()) << "a resolve with empty slots";
    SetColorBuffer(0, ColorTarget(GUEST + MiB, 0, 0));
    EXPECT_FALSE(Filter()) << "a resolve into an empty slot";
    // A stencil copy between surfaces whose depth bases are not set.
    Reg(CB_COLOR_CONTROL) = 0;
    Reg(DB_RENDER_OVERRIDE) = 0x50000000;
    Reg(DB_STENCIL_INFO) = 1;
    Reg(DB_STENCIL_READ_BASE) = static_cast<u32>((GUEST + 2 * MiB) >> 8);
    Reg(DB_STENCIL_WRITE_BASE) = static_cast<u32>((GUEST + 3 * MiB) >> 8);
    EXPECT_FALSE(Filter());
    // The resolve gave up before looking up its source, so no image was created for slot 0 either.
    EXPECT_FALSE(rasterizer->GetTextureCache().FindImageIdFromRange(GUEST + MiB, 64 * 64 * 4, false));
}

TEST_F(RasterizerFilterTest, DepthOverrideCopiesTheReadSurfaceIntoTheWriteSurface) {
    constexpr u64 read_surface = GUEST + MiB, write_surface = GUEST + 2 * MiB;
    // The bit patterns of 0.25 and 0.75 as 32-bit floats. Both surfaces are filled, so the final
    // texel tells a copy from a mere upload of the destination's own memory.
    constexpr u32 quarter = 0x3E800000, three_quarters = 0x3F400000;
    std::fill_n(reinterpret_cast<u32*>(read_surface), 64 * 64, quarter);
    std::fill_n(reinterpret_cast<u32*>(write_surface), 64 * 64, three_quarters);
    // Mode 0 turns colour writes off; with mode 1 the same override bits would leave this a normal
    // draw.
    Reg(CB_COLOR_CONTROL) = 0;
    Reg(DB_RENDER_OVERRIDE) = 0x28000000;
    Reg(DB_Z_INFO) = 3; // 32-bit float depth, tile mode 0
    Reg(DB_Z_READ_BASE) = static_cast<u32>(read_surface >> 8);
    Reg(DB_Z_WRITE_BASE) = static_cast<u32>(write_surface >> 8);
    // The fields count 8-texel tiles minus one, so 7 gives (7 + 1) * 8 = 64 for both pitch and
    // height. The slice register below counts 64-texel tiles minus one: (63 + 1) * 64 = 4096 = 64
    // * 64.
    Reg(0xA016) = 7 | 7u << 11; // DB_DEPTH_SIZE: 64x64
    Reg(0xA017) = 63;           // DB_DEPTH_SLICE
    EXPECT_FALSE(Filter());

    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const Common::SlotId id = cache.FindImageIdFromRange(write_surface, 64 * 64 * 4, false);
    ASSERT_TRUE(id);
    VideoCore::Image& image = cache.GetImage(id);
    VideoCore::Buffer readback{*instance, *scheduler, 0, 4, VideoCore::MemoryType::HostCached,
                               "Test Readback"};
    // The image is a depth image, so the copy must name the depth aspect; the colour readback
    // helper above cannot serve here.
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {},
                                     vk::Extent3D{1, 1, 1}};
    OnGpu([&] {
        runtime->DownloadImage(&image, &readback, {&region, 1});
        rasterizer->Finish();
    });
    readback.Invalidate(0, 4);
    u32 texel = 0;
    std::memcpy(&texel, readback.MappedData(), 4);
    EXPECT_EQ(texel, quarter);
}

// A fast-clear elimination and a depth-stencil copy of views whose first slice lies above their
// last one work on the last slice, which the image holds.
TEST_F(RasterizerFilterTest, SpecialOperationsOnViewsStartingAboveTheirLastSliceTakeTheLastSlice) {
    constexpr u64 surface = GUEST + MiB, cmask = GUEST + 4 * MiB;
    // First slice 6 and last slice 2: only slice 2 is cleared, so layers 0 and 1 keep the guest
    // fill.
    SetColorBuffer(0, ColorTarget(surface, 6, 2, cmask));
    Reg(CB_COLOR_CONTROL) = 2u << 4;
    // Captured and dropped to keep the test output readable; this test does not check the log.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Filter());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FirstTexels(surface, 3), (std::vector<u32>{0x11111111, 0x11111111, 0xFFFFFFFF}));
    ASSERT_TRUE(rasterizer->GetTextureCache().SurfaceMetaInfo(cmask));
    // Only bit 2, which is 0x4, was consumed; slice 6 must not lose a pending clear it never had
    // carried out.
    EXPECT_EQ(rasterizer->GetTextureCache().SurfaceMetaInfo(cmask)->clear_mask, ~0x4u);

    constexpr u64 read_surface = GUEST + 2 * MiB, write_surface = GUEST + 3 * MiB;
    Reg(CB_COLOR_CONTROL) = 0;
    Reg(DB_RENDER_OVERRIDE) = 0x28000000;
    Reg(DB_Z_INFO) = 3;
    Reg(DB_Z_READ_BASE) = static_cast<u32>(read_surface >> 8);
    Reg(DB_Z_WRITE_BASE) = static_cast<u32>(write_surface >> 8);
    Reg(0xA016) = 7 | 7u << 11; // DB_DEPTH_SIZE: 64x64
    Reg(0xA017) = 63;           // DB_DEPTH_SLICE
    Reg(0xA002) = 9 | 1u << 13; // DB_DEPTH_VIEW: slices 9 to 1
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Filter());
    testing::internal::GetCapturedStderr();
    // Makes the GPU execute the recorded copy while the fixture's objects still exist. No texel is
    // compared for this half.
    Finish();
}

// A resolve or depth-stencil copy whose source and destination are one image is skipped: no copy
// reads and writes one image at once.
TEST_F(RasterizerFilterTest, CopiesOntoTheirOwnSurfaceAreSkippedWithOneWarning) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return; // the warnings are given once per process
    }
    constexpr u64 surface = GUEST + MiB;
    std::memset(reinterpret_cast<void*>(surface), 0x5C, 64 * 64 * 4);
    SetColorBuffer(0, ColorTarget(surface, 0, 0));
    SetColorBuffer(1, ColorTarget(surface, 0, 0));
    Reg(CB_COLOR_CONTROL) = 3u << 4;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Filter());
    // The second identical call is skipped as well but must add no second warning.
    EXPECT_FALSE(Filter());
    std::string log = testing::internal::GetCapturedStderr();
    const std::string resolve = "Resolve skipped: source and destination are one surface";
    EXPECT_NE(log.find(resolve), std::string::npos) << log;
    EXPECT_EQ(log.find(resolve, log.find(resolve) + 1), std::string::npos) << log;
    // The skipped resolve leaves the surface with its guest contents.
    EXPECT_EQ(FirstTexels(surface, 1), std::vector<u32>{0x5C5C5C5C});

    // A stencil copy between two stencil surfaces of one depth surface.
    constexpr u64 depth = GUEST + 2 * MiB;
    Reg(CB_COLOR_CONTROL) = 0;
    Reg(DB_RENDER_OVERRIDE) = 0x50000000;
    Reg(DB_Z_INFO) = 3;
    Reg(DB_STENCIL_INFO) = 1;
    Reg(DB_Z_READ_BASE) = static_cast<u32>(depth >> 8);
    Reg(DB_Z_WRITE_BASE) = static_cast<u32>(depth >> 8);
    // The stencil bases differ on purpose: equal ones would make this a normal draw, as the table
    // shows, and the check for a shared image would never be reached. The equal depth bases above
    // are what make source and destination one surface.
    Reg(DB_STENCIL_READ_BASE) = static_cast<u32>((GUEST + 3 * MiB) >> 8);
    Reg(DB_STENCIL_WRITE_BASE) = static_cast<u32>((GUEST + 4 * MiB) >> 8);
    Reg(0xA016) = 7 | 7u << 11;
    Reg(0xA017) = 63;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Filter());
    EXPECT_FALSE(Filter());
    log = testing::internal::GetCapturedStderr();
    const std::string copy = "Depth-stencil copy skipped: source and destination are one surface";
    EXPECT_NE(log.find(copy), std::string::npos) << log;
    EXPECT_EQ(log.find(copy, log.find(copy) + 1), std::string::npos) << log;
    Finish();
}

} // namespace
} // namespace RasterizerTest
