// The builder of IR instructions. Every builder checks its operand types, picks the opcode for
// them, creates the instruction immediately before the insertion point and returns its result as
// a typed value. An operand type a builder cannot map is a fatal stop, never a fallback.
#pragma once

#include <cstddef>
#include <initializer_list>
#include "common/source_location.h"
#include <span>
#include <string_view>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/ir_emitter_info.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

// The shared stop for an operand type a builder does not map; the location is the builder's.
[[noreturn]] void ThrowInvalidType(Type type,
                                   Common::SourceLocation location = Common::SourceLocation::current());

// A cursor made of a block pointer and a position in it, neither of them owned. Emitting does not
// move the position, and new instructions land just before it, so successive calls come out in
// call order: emitting A then B before X gives A, B, X. Copying the emitter gives a second,
// independent cursor at the same place.
class IREmitter {
public:
    // Emits nowhere: for holders that point it at a block later (by assignment).
    IREmitter() = default;
    // Appends at the end of the block.
    explicit IREmitter(Block& block_) : block{&block_}, insertion_point{block_.end()} {}
    // Inserts before `insertion_point_`, an instruction of `block_` (or its end).
    explicit IREmitter(Block& block_, Block::iterator insertion_point_)
        : block{&block_}, insertion_point{insertion_point_} {}
    // Inserts before `inst`, in the block that holds it.
    explicit IREmitter(Inst& inst)
        : block{inst.GetParent()}, insertion_point{Block::InstructionList::s_iterator_to(inst)} {}

    // Null after default construction. Emission dereferences it without a check, so an emitter
    // must be pointed at a block before the first builder that creates an instruction.
    Block* block{};
    // Must belong to `block`; when one is reassigned, the other has to follow. The instruction it
    // points at must stay in the list while the emitter is in use, since removing it leaves the
    // position dangling.
    Block::iterator insertion_point;

    // Immediates
    U1 Imm1(bool value) const;
    U8 Imm8(u8 value) const;
    U16 Imm16(u16 value) const;
    U32 Imm32(u32 value) const;
    // The overload follows the C++ type of the argument: `1` picks this one, `1u` the unsigned one
    // and `1.0f` the float one. A double literal such as `1.0` matches none exactly and is
    // ambiguous.
    U32 Imm32(s32 value) const;
    F32 Imm32(f32 value) const;
    U64 Imm64(u64 value) const;
    // A plain int literal is ambiguous here, as it converts equally well to all three 64-bit
    // types. Name the type, as in `Imm64(u64{0})`.
    U64 Imm64(s64 value) const;
    F64 Imm64(f64 value) const;

    // Registers and hardware state
    U32 GetUserData(IR::ScalarReg reg);
    // T cannot be deduced from the argument, so a caller that wants the register as a float names
    // it: `GetScalarReg<F32>(reg)`. Without it the result is the raw word.
    template <typename T = U32>
    T GetScalarReg(IR::ScalarReg reg);
    // Takes an integer or a float word, because the hardware registers are untyped and 32 bits
    // wide.
    void SetScalarReg(IR::ScalarReg reg, const U32F32& value);
    template <typename T = U32>
    T GetVectorReg(IR::VectorReg reg);
    void SetVectorReg(IR::VectorReg reg, const U32F32& value);
    // A virtual register is not tied to one type, so the result is an untyped Value and the reader
    // has to know what was stored.
    Value GetVirtualReg(IR::VirtualReg reg);
    void SetVirtualReg(IR::VirtualReg reg, const Value& value);
    U1 GetGotoVariable(u32 id);
    void SetGotoVariable(u32 id, const U1& value);
    U1 GetScc();
    // EXEC is handled as a single bit, that of the current lane, rather than as the 64-bit mask of
    // the hardware.
    U1 GetExec();
    void SetScc(const U1& value);
    void SetExec(const U1& value);
    // VCC is 64 bits wide on the hardware and is reached here as two separate words; code that
    // changes the whole mask has to set both halves.
    U32 GetVccLo();
    U32 GetVccHi();
    U32 GetM0();
    void SetVccLo(const U32& value);
    void SetVccHi(const U32& value);
    void SetM0(const U32& value);
    U32 GetPcLo(const U32& value);
    // The parameter type needs its `IR::` prefix: inside the class the bare name finds this method
    // instead.
    U1 Condition(IR::Condition cond);

    // Attributes, patches and tessellation attributes
    F32 GetAttribute(IR::Attribute attribute, u32 comp = 0, u32 index = 0);
    U1 GetAttributeU1(IR::Attribute attribute, u32 comp = 0);
    U32 GetAttributeU32(IR::Attribute attribute, u32 comp = 0);
    void SetAttribute(IR::Attribute attribute, const F32& value, u32 comp = 0);
    F32 GetPatch(IR::Patch patch);
    void SetPatch(IR::Patch patch, const F32& value);
    // The indices are IR values and so may be computed by the shader, whereas GetAttribute takes
    // its attribute, component and index as numbers fixed while the IR is built.
    F32 GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index, const U32& comp_index);
    F32 ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                     const U32& comp_index);
    void SetTcsGenericAttribute(const F32& value, const U32& attr_index, const U32& comp_index);

    // Shared memory; `is_gds` selects the global data share and is kept as the flags.
    Value LoadShared(int bit_size, bool is_signed, const U32& offset, bool is_gds = false);
    // `value` is untyped, so the compiler cannot check it against `bit_size`; the caller keeps the
    // two in agreement.
    void WriteShared(int bit_size, const Value& value, const U32& offset, bool is_gds = false);
    // The U32U64 operand lets one builder serve both widths: the type of `data` decides between
    // the 32-bit and 64-bit opcode. The address stays 32 bits wide in either case.
    U32U64 SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds = false);
    U32U64 SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds = false);
    // `is_signed` has to be passed because IR integers carry no sign. Between 0xFFFFFFFF and 1 the
    // signed minimum is 0xFFFFFFFF (-1), the unsigned one is 1.
    U32U64 SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                            bool is_gds = false);
    U32U64 SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                            bool is_gds = false);
    U32U64 SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds = false);
    U32U64 SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds = false);
    U32U64 SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds = false);
    U32 SharedAtomicExchange(const U32& address, const U32& data, bool is_gds = false);
    // The word's float minimum or maximum with `data` (the bits of a float).
    U32 SharedAtomicFMin(const U32& address, const U32& data, bool is_gds = false);
    U32 SharedAtomicFMax(const U32& address, const U32& data, bool is_gds = false);
    U32 SharedAtomicMaskOr(const U32& address, const U32& mask, const U32& data, bool is_gds = false);
    U32 SharedAtomicWrap(const U32& address, const U32& limit, const U32& step, bool is_gds = false);
    // The new value comes before the value compared against. Both have the same type, so swapping
    // them by mistake still compiles.
    U32U64 SharedAtomicCmpSwap(const U32& address, const U32U64& value, const U32U64& compare,
                               bool is_gds = false);
    // The wrapping forms: past `limit` the increment gives 0; from 0 or above `limit` the
    // decrement gives `limit`.
    U32U64 SharedAtomicInc(const U32& address, const U32U64& limit, bool is_gds = false);
    // With a limit of 3 the increment runs 0, 1, 2, 3, 0, while the decrement turns 3 into 2, 0
    // into 3 and 5 into 3.
    U32U64 SharedAtomicDec(const U32& address, const U32U64& limit, bool is_gds = false);

    // Constant reads and buffers
    U32 ReadConst(const Value& base, const U32& offset);
    // The default `info` is an all-zero record: no index part, no per-lane offset and an
    // instruction offset of 0. The other buffer builders have no default, so their callers must
    // state the addressing.
    U32 ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info = {});
    U8 LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info);
    U16 LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info);
    // Returns an untyped Value because the result type depends on `num_dwords`. The IR has vectors
    // of two to four words, so larger counts have no type to return.
    Value LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                        BufferInstInfo info);
    U64 LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info);
    Value LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                        BufferInstInfo info);
    Value LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info);
    void StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                       BufferInstInfo info);
    void StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                        BufferInstInfo info);
    // `num_dwords` must match the number of components in `data`, which the signature cannot
    // enforce.
    void StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                        BufferInstInfo info);
    void StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                           BufferInstInfo info);
    // Unlike the shared memory atomics, these take `value` as an untyped Value, so an unsuitable
    // type shows up when the IR is built and not when the caller is compiled.
    Value BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                           bool is_signed, BufferInstInfo info);
    Value BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                           bool is_signed, BufferInstInfo info);
    Value BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    // `limit` is the bound at which the counter wraps, not an amount to add.
    Value BufferAtomicInc(const Value& handle, const Value& address, const Value& limit,
                          BufferInstInfo info);
    Value BufferAtomicDec(const Value& handle, const Value& address, const Value& limit,
                          BufferInstInfo info);
    Value BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                          BufferInstInfo info);
    Value BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                         BufferInstInfo info);
    Value BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                          BufferInstInfo info);
    Value BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                              const Value& cmp_value, BufferInstInfo info);
    // Kept apart from the integer form because a float comparison is not a bit comparison: minus
    // zero equals zero, and NaN equals nothing, itself included.
    Value BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                               const Value& cmp_value, BufferInstInfo info);

    // Append and consume counters
    U32 DataAppend(const U32& counter);
    U32 DataConsume(const U32& counter);

    // Composites
    Value CompositeConstruct(const Value& e1, const Value& e2);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3, const Value& e4);
    // For callers that know the number of components only at run time; the overloads above fix it
    // at two, three or four.
    Value CompositeConstruct(std::span<const Value> elements);
    // `element` is a zero-based number fixed while the IR is built, so this cannot select a
    // component the shader computes.
    Value CompositeExtract(const Value& vector, std::size_t element);
    // Values are never changed in place: the updated composite is the returned value, and `vector`
    // still stands for the old one. Dropping the result loses the insertion.
    Value CompositeInsert(const Value& vector, const Value& object, std::size_t element);
    // The number of indices selects the overload. They are plain numbers like the element of
    // CompositeExtract, not IR values.
    Value CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                           std::size_t b);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                           std::size_t b, std::size_t c);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                           std::size_t b, std::size_t c, std::size_t d);

    // Selection and bit casts
    Value Select(const U1& condition, const Value& true_value, const Value& false_value);
    // Dest is named by the caller and Source is deduced, as in `BitCast<F32>(word)`. The supported
    // pairs are the specializations declared after the class; this header offers no general body
    // for others.
    template <typename Dest, typename Source>
    Dest BitCast(const Source& value);

    // Packing
    U64 PackUint2x32(const Value& vector);
    Value UnpackUint2x32(const U64& value);
    F64 PackDouble2x32(const Value& vector);
    Value UnpackDouble2x32(const F64& value);
    // The layout gives only the field widths; `number_format` says how each field encodes its
    // number. Packing and unpacking a word therefore need the same format to get the components
    // back.
    U32 Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value);
    // The four fields take 2 + 10 + 10 + 10 = 32 bits, so the components do not all have the same
    // precision.
    U32 Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value);

    // Floating-point arithmetic
    F32F64 FPAdd(const F32F64& a, const F32F64& b);
    // F32F64 admits either width for each operand separately, so mixing F32 with F64 compiles. The
    // caller must keep both operands at one width.
    F32F64 FPSub(const F32F64& a, const F32F64& b);
    F32F64 FPMul(const F32F64& a, const F32F64& b);
    F32F64 FPDiv(const F32F64& a, const F32F64& b);
    // Computes a * b + c with a single rounding, so the result can differ in the last bit from
    // FPMul followed by FPAdd.
    F32F64 FPFma(const F32F64& a, const F32F64& b, const F32F64& c);
    F32F64 FPAbs(const F32F64& value);
    F32F64 FPNeg(const F32F64& value);
    // The flags are fixed while the IR is built. With both set the absolute value comes first, as
    // it would otherwise undo the negation: 2.0 and -2.0 both give -2.0.
    F32F64 FPAbsNeg(const F32F64& value, bool abs, bool neg);
    F32 FPSqrt(const F32& value);
    F64 FPSqrt(const F64& value);
    F32 FPSin(const F32& value);
    F32 FPCos(const F32& value);
    F32 FPExp2(const F32& value);
    F32 FPLog2(const F32& value);
    F32 FPLdexp(const F32& value, const U32& exp);
    // The exponent stays a 32-bit integer for F64 too and is read as signed: 3.0 with 0xFFFFFFFF
    // (-1) gives 1.5.
    F64 FPLdexp(const F64& value, const U32& exp);
    F32F64 FPRecip(const F32F64& value);
    F32F64 FPRecipSqrt(const F32F64& value);
    F32 FPPow(const F32& x, const F32& y);
    // Clamps to the range 0.0 to 1.0; use FPClamp for other bounds.
    F32F64 FPSaturate(const F32F64& value);
    // `min_value` must not be greater than `max_value`, or no result satisfies both bounds.
    F32F64 FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value);
    // Ties go to the even neighbour: 2.5 gives 2.0 and 3.5 gives 4.0.
    F32F64 FPRoundEven(const F32F64& value);
    F32F64 FPFloor(const F32F64& value);
    F32F64 FPCeil(const F32F64& value);
    // Drops the fraction towards zero, which differs from FPFloor below zero: -1.5 gives -1.0 here
    // and -2.0 there.
    F32F64 FPTrunc(const F32F64& value);
    // The distance from the floor, hence not negative for negative input: -0.25 gives 0.75.
    F32F64 FPFract(const F32F64& value);
    // Pairs with FPFrexpExp: value = significand * 2^exponent, with the significand's magnitude
    // from 0.5 up to but not including 1. So 8.0 splits into 0.5 and 4.
    F32F64 FPFrexpSig(const F32F64& value);
    // The exponent can be negative and comes back as two's complement in a U32: 0.25 is 0.5 *
    // 2^-1, so it gives 0xFFFFFFFF.
    U32 FPFrexpExp(const F32F64& value);
    F32F64 FPMax(const F32F64& lhs, const F32F64& rhs);
    F32F64 FPMin(const F32F64& lhs, const F32F64& rhs);
    // The three-operand forms return F32 although their parameters admit F64, so pass them F32
    // operands.
    F32 FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c);
    F32 FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c);
    // The middle one of the three by value, whatever their order: 1.0, 5.0 and 3.0 give 3.0.
    F32 FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c);

    // Floating-point comparison and classification
    U1 FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    // `ordered` settles the outcome when an operand is NaN: an ordered comparison is then false,
    // an unordered one true. The default therefore differs from `!=` in C++, which is true for
    // NaN; pass false to get that behaviour.
    U1 FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPIsNan(const F32F64& value);
    U1 FPIsInf(const F32F64& value);
    U1 FPCmpClass32(const F32& value, const U32& op);
    U1 FPOrdered(const F32F64& lhs, const F32F64& rhs);
    // True when at least one operand is NaN, the exact opposite of FPOrdered.
    U1 FPUnordered(const F32F64& lhs, const F32F64& rhs);

    // Integer arithmetic and bit operations
    U32U64 IAdd(const U32U64& a, const U32U64& b);
    // Returns a Value because there are two results, the wrapped sum and the carry: 0xFFFFFFFF + 1
    // gives 0 with carry 1. The carry is what a 64-bit addition feeds into its upper words.
    Value IAddCarry(const U32& a, const U32& b);
    U32U64 ISub(const U32U64& a, const U32U64& b);
    U32U64 IMul(const U32U64& a, const U32U64& b);
    // The upper 32 bits of the 64-bit product, which depend on the sign, unlike the lower bits
    // IMul gives. 0xFFFFFFFF times 2 yields 1 unsigned, but 0xFFFFFFFF signed (-1 * 2 = -2).
    U32 IMulHi(const U32& a, const U32& b, bool is_signed = false);
    // Signedness changes the quotient: 0xFFFFFFFE / 2 is 0x7FFFFFFF unsigned and 0xFFFFFFFF (-1)
    // signed.
    U32 IDiv(const U32& a, const U32& b, bool is_signed = false);
    U32 IMod(const U32& a, const U32& b, bool is_signed = false);
    U32U64 INeg(const U32U64& value);
    // 0x80000000 has no positive counterpart in 32 bits, so callers cannot assume the result is
    // non-negative when read as signed.
    U32 IAbs(const U32& value);
    U32U64 ShiftLeftLogical(const U32U64& base, const U32& shift);
    U32U64 ShiftRightLogical(const U32U64& base, const U32& shift);
    // Copies the sign bit into the vacated places: 0x80000000 shifted by 1 gives 0xC0000000, where
    // ShiftRightLogical gives 0x40000000.
    U32U64 ShiftRightArithmetic(const U32U64& base, const U32& shift);
    U32U64 BitwiseAnd(const U32U64& a, const U32U64& b);
    U32U64 BitwiseOr(const U32U64& a, const U32U64& b);
    U32U64 BitwiseXor(const U32U64& a, const U32U64& b);
    U32U64 BitwiseNot(const U32U64& value);
    // Replaces `count` bits of `base` from bit `offset` with the low bits of `insert`: base
    // 0xFFFF, insert 0x5, offset 4 and count 4 give 0xFF5F.
    U32U64 BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                          const U32& count);
    // A signed extract copies the field's top bit upwards: the four bits at offset 4 of 0xF0 give
    // 15 unsigned and 0xFFFFFFFF signed.
    U32 BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                        bool is_signed = false);
    U32 BitReverse(const U32& value);
    U32 BitCount(const U32U64& value);
    // The bits of `mask` for lanes below this one, plus `value`; `is_high` says the mask holds
    // lanes 32 to 63 rather than 0 to 31.
    U32 MaskedBitCount(const U32& mask, const U32& value, bool is_high);
    // For a negative value this finds the highest clear bit, as the leading ones only repeat the
    // sign: 0xFFFFFFF0 gives 3, where FindUMsb gives 31.
    U32 FindSMsb(const U32& value);
    U32 FindUMsb(const U32U64& value);
    // Positions count up from bit 0, so 0x18 gives 3.
    U32 FindILsb(const U32U64& value);
    U32 SMin(const U32& a, const U32& b);
    U32 UMin(const U32& a, const U32& b);
    // Chooses between SMin and UMin for callers that hold the signedness as a flag; the other
    // builders of this form with `is_signed` do the same for their pair.
    U32 IMin(const U32& a, const U32& b, bool is_signed);
    U32 SMax(const U32& a, const U32& b);
    U32 UMax(const U32& a, const U32& b);
    U32 IMax(const U32& a, const U32& b, bool is_signed);
    U32 SMinTri(const U32& a, const U32& b, const U32& c);
    U32 UMinTri(const U32& a, const U32& b, const U32& c);
    U32 IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SMaxTri(const U32& a, const U32& b, const U32& c);
    U32 UMaxTri(const U32& a, const U32& b, const U32& c);
    U32 IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SMedTri(const U32& a, const U32& b, const U32& c);
    U32 UMedTri(const U32& a, const U32& b, const U32& c);
    U32 IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SClamp(const U32& value, const U32& min, const U32& max);
    U32 UClamp(const U32& value, const U32& min, const U32& max);

    // Integer comparison and logic
    U1 ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    // Needs no signedness, since equal bits mean equal numbers under either reading.
    U1 IEqual(const U32U64& lhs, const U32U64& rhs);
    U1 ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 INotEqual(const U32U64& lhs, const U32U64& rhs);
    U1 IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 LogicalOr(const U1& a, const U1& b);
    U1 LogicalAnd(const U1& a, const U1& b);
    U1 LogicalXor(const U1& a, const U1& b);
    U1 LogicalNot(const U1& value);

    // Conversions; sizes are bit counts
    U32 ConvertFToS(std::size_t bitsize, const F32F64& value);
    U32 ConvertFToU(std::size_t bitsize, const F32F64& value);
    // The result is a U32 whatever `bitsize` is, so a narrower integer still arrives in a full
    // word.
    U32 ConvertFToI(std::size_t bitsize, bool is_signed, const F32F64& value);
    // The destination size comes first. Both sizes have the same type, so swapping them compiles,
    // and `src_bitsize` has to match the actual type of `value`.
    F32F64 ConvertSToF(std::size_t dest_bitsize, std::size_t src_bitsize, const Value& value);
    F32F64 ConvertUToF(std::size_t dest_bitsize, std::size_t src_bitsize, const Value& value);
    // 0xFFFFFFFF becomes -1.0 when signed; unsigned it becomes 4294967296.0 in F32, which cannot
    // hold 4294967295 exactly.
    F32F64 ConvertIToF(std::size_t dest_bitsize, std::size_t src_bitsize, bool is_signed,
                       const Value& value);
    Value UConvert(std::size_t result_bitsize, const Value& value);
    // Widening repeats the sign bit where UConvert fills with zeros: the 8-bit 0xFF becomes
    // 0xFFFFFFFF here and 0x000000FF there.
    Value SConvert(std::size_t result_bitsize, const Value& value);
    Value FPConvert(std::size_t result_bitsize, const Value& value);

    // Lanes and subgroups
    U32 LaneId();
    U32 WarpId();
    U32 QuadBroadcast(const U32& value, const U32& id);
    U32 Shuffle(const U32& value, const U32& index);
    // Each lane reads from the lane whose number is its own XOR `mask`: with a mask of 1, lanes 6
    // and 7 exchange values.
    U32 ShuffleXor(const U32& value, const U32& mask);
    U32 ReadFirstLane(const U32& value);
    U32 ReadLane(const U32& value, const U32& lane);
    // Only the lane numbered `lane` sees `write_value`; the others keep `value`. The outcome is
    // the returned value, so the caller has to store it.
    U32 WriteLane(const U32& value, const U32& write_value, const U32& lane);
    // Gathers one bit per lane into a 64-bit mask, lane 0 in bit 0. InverseBallot goes the other
    // way and gives each lane its own bit back.
    U64 Ballot(const U1& bit);
    U32 BallotFindLsb(const U64& mask);
    U1 InverseBallot(const U64& mask);
    U1 GroupAny(const U1& bit);

    // Images
    Value ImageHandle(const Value& descriptor_lo, const Value& descriptor_hi);
    // The address operands are passed on without a fixed meaning; the bits of `info` (bias,
    // compare, offset, derivatives and so on) say what they contain, so the two must be filled in
    // together.
    Value ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                         const Value& address2, const Value& address3, const Value& address4,
                         TextureInstInfo info);
    // The level comes from screen-space derivatives, which exist in fragment shaders; other stages
    // need the explicit form.
    Value ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                 const Value& offset, TextureInstInfo info);
    Value ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                 const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefImplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                     const F32& bias, const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefExplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                     const F32& lod, const Value& offset, TextureInstInfo info);
    // There is no component parameter: the component to gather is taken from `gather_component` in
    // `info`.
    Value ImageGather(const Value& handle, const Value& coords, const Value& offset,
                      TextureInstInfo info);
    // Here `offset` precedes `dref`, the reverse of the depth-compare sampling builders.
    Value ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                          const F32& dref, TextureInstInfo info);
    Value ImageGradient(const Value& handle, const Value& coords, const Value& derivatives_dx,
                        const Value& derivatives_dy, const Value& offset, const F32& lod_clamp,
                        TextureInstInfo info);
    Value ImageQueryDimension(const Value& handle, const U32& lod, const U1& query_mips,
                              TextureInstInfo info);
    Value ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info);
    Value ImageRead(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                    TextureInstInfo info);
    // `lod` and `sample` have the same type, so a swapped pair goes unnoticed by the compiler.
    void ImageWrite(const Value& handle, const Value& coords, const U32& lod, const U32& sample,
                    const Value& color, TextureInstInfo info);
    Value ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                          bool is_signed, TextureInstInfo info);
    Value ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                          bool is_signed, TextureInstInfo info);
    Value ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                        TextureInstInfo info);
    Value ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                              TextureInstInfo info);
    Value ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                             const Value& cmp_value, TextureInstInfo info);
    F32 CubeFaceIndex(const Value& cube_coords);

    // Program control
    void Prologue();
    void Epilogue();
    void Discard();
    // Discards only where `cond` is true, so the caller needs no branch around it.
    void Discard(const U1& cond);
    void Barrier();
    void WorkgroupMemoryBarrier();
    void DeviceMemoryBarrier();
    void EmitVertex();
    void EmitPrimitive();
    U1 ConditionRef(const U1& value);
    U64 Memtime();
    // Up to four arguments. The text is copied into the block's storage, which lives as long as
    // the program, so a temporary format string is fine.
    void DebugPrint(std::string_view format, std::span<const Value> args);
    // Lets callers write the arguments in braces, or none at all. The span refers to the temporary
    // list, which lives until the call ends, so it must not be kept beyond that.
    void DebugPrint(std::string_view format, std::initializer_list<Value> args = {}) {
        DebugPrint(format, std::span<const Value>{args.begin(), args.size()});
    }

private:
    // The path for instructions without extra data: their flag word is 0.
    template <typename T = Value, typename... Args>
    T Emit(Opcode op, const Args&... args) {
        return EmitFlags<T>(op, 0, args...);
    }
    // T is the typed result the builder promises its caller; it defaults to Value for results
    // whose type varies and for calls that ignore the result.
    template <typename T = Value, typename... Args>
    T EmitFlags(Opcode op, u32 flags, const Args&... args) {
        // Wrapping each argument in a Value drops its static type, so operand checks belong in the
        // builder before this point. `insertion_point` is left as it is, which keeps later
        // instructions behind this one.
        const auto it = block->PrependNewInst(insertion_point, op, {Value{args}...}, flags);
        // The result refers to the instruction itself rather than to a copy, so it is usable only
        // as long as that instruction exists.
        return T{Value{&*it}};
    }
};

// Declared here so that callers use these definitions instead of instantiating the general
// template. This pair is the one whose widths differ, one bit to 32.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value);
template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value);
// Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0, whereas ConvertUToF
// would give 1065353216.0.
template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value);
template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value);
template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value);

} // namespace Shader::IR
