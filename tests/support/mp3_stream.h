// MP3 test streams made at test time with libavcodec's LAME encoder (raw frames, 48 kHz stereo), and
// FFmpeg's own decode of them, the reference the audio codec library is compared with.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::test {

// `frames` MP3 frames of a tone, each one packet as the encoder made it.
std::vector<std::vector<uint8_t>> EncodeMp3(int frames, int bitrate = 128000);

// FFmpeg's decode of the frames, fed one packet each, as interleaved 16-bit samples
// (clamped, then truncated from v × 32767).
std::vector<int16_t> DecodeMp3Reference(const std::vector<std::vector<uint8_t>>& frames);

// The frames one after another, as a game keeps an MP3 file.
std::vector<uint8_t> JoinFrames(const std::vector<std::vector<uint8_t>>& frames);

} // namespace orvex::test
