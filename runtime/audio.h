// Audio output ports: the game hands each port 48 kHz buffers and uses the blocking output call as
// its mixer's clock. A port feeds an audio stream on the default playback device, or a silent timer
// sink that only keeps the pace.
#pragma once

#include <cstddef>
#include <cstdint>

// What the ports need of the host's audio and clock; tests put a fake behind it.
struct audio_backend {
    // Starts the audio subsystem; false selects the timer sink for the run.
    bool (*start)();
    const char* (*driver_name)();
    // Channels of the default playback device, or 0 when the driver cannot say.
    int (*device_channels)();
    // A stream of 48000 Hz frames of `channels` samples (16-bit or float), playing at once; 0 and
    // the driver's error text when it cannot be opened.
    uint32_t (*open_stream)(int channels, bool is_float, const char** error);
    uint32_t (*queued_bytes)(uint32_t stream);
    void (*queue)(uint32_t stream, const void* data, uint32_t size);
    void (*close_stream)(uint32_t stream);
    uint64_t (*now_ns)();  // monotonic
    void (*sleep_ns)(uint64_t ns);
};

// The backend in use; null puts the SDL one back. The next open chooses between it and the timer
// sink again.
void runtime_audio_set_backend(const audio_backend* backend);

// For tests: called by every port call between finding its port open and taking the port's own
// lock, the gap in which a close on another thread may come. Null (the default) calls nothing.
void runtime_audio_set_port_gap_hook(void (*hook)(uint32_t handle));

int32_t audio_init();
int32_t audio_open(int32_t user_id, int32_t type, int32_t index, uint32_t frames, uint32_t rate, uint32_t param);
int32_t audio_close(uint32_t handle);
int32_t audio_output(uint32_t handle, const void* buffer);
int32_t audio_outputs(const void* requests, uint32_t count);
int32_t audio_volume(uint32_t handle, uint32_t mask, const int32_t* volumes);
int32_t audio_state(uint32_t handle, void* state);
int32_t audio_last_time(uint32_t handle, uint64_t* time);

void* runtime_audio_resolve(const char* key);
void runtime_audio_report();
