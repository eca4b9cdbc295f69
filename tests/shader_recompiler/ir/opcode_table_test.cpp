// The opcode numbering and signatures are a contract with the passes and the SPIR-V backend: the
// whole table is compared with a golden listing, and the first opcode of every group is pinned.
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/opcodes.h"

namespace Shader::IR {
namespace {

// Writes one row per opcode in numeric order: number, name, result type, an arrow and the argument
// types. Two arguments A and B end the row with "<- A, B", while an opcode without arguments, such
// as Phi, ends at the arrow.
std::string Listing() {
    std::string text;
    for (std::size_t number = 0; number < Detail::NUM_OPCODES; ++number) {
        const auto op = static_cast<Opcode>(number);
        text += fmt::format("{} {} {} <-", number, op, TypeOf(op));
        for (std::size_t arg = 0; arg < NumArgsOf(op); ++arg) {
            text += fmt::format("{} {}", arg == 0 ? "" : ",", ArgTypeOf(op, arg));
        }
        text += '\n';
    }
    return text;
}

TEST(OpcodeTable, MatchesGoldenListing) {
    std::ifstream golden{ORVEX_IR_GOLDEN_DIR "/opcodes.txt"};
    // Stops here because an unreadable file would leave the loop below with no rows to compare.
    ASSERT_TRUE(golden) << "missing golden file " ORVEX_IR_GOLDEN_DIR "/opcodes.txt";
    std::stringstream expected;
    expected << golden.rdbuf();
    std::istringstream want{expected.str()};
    std::istringstream have{Listing()};
    std::string want_line;
    std::string have_line;
    std::size_t line = 0;
    // The golden text drives the loop. A table that ends early stops the test, since there is no
    // row left to compare, while a differing row is only recorded, so one run shows all of them.
    // Inserting an opcode shifts the number in each later row.
    while (std::getline(want, want_line)) {
        ASSERT_TRUE(std::getline(have, have_line)) << "table ends before golden line " << line;
        EXPECT_EQ(have_line, want_line) << "line " << line;
        // Counted from 0, so while both texts are in step the reported line is also the opcode
        // number.
        ++line;
    }
    // The loop ends with the golden text, so surplus rows of the table are found only by this
    // extra read.
    EXPECT_FALSE(std::getline(have, have_line)) << "table has more rows than the golden listing";
    // Pins the length of the golden file itself, with opcodes 0 to 424. Dropping the last row from
    // both the table and the file would otherwise pass.
    EXPECT_EQ(line, 425u);
}

TEST(OpcodeTable, GroupsStartAtTheirNumbers) {
    // These numbers are written by hand and do not depend on the golden file, so replacing that
    // file cannot hide a renumbering. One opcode inserted right after Barrier, for instance, would
    // move LoadSharedU16 from 15 to 16 and every later start with it.
    const struct {
        Opcode op;
        unsigned number;
    } starts[] = {
        {Opcode::Phi, 0},
        {Opcode::Void, 1},
        {Opcode::ConditionRef, 2},
        {Opcode::Prologue, 3},
        {Opcode::DiscardCond, 6},
        {Opcode::DebugPrint, 7},
        {Opcode::ReadConst, 8},
        {Opcode::ReadConstBuffer, 9},
        {Opcode::Barrier, 10},
        {Opcode::LoadSharedU16, 15},
        {Opcode::WriteSharedU16, 18},
        {Opcode::SharedAtomicIAdd32, 21},
        {Opcode::GetUserData, 45},
        {Opcode::SetScalarRegister, 47},
        {Opcode::GetVectorRegister, 48},
        {Opcode::SetVectorRegister, 49},
        {Opcode::GetVirtualRegister, 50},
        {Opcode::SetVirtualRegister, 51},
        {Opcode::GetGotoVariable, 52},
        {Opcode::SetGotoVariable, 53},
        {Opcode::GetAttribute, 54},
        {Opcode::GetAttributeU1, 55},
        {Opcode::SetAttribute, 57},
        {Opcode::GetPatch, 58},
        {Opcode::SetPatch, 59},
        {Opcode::GetTessGenericAttribute, 60},
        {Opcode::SetTcsGenericAttribute, 61},
        {Opcode::ReadTcsGenericOuputAttribute, 62},
        {Opcode::GetPcLo, 63},
        {Opcode::GetScc, 64},
        {Opcode::GetVccLo, 67},
        {Opcode::SetScc, 70},
        {Opcode::SetVccLo, 73},
        {Opcode::UndefU1, 76},
        {Opcode::LoadBufferU8, 85},
        {Opcode::LoadBufferFormatF32, 96},
        {Opcode::StoreBufferU8, 97},
        {Opcode::StoreBufferFormatF32, 108},
        {Opcode::BufferAtomicIAdd32, 109},
        {Opcode::BufferAtomicInc32, 122},
        {Opcode::BufferAtomicAnd32, 124},
        {Opcode::BufferAtomicCmpSwap32, 128},
        {Opcode::BufferAtomicFCmpSwap32, 129},
        {Opcode::CompositeConstructU32x2, 130},
        {Opcode::CompositeConstructF32x2, 143},
        {Opcode::SelectU1, 156},
        {Opcode::BitCastU16F16, 160},
        {Opcode::PackUint2x32, 164},
        {Opcode::PackUnorm2x16, 168},
        {Opcode::FPAbs32, 196},
        {Opcode::FPOrdEqual32, 245},
        {Opcode::FPIsNan32, 269},
        {Opcode::FPCmpClass32, 273},
        {Opcode::IAdd32, 274},
        {Opcode::ShiftLeftLogical32, 290},
        {Opcode::BitwiseAnd32, 296},
        {Opcode::BitFieldInsert32, 302},
        {Opcode::BitReverse32, 306},
        {Opcode::SMin32, 317},
        {Opcode::SMinTri32, 321},
        {Opcode::SLessThan32, 329},
        {Opcode::LogicalOr, 349},
        {Opcode::ConvertS32F32, 353},
        {Opcode::ImageHandle, 372},
        {Opcode::ImageSampleRaw, 373},
        {Opcode::ImageSampleImplicitLod, 374},
        {Opcode::ImageSampleExplicitLod, 375},
        {Opcode::ImageSampleDrefImplicitLod, 376},
        {Opcode::ImageGather, 378},
        {Opcode::ImageGatherDref, 379},
        {Opcode::ImageQueryDimensions, 380},
        {Opcode::ImageQueryLod, 381},
        {Opcode::ImageGradient, 382},
        {Opcode::ImageRead, 383},
        {Opcode::ImageWrite, 384},
        {Opcode::ImageAtomicIAdd32, 385},
        {Opcode::ImageAtomicCmpSwap32, 398},
        {Opcode::CubeFaceIndex, 399},
        {Opcode::LaneId, 400},
        {Opcode::QuadBroadcast, 402},
        {Opcode::Ballot, 408},
        {Opcode::DataAppend, 411},
        {Opcode::GroupAny, 413},
        {Opcode::Memtime, 414},
    };
    // Failures do not end the loop. After an insertion, the first name reported shows before which
    // start the shift happened.
    for (const auto& start : starts) {
        EXPECT_EQ(static_cast<unsigned>(start.op), start.number) << NameOf(start.op);
    }
}

TEST(OpcodeTable, ArgumentCountsAndNames) {
    // Picks opcodes at both ends: several without arguments and several with five or six. Phi
    // counts 0 here because its operands are added to the single instruction at run time and are
    // not part of its signature.
    const struct {
        Opcode op;
        std::size_t num_args;
    } counts[] = {
        {Opcode::Phi, 0},           {Opcode::Void, 0},
        {Opcode::Prologue, 0},      {Opcode::LaneId, 0},
        {Opcode::Memtime, 0},       {Opcode::DebugPrint, 5},
        {Opcode::ImageSampleRaw, 6}, {Opcode::ImageGradient, 6},
        {Opcode::CompositeShuffleU32x4, 6}, {Opcode::CompositeShuffleF32x4, 6},
    };
    for (const auto& row : counts) {
        EXPECT_EQ(NumArgsOf(row.op), row.num_args) << NameOf(row.op);
    }
    // Goes from number to name, the reverse of the table of starts, for its last two rows.
    EXPECT_EQ(NameOf(static_cast<Opcode>(414)), "Memtime");
    EXPECT_EQ(NameOf(static_cast<Opcode>(413)), "GroupAny");
    // Two vectors of two components combine into one of four, so the result type differs from that
    // of the arguments.
    EXPECT_EQ(TypeOf(Opcode::CompositeConstructU32x2x2), Type::U32x4);
    // Pins the name letter for letter as the formatter prints it. The golden listing is built
    // through the same formatter, so a changed spelling would change its row as well.
    EXPECT_EQ(fmt::format("{}", Opcode::ReadTcsGenericOuputAttribute), "ReadTcsGenericOuputAttribute");
}

} // namespace
} // namespace Shader::IR
