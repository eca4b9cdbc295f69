// The adapter between an IR instruction and its emitter: it fetches the instruction's arguments in
// the form the emitter's parameters ask for, calls it and records the result as the instruction's
// definition. One instance per emitter makes the dispatch one indexed call per instruction.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {

namespace Detail {

template <typename Function>
struct EmitterTraits;

template <typename First, typename... Rest>
constexpr bool FirstIsInst() {
    return std::is_same_v<First, IR::Inst*>;
}

template <typename Result, typename... Parameters>
struct EmitterTraits<Result (*)(EmitContext&, Parameters...)> {
    using ResultType = Result;
    using ParameterTypes = std::tuple<Parameters...>;
    static constexpr size_t NumParameters = sizeof...(Parameters);
    // The emitter takes the instruction before the IR arguments.
    static constexpr bool TakesInst = [] {
        if constexpr (sizeof...(Parameters) == 0) {
            return false;
        } else {
            return FirstIsInst<Parameters...>();
        }
    }();
    static constexpr size_t NumArguments = NumParameters - (TakesInst ? 1 : 0);
};

// IR argument `value` as a parameter of type T: a definition for ids, the immediate's bits for
// indices, flags and names, the value itself otherwise.
template <typename T>
T Argument(EmitContext& ctx, const IR::Value& value) {
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(value);
    } else if constexpr (std::is_same_v<T, u32>) {
        return value.U32();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.U1();
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return value.Attribute();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return value.Patch();
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return value.ScalarReg();
    } else {
        static_assert(std::is_same_v<T, const IR::Value&>, "no IR argument of this parameter type");
        return value;
    }
}

template <auto emitter, size_t... I>
void InvokeWith(EmitContext& ctx, IR::Inst* inst, std::index_sequence<I...>) {
    using Traits = EmitterTraits<decltype(emitter)>;
    using Parameters = typename Traits::ParameterTypes;
    const auto call = [&]() -> decltype(auto) {
        if constexpr (Traits::TakesInst) {
            return emitter(ctx, inst,
                           Argument<std::tuple_element_t<I + 1, Parameters>>(ctx, inst->Arg(I))...);
        } else {
            return emitter(ctx, Argument<std::tuple_element_t<I, Parameters>>(ctx, inst->Arg(I))...);
        }
    };
    if constexpr (std::is_same_v<typename Traits::ResultType, Id>) {
        inst->SetResultId(call().value);
    } else {
        call();
    }
}

} // namespace Detail

// Whether the emitter's parameter for IR argument `index` is an immediate (an index, flag or name)
// rather than a value with a definition.
template <auto emitter>
constexpr bool IsImmediateArgument(size_t index) {
    using Traits = Detail::EmitterTraits<decltype(emitter)>;
    using Parameters = typename Traits::ParameterTypes;
    bool immediate = false;
    [&]<size_t... P>(std::index_sequence<P...>) {
        ((immediate |= (P == index + (Traits::TakesInst ? 1 : 0)) &&
                       !std::is_same_v<std::tuple_element_t<P, Parameters>, Id> &&
                       !std::is_same_v<std::tuple_element_t<P, Parameters>, const IR::Value&> &&
                       !std::is_same_v<std::tuple_element_t<P, Parameters>, IR::Inst*>),
         ...);
    }(std::make_index_sequence<Traits::NumParameters>{});
    return immediate;
}

// Emits `inst` with `emitter`: every parameter after the context (and after the instruction, when
// the emitter takes it) takes the IR argument of the same position.
template <auto emitter>
void Invoke(EmitContext& ctx, IR::Inst* inst) {
    using Traits = Detail::EmitterTraits<decltype(emitter)>;
    Detail::InvokeWith<emitter>(ctx, inst, std::make_index_sequence<Traits::NumArguments>{});
}

} // namespace Shader::Backend::SPIRV
