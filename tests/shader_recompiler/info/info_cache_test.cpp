// The shader-cache form of an Info: round trips, and records read back with bad counts, indices or
// codes are rejected without touching the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/serdes.h"
#include "shader_recompiler/info.h"

namespace Shader {
namespace {

// Keeps registered walker code alive and hands out its address.
struct CodeStore {
    // Each block has its own heap storage that is not resized afterwards, so an address handed out
    // stays valid while later blocks are added, until the store is destroyed.
    std::vector<std::unique_ptr<std::vector<u8>>> blocks;

    // Has the callback shape that ReadInfo takes; context must point to a CodeStore. The bytes are
    // copied, so the input buffer may go away after the call.
    static u64 Register(std::span<const u8> code, void* context) {
        auto* self = static_cast<CodeStore*>(context);
        self->blocks.push_back(std::make_unique<std::vector<u8>>(code.begin(), code.end()));
        return reinterpret_cast<u64>(self->blocks.back()->data());
    }
};

// MakeInfo stores this array's address in the Info and WriteInfo later takes the code from there,
// so the array has to outlive every such Info. Static storage guarantees that.
const std::array<u8, 5> kWalkerCode{0x55, 0x48, 0x89, 0xE5, 0xC3};

// Builds a record whose references fill the flat buffer exactly: sixteen user-data dwords, then
// the buffer at 16-19, the image at 20-27, the sampler at 28-31 and the fmask at 32-35, 36 in all.
// With nothing to spare, moving the fmask from 32 to 33 is already enough to make the record
// invalid.
Info MakeInfo() {
    Info info{HwStage::Vs, SwStage::Vertex, 0x42};
    // Bit n of dword_source marks dword n as taken from the flat buffer at dword_offsets[n]: four
    // dwords give 0xF, the eight of an image 0xFF.
    info.buffers.push_back(BufferResource{.dword_offsets = {16, 17, 18, 19}, .dword_source = 0xF});
    info.images.push_back(
        ImageResource{.dword_offsets = {20, 21, 22, 23, 24, 25, 26, 27}, .dword_source = 0xFF});
    info.samplers.push_back(SamplerResource{.dword_offsets = {28, 29, 30, 31},
                                            .dword_source = 0xF,
                                            .forced_edit = SamplerEdit::AnisoOffWithoutLodProbe,
                                            .lod_probe_dword = 31});
    info.fmasks.push_back({32});
    info.ud_mask = 0x3;
    info.has_fetch_shader = 1;
    // The address takes two registers, here 4 and 5, so base 15 would run past the sixteen
    // user-data registers.
    info.fetch_shader_sgpr_base = 4;
    info.tess_consts_dword_offset = 3;
    info.tess_consts_ptr_base = 8;
    info.flat_buffer.resize(36);
    // Distinct values make a shifted or swapped dword show up in the comparison.
    for (u32 i = 0; i < 36; ++i) {
        info.flat_buffer[i] = i * 3;
    }
    info.srt_info.walker_address = reinterpret_cast<u64>(kWalkerCode.data());
    info.srt_info.walker_size = kWalkerCode.size();
    info.srt_info.flat_buf_size_dw = 36;
    return info;
}

std::vector<u8> Write(const Info& info) {
    Serialization::Archive archive;
    Serialization::Writer writer{archive};
    WriteInfo(info, writer);
    return archive.container;
}

TEST(InfoCache, RoundTrip) {
    const Info original = MakeInfo();
    std::vector<u8> bytes = Write(original);
    bytes.push_back(0xEE); // what follows in the cache file
    // The parts are the fixed record, a 64-bit dword count, the flat buffer, the 24-byte srt_info
    // and the walker code: 6368 + 8 + 144 + 24 + 5, plus the trailing byte, is 6550.
    ASSERT_EQ(bytes.size(), InfoPersistentSize + 8 + 36 * 4 + 24 + kWalkerCode.size() + 1);

    CodeStore store;
    Serialization::Archive archive{bytes};
    Serialization::Reader in{archive};
    Info loaded;
    ASSERT_TRUE(ReadInfo(in, loaded, &CodeStore::Register, &store));
    // ReadInfo must stop exactly at the end of its own data, or whatever follows in the cache
    // would be read from the wrong place.
    ASSERT_EQ(in.Remaining(), 1u);
    EXPECT_EQ(in.Take(1)[0], 0xEE);
    // The raw comparison also covers reserved bytes and unused list slots, so it passes only if
    // those have the same content on both sides.
    EXPECT_EQ(std::memcmp(static_cast<const InfoPersistent*>(&loaded),
                          static_cast<const InfoPersistent*>(&original), InfoPersistentSize),
              0);
    EXPECT_EQ(loaded.flat_buffer, original.flat_buffer);
    // The walker lives at its newly registered address.
    ASSERT_EQ(store.blocks.size(), 1u);
    EXPECT_EQ(loaded.srt_info.walker_address, reinterpret_cast<u64>(store.blocks[0]->data()));
    EXPECT_EQ(loaded.srt_info.walker_size, kWalkerCode.size());
    EXPECT_EQ(*store.blocks[0], std::vector<u8>(kWalkerCode.begin(), kWalkerCode.end()));
    // Writing the loaded record again gives the same bytes but for the walker's address.
    bytes.pop_back();
    auto again = Write(loaded);
    // The address is the first field of srt_info, at 6368 + 8 + 144 = 6520. Its eight bytes are
    // copied from the first image because the two Infos point at different copies of the code.
    const size_t address_at = InfoPersistentSize + 8 + 36 * 4;
    std::memcpy(again.data() + address_at, bytes.data() + address_at, 8);
    EXPECT_EQ(again, bytes);
}

TEST(InfoCache, RoundTripWithoutWalker) {
    Info original{HwStage::Fs, SwStage::Fragment, 7};
    original.flat_buffer.assign(16, 5);
    const auto bytes = Write(original);
    Serialization::Archive archive{bytes};
    Serialization::Reader in{archive};
    Info loaded;
    // Without a walker there is no code to register, so a null registrar is accepted. The address
    // is zero on both sides, which lets the rewritten bytes match without patching.
    ASSERT_TRUE(ReadInfo(in, loaded, nullptr, nullptr));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(loaded.srt_info.walker_address, 0u);
    EXPECT_EQ(Write(loaded), bytes);
}

// Returns a patch to be applied later; offset and value are captured by copy. T sets how many
// bytes are overwritten, so callers spell it out to match the field's width. There is no bounds
// check.
template <typename T>
std::function<void(std::vector<u8>&)> PutAt(size_t offset, T value) {
    return [=](std::vector<u8>& bytes) { std::memcpy(bytes.data() + offset, &value, sizeof(T)); };
}

// Each case damages one otherwise valid image, mostly just past a limit: 41 buffers for 40 slots,
// or a walker size of 6 with five bytes left. A failed read must leave the reader, the destination
// and the code store as they were.
TEST(InfoCache, CorruptedRecordsAreRejected) {
    constexpr size_t flat_count_at = InfoPersistentSize;
    // From here, walker_address is at +0, walker_size at +8, flat_buf_size_dw at +16 and a
    // reserved word at +20.
    constexpr size_t srt_at = flat_count_at + 8 + 36 * 4;
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> corrupt;
    } cases[] = {
        {"41 buffers", PutAt<u64>(1600, 41)},
        {"huge image count", PutAt<u64>(5704, u64{1} << 60)},
        {"17 samplers", PutAt<u64>(6288, 17)},
        {"9 fmasks", PutAt<u64>(6312, 9)},
        {"bytes in an unused slot", PutAt<u8>(40, 1)},
        {"buffer index past the flat buffer", PutAt<u16>(16, 36)},
        {"image index past the flat buffer", PutAt<u16>(1608 + 46, 100)},
        {"sampler probe past the flat buffer", PutAt<u16>(5712 + 30, 36)},
        {"fmask descriptor past the flat buffer", PutAt<u16>(6296, 33)},
        {"buffer type 7", PutAt<u8>(32, 7)},
        {"sharp fix 3", PutAt<u8>(35, 3)},
        {"mip mode 3", PutAt<u16>(1608 + 60, 3)},
        {"forced edit 2", PutAt<u8>(5712 + 28, 2)},
        {"reserved byte of a buffer", PutAt<u8>(25, 1)},
        {"reserved word of the record", PutAt<u32>(6364, 1)},
        {"stage 7", PutAt<u32>(6352, 7)},
        {"logical stage 6", PutAt<u32>(6356, 6)},
        {"fetch shader address in the last register", PutAt<u32>(6324, 15)},
        {"tessellation table register past the user data", PutAt<u32>(6348, 15)},
        {"tessellation V# past the user data",
         [](std::vector<u8>& b) {
             // Two fields change together: 104 is the table register value of a new Info,
             // replacing the 8 from MakeInfo, and offset 15 then leaves a single user-data
             // register for the V#.
             PutAt<u32>(6348, 104)(b);
             PutAt<s32>(6344, 15)(b);
         }},
        {"negative tessellation offset", PutAt<s32>(6344, -2)},
        {"user-data register 16 read", PutAt<u32>(6320, 0x3u | 1u << 16)},
        {"user-data register 31 read", PutAt<u32>(6320, 1u << 31)},
        {"fetch shader flag 2", PutAt<u8>(6361, 2)},
        {"xor flag 2", PutAt<u8>(6362, 2)},
        {"dynamic constants flag 2", PutAt<u8>(6363, 2)},
        {"buffer access of a type no buffer access has", PutAt<u32>(28, 0x200 | 0x40)},
        {"buffer written flag 2", PutAt<u8>(33, 2)},
        {"buffer formatted flag 255", PutAt<u8>(34, 255)},
        {"image depth flag 2", PutAt<u8>(1608 + 52, 2)},
        {"image texel-access flag 2", PutAt<u8>(1608 + 57, 2)},
        {"sampler depth-compare flag 2", PutAt<u8>(5712 + 32, 2)},
        {"flat count larger than the input", PutAt<u64>(flat_count_at, u64{1} << 40)},
        {"flat count past the index range", PutAt<u64>(flat_count_at, 0x10000)},
        {"flat size below the user data", PutAt<u32>(srt_at + 16, 15)},
        {"flat size past the index range", PutAt<u32>(srt_at + 16, 0x10000)},
        {"walker larger than the input", PutAt<u64>(srt_at + 8, 6)},
        {"walker size without a walker", PutAt<u64>(srt_at, 0)},
        {"reserved word of srt_info", PutAt<u32>(srt_at + 20, 1)},
        {"truncated", [](std::vector<u8>& b) { b.resize(b.size() - 1); }},
        {"truncated inside the record", [](std::vector<u8>& b) { b.resize(100); }},
    };
    const auto good = Write(MakeInfo());
    for (const Case& c : cases) {
        auto bytes = good;
        c.corrupt(bytes);
        CodeStore store;
        // The destination starts with recognisable values, so a partial load would be noticed
        // below.
        Info loaded{HwStage::Cs, SwStage::Compute, 99};
        loaded.flat_buffer = {1, 2};
        Serialization::Archive archive{bytes};
        Serialization::Reader in{archive};
        EXPECT_FALSE(ReadInfo(in, loaded, &CodeStore::Register, &store)) << c.name;
        // The reader is back at its start, even when the fault lies in the last part of the input.
        EXPECT_EQ(in.Offset(), 0u) << c.name;
        EXPECT_EQ(loaded.pgm_hash, 99u) << c.name;
        EXPECT_EQ(loaded.flat_buffer, (std::vector<u32>{1, 2})) << c.name;
        // Registration has to come after all checks, since code already handed to the registrar
        // would be left behind by a rejected record.
        EXPECT_TRUE(store.blocks.empty()) << c.name;
    }
}

// The same record loads in RoundTrip; only the missing callback makes it fail here, as the walker
// would have no address to run from.
TEST(InfoCache, WalkerCodeNeedsARegistrar) {
    Serialization::Archive archive{Write(MakeInfo())};
    Serialization::Reader in{archive};
    Info loaded;
    EXPECT_FALSE(ReadInfo(in, loaded, nullptr, nullptr));
}

} // namespace
} // namespace Shader
