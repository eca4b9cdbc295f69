// Exports (EXP): colours to render targets with the target's export format, conversion and
// component selects; depth, stencil and sample mask; positions through the vertex stage's output
// map; parameters as they are.
#include <array>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/position.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::ShaderExportFormat;
using IR::Attribute;

// Colour targets run from 0 to this number and depth is the next one. EmitExport tests both before
// anything else, so its general path sees only the null target, positions, parameters and targets
// without an attribute.
constexpr u32 LastRenderTarget = 7;
constexpr u32 DepthTarget = 8;

// The targets that name an attribute: colours, depth, null, positions and parameters. 10, 11 and
// 16 to 31 have none.
bool IsAttributeTarget(u32 target) {
    return target <= static_cast<u32>(Attribute::Null) ||
           (target >= static_cast<u32>(Attribute::Position0) &&
            target <= static_cast<u32>(Attribute::Position3)) ||
           (target >= static_cast<u32>(Attribute::Param0) &&
            target <= static_cast<u32>(Attribute::Param31));
}

// Relies on Position0 to Position3 being consecutive values. EmitExport asks this for each
// component, because positions go through ExportPosition while every other attribute is set
// directly.
bool IsPositionTarget(u32 target) {
    return target >= static_cast<u32>(Attribute::Position0) &&
           target <= static_cast<u32>(Attribute::Position3);
}

// The single-precision float nearest 0.002 / 255: a fraction of one 8-bit step.
constexpr f32 Unorm8ExportBias = static_cast<f32>(0.002 / 255.0);

// One of the three conditions for the export bias in ExportRenderTarget. Formats with wider or
// mixed channels are left out, since the bias is sized to an 8-bit step.
bool HasEightBitChannels(AmdGpu::DataFormat format) {
    using AmdGpu::DataFormat;
    return format == DataFormat::Format8 || format == DataFormat::Format8_8 ||
           format == DataFormat::Format8_8_8_8;
}

// Formats whose stored integers stand for fractions, so that rounding to a step matters. Integer
// and float formats get no bias.
bool IsNormalized(AmdGpu::NumberFormat format) {
    using AmdGpu::NumberFormat;
    return format == NumberFormat::Unorm || format == NumberFormat::Snorm ||
           format == NumberFormat::Srgb;
}

// The fields of a colour target's packed format word.
struct ColorTarget {
    AmdGpu::DataFormat data_format;
    AmdGpu::NumberFormat number_format;
    AmdGpu::NumberConversion conversion;
    ShaderExportFormat export_format;

    // From the low bit up: six bits of data format, four of number format, three of conversion,
    // four of export format. For example 0x840A splits into data format 10, number format 0,
    // conversion 1 and export format 4.
    explicit ColorTarget(u32 format)
        : data_format{format & 0x3F}, number_format{(format >> 6) & 0xF},
          conversion{(format >> 10) & 0x7}, export_format{(format >> 13) & 0xF} {}
};

} // namespace

// Gives the interpretation of each 16-bit half of a compressed export. The 32-bit formats and Zero
// have no such meaning and are refused; ExportRenderTarget has already returned on Zero before it
// calls this.
AmdGpu::NumberFormat NumberFormatCompressed(ShaderExportFormat format) {
    switch (format) {
    case ShaderExportFormat::ABGR_FP16:
        return AmdGpu::NumberFormat::Float;
    case ShaderExportFormat::ABGR_UNORM16:
        return AmdGpu::NumberFormat::Unorm;
    case ShaderExportFormat::ABGR_SNORM16:
        return AmdGpu::NumberFormat::Snorm;
    case ShaderExportFormat::ABGR_UINT16:
        return AmdGpu::NumberFormat::Uint;
    case ShaderExportFormat::ABGR_SINT16:
        return AmdGpu::NumberFormat::Sint;
    default:
        RefuseGuestData("Unimplemented compressed export format {}", static_cast<u32>(format));
    }
}

// The components of an uncompressed export that reach the target: none for the zero format.
u8 MaskFromExportFormat(u8 mask, ShaderExportFormat format) {
    // The result keeps the component positions instead of packing them: enable bits 0xF with AR_32
    // give 9, so the caller reads sources 0 and 3 and leaves 1 and 2 empty.
    switch (format) {
    case ShaderExportFormat::Zero:
        return 0;
    case ShaderExportFormat::R_32:
        return mask & 1;
    case ShaderExportFormat::GR_32:
        return mask & 3;
    case ShaderExportFormat::AR_32:
        // Components r and a.
        return mask & 9;
    case ShaderExportFormat::ABGR_32:
        return mask;
    default:
        RefuseGuestData("Unimplemented uncompressed export format {}", static_cast<u32>(format));
    }
}

void Translator::EmitExport(const GcnInst& inst) {
    const InstControlEXP& exp = inst.control.exp;
    // This comes before the dispatch on the target, so the discard is emitted even when the export
    // itself writes nothing, for instance with no components enabled or a Zero colour format.
    if (info.stage == HwStage::Fs && exp.vm) {
        // The valid mask: lanes that are not active are discarded.
        ir.Discard(ir.LogicalNot(ir.GetExec()));
    }
    const u32 target = exp.target;
    if (target <= LastRenderTarget) {
        return ExportRenderTarget(inst);
    }
    if (target == DepthTarget) {
        return ExportDepth(inst);
    }
    // From here on each source register supplies one whole component, which does not hold for a
    // compressed export with two components per register.
    REFUSE_UNLESS(!exp.compr, "Compressed exports only supported for render targets");
    if (!IsAttributeTarget(target)) {
        LOG_WARNING("Render.Recompiler", "Export to target {} has no attribute, skipping", target);
        return;
    }
    const bool emulation =
        info.sw_stage == SwStage::Vertex && runtime_info.sw_info.vs.is_rect_or_quad_list != 0;
    const Attribute attribute{target};
    for (u32 i = 0; i < 4; ++i) {
        // The source index follows the component, not the count of enabled ones: enable bits
        // 0b0101 write x from source 0 and z from source 2. A disabled component leaves the
        // attribute untouched.
        if ((exp.en >> i & 1) == 0) {
            continue;
        }
        const IR::F32 value = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
        if (IsPositionTarget(target)) {
            IR::ExportPosition(ir, runtime_info.hw_info.vs, emulation, attribute, i, value);
        } else {
            ir.SetAttribute(attribute, value, i);
        }
    }
}

// Works in two passes: first the enabled source components are gathered into four slots in export
// order, then each output component picks its slot through the target's swizzle, is converted and
// written.
void Translator::ExportRenderTarget(const GcnInst& inst) {
    const InstControlEXP& exp = inst.control.exp;
    const u32 mrt = exp.target;
    // Set before the early return below, so the target is recorded even when its format is Zero or
    // no component is enabled.
    info.rt_export_mask |= static_cast<u8>(1u << mrt);
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    // Dual-source blending: the second colour is converted as the first target is.
    const ColorBufferInfo& entry = fs.color_buffers[fs.dual_source_blend && mrt == 1 ? 0 : mrt];
    const ColorTarget color{entry.format};
    if (color.export_format == ShaderExportFormat::Zero || exp.en == 0) {
        return;
    }
    // An empty value marks a component the shader did not export. The output loop depends on this
    // to skip it, so a slot must not be filled with a default.
    std::array<IR::F32, 4> slots{};
    if (exp.compr) {
        // Each register holds two 16-bit components; enable bits 0 and 2 name the registers.
        const AmdGpu::NumberFormat format = NumberFormatCompressed(color.export_format);
        // Register 0 fills slots 0 and 1, register 1 fills slots 2 and 3. With enable bits 0b0100
        // only register 1 is read, and slots 0 and 1 stay empty.
        for (u32 reg = 0; reg < 2; ++reg) {
            if ((exp.en >> (2 * reg) & 1) == 0) {
                continue;
            }
            const IR::Value halves =
                ir.Unpack2x16(format, ir.GetVectorReg(IR::VectorReg{inst.src[reg].code}));
            slots[2 * reg] = IR::F32{ir.CompositeExtract(halves, 0)};
            slots[2 * reg + 1] = IR::F32{ir.CompositeExtract(halves, 1)};
        }
    } else {
        const u8 mask = MaskFromExportFormat(static_cast<u8>(exp.en), color.export_format);
        for (u32 i = 0; i < 4; ++i) {
            if ((mask >> i & 1) != 0) {
                slots[i] = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
            }
        }
    }
    const bool bias = NeedsUnorm8ExportBias(profile) && IsNormalized(color.number_format) &&
                      HasEightBitChannels(color.data_format);
    const std::array<AmdGpu::CompSwizzle, 4> selects{entry.swizzle.r, entry.swizzle.g,
                                                     entry.swizzle.b, entry.swizzle.a};
    // Built from the exported target number, not from the entry chosen above: under dual-source
    // blending the second colour borrows target 0's format and swizzle but is still written to its
    // own attribute.
    const Attribute attribute = Attribute::RenderTarget0 + static_cast<int>(mrt);
    for (u32 i = 0; i < 4; ++i) {
        // Selects 4 to 7 name the slots r, g, b, a; Zero and One keep the component's own slot.
        const u32 select = static_cast<u32>(selects[i]);
        // With select 6 for output 0, slot 2 is written to component 0. Two outputs may select the
        // same slot.
        const IR::F32& slot = slots[select >= 4 ? select - 4 : i];
        if (slot.IsEmpty()) {
            continue;
        }
        IR::F32 value = IR::ApplyWriteNumberConversion(ir, slot, color.conversion);
        // Subtracted after the number conversion, so the bias applies to the value that is finally
        // written.
        if (bias) {
            value = IR::F32{ir.FPSub(value, ir.Imm32(Unorm8ExportBias))};
        }
        ir.SetAttribute(attribute, value, i);
    }
}

void Translator::ExportDepth(const GcnInst& inst) {
    const InstControlEXP& exp = inst.control.exp;
    if (exp.en == 0) {
        return;
    }
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    const auto format = static_cast<ShaderExportFormat>(fs.z_export_format);
    // Depth, stencil, sample mask, alpha.
    std::array<IR::F32, 4> slots{};
    if (exp.compr) {
        const AmdGpu::NumberFormat number_format = NumberFormatCompressed(format);
        // Bit 0 enables the first register, whose halves are depth and stencil. Bit 2 enables the
        // second, of which only the low half, the sample mask, is used.
        if ((exp.en & 1) != 0) {
            const IR::Value halves = ir.Unpack2x16(
                number_format, ir.GetVectorReg(IR::VectorReg{inst.src[0].code}));
            slots[0] = IR::F32{ir.CompositeExtract(halves, 0)};
            slots[1] = IR::F32{ir.CompositeExtract(halves, 1)};
        }
        if ((exp.en & 4) != 0) {
            const IR::Value halves = ir.Unpack2x16(
                number_format, ir.GetVectorReg(IR::VectorReg{inst.src[1].code}));
            slots[2] = IR::F32{ir.CompositeExtract(halves, 0)};
        }
    } else {
        // Only the components the depth unit takes from the shader.
        const u8 enabled = static_cast<u8>(exp.en & fs.export_flags & 0xF);
        // Two filters apply in turn. With all four enabled, export flags 0x3 and format R_32, the
        // mask goes from 0xF to 0x3 to 0x1, and only depth is written.
        const u8 mask = MaskFromExportFormat(enabled, format);
        for (u32 i = 0; i < 4; ++i) {
            if ((mask >> i & 1) != 0) {
                slots[i] = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
            }
        }
    }
    constexpr std::array<Attribute, 4> Destinations{Attribute::Depth, Attribute::StencilRef,
                                                    Attribute::SampleMask, Attribute::Null};
    // Each destination is a separate attribute, so the slot number picks the attribute and the
    // component is 0 throughout. Empty slots emit nothing.
    for (u32 i = 0; i < 4; ++i) {
        if (!slots[i].IsEmpty()) {
            ir.SetAttribute(Destinations[i], slots[i], 0);
        }
    }
}

} // namespace Shader::Gcn
