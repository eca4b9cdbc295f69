// The draw pipe: a single-producer, single-consumer byte ring between the command processor's thread
// (stage A), which writes one packet per draw, dispatch or ordered call, and the recording thread
// "orvex:DrawRec" (stage B), which hands each packet to a callback in order.
//
// Positions are byte counts that only grow: a position's ring offset is position mod RING_SIZE. A
// slot starts 64-byte aligned with a header {u32 slot size, u32 payload length}; its size is a
// multiple of 64 and it never crosses the ring's end. A slot size of 0 is a wrap marker: the rest
// of that lap is unused.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>

#include "common/types.h"

namespace Vulkan {

class alignas(64) DrawPipe {
public:
    using Callback = void (*)(void* user, const u8* payload, u32 length);

    static constexpr u64 RING_SIZE = u64{16} << 20;
    static constexpr u32 SLOT_ALIGN = 64;
    static constexpr u32 HEADER_SIZE = 8;
    static constexpr u32 MAX_SLOT = 4u << 20;
    // Drain reasons 0 to 255 are the PM4 opcode that forced the drain; the named ones follow.
    static constexpr u32 NUM_REASONS = 262;
    static constexpr u32 REASON_OTHER = 261;

    // Starts the recording thread; `spin_us` is how long it polls after running dry before it
    // sleeps.
    DrawPipe(Callback callback, void* user, u32 spin_us = SpinMicroseconds());
    // Waits until every posted packet is consumed (counted as a drain of reason 261), then stops
    // the recording thread.
    ~DrawPipe();

    DrawPipe(const DrawPipe&) = delete;
    DrawPipe& operator=(const DrawPipe&) = delete;

    // Stage A: the payload of a reserved slot of at least `capacity` bytes. Spins while the ring
    // is full: stage B always frees room, so there is no time-out.
    u8* Begin(u32 capacity);
    // Stage A: publishes the slot begun last with `length` payload bytes used.
    void Commit(u32 length);
    // Stage A: waits until stage B has consumed everything posted. The ticks waited, 0 when
    // nothing was posted (no drain is counted then).
    u64 Drain(u32 reason);

    // Stage A's write position, and the positions stage B may read up to and has consumed.
    u64 WritePosition() const {
        return write_position;
    }
    u64 PublishedPosition() const {
        return published_position.load(std::memory_order_acquire);
    }
    u64 ReadPosition() const {
        return read_position.load(std::memory_order_acquire);
    }
    // Stage B polls or sleeps with nothing to read.
    bool Sleeping() const {
        return sleeping.load(std::memory_order_acquire) != 0;
    }
    // The pauses stage B made in its last idle period before it went to sleep.
    u32 PausesBeforeSleep() const {
        return pauses_before_sleep.load(std::memory_order_acquire);
    }
    u32 ConsumerThreadId() const {
        return consumer_thread_id.load(std::memory_order_acquire);
    }
    u64 BusyTicks() const {
        return busy_ticks.load(std::memory_order_relaxed);
    }

    // The polling time: `value` of ORVEX_PIPE_SPIN_US as a number (0 or less: 0); unset, 50 µs
    // below 12 usable CPUs and 200 µs from 12.
    static u32 SpinMicroseconds(const char* value, unsigned cpus);
    // The same from the environment and the usable CPUs, read once.
    static u32 SpinMicroseconds();

    // True on the recording thread only.
    static inline thread_local bool on_stage_b = false;

    // Statistics, written by stage A only (busy_ticks by stage B) and readable anywhere.
    std::array<std::atomic<u64>, NUM_REASONS> drain_counts{};
    std::array<std::atomic<u64>, NUM_REASONS> drain_ticks{};
    std::atomic<u64> packets_posted{0};
    std::atomic<u64> drains{0};
    std::atomic<u64> drain_ticks_total{0};

private:
    void Run(std::stop_token stop);
    // Stage B: returns once something is published past `position` or a stop is requested.
    void Idle(u64 position, const std::stop_token& stop);
    // Stage A: polls until stage B has consumed up to `position` (pauses first, then yields).
    void WaitConsumed(u64 position) const;
    // Stage A: spins until stage B has consumed up to `position`.
    void SpinUntilConsumed(u64 position) const;
    u8* At(u64 position) const {
        return ring->bytes + (position & (RING_SIZE - 1));
    }

    struct alignas(64) Ring {
        u8 bytes[RING_SIZE];
    };

    std::atomic<u64> busy_ticks{0};
    const Callback callback;
    void* const user;
    const u32 spin_us;
    const std::unique_ptr<Ring> ring;
    u64 write_position = 0;
    u32 reserved_size = 0;
    alignas(64) std::atomic<u64> published_position{0};
    alignas(64) std::atomic<u64> read_position{0};
    alignas(64) std::atomic<u32> wake_counter{0};
    std::atomic<u8> sleeping{0};
    std::atomic<u32> pauses_before_sleep{0};
    std::atomic<u32> consumer_thread_id{0};
    std::jthread thread;
};

} // namespace Vulkan
