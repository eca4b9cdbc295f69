// Word-level checks of the module builder: header, section order, deduplication, literal encoding,
// forward references, local hoisting and deferred phis.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "shader_recompiler/backend/spirv/module/module.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"

namespace {

using Spirv::Id;
using Spirv::Module;
using SpirvTest::Count;
using SpirvTest::Parse;

// Rank of an opcode in the logical layout; code instructions share the last rank.
int SectionRank(spv::Op op) {
    // Ranks only need to grow in layout order; their values carry no other meaning. Types,
    // constants and global variables share rank 9 because the layout lets them mix, as long as
    // each id is declared before its use.
    switch (op) {
    case spv::Op::OpCapability:
        return 0;
    case spv::Op::OpExtension:
        return 1;
    case spv::Op::OpExtInstImport:
        return 2;
    case spv::Op::OpMemoryModel:
        return 3;
    case spv::Op::OpEntryPoint:
        return 4;
    case spv::Op::OpExecutionMode:
        return 5;
    case spv::Op::OpString:
        return 6;
    case spv::Op::OpName:
    case spv::Op::OpMemberName:
        return 7;
    case spv::Op::OpDecorate:
    case spv::Op::OpMemberDecorate:
        return 8;
    case spv::Op::OpTypeVoid:
    case spv::Op::OpTypeInt:
    case spv::Op::OpTypeFunction:
    case spv::Op::OpTypePointer:
    case spv::Op::OpConstant:
        return 9;
    case spv::Op::OpVariable:
        return 9;  // global ones; a local one follows a label and is checked separately
    default:
        // Functions, labels and code land here, and so does a declaration opcode without a case
        // above. A new kind of type in the layout test therefore needs its own case: ranked 10, it
        // would make a following constant of rank 9 look misplaced.
        return 10;
    }
}

TEST(SpirvModule, HeaderAndEmptyModule) {
    Module module(0x00010600);
    const auto words = module.Assemble();
    // Five header words plus the three words of OpMemoryModel. The assertion is fatal because the
    // checks below index up to word 7.
    ASSERT_EQ(words.size(), 8u);
    EXPECT_EQ(words[0], 0x07230203u);
    // The version keeps the major number in the third byte and the minor in the second, so
    // 0x00010600 is SPIR-V 1.6, passed through from the constructor.
    EXPECT_EQ(words[1], 0x00010600u);
    EXPECT_EQ(words[2], Spirv::kGeneratorWord);
    EXPECT_EQ(words[3], 1u);  // bound: no ids used
    EXPECT_EQ(words[4], 0u);
    // Logical GLSL450 unless set.
    EXPECT_EQ(words[5], (3u << 16) | 14u);
    EXPECT_EQ(words[6], static_cast<u32>(spv::AddressingModel::Logical));
    EXPECT_EQ(words[7], static_cast<u32>(spv::MemoryModel::GLSL450));
}

// The generator word names this builder: a tool id in the high half that is neither Khronos's
// reserved 0 nor one of the ids in the registry that spirv-headers installs.
TEST(SpirvModule, GeneratorWordIsOurOwn) {
    const u32 tool = Spirv::kGeneratorWord >> 16;
    EXPECT_NE(tool, 0u);
    std::ifstream registry("/usr/include/spirv/spir-v.xml");
    ASSERT_TRUE(registry) << "/usr/include/spirv/spir-v.xml is missing (install spirv-headers)";
    // The braces make the end-of-stream iterator, so the whole registry is read into one string.
    const std::string text{std::istreambuf_iterator<char>(registry), {}};
    const size_t begin = text.find("<ids type=\"vendor\"");
    const size_t end = text.find("</ids>", begin);
    ASSERT_NE(begin, std::string::npos) << "no generator list in the registry";
    size_t registered = 0;
    // The search also ends when no further entry exists: npos is the largest size_t, so it is
    // never below end.
    for (size_t at = text.find("<id value=\"", begin); at < end;
         at = text.find("<id value=\"", at + 1)) {
        // The searched text is 11 characters long, so the digits begin at offset 11. stoul stops
        // at the closing quote.
        const u32 value = static_cast<u32>(std::stoul(text.substr(at + 11)));
        EXPECT_NE(value, tool) << "tool id " << tool << " is registered to another generator";
        ++registered;
    }
    // Guards against an empty pass: if the entry format changed and the loop matched nothing, the
    // comparison above would never have run.
    EXPECT_GT(registered, 10u) << "the registry's generator list was not read";
}

// Makes the calls in nearly the reverse of the layout, with the function opened first and the
// capability added last, then checks that Assemble has sorted them into their sections.
TEST(SpirvModule, SectionsFollowLayoutWhateverTheOrderOfCalls) {
    Module module(0x00010600);
    const Id void_type = module.TypeVoid();
    const Id fn = module.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
                                    module.TypeFunction(void_type));
    module.AddLabel();
    // Declarations made while the function body is being written.
    const Id u32_type = module.TypeInt(32, false);
    const Id ptr = module.TypePointer(spv::StorageClass::Private, u32_type);
    // A global variable can be added while a block is open because it goes to the declarations. A
    // local one would rank 9 after code of rank 10 and break the check below, so this test uses
    // none.
    const Id var = module.AddGlobalVariable(ptr, spv::StorageClass::Private);
    module.OpStore(var, module.Constant(u32_type, 7u));
    module.Decorate(var, spv::Decoration::RelaxedPrecision);
    module.Name(var, "counter");
    module.String("source");
    module.AddExecutionMode(fn, spv::ExecutionMode::LocalSize, 1, 1, 1);
    module.AddEntryPoint(spv::ExecutionModel::GLCompute, fn, "main", var);
    module.GetGLSLstd450();
    module.AddExtension("SPV_KHR_storage_buffer_storage_class");
    module.AddCapability(spv::Capability::Shader);
    module.OpReturn();
    module.OpFunctionEnd();

    const auto words = module.Assemble();
    // The bound in the header has to be the module's own count, which lies one above the highest
    // id in use.
    EXPECT_EQ(words[3], module.Bound());
    const auto ins = Parse(words);
    int last = -1;
    for (const auto& i : ins) {
        const int rank = SectionRank(i.op);
        EXPECT_GE(rank, last) << "opcode " << static_cast<u32>(i.op) << " out of layout order";
        // Keeps the highest rank seen so far. After one misplaced instruction, the later ones are
        // still measured against the right section.
        last = std::max(last, rank);
    }
    // Rising ranks alone would also accept a module that lacks its first or last part, so both
    // ends are checked.
    EXPECT_EQ(ins.front().op, spv::Op::OpCapability);
    EXPECT_EQ(ins.back().op, spv::Op::OpFunctionEnd);
}

TEST(SpirvModule, TypesAndConstantsAreDeduplicated) {
    Module module;
    const Id u32_type = module.TypeInt(32, false);
    const Id f32_type = module.TypeFloat(32);
    const Id v4 = module.TypeVector(f32_type, 4);
    const Id bool_type = module.TypeBool();
    // Each row pairs two ids made by separate calls, and equal ids mean that the second call found
    // the first declaration. Rows with false guard the other direction: things that differ in one
    // property must not be merged.
    struct Case {
        const char* what;
        Id first, second;
        bool same;
    } cases[] = {
        {"int", u32_type, module.TypeInt(32, false), true},
        {"signedness differs", u32_type, module.TypeInt(32, true), false},
        {"vector", v4, module.TypeVector(module.TypeFloat(32), 4), true},
        {"pointer", module.TypePointer(spv::StorageClass::Input, v4),
         module.TypePointer(spv::StorageClass::Input, v4), true},
        {"pointer storage differs", module.TypePointer(spv::StorageClass::Input, v4),
         module.TypePointer(spv::StorageClass::Output, v4), false},
        {"struct", module.TypeStruct({u32_type, f32_type}), module.TypeStruct({u32_type, f32_type}),
         true},
        {"struct member order", module.TypeStruct({u32_type, f32_type}),
         module.TypeStruct({f32_type, u32_type}), false},
        {"runtime array", module.TypeRuntimeArray(u32_type), module.TypeRuntimeArray(u32_type),
         true},
        {"struct of runtime array", module.TypeStruct(module.TypeRuntimeArray(u32_type)),
         module.TypeStruct(module.TypeRuntimeArray(u32_type)), true},
        {"array", module.TypeArray(f32_type, module.Constant(u32_type, 8u)),
         module.TypeArray(f32_type, module.Constant(u32_type, 8u)), true},
        {"function", module.TypeFunction(u32_type, {f32_type, f32_type}),
         module.TypeFunction(u32_type, {f32_type, f32_type}), true},
        {"image", module.TypeImage(f32_type, spv::Dim::Dim2D, 0, false, false, 1,
                                   spv::ImageFormat::Unknown),
         module.TypeImage(f32_type, spv::Dim::Dim2D, 0, false, false, 1, spv::ImageFormat::Unknown),
         true},
        {"u32 constant", module.Constant(u32_type, 5u), module.Constant(u32_type, 5), true},
        {"constant type differs", module.Constant(u32_type, 5u),
         module.Constant(module.TypeInt(32, true), 5), false},
        {"float zero and negative zero", module.Constant(f32_type, 0.0f),
         module.Constant(f32_type, -0.0f), false},
        {"float from double", module.Constant(f32_type, 0.5f), module.Constant(f32_type, 0.5),
         true},
        {"true", module.ConstantTrue(bool_type), module.ConstantTrue(bool_type), true},
        {"true and false", module.ConstantTrue(bool_type), module.ConstantFalse(bool_type), false},
        {"composite", module.ConstantComposite(v4, {module.Constant(f32_type, 1.0f),
                                                    module.Constant(f32_type, 1.0f),
                                                    module.Constant(f32_type, 1.0f),
                                                    module.Constant(f32_type, 1.0f)}),
         module.ConstantComposite(v4, std::vector<Id>(4, module.Constant(f32_type, 1.0f))), true},
        {"null", module.ConstantNull(v4), module.ConstantNull(v4), true},
        {"string", module.String("a.c"), module.String("a.c"), true},
    };
    // Comparing ids is enough here, since a declaration is identified by its result id alone.
    for (const auto& c : cases) {
        EXPECT_EQ(c.first == c.second, c.same) << c.what;
    }

    const auto ins = Parse(module.Assemble());
    // Over all rows just two integer types were requested, 32-bit unsigned and 32-bit signed.
    // Nested requests, such as the element type of an array, must find the same declarations.
    EXPECT_EQ(Count(ins, spv::Op::OpTypeInt), 2u);
    EXPECT_EQ(Count(ins, spv::Op::OpTypeRuntimeArray), 1u);
    EXPECT_EQ(Count(ins, spv::Op::OpTypeFunction), 1u);
    EXPECT_EQ(Count(ins, spv::Op::OpString), 1u);
}

TEST(SpirvModule, CapabilitiesExtensionsAndImportsAppearOnce) {
    Module module;
    // Repeats each request three times; the later rounds must add nothing to the module.
    for (int i = 0; i < 3; ++i) {
        module.AddCapability(spv::Capability::Shader);
        module.AddCapability(spv::Capability::Int64);
        module.AddExtension("SPV_KHR_float_controls");
        module.GetGLSLstd450();
        module.GetAmdTrinaryMinMax();
        module.GetAmdGcnShader();
        module.GetAmdExplicitVertexParameter();
        module.GetDebugPrintf();
    }
    // The named getter and the general import must share one entry, otherwise the same instruction
    // set would be imported twice under two ids.
    EXPECT_EQ(module.GetGLSLstd450(), module.ImportExtInst("GLSL.std.450"));
    const auto ins = Parse(module.Assemble());
    ASSERT_EQ(Count(ins, spv::Op::OpCapability), 2u);
    // Capabilities lead the module and keep the order of their first request, so they can be read
    // by position.
    EXPECT_EQ(ins[0].operands[0], static_cast<u32>(spv::Capability::Shader));
    EXPECT_EQ(ins[1].operands[0], static_cast<u32>(spv::Capability::Int64));
    EXPECT_EQ(Count(ins, spv::Op::OpExtInstImport), 5u);

    // Each AMD import brings its extension, debug printf the non-semantic one.
    std::vector<std::string> extensions;
    for (const auto& i : ins) {
        if (i.op == spv::Op::OpExtension) {
            // The name is the only operand of OpExtension, so the operand words can be read as a C
            // string: the terminating zero is part of them. This relies on a little-endian host,
            // where the first character is the lowest byte.
            extensions.emplace_back(reinterpret_cast<const char*>(i.operands.data()));
        }
    }
    EXPECT_EQ(extensions, (std::vector<std::string>{
                              "SPV_KHR_float_controls", "SPV_AMD_shader_trinary_minmax",
                              "SPV_AMD_gcn_shader", "SPV_AMD_shader_explicit_vertex_parameter",
                              "SPV_KHR_non_semantic_info"}));
}

// The first character goes into the lowest byte, so "abc" plus its zero byte fills one word,
// 0x00636261. "abcd" fills a word by itself and needs a second one for the zero.
TEST(SpirvModule, StringsAreNulTerminatedAndWordPadded) {
    struct Case {
        const char* text;
        std::vector<u32> words;
    } cases[] = {
        {"", {0}},
        {"abc", {0x00636261}},
        {"abcd", {0x64636261, 0}},
        {"abcde", {0x64636261, 0x00000065}},
    };
    for (const auto& c : cases) {
        Module module;
        const Id target = module.TypeVoid();
        module.Name(target, c.text);
        const auto ins = Parse(module.Assemble());
        const auto name = std::find_if(ins.begin(), ins.end(),
                                       [](const auto& i) { return i.op == spv::Op::OpName; });
        ASSERT_NE(name, ins.end());
        // Operand 0 is the id being named; the string starts after it.
        EXPECT_EQ(std::vector<u32>(name->operands.begin() + 1, name->operands.end()), c.words)
            << '"' << c.text << '"';
    }
}

// Types narrower than 32 bits still take a whole word, with negative signed values extended to its
// full width: -2 as 8-bit becomes 0xFFFFFFFE. 64-bit types take two words, the low one first.
TEST(SpirvModule, ConstantLiteralsTakeTheWidthOfTheirType) {
    Module module;
    // The half-float rows cover the edges of the conversion. Near 1 the step is 1/1024, so 1 +
    // 1/2048 lies exactly between two values and goes to the even one, 0x3C00. The denormal is
    // 2^-24, and 70000 exceeds the largest finite value, 65504, so it becomes infinity, 0x7C00.
    struct Case {
        const char* what;
        Id type;
        Spirv::Literal value;
        std::vector<u32> words;
    } cases[] = {
        {"u8", module.TypeInt(8, false), 255, {0xFF}},
        {"s8 negative, sign-extended", module.TypeInt(8, true), -2, {0xFFFFFFFE}},
        {"s16 positive", module.TypeInt(16, true), 0x7FFF, {0x7FFF}},
        {"u16 from bit pattern", module.TypeInt(16, false), 0xFFFFu, {0xFFFF}},
        {"u32", module.TypeInt(32, false), 0xDEADBEEFu, {0xDEADBEEF}},
        {"s32 negative", module.TypeInt(32, true), -1, {0xFFFFFFFF}},
        {"u64 low word first", module.TypeInt(64, false), u64{0x1122334455667788},
         {0x55667788, 0x11223344}},
        {"s64 negative", module.TypeInt(64, true), s64{-2}, {0xFFFFFFFE, 0xFFFFFFFF}},
        {"f16 one", module.TypeFloat(16), 1.0f, {0x3C00}},
        {"f16 rounds to even", module.TypeFloat(16), 1.0f + 1.0f / 2048, {0x3C00}},
        {"f16 smallest denormal", module.TypeFloat(16), 5.9604644775390625e-8, {0x0001}},
        {"f16 overflow", module.TypeFloat(16), 70000.0f, {0x7C00}},
        {"f32 two pi", module.TypeFloat(32), std::bit_cast<float>(0x40C90FDBu), {0x40C90FDB}},
        {"f64 one", module.TypeFloat(64), 1.0, {0x00000000, 0x3FF00000}},
    };
    for (const auto& c : cases) {
        const Id constant = module.Constant(c.type, c.value);
        // The module is assembled again after every added constant, so Assemble must leave it
        // usable and able to grow.
        const auto ins = Parse(module.Assemble());
        const auto it = std::find_if(ins.begin(), ins.end(), [&](const auto& i) {
            // Searches by result id, as the module also holds the constants of earlier rows.
            // Operand 0 is the type, operand 1 the result id, and the literal words follow.
            return i.op == spv::Op::OpConstant && i.operands[1] == constant.value;
        });
        ASSERT_NE(it, ins.end()) << c.what;
        EXPECT_EQ(it->operands[0], c.type.value) << c.what;
        EXPECT_EQ(std::vector<u32>(it->operands.begin() + 2, it->operands.end()), c.words)
            << c.what;
    }
}

TEST(SpirvModule, BranchToALabelPlacedLater) {
    Module module;
    const Id void_type = module.TypeVoid();
    module.OpFunction(void_type, spv::FunctionControlMask::MaskNone, module.TypeFunction(void_type));
    module.AddLabel();
    // Reserves the id without placing a block, so the branch can name a target that does not exist
    // yet. AddLabel with this id places it.
    const Id later = module.OpLabel();
    module.OpBranch(later);
    module.AddLabel(later);
    module.OpReturn();
    module.OpFunctionEnd();
    const auto ins = Parse(module.Assemble());
    const auto branch = std::find_if(ins.begin(), ins.end(),
                                     [](const auto& i) { return i.op == spv::Op::OpBranch; });
    ASSERT_NE(branch, ins.end());
    EXPECT_EQ(branch->operands[0], later.value);
    // The label must follow the branch directly: nothing may stand between a terminator and the
    // next block.
    EXPECT_EQ(std::next(branch)->op, spv::Op::OpLabel);
    EXPECT_EQ(std::next(branch)->operands[0], later.value);
}

TEST(SpirvModule, ForwardIdNamesTheNextResult) {
    Module module;
    const Id u32_type = module.TypeInt(32, false);
    const Id fn_type = module.TypeFunction(u32_type);
    // Takes an id for a function that is defined further down, so that the call in the first
    // function can already refer to it. Assemble stops if such an id is never defined.
    const Id callee = module.ForwardId();
    module.OpFunction(u32_type, spv::FunctionControlMask::MaskNone, fn_type);
    module.AddLabel();
    module.OpReturnValue(module.OpFunctionCall(u32_type, callee));
    module.OpFunctionEnd();

    // Marks the reserved id as the result of the coming definition. OpFunction then returns callee
    // itself instead of a fresh id, which ties the earlier call to this function.
    module.UseForwardId(callee);
    // Declarations made on the way (here the constant) must not take the forward id.
    EXPECT_EQ(module.OpFunction(u32_type, spv::FunctionControlMask::MaskNone, fn_type), callee);
    module.AddLabel();
    module.OpReturnValue(module.Constant(u32_type, 1u));
    module.OpFunctionEnd();
    const auto ins = Parse(module.Assemble());
    EXPECT_EQ(Count(ins, spv::Op::OpFunction), 2u);
}

// SPIR-V wants function-local variables at the start of the function's first block. Both variables
// are requested in the second block here, so the builder has to move them up past the branch that
// already ended the first one.
TEST(SpirvModule, LocalVariablesAreHoistedToTheEntryBlock) {
    Module module;
    const Id void_type = module.TypeVoid();
    const Id u32_type = module.TypeInt(32, false);
    const Id ptr = module.TypePointer(spv::StorageClass::Function, u32_type);
    module.OpFunction(void_type, spv::FunctionControlMask::MaskNone, module.TypeFunction(void_type));
    const Id entry = module.AddLabel();
    const Id second = module.OpLabel();
    module.OpBranch(second);
    module.AddLabel(second);
    const Id a = module.AddLocalVariable(ptr);
    module.OpStore(a, module.Constant(u32_type, 1u));
    const Id b = module.AddLocalVariable(ptr, module.Constant(u32_type, 2u));
    module.OpReturn();
    module.OpFunctionEnd();
    const auto ins = Parse(module.Assemble());
    const auto label = std::find_if(ins.begin(), ins.end(), [&](const auto& i) {
        return i.op == spv::Op::OpLabel && i.operands[0] == entry.value;
    });
    ASSERT_NE(label, ins.end());
    // Iterator order stands in for a size check before the instructions after the label are
    // indexed.
    ASSERT_LT(label + 2, ins.end());
    EXPECT_EQ(label[1].op, spv::Op::OpVariable);
    // Operand 1 is the result id, behind the pointer type. The hoisted variables keep their order
    // of creation, a before b.
    EXPECT_EQ(label[1].operands[1], a.value);
    EXPECT_EQ(label[2].op, spv::Op::OpVariable);
    EXPECT_EQ(label[2].operands[1], b.value);
    // Pointer type, result id, storage class and initializer; without an initializer there would
    // be three.
    EXPECT_EQ(label[2].operands.size(), 4u);  // with its initializer
    // The branch that was written first in the entry block now comes after the hoisted variables.
    EXPECT_EQ(label[3].op, spv::Op::OpBranch);
}

// Builds a counting loop whose phis need values computed later in the body. Starting from zero,
// next_a runs through 1, 2, 3 and 4, and the branch leaves for merge at 4.
TEST(SpirvModule, DeferredPhisArePatchedInCreationOrder) {
    Module module;
    const Id void_type = module.TypeVoid();
    const Id u32_type = module.TypeInt(32, false);
    module.OpFunction(void_type, spv::FunctionControlMask::MaskNone, module.TypeFunction(void_type));
    const Id entry = module.AddLabel();
    const Id header = module.OpLabel();
    const Id body = module.OpLabel();
    const Id merge = module.OpLabel();
    module.OpBranch(header);
    module.AddLabel(header);
    // Only the predecessor labels are known at this point. The values are filled in by
    // PatchDeferredPhi, and the phis must stand before any other instruction of the header block.
    const Id phi_a = module.DeferredOpPhi(u32_type, {entry, body});
    const Id phi_b = module.DeferredOpPhi(u32_type, {entry, body});
    // The merge instruction has to come directly before the block's terminator. The body serves as
    // continue target too, since it holds the back edge.
    module.OpLoopMerge(merge, body, spv::LoopControlMask::MaskNone);
    module.OpBranch(body);
    module.AddLabel(body);
    // Defined after the phis that use them: the loop's back edge.
    const Id next_a = module.OpIAdd(u32_type, phi_a, module.Constant(u32_type, 1u));
    const Id next_b = module.OpIAdd(u32_type, phi_b, next_a);
    module.OpBranchConditional(module.OpULessThan(module.TypeBool(), next_a,
                                                  module.Constant(u32_type, 4u)),
                               header, merge);
    module.AddLabel(merge);
    module.OpReturn();
    module.OpFunctionEnd();

    std::vector<std::pair<size_t, Id>> calls;
    // The function has ended, yet a constant can still be made because it belongs to the
    // declarations.
    const Id zero = module.Constant(u32_type, 0u);
    const Id nexts[] = {next_a, next_b};
    size_t phi = 0;
    // Runs once for each operand pair, with the pair's index and the label given at creation; the
    // returned value and label are written into the phi. Patching is allowed only once the
    // function is closed.
    module.PatchDeferredPhi([&](size_t index, Id label) -> std::pair<Id, Id> {
        calls.emplace_back(index, label);
        if (index == 0) {
            return {zero, label};
        }
        // Advances only on the back-edge operand, so phi_a gets next_a and phi_b gets next_b. This
        // holds only if all pairs of one phi are visited before those of the next, which the list
        // of calls below confirms.
        return {nexts[phi++], label};
    });
    const std::vector<std::pair<size_t, Id>> expected{{0, entry}, {1, body}, {0, entry}, {1, body}};
    EXPECT_EQ(calls, expected);

    const auto ins = Parse(module.Assemble());
    std::vector<std::vector<u32>> phis;
    for (const auto& i : ins) {
        if (i.op == spv::Op::OpPhi) {
            phis.push_back(i.operands);
        }
    }
    ASSERT_EQ(phis.size(), 2u);
    // A phi's operands are its type and result id, followed by one value and label pair for each
    // predecessor.
    EXPECT_EQ(phis[0], (std::vector<u32>{u32_type.value, phi_a.value, zero.value, entry.value,
                                         next_a.value, body.value}));
    EXPECT_EQ(phis[1], (std::vector<u32>{u32_type.value, phi_b.value, zero.value, entry.value,
                                         next_b.value, body.value}));
}

TEST(SpirvModule, PatchedLabelReplacesTheGivenOne) {
    // The backend reports the block a predecessor really ended in, which may differ from the
    // label the phi was created with.
    Module module;
    const Id void_type = module.TypeVoid();
    const Id u32_type = module.TypeInt(32, false);
    module.OpFunction(void_type, spv::FunctionControlMask::MaskNone, module.TypeFunction(void_type));
    const Id first = module.AddLabel();
    const Id split = module.OpLabel();
    const Id merge = module.OpLabel();
    module.OpBranch(split);
    module.AddLabel(split);
    module.OpBranch(merge);
    module.AddLabel(merge);
    // Created with first, although the block that branches to merge is split. The callback has to
    // correct this.
    module.DeferredOpPhi(u32_type, first);
    module.OpReturn();
    module.OpFunctionEnd();
    const Id one = module.Constant(u32_type, 1u);
    module.PatchDeferredPhi([&](size_t, Id label) -> std::pair<Id, Id> {
        EXPECT_EQ(label, first);
        // Returns a label other than the one received; the phi must end up with the returned one.
        return {one, split};
    });
    const auto ins = Parse(module.Assemble());
    const auto phi = std::find_if(ins.begin(), ins.end(),
                                  [](const auto& i) { return i.op == spv::Op::OpPhi; });
    ASSERT_NE(phi, ins.end());
    // Operands 2 and 3 are the value and the label of the only pair.
    EXPECT_EQ(phi->operands[2], one.value);
    EXPECT_EQ(phi->operands[3], split.value);
}

TEST(SpirvModule, OptionalOperandsAreWrittenOnlyWhenGiven) {
    Module module;
    const Id void_type = module.TypeVoid();
    const Id u32_type = module.TypeInt(32, false);
    const Id ptr = module.TypePointer(spv::StorageClass::Function, u32_type);
    module.OpFunction(void_type, spv::FunctionControlMask::MaskNone, module.TypeFunction(void_type));
    module.AddLabel();
    const Id var = module.AddLocalVariable(ptr);
    const Id plain = module.OpLoad(u32_type, var);
    const Id aligned = module.OpLoad(u32_type, var, spv::MemoryAccessMask::Aligned, 4u);
    // A mask given as 0 is still written; only a missing one is left out.
    const Id given_none = module.OpLoad(u32_type, var, spv::MemoryAccessMask::MaskNone);
    module.OpReturn();
    module.OpFunctionEnd();
    // Keyed by result id, so the three loads of the same variable stay apart. A load missing from
    // the module would show up as an empty list and fail its check.
    std::map<u32, std::vector<u32>> loads;
    for (const auto& i : Parse(module.Assemble())) {
        if (i.op == spv::Op::OpLoad) {
            loads[i.operands[1]] = i.operands;
        }
    }
    // Type, result id and pointer only. The explicit zero mask below makes it four operands, and
    // the Aligned mask five, as that bit requires the alignment to follow it.
    EXPECT_EQ(loads[plain.value].size(), 3u);
    EXPECT_EQ(loads[given_none.value],
              (std::vector<u32>{u32_type.value, given_none.value, var.value, 0u}));
    EXPECT_EQ(loads[aligned.value],
              (std::vector<u32>{u32_type.value, aligned.value, var.value,
                                static_cast<u32>(spv::MemoryAccessMask::Aligned), 4u}));
}

} // namespace
