// The kernel's clocks and sleeps. Kernel-flavoured calls return 0 or 0x80020000 | guest errno; the
// POSIX-flavoured ones return 0 or -1 with the guest errno set.
#include "runtime/clock.h"

#include <cerrno>
#include <ctime>

#include "host/sleep.h"
#include "host/time_zone.h"
#include "runtime/kernel_misc.h"
#include "runtime/pause.h"
#include "runtime/thread.h"

namespace {

// Answers the guest's clock reads and sleeps from the host's clocks. Monotonic readings take the
// current time and the total paused time from one call and subtract the second from the first,
// while wall-clock and CPU-time readings come straight from the host. Process time and the
// time-stamp counter count from a start time recorded once during static initialisation; the
// numbered monotonic clocks stay absolute. The shared workers return host errno values, which the
// guest-callable wrappers turn into their own result style at the last step.
constexpr uint64_t ns_per_second = 1'000'000'000ull;
// The low 16 bits are clear, so OR-ing in a guest errno keeps both parts readable: errno 22 gives
// 0x80020016.
constexpr int32_t kernel_error_base = static_cast<int32_t>(0x80020000u);

// The refused value is zero, so a table entry left without an initialiser would be refused rather
// than answered by some clock.
enum ClockSource : uint8_t {
    source_refused,
    source_realtime,
    source_process_cpu,
    source_monotonic,
    source_realtime_coarse,
    source_thread_cpu,
};

// What answers each guest clock id.
constexpr ClockSource clock_sources[guest_clock_count] = {
    source_realtime,         // 0
    source_refused,          // 1
    source_process_cpu,      // 2
    source_refused,          // 3
    source_monotonic,        // 4
    source_monotonic,        // 5
    source_refused,          // 6
    source_monotonic,        // 7
    source_monotonic,        // 8
    source_realtime,         // 9
    source_realtime,         // 10
    source_monotonic,        // 11
    source_monotonic,        // 12
    source_realtime_coarse,  // 13
    source_thread_cpu,       // 14
    source_process_cpu,      // 15
    source_monotonic,        // 16
    source_monotonic,        // 17
    source_monotonic,        // 18
    source_monotonic,        // 19
};

// The default also catches source_refused, so callers must reject refused ids first or they would
// get the wall clock. The monotonic case serves only the resolution query, since
// runtime_clock_read handles monotonic sources itself.
clockid_t host_clock(ClockSource source) {
    switch (source) {
    case source_process_cpu: return CLOCK_PROCESS_CPUTIME_ID;
    case source_monotonic: return CLOCK_MONOTONIC;
    case source_realtime_coarse: return CLOCK_REALTIME_COARSE;
    case source_thread_cpu: return CLOCK_THREAD_CPUTIME_ID;
    default: return CLOCK_REALTIME;
    }
}

uint64_t to_ns(const timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * ns_per_second + static_cast<uint64_t>(t.tv_nsec);
}

// In nanoseconds, so that a reading subtracts it without converting it each time.
uint64_t process_start_ns;

// Returns a value only so that it can serve as the initialiser of a namespace-scope constant.
bool remember_start() {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    process_start_ns = to_ns(start);
    return true;
}

[[maybe_unused]] const bool start_remembered = remember_start();

// Monotonic nanoseconds since the start, pauses excluded; never negative.
uint64_t game_ns_since_start() {
    // Filled by the same call that returns the paused time, so the two figures belong together. It
    // must be on the same clock as process_start_ns.
    uint64_t now = 0;
    const uint64_t paused = runtime_pause_offset_now_ns(&now);
    const uint64_t elapsed = now - process_start_ns;
    // With 5 s elapsed and 2 s paused this gives 3 s. If the pauses equal or exceed the elapsed
    // time the result is 0, where a plain unsigned subtraction could wrap to a huge value.
    return elapsed > paused ? elapsed - paused : 0;
}

int32_t kernel_result(int host_errno) {
    return host_errno == 0 ? 0 : kernel_error_base | runtime_guest_errno(host_errno);
}

// Touches the guest errno only on failure; a successful call leaves the earlier value in place.
int posix_result(int host_errno) {
    if (host_errno == 0) {
        return 0;
    }
    *runtime_errno() = runtime_guest_errno(host_errno);
    return -1;
}

// The request in nanoseconds (saturating); false for a malformed request.
bool sleep_request_ns(const GuestTimespec* request, uint64_t* total) {
    // The null test has to come first because the other tests read through the pointer.
    // Nanoseconds must lie in 0 to 999,999,999.
    if (!request || request->seconds < 0 || request->nanoseconds < 0 ||
        request->nanoseconds >= static_cast<int64_t>(ns_per_second)) {
        return false;
    }
    const uint64_t seconds = static_cast<uint64_t>(request->seconds);
    // One second is held back to leave room for the nanoseconds. The limit is 18,446,744,072 s;
    // anything longer becomes UINT64_MAX instead of wrapping round to a short sleep.
    const uint64_t limit = (UINT64_MAX - ns_per_second) / ns_per_second;
    *total = seconds > limit ? UINT64_MAX : seconds * ns_per_second + static_cast<uint64_t>(request->nanoseconds);
    return true;
}

// 0, or EINVAL for a malformed request. Sleeps the whole time, whatever signals arrive.
int nanosleep_worker(const GuestTimespec* request, GuestTimespec* remainder) {
    uint64_t total = 0;
    if (!sleep_request_ns(request, &total)) {
        return EINVAL;
    }
    compat_sleep_ns(total);
    // Nothing is ever left over, so the remainder is zero. A malformed request returns earlier and
    // leaves it unwritten.
    if (remainder) {
        *remainder = {0, 0};
    }
    return 0;
}

} // namespace

// ---- host side ------------------------------------------------------------------------------------

uint64_t runtime_process_time_us() {
    // Rounds down to whole microseconds: 1,999 ns reads as 1.
    return game_ns_since_start() / 1000;
}

uint64_t runtime_process_time_counter() {
    return game_ns_since_start();
}

// Not the processor's own counter but game time in nanoseconds, which is why the matching
// frequency is 1,000,000,000. Changing the unit of one means changing the other.
uint64_t runtime_read_tsc() {
    return game_ns_since_start();
}

uint64_t runtime_tsc_frequency() {
    return ns_per_second;
}

int runtime_clock_read(int id, GuestTimespec* record) {
    // The range tests must stay ahead of the table lookup, which would otherwise index outside the
    // array.
    if (!record || id < 0 || id >= guest_clock_count || clock_sources[id] == source_refused) {
        return EINVAL;
    }
    const ClockSource source = clock_sources[id];
    if (source == source_monotonic) {
        // Absolute host monotonic time less the pauses, not time since the start.
        uint64_t now = 0;
        const uint64_t paused = runtime_pause_offset_now_ns(&now);
        const uint64_t t = now > paused ? now - paused : 0;
        record->seconds = static_cast<int64_t>(t / ns_per_second);
        record->nanoseconds = static_cast<int64_t>(t % ns_per_second);
        return 0;
    }
    timespec now{};
    if (clock_gettime(host_clock(source), &now) != 0) {
        return errno;
    }
    record->seconds = now.tv_sec;
    // The coarse clock reports whole seconds: a host time of 1234.567 s is returned as 1234 s and
    // 0 ns.
    record->nanoseconds = source == source_realtime_coarse ? 0 : now.tv_nsec;
    return 0;
}

// ---- guest-callable -------------------------------------------------------------------------------

uint64_t process_time() {
    return runtime_process_time_us();
}

uint64_t process_time_counter() {
    return runtime_process_time_counter();
}

uint64_t process_time_frequency() {
    return ns_per_second;
}

uint64_t read_tsc() {
    return runtime_read_tsc();
}

uint64_t tsc_frequency() {
    return ns_per_second;
}

int32_t kernel_clock_gettime(int32_t id, GuestTimespec* record) {
    return kernel_result(runtime_clock_read(id, record));
}

int posix_clock_gettime(int32_t id, GuestTimespec* record) {
    return posix_result(runtime_clock_read(id, record));
}

// Unlike a clock read, this accepts a null record: a valid id then just returns 0. The figure is
// the host clock's resolution.
int posix_clock_getres(int32_t id, GuestTimespec* record) {
    if (id < 0 || id >= guest_clock_count || clock_sources[id] == source_refused) {
        return posix_result(EINVAL);
    }
    timespec resolution{};
    if (clock_getres(host_clock(clock_sources[id]), &resolution) != 0) {
        return posix_result(errno);
    }
    if (record) {
        *record = {resolution.tv_sec, resolution.tv_nsec};
    }
    return 0;
}

int32_t kernel_usleep(uint32_t microseconds) {
    // Widened before multiplying, because a 32-bit product would overflow above 4,294,967
    // microseconds, about 4.3 seconds.
    compat_sleep_ns(uint64_t{microseconds} * 1000);
    return 0;
}

int posix_usleep(uint32_t microseconds) {
    compat_sleep_ns(uint64_t{microseconds} * 1000);
    return 0;
}

// The result is the number of seconds left unslept, which is reported as 0.
uint32_t posix_sleep(uint32_t seconds) {
    compat_sleep_ns(uint64_t{seconds} * ns_per_second);
    return 0;
}

int posix_nanosleep(const GuestTimespec* request, GuestTimespec* remainder) {
    return posix_result(nanosleep_worker(request, remainder));
}

// Reports a failure twice, in the guest errno and in the returned kernel code; the other
// kernel-flavoured wrappers that use kernel_result only return the code.
int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remainder) {
    const int result = nanosleep_worker(request, remainder);
    if (result != 0) {
        *runtime_errno() = runtime_guest_errno(result);
    }
    return kernel_result(result);
}

int32_t kernel_gettimezone(GuestTimezone* zone) {
    if (!zone) {
        return kernel_result(EINVAL);
    }
    const int64_t offset = compat_utc_offset(static_cast<int64_t>(std::time(nullptr)));
    // The offset is in seconds and changes sign here, as the guest field counts minutes west: an
    // offset of 7200 becomes -120.
    zone->minutes_west = static_cast<int32_t>(-offset / 60);
    zone->dst_type = 0;
    return 0;
}

int32_t kernel_gettimeofday(GuestTimeval* time) {
    if (!time) {
        return kernel_result(EINVAL);
    }
    return guest_gettimeofday(time, nullptr);
}

// Wall-clock seconds, so pauses are not subtracted. A null pointer is allowed; the time is
// returned either way.
int64_t posix_time(int64_t* out) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (out) {
        *out = now;
    }
    return now;
}
