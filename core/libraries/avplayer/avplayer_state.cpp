#include "core/libraries/avplayer/avplayer_state.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/avplayer/avplayer_source.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* kLogClass = "Lib.AvPlayer";
constexpr auto kBufferingCheckInterval = std::chrono::milliseconds(5);
// Playback leaves Buffering once more video packets than this wait.
constexpr u32 kFramesToLeaveBuffering = 10;

// The player whose controller loop runs on this thread.
thread_local const AvPlayerState* t_controlled_player = nullptr;
// The players whose Start, Stop, Pause or Resume this thread is inside, innermost last: the game's
// callback may call into a player again while one of its calls is sending events.
thread_local std::vector<const AvPlayerState*> t_calling_players;

bool InsideCallOf(const AvPlayerState* player) {
    return std::find(t_calling_players.begin(), t_calling_players.end(), player) != t_calling_players.end();
}

constexpr u32 Bit(AvState state) {
    const u32 value = static_cast<u32>(state);
    return value < 32 ? 1u << value : 0;
}

// The states a change to `next` is refused from; a change to a state not listed is always allowed.
constexpr u32 RefusedFrom(AvState next) {
    constexpr u32 ended = Bit(AvState::Stop) | Bit(AvState::EndOfFile) | Bit(AvState::Error);
    switch (next) {
    case AvState::Play:
        return ended;
    case AvState::Pause:
        return ended | Bit(AvState::Starting);
    case AvState::Jump:
        return ended | Bit(AvState::TrickMode) | Bit(AvState::Starting);
    case AvState::TrickMode:
        return ended | Bit(AvState::Jump) | Bit(AvState::Starting);
    case AvState::Buffering:
        return ended | Bit(AvState::Pause) | Bit(AvState::Starting);
    default:
        return 0;
    }
}

// A language code as the string it holds: at most 4 characters, up to the first NUL.
std::string_view LanguageCode(const char* code) {
    return {code, strnlen(code, 4)};
}

} // namespace

std::string_view Name(AvState state) {
    switch (state) {
    case AvState::Unknown: return "Unknown";
    case AvState::Initial: return "Initial";
    case AvState::AddingSource: return "AddingSource";
    case AvState::Ready: return "Ready";
    case AvState::Play: return "Play";
    case AvState::Stop: return "Stop";
    case AvState::EndOfFile: return "EndOfFile";
    case AvState::Pause: return "Pause";
    case AvState::C0x08: return "C0x08";
    case AvState::Jump: return "Jump";
    case AvState::TrickMode: return "TrickMode";
    case AvState::C0x0B: return "C0x0B";
    case AvState::Buffering: return "Buffering";
    case AvState::Starting: return "Starting";
    case AvState::Error: return "Error";
    }
    return "";
}

// ---- Life of a player ------------------------------------------------------------------------------

AvPlayerState::AvPlayerState(const AvPlayerInitData& init_data_)
    : init_data(init_data_), game_event(init_data_.event_replacement) {
    auto_start = game_event.event_callback == nullptr || init_data_.auto_start == 1;
    init_data.event_replacement = {this, auto_start ? &AutoPlayEventCallback : &DefaultEventCallback};
    // Only the code up to its NUL counts, so nothing past it is read.
    if (init_data_.default_language != nullptr) {
        const std::string_view code = LanguageCode(init_data_.default_language);
        std::memcpy(default_language, code.data(), code.size());
    }
    SetStateDirectly(AvState::Initial);
    StartControllerThread();
}

AvPlayerState::~AvPlayerState() {
    // The controller goes first, so nothing reaches the game while the player is taken apart. On
    // the controller thread itself (a close the loop carries out) the join releases the thread.
    {
        std::scoped_lock lock{delivery_mutex};
        closing = true;
    }
    if (controller_thread.Joinable()) {
        controller_thread.RequestStop();
        controller_thread.Join();
    }
    {
        std::unique_lock lock{source_mutex};
        source.reset();
    }
    event_queue.Clear();
}

void AvPlayerState::PostInit(const AvPlayerPostInitData& post_init_data_) {
    post_init_data = post_init_data_;
}

bool AvPlayerState::AddSource(std::string_view path, AvPlayerSourceType) {
    if (path.empty()) {
        LOG_ERROR(kLogClass, "File path is empty.");
        return false;
    }
    {
        std::unique_lock lock{source_mutex};
        if (source) {
            LOG_ERROR(kLogClass, "Only one source is supported.");
            return false;
        }
        auto added = std::make_unique<AvPlayerSource>(*this);
        if (!added->Init(init_data, path)) {
            SetStateDirectly(AvState::Error);
            return false;
        }
        source = std::move(added);
    }
    SetStateDirectly(AvState::AddingSource);
    event_queue.Push({AvPlayerEvent::SourceAdded, 0});
    return true;
}

// ---- Queries ---------------------------------------------------------------------------------------

u32 AvPlayerState::GetStreamCount() {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(kLogClass, "Could not get stream count. No source.");
        return 0xFFFFFFFF;
    }
    return static_cast<u32>(source->GetStreamCount());
}

bool AvPlayerState::GetStreamInfo(u32 index, AvPlayerStreamInfo& info) {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(kLogClass, "Could not get stream {} info. No source.", index);
        return false;
    }
    return source->GetStreamInfo(index, info);
}

bool AvPlayerState::EnableStream(u32 index) {
    std::shared_lock lock{source_mutex};
    return source && source->EnableStream(index);
}

void AvPlayerState::SetAvSyncMode(AvPlayerAvSyncMode mode) {
    sync_mode = mode;
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfo& video_info) {
    std::shared_lock lock{source_mutex};
    return source && source->GetVideoData(video_info);
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    std::shared_lock lock{source_mutex};
    return source && source->GetVideoData(video_info);
}

bool AvPlayerState::GetAudioData(AvPlayerFrameInfo& audio_info) {
    std::shared_lock lock{source_mutex};
    return source && source->GetAudioData(audio_info);
}

bool AvPlayerState::IsActive() {
    std::shared_lock lock{source_mutex};
    const AvState state = current_state;
    return source && state != AvState::Stop && state != AvState::Error && source->IsActive();
}

u64 AvPlayerState::CurrentTime() {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(kLogClass, "Could not get current time. No source.");
        return 0;
    }
    return source->CurrentTime();
}

bool AvPlayerState::SetLooping(bool is_looping) {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(kLogClass, "Could not set loop flag. No source.");
        return false;
    }
    source->SetLooping(is_looping);
    return true;
}

std::optional<bool> AvPlayerState::OnBufferingCheckEvent(u32 frames) {
    std::shared_lock lock{source_mutex};
    if (!source) {
        return std::nullopt;
    }
    return source->HasFrames(frames);
}

// ---- Playback control ------------------------------------------------------------------------------

struct AvPlayerState::ControlCall {
    explicit ControlCall(AvPlayerState& player_) : player(player_) {
        ++player.control_calls;
        t_calling_players.push_back(&player);
    }
    // The outermost call on the thread a close from the game's callback was asked on carries it out,
    // as the last thing the call does.
    ~ControlCall() {
        t_calling_players.pop_back();
        --player.control_calls;
        if (t_controlled_player != &player && !InsideCallOf(&player) && player.CloseDeferredToThisThread()) {
            player.CarryOutClose();
        }
    }
    AvPlayerState& player;
};

bool AvPlayerState::Start() {
    const ControlCall call{*this};
    PendingEvents events;
    bool started = false;
    {
        std::unique_lock lock{source_mutex};
        const AvState state = current_state;
        if (state != AvState::Ready && state != AvState::Stop && !StopLocked(events)) {
            LOG_ERROR(kLogClass, "Could not start playback.");
            return false;
        }
        stop_event_sent = false;
        SetStateDirectly(AvState::Starting);
        try {
            started = source && source->Start();
        } catch (...) {
            // A start cut short leaves the player where a failed one does.
            SetStateDirectly(AvState::Error);
            lock.unlock();
            EmitEvents(events);
            throw;
        }
        if (started) {
            SetState(AvState::Play);
            events.push_back(AvPlayerEvents::StatePlay);
        } else {
            LOG_ERROR(kLogClass, "Could not start playback.");
            SetStateDirectly(AvState::Error);
        }
    }
    EmitEvents(events);
    return started;
}

bool AvPlayerState::StopLocked(PendingEvents& events) {
    if (!source || current_state == AvState::Stop) {
        return false;
    }
    bool stopped = false;
    try {
        stopped = source->Stop();
    } catch (...) {
        // The source finishes its stop before it passes a game's callback exception on: the player
        // is stopped, though the failed call sends no event.
        SetStateDirectly(AvState::Stop);
        stop_event_sent = true;
        throw;
    }
    if (!stopped) {
        return false;
    }
    SetStateDirectly(AvState::Stop);
    stop_event_sent = true;
    events.push_back(AvPlayerEvents::StateStop);
    return true;
}

bool AvPlayerState::Stop() {
    const ControlCall call{*this};
    PendingEvents events;
    {
        std::shared_lock lock{source_mutex};
        if (!StopLocked(events)) {
            return false;
        }
    }
    EmitEvents(events);
    return true;
}

bool AvPlayerState::Pause() {
    const ControlCall call{*this};
    {
        std::shared_lock lock{source_mutex};
        const AvState state = current_state;
        if (state == AvState::EndOfFile) {
            return true;
        }
        if (!source || state == AvState::Pause || state == AvState::Ready || state == AvState::Initial ||
            state == AvState::Unknown || state == AvState::AddingSource) {
            LOG_ERROR(kLogClass, "Could not pause playback.");
            return false;
        }
        if (!SetState(AvState::Pause)) {
            return false;
        }
        source->Pause();
    }
    EmitEvent(AvPlayerEvents::StatePause);
    return true;
}

bool AvPlayerState::Resume() {
    const ControlCall call{*this};
    AvState resumed;
    {
        std::shared_lock lock{source_mutex};
        if (!source || current_state != AvState::Pause) {
            LOG_ERROR(kLogClass, "Could not resume playback.");
            return false;
        }
        source->Resume();
        resumed = previous_state;
        // The rule keeps Pause from changing to Buffering; a pause begun there goes back to it, and
        // the controller leaves it once enough is buffered.
        if (resumed == AvState::Buffering) {
            SetStateDirectly(resumed);
        } else {
            SetState(resumed);
        }
    }
    OnPlaybackStateChanged(resumed);
    return true;
}

// ---- State changes and events ----------------------------------------------------------------------

bool CheckStateTransition(AvState from, AvState to) {
    if ((RefusedFrom(to) & Bit(from)) != 0) {
        LOG_ERROR(kLogClass, "Invalid state transition: {} -> {}", Name(from), Name(to));
        return false;
    }
    return true;
}

bool AvPlayerState::IsStateTransitionValid(AvState state) {
    return CheckStateTransition(current_state, state);
}

bool AvPlayerState::SetState(AvState state) {
    std::scoped_lock lock{state_mutex};
    if (!IsStateTransitionValid(state)) {
        return false;
    }
    previous_state = current_state.load();
    current_state = state;
    return true;
}

AvState AvPlayerState::GetState() {
    std::scoped_lock lock{state_mutex};
    return current_state;
}

void AvPlayerState::SetStateDirectly(AvState state) {
    std::scoped_lock lock{state_mutex};
    previous_state = current_state.load();
    current_state = state;
}

std::optional<AvPlayerEvents> AvPlayerState::StateEvent(AvState state) {
    switch (state) {
    case AvState::Ready: return AvPlayerEvents::StateReady;
    case AvState::Play: return AvPlayerEvents::StatePlay;
    case AvState::Stop: return AvPlayerEvents::StateStop;
    case AvState::Pause: return AvPlayerEvents::StatePause;
    case AvState::Buffering: return AvPlayerEvents::StateBuffering;
    default: return std::nullopt;
    }
}

void AvPlayerState::OnPlaybackStateChanged(AvState state) {
    if (const std::optional<AvPlayerEvents> event = StateEvent(state)) {
        EmitEvent(*event);
    }
}

void AvPlayerState::EmitEvent(AvPlayerEvents event, const void* event_data) {
    // A close on another thread sees whether the controller is in the game's callback.
    struct Delivery {
        AvPlayerState& player;
        const bool counted;
        ~Delivery() {
            if (counted) {
                std::scoped_lock lock{player.delivery_mutex};
                --player.controller_deliveries;
            }
        }
    };
    {
        std::scoped_lock lock{delivery_mutex};
        if (closing) {
            return;
        }
        if (t_controlled_player == this) {
            ++controller_deliveries;
        }
    }
    const Delivery delivery{*this, t_controlled_player == this};
    LOG_INFO(kLogClass, "Sending event to the game: id = {}", Name(event));
    init_data.event_replacement.event_callback(this, static_cast<s32>(event), 0, const_cast<void*>(event_data));
}

void AvPlayerState::EmitEvents(const PendingEvents& events) {
    for (const AvPlayerEvents event : events) {
        EmitEvent(event);
    }
}

void AvPlayerState::DefaultEventCallback(void* object, s32 event, s32, void* event_data) {
    const AvPlayerEventReplacement& game = static_cast<AvPlayerState*>(object)->game_event;
    if (game.event_callback != nullptr) {
        game.event_callback(game.object_pointer, event, 0, event_data);
    }
}

void AvPlayerState::AutoPlayEventCallback(void* object, s32 event, s32 source_id, void* event_data) {
    if (static_cast<AvPlayerEvents>(event) != AvPlayerEvents::StateReady) {
        DefaultEventCallback(object, event, source_id, event_data);
        return;
    }
    static_cast<AvPlayerState*>(object)->AutoPlay();
}

// Enables the first stream of each kind, or the last one in the preferred language, and starts.
void AvPlayerState::AutoPlay() {
    const u32 count = GetStreamCount();
    if (count == 0 || static_cast<s32>(count) < 0) {
        Stop();
        return;
    }
    const std::string_view preferred = LanguageCode(default_language);
    std::optional<u32> chosen[3];  // video, audio, timed text
    for (u32 index = 0; index < count; ++index) {
        AvPlayerStreamInfo info{};
        if (!GetStreamInfo(index, info)) {
            Stop();
            return;
        }
        if (info.type > static_cast<u32>(AvPlayerStreamType::TimedText)) {
            continue;
        }
        const char* code = info.type == static_cast<u32>(AvPlayerStreamType::Video)   ? info.details.video.language_code
                           : info.type == static_cast<u32>(AvPlayerStreamType::Audio) ? info.details.audio.language_code
                                                                                      : info.details.subs.language_code;
        std::optional<u32>& choice = chosen[info.type];
        if (!choice || (!preferred.empty() && LanguageCode(code) == preferred)) {
            choice = index;
        }
    }
    for (const std::optional<u32>& choice : chosen) {
        if (choice) {
            EnableStream(*choice);
        }
    }
    Start();
}

// ---- What the source reports -----------------------------------------------------------------------

AvPlayerAvSyncMode AvPlayerState::GetSyncMode() {
    return sync_mode;
}

void AvPlayerState::OnWarning(u32 code) {
    event_queue.Push({AvPlayerEvent::Warning, code});
}

void AvPlayerState::OnError() {
    SetStateDirectly(AvState::Error);
}

void AvPlayerState::OnEOF() {
    std::scoped_lock lock{state_mutex};
    // A paused playback keeps its pause; the resume returns to the end instead of to playing.
    if (current_state == AvState::Pause) {
        previous_state = AvState::EndOfFile;
        return;
    }
    previous_state = current_state.load();
    current_state = AvState::EndOfFile;
}

// ---- The controller --------------------------------------------------------------------------------

void AvPlayerState::StartControllerThread() {
    controller_thread.Run([this](std::stop_token stop) { AvControllerThread(stop); });
}

void AvPlayerState::AvControllerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Quillon:AvController");
    t_controlled_player = this;
    while (!stop.stop_requested()) {
        try {
            if (event_queue.Size() != 0) {
                ProcessEvent();
            } else {
                std::this_thread::sleep_for(kBufferingCheckInterval);
                UpdateBufferingState();
            }
        } catch (const std::exception& error) {
            LOG_ERROR(kLogClass, "Controller failed: {}", error.what());
        } catch (...) {
            LOG_ERROR(kLogClass, "Controller failed: unknown exception");
        }
        if (CloseDeferredToThisThread() || close_by_controller) {
            t_controlled_player = nullptr;
            CarryOutClose();
            return;
        }
    }
    t_controlled_player = nullptr;
}

bool AvPlayerState::DeferClose(std::function<void()> close) {
    {
        std::scoped_lock lock{delivery_mutex};
        closing = true;
    }
    if (t_controlled_player == this || InsideCallOf(this)) {
        deferred_close = std::move(close);
        close_thread = std::this_thread::get_id();
        close_deferred = true;
        return true;
    }
    {
        std::unique_lock lock{source_mutex};
        source.reset();
    }
    // A delivery the controller began before the close is the only one left.
    std::scoped_lock lock{delivery_mutex};
    if (controller_deliveries == 0) {
        return false;
    }
    deferred_close = std::move(close);
    close_by_controller = true;
    return true;
}

bool AvPlayerState::CloseDeferredToThisThread() const {
    return close_deferred && close_thread == std::this_thread::get_id();
}

// Frees the player, this state with it: the source stops with it and the controller's thread is
// joined, or released when this is that thread. Nothing of this object may be touched afterwards.
void AvPlayerState::CarryOutClose() {
    std::function<void()> close = std::move(deferred_close);
    close();
}

void AvPlayerState::ProcessEvent() {
    std::scoped_lock handling{event_handler_mutex};
    const std::optional<AvPlayerEvent> event = event_queue.Pop();
    if (!event) {
        return;
    }
    switch (event->kind) {
    case AvPlayerEvent::Warning: {
        const u32 code = event->payload;
        EmitEvent(AvPlayerEvents::WarningId, &code);
        return;
    }
    case AvPlayerEvent::SourceAdded:
        AddSourceEvent();
        return;
    default:
        return;
    }
}

void AvPlayerState::AddSourceEvent() {
    bool found = false;
    {
        std::unique_lock lock{source_mutex};
        found = source && source->FindStreams();
    }
    if (found) {
        SetState(AvState::Ready);
        OnPlaybackStateChanged(AvState::Ready);
        return;
    }
    // Queued: the next pass sends it.
    OnWarning(AvPlayerErrorNotSupported);
    SetStateDirectly(AvState::Error);
}

void AvPlayerState::UpdateBufferingState() {
    if (GetState() == AvState::EndOfFile) {
        UpdateEndOfFileState();
    } else if (const std::optional<AvState> changed = ChangeByBufferLevel()) {
        OnPlaybackStateChanged(*changed);
    }
}

// Playback drops to Buffering when no video packet waits before the end of the movie, and returns
// once more than 10 wait or the end was read.
std::optional<AvState> AvPlayerState::ChangeByBufferLevel() {
    std::shared_lock lock{source_mutex};
    std::scoped_lock state_lock{state_mutex};
    // A call counts itself in before it changes the state and out after its events were sent.
    if (!source || control_calls != 0) {
        return std::nullopt;
    }
    const AvState state = current_state;
    AvState target;
    if (state == AvState::Buffering && source->HasFrames(kFramesToLeaveBuffering).value_or(false)) {
        const AvState previous = previous_state;
        target = previous >= AvState::C0x0B ? previous : AvState::Play;
    } else if (state == AvState::Play && !source->HasFrames(0).value_or(true)) {
        target = AvState::Buffering;
    } else {
        return std::nullopt;
    }
    if (!IsStateTransitionValid(target)) {
        return std::nullopt;
    }
    previous_state = state;
    current_state = target;
    return target;
}

void AvPlayerState::UpdateEndOfFileState() {
    bool drained = false;
    {
        std::shared_lock lock{source_mutex};
        // A call in progress (a stop, say) sends its own events.
        drained = source && control_calls == 0 && !source->IsActive() && !stop_event_sent.exchange(true);
    }
    if (drained) {
        EmitEvent(AvPlayerEvents::StateStop);
    }
}

} // namespace Libraries::AvPlayer
