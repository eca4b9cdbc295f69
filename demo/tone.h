/* The tone the game plays for a point: one pitch, turned out a sample at a time at 48 kHz. It rises
 * from silence and falls back to it over its first and last few milliseconds, so it starts and ends
 * without a click. Plain C with no imports, so the host can check it too. */
#ifndef DEMO_TONE_H
#define DEMO_TONE_H

#include <stdint.h>

#define DEMO_TONE_RATE 48000
/* The rise and the fall: 5 ms. */
#define DEMO_TONE_RAMP 240
/* The loudest sample, a fifth of full scale below the movie's sound. */
#define DEMO_TONE_PEAK 13107

struct demo_tone {
    double c, s;     /* the step: cos and sin of one frame's turn */
    double re, im;   /* the phasor */
    uint32_t played; /* frames played */
    uint32_t length; /* frames in all, 0 when there is no tone */
};

/* Starts a tone of `hertz` that lasts `frames`, cutting off the one before. */
void demo_tone_start(struct demo_tone* tone, unsigned hertz, uint32_t frames);

/* The next sample of the tone, 0 once it is over. */
int demo_tone_next(struct demo_tone* tone);

#endif
