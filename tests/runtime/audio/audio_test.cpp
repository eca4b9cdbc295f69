// Audio ports on a fake backend with a clock that moves only when the unit sleeps: validation,
// pacing, volume, conversion and downmix, statistics, and a close racing outputs.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/audio.h"
#include "tests/runtime/audio/fake_audio.h"
#include "tests/support/child_process.h"

namespace {

using audio_test::fake;

// Checks audio ports against audio_test::fake, whose clock stands still unless a port sleeps or a
// test moves it, so pacing is compared to the nanosecond without real waiting. The AudioPorts
// fixture installs the fake before each test and afterwards closes the ports that Open recorded.
// Samples given to audio_output pass through volume and channel conversion and are read back from
// fake.fed, where a test's first port appears as entry 1. The last test replaces the timing checks
// with real threads and a hook that widens the gap between finding a port and locking it.
constexpr int32_t NOT_OPEN = static_cast<int32_t>(0x80260001u);
constexpr int32_t BAD_HANDLE = static_cast<int32_t>(0x80260003u);
constexpr int32_t NULL_POINTER = static_cast<int32_t>(0x80260004u);
constexpr int32_t NO_PORT = static_cast<int32_t>(0x80260005u);
constexpr int32_t BAD_FRAMES = static_cast<int32_t>(0x80260006u);
constexpr int32_t BAD_FORMAT = static_cast<int32_t>(0x80260007u);
constexpr int32_t BAD_RATE = static_cast<int32_t>(0x80260008u);
constexpr int32_t BAD_VOLUME = static_cast<int32_t>(0x80260009u);
constexpr int32_t BAD_TYPE = static_cast<int32_t>(0x8026000Au);
constexpr int32_t ALREADY = static_cast<int32_t>(0x8026000Eu);

// Nanoseconds in one buffer of 256 frames at 48 kHz, rounded down: 256,000,000,000 / 48,000 =
// 5,333,333. Tests expect exact multiples of this value, so the lost fraction must not be carried
// from buffer to buffer.
constexpr uint64_t duration_256 = 256ull * 1000000000ull / 48000ull;

class AudioPorts : public ::testing::Test {
protected:
    // Clearing the variables here undoes what an earlier test set, which is why tests do not unset
    // them. The result of audio_init is not checked, because a call after the first returns
    // ALREADY.
    void SetUp() override {
        unsetenv("ORVEX_AUDIO");
        unsetenv("ORVEX_AUDIO_STATS");
        unsetenv("ORVEX_AUDIO_DUMP");
        audio_test::Install();
        audio_init();
    }
    // The hook is removed first so that the closes below cannot run a test's hook, and the ports
    // are closed while the backend they were opened on is still set.
    void TearDown() override {
        runtime_audio_set_port_gap_hook(nullptr);
        for (uint32_t handle : opened_) audio_close(handle);
        runtime_audio_set_backend(nullptr);
    }
    // A refused open fails the test but still returns the negative code as a handle; it is not
    // recorded for closing. Tests that call audio_open directly have to close the port themselves.
    uint32_t Open(int32_t type, uint32_t frames, uint32_t format) {
        const int32_t handle = audio_open(1, type, 0, frames, 48000, format);
        EXPECT_GE(handle, 0) << std::hex << handle;
        if (handle >= 0) opened_.push_back(static_cast<uint32_t>(handle));
        return static_cast<uint32_t>(handle);
    }
    // Handles that TearDown will close. A test that closes one of them itself must take it out of
    // this list.
    std::vector<uint32_t> opened_;
};

TEST_F(AudioPorts, OpenChecksAndPortRanges) {
    EXPECT_EQ(audio_init(), ALREADY);
    // There are eight sizes, and type 0 has eight ports, so each port is closed again to leave the
    // full number for the range check below.
    for (uint32_t frames = 256; frames <= 2048; frames += 256) {
        const int32_t handle = audio_open(1, 0, 0, frames, 48000, 1);
        ASSERT_GE(handle, 0) << frames;
        audio_close(static_cast<uint32_t>(handle));
    }
    for (uint32_t frames : {0u, 100u, 2304u, 300u}) EXPECT_EQ(audio_open(1, 0, 0, frames, 48000, 1), BAD_FRAMES);
    EXPECT_EQ(audio_open(1, 0, 0, 256, 44100, 1), BAD_RATE);
    EXPECT_EQ(audio_open(1, 0, 0, 256, 48000, 8), BAD_FORMAT);
    EXPECT_EQ(audio_open(1, 5, 0, 256, 48000, 0x101), BAD_TYPE) << "only the format's low byte counts";
    struct Range {
        int32_t type;
        int count;
    } ranges[] = {{0, 8}, {1, 1}, {2, 4}, {3, 4}, {4, 4}, {126, 2}, {127, 2}};
    // Each type has its own set of ports: the set is filled to its count, and one more open must
    // fail even though other types still have room.
    for (const Range& r : ranges) {
        for (int i = 0; i < r.count; ++i) Open(r.type, 256, 1);
        EXPECT_EQ(audio_open(1, r.type, 0, 256, 48000, 1), NO_PORT) << r.type;
    }
    // Eight ports of type 0 come first, so entry 8 is the single port of type 1. Its handle is
    // 0x20010008, with the type in the upper half and the port number in the lower.
    EXPECT_EQ(opened_[8] & 0xFFFFu, 8u) << "the BGM port";
    EXPECT_EQ(opened_[8] >> 16, 0x2001u);
}

// A plain TEST, because the AudioPorts fixture would call audio_init before the body runs.
TEST(AudioBeforeInit, OpenIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing initialised yet
    // The comparison happens in the child process, and its exit status carries the answer back: 0
    // for the expected code, 1 for anything else.
    EXPECT_EXIT(std::_Exit(audio_open(1, 0, 0, 256, 48000, 1) == static_cast<int32_t>(0x8026000Fu) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(AudioPorts, OutputsArePacedToTheBufferDurationAndNeverMadeToCatchUp) {
    const uint32_t port = Open(0, 256, 1);
    std::vector<int16_t> buffer(512, 100);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(audio_output(port, buffer.data()), 512);
    EXPECT_EQ(fake.slept, 4 * duration_256) << "the first output starts the clock";
    fake.now += 10 * duration_256;  // the game stalled for more than 8 buffers
    fake.slept = 0;
    EXPECT_EQ(audio_output(port, buffer.data()), 512);
    EXPECT_EQ(fake.slept, 0u) << "pacing restarts instead of catching up";
    // Measured against the old schedule this output would be overdue as well and would not sleep.
    // One full duration shows that the stall was forgotten and a new schedule began at the
    // previous output.
    EXPECT_EQ(audio_output(port, buffer.data()), 512);
    EXPECT_EQ(fake.slept, duration_256);

    fake.slept = 0;
    uint64_t before = 0;
    ASSERT_EQ(audio_last_time(port, &before), 0);
    fake.now += 1000;
    EXPECT_EQ(audio_output(port, nullptr), 0);
    EXPECT_EQ(fake.slept, 0u) << "a null buffer is not paced";
    uint64_t after = 0;
    ASSERT_EQ(audio_last_time(port, &after), 0);
    // The port reports microseconds while the fake clock counts nanoseconds. The clock moved by
    // 1000 ns before the null output, so a time left over from the output before it would read
    // lower.
    EXPECT_EQ(after, fake.now / 1000);
    EXPECT_EQ(audio_last_time(port, nullptr), NULL_POINTER);
}

TEST_F(AudioPorts, SeveralPortsPaceOnlyTheFirstAndStopAtABadHandle) {
    const uint32_t a = Open(0, 256, 1), b = Open(0, 256, 1);
    std::vector<int16_t> buffer(512, 1);
    // Matches the layout audio_outputs reads: the handle, four bytes of padding, then the buffer
    // pointer at byte 8.
    struct Request {
        uint32_t handle, pad;
        const void* buffer;
    } requests[2] = {{a, 0, buffer.data()}, {b, 0, buffer.data()}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(audio_outputs(requests, 2), 512);
    // Three rounds give two sleeps, since the first round starts the clock; the second port adds
    // none.
    EXPECT_EQ(fake.slept, 2 * duration_256);
    const size_t fed_a = fake.fed[1].size();
    // Type 0 has eight ports, so number 30 cannot exist and the handle itself is bad. The volume
    // test uses number 7, which is in range but closed, and gets NOT_OPEN.
    requests[1].handle = 0x20000000u | 30;
    EXPECT_EQ(audio_outputs(requests, 2), BAD_HANDLE);
    EXPECT_GT(fake.fed[1].size(), fed_a) << "the first request was output";
    EXPECT_EQ(audio_outputs(requests, 0), NO_PORT);
    // The port counts of all types in the range test add up to 8 + 1 + 4 + 4 + 4 + 2 + 2 = 25, and
    // 26 is one more.
    EXPECT_EQ(audio_outputs(requests, 26), NO_PORT);
    EXPECT_EQ(audio_outputs(nullptr, 1), NULL_POINTER);
}

TEST_F(AudioPorts, VolumeMasksStoreInChannelOrderUntilAValueIsTooLarge) {
    const uint32_t port = Open(0, 256, 1);  // stereo, 16-bit
    // Mask 0x03 selects both channels, and values are checked and stored one at a time. A bad
    // first value changes nothing, while a bad second one leaves the first already stored although
    // the call fails.
    const int32_t first_bad[2] = {40000, 100}, second_bad[2] = {100, 40000};
    EXPECT_EQ(audio_volume(port, 0x03, first_bad), BAD_VOLUME);
    std::vector<int16_t> buffer(512, 10000);
    audio_output(port, buffer.data());
    // The fake keeps appending, so the newest output is at the end; 4 bytes are one stereo 16-bit
    // frame. The size test keeps the subtraction from going below zero when nothing was fed.
    auto last_frame = [&] {
        const auto& bytes = fake.fed[1];
        int16_t frame[2] = {};
        if (bytes.size() < 4) {
            ADD_FAILURE() << "nothing reached the port's stream";
        } else {
            std::memcpy(frame, bytes.data() + bytes.size() - 4, 4);
        }
        return std::make_pair(frame[0], frame[1]);
    };
    EXPECT_EQ(last_frame(), std::make_pair(int16_t{10000}, int16_t{10000})) << "nothing stored";
    EXPECT_EQ(audio_volume(port, 0x03, second_bad), BAD_VOLUME);
    audio_output(port, buffer.data());
    // 32768 is full volume, so the left sample becomes 10000 * 100 / 32768 = 30 after truncation,
    // and the right one stays as it was.
    EXPECT_EQ(last_frame(), std::make_pair(int16_t{10000 * 100 / 32768}, int16_t{10000}));
    EXPECT_EQ(audio_volume(port, 0x03, nullptr), NULL_POINTER);
    EXPECT_EQ(audio_volume(0x20000000u | 7, 1, second_bad), NOT_OPEN);
}

TEST_F(AudioPorts, EightChannelsDownmixToAStereoDeviceAndDumpWhatTheyOutput) {
    orvex::test::TempDir dir;
    setenv("ORVEX_AUDIO_DUMP", (dir / "out").c_str(), 1);
    const uint32_t port = Open(0, 256, 2);  // 8 channels, 16-bit, reordered
    EXPECT_EQ(fake.stream_channels[1], 2);
    std::vector<int16_t> buffer(256 * 8, 0);
    for (int i = 0; i < 256; ++i) {
        for (int c : {0, 2, 4, 6}) buffer[i * 8 + c] = 32767;  // full scale on c0, c2, c4 and c6
    }
    fake.queued = 0;  // the stream ran dry
    ASSERT_EQ(audio_output(port, buffer.data()), 256 * 8);
    audio_close(port);
    // The port was closed by hand, so its handle must leave the list or TearDown would close it a
    // second time.
    opened_.clear();
    const std::string dump = orvex::test::ReadFile(dir / "out.port0.2ch.s16");
    ASSERT_EQ(dump.size(), 256u * 2 * 2);
    int16_t frame[2];
    std::memcpy(frame, dump.data(), 4);
    // Channel c0 alone nearly fills the left side and the share of c2 pushes the sum past full
    // scale, so it must saturate and not wrap to a negative sample. The right side gets only the
    // c2 share, which works out at 23169.
    EXPECT_EQ(frame[0], 32767) << "left clamps";
    // c4 and c6 of the game's frame land on c6 and c4 after reordering; c2 reaches both sides.
    EXPECT_EQ(frame[1], static_cast<int16_t>(32767 / 32768.0f * 0.70710677f * 32767.0f)) << "right: c2 alone";
    // The dump holds 256 * 2 * 2 = 1024 bytes and the stream got 2048, so the padding goes to the
    // device but not into the dump.
    EXPECT_EQ(fake.fed[1].size(), 2u * dump.size()) << "an underrun is padded with one buffer of silence";
}

TEST_F(AudioPorts, StatisticsEveryFiveSecondsAndTheStreamFailureLine) {
    setenv("ORVEX_AUDIO_STATS", "1", 1);
    const uint32_t port = Open(0, 1024, 1);
    std::vector<int16_t> buffer(2048, 0);
    testing::internal::CaptureStdout();
    audio_output(port, buffer.data());
    fake.now += 5'000'000'000ull;
    audio_output(port, buffer.data());
    const std::string out = testing::internal::GetCapturedStdout();
    // Five seconds at 48 kHz hold 240,000 frames, and 240,000 / 1024 = 234.4 buffers, printed as
    // 234. The two outputs are 5 s apart on the fake clock, which is the gap reported.
    EXPECT_NE(out.find("Audio stats port 0: 2 buffers/5s (expected 234), max gap 5000.00 ms"), std::string::npos)
        << out;

    fake.open_fails = true;
    testing::internal::CaptureStderr();
    // The line appears while the port is being opened, so stderr is captured around Open. Port 0
    // is still in use, which makes this one port 1.
    const uint32_t silent = Open(0, 256, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Runtime: SDL audio stream failed (no device); port 1 uses the timer sink\n");
    EXPECT_EQ(audio_output(silent, buffer.data()), 512) << "the port stays usable";
}

TEST_F(AudioPorts, PortState) {
    const uint32_t main_port = Open(0, 256, 2), voice = Open(2, 256, 0), speaker = Open(4, 256, 0);
    uint8_t state[32];
    ASSERT_EQ(audio_state(main_port, state), 0);
    // Byte 0 depends on the port type: 1 for type 0, 0x40 for type 2 and 4 for type 4.
    EXPECT_EQ(state[0], 1);
    EXPECT_EQ(state[2], 2) << "at most 2 channels reported";
    ASSERT_EQ(audio_state(voice, state), 0);
    EXPECT_EQ(state[0], 0x40);
    ASSERT_EQ(audio_state(speaker, state), 0);
    EXPECT_EQ(state[0], 4);
    EXPECT_EQ(state[4], 127);
    EXPECT_EQ(audio_state(speaker, nullptr), NULL_POINTER);
}

// The hook runs where a port call has found its port open but not yet taken the port's lock.
std::atomic<uint32_t> close_in_gap{~0u};
// The exchange disarms the hook before it closes the port, so one armed handle leads to one close
// even if another call passes through the gap meanwhile. The local copy is needed because a failed
// exchange overwrites its first argument.
void CloseInTheGap(uint32_t handle) {
    uint32_t armed = handle;
    if (close_in_gap.compare_exchange_strong(armed, ~0u)) audio_close(handle);
}

TEST_F(AudioPorts, ACloseRacingOutputsNeverLosesTheLock) {
    std::vector<int16_t> buffer(512, 1);
    // A close inside the gap, every time: the output finds the port gone and leaves its lock free
    // for the next port in the same slot. A lost lock would block that one for ever, so it runs
    // on a thread of its own.
    runtime_audio_set_port_gap_hook(CloseInTheGap);
    for (int round = 0; round < 3; ++round) {
        const int32_t handle = audio_open(1, 0, 0, 256, 48000, 1);
        ASSERT_GE(handle, 0);
        close_in_gap.store(static_cast<uint32_t>(handle));
        EXPECT_EQ(audio_output(static_cast<uint32_t>(handle), buffer.data()), NOT_OPEN);
        // Shared between the test and the thread, so the promise stays alive for the thread even
        // if the test gives up waiting.
        auto result = std::make_shared<std::promise<int32_t>>();
        std::future<int32_t> next = result->get_future();
        // Detached, because joining a thread stuck on a lost lock would hang the test too; the 10
        // second wait below turns that into a failure.
        std::thread([result, &buffer] {
            const int32_t again = audio_open(1, 0, 0, 256, 48000, 1);
            const int32_t samples = audio_output(static_cast<uint32_t>(again), buffer.data());
            audio_close(static_cast<uint32_t>(again));
            result->set_value(samples);
        }).detach();
        ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the lock was lost";
        EXPECT_EQ(next.get(), 512);
    }

    // Closes and opens racing four outputting threads, with the gap held open a little.
    runtime_audio_set_port_gap_hook([](uint32_t) { std::this_thread::sleep_for(std::chrono::microseconds(20)); });
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> handle{Open(0, 256, 1)};
    std::vector<std::thread> outputs;
    for (int t = 0; t < 4; ++t) {
        outputs.emplace_back([&] {
            while (!stop.load()) {
                const int32_t r = audio_output(handle.load(), buffer.data());
                // A thread may load a handle just before the main thread closes it, so NOT_OPEN is
                // a normal answer here. Any other code, or a thread that hangs, is a failure.
                EXPECT_TRUE(r == 512 || r == NOT_OPEN) << std::hex << r;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        audio_close(handle.load());
        handle.store(static_cast<uint32_t>(audio_open(1, 0, 0, 256, 48000, 1)));
    }
    // The threads use stop, handle and buffer by reference, so they must be joined before the test
    // returns.
    stop.store(true);
    for (auto& t : outputs) t.join();
    runtime_audio_set_port_gap_hook(nullptr);
    // The handle recorded by Open was closed in the first pass of the loop; the last one opened is
    // the one TearDown has to close.
    opened_ = {handle.load()};
}

} // namespace
