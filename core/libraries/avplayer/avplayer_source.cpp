/*
 * Plays a movie through FFmpeg and hands its pictures and sound to the game in memory from the
 * game's own allocator. Init opens the container, FindStreams lists what can be played,
 * EnableStream picks a stream of each kind, and Start launches a demultiplexer and two decoder
 * threads. Packets flow through bounded queues to the decoders, which copy each frame into a free
 * GuestBuffer; HandOver passes it to the game and recycles the one delivered before. State_mutex
 * guards start and stop, clock_mutex the playback clock, and each frame queue has its own mutex.
 */
#include "core/libraries/avplayer/avplayer_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "core/libraries/videodec/video_utils.h"
#include "core/memory.h"
#include "host/file_io.h"
#include "runtime/core_services.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* kLogClass = "Lib.AvPlayer";

// A movie is one self-contained file: the MP4 family of containers a movie path names, and
// Matroska. Demultiplexers that open further files or URLs (playlists, manifests, lists of files)
// are refused, whatever the file is called, and nothing but plain files is ever opened.
constexpr const char* kMovieFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";
constexpr const char* kMovieProtocols = "file";

// The codecs a game's movies use: H.264 and AAC, and one more video codec id the console lists.
constexpr AVCodecID kAdmittedVideoCodec = static_cast<AVCodecID>(172);

// FindStreams leaves streams with any other codec out of the game's list, so EnableStream cannot
// reach them and no decoder is opened for them.
bool IsAdmittedCodec(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == kAdmittedVideoCodec || id == AV_CODEC_ID_AAC;
}

// Subtitles, data and attachments become Unknown, which FindStreams skips and EnableStream
// refuses.
AvPlayerStreamType CodecTypeToStreamType(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return AvPlayerStreamType::Video;
    case AVMEDIA_TYPE_AUDIO:
        return AvPlayerStreamType::Audio;
    default:
        return AvPlayerStreamType::Unknown;
    }
}

// Rounds up by integer division, so the alignment must not be 0 but need not be a power of two.
// With 16, a height of 1080 gives 1095 / 16 = 68, times 16 = 1088, while 1920 stays 1920.
u32 AlignUp(u32 value, u32 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

std::string AvErrorText(int error) {
    char text[64] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// A duration in `time_base` units as milliseconds; 0 unless both are positive.
u64 RescaleToMillis(s64 value, AVRational time_base) {
    // FFmpeg marks an unknown duration with AV_NOPTS_VALUE, a large negative number, so this test
    // turns "unknown" into 0 as well.
    if (value <= 0 || time_base.num <= 0 || time_base.den <= 0) {
        return 0;
    }
    // 450000 units of 1/90000 second become 5000 ms. The result is rounded to the nearest
    // millisecond, so a positive duration below half a millisecond also ends as 0.
    const s64 millis = av_rescale_q(value, time_base, AVRational{1, 1000});
    return millis > 0 ? static_cast<u64>(millis) : 0;
}

// The first exception a game's deallocate callback threw on this thread since the last
// TakeReleaseFailure. Buffers go back from destructors, which must not throw: the remaining buffers
// still go back, and the operation that released them raises the exception once it is done.
thread_local std::exception_ptr t_release_failure;

// Empties the slot as it reads it. An operation calls this once at its start to discard a failure
// left by earlier work on the thread, then again at its end to collect its own.
std::exception_ptr TakeReleaseFailure() {
    return std::exchange(t_release_failure, nullptr);
}

// Meant for the end of an operation, once every buffer is back and the members are consistent,
// because the exception leaves the caller at this point. It must not be reached from a destructor.
void RethrowReleaseFailure() {
    if (std::exception_ptr failure = TakeReleaseFailure()) {
        std::rethrow_exception(failure);
    }
}

} // namespace

// ---- Guest buffers ---------------------------------------------------------------------------------

GuestBuffer::GuestBuffer(const AvPlayerMemAllocator& allocator_, u32 alignment, u32 size_, bool is_texture_)
    : allocator(&allocator_), size(size_), is_texture(is_texture_) {
    // If the game's callback throws here, the object was never constructed, so its destructor does
    // not run and there is no block to give back.
    void* block = is_texture ? allocator->allocate_texture(allocator->object_pointer, alignment, size_)
                             : allocator->allocate(allocator->object_pointer, alignment, size_);
    ASSERT_MSG(block != nullptr, "Could not allocate frame buffer.");
    data = static_cast<u8*>(block);
}

GuestBuffer::~GuestBuffer() {
    Release();
}

// The source is left with a null block, which makes its own Release a no-op. The block keeps its
// address, so a frame record that already points into it stays valid when the buffer moves between
// queues.
GuestBuffer::GuestBuffer(GuestBuffer&& other) noexcept
    : allocator(other.allocator), data(std::exchange(other.data, nullptr)), size(other.size),
      is_texture(other.is_texture) {}

GuestBuffer& GuestBuffer::operator=(GuestBuffer&& other) noexcept {
    if (this != &other) {
        // The old block must go back through the allocator and the texture flag it was made with,
        // so it is released before those members are overwritten.
        Release();
        allocator = other.allocator;
        data = std::exchange(other.data, nullptr);
        size = other.size;
        is_texture = other.is_texture;
    }
    return *this;
}

// Gives the block back at most once: the pointer is cleared before the callback runs, so a second
// call, or a callback that throws, cannot lead to another release.
void GuestBuffer::Release() {
    if (data == nullptr) {
        return;
    }
    // The block is the game's from here on, whatever its callback does.
    u8* const block = std::exchange(data, nullptr);
    // This runs inside destructors and a noexcept move assignment, where an escaping exception
    // would end the process. It is parked in the thread's slot instead.
    try {
        if (is_texture) {
            allocator->deallocate_texture(allocator->object_pointer, block);
        } else {
            allocator->deallocate(allocator->object_pointer, block);
        }
    } catch (...) {
        // Only the first failure is kept; later ones in the same operation are dropped while their
        // blocks are still offered back to the game.
        if (!t_release_failure) {
            t_release_failure = std::current_exception();
        }
    }
}

// ---- Owned FFmpeg objects --------------------------------------------------------------------------

void AvPlayerSource::ReleaseAVFormatContext(AVFormatContext* context) {
    // FFmpeg takes the address of the pointer and nulls it. Here that is the local parameter, so
    // the caller's own copy is not changed. An I/O context supplied through the custom I/O flag is
    // left alone and stays with the streamer.
    if (context != nullptr) {
        avformat_close_input(&context);
    }
}

void AvPlayerSource::ReleaseAVCodecContext(AVCodecContext* context) {
    if (context != nullptr) {
        avcodec_free_context(&context);
    }
}

void AvPlayerSource::ReleaseSWRContext(SwrContext* context) {
    if (context != nullptr) {
        swr_free(&context);
    }
}

void AvPlayerSource::ReleaseSWSContext(SwsContext* context) {
    if (context != nullptr) {
        sws_freeContext(context);
    }
}

void AvPlayerSource::ReleaseAVPacket(AVPacket* packet) {
    if (packet != nullptr) {
        av_packet_free(&packet);
    }
}

void AvPlayerSource::ReleaseAVFrame(AVFrame* frame) {
    if (frame != nullptr) {
        av_frame_free(&frame);
    }
}

// ---- Opening and the stream list -------------------------------------------------------------------

AvPlayerSource::AvPlayerSource(AvPlayerStateCallback& callback_, ClockNow now_) : callback(callback_), now(now_) {}

AvPlayerSource::~AvPlayerSource() {
    // Drops a failure left on this thread by something else, so that the one logged below belongs
    // to this teardown.
    TakeReleaseFailure();
    {
        std::scoped_lock lock{state_mutex};
        // The threads use the contexts, queues and buffers through raw pointers and references, so
        // they are joined before any of those are destroyed.
        StopLocked();
    }
    // A destructor must not throw, so where Stop would raise the game's exception to its caller,
    // this path can only log it.
    if (const std::exception_ptr failure = TakeReleaseFailure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            LOG_ERROR(kLogClass, "The game's deallocate callback failed: {}", error.what());
        } catch (...) {
            LOG_ERROR(kLogClass, "The game's deallocate callback failed: unknown exception");
        }
    }
    scaler.reset();
    resampler.reset();
    audio_codec_context.reset();
    video_codec_context.reset();
    format_context.reset();
    // The members go in reverse order: the threads, then the frames and buffers (back to the game's
    // allocator), then the streamer, whose I/O context the closed demultiplexer no longer uses.
}

// Returns false with no demultiplexer in place when anything fails, because the old one is dropped
// before the new one is tried. FindStreams and Start check for that and fail in turn.
bool AvPlayerSource::Init(const AvPlayerInitData& init_data, std::string_view path) {
    memory_replacement = init_data.memory_replacement;
    // A request of 0 becomes 2 and one of 40 becomes 16. At least two are needed: the game keeps
    // its current picture's buffer until the next picture is handed over, so with a single buffer
    // the decoder would wait for it while the game waits for the next picture.
    video_frame_buffer_count = static_cast<u32>(std::clamp(init_data.video_frame_buffer_count, 2, 16));
    // The old demultiplexer may read through the streamer this replaces.
    format_context.reset();

    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        LOG_ERROR(kLogClass, "Could not allocate AVFormatContext for {}", path);
        return false;
    }
    // The context frees its option strings itself with FFmpeg's allocator, so it needs copies made
    // by av_strdup and not the constants.
    context->format_whitelist = av_strdup(kMovieFormats);
    context->protocol_whitelist = av_strdup(kMovieProtocols);
    const AvPlayerFileReplacement& files = init_data.file_replacement;
    int opened = 0;
    // The game's file callbacks are used only as a full set of four. If one is null, the path is
    // translated to a host path and opened there.
    if (files.open != nullptr && files.close != nullptr && files.read_offset != nullptr && files.size != nullptr) {
        LOG_INFO(kLogClass, "Opening {} through the game-provided file replacement", path);
        data_streamer = std::make_unique<AvPlayerFileStreamer>(files);
        if (!data_streamer->Init(path)) {
            // Until avformat_open_input has been called the context still belongs to this
            // function, so each early return has to free it.
            avformat_free_context(context);
            return false;
        }
        // With pb set beforehand and no URL given, FFmpeg reads through the game's callbacks and
        // picks the container format by probing the content, limited to the allowed formats. The
        // custom I/O flag keeps it from closing the streamer's context.
        context->pb = data_streamer->GetContext();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        opened = avformat_open_input(&context, nullptr, nullptr, nullptr);
    } else {
        const std::string guest_path(path);
        char host_path[1024];
        if (runtime_file_translate(guest_path.c_str(), host_path, sizeof host_path) != 0) {
            LOG_ERROR(kLogClass, "Cannot translate guest path {}", path);
            avformat_free_context(context);
            return false;
        }
        LOG_INFO(kLogClass, "Opening {} from host path {}", path, host_path);
        // A FIFO or a device would keep the opening thread waiting, or feed it without end.
        const int fd = compat_open_regular_for_reading(host_path);
        if (fd < 0) {
            LOG_ERROR(kLogClass, "Could not open {}: {}", path,
                      errno == EINVAL ? "not a regular file" : std::strerror(errno));
            avformat_free_context(context);
            return false;
        }
        // The demultiplexer opens the checked file itself through the descriptor's own entry, so a
        // path swapped meanwhile changes nothing.
        opened = avformat_open_input(&context, fmt::format("/proc/self/fd/{}", fd).c_str(), nullptr, nullptr);
        ::close(fd);
    }
    if (opened < 0) {
        // The demultiplexer has freed the context.
        LOG_ERROR(kLogClass, "Could not open {}: {}", path, AvErrorText(opened));
        return false;
    }
    // Ownership is taken only after success; a failed open has already freed the context, and
    // holding it earlier would free it twice.
    format_context.reset(context);
    return true;
}

// Builds the list whose positions are the stream numbers the game uses. Returns false when there
// is no open movie or nothing in it is playable.
bool AvPlayerSource::FindStreams() {
    if (!format_context) {
        return false;
    }
    // A repeated call rebuilds the list instead of adding the same streams again.
    streams.clear();
    if (avformat_find_stream_info(format_context.get(), nullptr) >= 0) {
        for (u32 i = 0; i < format_context->nb_streams; ++i) {
            const AVCodecParameters* parameters = format_context->streams[i]->codecpar;
            if (IsAdmittedCodec(parameters->codec_id) &&
                CodecTypeToStreamType(parameters->codec_type) != AvPlayerStreamType::Unknown) {
                // The container's index is stored beside the info because skipped streams shift
                // the numbering. With video at 0, subtitles at 1 and AAC at 2, the game sees
                // streams 0 and 1, and its stream 1 maps to container index 2.
                streams.push_back({i, CreateStreamInfo(i)});
            }
        }
    }
    // The length covers all the container's streams, including those left out of the list.
    // PassStart multiplies it by the pass number, so it must be known before playback begins.
    duration = DurationMillis();
    return !streams.empty();
}

u64 AvPlayerSource::StreamDurationMillis(u32 stream_index) {
    const AVStream* stream = format_context->streams[stream_index];
    if (const u64 millis = RescaleToMillis(stream->duration, stream->time_base)) {
        return millis;
    }
    // The container's own duration is in microseconds, so 12500000 gives 12500 ms. An unknown one
    // is negative and gives 0.
    return format_context->duration > 0 ? static_cast<u64>(format_context->duration / 1000) : 0;
}

u64 AvPlayerSource::DurationMillis() {
    if (!format_context) {
        return 0;
    }
    u64 longest = 0;
    for (u32 i = 0; i < format_context->nb_streams; ++i) {
        longest = std::max(longest, StreamDurationMillis(i));
    }
    return longest;
}

// Describes one container stream for the game. FindStreams calls it only for video and audio
// streams, which is why everything that is not video is filled in as audio.
AvPlayerStreamInfo AvPlayerSource::CreateStreamInfo(u32 stream_index) {
    const AVStream* stream = format_context->streams[stream_index];
    const AVCodecParameters* parameters = stream->codecpar;
    AvPlayerStreamInfo info{};
    const AvPlayerStreamType type = CodecTypeToStreamType(parameters->codec_type);
    info.type = static_cast<u32>(type);
    info.start_time = 0;
    info.duration = StreamDurationMillis(stream_index);

    char language[4] = {};
    if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "language", nullptr, 0)) {
        LOG_INFO(kLogClass, "Stream {} language = {}", stream_index, tag->value);
        // At most three characters are copied into four zeroed bytes, so the code always ends in a
        // zero, as "eng" does. A stream without the tag gets an empty code.
        std::strncpy(language, tag->value, 3);
    } else {
        LOG_WARNING(kLogClass, "Stream {} language is unknown", stream_index);
    }
    if (type == AvPlayerStreamType::Video) {
        LOG_INFO(kLogClass, "Stream {} is a video stream.", stream_index);
        const u32 width = static_cast<u32>(parameters->width);
        const u32 height = static_cast<u32>(parameters->height);
        // The reported size is rounded up to 16 while the ratio uses the real one: 1920x1080 is
        // reported as 1920x1088 with a ratio of about 1.778, not 1.765.
        info.details.video.width = AlignUp(width, 16);
        info.details.video.height = AlignUp(height, 16);
        info.details.video.aspect_ratio = static_cast<f32>(width) / static_cast<f32>(height);
        std::memcpy(info.details.video.language_code, language, sizeof language);
    } else {
        LOG_INFO(kLogClass, "Stream {} is an audio stream.", stream_index);
        info.details.audio.channel_count = static_cast<u16>(parameters->ch_layout.nb_channels);
        info.details.audio.sample_rate = static_cast<u32>(parameters->sample_rate);
        // The byte size belongs to a single block of sound and is set per frame by
        // PrepareAudioFrame.
        info.details.audio.size = 0;
        std::memcpy(info.details.audio.language_code, language, sizeof language);
    }
    return info;
}

s32 AvPlayerSource::GetStreamCount() {
    LOG_INFO(kLogClass, "Stream Count: {}", streams.size());
    return static_cast<s32>(streams.size());
}

bool AvPlayerSource::GetStreamInfo(u32 index, AvPlayerStreamInfo& info) {
    // On a bad index the caller's record is left untouched.
    if (index >= streams.size()) {
        LOG_ERROR(kLogClass, "Could not get stream {} info.", index);
        return false;
    }
    info = streams[index].info;
    return true;
}

// Enabling a second stream of the same kind replaces the first. The choice is only recorded here;
// Start copies it for its threads, so a change during playback waits for the next start.
bool AvPlayerSource::EnableStream(u32 index) {
    if (!format_context || index >= streams.size()) {
        return false;
    }
    const s32 stream_index = static_cast<s32>(streams[index].index);
    switch (CodecTypeToStreamType(format_context->streams[stream_index]->codecpar->codec_type)) {
    case AvPlayerStreamType::Video:
        video_stream_index = stream_index;
        LOG_INFO(kLogClass, "Video stream {} enabled", stream_index);
        return true;
    case AvPlayerStreamType::Audio:
        audio_stream_index = stream_index;
        LOG_INFO(kLogClass, "Audio stream {} enabled", stream_index);
        return true;
    default:
        return false;
    }
}

void AvPlayerSource::SetLooping(bool looping) {
    // The demultiplexer reads this flag when it reaches the end of the file, so a change during
    // playback takes effect at the end of the current pass.
    is_looping.exchange(looping);
}

// Tells whether more than `num_frames` packets are waiting for the decoder. At the end of the file
// the answer is true whatever the queues hold, since no more packets will come and a caller
// waiting for them would wait forever.
std::optional<bool> AvPlayerSource::HasFrames(u32 num_frames) {
    if (is_eof) {
        return true;
    }
    if (sound_only) {
        // With sound alone, the demultiplexer stops reading once the queue holds kAudioPacketLimit
        // packets. The threshold is capped one below that, so a larger request is met by a full
        // queue instead of never.
        return audio_packets.Size() > std::min<size_t>(num_frames, kAudioPacketLimit - 1);
    }
    return video_packets.Size() > num_frames;
}

// ---- Start and stop --------------------------------------------------------------------------------

void AvPlayerSource::SeekToStart(s32 stream_index) {
    const AVStream* stream = format_context->streams[stream_index];
    // The target is 0, and the window up to the stream's duration lets the demultiplexer settle on
    // a later position when it has none exactly at 0.
    avformat_seek_file(format_context.get(), stream_index, 0, 0, stream->duration, 0);
}

AVCodecContext* AvPlayerSource::OpenDecoder(AVCodecContextPtr& context, s32 stream_index, const char* kind) {
    // An earlier playback leaves the demultiplexer wherever it stopped reading, so each start
    // rewinds it first.
    SeekToStart(stream_index);
    const AVCodecParameters* parameters = format_context->streams[stream_index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        return nullptr;
    }
    // A new context is made for each start. One that was drained at the end of a movie accepts no
    // further packets, and a new one also holds no pictures from the last playback.
    context.reset(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0) {
        LOG_ERROR(kLogClass, "Could not copy stream {} avcodec parameters to context.", stream_index);
        return nullptr;
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        LOG_ERROR(kLogClass, "Could not open avcodec for {} stream {}.", kind, stream_index);
        return nullptr;
    }
    return context.get();
}

// Prepares decoders and buffers first, then the threads, then the clock. A false return comes
// before any thread is running; decoders and buffers made up to that point stay in the members,
// where the next start replaces or clears them.
bool AvPlayerSource::Start() {
    std::scoped_lock lock{state_mutex};
    if (!format_context) {
        LOG_ERROR(kLogClass, "Could not start playback. No streams.");
        return false;
    }
    // A playback that ended by itself leaves threads to release and frames to drop; an earlier
    // failed start leaves buffers. This start makes its own.
    TakeReleaseFailure();
    // Joinable also holds for threads that ended by themselves at the end of the movie, so their
    // handles and leftover frames are cleared here before new threads take their place.
    if (demuxer_thread.Joinable() || video_decoder_thread.Joinable() || audio_decoder_thread.Joinable()) {
        StopLocked();
    }
    video_buffers.Clear();
    audio_buffers.Clear();
    // A failure in the game's deallocate callback is raised before anything new is allocated or
    // started.
    RethrowReleaseFailure();

    // The threads work from this copy, so EnableStream cannot change under them which queues are
    // filled.
    const Selection selection{video_stream_index, audio_stream_index};
    if (selection.video) {
        const AVCodecContext* context = OpenDecoder(video_codec_context, *selection.video, "video");
        if (context == nullptr) {
            return false;
        }
        const u64 size = Videodec::NV12Size(static_cast<u32>(context->width), static_cast<u32>(context->height));
        // The game's allocator takes a 32-bit size. The product is computed in 64 bits and
        // checked, so the cast below cannot cut it short.
        if (size > std::numeric_limits<u32>::max()) {
            LOG_ERROR(kLogClass, "Could not start playback. A {}x{} picture needs {} bytes.", context->width,
                      context->height, size);
            return false;
        }
        for (u32 i = 0; i < video_frame_buffer_count; ++i) {
            video_buffers.Push(GuestBuffer(memory_replacement, kVideoBufferAlignment, static_cast<u32>(size), true));
        }
    }
    if (!selection.video && !selection.audio) {
        LOG_ERROR(kLogClass, "Could not start playback. No streams.");
        return false;
    }
    if (selection.audio) {
        if (OpenDecoder(audio_codec_context, *selection.audio, "audio") == nullptr) {
            return false;
        }
        // Sound gets twice as many buffers as pictures do: a count of 4 makes 4 picture buffers
        // and 8 sound buffers.
        for (u32 i = 0; i < 2 * video_frame_buffer_count; ++i) {
            audio_buffers.Push(GuestBuffer(memory_replacement, kAudioBufferAlignment, kAudioBufferSize, false));
        }
    }

    const auto time_base = [&](const std::optional<s32>& index) {
        // A stream that is not played gets a zero time base, which TimeStampMillis answers with 0
        // instead of dividing by it.
        return index ? format_context->streams[*index]->time_base : AVRational{0, 0};
    };
    const AVRational video_time_base = time_base(selection.video);
    const AVRational audio_time_base = time_base(selection.audio);
    // The record holds references to this object's queues and a raw pointer to the codec context.
    // All of them must outlive the thread, which is why StopLocked joins before it clears
    // anything.
    const Decoder video{true, "Quillon:AvVideoDecoder", "video", video_packets, video_packets_cv,
                        video_buffers, video_buffers_cv, selection.video ? video_codec_context.get() : nullptr,
                        video_time_base.num, video_time_base.den};
    const Decoder audio{false, "Quillon:AvAudioDecoder", "audio", audio_packets, audio_packets_cv,
                        audio_buffers, audio_buffers_cv, selection.audio ? audio_codec_context.get() : nullptr,
                        audio_time_base.num, audio_time_base.den};
    // Both decoder threads run even when one kind of stream is not played, so the count is always
    // 2. It is set before any thread starts: the demultiplexer waits for 0, and a decoder may
    // finish at once.
    running_decoders.store(2);
    passes_read.store(0);
    sound_only.store(!selection.video);
    demuxer_thread.Run([this, selection](std::stop_token stop) { DemuxerThread(stop, selection); });
    video_decoder_thread.Run([this, video](std::stop_token stop) { VideoDecoderThread(stop, video); });
    audio_decoder_thread.Run([this, audio](std::stop_token stop) { AudioDecoderThread(stop, audio); });

    // The threads may already be decoding here. Until playback_start is set, PlaybackPosition
    // answers 0, so a picture stamped later than 0 is not yet due under the default sync mode.
    std::scoped_lock clock_lock{clock_mutex};
    clock_follows_audio = selection.audio.has_value();
    // A pause that raced the last stop does not carry over into this playback.
    is_paused.exchange(false);
    pause_time = {};
    paused_duration = {};
    playback_start = now();
    return true;
}

bool AvPlayerSource::AnyThreadRunning() {
    // A thread that has returned but was not joined is joinable and done; it counts as stopped.
    const auto running = [](const Kernel::Thread& thread) { return thread.Joinable() && !thread.Done(); };
    return running(demuxer_thread) || running(video_decoder_thread) || running(audio_decoder_thread);
}

bool AvPlayerSource::HasRunningThreads() {
    std::scoped_lock lock{state_mutex};
    return AnyThreadRunning();
}

// Returns true only if it ended a playback still in progress. If the threads had ended by
// themselves, frames not yet fetched stay available to the game.
bool AvPlayerSource::Stop() {
    std::scoped_lock lock{state_mutex};
    if (!AnyThreadRunning()) {
        // Threads that ended by themselves are still released here, once; what the game holds stays.
        demuxer_thread.Join();
        video_decoder_thread.Join();
        audio_decoder_thread.Join();
        LOG_WARNING(kLogClass, "Could not stop playback: already stopped.");
        return false;
    }
    TakeReleaseFailure();
    StopLocked();
    // The exception is raised last, when the threads are joined and the queues are empty, so the
    // source is fully stopped even if the game's callback threw.
    RethrowReleaseFailure();
    return true;
}

// Only the thread holding `state_mutex` joins the workers, so each is joined once. The decoders go
// first: the demultiplexer's end waits for them.
void AvPlayerSource::StopLocked() {
    for (Kernel::Thread* thread : {&video_decoder_thread, &audio_decoder_thread, &demuxer_thread}) {
        if (thread->Joinable()) {
            // The stop request also ends a wait inside EventCV, so a decoder waiting for packets
            // or for a free buffer wakes up without a notification.
            thread->RequestStop();
            thread->Join();
        }
    }
    // Nothing reads through the streamer any more.
    if (data_streamer) {
        data_streamer->Reset();
    }
    // Frames are moved into these locals under the queue locks and destroyed after the locks are
    // released, because destroying one calls the game's deallocate callback, and that must not run
    // while a frame mutex is held.
    std::optional<Frame> dropped_audio, dropped_video;
    std::deque<Frame> queued_audio, queued_video;
    {
        std::scoped_lock frames_lock{audio_frames_mutex};
        dropped_audio = std::move(current_audio_frame);
        // Moving from an optional leaves it engaged with an emptied frame, so it has to be reset
        // explicitly.
        current_audio_frame.reset();
        queued_audio.swap(audio_frames);
    }
    {
        std::scoped_lock frames_lock{video_frames_mutex};
        dropped_video = std::move(current_video_frame);
        current_video_frame.reset();
        queued_video.swap(video_frames);
    }
    // Blocks go back in a fixed order: the sound and picture the game last received, then the free
    // buffers, then the frames never handed out.
    dropped_audio.reset();
    dropped_video.reset();
    video_buffers.Clear();
    audio_buffers.Clear();
    audio_packets.Clear();
    video_packets.Clear();
    queued_audio.clear();
    queued_video.clear();

    std::scoped_lock clock_lock{clock_mutex};
    last_audio_time_stamp.reset();
    last_audio_pass = 0;
    last_audio_delivery.reset();
    playback_start.reset();
    pause_time = {};
    paused_duration = {};
    is_paused.exchange(false);
    // Cleared so that the next playback's decoders wait for packets instead of taking their empty
    // queues for the end of the movie.
    is_eof.exchange(false);
}

void AvPlayerSource::Pause() {
    std::scoped_lock lock{clock_mutex};
    // The moment is stored before the flag is set, both under the clock's lock, so
    // PlaybackPosition never pairs a new pause with an old time. The worker threads are not
    // paused; they run on until their queues and buffers are used up.
    pause_time = now();
    is_paused.exchange(true);
}

void AvPlayerSource::Resume() {
    std::scoped_lock lock{clock_mutex};
    // Only a resume that ends a pause counts. A pause at 10 s resumed at 14 s adds 4 s, which
    // PlaybackPosition subtracts from the elapsed time.
    if (is_paused.exchange(false)) {
        paused_duration += now() - pause_time;
    }
}

// ---- The demultiplexer -----------------------------------------------------------------------------

void AvPlayerSource::DemuxerThread(std::stop_token stop, Selection selection) {
    Common::SetCurrentThreadName("Quillon:AvDemuxer");
    LOG_INFO(kLogClass, "Demuxer Thread started");
    u32 pass = 0;
    while (!stop.stop_requested()) {
        // Reads on while a played stream's queue is below its bound; with both played, while either is.
        const bool audio_full = audio_packets.Size() >= kAudioPacketLimit;
        // With both streams played, reading goes on while either queue is short, so one may grow
        // past its limit. Stopping at the first full queue could starve the other decoder when the
        // file stores long runs of one kind.
        const bool full = selection.video ? video_packets.Size() >= kVideoPacketLimit && (!selection.audio || audio_full)
                                          : audio_full;
        if (full) {
            // The queues do not signal when they have room, so the thread polls. The short sleep
            // also bounds how long a stop request goes unnoticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        AVPacketPtr packet{av_packet_alloc()};
        const int read = av_read_frame(format_context.get(), packet.get());
        if (read >= 0) {
            // The decoder hands the pass on to the frames it makes from the packet.
            packet->opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(pass));
            // Packets of streams that are not played match neither branch and are freed when the
            // pointer goes out of scope.
            if (selection.video && packet->stream_index == *selection.video) {
                video_packets.Push(std::move(packet));
                // The push comes first, so a woken decoder finds the packet when it checks its
                // condition.
                video_packets_cv.Notify();
            } else if (selection.audio && packet->stream_index == *selection.audio) {
                audio_packets.Push(std::move(packet));
                audio_packets_cv.Notify();
            }
            continue;
        }
        // A read error ends the thread with OnError alone; is_eof stays unset and OnEOF is not
        // called.
        if (read != AVERROR_EOF) {
            LOG_ERROR(kLogClass, "Could not read AV frame: error = {}", read);
            callback.OnError();
            return;
        }
        if (!is_looping) {
            LOG_INFO(kLogClass, "EOF reached in demuxer. Exiting.");
            break;
        }
        LOG_INFO(kLogClass, "EOF reached in demuxer. Looping the source...");
        callback.OnWarning(AvPlayerWarningLooped);
        avio_seek(format_context->pb, 0, SEEK_SET);
        for (const std::optional<s32>& index : {selection.video, selection.audio}) {
            if (index) {
                SeekToStart(*index);
            }
        }
        // Published only after the rewind. Packets read from here on carry the new number, and the
        // wall clock in PlaybackPosition may now move into this pass. The decoders are not
        // flushed, so frames of the old pass can still follow and keep their old number.
        passes_read.store(++pass);
    }

    // Must be set before the notifications: a decoder woken with an empty queue checks this flag
    // to know that it is done.
    is_eof.exchange(true);
    for (EventCV* event : {&video_packets_cv, &audio_packets_cv, &video_buffers_cv, &audio_buffers_cv}) {
        event->Notify();
    }
    // The decoders drain their packets and what their decoders hold back; a stop ends them first.
    for (int running = running_decoders.load(); running != 0; running = running_decoders.load()) {
        // Returns when the count differs from the value just read, and the loop then looks again.
        // OnEOF is therefore reported only after both decoders have delivered their last frames or
        // given up.
        running_decoders.wait(running);
    }
    callback.OnEOF();
    LOG_INFO(kLogClass, "Demuxer Thread exited normally");
}

// ---- The decoders ----------------------------------------------------------------------------------

void AvPlayerSource::VideoDecoderThread(std::stop_token stop, Decoder decoder) {
    DecoderThread(stop, decoder);
}

void AvPlayerSource::AudioDecoderThread(std::stop_token stop, Decoder decoder) {
    DecoderThread(stop, decoder);
}

// The common body of both decoder threads: takes one packet at a time, feeds it to the codec and
// delivers everything that comes out. For a stream that is not played no packets arrive, so the
// thread waits for the end of the file and leaves.
void AvPlayerSource::DecoderThread(std::stop_token stop, const Decoder& decoder) {
    Common::SetCurrentThreadName(decoder.thread_name);
    LOG_INFO(kLogClass, "{} Decoder Thread started", decoder.is_video ? "Video" : "Audio");
    struct Ended {
        std::atomic<int>& running;
        // Runs on every way out of the thread, errors included; a missed decrement would leave the
        // demultiplexer waiting for good.
        ~Ended() {
            running.fetch_sub(1);
            running.notify_all();
        }
    } ended{running_decoders};

    AVFramePtr decoded{av_frame_alloc()};
    // Ends only when the file is read and the queue is empty, so packets queued before the end are
    // still decoded.
    while (!is_eof || decoder.packets.Size() != 0) {
        if (stop.stop_requested()) {
            break;
        }
        if (decoder.packets.Size() == 0) {
            decoder.packets_cv.Wait(stop, [&] { return decoder.packets.Size() != 0 || is_eof; });
            continue;
        }
        // While this thread runs it is the only one that takes packets from its queue, so after
        // the size check above the result always holds a packet.
        const std::optional<AVPacketPtr> packet = decoder.packets.Pop();
        // The codec copies this value into the frames it makes from the packet. The pass number
        // thus survives reordering: a picture read in pass 0 but released after pass 1 has begun
        // is still placed in pass 0.
        decoder.context->reordered_opaque = static_cast<s64>(reinterpret_cast<uintptr_t>((*packet)->opaque));
        const int sent = avcodec_send_packet(decoder.context, packet->get());
        if (sent == AVERROR(EAGAIN)) {
            continue;
        }
        if (sent < 0) {
            LOG_ERROR(kLogClass, "Could not send packet to the {} codec. Error = {}", decoder.kind,
                      AvErrorText(sent));
            callback.OnError();
            return;
        }
        // Emptying the codec after each packet is what makes room for the next one to be accepted.
        if (!ReceiveFrames(stop, decoder, *decoded)) {
            return;
        }
    }
    // At the end of the movie the decoder gives up the pictures it held back for reordering.
    if (!stop.stop_requested() && decoder.context != nullptr) {
        // A null packet tells the codec that no more input follows, and it then releases its
        // delayed frames until it reports the end. The context is null for a stream that is not
        // played, so that case skips this.
        avcodec_send_packet(decoder.context, nullptr);
        if (!ReceiveFrames(stop, decoder, *decoded)) {
            return;
        }
    }
    LOG_INFO(kLogClass, "{} Decoder Thread exited normally", decoder.is_video ? "Video" : "Audio");
}

// Returns true when the codec wants more input or is drained, and false when the thread should end
// because of a stop request or an error. Errors are reported here, so the caller does not repeat
// them.
bool AvPlayerSource::ReceiveFrames(std::stop_token stop, const Decoder& decoder, AVFrame& decoded) {
    for (;;) {
        // A decoder never runs ahead of the game by more than its buffers.
        if (!decoder.buffers_cv.Wait(stop, [&] { return decoder.buffers.Size() != 0; })) {
            return false;
        }
        // A free buffer is secured before the codec is asked, so each frame taken out of it has a
        // place to go.
        const int received = avcodec_receive_frame(decoder.context, &decoded);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            LOG_ERROR(kLogClass, "Could not receive frame from the {} codec. Error = {}", decoder.kind,
                      AvErrorText(received));
            callback.OnError();
            return false;
        }
        // Only this decoder takes buffers from its pool while it runs; others just add to it. The
        // pool found non-empty above therefore still holds one.
        GuestBuffer buffer = std::move(*decoder.buffers.Pop());
        const bool delivered = decoder.is_video
                                   ? DeliverVideoFrame(decoded, std::move(buffer), decoder)
                                   : DeliverAudioFrame(decoded, std::move(buffer), decoder);
        // The same frame object is reused for the next picture, so its references to the codec's
        // data are dropped as soon as the copy is made.
        av_frame_unref(&decoded);
        // False means that a conversion failed and ends the thread. A frame dropped for its size
        // counts as delivered, so playback goes on without it.
        if (!delivered) {
            callback.OnError();
            return false;
        }
    }
}

bool AvPlayerSource::DeliverVideoFrame(const AVFrame& decoded, GuestBuffer buffer, const Decoder& decoder) {
    AVFramePtr converted;
    if (decoded.format != AV_PIX_FMT_NV12) {
        converted = ConvertVideoFrame(decoded);
        if (!converted) {
            // Each path that makes no frame returns its buffer; otherwise the pool would shrink
            // until the decoder waited forever. No notification is needed, as the thread that
            // waits on the pool is this one.
            video_buffers.Push(std::move(buffer));
            return false;
        }
    }
    const AVFrame& picture = converted ? *converted : decoded;
    const u64 size = Videodec::NV12Size(static_cast<u32>(picture.width), static_cast<u32>(picture.height));
    // Buffers are sized once, from the dimensions known at Start. If a stream opened at 1280x720
    // switches to 1920x1080, the larger pictures no longer fit and are dropped instead of
    // overrunning the block.
    if (size > buffer.GetSize()) {
        LOG_ERROR(kLogClass, "Dropping a {}x{} picture: its {} bytes do not fit the {}-byte frame buffer",
                  picture.width, picture.height, size, buffer.GetSize());
        video_buffers.Push(std::move(buffer));
        return true;
    }
    Frame frame = PrepareVideoFrame(std::move(buffer), picture, TimeStampMillis(decoded, decoder));
    frame.pass = static_cast<u32>(decoded.reordered_opaque);
    // The pixels are already copied at this point, so a game thread fetching a picture waits only
    // for the push.
    std::scoped_lock lock{video_frames_mutex};
    video_frames.push_back(std::move(frame));
    return true;
}

bool AvPlayerSource::DeliverAudioFrame(const AVFrame& decoded, GuestBuffer buffer, const Decoder& decoder) {
    AVFramePtr converted;
    // The game receives interleaved 16-bit samples. FFmpeg's own AAC decoder produces planar
    // floats, so its output goes through the conversion.
    if (decoded.format != AV_SAMPLE_FMT_S16) {
        converted = ConvertAudioFrame(decoded);
        if (!converted) {
            audio_buffers.Push(std::move(buffer));
            return false;
        }
    }
    const AVFrame& block = converted ? *converted : decoded;
    // Two bytes per sample and channel: a stereo block of 1024 samples takes 2 * 1024 * 2 = 4096
    // bytes.
    const u64 size = static_cast<u64>(block.ch_layout.nb_channels) * static_cast<u64>(block.nb_samples) * 2;
    if (size > buffer.GetSize()) {
        LOG_ERROR(kLogClass, "Dropping a sound block of {} bytes: it does not fit the {}-byte buffer", size,
                  buffer.GetSize());
        audio_buffers.Push(std::move(buffer));
        return true;
    }
    Frame frame = PrepareAudioFrame(std::move(buffer), block, TimeStampMillis(decoded, decoder));
    frame.pass = static_cast<u32>(decoded.reordered_opaque);
    std::scoped_lock lock{audio_frames_mutex};
    audio_frames.push_back(std::move(frame));
    return true;
}

AvPlayerSource::AVFramePtr AvPlayerSource::ConvertVideoFrame(const AVFrame& frame) {
    AVFramePtr nv12{av_frame_alloc()};
    av_frame_copy_props(nv12.get(), &frame);
    nv12->pkt_dts = frame.pkt_dts > 0 ? frame.pkt_dts : 0;
    nv12->width = frame.width;
    nv12->height = frame.height;
    nv12->format = AV_PIX_FMT_NV12;
    // Allocates the planes from the size and format set above, so those must come first.
    if (av_frame_get_buffer(nv12.get(), 0) < 0) {
        LOG_ERROR(kLogClass, "Could not convert to NV12: {}", AvErrorText(AVERROR(ENOMEM)));
        return {};
    }
    // Made from the first picture and kept while the pictures keep their size and format.
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                      AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    // The cached-context call either returns the scaler it was given or frees it and makes
    // another. Ownership is released to it for that reason, and whatever it returns is stored
    // again.
    if (!scaler) {
        LOG_ERROR(kLogClass, "Could not convert to NV12: {}", AvErrorText(AVERROR(EINVAL)));
        return {};
    }
    const int scaled = sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, nv12->data,
                                 nv12->linesize);
    if (scaled < 0) {
        LOG_ERROR(kLogClass, "Could not convert to NV12: {}", AvErrorText(scaled));
        return {};
    }
    return nv12;
}

// Changes only the sample format; the channel layout and the rate are the same on both sides. The
// output frame gets no buffer here, because swr_convert_frame allocates one from the layout, rate
// and format set on it.
AvPlayerSource::AVFramePtr AvPlayerSource::ConvertAudioFrame(const AVFrame& frame) {
    AVFramePtr pcm{av_frame_alloc()};
    av_frame_copy_props(pcm.get(), &frame);
    pcm->pkt_dts = frame.pkt_dts > 0 ? frame.pkt_dts : 0;
    av_channel_layout_copy(&pcm->ch_layout, &frame.ch_layout);
    pcm->sample_rate = frame.sample_rate;
    pcm->format = AV_SAMPLE_FMT_S16;
    if (!resampler) {
        SwrContext* context = nullptr;
        // This FFmpeg takes the layouts without const; it only reads them.
        AVChannelLayout* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
        int made = swr_alloc_set_opts2(&context, layout, AV_SAMPLE_FMT_S16, frame.sample_rate,
                                       layout, static_cast<AVSampleFormat>(frame.format),
                                       frame.sample_rate, 0, nullptr);
        // Stored before the result is checked, so the context is owned on the error path too. The
        // reset below then discards a resampler that could not be initialised, and the next call
        // would not take it for a usable one.
        resampler.reset(context);
        if (made >= 0) {
            made = swr_init(resampler.get());
        }
        if (made < 0) {
            resampler.reset();
            LOG_ERROR(kLogClass, "{}", AvErrorText(made));
            return {};
        }
    }
    const int converted = swr_convert_frame(resampler.get(), pcm.get(), &frame);
    if (converted < 0) {
        LOG_ERROR(kLogClass, "{}", AvErrorText(converted));
        return {};
    }
    return pcm;
}

// Uses the first stamp that is set: FFmpeg's best estimate, then the presentation time, then the
// packet's decoding time. If none is set the value is still AV_NOPTS_VALUE, which is negative and
// gives 0.
u64 AvPlayerSource::TimeStampMillis(const AVFrame& frame, const Decoder& decoder) {
    s64 stamp = frame.best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE) {
        stamp = frame.pts;
    }
    if (stamp == AV_NOPTS_VALUE) {
        stamp = frame.pkt_dts;
    }
    const AVRational time_base{decoder.time_base_num, decoder.time_base_den};
    if (stamp < 0 || time_base.den <= 0) {
        return 0;
    }
    // For example, a stamp of 3003 in units of 1/30000 second is 100.1 ms and becomes 100.
    const s64 millis = av_rescale_q(stamp, time_base, AVRational{1, 1000});
    return millis > 0 ? static_cast<u64>(millis) : 0;
}

// Copies the picture into the game's texture memory and describes it. DeliverVideoFrame has
// already checked that the picture fits the buffer.
Frame AvPlayerSource::PrepareVideoFrame(GuestBuffer buffer, const AVFrame& frame, u64 time_stamp) {
    const u32 width = static_cast<u32>(frame.width);
    const u32 height = static_cast<u32>(frame.height);
    const u64 pitch = Videodec::NV12Pitch(width);
    const u64 size = Videodec::NV12Size(width, height);
    Videodec::CopyNV12Data(buffer.GetBuffer(), buffer.GetSize(), frame);
    // The GPU side refreshes its copies of the buffer before the game can hand it to a draw.
    Common::Singleton<Core::MemoryManager>::Instance()->InvalidateMemory(
        reinterpret_cast<u64>(buffer.GetBuffer()), size);

    AvPlayerFrameInfoEx info{};
    info.data = buffer.GetBuffer();
    info.time_stamp = time_stamp;
    AvPlayerVideoEx& video = info.details.video;
    video.width = AlignUp(width, 16);
    video.height = AlignUp(height, 16);
    const AVRational aspect = frame.sample_aspect_ratio;
    // This is the shape of a single pixel, not of the picture: 1:1 gives 1.0, and FFmpeg's 0/1 for
    // "unknown" gives 0.0.
    video.aspect_ratio = aspect.den != 0 ? static_cast<f32>(static_cast<f64>(aspect.num) / aspect.den) : 0.0f;
    video.crop_left = static_cast<u32>(frame.crop_left);
    // The cropping hides the padding as well as what the stream itself crops. A 1080-line picture
    // is reported 1088 high, so crop_bottom is 8 plus the stream's own value; on the right the
    // padding is counted from the pitch.
    video.crop_right = static_cast<u32>(pitch - width + frame.crop_right);
    video.crop_top = static_cast<u32>(frame.crop_top);
    video.crop_bottom = static_cast<u32>(video.height - height + frame.crop_bottom);
    video.pitch = static_cast<u32>(pitch);
    video.luma_bit_depth = 8;
    video.chroma_bit_depth = 8;
    // Moving the buffer does not move the block, so the data pointer already stored in the record
    // stays correct.
    return Frame{std::move(buffer), info};
}

Frame AvPlayerSource::PrepareAudioFrame(GuestBuffer buffer, const AVFrame& frame, u64 time_stamp) {
    const u32 channels = static_cast<u32>(frame.ch_layout.nb_channels);
    const u32 size = channels * static_cast<u32>(frame.nb_samples) * 2;
    // Packed samples have all channels interleaved in the first plane, so a single copy takes the
    // whole block. Its size was checked against the buffer by DeliverAudioFrame.
    std::memcpy(buffer.GetBuffer(), frame.data[0], size);

    AvPlayerFrameInfoEx info{};
    info.data = buffer.GetBuffer();
    info.time_stamp = time_stamp;
    info.details.audio.channel_count = static_cast<u16>(channels);
    info.details.audio.sample_rate = static_cast<u32>(frame.sample_rate);
    info.details.audio.size = size;
    return Frame{std::move(buffer), info};
}

// ---- Hand-over to the game -------------------------------------------------------------------------

u64 AvPlayerSource::PassStart(u32 pass) const {
    // Where a pass begins on a timeline that runs on across loops: with a 60000 ms movie, pass 2
    // starts at 120000. Widening before the multiplication avoids a 32-bit overflow.
    return static_cast<u64>(pass) * duration;
}

// Hands the oldest queued frame to the game if it is due, and returns the previous frame's buffer
// to the decoder. The pointer the game got last time is thus valid until the next successful fetch
// of the same kind; a call that returns nothing leaves it alone.
std::optional<AvPlayerSource::Handed> AvPlayerSource::HandOver(FrameLane lane, u64 not_after) {
    std::optional<GuestBuffer> returned;
    Handed handed;
    {
        std::scoped_lock lock{lane.frames_mutex};
        if (lane.frames.empty()) {
            return std::nullopt;
        }
        const Frame& front = lane.frames.front();
        // In a 60000 ms movie, a picture stamped 40 in pass 1 is due at 60040, so at position
        // 60030 it stays queued. Without the pass offset it would look long overdue and be shown
        // before the end of pass 0.
        if (PassStart(front.pass) + front.info.time_stamp > not_after) {
            return std::nullopt;
        }
        if (lane.current) {
            returned.emplace(std::move(lane.current->buffer));
        }
        lane.current.emplace(std::move(lane.frames.front()));
        lane.frames.pop_front();
        // The record is copied while the lock is held, because a stop on another thread may take
        // the current frame away right afterwards.
        handed = {lane.current->info, lane.current->pass};
    }
    if (returned) {
        // Done after the frame lock is released, so the pool's lock and the event's lock are never
        // taken inside it. The notification wakes a decoder that had run out of buffers.
        lane.buffers.Push(std::move(*returned));
        lane.buffers_cv.Notify();
    }
    return handed;
}

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    if (!IsActive() || is_paused) {
        return false;
    }
    u64 not_after = std::numeric_limits<u64>::max();
    // In the default mode a picture waits until the playback clock reaches it; in other modes the
    // next decoded picture is handed out at once. If several are due, each call still returns just
    // the oldest.
    if (callback.GetSyncMode() == AvPlayerAvSyncMode::Default) {
        const Position position = PlaybackPosition();
        not_after = PassStart(position.pass) + position.millis;
    }
    const std::optional<Handed> handed =
        HandOver({video_frames_mutex, video_frames, current_video_frame, video_buffers, video_buffers_cv}, not_after);
    if (!handed) {
        return false;
    }
    video_info = handed->info;
    return true;
}

// Fetches through the extended form, so it consumes a picture in the same way, and copies what the
// smaller record can hold. Pitch and cropping are not passed on.
bool AvPlayerSource::GetVideoData(AvPlayerFrameInfo& video_info) {
    AvPlayerFrameInfoEx info{};
    if (!GetVideoData(info)) {
        return false;
    }
    video_info = {};
    video_info.data = info.data;
    video_info.time_stamp = info.time_stamp;
    video_info.details.video.width = info.details.video.width;
    video_info.details.video.height = info.details.video.height;
    video_info.details.video.aspect_ratio = info.details.video.aspect_ratio;
    return true;
}

bool AvPlayerSource::GetAudioData(AvPlayerFrameInfo& audio_info) {
    if (!IsActive() || is_paused) {
        return false;
    }
    // Sound is handed out as soon as it is decoded: it drives the clock.
    const std::optional<Handed> handed =
        HandOver({audio_frames_mutex, audio_frames, current_audio_frame, audio_buffers, audio_buffers_cv},
                 std::numeric_limits<u64>::max());
    if (!handed) {
        return false;
    }
    const AvPlayerFrameInfoEx* const info = &handed->info;
    {
        // Each delivered block becomes the clock's new origin. Time is counted from this delivery
        // on, so pauses that ended before it must no longer be subtracted.
        std::scoped_lock lock{clock_mutex};
        last_audio_time_stamp = info->time_stamp;
        last_audio_pass = handed->pass;
        last_audio_delivery = now();
        paused_duration = {};
    }
    audio_info = {};
    audio_info.data = info->data;
    audio_info.time_stamp = info->time_stamp;
    audio_info.details.audio.channel_count = info->details.audio.channel_count;
    audio_info.details.audio.sample_rate = info->details.audio.sample_rate;
    audio_info.details.audio.size = info->details.audio.size;
    return true;
}

// Playback counts as active while anything may still reach the game: the file is not fully read, a
// decoder is running, or packets or frames are queued. The frame the game already holds does not
// count.
bool AvPlayerSource::IsActive() {
    if (!is_eof || running_decoders.load() != 0 || audio_packets.Size() != 0 || video_packets.Size() != 0) {
        return true;
    }
    // Both mutexes are taken together by scoped_lock, which avoids a deadlock whatever order other
    // code takes them in.
    std::scoped_lock lock{video_frames_mutex, audio_frames_mutex};
    return !video_frames.empty() || !audio_frames.empty();
}

u64 AvPlayerSource::CurrentTime() {
    // Time within the current pass, so it starts again near 0 when a looping movie begins anew.
    return PlaybackPosition().millis;
}

AvPlayerSource::Position AvPlayerSource::PlaybackPosition() {
    // Asked before the clock's lock is taken, since it locks the frame queues; this way the two
    // kinds of lock are never nested.
    const bool active = IsActive();
    std::scoped_lock lock{clock_mutex};
    if (!playback_start) {
        return {0, 0};
    }
    if (!active) {
        // After the last frame the clock rests at the movie's length in the last pass read.
        return {passes_read.load(), duration};
    }
    // During a pause the time stands still at the moment the pause began.
    const Clock::time_point at = is_paused ? pause_time : now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    if (clock_follows_audio) {
        // With sound, the position is the last block's stamp plus the time since its delivery: a
        // block stamped 5000 ms and fetched 300 ms ago gives 5300. If the game stops fetching
        // sound, the clock still runs on from that block.
        const nanoseconds since_delivery = last_audio_delivery ? at - *last_audio_delivery : nanoseconds{0};
        // Before the first block a pause would count backwards: the clock stands at 0 instead.
        const nanoseconds elapsed = std::max(since_delivery - paused_duration, nanoseconds{0});
        return {last_audio_pass,
                last_audio_time_stamp.value_or(0) + static_cast<u64>(duration_cast<milliseconds>(elapsed).count())};
    }
    const nanoseconds elapsed = at - (*playback_start + paused_duration);
    // Also catches a negative difference, which the cast to an unsigned count below would turn
    // into a huge position.
    if (elapsed < milliseconds{1}) {
        return {0, 0};
    }
    const u64 millis = static_cast<u64>(duration_cast<milliseconds>(elapsed).count());
    // Without a known length there is nothing to divide by, so the time simply counts on in pass
    // 0.
    if (duration == 0) {
        return {0, millis};
    }
    // Each pass runs the movie's length on the wall clock, and the clock never runs into a pass the
    // demultiplexer has not begun: without looping it stops at the movie's length.
    const u32 pass = static_cast<u32>(std::min<u64>(millis / duration, passes_read.load()));
    // With a 60000 ms movie and 130000 ms elapsed, two completed rewinds give pass 2 at 10000.
    // After only one rewind the pass is capped at 1, and the remaining 70000 is cut to 60000, the
    // end of that pass.
    return {pass, std::min(millis - PassStart(pass), duration)};
}

} // namespace Libraries::AvPlayer
