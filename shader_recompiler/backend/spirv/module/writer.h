// Internal to the module builder: appends one instruction's words to a stream and checks its
// operands on the way.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/module/module.h"

namespace Spirv {

// Operand count of each bit of an operand mask (ImageOperands, MemoryAccess, LoopControl).
struct MaskParams {
    std::array<u8, 32> counts;
};

// Appends `text` NUL-terminated and padded with zero bytes to whole words, first character in the
// low byte of the first word.
inline void AppendString(std::vector<u32>& words, std::string_view text) {
    const size_t at = words.size();
    words.resize(at + text.size() / 4 + 1, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        words[at + i / 4] |= static_cast<u32>(static_cast<u8>(text[i])) << (8 * (i % 4));
    }
}

// The grammar's name of a decoration (generated with the instruction wrappers).
const char* DecorationName(spv::Decoration decoration);

namespace Detail {

class Writer {
public:
    Writer(Module& module, std::vector<u32>& words, spv::Op op, const char* name,
           bool terminates = false)
        : module_(module), words_(words), start_(words.size()), name_(name),
          terminates_(terminates) {
        words_.push_back(static_cast<u32>(op));
    }

    void Word(u32 word) { words_.push_back(word); }

    void Ref(Id id) {
        ASSERT_MSG(id.value != 0, "{}: operand {} is the null id", name_, OperandIndex());
        ASSERT_MSG(id.value < module_.next_id_, "{}: operand {} is %{}, an id this module never made",
                   name_, OperandIndex(), id.value);
        words_.push_back(id.value);
    }

    void Refs(IdSpan ids) {
        for (const Id id : ids) {
            Ref(id);
        }
    }

    void Words(WordSpan words) { words_.insert(words_.end(), words.begin(), words.end()); }

    void String(std::string_view text) {
        ASSERT_MSG(text.find('\0') == std::string_view::npos, "{}: string holds a NUL character",
                   name_);
        AppendString(words_, text);
    }

    // The result id: a pending forward id (Module::UseForwardId) when there is one.
    Id Result() {
        const Id id = module_.TakeResultId();
        words_.push_back(id.value);
        return id;
    }

    // A new result id, leaving any pending forward id to the instruction it was meant for:
    // declarations are written on the side, in the middle of other instructions' arguments.
    Id FreshResult() {
        const Id id = module_.AllocateId();
        words_.push_back(id.value);
        return id;
    }

    // Optional operands are positional: once one is left out, none may follow.
    void OptionalRef(Id id) {
        if (Present(id.value != 0)) {
            words_.push_back(id.value);
        }
    }

    void OptionalWord(std::optional<u32> word) {
        if (Present(word.has_value())) {
            words_.push_back(*word);
        }
    }

    template <typename Enum>
    void OptionalEnum(std::optional<Enum> value) {
        if (Present(value.has_value())) {
            words_.push_back(static_cast<u32>(*value));
        }
    }

    // A mask followed by the operands its set bits take, in bit order; an optional mask that is
    // not given (nullopt) leaves out both.
    template <typename MaskEnum, typename Span>
    void Mask(std::optional<MaskEnum> mask, Span operands, const MaskParams& params) {
        if (!Present(mask.has_value())) {
            ASSERT_MSG(operands.empty(), "{}: {} mask operands given without a mask", name_,
                       operands.size());
            return;
        }
        const u32 bits = static_cast<u32>(*mask);
        size_t expected = 0;
        for (u32 bit = 0; bit < 32; ++bit) {
            if (bits & (1u << bit)) {
                expected += params.counts[bit];
            }
        }
        ASSERT_MSG(operands.size() == expected, "{}: mask {:#x} takes {} operands, {} given",
                   name_, bits, expected, operands.size());
        words_.push_back(bits);
        if constexpr (std::is_same_v<Span, IdSpan>) {
            Refs(operands);
        } else {
            Words(operands);
        }
    }

    template <typename MaskEnum, typename Span>
        requires std::is_enum_v<MaskEnum>
    void Mask(MaskEnum mask, Span operands, const MaskParams& params) {
        Mask(std::optional<MaskEnum>(mask), operands, params);
    }

    void End() {
        const size_t count = words_.size() - start_;
        ASSERT_MSG(count <= 0xFFFF, "{}: {} words is more than an instruction can hold", name_,
                   count);
        words_[start_] |= static_cast<u32>(count) << 16;
        if (terminates_) {
            module_.function_.in_block = false;
        }
    }

    size_t Start() const { return start_; }

private:
    bool Present(bool present) {
        if (!present) {
            omitted_ = true;
            return false;
        }
        ASSERT_MSG(!omitted_, "{}: optional operand {} follows one left out", name_,
                   OperandIndex());
        return true;
    }

    size_t OperandIndex() const { return words_.size() - start_; }

    Module& module_;
    std::vector<u32>& words_;
    size_t start_;
    const char* name_;
    bool terminates_;
    bool omitted_ = false;
};

} // namespace Detail

using Detail::Writer;

} // namespace Spirv
