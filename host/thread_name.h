// Names of host threads as tools show them ("orvex:window", "Quillon:PresentThread").
#pragma once

#include <cstddef>

// The host keeps at most this many characters of a thread name.
inline constexpr size_t host_thread_name_max = 15;

// Names the calling thread; longer names are cut to their first 15 characters.
void host_thread_set_name(const char* name);
