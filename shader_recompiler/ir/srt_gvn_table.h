// Value numbers of the address expressions that reach guest constant memory: two expressions built
// the same way from the same leaves get one number, so the user-data flattening gives equal reads
// one flat-buffer slot. One table per flattening run.
#pragma once

#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

class SrtGvnTable {
public:
    // The number of `value`: equal immediates share one, an instruction of a hashable kind shares
    // the number of any earlier one with the same opcode, flags and argument numbers, any other
    // instruction gets a number of its own.
    u32 GetValueNumber(const IR::Value& value);
    u32 GetValueNumber(IR::Inst* inst) {
        return GetValueNumber(IR::Value{inst});
    }

    // The offset arithmetic, the constant reads, user data and address pairs.
    static bool IsArgHashInst(const IR::Inst& inst);

private:
    using InstVector = std::vector<u32>;
    struct HashInstVector {
        size_t operator()(const InstVector& key) const;
    };

    u32 ComputeInstValueNumber(IR::Inst* inst);
    // The opcode, the flags word, then the number of each argument in order.
    InstVector MakeInstVector(IR::Inst* inst);

    u32 next_number = 0;
    std::unordered_map<IR::Value, u32> value_numbers;
    std::unordered_map<InstVector, u32, HashInstVector> inst_numbers;
};

} // namespace Shader::Optimization
