// Pausing the game from outside: the pause state, the gate that frame and audio threads wait at, and
// the control directory whose "request" file steers it and whose "state" file answers.
#pragma once

#include <cstdint>

#include "runtime/core_services.h"  // runtime_pause_gate

// Total paused time in nanoseconds, the current pause included. The guest clocks subtract it.
uint64_t runtime_pause_offset_ns();
// The same, with the CLOCK_MONOTONIC nanoseconds it was taken at stored in `monotonic_now`: one
// instant for both, so game time stands exactly still while paused and never runs backwards across
// a pause or a resume. Takes no lock: clock reads on many threads share nothing but a read.
uint64_t runtime_pause_offset_now_ns(uint64_t* monotonic_now);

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
