// The model's shaders derive their descriptor layouts from themselves: one pass over the SPIR-V
// finds every bound variable and its descriptor type, which must match the binding rules of the
// shader's index. The blobs are files from outside the program, so every operand read is checked
// against its instruction's length and every id against the module's bound.
#include <new>
#include <vector>

#include "fsr4/ffx_fsr4_vk_context.h"

namespace Fsr4Vk {

namespace {

// Reads a SPIR-V module once from front to back and turns it into a table of descriptor types by
// binding number. Reflect checks the header and feeds each instruction to a Walk, which fills one
// record per module id and collects the variables. Only after the whole pass does it resolve each
// bound variable through its pointer to a base type and compare that with Expected. The split
// matters because SPIR-V places decorations ahead of the types and variables they name. A single
// mismatch fails the whole module, and the table is handed out only on success.
constexpr uint32_t SPIRV_MAGIC = 0x07230203;
// The header's bound sizes the id table directly, so this cap limits what one blob can make the
// program allocate.
constexpr uint32_t MAX_ID_BOUND = 1048576;

enum Op : uint32_t {
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeSampledImage = 27,
    OpTypeArray = 28,
    OpTypeRuntimeArray = 29,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpVariable = 59,
    OpDecorate = 71,
};

enum StorageClass : uint32_t { UniformConstant = 0, Uniform = 2, StorageBuffer = 12 };
enum Decoration : uint32_t { BufferBlock = 3, DecorationBinding = 33, DecorationDescriptorSet = 34 };

enum class Kind : uint8_t { Unknown, Image, Sampler, SampledImage, Array, Struct, Pointer, Variable };

// Facts about one module id, gathered from several instructions. A decoration normally arrives
// before the type or variable it names, so Record sets single fields and must not reset the whole
// record.
struct Id {
    Kind kind = Kind::Unknown;
    uint32_t operand = 0; // image: Sampled; array and pointer: element or pointee; variable: its type
    uint32_t storage = 0; // pointer and variable: storage class
    // Binding and DescriptorSet operands as the module gives them (any u32), and whether it does.
    uint32_t binding = 0;
    uint32_t set = 0;
    bool has_binding = false;
    bool has_set = false;
    // Decorates the struct type and not the variable, so TypeOf looks for it on the base type.
    bool buffer_block = false;
};

// What a shader index allows at a binding (None: invalid).
Binding Expected(uint32_t shader_index, uint32_t binding) {
    // Indices 1 to 12 bind nothing but storage buffers at 0 to 3. Index 0 and those above 12 share
    // the second table.
    const bool model_pass = shader_index >= 1 && shader_index <= 12;
    if (model_pass) {
        return binding <= 3 ? Binding::StorageBuffer : Binding::None;
    }
    if (binding <= 20) {
        return Binding::SampledImage;
    }
    // Has to precede the range test below, which would claim 32 as a storage image. For the RCAS
    // index that is the wanted answer, so it falls through.
    if (binding == 32 && shader_index != FFX_FSR4_SHADER_RCAS) {
        return Binding::StorageBuffer;
    }
    if (binding <= 33) {
        return Binding::StorageImage;
    }
    if (binding == 34 || binding == 43) {
        return Binding::UniformBuffer;
    }
    return binding == SAMPLER_BINDING ? Binding::Sampler : Binding::None;
}

class Walk {
public:
    // The id table gets its final size here and never grows, so the Id pointers taken in Record
    // stay valid. The words are not copied and must outlive the walk.
    Walk(const uint32_t* words, uint32_t bound) : words{words}, ids(bound) {}

    // Records one instruction of `count` words at `at`; false when it is malformed.
    bool Record(uint32_t at, uint32_t opcode, uint32_t count) {
        // Index counts words from the instruction's first word, which holds length and opcode.
        // Testing against count is enough because Reflect has already made sure the whole
        // instruction lies inside the module.
        const auto operand = [&](uint32_t index, uint32_t& out) {
            if (index >= count) {
                return false;
            }
            out = words[at + index];
            return true;
        };
        const auto id = [&](uint32_t index, Id*& out) {
            uint32_t value = 0;
            if (!operand(index, value) || value >= ids.size()) {
                return false;
            }
            out = &ids[value];
            return true;
        };
        Id* result = nullptr;
        uint32_t value = 0;
        switch (opcode) {
        case OpTypeImage:
            // Word 7 is the Sampled operand: 1 for an image read through a sampler, 2 for a
            // storage image. TypeOf tells the two apart by it.
            if (!id(1, result) || !operand(7, value)) {
                return false;
            }
            result->kind = Kind::Image;
            result->operand = value;
            return true;
        case OpTypeSampler:
            if (!id(1, result)) {
                return false;
            }
            result->kind = Kind::Sampler;
            return true;
        case OpTypeSampledImage:
            if (!id(1, result)) {
                return false;
            }
            // Recorded, but TypeOf has no descriptor type for it, so a bound combined image
            // sampler is refused.
            result->kind = Kind::SampledImage;
            return true;
        case OpTypeArray:
        case OpTypeRuntimeArray:
            if (!id(1, result) || !IdOperand(at, count, 2, value)) {
                return false;
            }
            result->kind = Kind::Array;
            result->operand = value;
            return true;
        case OpTypeStruct:
            if (!id(1, result)) {
                return false;
            }
            result->kind = Kind::Struct;
            return true;
        case OpTypePointer: {
            uint32_t storage = 0;
            if (!id(1, result) || !operand(2, storage) || !IdOperand(at, count, 3, value)) {
                return false;
            }
            result->kind = Kind::Pointer;
            result->storage = storage;
            result->operand = value;
            return true;
        }
        case OpVariable: {
            uint32_t storage = 0;
            // OpVariable names its type in word 1 and its own id in word 2, the reverse of the
            // type instructions above.
            if (!IdOperand(at, count, 1, value) || !id(2, result) || !operand(3, storage)) {
                return false;
            }
            result->kind = Kind::Variable;
            result->operand = value;
            result->storage = storage;
            // Pushed only after the id passed its range check, so Reflect can dereference the
            // Lookup result without a null test.
            variables.push_back(words[at + 2]);
            return true;
        }
        case OpDecorate: {
            uint32_t decoration = 0;
            if (!id(1, result) || !operand(2, decoration)) {
                return false;
            }
            if (decoration == BufferBlock) {
                result->buffer_block = true;
            } else if (decoration == DecorationBinding) {
                if (!operand(3, result->binding)) {
                    return false;
                }
                result->has_binding = true;
            } else if (decoration == DecorationDescriptorSet) {
                if (!operand(3, result->set)) {
                    return false;
                }
                result->has_set = true;
            }
            return true;
        }
        // Other instructions carry nothing the layout needs; Reflect has already checked their
        // length.
        default:
            return true;
        }
    }

    // The descriptor type of one bound variable, None when it has no valid one.
    Binding TypeOf(const Id& variable) const {
        const Id* pointer = Lookup(variable.operand);
        if (pointer == nullptr || pointer->kind != Kind::Pointer) {
            return Binding::None;
        }
        // Array levels are stripped, so a binding that holds an array of images counts as its
        // element type.
        const Id* base = Lookup(pointer->operand);
        // Arrays nest at most as deep as there are ids; the bound caps the walk.
        for (size_t depth = 0; base != nullptr && base->kind == Kind::Array && depth < ids.size(); ++depth) {
            base = Lookup(base->operand);
        }
        if (base == nullptr) {
            return Binding::None;
        }
        switch (variable.storage) {
        case StorageBuffer:
            return Binding::StorageBuffer;
        case Uniform:
            // Older SPIR-V writes a storage buffer as a Uniform variable whose struct carries
            // BufferBlock; without that mark it is a uniform buffer.
            return base->buffer_block ? Binding::StorageBuffer : Binding::UniformBuffer;
        case UniformConstant:
            if (base->kind == Kind::Sampler) {
                return Binding::Sampler;
            }
            if (base->kind == Kind::Image && base->operand == 1) {
                return Binding::SampledImage;
            }
            if (base->kind == Kind::Image && base->operand == 2) {
                return Binding::StorageImage;
            }
            return Binding::None;
        default:
            return Binding::None;
        }
    }

    const Id* Lookup(uint32_t id) const {
        return id < ids.size() ? &ids[id] : nullptr;
    }

    std::vector<uint32_t> variables;

private:
    bool IdOperand(uint32_t at, uint32_t count, uint32_t index, uint32_t& out) const {
        if (index >= count || words[at + index] >= ids.size()) {
            return false;
        }
        out = words[at + index];
        return true;
    }

    const uint32_t* words;
    std::vector<Id> ids;
};

VkResult Reflect(const uint32_t* code, uint64_t size, uint32_t shader_index, Layout* layout) {
    constexpr VkResult INVALID = VK_ERROR_INVALID_SHADER_NV;
    // The header is five words, hence 20 bytes. Pointer and size are tested first, so that reading
    // words 0 and 3 stays inside the blob.
    if (code == nullptr || size < 20 || size % 4 != 0 || shader_index >= FFX_FSR4_SHADER_COUNT ||
        code[0] != SPIRV_MAGIC || code[3] < 1 || code[3] > MAX_ID_BOUND) {
        return INVALID;
    }
    const uint64_t word_count = size / 4;
    Walk walk{code, code[3]};
    for (uint64_t at = 5; at < word_count;) {
        // The high half is the length in words and the low half the opcode: 0x0004003B is four
        // words of opcode 59, OpVariable. A length of zero would keep the loop in place for ever,
        // so it is refused.
        const uint32_t count = code[at] >> 16;
        const uint32_t opcode = code[at] & 0xffffu;
        if (count == 0 || at + count > word_count ||
            !walk.Record(static_cast<uint32_t>(at), opcode, count)) {
            return INVALID;
        }
        at += count;
    }
    Layout found{};
    for (const uint32_t variable_id : walk.variables) {
        const Id& variable = *walk.Lookup(variable_id);
        // Variables without a binding, such as shader inputs, are not descriptors.
        if (!variable.has_binding) {
            continue;
        }
        const uint32_t binding = variable.binding;
        // The range test must come before the table lookup. A slot already filled means two
        // variables share a binding, which is refused even if their types agree.
        if (!variable.has_set || variable.set != 0 || binding >= BINDING_COUNT ||
            found.bindings[binding] != Binding::None) {
            return INVALID;
        }
        const Binding type = walk.TypeOf(variable);
        if (type == Binding::None || type != Expected(shader_index, binding)) {
            return INVALID;
        }
        found.bindings[binding] = type;
    }
    // Written only on success, so a failed call leaves the caller's layout as it was.
    if (layout != nullptr) {
        *layout = found;
    }
    return VK_SUCCESS;
}

} // namespace

VkResult ReflectLayout(const uint32_t* code, uint64_t size, uint32_t shader_index, Layout* layout) {
    // The id table and variable list allocate; catching here keeps the exception from crossing the
    // C entry point below.
    try {
        return Reflect(code, size, shader_index, layout);
    } catch (const std::bad_alloc&) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
}

} // namespace Fsr4Vk

extern "C" VkResult ffxFsr4VkValidateShaderLayout(const FfxFsr4VkShaderBlob* blob, uint32_t shader_index) {
    if (blob == nullptr) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    // Runs the same checks as the context's own use, with no layout to fill. A null code pointer
    // is refused inside Reflect.
    return Fsr4Vk::ReflectLayout(blob->code, blob->size, shader_index, nullptr);
}
