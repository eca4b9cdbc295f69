// Batch execution of the audio codec library: the start call walks the batch buffer, runs every job
// against its instance under the unit's lock, decodes MP3 or ATRAC9 frames, converts them to the
// instance's sample format across the job's output buffers and writes the sideband records. Sizes
// read from game memory are stepped in 64 bits, so no size can wrap a position.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/ajm.h"
#include "runtime/ajm_state.h"

namespace {

// ---- The parsed job ------------------------------------------------------------------------------

constexpr uint64_t flag_codec_info = 0x800;
// Without this flag a job decodes a single frame.
constexpr uint64_t flag_all_frames = 0x1000;
constexpr uint64_t flag_reset = 0x2000;
constexpr uint64_t flag_initialize = 0x4000;
constexpr uint64_t flag_resample = 0x8000;
// These three sit above bit 32 and travel in the first word of a control chunk, 26 bits lower.
constexpr uint64_t flag_gapless = 1ull << 45;
constexpr uint64_t flag_format = 1ull << 46;
constexpr uint64_t flag_stream = 1ull << 47;

// The first five results are bits that are ORed together, so one job can report several; the last
// is written alone when the job's instance does not exist.
constexpr int32_t result_not_ready = 0x1;
constexpr int32_t result_bad_gapless = 0x4;
constexpr int32_t result_input_short = 0x8;
constexpr int32_t result_output_full = 0x10;
constexpr int32_t result_codec_error = static_cast<int32_t>(0xC0000000u);
constexpr int32_t result_no_instance = static_cast<int32_t>(0x80000004u);

// A buffer in the game's memory, which is not owned here.
struct span {
    uint8_t* address;
    uint64_t size;
};

// What parse_body found in one job. The buffer arrays have no initial values: only the first
// `input_count` and `output_count` entries may be read.
struct job {
    uint32_t instance_id = 0;
    uint64_t flags = 0;
    bool has_control = false;
    span inputs[16];
    span outputs[16];
    uint32_t input_count = 0, output_count = 0;
    span sideband_in{};
    span sideband_out{};
};

// Copies the bytes instead of casting the pointer, so fields in game memory need no alignment.
template <typename T>
T load(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Reads what put_chunk wrote: the size at byte 4 and the address at byte 8.
span chunk_span(const uint8_t* chunk) {
    return {reinterpret_cast<uint8_t*>(load<uint64_t>(chunk + 8)), load<uint32_t>(chunk + 4)};
}

// Reads the chunks of one body; false when the body is malformed.
bool parse_body(const uint8_t* body, uint64_t size, job& j) {
    uint64_t at = 0;
    while (at < size) {
        const uint8_t* chunk = body + at;
        const uint32_t tag = load<uint32_t>(chunk) & 0x3F;
        // Control chunks are 8 bytes and the others 16. The length is compared with what is left
        // before the size, address or flags fields are read.
        const uint64_t length = tag == 3 || tag == 4 ? 8 : 16;
        if (length > size - at) return false;
        switch (tag) {
        case 1:
            // A seventeenth buffer would not fit the array, so it makes the body malformed.
            if (j.input_count == 16) return false;
            j.inputs[j.input_count++] = chunk_span(chunk);
            break;
        case 17:
            if (j.output_count == 16) return false;
            j.outputs[j.output_count++] = chunk_span(chunk);
            break;
        // A repeated sideband or control chunk replaces the one before it; only inputs and outputs
        // add up.
        case 2: j.sideband_in = chunk_span(chunk); break;
        case 18: j.sideband_out = chunk_span(chunk); break;
        case 6: break;  // return address: unused
        case 3:
        case 4:
            // Joins the two halves of the flags. A first word of 0x80004 shifted right by 6 gives
            // 0x2000, and moved up by 32 that is bit 45, flag_gapless.
            j.flags = static_cast<uint64_t>((load<uint32_t>(chunk) >> 6) & 0xFFFFF) << 32 | load<uint32_t>(chunk + 4);
            j.has_control = true;
            break;
        default: return false;
        }
        at += length;
    }
    // A body without a control chunk has no flags to run with and counts as malformed.
    return j.has_control;
}

// ---- Output across the job's buffers -------------------------------------------------------------

struct output_cursor {
    // Borrowed: the job must outlive the cursor, as it does in run_job.
    const job* j;
    // `buffer` and `offset` mark the next byte to write; `written` counts across all buffers.
    uint32_t buffer = 0;
    uint64_t offset = 0;
    uint64_t written = 0;

    // The current buffer counts only for what lies past `offset`. With two buffers of 100 bytes
    // and 40 already written, 160 are left.
    uint64_t room() const {
        uint64_t total = 0;
        for (uint32_t i = buffer; i < j->output_count; ++i) total += j->outputs[i].size - (i == buffer ? offset : 0);
        return total;
    }
    // Splits the data where a buffer ends: 300 bytes into buffers of 200 and 256 put 200 in the
    // first and 100 in the second. Data beyond the last buffer is dropped, so decode_one cuts its
    // samples to room() beforehand.
    void write(const uint8_t* data, uint64_t size) {
        while (size > 0 && buffer < j->output_count) {
            const span& out = j->outputs[buffer];
            const uint64_t n = out.size - offset < size ? out.size - offset : size;
            std::memcpy(out.address + offset, data, n);
            data += n;
            size -= n;
            offset += n;
            written += n;
            // Also steps over an empty buffer, where nothing was copied and both values are 0;
            // otherwise the loop would not move on.
            if (offset == out.size) {
                ++buffer;
                offset = 0;
            }
        }
    }
};

// ---- Per-job run ---------------------------------------------------------------------------------

struct run_state {
    const uint8_t* input = nullptr;
    uint64_t input_left = 0;
    // Stays fixed while `input_left` shrinks; their difference is the consumed count reported to
    // the game.
    uint64_t input_total = 0;
    int32_t result = 0;
    int32_t codec_result = 0;
    uint32_t frames = 0;
};

// Format 0 is 16-bit integer; formats 1 and 2, 32-bit integer and float, both take 4 bytes.
uint32_t bytes_per_sample(const ajm_instance& in) {
    return in.sample_format == 0 ? 2 : 4;
}

// A total of 0 means that no gapless length is set, so `gapless_remaining` being 0 is not enough
// to call the stream finished.
bool gapless_finished(const ajm_instance& in) {
    return in.gapless_total != 0 && in.gapless_remaining == 0;
}

// Goes back to the start of the same stream, using the totals stored earlier.
void restart_counters(ajm_instance& in) {
    in.samples_output = 0;
    in.gapless_remaining = in.gapless_total;
    in.skip_remaining = in.gapless_skip;
    in.trimmed = 0;
}

void set_gapless(ajm_instance& in, uint32_t total, uint16_t skip) {
    in.gapless_total = in.gapless_remaining = total;
    in.gapless_skip = in.skip_remaining = skip;
    in.trimmed = 0;
}

// Changes the totals in mid-stream and keeps what was already used. With a total of 1000 and 400
// remaining, 600 are played: a new total of 1500 leaves 900, while 500 is less than 600 and is
// refused with the old values kept.
void apply_gapless_parameters(ajm_instance& in, uint32_t total, uint16_t skip, run_state& s) {
    // A zero beside a non-zero partner means that this value stays as it is. When both are zero,
    // both are set to zero, provided nothing has been used of them yet.
    if (!(total == 0 && skip != 0)) {
        if (total < in.gapless_total - in.gapless_remaining) {
            s.result |= result_bad_gapless;
        } else {
            in.gapless_remaining = total - in.gapless_total + in.gapless_remaining;
            in.gapless_total = total;
        }
    }
    if (!(skip == 0 && total != 0)) {
        if (skip < in.gapless_skip - in.skip_remaining) {
            s.result |= result_bad_gapless;
        } else {
            in.skip_remaining = static_cast<uint16_t>(skip - in.gapless_skip + in.skip_remaining);
            in.gapless_skip = skip;
        }
    }
}

// The reset runs first, so that the parameters that follow apply to the restarted stream. They lie
// in the sideband input in a fixed order, each present only when its flag is set; an input that is
// too short ends the reading without an error.
void run_control(ajm_instance& in, const job& j, run_state& s) {
    if (j.flags & flag_reset) {
        restart_counters(in);
        in.read_gapless_header = true;
        if (in.codec == static_cast<int32_t>(ajm_codec_atrac9)) {
            // An instance that is not ready has no working configuration to start again from.
            if (in.ready) at9_reset(in);
        } else {
            runtime_mp3_reset(in.mp3);
        }
    }
    if (!j.sideband_in.address) return;
    const uint8_t* p = j.sideband_in.address;
    uint64_t left = j.sideband_in.size;
    // Moves past a record only when all of it is there.
    auto take = [&](uint64_t n) {
        if (left < n) return false;
        p += n;
        left -= n;
        return true;
    };
    // The format record is stepped over unread. With format, gapless and resample all set, the
    // records take 24, 8 and 8 bytes, so the ATRAC9 configuration starts at byte 40.
    if ((j.flags & flag_format) && !take(24)) return;
    if (j.flags & flag_gapless) {
        if (left < 8) return;
        apply_gapless_parameters(in, load<uint32_t>(p), load<uint16_t>(p + 4), s);
        take(8);
    }
    if ((j.flags & flag_resample) && !take(8)) return;
    if ((j.flags & flag_initialize) && in.codec == static_cast<int32_t>(ajm_codec_atrac9) && left >= 4) {
        // at9_reset reads the configuration from the instance, so the copy has to come first.
        std::memcpy(in.atrac9_config, p, 4);
        at9_reset(in);
    }
}

// Cuts the step to what is left, so `input_left` cannot wrap below zero.
void consume(run_state& s, uint64_t n) {
    n = n < s.input_left ? n : s.input_left;
    s.input += n;
    s.input_left -= n;
}

// The RIFF header of an ATRAC9 stream: its "fmt " configuration, "fact" gapless values, and the
// start of its "data" payload.
void read_riff(ajm_instance& in, run_state& s) {
    const uint8_t* base = s.input;
    const uint64_t size = s.input_left;
    in.samples_output = 0;
    // Too little for the 12-byte file header and one 8-byte chunk header.
    if (size < 20) {
        consume(s, 12);
        return;
    }
    uint64_t at = 12;
    while (at + 8 <= size) {
        const uint8_t* chunk = base + at;
        const uint64_t length = load<uint32_t>(chunk + 4);
        const uint64_t data = at + 8;
        // Written as a subtraction so that a huge length from the stream cannot wrap the
        // comparison.
        const bool whole = length <= size - data;
        // This chunk need not be whole, because its payload may go on in later jobs. Only its
        // header is consumed, which leaves the input at the first superframe.
        if (std::memcmp(chunk, "data", 4) == 0) {
            consume(s, data);
            return;
        }
        if (whole && std::memcmp(chunk, "fmt ", 4) == 0 && length >= 52) {
            // The decoder is rebuilt here, so the frame sizes that decode_one uses next are those
            // of this stream.
            std::memcpy(in.atrac9_config, base + data + 44, 4);
            at9_reset(in);
        } else if (whole && std::memcmp(chunk, "fact", 4) == 0 && length >= 12) {
            set_gapless(in, load<uint32_t>(base + data), load<uint16_t>(base + data + 4));
        }
        at = data + length;
    }
    consume(s, at);  // no "data": the next chunk position, or nothing
}

// Reads the MP3 frame header; false when it ends the loop.
bool read_mp3_header(ajm_instance& in, run_state& s) {
    if (s.input_left < 4) {
        s.result |= result_input_short;
        return false;
    }
    // Gapless headers only at a stream's start: a marker that happens to pass its check inside
    // audio data must not reset the counters mid-stream.
    const bool gapless = !(in.codec_flags & 1) && in.read_gapless_header;
    mp3_frame_info info;
    if (runtime_mp3_parse(s.input, s.input_left, gapless, true, &info) != 0) {
        s.result |= result_codec_error;
        return false;
    }
    // Stays off until a reset, a gapless restart or the end of a gapless stream turns it on again.
    in.read_gapless_header = false;
    in.info.channels = static_cast<int32_t>(info.channels);
    in.info.sample_rate = static_cast<int32_t>(info.sample_rate);
    in.info.samples_per_frame = static_cast<int32_t>(info.samples);
    // An MP3 frame is treated as a superframe of one frame, so the input check in decode_one
    // serves both codecs.
    in.info.superframe_bytes = static_cast<int32_t>(info.frame_size);
    in.info.frames_per_superframe = 1;
    in.superframe_left = static_cast<uint32_t>(info.frame_size);
    // Kept with the first byte on top, as the shifts in write_sideband expect.
    in.mp3_header = static_cast<uint32_t>(s.input[0]) << 24 | s.input[1] << 16 | s.input[2] << 8 | s.input[3];
    in.mp3_bitrate = info.bitrate;
    // A frame that brings no gapless values leaves the earlier ones in force.
    if (info.encoder_delay || info.total_samples) {
        set_gapless(in, info.total_samples, static_cast<uint16_t>(info.encoder_delay));
    }
    return true;
}

// The decoded samples of one frame, before conversion.
struct decoded_frame {
    int16_t pcm16[2048];  // ATRAC9
    float pcm_float[1152 * 2];  // MP3
    uint32_t samples = 0;  // per channel
    bool is_float = false;
};

bool decode_atrac9(ajm_instance& in, run_state& s, decoded_frame& f) {
    // `pcm16` holds 2048 values over all channels: 8 channels of 256 samples just fit, and more
    // must be refused before the decoder writes.
    if (in.info.channels * in.info.samples_per_frame > 2048) {
        s.result |= result_codec_error;
        return false;
    }
    int used = 0;
    const int failed = runtime_atrac9_decoder()->decode(in.atrac9, s.input, f.pcm16, &used);
    if (failed) {
        s.codec_result = failed;
        s.result |= result_codec_error;
        return false;
    }
    // Subtracts at most what is left, in case the decoder reports more bytes than the superframe
    // still had.
    in.superframe_left -= static_cast<uint32_t>(used) < in.superframe_left ? static_cast<uint32_t>(used)
                                                                              : in.superframe_left;
    consume(s, static_cast<uint64_t>(used));
    f.samples = static_cast<uint32_t>(in.info.samples_per_frame);
    f.is_float = false;
    return true;
}

bool decode_mp3(ajm_instance& in, run_state& s, decoded_frame& f) {
    uint32_t channels = 0;
    const int got = runtime_mp3_decode(in.mp3, s.input, in.superframe_left, f.pcm_float, 1152, &channels);
    // The frame is consumed before the result is looked at, so a frame that fails to decode is
    // passed over and the next job starts behind it.
    consume(s, in.superframe_left);
    // Zero samples is not an error: the frame is used up with nothing to write. The channel count
    // is compared because the output size was worked out from the header.
    if (got < 0 || (got > 0 && channels != static_cast<uint32_t>(in.info.channels))) {
        s.codec_result = -1;
        s.result |= result_codec_error;
        return false;
    }
    f.samples = static_cast<uint32_t>(got);
    f.is_float = true;
    return true;
}

// One decoded sample as the instance's sample format.
inline void convert(int16_t v, int16_t* out) { *out = v; }
// Shifts as unsigned so that no negative value is shifted; -1 becomes 0xFFFF0000, which is -65536.
inline void convert(int16_t v, int32_t* out) { *out = static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }
inline void convert(int16_t v, float* out) { *out = v * (1.0f / 32768.0f); }
inline float clamp_unit(float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }
// The clamp keeps the product within 16 bits; the cast drops the fraction, so 0.5 gives 16383.
inline void convert(float v, int16_t* out) { *out = static_cast<int16_t>(clamp_unit(v) * 32767.0f); }
// Goes through double because a float cannot hold 2147483647: it would round up to 2147483648,
// which does not fit the result.
inline void convert(float v, int32_t* out) {
    *out = static_cast<int32_t>(static_cast<double>(clamp_unit(v)) * 2147483647.0);
}
inline void convert(float v, float* out) { *out = clamp_unit(v); }

// `dropped` and `kept` count samples per channel. Interleaved output keeps the decoder's order;
// planar output puts each channel in one run, so with 256 kept samples channel 1 starts at element
// 256.
template <typename From, typename To>
void convert_frame(const From* in, To* out, uint32_t channels, uint32_t dropped, uint32_t kept, bool planar) {
    const From* from = in + static_cast<size_t>(dropped) * channels;
    if (!planar) {
        for (uint32_t i = 0; i < kept * channels; ++i) convert(from[i], out + i);
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t frame = 0; frame < kept; ++frame) convert(from[frame * channels + c], out + c * kept + frame);
    }
}

// The default case is format 2, since create_locked refuses 3 and above.
template <typename From>
void convert_to_format(const ajm_instance& in, const From* samples, uint8_t* area, uint32_t dropped, uint32_t kept,
                       bool planar) {
    const uint32_t channels = static_cast<uint32_t>(in.info.channels);
    switch (in.sample_format) {
    case 0: convert_frame(samples, reinterpret_cast<int16_t*>(area), channels, dropped, kept, planar); break;
    case 1: convert_frame(samples, reinterpret_cast<int32_t*>(area), channels, dropped, kept, planar); break;
    default: convert_frame(samples, reinterpret_cast<float*>(area), channels, dropped, kept, planar); break;
    }
}

// Converts `kept` samples per channel starting after `dropped` ones and writes them out.
void write_samples(const ajm_instance& in, const decoded_frame& f, uint32_t dropped, uint32_t kept,
                   output_cursor& out) {
    const bool planar = in.codec == static_cast<int32_t>(ajm_codec_atrac9) && (in.codec_flags & 0x100);
    // Sized for the larger codec: 1152 MP3 samples in 2 channels at 4 bytes are 9216, while ATRAC9
    // needs at most 2048 times 4, or 8192. The alignment allows it to be filled as 32-bit integers
    // or floats.
    alignas(4) uint8_t area[9216];
    if (f.is_float) {
        convert_to_format(in, f.pcm_float, area, dropped, kept, planar);
    } else {
        convert_to_format(in, f.pcm16, area, dropped, kept, planar);
    }
    out.write(area, static_cast<uint64_t>(kept) * static_cast<uint32_t>(in.info.channels) * bytes_per_sample(in));
}

// Decodes and throws away the rest of a superframe whose gapless stream just ended inside it.
void discard_superframe_rest(ajm_instance& in, run_state& s, decoded_frame& f) {
    // Decoding goes on so that the decoder and the input both reach the superframe's end. The
    // samples count as trimmed and the output is not touched.
    while (in.frame_in_superframe < static_cast<uint32_t>(in.info.frames_per_superframe) &&
           s.input_left >= in.superframe_left && in.superframe_left > 0) {
        if (!decode_atrac9(in, s, f)) return;
        ++ajm_frames_decoded;
        in.trimmed = static_cast<uint16_t>(in.trimmed + f.samples);
        ++in.frame_in_superframe;
    }
}

// Counts the frame and, after the superframe's last one, steps over the bytes that no frame used,
// so the next read starts at a superframe boundary.
void finish_atrac9_frame(ajm_instance& in, run_state& s, decoded_frame& f, bool stream_just_ended) {
    ++in.frame_in_superframe;
    if (stream_just_ended) discard_superframe_rest(in, s, f);
    if (in.frame_in_superframe >= static_cast<uint32_t>(in.info.frames_per_superframe)) {
        consume(s, in.superframe_left);
        in.superframe_left = static_cast<uint32_t>(in.info.superframe_bytes);
        in.frame_in_superframe = 0;
    }
}

// One round of the decode loop; false when it ends the loop.
bool decode_one(ajm_instance& in, run_state& s, output_cursor& out) {
    const bool atrac9 = in.codec == static_cast<int32_t>(ajm_codec_atrac9);
    // With restart on, a finished stream starts over with the same gapless values. Without it,
    // later frames are still decoded but all their samples are trimmed.
    if (in.restart_gapless && in.gapless_total != 0 && in.gapless_remaining == 0) {
        restart_counters(in);
        in.read_gapless_header = true;
    }
    // Bit 0 of the codec flags allows RIFF headers for ATRAC9; for MP3 the same bit turns gapless
    // headers off.
    if (atrac9 && (in.codec_flags & 1) && s.input_left >= 4 && std::memcmp(s.input, "RIFF", 4) == 0) {
        read_riff(in, s);
    }
    // Read for each frame, since the frame size that the checks below need comes from its header.
    if (!atrac9 && !read_mp3_header(in, s)) return false;
    if (!in.ready) {
        s.result |= result_not_ready;
        return false;
    }
    const uint32_t channels = static_cast<uint32_t>(in.info.channels);
    const bool gapless = in.gapless_total != 0;
    // A finished stream writes no samples, so a full output must not stop it.
    if (!gapless_finished(in)) {
        // Signed, because the skip can exceed the frame. With 1152 samples and a skip of 529, 623
        // remain, which in 16-bit stereo need 2492 bytes. The check comes before decoding, so a
        // refused frame stays in the input for a later job.
        int64_t samples = static_cast<int64_t>(in.info.samples_per_frame) - in.skip_remaining;
        samples = samples < 0 ? 0 : samples;
        if (gapless && samples > in.gapless_remaining) samples = in.gapless_remaining;
        if (out.room() < static_cast<uint64_t>(samples) * channels * bytes_per_sample(in)) {
            s.result |= result_output_full;
            return false;
        }
    }
    // ATRAC9 needs the whole rest of the superframe here, even to decode one frame of it.
    if (s.input_left < in.superframe_left) {
        s.result |= result_input_short;
        return false;
    }

    decoded_frame f;
    const bool decoded = atrac9 ? decode_atrac9(in, s, f) : decode_mp3(in, s, f);
    // Counted before the result is checked, so a frame that failed is included.
    ++s.frames;
    if (!decoded) return false;
    ++ajm_frames_decoded;
    // A skip longer than the frame carries over: a skip of 1500 drops all 1152 samples of this
    // frame and leaves 348 for the next.
    const uint32_t dropped = f.samples < in.skip_remaining ? f.samples : in.skip_remaining;
    in.skip_remaining = static_cast<uint16_t>(in.skip_remaining - dropped);
    uint64_t kept = f.samples - dropped;
    if (gapless && kept > in.gapless_remaining) kept = in.gapless_remaining;
    // Checked again with the real sample count, which can differ from the one the earlier check
    // expected.
    const uint64_t fits = out.room() / (static_cast<uint64_t>(channels) * bytes_per_sample(in));
    if (kept > fits) kept = fits;
    write_samples(in, f, dropped, static_cast<uint32_t>(kept), out);
    // Takes in everything decoded but not written, at the front and at the end of the frame.
    in.trimmed = static_cast<uint16_t>(in.trimmed + f.samples - kept);
    // Tells the frame that ends the stream from those after it, so the superframe's rest is
    // discarded only once.
    const bool was_running = gapless && in.gapless_remaining != 0;
    if (gapless) in.gapless_remaining -= static_cast<uint32_t>(kept);
    const bool just_ended = was_running && in.gapless_remaining == 0;
    if (just_ended) in.read_gapless_header = true;  // a next stream's header may follow
    if (atrac9) finish_atrac9_frame(in, s, f, just_ended);
    in.samples_output += kept;
    return true;
}

// ---- Sideband records ----------------------------------------------------------------------------

uint32_t channel_mask(uint32_t channels) {
    // Each mask has one bit per channel, for example six in 0x60F; other channel counts report 0.
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x60F;
    case 8: return 0x63F;
    default: return 0;
    }
}

// Writes a record whole or not at all, and moves on only after a write.
struct sideband_writer {
    uint8_t* at;
    uint64_t left;

    bool put(const void* record, uint64_t size) {
        if (!at || left < size) return false;
        std::memcpy(at, record, size);
        at += size;
        left -= size;
        return true;
    }
};

// Writes the results first, then one record for each flag set, in this fixed order; with all of
// them that is 8 + 16 + 24 + 8 + 8 + 16 = 80 bytes. It stops at the first record that does not
// fit, so that no later one lands in its place.
void write_sideband(const ajm_instance& in, const job& j, const run_state& s, const output_cursor& out) {
    if (!j.sideband_out.address || j.sideband_out.size < 8) return;
    sideband_writer w{j.sideband_out.address, j.sideband_out.size};
    const int32_t result[2] = {s.result, s.codec_result};
    w.put(result, 8);
    if (j.flags & flag_stream) {
        uint8_t r[16];
        const uint32_t consumed = static_cast<uint32_t>(s.input_total - s.input_left);
        const uint32_t written = static_cast<uint32_t>(out.written);
        std::memcpy(r, &consumed, 4);
        std::memcpy(r + 4, &written, 4);
        std::memcpy(r + 8, &in.samples_output, 8);
        if (!w.put(r, 16)) return;
    }
    if (j.flags & flag_format) {
        uint32_t bitrate = in.mp3_bitrate;
        if (in.codec == static_cast<int32_t>(ajm_codec_atrac9)) {
            const uint64_t per_superframe =
                static_cast<uint64_t>(in.info.samples_per_frame) * static_cast<uint32_t>(in.info.frames_per_superframe);
            // Bits per superframe times superframes per second: 512 bytes at 48000 Hz with 1024
            // samples give 192000. The product is formed in 64 bits because it can pass 32.
            bitrate = per_superframe == 0 ? 0
                                          : static_cast<uint32_t>(static_cast<uint64_t>(in.info.superframe_bytes) *
                                                                  in.info.sample_rate * 8 / per_superframe);
        }
        const uint32_t r[6] = {static_cast<uint32_t>(in.info.channels),
                               channel_mask(static_cast<uint32_t>(in.info.channels)),
                               static_cast<uint32_t>(in.info.sample_rate),
                               static_cast<uint32_t>(in.sample_format),
                               bitrate,
                               0};
        if (!w.put(r, 24)) return;
    }
    if (j.flags & flag_gapless) {
        uint8_t r[8];
        std::memcpy(r, &in.gapless_remaining, 4);
        std::memcpy(r + 4, &in.skip_remaining, 2);
        std::memcpy(r + 6, &in.trimmed, 2);
        if (!w.put(r, 8)) return;
    }
    if (j.flags & flag_all_frames) {
        const uint32_t r[2] = {s.frames, 0};
        if (!w.put(r, 8)) return;
    }
    if (j.flags & flag_codec_info) {
        uint8_t r[16] = {};
        if (in.codec == static_cast<int32_t>(ajm_codec_atrac9)) {
            const uint32_t v[4] = {static_cast<uint32_t>(in.info.superframe_bytes),
                                   static_cast<uint32_t>(in.info.frames_per_superframe), in.superframe_left,
                                   static_cast<uint32_t>(in.info.samples_per_frame)};
            std::memcpy(r, v, 16);
        } else {
            // The record starts with the header itself, followed by single fields taken from it,
            // one byte each; the bytes after them stay zero.
            const uint32_t h = in.mp3_header;
            std::memcpy(r, &h, 4);
            r[4] = (h >> 16 & 1) == 0;  // protection bit clear: CRC present
            r[5] = static_cast<uint8_t>(h >> 6 & 3);
            r[6] = static_cast<uint8_t>(h >> 4 & 3);
            r[7] = static_cast<uint8_t>(h >> 3 & 1);
            r[8] = static_cast<uint8_t>(h >> 2 & 1);
            r[9] = static_cast<uint8_t>(h & 3);
        }
        w.put(r, 16);
    }
}

// ---- Job and batch -------------------------------------------------------------------------------

// Gathers the job's inputs: one in place, several into `gathered`; false when that cannot be had.
bool gather_inputs(const job& j, run_state& s, uint8_t*& gathered) {
    // One buffer is read where it lies, without a copy.
    if (j.input_count == 1) {
        s.input = j.inputs[0].address;
        s.input_left = s.input_total = j.inputs[0].size;
        return true;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < j.input_count; ++i) total += j.inputs[i].size;
    // No input is not an error: `input_left` stays 0 and run_job skips decoding, as for a job that
    // only carries control flags.
    if (total == 0) return true;
    // The decoders read from one pointer and a frame may cross from one buffer into the next, so
    // the parts are joined. run_job frees the copy.
    gathered = static_cast<uint8_t*>(std::malloc(total));
    if (!gathered) return false;
    uint64_t at = 0;
    for (uint32_t i = 0; i < j.input_count; ++i) {
        std::memcpy(gathered + at, j.inputs[i].address, j.inputs[i].size);
        at += j.inputs[i].size;
    }
    s.input = gathered;
    s.input_left = s.input_total = total;
    return true;
}

// Runs one job from control to sideband. Errors go into the job's own result record and do not
// stop the batch.
void run_job(ajm_context& c, const job& j) {
    ++ajm_jobs_run;
    if (j.sideband_out.address && j.sideband_out.size >= 8) std::memset(j.sideband_out.address, 0, 8);
    // A job for the context as a whole has nothing to decode; its sideband output is only cleared.
    if (j.instance_id == ajm_context_instance) {
        if (j.sideband_out.address) std::memset(j.sideband_out.address, 0, j.sideband_out.size);
        return;
    }
    const uint32_t index = j.instance_id & (ajm_max_instances - 1);
    if (index == 0 || !c.instances[index].in_use) {
        if (j.sideband_out.address && j.sideband_out.size >= 8) {
            // Fills the first of the two result words; the second keeps the zero written above.
            std::memcpy(j.sideband_out.address, &result_no_instance, 4);
        }
        return;
    }
    ajm_instance& in = c.instances[index];
    run_state s;
    output_cursor out{&j};
    // Comes before the input is read, so a reset or new parameters already apply to this job's own
    // data.
    run_control(in, j, s);
    uint8_t* gathered = nullptr;
    if (!gather_inputs(j, s, gathered)) {
        s.result |= result_codec_error;
    } else if (s.input_left > 0) {
        // decode_one runs before the flag is tested, so a job with input gets at least one round.
        // With the flag set, rounds go on until the input or the output runs out or an error
        // occurs.
        while (decode_one(in, s, out) && (j.flags & flag_all_frames)) {
        }
    }
    // `gathered` is null when the input was read in place, and free accepts that. From here on
    // only the counts in `s` may be used, as its input pointer may be gone.
    std::free(gathered);
    if (ajm_trace()) {
        std::printf("Audio trace: Ajm job instance %u flags %#llx -> result %#x internal %d; input %llu/%llu used, "
                    "output %llu/%llu written, frames %u\n",
                    j.instance_id, static_cast<unsigned long long>(j.flags), static_cast<uint32_t>(s.result),
                    s.codec_result, static_cast<unsigned long long>(s.input_total - s.input_left),
                    static_cast<unsigned long long>(s.input_total), static_cast<unsigned long long>(out.written),
                    static_cast<unsigned long long>(out.written + out.room()), s.frames);
    }
    // Also done after a failure, since this is how the game learns the result.
    write_sideband(in, j, s, out);
}

// Fills 32 bytes: the code at 0, the address of the bad job at 8, its offset in the batch at 16
// and zeros elsewhere.
void write_error_record(void* record, const uint8_t* batch, uint64_t offset) {
    if (!record) return;
    uint8_t r[32] = {};
    const int32_t code = AJM_MALFORMED;
    const uint64_t address = reinterpret_cast<uint64_t>(batch + offset);
    const uint32_t at = static_cast<uint32_t>(offset);
    std::memcpy(r, &code, 4);
    std::memcpy(r + 8, &address, 8);
    std::memcpy(r + 16, &at, 4);
    std::memcpy(record, r, 32);
}

} // namespace

// Holds the lock from the slot search to the end, so batches from several threads run one after
// another and the slot found stays free until it is taken.
int32_t ajm_batch_start(uint32_t context, const uint8_t* batch, uint64_t size, int32_t priority, void* error_record,
                        uint32_t* batch_id) {
    (void)priority;
    if (size % 8 != 0) return AJM_MALFORMED;
    pthread_mutex_lock(&ajm_lock);
    ajm_context* c = ajm_find_context(context);
    uint32_t slot = 0;
    while (slot < ajm_max_batches && ajm_batches[slot].in_use) ++slot;
    // A missing slot is refused before the first job runs, so no work is done for a batch that
    // could not get an id.
    int32_t result = !c ? AJM_BAD_CONTEXT : slot == ajm_max_batches ? AJM_NO_ROOM : 0;
    for (uint64_t at = 0; result == 0 && at < size;) {
        const bool header = size - at >= 8;
        const uint32_t word = header ? load<uint32_t>(batch + at) : 0;
        const uint64_t body = header ? load<uint32_t>(batch + at + 4) : 0;
        const uint32_t tag = word & 0x3F;
        // Inline data is not a job: it is stepped over, and other jobs may point into it.
        if (header && tag == 7 && body <= size - at - 8) {
            at += 8 + body;
            continue;
        }
        // Made anew for each job, so that no buffers or flags carry over from the one before.
        job j;
        j.instance_id = (word >> 6) & 0xFFFFF;
        // The size is checked against the rest of the batch before parse_body gets to read the
        // body.
        if (!header || tag != 0 || body == 0 || body > size - at - 8 || !parse_body(batch + at + 8, body, j)) {
            // Jobs before this one have already run and their output stays, but the batch gets no
            // id.
            write_error_record(error_record, batch, at);
            result = AJM_MALFORMED;
            break;
        }
        run_job(*c, j);
        at += 8 + body;
    }
    if (result == 0) {
        // An empty batch takes a slot as well. The id is the index plus one, which check_batch
        // undoes.
        ajm_batches[slot] = {1, context, 0};
        ++ajm_batches_run;
        if (batch_id) *batch_id = slot + 1;
    }
    pthread_mutex_unlock(&ajm_lock);
    return result;
}
