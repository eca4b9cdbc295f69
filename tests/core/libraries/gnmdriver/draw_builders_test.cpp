// Draw and dispatch builders: golden dwords over a canary-filled buffer, the exact size, argument
// refusals that leave the buffer untouched, and the packet walk over each output.
#include <functional>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

using Build = std::function<s32(u32* cmdbuf, u32 size)>;

// Runs the draw and dispatch builders from tables of accepted and refused calls, plus two tests
// that make their own calls. Each row wraps its builder in a lambda with fixed arguments, so the
// loops supply just the buffer and the size and can vary the size alone. A success returns 0 and
// covers the reservation with a packet and Nops, while a refusal returns -1 and leaves the canary
// in place. Cases() feeds both the golden test and the size and null test, so a new row is checked
// by both.
struct BuilderCase {
    const char* name; // also the function named by its log line
    u32 size;         // the one size it accepts
    Build build;
    // As long as size in each row; Keep marks the Nop payload dwords that the builder leaves
    // unwritten.
    std::vector<u32> golden;
    // Comes last with a default, so just the rows whose builder logs no entry line need to spell
    // it out.
    bool logs_entry = true;
};

// For the draws that take a stage, the golden register locations are a stage base plus the offset
// argument: 0x4C for stage 2, 0xCC for stage 4 and 0x14C for stage 6. Stage 2 with offsets 3 and 4
// gives 0x4F and 0x50. In the multi-draw rows an offset of 0 gives location 0 instead of the base,
// as in the stage 6 row with offsets 2 and 0, which expects 0x14E and 0.
const std::vector<BuilderCase>& Cases() {
    // The sizes add up from the headers, a packet being its count field + 2 dwords: 0xC0031502 is
    // 5 dwords and the Nop 0xC0021000 is 4, which fills the 9 of a direct dispatch. Bit 0 of a
    // header is the predicate, taken from bit 0 of the flags except in sceGnmDrawIndex and
    // sceGnmDrawIndexAuto. Addresses are split low dword first, so 0x12'3456'7890 becomes
    // 0x34567890, 0x12.
    static const std::vector<BuilderCase> cases = {
        {"sceGnmDispatchDirect",
         9,
         [](u32* b, u32 s) { return sceGnmDispatchDirect(b, s, 4, 5, 6, 0); },
         {0xC0031502, 4, 5, 6, 1, 0xC0021000, 0, Keep, Keep}},
        // Predicate and both initiator bits.
        {"sceGnmDispatchDirect",
         9,
         [](u32* b, u32 s) { return sceGnmDispatchDirect(b, s, 0x7FFFFFFF, 1, 1, 0x19); },
         {0xC0031503, 0x7FFFFFFF, 1, 1, 0x19, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDispatchIndirect",
         7,
         [](u32* b, u32 s) { return sceGnmDispatchIndirect(b, s, 0x120, 0x9); },
         {0xC0011603, 0x120, 0x9, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDispatchIndirectOnMec",
         8,
         [](u32* b, u32 s) { return sceGnmDispatchIndirectOnMec(b, s, 0x12'3456'7890, 0x11); },
         {0xC0021603, 0x34567890, 0x12, 0x11, 0xC0021000, 0, Keep, Keep},
         false},
        // Flags bit 0 never predicates the indexed draw.
        {"sceGnmDrawIndex",
         10,
         [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 36, 0x9'0000'1000, 0, 4); },
         {0xC0042700, 36, 0x1000, 0x9, 36, 0, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndex",
         10,
         [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 3, 0x2000, 0x1, 4); },
         {0xC0042700, 3, 0x2000, 0, 3, 0, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndex",
         10,
         [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 3, 0x2000, 0xE0000001, 4); },
         {0xC0042700, 3, 0x2000, 0, 3, 0, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndexAuto",
         7,
         [](u32* b, u32 s) { return sceGnmDrawIndexAuto(b, s, 6, 0x1); },
         {0xC0012D00, 6, 2, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndexOffset",
         9,
         [](u32* b, u32 s) { return sceGnmDrawIndexOffset(b, s, 100, 30, 0x1); },
         {0xC0033501, 30, 100, 30, 0, 0xC0021000, 0, Keep, Keep}},
        // Stage 1 has no user-data base: the offsets are the locations.
        {"sceGnmDrawIndexIndirect",
         9,
         [](u32* b, u32 s) { return sceGnmDrawIndexIndirect(b, s, 0x40, 1, 3, 0, 0); },
         {0xC0032500, 0x40, 3, 0, 0, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndexIndirect",
         9,
         [](u32* b, u32 s) { return sceGnmDrawIndexIndirect(b, s, 0x40, 2, 3, 4, 1); },
         {0xC0032501, 0x40, 0x4F, 0x50, 0, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndirect",
         9,
         [](u32* b, u32 s) { return sceGnmDrawIndirect(b, s, 0x10, 4, 15, 1, 0); },
         {0xC0032400, 0x10, 0xCC + 15, 0xCD, 2, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndirectMulti",
         11,
         [](u32* b, u32 s) { return sceGnmDrawIndirectMulti(b, s, 0x20, 8, 6, 2, 0, 1); },
         {0xC0052C01, 0x20, 0x14E, 0, 8, 16, 2, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndexIndirectMulti",
         11,
         [](u32* b, u32 s) { return sceGnmDrawIndexIndirectMulti(b, s, 0x20, 8, 4, 2, 3, 0); },
         {0xC0053800, 0x20, 0xCE, 0xCF, 8, 20, 0, 0xC0021000, 0, Keep, Keep}},
        {"sceGnmDrawIndexIndirectCountMulti",
         16,
         [](u32* b, u32 s) {
             // The draw packet sits between two 3-dword Nops: 3 + 10 + 3 = 16. A count address
             // sets 0x40000000 in the fourth payload dword and is stored as 0x40, 0x7. The 20 is
             // the byte stride of one indexed argument record, five dwords; the non-indexed
             // multi-draw uses 16.
             return sceGnmDrawIndexIndirectCountMulti(b, s, 0x80, 12, 0x7'0000'0040, 2, 1, 2, 1);
         },
         {0xC0011000, 0, Keep, 0xC0089D01, 0x80, 0x4D, 0x4E, 0x40000000, 12, 0x40, 0x7, 20, 0,
          0xC0011000, 0, Keep}},
        // Without a count address the draw count is not read from memory.
        {"sceGnmDrawIndexIndirectCountMulti",
         16,
         [](u32* b, u32 s) {
             // Stage 6 with both offsets 0 expects locations 0, not 0x14C.
             return sceGnmDrawIndexIndirectCountMulti(b, s, 0x80, 12, 0, 6, 0, 0, 0);
         },
         {0xC0011000, 0, Keep, 0xC0089D00, 0x80, 0, 0, 0, 12, 0, 0, 20, 0, 0xC0011000, 0, Keep}},
    };
    return cases;
}

TEST(GnmDrawBuilders, WriteGoldenPacketsThatFillTheReservation) {
    for (const BuilderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Eight spare dwords behind the reservation catch a builder that writes past its size.
        CommandBuffer buffer(c.size + 8);
        // Neither 0 nor -1, so the success below must come from the builder.
        s32 result = -2;
        const auto lines = LoggedBy([&] { result = c.build(buffer.data(), c.size); });
        EXPECT_EQ(result, 0);
        ExpectGolden(buffer, c.golden);
        EXPECT_TRUE(buffer.UntouchedFrom(c.size));
        // The walk steps over unwritten Nop payload by the header's count, so the canary dwords
        // inside the reservation do not stop it.
        ExpectWholePackets(buffer, c.size);
        EXPECT_EQ(lines, c.logs_entry ? std::vector<std::string>{Called(c.name)}
                                      : std::vector<std::string>{});
    }
}

TEST(GnmDrawBuilders, RefuseAnyOtherSizeAndANullBuffer) {
    for (const BuilderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The entry line is expected on refused calls too, so a builder must log whether or not it
        // accepts its arguments.
        const std::vector<std::string> entry =
            c.logs_entry ? std::vector<std::string>{Called(c.name)} : std::vector<std::string>{};
        // Sizes must match exactly; unlike the default hardware-state blocks, one dword more is
        // refused as well.
        for (const u32 size : {c.size - 1, c.size + 1}) {
            SCOPED_TRACE(size);
            CommandBuffer buffer(c.size + 8);
            // Starts at the success value, so the -1 has to be returned by the call.
            s32 result = 0;
            EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data(), size); }), entry);
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(buffer.Untouched());
        }
        s32 result = 0;
        EXPECT_EQ(LoggedBy([&] { result = c.build(nullptr, c.size); }), entry);
        EXPECT_EQ(result, -1);
    }
}

// A refused call with an accepted size, so the arguments alone must cause the refusal. No golden
// list is needed because the buffer has to stay as it was.
struct Refusal {
    const char* name;
    u32 size;
    Build build;
    bool logs_entry = true;
};

TEST(GnmDrawBuilders, RefuseArgumentsOutsideTheirRangesWithoutWriting) {
    // Each row breaks one rule and keeps its other arguments acceptable. Several sit just past a
    // limit that the golden rows reach: 0x80000000 against the accepted 0x7FFFFFFF groups,
    // register offset 16 against 15, stage 7 against 6. An index address must be non-null and
    // even, so 0 and 0x2001 fail. Flags 0x2 and 0x10000000 are refused, though sceGnmDrawIndex
    // accepts 0xE0000001.
    const std::vector<Refusal> refusals = {
        {"sceGnmDispatchDirect", 9,
         [](u32* b, u32 s) { return sceGnmDispatchDirect(b, s, 0x80000000, 1, 1, 0); }},
        {"sceGnmDispatchDirect", 9,
         [](u32* b, u32 s) { return sceGnmDispatchDirect(b, s, 1, 0x80000000, 1, 0); }},
        {"sceGnmDispatchDirect", 9,
         [](u32* b, u32 s) { return sceGnmDispatchDirect(b, s, 1, 1, 0xFFFFFFFF, 0); }},
        {"sceGnmDispatchIndirectOnMec", 8,
         [](u32* b, u32 s) { return sceGnmDispatchIndirectOnMec(b, s, 0, 0); }, false},
        {"sceGnmDispatchIndirectOnMec", 8,
         [](u32* b, u32 s) { return sceGnmDispatchIndirectOnMec(b, s, 2, 0); }, false},
        {"sceGnmDrawIndex", 10, [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 3, 0, 0, 4); }},
        {"sceGnmDrawIndex", 10,
         [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 3, 0x2001, 0, 4); }},
        {"sceGnmDrawIndex", 10,
         [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 3, 0x2000, 0x2, 4); }},
        {"sceGnmDrawIndex", 10,
         [](u32* b, u32 s) { return sceGnmDrawIndex(b, s, 3, 0x2000, 0x10000000, 4); }},
        {"sceGnmDrawIndexAuto", 7, [](u32* b, u32 s) { return sceGnmDrawIndexAuto(b, s, 3, 0x2); }},
        {"sceGnmDrawIndexAuto", 7,
         [](u32* b, u32 s) { return sceGnmDrawIndexAuto(b, s, 3, 0x10000000); }},
        {"sceGnmDrawIndirect", 9,
         [](u32* b, u32 s) { return sceGnmDrawIndirect(b, s, 0, 7, 0, 0, 0); }},
        {"sceGnmDrawIndirect", 9,
         [](u32* b, u32 s) { return sceGnmDrawIndirect(b, s, 0, 2, 16, 0, 0); }},
        {"sceGnmDrawIndexIndirect", 9,
         [](u32* b, u32 s) { return sceGnmDrawIndexIndirect(b, s, 0, 2, 0, 16, 0); }},
        {"sceGnmDrawIndexIndirect", 9,
         [](u32* b, u32 s) { return sceGnmDrawIndexIndirect(b, s, 0, 0xFFFFFFFF, 0, 0, 0); }},
        {"sceGnmDrawIndirectMulti", 11,
         [](u32* b, u32 s) { return sceGnmDrawIndirectMulti(b, s, 0, 1, 7, 0, 0, 0); }},
        {"sceGnmDrawIndirectMulti", 11,
         [](u32* b, u32 s) { return sceGnmDrawIndirectMulti(b, s, 0, 1, 2, 0, 16, 0); }},
        {"sceGnmDrawIndexIndirectMulti", 11,
         [](u32* b, u32 s) { return sceGnmDrawIndexIndirectMulti(b, s, 0, 1, 2, 16, 0, 0); }},
        {"sceGnmDrawIndexIndirectCountMulti", 16,
         [](u32* b, u32 s) {
             // Stage 4 has a base and the first offset is 0, so the second offset, 16, is what
             // gets this call refused.
             return sceGnmDrawIndexIndirectCountMulti(b, s, 0, 1, 0, 4, 0, 16, 0);
         }},
        {"sceGnmDrawIndexIndirectCountMulti", 16,
         [](u32* b, u32 s) {
             // Stage 7 is past the last stage, a different case from stages 0, 1, 3 and 5, which
             // are in range but have no base.
             return sceGnmDrawIndexIndirectCountMulti(b, s, 0, 1, 0, 7, 0, 0, 0);
         }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        CommandBuffer buffer(r.size + 8);
        s32 result = 0;
        // The size passed is the exact one; a wrong size would also return -1 and hide a missing
        // argument check.
        const auto lines = LoggedBy([&] { result = r.build(buffer.data(), r.size); });
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(buffer.Untouched());
        EXPECT_EQ(lines, r.logs_entry ? std::vector<std::string>{Called(r.name)}
                                      : std::vector<std::string>{});
    }
}

// The indexed multi-draws need a stage with user-data registers; the non-indexed one takes any.
TEST(GnmDrawBuilders, IndexedMultiDrawsTakeOnlyStagesWithUserDataBases) {
    for (u32 stage = 0; stage <= 6; ++stage) {
        SCOPED_TRACE(stage);
        const bool has_base = stage == 2 || stage == 4 || stage == 6;
        // Buffers of exactly the accepted sizes, created anew for each stage so that a write for
        // one stage cannot affect the untouched check of the next.
        CommandBuffer multi(11), indexed(11), counted(16);
        EXPECT_EQ(sceGnmDrawIndirectMulti(multi.data(), 11, 0, 1, stage, 1, 2, 0), 0);
        EXPECT_EQ(sceGnmDrawIndexIndirectMulti(indexed.data(), 11, 0, 1, stage, 1, 2, 0),
                  has_base ? 0 : -1);
        EXPECT_EQ(sceGnmDrawIndexIndirectCountMulti(counted.data(), 16, 0, 1, 0, stage, 1, 2, 0),
                  has_base ? 0 : -1);
        // Checks both directions: a refused stage leaves the canary, and an accepted one must have
        // written something.
        EXPECT_EQ(indexed.Untouched(), !has_base);
        EXPECT_EQ(counted.Untouched(), !has_base);
    }
}

// These have no packet form: one Error line, -1, nothing written.
TEST(GnmDrawBuilders, UnsupportedDrawsLogAndWriteNothing) {
    // The functions go into Build directly, without a lambda, because they can be called with just
    // a buffer and a size.
    const std::vector<std::pair<const char*, Build>> unsupported = {
        {"sceGnmDrawIndexMultiInstanced", sceGnmDrawIndexMultiInstanced},
        {"sceGnmDrawIndirectCountMulti", sceGnmDrawIndirectCountMulti},
    };
    for (const auto& [name, build] : unsupported) {
        SCOPED_TRACE(name);
        CommandBuffer buffer(32);
        s32 result = 0;
        // The exact comparison also rules out a Trace entry line next to the Error line.
        EXPECT_EQ(LoggedBy([&] { result = build(buffer.data(), 32); }),
                  std::vector<std::string>{"<Error> " + std::string(name) + ": (STUBBED) called"});
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(buffer.Untouched());
    }
}

} // namespace
