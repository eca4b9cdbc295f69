// Resource patching over hand-built shaders: the resource lists it fills, the buffer addresses it
// computes (checked by evaluating them), the global-data-share rewrite and its stops.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_fixture.h"
#include "stop_cases.h"
#include "tests/support/child_process.h"

namespace Shader::Optimization::Test {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;

// The used_types masks name access widths, so an entry reached at several widths holds their OR: a
// 32-bit load plus a 16-bit store gives 0x200 | 0x100 = 0x300.
constexpr u32 U8Bit = 0x80, U16Bit = 0x100, U32Bit = 0x200, U64Bit = 0x400, F32Bit = 0x1000;

// Sets idxen, so the vector index counts in the address. The offset is in bytes: 4 together with a
// scalar offset of 16 makes 20 bytes, or dword 5. offen has to be on for the lane's own offset to
// count.
IR::BufferInstInfo Indexed(u32 offset = 0, bool offen = false) {
    IR::BufferInstInfo info{};
    info.idxen = 1;
    info.offen = offen;
    info.offset = offset;
    return info;
}

Value Zero(ResourceShader& s) {
    return s.ir.Imm32(0u);
}

// Entries are matched by where the descriptor words come from and which edit is applied to them,
// not by the instructions that read them. Three accesses through registers 0 to 3 therefore end in
// entry 0, and the load with the changed stride opens entry 1. After the patch, operand 0 of an
// access is the index of its entry.
TEST(ResourcePatching, BuffersShareOneEntryPerDescriptorAndEdit) {
    ResourceShader s;
    const auto vsharp = BufferWords(0x12'3456'7800, 16);
    s.SetUserData(0, vsharp);
    const Value address = s.Address(Zero(s), Zero(s), Zero(s));
    // Two loads and a store through the same registers, read separately each time.
    s.ir.LoadBufferU32(1, s.Composite(s.UdWords(0, 4)), address, {});
    // Each access must be picked up right after it is emitted, because back() is the last
    // instruction of the block and the next emit moves it.
    IR::Inst* load = &s.Entry()->back();
    s.ir.LoadBufferU32(2, s.Composite(s.UdWords(0, 4)), address, {});
    s.ir.StoreBufferU16(s.Composite(s.UdWords(0, 4)), address, s.ir.Imm16(7), {});
    // The same registers with a stride edit are another buffer.
    std::vector<Value> patched = s.UdWords(0, 4);
    // The stride starts at bit 16 of descriptor word 1, so 0x40000 sets the stride bit worth 4.
    // With the original stride of 16 the host then sees 16 | 4 = 20.
    patched[1] = s.ir.BitwiseOr(IR::U32{patched[1]}, s.ir.Imm32(0x40000u));
    s.ir.LoadBufferU8(s.Composite(patched), address, {});
    IR::Inst* patched_load = &s.Entry()->back();

    s.Patch();
    ASSERT_EQ(s.info.buffers.size(), 2u);
    const BufferResource& plain = s.info.buffers[0];
    // The one-component and two-component loads both count as 32-bit use; the 16-bit bit comes
    // from the store alone.
    EXPECT_EQ(plain.used_types, U32Bit | U16Bit);
    EXPECT_TRUE(plain.is_written) << "a store joined the entry a load made";
    EXPECT_EQ(plain.dword_source, 0xF);
    EXPECT_EQ(plain.dword_offsets, (std::array<u16, 4>{0, 1, 2, 3}))
        << "user-data register 0 is flat-buffer dword 0";
    EXPECT_EQ(plain.GetSharp(s.info).dword, vsharp);
    EXPECT_EQ(load->Arg(0), Value{u32{0}});

    const BufferResource& edited = s.info.buffers[1];
    EXPECT_EQ(edited.sharp_fix, SharpFix::OrDword1);
    EXPECT_EQ(edited.sharp_fix_value, 0x40000u);
    EXPECT_EQ(edited.used_types, U8Bit);
    EXPECT_FALSE(edited.is_written);
    EXPECT_EQ(edited.GetSharp(s.info).stride(), 16u | 4u) << "the edit is applied on the host";
    EXPECT_EQ(patched_load->Arg(0), Value{u32{1}});
}

// The width bits come from the instruction, apart from the float minimum and maximum, where the
// profile decides too. Without host support for float atomics the buffer is marked for 32-bit
// integer use, with it for float use. A formatted load marks the float, 32-bit, 16-bit and 8-bit
// uses together, but not the 64-bit one.
TEST(ResourcePatching, UsedTypesFollowTheAccess) {
    struct Case {
        std::function<void(ResourceShader&, const Value& handle, const Value& address)> access;
        bool float_min_max;
        u32 used_types;
        bool formatted;
    };
    const std::vector<Case> cases{
        {[](ResourceShader& s, const Value& h, const Value& a) { s.ir.LoadBufferU64(h, a, {}); },
         false, U64Bit, false},
        {[](ResourceShader& s, const Value& h, const Value& a) { s.ir.LoadBufferFormat(h, a, {}); },
         false, F32Bit | U32Bit | U16Bit | U8Bit, true},
        {[](ResourceShader& s, const Value& h, const Value& a) {
             s.ir.BufferAtomicFMin(h, a, s.ir.Imm32(1.0f), {});
         },
         false, U32Bit, false},
        {[](ResourceShader& s, const Value& h, const Value& a) {
             s.ir.BufferAtomicFMax(h, a, s.ir.Imm32(1.0f), {});
         },
         true, F32Bit, false},
    };
    for (const Case& c : cases) {
        // A new shader for each case keeps the bits of one access from joining the entry of
        // another.
        ResourceShader s;
        s.SetUserData(0, BufferWords(0x1000, 4));
        c.access(s, s.Composite(s.UdWords(0, 4)), s.Address(Zero(s), Zero(s), Zero(s)));
        Profile profile{};
        profile.support_buffer_fp32_atomic_min_max = c.float_min_max;
        s.Patch(profile);
        ASSERT_EQ(s.info.buffers.size(), 1u);
        EXPECT_EQ(s.info.buffers[0].used_types, c.used_types);
        EXPECT_EQ(s.info.buffers[0].is_formatted, c.formatted);
    }
}

// The address operand the patch leaves, evaluated with the vector index `vindex`.
struct AddressCase {
    const char* name;
    AmdGpu::Buffer vsharp;
    IR::BufferInstInfo flags;
    // Chooses between an 8-bit load, whose address stays in bytes, and a 32-bit load, whose
    // address is in dwords.
    bool byte_access;
    u32 vindex, voffset, soffset;
    // Counted in units of the access: the strided case has byte address 7 * 32 + 4 + 16 = 244,
    // which the byte load expects as it is and the dword load as 244 / 4 = 61.
    u32 expected;
};

TEST(ResourcePatching, BufferAddresses) {
    AmdGpu::Buffer strided{BufferWords(0x1000, 32)};
    // Swizzling interleaves the records of a group. For index 9 and offset 6, the group is 9 / 8 =
    // 1 with record 1 in it, and the element is 6 / 4 = 1 with byte 2 in it. The address is (1 *
    // 16 + 1 * 4) * 8 + 1 * 4 + 2 = 166 bytes, or dword 41.
    AmdGpu::Buffer swizzled{BufferWords(0x1000, 16)};
    swizzled.set_swizzle_enable(true);
    swizzled.set_index_stride(0);  // 8 records
    swizzled.set_element_size(1);  // 4 bytes
    const std::vector<AddressCase> cases{
        {"strided dwords", strided, Indexed(4), false, 7, 0, 16, 7 * 8 + 5},
        {"strided bytes", strided, Indexed(4), true, 7, 0, 16, 7 * 32 + 20},
        {"with a lane offset", strided, Indexed(4, true), false, 7, 8, 16, (7 * 32 + 28) >> 2},
        {"swizzled dwords", swizzled, Indexed(0, true), false, 9, 6, 0, 41},
        {"swizzled bytes", swizzled, Indexed(0, true), true, 9, 6, 0, 166},
    };
    for (const AddressCase& c : cases) {
        ResourceShader s;
        s.SetUserData(0, c.vsharp.dword);
        // Index and offset come from registers 8 and 9, clear of the descriptor in 0 to 3. They
        // are not constants, so the patch has to emit real arithmetic, which the test then
        // evaluates with numbers of its choice.
        const U32 vindex = s.Ud(8);
        const U32 voffset = s.Ud(9);
        const Value address = s.Address(vindex, voffset, s.ir.Imm32(c.soffset));
        const Value handle = s.Composite(s.UdWords(0, 4));
        if (c.byte_access) {
            s.ir.LoadBufferU8(handle, address, c.flags);
        } else {
            s.ir.LoadBufferU32(1, handle, address, c.flags);
        }
        IR::Inst* load = &s.Entry()->back();
        s.Patch();
        // Leaves are keyed by instruction, so the patched address must still refer to these same
        // two register reads. Reaching another one would make the evaluator throw.
        const Leaves leaves{{vindex.Inst(), {c.vindex}}, {voffset.Inst(), {c.voffset}}};
        EXPECT_EQ(EvaluateU32(load->Arg(1), leaves), c.expected) << c.name;
    }
}

// When stride and constant offsets are multiples of four, the division by the dword size can be
// folded into the constants: 32 / 4 = 8 and (4 + 16) / 4 = 5. The shape vindex * 8 + 5 is checked
// node by node, because evaluation alone would also accept a byte address followed by a shift.
TEST(ResourcePatching, AnIndexedDwordAccessIsOneMultiplyAdd) {
    ResourceShader s;
    s.SetUserData(0, BufferWords(0x1000, 32));
    const U32 vindex = s.Ud(8);
    s.ir.LoadBufferU32(1, s.Composite(s.UdWords(0, 4)), s.Address(vindex, Zero(s), s.ir.Imm32(16u)),
                       Indexed(4));
    IR::Inst* load = &s.Entry()->back();
    s.Patch();
    const Value address = load->Arg(1);
    // Inst() is used on the next line, so an address that became an immediate has to end the test
    // here.
    ASSERT_TRUE(address.IsInstRef());
    ASSERT_EQ(address.Inst()->GetOpcode(), Opcode::IAdd32) << "no shift after the add";
    const Value product = address.Inst()->Arg(0);
    ASSERT_EQ(product.Inst()->GetOpcode(), Opcode::IMul32);
    EXPECT_EQ(product.Inst()->Arg(0), Value{vindex});
    EXPECT_EQ(product.Inst()->Arg(1), Value{u32{8}});
    EXPECT_EQ(address.Inst()->Arg(1), Value{u32{5}});
}

// Load, store, 64-bit add and append counter all end up as buffer instructions on a single entry.
// Results are read through Keep, since the patch puts new instructions in place of the
// shared-memory ones and the old pointers no longer show what was made.
TEST(ResourcePatching, GlobalDataShareIsOneHostBuffer) {
    ResourceShader s;
    const U32 a = s.Ud(0);
    const Value loaded = s.ir.LoadShared(32, false, a, true);
    IR::Inst* keep_load = Keep(s.ir, loaded);
    s.ir.WriteShared(16, s.ir.Imm16(3), a, true);
    IR::Inst* store = &s.Entry()->back();
    const Value added = s.ir.SharedAtomicIAdd(a, s.ir.Imm64(u64{5}), true);
    IR::Inst* keep_add = Keep(s.ir, added);
    const Value counter = s.ir.DataAppend(s.ir.Imm32(4u));
    IR::Inst* keep_counter = Keep(s.ir, counter);
    s.Patch();

    ASSERT_EQ(s.info.buffers.size(), 1u) << "one entry for every access";
    const BufferResource& gds = s.info.buffers[0];
    EXPECT_EQ(gds.buffer_type, BufferType::GdsBuffer);
    EXPECT_TRUE(gds.is_written);
    EXPECT_EQ(gds.used_types, U32Bit | U16Bit) << "64-bit adds mark no 64-bit use";

    const Leaves leaves{{a.Inst(), {0x40}}};
    // ASSERT_TRUE returns from this lambda only, so a failed check still lets the rest of the test
    // run.
    const auto check = [&](const Value& v, Opcode op, u32 element) {
        ASSERT_TRUE(v.IsInstRef());
        EXPECT_EQ(v.Inst()->GetOpcode(), op);
        EXPECT_EQ(v.Inst()->Arg(0), Value{u32{0}});
        EXPECT_EQ(EvaluateU32(v.Inst()->Arg(1), leaves), element) << fmt::format("{}", op);
    };
    // Address 0x40 is in bytes and is scaled by the access width: element 16 for the 32-bit load,
    // element 8 for the 64-bit add.
    check(Kept(keep_load), Opcode::LoadBufferU32, 0x40 >> 2);
    check(Kept(keep_add), Opcode::BufferAtomicIAdd64, 0x40 >> 3);
    // A store has no result to follow, so it is checked from both ends: the old instruction is
    // voided and exactly one 16-bit buffer store exists.
    EXPECT_EQ(store->GetOpcode(), Opcode::Void);
    EXPECT_EQ(Count(s.program, Opcode::StoreBufferU16), 1u);
    const Value atomic = Kept(keep_counter);
    ASSERT_TRUE(atomic.IsInstRef());
    EXPECT_EQ(atomic.Inst()->GetOpcode(), Opcode::BufferAtomicIAdd32);
    // Unlike the byte addresses above, the counter's 4 is already an element index and must not be
    // shifted. The append itself becomes an add of 1.
    EXPECT_EQ(atomic.Inst()->Arg(1), Value{u32{4}}) << "the counter's dword stays as it was";
    EXPECT_EQ(atomic.Inst()->Arg(2), Value{u32{1}});
}

// The lane offset a wave adds to the counter value it got.
U32 LaneOffset(IREmitter& ir, const Value& counter, const U32& high_value) {
    // The ballot is taken over the counter's own condition operand, so it covers the lanes that
    // took part in the counter access. The high half is counted first and its result is the base
    // for the low half. With high_value 0 the chain gives a plain offset; with the counter as
    // high_value it gives counter plus offset.
    const Value halves = ir.UnpackUint2x32(ir.Ballot(IR::U1{counter.Inst()->Arg(1)}));
    const U32 high = ir.MaskedBitCount(IR::U32{ir.CompositeExtract(halves, 1)}, high_value, true);
    return ir.MaskedBitCount(IR::U32{ir.CompositeExtract(halves, 0)}, high, false);
}

TEST(ResourcePatching, EachLaneTakesItsOwnCounterSlot) {
    {
        // consume: value - 1 + lane offset keeps the -1 and loses the offset
        ResourceShader s;
        const Value counter = s.ir.DataConsume(s.ir.Imm32(8u));
        // Adding 0xFFFFFFFF wraps around, which is the same as subtracting 1.
        const U32 minus_one = IR::U32{s.ir.IAdd(IR::U32{counter}, s.ir.Imm32(0xFFFFFFFFu))};
        IR::Inst* keep = Keep(s.ir, s.ir.IAdd(minus_one, LaneOffset(s.ir, counter, s.ir.Imm32(0u))));
        s.Patch();
        const Value result = Kept(keep);
        // The consume is replaced by a new subtract atomic, so the block is searched for it. It is
        // needed as a leaf, because the evaluator cannot compute what an atomic returns.
        IR::Inst* atomic = nullptr;
        for (IR::Inst& inst : *s.Entry()) {
            if (inst.GetOpcode() == Opcode::BufferAtomicISub32) {
                atomic = &inst;
            }
        }
        ASSERT_NE(atomic, nullptr);
        // With 100 returned by the atomic, 100 - 1 = 99 remains. The evaluator has no rule for
        // ballots or masked bit counts, so a lane offset left in the chain would throw instead of
        // giving a number.
        EXPECT_EQ(EvaluateU32(result, {{atomic, {100}}}), 99u);
    }
    {
        // append: the counter value enters the lane count as its base
        ResourceShader s;
        const Value counter = s.ir.DataAppend(s.ir.Imm32(8u));
        // Here nothing is subtracted, so the whole chain must collapse to the atomic's result
        // itself.
        IR::Inst* keep = Keep(s.ir, LaneOffset(s.ir, counter, IR::U32{counter}));
        s.Patch();
        const Value result = Kept(keep);
        ASSERT_TRUE(result.IsInstRef());
        EXPECT_EQ(result.Inst()->GetOpcode(), Opcode::BufferAtomicIAdd32);
    }
}

// Without host support for a level on stores, a constant level becomes part of the image entry:
// levels 3 and 5 get an entry each, and the second store to level 3 joins the first. A level known
// only at run time gets a third entry and stays an operand. With support, the level stays on the
// store and the entry needs no mip mode.
TEST(ResourcePatching, StorageMipLevelsWithoutExplicitLodStores) {
    ResourceShader s;
    s.SetUserData(0, ImageWords(ImageType::Color2D, 64, 64));
    IR::TextureInstInfo mip{};
    mip.lod = 1;
    const IR::F32 zero = s.ir.Imm32(0.0f);
    const Value texel = s.ir.CompositeConstruct(zero, zero, zero, zero);
    const auto write_at_level = [&](const Value& level) {
        const Value image = s.ir.ImageHandle(s.Composite(s.UdWords(0, 4)), s.Composite(s.UdWords(4, 4)));
        // With mip.lod set, the third address component of this 2D image is the level, and the
        // patch moves it to operand 2.
        s.ir.ImageWrite(image, s.ir.CompositeConstruct(Zero(s), Zero(s), level, Zero(s)), {}, {},
                        texel, mip);
        return &s.Entry()->back();
    };
    IR::Inst* level3 = write_at_level(s.ir.Imm32(3u));
    write_at_level(s.ir.Imm32(3u));
    IR::Inst* level5 = write_at_level(s.ir.Imm32(5u));
    // Register 12 lies outside the eight image words, so this level is an ordinary value unknown
    // when the shader is patched.
    const U32 level = s.Ud(12);
    IR::Inst* computed = write_at_level(level);
    s.Patch();
    ASSERT_EQ(s.info.images.size(), 3u);
    EXPECT_EQ(s.info.images[0].mip_mode, MipMode::Fixed);
    EXPECT_EQ(s.info.images[0].fixed_mip, 3);
    EXPECT_EQ(s.info.images[1].fixed_mip, 5);
    EXPECT_EQ(s.info.images[2].mip_mode, MipMode::ShaderSelects);
    EXPECT_TRUE(level3->Arg(2).IsEmpty()) << "the view starts at the level";
    EXPECT_TRUE(level5->Arg(2).IsEmpty());
    EXPECT_EQ(computed->Arg(2), Value{level}) << "the shader picks the level";

    ResourceShader host_lod;
    host_lod.SetUserData(0, ImageWords(ImageType::Color2D, 64, 64));
    const Value image = host_lod.ir.ImageHandle(host_lod.Composite(host_lod.UdWords(0, 4)),
                                                host_lod.Composite(host_lod.UdWords(4, 4)));
    const IR::F32 z = host_lod.ir.Imm32(0.0f);
    host_lod.ir.ImageWrite(image,
                           host_lod.ir.CompositeConstruct(Zero(host_lod), Zero(host_lod),
                                                          host_lod.ir.Imm32(3u), Zero(host_lod)),
                           {}, {}, host_lod.ir.CompositeConstruct(z, z, z, z), mip);
    IR::Inst* write = &host_lod.Entry()->back();
    Profile profile{};
    profile.support_image_load_store_lod = 1;
    host_lod.Patch(profile);
    EXPECT_EQ(host_lod.info.images[0].mip_mode, MipMode::None);
    EXPECT_EQ(write->Arg(2), Value{u32{3}}) << "the host takes the level with the store";
}

TEST(ResourcePatching, ImagesShareOneEntryPerDescriptor) {
    ResourceShader s;
    s.SetUserData(0, ImageWords(ImageType::Color2D, 64, 64));
    s.SetUserData(8, std::array<u32, 4>{});
    const IR::F32 zero = s.ir.Imm32(0.0f);
    const Value a = s.ir.CompositeConstruct(zero, zero, zero, zero);
    // Builds new register reads on each call, so the accesses can share an entry only by
    // descriptor source, not by a common handle instruction.
    const auto handle = [&] {
        return s.ir.ImageHandle(s.Composite(s.UdWords(0, 4)), s.Composite(s.UdWords(4, 4)));
    };
    s.ir.ImageSampleRaw(handle(), s.Composite(s.UdWords(8, 4)), a, a, a, zero, {});
    IR::Inst* sample = &s.Entry()->back();
    IR::TextureInstInfo compare{};
    compare.compare = 1;
    s.ir.ImageSampleRaw(handle(), s.Composite(s.UdWords(8, 4)), a, a, a, zero, compare);
    IR::Inst* depth_sample = &s.Entry()->back();
    // The size query joins the image entry of the two samples and adds its texel-access mark to
    // it, though it comes last.
    s.ir.ImageQueryDimension(handle(), Zero(s), s.ir.Imm1(false), {});
    s.Patch();
    ASSERT_EQ(s.info.images.size(), 1u);
    EXPECT_TRUE(s.info.images[0].is_texel_access) << "the size query addresses texels";
    EXPECT_FALSE(s.info.images[0].is_depth) << "the first use decides";
    // Both samples read registers 8 to 11, so the compare flag is all that separates the two
    // sampler entries.
    ASSERT_EQ(s.info.samplers.size(), 2u) << "the depth-compare sampler is another sampler";
    EXPECT_EQ(s.info.samplers[1].is_depth_compare, 1);
    EXPECT_EQ(sample->GetOpcode(), Opcode::Void);
    EXPECT_EQ(depth_sample->GetOpcode(), Opcode::Void);
    EXPECT_EQ(Count(s.program, Opcode::ImageSampleImplicitLod), 1u);
    EXPECT_EQ(Count(s.program, Opcode::ImageSampleDrefImplicitLod), 1u);
}

// No image is bound for an FMask descriptor. The size query takes its answer from the descriptor,
// and a read gives the identity mapping, in which 4-bit field n holds n: 0x76543210 has 0 in its
// lowest field and 7 in its highest. The descriptor is still listed in fmasks.
TEST(ResourcePatching, FmaskReadsAsIdentity) {
    ResourceShader s;
    auto words = ImageWords(ImageType::Color2D, 640, 480);
    // The data format is the six-bit field at bit 20 of word 1. It is cleared first, so no bits of
    // the old format mix with the new one.
    words[1] = (words[1] & ~(0x3Fu << 20)) | (44u << 20); // an FMask format
    s.SetUserData(0, words);
    const Value image = s.ir.ImageHandle(s.Composite(s.UdWords(0, 4)), s.Composite(s.UdWords(4, 4)));
    IR::Inst* keep_size = Keep(s.ir, s.ir.ImageQueryDimension(image, Zero(s), s.ir.Imm1(false), {}));
    IR::Inst* keep_read = Keep(s.ir, s.ir.ImageRead(image, s.Composite(s.UdWords(8, 4)), {}, {}, {}));
    s.Patch();
    EXPECT_TRUE(s.info.images.empty());
    EXPECT_EQ(Evaluate(Kept(keep_size)), (Words{640, 480, 1, 1}));
    EXPECT_EQ(Evaluate(Kept(keep_read)), (Words{0x76543210, 0xFEDCBA98, 0, 0}));
    ASSERT_EQ(s.info.fmasks.size(), 1u);
    EXPECT_EQ(s.info.fmasks[0].dword_offset, 0);
}

TEST(ResourcePatching, ADescriptorWithoutFlatBufferPlaceReadsAsNull) {
    // Runs in a child process so that the printed values and the logged warning can both be
    // compared as text.
    const auto result = orvex::test::RunForked([] {
        ResourceShader s;
        s.SetUserData(0, BufferWords(0x1000, 4));
        std::vector<Value> words = s.UdWords(0, 4);
        // Three words are user data, but word 2 is read from memory through the pointer in
        // registers 4 and 5 and has no flat-buffer place. Its offset is reported as 0xffff, and
        // that one word makes the whole descriptor read as null.
        words[2] = s.ir.ReadConst(s.Composite(s.UdWords(4, 2)), s.ir.Imm32(0u));
        s.ir.LoadBufferU32(1, s.Composite(words), s.Address(Zero(s), Zero(s), Zero(s)), {});
        s.Patch();
        const BufferResource& buffer = s.info.buffers[0];
        std::printf("offset %#x null %d\n", buffer.dword_offsets[2],
                    buffer.GetSharp(s.info) == AmdGpu::Buffer::Null());
    });
    // A zero exit code shows that the lost word brings a warning and does not stop the patch.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("offset 0xffff null 1"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("<Warning> "), std::string::npos);
    EXPECT_NE(result.err.find("Sharp source was not flatenned"), std::string::npos) << result.err;
}

// Each case builds one shader whose patch must stop with the given message. The cases do not patch
// by themselves; the lambda passed to ExpectRefusals does.
TEST(ResourcePatching, UnsupportedShapesFailTheCompile) {
    const std::vector<StopCase> stops{
        {"append counter minus one",
         [](ResourceShader& s) {
             // This is the chain that the consume test accepts, built on an append instead.
             const Value counter = s.ir.DataAppend(s.ir.Imm32(8u));
             const U32 minus_one = IR::U32{s.ir.IAdd(IR::U32{counter}, s.ir.Imm32(0xFFFFFFFFu))};
             Keep(s.ir, s.ir.IAdd(minus_one, LaneOffset(s.ir, counter, s.ir.Imm32(0u))));
         },
         "Unexpected constant offset -1 to DataConsume result"},
        {"thread id addressing in a vertex shader",
         [](ResourceShader& s) {
             // The stage has to be set before the patch, since thread-id addressing is refused
             // according to it.
             s.info.sw_stage = SwStage::Vertex;
             AmdGpu::Buffer vsharp{BufferWords(0x1000, 4)};
             vsharp.set_add_tid_enable(true);
             s.SetUserData(0, vsharp.dword);
             s.ir.LoadBufferU32(1, s.Composite(s.UdWords(0, 4)),
                                s.Address(Zero(s), Zero(s), Zero(s)), Indexed());
         },
         "Thread ID buffer addressing is not supported outside of compute."},
        {"FMask store",
         [](ResourceShader& s) {
             auto words = ImageWords(ImageType::Color2D, 64, 64);
             words[1] = (words[1] & ~(0x3Fu << 20)) | (50u << 20);
             s.SetUserData(0, words);
             const IR::F32 zero = s.ir.Imm32(0.0f);
             s.ir.ImageWrite(
                 s.ir.ImageHandle(s.Composite(s.UdWords(0, 4)), s.Composite(s.UdWords(4, 4))),
                 s.Composite(s.UdWords(8, 4)), {}, {}, s.ir.CompositeConstruct(zero, zero, zero, zero),
                 {});
         },
         "FMask storage instructions are not supported"},
        {"64-bit minimum on the data share",
         [](ResourceShader& s) {
             // Only some 64-bit operations are refused: the 64-bit add on the same share is turned
             // into a buffer atomic.
             s.ir.SharedAtomicIMin(s.Ud(0), s.ir.Imm64(u64{1}), true, true);
         },
         "SharedAtomicSMin64 of the global data share has no buffer form"},
    };
    ExpectRefusals(stops, [](ResourceShader& s) { s.Patch(); });
}

} // namespace
} // namespace Shader::Optimization::Test
