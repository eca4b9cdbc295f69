// SPIR-V module builder: result ids, one word stream per section of the logical layout, deduplicated
// types and constants, functions with hoisted locals and deferred phis, and typed instruction
// wrappers generated from the grammar. Misuse stops the process through the GPU assertion stop.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <concepts>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "common/types.h"

namespace Spirv {

// A result id of the module; 0 means "none".
struct Id {
    u32 value = 0;

    constexpr Id() = default;
    constexpr explicit Id(u32 v) : value(v) {}
    constexpr explicit operator bool() const { return value != 0; }
    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr auto operator<=>(Id, Id) = default;
};

// Read-only view of operands, for parameters only: it can be built from one element, a braced
// list, or any contiguous container, and must not outlive the call it is passed to.
template <typename T>
class OperandSpan {
public:
    constexpr OperandSpan() = default;
    constexpr OperandSpan(const T& one) : data_(&one), size_(1) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"  // the list outlives the call it is passed to
#endif
    constexpr OperandSpan(std::initializer_list<T> list) : data_(list.begin()), size_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    constexpr OperandSpan(const T* data, size_t size) : data_(data), size_(size) {}
    // Any container with contiguous storage of T: std::vector, std::array, std::span, small vectors.
    template <typename Container>
        requires requires(const Container& c) {
            { c.data() } -> std::same_as<const T*>;
            { c.size() } -> std::convertible_to<size_t>;
        }
    constexpr OperandSpan(const Container& container)
        : data_(container.data()), size_(container.size()) {}

    constexpr const T* begin() const { return data_; }
    constexpr const T* end() const { return data_ + size_; }
    constexpr size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const T& operator[](size_t i) const { return data_[i]; }

private:
    const T* data_ = nullptr;
    size_t size_ = 0;
};
using IdSpan = OperandSpan<Id>;
using WordSpan = OperandSpan<u32>;

// A constant's value; Constant() encodes it in the width and kind of the constant's type.
class Literal {
public:
    enum class Kind : u8 { Unsigned, Signed, Float };

    constexpr Literal(unsigned int v) : uint_(v), kind_(Kind::Unsigned) {}
    constexpr Literal(unsigned long v) : uint_(v), kind_(Kind::Unsigned) {}
    constexpr Literal(unsigned long long v) : uint_(v), kind_(Kind::Unsigned) {}
    constexpr Literal(int v) : sint_(v), kind_(Kind::Signed) {}
    constexpr Literal(long v) : sint_(v), kind_(Kind::Signed) {}
    constexpr Literal(long long v) : sint_(v), kind_(Kind::Signed) {}
    constexpr Literal(float v) : float_(v), kind_(Kind::Float) {}
    constexpr Literal(double v) : float_(v), kind_(Kind::Float) {}

    constexpr Kind kind() const { return kind_; }
    constexpr u64 AsUnsigned() const { return uint_; }
    constexpr s64 AsSigned() const { return sint_; }
    constexpr double AsFloat() const { return float_; }

private:
    union {
        u64 uint_;
        s64 sint_;
        double float_;
    };
    Kind kind_;
};

// The header's generator word: this builder's tool id in the high half (one of its own, far above
// the small numbers Khronos registers to other generators), its version in the low half.
inline constexpr u32 kGeneratorWord = 0x4F58u << 16 | 1u;

namespace Detail {
class Writer;
}

class Module {
public:
    // `version` is the header's version word (0x00010600 for SPIR-V 1.6).
    explicit Module(u32 version = 0x00010000);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The module's words: header (magic, version, generator, bound, 0) and every section in the
    // logical layout's order. Stops when a label was never placed, a forward id never defined, a
    // deferred phi never patched, or a function is still open.
    std::vector<u32> Assemble() const;

    // Number of ids allocated so far plus one, the header's bound.
    u32 Bound() const { return next_id_; }

    // --- Ids

    // An id for a value defined later: UseForwardId(id) makes the next instruction with a result
    // (a function, a parameter, a code instruction) take it.
    Id ForwardId();
    void UseForwardId(Id forward);

    // --- Module-level declarations

    void AddCapability(spv::Capability capability);
    void AddExtension(std::string_view name);
    // Logical and GLSL450 unless set.
    void SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory);
    void AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                       IdSpan interfaces);
    template <typename... Literals>
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, Literals... literals) {
        const std::array<u32, sizeof...(Literals)> words{static_cast<u32>(literals)...};
        AddExecutionModeWords(entry_point, mode, WordSpan(words.data(), words.size()));
    }
    void AddExecutionModeWords(Id entry_point, spv::ExecutionMode mode, WordSpan literals);
    void AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, IdSpan operands);

    // --- Extended instruction sets, each imported once on first use. The AMD and debug-printf
    // imports also add the extension they need.

    Id ImportExtInst(std::string_view name);
    Id GetGLSLstd450();
    Id GetAmdTrinaryMinMax();
    Id GetAmdGcnShader();
    Id GetAmdExplicitVertexParameter();
    Id GetDebugPrintf();
    Id OpExtInst(Id result_type, Id set, u32 instruction, IdSpan operands);

    // --- Debug information

    // OpString; the same text gives the same id.
    Id String(std::string_view text);
    void Name(Id target, std::string_view name);
    void MemberName(Id type, u32 member, std::string_view name);

    // --- Annotations (literals may be integers or spv enumerants). A target (or member) decorated
    // again with the same decoration and operands keeps its one instruction: deduplicated types
    // are decorated by every user. The same decoration with other operands stops.

    template <typename... Literals>
    void Decorate(Id target, spv::Decoration decoration, Literals... literals) {
        const std::array<u32, sizeof...(Literals)> words{static_cast<u32>(literals)...};
        DecorateWords(target, decoration, WordSpan(words.data(), words.size()));
    }
    template <typename... Literals>
    void MemberDecorate(Id type, u32 member, spv::Decoration decoration, Literals... literals) {
        const std::array<u32, sizeof...(Literals)> words{static_cast<u32>(literals)...};
        MemberDecorateWords(type, member, decoration, WordSpan(words.data(), words.size()));
    }
    void DecorateId(Id target, spv::Decoration decoration, IdSpan operands);
    void DecorateWords(Id target, spv::Decoration decoration, WordSpan literals);
    void MemberDecorateWords(Id type, u32 member, spv::Decoration decoration, WordSpan literals);

    // --- Types: the same opcode and operands give the same id

    Id TypeVoid();
    Id TypeBool();
    Id TypeInt(u32 width, bool is_signed);
    Id TypeFloat(u32 width);
    Id TypeVector(Id component_type, u32 count);
    Id TypeMatrix(Id column_type, u32 columns);
    Id TypeImage(Id sampled_type, spv::Dim dim, u32 depth, bool arrayed, bool multisampled,
                 u32 sampled, spv::ImageFormat format,
                 std::optional<spv::AccessQualifier> access = std::nullopt);
    Id TypeSampler();
    Id TypeSampledImage(Id image_type);
    Id TypeArray(Id element_type, Id length);
    Id TypeRuntimeArray(Id element_type);
    Id TypeStruct(IdSpan members);
    Id TypePointer(spv::StorageClass storage_class, Id type);
    Id TypeFunction(Id return_type, IdSpan parameter_types = {});

    // --- Constants: deduplicated like types

    // Encodes `value` in the width of `type` (an integer or float type of this module): one word up
    // to 32 bits (sign-extended for signed types), two words low first for 64 bits; float values
    // are rounded to 16, 32 or 64 bits. An integer that does not fit its type, a float value for an
    // integer type and an integer for a float type stop.
    Id Constant(Id type, Literal value);
    Id ConstantTrue(Id bool_type);
    Id ConstantFalse(Id bool_type);
    Id ConstantComposite(Id type, IdSpan constituents);
    Id ConstantNull(Id type);

    // --- Variables

    Id AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class, Id initializer = {});
    // A Function-storage variable of the open function; it is placed at the start of the
    // function's entry block whenever it is added.
    Id AddLocalVariable(Id pointer_type, Id initializer = {});

    // --- Functions and blocks

    Id OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type);
    Id OpFunctionParameter(Id type);
    void OpFunctionEnd();
    // Allocates a label to be placed later with AddLabel.
    Id OpLabel();
    // Starts a block; the previous block must have ended with a terminator.
    Id AddLabel(Id label);
    Id AddLabel() { return AddLabel(OpLabel()); }
    // Operands alternate value and parent block label.
    Id OpPhi(Id result_type, IdSpan value_label_pairs);
    // A phi whose values are filled in later by PatchDeferredPhi; one operand per label.
    Id DeferredOpPhi(Id result_type, IdSpan predecessor_labels);
    // Called once per operand of every deferred phi not yet patched, phis in creation order and
    // operands in order, with the operand index and the label given at creation; returns the
    // (value, label) pair written as the operand. Only between functions.
    using PhiPatcher = std::function<std::pair<Id, Id>(size_t operand_index, Id label)>;
    void PatchDeferredPhi(const PhiPatcher& patch);
    // Cases are (32-bit literal, label) pairs given as two parallel lists.
    void OpSwitch(Id selector, Id default_label, WordSpan literals, IdSpan labels);

    // --- Any instruction, written into the current block. With a result type, a result id is
    // allocated and returned; otherwise Id{} is returned.
    Id Instruction(spv::Op op, Id result_type, WordSpan operands);
    void Instruction(spv::Op op, WordSpan operands);

    // --- Typed wrappers of the code instructions and of the extended instruction sets
    // (GLSL.std.450, the AMD sets and NonSemantic.DebugPrintf), generated from the grammar.
#include "shader_recompiler/backend/spirv/module/instructions.inc"

private:
    friend class Detail::Writer;

    enum IdState : u8 { Defined, ForwardValue, ForwardLabel };
    struct ScalarType {
        spv::Op op;
        u32 width;
        bool is_signed;
    };
    struct DeclEntry {
        u32 offset;  // into decl_keys_
        u32 size;
        Id id;
        u32 next;  // index in decl_entries_ of the next entry with the same hash, or ~0
    };
    // A decorated target, member (kNoMember for the target itself) and decoration.
    struct DecorationKey {
        u32 target;
        u32 member;
        u32 decoration;
        friend bool operator==(const DecorationKey&, const DecorationKey&) = default;
    };
    struct DecorationKeyHash {
        size_t operator()(const DecorationKey& key) const {
            return (u64{key.target} << 32 | key.member) * 0x9E3779B97F4A7C15ull ^ key.decoration;
        }
    };
    static constexpr u32 kNoMember = ~0u;
    struct DeferredPhi {
        size_t first_operand;  // word offset into functions_, or into function_.words while open
        u32 count;
        Id id;
        bool in_open_function;
    };
    struct OpenFunction {
        Id id;
        Id current_block;
        bool open = false;
        bool in_block = false;
        size_t entry_end = 0;  // words up to and including the entry block's OpLabel; 0 = none
        std::vector<u32> words;
        std::vector<u32> locals;
    };

    Id AllocateId(IdState state = Defined);
    Id TakeResultId();
    u32 Ref(Id id, const char* name, const char* what) const;
    Detail::Writer Code(spv::Op op, const char* name, bool terminates);
    Id Declare(spv::Op op, const char* name, Id result_type, WordSpan operands);
    Id ExtInst(Id result_type, Id set, u32 instruction, IdSpan operands, IdSpan more = {});
    Id ImportExtInstWithExtension(std::string_view set, std::string_view extension);
    void CheckComplete() const;
    // Keeps the annotation just written at `at` unless `key` was decorated before.
    void KeepDecoration(const char* name, size_t at, DecorationKey key);

    u32 version_;
    u32 next_id_ = 1;
    std::vector<u8> id_states_;  // indexed by id
    Id pending_forward_;

    spv::AddressingModel addressing_model_ = spv::AddressingModel::Logical;
    spv::MemoryModel memory_model_ = spv::MemoryModel::GLSL450;
    std::vector<u32> capabilities_;  // capability numbers in first-added order
    std::vector<std::string> extensions_;
    std::vector<std::pair<std::string, Id>> ext_imports_list_;

    // Word streams, one per section in layout order (capabilities, extensions and the memory model
    // are written from the members above).
    std::vector<u32> ext_imports_;
    std::vector<u32> entry_points_;
    std::vector<u32> execution_modes_;
    std::vector<u32> strings_;
    std::vector<u32> names_;
    std::vector<u32> annotations_;
    std::vector<u32> globals_;
    std::vector<u32> functions_;

    // Hash-consing of types and constants: opcode, result type and operand words.
    std::vector<u32> decl_keys_;
    std::vector<DeclEntry> decl_entries_;
    std::unordered_map<u64, u32> decl_heads_;
    std::unordered_map<u32, ScalarType> scalar_types_;
    std::unordered_map<std::string, Id> strings_by_text_;
    // Where each decoration's instruction starts in annotations_.
    std::unordered_map<DecorationKey, size_t, DecorationKeyHash> decorations_;

    OpenFunction function_;
    std::vector<DeferredPhi> deferred_phis_;
};

} // namespace Spirv
