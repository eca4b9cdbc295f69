/*
 * Turns sizes and a preset into the plain numbers and names that loading and running the model
 * need, with no state and no allocation. An output size first maps to one of three tiers; the tier
 * then selects both the file names and the scratch size, so those two agree for the same size. The
 * dispatch sizes come straight from the padded output or render size. The builders write into a
 * struct the caller owns and return false for input they refuse.
 */
#include "fsr4/ffx_fsr4_assets.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* PRESET_NAMES[FFX_FSR4_PRESET_COUNT] = {
    "native", "quality", "balanced", "performance", "ultraperf", "drs",
};

bool WithinLimits(uint32_t width, uint32_t height) {
    return width >= 1 && height >= 1 && width <= FFX_FSR4_MAX_OUTPUT_WIDTH &&
           height <= FFX_FSR4_MAX_OUTPUT_HEIGHT;
}

// The sum is made in 64 bits, so a value near UINT32_MAX cannot wrap before the division.
uint32_t CeilDiv(uint64_t value, uint32_t divisor) {
    return static_cast<uint32_t>((value + divisor - 1) / divisor);
}

// snprintf returns the length the whole name needs, so a result of the slot size or more means the
// name was cut short, and that counts as failure.
template <typename... Args>
bool FormatName(char (&slot)[FFX_FSR4_ASSET_NAME_SIZE], const char* pattern, Args... args) {
    const int written = std::snprintf(slot, sizeof(slot), pattern, args...);
    return written >= 0 && written < static_cast<int>(sizeof(slot));
}

} // namespace

extern "C" {

const char* ffxFsr4ModelPresetName(uint32_t preset) {
    return preset < FFX_FSR4_PRESET_COUNT ? PRESET_NAMES[preset] : "unknown";
}

uint32_t ffxFsr4SelectModelPreset(uint32_t render_width, uint32_t output_width, bool dynamic) {
    if (dynamic) {
        return FFX_FSR4_PRESET_DRS;
    }
    if (render_width == 0) {
        return FFX_FSR4_PRESET_NATIVE;
    }
    // The thresholds are compared in single precision, as the model's tables were made.
    const float ratio = static_cast<float>(output_width) / static_cast<float>(render_width);
    // Tested from the largest ratio down, so the first match wins. The limits sit just under the
    // round ratios to absorb a rounded render width: 3840 over 2259 is about 1.6999 and still
    // selects balanced.
    if (ratio >= 2.99f) {
        return FFX_FSR4_PRESET_ULTRA_PERFORMANCE;
    }
    if (ratio >= 1.99f) {
        return FFX_FSR4_PRESET_PERFORMANCE;
    }
    if (ratio >= 1.69f) {
        return FFX_FSR4_PRESET_BALANCED;
    }
    if (ratio >= 1.5f) {
        return FFX_FSR4_PRESET_QUALITY;
    }
    return FFX_FSR4_PRESET_NATIVE;
}

const char* ffxFsr4V07SelectAssetTier(uint32_t output_width, uint32_t output_height) {
    if (!WithinLimits(output_width, output_height)) {
        return nullptr;
    }
    // Both sides have to fit the tier: 1920x1200 is too tall for the first one and takes 2160.
    if (output_width <= 1920 && output_height <= 1080) {
        return "1080";
    }
    if (output_width <= 3840 && output_height <= 2160) {
        return "2160";
    }
    return "4320";
}

bool ffxFsr4V07BuildAssetSet(uint32_t preset, uint32_t output_width, uint32_t output_height,
                             FfxFsr4V07AssetSet* set) {
    if (preset >= FFX_FSR4_PRESET_COUNT || set == nullptr) {
        return false;
    }
    const char* tier = ffxFsr4V07SelectAssetTier(output_width, output_height);
    if (tier == nullptr) {
        return false;
    }
    // Clears all but the leading preset, padding included, so a reused set keeps no bytes of
    // older, longer names.
    std::memset(reinterpret_cast<char*>(set) + sizeof(set->preset), 0, sizeof(*set) - sizeof(set->preset));
    set->preset = preset;
    std::strcpy(set->tier, tier);
    const char* name = PRESET_NAMES[preset];
    bool fits = FormatName(set->names[0], "fsr4_model_v07_i8_%s_%s_pre.spv", name, tier);
    for (uint32_t pass = 1; pass <= 12; ++pass) {
        fits = fits && FormatName(set->names[pass], "fsr4_model_v07_i8_%s_%s_pass%u.spv", name, tier, pass);
    }
    fits = fits && FormatName(set->names[FFX_FSR4_ASSET_POST], "fsr4_model_v07_i8_%s_%s_post.spv", name, tier);
    // The two weight files carry no tier in their names: one pair serves all tiers of a preset.
    fits = fits && FormatName(set->names[FFX_FSR4_ASSET_INITIALIZERS], "fsr4_model_v07_i8_%s_initializers.bin", name);
    fits = fits && FormatName(set->names[FFX_FSR4_ASSET_PRE_WEIGHTS], "fsr4_model_v07_i8_%s_pre_weights.bin", name);
    fits = fits && FormatName(set->names[FFX_FSR4_ASSET_RCAS], "%s", "rcas.spv");
    fits = fits && FormatName(set->names[FFX_FSR4_ASSET_SPD], "%s", "spd_auto_exposure.spv");
    return fits;
}

uint64_t ffxFsr4GetDot4ScratchSize(uint32_t output_width, uint32_t output_height) {
    const char* tier = ffxFsr4V07SelectAssetTier(output_width, output_height);
    if (tier == nullptr) {
        return 0;
    }
    // The first digit is enough to tell 1080, 2160 and 4320 apart.
    switch (tier[0]) {
    case '1':
        return 20880256u;
    case '2':
        return 83232256u;
    default:
        return 332352256u;
    }
}

bool ffxFsr4BuildDot4Schedule(uint32_t output_width, uint32_t output_height, FfxFsr4Dot4Schedule* schedule) {
    if (schedule == nullptr || !WithinLimits(output_width, output_height)) {
        return false;
    }
    // Both sides round up to a multiple of 8, which keeps the divisions of q by 2, 4 and 8 below
    // exact. For 1920x1080 nothing is added, entry 0 becomes 120x68 groups and entry 1 becomes
    // 15x540.
    const uint32_t p = (output_width + 7) & ~7u;
    const uint32_t q = (output_height + 7) & ~7u;
    schedule->padded_width = p;
    schedule->padded_height = q;
    const auto set = [schedule](uint32_t entry, uint32_t x, uint32_t y) {
        schedule->dispatch[entry][0] = x;
        schedule->dispatch[entry][1] = y;
        schedule->dispatch[entry][2] = 1;
    };
    set(0, CeilDiv(p, 16), CeilDiv(q, 16));
    set(1, CeilDiv(p, 128), q / 2);
    set(2, CeilDiv(p, 128), q / 2);
    for (uint32_t entry = 3; entry <= 5; ++entry) {
        set(entry, CeilDiv(p, 256), q / 4);
    }
    for (uint32_t entry = 6; entry <= 8; ++entry) {
        set(entry, CeilDiv(p, 512), q / 8);
    }
    set(9, CeilDiv(p, 64), CeilDiv(q, 64));
    set(10, CeilDiv(p, 256), q / 4);
    set(11, CeilDiv(p, 256), q / 4);
    set(12, CeilDiv(p, 128), q / 2);
    set(13, CeilDiv(p, 16), CeilDiv(q, 16));
    set(14, CeilDiv(p, 16), CeilDiv(q, 16));
    return true;
}

bool ffxFsr4BuildSpdSchedule(uint32_t render_width, uint32_t render_height, FfxFsr4SpdSchedule* schedule) {
    if (schedule == nullptr || render_width == 0 || render_height == 0) {
        return false;
    }
    const uint64_t x = CeilDiv(render_width, 64);
    const uint64_t y = CeilDiv(render_height, 64);
    // The total is stored in 32 bits, so a product that does not fit is refused before anything is
    // written to the schedule.
    if (x * y > UINT32_MAX) {
        return false;
    }
    uint32_t largest = render_width > render_height ? render_width : render_height;
    uint32_t mips = 0;
    // Counts the halvings of the longer side down to 1, at most 12: 1920 gives 10, and a 1x1 image
    // gives 0.
    while (largest >= 2 && mips < 12) {
        largest >>= 1;
        ++mips;
    }
    schedule->x = static_cast<uint32_t>(x);
    schedule->y = static_cast<uint32_t>(y);
    schedule->z = 1;
    schedule->total = static_cast<uint32_t>(x * y);
    schedule->mips = mips;
    return true;
}

} // extern "C"
