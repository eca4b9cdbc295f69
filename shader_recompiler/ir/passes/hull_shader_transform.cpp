// The console's tessellation stages exchange control points and patch constants through LDS at
// addresses computed from a small buffer of tessellation constants, and the hull shader writes its
// tessellation factors into a buffer. The host has per-control-point attributes, patch values and
// tessellation levels instead: these passes read the constants at compile time, find out which
// region every LDS address lies in, and turn each access into the matching attribute operation.
#include <array>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"
#include "shader_recompiler/ir/passes/pattern_matching.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;
namespace P = Optimiation::PatternMatching;

// The region an LDS address lies in, as the tag TessellationPreprocess adds to its flags.
enum RegionKind : u32 {
    // An access keeps tag 0 when no walk from constant word 2, 3 or 5 reaches its address, so
    // input control points are what is left over, not something detected.
    InputControlPoints = 0,
    OutputControlPoints = 1,
    PatchConstants = 2,
};

// Tessellation constant words with a meaning for the passes.
constexpr u32 InputStrideWord = 0;
constexpr u32 OutputStrideWord = 1;
// Bounds the index into the constants' words; ResolveConstantReads refuses a read at or past it.
constexpr u32 NumConstantWords = 9;

bool IsLdsRead(Opcode op) {
    return op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64;
}

bool IsLdsWrite(Opcode op) {
    return op == Opcode::WriteSharedU32 || op == Opcode::WriteSharedU64;
}

bool IsLdsAccess(Opcode op) {
    return IsLdsRead(op) || IsLdsWrite(op);
}

bool IsU32Immediate(const Value& value) {
    return value.Tag() == IR::Type::U32;
}

// Where the V# of the tessellation constants lies: the dword offset in the user data (pointer
// register UserDataInline) or in the table a user-data register pair points at.
struct TessConstantLocation {
    // Signed because Info holds a negative offset until TessellationPreprocess has recorded a
    // location.
    s32 dword_offset;
    // UserDataInline, or the number of the first register of the pair holding the table's address.
    // Comparing both fields keeps an inline offset of 8 apart from offset 8 in a table.
    u32 ptr_base;

    bool operator==(const TessConstantLocation&) const = default;
};

// Writes `reg` only when it returns true; callers must not use it otherwise.
bool IsOfUserData(const Value& value, u32& reg) {
    if (!value.IsInstRef() || value.Inst()->GetOpcode() != Opcode::GetUserData ||
        value.Inst()->Arg(0).Tag() != IR::Type::ScalarReg) {
        return false;
    }
    reg = static_cast<u32>(value.Inst()->Arg(0).ScalarReg());
    return true;
}

// Judges the V# by its first dword alone: either a user-data register, or a ReadConst at an
// immediate offset from a pointer whose low half is a user-data register. Any other origin gives
// nullopt, which compares unequal to every location.
std::optional<TessConstantLocation> FindTessConstantSharp(const Inst& read) {
    const Value sharp = read.Arg(0);
    if (!sharp.IsInstRef() || sharp.Inst()->GetOpcode() != Opcode::CompositeConstructU32x4) {
        return std::nullopt;
    }
    const Value first = sharp.Inst()->Arg(0);
    u32 reg;
    if (IsOfUserData(first, reg)) {
        return TessConstantLocation{static_cast<s32>(reg), UserDataInline};
    }
    if (!first.IsInstRef() || first.Inst()->GetOpcode() != Opcode::ReadConst) {
        return std::nullopt;
    }
    const Value table = first.Inst()->Arg(0);
    const Value offset = first.Inst()->Arg(1);
    if (!table.IsInstRef() || table.Inst()->GetOpcode() != Opcode::CompositeConstructU32x2 ||
        !IsOfUserData(table.Inst()->Arg(0), reg) || !IsU32Immediate(offset)) {
        return std::nullopt;
    }
    return TessConstantLocation{static_cast<s32>(offset.U32()), reg};
}

// The first constant-buffer read among the producers of `address`, breadth first.
const Inst* FindConstantReadBehind(const Inst* address) {
    std::deque<const Inst*> queue{address};
    // Instructions are marked when queued, not when taken out, so each enters once and a loop
    // through a phi ends.
    std::unordered_set<const Inst*> queued{address};
    while (!queue.empty()) {
        const Inst* const inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            return inst;
        }
        // Operands are queued last to first, so between two reads at the same depth the one behind
        // the later operand is found first.
        for (std::size_t i = inst->NumArgs(); i-- > 0;) {
            const Value arg = inst->Arg(i);
            if (arg.IsInstRef() && queued.insert(arg.Inst()).second) {
                queue.push_back(arg.Inst());
            }
        }
    }
    return nullptr;
}

// Adds the region kind of one constant read to the tag of every LDS access whose address uses the
// read. An address that reaches a phi through different operands in different walks could lie in
// either region: it is ambiguous. Phis are remembered across walks; other instructions are walked
// once per walk and ambiguity, so shared subexpressions cost nothing extra.
class TessConstantUseWalker {
public:
    // Must run while the read still has its users, that is, before its uses are replaced by a
    // constant. An explicit stack stands in for recursion, so long use chains cannot exhaust the
    // call stack.
    void WalkUsersOfTessConstant(Inst& read, u32 kind) {
        std::vector<Pending> pending;
        for (const IR::Use& use : read.Uses()) {
            pending.push_back({use, false});
        }
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            WalkUsersOfTessConstantHelper(next.use, kind, next.ambiguous, pending);
        }
        // A new number makes the marks of earlier walks stale without clearing the maps.
        ++walk;
    }

private:
    struct Pending {
        IR::Use use;
        bool ambiguous;
    };
    struct PhiVisit {
        u32 walk;
        u16 operand;
    };

    void WalkUsersOfTessConstantHelper(const IR::Use& use, u32 kind, bool ambiguous,
                                       std::vector<Pending>& pending) {
        Inst& user = *use.user;
        // The walk ends at an LDS access: its address takes the region; a written value reached
        // through the data leads nowhere, and must not count as the access's visit.
        if (IsLdsAccess(user.GetOpcode())) {
            // Operand 0 is the address. For a write, operand 1 is the stored value, and a constant
            // that only feeds it says nothing about the region.
            if (use.operand != 0) {
                return;
            }
            REFUSE_UNLESS(!ambiguous, "LDS instruction {} accesses ambiguous attribute type",
                          user.GetOpcode());
            // The tag is a sum, so one walk may add to an access only once. If an address used the
            // same word-2 read twice, a second addition would turn 1 (output control points) into
            // 2 (patch constants).
            if (FirstVisit(user, false)) {
                user.SetFlags(user.Flags() + kind);
            }
            return;
        }
        if (user.GetOpcode() == Opcode::Phi) {
            // The entry keeps the operand of the first walk that reached the phi. If one read
            // arrives through operand 0 and a later read through operand 1, the second walk
            // carries on as ambiguous, and is refused if it gets to an LDS address.
            const auto [it, inserted] =
                phis.try_emplace(&user, PhiVisit{walk, static_cast<u16>(use.operand)});
            if (!inserted) {
                // Reached again within the same walk, for example around a loop: its users are
                // already pending or done.
                if (it->second.walk == walk) {
                    return;
                }
                ASSERT(it->second.walk < walk);
                it->second.walk = walk;
                ambiguous = ambiguous || it->second.operand != use.operand;
            }
        } else if (!FirstVisit(user, ambiguous)) {
            return;
        }
        for (const IR::Use& next : user.Uses()) {
            pending.push_back({next, ambiguous});
        }
    }

    // A missing entry starts as 0 and walks count from 1, so an instruction never seen before
    // always passes.
    bool FirstVisit(const Inst& inst, bool ambiguous) {
        u32& last = walked[ambiguous ? 1 : 0][&inst];
        if (last == walk) {
            return false;
        }
        last = walk;
        return true;
    }

    std::unordered_map<const Inst*, PhiVisit> phis;
    // Index 0 holds visits on unambiguous paths, index 1 those on ambiguous ones. They are
    // separate so that an earlier unambiguous visit does not stop an ambiguous path from reaching
    // an LDS access.
    std::unordered_map<const Inst*, u32> walked[2];
    u32 walk = 1;
};

// True when constant word 3 is 0, input and output strides match and the shader has one output
// control point. The first three values are filled in by TessellationPreprocess, so asking earlier
// gives no valid answer.
bool IsPassThrough(const TessControlSwInfo& tcs) {
    return tcs.tess_constant_3 == 0 && tcs.tess_constant_0 == tcs.tess_constant_1 &&
           tcs.num_output_cp == 1;
}

// Turns the summed tag into a region. It relies on ResolveConstantReads having walked every
// constant read of the program first.
u32 GetAttributeRegionKind(const Inst& inst, const Info& info, const RuntimeInfo& runtime_info) {
    const u64 tag = inst.Flags();
    if (tag == 0) {
        return InputControlPoints;
    }
    // Tags from different reads add up: an address built from both an output base (1) and the
    // patch constant base (2) carries 3 and is refused.
    REFUSE_UNLESS(tag <= PatchConstants, "LDS instruction {} addresses more than one region",
                  inst.GetOpcode());
    // In pass-through form CopyInputControlPoint supplies the output control points, so what the
    // shader itself addresses as output becomes patch constants. Tag 0 has already returned above,
    // so reads of input control points still work.
    if (info.sw_stage == SwStage::TessellationControl && IsPassThrough(runtime_info.sw_info.tcs)) {
        REFUSE_UNLESS(tag == 1, "a pass-through hull stage accesses LDS outside its outputs");
        return PatchConstants;
    }
    return static_cast<u32>(tag);
}

// A multiple of the stride contributes nothing to an address modulo the stride.
bool IsDivisibleByStride(const Value& value, u32 stride) {
    std::vector<Value> pending{value};
    std::unordered_set<const Inst*> seen;
    while (!pending.empty()) {
        const Value v = pending.back();
        pending.pop_back();
        if (IsU32Immediate(v)) {
            if (v.U32() == stride) {
                return true;
            }
            continue;
        }
        if (!v.IsInstRef() || !seen.insert(v.Inst()).second) {
            continue;
        }
        const Inst& inst = *v.Inst();
        switch (inst.GetOpcode()) {
        case Opcode::BitFieldUExtract:
        case Opcode::BitFieldSExtract:
            // An extract of the low 24 bits is looked through as if it left its operand's value
            // unchanged; extracts of other ranges end the search on that path.
            if (P::MatchU32{0}.Match(inst.Arg(1)) && P::MatchU32{24}.Match(inst.Arg(2))) {
                pending.push_back(inst.Arg(0));
            }
            break;
        case Opcode::IMul32:
            pending.push_back(inst.Arg(0));
            pending.push_back(inst.Arg(1));
            break;
        default:
            break;
        }
    }
    return false;
}

using Addends = boost::container::small_vector<IR::U32, 8>;

// Splits a sum into its addends in order, dropping multiples of the stride; true when one was
// dropped. A sum whose parts share a subsum is kept whole: expanding it would repeat the shared
// terms once per path.
bool TryOptimizeAddendInModulo(const IR::U32& value, u32 stride, Addends& kept) {
    std::vector<IR::U32> pending{value};
    std::unordered_set<const Inst*> sums;
    bool dropped = false;
    while (!pending.empty()) {
        const IR::U32 v = pending.back();
        pending.pop_back();
        if (v.IsInstRef() && v.Inst()->GetOpcode() == Opcode::IAdd32) {
            // Returning false here leaves `kept` partly filled, so a caller may use it only when
            // the result is true.
            if (!sums.insert(v.Inst()).second) {
                return false;
            }
            // The second operand goes on the stack first so that the first is taken off first,
            // which keeps the addends in their original order.
            pending.push_back(IR::U32{v.Inst()->Arg(1)});
            pending.push_back(IR::U32{v.Inst()->Arg(0)});
        } else if (IsDivisibleByStride(v, stride)) {
            dropped = true;
        } else {
            kept.push_back(v);
        }
    }
    return dropped;
}

// Gives an address with the same remainder modulo the stride, not the same address. With stride
// 48, `cp * 48 + 20` becomes `0 + 20`, and the control-point index no longer takes part in
// choosing the attribute.
IR::U32 TryOptimizeAddressModulo(const IR::U32& address, u32 stride, IR::IREmitter& ir) {
    Addends kept;
    if (!TryOptimizeAddendInModulo(address, stride, kept)) {
        return address;
    }
    // If every addend was a multiple of the stride, the result is this immediate 0.
    IR::U32 rebuilt = ir.Imm32(0u);
    for (const IR::U32& addend : kept) {
        rebuilt = IR::U32{ir.IAdd(rebuilt, addend)};
    }
    return rebuilt;
}

// A control point's attributes lie `stride` bytes apart, four components of 16 bytes each.
struct ControlPointAddress {
    IR::U32 control_point;
    IR::U32 attribute;
    IR::U32 component;
};

// `dword` is 1 for the second dword of a 64-bit access.
ControlPointAddress DecomposeAddress(IR::IREmitter& ir, IR::U32 address, u32 stride, u32 dword) {
    // Both the division and the modulo below need a stride other than zero, and the value comes
    // from guest memory.
    if (stride == 0) {
        RefuseGuestData("the tessellation constants give a control-point stride of 0");
    }
    // The 4 bytes are added before the split so that they can carry: a 64-bit access at offset 12
    // has its second dword at 16, which is attribute 1, component 0.
    if (dword == 1) {
        address = IR::U32{ir.IAdd(address, ir.Imm32(4u))};
    }
    // The division needs the whole address, since the multiples of the stride that the modulo may
    // drop are what select the control point.
    const IR::U32 control_point = ir.IDiv(address, ir.Imm32(stride));
    const IR::U32 offset = ir.IMod(TryOptimizeAddressModulo(address, stride, ir), ir.Imm32(stride));
    const IR::U32 attribute{ir.ShiftRightLogical(offset, ir.Imm32(4u))};
    const IR::U32 component{
        ir.ShiftRightLogical(ir.BitwiseAnd(offset, ir.Imm32(15u)), ir.Imm32(2u))};
    return {control_point, attribute, component};
}

// A hull shader may read back its own outputs, which takes a different operation from reading its
// inputs; the address splits the same way for both.
IR::F32 ReadTessControlPointAttribute(const IR::U32& address, u32 stride, IR::IREmitter& ir,
                                      u32 dword, bool is_output) {
    const ControlPointAddress at = DecomposeAddress(ir, address, stride, dword);
    if (is_output) {
        return ir.ReadTcsGenericOuputAttribute(at.control_point, at.attribute, at.component);
    }
    return ir.GetTessGenericAttribute(at.control_point, at.attribute, at.component);
}

// Patch values 6 + 4i + c hold generic patch constant i, component c, at byte 16i + 4c.
IR::Patch PatchConstantAt(const Inst& inst, u32 dword) {
    // The result is an enum value picked at compile time, so the address must already be a
    // constant. That depends on TessellationPreprocess replacing the base and the patch number by
    // 0 and folding the sum. Address 20 with `dword` 1 gives 20 / 4 + 1 = 6 past Component0:
    // generic constant 1, component 2.
    const Value address = inst.Arg(0);
    REFUSE_UNLESS(IsU32Immediate(address), "patch addr non imm, inst {}", inst.GetOpcode());
    return static_cast<IR::Patch>(static_cast<u64>(IR::Patch::Component0) + address.U32() / 4 +
                                  dword);
}

// The dwords an LDS access reads or writes.
u32 NumDwords(Opcode op) {
    return op == Opcode::LoadSharedU64 || op == Opcode::WriteSharedU64 ? 2 : 1;
}

// An LDS read is replaced by the dwords `read_dword` returns, as U32 or packed into a U64.
template <typename ReadDword>
void ReplaceLdsRead(Inst& inst, IR::IREmitter& ir, ReadDword&& read_dword) {
    if (NumDwords(inst.GetOpcode()) == 1) {
        inst.ReplaceUsesWith(ir.BitCast<IR::U32, IR::F32>(read_dword(0)));
        return;
    }
    // Dword 0 is the low half of the 64-bit value. WrittenDwords splits in the same order, so a
    // pair written and read back keeps its halves in place.
    const IR::U32 lo = ir.BitCast<IR::U32, IR::F32>(read_dword(0));
    const IR::U32 hi = ir.BitCast<IR::U32, IR::F32>(read_dword(1));
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(lo, hi)));
}

// The dwords an LDS write stores, as F32.
boost::container::small_vector<IR::F32, 2> WrittenDwords(Inst& inst, IR::IREmitter& ir) {
    if (NumDwords(inst.GetOpcode()) == 1) {
        return {ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(1)})};
    }
    const Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
    return {ir.BitCast<IR::F32, IR::U32>(IR::U32{ir.CompositeExtract(words, 0)}),
            ir.BitCast<IR::F32, IR::U32>(IR::U32{ir.CompositeExtract(words, 1)})};
}

// Expects `info` to hold the location TessellationPreprocess found. Reads of other constant
// buffers, including those whose V# cannot be traced, are left alone.
void ResolveConstantReads(IR::Program& program, const TessellationDataConstantBuffer& constants) {
    const Info& info = program.info;
    const TessConstantLocation location{info.tess_consts_dword_offset, info.tess_consts_ptr_base};
    TessConstantUseWalker walker;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::ReadConstBuffer ||
                FindTessConstantSharp(inst) != location) {
                continue;
            }
            const Value index = inst.Arg(1);
            // The word decides between a stride, a region base and neither, so it must be known at
            // compile time.
            REFUSE_UNLESS(IsU32Immediate(index), "Tessellation constant read with dynamic index");
            const u32 word = index.U32();
            REFUSE_UNLESS(word < NumConstantWords, "Tessellation constant word {} read", word);
            switch (word) {
            case InputStrideWord:
                REFUSE_UNLESS(info.sw_stage == SwStage::TessellationControl,
                              "the input stride of the tessellation constants is read outside "
                              "the hull stage");
                inst.ReplaceUsesWith(Value{constants.words[word]});
                break;
            case OutputStrideWord:
                inst.ReplaceUsesWith(Value{constants.words[word]});
                break;
            case 2:
            case 3:
                // Walk first, replace second: replacing the uses takes away the users the walk
                // starts from. The base can then become 0 because the tag now names the region and
                // the remaining address is relative to it.
                walker.WalkUsersOfTessConstant(inst, OutputControlPoints);
                inst.ReplaceUsesWith(Value{u32{0}});
                break;
            case 5:
                walker.WalkUsersOfTessConstant(inst, PatchConstants);
                inst.ReplaceUsesWith(Value{u32{0}});
                break;
            // Words 4, 6, 7 and 8 neither tag an address nor get a compile-time value here; their
            // reads stay as they are.
            default:
                break;
            }
        }
    }
}

// The hull invocation's packed patch number (bits 0-7) and control-point number (bits 8-12).
void ResolveHullInvocationInfo(IR::Program& program, bool pass_through) {
    const auto field = [](u32 offset, u32 count) {
        return P::MakeInstPattern<Opcode::BitFieldUExtract>(
            P::MakeInstPattern<Opcode::GetAttributeU32>(
                P::MatchAttribute{IR::Attribute::PackedHullInvocationInfo}, P::MatchIgnore{}),
            P::MatchU32{offset}, P::MatchU32{count});
    };
    const auto patch_number = field(0, 8);
    const auto control_point_number = field(8, 5);
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            const Value value{&inst};
            // The attribute operations that replace LDS accesses take no patch index, so the
            // patch's share of an address has to vanish; with patch number 0, products with it
            // fold to 0.
            if (patch_number.Match(value)) {
                inst.ReplaceUsesWith(Value{u32{0}});
            } else if (control_point_number.Match(value)) {
                // Pass-through outputs are lowered as patch constants, which need an immediate
                // address. A control-point number of 0 lets the address fold, where InvocationId
                // would keep it dynamic.
                if (pass_through) {
                    inst.ReplaceUsesWith(Value{u32{0}});
                } else {
                    IR::IREmitter ir{inst};
                    inst.ReplaceUsesWith(ir.GetAttributeU32(IR::Attribute::InvocationId, 0));
                }
            }
        }
    }
}

// Tessellation levels by the factor's index in the tess-factor buffer, per domain.
IR::Patch TessFactorPatch(u32 index, u32 tess_type) {
    constexpr std::array<u32, 3> FactorsOfDomain{2, 4, 6}; // isolines, triangles, quads
    // The domain type is checked before it indexes the array. For triangles, indices 0 to 3 pass
    // and 4 is refused.
    REFUSE_UNLESS(tess_type < FactorsOfDomain.size() && index < FactorsOfDomain[tess_type],
                  "tessellation factor {} stored for domain {}", index, tess_type);
    // Triangles have three edges, then the one inner level.
    return tess_type == 1 && index == 3 ? IR::Patch::TessellationLodInteriorU
                                        : static_cast<IR::Patch>(index);
}

// Takes the float behind an existing bit cast instead of casting back and forth.
IR::F32 AsF32(IR::IREmitter& ir, const IR::U32& value) {
    if (value.IsInstRef() && value.Inst()->GetOpcode() == Opcode::BitCastU32F32) {
        return IR::F32{value.Inst()->Arg(0)};
    }
    return ir.BitCast<IR::F32, IR::U32>(value);
}

// A wider construct is accepted too; what matters is that operands 0 to `num_dwords` - 1 exist, as
// the caller reads them directly.
bool IsConstructOfDwords(const Value& value, u32 num_dwords) {
    if (!value.IsInstRef()) {
        return false;
    }
    const Opcode op = value.Inst()->GetOpcode();
    return (op == Opcode::CompositeConstructU32x2 || op == Opcode::CompositeConstructU32x3 ||
            op == Opcode::CompositeConstructU32x4) &&
           value.Inst()->NumArgs() >= num_dwords;
}

// A store of `num_dwords` into the tess-factor buffer sets that many tessellation levels; other
// buffer stores stay.
void LowerTessFactorStore(Inst& inst, u32 num_dwords, const RuntimeInfo& runtime_info) {
    const Value address = inst.Arg(1);
    // This comes before the test for the factor buffer, so it holds for every buffer store this
    // function is given, not only for factor stores.
    REFUSE_UNLESS(address.IsInstRef() &&
                      address.Inst()->GetOpcode() == Opcode::CompositeConstructU32x3,
                  "a tessellation factor store of an address the shader computes");
    const Inst& parts = *address.Inst();
    const auto factors_base = P::MakeInstPattern<Opcode::GetAttributeU32>(
        P::MatchAttribute{IR::Attribute::TessFactorsBufferBase}, P::MatchIgnore{});
    // The third address part tells the buffers apart: only a store based on TessFactorsBufferBase
    // writes tessellation factors.
    if (!factors_base.Match(parts.Arg(2))) {
        return;
    }
    const Value offset = parts.Arg(1);
    REFUSE_UNLESS(P::MatchU32{0}.Match(parts.Arg(0)) && IsU32Immediate(offset),
                  "unhandled pattern in tess factor store");
    // Byte offsets from the address and from the instruction add up to a dword index: 8 + 4 = 12
    // bytes is factor 3, and a two-dword store there sets factors 3 and 4.
    const u32 first = (offset.U32() + inst.Flags<IR::BufferInstInfo>().offset) / 4;
    const Value data = inst.Arg(2);
    REFUSE_UNLESS(num_dwords == 1 || IsConstructOfDwords(data, num_dwords),
                  "tessellation factors stored from a value the shader assembles");
    IR::IREmitter ir{inst};
    for (u32 i = 0; i < num_dwords; ++i) {
        // A one-dword store carries the value itself, the wider ones a construct with one operand
        // per dword.
        const IR::U32 factor{num_dwords == 1 ? data : data.Inst()->Arg(i)};
        ir.SetPatch(TessFactorPatch(first + i, runtime_info.sw_info.tcs.tess_type),
                    AsF32(ir, factor));
    }
    // The levels now carry the data, so the store must not remain.
    inst.Invalidate();
}

void LowerHullLdsRead(Inst& inst, const Info& info, const RuntimeInfo& runtime_info) {
    const u32 kind = GetAttributeRegionKind(inst, info, runtime_info);
    // In pass-through form this also refuses reads of the shader's own outputs, since their region
    // is reported as patch constants.
    REFUSE_UNLESS(kind != PatchConstants, "Unhandled read of patchconst attribute in hull shader");
    const TessControlSwInfo& tcs = runtime_info.sw_info.tcs;
    const bool is_output = kind == OutputControlPoints;
    // Each region has its own stride; splitting an address by the other one would select the wrong
    // control point and attribute.
    const u32 stride = is_output ? tcs.tess_constant_1 : tcs.tess_constant_0;
    const IR::U32 address{inst.Arg(0)};
    IR::IREmitter ir{inst};
    ReplaceLdsRead(inst, ir, [&](u32 dword) {
        return ReadTessControlPointAttribute(address, stride, ir, dword, is_output);
    });
}

void LowerHullLdsWrite(Inst& inst, const Info& info, const RuntimeInfo& runtime_info) {
    const u32 kind = GetAttributeRegionKind(inst, info, runtime_info);
    REFUSE_UNLESS(kind != InputControlPoints, "the hull stage writes its input control points");
    IR::IREmitter ir{inst};
    const auto dwords = WrittenDwords(inst, ir);
    for (u32 dword = 0; dword < dwords.size(); ++dword) {
        if (kind == PatchConstants) {
            ir.SetPatch(PatchConstantAt(inst, dword), dwords[dword]);
            continue;
        }
        const ControlPointAddress at = DecomposeAddress(
            ir, IR::U32{inst.Arg(0)}, runtime_info.sw_info.tcs.tess_constant_1, dword);
        // `at.control_point` is not used: the operation has no such argument, and the write goes
        // to the current invocation's control point.
        ir.SetTcsGenericAttribute(dwords[dword], at.attribute, at.component);
    }
    inst.Invalidate();
}

// In pass-through form each invocation's output control point is its input control point.
void CopyInputControlPoint(IR::Program& program, u32 input_stride) {
    IR::Block& entry = *program.blocks.front();
    // Placed in the entry block, so the copy runs whatever path the shader takes afterwards.
    IR::IREmitter ir{entry, AfterPrologue(entry)};
    const IR::U32 invocation = ir.GetAttributeU32(IR::Attribute::InvocationId, 0);
    // Rounds up so that a partly used last attribute is copied as well: a stride of 40 bytes gives
    // 55 / 16 = 3 attributes.
    const u32 attributes = (input_stride + 15) / 16;
    for (u32 attribute = 0; attribute < attributes; ++attribute) {
        for (u32 comp = 0; comp < 4; ++comp) {
            const IR::F32 value =
                ir.GetTessGenericAttribute(invocation, ir.Imm32(attribute), ir.Imm32(comp));
            ir.SetTcsGenericAttribute(value, ir.Imm32(attribute), ir.Imm32(comp));
        }
    }
}

} // namespace

// Has to run before HullShaderTransform or DomainShaderTransform, which rely on the region tags,
// strides and folded addresses it leaves behind. It traces LDS addresses back to the constants'
// V#, reads the constants from guest memory, then rewrites their uses.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    Info& info = program.info;
    TessellationDataConstantBuffer constants;
    bool found = false;
    for (IR::Block* const block : program.blocks) {
        for (const Inst& inst : *block) {
            if (!IsLdsAccess(inst.GetOpcode()) || !inst.Arg(0).IsInstRef()) {
                continue;
            }
            const Inst* const read = FindConstantReadBehind(inst.Arg(0).Inst());
            if (read == nullptr) {
                continue;
            }
            const std::optional<TessConstantLocation> location = FindTessConstantSharp(*read);
            if (!location) {
                RefuseGuestData("the tessellation constants' V# is not read from user data or a "
                                "table of it");
            }
            // A negative offset means nothing is recorded yet. From then on every location found
            // must equal the recorded one, as a single set of constants is used for the whole
            // program.
            if (info.tess_consts_dword_offset >= 0 &&
                TessConstantLocation{info.tess_consts_dword_offset, info.tess_consts_ptr_base} !=
                    *location) {
                RefuseGuestData("the tessellation constants' V# is read from two places");
            }
            // Stored before the read below, which is given no location of its own and works from
            // `info`.
            info.tess_consts_dword_offset = location->dword_offset;
            info.tess_consts_ptr_base = location->ptr_base;
            if (!info.ReadTessConstantBuffer(constants)) {
                RefuseGuestData("the tessellation constants or their V# lie outside the "
                                "console's memory");
            }
            // The transforms see only the runtime info, not the constants, so the words they need
            // are copied there. The domain stage needs just the output stride.
            if (info.sw_stage == SwStage::TessellationControl) {
                TessControlSwInfo& tcs = runtime_info.sw_info.tcs;
                tcs.tess_constant_1 = constants.words[OutputStrideWord];
                tcs.tess_constant_0 = constants.words[InputStrideWord];
                tcs.tess_constant_3 = constants.words[3];
            } else {
                runtime_info.sw_info.tes.tess_constant_1 = constants.words[OutputStrideWord];
            }
            found = true;
            // Leaves this block only. The search goes on in the next one, so a differing location
            // there is still noticed.
            break;
        }
    }
    // Without the constants, neither strides nor regions are known, so no LDS access could be
    // lowered.
    if (!found) {
        RefuseGuestData("no LDS access of the {} stage reaches the tessellation constants",
                        info.sw_stage == SwStage::TessellationControl ? "hull" : "domain");
    }
    ResolveConstantReads(program, constants);
    if (info.sw_stage == SwStage::TessellationControl) {
        // The pass-through test reads the hull fields set in the loop above, so this cannot move
        // ahead of it.
        ResolveHullInvocationInfo(program, IsPassThrough(runtime_info.sw_info.tcs));
    }
    // Folds the zeros and strides just put in, which is what turns patch-constant addresses into
    // the immediates PatchConstantAt demands.
    ConstantPropagationPass(program.post_order_blocks);
}

// Lowers factor stores and LDS accesses in one sweep over the blocks; the strides in
// `runtime_info` and the tags on the accesses must already be set.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    const Info& info = program.info;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::StoreBufferU32:
                LowerTessFactorStore(inst, 1, runtime_info);
                break;
            case Opcode::StoreBufferU32x2:
                LowerTessFactorStore(inst, 2, runtime_info);
                break;
            case Opcode::StoreBufferU32x3:
                LowerTessFactorStore(inst, 3, runtime_info);
                break;
            case Opcode::StoreBufferU32x4:
                LowerTessFactorStore(inst, 4, runtime_info);
                break;
            case Opcode::LoadSharedU32:
            case Opcode::LoadSharedU64:
                LowerHullLdsRead(inst, info, runtime_info);
                break;
            case Opcode::WriteSharedU32:
            case Opcode::WriteSharedU64:
                LowerHullLdsWrite(inst, info, runtime_info);
                break;
            default:
                break;
            }
        }
    }
    const TessControlSwInfo& tcs = runtime_info.sw_info.tcs;
    // The shader's own output writes went to patch constants in this form, so without the copy no
    // output control point would be written.
    if (IsPassThrough(tcs)) {
        CopyInputControlPoint(program, tcs.tess_constant_0);
    }
}

void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info) {
    // The domain stage reads what the hull stage wrote, so the hull's output stride applies.
    const u32 stride = runtime_info.sw_info.tes.tess_constant_1;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            // Only reads are lowered here; an LDS write in a domain shader is passed over.
            if (!IsLdsRead(inst.GetOpcode())) {
                continue;
            }
            const u32 kind = GetAttributeRegionKind(inst, program.info, runtime_info);
            REFUSE_UNLESS(kind != InputControlPoints,
                          "the domain stage reads input control points from LDS");
            IR::IREmitter ir{inst};
            ReplaceLdsRead(inst, ir, [&](u32 dword) -> IR::F32 {
                if (kind == PatchConstants) {
                    return ir.GetPatch(PatchConstantAt(inst, dword));
                }
                const ControlPointAddress at =
                    DecomposeAddress(ir, IR::U32{inst.Arg(0)}, stride, dword);
                // The hull's output control points are this stage's inputs, hence the same
                // operation the hull shader uses for its own inputs.
                return ir.GetTessGenericAttribute(at.control_point, at.attribute, at.component);
            });
        }
    }
}

} // namespace Shader::Optimization
