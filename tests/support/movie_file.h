// Movie files made with FFmpeg's muxers and encoders (H.264 by libx264, AAC by libavcodec's own
// encoder, MP3 by libmp3lame), and FFmpeg's decode of a movie as the movie player reads it, the
// reference its pictures and sound are compared with. Nothing here depends on a test framework: a
// build-time tool can link it to make a game's movie. Failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

struct AVFrame;

namespace orvex::movie {

enum class Container { Mp4, Matroska };

struct VideoTrack {
    int width = 160;
    int height = 96;
    int sample_aspect_num = 1;  // sample (pixel) aspect ratio
    int sample_aspect_den = 1;
    bool b_frames = true;       // reordered pictures: the decoder holds some back until the end
    std::string language;       // the "language" tag; none when empty
};

enum class AudioCodec { Aac, Mp3 };

struct AudioTrack {
    AudioCodec codec = AudioCodec::Aac;
    int channels = 2;
    int sample_rate = 48000;
    std::string language;
    // The stream's decoder configuration is zeroed: the track is listed, but no decoder opens it.
    bool unplayable = false;
};

using Track = std::variant<VideoTrack, AudioTrack>;

// A picture to paint: its three 4:2:0 planes (Y at full size, U and V at half width and height).
struct PicturePlanes {
    int width;
    int height;
    uint8_t* planes[3];
    int strides[3];
};

struct MovieSpec {
    Container container = Container::Mp4;
    // Every track lasts `frames` pictures at `fps`.
    int frames = 15;
    int fps = 30;
    std::vector<Track> tracks;  // in container order
    // What picture `index` shows and what `channel` sounds at `seconds` (-1 to 1); the writer's own
    // patterns when unset.
    std::function<void(int index, const PicturePlanes& picture)> paint;
    std::function<double(int channel, double seconds)> sound;
};

// Writes the movie to `path`.
void WriteMovie(const std::string& path, const MovieSpec& spec);

// A movie of one H.264 track and, when `with_audio`, one AAC track.
MovieSpec SimpleMovie(int width, int height, int frames, bool with_audio);

// The decode as the movie player does it: stream information read, each decoded stream sought to
// 0, every packet of the chosen streams decoded, the decoders flushed at the end. Pictures come as
// NV12 (fast bilinear conversion when decoded otherwise), sound as interleaved signed 16-bit
// through the resampler. A stream index of -1 decodes none of that kind.
struct DecodeVisitor {
    std::function<void(const AVFrame& nv12, uint64_t time_stamp_ms)> picture;
    std::function<void(const AVFrame& s16, uint64_t time_stamp_ms)> sound;
};
void DecodeMovie(const std::string& path, int video_stream, int audio_stream, const DecodeVisitor& visitor);

struct ReferencePicture {
    uint64_t time_stamp_ms;
    int width;
    int height;
    double sample_aspect;
    std::vector<uint8_t> luma;    // height rows of width bytes
    std::vector<uint8_t> chroma;  // height / 2 rows of width bytes, U and V interleaved
};

struct ReferenceSound {
    uint64_t time_stamp_ms;
    int channels;
    int sample_rate;
    std::vector<int16_t> samples;  // interleaved
};

struct MovieReference {
    uint64_t duration_ms;  // the longest stream's
    std::vector<ReferencePicture> pictures;
    std::vector<ReferenceSound> sounds;
};

MovieReference DecodeMovieReference(const std::string& path, int video_stream, int audio_stream);

} // namespace orvex::movie
