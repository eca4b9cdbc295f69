// The movie-player library as the game calls it: argument checks and their codes, the kind of
// source a path names, the game's records and callbacks behind the handle, exceptions that must not
// reach the game, a close from the player's own callback, and the symbols the imports bind to.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/kernel/kernel.h"
#include "gpu/shim/orvexgpu.h"
#include "runtime/file.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"
#include "tests/support/fresh_process.h"

namespace Libraries::AvPlayer {
namespace {

using orvex::movie::MovieSpec;
using Test::GameEvents;
using Test::GameFile;
using Test::GameMemory;
using Test::GuestPath;
using Test::Logged;
using Test::LoggedBy;
using Test::ReadBytes;
using Test::Movies;
using Test::ThreadsNamed;
using Test::WaitUntil;
using E = AvPlayerEvents;

constexpr s32 kInvalid = static_cast<s32>(AvPlayerErrorInvalidParams);
constexpr s32 kFailed = static_cast<s32>(AvPlayerErrorOperationFailed);
constexpr s32 kNotSupported = static_cast<s32>(AvPlayerErrorNotSupported);

// 15 pictures of 160 by 96 with sound, which makes two streams: 0 holds the pictures and 1 the
// sound.
const std::string& AvMovie() {
    return Movies::Path("av.mp4", [] { return orvex::movie::SimpleMovie(160, 96, 15, true); });
}

// Holds the game's side of a player: an allocator that counts its blocks and a recorder of events.
// A player calls back into both, so a test has to close its player before the fixture goes away.
class AvPlayerApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests name their movies by a path under /app0, so each one needs this mount. A
        // failed ASSERT in SetUp keeps the test body from running.
        ASSERT_EQ(runtime_file_mount("/app0", Movies::Directory().c_str()), 0);
    }

    // The file callbacks stay null, so the movie is opened on the host unless a test fills them
    // in. The four picture buffers turn up as four texture requests once a player has started.
    AvPlayerInitData InitData(u8 auto_start = 0) {
        AvPlayerInitData data{};
        data.memory_replacement = memory.Allocator();
        data.event_replacement = events.Replacement();
        data.video_frame_buffer_count = 4;
        data.auto_start = auto_start;
        return data;
    }

    // Every picture and sound block until the player turns inactive.
    static void TakeEverything(AvPlayerHandle handle) {
        WaitUntil([&] {
            AvPlayerFrameInfoEx video{};
            AvPlayerFrameInfo audio{};
            // The sound is asked for only when there was no picture, so the inner loop ends when
            // both have nothing to give. The wait then repeats it, since the player may decode
            // more while it is still active.
            while (sceAvPlayerGetVideoDataEx(handle, &video) || sceAvPlayerGetAudioData(handle, &audio)) {
            }
            return !sceAvPlayerIsActive(handle);
        });
    }

    // A player of the movie read through `file`, its source added and ready.
    AvPlayerHandle ReadyPlayerOf(GameFile& file) {
        AvPlayerInitData data = InitData();
        data.file_replacement = file.Replacement();
        AvPlayerHandle h = sceAvPlayerInit(&data);
        EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
        EXPECT_TRUE(events.WaitFor(E::StateReady));
        return h;
    }

    // Every buffer went back through the pair that made it.
    void ExpectAllMemoryBack() {
        // This holds after a close and also after a stop, which gives the buffers back too.
        // Balanced totals alone would not show a block returned through the wrong function, so
        // mismatched is checked as well.
        const GameMemory::Counts counts = memory.Get();
        EXPECT_EQ(counts.live, 0);
        EXPECT_EQ(counts.mismatched, 0);
        EXPECT_EQ(counts.released, counts.plain + counts.texture);
    }

    GameMemory memory;
    GameEvents events;
};

// ---- Arguments -------------------------------------------------------------------------------------

TEST_F(AvPlayerApiTest, NullArgumentsAndTheirCodes) {
    AvPlayerInitData data = InitData();
    AvPlayerHandle h = sceAvPlayerInit(&data);
    ASSERT_NE(h, nullptr);
    AvPlayerInitDataEx extended{};
    AvPlayerHandle out = nullptr;
    AvPlayerPostInitData post{};
    AvPlayerSourceDetails details{};
    AvPlayerSourceDetails unnamed{};
    // uri_name stays null, so this record claims eight characters of a name that is not there.
    unnamed.uri_length = 8;
    AvPlayerStreamInfo info{};
    AvPlayerFrameInfo frame{};
    AvPlayerFrameInfoEx frame_ex{};
    // The step through u32 keeps a negative code from being sign-extended: -1 becomes 0xFFFFFFFF.
    // All rows can then share one u64 result. CurrentTime returns a u64 by itself and is listed
    // without this step, so its expected value has the upper half set.
    const auto code = [](s32 value) { return static_cast<u64>(static_cast<u32>(value)); };
    const struct {
        const char* name;
        std::function<u64()> call;
        u64 expected;
    } cases[] = {
        {"Init without a record", [&] { return reinterpret_cast<u64>(sceAvPlayerInit(nullptr)); }, 0},
        {"InitEx without a record", [&] { return code(sceAvPlayerInitEx(nullptr, &out)); }, code(kInvalid)},
        {"InitEx without a handle", [&] { return code(sceAvPlayerInitEx(&extended, nullptr)); }, code(kInvalid)},
        {"PostInit without a handle", [&] { return code(sceAvPlayerPostInit(nullptr, &post)); }, code(kInvalid)},
        {"PostInit without a record", [&] { return code(sceAvPlayerPostInit(h, nullptr)); }, code(kInvalid)},
        {"AddSource without a handle", [&] { return code(sceAvPlayerAddSource(nullptr, "/app0/av.mp4")); },
         code(kInvalid)},
        {"AddSource without a path", [&] { return code(sceAvPlayerAddSource(h, nullptr)); }, code(kInvalid)},
        {"AddSourceEx without a handle", [&] { return code(sceAvPlayerAddSourceEx(nullptr, 0, &details)); },
         code(kInvalid)},
        {"AddSourceEx with URI type 1", [&] { return code(sceAvPlayerAddSourceEx(h, 1, &details)); }, code(kInvalid)},
        {"AddSourceEx without details", [&] { return code(sceAvPlayerAddSourceEx(h, 0, nullptr)); }, code(kInvalid)},
        {"AddSourceEx with a length and no name", [&] { return code(sceAvPlayerAddSourceEx(h, 0, &unnamed)); },
         code(kInvalid)},
        {"StreamCount", [&] { return code(sceAvPlayerStreamCount(nullptr)); }, code(kInvalid)},
        {"GetStreamInfo without a handle", [&] { return code(sceAvPlayerGetStreamInfo(nullptr, 0, &info)); },
         code(kInvalid)},
        {"GetStreamInfo without a record", [&] { return code(sceAvPlayerGetStreamInfo(h, 0, nullptr)); },
         code(kInvalid)},
        {"EnableStream", [&] { return code(sceAvPlayerEnableStream(nullptr, 0)); }, code(kInvalid)},
        {"DisableStream", [&] { return code(sceAvPlayerDisableStream(nullptr, 0)); }, code(kInvalid)},
        {"Start", [&] { return code(sceAvPlayerStart(nullptr)); }, code(kInvalid)},
        {"Stop", [&] { return code(sceAvPlayerStop(nullptr)); }, code(kInvalid)},
        {"Pause", [&] { return code(sceAvPlayerPause(nullptr)); }, code(kInvalid)},
        {"Resume", [&] { return code(sceAvPlayerResume(nullptr)); }, code(kInvalid)},
        {"SetAvSyncMode", [&] { return code(sceAvPlayerSetAvSyncMode(nullptr, AvPlayerAvSyncMode::None)); },
         code(kInvalid)},
        {"SetLooping", [&] { return code(sceAvPlayerSetLooping(nullptr, true)); }, code(kInvalid)},
        {"JumpToTime", [&] { return code(sceAvPlayerJumpToTime(nullptr, 5)); }, code(kInvalid)},
        {"SetTrickSpeed", [&] { return code(sceAvPlayerSetTrickSpeed(nullptr, 2)); }, code(kInvalid)},
        {"Close", [&] { return code(sceAvPlayerClose(nullptr)); }, code(kInvalid)},
        {"CurrentTime", [&] { return sceAvPlayerCurrentTime(nullptr); }, 0xFFFFFFFF806A0001},
        {"IsActive", [&] { return u64{sceAvPlayerIsActive(nullptr)}; }, 0},
        {"GetVideoData without a handle", [&] { return u64{sceAvPlayerGetVideoData(nullptr, &frame)}; }, 0},
        {"GetVideoData without a record", [&] { return u64{sceAvPlayerGetVideoData(h, nullptr)}; }, 0},
        {"GetVideoDataEx without a handle", [&] { return u64{sceAvPlayerGetVideoDataEx(nullptr, &frame_ex)}; }, 0},
        {"GetVideoDataEx without a record", [&] { return u64{sceAvPlayerGetVideoDataEx(h, nullptr)}; }, 0},
        {"GetAudioData without a handle", [&] { return u64{sceAvPlayerGetAudioData(nullptr, &frame)}; }, 0},
        {"GetAudioData without a record", [&] { return u64{sceAvPlayerGetAudioData(h, nullptr)}; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is captured for each row by itself, so that a message can be tied to the call
        // that wrote it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), c.expected);
        const std::string log = testing::internal::GetCapturedStderr();
        // Only the stubs say anything, and they say it whatever their arguments.
        const std::string name = c.name;
        const bool stub = name == "DisableStream" || name == "JumpToTime" || name == "SetTrickSpeed";
        EXPECT_EQ(log.find("(STUBBED) called") != std::string::npos, stub) << log;
        EXPECT_EQ(log.find("<Error>") != std::string::npos, stub) << log;
    }
    // The one InitEx call that was given this variable was refused, and it left the handle as it
    // was.
    EXPECT_EQ(out, nullptr);
    // After all the refused calls h is still a working player that merely has no source, which
    // gives "operation failed" and not "invalid parameters".
    EXPECT_EQ(sceAvPlayerStreamCount(h), kFailed);
    EXPECT_EQ(sceAvPlayerClose(h), 0);
}

TEST_F(AvPlayerApiTest, EveryAllocatorIsRequired) {
    // A player closed while its controller was sending an event lets the controller end by itself.
    ASSERT_TRUE(WaitUntil([] { return ThreadsNamed("Quillon:AvContr") == 0; }));
    AvPlayerInitData data = InitData();
    // One missing function is enough for a refusal. Init is tried without a texture function and
    // InitEx, below, without the plain allocate.
    data.memory_replacement.deallocate_texture = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerInit(&data), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "All allocators are required for AvPlayer Initialisation.")) << log;

    AvPlayerInitDataEx extended{};
    extended.memory_replacement = memory.Allocator();
    extended.memory_replacement.allocate = nullptr;
    // A marker that is never dereferenced. It shows that a refused InitEx does not touch the
    // caller's handle, not even to set it to null.
    AvPlayerHandle untouched = reinterpret_cast<AvPlayerHandle>(0x1234);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerInitEx(&extended, &untouched), kInvalid);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "All allocators are required for AvPlayer Initialisation.")) << log;
    EXPECT_EQ(untouched, reinterpret_cast<AvPlayerHandle>(0x1234));
    // A refused player must not have started its controller thread. The count proves this only
    // because the test waited for zero at its start.
    EXPECT_EQ(ThreadsNamed("Quillon:AvContr"), 0);
}

TEST_F(AvPlayerApiTest, BeforeASourceAndTheStubs) {
    AvPlayerInitData data = InitData();
    AvPlayerHandle h = sceAvPlayerInit(&data);
    ASSERT_NE(h, nullptr);
    AvPlayerPostInitData post;
    // Filling the record leaves non-zero bytes in each field, and PostInit has to succeed with
    // them.
    std::memset(&post, 0x5A, sizeof post);
    EXPECT_EQ(sceAvPlayerPostInit(h, &post), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerSetLooping(h, true), kFailed);
    EXPECT_EQ(sceAvPlayerStreamCount(h), kFailed);
    EXPECT_EQ(sceAvPlayerStart(h), kFailed);
    // Without a source the time is plain 0, while a null handle gives an error value. The sync
    // mode needs no source and can be set already.
    EXPECT_EQ(sceAvPlayerCurrentTime(h), 0u);
    EXPECT_EQ(sceAvPlayerSetAvSyncMode(h, AvPlayerAvSyncMode::None), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Could not set loop flag. No source.")) << log;
    EXPECT_TRUE(Logged(log, "Error", "Could not get stream count. No source.")) << log;

    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerChangeStream(), 0);
    EXPECT_EQ(sceAvPlayerDisableStream(h, 1), 0);
    EXPECT_EQ(sceAvPlayerJumpToTime(h, 1234), 0);
    EXPECT_EQ(sceAvPlayerSetTrickSpeed(h, -2), 0);
    EXPECT_EQ(sceAvPlayerSetLogCallback(nullptr, nullptr), 0);
    // The format asks for an argument that this list does not hold, so the call works only because
    // the stub never reads it.
    va_list none{};
    EXPECT_EQ(sceAvPlayerVprintf("%s", none), 0);
    log = testing::internal::GetCapturedStderr();
    for (const auto& [function, message] : std::vector<std::pair<std::string, std::string>>{
             {"sceAvPlayerChangeStream", "(STUBBED) called"},
             {"sceAvPlayerDisableStream", "(STUBBED) called"},
             {"sceAvPlayerJumpToTime", "(STUBBED) called, time (msec) = 1234"},
             {"sceAvPlayerSetTrickSpeed", "(STUBBED) called speed = -2"},
             {"sceAvPlayerSetLogCallback", "(STUBBED) called"},
             {"sceAvPlayerVprintf", "(STUBBED) called"}}) {
        EXPECT_TRUE(LoggedBy(log, "Error", function, message)) << function << "\n" << log;
    }
    // The stubs changed nothing: a source is added and plays as usual.
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
    EXPECT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerStreamCount(h), 2);
    EXPECT_EQ(sceAvPlayerClose(h), 0);
}

TEST(AvPlayerApiTrace, EveryWorkingFunctionLogsItsCallAtTrace) {
    // The log level comes from the environment, so the body needs a process started with the
    // variable set. Where this returns false there is nothing left to do.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_GPU_LOG", "trace"}})) {
        return;
    }
    GameMemory memory;
    AvPlayerInitData data{};
    data.memory_replacement = memory.Allocator();
    testing::internal::CaptureStderr();
    AvPlayerHandle h = sceAvPlayerInit(&data);
    AvPlayerStreamInfo info{};
    // This source cannot be opened, so the calls that follow act on a player without one. Their
    // results are ignored: the trace line has to appear whether a call succeeds or not. No event
    // callback is set either.
    sceAvPlayerAddSource(h, "/nowhere/movie.mp4");
    sceAvPlayerGetStreamInfo(h, 3, &info);
    sceAvPlayerEnableStream(h, 4);
    sceAvPlayerSetLooping(h, true);
    sceAvPlayerStart(h);
    sceAvPlayerClose(h);
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& [function, message] : std::vector<std::pair<std::string, std::string>>{
             {"sceAvPlayerInit", "called"},
             {"sceAvPlayerAddSource", "filename = /nowhere/movie.mp4"},
             {"sceAvPlayerGetStreamInfo", "stream_id = 3"},
             {"sceAvPlayerEnableStream", "stream_id = 4"},
             {"sceAvPlayerSetLooping", "called, looping = true"},
             {"sceAvPlayerStart", "called"},
             {"sceAvPlayerClose", "called"}}) {
        EXPECT_TRUE(LoggedBy(log, "Trace", function, message)) << function << "\n" << log;
    }
}

// ---- Sources ---------------------------------------------------------------------------------------

TEST(AvPlayerSourceType, TheExtensionOfAPathDecides) {
    using T = AvPlayerSourceType;
    const struct {
        const char* path;
        T type;
    } cases[] = {
        {"", T::Unknown},
        {"/app0/movie.mp4", T::File},
        {"/app0/movie.m4v", T::File},
        {"/app0/movie.m3d", T::File},
        {"/app0/movie.m4a", T::File},
        {"/app0/movie.mov", T::File},
        {"/app0/movie.MOV", T::File},
        {"/app0/list.m3u8", T::Hls},
        {"/app0/LIST.M3U8", T::Hls},
        {"/app0/movie.mkv", T::Unknown},
        {"/app0/movie", T::Unknown},
        {"/app0/movie.mp4x", T::Unknown},
        {"/app0/movies.mp4/intro", T::File},      // the only dot is in a directory's name
        {"http://host/movie.mp4?list=.m3u8", T::File},
        {"/app0/movie.mp4?list=.m3u8", T::Hls},   // without a scheme nothing is cut
        {"http://host/live.m3u8#part.mp4", T::Hls},
        {"http://host/movie", T::Unknown},
        {"?x://a.mp4", T::Unknown},               // nothing is left before the query
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetSourceType(c.path), c.type) << c.path;
    }
}

TEST_F(AvPlayerApiTest, LiveStreamsAreRefusedAndTheTypeGivenIsNotComparedWithThePath) {
    AvPlayerInitData data = InitData();
    AvPlayerHandle h = sceAvPlayerInit(&data);
    testing::internal::CaptureStderr();
    // No type is given here, so the extension decides, in upper case too.
    EXPECT_EQ(sceAvPlayerAddSource(h, "/app0/INTRO.M3U8"), kNotSupported);
    std::string name = "/app0/intro.mp4";
    AvPlayerSourceDetails details{};
    details.uri_name = name.c_str();
    details.uri_length = static_cast<u32>(name.size());
    // With the type given as Hls the refusal has to come although the name ends in .mp4.
    details.source_type = static_cast<u32>(AvPlayerSourceType::Hls);
    EXPECT_EQ(sceAvPlayerAddSourceEx(h, 0, &details), kNotSupported);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "HTTP Live Streaming is not implemented")) << log;

    // A file type given with a playlist's name is taken as given; the movie does not exist.
    name = "/app0/missing.m3u8";
    // Assigning to name may move its characters, so the pointer and the length are set again each
    // time.
    details.uri_name = name.c_str();
    details.uri_length = static_cast<u32>(name.size());
    details.source_type = static_cast<u32>(AvPlayerSourceType::File);
    testing::internal::CaptureStderr();
    // "Operation failed" instead of "not supported" shows that the player went on to open the file
    // and did not judge it by its name.
    EXPECT_EQ(sceAvPlayerAddSourceEx(h, 0, &details), kFailed);
    log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Logged(log, "Error", "HTTP Live Streaming is not implemented")) << log;

    // The URI need not end with a NUL: only its length counts.
    name = GuestPath(AvMovie()) + "garbage";
    details.uri_name = name.c_str();
    // The length leaves out the seven letters of "garbage". Reading on to the NUL would give a
    // path that names no movie, and the source would fail.
    details.uri_length = static_cast<u32>(GuestPath(AvMovie()).size());
    details.source_type = 0;
    // The same player takes this source after three that were refused, so a failed attempt leaves
    // it usable.
    EXPECT_EQ(sceAvPlayerAddSourceEx(h, 0, &details), 0);
    EXPECT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerClose(h), 0);
}

// The file callbacks are used as a complete set or not at all. Without size the movie is opened
// through the mounted path, and the game's open and close are never called.
TEST_F(AvPlayerApiTest, ThreeOfFourFileCallbacksOpenTheMovieOnTheHost) {
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "four callbacks" : "three callbacks");
        GameFile file(ReadBytes(AvMovie()));
        // Each round has its own recorder, so the StateReady of the first player cannot satisfy
        // the wait for the second.
        GameEvents game;
        AvPlayerInitData data = InitData();
        data.event_replacement = game.Replacement();
        data.file_replacement = file.Replacement();
        if (!complete) {
            data.file_replacement.size = nullptr;
        }
        AvPlayerHandle h = sceAvPlayerInit(&data);
        EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
        EXPECT_TRUE(game.WaitFor(E::StateReady));
        EXPECT_EQ(sceAvPlayerStreamCount(h), 2);
        EXPECT_EQ(file.Opens(), complete ? 1 : 0);
        EXPECT_EQ(file.OpenedPath(), complete ? GuestPath(AvMovie()) : "");
        EXPECT_EQ(sceAvPlayerClose(h), 0);
        EXPECT_EQ(file.Closes(), complete ? 1 : 0);
    }
}

// The game's reads run inside the demultiplexer and its close inside the source's destructor, where
// no exception may pass: a throwing one fails like a failing one, with its text in the log.
TEST_F(AvPlayerApiTest, AThrowingFileCallbackFailsTheReadOrCloseInsteadOfEndingTheProcess) {
    {
        SCOPED_TRACE("reads while the source opens");
        GameFile file(ReadBytes(AvMovie()));
        file.ThrowFromReadsAt(0);
        AvPlayerInitData data = InitData();
        data.file_replacement = file.Replacement();
        AvPlayerHandle h = sceAvPlayerInit(&data);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), kFailed);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Logged(log, "Error", "The game's read callback failed: the game's file is gone")) << log;
        // The failed source has already given the game's file back, before the player itself is
        // closed.
        EXPECT_EQ(file.Closes(), 1);
        EXPECT_EQ(sceAvPlayerClose(h), 0);
    }
    {
        SCOPED_TRACE("reads while playing, and the close");
        GameFile file(ReadBytes(AvMovie()));
        // The source is opened while reads still work. The throws are set up once StateReady has
        // arrived, so they hit playing and not opening.
        AvPlayerHandle h = ReadyPlayerOf(file);
        EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
        // Playing reads the movie again from its start.
        file.ThrowFromReadsAt(0);
        file.ThrowOnClose();
        testing::internal::CaptureStderr();
        EXPECT_EQ(sceAvPlayerStart(h), 0);
        // Start has already reported success when the reads fail, so the game sees the failure as
        // a player that turns inactive.
        EXPECT_TRUE(WaitUntil([&] { return !sceAvPlayerIsActive(h); }));
        EXPECT_EQ(sceAvPlayerClose(h), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Logged(log, "Error", "The game's read callback failed: the game's file is gone")) << log;
        EXPECT_TRUE(Logged(log, "Error", "The game's close callback failed: the game's file is gone")) << log;
        // The close that threw still counts as the only one; it is not tried again.
        EXPECT_EQ(file.Closes(), 1);
    }
    ExpectAllMemoryBack();
}

// ---- The game's records ----------------------------------------------------------------------------

TEST_F(AvPlayerApiTest, TheExtendedRecordMakesTheSamePlayerAsTheRecordItStandsFor) {
    static const char language[] = "eng";
    GameMemory plain_memory, extended_memory;
    GameEvents plain_events, extended_events;
    AvPlayerInitData plain = InitData(1);
    plain.memory_replacement = plain_memory.Allocator();
    plain.event_replacement = plain_events.Replacement();
    plain.video_frame_buffer_count = 6;
    plain.default_language = language;
    AvPlayerInitDataEx extended;
    // Junk in every byte, including the fields the plain record does not have. The fields both
    // share are assigned below, and the memcmp then shows that none of the junk reached the
    // player's own record.
    std::memset(&extended, 0xA5, sizeof extended);
    extended.memory_replacement = extended_memory.Allocator();
    extended.file_replacement = {};
    extended.event_replacement = extended_events.Replacement();
    extended.default_language = language;
    extended.video_frame_buffer_count = 6;
    extended.auto_start = 1;

    AvPlayerHandle by_record = sceAvPlayerInit(&plain);
    AvPlayerHandle by_extended = nullptr;
    ASSERT_EQ(sceAvPlayerInitEx(&extended, &by_extended), 0);
    ASSERT_NE(by_extended, nullptr);
    AvPlayerInitData want = plain;
    // The two players have separate allocators and recorders, so that their requests can be
    // compared. These members are the only ones in which the two records may differ.
    want.memory_replacement = extended.memory_replacement;
    want.event_replacement = extended.event_replacement;
    EXPECT_EQ(std::memcmp(&by_extended->GameInitData(), &want, sizeof want), 0);

    // Both start by themselves and fill the same buffers.
    for (const auto& [h, game] : {std::pair{by_record, &plain_events}, std::pair{by_extended, &extended_events}}) {
        EXPECT_EQ(sceAvPlayerSetAvSyncMode(h, AvPlayerAvSyncMode::None), 0);
        EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
        EXPECT_TRUE(game->WaitFor(E::StatePlay));
        AvPlayerFrameInfoEx picture{};
        EXPECT_TRUE(WaitUntil([&] { return sceAvPlayerGetVideoDataEx(h, &picture); }));
        // A player that starts by itself goes on to play without offering the game a StateReady to
        // react to.
        EXPECT_EQ(game->Count(E::StateReady), 0u);
    }
    EXPECT_EQ(plain_memory.Requests(true), extended_memory.Requests(true));
    EXPECT_EQ(plain_memory.Requests(false), extended_memory.Requests(false));
    // Requests(true) lists the texture requests, one for each of the six picture buffers the
    // records ask for.
    EXPECT_EQ(plain_memory.Requests(true).size(), 6u);
    EXPECT_EQ(sceAvPlayerClose(by_record), 0);
    EXPECT_EQ(sceAvPlayerClose(by_extended), 0);
}

TEST_F(AvPlayerApiTest, AnAutoStartOf2LeavesTheStartToTheGame) {
    // 2 is not zero, but it does not ask for an automatic start: the game gets StateReady and has
    // to call Start, as with 0.
    AvPlayerInitData data = InitData(2);
    AvPlayerHandle h = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
    ASSERT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(events.Ids(), std::vector<E>{E::StateReady});
    // Nothing started: no buffer was asked for.
    EXPECT_EQ(memory.Get().texture, 0);
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    // The movie has the streams 0 and 1 only. A refused id leaves the stream enabled before it in
    // place, and the start below succeeds.
    EXPECT_EQ(sceAvPlayerEnableStream(h, 7), kFailed);
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    EXPECT_TRUE(sceAvPlayerIsActive(h));
    // The picture buffers, four from InitData, have been requested by the time Start returns; none
    // existed at StateReady.
    EXPECT_EQ(memory.Get().texture, 4);
    EXPECT_EQ(sceAvPlayerClose(h), 0);
    ExpectAllMemoryBack();
}

// ---- Exceptions ------------------------------------------------------------------------------------

// A game allocator whose texture requests throw.
void* ThrowingAllocate(void*, u32, u32) {
    throw std::runtime_error("no guest memory");
}

TEST_F(AvPlayerApiTest, AnExceptionEndsTheCallWithItsOperationsNameInsteadOfReachingTheGame) {
    AvPlayerInitData data = InitData();
    data.memory_replacement.allocate_texture = &ThrowingAllocate;
    AvPlayerHandle h = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
    ASSERT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    testing::internal::CaptureStderr();
    // The picture buffers are allocated during Start, so the exception arises inside the game's
    // own call. It has to come back as an error code, with the operation and the exception's text
    // in the log.
    EXPECT_EQ(sceAvPlayerStart(h), kFailed);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(LoggedBy(log, "Error", "sceAvPlayerStart", "Start failed: no guest memory")) << log;
    EXPECT_FALSE(sceAvPlayerIsActive(h));
    EXPECT_EQ(sceAvPlayerClose(h), 0);

    // The game's callback throws as the stop sends StateStop.
    GameEvents throwing;
    // Only StateStop throws, so the player can open and start as usual before the call under test.
    throwing.OnEvent([](E id) {
        if (id == E::StateStop) {
            throw std::runtime_error("the game's callback gave up");
        }
    });
    data = InitData();
    data.event_replacement = throwing.Replacement();
    h = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
    ASSERT_TRUE(throwing.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerStop(h), kFailed);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(LoggedBy(log, "Error", "sceAvPlayerStop", "Stop failed: the game's callback gave up")) << log;
    // The stop reports failure because of the callback, but it did take effect: the player is
    // inactive, and the close below gives everything back.
    EXPECT_FALSE(sceAvPlayerIsActive(h));
    EXPECT_EQ(sceAvPlayerClose(h), 0);
    ExpectAllMemoryBack();
}

// A game's texture deallocate that, once armed, takes the block back and then throws.
std::atomic<bool> throw_at_next_texture_release{false};
// The fixture's own function, stored where DeallocateTextureThrowingOnce can reach it: a plain
// function pointer cannot carry a capture.
void (*game_deallocate_texture)(void*, void*) = nullptr;

void DeallocateTextureThrowingOnce(void* object, void* block) {
    // The block goes back before the throw, so a block still live afterwards can only be one that
    // the player failed to return.
    game_deallocate_texture(object, block);
    // exchange disarms the throw as it reads it, so one release fails and those after it go
    // through.
    if (throw_at_next_texture_release.exchange(false)) {
        throw std::runtime_error("the game's heap is locked");
    }
}

TEST_F(AvPlayerApiTest, ADeallocateThatThrowsFailsTheStopWithItsTextAndTheOtherBuffersStillGoBack) {
    AvPlayerInitData data = InitData();
    // The original has to be saved before it is replaced on the next line, or the wrapper would
    // end up calling itself.
    game_deallocate_texture = data.memory_replacement.deallocate_texture;
    data.memory_replacement.deallocate_texture = &DeallocateTextureThrowingOnce;
    AvPlayerHandle h = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
    ASSERT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    EXPECT_EQ(sceAvPlayerEnableStream(h, 1), 0);
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    throw_at_next_texture_release = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerStop(h), kFailed);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(LoggedBy(log, "Error", "sceAvPlayerStop", "Stop failed: the game's heap is locked")) << log;
    EXPECT_FALSE(sceAvPlayerIsActive(h));
    // The buffers after the one whose release threw went back too.
    ExpectAllMemoryBack();

    // The player did stop: it plays again and closes as usual.
    const size_t stops = events.Count(E::StateStop);
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    EXPECT_TRUE(sceAvPlayerIsActive(h));
    EXPECT_EQ(events.Count(E::StateStop), stops) << "a start from Stop stops nothing";
    // The end of the movie does not give back all the pictures' buffers. At least one is left for
    // the close, which is where the throw armed below happens.
    TakeEverything(h);
    // A close cannot fail the game's call: it frees the player and logs the exception.
    throw_at_next_texture_release = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerClose(h), 0);
    EXPECT_TRUE(Logged(testing::internal::GetCapturedStderr(), "Error",
                       "The game's deallocate callback failed: the game's heap is locked"));
    ExpectAllMemoryBack();
}

// Four pictures and nothing else.
const std::string& ShortMovie() {
    return Movies::Path("short.mp4", [] { return orvex::movie::SimpleMovie(160, 96, 4, false); });
}

TEST_F(AvPlayerApiTest, AnExceptionOnTheControllerThreadIsLoggedAndTheControllerGoesOn) {
    // Each pass of a looping movie sends a warning; the first one throws.
    std::atomic<bool> thrown{false};
    events.OnEvent([&](E id) {
        // The exchange lets the first warning throw and the later ones pass, so the test can see
        // whether any follow.
        if (id == E::WarningId && !thrown.exchange(true)) {
            throw std::runtime_error("the game's callback gave up");
        }
    });
    AvPlayerInitData data = InitData();
    AvPlayerHandle h = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(ShortMovie()).c_str()), 0);
    ASSERT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    EXPECT_EQ(sceAvPlayerSetLooping(h, true), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    // A second warning can come only from a controller that outlived the exception. Waiting for it
    // also makes sure that the message, written on another thread, is there before the capture
    // ends.
    EXPECT_TRUE(events.WaitFor(E::WarningId, 2));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Controller failed: the game's callback gave up")) << log;
    for (const GameEvents::Event& event : events.All()) {
        // The warning code accompanies the warning event alone; the other events carry 0.
        EXPECT_EQ(event.warning, event.id == E::WarningId ? AvPlayerWarningLooped : 0u);
    }
    EXPECT_EQ(sceAvPlayerClose(h), 0);
}

// ---- Closing from the player's own callback --------------------------------------------------------

TEST_F(AvPlayerApiTest, ACloseFromTheControllersCallbackFreesThePlayerOnceTheCallbackReturns) {
    const std::string& looping = ShortMovie();
    const struct {
        const char* name;
        E closing_event;
    } cases[] = {
        {"on StateReady", E::StateReady},
        {"on StateStop at the end", E::StateStop},
        {"on a warning", E::WarningId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameMemory game_memory;
        GameEvents game;
        // The loop warning needs the short movie played over and over, while the other two cases
        // use the movie with sound.
        GameFile file(ReadBytes(c.closing_event == E::WarningId ? looping : AvMovie()));
        AvPlayerInitData data = InitData();
        data.memory_replacement = game_memory.Allocator();
        data.event_replacement = game.Replacement();
        data.file_replacement = file.Replacement();
        AvPlayerHandle h = sceAvPlayerInit(&data);
        std::atomic<bool> game_done{false};
        // Stands for "not closed yet", so it has to differ from 0, the success the test expects.
        constexpr s32 kNotClosed = 1;
        std::atomic<s32> closed{kNotClosed};
        std::string closing_thread;
        size_t events_at_close = 0;
        game.OnEvent([&](E id) {
            // Later events of the same kind are ignored, as the handle must not be closed twice.
            if (id != c.closing_event || closed != kNotClosed) {
                return;
            }
            // The test's thread leaves the handle alone from here on.
            WaitUntil([&] { return game_done.load(); });
            closing_thread = Common::GetCurrentThreadName();
            const s32 result = sceAvPlayerClose(h);
            events_at_close = game.All().size();
            // Stored last on purpose: the test reads closing_thread and events_at_close, which are
            // plain variables, only after it has seen this atomic change.
            closed = result;
        });
        EXPECT_EQ(sceAvPlayerSetAvSyncMode(h, AvPlayerAvSyncMode::None), 0);
        EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(c.closing_event == E::WarningId ? looping : AvMovie()).c_str()), 0);
        // In the StateReady case the test makes no further call: the callback closes the player
        // before it was ever started.
        if (c.closing_event != E::StateReady) {
            ASSERT_TRUE(game.WaitFor(E::StateReady));
            EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
            // The short movie has no sound, so it has no stream 1 to enable.
            EXPECT_EQ(sceAvPlayerEnableStream(h, 1), c.closing_event == E::WarningId ? kFailed : 0);
            EXPECT_EQ(sceAvPlayerSetLooping(h, c.closing_event == E::WarningId), 0);
            EXPECT_EQ(sceAvPlayerStart(h), 0);
            // The StateStop of the end comes only once the pictures and the sound have been taken.
            // The loop warning arrives without that.
            if (c.closing_event == E::StateStop) {
                TakeEverything(h);
            }
        }
        game_done = true;
        // The close returns inside the callback while the player is freed after it, so the test
        // waits for the thread to be gone too. Only then are the counts below final.
        ASSERT_TRUE(WaitUntil([&] { return closed != kNotClosed && ThreadsNamed("Quillon:AvContr") == 0; }));
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(closing_thread, "Quillon:AvContr");
        // The game's own calls may still have sent events meanwhile; after the close nothing arrives.
        EXPECT_EQ(game.Count(c.closing_event), 1u);
        EXPECT_EQ(game.All().size(), events_at_close);
        EXPECT_EQ(file.Closes(), 1);
        const GameMemory::Counts counts = game_memory.Get();
        EXPECT_EQ(counts.live, 0);
        EXPECT_EQ(counts.mismatched, 0);
        EXPECT_EQ(counts.released, counts.plain + counts.texture);
        // A player closed on StateReady never started and needs no picture buffers. For the others
        // this shows that the balanced counts above cover real blocks.
        if (c.closing_event != E::StateReady) {
            EXPECT_GT(counts.texture, 0);
        }
    }
}

TEST_F(AvPlayerApiTest, ACloseFromTheCallbackOfTheGamesOwnCallFreesThePlayerWhenTheCallReturns) {
    enum class Call { Start, Stop, Pause, Resume };
    const struct {
        const char* name;
        Call call;
        E closing_event;
    } cases[] = {
        {"Stop, on its StateStop", Call::Stop, E::StateStop},
        {"Start while playing, on the StateStop before its StatePlay", Call::Start, E::StateStop},
        {"Pause, on its StatePause", Call::Pause, E::StatePause},
        {"Resume, on its StatePlay", Call::Resume, E::StatePlay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameMemory game_memory;
        GameEvents game;
        GameFile file(ReadBytes(AvMovie()));
        AvPlayerInitData data = InitData();
        data.memory_replacement = game_memory.Allocator();
        data.event_replacement = game.Replacement();
        data.file_replacement = file.Replacement();
        AvPlayerHandle h = sceAvPlayerInit(&data);
        EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
        ASSERT_TRUE(game.WaitFor(E::StateReady));
        EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
        EXPECT_EQ(sceAvPlayerStart(h), 0);
        // Playing, not still buffering: a pause made while buffering resumes to buffering.
        ASSERT_TRUE(game.WaitFor(E::StatePlay));
        // Resume needs a paused player. This pause comes before the closing callback is installed,
        // so its own event closes nothing.
        if (c.call == Call::Resume) {
            EXPECT_EQ(sceAvPlayerPause(h), 0);
        }
        const std::string test_thread = Common::GetCurrentThreadName();
        std::atomic<bool> armed{true};
        // Plain variables are enough here and in the line below: the callback writes them only on
        // the test's own thread, during the call made further down.
        s32 closed = 1;
        size_t events_at_close = 0;
        game.OnEvent([&](E id) {
            // The controller sends events of the same kinds from its own thread. Comparing the
            // thread keeps the close inside the game's call, and the exchange limits it to one.
            if (id != c.closing_event || Common::GetCurrentThreadName() != test_thread || !armed.exchange(false)) {
                return;
            }
            closed = sceAvPlayerClose(h);
            events_at_close = game.All().size();
        });
        const s32 result = c.call == Call::Start  ? sceAvPlayerStart(h)
                           : c.call == Call::Stop ? sceAvPlayerStop(h)
                           : c.call == Call::Pause ? sceAvPlayerPause(h)
                                                   : sceAvPlayerResume(h);
        // The call returns its normal success even though its player was closed halfway through
        // it.
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(armed);
        EXPECT_EQ(closed, 0);
        // The player is gone once the call has returned.
        EXPECT_EQ(file.Closes(), 1);
        EXPECT_EQ(game.All().size(), events_at_close);
        const GameMemory::Counts counts = game_memory.Get();
        EXPECT_EQ(counts.live, 0);
        EXPECT_EQ(counts.mismatched, 0);
        EXPECT_EQ(counts.released, counts.plain + counts.texture);
    }
    // A controller thread may outlast the call that freed its player. Waiting for it keeps it out
    // of tests that count these threads, such as EveryAllocatorIsRequired.
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Quillon:AvContr") == 0; }));
}

// A game's callback may wait for a lock of the game's own; the game's calls on its other threads go
// on meanwhile rather than waiting for the controller's delivery.
TEST_F(AvPlayerApiTest, TheGamesCallsDoNotWaitForTheControllersCallbackToReturn) {
    std::mutex game_lock;
    std::atomic<bool> in_callback{false};
    std::atomic<bool> callback_returned{false};
    events.OnEvent([&](E id) {
        // Only the StateStop at the movie's end, sent by the controller, is held up. One sent from
        // the game's own call passes through.
        if (id == E::StateStop && Common::GetCurrentThreadName() == "Quillon:AvContr") {
            in_callback = true;
            {
                const std::scoped_lock waits{game_lock};
            }
            // Set after the lock has been released, so once the test sees this flag the callback
            // no longer touches game_lock.
            callback_returned = true;
        }
    });
    AvPlayerInitData data = InitData();
    AvPlayerHandle h = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(h, GuestPath(AvMovie()).c_str()), 0);
    ASSERT_TRUE(events.WaitFor(E::StateReady));
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    // Taken before the movie is played out: the controller sends its StateStop only at the end, so
    // the callback is sure to find the lock held.
    std::unique_lock held{game_lock};
    TakeEverything(h);
    ASSERT_TRUE(WaitUntil([&] { return in_callback.load(); }));
    std::atomic<bool> done{false};
    // The calls run on a thread of their own, so if they blocked, the wait below would run out and
    // fail the test instead of hanging it.
    std::thread game([&] {
        // At the end a pause is accepted and a stop finds nothing running.
        EXPECT_EQ(sceAvPlayerPause(h), 0);
        EXPECT_EQ(sceAvPlayerStop(h), kFailed);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    // Unlocking comes before the join: had the calls waited for the callback after all, they could
    // end only now.
    held.unlock();
    game.join();
    // The game's lock lives on this test's stack: the callback is done with it before the test ends.
    EXPECT_TRUE(WaitUntil([&] { return callback_returned.load(); }));
    EXPECT_EQ(sceAvPlayerClose(h), 0);
    ExpectAllMemoryBack();
}

// The game closes the player under a lock of its own that its callback on the controller waits for.
// The close gives back the movie's buffers and file at once and returns; the rest of the player goes
// once the callback has returned. Should the close wait for the callback after all, the test lets go
// of the lock after 20 s, which ends the wait, and fails.
TEST_F(AvPlayerApiTest, ACloseUnderALockTheControllersCallbackWaitsForReturnsAtOnce) {
    std::mutex game_lock;
    std::atomic<bool> in_callback{false};
    std::atomic<bool> callback_returned{false};
    size_t events_in_callback = 0;
    events.OnEvent([&](E id) {
        // The test on in_callback keeps a second StateStop from overwriting the count taken at the
        // first.
        if (id == E::StateStop && Common::GetCurrentThreadName() == "Quillon:AvContr" && !in_callback) {
            // Written before in_callback is set, and read by the test only after it has seen that
            // flag, so a plain variable is enough.
            events_in_callback = events.All().size();
            in_callback = true;
            {
                const std::scoped_lock waits{game_lock};
            }
            callback_returned = true;
        }
    });
    GameFile file(ReadBytes(AvMovie()));
    AvPlayerHandle h = ReadyPlayerOf(file);
    EXPECT_EQ(sceAvPlayerEnableStream(h, 0), 0);
    EXPECT_EQ(sceAvPlayerEnableStream(h, 1), 0);
    EXPECT_EQ(sceAvPlayerStart(h), 0);
    std::unique_lock held{game_lock};
    // The controller's StateStop needs the movie at its end. From the next wait on, the callback
    // is stuck on the lock held here.
    TakeEverything(h);
    ASSERT_TRUE(WaitUntil([&] { return in_callback.load(); }));

    std::atomic<bool> closed{false};
    s32 result = 1;
    std::thread game([&] {
        // The result is a plain variable: it is written before the flag, and the test reads it
        // after the join.
        result = sceAvPlayerClose(h);
        closed = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // These four values are taken while the lock is still held. After the unlock the callback
    // returns and the rest of the player goes, which would hide whether the close had waited or
    // left buffers behind.
    const bool returned = closed;
    const bool callback_done = callback_returned;
    const GameMemory::Counts at_close = memory.Get();
    const int file_closes = file.Closes();
    held.unlock();
    game.join();
    EXPECT_TRUE(returned) << "the close waited for the game's callback";
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(callback_done) << "the callback waits for the lock the test holds";
    EXPECT_EQ(at_close.live, 0) << "the buffers went back before the close returned";
    EXPECT_EQ(file_closes, 1);
    EXPECT_TRUE(WaitUntil([&] { return callback_returned.load(); }));
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Quillon:AvContr") == 0; }));
    // The recorder already holds the StateStop when it runs the callback, so an equal count means
    // that no event came after it.
    EXPECT_EQ(events.All().size(), events_in_callback) << "nothing reached the game after the close";
    ExpectAllMemoryBack();
}

// ---- Registration ----------------------------------------------------------------------------------

TEST(AvPlayerRegistration, TheImportsBindToThe26FunctionsInTableOrder) {
    // Kept in the order of the library's table, because the loop compares position by position. A
    // function added there needs its row at the same place here.
    const std::pair<const char*, const void*> rows[] = {
        {"KMcEa+rHsIo", reinterpret_cast<const void*>(&sceAvPlayerAddSource)},
        {"x8uvuFOPZhU", reinterpret_cast<const void*>(&sceAvPlayerAddSourceEx)},
        {"buMCiJftcfw", reinterpret_cast<const void*>(&sceAvPlayerChangeStream)},
        {"NkJwDzKmIlw", reinterpret_cast<const void*>(&sceAvPlayerClose)},
        {"wwM99gjFf1Y", reinterpret_cast<const void*>(&sceAvPlayerCurrentTime)},
        {"BOVKAzRmuTQ", reinterpret_cast<const void*>(&sceAvPlayerDisableStream)},
        {"ODJK2sn9w4A", reinterpret_cast<const void*>(&sceAvPlayerEnableStream)},
        {"Wnp1OVcrZgk", reinterpret_cast<const void*>(&sceAvPlayerGetAudioData)},
        {"d8FcbzfAdQw", reinterpret_cast<const void*>(&sceAvPlayerGetStreamInfo)},
        {"o3+RWnHViSg", reinterpret_cast<const void*>(&sceAvPlayerGetVideoData)},
        {"JdksQu8pNdQ", reinterpret_cast<const void*>(&sceAvPlayerGetVideoDataEx)},
        {"aS66RI0gGgo", reinterpret_cast<const void*>(&sceAvPlayerInit)},
        {"o9eWRkSL+M4", reinterpret_cast<const void*>(&sceAvPlayerInitEx)},
        {"UbQoYawOsfY", reinterpret_cast<const void*>(&sceAvPlayerIsActive)},
        {"XC9wM+xULz8", reinterpret_cast<const void*>(&sceAvPlayerJumpToTime)},
        {"9y5v+fGN4Wk", reinterpret_cast<const void*>(&sceAvPlayerPause)},
        {"HD1YKVU26-M", reinterpret_cast<const void*>(&sceAvPlayerPostInit)},
        {"w5moABNwnRY", reinterpret_cast<const void*>(&sceAvPlayerResume)},
        {"k-q+xOxdc3E", reinterpret_cast<const void*>(&sceAvPlayerSetAvSyncMode)},
        {"eBTreZ84JFY", reinterpret_cast<const void*>(&sceAvPlayerSetLogCallback)},
        {"OVths0xGfho", reinterpret_cast<const void*>(&sceAvPlayerSetLooping)},
        {"av8Z++94rs0", reinterpret_cast<const void*>(&sceAvPlayerSetTrickSpeed)},
        {"ET4Gr-Uu07s", reinterpret_cast<const void*>(&sceAvPlayerStart)},
        {"ZC17w3vB5Lo", reinterpret_cast<const void*>(&sceAvPlayerStop)},
        {"hdTyRzCXQeQ", reinterpret_cast<const void*>(&sceAvPlayerStreamCount)},
        {"yN7Jhuv8g24", reinterpret_cast<const void*>(&sceAvPlayerVprintf)},
    };
    const auto exports = AvPlayerExports();
    // This has to be an ASSERT: the loop runs over exports and indexes rows with the same number,
    // so a longer table would read past the end of rows.
    ASSERT_EQ(exports.size(), std::size(rows));
    for (size_t i = 0; i < exports.size(); ++i) {
        EXPECT_STREQ(exports[i].nid, rows[i].first) << i;
        EXPECT_STREQ(exports[i].library, "libSceAvPlayer") << i;
        EXPECT_STREQ(exports[i].module, "libSceAvPlayer") << i;
        EXPECT_EQ(exports[i].function, rows[i].second) << i;
    }
    // The runtime's start-up registers them with the other kernel-side libraries.
    orvexgpu_register_kernel();
    for (const auto& [nid, function] : rows) {
        // An import is looked up by its id, a '#' and the library's name, as in
        // "KMcEa+rHsIo#libSceAvPlayer". The lookup has to give the same address as the table,
        // which shows that the registration reached the resolver.
        EXPECT_EQ(orvexgpu_resolve((std::string(nid) + "#libSceAvPlayer").c_str()), function) << nid;
    }
}

} // namespace
} // namespace Libraries::AvPlayer
