/*
 * Encodes small synthetic movies for tests and decodes movie files back into pictures and sound to
 * compare against. Writing opens an encoder per track, then repeatedly advances the track that is
 * furthest behind, filling a frame, encoding it and passing the packets to one shared muxer.
 * Reading sends packets to the chosen streams' decoders, converts the frames to NV12 or
 * interleaved 16-bit sound, and hands them to a visitor with a millisecond stamp. The reference
 * decoder is such a visitor that copies everything into memory. Failures that are checked surface
 * as exceptions, and smart pointers release the FFmpeg objects on the way out.
 */
#include "tests/support/movie_file.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orvex::movie {

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error("movie file: " + what);
    }
}

// FFmpeg reports failure as a negative number; zero and positive results pass, since some calls
// return a count.
void CheckAv(int result, const std::string& what) {
    if (result < 0) {
        char text[64] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error("movie file: " + what + ": " + text);
    }
}

// FFmpeg's free functions take the address of a pointer and null it, so the deleters pass the
// address of their own by-value parameter.
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeSws {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FreeSwr {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;

// ---- Writing ---------------------------------------------------------------------------------------

// One track being encoded: its encoder, its stream and the next frame to send.
struct Encoder {
    CodecPtr context;
    // Belongs to the muxer, so it must not be used after the muxer is freed.
    AVStream* stream = nullptr;
    FramePtr frame;
    int64_t next_pts = 0;  // in the encoder's time base
    // First position past the end of the track, in the same unit as next_pts: pictures for video,
    // samples for sound.
    int64_t end_pts = 0;
    bool is_video = false;
    int picture = 0;
    // Borrowed from the caller of WriteMovie, so the spec must stay alive while the track is being
    // encoded.
    const MovieSpec* spec = nullptr;
};

// Lets the movie's own painter fill the planes if it has one, else draws a pattern that shifts
// with the picture number, so that neighbouring pictures differ.
void FillPicture(AVFrame& frame, int index, const MovieSpec& spec) {
    if (spec.paint) {
        spec.paint(index, PicturePlanes{frame.width,
                                        frame.height,
                                        {frame.data[0], frame.data[1], frame.data[2]},
                                        {frame.linesize[0], frame.linesize[1], frame.linesize[2]}});
        return;
    }
    for (int y = 0; y < frame.height; ++y) {
        // Rows are linesize bytes apart, which may be more than the width because of padding.
        uint8_t* row = frame.data[0] + y * frame.linesize[0];
        for (int x = 0; x < frame.width; ++x) {
            // The cast wraps the sum modulo 256. At x = 16, y = 0 in picture 1 it is 48 + 0 + 5 +
            // 16 = 69.
            row[x] = static_cast<uint8_t>(x * 3 + y * 2 + index * 5 + ((x ^ y) & 16));
        }
    }
    // In YUV 4:2:0 one chroma sample covers two by two pixels, so both chroma planes have half the
    // width and half the height.
    for (int y = 0; y < frame.height / 2; ++y) {
        for (int x = 0; x < frame.width / 2; ++x) {
            frame.data[1][y * frame.linesize[1] + x] = static_cast<uint8_t>(128 + x - index * 3);
            frame.data[2][y * frame.linesize[2] + x] = static_cast<uint8_t>(64 + y + index * 7);
        }
    }
}

// The movie's own sound function when it has one, else a tone whose pitch differs per channel, in
// whatever sample format the encoder takes.
void FillSound(AVFrame& frame, int64_t first_sample, const MovieSpec& spec) {
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format));
    for (int i = 0; i < frame.nb_samples; ++i) {
        // Time counts from the start of the track, not of the frame, so the wave continues without
        // a jump from one frame to the next.
        const double t = static_cast<double>(first_sample + i) / frame.sample_rate;
        for (int c = 0; c < channels; ++c) {
            // The default gives channel 0 a tone of 330 Hz and channel 1 one of 440 Hz, at 0.4 of
            // full scale.
            const double value = spec.sound ? spec.sound(c, t) : 0.4 * std::sin(2 * M_PI * (330.0 + 110.0 * c) * t);
            const int plane = planar ? c : 0;
            // Planar formats have a plane per channel, interleaved ones put all channels in plane
            // 0. Sample 5 of channel 1 in stereo is slot 5 of plane 1, or slot 11 of plane 0.
            const int slot = planar ? i : i * channels + c;
            switch (frame.format) {
            case AV_SAMPLE_FMT_FLTP:
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float*>(frame.data[plane])[slot] = static_cast<float>(value);
                break;
            case AV_SAMPLE_FMT_S16P:
            case AV_SAMPLE_FMT_S16:
                // Full scale is 1.0, so a sound function has to stay within -1 to 1 for the
                // integer formats.
                reinterpret_cast<int16_t*>(frame.data[plane])[slot] = static_cast<int16_t>(value * 32767);
                break;
            case AV_SAMPLE_FMT_S32P:
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<int32_t*>(frame.data[plane])[slot] = static_cast<int32_t>(value * 2147483647.0);
                break;
            default:
                Check(false, "unexpected encoder sample format");
            }
        }
    }
}

void SetLanguage(AVStream* stream, const std::string& language) {
    if (!language.empty()) {
        av_dict_set(&stream->metadata, "language", language.c_str(), 0);
    }
}

// The context must be fully set up before avcodec_open2. The stream's parameters are copied after
// it, because opening is what produces the codec's header data.
Encoder OpenVideo(AVFormatContext* muxer, const VideoTrack& track, const MovieSpec& spec) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    Check(codec != nullptr, "libavcodec has no libx264 encoder");
    Encoder encoder;
    encoder.is_video = true;
    encoder.context.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder.context.get();
    c->width = track.width;
    c->height = track.height;
    // One tick per picture, so a picture's timestamp is simply its number.
    c->time_base = {1, spec.fps};
    c->framerate = {spec.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->sample_aspect_ratio = {track.sample_aspect_num, track.sample_aspect_den};
    c->gop_size = 12;
    // With B-frames the packets leave the encoder in another order than the pictures are shown,
    // which exercises reordering in a reader.
    c->max_b_frames = track.b_frames ? 2 : 0;
    c->thread_count = 1;
    // Formats such as MP4 keep the codec headers once in the file header instead of in the
    // packets, and the encoder has to know that before it is opened.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    CheckAv(avcodec_open2(c, codec, nullptr), "cannot open libx264");
    encoder.stream = avformat_new_stream(muxer, nullptr);
    CheckAv(avcodec_parameters_from_context(encoder.stream->codecpar, c), "video parameters");
    // Only a request: writing the file header may choose another time base, which is why
    // WritePackets rescales.
    encoder.stream->time_base = c->time_base;
    encoder.stream->sample_aspect_ratio = c->sample_aspect_ratio;
    SetLanguage(encoder.stream, track.language);
    encoder.frame.reset(av_frame_alloc());
    encoder.frame->format = c->pix_fmt;
    encoder.frame->width = c->width;
    encoder.frame->height = c->height;
    // The buffer's size follows from format, width and height, so these are set first.
    CheckAv(av_frame_get_buffer(encoder.frame.get(), 0), "picture buffer");
    encoder.end_pts = spec.frames;
    encoder.spec = &spec;
    return encoder;
}

// Follows the same order as the video track, but the time base is one sample, so timestamps count
// samples.
Encoder OpenAudio(AVFormatContext* muxer, const AudioTrack& track, const MovieSpec& spec) {
    const bool aac = track.codec == AudioCodec::Aac;
    const AVCodec* codec = aac ? avcodec_find_encoder(AV_CODEC_ID_AAC) : avcodec_find_encoder_by_name("libmp3lame");
    Check(codec != nullptr, aac ? "libavcodec has no AAC encoder" : "libavcodec has no libmp3lame encoder");
    Encoder encoder;
    encoder.context.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder.context.get();
    c->sample_rate = track.sample_rate;
    // Takes the first format the encoder lists; FillSound adapts to float, 16-bit and 32-bit
    // samples, planar or interleaved.
    c->sample_fmt = codec->sample_fmts[0];
    c->bit_rate = 128000;
    c->time_base = {1, track.sample_rate};
    av_channel_layout_default(&c->ch_layout, track.channels);
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    CheckAv(avcodec_open2(c, codec, nullptr), "cannot open the audio encoder");
    encoder.stream = avformat_new_stream(muxer, nullptr);
    CheckAv(avcodec_parameters_from_context(encoder.stream->codecpar, c), "audio parameters");
    // Wipes the decoder configuration in the stream's copy alone. The encoder still works
    // normally, so the packets are ordinary while the file describes them wrongly. Without such
    // data nothing is changed.
    if (track.unplayable && encoder.stream->codecpar->extradata != nullptr) {
        std::memset(encoder.stream->codecpar->extradata, 0, encoder.stream->codecpar->extradata_size);
    }
    encoder.stream->time_base = c->time_base;
    SetLanguage(encoder.stream, track.language);
    encoder.frame.reset(av_frame_alloc());
    encoder.frame->format = c->sample_fmt;
    // The encoder sets frame_size when it is opened, so this cannot move above avcodec_open2.
    encoder.frame->nb_samples = c->frame_size;
    encoder.frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&encoder.frame->ch_layout, &c->ch_layout);
    CheckAv(av_frame_get_buffer(encoder.frame.get(), 0), "sound buffer");
    // Makes the sound as long as the pictures, multiplying in 64 bits before dividing: 50 pictures
    // at 25 per second and 48000 Hz give 96000 samples, two seconds.
    encoder.end_pts = static_cast<int64_t>(spec.frames) * track.sample_rate / spec.fps;
    encoder.spec = &spec;
    return encoder;
}

// Takes packets until the encoder wants another frame or has been flushed. One frame may give no
// packet or several, so the count cannot be assumed.
void WritePackets(AVFormatContext* muxer, Encoder& encoder, AVPacket* packet) {
    for (;;) {
        const int received = avcodec_receive_packet(encoder.context.get(), packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        CheckAv(received, "encode");
        // Without a duration the muxer's edit list would end the track at the last picture's start.
        if (packet->duration == 0 && encoder.is_video) {
            // One encoder tick is one picture, so this has to happen before the rescaling below.
            packet->duration = 1;
        }
        // Converts from encoder ticks to the stream's. With 1/25 and 1/12800, timestamp 3 becomes
        // 1536.
        av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        // Takes over the packet's data and leaves the packet blank, so the loop can reuse it
        // without unreferencing it.
        CheckAv(av_interleaved_write_frame(muxer, packet), "write packet");
    }
}

// Sends the track's next frame, or the end of the track; false once it has ended.
bool EncodeNext(AVFormatContext* muxer, Encoder& encoder, AVPacket* packet) {
    AVCodecContext* c = encoder.context.get();
    // A null frame tells the encoder to give up the frames it still holds. It may be sent once, so
    // the caller must not come back after false.
    if (encoder.next_pts >= encoder.end_pts) {
        CheckAv(avcodec_send_frame(c, nullptr), "flush the encoder");
        WritePackets(muxer, encoder, packet);
        return false;
    }
    AVFrame& frame = *encoder.frame;
    // The encoder may still refer to the last frame's buffer; this gives the frame a buffer of its
    // own before it is painted over.
    CheckAv(av_frame_make_writable(&frame), "writable frame");
    if (encoder.is_video) {
        FillPicture(frame, encoder.picture++, *encoder.spec);
    } else {
        // The last frame may be short: 96000 samples in frames of 1024 are 93 full ones and a
        // final one of 768.
        frame.nb_samples = static_cast<int>(std::min<int64_t>(c->frame_size, encoder.end_pts - encoder.next_pts));
        FillSound(frame, encoder.next_pts, *encoder.spec);
    }
    frame.pts = encoder.next_pts;
    encoder.next_pts += encoder.is_video ? 1 : frame.nb_samples;
    CheckAv(avcodec_send_frame(c, &frame), "encode");
    WritePackets(muxer, encoder, packet);
    return true;
}

// Tracks count in different units, so they are compared in seconds.
double SecondsOf(const Encoder& encoder) {
    return static_cast<double>(encoder.next_pts) * av_q2d(encoder.context->time_base);
}

// ---- Reading ---------------------------------------------------------------------------------------

struct CloseInput {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// Zero stands for an unknown length, including AV_NOPTS_VALUE, which is negative.
uint64_t ToMillis(int64_t value, AVRational time_base) {
    if (value <= 0 || time_base.num <= 0 || time_base.den <= 0) {
        return 0;
    }
    const int64_t millis = av_rescale_q(value, time_base, AVRational{1, 1000});
    return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

// Tries the decoder's best estimate, then the frame's own timestamp, then that of its packet. If
// all are missing, the value is still negative and the stamp becomes 0.
uint64_t FrameMillis(const AVFrame& frame, AVRational time_base) {
    int64_t stamp = frame.best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE) {
        stamp = frame.pts;
    }
    if (stamp == AV_NOPTS_VALUE) {
        stamp = frame.pkt_dts;
    }
    if (stamp < 0 || time_base.den <= 0) {
        return 0;
    }
    // Rounds to the nearest millisecond: tick 1 at 1/24 second is 41.67 and becomes 42.
    const int64_t millis = av_rescale_q(stamp, time_base, AVRational{1, 1000});
    return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

// Expects a stream index that the caller has already checked against the number of streams.
CodecPtr OpenDecoder(AVFormatContext* input, int stream) {
    const AVCodecParameters* parameters = input->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    Check(codec != nullptr, "no decoder");
    CodecPtr context{avcodec_alloc_context3(codec)};
    CheckAv(avcodec_parameters_to_context(context.get(), parameters), "decoder parameters");
    CheckAv(avcodec_open2(context.get(), codec, nullptr), "open the decoder");
    return context;
}

// One decoded stream and what turns its frames into the player's formats.
struct Decoding {
    // Stays -1 for a stream that was not asked for, and the loops in DecodeMovie then pass it
    // over.
    int stream = -1;
    AVRational time_base{};
    CodecPtr context;
    std::unique_ptr<SwsContext, FreeSws> scaler;
    std::unique_ptr<SwrContext, FreeSwr> resampler;
};

// The visitor must copy what it wants to keep, since both the converted frame and the decoder's
// frame are released after the call.
void DeliverPicture(Decoding& d, const AVFrame& frame, const DecodeVisitor& visitor) {
    const uint64_t stamp = FrameMillis(frame, d.time_base);
    if (frame.format == AV_PIX_FMT_NV12) {
        visitor.picture(frame, stamp);
        return;
    }
    FramePtr nv12{av_frame_alloc()};
    // Carries over the properties that are not pixels, among them the sample aspect ratio that the
    // reference records.
    av_frame_copy_props(nv12.get(), &frame);
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = frame.width;
    nv12->height = frame.height;
    CheckAv(av_frame_get_buffer(nv12.get(), 0), "NV12 buffer");
    // sws_getCachedContext either returns the old context or frees it and makes a new one. The
    // pointer is therefore released first, or reset would free it a second time.
    d.scaler.reset(sws_getCachedContext(d.scaler.release(), frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                        AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    Check(d.scaler != nullptr, "NV12 conversion");
    CheckAv(sws_scale(d.scaler.get(), frame.data, frame.linesize, 0, frame.height, nv12->data, nv12->linesize),
            "NV12 conversion");
    visitor.picture(*nv12, stamp);
}

void DeliverSound(Decoding& d, const AVFrame& frame, const DecodeVisitor& visitor) {
    const uint64_t stamp = FrameMillis(frame, d.time_base);
    if (frame.format == AV_SAMPLE_FMT_S16) {
        visitor.sound(frame, stamp);
        return;
    }
    // Made from the first frame and kept. Layout and rate are the same on both sides, so only the
    // sample format changes; a later frame with another format makes swr_convert_frame fail.
    if (!d.resampler) {
        SwrContext* context = nullptr;
        // This FFmpeg takes the layouts without const; it only reads them.
        AVChannelLayout* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
        CheckAv(swr_alloc_set_opts2(&context, layout, AV_SAMPLE_FMT_S16, frame.sample_rate,
                                    layout, static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                    0, nullptr),
                "resampler");
        // Ownership is taken before swr_init, so the context is freed if that throws.
        d.resampler.reset(context);
        CheckAv(swr_init(context), "resampler");
    }
    FramePtr pcm{av_frame_alloc()};
    av_frame_copy_props(pcm.get(), &frame);
    av_channel_layout_copy(&pcm->ch_layout, &frame.ch_layout);
    pcm->sample_rate = frame.sample_rate;
    pcm->format = AV_SAMPLE_FMT_S16;
    // Allocates the output samples itself, for which layout, rate and format have to be set
    // beforehand.
    CheckAv(swr_convert_frame(d.resampler.get(), pcm.get(), &frame), "resample");
    visitor.sound(*pcm, stamp);
}

// Empties the decoder after each packet, as a packet may complete no frame or several. Returning
// is normal both when it needs more input and at its end.
void Drain(Decoding& d, AVFrame* frame, const DecodeVisitor& visitor, bool is_video) {
    for (;;) {
        const int received = avcodec_receive_frame(d.context.get(), frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        CheckAv(received, "decode");
        if (is_video) {
            DeliverPicture(d, *frame, visitor);
        } else {
            DeliverSound(d, *frame, visitor);
        }
        av_frame_unref(frame);
    }
}

} // namespace

void WriteMovie(const std::string& path, const MovieSpec& spec) {
    // The encoders report their statistics at the default level.
    if (av_log_get_level() > AV_LOG_ERROR) {
        // Applies to the whole process and stays in force afterwards; a level that is already
        // quieter is left alone.
        av_log_set_level(AV_LOG_ERROR);
    }
    const char* format = spec.container == Container::Mp4 ? "mp4" : "matroska";
    AVFormatContext* muxer = nullptr;
    CheckAv(avformat_alloc_output_context2(&muxer, nullptr, format, path.c_str()), "muxer");
    // Closes the output file and frees the muxer on success and on an exception alike. avio_closep
    // accepts a file that was never opened.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned{muxer, [](AVFormatContext* m) {
                                                                            avio_closep(&m->pb);
                                                                            avformat_free_context(m);
                                                                        }};
    // Declared after the muxer's owner, so the encoders are destroyed before the streams they
    // point to.
    std::vector<Encoder> encoders;
    for (const Track& track : spec.tracks) {
        if (const auto* video = std::get_if<VideoTrack>(&track)) {
            encoders.push_back(OpenVideo(muxer, *video, spec));
        } else {
            encoders.push_back(OpenAudio(muxer, std::get<AudioTrack>(track), spec));
        }
    }
    CheckAv(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), "open " + path);
    // The streams must all exist by now, since the header describes every track.
    CheckAv(avformat_write_header(muxer, nullptr), "header");
    PacketPtr packet{av_packet_alloc()};
    // The track furthest behind goes next, so the packets arrive in time order.
    std::vector<bool> open(encoders.size(), true);
    for (;;) {
        int next = -1;
        for (size_t i = 0; i < encoders.size(); ++i) {
            // On a tie the earlier track wins. With video at 25 per second and then sound in
            // frames of 1024 at 48000 Hz, the picture at 0 goes first, then sound at 0 and 0.021,
            // then the picture at 0.04, because sound has reached 0.043.
            if (open[i] && (next < 0 || SecondsOf(encoders[i]) < SecondsOf(encoders[next]))) {
                next = static_cast<int>(i);
            }
        }
        if (next < 0) {
            break;
        }
        // A track that reached its end is picked once more, to flush its encoder, and is closed by
        // the false that returns.
        open[next] = EncodeNext(muxer, encoders[next], packet.get());
    }
    // Writes out packets still queued for interleaving and completes the file, so it has to follow
    // the last flush.
    CheckAv(av_write_trailer(muxer), "trailer");
}

MovieSpec SimpleMovie(int width, int height, int frames, bool with_audio) {
    MovieSpec spec;
    spec.frames = frames;
    // This reference points into the vector and may dangle once another track is added, so the
    // video track is filled in before the sound track is appended.
    auto& video = std::get<VideoTrack>(spec.tracks.emplace_back(std::in_place_type<VideoTrack>));
    video.width = width;
    video.height = height;
    if (with_audio) {
        spec.tracks.emplace_back(std::in_place_type<AudioTrack>);
    }
    return spec;
}

void DecodeMovie(const std::string& path, int video_stream, int audio_stream, const DecodeVisitor& visitor) {
    AVFormatContext* opened = nullptr;
    CheckAv(avformat_open_input(&opened, path.c_str(), nullptr, nullptr), "open " + path);
    std::unique_ptr<AVFormatContext, CloseInput> input{opened};
    CheckAv(avformat_find_stream_info(opened, nullptr), "stream information");
    Decoding video, audio;
    for (auto [decoding, stream] : {std::pair{&video, video_stream}, std::pair{&audio, audio_stream}}) {
        // A negative index means the caller does not want that kind of stream.
        if (stream < 0) {
            continue;
        }
        Check(stream < static_cast<int>(opened->nb_streams), "no such stream");
        // Goes to the start of the stream. The result is ignored, so a file that cannot seek is
        // decoded from where it stands.
        avformat_seek_file(opened, stream, 0, 0, opened->streams[stream]->duration, 0);
        decoding->stream = stream;
        decoding->time_base = opened->streams[stream]->time_base;
        decoding->context = OpenDecoder(opened, stream);
    }
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    // Any negative result ends the loop, a read error as well as the end of the file.
    while (av_read_frame(opened, packet.get()) >= 0) {
        for (auto [decoding, is_video] : {std::pair{&video, true}, std::pair{&audio, false}}) {
            if (decoding->stream >= 0 && packet->stream_index == decoding->stream) {
                CheckAv(avcodec_send_packet(decoding->context.get(), packet.get()), "decode");
                Drain(*decoding, frame.get(), visitor, is_video);
            }
        }
        av_packet_unref(packet.get());
    }
    for (auto [decoding, is_video] : {std::pair{&video, true}, std::pair{&audio, false}}) {
        if (decoding->stream >= 0) {
            // A null packet makes the decoder hand out the frames it held back for reordering;
            // without it the last pictures would be missing. Video is flushed before sound, so the
            // final deliveries need not be in time order.
            avcodec_send_packet(decoding->context.get(), nullptr);
            Drain(*decoding, frame.get(), visitor, is_video);
        }
    }
}

MovieReference DecodeMovieReference(const std::string& path, int video_stream, int audio_stream) {
    MovieReference reference{};
    {
        // This inner scope closes the file again before DecodeMovie opens it for itself.
        AVFormatContext* opened = nullptr;
        CheckAv(avformat_open_input(&opened, path.c_str(), nullptr, nullptr), "open " + path);
        std::unique_ptr<AVFormatContext, CloseInput> input{opened};
        CheckAv(avformat_find_stream_info(opened, nullptr), "stream information");
        for (unsigned i = 0; i < opened->nb_streams; ++i) {
            uint64_t millis = ToMillis(opened->streams[i]->duration, opened->streams[i]->time_base);
            // A stream without a length of its own takes the container's, which is in
            // microseconds: 2000000 gives 2000 ms. The longest stream decides the result.
            if (millis == 0 && opened->duration > 0) {
                millis = static_cast<uint64_t>(opened->duration / 1000);
            }
            reference.duration_ms = std::max(reference.duration_ms, millis);
        }
    }
    DecodeVisitor visitor;
    visitor.picture = [&](const AVFrame& nv12, uint64_t stamp) {
        ReferencePicture picture{stamp, nv12.width, nv12.height, av_q2d(nv12.sample_aspect_ratio), {}, {}};
        for (int row = 0; row < nv12.height; ++row) {
            // Copies row by row to leave out the padding, so luma ends up as exactly width times
            // height bytes.
            const uint8_t* line = nv12.data[0] + row * nv12.linesize[0];
            picture.luma.insert(picture.luma.end(), line, line + nv12.width);
        }
        // NV12 has half as many chroma rows, but each is a full width of bytes because U and V
        // alternate. A 64 by 36 picture has 2304 luma and 1152 chroma bytes.
        for (int row = 0; row < nv12.height / 2; ++row) {
            const uint8_t* line = nv12.data[1] + row * nv12.linesize[1];
            picture.chroma.insert(picture.chroma.end(), line, line + nv12.width);
        }
        reference.pictures.push_back(std::move(picture));
    };
    visitor.sound = [&](const AVFrame& s16, uint64_t stamp) {
        const int channels = s16.ch_layout.nb_channels;
        const auto* samples = reinterpret_cast<const int16_t*>(s16.data[0]);
        // The samples are interleaved in the first plane, so the block holds channels times
        // nb_samples values: 1024 stereo samples are 2048 numbers.
        reference.sounds.push_back(
            {stamp, channels, s16.sample_rate, std::vector<int16_t>(samples, samples + channels * s16.nb_samples)});
    };
    DecodeMovie(path, video_stream, audio_stream, visitor);
    return reference;
}

} // namespace orvex::movie
