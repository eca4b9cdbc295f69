// The records the game and the movie player exchange through guest memory, their enumerations and
// result codes, and the interface through which a movie source reports to its player. The layouts are
// fixed by the game's code: every offset and reserved field below is asserted.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "common/types.h"
#include "core/libraries/kernel/kernel.h"

namespace Libraries::AvPlayer {

// ---- Callbacks of the game (the guest convention is the host's here) -----------------------------

using AvPlayerAllocate = void* (*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocate = void (*)(void* object, void* memory);
using AvPlayerAllocateTexture = void* (*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocateTexture = void (*)(void* object, void* memory);

using AvPlayerOpenFile = s32 (*)(void* object, const char* path);
using AvPlayerCloseFile = s32 (*)(void* object);
using AvPlayerReadOffsetFile = s32 (*)(void* object, u8* buffer, u64 position, u32 length);
using AvPlayerSizeFile = u64 (*)(void* object);

using AvPlayerEventCallback = void (*)(void* object, s32 event, s32 source_id, void* event_data);
// Accepted by the library interface and never called.
using AvPlayerLogCallback = s32 (*)(void* user, const char* format, char* arguments);

// ---- Result and warning codes ----------------------------------------------------------------------

inline constexpr u32 AvPlayerErrorInvalidParams = 0x806A0001;
inline constexpr u32 AvPlayerErrorOperationFailed = 0x806A0002;
// An HTTP Live Streaming source; also the warning sent when a movie has no usable stream.
inline constexpr u32 AvPlayerErrorNotSupported = 0x806A0004;
// Sent as a warning each time playback loops back to the start.
inline constexpr u32 AvPlayerWarningLooped = 0x806A00A1;

// ---- Enumerations ------------------------------------------------------------------------------------

enum class AvPlayerEvents : s32 {
    StateStop = 0x01,
    StateReady = 0x02,
    StatePlay = 0x03,
    StatePause = 0x04,
    StateBuffering = 0x05,
    TimedTextDelivery = 0x10,
    WarningId = 0x20,
    Encryption = 0x30,
    DrmError = 0x40,
};

enum class AvPlayerSourceType : u32 {
    Unknown = 0,  // the player decides from the path
    File = 1,
    Hls = 8,      // HTTP Live Streaming
};

enum class AvPlayerUriType : u32 {
    Source = 0,  // the only one accepted
};

enum class AvPlayerAvSyncMode : u32 {
    Default = 0,  // pictures wait for the player clock to reach their time stamps
    None = 1,     // any other value: pictures are handed out as soon as they are decoded
};

enum class AvPlayerStreamType : u32 {
    Video = 0,
    Audio = 1,
    TimedText = 2,
    Unknown = 3,
};

// Names used in log lines; empty for a value without one.
constexpr std::string_view Name(AvPlayerEvents event) {
    switch (event) {
    case AvPlayerEvents::StateStop: return "StateStop";
    case AvPlayerEvents::StateReady: return "StateReady";
    case AvPlayerEvents::StatePlay: return "StatePlay";
    case AvPlayerEvents::StatePause: return "StatePause";
    case AvPlayerEvents::StateBuffering: return "StateBuffering";
    case AvPlayerEvents::TimedTextDelivery: return "TimedTextDelivery";
    case AvPlayerEvents::WarningId: return "WarningId";
    case AvPlayerEvents::Encryption: return "Encryption";
    case AvPlayerEvents::DrmError: return "DrmError";
    }
    return "";
}

constexpr std::string_view Name(AvPlayerSourceType type) {
    switch (type) {
    case AvPlayerSourceType::Unknown: return "Unknown";
    case AvPlayerSourceType::File: return "File";
    case AvPlayerSourceType::Hls: return "Hls";
    }
    return "";
}

constexpr std::string_view Name(AvPlayerAvSyncMode mode) {
    switch (mode) {
    case AvPlayerAvSyncMode::Default: return "Default";
    case AvPlayerAvSyncMode::None: return "None";
    }
    return "";
}

constexpr std::string_view Name(AvPlayerStreamType type) {
    switch (type) {
    case AvPlayerStreamType::Video: return "Video";
    case AvPlayerStreamType::Audio: return "Audio";
    case AvPlayerStreamType::TimedText: return "TimedText";
    case AvPlayerStreamType::Unknown: return "Unknown";
    }
    return "";
}

// ---- Initialisation records -------------------------------------------------------------------------

struct AvPlayerMemAllocator {
    void* object_pointer;  // first argument of the four functions; may be null
    AvPlayerAllocate allocate;
    AvPlayerDeallocate deallocate;
    AvPlayerAllocateTexture allocate_texture;
    AvPlayerDeallocateTexture deallocate_texture;
};
static_assert(sizeof(AvPlayerMemAllocator) == 0x28);
static_assert(offsetof(AvPlayerMemAllocator, allocate) == 0x08);
static_assert(offsetof(AvPlayerMemAllocator, deallocate_texture) == 0x20);

// Used only when all four functions are set; otherwise the movie is opened on the host.
struct AvPlayerFileReplacement {
    void* object_pointer;
    AvPlayerOpenFile open;
    AvPlayerCloseFile close;
    AvPlayerReadOffsetFile read_offset;
    AvPlayerSizeFile size;
};
static_assert(sizeof(AvPlayerFileReplacement) == 0x28);
static_assert(offsetof(AvPlayerFileReplacement, open) == 0x08);
static_assert(offsetof(AvPlayerFileReplacement, close) == 0x10);
static_assert(offsetof(AvPlayerFileReplacement, read_offset) == 0x18);
static_assert(offsetof(AvPlayerFileReplacement, size) == 0x20);

// A null callback means the game receives no events.
struct AvPlayerEventReplacement {
    void* object_pointer;
    AvPlayerEventCallback event_callback;
};
static_assert(sizeof(AvPlayerEventReplacement) == 0x10);
static_assert(offsetof(AvPlayerEventReplacement, event_callback) == 0x08);

struct AvPlayerInitData {
    AvPlayerMemAllocator memory_replacement;    // all four functions must be set
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    u32 reserved0;
    u32 reserved1;
    s32 video_frame_buffer_count;               // the source clamps it to 2..16
    u8 auto_start;                              // exactly 1 selects streams and starts when ready
    u8 padding[3];
    const char* default_language;               // its first 4 bytes are copied; may be null
};
static_assert(sizeof(AvPlayerInitData) == 0x78);
static_assert(offsetof(AvPlayerInitData, file_replacement) == 0x28);
static_assert(offsetof(AvPlayerInitData, event_replacement) == 0x50);
static_assert(offsetof(AvPlayerInitData, reserved0) == 0x60);
static_assert(offsetof(AvPlayerInitData, reserved1) == 0x64);
static_assert(offsetof(AvPlayerInitData, video_frame_buffer_count) == 0x68);
static_assert(offsetof(AvPlayerInitData, auto_start) == 0x6C);
static_assert(offsetof(AvPlayerInitData, default_language) == 0x70);

// The extended record: only the named fields are read; the other bytes are the game's.
struct AvPlayerInitDataEx {
    u8 unread0[0x08];
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    const char* default_language;
    u8 unread1[0x34];
    s32 video_frame_buffer_count;
    u8 auto_start;
    u8 unread2[0x07];
};
static_assert(sizeof(AvPlayerInitDataEx) == 0xB0);
static_assert(offsetof(AvPlayerInitDataEx, memory_replacement) == 0x08);
static_assert(offsetof(AvPlayerInitDataEx, file_replacement) == 0x30);
static_assert(offsetof(AvPlayerInitDataEx, event_replacement) == 0x58);
static_assert(offsetof(AvPlayerInitDataEx, default_language) == 0x68);
static_assert(offsetof(AvPlayerInitDataEx, video_frame_buffer_count) == 0xA4);
static_assert(offsetof(AvPlayerInitDataEx, auto_start) == 0xA8);

// The record sceAvPlayerInit takes, made from the extended one; the reserved words are 0.
inline AvPlayerInitData ConvertInitData(const AvPlayerInitDataEx& extended) {
    AvPlayerInitData data;
    std::memset(&data, 0, sizeof data);
    data.memory_replacement = extended.memory_replacement;
    data.file_replacement = extended.file_replacement;
    data.event_replacement = extended.event_replacement;
    data.default_language = extended.default_language;
    data.video_frame_buffer_count = extended.video_frame_buffer_count;
    data.auto_start = extended.auto_start;
    return data;
}

// Kept by the player as it came; nothing depends on its contents.
struct AvPlayerPostInitData {
    u8 bytes[0x84];
};
static_assert(sizeof(AvPlayerPostInitData) == 0x84);

struct AvPlayerSourceDetails {
    const char* uri_name;  // not necessarily NUL-terminated
    u32 uri_length;
    u8 unread0[0x44];
    u32 source_type;       // AvPlayerSourceType
    u8 unread1[0x04];
};
static_assert(offsetof(AvPlayerSourceDetails, uri_length) == 0x08);
static_assert(offsetof(AvPlayerSourceDetails, source_type) == 0x50);

// ---- Stream and frame records -----------------------------------------------------------------------

struct AvPlayerAudio {
    u16 channel_count;
    u16 reserved;
    u32 sample_rate;
    u32 size;              // bytes of interleaved signed 16-bit samples (frames); 0 in stream records
    char language_code[4];
};
static_assert(sizeof(AvPlayerAudio) == 0x10);

struct AvPlayerVideo {
    u32 width;             // rounded up to a multiple of 16
    u32 height;            // rounded up to a multiple of 16
    f32 aspect_ratio;
    char language_code[4];
};
static_assert(sizeof(AvPlayerVideo) == 0x10);

struct AvPlayerTimedText {
    char language_code[4];
    u16 text_params[2];    // the game's; always 12 and 12
    u8 reserved[8];
};
static_assert(sizeof(AvPlayerTimedText) == 0x10);

union AvPlayerStreamDetails {
    AvPlayerAudio audio;
    AvPlayerVideo video;
    AvPlayerTimedText subs;
};
static_assert(sizeof(AvPlayerStreamDetails) == 0x10);

// A language code holds at most 3 characters of the stream's tag, then NUL bytes.
struct AvPlayerStreamInfo {
    u32 type;              // AvPlayerStreamType
    u32 reserved;
    AvPlayerStreamDetails details;
    u64 duration;          // milliseconds, 0 when unknown
    u64 start_time;        // always 0
};
static_assert(sizeof(AvPlayerStreamInfo) == 0x28);
static_assert(offsetof(AvPlayerStreamInfo, details) == 0x08);
static_assert(offsetof(AvPlayerStreamInfo, details.video.language_code) == 0x14);
static_assert(offsetof(AvPlayerStreamInfo, details.audio.sample_rate) == 0x0C);
static_assert(offsetof(AvPlayerStreamInfo, details.subs.text_params) == 0x0C);
static_assert(offsetof(AvPlayerStreamInfo, duration) == 0x18);
static_assert(offsetof(AvPlayerStreamInfo, start_time) == 0x20);

union AvPlayerFrameDetails {
    AvPlayerAudio audio;
    AvPlayerVideo video;
};
static_assert(sizeof(AvPlayerFrameDetails) == 0x10);

struct AvPlayerFrameInfo {
    u8* data;              // the frame's guest buffer
    u32 reserved;
    u32 padding;
    u64 time_stamp;        // presentation time in milliseconds
    AvPlayerFrameDetails details;
};
static_assert(sizeof(AvPlayerFrameInfo) == 0x28);
static_assert(offsetof(AvPlayerFrameInfo, time_stamp) == 0x10);
static_assert(offsetof(AvPlayerFrameInfo, details) == 0x18);
static_assert(offsetof(AvPlayerFrameInfo, details.audio.size) == 0x20);

struct AvPlayerVideoEx {
    u32 width;             // the decoded width rounded up to 16
    u32 height;            // the decoded height rounded up to 16
    f32 aspect_ratio;      // sample aspect ratio
    char language_code[4];
    u32 reserved;
    u32 crop_left;
    u32 crop_right;
    u32 crop_top;
    u32 crop_bottom;
    u32 pitch;             // bytes per luma row
    u8 luma_bit_depth;
    u8 chroma_bit_depth;
    u8 reserved1[38];
};
static_assert(sizeof(AvPlayerVideoEx) == 0x50);

union AvPlayerFrameDetailsEx {
    AvPlayerAudio audio;
    AvPlayerVideoEx video;
};
static_assert(sizeof(AvPlayerFrameDetailsEx) == 0x50);

// A picture's record: `data` is an NV12 picture; sound blocks use the audio details.
struct AvPlayerFrameInfoEx {
    u8* data;
    u32 reserved;
    u32 padding;
    u64 time_stamp;
    AvPlayerFrameDetailsEx details;
};
static_assert(sizeof(AvPlayerFrameInfoEx) == 0x68);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.width) == 0x18);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.aspect_ratio) == 0x20);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.crop_left) == 0x2C);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.crop_bottom) == 0x38);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.pitch) == 0x3C);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.luma_bit_depth) == 0x40);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.chroma_bit_depth) == 0x41);

// ---- How a movie source reports to its player -------------------------------------------------------

class AvPlayerStateCallback {
public:
    virtual ~AvPlayerStateCallback() = default;

    virtual AvPlayerAvSyncMode GetSyncMode() = 0;
    virtual void OnWarning(u32 code) = 0;
    virtual void OnError() = 0;
    virtual void OnEOF() = 0;
};

// ---- The library the game calls ("libSceAvPlayer") -------------------------------------------------

// The game's handle is the player's address.
class AvPlayer;
using AvPlayerHandle = AvPlayer*;

s32 sceAvPlayerAddSource(AvPlayerHandle handle, const char* filename);
s32 sceAvPlayerAddSourceEx(AvPlayerHandle handle, u32 uri_type, AvPlayerSourceDetails* source_details);
s32 sceAvPlayerChangeStream();
s32 sceAvPlayerClose(AvPlayerHandle handle);
u64 sceAvPlayerCurrentTime(AvPlayerHandle handle);
s32 sceAvPlayerDisableStream(AvPlayerHandle handle, u32 stream_id);
s32 sceAvPlayerEnableStream(AvPlayerHandle handle, u32 stream_id);
bool sceAvPlayerGetAudioData(AvPlayerHandle handle, AvPlayerFrameInfo* audio_info);
s32 sceAvPlayerGetStreamInfo(AvPlayerHandle handle, u32 stream_id, AvPlayerStreamInfo* info);
bool sceAvPlayerGetVideoData(AvPlayerHandle handle, AvPlayerFrameInfo* video_info);
bool sceAvPlayerGetVideoDataEx(AvPlayerHandle handle, AvPlayerFrameInfoEx* video_info);
AvPlayerHandle sceAvPlayerInit(AvPlayerInitData* data);
s32 sceAvPlayerInitEx(const AvPlayerInitDataEx* data, AvPlayerHandle* handle);
bool sceAvPlayerIsActive(AvPlayerHandle handle);
s32 sceAvPlayerJumpToTime(AvPlayerHandle handle, u64 time);
s32 sceAvPlayerPause(AvPlayerHandle handle);
s32 sceAvPlayerPostInit(AvPlayerHandle handle, AvPlayerPostInitData* data);
s32 sceAvPlayerResume(AvPlayerHandle handle);
s32 sceAvPlayerSetAvSyncMode(AvPlayerHandle handle, AvPlayerAvSyncMode sync_mode);
s32 sceAvPlayerSetLogCallback(AvPlayerLogCallback log_callback, void* user_data);
s32 sceAvPlayerSetLooping(AvPlayerHandle handle, bool loop_flag);
s32 sceAvPlayerSetTrickSpeed(AvPlayerHandle handle, s32 trick_speed);
s32 sceAvPlayerStart(AvPlayerHandle handle);
s32 sceAvPlayerStop(AvPlayerHandle handle);
s32 sceAvPlayerStreamCount(AvPlayerHandle handle);
s32 sceAvPlayerVprintf(const char* format, va_list args);

// The 26 functions in registration order.
std::span<const Kernel::KernelExport> AvPlayerExports();
// Adds them to the GPU side's symbol table, through which the game's imports are bound.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::AvPlayer
