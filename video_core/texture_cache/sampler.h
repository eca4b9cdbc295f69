// Host samplers for guest sampler descriptors. The create info is worked out by one function of
// the descriptor, the device's limits and the start-time anisotropy setting, so that what a sampler
// was made with can be checked without asking the device.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

// What of the device a sampler's create info depends on.
struct SamplerLimits {
    bool anisotropy = false; // the samplerAnisotropy feature
    float max_anisotropy = 1.0f;
    float max_lod_bias = 0.0f;
    bool custom_border_color = false;

    static SamplerLimits Of(const Vulkan::Instance& instance);
};

// A sampler create info and the custom border colour it chains when `has_custom_border` is set.
// The chain is linked by whoever creates the sampler, so the record may be copied freely.
struct SamplerCreateParams {
    vk::SamplerCreateInfo info{};
    vk::SamplerCustomBorderColorCreateInfoEXT custom_border{};
    bool has_custom_border = false;
};

// Reads `size` bytes of guest memory; bytes it cannot read come back as zeros.
using GuestMemoryReader = void (*)(u64 address, u8* destination, u64 size);

// The guest's border colour table entry for the descriptor: the table's base register (256-byte
// units, 48-bit addresses) plus 16 bytes per entry.
u64 CustomBorderColorAddress(u64 border_color_base, const AmdGpu::Sampler& sampler);

// Everything a sampler for `sampler` is made with. A custom border colour is read through
// `read_guest` from the guest's table; one that cannot be read counts as black.
SamplerCreateParams MakeSamplerCreateParams(const SamplerLimits& limits,
                                            const AmdGpu::Sampler& sampler, u64 border_color_base,
                                            bool compare_enable, float lod_bias,
                                            int anisotropy_setting, GuestMemoryReader read_guest);

// Reads through the runtime's sparse copy, which gives zeros for unmapped guest memory.
void ReadGuestMemory(u64 address, u8* destination, u64 size);

class Sampler {
public:
    // `border_color_base` is the border colour table register's value.
    Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler, u64 border_color_base,
            bool compare_enable, float lod_bias);
    ~Sampler();

    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    Sampler(Sampler&&) = default;
    Sampler& operator=(Sampler&&) = default;

    vk::Sampler Handle() const {
        return *handle;
    }

private:
    vk::UniqueSampler handle;
};

} // namespace VideoCore
