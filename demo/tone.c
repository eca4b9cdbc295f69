/*
 * Synthesises a sine by turning a unit vector through one fixed angle per sample, so the series is
 * summed once, when a tone starts, and each later sample costs a few multiplications. The struct
 * carries all the state from call to call.
 */
#include "tone.h"

/* cos and sin of `angle` (under a quarter turn) by their series. */
static void cos_sin(double angle, double* c, double* s) {
    double term_c = 1, term_s = angle;
    *c = 0;
    *s = 0;
    for (int n = 0; n < 12; ++n) {
        *c += term_c;
        *s += term_s;
        term_c *= -angle * angle / ((2 * n + 1) * (2 * n + 2));
        term_s *= -angle * angle / ((2 * n + 2) * (2 * n + 3));
    }
}

void demo_tone_start(struct demo_tone* tone, unsigned hertz, uint32_t frames) {
    cos_sin(2 * 3.14159265358979323846 * (double)hertz / DEMO_TONE_RATE, &tone->c, &tone->s);
    tone->re = 1;
    tone->im = 0;
    tone->played = 0;
    tone->length = frames;
}

int demo_tone_next(struct demo_tone* tone) {
    if (tone->played >= tone->length) return 0;
    const uint32_t left = tone->length - tone->played;
    /* Frames to the nearer end, so one gain serves both rise and fall: 120 frames from either end
       it is 120 / 240 = 0.5. */
    const uint32_t edge = tone->played < left ? tone->played : left;
    const double gain = edge < DEMO_TONE_RAMP ? (double)edge / DEMO_TONE_RAMP : 1.0;
    const int sample = (int)(tone->im * gain * DEMO_TONE_PEAK);
    /* Held aside because the next line still needs the old re. */
    const double re = tone->re * tone->c - tone->im * tone->s;
    tone->im = tone->im * tone->c + tone->re * tone->s;
    tone->re = re;
    ++tone->played;
    return sample;
}
