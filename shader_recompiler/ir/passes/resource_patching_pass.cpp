/*
 * Turns each discovered resource instruction into one that names an entry of the stage's resource
 * lists and carries its final operands. ResourcePatchingPass walks the discovered records twice
 * over one Descriptors object. The first walk splits each descriptor into constant dwords and
 * flat-buffer locations, adds or merges a list entry and writes its index into operand 0. The
 * second walk reads that index back to compute buffer addresses and final image arguments, so it
 * must not run before binding. Global data share accesses skip the first walk: the second rewrites
 * them as accesses to a host buffer entry.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/buffer_address.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"
#include "shader_recompiler/ir/passes/resource_patching.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using IR::Type;
using IR::Value;

// Type values are used as bit flags, so several can be joined with | before the conversion, as the
// formatted case of BufferUsedTypes does.
constexpr u32 TypeBits(Type type) {
    return static_cast<u32>(type);
}


// The kind and type are tested before U32() reads the value, so a constant of another type counts
// as a mismatch instead of being read as a u32.
bool IsImmU32(const Value& value, u32 bits) {
    return !value.IsInstRef() && value.Type() == Type::U32 && value.U32() == bits;
}

// The descriptor dwords of `sharp` as a record stores them: immediates inline, the others by
// their flat-buffer dword.
template <size_t N>
void SplitSharp(const SharpReference& sharp, std::array<u32, N>& inline_dwords,
                std::array<u16, N>& offsets, u8& from_flat_buffer) {
    // The mask is a u8 with one bit per dword, so it can describe eight dwords at most. Entries
    // past sharp.count keep what the caller initialised them to.
    ASSERT(sharp.count <= N);
    for (u32 i = 0; i < sharp.count; ++i) {
        const Value& value = sharp.values[i];
        if (value.IsInstRef()) {
            offsets[i] = SharpLocationFromSource(*FindSharpSource(value.Inst()));
            // Bit i tells a reader which array holds dword i. With a constant, two loaded dwords
            // and a constant, bits 1 and 2 are set: the mask is 6, and inline_dwords supplies
            // dwords 0 and 3.
            from_flat_buffer |= static_cast<u8>(1u << i);
        } else {
            inline_dwords[i] = value.U32();
        }
    }
}

// Relies on the order of the Opcode enumeration: the stores and the atomics form one run between
// these two names. A writing opcode placed outside it would be bound with is_written false.
bool IsBufferStoreOrAtomic(Opcode op) {
    return op >= Opcode::StoreBufferU8 && op <= Opcode::BufferAtomicFCmpSwap32;
}

// Depends on enumeration order in the same way. BindImage derives both is_atomic and is_written
// from this answer.
bool IsImageAtomic(Opcode op) {
    return op >= Opcode::ImageAtomicIAdd32 && op <= Opcode::ImageAtomicCmpSwap32;
}

// The bytes of one element of an unformatted buffer access.
u32 ElementBytes(Opcode op) {
    switch (op) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return 1;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return 2;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return 8;
    // Besides the 32-bit loads, stores and atomics, this also catches formatted accesses and
    // ReadConstBuffer. Their callers treat those opcodes separately, so the 4 is not their final
    // width.
    default:
        return 4;
    }
}

// The result is a mask of the element types through which the instruction may view the buffer. It
// has to cover the width by which CalculateBufferAddress scales the address.
u32 BufferUsedTypes(Opcode op, const Profile& profile) {
    switch (op) {
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        // The element width of a formatted access follows from the data format, which is not
        // looked at here, so the 32-, 16- and 8-bit views are all requested.
        return TypeBits(Type::F32 | Type::U32 | Type::U16 | Type::U8);
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        // Without float min/max atomics on the host, the buffer is viewed as U32 instead.
        return TypeBits(profile.support_buffer_fp32_atomic_min_max ? Type::F32 : Type::U32);
    default:
        switch (ElementBytes(op)) {
        case 1:
            return TypeBits(Type::U8);
        case 2:
            return TypeBits(Type::U16);
        case 8:
            return TypeBits(Type::U64);
        default:
            return TypeBits(Type::U32);
        }
    }
}

void BindBuffer(Descriptors& descriptors, const ResourceDiscovery& record, const Profile& profile) {
    IR::Inst& inst = *record.inst;
    const Opcode op = inst.GetOpcode();
    BufferResource buffer{};
    SplitSharp(record.sharp, buffer.inline_dwords, buffer.dword_offsets, buffer.dword_source);
    buffer.used_types = BufferUsedTypes(op, profile);
    buffer.buffer_type = BufferType::Guest;
    buffer.is_written = IsBufferStoreOrAtomic(op);
    buffer.is_formatted = op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32;
    // The cast carries the number over unchanged, so SharpFix and the pattern enumeration of the
    // discovery step must keep matching values.
    buffer.sharp_fix = static_cast<SharpFix>(record.sharp.pattern);
    buffer.sharp_fix_value = record.sharp.or_bits;
    // Operand 0 held the descriptor and now holds a list index. PatchBufferArgs reads it back as
    // an immediate.
    inst.SetArg(0, Value{descriptors.Add(buffer)});
}

// The component of a storage access's coordinates that holds its mip level.
u32 MipOperandIndex(AmdGpu::ImageType type, bool is_array) {
    // The mip follows the coordinates proper: a 2D array has x, y and layer in components 0 to 2
    // and the mip in 3. When the instruction does not address layers, the same image has its mip
    // in component 2.
    switch (type) {
    case AmdGpu::ImageType::Color1D:
        return 1;
    case AmdGpu::ImageType::Color2D:
        return 2;
    case AmdGpu::ImageType::Color3D:
    case AmdGpu::ImageType::Cube:
        return 3;
    case AmdGpu::ImageType::Color1DArray:
        return is_array ? 2 : 1;
    case AmdGpu::ImageType::Color2DArray:
        return is_array ? 3 : 2;
    default:
        RefuseGuestData("Invalid image type {}", type);
    }
}

// The identity mapping of fragments to samples 0 to 7 and 8 to 15, in the first two components.
Value IdentityFmask(IR::IREmitter& ir) {
    const IR::F32 zero = ir.Imm32(0.0f);
    // Four bits per fragment: nibble n of the pair holds n, so fragment 5 reads (0x76543210 >> 20)
    // & 0xF = 5. The composite is made of floats, and bit_cast keeps the pattern where a numeric
    // conversion would change it.
    return ir.CompositeConstruct(ir.Imm32(std::bit_cast<f32>(0x76543210u)),
                                 ir.Imm32(std::bit_cast<f32>(0xFEDCBA98u)), zero, zero);
}

// An FMask descriptor is read as if every fragment were its own sample: instructions on it become
// constants. FMasks cannot be written.
void PatchFmaskInstruction(IR::Inst& inst, Info& info, const ImageResource& image,
                           const AmdGpu::Image& tsharp) {
    REFUSE_UNLESS(!image.is_written, "FMask storage instructions are not supported");
    IR::IREmitter ir{inst};
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageRead:
        inst.ReplaceUsesWith(IdentityFmask(ir));
        break;
    case Opcode::ImageQueryDimensions: {
        // The shader sees the size the descriptor holds now: record where it lives, so a change
        // of size makes a different shader.
        inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(tsharp.width() + 1),
                                                   ir.Imm32(tsharp.height() + 1), ir.Imm32(1u),
                                                   ir.Imm32(1u)));
        const u16 location = image.dword_offsets[0];
        // Several queries of one FMask share a single entry, keyed by the location of the
        // descriptor's first dword.
        const bool listed = std::any_of(info.fmasks.begin(), info.fmasks.end(),
                                        [&](FMaskResource f) { return f.dword_offset == location; });
        if (!listed) {
            info.fmasks.push_back(FMaskResource{location});
        }
        break;
    }
    case Opcode::ImageQueryLod: {
        // This is the integer 1 carried in a float register, not 1.0f.
        const IR::F32 one = ir.Imm32(std::bit_cast<f32>(1u));
        inst.ReplaceUsesWith(ir.CompositeConstruct(one, one, one, one));
        break;
    }
    default:
        RefuseGuestData("Can't patch fmask instruction {}", inst.GetOpcode());
    }
}

// Both ends of the range are included. The format comes from the descriptor's present contents, so
// the same shader code can take the FMask path with one descriptor and the ordinary path with
// another.
bool IsFmaskFormat(const AmdGpu::Image& tsharp) {
    const u32 format = static_cast<u32>(tsharp.data_format());
    return format >= 44 && format <= 56;
}

void BindImage(Descriptors& descriptors, Info& info, const ResourceDiscovery& record,
               const Profile& profile) {
    IR::Inst& inst = *record.inst;
    const Opcode op = inst.GetOpcode();
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    const bool is_atomic = IsImageAtomic(op);
    ImageResource image{};
    SplitSharp(record.sharp, image.inline_dwords, image.dword_offsets, image.dword_source);
    image.is_depth = flags.compare;
    image.is_atomic = is_atomic;
    image.is_array = flags.da;
    image.is_written = op == Opcode::ImageWrite || is_atomic;
    image.is_128bit = flags.r128;
    // Sampling and LOD queries count as texel accesses when the offset or unorm flag is set; the
    // other image instructions do so regardless of flags.
    image.is_texel_access = (op == Opcode::ImageSampleRaw || op == Opcode::ImageQueryLod)
                                ? (flags.offset || flags.unorm)
                                : true;
    image.kind = record.sharp.pattern == SharpPattern::CubeTo2DArray ? ImageKind::CubeAsArray
                                                                     : ImageKind::Default;
    // Reads the descriptor through the record just filled, so SplitSharp has to come first. The
    // type and format found here steer the mip and FMask handling below.
    const AmdGpu::Image tsharp = image.GetSharp(info);
    REFUSE_UNLESS(tsharp.type() != AmdGpu::ImageType::Invalid, "the T# names no image type");

    // Without explicit-LOD storage access on the host, the view itself starts at the mip level.
    if (image.is_written && flags.lod && !profile.support_image_load_store_lod) {
        const Value coords = inst.Arg(1);
        // The mip is one argument of the instruction that assembles the coordinates, so the
        // coordinates must be an instruction result and not a constant.
        ASSERT(coords.IsInstRef());
        const Value mip =
            coords.Inst()->Arg(MipOperandIndex(tsharp.GetEffectiveType(), flags.da != 0));
        // A mip computed by the shader is unknown here and is left to be selected at run time. A
        // constant one, say 2, is stored in the record as fixed_mip = 2. The mode must be set
        // before Add, which compares and stores the finished record.
        if (mip.IsInstRef()) {
            image.mip_mode = MipMode::ShaderSelects;
        } else {
            image.mip_mode = MipMode::Fixed;
            image.fixed_mip = static_cast<u8>(mip.U32());
        }
    }

    // Leaves before Add, so an FMask takes no slot in the image list, and the instruction gets no
    // index in operand 0.
    if (IsFmaskFormat(tsharp)) {
        PatchFmaskInstruction(inst, info, image, tsharp);
        return;
    }
    const u32 image_index = descriptors.Add(image);
    if (op != Opcode::ImageSampleRaw) {
        inst.SetArg(0, Value{image_index});
        return;
    }
    const SharpReference& sampler_sharp = record.sampler_sharp;
    SamplerResource sampler{};
    SplitSharp(sampler_sharp, sampler.inline_dwords, sampler.dword_offsets, sampler.dword_source);
    sampler.forced_edit = static_cast<SamplerEdit>(sampler_sharp.pattern);
    // When the sampler's LOD source is a constant or absent, there is no flat-buffer dword to
    // point at, and NoDwordOffset says so.
    sampler.lod_probe_dword = sampler_sharp.lod_source.IsInstRef()
                                  ? SharpLocationFromSource(*sampler_sharp.lod_source.Inst())
                                  : NoDwordOffset;
    sampler.is_depth_compare = flags.compare;
    const u32 sampler_index = descriptors.Add(sampler);
    // Both indices share one operand, the image in the low 16 bits and the sampler above: image 3
    // with sampler 2 gives 0x20003. An image index must therefore stay below 65536, or it would
    // run into the sampler's bits.
    inst.SetArg(0, Value{image_index | sampler_index << 16});
}

// The global data share is one host buffer; the guest's byte addresses become element indices.
IR::U32 ElementIndex(IR::IREmitter& ir, const Value& byte_address, u32 shift) {
    // Byte address 12 with shift 2 becomes element 3. The shift drops low bits, so byte address 14
    // also reaches element 3.
    return IR::U32{ir.ShiftRightLogical(IR::U32{byte_address}, ir.Imm32(shift))};
}

// Finds the one user of `inst` that adds to or subtracts from it.
IR::Inst* FindUniqueUser(const IR::Inst& inst) {
    IR::Inst* found = nullptr;
    // Users with other opcodes are passed over. A second addition or subtraction is refused,
    // because the caller could not tell which of them carries the lane offset.
    for (const IR::Use& use : inst.Uses()) {
        const Opcode op = use.user->GetOpcode();
        if (op == Opcode::IAdd32 || op == Opcode::ISub32) {
            REFUSE_UNLESS(found == nullptr, "Append counter offset has several users");
            found = use.user;
        }
    }
    REFUSE_UNLESS(found != nullptr, "Append counter offset has no user");
    return found;
}

// The lane offset a wave adds to its counter value: the number of active lanes below this one,
// from the ballot of the counter's condition.
bool IsBallotHalf(const Value& value, u32 half, const Value& cond) {
    // Matches one 32-bit half of the ballot, 0 for the low lanes and 1 for the high ones, through
    // extract, unpack and ballot. The ballot must test the same condition as the counter;
    // otherwise it would count different lanes.
    if (!IsInstOf(value, Opcode::CompositeExtractU32x2) || !IsImmU32(value.Inst()->Arg(1), half)) {
        return false;
    }
    const Value unpack = value.Inst()->Arg(0);
    if (!IsInstOf(unpack, Opcode::UnpackUint2x32)) {
        return false;
    }
    const Value ballot = unpack.Inst()->Arg(0);
    return IsInstOf(ballot, Opcode::Ballot) && ballot.Inst()->Arg(0) == cond;
}

// Matches a count over the given ballot half whose last argument, the high-half flag, agrees with
// that half. Argument 1, the value the count is added to, is left to the callers.
bool IsMaskedCount(const Value& value, u32 half, const Value& cond) {
    if (!IsInstOf(value, Opcode::MaskedBitCount32)) {
        return false;
    }
    const Value is_high = value.Inst()->Arg(2);
    return IsBallotHalf(value.Inst()->Arg(0), half, cond) && !is_high.IsInstRef() &&
           is_high.Type() == Type::U1 && is_high.U1() == (half == 1);
}

bool IsHighLaneCount(const Value& value, const Value& cond) {
    return IsMaskedCount(value, 1, cond);
}

// The full offset is a chain: the high half is counted first, and its result is the starting value
// of the low half's count.
bool IsLaneOffset(const Value& value, const Value& cond) {
    return IsMaskedCount(value, 0, cond) && IsHighLaneCount(value.Inst()->Arg(1), cond);
}

// Each lane reserves its own slot with its own atomic, so the offset the shader adds to the wave's
// counter value goes.
void RemoveAppendBufferLaneOffset(IR::Inst& counter) {
    const bool is_consume = counter.GetOpcode() == Opcode::DataConsume;
    const Value cond = counter.Arg(1);
    // Copied because the replacements below change use lists, among them the counter's own, which
    // would disturb a loop running over it directly.
    const std::vector<IR::Use> uses(counter.Uses().begin(), counter.Uses().end());
    for (const IR::Use& use : uses) {
        IR::Inst* const user = use.user;
        switch (user->GetOpcode()) {
        case Opcode::IAdd32:
        case Opcode::ISub32: {
            // The operand opposite the counter: if the counter is operand 0, this is operand 1.
            Value offset = user->Arg(1 - use.operand);
            // A constant here means the shader adjusts the counter before applying the lane
            // offset, as in (counter + 0xFFFFFFFF) - offset for a consume. The lane offset is then
            // the other operand of the next addition or subtraction.
            if (!offset.IsInstRef()) {
                const u32 constant = offset.U32();
                REFUSE_UNLESS(constant == 1 || (is_consume && constant == 0xFFFFFFFFu),
                              "Unexpected constant offset {} to DataConsume result",
                              static_cast<s32>(constant));
                const IR::Inst* const next = FindUniqueUser(*user);
                offset = next->Arg(next->Arg(0) == Value{user} ? 1 : 0);
            }
            REFUSE_UNLESS(IsLaneOffset(offset, cond), "Unexpected use of the append counter");
            // The arithmetic stays in place and now works with zero, so a constant adjustment
            // found above still takes effect.
            offset.Inst()->ReplaceUsesWith(Value{u32{0}});
            break;
        }
        case Opcode::MaskedBitCount32: {
            // Here the shader folded the addition into the counts, using the counter as the
            // starting value of the high half's count. The low count built on it then yields
            // counter plus lane offset.
            REFUSE_UNLESS(!is_consume, "Consume counter counted as an append");
            REFUSE_UNLESS(use.operand == 1 && IsHighLaneCount(Value{user}, cond),
                          "Unexpected use of the append counter");
            IR::Inst* lane_total = nullptr;
            for (const IR::Use& count_use : user->Uses()) {
                if (count_use.user->GetOpcode() == Opcode::MaskedBitCount32) {
                    REFUSE_UNLESS(lane_total == nullptr, "Append counter counted twice");
                    REFUSE_UNLESS(count_use.operand == 1 &&
                                      IsMaskedCount(Value{count_use.user}, 0, cond),
                                  "Unexpected use of the append counter");
                    lane_total = count_use.user;
                }
            }
            REFUSE_UNLESS(lane_total != nullptr, "Append counter without its lane offset");
            // With a counter value of 10 and three active lanes below, the chain would give 13.
            // Each lane now has its own atomic result, so the chain's end becomes the counter
            // itself.
            lane_total->ReplaceUsesWith(Value{&counter});
            break;
        }
        default:
            break;
        }
    }
}

void PatchDataRingAccess(IR::Inst& inst, Info& info, Descriptors& descriptors) {
    BufferResource gds{};
    // U32 is the starting view; the narrower and wider accesses below add their own. Data share
    // accesses of one shader describe the same buffer and so are meant to meet in one entry.
    gds.used_types = TypeBits(Type::U32);
    gds.buffer_type = BufferType::GdsBuffer;
    gds.is_written = true;
    const u32 index = descriptors.Add(gds);
    const Value handle{index};
    // Taken after Add, once the entry exists. The local gds has been copied by then, so types
    // added to it would be lost; they must go to the entry.
    BufferResource& entry = info.buffers[index];
    IR::IREmitter ir{inst};
    const IR::BufferInstInfo no_flags{};
    const Opcode op = inst.GetOpcode();
    // The shift is emitted when the lambda is called, and the amount is the log2 of the access
    // width: 0 for bytes, 1 for 16 bits, 2 for 32 and 3 for 64.
    const auto element = [&](u32 shift) { return ElementIndex(ir, inst.Arg(0), shift); };
    const auto replace = [&](const Value& value) { inst.ReplaceUsesWith(value); };
    switch (op) {
    case Opcode::LoadSharedU16:
        entry.used_types |= TypeBits(Type::U16);
        return replace(ir.LoadBufferU16(handle, element(1), no_flags));
    case Opcode::LoadSharedU32:
        return replace(ir.LoadBufferU32(1, handle, element(2), no_flags));
    case Opcode::LoadSharedU64:
        entry.used_types |= TypeBits(Type::U64);
        return replace(ir.LoadBufferU64(handle, element(3), no_flags));
    case Opcode::WriteSharedU8:
        entry.used_types |= TypeBits(Type::U8);
        ir.StoreBufferU8(handle, element(0), IR::U8{ir.UConvert(8, IR::U32{inst.Arg(1)})},
                         no_flags);
        return inst.Invalidate();
    case Opcode::WriteSharedU16:
        entry.used_types |= TypeBits(Type::U16);
        ir.StoreBufferU16(handle, element(1), IR::U16{inst.Arg(1)}, no_flags);
        return inst.Invalidate();
    case Opcode::WriteSharedU16InWord:
        entry.used_types |= TypeBits(Type::U16);
        // The value arrives as a 32-bit word here and is narrowed first, unlike WriteSharedU16,
        // whose operand is already 16 bits wide.
        ir.StoreBufferU16(handle, element(1), IR::U16{ir.UConvert(16, IR::U32{inst.Arg(1)})},
                          no_flags);
        return inst.Invalidate();
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, element(2), inst.Arg(1), no_flags);
        return inst.Invalidate();
    case Opcode::WriteSharedU64:
        entry.used_types |= TypeBits(Type::U64);
        ir.StoreBufferU64(handle, element(3), IR::U64{inst.Arg(1)}, no_flags);
        return inst.Invalidate();
    case Opcode::SharedAtomicIAdd32:
        return replace(ir.BufferAtomicIAdd(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicISub32:
        return replace(ir.BufferAtomicISub(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicIAdd64:
        return replace(ir.BufferAtomicIAdd(handle, element(3), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
        // Signed and unsigned opcodes share this case; the comparison picks the signedness.
        return replace(ir.BufferAtomicIMin(handle, element(2), inst.Arg(1),
                                           op == Opcode::SharedAtomicSMin32, no_flags));
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
        return replace(ir.BufferAtomicIMax(handle, element(2), inst.Arg(1),
                                           op == Opcode::SharedAtomicSMax32, no_flags));
    case Opcode::SharedAtomicInc32:
        return replace(ir.BufferAtomicInc(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicDec32:
        return replace(ir.BufferAtomicDec(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicAnd32:
        return replace(ir.BufferAtomicAnd(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicOr32:
        return replace(ir.BufferAtomicOr(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicXor32:
        return replace(ir.BufferAtomicXor(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::SharedAtomicCmpSwap32:
        return replace(
            ir.BufferAtomicCmpSwap(handle, element(2), inst.Arg(1), inst.Arg(2), no_flags));
    case Opcode::SharedAtomicExchange32:
        return replace(ir.BufferAtomicSwap(handle, element(2), inst.Arg(1), no_flags));
    case Opcode::DataAppend:
    case Opcode::DataConsume: {
        // Must run before replace: it finds the lane offset through the uses of this instruction,
        // which replace then hands to the new atomic. Operand 0 is passed on without a shift,
        // since here it already serves as an element index.
        RemoveAppendBufferLaneOffset(inst);
        const IR::U32 one = ir.Imm32(1u);
        return replace(op == Opcode::DataAppend
                           ? ir.BufferAtomicIAdd(handle, inst.Arg(0), one, no_flags)
                           : ir.BufferAtomicISub(handle, inst.Arg(0), one, no_flags));
    }
    default:
        RefuseGuestData("{} of the global data share has no buffer form", op);
    }
}

} // namespace

u16 SharpLocationFromSource(const IR::Inst& source) {
    if (source.GetOpcode() == Opcode::GetUserData) {
        // User-data register r is dword r of the flat buffer, register 0 included.
        return static_cast<u16>(static_cast<u32>(source.Arg(0).ScalarReg()));
    }
    const u16 offset = GetFlatbufOffset(source);
    // Zero stands for a source without a slot. That reading works because register 0, whose
    // location really is dword 0, has returned above.
    if (offset == 0) {
        LOG_WARNING("Render.Recompiler", "Sharp source was not flatenned");
        return NoDwordOffset;
    }
    return offset;
}

namespace {

// An equal entry takes the new record's uses; otherwise the record is appended.
template <typename List, typename T>
u32 AddOrMerge(List& list, const T& record) {
    // A search from the front, with new records put at the end: indices already written into
    // instructions stay valid while the list grows.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].IsSameResource(record)) {
            list[i].MergeUse(record);
            return static_cast<u32>(i);
        }
    }
    list.push_back(record);
    return static_cast<u32>(list.size() - 1);
}

} // namespace

u32 Descriptors::Add(const BufferResource& buffer) {
    return AddOrMerge(info.buffers, buffer);
}

u32 Descriptors::Add(const ImageResource& image) {
    return AddOrMerge(info.images, image);
}

u32 Descriptors::Add(const SamplerResource& sampler) {
    // Samplers are equal only in every field.
    const auto same = [&](const SamplerResource& entry) {
        // Nothing needs merging on a hit, as a record equal in every byte adds no new use.
        return std::memcmp(&entry, &sampler, sizeof(SamplerResource)) == 0;
    };
    const auto it = std::find_if(info.samplers.begin(), info.samplers.end(), same);
    if (it != info.samplers.end()) {
        return static_cast<u32>(it - info.samplers.begin());
    }
    info.samplers.push_back(sampler);
    return static_cast<u32>(info.samplers.size() - 1);
}

IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const Opcode op = inst.GetOpcode();
    // A data format given by the instruction takes precedence over the descriptor's; zero means it
    // gives none.
    u32 format = flags.dfmt != 0 ? flags.dfmt : static_cast<u32>(buffer.data_format());
    // Formats 7 and 8 are treated as 6 and 9, which the switch below lists among the formats with
    // 4-byte elements.
    format = format == 7 ? 6 : format == 8 ? 9 : format;

    // Element size as a shift; byte-addressed accesses keep their byte address.
    u32 shift = static_cast<u32>(std::countr_zero(ElementBytes(op)));
    if (op == Opcode::ReadConstBuffer) {
        // ElementBytes gives 4 for this opcode, but its address stays in bytes.
        shift = 0;
    } else if (op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32) {
        switch (format) {
        case 4: case 5: case 6: case 9: case 10: case 11: case 12: case 13: case 14:
            shift = 2;
            break;
        case 2: case 3:
            shift = 1;
            break;
        default:
            shift = 0;
            break;
        }
    }
    const bool byte_address = shift == 0;
    const u32 element_size = 1u << shift;

    const IR::U32 vindex = IR::GetBufferAddressComponent(&inst, IR::BufferAddressComponent::VectorIndex);
    const IR::U32 voffset = IR::GetBufferAddressComponent(&inst, IR::BufferAddressComponent::VectorOffset);
    const IR::U32 soffset = IR::GetBufferAddressComponent(&inst, IR::BufferAddressComponent::ScalarOffset);
    const u32 inst_offset = flags.offset;
    const auto add = [&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.IAdd(a, b)}; };
    const auto mul = [&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.IMul(a, b)}; };
    const auto shl = [&](const IR::U32& a, u32 n) {
        return IR::U32{ir.ShiftLeftLogical(a, ir.Imm32(n))};
    };
    const auto shr = [&](const IR::U32& a, u32 n) {
        return IR::U32{ir.ShiftRightLogical(a, ir.Imm32(n))};
    };

    // One multiply-add when the address is an element of a plain strided array.
    if (flags.idxen && !flags.offen && soffset.IsImmediate() && !buffer.swizzle_enable() &&
        !buffer.add_tid_enable() && stride % element_size == 0 &&
        (soffset.U32() + inst_offset) % element_size == 0) {
        return add(mul(vindex, ir.Imm32(stride >> shift)),
                   ir.Imm32((soffset.U32() + inst_offset) >> shift));
    }

    // Without idxen the index starts at zero, but the lane ID may still be added to it.
    IR::U32 index = flags.idxen ? vindex : ir.Imm32(0u);
    if (buffer.add_tid_enable()) {
        REFUSE_UNLESS(info.sw_stage == SwStage::Compute,
                      "Thread ID buffer addressing is not supported outside of compute.");
        index = add(index, ir.LaneId());
    }
    IR::U32 offset = add(ir.Imm32(inst_offset), soffset);
    if (flags.offen) {
        offset = add(offset, voffset);
    }
    IR::U32 address;
    if (!buffer.swizzle_enable()) {
        // The sum is built in bytes and scaled at the end, so parts that are not whole elements by
        // themselves can still add up to one.
        address = add(mul(index, ir.Imm32(stride)), offset);
    } else {
        // Records interleaved in groups of index_stride, element by element.
        const u32 index_stride_shift = 3 + buffer.index_stride();
        const u32 swizzle_element_shift = 1 + buffer.element_size();
        const u32 swizzle_element_size = 1u << swizzle_element_shift;
        const IR::U32 index_msb = shr(index, index_stride_shift);
        const IR::U32 index_lsb =
            IR::U32{ir.BitwiseAnd(index, ir.Imm32((1u << index_stride_shift) - 1))};
        const IR::U32 offset_msb =
            IR::U32{ir.BitwiseAnd(offset, ir.Imm32(~(swizzle_element_size - 1)))};
        const IR::U32 offset_lsb =
            IR::U32{ir.BitwiseAnd(offset, ir.Imm32(swizzle_element_size - 1))};
        // Take stride 16, groups of 8, 4-byte elements, index 9 and offset 4. The index splits
        // into group 1 and place 1, the offset into 4 and 0. The record value is 1 * 16 + 4 = 20,
        // and the address is 20 * 8 + 1 * 4 + 0 = 164: group start 128, second element row 32,
        // second record 4.
        const IR::U32 record = add(mul(index_msb, ir.Imm32(stride)), offset_msb);
        address = add(add(shl(record, index_stride_shift), shl(index_lsb, swizzle_element_shift)),
                      offset_lsb);
    }
    return byte_address ? address : shr(address, shift);
}

void PatchBufferArgs(IR::Inst& inst, Info& info) {
    const u32 index = inst.Arg(0).U32();
    // The entry's descriptor is read at compile time, so its stride and swizzle settings become
    // constants in the emitted address code.
    const AmdGpu::Buffer buffer = info.buffers[index].GetSharp(info);
    if (inst.GetOpcode() == Opcode::ReadConstBuffer) {
        return;
    }
    IR::IREmitter ir{inst};
    // The address is computed in full before operand 1 is overwritten with it.
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, buffer, buffer.stride()));
}

void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& discovered,
                          const Profile& profile) {
    Descriptors descriptors{info};
    for (const ResourceDiscovery& record : discovered) {
        if (IsBufferInstruction(*record.inst)) {
            BindBuffer(descriptors, record, profile);
        } else if (IsImageInstruction(*record.inst)) {
            BindImage(descriptors, info, record, profile);
        }
    }
    // Binding is finished for every record by now, so the merged entries carry the uses of the
    // instructions that share them.
    for (const ResourceDiscovery& record : discovered) {
        IR::Inst& inst = *record.inst;
        // An instruction emptied earlier has no operands left to patch.
        if (inst.GetOpcode() == Opcode::Void) {
            continue;
        }
        if (IsBufferInstruction(inst)) {
            PatchBufferArgs(inst, info);
        } else if (IsImageInstruction(inst)) {
            PatchImageArgs(inst, info);
        } else {
            // Whatever is neither a buffer nor an image instruction is taken for a data share
            // access; an opcode without a case there is refused. This may still append to the
            // buffer list, behind the guest buffers bound above.
            PatchDataRingAccess(inst, info, descriptors);
        }
    }
}

} // namespace Shader::Optimization
