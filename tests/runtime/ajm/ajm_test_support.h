// What the audio codec tests share: a context with a registered codec, batch building, and reading
// the sideband records.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ajm.h"

namespace ajm_test {

inline constexpr uint64_t flag_codec_info = 0x800;
inline constexpr uint64_t flag_all_frames = 0x1000;
inline constexpr uint64_t flag_reset = 0x2000;
inline constexpr uint64_t flag_initialize = 0x4000;
inline constexpr uint64_t flag_gapless = 1ull << 45;
inline constexpr uint64_t flag_format = 1ull << 46;
inline constexpr uint64_t flag_stream = 1ull << 47;

// A context with one codec registered and one instance; finalised at the end.
struct Session {
    uint32_t context = 0;
    uint32_t instance = 0;
    Session(uint32_t codec, uint64_t create_flags) {
        EXPECT_EQ(ajm_initialize(0, &context), 0);
        EXPECT_EQ(ajm_module_register(context, codec, 0), 0);
        EXPECT_EQ(ajm_instance_create(context, codec, create_flags, &instance), 0);
    }
    ~Session() { ajm_finalize(context); }
};

template <typename T>
T Read(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The records a job's sideband output received, in order, for the flags it asked.
struct Sideband {
    int32_t result = 0, codec_result = 0;
    uint32_t consumed = 0, written = 0;
    uint64_t samples_output = 0;
    uint32_t gapless_remaining = 0;
    uint16_t skip_remaining = 0, trimmed = 0;
    uint32_t frames = 0;
    uint32_t channels = 0, sample_rate = 0, bitrate = 0;
    uint8_t codec_info[16] = {};

    static Sideband Parse(const uint8_t* p, uint64_t flags) {
        Sideband s;
        s.result = Read<int32_t>(p);
        s.codec_result = Read<int32_t>(p + 4);
        p += 8;
        if (flags & flag_stream) {
            s.consumed = Read<uint32_t>(p);
            s.written = Read<uint32_t>(p + 4);
            s.samples_output = Read<uint64_t>(p + 8);
            p += 16;
        }
        if (flags & flag_format) {
            s.channels = Read<uint32_t>(p);
            s.sample_rate = Read<uint32_t>(p + 8);
            s.bitrate = Read<uint32_t>(p + 16);
            p += 24;
        }
        if (flags & flag_gapless) {
            s.gapless_remaining = Read<uint32_t>(p);
            s.skip_remaining = Read<uint16_t>(p + 4);
            s.trimmed = Read<uint16_t>(p + 6);
            p += 8;
        }
        if (flags & flag_all_frames) {
            s.frames = Read<uint32_t>(p);
            p += 8;
        }
        if (flags & flag_codec_info) std::memcpy(s.codec_info, p, 16);
        return s;
    }
};

// Runs one run job over `input` into `output`; returns its sideband records.
inline Sideband RunJob(const Session& session, uint64_t flags, const void* input, uint64_t input_size, void* output,
                       uint64_t output_size) {
    uint8_t batch[256];
    uint8_t sideband[128] = {};
    uint8_t* end = job_run(batch, session.instance, flags, input, input_size, output, output_size, sideband,
                           sizeof sideband, nullptr);
    uint32_t id = 0;
    EXPECT_EQ(ajm_batch_start(session.context, batch, static_cast<uint64_t>(end - batch), 0, nullptr, &id), 0);
    EXPECT_EQ(ajm_batch_wait(session.context, id), 0);
    return Sideband::Parse(sideband, flags);
}

// Runs one control job with a sideband input.
inline Sideband ControlJob(const Session& session, uint64_t flags, const void* sideband_in, uint64_t in_size) {
    uint8_t batch[256];
    uint8_t sideband[128] = {};
    uint8_t* end =
        job_control(batch, session.instance, flags, sideband_in, in_size, sideband, sizeof sideband, nullptr);
    uint32_t id = 0;
    EXPECT_EQ(ajm_batch_start(session.context, batch, static_cast<uint64_t>(end - batch), 0, nullptr, &id), 0);
    EXPECT_EQ(ajm_batch_wait(session.context, id), 0);
    return Sideband::Parse(sideband, flags);
}

// Gapless parameters for a control job: u32 total, u16 skip, 2 bytes padding.
inline std::vector<uint8_t> GaplessParameters(uint32_t total, uint16_t skip) {
    std::vector<uint8_t> p(8, 0);
    std::memcpy(p.data(), &total, 4);
    std::memcpy(p.data() + 4, &skip, 2);
    return p;
}

} // namespace ajm_test
