/*
 * Gives each library call a thin front over the playback state machine and stands between that
 * machine and the game's callbacks. The constructor keeps the game's record untouched in one copy
 * and, in a second, replaces the callbacks with static functions that take the player as their
 * object; the state is built from that second copy. Control calls go down to the state and come
 * back as 0 or an error code, while memory and file requests come up through the static functions
 * and on to the game. File calls share one mutex, memory calls take none.
 */
#include "core/libraries/avplayer/avplayer_impl.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_state.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* kLogClass = "Lib.AvPlayer";
constexpr s32 kOperationFailed = static_cast<s32>(AvPlayerErrorOperationFailed);

// The casts to unsigned char matter: tolower is undefined for a negative char, which a non-ASCII
// byte in a path can be.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

s32 Result(bool succeeded) {
    return succeeded ? 0 : kOperationFailed;
}

// Reads are called from inside the demultiplexer (plain C, often on its own thread) and closes from
// the source's destructor: no exception may pass either, so a throwing game callback fails instead.
template <typename Call>
s32 CallWithoutThrowing(const char* callback, Call call) {
    try {
        return call();
    } catch (const std::exception& error) {
        LOG_ERROR(kLogClass, "The game's {} callback failed: {}", callback, error.what());
    } catch (...) {
        LOG_ERROR(kLogClass, "The game's {} callback failed: unknown exception", callback);
    }
    // Negative, so the file streamer's read hands it on as an error and leaves its position where
    // it was.
    return -1;
}

} // namespace

AvPlayerSourceType GetSourceType(std::string_view path) {
    if (path.empty()) {
        return AvPlayerSourceType::Unknown;
    }
    std::string_view name = path;
    // Only a URL loses its query and fragment; in a plain path '#' and '?' may belong to the file
    // name. With neither present the search yields npos and substr keeps the whole name.
    if (name.find("://") != std::string_view::npos) {
        name = name.substr(0, name.find_first_of("#?"));
        if (name.empty()) {
            return AvPlayerSourceType::Unknown;
        }
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return AvPlayerSourceType::Unknown;
    }
    // The extension ends at the next slash, so "movie.mp4/part" still yields ".mp4". Without a
    // slash, npos as the length takes everything to the end.
    const size_t slash = name.find('/', dot);
    const std::string_view extension = name.substr(dot, slash == std::string_view::npos ? slash : slash - dot);
    for (const std::string_view file : {".mp4", ".m4v", ".m3d", ".m4a", ".mov"}) {
        if (iequals(extension, file)) {
            return AvPlayerSourceType::File;
        }
    }
    return iequals(extension, ".m3u8") ? AvPlayerSourceType::Hls : AvPlayerSourceType::Unknown;
}

// ---- The player ------------------------------------------------------------------------------------

AvPlayer::AvPlayer(const AvPlayerInitData& data) : init_data(data), game_init_data(data) {
    // The player's own address becomes the callbacks' object, so the player must stay at this
    // address for as long as the state can call them.
    init_data.memory_replacement = {this, &Allocate, &Deallocate, &AllocateTexture, &DeallocateTexture};
    const AvPlayerFileReplacement& files = data.file_replacement;
    // All four or none: a partial set would leave the static functions calling a null pointer.
    if (files.open != nullptr && files.close != nullptr && files.read_offset != nullptr && files.size != nullptr) {
        init_data.file_replacement = {this, &OpenFile, &CloseFile, &ReadOffsetFile, &SizeFile};
    } else {
        // The source then opens the path on the host.
        init_data.file_replacement = {};
    }
    // Comes last because the state is built from the record whose callbacks were just replaced.
    state = std::make_unique<AvPlayerState>(init_data);
}

// The state machine goes before the file lock its source's last file call takes.
AvPlayer::~AvPlayer() = default;

void AvPlayer::Close(AvPlayer* player) {
    // True means the state has taken over the deletion and will run the lambda itself, so the
    // player must not be touched after this call.
    if (!player->state->DeferClose([player] { delete player; })) {
        delete player;
    }
}

s32 AvPlayer::PostInit(const AvPlayerPostInitData& data) {
    state->PostInit(data);
    return 0;
}

s32 AvPlayer::AddSource(std::string_view path) {
    return AddSourceEx(path, AvPlayerSourceType::Unknown);
}

s32 AvPlayer::AddSourceEx(std::string_view path, AvPlayerSourceType type) {
    // Worked out even when the caller names a type, because the state receives the path's type;
    // the caller's own decides only whether the source is refused as streaming.
    const AvPlayerSourceType from_path = GetSourceType(path);
    if (type == AvPlayerSourceType::Unknown) {
        type = from_path;
    }
    if (type == AvPlayerSourceType::Hls) {
        LOG_ERROR(kLogClass, "HTTP Live Streaming is not implemented");
        return static_cast<s32>(AvPlayerErrorNotSupported);
    }
    return Result(state && state->AddSource(path, from_path));
}

s32 AvPlayer::GetStreamCount() {
    if (!state) {
        return kOperationFailed;
    }
    const s32 count = static_cast<s32>(state->GetStreamCount());
    // A count of 0 is a valid answer and passes through; only a negative one becomes the error
    // code.
    return count < 0 ? kOperationFailed : count;
}

s32 AvPlayer::GetStreamInfo(u32 index, AvPlayerStreamInfo& info) {
    return Result(state && state->GetStreamInfo(index, info));
}

s32 AvPlayer::EnableStream(u32 index) {
    return Result(state && state->EnableStream(index));
}

s32 AvPlayer::Start() {
    return Result(state && state->Start());
}

s32 AvPlayer::Stop() {
    return Result(state && state->Stop());
}

s32 AvPlayer::Pause() {
    return Result(state && state->Pause());
}

s32 AvPlayer::Resume() {
    return Result(state && state->Resume());
}

s32 AvPlayer::SetAvSyncMode(AvPlayerAvSyncMode mode) {
    if (!state) {
        return kOperationFailed;
    }
    state->SetAvSyncMode(mode);
    return 0;
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfo& video_info) {
    return state && state->GetVideoData(video_info);
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    return state && state->GetVideoData(video_info);
}

bool AvPlayer::GetAudioData(AvPlayerFrameInfo& audio_info) {
    return state && state->GetAudioData(audio_info);
}

bool AvPlayer::IsActive() {
    return state && state->IsActive();
}

u64 AvPlayer::CurrentTime() {
    // Without a state the time is 0, which a caller cannot tell from the very start of a movie.
    return state ? state->CurrentTime() : 0;
}

bool AvPlayer::SetLooping(bool is_looping) {
    return state && state->SetLooping(is_looping);
}

// ---- The game's callbacks --------------------------------------------------------------------------

void* AvPlayer::Allocate(void* handle, u32 alignment, u32 size) {
    // The handle is the player; the game gets back its own object pointer, which may be null, from
    // the untouched record.
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->game_init_data.memory_replacement;
    return game.allocate(game.object_pointer, alignment, size);
}

void AvPlayer::Deallocate(void* handle, void* memory) {
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->game_init_data.memory_replacement;
    game.deallocate(game.object_pointer, memory);
}

void* AvPlayer::AllocateTexture(void* handle, u32 alignment, u32 size) {
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->game_init_data.memory_replacement;
    return game.allocate_texture(game.object_pointer, alignment, size);
}

void AvPlayer::DeallocateTexture(void* handle, void* memory) {
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->game_init_data.memory_replacement;
    game.deallocate_texture(game.object_pointer, memory);
}

s32 AvPlayer::OpenFile(void* handle, const char* path) {
    auto* self = static_cast<AvPlayer*>(handle);
    // Lets one file call of this player into the game at a time, whichever thread it comes from.
    std::scoped_lock lock{self->file_io_mutex};
    const AvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    // Not wrapped like close and read: an exception from the game reaches the caller, and the lock
    // is released on the way out.
    return game.open(game.object_pointer, path);
}

s32 AvPlayer::CloseFile(void* handle) {
    auto* self = static_cast<AvPlayer*>(handle);
    // Waits for a read in progress on another thread, so the game's file is not closed under it.
    std::scoped_lock lock{self->file_io_mutex};
    const AvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    return CallWithoutThrowing("close", [&] { return game.close(game.object_pointer); });
}

s32 AvPlayer::ReadOffsetFile(void* handle, u8* buffer, u64 position, u32 length) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::scoped_lock lock{self->file_io_mutex};
    const AvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    // The position travels with each request, so the lock need cover only this one call and no
    // seek has to be paired with it.
    return CallWithoutThrowing("read", [&] { return game.read_offset(game.object_pointer, buffer, position, length); });
}

u64 AvPlayer::SizeFile(void* handle) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::scoped_lock lock{self->file_io_mutex};
    const AvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    return game.size(game.object_pointer);
}

} // namespace Libraries::AvPlayer
