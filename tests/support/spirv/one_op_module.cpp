/*
 * Builds a compute module around the emitter of one IR opcode, runs it and hands back the result
 * and memory as 32-bit words. RunOneOp checks a case against the opcode's signature, packs the
 * arguments that are not immediates into one word buffer and passes it to the runner with the
 * module from Build. Build walks the arguments in the same order with the same word counts, so the
 * two must agree on LoadType, WordsOf and the immediate test. The emitter table decides which
 * opcodes are available, while MemoryOf reads the opcode's name to decide how memory is set up.
 */
#include "tests/support/spirv/one_op_module.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/object_pool.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_invoke.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/stage_module.h"

namespace ShaderTest {

namespace {

using namespace Shader::Backend::SPIRV;
using Shader::IR::Opcode;
using Shader::IR::Type;

// The list is expanded twice, once to count the entries and once to fill the table, so a new
// opcode needs one X(...) here. Each name must be an Opcode enumerator and, with Emit in front, an
// emitter function. An opcode that works on memory also needs a name that MemoryOf recognises, or
// its module is built without that memory.
#define ONE_OP_EMITTERS(X) \
    X(FPAbs32) X(FPAbs64) X(FPAdd32) X(FPAdd64) X(FPSub32) X(FPMul32) X(FPMul64) X(FPDiv32) \
    X(FPDiv64) X(FPFma32) X(FPFma64) X(FPMax32) X(FPMax64) X(FPMin32) X(FPMin64) X(FPMinTri32) \
    X(FPMaxTri32) X(FPMedTri32) X(FPNeg32) X(FPNeg64) X(FPRecip32) X(FPRecip64) X(FPRecipSqrt32) \
    X(FPRecipSqrt64) X(FPSqrt) X(FPSqrt64) X(FPSin) X(FPCos) X(FPExp2) X(FPLog2) X(FPPow) X(FPLdexp) X(FPLdexp64) \
    X(FPSaturate32) X(FPSaturate64) X(FPClamp32) X(FPClamp64) X(FPRoundEven32) X(FPRoundEven64) \
    X(FPFloor32) X(FPFloor64) X(FPCeil32) X(FPCeil64) X(FPTrunc32) X(FPTrunc64) X(FPFract32) \
    X(FPFract64) X(FPFrexpSig32) X(FPFrexpSig64) X(FPFrexpExp32) X(FPFrexpExp64) X(FPOrdEqual32) \
    X(FPOrdEqual64) X(FPUnordEqual32) X(FPUnordEqual64) X(FPOrdNotEqual32) X(FPOrdNotEqual64) \
    X(FPUnordNotEqual32) X(FPUnordNotEqual64) X(FPOrdLessThan32) X(FPOrdLessThan64) \
    X(FPUnordLessThan32) X(FPUnordLessThan64) X(FPOrdGreaterThan32) X(FPOrdGreaterThan64) \
    X(FPUnordGreaterThan32) X(FPUnordGreaterThan64) X(FPOrdLessThanEqual32) \
    X(FPOrdLessThanEqual64) X(FPUnordLessThanEqual32) X(FPUnordLessThanEqual64) \
    X(FPOrdGreaterThanEqual32) X(FPOrdGreaterThanEqual64) X(FPUnordGreaterThanEqual32) \
    X(FPUnordGreaterThanEqual64) X(FPIsNan32) X(FPIsNan64) X(FPIsInf32) X(FPIsInf64) \
    X(FPCmpClass32) X(IAdd32) X(IAdd64) X(IAddCarry32) X(ISub32) X(ISub64) X(IMul32) X(IMul64) \
    X(SMulHi) X(UMulHi) X(SDiv32) X(UDiv32) X(SMod32) X(UMod32) X(INeg32) X(INeg64) X(IAbs32) \
    X(ShiftLeftLogical32) X(ShiftLeftLogical64) X(ShiftRightLogical32) X(ShiftRightLogical64) \
    X(ShiftRightArithmetic32) X(ShiftRightArithmetic64) X(BitwiseAnd32) X(BitwiseAnd64) \
    X(BitwiseOr32) X(BitwiseOr64) X(BitwiseXor32) X(BitwiseXor64) X(BitwiseNot32) X(BitwiseNot64) \
    X(BitFieldInsert32) X(BitFieldInsert64) X(BitFieldSExtract) X(BitFieldUExtract) \
    X(BitReverse32) X(BitCount32) X(BitCount64) X(MaskedBitCount32) X(FindSMsb32) X(FindUMsb32) \
    X(FindUMsb64) X(FindILsb32) X(FindILsb64) X(SMin32) X(UMin32) X(SMax32) X(UMax32) X(SMinTri32) \
    X(UMinTri32) X(SMaxTri32) X(UMaxTri32) X(SMedTri32) X(UMedTri32) X(SClamp32) X(UClamp32) \
    X(SLessThan32) X(SLessThan64) X(ULessThan32) X(ULessThan64) X(IEqual32) X(IEqual64) \
    X(SLessThanEqual32) X(SLessThanEqual64) X(ULessThanEqual32) X(ULessThanEqual64) \
    X(SGreaterThan32) X(SGreaterThan64) X(UGreaterThan32) X(UGreaterThan64) X(INotEqual32) \
    X(INotEqual64) X(SGreaterThanEqual32) X(SGreaterThanEqual64) X(UGreaterThanEqual32) \
    X(UGreaterThanEqual64) X(LogicalOr) X(LogicalAnd) X(LogicalXor) X(LogicalNot) \
    X(CompositeConstructU32x2) X(CompositeConstructU32x3) X(CompositeConstructU32x4) \
    X(CompositeConstructU32x2x2) X(CompositeExtractU32x2) X(CompositeExtractU32x3) \
    X(CompositeExtractU32x4) X(CompositeInsertU32x2) X(CompositeInsertU32x3) \
    X(CompositeInsertU32x4) X(CompositeShuffleU32x2) X(CompositeShuffleU32x3) \
    X(CompositeShuffleU32x4) X(CompositeConstructF32x2) X(CompositeConstructF32x3) \
    X(CompositeConstructF32x4) X(CompositeConstructF32x2x2) X(CompositeExtractF32x2) \
    X(CompositeExtractF32x3) X(CompositeExtractF32x4) X(CompositeInsertF32x2) \
    X(CompositeInsertF32x3) X(CompositeInsertF32x4) X(CompositeShuffleF32x2) \
    X(CompositeShuffleF32x3) X(CompositeShuffleF32x4) X(SelectU1) X(SelectU32) X(SelectF32) \
    X(SelectU64) X(BitCastU16F16) X(BitCastU32F32) X(BitCastF16U16) X(BitCastF32U32) \
    X(PackUint2x32) X(UnpackUint2x32) X(PackDouble2x32) X(UnpackDouble2x32) X(PackUnorm2x16) \
    X(UnpackUnorm2x16) X(PackSnorm2x16) X(UnpackSnorm2x16) X(PackUint2x16) X(UnpackUint2x16) \
    X(PackSint2x16) X(UnpackSint2x16) X(PackHalf2x16) X(UnpackHalf2x16) X(PackUnorm4x8) \
    X(UnpackUnorm4x8) X(PackSnorm4x8) X(UnpackSnorm4x8) X(PackUint4x8) X(UnpackUint4x8) \
    X(PackSint4x8) X(UnpackSint4x8) X(PackUfloat10_11_11) X(UnpackUfloat10_11_11) \
    X(PackUnorm2_10_10_10) X(UnpackUnorm2_10_10_10) X(PackSnorm2_10_10_10) \
    X(UnpackSnorm2_10_10_10) X(PackUint2_10_10_10) X(UnpackUint2_10_10_10) X(PackSint2_10_10_10) \
    X(UnpackSint2_10_10_10) X(ConvertS32F32) X(ConvertS32F64) X(ConvertU32F32) X(ConvertF16F32) \
    X(ConvertF32F16) X(ConvertF32F64) X(ConvertF64F32) X(ConvertF32S32) X(ConvertF32U32) \
    X(ConvertF64S32) X(ConvertF64U32) X(ConvertF32U16) X(ConvertU16U32) X(ConvertU32U16) \
    X(ConvertU64U32) X(ConvertU8U32) X(ConvertU32U8) X(ConvertS32S8) X(ConvertS32S16) \
    X(LoadSharedU16) X(LoadSharedU32) X(LoadSharedU64) X(WriteSharedU8) X(WriteSharedU16) X(WriteSharedU16InWord) X(WriteSharedU32) \
    X(WriteSharedU64) X(SharedAtomicIAdd32) X(SharedAtomicIAdd64) X(SharedAtomicISub32) \
    X(SharedAtomicISub64) X(SharedAtomicSMin32) X(SharedAtomicSMin64) X(SharedAtomicUMin32) \
    X(SharedAtomicUMin64) X(SharedAtomicSMax32) X(SharedAtomicSMax64) X(SharedAtomicUMax32) \
    X(SharedAtomicUMax64) X(SharedAtomicInc32) X(SharedAtomicInc64) X(SharedAtomicDec32) \
    X(SharedAtomicDec64) X(SharedAtomicAnd32) X(SharedAtomicAnd64) X(SharedAtomicOr32) \
    X(SharedAtomicOr64) X(SharedAtomicXor32) X(SharedAtomicXor64) X(SharedAtomicCmpSwap32) \
    X(SharedAtomicExchange32) X(SharedAtomicCmpSwap64) X(SharedAtomicFMin32) \
    X(SharedAtomicFMax32) X(SharedAtomicMaskOr32) X(SharedAtomicWrap32) X(BufferAtomicIAdd32) X(BufferAtomicIAdd64) X(BufferAtomicISub32) \
    X(BufferAtomicSMin32) X(BufferAtomicSMin64) X(BufferAtomicUMin32) X(BufferAtomicUMin64) \
    X(BufferAtomicFMin32) X(BufferAtomicSMax32) X(BufferAtomicSMax64) X(BufferAtomicUMax32) \
    X(BufferAtomicUMax64) X(BufferAtomicFMax32) X(BufferAtomicInc32) X(BufferAtomicDec32) \
    X(BufferAtomicAnd32) X(BufferAtomicOr32) X(BufferAtomicXor32) X(BufferAtomicSwap32) \
    X(BufferAtomicCmpSwap32) X(BufferAtomicFCmpSwap32) X(ImageAtomicIAdd32) X(ImageAtomicSMin32) \
    X(ImageAtomicUMin32) X(ImageAtomicSMax32) X(ImageAtomicUMax32) X(ImageAtomicFMax32) \
    X(ImageAtomicFMin32) X(ImageAtomicAnd32) X(ImageAtomicOr32) X(ImageAtomicXor32) \
    X(ImageAtomicExchange32) X(ImageAtomicCmpSwap32) X(ImageAtomicInc32) X(ImageAtomicDec32) \
    X(DataAppend) X(DataConsume)

// Ties an opcode to its emitter through plain function pointers, so that emitters with different
// signatures fit in one table.
struct OneOpEntry {
    Opcode opcode;
    void (*invoke)(EmitContext&, Shader::IR::Inst*);
    // Tells by argument index whether the emitter wants a constant known at build time instead of
    // the id of a loaded value.
    bool (*is_immediate)(size_t);
};

// The size is counted from the list rather than deduced: the deduction guide folds over every
// element, and a fold this long exceeds some compilers' nesting limit.
#define ONE_OP_COUNT(name) +1
constexpr size_t NumOneOpEntries = 0 ONE_OP_EMITTERS(ONE_OP_COUNT);
#undef ONE_OP_COUNT

constexpr std::array<OneOpEntry, NumOneOpEntries> one_op_table{{
#define ONE_OP_ENTRY(name)                                                                         \
    OneOpEntry{Opcode::name, &Invoke<&Emit##name>, &IsImmediateArgument<&Emit##name>},
    ONE_OP_EMITTERS(ONE_OP_ENTRY)
#undef ONE_OP_ENTRY
}};

// Searches linearly in list order and returns a pointer into the static table, or null for an
// opcode without an entry. Build asserts on null, while RunOneOp turns it into an error before it
// gets that far.
const OneOpEntry* FindEntry(Opcode opcode) {
    const auto it = std::find_if(one_op_table.begin(), one_op_table.end(),
                                 [opcode](const OneOpEntry& e) { return e.opcode == opcode; });
    return it == one_op_table.end() ? nullptr : &*it;
}

// These indices are used for ctx.buffer_defs, for the order of info.buffers in Build and for the
// order of job.buffers in RunOneOp, so all of those must change together.
constexpr u32 MemoryBuffer = 0;
constexpr u32 ArgumentBuffer = 1;
constexpr u32 ResultBuffer = 2;
// Four words hold the widest result WordsOf can report, a four-component vector.
constexpr u32 ResultBufferWords = 4;

// The shared kinds are workgroup memory, which the module itself fills from the memory buffer and
// copies back. The buffer and image kinds are bound resources that the opcode works on directly.
enum class Memory { None, Shared16, Shared32, Shared64, Buffer32, Buffer64, Image };

// Classifies by the IR name, so the prefix picks the kind of memory and the suffix the width.
// SharedAtomicIAdd64 gives Shared64 and LoadSharedU16 gives Shared16.
Memory MemoryOf(Opcode opcode) {
    const std::string_view name = Shader::IR::NameOf(opcode);
    const bool wide = name.ends_with("64");
    if (name.starts_with("LoadShared") || name.starts_with("WriteShared")) {
        // The test is on the end of the name, so WriteSharedU8 and WriteSharedU16InWord both fall
        // through to Shared32 and have their memory copied as whole words.
        return name.ends_with("U16") ? Memory::Shared16 : wide ? Memory::Shared64 : Memory::Shared32;
    }
    if (name.starts_with("SharedAtomic")) {
        return wide ? Memory::Shared64 : Memory::Shared32;
    }
    if (name.starts_with("BufferAtomic")) {
        return wide ? Memory::Buffer64 : Memory::Buffer32;
    }
    if (name.starts_with("ImageAtomic")) {
        return Memory::Image;
    }
    return Memory::None;
}

// Lists the buffer and image forms alone. The SharedAtomicFMin32 and SharedAtomicFMax32 opcodes
// are left out and so set neither of the float atomic flags in Build.
bool IsFloatMinMax(Opcode opcode) {
    return opcode == Opcode::BufferAtomicFMin32 || opcode == Opcode::BufferAtomicFMax32 ||
           opcode == Opcode::ImageAtomicFMin32 || opcode == Opcode::ImageAtomicFMax32;
}

// The value type an argument is loaded as: the opaque ones here are image coordinates (x, y) and
// buffer element indices.
Type LoadType(Opcode opcode, size_t index) {
    const Type type = Shader::IR::ArgTypeOf(opcode, index);
    if (type != Type::Opaque) {
        return type;
    }
    return Shader::IR::NameOf(opcode).starts_with("ImageAtomic") ? Type::U32x2 : Type::U32;
}

// Scalars and every type not listed count as one component, the 64-bit scalars included; WordsOf
// corrects the word count for those.
u32 ComponentsOf(Type type) {
    switch (type) {
    case Type::U32x2:
    case Type::F32x2:
        return 2;
    case Type::U32x3:
    case Type::F32x3:
        return 3;
    case Type::U32x4:
    case Type::F32x4:
        return 4;
    default:
        return 1;
    }
}

// 32-bit words of a value: one per component, two for the 64-bit scalars.
u32 WordsOf(Type type) {
    if (type == Type::Void) {
        return 0;
    }
    return type == Type::U64 || type == Type::F64 ? 2 : ComponentsOf(type);
}

bool IsFloatVector(Type type) {
    return type == Type::F32x2 || type == Type::F32x3 || type == Type::F32x4;
}

// Emits a load of one 32-bit word through the buffer's u32 view. The zero index selects the first
// member of the buffer's block and `word` the element in it. The buffer offset from the push data
// is not added here, so the copies of workgroup memory start at word 0.
Id Word(EmitContext& ctx, u32 buffer, u32 word) {
    const EmitContext::BufferView& view = ctx.buffer_defs[buffer].u32_view;
    return ctx.OpLoad(ctx.u32_ids[1], ctx.OpAccessChain(view.element_pointer, view.variable,
                                                        {ctx.const_u32_zero, ctx.ConstU32(word)}));
}

void StoreWord(EmitContext& ctx, u32 buffer, u32 word, Id value) {
    const EmitContext::BufferView& view = ctx.buffer_defs[buffer].u32_view;
    ctx.OpStore(ctx.OpAccessChain(view.element_pointer, view.variable,
                                  {ctx.const_u32_zero, ctx.ConstU32(word)}),
                value);
}

// `type` must be a 64-bit scalar, since a bitcast keeps the bit count. The first component becomes
// the low half: low 1 and high 2 give 0x0000000200000001.
Id PairToU64(EmitContext& ctx, Id type, Id low, Id high) {
    return ctx.OpBitcast(type, ctx.OpCompositeConstruct(ctx.u32_ids[2], {low, high}));
}

// An argument of `type` from the words at `first`.
Id LoadArgument(EmitContext& ctx, Type type, u32 first) {
    const auto word = [&](u32 i) { return Word(ctx, ArgumentBuffer, first + i); };
    switch (type) {
    case Type::U1:
        // SPIR-V booleans have no bit pattern that could be loaded from a buffer, so any word
        // other than zero counts as true.
        return ctx.OpINotEqual(ctx.bool_ids[1], word(0), ctx.const_u32_zero);
    case Type::U8:
        // The conversion to a narrower type keeps the low bits and drops the rest, so 0x1FF
        // arrives as 0xFF.
        return ctx.OpUConvert(ctx.u8_id, word(0));
    case Type::U16:
        return ctx.OpUConvert(ctx.u16_id, word(0));
    case Type::F16:
        // A bitcast needs equal widths, so the word is narrowed to 16 bits first. The argument
        // word 0x3C00 becomes 1.0.
        return ctx.OpBitcast(ctx.f16_ids[1], ctx.OpUConvert(ctx.u16_id, word(0)));
    case Type::F32:
        return ctx.OpBitcast(ctx.f32_ids[1], word(0));
    case Type::U64:
        return PairToU64(ctx, ctx.u64_id, word(0), word(1));
    case Type::F64:
        return PairToU64(ctx, ctx.f64_ids[1], word(0), word(1));
    default:
        break;
    }
    const u32 n = ComponentsOf(type);
    // Plain U32 ends here. It needs no conversion, and a vector cannot be constructed from a
    // single component.
    if (n == 1) {
        return word(0);
    }
    std::vector<Id> components;
    for (u32 i = 0; i < n; ++i) {
        components.push_back(word(i));
    }
    // The vector is put together as integers and then reinterpreted as a whole, which keeps the
    // exact bits of float components, NaN payloads included.
    const Id vector = ctx.OpCompositeConstruct(ctx.u32_ids[n], components);
    return IsFloatVector(type) ? ctx.OpBitcast(ctx.f32_ids[n], vector) : vector;
}

// Mirrors LoadArgument: each result type is turned back into u32 words, low word first, without
// changing its bits. The number of words stored must match WordsOf, because RunOneOp cuts the
// result to that length.
void StoreResult(EmitContext& ctx, Type type, Id result) {
    const Id u32_type = ctx.u32_ids[1];
    const auto store = [&](u32 word, Id value) { StoreWord(ctx, ResultBuffer, word, value); };
    switch (type) {
    case Type::Void:
        return;
    case Type::U1:
        return store(0, ctx.OpSelect(u32_type, result, ctx.const_u32_one, ctx.const_u32_zero));
    case Type::U8:
    case Type::U16:
        return store(0, ctx.OpUConvert(u32_type, result));
    case Type::F16:
        // Goes through u16 because the bitcast must keep the width, and then zero-extends. 1.0 is
        // stored as 0x00003C00.
        return store(0, ctx.OpUConvert(u32_type, ctx.OpBitcast(ctx.u16_id, result)));
    case Type::F32:
        return store(0, ctx.OpBitcast(u32_type, result));
    case Type::U32:
        return store(0, result);
    case Type::U64:
    case Type::F64: {
        const Id pair = ctx.OpBitcast(ctx.u32_ids[2], result);
        store(0, ctx.OpCompositeExtract(u32_type, pair, {0u}));
        return store(1, ctx.OpCompositeExtract(u32_type, pair, {1u}));
    }
    default:
        break;
    }
    // Vectors, and the two-member structure of the carry form, component by component.
    const bool is_float = IsFloatVector(type);
    for (u32 i = 0; i < ComponentsOf(type); ++i) {
        const Id component = ctx.OpCompositeExtract(is_float ? ctx.f32_ids[1] : u32_type, result, {i});
        store(i, is_float ? ctx.OpBitcast(u32_type, component) : component);
    }
}

// Workgroup memory from the memory buffer before the opcode, and back after it.
void LoadSharedMemory(EmitContext& ctx, Memory memory) {
    const Id u32_type = ctx.u32_ids[1];
    for (u32 w = 0; w < OneOpMemoryWords; ++w) {
        const Id word = Word(ctx, MemoryBuffer, w);
        if (memory == Memory::Shared32) {
            EmitWriteSharedU32(ctx, ctx.ConstU32(4 * w), word);
        } else if (memory == Memory::Shared16) {
            // Each word is split into two halves at consecutive even byte addresses. For w = 3 the
            // low half goes to byte 12 and the high half, bits 16 to 31, to byte 14.
            for (u32 half = 0; half < 2; ++half) {
                const Id bits =
                    ctx.OpBitFieldUExtract(u32_type, word, ctx.ConstU32(16 * half), ctx.ConstU32(16));
                EmitWriteSharedU16(ctx, ctx.ConstU32(4 * w + 2 * half), ctx.OpUConvert(ctx.u16_id, bits));
            }
        } else if (memory == Memory::Shared64 && w % 2 == 1) {
            const Id value = PairToU64(ctx, ctx.u64_id, Word(ctx, MemoryBuffer, w - 1), word);
            EmitWriteSharedU64(ctx, ctx.ConstU32(4 * (w - 1)), value);
        }
    }
}

// The reverse of LoadSharedMemory. It must run after the opcode's emitter, and it overwrites the
// memory buffer that the initial contents came from.
void StoreSharedMemory(EmitContext& ctx, Memory memory) {
    const Id u32_type = ctx.u32_ids[1];
    for (u32 w = 0; w < OneOpMemoryWords; ++w) {
        Id word;
        if (memory == Memory::Shared32) {
            word = EmitLoadSharedU32(ctx, ctx.ConstU32(4 * w));
        } else if (memory == Memory::Shared16) {
            // The low half is widened and the high half inserted at bit 16, so 0x1111 at byte 4 *
            // w and 0x2222 two bytes further give 0x22221111.
            const Id low = ctx.OpUConvert(u32_type, EmitLoadSharedU16(ctx, ctx.ConstU32(4 * w)));
            const Id high = ctx.OpUConvert(u32_type, EmitLoadSharedU16(ctx, ctx.ConstU32(4 * w + 2)));
            word = ctx.OpBitFieldInsert(u32_type, low, high, ctx.ConstU32(16), ctx.ConstU32(16));
        } else {
            const Id pair =
                ctx.OpBitcast(ctx.u32_ids[2], EmitLoadSharedU64(ctx, ctx.ConstU32(8 * (w / 2))));
            word = ctx.OpCompositeExtract(u32_type, pair, {w % 2});
        }
        StoreWord(ctx, MemoryBuffer, w, word);
    }
}

bool IsShared(Memory memory) {
    return memory == Memory::Shared16 || memory == Memory::Shared32 || memory == Memory::Shared64;
}

// A format given by the case wins over the default, even for the float min/max atomics.
TexelType TexelsOf(const OneOpCase& one_op) {
    if (one_op.image_texels) {
        return *one_op.image_texels;
    }
    return IsFloatMinMax(one_op.opcode) ? TexelType::Float : TexelType::Uint;
}

AmdGpu::Image ImageDescriptor(TexelType texels) {
    AmdGpu::Image image{};
    image.set_data_format(AmdGpu::DataFormat::Format32);
    image.set_num_format(texels == TexelType::Float  ? AmdGpu::NumberFormat::Float
                         : texels == TexelType::Sint ? AmdGpu::NumberFormat::Sint
                                                       : AmdGpu::NumberFormat::Uint);
    // The descriptor fields hold the size minus one, so a side of 4 texels is written as 3.
    image.set_width(OneOpImageSize - 1);
    image.set_height(OneOpImageSize - 1);
    image.set_type(AmdGpu::ImageType::Color2D);
    return image;
}

// Works on a copy, so the caller's profile stays as it is. The switch can take float atomics away
// but cannot add them: with float_atomics true the device's own settings are kept.
Shader::Profile CaseProfile(const Shader::Profile& base, const OneOpCase& one_op) {
    Shader::Profile profile = base;
    if (!one_op.float_atomics) {
        profile.support_buffer_fp32_atomic_min_max = 0;
        profile.support_image_fp32_atomic_min_max = 0;
    }
    return profile;
}

// The texel type travels with the words because RunOneOp has to create an image that matches the
// module's declaration.
struct BuiltModule {
    std::vector<u32> words;
    TexelType image_texels = TexelType::Uint; // as the module declares them
};

BuiltModule Build(const Shader::Profile& base_profile, const OneOpCase& one_op) {
    const Opcode opcode = one_op.opcode;
    const OneOpEntry* entry = FindEntry(opcode);
    ASSERT_MSG(entry != nullptr, "no one-op emitter for {}", opcode);
    const Shader::Profile profile = CaseProfile(base_profile, one_op);
    const Memory memory = MemoryOf(opcode);

    // The info has to be filled in completely before the EmitContext is made from it below, since
    // it tells the context which types and resources the module uses.
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x0e1'0000'0000ull};
    const Type result_type = Shader::IR::TypeOf(opcode);
    for (size_t i = 0; i < Shader::IR::NumArgsOf(opcode); ++i) {
        const Type type = Shader::IR::ArgTypeOf(opcode, i);
        // The flags are accumulated over the arguments and then the result, so a conversion such
        // as ConvertF16F32 declares its narrow type although it appears on one side only.
        info.uses_fp16 |= type == Type::F16;
        info.uses_fp64 |= type == Type::F64;
    }
    info.uses_fp16 |= result_type == Type::F16;
    info.uses_fp64 |= result_type == Type::F64;
    info.uses_pack_10_11_11 = opcode == Opcode::PackUfloat10_11_11;
    info.uses_unpack_10_11_11 = opcode == Opcode::UnpackUfloat10_11_11;
    info.shared_access_widths = memory == Memory::Shared16   ? 1
                                : memory == Memory::Shared32 ? 2
                                : memory == Memory::Shared64 ? 4
                                                             : 0;
    info.uses_shared_int64_atomics = memory == Memory::Shared64;
    info.uses_buffer_int64_atomics = memory == Memory::Buffer64;
    const bool float_min_max = IsFloatMinMax(opcode);
    info.uses_buffer_float_atomics = float_min_max && memory == Memory::Buffer32;
    info.uses_image_float_atomics = float_min_max && memory == Memory::Image;

    // Float min/max atomics use the buffer's f32 view with host support, its u32 view otherwise.
    u32 memory_types = static_cast<u32>(Type::U32);
    if (memory == Memory::Buffer64) {
        memory_types |= static_cast<u32>(Type::U64);
    }
    if (info.uses_buffer_float_atomics && profile.support_buffer_fp32_atomic_min_max) {
        memory_types |= static_cast<u32>(Type::F32);
    }
    // The order must follow MemoryBuffer, ArgumentBuffer and ResultBuffer. The argument buffer is
    // the one not marked as written.
    info.buffers.push_back({.used_types = memory_types, .is_written = 1});
    info.buffers.push_back({.used_types = static_cast<u32>(Type::U32)});
    info.buffers.push_back({.used_types = static_cast<u32>(Type::U32), .is_written = 1});
    if (memory == Memory::Image) {
        Shader::ImageResource image{};
        image.inline_dwords = ImageDescriptor(TexelsOf(one_op)).dword;
        image.is_atomic = 1;
        image.is_written = 1;
        info.images.push_back(image);
    }

    Shader::RuntimeInfo runtime_info{Shader::SwStage::Compute, Shader::HwStage::Cs};
    runtime_info.hw_info.cs.workgroup_size = {1, 1, 1};
    // The size is given in bytes: 16 words make 64.
    runtime_info.hw_info.cs.shared_memory_size = OneOpMemoryWords * 4;
    Shader::Backend::Bindings bindings;
    EmitContext ctx{profile, runtime_info, info, bindings};

    Common::ObjectPool<Shader::IR::Inst> pool{16};
    BuiltModule built;
    // The order of the body matters. Workgroup memory is filled before the opcode runs, the
    // arguments are loaded before the emitter needs their ids, and workgroup memory is copied back
    // after the opcode has changed it.
    built.words = FinishStageModule(ctx, [&] {
        ctx.DefineBufferProperties();
        if (IsShared(memory)) {
            LoadSharedMemory(ctx, memory);
        }
        Shader::IR::Inst* const inst = pool.Create(opcode, 0u);
        // Position in the argument buffer. Immediates do not advance it, just as RunOneOp leaves
        // them out of arg_words. With a U64, an immediate and a U32, the loads start at words 0
        // and 2.
        u32 word = 0;
        for (size_t i = 0; i < Shader::IR::NumArgsOf(opcode); ++i) {
            if (entry->is_immediate(i)) {
                // A missing argument or an empty word list throws here. Immediates are read from
                // the case while the module is built, so changing one needs a new module.
                const u32 value = one_op.args.at(i).at(0);
                const Type type = Shader::IR::ArgTypeOf(opcode, i);
                inst->SetArg(i, type == Type::U1 ? Shader::IR::Value(value != 0)
                                                 : Shader::IR::Value(value));
                continue;
            }
            const Type type = LoadType(opcode, i);
            // A placeholder instruction that carries the id of the loaded value. The opcode's
            // argument can then refer to it as it would to the result of an earlier instruction.
            Shader::IR::Inst* const loaded = pool.Create(Opcode::Void, 0u);
            loaded->SetResultId(LoadArgument(ctx, type, word).value);
            inst->SetArg(i, Shader::IR::Value(loaded));
            word += WordsOf(type);
        }
        entry->invoke(ctx, inst);
        StoreResult(ctx, result_type, Id{inst->ResultId()});
        if (IsShared(memory)) {
            StoreSharedMemory(ctx, memory);
        }
    });
    // The type is taken from what the context declared and not from TexelsOf, so the image the
    // runner creates follows the module. Signed texels are recognised by the address of the
    // context's i32 type table.
    if (!ctx.texture_defs.empty()) {
        const EmitContext::TextureDefinition& texture = ctx.texture_defs[0];
        built.image_texels = !texture.is_integer                  ? TexelType::Float
                             : texture.data_types == &ctx.i32_ids ? TexelType::Sint
                                                                  : TexelType::Uint;
    }
    return built;
}

} // namespace

// Matches the whole name, case included. An IR opcode that exists but has no entry in the table
// gives nullopt as well.
std::optional<Opcode> FindOneOp(std::string_view name) {
    for (const OneOpEntry& entry : one_op_table) {
        if (Shader::IR::NameOf(entry.opcode) == name) {
            return entry.opcode;
        }
    }
    return std::nullopt;
}

// An immediate takes one word whatever its type, because Build reads just the first word of its
// list.
u32 OneOpArgumentWords(Opcode opcode, size_t index) {
    return IsOneOpImmediate(opcode, index) ? 1 : WordsOf(LoadType(opcode, index));
}

// An opcode without an entry gives false here, so OneOpArgumentWords then falls back to the size
// of its type.
bool IsOneOpImmediate(Opcode opcode, size_t index) {
    const OneOpEntry* entry = FindEntry(opcode);
    return entry != nullptr && entry->is_immediate(index);
}

u32 OneOpResultWords(Opcode opcode) {
    return WordsOf(Shader::IR::TypeOf(opcode));
}

bool OneOpUsesMemory(Opcode opcode) {
    return MemoryOf(opcode) != Memory::None;
}

// Does not check the case as RunOneOp does. An opcode without an entry hits the assertion in
// Build, and immediates must be present in `one_op.args`. Values for the other arguments are not
// needed, since they are loaded when the module runs.
std::vector<u32> BuildOneOpModule(const Shader::Profile& profile, const OneOpCase& one_op) {
    return Build(profile, one_op).words;
}

// Mistakes in the case are reported through `out.error` with `ok` left false, before a module is
// built or the device is used.
OneOpResult RunOneOp(ComputeRunner& runner, const OneOpCase& one_op) {
    OneOpResult out;
    const Opcode opcode = one_op.opcode;
    if (!FindEntry(opcode)) {
        out.error = fmt::format("no one-op emitter for {}", opcode);
        return out;
    }
    const size_t num_args = Shader::IR::NumArgsOf(opcode);
    if (one_op.args.size() != num_args) {
        out.error = fmt::format("{} takes {} arguments, {} given", opcode, num_args, one_op.args.size());
        return out;
    }
    std::vector<u32> arg_words;
    for (size_t i = 0; i < num_args; ++i) {
        const u32 words = OneOpArgumentWords(opcode, i);
        // The length must match exactly, with no padding: one word too many would shift every
        // later argument in the packed buffer.
        if (one_op.args[i].size() != words) {
            out.error = fmt::format("argument {} of {} takes {} words, {} given", i, opcode, words,
                                    one_op.args[i].size());
            return out;
        }
        if (!IsOneOpImmediate(opcode, i)) {
            arg_words.insert(arg_words.end(), one_op.args[i].begin(), one_op.args[i].end());
        }
    }
    const BuiltModule built = Build(runner.Profile(), one_op);
    std::vector<u32> memory = one_op.memory;
    // Pads short input with zeros and also cuts off anything beyond OneOpMemoryWords.
    memory.resize(OneOpMemoryWords);

    ComputeJob job;
    job.spirv = built.words;
    job.buffers = {memory, arg_words, std::vector<u32>(ResultBufferWords)};
    const Memory kind = MemoryOf(opcode);
    if (kind == Memory::Image) {
        // The 16 memory words are the 4 by 4 texels. The same words are bound as the memory buffer
        // too, but the opcode works on the image.
        job.images.push_back({OneOpImageSize, OneOpImageSize, built.image_texels, memory});
    }
    Shader::PushData push;
    push.buf_offsets[MemoryBuffer] = one_op.buffer_offset;
    std::memcpy(job.push.data(), &push, sizeof(push));

    const ComputeResult run = runner.Run(job);
    out.ok = run.ok;
    out.error = run.error;
    if (!run.ok) {
        return out;
    }
    const std::vector<u32>& result = run.buffers[ResultBuffer];
    // The result buffer has four words whatever the opcode, so the unused ones are dropped. A Void
    // result gives an empty vector.
    out.result.assign(result.begin(), result.begin() + OneOpResultWords(opcode));
    // Image atomics leave their effect in the image, the others in the memory buffer. For an
    // opcode that uses no memory this is the padded input again.
    out.memory = kind == Memory::Image ? run.images[0] : run.buffers[MemoryBuffer];
    return out;
}

} // namespace ShaderTest
