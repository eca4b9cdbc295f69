// MP3 through batches, against FFmpeg's own decode of the same frames.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ajm.h"
#include "runtime/mp3.h"
#include "tests/runtime/ajm/ajm_test_support.h"
#include "tests/support/mp3_stream.h"

namespace {

using ajm_test::ControlJob;
using ajm_test::RunJob;
using ajm_test::Session;
using ajm_test::Sideband;

constexpr uint64_t s16 = 0x1;                 // creation flags: channels bit, sample format 0
// The sample format starts at bit 7: 0 is 16-bit, 1 is 32-bit integer and 2 is float.
constexpr uint64_t s32 = 0x1 | (1 << 7);
constexpr uint64_t as_float = 0x1 | (2 << 7);
// Gapless values then come only from control jobs, not from headers found in the stream. The
// ATRAC9 tests use the same bit as riff_input.
constexpr uint64_t no_gapless_headers = 1ull << 32;
constexpr uint64_t all_records = ajm_test::flag_stream | ajm_test::flag_gapless | ajm_test::flag_all_frames |
                                 ajm_test::flag_format | ajm_test::flag_codec_info;

// Encoded once and kept for the whole run, so the pointers that jobs take into these frames stay
// valid.
const std::vector<std::vector<uint8_t>>& Frames() {
    static const auto frames = orvex::test::EncodeMp3(12);
    return frames;
}

// One step of difference is allowed for rounding. A failed ASSERT leaves only this helper; the
// calling test goes on.
void ExpectClose(const int16_t* got, const int16_t* want, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        ASSERT_LE(std::abs(got[i] - want[i]), 1) << "sample " << i;
    }
}

TEST(AjmMp3, ABatchOfManyFramesMatchesFfmpegsDecode) {
    const std::vector<uint8_t> input = orvex::test::JoinFrames(Frames());
    const std::vector<int16_t> reference = orvex::test::DecodeMp3Reference(Frames());
    Session session(0, s16 | no_gapless_headers);
    // The extra 4096 values hold a pattern that shows any write past the decoded samples.
    std::vector<int16_t> output(reference.size() + 4096, 0x5A5A);
    const Sideband sb = RunJob(session, ajm_test::flag_all_frames | all_records, input.data(), input.size(),
                               output.data(), output.size() * 2);
    EXPECT_EQ(sb.result, 0x8) << "the loop ends when a frame finds no input";
    EXPECT_EQ(sb.frames, Frames().size());
    EXPECT_EQ(sb.consumed, input.size());
    EXPECT_EQ(sb.written, reference.size() * 2);
    // Samples are counted once for both channels, while the reference holds a value for each
    // channel.
    EXPECT_EQ(sb.samples_output, reference.size() / 2);
    EXPECT_EQ(sb.channels, 2u);
    EXPECT_EQ(sb.sample_rate, 48000u);
    EXPECT_EQ(sb.bitrate, 128000u);
    ExpectClose(output.data(), reference.data(), reference.size());
    EXPECT_EQ(output[reference.size()], 0x5A5A) << "nothing past the decoded samples";
    // The header is stored as a number with its first byte on top, so its 11 sync bits come first:
    // 0xFFFB9464 >> 21 is 0x7FF.
    EXPECT_EQ(ajm_test::Read<uint32_t>(sb.codec_info) >> 21, 0x7FFu) << "the frame header";
}

TEST(AjmMp3, FourFramesWithRoomForAllConsumeTheInputAndEndForWantOfAFifth) {
    std::vector<std::vector<uint8_t>> four(Frames().begin(), Frames().begin() + 4);
    const std::vector<uint8_t> input = orvex::test::JoinFrames(four);
    Session session(0, s16 | no_gapless_headers);
    // Room for exactly four frames, so input and room run out together; the missing input is what
    // gets reported, not 0x10.
    std::vector<int16_t> output(4 * 1152 * 2);
    const Sideband sb = RunJob(session, ajm_test::flag_all_frames | ajm_test::flag_stream, input.data(),
                               input.size(), output.data(), output.size() * 2);
    EXPECT_EQ(sb.frames, 4u);
    EXPECT_EQ(sb.consumed, input.size());
    EXPECT_EQ(sb.result, 0x8);
}

TEST(AjmMp3, HalfAFrameOfRoomWritesNothing) {
    Session session(0, s16 | no_gapless_headers);
    std::vector<int16_t> output(1152, 0x5A5A);  // half of one stereo frame
    const Sideband sb = RunJob(session, ajm_test::flag_stream, Frames()[0].data(), Frames()[0].size(),
                               output.data(), output.size() * 2);
    // One frame needs 1152 * 4 = 4608 bytes and only 2304 are there. Nothing is consumed, so the
    // same frame can be sent again with more room.
    EXPECT_EQ(sb.result, 0x10);
    EXPECT_EQ(sb.consumed, 0u);
    EXPECT_EQ(sb.written, 0u);
    EXPECT_EQ(output[0], 0x5A5A);
}

TEST(AjmMp3, GaplessParametersTrimTheStreamsStartAndEnd) {
    Session session(0, s16 | no_gapless_headers);
    const std::vector<uint8_t> parameters = ajm_test::GaplessParameters(2000, 576);
    ControlJob(session, ajm_test::flag_gapless, parameters.data(), parameters.size());
    std::vector<int16_t> output(1152 * 2);
    // Of 2000 samples, frame 0 gives 1152 - 576 = 576, frame 1 all 1152 and frame 2 the last 272.
    // Frame 3 comes after the end and gives none.
    const uint32_t expected[] = {576, 1152, 272, 0};
    for (int i = 0; i < 4; ++i) {
        const Sideband sb = RunJob(session, ajm_test::flag_stream | ajm_test::flag_gapless, Frames()[i].data(),
                                   Frames()[i].size(), output.data(), output.size() * 2);
        EXPECT_EQ(sb.written, expected[i] * 4) << "frame " << i;
        if (i == 2) {
            EXPECT_EQ(sb.gapless_remaining, 0u);
            EXPECT_EQ(sb.skip_remaining, 0u);
            // The 576 skipped at the start and the 880 left over in frame 2.
            EXPECT_EQ(sb.trimmed, 1456u);
        }
    }
}

TEST(AjmMp3, GaplessParametersBelowWhatWasAlreadyOutputAreRefused) {
    Session session(0, s16 | no_gapless_headers);
    std::vector<uint8_t> p = ajm_test::GaplessParameters(5000, 0);
    ControlJob(session, ajm_test::flag_gapless, p.data(), p.size());
    std::vector<int16_t> output(1152 * 2);
    RunJob(session, 0, Frames()[0].data(), Frames()[0].size(), output.data(), output.size() * 2);
    // Frame 0 has already put out 1152 samples, so a new total of 1000 can no longer be kept and
    // the job reports 0x4.
    p = ajm_test::GaplessParameters(1000, 0);
    EXPECT_EQ(ControlJob(session, ajm_test::flag_gapless, p.data(), p.size()).result, 0x4);
}

TEST(AjmMp3, ThirtyTwoBitAndFloatOutput) {
    const std::vector<int16_t> reference = orvex::test::DecodeMp3Reference({Frames()[0], Frames()[1]});
    for (uint64_t format : {s32, as_float}) {
        Session session(0, format | no_gapless_headers);
        std::vector<uint32_t> output(1152 * 2);
        // The first frame only brings the decoder into the state that the second depends on. Its
        // output is overwritten, and the comparison starts at the reference's second frame.
        RunJob(session, 0, Frames()[0].data(), Frames()[0].size(), output.data(), output.size() * 4);
        RunJob(session, 0, Frames()[1].data(), Frames()[1].size(), output.data(), output.size() * 4);
        // The odd step visits both channels in turn.
        for (size_t i = 0; i < output.size(); i += 97) {
            const double want = reference[1152 * 2 + i] / 32767.0;
            double got;
            if (format == s32) {
                // Each format is scaled by its own full range, so that both compare with the
                // 16-bit reference in the range of -1 to 1.
                got = static_cast<int32_t>(output[i]) / 2147483647.0;
            } else {
                float f;
                std::memcpy(&f, &output[i], 4);
                got = f;
            }
            EXPECT_NEAR(got, want, 1.5 / 32767) << "sample " << i;
        }
    }
}

TEST(AjmMp3, SplitOutputsAreFilledInOrder) {
    Session session(0, s16 | no_gapless_headers);
    const std::vector<int16_t> reference = orvex::test::DecodeMp3Reference({Frames()[0]});
    std::vector<int16_t> a(1000), b(2000);
    // Descriptors are pairs of an address and a length in bytes.
    uint64_t in_desc[2] = {reinterpret_cast<uint64_t>(Frames()[0].data()), Frames()[0].size()};
    uint64_t out_desc[4] = {reinterpret_cast<uint64_t>(a.data()), a.size() * 2, reinterpret_cast<uint64_t>(b.data()),
                            b.size() * 2};
    uint8_t batch[256], sideband[64] = {};
    uint8_t* end = job_run_split(batch, session.instance, ajm_test::flag_stream, in_desc, 1, out_desc, 2, sideband,
                                 sizeof sideband, nullptr);
    uint32_t id = 0;
    // The results are read right after this call, so the test relies on the batch being finished
    // when it returns.
    ASSERT_EQ(ajm_batch_start(session.context, batch, end - batch, 0, nullptr, &id), 0);
    EXPECT_EQ(Sideband::Parse(sideband, ajm_test::flag_stream).written, 1152u * 4);
    ExpectClose(a.data(), reference.data(), a.size());
    // The first buffer takes 1000 of the frame's 2304 values and the second the other 1304, which
    // leaves the end of b unused.
    ExpectClose(b.data(), reference.data() + a.size(), 1152 * 2 - a.size());
}

TEST(AjmMp3, SeveralInputsAreReadAsOne) {
    Session session(0, s16 | no_gapless_headers);
    const std::vector<int16_t> reference = orvex::test::DecodeMp3Reference({Frames()[0]});
    const std::vector<uint8_t>& frame = Frames()[0];
    const uint64_t half = frame.size() / 2;
    // The frame is cut in the middle, so neither piece can be decoded alone. The second length is
    // a difference and also covers an odd frame size.
    uint64_t in_desc[4] = {reinterpret_cast<uint64_t>(frame.data()), half, reinterpret_cast<uint64_t>(frame.data() + half),
                           frame.size() - half};
    std::vector<int16_t> out(1152 * 2);
    uint64_t out_desc[2] = {reinterpret_cast<uint64_t>(out.data()), out.size() * 2};
    uint8_t batch[256], sideband[64] = {};
    uint8_t* end = job_run_split(batch, session.instance, ajm_test::flag_stream, in_desc, 2, out_desc, 1, sideband,
                                 sizeof sideband, nullptr);
    uint32_t id = 0;
    ASSERT_EQ(ajm_batch_start(session.context, batch, end - batch, 0, nullptr, &id), 0);
    const Sideband sb = Sideband::Parse(sideband, ajm_test::flag_stream);
    EXPECT_EQ(sb.consumed, frame.size());
    ExpectClose(out.data(), reference.data(), out.size());
}

// A marker block that happens to pass its check in a later frame's data must not reset the counters;
// a next stream's header after the first stream ends is read.
TEST(AjmMp3, GaplessHeadersCountOnlyAtAStreamsStart) {
    std::vector<uint8_t> second = Frames()[1];
    mp3_frame_info info{};
    // Find where the parser looks for a marker in this frame and plant one there.
    runtime_mp3_parse(second.data(), second.size(), false, true, &info);
    size_t at = 0;
    // Starts behind the 4-byte frame header and leaves room for the ten bytes of a marker.
    for (size_t candidate = 4; candidate + 10 < second.size(); ++candidate) {
        std::vector<uint8_t> probe = second;
        probe[candidate] = 0xB4;
        // An 8-bit CRC over the marker's first nine bytes, highest bit first, starting from 0xFF
        // with polynomial 0x45. The tenth byte must equal it.
        uint8_t reg = 0xFF;
        for (int i = 0; i < 9; ++i)
            for (int b = 7; b >= 0; --b) {
                const bool top = reg & 0x80, bit = (probe[candidate + i] >> b) & 1;
                reg = static_cast<uint8_t>(reg << 1) ^ (bit == top ? 0x45 : 0);
            }
        probe[candidate + 9] = reg;
        // The parser decides whether the place counts. Each try works on a fresh copy, so rejected
        // places leave nothing behind in the frame.
        if (runtime_mp3_parse(probe.data(), probe.size(), true, true, &info) == 0 && info.gapless_kind == 3) {
            second = probe;
            at = candidate;
            break;
        }
    }
    // Zero can stand for not found because the search starts at 4.
    ASSERT_NE(at, 0u) << "no place for a marker found";

    // Created without no_gapless_headers, so this session does look for headers in the stream.
    Session session(0, s16);
    std::vector<int16_t> output(1152 * 2);
    RunJob(session, 0, Frames()[0].data(), Frames()[0].size(), output.data(), output.size() * 2);
    const Sideband sb = RunJob(session, ajm_test::flag_stream | ajm_test::flag_gapless, second.data(), second.size(),
                               output.data(), output.size() * 2);
    EXPECT_EQ(sb.gapless_remaining, 0u) << "the marker inside the stream was taken for a header";
    EXPECT_EQ(sb.skip_remaining, 0u);
    // A full frame of output shows that no skip was applied either.
    EXPECT_EQ(sb.written, 1152u * 4);
}

TEST(AjmMp3, ANextStreamsHeaderIsReadOnceTheFirstStreamHasOutputEverything) {
    Session session(0, s16);
    // The total is exactly one frame, so the first stream is complete after a single job.
    const std::vector<uint8_t> p = ajm_test::GaplessParameters(1152, 0);
    ControlJob(session, ajm_test::flag_gapless, p.data(), p.size());
    std::vector<int16_t> output(1152 * 2);
    // The first stream: one frame, then it has output everything.
    EXPECT_EQ(RunJob(session, ajm_test::flag_stream, Frames()[0].data(), Frames()[0].size(), output.data(),
                     output.size() * 2).written, 1152u * 4);
    // The next stream's first frame: an Info frame with a LAME tag (1000 frames, delay 576, padding 1000).
    std::vector<uint8_t> lame(384, 0);
    const uint8_t header[] = {0xFF, 0xFB, 0x94, 0x64};
    std::memcpy(lame.data(), header, 4);
    // The tag follows the 4-byte header and 32 bytes of side information.
    std::memcpy(lame.data() + 36, "Info", 4);
    // Marks the frame count as present; it fills the tag's bytes 8 to 11.
    lame[36 + 7] = 1;
    lame[36 + 10] = 0x03;
    lame[36 + 11] = 0xE8;  // 1000 frames
    std::memcpy(lame.data() + 48, "LAME3.100", 9);
    // Delay and padding are 12 bits each, packed into three bytes: 576 is 0x240 and 1000 is 0x3E8,
    // which gives 24 03 E8.
    lame[48 + 21] = 576 >> 4;
    lame[48 + 22] = static_cast<uint8_t>((576 & 0xF) << 4 | 1000 >> 8);
    lame[48 + 23] = 1000 & 0xFF;
    const Sideband sb = RunJob(session, ajm_test::flag_gapless, lame.data(), lame.size(), output.data(),
                               output.size() * 2);
    // Nothing of the new stream has been output yet, so the whole length of 1150424 samples
    // remains.
    EXPECT_EQ(sb.gapless_remaining, 1000u * 1152 - 1000 - 576);
    // This frame's own 1152 samples are already taken off the skip, which leaves 1105.
    EXPECT_EQ(sb.skip_remaining, 2257u - 1152);
}

} // namespace
