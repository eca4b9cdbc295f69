// The runner's passes: the replay order, and loading one pass module with its own reflection
// (entry point, workgroup size, bindings by name) into a push-descriptor pipeline. The modules are
// files from outside the program: every operand the reflection reads is checked against its
// instruction's length, and the driver gets only what the SPIR-V validator accepts.
#include <cstring>
#include <map>

#include "fsr4/asset_module.h"
#include "fsr4/fsr411_impl.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Fsr411 {

// Turns module files into compute pipelines, following one fixed table of passes. LoadPass reads
// the file a table entry names, has it validated and lets Reflect walk its instructions. The
// reflection then shapes the descriptor set layout and stays in the pass, where Record uses it to
// bind resources and count groups. An entry's index also selects its place in passes, in the
// per-frame descriptor vectors and in the profile sums. LoadPass needs the sampler, set name and
// binding limit in place beforehand.
const PassInfo kPasses[PASS_COUNT] = {
    {"spd", PassKind::Spd, 0},           {"prepass", PassKind::Prepass, 0},     {"pass0_post", PassKind::ModelPost, 0},
    {"pass1", PassKind::Model, 1},       {"pass1_post", PassKind::ModelPost, 1}, {"pass2", PassKind::Model, 2},
    {"pass2_post", PassKind::ModelPost, 2}, {"pass3", PassKind::Model, 3},    {"pass3_post", PassKind::ModelPost, 3},
    {"pass4", PassKind::Model, 4},       {"pass4_post", PassKind::ModelPost, 4}, {"pass5", PassKind::Model, 5},
    {"pass5_post", PassKind::ModelPost, 5}, {"pass6", PassKind::Model, 6},    {"pass6_post", PassKind::ModelPost, 6},
    {"pass7", PassKind::Model, 7},       {"pass7_post", PassKind::ModelPost, 7}, {"pass8", PassKind::Model, 8},
    {"pass8_post", PassKind::ModelPost, 8}, {"pass9", PassKind::Model, 9},    {"pass9_post", PassKind::ModelPost, 9},
    {"pass10", PassKind::Model, 10},     {"pass10_post", PassKind::ModelPost, 10}, {"pass11", PassKind::Model, 11},
    {"pass11_post", PassKind::ModelPost, 11}, {"pass12", PassKind::Model, 12}, {"pass12_post", PassKind::ModelPost, 12},
    {"postpass", PassKind::Postpass, 0}, {"rcas", PassKind::Rcas, 0},
};

namespace {

constexpr uint32_t SPIRV_MAGIC = 0x07230203;

// Numbered as in the SPIR-V specification. An opcode newly read by Reflect also needs its minimum
// length in NeededWords, or its operands are read unchecked.
enum : uint32_t {
    OpName = 5,
    OpEntryPoint = 15,
    OpExecutionMode = 16,
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpVariable = 59,
    OpDecorate = 71,
};
constexpr uint32_t EXECUTION_MODE_LOCAL_SIZE = 17;
constexpr uint32_t DECORATION_BINDING = 33;
constexpr uint32_t STORAGE_UNIFORM = 2;
constexpr uint32_t STORAGE_STORAGE_BUFFER = 12;
constexpr uint32_t DIM_BUFFER = 5;

const auto& Api() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// The literal string from word `first` of an instruction, stopping at a zero byte or its end.
std::string Literal(const uint32_t* instruction, uint32_t count, uint32_t first) {
    std::string text;
    // Bounded by the instruction's own length, so a literal without a terminator ends there and
    // does not run into the next instruction.
    for (uint32_t w = first; w < count; ++w) {
        for (uint32_t b = 0; b < 4; ++b) {
            // SPIR-V packs characters from the low byte up: the word 0x6E69616D gives "main", and
            // the zero word after it ends the text.
            const char c = static_cast<char>((instruction[w] >> (8 * b)) & 0xff);
            if (c == 0) {
                return text;
            }
            text.push_back(c);
        }
    }
    return text;
}

// What Reflect keeps of a type declaration. Images fill dim and sampled, pointers fill storage and
// pointee, and samplers and structs need nothing beyond their kind.
struct Type {
    enum Kind { Image, Sampler, Struct, Pointer } kind;
    uint32_t dim = 0, sampled = 0;
    uint32_t storage = 0, pointee = 0;
};

struct Variable {
    uint32_t id, type, storage;
};

// The words an opcode needs for what the reflection reads of it; 0 for opcodes it skips.
uint32_t NeededWords(uint32_t opcode) {
    // Each length is the highest word index Reflect reads plus one. OpTypeImage needs 8 because
    // its Sampled operand is word 7; OpEntryPoint needs 4 because its name starts at word 3.
    switch (opcode) {
    case OpName:
        return 3;
    case OpEntryPoint:
        return 4;
    case OpTypeImage:
        return 8;
    case OpTypeSampler:
    case OpTypeStruct:
        return 2;
    case OpTypePointer:
    case OpVariable:
        return 4;
    default:
        // OpExecutionMode and OpDecorate also land here: how many operands they have depends on
        // the mode or decoration, so Reflect checks their length where it reads them.
        return 0;
    }
}

// Strips a "_1" that ends the name, so "r_depth_1" matches the runner's "r_depth". In "buffer_10"
// the suffix is not at the end and the name stays whole.
std::string ResourceName(std::string name) {
    const size_t suffix = name.find("_1");
    if (suffix != std::string::npos && suffix + 2 == name.size()) {
        name.resize(suffix);
    }
    return name;
}

} // namespace

// Collects first and joins afterwards, because SPIR-V puts names and decorations ahead of the
// variables they refer to by id. Bindings are appended to out and a failure can leave it partly
// filled, so callers pass a fresh object.
bool Reflect(const std::vector<uint32_t>& words, uint32_t binding_limit, Reflection& out) {
    // The header takes five words. Without a sixth there is no instruction to read, and the
    // defaults in Reflection stand.
    if (words.size() < 6) {
        return true;
    }
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, Type> types;
    std::map<uint32_t, uint32_t> bindings;
    std::vector<Variable> variables;
    for (size_t at = 5; at < words.size();) {
        const uint32_t* instruction = &words[at];
        // The first word holds the length in its high half, itself included, and the opcode in its
        // low half: 0x0004003B is an OpVariable of 4 words.
        const uint32_t count = instruction[0] >> 16;
        const uint32_t opcode = instruction[0] & 0xffff;
        // A zero length would keep the loop in place forever, and one past the end would let the
        // cases below read outside the vector.
        if (count == 0 || at + count > words.size() || count < NeededWords(opcode)) {
            return false;
        }
        switch (opcode) {
        case OpName:
            names[instruction[1]] = Literal(instruction, count, 2);
            break;
        case OpEntryPoint:
            out.entry = Literal(instruction, count, 3);
            break;
        case OpExecutionMode:
            // The three sizes are words 3 to 5, hence six words. GroupsX later divides by the
            // first of them.
            if (count >= 6 && instruction[2] == EXECUTION_MODE_LOCAL_SIZE) {
                out.local_size[0] = instruction[3];
                out.local_size[1] = instruction[4];
                out.local_size[2] = instruction[5];
            }
            break;
        case OpTypeImage:
            // Word 3 is the dimension and word 7 tells whether the image is used with a sampler or
            // as storage.
            types[instruction[1]] = Type{Type::Image, instruction[3], instruction[7]};
            break;
        case OpTypeSampler:
            types[instruction[1]] = Type{Type::Sampler};
            break;
        case OpTypeStruct:
            types[instruction[1]] = Type{Type::Struct};
            break;
        case OpTypePointer:
            types[instruction[1]] = Type{Type::Pointer, 0, 0, instruction[2], instruction[3]};
            break;
        case OpVariable:
            // The result type comes before the result id in the instruction, so words 1 and 2 swap
            // places here.
            variables.push_back(Variable{instruction[2], instruction[1], instruction[3]});
            break;
        case OpDecorate:
            if (count >= 4 && instruction[2] == DECORATION_BINDING) {
                // Drivers size a set layout by its largest binding number.
                if (instruction[3] >= binding_limit) {
                    return false;
                }
                bindings[instruction[1]] = instruction[3];
            }
            break;
        default:
            break;
        }
        at += count;
    }
    for (const Variable& variable : variables) {
        // Variables without a binding number, such as shader inputs or workgroup memory, take no
        // descriptor.
        const auto binding = bindings.find(variable.id);
        if (binding == bindings.end()) {
            continue;
        }
        const auto pointer = types.find(variable.type);
        const Type* pointee = nullptr;
        // A variable's type is a pointer type; the kind of resource is only known one step
        // further, at what it points to.
        if (pointer != types.end() && pointer->second.kind == Type::Pointer) {
            const auto found = types.find(pointer->second.pointee);
            pointee = found != types.end() ? &found->second : nullptr;
        }
        VkDescriptorType type;
        // Buffers are recognized by storage class alone. Images and samplers share another class,
        // so they are told apart by the pointee's type.
        if (variable.storage == STORAGE_UNIFORM) {
            type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        } else if (variable.storage == STORAGE_STORAGE_BUFFER) {
            type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        } else if (pointee != nullptr && pointee->kind == Type::Sampler) {
            type = VK_DESCRIPTOR_TYPE_SAMPLER;
        } else if (pointee != nullptr && pointee->kind == Type::Image) {
            // A Sampled operand of 2 marks an image read or written without a sampler. With the
            // buffer dimension it becomes a storage texel buffer, otherwise a storage image.
            const bool storage = pointee->sampled == 2;
            if (pointee->dim == DIM_BUFFER) {
                type = storage ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
            } else {
                type = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            }
        } else {
            continue;
        }
        // Two variables may share a binding number, but a set layout may list it once. The first
        // one declared supplies the type and name.
        bool taken = false;
        for (const Binding& existing : out.bindings) {
            taken = taken || existing.binding == binding->second;
        }
        if (taken) {
            continue;
        }
        const auto name = names.find(variable.id);
        out.bindings.push_back(
            Binding{binding->second, static_cast<uint32_t>(type), ResourceName(name != names.end() ? name->second : "")});
    }
    return true;
}

// On failure error names the file, and handles made so far stay in the pass; Record calls Destroy
// when Create fails.
bool Upscaler::Impl::LoadPass(uint32_t index) {
    const auto& api = Api();
    Pass& pass = passes[index];
    const std::string path = root + "/" + set_name + "/" + kPasses[index].name + ".spv";
    std::vector<uint8_t> bytes;
    if (Vulkan::ReadFile(path, bytes, Vulkan::ASSET_MODULE_LIMIT) != Vulkan::FileRead::Read || bytes.size() % 4 != 0) {
        error = "missing " + path + " (tools/quorvane: capture and extract the FSR 4.1.1 assets)";
        return false;
    }
    // The validator, Reflect and Vulkan take 32-bit words, so the bytes are copied into storage of
    // that type. The size check above makes them fill it exactly.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    // The size is a multiple of 4 by now, so under 17 bytes means at most four words, less than
    // the header. Testing it first also keeps words[0] from being read in an empty file.
    if (bytes.size() < 17 || words[0] != SPIRV_MAGIC) {
        error = path + ": not SPIR-V";
        return false;
    }
    // A local result, so a module that fails here leaves the pass's earlier reflection untouched.
    Reflection reflection;
    if (!Vulkan::ValidAssetModule(words.data(), words.size(), api_version) ||
        !Reflect(words, binding_limit, reflection)) {
        error = path + ": malformed SPIR-V";
        return false;
    }
    // Assigns the Reflection base alone; the Vulkan handles in the derived Pass keep their values.
    static_cast<Reflection&>(pass) = reflection;
    for (Binding& binding : pass.bindings) {
        // An unknown name does not fail the load. It keeps -1, and Record refuses the frame when
        // it has to bind it.
        binding.resource = ResourceOfName(binding.name);
    }

    std::vector<VkDescriptorSetLayoutBinding> layout_bindings;
    for (const Binding& binding : pass.bindings) {
        VkDescriptorSetLayoutBinding entry{};
        entry.binding = binding.binding;
        entry.descriptorType = static_cast<VkDescriptorType>(binding.type);
        entry.descriptorCount = 1;
        entry.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        // The sampler becomes part of the layout, which is why Record writes no descriptor for
        // sampler bindings. It must therefore exist before a pass is loaded.
        entry.pImmutableSamplers = binding.type == VK_DESCRIPTOR_TYPE_SAMPLER ? &sampler : nullptr;
        layout_bindings.push_back(entry);
    }
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    // Without this flag the set could not be filled through push_descriptors and would have to be
    // allocated from a pool.
    set_info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    set_info.bindingCount = static_cast<uint32_t>(layout_bindings.size());
    set_info.pBindings = layout_bindings.data();
    VkShaderModule module = VK_NULL_HANDLE;
    bool made = api.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout) == VK_SUCCESS;
    if (made) {
        VkPipelineLayoutCreateInfo layout_info{};
        layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layout_info.setLayoutCount = 1;
        layout_info.pSetLayouts = &pass.set_layout;
        made = api.vkCreatePipelineLayout(device, &layout_info, nullptr, &pass.layout) == VK_SUCCESS;
    }
    if (made) {
        VkShaderModuleCreateInfo module_info{};
        module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        module_info.codeSize = bytes.size();
        module_info.pCode = words.data();
        made = api.vkCreateShaderModule(device, &module_info, nullptr, &module) == VK_SUCCESS;
    }
    // Module creation is the last step of the chain, so when any step failed there is no module to
    // destroy.
    if (!made) {
        error = path + ": layout or module creation failed";
        return false;
    }
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = pass.entry.c_str();
    info.layout = pass.layout;
    const VkResult result = api.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pass.pipeline);
    // A pipeline does not need its module once created. Destroying it ahead of the result check
    // covers success and failure alike.
    api.vkDestroyShaderModule(device, module, nullptr);
    if (result != VK_SUCCESS) {
        pass.pipeline = VK_NULL_HANDLE;
        error = path + ": pipeline creation failed (" + std::to_string(static_cast<int32_t>(result)) + ")";
        return false;
    }
    return true;
}

} // namespace Fsr411
