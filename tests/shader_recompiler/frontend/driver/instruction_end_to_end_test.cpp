// Single instructions through the whole recompiler on the software Vulkan driver, against the
// values the GCN ISA defines for them: scalar operands come from user data and vector operands
// from a buffer, so nothing folds away before the host runs it.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/shader_recompiler/frontend/driver/lavapipe_runner.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;
using ShaderTest::GcnComputeJob;
using ShaderTest::Runner;

// The buffer sizes, the lane offsets and the loops over results below are derived from this count.
// The jobs built here leave the local size at its default, so the count has to agree with the
// number of invocations that default runs. It also matches the width of EXEC and VCC, which hold
// one bit a lane.
constexpr u32 Lanes = 64;

// The four dwords a lane stores, and the ones of them a case checks.
using LaneWords = std::array<u32, 4>;

// One instruction under test, with its reference result. RunCases encodes `body` into a shader
// through RunOnLanes and then calls `expected` on the CPU once a lane, with the same input words
// the shader loaded.
struct InstructionCase {
    // Not owned: the text has to outlive the case. Literals do, and names built at run time are
    // kept in static deques by the code that builds them.
    const char* name;
    // s[8:15] hold `scalars`; v[8:11] the lane's four input words. The body leaves v[4:7].
    std::array<u32, 8> scalars{};
    // The body runs between the load and the store of RunOnLanes, so it must leave v20 (the lane's
    // byte offset) and s[0:3] alone and end with EXEC all ones; a lane still switched off would
    // not store its words. s[4:7] are free by then, as the input has been loaded.
    std::function<void(Encoder&)> body;
    std::function<LaneWords(u32 lane, const LaneWords& input)> expected;
    // For example 0x5 compares words 0 and 2 and ignores word 1, for an instruction that gives 32
    // bits and a flag.
    u32 checked = 0xF; // bit c: word c is compared
    // Cases that give each lane 16 bytes of its own pass Lanes * 16, which is 1024.
    u32 lds = 0;       // bytes of shared memory
};

// Input words of a lane: the case's table repeated over the lanes.
using InputTable = std::vector<LaneWords>;

// The table must not be empty, as the lane is taken modulo its size. With a table of 10 rows lane
// 23 gets row 3. Rows past the 64th would reach no lane, and a test that indexes results by row
// has to check for that itself.
std::vector<u32> LaneInputWords(const InputTable& inputs) {
    std::vector<u32> words(Lanes * 4);
    for (u32 lane = 0; lane < Lanes; ++lane) {
        std::copy_n(inputs[lane % inputs.size()].begin(), 4, words.begin() + lane * 4);
    }
    return words;
}

// The body run over 64 lanes: buffer 1 (s[4:7]) gives v[8:11] by lane, v[4:7] start as 0 and
// go to buffer 0 (s[0:3]) by lane, which comes back.
std::vector<u32> RunOnLanes(const std::function<void(Encoder&)>& body,
                            const std::array<u32, 8>& scalars,
                            const std::vector<u32>& input_words, u32 lds = 0) {
    // The shader is built in three parts around the body: load the input, run the body, store
    // v[4:7]. v20 = lane * 16 is the byte offset for both transfers, as a lane owns four dwords in
    // either buffer.
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Vop2(Opcode::V_LSHLREV_B32, V(20), Int(4), V(0))
        .Mubuf(Opcode::BUFFER_LOAD_DWORDX4, {.vaddr = 20, .vdata = 8, .srsrc = 4, .offen = true})
        .Sopp(Opcode::S_WAITCNT);
    // Words the body leaves alone come back as 0 instead of whatever the registers held. The cases
    // that write EXEC depend on this too: a lane that the instruction switches off skips the move
    // of 1 and keeps this 0.
    for (u32 k = 4; k < 8; ++k) {
        e.Vop1(Opcode::V_MOV_B32, V(k), Int(0));
    }
    body(e);
    e.Mubuf(Opcode::BUFFER_STORE_DWORDX4, {.vaddr = 20, .vdata = 4, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    // The order of the buffers is the order of their descriptors: the zeroed output first, for
    // s[0:3], then the input, for s[4:7]. The scalars follow them from user data word 8 on, which
    // the body sees as s[8:15].
    GcnComputeJob job{.lds = lds, .buffers = {std::vector<u32>(Lanes * 4), input_words}};
    std::copy(scalars.begin(), scalars.end(), job.user_data.begin() + 8);
    job.code = e.Words();
    const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    EXPECT_TRUE(result.ok) << result.error;
    // A failed run is recorded by the expectation above and gives an empty vector. Callers
    // therefore compare the size with Lanes * 4 before they index the result.
    return result.ok ? result.buffers[0] : std::vector<u32>{};
}

// Runs each case over the lanes, each lane's words compared with the expected ones.
void RunCases(const std::vector<InstructionCase>& cases, const InputTable& inputs = {{}}) {
    // The fatal assertions leave only this function, not the test that called it, so a test with
    // two calls still goes on to its second table. RunOnLanes does not look at the runner's
    // problem itself, so this check has to come before it.
    ASSERT_TRUE(Runner().Problem().empty()) << "no Vulkan device: " << Runner().Problem();
    const std::vector<u32> input_words = LaneInputWords(inputs);
    for (const InstructionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u32> out = RunOnLanes(c.body, c.scalars, input_words, c.lds);
        ASSERT_EQ(out.size(), Lanes * 4);
        for (u32 lane = 0; lane < Lanes; ++lane) {
            LaneWords input;
            std::copy_n(input_words.begin() + lane * 4, 4, input.begin());
            // The reference works from the host's copy of the input words, so it still sees the
            // starting values when the shader has changed the input buffer, as the buffer atomic
            // does.
            const LaneWords want = c.expected(lane, input);
            for (u32 k = 0; k < 4; ++k) {
                if ((c.checked >> k & 1) != 0) {
                    EXPECT_EQ(out[lane * 4 + k], want[k])
                        << "lane " << lane << " word " << k << std::hex << " got 0x"
                        << out[lane * 4 + k] << " want 0x" << want[k];
                }
            }
        }
    }
}

// The high word is widened before the shift; a 32-bit value shifted by 32 would be undefined.
u64 Pair(u32 lo, u32 hi) {
    return u64{hi} << 32 | lo;
}

// The inverse of Pair for two values at once: a goes to words 0 and 1, b to words 2 and 3, low
// word first, as a register pair holds them.
LaneWords Split(u64 a, u64 b) {
    return {static_cast<u32>(a), static_cast<u32>(a >> 32), static_cast<u32>(b),
            static_cast<u32>(b >> 32)};
}

// s[12:13] = the saved EXEC, s[14:15] = EXEC after the instruction, which reads s[8:9]; EXEC
// starts as s[10:11].
InstructionCase SaveExecCase(const char* name, Opcode op, u64 (*exec_after)(u64 s0, u64 exec)) {
    // The two masks pair their bits in all four ways: bits 48 to 63 set 0x0F0F against 0xFFFF, and
    // bits 32 to 47 set 0x00FF against 0x0000. The eight combinations tested with them therefore
    // give eight different masks, and a mix-up between two operations shows.
    constexpr u64 Source = 0x0F0F'00FF'1234'8001ULL;
    constexpr u64 Exec = 0xFFFF'0000'FF00'FF0FULL;
    return {name,
            {static_cast<u32>(Source), static_cast<u32>(Source >> 32), static_cast<u32>(Exec),
             static_cast<u32>(Exec >> 32)},
            [op](Encoder& e) {
                // The order matters. The new EXEC is copied to s[14:15] before it is overwritten
                // with all ones, and the vector moves come only after that, because they and the
                // store skip lanes that are off. Lane 4, for one, is off in the starting mask,
                // whose low bits are 0xFF0F. The scalar moves run whatever EXEC holds.
                e.Sop1(Opcode::S_MOV_B64, ExecLo, S(10))
                    .Sop1(op, S(12), S(8))
                    .Sop1(Opcode::S_MOV_B64, S(14), ExecLo)
                    .Sop1(Opcode::S_MOV_B64, ExecLo, Int(-1))
                    .Vop1(Opcode::V_MOV_B32, V(4), S(12))
                    .Vop1(Opcode::V_MOV_B32, V(5), S(13))
                    .Vop1(Opcode::V_MOV_B32, V(6), S(14))
                    .Vop1(Opcode::V_MOV_B32, V(7), S(15));
            },
            [exec_after](u32, const LaneWords&) { return Split(Exec, exec_after(Source, Exec)); }};
}

TEST(RecompilerInstructions, SaveExecFormsSaveTheMaskAndCombineTheSource) {
    // In the N2 forms the old EXEC is the inverted operand, not the source. On bits 32 to 47,
    // where the source has 0x00FF and EXEC 0, S_ANDN2 gives 0x00FF and S_ORN2 gives 0xFFFF.
    RunCases({
        SaveExecCase("S_AND_SAVEEXEC_B64", Opcode::S_AND_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return s & e; }),
        SaveExecCase("S_OR_SAVEEXEC_B64", Opcode::S_OR_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return s | e; }),
        SaveExecCase("S_XOR_SAVEEXEC_B64", Opcode::S_XOR_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return s ^ e; }),
        SaveExecCase("S_ANDN2_SAVEEXEC_B64", Opcode::S_ANDN2_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return s & ~e; }),
        SaveExecCase("S_ORN2_SAVEEXEC_B64", Opcode::S_ORN2_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return s | ~e; }),
        SaveExecCase("S_NAND_SAVEEXEC_B64", Opcode::S_NAND_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return ~(s & e); }),
        SaveExecCase("S_NOR_SAVEEXEC_B64", Opcode::S_NOR_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return ~(s | e); }),
        SaveExecCase("S_XNOR_SAVEEXEC_B64", Opcode::S_XNOR_SAVEEXEC_B64,
                     [](u64 s, u64 e) { return ~(s ^ e); }),
    });
}

// A scalar operation of s[8:9] (and s10 or s[10:11]) into s[12:13]; SCC after it in word 2.
InstructionCase ScalarCase(const char* name, std::array<u32, 8> scalars,
                           std::function<void(Encoder&)> operation,
                           std::function<LaneWords(const std::array<u32, 8>&)> expected,
                           u32 checked = 0x7) {
    // Wraps a scalar operation so that its result can be seen in vector registers: s[12:13] go to
    // words 0 and 1, and SCC to word 2. The scalars are handed both to the shader, as user data,
    // and to `expected`, so both sides start from the same values.
    return {name, scalars,
            [operation](Encoder& e) {
                // Cleared before the operation, so that a 32-bit result leaves word 1 at 0, and an
                // operation that should not reach s12 leaves word 0 at 0.
                e.Sop1(Opcode::S_MOV_B32, S(12), Int(0)).Sop1(Opcode::S_MOV_B32, S(13), Int(0));
                operation(e);
                // The select turns SCC into 1 or 0 and has to be the first instruction after the
                // operation, before another scalar instruction could change the flag. The vector
                // moves that follow do not touch it.
                e.Sop2(Opcode::S_CSELECT_B32, S(14), Int(1), Int(0))
                    .Vop1(Opcode::V_MOV_B32, V(4), S(12))
                    .Vop1(Opcode::V_MOV_B32, V(5), S(13))
                    .Vop1(Opcode::V_MOV_B32, V(6), S(14));
            },
            [expected, scalars](u32, const LaneWords&) { return expected(scalars); }, checked};
}

// For the 64-bit shifts, field extractions and quad operations SCC tells whether the result is
// nonzero. S_BFM_B64 uses this helper too but does not write SCC, so its case compares only words
// 0 and 1.
LaneWords Result64(u64 value) {
    return {static_cast<u32>(value), static_cast<u32>(value >> 32), value != 0 ? 1u : 0u, 0};
}

// The flag is given by the caller rather than derived from the value. Where a case compares word 0
// alone, with the mask 0x1 or 0x3, the flag passed here has no effect.
LaneWords Result32(u32 value, bool scc) {
    return {value, 0, scc ? 1u : 0u, 0};
}

// ISA field extraction: `width` bits from `offset`, widths past the top take what is left.
u64 FieldOf(u64 value, u32 offset, u32 width, bool is_signed) {
    // The early return keeps `bits` at 1 or more, which the sign test below needs. The offset has
    // to be below 64.
    if (width == 0) {
        return 0;
    }
    // With offset 30 and width 50 the end is cut from 80 to 64, which leaves 34 bits.
    const u32 end = std::min(offset + width, 64u);
    const u32 bits = end - offset;
    // A field of the full 64 bits is taken whole, since building its mask would shift by 64, which
    // C++ leaves undefined.
    u64 field = bits == 64 ? value : (value >> offset) & ((u64{1} << bits) - 1);
    // The top bit of the extracted field is copied into the bits above it. For the 34 bits left of
    // 0xF012345687654321 from bit 30 on, that bit is 1, so bits 34 to 63 are set and the result
    // equals an arithmetic shift right by 30.
    if (is_signed && bits < 64 && (field >> (bits - 1) & 1) != 0) {
        field |= ~u64{0} << bits;
    }
    return field;
}

// Whole-quad mode of a mask of `bits`: each quad of lanes with a set bit becomes all set.
u64 WholeQuads(u64 mask, u32 bits) {
    // For 0x01000021 the quads 0, 1 and 6 have a set bit, so the result is 0x0F0000FF. With `bits`
    // = 32 only the low eight quads are looked at.
    u64 result = 0;
    for (u32 quad = 0; quad < bits / 4; ++quad) {
        if ((mask >> (quad * 4) & 0xF) != 0) {
            result |= u64{0xF} << (quad * 4);
        }
    }
    return result;
}

// One bit for each quad of lanes, set where the quad has a set bit.
u64 QuadMask(u64 mask, u32 bits) {
    // The same quads as in WholeQuads, packed to one bit each: 0x01000021 has bits in quads 0, 1
    // and 6, which gives 0x43. The result takes up at most bits / 4 bits, so a 64-bit mask leaves
    // the high word 0.
    u64 result = 0;
    for (u32 quad = 0; quad < bits / 4; ++quad) {
        if ((mask >> (quad * 4) & 0xF) != 0) {
            result |= u64{1} << quad;
        }
    }
    return result;
}

TEST(RecompilerInstructions, ScalarOperationsMatchTheIsa) {
    // Words 0 and 1 form the 64-bit operand, negative as a signed value, and word 2 is the second
    // operand. As a shift, 36 moves bits by more than a whole word, while the 4 of `b` makes both
    // result words take bits across the word boundary. The 32-bit logic cases use 36 as a plain
    // operand.
    const std::array<u32, 8> a{0x8765'4321, 0xF012'3456, 36, 0};
    const std::array<u32, 8> b{0x8765'4321, 0xF012'3456, 4, 0};
    // The second operand of the field extractions packs the offset in the low bits and the width
    // from bit 16 on: here 20 bits from bit 30. The next one asks for 50 bits from bit 30, past
    // bit 63.
    const std::array<u32, 8> field{0x8765'4321, 0xF012'3456, 20u << 16 | 30, 0};
    const std::array<u32, 8> wide_field{0x8765'4321, 0xF012'3456, 50u << 16 | 30, 0};
    // Bit 7 and bit 15 are both set, so the two sign extensions differ from a zero extension and
    // from each other: 0xFFFFFF80 for the byte and 0xFFFF8080 for the half.
    const std::array<u32, 8> bytes{0x0000'8080, 0, 0, 0};
    const std::array<u32, 8> sparse{0x0100'0021, 0x8000'0600, 0, 0};
    // s8 to s15 hold 10 to 17, a different value in each register, so a relative move that picks
    // the wrong register gives a wrong number rather than the right one by chance.
    const std::array<u32, 8> counting{10, 11, 12, 13, 14, 15, 16, 17};
    // The encoding names only the first register of an operand; the opcode decides whether s8 or
    // s[8:9] is read. That is why this builder and the 32-bit one below have the same body.
    const auto op64 = [](Opcode op) {
        return [op](Encoder& e) { e.Sop2(op, S(12), S(8), S(10)); };
    };
    const auto op32 = [](Opcode op) {
        return [op](Encoder& e) { e.Sop2(op, S(12), S(8), S(10)); };
    };
    const auto unary = [](Opcode op) { return [op](Encoder& e) { e.Sop1(op, S(12), S(8)); }; };
    // Cases without a mask compare both result words and SCC. 0x5 leaves out word 1 of a 32-bit
    // result, and 0x3 and 0x1 also leave out SCC, for instructions that do not write it.
    RunCases({
        ScalarCase("S_LSHR_B64 by 36", a, op64(Opcode::S_LSHR_B64),
                   [](const auto& s) { return Result64(Pair(s[0], s[1]) >> 36); }),
        ScalarCase("S_LSHL_B64 by 36", a, op64(Opcode::S_LSHL_B64),
                   [](const auto& s) { return Result64(Pair(s[0], s[1]) << 36); }),
        ScalarCase("S_ASHR_I64 by 36", a, op64(Opcode::S_ASHR_I64),
                   [](const auto& s) {
                       // The shift is done on a signed value so that copies of the sign bit come
                       // in from above: 0xF012345687654321 shifted by 36 gives 0xFFFFFFFFFF012345.
                       return Result64(static_cast<u64>(static_cast<s64>(Pair(s[0], s[1])) >> 36));
                   }),
        ScalarCase("S_LSHR_B64 by 4", b, op64(Opcode::S_LSHR_B64),
                   [](const auto& s) { return Result64(Pair(s[0], s[1]) >> 4); }),
        ScalarCase(
            "S_BFE_U64", field, op64(Opcode::S_BFE_U64),
            [](const auto& s) { return Result64(FieldOf(Pair(s[0], s[1]), 30, 20, false)); }),
        ScalarCase("S_BFE_I64", field, op64(Opcode::S_BFE_I64),
                   [](const auto& s) { return Result64(FieldOf(Pair(s[0], s[1]), 30, 20, true)); }),
        ScalarCase(
            "S_BFE_U64 past the top", wide_field, op64(Opcode::S_BFE_U64),
            [](const auto& s) { return Result64(FieldOf(Pair(s[0], s[1]), 30, 50, false)); }),
        ScalarCase("S_BFE_I64 past the top", wide_field, op64(Opcode::S_BFE_I64),
                   [](const auto& s) { return Result64(FieldOf(Pair(s[0], s[1]), 30, 50, true)); }),
        ScalarCase(
            "S_BFM_B64", {20, 30}, [](Encoder& e) { e.Sop2(Opcode::S_BFM_B64, S(12), S(8), S(9)); },
            [](const auto&) { return Result64(((u64{1} << 20) - 1) << 30); }, 0x3),
        ScalarCase(
            "S_ORN2_B32", a, op32(Opcode::S_ORN2_B32),
            [](const auto& s) { return Result32(s[0] | ~s[2], true); }, 0x5),
        ScalarCase(
            "S_NOR_B32", a, op32(Opcode::S_NOR_B32),
            [](const auto& s) { return Result32(~(s[0] | s[2]), (~(s[0] | s[2])) != 0); }, 0x5),
        ScalarCase(
            "S_XNOR_B32", a, op32(Opcode::S_XNOR_B32),
            [](const auto& s) { return Result32(~(s[0] ^ s[2]), true); }, 0x5),
        ScalarCase(
            "S_BCNT0_I32_B32", a, unary(Opcode::S_BCNT0_I32_B32),
            [](const auto& s) { return Result32(32 - std::popcount(s[0]), true); }, 0x5),
        ScalarCase(
            "S_BCNT0_I32_B64", a, unary(Opcode::S_BCNT0_I32_B64),
            [](const auto& s) { return Result32(64 - std::popcount(Pair(s[0], s[1])), true); },
            0x5),
        ScalarCase(
            "S_FF0_I32_B32", a, unary(Opcode::S_FF0_I32_B32),
            [](const auto& s) { return Result32(std::countr_one(s[0]), false); }, 0x1),
        ScalarCase(
            "S_FF0_I32_B64 of all ones", {~0u, ~0u}, unary(Opcode::S_FF0_I32_B64),
            [](const auto&) { return Result32(~0u, false); }, 0x1),
        ScalarCase(
            "S_SEXT_I32_I8", bytes, unary(Opcode::S_SEXT_I32_I8),
            [](const auto&) { return Result32(0xFFFF'FF80u, false); }, 0x1),
        ScalarCase(
            "S_SEXT_I32_I16", bytes, unary(Opcode::S_SEXT_I32_I16),
            [](const auto&) { return Result32(0xFFFF'8080u, false); }, 0x1),
        ScalarCase(
            "S_FLBIT_I32 of a negative", {0xF000'0000u}, unary(Opcode::S_FLBIT_I32),
            [](const auto&) { return Result32(4, false); }, 0x1),
        ScalarCase(
            "S_FLBIT_I32 of all ones", {~0u}, unary(Opcode::S_FLBIT_I32),
            [](const auto&) { return Result32(~0u, false); }, 0x1),
        ScalarCase(
            "S_FLBIT_I32_I64", {0, 0x0000'7000u}, unary(Opcode::S_FLBIT_I32_I64),
            [](const auto&) { return Result32(17, false); }, 0x1),
        ScalarCase("S_WQM_B64", sparse, unary(Opcode::S_WQM_B64),
                   [](const auto& s) { return Result64(WholeQuads(Pair(s[0], s[1]), 64)); }),
        ScalarCase(
            "S_WQM_B32", sparse, unary(Opcode::S_WQM_B32),
            [](const auto& s) { return Result32(static_cast<u32>(WholeQuads(s[0], 32)), true); },
            0x5),
        ScalarCase("S_WQM_B64 of 0", {0, 0}, unary(Opcode::S_WQM_B64),
                   [](const auto&) { return Result64(0); }),
        ScalarCase("S_QUADMASK_B64", sparse, unary(Opcode::S_QUADMASK_B64),
                   [](const auto& s) { return Result64(QuadMask(Pair(s[0], s[1]), 64)); }),
        ScalarCase(
            "S_QUADMASK_B32", sparse, unary(Opcode::S_QUADMASK_B32),
            [](const auto& s) { return Result32(static_cast<u32>(QuadMask(s[0], 32)), true); },
            0x5),
        ScalarCase(
            "S_MOVRELS_B32 of s8 + 3", counting,
            [](Encoder& e) {
                // M0 is the distance added to the source register's number: s8 + 3 is s11, which
                // holds 13.
                e.Sop1(Opcode::S_MOV_B32, M0, Int(3)).Sop1(Opcode::S_MOVRELS_B32, S(12), S(8));
            },
            [](const auto& s) { return Result32(s[3], false); }, 0x3),
        ScalarCase(
            "S_MOVRELS_B64 of s[8:9] + 2", counting,
            [](Encoder& e) {
                // The distance counts single registers for the 64-bit move as well, so 2 selects
                // s[10:11], which hold 12 and 13.
                e.Sop1(Opcode::S_MOV_B32, M0, Int(2)).Sop1(Opcode::S_MOVRELS_B64, S(12), S(8));
            },
            [](const auto& s) { return LaneWords{s[2], s[3], 0, 0}; }, 0x3),
        ScalarCase(
            "S_MOVRELD_B32 to s8 + 4", counting,
            [](Encoder& e) {
                // Here the destination is the relative one: s8 + 4 is s12, the register that
                // ScalarCase reports, and it receives the 11 of s9.
                e.Sop1(Opcode::S_MOV_B32, M0, Int(4)).Sop1(Opcode::S_MOVRELD_B32, S(8), S(9));
            },
            [](const auto& s) { return Result32(s[1], false); }, 0x1),
        ScalarCase(
            "S_MOVRELD_B32 past the last register", counting,
            [](Encoder& e) {
                // s208 does not exist. The case expects the write to leave s12 at the 0 from
                // ScalarCase; had the 11 of s9 landed there, it would show.
                e.Sop1(Opcode::S_MOV_B32, M0, Lit(200)).Sop1(Opcode::S_MOVRELD_B32, S(8), S(9));
            },
            [](const auto&) { return Result32(0, false); }, 0x1),
        ScalarCase(
            "S_MOVRELS_B32 past the last register", counting,
            [](Encoder& e) {
                // s12 is set to 9 first, so the expected 0 can come only from the move. A move
                // that did nothing would leave the 9.
                e.Sop1(Opcode::S_MOV_B32, S(12), Int(9))
                    .Sop1(Opcode::S_MOV_B32, M0, Lit(200))
                    .Sop1(Opcode::S_MOVRELS_B32, S(12), S(8));
            },
            [](const auto&) { return Result32(0, false); }, 0x1),
        ScalarCase(
            "S_CMOV_B32 with SCC set", {5, 9},
            [](Encoder& e) {
                // s12 starts as 9, the compare of 5 with 5 sets SCC, and the move then replaces
                // the 9 with the 5 of s8. SCC is compared as well and has to be still 1, as S_CMOV
                // reads the flag without changing it.
                e.Sop1(Opcode::S_MOV_B32, S(12), S(9))
                    .Sopc(Opcode::S_CMP_EQ_U32, S(8), Int(5))
                    .Sop1(Opcode::S_CMOV_B32, S(12), S(8));
            },
            [](const auto&) { return Result32(5, true); }),
        ScalarCase(
            "S_CMOV_B64 with SCC clear", {5, 9, 1, 2},
            [](Encoder& e) {
                // The pair starts as 1 and 2. The compare of 5 with 6 clears SCC, so the
                // conditional move must leave both words, and the flag stays 0.
                e.Sop1(Opcode::S_MOV_B64, S(12), S(10))
                    .Sopc(Opcode::S_CMP_EQ_U32, S(8), Int(6))
                    .Sop1(Opcode::S_CMOV_B64, S(12), S(8));
            },
            [](const auto&) {
                return LaneWords{1, 2, 0, 0};
            }),
    });
}

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

// Gives the input row for two doubles: a is loaded into v[8:9] and b into v[10:11], low word
// first. With one argument the words of b are all zero.
LaneWords DoubleWords(double a, double b = 0.0) {
    return Split(std::bit_cast<u64>(a), std::bit_cast<u64>(b));
}

// The ISA's float-to-integer conversions: toward zero, clamped to the target's range, NaN to 0.
u32 ToI32(double x) {
    // NaN is handled first, because it fails both range tests below and converting it to an
    // integer is undefined in C++.
    if (std::isnan(x)) {
        return 0;
    }
    // Floats widen to double without loss, so one function serves both widths. The limits are
    // exact doubles: 2147483647.5 is clamped to 0x7FFFFFFF, and what passes both tests fits in s32
    // once its fraction is cut off.
    if (x >= 2147483647.0) {
        return 0x7FFF'FFFF;
    }
    if (x <= -2147483648.0) {
        return 0x8000'0000;
    }
    return static_cast<u32>(static_cast<s32>(x));
}

u32 ToU32(double x) {
    // Negative values clamp to 0, including those between -1 and 0 that truncation alone would
    // give 0 for.
    if (std::isnan(x) || x <= 0.0) {
        return 0;
    }
    if (x >= 4294967295.0) {
        return 0xFFFF'FFFF;
    }
    return static_cast<u32>(x);
}

float F32Of(u32 word) {
    return std::bit_cast<float>(word);
}

// Reads only words 0 and 1. A test with a second double takes it from words 2 and 3 itself.
double F64Of(const LaneWords& words) {
    return std::bit_cast<double>(Pair(words[0], words[1]));
}

// A case that needs neither scalars nor the lane's number: its result depends only on the input
// words. By default only word 0 is compared, so a 64-bit result has to pass 0x3.
InstructionCase VectorCase(const char* name, std::function<void(Encoder&)> body,
                           std::function<LaneWords(const LaneWords&)> expected, u32 checked = 0x1) {
    return {name,
            {},
            std::move(body),
            [expected](u32, const LaneWords& input) { return expected(input); },
            checked};
}

TEST(RecompilerInstructions, FloatToIntegerConversionsClampAndGiveZeroForNaN) {
    constexpr float Inf = std::numeric_limits<float>::infinity();
    InputTable floats;
    // The values sit on both sides of the limits: 2147483520 is the largest float below 2^31,
    // -2147483904 the first one below -2^31, and 4294967040 the largest below 2^32. The halves of
    // either sign tell truncation, floor and round-half-up apart: -1.5 gives -1, -2 and -1.
    for (const float x : {std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(),
                          Inf,
                          -Inf,
                          3e9f,
                          -3e9f,
                          2147483520.0f,
                          2147483648.0f,
                          -2147483648.0f,
                          -2147483904.0f,
                          4294967040.0f,
                          4294967296.0f,
                          1e20f,
                          -1e20f,
                          -0.5f,
                          0.5f,
                          1.5f,
                          2.5f,
                          -1.5f,
                          -2.5f,
                          0.49999997f,
                          123.75f,
                          -123.75f,
                          0.0f}) {
        floats.push_back({Bits(x), 0, 0, 0});
    }
    const auto unary = [](Opcode op) { return [op](Encoder& e) { e.Vop1(op, V(4), V(8)); }; };
    RunCases(
        {
            VectorCase("V_CVT_I32_F32", unary(Opcode::V_CVT_I32_F32),
                       [](const LaneWords& in) { return LaneWords{ToI32(F32Of(in[0]))}; }),
            VectorCase("V_CVT_U32_F32", unary(Opcode::V_CVT_U32_F32),
                       [](const LaneWords& in) { return LaneWords{ToU32(F32Of(in[0]))}; }),
            VectorCase(
                "V_CVT_FLR_I32_F32", unary(Opcode::V_CVT_FLR_I32_F32),
                [](const LaneWords& in) { return LaneWords{ToI32(std::floor(F32Of(in[0])))}; }),
            VectorCase("V_CVT_RPI_I32_F32", unary(Opcode::V_CVT_RPI_I32_F32),
                       [](const LaneWords& in) {
                           // The addition is done in single precision, and this shows in the
                           // result: 0.49999997 + 0.5 rounds to 1.0, so 1 is expected, not the 0
                           // of an exact sum. Halves go up for either sign: 2.5 gives 3 and -2.5
                           // gives -2.
                           return LaneWords{ToI32(std::floor(F32Of(in[0]) + 0.5f))};
                       }),
        },
        floats);
}

TEST(RecompilerInstructions, ConversionsOfDoubles) {
    InputTable doubles;
    // Values with a fraction lie just inside and outside the limits, as 4294967295.5 does. The
    // cases that convert to double reuse these rows as raw words: the low word of 4294967295.5 is
    // 0xFFF00000, which is -1048576 as a signed integer.
    for (const double x :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 4294967295.5, 4294967296.0, 3e9, 2147483647.5,
          2147483648.0, -2147483648.5, -2147483649.0, -3e9, -0.75, 0.75, 1e300, -1e300, 12345.875,
          -12345.875, 0.0}) {
        doubles.push_back(DoubleWords(x));
    }
    RunCases(
        {
            VectorCase(
                "V_CVT_I32_F64", [](Encoder& e) { e.Vop1(Opcode::V_CVT_I32_F64, V(4), V(8)); },
                [](const LaneWords& in) { return LaneWords{ToI32(F64Of(in))}; }),
            VectorCase(
                "V_CVT_U32_F64", [](Encoder& e) { e.Vop1(Opcode::V_CVT_U32_F64, V(4), V(8)); },
                [](const LaneWords& in) { return LaneWords{ToU32(F64Of(in))}; }),
            VectorCase(
                "V_CVT_F32_F64", [](Encoder& e) { e.Vop1(Opcode::V_CVT_F32_F64, V(4), V(8)); },
                [](const LaneWords& in) { return LaneWords{Bits(static_cast<float>(F64Of(in)))}; }),
            VectorCase(
                "V_CVT_F64_I32 of the low word",
                [](Encoder& e) { e.Vop1(Opcode::V_CVT_F64_I32, V(4), V(8)); },
                [](const LaneWords& in) {
                    return DoubleWords(static_cast<double>(static_cast<s32>(in[0])));
                },
                0x3),
            VectorCase(
                "V_CVT_F64_U32 of the high word",
                [](Encoder& e) { e.Vop1(Opcode::V_CVT_F64_U32, V(4), V(9)); },
                [](const LaneWords& in) { return DoubleWords(static_cast<double>(in[1])); }, 0x3),
            VectorCase(
                "V_CVT_F64_F32 of the high word",
                [](Encoder& e) { e.Vop1(Opcode::V_CVT_F64_F32, V(4), V(9)); },
                // A NaN keeps its payload, made quiet, as the host's conversion keeps it.
                [](const LaneWords& in) { return DoubleWords(static_cast<double>(F32Of(in[1]))); },
                0x3),
        },
        doubles);
}

// Doubles that live only between conversions: folding takes away every pack and unpack of
// register pairs, and the module still declares its 64-bit floats.
TEST(RecompilerInstructions, DoublesBetweenConversionsOnly) {
    RunCases({{"(lane + 0.5) * 2 as a double, back to an integer and a float",
               {},
               [](Encoder& e) {
                   // The value stays in v[2:3] from the first conversion to the last two, and v0
                   // is the lane's number. Lane 3 gives (3 + 0.5) * 2 = 7. The results reach 127
                   // at most, so both conversions back are exact and can be compared bit for bit.
                   e.Vop1(Opcode::V_CVT_F64_U32, V(2), V(0))
                       .Vop3(Opcode::V_ADD_F64, V(2), V(2), Float(0.5f))
                       .Vop3(Opcode::V_MUL_F64, V(2), V(2), Float(2.0f))
                       .Vop1(Opcode::V_CVT_U32_F64, V(4), V(2))
                       .Vop1(Opcode::V_CVT_F32_F64, V(5), V(2));
               },
               [](u32 lane, const LaneWords&) {
                   return LaneWords{2 * lane + 1, Bits(2.0f * lane + 1.0f), 0, 0};
               },
               0x3}});
}

// The conditions of the integer compares, in opcode order.
template <typename Int> bool IntegerCondition(u32 condition, Int a, Int b) {
    // The number is the distance from the family's first opcode, the one that is always false. The
    // caller's template argument decides between signed and unsigned order; words given as u32 or
    // u64 keep their bits in the conversion.
    switch (condition) {
    case 0:
        return false;
    case 1:
        return a < b;
    case 2:
        return a == b;
    case 3:
        return a <= b;
    case 4:
        return a > b;
    case 5:
        return a != b;
    case 6:
        return a >= b;
    default:
        return true;
    }
}

// The conditions of the float compares, in opcode order: the integer ones on ordered values,
// then ordered, unordered, the negations (which hold for unordered values) and true.
bool FloatCondition(u32 condition, double a, double b) {
    const bool unordered = std::isnan(a) || std::isnan(b);
    // 7 holds when neither value is a NaN and 8 when at least one is.
    if (condition == 7 || condition == 8) {
        return unordered == (condition == 8);
    }
    // Conditions 9 to 14 mirror 6 to 1: 9 is the negation of >= and 14 the negation of <. Since
    // the plain ones are false for a NaN, their negations are true for it.
    if (condition >= 9 && condition <= 14) {
        return !FloatCondition(15 - condition, a, b);
    }
    // Conditions 0 to 6 also need ordered values. Without that test, 5 would be true for a NaN,
    // because != in C++ is, while this condition means less or greater.
    return condition == 15 || (!unordered && IntegerCondition<double>(condition, a, b));
}

// Relies on the opcodes of a family being consecutive in the Opcode enum, in the order of the
// condition numbers.
Opcode Offset(Opcode first, u32 k) {
    return static_cast<Opcode>(static_cast<u32>(first) + k);
}

// word 0 = 1 where the compare of v8 with v9 (or v[8:9] with v[10:11]) holds. A compare that
// writes EXEC leaves it for the move of 1 and is undone after it.
InstructionCase CompareCase(std::string name, Opcode op, bool writes_exec, bool wide,
                            std::function<bool(const LaneWords&)> holds) {
    // The case keeps only a pointer to the name. Adding at the end of a deque does not move the
    // strings already in it, so pointers handed out earlier stay valid; in a vector that grows,
    // short strings would move together with their text. The names live until the program ends.
    static std::deque<std::string> names;
    names.push_back(std::move(name));
    return {
        names.back().c_str(),
        {},
        [=](Encoder& e) {
            // The wide compares take their second operand from v[10:11], since the first one fills
            // v[8:9].
            e.Vopc(op, V(8), V(wide ? 10 : 9));
            if (writes_exec) {
                // After a V_CMPX only the lanes where the condition holds are on, so the 1 lands
                // in those and the others keep the 0 that RunOnLanes put in v4. Then EXEC goes
                // back to all ones, or the failing lanes would not store their 0 either.
                e.Vop1(Opcode::V_MOV_B32, V(4), Int(1)).Sop1(Opcode::S_MOV_B64, ExecLo, Int(-1));
            } else {
                e.Vop3(Opcode::V_CNDMASK_B32, V(4), Int(0), Int(1), VccLo);
            }
        },
        [holds](u32, const LaneWords& in) { return LaneWords{holds(in) ? 1u : 0u}; },
        0x1};
}

TEST(RecompilerInstructions, FloatComparesOfEveryConditionAndForm) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    // The pairs cover less, greater and equal, a NaN on the left, on the right and on both sides,
    // infinities, and zeros of opposite sign, which compare as equal. Each pair is also used as
    // two doubles with the same values.
    const std::vector<std::pair<float, float>> pairs{
        {1.0f, 2.0f}, {2.0f, 1.0f}, {1.5f, 1.5f}, {NaN, 1.0f},   {1.0f, NaN},
        {NaN, NaN},   {-Inf, Inf},  {Inf, Inf},   {0.0f, -0.0f}, {-3.0f, -2.0f}};
    InputTable floats, doubles;
    for (const auto& [a, b] : pairs) {
        floats.push_back({Bits(a), Bits(b), 0, 0});
        doubles.push_back(DoubleWords(a, b));
    }
    const auto f32 = [](u32 k) {
        return [k](const LaneWords& in) { return FloatCondition(k, F32Of(in[0]), F32Of(in[1])); };
    };
    const auto f64 = [](u32 k) {
        return [k](const LaneWords& in) {
            return FloatCondition(k, std::bit_cast<double>(Pair(in[0], in[1])),
                                  std::bit_cast<double>(Pair(in[2], in[3])));
        };
    };
    // Every condition of the plain and EXEC-writing forms; the signalling forms on the
    // conditions around the unordered ones.
    const std::vector<u32> every{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::vector<u32> around_unordered{1, 7, 8, 9, 14};
    // Each row gives the first opcode of a family for both widths. `conditions` is a reference to
    // one of the two vectors above, which have to outlive the table. The signalling forms are held
    // to the same truth values as the plain ones.
    const struct {
        const char* name;
        Opcode f32, f64;
        bool writes_exec;
        const std::vector<u32>& conditions;
    } forms[]{
        {"V_CMP", Opcode::V_CMP_F_F32, Opcode::V_CMP_F_F64, false, every},
        {"V_CMPX", Opcode::V_CMPX_F_F32, Opcode::V_CMPX_F_F64, true, every},
        {"V_CMPS", Opcode::V_CMPS_F_F32, Opcode::V_CMPS_F_F64, false, around_unordered},
        {"V_CMPSX", Opcode::V_CMPSX_F_F32, Opcode::V_CMPSX_F_F64, true, around_unordered},
    };
    std::vector<InstructionCase> singles, pairs_of_words;
    // The four forms give 16 + 16 + 5 + 5 = 42 cases for each width. They are collected in two
    // lists because the input rows differ: floats lie in words 0 and 1, doubles fill all four
    // words.
    for (const auto& form : forms) {
        for (const u32 k : form.conditions) {
            singles.push_back(CompareCase(fmt::format("{} f32 {}", form.name, k),
                                          Offset(form.f32, k), form.writes_exec, false, f32(k)));
            pairs_of_words.push_back(CompareCase(fmt::format("{} f64 {}", form.name, k),
                                                 Offset(form.f64, k), form.writes_exec, true,
                                                 f64(k)));
        }
    }
    RunCases(singles, floats);
    RunCases(pairs_of_words, doubles);
}

TEST(RecompilerInstructions, IntegerComparesOfEveryConditionAndForm) {
    // The narrow cases use only the low halves, so 2^63 against 7 becomes 0 against 7 there. All
    // ones against 1 is less when signed and greater when unsigned. 0x100000000 against 1 is
    // greater only if the high word counts, since its low word is 0.
    const std::vector<std::pair<u64, u64>> pairs{
        {1, 2}, {2, 1}, {5, 5}, {~u64{0}, 1}, {1, ~u64{0}}, {u64{1} << 63, 7}, {0x1'0000'0000, 1}};
    InputTable words, wide;
    for (const auto& [a, b] : pairs) {
        words.push_back({static_cast<u32>(a), static_cast<u32>(b), 0, 0});
        wide.push_back(Split(a, b));
    }
    std::vector<InstructionCase> narrow_cases, wide_cases;
    const struct {
        const char* name;
        Opcode cmp, cmpx;
        bool is_signed, is_64;
    } families[]{
        {"i32", Opcode::V_CMP_F_I32, Opcode::V_CMPX_F_I32, true, false},
        {"u32", Opcode::V_CMP_F_U32, Opcode::V_CMPX_F_U32, false, false},
        {"i64", Opcode::V_CMP_F_I64, Opcode::V_CMPX_F_I64, true, true},
        {"u64", Opcode::V_CMP_F_U64, Opcode::V_CMPX_F_U64, false, true},
    };
    for (const auto& family : families) {
        for (u32 k = 0; k < 8; ++k) {
            // Repeats the compare on the CPU. The words are unsigned; the template argument turns
            // them into signed values with the same bits where the family is signed.
            const auto holds = [k, family](const LaneWords& in) {
                if (family.is_64) {
                    const u64 a = Pair(in[0], in[1]), b = Pair(in[2], in[3]);
                    return family.is_signed ? IntegerCondition<s64>(k, a, b)
                                            : IntegerCondition<u64>(k, a, b);
                }
                return family.is_signed ? IntegerCondition<s32>(k, in[0], in[1])
                                        : IntegerCondition<u32>(k, in[0], in[1]);
            };
            auto& cases = family.is_64 ? wide_cases : narrow_cases;
            const std::string n = std::string(family.name) + " " + std::to_string(k);
            cases.push_back(
                CompareCase("V_CMP " + n, Offset(family.cmp, k), false, family.is_64, holds));
            cases.push_back(
                CompareCase("V_CMPX " + n, Offset(family.cmpx, k), true, family.is_64, holds));
        }
    }
    RunCases(narrow_cases, words);
    RunCases(wide_cases, wide);
}

// The class of each value against single-class masks and their unions, for floats and doubles.
TEST(RecompilerInstructions, ClassComparesOfEveryClass) {
    // The index of a value is the number of its class bit, from 0 for a signalling NaN to 9 for
    // plus infinity, so the order must not change. -1e-310 and 1e-310 are denormal as doubles; the
    // float list has ±1e-40 in their place, which is denormal as a float.
    const std::vector<double> values{std::numeric_limits<double>::signaling_NaN(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::infinity(),
                                     -2.5,
                                     -1e-310,
                                     -0.0,
                                     0.0,
                                     1e-310,
                                     3.0,
                                     std::numeric_limits<double>::infinity()};
    const std::vector<float> floats{std::numeric_limits<float>::signaling_NaN(),
                                    std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::infinity(),
                                    -2.5f,
                                    -1e-40f,
                                    -0.0f,
                                    0.0f,
                                    1e-40f,
                                    3.0f,
                                    std::numeric_limits<float>::infinity()};
    InputTable f32_inputs, f64_inputs;
    for (u32 c = 0; c < 10; ++c) {
        f32_inputs.push_back({Bits(floats[c]), c, 0, 0});
        // The class number travels with the value, so the reference needs no classification of its
        // own. A double fills words 0 and 1, which puts the number in word 2; next to a float it
        // is in word 1. This is why holds(1) and holds(2) are used below.
        f64_inputs.push_back({static_cast<u32>(std::bit_cast<u64>(values[c])),
                              static_cast<u32>(std::bit_cast<u64>(values[c]) >> 32), c, 0});
    }
    std::vector<InstructionCase> f32_cases, f64_cases;
    // After the ten single classes come unions: 0x3 both NaNs, 0x207 everything that is not
    // finite, 0x3C the negative values from minus infinity to -0, 0x1F8 the finite values, and
    // 0x60 the two zeros.
    for (const u32 mask :
         {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 0x3u, 0x207u, 0x3Cu, 0x1F8u, 0x60u}) {
        const std::string n = fmt::format("{:#x}", mask);
        const auto holds = [mask](u32 word) {
            return [mask, word](const LaneWords& in) { return (mask >> in[word] & 1) != 0; };
        };
        for (const bool x : {false, true}) {
            const auto body = [mask, x](Opcode op, u32 vsrc) {
                return [=](Encoder& e) {
                    // The class mask goes into s4, part of the input buffer's descriptor. That is
                    // allowed at this point, because the input has been loaded and the final store
                    // uses s[0:3].
                    e.Sop1(Opcode::S_MOV_B32, S(4), Lit(mask)).Vop3(op, VccLo, V(vsrc), S(4));
                    if (x) {
                        // EXEC serves here as the selector. A lane that passed is on and picks 1;
                        // a lane that failed is off, is not written and keeps its 0 in v4. EXEC is
                        // then restored for the store.
                        e.Vop3(Opcode::V_CNDMASK_B32, V(4), Int(0), Int(1), ExecLo)
                            .Sop1(Opcode::S_MOV_B64, ExecLo, Int(-1));
                    } else {
                        e.Vop3(Opcode::V_CNDMASK_B32, V(4), Int(0), Int(1), VccLo);
                    }
                };
            };
            // Holds the names for the same reason as in CompareCase. The float and the double case
            // of one mask share a string.
            static std::deque<std::string> names;
            names.push_back((x ? "V_CMPX_CLASS " : "V_CMP_CLASS ") + n);
            f32_cases.push_back(
                {names.back().c_str(),
                 {},
                 body(x ? Opcode::V_CMPX_CLASS_F32 : Opcode::V_CMP_CLASS_F32, 8),
                 [h = holds(1)](u32, const LaneWords& in) { return LaneWords{h(in) ? 1u : 0u}; },
                 0x1});
            f64_cases.push_back(
                {names.back().c_str(),
                 {},
                 body(x ? Opcode::V_CMPX_CLASS_F64 : Opcode::V_CMP_CLASS_F64, 8),
                 [h = holds(2)](u32, const LaneWords& in) { return LaneWords{h(in) ? 1u : 0u}; },
                 0x1});
        }
    }
    RunCases(f32_cases, f32_inputs);
    RunCases(f64_cases, f64_inputs);
}

// Distance in units in the last place between two floats of one sign; 0 for equal NaNs.
template <typename Float, typename Bits> u64 UlpDistance(Float a, Float b) {
    // A NaN against a number gives the largest distance, so it fails whatever the tolerance. Two
    // NaNs count as equal without regard to their payloads.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : ~u64{0};
    }
    // Floats in the order of their values: the magnitude's bits, negated for a negative float.
    const auto key = [](Float x) {
        // With the sign bit taken off, the bits of a float grow with its magnitude, and
        // neighbouring floats differ by 1. Both zeros get the key 0, so +0 and -0 are at distance
        // 0 and a wrong sign on a zero quotient is not seen here.
        const Bits bits = std::bit_cast<Bits>(x);
        constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
        const s64 magnitude = static_cast<s64>(bits & ~sign);
        return (bits & sign) != 0 ? -magnitude : magnitude;
    };
    const s64 d = key(a) - key(b);
    return static_cast<u64>(d < 0 ? -d : d);
}

// v8 / v9 (v[8:9] / v[10:11]) as a compiler divides: both operands scaled, a reciprocal refined
// by fused steps, the last step with the scale flag and the fixup of the special cases. The
// quotient must be within one unit in the last place of the correctly rounded one, and exact in
// the special cases and where it overflows or underflows. The operands reach every scaling: a
// quotient near or past the largest float, a denominator whose reciprocal is denormal, a quotient
// below the smallest normal, a tiny numerator and a denormal denominator (whose quotient
// overflows, flushed or not).
TEST(RecompilerInstructions, DivisionStepsGiveTheQuotient) {
    constexpr float Inf = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<float, float>> float_pairs{
        {1.0f, 3.0f},    {10.0f, 4.0f},   {-7.0f, 2.0f},       {1.0f, 0.0f},
        {-1.0f, 0.0f},   {0.0f, 0.0f},    {Inf, Inf},          {Inf, 2.0f},
        {2.0f, Inf},     {NaN, 1.0f},     {1.0f, NaN},         {0.0f, -5.0f},
        {1e30f, 1e-5f},  {3.0f, -1e10f},  {123456.0f, 0.001f}, {-0.0f, 3.0f},
        {3e38f, 0.5f},   {-3e38f, 0.5f},  {1e38f, 0.5f},       {1.0f, 1e-39f},
        {1e30f, 1e38f},  {-1e-30f, 1e20f}, {1e-20f, 3e38f},    {3e-35f, 1e-10f},
        {5e37f, -0.25f}, {2.5e-33f, 7e-6f}};
    const std::vector<std::pair<double, double>> double_pairs{
        {1.0, 3.0},       {10.0, 4.0},     {-7.0, 2.0},       {1.0, 0.0},
        {0.0, 0.0},       {1.0 / 0.0, 2.0}, {2.0, 1.0 / 0.0}, {0.0, -5.0},
        {1e308, 0.1},     {-1e308, 0.1},   {1e300, 1e-5},     {1.0, 1e-310},
        {1e300, 1e308},   {1e-300, 1e100}, {-1e-250, 1e300},  {3e-300, 1e-20},
        {1e30, 1e-5},     {3.0, -1e10},    {1e-50, 7e-300},   {123456.0, 0.001}};
    InputTable floats, doubles;
    for (const auto& [a, b] : float_pairs) {
        floats.push_back({Bits(a), Bits(b), 0, 0});
    }
    for (const auto& [a, b] : double_pairs) {
        doubles.push_back(DoubleWords(a, b));
    }
    // LaneInputWords would drop rows past the 64th, and the loops below read one lane's result for
    // each pair.
    ASSERT_LE(float_pairs.size(), Lanes);
    ASSERT_LE(double_pairs.size(), Lanes);
    // Bit 0 negates the first source, which turns a fused multiply-add into fma(-d, r, 1) = 1 - d
    // * r, the error of a reciprocal r of d.
    const Vop3Mods neg0{.neg = 1};
    const auto f32_body = [neg0](Encoder& e) {
        // v2 is the scaled denominator and v3 the scaled numerator. The first scale's flag goes to
        // s4 and is not used; the second's goes to VCC, which V_DIV_FMAS reads implicitly, so
        // nothing between them may write VCC. v12 is the refined reciprocal, v13 the quotient
        // corrected once, and the last v2 the remainder still left. The fixup takes the unscaled
        // operands, v9 and v8, to recognise the special cases.
        e.Vop3b(Opcode::V_DIV_SCALE_F32, V(2), S(4), V(9), V(9), V(8))
            .Vop3b(Opcode::V_DIV_SCALE_F32, V(3), VccLo, V(8), V(9), V(8))
            .Vop1(Opcode::V_RCP_F32, V(12), V(2))
            .Vop3(Opcode::V_FMA_F32, V(13), V(2), V(12), Float(1.0f), neg0)
            .Vop3(Opcode::V_FMA_F32, V(12), V(13), V(12), V(12))
            .Vop2(Opcode::V_MUL_F32, V(13), V(3), V(12))
            .Vop3(Opcode::V_FMA_F32, V(14), V(2), V(13), V(3), neg0)
            .Vop3(Opcode::V_FMA_F32, V(13), V(14), V(12), V(13))
            .Vop3(Opcode::V_FMA_F32, V(2), V(2), V(13), V(3), neg0)
            .Vop3(Opcode::V_DIV_FMAS_F32, V(2), V(2), V(12), V(13))
            .Vop3(Opcode::V_DIV_FIXUP_F32, V(4), V(2), V(9), V(8));
    };
    const auto f64_body = [neg0](Encoder& e) {
        // The same scheme on register pairs, with two refinements of the reciprocal in v[14:15]
        // instead of one, as a double needs more bits. The quotient in v[16:17] has no correction
        // of its own before V_DIV_FMAS applies the remainder in v[2:3]. VCC has to survive from
        // the second scale to that step here too.
        e.Vop3b(Opcode::V_DIV_SCALE_F64, V(2), S(4), V(10), V(10), V(8))
            .Vop3b(Opcode::V_DIV_SCALE_F64, V(12), VccLo, V(8), V(10), V(8))
            .Vop1(Opcode::V_RCP_F64, V(14), V(2))
            .Vop3(Opcode::V_FMA_F64, V(16), V(2), V(14), Float(1.0f), neg0)
            .Vop3(Opcode::V_FMA_F64, V(14), V(14), V(16), V(14))
            .Vop3(Opcode::V_FMA_F64, V(16), V(2), V(14), Float(1.0f), neg0)
            .Vop3(Opcode::V_FMA_F64, V(14), V(14), V(16), V(14))
            .Vop3(Opcode::V_MUL_F64, V(16), V(12), V(14))
            .Vop3(Opcode::V_FMA_F64, V(2), V(2), V(16), V(12), neg0)
            .Vop3(Opcode::V_DIV_FMAS_F64, V(2), V(2), V(14), V(16))
            .Vop3(Opcode::V_DIV_FIXUP_F64, V(4), V(2), V(10), V(8));
    };
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    // Exact where either operand is special or the quotient is no finite nonzero float.
    const auto tolerance = [](auto a, auto b) {
        // The quotient is computed in the operands' own type, so overflow and underflow are those
        // of that type: 3e38f / 0.5f is infinity and must match exactly, while 1.0f / 3.0f may be
        // off by one unit.
        const auto q = a / b;
        const bool exact = !std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0 ||
                           !std::isfinite(q) || q == 0;
        return exact ? 0u : 1u;
    };
    {
        SCOPED_TRACE("f32");
        const std::vector<u32> out = RunOnLanes(f32_body, {}, LaneInputWords(floats));
        ASSERT_EQ(out.size(), Lanes * 4);
        for (u32 i = 0; i < float_pairs.size(); ++i) {
            const auto [a, b] = float_pairs[i];
            EXPECT_LE((UlpDistance<float, u32>(F32Of(out[i * 4]), a / b)), tolerance(a, b))
                << a << " / " << b << " gave " << F32Of(out[i * 4]);
        }
    }
    {
        SCOPED_TRACE("f64");
        const std::vector<u32> out = RunOnLanes(f64_body, {}, LaneInputWords(doubles));
        ASSERT_EQ(out.size(), Lanes * 4);
        for (u32 i = 0; i < double_pairs.size(); ++i) {
            const auto [a, b] = double_pairs[i];
            const double got = std::bit_cast<double>(Pair(out[i * 4], out[i * 4 + 1]));
            EXPECT_LE((UlpDistance<double, u64>(got, a / b)), tolerance(a, b))
                << a << " / " << b << " gave " << got;
        }
    }
}

// V_DIV_SCALE as the ISA defines it, for the operand s0 of numerator `num` and denominator `den`:
// the scaled operand and the scale flag. The quotient tests take the exact quotient and
// reciprocal; a huge denominator of a denormal quotient is scaled down, as the translation does.
template <typename Float> std::pair<Float, bool> DivScale(Float s0, Float den, Float num) {
    // s0 has to be num or den itself, as the rules decide by comparing it with them. The rules are
    // tried in order and the first that matches decides. Where only one operand is scaled the
    // quotient is extreme, so num and den differ there and the comparison cannot confuse them.
    constexpr bool is_64 = sizeof(Float) == 8;
    constexpr int mantissa_bits = is_64 ? 52 : 23;
    constexpr int span = is_64 ? 768 : 96;
    constexpr int tiny = is_64 ? 53 : 23;
    constexpr int scale = is_64 ? 128 : 64;
    const auto exponent = [](Float x) {
        using Bits = std::conditional_t<is_64, u64, u32>;
        // The biased exponent: the mask drops the sign, and 0 stands for a zero or a denormal.
        return static_cast<int>((std::bit_cast<Bits>(x) >> mantissa_bits) & (is_64 ? 0x7FF : 0xFF));
    };
    // The result words are compared as bits, so the shader has to give this same quiet NaN, for
    // both operands and with the flag clear.
    if (den == 0 || num == 0) {
        return {std::numeric_limits<Float>::quiet_NaN(), false};
    }
    // A quotient that may come near the largest value: the denominator alone is scaled up, and the
    // flag tells V_DIV_FMAS to undo it. For 3e38 / 0.5 as floats the exponents are 254 and 126, a
    // distance of 128 against the limit of 96, so 0.5 becomes 2^63.
    if (exponent(num) - exponent(den) >= span) {
        return {s0 == den ? std::ldexp(s0, scale) : s0, true};
    }
    // A denormal denominator: both operands are scaled by the same factor, so the quotient stays
    // as it is and the flag stays clear.
    if (exponent(den) == 0) {
        return {std::ldexp(s0, scale), false};
    }
    // Worked out in long double, whose wider exponent range still holds values that a Float would
    // flush or round, such as the 1e-608 of 1e-300 / 1e308.
    const long double smallest = std::numeric_limits<Float>::min();
    const bool reciprocal_denormal = std::fabs(1.0L / den) < smallest;
    const bool quotient_denormal = std::fabs(static_cast<long double>(num) / den) < smallest;
    // Both are too small, as for 1e-20 / 3e38 in floats: the denominator alone is scaled down and
    // the flag set. This has to be tested before the two single conditions below, which would also
    // match.
    if (reciprocal_denormal && quotient_denormal) {
        return {s0 == den ? std::ldexp(s0, -scale) : s0, true};
    }
    // Only the reciprocal is too small, as for 1e30 / 1e38 in floats, where it is 1e-38 but the
    // quotient is 1e-8. Both operands go down by the same factor, so there is nothing to undo.
    if (reciprocal_denormal) {
        return {std::ldexp(s0, -scale), false};
    }
    // Only the quotient is too small, as for 1e-30 / 1e20 in floats: the numerator is scaled up
    // and the flag set.
    if (quotient_denormal) {
        return {s0 == num ? std::ldexp(s0, scale) : s0, true};
    }
    // A tiny numerator with an ordinary quotient: 3e-35 has the biased exponent 12, below the
    // limit of 23, so both operands are scaled up and the flag stays clear.
    if (exponent(num) <= tiny) {
        return {std::ldexp(s0, scale), false};
    }
    return {s0, false};
}

// Numerator and denominator reaching every rule of the scaling: none, a quotient near the
// largest float, a denormal reciprocal (with a normal and with a denormal quotient), a denormal
// quotient, a tiny numerator, and zeros.
TEST(RecompilerInstructions, DivisionScaleStepScalesAndFlagsAsTheIsa) {
    const std::vector<std::pair<double, double>> pairs{
        {1.0, 3.0},  {-2.5, 1e-20}, {3e38, 0.5},  {-1e38, 0.2}, {1e30, 1e38}, {1e-20, 3e38},
        {1e-30, 1e20}, {3e-35, 1e-10}, {0.0, 5.0}, {5.0, 0.0}};
    const std::vector<std::pair<double, double>> wide_pairs{
        {1.0, 3.0},    {1e308, 0.1},    {-1e300, 1e-5}, {1e300, 1e308}, {1e-300, 1e308},
        {1e-300, 1e100}, {3e-300, 1e-20}, {0.0, 5.0},   {5.0, 0.0}};
    InputTable floats, doubles;
    for (const auto& [num, den] : pairs) {
        floats.push_back({Bits(static_cast<float>(num)), Bits(static_cast<float>(den)), 0, 0});
    }
    for (const auto& [num, den] : wide_pairs) {
        doubles.push_back(DoubleWords(num, den));
    }
    // Makes the two lane masks visible as numbers: s[20:21] hold the flag of the denominator's
    // scale and VCC that of the numerator's. It writes v6 and v7, so what those held before is
    // lost.
    const auto flags = [](Encoder& e) {
        e.Vop3(Opcode::V_CNDMASK_B32, V(6), Int(0), Int(1), S(20))
            .Vop3(Opcode::V_CNDMASK_B32, V(7), Int(0), Int(1), VccLo);
    };
    // v4: the denominator scaled, v5: the numerator scaled, v6 and v7 their flags.
    const InstructionCase f32{
        "f32",
        {},
        [flags](Encoder& e) {
            e.Vop3b(Opcode::V_DIV_SCALE_F32, V(4), S(20), V(9), V(9), V(8))
                .Vop3b(Opcode::V_DIV_SCALE_F32, V(5), VccLo, V(8), V(9), V(8));
            flags(e);
        },
        [](u32, const LaneWords& in) {
            const float num = F32Of(in[0]);
            const float den = F32Of(in[1]);
            // The function is called once for each operand in the place of s0, as the shader
            // issues the instruction twice with the same denominator and numerator.
            const auto [scaled_den, den_flag] = DivScale(den, den, num);
            const auto [scaled_num, num_flag] = DivScale(num, den, num);
            return LaneWords{Bits(scaled_den), Bits(scaled_num), den_flag ? 1u : 0u,
                             num_flag ? 1u : 0u};
        }};
    // The doubles' words, then their flags.
    const auto wide_scale = [](Encoder& e) {
        // The two scaled doubles fill v[4:7], which leaves no word for the flags. They get a case
        // of their own that runs the same two scales, overwrites v6 and v7 with the flags and
        // compares only those words, with the mask 0xC.
        e.Vop3b(Opcode::V_DIV_SCALE_F64, V(4), S(20), V(10), V(10), V(8))
            .Vop3b(Opcode::V_DIV_SCALE_F64, V(6), VccLo, V(8), V(10), V(8));
    };
    const auto wide_expected = [](const LaneWords& in) {
        const double num = F64Of(in);
        const double den = std::bit_cast<double>(Pair(in[2], in[3]));
        return std::pair{DivScale(den, den, num), DivScale(num, den, num)};
    };
    const InstructionCase f64{"f64", {}, wide_scale, [wide_expected](u32, const LaneWords& in) {
                                  const auto [den, num] = wide_expected(in);
                                  return Split(std::bit_cast<u64>(den.first),
                                               std::bit_cast<u64>(num.first));
                              }};
    const InstructionCase f64_flags{"f64 flags", {},
                                    [wide_scale, flags](Encoder& e) {
                                        wide_scale(e);
                                        flags(e);
                                    },
                                    [wide_expected](u32, const LaneWords& in) {
                                        const auto [den, num] = wide_expected(in);
                                        return LaneWords{0, 0, den.second ? 1u : 0u,
                                                         num.second ? 1u : 0u};
                                    },
                                    0xC};
    RunCases({f32}, floats);
    RunCases({f64, f64_flags}, doubles);
}

// Bytes and halves of shared memory: each lane writes a byte (and a half) of its own, and after a
// barrier reads its neighbour's, zero- and sign-extended, and the whole word it lies in.
TEST(RecompilerInstructions, SharedMemoryBytesAndHalves) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    // The values start at 0x80 and 0x8000 for lane 0, so some have their sign bit set and sign
    // extension differs from zero extension. 37 is odd, so the 64 lanes have 64 different bytes,
    // and a read from the wrong lane shows.
    const auto byte_of = [](u32 lane) { return (lane * 37 + 0x80) & 0xFF; };
    const auto half_of = [](u32 lane) { return (lane * 4099 + 0x8000) & 0xFFFF; };
    Encoder e;
    // The bytes lie at 0 to 63 and the halves at 64 to 191, two bytes a lane. The data registers
    // keep bits above the byte or half: lane 63 has 0x99B in v2 and must store only 0x9B. The wait
    // and the barrier ensure that the neighbour's write is done before it is read. The four
    // results land in v[8:11], which the store takes in one go.
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Sop1(Opcode::S_MOV_B32, M0, Int(-1))
        .Vop2(Opcode::V_MUL_U32_U24, V(2), Lit(37), V(0))
        .Vop2(Opcode::V_ADD_I32, V(2), Lit(0x80), V(2))
        .Vop2(Opcode::V_MUL_U32_U24, V(3), Lit(4099), V(0))
        .Vop2(Opcode::V_ADD_I32, V(3), Lit(0x8000), V(3))
        .Vop2(Opcode::V_LSHLREV_B32, V(5), Int(1), V(0)) // the lane's half
        .Ds(Opcode::DS_WRITE_B8, {.addr = 0, .data0 = 2})
        .Ds(Opcode::DS_WRITE_B16, {.addr = 5, .data0 = 3, .offset0 = 64})
        .Sopp(Opcode::S_WAITCNT)
        .Sopp(Opcode::S_BARRIER)
        .Vop2(Opcode::V_XOR_B32, V(6), Int(1), V(0)) // the neighbour
        .Vop2(Opcode::V_LSHLREV_B32, V(7), Int(1), V(6))
        .Ds(Opcode::DS_READ_U8, {.addr = 6, .vdst = 8})
        .Ds(Opcode::DS_READ_I8, {.addr = 6, .vdst = 9})
        .Ds(Opcode::DS_READ_I16, {.addr = 7, .vdst = 10, .offset0 = 64})
        .Vop2(Opcode::V_AND_B32, V(12), Lit(~3u), V(0))
        .Ds(Opcode::DS_READ_B32, {.addr = 12, .vdst = 11})
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_LSHLREV_B32, V(20), Int(4), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORDX4, {.vaddr = 20, .vdata = 8, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.lds = 256, .buffers = {std::vector<u32>(Lanes * 4)}};
    job.code = e.Words();
    const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    ASSERT_TRUE(result.ok) << result.error;
    for (u32 lane = 0; lane < Lanes; ++lane) {
        // Flipping bit 0 pairs lanes 0 and 1, 2 and 3 and so on, as the V_XOR in the shader does.
        const u32 n = lane ^ 1;
        const u32 word_first = lane & ~3u;
        u32 word = 0;
        for (u32 k = 0; k < 4; ++k) {
            // Shared memory is little-endian, so the lane with the lowest number in the group of
            // four gives the lowest byte.
            word |= byte_of(word_first + k) << (8 * k);
        }
        // Lane 1 reads lane 0's byte 0x80: 0x80 is expected from the unsigned read and 0xFFFFFF80
        // from the signed one.
        const LaneWords want{byte_of(n), static_cast<u32>(static_cast<s8>(byte_of(n))),
                             static_cast<u32>(static_cast<s16>(half_of(n))), word};
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(result.buffers[0][lane * 4 + k], want[k]) << "lane " << lane << " word " << k;
        }
    }
}

// Sixteen lanes write each byte of one word at once, each a single bit of its own: every byte
// then holds one lane's bit, as one of the writes lands last, never the bits of several lanes.
TEST(RecompilerInstructions, SharedMemoryByteWrittenByManyLanes) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    Encoder e;
    // Lane n writes byte n % 4 with the bit n / 4 % 8, so lanes 0, 4, 8 and on to 60 all go for
    // byte 0. The word needs no starting value, as each of its bytes is written. The barrier puts
    // the reads after the last write.
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Sop1(Opcode::S_MOV_B32, M0, Int(-1))
        .Vop2(Opcode::V_AND_B32, V(1), Int(3), V(0))     // the byte
        .Vop2(Opcode::V_LSHRREV_B32, V(2), Int(2), V(0)) // lane / 4
        .Vop2(Opcode::V_AND_B32, V(2), Int(7), V(2))
        .Vop2(Opcode::V_LSHL_B32, V(3), Int(1), V(2)) // 1 << (lane / 4 % 8)
        .Ds(Opcode::DS_WRITE_B8, {.addr = 1, .data0 = 3})
        .Sopp(Opcode::S_WAITCNT)
        .Sopp(Opcode::S_BARRIER)
        .Vop1(Opcode::V_MOV_B32, V(4), Int(0))
        .Ds(Opcode::DS_READ_B32, {.addr = 4, .vdst = 5})
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_LSHLREV_B32, V(20), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 20, .vdata = 5, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.lds = 64, .buffers = {std::vector<u32>(Lanes)}};
    job.code = e.Words();
    const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    ASSERT_TRUE(result.ok) << result.error;
    const u32 word = result.buffers[0][0];
    // Several bits would mean that a write was merged into the old byte without clearing it, and
    // none that a byte was cleared but never set.
    for (u32 byte = 0; byte < 4; ++byte) {
        EXPECT_EQ(std::popcount((word >> (8 * byte)) & 0xFF), 1) << std::hex << word;
    }
    // After the barrier nothing writes the word any more, so all lanes have to read the same
    // value.
    for (u32 lane = 1; lane < Lanes; ++lane) {
        EXPECT_EQ(result.buffers[0][lane], word) << "lane " << lane;
    }
}

// Every lane swaps its number into one word: the values they get back and the word's last value
// are the first value and every lane's number, each once.
// Doubles: minimum, rounding to an integer three ways, the power-of-two scale, and the signed
// 64-bit multiply-add whose flag is bit 64 of the 65-bit sum; the square root and its reciprocal
// within the host's precision.
TEST(RecompilerInstructions, DoubleOperationsMatchTheIsa) {
    InputTable pairs;
    // 2.5, -2.5 and 3.5 are ties that go to the even neighbour, giving 2, -2 and 4.
    // 4503599627370495.5 is the largest double that still has a fraction. Results are compared as
    // bits, so the sign of a zero counts: -0.5 truncates to -0.
    for (const auto& [a, b] : std::vector<std::pair<double, double>>{
             {2.5, -1.5}, {-2.5, 7.0}, {3.5, 3.25}, {-0.5, 0.5}, {1e300, -1e-300},
             {-123456.75, 2.0}, {0.49999999999999994, 1.5}, {-7.5, 1e10}, {4503599627370495.5, 1.0},
             {-1.5, 2.0}, {0.5, -0.0}, {-0.0, 1.0}, {1.0 / 0.0, 1.0}, {-9.0, 0.75},
             {0x1.fffffffffffffp51, 2.0}, {1.0000000000000002, 3.0}}) {
        pairs.push_back(DoubleWords(a, b));
    }
    const auto binary = [](Opcode op) {
        return [op](Encoder& e) { e.Vop3(op, V(4), V(8), V(10)); };
    };
    const auto unary = [](Opcode op) { return [op](Encoder& e) { e.Vop1(op, V(4), V(8)); }; };
    const auto b_of = [](const LaneWords& in) { return std::bit_cast<double>(Pair(in[2], in[3])); };
    // The reference for V_RNDNE_F64 uses std::nearbyint, which follows the host's rounding mode.
    // It rounds ties to even only while that mode is the default one, so code that changes the
    // mode has to restore it.
    RunCases(
        {
            VectorCase("V_MIN_F64", binary(Opcode::V_MIN_F64),
                       [b_of](const LaneWords& in) {
                           return DoubleWords(std::fmin(F64Of(in), b_of(in)));
                       },
                       0x3),
            VectorCase("V_TRUNC_F64", unary(Opcode::V_TRUNC_F64),
                       [](const LaneWords& in) { return DoubleWords(std::trunc(F64Of(in))); },
                       0x3),
            VectorCase("V_CEIL_F64", unary(Opcode::V_CEIL_F64),
                       [](const LaneWords& in) { return DoubleWords(std::ceil(F64Of(in))); }, 0x3),
            VectorCase("V_FLOOR_F64", unary(Opcode::V_FLOOR_F64),
                       [](const LaneWords& in) { return DoubleWords(std::floor(F64Of(in))); },
                       0x3),
            VectorCase("V_RNDNE_F64", unary(Opcode::V_RNDNE_F64),
                       [](const LaneWords& in) { return DoubleWords(std::nearbyint(F64Of(in))); },
                       0x3),
            VectorCase("V_TRUNC_F64 in VOP3", [](Encoder& e) {
                           // The same operation in the longer encoding, which has a second source
                           // field that this instruction does not use.
                           e.Vop3(Opcode::V_TRUNC_F64, V(4), V(8), V(0));
                       },
                       [](const LaneWords& in) { return DoubleWords(std::trunc(F64Of(in))); },
                       0x3),
            // The exponent is the low word of b's register pair.
            VectorCase("V_LDEXP_F64 by -3", [](Encoder& e) {
                           e.Vop3(Opcode::V_LDEXP_F64, V(4), V(8), Int(-3));
                       },
                       [](const LaneWords& in) { return DoubleWords(std::ldexp(F64Of(in), -3)); },
                       0x3),
            VectorCase("V_LDEXP_F64 by 1000", [](Encoder& e) {
                           // 1000 is not an inline constant, and VOP3 instructions of GCN take no
                           // literal, so it goes through a register. Large inputs overflow here:
                           // 1e300 gives infinity.
                           e.Vop1(Opcode::V_MOV_B32, V(12), Lit(1000))
                               .Vop3(Opcode::V_LDEXP_F64, V(4), V(8), V(12));
                       },
                       [](const LaneWords& in) { return DoubleWords(std::ldexp(F64Of(in), 1000)); },
                       0x3),
        },
        pairs);

    InputTable integers;
    for (const auto& [a, b, c] : std::vector<std::tuple<u32, u32, u64>>{
             {0x7FFF'FFFFu, 0x7FFF'FFFFu, 0x7FFF'FFFF'FFFF'FFFFull},
             {0x8000'0000u, 0x7FFF'FFFFu, 0x8000'0000'0000'0000ull},
             {0xFFFF'FFFFu, 5u, 3u},
             {12345u, 0xFFFF'FF00u, 0x1234'5678'9ABC'DEF0ull},
             {0x8000'0000u, 0x8000'0000u, 0u},
             {3u, 4u, ~u64{0}}}) {
        integers.push_back({a, b, static_cast<u32>(c), static_cast<u32>(c >> 32)});
    }
    RunCases(
        {
            {"V_MAD_I64_I32",
             {},
             [](Encoder& e) {
                 // The flag comes back as a lane mask in s[20:21], and the select turns it into 0
                 // or 1 in v6, next to the sum in v[4:5].
                 e.Vop3b(Opcode::V_MAD_I64_I32, V(4), S(20), V(8), V(9), V(10))
                     .Vop3(Opcode::V_CNDMASK_B32, V(6), Int(0), Int(1), S(20));
             },
             [](u32, const LaneWords& in) {
                 const s64 product = s64{static_cast<s32>(in[0])} * static_cast<s32>(in[1]);
                 // The product of two 32-bit values fits in 64 bits, but the sum may need 65, so
                 // it is formed in 128 bits from sign-extended terms. 3 * 4 + (-1) gives 11 with
                 // bit 64 clear, although adding the same bits as unsigned values would carry. -1
                 // * 5 + 3 gives -2, with bit 64 set.
                 const __int128 sum = static_cast<__int128>(product) +
                                      static_cast<s64>(Pair(in[2], in[3]));
                 const u64 low = static_cast<u64>(sum);
                 const u32 bit64 = static_cast<u32>(static_cast<unsigned __int128>(sum) >> 64) & 1;
                 return LaneWords{static_cast<u32>(low), static_cast<u32>(low >> 32), bit64, 0};
             },
             0x7},
        },
        integers);

    // Square roots and their reciprocals of positive doubles.
    const std::vector<double> positives{2.0, 0.25, 1e300, 1e-300, 123456.789, 3.0, 1e-20};
    InputTable roots;
    for (const double x : positives) {
        roots.push_back(DoubleWords(x));
    }
    // The reference for the reciprocal root rounds twice, once for the root and once for the
    // division, and its tolerance is the wider one.
    for (const auto& [op, ulps] : {std::pair{Opcode::V_SQRT_F64, 1u}, {Opcode::V_RSQ_F64, 2u}}) {
        SCOPED_TRACE(static_cast<u32>(op));
        const std::vector<u32> out = RunOnLanes(
            [op](Encoder& e) { e.Vop1(op, V(4), V(8)); }, {}, LaneInputWords(roots));
        ASSERT_EQ(out.size(), Lanes * 4);
        for (u32 i = 0; i < positives.size(); ++i) {
            const double x = positives[i];
            const double want = op == Opcode::V_SQRT_F64 ? std::sqrt(x) : 1.0 / std::sqrt(x);
            const double got = std::bit_cast<double>(Pair(out[i * 4], out[i * 4 + 1]));
            EXPECT_LE((UlpDistance<double, u64>(got, want)), ulps) << x << " gave " << got;
        }
    }
}

// The byte sums of differences (the masked one leaving out the bytes where S1 is 0), and the
// rounded byte averages.
TEST(RecompilerInstructions, ByteOperationsMatchTheIsa) {
    const auto byte = [](u32 value, u32 i) { return value >> (8 * i) & 0xFF; };
    // The sum starts from the third operand and wraps at 32 bits: for 0xFF00FF00 and 0x00FF00FF
    // the differences add up to 1020, and with 0xFFFFFFF0 the result is 0x3EC. The masked form
    // skips the two bytes where the second operand is 0, adds 510 and gives 0x1EE.
    const auto sad = [byte](u32 a, u32 b, u32 c, bool masked) {
        u32 sum = c;
        for (u32 i = 0; i < 4; ++i) {
            const u32 x = byte(a, i);
            const u32 y = byte(b, i);
            if (!masked || y != 0) {
                sum += x > y ? x - y : y - x;
            }
        }
        return sum;
    };
    // The low bit of each byte of the third operand is the rounding bit of that byte. A byte's sum
    // is at most 255 + 255 + 1 = 511, which halves to 255, so nothing runs into the next byte.
    // 0x00, 0x80 and rounding bit 1 give 0x40.
    const auto lerp = [byte](u32 a, u32 b, u32 c) {
        u32 result = 0;
        for (u32 i = 0; i < 4; ++i) {
            result |= ((byte(a, i) + byte(b, i) + (byte(c, i) & 1)) >> 1) << (8 * i);
        }
        return result;
    };
    InputTable inputs;
    for (const auto& [a, b, c] : std::vector<std::tuple<u32, u32, u32>>{
             {0x12345678u, 0x87654321u, 100u}, {0xFF00FF00u, 0x00FF00FFu, 0xFFFF'FFF0u},
             {0xFFFFFFFFu, 0xFFFFFFFFu, 0x01010101u}, {0x80008000u, 0x00800080u, 0x00010001u},
             {0x0A0B0C0Du, 0x00010000u, 7u}}) {
        inputs.push_back({a, b, c, 0});
    }
    const auto ternary = [](Opcode op) {
        return [op](Encoder& e) { e.Vop3(op, V(4), V(8), V(9), V(10)); };
    };
    RunCases(
        {
            VectorCase("V_SAD_U8", ternary(Opcode::V_SAD_U8),
                       [sad](const LaneWords& in) {
                           return LaneWords{sad(in[0], in[1], in[2], false)};
                       }),
            VectorCase("V_MSAD_U8", ternary(Opcode::V_MSAD_U8),
                       [sad](const LaneWords& in) {
                           return LaneWords{sad(in[0], in[1], in[2], true)};
                       }),
            VectorCase("V_LERP_U8", ternary(Opcode::V_LERP_U8),
                       [lerp](const LaneWords& in) { return LaneWords{lerp(in[0], in[1], in[2])}; }),
        },
        inputs);
}

// The legacy exponent and logarithm of whole powers of two, which every precision gives exactly.
TEST(RecompilerInstructions, LegacyExponentAndLogarithm) {
    InputTable inputs;
    for (const float x : {3.0f, -2.0f, 0.0f, 10.0f, -126.0f}) {
        // Word 0 is the exponent and word 1 its power of two. One case reads word 0 and expects
        // word 1, the other does the reverse. -126 is the lowest exponent whose power is still a
        // normal float, so flushing of denormals does not come into it.
        inputs.push_back({Bits(x), Bits(std::exp2(x)), 0, 0});
    }
    RunCases(
        {
            VectorCase("V_EXP_LEGACY_F32",
                       [](Encoder& e) { e.Vop1(Opcode::V_EXP_LEGACY_F32, V(4), V(8)); },
                       [](const LaneWords& in) { return LaneWords{in[1]}; }),
            VectorCase("V_LOG_LEGACY_F32",
                       [](Encoder& e) { e.Vop1(Opcode::V_LOG_LEGACY_F32, V(4), V(9)); },
                       [](const LaneWords& in) { return LaneWords{in[0]}; }),
        },
        inputs);
}

// Shared-memory read-modify-writes, each lane on a word of its own at its lane's 16 bytes: the
// word starts as input 0, the instruction's operands are inputs 1 and 2; v4 is what it returns
// and v5 the word after it.
InstructionCase SharedUpdateCase(const char* name, Opcode op, bool returns,
                                 std::function<u32(const LaneWords&)> after) {
    return {name,
            {},
            [op](Encoder& e) {
                // v20, the lane's offset in the buffers, serves as the address in shared memory as
                // well. No barrier is needed, as no lane touches another's word. v4 is named as
                // the destination in the forms without a return too; they must not write it, so
                // `expected` asks for the 0 it started with.
                e.Sop1(Opcode::S_MOV_B32, M0, Int(-1))
                    .Ds(Opcode::DS_WRITE_B32, {.addr = 20, .data0 = 8})
                    .Ds(op, {.addr = 20, .data0 = 9, .data1 = 10, .vdst = 4})
                    .Ds(Opcode::DS_READ_B32, {.addr = 20, .vdst = 5})
                    .Sopp(Opcode::S_WAITCNT);
            },
            [returns, after](u32, const LaneWords& in) {
                return LaneWords{returns ? in[0] : 0u, after(in), 0, 0};
            },
            0x3,
            Lanes * 16};
}

TEST(RecompilerInstructions, SharedMemoryUpdatesMatchTheIsa) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    InputTable inputs;
    for (const auto& [word, a, b] : std::vector<std::tuple<float, float, float>>{
             {3.0f, 2.0f, 0}, {-1.0f, 2.0f, 0}, {5.0f, 5.0f, 0}, {-0.5f, -7.25f, 0},
             {NaN, 1.0f, 0}, {1.0f, NaN, 0}, {1e30f, -1e30f, 0}}) {
        inputs.push_back({Bits(word), Bits(a), Bits(b), 0});
    }
    // GCN keeps the word where it is below (above) the value; a NaN on either side gives the value.
    const auto fmin = [](const LaneWords& in) {
        // The choice is made on floats, but the input word itself is returned, so a NaN keeps its
        // bits. A comparison with a NaN is false, which picks the instruction's value in[1],
        // whichever side the NaN is on.
        return F32Of(in[0]) < F32Of(in[1]) ? in[0] : in[1];
    };
    const auto fmax = [](const LaneWords& in) {
        return F32Of(in[0]) > F32Of(in[1]) ? in[0] : in[1];
    };
    RunCases({SharedUpdateCase("DS_MIN_F32", Opcode::DS_MIN_F32, false, fmin),
              SharedUpdateCase("DS_MIN_RTN_F32", Opcode::DS_MIN_RTN_F32, true, fmin),
              SharedUpdateCase("DS_MAX_F32", Opcode::DS_MAX_F32, false, fmax),
              SharedUpdateCase("DS_MAX_RTN_F32", Opcode::DS_MAX_RTN_F32, true, fmax)},
             inputs);

    InputTable words;
    // The words are old value, first operand and second operand. For the masked or, 0xFF00FF00
    // loses the bits of 0xFFFF and gains 0x1234, which gives 0xFF001234. For the wrap with limit
    // 8, 10 becomes 2, 5 becomes 5 + 3 = 8, and 8 itself becomes 0.
    for (const auto& w : std::vector<LaneWords>{{0xFF00'FF00u, 0x0000'FFFFu, 0x1234u, 0},
                                                {0xFFFF'FFFFu, 0xFFFF'FFFFu, 0u, 0},
                                                {10u, 8u, 3u, 0},
                                                {5u, 8u, 3u, 0},
                                                {8u, 8u, 100u, 0},
                                                {0u, 0u, 7u, 0},
                                                {0xFFFF'FFF0u, 1u, 0x20u, 0}}) {
        words.push_back(w);
    }
    RunCases({SharedUpdateCase("DS_MSKOR_B32", Opcode::DS_MSKOR_B32, false,
                               [](const LaneWords& in) { return (in[0] & ~in[1]) | in[2]; }),
              SharedUpdateCase("DS_MSKOR_RTN_B32", Opcode::DS_MSKOR_RTN_B32, true,
                               [](const LaneWords& in) { return (in[0] & ~in[1]) | in[2]; }),
              SharedUpdateCase("DS_WRAP_RTN_B32", Opcode::DS_WRAP_RTN_B32, true,
                               [](const LaneWords& in) {
                                   return in[0] >= in[1] ? in[0] - in[1] : in[0] + in[2];
                               })},
             words);
}

// Every lane takes the float maximum of one shared word with its value: the word ends as the
// largest, whatever order the lanes take.
TEST(RecompilerInstructions, SharedFloatMaximumOfManyLanes) {
    InputTable inputs;
    for (u32 i = 0; i < Lanes; ++i) {
        // 37 is odd, so i * 37 % 64 takes each value from 0 to 63 once, out of order. The inputs
        // run from -20.5 to 42.5, and 42.5 is the expected word in all lanes.
        inputs.push_back({Bits(static_cast<float>((i * 37) % 64) - 20.5f), 0, 0, 0});
    }
    float largest = 0.0f;
    for (const LaneWords& in : inputs) {
        largest = std::max(largest, F32Of(in[0]));
    }
    RunCases({{"DS_MAX_F32",
               {},
               [](Encoder& e) {
                   // Every lane writes the same 0, so it does not matter which write lands last.
                   // The first barrier keeps a late 0 from wiping out a maximum already taken, and
                   // the second keeps a lane from reading before the others have added theirs.
                   e.Sop1(Opcode::S_MOV_B32, M0, Int(-1))
                       .Vop1(Opcode::V_MOV_B32, V(21), Int(0))
                       .Ds(Opcode::DS_WRITE_B32, {.addr = 21, .data0 = 21})
                       .Sopp(Opcode::S_WAITCNT)
                       .Sopp(Opcode::S_BARRIER)
                       .Ds(Opcode::DS_MAX_F32, {.addr = 21, .data0 = 8})
                       .Sopp(Opcode::S_WAITCNT)
                       .Sopp(Opcode::S_BARRIER)
                       .Ds(Opcode::DS_READ_B32, {.addr = 21, .vdst = 4})
                       .Sopp(Opcode::S_WAITCNT);
               },
               [largest](u32, const LaneWords&) { return LaneWords{Bits(largest)}; },
               0x1,
               4}},
             inputs);
}

// Each lane writes its four (three) input words at its 16 bytes and reads its neighbour's back
// with one instruction.
TEST(RecompilerInstructions, SharedMemoryWideReadsAndWrites) {
    InputTable inputs;
    for (u32 i = 0; i < Lanes; ++i) {
        inputs.push_back({i * 4 + 1000, i * 4 + 1001, i * 4 + 1002, i * 4 + 1003});
    }
    const auto wide = [](Opcode write, Opcode read) {
        return [write, read](Encoder& e) {
            // Lane offsets are multiples of 16, so flipping bit 4 of v20 gives the offset of lane
            // ^ 1. The barrier lets the neighbour finish its write first. In the 96-bit case the
            // fourth word is not read back, so its mask is 0x7.
            e.Sop1(Opcode::S_MOV_B32, M0, Int(-1))
                .Ds(write, {.addr = 20, .data0 = 8})
                .Sopp(Opcode::S_WAITCNT)
                .Sopp(Opcode::S_BARRIER)
                .Vop2(Opcode::V_XOR_B32, V(21), Int(16), V(20))
                .Ds(read, {.addr = 21, .vdst = 4})
                .Sopp(Opcode::S_WAITCNT);
        };
    };
    // The table has one row for each lane, so the neighbour's row can be indexed without wrapping.
    const auto neighbour = [inputs](u32 lane, const LaneWords&) { return inputs[lane ^ 1]; };
    RunCases({{"DS_WRITE_B128 and DS_READ_B128", {},
               wide(Opcode::DS_WRITE_B128, Opcode::DS_READ_B128), neighbour, 0xF, Lanes * 16},
              {"DS_WRITE_B96 and DS_READ_B96", {}, wide(Opcode::DS_WRITE_B96, Opcode::DS_READ_B96),
               neighbour, 0x7, Lanes * 16}},
             inputs);
}

// A 64-bit add to each lane's qword of the input buffer, returning what it held.
TEST(RecompilerInstructions, BufferAtomicAddOfQwords) {
    InputTable inputs;
    for (const auto& [held, added] : std::vector<std::pair<u64, u64>>{
             {0xFFFF'FFFFull, 1}, {0x1234'5678'9ABC'DEF0ull, 0x0FED'CBA9'8765'4321ull},
             {~u64{0}, 2}, {0, 0x8000'0000'0000'0000ull}}) {
        inputs.push_back(Split(held, added));
    }
    RunCases({{"BUFFER_ATOMIC_ADD_X2",
               {},
               [](Encoder& e) {
                   // The amount to add is copied to v[12:13] because the atomic returns the old
                   // value in the same registers. The wait before the load makes the atomic finish
                   // first, so v[6:7] get the sum. Only the first qword of the lane's 16 bytes
                   // changes; the second is where the amount came from.
                   e.Vop1(Opcode::V_MOV_B32, V(12), V(10))
                       .Vop1(Opcode::V_MOV_B32, V(13), V(11))
                       .Mubuf(Opcode::BUFFER_ATOMIC_ADD_X2,
                              {.vaddr = 20, .vdata = 12, .srsrc = 4, .offen = true, .glc = true})
                       .Sopp(Opcode::S_WAITCNT)
                       .Mubuf(Opcode::BUFFER_LOAD_DWORDX2,
                              {.vaddr = 20, .vdata = 6, .srsrc = 4, .offen = true, .glc = true})
                       .Sopp(Opcode::S_WAITCNT)
                       .Vop1(Opcode::V_MOV_B32, V(4), V(12))
                       .Vop1(Opcode::V_MOV_B32, V(5), V(13));
               },
               [](u32, const LaneWords& in) {
                   // 0xFFFFFFFF + 1 needs the carry into the high word and gives 0x100000000; all
                   // ones plus 2 wraps to 1.
                   const u64 held = Pair(in[0], in[1]);
                   return Split(held, held + Pair(in[2], in[3]));
               }}},
             inputs);
}

// The fraction bits of 2/pi, worked out here from pi = 16 atan(1/5) - 4 atan(1/239) in fixed
// point and a long division, most significant first.
std::vector<bool> TwoOverPiFractionBits(u32 count) {
    // The number is fixed point: limb 46 is the integer part, limb 47 is headroom, and the 46
    // limbs below hold 1472 fraction bits. For 1201 bits that leaves 271 to absorb what the
    // truncating divisions lose.
    constexpr u32 Limbs = 48; // 1536 bits, past the count and the series' error
    using Big = std::array<u32, Limbs>; // least significant limb first
    const auto add = [](Big& a, const Big& b, bool subtract) {
        s64 carry = 0;
        for (u32 i = 0; i < Limbs; ++i) {
            // The sum is signed, so one loop adds and subtracts: 0 - 1 leaves 0xFFFFFFFF in the
            // limb and a carry of -1, as the shift keeps the sign. Each limb is read before it is
            // written, so a and b may be the same number, which the doubling below uses.
            const s64 sum = s64{a[i]} + (subtract ? -s64{b[i]} : s64{b[i]}) + carry;
            a[i] = static_cast<u32>(sum);
            carry = sum >> 32;
        }
    };
    const auto divide = [](Big& a, u32 d) {
        u64 rest = 0;
        // Long division from the top limb down. The remainder stays below d, so with the next limb
        // attached it fits in 64 bits and each quotient digit in 32.
        for (u32 i = Limbs; i-- > 0;) {
            const u64 part = rest << 32 | a[i];
            a[i] = static_cast<u32>(part / d);
            rest = part % d;
        }
    };
    const auto is_zero = [](const Big& a) {
        return std::all_of(a.begin(), a.end(), [](u32 x) { return x == 0; });
    };
    // atan(1/x) * 2^(32 * (Limbs - 2)): the power shrinks by x^2, each term divided by 2n+1.
    const auto atan_inverse = [&](u32 x) {
        Big total{}, power{};
        power[Limbs - 2] = 1;
        divide(power, x);
        // The terms alternate in sign: 1/x - 1/(3x^3) + 1/(5x^5) and so on. The loop ends when the
        // power has been divided down to zero, beyond which no term could add anything.
        for (u32 n = 0; !is_zero(power); ++n) {
            Big term = power;
            divide(term, 2 * n + 1);
            add(total, term, n % 2 != 0);
            divide(power, x * x);
        }
        return total;
    };
    Big pi{}, atan5 = atan_inverse(5), atan239 = atan_inverse(239);
    for (u32 i = 0; i < 16; ++i) {
        add(pi, atan5, false);
    }
    for (u32 i = 0; i < 4; ++i) {
        add(pi, atan239, true);
    }
    // 2 / pi, bit by bit: the remainder doubles, and a bit is set where pi fits into it.
    Big rest{};
    // The remainder starts as 2, which is below pi, so the integer part of the quotient is 0 and
    // the first bit found is the first fraction bit.
    rest[Limbs - 2] = 2;
    const auto at_least = [](const Big& a, const Big& b) {
        for (u32 i = Limbs; i-- > 0;) {
            if (a[i] != b[i]) {
                return a[i] > b[i];
            }
        }
        return true;
    };
    std::vector<bool> bits;
    for (u32 i = 0; i < count; ++i) {
        // The remainder is below pi before the doubling, so afterwards it is below 2 pi and one
        // subtraction is enough. The first steps give 4 (bit 1, rest 0.858), 1.717 (bit 0) and
        // 3.434 (bit 1): binary 0.101, the start of 0.6366.
        add(rest, rest, false);
        const bool bit = at_least(rest, pi);
        if (bit) {
            add(rest, pi, true);
        }
        bits.push_back(bit);
    }
    return bits;
}

// V_TRIG_PREOP_F64 as the ISA defines it: the 53 bits of 2/pi's 1201 fraction bits after the
// first 53 * segment (plus the exponent past 1077), scaled to their place (2^128 more from
// exponent 1968 on).
double TrigPreop(double x, u32 segment, const std::vector<bool>& bits) {
    const u32 exponent = static_cast<u32>(std::bit_cast<u64>(x) >> 52) & 0x7FF;
    // Only the low five bits of the segment count, so segment 33 equals segment 1. For 1e300 the
    // biased exponent is 2019, which adds 942 to the shift; with segment 7 it reaches 1313, past
    // the stored fraction, and the result is 0.
    const u32 shift = (segment & 31) * 53 + (exponent > 1077 ? exponent - 1077 : 0);
    u64 value = 0;
    for (u32 i = 0; i < 53; ++i) {
        const u32 position = shift + i; // counted from the first fraction bit
        // The range is tested before the vector is indexed, as it holds just 1201 bits. Positions
        // past the end count as zero bits.
        value = value << 1 | (position < 1201 && bits[position] ? 1 : 0);
    }
    // The last of the 53 bits is the fraction bit at position shift + 52 and has the weight
    // 2^-(shift + 53).
    const int scale = -53 - static_cast<int>(shift) + (exponent >= 1968 ? 128 : 0);
    // Exact in the 80-bit format, then rounded toward zero where the double is denormal.
    const long double exact = std::ldexp(static_cast<long double>(value), scale);
    // The mode is put back after the one conversion that needs it, as other reference values in
    // this program are rounded in the default mode.
    const int mode = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    const double result = static_cast<double>(exact);
    std::fesetround(mode);
    return result;
}

TEST(RecompilerInstructions, TrigPreopGivesTheSegmentsOfTwoOverPi) {
    const std::vector<bool> bits = TwoOverPiFractionBits(1201);
    // The first segment is 2/pi rounded toward zero, one unit below the nearest double.
    ASSERT_EQ(std::bit_cast<u64>(TrigPreop(1.0, 0, bits)), 0x3FE4'5F30'6DC9'C882ull);
    InputTable inputs;
    // The rows reach both sides of the exponent limits: 2^60 has the biased exponent 1083, just
    // past 1077, and 2^945 has 1968, the first with the extra factor. Segments 21 and 22 of 1.0
    // lie around the end of the stored bits and below the smallest denormal.
    for (const auto& [x, segment] : std::vector<std::pair<double, u32>>{
             {1.0, 0}, {1.0, 1}, {-5.0, 2}, {1.0, 5}, {0x1p60, 0}, {0x1p60, 3}, {1e300, 0},
             {1e300, 7}, {1e308, 31}, {0x1p900, 12}, {3.0, 33}, {0x1p-500, 22}, {1.0, 21},
             {1.0, 22}, {0x1p100, 20}, {-0x1p80, 9}, {0x1p945, 4}, {-0x1p1000, 3},
             {0x1p1023, 1}, {0x1p980, 5}}) {
        const u64 b = std::bit_cast<u64>(x);
        inputs.push_back({static_cast<u32>(b), static_cast<u32>(b >> 32), segment, 0});
    }
    RunCases({VectorCase(
                 "V_TRIG_PREOP_F64",
                 [](Encoder& e) { e.Vop3(Opcode::V_TRIG_PREOP_F64, V(4), V(8), V(10)); },
                 [&bits](const LaneWords& in) {
                     return DoubleWords(TrigPreop(F64Of(in), in[2], bits));
                 },
                 0x3)},
             inputs);
}

TEST(RecompilerInstructions, SharedMemoryExchange) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    Encoder e;
    // Only lane 0 writes the first value: the compare leaves its bit in VCC, and S_AND_SAVEEXEC
    // switches the others off and keeps the old mask in s[10:11]. The mask is restored before the
    // exchange, or only lane 0 would take part. The first barrier keeps a lane from swapping
    // before 1000 is in place, and the second keeps the final read behind the last swap.
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Sop1(Opcode::S_MOV_B32, M0, Int(-1))
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(2), Lit(1000))
        .Vopc(Opcode::V_CMP_EQ_U32, Int(0), V(0))
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(10), VccLo)
        .Ds(Opcode::DS_WRITE_B32, {.addr = 1, .data0 = 2})
        .Sop1(Opcode::S_MOV_B64, ExecLo, S(10))
        .Sopp(Opcode::S_WAITCNT)
        .Sopp(Opcode::S_BARRIER)
        .Ds(Opcode::DS_WRXCHG_RTN_B32, {.addr = 1, .data0 = 0, .vdst = 3})
        .Sopp(Opcode::S_WAITCNT)
        .Sopp(Opcode::S_BARRIER)
        .Ds(Opcode::DS_READ_B32, {.addr = 1, .vdst = 4})
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_LSHLREV_B32, V(20), Int(3), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORDX2, {.vaddr = 20, .vdata = 3, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.lds = 4, .buffers = {std::vector<u32>(Lanes * 2)}};
    job.code = e.Words();
    const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    ASSERT_TRUE(result.ok) << result.error;
    // Each swap returns what the one before it stored, so the returned values and the final word
    // together are the starting value and the 64 lane numbers. A lost or doubled swap would repeat
    // one value and drop another. `seen` begins with the final word, which all lanes must agree
    // on.
    std::vector<u32> seen{result.buffers[0][1]};
    for (u32 lane = 0; lane < Lanes; ++lane) {
        seen.push_back(result.buffers[0][lane * 2]);
        EXPECT_EQ(result.buffers[0][lane * 2 + 1], seen.front()) << lane;
    }
    std::sort(seen.begin(), seen.end());
    std::vector<u32> want(Lanes);
    std::iota(want.begin(), want.end(), 0u);
    // Appending 1000 keeps the list sorted, as it is above the highest lane number, 63.
    want.push_back(1000);
    EXPECT_EQ(seen, want);
}

// Every lane increments one word and decrements another, of shared memory and of a buffer, with
// the limit 9: the values they get back are the counts 0 to 9 over and over (the decrement from 0
// to 9 and down), and the words end where 64 steps of that count lead.
TEST(RecompilerInstructions, IncrementsAndDecrementsWrapAtTheirLimit) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    // A count that wraps after 9 has a cycle of 10 values. 64 steps are six full cycles and 4
    // steps more, so the upward count ends at 4 and the downward one, which goes from 0 to 9
    // first, ends at 6.
    constexpr u32 Limit = 9;
    Encoder e;
    // Lane 0 alone clears the two shared words, at bytes 0 and 4; the buffer's two words are zero
    // from the host. v3 to v6 each hold the limit and get the old value back in its place, which
    // is why each has its own copy. The buffer atomics use no lane offset, so all lanes meet on
    // the same two words. Each lane then stores six words at a stride of 32 bytes.
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Sop1(Opcode::S_MOV_B32, M0, Int(-1))
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(2), Int(4))
        .Vopc(Opcode::V_CMP_EQ_U32, Int(0), V(0))
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(10), VccLo)
        .Ds(Opcode::DS_WRITE2_B32, {.addr = 1, .data0 = 1, .data1 = 1, .offset1 = 1})
        .Sop1(Opcode::S_MOV_B64, ExecLo, S(10))
        .Sopp(Opcode::S_WAITCNT)
        .Sopp(Opcode::S_BARRIER)
        .Vop1(Opcode::V_MOV_B32, V(3), Int(Limit))
        .Vop1(Opcode::V_MOV_B32, V(4), Int(Limit))
        .Vop1(Opcode::V_MOV_B32, V(5), Int(Limit))
        .Vop1(Opcode::V_MOV_B32, V(6), Int(Limit))
        .Ds(Opcode::DS_INC_RTN_U32, {.addr = 1, .data0 = 3, .vdst = 3})
        .Ds(Opcode::DS_DEC_RTN_U32, {.addr = 2, .data0 = 4, .vdst = 4})
        .Mubuf(Opcode::BUFFER_ATOMIC_INC, {.vdata = 5, .srsrc = 4, .glc = true})
        .Mubuf(Opcode::BUFFER_ATOMIC_DEC, {.vdata = 6, .srsrc = 4, .offset = 4, .glc = true})
        .Sopp(Opcode::S_WAITCNT)
        .Sopp(Opcode::S_BARRIER)
        .Ds(Opcode::DS_READ2_B32, {.addr = 1, .vdst = 7, .offset1 = 1})
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_LSHLREV_B32, V(20), Lit(5), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORDX4, {.vaddr = 20, .vdata = 3, .srsrc = 0, .offen = true})
        .Mubuf(Opcode::BUFFER_STORE_DWORDX2,
               {.vaddr = 20, .vdata = 7, .srsrc = 0, .offset = 16, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.lds = 8, .buffers = {std::vector<u32>(Lanes * 8), std::vector<u32>(2)}};
    job.code = e.Words();
    const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    ASSERT_TRUE(result.ok) << result.error;
    std::array<std::vector<u32>, 4> returned;
    for (u32 lane = 0; lane < Lanes; ++lane) {
        for (u32 k = 0; k < 4; ++k) {
            returned[k].push_back(result.buffers[0][lane * 8 + k]);
        }
        EXPECT_EQ(result.buffers[0][lane * 8 + 4], Lanes % (Limit + 1)) << "lane " << lane;
        // The subtraction gives the final value only because 64 is not a multiple of the cycle;
        // the remainder is 4 and the result 6.
        EXPECT_EQ(result.buffers[0][lane * 8 + 5], (Limit + 1) - Lanes % (Limit + 1))
            << "lane " << lane;
    }
    std::vector<u32> counts_up, counts_down;
    for (u32 step = 0; step < Lanes; ++step) {
        // The value returned by step n is the count before it: n % 10 going up and 0, 9, 8 and so
        // on going down. The outer modulo turns the 10 of step 0 into 0.
        counts_up.push_back(step % (Limit + 1));
        counts_down.push_back((Limit + 1 - step % (Limit + 1)) % (Limit + 1));
    }
    std::sort(counts_up.begin(), counts_up.end());
    std::sort(counts_down.begin(), counts_down.end());
    const std::array<const char*, 4> names{"DS_INC", "DS_DEC", "BUFFER_ATOMIC_INC",
                                           "BUFFER_ATOMIC_DEC"};
    // Which lane gets which count depends on the order the lanes run in, so only the sorted lists
    // can be compared. The even entries of `returned` are increments and the odd ones decrements,
    // in the order of v3 to v6.
    for (u32 k = 0; k < 4; ++k) {
        std::sort(returned[k].begin(), returned[k].end());
        EXPECT_EQ(returned[k], k % 2 == 0 ? counts_up : counts_down) << names[k];
    }
    // The buffer's words are read by the host after the dispatch, while those of shared memory had
    // to be read back in the shader, as they do not outlive it.
    EXPECT_EQ(result.buffers[1][0], Lanes % (Limit + 1));
    EXPECT_EQ(result.buffers[1][1], (Limit + 1) - Lanes % (Limit + 1));
}

} // namespace
