// Formatted buffer accesses read or write elements in the buffer's data and number format with
// its component selects. They become plain accesses of the element's memory width, with the
// unpacking or packing, number conversion and selection spelled out; the backend has no formatted
// buffer access.
#include <array>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/reinterpret.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Selectors below 4 take element s of (0, 1, 0, 0); 4 to 7 take memory component s - 4.
constexpr u32 SelectMemory = 4;

// How one formatted access lays out and converts its element.
struct FormatInfo {
    DataFormat data_format; // the memory layout: 11_11_10 and 10_10_10_2 as their mirrored forms
    NumberFormat number_format; // what the unpacking and packing operations take
    // Applied to each component after unpacking on loads and before packing on stores.
    AmdGpu::NumberConversion conversion;
    u32 num_components;         // in memory
    // Codes as for SelectMemory, already reordered to the memory order of data_format.
    std::array<u32, 4> swizzle; // for x, y, z, w
};

// The selects in the memory order of the layout; single components never read past 0.
std::array<u32, 4> OrderSelects(DataFormat data_format, const std::array<u32, 4>& s) {
    const auto select = [](u32 code) { return static_cast<AmdGpu::CompSwizzle>(code); };
    // The reordering is keyed on the format as given, so callers must pass the data format before
    // it is mapped to its mirrored layout.
    const AmdGpu::CompMapping ordered = AmdGpu::EffectiveSwizzle(
        data_format, {select(s[0]), select(s[1]), select(s[2]), select(s[3])});
    return {static_cast<u32>(ordered.r), static_cast<u32>(ordered.g), static_cast<u32>(ordered.b),
            static_cast<u32>(ordered.a)};
}

// The instruction's own format when it names one, else the buffer's.
void ReadFormat(const Inst& inst, const AmdGpu::Buffer& sharp, DataFormat& data_format,
                NumberFormat& number_format, std::array<u32, 4>& selects) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    // An instruction that names its own format ignores the buffer's selects too: x, y, z, w map
    // straight to memory components 0 to 3.
    if (flags.dfmt != 0) {
        data_format = static_cast<DataFormat>(flags.dfmt);
        number_format = static_cast<NumberFormat>(flags.nfmt);
        selects = {SelectMemory, SelectMemory + 1, SelectMemory + 2, SelectMemory + 3};
    } else {
        // The fourth descriptor word holds four 3-bit selects in bits 0 to 11, the number format
        // in bits 12 to 14 and the data format in bits 15 to 18. Low bits of 0xFAC, for example,
        // decode to selects 4, 5, 6, 7, the identity.
        const u32 word = sharp.dword[3];
        data_format = static_cast<DataFormat>((word >> 15) & 0xF);
        number_format = static_cast<NumberFormat>((word >> 12) & 0x7);
        selects = {word & 7, (word >> 3) & 7, (word >> 6) & 7, (word >> 9) & 7};
    }
}

FormatInfo MakeFormatInfo(DataFormat data_format, NumberFormat number_format,
                          const std::array<u32, 4>& selects) {
    // The layout comes first because the effective number format and the component count depend on
    // it. The conversion and the selects are derived from the formats as given; feeding them the
    // mapped ones would hide what the mapping changed.
    const DataFormat layout = AmdGpu::EffectiveDataFormat(data_format);
    return {layout, AmdGpu::EffectiveNumberFormat(number_format, layout),
            AmdGpu::MapNumberConversion(number_format, data_format), AmdGpu::NumComponents(layout),
            OrderSelects(data_format, selects)};
}

// Elements of 32-bit components are moved as F32 without an unpack or pack operation, so only
// number formats whose bits can pass through unchanged are accepted. The test is on the effective
// number format, after mapping.
void CheckRawFloatFormat(const FormatInfo& format) {
    REFUSE_UNLESS(format.number_format == NumberFormat::Uint ||
                      format.number_format == NumberFormat::Sint ||
                      format.number_format == NumberFormat::Float,
                  "raw buffer access in number format {}", static_cast<u32>(format.number_format));
}

// Being noreturn, it lets the default case of ReadRaw end without a value.
[[noreturn]] void UnsupportedFormat(DataFormat data_format) {
    RefuseGuestData("Unsupported buffer data format: {}", static_cast<u32>(data_format));
}

// First operand of the shuffles, so codes 0 to 3 index this vector and codes 4 to 7 the one after
// it. Code 1 is the only one that gives 1.0.
Value ConstantSelects(IR::IREmitter& ir) {
    return ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
}

// The element's memory components as read, before conversion.
Value ReadRaw(IR::IREmitter& ir, const Inst& inst, const FormatInfo& format) {
    const Value handle = inst.Arg(0);
    const Value address = inst.Arg(1);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat n = format.number_format;
    // The result is a scalar for one-component layouts and otherwise a vector of exactly
    // num_components; LoadBufferFormat relies on that distinction.
    switch (format.data_format) {
    case DataFormat::Format8: {
        // The unpack takes a 32-bit word, so the byte is widened and only lane 0 is kept. Loading
        // a whole dword instead would touch bytes beyond the element.
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU8(handle, address, flags))};
        return ir.CompositeExtract(ir.Unpack4x8(n, word), 0);
    }
    case DataFormat::Format16: {
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))};
        return ir.CompositeExtract(ir.Unpack2x16(n, word), 0);
    }
    case DataFormat::Format8_8: {
        // Both bytes come from one 16-bit load; lanes 2 and 3 of the unpacked word are just the
        // widened zeros and are dropped.
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))};
        const Value unpacked = ir.Unpack4x8(n, word);
        return ir.CompositeConstruct(ir.CompositeExtract(unpacked, 0),
                                     ir.CompositeExtract(unpacked, 1));
    }
    case DataFormat::Format16_16:
        return ir.Unpack2x16(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case DataFormat::Format10_11_11:
        return ir.Unpack10_11_11(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case DataFormat::Format2_10_10_10:
        return ir.Unpack2_10_10_10(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case DataFormat::Format8_8_8_8:
        return ir.Unpack4x8(n, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
    case DataFormat::Format16_16_16_16: {
        // The first dword carries components 0 and 1, the second components 2 and 3.
        const Value words = ir.LoadBufferU32(2, handle, address, flags);
        const Value lo = ir.Unpack2x16(n, IR::U32{ir.CompositeExtract(words, 0)});
        const Value hi = ir.Unpack2x16(n, IR::U32{ir.CompositeExtract(words, 1)});
        return ir.CompositeConstruct(ir.CompositeExtract(lo, 0), ir.CompositeExtract(lo, 1),
                                     ir.CompositeExtract(hi, 0), ir.CompositeExtract(hi, 1));
    }
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        CheckRawFloatFormat(format);
        return ir.LoadBufferF32(static_cast<int>(format.num_components), handle, address, flags);
    default:
        UnsupportedFormat(format.data_format);
    }
}

void LoadBufferFormat(Inst& inst, const FormatInfo& format) {
    IR::IREmitter ir{inst};
    const Value raw = ReadRaw(ir, inst, format);
    std::array<Value, 4> converted;
    for (u32 i = 0; i < 4; ++i) {
        // Components the layout lacks read as 0.0, so the shuffle below has four elements to index
        // whatever the format. A select that names a missing component therefore gives 0.0, never
        // 1.0.
        if (i >= format.num_components) {
            converted[i] = ir.Imm32(0.0f);
            continue;
        }
        // ReadRaw returns a bare scalar for a single component, which cannot be extracted from.
        const IR::F32 component{format.num_components == 1 ? raw : ir.CompositeExtract(raw, i)};
        converted[i] = IR::ApplyReadNumberConversion(ir, component, format.conversion);
    }
    const Value element =
        ir.CompositeConstruct(converted[0], converted[1], converted[2], converted[3]);
    const auto& s = format.swizzle;
    // Selection follows conversion, so the constants 0.0 and 1.0 are never converted. A swizzle of
    // (4, 5, 0, 1) yields (element x, element y, 0.0, 1.0).
    inst.ReplaceUsesWith(ir.CompositeShuffle(ConstantSelects(ir), element, s[0], s[1], s[2], s[3]));
}

// The packed components, `count` of them with 0.0 after.
Value Padded(IR::IREmitter& ir, const std::array<IR::F32, 4>& g, u32 count, u32 width) {
    std::array<Value, 4> values;
    for (u32 i = 0; i < width; ++i) {
        // Entries of g from `count` on were never assigned, so they must not be read; the zeros
        // stand in for them. The width is that of the pack operation: 4 for Pack4x8, 2 for
        // Pack2x16.
        values[i] = i < count ? Value{g[i]} : Value{ir.Imm32(0.0f)};
    }
    return width == 2 ? ir.CompositeConstruct(values[0], values[1])
                      : ir.CompositeConstruct(values[0], values[1], values[2], values[3]);
}

// Counterpart of ReadRaw, with the same layout cases. The first num_components entries of g must
// be set.
void WriteRaw(IR::IREmitter& ir, const Inst& inst, const FormatInfo& format,
              const std::array<IR::F32, 4>& g) {
    const Value handle = inst.Arg(0);
    const Value address = inst.Arg(1);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat n = format.number_format;
    const u32 c = format.num_components;
    // Joins exactly the components the layout has: a scalar for one, otherwise a vector of that
    // length.
    const auto all = [&]() -> Value {
        switch (c) {
        case 1:
            return g[0];
        case 2:
            return ir.CompositeConstruct(g[0], g[1]);
        case 3:
            return ir.CompositeConstruct(g[0], g[1], g[2]);
        default:
            return ir.CompositeConstruct(g[0], g[1], g[2], g[3]);
        }
    };
    switch (format.data_format) {
    case DataFormat::Format8:
        // Narrowing to 8 bits keeps lane 0 and discards the padding, so neighbouring bytes in the
        // buffer are left alone.
        ir.StoreBufferU8(handle, address,
                         IR::U8{ir.UConvert(8, ir.Pack4x8(n, Padded(ir, g, 1, 4)))}, flags);
        return;
    case DataFormat::Format16:
        ir.StoreBufferU16(handle, address,
                          IR::U16{ir.UConvert(16, ir.Pack2x16(n, Padded(ir, g, 1, 2)))}, flags);
        return;
    case DataFormat::Format8_8:
        // The two components sit in the low 16 bits of the packed word, which is all that is
        // stored.
        ir.StoreBufferU16(handle, address,
                          IR::U16{ir.UConvert(16, ir.Pack4x8(n, Padded(ir, g, 2, 4)))}, flags);
        return;
    case DataFormat::Format16_16:
        ir.StoreBufferU32(1, handle, address, ir.Pack2x16(n, all()), flags);
        return;
    case DataFormat::Format10_11_11:
        ir.StoreBufferU32(1, handle, address, ir.Pack10_11_11(n, all()), flags);
        return;
    case DataFormat::Format2_10_10_10:
        ir.StoreBufferU32(1, handle, address, ir.Pack2_10_10_10(n, all()), flags);
        return;
    case DataFormat::Format8_8_8_8:
        ir.StoreBufferU32(1, handle, address, ir.Pack4x8(n, all()), flags);
        return;
    case DataFormat::Format16_16_16_16: {
        // Same split as on the load: components 0 and 1 go to the lower dword, 2 and 3 to the
        // upper.
        const IR::U32 lo = ir.Pack2x16(n, ir.CompositeConstruct(g[0], g[1]));
        const IR::U32 hi = ir.Pack2x16(n, ir.CompositeConstruct(g[2], g[3]));
        ir.StoreBufferU32(2, handle, address, ir.CompositeConstruct(lo, hi), flags);
        return;
    }
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        CheckRawFloatFormat(format);
        ir.StoreBufferF32(static_cast<int>(c), handle, address, all(), flags);
        return;
    default:
        UnsupportedFormat(format.data_format);
    }
}

void StoreBufferFormat(Inst& inst, const FormatInfo& format) {
    IR::IREmitter ir{inst};
    // Memory component k takes the value component whose select names it first; 0.0 otherwise.
    std::array<u32, 4> sources{0, 0, 0, 0};
    // Inverts the swizzle. With (6, 5, 4, 7), memory component 0 is named by z, so sources[0] is
    // 6, and the sources become (6, 5, 4, 7). With (4, 4, 4, 4), component 0 takes x, the first
    // match, and the others keep source 0, the constant 0.0.
    for (u32 k = 0; k < 4; ++k) {
        for (u32 j = 0; j < 4; ++j) {
            if (format.swizzle[j] == SelectMemory + k) {
                sources[k] = SelectMemory + j;
                break;
            }
        }
    }
    const Value memory = ir.CompositeShuffle(ConstantSelects(ir), inst.Arg(2), sources[0],
                                             sources[1], sources[2], sources[3]);
    std::array<IR::F32, 4> g;
    // Entries past num_components stay unset.
    for (u32 i = 0; i < format.num_components; ++i) {
        g[i] = IR::ApplyWriteNumberConversion(ir, IR::F32{ir.CompositeExtract(memory, i)},
                                              format.conversion);
    }
    WriteRaw(ir, inst, format, g);
    // A store has no result to replace, so the instruction is removed. This comes last because
    // WriteRaw still reads its operands and flags.
    inst.Invalidate();
}

void LowerBufferFormatInst(Inst& inst, const Info& info) {
    const Value index = inst.Arg(0);
    // The buffer operand must already be an immediate index into info.buffers, so resources have
    // to be resolved before this pass runs.
    ASSERT(index.Tag() == IR::Type::U32 && index.U32() < info.buffers.size());
    const AmdGpu::Buffer sharp = info.buffers[index.U32()].GetSharp(info);
    DataFormat data_format;
    NumberFormat number_format;
    std::array<u32, 4> selects;
    ReadFormat(inst, sharp, data_format, number_format, selects);
    const bool is_load = inst.GetOpcode() == Opcode::LoadBufferFormatF32;
    // A null buffer is tolerated rather than refused: loads give four zeros, ignoring the selects,
    // and stores are dropped.
    if (data_format == DataFormat::FormatInvalid) {
        LOG_WARNING("Render.Recompiler", "Skipping lowering for null buffer sharp");
        if (is_load) {
            IR::IREmitter ir{inst};
            inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f),
                                                       ir.Imm32(0.0f), ir.Imm32(0.0f)));
        } else {
            inst.Invalidate();
        }
        return;
    }
    // Checked before MakeFormatInfo, so the format mappings there are not given an invalid data
    // format.
    if (!AmdGpu::IsValidDataFormat(data_format)) {
        UnsupportedFormat(data_format);
    }
    const FormatInfo format = MakeFormatInfo(data_format, number_format, selects);
    if (is_load) {
        LoadBufferFormat(inst, format);
    } else {
        StoreBufferFormat(inst, format);
    }
}

} // namespace

// One walk is enough, since the lowering emits only raw accesses and no new formatted ones.
void LowerBufferFormatToRaw(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            // LowerBufferFormatInst treats whatever is not a load as a store, so no other opcode
            // may reach it.
            if (op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32) {
                LowerBufferFormatInst(inst, program.info);
            }
        }
    }
}

} // namespace Shader::Optimization
