// Pause state and the control-directory watcher. An outside tool writes numbered requests into
// "<dir>/request"; the watcher acts on each new number once and answers in "<dir>/state".
#include "runtime/pause.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "host/fault.h"
#include "host/sleep.h"
#include "runtime/trophy.h"
#include "host/thread_name.h"

namespace {

constexpr size_t control_dir_capacity = 1024;
constexpr size_t control_path_capacity = control_dir_capacity + 16;
constexpr uint64_t watch_interval_ns = 100'000'000;
constexpr uint64_t movie_guard_ns = 300'000'000;

// `pause_lock` serialises the requests and the gate's wait; the clocks read `runtime_pause_state`
// without it.
std::mutex pause_lock;
std::condition_variable pause_cond;
std::atomic<int> paused;
uint64_t paused_total_ns;  // under `pause_lock`: the pauses that ended
uint64_t paused_since_ns;  // under `pause_lock`: start of the current pause
std::atomic<uint64_t> last_movie_frame_ns;

char control_dir[control_dir_capacity];
long last_request;

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec);
}

void control_path(char* path, const char* name) {
    std::snprintf(path, control_path_capacity, "%s/%s", control_dir, name);
}

// Replaces the state file as a whole, so a reader sees the old line or the new one, never a part.
void write_state(long number, const char* word) {
    char path[control_path_capacity];
    char temporary[control_path_capacity + 4];
    control_path(path, "state");
    std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    FILE* file = std::fopen(temporary, "w");
    if (!file) {
        return;
    }
    std::fprintf(file, "%ld %s\n", number, word);
    const bool written = !std::ferror(file);
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary);
        return;
    }
    if (std::rename(temporary, path) != 0) {
        std::remove(temporary);
    }
}

// Under `pause_lock`: starts (1) or ends (0) a pause at the current instant. The switching flag is
// visible to every reader before the instant is taken (the exchange drains the store buffer), so a
// reader whose clock reading falls after the instant cannot pair it with the state before the switch.
void switch_pause(int pause) {
    const uint64_t old = runtime_pause_state.word.load(std::memory_order_relaxed);
    runtime_pause_state.word.exchange(old | pause_word::switching, std::memory_order_seq_cst);
    const uint64_t now = monotonic_ns();
    uint64_t ns = 0;
    if (pause) {
        paused_since_ns = now;
        ns = now - paused_total_ns;  // the game time that stands still
    } else {
        paused_total_ns += now - paused_since_ns;
        ns = paused_total_ns;
    }
    const uint64_t next_generation = (old + pause_word::generation) & (3 * pause_word::generation);
    paused.store(pause, std::memory_order_relaxed);
    const uint64_t flags = next_generation | (pause ? pause_word::paused : 0);
    runtime_pause_state.word.store(ns << pause_word::ns_shift | flags, std::memory_order_release);
}

// "refused" while a movie is showing frames; else paused (the first pause's start is kept).
const char* request_pause() {
    const uint64_t movie = last_movie_frame_ns.load();
    if (movie != 0 && monotonic_ns() - movie < movie_guard_ns) {
        return "refused";
    }
    std::lock_guard lock(pause_lock);
    if (!paused.load()) {
        switch_pause(1);
    }
    return "paused";
}

const char* request_resume() {
    {
        std::lock_guard lock(pause_lock);
        if (paused.load()) {
            switch_pause(0);
        }
    }
    pause_cond.notify_all();
    return "running";
}

const char* request_unlock(int trophy_id) {
    return runtime_kelvane_unlock(trophy_id) == 0 ? "unlocked" : "refused";
}

[[noreturn]] void request_quit(long number) {
    write_state(number, "quitting");
    std::fflush(nullptr);
    std::_Exit(0);
}

void watch() {
    host_fault_attach_thread();
    host_thread_set_name("orvex:control");
    for (;;) {
        compat_sleep_ns(watch_interval_ns);
        runtime_pause_poll();
    }
}

bool start_pause_watch() {
    const char* directory = std::getenv("ORVEX_CONTROL_DIR");
    if (!directory || !runtime_pause_configure(directory)) {
        return false;
    }
    std::thread(watch).detach();
    return true;
}

// Before `main`, so that a tool can pause the game from its first frame.
[[maybe_unused]] const bool watching = start_pause_watch();

// Reads "number word [argument]" as the request line: false unless the number and the word are there.
// A number or argument that does not fit its type makes the line malformed; clamped, it would use up
// every number after it.
bool parse_request(const char* text, long* number, char (&word)[16], int* argument) {
    char* end = nullptr;
    errno = 0;
    *number = std::strtol(text, &end, 10);
    int word_end = 0;
    if (end == text || errno == ERANGE || std::sscanf(end, "%15s%n", word, &word_end) != 1) {
        return false;
    }
    const char* rest = end + word_end;
    errno = 0;
    const long value = std::strtol(rest, &end, 10);
    if (end == rest) {
        *argument = -1;  // optional
        return true;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *argument = static_cast<int>(value);
    return true;
}

} // namespace

runtime_pause_line runtime_pause_state;

uint64_t runtime_pause_offset_ns() {
    uint64_t now = 0;
    return runtime_pause_offset_now_ns(&now);
}

int runtime_pause_gate() {
    if (!paused.load(std::memory_order_relaxed)) {
        return 0;
    }
    std::unique_lock lock(pause_lock);
    pause_cond.wait(lock, [] { return !paused.load(); });
    return 1;
}

int runtime_pause_active() {
    return paused.load(std::memory_order_relaxed);
}

void runtime_pause_movie_frame() {
    last_movie_frame_ns.store(monotonic_ns());
}

bool runtime_pause_configure(const char* directory) {
    const size_t length = std::strlen(directory);
    if (length == 0 || length >= control_dir_capacity) {
        return false;
    }
    std::memcpy(control_dir, directory, length + 1);
    last_request = 0;
    write_state(0, "ready");
    return true;
}

void runtime_pause_poll() {
    char path[control_path_capacity];
    control_path(path, "request");
    FILE* file = std::fopen(path, "r");
    if (!file) {
        return;
    }
    char text[256] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    long number = 0;
    char word[16] = {};
    int argument = -1;
    if (!parse_request(text, &number, word, &argument) || number <= last_request) {
        return;
    }
    last_request = number;
    const char* state = nullptr;
    if (std::strcmp(word, "pause") == 0) {
        state = request_pause();
    } else if (std::strcmp(word, "resume") == 0) {
        state = request_resume();
    } else if (std::strcmp(word, "unlock") == 0) {
        state = request_unlock(argument);
    } else if (std::strcmp(word, "quit") == 0) {
        request_quit(number);
    }
    if (state) {
        write_state(number, state);
    }
}
