/*
 * Plays short menu cues through one SDL audio device. Init gives each cue a sample, from a WAV
 * file or else synthesized, then opens the device, creates a pool of audio streams per cue and
 * unpauses. Play queues a cue's whole sample on one stream of its pool, and the device's callback,
 * Mix, pulls converted floats from the streams and adds them up. The streams are shared between
 * the two, so Play changes them only under the device lock. A device of 0 means silence, and Play
 * then does nothing.
 */
#include "ui/orvex_menu_sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

#include <SDL.h>

namespace OrvexMenuSounds {

namespace {

// Tone lengths count samples at this rate, so 1680 samples last 35 ms.
constexpr int SynthRate = 48000;
constexpr u32 MaxWavBytes = 2'097'152;
constexpr int MinWavRate = 8000;
constexpr int MaxWavRate = 192000;
constexpr u64 NavigateSpacingMs = 40;
constexpr float DefaultVolume = 0.65f;

// `samples` must be at least 2, because Synth divides by samples - 1.
struct Tone {
    int samples;
    double harmonic;  // weight of the second harmonic
    double (*frequency)(double c);  // Hz at position c of the tone, 0 to 1
};

// Indexed by cue value, so the rows must keep the order of the Cue enum. The first tone glides
// from 950 to 1170 Hz; the second jumps from 685 to 920 Hz at 35% of its length.
constexpr Tone Tones[CueCount] = {
    {1680, 0.2, [](double c) { return 950.0 + 220.0 * c; }},
    {5040, 0.32, [](double c) { return c < 0.35 ? 685.0 : 920.0; }},
    {4560, 0.1, [](double c) { return 580.0 - 230.0 * c; }},
    {6480, 0.3, [](double c) { return 520.0 + 520.0 * c; }},
};

// The volume ORVEX_MENU_SOUND_VOLUME asks for, 0 to 1; the default when it is unset.
float VolumeFromEnvironment() {
    const char* value = std::getenv("ORVEX_MENU_SOUND_VOLUME");
    if (value == nullptr) {
        return DefaultVolume;
    }
    // "40" gives 0.4 and "150" gives 1. Text that does not start with a number parses as 0, which
    // makes Init stop before it touches audio.
    const long percent = std::clamp(std::strtol(value, nullptr, 10), 0L, 100L);
    return static_cast<float>(percent) / 100.0f;
}

bool SoundsSwitchedOff() {
    // Only these exact spellings count; "OFF" leaves the sounds on.
    const char* value = std::getenv("ORVEX_MENU_SOUNDS");
    return value != nullptr && (std::string_view{value} == "0" || std::string_view{value} == "off");
}

// The sample format is not tested, since the voices convert from whatever format the WAV has.
bool AcceptableWav(const SDL_AudioSpec& spec, Uint32 bytes) {
    return (spec.channels == 1 || spec.channels == 2) && bytes >= 1 && bytes <= MaxWavBytes &&
           spec.freq >= MinWavRate && spec.freq <= MaxWavRate;
}

// The device's own rate and channel count where SDL knows them; always mixed as 32-bit float.
SDL_AudioSpec WantedDeviceSpec() {
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(nullptr, &spec, 0) != 0 || spec.freq <= 0 || spec.channels == 0) {
        spec.freq = 48000;
        spec.channels = 2;
    }
    spec.format = AUDIO_F32SYS;
    // 512 frames at 48000 Hz is about 10.7 ms of sound per callback.
    spec.samples = 512;
    return spec;
}

} // namespace

// The device closes first, which ends the callback, so Mix cannot read a stream that is being
// freed.
Player::~Player() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
    }
    for (auto& pool : voices) {
        for (SDL_AudioStream* voice : pool) {
            SDL_FreeAudioStream(voice);
        }
    }
}

void Player::Init() {
    // Set before anything can fail, so a failed start is not tried again by later calls.
    if (std::exchange(started, true)) {
        return;
    }
    if (SoundsSwitchedOff()) {
        std::printf("Overlay sounds: disabled by ORVEX_MENU_SOUNDS\n");
        return;
    }
    volume = VolumeFromEnvironment();
    if (volume <= 0.0f) {
        return;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "Overlay sounds: SDL audio init failed: %s\n", SDL_GetError());
        return;
    }
    const char* directory = std::getenv("ORVEX_MENU_SOUND_DIR");
    u32 from_files = 0;
    // Samples and gains must be ready before CreateVoices, which reads the sample specs, and
    // before Mix runs.
    for (u32 cue = 0; cue < CueCount; ++cue) {
        if (LoadSample(directory, static_cast<Cue>(cue), samples[cue])) {
            ++from_files;
        } else {
            samples[cue] = Synth(static_cast<Cue>(cue));
        }
        gains[cue] = volume * kCueGains[cue];
    }
    if (!OpenDevice()) {
        std::fprintf(stderr, "Overlay sounds: could not open audio device: %s\n", SDL_GetError());
        return;
    }
    const u32 voice_count = CreateVoices();
    if (voice_count == 0) {
        std::fprintf(stderr, "Overlay sounds: failed to bind audio streams: %s\n", SDL_GetError());
        SDL_CloseAudioDevice(device);
        // Keeps Play silent and the destructor from closing the device twice.
        device = 0;
        return;
    }
    // SDL opens a device paused, so Mix first runs here, when the voice pools are complete.
    SDL_PauseAudioDevice(device, 0);
    std::printf("Overlay sounds: ready (%u WAV cues, %u voices, volume %d%%)\n", from_files, voice_count,
                static_cast<int>(std::lround(volume * 100.0f)));
}

bool Player::OpenDevice() {
    const SDL_AudioSpec wanted = WantedDeviceSpec();
    SDL_AudioSpec desired = wanted;
    desired.callback = &Player::Mix;
    desired.userdata = this;
    // No changes allowed: SDL converts to the hardware, and Mix always sees float at this layout.
    device = SDL_OpenAudioDevice(nullptr, 0, &desired, &device_spec, 0);
    if (device == 0) {
        return false;
    }
    // Sized once for a full callback, so Mix need not allocate: 512 stereo frames are 4096 bytes,
    // or 1024 floats.
    mix_buffer.resize(device_spec.size / sizeof(float));
    return true;
}

u32 Player::CreateVoices() {
    u32 total = 0;
    for (u32 cue = 0; cue < CueCount; ++cue) {
        const SDL_AudioSpec& from = samples[cue].spec;
        for (u32 i = 0; i < std::max(kVoiceCounts[cue], 1u); ++i) {
            SDL_AudioStream* voice = SDL_NewAudioStream(from.format, from.channels, from.freq, device_spec.format,
                                                        device_spec.channels, device_spec.freq);
            if (voice == nullptr) {
                // The cue keeps the voices it already has and the next cue is still tried; Init
                // gives up only when the total is 0.
                break;
            }
            voices[cue].push_back(voice);
            ++total;
        }
    }
    return total;
}

// The device's callback, under its lock: every voice's queued sound, at its cue's gain.
void Player::Mix(void* opaque, Uint8* out, int bytes) {
    auto* self = static_cast<Player*>(opaque);
    // SDL leaves filling the buffer to the callback, and zero bytes are silence in float format.
    std::memset(out, 0, static_cast<size_t>(bytes));
    float* mixed = reinterpret_cast<float*>(out);
    const int wanted = std::min(bytes, static_cast<int>(self->mix_buffer.size() * sizeof(float)));
    for (u32 cue = 0; cue < CueCount; ++cue) {
        for (SDL_AudioStream* voice : self->voices[cue]) {
            if (SDL_AudioStreamAvailable(voice) <= 0) {
                continue;
            }
            const int got = SDL_AudioStreamGet(voice, self->mix_buffer.data(), wanted);
            // A stream may give less than was asked. An error result of -1 divides to 0, so
            // nothing is mixed.
            for (int i = 0; i < got / static_cast<int>(sizeof(float)); ++i) {
                // Clamped after each voice, not once at the end: 0.8 + 0.5 is held at 1.0, and a
                // following -0.3 gives 0.7.
                mixed[i] = std::clamp(mixed[i] + self->gains[cue] * self->mix_buffer[i], -1.0f, 1.0f);
            }
        }
    }
}

void Player::Play(Cue cue) {
    if (cue >= CueCount || device == 0) {
        return;
    }
    if (cue == Navigate) {
        const u64 now = SDL_GetTicks64();
        // Dropped calls do not move the time: after a cue at 100 ms, calls at 115 and 130 are
        // dropped and one at 145 sounds. Zero means none has played yet.
        if (last_navigate_ms != 0 && now - last_navigate_ms < NavigateSpacingMs) {
            return;
        }
        last_navigate_ms = now;
    }
    std::vector<SDL_AudioStream*>& pool = voices[cue];
    const Sample& sample = samples[cue];
    if (pool.empty() || sample.bytes.empty()) {
        return;
    }
    // Takes the voices in turn, so repeats overlap until the pool is used up; then the voice
    // started longest ago is cut off.
    SDL_AudioStream* voice = pool[next_voice[cue]++ % pool.size()];
    // Keeps Mix from running between the clear and the flush, where it would find a half-prepared
    // voice.
    SDL_LockAudioDevice(device);
    SDL_AudioStreamClear(voice);
    SDL_AudioStreamPut(voice, sample.bytes.data(), static_cast<int>(sample.bytes.size()));
    // Without a flush a resampling voice would hold the cue's last samples back for ever.
    SDL_AudioStreamFlush(voice);
    SDL_UnlockAudioDevice(device);
}

// On false `sample` is left as it was, and Init puts a synthesized tone there instead.
bool Player::LoadSample(const char* directory, Cue cue, Sample& sample) {
    if (directory == nullptr || directory[0] == '\0' || cue >= CueCount) {
        return false;
    }
    const std::string path = std::string{directory} + "/" + kFilenames[cue];
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &spec, &buffer, &length) == nullptr) {
        return false;
    }
    const bool accepted = AcceptableWav(spec, length);
    if (accepted) {
        sample.spec = spec;
        sample.bytes.assign(buffer, buffer + length);
        sample.from_file = true;
    } else {
        std::fprintf(stderr, "Overlay sounds: invalid/oversized WAV: %s\n", path.c_str());
    }
    // SDL allocated the buffer, so it is released here for accepted and refused files alike.
    SDL_FreeWAV(buffer);
    return accepted;
}

Player::Sample Player::Synth(Cue cue) {
    const Tone& tone = Tones[std::min<u32>(cue, CueCount - 1)];
    const int n = tone.samples;
    std::vector<float> values(static_cast<size_t>(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double c = static_cast<double>(i) / (n - 1);
        // Summing the phase step by step keeps the wave continuous when the frequency changes;
        // computing it from the time alone would make it jump and click.
        phase += 2.0 * std::numbers::pi * tone.frequency(c) / SynthRate;
        // Rises from 0 to 1 over the first 4 ms, which is 192 samples, so the tone does not start
        // with a click.
        const double attack = std::min(1.0, static_cast<double>(i) / SynthRate / 0.004);
        // Falls from 1 to 0, passing 0.25 at the middle, so the last sample is silent.
        const double fade = (1.0 - c) * (1.0 - c);
        values[i] = static_cast<float>(attack * 0.32 * fade * (std::sin(phase) + tone.harmonic * std::sin(2.0 * phase)));
    }
    Sample sample;
    sample.spec.format = AUDIO_F32SYS;
    sample.spec.channels = 1;
    sample.spec.freq = SynthRate;
    sample.bytes.resize(values.size() * sizeof(float));
    std::memcpy(sample.bytes.data(), values.data(), sample.bytes.size());
    return sample;
}

} // namespace OrvexMenuSounds
