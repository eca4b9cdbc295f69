// The host's local time zone.
#pragma once

#include <cstdint>

// Local time minus UTC in seconds at the Unix time `when`, daylight saving included; 0 when the
// conversion fails.
int64_t compat_utc_offset(int64_t when);
