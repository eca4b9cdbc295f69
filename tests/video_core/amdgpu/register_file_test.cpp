/*
 * Applies single PM4 packets to a register file through ApplyGraphicsRegisterPacket and checks the
 * three things it updates together: the register values, a running hash of the packets, and the
 * set of 32-register groups marked dirty. RegDelta::Capture later copies the marked groups out,
 * and typed views read blocks of registers as structures. Most tests start from a zeroed file and
 * a zero hash, so a non-zero hash afterwards shows that a packet was folded in.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"

namespace {

using namespace AmdGpu;
using orvex::test::Pm4Stream;
using Op = PM4ItOpcode;

// A zeroed register file with its dirty groups and hash, fed one packet at a time.
struct RegisterFile {
    // Kept on the heap because the array holds 0xD000 registers of 4 bytes, about 208 KiB.
    // make_unique zeroes it.
    std::unique_ptr<Regs> regs = std::make_unique<Regs>();
    RegDirty dirty;
    u64 hash = 0;

    // Applies the packet at the start of the stream and no later one. The callee gets a bare
    // header pointer, so the header's count is its one way to know where the packet ends.
    void Apply(const Pm4Stream& stream) {
        ApplyGraphicsRegisterPacket(*regs, reinterpret_cast<const PM4Header*>(stream.words.data()),
                                    hash, &dirty);
    }
    // Scans the groups upwards, so expected lists must be in ascending order. A register's group
    // is its index / 32: 0xA01F is in group 1280 and 0xA020 in 1281.
    std::vector<u32> MarkedGroups() const {
        std::vector<u32> marked;
        for (u32 g = 0; g < RegDirty::NumGroups; ++g) {
            if (dirty.IsMarked(g)) {
                marked.push_back(g);
            }
        }
        return marked;
    }
    u32 operator[](u32 index) const {
        return regs->reg_array[index];
    }
};

TEST(RegisterHash, FoldsEachWord) {
    const u32 zero = 0, one = 1;
    // A zero word leaves a zero hash at zero, so zero does not prove that nothing was hashed.
    EXPECT_EQ(HashRegisterPacket(0, &zero, 1), 0u);
    EXPECT_EQ(HashRegisterPacket(0, &one, 1), 0x9E3779BD8EF1B1DEull);
    EXPECT_EQ(HashRegisterPacket(0x1234, &one, 0), 0x1234u);
    const u32 two[2] = {1, 0};
    // Hashing two words equals hashing the second with the first one's result as the seed. This is
    // what lets one running hash cover a sequence of packets, and it means their order counts.
    EXPECT_EQ(HashRegisterPacket(0, two, 2), HashRegisterPacket(0x9E3779BD8EF1B1DEull, &zero, 1));
}

TEST(RegisterFile, ClearStateResetsAndMarksEverything) {
    RegisterFile file;
    // A value that the reset has to wipe, in a register whose cleared state is 0.
    file.regs->reg_array[0x2C10] = 7;
    file.Apply(Pm4Stream().Packet(Op::ClearState, {0}));
    EXPECT_EQ(file[0x2C10], 0u);
    EXPECT_EQ(file[0xA080], 0u);
    EXPECT_EQ(file[0xA081], 0x80000000u);
    EXPECT_EQ(file[0xA08C], 0xAA99AAAAu);
    EXPECT_EQ(file[0xA094], 0x80000000u);
    EXPECT_EQ(file[0xA0B3], 0x40004000u);
    EXPECT_EQ(file[0xA0B4], 0u);
    EXPECT_EQ(file[0xA0D3], 0x3F800000u);
    EXPECT_EQ(file[0xA0D4], 0x2A00161Au);
    EXPECT_EQ(file[0xA0D5], 0u);
    // Registers whose reset value is not zero, plus 0xA2FE, which must stay 0 behind its non-zero
    // neighbour.
    const std::pair<u32, u32> singles[] = {
        {0xA00D, 0x40004000}, {0xA1B6, 2},    {0xA204, 0x90000},    {0xA205, 4},
        {0xA295, 0x100},      {0xA296, 0x80}, {0xA297, 2},          {0xA2AA, 0x1000},
        {0xA2F7, 0x1000},     {0xA2F9, 5},    {0xA2FA, 0x3F800000}, {0xA2FD, 0x3F800000},
        {0xA2FE, 0},          {0xA316, 0xE},  {0xA317, 0x10},
    };
    for (const auto& [index, value] : singles) {
        EXPECT_EQ(file[index], value) << std::hex << index;
    }
    // All groups of the file: 0xD000 registers / 32 = 1664.
    EXPECT_EQ(file.MarkedGroups().size(), 1664u);
    EXPECT_TRUE(file.dirty.full_reset);
    EXPECT_NE(file.hash, 0u);

    RegDelta delta;
    delta.Capture(*file.regs, file.dirty);
    EXPECT_TRUE(delta.full_reset);
    ASSERT_EQ(delta.groups.size(), 1664u);
    ASSERT_EQ(delta.values.size(), 53248u);
    // With all groups captured in order, a position in the values equals the register index. With
    // fewer groups this does not hold.
    EXPECT_EQ(delta.values[0xA081], 0x80000000u);
    EXPECT_EQ(delta.groups.back(), 1663u);
}

TEST(RegisterFile, ADrawPacketShorterThanItsLayoutReadsNothingPastItsEnd) {
    // A two-word DRAW_INDEX_OFFSET_2 followed by words of the next packet, which must not be taken
    // for its index count and initiator.
    Pm4Stream stream;
    stream.Packet(Op::DrawIndexOffset2, {0x77});
    stream.Raw(0x55).Raw(0x66).Raw(0x44);
    RegisterFile file;
    file.Apply(stream);
    // The first body word belongs to the packet, so it is stored. The index count and initiator
    // would come from words behind it and must stay 0.
    EXPECT_EQ(file[Regs::MaxIndexCountIndex], 0x77u);
    EXPECT_EQ(file[Regs::NumIndicesIndex], 0u);
    EXPECT_EQ(file[Regs::DrawInitiatorIndex], 0u);
    RegisterFile whole;
    const u64 before = whole.hash;
    // The same two words with nothing behind them. Equal hashes show that the neighbouring words
    // did not leak into the hash either.
    whole.Apply(Pm4Stream().Packet(Op::DrawIndexOffset2, {0x77}));
    EXPECT_NE(whole.hash, before) << "still folded into the hash";
    EXPECT_EQ(whole.hash, file.hash) << "by its own two words";
}

// `count` values from `first` on, one apart.
std::vector<u32> Counting(u32 count, u32 first = 1) {
    std::vector<u32> values(count);
    for (u32 i = 0; i < count; ++i) {
        // Distinct non-zero values, so a skipped or shifted copy shows against the zeroed file.
        values[i] = first + i;
    }
    return values;
}

// Groups `first` to `last`, inclusive.
std::vector<u32> GroupRun(u32 first, u32 last) {
    return Counting(last - first + 1, first);
}

TEST(RegisterFile, RegisterPacketsStoreAtTheirFamilyBaseAndMarkTheirGroups) {
    struct Case {
        Op opcode;
        // Relative to the base of the opcode's register family: 0x1F in a context packet is 0xA000
        // + 0x1F = 0xA01F. The ShReg offsets 0x1FF and 0x251 lie directly on either side of the
        // compute registers, which are not stored.
        u32 offset;
        std::vector<u32> values;
        u32 first_index;
        // The long runs test the dirty set at its own word borders. Groups 1343 and 1344 are the
        // last bit of one 64-bit word and the first of the next, and 256 to 319 fill exactly one
        // word.
        std::vector<u32> groups;
    } cases[] = {
        {Op::SetContextReg, 0x1F, {1, 2, 3}, 0xA01F, {1280, 1281}},
        {Op::SetContextReg, 0x20, {5}, 0xA020, {1281}},
        {Op::SetConfigReg, 0x10, {9, 8}, 0x2010, {256}},
        {Op::SetShReg, 0x1FF, {4}, 0x2DFF, {367}},
        {Op::SetShReg, 0x251, {4}, 0x2E51, {370}},
        {Op::SetUconfigReg, 0x242, {0x11}, 0xC242, {1554}},
        {Op::SetUconfigReg, 0xFFF, {6}, 0xCFFF, {1663}},
        // Copies of every short length, and longer ones.
        {Op::SetShReg, 0x10, Counting(2), 0x2C10, {352}},
        {Op::SetShReg, 0x10, Counting(4), 0x2C10, {352}},
        {Op::SetShReg, 0x10, Counting(5), 0x2C10, {352}},
        {Op::SetShReg, 0x10, Counting(7), 0x2C10, {352}},
        {Op::SetShReg, 0x10, Counting(8), 0x2C10, {352}},
        {Op::SetShReg, 0x10, Counting(9), 0x2C10, {352}},
        // Group runs across a word of the dirty set, over three words, and one whole word.
        {Op::SetContextReg, 0x7F0, Counting(40), 0xA7F0, {1343, 1344}},
        {Op::SetContextReg, 0x7E0, Counting(66 * 32), 0xA7E0, GroupRun(1343, 1408)},
        {Op::SetConfigReg, 0x0, Counting(64 * 32), 0x2000, GroupRun(256, 319)},
    };
    for (const Case& c : cases) {
        RegisterFile file;
        Pm4Stream packet;
        std::vector<u32> body{c.offset};
        body.insert(body.end(), c.values.begin(), c.values.end());
        packet.Packet(c.opcode, body);
        file.Apply(packet);
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(file[c.first_index + i], c.values[i]) << std::hex << c.first_index + i;
        }
        const u32 after = c.first_index + static_cast<u32>(c.values.size());
        // The registers next to the run must stay 0, so a copy that starts early or ends late is
        // caught.
        EXPECT_EQ(file[c.first_index - 1], 0u) << std::hex << c.first_index;
        // The run at offset 0xFFF ends with the last register, 0xCFFF, and there is no register
        // behind it to read.
        if (after < Regs::NumRegs) {
            EXPECT_EQ(file[after], 0u) << std::hex << c.first_index;
        }
        EXPECT_EQ(file.MarkedGroups(), c.groups) << std::hex << c.first_index;
        EXPECT_FALSE(file.dirty.full_reset);
        // The hash covers the whole packet, header and offset word included, not just the values.
        EXPECT_EQ(file.hash, HashRegisterPacket(0, packet.words.data(), packet.words.size()));
    }
}

TEST(RegisterFile, ValuesPastTheFileAreDroppedWithOneErrorLine) {
    RegisterFile file;
    // The register just below the first one written, 0xCFFD. It shows whether the shortened copy
    // strays downwards.
    const u32 canary_index = Regs::NumRegs - 3;
    file.regs->reg_array[canary_index] = 0xC0FFEE;
    Pm4Stream packet;
    // Four values from 0xCFFE on, with room for two: 1 and 2 are stored, 3 and 4 are dropped.
    packet.SetRegs(Op::SetUconfigReg, 0xFFE, {1, 2, 3, 4});
    testing::internal::CaptureStderr();
    file.Apply(packet);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file[0xCFFE], 1u);
    EXPECT_EQ(file[0xCFFF], 2u);
    EXPECT_EQ(file[canary_index], 0xC0FFEEu);
    EXPECT_EQ(file.MarkedGroups(), std::vector<u32>{1663});
    EXPECT_NE(err.find("<Error>"), std::string::npos) << err;
    EXPECT_NE(err.find("2 of 4 register values from index 0xcffe"), std::string::npos) << err;
    // The first newline is the last character, so the two dropped values share one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;

    // Wholly outside: nothing stored or marked, still hashed.
    RegisterFile outside;
    Pm4Stream far;
    // 0xC000 + 0x1000 is 0xD000, the first index outside the file.
    far.SetRegs(Op::SetUconfigReg, 0x1000, {7});
    testing::internal::CaptureStderr();
    outside.Apply(far);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("1 of 1 register values"),
              std::string::npos);
    EXPECT_TRUE(outside.MarkedGroups().empty());
    EXPECT_NE(outside.hash, 0u);
}

TEST(RegisterFile, EmptySetRegMarksNothingButIsHashed) {
    RegisterFile file;
    // An offset without values. A run of length zero has no last register, so working out a last
    // group from first + 0 - 1 would mark registers that were not touched.
    file.Apply(Pm4Stream().Packet(Op::SetContextReg, {0x40}));
    EXPECT_TRUE(file.MarkedGroups().empty());
    EXPECT_NE(file.hash, 0u);
}

// Offsets 0x200 to 0x250 are not part of the graphics state. The packet's first offset decides for
// all of it: the second value of the 0x250 packet would land on 0x251, which a packet of its own
// does store, yet nothing is marked here.
TEST(RegisterFile, ComputeShRegistersOnlyChangeTheHash) {
    for (const u32 offset : {0x200u, 0x204u, 0x250u}) {
        RegisterFile file;
        file.Apply(Pm4Stream().SetRegs(Op::SetShReg, offset, {0xAB, 0xCD}));
        EXPECT_EQ(file[Regs::ShBase + offset], 0u) << std::hex << offset;
        EXPECT_TRUE(file.MarkedGroups().empty()) << std::hex << offset;
        EXPECT_NE(file.hash, 0u) << std::hex << offset;
    }
}

TEST(RegisterFile, EventWriteOnlyForTheStreamoutFlush) {
    RegisterFile flush;
    // A preset bit shows that the flush sets bit 0 and keeps the rest: 0x10 becomes 0x11.
    flush.regs->reg_array[Regs::StreamoutFlushIndex] = 0x10;
    flush.Apply(Pm4Stream().Packet(Op::EventWrite, {0x1F}));
    EXPECT_EQ(flush[Regs::StreamoutFlushIndex], 0x11u);
    EXPECT_EQ(flush.MarkedGroups(), std::vector<u32>{1537});
    EXPECT_NE(flush.hash, 0u);

    // The two neighbours of the flush event, the flush with a higher bit set, and another event
    // with an index field.
    for (const u32 event : {0x1Eu, 0x20u, 0x1Fu | 1u << 6, 0x16u | 1u << 8}) {
        RegisterFile other;
        other.Apply(Pm4Stream().Packet(Op::EventWrite, {event, 0, 0}));
        // The event type is the low six bits, so 0x5F still counts as 0x1F.
        const bool is_flush = (event & 0x3F) == 0x1F;
        EXPECT_EQ(other[Regs::StreamoutFlushIndex], is_flush ? 1u : 0u) << std::hex << event;
        // Other events are left out of the hash as well, unlike compute registers, which are
        // hashed but not stored.
        EXPECT_EQ(other.hash != 0, is_flush) << std::hex << event;
        EXPECT_EQ(other.MarkedGroups().empty(), !is_flush) << std::hex << event;
    }
}

TEST(RegisterFile, DrawPacketsWriteTheirRegisters) {
    using V = std::vector<std::pair<u32, u32>>;
    struct Case {
        Op opcode;
        std::vector<u32> body;
        // Pairs of register index and expected value. The high address word gives its low byte to
        // 0xA1F9: 0x12345 writes 0x45, and the three preset bytes above it stay, hence 0xFFFFFF45.
        V registers;
        std::vector<u32> groups;
    } cases[] = {
        {Op::IndexBufferSize, {77}, {{0xC24C, 77}}, {1554}},
        {Op::IndexBase,
         {0xDEAD0000, 0x12345},
         {{0xA1FA, 0xDEAD0000}, {0xA1F9, 0xFFFFFF45}},
         {1295}},
        {Op::DrawIndex2,
         {10, 0x1000, 0x1FF, 30, 2},
         {{0xA29E, 10}, {0xA1FA, 0x1000}, {0xA1F9, 0xFFFFFFFF}, {0xC24C, 30}, {0xA1FC, 2}},
         {1295, 1300, 1554}},
        {Op::IndexType, {1}, {{0xA29F, 1}}, {1300}},
        {Op::DrawIndexAuto, {12, 2}, {{0xC24C, 12}, {0xA1FC, 2}}, {1295, 1554}},
        {Op::NumInstances, {4}, {{0xC24D, 4}}, {1554}},
        {Op::DrawIndexOffset2,
         {9, 5, 6, 0},
         {{0xA29E, 9}, {0xC24C, 6}, {0xA1FC, 0}, {0xA1FA, 0xAAAAAAAA}},
         {1295, 1300, 1554}},
    };
    for (const Case& c : cases) {
        RegisterFile file;
        // Bytes of 0xA1F9 above the low one keep their value; 0xA1FA shows what is not written.
        file.regs->reg_array[0xA1F9] = 0xFFFFFF00;
        file.regs->reg_array[0xA1FA] = 0xAAAAAAAA;
        // Preset to a non-zero value so that the DrawIndexOffset2 row can show an initiator of 0
        // being written.
        file.regs->reg_array[0xA1FC] = 0x5555;
        Pm4Stream packet;
        packet.Packet(c.opcode, c.body);
        file.Apply(packet);
        for (const auto& [index, value] : c.registers) {
            EXPECT_EQ(file[index], value) << NameOf(c.opcode) << " " << std::hex << index;
        }
        EXPECT_EQ(file.MarkedGroups(), c.groups) << NameOf(c.opcode);
        EXPECT_EQ(file.hash, HashRegisterPacket(0, packet.words.data(), packet.words.size()))
            << NameOf(c.opcode);
    }
}

TEST(RegisterFile, OtherPacketsChangeNothing) {
    for (const Op opcode : {Op::Nop, Op::DrawIndirect, Op::DispatchDirect, Op::ContextControl,
                            Op::AcquireMem, Op::SetShRegOffset, Op::WriteData}) {
        RegisterFile file;
        // The body starts with 0x10, which a context register packet would take as an offset. That
        // is why 0xA010 is looked at below.
        file.Apply(Pm4Stream().Packet(opcode, {0x10, 1, 2, 3, 4}));
        EXPECT_EQ(file.hash, 0u) << NameOf(opcode);
        EXPECT_TRUE(file.MarkedGroups().empty()) << NameOf(opcode);
        EXPECT_EQ(file[0xA010], 0u) << NameOf(opcode);
    }
    // Without a dirty set the registers and hash still change.
    Regs regs{};
    u64 hash = 0;
    Pm4Stream packet;
    packet.SetRegs(Op::SetContextReg, 0x10, {3});
    // The dirty set is optional; a null pointer skips the marking.
    ApplyGraphicsRegisterPacket(regs, reinterpret_cast<const PM4Header*>(packet.words.data()), hash,
                                nullptr);
    EXPECT_EQ(regs.reg_array[0xA010], 3u);
    EXPECT_NE(hash, 0u);
}

TEST(RegDelta, ListsMarkedGroupsInOrderAndKeepsTheBits) {
    RegisterFile file;
    for (u32 i = 0; i < Regs::NumRegs; ++i) {
        // Each register holds its own index, so a captured value tells where it came from.
        file.regs->reg_array[i] = i;
    }
    // Marked out of order, while the capture must list them in ascending order.
    file.dirty.Mark(1300);
    file.dirty.Mark(3);
    file.dirty.Mark(64);
    RegDelta delta;
    // Leftovers of an earlier use. Capture has to replace them all, or a reused delta would carry
    // old groups along.
    delta.groups = {9, 9, 9};
    delta.values = {1};
    delta.full_reset = true;
    delta.Capture(*file.regs, file.dirty);
    EXPECT_FALSE(delta.full_reset);
    EXPECT_EQ(delta.groups, (std::vector<u16>{3, 64, 1300}));
    // Three groups of 32 values, packed without gaps: the second group starts at position 32
    // although it is group 64.
    ASSERT_EQ(delta.values.size(), 96u);
    EXPECT_EQ(delta.values[0], 3u * 32);
    EXPECT_EQ(delta.values[31], 3u * 32 + 31);
    EXPECT_EQ(delta.values[32], 64u * 32);
    EXPECT_EQ(delta.values[95], 1300u * 32 + 31);
    // Capturing does not clear the marks. Whoever owns the dirty set has to do that, or the same
    // groups are captured again.
    EXPECT_EQ(file.MarkedGroups(), (std::vector<u32>{3, 64, 1300}));
}

TEST(RegisterFile, TypedViewsReadTheirBlocks) {
    auto regs = std::make_unique<Regs>();
    *regs = {};
    regs->reg_array[Regs::DepthBufferIndex] = 3;
    regs->reg_array[Regs::DepthBufferIndex + 7] = 9;
    // The data format starts at bit 2 of the block's fifth word; 10 is the code of Format8_8_8_8.
    regs->reg_array[Regs::ColorBufferIndex(2) + 4] = 10u << 2;
    const DepthBuffer depth = regs->Get<DepthBuffer>();
    EXPECT_EQ(depth.GetZFormat(), DepthBuffer::ZFormat::Z32Float);
    EXPECT_EQ(depth.depth_slice, 9u);
    // The index is stated both by Regs and by the view type. If they drifted apart, a view would
    // read another block's registers.
    EXPECT_EQ(Regs::ColorBufferIndex(2), ColorBuffer::RegIndex(2));
    EXPECT_EQ(regs->Get<ColorBuffer>(Regs::ColorBufferIndex(2)).GetDataFmt(),
              DataFormat::Format8_8_8_8);
    EXPECT_EQ(Regs::DepthBufferIndex, DepthBuffer::RegIndex);
}

} // namespace
