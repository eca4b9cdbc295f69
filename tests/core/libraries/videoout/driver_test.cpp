// The driver's buffers and flips over a recording presenter and command processor: registration
// checks in order, the pending-flip rule, labels and the label wait, flip events on kernel queues,
// end-of-pipe flips through the interrupt controller, and the port's reset by close.
#include <atomic>
#include <thread>

#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform.h"
#include "tests/core/libraries/videoout/videoout_test_support.h"

using namespace Libraries::VideoOut;
using namespace VideoOutTest;
using Libraries::Kernel::GuestKernelEvent;

namespace {

void* Address(u64 value) {
    return reinterpret_cast<void*>(value);
}

// A command-processor wait on label `index` of `port` until it reads 0, in a thread of its own.
class LabelWaiter {
public:
    LabelWaiter(VideoOutPort* port_, u32 index_) : port{port_}, index{index_} {
        thread = std::thread([this] {
            port->WaitVoLabel(std::stop_token{}, [this] { return port->Label(index) == 0; });
            released = true;
        });
    }
    // Whether the wait returned within a few seconds; if not, the label is released here so that
    // the thread ends.
    bool Released() {
        const bool in_time = WaitUntil([this] { return released.load(); }, 5s);
        if (!in_time) {
            port->SetLabel(index, 0);
        }
        thread.join();
        return in_time;
    }
    bool ReleasedYet() const {
        return released.load();
    }

private:
    VideoOutPort* port;
    u32 index;
    std::atomic<bool> released{false};
    std::thread thread;
};

void SignalFlipMarker() {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::GfxFlip);
}

// A kernel event queue of the test's own.
class EventQueue {
public:
    EventQueue() {
        EXPECT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&handle, "video out test"), 0);
    }
    ~EventQueue() {
        if (handle >= 0) {
            Libraries::Kernel::sceKernelDeleteEqueue(handle);
        }
    }
    void Delete() {
        EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(handle), 0);
        handle = -1;
    }
    // The events reported now, without waiting.
    std::vector<GuestKernelEvent> Poll() {
        GuestKernelEvent events[8];
        int count = 0;
        const u32 no_wait = 0;
        Libraries::Kernel::sceKernelWaitEqueue(handle, events, 8, &count, &no_wait);
        return {events, events + count};
    }
    // Collects events until `fires` triggers of `ident` arrived (a report counts its triggers in
    // bits 12 to 15 of its data word); their payloads in `payloads`.
    bool CollectFires(u64 ident, u32 fires, std::vector<s64>* payloads = nullptr) {
        u32 seen = 0;
        const bool done = WaitUntil([&] {
            for (const GuestKernelEvent& event : Poll()) {
                if (event.ident != ident) {
                    continue;
                }
                seen += static_cast<u32>((event.data >> 12) & 0xF);
                if (payloads) {
                    s64 payload = 0;
                    EXPECT_EQ(sceVideoOutGetEventData(&event, &payload), 0);
                    payloads->push_back(payload);
                }
            }
            return seen >= fires;
        }, 5s);
        return done && seen == fires;
    }

    s64 handle = -1;
};

using VideoOutDriverTest = DriverTest;

// Each refusal, with the checks in their order: a fifth group comes first, then the range, the
// occupied slots, the reserved words, the aspect ratio, the pitch and the tiling mode.
TEST_F(VideoOutDriverTest, RegistrationChecksInOrder) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    void* addresses[16];
    for (u64 i = 0; i < 16; ++i) {
        addresses[i] = Address(0x10000 * (i + 1));
    }
    const BufferAttribute good = Attribute(1280, 720);
    const auto with = [&](auto change) {
        BufferAttribute attribute = good;
        change(attribute);
        return attribute;
    };
    const BufferAttribute reserved_and_aspect = with([](BufferAttribute& a) {
        a.reserved1 = 1;
        a.aspect_ratio = 1;
    });
    const BufferAttribute aspect_and_pitch = with([](BufferAttribute& a) {
        a.aspect_ratio = 1;
        a.width = 4096;
    });
    const BufferAttribute pitch_and_tiling = with([](BufferAttribute& a) {
        a.width = 4096;
        a.tiling_mode = 2;
    });
    const BufferAttribute tiling = with([](BufferAttribute& a) { a.tiling_mode = 2; });
    const BufferAttribute reserved_word = with([](BufferAttribute& a) { a.reserved0 = 1; });
    const BufferAttribute tiling_and_format = with([](BufferAttribute& a) {
        a.tiling_mode = 2;
        a.pixel_format = static_cast<PixelFormat>(0x12345678);
    });
    const BufferAttribute unknown_format =
        with([](BufferAttribute& a) { a.pixel_format = static_cast<PixelFormat>(0x12345678); });
    const BufferAttribute unshown_format =
        with([](BufferAttribute& a) { a.pixel_format = PixelFormat::A16R16G16B16Float; });
    const BufferAttribute no_width = with([](BufferAttribute& a) { a.width = 0; });
    const BufferAttribute no_height = with([](BufferAttribute& a) { a.height = 0; });

    struct Case {
        const char* what;
        s32 start;
        s32 count;
        const BufferAttribute* attribute;
        s32 expected;
    } cases[] = {
        {"8 buffers from slot 9", 9, 8, &good, ErrorInvalidValue},
        {"17 buffers", 0, 17, &good, ErrorInvalidValue},
        {"from slot 17", 17, 0, &good, ErrorInvalidValue},
        {"negative start", -1, 1, &good, ErrorInvalidValue},
        {"reserved before aspect", 0, 1, &reserved_and_aspect, ErrorInvalidValue},
        {"reserved u32", 0, 1, &reserved_word, ErrorInvalidValue},
        {"aspect before pitch", 0, 1, &aspect_and_pitch, ErrorInvalidAspectRatio},
        {"pitch before tiling", 0, 1, &pitch_and_tiling, ErrorInvalidPitch},
        {"tiling", 0, 1, &tiling, ErrorInvalidTilingMode},
        {"tiling before the pixel format", 0, 1, &tiling_and_format, ErrorInvalidTilingMode},
        {"unknown pixel format", 0, 1, &unknown_format, ErrorInvalidValue},
        {"pixel format the presenter cannot show", 0, 1, &unshown_format, ErrorInvalidValue},
        {"width 0", 0, 1, &no_width, ErrorInvalidValue},
        {"height 0", 0, 1, &no_height, ErrorInvalidValue},
        {"8 buffers from slot 8", 8, 8, &good, 0},
        {"over slot 8 before the attribute", 8, 1, &tiling, ErrorSlotOccupied},
        {"slots 0 to 3", 0, 4, &good, 1},
        {"slot 4", 4, 1, &good, 2},
        {"slot 5", 5, 1, &good, 3},
        {"a fifth group before any other check", 99, 99, &tiling, ErrorNoEmptySlot},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sceVideoOutRegisterBuffers(1, c.start, addresses, c.count, c.attribute),
                  c.expected)
            << c.what;
    }
    EXPECT_EQ(port->buffer_slots[8].group_index, 0);
    EXPECT_EQ(port->buffer_slots[15].address_left, 0x80000u);
    EXPECT_EQ(port->buffer_slots[6].group_index, -1);
    const auto calls = presenter.Take();
    EXPECT_EQ(calls[0], "DisplayBuffer(0x10000)");
    EXPECT_EQ(calls[1], "Surface(0x10000, A8R8G8B8Srgb)");
}

// Display buffers the presenter could make no image of, or show in no format, are refused with the
// invalid-value code and an Error line, at registration and at an attribute change: nothing reaches
// the presenter.
TEST_F(VideoOutDriverTest, BuffersOfNoAreaOrAnUnknownFormatAreRefused) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    presenter.Take();
    void* addresses[1] = {Address(0x40000)};
    BufferAttribute none = Attribute(0, 0);
    BufferAttribute wide = Attribute(3840, 1);
    BufferAttribute unknown = Attribute();
    unknown.pixel_format = static_cast<PixelFormat>(0x12345678);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, addresses, 1, &none), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, addresses, 1, &unknown), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &none), ErrorInvalidValue);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Invalid buffer size = 0x0"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid pixelFormat = 0x12345678"), std::string::npos) << log;
    EXPECT_EQ(port->buffer_slots[4].group_index, -1);
    EXPECT_EQ(presenter.Take(), std::vector<std::string>{});
    // A buffer of one row is a buffer.
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, addresses, 1, &wide), 1);
}

TEST_F(VideoOutDriverTest, UnregisterFreesTheGroupAndItsSlots) {
    ASSERT_EQ(OpenWithBuffers(2), 0);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 4), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, -1), ErrorInvalidValue);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 1), ErrorInvalidValue) << "a free group";
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), 0);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), ErrorInvalidValue);
    EXPECT_EQ(port->buffer_slots[0].group_index, -1);
    EXPECT_EQ(port->buffer_slots[1].address_left, 0x2000u) << "addresses stay";
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), ErrorInvalidIndex);
    void* again[2] = {Address(0x5000), Address(0x6000)};
    const BufferAttribute attribute = Attribute();
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, again, 2, &attribute), 0);
}

// A changed attribute passes the registration's checks and is what later flips are prepared with.
TEST_F(VideoOutDriverTest, ChangedAttributeReachesLaterFlips) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    BufferAttribute changed = Attribute(1920, 1080);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 1, &changed), ErrorInvalidValue);
    changed.tiling_mode = 2;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &changed), ErrorInvalidTilingMode);
    changed.tiling_mode = 1;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &changed), 0);
    presenter.Take();
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    EXPECT_TRUE(presenter.WaitFor("Present(0x1000)"));
    const auto calls = presenter.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "PrepareFrame(0x1000, 1920x1080)");
}

TEST_F(VideoOutDriverTest, BufferIndicesOfTheFlipCall) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 16, 1, 0), ErrorInvalidIndex);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -2, 1, 0), ErrorInvalidIndex);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), ErrorInvalidIndex) << "slot not registered";
    // A blank flip needs no buffers; any flip mode is taken.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 2, 9), 0);
    ASSERT_TRUE(WaitForFlips(1));
    const Libraries::VideoOut::FlipStatus status = CurrentFlipStatus();
    EXPECT_EQ(status.flip_arg, 9);
    EXPECT_EQ(status.current_buffer, -1);
    EXPECT_EQ(status.flip_pending_num, 0);
    // The swap thread presents while the present thread goes on to finish the flip.
    EXPECT_TRUE(presenter.WaitFor("Present(0x0)"));
    EXPECT_TRUE(presenter.WaitFor("OnFlip(0x0)"));
    auto calls = presenter.Take();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"OnFlip(0x0)", "PrepareBlankFrame", "Present(0x0)"}));
}

// At most 17 flips are pending, blank flips too: a game calling faster than the vblank must not
// make the queue grow without bound.
TEST_F(VideoOutDriverTest, SeventeenFlipsMayBePending) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    gpu.Hold(true);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0) << i;
    }
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 16), 0);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 17), ErrorFlipQueueFull);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 18), ErrorFlipQueueFull);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 17);
    EXPECT_NE(CurrentFlipStatus().submit_tsc, 0u);
    gpu.Hold(false);
    gpu.RunHeld();
    ASSERT_TRUE(WaitForFlips(17));
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
    EXPECT_EQ(CurrentFlipStatus().flip_arg, 16);
}

// The next flip releases the previous buffer's label and wakes a command-processor wait on it; a
// blank flip releases the buffer before it and the flip after it releases nothing.
TEST_F(VideoOutDriverTest, FlipsReleaseThePreviousBuffersLabel) {
    ASSERT_EQ(OpenWithBuffers(3), 0);
    for (u32 i = 0; i < 3; ++i) {
        port->SetLabel(i, 1);
    }
    LabelWaiter waiter(port, 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    ASSERT_TRUE(WaitForFlips(1));
    EXPECT_FALSE(waiter.ReleasedYet());
    EXPECT_EQ(port->Label(0), 1u);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 1), 0);
    ASSERT_TRUE(WaitForFlips(2));
    EXPECT_TRUE(waiter.Released());
    EXPECT_EQ(port->Label(0), 0u);
    EXPECT_EQ(port->Label(1), 1u) << "on screen until the next flip";

    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 2), 0);
    ASSERT_TRUE(WaitForFlips(3));
    EXPECT_TRUE(WaitUntil([&] { return port->Label(1) == 0; }));
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 2, 1, 3), 0);
    ASSERT_TRUE(WaitForFlips(4));
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 4), 0);
    ASSERT_TRUE(WaitForFlips(5));
    EXPECT_TRUE(WaitUntil([&] { return port->Label(2) == 0; }));
    EXPECT_EQ(port->Label(1), 0u);
}

// Flip events carry the flip argument; a queue listed twice gets two triggers per flip; a deleted
// queue is passed over; deleting the event takes every listing of its queue.
TEST_F(VideoOutDriverTest, FlipEventsOnKernelQueues) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    EventQueue twice;
    EventQueue once;
    EventQueue deleted;
    int user_data = 0;
    EXPECT_EQ(sceVideoOutAddFlipEvent(twice.handle, 1, &user_data), 0);
    EXPECT_EQ(sceVideoOutAddFlipEvent(twice.handle, 1, &user_data), 0);
    EXPECT_EQ(sceVideoOutAddFlipEvent(once.handle, 1, nullptr), 0);
    EXPECT_EQ(sceVideoOutAddFlipEvent(deleted.handle, 1, nullptr), 0);
    deleted.Delete();

    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 5), 0);
    std::vector<s64> payloads;
    EXPECT_TRUE(twice.CollectFires(FlipEventIdent, 2, &payloads));
    EXPECT_TRUE(once.CollectFires(FlipEventIdent, 1));
    ASSERT_FALSE(payloads.empty());
    for (const s64 payload : payloads) {
        EXPECT_EQ(payload, 5);
    }

    EXPECT_EQ(sceVideoOutDeleteFlipEvent(twice.handle, 1), 0);
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(twice.handle, 1), 0) << "the queue is no longer listed";
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 6), 0);
    payloads.clear();
    EXPECT_TRUE(once.CollectFires(FlipEventIdent, 1, &payloads));
    EXPECT_EQ(payloads, std::vector<s64>{6});
    EXPECT_TRUE(twice.Poll().empty());
}

TEST_F(VideoOutDriverTest, VblankEventsCarryTheVblankCount) {
    EventQueue queue;
    EXPECT_EQ(sceVideoOutAddVblankEvent(queue.handle, 1, nullptr), 0);
    std::vector<s64> counts;
    EXPECT_TRUE(queue.CollectFires(VblankEventIdent, 3, &counts));
    SceVideoOutVblankStatus status{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &status), 0);
    ASSERT_FALSE(counts.empty());
    EXPECT_LT(static_cast<u64>(counts.back()), status.count) << "the count before the increment";
    Libraries::Kernel::GuestKernelEvent event = {};
    event.ident = VblankEventIdent;
    event.filter = EventFilter;
    EXPECT_EQ(sceVideoOutGetEventId(&event), 1);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue.handle, 1), 0);
    std::this_thread::sleep_for(50ms);
    queue.Poll();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(queue.Poll().empty());
}

TEST_F(VideoOutDriverTest, CloseResetsThePort) {
    ASSERT_EQ(OpenWithBuffers(2), 0);
    EventQueue queue;
    ASSERT_EQ(sceVideoOutAddFlipEvent(queue.handle, 1, nullptr), 0);
    ASSERT_EQ(sceVideoOutSetFlipRate(1, 1), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 7), 0);
    ASSERT_TRUE(WaitForFlips(1));
    port->SetLabel(0, 1);
    EXPECT_EQ(sceVideoOutClose(1), 0);

    const Libraries::VideoOut::FlipStatus status = CurrentFlipStatus();
    EXPECT_EQ(status.count, 0u);
    EXPECT_EQ(status.flip_arg, -1);
    EXPECT_EQ(status.current_buffer, -1);
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_EQ(port->flip_rate.load(), 0);
    EXPECT_EQ(port->Label(0), 0u);
    EXPECT_EQ(port->buffer_slots[1].group_index, -1);
    EXPECT_EQ(port->buffer_slots[1].address_left, 0u);
    EXPECT_FALSE(port->groups[0].is_occupied);
    {
        std::scoped_lock lock{port->vblank_mutex};
        EXPECT_TRUE(port->flip_events.empty());
    }
    EXPECT_FALSE(Libraries::Kernel::GetEqueue(static_cast<int>(queue.handle))
                     ->EventExists(FlipEventIdent, EventFilter));
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
}

// Flips submitted before a close complete against the reset port: they are shown, but the new
// port's counts neither drop below zero nor count them.
TEST_F(VideoOutDriverTest, FlipsQueuedAcrossACloseDoNotCount) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    gpu.Hold(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    }
    EXPECT_EQ(sceVideoOutClose(1), 0);
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    presenter.Take();
    gpu.Hold(false);
    gpu.RunHeld();
    long black_frames = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = presenter.Take();
        black_frames += std::count(calls.begin(), calls.end(), "Present(0x0)");
        return black_frames == 3;
    }));
    const Libraries::VideoOut::FlipStatus status = CurrentFlipStatus();
    EXPECT_EQ(status.count, 0u);
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_EQ(status.flip_arg, -1);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 9), 0);
    ASSERT_TRUE(WaitForFlips(1));
    EXPECT_EQ(CurrentFlipStatus().flip_pending_num, 0);
}

// A buffer unregistered between its flip's submission and the preparation shows black; the flip
// still completes, so the counts stay right and its label is released by the next flip.
TEST_F(VideoOutDriverTest, AFlipOfAnUnregisteredBufferShowsBlack) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    port->SetLabel(0, 1);
    gpu.Hold(true);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 3), 0);
    ASSERT_EQ(sceVideoOutUnregisterBuffers(1, 0), 0);
    presenter.Take();
    gpu.Hold(false);
    gpu.RunHeld();
    ASSERT_TRUE(WaitForFlips(1));
    const Libraries::VideoOut::FlipStatus status = CurrentFlipStatus();
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_EQ(status.current_buffer, 0);
    EXPECT_TRUE(presenter.WaitFor("Present(0x0)"));
    EXPECT_EQ(presenter.Take()[0], "PrepareBlankFrame");
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 4), 0);
    EXPECT_TRUE(WaitUntil([&] { return port->Label(0) == 0; }));
}

TEST_F(VideoOutDriverTest, EndOfPipeFlipsRunAtTheFlipMarker) {
    ASSERT_EQ(OpenWithBuffers(2), 0);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(2, 0, 1, 0, nullptr), ErrorInvalidHandle);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 44, nullptr), 0);
    EXPECT_EQ(CurrentFlipStatus().flip_pending_num, 0) << "counted when the GPU reaches the marker";
    port->SetLabel(1, 1);
    presenter.Take();
    SignalFlipMarker();
    ASSERT_TRUE(WaitForFlips(1));
    const Libraries::VideoOut::FlipStatus status = CurrentFlipStatus();
    EXPECT_EQ(status.flip_arg, 44);
    EXPECT_EQ(status.current_buffer, 1);
    EXPECT_EQ(status.gc_queue_num, 0);
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_TRUE(presenter.WaitFor("Present(0x2000)"));
    EXPECT_EQ(presenter.Take()[0], "PrepareFrame(0x2000, 1280x720)");
}

// A buffer index past the 16 labels registers no handler: the next marker runs the next flip.
TEST_F(VideoOutDriverTest, EndOfPipeFlipOfBuffer16IsRefused) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 16, 1, 1, nullptr), ErrorInvalidIndex);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 0xFFFFFFFF, 1, 1, nullptr), ErrorInvalidIndex);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, 2, nullptr), 0);
    port->SetLabel(0, 1);
    SignalFlipMarker();
    ASSERT_TRUE(WaitForFlips(1));
    EXPECT_EQ(CurrentFlipStatus().flip_arg, 2);
    EXPECT_EQ(CurrentFlipStatus().current_buffer, 0);
}

// Flip requests without a flip marker leave their handlers waiting for the next one: past 17 the
// next requests are refused, with one log line, until markers take handlers away.
TEST_F(VideoOutDriverTest, AtMost17EndOfPipeFlipsWaitForAMarker) {
    ASSERT_EQ(OpenWithBuffers(1), 0);
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, i, nullptr), 0) << i;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, 17, nullptr), ErrorFlipQueueFull);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, 18, nullptr), ErrorFlipQueueFull);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "17 end-of-pipe flips wait for a flip marker; further ones are refused";
    const size_t first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "logged once: " << err;
    port->SetLabel(0, 1);
    SignalFlipMarker();
    ASSERT_TRUE(WaitForFlips(1));
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, 19, nullptr), 0) << "the marker made room";
    // Every handler is taken before the next test: one marker per flip, each flip taken first.
    for (u64 taken = 2; taken <= 18; ++taken) {
        port->SetLabel(0, 1);
        SignalFlipMarker();
        ASSERT_TRUE(WaitForFlips(taken));
    }
    EXPECT_EQ(CurrentFlipStatus().flip_arg, 19);
}

// An end-of-pipe flip refused while 17 flips are pending is lost: its label, which the GPU set,
// is released at once and a wait on it returns.
TEST_F(VideoOutDriverTest, ARefusedEndOfPipeFlipReleasesItsLabel) {
    ASSERT_EQ(OpenWithBuffers(4), 0);
    gpu.Hold(true);
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    }
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 3, 1, 99, nullptr), 0);
    port->SetLabel(3, 1);
    LabelWaiter waiter(port, 3);
    SignalFlipMarker();
    EXPECT_TRUE(waiter.Released());
    const Libraries::VideoOut::FlipStatus status = CurrentFlipStatus();
    EXPECT_EQ(status.flip_pending_num, 17);
    EXPECT_EQ(status.gc_queue_num, 0);
    gpu.Hold(false);
    gpu.RunHeld();
}

// With an HDR-capable swapchain the present job applies the port's HDR request before presenting.
TEST_F(VideoOutDriverTest, ThePresentJobAppliesTheHdrRequest) {
    FillTitle(HdrTitleAttribute);
    presenter.hdr_supported = true;
    ASSERT_EQ(OpenWithBuffers(1), 0);
    SceVideoOutMode mode{};
    mode.colorimetry = ColorimetryBt2020Pq;
    ASSERT_EQ(sceVideoOutConfigureOutputMode_(1, 0, &mode, nullptr, 0, 0), 0);
    presenter.Take();
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    ASSERT_TRUE(presenter.WaitFor("Present(0x1000)"));
    // The present job's calls, without the present thread's.
    auto calls = presenter.Take();
    std::erase_if(calls, [](const std::string& call) { return call.starts_with("OnFlip"); });
    const auto at = std::find(calls.begin(), calls.end(), "SetHDR(true)");
    ASSERT_NE(at, calls.end());
    EXPECT_EQ(*(at + 1), "PostProcessHdr(1)");
    EXPECT_EQ(*(at + 2), "Present(0x1000)");
    presenter.hdr_supported = false;
}

// Presents run on the swap thread; before the port opens the present thread shows black frames,
// and after it opens nothing until the first flip.
TEST_F(VideoOutDriverTest, BlackFramesUntilThePortOpens) {
    ASSERT_TRUE(WaitUntil([&] {
        const auto presents = presenter.Presents();
        return std::count_if(presents.begin(), presents.end(),
                             [](const Presented& p) { return p.on_present_scheduler; }) >= 3;
    }));
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    std::this_thread::sleep_for(100ms);
    const size_t presents_after_open = presenter.Presents().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(presenter.Presents().size(), presents_after_open);
    for (const Presented& p : presenter.Presents()) {
        EXPECT_EQ(p.thread, "orvex:Present");
        EXPECT_FALSE(p.reuse);
    }
}

} // namespace
