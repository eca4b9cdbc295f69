// Audio output ports. Every call runs on the calling guest thread: an output converts, paces to the
// buffer's duration and feeds the port's stream. Each port's lock lives for the process outside its
// record, so a close cannot pull a lock out from under an output that is about to take it.
#include "runtime/audio.h"

#include <SDL.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/sleep.h"
#include "runtime/imports.h"
#include "runtime/pause.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t AUDIO_NOT_OPEN = static_cast<int32_t>(0x80260001u);
// Returned for a handle of the wrong form, while a well-formed handle to a closed port gets
// AUDIO_NOT_OPEN. These codes are negative as int32_t, which is how audio_outputs tells them from
// a sample count.
static constexpr int32_t AUDIO_BAD_HANDLE = static_cast<int32_t>(0x80260003u);
static constexpr int32_t AUDIO_NULL = static_cast<int32_t>(0x80260004u);
// Means that every slot of the type is taken, and also that audio_outputs got a count out of
// range.
static constexpr int32_t AUDIO_NO_PORT = static_cast<int32_t>(0x80260005u);
static constexpr int32_t AUDIO_BAD_FRAMES = static_cast<int32_t>(0x80260006u);
static constexpr int32_t AUDIO_BAD_FORMAT = static_cast<int32_t>(0x80260007u);
static constexpr int32_t AUDIO_BAD_RATE = static_cast<int32_t>(0x80260008u);
static constexpr int32_t AUDIO_BAD_VOLUME = static_cast<int32_t>(0x80260009u);
static constexpr int32_t AUDIO_BAD_TYPE = static_cast<int32_t>(0x8026000Au);
static constexpr int32_t AUDIO_ALREADY = static_cast<int32_t>(0x8026000Eu);
static constexpr int32_t AUDIO_NOT_INITIALIZED = static_cast<int32_t>(0x8026000Fu);

// The sum of the counts in `ranges`; the two must change together, along with the initialisers of
// port_locks.
static constexpr int port_count = 25;
// The volume that leaves samples unchanged, and the highest that audio_volume accepts.
static constexpr int unity = 32768;

// One slot's state, all zero while closed. in_use changes only with both the table lock and the
// slot's own lock held, so holding either is enough to read it; the other fields are used under
// the slot's lock.
struct port_record {
    int32_t in_use;
    int32_t type;
    int32_t channels;
    int32_t is_float;
    int32_t frames;
    int32_t sample_bytes;
    int32_t standard_layout;
    int32_t downmix;
    int32_t volume[8];
    uint32_t stream;  // 0: the timer sink
    // Monotonic nanoseconds before which the next paced buffer may not pass; 0 until the first
    // one.
    uint64_t deadline;
    // Nanoseconds added to the deadline with each buffer fed to a stream; negative to hurry the
    // caller.
    int64_t drift_adjust;
    // The lowest queue size, in bytes, seen among the window_count buffers of the current window.
    int32_t window_minimum;
    int32_t window_count;
    // In microseconds, unlike the nanosecond times above.
    uint64_t last_output_time;
    FILE* dump;
    int32_t stats_enabled;
    uint64_t stats_start, stats_last, max_gap;
    uint32_t starved, buffers;
    int32_t min_queued;
};

struct port_range {
    int32_t type, first, count;
};

// Each port type owns a run of consecutive slots: type 3 has slots 13 to 16.
static const port_range ranges[] = {{0, 0, 8}, {1, 8, 1}, {2, 9, 4}, {3, 13, 4}, {4, 17, 4}, {126, 21, 2}, {127, 23, 2}};
// Indexed by format. Formats 0 to 2 and 6 are 16-bit, 3 to 5 and 7 are float; 6 and 7 already have
// their 8 channels in output order.
static const int32_t format_channels[8] = {1, 2, 8, 1, 2, 8, 8, 8};
// Output position of each input channel: 4 and 5 trade places with 6 and 7.
static const int32_t remap[8] = {0, 1, 2, 3, 6, 7, 4, 5};
// As large as the biggest buffer a port can have, 2048 frames of 8 floats, so padding of one
// buffer never reads past it. Zero bytes are silence in both sample formats.
static const uint8_t silence[65536] = {};

// Taken before a port's lock when both are needed; taking them the other way round could deadlock.
static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
static bool initialized;
// -1: not chosen yet, 0: timer sink, 1: the backend started.
static int sdl_ready = -1;
static port_record ports[port_count];
// Indexed like `ports`. Kept apart from the records also because open and close overwrite a whole
// record while holding its lock.
static pthread_mutex_t port_locks[port_count] = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER};
static size_t ports_opened;
// Atomic because outputs on different ports hold different locks.
static std::atomic<size_t> buffers_out;

// ---- SDL backend ---------------------------------------------------------------------------------

static bool sdl_start() {
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

static const char* sdl_driver_name() {
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "unknown";
}

// Returns 0 when the default device can't be queried; open_stream then leaves 8 channels as they
// are, as it downmixes only for exactly 2.
static int sdl_device_channels() {
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return 0;
    // SDL allocates the name for the caller, who must free it even when only the channel count
    // matters.
    SDL_free(name);
    return spec.channels;
}

// No callback is given, so the device plays what is queued. No format changes are allowed either,
// so SDL converts to the hardware's format and the caller may queue exactly what it asked for.
// Returns 0 on failure.
static uint32_t sdl_open_stream(int channels, bool is_float, const char** error) {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = is_float ? AUDIO_F32LSB : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 256;  // one game buffer a device period keeps the queue short
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        *error = SDL_GetError();
        return 0;
    }
    // SDL opens devices paused; without this the queue would never drain.
    SDL_PauseAudioDevice(device, 0);
    return device;
}

// The monotonic clock, so that setting the system time can't stretch or skip a wait.
static uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The entries follow the member order of audio_backend.
static const audio_backend sdl_backend = {
    sdl_start,
    sdl_driver_name,
    sdl_device_channels,
    sdl_open_stream,
    [](uint32_t stream) { return SDL_GetQueuedAudioSize(stream); },
    [](uint32_t stream, const void* data, uint32_t size) { SDL_QueueAudio(stream, data, size); },
    [](uint32_t stream) { SDL_CloseAudioDevice(stream); },
    monotonic_ns,
    compat_sleep_ns,
};

static const audio_backend* backend = &sdl_backend;

// Null restores SDL. Swap only while no port is open: a stream number goes to whichever backend is
// current, and means nothing to another one.
void runtime_audio_set_backend(const audio_backend* replacement) {
    pthread_mutex_lock(&table_lock);
    backend = replacement ? replacement : &sdl_backend;
    sdl_ready = -1;  // chosen again at the next open
    pthread_mutex_unlock(&table_lock);
}

// ---- Ports ---------------------------------------------------------------------------------------

static bool valid_handle(uint32_t handle) {
    // Checks the tag in bits 24 to 29 and the slot in the low byte: 0x2003000D passes with slot
    // 13, while a low byte of 25 or more fails and so can't index past the tables.
    return (handle & 0x3F000000u) == 0x20000000u && (handle & 0xFF) < port_count;
}

// Called by lock_port between its two locks, with neither held, so a hook can close the very port
// being looked up.
static std::atomic<void (*)(uint32_t)> port_gap_hook{nullptr};

void runtime_audio_set_port_gap_hook(void (*hook)(uint32_t handle)) {
    port_gap_hook.store(hook);
}

// Validates the handle and, on success, returns its port locked; `error` otherwise.
static port_record* lock_port(uint32_t handle, int32_t* error) {
    // The table lock is dropped before the port's is taken, so waiting for a busy port doesn't
    // hold up the table. That leaves a gap in which the port may be closed, hence the second look
    // at in_use. On success the caller must call unlock_port.
    pthread_mutex_lock(&table_lock);
    const bool valid = valid_handle(handle);
    const bool open = valid && ports[handle & 0xFF].in_use;
    pthread_mutex_unlock(&table_lock);
    if (!open) {
        *error = valid ? AUDIO_NOT_OPEN : AUDIO_BAD_HANDLE;
        return nullptr;
    }
    if (void (*hook)(uint32_t) = port_gap_hook.load()) hook(handle);
    const int index = static_cast<int>(handle & 0xFF);
    pthread_mutex_lock(&port_locks[index]);
    if (!ports[index].in_use) {  // closed in between
        pthread_mutex_unlock(&port_locks[index]);
        *error = AUDIO_NOT_OPEN;
        return nullptr;
    }
    return &ports[index];
}

// Gets the lock's index from the record's position, so `port` must point into `ports`, not to a
// copy.
static void unlock_port(const port_record* port) {
    pthread_mutex_unlock(&port_locks[port - ports]);
}

// Runs under the table lock at an open. The first open decides for all later ones, until
// runtime_audio_set_backend resets the choice. With ORVEX_AUDIO=none the backend isn't even
// started.
static void choose_backend() {
    if (sdl_ready != -1) return;
    const char* mode = std::getenv("ORVEX_AUDIO");
    sdl_ready = mode && std::strcmp(mode, "none") == 0 ? 0 : backend->start() ? 1 : 0;
    std::printf("Runtime: audio backend %s\n", sdl_ready == 1 ? backend->driver_name() : "timer (silent)");
}

// Leaves the stream at 0 when there is no backend or the device fails to open. The port opens all
// the same, with pace alone timing its buffers.
static void open_stream(port_record& port, int index) {
    if (sdl_ready != 1) return;
    // Must be settled before the stream opens, as the stream's channel count depends on it.
    if (port.channels == 8) port.downmix = backend->device_channels() == 2;
    const char* error = "";
    port.stream = backend->open_stream(port.downmix ? 2 : port.channels, port.is_float, &error);
    if (port.stream == 0) {
        std::fprintf(stderr, "Runtime: SDL audio stream failed (%s); port %d uses the timer sink\n", error, index);
    }
}

// Comes after open_stream because the name tells the channel count after downmixing: base "out" on
// port 0, 8 float channels mixed to stereo, gives out.port0.2ch.f32. If the file can't be created,
// the port just runs without a dump.
static void open_dump(port_record& port, int index) {
    const char* base = std::getenv("ORVEX_AUDIO_DUMP");
    if (!base) return;
    char name[1024];
    std::snprintf(name, sizeof name, "%s.port%d.%dch.%s", base, index, port.downmix ? 2 : port.channels,
                  port.is_float ? "f32" : "s16");
    port.dump = std::fopen(name, "wb");
}

// ---- Guest-callable functions --------------------------------------------------------------------

int32_t audio_init() {
    // A repeated call changes nothing and reports AUDIO_ALREADY.
    pthread_mutex_lock(&table_lock);
    const bool again = initialized;
    initialized = true;
    pthread_mutex_unlock(&table_lock);
    return again ? AUDIO_ALREADY : 0;
}

// Checks its arguments before taking any lock. Buffers are 256 to 2048 frames in steps of 256, at
// 48000 Hz only; convert and the fixed-size buffers rely on these limits. Returns a handle made of
// the slot, the type in bits 16 to 23 and a tag: type 3 in slot 13 gives 0x2003000D.
int32_t audio_open(int32_t, int32_t type, int32_t, uint32_t frames, uint32_t rate, uint32_t param) {
    if (!initialized) return AUDIO_NOT_INITIALIZED;
    if (frames < 1 || frames > 2048 || frames % 256 != 0) return AUDIO_BAD_FRAMES;
    if (rate != 48000) return AUDIO_BAD_RATE;
    const uint32_t format = param & 0xFF;
    if (format > 7) return AUDIO_BAD_FORMAT;
    const port_range* range = nullptr;
    for (const port_range& r : ranges) {
        if (r.type == type) range = &r;
    }
    if (!range) return AUDIO_BAD_TYPE;

    // Held from the search until the slot is claimed, so two opens can't pick the same one.
    pthread_mutex_lock(&table_lock);
    int index = -1;
    for (int i = range->first; i < range->first + range->count && index < 0; ++i) {
        if (!ports[i].in_use) index = i;
    }
    if (index < 0) {
        pthread_mutex_unlock(&table_lock);
        return AUDIO_NO_PORT;
    }
    pthread_mutex_lock(&port_locks[index]);
    port_record& port = ports[index];
    // Wipes the deadline, drift window and statistics, so nothing carries over from the slot's
    // last use.
    port = {};
    port.in_use = 1;
    port.type = type;
    port.channels = format_channels[format];
    port.is_float = format == 3 || format == 4 || format == 5 || format == 7;
    port.frames = static_cast<int32_t>(frames);
    port.sample_bytes = port.is_float ? 4 : 2;
    port.standard_layout = format >= 6;
    for (int32_t& v : port.volume) v = unity;
    choose_backend();
    open_stream(port, index);
    port.stats_enabled = std::getenv("ORVEX_AUDIO_STATS") != nullptr;
    open_dump(port, index);
    ++ports_opened;
    // Copied out so that the message can be printed after both locks are released.
    const int channels = port.channels;
    const bool is_float = port.is_float, downmixed = port.downmix;
    pthread_mutex_unlock(&port_locks[index]);
    pthread_mutex_unlock(&table_lock);
    std::printf("Runtime: audio port %d opened (type %d, %d ch, %s, %u frames%s)\n", index, type, channels,
                is_float ? "float" : "s16", frames, downmixed ? ", downmixed to stereo" : "");
    return static_cast<int32_t>(static_cast<uint32_t>(index) | static_cast<uint32_t>(type) << 16 | 0x20000000u);
}

// Waits for the port's lock, so an output under way finishes before its stream and dump are
// closed. One that passed the first check of lock_port meanwhile finds in_use cleared at the
// second.
int32_t audio_close(uint32_t handle) {
    pthread_mutex_lock(&table_lock);
    int32_t result = !valid_handle(handle) ? AUDIO_BAD_HANDLE : !ports[handle & 0xFF].in_use ? AUDIO_NOT_OPEN : 0;
    if (result == 0) {
        const int index = static_cast<int>(handle & 0xFF);
        pthread_mutex_lock(&port_locks[index]);
        port_record& port = ports[index];
        if (port.stream) backend->close_stream(port.stream);
        if (port.dump) std::fclose(port.dump);
        port = {};
        pthread_mutex_unlock(&port_locks[index]);
    }
    pthread_mutex_unlock(&table_lock);
    return result;
}

// Converts, applies volume and reorders 8-channel frames; returns the byte count.
template <typename Sample>
static uint32_t convert(const port_record& port, const void* buffer, Sample* out) {
    // The caller's buffer must hold frames * channels samples of the port's format; the input is
    // only read, never changed.
    const Sample* in = static_cast<const Sample*>(buffer);
    const int channels = port.channels;
    const bool reorder = channels == 8 && !port.standard_layout;
    float gain[8];
    int position[8];
    // Worked out once per buffer, as neither changes between frames. A volume of 16384 gives gain
    // 0.5, turning a sample of 1000 into 500.
    for (int j = 0; j < channels; ++j) {
        gain[j] = static_cast<float>(port.volume[j]) / unity;
        position[j] = reorder ? remap[j] : j;
    }
    for (int i = 0; i < port.frames; ++i, in += channels, out += channels) {
        // Volumes lie between 0 and unity, so the gain is at most 1 and a 16-bit sample can't
        // overflow here.
        for (int j = 0; j < channels; ++j) out[position[j]] = static_cast<Sample>(gain[j] * static_cast<float>(in[j]));
    }
    return static_cast<uint32_t>(port.frames * channels * port.sample_bytes);
}

static float clamp_unit(float v) {
    return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

// 8 channels to stereo, in place, frame by frame.
template <typename Sample>
static uint32_t downmix(const port_record& port, Sample* samples) {
    // Channel 2 goes to both sides, 4 and 6 to the left, 5 and 7 to the right, and channel 3 is
    // left out. With 0.5 in channels 0 and 2 alone, left is about 0.854 and right about 0.354.
    // Full-scale input can add up to about 3.1, hence the clamp.
    constexpr float half_power = 0.70710677f;
    // Brings 16-bit samples to the float range, so that one clamp serves both formats.
    const float scale = sizeof(Sample) == 2 ? 1.0f / 32768.0f : 1.0f;
    for (int i = 0; i < port.frames; ++i) {
        float c[8];
        // All eight are read before the two writes, which overlap them in frame 0. Later writes
        // land at i * 2, behind the frames still to be read.
        for (int j = 0; j < 8; ++j) c[j] = static_cast<float>(samples[i * 8 + j]) * scale;
        const float left = clamp_unit(c[0] + half_power * (c[2] + c[4] + c[6]));
        const float right = clamp_unit(c[1] + half_power * (c[2] + c[5] + c[7]));
        if constexpr (sizeof(Sample) == 2) {
            samples[i * 2] = static_cast<Sample>(left * 32767.0f);
            samples[i * 2 + 1] = static_cast<Sample>(right * 32767.0f);
        } else {
            samples[i * 2] = left;
            samples[i * 2 + 1] = right;
        }
    }
    return static_cast<uint32_t>(port.frames * 2 * port.sample_bytes);
}

// Called before pacing and feeding, so the queue size is what the device left over, without the
// padding or the new buffer. A count of 0 is a starved buffer.
static void count_statistics(port_record& port, int index) {
    const uint64_t now = backend->now_ns();
    if (port.stats_start == 0) {
        port.stats_start = now;
        // Larger than any real queue, so that the first reading replaces it.
        port.min_queued = 0x40000000;
    } else if (now - port.stats_last > port.max_gap) {
        port.max_gap = now - port.stats_last;
    }
    port.stats_last = now;
    ++port.buffers;
    if (port.stream) {
        const int32_t queued = static_cast<int32_t>(backend->queued_bytes(port.stream));
        if (queued < port.min_queued) port.min_queued = queued;
        if (queued == 0) ++port.starved;
    }
    // Five seconds are 240000 frames, so 256-frame buffers should number 937. stats_last isn't
    // reset, so the next gap is still measured from this buffer.
    if (now - port.stats_start >= 5000000000ull) {
        std::printf("Audio stats port %d: %u buffers/5s (expected %u), max gap %.2f ms, min queued %d bytes, "
                    "starved %u\n",
                    index, port.buffers, 240000u / static_cast<uint32_t>(port.frames), port.max_gap / 1000000.0,
                    port.min_queued, port.starved);
        port.stats_start = now;
        port.max_gap = 0;
        port.starved = 0;
        port.buffers = 0;
        port.min_queued = 0x40000000;
    }
}

// Holds the caller to the buffer's duration; a caller more than 8 buffers behind starts afresh.
static void pace(port_record& port, uint64_t duration) {
    // The first buffer passes at once and sets the deadline for the second. At 256 frames a buffer
    // lasts 5333333 ns, so the fresh start comes after about 42.7 ms of delay; a caller less late
    // isn't made to wait until it has caught up.
    uint64_t now = backend->now_ns();
    if (port.deadline == 0 || now > port.deadline + 8 * duration) {
        port.deadline = now + duration;
        return;
    }
    // Reads the clock again after each sleep, since a sleep may end early.
    while (now < port.deadline) {
        backend->sleep_ns(port.deadline - now);
        now = backend->now_ns();
    }
    // Counted from the old deadline and not from the clock, so that oversleeping doesn't add up.
    port.deadline += duration;
}

static void feed_stream(port_record& port, const void* data, uint32_t bytes) {
    if (port.stream) {
        // Keeps the device's queue between about two and four buffers by shifting the caller's
        // deadline, which corrects for the device's clock running faster or slower than the
        // system's.
        uint32_t queued = backend->queued_bytes(port.stream);
        if (queued < bytes) {
            backend->queue(port.stream, silence, bytes);  // an underrun: pad before the new buffer
            // Counted as two buffers, the lower edge of the range that needs no correction, so a
            // padded underrun doesn't itself hurry the caller.
            queued = 2 * bytes;
        }
        if (port.window_count == 0 || static_cast<int32_t>(queued) < port.window_minimum) {
            port.window_minimum = static_cast<int32_t>(queued);
        }
        // Every 32 buffers the shortest queue seen decides the correction for the next 32. The
        // step is 1/32 of a buffer, 166666 ns at 256 frames, so a whole window shifts the deadline
        // by about one buffer. A long queue delays the caller, a short one hurries it.
        if (++port.window_count == 32) {
            const int64_t step = static_cast<int64_t>(static_cast<uint64_t>(port.frames) * 1000000000ull / 1536000ull);
            port.drift_adjust = port.window_minimum > static_cast<int32_t>(4 * bytes)   ? step
                                : port.window_minimum < static_cast<int32_t>(2 * bytes) ? -step
                                                                                          : 0;
            port.window_count = 0;
        }
        // A negative adjustment wraps as unsigned, and the wrapping sum subtracts it.
        port.deadline += static_cast<uint64_t>(port.drift_adjust);
        backend->queue(port.stream, data, bytes);
    }
    buffers_out.fetch_add(1, std::memory_order_relaxed);
}

// The common path of both output calls: convert, downmix, dump, wait, queue, all under the port's
// lock. A null buffer skips all of that, only notes the time and returns 0.
static int32_t output_port(uint32_t handle, const void* buffer, bool paced) {
    // Comes before the lock, so that a thread held here doesn't keep a port locked.
    runtime_pause_gate();
    int32_t error = 0;
    port_record* port = lock_port(handle, &error);
    if (!port) return error;
    const int index = static_cast<int>(port - ports);
    const uint64_t duration = static_cast<uint64_t>(port->frames) * 1000000000ull / 48000ull;
    if (buffer) {
        // Room for the largest buffer, 2048 frames of 8 floats. Downmixing works in this copy too,
        // so the guest's samples stay as they were.
        alignas(16) uint8_t converted[65536 + 64];
        uint32_t bytes = port->is_float ? convert(*port, buffer, reinterpret_cast<float*>(converted))
                                        : convert(*port, buffer, reinterpret_cast<int16_t*>(converted));
        if (port->downmix) {
            bytes = port->is_float ? downmix(*port, reinterpret_cast<float*>(converted))
                                   : downmix(*port, reinterpret_cast<int16_t*>(converted));
        }
        if (port->dump) std::fwrite(converted, 1, bytes, port->dump);
        if (port->stats_enabled) count_statistics(*port, index);
        // Waits with the samples already converted, so they can be queued as soon as the deadline
        // passes. The port stays locked meanwhile; a volume change or close waits for this buffer.
        if (paced) pace(*port, duration);
        feed_stream(*port, converted, bytes);
    }
    port->last_output_time = backend->now_ns() / 1000;
    // Counts the guest's channels, even after a downmix: 256 frames of 8 channels return 2048.
    const int32_t samples = buffer ? port->frames * port->channels : 0;
    unlock_port(port);
    return samples;
}

int32_t audio_output(uint32_t handle, const void* buffer) {
    return output_port(handle, buffer, true);
}

// Requests are 16 bytes each, with the handle at offset 0 and the buffer pointer at offset 8. The
// first error ends the loop and is returned, though buffers before it are already out; otherwise
// the last request's sample count is returned.
int32_t audio_outputs(const void* requests, uint32_t count) {
    if (!requests) return AUDIO_NULL;
    if (count < 1 || count > port_count) return AUDIO_NO_PORT;
    const uint8_t* r = static_cast<const uint8_t*>(requests);
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i, r += 16) {
        uint32_t handle;
        const void* buffer;
        std::memcpy(&handle, r, 4);
        std::memcpy(&buffer, r + 8, 8);
        // Only the first request waits; its pacing serves the whole group.
        result = output_port(handle, buffer, i == 0);
        if (result < 0) break;
    }
    return result;
}

int32_t audio_volume(uint32_t handle, uint32_t mask, const int32_t* volumes) {
    int32_t error = 0;
    port_record* port = lock_port(handle, &error);
    if (!port) return error;
    int32_t result = 0;
    if (!volumes) {
        result = AUDIO_NULL;
    } else {
        // Mask 0x5 sets channels 0 and 2 from volumes[0] and volumes[2]; the array is indexed by
        // channel, not packed. A bad volume ends the loop, and channels set before it keep their
        // new values.
        for (int n = 0; n < 8 && result == 0; ++n) {
            if (!(mask & (1u << n))) continue;
            // As unsigned, a negative volume becomes huge, so one comparison rejects both ends.
            if (static_cast<uint32_t>(volumes[n]) > unity) {
                result = AUDIO_BAD_VOLUME;
            } else {
                port->volume[n] = volumes[n];
            }
        }
    }
    unlock_port(port);
    return result;
}

// Fills a 32-byte record: a 16-bit kind at offset 0, the channel count at 2, a 16-bit volume at 4,
// and zeros elsewhere.
int32_t audio_state(uint32_t handle, void* state) {
    int32_t error = 0;
    port_record* port = lock_port(handle, &error);
    if (!port) return error;
    if (!state) {
        unlock_port(port);
        return AUDIO_NULL;
    }
    uint8_t* s = static_cast<uint8_t*>(state);
    std::memset(s, 0, 32);
    uint16_t kind = 1;
    // An 8-channel port reports 2 channels, whether or not it is downmixed.
    uint8_t channels = static_cast<uint8_t>(port->channels < 2 ? port->channels : 2);
    int16_t volume = 0;
    if (port->type == 2 || port->type == 3) {
        kind = 0x40;
        channels = 1;
    } else if (port->type == 4) {
        kind = 4;
        channels = 1;
        volume = 127;
    }
    unlock_port(port);
    std::memcpy(s, &kind, 2);
    s[2] = channels;
    std::memcpy(s + 4, &volume, 2);
    return 0;
}

// Gives microseconds on the monotonic clock, or 0 if the port has had no output call since it was
// opened. A bad handle is reported ahead of a null pointer.
int32_t audio_last_time(uint32_t handle, uint64_t* time) {
    int32_t error = 0;
    port_record* port = lock_port(handle, &error);
    if (!port) return error;
    const uint64_t last = port->last_output_time;
    unlock_port(port);
    if (!time) return AUDIO_NULL;
    *time = last;
    return 0;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
// The cast drops each function's type, so the compiler won't notice when a signature here stops
// matching what guests call.
static const runtime_export exports[] = {
    EXPORT("sceAudioOutInit", audio_init),
    EXPORT("sceAudioOutOpen", audio_open),
    EXPORT("sceAudioOutClose", audio_close),
    EXPORT("sceAudioOutOutput", audio_output),
    EXPORT("sceAudioOutOutputs", audio_outputs),
    EXPORT("sceAudioOutSetVolume", audio_volume),
    EXPORT("sceAudioOutGetPortState", audio_state),
    EXPORT("sceAudioOutGetLastOutputTime", audio_last_time),
};
#undef EXPORT

void* runtime_audio_resolve(const char* key) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}

// The lock covers ports_opened; the buffer count is atomic and needs none.
void runtime_audio_report() {
    pthread_mutex_lock(&table_lock);
    std::printf("Runtime: audio ports opened=%zu, buffers output=%zu\n", ports_opened, buffers_out.load());
    pthread_mutex_unlock(&table_lock);
}
