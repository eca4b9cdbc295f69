// The persistent record is a file format: its field offsets and a whole image built by hand from
// those offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/serdes.h"
#include "shader_recompiler/info.h"

namespace Shader {
namespace {

// Pins the byte layout of the persistent Info record at compile time, then checks at run time that
// WriteInfo produces it. Expected images start as zeros and receive individual fields at literal
// offsets through Put, while PersistentImage supplies the actual bytes, so a moved field, a
// changed enum value or stray padding shows as a difference. The remaining tests cover the
// behaviour the record depends on: bounded lists, moves that leave zeroed slots behind, and the
// split between a resource's identity and its accumulated uses.
static_assert(offsetof(InfoPersistent, buffers) == 0);
// Lists are stored inline, items first and count after them: 40 buffer slots of 40 bytes put the
// count at 1600. Changing a capacity or an element size therefore moves everything behind it.
static_assert(offsetof(InfoPersistent, buffers.count) == 1600);
static_assert(offsetof(InfoPersistent, images) == 1608);
static_assert(offsetof(InfoPersistent, images.count) == 5704);
static_assert(offsetof(InfoPersistent, samplers) == 5712);
static_assert(offsetof(InfoPersistent, samplers.count) == 6288);
static_assert(offsetof(InfoPersistent, fmasks) == 6296);
// Eight two-byte entries end at 6312, and the eight-byte count brings the next field to 6320.
static_assert(offsetof(InfoPersistent, fmasks.count) == 6312);
static_assert(offsetof(InfoPersistent, ud_mask) == 6320);
static_assert(offsetof(InfoPersistent, fetch_shader_sgpr_base) == 6324);
static_assert(offsetof(InfoPersistent, extra_shared_memory) == 6328);
// The hash is eight-byte aligned, which leaves 6332-6335 between it and the preceding 32-bit
// field. Those bytes are part of the image and are expected to be zero.
static_assert(offsetof(InfoPersistent, pgm_hash) == 6336);
static_assert(offsetof(InfoPersistent, tess_consts_dword_offset) == 6344);
static_assert(offsetof(InfoPersistent, tess_consts_ptr_base) == 6348);
static_assert(offsetof(InfoPersistent, stage) == 6352);
static_assert(offsetof(InfoPersistent, sw_stage) == 6356);
static_assert(offsetof(InfoPersistent, rt_export_mask) == 6360);
static_assert(offsetof(InfoPersistent, has_fetch_shader) == 6361);
static_assert(offsetof(InfoPersistent, uses_bitwise_xor) == 6362);
static_assert(offsetof(InfoPersistent, reads_dynamic_constants) == 6363);
// The last flag is at 6363; a reserved word at 6364 rounds the record up to 6368, a multiple of
// eight.
static_assert(sizeof(InfoPersistent) == 6368);

// Bytes 25-27 lie between dword_source and the 32-bit used_types at 28. They are reserved, and a
// non-zero value there makes ReadInfo reject the record.
static_assert(offsetof(BufferResource, dword_offsets) == 16 &&
              offsetof(BufferResource, dword_source) == 24 &&
              offsetof(BufferResource, is_written) == 33 &&
              offsetof(BufferResource, is_formatted) == 34 &&
              offsetof(BufferResource, sharp_fix) == 35);
static_assert(offsetof(ImageResource, dword_offsets) == 32 &&
              offsetof(ImageResource, is_atomic) == 53 && offsetof(ImageResource, is_array) == 54 &&
              offsetof(ImageResource, is_written) == 55 &&
              offsetof(ImageResource, is_128bit) == 56 &&
              offsetof(ImageResource, is_texel_access) == 57);
static_assert(offsetof(SamplerResource, dword_offsets) == 16 &&
              offsetof(SamplerResource, dword_source) == 24);

static_assert(offsetof(PersistentSrtInfo, walker_size) == 8 &&
              offsetof(PersistentSrtInfo, flat_buf_size_dw) == 16);
static_assert(offsetof(UserDataSnapshot, user_data) == 8 &&
              offsetof(UserDataSnapshot, user_data_count) == 16 &&
              offsetof(UserDataSnapshot, flat_buffer) == 24 &&
              offsetof(UserDataSnapshot, flat_buffer_count) == 32 &&
              offsetof(UserDataSnapshot, code_base) == 40);

// The 64 bytes from ud_regs to buf_offsets hold sixteen dwords, as many as there are user-data
// registers.
static_assert(offsetof(PushData, ud_regs) == 16 && offsetof(PushData, buf_offsets) == 80 &&
              offsetof(PushData, motion_param) == 120 && offsetof(PushData, scene_size) == 124);
static_assert(offsetof(Backend::Bindings, buffer_slot) == 4 &&
              offsetof(Backend::Bindings, user_data_slot) == 8);

// Copies the value in host byte order. T must have the width of the field and offset + sizeof(T)
// must stay within the image, as nothing checks it.
template <typename T>
void Put(std::vector<u8>& image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof(T));
}

// WriteInfo puts the fixed record first, so cutting the archive to InfoPersistentSize drops the
// flat buffer, srt_info and walker code that follow.
std::vector<u8> PersistentImage(const Info& info) {
    Serialization::Archive archive;
    Serialization::Writer writer{archive};
    WriteInfo(info, writer);
    archive.container.resize(InfoPersistentSize);
    return archive.container;
}

TEST(InfoLayout, NewRecordImage) {
    const Info info{HwStage::Fs, SwStage::Fragment, 0x1122334455667788ULL};
    std::vector<u8> expected(InfoPersistentSize, 0);
    // Three fields of a new record are non-zero: the hash, the tessellation offset of -1 and its
    // table register of 104. Both Fragment stage codes are zero and need no entry.
    Put<u64>(expected, 6336, 0x1122334455667788ULL);
    Put<s32>(expected, 6344, -1);
    Put<u32>(expected, 6348, 104);
    EXPECT_EQ(PersistentImage(info), expected);
}

TEST(InfoLayout, FilledRecordImage) {
    Info info{HwStage::Cs, SwStage::Compute, 0xCAFEF00D12345678ULL};
    BufferResource buffer;
    buffer.inline_dwords = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // Dword 2 has no flat-buffer source, so its offset is NoDwordOffset, stored as 0xFFFF, and bit
    // 2 of 0b1011 is clear.
    buffer.dword_offsets = {16, 17, NoDwordOffset, 19};
    buffer.dword_source = 0b1011;
    buffer.used_types = 0x600;
    buffer.buffer_type = BufferType::ReadConstBuffer;
    buffer.is_written = 1;
    buffer.sharp_fix = SharpFix::OrDword1;
    buffer.sharp_fix_value = 0x80000000;
    // A default entry goes first so that the filled one lands in slot 1, which also tests the
    // 40-byte stride. Slot 0 is expected to be all zeros.
    info.buffers.push_back(BufferResource{});
    info.buffers.push_back(buffer);

    ImageResource image;
    image.inline_dwords[7] = 0xDEADBEEF;
    // This index need not exist in a flat buffer: the record is written here and not read back, so
    // the values are chosen to be easy to find in the image.
    image.dword_offsets[7] = 0x1234;
    image.dword_source = 0x80;
    image.is_depth = 1;
    image.is_128bit = 1;
    image.fixed_mip = 3;
    image.mip_mode = MipMode::Fixed;
    image.kind = ImageKind::CubeAsArray;
    info.images.push_back(image);

    SamplerResource sampler;
    sampler.inline_dwords[0] = 0xA5A5A5A5;
    sampler.dword_offsets[3] = 20;
    sampler.dword_source = 1;
    sampler.forced_edit = SamplerEdit::AnisoOffWithoutLodProbe;
    sampler.lod_probe_dword = 21;
    sampler.is_depth_compare = 1;
    info.samplers.push_back(sampler);

    info.fmasks.push_back({24});
    info.fmasks.push_back({28});
    info.ud_mask = 0x8001;
    info.fetch_shader_sgpr_base = 2;
    info.extra_shared_memory = 4096;
    info.tess_consts_dword_offset = 6;
    info.tess_consts_ptr_base = 4;
    info.rt_export_mask = 0x81;
    info.has_fetch_shader = 1;
    info.uses_bitwise_xor = 1;
    info.reads_dynamic_constants = 1;

    std::vector<u8> expected(InfoPersistentSize, 0);
    const size_t b1 = 40; // second buffer record
    for (u32 i = 0; i < 4; ++i) {
        // Gives 0x11111111 for i = 0 up to 0x44444444 for i = 3, the inline dwords set above.
        Put<u32>(expected, b1 + 4 * i, 0x11111111u * (i + 1));
    }
    Put<u16>(expected, b1 + 16, 16);
    Put<u16>(expected, b1 + 18, 17);
    Put<u16>(expected, b1 + 20, 0xFFFF);
    Put<u16>(expected, b1 + 22, 19);
    Put<u8>(expected, b1 + 24, 0b1011);
    Put<u32>(expected, b1 + 28, 0x600);
    Put<u8>(expected, b1 + 32, 1);
    Put<u8>(expected, b1 + 33, 1);
    // Byte 34, is_formatted, is skipped because it was left at zero; the next entry is sharp_fix
    // at 35.
    Put<u8>(expected, b1 + 35, 1);
    Put<u32>(expected, b1 + 36, 0x80000000);
    Put<u64>(expected, 1600, 2);

    const size_t i0 = 1608;
    Put<u32>(expected, i0 + 28, 0xDEADBEEF);
    // The offsets start at 32 with two bytes each, so entry 7 is at 32 + 7 * 2 = 46.
    Put<u16>(expected, i0 + 46, 0x1234);
    Put<u8>(expected, i0 + 48, 0x80);
    Put<u8>(expected, i0 + 52, 1);
    Put<u8>(expected, i0 + 56, 1);
    Put<u8>(expected, i0 + 58, 3);
    // Enum values are part of the format: MipMode::Fixed is stored as 2 in two bytes and
    // ImageKind::CubeAsArray as 3 in one. Renumbering either would change the meaning of saved
    // records.
    Put<u16>(expected, i0 + 60, 2);
    Put<u8>(expected, i0 + 62, 3);
    Put<u64>(expected, 5704, 1);

    const size_t s0 = 5712;
    Put<u32>(expected, s0, 0xA5A5A5A5);
    Put<u16>(expected, s0 + 22, 20);
    Put<u8>(expected, s0 + 24, 1);
    // The stored code of AnisoOffWithoutLodProbe.
    Put<u8>(expected, s0 + 28, 4);
    Put<u16>(expected, s0 + 30, 21);
    Put<u8>(expected, s0 + 32, 1);
    Put<u64>(expected, 6288, 1);

    Put<u16>(expected, 6296, 24);
    Put<u16>(expected, 6298, 28);
    Put<u64>(expected, 6312, 2);
    Put<u32>(expected, 6320, 0x8001);
    Put<u32>(expected, 6324, 2);
    Put<u32>(expected, 6328, 4096);
    Put<u64>(expected, 6336, 0xCAFEF00D12345678ULL);
    Put<s32>(expected, 6344, 6);
    Put<u32>(expected, 6348, 4);
    // Cs is stored as 6 and Compute as 5, the highest codes the reader accepts, since 7 and 6 are
    // rejected.
    Put<u32>(expected, 6352, 6);
    Put<u32>(expected, 6356, 5);
    Put<u8>(expected, 6360, 0x81);
    Put<u8>(expected, 6361, 1);
    Put<u8>(expected, 6362, 1);
    Put<u8>(expected, 6363, 1);

    const auto actual = PersistentImage(info);
    // Comparing byte by byte stops at the first difference and reports its offset, which can be
    // looked up in the assertions above.
    for (size_t i = 0; i < InfoPersistentSize; ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "byte " << i;
    }
}

TEST(InfoLayout, ListsHaveFixedCapacity) {
    Info info;
    for (size_t i = 0; i < BufferResourceList::capacity(); ++i) {
        info.buffers.push_back({});
    }
    // A full list throws instead of growing, because its storage lies inside the record.
    EXPECT_THROW(info.buffers.push_back({}), std::bad_alloc);
    for (size_t i = 0; i < FMaskResourceList::capacity(); ++i) {
        info.fmasks.push_back({});
    }
    EXPECT_THROW(info.fmasks.push_back({}), std::bad_alloc);
    // The failed push_back calls must not have changed the counts.
    EXPECT_EQ(info.buffers.size(), 40u);
    EXPECT_EQ(info.fmasks.size(), 8u);
}

TEST(InfoLayout, PublishingMovesTheListsAndCopiesTheScalars) {
    Info compiled{HwStage::Vs, SwStage::Vertex, 77};
    compiled.buffers.push_back(BufferResource{.used_types = 0x200});
    compiled.images.push_back(ImageResource{.is_array = 1});
    compiled.ud_mask = 0x30;
    compiled.uses_bitwise_xor = 1;
    Info program;
    // Both sides are cast to the base so that just the persistent part is assigned; members that
    // Info adds, such as flat_buffer, stay with compiled.
    static_cast<InfoPersistent&>(program) = std::move(static_cast<InfoPersistent&>(compiled));
    EXPECT_EQ(program.buffers.size(), 1u);
    EXPECT_EQ(program.buffers[0].used_types, 0x200u);
    EXPECT_EQ(program.images[0].is_array, 1);
    EXPECT_EQ(program.ud_mask, 0x30u);
    EXPECT_EQ(program.pgm_hash, 77u);
    EXPECT_EQ(program.stage, HwStage::Vs);
    EXPECT_EQ(program.uses_bitwise_xor, 1);
    EXPECT_TRUE(compiled.buffers.empty());
    EXPECT_TRUE(compiled.images.empty());
    // The emptied lists are zero again, so the moved-from record's image stays deterministic.
    EXPECT_EQ(compiled.buffers.items[0].used_types, 0u);
}

TEST(InfoLayout, SameResourceAndMerge) {
    BufferResource a{.dword_offsets = {0, 1, 2, 3}, .dword_source = 0xF, .used_types = 0x200};
    BufferResource b = a;
    b.used_types = 0x400;
    b.is_written = 1;
    // Different used_types and is_written do not make a different resource: they describe uses,
    // which MergeUse combines, here 0x200 | 0x400 = 0x600.
    EXPECT_TRUE(a.IsSameResource(b));
    a.MergeUse(b);
    EXPECT_EQ(a.used_types, 0x600u);
    EXPECT_EQ(a.is_written, 1);
    // A sharp fix changes the descriptor itself, so it belongs to the identity and such entries
    // must not be merged.
    b.sharp_fix = SharpFix::AddCodeBase;
    EXPECT_FALSE(a.IsSameResource(b));

    ImageResource x{.is_array = 1};
    ImageResource y = x;
    y.is_atomic = 1;
    y.is_depth = 1; // not part of the identity
    EXPECT_TRUE(x.IsSameResource(y));
    x.MergeUse(y);
    EXPECT_EQ(x.is_atomic, 1);
    // The way the mip is chosen separates two images, unlike the atomic flag merged above.
    y.mip_mode = MipMode::ShaderSelects;
    EXPECT_FALSE(x.IsSameResource(y));
}

} // namespace
} // namespace Shader
