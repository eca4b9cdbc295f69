// The movie-player library the game calls: each function checks its arguments and hands the call
// to the player object behind the handle. No C++ exception leaves a function into the game's code:
// the call fails instead, with one log line.
#include "core/libraries/avplayer/avplayer.h"

#include <algorithm>
#include <exception>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_impl.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* kLogClass = "Lib.AvPlayer";
// Answers arguments refused before the player is reached.
constexpr s32 kInvalidParams = static_cast<s32>(AvPlayerErrorInvalidParams);
// Answers an exception, and also a SetLooping call that the player turns down.
constexpr s32 kOperationFailed = static_cast<s32>(AvPlayerErrorOperationFailed);

// Called inside a catch handler: logs the exception that is being handled ("Start failed: ..." for
// sceAvPlayerStart) and gives the function's failure value.
template <typename Result>
Result Failed(const char* function, Result failed) {
    // Stays in place for an exception that does not derive from std::exception.
    const char* what = "unknown exception";
    try {
        // Throws the current exception again just to learn its type. With no exception being
        // handled this would end the process, so Failed may be called only from a handler.
        throw;
    } catch (const std::exception& error) {
        // The pointer outlives this inner handler because the caller's handler still keeps the
        // exception object alive.
        what = error.what();
    } catch (...) {
    }
    std::string_view operation = function;
    // Drops the 11 characters of the common prefix, so "sceAvPlayerStart" leaves "Start". The
    // minimum guards a shorter name, for which removing more than its length would be undefined.
    operation.remove_prefix(std::min(operation.size(), std::string_view("sceAvPlayer").size()));
    try {
        // Building the text allocates and can throw again, most likely when memory is what ran
        // out, hence a try block of its own.
        if (Common::Log::ShouldLog(spdlog::level::err)) {
            Common::Log::Write(kLogClass, spdlog::level::err, __FILE__, __LINE__, function,
                               fmt::format("{} failed: {}", operation, what));
        }
    } catch (...) {
        // Not even the line could be made; the failure value still goes back.
    }
    return failed;
}

// All four callbacks must be set. Both init functions ask this before they construct a player, so
// a refused call has nothing to undo.
bool HasAllocators(const AvPlayerMemAllocator& memory) {
    if (memory.allocate != nullptr && memory.deallocate != nullptr && memory.allocate_texture != nullptr &&
        memory.deallocate_texture != nullptr) {
        return true;
    }
    LOG_ERROR(kLogClass, "All allocators are required for AvPlayer Initialisation.");
    return false;
}

} // namespace

// Each function's body is a try block: whatever it throws (a full heap, a thread that cannot start,
// a callback's exception) ends in its handler, not in the game.

s32 sceAvPlayerAddSource(AvPlayerHandle handle, const char* filename) try {
    // A null name is replaced for the log because the formatter does not accept a null C string;
    // the argument check comes only afterwards.
    LOG_TRACE(kLogClass, "filename = {}", filename != nullptr ? filename : "(null)");
    if (handle == nullptr || filename == nullptr) {
        return kInvalidParams;
    }
    return handle->AddSource(filename);
} catch (...) {
    // In a handler of a function try block `__func__` still names this function, which lets Failed
    // log the right operation.
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerAddSourceEx(AvPlayerHandle handle, u32 uri_type, AvPlayerSourceDetails* source_details) try {
    LOG_TRACE(kLogClass, "called");
    // The null tests on the handle and on the details guard the reads that follow. A null name is
    // refused only with a nonzero length; null with length 0 passes as an empty path.
    if (handle == nullptr || uri_type != static_cast<u32>(AvPlayerUriType::Source) || source_details == nullptr ||
        (source_details->uri_name == nullptr && source_details->uri_length != 0)) {
        return kInvalidParams;
    }
    // The length alone bounds the name, so it needs no terminating null. The view copies nothing
    // and relies on the game's buffer for the duration of the call.
    const std::string_view path(source_details->uri_name, source_details->uri_length);
    return handle->AddSourceEx(path, static_cast<AvPlayerSourceType>(source_details->source_type));
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerChangeStream() try {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerClose(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    if (handle == nullptr) {
        return kInvalidParams;
    }
    // Close takes the handle as an argument instead of being called on the object. No result comes
    // back from it, so only an exception turns the answer into a failure.
    AvPlayer::Close(handle);
    return 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

u64 sceAvPlayerCurrentTime(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    if (handle == nullptr) {
        // Widening through s64 keeps the sign: an s32 of -2 would become 0xFFFFFFFFFFFFFFFE rather
        // than 0x00000000FFFFFFFE.
        return static_cast<u64>(static_cast<s64>(kInvalidParams));
    }
    return handle->CurrentTime();
} catch (...) {
    // An exception gives 0, which reads like a playback time of zero; a null handle gives the
    // widened error code instead.
    return Failed(__func__, u64{0});
}

s32 sceAvPlayerDisableStream(AvPlayerHandle handle, u32) try {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return handle == nullptr ? kInvalidParams : 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerEnableStream(AvPlayerHandle handle, u32 stream_id) try {
    LOG_TRACE(kLogClass, "stream_id = {}", stream_id);
    // The player checks the stream id; only the handle is tested here.
    return handle == nullptr ? kInvalidParams : handle->EnableStream(stream_id);
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

bool sceAvPlayerGetAudioData(AvPlayerHandle handle, AvPlayerFrameInfo* audio_info) try {
    LOG_TRACE(kLogClass, "called");
    // The order of the tests matters, as `audio_info` is dereferenced only once both pointers are
    // known to be set. False stands for bad arguments and for a refusal by the player alike.
    return handle != nullptr && audio_info != nullptr && handle->GetAudioData(*audio_info);
} catch (...) {
    // The second argument also fixes the type Failed returns, here bool.
    return Failed(__func__, false);
}

s32 sceAvPlayerGetStreamInfo(AvPlayerHandle handle, u32 stream_id, AvPlayerStreamInfo* info) try {
    LOG_TRACE(kLogClass, "stream_id = {}", stream_id);
    if (handle == nullptr || info == nullptr) {
        return kInvalidParams;
    }
    // The player's own code goes back unchanged, whether success or error.
    return handle->GetStreamInfo(stream_id, *info);
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

bool sceAvPlayerGetVideoData(AvPlayerHandle handle, AvPlayerFrameInfo* video_info) try {
    LOG_TRACE(kLogClass, "called");
    return handle != nullptr && video_info != nullptr && handle->GetVideoData(*video_info);
} catch (...) {
    return Failed(__func__, false);
}

bool sceAvPlayerGetVideoDataEx(AvPlayerHandle handle, AvPlayerFrameInfoEx* video_info) try {
    LOG_TRACE(kLogClass, "called");
    // Same method name as in sceAvPlayerGetVideoData; the type of `video_info` selects the
    // overload that fills the extended structure.
    return handle != nullptr && video_info != nullptr && handle->GetVideoData(*video_info);
} catch (...) {
    return Failed(__func__, false);
}

AvPlayerHandle sceAvPlayerInit(AvPlayerInitData* data) try {
    LOG_TRACE(kLogClass, "called");
    // `data` is tested first because the allocators are read through it.
    if (data == nullptr || !HasAllocators(data->memory_replacement)) {
        return nullptr;
    }
    // The handle is the bare pointer to the new player, and the game holds it from here on. If the
    // constructor throws, the language releases the storage and the handler returns null.
    return new AvPlayer(*data);
} catch (...) {
    return Failed(__func__, AvPlayerHandle{nullptr});
}

// Differs from sceAvPlayerInit in returning a code and delivering the player through `handle`.
// That variable is written only after construction succeeds, so on failure it keeps its former
// value and must not be used as a player.
s32 sceAvPlayerInitEx(const AvPlayerInitDataEx* data, AvPlayerHandle* handle) try {
    LOG_TRACE(kLogClass, "called");
    if (data == nullptr || handle == nullptr || !HasAllocators(data->memory_replacement)) {
        return kInvalidParams;
    }
    *handle = new AvPlayer(ConvertInitData(*data));
    return 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

bool sceAvPlayerIsActive(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    // A null handle counts as inactive, not as an error.
    return handle != nullptr && handle->IsActive();
} catch (...) {
    return Failed(__func__, false);
}

s32 sceAvPlayerJumpToTime(AvPlayerHandle handle, u64 time) try {
    LOG_ERROR(kLogClass, "(STUBBED) called, time (msec) = {}", time);
    return handle == nullptr ? kInvalidParams : 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerPause(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    return handle == nullptr ? kInvalidParams : handle->Pause();
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerPostInit(AvPlayerHandle handle, AvPlayerPostInitData* data) try {
    LOG_TRACE(kLogClass, "called");
    if (handle == nullptr || data == nullptr) {
        return kInvalidParams;
    }
    // The data is passed by reference, which is why null is refused above.
    return handle->PostInit(*data);
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerResume(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    return handle == nullptr ? kInvalidParams : handle->Resume();
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerSetAvSyncMode(AvPlayerHandle handle, AvPlayerAvSyncMode sync_mode) try {
    LOG_TRACE(kLogClass, "called");
    return handle == nullptr ? kInvalidParams : handle->SetAvSyncMode(sync_mode);
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerSetLogCallback(AvPlayerLogCallback, void*) try {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerSetLooping(AvPlayerHandle handle, bool loop_flag) try {
    LOG_TRACE(kLogClass, "called, looping = {}", loop_flag);
    if (handle == nullptr) {
        return kInvalidParams;
    }
    // SetLooping answers with a bool, so it is mapped here: true becomes 0 and false the failure
    // code. Pause, Resume, Start and Stop return the player's code directly.
    return handle->SetLooping(loop_flag) ? 0 : kOperationFailed;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerSetTrickSpeed(AvPlayerHandle handle, s32 trick_speed) try {
    LOG_ERROR(kLogClass, "(STUBBED) called speed = {}", trick_speed);
    return handle == nullptr ? kInvalidParams : 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerStart(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    return handle == nullptr ? kInvalidParams : handle->Start();
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerStop(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    return handle == nullptr ? kInvalidParams : handle->Stop();
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerStreamCount(AvPlayerHandle handle) try {
    LOG_TRACE(kLogClass, "called");
    // One s32 carries either the stream count or an error code, so a caller has to rule out the
    // error before using it as a count.
    return handle == nullptr ? kInvalidParams : handle->GetStreamCount();
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

s32 sceAvPlayerVprintf(const char*, va_list) try {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
} catch (...) {
    return Failed(__func__, kOperationFailed);
}

// Lists the functions under the identifiers they are exported by. Casting to `const void*` drops
// the signature, so the compiler cannot notice a row that pairs an identifier with the wrong
// function.
std::span<const Kernel::KernelExport> AvPlayerExports() {
    constexpr const char* library = "libSceAvPlayer";
    static const Kernel::KernelExport exports[] = {
        {"KMcEa+rHsIo", library, library, reinterpret_cast<const void*>(&sceAvPlayerAddSource)},
        {"x8uvuFOPZhU", library, library, reinterpret_cast<const void*>(&sceAvPlayerAddSourceEx)},
        {"buMCiJftcfw", library, library, reinterpret_cast<const void*>(&sceAvPlayerChangeStream)},
        {"NkJwDzKmIlw", library, library, reinterpret_cast<const void*>(&sceAvPlayerClose)},
        {"wwM99gjFf1Y", library, library, reinterpret_cast<const void*>(&sceAvPlayerCurrentTime)},
        {"BOVKAzRmuTQ", library, library, reinterpret_cast<const void*>(&sceAvPlayerDisableStream)},
        {"ODJK2sn9w4A", library, library, reinterpret_cast<const void*>(&sceAvPlayerEnableStream)},
        {"Wnp1OVcrZgk", library, library, reinterpret_cast<const void*>(&sceAvPlayerGetAudioData)},
        {"d8FcbzfAdQw", library, library, reinterpret_cast<const void*>(&sceAvPlayerGetStreamInfo)},
        {"o3+RWnHViSg", library, library, reinterpret_cast<const void*>(&sceAvPlayerGetVideoData)},
        {"JdksQu8pNdQ", library, library, reinterpret_cast<const void*>(&sceAvPlayerGetVideoDataEx)},
        {"aS66RI0gGgo", library, library, reinterpret_cast<const void*>(&sceAvPlayerInit)},
        {"o9eWRkSL+M4", library, library, reinterpret_cast<const void*>(&sceAvPlayerInitEx)},
        {"UbQoYawOsfY", library, library, reinterpret_cast<const void*>(&sceAvPlayerIsActive)},
        {"XC9wM+xULz8", library, library, reinterpret_cast<const void*>(&sceAvPlayerJumpToTime)},
        {"9y5v+fGN4Wk", library, library, reinterpret_cast<const void*>(&sceAvPlayerPause)},
        {"HD1YKVU26-M", library, library, reinterpret_cast<const void*>(&sceAvPlayerPostInit)},
        {"w5moABNwnRY", library, library, reinterpret_cast<const void*>(&sceAvPlayerResume)},
        {"k-q+xOxdc3E", library, library, reinterpret_cast<const void*>(&sceAvPlayerSetAvSyncMode)},
        {"eBTreZ84JFY", library, library, reinterpret_cast<const void*>(&sceAvPlayerSetLogCallback)},
        {"OVths0xGfho", library, library, reinterpret_cast<const void*>(&sceAvPlayerSetLooping)},
        {"av8Z++94rs0", library, library, reinterpret_cast<const void*>(&sceAvPlayerSetTrickSpeed)},
        {"ET4Gr-Uu07s", library, library, reinterpret_cast<const void*>(&sceAvPlayerStart)},
        {"ZC17w3vB5Lo", library, library, reinterpret_cast<const void*>(&sceAvPlayerStop)},
        {"hdTyRzCXQeQ", library, library, reinterpret_cast<const void*>(&sceAvPlayerStreamCount)},
        {"yN7Jhuv8g24", library, library, reinterpret_cast<const void*>(&sceAvPlayerVprintf)},
    };
    // The span refers to the array without copying it; the array is static so that it outlives the
    // call.
    return exports;
}

// Registers whatever the table holds, so a new function needs a row there and no change here.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    Kernel::RegisterExports(sym, AvPlayerExports());
}

} // namespace Libraries::AvPlayer
