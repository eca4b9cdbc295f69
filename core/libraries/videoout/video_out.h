// The video-out library: the records the game reads and writes, the functions it imports (System V,
// on the calling guest thread) and the two calls the graphics driver makes into it.
#pragma once

#include <span>
#include <string>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}
namespace Libraries::Kernel {
struct KernelExport;
}

namespace Libraries::VideoOut {

// Results of the library.
enum VideoOutError : s32 {
    ErrorInvalidValue = static_cast<s32>(0x80290001),
    ErrorInvalidAddress = static_cast<s32>(0x80290002),
    ErrorInvalidPitch = static_cast<s32>(0x80290004),
    ErrorInvalidTilingMode = static_cast<s32>(0x80290007),
    ErrorInvalidAspectRatio = static_cast<s32>(0x80290008),
    ErrorResourceBusy = static_cast<s32>(0x80290009),
    ErrorInvalidIndex = static_cast<s32>(0x8029000A),
    ErrorInvalidHandle = static_cast<s32>(0x8029000B),
    ErrorInvalidEventQueue = static_cast<s32>(0x8029000C),
    ErrorInvalidEvent = static_cast<s32>(0x8029000D),
    ErrorNoEmptySlot = static_cast<s32>(0x8029000F),
    ErrorSlotOccupied = static_cast<s32>(0x80290010),
    ErrorFlipQueueFull = static_cast<s32>(0x80290012),
};

enum class PixelFormat : u32 {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
    A16R16G16B16Float = 0xC1060000,
};

// The format's name; a value outside the table as its hexadecimal number.
std::string GetPixelFormatString(PixelFormat format);

// Kernel events of the video-out filter: the ident of a flip and of a vblank event.
inline constexpr s16 EventFilter = -13;
inline constexpr u64 FlipEventIdent = 6;
inline constexpr u64 VblankEventIdent = 7;

struct BufferAttribute {
    PixelFormat pixel_format;
    u32 tiling_mode;
    u32 aspect_ratio;
    u32 width;
    u32 height;
    u32 pitch_in_pixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

// One registered attribute set of the port.
struct BufferAttributeGroup {
    bool is_occupied;
    BufferAttribute attrib;
};

struct FlipStatus {
    u64 count;
    u64 process_time;
    u64 tsc;
    s64 flip_arg;
    u64 submit_tsc;
    u64 reserved0;
    s32 gc_queue_num;
    s32 flip_pending_num;
    s32 current_buffer;
    u32 reserved1;
};
static_assert(sizeof(FlipStatus) == 64);

struct SceVideoOutVblankStatus {
    u64 count;
    u64 process_time;
    u64 tsc;
    u64 reserved;
    u8 flags;
    u8 pad[7];
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

// 44 bytes in guest memory: the refresh-rate word is not 8-byte aligned there.
struct __attribute__((packed, aligned(4))) SceVideoOutResolutionStatus {
    s32 full_width;
    s32 full_height;
    s32 pane_width;
    s32 pane_height;
    u64 refresh_rate;
    float screen_size_in_inch;
    u16 flags;
    u16 reserved0;
    u32 reserved1[3];
};
static_assert(sizeof(SceVideoOutResolutionStatus) == 44);

struct SceVideoOutDeviceCapabilityInfo {
    u64 capability;
};
// The display takes BT.2020 with the PQ transfer (HDR10).
inline constexpr u64 CapabilityBt2020Pq = 0x80;

// The game's output-mode record: only its size word and its colorimetry byte are used.
struct SceVideoOutMode {
    u32 size;
    u8 unused[2];
    u8 colorimetry;
};
inline constexpr u8 ColorimetryAny = 0xFF;
inline constexpr u8 ColorimetryBt2020Pq = 0x0C;

// The game's colour record: only the gamma word at its start is used.
struct SceVideoOutColorSettings {
    float gamma;
};

// Adds the 30 video-out functions to the GPU side's symbol table, after making a new driver (the
// previous one, if any, is destroyed). The graphics driver's registration must have run.
void RegisterLib(Core::Loader::SymbolsResolver* sym);
// The rows RegisterLib adds, in order.
std::span<const Kernel::KernelExport> VideoOutExports();

// ---- Guest-callable (System V) ------------------------------------------------------------------

s32 sceVideoOutOpen(s32 user_id, s32 bus_type, s32 index, const void* param);
s32 sceVideoOutClose(s32 handle);
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, PixelFormat pixel_format,
                                   u32 tiling_mode, u32 aspect_ratio, u32 width, u32 height,
                                   u32 pitch_in_pixel);
s32 sceVideoOutRegisterBuffers(s32 handle, s32 start_index, void* const* addresses,
                               s32 buffer_num, const BufferAttribute* attribute);
s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attribute_index);
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attribute_index,
                                           const BufferAttribute* attribute);
s32 sceVideoOutSubmitFlip(s32 handle, s32 buffer_index, s32 flip_mode, s64 flip_arg);
s32 sceVideoOutIsFlipPending(s32 handle);
s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status);
s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status);
s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status);
s32 sceVideoOutWaitVblank(s32 handle);
// Stores the address of the port's 16 display-buffer labels (u64 each, label i at byte 8 x i) and
// returns 16.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_address);
s32 sceVideoOutAddFlipEvent(s64 queue, s32 handle, void* user_data);
s32 sceVideoOutAddVblankEvent(s64 queue, s32 handle, void* user_data);
s32 sceVideoOutDeleteFlipEvent(s64 queue, s32 handle);
s32 sceVideoOutDeleteVblankEvent(s64 queue, s32 handle);
// The events' records are the kernel's 32-byte event records.
s32 sceVideoOutGetEventId(const void* event);
s32 sceVideoOutGetEventData(const void* event, s64* data);
s32 sceVideoOutGetEventCount(const void* event);
s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info);
s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const SceVideoOutMode* mode,
                                    const void* options, u32, u32);
void sceVideoOutModeSetAny_(SceVideoOutMode* mode, u32 size);
s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma);
s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings);
s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom);

// ---- Called by the graphics driver (host convention, not registered) -----------------------------

// Queues the flip of display buffer `buffer_index` for the next flip marker the GPU reaches (a
// one-shot GfxFlip handler); 0, or an error code. The flip mode and the pointer are not read.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                             void** unused);

} // namespace Libraries::VideoOut
