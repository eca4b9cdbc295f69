// Start-up and diagnostic switches read from ORVEX_* environment variables. Each accessor reads its
// variable once, on first use, and keeps the value for the life of the process.
#pragma once

// The display's refresh rate in whole hertz, at least 60. Provided by the GPU bridge; a fallback
// that answers 60 stands in for programs linked without it.
extern "C" int OrvexDisplayRefreshHz();

class EmulatorSettingsImpl {
public:
    // Unset: `fallback`. Set: true exactly when the first character is '1', 't' or 'y'.
    static bool Flag(const char* name, bool fallback);
    // Unset: `fallback`. Set: the base-10 conversion of the text (0 when nothing converts, the
    // limits of a 32-bit long on overflow).
    static long Number(const char* name, long fallback);

    static int GetGpuId();
    static bool IsVkValidationEnabled();
    static bool IsVkValidationSyncEnabled();
    static bool IsPipelineCacheEnabled();
    static bool IsHdrAllowed();
    static bool IsNullGPU();
    static bool IsVkHostMarkersEnabled();
    static bool IsVkGuestMarkersEnabled();
    static int GetInternalScreenWidth();
    static int GetInternalScreenHeight();
    static int GetReadbacksMode();
    static bool IsReadbackLinearImagesEnabled();
    static bool IsCopyGpuBuffers();
    static bool IsDirectMemoryAccessEnabled();
    static bool IsDumpShaders();
    static int GetVblankFrequency();
    static int GetFrameLimit();

    // The rules behind GetVblankFrequency and GetFrameLimit, over raw variable values (nullptr when
    // unset), for tests that must not depend on the cached values. The display rate is asked for only
    // when the limit follows the display.
    static int VblankFrequencyFrom(const char* vblank_hz);
    static int FrameLimitFrom(const char* fps_limit, const char* vblank_hz, int (*display_hz)());
};
