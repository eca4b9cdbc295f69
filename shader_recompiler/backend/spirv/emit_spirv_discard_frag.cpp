// The fragment stage of a pipeline without a fragment shader whose vertex stage passes clip
// distances as interpolated attributes: it discards every fragment with a negative distance.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/module/module.h"

namespace Shader::Backend::SPIRV {

namespace {

using Spirv::Id;

// SPIR-V packs the major version in the second-highest byte and the minor version in the one below
// it.
constexpr u32 SpirvVersion15 = 0x00010500;

} // namespace

// Builds the whole module by itself, without an EmitContext. The constructor creates the types and
// finds the clip distances; EmitDiscardShader then writes the one function, and it has to run
// before Assemble.
class DiscardShaderEmitter : public Spirv::Module {
public:
    explicit DiscardShaderEmitter(const OutputMaps& vs_outputs) : Spirv::Module(SpirvVersion15) {
        void_id = TypeVoid();
        bool_id = TypeBool();
        float_id = TypeFloat(32);
        vec4_id = TypeVector(float_id, 4);
        float_zero = Constant(float_id, 0.0f);
        // Records where each clip distance is exported, as the pair (export, component). The
        // plane's own number is dropped, since every distance gets the same sign test. The range
        // check relies on ClipDist0 to ClipDist7 being contiguous in Output.
        for (u8 e = 0; e < vs_outputs.size(); ++e) {
            for (u8 c = 0; c < vs_outputs[e].size(); ++c) {
                const Output output = vs_outputs[e][c];
                if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
                    clip_distances.push_back({e, c});
                }
            }
        }
    }

    // Emits one input per distinct export, then one test and conditional demote per clip distance.
    // With no clip distances, main just returns and every fragment is kept.
    void EmitDiscardShader() {
        std::vector<u8> exports;
        for (const ClipComponent& clip : clip_distances) {
            // Several distances can share one export, and two variables at the same Location would
            // clash, so each export is listed once.
            if (std::find(exports.begin(), exports.end(), clip.exported) == exports.end()) {
                exports.push_back(clip.exported);
            }
        }
        std::sort(exports.begin(), exports.end());
        ASSERT_MSG(exports.size() <= 2, "more than 2 clip planes locations");

        AddCapability(spv::Capability::Shader);
        AddExtension("SPV_EXT_demote_to_helper_invocation");
        AddCapability(spv::Capability::DemoteToHelperInvocation);
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
        const Id main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        std::vector<Id> inputs;
        const Id input_vec4 = TypePointer(spv::StorageClass::Input, vec4_id);
        for (size_t k = 0; k < exports.size(); ++k) {
            const Id input = AddGlobalVariable(input_vec4, spv::StorageClass::Input);
            // The Location is the export index while the name uses the position in the list:
            // exports {1, 2} give ccdist0_in at Location 1 and ccdist1_in at Location 2.
            Decorate(input, spv::Decoration::Location, u32{exports[k]});
            Name(input, fmt::format("ccdist{}_in", k));
            inputs.push_back(input);
        }
        AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", inputs);
        AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        AddLabel();

        // The loads sit in the entry block, which dominates all the blocks opened below, so each
        // test can use them.
        std::vector<Id> loaded;
        for (size_t k = 0; k < inputs.size(); ++k) {
            loaded.push_back(OpLoad(vec4_id, inputs[k]));
            Name(loaded.back(), fmt::format("ccdist{}", k));
        }
        for (const ClipComponent& clip : clip_distances) {
            // Maps the export back to its position in `loaded`. It is always found, because
            // `exports` was filled from the same list.
            const size_t k = std::find(exports.begin(), exports.end(), clip.exported) - exports.begin();
            const Id distance = OpCompositeExtract(float_id, loaded[k], {u32{clip.component}});
            // Export 1, component 2 is named plane6.
            Name(distance, fmt::format("plane{}", clip.exported * 4 + clip.component));
            // The ordered comparison is false for NaN, so a NaN distance keeps the fragment, as
            // does exactly 0.0.
            const Id outside = OpFOrdLessThan(bool_id, distance, float_zero);
            const Id discard_label = OpLabel();
            const Id merge_label = OpLabel();
            // Structured control flow requires the merge instruction directly before the
            // conditional branch.
            OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
            OpBranchConditional(outside, discard_label, merge_label);
            AddLabel(discard_label);
            // Demoting does not end the invocation, so the block still needs its branch, and the
            // remaining tests run from the merge block.
            OpDemoteToHelperInvocation();
            OpBranch(merge_label);
            AddLabel(merge_label);
        }
        OpReturn();
        OpFunctionEnd();
    }

private:
    // One clip distance: the extra position export (0 to 2) and its component.
    struct ClipComponent {
        u8 exported;
        u8 component;
    };

    Id void_id;
    Id bool_id;
    Id float_id;
    Id vec4_id;
    Id float_zero;
    std::vector<ClipComponent> clip_distances;
};

std::vector<u32> EmitDiscardFragmentShader(const OutputMaps& vs_outputs) {
    DiscardShaderEmitter emitter{vs_outputs};
    emitter.EmitDiscardShader();
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
