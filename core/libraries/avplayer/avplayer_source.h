// One movie behind a player: opened through the game's file callbacks or from the host, its streams
// listed for the game, demultiplexed and decoded on three library threads into guest buffers from the
// game's allocator, and handed to the game against the playback clock.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "core/libraries/avplayer/avplayer_queue.h"
#include "core/libraries/kernel/thread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace Libraries::AvPlayer {

// A block of guest memory from the game's allocator, given back to it when the buffer goes. The
// allocator record must outlive the buffer.
class GuestBuffer {
public:
    // A null block from the game stops the process: playback cannot go on without its buffers.
    GuestBuffer(const AvPlayerMemAllocator& allocator, u32 alignment, u32 size, bool is_texture);
    ~GuestBuffer();
    GuestBuffer(GuestBuffer&& other) noexcept;
    GuestBuffer& operator=(GuestBuffer&& other) noexcept;
    GuestBuffer(const GuestBuffer&) = delete;
    GuestBuffer& operator=(const GuestBuffer&) = delete;

    u8* GetBuffer() const {
        return data;
    }
    u64 GetSize() const {
        return size;
    }

private:
    void Release();

    const AvPlayerMemAllocator* allocator;
    u8* data;
    u64 size;
    bool is_texture;
};

// A decoded picture or sound block waiting for the game; `info.data` is the buffer's address. Each
// pass over a looping movie starts its time stamps at 0 again: `pass` says which one it came from.
struct Frame {
    GuestBuffer buffer;
    AvPlayerFrameInfoEx info;
    u32 pass = 0;
};

class AvPlayerSource {
public:
    using Clock = std::chrono::steady_clock;
    // The playback clock's time source; tests step it by hand.
    using ClockNow = Clock::time_point (*)();

    static constexpr u32 kAudioBufferSize = 32768;  // 1024 samples of 16 channels
    static constexpr u32 kVideoBufferAlignment = 256;
    static constexpr u32 kAudioBufferAlignment = 16;
    // The demultiplexer reads on while fewer packets than these wait.
    static constexpr size_t kVideoPacketLimit = 31;
    static constexpr size_t kAudioPacketLimit = 9;

    struct Stream {
        u64 index;  // the container's stream number
        AvPlayerStreamInfo info;
    };

    explicit AvPlayerSource(AvPlayerStateCallback& callback, ClockNow now = &Clock::now);
    ~AvPlayerSource();
    AvPlayerSource(const AvPlayerSource&) = delete;
    AvPlayerSource& operator=(const AvPlayerSource&) = delete;

    bool Init(const AvPlayerInitData& init_data, std::string_view path);
    // True when at least one H.264, AAC or codec-172 stream was found.
    bool FindStreams();
    s32 GetStreamCount();
    bool GetStreamInfo(u32 index, AvPlayerStreamInfo& info);
    bool EnableStream(u32 index);
    void SetLooping(bool is_looping);
    // Always holds a value: more than `num_frames` video packets wait, or the movie was read whole.
    // A movie played without pictures counts its sound packets, of which at most as many wait as
    // the demultiplexer keeps.
    std::optional<bool> HasFrames(u32 num_frames);
    bool Start();
    // False, with a warning, when no thread was running.
    bool Stop();
    void Pause();
    void Resume();
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    // False once the movie was read and decoded whole and every frame was taken.
    bool IsActive();
    // Milliseconds of playback; for a looping movie, into the pass being played.
    u64 CurrentTime();
    // A demultiplexer or decoder thread has not ended yet.
    bool HasRunningThreads();

    static void ReleaseAVFormatContext(AVFormatContext* context);
    static void ReleaseAVCodecContext(AVCodecContext* context);
    static void ReleaseSWRContext(SwrContext* context);
    static void ReleaseSWSContext(SwsContext* context);
    static void ReleaseAVPacket(AVPacket* packet);
    static void ReleaseAVFrame(AVFrame* frame);

private:
    struct Release {
        void operator()(AVFormatContext* p) const { ReleaseAVFormatContext(p); }
        void operator()(AVCodecContext* p) const { ReleaseAVCodecContext(p); }
        void operator()(SwrContext* p) const { ReleaseSWRContext(p); }
        void operator()(SwsContext* p) const { ReleaseSWSContext(p); }
        void operator()(AVPacket* p) const { ReleaseAVPacket(p); }
        void operator()(AVFrame* p) const { ReleaseAVFrame(p); }
    };
    using AVFormatContextPtr = std::unique_ptr<AVFormatContext, Release>;
    using AVCodecContextPtr = std::unique_ptr<AVCodecContext, Release>;
    using SWRContextPtr = std::unique_ptr<SwrContext, Release>;
    using SWSContextPtr = std::unique_ptr<SwsContext, Release>;
    using AVPacketPtr = std::unique_ptr<AVPacket, Release>;
    using AVFramePtr = std::unique_ptr<AVFrame, Release>;

    // Where playback stands: the pass over a looping movie and the milliseconds into it.
    struct Position {
        u32 pass;
        u64 millis;
    };

    // What one playback reads and decodes, fixed by Start for its threads.
    struct Selection {
        std::optional<s32> video;
        std::optional<s32> audio;
    };

    // The queues, decoder and texts of one decoder thread.
    struct Decoder {
        bool is_video;
        const char* thread_name;
        const char* kind;  // "video" or "audio", in messages
        AvPlayerQueue<AVPacketPtr>& packets;
        EventCV& packets_cv;
        AvPlayerQueue<GuestBuffer>& buffers;
        EventCV& buffers_cv;
        AVCodecContext* context;  // null when the stream is not played
        s32 time_base_num;        // of the stream's time stamps
        s32 time_base_den;
    };

    // A kind's frames on their way to the game and back.
    struct FrameLane {
        std::mutex& frames_mutex;
        std::deque<Frame>& frames;
        std::optional<Frame>& current;
        AvPlayerQueue<GuestBuffer>& buffers;
        EventCV& buffers_cv;
    };

    AvPlayerStreamInfo CreateStreamInfo(u32 stream_index);
    u64 StreamDurationMillis(u32 stream_index);
    u64 DurationMillis();
    AVCodecContext* OpenDecoder(AVCodecContextPtr& context, s32 stream_index, const char* kind);
    void SeekToStart(s32 stream_index);
    bool AnyThreadRunning();
    void StopLocked();

    void DemuxerThread(std::stop_token stop, Selection selection);
    void VideoDecoderThread(std::stop_token stop, Decoder decoder);
    void AudioDecoderThread(std::stop_token stop, Decoder decoder);
    void DecoderThread(std::stop_token stop, const Decoder& decoder);
    // Takes every frame the decoder has ready; false when the thread must end.
    bool ReceiveFrames(std::stop_token stop, const Decoder& decoder, AVFrame& decoded);
    // False when the frame could not be converted.
    bool DeliverVideoFrame(const AVFrame& decoded, GuestBuffer buffer, const Decoder& decoder);
    bool DeliverAudioFrame(const AVFrame& decoded, GuestBuffer buffer, const Decoder& decoder);

    AVFramePtr ConvertVideoFrame(const AVFrame& frame);
    AVFramePtr ConvertAudioFrame(const AVFrame& frame);
    Frame PrepareVideoFrame(GuestBuffer buffer, const AVFrame& frame, u64 time_stamp);
    Frame PrepareAudioFrame(GuestBuffer buffer, const AVFrame& frame, u64 time_stamp);
    static u64 TimeStampMillis(const AVFrame& frame, const Decoder& decoder);
    // Milliseconds from the start of the first pass to the start of `pass`.
    u64 PassStart(u32 pass) const;
    Position PlaybackPosition();
    struct Handed {
        AvPlayerFrameInfoEx info;
        u32 pass;
    };
    // Makes the front frame, when due `not_after` or earlier (counted from the start of the first
    // pass), the game's current one and gives the buffer of the one it held back to the decoder.
    std::optional<Handed> HandOver(FrameLane lane, u64 not_after);

    AvPlayerStateCallback& callback;
    const ClockNow now;

    std::vector<Stream> streams;
    u64 duration = 0;
    AvPlayerMemAllocator memory_replacement{};
    u32 video_frame_buffer_count = 0;

    std::atomic<bool> is_looping{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> is_eof{false};
    // Decoder threads of the current playback that have not ended; the end of the movie waits for 0.
    std::atomic<int> running_decoders{0};
    // The pass over a looping movie the demultiplexer reads, counted from 0 at Start.
    std::atomic<u32> passes_read{0};
    // The current playback decodes sound and no pictures.
    std::atomic<bool> sound_only{false};

    std::unique_ptr<IDataStreamer> data_streamer;

    AvPlayerQueue<GuestBuffer> audio_buffers;
    AvPlayerQueue<GuestBuffer> video_buffers;
    AvPlayerQueue<AVPacketPtr> audio_packets;
    AvPlayerQueue<AVPacketPtr> video_packets;

    // Each also guards the current frame of its kind, which Stop may drop while the game collects.
    std::mutex audio_frames_mutex;
    std::deque<Frame> audio_frames;
    std::mutex video_frames_mutex;
    std::deque<Frame> video_frames;
    std::optional<Frame> current_video_frame;
    std::optional<Frame> current_audio_frame;

    std::optional<s32> video_stream_index;
    std::optional<s32> audio_stream_index;

    EventCV audio_packets_cv;
    EventCV audio_buffers_cv;
    EventCV video_packets_cv;
    EventCV video_buffers_cv;

    std::mutex state_mutex;  // serialises Start, Stop and everything that touches the thread wrappers

    Kernel::Thread demuxer_thread;
    Kernel::Thread video_decoder_thread;
    Kernel::Thread audio_decoder_thread;

    AVFormatContextPtr format_context;
    AVCodecContextPtr video_codec_context;
    AVCodecContextPtr audio_codec_context;
    SWRContextPtr resampler;
    SWSContextPtr scaler;

    // The clock is read and set from the game's threads and the player's at once.
    std::mutex clock_mutex;
    bool clock_follows_audio = false;
    std::optional<u64> last_audio_time_stamp;
    u32 last_audio_pass = 0;
    std::optional<Clock::time_point> last_audio_delivery;
    std::optional<Clock::time_point> playback_start;
    Clock::time_point pause_time{};
    std::chrono::nanoseconds paused_duration{0};
};

} // namespace Libraries::AvPlayer
