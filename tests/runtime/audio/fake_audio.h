// An audio backend for tests: streams that record what they were fed, a device of a chosen channel
// count, and a clock that moves only when the unit sleeps or the test says so.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/audio.h"

namespace audio_test {

struct FakeAudio {
    std::mutex mutex;
    int device_channels = 2;
    bool open_fails = false;
    std::map<uint32_t, std::vector<uint8_t>> fed;  // per stream, every byte queued
    std::map<uint32_t, int> stream_channels;
    uint32_t next_stream = 1;
    uint32_t queued = 1 << 20;  // what every stream reports as queued
    uint64_t now = 1'000'000'000;
    uint64_t slept = 0;
};

inline FakeAudio fake;

inline const audio_backend backend = {
    [] { return true; },
    [] { return "fake"; },
    [] { return fake.device_channels; },
    [](int channels, bool, const char** error) -> uint32_t {
        std::lock_guard guard(fake.mutex);
        if (fake.open_fails) {
            *error = "no device";
            return 0;
        }
        const uint32_t id = fake.next_stream++;
        fake.stream_channels[id] = channels;
        return id;
    },
    [](uint32_t) {
        std::lock_guard guard(fake.mutex);
        return fake.queued;
    },
    [](uint32_t stream, const void* data, uint32_t size) {
        std::lock_guard guard(fake.mutex);
        auto& bytes = fake.fed[stream];
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    },
    [](uint32_t) {},
    [] {
        std::lock_guard guard(fake.mutex);
        return fake.now;
    },
    [](uint64_t ns) {
        std::lock_guard guard(fake.mutex);
        fake.now += ns;
        fake.slept += ns;
    },
};

inline void Install() {
    {
        std::lock_guard guard(fake.mutex);
        fake.device_channels = 2;
        fake.open_fails = false;
        fake.fed.clear();
        fake.stream_channels.clear();
        fake.next_stream = 1;  // each case's first port feeds stream 1
        fake.queued = 1 << 20;
        fake.now = 1'000'000'000;
        fake.slept = 0;
    }
    runtime_audio_set_backend(&backend);
}

} // namespace audio_test
