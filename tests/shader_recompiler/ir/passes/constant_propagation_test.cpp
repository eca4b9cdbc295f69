// Constant propagation: the folding table over immediates, the commutative and identity rules, the
// composite, inverse-pair and bit-cast rules, and the forms it must leave alone.
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// Folds one instruction of `op` over `args` and returns what its user reads afterwards.
struct FoldOne {
    // The fixture owns the program, while `inst` and `result` only refer into it, so reading them
    // is meaningful only while this object lives.
    ProgramFixture f{1};
    Inst* inst;
    Value result;

    // The folded value is observed through a second instruction: a DebugPrint is appended as the
    // user of `inst`, the pass runs, and the print is read back. This works for both outcomes,
    // since a fold redirects the user to the immediate and a refusal leaves it pointing at `inst`.
    FoldOne(Opcode op, const std::vector<Value>& args) {
        inst = Append(f[0], op, args);
        f.At(0).DebugPrint("r", {Value{inst}});
        ConstantPropagationPass(f.program.post_order_blocks);
        // The print was appended last, so it is the back of the block. Its argument 0 is the text,
        // and argument 1 is the printed value.
        result = f[0]->back().Arg(1);
    }
    // Both halves are needed: the user must still read the instruction, and the instruction itself
    // must not have been voided.
    bool Unchanged() const {
        return result == Value{inst} && inst->GetOpcode() != Opcode::Void;
    }
};

struct FoldCase {
    Opcode op;
    std::vector<Value> args;
    std::optional<Value> expected; // nullopt: left unfolded
};

// These four helpers fix the type of an immediate by their parameter type. A bare literal would
// pick its own Value constructor, so a 64-bit opcode needs L(1) and not U(1) to get operands of
// the right width.
Value U(u32 value) {
    return Value{value};
}
Value L(u64 value) {
    return Value{value};
}
Value F(f32 value) {
    return Value{value};
}
Value B(bool value) {
    return Value{value};
}

// Builds a row whose instruction must be replaced by `expected`.
FoldCase Fold(Opcode op, std::vector<Value> args, Value expected) {
    return {op, std::move(args), expected};
}
// Builds a row whose instruction must survive the pass, marked by the empty optional.
FoldCase Keep(Opcode op, std::vector<Value> args) {
    return {op, std::move(args), std::nullopt};
}

// Bit-field rows pin the range rules. An unsigned extract of zero bits gives 0 even at offset 32,
// while a signed one is kept. An extract is kept when offset plus count passes 32, as with 30 and
// 4. An insert may run over the top: offset 28 and count 8 clear just bits 28 to 31, so 0xFFFFFFFF
// becomes 0x0FFFFFFF. An insert is kept once its offset or its count reaches the word size, even
// for offset 0 and count 32.
TEST(ConstantPropagation, FoldsImmediatesByTheTable) {
    // All bits set is -1 to a signed comparison and the largest value to an unsigned one, so the
    // same operands must give opposite answers for the S and U opcodes.
    const u64 minus_one = ~u64{0};
    // Conversions to float round to nearest, ties to even: 16777217 lies halfway between two
    // floats and goes down to 16777216, while 16777219 goes up to 16777220. Shift counts are taken
    // modulo 32, so shifting 1 left by 33 gives 2, and an arithmetic shift by 32 returns its
    // operand. An inverse ballot folds for a mask of all ones or all zeros, where the lane does
    // not matter; a mask of 5 depends on the lane and stays.
    const FoldCase cases[]{
        // 3 - 5 wraps modulo 2^32 to 0xFFFFFFFE instead of being refused as an overflow.
        Fold(Opcode::ISub32, {U(3), U(5)}, U(0xFFFFFFFE)),
        Fold(Opcode::ConvertF32U32, {U(0xFFFFFFFF)}, F(4294967296.0f)),
        Fold(Opcode::ConvertF32U32, {U(16777217)}, F(16777216.0f)),
        Fold(Opcode::ConvertF32U32, {U(16777219)}, F(16777220.0f)),
        Fold(Opcode::UDiv32, {U(7), U(2)}, U(3)),
        Fold(Opcode::UMod32, {U(7), U(3)}, U(1)),
        Fold(Opcode::ShiftLeftLogical32, {U(1), U(33)}, U(2)),
        Fold(Opcode::ShiftRightLogical32, {U(0x80000000), U(31)}, U(1)),
        Fold(Opcode::ShiftRightArithmetic32, {U(0x80000000), U(31)}, U(0xFFFFFFFF)),
        Fold(Opcode::ShiftRightArithmetic32, {U(0x80000000), U(32)}, U(0x80000000)),
        Fold(Opcode::FPNeg32, {F(1.5f)}, F(-1.5f)),
        Fold(Opcode::UMin32, {U(0xFFFFFFFF), U(1)}, U(1)),
        Fold(Opcode::UMax32, {U(0xFFFFFFFF), U(1)}, U(0xFFFFFFFF)),
        Fold(Opcode::SLessThan32, {U(0xFFFFFFFF), U(0)}, B(true)),
        Fold(Opcode::ULessThan32, {U(0xFFFFFFFF), U(0)}, B(false)),
        Fold(Opcode::SLessThan64, {L(minus_one), L(0)}, B(true)),
        Fold(Opcode::ULessThan64, {L(minus_one), L(0)}, B(false)),
        Fold(Opcode::SLessThanEqual32, {U(0xFFFFFFFF), U(0xFFFFFFFF)}, B(true)),
        Fold(Opcode::SLessThanEqual64, {L(1), L(minus_one)}, B(false)),
        Fold(Opcode::ULessThanEqual32, {U(6), U(5)}, B(false)),
        Fold(Opcode::ULessThanEqual64, {L(1), L(minus_one)}, B(true)),
        Fold(Opcode::SGreaterThan32, {U(0), U(0xFFFFFFFF)}, B(true)),
        Fold(Opcode::SGreaterThan64, {L(0), L(minus_one)}, B(true)),
        Fold(Opcode::UGreaterThan32, {U(0), U(0xFFFFFFFF)}, B(false)),
        Fold(Opcode::UGreaterThan64, {L(minus_one), L(0)}, B(true)),
        Fold(Opcode::SGreaterThanEqual32, {U(0xFFFFFFFF), U(0)}, B(false)),
        Fold(Opcode::SGreaterThanEqual64, {L(0), L(0)}, B(true)),
        Fold(Opcode::UGreaterThanEqual32, {U(0xFFFFFFFF), U(0)}, B(true)),
        Fold(Opcode::UGreaterThanEqual64, {L(0), L(1)}, B(false)),
        Fold(Opcode::IEqual32, {U(4), U(4)}, B(true)),
        Fold(Opcode::IEqual64, {L(u64{1} << 40), L(0)}, B(false)),
        Fold(Opcode::INotEqual32, {U(4), U(4)}, B(false)),
        Fold(Opcode::INotEqual64, {L(u64{1} << 40), L(0)}, B(true)),
        Fold(Opcode::BitwiseAnd32, {U(0xFF00FF00), U(0x0FF00FF0)}, U(0x0F000F00)),
        Fold(Opcode::BitwiseAnd64, {L(minus_one), L(u64{3} << 62)}, L(u64{3} << 62)),
        Fold(Opcode::BitwiseOr32, {U(0xF0), U(0x0F)}, U(0xFF)),
        Fold(Opcode::BitwiseOr64, {L(u64{1} << 63), L(1)}, L((u64{1} << 63) | 1)),
        Fold(Opcode::BitwiseXor32, {U(0xFF), U(0x0F)}, U(0xF0)),
        Fold(Opcode::BitwiseNot32, {U(0x0000FFFF)}, U(0xFFFF0000)),
        Fold(Opcode::BitReverse32, {U(0x00000003)}, U(0xC0000000)),
        Fold(Opcode::BitCount32, {U(0xF0F0)}, U(8)),
        Fold(Opcode::BitCount64, {L(minus_one)}, U(64)),
        Fold(Opcode::BitFieldUExtract, {U(0xABCD1234), U(0), U(32)}, U(0xABCD1234)),
        Fold(Opcode::BitFieldUExtract, {U(0xABCD1234), U(8), U(0)}, U(0)),
        Fold(Opcode::BitFieldUExtract, {U(0xABCD1234), U(32), U(0)}, U(0)),
        Fold(Opcode::BitFieldUExtract, {U(0xABCD1234), U(8), U(8)}, U(0x12)),
        Fold(Opcode::BitFieldSExtract, {U(0x00008000), U(8), U(8)}, U(0xFFFFFF80)),
        Fold(Opcode::BitFieldSExtract, {U(0x00007000), U(8), U(8)}, U(0x70)),
        Fold(Opcode::BitFieldSExtract, {U(0x80000001), U(0), U(32)}, U(0x80000001)),
        Fold(Opcode::BitFieldInsert32, {U(0), U(0xFFFFFFFF), U(4), U(8)}, U(0x00000FF0)),
        Fold(Opcode::BitFieldInsert32, {U(0xFFFFFFFF), U(0), U(28), U(8)}, U(0x0FFFFFFF)),
        Fold(Opcode::BitFieldInsert64, {L(0), L(minus_one), U(60), U(8)},
             L(u64{0xF} << 60)),
        Fold(Opcode::IAdd32, {U(0xFFFFFFFF), U(2)}, U(1)),
        Fold(Opcode::IMul32, {U(0x10000), U(0x10001)}, U(0x10000)),
        Fold(Opcode::LogicalAnd, {B(true), B(false)}, B(false)),
        Fold(Opcode::LogicalOr, {B(true), B(false)}, B(true)),
        Fold(Opcode::LogicalNot, {B(true)}, B(false)),
        Fold(Opcode::SelectU32, {B(true), U(1), U(2)}, U(1)),
        Fold(Opcode::SelectF32, {B(false), F(1.0f), F(2.0f)}, F(2.0f)),
        Fold(Opcode::SelectU1, {B(false), B(false), B(true)}, B(true)),
        Fold(Opcode::BitCastU32F32, {F(1.0f)}, U(0x3F800000)),
        Fold(Opcode::BitCastF32U32, {U(0xBF800000)}, F(-1.0f)),
        Fold(Opcode::InverseBallot, {L(minus_one)}, B(true)),
        Fold(Opcode::InverseBallot, {L(0)}, B(false)),
        // Divisions by zero and bit fields outside the word have no defined result: left alone.
        Keep(Opcode::UDiv32, {U(7), U(0)}),
        Keep(Opcode::UMod32, {U(7), U(0)}),
        Keep(Opcode::BitFieldUExtract, {U(0xABCD1234), U(30), U(4)}),
        Keep(Opcode::BitFieldUExtract, {U(0xABCD1234), U(0), U(33)}),
        Keep(Opcode::BitFieldSExtract, {U(0xABCD1234), U(8), U(0)}),
        Keep(Opcode::BitFieldSExtract, {U(0xABCD1234), U(30), U(4)}),
        Keep(Opcode::BitFieldInsert32, {U(0), U(1), U(32), U(1)}),
        Keep(Opcode::BitFieldInsert32, {U(0), U(1), U(0), U(32)}),
        Keep(Opcode::BitFieldInsert64, {L(0), L(1), U(64), U(1)}),
        Keep(Opcode::BitFieldInsert64, {L(0), L(1), U(0), U(64)}),
        // Not in the table.
        Keep(Opcode::SMin32, {U(1), U(2)}),
        Keep(Opcode::SDiv32, {U(8), U(2)}),
        Keep(Opcode::IAdd64, {L(1), L(2)}),
        Keep(Opcode::BitwiseXor64, {L(1), L(2)}),
        Keep(Opcode::BitwiseNot64, {L(1)}),
        Keep(Opcode::ShiftLeftLogical64, {L(1), U(2)}),
        Keep(Opcode::SelectU64, {B(true), L(1), L(2)}),
        Keep(Opcode::InverseBallot, {L(5)}),
    };
    for (const FoldCase& c : cases) {
        // Rows with the same opcode and argument count share this label, so the program text in
        // the failure message helps to tell them apart.
        const std::string name = fmt::format("{}({})", c.op, c.args.size());
        // Each row gets its own program, so a fold in one row cannot influence the next.
        const FoldOne folded{c.op, c.args};
        if (c.expected) {
            EXPECT_EQ(folded.result, *c.expected)
                << name << " gave " << folded.f.Text();
            // Replacing the uses is not enough; the folded instruction must also be turned into
            // Void.
            EXPECT_EQ(folded.inst->GetOpcode(), Opcode::Void) << name;
        } else {
            EXPECT_TRUE(folded.Unchanged()) << name << " gave " << folded.f.Text();
        }
    }
}

// One block whose first instruction is an opaque U32 `x` (a user-data read) and whose last one
// stores the value under test, so the dump shows what the store reads.
struct Rules : ProgramFixture {
    // Declaration order matters from here on: `ir` must exist before `x` and `y` are emitted
    // through it, and both must exist before `c` compares them. The same order places the three
    // instructions at the start of the block.
    IREmitter ir = At(0);
    U32 x = ir.GetUserData(ScalarReg{1});
    U32 y = ir.GetUserData(ScalarReg{2});
    // Comparing two different opaque reads gives a U1 that the pass cannot reduce to an immediate,
    // which the logical and select rules need as an operand.
    U1 c = ir.IEqual(x, y);

    // The base is constructed before the member initialisers run, so block 0 already exists when
    // `ir` is attached to it.
    Rules() : ProgramFixture{1} {}

    // Runs the pass and returns the text of what `value` became.
    std::string Fold(const Value& value) {
        // This has to be the last instruction emitted, because the lookup after the pass takes the
        // back of the block.
        ir.DebugPrint("r", {value});
        ConstantPropagationPass(program.post_order_blocks);
        // The print's operand is read again because the pass rewrites uses; `value` itself still
        // names the instruction from before the fold.
        const Value result = program.blocks[0]->back().Arg(1);
        // The known values are compared first, by identity. Otherwise they would be printed by
        // opcode, and `x` could not be told from `y`, since both are user-data reads.
        if (result == Value{x.Inst()}) {
            return "x";
        }
        if (result == Value{y.Inst()}) {
            return "y";
        }
        if (result == Value{c.Inst()}) {
            return "c";
        }
        // A U1 is widened to 0 or 1, and any other immediate is read as U32, so a case that folds
        // to an immediate must be of one of these two types.
        if (!result.IsInstRef()) {
            return fmt::format("immediate {:#x}", result.Type() == IR::Type::U1 ? u32{result.U1()}
                                                                                 : result.U32());
        }
        // The text goes one level deep: an operand that is itself an instruction appears just as
        // its opcode. This is why (x + y) + 4 is expected as "IAdd32(IAdd32, 4)".
        const Inst& inst = *result.Inst();
        std::string text = fmt::format("{}(", inst.GetOpcode());
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            const Value arg = inst.Arg(i);
            text += i ? ", " : "";
            // Operands have no name for `c`, so it shows up as IEqual32. U32 immediates are
            // printed in decimal; other immediates show their type without the value, so true and
            // false both read "U1".
            text += arg == Value{x.Inst()}   ? "x"
                    : arg == Value{y.Inst()} ? "y"
                    : arg.IsInstRef()        ? fmt::format("{}", arg.Inst()->GetOpcode())
                    : arg.Type() == IR::Type::U32 ? fmt::format("{}", arg.U32())
                                                  : fmt::format("{}", arg.Type());
        }
        return text + ")";
    }
};

// Covers rules that work with an opaque operand. A constant on the left moves right, so 3 + x
// becomes x + 3. Constants of nested adds or multiplies merge, so (x + 3) + 4 becomes x + 7.
// Neutral elements vanish, and absorbing ones such as x * 0 or c or true leave an immediate.
TEST(ConstantPropagation, CommutativeConstantsGoRightAndIdentitiesDisappear) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing and get the
        // program as a parameter. The explicit Value return type on many of them is required: the
        // emitter returns typed wrappers such as U32, and a lambda returning one would not convert
        // to this pointer type.
        Value (*build)(Rules&);
        const char* expected;
    };
    // Some rows guard against folding too much: x + y keeps its operand order, and select(c,
    // false, true) stays a select although it equals not c.
    const Case cases[]{
        {"3 + x", [](Rules& r) -> Value { return r.ir.IAdd(r.ir.Imm32(3u), r.x); },
         "IAdd32(x, 3)"},
        {"(x + 3) + 4",
         [](Rules& r) -> Value { return r.ir.IAdd(r.ir.IAdd(r.x, r.ir.Imm32(3u)), r.ir.Imm32(4u)); },
         "IAdd32(x, 7)"},
        {"4 + (x + 3)",
         [](Rules& r) -> Value { return r.ir.IAdd(r.ir.Imm32(4u), r.ir.IAdd(r.x, r.ir.Imm32(3u))); },
         "IAdd32(x, 7)"},
        {"(x + y) + 4",
         [](Rules& r) -> Value { return r.ir.IAdd(r.ir.IAdd(r.x, r.y), r.ir.Imm32(4u)); },
         "IAdd32(IAdd32, 4)"},
        {"x + y", [](Rules& r) -> Value { return r.ir.IAdd(r.x, r.y); }, "IAdd32(x, y)"},
        {"x + 0", [](Rules& r) -> Value { return r.ir.IAdd(r.x, r.ir.Imm32(0u)); }, "x"},
        {"(x + 5) + 0xFFFFFFFB",
         [](Rules& r) -> Value {
             // 5 + 0xFFFFFFFB is 2^32, which wraps to 0. The merged add is then x + 0, so the
             // identity rule must also apply to the result of a merge within the same run.
             return r.ir.IAdd(r.ir.IAdd(r.x, r.ir.Imm32(5u)), r.ir.Imm32(0xFFFFFFFBu));
         },
         "x"},
        {"(x * 3) * 5",
         [](Rules& r) -> Value { return r.ir.IMul(r.ir.IMul(r.x, r.ir.Imm32(3u)), r.ir.Imm32(5u)); },
         "IMul32(x, 15)"},
        {"x * 0", [](Rules& r) -> Value { return r.ir.IMul(r.x, r.ir.Imm32(0u)); }, "immediate 0x0"},
        {"0 * x", [](Rules& r) -> Value { return r.ir.IMul(r.ir.Imm32(0u), r.x); }, "immediate 0x0"},
        {"x * 1", [](Rules& r) -> Value { return r.ir.IMul(r.x, r.ir.Imm32(1u)); }, "x"},
        {"c and true", [](Rules& r) -> Value { return r.ir.LogicalAnd(r.c, r.ir.Imm1(true)); }, "c"},
        {"false and c", [](Rules& r) -> Value { return r.ir.LogicalAnd(r.ir.Imm1(false), r.c); },
         "immediate 0x0"},
        {"c or true", [](Rules& r) -> Value { return r.ir.LogicalOr(r.c, r.ir.Imm1(true)); },
         "immediate 0x1"},
        {"false or c", [](Rules& r) -> Value { return r.ir.LogicalOr(r.ir.Imm1(false), r.c); }, "c"},
        {"not not c", [](Rules& r) -> Value { return r.ir.LogicalNot(r.ir.LogicalNot(r.c)); }, "c"},
        {"select(c, true, false)",
         [](Rules& r) -> Value { return r.ir.Select(r.c, r.ir.Imm1(true), r.ir.Imm1(false)); }, "c"},
        {"select(c, false, true)",
         [](Rules& r) -> Value { return r.ir.Select(r.c, r.ir.Imm1(false), r.ir.Imm1(true)); },
         "SelectU1(IEqual32, U1, U1)"},
        {"select(c, x, y)", [](Rules& r) -> Value { return r.ir.Select(r.c, r.x, r.y); },
         "SelectU32(IEqual32, x, y)"},
        {"inverse ballot of ballot",
         [](Rules& r) -> Value { return r.ir.InverseBallot(r.ir.Ballot(r.c)); }, "c"},
    };
    for (const Case& c : cases) {
        // The pass rewrites the program it runs on, so each case needs fresh `x`, `y` and `c`.
        Rules r;
        // Fold returns a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(r.Fold(c.build(r)), c.expected) << c.name;
    }
}

// Checks how far an extract can be traced back to the value that was put in. The walk may step
// over an insert at a different constant index, must stop at one with the same index, and has to
// reach a construct to find an untouched element.
TEST(ConstantPropagation, ExtractsLookThroughConstructsAndInserts) {
    struct Case {
        const char* name;
        Value (*build)(Rules&);
        const char* expected;
    };
    const Case cases[]{
        {"extract 2 of insert 1 of construct",
         [](Rules& r) {
             // The other elements are distinct constants, so picking a wrong index would show up
             // as 10, 11 or 13 in place of `y`.
             const U32 p = r.ir.Imm32(10u), q = r.ir.Imm32(11u), s = r.ir.Imm32(13u);
             const Value v = r.ir.CompositeConstruct(p, q, r.y, s);
             // The insert writes element 1 and the extract wants element 2, so the insert is
             // skipped and the third constructor operand is found.
             return r.ir.CompositeExtract(r.ir.CompositeInsert(v, r.x, 1), 2);
         },
         "y"},
        {"extract 1 of insert 1 of construct",
         [](Rules& r) {
             const U32 p = r.ir.Imm32(10u), q = r.ir.Imm32(11u), s = r.ir.Imm32(13u);
             const Value v = r.ir.CompositeConstruct(p, q, r.y, s);
             // With matching indices the inserted `x` wins over the constant 11 that the construct
             // had there.
             return r.ir.CompositeExtract(r.ir.CompositeInsert(v, r.x, 1), 1);
         },
         "x"},
        {"extract through two inserts",
         [](Rules& r) {
             const Value v = r.ir.CompositeConstruct(r.x, r.x, r.x);
             // The extract of element 0 must step over the outer insert at 2 and stop at the inner
             // one at 0. Going on to the construct would wrongly give `x`.
             const Value w = r.ir.CompositeInsert(r.ir.CompositeInsert(v, r.y, 0), r.x, 2);
             return r.ir.CompositeExtract(w, 0);
         },
         "y"},
        {"extract of an insert into an opaque vector",
         [](Rules& r) {
             // An unpacked ballot is a vector with no construct behind it, so there is no element
             // value to hand back, and the extract keeps reading the insert even though their
             // indices differ.
             const Value v = r.ir.UnpackUint2x32(r.ir.Ballot(r.c));
             return r.ir.CompositeExtract(r.ir.CompositeInsert(v, r.x, 1), 0);
         },
         "CompositeExtractU32x2(CompositeInsertU32x2, 0)"},
        {"extract of an insert at an opaque index",
         [](Rules& r) {
             const Value v = r.ir.CompositeConstruct(r.x, r.x);
             const Value w = r.ir.CompositeInsert(v, r.y, 1);
             // The emitter was given a constant index, so the operand is overwritten afterwards.
             // With `x` as the index the insert may or may not hit element 0, so neither `x` nor
             // `y` is a valid answer and nothing may be folded.
             w.Inst()->SetArg(2, r.x);
             return r.ir.CompositeExtract(w, 0);
         },
         "CompositeExtractU32x2(CompositeInsertU32x2, 0)"},
        {"float extract of construct",
         [](Rules& r) -> Value {
             // The bit casts supply F32 elements made from known U32 values. Once the extract
             // resolves to `b`, the cast back to U32 cancels against the cast of `y`, so this row
             // needs two rules to work together.
             const F32 a = r.ir.BitCast<F32, U32>(r.x), b = r.ir.BitCast<F32, U32>(r.y);
             const Value v = r.ir.CompositeConstruct(a, b, a);
             return r.ir.BitCast<U32, F32>(F32{r.ir.CompositeExtract(v, 1)});
         },
         "y"},
        {"construct of extracts in order",
         [](Rules& r) {
             const Value v = r.ir.CompositeConstruct(r.x, r.y);
             // Packing `v` and unpacking it again is an inverse pair, so the extracts below can be
             // traced to `x` and `y`. The expected text is the same whether the print reads `v` or
             // a construct rebuilt from its elements.
             const Value u = r.ir.UnpackUint2x32(U64{r.ir.PackUint2x32(v)});
             return r.ir.CompositeConstruct(r.ir.CompositeExtract(u, 0),
                                            r.ir.CompositeExtract(u, 1));
         },
         "CompositeConstructU32x2(x, y)"},
        {"construct of extracts swapped",
         [](Rules& r) {
             // Elements taken in the order 1, 0 form a different vector from `v`, so the construct
             // must not be replaced by its source.
             const Value v = r.ir.UnpackUint2x32(r.ir.Ballot(r.c));
             return r.ir.CompositeConstruct(r.ir.CompositeExtract(v, 1),
                                            r.ir.CompositeExtract(v, 0));
         },
         "CompositeConstructU32x2(CompositeExtractU32x2, CompositeExtractU32x2)"},
        {"construct of extracts from two vectors",
         [](Rules& r) {
             const Value v = r.ir.UnpackUint2x32(r.ir.Ballot(r.c));
             // Negating the condition gives a second, unrelated source. The indices 0 and 1 are in
             // order here, so the comparison of the sources is what has to prevent the fold.
             const Value w = r.ir.UnpackUint2x32(r.ir.Ballot(r.ir.LogicalNot(r.c)));
             return r.ir.CompositeConstruct(r.ir.CompositeExtract(v, 0),
                                            r.ir.CompositeExtract(w, 1));
         },
         "CompositeConstructU32x2(CompositeExtractU32x2, CompositeExtractU32x2)"},
        {"construct of three extracts",
         [](Rules& r) {
             const Value v = r.ir.UnpackUint2x32(r.ir.Ballot(r.c));
             // `w` mixes two extracts of a two-element vector with `x`, so it is not a copy of
             // `v`. `u` then rebuilds `w` from all three of its elements, and its element 2 must
             // lead back to `x`.
             const Value w = r.ir.CompositeConstruct(r.ir.CompositeExtract(v, 0),
                                                     r.ir.CompositeExtract(v, 1), r.x);
             const Value u = r.ir.CompositeConstruct(r.ir.CompositeExtract(w, 0),
                                                     r.ir.CompositeExtract(w, 1),
                                                     r.ir.CompositeExtract(w, 2));
             return r.ir.CompositeExtract(u, 2);
         },
         "x"},
    };
    for (const Case& c : cases) {
        Rules r;
        EXPECT_EQ(r.Fold(c.build(r)), c.expected) << c.name;
    }
}

// An operation applied to the result of its inverse gives back the original operand, provided that
// both sides use the same format.
TEST(ConstantPropagation, InversePairsAndBitCastsAreLookedThrough) {
    struct Case {
        const char* name;
        Value (*build)(Rules&);
        const char* expected;
    };
    const Case cases[]{
        {"bit cast back",
         [](Rules& r) -> Value { return r.ir.BitCast<U32, F32>(r.ir.BitCast<F32, U32>(r.x)); }, "x"},
        {"pack of unpack",
         [](Rules& r) -> Value {
             // Both directions use Unorm, so packing the two unpacked halves gives the bits of `x`
             // again.
             const U32 packed = r.ir.Pack2x16(AmdGpu::NumberFormat::Unorm,
                                             r.ir.Unpack2x16(AmdGpu::NumberFormat::Unorm, r.x));
             return packed;
         },
         "x"},
        {"pack of unpack of another kind",
         [](Rules& r) -> Value {
             // Snorm and Unorm scale and interpret the 16-bit halves differently, so this pair
             // does not restore `x` and both instructions must stay.
             return r.ir.Pack2x16(AmdGpu::NumberFormat::Snorm,
                                  r.ir.Unpack2x16(AmdGpu::NumberFormat::Unorm, r.x));
         },
         "PackSnorm2x16(UnpackUnorm2x16)"},
        {"pack of unpack 10-11-11",
         [](Rules& r) -> Value {
             return r.ir.Pack10_11_11(AmdGpu::NumberFormat::Float,
                                      r.ir.Unpack10_11_11(AmdGpu::NumberFormat::Float, r.x));
         },
         "x"},
        {"64-bit pack of unpack",
         [](Rules& r) -> Value {
             const U64 mask = r.ir.Ballot(r.c);
             // Fold has no name for the mask, so the result is made visible as an operand:
             // "Ballot" on the left shows that the pack and unpack are gone. The comparison of the
             // mask with itself is not folded to true.
             return r.ir.IEqual(r.ir.PackUint2x32(r.ir.UnpackUint2x32(mask)), mask);
         },
         "IEqual64(Ballot, Ballot)"},
        {"half conversion back (lossy, kept)",
         [](Rules& r) -> Value {
             const F32 f = r.ir.BitCast<F32, U32>(r.x);
             // The expected text is `x`, so the conversion to 16 bits and back is looked through,
             // and the bit casts around it cancel as well.
             return r.ir.BitCast<U32, F32>(F32{r.ir.FPConvert(32, r.ir.FPConvert(16, f))});
         },
         "x"},
    };
    for (const Case& c : cases) {
        Rules r;
        EXPECT_EQ(r.Fold(c.build(r)), c.expected) << c.name;
    }
}

// A 64-bit immediate is split with the low half as element 0: 0x1122334455667788 gives 0x55667788
// first and 0x11223344 second.
TEST(ConstantPropagation, UnpackOfAnImmediateBuildsTheHalves) {
    Rules r;
    EXPECT_EQ(r.Fold(r.ir.UnpackUint2x32(r.ir.Imm64(u64{0x1122334455667788}))),
              "CompositeConstructU32x2(1432778632, 287454020)");
    // Fold prints U32 operands in decimal; these two checks tie the decimal numbers above to the
    // hexadecimal halves.
    EXPECT_EQ(0x55667788u, 1432778632u);
    EXPECT_EQ(0x11223344u, 287454020u);
}

TEST(ConstantPropagation, DiscardOfAConstantCondition) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    // The three conditions cover the three outcomes: true becomes an unconditional Discard, false
    // removes the instruction, and the comparison with a user-data read stays a DiscardCond.
    ir.Discard(ir.Imm1(true));
    ir.Discard(ir.Imm1(false));
    ir.Discard(ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(1u)));
    ConstantPropagationPass(f.program.post_order_blocks);
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "         Discard\n"
                        "%2     = GetUserData SGPR0 (uses: 1)\n"
                        "%3     = IEqual32 %2, #1 (uses: 1)\n"
                        "         DiscardCond %3\n"
                        "\n");
}

// Blocks are swept from the end of the list, so a chain over the list folds in one sweep when the
// list is in post order.
TEST(ConstantPropagation, OneSweepInReversePostOrder) {
    ProgramFixture f{2, {{0, 1}}};
    // The sum folds to 5 in block 0 and is read in block 1, where 5 - 1 gives the expected 4. The
    // subtraction can fold only if block 0 has been handled before it; in post order block 0
    // stands last, so a sweep from the end meets it first.
    const U32 sum = f.At(0).IAdd(f.At(0).Imm32(2u), f.At(0).Imm32(3u));
    f.At(1).DebugPrint("r", {f.At(1).ISub(sum, f.At(1).Imm32(1u))});
    ConstantPropagationPass(f.program.post_order_blocks);
    EXPECT_EQ(f[1]->back().Arg(1), Value{u32{4}}) << f.Text();
}

} // namespace
} // namespace Shader::Optimization::Test
