/*
 * Checks how PM4 command packets are decoded and how a shader's binary record is found. Pm4Stream
 * builds the packets; the packet views are then laid over the raw words at a header, and their
 * fields are compared with values worked out by hand. The walker and NextPacket tests cover
 * stepping through a buffer and what happens when a packet is longer than the rest of it. Inputs
 * that end the process are run in a child through RunChild, and the parent checks its exit code
 * and output.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/pm4_walk.h"

namespace {

using namespace AmdGpu;
using orvex::test::Pm4Stream;
using orvex::test::RunChild;
using Op = PM4ItOpcode;

// Path of the helper program, set by the build. It runs one named scenario per process.
const std::string kProbe = PM4_PROBE_PATH;

TEST(PM4Header, EncodesAndDecodesType3) {
    // The length passed in counts the header, while the count field holds two less: 7 words give
    // 5, hence 0xC0053C00. The type sits in bits 30 and 31, the count in bits 16 to 29 and the
    // opcode in bits 8 to 15.
    EXPECT_EQ(PM4Type3Header(Op::Nop, 2), 0xC0001000u);
    EXPECT_EQ(PM4Type3Header(Op::SetContextReg, 3), 0xC0016900u);
    EXPECT_EQ(PM4Type3Header(Op::WaitRegMem, 7), 0xC0053C00u);
    // All 14 count bits set make the longest packet, 0x3FFF + 2 = 0x4001 words.
    const PM4Header longest{0xC0000000u | 0x3FFFu << 16 | 0x10u << 8};
    EXPECT_EQ(longest.Type(), 3u);
    EXPECT_EQ(longest.Count(), 0x3FFFu);
    EXPECT_EQ(longest.NumWords(), 0x4001u);
    EXPECT_EQ(longest.Opcode(), Op::Nop);
    // Type 0 has another layout: the low 16 bits are a register index, where type 3 keeps its
    // opcode. Type0Count gives back the count field as it stands.
    const PM4Header type0{0x0005A318};
    EXPECT_EQ(type0.Type(), 0u);
    EXPECT_EQ(type0.Type0BaseIndex(), 0xA318u);
    EXPECT_EQ(type0.Type0Count(), 5u);
}

TEST(PM4Header, OpcodeNamesUpToTheLowRange) {
    EXPECT_EQ(NameOf(Op::Nop), "Nop");
    EXPECT_EQ(NameOf(Op::DrawIndexOffset2), "DrawIndexOffset2");
    EXPECT_EQ(NameOf(Op::SetUconfigReg), "SetUconfigReg");
    // These two opcodes have enumerators but still yield an empty name, just like 0x14. Callers
    // that print a name must expect an empty one.
    EXPECT_EQ(NameOf(Op::IncrementDeCounter), "");
    EXPECT_EQ(NameOf(Op::DrawIndexIndirectCountMulti), "");
    EXPECT_EQ(NameOf(PM4ItOpcode(0x14)), "");
    EXPECT_EQ(NameOf(EventType::PixelPipeStatDump), "PixelPipeStatDump");
    EXPECT_EQ(NameOf(EventType(9)), "");
    EXPECT_EQ(NameOf(EventIndex::CacheFlush), "CacheFlush");
    EXPECT_EQ(NameOf(SourceSelect::VgtStrmoutBufferFilledSize), "VgtStrmoutBufferFilledSize");
}

TEST(PM4Walk, StepsByHeaderCounts) {
    // The hint header is a whole two-word packet; fillers are one word.
    Pm4Stream stream;
    stream.Hint(1920, 1080).Filler().SetRegs(Op::SetContextReg, 0x10, {1, 2}).Filler();
    std::vector<Op> seen;
    // The callback sees packets, not fillers, so four appended items give two opcodes. The fillers
    // still count towards the words walked.
    const PM4WalkResult walked = WalkPackets(
        stream.Span(), [&](const PM4Header* header) { seen.push_back(header->Opcode()); });
    EXPECT_TRUE(walked.complete);
    EXPECT_EQ(walked.words, stream.Size());
    EXPECT_EQ(seen, (std::vector<Op>{Op::Nop, Op::SetContextReg}));

    // Zero words make a strict payload: each would read as a type 0 header, which ends a walk.
    // Landing one word early would therefore leave the walk incomplete instead of reaching the
    // filler placed right behind the packet.
    std::vector<u32> longest(0x4001 + 1, 0);
    longest[0] = 0xC0000000u | 0x3FFFu << 16 | 0x10u << 8;
    longest[0x4001] = PM4Type2Filler;
    EXPECT_EQ(WalkPackets(longest).words, 0x4002u);
    EXPECT_TRUE(WalkPackets(longest).complete);
    // One word short of the packet: the walk stops before it.
    EXPECT_EQ(WalkPackets(std::span<const u32>(longest).first(0x4000)).words, 0u);
    EXPECT_FALSE(WalkPackets(std::span<const u32>(longest).first(0x4000)).complete);

    // A type 0 header ends the walk even with words left. The word count is then the index of the
    // header that stopped it, here 1.
    const u32 with_type0[] = {PM4Type2Filler, 0x0000A000, PM4Type2Filler};
    EXPECT_EQ(WalkPackets(with_type0).words, 1u);
    EXPECT_FALSE(WalkPackets(with_type0).complete);
}

// The second argument is the length of the packet to step over, and the result is what remains
// after it.
TEST(PM4NextPacket, LongerThanTheRestEndsTheBuffer) {
    const u32 words[5] = {};
    testing::internal::CaptureStderr();
    // A packet that ends exactly at the end of the buffer is normal: the rest is empty and nothing
    // is logged.
    EXPECT_EQ(NextPacket(words, 5).size(), 0u);
    EXPECT_EQ(NextPacket(words, 2).data(), words + 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A second capture is needed because reading the first one ended it; GoogleTest allows one
    // stderr capture at a time.
    testing::internal::CaptureStderr();
    // Six words out of five would start the rest beyond the array, so the result is empty and an
    // error is logged.
    const std::span<const u32> rest = NextPacket(words, 6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rest.empty());
    EXPECT_NE(err.find("GPU [Lib.GnmDriver] <Error>"), std::string::npos) << err;
    EXPECT_NE(err.find(": packet length exceeds remaining submission size. Packet dword count=6, "
                       "remaining submission dwords=5\n"),
              std::string::npos)
        << err;
}

// Functions 0 to 6 are always, less, less or equal, equal, not equal, greater or equal, and
// greater. The mask is applied to the value before the compare: 0x1F5 with mask 0xF is 5 and
// equals reference 5, but with a full mask it does not. Function 7 ends the process and is covered
// by the probe.
TEST(PM4WaitRegMem, TestValueByFunction) {
    struct Case {
        u32 function, value, reference, mask;
        bool expected;
    } cases[] = {
        {0, 5, 9, ~0u, true},      {1, 4, 5, ~0u, true},           {1, 5, 5, ~0u, false},
        {2, 5, 5, ~0u, true},      {2, 6, 5, ~0u, false},          {3, 0x1F5, 5, 0xF, true},
        {3, 0x1F5, 5, ~0u, false}, {4, 5, 5, ~0u, false},          {4, 0x15, 5, 0x10, true},
        {5, 5, 5, ~0u, true},      {5, 4, 5, ~0u, false},          {6, 6, 5, ~0u, true},
        {6, 5, 5, ~0u, false},     {1, 0x80000000, 1, ~0u, false}, // unsigned compare
    };
    for (const Case& c : cases) {
        Pm4Stream packet;
        // Bit 4 selects memory space. The polled value is handed to TestValue, so address 0x1000
        // needs no memory behind it.
        packet.Packet(Op::WaitRegMem, {c.function | 1u << 4, 0x1000, 0, c.reference, c.mask, 10});
        const PM4CmdWaitRegMem wait(packet.words.data());
        EXPECT_EQ(wait.TestValue(c.value), c.expected)
            << "function " << c.function << " value " << c.value << " reference " << c.reference;
    }
}

TEST(PM4WaitRegMem, FieldsOfBothSpaces) {
    Pm4Stream packet;
    // 0x113 packs three fields: function 3 in the low bits, memory space in bit 4 and engine 1 in
    // bit 8.
    packet.Packet(Op::WaitRegMem, {0x113, 0x12345677, 0xAB, 1, 2, 10});
    const PM4CmdWaitRegMem wait(packet.words.data());
    EXPECT_EQ(wait.Function(), 3u);
    EXPECT_TRUE(wait.IsMemorySpace());
    EXPECT_EQ(wait.Engine(), 1u);
    // The low two bits of the address word are dropped, 0x12345677 to 0x12345674, and 0xAB
    // supplies the upper half.
    EXPECT_EQ(wait.PollAddress(), 0xAB12345674ull);
    // Read from the same word as the address, but as its low 16 bits with nothing cleared. Which
    // reading applies depends on the space bit.
    EXPECT_EQ(wait.RegisterIndex(), 0x5677u);
}

TEST(PM4Nop, PushLabelIsTheCountTimesTwoBytes) {
    // Count 1: the label is the first two bytes of word 1.
    Pm4Stream packet;
    u32 text;
    // Copied as bytes so that the text lies in memory in reading order whatever the byte order of
    // the machine.
    std::memcpy(&text, "abcd", 4);
    packet.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::PushMarker), text});
    const PM4CmdNop nop(packet.words.data());
    EXPECT_EQ(nop.Marker(), PM4NopMarker::PushMarker);
    EXPECT_EQ(nop.Label(), "ab");

    Pm4Stream built;
    // The builder makes the packet long enough for the count rule to cover the text, so the label
    // comes back whole.
    built.TextMarker(PM4NopMarker::PushMarker, "draw scene");
    EXPECT_EQ(PM4CmdNop(built.words.data()).Label(), "draw scene");
    // A hint is a Nop too, but its first body word is no marker, so Marker() is empty. The
    // temporary stream lives until the end of the full expression, which is long enough for this
    // call.
    EXPECT_FALSE(PM4CmdNop(Pm4Stream().Hint(1, 1).words.data()).Marker());
}

// With a text of L bytes from byte 8 on, the colour starts at byte 8 + L + 1 + 8. For "abc" that
// is 20, but for the empty text it is 17, so the colour cannot be read as an aligned word.
TEST(PM4Nop, ColourSitsEightBytesPastTheTextsNul) {
    struct Case {
        std::string text;
        // 0 means that the packet size is not checked for this row.
        u32 expected_words;
    } cases[] = {{"abc", 9}, {"", 9}, {"a longer label text", 0}};
    for (const Case& c : cases) {
        Pm4Stream built;
        built.TextMarker(PM4NopMarker::ColorMarker, c.text, 0xFF00FF00u);
        if (c.expected_words) {
            EXPECT_EQ(built.Size(), c.expected_words) << c.text;
        }
        const PM4CmdNop nop(built.words.data());
        EXPECT_EQ(nop.Label(), c.text);
        EXPECT_EQ(nop.Color(), 0xFF00FF00u) << c.text;
    }
    // "abc": the colour at bytes 20 to 23.
    Pm4Stream abc;
    abc.TextMarker(PM4NopMarker::ColorMarker, "abc", 0x11223344u);
    EXPECT_EQ(abc.words[5], 0x11223344u);

    // A text that fills the packet, or leaves no room for the colour: no colour, no read past it.
    Pm4Stream full;
    u32 text;
    std::memcpy(&text, "abcd", 4);
    // A three-word packet is 12 bytes long. Its label is cut to the two bytes that count 1 allows,
    // and the colour would lie past the end, so Color() must be empty.
    full.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::ColorMarker), text});
    EXPECT_EQ(PM4CmdNop(full.words.data()).Label(), "ab");
    EXPECT_FALSE(PM4CmdNop(full.words.data()).Color());
    Pm4Stream short_packet;
    short_packet.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::ColorMarker), 0x61, 0, 0});
    // Count 3: text "a" (L = 1), colour bytes 18 to 21 would pass the 20-byte packet.
    EXPECT_EQ(PM4CmdNop(short_packet.words.data()).Label(), "a");
    EXPECT_FALSE(PM4CmdNop(short_packet.words.data()).Color());
}

// Address words share their spare bits with other fields or carry junk here, and each view must
// mask its own set. The packets are appended to one stream and found again by offset: 4, 4, 3, 4
// and 6 words put the last one at word 21.
TEST(PM4Views, AddressesTakeTheirStatedBits) {
    struct Case {
        const char* name;
        u64 actual, expected;
    };
    Pm4Stream s;
    // The upper half of the high word is set to ones and must not reach the address.
    s.Packet(Op::SetBase, {1, 0x89ABCDEF, 0xFFFF1234});
    s.Packet(Op::CondExec, {0x1003, 0x00FF5678, 3});
    // The low three bits of 0x100F are dropped, giving 0x1008. The high word gives eight address
    // bits, 0xFF, and its bit 20 is the signal flag.
    s.Packet(Op::MemSemaphore, {0x100F, 0x00100AFF});
    s.Packet(Op::IndirectBuffer, {0x2000, 0xFFFF0042, 0xFFF00010});
    // One word holds three fields: 0x2200FF77 is address bits 0xFF77, interrupt selector 2 from
    // bit 24 and data selector 1 from bit 29.
    s.Packet(Op::EventWriteEop, {0, 0x3000, 0x2200FF77, 5, 6});
    s.Packet(Op::DrawIndexIndirectCountMulti,
             {0x40, 0x10005, 0x20006, 1u << 30, 8, 0x700, 0x1, 32});
    // Taken after the last packet is appended, because growing the stream can move its words.
    const u32* w = s.words.data();
    const Case cases[] = {
        {"SetBase", PM4CmdSetBase(w).Address(), 0x123489ABCDEFull},
        {"CondExec", PM4CmdCondExec(w + 4).Address(), 0x56780000'1000ull},
        {"CondExec count", PM4CmdCondExec(w + 4).ExecCount(), 3},
        {"MemSemaphore", PM4CmdMemSemaphore(w + 8).Address(), 0xFF00001008ull},
        {"MemSemaphore signal", PM4CmdMemSemaphore(w + 8).SignalSetsOne(), 1},
        {"IndirectBuffer", PM4CmdIndirectBuffer(w + 11).Address(), 0x42'00002000ull},
        {"IndirectBuffer size", PM4CmdIndirectBuffer(w + 11).SizeInWords(), 0x10},
        {"Eop", PM4CmdEventWriteEop(w + 15).Address(), 0xFF77'00003000ull},
        {"Eop int", PM4CmdEventWriteEop(w + 15).IntSel(), 2},
        {"Eop data", PM4CmdEventWriteEop(w + 15).DataSel(), 1},
        {"Eop data64", PM4CmdEventWriteEop(w + 15).Data64(), 0x6'00000005ull},
        {"CountMulti count", PM4CmdDrawIndexIndirectCountMulti(w + 21).CountAddress(),
         0x1'00000700ull},
        {"CountMulti base", PM4CmdDrawIndexIndirectCountMulti(w + 21).BaseVtxLoc(), 5},
        {"CountMulti stride", PM4CmdDrawIndexIndirectCountMulti(w + 21).Stride(), 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
    Pm4Stream no_count;
    // The count address is still in the packet, but bit 30 of the fourth body word is clear, so
    // CountAddress() must report 0.
    no_count.Packet(Op::DrawIndexIndirectCountMulti, {0x40, 5, 6, 0, 8, 0x700, 0x1, 32});
    EXPECT_EQ(PM4CmdDrawIndexIndirectCountMulti(no_count.words.data()).CountAddress(), 0u);
}

// Invariant stops of the packet views, each in its own process.
TEST(PM4Views, MalformedFieldsStop) {
    struct Case {
        const char* scenario;
        const char* message;
    } cases[] = {
        {"wait_function_7", "Unreachable code!\n"},
        {"event_address_index_0", "Assertion Failed!\n"},
        {"set_base_index_3", "Assertion Failed!\n"},
    };
    for (const Case& c : cases) {
        const auto r = RunChild(kProbe, {c.scenario});
        // 23 is the exit code of an invariant stop. The probe itself returns 0, 1 or 2, so the two
        // cannot be confused.
        EXPECT_EQ(r.exit_code, 23) << c.scenario << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.scenario << "\n" << r.err;
        EXPECT_NE(r.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos)
            << r.err;
        // In the event scenario the probe prints the address, so empty output shows that it
        // stopped before it had one.
        EXPECT_EQ(r.out, "") << c.scenario;
    }
    // The counterpart with a valid index, differing in that field alone. It shows that the index
    // causes the stop, and that the second address word forms the upper 32 bits.
    const auto valid = RunChild(kProbe, {"event_address_index_1"});
    EXPECT_EQ(valid.exit_code, 0) << valid.err;
    EXPECT_EQ(valid.out, "0x1234567800000000\n");
}

// A program of `words` words with the record's signature at word `at` (or none).
std::vector<u32> Program(size_t words, std::optional<size_t> at) {
    std::vector<u32> code(words, 0xBF810000);
    if (at) {
        // The word two places after the start of the signature holds the code length from bit 10
        // up, so 17 << 10 reads back as 17 code words. `at` + 2 must still lie inside the program.
        std::memcpy(&code[*at], BinaryInfo::Signature, sizeof(BinaryInfo::Signature));
        code[*at + 2] = 17u << 10;
    }
    return code;
}

TEST(SearchBinaryInfo, BehindTheLiteralOrByScanning) {
    // Literal move: the record sits at word 2 + 2 x literal.
    std::vector<u32> literal = Program(64, 2 + 2 * 5);
    literal[0] = 0xBEEB03FF;
    literal[1] = 5;
    // A signature the scan would find first.
    std::memcpy(&literal[4], BinaryInfo::Signature, sizeof(BinaryInfo::Signature));
    const BinaryInfo* info = SearchBinaryInfo(literal.data());
    // Word 2 + 2 x 5 = 12 wins over the signature at word 4, so the literal is tried before the
    // scan.
    EXPECT_EQ(reinterpret_cast<const u32*>(info), literal.data() + 12);
    EXPECT_EQ(info->NumCodeWords(), 17u);

    // A wrong literal falls back to the scan, which finds the first signature.
    std::vector<u32> fallback = Program(64, 30);
    fallback[0] = 0xBEEB03FF;
    // Points to word 2 + 2 x 2 = 6, where there is no signature. The scan then has to return the
    // one at 30, not the one at 40.
    fallback[1] = 2;
    std::memcpy(&fallback[40], BinaryInfo::Signature, sizeof(BinaryInfo::Signature));
    EXPECT_EQ(reinterpret_cast<const u32*>(SearchBinaryInfo(fallback.data())),
              fallback.data() + 30);

    // The last word looked at is 0xFFFC bytes in.
    std::vector<u32> last = Program(0x4002, 0x3FFF);
    // 0x3FFF x 4 is 0xFFFC. The program has 0x4002 words so that the length word behind the
    // signature still fits.
    EXPECT_EQ(reinterpret_cast<const u32*>(SearchBinaryInfo(last.data())), last.data() + 0x3FFF);
}

TEST(SearchBinaryInfo, NoSignatureStops) {
    // One record lies just past the search range; in the other case the range runs into memory
    // that cannot be read.
    for (const char* scenario : {"binary_info_beyond_64k", "binary_info_unreadable"}) {
        const auto r = RunChild(kProbe, {scenario});
        EXPECT_EQ(r.exit_code, 23) << scenario << "\n" << r.err;
        EXPECT_NE(r.err.find("Unreachable code!\nShader binary info not found."), std::string::npos)
            << scenario << "\n"
            << r.err;
        // No signal means that the child left through the stop and did not die from a memory fault
        // while scanning.
        EXPECT_EQ(r.signal, 0) << scenario;
    }
    // The search that does not stop says so with null.
    EXPECT_EQ(FindBinaryInfo(Program(64, std::nullopt).data()), nullptr);
    const auto before = RunChild(kProbe, {"binary_info_before_unreadable"});
    EXPECT_EQ(before.exit_code, 0) << before.err;
    // The signature fills the last 8 bytes of a 4096-byte page, so it must be found without
    // touching the next page.
    EXPECT_EQ(before.out, "found at 4088\n");
}

} // namespace
