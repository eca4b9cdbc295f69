/*
 * Turns ORVEX_* environment variables into typed values. Flag and Number hold the general
 * conversion rules; the accessors name a variable and its default and keep the first result in a
 * function-local static, so later changes to the environment go unseen. The vblank rate and the
 * frame limit have rules of their own over the raw text, and the limit also depends on the vblank
 * text.
 */
#include "common/settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "common/logging/log.h"

namespace {

// The conversion of a 32-bit long: base 10, leading blanks and a sign accepted, stops at the first
// non-digit, clamps to the 32-bit limits.
long ParseNumber(const char* text) {
    // "9999999999" gives 2147483647, "72Hz" gives 72 and "abc" gives 0, so text without a number
    // cannot be told from a real zero.
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<long>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// Stands in until the GPU bridge provides the real probe.
extern "C" __attribute__((weak)) int OrvexDisplayRefreshHz() {
    return 60;
}

bool EmulatorSettingsImpl::Flag(const char* name, bool fallback) {
    const char* value = std::getenv(name);
    if (!value) {
        return fallback;
    }
    // Only the first character counts and case matters: "True", "on" and an empty value turn off
    // even a flag whose fallback is true.
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

long EmulatorSettingsImpl::Number(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value ? ParseNumber(value) : fallback;
}

// Above 1000 Hz a vblank period shrinks towards nothing, and the present thread would spin.
int EmulatorSettingsImpl::VblankFrequencyFrom(const char* vblank_hz) {
    constexpr long max_vblank_hz = 1000;
    if (!vblank_hz) {
        return 60;
    }
    const long n = ParseNumber(vblank_hz);
    if (n > max_vblank_hz) {
        LOG_WARNING("Config", "ORVEX_VBLANK_HZ={} is above {} Hz; using {} Hz", vblank_hz, max_vblank_hz,
                    max_vblank_hz);
        return static_cast<int>(max_vblank_hz);
    }
    // Zero, negative or non-numeric text selects 480 Hz; "144" stays 144.
    return n <= 0 ? 480 : static_cast<int>(n);
}

int EmulatorSettingsImpl::FrameLimitFrom(const char* fps_limit, const char* vblank_hz, int (*display_hz)()) {
    if (fps_limit) {
        // A limit of 0 or more wins, and "abc" converts to 0; a negative one is treated as unset.
        const long limit = ParseNumber(fps_limit);
        if (limit >= 0) {
            return static_cast<int>(limit);
        }
    }
    // An unset or positive rate gives 0. Otherwise the display's rate is held to 60..120: 144
    // becomes 120.
    if (!vblank_hz || ParseNumber(vblank_hz) > 0) {
        return 0;
    }
    // Vblank runs free: pace frames to the display instead.
    return std::min(std::max(display_hz(), 60), 120);
}

// Expands to a declaration and a return, so it must be the whole body of an accessor. The
// expression runs on the first call only, and C++ makes that initialisation thread-safe.
#define CACHED(type, expr)                                                                           \
    static const type value = static_cast<type>(expr);                                               \
    return value

int EmulatorSettingsImpl::GetGpuId() { CACHED(int, Number("ORVEX_GPU_ID", -1)); }
bool EmulatorSettingsImpl::IsVkValidationEnabled() { CACHED(bool, Flag("ORVEX_VK_VALIDATION", false)); }
bool EmulatorSettingsImpl::IsVkValidationSyncEnabled() {
    CACHED(bool, Flag("ORVEX_VK_VALIDATION_SYNC", false));
}
bool EmulatorSettingsImpl::IsPipelineCacheEnabled() { CACHED(bool, Flag("ORVEX_PIPELINE_CACHE", true)); }
bool EmulatorSettingsImpl::IsHdrAllowed() { CACHED(bool, Flag("ORVEX_HDR", false)); }
bool EmulatorSettingsImpl::IsNullGPU() { CACHED(bool, Flag("ORVEX_NULL_GPU", false)); }
bool EmulatorSettingsImpl::IsVkHostMarkersEnabled() { CACHED(bool, Flag("ORVEX_VK_MARKERS", false)); }
bool EmulatorSettingsImpl::IsVkGuestMarkersEnabled() { CACHED(bool, Flag("ORVEX_VK_MARKERS", false)); }
int EmulatorSettingsImpl::GetInternalScreenWidth() { CACHED(int, Number("ORVEX_INTERNAL_WIDTH", 1920)); }
int EmulatorSettingsImpl::GetInternalScreenHeight() { CACHED(int, Number("ORVEX_INTERNAL_HEIGHT", 1080)); }
int EmulatorSettingsImpl::GetReadbacksMode() { CACHED(int, Number("ORVEX_READBACKS", 1)); }
bool EmulatorSettingsImpl::IsReadbackLinearImagesEnabled() {
    CACHED(bool, Flag("ORVEX_READBACK_LINEAR", false));
}
bool EmulatorSettingsImpl::IsCopyGpuBuffers() { CACHED(bool, Flag("ORVEX_COPY_GPU_BUFFERS", false)); }
bool EmulatorSettingsImpl::IsDirectMemoryAccessEnabled() {
    CACHED(bool, Flag("ORVEX_DIRECT_MEMORY_ACCESS", false));
}
bool EmulatorSettingsImpl::IsDumpShaders() { CACHED(bool, Flag("ORVEX_DUMP_SHADERS", false)); }
int EmulatorSettingsImpl::GetVblankFrequency() {
    CACHED(int, VblankFrequencyFrom(std::getenv("ORVEX_VBLANK_HZ")));
}
int EmulatorSettingsImpl::GetFrameLimit() {
    // ORVEX_VBLANK_HZ also feeds GetVblankFrequency: at 0, with no frame limit set, vblank runs at
    // 480 Hz while the frame limit follows the display.
    CACHED(int, FrameLimitFrom(std::getenv("ORVEX_FPS_LIMIT"), std::getenv("ORVEX_VBLANK_HZ"),
                               OrvexDisplayRefreshHz));
}

#undef CACHED
