// A reference interpreter of translated IR for one lane: lane 0 of a one-invocation workgroup, with
// the GCN register file (SGPRs, VGPRs, VCC, EXEC, SCC, M0) as that lane sees it and the workgroup's
// shared memory. Lane masks hold the lane in bit 0. Blocks are followed along the front end's
// graph, each branch condition evaluated on the lane. Values that the IR leaves undefined (shifts
// past the width, bit fields outside the word, division by zero, shared accesses outside the
// memory or off their alignment) and operations outside its reach (buffers, images, the global
// data share, other lanes) throw InterpreterError, so a test sees them instead of a made-up value.
// Test-only.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR::Test {

class InterpreterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bits of a value: up to four components, each zero-extended to 64 bits (U1 0 or 1, F32 its
// bit pattern, F16 and U16 16 bits).
using Components = std::array<u64, 4>;

struct LaneRegisters {
    std::array<u32, NUM_SCALAR_REGS> sgpr{};
    std::array<u32, NUM_VECTOR_REGS> vgpr{};
    u64 vcc = 0;
    u64 exec = 1;
    u32 m0 = 0;
    bool scc = false;
};

// The registers a run wrote, whatever value it left in them.
struct WrittenRegisters {
    std::bitset<NUM_SCALAR_REGS> sgpr;
    std::bitset<NUM_VECTOR_REGS> vgpr;
    bool vcc = false;
    bool exec = false;
    bool m0 = false;
    bool scc = false;
};

class Interpreter {
public:
    // What the lane starts with and what it reads outside its registers.
    LaneRegisters regs;
    std::array<u32, 16> user_data{};
    // Attribute components as bits (floats by their bit patterns); absent ones read 0.
    std::map<std::pair<Attribute, u32>, u32> attributes;

    // The workgroup's shared memory, zero at the start, little-endian.
    static constexpr u32 SharedMemoryBytes = 64 * 1024;
    std::vector<u8> shared_memory = std::vector<u8>(SharedMemoryBytes);

    // What the run did.
    WrittenRegisters written;
    // The shared-memory dwords a write or atomic touched, by byte address.
    std::set<u32> shared_written;
    std::map<std::pair<Attribute, u32>, u32> outputs;
    u32 vertices_emitted = 0;
    u32 primitives_emitted = 0;
    bool discarded = false;

    // Runs from `entry` until a block that ends the program (or a discard). A run that visits
    // more than `max_blocks` blocks throws: the program does not end for these inputs.
    void Run(const Block& entry, u64 max_blocks = 1'000'000);
    // Runs one block's instructions in order, without following its edges.
    void RunBlock(const Block& block);

    // The bits of an immediate, or of an instruction that has run.
    Components Of(const Value& value) const;
    u64 Bits(const Value& value) const {
        return Of(value)[0];
    }

private:
    Components Eval(const Inst& inst);
    // The `bytes`-wide shared value at `address`, and its replacement.
    u64 LoadShared(const Inst& inst, u32 address, u32 bytes) const;
    void StoreShared(const Inst& inst, u32 address, u32 bytes, u64 value);
    // Reads the old value, stores what `op` makes of it and returns the old value.
    template <typename Op>
    Components SharedAtomic(const Inst& inst, u32 bytes, Op op);
    const Block* Next(const Block& block) const;

    std::unordered_map<const Inst*, Components> results;
    std::unordered_map<u32, Components> virtual_registers;
    std::unordered_map<u32, bool> goto_variables;
    const Block* previous_block = nullptr;
    u64 clock = 0;
};

// The straight-line form: runs one block on a fresh lane and answers for its values as 32-bit
// words (a scalar in the first).
using Words = std::array<u32, 4>;

class Evaluator {
public:
    explicit Evaluator(const Block& block);

    Words Of(const Value& value) const;
    u32 Bits(const Value& value) const {
        return Of(value)[0];
    }
    f32 Float(const Value& value) const {
        return std::bit_cast<f32>(Bits(value));
    }

private:
    Interpreter interpreter;
};

// IEEE half-precision conversions with round-to-nearest-even, as the interpreter does them.
u16 FloatToHalf(f32 value);
f32 HalfToFloat(u16 bits);

} // namespace Shader::IR::Test
