/*
 * Hands packets from the command processor's thread to a recording thread through a byte ring.
 * Begin reserves a slot, its caller fills the payload, and Commit publishes it; Run then passes
 * the payload to the callback and advances read_position, which frees the room that Begin and
 * Drain wait for. One reservation is remembered, so each Begin needs its Commit before the next
 * Begin. When the ring runs dry, Idle polls and then sleeps on wake_counter until Commit or the
 * destructor wakes it.
 */
#include "video_core/renderer_vulkan/vk_draw_pipe.h"

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/thread.h"
#include "host/fault.h"
#include "video_core/renderer_vulkan/orvex_copy.h"

namespace Vulkan {

namespace {

constexpr u32 PAUSED_POLLS = 4096;

u32 LoadWord(const u8* at) {
    u32 value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void StoreWord(u8* at, u32 value) {
    std::memcpy(at, &value, sizeof(value));
}

// A counter only its one writer changes: no locked instruction needed.
void Add(std::atomic<u64>& counter, u64 amount) {
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// With a 16 MiB ring, position 0x1FFFF40 gives 0x2000000; a position already at a lap's start
// skips that whole lap.
u64 NextLap(u64 position) {
    return (position & ~(DrawPipe::RING_SIZE - 1)) + DrawPipe::RING_SIZE;
}

} // namespace

DrawPipe::DrawPipe(Callback callback_, void* user_, u32 spin_us_)
    : callback{callback_}, user{user_}, spin_us{spin_us_}, ring{std::make_unique<Ring>()} {
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

DrawPipe::~DrawPipe() {
    Drain(REASON_OTHER);
    thread.request_stop();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The stop request comes before this change: a stage B about to sleep either sees the request
    // or finds wake_counter different from the value it noted, so its wait returns.
    wake_counter.fetch_add(1, std::memory_order_seq_cst);
    wake_counter.notify_one();
    thread.join();
}

u32 DrawPipe::SpinMicroseconds(const char* value, unsigned cpus) {
    if (value != nullptr) {
        const int parsed = std::atoi(value);
        return parsed > 0 ? static_cast<u32>(parsed) : 0;
    }
    return cpus < 12 ? 50 : 200;
}

u32 DrawPipe::SpinMicroseconds() {
    static const u32 spin = SpinMicroseconds(std::getenv("ORVEX_PIPE_SPIN_US"),
                                             OrvexThreads::Available());
    return spin;
}

// ---- Stage A ----

u8* DrawPipe::Begin(u32 capacity) {
    // Header and payload round up to 64 bytes: a capacity of 56 takes 64, and 57 takes 128.
    const u64 size = (u64{capacity} + HEADER_SIZE + SLOT_ALIGN - 1) & ~u64{SLOT_ALIGN - 1};
    ASSERT(size <= MAX_SLOT);
    u64 position = write_position;
    if ((position & (RING_SIZE - 1)) + size > RING_SIZE) {
        // The slot would cross the ring's end: the rest of this lap is left unused.
        const u64 next = NextLap(position);
        SpinUntilConsumed(next);
        // At least 64 bytes remain here, so the marker fits. No wake-up is needed: a sleeping
        // stage B has consumed everything before, and the tail plus the new slot need under 8 MiB
        // of the ring's 16.
        StoreWord(At(position), 0);
        write_position = next;
        published_position.store(next, std::memory_order_release);
        position = next;
    }
    SpinUntilConsumed(position + size);
    reserved_size = static_cast<u32>(size);
    StoreWord(At(position), reserved_size);
    return At(position) + HEADER_SIZE;
}

void DrawPipe::Commit(u32 length) {
    StoreWord(At(write_position) + 4, length);
    write_position += reserved_size;
    // The position is stored before `sleeping` is read, while Idle sets `sleeping` before it reads
    // the position again. All are sequentially consistent, so at least one side sees the other and
    // no wake-up is lost.
    published_position.exchange(write_position, std::memory_order_seq_cst);
    Add(packets_posted, 1);
    // Only a consumer that announced its sleep needs the system call.
    if (sleeping.load(std::memory_order_seq_cst) == 1) {
        wake_counter.fetch_add(1, std::memory_order_seq_cst);
        wake_counter.notify_one();
    }
}

u64 DrawPipe::Drain(u32 reason) {
    if (ReadPosition() == write_position) {
        return 0;
    }
    const u32 code = reason < NUM_REASONS ? reason : REASON_OTHER;
    Add(drains, 1);
    Add(drain_counts[code], 1);
    const u64 start = __rdtsc();
    WaitConsumed(write_position);
    // At least 1, since a return of 0 means nothing was waiting.
    const u64 ticks = std::max<u64>(__rdtsc() - start, 1);
    Add(drain_ticks_total, ticks);
    Add(drain_ticks[code], ticks);
    return ticks;
}

void DrawPipe::WaitConsumed(u64 position) const {
    for (u32 polls = 0; read_position.load(std::memory_order_acquire) != position; ++polls) {
        if (polls < PAUSED_POLLS) {
            _mm_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void DrawPipe::SpinUntilConsumed(u64 position) const {
    // For a slot ending at 20 MiB this waits until stage B has consumed 4 MiB, so unread bytes are
    // not overwritten.
    while (position - read_position.load(std::memory_order_acquire) > RING_SIZE) {
        _mm_pause();
    }
}

// ---- Stage B ----

void DrawPipe::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("orvex:DrawRec");
    on_stage_b = true;
    consumer_thread_id.store(static_cast<u32>(host_thread_id()), std::memory_order_release);
    u64 position = 0;
    while (true) {
        if (published_position.load(std::memory_order_acquire) == position) {
            Idle(position, stop);
            if (published_position.load(std::memory_order_acquire) == position) {
                return; // stopped
            }
        }
        const u8* const slot = At(position);
        const u32 size = LoadWord(slot);
        if (size == 0) {
            position = NextLap(position);
        } else {
            const u64 start = __rdtsc();
            callback(user, slot + HEADER_SIZE, LoadWord(slot + 4));
            busy_ticks.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
            position += size;
        }
        // From here stage A may overwrite the slot, so the callback must be done with the payload
        // when it returns.
        read_position.store(position, std::memory_order_release);
    }
}

void DrawPipe::Idle(u64 position, const std::stop_token& stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us);
    // Starting from 1, the counter wraps to 0 after 255 rounds, so even a spin time of 0 polls
    // that long before sleeping.
    u8 counter = 1;
    u32 pauses = 0;
    while (true) {
        if (stop.stop_requested()) {
            return;
        }
        _mm_pause();
        ++pauses;
        ++counter;
        // The clock is read every 256th round only.
        if (counter == 0 && std::chrono::steady_clock::now() >= deadline) {
            // Noted before the sleep is announced: a wake-up in between changes the counter, and
            // the wait returns at once.
            const u32 seen = wake_counter.load(std::memory_order_seq_cst);
            pauses_before_sleep.store(pauses, std::memory_order_release);
            sleeping.exchange(1, std::memory_order_seq_cst);
            if (published_position.load(std::memory_order_seq_cst) == position &&
                !stop.stop_requested()) {
                wake_counter.wait(seen, std::memory_order_seq_cst);
            }
            sleeping.store(0, std::memory_order_release);
        }
        if (published_position.load(std::memory_order_acquire) != position) {
            return;
        }
    }
}

} // namespace Vulkan
