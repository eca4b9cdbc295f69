// The vocabulary and sizes of the FSR 4 INT8 model: presets, resolution tiers, the asset files of
// a preset and tier, the scratch size and the dispatch sizes of every pass.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FFX_FSR4_PRESET_NATIVE 0u
#define FFX_FSR4_PRESET_QUALITY 1u
#define FFX_FSR4_PRESET_BALANCED 2u
#define FFX_FSR4_PRESET_PERFORMANCE 3u
#define FFX_FSR4_PRESET_ULTRA_PERFORMANCE 4u
#define FFX_FSR4_PRESET_DRS 5u
#define FFX_FSR4_PRESET_COUNT 6u

#define FFX_FSR4_MAX_OUTPUT_WIDTH 7680u
#define FFX_FSR4_MAX_OUTPUT_HEIGHT 4320u

#define FFX_FSR4_ASSET_COUNT 18u
#define FFX_FSR4_ASSET_NAME_SIZE 96u
// Slots of the asset set: 0 pre pass, 1..12 model passes, 13 post pass, then these.
#define FFX_FSR4_ASSET_POST 13u
#define FFX_FSR4_ASSET_INITIALIZERS 14u
#define FFX_FSR4_ASSET_PRE_WEIGHTS 15u
#define FFX_FSR4_ASSET_RCAS 16u
#define FFX_FSR4_ASSET_SPD 17u

typedef struct FfxFsr4V07AssetSet {
    uint32_t preset;
    char tier[5];
    char names[FFX_FSR4_ASSET_COUNT][FFX_FSR4_ASSET_NAME_SIZE];
} FfxFsr4V07AssetSet;

// Entries: 0 pre pass, 1..12 model passes, 13 post pass, 14 sharpening.
#define FFX_FSR4_DOT4_ENTRIES 15u
typedef struct FfxFsr4Dot4Schedule {
    uint32_t padded_width, padded_height;
    uint32_t dispatch[FFX_FSR4_DOT4_ENTRIES][3];
} FfxFsr4Dot4Schedule;

typedef struct FfxFsr4SpdSchedule {
    uint32_t x, y, z;
    uint32_t total;
    uint32_t mips;
} FfxFsr4SpdSchedule;

const char* ffxFsr4ModelPresetName(uint32_t preset);
uint32_t ffxFsr4SelectModelPreset(uint32_t render_width, uint32_t output_width, bool dynamic);
// Null outside the size limits.
const char* ffxFsr4V07SelectAssetTier(uint32_t output_width, uint32_t output_height);
bool ffxFsr4V07BuildAssetSet(uint32_t preset, uint32_t output_width, uint32_t output_height,
                             FfxFsr4V07AssetSet* set);
// Bytes; 0 outside the size limits.
uint64_t ffxFsr4GetDot4ScratchSize(uint32_t output_width, uint32_t output_height);
bool ffxFsr4BuildDot4Schedule(uint32_t output_width, uint32_t output_height, FfxFsr4Dot4Schedule* schedule);
bool ffxFsr4BuildSpdSchedule(uint32_t render_width, uint32_t render_height, FfxFsr4SpdSchedule* schedule);

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(FfxFsr4V07AssetSet) == 1740);
static_assert(sizeof(FfxFsr4Dot4Schedule) == 188);
static_assert(sizeof(FfxFsr4SpdSchedule) == 20);
#endif
