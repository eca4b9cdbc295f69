// MP3 frame headers and the gapless headers of a stream's first frames.
#include <cstring>
#include <pthread.h>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ajm.h"
#include "runtime/mp3.h"

namespace {

// A frame of `size` bytes: the header, zero side information, and room for a tag.
std::vector<uint8_t> Frame(std::initializer_list<uint8_t> header, size_t size = 417) {
    std::vector<uint8_t> f(size, 0);
    std::copy(header.begin(), header.end(), f.begin());
    return f;
}

void PutBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// An Info tag with a frame count and a LAME tag at byte 36 (MPEG 1 stereo, no CRC).
std::vector<uint8_t> LameFrame(uint32_t frames, uint32_t delay, uint32_t padding) {
    std::vector<uint8_t> f = Frame({0xFF, 0xFB, 0x90, 0x64});
    uint8_t* tag = f.data() + 36;
    std::memcpy(tag, "Info", 4);
    tag[7] = 1;
    PutBig32(tag + 8, frames);
    uint8_t* lame = tag + 12;
    std::memcpy(lame, "LAME3.100", 9);
    lame[21] = static_cast<uint8_t>(delay >> 4);
    lame[22] = static_cast<uint8_t>((delay & 0xF) << 4 | padding >> 8);
    lame[23] = static_cast<uint8_t>(padding);
    return f;
}

uint8_t MarkerCrc(const uint8_t* p) {
    uint8_t reg = 0xFF;
    for (int i = 0; i < 9; ++i) {
        for (int b = 7; b >= 0; --b) {
            const bool top = reg & 0x80, bit = (p[i] >> b) & 1;
            reg = static_cast<uint8_t>(reg << 1) ^ (bit == top ? 0x45 : 0);
        }
    }
    return reg;
}

// A marker block (delay, total) at byte 36, with a good or a bad check byte.
std::vector<uint8_t> MarkerFrame(uint16_t delay, uint32_t total, bool good_crc) {
    std::vector<uint8_t> f = Frame({0xFF, 0xFB, 0x90, 0x64});
    uint8_t* m = f.data() + 36;
    m[0] = 0xB4;
    m[1] = static_cast<uint8_t>(delay >> 8);
    m[2] = static_cast<uint8_t>(delay);
    PutBig32(m + 3, total);
    m[9] = static_cast<uint8_t>(MarkerCrc(m) ^ (good_crc ? 0 : 1));
    return f;
}

TEST(Mp3Parse, FrameHeaders) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool layer3_required;
        uint32_t result;
        uint64_t size;
        uint32_t channels, samples, bitrate, rate;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true, 0, 417, 2, 1152, 128000, 44100},
        {{0xFF, 0xFB, 0x92, 0x64}, true, 0, 418, 2, 1152, 128000, 44100},
        {{0xFF, 0xFA, 0x90, 0xC4}, true, 0, 417, 1, 1152, 128000, 44100},
        {{0xFF, 0xFD, 0x90, 0x64}, true, 0xFFFFFFFFu, 0, 0, 0, 0, 0},   // layer II
        {{0xFF, 0xFD, 0x90, 0x64}, false, 0, 417, 2, 1152, 128000, 44100},
        {{0xFF, 0xE3, 0xA0, 0x64}, true, 0xFFFFFFFFu, 0, 0, 0, 0, 0},   // MPEG 2.5, bitrate index 10
        {{0xFF, 0xE3, 0x80, 0x64}, true, 0, 72 * 64000 / 11025, 2, 576, 64000, 11025},
        {{0xFF, 0xF3, 0x90, 0x64}, true, 0, 72 * 80000 / 22050, 2, 576, 80000, 22050},
        {{0xFF, 0xFB, 0x9C, 0x64}, true, 0xFFFFFFFFu, 0, 0, 0, 0, 0},   // rate index 3
        {{0xFF, 0xFB, 0xF0, 0x64}, true, 0xFFFFFFFFu, 0, 0, 0, 0, 0},   // bitrate index 15
        {{0xFE, 0xFB, 0x90, 0x64}, true, 0xFFFFFFFFu, 0, 0, 0, 0, 0},   // no sync
        {{0xFF, 0xFB, 0x90}, true, 0xFFFFFFFFu, 0, 0, 0, 0, 0},         // 3 bytes
    };
    for (const Case& c : cases) {
        mp3_frame_info info{};
        EXPECT_EQ(runtime_mp3_parse(c.bytes.data(), c.bytes.size(), false, c.layer3_required, &info), c.result)
            << std::hex << int(c.bytes[1]) << " " << int(c.bytes.size() > 2 ? c.bytes[2] : 0);
        if (c.result != 0) continue;
        EXPECT_EQ(info.frame_size, c.size);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.bitrate, c.bitrate);
        EXPECT_EQ(info.sample_rate, c.rate);
    }
}

TEST(Mp3Parse, GaplessHeaders) {
    mp3_frame_info info{};
    std::vector<uint8_t> lame = LameFrame(1000, 576, 1000);
    ASSERT_EQ(runtime_mp3_parse(lame.data(), lame.size(), true, true, &info), 0u);
    EXPECT_EQ(info.encoder_delay, 2257u);
    EXPECT_EQ(info.total_samples, 1150424u);
    EXPECT_EQ(info.frame_count, 1000u);
    EXPECT_EQ(info.gapless_kind, 1u);
    ASSERT_EQ(runtime_mp3_parse(lame.data(), lame.size(), false, true, &info), 0u);
    EXPECT_EQ(info.gapless_kind, 0u) << "not asked for";

    std::vector<uint8_t> good = MarkerFrame(1105, 88200, true), bad = MarkerFrame(1105, 88200, false);
    ASSERT_EQ(runtime_mp3_parse(good.data(), good.size(), true, true, &info), 0u);
    EXPECT_EQ(info.gapless_kind, 3u);
    EXPECT_EQ(info.encoder_delay, 1105u);
    EXPECT_EQ(info.total_samples, 88200u);
    ASSERT_EQ(runtime_mp3_parse(bad.data(), bad.size(), true, true, &info), 0u);
    EXPECT_EQ(info.gapless_kind, 0u);
    EXPECT_EQ(info.total_samples, 0u);

    // VBRI alone, then VBRI followed by a frame with a marker block.
    std::vector<uint8_t> vbri = Frame({0xFF, 0xFB, 0x90, 0x64});
    std::memcpy(vbri.data() + 36, "VBRI", 4);
    vbri[36 + 6] = 0x02;
    vbri[36 + 7] = 0x40;  // delay 576
    ASSERT_EQ(runtime_mp3_parse(vbri.data(), vbri.size(), true, true, &info), 0u);
    EXPECT_EQ(info.gapless_kind, 2u);
    EXPECT_EQ(info.encoder_delay, 576u);
    std::vector<uint8_t> two = vbri;
    two.insert(two.end(), good.begin(), good.end());
    ASSERT_EQ(runtime_mp3_parse(two.data(), two.size(), true, true, &info), 0u);
    EXPECT_EQ(info.gapless_kind, 4u);
    EXPECT_EQ(info.encoder_delay, 576u + 1105u);
    EXPECT_EQ(info.total_samples, 88200u);

    // A tag cut short by the data is ignored; the parse still succeeds.
    ASSERT_EQ(runtime_mp3_parse(lame.data(), 50, true, true, &info), 0u);
    EXPECT_EQ(info.gapless_kind, 0u);
}

// A stream of nothing but VBRI frames: each one's header looks at the next frame only, so the parse
// needs little stack however long the input is (here on a thread with 256 KiB of it).
TEST(Mp3Parse, AChainOfVbriFramesIsParsedWithBoundedStack) {
    std::vector<uint8_t> chain;
    std::vector<uint8_t> vbri = Frame({0xFF, 0xFB, 0x14, 0x64}, 96);  // 32 kbit/s at 48 kHz
    std::memcpy(vbri.data() + 36, "VBRI", 4);
    while (chain.size() < (4u << 20)) chain.insert(chain.end(), vbri.begin(), vbri.end());
    struct Call {
        const std::vector<uint8_t>* data;
        mp3_frame_info info{};
        uint32_t result = 1;
    } call{&chain};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void* argument) -> void* {
        auto* c = static_cast<Call*>(argument);
        c->result = runtime_mp3_parse(c->data->data(), c->data->size(), true, true, &c->info);
        return nullptr;
    }, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(call.result, 0u);
    EXPECT_EQ(call.info.frame_size, 96u);
    EXPECT_EQ(call.info.gapless_kind, 2u);
}

TEST(Mp3Parse, TheGameCallAnswersWithTheLibrarysCodes) {
    mp3_frame_info info{};
    const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
    EXPECT_EQ(ajm_mp3_parse_frame(header, 4, 1, &info), 0);
    EXPECT_EQ(info.frame_size, 417u);
    const uint8_t layer2[] = {0xFF, 0xFD, 0x90, 0x64};
    EXPECT_EQ(ajm_mp3_parse_frame(layer2, 4, 0, &info), static_cast<int32_t>(0x80930005u));
    EXPECT_EQ(ajm_mp3_parse_frame(nullptr, 4, 0, &info), static_cast<int32_t>(0x80930005u));
}

} // namespace
