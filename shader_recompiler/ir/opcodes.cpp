/*
 * Builds the opcode tables at compile time from the rows of opcodes.inc: the name, result and
 * argument types first, then the argument counts derived from them. The constexpr working copies
 * let one table be computed from the other, and the exported tables are initialised from those
 * copies.
 */
#include "shader_recompiler/ir/opcodes.h"

namespace Shader::IR::Detail {

namespace {

// Short names for the table rows of opcodes.inc.
constexpr Type Void = Type::Void;
constexpr Type Opaque = Type::Opaque;
constexpr Type ScalarReg = Type::ScalarReg;
constexpr Type VectorReg = Type::VectorReg;
constexpr Type VirtualReg = Type::VirtualReg;
constexpr Type Attribute = Type::Attribute;
constexpr Type Patch = Type::Patch;
constexpr Type U1 = Type::U1;
constexpr Type U8 = Type::U8;
constexpr Type U16 = Type::U16;
constexpr Type U32 = Type::U32;
constexpr Type U64 = Type::U64;
constexpr Type F16 = Type::F16;
constexpr Type F32 = Type::F32;
constexpr Type F64 = Type::F64;
constexpr Type U32x2 = Type::U32x2;
constexpr Type U32x3 = Type::U32x3;
constexpr Type U32x4 = Type::U32x4;
constexpr Type F32x2 = Type::F32x2;
constexpr Type F32x3 = Type::F32x3;
constexpr Type F32x4 = Type::F32x4;
constexpr Type StringLiteral = Type::StringLiteral;

// Rows are stored in file order and looked up by opcode number, so that order must match the
// Opcode enumeration.
constexpr std::array<OpcodeMeta, NUM_OPCODES> MakeMetaTable() {
    return {{
#define OPCODE(name, result, ...) {#name, result, {__VA_ARGS__}},
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }};
}

constexpr std::array<OpcodeMeta, NUM_OPCODES> meta_table = MakeMetaTable();

// Arguments are the leading non-Void types of a row; a gap would make the count ambiguous.
constexpr std::array<std::uint8_t, NUM_OPCODES> MakeNumArgs() {
    std::array<std::uint8_t, NUM_OPCODES> counts{};
    for (std::size_t op = 0; op < NUM_OPCODES; ++op) {
        const auto& args = meta_table[op].arg_types;
        std::uint8_t count = 0;
        while (count < MAX_ARGS && args[count] != Type::Void) {
            ++count;
        }
        for (std::size_t rest = count; rest < MAX_ARGS; ++rest) {
            if (args[rest] != Type::Void) {
                // Reaching a throw during constant evaluation stops the build. A row of U32, Void,
                // U32 counts 1, then fails at the third slot.
                throw "argument types must not have gaps";
            }
        }
        counts[op] = count;
    }
    return counts;
}

} // namespace

constexpr std::array<std::uint8_t, NUM_OPCODES> num_args = MakeNumArgs();

// constinit guarantees the tables are ready before any dynamic initialiser runs.
constinit const std::array<OpcodeMeta, NUM_OPCODES> META_TABLE = meta_table;
constinit const std::array<std::uint8_t, NUM_OPCODES> NUM_ARGS = num_args;

static_assert(NUM_OPCODES == 425);
// Pins a position as well as the total, so moving rows across this opcode fails even when the
// count is unchanged.
static_assert(static_cast<std::size_t>(Opcode::Memtime) == 414);

} // namespace Shader::IR::Detail
