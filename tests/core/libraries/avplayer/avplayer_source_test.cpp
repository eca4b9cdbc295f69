// The movie source with real movies made at test time: the stream list, the pictures and sound it
// hands out against FFmpeg's own decode of the same file, its buffers in the game's memory, the
// playback clock, start, stop and the end of the movie.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "common/singleton.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/videodec/video_utils.h"
#include "core/memory.h"
#include "runtime/file.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"
#include "tests/support/fresh_process.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/h264_stream.h"
#include "video_core/rasterizer_interface.h"

namespace Libraries::AvPlayer {
namespace {

using namespace std::chrono_literals;
using orvex::movie::AudioTrack;
using orvex::movie::Container;
using orvex::movie::MovieReference;
using orvex::movie::MovieSpec;
using orvex::movie::ReferencePicture;
using orvex::movie::VideoTrack;
using Test::FakeClock;
using Test::FakePlayer;
using Test::GameFile;
using Test::GameMemory;
using Test::GuestPath;
using Test::Logged;
using Test::ReadBytes;
using Test::Movies;
using Test::WaitUntil;

// ---- Fixtures --------------------------------------------------------------------------------------

MovieSpec VideoMovie(int width, int height, int frames, bool b_frames = true, int fps = 30) {
    // The last argument leaves out the sound, so the first track is the video. std::get throws if
    // that ever changes.
    MovieSpec spec = orvex::movie::SimpleMovie(width, height, frames, false);
    std::get<VideoTrack>(spec.tracks[0]).b_frames = b_frames;
    spec.fps = fps;
    return spec;
}

// 160x96 H.264 with B-frames and stereo AAC, half a second.
const std::string& AvMp4() {
    // The name stands for the movie. Where several tests use one name, such as video_only.mp4 or
    // long.mp4, they pass the same settings; a movie with other settings needs a name of its own.
    return Movies::Path("av.mp4", [] { return orvex::movie::SimpleMovie(160, 96, 15, true); });
}

// Two seconds: more pictures and sound blocks than sixteen buffers hold, so the decoders are still
// waiting for buffers when a test stops them.
const std::string& LongAvMp4() {
    // 60 pictures against 16 buffers, and about 96000 / 1024 = 94 sound blocks against the 32
    // sound buffers that go with them.
    return Movies::Path("av_2s.mp4", [] { return orvex::movie::SimpleMovie(160, 96, 60, true); });
}

const std::string& AvMatroska() {
    return Movies::Path("av.mkv", [] {
        MovieSpec spec = orvex::movie::SimpleMovie(160, 96, 15, true);
        spec.container = Container::Matroska;
        return spec;
    });
}

// ---- What the game received ------------------------------------------------------------------------

struct Sound {
    // The samples are a copy, so they stay valid after the buffer has gone back to the decoder.
    // The data pointer in the record does not have that guarantee.
    AvPlayerFrameInfo info;
    std::vector<int16_t> samples;
};

// infos[i] and pictures[i] belong to the same picture. The pictures are copies, while the data
// pointers in infos may by now refer to a buffer that was refilled or released.
struct Played {
    std::vector<AvPlayerFrameInfoEx> infos;
    std::vector<ReferencePicture> pictures;
    std::vector<Sound> sounds;
};

// The picture the record describes, read from its guest buffer: the width and height without the
// padding the record's crops count.
ReferencePicture ReadPicture(const AvPlayerFrameInfoEx& info) {
    const AvPlayerVideoEx& video = info.details.video;
    // The right crop is counted from the pitch, not from the record's width. A 1000-pixel picture
    // has width 1008, pitch 1024 and crop 24: 1024 - 24 = 1000, where 1008 - 24 would be wrong.
    const int width = static_cast<int>(video.pitch - video.crop_right);
    const int height = static_cast<int>(video.height - video.crop_bottom);
    ReferencePicture picture{info.time_stamp, width, height, video.aspect_ratio, {}, {}};
    for (int row = 0; row < height; ++row) {
        const u8* line = info.data + row * video.pitch;
        picture.luma.insert(picture.luma.end(), line, line + width);
    }
    // The chroma starts after the padded luma plane. For 1080 rows that is 1920 * 1088 bytes in;
    // with the visible height it would start 8 rows too early.
    const u8* chroma = info.data + static_cast<size_t>(video.pitch) * video.height;
    for (int row = 0; row < height / 2; ++row) {
        const u8* line = chroma + row * video.pitch;
        picture.chroma.insert(picture.chroma.end(), line, line + width);
    }
    return picture;
}

bool TakeVideo(AvPlayerSource& source, Played& played) {
    AvPlayerFrameInfoEx info{};
    if (!source.GetVideoData(info)) {
        return false;
    }
    played.infos.push_back(info);
    // The pixels must be copied before the next request for a picture, which returns this buffer
    // to the decoder to be written again.
    played.pictures.push_back(ReadPicture(info));
    return true;
}

bool TakeAudio(AvPlayerSource& source, Played& played) {
    AvPlayerFrameInfo info{};
    if (!source.GetAudioData(info)) {
        return false;
    }
    const auto* samples = reinterpret_cast<const int16_t*>(info.data);
    // The size is in bytes, the vector counts samples: 4096 bytes are 2048 samples, or 1024 for
    // each channel in stereo.
    played.sounds.push_back({info, std::vector<int16_t>(samples, samples + info.details.audio.size / 2)});
    return true;
}

// Collects every frame until the source turns inactive.
Played PlayToEnd(AvPlayerSource& source) {
    Played played;
    WaitUntil([&] {
        // The single | makes both calls in every round. With || a picture would skip the sound,
        // and a source with full sound buffers could hold up the movie.
        const bool took = TakeVideo(source, played) | TakeAudio(source, played);
        if (!took) {
            std::this_thread::yield();
        }
        // Asked after both getters, so the round that takes the last frame can also be the one
        // that ends the loop.
        return !source.IsActive();
    });
    return played;
}

void ExpectPicturesEqual(const std::vector<ReferencePicture>& got, const std::vector<ReferencePicture>& want) {
    // A fatal assertion returns from this helper but not from the test that called it. Here it
    // keeps the loop from indexing past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(got[i].time_stamp_ms, want[i].time_stamp_ms);
        ASSERT_EQ(got[i].width, want[i].width);
        ASSERT_EQ(got[i].height, want[i].height);
        EXPECT_FLOAT_EQ(static_cast<float>(got[i].sample_aspect), static_cast<float>(want[i].sample_aspect));
        EXPECT_TRUE(got[i].luma == want[i].luma);
        EXPECT_TRUE(got[i].chroma == want[i].chroma);
    }
}

void ExpectSameAsReference(const Played& played, const MovieReference& reference) {
    ExpectPicturesEqual(played.pictures, reference.pictures);
    ASSERT_EQ(played.sounds.size(), reference.sounds.size());
    for (size_t i = 0; i < played.sounds.size(); ++i) {
        SCOPED_TRACE("sound block " + std::to_string(i));
        const AvPlayerAudio& audio = played.sounds[i].info.details.audio;
        EXPECT_EQ(played.sounds[i].info.time_stamp, reference.sounds[i].time_stamp_ms);
        EXPECT_EQ(audio.channel_count, reference.sounds[i].channels);
        EXPECT_EQ(audio.sample_rate, static_cast<u32>(reference.sounds[i].sample_rate));
        // Vector equality covers the length as well, so a block cut short or run together with the
        // next one fails here.
        EXPECT_TRUE(played.sounds[i].samples == reference.sounds[i].samples);
    }
}

// The H.264 packets (parameter sets in band, one time stamp a picture at 30 a second) in a Matroska
// file whose stream says `width` x `height`.
void WriteH264Matroska(const std::string& path, const std::vector<orvex::test::H264Packet>& packets, int width,
                       int height) {
    AVFormatContext* muxer = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&muxer, nullptr, "matroska", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    // Only a request: avformat_write_header may choose another time base for the stream. The
    // packets are therefore rescaled below to whatever the stream has by then.
    stream->time_base = AVRational{1, 30};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    // The container keeps the first parameter sets (the NAL units of types 7 and 8 that open the
    // first packet); later ones stay in band.
    std::vector<uint8_t> parameter_sets;
    const std::vector<uint8_t>& first = packets.front().data;
    // `at` stands on a start code at the top of each pass, either 00 00 01 or 00 00 00 01. The
    // third byte tells them apart: 1 means three bytes to skip, otherwise four.
    for (size_t at = 0; at + 3 < first.size();) {
        const size_t start = at + (first[at + 2] == 1 ? 3 : 4);
        size_t next = start;
        // Moves on to the next start code of either length, which is where this unit ends.
        while (next + 3 < first.size() && !(first[next] == 0 && first[next + 1] == 0 &&
                                            (first[next + 2] == 1 || (first[next + 2] == 0 && first[next + 3] == 1)))) {
            ++next;
        }
        // The search stops three bytes before the end, where no further start code was found. The
        // unit then runs to the end of the packet, and its last bytes must be included.
        if (next + 3 >= first.size()) {
            next = first.size();
        }
        // The low five bits of a unit's first byte are its type: 0x67 gives 7, a sequence
        // parameter set, and 0x68 gives 8, a picture parameter set.
        const int type = first[start] & 0x1f;
        if (type == 7 || type == 8) {
            // Each copied unit gets a four-byte start code, whatever length it had in the packet.
            parameter_sets.insert(parameter_sets.end(), {0, 0, 0, 1});
            parameter_sets.insert(parameter_sets.end(), first.begin() + static_cast<std::ptrdiff_t>(start),
                                  first.begin() + static_cast<std::ptrdiff_t>(next));
        }
        at = next;
    }
    // avformat_free_context frees this memory, so it must come from FFmpeg's allocator. The zeroed
    // padding is required because FFmpeg's bitstream readers may read past the end of the data.
    stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(stream->codecpar->extradata, parameter_sets.data(), parameter_sets.size());
    stream->codecpar->extradata_size = static_cast<int>(parameter_sets.size());
    ASSERT_GE(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(muxer, nullptr), 0);
    for (const orvex::test::H264Packet& packet : packets) {
        AVPacket* written = av_packet_alloc();
        ASSERT_GE(av_new_packet(written, static_cast<int>(packet.data.size())), 0);
        std::memcpy(written->data, packet.data.data(), packet.data.size());
        written->pts = packet.pts;
        written->dts = packet.dts;
        written->duration = 1;
        // The times count pictures, 30 to the second. In a millisecond time base, for example,
        // picture 30 is written as 1000.
        av_packet_rescale_ts(written, AVRational{1, 30}, stream->time_base);
        written->stream_index = 0;
        // The muxer takes over the packet's data and leaves the packet blank, so the free below
        // releases just the empty packet.
        EXPECT_GE(av_interleaved_write_frame(muxer, written), 0);
        av_packet_free(&written);
    }
    // The trailer still writes through the open file, so it has to come before the close; the
    // context goes last.
    EXPECT_GE(av_write_trailer(muxer), 0);
    avio_closep(&muxer->pb);
    avformat_free_context(muxer);
}

// ---- The test fixture ------------------------------------------------------------------------------

// Stands in for the rasterizer behind the memory manager: records the invalidations the decoders
// report, and can hold a decoder inside one, its picture written but not yet queued.
class MovieRasterizer final : public VideoCore::RasterizerInterface {
public:
    struct Invalidation {
        u64 address, size;
        // The comparison lets an invalidation be the key of a std::map, where a test counts how
        // often each buffer was reported.
        auto operator<=>(const Invalidation&) const = default;
    };

    std::vector<Invalidation> TakeInvalidations() {
        std::scoped_lock lock{mutex};
        // The list is emptied as it is handed over, so each report is seen once. A caller that
        // wants a total has to add up what it gets.
        return std::exchange(invalidations, {});
    }
    // Invalidations after the next `count` wait until Release.
    void HoldAfter(int count) {
        std::scoped_lock lock{mutex};
        hold_after = count;
        holding = true;
    }
    void Release() {
        {
            // The flag changes under the mutex so that a decoder about to wait cannot miss it. The
            // notification comes after the unlock, so the woken thread need not wait for this one.
            std::scoped_lock lock{mutex};
            holding = false;
        }
        released.notify_all();
    }
    // The number of threads held inside InvalidateMemory at this moment. A test polls it to learn
    // that the decoder has reached the hold.
    int Waiting() {
        std::scoped_lock lock{mutex};
        return waiting;
    }

    bool InvalidateMemory(uint64_t address, uint64_t size, bool) override {
        // The wait below releases this lock, so TakeInvalidations, Waiting and Release work while
        // a decoder is held. Recording comes before the hold, so a held picture's range is already
        // in the list.
        std::unique_lock lock{mutex};
        invalidations.push_back({address, size});
        // The count is compared before it is lowered. After HoldAfter(14), fourteen calls find 14
        // down to 1 and pass, and the fifteenth finds 0 and waits.
        if (holding && hold_after-- == 0) {
            ++waiting;
            released.wait(lock, [&] { return !holding; });
            --waiting;
        }
        return true;
    }
    // The rest of the interface keeps no state and gives fixed answers: every range counts as
    // mapped, and no thread counts as being on the GPU side.
    void RegisterMemory(uint64_t, uint64_t) override {}
    void MapMemory(uint64_t, uint64_t) override {}
    void UnmapMemory(uint64_t, uint64_t) override {}
    bool IsMapped(uint64_t, uint64_t) override { return true; }
    bool OnWriteFault(uint64_t, bool) override { return false; }
    bool ReadMemory(uint64_t, uint64_t, bool) override { return true; }
    void NoteBackingWrite(uint64_t, uint64_t) override {}
    bool IsGpuSideThread() override { return false; }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::vector<Invalidation> invalidations;
    int hold_after = 0;
    bool holding = false;
    int waiting = 0;
};

MovieRasterizer& Rasterizer() {
    // Made once and never deleted, because the memory manager is a singleton that keeps using the
    // pointer for as long as the process runs.
    static MovieRasterizer* const rasterizer = [] {
        auto* made = new MovieRasterizer();
        Common::Singleton<Core::MemoryManager>::Instance()->SetRasterizer(made);
        return made;
    }();
    return *rasterizer;
}

class AvPlayerSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runtime_file_mount("/app0", Movies::Directory().c_str()), 0);
        // The first call also installs the rasterizer, which must be in place before a decoder
        // reports anything. Reports left by an earlier test are dropped so that counts start at
        // zero.
        Rasterizer().TakeInvalidations();
    }

    AvPlayerInitData InitData(int buffers = 4) {
        // Everything not set stays zero. In particular there are no file callbacks, so a source
        // opens the movie from the host through the /app0 mount unless a test fills them in.
        AvPlayerInitData data{};
        data.memory_replacement = memory.Allocator();
        data.video_frame_buffer_count = buffers;
        return data;
    }

    // A source of the movie at `host_path` opened from the host, its streams listed.
    std::unique_ptr<AvPlayerSource> Open(const std::string& host_path, int buffers = 4,
                                         AvPlayerSource::ClockNow clock = &AvPlayerSource::Clock::now) {
        auto source = std::make_unique<AvPlayerSource>(player, clock);
        // Expectations rather than assertions, since a fatal assertion needs a function that
        // returns void.
        EXPECT_TRUE(source->Init(InitData(buffers), GuestPath(host_path)));
        EXPECT_TRUE(source->FindStreams());
        return source;
    }

    // Enables every listed stream and starts.
    static void EnableAllAndStart(AvPlayerSource& source) {
        for (s32 i = 0; i < source.GetStreamCount(); ++i) {
            // The argument is a place in the source's own list, which can differ from the
            // container's index when a stream was left out.
            EXPECT_TRUE(source.EnableStream(static_cast<u32>(i)));
        }
        ASSERT_TRUE(source.Start());
    }

    // Sources refer to both members and return their buffers when destroyed, so the members have
    // to outlive them. Sources local to a test body do go first.
    GameMemory memory;
    FakePlayer player;
};

// ---- Opening and the stream list -------------------------------------------------------------------

TEST_F(AvPlayerSourceTest, ListsTheVideoAndAudioStreamsOfAMovie) {
    auto source = Open(AvMp4());
    ASSERT_EQ(source->GetStreamCount(), 2);
    AvPlayerStreamInfo video{}, audio{};
    ASSERT_TRUE(source->GetStreamInfo(0, video));
    ASSERT_TRUE(source->GetStreamInfo(1, audio));
    EXPECT_EQ(video.type, static_cast<u32>(AvPlayerStreamType::Video));
    EXPECT_EQ(video.details.video.width, 160u);
    EXPECT_EQ(video.details.video.height, 96u);
    // The ratio here is that of the whole picture, 160 / 96. Frame records carry the shape of one
    // pixel instead, 1.0 for ordinary movies.
    EXPECT_FLOAT_EQ(video.details.video.aspect_ratio, 160.0f / 96.0f);
    EXPECT_EQ(audio.type, static_cast<u32>(AvPlayerStreamType::Audio));
    EXPECT_EQ(audio.details.audio.channel_count, 2);
    EXPECT_EQ(audio.details.audio.sample_rate, 48000u);
    EXPECT_EQ(audio.details.audio.size, 0u);
    for (const AvPlayerStreamInfo& info : {video, audio}) {
        // 15 pictures at 30 a second are 500 ms. The margin is for the sound, whose blocks of 1024
        // samples, about 21 ms each, do not divide the half second evenly.
        EXPECT_GE(info.duration, 450u);
        EXPECT_LE(info.duration, 550u);
        EXPECT_EQ(info.start_time, 0u);
        EXPECT_EQ(info.reserved, 0u);
    }
}

// Info lines are logged only above the threshold, which a process reads once.
bool WithInfoLines() {
    // A test asks this before anything else and returns on false, because the threshold cannot be
    // changed in a process that has already read it.
    return orvex::test::RunsInFreshProcess({{"ORVEX_GPU_LOG", "info"}});
}

TEST_F(AvPlayerSourceTest, ALeadingMp3TrackIsLeftOutAndTheListKeepsContainerIndexes) {
    if (!WithInfoLines()) {
        return;
    }
    const std::string& path = Movies::Path("mp3_first.mp4", [] {
        MovieSpec spec;
        // Container indexes 0, 1 and 2. With the MP3 track left out, list entry 0 is stream 1 and
        // entry 1 is stream 2, which is what the log lines and the reference decode below name.
        spec.tracks = {AudioTrack{orvex::movie::AudioCodec::Mp3}, VideoTrack{}, AudioTrack{}};
        return spec;
    });
    auto source = Open(path);
    ASSERT_EQ(source->GetStreamCount(), 2);
    AvPlayerStreamInfo first{};
    ASSERT_TRUE(source->GetStreamInfo(0, first));
    EXPECT_EQ(first.type, static_cast<u32>(AvPlayerStreamType::Video));
    testing::internal::CaptureStderr();
    EnableAllAndStart(*source);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Info", "Video stream 1 enabled")) << log;
    EXPECT_TRUE(Logged(log, "Info", "Audio stream 2 enabled")) << log;
    ExpectSameAsReference(PlayToEnd(*source), orvex::movie::DecodeMovieReference(path, 1, 2));
}

TEST_F(AvPlayerSourceTest, LanguageCodesKeepThreeCharactersOfTheTag) {
    if (!WithInfoLines()) {
        return;
    }
    const std::string& path = Movies::Path("languages.mkv", [] {
        MovieSpec spec;
        spec.container = Container::Matroska;
        spec.frames = 3;
        AudioTrack english, japanese;
        english.language = "english";
        japanese.language = "jpn";
        spec.tracks = {VideoTrack{}, english, japanese};
        return spec;
    });
    testing::internal::CaptureStderr();
    auto source = Open(path);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(source->GetStreamCount(), 3);
    const char* want[] = {"\0\0\0\0", "eng\0", "jpn\0"};
    for (u32 i = 0; i < 3; ++i) {
        AvPlayerStreamInfo info{};
        ASSERT_TRUE(source->GetStreamInfo(i, info));
        const char* code = i == 0 ? info.details.video.language_code : info.details.audio.language_code;
        // Four bytes are compared explicitly, as a C string comparison would stop at the first NUL
        // and miss a code without its terminator. "english" is cut to "eng" in the record while
        // the log keeps the full tag.
        EXPECT_EQ(std::string(code, 4), std::string(want[i], 4)) << i;
    }
    EXPECT_TRUE(Logged(log, "Warning", "Stream 0 language is unknown")) << log;
    EXPECT_TRUE(Logged(log, "Info", "Stream 1 language = english")) << log;
}

TEST_F(AvPlayerSourceTest, AnOddSizedMovieReportsItsSizeRoundedUpTo16) {
    const std::string& path = Movies::Path("odd.mp4", [] { return VideoMovie(1918, 1078, 2); });
    auto source = Open(path);
    AvPlayerStreamInfo info{};
    ASSERT_TRUE(source->GetStreamInfo(0, info));
    // 1918 goes up to 120 * 16 = 1920 and 1078 to 68 * 16 = 1088. The differences, 2 and 10, come
    // back as the crops of the frame record, while the ratio is taken from the size before
    // rounding.
    EXPECT_EQ(info.details.video.width, 1920u);
    EXPECT_EQ(info.details.video.height, 1088u);
    EXPECT_FLOAT_EQ(info.details.video.aspect_ratio, 1918.0f / 1078.0f);
    EnableAllAndStart(*source);
    const Played played = PlayToEnd(*source);
    ASSERT_FALSE(played.infos.empty());
    const AvPlayerVideoEx& video = played.infos[0].details.video;
    EXPECT_EQ(video.width, 1920u);
    EXPECT_EQ(video.height, 1088u);
    EXPECT_EQ(video.pitch, 1920u);
    EXPECT_EQ(video.crop_right, 2u);
    EXPECT_EQ(video.crop_bottom, 10u);
    ExpectPicturesEqual(played.pictures, orvex::movie::DecodeMovieReference(path, 0, -1).pictures);
}

TEST_F(AvPlayerSourceTest, AMovieWithoutUsableStreamsListsNothing) {
    const std::string& path = Movies::Path("mp3_only.mp4", [] {
        MovieSpec spec;
        spec.tracks = {AudioTrack{orvex::movie::AudioCodec::Mp3}};
        return spec;
    });
    AvPlayerSource source(player);
    // Opening succeeds, since the container itself is valid; the refusal comes from FindStreams.
    // With an empty list even index 0 is out of range.
    ASSERT_TRUE(source.Init(InitData(), GuestPath(path)));
    EXPECT_FALSE(source.FindStreams());
    EXPECT_EQ(source.GetStreamCount(), 0);
    EXPECT_FALSE(source.EnableStream(0));
}

TEST_F(AvPlayerSourceTest, FailuresToOpenAndTheirMessages) {
    GameFile missing("");
    missing.FailOpen();
    const std::string zero = Movies::Directory() + "/zero.mp4";
    // The link may be left from an earlier run of the test in the same folder, and creating it
    // again would throw. /dev/zero has no end, so a source that did not refuse it could read
    // forever.
    if (!std::filesystem::is_symlink(zero)) {
        std::filesystem::create_symlink("/dev/zero", zero);
    }
    std::filesystem::create_directories(Movies::Directory() + "/folder.mp4");
    // The playlist's one segment is a movie in a folder no mount reaches.
    static const orvex::test::TempDir outside;
    const std::string segment = outside / "segment.mkv";
    orvex::movie::WriteMovie(segment, [] {
        MovieSpec spec = orvex::movie::SimpleMovie(160, 96, 15, false);
        spec.container = Container::Matroska;
        return spec;
    }());
    // A valid HLS playlist that names its segment by an absolute host path. Refusing the file
    // because of a broken playlist would prove nothing.
    const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                 "#EXTINF:0.5,\n" + segment + "\n#EXT-X-ENDLIST\n";
    std::ofstream(Movies::Directory() + "/playlist.mp4") << playlist;
    GameFile playlist_file(playlist);
    const struct {
        const char* name;
        std::string path;
        bool through_game;
        std::string message;
    } cases[] = {
        {"a path outside the mounts' rules", "/app0/../av.mp4", false, "Cannot translate guest path /app0/../av.mp4"},
        {"no mount", "/nowhere/av.mp4", false, "Cannot translate guest path /nowhere/av.mp4"},
        {"no such file", "/app0/missing.mp4", false, "Could not open /app0/missing.mp4: No such file or directory"},
        {"the game cannot open it", "/app0/av.mp4", true, ""},
        {"a device", "/app0/zero.mp4", false, "Could not open /app0/zero.mp4: not a regular file"},
        {"a folder", "/app0/folder.mp4", false, "Could not open /app0/folder.mp4: not a regular file"},
        // A playlist under a movie's name would make the demultiplexer read files outside the mounts.
        {"a playlist", "/app0/playlist.mp4", false, "Could not open /app0/playlist.mp4: Invalid argument"},
        {"a playlist through the game", "/app0/playlist.mp4", true,
         "Could not open /app0/playlist.mp4: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AvPlayerInitData data = InitData();
        if (c.through_game) {
            // An empty message marks the case in which the game's own open fails; there no log
            // line is checked. The other case through the game gets the playlist's bytes.
            data.file_replacement = c.message.empty() ? missing.Replacement() : playlist_file.Replacement();
        }
        AvPlayerSource source(player);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source.Init(data, c.path));
        const std::string log = testing::internal::GetCapturedStderr();
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(log, "Error", c.message)) << log;
        }
        // After a failed Init there is no demultiplexer to ask, so listing the streams must fail
        // as well.
        EXPECT_FALSE(source.FindStreams());
    }
    // By now each source has been destroyed, and the file that was not opened must not have been
    // closed.
    EXPECT_EQ(missing.Closes(), 0);
}

// Opening a FIFO waits for a writer that may never come. Should the open wait after all, the test
// writes to the FIFO after 20 s, which ends the wait, and fails.
TEST_F(AvPlayerSourceTest, AFifoNamedAsAMovieIsRefusedAtOnce) {
    const std::string fifo = Movies::Directory() + "/fifo.mp4";
    // The check looks at the name itself and does not open it; mkfifo fails if the FIFO already
    // exists.
    if (!std::filesystem::exists(std::filesystem::symlink_status(fifo))) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    // `opened` can be a plain bool because it is read only after the join. `returned` is polled
    // while the thread runs and has to be atomic.
    std::atomic<bool> returned{false};
    bool opened = true;
    testing::internal::CaptureStderr();
    std::thread adding([&] {
        AvPlayerSource source(player);
        opened = source.Init(InitData(), "/app0/fifo.mp4");
        returned = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!returned && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    // Taken before the rescue loop, which makes `returned` true in either case.
    const bool waited = !returned;
    while (!returned) {
        // A non-blocking open for writing fails as long as nobody has the FIFO open for reading,
        // hence the retries. Once it succeeds, the close gives the reader an end of file and lets
        // it return.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
        std::this_thread::sleep_for(10ms);
    }
    adding.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(waited) << "the open waited for the FIFO's writer";
    EXPECT_FALSE(opened);
    EXPECT_TRUE(Logged(log, "Error", "Could not open /app0/fifo.mp4: not a regular file")) << log;
}

TEST_F(AvPlayerSourceTest, RefusalsAndTheirMessages) {
    auto source = Open(AvMp4());
    AvPlayerStreamInfo info{};
    const struct {
        const char* name;
        std::function<bool()> call;
        const char* level;
        const char* message;
    } cases[] = {
        {"a stream past the list", [&] { return source->GetStreamInfo(2, info); }, "Error", "Could not get stream 2 info."},
        {"start with nothing enabled", [&] { return source->Start(); }, "Error", "Could not start playback. No streams."},
        {"stop before any start", [&] { return source->Stop(); }, "Warning", "Could not stop playback: already stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // The calls share one source, so each refusal must also leave it fit for the next. None of
        // the rows may change the list or start anything.
        EXPECT_FALSE(c.call());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Logged(log, c.level, c.message)) << log;
    }
    EXPECT_FALSE(source->EnableStream(2));
    // The refused start came before any buffer was asked of the game.
    EXPECT_EQ(memory.Get().texture + memory.Get().plain, 0);
}

// ---- Pictures and sound ----------------------------------------------------------------------------

TEST_F(AvPlayerSourceTest, EveryPictureAndSoundBlockEqualsFFmpegsDecode) {
    const struct {
        const char* name;
        const std::string& path;
        bool through_game;
    } cases[] = {
        {"MP4 from the host", AvMp4(), false},
        {"Matroska from the host", AvMatroska(), false},
        {"MP4 through the game's file callbacks", AvMp4(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps the open count separate: 1 through the callbacks, and 0
        // from the host, where the game must not be asked.
        GameFile file(ReadBytes(c.path));
        AvPlayerInitData data = InitData();
        if (c.through_game) {
            data.file_replacement = file.Replacement();
        }
        AvPlayerSource source(player);
        ASSERT_TRUE(source.Init(data, GuestPath(c.path)));
        ASSERT_TRUE(source.FindStreams());
        EnableAllAndStart(source);
        const Played played = PlayToEnd(source);
        const MovieReference reference = orvex::movie::DecodeMovieReference(c.path, 0, 1);
        // The decoder holds pictures back for reordering; they come out at the end as well.
        EXPECT_EQ(reference.pictures.size(), 15u);
        ExpectSameAsReference(played, reference);
        for (const Sound& sound : played.sounds) {
            // 1024 stereo samples make 2048 values and 4096 bytes. A block of another length, such
            // as a short one at the end, is checked against the reference alone.
            if (sound.samples.size() == 2048) {
                EXPECT_EQ(sound.info.details.audio.size, 4096u);
            }
        }
        EXPECT_EQ(file.Opens(), c.through_game ? 1 : 0);
    }
}

TEST_F(AvPlayerSourceTest, FrameRecordsOf1080pAnd720pPictures) {
    const struct {
        const char* name;
        const std::string& path;
        u32 width, height, pitch, crop_right, crop_bottom;
        float aspect;
    } cases[] = {
        {"1920x1080", Movies::Path("1080p.mp4", [] { return VideoMovie(1920, 1080, 2, false); }), 1920, 1088, 1920, 0, 8,
         1.0f},
        {"1000x720 with 4:3 pixels", Movies::Path("1000x720.mp4",
                                                  [] {
                                                      MovieSpec spec = VideoMovie(1000, 720, 2, false);
                                                      auto& video = std::get<VideoTrack>(spec.tracks[0]);
                                                      video.sample_aspect_num = 4;
                                                      video.sample_aspect_den = 3;
                                                      return spec;
                                                  }),
         1008, 720, 1024, 24, 0, 4.0f / 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Open(c.path, 2);
        EnableAllAndStart(*source);
        // Both cases draw on the same memory, so the last request is this case's. 1920 * 1088 * 3
        // / 2 = 3133440 bytes, and 1024 * 720 * 3 / 2 = 1105920: the size follows the pitch, not
        // the width.
        EXPECT_EQ(memory.Requests(true).back(),
                  (std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(c.pitch * ((c.height + 15) / 16 * 16) * 3 / 2), 256}));
        // The first picture in the long record, the second in the short one.
        AvPlayerFrameInfoEx ex{};
        AvPlayerFrameInfo short_record;
        // Filled with a pattern rather than zero, so that any byte the getter leaves unwritten
        // makes the comparison below fail.
        std::memset(&short_record, 0xAB, sizeof short_record);
        ASSERT_TRUE(WaitUntil([&] { return source->GetVideoData(ex); }));
        u8* const first_buffer = ex.data;
        ASSERT_TRUE(WaitUntil([&] { return source->GetVideoData(short_record); }));

        AvPlayerFrameInfoEx want_ex{};
        want_ex.data = first_buffer;
        // The time stamp and the pointer are taken over from the result, so that the comparison of
        // all bytes is about the other fields. They are checked on their own.
        want_ex.time_stamp = ex.time_stamp;
        AvPlayerVideoEx& video = want_ex.details.video;
        // The crops are counted from the pitch and the padded height: 1024 - 1000 = 24 on the
        // right for the narrow movie, and 1088 - 1080 = 8 at the bottom for the wide one. The
        // ratio is that of one pixel.
        video = {c.width, c.height, c.aspect, {}, 0, 0, c.crop_right, 0, c.crop_bottom, c.pitch, 8, 8, {}};
        EXPECT_EQ(std::memcmp(&ex, &want_ex, sizeof ex), 0);
        EXPECT_EQ(ex.time_stamp, 0u);

        AvPlayerFrameInfo want_short{};
        want_short.data = short_record.data;
        want_short.time_stamp = short_record.time_stamp;
        want_short.details.video = {c.width, c.height, c.aspect, {}};
        EXPECT_EQ(std::memcmp(&short_record, &want_short, sizeof short_record), 0);
        EXPECT_NE(short_record.data, first_buffer);
        EXPECT_GT(short_record.time_stamp, 0u);
    }
}

TEST_F(AvPlayerSourceTest, FrameBufferCountsAreClampedTo2To16) {
    // Asked for, then made. 2 and 16 are the bounds, 3 passes unchanged.
    const std::pair<int, int> counts[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {100, 16}};
    for (const auto& [asked, made] : counts) {
        SCOPED_TRACE(asked);
        GameMemory game_memory;
        AvPlayerInitData data = InitData(asked);
        data.memory_replacement = game_memory.Allocator();
        AvPlayerSource source(player);
        ASSERT_TRUE(source.Init(data, GuestPath(LongAvMp4())));
        ASSERT_TRUE(source.FindStreams());
        EnableAllAndStart(source);
        const u32 picture = static_cast<u32>(Videodec::NV12Size(160, 96));
        // The parentheses build a list of `made` equal requests, so both the number of requests
        // and each size and alignment are compared. A 160-pixel row has a pitch of 192: 192 * 96 *
        // 3 / 2 = 27648 bytes.
        EXPECT_EQ(game_memory.Requests(true),
                  (std::vector<std::pair<uint32_t, uint32_t>>(made, {picture, 256})));
        // Two sound buffers for each picture buffer, each 32768 bytes with 16-byte alignment. A
        // clamped count therefore clamps these too: 100 asked gives 16 and 32.
        EXPECT_EQ(game_memory.Requests(false),
                  (std::vector<std::pair<uint32_t, uint32_t>>(2 * made, {32768, 16})));
        EXPECT_TRUE(source.Stop());
        EXPECT_EQ(game_memory.Get().live, 0);
    }
}

TEST_F(AvPlayerSourceTest, TwoCallsHandOutTwoBuffersAndTheFirstOneGoesBackToTheDecoder) {
    const std::string& path = Movies::Path("video_only.mp4", [] { return VideoMovie(160, 96, 15); });
    auto source = Open(path, 2);
    EnableAllAndStart(*source);
    AvPlayerFrameInfoEx first{}, second{}, third{};
    ASSERT_TRUE(WaitUntil([&] { return source->GetVideoData(first); }));
    ASSERT_TRUE(WaitUntil([&] { return source->GetVideoData(second); }));
    EXPECT_NE(first.data, second.data);
    // With two buffers, the game holding the second, the next picture can only be in the first.
    ASSERT_TRUE(WaitUntil([&] { return source->GetVideoData(third); }));
    // The second request gave the first buffer back, and that is where the third picture was
    // decoded. The game thus holds one picture at a time, valid until its next request.
    EXPECT_EQ(third.data, first.data);
    EXPECT_LT(first.time_stamp, second.time_stamp);
    EXPECT_LT(second.time_stamp, third.time_stamp);
}

TEST_F(AvPlayerSourceTest, EveryPictureIsInvalidatedForTheGpuBeforeTheGameSeesIt) {
    auto source = Open(AvMp4());
    EnableAllAndStart(*source);
    // Counted by range, because four buffers serve 15 pictures and the same range comes up again
    // and again.
    std::map<MovieRasterizer::Invalidation, int> invalidated, handed_out;
    int invalidations = 0;
    const u64 size = Videodec::NV12Size(160, 96);
    Played played;
    WaitUntil([&] {
        const bool took = TakeVideo(*source, played);
        // Collected after the getter, so a report made just before the hand-over is in the count.
        for (const MovieRasterizer::Invalidation& invalidation : Rasterizer().TakeInvalidations()) {
            invalidated[invalidation]++;
            invalidations++;
        }
        if (took) {
            const MovieRasterizer::Invalidation range{reinterpret_cast<u64>(played.infos.back().data), size};
            // By the n-th hand-over of a buffer it must have been reported at least n times. The
            // game holds the buffer now, so no later picture can have raised its count.
            EXPECT_GE(invalidated[range], ++handed_out[range]) << "picture " << played.infos.size() - 1;
        }
        TakeAudio(*source, played);
        return !source->IsActive();
    });
    EXPECT_EQ(invalidations, 15);
    EXPECT_EQ(played.infos.size(), 15u);
}

TEST_F(AvPlayerSourceTest, TheSourceStaysActiveWhileADecoderStillHoldsAPicture) {
    const std::string& path = Movies::Path("video_only.mp4", [] { return VideoMovie(160, 96, 15); });
    // Set before the source exists, so the count starts with its first picture: fourteen pass and
    // the fifteenth, the last of the movie, is held.
    Rasterizer().HoldAfter(14);
    // More buffers than pictures, so the decoder has no need to wait for the game and the hold is
    // what stops it.
    auto source = Open(path, 16);
    EnableAllAndStart(*source);
    // The last picture comes out of the decoder only at the end of the movie, when every packet
    // has gone to it; it waits there until the game has taken all the others.
    Played played;
    const bool held = WaitUntil([&] {
        TakeVideo(*source, played);
        return played.pictures.size() == 14 && Rasterizer().Waiting() == 1;
    });
    EXPECT_TRUE(source->IsActive());
    // At the end of the movie the clock would stand at its full length, so another value shows
    // that the end has not been declared.
    EXPECT_NE(source->CurrentTime(), orvex::movie::DecodeMovieReference(path, 0, -1).duration_ms);
    Rasterizer().Release();
    // Checked only after the release. Returning from the test with the decoder still held would
    // leave the source to be destroyed around a thread that cannot finish.
    ASSERT_TRUE(held);
    const Played rest = PlayToEnd(*source);
    EXPECT_EQ(rest.pictures.size(), 1u);
}

TEST_F(AvPlayerSourceTest, BuffersComeOnlyFromStartAndAllGoBackToTheGame) {
    {
        auto source = Open(AvMp4(), 3);
        EnableAllAndStart(*source);
        // Three picture buffers and twice as many sound buffers, nine in all, which is also the
        // number released once the source is gone.
        const GameMemory::Counts started = memory.Get();
        EXPECT_EQ(started.texture, 3);
        EXPECT_EQ(started.plain, 6);
        PlayToEnd(*source);
        EXPECT_EQ(memory.Get(), started) << "nothing allocated or released while playing";
    }
    const GameMemory::Counts destroyed = memory.Get();
    EXPECT_EQ(destroyed.live, 0);
    EXPECT_EQ(destroyed.mismatched, 0);
    EXPECT_EQ(destroyed.released, 9);
}

TEST_F(AvPlayerSourceTest, TheWorkersRunUnderTheirNames) {
    auto source = Open(AvMp4(), 2);
    EnableAllAndStart(*source);
    const std::set<std::string> want{"Quillon:AvDemux", "Quillon:AvVideo", "Quillon:AvAudio"};
    std::set<std::string> seen;
    WaitUntil([&] {
        DIR* tasks = opendir("/proc/self/task");
        while (dirent* entry = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // A thread can end between the listing and the read, in which case its file gives no
            // name. The names add up over the rounds, as a worker carries its own only once it has
            // begun to run.
            if (std::getline(comm, name) && want.count(name) != 0) {
                seen.insert(name);
            }
        }
        closedir(tasks);
        return seen == want;
    });
}

TEST_F(AvPlayerSourceTest, APictureLargerThanTheBuffersIsDroppedWithAnError) {
    const std::string path = Movies::Directory() + "/grows.mkv";
    {
        // Long enough at the first size that the stream's parameters are taken from it.
        std::vector<orvex::test::H264Packet> stream;
        for (const auto& [width, height, frames] : {std::tuple{160, 96, 20}, std::tuple{320, 192, 4}}) {
            const s64 first = static_cast<s64>(stream.size());
            for (orvex::test::H264Packet& packet : orvex::test::EncodeH264(width, height, frames, false)) {
                // The second run of pictures is encoded on its own and counts from 0 again. Its
                // times are moved up by 20, to 20 to 23, so that the stream's times keep rising
                // across the change of size.
                packet.pts += first;
                packet.dts += first;
                stream.push_back(std::move(packet));
            }
        }
        WriteH264Matroska(path, stream, 160, 96);
    }
    auto source = Open(path);
    EnableAllAndStart(*source);
    testing::internal::CaptureStderr();
    const Played played = PlayToEnd(*source);
    const std::string log = testing::internal::GetCapturedStderr();
    // The 20 small pictures arrive and the 4 large ones do not. A 320x192 picture needs 320 * 192
    // * 3 / 2 = 92160 bytes, while the buffers were made for 160x96.
    ASSERT_EQ(played.pictures.size(), 20u);
    for (const ReferencePicture& picture : played.pictures) {
        EXPECT_EQ(picture.width, 160);
    }
    EXPECT_TRUE(Logged(log, "Error", "Dropping a 320x192 picture: its 92160 bytes do not fit the 27648-byte frame buffer"))
        << log;
    // A dropped picture is logged but is not reported to the player as a failure, and the movie
    // plays to its end.
    EXPECT_EQ(player.errors, 0);
    EXPECT_EQ(memory.Get().texture, 4) << "the dropped pictures' buffers went back to the pool";
}

// ---- The clock -------------------------------------------------------------------------------------

TEST_F(AvPlayerSourceTest, SynchronisedPicturesWaitForTheClockToReachTheirTimeStamps) {
    // Five pictures a second: the eleventh is stamped 2000 ms.
    const std::string& path = Movies::Path("5fps.mp4", [] { return VideoMovie(160, 96, 11, false, 5); });
    player.sync_mode = AvPlayerAvSyncMode::Default;
    // Sixteen buffers hold all eleven pictures, so decoding finishes although the game takes none.
    // After that the clock alone decides what is handed out.
    auto source = Open(path, 16, &FakeClock::Now);
    EnableAllAndStart(*source);
    ASSERT_TRUE(WaitUntil([&] { return player.eofs == 1; }));  // every picture decoded
    EXPECT_EQ(source->CurrentTime(), 0u);

    FakeClock::Advance(1999ms);
    EXPECT_EQ(source->CurrentTime(), 1999u);
    Played played;
    // Takes everything that is due. At 1999 ms these are the stamps 0, 200 and so on up to 1800,
    // ten pictures; the one at 2000 has to wait for the last millisecond.
    while (TakeVideo(*source, played)) {
    }
    ASSERT_EQ(played.infos.size(), 10u);
    EXPECT_EQ(played.infos.back().time_stamp, 1800u);
    FakeClock::Advance(1ms);
    ASSERT_TRUE(TakeVideo(*source, played));
    EXPECT_EQ(played.infos.back().time_stamp, 2000u);

    // Without synchronisation the same pictures come as soon as they are decoded.
    player.sync_mode = AvPlayerAvSyncMode::None;
    auto free_running = Open(path, 16, &FakeClock::Now);
    EnableAllAndStart(*free_running);
    Played all = PlayToEnd(*free_running);
    EXPECT_EQ(all.infos.size(), 11u);
}

TEST_F(AvPlayerSourceTest, APauseStopsTheClockAndTheHandOver) {
    const std::string& video_only = Movies::Path("video_only.mp4", [] { return VideoMovie(160, 96, 15); });
    const struct {
        const char* name;
        const std::string& path;
    } cases[] = {{"the audio clock", AvMp4()}, {"the wall clock", video_only}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list of the case before, so that a report found below comes from this
        // source.
        Rasterizer().TakeInvalidations();
        auto source = Open(c.path, 4, &FakeClock::Now);
        EnableAllAndStart(*source);
        Played played;
        const bool audio = source->GetStreamCount() == 2;
        if (audio) {
            // With sound, the clock starts from the first block the game takes, so one must be
            // taken before time is measured. Without sound it runs from the start of playback.
            ASSERT_TRUE(WaitUntil([&] { return TakeAudio(*source, played); }));
        }
        const u64 start = audio ? played.sounds[0].info.time_stamp : 0;
        FakeClock::Advance(100ms);
        EXPECT_EQ(source->CurrentTime(), start + 100);
        // A picture waits: the refusals below are the pause's.
        int decoded = 0;
        ASSERT_TRUE(WaitUntil([&] {
            // Each look empties the list, so the reports are added up over the rounds.
            decoded += static_cast<int>(Rasterizer().TakeInvalidations().size());
            return decoded > 0;
        }));

        source->Pause();
        FakeClock::Advance(2s);
        // The two seconds passed during the pause and must not be counted, neither now nor after
        // Resume.
        EXPECT_EQ(source->CurrentTime(), start + 100);
        AvPlayerFrameInfoEx ex;
        AvPlayerFrameInfo video, sound;
        // A refused call must leave the game's record as it was, which the pattern makes visible
        // byte by byte. `before` serves for both short records because they were filled alike.
        std::memset(&ex, 0xAB, sizeof ex);
        std::memset(&video, 0xAB, sizeof video);
        std::memset(&sound, 0xAB, sizeof sound);
        const AvPlayerFrameInfoEx ex_before = ex;
        const AvPlayerFrameInfo before = video;
        EXPECT_FALSE(source->GetVideoData(ex));
        EXPECT_FALSE(source->GetVideoData(video));
        EXPECT_FALSE(source->GetAudioData(sound));
        EXPECT_EQ(std::memcmp(&ex, &ex_before, sizeof ex), 0);
        EXPECT_EQ(std::memcmp(&video, &before, sizeof video), 0);
        EXPECT_EQ(std::memcmp(&sound, &before, sizeof sound), 0);

        source->Resume();
        EXPECT_EQ(source->CurrentTime(), start + 100);
        FakeClock::Advance(50ms);
        // 100 ms before the pause and 50 ms after it make 150; counting the pause would give 2150.
        EXPECT_EQ(source->CurrentTime(), start + 150);
        EXPECT_TRUE(WaitUntil([&] { return TakeVideo(*source, played); }));
    }
}

TEST_F(AvPlayerSourceTest, APauseBeforeTheFirstSoundBlockLeavesTheAudioClockAtZero) {
    auto source = Open(AvMp4(), 4, &FakeClock::Now);
    EnableAllAndStart(*source);
    source->Pause();
    FakeClock::Advance(1s);
    source->Resume();
    EXPECT_EQ(source->CurrentTime(), 0u);
    FakeClock::Advance(1s);
    EXPECT_EQ(source->CurrentTime(), 0u) << "the audio clock runs from the blocks the game takes";
}

TEST_F(AvPlayerSourceTest, ALoopingMovieWarnsAtEachPassAndTheWallClockStopsAtItsLength) {
    const std::string& path = Movies::Path("loop.mp4", [] { return VideoMovie(160, 96, 6, false); });
    const MovieReference reference = orvex::movie::DecodeMovieReference(path, 0, -1);
    player.sync_mode = AvPlayerAvSyncMode::Default;
    auto source = Open(path, 2, &FakeClock::Now);
    source->SetLooping(true);
    EnableAllAndStart(*source);
    // Far beyond the end of the first pass, so no picture has to wait for its time, and the
    // clock's limit is what CurrentTime shows.
    FakeClock::Advance(std::chrono::milliseconds(reference.duration_ms + 5000));
    EXPECT_EQ(source->CurrentTime(), reference.duration_ms);

    Played played;
    WaitUntil([&] {
        TakeVideo(*source, played);
        return played.pictures.size() >= 3 * reference.pictures.size();
    });
    for (size_t i = 0; i < played.pictures.size(); ++i) {
        // Each pass must repeat the same pictures with the same stamps: number 7 of a six-picture
        // movie is number 1 of the second pass.
        EXPECT_EQ(played.pictures[i].time_stamp_ms, reference.pictures[i % reference.pictures.size()].time_stamp_ms);
        EXPECT_TRUE(played.pictures[i].luma == reference.pictures[i % reference.pictures.size()].luma) << i;
    }
    const std::vector<u32> warnings = player.Warnings();
    // Three passes cross two boundaries. There may be more warnings, because the demultiplexer
    // reads ahead of what the game has taken.
    EXPECT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings, std::vector<u32>(warnings.size(), AvPlayerWarningLooped));
    EXPECT_EQ(source->CurrentTime(), reference.duration_ms);
    EXPECT_TRUE(source->IsActive());
    // A looping movie does not reach an end of its own, so it stays active and Stop still finds
    // something to stop.
    EXPECT_EQ(player.eofs, 0);
    EXPECT_TRUE(source->Stop());
}

// Each pass of a looping movie starts its time stamps at 0 again; its pictures are paced as those of
// the first pass were. Three passes of a half-second movie on the real clock: the game takes sound
// the way an audio output would, as its time comes, and pictures whenever they are handed out.
TEST_F(AvPlayerSourceTest, EveryPassOfALoopingMovieIsPacedOnTheRealClock) {
    using Clock = std::chrono::steady_clock;
    constexpr int kFrames = 15;
    constexpr double kFrameMs = 1000.0 / 30;
    const auto movie = [](bool sound) {
        MovieSpec spec = VideoMovie(160, 96, kFrames, false);
        if (sound) {
            spec.tracks.emplace_back(std::in_place_type<AudioTrack>);
        }
        return spec;
    };
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"the wall clock", Movies::Path("loop_paced.mp4", [&] { return movie(false); })},
        {"the audio clock", Movies::Path("loop_paced_av.mp4", [&] { return movie(true); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length of one pass, used to place the pictures of later passes. With a length of 500
        // ms, the picture stamped 100 in the second pass is due at 600.
        const u64 length = orvex::movie::DecodeMovieReference(c.path, 0, -1).duration_ms;
        player.sync_mode = AvPlayerAvSyncMode::Default;
        auto source = Open(c.path, 4);
        source->SetLooping(true);
        EnableAllAndStart(*source);

        struct Shown {
            double at_ms;  // since the first picture
            u64 due_ms;    // its time stamp, counted from the start of the first pass
            u64 clock_ms;  // CurrentTime as it was handed out
        };
        std::vector<Shown> shown;
        const Clock::time_point start = Clock::now();
        const auto since = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        Clock::time_point first_picture{};
        double sound_ms = 0;
        u32 pass = 0;
        u64 last_stamp = 0;
        ASSERT_TRUE(WaitUntil([&] {
            // Sound as an output plays it, 60 ms ahead.
            AvPlayerFrameInfo sound{};
            // sound_ms is the playing time of all the sound taken so far. Taking more only when
            // less than 60 ms are in reserve keeps the audio clock at the pace of real time; a
            // movie without sound leaves the loop at once.
            while (sound_ms < since(start) + 60 && source->GetAudioData(sound)) {
                const AvPlayerAudio& audio = sound.details.audio;
                // Two bytes a sample: 4096 bytes of stereo at 48000 are 4096 / 192000 s, or about
                // 21.3 ms.
                sound_ms += 1000.0 * audio.size / (2.0 * audio.channel_count * audio.sample_rate);
            }
            AvPlayerFrameInfoEx picture{};
            if (source->GetVideoData(picture)) {
                if (shown.empty()) {
                    first_picture = Clock::now();
                } else if (picture.time_stamp < last_stamp) {
                    // Stamps rise within a pass, so a lower one than the last means that the movie
                    // has begun again.
                    ++pass;
                }
                last_stamp = picture.time_stamp;
                shown.push_back({since(first_picture), pass * length + picture.time_stamp, source->CurrentTime()});
            } else {
                std::this_thread::sleep_for(200us);
            }
            return shown.size() >= 3 * kFrames;
        }));
        EXPECT_TRUE(source->Stop());
        ASSERT_EQ(pass, 2u);
        // No picture before its time (the clock's own granularity and the sound's lead aside).
        for (size_t i = 1; i < shown.size(); ++i) {
            // The allowance is two picture times and the 60 ms of sound, about 127 ms in all. It
            // does not grow with the picture's number, so a pace that is steadily too fast still
            // fails.
            EXPECT_GE(shown[i].at_ms, static_cast<double>(shown[i].due_ms - shown[0].due_ms) - 2 * kFrameMs - 60)
                << "picture " << i;
        }
        // The later passes take their time: their pictures are spaced within 2x their duration.
        const double span = shown.back().at_ms - shown[kFrames].at_ms;
        // Measured from the first picture of the second pass to the last of the third: 29 picture
        // times, about 967 ms. Passes handed out without pacing would fall far below half of that.
        const double expected = static_cast<double>(shown.back().due_ms - shown[kFrames].due_ms);
        EXPECT_GE(span, expected / 2);
        EXPECT_LE(span, expected * 2);
        // The clock counts within each pass rather than standing at the movie's length.
        size_t inside_pass = 0;
        for (size_t i = kFrames; i < shown.size(); ++i) {
            inside_pass += shown[i].clock_ms + kFrameMs < static_cast<double>(length) ? 1 : 0;
        }
        // Of the 30 pictures in the later passes, more than 15 must come while the clock is at
        // least a picture time short of the end. A clock stuck at the length would count none.
        EXPECT_GT(inside_pass, static_cast<size_t>(kFrames));
    }
}

TEST_F(AvPlayerSourceTest, TheEndOfTheMovie) {
    auto source = Open(AvMp4());
    EnableAllAndStart(*source);
    PlayToEnd(*source);
    EXPECT_FALSE(source->IsActive());
    EXPECT_EQ(source->CurrentTime(), orvex::movie::DecodeMovieReference(AvMp4(), 0, 1).duration_ms);
    // Once the whole movie has been read, any number counts as reached; otherwise a player waiting
    // for more packets would wait forever.
    EXPECT_TRUE(source->HasFrames(1000).value());
    // The source can turn inactive slightly before its workers have returned, so the checks on the
    // final event wait for the threads.
    ASSERT_TRUE(WaitUntil([&] { return !source->HasRunningThreads(); }));
    EXPECT_EQ(player.eofs, 1);
    EXPECT_EQ(player.EofThread(), "Quillon:AvDemux");
    EXPECT_EQ(player.errors, 0);
    testing::internal::CaptureStderr();
    // The movie ended by itself, and that already counts as stopped.
    EXPECT_FALSE(source->Stop());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Warning", "Could not stop playback: already stopped.")) << log;
    EXPECT_GT(memory.Get().live, 0) << "the frame the game holds stays until the source goes";
}

TEST_F(AvPlayerSourceTest, HasFramesCountsTheVideoPacketsWaitingUntilTheEnd) {
    const std::string& path = Movies::Path("long.mp4", [] { return VideoMovie(160, 96, 45); });
    auto source = Open(path, 2);
    // 45 packets are more than the demultiplexer lets wait, and two buffers keep the decoder from
    // using them up while the game takes nothing.
    EnableAllAndStart(*source);
    // The decoder waits for the game; the demultiplexer stops at 31 waiting packets.
    ASSERT_TRUE(WaitUntil([&] { return source->HasFrames(30).value(); }));
    // The count has to exceed the number asked about: 31 waiting packets are more than 30 but not
    // more than 31.
    EXPECT_FALSE(source->HasFrames(31).value());
    PlayToEnd(*source);
    EXPECT_TRUE(source->HasFrames(1000).value());
}

// Without pictures the sound packets alone are held to their bound: a long movie is not read whole
// into memory while the game takes nothing. The packets waiting are what a sound-only playback
// counts as buffered, up to as many as the demultiplexer keeps.
TEST_F(AvPlayerSourceTest, ASoundOnlyMovieIsReadOnlyAsFarAsItsPacketBoundWhileTheGameTakesNothing) {
    const std::string& path = Movies::Path("sound_10s.mp4", [] {
        MovieSpec spec;
        spec.frames = 300;
        spec.tracks = {AudioTrack{}};
        return spec;
    });
    // Reading through the game's callbacks lets the test see how far into the file the
    // demultiplexer has got.
    GameFile file(ReadBytes(path));
    AvPlayerInitData data = InitData(2);
    data.file_replacement = file.Replacement();
    AvPlayerSource source(player);
    ASSERT_TRUE(source.Init(data, GuestPath(path)));
    ASSERT_TRUE(source.FindStreams());
    EnableAllAndStart(source);
    ASSERT_TRUE(WaitUntil([&] { return source.HasFrames(10).value(); }));
    EXPECT_TRUE(source.HasFrames(8).value());
    // An unbounded demultiplexer reads the ten seconds in a few milliseconds.
    std::this_thread::sleep_for(300ms);
    const u64 size = ReadBytes(path).size();
    // A quarter of the file leaves room for the headers and the waiting packets, yet is far less
    // than a reader without a bound would have covered.
    EXPECT_LT(file.DemuxerReadEnd(), size / 4) << "of " << size << " bytes";
    EXPECT_EQ(player.eofs, 0);
    AvPlayerFrameInfo sound{};
    EXPECT_TRUE(source.GetAudioData(sound));
    EXPECT_TRUE(source.Stop());
}

// ---- Start, stop and errors ------------------------------------------------------------------------

// A pause that lands after a stop (the player's pause racing its stop) leaves the source paused;
// the next start plays all the same.
TEST_F(AvPlayerSourceTest, AStartAfterAPauseThatCameAfterTheStopPlays) {
    auto source = Open(AvMp4());
    EnableAllAndStart(*source);
    // The stop succeeds, so the pause that follows meets a source that is not playing.
    ASSERT_TRUE(source->Stop());
    source->Pause();
    ASSERT_TRUE(source->Start());
    Played played;
    EXPECT_TRUE(WaitUntil([&] { return TakeVideo(*source, played); }));
    EXPECT_TRUE(WaitUntil([&] { return TakeAudio(*source, played); }));
    EXPECT_TRUE(source->Stop());
}

TEST_F(AvPlayerSourceTest, StopTwiceAndStartAgainFromTheBeginning) {
    const MovieReference reference = orvex::movie::DecodeMovieReference(AvMp4(), 0, 1);
    for (const bool through_game : {false, true}) {
        SCOPED_TRACE(through_game ? "through the game's file callbacks" : "from the host");
        // Memory of its own for each round, so the counts below begin at zero: four picture
        // buffers for the first start and four more for the second make 8.
        GameMemory game_memory;
        GameFile file(ReadBytes(AvMp4()));
        AvPlayerInitData data = InitData();
        data.memory_replacement = game_memory.Allocator();
        if (through_game) {
            data.file_replacement = file.Replacement();
        }
        AvPlayerSource source(player);
        ASSERT_TRUE(source.Init(data, GuestPath(AvMp4())));
        ASSERT_TRUE(source.FindStreams());
        EnableAllAndStart(source);
        Played first;
        ASSERT_TRUE(WaitUntil([&] { return TakeVideo(source, first) && first.pictures.size() == 3; }));
        EXPECT_TRUE(source.Stop());
        EXPECT_EQ(game_memory.Get().live, 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source.Stop());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Logged(log, "Warning", "Could not stop playback: already stopped.")) << log;
        // A stop sets the clock back, unlike the end of the movie, where it stays at the full
        // length.
        EXPECT_EQ(source.CurrentTime(), 0u);

        // No new Init, stream list or enabling: these outlast the stop.
        ASSERT_TRUE(source.Start());
        EXPECT_EQ(game_memory.Get().texture, 8) << "new buffers for the new start";
        // The whole movie is expected, including the three pictures already taken, so the restart
        // has to go back to the beginning of the file and clear what the decoders held.
        ExpectSameAsReference(PlayToEnd(source), reference);
    }
}

TEST_F(AvPlayerSourceTest, AnAudioStreamNoDecoderOpensFailsTheStartWithoutPilingUpBuffers) {
    const std::string& path = Movies::Path("bad_audio.mkv", [] {
        MovieSpec spec;
        spec.container = Container::Matroska;
        AudioTrack audio;
        audio.unplayable = true;
        spec.tracks = {VideoTrack{}, audio};
        return spec;
    });
    auto source = Open(path, 3);
    ASSERT_EQ(source->GetStreamCount(), 2);
    EXPECT_TRUE(source->EnableStream(0));
    EXPECT_TRUE(source->EnableStream(1));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source->Start());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Logged(log, "Error", "Could not open avcodec for audio stream 1.")) << log;
        EXPECT_FALSE(source->HasRunningThreads());
        // The video buffers of a failed start stay until the next start replaces them.
        EXPECT_EQ(memory.Get().texture, 3 * attempt);
        EXPECT_EQ(memory.Get().live, 3);
        EXPECT_EQ(memory.Get().plain, 0);
    }
    source.reset();
    EXPECT_EQ(memory.Get().live, 0);
}

TEST_F(AvPlayerSourceTest, StopsDuringPlaybackAndDuringTheEndSequence) {
    const std::string& long_movie = Movies::Path("long.mp4", [] { return VideoMovie(160, 96, 45); });
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // A player for each round, so that the end and error counts below belong to that round
        // alone.
        FakePlayer round_player;
        {
            // The short movie is read whole at once: its demultiplexer waits in the end sequence
            // for decoders that wait for the game.
            const std::string& path = round % 2 ? long_movie : AvMp4();
            GameFile file(ReadBytes(path));
            // With two buffers the decoders soon wait for the game, so the stop has to wake
            // threads that are blocked.
            AvPlayerInitData data = InitData(2);
            if (round % 4 >= 2) {
                data.file_replacement = file.Replacement();
            }
            AvPlayerSource source(round_player);
            ASSERT_TRUE(source.Init(data, GuestPath(path)));
            ASSERT_TRUE(source.FindStreams());
            EnableAllAndStart(source);
            Played played;
            for (int i = 0; i < round % 5; ++i) {
                // The second condition ends the wait if the movie is over before another picture
                // comes.
                WaitUntil([&] { return TakeVideo(source, played) || !source.IsActive(); });
            }
            if (round % 7 == 6) {
                PlayToEnd(source);
                // The result is not checked: after the last frame the workers may or may not have
                // finished, and both answers are possible.
                source.Stop();
            } else {
                EXPECT_TRUE(source.Stop());
                // A stop returns all buffers at once. After a natural end the one the game holds
                // remains until the source is destroyed, so that case is checked outside the
                // scope.
                EXPECT_EQ(memory.Get().live, 0);
            }
            EXPECT_FALSE(source.HasRunningThreads());
            EXPECT_FALSE(source.Stop());
            EXPECT_EQ(round_player.eofs, 1) << "a stop also ends in the end sequence";
            EXPECT_EQ(round_player.errors, 0);
        }
        EXPECT_EQ(memory.Get().live, 0);
    }
    EXPECT_EQ(memory.Get().mismatched, 0);
}

TEST_F(AvPlayerSourceTest, AReadErrorEndsTheDemultiplexerWithAnError) {
    const std::string bytes = ReadBytes(AvMp4());
    GameFile file(bytes);
    // As many as 16 buffers for 15 pictures, so the decoders do not fill up and keep the
    // demultiplexer from reaching the failing half of the file.
    AvPlayerInitData data = InitData(16);
    data.file_replacement = file.Replacement();
    AvPlayerSource source(player);
    ASSERT_TRUE(source.Init(data, "/app0/av.mp4"));
    ASSERT_TRUE(source.FindStreams());
    // A packet cut short by the failing read may make a decoder report an error of its own too.
    file.FailReadsFrom(bytes.size() / 2, AVERROR(EIO));
    const auto demuxer_failed = [&] {
        // Looks for the demultiplexer's thread among those that reported errors instead of
        // counting them, since a decoder may report one as well.
        const std::vector<std::string> threads = player.ErrorThreads();
        return std::find(threads.begin(), threads.end(), "Quillon:AvDemux") != threads.end();
    };
    testing::internal::CaptureStderr();
    EnableAllAndStart(source);
    const bool failed = WaitUntil(demuxer_failed);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(Logged(log, "Error", "Could not read AV frame: error = " + std::to_string(AVERROR(EIO)))) << log;
    EXPECT_EQ(player.eofs, 0);
    EXPECT_FALSE(source.HasFrames(1000).value()) << "the end of the movie was not reached";
    EXPECT_TRUE(source.IsActive());
    // The failure alone does not stop the source: Stop still has work to do and succeeds.
    EXPECT_TRUE(source.Stop());
    EXPECT_EQ(player.eofs, 0) << "a demultiplexer that failed has no end sequence";
}

// A copy of the movie whose `nth` packet of `stream` is overwritten with bytes no decoder accepts.
std::string WithBrokenPacket(const std::string& path, int stream, int nth) {
    AVFormatContext* input = nullptr;
    EXPECT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    int64_t position = -1, size = 0;
    // `seen` counts from 0, so nth = 3 picks the fourth packet of the stream. The unref in the
    // loop's last clause runs after each packet, the chosen one included, so its position and size
    // are saved first.
    for (int seen = 0; position < 0 && av_read_frame(input, packet) >= 0; av_packet_unref(packet)) {
        if (packet->stream_index == stream && seen++ == nth) {
            position = packet->pos;
            size = packet->size;
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    std::string bytes = ReadBytes(path);
    EXPECT_GE(position, 0);
    // Only the packet's own bytes change. The container's index and sizes stay valid, so the
    // demultiplexer still delivers the packet and the decoder is the one to refuse it.
    std::memset(bytes.data() + position, 0xFF, static_cast<size_t>(size));
    return bytes;
}

TEST_F(AvPlayerSourceTest, APacketTheDecoderRefusesEndsThatDecoderWithAnError) {
    const struct {
        const char* name;
        int stream;
        const char* message;
        const char* thread;
    } cases[] = {
        {"video", 0, "Could not send packet to the video codec. Error = Invalid data found when processing input",
         "Quillon:AvVideo"},
        {"audio", 1, "Could not send packet to the audio codec. Error = ", "Quillon:AvAudio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error count has to start at 0 for each case, since the wait below is for exactly
        // one.
        FakePlayer case_player;
        GameFile file(WithBrokenPacket(AvMp4(), c.stream, 3));
        // Two buffers: the other decoder still waits for the game when the test stops.
        AvPlayerInitData data = InitData(2);
        data.file_replacement = file.Replacement();
        AvPlayerSource source(case_player);
        ASSERT_TRUE(source.Init(data, "/app0/broken.mp4"));
        ASSERT_TRUE(source.FindStreams());
        testing::internal::CaptureStderr();
        EnableAllAndStart(source);
        const bool failed = WaitUntil([&] { return case_player.errors == 1; });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);
        // The audio message is given without its error text, so the last argument differs between
        // the two cases.
        EXPECT_TRUE(Logged(log, "Error", c.message, c.stream == 0)) << log;
        EXPECT_EQ(case_player.ErrorThreads(), std::vector<std::string>{c.thread});
        // The failed decoder's packets stay: the source stays active for the player to decide.
        EXPECT_TRUE(source.IsActive());
        EXPECT_TRUE(source.Stop());
    }
}

TEST_F(AvPlayerSourceTest, TheGettersAndTheClockMayRunOnDifferentThreads) {
    player.sync_mode = AvPlayerAvSyncMode::Default;
    auto source = Open(AvMp4());
    EnableAllAndStart(*source);
    // A record for each thread, read by the test after both joins, so neither needs a lock.
    Played video, audio;
    std::atomic<bool> ended{false};
    std::thread video_thread([&] {
        WaitUntil([&] {
            TakeVideo(*source, video);
            return ended.load();
        });
    });
    std::thread audio_thread([&] {
        WaitUntil([&] {
            TakeAudio(*source, audio);
            return ended.load();
        });
    });
    WaitUntil([&] {
        source->CurrentTime();
        // The source turns inactive once its frames have been taken, so both threads may then stop
        // without leaving any behind. This thread does nothing but ask for the time and the state.
        ended = !source->IsActive();
        return ended.load();
    });
    video_thread.join();
    audio_thread.join();
    const MovieReference reference = orvex::movie::DecodeMovieReference(AvMp4(), 0, 1);
    // Pacing is on in this test and may delay a picture but must not drop one, so the whole list
    // is compared.
    ExpectPicturesEqual(video.pictures, reference.pictures);
    EXPECT_EQ(audio.sounds.size(), reference.sounds.size());
}

TEST_F(AvPlayerSourceTest, ANullFrameBufferFromTheGameStopsTheProcess) {
    orvex::test::ExpectGpuStops({{"the first frame buffer", [this] {
                                      // Set before the source starts, because Start is where the
                                      // buffers are requested. Opening the movie and listing its
                                      // streams need none and still succeed.
                                      memory.FailAllocations();
                                      auto source = Open(AvMp4());
                                      EnableAllAndStart(*source);
                                  },
                                  "Assertion Failed!\nCould not allocate frame buffer."}});
}

} // namespace
} // namespace Libraries::AvPlayer
