/* The game's sound: one stereo 16-bit port of 256-frame buffers at 48 kHz that a thread of its own
 * fills from a ring of movie sound and the tones the game asks for, silence when there is none. */
#include "demo.h"
#include "tone.h"

ORVEX_IMPORT(int, k_thread_create, (void** thread, void* const* attr, void* (*entry)(void*), void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, k_thread_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(int, audio_init, (void), "JfEPXVxhFqA#libSceAudioOut");
ORVEX_IMPORT(int, audio_open, (int user, int type, int index, uint32_t frames, uint32_t rate, uint32_t format),
             "ekNvsT22rsY#libSceAudioOut");
ORVEX_IMPORT(int, audio_output, (uint32_t handle, const void* buffer), "QOQtbeDqsT4#libSceAudioOut");

#define RATE DEMO_TONE_RATE
#define PORT_FRAMES 256
#define RING_FRAMES 16384

static int16_t ring[RING_FRAMES][2];
static volatile uint32_t ring_head, ring_tail; /* frames written, frames played */
static volatile int stopping;
/* The tone asked for last and not taken up yet: its pitch in the upper 32 bits, its length in
 * frames in the lower, 0 when none. */
static volatile uint64_t tone_request;
static int16_t port_buffers[2][PORT_FRAMES][2];
static void* thread;

static uint32_t ring_used(void) {
    return __atomic_load_n(&ring_head, __ATOMIC_ACQUIRE) - __atomic_load_n(&ring_tail, __ATOMIC_ACQUIRE);
}

uint32_t demo_sound_room(void) {
    return RING_FRAMES - ring_used();
}

void demo_sound_queue(const int16_t* frames, uint32_t count) {
    const uint32_t head = ring_head;
    if (count > demo_sound_room()) count = demo_sound_room();
    for (uint32_t i = 0; i < count; ++i) {
        ring[(head + i) % RING_FRAMES][0] = frames[2 * i];
        ring[(head + i) % RING_FRAMES][1] = frames[2 * i + 1];
    }
    __atomic_store_n(&ring_head, head + count, __ATOMIC_RELEASE);
}

void demo_sound_tone(unsigned hertz, unsigned milliseconds) {
    const uint64_t frames = (uint64_t)RATE / 1000 * milliseconds;
    if (hertz != 0 && frames != 0) __atomic_store_n(&tone_request, (uint64_t)hertz << 32 | frames, __ATOMIC_RELEASE);
}

static void take_tone_request(struct demo_tone* tone) {
    const uint64_t asked = __atomic_exchange_n(&tone_request, 0, __ATOMIC_ACQUIRE);
    if (asked != 0) demo_tone_start(tone, (unsigned)(asked >> 32), (uint32_t)asked);
}

/* Each buffer is refilled only after the output of the other returned, which the port takes only
 * once it finished playing the one before: neither is written while it is played. */
static void* play(void* argument) {
    const int port = (int)(intptr_t)argument;
    struct demo_tone tone = {0, 0, 0, 0, 0, 0};
    for (unsigned turn = 0;; ++turn) {
        take_tone_request(&tone);
        const uint32_t ready = ring_used();
        if (ready == 0 && tone.played >= tone.length && __atomic_load_n(&stopping, __ATOMIC_ACQUIRE) &&
            __atomic_load_n(&tone_request, __ATOMIC_ACQUIRE) == 0)
            break;
        int16_t(*buffer)[2] = port_buffers[turn & 1];
        const uint32_t tail = ring_tail;
        for (uint32_t i = 0; i < PORT_FRAMES; ++i) {
            int value[2] = {0, 0};
            if (i < ready) {
                value[0] = ring[(tail + i) % RING_FRAMES][0];
                value[1] = ring[(tail + i) % RING_FRAMES][1];
            }
            const int sample = demo_tone_next(&tone);
            value[0] += sample;
            value[1] += sample;
            for (int c = 0; c < 2; ++c) {
                buffer[i][c] = (int16_t)(value[c] > 32767 ? 32767 : value[c] < -32768 ? -32768 : value[c]);
            }
        }
        __atomic_store_n(&ring_tail, tail + (ready < PORT_FRAMES ? ready : PORT_FRAMES), __ATOMIC_RELEASE);
        if (audio_output.fn((uint32_t)port, buffer) < 0) break;
    }
    return 0;
}

int demo_sound_start(void) {
    if (audio_init.fn() != 0) return 1;
    const int port = audio_open.fn(1, 0, 0, PORT_FRAMES, RATE, 1 /* stereo 16-bit */);
    if (port < 0) return 2;
    return k_thread_create.fn(&thread, 0, play, (void*)(intptr_t)port, "demo:sound") != 0 ? 3 : 0;
}

int demo_sound_stop(void) {
    __atomic_store_n(&stopping, 1, __ATOMIC_RELEASE);
    void* ignored = 0;
    return k_thread_join.fn(thread, &ignored) != 0;
}
