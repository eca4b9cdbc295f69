// Specialisation keys: what they capture from the bound descriptors, the one-sided comparison the
// pipeline cache relies on, and their shader-cache form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "common/serdes.h"
#include "shader_recompiler/specialization.h"
#include "tests/shader_recompiler/info/low_memory.h"

namespace Shader {
namespace {

using AmdGpu::CompMapping;
using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;

// The selects are in plain red, green, blue, alpha order, so any other order in a key comes from
// the format handling. Zero records make the buffer count as absent.
AmdGpu::Buffer MakeBuffer(u32 stride, u32 records, DataFormat df, NumberFormat nf) {
    AmdGpu::Buffer b;
    b.set_base_address(0x10000);
    b.set_stride(stride);
    b.set_num_records(records);
    b.set_data_format(df);
    b.set_num_format(nf);
    b.set_dst_sel_x(CompSwizzle::Red);
    b.set_dst_sel_y(CompSwizzle::Green);
    b.set_dst_sel_z(CompSwizzle::Blue);
    b.set_dst_sel_w(CompSwizzle::Alpha);
    return b;
}

// The selects are deliberately not in order, which tells a captured mapping from a default one.
// Levels 1 to 4 make four levels, not five or three.
AmdGpu::Image MakeImage(ImageType type, DataFormat df, NumberFormat nf) {
    AmdGpu::Image i;
    i.set_base_address(0x400);
    i.set_type(type);
    i.set_data_format(df);
    i.set_num_format(nf);
    i.set_dst_sel_x(CompSwizzle::Blue);
    i.set_dst_sel_y(CompSwizzle::Green);
    i.set_dst_sel_z(CompSwizzle::Red);
    i.set_dst_sel_w(CompSwizzle::One);
    i.set_base_level(1);
    i.set_last_level(4);
    return i;
}

// Grows the flat buffer when the words do not fit and overwrites them when they do, so the same
// call serves for the first setup and for replacing a descriptor later.
template <size_t N>
void Place(std::vector<u32>& flat, u32 at, const std::array<u32, N>& words) {
    if (flat.size() < at + N) {
        flat.resize(at + N);
    }
    std::copy(words.begin(), words.end(), flat.begin() + at);
}

// An Info with two buffers, two images, an FMask and a sampler, all read from its flat buffer.
struct KeyFixture {
    // The flat buffer is laid out by hand: words 0 to 15 stay zero, buffers take 16 to 23, images
    // 24 to 39, the FMask 40 to 43 and the sampler 44 to 47. The offsets in the constructor and in
    // SetBuffer and SetImage must agree with this, or a record reads part of its neighbour.
    Info info{HwStage::Fs, SwStage::Fragment, 1};
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    Profile profile{};

    KeyFixture() {
        info.flat_buffer.resize(16);
        for (u32 i = 0; i < 2; ++i) {
            info.buffers.push_back(
                BufferResource{.dword_offsets = {u16(16 + 4 * i), u16(17 + 4 * i), u16(18 + 4 * i),
                                                 u16(19 + 4 * i)},
                               .dword_source = 0xF,
                               .is_formatted = 1});
            ImageResource image{.dword_source = 0xFF};
            for (u16 d = 0; d < 8; ++d) {
                image.dword_offsets[d] = u16(24 + 8 * i + d);
            }
            info.images.push_back(image);
        }
        // Being written makes image 1 a storage image, and the shader choosing the mip level makes
        // its number of levels part of the key. Image 0 has neither, so the two cover both paths
        // through the image capture.
        info.images[1].is_written = 1;
        info.images[1].mip_mode = MipMode::ShaderSelects;
        info.fmasks.push_back({40});
        info.samplers.push_back(
            SamplerResource{.dword_offsets = {44, 45, 46, 47}, .dword_source = 0xF});
        // This buffer uses the format whose component order gets reversed in the key. Buffer 1
        // uses one that needs no such change.
        SetBuffer(0, MakeBuffer(16, 100, DataFormat::Format10_10_10_2, NumberFormat::Unorm));
        SetBuffer(1, MakeBuffer(32, 100, DataFormat::Format32, NumberFormat::Float));
        SetImage(0,
                 MakeImage(ImageType::Color2DArray, DataFormat::Format8_8_8_8, NumberFormat::Srgb));
        SetImage(1, MakeImage(ImageType::Color2D, DataFormat::Format8_8_8_8, NumberFormat::Uint));
        AmdGpu::Image fmask{};
        fmask.set_base_address(0x800);
        fmask.set_width(63);
        fmask.set_height(31);
        Place(info.flat_buffer, 40,
              std::array<u32, 4>{fmask.dword[0], fmask.dword[1], fmask.dword[2], fmask.dword[3]});
        // Forced degamma is the one sampler setting turned on, and it shows up in the key as the
        // value 2.
        AmdGpu::Sampler sampler;
        sampler.set_force_degamma(true);
        Place(info.flat_buffer, 44, sampler.dword);
    }
    // The resource records hold positions and no descriptor words, so replacing words here is
    // enough for the next Key call to see another descriptor. Keys made earlier keep what they
    // captured.
    void SetBuffer(u32 i, const AmdGpu::Buffer& b) {
        Place(info.flat_buffer, 16 + 4 * i, b.dword);
    }
    void SetImage(u32 i, const AmdGpu::Image& image) {
        Place(info.flat_buffer, 24 + 8 * i, image.dword);
    }
    // The key stores a pointer to info, so the fixture has to outlive the keys it hands out.
    StageSpecialization Key(Backend::Bindings bindings = {}) const {
        return StageSpecialization{info, runtime, profile, bindings, std::nullopt};
    }
};

TEST(Specialization, CapturesTheBoundDescriptors) {
    const KeyFixture f;
    const StageSpecialization key = f.Key({1, 2, 3});
    EXPECT_EQ(key.info, &f.info);
    EXPECT_EQ(key.bindings, (Backend::Bindings{1, 2, 3}));
    ASSERT_EQ(key.buffers.size(), 2u);
    const BufferSpecialization& b = key.buffers[0];
    EXPECT_EQ(b.stride, 16u);
    EXPECT_EQ(b.is_formatted, 1u);
    // Format10_10_10_2 is captured as Format2_10_10_10, and the selects are reversed to match:
    // red, green, blue, alpha becomes alpha, blue, green, red. Changing one without the other
    // would swap channels.
    EXPECT_EQ(b.data_format, static_cast<u32>(DataFormat::Format2_10_10_10));
    EXPECT_EQ(b.num_format, static_cast<u32>(NumberFormat::Unorm));
    EXPECT_EQ(b.dst_select, (CompMapping{CompSwizzle::Alpha, CompSwizzle::Blue, CompSwizzle::Green,
                                         CompSwizzle::Red}));
    EXPECT_EQ(key.buffers[1].num_format, static_cast<u32>(NumberFormat::Float));

    ASSERT_EQ(key.images.size(), 2u);
    const ImageSpecialization& sampled = key.images[0];
    // The descriptor says Color2DArray, but the record does not declare an array, and the key
    // follows what the shader declares.
    EXPECT_EQ(sampled.type, ImageType::Color2D) << "an array viewed without is_array";
    EXPECT_EQ(sampled.is_srgb, 1);
    EXPECT_EQ(sampled.is_storage, 0);
    EXPECT_EQ(sampled.dst_select.ToU32(), 0u) << "a sampled image keeps no selects";
    // The descriptor spans four levels, yet 1 is kept, because the level count matters only to an
    // image whose level the shader selects. Without this, textures differing in mip count would
    // need separate permutations.
    EXPECT_EQ(sampled.num_levels, 1u);
    const ImageSpecialization& storage = key.images[1];
    EXPECT_EQ(storage.is_storage, 1);
    EXPECT_EQ(storage.is_srgb, 0);
    EXPECT_EQ(storage.is_integer, 1);
    EXPECT_EQ(storage.dst_select, (CompMapping{CompSwizzle::Blue, CompSwizzle::Green,
                                               CompSwizzle::Red, CompSwizzle::One}));
    // Levels 1 to 4 inclusive: 4 - 1 + 1 = 4.
    EXPECT_EQ(storage.num_levels, 4u);

    ASSERT_EQ(key.fmasks.size(), 1u);
    EXPECT_EQ(key.fmasks[0].width, 63u);
    EXPECT_EQ(key.fmasks[0].height, 31u);
    ASSERT_EQ(key.samplers.size(), 1u);
    EXPECT_EQ(key.samplers[0].bits, 2);
    // Buffers 0-1, images 2-3, the FMask 4; samplers take no bits.
    EXPECT_EQ(key.bitset.to_ulong(), 0b11111u);
}

// The absent buffer keeps its element and its bit position, so the images behind it do not move:
// bit 2 still stands for image 0. The element stays zero although the descriptor has a stride of
// 32, so leftovers of an unbound descriptor cannot enter the key.
TEST(Specialization, AbsentBufferLeavesItsBitAndElementZero) {
    KeyFixture f;
    f.SetBuffer(1, MakeBuffer(32, 0, DataFormat::Format32, NumberFormat::Float));
    const StageSpecialization key = f.Key();
    EXPECT_FALSE(key.bitset.test(1));
    EXPECT_EQ(key.buffers[1].stride, 0u);
    EXPECT_EQ(key.buffers[1].num_format, 0u);
    EXPECT_TRUE(key.bitset.test(2));
}

TEST(Specialization, KeysWithoutDescriptorsIgnoreBindings) {
    Info info{HwStage::Cs, SwStage::Compute, 2};
    // The unavailable offset resolves to the null buffer, which leaves the Info with a buffer
    // record but the key without any bit set.
    info.buffers.push_back(BufferResource{.dword_offsets = {NoDwordOffset, 0, 0, 0}});
    const RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    const StageSpecialization a{info, runtime, Profile{}, {0, 0, 0}, std::nullopt};
    const StageSpecialization b{info, runtime, Profile{}, {5, 6, 7}, std::nullopt};
    EXPECT_TRUE(a.bitset.none()) << "the null buffer has no records";
    // Bindings are compared only when a descriptor is bound, since with none of them in use their
    // numbers make no difference. The bindings row of ComparisonTable shows the opposite result
    // for a key with bits set.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
}

TEST(Specialization, ComparisonIsOneSided) {
    KeyFixture f;
    // The stored key is taken first and holds copies, so making buffer 1 absent afterwards changes
    // just the second key.
    const StageSpecialization stored = f.Key();
    f.SetBuffer(1, MakeBuffer(32, 0, DataFormat::Format32, NumberFormat::Float));
    const StageSpecialization unbound = f.Key();
    // The stored key had buffer 1 bound, so a key without it differs from it...
    EXPECT_FALSE(unbound == stored);
    // ...while the stored key's permutation is checked only where the other side had descriptors.
    EXPECT_TRUE(stored == unbound);
}

TEST(Specialization, ComparisonTable) {
    using Edit = std::function<void(StageSpecialization&)>;
    // The edits work on a copy with the same bits set, so here both operand orders must agree. The
    // number format counts because the fixture's buffers are formatted, and the index stride is
    // ignored because they are not swizzled. Fetch data on one side alone is a difference even
    // when it is empty.
    struct Case {
        const char* name;
        Edit edit;
        bool equal;
    } cases[] = {
        {"identical", [](StageSpecialization&) {}, true},
        {"bindings", [](StageSpecialization& k) { k.bindings.buffer_slot = 1; }, false},
        {"buffer stride", [](StageSpecialization& k) { k.buffers[0].stride = 4; }, false},
        {"formatted buffer number format",
         [](StageSpecialization& k) { k.buffers[0].num_format = 5; }, false},
        {"index stride of a buffer without swizzle",
         [](StageSpecialization& k) { k.buffers[0].index_stride = 2; }, true},
        {"image number of levels", [](StageSpecialization& k) { k.images[1].num_levels = 2; },
         false},
        {"image conversion",
         [](StageSpecialization& k) {
             k.images[0].conversion = AmdGpu::NumberConversion::GammaToLinear;
         },
         false},
        {"fmask width", [](StageSpecialization& k) { k.fmasks[0].width = 1; }, false},
        {"sampler bits", [](StageSpecialization& k) { k.samplers[0].bits = 3; }, false},
        {"runtime info", [](StageSpecialization& k) { k.runtime_info.num_user_data = 4; }, false},
        {"fetch data on one side only",
         [](StageSpecialization& k) { k.fetch_shader_data = Gcn::FetchShaderData{}; }, false},
    };
    const KeyFixture f;
    const StageSpecialization a = f.Key();
    for (const Case& c : cases) {
        StageSpecialization b = a;
        c.edit(b);
        EXPECT_EQ(a == b, c.equal) << c.name;
        EXPECT_EQ(b == a, c.equal) << c.name;
    }
    // A key without an Info, as a default-constructed or failed one is, equals no real key even
    // when the rest matches.
    StageSpecialization no_info = a;
    no_info.info = nullptr;
    EXPECT_FALSE(no_info == a);
}

TEST(Specialization, SwizzledBufferComparesItsIndexStride) {
    KeyFixture f;
    AmdGpu::Buffer b = MakeBuffer(16, 10, DataFormat::Format32, NumberFormat::Uint);
    // Swizzling is what brings index_stride and element_size into the comparison. It is the
    // counterpart of the table row in which a changed index stride is ignored.
    b.set_swizzle_enable(true);
    b.set_index_stride(3);
    b.set_element_size(1);
    f.SetBuffer(0, b);
    const StageSpecialization a = f.Key();
    EXPECT_EQ(a.buffers[0].index_stride, 3u);
    EXPECT_EQ(a.buffers[0].element_size, 1u);
    StageSpecialization other = a;
    // The captured element size is 1, so 2 is a difference although stride, format and bits are
    // the same.
    other.buffers[0].element_size = 2;
    EXPECT_FALSE(a == other);
}

TEST(Specialization, ViewTypes) {
    // A view loses its array form unless the record asks for one, but a cube becomes a 2D array
    // even without asking, and a 3D image stays 3D even when asked. With no_msaa set, the
    // multisampled types first turn into their single-sample ones, and the array rule then applies
    // as usual.
    struct Case {
        ImageType raw;
        bool is_array;
        bool no_msaa;
        ImageType view;
    } cases[] = {
        {ImageType::Color2DArray, false, false, ImageType::Color2D},
        {ImageType::Color2DArray, true, false, ImageType::Color2DArray},
        {ImageType::Color1DArray, false, false, ImageType::Color1D},
        {ImageType::Color2DMsaaArray, false, false, ImageType::Color2DMsaa},
        {ImageType::Cube, false, false, ImageType::Color2DArray},
        {ImageType::Color3D, true, false, ImageType::Color3D},
        {ImageType::Color2DMsaa, false, true, ImageType::Color2D},
        {ImageType::Color2DMsaaArray, true, true, ImageType::Color2DArray},
        {ImageType::Color2DMsaaArray, false, true, ImageType::Color2D},
    };
    // The loop changes a global, so its value is put back after the last row. The loop uses EXPECT
    // alone, which keeps a failing row from skipping that.
    const bool saved = AmdGpu::no_msaa;
    for (const Case& c : cases) {
        AmdGpu::no_msaa = c.no_msaa;
        AmdGpu::Image image;
        image.set_type(c.raw);
        EXPECT_EQ(ViewType(image, c.is_array), c.view)
            << static_cast<int>(c.raw) << " " << c.is_array;
    }
    AmdGpu::no_msaa = saved;
}

// Zero in base_offset, data_format and num_format means no override, so the V# decides. sgpr_base
// names the user data pair with the table's address and dword_offset the V#'s place in that table,
// counted in dwords; for UserDataInline the offset points into the user data itself.
Gcn::VertexAttribute Attribute(u8 sgpr_base, u8 dword_offset, Gcn::InstanceIdType instance) {
    return {.semantic = 0,
            .dest_vgpr = 4,
            .num_elements = 4,
            .sgpr_base = sgpr_base,
            .dword_offset = dword_offset,
            .instance_data = instance,
            .base_offset = 0,
            .data_format = 0,
            .num_format = 0};
}

TEST(Specialization, VertexAttributes) {
    // The key reads the V#s while it is being built and GetSharp reads them again further down, so
    // the mapping has to stay in place for the whole test.
    Shader::Test::LowMemory memory{4096};
    // A V# table in guest memory: two float4 attributes and one unsigned byte attribute.
    const auto float4 = MakeBuffer(16, 8, DataFormat::Format32_32_32_32, NumberFormat::Float);
    const auto ubyte = MakeBuffer(4, 8, DataFormat::Format8, NumberFormat::Float);
    const auto empty = MakeBuffer(4, 0, DataFormat::Format8, NumberFormat::Float);
    // As() yields a pointer to 32-bit words, so the steps of 4 are one V# of sixteen bytes each
    // and match the dword offsets 0, 4 and 8 of the attributes.
    std::memcpy(memory.As() + 0, float4.dword.data(), 16);
    std::memcpy(memory.As() + 4, ubyte.dword.data(), 16);
    std::memcpy(memory.As() + 8, empty.dword.data(), 16);
    std::array<u32, 16> ud{};
    // Registers 2 and 3 hold the table's address, low half first. Registers 8 to 11 hold a
    // complete V# of their own, for the inline attribute.
    ud[2] = static_cast<u32>(memory.Address());
    ud[3] = static_cast<u32>(memory.Address() >> 32);
    const auto sint = MakeBuffer(8, 8, DataFormat::Format16_16, NumberFormat::Sint);
    std::memcpy(ud.data() + 8, sint.dword.data(), 16);

    Info info{HwStage::Vs, SwStage::Vertex, 3};
    info.user_data = ud;
    RuntimeInfo runtime{SwStage::Vertex, HwStage::Vs};
    // Two different rates, neither of them 0 or 1, so the key shows which register an attribute
    // took its rate from.
    runtime.sw_info.vs.step_rate_0 = 3;
    runtime.sw_info.vs.step_rate_1 = 7;
    Gcn::FetchShaderData fetch;
    fetch.attributes = {Attribute(2, 0, Gcn::InstanceIdType::None),
                        Attribute(2, 0, Gcn::InstanceIdType::OverStepRate1),
                        Attribute(2, 4, Gcn::InstanceIdType::OverStepRate0),
                        Attribute(UserDataInline, 8, Gcn::InstanceIdType::Plain),
                        Attribute(2, 8, Gcn::InstanceIdType::Plain)};
    const StageSpecialization key{info, runtime, Profile{}, {}, fetch};
    ASSERT_EQ(key.vs_attribs.size(), 5u);
    // An attribute that does not advance per instance has rate 0, and a plain per-instance one has
    // rate 1. The two selectors in between take their rates from the runtime info, 7 and 3 here.
    EXPECT_EQ(key.vs_attribs[0].step_rate, 0u);
    // The number class is 0 for a float attribute, 1 for a signed and 2 for an unsigned integer
    // one.
    EXPECT_EQ(key.vs_attribs[0].num_class, 0);
    EXPECT_EQ(key.vs_attribs[0].dst_select, CompMapping::Identity());
    EXPECT_EQ(key.vs_attribs[1].step_rate, 7u) << "selector 2 takes step rate 1";
    EXPECT_EQ(key.vs_attribs[2].step_rate, 3u);
    EXPECT_EQ(key.vs_attribs[2].num_class, 2) << "Float Format8 reads as unsigned";
    // MakeBuffer sets the fourth select to alpha. For this format it comes back as red, while the
    // first three stay as they were.
    EXPECT_EQ(key.vs_attribs[2].dst_select, (CompMapping{CompSwizzle::Red, CompSwizzle::Green,
                                                         CompSwizzle::Blue, CompSwizzle::Red}));
    EXPECT_EQ(key.vs_attribs[3].step_rate, 1u);
    EXPECT_EQ(key.vs_attribs[3].num_class, 1);
    EXPECT_EQ(key.vs_attribs[4].step_rate, 0u) << "no records: nothing captured";
    EXPECT_EQ(key.vs_attribs[4].dst_select.ToU32(), 0u);
    // Vertex attributes take no bits, even with valid V#s behind them. Their values are therefore
    // compared separately from the bitset, as the step rate check at the end of this test
    // confirms.
    EXPECT_TRUE(key.bitset.none());

    // The attribute override of the format and the base offset.
    Gcn::VertexAttribute overridden = Attribute(2, 0, Gcn::InstanceIdType::None);
    overridden.base_offset = 12;
    overridden.data_format = 0x14; // low four bits: Format32
    overridden.num_format = 0x0C;  // low three bits: Uint
    // The V# at offset 0 is the float4 one, so Format32 and Uint can only come from the attribute:
    // 0x14 & 0xF = 4 and 0x0C & 7 = 4. The base offset is added to the V#'s own address.
    const AmdGpu::Buffer sharp = overridden.GetSharp(info);
    EXPECT_EQ(sharp.base_address(), 0x10000u + 12);
    EXPECT_EQ(sharp.data_format(), DataFormat::Format32);
    EXPECT_EQ(sharp.num_format(), NumberFormat::Uint);

    // Fetch data compared by the attributes' first six bytes and the two register bytes.
    StageSpecialization other = key;
    // The size and the base offset lie outside the compared bytes, so two fetch shaders that
    // differ just there may share a permutation.
    other.fetch_shader_data->size = 99;
    other.fetch_shader_data->attributes[0].base_offset = 5;
    EXPECT_TRUE(key == other);
    other.fetch_shader_data->attributes[0].dest_vgpr = 8;
    EXPECT_FALSE(key == other);
    // Starting again from key undoes the previous edit; otherwise the changed dest_vgpr would make
    // the next check pass by itself.
    other = key;
    other.fetch_shader_data->instance_offset_sgpr = 1;
    EXPECT_FALSE(key == other);
    other = key;
    other.vs_attribs[1].step_rate = 1;
    EXPECT_FALSE(key == other);

    // Only vertex stages capture attributes.
    Info fragment{HwStage::Fs, SwStage::Fragment, 4};
    // The user data and the fetch data are the same as for the vertex stage, so the empty list
    // below is due to the stage alone.
    fragment.user_data = ud;
    const StageSpecialization no_attribs{fragment, RuntimeInfo{}, Profile{}, {}, fetch};
    EXPECT_TRUE(no_attribs.vs_attribs.empty());
}

TEST(Specialization, TessellationConstants) {
    // The constants are read as guest memory, which works only inside the console window. The skip
    // has to come before LowMemory, which would otherwise map an address that the read refuses.
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    Shader::Test::LowMemory memory{4096};
    for (u32 i = 0; i < 9; ++i) {
        // The constants start at word 16, which is byte 64, and not at the start of the mapping.
        // Fresh anonymous memory is zero, so a read from the wrong place gives 0 and not a value
        // from 100 upwards.
        memory.As()[16 + i] = 100 + i;
    }
    const u64 constants = memory.Address() + 64;
    std::array<u32, 16> ud{};
    // The address sits in registers 4 and 5, low half first, which is the pair that
    // tess_consts_dword_offset names below.
    ud[4] = static_cast<u32>(constants);
    ud[5] = static_cast<u32>(constants >> 32);
    for (const SwStage stage : {SwStage::TessellationControl, SwStage::TessellationEval}) {
        Info info{HwStage::Hs, stage, 5};
        info.user_data = ud;
        info.tess_consts_dword_offset = 4;
        // The runtime info passed in has no constants yet. Building the key reads them and writes
        // them into the key's own copy, in the part that belongs to the stage, so that they take
        // part in the comparison.
        const StageSpecialization key{
            info, RuntimeInfo{stage, HwStage::Hs}, Profile{}, {}, std::nullopt};
        if (stage == SwStage::TessellationControl) {
            EXPECT_EQ(key.runtime_info.sw_info.tcs.tess_constant_0, 100u);
            EXPECT_EQ(key.runtime_info.sw_info.tcs.tess_constant_1, 101u);
            EXPECT_EQ(key.runtime_info.sw_info.tcs.tess_constant_3, 103u);
        } else {
            EXPECT_EQ(key.runtime_info.sw_info.tes.tess_constant_1, 101u);
            // tess_type is not among the constants and stays as the caller set it, which is 0
            // here.
            EXPECT_EQ(key.runtime_info.sw_info.tes.tess_type, 0u);
        }
    }
}

// The bytes that the shader cache would store. The round trip and corruption tests work on this
// copy, so they can cut and overwrite it freely.
std::vector<u8> Serialize(const StageSpecialization& key) {
    Serialization::Archive archive;
    Serialization::Writer writer{archive};
    key.Serialize(writer);
    return archive.container;
}

TEST(Specialization, CacheFormRoundTrip) {
    const KeyFixture f;
    StageSpecialization key = f.Key({3, 4, 5});
    Gcn::FetchShaderData fetch;
    fetch.size = 0x40;
    fetch.vertex_offset_sgpr = 6;
    // One fetch attribute goes with one captured attribute in vs_attribs. The loader refuses
    // attributes without fetch data, so neither list is filled alone.
    fetch.attributes = {Attribute(2, 0, Gcn::InstanceIdType::None)};
    key.fetch_shader_data = fetch;
    key.vs_attribs.push_back(VsAttribSpecialization{.step_rate = 2, .num_class = 1});
    auto bytes = Serialize(key);

    // Layout: bindings, runtime info, then the bitset as text, most significant bit first.
    ASSERT_GE(bytes.size(), 12u + 280 + 8 + 128);
    EXPECT_EQ(std::memcmp(bytes.data(), &key.bindings, 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, &key.runtime_info, 280), 0);
    u64 length;
    std::memcpy(&length, bytes.data() + 292, 8);
    EXPECT_EQ(length, 128u);
    const std::string bits(reinterpret_cast<const char*>(bytes.data() + 300), 128);
    // The five bound resources are bits 0 to 4, and with the highest bit first they end up as the
    // last five of 128 characters.
    EXPECT_EQ(bits, std::string(123, '0') + "11111");
    u64 marker;
    std::memcpy(&marker, bytes.data() + 428, 8);
    // The marker tells the loader whether fetch data follows. When it does, the resource lists
    // start later, which is why the corruption test uses another offset for them.
    EXPECT_EQ(marker, 40u);
    // Fetch data takes four bytes of size, two register bytes, an eight-byte count and nine bytes
    // for its one attribute, so the lists begin at 459. Each list is an eight-byte count and its
    // elements: 20 for attributes, 32 for buffers, 56 for images, 16 for FMasks and 9 for
    // samplers, which makes 592 bytes.
    const size_t lists_at = 436 + 4 + 2 + 8 + 9;
    const size_t expected_size =
        lists_at + (8 + 12) + (8 + 2 * 12) + (8 + 2 * 24) + (8 + 8) + (8 + 1);
    EXPECT_EQ(bytes.size(), expected_size);

    // A trailing byte that does not belong to the key shows that Deserialize stops at the key's
    // own end and does not consume what another record would have there.
    bytes.push_back(0x77);
    Serialization::Archive archive{bytes};
    Serialization::Reader in{archive};
    StageSpecialization loaded;
    Info vertex_info = f.info; // attributes belong to vertex stages
    vertex_info.sw_stage = SwStage::Vertex;
    ASSERT_TRUE(loaded.Deserialize(in, vertex_info));
    EXPECT_EQ(in.Remaining(), 1u);
    // The Info is not part of the stored form. The loaded key points at the one passed in, which
    // therefore has to outlive it.
    EXPECT_EQ(loaded.info, &vertex_info);
    EXPECT_TRUE(loaded == key);
    EXPECT_TRUE(key == loaded);
    EXPECT_EQ(loaded.fetch_shader_data->size, 0x40u);
    // With the extra byte removed, writing the loaded key again must give the same bytes, so
    // nothing is lost even in fields that the comparison ignores.
    bytes.pop_back();
    EXPECT_EQ(Serialize(loaded), bytes);

    // Without fetch data.
    const StageSpecialization plain = f.Key();
    Serialization::Archive plain_archive{Serialize(plain)};
    Serialization::Reader plain_in{plain_archive};
    StageSpecialization plain_loaded;
    // Without attributes the fixture's own fragment Info is accepted.
    ASSERT_TRUE(plain_loaded.Deserialize(plain_in, f.info));
    EXPECT_FALSE(plain_loaded.fetch_shader_data.has_value());
    EXPECT_TRUE(plain_loaded == plain);
}

// Makes an edit that overwrites bytes at a fixed offset. The type argument sets how many are
// replaced, so it has to match the stored field's width. memcpy is used because an offset need not
// be aligned for T, and the buffer is not grown, so the bytes must already exist.
template <typename T>
std::function<void(std::vector<u8>&)> PutAt(size_t offset, T value) {
    return [=](std::vector<u8>& b) { std::memcpy(b.data() + offset, &value, sizeof(T)); };
}

TEST(Specialization, CorruptedKeysAreRejected) {
    const KeyFixture f;
    // Stored without fetch data, so the lists begin right behind the marker: 428 + 8 = 436.
    const auto good = Serialize(f.Key());
    const size_t lists_at = 436;
    // Offsets follow the layout checked in CacheFormRoundTrip. Bit 5 is character 127 - 5 from the
    // start of the text and lies one past the fixture's five resources. The buffer count 3 is one
    // more than the Info has. The huge count would defeat a check by multiplication, since 12 *
    // 2^62 wraps to 0 in 64 bits.
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> corrupt;
    } cases[] = {
        {"runtime info stage", PutAt<u32>(12, 9)},
        {"fragment input count above 32", PutAt<u32>(12 + 64 + 8, 40)},
        {"bitset length", PutAt<u64>(292, 127)},
        {"bitset character", PutAt<char>(300, 'x')},
        {"bit of a resource the Info lacks", PutAt<char>(300 + 127 - 5, '1')},
        {"fetch marker", PutAt<u64>(428, 7)},
        {"fetch data cut short", PutAt<u64>(428, 40)},
        {"attribute count without fetch data", PutAt<u64>(lists_at, 1)},
        {"buffer count", PutAt<u64>(lists_at + 8, 3)},
        {"huge buffer count", PutAt<u64>(lists_at + 8, u64{1} << 62)},
        {"truncated", [](std::vector<u8>& b) { b.pop_back(); }},
        {"empty", [](std::vector<u8>& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.corrupt(bytes);
        Serialization::Archive archive{bytes};
        Serialization::Reader in{archive};
        StageSpecialization loaded;
        // The 42 is a mark that no input contains. Together with the offset and the null Info it
        // shows that a refused load leaves both the key and the reader as they were, so a caller
        // can go on after the failure.
        loaded.bindings.binding_slot = 42;
        EXPECT_FALSE(loaded.Deserialize(in, f.info)) << c.name;
        EXPECT_EQ(in.Offset(), 0u) << c.name;
        EXPECT_EQ(loaded.bindings.binding_slot, 42u) << c.name;
        EXPECT_EQ(loaded.info, nullptr) << c.name;
    }
    // A fetch attribute count larger than the input is refused before anything is allocated.
    StageSpecialization with_fetch = f.Key();
    with_fetch.fetch_shader_data = Gcn::FetchShaderData{};
    auto bytes = Serialize(with_fetch);
    // The count follows the fetch data's size and its two register bytes, hence 436 + 6. The key
    // is stored with no attributes, so just the count is false.
    PutAt<u64>(436 + 6, u64{1} << 60)(bytes);
    Serialization::Archive archive{bytes};
    Serialization::Reader in{archive};
    StageSpecialization loaded;
    EXPECT_FALSE(loaded.Deserialize(in, f.info));

    // Fetch data of more attributes than a fetch sub-shader may load (a vertex stage's inputs)
    // never came from a parse: refused.
    Info vertex_info = f.info;
    vertex_info.sw_stage = SwStage::Vertex;
    // The two counts sit on either side of the limit: the limit itself is still accepted, one more
    // is not.
    for (const u32 count : {Gcn::MaxFetchAttributes, Gcn::MaxFetchAttributes + 1}) {
        StageSpecialization key = f.Key();
        key.fetch_shader_data = Gcn::FetchShaderData{};
        key.fetch_shader_data->attributes.assign(count,
                                                 Attribute(2, 0, Gcn::InstanceIdType::None));
        // Both lists get the same length, so a mismatch between them cannot be the reason for the
        // refusal.
        key.vs_attribs.resize(count);
        Serialization::Archive stored{Serialize(key)};
        Serialization::Reader reader{stored};
        StageSpecialization read_back;
        EXPECT_EQ(read_back.Deserialize(reader, vertex_info), count <= Gcn::MaxFetchAttributes)
            << count << " attributes";
    }
}

} // namespace
} // namespace Shader
