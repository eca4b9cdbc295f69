#include "ui/orvex_png.h"

#include <cstring>
#include <optional>

#include "common/io_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace OrvexPng {

namespace {

// The decoder's objects, freed together whatever the outcome.
struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    Decoder() {
        if (const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG)) {
            context = avcodec_alloc_context3(codec);
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool Ready() const {
        return context != nullptr && packet != nullptr && frame != nullptr;
    }
};

// The first picture of the file in `decoder.frame`.
bool DecodeFirstPicture(Decoder& decoder, const u8* data, u64 size) {
    // A picture too large to be taken is refused when its buffer is asked for, so a file that only
    // claims huge sides cannot make the decoder allocate them.
    decoder.context->max_pixels = static_cast<int64_t>(MaxSide) * MaxSide;
    if (avcodec_open2(decoder.context, decoder.context->codec, nullptr) != 0 ||
        av_new_packet(decoder.packet, static_cast<int>(size)) != 0) {
        return false;
    }
    std::memcpy(decoder.packet->data, data, size);
    return avcodec_send_packet(decoder.context, decoder.packet) == 0 &&
           avcodec_send_packet(decoder.context, nullptr) == 0 &&
           avcodec_receive_frame(decoder.context, decoder.frame) == 0;
}

bool ConvertToRgba(const AVFrame& frame, Image& image) {
    SwsContext* converter =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                       frame.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (converter == nullptr) {
        return false;
    }
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4);
    u8* planes[1] = {image.pixels.data()};
    const int strides[1] = {frame.width * 4};
    const int rows = sws_scale(converter, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(converter);
    return rows == frame.height;
}

} // namespace

bool DecodeRgba(const u8* data, u64 size, Image& image) {
    image = Image{};
    if (data == nullptr || size == 0 || size > MaxFileBytes) {
        return false;
    }
    Decoder decoder;
    if (!decoder.Ready() || !DecodeFirstPicture(decoder, data, size)) {
        return false;
    }
    const AVFrame& frame = *decoder.frame;
    if (frame.width < 1 || frame.width > MaxSide || frame.height < 1 || frame.height > MaxSide) {
        return false;
    }
    if (!ConvertToRgba(frame, image)) {
        image = Image{};
        return false;
    }
    return true;
}

bool LoadRgba(const char* path, Image& image) {
    image = Image{};
    if (path == nullptr) {
        return false;
    }
    // Regular files only: a FIFO would hold the caller (a guest thread unlocking a trophy, the
    // presenter starting) until someone writes to it, and a device such as /dev/zero never ends.
    const std::optional<std::vector<u8>> bytes = Common::FS::ReadRegularFile(path, MaxFileBytes);
    return bytes && DecodeRgba(bytes->data(), bytes->size(), image);
}

} // namespace OrvexPng
