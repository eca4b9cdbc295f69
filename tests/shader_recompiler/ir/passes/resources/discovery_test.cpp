// Resource discovery over hand-built shaders: which values each descriptor dword comes from, the
// descriptor edits it recognises, and the shapes it refuses.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_fixture.h"
#include "stop_cases.h"
#include "tests/support/child_process.h"

namespace Shader::Optimization::Test {
namespace {

// Bit 24 of an instruction's flags. The tests mask Flags() with it to see whether discovery marked
// a constant-buffer read as the source of a descriptor dword.
constexpr u64 SharpSourceBit = u64{1} << 24;

IR::BufferInstInfo NoBufferFlags() {
    return {};
}

// A dword load through `handle` at address (0, 0, 0).
IR::Inst* LoadThrough(ResourceShader& s, const Value& handle) {
    const Value zero = s.ir.Imm32(0u);
    s.ir.LoadBufferU32(1, handle, s.Address(zero, zero, zero), NoBufferFlags());
    // The emitter has just appended the load, so it is the last instruction of the entry block.
    // Emitting anything between the two statements would return a different instruction.
    return &s.Entry()->back();
}

TEST(ResourceDiscovery, BufferDescriptorEdits) {
    {
        ResourceShader s;
        std::vector<Value> words = s.UdWords(0, 4);
        // Kept before the edit overwrites the slot, because the record must name the OR's input
        // and not its result.
        const Value raw_dword1 = words[1];
        // The OR with an immediate is the recognised stride edit. The immediate, bit 18 here,
        // comes back as or_bits, apart from the source dword.
        words[1] = s.ir.BitwiseOr(IR::U32{words[1]}, s.ir.Imm32(0x40000u));
        LoadThrough(s, s.Composite(words));
        const auto list = ResourceDiscoverPass(s.program, {});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].sharp.pattern, SharpPattern::StridePatch);
        EXPECT_EQ(list[0].sharp.or_bits, 0x40000u);
        EXPECT_EQ(list[0].sharp.values[1], raw_dword1) << "the unedited dword is the source";
        EXPECT_EQ(list[0].sharp.count, 4u);
    }
    {
        // The buffer lies in the shader code: its base is the program counter plus an offset,
        // and dword 1 is not looked at for a stride edit.
        ResourceShader s;
        std::vector<Value> words = s.UdWords(0, 4);
        // The sum folds to one immediate: 0x100 from the program counter plus 0x40 gives the 0x140
        // expected in values[0]. The offset is the left operand, so the match can't rely on the
        // program counter coming first.
        words[0] = s.ir.IAdd(s.ir.Imm32(0x40u), s.ir.GetPcLo(s.ir.Imm32(0x100u)));
        // An OR with an immediate gave StridePatch in the block above. Here InlineCbuf must win,
        // which shows that the test on dword 0 takes precedence.
        words[1] = s.ir.BitwiseOr(IR::U32{words[1]}, s.ir.Imm32(8u));
        LoadThrough(s, s.Composite(words));
        const auto list = ResourceDiscoverPass(s.program, {});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].sharp.pattern, SharpPattern::InlineCbuf);
        EXPECT_EQ(list[0].sharp.values[0], Value{u32{0x140}});
        // Dword 1 is reported as a plain zero, neither the user data register nor its OR with 8.
        EXPECT_EQ(list[0].sharp.values[1], Value{u32{0}});
    }
    {
        // A dword moved through a lane read, and a dword read from a constant buffer.
        ResourceShader s;
        const Value table = s.Composite(s.UdWords(4, 2));
        const U32 constant = s.ir.ReadConst(table, s.ir.Imm32(2u));
        const Value cbuf = s.Composite(s.UdWords(8, 4));
        // Two reads of the same buffer that differ in use: this one becomes dword 3 of the load's
        // descriptor, while the read at offset 9 feeds nothing. The flag checks at the end tell
        // them apart.
        const U32 from_cbuf = s.ir.ReadConstBuffer(cbuf, s.ir.Imm32(3u));
        const U32 plain_cbuf_read = s.ir.ReadConstBuffer(cbuf, s.ir.Imm32(9u));
        std::vector<Value> words = s.UdWords(0, 2);
        // The lane read wraps the ReadConst result, and values[2] must be the ReadConst itself.
        words.push_back(s.ir.ReadFirstLane(constant));
        words.push_back(from_cbuf);
        LoadThrough(s, s.Composite(words));
        const auto list = ResourceDiscoverPass(s.program, {});
        ASSERT_EQ(list.size(), 3u) << "both ReadConstBuffers are buffer accesses too";
        // Records 0 and 1 are the two ReadConstBuffers, emitted earlier, so the load comes third.
        // The ReadConst through the two-dword table adds no record.
        const ResourceDiscovery& load = list[2];
        EXPECT_EQ(load.sharp.pattern, SharpPattern::None);
        EXPECT_EQ(load.sharp.values[2], Value{constant}) << "the lane read is looked through";
        EXPECT_EQ(load.sharp.values[3], Value{from_cbuf});
        // The mark sits on the instruction that produces the dword, not on the load that uses the
        // descriptor.
        EXPECT_NE(from_cbuf.Inst()->Flags() & SharpSourceBit, 0u);
        EXPECT_EQ(plain_cbuf_read.Inst()->Flags() & SharpSourceBit, 0u)
            << "a constant-buffer read that feeds no descriptor is no sharp source";
    }
}

TEST(ResourceDiscovery, ImageDescriptorsAndTheCubeEdit) {
    ResourceShader s;
    // A cube read as a 2D array: type forced to 13, depth replaced by a computed count.
    std::vector<Value> high = s.UdWords(4, 4);
    std::vector<Value> low = s.UdWords(0, 4);
    // Both raw dwords are saved before the edits replace them. The record must point past the OR
    // and the AND to these.
    const Value raw3 = low[3];
    const Value raw4 = high[0];
    // The mask keeps the low 28 bits and the OR fills the top four: 0xD0000000 >> 28 is 13.
    low[3] = s.ir.BitwiseOr(s.ir.Imm32(0xD0000000u),
                            s.ir.BitwiseAnd(IR::U32{low[3]}, s.ir.Imm32(0x0FFFFFFFu)));
    // The mask clears the low 13 bits, which then take six times user data 12; a value of 2 there
    // puts 12 in the field. Together with the type edit on dword 3 this makes the CubeTo2DArray
    // pattern.
    high[0] = s.ir.BitwiseOr(s.ir.IMul(s.Ud(12), s.ir.Imm32(6u)),
                             s.ir.BitwiseAnd(IR::U32{high[0]}, s.ir.Imm32(0xFFFFE000u)));
    const Value cube = s.ir.ImageHandle(s.Composite(low), s.Composite(high));
    const Value coords = s.Composite(s.UdWords(0, 4));
    s.ir.ImageRead(cube, coords, {}, {}, {});
    // A short descriptor: four dwords, no second half.
    const Value short_form = s.ir.ImageHandle(s.Composite(s.UdWords(8, 4)), Value{});
    s.ir.ImageQueryDimension(short_form, s.ir.Imm32(0u), s.ir.Imm1(false), {});

    const auto list = ResourceDiscoverPass(s.program, {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sharp.pattern, SharpPattern::CubeTo2DArray);
    // Both halves of the handle count, 4 + 4. The second image passes an empty second half and so
    // gives 4.
    EXPECT_EQ(list[0].sharp.count, 8u);
    EXPECT_EQ(list[0].sharp.values[3], raw3);
    EXPECT_EQ(list[0].sharp.values[4], raw4);
    EXPECT_EQ(list[0].sampler_sharp.count, 0u) << "only samples have a sampler";
    EXPECT_EQ(list[1].sharp.count, 4u);
    EXPECT_EQ(list[1].sharp.pattern, SharpPattern::None);
}

// The four sampler edits on S# dword 0, tried in the order 4, 5, 6, 7.
TEST(ResourceDiscovery, SamplerEdits) {
    // The expected pattern and a builder for the edited dword 0. The builder gets the raw dword
    // and a separate LOD word, which the first case alone uses.
    struct Case {
        SharpPattern pattern;
        std::function<Value(IREmitter&, const U32& dword0, const U32& lod_word)> edit;
    };
    const std::vector<Case> cases{
        {SharpPattern::DisableAnisoLod0,
         [](IREmitter& ir, const U32& w, const U32& lod) {
             // Tests bits 12 to 19 of the LOD word. With 0x00000FFF the field is 0 and the masked
             // dword is chosen; with 0x00001000 it is 1 and the raw dword passes unchanged.
             const U1 lod_zero = ir.IEqual(
                 ir.BitFieldExtract(lod, ir.Imm32(12u), ir.Imm32(8u)), ir.Imm32(0u));
             // 0xFFFFF1FF clears bits 9 to 11. The raw dword appears in both arms of the select,
             // so the source is the same whichever arm is taken.
             return ir.Select(lod_zero, ir.BitwiseAnd(w, ir.Imm32(0xFFFFF1FFu)), w);
         }},
        {SharpPattern::ForceClampToWrap,
         [](IREmitter& ir, const U32& w, const U32&) {
             // Clears the low nine bits, with the immediate on the left; the first and last cases
             // have it on the right.
             return ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), w);
         }},
        {SharpPattern::ForceClampToLastTexel,
         [](IREmitter& ir, const U32& w, const U32&) {
             // This contains the whole ForceClampToWrap expression and then sets bits 1 and 4 in
             // the cleared field. The outer OR has to be recognised, or the edit would pass for
             // the plain mask.
             return ir.BitwiseOr(ir.Imm32(0x12u), ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), w));
         }},
        {SharpPattern::ClearAnisoRatioAndThreshold,
         [](IREmitter& ir, const U32& w, const U32&) {
             // Clears bits 9 to 11, as the first case does, and also bits 16 to 18. There is no
             // select, so no LOD word is involved.
             return ir.BitwiseAnd(w, ir.Imm32(0xFFF8F1FFu));
         }},
    };
    for (const Case& c : cases) {
        ResourceShader s;
        const Value image = s.ir.ImageHandle(s.Composite(s.UdWords(0, 4)), s.Composite(s.UdWords(4, 4)));
        std::vector<Value> sampler = s.UdWords(8, 4);
        const Value raw = sampler[0];
        // Register 13 lies outside the sampler's 8 to 11, so lod_source can't be confused with one
        // of the sampler's own dwords.
        const U32 lod_word = s.Ud(13);
        sampler[0] = c.edit(s.ir, IR::U32{raw}, lod_word);
        const IR::F32 zero = s.ir.Imm32(0.0f);
        const Value a = s.ir.CompositeConstruct(zero, zero, zero, zero);
        s.ir.ImageSampleRaw(image, s.Composite(sampler), a, a, a, zero, {});
        const auto list = ResourceDiscoverPass(s.program, {});
        // One sample gives one record, which carries the image descriptor in sharp and the sampler
        // in sampler_sharp.
        ASSERT_EQ(list.size(), 1u);
        const SharpReference& found = list[0].sampler_sharp;
        EXPECT_EQ(found.pattern, c.pattern) << static_cast<int>(c.pattern);
        EXPECT_EQ(found.count, 4u);
        EXPECT_EQ(found.values[0], raw) << static_cast<int>(c.pattern);
        // The LOD source is the whole word before the bit field extract. The other three patterns
        // must leave it empty.
        const Value expected_lod =
            c.pattern == SharpPattern::DisableAnisoLod0 ? Value{lod_word} : Value{};
        EXPECT_EQ(found.lod_source, expected_lod) << static_cast<int>(c.pattern);
    }
}

TEST(ResourceDiscovery, RecordsFollowProgramOrderAndRingAccessesCarryNoDescriptor) {
    ResourceShader s;
    // Forty loads spill the list past its inline room; ring accesses sit between them.
    const Value handle = s.Composite(s.UdWords(0, 4));
    // Instruction pointers in emission order, compared one by one with the records. The ring
    // accesses land at index 11, after loads 0 to 10, and at index 22, after 21 loads and the
    // first ring access.
    std::vector<IR::Inst*> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back(LoadThrough(s, handle));
        if (i == 10) {
            // The last argument is what separates this call from the unrecorded one below: true
            // here makes it a ring access.
            s.ir.LoadShared(32, false, s.ir.Imm32(16u), true);
            expected.push_back(&s.Entry()->back());
            s.ir.LoadShared(32, false, s.ir.Imm32(16u), false); // workgroup memory: no record
        }
        if (i == 20) {
            s.ir.DataAppend(s.ir.Imm32(4u));
            expected.push_back(&s.Entry()->back());
        }
    }
    const auto list = ResourceDiscoverPass(s.program, {});
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].inst, expected[i]) << i;
        const bool ring = IsDataRingInstruction(*list[i].inst);
        EXPECT_EQ(list[i].sharp.count, ring ? 0u : 4u) << i;
    }
}

TEST(ResourceDiscovery, AHandleOfMoreThanEightValuesFailsTheCompile) {
    ProgramFixture f{2, {{0, 1}}};
    IREmitter entry = f.At(0);
    std::vector<Value> words;
    for (u32 i = 0; i < 4; ++i) {
        words.push_back(entry.GetUserData(IR::ScalarReg{i}));
    }
    const Value handle = entry.CompositeConstruct(std::span<const Value>{words});
    Inst* phi = AddPhi(f[1], IR::Type::U32x4, {});
    // All nine operands are the same handle from the same block, so the limit must count phi
    // operands and not distinct values. Eight would stay within it.
    for (int i = 0; i < 9; ++i) {
        phi->AddPhiOperand(f[0], handle);
    }
    IREmitter body = f.At(1);
    const Value zero = body.Imm32(0u);
    body.LoadBufferU32(1, Value{phi}, body.CompositeConstruct(zero, zero, zero), {});
    EXPECT_THROW(ResourceDiscoverPass(f.program, {}), std::runtime_error);
}

// Descriptor shapes outside the recognised edits are invariant violations.
TEST(ResourceDiscovery, ShapesItRefusesFailTheCompile) {
    // Emits a sample whose sampler has the given dword 0 and is otherwise plain user data, so a
    // refusal can come from that dword alone.
    const auto sample_with = [](ResourceShader& s, const Value& dword0) {
        const Value image = s.ir.ImageHandle(s.Composite(s.UdWords(0, 4)), Value{});
        std::vector<Value> sampler = s.UdWords(8, 4);
        sampler[0] = dword0;
        const IR::F32 zero = s.ir.Imm32(0.0f);
        const Value a = s.ir.CompositeConstruct(zero, zero, zero, zero);
        s.ir.ImageSampleRaw(image, s.Composite(sampler), a, a, a, zero, {});
    };
    // Each entry holds a name, a builder for the shader and the message the pass must stop with.
    const std::vector<StopCase> stops{
        {"image without handle",
         [](ResourceShader& s) {
             // The descriptor dwords go straight to ImageRead as a composite, without the
             // ImageHandle that joins the halves.
             s.ir.ImageRead(s.Composite(s.UdWords(0, 4)), s.Composite(s.UdWords(0, 4)), {}, {}, {});
         },
         "ImageRead takes no image handle"},
        {"computed dword",
         [](ResourceShader& s) {
             std::vector<Value> words = s.UdWords(0, 4);
             // An addition is accepted in dword 0 when it adds an offset to the program counter.
             // Two user data registers don't fit that shape.
             words[0] = s.ir.IAdd(s.Ud(0), s.Ud(1));
             LoadThrough(s, s.Composite(words));
         },
         "Descriptor dword produced by IAdd32"},
        {"stride from a register",
         [](ResourceShader& s) {
             std::vector<Value> words = s.UdWords(0, 4);
             // The same OR as the stride edit, but with a register in place of the immediate, so
             // there are no constant or_bits to record.
             words[1] = s.ir.BitwiseOr(s.Ud(1), s.Ud(5));
             LoadThrough(s, s.Composite(words));
         },
         "Descriptor dword produced by BitwiseOr32"},
        {"lane read in an image descriptor",
         [](ResourceShader& s) {
             std::vector<Value> words = s.UdWords(0, 4);
             // Buffer descriptors are looked through at a lane read, as tested above; image
             // descriptors are not.
             words[2] = s.ir.ReadFirstLane(s.Ud(2));
             s.ir.ImageQueryDimension(s.ir.ImageHandle(s.Composite(words), Value{}),
                                      s.ir.Imm32(0u), s.ir.Imm1(false), {});
         },
         "Descriptor dword produced by ReadFirstLane"},
        {"phi in the sampler's LOD test",
         [&](ResourceShader& s) {
             const U32 w = s.Ud(8);
             // The phi stands where the LOD word belongs and goes at the end of the block, after
             // the user data read it takes as operand. The entry block is named as its own
             // predecessor, which is enough for a test of the shape.
             Inst* phi = AddPhi(s.Entry(), IR::Type::U32, {{s.Entry(), s.Ud(13)}}, s.Entry()->end());
             const U1 lod_zero = s.ir.IEqual(U32{Value{phi}}, s.ir.Imm32(0u));
             sample_with(s, s.ir.Select(lod_zero, s.ir.BitwiseAnd(w, s.ir.Imm32(0xFFFFF1FFu)), w));
         },
         "Sampler LOD test merges values in a phi"},
    };
    ExpectRefusals(stops, [](ResourceShader& s) { ResourceDiscoverPass(s.program, {}); });
}

} // namespace
} // namespace Shader::Optimization::Test
