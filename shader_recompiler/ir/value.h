// Operands and instructions of the IR. A Value is a type tag and an 8-byte payload: an immediate,
// a register or interface identifier, or a reference to the Inst that produces it. An Inst keeps
// the exact list of the places that use its result, so passes rewrite uses without scanning.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <list>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

class Block;
class Inst;

class Value {
public:
    Value() noexcept = default;
    explicit Value(IR::Inst* value) noexcept : type{IR::Type::Opaque}, inst{value} {}
    explicit Value(IR::ScalarReg reg) noexcept : type{IR::Type::ScalarReg}, sreg{reg} {}
    explicit Value(IR::VectorReg reg) noexcept : type{IR::Type::VectorReg}, vreg{reg} {}
    explicit Value(IR::VirtualReg reg) noexcept : type{IR::Type::VirtualReg}, virtual_reg{reg} {}
    explicit Value(IR::Attribute value) noexcept : type{IR::Type::Attribute}, attribute{value} {}
    explicit Value(IR::Patch value) noexcept : type{IR::Type::Patch}, patch{value} {}
    explicit Value(bool value) noexcept : type{IR::Type::U1}, imm_u1{value} {}
    explicit Value(u8 value) noexcept : type{IR::Type::U8}, imm_u8{value} {}
    explicit Value(u16 value) noexcept : type{IR::Type::U16}, imm_u16{value} {}
    explicit Value(u32 value) noexcept : type{IR::Type::U32}, imm_u32{value} {}
    explicit Value(f32 value) noexcept : type{IR::Type::F32}, imm_f32{value} {}
    explicit Value(u64 value) noexcept : type{IR::Type::U64}, imm_u64{value} {}
    explicit Value(f64 value) noexcept : type{IR::Type::F64}, imm_f64{value} {}
    // The text is not owned: it must outlive the program.
    explicit Value(const char* value) noexcept : type{IR::Type::StringLiteral}, string_literal{value} {}

    // Any other pointer would silently become a U1 immediate.
    template <typename T>
    explicit Value(T*) = delete;

    // A half-precision immediate from its IEEE bits.
    static Value F16Bits(u16 bits) noexcept {
        Value value;
        value.type = IR::Type::F16;
        value.imm_f16 = bits;
        return value;
    }

    bool IsEmpty() const noexcept {
        return type == IR::Type::Void;
    }
    bool IsImmediate() const noexcept {
        return type != IR::Type::Opaque;
    }
    // A reference to an instruction; an Opaque value with a null payload refers to none.
    bool IsInstRef() const noexcept {
        return type == IR::Type::Opaque && inst != nullptr;
    }
    bool IsPhi() const noexcept;

    // The tag, or for an instruction reference the result type of that instruction.
    IR::Type Type() const noexcept;
    // The tag itself, without looking through an instruction reference.
    IR::Type Tag() const noexcept {
        return type;
    }

    IR::Inst* Inst() const {
        ASSERT(type == IR::Type::Opaque);
        return inst;
    }
    IR::ScalarReg ScalarReg() const {
        ASSERT(type == IR::Type::ScalarReg);
        return sreg;
    }
    IR::VectorReg VectorReg() const {
        ASSERT(type == IR::Type::VectorReg);
        return vreg;
    }
    IR::VirtualReg VirtualReg() const {
        ASSERT(type == IR::Type::VirtualReg);
        return virtual_reg;
    }
    IR::Attribute Attribute() const {
        ASSERT(type == IR::Type::Attribute);
        return attribute;
    }
    IR::Patch Patch() const {
        ASSERT(type == IR::Type::Patch);
        return patch;
    }
    bool U1() const {
        ASSERT(type == IR::Type::U1);
        return imm_u1;
    }
    u8 U8() const {
        ASSERT(type == IR::Type::U8);
        return imm_u8;
    }
    u16 U16() const {
        ASSERT(type == IR::Type::U16);
        return imm_u16;
    }
    u16 F16() const {
        ASSERT(type == IR::Type::F16);
        return imm_f16;
    }
    u32 U32() const {
        ASSERT(type == IR::Type::U32);
        return imm_u32;
    }
    f32 F32() const {
        ASSERT(type == IR::Type::F32);
        return imm_f32;
    }
    u64 U64() const {
        ASSERT(type == IR::Type::U64);
        return imm_u64;
    }
    f64 F64() const {
        ASSERT(type == IR::Type::F64);
        return imm_f64;
    }
    const char* StringLiteral() const {
        ASSERT(type == IR::Type::StringLiteral);
        return string_literal;
    }

    // Identity for instruction references, bits for immediates; never looks through an instruction.
    u64 Hash() const;
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const {
        return !operator==(other);
    }

private:
    IR::Type type{IR::Type::Void};
    union {
        IR::Inst* inst;
        IR::ScalarReg sreg;
        IR::VectorReg vreg;
        IR::VirtualReg virtual_reg;
        IR::Attribute attribute;
        IR::Patch patch;
        bool imm_u1;
        u8 imm_u8;
        u16 imm_u16;
        u16 imm_f16;
        u32 imm_u32;
        f32 imm_f32;
        u64 imm_u64{0};
        f64 imm_f64;
        const char* string_literal;
    };
};
static_assert(sizeof(Value) == 16);
static_assert(std::is_trivially_copyable_v<Value>);

// A Value known to have one of the types in the set `type_`; built from a Value it checks the
// resolved type, so an instruction result is accepted when its result type is in the set.
template <IR::Type type_>
class TypedValue : public Value {
public:
    TypedValue() = default;

    TypedValue(const Value& value) : Value(value) {
        if ((value.Type() & type_) == IR::Type::Void) [[unlikely]] {
            ASSERT_MSG(false, "Incompatible types {} and {}", type_, value.Type());
        }
    }

    explicit TypedValue(IR::Inst* inst) : TypedValue(Value(inst)) {}
};

using U1 = TypedValue<Type::U1>;
using U8 = TypedValue<Type::U8>;
using U16 = TypedValue<Type::U16>;
using U32 = TypedValue<Type::U32>;
using U64 = TypedValue<Type::U64>;
using F16 = TypedValue<Type::F16>;
using F32 = TypedValue<Type::F32>;
using F64 = TypedValue<Type::F64>;
using U32F32 = TypedValue<Type::U32 | Type::F32>;
using U32U64 = TypedValue<Type::U32 | Type::U64>;
using U64F64 = TypedValue<Type::U64 | Type::F64>;
using F32F64 = TypedValue<Type::F32 | Type::F64>;

// One place that reads an instruction's result: argument (or phi operand) `operand` of `user`.
struct Use {
    Inst* user;
    u32 operand;

    bool operator==(const Use&) const = default;
};

class Inst : public boost::intrusive::list_base_hook<> {
public:
    using PhiOperand = std::pair<Block*, Value>;

    explicit Inst(IR::Opcode op, u32 flags) noexcept;
    // Takes the opcode, all 64 flag bits and the arguments (with use entries of its own); parent,
    // scratch fields and register tag start fresh. Phis cannot be copied.
    explicit Inst(const Inst& base);
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    IR::Opcode GetOpcode() const noexcept {
        return op;
    }
    // Never into Phi. Leaving Phi drops the operand storage without touching the operands' uses,
    // so clear them first when they still refer to instructions.
    void ReplaceOpcode(IR::Opcode opcode);

    // Whether dead-code removal must keep the instruction even when nothing reads its result.
    bool MayHaveSideEffects() const noexcept;
    // False as soon as one of the opcode's arguments refers to an instruction.
    bool AreAllArgsImmediates() const;

    IR::Type Type() const;

    // The opcode's argument count, or the operand count of a phi.
    std::size_t NumArgs() const {
        return op == IR::Opcode::Phi ? phi_args.size() : NumArgsOf(op);
    }
    Value Arg(std::size_t index) const {
        if (op == IR::Opcode::Phi) {
            ASSERT(index < phi_args.size());
            return phi_args[index].second;
        }
        ASSERT(index < args.size());
        return args[index];
    }
    // Keeps the use lists exact: the old argument's producer forgets this use, the new one records it.
    void SetArg(std::size_t index, Value value);

    Block* PhiBlock(std::size_t index) const;
    void AddPhiOperand(Block* predecessor, const Value& value);

    // Drops every argument (and its use entry); a phi keeps its operand storage for reuse.
    void ClearArgs();
    // Drops the arguments and becomes Void; the instruction's own uses are left alone.
    void Invalidate();
    // Points every use at `replacement`, then becomes a Void instruction without arguments.
    void ReplaceUsesWith(Value replacement, bool preserve = false);

    // Records that argument `operand` of this instruction reads `used`.
    void Use(Inst* used, u32 operand);
    // Removes every entry {this, operand} from `used`'s use list.
    void UndoUse(Inst* used, u32 operand);

    std::size_t UseCount() const noexcept {
        return uses.size();
    }
    bool HasUses() const noexcept {
        return !uses.empty();
    }
    const std::list<IR::Use>& Uses() const noexcept {
        return uses;
    }

    u64 Flags() const noexcept {
        return flags;
    }
    void SetFlags(u64 value) noexcept {
        flags = value;
    }
    // Opcode-specific records kept in the flag word (buffer and image instruction info).
    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u64) && std::is_trivially_copyable_v<FlagsType>)
    FlagsType Flags() const noexcept {
        FlagsType value;
        std::memcpy(&value, &flags, sizeof(value));
        return value;
    }
    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u64) && std::is_trivially_copyable_v<FlagsType>)
    void SetFlags(FlagsType value) noexcept {
        std::memcpy(&flags, &value, sizeof(value));
    }

    Block* GetParent() const {
        ASSERT(parent != nullptr);
        return parent;
    }
    void SetParent(Block* block) noexcept {
        parent = block;
    }

    const RegTag& GetRegTag() const noexcept {
        return reg_tag;
    }
    void SetRegTag(const RegTag& tag) noexcept {
        reg_tag = tag;
    }

    // Scratch: phi grouping number of the phi simplification, and the backend's result id.
    u32 SccIndex() const noexcept {
        return scc_index;
    }
    void SetSccIndex(u32 value) noexcept {
        scc_index = value;
    }
    u32 ResultId() const noexcept {
        return result_id;
    }
    void SetResultId(u32 value) noexcept {
        result_id = value;
    }

private:
    using PhiOperands = boost::container::small_vector<PhiOperand, 2>;

    void ReleasePhiStorage();

    u32 scc_index{};
    IR::Opcode op{};
    u32 result_id{};
    u64 flags{};
    Block* parent{};
    RegTag reg_tag{EMPTY_REG_TAG};
    // The opcode says which one is live.
    union {
        std::array<Value, Detail::MAX_ARGS> args;
        PhiOperands phi_args;
    };
    std::list<IR::Use> uses;
};

inline bool Value::IsPhi() const noexcept {
    return IsInstRef() && inst->GetOpcode() == Opcode::Phi;
}

inline IR::Type Value::Type() const noexcept {
    if (IsInstRef()) {
        return inst->Type();
    }
    return type;
}

} // namespace Shader::IR

template <>
struct std::hash<Shader::IR::Value> {
    std::size_t operator()(const Shader::IR::Value& value) const {
        return static_cast<std::size_t>(value.Hash());
    }
};
