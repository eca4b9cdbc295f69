/* Opens a stereo 16-bit port of 256 frames, halves the left channel's volume and outputs 40 buffers
 * whose sample n of buffer b is (b * 512 + n) * 13 & 0x7FFF, through real import binding. Exits 7,
 * or another status naming the first failure. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, audio_init, (void), "JfEPXVxhFqA#libSceAudioOut");
ORVEX_IMPORT(int, audio_open, (int user, int type, int index, uint32_t frames, uint32_t rate, uint32_t format),
             "ekNvsT22rsY#libSceAudioOut");
ORVEX_IMPORT(int, audio_output, (uint32_t handle, const void* buffer), "QOQtbeDqsT4#libSceAudioOut");
ORVEX_IMPORT(int, audio_volume, (uint32_t handle, uint32_t mask, const int32_t* volumes), "b+uAV89IlxE#libSceAudioOut");
ORVEX_IMPORT(int, audio_close, (uint32_t handle), "s1--uE9mBFw#libSceAudioOut");

static int16_t buffer[512];

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    if (audio_init.fn() != 0) libc_exit.fn(10);
    const int port = audio_open.fn(1, 0, 0, 256, 48000, 1);
    if (port < 0) libc_exit.fn(11);
    const int32_t volumes[2] = {16384, 32768};
    if (audio_volume.fn((uint32_t)port, 3, volumes) != 0) libc_exit.fn(12);
    for (int b = 0; b < 40; ++b) {
        for (int n = 0; n < 512; ++n) buffer[n] = (int16_t)(((b * 512 + n) * 13) & 0x7FFF);
        if (audio_output.fn((uint32_t)port, buffer) != 512) libc_exit.fn(13);
    }
    if (audio_close.fn((uint32_t)port) != 0) libc_exit.fn(14);
    libc_exit.fn(7);
}
