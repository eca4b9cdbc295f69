// Waits and wakes on a 32-bit word shared by the threads of this process only.
#pragma once

#include <cstdint>
#include <ctime>

// Sleeps while `*word` holds `expected`, until a wake or the absolute realtime `deadline` (null: no
// deadline). 0 after a wake, a changed word or an interruption, which the caller treats alike by
// looking at the word again; ETIMEDOUT once the deadline has passed; EINVAL for a deadline the
// kernel refuses.
int host_futex_wait(const uint32_t* word, uint32_t expected, const timespec* deadline);

// Wakes up to `count` threads sleeping on `word`.
void host_futex_wake(const uint32_t* word, int count);
