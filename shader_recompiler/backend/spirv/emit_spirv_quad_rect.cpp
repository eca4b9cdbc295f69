// The tessellation stages a pipeline inserts to draw the guest's rect and quad lists, which the
// host has no primitive for: the control stage turns each patch into a quad of four points, the
// evaluation stage places each corner with all tessellation levels 1. Every interpolated fragment
// input passes through both at its own location.
#include <array>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/module/module.h"

namespace Shader::Backend::SPIRV {

namespace {

using Spirv::Id;

// SPIR-V 1.5 in the header's encoding, major version in the third byte and minor in the second.
// The control stage needs at least 1.4, where a scalar condition may select between whole vectors.
constexpr u32 SpirvVersion15 = 0x00010500;
// Control points a patch input array is declared with (the most a patch can have).
constexpr u32 MaxPatchVertices = 32;

} // namespace

// Builds one tessellation module per instance. The constructor declares the shared types and
// constants, then exactly one of the three Emit functions writes `main`, and Assemble, from the
// base class, yields the words. A second Emit call would append to the same interface and
// attribute lists. The control stages write four control points that PassthroughTES reads by
// index, so the point order is a contract between them.
class QuadRectListEmitter : public Spirv::Module {
public:
    explicit QuadRectListEmitter(const HwFragmentRuntimeInfo& fs_info_)
        : Spirv::Module(SpirvVersion15), fs_info{fs_info_} {
        void_id = TypeVoid();
        bool_id = TypeBool();
        float_id = TypeFloat(32);
        uint_id = TypeInt(32, false);
        int_id = TypeInt(32, true);
        bvec2_id = TypeVector(bool_id, 2);
        vec2_id = TypeVector(float_id, 2);
        vec3_id = TypeVector(float_id, 3);
        vec4_id = TypeVector(float_id, 4);
        float_one = Constant(float_id, 1.0f);
        float_min_one = Constant(float_id, -1.0f);
        int_zero = Constant(int_id, 0);

        // Clip and cull distances are arrays even with a single element.
        const Id float_array = TypeArray(float_id, Constant(uint_id, 1u));
        // The built-in block for both stages, inputs and outputs alike. Position is member 0,
        // which is why the position accessors index with int_zero; the other members are declared
        // but not accessed here.
        gl_per_vertex = TypeStruct({vec4_id, float_id, float_array, float_array});
        Decorate(gl_per_vertex, spv::Decoration::Block);
        MemberDecorate(gl_per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        MemberDecorate(gl_per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        MemberDecorate(gl_per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
        MemberDecorate(gl_per_vertex, 3, spv::Decoration::BuiltIn, spv::BuiltIn::CullDistance);
    }

    // Three points of a rectangle in, its four corners out: the point with the right angle
    // becomes control point 0, the fourth corner, extrapolated opposite to it, control point 3.
    void EmitRectListTCS() {
        // Must come first: it opens `main`, declares the interface and sets the output pointer
        // types used below.
        DefineControlStage();
        std::array<Id, 3> positions;
        for (u32 i = 0; i < 3; ++i) {
            // All three points are loaded in every invocation, since finding the right angle takes
            // all of them.
            positions[i] = InputPosition(Int(i));
        }
        // e_i: which coordinates vertex i shares with vertex i + 1.
        std::array<Id, 3> edges;
        for (u32 i = 0; i < 3; ++i) {
            // Exact comparison per coordinate. For (0,0), (1,0), (0,1): edge 0 shares y, edge 1
            // nothing, edge 2 (back to vertex 0) shares x.
            edges[i] = OpFOrdEqual(bvec2_id, XY(positions[i]), XY(positions[(i + 1) % 3]));
        }
        // The right angle is at the vertex that shares one coordinate with the next vertex and
        // the other with the previous one.
        std::array<Id, 3> corners;
        std::array<Id, 3> weights;
        for (u32 i = 0; i < 3; ++i) {
            const Id next = edges[i];
            // (i + 2) % 3 is i - 1 without going negative: the edge that ends at vertex i.
            const Id previous = edges[(i + 2) % 3];
            // With the points above, vertex 0 has y from its next edge and x from its previous
            // one, so only corners[0] is true.
            corners[i] = OpLogicalOr(bool_id, OpLogicalAnd(bool_id, Component(next, 0), Component(previous, 1)),
                                     OpLogicalAnd(bool_id, Component(next, 1), Component(previous, 0)));
            // -1 for the right-angle vertex and 1 for the others, so that the weighted sum gives
            // the opposite corner: -(0,0) + (1,0) + (0,1) = (1,1).
            weights[i] = OpSelect(float_id, corners[i], float_min_one, float_one);
        }
        // Index of the right-angle vertex; 0 also stands when neither 1 nor 2 matched.
        const Id corner =
            OpSelect(int_id, corners[1], Int(1), OpSelect(int_id, corners[2], Int(2), int_zero));
        const Id invocation = OpLoad(int_id, invocation_id);
        const Id is_fourth = OpIEqual(bool_id, invocation, Int(3));
        // Invocations 0 to 2 take the points in turn, starting at the corner: with corner 2 they
        // read 2, 0 and 1. Invocation 3 wraps back to the corner itself, which keeps its unused
        // load within the three input points.
        const Id source = OpSMod(int_id, OpIAdd(int_id, corner, invocation), Int(3));

        // The two other corners minus the right-angle one.
        const auto fourth = [&](const std::array<Id, 3>& values) {
            // With one right angle the weights add up to 1, so a component equal in all three
            // points, such as w = 1, keeps its value in the fourth.
            return OpFAdd(vec4_id, OpVectorTimesScalar(vec4_id, values[0], weights[0]),
                          OpFAdd(vec4_id, OpVectorTimesScalar(vec4_id, values[1], weights[1]),
                                 OpVectorTimesScalar(vec4_id, values[2], weights[2])));
        };
        // Both choices are computed and one is selected, so the stage has no branches. Each
        // invocation stores only its own control point.
        const Id position = OpSelect(vec4_id, is_fourth, fourth(positions), InputPosition(source));
        OpStore(OutputPosition(invocation), position);
        for (size_t k = 0; k < input_attributes.size(); ++k) {
            std::array<Id, 3> values;
            for (u32 i = 0; i < 3; ++i) {
                values[i] = InputAttribute(k, Int(i));
            }
            // Attributes are extrapolated with the weights found from the positions, so they stay
            // matched to the corner: values 5, 7 and 9 with the right angle at vertex 0 give 11.
            const Id value = OpSelect(vec4_id, is_fourth, fourth(values), InputAttribute(k, source));
            OpStore(OpAccessChain(output_vec4, output_attributes[k], {invocation}), value);
        }
        OpReturn();
        OpFunctionEnd();
    }

    // Four points in and out, reordered so that the evaluation stage's corners (0, 0), (1, 0),
    // (0, 1), (1, 1) meet the guest's points 1, 2, 0 and 3.
    void EmitQuadListTCS() {
        const Id table_type = TypeArray(int_id, Int(4));
        // Indexed by invocation. Guest points run round the quad, while the evaluation stage
        // numbers corners row by row; this order keeps neighbours adjacent and puts points 1 and
        // 3, like 0 and 2, on diagonals.
        const Id table_init = ConstantComposite(table_type, {Int(1), Int(2), Int(0), Int(3)});
        DefineControlStage(table_type, table_init);
        const Id invocation = OpLoad(int_id, invocation_id);
        const Id function_int = TypePointer(spv::StorageClass::Function, int_id);
        // The index is only known at run time, and SPIR-V needs a pointer for that, so the table
        // lives in a function variable rather than being read from the constant.
        const Id source = OpLoad(int_id, OpAccessChain(function_int, source_table, {invocation}));
        OpStore(OutputPosition(invocation), InputPosition(source));
        for (size_t k = 0; k < input_attributes.size(); ++k) {
            OpStore(OpAccessChain(output_vec4, output_attributes[k], {invocation}),
                    InputAttribute(k, source));
        }
        OpReturn();
        OpFunctionEnd();
    }

    // With all levels 1 and equal spacing the tessellation coordinates are the quad's corners:
    // (u, v) picks control point 2v + u.
    void EmitPassthroughTES() {
        DefineEntry(spv::ExecutionModel::TessellationEvaluation);
        const Id input_float = TypePointer(spv::StorageClass::Input, float_id);
        const Id u = OpLoad(float_id, OpAccessChain(input_float, tess_coord, {int_zero}));
        const Id v = OpLoad(float_id, OpAccessChain(input_float, tess_coord, {Int(1)}));
        // The coordinates are exactly 0 or 1 here, so the conversion to integer loses nothing: (0,
        // 1) gives 2 and (1, 1) gives 3. Other tessellation levels would create points in between,
        // which this index cannot express.
        const Id index = OpIAdd(int_id, OpIMul(int_id, OpConvertFToS(int_id, v), Int(2)),
                                OpConvertFToS(int_id, u));
        const Id output_position_pointer = TypePointer(spv::StorageClass::Output, vec4_id);
        OpStore(OpAccessChain(output_position_pointer, per_vertex_output, {int_zero}),
                InputPosition(index));
        for (size_t k = 0; k < input_attributes.size(); ++k) {
            // Outputs of this stage belong to a single vertex, so they are stored to directly,
            // without the invocation index the control stages use.
            OpStore(output_attributes[k], InputAttribute(k, index));
        }
        OpReturn();
        OpFunctionEnd();
    }

private:
    // Capabilities, main and its execution modes, every variable and the entry point; returns
    // the entry block's label. `local_type` (with its initialiser) is a table of main.
    Id DefineEntry(spv::ExecutionModel model, Id local_type = {}, Id local_init = {}) {
        AddCapability(spv::Capability::Shader);
        AddCapability(spv::Capability::Tessellation);
        main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        if (model == spv::ExecutionModel::TessellationControl) {
            // Four output points make four invocations, which is what the source arithmetic and
            // the table in the control stages rely on.
            AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 4u);
        } else {
            // Quads gives the (u, v) square domain; equal spacing with level 1 leaves just its
            // four corners.
            AddExecutionMode(main, spv::ExecutionMode::Quads);
            AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        }
        DefineInputs(model);
        DefineOutputs(model);
        // The interface list must be complete by now, so the inputs and outputs are defined first.
        // Since SPIR-V 1.4 it has to name every global variable the entry point uses.
        AddEntryPoint(model, main, "main", interfaces);
        const Id label = AddLabel();
        if (local_type) {
            // Function variables have to be the first instructions of the entry block, so this
            // comes right after the label and before the stores of DefineControlStage.
            source_table =
                AddLocalVariable(TypePointer(spv::StorageClass::Function, local_type), local_init);
        }
        return label;
    }

    void DefineInputs(spv::ExecutionModel model) {
        const bool control = model == spv::ExecutionModel::TessellationControl;
        if (control) {
            invocation_id = Variable(int_id, spv::StorageClass::Input);
            Decorate(invocation_id, spv::Decoration::BuiltIn, spv::BuiltIn::InvocationId);
        } else {
            tess_coord = Variable(vec3_id, spv::StorageClass::Input);
            Decorate(tess_coord, spv::Decoration::BuiltIn, spv::BuiltIn::TessCoord);
        }
        // Both stages see their inputs as arrays over the patch's vertices, even though just three
        // or four elements are read.
        per_vertex_input =
            Variable(TypeArray(gl_per_vertex, Constant(uint_id, MaxPatchVertices)), spv::StorageClass::Input);
        const Id attribute_array = TypeArray(vec4_id, Int(MaxPatchVertices));
        // Visited in the same order as in DefineOutputs, so index k names the same attribute in
        // input_attributes and output_attributes.
        ForEachPassedInput([&](u32 location) {
            input_attributes.push_back(Attribute(attribute_array, spv::StorageClass::Input, location));
        });
    }

    void DefineOutputs(spv::ExecutionModel model) {
        const bool control = model == spv::ExecutionModel::TessellationControl;
        if (control) {
            per_vertex_output =
                Variable(TypeArray(gl_per_vertex, Constant(uint_id, 4u)), spv::StorageClass::Output);
            tess_level_inner = Variable(TypeArray(float_id, Constant(uint_id, 2u)), spv::StorageClass::Output);
            Decorate(tess_level_inner, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
            // The levels belong to the patch as a whole, not to a control point, so they carry
            // Patch and are not indexed by invocation.
            Decorate(tess_level_inner, spv::Decoration::Patch);
            tess_level_outer = Variable(TypeArray(float_id, Constant(uint_id, 4u)), spv::StorageClass::Output);
            Decorate(tess_level_outer, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
            Decorate(tess_level_outer, spv::Decoration::Patch);
        } else {
            per_vertex_output = Variable(gl_per_vertex, spv::StorageClass::Output);
        }
        // A control stage output has one element per control point; an evaluation stage output is
        // a plain vector.
        const Id attribute_type = control ? TypeArray(vec4_id, Int(4)) : vec4_id;
        ForEachPassedInput([&](u32 location) {
            output_attributes.push_back(Attribute(attribute_type, spv::StorageClass::Output, location));
        });
    }

    // Both control stages: the entry, then every level 1 (every invocation writes them).
    void DefineControlStage(Id local_type = {}, Id local_init = {}) {
        DefineEntry(spv::ExecutionModel::TessellationControl, local_type, local_init);
        // Set here, not in the constructor, so OutputPosition and the attribute stores of the
        // control stages work only after this call.
        output_float = TypePointer(spv::StorageClass::Output, float_id);
        output_vec4 = TypePointer(spv::StorageClass::Output, vec4_id);
        for (u32 i = 0; i < 4; ++i) {
            OpStore(OpAccessChain(output_float, tess_level_outer, {Int(i)}), float_one);
        }
        for (u32 i = 0; i < 2; ++i) {
            OpStore(OpAccessChain(output_float, tess_level_inner, {Int(i)}), float_one);
        }
    }

    // The fragment stage declares an input unless it takes its default value without flat
    // shading; each such input travels at its parameter offset.
    template <typename Visit>
    void ForEachPassedInput(Visit&& visit) {
        for (u32 i = 0; i < fs_info.NumInputs(); ++i) {
            const PsInput& input = fs_info.inputs[i];
            // Must agree with what the fragment stage declares. An input with is_default 1 and
            // is_flat 1 is still passed; only is_flat 0 drops it.
            if (input.is_default == 1 && input.is_flat == 0) {
                continue;
            }
            visit(input.param_index);
        }
    }

    // Global variables are created through here so that they reach the entry point's interface
    // list.
    Id Variable(Id type, spv::StorageClass storage_class) {
        const Id variable = AddGlobalVariable(TypePointer(storage_class, type), storage_class);
        interfaces.push_back(variable);
        return variable;
    }

    Id Attribute(Id type, spv::StorageClass storage_class, u32 location) {
        const Id variable = Variable(type, storage_class);
        Decorate(variable, spv::Decoration::Location, location);
        return variable;
    }

    Id Int(u32 value) {
        return Constant(int_id, static_cast<s32>(value));
    }

    Id XY(Id vector) {
        return OpVectorShuffle(vec2_id, vector, vector, {0u, 1u});
    }

    Id Component(Id vector, u32 index) {
        return OpCompositeExtract(bool_id, vector, {index});
    }

    // `vertex` may be a constant or a value computed at run time.
    Id InputPosition(Id vertex) {
        const Id pointer = TypePointer(spv::StorageClass::Input, vec4_id);
        return OpLoad(vec4_id, OpAccessChain(pointer, per_vertex_input, {vertex, int_zero}));
    }

    // Returns a pointer to store to, unlike InputPosition, which loads. For control stages only:
    // it indexes the output by control point.
    Id OutputPosition(Id vertex) {
        return OpAccessChain(output_vec4, per_vertex_output, {vertex, int_zero});
    }

    Id InputAttribute(size_t k, Id vertex) {
        const Id pointer = TypePointer(spv::StorageClass::Input, vec4_id);
        return OpLoad(vec4_id, OpAccessChain(pointer, input_attributes[k], {vertex}));
    }

    HwFragmentRuntimeInfo fs_info;

    Id void_id;
    Id bool_id;
    Id float_id;
    Id uint_id;
    Id int_id;
    Id bvec2_id;
    Id vec2_id;
    Id vec3_id;
    Id vec4_id;
    Id float_one;
    Id float_min_one;
    Id int_zero;
    Id gl_per_vertex;
    Id output_float;
    Id output_vec4;

    Id main;
    std::vector<Id> interfaces;
    // Set only in a control stage, like the two tessellation levels; tess_coord is set only in the
    // evaluation stage.
    Id invocation_id;
    Id tess_coord;
    Id per_vertex_input;
    Id per_vertex_output;
    Id tess_level_inner;
    Id tess_level_outer;
    // Pointer to main's local table; set only when DefineEntry is given a table type.
    Id source_table;
    std::vector<Id> input_attributes;
    std::vector<Id> output_attributes;
};

// Each call uses a fresh emitter, so no ids or interface entries carry over between modules. The
// control and evaluation shaders of a pipeline need the same `fs_info`, or their attribute
// locations would not match.
std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info) {
    QuadRectListEmitter emitter{fs_info};
    switch (type) {
    case AuxShaderType::RectListTCS:
        emitter.EmitRectListTCS();
        break;
    case AuxShaderType::QuadListTCS:
        emitter.EmitQuadListTCS();
        break;
    case AuxShaderType::PassthroughTES:
        emitter.EmitPassthroughTES();
        break;
    }
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
