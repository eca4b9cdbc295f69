// The player state machine over real movies made at test time: the transition rule, the events the
// game's callback receives for each call and from the controller thread, the automatic stream
// choice by language, buffering, and the end of a movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/libraries/avplayer/avplayer_state.h"
#include "runtime/file.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace Libraries::AvPlayer {
namespace {

using namespace std::chrono_literals;
using orvex::movie::AudioTrack;
using orvex::movie::Container;
using orvex::movie::MovieSpec;
using orvex::movie::VideoTrack;
using Test::GameEvents;
using Test::GameFile;
using Test::GameMemory;
using Test::GuestPath;
using Test::Logged;
using Test::ReadBytes;
using Test::Movies;
using Test::WaitUntil;
using E = AvPlayerEvents;

// ---- Fixtures --------------------------------------------------------------------------------------

// 160x96 H.264 with B-frames and stereo AAC, half a second.
const std::string& AvMovie() {
    // Fifteen pictures at 30 per second. AnEndReachedDuringAPauseIsWhereTheResumeGoes needs the
    // count to stay below its sixteen buffers. The file name is the key in Movies::Path, which
    // calls the lambda the first time a name is asked for, so two different movies must not share
    // a name.
    return Movies::Path("av.mp4", [] { return orvex::movie::SimpleMovie(160, 96, 15, true); });
}

// Two seconds of sound and nothing else.
const std::string& SoundOnlyMovie() {
    return Movies::Path("sound.mp4", [] {
        MovieSpec spec;
        // The frame count sets the length even without a video track: 60 at 30 per second give the
        // two seconds.
        spec.frames = 60;
        spec.tracks = {AudioTrack{}};
        return spec;
    });
}

// The events without the short drops to Buffering and back that the controller may make while the
// first packets are read.
std::vector<E> Settled(const std::vector<E>& events) {
    // Ready, Play, Buffering, Play, Stop comes out as Ready, Play, Stop. A Buffering that is last,
    // or that is followed by something other than Play, stays in the list, and the buffering tests
    // rely on that.
    std::vector<E> settled;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == E::StateBuffering && i + 1 < events.size() && events[i + 1] == E::StatePlay) {
            // Together with the loop's own increment this passes over both events of the pair.
            ++i;
            continue;
        }
        settled.push_back(events[i]);
    }
    return settled;
}

// Fixture for tests that need a player: the player gets its memory from `memory` and reports to
// `events`, and the tests compare the recorded events with the calls they made.
class AvPlayerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GuestPath names files under /app0, so without this mount no fixture movie could be
        // opened by its guest path. A failed mount ends the test before its body runs.
        ASSERT_EQ(runtime_file_mount("/app0", Movies::Directory().c_str()), 0);
    }

    // Fields not set here stay zero, so there are no file callbacks and no default language unless
    // a test fills them in. With `auto_start` 0 the player stops at Ready and waits for Start.
    AvPlayerInitData InitData(u8 auto_start = 0, int buffers = 4) {
        AvPlayerInitData data{};
        data.memory_replacement = memory.Allocator();
        data.event_replacement = events.Replacement();
        data.video_frame_buffer_count = buffers;
        data.auto_start = auto_start;
        return data;
    }

    // A player whose source `path` is added and ready, its streams enabled, handing pictures out
    // as soon as they are decoded.
    std::unique_ptr<AvPlayerState> ReadyPlayer(const std::string& path, const AvPlayerInitData& data) {
        // AddSource returns before the source is usable; the controller thread finishes the work
        // and sends StateReady. The streams are therefore counted and enabled after that event.
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        auto player = std::make_unique<AvPlayerState>(data);
        player->SetAvSyncMode(AvPlayerAvSyncMode::None);
        EXPECT_TRUE(player->AddSource(GuestPath(path), AvPlayerSourceType::File));
        EXPECT_TRUE(events.WaitFor(E::StateReady));
        EXPECT_EQ(player->GetState(), AvState::Ready);
        for (u32 i = 0; i < player->GetStreamCount(); ++i) {
            EXPECT_TRUE(player->EnableStream(i));
        }
        return player;
    }
    std::unique_ptr<AvPlayerState> ReadyPlayer(const std::string& path) {
        return ReadyPlayer(path, InitData());
    }
    // Read through the game's file callbacks, so the test can hold the demultiplexer's reads.
    std::unique_ptr<AvPlayerState> ReadyPlayer(const std::string& path, GameFile& file) {
        // The replacement holds a bare pointer to `file`, so a test must declare its GameFile
        // before the player.
        AvPlayerInitData data = InitData();
        data.file_replacement = file.Replacement();
        return ReadyPlayer(path, data);
    }

    // Until the whole movie has been read the controller may drop to Buffering for a moment; from
    // then on it stays in Play while the game takes nothing. The controller sends its StatePlay just
    // after it changes the state, so the game has it once it is the latest event.
    void WaitSteadyPlay(AvPlayerState& player) {
        // The result is dropped on purpose: after 60 s WaitUntil records a test failure itself. An
        // empty answer from OnBufferingCheckEvent counts as not yet.
        WaitUntil([&] {
            // Ids returns a copy, so the empty check and back() look at the same list even while
            // the controller adds events.
            const std::vector<E> ids = events.Ids();
            return player.OnBufferingCheckEvent(1000).value_or(false) && player.GetState() == AvState::Play &&
                   !ids.empty() && ids.back() == E::StatePlay;
        });
    }

    // Takes every picture and sound block until the player turns inactive.
    static void TakeEverything(AvPlayerState& player) {
        // Sound is asked for when no picture is available, and the inner loop ends when neither
        // is. Activity is checked after that, so data that arrives later is taken on the next
        // round of the wait.
        WaitUntil([&] {
            AvPlayerFrameInfoEx video{};
            AvPlayerFrameInfo audio{};
            while (player.GetVideoData(video) || player.GetAudioData(audio)) {
            }
            return !player.IsActive();
        });
    }

    // The player keeps pointers to both objects. Players are locals of the test body and are gone
    // before these members are destroyed, so a late callback or release still finds them.
    GameMemory memory;
    GameEvents events;
};

// ---- The rule --------------------------------------------------------------------------------------

TEST(AvPlayerStateRule, RefusedChangesLogBothStatesAndEveryOtherChangeIsAllowed) {
    using S = AvState;
    // The key is the state to enter and the list holds the states it cannot be entered from: Stop
    // -> Pause is refused, Pause -> Stop is allowed. A state without a key, such as Stop or Ready,
    // can be entered from everywhere, itself included.
    const std::map<S, std::vector<S>> refused = {
        {S::Play, {S::Stop, S::EndOfFile, S::Error}},
        {S::Pause, {S::Stop, S::EndOfFile, S::Starting, S::Error}},
        {S::Jump, {S::Stop, S::EndOfFile, S::TrickMode, S::Starting, S::Error}},
        {S::TrickMode, {S::Stop, S::EndOfFile, S::Jump, S::Starting, S::Error}},
        {S::Buffering, {S::Stop, S::EndOfFile, S::Pause, S::Starting, S::Error}},
    };
    // All 256 pairs of the values 0 to 15 are tried, also the values that have no proper name. 22
    // of them are refused.
    for (u32 to = 0; to <= 15; ++to) {
        for (u32 from = 0; from <= 15; ++from) {
            const auto found = refused.find(static_cast<S>(to));
            // The first operand guards the others: `found->second` is not touched for a state that
            // has no key.
            const bool refuse = found != refused.end() &&
                                std::find(found->second.begin(), found->second.end(), static_cast<S>(from)) !=
                                    found->second.end();
            // GoogleTest allows one stderr capture at a time, so it is opened and closed around
            // the single call.
            testing::internal::CaptureStderr();
            const bool allowed = CheckStateTransition(static_cast<S>(from), static_cast<S>(to));
            const std::string log = testing::internal::GetCapturedStderr();
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            EXPECT_EQ(allowed, !refuse);
            // From 5 to 7 this gives "Invalid state transition: Stop -> Pause".
            const std::string line = "Invalid state transition: " + std::string(Name(static_cast<S>(from))) + " -> " +
                                     std::string(Name(static_cast<S>(to)));
            // Comparing with `refuse` checks both directions: the line must be there for a refused
            // change and must be missing for an allowed one. The next check also forbids other
            // output on an allowed change.
            EXPECT_EQ(Logged(log, "Error", line), refuse) << log;
            EXPECT_EQ(log.empty(), !refuse) << log;
        }
    }
}

TEST(AvPlayerStateRule, StateNamesForTheLog) {
    // Values 8 and 11 have names made from their hexadecimal value. 15 and 0xFFFFFFFF lie past the
    // last name and must give an empty one instead of reading beyond a table.
    const struct {
        u32 value;
        std::string_view name;
    } cases[] = {{0, "Unknown"}, {1, "Initial"}, {2, "AddingSource"}, {3, "Ready"}, {4, "Play"}, {5, "Stop"},
                 {6, "EndOfFile"}, {7, "Pause"}, {8, "C0x08"}, {9, "Jump"}, {10, "TrickMode"}, {11, "C0x0B"},
                 {12, "Buffering"}, {13, "Starting"}, {14, "Error"}, {15, ""}, {0xFFFFFFFF, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(Name(static_cast<AvState>(c.value)), c.name) << c.value;
    }
}

// ---- Before a source -------------------------------------------------------------------------------

TEST_F(AvPlayerStateTest, WithoutASourceEveryCallIsRefusedAndTheStateStaysInitial) {
    AvPlayerState player(InitData());
    EXPECT_EQ(player.GetState(), AvState::Initial);
    AvPlayerStreamInfo info{};
    AvPlayerFrameInfo frame{};
    AvPlayerFrameInfoEx frame_ex{};
    // Calls that return a number are turned into a bool, with their failure value (0xFFFFFFFF for
    // the stream count, 0 for the time) as false, so one EXPECT_FALSE serves every row.
    const struct {
        const char* name;
        std::function<bool()> call;
        const char* message;  // nullptr: refused without a line
    } cases[] = {
        {"Start", [&] { return player.Start(); }, "Could not start playback."},
        {"Pause", [&] { return player.Pause(); }, "Could not pause playback."},
        {"Resume", [&] { return player.Resume(); }, "Could not resume playback."},
        {"Stop", [&] { return player.Stop(); }, nullptr},
        {"GetStreamCount", [&] { return player.GetStreamCount() != 0xFFFFFFFF; }, "Could not get stream count. No source."},
        {"GetStreamInfo", [&] { return player.GetStreamInfo(3, info); }, "Could not get stream 3 info. No source."},
        {"CurrentTime", [&] { return player.CurrentTime() != 0; }, "Could not get current time. No source."},
        {"SetLooping", [&] { return player.SetLooping(true); }, "Could not set loop flag. No source."},
        {"EnableStream", [&] { return player.EnableStream(0); }, nullptr},
        {"IsActive", [&] { return player.IsActive(); }, nullptr},
        {"GetVideoData", [&] { return player.GetVideoData(frame); }, nullptr},
        {"GetVideoData (extended)", [&] { return player.GetVideoData(frame_ex); }, nullptr},
        {"GetAudioData", [&] { return player.GetAudioData(frame); }, nullptr},
        {"AddSource without a path", [&] { return player.AddSource("", AvPlayerSourceType::File); },
         "File path is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.call());
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(log, "Error", c.message)) << log;
        } else {
            // These rows must be silent as well as refused.
            EXPECT_EQ(log, "");
        }
        // Checked after every call, so the trace names the call that moved the state.
        EXPECT_EQ(player.GetState(), AvState::Initial);
    }
    // The table proves this already through its bool; here the number the game sees is compared
    // directly.
    EXPECT_EQ(player.GetStreamCount(), 0xFFFFFFFFu);
    EXPECT_TRUE(events.All().empty());
}

TEST_F(AvPlayerStateTest, AMovieThatCannotBeOpenedLeavesErrorAndRoomForAnotherSource) {
    AvPlayerState player(InitData());
    testing::internal::CaptureStderr();
    // A file that cannot be opened is reported by the return value, and the state is Error as soon
    // as the call returns. No source is kept, which is why the next AddSource is accepted from
    // Error.
    EXPECT_FALSE(player.AddSource("/app0/missing.mp4", AvPlayerSourceType::File));
    // The text is not compared, but the capture has to be ended before the next one can begin.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(player.GetState(), AvState::Error);
    EXPECT_TRUE(player.AddSource(GuestPath(AvMovie()), AvPlayerSourceType::File));
    EXPECT_TRUE(events.WaitFor(E::StateReady));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(player.AddSource(GuestPath(AvMovie()), AvPlayerSourceType::File));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Only one source is supported.")) << log;
    // The picture and sound streams of the accepted movie: the refused call has not disturbed its
    // source.
    EXPECT_EQ(player.GetStreamCount(), 2u);
}

TEST_F(AvPlayerStateTest, AMovieWithoutUsableStreamsWarnsAndLeavesErrorWithItsSource) {
    const std::string& path = Movies::Path("mp3_only.mp4", [] {
        MovieSpec spec;
        spec.tracks = {AudioTrack{orvex::movie::AudioCodec::Mp3}};
        return spec;
    });
    AvPlayerState player(InitData(1));
    // Opening the file works, so the call succeeds. That no stream is usable is found later, on
    // the controller thread, and reaches the game as a warning.
    EXPECT_TRUE(player.AddSource(GuestPath(path), AvPlayerSourceType::File));
    // An ASSERT, since the lines below index the first event.
    ASSERT_TRUE(events.WaitFor(E::WarningId));
    const auto sent = events.All();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].warning, AvPlayerErrorNotSupported);
    EXPECT_EQ(sent[0].source_id, 0);
    EXPECT_EQ(sent[0].thread, "Quillon:AvContr");
    // Read right after the warning arrives, so this holds as long as the player enters Error
    // before it sends the event.
    EXPECT_EQ(player.GetState(), AvState::Error);
    testing::internal::CaptureStderr();
    // Unlike after a failed open, the source is still held, and a second one is refused although
    // the state is Error.
    EXPECT_FALSE(player.AddSource(GuestPath(AvMovie()), AvPlayerSourceType::File));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Only one source is supported.")) << log;
    EXPECT_EQ(events.Count(E::StateReady), 0u);
}

// ---- Start, stop, pause and resume -----------------------------------------------------------------

TEST_F(AvPlayerStateTest, StartFromReadyAndFromStopSendsStatePlayAndWhilePlayingStopsFirst) {
    auto player = ReadyPlayer(AvMovie());
    EXPECT_EQ(events.All()[0].thread, "Quillon:AvContr");
    ASSERT_TRUE(player->Start());
    const auto sent = events.All();
    // Searched for instead of taken by position, because the controller may add its own Buffering
    // and Play events at the same time. The thread name tells the event sent inside Start from
    // those.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const GameEvents::Event& event) {
        return event.id == E::StatePlay && event.thread == Common::GetCurrentThreadName();
    }));
    // Without this wait the list could end in a Buffering whose Play has not arrived yet, and
    // Settled would keep it.
    WaitSteadyPlay(*player);
    EXPECT_EQ(Settled(events.Ids()), (std::vector<E>{E::StateReady, E::StatePlay}));

    // Starting a playing movie is a restart: the game sees StateStop and then StatePlay from one
    // call.
    ASSERT_TRUE(player->Start());
    WaitSteadyPlay(*player);
    EXPECT_EQ(Settled(events.Ids()), (std::vector<E>{E::StateReady, E::StatePlay, E::StateStop, E::StatePlay}));

    ASSERT_TRUE(player->Stop());
    EXPECT_EQ(player->GetState(), AvState::Stop);
    EXPECT_FALSE(player->IsActive());
    // Already stopped, so the call is refused. It sends nothing either: the list below has one
    // StateStop for the two calls.
    EXPECT_FALSE(player->Stop());
    ASSERT_TRUE(player->Start());
    WaitSteadyPlay(*player);
    EXPECT_EQ(Settled(events.Ids()), (std::vector<E>{E::StateReady, E::StatePlay, E::StateStop, E::StatePlay,
                                                     E::StateStop, E::StatePlay}));
    EXPECT_TRUE(player->IsActive());
}

TEST_F(AvPlayerStateTest, PauseAndResumeAndWhatTheyRefuse) {
    auto player = ReadyPlayer(AvMovie());
    testing::internal::CaptureStderr();
    // Ready is neither playing nor paused, so both calls fail.
    EXPECT_FALSE(player->Pause());
    EXPECT_FALSE(player->Resume());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Could not pause playback.")) << log;
    EXPECT_TRUE(Logged(log, "Error", "Could not resume playback.")) << log;

    ASSERT_TRUE(player->Start());
    WaitSteadyPlay(*player);
    // Counted on the settled list, because the slice further down is cut from a settled list too.
    // A raw count would be too large if a short drop to Buffering had happened.
    const size_t before = Settled(events.Ids()).size();
    ASSERT_TRUE(player->Pause());
    EXPECT_EQ(player->GetState(), AvState::Pause);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(player->Pause());
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Could not pause playback.")) << log;
    AvPlayerFrameInfoEx frame{};
    // Pictures are already decoded at this point, yet none is handed out during a pause.
    EXPECT_FALSE(player->GetVideoData(frame));

    ASSERT_TRUE(player->Resume());
    EXPECT_EQ(player->GetState(), AvState::Play);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(player->Resume());
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Could not resume playback.")) << log;
    // Polled, since the first picture need not be there at the moment of the resume.
    EXPECT_TRUE(WaitUntil([&] { return player->GetVideoData(frame); }));

    ASSERT_TRUE(player->Stop());
    testing::internal::CaptureStderr();
    // From Stop the refusal comes with the transition rule's own line, not just the general
    // message seen from Ready.
    EXPECT_FALSE(player->Pause());
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Invalid state transition: Stop -> Pause")) << log;
    EXPECT_EQ(player->GetState(), AvState::Stop);
    const std::vector<E> settled = Settled(events.Ids());
    // With Ready and Play before the pause, `before` is 2 and the slice starts at the StatePause.
    // The refused calls have left no event in it.
    EXPECT_EQ(std::vector<E>(settled.begin() + before, settled.end()),
              (std::vector<E>{E::StatePause, E::StatePlay, E::StateStop}));

    // A later start plays the movie again, to its end.
    ASSERT_TRUE(player->Start());
    WaitSteadyPlay(*player);
    TakeEverything(*player);
    // The first StateStop belongs to the Stop call above, so the end of the movie is the second.
    EXPECT_TRUE(events.WaitFor(E::StateStop, 2));
}

TEST_F(AvPlayerStateTest, AtTheEndOneStateStopIsSentAndAPauseIsAcceptedWithoutAnEvent) {
    auto player = ReadyPlayer(AvMovie());
    ASSERT_TRUE(player->Start());
    WaitSteadyPlay(*player);
    TakeEverything(*player);
    ASSERT_TRUE(events.WaitFor(E::StateStop));
    // The end is announced by the controller, not by the thread that took the last picture or
    // sound block.
    EXPECT_EQ(events.All().back().thread, "Quillon:AvContr");
    EXPECT_EQ(player->GetState(), AvState::EndOfFile);
    // The call reports success but changes nothing, and the event list below shows no StatePause
    // for it.
    EXPECT_TRUE(player->Pause());
    EXPECT_EQ(player->GetState(), AvState::EndOfFile);
    // The controller checks the end every 5 ms; a few dozen checks send nothing more.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Settled(events.Ids()), (std::vector<E>{E::StateReady, E::StatePlay, E::StateStop}));
    // Nothing runs any more that a stop could end, so neither can a start.
    testing::internal::CaptureStderr();
    // This differs from a player the game stopped itself, which can be started again.
    EXPECT_FALSE(player->Start());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Logged(log, "Error", "Could not start playback.")) << log;
}

TEST_F(AvPlayerStateTest, AnEndReachedDuringAPauseIsWhereTheResumeGoes) {
    // Sixteen buffers hold the whole movie, so the source decodes it to its end while paused and
    // reports the end as it does here.
    auto player = ReadyPlayer(AvMovie(), InitData(0, 16));
    ASSERT_TRUE(player->Start());
    // No wait for steady play here: the pause may begin while the movie is still being read.
    ASSERT_TRUE(player->Pause());
    // Reporting the end by hand makes it certain that it falls within the pause, whatever the
    // decoder has done so far.
    player->OnEOF();
    // The end does not break the pause; the player remembers it until Resume.
    EXPECT_EQ(player->GetState(), AvState::Pause);
    const size_t sent = events.All().size();
    ASSERT_TRUE(player->Resume());
    EXPECT_EQ(player->GetState(), AvState::EndOfFile);
    // The resume sends no StatePlay, as nothing is played on. StateStop is not due yet either,
    // because the decoded data has not been taken.
    EXPECT_EQ(events.All().size(), sent);
    // What was decoded before the end can still be fetched in EndOfFile; the controller sends
    // StateStop once it is gone.
    TakeEverything(*player);
    EXPECT_TRUE(events.WaitFor(E::StateStop));
    EXPECT_EQ(events.Ids().back(), E::StateStop);
}

// ---- Buffering -------------------------------------------------------------------------------------

// Releases held reads when it goes: made after the player, it goes first, so the player's end
// never waits for a read that waits for the test.
struct ReleasedAtExit {
    GameFile& file;
    ~ReleasedAtExit() {
        // This also covers a failed ASSERT that leaves the test early. After the test's own
        // Release it changes nothing.
        file.Release();
    }
};

// With the demultiplexer's reads held, the game takes the sound that was read until none waits:
// playback drops to Buffering. Returns how far the demultiplexer had read by then.
u64 TakeSoundUntilBuffering(AvPlayerState& player, GameFile& file, GameEvents& events) {
    AvPlayerFrameInfo sound{};
    // All three conditions are needed: the demultiplexer is blocked in a read, the state has
    // changed, and the game has received the event, which may come after the change.
    EXPECT_TRUE(WaitUntil([&] {
        while (player.GetAudioData(sound)) {
        }
        return file.Holding() && player.GetState() == AvState::Buffering && events.Ids().back() == E::StateBuffering;
    }));
    // A held read is added to this position after it is let go, so the value stands still until
    // Release.
    return file.DemuxerReadEnd();
}

TEST_F(AvPlayerStateTest, AMovieWithoutPicturesPlaysOnceAsMuchSoundWaitsAsTheDemultiplexerKeeps) {
    const std::string& path = Movies::Path("sound_10s.mp4", [] {
        MovieSpec spec;
        spec.frames = 300;
        spec.tracks = {AudioTrack{}};
        return spec;
    });
    const std::string bytes = ReadBytes(path);
    GameFile file(bytes);
    auto player = ReadyPlayer(path, file);
    const ReleasedAtExit released{file};
    // Set before Start, so the sound the game can take is limited and draining it leads to
    // Buffering, not to the end of the movie.
    file.HoldDemuxerReads();
    ASSERT_TRUE(player->Start());
    const u64 read = TakeSoundUntilBuffering(*player, file, events);
    EXPECT_EQ(events.All().back().thread, "Quillon:AvContr");
    // The raw list is kept so that its length can be compared after the release.
    const std::vector<E> buffering = events.Ids();
    EXPECT_EQ(Settled(buffering), (std::vector<E>{E::StateReady, E::StatePlay, E::StateBuffering}));
    // The game takes nothing more: playing goes on once the sound packets reach their bound, long
    // before the movie's end.
    file.Release();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<E> ids = events.Ids();
        return player->GetState() == AvState::Play && ids.back() == E::StatePlay;
    }));
    // The read position never goes back, so the subtraction cannot wrap. Staying below a quarter
    // of the ten-second file shows that playing went on because enough sound was waiting, not
    // because the file had been read to its end.
    EXPECT_LT(file.DemuxerReadEnd() - read, bytes.size() / 4) << "of " << bytes.size() << " bytes";
    // Exactly one more event, the StatePlay: the player does not swing between the two states.
    EXPECT_EQ(events.Ids().size(), buffering.size() + 1);
    EXPECT_EQ(events.All().back().thread, "Quillon:AvContr");
    AvPlayerFrameInfo sound{};
    EXPECT_TRUE(WaitUntil([&] { return player->GetAudioData(sound); }));
}

TEST_F(AvPlayerStateTest, APauseBegunWhileBufferingResumesIntoBufferingAndThenPlays) {
    GameFile file(ReadBytes(SoundOnlyMovie()));
    auto player = ReadyPlayer(SoundOnlyMovie(), file);
    const ReleasedAtExit released{file};
    file.HoldDemuxerReads();
    ASSERT_TRUE(player->Start());
    TakeSoundUntilBuffering(*player, file, events);
    ASSERT_TRUE(player->Pause());
    // With the reads still held no sound can arrive, so the state cannot move on before it is
    // checked.
    ASSERT_TRUE(player->Resume());
    EXPECT_EQ(player->GetState(), AvState::Buffering);
    // Settled removes nothing here: the first Buffering is followed by a Pause and the second is
    // last.
    EXPECT_EQ(Settled(events.Ids()),
              (std::vector<E>{E::StateReady, E::StatePlay, E::StateBuffering, E::StatePause, E::StateBuffering}));
    // Counted before the release; otherwise the StatePlay from Start would satisfy the wait.
    const size_t plays = events.Count(E::StatePlay);
    file.Release();
    ASSERT_TRUE(events.WaitFor(E::StatePlay, plays + 1));
    EXPECT_EQ(player->GetState(), AvState::Play);
    AvPlayerFrameInfo sound{};
    EXPECT_TRUE(WaitUntil([&] { return player->GetAudioData(sound); }));
}

// ---- Automatic start -------------------------------------------------------------------------------

TEST_F(AvPlayerStateTest, AutomaticStartChoosesTheSoundByLanguage) {
    // Each track is told apart by its channels and rate.
    const auto movie = [](const std::string& name, const std::string& first, const std::string& second) {
        // The strings are captured by value. Rows that share a file name must pass the same
        // languages, as the second request gets the file made for the first.
        return Movies::Path(name, [=] {
            MovieSpec spec;
            spec.container = Container::Matroska;
            spec.frames = 6;
            AudioTrack mono, stereo;
            mono.channels = 1;
            mono.language = first;
            stereo.channels = 2;
            stereo.sample_rate = 44100;
            stereo.language = second;
            spec.tracks = {VideoTrack{}, mono, stereo};
            return spec;
        });
    };
    // A single match is played, with two matches the later track wins, and with no match the first
    // sound track is used. Mono comes first in the file and stereo second, so the channel count
    // shows which was chosen.
    const struct {
        const char* name;
        std::string path;
        const char* language;  // nullptr: none given
        int channels;          // of the track played
    } cases[] = {
        {"the one match", movie("eng_jpn.mkv", "eng", "jpn"), "jpn", 2},
        {"no match", movie("eng_jpn.mkv", "eng", "jpn"), "fre", 1},
        {"two matches", movie("jpn_jpn.mkv", "jpn", "jpn"), "jpn", 2},
        {"an empty default", movie("untagged.mkv", "", ""), "", 1},
        {"no default", movie("untagged.mkv", "", ""), nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so the counts start at zero, and declared before the player so that it
        // outlives it.
        GameEvents game;
        AvPlayerInitData data = InitData(1);
        data.event_replacement = game.Replacement();
        data.default_language = c.language;
        AvPlayerState player(data);
        player.SetAvSyncMode(AvPlayerAvSyncMode::None);
        ASSERT_TRUE(player.AddSource(GuestPath(c.path), AvPlayerSourceType::File));
        // Neither Start nor EnableStream is called: the player has to choose the streams and begin
        // by itself.
        ASSERT_TRUE(game.WaitFor(E::StatePlay));
        AvPlayerFrameInfo sound{};
        AvPlayerFrameInfoEx picture{};
        ASSERT_TRUE(WaitUntil([&] { return player.GetAudioData(sound); }));
        EXPECT_EQ(sound.details.audio.channel_count, c.channels);
        EXPECT_EQ(sound.details.audio.sample_rate, c.channels == 2 ? 44100u : 48000u);
        // The sound choice must not cost the picture: the video stream is enabled too.
        EXPECT_TRUE(WaitUntil([&] { return player.GetVideoData(picture); }));
        // An automatic start goes straight to playing, and the game is never told that the source
        // is ready.
        EXPECT_EQ(game.Count(E::StateReady), 0u);
        EXPECT_EQ(game.All()[0].thread, "Quillon:AvContr");
    }
}

TEST_F(AvPlayerStateTest, WithoutAnEventCallbackThePlayerStartsByItself) {
    // The automatic start is off here; the missing callback alone makes the player start, since no
    // StateReady could tell the game to do it.
    AvPlayerInitData data = InitData(0);
    data.event_replacement = {};
    AvPlayerState player(data);
    player.SetAvSyncMode(AvPlayerAvSyncMode::None);
    ASSERT_TRUE(player.AddSource(GuestPath(AvMovie()), AvPlayerSourceType::File));
    AvPlayerFrameInfoEx picture{};
    // No event can be waited for, so a delivered picture is the proof that playing began.
    EXPECT_TRUE(WaitUntil([&] { return player.GetVideoData(picture); }));
}

} // namespace
} // namespace Libraries::AvPlayer
