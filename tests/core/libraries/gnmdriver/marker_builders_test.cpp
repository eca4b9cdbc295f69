// Markers, waits, the primitive-group control and the small queries: golden dwords, the marker
// length rules read back by the command processor's own packet views, and the refusals.
#include <array>
#include <cstring>
#include <string>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/video_out.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"
#include "tests/support/gpu_stop.h"
#include "video_core/amdgpu/pm4_cmds.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

// The video-out port as the flip wait asks it: its answer and where its labels lie.
struct FakeVideoOut {
    // The answer the flip wait takes as success. On 0 it stops with an assertion, so a freshly
    // reset fake has to hold 16.
    s32 result = 16;
    // Buffer i has its label at base + 8 * i, so a wait for index 3 polls base + 24.
    std::array<u64, 16> labels{};
    int calls = 0;
    s32 last_handle = -1;
};
// Shared by the tests below; those that check its count, handle or labels assign {} first, so
// nothing an earlier test left can reach them.
FakeVideoOut fake_video_out;

} // namespace

namespace Libraries::VideoOut {

// Defined under the name the driver calls, so its flip wait asks this fake. The label base is
// written even when `result` is a failure, which leaves the returned value as the only sign of
// one.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_address) {
    ++fake_video_out.calls;
    fake_video_out.last_handle = handle;
    *label_address = reinterpret_cast<u64>(fake_video_out.labels.data());
    return fake_video_out.result;
}

} // namespace Libraries::VideoOut

namespace {

using AmdGpu::PM4NopMarker;

// Bytes `from` to `to` of the buffer.
std::vector<u8> Bytes(const CommandBuffer& buffer, size_t from, size_t to) {
    const u8* bytes = reinterpret_cast<const u8*>(buffer.words.data());
    return {bytes + from, bytes + to};
}

TEST(GnmMarkers, PushAndSetMarkersCarryTheirTextAndZerosToTheEnd) {
    CommandBuffer buffer(12);
    // Neither 0 nor -1, so a result never assigned cannot pass for a success or a refusal.
    s32 result = -2;
    EXPECT_EQ(LoggedBy([&] { result = sceGnmInsertPushMarker(buffer.data(), 6, "abc"); }),
              std::vector<std::string>{Called("sceGnmInsertPushMarker")});
    EXPECT_EQ(result, 0);
    u32 text;
    std::memcpy(&text, "abc", 4);
    // A PM4 type-3 header holds the body's dwords less one in bits 16 to 29. 0xC0041000 holds 4,
    // so five dwords follow and the packet fills the six the caller passed.
    ExpectGolden(buffer, {0xC0041000, 0x68750001, text, 0, 0, 0});
    EXPECT_TRUE(buffer.UntouchedFrom(6));

    CommandBuffer set(12);
    ASSERT_EQ(sceGnmInsertSetMarker(set.data(), 6, ""), 0);
    ExpectGolden(set, {0xC0041000, 0x68750003, 0, 0, 0, 0});

    // One more character raises the accepted size from 6 to 9: 12 / 4 + 2 * (16 / 8) + 2. The
    // header's count is then 7.
    CommandBuffer four(12);
    ASSERT_EQ(sceGnmInsertPushMarker(four.data(), 9, "abcd"), 0);
    EXPECT_EQ(four[0], 0xC0071000u);
    EXPECT_TRUE(four.UntouchedFrom(9));
}

// The text starts at byte 8, after the header and the marker word. With "abc" the NUL is byte 11
// and the colour starts eight bytes past the text's end, at 12 + 8 = 20. The builder skips the
// gap, which keeps the buffer's 0xC5 fill.
TEST(GnmMarkers, ColourMarkerPutsTheColourEightBytesAfterTheNul) {
    CommandBuffer buffer(12);
    ASSERT_EQ(sceGnmInsertPushColorMarker(buffer.data(), 9, "abc", 0xFF00FF00), 0);
    EXPECT_EQ(buffer[0], 0xC0071000u);
    EXPECT_EQ(buffer[1], 0x6875000Eu);
    EXPECT_EQ(Bytes(buffer, 8, 12), (std::vector<u8>{'a', 'b', 'c', 0}));
    EXPECT_EQ(Bytes(buffer, 12, 20), std::vector<u8>(8, 0xC5)) << "left as they were";
    EXPECT_EQ(Bytes(buffer, 20, 24), (std::vector<u8>{0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(Bytes(buffer, 24, 36), std::vector<u8>(12, 0));
    EXPECT_TRUE(buffer.UntouchedFrom(9));

    // Without text the NUL is byte 8 and the colour starts at 9 + 8 = 17. That is no dword
    // boundary, hence the copy by bytes.
    CommandBuffer empty(12);
    ASSERT_EQ(sceGnmInsertPushColorMarker(empty.data(), 9, "", 0x12345678), 0);
    u32 colour;
    std::memcpy(&colour, Bytes(empty, 17, 21).data(), 4);
    EXPECT_EQ(colour, 0x12345678u);
}

// Every text length: the one accepted size, whole packets, and the command processor's views read
// back the marker, the text and the colour the builder wrote.
TEST(GnmMarkers, EveryTextLengthRoundTripsThroughThePacketReader) {
    // Lengths 0 to 40 meet every remainder of the divisions by 4 and 8. The largest packet, a
    // colour marker at length 40, takes 29 dwords and fits the 64-dword buffers.
    for (size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text.push_back(static_cast<char>('a' + i % 26));
        }
        // Each division truncates by itself, so the terms cannot be merged: length 3 gives 11 / 4
        // + 2 * (15 / 8) + 2 = 6. The colour size equals the plain size of a text four characters
        // longer, here 3 + 4 + 2 = 9.
        const u32 push_size = static_cast<u32>((length + 8) / 4 + 2 * ((length + 12) / 8) + 2);
        const u32 colour_size = static_cast<u32>((length + 12) / 4 + 2 * ((length + 16) / 8) + 2);
        struct Kind {
            PM4NopMarker marker;
            u32 size;
            std::function<s32(u32*, u32)> build;
        };
        const Kind kinds[] = {
            {PM4NopMarker::PushMarker, push_size,
             [&](u32* b, u32 s) { return sceGnmInsertPushMarker(b, s, text.c_str()); }},
            {PM4NopMarker::SetMarker, push_size,
             [&](u32* b, u32 s) { return sceGnmInsertSetMarker(b, s, text.c_str()); }},
            {PM4NopMarker::ColorMarker, colour_size,
             [&](u32* b, u32 s) {
                 return sceGnmInsertPushColorMarker(b, s, text.c_str(), 0xA1B2C3D4);
             }},
        };
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(static_cast<u32>(kind.marker));
            // The size has to match exactly: one dword too many is refused just like one too few.
            for (const u32 wrong : {kind.size - 1, kind.size + 1}) {
                CommandBuffer refused(64);
                EXPECT_EQ(kind.build(refused.data(), wrong), -1);
                EXPECT_TRUE(refused.Untouched());
            }
            CommandBuffer buffer(64);
            ASSERT_EQ(kind.build(buffer.data(), kind.size), 0);
            EXPECT_TRUE(buffer.UntouchedFrom(kind.size));
            ExpectWholePackets(buffer, kind.size);
            const AmdGpu::PM4CmdNop nop(buffer.data());
            EXPECT_EQ(nop.Marker(), kind.marker);
            EXPECT_EQ(nop.Label(), text);
            if (kind.marker == PM4NopMarker::ColorMarker) {
                EXPECT_EQ(nop.Color(), 0xA1B2C3D4u);
            }
        }
    }
}

// Neither takes a text, so the sizes are fixed: a header count of 4 makes 6 dwords and a count of
// 2 makes 4.
TEST(GnmMarkers, PopAndDingDongMarkersHaveOneSize) {
    CommandBuffer pop(8);
    ASSERT_EQ(sceGnmInsertPopMarker(pop.data(), 6), 0);
    ExpectGolden(pop, {0xC0041000, 0x68750002, 0, 0, 0, 0});
    EXPECT_TRUE(pop.UntouchedFrom(6));
    CommandBuffer ding(8);
    ASSERT_EQ(sceGnmInsertDingDongMarker(ding.data(), 4), 0);
    ExpectGolden(ding, {0xC0021000, 0, 0, 0});
    EXPECT_TRUE(ding.UntouchedFrom(4));
}

TEST(GnmMarkers, RefusalsLeaveTheBufferUntouchedAndLogOnlyTheEntryLine) {
    struct RefusalCase {
        const char* name;
        std::function<s32(u32*)> build;
    };
    // Each row spoils one argument and keeps the others valid, so the refusal can have no other
    // cause. Size 6 suits a plain marker for "abc", for example, but its colour marker needs 9.
    // Rows that pass null never see the buffer; for them the result and the log line are what
    // counts.
    const std::vector<RefusalCase> cases = {
        {"sceGnmInsertPushMarker", [](u32* b) { return sceGnmInsertPushMarker(b, 7, "abc"); }},
        {"sceGnmInsertPushMarker", [](u32* b) { return sceGnmInsertPushMarker(b, 6, nullptr); }},
        {"sceGnmInsertPushMarker", [](u32*) { return sceGnmInsertPushMarker(nullptr, 6, "abc"); }},
        {"sceGnmInsertSetMarker", [](u32* b) { return sceGnmInsertSetMarker(b, 5, ""); }},
        {"sceGnmInsertSetMarker", [](u32* b) { return sceGnmInsertSetMarker(b, 6, nullptr); }},
        {"sceGnmInsertPushColorMarker",
         [](u32* b) { return sceGnmInsertPushColorMarker(b, 6, "abc", 1); }},
        {"sceGnmInsertPushColorMarker",
         [](u32* b) { return sceGnmInsertPushColorMarker(b, 9, nullptr, 1); }},
        {"sceGnmInsertPopMarker", [](u32* b) { return sceGnmInsertPopMarker(b, 5); }},
        {"sceGnmInsertPopMarker", [](u32*) { return sceGnmInsertPopMarker(nullptr, 6); }},
        {"sceGnmInsertDingDongMarker", [](u32* b) { return sceGnmInsertDingDongMarker(b, 5); }},
        {"sceGnmInsertDingDongMarker", [](u32*) { return sceGnmInsertDingDongMarker(nullptr, 4); }},
        {"sceGnmInsertWaitFlipDone", [](u32* b) { return sceGnmInsertWaitFlipDone(b, 6, 1, 0); }},
        {"sceGnmInsertWaitFlipDone", [](u32* b) { return sceGnmInsertWaitFlipDone(b, 8, 1, 0); }},
        // No label lies at index 16 or beyond, and no buffer at null.
        {"sceGnmInsertWaitFlipDone", [](u32* b) { return sceGnmInsertWaitFlipDone(b, 7, 1, 16); }},
        {"sceGnmInsertWaitFlipDone",
         [](u32*) { return sceGnmInsertWaitFlipDone(nullptr, 7, 1, 0); }},
        {"sceGnmComputeWaitOnAddress",
         [](u32* b) { return sceGnmComputeWaitOnAddress(b, 13, 0x10000, ~0u, 3, 0); }},
        {"sceGnmComputeWaitOnAddress",
         [](u32*) { return sceGnmComputeWaitOnAddress(nullptr, 14, 0x10000, ~0u, 3, 0); }},
        // The command processor's wait test has no function 7.
        {"sceGnmComputeWaitOnAddress",
         [](u32* b) { return sceGnmComputeWaitOnAddress(b, 14, 0x10000, ~0u, 7, 0); }},
        {"sceGnmComputeWaitOnAddress",
         [](u32* b) { return sceGnmComputeWaitOnAddress(b, 14, 0x10000, ~0u, 15, 0); }},
        {"sceGnmSetVgtControl", [](u32* b) { return sceGnmSetVgtControl(b, 3, 256, 0, 0); }},
        {"sceGnmSetVgtControl", [](u32* b) { return sceGnmSetVgtControl(b, 3, 0, 2, 0); }},
        {"sceGnmSetVgtControl", [](u32* b) { return sceGnmSetVgtControl(b, 3, 0, 0, 2); }},
        {"sceGnmSetVgtControl", [](u32* b) { return sceGnmSetVgtControl(b, 4, 0, 0, 0); }},
        {"sceGnmSetVgtControl", [](u32*) { return sceGnmSetVgtControl(nullptr, 3, 0, 0, 0); }},
        {"sceGnmResetVgtControl", [](u32* b) { return sceGnmResetVgtControl(b, 2); }},
        {"sceGnmResetVgtControl", [](u32*) { return sceGnmResetVgtControl(nullptr, 3); }},
    };
    fake_video_out = {};
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandBuffer buffer(32);
        s32 result = 0;
        EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data()); }),
                  std::vector<std::string>{Called(c.name)});
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(buffer.Untouched());
    }
    EXPECT_EQ(fake_video_out.calls, 0) << "refused before asking video out";
}

TEST(GnmWaits, FlipDoneWaitsForTheDisplayBufferLabelToReadZero) {
    fake_video_out = {};
    CommandBuffer buffer(10);
    ASSERT_EQ(sceGnmInsertWaitFlipDone(buffer.data(), 7, 1, 3), 0);
    const u64 label = reinterpret_cast<u64>(&fake_video_out.labels[3]);
    // 0x13 is function 3, equal, with bit 4 set for memory instead of a register. The label's
    // address follows in two halves, then the reference 0, a full mask and the poll interval.
    ExpectGolden(buffer, {0xC0053C00, 0x13, static_cast<u32>(label), static_cast<u32>(label >> 32),
                          0, 0xFFFFFFFF, 0xA});
    EXPECT_TRUE(buffer.UntouchedFrom(7));
    ExpectWholePackets(buffer, 7);
    EXPECT_EQ(fake_video_out.last_handle, 1);

    const AmdGpu::PM4CmdWaitRegMem wait(buffer.data());
    EXPECT_TRUE(wait.IsMemorySpace());
    EXPECT_EQ(wait.PollAddress(), label);
    EXPECT_TRUE(wait.TestValue(0));
    EXPECT_FALSE(wait.TestValue(1));
}

TEST(GnmWaits, AFailedLabelQueryIsTheAssertionStop) {
    orvex::test::ExpectGpuStops(
        {{"label query answers 0",
          [] {
              // The label address is still filled in here, so the stop rests on the answer 0
              // alone.
              fake_video_out.result = 0;
              CommandBuffer buffer(7);
              sceGnmInsertWaitFlipDone(buffer.data(), 7, 1, 0);
          },
          "Assertion Failed!\nsceVideoOutGetBufferLabelAddress call failed"}});
}

TEST(GnmWaits, ComputeWaitsOnRegistersBelow0x10000AndMemoryAbove) {
    // The whole 64-bit address is compared with 0x10000. Below it the control word is the bare
    // function and the address stays as given, 0xFFFF included. From there on 0x10 is added and
    // the low two bits are cleared, so 0x10002 becomes 0x10000.
    struct WaitCase {
        u64 address;
        u32 function;
        u32 control;
        u32 address_lo;
        u32 address_hi;
    };
    // The last row's low half alone would pass for a register. Its function is cut to three bits:
    // 0xC & 7 = 4, and 4 + 0x10 = 0x14. By the same cut 15 counts as 7, which the refusals turn
    // away.
    for (const WaitCase& c :
         {WaitCase{0xFFFF, 3, 3, 0xFFFF, 0}, WaitCase{0x10002, 5, 0x15, 0x10000, 0},
          WaitCase{0x12'3456'789B, 0, 0x10, 0x34567898, 0x12}, WaitCase{0x1234, 6, 6, 0x1234, 0},
          WaitCase{0x8000'0000'1234, 0xC, 0x14, 0x1234, 0x8000}}) {
        SCOPED_TRACE(c.address);
        CommandBuffer buffer(16);
        s32 result = -2;
        EXPECT_EQ(LoggedBy([&] {
                      result = sceGnmComputeWaitOnAddress(buffer.data(), 14, c.address, 0xF0F0,
                                                          c.function, 0x55);
                  }),
                  std::vector<std::string>{Called("sceGnmComputeWaitOnAddress")});
        EXPECT_EQ(result, 0);
        // A no-op of 4 dwords, the wait of 7 and a no-op of 3 make up the 14. `Keep` marks words
        // the builder leaves unwritten. The reference precedes the mask here, although the call
        // takes the mask first.
        ExpectGolden(buffer, {0xC0021000, 0, Keep, Keep, 0xC0053C00, c.control, c.address_lo,
                              c.address_hi, 0x55, 0xF0F0, 0xA, 0xC0011000, 0, Keep});
        EXPECT_TRUE(buffer.UntouchedFrom(14));
        ExpectWholePackets(buffer, 14);
    }
}

TEST(GnmVgtControl, SetAndResetWriteThePrimitiveGroupRegister) {
    // The group size less one fills the low bits and the partial flag is bit 16: 127 with the flag
    // gives 0x7F + 0x10000 = 0x1007F.
    struct VgtCase {
        u32 group_minus_one;
        u32 partial;
        u32 switch_on_eop;
        u32 value;
    };
    for (const VgtCase& c :
         {VgtCase{255, 1, 1, 0x100FF}, VgtCase{0, 0, 0, 0}, VgtCase{127, 1, 0, 0x1007F}}) {
        CommandBuffer buffer(4);
        ASSERT_EQ(
            sceGnmSetVgtControl(buffer.data(), 3, c.group_minus_one, c.partial, c.switch_on_eop),
            0);
        ExpectGolden(buffer, {0xC0016900, 0x2AA, c.value, Keep});
    }
    CommandBuffer reset(4);
    ASSERT_EQ(sceGnmResetVgtControl(reset.data(), 3), 0);
    ExpectGolden(reset, {0xC0016900, 0x2AA, 0xFF, Keep});
}

TEST(GnmQueries, TessellationRingAndComputeUnitMask) {
    EXPECT_EQ(
        LoggedBy(
            [] { EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u); }),
        std::vector<std::string>{Called("sceGnmGetTheTessellationFactorRingBufferBaseAddress")});
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);

    s32 mask = 0;
    // The line prints the mask in decimal, 0x3F as 63. The first argument shows neither there nor
    // in the answer.
    EXPECT_EQ(LoggedBy([&] { mask = sceGnmLogicalCuMaskToPhysicalCuMask(0xDEAD, 0x3F); }),
              std::vector<std::string>{
                  "<Info> sceGnmLogicalCuMaskToPhysicalCuMask: called, logical_cu_mask: 63"});
    EXPECT_EQ(mask, 0x3F);
}

} // namespace
