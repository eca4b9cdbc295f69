// The real-time-clock library: ticks (microseconds since 0001-01-01 UTC), date-time records, Unix
// times, local-time conversion by the host's time zone, and the RFC 2822 date text. No state.
#pragma once

#include <cstdint>

// A date-time record as the game stores it (16 bytes).
struct rtc_date_time {
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};
static_assert(sizeof(rtc_date_time) == 16);

inline constexpr uint64_t rtc_epoch_tick = 62135596800000000ull;  // 1970-01-01 00:00:00 UTC

int32_t rtc_current_local(rtc_date_time* out);
int32_t rtc_current_clock(rtc_date_time* out, int32_t zone_minutes);
int32_t rtc_current_tick(uint64_t* tick);
int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local);
int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc);
int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day);
int32_t rtc_get_tick(const rtc_date_time* in, uint64_t* tick);
int32_t rtc_set_tick(rtc_date_time* out, const uint64_t* tick);
uint32_t rtc_tick_resolution();
int32_t rtc_set_time_t(rtc_date_time* out, int64_t unix_seconds);
int32_t rtc_get_time_t(const rtc_date_time* in, int64_t* unix_seconds);
int32_t rtc_rfc2822_local(char* text, const uint64_t* tick);

void* runtime_rtc_resolve(const char* key);
