// The demo's point tone as the sound thread mixes it: its pitch and loudness, and that it rises
// from silence and falls back to it over its first and last 5 ms instead of stopping mid-wave.
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "demo/tone.h"
}

namespace {

std::vector<int> Play(unsigned hertz, uint32_t frames, uint32_t extra = 0) {
    demo_tone tone{};
    demo_tone_start(&tone, hertz, frames);
    std::vector<int> samples;
    for (uint32_t i = 0; i < frames + extra; ++i) samples.push_back(demo_tone_next(&tone));
    return samples;
}

TEST(DemoTone, APointsToneHasItsPitchAndLoudness) {
    const std::vector<int> samples = Play(880, 5760);
    int peak = 0, crossings = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
        if (i > 0 && (samples[i] < 0) != (samples[i - 1] < 0)) ++crossings;
    }
    EXPECT_NEAR(peak, DEMO_TONE_PEAK, 2);
    EXPECT_NEAR(crossings / 2.0 / 0.12, 880, 10);
}

TEST(DemoTone, ItRisesFromSilenceAndFallsBackWithoutAStep) {
    for (const unsigned hertz : {440u, 880u, 1000u}) {
        SCOPED_TRACE(hertz);
        const std::vector<int> samples = Play(hertz, 5760, 100);
        // Within the first and the last 5 ms the loudness grows from and falls to nothing, a step
        // of at most a 240th of the peak per sample, so the first and the last sample lie next to
        // the silence around them.
        for (std::size_t i = 0; i < DEMO_TONE_RAMP; ++i) {
            const double room = DEMO_TONE_PEAK * (i + 1.0) / DEMO_TONE_RAMP + 1;
            EXPECT_LE(std::abs(samples[i]), room) << "sample " << i << " of the rise";
            EXPECT_LE(std::abs(samples[5759 - i]), room) << "sample " << i << " before the end";
        }
        for (std::size_t i = 5760; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << "after the end";
    }
}

} // namespace
