// The menu sounds on SDL's disk audio driver (SDL_AUDIODRIVER=disk, set by the build): which cues
// come from files, the refusals of unusable WAV files, the volume switch, the failure lines, the
// voice rotation with its 40 ms rule, and a cue's samples in what the device wrote.
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_env.h"
#include "ui/orvex_menu_sounds.h"

namespace {

using OrvexMenuSounds::Player;
using orvex::test::ScopedEnv;
using testing::HasSubstr;

struct WavFormat {
    u16 channels = 1;
    u32 rate = 48000;
    u16 bits = 16;
};

void Put(std::string& out, u32 value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A PCM WAV file with `data_bytes` bytes of a quiet square wave.
std::string Wav(const WavFormat& format, u32 data_bytes) {
    std::string out = "RIFF";
    Put(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    Put(out, 16, 4);
    Put(out, 1, 2);  // PCM
    Put(out, format.channels, 2);
    Put(out, format.rate, 4);
    const u32 block = format.channels * format.bits / 8u;
    Put(out, format.rate * block, 4);
    Put(out, block, 2);
    Put(out, format.bits, 2);
    out += "data";
    Put(out, data_bytes, 4);
    for (u32 i = 0; i < data_bytes; ++i) {
        out.push_back(static_cast<char>((i / 64) % 2 ? 0x10 : 0xF0));
    }
    return out;
}

const std::vector<float> Floats(const Player::Sample& sample) {
    std::vector<float> values(sample.bytes.size() / sizeof(float));
    std::memcpy(values.data(), sample.bytes.data(), sample.bytes.size());
    return values;
}

// Frequency of the tone around `centre`, from the zero crossings of a window of `width` samples.
double FrequencyAround(const std::vector<float>& values, size_t centre, size_t width) {
    const size_t begin = centre - width / 2;
    int crossings = 0;
    for (size_t i = begin + 1; i < begin + width; ++i) {
        crossings += (values[i - 1] < 0.0f) != (values[i] < 0.0f);
    }
    return crossings / 2.0 * 48000.0 / static_cast<double>(width);
}

u32 TotalVoices(const Player& player) {
    u32 total = 0;
    for (const auto& pool : player.voices) {
        total += static_cast<u32>(pool.size());
    }
    return total;
}

// The player's own lines of `text`; SDL's disk driver announces itself on stderr too.
std::string PlayerLines(const std::string& text) {
    std::istringstream lines{text};
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.starts_with("Overlay sounds")) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Runs Init on a fresh player with the lines it printed on stdout and stderr.
struct InitResult {
    std::string out, err;
};
InitResult InitCaptured(Player& player) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    player.Init();
    const std::string out = testing::internal::GetCapturedStdout();
    return {PlayerLines(out), PlayerLines(testing::internal::GetCapturedStderr())};
}

class MenuSoundsTest : public testing::Test {
protected:
    orvex::test::TempDir dir;
    ScopedEnv output{"SDL_DISKAUDIOFILE", (dir / "device.raw").c_str()};
    ScopedEnv no_dir{"ORVEX_MENU_SOUND_DIR", nullptr};
    ScopedEnv no_volume{"ORVEX_MENU_SOUND_VOLUME", nullptr};
    ScopedEnv no_switch{"ORVEX_MENU_SOUNDS", nullptr};
};

TEST_F(MenuSoundsTest, TonesFollowTheirTable) {
    struct Row {
        OrvexMenuSounds::Cue cue;
        size_t samples;
        double start_hz, end_hz;
        double harmonic;
    };
    const Row rows[] = {
        {OrvexMenuSounds::Navigate, 1680, 950, 1170, 0.2},
        {OrvexMenuSounds::Confirm, 5040, 685, 920, 0.32},
        {OrvexMenuSounds::Cancel, 4560, 580, 350, 0.1},
        {OrvexMenuSounds::Open, 6480, 520, 1040, 0.3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cue);
        const Player::Sample sample = Player::Synth(row.cue);
        EXPECT_FALSE(sample.from_file);
        EXPECT_EQ(sample.spec.format, AUDIO_F32SYS);
        EXPECT_EQ(sample.spec.channels, 1);
        EXPECT_EQ(sample.spec.freq, 48000);
        const std::vector<float> values = Floats(sample);
        ASSERT_EQ(values.size(), row.samples);
        EXPECT_EQ(values.front(), 0.0f) << "the attack starts from silence";
        EXPECT_NEAR(values.back(), 0.0f, 1e-12) << "the fade ends in silence";
        float peak = 0.0f;
        for (float v : values) {
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_LE(peak, 0.32 * (1.0 + row.harmonic) + 1e-6);
        EXPECT_GT(peak, 0.2);
        // Within the 4 ms attack the envelope rises linearly from 0.
        EXPECT_LE(std::abs(values[48]), 0.32 * (1.0 + row.harmonic) * 48 / 192.0 + 1e-6);
        // Halfway through, the fade has brought the tone down to a quarter.
        float middle_peak = 0.0f;
        const size_t half_window = row.samples / 50;  // c from 0.48 to 0.52, over a period
        for (size_t i = row.samples / 2 - half_window; i < row.samples / 2 + half_window; ++i) {
            middle_peak = std::max(middle_peak, std::abs(values[i]));
        }
        EXPECT_LE(middle_peak, 0.32 * 0.28 * (1.0 + row.harmonic));
        EXPECT_GE(middle_peak, 0.32 * 0.23 * 0.9);
        // The pitch at both ends, from windows of 2.5 ms (a tolerance of a crossing).
        const size_t width = 480;
        EXPECT_NEAR(FrequencyAround(values, 200 + width / 2, width), row.start_hz, 150);
        EXPECT_NEAR(FrequencyAround(values, row.samples - width / 2 - 200, width), row.end_hz, 150);
    }
}

TEST_F(MenuSoundsTest, OnlyConfirmFromAFileCountsOneWavCueAndEveryVoice) {
    orvex::test::TempDir sounds;
    sounds.Write("confirm.wav", Wav({1, 44100, 16}, 8820));
    ScopedEnv directory{"ORVEX_MENU_SOUND_DIR", sounds.path().c_str()};
    Player player;
    const InitResult init = InitCaptured(player);
    EXPECT_EQ(init.out, "Overlay sounds: ready (1 WAV cues, 17 voices, volume 65%)\n");
    EXPECT_EQ(init.err, "");
    EXPECT_NE(player.device, 0u);
    EXPECT_EQ(TotalVoices(player), 17u);
    const u32 expected_voices[] = {12, 2, 2, 1};
    for (u32 cue = 0; cue < OrvexMenuSounds::CueCount; ++cue) {
        EXPECT_EQ(player.voices[cue].size(), expected_voices[cue]);
        EXPECT_EQ(player.samples[cue].from_file, cue == OrvexMenuSounds::Confirm);
    }
    EXPECT_EQ(player.samples[OrvexMenuSounds::Confirm].spec.freq, 44100);
    EXPECT_EQ(player.samples[OrvexMenuSounds::Confirm].bytes.size(), 8820u);
}

TEST_F(MenuSoundsTest, VolumeAndTheSwitch) {
    struct Row {
        const char* volume;
        const char* sounds;
        bool device;
        std::string out;
    };
    const Row rows[] = {
        {"0", nullptr, false, ""},
        {"-20", nullptr, false, ""},
        {"150", nullptr, true, "Overlay sounds: ready (0 WAV cues, 17 voices, volume 100%)\n"},
        {"40", nullptr, true, "Overlay sounds: ready (0 WAV cues, 17 voices, volume 40%)\n"},
        {nullptr, "0", false, "Overlay sounds: disabled by ORVEX_MENU_SOUNDS\n"},
        {nullptr, "off", false, "Overlay sounds: disabled by ORVEX_MENU_SOUNDS\n"},
        {nullptr, "offline", true, "Overlay sounds: ready (0 WAV cues, 17 voices, volume 65%)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.volume ? row.volume : "-") << " " << (row.sounds ? row.sounds : "-"));
        ScopedEnv volume{"ORVEX_MENU_SOUND_VOLUME", row.volume};
        ScopedEnv sounds{"ORVEX_MENU_SOUNDS", row.sounds};
        Player player;
        const InitResult init = InitCaptured(player);
        EXPECT_EQ(init.out, row.out);
        EXPECT_EQ(init.err, "");
        EXPECT_EQ(player.device != 0, row.device);
        player.Play(OrvexMenuSounds::Confirm);
        EXPECT_EQ(player.next_voice[OrvexMenuSounds::Confirm], row.device ? 1u : 0u);
    }
}

TEST_F(MenuSoundsTest, UnusableWavFilesAreRefusedWithTheirLineAndReplacedByTheTone) {
    struct Row {
        const char* name;
        std::string file;
        bool taken;
    };
    const Row rows[] = {
        {"three channels", Wav({3, 48000, 16}, 6000), false},
        {"no data", Wav({1, 48000, 16}, 0), false},
        {"4 MB", Wav({2, 48000, 16}, 4u << 20), false},
        {"4000 Hz", Wav({1, 4000, 16}, 800), false},
        {"just over 2 MiB", Wav({1, 48000, 16}, 2'097'154), false},
        {"exactly 2 MiB", Wav({2, 48000, 16}, 2'097'152), true},
        {"8000 Hz", Wav({1, 8000, 8}, 800), true},
        {"192000 Hz", Wav({2, 192000, 16}, 7680), true},
    };
    const Player::Sample tone = Player::Synth(OrvexMenuSounds::Cancel);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvex::test::TempDir sounds;
        const std::string path = sounds.Write("cancel.wav", row.file);
        testing::internal::CaptureStderr();
        Player::Sample sample;
        const bool loaded = Player::LoadSample(sounds.path().c_str(), OrvexMenuSounds::Cancel, sample);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, row.taken);
        EXPECT_EQ(sample.from_file, row.taken);
        EXPECT_EQ(err, row.taken ? "" : "Overlay sounds: invalid/oversized WAV: " + path + "\n");

        ScopedEnv directory{"ORVEX_MENU_SOUND_DIR", sounds.path().c_str()};
        Player player;
        const InitResult init = InitCaptured(player);
        EXPECT_THAT(init.out, HasSubstr(row.taken ? "(1 WAV cues" : "(0 WAV cues"));
        if (!row.taken) {
            EXPECT_EQ(player.samples[OrvexMenuSounds::Cancel].bytes, tone.bytes);
        }
    }
}

TEST_F(MenuSoundsTest, MissingDirectoriesAndFilesFallBackSilently) {
    orvex::test::TempDir sounds;
    sounds.Write("navigate.wav", "not a sound at all");
    const char* directories[] = {nullptr, "", "/nonexistent/sounds", sounds.path().c_str()};
    for (const char* directory : directories) {
        SCOPED_TRACE(directory ? directory : "(null)");
        testing::internal::CaptureStderr();
        Player::Sample sample;
        EXPECT_FALSE(Player::LoadSample(directory, OrvexMenuSounds::Navigate, sample));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(sample.bytes.empty());
    }
}

TEST_F(MenuSoundsTest, ADeviceThatCannotOpenLeavesTheMenuSilent) {
    ScopedEnv unwritable{"SDL_DISKAUDIOFILE", "/nonexistent/directory/device.raw"};
    Player player;
    const InitResult init = InitCaptured(player);
    EXPECT_EQ(init.out, "");
    EXPECT_THAT(init.err, HasSubstr("Overlay sounds: could not open audio device: "));
    EXPECT_EQ(player.device, 0u);
    player.Play(OrvexMenuSounds::Confirm);
    EXPECT_EQ(player.next_voice[OrvexMenuSounds::Confirm], 0u);
}

TEST_F(MenuSoundsTest, AnAudioSystemThatCannotStartSaysSo) {
    if (!orvex::test::RunsInFreshProcess({{"SDL_AUDIODRIVER", "no-such-driver"}})) {
        return;
    }
    Player player;
    const InitResult init = InitCaptured(player);
    EXPECT_THAT(init.err, HasSubstr("Overlay sounds: SDL audio init failed: "));
    EXPECT_EQ(player.device, 0u);
}

TEST_F(MenuSoundsTest, NavigateCuesCloserThan40MsPlayOnceAndRotateThroughTwelveVoices) {
    Player player;
    InitCaptured(player);
    ASSERT_NE(player.device, 0u);
    // A navigate cue right after another is dropped; the ticks are read around it, so a stall
    // longer than the window only makes the case try again. SDL's ticks count from its start and a
    // last cue at tick 0 reads as none, so the case begins once the first tick has passed.
    while (SDL_GetTicks64() == 0) {
        SDL_Delay(1);
    }
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
        const u64 before = SDL_GetTicks64();
        player.last_navigate_ms = before;
        const u64 voices_before = player.next_voice[OrvexMenuSounds::Navigate];
        player.Play(OrvexMenuSounds::Navigate);
        if (SDL_GetTicks64() - before < 40) {
            EXPECT_EQ(player.next_voice[OrvexMenuSounds::Navigate], voices_before);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    player.last_navigate_ms = SDL_GetTicks64() - 40;
    player.Play(OrvexMenuSounds::Navigate);
    EXPECT_EQ(player.next_voice[OrvexMenuSounds::Navigate], 1u) << "40 ms after the last one it plays";

    // Thirteen cues: the thirteenth takes the first voice again, which drops what it still held.
    player.next_voice[OrvexMenuSounds::Navigate] = 0;
    const int one_cue = 1680 * player.device_spec.channels * static_cast<int>(sizeof(float));
    SDL_LockAudioDevice(player.device);
    for (int i = 0; i < 13; ++i) {
        player.last_navigate_ms = 0;
        player.Play(OrvexMenuSounds::Navigate);
    }
    const auto& pool = player.voices[OrvexMenuSounds::Navigate];
    EXPECT_EQ(player.next_voice[OrvexMenuSounds::Navigate], 13u);
    EXPECT_EQ(SDL_AudioStreamAvailable(pool[0]), one_cue);
    for (size_t i = 1; i < pool.size(); ++i) {
        EXPECT_EQ(SDL_AudioStreamAvailable(pool[i]), one_cue) << "voice " << i;
    }
    SDL_UnlockAudioDevice(player.device);
}

TEST_F(MenuSoundsTest, APlayedCueReachesTheDeviceAtItsGain) {
    const std::string output_path = dir / "device.raw";
    std::vector<float> written;
    {
        Player player;
        InitCaptured(player);
        ASSERT_NE(player.device, 0u);
        ASSERT_EQ(player.device_spec.format, AUDIO_F32SYS);
        ASSERT_EQ(player.device_spec.channels, 2);
        ASSERT_EQ(player.device_spec.freq, 48000);
        player.Play(OrvexMenuSounds::Confirm);
        // The disk driver writes in real time: wait for the cue and some silence after it.
        const off_t wanted = 48000 / 2 * 2 * static_cast<off_t>(sizeof(float));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat st {};
        while ((stat(output_path.c_str(), &st) != 0 || st.st_size < wanted) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(st.st_size, wanted);
    }
    const std::string bytes = orvex::test::ReadFile(output_path);
    written.resize(bytes.size() / sizeof(float));
    std::memcpy(written.data(), bytes.data(), written.size() * sizeof(float));

    const std::vector<float> tone = Floats(Player::Synth(OrvexMenuSounds::Confirm));
    size_t first = 0;
    while (first < written.size() && written[first] == 0.0f) {
        ++first;
    }
    ASSERT_LT(first + 2 * tone.size(), written.size()) << "the cue is not in the device's output";
    ASSERT_EQ(first % 2, 0u) << "the cue starts on the left channel";
    // The tone's first sample is silent: the first sound written is its second.
    const size_t frame = first / 2 - 1;
    for (size_t i = 0; i < tone.size(); ++i) {
        ASSERT_NEAR(written[2 * (frame + i)], 0.65f * tone[i], 1e-6) << "left, sample " << i;
        ASSERT_NEAR(written[2 * (frame + i) + 1], 0.65f * tone[i], 1e-6) << "right, sample " << i;
    }
}

} // namespace
