/*
 * Decides how guest resources map to host bindings, using only its arguments and constants.
 */
#include "video_core/renderer_vulkan/vk_binding_rules.h"

#include <bit>

#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"

namespace Vulkan {

SharpUse ClassifySharp(const AmdGpu::Image& sharp) {
    constexpr u64 GuestAddressLimit = 1ull << 40;
    const AmdGpu::DataFormat data_format = sharp.data_format();
    // Null is tested first, so an empty descriptor is not reported as Rejected.
    if (sharp.base_address() == 0 || data_format == AmdGpu::DataFormat::FormatInvalid) {
        return SharpUse::Null;
    }
    // The base address counts units of 256 bytes, hence the shift before the comparison.
    if ((sharp.base_address() << 8) >= GuestAddressLimit ||
        !AmdGpu::IsValidDataFormat(data_format) ||
        !AmdGpu::IsValidNumberFormat(sharp.num_format()) ||
        AmdGpu::NumBitsPerBlock(data_format) == 0) {
        return SharpUse::Rejected;
    }
    return SharpUse::Bind;
}

Shader::PushData ViewportPushData(const AmdGpu::Regs& regs) {
    const auto reg = [&regs](u32 index) { return std::bit_cast<f32>(regs.reg_array[index]); };
    // Bits 0 to 3 enable x scale, x offset, y scale and y offset. A value of 5 takes both scales
    // from the registers and leaves both offsets at 0.
    const u32 vte = regs.reg_array[DrawRegs::PA_CL_VTE_CNTL];
    Shader::PushData push{};
    push.xscale = (vte & 1) ? reg(DrawRegs::PA_CL_VPORT_XSCALE) : 1.0f;
    push.xoffset = (vte & 2) ? reg(DrawRegs::PA_CL_VPORT_XOFFSET) : 0.0f;
    push.yscale = (vte & 4) ? reg(DrawRegs::PA_CL_VPORT_YSCALE) : 1.0f;
    push.yoffset = (vte & 8) ? reg(DrawRegs::PA_CL_VPORT_YOFFSET) : 0.0f;
    return push;
}

AlignedBinding AlignBinding(u64 offset, u64 size, u64 alignment) {
    // Offset 100, size 16 and alignment 64 give adjust 36, offset 64 and size 52, so the end stays
    // at 116.
    const u64 adjust = alignment != 0 ? offset % alignment : 0;
    return {offset - adjust, size + adjust, static_cast<u32>(adjust)};
}

u64 SharedMemoryBytes(const AmdGpu::ComputeProgram& program) {
    return u64{program.DimX()} * program.DimY() * program.DimZ() * LdsBytesPerGroup(program);
}

BindingDemand DemandOf(const StageInfos& stages) {
    BindingDemand demand;
    for (const Shader::Info* stage : stages) {
        if (stage == nullptr) {
            continue;
        }
        demand.buffers += static_cast<u32>(stage->buffers.size());
        for (const Shader::ImageResource& image : stage->images) {
            demand.images += Shader::Backend::ImageDescriptorCount(*stage, image);
        }
        demand.image_infos += static_cast<u32>(stage->samplers.size());
    }
    // Added after the loop, once the image count covers all stages; samplers and images share one
    // info list.
    demand.image_infos += demand.images;
    return demand;
}

bool FitsDrawLists(const BindingDemand& demand, u32 bound_targets) {
    return demand.buffers <= MaxDrawBufferInfos && demand.buffers <= MaxDrawBufferAccesses &&
           demand.image_infos <= MaxDrawImageInfos &&
           u64{demand.images} + bound_targets <= MaxDrawBoundImages;
}

} // namespace Vulkan
