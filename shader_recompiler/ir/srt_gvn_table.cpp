/*
 * Numbers values on demand: a lookup returns the stored number, and a miss numbers a leaf at once
 * or an instruction from its arguments, recursing through them first. Both tables draw on one
 * counter, so a number given to a leaf is never reused for an expression. Numbers depend on the
 * order of queries and mean something only within one table.
 */
#include "shader_recompiler/ir/srt_gvn_table.h"

#include <boost/container_hash/hash.hpp>

#include "common/assert.h"

namespace Shader::Optimization {

u32 SrtGvnTable::GetValueNumber(const IR::Value& value) {
    if (const auto it = value_numbers.find(value); it != value_numbers.end()) {
        return it->second;
    }
    if (value.IsInstRef()) {
        return ComputeInstValueNumber(value.Inst());
    }
    const u32 number = next_number++;
    value_numbers.emplace(value, number);
    return number;
}

// An opcode belongs here only if its result depends on nothing but its opcode, flags and
// arguments. The rest, phis included, get fresh numbers, which also ends the recursion at loops.
bool SrtGvnTable::IsArgHashInst(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case IR::Opcode::IAdd32:
    case IR::Opcode::ISub32:
    case IR::Opcode::IMul32:
    case IR::Opcode::ShiftLeftLogical32:
    case IR::Opcode::ShiftRightLogical32:
    case IR::Opcode::BitwiseAnd32:
    case IR::Opcode::BitwiseOr32:
    case IR::Opcode::BitwiseXor32:
    case IR::Opcode::BitFieldUExtract:
    case IR::Opcode::BitwiseNot32:
    case IR::Opcode::UMin32:
    case IR::Opcode::UMax32:
    case IR::Opcode::ReadConst:
    case IR::Opcode::ReadConstBuffer:
    case IR::Opcode::GetUserData:
    case IR::Opcode::CompositeConstructU32x2:
        return true;
    default:
        return false;
    }
}

size_t SrtGvnTable::HashInstVector::operator()(const InstVector& key) const {
    return boost::hash_range(key.begin(), key.end());
}

u32 SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    ASSERT(!value_numbers.contains(IR::Value{inst}));
    u32 number;
    if (IsArgHashInst(*inst)) {
        ASSERT(!inst->MayHaveSideEffects());
        InstVector key = MakeInstVector(inst);
        // The key must be built before next_number is read, since numbering the arguments may
        // advance it. In an empty table, adding leaves x and y numbers them 0 and 1 and the sum 2;
        // a second such sum finds the key, returns 2 and leaves the counter at 3.
        const auto [it, inserted] = inst_numbers.try_emplace(std::move(key), next_number);
        if (inserted) {
            ++next_number;
        }
        number = it->second;
    } else {
        number = next_number++;
    }
    value_numbers.emplace(IR::Value{inst}, number);
    return number;
}

SrtGvnTable::InstVector SrtGvnTable::MakeInstVector(IR::Inst* inst) {
    InstVector key{static_cast<u32>(inst->GetOpcode()), static_cast<u32>(inst->Flags())};
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        key.push_back(GetValueNumber(inst->Arg(i)));
    }
    return key;
}

} // namespace Shader::Optimization
