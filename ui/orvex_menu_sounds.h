// The menu's sounds: a tick when the selection moves, a chime on confirm, a falling tone on cancel.
// Each cue comes from a WAV file in the directory ORVEX_MENU_SOUND_DIR names, or is synthesised. A
// few voices per cue let quick repeats overlap instead of cutting each other off; the device's
// callback mixes every voice at the cue's gain.
#pragma once

#include <array>
#include <vector>

#include <SDL_audio.h>

#include "common/types.h"

namespace OrvexMenuSounds {

enum Cue : u32 {
    Navigate = 0,
    Confirm = 1,
    Cancel = 2,
    Open = 3,
};
inline constexpr u32 CueCount = 4;

struct Player {
    struct Sample {
        SDL_AudioSpec spec{};  // format, channels and rate of `bytes`
        std::vector<u8> bytes;  // interleaved PCM
        bool from_file = false;
    };

    static constexpr const char* kFilenames[CueCount] = {"navigate.wav", "confirm.wav", "cancel.wav",
                                                          "open.wav"};
    static constexpr u32 kVoiceCounts[CueCount] = {12, 2, 2, 1};
    static constexpr float kCueGains[CueCount] = {0.8f, 1.0f, 1.0f, 1.0f};

    std::array<Sample, CueCount> samples;
    std::array<std::vector<SDL_AudioStream*>, CueCount> voices;
    std::array<u64, CueCount> next_voice{};
    SDL_AudioDeviceID device = 0;  // 0 while sounds are off
    u64 last_navigate_ms = 0;      // SDL tick count of the last navigate cue played, 0 none
    float volume = 0.65f;
    bool started = false;
    SDL_AudioSpec device_spec{};   // 32-bit float at the device's rate and channel count

    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Prepares the cues and opens the default playback device; runs once, prints its outcome.
    void Init();
    // Plays a cue on its next voice; nothing while sounds are off. Any thread.
    void Play(Cue cue);

    // The cue's WAV file in `directory`. False silently when there is none; a file that is not a
    // short mono or stereo sound is refused with a line on stderr.
    static bool LoadSample(const char* directory, Cue cue, Sample& sample);
    // The cue's own tone: mono 32-bit float at 48,000 Hz.
    static Sample Synth(Cue cue);

private:
    bool OpenDevice();
    u32 CreateVoices();
    static void Mix(void* player, Uint8* out, int bytes);

    std::array<float, CueCount> gains{};
    std::vector<float> mix_buffer;  // one voice's share of a callback, used only by Mix
};

} // namespace OrvexMenuSounds
