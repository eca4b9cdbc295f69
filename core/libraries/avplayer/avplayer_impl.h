// The player object behind a game's movie-player handle: it passes the game's calls to the state
// machine as console result codes and stands between the movie source and the game's allocator and
// file callbacks.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "common/types.h"
#include "core/libraries/avplayer/avplayer.h"

namespace Libraries::AvPlayer {

class AvPlayerState;

// What a movie path names, by its extension: ".m3u8" a live stream, the MP4 family a file, anything
// else unknown. A URL's query and fragment are not part of its file name.
AvPlayerSourceType GetSourceType(std::string_view path);

class AvPlayer {
public:
    // Starts the state machine and its controller thread.
    explicit AvPlayer(const AvPlayerInitData& data);
    ~AvPlayer();
    AvPlayer(const AvPlayer&) = delete;
    AvPlayer& operator=(const AvPlayer&) = delete;

    s32 PostInit(const AvPlayerPostInitData& data);
    s32 AddSource(std::string_view path);
    s32 AddSourceEx(std::string_view path, AvPlayerSourceType type);
    // The count itself on success.
    s32 GetStreamCount();
    s32 GetStreamInfo(u32 index, AvPlayerStreamInfo& info);
    s32 EnableStream(u32 index);
    s32 Start();
    s32 Stop();
    s32 Pause();
    s32 Resume();
    s32 SetAvSyncMode(AvPlayerAvSyncMode mode);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive();
    u64 CurrentTime();
    bool SetLooping(bool is_looping);

    // Frees the player; its movie, buffers and file are given back before the call returns. From
    // the game's callback, or while the controller thread is inside it, the rest of the player goes
    // once that callback has returned.
    static void Close(AvPlayer* player);

    // The game's record as it came.
    const AvPlayerInitData& GameInitData() const {
        return game_init_data;
    }

private:
    // The game's callbacks with the game's object pointers; the object here is the player.
    static void* Allocate(void* handle, u32 alignment, u32 size);
    static void Deallocate(void* handle, void* memory);
    static void* AllocateTexture(void* handle, u32 alignment, u32 size);
    static void DeallocateTexture(void* handle, void* memory);
    // One file callback of a player runs at a time, whichever thread calls it.
    static s32 OpenFile(void* handle, const char* path);
    static s32 CloseFile(void* handle);
    static s32 ReadOffsetFile(void* handle, u8* buffer, u64 position, u32 length);
    static u64 SizeFile(void* handle);

    AvPlayerInitData init_data;
    AvPlayerInitData game_init_data;
    std::mutex file_io_mutex;
    std::unique_ptr<AvPlayerState> state;
};

} // namespace Libraries::AvPlayer
