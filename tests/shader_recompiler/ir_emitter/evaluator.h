// A reference evaluator for straight-line IR of the number conversions: it runs a block's
// instructions in order on one lane, with f32 arithmetic as the host does it. Test-only.
#pragma once

#include <array>
#include <bit>
#include <unordered_map>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR::Test {

// Up to four 32-bit words; a scalar uses the first, booleans are 0 or 1.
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
    Words Eval(const Inst& inst) const;

    std::unordered_map<const Inst*, Words> results;
};

} // namespace Shader::IR::Test
