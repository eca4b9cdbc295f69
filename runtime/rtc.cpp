// The real-time-clock library. Dates are proleptic Gregorian; day 0 is 0001-01-01. Every local-time
// conversion takes the host's offset at one instant.
#include "runtime/rtc.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/time_zone.h"
#include "runtime/imports.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t RTC_NULL = static_cast<int32_t>(0x80B50002u);
static constexpr int32_t RTC_NEGATIVE_TIME = static_cast<int32_t>(0x80B50003u);
static constexpr int32_t RTC_BAD_YEAR = static_cast<int32_t>(0x80B50008u);
static constexpr int32_t RTC_BAD_MONTH = static_cast<int32_t>(0x80B50009u);
static constexpr int32_t RTC_BAD_DAY = static_cast<int32_t>(0x80B5000Au);
static constexpr int32_t RTC_BAD_HOUR = static_cast<int32_t>(0x80B5000Bu);
static constexpr int32_t RTC_BAD_MINUTE = static_cast<int32_t>(0x80B5000Cu);
static constexpr int32_t RTC_BAD_SECOND = static_cast<int32_t>(0x80B5000Du);
static constexpr int32_t RTC_BAD_MICROSECOND = static_cast<int32_t>(0x80B5000Eu);

static constexpr uint64_t ticks_per_second = 1000000;
// 86,400,000,000 does not fit in 32 bits; the 64-bit factor makes the whole product 64-bit.
static constexpr uint64_t ticks_per_day = 86400 * ticks_per_second;
static const uint8_t days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Sunday is index 0, the numbering `rtc_day_of_week` returns.
static const char* const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- Calendar ------------------------------------------------------------------------------------

static bool leap(int64_t year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

static int64_t month_days(int64_t year, int64_t month) {
    // `month` must be 1 to 12, as it indexes the table; `check_date` tests it before calling here.
    return month == 2 && leap(year) ? 29 : days_in_month[month - 1];
}

// Days from 0001-01-01 to the date; years counted from March so that February comes last.
static int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // January and February belong to the year before. For 1970-01-01 the year becomes 1969, so era
    // 4, year of era 369, day of year 306 and day of era 135080; the result is 4 * 146097 + 135080
    // - 306 = 719162, the days in `rtc_epoch_tick`.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is lowered by 399 first: -1 gives era -1
    // rather than 0, and the year of era stays within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
    // and so on, following the 31 and 30 day pattern without a table.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 306;  // 0000-03-01 is day -306
}

// The inverse of `days_from_civil`; a change to the day origin or the March year has to be made in
// both.
static void civil_from_days(uint64_t days, int64_t* year, int64_t* month, int64_t* day) {
    const int64_t z = static_cast<int64_t>(days) + 306;
    const int64_t era = z / 146097;
    const int64_t day_of_era = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; without the final term it would be 146000 and give year 400.
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Undoes the month formula: day of year 31 gives 157 / 153 = 1, which is April, and the next
    // line makes it the 1st.
    const int64_t mp = (5 * day_of_year + 2) / 153;
    *day = day_of_year - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = year_of_era + era * 400 + (*month <= 2);
}

// Year, month and day checks, first failure wins; 0 when valid.
static int32_t check_date(int64_t year, int64_t month, int64_t day) {
    // Year and month come first because the day limit depends on both.
    if (year < 1 || year > 9999) return RTC_BAD_YEAR;
    if (month < 1 || month > 12) return RTC_BAD_MONTH;
    if (day < 1 || day > month_days(year, month)) return RTC_BAD_DAY;
    return 0;
}

// The fields are unsigned, so only upper limits need testing once the date has passed. A second of
// 60 is refused: ticks have no room for leap seconds.
static int32_t check_record(const rtc_date_time& t) {
    if (int32_t bad = check_date(t.year, t.month, t.day)) return bad;
    if (t.hour > 23) return RTC_BAD_HOUR;
    if (t.minute > 59) return RTC_BAD_MINUTE;
    if (t.second > 59) return RTC_BAD_SECOND;
    if (t.microsecond > 999999) return RTC_BAD_MICROSECOND;
    return 0;
}

// No range check: ticks past 9999-12-31 give years that wrap in 16 bits, as on the console.
static rtc_date_time record_of(uint64_t tick) {
    int64_t year, month, day;
    civil_from_days(tick / ticks_per_day, &year, &month, &day);
    const uint64_t in_day = tick % ticks_per_day;
    const uint64_t seconds = in_day / ticks_per_second;
    rtc_date_time t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(seconds / 3600);
    t.minute = static_cast<uint16_t>(seconds / 60 % 60);
    t.second = static_cast<uint16_t>(seconds % 60);
    t.microsecond = static_cast<uint32_t>(in_day % ticks_per_second);
    return t;
}

// Expects a record that passed `check_record`, since the month formula means nothing outside 1 to
// 12. The largest such date is day 3652058, far from overflowing 64 bits.
static uint64_t tick_of(const rtc_date_time& t) {
    const uint64_t days = static_cast<uint64_t>(days_from_civil(t.year, t.month, t.day));
    return days * ticks_per_day + (t.hour * 3600ull + t.minute * 60ull + t.second) * ticks_per_second + t.microsecond;
}

static uint64_t now_tick() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut, not rounded, to whole microseconds.
    return static_cast<uint64_t>(now.tv_sec) * ticks_per_second + static_cast<uint64_t>(now.tv_nsec) / 1000 +
           rtc_epoch_tick;
}

// The host's offset in seconds at the tick read as UTC.
static int64_t offset_at(uint64_t tick) {
    // Signed arithmetic, so a tick before 1970 becomes a negative Unix time instead of wrapping to
    // a huge one.
    return compat_utc_offset((static_cast<int64_t>(tick) - static_cast<int64_t>(rtc_epoch_tick)) /
                             static_cast<int64_t>(ticks_per_second));
}

// ---- Guest-callable functions --------------------------------------------------------------------

int32_t rtc_current_local(rtc_date_time* out) {
    if (!out) return RTC_NULL;
    // Read once, so the offset and the time it shifts belong together. A negative offset also
    // works in the unsigned sum: it converts modulo 2^64, and -18000 seconds takes off exactly 5
    // hours.
    const uint64_t tick = now_tick();
    *out = record_of(tick + offset_at(tick) * static_cast<int64_t>(ticks_per_second));
    return 0;
}

int32_t rtc_current_clock(rtc_date_time* out, int32_t zone_minutes) {
    // `zone_minutes` has no range check. It is widened before multiplying because 540 minutes is
    // already 32,400,000,000 ticks.
    if (!out) return RTC_NULL;
    *out = record_of(now_tick() + static_cast<int64_t>(zone_minutes) * 60 * static_cast<int64_t>(ticks_per_second));
    return 0;
}

int32_t rtc_current_tick(uint64_t* tick) {
    if (!tick) return RTC_NULL;
    *tick = now_tick();
    return 0;
}

int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local) {
    // Both pointers may name the same variable, as the input is read in full before the result is
    // stored.
    if (!utc || !local) return RTC_NULL;
    *local = *utc + offset_at(*utc) * static_cast<int64_t>(ticks_per_second);
    return 0;
}

int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc) {
    if (!local || !utc) return RTC_NULL;
    *utc = *local - offset_at(*local) * static_cast<int64_t>(ticks_per_second);
    return 0;
}

int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day) {
    if (int32_t bad = check_date(year, month, day)) return bad;
    // Day 0 was a Monday, hence the 1 added: 1970-01-01 gives 719163 % 7 = 4, Thursday. The error
    // codes are negative as 32-bit integers, so they cannot be mistaken for a day.
    return static_cast<int32_t>((days_from_civil(year, month, day) + 1) % 7);
}

int32_t rtc_get_tick(const rtc_date_time* in, uint64_t* tick) {
    if (!in || !tick) return RTC_NULL;
    // A refused record leaves `*tick` as it was.
    if (int32_t bad = check_record(*in)) return bad;
    *tick = tick_of(*in);
    return 0;
}

int32_t rtc_set_tick(rtc_date_time* out, const uint64_t* tick) {
    // Unlike the opposite direction, no tick value is refused here.
    if (!out || !tick) return RTC_NULL;
    *out = record_of(*tick);
    return 0;
}

uint32_t rtc_tick_resolution() {
    return ticks_per_second;
}

int32_t rtc_set_time_t(rtc_date_time* out, int64_t unix_seconds) {
    if (!out) return RTC_NULL;
    // Tested before the cast to unsigned, which would turn -1 into an enormous time.
    if (unix_seconds < 0) return RTC_NEGATIVE_TIME;
    *out = record_of(static_cast<uint64_t>(unix_seconds) * ticks_per_second + rtc_epoch_tick);
    return 0;
}

int32_t rtc_get_time_t(const rtc_date_time* in, int64_t* unix_seconds) {
    if (!in || !unix_seconds) return RTC_NULL;
    if (int32_t bad = check_record(*in)) return bad;
    // A valid date before 1970 answers 0 rather than an error, which also keeps the unsigned
    // subtraction from wrapping. Fractions of a second are dropped.
    const uint64_t tick = tick_of(*in);
    *unix_seconds = tick < rtc_epoch_tick ? 0 : static_cast<int64_t>((tick - rtc_epoch_tick) / ticks_per_second);
    return 0;
}

// A local date outside years 1 to 9999 has no day or month name to print: refused, buffer untouched.
int32_t rtc_rfc2822_local(char* text, const uint64_t* tick) {
    if (!text) return RTC_NULL;
    // A null `tick` means the current time.
    const uint64_t utc = tick ? *tick : now_tick();
    const int64_t offset = offset_at(utc);
    // In 64 bits the sum could wrap and slip through the range test. Tick 0 with an offset of
    // -3600 seconds is -3,600,000,000 here and is refused; the upper limit is the first tick of
    // year 10000.
    const __int128 local_wide = static_cast<__int128>(utc) + static_cast<__int128>(offset) * ticks_per_second;
    if (local_wide < 0 || local_wide >= static_cast<__int128>(days_from_civil(10000, 1, 1)) * ticks_per_day) {
        return RTC_BAD_YEAR;
    }
    const uint64_t local = static_cast<uint64_t>(local_wide);
    const rtc_date_time t = record_of(local);
    // The sign is printed apart from the digits: -16200 seconds is -270 minutes, printed as
    // "-0430". Seconds are cut toward zero, so an offset of -30 gives "+0000", and the sign test
    // starts at -60 to agree with that.
    const int64_t zone_minutes = offset / 60;
    const int64_t zone = zone_minutes < 0 ? -zone_minutes : zone_minutes;
    char area[64];
    std::snprintf(area, sizeof area, "%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d",
                  day_names[(local / ticks_per_day + 1) % 7], t.day, month_names[t.month - 1], t.year, t.hour,
                  t.minute, t.second, offset < -59 ? '-' : '+', static_cast<int>(zone / 60),
                  static_cast<int>(zone % 60));
    // Copies the text and its terminator only, not the whole work area: 31 characters and the zero
    // for a zone below 100 hours, so the caller's buffer needs 32 bytes.
    std::memcpy(text, area, std::strlen(area) + 1);
    return 0;
}

// ---- Resolver ------------------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
// The network tick shares `rtc_current_tick`, so it is the host's real-time clock as well.
static const runtime_export exports[] = {
    EXPORT("sceRtcGetCurrentClockLocalTime", rtc_current_local),
    EXPORT("sceRtcGetCurrentClock", rtc_current_clock),
    EXPORT("sceRtcGetCurrentTick", rtc_current_tick),
    EXPORT("sceRtcGetCurrentNetworkTick", rtc_current_tick),
    EXPORT("sceRtcConvertUtcToLocalTime", rtc_utc_to_local),
    EXPORT("sceRtcConvertLocalTimeToUtc", rtc_local_to_utc),
    EXPORT("sceRtcGetDayOfWeek", rtc_day_of_week),
    EXPORT("sceRtcGetTick", rtc_get_tick),
    EXPORT("sceRtcSetTick", rtc_set_tick),
    EXPORT("sceRtcGetTickResolution", rtc_tick_resolution),
    EXPORT("sceRtcSetTime_t", rtc_set_time_t),
    EXPORT("sceRtcGetTime_t", rtc_get_time_t),
    EXPORT("sceRtcFormatRFC2822LocalTime", rtc_rfc2822_local),
};
#undef EXPORT

void* runtime_rtc_resolve(const char* key) {
    // The row count is taken from the array, so adding an export needs no second change.
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}
