// Submission and flip against a recording command processor: the argument checks, the default
// state once per frame, the flip request rewritten by variant, refused flips, the gate that holds
// work back after a busy frame end until GpuIdle, and the pause gate in front of it all.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <sys/mman.h>

#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/platform.h"
#include "runtime/pause.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"
#include "tests/core/libraries/gnmdriver/submit_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/gpu_stop.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

constexpr s32 InvalidArgument = static_cast<s32>(0x80D11000);
// Count field 0x3E plus 2 makes this Nop 64 dwords long, the size of the request area it heads.
constexpr u32 FlipRequestHeader = 0xC03E1000;
constexpr u32 FlipMarker = 0x68750776;
constexpr u32 Variant(u32 v) {
    // FlipMarker is the value directly below variant 0, so Variant(0) is 0x68750777 and
    // Variant(11) is 0x68750782.
    return 0x68750777 + v;
}

// Long enough for the blocked thread to have reached its wait if it were going to pass it.
constexpr auto BlockedWait = std::chrono::milliseconds(50);

// The "<Error> function: message" lines `call` logs.
template <typename Call>
std::vector<std::string> ErrorsOf(Call&& call) {
    std::vector<std::string> errors;
    // The lines are moved out of the temporary that LoggedBy returns, which lives until the loop
    // ends. Lines without the Error tag, such as the ones that record the call, are dropped, so an
    // empty result means no error and not an empty log.
    for (std::string& line : LoggedBy(call)) {
        if (line.starts_with("<Error>")) {
            errors.push_back(std::move(line));
        }
    }
    return errors;
}

// The tests call sceGnmSubmitCommandBuffers, but its errors are reported under the ForWorkload
// name, and the flip entry point does likewise. Expected lines therefore carry the longer name.
std::string PlainError(const std::string& message) {
    return "<Error> sceGnmSubmitCommandBuffersForWorkload: " + message;
}
std::string FlipError(const std::string& message) {
    return "<Error> sceGnmSubmitAndFlipCommandBuffersForWorkload: " + message;
}

void SignalGpuIdle() {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::GpuIdle);
}

// ---- Argument checks ----------------------------------------------------------------------------

struct ValidationCase {
    const char* name;
    bool flip;
    u32 count;
    // False passes a null array pointer. That differs from null_dcb, which passes a valid array
    // with one null entry.
    bool dcb_addrs;
    std::optional<std::vector<u32>> dcb_sizes;
    bool ccb_addrs;
    std::optional<std::vector<u32>> ccb_sizes;
    s32 result;
    std::vector<std::string> errors;
    // Dwords of the submitted DCB (the default state comes first); none when refused.
    std::optional<std::vector<u32>> submitted_words;
    // An address entry the game left null.
    int null_dcb = -1, null_ccb = -1;
};

TEST_F(SubmitTest, ArgumentsAreCheckedBeforeAnythingIsSubmitted) {
    // The first DCB holds the largest size the checks take: every byte submitted is readable.
    static u32 dcb0[0x100000], dcb1[4], ccb0[4], ccb1[4];
    u32* dcbs[] = {dcb0, dcb1};
    u32* ccbs[] = {ccb0, ccb1};
    const std::string too_big = "is limited to (2*20)-1 DWORDS";
    // The limit applies to bytes: 0x3FFFFC bytes are 0xFFFFF dwords, the largest size accepted,
    // and one byte more is refused although it would give the same number of whole dwords. Three
    // bytes of CCB count as no words, so a null address is accepted there. The flip form needs
    // room for its 64-dword request, so 252 bytes, 63 dwords, are too few. Each refused row
    // expects exactly one Error line.
    const std::vector<ValidationCase> cases = {
        {"one 4-byte DCB", false, 1, true, {{4}}, false, {}, 0, {}, {{1}}},
        {"largest DCB", false, 1, true, {{0x3FFFFC}}, false, {}, 0, {}, {{0xFFFFF}}},
        {"DCB one byte too large", false, 1, true, {{0x3FFFFD}}, false, {}, InvalidArgument,
         {PlainError("dcbSizesInBytes[0] (4194301) " + too_big)}, {}},
        {"null second DCB", false, 2, true, {{8, 0}}, false, {}, InvalidArgument,
         {PlainError("Submitting a null DCB 1")}, {}},
        {"CCB too large", false, 2, true, {{8, 8}}, true, {{4, 0x3FFFFD}}, InvalidArgument,
         {PlainError("ccbSizesInBytes[1] (4194301) " + too_big)}, {}},
        {"no DCB addresses", false, 1, false, {{4}}, false, {}, InvalidArgument,
         {PlainError("dcbGpuAddrs and dcbSizesInBytes must not be NULL")}, {}},
        {"no DCB sizes", false, 1, true, {}, false, {}, InvalidArgument,
         {PlainError("dcbGpuAddrs and dcbSizesInBytes must not be NULL")}, {}},
        {"CCB sizes without addresses", false, 1, true, {{4}}, false, {{4}}, InvalidArgument,
         {PlainError("ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL")}, {}},
        {"no buffers", false, 0, true, {{4}}, false, {}, 0, {}, {{}}},
        {"flip without DCB addresses", true, 1, false, {{256}}, false, {}, InvalidArgument,
         {FlipError("dcbGpuAddrs must not be NULL")}, {}},
        {"flip without DCB sizes", true, 1, true, {}, false, {}, InvalidArgument,
         {FlipError("dcbSizesInBytes must not be NULL")}, {}},
        {"flip with CCB sizes without addresses", true, 1, true, {{256}}, false, {{4}},
         InvalidArgument,
         {FlipError("ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL")}, {}},
        {"flip without buffers", true, 0, true, {{256}}, false, {}, InvalidArgument,
         {FlipError("Submit and flip needs at least one DCB for the flip request")}, {}},
        {"flip in a DCB of 63 dwords", true, 1, true, {{252}}, false, {}, InvalidArgument,
         {FlipError("DCB 0 of 63 dwords cannot hold the 64-dword flip request")}, {}},
        {"flip DCB too large", true, 1, true, {{0x3FFFFD}}, false, {}, InvalidArgument,
         {FlipError("dcbSizesInBytes[0] (4194301) " + too_big)}, {}},
        {"null second DCB address", false, 2, true, {{8, 8}}, false, {}, InvalidArgument,
         {PlainError("dcbGpuAddrs[1] is NULL for a DCB of 8 bytes")}, {}, 1},
        {"null CCB address with words", false, 2, true, {{8, 8}}, true, {{4, 4}}, InvalidArgument,
         {PlainError("ccbGpuAddrs[1] is NULL for a CCB of 4 bytes")}, {}, -1, 1},
        {"null CCB address without words", false, 1, true, {{4}}, true, {{3}}, 0, {}, {{1}}, -1, 0},
        {"flip from a null DCB address", true, 1, true, {{256}}, false, {}, InvalidArgument,
         {FlipError("dcbGpuAddrs[0] is NULL for a DCB of 256 bytes")}, {}, 0},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        u32* dcbs_given[] = {dcbs[0], dcbs[1]};
        u32* ccbs_given[] = {ccbs[0], ccbs[1]};
        if (c.null_dcb >= 0) dcbs_given[c.null_dcb] = nullptr;
        if (c.null_ccb >= 0) ccbs_given[c.null_ccb] = nullptr;
        u32* const* const dcb_addrs = c.dcb_addrs ? dcbs_given : nullptr;
        const u32* const dcb_sizes = c.dcb_sizes ? c.dcb_sizes->data() : nullptr;
        u32* const* const ccb_addrs = c.ccb_addrs ? ccbs_given : nullptr;
        const u32* const ccb_sizes = c.ccb_sizes ? c.ccb_sizes->data() : nullptr;
        s32 result = -1;
        const std::vector<std::string> errors = ErrorsOf([&] {
            result = c.flip ? sceGnmSubmitAndFlipCommandBuffers(c.count, dcb_addrs, dcb_sizes,
                                                                ccb_addrs, ccb_sizes, 1, 0, 0, 0)
                            : sceGnmSubmitCommandBuffers(c.count, dcb_addrs, dcb_sizes, ccb_addrs,
                                                         ccb_sizes);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(errors, c.errors);
        std::vector<std::string> expected;
        if (c.submitted_words) {
            expected.push_back(Gfx(DefaultHardwareState(sdk_version)));
            // Only dcb0 is looked for, so a row that expects success can submit one DCB at most;
            // the rows with two DCBs are all refusals.
            for (const u32 words : *c.submitted_words) {
                expected.push_back(Gfx(dcb0, words));
            }
        }
        EXPECT_EQ(Calls().Take(), expected);
        // Ends the frame, so the next accepted submission brings the default state again; without
        // it the expected list would be right only for the first such row. The Done it records is
        // then thrown away.
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        Calls().Take();
    }
}

// A DCB or CCB in memory nothing may read is refused with an Error line naming it: the command
// processor would fault on it on its own thread.
TEST_F(SubmitTest, BuffersInUnmappedMemoryAreRefused) {
    static u32 dcb[64];
    constexpr u64 Page = 4096;
    u8* const area = static_cast<u8*>(
        mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // Only the second page loses access. That gives one address that cannot be read at all and
    // one, 8 bytes before the boundary, where a 16-byte buffer starts readable and ends in the
    // closed page. A check of the first byte alone would let the second kind through.
    ASSERT_EQ(mprotect(area + Page, Page, PROT_NONE), 0);
    u32* const unmapped = reinterpret_cast<u32*>(area + Page);
    u32* const across = reinterpret_cast<u32*>(area + Page - 8); // 8 readable bytes, then none
    const auto address = [](const u32* p) { return reinterpret_cast<u64>(p); };
    struct Case {
        const char* name;
        bool flip;
        u32* dcb;
        u32 dcb_bytes;
        u32* ccb;
        std::string error;
    };
    const Case cases[] = {
        {"DCB in unmapped memory", false, unmapped, 16, nullptr,
         PlainError(fmt::format("dcbGpuAddrs[0] = {:#x} names 16 bytes of unmapped guest memory",
                                address(unmapped)))},
        {"DCB running into unmapped memory", false, across, 16, nullptr,
         PlainError(fmt::format("dcbGpuAddrs[0] = {:#x} names 16 bytes of unmapped guest memory",
                                address(across)))},
        {"CCB in unmapped memory", false, dcb, 16, unmapped,
         PlainError(fmt::format("ccbGpuAddrs[0] = {:#x} names 16 bytes of unmapped guest memory",
                                address(unmapped)))},
        {"flip DCB in unmapped memory", true, unmapped, 256, nullptr,
         FlipError(fmt::format("dcbGpuAddrs[0] = {:#x} names 256 bytes of unmapped guest memory",
                               address(unmapped)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32* dcbs[] = {c.dcb};
        u32* ccbs[] = {c.ccb};
        const u32 dcb_sizes[] = {c.dcb_bytes};
        const u32 ccb_sizes[] = {16};
        u32* const* const ccb_addrs = c.ccb != nullptr ? ccbs : nullptr;
        const u32* const ccb_bytes = c.ccb != nullptr ? ccb_sizes : nullptr;
        s32 result = -1;
        const std::vector<std::string> errors = ErrorsOf([&] {
            result = c.flip ? sceGnmSubmitAndFlipCommandBuffers(1, dcbs, dcb_sizes, ccb_addrs,
                                                                ccb_bytes, 1, 0, 0, 0)
                            : sceGnmSubmitCommandBuffers(1, dcbs, dcb_sizes, ccb_addrs, ccb_bytes);
        });
        EXPECT_EQ(result, InvalidArgument);
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        // The empty list also rules out the default state: the buffers are checked before anything
        // at all goes to the processor, even when the DCB is readable and only its CCB is not.
        EXPECT_EQ(Calls().Take(), std::vector<std::string>{}) << "nothing was submitted";
    }
    munmap(area, 2 * Page);
}

// ---- Default state and buffer pairs -------------------------------------------------------------

TEST_F(SubmitTest, TheDefaultStateOfTheGamesSdkGoesFirstOncePerFrame) {
    struct Generation {
        u32 sdk_version;
        std::span<const u32> state;
    };
    static u32 dcb[2];
    u32* dcbs[] = {dcb};
    const u32 sizes[] = {8};
    const u32 registered = sdk_version;
    // The rows sit on both sides of each boundary: up to 0x1FFFFFF the first sequence is due, from
    // 0x2000000 the second and from 0x4000000 the third.
    for (const Generation& g : {Generation{0, InitSequence}, Generation{0x1FFFFFF, InitSequence},
                                Generation{0x2000000, InitSequence200},
                                Generation{0x3FFFFFF, InitSequence200},
                                Generation{0x4000000, InitSequence350}}) {
        SCOPED_TRACE(fmt::format("SDK {:#x}", g.sdk_version));
        sdk_version = g.sdk_version;
        // Two submissions in the first frame and one in the second: the state has to appear once
        // in each frame, ahead of the game's first DCB. The last sceGnmSubmitDone closes the
        // second frame, so the next generation starts with a state that is due.
        ASSERT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
        ASSERT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        ASSERT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        EXPECT_EQ(Calls().Take(), (std::vector<std::string>{Gfx(g.state), Gfx(dcb, 2), Gfx(dcb, 2),
                                                            "Done", Gfx(g.state), Gfx(dcb, 2),
                                                            "Done"}));
    }
    sdk_version = registered;
}

TEST_F(SubmitTest, EachDcbGoesWithItsCcbInArrayOrder) {
    static u32 dcb0[4], dcb1[4], ccb0[4];
    u32* dcbs[] = {dcb0, dcb1};
    u32* ccbs[] = {ccb0, nullptr};
    // 15 bytes come out as 3 whole dwords, the odd 3 bytes dropped. ccbs[1] is null with size 0,
    // which is accepted, and dcb1 then goes alone.
    const u32 dcb_sizes[] = {8, 15};
    const u32 ccb_sizes[] = {16, 0};
    ASSERT_EQ(sceGnmSubmitCommandBuffers(2, dcbs, dcb_sizes, ccbs, ccb_sizes), 0);
    // Without a CCB size array the address still goes along, with 0 words. The default state is
    // not expected a second time, as no frame end lies between the calls.
    ASSERT_EQ(sceGnmSubmitCommandBuffers(2, dcbs, dcb_sizes, ccbs, nullptr), 0);
    EXPECT_EQ(Calls().Take(), (std::vector<std::string>{
                                  Gfx(DefaultHardwareState(sdk_version)), Gfx(dcb0, 2, ccb0, 4),
                                  Gfx(dcb1, 3), Gfx(dcb0, 2, ccb0, 0), Gfx(dcb1, 3)}));
}

// ---- The flip request ---------------------------------------------------------------------------

// A DCB of 16 dwords of the game's work and the 64-dword flip request, the rest of it canaries.
struct FlipBuffer {
    // The request has to be the last 64 dwords of the DCB, so the whole buffer is 80 dwords or 320
    // bytes. The dwords before Start stand for other packets and must come through a flip
    // unchanged.
    static constexpr u32 Start = 16;

    FlipBuffer(u32 variant, u32 address_lo, u32 address_hi, u32 value, u32 event, u32 cache)
        : dcb(Start + 64) {
        u32* const p = dcb.data() + Start;
        p[0] = FlipRequestHeader;
        p[1] = variant;
        p[2] = address_lo;
        p[3] = address_hi;
        p[4] = value;
        p[5] = event;
        p[6] = cache;
    }
    u32* data() {
        return dcb.data();
    }
    u32 bytes() const {
        return static_cast<u32>(dcb.words.size() * 4);
    }
    // A copy, so that dword numbers start at the request and not at the DCB. It shows the state at
    // the moment of the call, so take it after the submission to see the rewrite.
    CommandBuffer Request() const {
        CommandBuffer request(64);
        std::copy_n(dcb.words.begin() + Start, 64, request.words.begin());
        return request;
    }

    CommandBuffer dcb;
};

// The flip request rewritten: the label write, then the variant's `tail` from p[5] with the words
// in between kept, and `end` at the end of the area.
std::vector<u32> Rewritten(u64 label, std::vector<u32> tail, std::vector<u32> end = {}) {
    std::vector<u32> words = {0xC0033700, 0x500, static_cast<u32>(label),
                              static_cast<u32>(label >> 32), 1};
    words.insert(words.end(), tail.begin(), tail.end());
    // The padding runs up to where `end` begins. With the five-dword `end` of variant 1, dwords 7
    // to 58 are Keep and the packet fills 59 to 63; the Nop header 0xC0341000 spans 54 dwords from
    // dword 5 and meets it there. With a six-dword `end` the Nop is 53 long, and with none it is
    // 59 and reaches the end of the area.
    words.resize(64 - end.size(), Keep);
    words.insert(words.end(), end.begin(), end.end());
    return words;
}

TEST_F(SubmitTest, FlipRequestsBecomeTheLabelWriteAndTheVariantsPackets) {
    const u64 label = reinterpret_cast<u64>(&VideoOut().labels[3]);
    // The bits above the low six are all set in both words, so a rewrite that fails to mask them
    // gives a wrong result. 0xFFFFFFC4 leaves 4 and 0xFFFFFFE5 leaves 0x25, which makes
    // event_control 0x4 + 0x25000 + 0x500 = 0x25504.
    const u32 event = 0xFFFFFFC4;  // event type 4 in the low 6 bits
    const u32 cache = 0xFFFFFFE5;  // cache action 0x25
    const u32 event_control = 0x04 + (0x25 << 12) + 0x500;
    struct FlipCase {
        const char* name;
        u32 variant;
        u32 address_lo;
        std::vector<u32> golden;
    };
    const std::vector<u32> no_marker = Rewritten(label, {0xC0391000, 0});
    // Addresses are treated differently by variant. Variant 1 writes the high dword 0xABCD0012 in
    // full, while variants 9 and 10 are given 0x2007: 10 rounds it down to 0x2004 and keeps only
    // the low 16 bits of the high dword, 0x0012, below 0x22000000, and 9 has no address in its
    // packet. Since the label write lands on dwords 0 to 4 of the request, the address and value
    // have to be read out before it is laid down.
    const std::vector<FlipCase> cases = {
        {"0: flip marker", Variant(0), 0x2000, Rewritten(label, {0xC0391000, FlipMarker})},
        {"1: flip marker, then the game's write", Variant(1), 0x2000,
         Rewritten(label, {0xC0341000, FlipMarker}, {0xC0033700, 0x500, 0x2000, 0xABCD0012, 0x55})},
        {"9: flip marker, then an end-of-pipe interrupt", Variant(9), 0x2007,
         Rewritten(label, {0xC0331000, FlipMarker},
                   {0xC0044700, event_control, 0, 0x01000000, 0, 0})},
        {"10: flip marker, then an end-of-pipe write and interrupt", Variant(10), 0x2007,
         Rewritten(label, {0xC0331000, FlipMarker},
                   {0xC0044700, event_control, 0x2004, 0x22000012, 0x55, 0})},
        {"2", Variant(2), 0x2000, no_marker},
        {"5", Variant(5), 0x2000, no_marker},
        {"8", Variant(8), 0x2000, no_marker},
        {"11", Variant(11), 0x2000, no_marker},
        {"below the variants", 0x12345678, 0x2000, no_marker},
    };
    for (const FlipCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlipBuffer buffer(c.variant, c.address_lo, 0xABCD0012, 0x55, event, cache);
        u32* dcbs[] = {buffer.data()};
        const u32 sizes[] = {buffer.bytes()};
        ASSERT_EQ(sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 3, 1, 77),
                  0);
        ExpectGolden(buffer.Request(), c.golden);
        ExpectWholePackets(buffer.Request(), 64);
        EXPECT_TRUE(std::all_of(buffer.dcb.words.begin(), buffer.dcb.words.begin() + 16,
                                [](u32 word) { return word == Keep; }))
            << "the game's packets before the request stay";
        // The flip is requested before the default state and the DCB go out. That order lets a
        // refused flip stop the submission with nothing sent. The DCB counts 80 dwords, the
        // request area included.
        EXPECT_EQ(Calls().Take(), (std::vector<std::string>{
                                      Flip(1, 3, 1, 77), Gfx(DefaultHardwareState(sdk_version)),
                                      Gfx(buffer.data(), 80)}));
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        Calls().Take();
    }
}

TEST_F(SubmitTest, TheLastDisplayBufferHasTheLastLabel) {
    FlipBuffer buffer(Variant(0), 0, 0, 0, 0, 0);
    u32* dcbs[] = {buffer.data()};
    const u32 sizes[] = {buffer.bytes()};
    ASSERT_EQ(sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 15, 0, 0), 0);
    // Index 15 is accepted here and 16 is refused in the next test, which fixes the number of
    // labels at sixteen. Dwords 2 and 3 of the rewritten request are the label's address, low half
    // first.
    const u64 label = reinterpret_cast<u64>(&VideoOut().labels[15]);
    EXPECT_EQ(buffer.Request()[2], static_cast<u32>(label));
    EXPECT_EQ(buffer.Request()[3], static_cast<u32>(label >> 32));
}

TEST_F(SubmitTest, ARefusedFlipLeavesTheBufferAsItWasAndSubmitsNothing) {
    struct RefusalCase {
        const char* name;
        s32 video_out_answer;
        u32 buffer_index;
        s32 result;
        std::vector<std::string> calls;
    };
    for (const RefusalCase& c : {
             // The two refusals come from different places. With the port closed, video out is
             // asked, its answer is passed on unchanged and the Flip call is recorded. Index 16
             // never gets that far: video out would answer 0, but the result is 0x8029000A and no
             // call is recorded.
             RefusalCase{"port not open", static_cast<s32>(0x8029000B), 3,
                         static_cast<s32>(0x8029000B), {Flip(2, 3, 1, 5)}},
             RefusalCase{"buffer 16, past the labels", 0, 16, static_cast<s32>(0x8029000A), {}},
         }) {
        SCOPED_TRACE(c.name);
        VideoOut().flip_result = c.video_out_answer;
        FlipBuffer buffer(Variant(0), 0, 0, 0, 0, 0);
        const CommandBuffer before = buffer.dcb;
        u32* dcbs[] = {buffer.data()};
        const u32 sizes[] = {buffer.bytes()};
        s32 result = 0;
        EXPECT_EQ(ErrorsOf([&] {
                      result = sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr,
                                                                 2, c.buffer_index, 1, 5);
                  }),
                  std::vector<std::string>{FlipError("Flip request failed")});
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buffer.dcb.words, before.words);
        EXPECT_EQ(Calls().Take(), c.calls);
    }
}

TEST_F(SubmitTest, AMalformedFlipRequestIsTheAssertionStop) {
    const auto flip = [](u32 header, u32 variant, u32 address_lo, u32 buffer_index) {
        FlipBuffer buffer(variant, address_lo, 0, 0, 0, 0);
        buffer.dcb[FlipBuffer::Start] = header;
        u32* dcbs[] = {buffer.data()};
        const u32 sizes[] = {buffer.bytes()};
        sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, buffer_index, 0, 0);
    };
    // Each row differs from a valid request in one respect. The header 0xC03D1000 makes a packet
    // one dword shorter than the expected 64, 0x2002 is not a multiple of 4, and 0xFFFFFFFF is the
    // index -1 seen as unsigned. Unlike the refusals above, these cases have no return value to
    // look at.
    orvex::test::ExpectGpuStops({
        {"no request at the end of the DCB",
         [&] { flip(0xC03D1000, Variant(0), 0, 0); },
         "Assertion Failed!\nCan't find `prepareFlip` packet"},
        {"variant 1 to an unaligned address",
         [&] { flip(FlipRequestHeader, Variant(1), 0x2002, 0); },
         "Assertion Failed!\nInvalid flip packet"},
        {"the blank-flip index", [&] { flip(FlipRequestHeader, Variant(0), 0, 0xFFFFFFFF); },
         "Assertion Failed!\nInvalid VO buffer index"},
        {"label query refused",
         [&] {
             VideoOut().label_result = 0;
             flip(FlipRequestHeader, Variant(0), 0, 0);
         },
         "Assertion Failed!\nsceVideoOutGetBufferLabelAddress call failed"},
    });
}

// ---- The gates ----------------------------------------------------------------------------------

TEST_F(SubmitTest, ABusyFrameEndHoldsEverySubmissionBackUntilGpuIdle) {
    static u32 dcb[4];
    alignas(256) static u32 ring[0x40];
    u32* dcbs[] = {dcb};
    const u32 sizes[] = {16};
    u32 read_ptr = 0;
    // The returned id, 1, is the one the doorbell names below, so the assertion also guards that
    // call.
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, reinterpret_cast<u64>(ring), 0x40, &read_ptr), 1);

    // sceGnmSubmitDone goes by this answer, so it has to be set first. A busy GPU at a frame end
    // closes the gate for later calls; the frame end itself still returns 0 and is recorded.
    gpu.idle = [] { return false; };
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
        EXPECT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
        ++finished;
    });
    callers.emplace_back([&] {
        sceGnmDingDong(1, 0x10);
        ++finished;
    });
    callers.emplace_back([&] {
        EXPECT_EQ(sceGnmSubmitDone(), 0);
        ++finished;
    });
    std::this_thread::sleep_for(BlockedWait);
    EXPECT_EQ(finished.load(), 0);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{"Done"});

    // Idle has to turn true before the signal. The third thread runs a frame end once it is let
    // through, and a busy answer there would close the gate again, which could leave the other
    // threads waiting and the joins stuck.
    gpu.idle = [] { return true; };
    SignalGpuIdle();
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    std::vector<std::string> calls = Calls().Take();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls.size(), 4u)
        << "the doorbell, the frame end, and a submission after the default state, in any order";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Done"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Gfx(dcb, 4)), 1);
}

TEST_F(SubmitTest, AnIdleFrameEndLeavesSubmissionsOpen) {
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{"Done"});
}

// The command processor's own idle answer: work not yet retired counts as busy, unless
// ORVEX_WORK_RETIRED is off. The switch is read once per process, so each case runs in its own.
TEST_F(SubmitTest, WorkNotYetRetiredOnTheGpuCountsAsBusy) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_WORK_RETIRED", std::nullopt}})) {
        return;
    }
    // Swaps the test's fixed answer for the command processor's own, while no GPU thread takes
    // part in the case; that is why the flag and the signal are set by hand.
    gpu.idle = [] { return liverpool->IsGpuIdle(); };
    liverpool->all_work_retired = false;
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);
    // Set before the signal, in the order a GPU would retire its work and then report idle. The
    // gate is read straight after, so the signal has to take effect before it returns.
    liverpool->all_work_retired = true;
    SignalGpuIdle();
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
}

TEST_F(SubmitTest, WorkNotYetRetiredDoesNotCountWhenTheSwitchIsOff) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_WORK_RETIRED", "0"}})) {
        return;
    }
    gpu.idle = [] { return liverpool->IsGpuIdle(); };
    liverpool->all_work_retired = false;
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{"Done"});
    liverpool->all_work_retired = true;
}

// With the real command processor behind the calls, its GPU thread's GpuIdle opens the gate (the
// work-retired switch on, as by default).
TEST_F(SubmitTest, TheCommandProcessorsGpuIdleOpensTheGate) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_WORK_RETIRED", std::nullopt}})) {
        return;
    }
    std::atomic<int> idle_signals{0};
    auto* const irq = Common::Singleton<Platform::IrqController>::Instance();
    // Registered before any frame end so that neither signal is missed. The handler writes to a
    // local variable, and &idle_signals is also the key that Unregister needs to remove it before
    // that variable goes away.
    irq->Register(Platform::InterruptId::GpuIdle, [&](Platform::InterruptId) { ++idle_signals; },
                  &idle_signals);
    BindCommandProcessor(&LiverpoolCalls());
    liverpool->all_work_retired = false;
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    // The frame end wakes the GPU thread, which retires and signals GpuIdle; the next frame end
    // waits for that and finds the GPU idle.
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_TRUE(liverpool->all_work_retired.load());
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    // The second frame end brings a second pass: its GpuIdle must not reach the next case's gate.
    for (int waited_ms = 0; idle_signals.load() < 2 && waited_ms < 30'000; ++waited_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached also when the wait runs out, after at least 30 seconds; the count below then reports
    // it.
    irq->Unregister(Platform::InterruptId::GpuIdle, &idle_signals);
    EXPECT_EQ(idle_signals.load(), 2);
}

TEST_F(SubmitTest, APausedGameWaitsBeforeItsFlipIsLookedAt) {
    orvex::test::TempDir control;
    ASSERT_TRUE(runtime_pause_configure(control.path().c_str()));
    // The pause state changes only when the request file is polled, so each write is followed by a
    // poll. The number in the file goes up with each request.
    control.Write("request", "1 pause\n");
    runtime_pause_poll();
    ASSERT_EQ(runtime_pause_active(), 1);

    std::atomic<bool> finished{false};
    s32 result = 0;
    std::thread game([&] {
        // These arguments are refused at once by the checks. If they were looked at before the
        // pause, the thread would finish within the wait, so a thread that is still blocked shows
        // which gate comes first.
        result =
            sceGnmSubmitAndFlipCommandBuffers(0, nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 0);
        finished = true;
    });
    std::this_thread::sleep_for(BlockedWait);
    EXPECT_FALSE(finished.load());

    control.Write("request", "2 resume\n");
    runtime_pause_poll();
    // The join makes the plain `result` readable here; only `finished` is atomic, as it is read
    // while the thread runs.
    game.join();
    EXPECT_EQ(result, InvalidArgument);
}

} // namespace
