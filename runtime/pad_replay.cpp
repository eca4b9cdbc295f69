// The pad's test facilities: a recorder of the physical input (F9 starts and stops it), an injection
// file re-read while the game runs, and the replay of a recording. Everything here runs under the pad
// unit's lock, inside a read.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/pad_state.h"

namespace {

// Surrounds a pad read with recorded and scripted input, using file-level state that carries over
// between calls. The recorder runs first, while the state is still purely physical, and appends a
// line only when the input changes. The injection file is parsed into a button mask and stick
// overrides, and its "replay" token arms the replay, so the poll has to precede the replay step. A
// running replay overwrites buttons, sticks and triggers, and the merge puts the injected input on
// top.
constexpr int f9_scancode = 66;

struct sample {
    uint32_t ms;
    uint32_t buttons;
    uint8_t lx, ly, rx, ry, l2, r2;
    uint16_t zero;
};

struct injection {
    uint32_t buttons = 0;
    int32_t sticks[4] = {-1, -1, -1, -1};  // -1: no override
};

// Recorder.
FILE* record_file;
uint64_t record_start;
sample record_last;
bool f9_was_down;

// Injection file.
injection injected;
// Time of the last poll in microseconds; 0 means none yet, so the first read polls at once.
uint64_t inject_checked;
bool inject_seen;
timespec inject_mtime;
off_t inject_size;

// Replay.
int replay_armed;  // 0 off, 1 running, 2 finished
// 0 means the clock has not started: the next replay step takes its own time as the start and
// rewinds to the first sample.
uint64_t replay_start;
std::vector<sample> replay;
size_t replay_next;
bool replay_loaded;

// Each variable is read once (again after a new source), at its first use.
struct once_variable {
    const char* name;
    bool read = false;
    const char* value = nullptr;

    const char* get() {
        if (!read) {
            read = true;
            const char* v = std::getenv(name);
            value = v && v[0] ? v : nullptr;
        }
        return value;
    }
};

once_variable record_path{"ORVEX_PAD_RECORD"}, inject_path{"ORVEX_PAD_FILE"}, replay_path{"ORVEX_PAD_REPLAY"};

sample sample_of(const pad_state_record& state, uint32_t ms) {
    return {ms, state.buttons, state.sticks[0], state.sticks[1], state.sticks[2], state.sticks[3],
            state.triggers[0], state.triggers[1], 0};
}

// Leaves out `ms`, which would otherwise make nearly every read count as a change.
bool same_input(const sample& a, const sample& b) {
    return a.buttons == b.buttons && a.lx == b.lx && a.ly == b.ly && a.rx == b.rx && a.ry == b.ry && a.l2 == b.l2 &&
           a.r2 == b.r2;
}

void load_replay() {
    // Set before the file is opened, so a missing file is not tried again on later replays.
    replay_loaded = true;
    const char* path = replay_path.get();
    if (FILE* f = path ? std::fopen(path, "r") : nullptr) {
        replay.reserve(1024);
        unsigned v[8];
        while (std::fscanf(f, "%u %u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8) {
            replay.push_back({v[0], v[1], static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3]),
                              static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5]), static_cast<uint8_t>(v[6]),
                              static_cast<uint8_t>(v[7]), 0});
        }
        std::fclose(f);
    }
    std::printf("Runtime: pad replay of %zu samples from %s\n", replay.size(), path ? path : "(unset)");
}

void apply_token(const char* token) {
    if (std::strcmp(token, "replay") == 0) {
        // An edit of the injection file during a running replay does not restart it; a finished
        // one starts over.
        if (replay_armed != 1) {
            replay_armed = 1;
            replay_start = 0;
        }
        return;
    }
    for (const pad_button_name& b : pad_button_names) {
        if (std::strcmp(b.name, token) == 0) injected.buttons |= b.bit;
    }
    static const char* const sticks[4] = {"lx=", "ly=", "rx=", "ry="};
    for (int i = 0; i < 4; ++i) {
        if (std::strncmp(token, sticks[i], 3) == 0) {
            const long v = std::strtol(token + 3, nullptr, 10);
            // Clamping keeps -1 free for "no override": "lx=-5" gives 0 and "lx=300" gives 255.
            injected.sticks[i] = static_cast<int32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

} // namespace

void pad_record_sample(const pad_state_record& state, uint64_t now_us) {
    const char* path = record_path.get();
    if (!path) return;
    const pad_source& host = pad_host();
    const bool f9 = host.keyboard_available() && host.key_down(f9_scancode);
    // Acts on the press only, so F9 held over many reads toggles once.
    if (f9 && !f9_was_down) {
        if (record_file) {
            std::fclose(record_file);
            record_file = nullptr;
            std::printf("Runtime: pad recording stopped (%s)\n", path);
        } else if ((record_file = std::fopen(path, "w"))) {
            record_start = now_us;
            // Fills the last sample with values that ordinary input does not match, so the first
            // read after the start is written.
            std::memset(&record_last, 0xFF, sizeof record_last);
            std::printf("Runtime: pad recording started (%s, F9 stops)\n", path);
        }
    }
    f9_was_down = f9;
    if (!record_file) return;
    const sample now = sample_of(state, static_cast<uint32_t>((now_us - record_start) / 1000));
    if (same_input(now, record_last)) return;
    record_last = now;
    std::fprintf(record_file, "%u %u %u %u %u %u %u %u\n", now.ms, now.buttons, now.lx, now.ly, now.rx, now.ry,
                 now.l2, now.r2);
    std::fflush(record_file);
}

void pad_read_inject(uint64_t now_us) {
    const char* path = inject_path.get();
    if (!path || (inject_checked != 0 && now_us - inject_checked < 20000)) return;
    inject_checked = now_us;
    struct stat st {};
    if (stat(path, &st) != 0) return;
    if (inject_seen && st.st_mtim.tv_sec == inject_mtime.tv_sec && st.st_mtim.tv_nsec == inject_mtime.tv_nsec &&
        st.st_size == inject_size) {
        return;
    }
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    // Set only once the file is open, so a failed open is tried again at a later poll.
    inject_seen = true;
    inject_mtime = st.st_mtim;
    inject_size = st.st_size;
    // The file describes the whole injection: a button whose name was removed from it is released
    // here. A running replay is not affected.
    injected = {};
    char token[64];
    while (std::fscanf(f, "%63s", token) == 1) apply_token(token);
    std::fclose(f);
    std::printf("Runtime: pad file: buttons 0x%x sticks %d %d %d %d\n", injected.buttons, injected.sticks[0],
                injected.sticks[1], injected.sticks[2], injected.sticks[3]);
}

void pad_replay_sample(pad_state_record& state, uint64_t now_us) {
    if (replay_armed == 0) return;
    if (replay_start == 0) {
        if (!replay_loaded) load_replay();
        replay_start = now_us;
        replay_next = 0;
    }
    const uint64_t t = (now_us - replay_start) / 1000;
    while (replay_next < replay.size() && replay[replay_next].ms <= t) ++replay_next;
    if (replay_next == 0) return;
    // The last sample is held for 500 ms past its time, then the state passes through unchanged:
    // with a last time of 3000, the replay still applies at 3500 and ends at 3501.
    if (replay_next == replay.size() && t > replay.back().ms + 500u) {
        if (replay_armed == 1) {
            std::printf("Runtime: pad replay finished\n");
            replay_armed = 2;
        }
        return;
    }
    const sample& s = replay[replay_next - 1];
    state.buttons = s.buttons;
    state.sticks[0] = s.lx;
    state.sticks[1] = s.ly;
    state.sticks[2] = s.rx;
    state.sticks[3] = s.ry;
    state.triggers[0] = s.l2;
    state.triggers[1] = s.r2;
}

void pad_merge_inject(pad_state_record& state) {
    // The button bit alone would leave the analog trigger at its former value, so a game that
    // reads only the trigger would miss the press.
    if (injected.buttons & pad_l2) state.triggers[0] = 255;
    if (injected.buttons & pad_r2) state.triggers[1] = 255;
    for (int i = 0; i < 4; ++i) {
        if (injected.sticks[i] >= 0) state.sticks[i] = static_cast<uint8_t>(injected.sticks[i]);
    }
    // Injection can press a button but not release one that is held physically or by the replay.
    state.buttons |= injected.buttons;
}

void pad_reset_test_facilities() {
    record_path.read = inject_path.read = replay_path.read = false;
    if (record_file) std::fclose(record_file);
    record_file = nullptr;
    f9_was_down = false;
    injected = {};
    inject_checked = 0;
    inject_seen = false;
    replay_armed = 0;
    replay_start = 0;
    replay.clear();
    replay_next = 0;
    replay_loaded = false;
}
