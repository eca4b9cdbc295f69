// Every emitter of the arithmetic, conversion, composite, memory and atomic opcodes, applied to
// edge values on the software driver and compared with what the CPU computes.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/one_op_module.h"

namespace {

using Shader::IR::Opcode;
using ShaderTest::TexelType;
using ShaderTest::OneOpCase;
using Words = std::vector<u32>;

// Checks shader opcodes one at a time against tables of expected words. The Add functions append
// rows, each holding an opcode, its operands, the expected result and, for memory opcodes, the
// memory before and after. The sections table turns each Add function into one parameterised test,
// which passes its rows to ShaderTest::RunOneOp on a shared runner and compares through Matches.
// Values travel as u32 words throughout, with the low word of a 64-bit value first. A second test
// walks the same rows without running them, to find opcodes that have an emitter but no row.
ShaderTest::ComputeRunner& Runner() {
    // Built on the first call rather than at program start, then kept until exit, so the tests of
    // one process share it.
    static ShaderTest::ComputeRunner runner;
    return runner;
}

u32 F(f32 v) {
    return std::bit_cast<u32>(v);
}
Words D(f64 v) {
    // For 1.0 the bits are 0x3FF00000'00000000, which gives {0, 0x3FF00000}.
    const u64 bits = std::bit_cast<u64>(v);
    return {static_cast<u32>(bits), static_cast<u32>(bits >> 32)};
}
Words Q(u64 v) {
    // Low word first, as for doubles: 0x1'0000'0000 becomes {0, 1}.
    return {static_cast<u32>(v), static_cast<u32>(v >> 32)};
}
u32 S(s32 v) {
    // Keeps the two's complement bits, so -2 becomes 0xFFFFFFFE. The explicit cast is needed
    // because a negative constant inside a braced u32 list would be a narrowing error.
    return static_cast<u32>(v);
}
Words Fv(std::initializer_list<f32> values) {
    Words out;
    for (const f32 v : values) {
        out.push_back(F(v));
    }
    return out;
}
// OneOpMemoryWords words, zero but for the given ones.
Words Mem(std::initializer_list<std::pair<const u32, u32>> words) {
    // The indices given are word indices, so the word at byte address 8 is index 2. They are not
    // range-checked and must stay below OneOpMemoryWords. An empty list still gives a full-size
    // block of zeros, which differs from an empty Words: Row::memory_after is compared in the
    // first case and skipped in the second.
    Words out(ShaderTest::OneOpMemoryWords);
    for (const auto& [index, value] : words) {
        out[index] = value;
    }
    return out;
}

const f32 nan = std::numeric_limits<f32>::quiet_NaN();
const f32 inf = std::numeric_limits<f32>::infinity();
const f64 nan64 = std::numeric_limits<f64>::quiet_NaN();
const f64 inf64 = std::numeric_limits<f64>::infinity();

// Exact compares bits, not numbers: -0.0 differs from 0.0, and a NaN matches only the same
// pattern. F64Near reads result words 0 and 1 as a single double.
enum class Compare : u8 {
    Exact,
    F32Near, // each result word a float within `tolerance` (relative beyond 1)
    F64Near,
};

// One table entry. It is an aggregate whose first four members are filled by position in Op, while
// the other helpers set the later ones by name, so moving the leading members would break Op.
struct Row {
    std::string name; // test name: the opcode and what the row shows
    Opcode opcode;
    // One Words per operand: a scalar has one word, a 64-bit value two, and a vector one word per
    // lane.
    std::vector<Words> args;
    // Empty for opcodes that return nothing, such as the shared memory writes; Matches then
    // requires the result to be empty too.
    Words expected;
    Compare compare = Compare::Exact;
    f64 tolerance = 0;
    Words memory{};       // memory before (memory opcodes)
    Words memory_after{}; // memory after (memory opcodes); compared when not empty
    bool float_atomics = true;
    std::optional<TexelType> image_texels{};
    // In bytes, whereas the index operand of the buffer atomics counts elements.
    u8 buffer_offset = 0;
};

Row Op(std::string name, Opcode op, std::vector<Words> args, Words expected) {
    return Row{std::move(name), op, std::move(args), std::move(expected)};
}
// For opcodes whose result may differ slightly from the CPU's. Each word is judged as a separate
// f32, so this also serves vector results.
Row Near(std::string name, Opcode op, std::vector<Words> args, Words expected, f64 tolerance) {
    Row row = Op(std::move(name), op, std::move(args), std::move(expected));
    row.compare = Compare::F32Near;
    row.tolerance = tolerance;
    return row;
}
// Takes the expected value as a number instead of words, because the comparison handles exactly
// one double.
Row Near64(std::string name, Opcode op, std::vector<Words> args, f64 expected, f64 tolerance) {
    Row row = Op(std::move(name), op, std::move(args), D(expected));
    row.compare = Compare::F64Near;
    row.tolerance = tolerance;
    return row;
}
// For atomics the expected result is the value held before the operation. Both blocks describe the
// whole memory, so a stray write to another word fails the row as well.
Row Memory(std::string name, Opcode op, std::vector<Words> args, Words expected, Words before,
           Words after) {
    Row row = Op(std::move(name), op, std::move(args), std::move(expected));
    row.memory = std::move(before);
    row.memory_after = std::move(after);
    return row;
}
// A float min/max row without the host's float atomics.
Row Fallback(Row row) {
    // The suffix separates this row from its twin in failure traces. The row arrives by value, so
    // the caller's copy keeps its name and can be added too.
    row.name += "_Fallback";
    row.float_atomics = false;
    return row;
}
Row WithTexels(Row row, TexelType texels) {
    row.image_texels = texels;
    return row;
}

// Comparisons: ordered ones are false with a NaN operand, unordered ones true.
void AddComparisons(std::vector<Row>& rows) {
    // Each entry yields a 32-bit and a 64-bit row from the same operands. They are stored as f64
    // and cast down for the 32-bit row, so they should be values that f32 holds exactly.
    struct Cmp {
        Opcode op32, op64;
        const char* name;
        f64 a, b;
        bool expected;
    };
    // The operands are picked so that one expected value tells neighbours apart. NaN against NaN
    // is false for the ordered equality, for example, while rows without NaN, such as 2 and 2 for
    // the unordered not-equal, show that an unordered comparison is not simply true.
    const Cmp cmps[] = {
        {Opcode::FPOrdEqual32, Opcode::FPOrdEqual64, "FPOrdEqual", nan64, nan64, false},
        {Opcode::FPUnordEqual32, Opcode::FPUnordEqual64, "FPUnordEqual", nan64, 1, true},
        {Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64, "FPOrdNotEqual", nan64, 1, false},
        {Opcode::FPUnordNotEqual32, Opcode::FPUnordNotEqual64, "FPUnordNotEqual", 2, 2, false},
        {Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64, "FPOrdLessThan", 1, 2, true},
        {Opcode::FPUnordLessThan32, Opcode::FPUnordLessThan64, "FPUnordLessThan", 3, nan64, true},
        {Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64, "FPOrdGreaterThan", nan64, 1, false},
        {Opcode::FPUnordGreaterThan32, Opcode::FPUnordGreaterThan64, "FPUnordGreaterThan", 1, 2, false},
        {Opcode::FPOrdLessThanEqual32, Opcode::FPOrdLessThanEqual64, "FPOrdLessThanEqual", 2, 2, true},
        {Opcode::FPUnordLessThanEqual32, Opcode::FPUnordLessThanEqual64, "FPUnordLessThanEqual", nan64,
         -inf64, true},
        {Opcode::FPOrdGreaterThanEqual32, Opcode::FPOrdGreaterThanEqual64, "FPOrdGreaterThanEqual", 2,
         nan64, false},
        {Opcode::FPUnordGreaterThanEqual32, Opcode::FPUnordGreaterThanEqual64,
         "FPUnordGreaterThanEqual", -1, 0, false},
    };
    for (const Cmp& c : cmps) {
        // The bool becomes the word 1 or 0, so a true result has to be exactly 1, not just
        // nonzero.
        rows.push_back(Op(std::string(c.name) + "32", c.op32,
                          {{F(static_cast<f32>(c.a))}, {F(static_cast<f32>(c.b))}}, {c.expected}));
        rows.push_back(Op(std::string(c.name) + "64", c.op64, {D(c.a), D(c.b)}, {c.expected}));
    }
    struct IntCmp {
        Opcode op32, op64;
        const char* name;
        u64 a, b;
        bool expected;
    };
    // -1 against 1 tells signed from unsigned.
    const u64 minus_one = ~0ull;
    // As u32 the first operand is 0xFFFFFFFF, the largest value, so ULessThan against 1 is false
    // where SLessThan is true. Cutting the 64-bit -1 down to 32 bits still gives -1, which lets
    // one entry serve both widths.
    const IntCmp int_cmps[] = {
        {Opcode::SLessThan32, Opcode::SLessThan64, "SLessThan", minus_one, 1, true},
        {Opcode::ULessThan32, Opcode::ULessThan64, "ULessThan", minus_one, 1, false},
        {Opcode::IEqual32, Opcode::IEqual64, "IEqual", 7, 7, true},
        {Opcode::SLessThanEqual32, Opcode::SLessThanEqual64, "SLessThanEqual", minus_one, minus_one, true},
        {Opcode::ULessThanEqual32, Opcode::ULessThanEqual64, "ULessThanEqual", minus_one, 1, false},
        {Opcode::SGreaterThan32, Opcode::SGreaterThan64, "SGreaterThan", minus_one, 1, false},
        {Opcode::UGreaterThan32, Opcode::UGreaterThan64, "UGreaterThan", minus_one, 1, true},
        {Opcode::INotEqual32, Opcode::INotEqual64, "INotEqual", 7, 7, false},
        {Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64, "SGreaterThanEqual", 1, minus_one, true},
        {Opcode::UGreaterThanEqual32, Opcode::UGreaterThanEqual64, "UGreaterThanEqual", 1, minus_one, false},
    };
    for (const IntCmp& c : int_cmps) {
        rows.push_back(Op(std::string(c.name) + "32", c.op32,
                          {{static_cast<u32>(c.a)}, {static_cast<u32>(c.b)}}, {c.expected}));
        rows.push_back(Op(std::string(c.name) + "64", c.op64, {Q(c.a), Q(c.b)}, {c.expected}));
    }
}

// Most rows compare exactly, with operands whose results are representable, such as 1.5 + 2.25 =
// 3.75. The approximate functions use Near or Near64.
void AddFloatRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    add(Op("FPAbs32", Opcode::FPAbs32, {{F(-2.5f)}}, {F(2.5f)}));
    add(Op("FPAbs64", Opcode::FPAbs64, {D(-2.5)}, D(2.5)));
    add(Op("FPAdd32", Opcode::FPAdd32, {{F(1.5f)}, {F(2.25f)}}, {F(3.75f)}));
    add(Op("FPAdd64", Opcode::FPAdd64, {D(1.5), D(2.25)}, D(3.75)));
    add(Op("FPSub32", Opcode::FPSub32, {{F(1.0f)}, {F(0.25f)}}, {F(0.75f)}));
    add(Op("FPMul32", Opcode::FPMul32, {{F(1.5f)}, {F(-2.0f)}}, {F(-3.0f)}));
    add(Op("FPMul64", Opcode::FPMul64, {D(1.5), D(-2.0)}, D(-3.0)));
    add(Op("FPDiv32", Opcode::FPDiv32, {{F(1.0f)}, {F(4.0f)}}, {F(0.25f)}));
    add(Op("FPDiv64", Opcode::FPDiv64, {D(-3.0), D(4.0)}, D(-0.75)));
    add(Op("FPFma32", Opcode::FPFma32, {{F(2.0f)}, {F(3.0f)}, {F(1.0f)}}, {F(7.0f)}));
    add(Op("FPFma64", Opcode::FPFma64, {D(2.0), D(3.0), D(-1.0)}, D(5.0)));
    add(Op("FPMax32", Opcode::FPMax32, {{F(1.0f)}, {F(2.0f)}}, {F(2.0f)}));
    add(Op("FPMax64", Opcode::FPMax64, {D(-1.0), D(-2.0)}, D(-1.0)));
    add(Op("FPMin32", Opcode::FPMin32, {{F(-1.0f)}, {F(2.0f)}}, {F(-1.0f)}));
    add(Op("FPMin64", Opcode::FPMin64, {D(3.0), D(2.0)}, D(2.0)));
    add(Op("FPMinTri32", Opcode::FPMinTri32, {{F(3.0f)}, {F(1.0f)}, {F(2.0f)}}, {F(1.0f)}));
    add(Op("FPMaxTri32", Opcode::FPMaxTri32, {{F(1.0f)}, {F(3.0f)}, {F(2.0f)}}, {F(3.0f)}));
    // The first two operands come in falling order here and in rising order in the next row, with
    // the median last in both. Together they cover both outcomes of comparing the first pair.
    add(Op("FPMedTri32", Opcode::FPMedTri32, {{F(3.0f)}, {F(1.0f)}, {F(2.0f)}}, {F(2.0f)}));
    add(Op("FPMedTri32_LastMiddle", Opcode::FPMedTri32, {{F(1.0f)}, {F(3.0f)}, {F(2.0f)}}, {F(2.0f)}));
    add(Op("FPNeg32", Opcode::FPNeg32, {{F(2.0f)}}, {F(-2.0f)}));
    // Needs the exact comparison: the result differs from the operand only in the sign bit, and
    // computing 0.0 - 0.0 instead would give +0.0.
    add(Op("FPNeg64", Opcode::FPNeg64, {D(0.0)}, D(-0.0)));
    add(Op("FPRecip32", Opcode::FPRecip32, {{F(4.0f)}}, {F(0.25f)}));
    add(Op("FPRecip64", Opcode::FPRecip64, {D(0.5)}, D(2.0)));
    // The allowed error is absolute for expected values up to 1 and grows with them beyond that:
    // 1e-6 for this 0.5, but 3e-6 for the square root that gives 3.
    add(Near("FPRecipSqrt32", Opcode::FPRecipSqrt32, {{F(4.0f)}}, {F(0.5f)}, 1e-6));
    add(Near64("FPRecipSqrt64", Opcode::FPRecipSqrt64, {D(16.0)}, 0.25, 1e-12));
    add(Near("FPSqrt", Opcode::FPSqrt, {{F(9.0f)}}, {F(3.0f)}, 1e-6));
    // The argument counts full turns: a quarter turn is sin = 1.
    add(Near("FPSin_QuarterTurn", Opcode::FPSin, {{F(0.25f)}}, {F(1.0f)}, 1e-5));
    add(Near("FPCos_HalfTurn", Opcode::FPCos, {{F(0.5f)}}, {F(-1.0f)}, 1e-5));
    add(Near("FPExp2", Opcode::FPExp2, {{F(3.0f)}}, {F(8.0f)}, 1e-5));
    add(Near("FPLog2", Opcode::FPLog2, {{F(8.0f)}}, {F(3.0f)}, 1e-5));
    add(Near("FPPow", Opcode::FPPow, {{F(2.0f)}, {F(10.0f)}}, {F(1024.0f)}, 1e-5));
    // Multiplies by a power of two: 1.5 x 2^3 = 12. The exponent is a signed integer operand, not
    // a float.
    add(Op("FPLdexp", Opcode::FPLdexp, {{F(1.5f)}, {3}}, {F(12.0f)}));
    add(Op("FPLdexp_NegativeExponent", Opcode::FPLdexp, {{F(1.0f)}, {S(-2)}}, {F(0.25f)}));
    add(Op("FPSqrt64", Opcode::FPSqrt64, {D(2.25)}, D(1.5)));
    // 1.5 x 2^1000 is far beyond the f32 range, so going through 32-bit floats would overflow. The
    // next row's 2^-1020 stays above the smallest normal double, 2^-1022, and so does not depend
    // on how denormals are treated.
    add(Op("FPLdexp64", Opcode::FPLdexp64, {D(1.5), {1000}}, D(0x1.8p1000)));
    add(Op("FPLdexp64_NegativeExponent", Opcode::FPLdexp64, {D(1.0), {S(-1020)}}, D(0x1p-1020)));
    add(Op("FPSaturate32_Above", Opcode::FPSaturate32, {{F(1.5f)}}, {F(1.0f)}));
    add(Op("FPSaturate32_Below", Opcode::FPSaturate32, {{F(-0.5f)}}, {F(0.0f)}));
    add(Op("FPSaturate64", Opcode::FPSaturate64, {D(0.25)}, D(0.25)));
    // Operands are value, lower bound, upper bound. This row hits the upper bound and the 64-bit
    // one the lower.
    add(Op("FPClamp32", Opcode::FPClamp32, {{F(5.0f)}, {F(0.0f)}, {F(2.0f)}}, {F(2.0f)}));
    add(Op("FPClamp64", Opcode::FPClamp64, {D(-5.0), D(-1.0), D(2.0)}, D(-1.0)));
    // Ties go to the even neighbour. Rounding halves up would give 3 for 2.5, and truncating would
    // give 3 for 3.5, so the two rows together rule out both.
    add(Op("FPRoundEven32_HalfDown", Opcode::FPRoundEven32, {{F(2.5f)}}, {F(2.0f)}));
    add(Op("FPRoundEven32_HalfUp", Opcode::FPRoundEven32, {{F(3.5f)}}, {F(4.0f)}));
    add(Op("FPRoundEven64", Opcode::FPRoundEven64, {D(-2.5)}, D(-2.0)));
    // A negative operand separates floor from truncation: floor gives -2 where truncation gives
    // -1. The FPTrunc32 row below relies on the same difference.
    add(Op("FPFloor32", Opcode::FPFloor32, {{F(-1.5f)}}, {F(-2.0f)}));
    add(Op("FPFloor64", Opcode::FPFloor64, {D(1.5)}, D(1.0)));
    add(Op("FPCeil32", Opcode::FPCeil32, {{F(-1.5f)}}, {F(-1.0f)}));
    add(Op("FPCeil64", Opcode::FPCeil64, {D(1.25)}, D(2.0)));
    add(Op("FPTrunc32", Opcode::FPTrunc32, {{F(-1.75f)}}, {F(-1.0f)}));
    add(Op("FPTrunc64", Opcode::FPTrunc64, {D(1.75)}, D(1.0)));
    add(Op("FPFract32", Opcode::FPFract32, {{F(1.75f)}}, {F(0.75f)}));
    // The fraction is x - floor(x), so -0.25 gives -0.25 + 1 = 0.75 and not -0.25.
    add(Op("FPFract64", Opcode::FPFract64, {D(-0.25)}, D(0.75)));
    // The significand lies in [0.5, 1) in magnitude: 8 = 0.5 x 2^4 and -3 = -0.75 x 2^2. The
    // exponent rows use the same split, so 0.125 = 0.5 x 2^-2 gives -2 and 1024 = 0.5 x 2^11 gives
    // 11.
    add(Op("FPFrexpSig32", Opcode::FPFrexpSig32, {{F(8.0f)}}, {F(0.5f)}));
    add(Op("FPFrexpSig64", Opcode::FPFrexpSig64, {D(-3.0)}, D(-0.75)));
    add(Op("FPFrexpExp32", Opcode::FPFrexpExp32, {{F(8.0f)}}, {4}));
    add(Op("FPFrexpExp32_Negative", Opcode::FPFrexpExp32, {{F(0.125f)}}, {S(-2)}));
    add(Op("FPFrexpExp64", Opcode::FPFrexpExp64, {D(1024.0)}, {11}));
    add(Op("FPIsNan32", Opcode::FPIsNan32, {{F(nan)}}, {1}));
    // Infinity must not count as NaN; the FPIsInf64 row checks the reverse.
    add(Op("FPIsNan64", Opcode::FPIsNan64, {D(inf64)}, {0}));
    add(Op("FPIsInf32", Opcode::FPIsInf32, {{F(-inf)}}, {1}));
    add(Op("FPIsInf64", Opcode::FPIsInf64, {D(nan64)}, {0}));
    AddComparisons(rows);
}

void AddIntegerRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    add(Op("IAdd32_Wraps", Opcode::IAdd32, {{0xFFFFFFFFu}, {2}}, {1}));
    // The sum crosses the word boundary: {0xFFFFFFFF, 0} plus 1 becomes {0, 1}. Adding the two
    // halves separately would lose the carry.
    add(Op("IAdd64_Carries", Opcode::IAdd64, {Q(0xFFFFFFFFu), Q(1)}, Q(0x1'0000'0000ull)));
    // The result has two words, the wrapped sum and then the carry: 0xFFFFFFFF + 2 gives 1 with
    // carry 1.
    add(Op("IAddCarry32", Opcode::IAddCarry32, {{0xFFFFFFFFu}, {2}}, {1, 1}));
    add(Op("IAddCarry32_NoCarry", Opcode::IAddCarry32, {{5}, {6}}, {11, 0}));
    add(Op("ISub32", Opcode::ISub32, {{1}, {2}}, {0xFFFFFFFFu}));
    add(Op("ISub64", Opcode::ISub64, {Q(0x1'0000'0000ull), Q(1)}, Q(0xFFFFFFFFull)));
    // The full product is 0x1'0001'0000, and only its low 32 bits, 0x10000, remain.
    add(Op("IMul32", Opcode::IMul32, {{0x10001}, {0x10000}}, {0x10000}));
    add(Op("IMul64", Opcode::IMul64, {Q(0x1'0000'0000ull), Q(3)}, Q(0x3'0000'0000ull)));
    // -2 x 3 = -6 has a high word of all ones. Treating the operands as unsigned would give 2,
    // from 0xFFFFFFFE x 3 = 0x2'FFFFFFFA.
    add(Op("SMulHi", Opcode::SMulHi, {{S(-2)}, {3}}, {0xFFFFFFFFu}));
    add(Op("UMulHi", Opcode::UMulHi, {{0x80000000u}, {4}}, {2}));
    // The quotient is cut toward zero, so -3.5 becomes -3 and not -4.
    add(Op("SDiv32", Opcode::SDiv32, {{S(-7)}, {2}}, {S(-3)}));
    // A signed division would read the dividend as -2 and give -1.
    add(Op("UDiv32", Opcode::UDiv32, {{0xFFFFFFFEu}, {2}}, {0x7FFFFFFFu}));
    // The signed modulo takes the divisor's sign, but the software driver gives operands of
    // different signs the dividend's: the row keeps both negative (an unsigned modulo would give
    // the dividend back), and the disassembly tests check the instruction.
    add(Op("SMod32", Opcode::SMod32, {{S(-7)}, {S(-3)}}, {S(-1)}));
    add(Op("UMod32", Opcode::UMod32, {{7}, {3}}, {1}));
    add(Op("INeg32", Opcode::INeg32, {{5}}, {S(-5)}));
    add(Op("INeg64", Opcode::INeg64, {Q(1)}, Q(~0ull)));
    add(Op("IAbs32", Opcode::IAbs32, {{S(-5)}}, {5}));
    add(Op("ShiftLeftLogical32", Opcode::ShiftLeftLogical32, {{1}, {31}}, {0x80000000u}));
    // The 64-bit shifts take a one-word count. Counts such as 40 and 62 exceed 31, so bits move
    // between the two halves.
    add(Op("ShiftLeftLogical64", Opcode::ShiftLeftLogical64, {Q(1), {40}}, Q(1ull << 40)));
    add(Op("ShiftRightLogical32", Opcode::ShiftRightLogical32, {{0x80000000u}, {31}}, {1}));
    add(Op("ShiftRightLogical64", Opcode::ShiftRightLogical64, {Q(1ull << 63), {62}}, Q(2)));
    // The sign bit fills the vacated positions, giving all ones where the logical shift above
    // gives 1.
    add(Op("ShiftRightArithmetic32", Opcode::ShiftRightArithmetic32, {{0x80000000u}, {31}},
           {0xFFFFFFFFu}));
    add(Op("ShiftRightArithmetic64", Opcode::ShiftRightArithmetic64, {Q(1ull << 63), {32}},
           Q(0xFFFFFFFF'80000000ull)));
    add(Op("BitwiseAnd32", Opcode::BitwiseAnd32, {{0xF0F0}, {0xFF00}}, {0xF000}));
    add(Op("BitwiseAnd64", Opcode::BitwiseAnd64, {Q(0xF0F0'0000'0000ull), Q(~0ull)}, Q(0xF0F0'0000'0000ull)));
    add(Op("BitwiseOr32", Opcode::BitwiseOr32, {{0xF0}, {0x0F}}, {0xFF}));
    add(Op("BitwiseOr64", Opcode::BitwiseOr64, {Q(1ull << 40), Q(1)}, Q((1ull << 40) | 1)));
    add(Op("BitwiseXor32", Opcode::BitwiseXor32, {{0xFF}, {0x0F}}, {0xF0}));
    add(Op("BitwiseXor64", Opcode::BitwiseXor64, {Q(~0ull), Q(1ull << 63)}, Q(~0ull >> 1)));
    add(Op("BitwiseNot32", Opcode::BitwiseNot32, {{0}}, {0xFFFFFFFFu}));
    add(Op("BitwiseNot64", Opcode::BitwiseNot64, {Q(0xFFFFFFFFull)}, Q(0xFFFFFFFF'00000000ull)));
    // Operands are base, insert, offset, count. The eight bits 0xAB replace bits 4 to 11 of the
    // base, and the rest of it stays.
    add(Op("BitFieldInsert32", Opcode::BitFieldInsert32, {{0xFFFF0000u}, {0xAB}, {4}, {8}},
           {0xFFFF0AB0u}));
    // Only the low four bits of 0xFF are inserted, and the field at bit 36 lies wholly in the high
    // word.
    add(Op("BitFieldInsert64", Opcode::BitFieldInsert64, {Q(0), Q(0xFF), {36}, {4}}, Q(0xFull << 36)));
    // Extracts bits 4 to 7, which are all ones. The signed form extends the field's top bit and
    // gives -1, while the unsigned form in the next row gives 0xF.
    add(Op("BitFieldSExtract", Opcode::BitFieldSExtract, {{0xF0}, {4}, {4}}, {0xFFFFFFFFu}));
    add(Op("BitFieldUExtract", Opcode::BitFieldUExtract, {{0xF0}, {4}, {4}}, {0xF}));
    add(Op("BitReverse32", Opcode::BitReverse32, {{1}}, {0x80000000u}));
    add(Op("BitCount32", Opcode::BitCount32, {{0xF0F0}}, {8}));
    add(Op("BitCount64", Opcode::BitCount64, {Q(0xFFFFFFFF'00000001ull)}, {33}));
    // The signed search looks for the highest bit that differs from the sign. In -1 no bit does,
    // so the answer is -1, the same word that the zero rows below expect.
    add(Op("FindSMsb32_Negative", Opcode::FindSMsb32, {{0xFFFFFFFFu}}, {0xFFFFFFFFu}));
    add(Op("FindSMsb32", Opcode::FindSMsb32, {{0x10}}, {4}));
    add(Op("FindUMsb32", Opcode::FindUMsb32, {{0x80000000u}}, {31}));
    // Positions in the high word count from 32, so bit 0 of that word is reported as 32.
    add(Op("FindUMsb64_HighWord", Opcode::FindUMsb64, {Q(0x1'0000'0000ull)}, {32}));
    add(Op("FindUMsb64_LowWord", Opcode::FindUMsb64, {Q(1)}, {0}));
    // With no bit set the result is 0xFFFFFFFF. A search that handles the halves separately must
    // not add 32 to a "none" from the high word.
    add(Op("FindUMsb64_Zero", Opcode::FindUMsb64, {Q(0)}, {0xFFFFFFFFu}));
    add(Op("FindILsb32", Opcode::FindILsb32, {{8}}, {3}));
    add(Op("FindILsb64_HighWord", Opcode::FindILsb64, {Q(0x1'0000'0000ull)}, {32}));
    // Both halves hold a set bit, and the lower one, bit 2 of the low word, has to win.
    add(Op("FindILsb64_LowWord", Opcode::FindILsb64, {Q(0x1'0000'0004ull)}, {2}));
    add(Op("FindILsb64_Zero", Opcode::FindILsb64, {Q(0)}, {0xFFFFFFFFu}));
    // The four min and max rows share the operands -1 and 1. As unsigned, -1 is 0xFFFFFFFF, the
    // larger one, so the signed and unsigned results are opposite.
    add(Op("SMin32", Opcode::SMin32, {{S(-1)}, {1}}, {S(-1)}));
    add(Op("UMin32", Opcode::UMin32, {{S(-1)}, {1}}, {1}));
    add(Op("SMax32", Opcode::SMax32, {{S(-1)}, {1}}, {1}));
    add(Op("UMax32", Opcode::UMax32, {{S(-1)}, {1}}, {S(-1)}));
    add(Op("SMinTri32", Opcode::SMinTri32, {{3}, {S(-1)}, {2}}, {S(-1)}));
    add(Op("UMinTri32", Opcode::UMinTri32, {{3}, {S(-1)}, {2}}, {2}));
    add(Op("SMaxTri32", Opcode::SMaxTri32, {{3}, {S(-1)}, {2}}, {3}));
    add(Op("UMaxTri32", Opcode::UMaxTri32, {{3}, {S(-1)}, {2}}, {S(-1)}));
    add(Op("SMedTri32", Opcode::SMedTri32, {{3}, {1}, {2}}, {2}));
    // Signed order is -3, -2, 1, so the median is -2. Unsigned order is 1, 0xFFFFFFFD, 0xFFFFFFFE,
    // so the next row expects -3 from the same operands.
    add(Op("SMedTri32_Signed", Opcode::SMedTri32, {{S(-3)}, {1}, {S(-2)}}, {S(-2)}));
    add(Op("UMedTri32", Opcode::UMedTri32, {{S(-3)}, {1}, {S(-2)}}, {S(-3)}));
    add(Op("SClamp32", Opcode::SClamp32, {{S(-5)}, {S(-2)}, {3}}, {S(-2)}));
    add(Op("UClamp32", Opcode::UClamp32, {{10}, {2}, {5}}, {5}));
    add(Op("LogicalOr", Opcode::LogicalOr, {{0}, {1}}, {1}));
    add(Op("LogicalAnd", Opcode::LogicalAnd, {{1}, {0}}, {0}));
    add(Op("LogicalXor", Opcode::LogicalXor, {{1}, {1}}, {0}));
    add(Op("LogicalNot", Opcode::LogicalNot, {{0}}, {1}));
}

// The lanes hold distinct numbers, so a swapped or repeated lane shows in the result. The F32 rows
// hold float patterns made by F and Fv, not the integers themselves.
void AddCompositeRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    add(Op("CompositeConstructU32x2", Opcode::CompositeConstructU32x2, {{1}, {2}}, {1, 2}));
    add(Op("CompositeConstructU32x3", Opcode::CompositeConstructU32x3, {{1}, {2}, {3}}, {1, 2, 3}));
    add(Op("CompositeConstructU32x4", Opcode::CompositeConstructU32x4, {{1}, {2}, {3}, {4}},
           {1, 2, 3, 4}));
    // Joins two 2-lane operands into one 4-lane result, keeping their order.
    add(Op("CompositeConstructU32x2x2", Opcode::CompositeConstructU32x2x2, {{1, 2}, {3, 4}},
           {1, 2, 3, 4}));
    add(Op("CompositeConstructF32x2", Opcode::CompositeConstructF32x2, {{F(1)}, {F(2)}}, Fv({1, 2})));
    add(Op("CompositeConstructF32x3", Opcode::CompositeConstructF32x3, {{F(1)}, {F(2)}, {F(3)}},
           Fv({1, 2, 3})));
    add(Op("CompositeConstructF32x4", Opcode::CompositeConstructF32x4,
           {{F(1)}, {F(2)}, {F(3)}, {F(4)}}, Fv({1, 2, 3, 4})));
    add(Op("CompositeConstructF32x2x2", Opcode::CompositeConstructF32x2x2, {Fv({1, 2}), Fv({3, 4})},
           Fv({1, 2, 3, 4})));
    // The last operand is the zero-based lane: lane 1 of {7, 8} is 8.
    add(Op("CompositeExtractU32x2", Opcode::CompositeExtractU32x2, {{7, 8}, {1}}, {8}));
    add(Op("CompositeExtractU32x3", Opcode::CompositeExtractU32x3, {{7, 8, 9}, {2}}, {9}));
    add(Op("CompositeExtractU32x4", Opcode::CompositeExtractU32x4, {{1, 2, 3, 4}, {3}}, {4}));
    add(Op("CompositeExtractF32x2", Opcode::CompositeExtractF32x2, {Fv({7, 8}), {0}}, {F(7)}));
    add(Op("CompositeExtractF32x3", Opcode::CompositeExtractF32x3, {Fv({7, 8, 9}), {1}}, {F(8)}));
    add(Op("CompositeExtractF32x4", Opcode::CompositeExtractF32x4, {Fv({1, 2, 3, 4}), {3}}, {F(4)}));
    // Operands are vector, new value, lane. Lanes that are not addressed must come through
    // unchanged.
    add(Op("CompositeInsertU32x2", Opcode::CompositeInsertU32x2, {{1, 2}, {9}, {0}}, {9, 2}));
    add(Op("CompositeInsertU32x3", Opcode::CompositeInsertU32x3, {{1, 2, 3}, {9}, {1}}, {1, 9, 3}));
    add(Op("CompositeInsertU32x4", Opcode::CompositeInsertU32x4, {{1, 2, 3, 4}, {9}, {3}},
           {1, 2, 3, 9}));
    add(Op("CompositeInsertF32x2", Opcode::CompositeInsertF32x2, {Fv({1, 2}), {F(9)}, {1}}, Fv({1, 9})));
    add(Op("CompositeInsertF32x3", Opcode::CompositeInsertF32x3, {Fv({1, 2, 3}), {F(9)}, {2}},
           Fv({1, 2, 9})));
    add(Op("CompositeInsertF32x4", Opcode::CompositeInsertF32x4, {Fv({1, 2, 3, 4}), {F(9)}, {0}},
           Fv({9, 2, 3, 4})));
    // The selectors count through both vectors as if joined: here 0 and 1 pick from the first, 2
    // and 3 from the second. Selectors {3, 0} thus take 4 and then 1.
    add(Op("CompositeShuffleU32x2", Opcode::CompositeShuffleU32x2, {{1, 2}, {3, 4}, {3}, {0}}, {4, 1}));
    add(Op("CompositeShuffleU32x3", Opcode::CompositeShuffleU32x3, {{1, 2, 3}, {4, 5, 6}, {5}, {0}, {4}},
           {6, 1, 5}));
    // With four lanes the second vector starts at selector 4, so {7, 0, 5, 2} gives {8, 1, 6, 3}.
    add(Op("CompositeShuffleU32x4", Opcode::CompositeShuffleU32x4,
           {{1, 2, 3, 4}, {5, 6, 7, 8}, {7}, {0}, {5}, {2}}, {8, 1, 6, 3}));
    add(Op("CompositeShuffleF32x2", Opcode::CompositeShuffleF32x2, {Fv({1, 2}), Fv({3, 4}), {1}, {2}},
           Fv({2, 3})));
    add(Op("CompositeShuffleF32x3", Opcode::CompositeShuffleF32x3,
           {Fv({1, 2, 3}), Fv({4, 5, 6}), {3}, {2}, {1}}, Fv({4, 3, 2})));
    add(Op("CompositeShuffleF32x4", Opcode::CompositeShuffleF32x4,
           {Fv({1, 2, 3, 4}), Fv({5, 6, 7, 8}), {4}, {5}, {6}, {7}}, Fv({5, 6, 7, 8})));
    // Operands are condition, value if true, value if false. The condition is a single word even
    // where the values are 64-bit.
    add(Op("SelectU1", Opcode::SelectU1, {{0}, {0}, {1}}, {1}));
    add(Op("SelectU32", Opcode::SelectU32, {{1}, {10}, {20}}, {10}));
    add(Op("SelectF32", Opcode::SelectF32, {{0}, {F(1)}, {F(2)}}, {F(2)}));
    add(Op("SelectU64", Opcode::SelectU64, {{1}, Q(1ull << 40), Q(2)}, Q(1ull << 40)));
}

void AddPackingRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    // 0x3C00 is 1.0 as a 16-bit float. A bit cast must return the same pattern, where a numeric
    // conversion would change it.
    add(Op("BitCastU16F16", Opcode::BitCastU16F16, {{0x3C00}}, {0x3C00}));
    add(Op("BitCastU32F32", Opcode::BitCastU32F32, {{F(1.0f)}}, {0x3F800000u}));
    add(Op("BitCastF16U16", Opcode::BitCastF16U16, {{0xC000}}, {0xC000}));
    add(Op("BitCastF32U32", Opcode::BitCastF32U32, {{0x40490FDBu}}, {0x40490FDBu}));
    add(Op("PackUint2x32", Opcode::PackUint2x32, {{1, 2}}, {1, 2}));
    add(Op("UnpackUint2x32", Opcode::UnpackUint2x32, {Q(0x2'0000'0001ull)}, {1, 2}));
    // The bits stay the same and only the type changes. The halves of -2.5 are 0 and 0xC0040000,
    // so swapping them would be noticed.
    add(Op("PackDouble2x32", Opcode::PackDouble2x32, {D(-2.5)}, D(-2.5)));
    add(Op("UnpackDouble2x32", Opcode::UnpackDouble2x32, {D(1.0)}, D(1.0)));
    // The first lane goes to the low half: 1.0 becomes 0xFFFF there and 0.0 leaves the high half
    // zero.
    add(Op("PackUnorm2x16", Opcode::PackUnorm2x16, {Fv({1.0f, 0.0f})}, {0x0000FFFFu}));
    add(Op("UnpackUnorm2x16", Opcode::UnpackUnorm2x16, {{0xFFFF0000u}}, Fv({0.0f, 1.0f})));
    // The scale is 32767, so -1.0 becomes -32767, which is 0x8001, and 1.0 becomes 0x7FFF.
    add(Op("PackSnorm2x16", Opcode::PackSnorm2x16, {Fv({-1.0f, 1.0f})}, {0x7FFF8001u}));
    add(Op("UnpackSnorm2x16", Opcode::UnpackSnorm2x16, {{0x7FFF8001u}}, Fv({-1.0f, 1.0f})));
    // The integer packing forms carry integer bits in f32 lanes.
    add(Op("PackUint2x16", Opcode::PackUint2x16, {{0x1234, 0xABCD}}, {0xABCD1234u}));
    add(Op("UnpackUint2x16", Opcode::UnpackUint2x16, {{0xABCD1234u}}, {0x1234, 0xABCD}));
    // Only the low 16 bits of each lane survive: 0xFFFF1234 contributes 0x1234.
    add(Op("PackSint2x16", Opcode::PackSint2x16, {{0xFFFF1234u, 5}}, {0x00051234u}));
    // 0xABCD has its top bit set and is sign-extended, while 0x1234 stays as it is. The unsigned
    // row above expects the same halves with zeros on top.
    add(Op("UnpackSint2x16", Opcode::UnpackSint2x16, {{0xABCD1234u}}, {0x1234, 0xFFFFABCDu}));
    add(Op("PackHalf2x16", Opcode::PackHalf2x16, {Fv({1.0f, -2.0f})}, {0xC0003C00u}));
    add(Op("UnpackHalf2x16", Opcode::UnpackHalf2x16, {{0xC0003C00u}}, Fv({1.0f, -2.0f})));
    add(Op("PackUnorm4x8", Opcode::PackUnorm4x8, {Fv({1.0f, 0.0f, 1.0f, 0.0f})}, {0x00FF00FFu}));
    add(Op("UnpackUnorm4x8", Opcode::UnpackUnorm4x8, {{0xFF0000FFu}}, Fv({1.0f, 0.0f, 0.0f, 1.0f})));
    // The scale is 127, so -1.0 becomes -127, or 0x81, and 1.0 becomes 0x7F.
    add(Op("PackSnorm4x8", Opcode::PackSnorm4x8, {Fv({-1.0f, 1.0f, 0.0f, 0.0f})}, {0x00007F81u}));
    add(Op("UnpackSnorm4x8", Opcode::UnpackSnorm4x8, {{0x00007F81u}}, Fv({-1.0f, 1.0f, 0.0f, 0.0f})));
    add(Op("PackUint4x8", Opcode::PackUint4x8, {{1, 2, 3, 4}}, {0x04030201u}));
    add(Op("UnpackUint4x8", Opcode::UnpackUint4x8, {{0x80FF0201u}}, {1, 2, 0xFF, 0x80}));
    add(Op("PackSint4x8", Opcode::PackSint4x8, {{S(-1), 2, S(-128), 4}}, {0x048002FFu}));
    // Unpacks the same word as the unsigned row: bytes 0xFF and 0x80 become -1 and -128 instead of
    // 255 and 128.
    add(Op("UnpackSint4x8", Opcode::UnpackSint4x8, {{0x80FF0201u}}, {1, 2, S(-1), S(-128)}));
    // Lanes fill the word from the bottom: three 10-bit fields at bits 0, 10 and 20, then a 2-bit
    // field at bit 30.
    add(Op("PackUint2_10_10_10", Opcode::PackUint2_10_10_10, {{1, 2, 3, 1}},
           {1u | 2u << 10 | 3u << 20 | 1u << 30}));
    add(Op("UnpackUint2_10_10_10", Opcode::UnpackUint2_10_10_10, {{0x3FFu | 5u << 10 | 3u << 30}},
           {0x3FF, 5, 0, 3}));
    // Each lane is cut to its field: -512 becomes 0x200 in ten bits, and -2 becomes 2 in two bits.
    add(Op("PackSint2_10_10_10", Opcode::PackSint2_10_10_10, {{S(-1), 1, S(-512), S(-2)}},
           {0x3FFu | 1u << 10 | 0x200u << 20 | 2u << 30}));
    add(Op("UnpackSint2_10_10_10", Opcode::UnpackSint2_10_10_10, {{0x3FFu | 1u << 10 | 2u << 30}},
           {S(-1), 1, 0, S(-2)}));
    // 0.5 x 1023 = 511.5 rounds to even: 512.
    add(Op("PackUnorm2_10_10_10", Opcode::PackUnorm2_10_10_10, {Fv({1.0f, 0.5f, 0.0f, 1.0f})},
           {1023u | 512u << 10 | 0u << 20 | 3u << 30}));
    // Out-of-range lanes are clamped first, so 2.0 gives 1023 and -1.0 gives 0. The last lane
    // scales by 3, and 0.5 x 3 = 1.5 rounds to the even 2.
    add(Op("PackUnorm2_10_10_10_Clamps", Opcode::PackUnorm2_10_10_10, {Fv({2.0f, -1.0f, 0.0f, 0.5f})},
           {1023u | 0u << 10 | 0u << 20 | 2u << 30}));
    // 512/1023 has no exact f32 value, so a small difference in the driver's division is accepted.
    add(Near("UnpackUnorm2_10_10_10", Opcode::UnpackUnorm2_10_10_10, {{1023u | 512u << 10 | 3u << 30}},
             Fv({1.0f, 512.0f / 1023.0f, 0.0f, 1.0f}), 1e-6));
    // The 10-bit scale is 511: -1.0 becomes -511, or 0x201, and 1.0 becomes 0x1FF. In the 2-bit
    // lane, -1 is 3.
    add(Op("PackSnorm2_10_10_10", Opcode::PackSnorm2_10_10_10, {Fv({-1.0f, 1.0f, 0.0f, -1.0f})},
           {0x201u | 0x1FFu << 10 | 0u << 20 | 3u << 30}));
    // The 2-bit lane is divided by 1 and keeps its range -2 to 1.
    add(Near("UnpackSnorm2_10_10_10_TopBitsTen", Opcode::UnpackSnorm2_10_10_10,
             {{0x1FFu | 0x201u << 10 | 2u << 30}}, Fv({1.0f, -1.0f, 0.0f, -2.0f}), 1e-6));
}

// The packed 11/11/10-bit unsigned floats through their helper functions: x and y take the
// 11-bit form (6 mantissa bits), z the 10-bit one (5).
u32 Pack101111(u32 x, u32 y, u32 z) {
    // The fields are not masked, so x and y must fit in 11 bits and z in 10; a larger x or y would
    // spill into the next field. For 0x3C0, 0x400 and 0x1E0 the word is 0x782003C0.
    return x | y << 11 | z << 22;
}

void AddUfloatRows(std::vector<Row>& rows) {
    // The expected patterns are given per lane, which lets a row be read against the format
    // without decoding the whole word.
    const auto pack = [&rows](std::string name, f32 x, f32 y, f32 z, u32 ex, u32 ey, u32 ez) {
        rows.push_back(Op("PackUfloat10_11_11_" + name, Opcode::PackUfloat10_11_11, {Fv({x, y, z})},
                          {Pack101111(ex, ey, ez)}));
    };
    // The exponent bias is 15, so 1.0 is 15 << 6 = 0x3C0 in the 11-bit form and 15 << 5 = 0x1E0 in
    // the 10-bit one. 2.0 is 16 << 6 = 0x400.
    pack("One", 1.0f, 2.0f, 1.0f, 0x3C0, 0x400, 0x1E0);
    // The format has no sign, so a negative value becomes 0. Infinity is the exponent 31 with no
    // mantissa: 31 << 6 = 1984 and 31 << 5 = 992.
    pack("NegativeAndInfinity", -1.0f, inf, inf, 0, 1984, 992);
    // A positive NaN is infinity's pattern plus one, which makes the mantissa nonzero. With the
    // sign set, the expected result is 0, as for negative numbers.
    pack("NaN", nan, -nan, nan, 1985, 0, 993);
    // 2^-15 lies below the smallest normal 2^-14: the denormal 32 (11-bit) and 16 (10-bit).
    pack("Denormal", std::ldexp(1.0f, -15), 0.0f, std::ldexp(1.0f, -15), 32, 0, 16);
    // Finite values beyond the largest finite one (65024 and 64512) saturate to it; 65500 rounds
    // up into the exponent of infinity and saturates too.
    pack("Saturates", 1.0e9f, 65500.0f, 1.0e9f, 0x7BF, 0x7BF, 0x3DF);
    // 65024 is (1 + 63/64) x 2^15, or 0x7BF. 64512 is one step lower in 11 bits, 0x7BE, but is
    // already the largest finite value in 10 bits, 0x3DF.
    pack("LargestFinite", 65024.0f, 64512.0f, 64512.0f, 0x7BF, 0x7BE, 0x3DF);
    const auto unpack = [&rows](std::string name, u32 x, u32 y, u32 z, Words expected) {
        rows.push_back(Op("UnpackUfloat10_11_11_" + name, Opcode::UnpackUfloat10_11_11,
                          {{Pack101111(x, y, z)}}, std::move(expected)));
    };
    unpack("One", 0x3C0, 0x400, 0x1E0, Fv({1.0f, 2.0f, 1.0f}));
    unpack("Infinity", 1984, 0x7BF, 992, Fv({inf, 65024.0f, inf}));
    // Denormals have no implicit leading one: 32 means 32/64 x 2^-14 = 2^-15, and the smallest
    // pattern, 1, means 2^-20. In the 10-bit form 16 means 16/32 x 2^-14.
    unpack("Denormal", 32, 1, 16, Fv({std::ldexp(1.0f, -15), std::ldexp(1.0f, -20), std::ldexp(1.0f, -15)}));
    // Compared bit for bit: the mantissa 1 is expected in the lowest bit of the f32, not shifted
    // up.
    rows.push_back(Op("UnpackUfloat10_11_11_NaN", Opcode::UnpackUfloat10_11_11,
                      {{Pack101111(1985, 0, 0)}}, {0x7F800001u, 0, 0}));
}

void AddConversionRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    // Float to integer cuts toward zero, so -3.7 gives -3 and not -4.
    add(Op("ConvertS32F32", Opcode::ConvertS32F32, {{F(-3.7f)}}, {S(-3)}));
    add(Op("ConvertS32F64", Opcode::ConvertS32F64, {D(-3.7)}, {S(-3)}));
    // Three billion is above the largest s32, so a signed conversion could not represent it. f32
    // holds it exactly, which allows the exact comparison.
    add(Op("ConvertU32F32", Opcode::ConvertU32F32, {{F(3000000000.0f)}}, {3000000000u}));
    add(Op("ConvertF16F32", Opcode::ConvertF16F32, {{F(-2.0f)}}, {0xC000}));
    add(Op("ConvertF32F16", Opcode::ConvertF32F16, {{0x3C00}}, {F(1.0f)}));
    add(Op("ConvertF32F64", Opcode::ConvertF32F64, {D(2.5)}, {F(2.5f)}));
    add(Op("ConvertF64F32", Opcode::ConvertF64F32, {{F(-0.5f)}}, D(-0.5)));
    add(Op("ConvertF32S32", Opcode::ConvertF32S32, {{S(-3)}}, {F(-3.0f)}));
    // Read as signed, the operand would give -2147483648.
    add(Op("ConvertF32U32", Opcode::ConvertF32U32, {{0x80000000u}}, {F(2147483648.0f)}));
    add(Op("ConvertF64S32", Opcode::ConvertF64S32, {{S(-7)}}, D(-7.0)));
    // A double holds this value exactly, whereas an f32 on the way would round it to 4294967296.
    add(Op("ConvertF64U32", Opcode::ConvertF64U32, {{0xFFFFFFFFu}}, D(4294967295.0)));
    add(Op("ConvertF32U16", Opcode::ConvertF32U16, {{0xFFFF}}, {F(65535.0f)}));
    // Narrowing drops the upper bits: 0x12345 keeps 0x2345. The u8 row does the same with 0x1FF.
    add(Op("ConvertU16U32", Opcode::ConvertU16U32, {{0x12345}}, {0x2345}));
    add(Op("ConvertU32U16", Opcode::ConvertU32U16, {{0x8000}}, {0x8000}));
    add(Op("ConvertU64U32", Opcode::ConvertU64U32, {{0xFFFFFFFFu}}, Q(0xFFFFFFFFull)));
    add(Op("ConvertU8U32", Opcode::ConvertU8U32, {{0x1FF}}, {0xFF}));
    add(Op("ConvertU32U8", Opcode::ConvertU32U8, {{0x80}}, {0x80}));
    // Bit 7 is the sign of the s8, so 0x80 widens to -128. The u8 row above leaves the same
    // operand at 0x80.
    add(Op("ConvertS32S8", Opcode::ConvertS32S8, {{0x80}}, {0xFFFFFF80u}));
    add(Op("ConvertS32S16", Opcode::ConvertS32S16, {{0x8000}}, {0xFFFF8000u}));
}

void AddSharedMemoryRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    // Shared addresses are byte addresses, so words 2, 3 and 5 sit at bytes 8, 12 and 20. Word 4
    // stays zero for the 64-bit write to fill.
    const Words words = Mem({{2, 0x11112222u}, {3, 0x33334444u}, {5, 0xDEADBEEFu}});
    // A u32 load at byte 20 reads element 5; a u16 load there reads u16 element 10.
    add(Memory("LoadSharedU32", Opcode::LoadSharedU32, {{20}}, {0xDEADBEEFu}, words, words));
    add(Memory("LoadSharedU16", Opcode::LoadSharedU16, {{20}}, {0xBEEF}, words, words));
    // Byte 22 is the upper half of word 5, since the low half comes first: 0xDEADBEEF splits into
    // 0xBEEF at 20 and 0xDEAD at 22.
    add(Memory("LoadSharedU16_HighHalf", Opcode::LoadSharedU16, {{22}}, {0xDEAD}, words, words));
    add(Memory("LoadSharedU64", Opcode::LoadSharedU64, {{8}}, {0x11112222u, 0x33334444u}, words, words));
    // A write has no result, hence the empty expected words; what it did shows only in the memory
    // after it.
    add(Memory("WriteSharedU32", Opcode::WriteSharedU32, {{8}, {7}}, {}, words,
               Mem({{2, 7}, {3, 0x33334444u}, {5, 0xDEADBEEFu}})));
    add(Memory("WriteSharedU16", Opcode::WriteSharedU16, {{22}, {0xABCD}}, {}, words,
               Mem({{2, 0x11112222u}, {3, 0x33334444u}, {5, 0xABCDBEEFu}})));
    // Only the low byte of the value, and only the addressed byte of the word.
    add(Memory("WriteSharedU8", Opcode::WriteSharedU8, {{21}, {0x1234}}, {}, words,
               Mem({{2, 0x11112222u}, {3, 0x33334444u}, {5, 0xDEAD34EFu}})));
    // The value is wider than 16 bits on purpose: its extra bit must not reach the word, and the
    // other half must keep 0xBEEF.
    add(Memory("WriteSharedU16InWord", Opcode::WriteSharedU16InWord, {{22}, {0x1ABCD}}, {}, words,
               Mem({{2, 0x11112222u}, {3, 0x33334444u}, {5, 0xABCDBEEFu}})));
    add(Memory("WriteSharedU16InWord_LowHalf", Opcode::WriteSharedU16InWord, {{20}, {0x1ABCD}}, {},
               words, Mem({{2, 0x11112222u}, {3, 0x33334444u}, {5, 0xDEADABCDu}})));
    // Byte 16 is word 4, which receives the low half 0xB, and word 5 receives the high half 0xA.
    add(Memory("WriteSharedU64", Opcode::WriteSharedU64, {{16}, Q(0x0000000A'0000000Bull)}, {}, words,
               Mem({{2, 0x11112222u}, {3, 0x33334444u}, {4, 0xB}, {5, 0xA}})));

    // One entry drives both widths, so its values must keep their meaning when cut to 32 bits.
    // Small numbers do, and so does -2, which becomes 0xFFFFFFFE.
    struct Atomic {
        Opcode op32, op64;
        const char* name;
        u64 memory, value, after;
    };
    const u64 minus_two = ~1ull;
    const Atomic atomics[] = {
        {Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicIAdd64, "IAdd", 10, 5, 15},
        {Opcode::SharedAtomicISub32, Opcode::SharedAtomicISub64, "ISub", 10, 12, minus_two},
        {Opcode::SharedAtomicSMin32, Opcode::SharedAtomicSMin64, "SMin", 3, minus_two, minus_two},
        {Opcode::SharedAtomicUMin32, Opcode::SharedAtomicUMin64, "UMin", 3, minus_two, 3},
        {Opcode::SharedAtomicSMax32, Opcode::SharedAtomicSMax64, "SMax", 3, minus_two, 3},
        {Opcode::SharedAtomicUMax32, Opcode::SharedAtomicUMax64, "UMax", 3, minus_two, minus_two},
        {Opcode::SharedAtomicAnd32, Opcode::SharedAtomicAnd64, "And", 0xFF, 0x0F, 0x0F},
        {Opcode::SharedAtomicOr32, Opcode::SharedAtomicOr64, "Or", 0xF0, 0x0F, 0xFF},
        {Opcode::SharedAtomicXor32, Opcode::SharedAtomicXor64, "Xor", 0xFF, 0x0F, 0xF0},
    };
    for (const Atomic& a : atomics) {
        const u32 m = static_cast<u32>(a.memory);
        // Byte address 4 is word 1. The 64-bit row below uses byte 8, words 2 and 3, so that the
        // qword is aligned. Both expect the old memory value as the result.
        add(Memory(std::string("SharedAtomic") + a.name + "32", a.op32, {{4}, {static_cast<u32>(a.value)}},
                   {m}, Mem({{1, m}}), Mem({{1, static_cast<u32>(a.after)}})));
        const Words m64 = Q(a.memory);
        const Words after64 = Q(a.after);
        add(Memory(std::string("SharedAtomic") + a.name + "64", a.op64, {{8}, Q(a.value)}, m64,
                   Mem({{2, m64[0]}, {3, m64[1]}}), Mem({{2, after64[0]}, {3, after64[1]}})));
    }
    // The wrapping forms: the increment counts up to the limit (the second operand) and then
    // gives 0; the decrement gives the limit from 0 and from above it.
    add(Memory("SharedAtomicInc32", Opcode::SharedAtomicInc32, {{4}, {9}}, {3}, Mem({{1, 3}}),
               Mem({{1, 4}})));
    // The result is still the old value 9; only the memory becomes 0. Mem({}) is a block of zeros
    // and is therefore compared.
    add(Memory("SharedAtomicInc32_AtTheLimit", Opcode::SharedAtomicInc32, {{4}, {9}}, {9},
               Mem({{1, 9}}), Mem({})));
    add(Memory("SharedAtomicInc32_AboveTheLimit", Opcode::SharedAtomicInc32, {{4}, {9}}, {12},
               Mem({{1, 12}}), Mem({})));
    // The limit is 2^32, so 0xFFFFFFFF may still rise by one and the carry has to reach the high
    // word.
    add(Memory("SharedAtomicInc64", Opcode::SharedAtomicInc64, {{8}, Q(0x1'0000'0000ULL)},
               {0xFFFFFFFFu, 0}, Mem({{2, 0xFFFFFFFFu}}), Mem({{3, 1}})));
    add(Memory("SharedAtomicInc64_AtTheLimit", Opcode::SharedAtomicInc64, {{8}, Q(0x1'0000'0000ULL)},
               {0, 1}, Mem({{3, 1}}), Mem({})));
    add(Memory("SharedAtomicDec32", Opcode::SharedAtomicDec32, {{4}, {9}}, {5}, Mem({{1, 5}}),
               Mem({{1, 4}})));
    add(Memory("SharedAtomicDec32_FromZero", Opcode::SharedAtomicDec32, {{4}, {9}}, {0}, Mem({}),
               Mem({{1, 9}})));
    add(Memory("SharedAtomicDec32_AboveTheLimit", Opcode::SharedAtomicDec32, {{4}, {9}}, {12},
               Mem({{1, 12}}), Mem({{1, 9}})));
    // 2^32 - 1 borrows from the high word, leaving {0xFFFFFFFF, 0}.
    add(Memory("SharedAtomicDec64", Opcode::SharedAtomicDec64, {{8}, Q(0x2'0000'0000ULL)}, {0, 1},
               Mem({{3, 1}}), Mem({{2, 0xFFFFFFFFu}})));
    // From zero the memory takes the whole 64-bit limit, {0, 2}, and the result is the zero it
    // held.
    add(Memory("SharedAtomicDec64_FromZero", Opcode::SharedAtomicDec64, {{8}, Q(0x2'0000'0000ULL)},
               {0, 0}, Mem({}), Mem({{3, 2}})));
    // Stores 7 whatever the memory held, and gives back the 3 it held.
    add(Memory("SharedAtomicExchange32", Opcode::SharedAtomicExchange32, {{4}, {7}}, {3},
               Mem({{1, 3}}), Mem({{1, 7}})));
    // The float minimum and maximum keep the word unless it is not below (above) the value.
    add(Memory("SharedAtomicFMin32", Opcode::SharedAtomicFMin32, {{4}, {F(2.0f)}}, {F(3.0f)},
               Mem({{1, F(3.0f)}}), Mem({{1, F(2.0f)}})));
    add(Memory("SharedAtomicFMin32_Keeps", Opcode::SharedAtomicFMin32, {{4}, {F(2.0f)}},
               {F(-1.0f)}, Mem({{1, F(-1.0f)}}), Mem({{1, F(-1.0f)}})));
    add(Memory("SharedAtomicFMax32", Opcode::SharedAtomicFMax32, {{4}, {F(5.0f)}}, {F(3.0f)},
               Mem({{1, F(3.0f)}}), Mem({{1, F(5.0f)}})));
    // (word & ~mask) | data.
    add(Memory("SharedAtomicMaskOr32", Opcode::SharedAtomicMaskOr32,
               {{4}, {0x0000'FFFFu}, {0x1234u}}, {0xFF00'FF00u}, Mem({{1, 0xFF00'FF00u}}),
               Mem({{1, 0xFF00'1234u}})));
    // A word at or above the limit goes down by it, another up by the step.
    add(Memory("SharedAtomicWrap32_Down", Opcode::SharedAtomicWrap32, {{4}, {8}, {3}}, {10},
               Mem({{1, 10}}), Mem({{1, 2}})));
    // 5 is below the limit 8, so it rises by the step 3. The sum 8 is stored although it equals
    // the limit, because the old value decides the direction.
    add(Memory("SharedAtomicWrap32_Up", Opcode::SharedAtomicWrap32, {{4}, {8}, {3}}, {5},
               Mem({{1, 5}}), Mem({{1, 8}})));
    // Stores 7 only where the memory holds the comparator 3.
    add(Memory("SharedAtomicCmpSwap32_Equal", Opcode::SharedAtomicCmpSwap32, {{4}, {7}, {3}}, {3},
               Mem({{1, 3}}), Mem({{1, 7}})));
    // The operands are address, new value, comparator. 4 does not match 3, so the memory stays,
    // and the result 4 tells the caller that the swap failed.
    add(Memory("SharedAtomicCmpSwap32_Different", Opcode::SharedAtomicCmpSwap32, {{4}, {7}, {3}}, {4},
               Mem({{1, 4}}), Mem({{1, 4}})));
    // The new value 2^40 splits into {0, 0x100}, so both words change, the low one to zero.
    add(Memory("SharedAtomicCmpSwap64", Opcode::SharedAtomicCmpSwap64, {{8}, Q(1ull << 40), Q(3)}, {3, 0},
               Mem({{2, 3}}), Mem({{3, 0x100}})));
}

// Float minimum and maximum, with the host's float atomics and through integer atomics on the
// bit patterns: {memory before, value, memory after}.
struct FloatMinMax {
    const char* name;
    bool is_min;
    f32 memory, value, after;
};
// The sign combinations matter for the integer path. Among negative floats the bit patterns run
// backwards: -3.0 is 0xC0400000 and -1.0 is 0xBF800000, so a plain signed integer minimum would
// pick -1.0. An unsigned one would put negatives above positives.
const FloatMinMax float_min_max[] = {
    {"Min_Smaller", true, 2.0f, 1.0f, 1.0f},
    {"Min_Larger", true, 2.0f, 3.0f, 2.0f},
    {"Min_BothNegative", true, -1.0f, -3.0f, -3.0f},
    {"Min_NegativeKept", true, -3.0f, -1.0f, -3.0f},
    {"Min_NegativeValue", true, 1.0f, -0.5f, -0.5f},
    {"Min_PositiveValueOverNegative", true, -3.0f, 2.0f, -3.0f},
    {"Max_PositiveOverNegative", false, -2.0f, 1.0f, 1.0f},
    {"Max_NegativeValue", false, 1.0f, -2.0f, 1.0f},
    {"Max_BothNegative", false, -3.0f, -1.0f, -1.0f},
};

// A 32-bit integer atomic: {memory before, value, memory after}; the result is the memory before.
struct Atomic32 {
    Opcode op;
    const char* name;
    u32 memory, value, after;
};

void AddBufferAtomicRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    // The values are already 32-bit here, so -2 is written out as 0xFFFFFFFE. Signed and unsigned
    // forms share operands to expect opposite outcomes.
    const Atomic32 atomics[] = {
        {Opcode::BufferAtomicIAdd32, "IAdd32", 10, 5, 15},
        {Opcode::BufferAtomicISub32, "ISub32", 10, 12, 0xFFFFFFFEu},
        {Opcode::BufferAtomicSMin32, "SMin32", 3, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {Opcode::BufferAtomicUMin32, "UMin32", 3, 0xFFFFFFFEu, 3},
        {Opcode::BufferAtomicSMax32, "SMax32", 3, 0xFFFFFFFEu, 3},
        {Opcode::BufferAtomicUMax32, "UMax32", 3, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {Opcode::BufferAtomicAnd32, "And32", 0xFF, 0x0F, 0x0F},
        {Opcode::BufferAtomicOr32, "Or32", 0xF0, 0x0F, 0xFF},
        {Opcode::BufferAtomicXor32, "Xor32", 0xFF, 0x0F, 0xF0},
        {Opcode::BufferAtomicSwap32, "Swap32", 0xFF, 0x12, 0x12},
    };
    for (const Atomic32& a : atomics) {
        // The second operand counts 32-bit elements, not bytes as in the shared memory rows: index
        // 3 is memory word 3.
        add(Memory(std::string("BufferAtomic") + a.name, a.op, {{0}, {3}, {a.value}}, {a.memory},
                   Mem({{3, a.memory}}), Mem({{3, a.after}})));
    }
    // 64-bit atomics address qwords.
    struct Atomic64 {
        Opcode op;
        const char* name;
        u64 memory, value, after;
    };
    // The addition carries from the low word into the high one. In the min and max entries ~0 is
    // -1 when signed and the largest value when unsigned.
    const Atomic64 atomics64[] = {
        {Opcode::BufferAtomicIAdd64, "IAdd64", 0xFFFFFFFFull, 1, 1ull << 32},
        {Opcode::BufferAtomicSMin64, "SMin64", 3, ~0ull, ~0ull},
        {Opcode::BufferAtomicUMin64, "UMin64", 3, ~0ull, 3},
        {Opcode::BufferAtomicSMax64, "SMax64", 3, ~0ull, 3},
        {Opcode::BufferAtomicUMax64, "UMax64", 3, ~0ull, ~0ull},
    };
    for (const Atomic64& a : atomics64) {
        const Words before = Q(a.memory);
        const Words after = Q(a.after);
        // Index 1 is the second qword, which occupies words 2 and 3.
        add(Memory(std::string("BufferAtomic") + a.name, a.op, {{0}, {1}, Q(a.value)}, before,
                   Mem({{2, before[0]}, {3, before[1]}}), Mem({{2, after[0]}, {3, after[1]}})));
    }
    add(Memory("BufferAtomicInc32", Opcode::BufferAtomicInc32, {{0}, {2}, {9}}, {4}, Mem({{2, 4}}),
               Mem({{2, 5}})));
    add(Memory("BufferAtomicInc32_AtTheLimit", Opcode::BufferAtomicInc32, {{0}, {2}, {9}}, {9},
               Mem({{2, 9}}), Mem({})));
    add(Memory("BufferAtomicDec32", Opcode::BufferAtomicDec32, {{0}, {2}, {9}}, {4}, Mem({{2, 4}}),
               Mem({{2, 3}})));
    add(Memory("BufferAtomicDec32_FromZero", Opcode::BufferAtomicDec32, {{0}, {2}, {9}}, {0}, Mem({}),
               Mem({{2, 9}})));
    add(Memory("BufferAtomicDec32_AboveTheLimit", Opcode::BufferAtomicDec32, {{0}, {2}, {9}}, {12},
               Mem({{2, 12}}), Mem({{2, 9}})));
    // The new value comes before the comparator, in the order of the shared form.
    add(Memory("BufferAtomicCmpSwap32", Opcode::BufferAtomicCmpSwap32, {{0}, {2}, {7}, {3}}, {3},
               Mem({{2, 3}}), Mem({{2, 7}})));
    // Bit patterns are compared: -0.0 does not match +0.0.
    add(Memory("BufferAtomicFCmpSwap32_SignedZero", Opcode::BufferAtomicFCmpSwap32,
               {{0}, {2}, {F(1.0f)}, {F(-0.0f)}}, {F(0.0f)}, Mem({{2, F(0.0f)}}), Mem({{2, F(0.0f)}})));
    add(Memory("BufferAtomicFCmpSwap32_Equal", Opcode::BufferAtomicFCmpSwap32,
               {{0}, {2}, {F(1.0f)}, {F(-0.0f)}}, {F(-0.0f)}, Mem({{2, F(-0.0f)}}), Mem({{2, F(1.0f)}})));
    // The buffer's push-data offset (8 bytes: 2 dwords) moves the index.
    Row offset = Memory("BufferAtomicIAdd32_PushOffset", Opcode::BufferAtomicIAdd32, {{0}, {1}, {5}}, {10},
                        Mem({{3, 10}}), Mem({{3, 15}}));
    // Two dwords of offset plus index 1 reach word 3; an ignored offset would touch word 1 and
    // fail the comparison.
    offset.buffer_offset = 8;
    add(offset);
    Row offset64 = Memory("BufferAtomicIAdd64_PushOffset", Opcode::BufferAtomicIAdd64, {{0}, {0}, Q(1)},
                          {10, 0}, Mem({{2, 10}}), Mem({{2, 11}}));
    // The same 8 bytes are only one qword, so index 0 lands on qword 1, words 2 and 3. Scaling the
    // offset as dwords would miss it.
    offset64.buffer_offset = 8;
    add(offset64);
    // Each entry runs twice with the same expectations, once with float atomics on and once off,
    // so the two ways must agree.
    for (const FloatMinMax& f : float_min_max) {
        const Opcode op = f.is_min ? Opcode::BufferAtomicFMin32 : Opcode::BufferAtomicFMax32;
        const Row row = Memory(std::string("BufferAtomicF") + f.name, op, {{0}, {1}, {F(f.value)}},
                               {F(f.memory)}, Mem({{1, F(f.memory)}}), Mem({{1, F(f.after)}}));
        add(row);
        add(Fallback(row));
    }
}

// Image texel (x, y) of the 4x4 image is memory word y * 4 + x.
void AddImageAtomicRows(std::vector<Row>& rows) {
    const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
    const Atomic32 atomics[] = {
        {Opcode::ImageAtomicIAdd32, "IAdd32", 10, 5, 15},
        {Opcode::ImageAtomicSMin32, "SMin32", 3, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {Opcode::ImageAtomicUMin32, "UMin32", 3, 0xFFFFFFFEu, 3},
        {Opcode::ImageAtomicSMax32, "SMax32", 3, 0xFFFFFFFEu, 3},
        {Opcode::ImageAtomicUMax32, "UMax32", 3, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {Opcode::ImageAtomicAnd32, "And32", 0xFF, 0x0F, 0x0F},
        {Opcode::ImageAtomicOr32, "Or32", 0xF0, 0x0F, 0xFF},
        {Opcode::ImageAtomicXor32, "Xor32", 0xFF, 0x0F, 0xF0},
        {Opcode::ImageAtomicExchange32, "Exchange32", 0xFF, 0x12, 0x12},
    };
    for (const Atomic32& a : atomics) {
        // The coordinate is one two-word operand: (1, 2) is word 2 x 4 + 1 = 9. Swapping x and y
        // would reach word 6 instead.
        add(Memory(std::string("ImageAtomic") + a.name, a.op, {{0}, {1, 2}, {a.value}}, {a.memory},
                   Mem({{9, a.memory}}), Mem({{9, a.after}})));
    }
    // Signed texels are addressed as i32.
    add(WithTexels(Memory("ImageAtomicSMin32_SignedImage", Opcode::ImageAtomicSMin32, {{0}, {3, 0}, {S(-5)}},
                          {2}, Mem({{3, 2}}), Mem({{3, S(-5)}})),
                   TexelType::Sint));
    // Texel (0, 3) is word 12.
    add(Memory("ImageAtomicCmpSwap32", Opcode::ImageAtomicCmpSwap32, {{0}, {0, 3}, {7}, {3}}, {3},
               Mem({{12, 3}}), Mem({{12, 7}})));
    // The comparator is negative, so the match has to hold for a signed texel as well; the result
    // is the old -3.
    add(WithTexels(Memory("ImageAtomicCmpSwap32_SignedImage", Opcode::ImageAtomicCmpSwap32,
                          {{0}, {0, 3}, {7}, {S(-3)}}, {S(-3)}, Mem({{12, S(-3)}}), Mem({{12, 7}})),
                   TexelType::Sint));
    for (const FloatMinMax& f : float_min_max) {
        const Opcode op = f.is_min ? Opcode::ImageAtomicFMin32 : Opcode::ImageAtomicFMax32;
        // Texel (2, 1) is word 1 x 4 + 2 = 6.
        const Row row = Memory(std::string("ImageAtomicF") + f.name, op, {{0}, {2, 1}, {F(f.value)}},
                               {F(f.memory)}, Mem({{6, F(f.memory)}}), Mem({{6, F(f.after)}}));
        add(row);
        add(Fallback(row));
    }
}

// The rows by section; each section is one test, so that a run costs one device bring-up per
// section rather than per row.
struct Section {
    // Becomes part of the test's name, so it must be unique and made of letters and digits, as
    // gtest requires.
    const char* name;
    void (*add)(std::vector<Row>&);
};
// An Add function runs only through its entry here or, like AddComparisons, through a caller that
// is listed. The coverage test reads this same table.
constexpr Section sections[] = {
    {"FloatingPoint", AddFloatRows},     {"Integer", AddIntegerRows},
    {"CompositeAndSelect", AddCompositeRows}, {"BitCastsAndPacking", AddPackingRows},
    {"SmallFloats", AddUfloatRows},      {"Conversions", AddConversionRows},
    {"WorkgroupMemory", AddSharedMemoryRows}, {"BufferAtomics", AddBufferAtomicRows},
    {"ImageAtomics", AddImageAtomicRows},
};

// Builds the rows afresh for each call. Both tests get them here, so the coverage check counts
// exactly the rows that are run.
std::vector<Row> SectionRows(const Section& section) {
    std::vector<Row> rows;
    section.add(rows);
    return rows;
}

::testing::AssertionResult Matches(const Row& row, const Words& result) {
    // Checked first because the loop indexes both lists by the same position.
    if (result.size() != row.expected.size()) {
        return ::testing::AssertionFailure() << result.size() << " result words, expected "
                                             << row.expected.size();
    }
    for (size_t i = 0; i < result.size(); ++i) {
        // The bitwise verdict stands for Exact; the two tolerance modes overwrite it.
        bool same = result[i] == row.expected[i];
        if (row.compare == Compare::F32Near) {
            const f64 got = std::bit_cast<f32>(result[i]);
            const f64 want = std::bit_cast<f32>(row.expected[i]);
            // For an expected 1024 and a tolerance of 1e-5 the allowed error is 0.01024, and for
            // 0.25 it is 1e-5 itself. A NaN on either side makes the comparison false, so rows
            // that expect NaN or infinity have to use Exact.
            same = std::fabs(got - want) <= row.tolerance * std::max(1.0, std::fabs(want));
        } else if (row.compare == Compare::F64Near) {
            // Takes both words whatever i is, so each pass reaches the same verdict. The expected
            // value and the result must have two words; Near64 supplies that through D.
            const f64 got = std::bit_cast<f64>(u64{result[0]} | u64{result[1]} << 32);
            const f64 want = std::bit_cast<f64>(u64{row.expected[0]} | u64{row.expected[1]} << 32);
            same = std::fabs(got - want) <= row.tolerance * std::max(1.0, std::fabs(want));
        }
        if (!same) {
            return ::testing::AssertionFailure()
                   << fmt::format("word {}: {:#x}, expected {:#x}", i, result[i], row.expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Section.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const Section& section, std::ostream* os) {
    *os << section.name;
}

class OneOpTest : public ::testing::TestWithParam<Section> {};

TEST_P(OneOpTest, MatchesTheCpu) {
    // A runner with a problem fails the section at once with its reason, instead of failing each
    // row for the same cause.
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    for (const Row& row : SectionRows(GetParam())) {
        // Adds the row's name to failures raised in this pass; the test itself carries only the
        // section's name.
        SCOPED_TRACE(row.name);
        // Filled by position, so the order must match the members of OneOpCase.
        OneOpCase one_op{row.opcode, row.args, row.memory, row.float_atomics, row.image_texels,
                         row.buffer_offset};
        const ShaderTest::OneOpResult r = ShaderTest::RunOneOp(Runner(), one_op);
        // A row that could not run is reported and skipped, since its result means nothing; later
        // rows still run.
        if (!r.ok) {
            ADD_FAILURE() << r.error;
            continue;
        }
        EXPECT_TRUE(Matches(row, r.result));
        // Rows without a memory block leave this empty and are judged by the result alone.
        if (!row.memory_after.empty()) {
            EXPECT_EQ(r.memory, row.memory_after);
        }
    }
}

// Gives names such as Emitters/OneOpTest.MatchesTheCpu/Integer, which allows one section to be
// selected with a filter.
INSTANTIATE_TEST_SUITE_P(Emitters, OneOpTest, ::testing::ValuesIn(sections),
                         [](const ::testing::TestParamInfo<Section>& info) {
                             return std::string(info.param.name);
                         });

// Every emitter of the table runs in at least one row, but the ones that stop the process, which
// the stop tests run.
TEST(OneOpTable, EveryEmitterHasARow) {
    // Filled from the tables alone, so this check needs no device and works even where the runner
    // cannot start.
    std::set<Opcode> covered;
    for (const Section& section : sections) {
        for (const Row& row : SectionRows(section)) {
            covered.insert(row.opcode);
        }
    }
    // An opcode listed here is exempt from needing a row, so an entry added by mistake would hide
    // a gap.
    const std::set<Opcode> stops{Opcode::FPCmpClass32, Opcode::MaskedBitCount32, Opcode::ImageAtomicInc32,
                                 Opcode::ImageAtomicDec32, Opcode::DataAppend, Opcode::DataConsume};
    for (u32 op = 0; op < Shader::IR::Detail::NUM_OPCODES; ++op) {
        const Opcode opcode = static_cast<Opcode>(op);
        // Opcodes that FindOneOp does not know are passed over. One newly added to that table
        // fails here until it gets a row or a place among the stops.
        if (ShaderTest::FindOneOp(Shader::IR::NameOf(opcode)) && !stops.contains(opcode)) {
            // An expectation rather than an assertion, so one run lists each uncovered opcode.
            EXPECT_TRUE(covered.contains(opcode)) << Shader::IR::NameOf(opcode) << " has no row";
        }
    }
}

} // namespace
