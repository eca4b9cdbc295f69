/*
 * Builds IR one instruction at a time: a front end calls these methods, many of which inspect
 * their operands' types, pick an opcode of the right width or signedness and emit it with the
 * operands in the order that opcode defines. Type mistakes stop at the builder, close to the wrong
 * call, through CheckTypes, ByFloatWidth, ByIntWidth and ThrowInvalidType. Details of buffer,
 * texture and shared-memory accesses travel in the instruction's flags rather than as operands.
 * Registers, EXEC and VCC are read and written by instructions of their own, so the order of calls
 * matters.
 */
#include "shader_recompiler/ir/ir_emitter.h"

#include <array>
#include <string>
#include <type_traits>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// Compares the full types, so U32 against F32 stops just as U32 against U64 does. The width
// helpers look at one operand, and this check is what makes their answer hold for the others.
void CheckTypes(const Value& a, const Value& b) {
    if (a.Type() != b.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", a.Type(), b.Type());
    }
}

void CheckTypes(const Value& a, const Value& b, const Value& c) {
    if (a.Type() != b.Type() || a.Type() != c.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, and {}", a.Type(), b.Type(), c.Type());
    }
}

// The opcode for a value of one width. The location defaults to the calling builder's, which is
// what the invalid-type stop reports.
Opcode ByFloatWidth(const Value& value, Opcode op32, Opcode op64,
                    Common::SourceLocation location = Common::SourceLocation::current()) {
    switch (value.Type()) {
    case Type::F32:
        return op32;
    case Type::F64:
        return op64;
    default:
        ThrowInvalidType(value.Type(), location);
    }
}

Opcode ByIntWidth(const Value& value, Opcode op32, Opcode op64,
                  Common::SourceLocation location = Common::SourceLocation::current()) {
    switch (value.Type()) {
    case Type::U32:
        return op32;
    case Type::U64:
        return op64;
    default:
        ThrowInvalidType(value.Type(), location);
    }
}

void CheckScalarReg(ScalarReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
}

void CheckVectorReg(VectorReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_VECTOR_REGS);
}

// Named formats by name; an unnamed code (never produced by the decoders) by number.
std::string FormatName(AmdGpu::NumberFormat format) {
    if (AmdGpu::IsValidNumberFormat(format)) {
        return std::string{AmdGpu::NameOf(format)};
    }
    return fmt::format("{}", static_cast<u32>(format));
}

} // namespace

// Callers rely on this not coming back: their switches return or assign nothing in the default
// case, and op in CompositeShuffle would otherwise be used unset.
void ThrowInvalidType(Type type, Common::SourceLocation location) {
    UNREACHABLE_MSG("Invalid type = {}, functionName = {}, line = {}", type,
                    location.function_name(), location.line());
}

// Immediates

U1 IREmitter::Imm1(bool value) const {
    return U1{Value{value}};
}

U8 IREmitter::Imm8(u8 value) const {
    return U8{Value{value}};
}

U16 IREmitter::Imm16(u16 value) const {
    return U16{Value{value}};
}

// The three Imm32 overloads are told apart by the argument's C++ type, so Imm32(1u) is the integer
// one while Imm32(1.0f) is an F32.
U32 IREmitter::Imm32(u32 value) const {
    return U32{Value{value}};
}

U32 IREmitter::Imm32(s32 value) const {
    // The cast keeps the bit pattern, so -1 becomes 0xFFFFFFFF. The result is an ordinary U32; a
    // signed opcode reads the pattern back as -1.
    return U32{Value{static_cast<u32>(value)}};
}

F32 IREmitter::Imm32(f32 value) const {
    return F32{Value{value}};
}

U64 IREmitter::Imm64(u64 value) const {
    return U64{Value{value}};
}

U64 IREmitter::Imm64(s64 value) const {
    return U64{Value{static_cast<u64>(value)}};
}

F64 IREmitter::Imm64(f64 value) const {
    return F64{Value{value}};
}

// Registers and hardware state

U32 IREmitter::GetUserData(IR::ScalarReg reg) {
    CheckScalarReg(reg);
    return Emit<U32>(Opcode::GetUserData, reg);
}

template <typename T>
T IREmitter::GetScalarReg(IR::ScalarReg reg) {
    CheckScalarReg(reg);
    // Registers are read as plain 32-bit words. A float read adds a bit cast, which changes the
    // type and not the bits, so no conversion happens: 0x3F800000 is read as 1.0.
    const U32 bits = Emit<U32>(Opcode::GetScalarRegister, reg);
    if constexpr (std::is_same_v<T, F32>) {
        return BitCast<F32, U32>(bits);
    } else {
        return bits;
    }
}
// The template's body lives in this source file, so these instantiations are what callers
// elsewhere link against; a further result type needs its own line here.
template U32 IREmitter::GetScalarReg<U32>(IR::ScalarReg);
template F32 IREmitter::GetScalarReg<F32>(IR::ScalarReg);

void IREmitter::SetScalarReg(IR::ScalarReg reg, const U32F32& value) {
    CheckScalarReg(reg);
    // F32 values are turned into bits first, so SetScalarRegister sees a U32 operand whatever the
    // caller had. Writes and reads of a register then agree on one type.
    const U32 bits = value.Type() == Type::F32 ? BitCast<U32, F32>(F32{value}) : U32{value};
    Emit(Opcode::SetScalarRegister, reg, bits);
}

template <typename T>
T IREmitter::GetVectorReg(IR::VectorReg reg) {
    CheckVectorReg(reg);
    const U32 bits = Emit<U32>(Opcode::GetVectorRegister, reg);
    if constexpr (std::is_same_v<T, F32>) {
        return BitCast<F32, U32>(bits);
    } else {
        return bits;
    }
}
template U32 IREmitter::GetVectorReg<U32>(IR::VectorReg);
template F32 IREmitter::GetVectorReg<F32>(IR::VectorReg);

void IREmitter::SetVectorReg(IR::VectorReg reg, const U32F32& value) {
    CheckVectorReg(reg);
    const U32 bits = value.Type() == Type::F32 ? BitCast<U32, F32>(F32{value}) : U32{value};
    Emit(Opcode::SetVectorRegister, reg, bits);
}

Value IREmitter::GetVirtualReg(IR::VirtualReg reg) {
    // The opcode has no fixed result type: Inst::Type takes it from the VirtualReg operand, hence
    // the untyped Value. The register must therefore carry the type of what SetVirtualReg stores
    // in it.
    return Emit(Opcode::GetVirtualRegister, reg);
}

void IREmitter::SetVirtualReg(IR::VirtualReg reg, const Value& value) {
    Emit(Opcode::SetVirtualRegister, reg, value);
}

U1 IREmitter::GetGotoVariable(u32 id) {
    return Emit<U1>(Opcode::GetGotoVariable, Imm32(id));
}

void IREmitter::SetGotoVariable(u32 id, const U1& value) {
    Emit(Opcode::SetGotoVariable, Imm32(id), value);
}

U1 IREmitter::GetScc() {
    return Emit<U1>(Opcode::GetScc);
}

U1 IREmitter::GetExec() {
    // EXEC is modelled as one bit, the state of the current lane, not as a 64-bit mask; Ballot and
    // InverseBallot convert between the two views.
    return Emit<U1>(Opcode::GetExec);
}

void IREmitter::SetScc(const U1& value) {
    Emit(Opcode::SetScc, value);
}

void IREmitter::SetExec(const U1& value) {
    Emit(Opcode::SetExec, value);
}

U32 IREmitter::GetVccLo() {
    // Unlike SCC and EXEC, VCC is kept as two raw 32-bit halves; Condition shows how they become a
    // single lane's bit.
    return Emit<U32>(Opcode::GetVccLo);
}

U32 IREmitter::GetVccHi() {
    return Emit<U32>(Opcode::GetVccHi);
}

U32 IREmitter::GetM0() {
    return Emit<U32>(Opcode::GetM0);
}

void IREmitter::SetVccLo(const U32& value) {
    Emit(Opcode::SetVccLo, value);
}

void IREmitter::SetVccHi(const U32& value) {
    Emit(Opcode::SetVccHi, value);
}

void IREmitter::SetM0(const U32& value) {
    Emit(Opcode::SetM0, value);
}

U32 IREmitter::GetPcLo(const U32& value) {
    return Emit<U32>(Opcode::GetPcLo, value);
}

U1 IREmitter::Condition(IR::Condition cond) {
    // VCC is read as its two halves and reduced to this lane's bit.
    const auto vcc_lane_bit = [this] {
        // The halves are fetched in separate statements, because C++ leaves the evaluation order
        // of function arguments open and the emitted order could then vary. The low half is
        // element 0 and becomes bits 0 to 31 of the mask; lane 35 is thus decided by bit 3 of the
        // high half.
        const U32 lo = GetVccLo();
        const U32 hi = GetVccHi();
        const U64 mask = PackUint2x32(CompositeConstruct(lo, hi));
        return InverseBallot(mask);
    };
    // Instructions are emitted just for the case taken; False and True need none and return
    // immediates. The VCC and EXEC conditions are answered for the current lane, so Vccz is the
    // negation of this lane's VCC bit, not a test that the whole mask is zero.
    switch (cond) {
    case IR::Condition::False:
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return LogicalNot(GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
        return LogicalNot(vcc_lane_bit());
    case IR::Condition::Vccnz:
        return vcc_lane_bit();
    case IR::Condition::Execz:
        return LogicalNot(GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    }
    UNREACHABLE_MSG("");
}

// Attributes, patches and tessellation attributes

F32 IREmitter::GetAttribute(IR::Attribute attribute, u32 comp, u32 index) {
    // Component and index are immediates, so what is read is fixed while the IR is built;
    // GetTessGenericAttribute takes values instead, for indices computed at run time.
    return Emit<F32>(Opcode::GetAttribute, attribute, Imm32(comp), Imm32(index));
}

U1 IREmitter::GetAttributeU1(IR::Attribute attribute, u32 comp) {
    return Emit<U1>(Opcode::GetAttributeU1, attribute, Imm32(comp));
}

U32 IREmitter::GetAttributeU32(IR::Attribute attribute, u32 comp) {
    return Emit<U32>(Opcode::GetAttributeU32, attribute, Imm32(comp));
}

void IREmitter::SetAttribute(IR::Attribute attribute, const F32& value, u32 comp) {
    // The value is operand 1 and the component operand 2, while in GetAttribute the component is
    // operand 1.
    Emit(Opcode::SetAttribute, attribute, value, Imm32(comp));
}

F32 IREmitter::GetPatch(IR::Patch patch) {
    return Emit<F32>(Opcode::GetPatch, patch);
}

void IREmitter::SetPatch(IR::Patch patch, const F32& value) {
    Emit(Opcode::SetPatch, patch, value);
}

F32 IREmitter::GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                       const U32& comp_index) {
    return Emit<F32>(Opcode::GetTessGenericAttribute, vertex_index, attr_index, comp_index);
}

F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                            const U32& comp_index) {
    return Emit<F32>(Opcode::ReadTcsGenericOuputAttribute, vertex_index, attr_index, comp_index);
}

void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& attr_index,
                                       const U32& comp_index) {
    Emit(Opcode::SetTcsGenericAttribute, value, attr_index, comp_index);
}

// Shared memory

Value IREmitter::LoadShared(int bit_size, bool /*is_signed*/, const U32& offset, bool is_gds) {
    // The result keeps the width it was read with: 16 bits come back as U16, and widening them is
    // a separate step through UConvert or SConvert, where signedness is decided. The GDS choice is
    // stored in the flags, so one opcode serves both memories. Eight-bit loads have no case and
    // stop.
    switch (bit_size) {
    case 16:
        return EmitFlags<U16>(Opcode::LoadSharedU16, is_gds, offset);
    case 32:
        return EmitFlags<U32>(Opcode::LoadSharedU32, is_gds, offset);
    case 64:
        return EmitFlags<U64>(Opcode::LoadSharedU64, is_gds, offset);
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

void IREmitter::WriteShared(int bit_size, const Value& value, const U32& offset, bool is_gds) {
    // The operand order is offset and then value, although the parameters come the other way
    // round. The switch goes by bit_size and not by the value's type, so the two have to agree: a
    // size of 16 goes with a U16, as LoadShared returns.
    switch (bit_size) {
    case 8:
        EmitFlags(Opcode::WriteSharedU8, is_gds, offset, value);
        break;
    case 16:
        EmitFlags(Opcode::WriteSharedU16, is_gds, offset, value);
        break;
    case 32:
        EmitFlags(Opcode::WriteSharedU32, is_gds, offset, value);
        break;
    case 64:
        EmitFlags(Opcode::WriteSharedU64, is_gds, offset, value);
        break;
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

U32U64 IREmitter::SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds) {
    // The type of data picks the 32 or 64-bit opcode, and an F32 stops there. The address stays a
    // U32 in both widths, so it takes no part in the choice.
    const Opcode op = ByIntWidth(data, Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicIAdd64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32U64 IREmitter::SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = ByIntWidth(data, Opcode::SharedAtomicISub32, Opcode::SharedAtomicISub64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // Signedness must be settled by the opcode because the bits are the same: comparing 0xFFFFFFFF
    // with 1, the signed minimum is 0xFFFFFFFF, read as -1, while the unsigned minimum is 1.
    const Opcode op = is_signed
                          ? ByIntWidth(data, Opcode::SharedAtomicSMin32, Opcode::SharedAtomicSMin64)
                          : ByIntWidth(data, Opcode::SharedAtomicUMin32, Opcode::SharedAtomicUMin64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    const Opcode op = is_signed
                          ? ByIntWidth(data, Opcode::SharedAtomicSMax32, Opcode::SharedAtomicSMax64)
                          : ByIntWidth(data, Opcode::SharedAtomicUMax32, Opcode::SharedAtomicUMax64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32U64 IREmitter::SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = ByIntWidth(data, Opcode::SharedAtomicAnd32, Opcode::SharedAtomicAnd64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32U64 IREmitter::SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = ByIntWidth(data, Opcode::SharedAtomicOr32, Opcode::SharedAtomicOr64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32U64 IREmitter::SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = ByIntWidth(data, Opcode::SharedAtomicXor32, Opcode::SharedAtomicXor64);
    return EmitFlags<U32U64>(op, is_gds, address, data);
}

U32 IREmitter::SharedAtomicExchange(const U32& address, const U32& data, bool is_gds) {
    return EmitFlags<U32>(Opcode::SharedAtomicExchange32, is_gds, address, data);
}

U32 IREmitter::SharedAtomicFMin(const U32& address, const U32& data, bool is_gds) {
    // The operands are U32 though the comparison is a floating-point one; a caller holding an F32
    // passes it through BitCast first.
    return EmitFlags<U32>(Opcode::SharedAtomicFMin32, is_gds, address, data);
}

U32 IREmitter::SharedAtomicFMax(const U32& address, const U32& data, bool is_gds) {
    return EmitFlags<U32>(Opcode::SharedAtomicFMax32, is_gds, address, data);
}

U32 IREmitter::SharedAtomicMaskOr(const U32& address, const U32& mask, const U32& data,
                                  bool is_gds) {
    // The mask is operand 1 and the data operand 2; both are U32, so the type system would not
    // notice a swapped pair.
    return EmitFlags<U32>(Opcode::SharedAtomicMaskOr32, is_gds, address, mask, data);
}

U32 IREmitter::SharedAtomicWrap(const U32& address, const U32& limit, const U32& step,
                                bool is_gds) {
    return EmitFlags<U32>(Opcode::SharedAtomicWrap32, is_gds, address, limit, step);
}

U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& value,
                                      const U32U64& compare, bool is_gds) {
    // The width comes from value, and compare has to be of the same type. The new value precedes
    // the comparison value, and since both share a type, swapping them would go unnoticed.
    const Opcode op =
        ByIntWidth(value, Opcode::SharedAtomicCmpSwap32, Opcode::SharedAtomicCmpSwap64);
    return EmitFlags<U32U64>(op, is_gds, address, value, compare);
}

U32U64 IREmitter::SharedAtomicInc(const U32& address, const U32U64& limit, bool is_gds) {
    // limit is the bound at which the counter wraps, not an amount to add: with a limit of 3,
    // increments run 0, 1, 2, 3, 0.
    const Opcode op = ByIntWidth(limit, Opcode::SharedAtomicInc32, Opcode::SharedAtomicInc64);
    return EmitFlags<U32U64>(op, is_gds, address, limit);
}

U32U64 IREmitter::SharedAtomicDec(const U32& address, const U32U64& limit, bool is_gds) {
    // Counts down and goes from 0 back to the limit: with a limit of 3 the sequence is 1, 0, 3, 2.
    const Opcode op = ByIntWidth(limit, Opcode::SharedAtomicDec32, Opcode::SharedAtomicDec64);
    return EmitFlags<U32U64>(op, is_gds, address, limit);
}

// Constant reads and buffers

U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    return Emit<U32>(Opcode::ReadConst, base, offset);
}

U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    // Operand 1 is a plain index here, where the buffer loads and stores below have an address
    // composite; GetBufferAddressComponent therefore does not apply to this instruction.
    return EmitFlags<U32>(Opcode::ReadConstBuffer, info.Raw(), handle, index);
}

U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    // Handle first and address second is a fixed layout: GetBufferAddressComponent reads the
    // address as argument 1 and expects a CompositeConstructU32x3 there. The other buffer loads,
    // stores and atomics below keep to it.
    return EmitFlags<U8>(Opcode::LoadBufferU8, info.Raw(), handle, address);
}

U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return EmitFlags<U16>(Opcode::LoadBufferU16, info.Raw(), handle, address);
}

Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    static constexpr std::array ops{Opcode::LoadBufferU32, Opcode::LoadBufferU32x2,
                                    Opcode::LoadBufferU32x3, Opcode::LoadBufferU32x4};
    // The bounds are tested before num_dwords - 1 becomes an index; 0 would turn into index -1.
    // One dword yields a scalar and 2 to 4 a vector, so the result is untyped: 3 picks ops[2],
    // LoadBufferU32x3.
    if (num_dwords < 1 || num_dwords > 4) {
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
    return EmitFlags(ops[num_dwords - 1], info.Raw(), handle, address);
}

U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    return EmitFlags<U64>(Opcode::LoadBufferU64, info.Raw(), handle, address);
}

Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    static constexpr std::array ops{Opcode::LoadBufferF32, Opcode::LoadBufferF32x2,
                                    Opcode::LoadBufferF32x3, Opcode::LoadBufferF32x4};
    if (num_dwords < 1 || num_dwords > 4) {
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
    return EmitFlags(ops[num_dwords - 1], info.Raw(), handle, address);
}

Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info) {
    return EmitFlags(Opcode::LoadBufferFormatF32, info.Raw(), handle, address);
}

void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                              BufferInstInfo info) {
    EmitFlags(Opcode::StoreBufferU8, info.Raw(), handle, address, data);
}

void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                               BufferInstInfo info) {
    EmitFlags(Opcode::StoreBufferU16, info.Raw(), handle, address, data);
}

void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    static constexpr std::array ops{Opcode::StoreBufferU32, Opcode::StoreBufferU32x2,
                                    Opcode::StoreBufferU32x3, Opcode::StoreBufferU32x4};
    // num_dwords and the type of data must agree: 2 selects StoreBufferU32x2 and needs a U32x2,
    // such as CompositeConstruct makes of two U32 values. A zero or negative count stops before
    // the table is indexed.
    if (num_dwords < 1 || num_dwords > 4) {
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
    EmitFlags(ops[num_dwords - 1], info.Raw(), handle, address, data);
}

void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                               BufferInstInfo info) {
    EmitFlags(Opcode::StoreBufferU64, info.Raw(), handle, address, data);
}

void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    static constexpr std::array ops{Opcode::StoreBufferF32, Opcode::StoreBufferF32x2,
                                    Opcode::StoreBufferF32x3, Opcode::StoreBufferF32x4};
    if (num_dwords < 1 || num_dwords > 4) {
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
    EmitFlags(ops[num_dwords - 1], info.Raw(), handle, address, data);
}

void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    EmitFlags(Opcode::StoreBufferFormatF32, info.Raw(), handle, address, data);
}

Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // The value is untyped in this interface, so ByIntWidth doubles as a type check: an F32 stops
    // here. BufferAtomicISub and the bitwise forms emit a 32-bit opcode directly.
    const Opcode op = ByIntWidth(value, Opcode::BufferAtomicIAdd32, Opcode::BufferAtomicIAdd64);
    return EmitFlags(op, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicISub32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    const Opcode op = is_signed
                          ? ByIntWidth(value, Opcode::BufferAtomicSMin32, Opcode::BufferAtomicSMin64)
                          : ByIntWidth(value, Opcode::BufferAtomicUMin32, Opcode::BufferAtomicUMin64);
    return EmitFlags(op, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    const Opcode op = is_signed
                          ? ByIntWidth(value, Opcode::BufferAtomicSMax32, Opcode::BufferAtomicSMax64)
                          : ByIntWidth(value, Opcode::BufferAtomicUMax32, Opcode::BufferAtomicUMax64);
    return EmitFlags(op, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicFMin32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicFMax32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, const Value& limit,
                                 BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicInc32, info.Raw(), handle, address, limit);
}

Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, const Value& limit,
                                 BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicDec32, info.Raw(), handle, address, limit);
}

Value IREmitter::BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicAnd32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                                BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicOr32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicXor32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return EmitFlags(Opcode::BufferAtomicSwap32, info.Raw(), handle, address, value);
}

Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                                     const Value& cmp_value, BufferInstInfo info) {
    // value is the new content and cmp_value what memory must hold for the exchange to happen; the
    // opcode takes them in that order, as SharedAtomicCmpSwap does.
    return EmitFlags(Opcode::BufferAtomicCmpSwap32, info.Raw(), handle, address, value, cmp_value);
}

Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address,
                                      const Value& value, const Value& cmp_value,
                                      BufferInstInfo info) {
    // Floating-point equality differs from equality of bits, hence an opcode of its own: 0.0
    // equals -0.0 as a float though their bits differ, and a NaN equals nothing.
    return EmitFlags(Opcode::BufferAtomicFCmpSwap32, info.Raw(), handle, address, value,
                     cmp_value);
}

// Append and consume counters

U32 IREmitter::DataAppend(const U32& counter) {
    // The EXEC bit is read at this point and passed as an operand, so the instruction keeps the
    // lane state valid here even if EXEC is changed later in the block. Inst::MayHaveSideEffects
    // names append and consume, which marks them as needed when their result is unused.
    const U1 exec = GetExec();
    return Emit<U32>(Opcode::DataAppend, counter, exec);
}

U32 IREmitter::DataConsume(const U32& counter) {
    const U1 exec = GetExec();
    return Emit<U32>(Opcode::DataConsume, counter, exec);
}

// Composites

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    // Two elements may be scalars or already pairs: two U32x2 make a U32x2x2, which is a pair of
    // vectors and not a U32x4. Mixed element types stop in CheckTypes, so a float among integers
    // has to be bit cast first.
    CheckTypes(e1, e2);
    switch (e1.Type()) {
    case Type::U32:
        return Emit(Opcode::CompositeConstructU32x2, e1, e2);
    case Type::F32:
        return Emit(Opcode::CompositeConstructF32x2, e1, e2);
    case Type::U32x2:
        return Emit(Opcode::CompositeConstructU32x2x2, e1, e2);
    case Type::F32x2:
        return Emit(Opcode::CompositeConstructF32x2x2, e1, e2);
    default:
        ThrowInvalidType(e1.Type());
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    // Three elements build a vector of U32 or F32; the U32 form made here is what
    // GetBufferAddressComponent expects as a buffer address.
    CheckTypes(e1, e2, e3);
    switch (e1.Type()) {
    case Type::U32:
        return Emit(Opcode::CompositeConstructU32x3, e1, e2, e3);
    case Type::F32:
        return Emit(Opcode::CompositeConstructF32x3, e1, e2, e3);
    default:
        ThrowInvalidType(e1.Type());
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                    const Value& e4) {
    // CheckTypes takes at most three values, so the four-way comparison is written out and reports
    // all four types.
    if (e1.Type() != e2.Type() || e1.Type() != e3.Type() || e1.Type() != e4.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, {}, and {}", e1.Type(), e2.Type(), e3.Type(),
                        e4.Type());
    }
    switch (e1.Type()) {
    case Type::U32:
        return Emit(Opcode::CompositeConstructU32x4, e1, e2, e3, e4);
    case Type::F32:
        return Emit(Opcode::CompositeConstructF32x4, e1, e2, e3, e4);
    default:
        ThrowInvalidType(e1.Type());
    }
}

Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    // The number of elements is known at run time here, and the cases forward to the overloads,
    // which check the types. A single element is no vector and stops, like zero or five.
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    default:
        UNREACHABLE_MSG("Composite construct with {} elements, only 2-4 are supported",
                        elements.size());
    }
}

namespace {

struct CompositeOp {
    Opcode op;
    std::size_t num_elements;
};

// The opcode of a composite family for one vector type (order U32x2..U32x4, F32x2..F32x4).
CompositeOp CompositeOpFor(Type type, std::array<Opcode, 6> ops, Common::SourceLocation location) {
    switch (type) {
    case Type::U32x2:
        return {ops[0], 2};
    case Type::U32x3:
        return {ops[1], 3};
    case Type::U32x4:
        return {ops[2], 4};
    case Type::F32x2:
        return {ops[3], 2};
    case Type::F32x3:
        return {ops[4], 3};
    case Type::F32x4:
        return {ops[5], 4};
    default:
        ThrowInvalidType(type, location);
    }
}

} // namespace

Value IREmitter::CompositeExtract(const Value& vector, std::size_t element) {
    // The location is passed by hand, so a wrong vector type is reported with this builder's name.
    // The pair types U32x2x2 and F32x2x2 are not vectors for this purpose and stop in
    // CompositeOpFor.
    const CompositeOp composite = CompositeOpFor(
        vector.Type(),
        {Opcode::CompositeExtractU32x2, Opcode::CompositeExtractU32x3,
         Opcode::CompositeExtractU32x4, Opcode::CompositeExtractF32x2,
         Opcode::CompositeExtractF32x3, Opcode::CompositeExtractF32x4},
        Common::SourceLocation::current());
    // Checked while building: element 2 of a U32x2 stops here instead of travelling on as an
    // immediate out of range.
    if (element >= composite.num_elements) {
        UNREACHABLE_MSG("Out of bounds element {}", element);
    }
    return Emit(composite.op, vector, Imm32(static_cast<u32>(element)));
}

Value IREmitter::CompositeInsert(const Value& vector, const Value& object, std::size_t element) {
    const CompositeOp composite = CompositeOpFor(
        vector.Type(),
        {Opcode::CompositeInsertU32x2, Opcode::CompositeInsertU32x3, Opcode::CompositeInsertU32x4,
         Opcode::CompositeInsertF32x2, Opcode::CompositeInsertF32x3,
         Opcode::CompositeInsertF32x4},
        Common::SourceLocation::current());
    if (element >= composite.num_elements) {
        UNREACHABLE_MSG("Out of bounds element {}", element);
    }
    // Yields a new vector with one element replaced; vector itself keeps its value, so the caller
    // must go on with the result. object has to be of the vector's element type.
    return Emit(composite.op, vector, object, Imm32(static_cast<u32>(element)));
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                                  std::size_t b) {
    CheckTypes(vector1, vector2);
    // Indices run over both vectors joined end to end. For two-element vectors 0 and 1 name
    // vector1 and 2 and 3 name vector2, so a = 1, b = 2 takes the last element of the first and
    // the first of the second. The limit is twice the vector length, which is why the longer
    // overloads test against 6 and 8.
    if (a >= 4 || b >= 4) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}", a, b);
    }
    Opcode op;
    switch (vector1.Type()) {
    case Type::U32x2:
        op = Opcode::CompositeShuffleU32x2;
        break;
    case Type::F32x2:
        op = Opcode::CompositeShuffleF32x2;
        break;
    default:
        ThrowInvalidType(vector1.Type());
    }
    return Emit(op, vector1, vector2, Imm32(static_cast<u32>(a)), Imm32(static_cast<u32>(b)));
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                                  std::size_t b, std::size_t c) {
    CheckTypes(vector1, vector2);
    if (a >= 6 || b >= 6 || c >= 6) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}", a, b, c);
    }
    Opcode op;
    switch (vector1.Type()) {
    case Type::U32x3:
        op = Opcode::CompositeShuffleU32x3;
        break;
    case Type::F32x3:
        op = Opcode::CompositeShuffleF32x3;
        break;
    default:
        ThrowInvalidType(vector1.Type());
    }
    return Emit(op, vector1, vector2, Imm32(static_cast<u32>(a)), Imm32(static_cast<u32>(b)),
                Imm32(static_cast<u32>(c)));
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t a,
                                  std::size_t b, std::size_t c, std::size_t d) {
    CheckTypes(vector1, vector2);
    if (a >= 8 || b >= 8 || c >= 8 || d >= 8) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}, {}", a, b, c, d);
    }
    Opcode op;
    switch (vector1.Type()) {
    case Type::U32x4:
        op = Opcode::CompositeShuffleU32x4;
        break;
    case Type::F32x4:
        op = Opcode::CompositeShuffleF32x4;
        break;
    default:
        ThrowInvalidType(vector1.Type());
    }
    return Emit(op, vector1, vector2, Imm32(static_cast<u32>(a)), Imm32(static_cast<u32>(b)),
                Imm32(static_cast<u32>(c)), Imm32(static_cast<u32>(d)));
}

// Selection and bit casts

Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    // Both values exist before the select, so it chooses a result without skipping the work behind
    // the other side. U8, U16, F16 and F64 have no case and stop; a vector has to be selected
    // element by element.
    CheckTypes(true_value, false_value);
    switch (true_value.Type()) {
    case Type::U1:
        return Emit(Opcode::SelectU1, condition, true_value, false_value);
    case Type::U32:
        return Emit(Opcode::SelectU32, condition, true_value, false_value);
    case Type::U64:
        return Emit(Opcode::SelectU64, condition, true_value, false_value);
    case Type::F32:
        return Emit(Opcode::SelectF32, condition, true_value, false_value);
    default:
        UNREACHABLE_MSG("Invalid type {}", true_value.Type());
    }
}

template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value) {
    // A U1 has no bit pattern to reinterpret, so true and false are mapped to 1 and 0 by a select;
    // the other casts below emit a single bit-cast opcode.
    return U32{Select(value, Imm32(1u), Imm32(0u))};
}

template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    // Reinterprets and does not round: 1.0 gives 0x3F800000. For the number 1 use ConvertFToS or
    // ConvertFToU.
    return Emit<U32>(Opcode::BitCastU32F32, value);
}

template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    return Emit<F32>(Opcode::BitCastF32U32, value);
}

template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return Emit<U16>(Opcode::BitCastU16F16, value);
}

template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return Emit<F16>(Opcode::BitCastF16U16, value);
}

// Packing

U64 IREmitter::PackUint2x32(const Value& vector) {
    // Element 0 becomes the low half: (0x1, 0x2) packs to 0x0000000200000001. Condition relies on
    // this when it joins the two VCC halves.
    return Emit<U64>(Opcode::PackUint2x32, vector);
}

Value IREmitter::UnpackUint2x32(const U64& value) {
    return Emit(Opcode::UnpackUint2x32, value);
}

F64 IREmitter::PackDouble2x32(const Value& vector) {
    // Joins two 32-bit words into the bits of an F64, low word first, without converting: (0,
    // 0x3FF00000) is 1.0.
    return Emit<F64>(Opcode::PackDouble2x32, vector);
}

Value IREmitter::UnpackDouble2x32(const F64& value) {
    return Emit(Opcode::UnpackDouble2x32, value);
}

U32 IREmitter::Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector) {
    // The format decides how a 16-bit field is encoded. Unorm scales 0.0 to 1.0 onto 0 to 65535
    // and Snorm -1.0 to 1.0 onto -32767 to 32767, both from floats; Uint and Sint take integers,
    // and Float stores half precision. Other number formats stop with their name in the message.
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return Emit<U32>(Opcode::PackUnorm2x16, vector);
    case AmdGpu::NumberFormat::Snorm:
        return Emit<U32>(Opcode::PackSnorm2x16, vector);
    case AmdGpu::NumberFormat::Uint:
        return Emit<U32>(Opcode::PackUint2x16, vector);
    case AmdGpu::NumberFormat::Sint:
        return Emit<U32>(Opcode::PackSint2x16, vector);
    case AmdGpu::NumberFormat::Float:
        return Emit<U32>(Opcode::PackHalf2x16, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", FormatName(number_format));
    }
}

Value IREmitter::Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value) {
    // Element 0 comes from the low 16 bits: in Unorm 0x0000FFFF gives (1.0, 0.0). A caller has to
    // unpack with the format the word was packed with.
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return Emit(Opcode::UnpackUnorm2x16, value);
    case AmdGpu::NumberFormat::Snorm:
        return Emit(Opcode::UnpackSnorm2x16, value);
    case AmdGpu::NumberFormat::Uint:
        return Emit(Opcode::UnpackUint2x16, value);
    case AmdGpu::NumberFormat::Sint:
        return Emit(Opcode::UnpackSint2x16, value);
    case AmdGpu::NumberFormat::Float:
        return Emit(Opcode::UnpackHalf2x16, value);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", FormatName(number_format));
    }
}

U32 IREmitter::Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector) {
    // Four bytes with element 0 lowest; in Unorm 1.0 becomes 255. Float has no case, unlike in
    // Pack2x16, and stops.
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return Emit<U32>(Opcode::PackUnorm4x8, vector);
    case AmdGpu::NumberFormat::Snorm:
        return Emit<U32>(Opcode::PackSnorm4x8, vector);
    case AmdGpu::NumberFormat::Uint:
        return Emit<U32>(Opcode::PackUint4x8, vector);
    case AmdGpu::NumberFormat::Sint:
        return Emit<U32>(Opcode::PackSint4x8, vector);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", FormatName(number_format));
    }
}

Value IREmitter::Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value) {
    // Sint differs from Uint in sign extension: the byte 0x80 gives -128 in one and 128 in the
    // other.
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return Emit(Opcode::UnpackUnorm4x8, value);
    case AmdGpu::NumberFormat::Snorm:
        return Emit(Opcode::UnpackSnorm4x8, value);
    case AmdGpu::NumberFormat::Uint:
        return Emit(Opcode::UnpackUint4x8, value);
    case AmdGpu::NumberFormat::Sint:
        return Emit(Opcode::UnpackSint4x8, value);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", FormatName(number_format));
    }
}

U32 IREmitter::Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector) {
    // The fields are small floats without a sign bit, so a negative input cannot be kept. Float is
    // the single format with a case here and in the unpack; the rest stop.
    switch (number_format) {
    case AmdGpu::NumberFormat::Float:
        return Emit<U32>(Opcode::PackUfloat10_11_11, vector);
    default:
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", FormatName(number_format));
    }
}

Value IREmitter::Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Float:
        return Emit(Opcode::UnpackUfloat10_11_11, value);
    default:
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", FormatName(number_format));
    }
}

U32 IREmitter::Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector) {
    // Three fields have 10 bits and one has 2, so the fourth component is coarse: in Unorm it can
    // be 0, 1/3, 2/3 or 1, while the others move in steps of 1/1023.
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return Emit<U32>(Opcode::PackUnorm2_10_10_10, vector);
    case AmdGpu::NumberFormat::Snorm:
        return Emit<U32>(Opcode::PackSnorm2_10_10_10, vector);
    case AmdGpu::NumberFormat::Uint:
        return Emit<U32>(Opcode::PackUint2_10_10_10, vector);
    case AmdGpu::NumberFormat::Sint:
        return Emit<U32>(Opcode::PackSint2_10_10_10, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}", FormatName(number_format));
    }
}

Value IREmitter::Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (number_format) {
    case AmdGpu::NumberFormat::Unorm:
        return Emit(Opcode::UnpackUnorm2_10_10_10, value);
    case AmdGpu::NumberFormat::Snorm:
        return Emit(Opcode::UnpackSnorm2_10_10_10, value);
    case AmdGpu::NumberFormat::Uint:
        return Emit(Opcode::UnpackUint2_10_10_10, value);
    case AmdGpu::NumberFormat::Sint:
        return Emit(Opcode::UnpackSint2_10_10_10, value);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}", FormatName(number_format));
    }
}

// Floating-point arithmetic

F32F64 IREmitter::FPAdd(const F32F64& a, const F32F64& b) {
    // The width is taken from a alone, which is enough after CheckTypes has proved b to be the
    // same type. FPMul, FPDiv, FPMax and FPMin follow the same pattern.
    CheckTypes(a, b);
    return Emit<F32F64>(ByFloatWidth(a, Opcode::FPAdd32, Opcode::FPAdd64), a, b);
}

F32F64 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    CheckTypes(a, b);
    // F64 stops here; a 64-bit difference can be had as FPAdd of a and FPNeg of b, both of which
    // have 64-bit opcodes.
    if (a.Type() != Type::F32) {
        ThrowInvalidType(a.Type());
    }
    return Emit<F32F64>(Opcode::FPSub32, a, b);
}

F32F64 IREmitter::FPMul(const F32F64& a, const F32F64& b) {
    CheckTypes(a, b);
    return Emit<F32F64>(ByFloatWidth(a, Opcode::FPMul32, Opcode::FPMul64), a, b);
}

F32F64 IREmitter::FPDiv(const F32F64& a, const F32F64& b) {
    CheckTypes(a, b);
    return Emit<F32F64>(ByFloatWidth(a, Opcode::FPDiv32, Opcode::FPDiv64), a, b);
}

F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    CheckTypes(a, b, c);
    // A fused a * b + c is rounded once; emitting FPMul and FPAdd instead can give a different
    // last bit.
    return Emit<F32F64>(ByFloatWidth(a, Opcode::FPFma32, Opcode::FPFma64), a, b, c);
}

F32F64 IREmitter::FPAbs(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPAbs32, Opcode::FPAbs64), value);
}

F32F64 IREmitter::FPNeg(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPNeg32, Opcode::FPNeg64), value);
}

F32F64 IREmitter::FPAbsNeg(const F32F64& value, bool abs, bool neg) {
    F32F64 result{value};
    // Abs is applied before neg, so both together give -|x|: -3 becomes 3 and then -3. In the
    // other order the abs would undo the negation. With neither flag the value comes back as it is
    // and nothing is emitted.
    if (abs) {
        result = FPAbs(result);
    }
    if (neg) {
        result = FPNeg(result);
    }
    return result;
}

F32 IREmitter::FPSqrt(const F32& value) {
    return Emit<F32>(Opcode::FPSqrt, value);
}

F64 IREmitter::FPSqrt(const F64& value) {
    return Emit<F64>(Opcode::FPSqrt64, value);
}

F32 IREmitter::FPSin(const F32& value) {
    return Emit<F32>(Opcode::FPSin, value);
}

F32 IREmitter::FPCos(const F32& value) {
    return Emit<F32>(Opcode::FPCos, value);
}

F32 IREmitter::FPExp2(const F32& value) {
    return Emit<F32>(Opcode::FPExp2, value);
}

F32 IREmitter::FPLog2(const F32& value) {
    return Emit<F32>(Opcode::FPLog2, value);
}

F32 IREmitter::FPLdexp(const F32& value, const U32& exp) {
    // Scales by a power of two, value * 2^exp, with exp read as signed: 1.5 and 3 give 12.0, and
    // 0xFFFFFFFF stands for -1 and halves the value.
    return Emit<F32>(Opcode::FPLdexp, value, exp);
}

F64 IREmitter::FPLdexp(const F64& value, const U32& exp) {
    return Emit<F64>(Opcode::FPLdexp64, value, exp);
}

F32F64 IREmitter::FPRecip(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPRecip32, Opcode::FPRecip64), value);
}

F32F64 IREmitter::FPRecipSqrt(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64), value);
}

F32 IREmitter::FPPow(const F32& x, const F32& y) {
    return Emit<F32>(Opcode::FPPow, x, y);
}

F32F64 IREmitter::FPSaturate(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPSaturate32, Opcode::FPSaturate64), value);
}

F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min_value,
                          const F32F64& max_value) {
    CheckTypes(value, min_value, max_value);
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPClamp32, Opcode::FPClamp64), value,
                        min_value, max_value);
}

F32F64 IREmitter::FPRoundEven(const F32F64& value) {
    // Ties go to the even neighbour: 2.5 rounds to 2.0 and 3.5 to 4.0.
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPRoundEven32, Opcode::FPRoundEven64), value);
}

F32F64 IREmitter::FPFloor(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPFloor32, Opcode::FPFloor64), value);
}

F32F64 IREmitter::FPCeil(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPCeil32, Opcode::FPCeil64), value);
}

F32F64 IREmitter::FPTrunc(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPTrunc32, Opcode::FPTrunc64), value);
}

F32F64 IREmitter::FPFract(const F32F64& value) {
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPFract32, Opcode::FPFract64), value);
}

F32F64 IREmitter::FPFrexpSig(const F32F64& value) {
    // Together with FPFrexpExp this splits a number into significand and exponent: 12.0 is 0.75 *
    // 2^4, so the two yield 0.75 and 4. The exponent is an integer, hence the U32 result there,
    // while this one keeps the input's type.
    return Emit<F32F64>(ByFloatWidth(value, Opcode::FPFrexpSig32, Opcode::FPFrexpSig64), value);
}

U32 IREmitter::FPFrexpExp(const F32F64& value) {
    return Emit<U32>(ByFloatWidth(value, Opcode::FPFrexpExp32, Opcode::FPFrexpExp64), value);
}

F32F64 IREmitter::FPMax(const F32F64& lhs, const F32F64& rhs) {
    CheckTypes(lhs, rhs);
    return Emit<F32F64>(ByFloatWidth(lhs, Opcode::FPMax32, Opcode::FPMax64), lhs, rhs);
}

F32F64 IREmitter::FPMin(const F32F64& lhs, const F32F64& rhs) {
    CheckTypes(lhs, rhs);
    return Emit<F32F64>(ByFloatWidth(lhs, Opcode::FPMin32, Opcode::FPMin64), lhs, rhs);
}

F32 IREmitter::FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return Emit<F32>(Opcode::FPMinTri32, a, b, c);
}

F32 IREmitter::FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return Emit<F32>(Opcode::FPMaxTri32, a, b, c);
}

F32 IREmitter::FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return Emit<F32>(Opcode::FPMedTri32, a, b, c);
}

// Floating-point comparison and classification

namespace {

// The four opcodes of one comparison: ordered 32, ordered 64, unordered 32, unordered 64.
Opcode ByFloatCompare(const Value& value, bool ordered, std::array<Opcode, 4> ops,
                      Common::SourceLocation location = Common::SourceLocation::current()) {
    // Ordered and unordered differ for NaN: an ordered comparison is false if either side is NaN,
    // an unordered one true. For NaN < 1.0 ordered gives false and unordered true; for 1.0 < 2.0
    // both give true. The location is handed on so that an invalid type is reported at the
    // comparison method, not at this helper.
    return ordered ? ByFloatWidth(value, ops[0], ops[1], location)
                   : ByFloatWidth(value, ops[2], ops[3], location);
}

} // namespace

U1 IREmitter::FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CheckTypes(lhs, rhs);
    // ByFloatCompare picks from the array by position, ordered pair first and 32 bits before 64; a
    // mix-up would still compile.
    const Opcode op = ByFloatCompare(lhs, ordered,
                                     {Opcode::FPOrdEqual32, Opcode::FPOrdEqual64,
                                      Opcode::FPUnordEqual32, Opcode::FPUnordEqual64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CheckTypes(lhs, rhs);
    // Not the plain negation of FPEqual with the same flag: with a NaN the ordered forms of both
    // are false. The negation of an ordered equal is the unordered not-equal.
    const Opcode op = ByFloatCompare(lhs, ordered,
                                     {Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64,
                                      Opcode::FPUnordNotEqual32, Opcode::FPUnordNotEqual64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CheckTypes(lhs, rhs);
    const Opcode op = ByFloatCompare(lhs, ordered,
                                     {Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64,
                                      Opcode::FPUnordLessThan32, Opcode::FPUnordLessThan64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CheckTypes(lhs, rhs);
    const Opcode op = ByFloatCompare(lhs, ordered,
                                     {Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64,
                                      Opcode::FPUnordGreaterThan32, Opcode::FPUnordGreaterThan64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CheckTypes(lhs, rhs);
    const Opcode op =
        ByFloatCompare(lhs, ordered,
                       {Opcode::FPOrdLessThanEqual32, Opcode::FPOrdLessThanEqual64,
                        Opcode::FPUnordLessThanEqual32, Opcode::FPUnordLessThanEqual64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    CheckTypes(lhs, rhs);
    // To negate an ordered a < b, use the unordered form here: with a NaN the ordered a < b is
    // false, and the unordered a >= b is true as its negation must be.
    const Opcode op =
        ByFloatCompare(lhs, ordered,
                       {Opcode::FPOrdGreaterThanEqual32, Opcode::FPOrdGreaterThanEqual64,
                        Opcode::FPUnordGreaterThanEqual32, Opcode::FPUnordGreaterThanEqual64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::FPIsNan(const F32F64& value) {
    return Emit<U1>(ByFloatWidth(value, Opcode::FPIsNan32, Opcode::FPIsNan64), value);
}

U1 IREmitter::FPIsInf(const F32F64& value) {
    return Emit<U1>(ByFloatWidth(value, Opcode::FPIsInf32, Opcode::FPIsInf64), value);
}

U1 IREmitter::FPCmpClass32(const F32& value, const U32& op) {
    // op is a mask of number classes, not a second number to compare with: the result is true if
    // the value falls into a class whose bit is set.
    return Emit<U1>(Opcode::FPCmpClass32, value, op);
}

U1 IREmitter::FPOrdered(const F32F64& lhs, const F32F64& rhs) {
    CheckTypes(lhs, rhs);
    // Emits two NaN tests, two negations and an and, so the result is true when neither side is
    // NaN. Naming the steps fixes the order of the instructions, which nested calls as arguments
    // would leave to the compiler.
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 lhs_number = LogicalNot(lhs_nan);
    const U1 rhs_nan = FPIsNan(rhs);
    const U1 rhs_number = LogicalNot(rhs_nan);
    return LogicalAnd(lhs_number, rhs_number);
}

U1 IREmitter::FPUnordered(const F32F64& lhs, const F32F64& rhs) {
    CheckTypes(lhs, rhs);
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 rhs_nan = FPIsNan(rhs);
    // The exact opposite of FPOrdered: one NaN is enough to make it true.
    return LogicalOr(lhs_nan, rhs_nan);
}

// Integer arithmetic and bit operations

U32U64 IREmitter::IAdd(const U32U64& a, const U32U64& b) {
    CheckTypes(a, b);
    // Wraps around on overflow: 0xFFFFFFFF + 1 is 0 in 32 bits. Signed and unsigned addition share
    // the opcode because the resulting bits are the same.
    return Emit<U32U64>(ByIntWidth(a, Opcode::IAdd32, Opcode::IAdd64), a, b);
}

Value IREmitter::IAddCarry(const U32& a, const U32& b) {
    CheckTypes(a, b);
    if (a.Type() != Type::U32) {
        ThrowInvalidType(a.Type());
    }
    // Returns an untyped Value because more than the 32-bit sum comes back: 0xFFFFFFFF + 1 gives
    // the sum 0 and a carry of 1.
    return Emit(Opcode::IAddCarry32, a, b);
}

U32U64 IREmitter::ISub(const U32U64& a, const U32U64& b) {
    CheckTypes(a, b);
    return Emit<U32U64>(ByIntWidth(a, Opcode::ISub32, Opcode::ISub64), a, b);
}

U32U64 IREmitter::IMul(const U32U64& a, const U32U64& b) {
    CheckTypes(a, b);
    return Emit<U32U64>(ByIntWidth(a, Opcode::IMul32, Opcode::IMul64), a, b);
}

U32 IREmitter::IMulHi(const U32& a, const U32& b, bool is_signed) {
    // Gives the upper 32 bits of the 64-bit product. Signedness matters here, though not in IMul:
    // for 0xFFFFFFFF times 2 the unsigned high word is 1 and the signed one 0xFFFFFFFF, since the
    // product is -2.
    return Emit<U32>(is_signed ? Opcode::SMulHi : Opcode::UMulHi, a, b);
}

U32 IREmitter::IDiv(const U32& a, const U32& b, bool is_signed) {
    return Emit<U32>(is_signed ? Opcode::SDiv32 : Opcode::UDiv32, a, b);
}

U32 IREmitter::IMod(const U32& a, const U32& b, bool is_signed) {
    return Emit<U32>(is_signed ? Opcode::SMod32 : Opcode::UMod32, a, b);
}

U32U64 IREmitter::INeg(const U32U64& value) {
    return Emit<U32U64>(ByIntWidth(value, Opcode::INeg32, Opcode::INeg64), value);
}

U32 IREmitter::IAbs(const U32& value) {
    return Emit<U32>(Opcode::IAbs32, value);
}

namespace {

// A shift by the immediate 0 is the base itself; a computed amount that happens to be 0 is not.
bool IsZeroShift(const U32& shift) {
    // IsImmediate has to be asked first, since U32() reads a constant that an instruction's result
    // does not have.
    return shift.IsImmediate() && shift.U32() == 0;
}

} // namespace

U32U64 IREmitter::ShiftLeftLogical(const U32U64& base, const U32& shift) {
    // Returning base itself leaves no instruction behind. The amount is U32 for 64-bit bases as
    // well, so it takes no part in choosing the width.
    if (IsZeroShift(shift)) {
        return base;
    }
    const Opcode op = ByIntWidth(base, Opcode::ShiftLeftLogical32, Opcode::ShiftLeftLogical64);
    return Emit<U32U64>(op, base, shift);
}

U32U64 IREmitter::ShiftRightLogical(const U32U64& base, const U32& shift) {
    if (IsZeroShift(shift)) {
        return base;
    }
    // Fills with zeros: 0x80000000 shifted by 4 gives 0x08000000, where ShiftRightArithmetic gives
    // 0xF8000000.
    const Opcode op = ByIntWidth(base, Opcode::ShiftRightLogical32, Opcode::ShiftRightLogical64);
    return Emit<U32U64>(op, base, shift);
}

U32U64 IREmitter::ShiftRightArithmetic(const U32U64& base, const U32& shift) {
    if (IsZeroShift(shift)) {
        return base;
    }
    const Opcode op =
        ByIntWidth(base, Opcode::ShiftRightArithmetic32, Opcode::ShiftRightArithmetic64);
    return Emit<U32U64>(op, base, shift);
}

U32U64 IREmitter::BitwiseAnd(const U32U64& a, const U32U64& b) {
    // Both sides need one width. A U32 mask for a U64 value must go through UConvert first, which
    // fills the upper half with zeros, so an and then clears those bits.
    CheckTypes(a, b);
    return Emit<U32U64>(ByIntWidth(a, Opcode::BitwiseAnd32, Opcode::BitwiseAnd64), a, b);
}

U32U64 IREmitter::BitwiseOr(const U32U64& a, const U32U64& b) {
    CheckTypes(a, b);
    return Emit<U32U64>(ByIntWidth(a, Opcode::BitwiseOr32, Opcode::BitwiseOr64), a, b);
}

U32U64 IREmitter::BitwiseXor(const U32U64& a, const U32U64& b) {
    CheckTypes(a, b);
    return Emit<U32U64>(ByIntWidth(a, Opcode::BitwiseXor32, Opcode::BitwiseXor64), a, b);
}

U32U64 IREmitter::BitwiseNot(const U32U64& value) {
    return Emit<U32U64>(ByIntWidth(value, Opcode::BitwiseNot32, Opcode::BitwiseNot64), value);
}

U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                                 const U32& count) {
    CheckTypes(base, insert);
    // Replaces count bits of base from offset on with the low bits of insert: base 0xFFFF, insert
    // 0x5, offset 4 and count 4 give 0xFF5F. base and insert share a width, while offset and count
    // are U32 in both forms.
    const Opcode op = ByIntWidth(base, Opcode::BitFieldInsert32, Opcode::BitFieldInsert64);
    return Emit<U32U64>(op, base, insert, offset, count);
}

U32 IREmitter::BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                               bool is_signed) {
    // Takes count bits starting at offset: 0x1F80 with offset 4 and count 8 yields 0xF8. The
    // signed form copies the field's top bit upward and gives 0xFFFFFFF8.
    return Emit<U32>(is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract, base, offset,
                     count);
}

U32 IREmitter::BitReverse(const U32& value) {
    return Emit<U32>(Opcode::BitReverse32, value);
}

U32 IREmitter::BitCount(const U32U64& value) {
    return Emit<U32>(ByIntWidth(value, Opcode::BitCount32, Opcode::BitCount64), value);
}

U32 IREmitter::MaskedBitCount(const U32& mask, const U32& value, bool is_high) {
    return Emit<U32>(Opcode::MaskedBitCount32, mask, value, Imm1(is_high));
}

U32 IREmitter::FindSMsb(const U32& value) {
    // The signed search looks for the highest bit that differs from the sign, so 0xFFFFFFF0 gives
    // 3, while FindUMsb takes the highest set bit and gives 31.
    return Emit<U32>(Opcode::FindSMsb32, value);
}

U32 IREmitter::FindUMsb(const U32U64& value) {
    return Emit<U32>(ByIntWidth(value, Opcode::FindUMsb32, Opcode::FindUMsb64), value);
}

U32 IREmitter::FindILsb(const U32U64& value) {
    return Emit<U32>(ByIntWidth(value, Opcode::FindILsb32, Opcode::FindILsb64), value);
}

U32 IREmitter::SMin(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::SMin32, a, b);
}

U32 IREmitter::UMin(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::UMin32, a, b);
}

U32 IREmitter::IMin(const U32& a, const U32& b, bool is_signed) {
    // The I-prefixed forms take signedness as an argument and forward to the S or U builder; the
    // maximum and the three-operand minimum, maximum and median work the same way.
    return is_signed ? SMin(a, b) : UMin(a, b);
}

U32 IREmitter::SMax(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::SMax32, a, b);
}

U32 IREmitter::UMax(const U32& a, const U32& b) {
    return Emit<U32>(Opcode::UMax32, a, b);
}

U32 IREmitter::IMax(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMax(a, b) : UMax(a, b);
}

U32 IREmitter::SMinTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::SMinTri32, a, b, c);
}

U32 IREmitter::UMinTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::UMinTri32, a, b, c);
}

U32 IREmitter::IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMinTri(a, b, c) : UMinTri(a, b, c);
}

U32 IREmitter::SMaxTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::SMaxTri32, a, b, c);
}

U32 IREmitter::UMaxTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::UMaxTri32, a, b, c);
}

U32 IREmitter::IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMaxTri(a, b, c) : UMaxTri(a, b, c);
}

U32 IREmitter::SMedTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::SMedTri32, a, b, c);
}

U32 IREmitter::UMedTri(const U32& a, const U32& b, const U32& c) {
    return Emit<U32>(Opcode::UMedTri32, a, b, c);
}

U32 IREmitter::IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMedTri(a, b, c) : UMedTri(a, b, c);
}

U32 IREmitter::SClamp(const U32& value, const U32& min, const U32& max) {
    // The bounds have to satisfy min <= max in the signedness of the opcode: 0xFFFFFFFF is a valid
    // lower bound for an upper bound of 1 here, as -1, but not in UClamp.
    return Emit<U32>(Opcode::SClamp32, value, min, max);
}

U32 IREmitter::UClamp(const U32& value, const U32& min, const U32& max) {
    return Emit<U32>(Opcode::UClamp32, value, min, max);
}

// Integer comparison and logic

namespace {

// The four opcodes of one comparison: signed 32, signed 64, unsigned 32, unsigned 64.
Opcode ByIntCompare(const Value& value, bool is_signed, std::array<Opcode, 4> ops,
                    Common::SourceLocation location = Common::SourceLocation::current()) {
    // Mirrors ByFloatCompare, with signedness in place of order. The bits alone cannot decide:
    // 0xFFFFFFFF < 1 is true when signed and false when unsigned.
    return is_signed ? ByIntWidth(value, ops[0], ops[1], location)
                     : ByIntWidth(value, ops[2], ops[3], location);
}

} // namespace

U1 IREmitter::ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CheckTypes(lhs, rhs);
    const Opcode op = ByIntCompare(lhs, is_signed,
                                   {Opcode::SLessThan32, Opcode::SLessThan64,
                                    Opcode::ULessThan32, Opcode::ULessThan64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::IEqual(const U32U64& lhs, const U32U64& rhs) {
    CheckTypes(lhs, rhs);
    // No signedness parameter is needed, as equal bits are equal numbers in either reading.
    return Emit<U1>(ByIntWidth(lhs, Opcode::IEqual32, Opcode::IEqual64), lhs, rhs);
}

U1 IREmitter::ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CheckTypes(lhs, rhs);
    const Opcode op = ByIntCompare(lhs, is_signed,
                                   {Opcode::SLessThanEqual32, Opcode::SLessThanEqual64,
                                    Opcode::ULessThanEqual32, Opcode::ULessThanEqual64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CheckTypes(lhs, rhs);
    const Opcode op = ByIntCompare(lhs, is_signed,
                                   {Opcode::SGreaterThan32, Opcode::SGreaterThan64,
                                    Opcode::UGreaterThan32, Opcode::UGreaterThan64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::INotEqual(const U32U64& lhs, const U32U64& rhs) {
    CheckTypes(lhs, rhs);
    return Emit<U1>(ByIntWidth(lhs, Opcode::INotEqual32, Opcode::INotEqual64), lhs, rhs);
}

U1 IREmitter::IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    CheckTypes(lhs, rhs);
    const Opcode op = ByIntCompare(lhs, is_signed,
                                   {Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64,
                                    Opcode::UGreaterThanEqual32, Opcode::UGreaterThanEqual64});
    return Emit<U1>(op, lhs, rhs);
}

U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    return Emit<U1>(Opcode::LogicalOr, a, b);
}

U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return Emit<U1>(Opcode::LogicalAnd, a, b);
}

U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    return Emit<U1>(Opcode::LogicalXor, a, b);
}

U1 IREmitter::LogicalNot(const U1& value) {
    return Emit<U1>(Opcode::LogicalNot, value);
}

// Conversions

U32 IREmitter::ConvertFToS(std::size_t bitsize, const F32F64& value) {
    // 32 is the one destination size accepted, while the source may be F32 or F64. The conversion
    // goes towards zero, so -1.7 gives -1; apply FPRoundEven or FPFloor first for another
    // rounding.
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    return Emit<U32>(ByFloatWidth(value, Opcode::ConvertS32F32, Opcode::ConvertS32F64), value);
}

U32 IREmitter::ConvertFToU(std::size_t bitsize, const F32F64& value) {
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // The unsigned conversion takes F32 alone, so an F64 must be narrowed by FPConvert first or go
    // through the signed conversion.
    if (value.Type() != Type::F32) {
        ThrowInvalidType(value.Type());
    }
    return Emit<U32>(Opcode::ConvertU32F32, value);
}

U32 IREmitter::ConvertFToI(std::size_t bitsize, bool is_signed, const F32F64& value) {
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}

F32F64 IREmitter::ConvertSToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                              const Value& value) {
    // src_bitsize is the caller's statement about value, and the opcode is chosen from it rather
    // than from value.Type(), so the two must be kept in step. An unlisted pair, such as 64 bits
    // to 32, stops.
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF64S32, value);
    }
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF32S32, value);
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertUToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                              const Value& value) {
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF64U32, value);
    }
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Emit<F32F64>(Opcode::ConvertF32U32, value);
    }
    // The unsigned side also takes a 16-bit source. A signed 16-bit number has to be widened with
    // SConvert before ConvertSToF.
    if (dest_bitsize == 32 && src_bitsize == 16) {
        return Emit<F32F64>(Opcode::ConvertF32U16, value);
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertIToF(std::size_t dest_bitsize, std::size_t src_bitsize, bool is_signed,
                              const Value& value) {
    // 0xFFFFFFFF becomes -1.0 when signed; when unsigned it becomes 4294967296.0 as an F32, since
    // 4294967295 does not fit into 24 bits of precision.
    return is_signed ? ConvertSToF(dest_bitsize, src_bitsize, value)
                     : ConvertUToF(dest_bitsize, src_bitsize, value);
}

Value IREmitter::UConvert(std::size_t result_bitsize, const Value& value) {
    const Type type = value.Type();
    // Narrowing drops the upper bits: 0x1FF to 8 bits gives 0xFF. Widening fills with zeros. The
    // source type is read from the value, so just the target size is a parameter. Asking for the
    // size a value already has stops, as does narrowing from U64.
    if (result_bitsize == 8 && type == Type::U32) {
        return Emit(Opcode::ConvertU8U32, value);
    }
    if (result_bitsize == 16 && type == Type::U32) {
        return Emit(Opcode::ConvertU16U32, value);
    }
    if (result_bitsize == 32 && type == Type::U16) {
        return Emit(Opcode::ConvertU32U16, value);
    }
    if (result_bitsize == 32 && type == Type::U8) {
        return Emit(Opcode::ConvertU32U8, value);
    }
    if (result_bitsize == 64 && type == Type::U32) {
        return Emit(Opcode::ConvertU64U32, value);
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

Value IREmitter::SConvert(std::size_t result_bitsize, const Value& value) {
    const Type type = value.Type();
    // Widens with the sign: a U8 of 0x80 becomes 0xFFFFFF80, where UConvert gives 0x00000080.
    // Narrowing belongs to UConvert, because dropping upper bits is the same for both signs.
    if (result_bitsize == 32 && type == Type::U16) {
        return Emit(Opcode::ConvertS32S16, value);
    }
    if (result_bitsize == 32 && type == Type::U8) {
        return Emit(Opcode::ConvertS32S8, value);
    }
    UNREACHABLE_MSG("Signed Conversion from {} to {} bits", type, result_bitsize);
}

Value IREmitter::FPConvert(std::size_t result_bitsize, const Value& value) {
    const Type type = value.Type();
    // F16 and F64 have no direct conversion, so a caller goes through F32. Narrowing can lose
    // precision and range: the largest finite F16 is 65504.
    if (result_bitsize == 16 && type == Type::F32) {
        return Emit(Opcode::ConvertF16F32, value);
    }
    if (result_bitsize == 32 && type == Type::F64) {
        return Emit(Opcode::ConvertF32F64, value);
    }
    if (result_bitsize == 32 && type == Type::F16) {
        return Emit(Opcode::ConvertF32F16, value);
    }
    if (result_bitsize == 64 && type == Type::F32) {
        return Emit(Opcode::ConvertF64F32, value);
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

// Lanes and subgroups

U32 IREmitter::LaneId() {
    return Emit<U32>(Opcode::LaneId);
}

U32 IREmitter::WarpId() {
    return Emit<U32>(Opcode::WarpId);
}

U32 IREmitter::QuadBroadcast(const U32& value, const U32& id) {
    // id counts within the quad of four lanes, 0 to 3, whereas the lane in ReadLane counts within
    // the whole subgroup.
    return Emit<U32>(Opcode::QuadBroadcast, value, id);
}

U32 IREmitter::Shuffle(const U32& value, const U32& index) {
    return Emit<U32>(Opcode::Shuffle, value, index);
}

U32 IREmitter::ShuffleXor(const U32& value, const U32& mask) {
    // Reads from the lane whose number is this lane's number xor mask: with a mask of 1, lanes 0
    // and 1 swap values, and so do 2 and 3.
    return Emit<U32>(Opcode::ShuffleXor, value, mask);
}

U32 IREmitter::ReadFirstLane(const U32& value) {
    return Emit<U32>(Opcode::ReadFirstLane, value);
}

U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return Emit<U32>(Opcode::ReadLane, value, lane);
}

U32 IREmitter::WriteLane(const U32& value, const U32& write_value, const U32& lane) {
    // The order is old value, new value, lane. The result equals value in the other lanes and
    // write_value in the chosen one, so the caller stores it back as the register's new content.
    return Emit<U32>(Opcode::WriteLane, value, write_value, lane);
}

U64 IREmitter::Ballot(const U1& bit) {
    // Collects one bit per lane into a mask: if just lanes 0 and 3 pass true, the mask is 0b1001.
    // InverseBallot goes the other way and gives a lane its own bit, as Condition does with VCC.
    return Emit<U64>(Opcode::Ballot, bit);
}

U32 IREmitter::BallotFindLsb(const U64& mask) {
    return Emit<U32>(Opcode::BallotFindLsb, mask);
}

U1 IREmitter::InverseBallot(const U64& mask) {
    return Emit<U1>(Opcode::InverseBallot, mask);
}

U1 IREmitter::GroupAny(const U1& bit) {
    // Gives the lanes a common answer, true if the bit is true in at least one of them.
    return Emit<U1>(Opcode::GroupAny, bit);
}

// Images

Value IREmitter::ImageHandle(const Value& descriptor_lo, const Value& descriptor_hi) {
    return Emit(Opcode::ImageHandle, descriptor_lo, descriptor_hi);
}

Value IREmitter::ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                                const Value& address2, const Value& address3,
                                const Value& address4, TextureInstInfo info) {
    // Carries the address in four general operands, with handle and sampler apart. The specific
    // sample, gather and gradient methods below take coords, offset and the like by name and have
    // no sampler operand.
    return EmitFlags(Opcode::ImageSampleRaw, info.Raw(), handle, sampler, address1, address2,
                     address3, address4);
}

Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    // The level comes from screen-space derivatives, with bias added to it, so this form suits
    // places where derivatives exist; the explicit form gets its level from lod instead.
    return EmitFlags(Opcode::ImageSampleImplicitLod, info.Raw(), handle, coords, bias, offset);
}

Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return EmitFlags(Opcode::ImageSampleExplicitLod, info.Raw(), handle, coords, lod, offset);
}

Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& bias, const Value& offset,
                                            TextureInstInfo info) {
    // dref is the reference that the sampled depth is compared with. It stands before bias or lod
    // here but after the offset in ImageGatherDref, so operand indices do not carry over.
    return EmitFlags(Opcode::ImageSampleDrefImplicitLod, info.Raw(), handle, coords, dref, bias,
                     offset);
}

Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& lod, const Value& offset,
                                            TextureInstInfo info) {
    return EmitFlags(Opcode::ImageSampleDrefExplicitLod, info.Raw(), handle, coords, dref, lod,
                     offset);
}

Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset,
                             TextureInstInfo info) {
    // A gather returns one component from four neighbouring texels without filtering them, and it
    // takes neither a bias nor a level operand.
    return EmitFlags(Opcode::ImageGather, info.Raw(), handle, coords, offset);
}

Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                                 const F32& dref, TextureInstInfo info) {
    return EmitFlags(Opcode::ImageGatherDref, info.Raw(), handle, coords, offset, dref);
}

Value IREmitter::ImageGradient(const Value& handle, const Value& coords,
                               const Value& derivatives_dx, const Value& derivatives_dy,
                               const Value& offset, const F32& lod_clamp, TextureInstInfo info) {
    // The two derivatives replace the implicit ones in choosing the level. lod_clamp is the last
    // operand, after the offset.
    return EmitFlags(Opcode::ImageGradient, info.Raw(), handle, coords, derivatives_dx,
                     derivatives_dy, offset, lod_clamp);
}

Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& query_mips,
                                     TextureInstInfo info) {
    return EmitFlags(Opcode::ImageQueryDimensions, info.Raw(), handle, lod, query_mips);
}

Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info) {
    return EmitFlags(Opcode::ImageQueryLod, info.Raw(), handle, coords);
}

Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod,
                           const U32& sample, TextureInstInfo info) {
    // Texels are addressed directly, without filtering. lod and sample are present for images
    // without levels or samples too, as an opcode's operand count is fixed.
    return EmitFlags(Opcode::ImageRead, info.Raw(), handle, coords, lod, sample);
}

void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                           const U32& sample, const Value& color, TextureInstInfo info) {
    // Takes the same operands as ImageRead and then the color. It returns nothing, and
    // Inst::MayHaveSideEffects marks it as needed.
    EmitFlags(Opcode::ImageWrite, info.Raw(), handle, coords, lod, sample, color);
}

Value IREmitter::ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    // The image atomics emit 32-bit opcodes directly; unlike in BufferAtomicIAdd no width is
    // looked up, so value must suit the opcode. They have no lod or sample operand.
    return EmitFlags(Opcode::ImageAtomicIAdd32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicSMin32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicUMin32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    // Chooses between the two builders above, as equal bits order differently by sign: 0x80000000
    // is the smallest signed number and a large unsigned one.
    return is_signed ? ImageAtomicSMin(handle, coords, value, info)
                     : ImageAtomicUMin(handle, coords, value, info);
}

Value IREmitter::ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicSMax32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicUMax32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMax(handle, coords, value, info)
                     : ImageAtomicUMax(handle, coords, value, info);
}

Value IREmitter::ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicFMax32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicFMin32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicInc32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicDec32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicAnd32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                               TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicOr32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicXor32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                                     TextureInstInfo info) {
    return EmitFlags(Opcode::ImageAtomicExchange32, info.Raw(), handle, coords, value);
}

Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& cmp_value, TextureInstInfo info) {
    // As in the buffer form, the new value precedes the expected one; both are untyped Values
    // here, so a swap would not be caught.
    return EmitFlags(Opcode::ImageAtomicCmpSwap32, info.Raw(), handle, coords, value, cmp_value);
}

F32 IREmitter::CubeFaceIndex(const Value& cube_coords) {
    return Emit<F32>(Opcode::CubeFaceIndex, cube_coords);
}

// Program control

void IREmitter::Prologue() {
    Emit(Opcode::Prologue);
}

void IREmitter::Epilogue() {
    Emit(Opcode::Epilogue);
}

void IREmitter::Discard() {
    // Ends the lane wherever it is reached. The overload with a condition is a different opcode
    // with a U1 operand, so no branch has to be built around it.
    Emit(Opcode::Discard);
}

void IREmitter::Discard(const U1& cond) {
    Emit(Opcode::DiscardCond, cond);
}

void IREmitter::Barrier() {
    // This one makes invocations wait for one another; the two memory barriers below order memory
    // accesses without such waiting.
    Emit(Opcode::Barrier);
}

void IREmitter::WorkgroupMemoryBarrier() {
    Emit(Opcode::WorkgroupMemoryBarrier);
}

void IREmitter::DeviceMemoryBarrier() {
    Emit(Opcode::DeviceMemoryBarrier);
}

void IREmitter::EmitVertex() {
    // Outputs for the vertex have to be set before this call, because it captures their current
    // values.
    Emit(Opcode::EmitVertex);
}

void IREmitter::EmitPrimitive() {
    Emit(Opcode::EmitPrimitive);
}

U1 IREmitter::ConditionRef(const U1& value) {
    // Passes the value through as a new instruction. Inst::MayHaveSideEffects counts ConditionRef,
    // so it is not taken for unused when no instruction reads it, and a syntax-list node can still
    // name it as its condition.
    return Emit<U1>(Opcode::ConditionRef, value);
}

U64 IREmitter::Memtime() {
    return Emit<U64>(Opcode::Memtime);
}

void IREmitter::DebugPrint(std::string_view format, std::span<const Value> args) {
    constexpr std::size_t max_args = 4;
    if (args.size() > max_args) {
        ASSERT_MSG(false, "DebugPrint only supports up to {} format args", max_args);
    }
    // The opcode has a fixed number of operands, the text and four slots, so unused slots are
    // filled with Void instructions rather than left out. With two arguments, slots 0 and 1 hold
    // them and slots 2 and 3 get fillers.
    std::array<Value, max_args> slots;
    std::size_t slot = 0;
    for (; slot < args.size(); ++slot) {
        slots[slot] = args[slot];
    }
    for (; slot < max_args; ++slot) {
        slots[slot] = Emit(Opcode::Void);
    }
    // The operand points at the block's copy, which lives as long as the program.
    const char* const text = block->string_literals.emplace_back(format).c_str();
    // The flags hold the real argument count, which tells a reader of the instruction how many
    // slots matter; the fillers would otherwise look like arguments.
    EmitFlags(Opcode::DebugPrint, static_cast<u32>(args.size()), Value{text}, slots[0], slots[1],
              slots[2], slots[3]);
}

} // namespace Shader::IR
