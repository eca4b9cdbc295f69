// The tessellation transforms: constants read at compile time, LDS regions found from the address
// arithmetic, control-point and patch accesses, tess-factor stores and the pass-through copy.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/guest_data_error.h"
#include "tessellation_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Optimization::Test {
namespace {

// Preprocess, transform by stage, then fold what the transform left computable.
void Transform(TessellationShader& s) {
    // The order matters: the preprocess pass copies the constants into the runtime info and tags
    // each shared access with its region, and the stage transform works from both. Folding comes
    // last because the transform's attribute numbers may still be arithmetic, while the tests read
    // them as immediates.
    TessellationPreprocess(s.program, s.runtime);
    if (s.info.sw_stage == SwStage::TessellationControl) {
        HullShaderTransform(s.program, s.runtime);
    } else {
        DomainShaderTransform(s.program, s.runtime);
    }
    ConstantPropagationPass(s.program.post_order_blocks);
    EXPECT_EQ(Invalid(s.program, IrForm::Ssa), "");
}

// (attribute, component) of each generic attribute access of `op`, whose last two arguments
// they are.
std::vector<std::pair<u32, u32>> AttributesOf(const Program& program, Opcode op) {
    std::vector<std::pair<u32, u32>> found;
    for (const Inst* const inst : Find(program, op)) {
        const std::size_t n = inst->NumArgs();
        found.emplace_back(ImmU32(inst->Arg(n - 2)), ImmU32(inst->Arg(n - 1)));
    }
    return found;
}

using Pairs = std::vector<std::pair<u32, u32>>;

TEST(TessellationPreprocess, ReadsTheConstantsIntoTheRuntimeInfo) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    // Values unlike the fixture's defaults, so the checks below cannot pass on numbers that were
    // not read from memory.
    TessellationShader s{SwStage::TessellationControl,
                         {.input_stride = 40, .output_stride = 24, .output_base = 512}};
    IREmitter& ir = s.entry;
    ir.WriteShared(32, ir.Imm32(1u), ir.IAdd(s.Constant(ir, 3), ir.Imm32(4u)));
    TessellationPreprocess(s.program, s.runtime);
    // The V# comes straight from user data 0 to 3, so the pointer base is the inline marker and
    // the offset 0 refers to the first register.
    EXPECT_EQ(s.info.tess_consts_dword_offset, 0);
    EXPECT_EQ(s.info.tess_consts_ptr_base, UserDataInline);
    EXPECT_EQ(s.runtime.sw_info.tcs.tess_constant_0, 40u);
    EXPECT_EQ(s.runtime.sw_info.tcs.tess_constant_1, 24u);
    EXPECT_EQ(s.runtime.sw_info.tcs.tess_constant_3, 512u);
    // The base is gone from the address, which now folds; the write is tagged as an output.
    const std::vector<Inst*> writes = Find(s.program, Opcode::WriteSharedU32);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(ImmU32(writes[0]->Arg(0)), 4u);
    // Tag 1 stands for the output control points; an address built on word 5 gets 2 instead.
    EXPECT_EQ(writes[0]->Flags(), 1u);
}

TEST(TessellationPreprocess, ConstantsFoundThroughAPointerTable) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationEval, {.output_stride = 64}};
    // The V# lies at dword 6 of a table whose address is in user data 8 and 9.
    u32* const table = s.memory.As() + 64;
    table[6] = s.user_data[0];
    table[7] = s.user_data[1];
    // As() gives a dword pointer, so 64 dwords into the memory is 64 * 4 = 256 bytes, well past
    // the nine constant words at its start.
    const u64 table_address = s.memory.Address() + 64 * 4;
    s.user_data[8] = static_cast<u32>(table_address);
    s.user_data[9] = static_cast<u32>(table_address >> 32);
    IREmitter& ir = s.entry;
    const Value pointer =
        ir.CompositeConstruct(ir.GetUserData(ScalarReg{8}), ir.GetUserData(ScalarReg{9}));
    const U32 first = ir.ReadConst(pointer, ir.Imm32(6u));
    // The same read fills all four V# components: the pass finds the descriptor from the first
    // one, at dword 6.
    const Value sharp = ir.CompositeConstruct(first, first, first, first);
    const U32 base = ir.ReadConstBuffer(sharp, ir.Imm32(5u));
    ir.DebugPrint("v", {ir.LoadShared(32, false, ir.IAdd(base, ir.Imm32(8u)))});
    TessellationPreprocess(s.program, s.runtime);
    EXPECT_EQ(s.info.tess_consts_dword_offset, 6);
    EXPECT_EQ(s.info.tess_consts_ptr_base, 8u);
    // The evaluation stage has its own copy of the constants, under tes instead of tcs.
    EXPECT_EQ(s.runtime.sw_info.tes.tess_constant_1, 64u);
    const std::vector<Inst*> reads = Find(s.program, Opcode::LoadSharedU32);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]->Flags(), 2u);
}

TEST(HullShaderTransform, OutputWriteAtControlPointTimesStridePlus20) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationControl, {}};
    IREmitter& ir = s.entry;
    // With the default constants this is cp * 48 + 256 + 20. Base and control-point term drop out,
    // and 20 is attribute 20 / 16 = 1, component (20 % 16) / 4 = 1.
    const U32 address{ir.IAdd(ir.IMul(s.ControlPoint(ir), s.Constant(ir, 1)),
                              ir.IAdd(s.Constant(ir, 3), ir.Imm32(20u)))};
    ir.WriteShared(32, ir.GetUserData(ScalarReg{10}), address);
    Transform(s);
    EXPECT_EQ(AttributesOf(s.program, Opcode::SetTcsGenericAttribute), (Pairs{{1, 1}}));
    EXPECT_EQ(Count(s.program, Opcode::WriteSharedU32), 0u);
    // The control point number is the invocation's.
    EXPECT_EQ(Count(s.program, Opcode::GetAttributeU32), 3u) << s.Text();
    EXPECT_EQ(Count(s.program, Opcode::BitFieldUExtract), 0u) << s.Text();
}

TEST(HullShaderTransform, ControlPointReadsByRegion) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    struct Case {
        const char* name;
        u32 base_word; // 3 for output control points, none (9) for input ones
        u32 offset;
        int bits;
        Opcode read;
        Pairs attributes;
    };
    // An attribute takes 16 bytes and a component 4. Offset 24 is attribute 1, component 2; a
    // 64-bit read takes two components, so the one at 28 covers bytes 28 to 35 and runs from
    // attribute 1, component 3 into attribute 2, component 0.
    const std::vector<Case> cases{
        {"input u64 at 8", 9, 8, 64, Opcode::GetTessGenericAttribute, {{0, 2}, {0, 3}}},
        {"input u32 at 24", 9, 24, 32, Opcode::GetTessGenericAttribute, {{1, 2}}},
        {"output u64 at 28", 3, 28, 64, Opcode::ReadTcsGenericOuputAttribute, {{1, 3}, {2, 0}}},
    };
    for (const Case& c : cases) {
        TessellationShader s{SwStage::TessellationControl, {}};
        IREmitter& ir = s.entry;
        // Each region has its own stride, word 0 for input and word 1 for output control points.
        // The transform tells the regions apart by the constants in the address, so the two must
        // not be mixed.
        const u32 stride_word = c.base_word == 3 ? 1 : 0;
        U32 address{
            ir.IMul(ir.GetAttributeU32(IR::Attribute::InvocationId), s.Constant(ir, stride_word))};
        if (c.base_word == 3) {
            address = U32{ir.IAdd(address, s.Constant(ir, 3))};
        }
        ir.DebugPrint("v", {ir.LoadShared(c.bits, false, ir.IAdd(address, ir.Imm32(c.offset)))});
        Transform(s);
        EXPECT_EQ(AttributesOf(s.program, c.read), c.attributes) << c.name << "\n" << s.Text();
        EXPECT_EQ(Count(s.program, Opcode::PackUint2x32), c.bits == 64 ? 1u : 0u) << c.name;
    }
}

TEST(HullShaderTransform, PatchConstantWritesAtTheirAddress) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationControl, {}};
    IREmitter& ir = s.entry;
    // Word 5 is the base of the patch constants; the fixture leaves its filler there, since the
    // value drops out of the address.
    const U32 base = s.Constant(ir, 5);
    ir.WriteShared(32, ir.GetUserData(ScalarReg{10}), ir.IAdd(base, ir.Imm32(8u)));
    ir.WriteShared(64, ir.Imm64(u64{0x0000000200000001}), ir.IAdd(base, ir.Imm32(16u)));
    Transform(s);
    std::vector<u64> patches;
    for (const Inst* const set : Find(s.program, Opcode::SetPatch)) {
        patches.push_back(static_cast<u64>(set->Arg(0).Patch()));
    }
    // The numbers are the dword offset plus 6: 8 / 4 + 6 = 8, and the 64-bit write at 16 fills 10
    // and 11.
    EXPECT_EQ(patches, (std::vector<u64>{8, 10, 11})) << s.Text();
}

TEST(HullShaderTransform, TessFactorStoresByDomain) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    using IR::Patch;
    struct Store {
        u32 dwords;
        u32 offset;     // address component 1
        u32 imm_offset; // the instruction's own offset
    };
    struct Case {
        const char* name;
        u32 tess_type;
        std::vector<Store> stores;
        std::vector<Patch> patches;
    };
    const std::vector<Case> cases{
        {"triangles, four factors at 0",
         1,
         {{4, 0, 0}},
         {Patch::TessellationLodLeft, Patch::TessellationLodTop, Patch::TessellationLodRight,
          Patch::TessellationLodInteriorU}},
        {"isolines", 0, {{2, 0, 0}}, {Patch::TessellationLodLeft, Patch::TessellationLodTop}},
        {"quads in two stores",
         2,
         {{4, 0, 0}, {2, 8, 8}},
         {Patch::TessellationLodLeft, Patch::TessellationLodTop, Patch::TessellationLodRight,
          Patch::TessellationLodBottom, Patch::TessellationLodInteriorU,
          Patch::TessellationLodInteriorV}},
        {"single dword with instruction offset", 1, {{1, 8, 4}}, {Patch::TessellationLodInteriorU}},
    };
    for (const Case& c : cases) {
        TessellationShader s{SwStage::TessellationControl, {}};
        s.runtime.sw_info.tcs.tess_type = c.tess_type;
        IREmitter& ir = s.entry;
        // This attribute as the third address component is what marks the store as a tess-factor
        // store.
        const U32 base = ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase);
        for (const Store& store : c.stores) {
            std::vector<Value> factors;
            for (u32 i = 0; i < store.dwords; ++i) {
                // The buffer store takes integers, so each float factor is cast; the transform has
                // to look through the cast to hand the float to SetPatch.
                factors.push_back(ir.BitCast<U32, F32>(ir.GetAttribute(IR::Attribute::Param0, i)));
            }
            const Value data = store.dwords == 1 ? factors[0] : ir.CompositeConstruct(factors);
            IR::BufferInstInfo flags{};
            // The factor number is the sum of both offsets divided by 4. The second quad store
            // gives (8 + 8) / 4 = 4 and writes factors 4 and 5; the single dword at 8 + 4 gives
            // factor 3, which for triangles is the inner one.
            flags.offset = store.imm_offset;
            ir.StoreBufferU32(static_cast<int>(store.dwords), ir.Imm32(0u),
                              ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(store.offset), base),
                              data, flags);
        }
        // Runs without the preprocess pass, which would refuse a program where no shared access
        // reaches the constants.
        HullShaderTransform(s.program, s.runtime);
        std::vector<Patch> patches;
        for (const Inst* const set : Find(s.program, Opcode::SetPatch)) {
            patches.push_back(set->Arg(0).Patch());
            // The factor goes in as the float it was made from.
            EXPECT_EQ(set->Arg(1).Inst()->GetOpcode(), Opcode::GetAttribute) << c.name;
        }
        EXPECT_EQ(patches, c.patches) << c.name;
        EXPECT_EQ(Find(s.program, Opcode::StoreBufferU32).size() +
                      Find(s.program, Opcode::StoreBufferU32x2).size() +
                      Find(s.program, Opcode::StoreBufferU32x4).size(),
                  0u)
            << c.name;
        EXPECT_EQ(Invalid(s.program, IrForm::Ssa), "") << c.name;
    }
}

// The address has the same three-part shape as a tess-factor store, but its base is a user-data
// register, so the hull transform must leave it. An address of another shape is refused instead,
// as a case further down shows.
TEST(HullShaderTransform, OtherBufferStoresStay) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationControl, {}};
    IREmitter& ir = s.entry;
    ir.StoreBufferU32(
        1, ir.Imm32(0u),
        ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.GetUserData(ScalarReg{4})),
        ir.Imm32(7u), {});
    const std::string before = s.Text();
    HullShaderTransform(s.program, s.runtime);
    EXPECT_EQ(s.Text(), before);
}

TEST(HullShaderTransform, PassThroughCopiesEachInputControlPoint) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationControl,
                         {.input_stride = 40, .output_stride = 40, .output_base = 0}};
    // A single output control point, in place of the fixture's three, is what lets the transform
    // take the shader for a pass-through.
    s.runtime.sw_info.tcs.num_output_cp = 1;
    IREmitter& ir = s.entry;
    // The control point number is 0; the remaining LDS write is a patch constant.
    const U32 cp = s.ControlPoint(ir);
    // With control point 0 the address is just 0 + 16. It is built on word 3, the output base, yet
    // lands on patch 16 / 4 + 6 = 10.
    ir.WriteShared(32, ir.Imm32(5u),
                   ir.IAdd(ir.IMul(cp, ir.Imm32(16u)), ir.IAdd(s.Constant(ir, 3), ir.Imm32(16u))));
    Transform(s);
    Pairs copied;
    // An input stride of 40 bytes touches three 16-byte attributes, the last only in part, and the
    // copy covers all of them in full: 3 * 4 = 12 components.
    for (u32 attribute = 0; attribute < 3; ++attribute) {
        for (u32 comp = 0; comp < 4; ++comp) {
            copied.emplace_back(attribute, comp);
        }
    }
    EXPECT_EQ(AttributesOf(s.program, Opcode::SetTcsGenericAttribute), copied);
    EXPECT_EQ(AttributesOf(s.program, Opcode::GetTessGenericAttribute), copied);
    const std::vector<Inst*> patches = Find(s.program, Opcode::SetPatch);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]->Arg(0).Patch(), static_cast<IR::Patch>(10));
    // The copy follows the prologue and the instruction behind it.
    const Block& entry = *s.program.blocks.front();
    auto it = entry.begin();
    EXPECT_EQ((it++)->GetOpcode(), Opcode::Prologue);
    // This is the read that the fixture emits behind the prologue; the next InvocationId read is
    // the first instruction of the copy.
    EXPECT_EQ((it++)->GetOpcode(), Opcode::GetAttributeU32);
    EXPECT_EQ(it->GetOpcode(), Opcode::GetAttributeU32);
    EXPECT_EQ(it->Arg(0).Attribute(), IR::Attribute::InvocationId);
}

TEST(DomainShaderTransform, ControlPointAndPatchReads) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationEval, {.output_stride = 64}};
    IREmitter& ir = s.entry;
    const U32 point = ir.GetAttributeU32(IR::Attribute::PrimitiveId);
    // The address is point * 64 + base + 36: 36 / 16 = 2 leaves 4 bytes, so attribute 2, component
    // 1. In this stage the output control points of the hull stage are the inputs, read with
    // GetTessGenericAttribute.
    const U32 address{
        ir.IAdd(ir.IMul(point, s.Constant(ir, 1)), ir.IAdd(s.Constant(ir, 3), ir.Imm32(36u)))};
    ir.DebugPrint("v", {ir.LoadShared(32, false, address),
                        ir.LoadShared(64, false, ir.IAdd(s.Constant(ir, 5), ir.Imm32(16u)))});
    Transform(s);
    EXPECT_EQ(AttributesOf(s.program, Opcode::GetTessGenericAttribute), (Pairs{{2, 1}}));
    std::vector<u64> patches;
    for (const Inst* const get : Find(s.program, Opcode::GetPatch)) {
        patches.push_back(static_cast<u64>(get->Arg(0).Patch()));
    }
    // The 64-bit read at 16 takes two patch values, 16 / 4 + 6 = 10 and the next.
    EXPECT_EQ(patches, (std::vector<u64>{10, 11}));
    EXPECT_EQ(Count(s.program, Opcode::LoadSharedU32) + Count(s.program, Opcode::LoadSharedU64),
              0u);
}

// Each step doubles the paths from the constant to the access: only a walk that visits each
// instruction once finishes, and it tags the access once.
TEST(TessellationPreprocess, DeepSharedAddressArithmeticIsWalkedOnce) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellationShader s{SwStage::TessellationControl, {}};
    IREmitter& ir = s.entry;
    U32 address{ir.IAdd(s.Constant(ir, 3), ir.GetAttributeU32(IR::Attribute::InvocationId))};
    // After 48 self-additions there are 2^48 ways from the constant to the write, far too many to
    // follow one by one.
    for (int level = 0; level < 48; ++level) {
        address = U32{ir.IAdd(address, address)};
    }
    ir.WriteShared(32, ir.Imm32(1u), address);
    TessellationPreprocess(s.program, s.runtime);
    const std::vector<Inst*> writes = Find(s.program, Opcode::WriteSharedU32);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->Flags(), 1u);
    // Called directly because the preprocess pass has already run; Transform would run it a second
    // time.
    HullShaderTransform(s.program, s.runtime);
    EXPECT_EQ(Count(s.program, Opcode::SetTcsGenericAttribute), 1u);
    EXPECT_EQ(Invalid(s.program, IrForm::Ssa), "");
}

// One value of the constants is both the data and the address of a write: the walk that reaches
// the write through its data still leaves the address's region on it, whichever way comes first.
TEST(TessellationPreprocess, AConstantInTheDataAndTheAddressOfAWrite) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    for (const bool data_first : {false, true}) {
        SCOPED_TRACE(data_first ? "data first" : "address first");
        TessellationShader s{SwStage::TessellationControl, {}};
        IREmitter& ir = s.entry;
        const U32 value{
            ir.IAdd(s.Constant(ir, 3), ir.GetAttributeU32(IR::Attribute::InvocationId))};
        // The added zero makes an extra instruction on one side, so the shared value is used
        // directly by one operand and through one more step by the other. Swapping the sides
        // changes which of them the walk meets first.
        const U32 data = data_first ? value : U32{ir.IAdd(value, ir.Imm32(0u))};
        const U32 address = data_first ? U32{ir.IAdd(value, ir.Imm32(0u))} : value;
        ir.WriteShared(32, data, address);
        TessellationPreprocess(s.program, s.runtime);
        const std::vector<Inst*> writes = Find(s.program, Opcode::WriteSharedU32);
        ASSERT_EQ(writes.size(), 1u);
        // The data operand must not decide the tag: the address lies in the output region, so 1 is
        // expected in both rounds.
        EXPECT_EQ(writes[0]->Flags(), 1u);
        HullShaderTransform(s.program, s.runtime);
        EXPECT_EQ(Count(s.program, Opcode::SetTcsGenericAttribute), 1u);
    }
}

// A loop that advances the address: the walk meets the phi again through its back edge.
TEST(TessellationPreprocess, LoopPhisEndTheWalk) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    // Block 1 is its own predecessor, which makes the loop; block 0 enters it and block 2 follows.
    TessellationShader s{SwStage::TessellationControl, {}, 3, {{0, 1}, {1, 1}, {1, 2}}};
    IREmitter& ir = s.entry;
    const U32 start{ir.IAdd(s.Constant(ir, 3), ir.Imm32(0u))};
    // Starts without operands because one of them, next, is computed from the phi itself and does
    // not exist yet.
    Inst* const phi = AddPhi(s[1], IR::Type::U32, {});
    IREmitter body = s.At(1);
    body.WriteShared(32, body.Imm32(1u), U32{Value{phi}});
    const U32 next{body.IAdd(U32{Value{phi}}, body.Imm32(16u))};
    phi->AddPhiOperand(s[0], start);
    phi->AddPhiOperand(s[1], next);
    TessellationPreprocess(s.program, s.runtime);
    const std::vector<Inst*> writes = Find(s.program, Opcode::WriteSharedU32);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]->Flags(), 1u);
}

// A hull shader (or a domain shader with `domain`) built by `build`, transformed.
template <typename Build>
void TransformBuilt(Build&& build, const TessellationConstants& constants = {},
                    bool domain = false) {
    TessellationShader s{domain ? SwStage::TessellationEval : SwStage::TessellationControl,
                         constants};
    build(s, s.entry);
    Transform(s);
}

// A hull shader of four blocks 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3, each side adding its own constant
// word to the address the merge block writes at.
void WriteThroughPhi(u32 left_word, u32 right_word) {
    TessellationShader s{SwStage::TessellationControl, {}, 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    IREmitter left = s.At(1);
    const U32 a{left.IAdd(s.Constant(left, left_word), left.Imm32(4u))};
    IREmitter right = s.At(2);
    const U32 b{right.IAdd(s.Constant(right, right_word), right.Imm32(4u))};
    Inst* const phi = AddPhi(s[3], IR::Type::U32, {{s[1], a}, {s[2], b}});
    IREmitter merge = s.At(3);
    merge.WriteShared(32, merge.Imm32(1u), U32{Value{phi}});
    Transform(s);
}

// Stores one dword as a tess factor. An immediate 0 as index is the form the transform accepts,
// and offset / 4 is then the factor number; an index known only at run time is refused.
void StoreFactor(IREmitter& ir, const Value& index, u32 offset) {
    ir.StoreBufferU32(
        1, ir.Imm32(0u),
        ir.CompositeConstruct(index, ir.Imm32(offset),
                              ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase)),
        ir.Imm32(0x3F800000u), {});
}

// Guest data the transforms cannot follow fails the shader's compile alone.
TEST(TessellationTransforms, RefuseConstantsTheyCannotFollow) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    const struct {
        const char* name;
        std::function<void()> body;
        const char* reason;
    } cases[]{
        {"no access through the constants",
         [] {
             TransformBuilt([](TessellationShader&, IREmitter& ir) {
                 // A fixed address does not involve the constants, so the preprocess pass finds
                 // nothing to locate them by.
                 ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(16u));
             });
         },
         "no LDS access of the hull stage reaches the tessellation constants"},
        {"constant buffer of unknown origin",
         [] {
             TransformBuilt([](TessellationShader&, IREmitter& ir) {
                 // The V# operand is a single register here; Sharp builds the expected composite
                 // of four.
                 const U32 base = ir.ReadConstBuffer(ir.GetUserData(ScalarReg{0}), ir.Imm32(3u));
                 ir.WriteShared(32, ir.Imm32(1u), base);
             });
         },
         "the tessellation constants' V# is not read from user data or a table of it"},
        {"two descriptors",
         [] {
             TessellationShader s{SwStage::TessellationControl, {}, 2, {{0, 1}}};
             s.entry.WriteShared(32, s.entry.Imm32(1u), s.Constant(s.entry, 3, 0));
             IREmitter next = s.At(1);
             // The fixture puts the same address in registers 0 and 4, so the two descriptors name
             // the same memory; they are refused all the same because they are read from different
             // places.
             next.WriteShared(32, next.Imm32(1u), s.Constant(next, 3, 4));
             Transform(s);
         },
         "the tessellation constants' V# is read from two places"},
        {"constants outside the console's memory",
         [] {
             TessellationShader s{SwStage::TessellationControl, {}};
             s.user_data[0] = 0x1000;
             s.user_data[1] = 0;
             s.entry.WriteShared(32, s.entry.Imm32(1u), s.Constant(s.entry, 3));
             Transform(s);
         },
         "the tessellation constants or their V# lie outside the console's memory"},
        {"output control point stride 0",
         [] {
             TransformBuilt(
                 [](TessellationShader& s, IREmitter& ir) {
                     const U32 cp = s.ControlPoint(ir);
                     // Word 1 is part of the address and 0 in memory, so no control point could be
                     // told from the next.
                     ir.WriteShared(32, ir.Imm32(1u),
                                    ir.IAdd(ir.IMul(cp, s.Constant(ir, 1)), s.Constant(ir, 3)));
                 },
                 {.output_stride = 0});
         },
         "the tessellation constants give a control-point stride of 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Returning from body counts as a failure but does not end the loop, so the remaining
            // cases still run. Another exception type is not caught here, so the kind of error is
            // tested as well as its text.
            c.body();
            ADD_FAILURE() << "not refused";
        } catch (const GuestDataError& e) {
            EXPECT_EQ(std::string{e.what()}, c.reason);
        }
    }
}

TEST(TessellationTransforms, RefusesShapesTheyCannotMap) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    orvex::test::ExpectRefusals({
        {"dynamic constant index",
         [] {
             TransformBuilt([](TessellationShader& s, IREmitter& ir) {
                 // This write through word 3 lets the pass find the constants first, so what is
                 // refused is the second read and not a missing access.
                 ir.WriteShared(32, ir.Imm32(1u), s.Constant(ir, 3));
                 ir.DebugPrint("v",
                               {ir.ReadConstBuffer(s.Sharp(ir), ir.GetUserData(ScalarReg{9}))});
             });
         },
         "Tessellation constant read with dynamic index"},
        {"constant index 9",
         [] {
             TransformBuilt([](TessellationShader& s, IREmitter& ir) {
                 ir.WriteShared(32, ir.Imm32(1u), s.Constant(ir, 3));
                 ir.DebugPrint("v", {s.Constant(ir, 9)});
             });
         },
         "Tessellation constant word 9 read"},
        {"input stride read in a domain shader",
         [] {
             TransformBuilt(
                 [](TessellationShader& s, IREmitter& ir) {
                     ir.DebugPrint("v", {ir.LoadShared(32, false, s.Constant(ir, 0))});
                 },
                 {}, true);
         },
         "the input stride of the tessellation constants is read "
         "outside the hull stage"},
        {"address of either region",
         [] {
             // One path brings an output address and the other a patch-constant address to the
             // same write, so one tag cannot describe it.
             WriteThroughPhi(3, 5);
         },
         "LDS instruction WriteSharedU32 accesses ambiguous attribute type"},
        {"address of both regions",
         [] {
             TransformBuilt([](TessellationShader& s, IREmitter& ir) {
                 // Here both bases are in one sum, unlike the case above where each path has just
                 // one.
                 ir.WriteShared(32, ir.Imm32(1u), ir.IAdd(s.Constant(ir, 3), s.Constant(ir, 5)));
             });
         },
         "LDS instruction WriteSharedU32 addresses more than one region"},
        {"patch constant read in a hull shader",
         [] {
             TransformBuilt([](TessellationShader& s, IREmitter& ir) {
                 ir.DebugPrint(
                     "v", {ir.LoadShared(32, false, ir.IAdd(s.Constant(ir, 5), ir.Imm32(4u)))});
             });
         },
         "Unhandled read of patchconst attribute in hull shader"},
        {"patch constant at a run-time address",
         [] {
             TransformBuilt([](TessellationShader& s, IREmitter& ir) {
                 // A patch is named by a fixed number, so the offset from word 5 must fold to an
                 // immediate; a register cannot.
                 ir.WriteShared(32, ir.Imm32(1u),
                                ir.IAdd(s.Constant(ir, 5), ir.GetUserData(ScalarReg{9})));
             });
         },
         "patch addr non imm, inst WriteSharedU32"},
        {"input control point write",
         [] {
             TransformBuilt([](TessellationShader& s, IREmitter& ir) {
                 ir.WriteShared(
                     32, ir.Imm32(1u),
                     ir.IMul(ir.GetAttributeU32(IR::Attribute::InvocationId), s.Constant(ir, 0)));
             });
         },
         "the hull stage writes its input control points"},
        {"buffer store address of another form",
         [] {
             TessellationShader s{SwStage::TessellationControl, {}};
             // The address is one value instead of the three-part composite, so its base cannot be
             // checked.
             s.entry.StoreBufferU32(1, s.entry.Imm32(0u), s.entry.GetUserData(ScalarReg{0}),
                                    s.entry.Imm32(1u), {});
             HullShaderTransform(s.program, s.runtime);
         },
         "a tessellation factor store of an address the shader computes"},
        {"tess factor store at a run-time index",
         [] {
             TessellationShader s{SwStage::TessellationControl, {}};
             StoreFactor(s.entry, s.entry.GetUserData(ScalarReg{0}), 0);
             HullShaderTransform(s.program, s.runtime);
         },
         "unhandled pattern in tess factor store"},
        {"fifth factor of a triangle",
         [] {
             TessellationShader s{SwStage::TessellationControl, {}};
             // 16 / 4 = 4, one past the last triangle factor, 3; the fixture's domain is 1,
             // triangles.
             StoreFactor(s.entry, s.entry.Imm32(0u), 16);
             HullShaderTransform(s.program, s.runtime);
         },
         "tessellation factor 4 stored for domain 1"},
        {"unknown domain",
         [] {
             TessellationShader s{SwStage::TessellationControl, {}};
             // 0, 1 and 2 are isolines, triangles and quads; with 3 even factor 0 has no patch.
             s.runtime.sw_info.tcs.tess_type = 3;
             StoreFactor(s.entry, s.entry.Imm32(0u), 0);
             HullShaderTransform(s.program, s.runtime);
         },
         "tessellation factor 0 stored for domain 3"},
    });
}

// The translator always puts the prologue first; a program without one is the recompiler's fault.
TEST(TessellationTransforms, APassThroughCopyWithoutAPrologueStops) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    // A broken rule of the recompiler itself is expected to stop with an assertion, not to be
    // reported as a refusal.
    orvex::test::ExpectGpuStops({
        {"pass-through copy without a prologue",
         [] {
             // Made from StageProgram because the TessellationShader constructor emits a prologue.
             StageProgram f{HwStage::Hs, SwStage::TessellationControl};
             RuntimeInfo runtime{SwStage::TessellationControl, HwStage::Hs};
             // One output control point sends the transform to the pass-through copy, which needs
             // the prologue as its insertion point.
             runtime.sw_info.tcs.num_output_cp = 1;
             HullShaderTransform(f.program, runtime);
         },
         "Assertion Failed!"},
    });
}

} // namespace
} // namespace Shader::Optimization::Test
