// The guest calls of video out: the registration rows, the port's open and close, the records the
// calls read and write, and each call's refusals.
#include <cstring>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel.h"
#include "core/loader/symbols_resolver.h"
#include "tests/core/libraries/videoout/videoout_test_support.h"

using namespace Libraries::VideoOut;
using namespace VideoOutTest;

namespace {

// Turns a function of any signature into the untyped address that the registration rows hold, so
// both can be compared.
template <typename Function>
const void* Fn(Function* function) {
    return reinterpret_cast<const void*>(function);
}

TEST(VideoOutRegistration, TheThirtyRowsComeInOrderAndMakeADriver) {
    // Order matters, as the rows are compared by index. Three functions appear under two ids each:
    // sceVideoOutAddVblankEvent in rows 5 and 10, sceVideoOutGetResolutionStatus in rows 8 and 9,
    // and sceVideoOutGetVblankStatus in rows 16 and 17.
    const std::vector<std::pair<const char*, const void*>> golden = {
        {"SbU3dwp80lQ", Fn(sceVideoOutGetFlipStatus)},
        {"U46NwOiJpys", Fn(sceVideoOutSubmitFlip)},
        {"w3BY+tAEiQY", Fn(sceVideoOutRegisterBuffers)},
        {"HXzjK9yI30k", Fn(sceVideoOutAddFlipEvent)},
        {"Xru92wHJRmg", Fn(sceVideoOutAddVblankEvent)},
        {"CBiu4mCE1DA", Fn(sceVideoOutSetFlipRate)},
        {"i6-sR91Wt-4", Fn(sceVideoOutSetBufferAttribute)},
        {"6kPnj51T62Y", Fn(sceVideoOutGetResolutionStatus)},
        {"8XGijEoThE0", Fn(sceVideoOutGetResolutionStatus)},
        {"Ek+VR4lcJQI", Fn(sceVideoOutAddVblankEvent)},
        {"Up36PTk687E", Fn(sceVideoOutOpen)},
        {"zgXifHT9ErY", Fn(sceVideoOutIsFlipPending)},
        {"N5KDtkIjjJ4", Fn(sceVideoOutUnregisterBuffers)},
        {"OcQybQejHEY", Fn(sceVideoOutGetBufferLabelAddress)},
        {"uquVH4-Du78", Fn(sceVideoOutClose)},
        {"1FZBKy8HeNU", Fn(sceVideoOutGetVblankStatus)},
        {"d1AjT2uZJn0", Fn(sceVideoOutGetVblankStatus)},
        {"kGVLc3htQE8", Fn(sceVideoOutGetDeviceCapabilityInfo)},
        {"j6RaAUlaLv0", Fn(sceVideoOutWaitVblank)},
        {"U2JJtSqNKZI", Fn(sceVideoOutGetEventId)},
        {"rWUTcKdkUzQ", Fn(sceVideoOutGetEventData)},
        {"Mt4QHHkxkOc", Fn(sceVideoOutGetEventCount)},
        {"DYhhWbJSeRg", Fn(sceVideoOutColorSettingsSetGamma)},
        {"pv9CI5VC+R0", Fn(sceVideoOutAdjustColor)},
        {"-Ozn0F1AFRg", Fn(sceVideoOutDeleteFlipEvent)},
        {"oNOQn3knW6s", Fn(sceVideoOutDeleteVblankEvent)},
        {"pjkDsgxli6c", Fn(sceVideoOutModeSetAny_)},
        {"N1bEoJ4SRw4", Fn(sceVideoOutConfigureOutputMode_)},
        {"MTxxrOCeSig", Fn(sceVideoOutSetWindowModeMargins)},
        {"IOdgHlCGU-k", Fn(sceVideoOutSubmitChangeBufferAttribute)},
    };
    const auto rows = VideoOutExports();
    // The size is settled first, so the loop can index `golden` by the row number.
    ASSERT_EQ(rows.size(), golden.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_STREQ(rows[i].nid, golden[i].first) << "row " << i + 1;
        EXPECT_EQ(rows[i].function, golden[i].second) << golden[i].first;
        EXPECT_STREQ(rows[i].library, "libSceVideoOut");
        EXPECT_STREQ(rows[i].module, "libSceVideoOut");
    }

    // This test doesn't use the fixture, because RegisterLib itself must create the driver. The
    // command processor and the presenter are put in place before that call.
    RecordingProcessor gpu;
    Libraries::GnmDriver::BindCommandProcessor(&gpu);
    Libraries::GnmDriver::presenter = std::make_unique<RecordingPresenter>();
    // The symbol count is global, so the 30 new rows are measured as a difference.
    const size_t before = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver symbols;
    RegisterLib(&symbols);
    EXPECT_EQ(Core::Loader::SymbolCount() - before, 30u);
    EXPECT_EQ(Core::Loader::FindSymbol("Up36PTk687E"), reinterpret_cast<u64>(&sceVideoOutOpen));
    ASSERT_NE(CurrentDriver(), nullptr);
    // A successful open returns the handle, 1, and binds that port to the command processor.
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    EXPECT_EQ(gpu.BoundVideoOutPort(), CurrentDriver()->GetPort(1));
    // A driver that goes takes its port out of the command processor.
    InstallDriver(nullptr);
    EXPECT_EQ(gpu.BoundVideoOutPort(), nullptr);
    // The globals are taken down after the driver has gone, and `gpu` is unbound before it leaves
    // scope, so later tests find no pointer to it.
    Libraries::GnmDriver::presenter.reset();
    Libraries::GnmDriver::BindCommandProcessor(nullptr);
}

TEST(VideoOutFormats, NamesAndUnknownValues) {
    EXPECT_EQ(GetPixelFormatString(PixelFormat::A8R8G8B8Srgb), "A8R8G8B8Srgb");
    EXPECT_EQ(GetPixelFormatString(PixelFormat::A8B8G8R8Srgb), "A8B8G8R8Srgb");
    EXPECT_EQ(GetPixelFormatString(PixelFormat::A2R10G10B10Srgb), "A2R10G10B10Srgb");
    EXPECT_EQ(GetPixelFormatString(PixelFormat::A2R10G10B10), "A2R10G10B10");
    EXPECT_EQ(GetPixelFormatString(PixelFormat::A2R10G10B10Bt2020Pq), "A2R10G10B10Bt2020Pq");
    EXPECT_EQ(GetPixelFormatString(PixelFormat::A16R16G16B16Float), "A16R16G16B16Float");
    // A value with no name is printed as hexadecimal.
    EXPECT_EQ(GetPixelFormatString(static_cast<PixelFormat>(0x12345678)), "0x12345678");

    BufferAttribute attribute{};
    sceVideoOutSetBufferAttribute(&attribute, static_cast<PixelFormat>(0x12345678), 1, 0, 640, 480,
                                  704);
    // The six arguments land in the first six 32-bit words in the order they are passed, and the
    // last four words are zero. An unknown format is stored as given.
    const u32 words[10] = {0x12345678, 1, 0, 640, 480, 704, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&attribute, words, sizeof(words)), 0);
    // The call returns nothing, so the check for a null record is that it comes back.
    sceVideoOutSetBufferAttribute(nullptr, PixelFormat::A8R8G8B8Srgb, 0, 0, 1, 1, 1);
}

using VideoOutApi = DriverTest;

// The two refused opens leave no port bound. While the port is open a second open is busy, and
// closing it makes the same handle available again.
TEST_F(VideoOutApi, OpenRefusesASecondOpenUntilClosed) {
    EXPECT_EQ(sceVideoOutOpen(255, 0, 1, nullptr), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutOpen(255, 5, 0, nullptr), ErrorInvalidValue) << "only the main bus";
    EXPECT_EQ(gpu.BoundVideoOutPort(), nullptr);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    EXPECT_EQ(gpu.BoundVideoOutPort(), port);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), ErrorResourceBusy);
    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
}

TEST_F(VideoOutApi, CallsNeedTheirPortAndTheirPointers) {
    FlipStatus flip{};
    SceVideoOutVblankStatus vblank{};
    SceVideoOutResolutionStatus resolution{};
    u64 labels = 0;
    const BufferAttribute attribute = Attribute();
    void* addresses[1] = {reinterpret_cast<void*>(0x1000)};
    SceVideoOutColorSettings color{1.0f};
    SceVideoOutMode mode{};
    // A valid colorimetry, so that the output mode calls below can be refused for the one argument
    // each of them gets wrong.
    mode.colorimetry = ColorimetryAny;
    // Before the port opens: the calls that need an open port refuse, the others answer.
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, addresses, 1, &attribute), ErrorInvalidHandle);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), ErrorInvalidHandle);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &attribute), ErrorInvalidHandle);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), ErrorInvalidHandle);
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, &flip), 0);
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, &vblank), 0);
    // The return value is the number of labels, not a plain success code.
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, &labels), 16);

    // The port is opened before the table is built, so the refusals below come from the bad
    // argument and not from a closed port.
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    // The calls run while this array is initialised, in the order of its rows; the loop afterwards
    // just compares the stored results. A call that changes the port's state would affect the rows
    // after it.
    struct Case {
        const char* call;
        s32 result;
        s32 expected;
    } cases[] = {
        {"register, no addresses", sceVideoOutRegisterBuffers(1, 0, nullptr, 1, &attribute),
         ErrorInvalidAddress},
        {"register, no attribute", sceVideoOutRegisterBuffers(1, 0, addresses, 1, nullptr),
         ErrorInvalidAddress},
        {"register, handle 2", sceVideoOutRegisterBuffers(2, 0, addresses, 1, &attribute),
         ErrorInvalidHandle},
        {"unregister, handle 2", sceVideoOutUnregisterBuffers(2, 0), ErrorInvalidHandle},
        {"change, no attribute", sceVideoOutSubmitChangeBufferAttribute(1, 0, nullptr),
         ErrorInvalidAddress},
        {"flip, handle 2", sceVideoOutSubmitFlip(2, -1, 1, 0), ErrorInvalidHandle},
        {"pending, handle 2", sceVideoOutIsFlipPending(2), ErrorInvalidHandle},
        {"flip rate, handle 2", sceVideoOutSetFlipRate(2, 0), ErrorInvalidHandle},
        {"flip status, null", sceVideoOutGetFlipStatus(1, nullptr), ErrorInvalidAddress},
        {"flip status, handle 2", sceVideoOutGetFlipStatus(2, &flip), ErrorInvalidHandle},
        {"vblank status, null", sceVideoOutGetVblankStatus(1, nullptr), ErrorInvalidAddress},
        {"vblank status, handle 2", sceVideoOutGetVblankStatus(2, &vblank), ErrorInvalidHandle},
        {"resolution, null", sceVideoOutGetResolutionStatus(1, nullptr), ErrorInvalidAddress},
        {"resolution, handle 2", sceVideoOutGetResolutionStatus(2, &resolution),
         ErrorInvalidHandle},
        {"wait vblank, handle 2", sceVideoOutWaitVblank(2), ErrorInvalidHandle},
        {"labels, null", sceVideoOutGetBufferLabelAddress(1, nullptr), ErrorInvalidAddress},
        {"labels, handle 2", sceVideoOutGetBufferLabelAddress(2, &labels), ErrorInvalidHandle},
        {"flip event, handle 2", sceVideoOutAddFlipEvent(1, 2, nullptr), ErrorInvalidHandle},
        {"flip event, no queue", sceVideoOutAddFlipEvent(0x7FFF0000, 1, nullptr),
         ErrorInvalidEventQueue},
        {"flip event, queue past the kernel's range",
         sceVideoOutAddFlipEvent(s64{1} << 40, 1, nullptr), ErrorInvalidEventQueue},
        {"vblank event, no queue", sceVideoOutAddVblankEvent(0x7FFF0000, 1, nullptr),
         ErrorInvalidEventQueue},
        {"delete flip event, handle 2", sceVideoOutDeleteFlipEvent(1, 2), ErrorInvalidHandle},
        {"delete vblank event, no queue", sceVideoOutDeleteVblankEvent(0x7FFF0000, 1),
         ErrorInvalidEventQueue},
        {"event id, null", sceVideoOutGetEventId(nullptr), ErrorInvalidAddress},
        {"event data, null", sceVideoOutGetEventData(nullptr, nullptr), ErrorInvalidAddress},
        {"event count, null", sceVideoOutGetEventCount(nullptr), ErrorInvalidAddress},
        {"capability, null", sceVideoOutGetDeviceCapabilityInfo(1, nullptr), ErrorInvalidAddress},
        {"output mode, handle 2", sceVideoOutConfigureOutputMode_(2, 0, &mode, nullptr, 0, 0),
         ErrorInvalidHandle},
        {"output mode, reserved", sceVideoOutConfigureOutputMode_(1, 1, &mode, nullptr, 0, 0),
         ErrorInvalidValue},
        {"output mode, null", sceVideoOutConfigureOutputMode_(1, 0, nullptr, nullptr, 0, 0),
         ErrorInvalidAddress},
        {"gamma, null", sceVideoOutColorSettingsSetGamma(nullptr, 1.0f), ErrorInvalidAddress},
        {"adjust, null", sceVideoOutAdjustColor(1, nullptr), ErrorInvalidAddress},
        {"adjust, handle 2", sceVideoOutAdjustColor(2, &color), ErrorInvalidHandle},
        {"margins", sceVideoOutSetWindowModeMargins(1, 10, 20), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.call;
    }
    // This call has no result to compare; with a null record it must simply return.
    sceVideoOutModeSetAny_(nullptr, 16);
}

// Refused rates leave the stored value alone: it is still 0 after both, and changes with the
// accepted rate 2.
TEST_F(VideoOutApi, FlipRateRefusesNegativeRates) {
    EXPECT_EQ(sceVideoOutSetFlipRate(1, -1), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutSetFlipRate(1, INT32_MIN), ErrorInvalidValue);
    EXPECT_EQ(port->flip_rate.load(), 0);
    EXPECT_EQ(sceVideoOutSetFlipRate(1, 2), 0);
    EXPECT_EQ(port->flip_rate.load(), 2);
}

TEST_F(VideoOutApi, LabelAddressAndResolution) {
    u64 labels = 0;
    // The labels can be asked for before the port is opened.
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, &labels), 16);
    for (u32 i = 0; i < 16; ++i) {
        // The 16 labels lie next to each other, 8 bytes apart, so a caller can reach label i at
        // `labels` + 8 * i.
        EXPECT_EQ(labels + 8 * i, reinterpret_cast<u64>(port->BufferLabel(i)));
    }

    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    // The buffer is 4 bytes longer than the record, and its fill shows exactly which bytes the
    // call wrote.
    u8 bytes[48];
    std::memset(bytes, 0xAB, sizeof(bytes));
    ASSERT_EQ(sceVideoOutGetResolutionStatus(1, reinterpret_cast<SceVideoOutResolutionStatus*>(bytes)),
              0);
    const s32 sizes[4] = {1920, 1080, 1920, 1080};
    EXPECT_EQ(std::memcmp(bytes, sizes, sizeof(sizes)), 0);
    // The fields are copied out of the byte buffer, which need not be aligned for them: the
    // refresh value at offset 16 and the screen size at offset 24.
    u64 refresh;
    std::memcpy(&refresh, bytes + 16, 8);
    EXPECT_EQ(refresh, 3u);
    float inches;
    std::memcpy(&inches, bytes + 24, 4);
    EXPECT_EQ(inches, 50.0f);
    // Bytes 28 to 43 must be written as zeros, since the fill would otherwise still be there.
    for (int i = 28; i < 44; ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(bytes[44], 0xAB) << "44 bytes written";
}

// Both ends of the range, 0.1 and 2.0, are accepted. Values just outside are refused and leave the
// last accepted gamma in the record.
TEST_F(VideoOutApi, GammaBounds) {
    SceVideoOutColorSettings settings{0.5f};
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, 0.1f), 0);
    EXPECT_EQ(settings.gamma, 0.1f);
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, 2.0f), 0);
    EXPECT_EQ(settings.gamma, 2.0f);
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, 0.09f), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, 2.01f), ErrorInvalidValue);
    EXPECT_EQ(settings.gamma, 2.0f);

    settings.gamma = 1.6f;
    EXPECT_EQ(sceVideoOutAdjustColor(1, &settings), 0);
    // The adjustment passes the gamma to the presenter unchanged.
    EXPECT_EQ(presenter.Gamma(), 1.6f);
}

TEST_F(VideoOutApi, ModeSetAnyFillsTheRecordAndStoresItsSize) {
    u8 record[24];
    // The record has 24 bytes and the call is told 20, so byte 20 shows whether the fill stops at
    // the given size.
    std::memset(record, 0, sizeof(record));
    sceVideoOutModeSetAny_(reinterpret_cast<SceVideoOutMode*>(record), 20);
    u32 size;
    std::memcpy(&size, record, 4);
    // The size replaces the first four bytes of the fill, which is why the loop below starts at 4.
    EXPECT_EQ(size, 20u);
    for (int i = 4; i < 20; ++i) {
        EXPECT_EQ(record[i], 0xFF) << "byte " << i;
    }
    EXPECT_EQ(record[20], 0);

    // A record smaller than the size word keeps only its fill.
    u8 tiny[4] = {0, 0, 0, 0};
    // Two bytes can't hold the 4-byte size, so both stay 0xFF and the byte after them is
    // untouched.
    sceVideoOutModeSetAny_(reinterpret_cast<SceVideoOutMode*>(tiny), 2);
    EXPECT_EQ(tiny[0], 0xFF);
    EXPECT_EQ(tiny[1], 0xFF);
    EXPECT_EQ(tiny[2], 0);
}

// The HDR request follows the colorimetry only for titles whose attribute word allows HDR10, and
// the capability needs such a title and an HDR-capable swapchain.
TEST_F(VideoOutApi, OutputModeAndCapabilityFollowAttributeBit29) {
    SceVideoOutMode mode{};
    const auto configure = [&](u8 colorimetry) {
        mode.colorimetry = colorimetry;
        return sceVideoOutConfigureOutputMode_(1, 0, &mode, nullptr, 0, 0);
    };
    // Starts with bits set, so a capability of 0 must have been written by the call.
    SceVideoOutDeviceCapabilityInfo info{0xFFFF};
    // The request depends on the title alone and the capability on both conditions. In the third
    // row the title allows HDR but the swapchain doesn't, so the port still records the request
    // while the capability is 0.
    struct Case {
        u32 attribute;
        bool hdr_swapchain;
        bool requested_after_pq;
        u64 capability;
    } cases[] = {
        {0, false, false, 0},
        {0, true, false, 0},
        {HdrTitleAttribute, false, true, 0},
        {HdrTitleAttribute, true, true, CapabilityBt2020Pq},
    };
    for (const Case& c : cases) {
        FillTitle(c.attribute);
        presenter.hdr_supported = c.hdr_swapchain;
        // Cleared per case, so a request left by the previous title can't pass for a new one.
        port->hdr_requested = false;
        // The call succeeds even for a title that may not use HDR; just the request stays off.
        EXPECT_EQ(configure(ColorimetryBt2020Pq), 0);
        EXPECT_EQ(port->hdr_requested.load(), c.requested_after_pq) << c.attribute;
        EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
        EXPECT_EQ(info.capability, c.capability) << c.attribute << " " << c.hdr_swapchain;
        // ColorimetryAny takes an earlier request back, while a colorimetry other than the two
        // known ones is refused.
        EXPECT_EQ(configure(ColorimetryAny), 0);
        EXPECT_FALSE(port->hdr_requested.load());
        EXPECT_EQ(configure(0x01), ErrorInvalidValue);
    }
    presenter.hdr_supported = false;
}

// Events: the flip event's data is its flip argument, the ids map by ident, and an event of another
// filter is refused.
TEST_F(VideoOutApi, EventRecords) {
    Libraries::Kernel::GuestKernelEvent event{};
    // The filter is checked before the ident counts for anything, so it has to be the video out
    // one here.
    event.filter = EventFilter;
    s64 data = 0;
    // Several idents can share an id, as 7 and 0x63 both give 1. 0x10006 gives the same id as 6,
    // so bit 16 of the ident plays no part, and 8 maps to no event.
    const struct {
        u64 ident;
        s32 id;
    } ids[] = {{6, 0}, {7, 1}, {0x51, 8}, {0x58, 12}, {0x59, 2}, {0x63, 1}, {0x10006, 0},
               {8, ErrorInvalidEvent}};
    for (const auto& c : ids) {
        event.ident = c.ident;
        EXPECT_EQ(sceVideoOutGetEventId(&event), c.id) << c.ident;
    }
    // The flip argument sits above the low 16 bits: shifting them out of this value leaves 5.
    event.data = (u64{5} << 16) | 0x1ABC;
    EXPECT_EQ(sceVideoOutGetEventData(&event, &data), 0);
    EXPECT_EQ(data, 5);
    EXPECT_EQ(sceVideoOutGetEventData(&event, nullptr), ErrorInvalidAddress);
    EXPECT_EQ(sceVideoOutGetEventCount(&event), 0);

    event.filter = Libraries::Kernel::GuestKernelEvent::User;
    // Ident 6 was valid above, so the refusals that follow come from the filter alone.
    event.ident = 6;
    EXPECT_EQ(sceVideoOutGetEventId(&event), ErrorInvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventData(&event, &data), ErrorInvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventCount(&event), ErrorInvalidEvent);
}

TEST_F(VideoOutApi, WaitVblankReturnsAtTheNextVblank) {
    // The count is read before the wait, so at least one vblank has to pass for the later count to
    // be greater. The port isn't opened here: the vblanks go on without that.
    SceVideoOutVblankStatus before{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &before), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceVideoOutWaitVblank(1), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    SceVideoOutVblankStatus after{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &after), 0);
    EXPECT_GT(after.count, before.count);
    EXPECT_GT(after.process_time, 0u);
    // The limit is about 15 vblank periods, which leaves room for a busy machine and still catches
    // a wait that misses its wake-up.
    EXPECT_LT(waited, 250ms) << "a vblank comes every 16.7 ms";
}

} // namespace
