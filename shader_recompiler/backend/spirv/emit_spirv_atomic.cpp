// Atomics on workgroup memory, storage buffers and storage images: device scope, relaxed order,
// and each returns the value memory held before. Float minimum and maximum use the host's float
// atomics when the profile offers them and integer atomics on the bit patterns otherwise. Image
// texels are addressed in the integer type the image is declared with.
#include <array>
#include <functional>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_helpers.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

using AtomicOp = Id (Spirv::Module::*)(Id result_type, Id pointer, Id scope, Id semantics, Id value);

// SPIR-V takes an atomic's scope as the id of a constant, so this gives an id and not the enum's
// number. The plain atomics, the exchanges and the first load of CompareExchangeLoop get their
// scope here, so a change affects all three.
Id Scope(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Device));
}

// `op` is one of the module's atomics with a single operand, passed as a member pointer so that
// one call serves them all. `type` must be the type behind `pointer`: SPIR-V wants result, operand
// and memory to agree. The zero is the memory semantics and orders no other access.
Id ApplyAtomic(EmitContext& ctx, Id type, Id pointer, Id value, AtomicOp op) {
    return (ctx.*op)(type, pointer, Scope(ctx), ctx.const_u32_zero, value);
}

// The exchange does not fit `AtomicOp`: it takes semantics twice, for the equal and the unequal
// outcome, and a comparator. The value comes before the comparator; both are plain ids, so the C++
// compiler cannot notice a swap. Memory changes only if it equals `comparator`, so a result equal
// to the comparator means that the value was stored.
Id ApplyCmpSwap(EmitContext& ctx, Id type, Id pointer, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(type, pointer, Scope(ctx), ctx.const_u32_zero,
                                       ctx.const_u32_zero, value, comparator);
}

// A width other than 64 gives the 32-bit word. The width passed here has to be the one given to
// SharedPointer, or the atomic's type and its pointer disagree.
Id SharedType(EmitContext& ctx, u32 element_bits) {
    return element_bits == 64 ? ctx.u64_id : ctx.u32_ids[1];
}

// One `element_bits` selects both the type and the pointer, which keeps the two in step for the
// whole family of workgroup atomics below.
Id SharedAtomic(EmitContext& ctx, u32 element_bits, Id address, Id value, AtomicOp op) {
    return ApplyAtomic(ctx, SharedType(ctx, element_bits), SharedPointer(ctx, address, element_bits),
                       value, op);
}


// Selects the view of a buffer and with it the unit of an address: U32 and F32 count dwords, U64
// counts qwords.
enum class BufferWidth { U32, F32, U64 };

// The element `address` of the buffer's view of `width`, after its push-data offset.
Id BufferPointer(EmitContext& ctx, u32 handle, Id address, BufferWidth width) {
    // A buffer handle is the index itself, unlike an image handle, of which ImageTexel uses only
    // the low 16 bits.
    ASSERT(handle < ctx.buffer_defs.size());
    const EmitContext::BufferDefinition& def = ctx.buffer_defs[handle];
    const EmitContext::BufferView& view = width == BufferWidth::U64   ? def.u64_view
                                          : width == BufferWidth::F32 ? def.f32_view
                                                                      : def.u32_view;
    // The offset is added to an element index, so it has to be in elements of the chosen view.
    // With a dword offset of 4, address 3 reaches element 7 of the U32 or F32 view; the U64 view
    // needs the offset counted in qwords.
    const Id offset = width == BufferWidth::U64 ? def.offset_qwords : def.offset_dwords;
    // An unset offset id means that there is nothing to add; the address is then the index and no
    // addition is emitted.
    const Id index = offset ? ctx.OpIAdd(ctx.u32_ids[1], address, offset) : address;
    // The zero picks the first member of the view's block, and `index` the element inside that
    // member.
    return ctx.OpAccessChain(view.element_pointer, view.variable, {ctx.const_u32_zero, index});
}

Id BufferAtomicU32(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op) {
    return ApplyAtomic(ctx, ctx.u32_ids[1], BufferPointer(ctx, handle, address, BufferWidth::U32),
                       value, op);
}

// `address` counts qwords: address 3 covers bytes 24 to 31 after the offset, where the 32-bit form
// would reach bytes 12 to 15 with the same number.
Id BufferAtomicU64(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op) {
    return ApplyAtomic(ctx, ctx.u64_id, BufferPointer(ctx, handle, address, BufferWidth::U64), value,
                       op);
}

// An image's texel as the integer type it is declared with (u32, or i32 for signed images).
struct Texel {
    // Good only as the pointer operand of atomic instructions; SPIR-V allows no ordinary load or
    // store through a texel pointer.
    Id pointer;
    // The operands and the result of an atomic on `pointer` must have this type, which is why
    // callers cast to it and back.
    Id type;
};

Texel ImageTexel(EmitContext& ctx, u32 handle, Id coords) {
    // The upper half of the handle plays no part in the lookup: 0x00020005 selects texture 5.
    const u32 index = handle & 0xFFFF;
    ASSERT(index < ctx.texture_defs.size());
    const EmitContext::TextureDefinition& texture = ctx.texture_defs[index];
    // Slot 1 of a type table is the scalar. An integer image brings its own, which may be signed;
    // other images are addressed as u32.
    const Id type = texture.is_integer ? (*texture.data_types)[1] : ctx.u32_ids[1];
    // Comparing type ids is enough to tell u32 from the rest. The context already holds the u32
    // pointer type, so only another scalar needs one made here.
    const Id pointer_type =
        type == ctx.u32_ids[1] ? ctx.image_u32_ptr : ctx.TypePointer(spv::StorageClass::Image, type);
    // The last operand is the sample index, which has to be 0 for an image that is not
    // multisampled.
    return {ctx.OpImageTexelPointer(pointer_type, texture.id, coords, ctx.const_u32_zero), type};
}

// `apply` gets the texel and the operands in the texel's type; the result comes back as u32.
template <typename Apply>
Id OnImageTexel(EmitContext& ctx, u32 handle, Id coords, std::initializer_list<Id> operands,
                Apply&& apply) {
    const Texel texel = ImageTexel(ctx, handle, coords);
    const bool is_u32 = texel.type == ctx.u32_ids[1];
    // Two slots fit the largest user, the exchange with its value and comparator; a third operand
    // would be written past the end. With one operand the second slot stays a null id, so `apply`
    // must not use it.
    std::array<Id, 2> cast{};
    size_t n = 0;
    for (const Id operand : operands) {
        // A bitcast changes the type and keeps the bits: 0xFFFFFFFF goes in as -1 for a signed
        // image, and an old value of -1 comes back as 0xFFFFFFFF.
        cast[n++] = is_u32 ? operand : ctx.OpBitcast(texel.type, operand);
    }
    const Id old = apply(texel, cast);
    return is_u32 ? old : ctx.OpBitcast(ctx.u32_ids[1], old);
}

// The instruction decides how bits are compared, not the texel's type: OpAtomicUMin on an i32
// image still compares as unsigned, and OpAtomicSMin on a u32 image as signed.
Id ImageAtomicU32(EmitContext& ctx, u32 handle, Id coords, Id value, AtomicOp op) {
    return OnImageTexel(ctx, handle, coords, {value}, [&](const Texel& texel, const auto& v) {
        return ApplyAtomic(ctx, texel.type, texel.pointer, v[0], op);
    });
}

// Float minimum or maximum on the value's bit pattern: non-negative floats order like signed
// integers, negative ones in reverse of their unsigned patterns, and every negative pattern lies
// above every non-negative one as unsigned. A selection on the sign lets only the chosen atomic
// touch memory; the result is the previous value of that one.
Id FloatMinMaxByBits(EmitContext& ctx, Id pointer, Id int_type, Id value, bool is_min) {
    // `int_type` is whatever integer `pointer` points to, i32 for signed images, so the operand,
    // the sign test and both atomics stay in that type.
    const Id bits = ctx.OpBitcast(int_type, value);
    // Taking bit 31 counts -0.0 as negative, as the ordering of the patterns requires. A float
    // comparison with zero would call it non-negative and choose the other atomic.
    const Id sign = ctx.OpBitFieldUExtract(int_type, bits, ctx.ConstU32(31), ctx.const_u32_one);
    const Id negative =
        ctx.OpINotEqual(ctx.bool_ids[1], sign, ctx.Constant(int_type, 0u));
    // For a negative operand. Minimum of -2.0 (0xC0000000) with -1.0 in memory (0xBF800000): the
    // unsigned maximum stores 0xC0000000, the lower float. With 1.0 in memory (0x3F800000) it
    // stores the same. For the maximum, the unsigned minimum leaves -1.0 or 1.0 in place.
    const AtomicOp unsigned_op = is_min ? &Spirv::Module::OpAtomicUMax : &Spirv::Module::OpAtomicUMin;
    // For a non-negative operand. Minimum of 2.0 (0x40000000) with -1.0 in memory: 0xBF800000 is
    // negative as a signed integer, so it stays. Two negative floats, which signed order would get
    // backwards, are not compared on this path.
    const AtomicOp signed_op = is_min ? &Spirv::Module::OpAtomicSMin : &Spirv::Module::OpAtomicSMax;
    const Id old = ctx.EmitSelection(
        int_type, negative, [&] { return ApplyAtomic(ctx, int_type, pointer, bits, unsigned_op); },
        [&] { return ApplyAtomic(ctx, int_type, pointer, bits, signed_op); });
    return ctx.OpBitcast(ctx.f32_ids[1], old);
}

Id BufferFloatMinMax(EmitContext& ctx, u32 handle, Id address, Id value, bool is_min) {
    // The host's float atomic needs a pointer to f32 and so the f32 view; the integer path reaches
    // the same element through the u32 view. Both views count dwords, so `address` serves either
    // one unchanged. The result is an f32 on both paths.
    if (ctx.profile.support_buffer_fp32_atomic_min_max) {
        const AtomicOp op = is_min ? &Spirv::Module::OpAtomicFMin : &Spirv::Module::OpAtomicFMax;
        return ApplyAtomic(ctx, ctx.f32_ids[1], BufferPointer(ctx, handle, address, BufferWidth::F32),
                           value, op);
    }
    return FloatMinMaxByBits(ctx, BufferPointer(ctx, handle, address, BufferWidth::U32),
                             ctx.u32_ids[1], value, is_min);
}

// An update with no host atomic: a compare-exchange loop retries `next(expected)` until no other
// invocation changed the element between its read and the exchange. The result is the value the
// exchange found.
template <typename Next>
Id CompareExchangeLoop(EmitContext& ctx, Id type, Id pointer, Next&& next_of) {
    const Id bool_type = ctx.bool_ids[1];
    // Only a first guess: if another invocation changes the element before the exchange, the
    // exchange fails and the loop goes round once more.
    const Id initial = ctx.OpAtomicLoad(type, pointer, Scope(ctx), ctx.const_u32_zero);
    // The phi must name the block that jumps to the header. It is read before the branch, because
    // current_label is moved to the header right after it.
    const Id entry = ctx.current_label;
    const Id header = ctx.OpLabel();
    const Id body = ctx.OpLabel();
    const Id continue_label = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    ctx.OpBranch(header);
    ctx.current_label = ctx.AddLabel(header);
    // Reserves the id of the exchange's result, which the phi needs although the exchange is
    // emitted only later, in the body.
    const Id found = ctx.ForwardId();
    // The first round expects the loaded value; each later one expects what the failed exchange
    // found, so no second load is needed. Phis must come first in their block, so no other
    // instruction may be emitted between the header's label and this one.
    const Id expected = ctx.OpPhi(type, {initial, entry, found, continue_label});
    // SPIR-V wants the merge instruction directly before the header's closing branch, so the
    // update gets a body block of its own.
    ctx.OpLoopMerge(merge, continue_label, spv::LoopControlMask::MaskNone);
    ctx.OpBranch(body);
    ctx.current_label = ctx.AddLabel(body);
    // Runs before the reserved id is taken, so that the instructions it emits get ids of their
    // own. They execute again on every retry, so they must have no side effects and must derive
    // the new value from `expected`, not from an earlier read.
    const Id next = next_of(expected);
    // Gives the reserved id to the exchange emitted next. That is why the return value of
    // ApplyCmpSwap is dropped: `found` already names it.
    ctx.UseForwardId(found);
    ApplyCmpSwap(ctx, type, pointer, next, expected);
    ctx.OpBranch(continue_label);
    ctx.current_label = ctx.AddLabel(continue_label);
    // Equality means that `next` was stored. Say two invocations add 1 to a 5: one stores 6, the
    // other finds 6 where it expected 5, retries, stores 7 and returns 6. The comparison is on
    // integers, so `type` must be one; floats go through here as bits, and a NaN still equals
    // itself and ends the loop.
    ctx.OpBranchConditional(ctx.OpIEqual(bool_type, found, expected), merge, header);
    // Code emitted after the loop belongs to the merge block. current_label has to say so, since a
    // later loop reads its phi's entry block from it.
    ctx.current_label = ctx.AddLabel(merge);
    return found;
}

// The wrapping increment and decrement of GCN: the increment goes back to 0 past `limit`, the
// decrement to `limit` from 0 or from above it.
Id WrappingAtomic(EmitContext& ctx, Id type, Id pointer, Id limit, bool increment) {
    const Id bool_type = ctx.bool_ids[1];
    // Constants are made in `type`, so the same code serves u32, u64 and the i32 of signed images.
    const Id one = ctx.Constant(type, 1u);
    const Id zero = ctx.Constant(type, 0u);
    return CompareExchangeLoop(ctx, type, pointer, [&](Id expected) {
        if (increment) {
            // With limit 3 the element runs 0, 1, 2, 3, 0. A value already above the limit, such
            // as 9, goes to 0 as well, and a limit of 0 holds the element at 0.
            const Id wraps = ctx.OpUGreaterThanEqual(bool_type, expected, limit);
            return ctx.OpSelect(type, wraps, zero, ctx.OpIAdd(type, expected, one));
        }
        // With limit 3 the element runs 3, 2, 1, 0, 3, and a 9 becomes 3.
        const Id wraps = ctx.OpLogicalOr(bool_type, ctx.OpIEqual(bool_type, expected, zero),
                                         ctx.OpUGreaterThan(bool_type, expected, limit));
        // Both arms are computed. From 0 the subtraction wraps round to the largest value, but the
        // selection then takes `limit` instead.
        return ctx.OpSelect(type, wraps, limit, ctx.OpISub(type, expected, one));
    });
}

// On a signed image the limit is cast to i32, yet the comparisons in WrappingAtomic stay unsigned,
// so a limit of 0xFFFFFFFF is the largest one and not -1.
Id ImageWrappingAtomic(EmitContext& ctx, u32 handle, Id coords, Id limit, bool increment) {
    return OnImageTexel(ctx, handle, coords, {limit}, [&](const Texel& texel, const auto& v) {
        return WrappingAtomic(ctx, texel.type, texel.pointer, v[0], increment);
    });
}

Id SharedWrappingAtomic(EmitContext& ctx, u32 element_bits, Id address, Id limit, bool increment) {
    return WrappingAtomic(ctx, SharedType(ctx, element_bits),
                          SharedPointer(ctx, address, element_bits), limit, increment);
}

Id BufferWrappingAtomic(EmitContext& ctx, u32 handle, Id address, Id limit, bool increment) {
    return WrappingAtomic(ctx, ctx.u32_ids[1], BufferPointer(ctx, handle, address, BufferWidth::U32),
                          limit, increment);
}

Id ImageFloatMinMax(EmitContext& ctx, u32 handle, Id coords, Id value, bool is_min) {
    if (ctx.profile.support_image_fp32_atomic_min_max) {
        const AtomicOp op = is_min ? &Spirv::Module::OpAtomicFMin : &Spirv::Module::OpAtomicFMax;
        const u32 index = handle & 0xFFFF;
        ASSERT(index < ctx.texture_defs.size());
        // ImageTexel gives out integer pointers only, so the host's float atomic makes its own f32
        // pointer, with the same handle mask and sample 0.
        const Id pointer = ctx.OpImageTexelPointer(ctx.image_f32_ptr, ctx.texture_defs[index].id,
                                                   coords, ctx.const_u32_zero);
        return ApplyAtomic(ctx, ctx.f32_ids[1], pointer, value, op);
    }
    // OnImageTexel would not fit here: it returns u32, while FloatMinMaxByBits takes the f32
    // value, does its own casts and returns f32.
    const Texel texel = ImageTexel(ctx, handle, coords);
    return FloatMinMaxByBits(ctx, texel.pointer, texel.type, value, is_min);
}

} // namespace

// --- Workgroup memory

namespace {

// Workgroup memory is declared in words: a byte or half is replaced in its word by an exchange,
// so that lanes writing the same part at once leave one lane's value (not a mix of their bits) and
// lanes writing the word's other parts lose nothing.
void WriteSharedInWord(EmitContext& ctx, Id address, Id value, u32 bits) {
    const Id word = ctx.u32_ids[1];
    // 0xFF for a byte, 0xFFFF for a half. `bits` must stay below 32, where this shift would be
    // undefined in C++.
    const u32 mask = (1u << bits) - 1;
    // `address` is in bytes. The mask is 3 for a byte and 2 for a half, so a half ignores bit 0 of
    // its address and cannot cross into the next word. Byte address 7 gives 3 and a shift of 24; a
    // half at 6 gives 2 and a shift of 16.
    const Id byte_in_word = ctx.OpBitwiseAnd(word, address, ctx.ConstU32(4u - bits / 8));
    const Id shift = ctx.OpShiftLeftLogical(word, byte_in_word, ctx.ConstU32(3u));
    // The bits of the neighbours: 0x0000FFFF for a half at address 6.
    const Id keep = ctx.OpNot(word, ctx.OpShiftLeftLogical(word, ctx.ConstU32(mask), shift));
    // The value is masked before the shift, or its upper bits would spill into the parts above.
    // For the half at address 6, 0x1234ABCD becomes 0xABCD0000.
    const Id part =
        ctx.OpShiftLeftLogical(word, ctx.OpBitwiseAnd(word, value, ctx.ConstU32(mask)), shift);
    CompareExchangeLoop(ctx, word, SharedPointer(ctx, address, 32), [&](Id expected) {
        // Built from `expected` in each round, so a neighbour changed by another lane since the
        // last read is carried over.
        return ctx.OpBitwiseOr(word, ctx.OpBitwiseAnd(word, expected, keep), part);
    });
}

} // namespace

void EmitWriteSharedU8(EmitContext& ctx, Id address, Id value) {
    WriteSharedInWord(ctx, address, value, 8);
}
void EmitWriteSharedU16InWord(EmitContext& ctx, Id address, Id value) {
    WriteSharedInWord(ctx, address, value, 16);
}

Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicIAdd);
}
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicIAdd);
}
Id EmitSharedAtomicISub32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicISub);
}
Id EmitSharedAtomicISub64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicISub);
}
// Workgroup words are typed unsigned, but OpAtomicSMin reads them as signed: 0xFFFFFFFF is -1 here
// and less than 1, while for OpAtomicUMin it is the largest value.
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicSMin);
}
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicSMin);
}
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicUMin);
}
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicUMin);
}
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicSMax);
}
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicSMax);
}
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicUMax);
}
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicUMax);
}
// `value` is the limit at which the count wraps, not an amount to add. The host's own increment
// has no limit, hence the loop.
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address, Id value) {
    return SharedWrappingAtomic(ctx, 32, address, value, true);
}
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address, Id value) {
    return SharedWrappingAtomic(ctx, 64, address, value, true);
}
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address, Id value) {
    return SharedWrappingAtomic(ctx, 32, address, value, false);
}
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address, Id value) {
    return SharedWrappingAtomic(ctx, 64, address, value, false);
}
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicAnd);
}
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicAnd);
}
Id EmitSharedAtomicOr32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicOr);
}
Id EmitSharedAtomicOr64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicOr);
}
Id EmitSharedAtomicXor32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicXor);
}
Id EmitSharedAtomicXor64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 64, address, value, &Spirv::Module::OpAtomicXor);
}
Id EmitSharedAtomicExchange32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomic(ctx, 32, address, value, &Spirv::Module::OpAtomicExchange);
}

// The read-modify-writes without a host atomic, as compare-exchange loops on the word. The float
// minimum keeps the word unless it is not less than the value (so a NaN word is replaced and a
// NaN value is kept), the maximum likewise.
namespace {

// `next` receives the word as u32 and must return u32; an update on floats casts inside it.
Id SharedUpdate(EmitContext& ctx, Id address, const std::function<Id(Id)>& next) {
    const Id word = ctx.u32_ids[1];
    return CompareExchangeLoop(ctx, word, SharedPointer(ctx, address, 32), next);
}

Id SharedFloatMinMax(EmitContext& ctx, Id address, Id value, bool is_min) {
    const Id f32 = ctx.f32_ids[1];
    return SharedUpdate(ctx, address, [&](Id expected) {
        const Id old = ctx.OpBitcast(f32, expected);
        const Id data = ctx.OpBitcast(f32, value);
        // An equal word is not kept: with -0.0 in memory and +0.0 as the value, the word becomes
        // +0.0.
        const Id keeps = is_min ? ctx.OpFOrdLessThan(ctx.bool_ids[1], old, data)
                                : ctx.OpFOrdGreaterThan(ctx.bool_ids[1], old, data);
        // Chooses between the original words, not the floats, so the stored bits are exactly those
        // of one of the two.
        return ctx.OpSelect(ctx.u32_ids[1], keeps, expected, value);
    });
}

} // namespace

Id EmitSharedAtomicFMin32(EmitContext& ctx, Id address, Id value) {
    return SharedFloatMinMax(ctx, address, value, true);
}
Id EmitSharedAtomicFMax32(EmitContext& ctx, Id address, Id value) {
    return SharedFloatMinMax(ctx, address, value, false);
}
Id EmitSharedAtomicMaskOr32(EmitContext& ctx, Id address, Id mask, Id value) {
    const Id word = ctx.u32_ids[1];
    return SharedUpdate(ctx, address, [&](Id expected) {
        // Word 0x12345678 with mask 0x0000FF00 and value 0x0000AB00 becomes 0x1234AB78. `value` is
        // not masked, so bits it has outside `mask` are set as well.
        return ctx.OpBitwiseOr(word, ctx.OpBitwiseAnd(word, expected, ctx.OpNot(word, mask)),
                               value);
    });
}
Id EmitSharedAtomicWrap32(EmitContext& ctx, Id address, Id limit, Id step) {
    const Id word = ctx.u32_ids[1];
    return SharedUpdate(ctx, address, [&](Id expected) {
        // With limit 10 and step 3, a 9 becomes 12 and the next call makes it 2. The word can thus
        // stand above the limit between calls, and `limit` is subtracted once, not until the word
        // is below it.
        const Id wraps = ctx.OpUGreaterThanEqual(ctx.bool_ids[1], expected, limit);
        return ctx.OpSelect(word, wraps, ctx.OpISub(word, expected, limit),
                            ctx.OpIAdd(word, expected, step));
    });
}
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    return ApplyCmpSwap(ctx, ctx.u32_ids[1], SharedPointer(ctx, address, 32), value, comparator);
}
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator) {
    return ApplyCmpSwap(ctx, ctx.u64_id, SharedPointer(ctx, address, 64), value, comparator);
}

// --- Buffers

Id EmitBufferAtomicIAdd32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicIAdd);
}
Id EmitBufferAtomicIAdd64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Spirv::Module::OpAtomicIAdd);
}
Id EmitBufferAtomicISub32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicISub);
}
Id EmitBufferAtomicSMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicSMin);
}
Id EmitBufferAtomicSMin64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Spirv::Module::OpAtomicSMin);
}
Id EmitBufferAtomicUMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicUMin);
}
Id EmitBufferAtomicUMin64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Spirv::Module::OpAtomicUMin);
}
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, true);
}
Id EmitBufferAtomicSMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicSMax);
}
Id EmitBufferAtomicSMax64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Spirv::Module::OpAtomicSMax);
}
Id EmitBufferAtomicUMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicUMax);
}
Id EmitBufferAtomicUMax64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Spirv::Module::OpAtomicUMax);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, false);
}
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferWrappingAtomic(ctx, handle, address, value, true);
}
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferWrappingAtomic(ctx, handle, address, value, false);
}
Id EmitBufferAtomicAnd32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicAnd);
}
Id EmitBufferAtomicOr32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicOr);
}
Id EmitBufferAtomicXor32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicXor);
}
Id EmitBufferAtomicSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Spirv::Module::OpAtomicExchange);
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                             Id comparator) {
    return ApplyCmpSwap(ctx, ctx.u32_ids[1], BufferPointer(ctx, handle, address, BufferWidth::U32),
                        value, comparator);
}
// Compares bit patterns: -0.0 and +0.0 are different comparators.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                              Id comparator) {
    const Id u32_type = ctx.u32_ids[1];
    // SPIR-V's compare-exchange works on integers only, so both operands go in as bits, and the
    // word found is turned back into an f32 afterwards.
    const Id old = EmitBufferAtomicCmpSwap32(ctx, inst, handle, address, ctx.OpBitcast(u32_type, value),
                                             ctx.OpBitcast(u32_type, comparator));
    return ctx.OpBitcast(ctx.f32_ids[1], old);
}

// --- Images

Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicIAdd);
}
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicSMin);
}
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicUMin);
}
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicSMax);
}
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicUMax);
}
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, false);
}
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, true);
}
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicAnd);
}
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicOr);
}
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicXor);
}
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Spirv::Module::OpAtomicExchange);
}
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value,
                            Id comparator) {
    // The order of this list fixes the slots: v[0] is the value and v[1] the comparator. Both must
    // be in the texel's type, or the exchange on a signed image would mix i32 and u32.
    return OnImageTexel(ctx, handle, coords, {value, comparator},
                        [&](const Texel& texel, const auto& v) {
                            return ApplyCmpSwap(ctx, texel.type, texel.pointer, v[0], v[1]);
                        });
}
Id EmitImageAtomicInc32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageWrappingAtomic(ctx, handle, coords, value, true);
}
Id EmitImageAtomicDec32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageWrappingAtomic(ctx, handle, coords, value, false);
}
Id EmitDataAppend(EmitContext&, Id, Id) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}
Id EmitDataConsume(EmitContext&, Id, Id) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

} // namespace Shader::Backend::SPIRV
