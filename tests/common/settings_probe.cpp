// Prints every cached setting as name=value lines; the settings tests run it with chosen variables.
#include <cstdio>
#include <cstdlib>

#include "common/settings.h"

// Prints the settings in a fixed order for a parent that compares the whole output, so a changed
// name, order or format breaks that test. The GPU id is read before and after its variable is set
// to 77: a cached value prints the same number twice, such as -1/-1, while a fresh read would show
// 77 second. Flags print as 0 or 1.
int main() {
    using S = EmulatorSettingsImpl;
    const int gpu_id = S::GetGpuId();
    // A value already read stays as it was.
    setenv("ORVEX_GPU_ID", "77", 1);
    std::printf("GpuId=%d/%d\n", gpu_id, S::GetGpuId());
    std::printf("VkValidation=%d\n", S::IsVkValidationEnabled());
    std::printf("VkValidationSync=%d\n", S::IsVkValidationSyncEnabled());
    std::printf("PipelineCache=%d\n", S::IsPipelineCacheEnabled());
    std::printf("Hdr=%d\n", S::IsHdrAllowed());
    std::printf("NullGpu=%d\n", S::IsNullGPU());
    std::printf("HostMarkers=%d\n", S::IsVkHostMarkersEnabled());
    std::printf("GuestMarkers=%d\n", S::IsVkGuestMarkersEnabled());
    std::printf("Width=%d\n", S::GetInternalScreenWidth());
    std::printf("Height=%d\n", S::GetInternalScreenHeight());
    std::printf("Readbacks=%d\n", S::GetReadbacksMode());
    std::printf("ReadbackLinear=%d\n", S::IsReadbackLinearImagesEnabled());
    std::printf("CopyGpuBuffers=%d\n", S::IsCopyGpuBuffers());
    std::printf("DirectMemory=%d\n", S::IsDirectMemoryAccessEnabled());
    std::printf("DumpShaders=%d\n", S::IsDumpShaders());
    std::printf("Vblank=%d\n", S::GetVblankFrequency());
    std::printf("FrameLimit=%d\n", S::GetFrameLimit());
    return 0;
}
