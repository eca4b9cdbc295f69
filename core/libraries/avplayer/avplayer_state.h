// One movie player's playback state: its single source, the state changes the game's calls and the
// controller thread make, and the state events the game's callback receives.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "common/types.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_queue.h"
#include "core/libraries/kernel/thread.h"

namespace Libraries::AvPlayer {

class AvPlayerSource;

enum class AvState : u32 {
    Unknown = 0,
    Initial = 1,
    AddingSource = 2,
    Ready = 3,
    Play = 4,
    Stop = 5,
    EndOfFile = 6,
    Pause = 7,
    C0x08 = 8,
    Jump = 9,
    TrickMode = 10,
    C0x0B = 11,
    Buffering = 12,
    Starting = 13,
    Error = 14,
};

// The name log lines give a state; empty for a value outside the enumeration.
std::string_view Name(AvState state);

// The transition rule: false, with an Error line naming both states, for a change the player
// refuses.
bool CheckStateTransition(AvState from, AvState to);

// What the controller thread is told; the payload of a warning is its code.
struct AvPlayerEvent {
    enum Kind : u32 {
        Warning = 22,
        SourceAdded = 40,
    };
    u32 kind;
    u32 payload;
};

class AvPlayerState : public AvPlayerStateCallback {
public:
    // Starts the controller thread.
    explicit AvPlayerState(const AvPlayerInitData& init_data);
    ~AvPlayerState() override;
    AvPlayerState(const AvPlayerState&) = delete;
    AvPlayerState& operator=(const AvPlayerState&) = delete;

    void PostInit(const AvPlayerPostInitData& post_init_data);
    // The type is the facade's concern; the source finds out what the file holds.
    bool AddSource(std::string_view path, AvPlayerSourceType type);
    // 0xFFFFFFFF without a source.
    u32 GetStreamCount();
    bool GetStreamInfo(u32 index, AvPlayerStreamInfo& info);
    bool EnableStream(u32 index);
    bool Start();
    bool Stop();
    bool Pause();
    bool Resume();
    void SetAvSyncMode(AvPlayerAvSyncMode mode);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive();
    u64 CurrentTime();
    bool SetLooping(bool is_looping);

    // Read under the state lock, so never in the middle of one of the controller's changes.
    AvState GetState();
    // The source's answer to "more than `frames` video packets wait, or the movie was read whole";
    // none without a source.
    std::optional<bool> OnBufferingCheckEvent(u32 frames);

    // A close asked for from the game's callback, on the controller thread or inside one of this
    // player's Start, Stop, Pause or Resume, cannot free the player under the code that sent the
    // event: the loop or the outermost such call runs `close` once the callback has returned, and no
    // further event reaches the game. On any other thread the source stops and goes at once, with
    // every buffer and the file it holds of the game's, and nothing more reaches the game; when the
    // controller is inside the game's callback meanwhile (which may wait for a lock the game holds
    // around its close) it runs `close` once the callback has returned. False when nothing was
    // deferred: the caller frees the player, which joins the controller.
    bool DeferClose(std::function<void()> close);

    // How the source reports.
    AvPlayerAvSyncMode GetSyncMode() override;
    void OnWarning(u32 code) override;
    void OnError() override;
    void OnEOF() override;

    // The installed event handlers (the game's convention); the object is the player state.
    static void AutoPlayEventCallback(void* object, s32 event, s32 source_id, void* event_data);
    static void DefaultEventCallback(void* object, s32 event, s32 source_id, void* event_data);

private:
    // Events raised under the source lock wait here, in order, until it is released.
    using PendingEvents = std::vector<AvPlayerEvents>;

    bool SetState(AvState state);
    bool IsStateTransitionValid(AvState state);
    // The controller's change between Play and Buffering, by the source's buffer level; the level
    // is read and the state changed under the state lock, so a game's call is never undone.
    std::optional<AvState> ChangeByBufferLevel();
    void SetStateDirectly(AvState state);
    void EmitEvent(AvPlayerEvents event, const void* event_data = nullptr);
    void EmitEvents(const PendingEvents& events);
    static std::optional<AvPlayerEvents> StateEvent(AvState state);
    void OnPlaybackStateChanged(AvState state);
    // The steps of Stop, with the source lock held.
    bool StopLocked(PendingEvents& events);
    void AutoPlay();

    void ProcessEvent();
    void AddSourceEvent();
    void UpdateBufferingState();
    void UpdateEndOfFileState();
    void StartControllerThread();
    void AvControllerThread(std::stop_token stop);
    void CarryOutClose();

    std::unique_ptr<AvPlayerSource> source;
    AvPlayerInitData init_data;
    AvPlayerPostInitData post_init_data{};
    AvPlayerEventReplacement game_event;
    bool auto_start;
    char default_language[4] = {};
    std::atomic<AvPlayerAvSyncMode> sync_mode{AvPlayerAvSyncMode::Default};
    std::atomic<AvState> current_state{AvState::Unknown};
    std::atomic<AvState> previous_state{AvState::Unknown};
    std::atomic<bool> stop_event_sent{false};

    // Lock order: event_handler_mutex, source_mutex, state_mutex; the queue's lock is innermost.
    std::shared_mutex source_mutex;
    std::mutex state_mutex;
    std::mutex event_handler_mutex;

    // Start, Stop, Pause and Resume in progress. The controller changes no state meanwhile, so its
    // events never overtake those of a call that changed the state before sending them. Nothing the
    // game's calls take waits for the controller's delivery: a game's callback on the controller may
    // wait for a lock the game holds around its calls.
    std::atomic<int> control_calls{0};
    struct ControlCall;

    // Set, under `delivery_mutex`, once the player closes: no event starts on its way to the game.
    std::atomic<bool> closing{false};
    std::mutex delivery_mutex;
    int controller_deliveries = 0;  // events the controller is sending, under `delivery_mutex`
    // A close asked for from the game's callback: run on the thread that asked, once what it was
    // inside has returned, or by the controller, once its callback has returned.
    std::function<void()> deferred_close;
    std::thread::id close_thread;  // written before close_deferred is set
    std::atomic<bool> close_deferred{false};
    std::atomic<bool> close_by_controller{false};
    bool CloseDeferredToThisThread() const;

    AvPlayerQueue<AvPlayerEvent> event_queue;
    Kernel::Thread controller_thread;
};

} // namespace Libraries::AvPlayer
