// Ending at the user's request: the settle of runtime_exit_settle (core_services.h) and the guard
// the file and save-data units put around what changes files.
#pragma once

#include <cstdint>

#include "runtime/core_services.h"

// Marks a call that changes files as under way on this thread. Once a settle drains the writes, a
// new one waits for good, unless this thread is inside another (a save-data mount for writing
// included), whose work it is part of.
void runtime_exit_write_begin();
void runtime_exit_write_end();

// For the length of one call that changes files.
struct runtime_exit_write_guard {
    runtime_exit_write_guard() { runtime_exit_write_begin(); }
    ~runtime_exit_write_guard() { runtime_exit_write_end(); }
    runtime_exit_write_guard(const runtime_exit_write_guard&) = delete;
    runtime_exit_write_guard& operator=(const runtime_exit_write_guard&) = delete;
};

// The bounds of the two waits of a settle, and how recent a flip must be for the game to count as
// showing frames; tests shorten them.
struct runtime_exit_bounds {
    uint64_t frame_wait_ns;
    uint64_t write_wait_ns;
    uint64_t showing_frames_ns;
};
void runtime_exit_set_bounds(const runtime_exit_bounds& bounds);
