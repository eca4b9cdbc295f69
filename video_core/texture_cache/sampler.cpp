/*
 * Builds Vulkan samplers from guest sampler descriptors. MakeSamplerCreateParams does the
 * translation from values passed in, including the device limits and a callback for guest memory.
 * The Sampler constructor supplies the real limits, the anisotropy setting and ReadGuestMemory,
 * links the custom border colour into the create info and creates the handle. That link has to
 * come last, because the parameter record is returned by value and its address is settled just in
 * the constructor.
 */
#include "video_core/texture_cache/sampler.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace VideoCore {

namespace {

constexpr u64 ADDRESS_MASK = (u64{1} << 48) - 1;

// Filter codes with the high bit set filter anisotropically.
bool IsAnisotropic(u32 filter) {
    return (filter & 2) != 0;
}

// Decides anisotropy from the descriptor and the user's setting. The setting can raise the
// descriptor's ratio but not lower it: setting 16 over a descriptor ratio of 4 gives 16, and
// setting 2 over 8 gives 8, each then cut to the device maximum.
void SetAnisotropy(const SamplerLimits& limits, const AmdGpu::Sampler& sampler, bool compare_enable,
                   int anisotropy_setting, vk::SamplerCreateInfo& info) {
    const bool descriptor_aniso =
        IsAnisotropic(sampler.xy_mag_filter()) || IsAnisotropic(sampler.xy_min_filter());
    const float descriptor_ratio = descriptor_aniso ? sampler.MaxAniso() : 1.0f;
    // A setting below 2 forces nothing. Comparison samplers and samplers whose minification or mip
    // filter code is 0 are left as the guest described them.
    const bool forced = !compare_enable && anisotropy_setting >= 2 &&
                        sampler.xy_min_filter() != 0 && sampler.mip_filter() != 0;
    info.anisotropyEnable = (descriptor_aniso || forced) && limits.anisotropy;
    info.maxAnisotropy = 1.0f;
    if (info.anisotropyEnable) {
        const float wanted =
            std::max(forced ? static_cast<float>(anisotropy_setting) : 1.0f, descriptor_ratio);
        // The inner maximum keeps the upper bound from falling below 1, since std::clamp has
        // undefined behaviour when its bounds cross.
        info.maxAnisotropy = std::clamp(wanted, 1.0f, std::max(limits.max_anisotropy, 1.0f));
    }
}

} // namespace

SamplerLimits SamplerLimits::Of(const Vulkan::Instance& instance) {
    return SamplerLimits{
        .anisotropy = instance.GetFeatures().samplerAnisotropy == VK_TRUE,
        .max_anisotropy = instance.GetLimits().maxSamplerAnisotropy,
        .max_lod_bias = instance.GetLimits().maxSamplerLodBias,
        .custom_border_color = instance.IsCustomBorderColorSupported(),
    };
}

u64 CustomBorderColorAddress(u64 border_color_base, const AmdGpu::Sampler& sampler) {
    // A base of 0x1000 with entry 3 gives 0x100000 + 0x30 = 0x100030. The index is widened to 64
    // bits before it is multiplied.
    return ((border_color_base << 8) & ADDRESS_MASK) + u64{sampler.border_color_ptr()} * 16;
}

void ReadGuestMemory(u64 address, u8* destination, u64 size) {
    Common::Singleton<Core::MemoryManager>::Instance()->CopySparseMemory(address, destination,
                                                                         size);
}

SamplerCreateParams MakeSamplerCreateParams(const SamplerLimits& limits,
                                            const AmdGpu::Sampler& sampler, u64 border_color_base,
                                            bool compare_enable, float lod_bias,
                                            int anisotropy_setting, GuestMemoryReader read_guest) {
    using namespace Vulkan::LiverpoolToVK;
    SamplerCreateParams params{};
    vk::SamplerCreateInfo& info = params.info;
    SetAnisotropy(limits, sampler, compare_enable, anisotropy_setting, info);

    info.borderColor = BorderColor(static_cast<AmdGpu::BorderColor>(sampler.border_color_type()));
    if (info.borderColor == vk::BorderColor::eFloatCustomEXT) {
        if (limits.custom_border_color) {
            std::array<u8, 16> bytes{};
            // Guest memory is read for this border type alone, and not before the device is known
            // to support it, so other samplers never call the reader.
            read_guest(CustomBorderColorAddress(border_color_base, sampler), bytes.data(),
                       bytes.size());
            // The bytes are copied into floats rather than cast, which avoids aliasing and
            // alignment trouble.
            std::array<float, 4> color{};
            std::memcpy(color.data(), bytes.data(), bytes.size());
            params.custom_border.customBorderColor.setFloat32(color);
            params.custom_border.format = vk::Format::eR32G32B32A32Sfloat;
            params.has_custom_border = true;
        } else {
            LOG_WARNING("Render.Vulkan", "Custom border color is not supported, falling back to black");
            info.borderColor = vk::BorderColor::eFloatOpaqueBlack;
        }
    }

    info.magFilter = Filter(static_cast<AmdGpu::Filter>(sampler.xy_mag_filter()));
    info.minFilter = Filter(static_cast<AmdGpu::Filter>(sampler.xy_min_filter()));
    info.mipmapMode = MipFilter(static_cast<AmdGpu::MipFilter>(sampler.mip_filter()));
    info.addressModeU = ClampMode(static_cast<AmdGpu::ClampMode>(sampler.clamp_x()));
    info.addressModeV = ClampMode(static_cast<AmdGpu::ClampMode>(sampler.clamp_y()));
    info.addressModeW = ClampMode(static_cast<AmdGpu::ClampMode>(sampler.clamp_z()));

    // Descriptor bias counts in 1/256 of a level, so a raw 128 adds 0.5 to the caller's bias. The
    // sum is clamped, not the parts, so opposite biases cancel before the device limit applies.
    const float bias = static_cast<float>(sampler.lod_bias()) / 256.0f + lod_bias;
    info.mipLodBias = std::clamp(bias, -limits.max_lod_bias, limits.max_lod_bias);
    info.compareEnable = compare_enable;
    info.compareOp = DepthCompare(static_cast<AmdGpu::DepthCompare>(sampler.depth_compare_func()));
    // The LOD bounds use the same 1/256 steps: a raw 640 is level 2.5.
    info.minLod = static_cast<float>(sampler.min_lod()) / 256.0f;
    info.maxLod = static_cast<float>(sampler.max_lod()) / 256.0f;
    info.unnormalizedCoordinates = false;
    return params;
}

Sampler::Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
                 u64 border_color_base, bool compare_enable, float lod_bias) {
    SamplerCreateParams params = MakeSamplerCreateParams(
        SamplerLimits::Of(instance), sampler, border_color_base, compare_enable, lod_bias,
        OrvexSettings::Get().start_anisotropy, &ReadGuestMemory);
    if (params.has_custom_border) {
        // This points into the local record, which outlives the create call below. Without a
        // custom colour pNext stays null.
        params.info.pNext = &params.custom_border;
    }
    auto [result, created] = instance.GetDevice().createSamplerUnique(params.info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
               vk::to_string(result));
    handle = std::move(created);
}

Sampler::~Sampler() = default;

} // namespace VideoCore
