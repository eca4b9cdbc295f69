// The stored forms of the pipeline cache: key blobs byte for byte, meta blobs read back whole, and
// the blobs a reader must refuse (cut short anywhere, counts out of range, bad flag text, walker
// code without its seal or longer than the blob), with walker code installed only once all checks
// pass.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/runtime_info.h"
#include "video_core/cache_seal.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace {

using namespace Vulkan;
using Shader::HwStage;
using Shader::SwStage;

// Copying the bytes avoids any need for `offset` to be aligned. Nothing checks the range, so the
// caller must know that `offset + sizeof(T)` lies within the blob.
template <typename T>
T ReadAt(const std::vector<u8>& blob, size_t offset) {
    T value{};
    std::memcpy(&value, blob.data() + offset, sizeof(T));
    return value;
}

// The width written is that of T, which is deduced from the value unless given. Callers therefore
// write `u64{...}` or `WriteAt<u32>` where a literal alone would have another width and change too
// few or too many bytes.
template <typename T>
void WriteAt(std::vector<u8>& blob, size_t offset, T value) {
    std::memcpy(blob.data() + offset, &value, sizeof(T));
}

// The tcs and discard code are filled in while the tes code stays empty, so a round trip covers
// shaders that are present as well as one that is absent.
GraphicsPipeline::SerializationSupport SupportWithInputs() {
    GraphicsPipeline::SerializationSupport sdata{};
    sdata.vertex_attributes.push_back({0, 0, vk::Format::eR32G32B32A32Sfloat, 0});
    sdata.vertex_attributes.push_back({1, 1, vk::Format::eR8G8B8A8Unorm, 16});
    sdata.vertex_bindings.push_back({0, 16, vk::VertexInputRate::eVertex});
    sdata.vertex_divisors.push_back({1, 4});
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e4;
    sdata.multisample_state.alphaToCoverageEnable = VK_TRUE;
    sdata.tcs_spirv = {0x07230203, 1, 2};
    sdata.discard_spirv = {0x07230203};
    return sdata;
}

// A key a draw could make: triangles, one sample, no target.
GraphicsPipelineKey SomeKey() {
    GraphicsPipelineKey key{};
    key.stage_hash[0] = 0x1111;
    key.stage_hash[3] = 0x3333;
    key.raster_bits = static_cast<u32>(AmdGpu::PrimitiveType::TriangleList);
    // Both counts must be set, because a key with zero samples or zero depth samples is refused on
    // read. The cases that change one field rely on this key being acceptable otherwise.
    key.samples = 1;
    key.depth_samples = 1;
    return key;
}

// The key reader starts after the two header words, so they are consumed here first; their values
// are not compared. A blob too short for the header fails at the first `Pod` and never reaches the
// key reader.
bool ReadsGraphics(std::vector<u8> blob, GraphicsPipeline::SerializationSupport& sdata) {
    Serialization::Archive archive{std::move(blob)};
    Serialization::Reader in{archive};
    u32 version = 0, type = 0;
    GraphicsPipelineKey key{};
    return in.Pod(version) && in.Pod(type) && ReadGraphicsKeyBlob(in, key, sdata);
}

TEST(StoredRecords, ComputeKeyBlobIsSixteenBytes) {
    const std::vector<u8> blob = ComputeKeyBlob(0x0123456789abcdefull);
    // Two 32-bit words and the 64-bit hash: 4 + 4 + 8. The second word tells the kinds apart, 1
    // for compute and 0 for graphics.
    ASSERT_EQ(blob.size(), 16u);
    EXPECT_EQ(ReadAt<u32>(blob, 0), 5u);
    EXPECT_EQ(ReadAt<u32>(blob, 4), 1u);
    EXPECT_EQ(ReadAt<u64>(blob, 8), 0x0123456789abcdefull);
}

TEST(StoredRecords, GraphicsKeyBlobWithoutAuxiliaryShadersIs1608Bytes) {
    GraphicsPipeline::SerializationSupport sdata{};
    sdata.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e1;
    const GraphicsPipelineKey key = SomeKey();
    const std::vector<u8> blob = GraphicsKeyBlob(key, sdata);
    // The sum is 8 for the header, 352 for the key, 1176 for the vertex input, 48 for the
    // multisample state and 3 x 8 for the lengths of the auxiliary shaders.
    ASSERT_EQ(blob.size(), 1608u);
    EXPECT_EQ(ReadAt<u32>(blob, 0), 5u);
    EXPECT_EQ(ReadAt<u32>(blob, 4), 0u);
    // The key is stored as its plain memory image, padding included, so moving or resizing a field
    // changes the stored format.
    EXPECT_EQ(std::memcmp(blob.data() + 8, &key, sizeof(key)), 0);
    // The multisample state's image: structure type 24, null pointers, one sample.
    EXPECT_EQ(ReadAt<u32>(blob, 360 + 1176), 24u);
    EXPECT_EQ(ReadAt<u64>(blob, 360 + 1176 + 8), 0u);
    EXPECT_EQ(ReadAt<u32>(blob, 360 + 1176 + 20), 1u);
    EXPECT_EQ(ReadAt<u64>(blob, 360 + 1176 + 32), 0u);
    // The lengths start at 360 + 1176 + 48 = 1584. An absent shader is a zero length with no words
    // after it.
    for (size_t count = 0; count < 3; ++count) {
        EXPECT_EQ(ReadAt<u64>(blob, 1584 + 8 * count), 0u);
    }
}

TEST(StoredRecords, GraphicsKeyBlobReadsBackWholeAndRefusesEveryCut) {
    const GraphicsPipeline::SerializationSupport written = SupportWithInputs();
    const std::vector<u8> blob = GraphicsKeyBlob(SomeKey(), written);
    GraphicsPipeline::SerializationSupport read{};
    ASSERT_TRUE(ReadsGraphics(blob, read));
    EXPECT_EQ(read.vertex_attributes.size(), 2u);
    EXPECT_EQ(read.vertex_attributes[1].offset, 16u);
    EXPECT_EQ(read.vertex_divisors[0].divisor, 4u);
    EXPECT_EQ(read.multisample_state.rasterizationSamples, vk::SampleCountFlagBits::e4);
    EXPECT_TRUE(read.multisample_state.alphaToCoverageEnable);
    EXPECT_EQ(read.tcs_spirv, written.tcs_spirv);
    EXPECT_TRUE(read.tes_spirv.empty());
    EXPECT_EQ(read.discard_spirv, written.discard_spirv);
    // The loop runs from the empty blob to one byte short of the whole, so a missing last byte of
    // the final shader must be noticed too.
    for (size_t size = 0; size < blob.size(); ++size) {
        GraphicsPipeline::SerializationSupport cut{};
        EXPECT_FALSE(ReadsGraphics({blob.begin(), blob.begin() + size}, cut)) << size;
    }
}

TEST(StoredRecords, GraphicsKeyBlobsOutOfRangeAreRefused) {
    const std::vector<u8> good = GraphicsKeyBlob(SomeKey(), SupportWithInputs());
    // The 8-byte header and the 352-byte key come first.
    constexpr size_t Support = 360;
    constexpr size_t Multisample = Support + 1176;
    struct Case {
        const char* what;
        size_t offset;
        u32 value;
    };
    // Each case changes one word of a good blob, so the refusal must come from that word. The
    // counts follow room for 32 entries: 32 attributes of 16 bytes end at 512, 32 bindings of 12
    // bytes end at 904 and 32 divisors of 8 bytes end at 1168. A count of 33 would run past its
    // array.
    const Case cases[] = {
        {"33 attributes", Support + 512, 33},
        {"33 bindings", Support + 904, 33},
        {"33 divisors", Support + 1168, 33},
        {"another structure type", Multisample, 25},
        {"flags", Multisample + 16, 1},
        {"3 samples", Multisample + 20, 3},
        {"128 samples", Multisample + 20, 128},
        {"sample shading 2", Multisample + 24, 2},
        {"alpha to coverage 2", Multisample + 40, 2},
        {"alpha to one 7", Multisample + 44, 7},
    };
    for (const Case& c : cases) {
        std::vector<u8> blob = good;
        WriteAt(blob, c.offset, c.value);
        GraphicsPipeline::SerializationSupport read{};
        EXPECT_FALSE(ReadsGraphics(blob, read)) << c.what;
    }
    // Stored pointers never reach the driver.
    std::vector<u8> blob = good;
    // Unlike the fields above, a changed pointer does not cause a refusal: the blob is read and
    // the pointer comes back null.
    WriteAt(blob, Multisample + 8, u64{0xdeadbeef});
    WriteAt(blob, Multisample + 32, u64{0xfeedface});
    GraphicsPipeline::SerializationSupport read{};
    ASSERT_TRUE(ReadsGraphics(blob, read));
    EXPECT_EQ(read.multisample_state.pNext, nullptr);
    EXPECT_EQ(read.multisample_state.pSampleMask, nullptr);
}

// A stored key reaches the pipeline constructor as it is: a field no draw's key can hold is
// refused on read rather than overrunning the constructor's arrays or stopping a translation.
TEST(StoredRecords, GraphicsKeyFieldsNoDrawCanMakeAreRefused) {
    // This key fills many fields with large or unusual values that must still be accepted, so that
    // the checks behind the refusals below cannot simply be too strict.
    GraphicsPipelineKey busy = SomeKey();
    busy.target_count = 8;
    busy.control_points = 32;
    busy.samples = 16;
    busy.depth_samples = 4;
    // A zero is accepted for a single target here, although the key's own `samples` may not be
    // zero.
    busy.target_samples = {0, 1, 2, 4, 8, 16, 1, 1};
    // Factors 13, 19 and 20 pass while 11 and 12 are refused below, so a plain upper bound is not
    // enough. The last term sets bits 29 and 30, which the cases below set one at a time.
    busy.blend[7] = 4u | 3u << 5 | 20u << 8 | 13u << 16 | 4u << 21 | 19u << 24 | 3u << 29;
    busy.write_mask[7] = 0xF;
    busy.rop3 = static_cast<u32>(AmdGpu::ColorControl::LogicOp::PatternXor);
    busy.depth_bits = 0xF;
    // The primitive takes the low five bits, the polygon mode the next two and three flags bits 7
    // to 9. Bit 10 is then the first that must be clear, as a case below checks.
    busy.raster_bits = static_cast<u32>(AmdGpu::PrimitiveType::Polygon) | 2u << 5 | 0x7u << 7;
    busy.attrib_format[0] = vk::Format::eR32G32B32A32Sfloat;
    busy.motion_output = 1;
    busy.target_mask = 0xFF;
    GraphicsPipeline::SerializationSupport read{};
    ASSERT_TRUE(ReadsGraphics(GraphicsKeyBlob(busy, SupportWithInputs()), read));

    constexpr size_t Key = 8;
    struct Case {
        const char* what;
        size_t offset;
        u32 value;
        // Fields differ in width, and the write must not spill over. The sample count at 320 and
        // the depth sample count at 321 are one byte each, so a four-byte write to the first would
        // also zero the second and hide which check refused the key.
        size_t bytes;
    };
    // The base key has no targets, yet bad values in target slots 0, 1 and 2 must be refused: the
    // slots are checked whether or not `target_count` covers them.
    const Case cases[] = {
        {"9 targets", Key + 180, 9, 4},
        {"33 control points", Key + 176, 33, 4},
        {"no samples", Key + 320, 0, 1},
        {"no depth samples", Key + 321, 0, 1},
        {"3 depth samples", Key + 321, 3, 1},
        {"32 samples", Key + 320, 32, 1},
        {"5 samples in target 2", Key + 324, 5, 1},
        {"logic op 0x12", Key + 316, 0x12, 4},
        {"depth bits past the clamp bit", Key + 340, 0x10, 4},
        {"no primitive", Key + 344, 0, 4},
        {"line loop", Key + 344, 18, 4},
        {"primitive 7", Key + 344, 7, 4},
        {"polygon mode 3", Key + 344, 4 | 3u << 5, 4},
        {"raster bit 10", Key + 344, 4 | 1u << 10, 4},
        {"blend factor 11", Key + 248 + 4, 11u | 1u << 30, 4},
        {"blend function 5", Key + 248 + 4, 5u << 5, 4},
        {"separate alpha factor 12", Key + 248 + 4, 12u << 16 | 1u << 29, 4},
        {"write mask bit 4", Key + 280, 0x10, 4},
        {"target data format 63", Key + 184, 63, 4},
        {"target format bit 17", Key + 184, 1u << 17, 4},
        {"padding0", Key + 330, 1, 2},
        {"padding1", Key + 348, 1, 4},
        {"motion output 2", Key + 336, 2, 4},
        {"target mask bit 8", Key + 332, 0x100, 4},
        {"a compute stage", Key + 40, 0x77, 4},
        {"attribute format 0x7fff0000", Key + 48, 0x7fff0000, 4},
    };
    const std::vector<u8> good = GraphicsKeyBlob(SomeKey(), SupportWithInputs());
    for (const Case& c : cases) {
        std::vector<u8> blob = good;
        // Copying the first `bytes` bytes of a u32 takes its low part on a little-endian machine,
        // so 32 written as one byte is 0x20.
        std::memcpy(blob.data() + c.offset, &c.value, c.bytes);
        GraphicsPipeline::SerializationSupport refused{};
        EXPECT_FALSE(ReadsGraphics(blob, refused)) << c.what;
    }
}

// Only the Cs and Vs stages are used by these tests; anything other than Cs is treated as a vertex
// stage.
SwStage SwOf(HwStage hw) {
    return hw == HwStage::Cs ? SwStage::Compute : SwStage::Vertex;
}

// A compute stage's record, with walker code when `code` is not empty.
struct MetaFixture {
    explicit MetaFixture(std::vector<u8> code_ = {}, HwStage hw = HwStage::Cs)
        : code{std::move(code_)}, info{hw, SwOf(hw), 0xabc0}, runtime{SwOf(hw), hw} {
        info.flat_buffer.resize(Shader::NumUserDataRegs);
        if (!code.empty()) {
            // The address points into this fixture's own `code` buffer, so the vector must not be
            // resized afterwards, and a copied fixture would still refer to the first one's bytes.
            info.srt_info.walker_address = reinterpret_cast<u64>(code.data());
            info.srt_info.walker_size = code.size();
        }
    }
    // The specialization is built anew on each call, so a test may change `runtime` or `info`
    // after construction and find the change in the next blob.
    std::vector<u8> Blob(u64 permutation = 2) {
        Shader::StageSpecialization spec{info, runtime, profile, {}};
        return ShaderMetaBlob(info, spec, PermutationHash(info.pgm_hash, permutation),
                              permutation);
    }

    // Declared first so that it is initialized first; the constructor body then takes its address
    // and size.
    std::vector<u8> code;
    Shader::Info info;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile{};
};

// Records what it is asked to install.
std::vector<std::vector<u8>> installed;
// The bytes are copied, so the record outlives the archive they came from. The returned address is
// a marker that a test looks for in the loaded info; nothing here runs code at it.
u64 RecordInstall(std::span<const u8> code) {
    installed.emplace_back(code.begin(), code.end());
    return 0x5000;
}

// `spec` points to the `info` beside it, so the two must stay in one object: a copy of this struct
// would not have a `spec` pointing to its own `info`.
struct MetaRead {
    bool ok;
    Shader::Info info;
    Shader::StageSpecialization spec;
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    u64 permutation = 0;
};

// The loader gets `RecordInstall` as its installer, so a test sees exactly which code would have
// been installed.
MetaRead ReadMeta(std::vector<u8> blob) {
    MetaRead read{};
    Serialization::Archive archive{std::move(blob)};
    read.ok = LoadShaderMeta(archive, read.info, read.fetch, read.spec, read.permutation,
                             &RecordInstall);
    return read;
}

TEST(StoredRecords, MetaBlobReadsBackItsStageAndRefusesEveryCut) {
    installed.clear();
    MetaFixture fixture;
    const std::vector<u8> blob = fixture.Blob();
    // The header is 24 bytes: two 32-bit versions, the permutation's hash at 8 and its index at
    // 16. The index 2 is the default of `Blob`.
    EXPECT_EQ(ReadAt<u32>(blob, 0), 7u);
    EXPECT_EQ(ReadAt<u32>(blob, 4), CurrentShaderBinaryVersion());
    EXPECT_EQ(ReadAt<u64>(blob, 8), PermutationHash(0xabc0, 2));
    EXPECT_EQ(ReadAt<u64>(blob, 16), 2u);
    const MetaRead read = ReadMeta(blob);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.permutation, 2u);
    EXPECT_EQ(read.info.pgm_hash, 0xabc0u);
    // Without walker code the address stays zero and the installer is not called.
    EXPECT_EQ(read.info.srt_info.walker_address, 0u);
    EXPECT_EQ(read.spec.info, &read.info);
    EXPECT_FALSE(read.fetch.has_value());
    EXPECT_TRUE(installed.empty());
    for (size_t size = 0; size < blob.size(); ++size) {
        EXPECT_FALSE(ReadMeta({blob.begin(), blob.begin() + size}).ok) << size;
    }
}

TEST(StoredRecords, MetaBlobsOfAnotherVersionBadFlagTextOrAnIndexPastTheBoundAreRefused) {
    const std::vector<u8> good = MetaFixture{}.Blob();
    // Header, bindings (12), runtime information (280), then the text's length and characters.
    constexpr size_t Text = 24 + 12 + 280;
    // This pins the offset, 316, by the length found there. If an earlier section changes size,
    // the test stops here instead of altering unrelated bytes below.
    ASSERT_EQ(ReadAt<u64>(good, Text), 128u);
    std::vector<u8> blob = good;
    WriteAt<u32>(blob, 0, 6);
    EXPECT_FALSE(ReadMeta(blob).ok) << "meta version";
    blob = good;
    WriteAt<u32>(blob, 4, CurrentShaderBinaryVersion() + 16);
    EXPECT_FALSE(ReadMeta(blob).ok) << "shader binary version";
    blob = good;
    // The length takes eight bytes, so the characters lie at 324 to 451 and this changes the last
    // one. A check that stopped before the end of the text would miss it.
    blob[Text + 8 + 127] = '2';
    EXPECT_FALSE(ReadMeta(blob).ok) << "flag text";
    // A permutation index past any a program grows to would make the loader grow its list so far.
    blob = good;
    // The bound itself is allowed and one more is not. Only the index changes, while the hash at
    // offset 8 is still the one for index 2, so the two results differ by the bound alone.
    WriteAt<u64>(blob, 16, MaxStoredPermutation);
    EXPECT_TRUE(ReadMeta(blob).ok);
    WriteAt<u64>(blob, 16, MaxStoredPermutation + 1);
    EXPECT_FALSE(ReadMeta(blob).ok) << "permutation index";
}

TEST(StoredRecords, VertexStagesThatRewriteTheirDepthRangeAreNeverTaken) {
    MetaFixture fixture{{}, HwStage::Vs};
    // The plain vertex stage must be accepted first; otherwise the refusal below could come from
    // the stage and not from the flag.
    ASSERT_TRUE(ReadMeta(fixture.Blob()).ok);
    fixture.runtime.hw_info.vs.emulate_depth_negative_one_to_one = 1;
    EXPECT_FALSE(ReadMeta(fixture.Blob()).ok);
}

TEST(StoredRecords, WalkerCodeIsInstalledOnlyWithItsSeal) {
    // These bytes serve only as data to store, compare and alter.
    const std::vector<u8> code = {0x55, 0x48, 0x89, 0xe5, 0x5d, 0xc3};
    MetaFixture fixture{code};
    const std::vector<u8> good = fixture.Blob();
    // Guards the iterator arithmetic below, which would step before the start of a shorter blob.
    ASSERT_GE(good.size(), Storage::SealSize + code.size());
    // The code follows its 24-byte record; the seal follows the code.
    EXPECT_TRUE(std::equal(code.begin(), code.end(),
                           good.end() - Storage::SealSize - code.size()));

    installed.clear();
    const MetaRead read = ReadMeta(good);
    ASSERT_TRUE(read.ok);
    // The code must arrive once and unchanged, without the seal or the record around it.
    EXPECT_EQ(installed, std::vector<std::vector<u8>>{code});
    // The loaded address is what the installer returned, not the address of the fixture's buffer.
    EXPECT_EQ(read.info.srt_info.walker_address, 0x5000u);

    struct Case {
        const char* what;
        std::vector<u8> blob;
    };
    std::vector<Case> cases;
    // The code is still whole here; only the seal after it is gone.
    cases.push_back({"no seal", {good.begin(), good.end() - Storage::SealSize}});
    cases.push_back({"seal cut short", {good.begin(), good.end() - 1}});
    std::vector<u8> wrong = good;
    // One flipped bit in the seal's last byte shows that the seal is compared to its end.
    wrong.back() ^= 1;
    cases.push_back({"wrong seal", wrong});
    std::vector<u8> changed = good;
    // This is the last byte of the code, just before the seal, which stays as it was. The seal
    // must therefore cover the code up to its final byte.
    changed[good.size() - Storage::SealSize - 1] ^= 0x80;
    cases.push_back({"code changed", changed});
    std::vector<u8> longer = good;
    // The record is the 24 bytes before the code, and the word at its offset 8 is the code's
    // length. Setting it to the size of the whole blob claims more than can remain after the
    // header and the other sections.
    const size_t record = good.size() - Storage::SealSize - code.size() - 24;
    WriteAt<u64>(longer, record + 8, good.size());
    cases.push_back({"walker longer than the blob", longer});
    for (const Case& c : cases) {
        // Cleared for each case, so that code installed by an earlier one cannot be taken for this
        // one's.
        installed.clear();
        EXPECT_FALSE(ReadMeta(c.blob).ok) << c.what;
        // A refusal alone is not enough: the installer must not have been called before the
        // failing check.
        EXPECT_TRUE(installed.empty()) << c.what;
    }
}

TEST(StoredRecords, BlobNamesAndTheShaderBinaryVersion) {
    // Hashes are written as 0x and sixteen lowercase hex digits, padded with zeros, so names have
    // a fixed hash width. The prefixes g_ and c_ keep graphics and compute keys apart even for
    // equal hashes.
    EXPECT_EQ(GraphicsKeyBlobName(0xab), "g_0x00000000000000ab");
    EXPECT_EQ(ComputeKeyBlobName(0x1234), "c_0x0000000000001234");
    EXPECT_EQ(StageMetaBlobName(0xffffffffffffffffull), "0xffffffffffffffff");
    // The permutation index follows the program hash, so the binaries of one program get different
    // names.
    EXPECT_EQ(StageBinaryBlobName(0x10, 3), "0x0000000000000010_3");
    // Pins the number stored at offset 4 of a meta blob. Blobs written under another number may be
    // refused, so a change to it has to be made here as well.
    EXPECT_EQ(CurrentShaderBinaryVersion(), 7u);
}

} // namespace
