// Matching of small instruction trees: a pattern is an opcode with one matcher per argument, where
// a matcher is a nested pattern, a fixed attribute, a fixed U32 immediate or anything.
#pragma once

#include <cstddef>
#include <tuple>
#include <utility>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimiation::PatternMatching {

struct MatchIgnore {
    bool Match(const IR::Value&) const {
        return true;
    }
};

struct MatchU32 {
    u32 value;

    bool Match(const IR::Value& arg) const {
        return arg.Tag() == IR::Type::U32 && arg.U32() == value;
    }
};

struct MatchAttribute {
    IR::Attribute attribute;

    bool Match(const IR::Value& arg) const {
        return arg.Tag() == IR::Type::Attribute && arg.Attribute() == attribute;
    }
};

template <IR::Opcode opcode, typename... Args>
struct MatchInstObject {
    std::tuple<Args...> args;

    explicit MatchInstObject(Args... args_) : args{args_...} {}

    // True when `value` is produced by an `opcode` instruction whose arguments match in order.
    bool Match(const IR::Value& value) const {
        if (!value.IsInstRef()) {
            return false;
        }
        const IR::Inst& inst = *value.Inst();
        if (inst.GetOpcode() != opcode || inst.NumArgs() != sizeof...(Args)) {
            return false;
        }
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (std::get<I>(args).Match(inst.Arg(I)) && ...);
        }
        (std::index_sequence_for<Args...>{});
    }
};

template <IR::Opcode opcode, typename... Args>
MatchInstObject<opcode, Args...> MakeInstPattern(Args... args) {
    return MatchInstObject<opcode, Args...>{args...};
}

} // namespace Shader::Optimiation::PatternMatching
