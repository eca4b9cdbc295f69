/*
 * Walks the program's instructions and records, for buffer, image and data-ring accesses, the IR
 * values that supply each descriptor dword. A handle's operands are copied into a SharpReference,
 * then small matchers look for known edits made in registers; a match puts the value from before
 * the edit back into the reference and notes the pattern. Marking comes last, because it refuses
 * computed producers such as an OR or a select, and a recognised edit has to be peeled off before
 * that check. The IR keeps its shape: the pass changes only the flags of ReadConstBuffer sources.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"
#include "shader_recompiler/ir/passes/resource_discovery.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using IR::Value;

// Bit of a ReadConstBuffer's flags word that marks it as a source of descriptor dwords.
constexpr u64 SharpSourceBit = u64{1} << 24;


// Immediates compare by their low 32 bits.
u32 ImmBits(const Value& value) {
    // A value that is not an immediate also yields 0, so callers test IsImm first wherever 0 could
    // be mistaken for a real constant.
    return static_cast<u32>(ImmediateBits(value).value_or(0));
}

bool IsImm(const Value& value) {
    return ImmediateBits(value).has_value();
}

bool IsImm(const Value& value, u32 bits) {
    return IsImm(value) && ImmBits(value) == bits;
}

// Appends the operands of `producer` to `sharp`; a descriptor never has more than eight dwords.
void AppendSources(SharpReference& sharp, const IR::Inst& producer) {
    const size_t count = producer.NumArgs();
    // The check precedes the copy, so a descriptor that is too long throws before anything is
    // written past the array: 4 dwords held plus 8 more gives 12, above 8.
    if (sharp.count + count > MaxSharpDwords) {
        throw std::runtime_error(fmt::format(
            "A resource descriptor built from {} values does not fit a descriptor's {} dwords",
            sharp.count + count, MaxSharpDwords));
    }
    for (size_t i = 0; i < count; ++i) {
        sharp.values[sharp.count++] = producer.Arg(i);
    }
}

IR::Inst* Producer(const Value& value) {
    REFUSE_UNLESS(value.IsInstRef(), "Resource operand is not produced by an instruction");
    return value.Inst();
}

} // namespace

bool IsBufferInstruction(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    // These range tests rely on the order of the Opcode enumerators. An opcode inserted between
    // the bounds is taken for a buffer access, and one placed outside them is missed.
    return (op >= Opcode::LoadBufferU8 && op <= Opcode::LoadBufferFormatF32) ||
           op == Opcode::ReadConstBuffer ||
           (op >= Opcode::StoreBufferU8 && op <= Opcode::BufferAtomicFCmpSwap32);
}

bool IsImageInstruction(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
    case Opcode::ImageRead:
    case Opcode::ImageWrite:
        return true;
    default:
        return inst.GetOpcode() >= Opcode::ImageAtomicIAdd32 &&
               inst.GetOpcode() <= Opcode::ImageAtomicCmpSwap32;
    }
}

bool IsDataRingInstruction(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        return true;
    }
    // Bit 0 of a shared access's flags sends it to the global data share.
    return IsSharedMemoryAccess(op) && (inst.Flags() & 1) != 0;
}

IR::Inst* FindSharpSource(IR::Inst* inst) {
    const Opcode op = inst->GetOpcode();
    // A descriptor the shader computes (an offset added, a minimum taken) is not one the host can
    // bind.
    REFUSE_UNLESS(op == Opcode::ReadConst || op == Opcode::ReadConstBuffer ||
                      op == Opcode::GetUserData,
                  "Descriptor dword produced by {}", op);
    return inst;
}

void MarkReadConstBufferSharpSources(const SharpReference& sharp) {
    for (u32 i = 0; i < sharp.count; ++i) {
        const Value& value = sharp.values[i];
        if (!value.IsInstRef()) {
            continue;
        }
        // The check covers every instruction source, including kinds that receive no mark, so an
        // edit no matcher recognised stops here.
        IR::Inst* source = FindSharpSource(value.Inst());
        if (source->GetOpcode() == Opcode::ReadConstBuffer) {
            // OR-ing keeps the other flag bits and makes a second marking harmless when several
            // dwords or descriptors share one source.
            source->SetFlags(source->Flags() | SharpSourceBit);
        }
    }
}

SharpMatch CheckStridePatchPattern(const Value& dword1) {
    // The constant is accepted only as the second operand. BitwiseOr32(x, 0x100000) gives value x
    // and or_bits 0x100000.
    if (IsInstOf(dword1, Opcode::BitwiseOr32) && IsImm(dword1.Inst()->Arg(1))) {
        return {dword1.Inst()->Arg(0), ImmBits(dword1.Inst()->Arg(1)), {}, true};
    }
    return {dword1};
}

SharpMatch CheckInlineCbufPattern(const Value& dword0) {
    if (!IsInstOf(dword0, Opcode::IAdd32)) {
        return {dword0};
    }
    const IR::Inst* add = dword0.Inst();
    const bool first_is_inst = add->Arg(0).IsInstRef();
    // Equal answers mean two instructions or two immediates; the pattern needs one of each, in
    // either order.
    if (first_is_inst == add->Arg(1).IsInstRef()) {
        return {dword0};
    }
    const Value pc = add->Arg(first_is_inst ? 0 : 1);
    const Value offset = add->Arg(first_is_inst ? 1 : 0);
    if (!IsInstOf(pc, Opcode::GetPcLo) || !IsImm(pc.Inst()->Arg(0)) || !IsImm(offset)) {
        return {dword0};
    }
    // The sum wraps at 32 bits, so a negative offset works: a GetPcLo operand of 0x100 plus
    // 0xFFFFFFF0 gives 0xF0.
    return {Value{ImmBits(pc.Inst()->Arg(0)) + ImmBits(offset)}, 0, {}, true};
}

CubeMatch CheckCubeTo2DArrayPattern(const Value& dword3, const Value& dword4) {
    // Both dwords must match or neither is replaced; a half match returns the inputs untouched.
    const CubeMatch none{dword3, dword4, false};
    // dword 3: the type field (bits 28 to 31) replaced by 13, a 2D array.
    if (!IsInstOf(dword3, Opcode::BitwiseOr32) || !IsImm(dword3.Inst()->Arg(0), 0xD0000000)) {
        return none;
    }
    const Value type_cleared = dword3.Inst()->Arg(1);
    if (!IsInstOf(type_cleared, Opcode::BitwiseAnd32) ||
        !IsImm(type_cleared.Inst()->Arg(1), 0x0FFFFFFF)) {
        return none;
    }
    // dword 4: the depth field (bits 0 to 12) replaced by a computed layer count.
    if (!IsInstOf(dword4, Opcode::BitwiseOr32) || !dword4.Inst()->Arg(0).IsInstRef()) {
        return none;
    }
    const Value depth_cleared = dword4.Inst()->Arg(1);
    if (!IsInstOf(depth_cleared, Opcode::BitwiseAnd32) ||
        !IsImm(depth_cleared.Inst()->Arg(1), 0xFFFFE000)) {
        return none;
    }
    // Returns the dwords as they were before masking. The computed layer count is dropped from the
    // sources.
    return {type_cleared.Inst()->Arg(0), depth_cleared.Inst()->Arg(0), true};
}

// Recognises a select that takes the masked dword when bits 12 to 19 of some value are 0, and the
// unmasked dword otherwise. The mask 0xFFFFF1FF clears bits 9 to 11.
SharpMatch CheckDisableAnisoLod0Pattern(const Value& dword0) {
    if (!IsInstOf(dword0, Opcode::SelectU32)) {
        return {dword0};
    }
    const IR::Inst* select = dword0.Inst();
    const Value cond = select->Arg(0);
    const Value edited = select->Arg(1);
    const Value original = select->Arg(2);
    if (!cond.IsInstRef() || !edited.IsInstRef() || !original.IsInstRef()) {
        return {dword0};
    }
    if (!IsInstOf(cond, Opcode::IEqual32) || !IsImm(cond.Inst()->Arg(1), 0)) {
        return {dword0};
    }
    const Value field = cond.Inst()->Arg(0);
    // This runs before the bit-field test, so a phi in either place is refused outright and not
    // reported as a plain mismatch.
    REFUSE_UNLESS(!field.IsPhi() && !original.IsPhi(), "Sampler LOD test merges values in a phi");
    if (!IsInstOf(field, Opcode::BitFieldUExtract) || !IsImm(field.Inst()->Arg(1), 12) ||
        !IsImm(field.Inst()->Arg(2), 8)) {
        return {dword0};
    }
    if (!IsInstOf(edited, Opcode::BitwiseAnd32) || !IsImm(edited.Inst()->Arg(1), 0xFFFFF1FF)) {
        return {dword0};
    }
    return {original, 0, field.Inst()->Arg(0), true};
}

SharpMatch CheckForceClampToWrapPattern(const Value& dword0) {
    // The mask clears bits 0 to 8, three fields of three bits, and is expected as the first
    // operand.
    if (IsInstOf(dword0, Opcode::BitwiseAnd32) && IsImm(dword0.Inst()->Arg(0), 0xFFFFFE00)) {
        return {dword0.Inst()->Arg(1), 0, {}, true};
    }
    return {dword0};
}

SharpMatch CheckForceClampToLastTexelPattern(const Value& dword0) {
    // 0x12 is 2 in bits 0 to 2 and 2 in bits 3 to 5, leaving bits 6 to 8 zero. The OR counts only
    // on top of the mask that clears all three fields, hence the reuse of the wrap matcher.
    if (!IsInstOf(dword0, Opcode::BitwiseOr32) || !IsImm(dword0.Inst()->Arg(0), 0x12)) {
        return {dword0};
    }
    const SharpMatch cleared = CheckForceClampToWrapPattern(dword0.Inst()->Arg(1));
    return cleared.matched ? cleared : SharpMatch{dword0};
}

SharpMatch CheckClearAnisoRatioAndThresholdPattern(const Value& dword0) {
    // Clears bits 9 to 11 and 16 to 18; here the mask is the second operand.
    if (IsInstOf(dword0, Opcode::BitwiseAnd32) && IsImm(dword0.Inst()->Arg(1), 0xFFF8F1FF)) {
        return {dword0.Inst()->Arg(0), 0, {}, true};
    }
    return {dword0};
}

void DiscoverBufferSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveryList& list) {
    const IR::Inst* handle = Producer(inst.Arg(0));
    list.push_back(ResourceDiscovery{&inst, {}, {}});
    // The reference points into the list, so nothing may be appended to the list while it is in
    // use.
    SharpReference& sharp = list.back().sharp;
    AppendSources(sharp, *handle);
    // A scalar descriptor moved through a lane read is still the same descriptor.
    for (u32 i = 0; i < sharp.count; ++i) {
        // Strips one level of lane read. It must precede the matchers and the marking, as a lane
        // read is not an accepted source.
        if (IsInstOf(sharp.values[i], Opcode::ReadFirstLane) ||
            IsInstOf(sharp.values[i], Opcode::ReadLane)) {
            sharp.values[i] = sharp.values[i].Inst()->Arg(0);
        }
    }
    if (const SharpMatch inline_cbuf = CheckInlineCbufPattern(sharp.values[0]); inline_cbuf.matched) {
        sharp.pattern = SharpPattern::InlineCbuf;
        sharp.values[0] = inline_cbuf.value;
        // Dword 0 now holds an offset into the code, so the computed upper part no longer applies.
        // An immediate here is also skipped by the marking.
        sharp.values[1] = Value{u32{0}};
    } else if (sharp.count > 1) {
        if (const SharpMatch stride = CheckStridePatchPattern(handle->Arg(1)); stride.matched) {
            sharp.pattern = SharpPattern::StridePatch;
            sharp.or_bits = stride.or_bits;
            sharp.values[1] = stride.value;
        }
    }
    MarkReadConstBufferSharpSources(sharp);
}

void DiscoverImageSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveryList& list) {
    const Value handle = inst.Arg(0);
    REFUSE_UNLESS(IsInstOf(handle, Opcode::ImageHandle), "{} takes no image handle",
                  inst.GetOpcode());
    list.push_back(ResourceDiscovery{&inst, {}, {}});
    ResourceDiscovery& record = list.back();
    SharpReference& sharp = record.sharp;
    AppendSources(sharp, *Producer(handle.Inst()->Arg(0)));
    // When the second half is not an instruction, the descriptor keeps only the dwords of the
    // first half.
    if (const Value high = handle.Inst()->Arg(1); high.IsInstRef()) {
        AppendSources(sharp, *high.Inst());
    }
    if (const CubeMatch cube = CheckCubeTo2DArrayPattern(sharp.values[3], sharp.values[4]);
        cube.matched) {
        sharp.pattern = SharpPattern::CubeTo2DArray;
        sharp.values[3] = cube.dword3;
        sharp.values[4] = cube.dword4;
    }
    MarkReadConstBufferSharpSources(sharp);

    if (inst.GetOpcode() != Opcode::ImageSampleRaw) {
        // Other image instructions leave sampler_sharp with a count of 0.
        return;
    }
    SharpReference& sampler = record.sampler_sharp;
    AppendSources(sampler, *Producer(inst.Arg(1)));
    // The first sampler edit that matches wins.
    constexpr std::pair<SharpMatch (*)(const Value&), SharpPattern> sampler_edits[]{
        {CheckDisableAnisoLod0Pattern, SharpPattern::DisableAnisoLod0},
        {CheckForceClampToWrapPattern, SharpPattern::ForceClampToWrap},
        {CheckForceClampToLastTexelPattern, SharpPattern::ForceClampToLastTexel},
        {CheckClearAnisoRatioAndThresholdPattern, SharpPattern::ClearAnisoRatioAndThreshold},
    };
    // Only one edit is peeled off. A second one nested beneath it stays a computed value, which
    // the marking below refuses.
    for (const auto& [check, pattern] : sampler_edits) {
        if (const SharpMatch edit = check(sampler.values[0]); edit.matched) {
            sampler.pattern = pattern;
            sampler.values[0] = edit.value;
            sampler.lod_source = edit.lod_source;
            break;
        }
    }
    MarkReadConstBufferSharpSources(sampler);
}

// Records hold pointers to instructions, so those must outlive the list.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile&) {
    ResourceDiscoveryList list;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (IsBufferInstruction(inst)) {
                DiscoverBufferSharp(*block, inst, list);
            } else if (IsImageInstruction(inst)) {
                DiscoverImageSharp(*block, inst, list);
            } else if (IsDataRingInstruction(inst)) {
                // Data-ring accesses are recorded with no sources; both references keep a count of
                // 0.
                list.push_back(ResourceDiscovery{&inst, {}, {}});
            }
        }
    }
    return list;
}

} // namespace Shader::Optimization
