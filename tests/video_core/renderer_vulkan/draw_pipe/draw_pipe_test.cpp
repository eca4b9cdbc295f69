// The draw pipe's ring and recording thread on their own: packets of random sizes across many laps
// arrive whole and in order, the ring's end and its wrap marker, stage B's spin and sleep, drains
// and their counts, and teardown with packets still queued.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_draw_pipe.h"

namespace {

using Vulkan::DrawPipe;
constexpr u64 MiB = u64{1} << 20;

// Bytes a packet carries: word 0 its sequence number, the rest a function of both.
u64 PayloadWord(u64 sequence, u64 index) {
    u64 x = sequence * 0x9E3779B97F4A7C15ull + index;
    x ^= x >> 31;
    return x * 0xBF58476D1CE4E5B9ull;
}

u64 Fold(u64 sum, u64 word) {
    return (sum ^ word) * 0x100000001B3ull;
}

// Checks each packet's sequence and bytes and folds them into a sum; stage B only.
struct Consumer {
    u64 next = 0;
    u64 sum = 0;
    u64 bad = 0;
    std::atomic<u64> received{0};

    static void Take(void* user, const u8* payload, u32 length) {
        auto& self = *static_cast<Consumer*>(user);
        u64 sequence = ~u64{0};
        if (length >= 8) {
            std::memcpy(&sequence, payload, 8);
        }
        if (sequence != self.next) {
            ++self.bad;
        }
        for (u32 i = 0; i + 8 <= length; i += 8) {
            u64 word;
            std::memcpy(&word, payload + i, 8);
            if (i != 0 && word != PayloadWord(sequence, i / 8)) {
                ++self.bad;
            }
            self.sum = Fold(self.sum, word);
        }
        self.sum = Fold(self.sum, length);
        ++self.next;
        self.received.fetch_add(1, std::memory_order_release);
    }
};

// Posts packet `sequence` of `length` bytes (a multiple of 8, at least 8); its sum.
u64 Post(DrawPipe& pipe, u64 sequence, u32 length, u64 sum) {
    u8* const payload = pipe.Begin(length);
    std::memcpy(payload, &sequence, 8);
    sum = Fold(sum, sequence);
    for (u32 i = 8; i < length; i += 8) {
        const u64 word = PayloadWord(sequence, i / 8);
        std::memcpy(payload + i, &word, 8);
        sum = Fold(sum, word);
    }
    pipe.Commit(length);
    return Fold(sum, length);
}

// Random sizes over several laps, with a consumer that polls (spin 200 µs) and one that sleeps at
// once (spin 0) while the producer now and then stops for a moment.
TEST(DrawPipeRing, RandomPacketsArriveWholeAndInOrderOverManyLaps) {
    for (const u32 spin : {200u, 0u}) {
        Consumer consumer;
        std::mt19937_64 random{spin + 7};
        u64 sum = 0;
        u64 posted = 0;
        u64 bytes = 0;
        {
            DrawPipe pipe{&Consumer::Take, &consumer, spin};
            while (bytes < 5 * DrawPipe::RING_SIZE) {
                // Mostly small packets, some up to a quarter of the largest slot.
                const u32 words = random() % 16 == 0 ? 1 + random() % (128 * 1024)
                                                     : 1 + random() % 512;
                sum = Post(pipe, posted++, words * 8, sum);
                bytes += words * 8;
                if (random() % 512 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }
            EXPECT_GE(pipe.WritePosition(), 5 * DrawPipe::RING_SIZE);
        }
        EXPECT_EQ(consumer.received.load(), posted) << "spin " << spin;
        EXPECT_EQ(consumer.bad, 0u) << "spin " << spin;
        EXPECT_EQ(consumer.sum, sum) << "spin " << spin;
    }
}

// Fills the ring up to `left` bytes before its end with largest slots and one more.
u64 FillUpTo(DrawPipe& pipe, u64 left, u64& sequence, u64 sum) {
    for (int i = 0; i < 3; ++i) {
        sum = Post(pipe, sequence++, DrawPipe::MAX_SLOT - 8, sum);
    }
    const u64 rest = DrawPipe::RING_SIZE - 3 * DrawPipe::MAX_SLOT - left;
    return Post(pipe, sequence++, static_cast<u32>(rest - 8), sum);
}

TEST(DrawPipeRing, SlotEndingAtTheRingsEndStaysAndOneByteMoreWraps) {
    struct Case {
        u32 capacity;
        bool wraps;
        u64 end;
    };
    // 128 bytes are left: 120 payload bytes fill them exactly; 121 need a 192-byte slot.
    for (const Case c : {Case{120, false, DrawPipe::RING_SIZE},
                         Case{121, true, DrawPipe::RING_SIZE + 192}}) {
        Consumer consumer;
        u64 sequence = 0;
        u64 sum = 0;
        {
            DrawPipe pipe{&Consumer::Take, &consumer, 0};
            sum = FillUpTo(pipe, 128, sequence, sum);
            ASSERT_EQ(pipe.WritePosition(), DrawPipe::RING_SIZE - 128);
            u8* const payload = pipe.Begin(c.capacity);
            EXPECT_EQ(pipe.WritePosition(), c.wraps ? DrawPipe::RING_SIZE : DrawPipe::RING_SIZE - 128)
                << c.capacity;
            std::memset(payload, 0, c.capacity);
            std::memcpy(payload, &sequence, 8);
            // Folded as the consumer folds it: whole words, then the length.
            for (u32 i = 0; i + 8 <= c.capacity; i += 8) {
                u64 word;
                std::memcpy(&word, payload + i, 8);
                sum = Fold(sum, word);
            }
            sum = Fold(sum, c.capacity);
            pipe.Commit(c.capacity);
            ++sequence;
            EXPECT_EQ(pipe.WritePosition(), c.end) << c.capacity;
            sum = Post(pipe, sequence++, 64, sum);
            pipe.Drain(0);
            EXPECT_EQ(pipe.ReadPosition(), pipe.WritePosition());
        }
        EXPECT_EQ(consumer.received.load(), sequence);
        EXPECT_EQ(consumer.sum, sum) << c.capacity;
    }
}

TEST(DrawPipeSpin, SpinTimeFromItsVariableOrTheProcessorCount) {
    struct Case {
        const char* value;
        unsigned cpus;
        u32 spin;
    };
    for (const Case c : {Case{nullptr, 1, 50}, Case{nullptr, 11, 50}, Case{nullptr, 12, 200},
                         Case{nullptr, 64, 200}, Case{"0", 4, 0}, Case{"-20", 4, 0},
                         Case{"", 16, 0}, Case{"abc", 16, 0}, Case{"120", 4, 120},
                         Case{"75us", 16, 75}}) {
        EXPECT_EQ(DrawPipe::SpinMicroseconds(c.value, c.cpus), c.spin)
            << (c.value ? c.value : "unset") << " " << c.cpus;
    }
}

bool WaitFor(const auto& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(DrawPipeSpin, WithoutSpinTimeStageBSleepsAfter255PausesAndWakesForAPacket) {
    Consumer consumer;
    DrawPipe pipe{&Consumer::Take, &consumer, 0};
    ASSERT_TRUE(WaitFor([&] { return pipe.Sleeping(); }));
    EXPECT_EQ(pipe.PausesBeforeSleep(), 255u);
    Post(pipe, 0, 64, 0);
    ASSERT_TRUE(WaitFor([&] { return consumer.received.load() == 1; })) << "never woken";
    ASSERT_TRUE(WaitFor([&] { return pipe.Sleeping(); })) << "asleep again";
    EXPECT_EQ(pipe.PausesBeforeSleep(), 255u);
    EXPECT_NE(pipe.ConsumerThreadId(), 0u);
}

// Stage B held inside a packet's callback until the test lets it go.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<u32> entered{0};

    static void Take(void* user, const u8*, u32) {
        auto& self = *static_cast<Gate*>(user);
        self.entered.fetch_add(1, std::memory_order_acq_rel);
        while (!self.open.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
};

TEST(DrawPipeDrain, DrainsCountByReasonOnlyWhenTheyWait) {
    Gate gate;
    gate.open = true;
    DrawPipe pipe{&Gate::Take, &gate, 50};
    EXPECT_EQ(pipe.Drain(0x27), 0u) << "nothing posted";
    EXPECT_EQ(pipe.drains.load(), 0u);
    struct Case {
        u32 reason;
        u32 counted_as;
    };
    u64 drains = 0;
    for (const Case c : {Case{0x27, 0x27}, Case{257, 257}, Case{261, 261}, Case{900, 261}}) {
        gate.open = false;
        pipe.Begin(8);
        pipe.Commit(8);
        // Stage B is let go only once the drain has been counted, so the drain has to wait.
        ++drains;
        std::thread opener([&] {
            WaitFor([&] { return pipe.drains.load() == drains; });
            gate.open = true;
        });
        EXPECT_GT(pipe.Drain(c.reason), 0u);
        opener.join();
        EXPECT_EQ(pipe.ReadPosition(), pipe.WritePosition());
        EXPECT_EQ(pipe.drain_counts[c.counted_as].load(), c.reason == 900 ? 2u : 1u)
            << c.reason;
        EXPECT_GT(pipe.drain_ticks[c.counted_as].load(), 0u);
    }
    EXPECT_EQ(pipe.drains.load(), 4u);
    EXPECT_EQ(pipe.packets_posted.load(), 4u);
}

TEST(DrawPipeDrain, TeardownWithQueuedPacketsDrainsOnceForReason261) {
    Gate gate;
    auto pipe = std::make_unique<DrawPipe>(&Gate::Take, &gate, 50);
    for (int i = 0; i < 3; ++i) {
        pipe->Begin(16);
        pipe->Commit(16);
    }
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load() == 1; }));
    DrawPipe* const raw = pipe.get();
    std::thread teardown([&] { pipe.reset(); });
    // The destructor counts its drain before it waits for stage B.
    EXPECT_TRUE(WaitFor([&] {
        return raw->drains.load() == 1 && raw->drain_counts[DrawPipe::REASON_OTHER].load() == 1;
    }));
    EXPECT_LT(raw->ReadPosition(), raw->WritePosition());
    gate.open = true;
    teardown.join();
    EXPECT_EQ(gate.entered.load(), 3u) << "every queued packet ran before the thread stopped";
}

} // namespace
