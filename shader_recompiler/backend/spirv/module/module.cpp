/*
 * Builds a SPIR-V module as separate word streams, one for each section of the binary, and joins
 * them in the required order at the end. Types and constants pass through a lookup that gives
 * equal declarations one id, while instructions go through a Writer into the buffer of the single
 * open function. Ids come from one counter and carry a state, so labels and values may be
 * referenced before they are defined and still be checked. Before assembly, callers must close the
 * function, patch deferred phis and define every forward id.
 */
#include "shader_recompiler/backend/spirv/module/module.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "common/number_utils.h"
#include "shader_recompiler/backend/spirv/module/writer.h"

namespace Spirv {

namespace {

// Ends a chain of declarations that share a hash; it cannot be a real index into decl_entries_.
constexpr u32 kNoEntry = ~0u;

// The hash only selects a chain. Declare compares the full words afterwards, so a collision costs
// time but cannot merge two different declarations.
u64 HashWords(u32 op, u32 result_type, WordSpan words) {
    u64 h = 0xCBF29CE484222325ull ^ (static_cast<u64>(op) << 32 | result_type);
    for (const u32 w : words) {
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return h * 0x9E3779B97F4A7C15ull;
}

// Tells the generic Instruction call whether it ends the block. A terminator missing from this
// list would be written as an ordinary instruction, and the block would still count as open at the
// next label.
bool IsTerminator(spv::Op op) {
    switch (op) {
    case spv::Op::OpBranch:
    case spv::Op::OpBranchConditional:
    case spv::Op::OpSwitch:
    case spv::Op::OpReturn:
    case spv::Op::OpReturnValue:
    case spv::Op::OpKill:
    case spv::Op::OpUnreachable:
    case spv::Op::OpTerminateInvocation:
        return true;
    default:
        return false;
    }
}

void AppendInstruction(std::vector<u32>& out, spv::Op op, std::initializer_list<u32> operands) {
    // The first word holds the total word count in its upper half, itself included, and the opcode
    // in its lower half. A label with its one operand therefore has count 2.
    out.push_back(static_cast<u32>(operands.size() + 1) << 16 | static_cast<u32>(op));
    out.insert(out.end(), operands.begin(), operands.end());
}

} // namespace

Module::Module(u32 version) : version_(version) {
    // States are indexed by id value, so this entry keeps id n at index n.
    id_states_.push_back(Defined);  // id 0 is never used
}

Module::~Module() = default;

// --- Ids

Id Module::AllocateId(IdState state) {
    id_states_.push_back(state);
    return Id{next_id_++};
}

// Gives the next instruction its result id: the forward id announced by UseForwardId if one is
// pending, otherwise a new one. Taking the pending id marks it defined, which is what
// CheckComplete looks for.
Id Module::TakeResultId() {
    if (!pending_forward_) {
        return AllocateId();
    }
    const Id id = pending_forward_;
    pending_forward_ = Id{};
    id_states_[id.value] = Defined;
    return id;
}

// The id can serve as an operand at once, for example in a loop's phi. It later needs UseForwardId
// directly before the instruction that defines it, or assembly fails.
Id Module::ForwardId() {
    return AllocateId(ForwardValue);
}

void Module::UseForwardId(Id forward) {
    ASSERT_MSG(forward.value != 0 && forward.value < next_id_ &&
                   id_states_[forward.value] != Defined,
               "UseForwardId: %{} is not a forward id waiting for its definition", forward.value);
    // There is room for one pending id only; a second call before the first id is taken would lose
    // the first.
    ASSERT_MSG(!pending_forward_, "UseForwardId: forward id %{} still waits for its instruction",
               pending_forward_.value);
    pending_forward_ = forward;
}

// Checks that an id is not null and was made by this module, but not that it is defined yet, since
// forward labels and values are legitimate operands.
u32 Module::Ref(Id id, const char* name, const char* what) const {
    ASSERT_MSG(id.value != 0, "{}: {} is the null id", name, what);
    ASSERT_MSG(id.value < next_id_, "{}: {} is %{}, an id this module never made", name, what,
               id.value);
    return id.value;
}

// Entry point for the instructions inside a block. It rejects writes outside a function and writes
// between a terminator and the next label.
Writer Module::Code(spv::Op op, const char* name, bool terminates) {
    ASSERT_MSG(function_.open, "{}: no function is open", name);
    ASSERT_MSG(function_.in_block, "{}: no block is open (a terminator ended the last one)", name);
    return Writer(*this, function_.words, op, name, terminates);
}

// Returns the id of an equal earlier declaration or writes a new one. SPIR-V forbids duplicate
// non-aggregate types, and sharing ids lets callers ask for the same type or constant repeatedly
// without keeping it. Operands arrive as raw words, so callers check ids with Ref first.
Id Module::Declare(spv::Op op, const char* name, Id result_type, WordSpan operands) {
    const u32 op_word = static_cast<u32>(op);
    const u64 hash = HashWords(op_word, result_type.value, operands);
    auto [head, inserted] = decl_heads_.try_emplace(hash, kNoEntry);
    // A hash seen for the first time starts with kNoEntry, so the loop is skipped. Opcode and
    // result type belong to the compared key, which keeps equal bits of different types apart.
    for (u32 e = head->second; e != kNoEntry; e = decl_entries_[e].next) {
        const DeclEntry& entry = decl_entries_[e];
        const u32* key = decl_keys_.data() + entry.offset;
        if (entry.size == operands.size() + 2 && key[0] == op_word &&
            key[1] == result_type.value &&
            std::equal(operands.begin(), operands.end(), key + 2)) {
            return entry.id;
        }
    }
    Writer w(*this, globals_, op, name);
    // Type declarations have no result type and begin with their own id; constants put their type
    // before it.
    if (result_type) {
        w.Ref(result_type);
    }
    const Id id = w.FreshResult();
    w.Words(operands);
    w.End();

    // Keys lie end to end in one vector and are found by offset, because growth can move the
    // storage and would break pointers.
    const u32 offset = static_cast<u32>(decl_keys_.size());
    decl_keys_.push_back(op_word);
    decl_keys_.push_back(result_type.value);
    decl_keys_.insert(decl_keys_.end(), operands.begin(), operands.end());
    // The new entry points to the old head of the chain and then becomes the head itself, so a
    // collision leaves earlier entries reachable.
    decl_entries_.push_back({offset, static_cast<u32>(operands.size() + 2), id, head->second});
    head->second = static_cast<u32>(decl_entries_.size() - 1);
    return id;
}

// --- Module-level declarations

void Module::AddCapability(spv::Capability capability) {
    const u32 value = static_cast<u32>(capability);
    // Repeated requests are dropped, so emitters can ask for a capability wherever they use it.
    if (std::find(capabilities_.begin(), capabilities_.end(), value) == capabilities_.end()) {
        capabilities_.push_back(value);
    }
}

void Module::AddExtension(std::string_view name) {
    ASSERT_MSG(!name.empty(), "AddExtension: empty extension name");
    if (std::find(extensions_.begin(), extensions_.end(), name) == extensions_.end()) {
        extensions_.emplace_back(name);
    }
}

void Module::SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    addressing_model_ = addressing;
    memory_model_ = memory;
}

void Module::AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                           IdSpan interfaces) {
    Writer w(*this, entry_points_, spv::Op::OpEntryPoint, "OpEntryPoint");
    w.Word(static_cast<u32>(model));
    w.Ref(function);
    w.String(name);
    w.Refs(interfaces);
    w.End();
}

void Module::AddExecutionModeWords(Id entry_point, spv::ExecutionMode mode, WordSpan literals) {
    Writer w(*this, execution_modes_, spv::Op::OpExecutionMode, "OpExecutionMode");
    w.Ref(entry_point);
    w.Word(static_cast<u32>(mode));
    w.Words(literals);
    w.End();
}

// Unlike AddExecutionModeWords, the mode's operands here are ids, which SPIR-V expresses with a
// different opcode.
void Module::AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, IdSpan operands) {
    Writer w(*this, execution_modes_, spv::Op::OpExecutionModeId, "OpExecutionModeId");
    w.Ref(entry_point);
    w.Word(static_cast<u32>(mode));
    w.Refs(operands);
    w.End();
}

// --- Extended instruction sets

Id Module::ImportExtInst(std::string_view name) {
    // A set is imported once per name; later calls return the first id.
    for (const auto& [set, id] : ext_imports_list_) {
        if (set == name) {
            return id;
        }
    }
    Writer w(*this, ext_imports_, spv::Op::OpExtInstImport, "OpExtInstImport");
    const Id id = w.FreshResult();
    w.String(name);
    w.End();
    ext_imports_list_.emplace_back(name, id);
    return id;
}

Id Module::ImportExtInstWithExtension(std::string_view set, std::string_view extension) {
    AddExtension(extension);
    return ImportExtInst(set);
}

Id Module::GetGLSLstd450() {
    return ImportExtInst("GLSL.std.450");
}

Id Module::GetAmdTrinaryMinMax() {
    return ImportExtInstWithExtension("SPV_AMD_shader_trinary_minmax",
                                      "SPV_AMD_shader_trinary_minmax");
}

Id Module::GetAmdGcnShader() {
    return ImportExtInstWithExtension("SPV_AMD_gcn_shader", "SPV_AMD_gcn_shader");
}

Id Module::GetAmdExplicitVertexParameter() {
    return ImportExtInstWithExtension("SPV_AMD_shader_explicit_vertex_parameter",
                                      "SPV_AMD_shader_explicit_vertex_parameter");
}

// The instruction set and the extension that permits it have different names here, unlike the AMD
// sets above.
Id Module::GetDebugPrintf() {
    return ImportExtInstWithExtension("NonSemantic.DebugPrintf", "SPV_KHR_non_semantic_info");
}

Id Module::OpExtInst(Id result_type, Id set, u32 instruction, IdSpan operands) {
    return ExtInst(result_type, set, instruction, operands);
}

// Both operand lists are written one after the other as a single list, which saves callers from
// joining them in a temporary.
Id Module::ExtInst(Id result_type, Id set, u32 instruction, IdSpan operands, IdSpan more) {
    Writer w = Code(spv::Op::OpExtInst, "OpExtInst", false);
    w.Ref(result_type);
    const Id result = w.Result();
    w.Ref(set);
    w.Word(instruction);
    w.Refs(operands);
    w.Refs(more);
    w.End();
    return result;
}

// --- Debug information

Id Module::String(std::string_view text) {
    const auto [it, inserted] = strings_by_text_.try_emplace(std::string(text));
    // The map entry is created with an empty id first and filled in here; a known text writes
    // nothing and returns its earlier id.
    if (inserted) {
        Writer w(*this, strings_, spv::Op::OpString, "OpString");
        it->second = w.FreshResult();
        w.String(text);
        w.End();
    }
    return it->second;
}

void Module::Name(Id target, std::string_view name) {
    Writer w(*this, names_, spv::Op::OpName, "OpName");
    w.Ref(target);
    w.String(name);
    w.End();
}

void Module::MemberName(Id type, u32 member, std::string_view name) {
    Writer w(*this, names_, spv::Op::OpMemberName, "OpMemberName");
    w.Ref(type);
    w.Word(member);
    w.String(name);
    w.End();
}

// --- Annotations

void Module::DecorateWords(Id target, spv::Decoration decoration, WordSpan literals) {
    // The start offset is taken before writing so that KeepDecoration can find the new instruction
    // and cut it off again.
    const size_t at = annotations_.size();
    Writer w(*this, annotations_, spv::Op::OpDecorate, "OpDecorate");
    w.Ref(target);
    w.Word(static_cast<u32>(decoration));
    w.Words(literals);
    w.End();
    KeepDecoration("OpDecorate", at, {target.value, kNoMember, static_cast<u32>(decoration)});
}

void Module::MemberDecorateWords(Id type, u32 member, spv::Decoration decoration,
                                 WordSpan literals) {
    const size_t at = annotations_.size();
    Writer w(*this, annotations_, spv::Op::OpMemberDecorate, "OpMemberDecorate");
    w.Ref(type);
    w.Word(member);
    w.Word(static_cast<u32>(decoration));
    w.Words(literals);
    w.End();
    KeepDecoration("OpMemberDecorate", at, {type.value, member, static_cast<u32>(decoration)});
}

void Module::DecorateId(Id target, spv::Decoration decoration, IdSpan operands) {
    const size_t at = annotations_.size();
    Writer w(*this, annotations_, spv::Op::OpDecorateId, "OpDecorateId");
    w.Ref(target);
    w.Word(static_cast<u32>(decoration));
    w.Refs(operands);
    w.End();
    KeepDecoration("OpDecorateId", at, {target.value, kNoMember, static_cast<u32>(decoration)});
}

// Keeps the first decoration for a target, member and kind. An identical repeat is removed, while
// one with other operands is an error: ArrayStride 4 twice leaves one instruction, but 4 and then
// 16 on the same type fails.
void Module::KeepDecoration(const char* name, size_t at, DecorationKey key) {
    const auto [it, inserted] = decorations_.try_emplace(key, at);
    if (inserted) {
        return;
    }
    const auto instruction = [this](size_t start) {
        return std::span<const u32>(annotations_.data() + start, annotations_[start] >> 16);
    };
    const std::span<const u32> earlier = instruction(it->second);
    const std::span<const u32> repeat = instruction(at);
    if (std::equal(earlier.begin(), earlier.end(), repeat.begin(), repeat.end())) {
        // Cutting here is correct only because the repeat is the last instruction in the stream,
        // so the offsets stored for earlier decorations stay valid.
        annotations_.resize(at);
        return;
    }
    // The operands after the target, the member and the decoration word.
    const size_t skip = key.member == kNoMember ? 3 : 4;
    const auto operands = [&](std::span<const u32> words) {
        std::string text = DecorationName(static_cast<spv::Decoration>(key.decoration));
        // A decoration without operands skips the loop and is reported by name alone.
        for (size_t i = std::min(skip, words.size()); i < words.size(); ++i) {
            text += fmt::format(" {}", words[i]);
        }
        return text;
    };
    const std::string member =
        key.member == kNoMember ? std::string{} : fmt::format("member {} of ", key.member);
    ASSERT_MSG(false, "{}: {}%{} is decorated with {} already; {} conflicts", name, member,
               key.target, operands(earlier), operands(repeat));
}

// --- Types

Id Module::TypeVoid() {
    return Declare(spv::Op::OpTypeVoid, "OpTypeVoid", Id{}, {});
}

Id Module::TypeBool() {
    return Declare(spv::Op::OpTypeBool, "OpTypeBool", Id{}, {});
}

Id Module::TypeInt(u32 width, bool is_signed) {
    ASSERT_MSG(width == 8 || width == 16 || width == 32 || width == 64,
               "TypeInt: unsupported width {}", width);
    const Id id = Declare(spv::Op::OpTypeInt, "OpTypeInt", Id{}, {width, is_signed ? 1u : 0u});
    // Constant needs width and signedness to encode a value, and an id alone does not tell them.
    // Asking for the same type again leaves the entry as it is.
    scalar_types_.try_emplace(id.value, ScalarType{spv::Op::OpTypeInt, width, is_signed});
    return id;
}

Id Module::TypeFloat(u32 width) {
    ASSERT_MSG(width == 16 || width == 32 || width == 64, "TypeFloat: unsupported width {}",
               width);
    const Id id = Declare(spv::Op::OpTypeFloat, "OpTypeFloat", Id{}, {width});
    scalar_types_.try_emplace(id.value, ScalarType{spv::Op::OpTypeFloat, width, true});
    return id;
}

// Ref runs before Declare because the component becomes a plain number there, and a null or
// foreign id would go unnoticed.
Id Module::TypeVector(Id component_type, u32 count) {
    ASSERT_MSG(count >= 2, "TypeVector: {} components", count);
    return Declare(spv::Op::OpTypeVector, "OpTypeVector", Id{},
                   {Ref(component_type, "OpTypeVector", "the component type"), count});
}

Id Module::TypeMatrix(Id column_type, u32 columns) {
    ASSERT_MSG(columns >= 2, "TypeMatrix: {} columns", columns);
    return Declare(spv::Op::OpTypeMatrix, "OpTypeMatrix", Id{},
                   {Ref(column_type, "OpTypeMatrix", "the column type"), columns});
}

Id Module::TypeImage(Id sampled_type, spv::Dim dim, u32 depth, bool arrayed, bool multisampled,
                     u32 sampled, spv::ImageFormat format,
                     std::optional<spv::AccessQualifier> access) {
    std::array<u32, 8> words{Ref(sampled_type, "OpTypeImage", "the sampled type"),
                             static_cast<u32>(dim),
                             depth,
                             arrayed ? 1u : 0u,
                             multisampled ? 1u : 0u,
                             sampled,
                             static_cast<u32>(format),
                             access ? static_cast<u32>(*access) : 0u};
    // The access qualifier is an optional last word. Without it seven words are passed, which
    // makes a different type from one that has a qualifier.
    return Declare(spv::Op::OpTypeImage, "OpTypeImage", Id{},
                   WordSpan(words.data(), access ? 8 : 7));
}

Id Module::TypeSampler() {
    return Declare(spv::Op::OpTypeSampler, "OpTypeSampler", Id{}, {});
}

Id Module::TypeSampledImage(Id image_type) {
    return Declare(spv::Op::OpTypeSampledImage, "OpTypeSampledImage", Id{},
                   {Ref(image_type, "OpTypeSampledImage", "the image type")});
}

// The length is the id of a constant, not a number. Equal arrays share one type id and so share
// its decorations too: two uses that need different strides would collide in KeepDecoration.
Id Module::TypeArray(Id element_type, Id length) {
    return Declare(spv::Op::OpTypeArray, "OpTypeArray", Id{},
                   {Ref(element_type, "OpTypeArray", "the element type"),
                    Ref(length, "OpTypeArray", "the length")});
}

Id Module::TypeRuntimeArray(Id element_type) {
    return Declare(spv::Op::OpTypeRuntimeArray, "OpTypeRuntimeArray", Id{},
                   {Ref(element_type, "OpTypeRuntimeArray", "the element type")});
}

// Structures with the same member list get the same id, so names, offsets and block decorations
// given to one apply to the other as well.
Id Module::TypeStruct(IdSpan members) {
    std::vector<u32> words;
    words.reserve(members.size());
    for (const Id member : members) {
        words.push_back(Ref(member, "OpTypeStruct", "a member type"));
    }
    return Declare(spv::Op::OpTypeStruct, "OpTypeStruct", Id{}, words);
}

Id Module::TypePointer(spv::StorageClass storage_class, Id type) {
    return Declare(spv::Op::OpTypePointer, "OpTypePointer", Id{},
                   {static_cast<u32>(storage_class), Ref(type, "OpTypePointer", "the type")});
}

Id Module::TypeFunction(Id return_type, IdSpan parameter_types) {
    std::vector<u32> words;
    words.reserve(parameter_types.size() + 1);
    words.push_back(Ref(return_type, "OpTypeFunction", "the return type"));
    for (const Id parameter : parameter_types) {
        words.push_back(Ref(parameter, "OpTypeFunction", "a parameter type"));
    }
    return Declare(spv::Op::OpTypeFunction, "OpTypeFunction", Id{}, words);
}

// --- Constants

Id Module::Constant(Id type, Literal value) {
    // Only types made by TypeInt and TypeFloat are found here; booleans, vectors and null
    // constants have functions of their own.
    const auto it = scalar_types_.find(type.value);
    ASSERT_MSG(it != scalar_types_.end(),
               "Constant: %{} is not an integer or float type of this module", type.value);
    const ScalarType& scalar = it->second;
    const u32 width = scalar.width;
    u64 bits = 0;
    if (scalar.op == spv::Op::OpTypeFloat) {
        // An integer here is ambiguous (a number or a bit pattern?): the caller says which.
        ASSERT_MSG(value.kind() == Literal::Kind::Float,
                   "Constant: integer {} for the float type %{} (pass a float, or bit_cast a bit "
                   "pattern)",
                   value.AsUnsigned(), type.value);
        const double v = value.AsFloat();
        if (width == 16) {
            // Half floats are rounded to 32 bits first and converted from there; 1.0 becomes
            // 0x3C00.
            bits = NumberUtils::F32ToF16(static_cast<float>(v));
        } else if (width == 32) {
            // Constants are compared by their bits, so 0.0 and -0.0 stay two different constants.
            bits = std::bit_cast<u32>(static_cast<float>(v));
        } else {
            bits = std::bit_cast<u64>(v);
        }
    } else {
        ASSERT_MSG(value.kind() != Literal::Kind::Float,
                   "Constant: float value {} for the integer type %{}", value.AsFloat(),
                   type.value);
        bits = value.AsUnsigned();
        if (width < 64) {
            const bool negative = value.kind() == Literal::Kind::Signed && value.AsSigned() < 0;
            // The range joins the signed and unsigned ones, whatever the type's own sign: 8 bits
            // accept -128 to 255. Thus -1 is allowed for an unsigned type and 200 for a signed
            // one, while 256 fails.
            const bool fits = negative ? value.AsSigned() >= -(s64{1} << (width - 1))
                                       : value.AsUnsigned() < (u64{1} << width);
            ASSERT_MSG(fits, "Constant: {} does not fit the {}-bit type %{}",
                       negative ? fmt::format("{}", value.AsSigned())
                                : fmt::format("{}", value.AsUnsigned()),
                       width, type.value);
            bits &= (u64{1} << width) - 1;
            // SPIR-V wants narrow signed values sign-extended to the full word: -2 in 16 bits is
            // 0xFFFE and is stored as 0xFFFFFFFE. Unsigned types keep zeros in the upper bits.
            if (scalar.is_signed && width < 32 && (bits >> (width - 1)) != 0) {
                bits |= ~u64{0} << width;  // sign-extended into the whole word
                bits &= 0xFFFFFFFFull;
            }
        }
    }
    // The low word comes first, and the high word is written only for 64-bit types.
    const u32 words[2] = {static_cast<u32>(bits), static_cast<u32>(bits >> 32)};
    return Declare(spv::Op::OpConstant, "OpConstant", type, WordSpan(words, width > 32 ? 2 : 1));
}

Id Module::ConstantTrue(Id bool_type) {
    return Declare(spv::Op::OpConstantTrue, "OpConstantTrue", bool_type, {});
}

Id Module::ConstantFalse(Id bool_type) {
    return Declare(spv::Op::OpConstantFalse, "OpConstantFalse", bool_type, {});
}

// Equal scalar constants already share an id, so composites built from equal values have equal
// operand words and share an id as well.
Id Module::ConstantComposite(Id type, IdSpan constituents) {
    std::vector<u32> words;
    words.reserve(constituents.size());
    for (const Id c : constituents) {
        words.push_back(Ref(c, "OpConstantComposite", "a constituent"));
    }
    return Declare(spv::Op::OpConstantComposite, "OpConstantComposite",
                   Id{Ref(type, "OpConstantComposite", "the type")}, words);
}

Id Module::ConstantNull(Id type) {
    return Declare(spv::Op::OpConstantNull, "OpConstantNull",
                   Id{Ref(type, "OpConstantNull", "the type")}, {});
}

// --- Variables

Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class, Id initializer) {
    ASSERT_MSG(storage_class != spv::StorageClass::Function,
               "AddGlobalVariable: Function storage belongs to AddLocalVariable");
    // Variables bypass Declare on purpose: two variables of the same type are separate storage and
    // must not be merged. They go into the same stream as the types, after the pointer type they
    // use.
    Writer w(*this, globals_, spv::Op::OpVariable, "OpVariable");
    w.Ref(pointer_type);
    const Id id = w.Result();
    w.Word(static_cast<u32>(storage_class));
    w.OptionalRef(initializer);
    w.End();
    return id;
}

Id Module::AddLocalVariable(Id pointer_type, Id initializer) {
    ASSERT_MSG(function_.open, "AddLocalVariable: no function is open");
    // Locals collect in their own buffer because SPIR-V wants them at the start of the entry
    // block, while callers may ask for one at any point of the function.
    Writer w(*this, function_.locals, spv::Op::OpVariable, "OpVariable");
    w.Ref(pointer_type);
    const Id id = w.Result();
    w.Word(static_cast<u32>(spv::StorageClass::Function));
    w.OptionalRef(initializer);
    w.End();
    return id;
}

// --- Functions and blocks

Id Module::OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type) {
    ASSERT_MSG(!function_.open, "OpFunction: function %{} is still open", function_.id.value);
    function_.open = true;
    function_.in_block = false;
    // Zero means that no label has been placed yet; parameters are accepted only until then.
    function_.entry_end = 0;
    function_.current_block = Id{};
    function_.words.clear();
    function_.locals.clear();
    Writer w(*this, function_.words, spv::Op::OpFunction, "OpFunction");
    w.Ref(result_type);
    function_.id = w.Result();
    w.Word(static_cast<u32>(control));
    w.Ref(function_type);
    w.End();
    return function_.id;
}

Id Module::OpFunctionParameter(Id type) {
    ASSERT_MSG(function_.open && function_.entry_end == 0,
               "OpFunctionParameter: parameters come after OpFunction and before the first label");
    Writer w(*this, function_.words, spv::Op::OpFunctionParameter, "OpFunctionParameter");
    w.Ref(type);
    const Id id = w.Result();
    w.End();
    return id;
}

void Module::OpFunctionEnd() {
    ASSERT_MSG(function_.open, "OpFunctionEnd: no function is open");
    ASSERT_MSG(function_.entry_end != 0, "OpFunctionEnd: function %{} has no block",
               function_.id.value);
    ASSERT_MSG(!function_.in_block, "OpFunctionEnd: block %{} of function %{} has no terminator",
               function_.current_block.value, function_.id.value);
    AppendInstruction(function_.words, spv::Op::OpFunctionEnd, {});

    // Locals go right after the entry block's label.
    const size_t base = functions_.size();
    // The body is split behind the first label and the locals are slipped in between. With 40 body
    // words, an entry end of 8 and 12 words of locals, functions_ receives 8, 12 and 32 words.
    const auto entry_end = function_.words.begin() + static_cast<ptrdiff_t>(function_.entry_end);
    functions_.insert(functions_.end(), function_.words.begin(), entry_end);
    functions_.insert(functions_.end(), function_.locals.begin(), function_.locals.end());
    functions_.insert(functions_.end(), entry_end, function_.words.end());
    for (DeferredPhi& phi : deferred_phis_) {
        if (phi.in_open_function) {
            // Phi offsets were relative to the function's own buffer. A phi always lies behind the
            // entry label, so it moves by the locals as well: operand 20 with base 100 and 12
            // words of locals ends up at 132. Clearing the flag keeps the next function from
            // shifting it again.
            phi.first_operand += base + function_.locals.size();
            phi.in_open_function = false;
        }
    }
    function_.open = false;
}

// Only allocates the id, so branches can name the block before AddLabel places it.
Id Module::OpLabel() {
    return AllocateId(ForwardLabel);
}

Id Module::AddLabel(Id label) {
    ASSERT_MSG(function_.open, "AddLabel: no function is open");
    ASSERT_MSG(!function_.in_block, "AddLabel: block %{} has no terminator before label %{}",
               function_.current_block.value, label.value);
    ASSERT_MSG(label.value != 0 && label.value < next_id_ && id_states_[label.value] != Defined,
               "AddLabel: %{} is not a label allocated by OpLabel and not yet placed",
               label.value);
    // Marking the label as defined makes a second placement fail the check above.
    id_states_[label.value] = Defined;
    AppendInstruction(function_.words, spv::Op::OpLabel, {label.value});
    if (function_.entry_end == 0) {
        // Set by the first label only, just past its words: the place where OpFunctionEnd inserts
        // the locals.
        function_.entry_end = function_.words.size();
    }
    function_.in_block = true;
    function_.current_block = label;
    return label;
}

Id Module::OpPhi(Id result_type, IdSpan value_label_pairs) {
    ASSERT_MSG(!value_label_pairs.empty() && value_label_pairs.size() % 2 == 0,
               "OpPhi: {} operands do not form (value, label) pairs", value_label_pairs.size());
    Writer w = Code(spv::Op::OpPhi, "OpPhi", false);
    w.Ref(result_type);
    const Id id = w.Result();
    w.Refs(value_label_pairs);
    w.End();
    return id;
}

// Writes a phi whose values are not known yet, with the predecessor labels already in place.
// PatchDeferredPhi has to supply the values before assembly.
Id Module::DeferredOpPhi(Id result_type, IdSpan predecessor_labels) {
    ASSERT_MSG(!predecessor_labels.empty(), "DeferredOpPhi: no predecessor labels");
    Writer w = Code(spv::Op::OpPhi, "DeferredOpPhi", false);
    w.Ref(result_type);
    const Id id = w.Result();
    // Result type and id are already written, so this is the offset of the first value word. An
    // offset is kept instead of a pointer because the buffer grows and is later copied into
    // functions_.
    const size_t first = function_.words.size();
    for (const Id label : predecessor_labels) {
        w.Word(0);  // the value, patched later
        w.Ref(label);
    }
    w.End();
    deferred_phis_.push_back({first, static_cast<u32>(predecessor_labels.size()), id, true});
    return id;
}

// Runs after the function is closed, when the offsets refer to functions_. For each operand the
// callback gets its index and recorded label, and returns the value along with a label that may
// replace the recorded one.
void Module::PatchDeferredPhi(const PhiPatcher& patch) {
    ASSERT_MSG(!function_.open, "PatchDeferredPhi: function %{} is still open",
               function_.id.value);
    for (const DeferredPhi& phi : deferred_phis_) {
        for (u32 i = 0; i < phi.count; ++i) {
            // Operands are pairs of value and label: with the first at 132, pair 1 has its value
            // at 134 and its label at 135.
            const size_t at = phi.first_operand + 2 * i;
            const auto [value, label] = patch(i, Id{functions_[at + 1]});
            ASSERT_MSG(value.value != 0 && label.value != 0,
                       "PatchDeferredPhi: operand {} of phi %{} gets the null id", i,
                       phi.id.value);
            u32* operand = functions_.data() + at;  // the callback may have declared things
            operand[0] = value.value;
            operand[1] = label.value;
        }
    }
    deferred_phis_.clear();
}

void Module::OpSwitch(Id selector, Id default_label, WordSpan literals, IdSpan labels) {
    ASSERT_MSG(literals.size() == labels.size(), "OpSwitch: {} literals for {} labels",
               literals.size(), labels.size());
    Writer w = Code(spv::Op::OpSwitch, "OpSwitch", true);
    w.Ref(selector);
    w.Ref(default_label);
    for (size_t i = 0; i < labels.size(); ++i) {
        // Each case literal takes one word, which fits selectors of up to 32 bits; a 64-bit
        // selector would need two words per case.
        w.Word(literals[i]);
        w.Ref(labels[i]);
    }
    w.End();
}

// General way to write an instruction that has no function of its own. Operands go out as raw
// words without id checks, so the caller answers for their order and meaning. Without a result
// type no id is made and the null id comes back.
Id Module::Instruction(spv::Op op, Id result_type, WordSpan operands) {
    Writer w = Code(op, "Instruction", IsTerminator(op));
    Id id;
    if (result_type) {
        w.Ref(result_type);
        id = w.Result();
    }
    w.Words(operands);
    w.End();
    return id;
}

void Module::Instruction(spv::Op op, WordSpan operands) {
    Instruction(op, Id{}, operands);
}

// --- Assembly

void Module::CheckComplete() const {
    ASSERT_MSG(!function_.open, "Assemble: function %{} is still open", function_.id.value);
    ASSERT_MSG(deferred_phis_.empty(), "Assemble: deferred phi %{} was never patched",
               deferred_phis_.empty() ? 0 : deferred_phis_.front().id.value);
    ASSERT_MSG(!pending_forward_, "Assemble: forward id %{} still waits for its instruction",
               pending_forward_.value);
    // Any label or value that was handed out but never defined would leave a dangling reference in
    // the binary, so every id is checked, starting after the reserved id 0.
    for (u32 id = 1; id < next_id_; ++id) {
        ASSERT_MSG(id_states_[id] != ForwardLabel, "Assemble: label %{} was never placed", id);
        ASSERT_MSG(id_states_[id] != ForwardValue, "Assemble: forward id %{} was never defined",
                   id);
    }
}

std::vector<u32> Module::Assemble() const {
    CheckComplete();
    // The header's fourth word is the id bound, which must be greater than every id in use; the
    // next free id is just that.
    std::vector<u32> words{spv::MagicNumber, version_, kGeneratorWord, next_id_, 0};
    // The size is an estimate to avoid regrowth; a long extension name may exceed its share, and
    // the vector then simply grows.
    words.reserve(5 + 2 * capabilities_.size() + 16 * extensions_.size() + ext_imports_.size() +
                  3 + entry_points_.size() + execution_modes_.size() + strings_.size() +
                  names_.size() + annotations_.size() + globals_.size() + functions_.size());
    for (const u32 capability : capabilities_) {
        AppendInstruction(words, spv::Op::OpCapability, {capability});
    }
    for (const std::string& extension : extensions_) {
        const size_t at = words.size();
        words.push_back(0);
        AppendString(words, extension);
        // The word count depends on the string's length, so the first word is reserved as 0 and
        // filled in once the name has been appended.
        words[at] = static_cast<u32>(words.size() - at) << 16 |
                    static_cast<u32>(spv::Op::OpExtension);
    }
    words.insert(words.end(), ext_imports_.begin(), ext_imports_.end());
    AppendInstruction(words, spv::Op::OpMemoryModel,
                      {static_cast<u32>(addressing_model_), static_cast<u32>(memory_model_)});
    // SPIR-V fixes this order: entry points and modes, debug strings before names, then
    // annotations, then types, constants and globals, with function bodies last.
    for (const auto* section : {&entry_points_, &execution_modes_, &strings_, &names_,
                                &annotations_, &globals_, &functions_}) {
        words.insert(words.end(), section->begin(), section->end());
    }
    return words;
}

} // namespace Spirv
