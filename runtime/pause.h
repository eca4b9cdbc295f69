// Pausing the game from outside: the pause state, the gate that frame and audio threads wait at, and
// the control directory whose "request" file steers it and whose "state" file answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "runtime/core_services.h"  // runtime_pause_gate

// The paused time as the clocks read it, in one word that only the watcher writes (under its lock).
// Running, the word holds the total of the ended pauses; paused, the game time at which the pause
// began, which is where game time stands. Below the nanoseconds: the paused flag, a switching flag
// raised while the watcher takes the instant of a switch, and a generation that changes with every
// switch, so no value comes back while a reader looks.
namespace pause_word {
inline constexpr uint64_t paused = 1;
inline constexpr uint64_t switching = 2;
inline constexpr uint64_t generation = 4;  // two bits
inline constexpr int ns_shift = 4;
} // namespace pause_word

// On a cache line of its own: the clocks of every thread read it on each call.
struct alignas(64) runtime_pause_line {
    std::atomic<uint64_t> word;
};
extern runtime_pause_line runtime_pause_state;

// Total paused time in nanoseconds, the current pause included. The guest clocks subtract it.
uint64_t runtime_pause_offset_ns();

// The same, with the CLOCK_MONOTONIC nanoseconds it was taken at stored in `monotonic_now`: one
// instant for both, so game time stands exactly still while paused and never runs backwards across
// a pause or a resume. Takes no lock and writes nothing shared: the word is read before and after
// the clock, and a reading between two equal values with no switch under way belongs to that state.
inline uint64_t runtime_pause_offset_now_ns(uint64_t* monotonic_now) {
    for (;;) {
        const uint64_t before = runtime_pause_state.word.load(std::memory_order_acquire);
        timespec clock{};
        clock_gettime(CLOCK_MONOTONIC, &clock);
        const uint64_t now =
            static_cast<uint64_t>(clock.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(clock.tv_nsec);
        // `now >> 63` is 0. Reaching the word through it makes the second load depend on the clock
        // reading, so the processor cannot perform it ahead of the reading (cheaper than a fence).
        const uint64_t after = (&runtime_pause_state)[now >> 63].word.load(std::memory_order_relaxed);
        if (after == before && (before & pause_word::switching) == 0) [[likely]] {
            *monotonic_now = now;
            const uint64_t ns = before >> pause_word::ns_shift;
            if ((before & pause_word::paused) == 0) [[likely]] {
                return ns;
            }
            return now > ns ? now - ns : 0;  // game time stands at `ns`
        }
    }
}

// 1 while paused.
int runtime_pause_active();

// Notes that a movie frame was decoded now; pausing is refused for 300 ms after one.
void runtime_pause_movie_frame();

// Takes `directory` as the control directory and answers "0 ready" in its state file. False when the
// path is empty or 1024 characters or longer. The watcher does this itself before `main` when
// ORVEX_CONTROL_DIR is set.
bool runtime_pause_configure(const char* directory);

// Reads the request file once and acts on it when it holds a new request: one step of the watcher.
void runtime_pause_poll();
