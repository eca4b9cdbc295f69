// H.264 test streams made at test time with libavcodec's x264 encoder, and FFmpeg's own decode of
// them to NV12, the reference the video decoder's output is compared with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test {

struct H264Packet {
    std::vector<uint8_t> data;  // Annex B, parameter sets in band
    int64_t pts;
    int64_t dts;
};

// `frames` pictures of a moving pattern, presentation times 0, 1, 2, ...; with B-frames when asked.
std::vector<H264Packet> EncodeH264(int width, int height, int frames, bool b_frames);

struct Nv12Picture {
    int width;
    int height;
    int64_t pts;
    std::vector<uint8_t> luma;    // height rows of width bytes
    std::vector<uint8_t> chroma;  // (height + 1) / 2 rows of width bytes, U and V interleaved
};

// Decodes the stream with FFmpeg's H.264 decoder and converts each picture to NV12 with swscale
// (fast bilinear), in output order.
std::vector<Nv12Picture> DecodeH264Reference(const std::vector<H264Packet>& packets);

// The packets in a file the video-decoder guest reads: u32 count, then per packet u32 size, u64 pts
// and the bytes.
std::string H264ClipFile(const std::vector<H264Packet>& packets);

} // namespace orvex::test
