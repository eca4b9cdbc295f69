// A game plays a movie through the real loader and import binding, with its own allocator, file
// and event callbacks; what it wrote of every frame is compared with FFmpeg's decode of the movie.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/libraries/avplayer/avplayer.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/movie_file.h"

namespace Libraries::AvPlayer {
namespace {

using orvex::movie::AudioTrack;
using orvex::movie::MovieSpec;
using orvex::movie::VideoTrack;
using orvex::test::ChildResult;
using orvex::test::ReadFile;
using orvex::test::RunChild;
using orvex::test::TempDir;
using Test::WaitUntil;

std::string Guest() {
    return std::string(ORVEX_GUEST_DIR) + "/avplayer_movie.bin";
}

// 320x180 pictures (12 rows of padding) with English stereo sound, two thirds of a second.
void WriteMovie(const std::string& path) {
    // 180 rows are not a multiple of 16, so the decoded picture is padded to 192. The frame
    // records must report those 12 rows as a crop.
    MovieSpec spec;
    spec.frames = 20;
    VideoTrack video;
    video.width = 320;
    video.height = 180;
    AudioTrack audio;
    audio.language = "eng";
    spec.tracks = {video, audio};
    orvex::movie::WriteMovie(path, spec);
}

// The names of the threads of the process whose command line names `marker`.
std::set<std::string> ThreadsOfProcessNaming(const std::string& marker) {
    std::set<std::string> names;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = process.path().filename();
        // Only the directories in /proc with all-digit names are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command_line = ReadFile(process.path() / "cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes; with spaces instead, the
        // command line is one readable text to search.
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        if (command_line.find(marker) == std::string::npos) {
            continue;
        }
        // A process can exit between the listing of /proc and this look at its threads. With an
        // error code the iterator then starts at its end instead of throwing, and the process adds
        // no names.
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name)) {
                names.insert(name);
            }
        }
    }
    return names;
}

template <typename Record>
Record At(const std::string& bytes, size_t offset) {
    // The records lie back to back in the file, at offsets that need not suit their alignment, so
    // the bytes are copied out rather than read through a cast pointer. No range is checked here:
    // offset + sizeof(Record) must lie within the bytes.
    Record record;
    std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

TEST(AvPlayerGuest, EveryImportOfTheGameIsBound) {
    const ChildResult r = RunChild(orvex::test::OrvexBinary(), {Guest(), "--cpu-only", "--check-imports"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Imports: 0 missing\n"), std::string::npos) << r.out;
}

TEST(AvPlayerGuest, TheGamePlaysTheMovieAsFfmpegDecodesIt) {
    TempDir app, user;
    WriteMovie(app / "movie.mp4");
    ChildResult result;
    // The game runs on a second thread so that this one can watch it meanwhile. That thread writes
    // the result, which is read only after the join.
    std::thread game([&] {
        result = RunChild(orvex::test::OrvexBinary(),
                          {Guest(), "--cpu-only", "--app0", app.path(), "--user", user.path()},
                          {.timeout_seconds = 120});
    });
    // While it plays, the player's four threads run under their names.
    const std::set<std::string> players{"Quillon:AvContr", "Quillon:AvDemux", "Quillon:AvVideo", "Quillon:AvAudio"};
    std::set<std::string> seen;
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(user / "temp0/playing"); }));
    // The game waits with its first picture; the threads name themselves as they start.
    WaitUntil([&] {
        // The user folder is a temporary one passed on the child's command line, so its path picks
        // out this run's process among others. Names gather over the rounds, since one look may
        // come before a thread has named itself.
        for (const std::string& name : ThreadsOfProcessNaming(user.path())) {
            if (players.count(name) != 0) {
                seen.insert(name);
            }
        }
        return seen == players;
    });
    // Written whether or not all the names were found, so that the game's wait can end and the
    // join returns. The comparison after the join reports a missing name.
    app.Write("seen", "");
    game.join();
    EXPECT_EQ(seen, players);
    ASSERT_EQ(result.exit_code, 7) << result.out << result.err;

    // 0 and 1 are the places of the video and the audio track in the list WriteMovie gave.
    const orvex::movie::MovieReference reference = orvex::movie::DecodeMovieReference(app / "movie.mp4", 0, 1);
    const std::string video = ReadFile(user / "temp0/video.bin");
    size_t at = 0;
    ASSERT_FALSE(reference.pictures.empty());
    // The file is a run of records, each an AvPlayerFrameInfoEx followed by its picture. `at`
    // walks through it, and each step is checked against the file's size before it is read.
    for (const auto& picture : reference.pictures) {
        SCOPED_TRACE("picture at " + std::to_string(picture.time_stamp_ms) + " ms");
        ASSERT_LE(at + sizeof(AvPlayerFrameInfoEx), video.size());
        const auto info = At<AvPlayerFrameInfoEx>(video, at);
        at += sizeof info;
        const AvPlayerVideoEx& details = info.details.video;
        EXPECT_EQ(info.time_stamp, picture.time_stamp_ms);
        EXPECT_EQ(details.width, 320u);
        EXPECT_EQ(details.height, 192u);
        EXPECT_EQ(details.pitch, 320u);
        EXPECT_EQ(details.crop_left, 0u);
        EXPECT_EQ(details.crop_right, 0u);
        EXPECT_EQ(details.crop_top, 0u);
        EXPECT_EQ(details.crop_bottom, 12u);
        EXPECT_EQ(details.luma_bit_depth, 8);
        EXPECT_EQ(details.chroma_bit_depth, 8);
        // NV12: 320 * 192 = 61440 bytes of luma, then half as many of chroma, 92160 in all. The
        // padding rows are part of the size but are not compared below.
        const size_t size = size_t{320} * 192 * 3 / 2;
        ASSERT_LE(at + size, video.size());
        const char* luma = video.data() + at;
        const char* chroma = luma + size_t{320} * 192;
        for (int row = 0; row < picture.height; ++row) {
            // The two sides have different strides: the game's rows are 320 bytes apart, the
            // reference's are as wide as the picture, without padding.
            ASSERT_EQ(std::memcmp(luma + row * 320, picture.luma.data() + row * picture.width, picture.width), 0)
                << "luma row " << row;
        }
        // The chroma plane has half the rows, but each holds interleaved pairs for half the
        // columns and so is as many bytes long as a luma row.
        for (int row = 0; row < picture.height / 2; ++row) {
            ASSERT_EQ(std::memcmp(chroma + row * 320, picture.chroma.data() + row * picture.width, picture.width), 0)
                << "chroma row " << row;
        }
        at += size;
    }
    EXPECT_EQ(at, video.size()) << "one record per picture";

    const std::string audio = ReadFile(user / "temp0/audio.bin");
    at = 0;
    for (const auto& sound : reference.sounds) {
        SCOPED_TRACE("sound at " + std::to_string(sound.time_stamp_ms) + " ms");
        ASSERT_LE(at + sizeof(AvPlayerFrameInfo), audio.size());
        const auto info = At<AvPlayerFrameInfo>(audio, at);
        at += sizeof info;
        EXPECT_EQ(info.time_stamp, sound.time_stamp_ms);
        EXPECT_EQ(info.details.audio.channel_count, sound.channels);
        EXPECT_EQ(info.details.audio.sample_rate, static_cast<u32>(sound.sample_rate));
        // The record gives the size in bytes, the reference counts 16-bit samples.
        ASSERT_EQ(info.details.audio.size, sound.samples.size() * 2);
        ASSERT_LE(at + info.details.audio.size, audio.size());
        EXPECT_EQ(std::memcmp(audio.data() + at, sound.samples.data(), info.details.audio.size), 0);
        at += info.details.audio.size;
    }
    EXPECT_EQ(at, audio.size()) << "one record per sound block";

    // The start is automatic, so the game sees playing begin, perhaps wait for data, and stop.
    const std::string events = ReadFile(user / "temp0/events.bin");
    // An event is three 32-bit values, 12 bytes; a remainder would mean a record written in part.
    ASSERT_EQ(events.size() % 12, 0u);
    std::vector<s32> ids;
    for (size_t offset = 0; offset < events.size(); offset += 12) {
        const auto event = At<std::array<u32, 3>>(events, offset);
        EXPECT_EQ(event[1], 0u);
        EXPECT_EQ(event[2], 0u);
        ids.push_back(static_cast<s32>(event[0]));
    }
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids.front(), static_cast<s32>(AvPlayerEvents::StatePlay));
    EXPECT_EQ(ids.back(), static_cast<s32>(AvPlayerEvents::StateStop));
    // Between the first and the last event, odd places must be waits for data and even places a
    // return to playing. One wait gives play, buffering, play, stop: four events, hence the even
    // count checked below.
    for (size_t i = 1; i + 1 < ids.size(); ++i) {
        const auto want = i % 2 == 1 ? AvPlayerEvents::StateBuffering : AvPlayerEvents::StatePlay;
        EXPECT_EQ(ids[i], static_cast<s32>(want)) << i;
    }
    EXPECT_EQ(ids.size() % 2, 0u) << "every wait for data ends in playing";

    // Four picture buffers and eight sound buffers, all given back through the pair that made them.
    const auto memory = At<std::array<u32, 5>>(ReadFile(user / "temp0/memory.bin"), 0);
    EXPECT_EQ(memory, (std::array<u32, 5>{8, 4, 12, 0, 0}));
}

} // namespace
} // namespace Libraries::AvPlayer
