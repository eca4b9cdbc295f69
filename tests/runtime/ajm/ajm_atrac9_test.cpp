// ATRAC9 through batches: superframes, skips, gapless ends, planar output, RIFF headers and
// initialisation, on a fake decoder whose samples name their frame; and the FFmpeg adapter itself.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ajm.h"
#include "runtime/atrac9.h"
#include "tests/runtime/ajm/ajm_test_support.h"

namespace {

using ajm_test::ControlJob;
using ajm_test::RunJob;
using ajm_test::Session;
using ajm_test::Sideband;

// 48 kHz stereo, 368-byte frames, 4 frames a superframe of 1472 bytes, 256 samples a frame.
const uint8_t config[4] = {0xFE, 0x72, 0x2D, 0xF0};
// A job's input and output are measured in these: 4 * 368 = 1472 bytes of input become 4 * 256
// samples for each channel.
constexpr uint32_t superframe = 1472, frame_bytes = 368, samples = 256;

// Sample s of channel c of the n-th frame the fake decoder produced.
int16_t Value(int n, int c, int s) {
    // Each frame takes 256 values and channel 1 starts at 16384, so the first 64 frames stay
    // distinct in both channels. Value(2, 0, 187) is 699 and Value(1, 1, 5) is 16645.
    return static_cast<int16_t>(c * 16384 + n * 256 + s);
}

// State of one fake decoder: the parsed configuration, and the number of frames decoded so far,
// which goes into the samples.
struct Fake {
    atrac9_codec_info info{};
    int decoded = 0;
};
// A one-shot error code shared by all fake decoders: the next decode returns it and sets it back
// to 0, which means no failure.
int fail_next_decode = 0;

// The entries create a decoder, configure it from the four-byte word, decode one frame and destroy
// the decoder. The input bytes are never looked at, so the tests can pass zeros.
const atrac9_decoder_ops fake_ops = {
    [] { return static_cast<void*>(new Fake); },
    [](void* d, const uint8_t word[4], atrac9_codec_info* info) {
        Fake* f = static_cast<Fake*>(d);
        if (!runtime_atrac9_parse_config(word, &f->info)) return -22;
        *info = f->info;
        return 0;
    },
    [](void* d, const uint8_t*, int16_t* out, int* used) {
        Fake* f = static_cast<Fake*>(d);
        // A failing call returns before it writes samples, sets the used size or counts the frame.
        if (fail_next_decode) {
            const int code = fail_next_decode;
            fail_next_decode = 0;
            return code;
        }
        for (int s = 0; s < f->info.samples_per_frame; ++s)
            for (int c = 0; c < f->info.channels; ++c) out[s * f->info.channels + c] = Value(f->decoded, c, s);
        // Only frames that succeed advance the number. The used size is 1472 / 4 = 368 bytes, so
        // the caller moves on by one frame and not by a superframe.
        ++f->decoded;
        *used = f->info.superframe_bytes / f->info.frames_per_superframe;
        return 0;
    },
    [](void* d) { delete static_cast<Fake*>(d); },
};

// The fake is installed before a test body creates its session, and taken out afterwards so that
// it does not reach the FFmpeg test, which does without this fixture.
class AjmAtrac9 : public ::testing::Test {
protected:
    void SetUp() override { runtime_atrac9_set_decoder(&fake_ops); }
    void TearDown() override { runtime_atrac9_set_decoder(nullptr); }

    // The result of the control job is dropped; a refused word shows up in the next run job
    // instead.
    static void Initialize(const Session& session, const uint8_t* word = config) {
        ControlJob(session, ajm_test::flag_initialize, word, 4);
    }
};

constexpr uint64_t s16 = 0x1;
// Creation flags above the low 32 bits. The meaning of bit 32 depends on the codec: the MP3 tests
// use the same bit as no_gapless_headers.
constexpr uint64_t riff_input = 1ull << 32;
constexpr uint64_t planar = 0x100ull << 32;

TEST_F(AjmAtrac9, BeforeAnyInitialiseAJobReportsNotReadyAndConsumesNothing) {
    Session session(1, s16);
    std::vector<uint8_t> input(superframe);
    std::vector<int16_t> out(samples * 2);
    // Output sizes are passed in bytes, hence two for each 16-bit value.
    Sideband sb = RunJob(session, ajm_test::flag_stream, input.data(), input.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.result, 0x1);
    EXPECT_EQ(sb.consumed, 0u);
    const uint8_t bad[4] = {0xFE, 0x73, 0, 0};  // validation bit set
    Initialize(session, bad);
    sb = RunJob(session, ajm_test::flag_stream, input.data(), input.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.result, 0x1) << "a failed initialise leaves the instance not ready";
}

TEST_F(AjmAtrac9, SuperframesDecodeFrameByFrameAndReportTheirCodecInformation) {
    Session session(1, s16);
    Initialize(session);
    std::vector<uint8_t> input(2 * superframe);
    std::vector<int16_t> out(8 * samples * 2, 0x5A5A);
    const uint64_t flags = ajm_test::flag_all_frames | ajm_test::flag_stream | ajm_test::flag_format |
                           ajm_test::flag_codec_info;
    const Sideband sb = RunJob(session, flags, input.data(), input.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.frames, 8u);
    EXPECT_EQ(sb.consumed, 2 * superframe);
    // Here the 4 is the bytes of one stereo sample: 8 * 256 * 4 = 8192.
    EXPECT_EQ(sb.written, 8 * samples * 4);
    EXPECT_EQ(sb.channels, 2u);
    EXPECT_EQ(sb.sample_rate, 48000u);
    // Here samples * 4 is the length of a superframe, 1024 samples, so the rate is 1472 * 48000 *
    // 8 / 1024 = 552000 bits a second.
    EXPECT_EQ(sb.bitrate, superframe * 48000u * 8 / (samples * 4));
    const uint32_t codec_info[4] = {superframe, 4, superframe, samples};
    EXPECT_EQ(std::memcmp(sb.codec_info, codec_info, 16), 0);
    for (int n = 0; n < 8; ++n) {
        // Looks at sample 5 of the right channel in the interleaved output. For frame 2 that is
        // index 1035, which must hold 16901.
        EXPECT_EQ(out[(n * samples + 5) * 2 + 1], Value(n, 1, 5)) << "frame " << n;
    }

    // Half a superframe is not a frame's input: the bytes left of the superframe count.
    const Sideband short_input = RunJob(session, ajm_test::flag_stream, input.data(), frame_bytes - 1, out.data(),
                                        out.size() * 2);
    // With 367 bytes the input is one byte short of a frame, and the job ends with 0x8.
    EXPECT_EQ(short_input.result, 0x8);
}

TEST_F(AjmAtrac9, SkipsDropTheStartAndAGaplessEndInsideASuperframeDiscardsItsRest) {
    Session session(1, s16);
    Initialize(session);
    // 400 samples are to be output after the first 300 are skipped.
    const std::vector<uint8_t> p = ajm_test::GaplessParameters(400, 300);
    ControlJob(session, ajm_test::flag_gapless, p.data(), p.size());
    std::vector<uint8_t> input(2 * superframe);
    std::vector<int16_t> out(samples * 2);
    // One frame a job: frame 0 is dropped whole, frame 1 loses 44 samples, and the 400 samples end
    // inside frame 2, so frame 3 is decoded and thrown away with it.
    const uint32_t written[] = {0, 212, 188};
    // The last job takes two frames of input, so the three jobs together use exactly one
    // superframe and the next would start on a boundary.
    const uint32_t consumed[] = {frame_bytes, frame_bytes, 2 * frame_bytes};
    uint64_t at = 0;
    Sideband sb;
    for (int job = 0; job < 3; ++job) {
        sb = RunJob(session, ajm_test::flag_stream | ajm_test::flag_gapless, input.data() + at, input.size() - at,
                    out.data(), out.size() * 2);
        EXPECT_EQ(sb.written, written[job] * 4) << "job " << job;
        EXPECT_EQ(sb.consumed, consumed[job]) << "job " << job;
        // Each job resumes inside the superframe where the last one stopped, so the instance has
        // to remember its place between jobs.
        at += sb.consumed;
        if (job == 1) {
            // Frame 0 used up 256 of the 300 skipped samples, so output starts at sample 44 of
            // frame 1.
            EXPECT_EQ(out[0], Value(1, 0, 44));
        }
    }
    EXPECT_EQ(out[187 * 2], Value(2, 0, 187));
    EXPECT_EQ(sb.gapless_remaining, 0u);
    EXPECT_EQ(sb.skip_remaining, 0u);
    // The 624 trimmed samples are the 300 skipped, the last 68 of frame 2 and all 256 of frame 3.
    EXPECT_EQ(sb.trimmed, 4 * samples - 400);
}

TEST_F(AjmAtrac9, PlanarOutputWritesChannelAfterChannel) {
    Session session(1, s16 | planar);
    Initialize(session);
    std::vector<uint8_t> input(superframe);
    std::vector<int16_t> out(samples * 2);
    RunJob(session, 0, input.data(), input.size(), out.data(), out.size() * 2);
    EXPECT_EQ(out[7], Value(0, 0, 7));
    // The right channel starts after all 256 samples of the left one, not at index 1.
    EXPECT_EQ(out[samples + 7], Value(0, 1, 7));
}

TEST_F(AjmAtrac9, DecoderFailuresComeBackAsTheCodecResult) {
    Session session(1, s16);
    Initialize(session);
    std::vector<uint8_t> input(superframe);
    std::vector<int16_t> out(samples * 2);
    fail_next_decode = -1094995529;
    const Sideband sb = RunJob(session, ajm_test::flag_all_frames, input.data(), input.size(), out.data(),
                               out.size() * 2);
    EXPECT_EQ(static_cast<uint32_t>(sb.result), 0xC0000000u);
    EXPECT_EQ(sb.codec_result, -1094995529);
    // The failed frame is counted and ends the loop: the input still holds three more frames, and
    // the fake would have decoded them.
    EXPECT_EQ(sb.frames, 1u);
}

// The size field comes from the caller and not from the data, so a test can announce more bytes
// than follow.
std::string Chunk(const char* id, uint32_t size, const std::string& data) {
    std::string c(id, 4);
    c.append(reinterpret_cast<const char*>(&size), 4);
    return c + data;
}

std::string Riff(const std::string& chunks) {
    // The RIFF size also counts the four bytes of WAVE, but not the eight bytes before it.
    const uint32_t size = static_cast<uint32_t>(chunks.size() + 4);
    return "RIFF" + std::string(reinterpret_cast<const char*>(&size), 4) + "WAVE" + chunks;
}

std::string FmtChunk() {
    std::string data(52, '\0');
    // The configuration word sits at offset 44 of the chunk data; the other fields stay zero.
    std::memcpy(data.data() + 44, config, 4);
    return Chunk("fmt ", 52, data);
}

// The total is a 32-bit value at offset 0 and the skip a 16-bit value at offset 4.
std::string FactChunk(uint32_t total, uint16_t skip) {
    std::string data(12, '\0');
    std::memcpy(data.data(), &total, 4);
    std::memcpy(data.data() + 4, &skip, 2);
    return Chunk("fact", 12, data);
}

TEST_F(AjmAtrac9, ARiffHeaderInitialisesAndSetsTheGaplessValues) {
    Session session(1, s16 | riff_input);
    const std::string stream = Riff(FmtChunk() + FactChunk(300, 100) + Chunk("data", superframe, "")) +
                               std::string(superframe, '\0');
    std::vector<int16_t> out(4 * samples * 2);
    const uint64_t flags = ajm_test::flag_all_frames | ajm_test::flag_stream | ajm_test::flag_gapless;
    const Sideband sb = RunJob(session, flags, stream.data(), stream.size(), out.data(), out.size() * 2);
    EXPECT_EQ(sb.result, 0x8);
    // The 100 bytes of headers count as consumed together with the 1472 bytes of the superframe.
    EXPECT_EQ(sb.consumed, stream.size());
    // After the skip of 100, frame 0 gives 156 samples and frame 1 the other 144; the rest of the
    // superframe is discarded.
    EXPECT_EQ(sb.written, 300u * 4);
    EXPECT_EQ(out[0], Value(0, 0, 100));
    EXPECT_EQ(sb.samples_output, 300u);
}

TEST_F(AjmAtrac9, RiffChunkSizesNearTheTopOfU32EndTheWalkInsideTheInput) {
    // The sizes are chosen so that adding the chunk header wraps in 32 bits: 0xFFFFFFF8 + 8 is 0,
    // which would leave a walk standing on the same chunk. The last stream passes its length
    // because it contains zero bytes.
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        {"a chunk past the end", Riff(Chunk("junk", 0xFFFFFFF0u, std::string(64, 'x')))},
        {"a format chunk past the end", Riff(Chunk("fmt ", 0xFFFFFFFFu, std::string(60, 'x')))},
        {"a fact chunk past the end", Riff(FmtChunk() + Chunk("fact", 0xFFFFFFF8u, std::string(16, 'x')))},
        {"no chunk at all", std::string("RIFF\x08\0\0\0WAVExxxx", 16)},
    };
    for (const Case& c : cases) {
        // A fresh session for each case, so that no gapless values carry over from the one before.
        Session session(1, s16 | riff_input);
        std::vector<int16_t> out(samples * 2);
        const Sideband sb = RunJob(session, ajm_test::flag_stream | ajm_test::flag_gapless, c.stream.data(),
                                   c.stream.size(), out.data(), out.size() * 2);
        EXPECT_EQ(sb.written, 0u) << c.what;
        EXPECT_LE(sb.consumed, c.stream.size()) << c.what;
        EXPECT_EQ(sb.gapless_remaining, 0u) << c.what;
    }
}

// No fake is installed here. A superframe of zeros passes initialisation and fails only in
// decoding, which the result tells apart: an instance that is not ready would report 0x1.
TEST(AjmAtrac9Ffmpeg, OpensFromTheConfigurationWordAndReportsAFailedSuperframe) {
    atrac9_codec_info info{};
    ASSERT_TRUE(runtime_atrac9_parse_config(config, &info));
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.superframe_bytes, 1472);
    EXPECT_EQ(info.frames_per_superframe, 4);
    EXPECT_EQ(info.samples_per_frame, 256);

    Session session(1, s16);
    ControlJob(session, ajm_test::flag_initialize, config, 4);
    std::vector<uint8_t> zeros(superframe, 0);
    std::vector<int16_t> out(samples * 2);
    const Sideband sb = RunJob(session, ajm_test::flag_stream | ajm_test::flag_codec_info, zeros.data(),
                               zeros.size(), out.data(), out.size() * 2);
    EXPECT_EQ(static_cast<uint32_t>(sb.result), 0xC0000000u) << "ready, then a superframe FFmpeg refuses";
    EXPECT_LT(sb.codec_result, 0) << "FFmpeg's own error code";
    const uint32_t codec_info[4] = {superframe, 4, superframe, samples};
    // The codec information comes from the configuration, so it is filled in although no frame was
    // decoded.
    EXPECT_EQ(std::memcmp(sb.codec_info, codec_info, 16), 0);
}

} // namespace
