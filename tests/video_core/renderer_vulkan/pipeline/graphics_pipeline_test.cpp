// Graphics pipelines from hand-built keys on the software driver: what the create information holds
// for rect and quad lists with their generated stages, the discard shader, the dynamic list, blending and logic operations, a
// rebuild from the stored record, and the vertex inputs of fetch-shader attributes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "tests/video_core/renderer_vulkan/pipeline/pipeline_fixture.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using namespace PipelineTest;
using Vulkan::GraphicsPipeline;
using Vulkan::GraphicsPipelineKey;
using Factor = AmdGpu::BlendControl::BlendFactor;
using Func = AmdGpu::BlendControl::BlendFunc;

const std::vector<u32> vert_words{
#include "pass.vert.inc"
};
// The variant that Build picks when vertex_writes_attribute is set.
const std::vector<u32> vert_attribute_words{
#include "pass_attribute.vert.inc"
};
const std::vector<u32> frag_words{
#include "color.frag.inc"
};

// What one vkCreateGraphicsPipelines call asked for.
struct Created {
    // Kept in the order of the create information, so comparisons with this list also check the
    // order of the stages.
    std::vector<VkShaderStageFlagBits> stages;
    VkPrimitiveTopology topology{};
    u32 control_points = 0;
    bool vertex_input_state = false;
    std::vector<VkDynamicState> dynamic;
    VkBool32 logic_op_enable = VK_FALSE;
    VkLogicOp logic_op{};
    std::vector<VkPipelineColorBlendAttachmentState> attachments;
    VkSampleCountFlagBits samples{};
    VkBool32 sample_shading = VK_FALSE;
    bool depth_stencil_state = false;
    std::vector<VkFormat> color_formats;
    VkFormat depth_format{};
    VkFormat stencil_format{};
    VkPolygonMode polygon_mode{};

    // Compares every recorded field, which is what lets the rebuild test claim equal create
    // information. A field added to this struct must be added here by hand, or a difference in it
    // goes unnoticed.
    bool operator==(const Created& o) const {
        const auto same_attachments = [&] {
            // The sizes are compared first, so memcmp never reads past the shorter list. The
            // Vulkan structure has no comparison operator in C; it consists of eight 4-byte
            // members without padding, so comparing its bytes is exact.
            return attachments.size() == o.attachments.size() &&
                   std::memcmp(attachments.data(), o.attachments.data(),
                               attachments.size() * sizeof(attachments[0])) == 0;
        };
        return stages == o.stages && topology == o.topology &&
               control_points == o.control_points && vertex_input_state == o.vertex_input_state &&
               dynamic == o.dynamic && logic_op_enable == o.logic_op_enable &&
               logic_op == o.logic_op && same_attachments() && samples == o.samples &&
               sample_shading == o.sample_shading &&
               depth_stencil_state == o.depth_stencil_state && color_formats == o.color_formats &&
               depth_format == o.depth_format && stencil_format == o.stencil_format &&
               polygon_mode == o.polygon_mode;
    }
};

// Records every graphics pipeline creation and forwards it to the driver, while alive.
class CreateRecorder {
public:
    // Puts Create in place of the driver's entry in the default dispatcher and keeps the old
    // pointer for forwarding. Only one recorder may live at a time: a second would save Create
    // itself as the driver's function, and forwarding would then call itself without end.
    CreateRecorder() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        create = d.vkCreateGraphicsPipelines;
        d.vkCreateGraphicsPipelines = &Create;
        created.clear();
    }
    ~CreateRecorder() {
        // Must run before the next recorder is made, so that it finds the driver's own function
        // again.
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateGraphicsPipelines = create;
    }

    // Static because the Vulkan callback gets no pointer to a recorder object. Tests clear it
    // themselves when they want to count from a certain build on.
    static inline std::vector<Created> created;

private:
    static VKAPI_ATTR VkResult VKAPI_CALL Create(VkDevice device, VkPipelineCache cache, uint32_t count,
                                                 const VkGraphicsPipelineCreateInfo* infos,
                                                 const VkAllocationCallbacks* callbacks,
                                                 VkPipeline* pipelines) {
        for (u32 i = 0; i < count; ++i) {
            const VkGraphicsPipelineCreateInfo& info = infos[i];
            // The create information belongs to the caller and is only sure to exist during the
            // call, so values and whole arrays are copied instead of keeping pointers.
            Created c;
            for (u32 s = 0; s < info.stageCount; ++s) {
                c.stages.push_back(info.pStages[s].stage);
            }
            // The input assembly, dynamic, blend, multisample and rasterisation states are read
            // without a null check, so each recorded pipeline must supply them. Only the
            // tessellation, vertex input and depth-stencil states may be null, and that is
            // recorded.
            c.topology = info.pInputAssemblyState->topology;
            c.control_points = info.pTessellationState ? info.pTessellationState->patchControlPoints : 0;
            c.vertex_input_state = info.pVertexInputState != nullptr;
            c.dynamic.assign(info.pDynamicState->pDynamicStates,
                             info.pDynamicState->pDynamicStates + info.pDynamicState->dynamicStateCount);
            c.logic_op_enable = info.pColorBlendState->logicOpEnable;
            c.logic_op = info.pColorBlendState->logicOp;
            c.attachments.assign(info.pColorBlendState->pAttachments,
                                 info.pColorBlendState->pAttachments +
                                     info.pColorBlendState->attachmentCount);
            c.samples = info.pMultisampleState->rasterizationSamples;
            c.sample_shading = info.pMultisampleState->sampleShadingEnable;
            c.depth_stencil_state = info.pDepthStencilState != nullptr;
            c.polygon_mode = info.pRasterizationState->polygonMode;
            // With dynamic rendering the attachment formats are not in the main structure but in
            // one chained behind it. The walk uses the common head of all such structures, type
            // and next pointer, and casts only after the type matched.
            for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next; next = next->pNext) {
                if (next->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO) {
                    const auto* rendering = reinterpret_cast<const VkPipelineRenderingCreateInfo*>(next);
                    c.color_formats.assign(rendering->pColorAttachmentFormats,
                                           rendering->pColorAttachmentFormats +
                                               rendering->colorAttachmentCount);
                    c.depth_format = rendering->depthAttachmentFormat;
                    c.stencil_format = rendering->stencilAttachmentFormat;
                }
            }
            // Stored before the driver is called, so a creation that fails is recorded as well.
            created.push_back(c);
        }
        return create(device, cache, count, infos, callbacks, pipelines);
    }

    static inline PFN_vkCreateGraphicsPipelines create = nullptr;
};

using Shader::Backend::SPIRV::AuxShaderType;
using Shader::Backend::SPIRV::EmitAuxilaryTessShader;
using Shader::Backend::SPIRV::EmitDiscardFragmentShader;

constexpr u32 TriangleList = 4, RectList = 0x11, QuadList = 0x13;

GraphicsPipelineKey BaseKey(u32 primitive_type = TriangleList) {
    // A key for one 8-bit RGBA target with one sample, every channel exported and written, and no
    // blending or depth. The tests change single fields of it, so each difference in the result
    // has one cause.
    GraphicsPipelineKey key{};
    key.target_count = 1;
    key.targets[0].format = Shader::ColorBufferInfo::PackFormat(
        AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Unorm,
        AmdGpu::NumberConversion::NoConversion, 0);
    key.targets[0].swizzle = AmdGpu::CompMapping::Identity();
    key.write_mask[0] = 0xF;
    key.shader_mask = 0xF;
    key.rop3 = 0xCC;
    key.samples = 1;
    key.depth_samples = 1;
    key.target_samples[0] = 1;
    key.target_mask = 1;
    // The primitive type takes the low five bits, which hold values up to 31, so the next field
    // can start at bit 5. A rect list gives 0x11 | 0x40 | 0x200 = 0x251.
    key.raster_bits = primitive_type | 2u << 5 | 1u << 9;
    return key;
}

u32 Blend(Factor src, Func func, Factor dst) {
    // Packs one blend control: source factor from bit 0, function from bit 5, destination factor
    // from bit 8, and the enable bit 30. SrcColor 2, Min 2 and DstColor 8 give 0x40000842. Bit 29
    // stays clear, so the alpha channel follows the colour fields.
    return 1u << 30 | static_cast<u32>(src) | static_cast<u32>(func) << 5 | static_cast<u32>(dst) << 8;
}

class GraphicsPipelines : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // googletest may set up the suite more than once in a process, for example when runs are
        // repeated. The flag keeps Fill to a single call.
        static bool filled = false;
        if (!filled) {
            Common::ElfInfo::Fill("Pipeline tests", "TEST00001", 0, 0);
            filled = true;
        }
    }
    GraphicsPipelines() {
        // The members, env among them, already exist when this body runs. The modules stay alive
        // for the whole test, so one test can build several pipelines from them.
        const vk::Device device = SharedInstance().GetDevice();
        vs_module = Vulkan::CompileSPV(vert_words, device);
        vs_attribute_module = Vulkan::CompileSPV(vert_attribute_words, device);
        fs_module = Vulkan::CompileSPV(frag_words, device);
    }
    ~GraphicsPipelines() override {
        const vk::Device device = SharedInstance().GetDevice();
        device.destroyShaderModule(vs_module);
        device.destroyShaderModule(vs_attribute_module);
        device.destroyShaderModule(fs_module);
    }

    // Builds one pipeline from the fixture's current members, so a test changes vs_info, runtime,
    // fetch or vertex_writes_attribute first. A normal build fills sdata; a preloading build reads
    // it back and therefore needs an earlier build's record in it. Tests reset sdata before a
    // build whose record they inspect.
    std::unique_ptr<GraphicsPipeline> Build(const GraphicsPipelineKey& key, bool with_fragment = true,
                                            bool preloading = false) {
        std::array<const Shader::Info*, 6> infos{};
        std::array<vk::ShaderModule, 6> modules{};
        // Indexed by logical stage. Entries left null mean that the guest has no program for that
        // stage.
        infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs_info;
        modules[static_cast<u32>(Shader::SwStage::Vertex)] =
            vertex_writes_attribute ? vs_attribute_module : vs_module;
        if (with_fragment) {
            infos[static_cast<u32>(Shader::SwStage::Fragment)] = &fs_info;
            modules[static_cast<u32>(Shader::SwStage::Fragment)] = fs_module;
        }
        // A preloading build gets this instead of the fixture's runtime information, so whatever
        // depends on the real one has to come from the record.
        const std::array<Shader::RuntimeInfo, 6> zeroed{};
        return std::make_unique<GraphicsPipeline>(SharedInstance(), env.scheduler, env.heap,
                                                  env.profile, key, vk::PipelineCache{}, infos,
                                                  preloading ? zeroed : runtime, fetch, modules,
                                                  sdata, preloading);
    }

    // Declared first and so destroyed last, after the recorder at the end has put the driver's
    // function back.
    PipelineEnv env;
    Shader::Info vs_info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x10};
    Shader::Info fs_info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x20};
    vk::ShaderModule vs_module, vs_attribute_module, fs_module;
    bool vertex_writes_attribute = false; // the vertex stage writes location 0
    std::array<Shader::RuntimeInfo, 6> runtime{};
    // Left empty, the pipeline has no attributes from a fetch shader.
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    GraphicsPipeline::SerializationSupport sdata;
    CreateRecorder recorder;
};

using S = VkShaderStageFlagBits;

TEST_F(GraphicsPipelines, RectAndQuadListsGetPatchesAndTheGeneratedStages) {
    struct Case {
        u32 primitive_type;
        u32 control_points;
        AuxShaderType control_shader;
    } cases[] = {
        {RectList, 3, AuxShaderType::RectListTCS},
        {QuadList, 4, AuxShaderType::QuadListTCS},
    };
    // A reference into the array that Build passes on, so the expected shaders are generated from
    // the very same fragment information as the pipeline's.
    const Shader::HwFragmentRuntimeInfo& fs = runtime[static_cast<u32>(Shader::SwStage::Fragment)].hw_info.fs;
    for (const Case& c : cases) {
        CreateRecorder::created.clear();
        // Without the reset, shaders left in the record by the rect list could be mistaken for
        // those of the quad list.
        sdata = {};
        const auto pipeline = Build(BaseKey(c.primitive_type));
        ASSERT_EQ(CreateRecorder::created.size(), 1u);
        const Created& created = CreateRecorder::created[0];
        EXPECT_EQ(created.stages, (std::vector<S>{VK_SHADER_STAGE_VERTEX_BIT,
                                                  VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                                  VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                                                  VK_SHADER_STAGE_FRAGMENT_BIT}));
        EXPECT_EQ(created.topology, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST);
        EXPECT_EQ(created.control_points, c.control_points);
        // The generated words must be kept in the record, as a later rebuild takes them from
        // there. The control shader differs between the two lists, while the evaluation shader is
        // the same kind for both.
        EXPECT_EQ(sdata.tcs_spirv, EmitAuxilaryTessShader(c.control_shader, fs));
        EXPECT_EQ(sdata.tes_spirv, EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs));
        EXPECT_TRUE(sdata.discard_spirv.empty());
        EXPECT_FALSE(pipeline->SquaringHandle());
    }

    // Other primitives keep their topology and have no generated stages.
    CreateRecorder::created.clear();
    sdata = {};
    // The returned pipeline is dropped and destroyed at once; the recorder already holds what the
    // checks need.
    Build(BaseKey(TriangleList));
    EXPECT_EQ(CreateRecorder::created[0].topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    EXPECT_EQ(CreateRecorder::created[0].stages,
              (std::vector<S>{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
    EXPECT_TRUE(sdata.tcs_spirv.empty() && sdata.tes_spirv.empty());
}

TEST_F(GraphicsPipelines, TheDiscardShaderOnlyWhenClipDistancesAreInjected) {
    // First without the flag: no fragment program means no fragment stage at all, and the record
    // gets no discard shader.
    Build(BaseKey(), false);
    EXPECT_EQ(CreateRecorder::created.back().stages, (std::vector<S>{VK_SHADER_STAGE_VERTEX_BIT}));
    EXPECT_TRUE(sdata.discard_spirv.empty());

    // With the flag set, the same build must gain a generated fragment stage.
    runtime[static_cast<u32>(Shader::SwStage::Fragment)].hw_info.fs.clip_distance_emulation = 1;
    sdata = {};
    Build(BaseKey(), false);
    EXPECT_EQ(CreateRecorder::created.back().stages,
              (std::vector<S>{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
    // The discard shader depends on the vertex stage's outputs, not on the fragment information
    // that carries the flag.
    EXPECT_EQ(sdata.discard_spirv,
              EmitDiscardFragmentShader(runtime[static_cast<u32>(Shader::SwStage::Vertex)].hw_info.vs.outputs));

    // A fragment program of its own needs no discard shader, whatever the flag.
    sdata = {};
    Build(BaseKey(), true);
    EXPECT_TRUE(sdata.discard_spirv.empty());
}

TEST_F(GraphicsPipelines, TheDynamicListAsThisDeviceGivesIt) {
    const Vulkan::Instance& instance = SharedInstance();
    std::vector<VkDynamicState> expected{
        VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT,     VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
        VK_DYNAMIC_STATE_BLEND_CONSTANTS,         VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
        VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,       VK_DYNAMIC_STATE_DEPTH_BIAS,
        VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,     VK_DYNAMIC_STATE_STENCIL_REFERENCE,
        VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,    VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
        VK_DYNAMIC_STATE_STENCIL_OP,              VK_DYNAMIC_STATE_CULL_MODE,
        VK_DYNAMIC_STATE_FRONT_FACE,              VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE,
        VK_DYNAMIC_STATE_LINE_WIDTH,              VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE,
    };
    // The software driver: no depth bounds, a dynamic colour write mask, dynamic vertex input.
    ASSERT_FALSE(instance.GetFeatures().depthBounds);
    ASSERT_TRUE(instance.IsDynamicState3Supported() &&
                instance.GetDynamicState3Features().extendedDynamicState3ColorWriteMask);
    ASSERT_TRUE(instance.IsVertexInputDynamicStateSupported());
    // The vectors are compared element by element, so the colour write mask has to come before the
    // vertex input.
    expected.push_back(VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT);
    expected.push_back(VK_DYNAMIC_STATE_VERTEX_INPUT_EXT);

    const auto pipeline = Build(BaseKey());
    const Created& created = CreateRecorder::created.back();
    EXPECT_EQ(created.dynamic, expected);
    // Dynamic vertex input leaves the record's vertex lists and the static state empty. Depth
    // bounds are not dynamic here, so the zeroed depth-stencil state is passed.
    EXPECT_FALSE(created.vertex_input_state);
    EXPECT_TRUE(sdata.vertex_attributes.empty() && sdata.vertex_bindings.empty());
    EXPECT_TRUE(created.depth_stencil_state);
    EXPECT_EQ(created.color_formats, std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM});
    // The dynamic write mask leaves every channel on in the pipeline.
    EXPECT_EQ(created.attachments[0].colorWriteMask, 0xFu);
    EXPECT_EQ(created.polygon_mode, VK_POLYGON_MODE_FILL);
    // The fragment stage comes first because the string follows the order of the logical stages,
    // as the descriptor numbering does. The numbers are the hashes given to fs_info and vs_info.
    EXPECT_EQ(pipeline->GetDebugString(), "fs_0x0000000000000020,vs_0x0000000000000010");
}

TEST_F(GraphicsPipelines, DepthAndStencilFormatsFromTheDepthBits) {
    // The low two bits select the depth format, here 1 for 16 bits and 3 for 32-bit float, and bit
    // 2 adds a stencil buffer. With both present the combined format appears twice, since Vulkan
    // requires the depth and stencil formats to be equal when neither is undefined. Adding 8 must
    // not change the formats.
    struct Case {
        u32 depth_bits;
        VkFormat depth, stencil;
    } cases[] = {
        {0, VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED},
        {3, VK_FORMAT_D32_SFLOAT, VK_FORMAT_UNDEFINED},
        {3 | 4, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {1 | 8, VK_FORMAT_D16_UNORM, VK_FORMAT_UNDEFINED},
        // A stencil buffer alone is stored in the combined format.
        {4, VK_FORMAT_UNDEFINED, VK_FORMAT_D32_SFLOAT_S8_UINT},
    };
    for (const Case& c : cases) {
        // Starts from a fresh key each time, so no bits carry over from the case before.
        GraphicsPipelineKey key = BaseKey();
        key.depth_bits = c.depth_bits;
        Build(key);
        EXPECT_EQ(CreateRecorder::created.back().depth_format, c.depth) << c.depth_bits;
        EXPECT_EQ(CreateRecorder::created.back().stencil_format, c.stencil) << c.depth_bits;
    }
}

TEST_F(GraphicsPipelines, LogicOpOnlyForARop3OtherThanCopy) {
    // Without this device feature, enabling a logic operation would not be allowed and the test
    // would mean nothing.
    ASSERT_TRUE(SharedInstance().GetFeatures().logicOp);
    Build(BaseKey());
    EXPECT_FALSE(CreateRecorder::created.back().logic_op_enable);
    GraphicsPipelineKey key = BaseKey();
    // In a ROP3 code the source is 0xCC and the destination 0xAA. Their AND is 0x88, while the
    // base key's plain 0xCC is a copy and needs no logic operation.
    key.rop3 = 0x88;
    Build(key);
    EXPECT_TRUE(CreateRecorder::created.back().logic_op_enable);
    EXPECT_EQ(CreateRecorder::created.back().logic_op, VK_LOGIC_OP_AND);
}

TEST_F(GraphicsPipelines, SquaredMinMaxBlendsBuildTheSquaringPipeline) {
    GraphicsPipelineKey key = BaseKey();
    key.targets[0].format = Shader::ColorBufferInfo::PackFormat(
        AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Srgb,
        AmdGpu::NumberConversion::NoConversion, 0);
    // Vulkan's MIN ignores the blend factors, but this blend asks for min(s * s, d * d). The
    // squared destination needs a pass of its own, hence the second pipeline.
    key.blend[0] = Blend(Factor::SrcColor, Func::Min, Factor::DstColor);
    // Only red is written, so the alpha part has nothing to square and its destination factor must
    // stay ONE in the squaring pipeline.
    key.write_mask[0] = 0x1;
    key.rop3 = 0x88;
    const auto pipeline = Build(key);
    EXPECT_TRUE(pipeline->SquaringHandle());
    ASSERT_EQ(CreateRecorder::created.size(), 2u);
    // The main pipeline is created first and the squaring one second.
    const Created& main = CreateRecorder::created[0];
    const Created& squaring = CreateRecorder::created[1];
    EXPECT_EQ(main.attachments[0].colorBlendOp, VK_BLEND_OP_MIN);
    EXPECT_TRUE(main.logic_op_enable);
    // Logic operations replace blending in Vulkan, so with one enabled the multiplication below
    // would not take place.
    EXPECT_FALSE(squaring.logic_op_enable);
    // With these factors the pass computes 0 * s + d * d. A destination of 0.5 becomes 0.25,
    // whatever the fragment's colour is.
    EXPECT_EQ(squaring.attachments[0].srcColorBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(squaring.attachments[0].dstColorBlendFactor, VK_BLEND_FACTOR_DST_COLOR);
    EXPECT_EQ(squaring.attachments[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(squaring.stages, main.stages);

    // On a float target the same blend has no host form: a warning and no squaring pipeline.
    CreateRecorder::created.clear();
    key.targets[0].format = Shader::ColorBufferInfo::PackFormat(
        AmdGpu::DataFormat::Format16_16_16_16, AmdGpu::NumberFormat::Float,
        AmdGpu::NumberConversion::NoConversion, 0);
    // Back to a copy, so that the second half differs from a plain build only in format, blend and
    // write mask.
    key.rop3 = 0xCC;
    testing::internal::CaptureStderr();
    const auto float_pipeline = Build(key);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(float_pipeline->SquaringHandle());
    EXPECT_EQ(CreateRecorder::created.size(), 1u);
    EXPECT_NE(err.find("<Warning>"), std::string::npos) << err;
    // The three numbers are the source factor, the function and the destination factor. Colour and
    // alpha print the same 2/2/8 because the key sets no separate alpha blend.
    EXPECT_NE(err.find("Scaled MIN/MAX blend on attachment 0 has no Vulkan equivalent (format Float, "
                       "color 2/2/8, alpha 2/2/8)"),
              std::string::npos)
        << err;
}

TEST_F(GraphicsPipelines, ARebuildFromTheRecordGivesTheSameCreateInformation) {
    runtime[static_cast<u32>(Shader::SwStage::Fragment)].hw_info.fs.clip_distance_emulation = 1;
    // Modules that zeroed runtime information would not give: the vertex stage's clip distance
    // in its first extra export, one interpolated fragment input; both travel at location 0.
    runtime[static_cast<u32>(Shader::SwStage::Vertex)].hw_info.vs.outputs[0][0] = Shader::Output::ClipDist0;
    Shader::HwFragmentRuntimeInfo& fs = runtime[static_cast<u32>(Shader::SwStage::Fragment)].hw_info.fs;
    fs.num_inputs = 1;
    fs.inputs[0] = {.param_index = 0, .is_default = 0, .is_flat = 0, .default_value = 0};
    // Switches Build to the vertex shader that writes location 0, which the fragment input set
    // above reads.
    vertex_writes_attribute = true;
    for (const u32 primitive_type : {RectList, QuadList}) {
        // An empty record for each primitive type, so the first build has to generate its shaders
        // and the second can only read that build's result.
        sdata = {};
        CreateRecorder::created.clear();
        Build(BaseKey(primitive_type), false);
        // A copy, because the rebuild gets the same sdata object and could change it.
        const GraphicsPipeline::SerializationSupport stored = sdata;
        // The rebuild passes zeroed runtime information and reads the stored record back.
        Build(BaseKey(primitive_type), false, true);
        ASSERT_EQ(CreateRecorder::created.size(), 2u);
        EXPECT_EQ(CreateRecorder::created[1], CreateRecorder::created[0]) << primitive_type;
        // Vertex, both tessellation stages and the discard shader: all three generated stages come
        // back, although zeroed runtime information carries no clip distance flag.
        EXPECT_EQ(CreateRecorder::created[1].stages.size(), 4u);
        // Nothing is generated again.
        EXPECT_EQ(sdata.tcs_spirv, stored.tcs_spirv);
        EXPECT_EQ(sdata.tes_spirv, stored.tes_spirv);
        EXPECT_EQ(sdata.discard_spirv, stored.discard_spirv);
        // Guards the test itself. If the stored shader equalled one made from zeroed information,
        // a rebuild that wrongly generated it again would pass the checks above. The next line
        // does the same for the evaluation shader.
        EXPECT_NE(stored.discard_spirv, EmitDiscardFragmentShader({}));
        EXPECT_NE(stored.tes_spirv, EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, {}));
    }
}

TEST_F(GraphicsPipelines, NothingIsPrintedOrWrittenWhileWaveStatisticsAreOff) {
    // A precondition: the silence checked below is only expected where this device support is
    // absent.
    ASSERT_FALSE(SharedInstance().IsPipelineExecutablePropertiesSupported());
    const std::filesystem::path dumps =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "wave_dumps";
    testing::internal::CaptureStdout();
    // A rect list, so that the generated tessellation stages are covered as well as the two given
    // ones.
    Build(BaseKey(RectList));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::filesystem::exists(dumps));
}

// Blend translation of one target, case by case.
TEST(TargetBlend, MinMaxFactorsAlphaAndSquaring) {
    using V = vk::BlendFactor;
    using O = vk::BlendOp;
    // Builds a key for one 8-bit RGBA target. The write mask says which channels are stored and
    // the shader mask which ones the fragment shader exports; both default to all four.
    const auto key_with = [](u32 blend, AmdGpu::NumberFormat num_format, u32 write_mask = 0xF,
                             u32 shader_mask = 0xF) {
        GraphicsPipelineKey key = BaseKey();
        key.targets[0].format = Shader::ColorBufferInfo::PackFormat(
            AmdGpu::DataFormat::Format8_8_8_8, num_format, AmdGpu::NumberConversion::NoConversion, 0);
        key.blend[0] = blend;
        key.write_mask[0] = write_mask;
        key.shader_mask = shader_mask;
        return key;
    };
    const auto separate = [](u32 color, Factor src, Func func, Factor dst) {
        // Bit 29 makes the alpha fields count. They repeat the colour layout 16 bits higher: 0, 5
        // and 8 become 16, 21 and 24.
        return color | 1u << 29 | static_cast<u32>(src) << 16 | static_cast<u32>(func) << 21 |
               static_cast<u32>(dst) << 24;
    };
    using N = AmdGpu::NumberFormat;
    // MIN and MAX ignore factors in Vulkan, so a zero destination factor allows a rewrite as ADD.
    // On unorm, min(s * 1, d * 0) is always 0, hence zero and zero, and max(s * a, 0) is s * a,
    // hence source alpha and zero. Factors of one and one already match the plain operation.
    struct Case {
        const char* name;
        GraphicsPipelineKey key;
        // When true, the attachment's mask must come out as 0xF whatever the key says, because the
        // real mask is set while drawing.
        bool dynamic_mask;
        std::array<V, 4> factors; // colour src, dst, alpha src, dst
        std::array<O, 2> ops;
        // ONE on both means that no squaring is needed. In the alpha part a colour factor acts on
        // alpha, so a DstColor there is expected as DstAlpha.
        std::array<V, 2> squaring; // colour dst, alpha dst of the squaring pass
        u32 mask;
    } cases[] = {
        {"min with one and zero", key_with(Blend(Factor::One, Func::Min, Factor::Zero), N::Unorm), false,
         {V::eZero, V::eZero, V::eZero, V::eZero}, {O::eAdd, O::eAdd}, {V::eOne, V::eOne}, 0xF},
        {"max with source alpha and zero", key_with(Blend(Factor::SrcAlpha, Func::Max, Factor::Zero), N::Unorm),
         false, {V::eSrcAlpha, V::eZero, V::eSrcAlpha, V::eZero}, {O::eAdd, O::eAdd}, {V::eOne, V::eOne}, 0xF},
        {"min of one and one stays", key_with(Blend(Factor::One, Func::Min, Factor::One), N::Float), false,
         {V::eOne, V::eOne, V::eOne, V::eOne}, {O::eMin, O::eMin}, {V::eOne, V::eOne}, 0xF},
        {"squared colour on srgb writing red", key_with(Blend(Factor::SrcColor, Func::Min, Factor::DstColor), N::Srgb, 0x1),
         false, {V::eSrcColor, V::eDstColor, V::eSrcColor, V::eDstColor}, {O::eMin, O::eMin},
         {V::eDstColor, V::eOne}, 0x1},
        {"squared alpha", key_with(separate(Blend(Factor::One, Func::Add, Factor::Zero), Factor::SrcAlpha, Func::Max, Factor::DstAlpha), N::Unorm),
         true, {V::eOne, V::eZero, V::eSrcAlpha, V::eDstAlpha}, {O::eAdd, O::eMax},
         {V::eOne, V::eDstAlpha}, 0xF},
        {"squared alpha of source and destination colour", key_with(separate(Blend(Factor::One, Func::Add, Factor::Zero), Factor::SrcColor, Func::Min, Factor::DstColor), N::Unorm, 0x9),
         true, {V::eOne, V::eZero, V::eSrcColor, V::eDstColor}, {O::eAdd, O::eMin},
         {V::eOne, V::eDstAlpha}, 0x9},
        {"squared alpha without alpha writes", key_with(separate(Blend(Factor::One, Func::Add, Factor::Zero), Factor::SrcColor, Func::Min, Factor::DstColor), N::Unorm, 0x7),
         false, {V::eOne, V::eZero, V::eSrcColor, V::eDstColor}, {O::eAdd, O::eMin},
         {V::eOne, V::eOne}, 0x7},
        {"no exported alpha", key_with(Blend(Factor::SrcAlpha, Func::Add, Factor::OneMinusSrcAlpha), N::Unorm, 0xF, 0x7),
         false, {V::eOne, V::eZero, V::eSrcAlpha, V::eOneMinusSrcAlpha}, {O::eAdd, O::eAdd},
         {V::eOne, V::eOne}, 0xF},
        {"blending off never squares", key_with(Blend(Factor::SrcColor, Func::Min, Factor::DstColor) & ~(1u << 30), N::Srgb),
         false, {V::eSrcColor, V::eDstColor, V::eSrcColor, V::eDstColor}, {O::eMin, O::eMin},
         {V::eOne, V::eOne}, 0xF},
    };
    for (const Case& c : cases) {
        // None of these cases may warn, so the captured text must stay empty. The capture
        // surrounds only the translation.
        testing::internal::CaptureStderr();
        const Vulkan::TargetBlend blend = Vulkan::TranslateTargetBlend(c.key, 0, c.dynamic_mask);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        const auto& a = blend.attachment;
        EXPECT_EQ((std::array{a.srcColorBlendFactor, a.dstColorBlendFactor, a.srcAlphaBlendFactor,
                              a.dstAlphaBlendFactor}),
                  c.factors)
            << c.name;
        EXPECT_EQ((std::array{a.colorBlendOp, a.alphaBlendOp}), c.ops) << c.name;
        EXPECT_EQ((std::array{blend.squaring.dstColorBlendFactor, blend.squaring.dstAlphaBlendFactor}),
                  c.squaring)
            << c.name;
        // Derived from the expected factors: a single one other than ONE requires the squaring
        // pass.
        EXPECT_EQ(blend.needs_squaring, c.squaring != (std::array{V::eOne, V::eOne})) << c.name;
        EXPECT_EQ(a.blendEnable, (c.key.blend[0] >> 30) & 1) << c.name;
        EXPECT_EQ(static_cast<u32>(a.colorWriteMask), c.dynamic_mask ? 0xFu : c.mask) << c.name;
        // The squaring pass must touch the same channels as the main one, or it would alter values
        // that the draw leaves alone.
        EXPECT_EQ(blend.squaring.colorWriteMask, a.colorWriteMask) << c.name;
    }

    // The warning only for an unsupported part that writes its channels.
    const struct {
        // The first key multiplies colour by alpha, which squaring cannot give. The second writes
        // only alpha, but on a float target that part is unsupported as well. The third has its
        // unsupported part in alpha, which mask 0x7 does not write, and the fourth has blending
        // turned off; neither may warn.
        GraphicsPipelineKey key;
        bool warns;
    } warnings[] = {
        {key_with(Blend(Factor::SrcColor, Func::Max, Factor::DstAlpha), N::Unorm), true},
        {key_with(Blend(Factor::SrcColor, Func::Max, Factor::DstColor), N::Float, 0x8), true},
        {key_with(separate(Blend(Factor::One, Func::Add, Factor::One), Factor::SrcAlpha, Func::Min, Factor::DstAlpha), N::Float, 0x7), false},
        {key_with(Blend(Factor::SrcColor, Func::Max, Factor::DstAlpha) & ~(1u << 30), N::Unorm), false},
    };
    for (size_t i = 0; i < std::size(warnings); ++i) {
        testing::internal::CaptureStderr();
        Vulkan::TranslateTargetBlend(warnings[i].key, 0, false);
        const std::string err = testing::internal::GetCapturedStderr();
        // Searches only for the start of the message, since the rest varies with format and
        // factors.
        EXPECT_EQ(err.find("Scaled MIN/MAX blend") != std::string::npos, warnings[i].warns) << i << err;
    }
}

// Vertex inputs of the fetch shader's attributes, in both forms, from V#s in the vertex stage's
// user data.
TEST_F(GraphicsPipelines, VertexInputsOfTheFetchAttributes) {
    using Kind = Shader::Gcn::InstanceIdType;
    // Room for four V#s of four dwords each, one per attribute.
    std::array<u32, 16> user_data{};
    const auto put_sharp = [&](u32 slot, AmdGpu::DataFormat data, AmdGpu::NumberFormat num, u32 stride) {
        AmdGpu::Buffer sharp{};
        // Each slot gets an address of its own, 0x10000, 0x20000 and so on, so the buffers
        // returned later show which V# they were read from.
        sharp.set_base_address(0x10000 * (slot + 1));
        sharp.set_stride(stride);
        sharp.set_data_format(data);
        sharp.set_num_format(num);
        std::copy(sharp.dword.begin(), sharp.dword.end(), user_data.begin() + 4 * slot);
    };
    using D = AmdGpu::DataFormat;
    using N = AmdGpu::NumberFormat;
    put_sharp(0, D::Format10_10_10_2, N::Unorm, 4);
    // The strides grow by 4 from slot to slot, which the checks use as 4 * (i + 1). This slot and
    // the two after it are expected back as integer formats of the same width.
    put_sharp(1, D::Format32, N::Unorm, 8);
    put_sharp(2, D::Format8, N::Float, 12);
    put_sharp(3, D::Format16_16_16_16, N::Sscaled, 16);
    vs_info.user_data = user_data;
    fetch = Shader::Gcn::FetchShaderData{};
    // One attribute of each kind: the first steps per vertex, the next two per instance over one
    // of the two step rates, and the last once per instance.
    const Kind kinds[] = {Kind::None, Kind::OverStepRate0, Kind::OverStepRate1, Kind::Plain};
    for (u8 i = 0; i < 4; ++i) {
        // Attribute i uses location 5 + i, so that a location mixed up with an index is noticed.
        // Its V# starts at dword 4 * i of the user data.
        fetch->attributes.push_back({static_cast<u8>(5 + i), 0, 4, Shader::UserDataInline,
                                     static_cast<u8>(4 * i), kinds[i], 0, 0, 0});
    }
    const auto pipeline = Build(BaseKey());
    const vk::Format formats[] = {vk::Format::eA2B10G10R10UnormPack32, vk::Format::eR32Uint,
                                  vk::Format::eR8Uint, vk::Format::eR16G16B16A16Sint};
    // 6 and 9 are the step rates passed to GetVertexInputs below. The other two kinds use 1.
    const u32 divisors[] = {1, 6, 9, 1};

    Vulkan::VertexList<vk::VertexInputAttributeDescription> attributes;
    Vulkan::VertexList<vk::VertexInputBindingDescription> bindings;
    Vulkan::VertexList<vk::VertexInputBindingDivisorDescriptionEXT> divisor_list;
    Vulkan::VertexList<AmdGpu::Buffer> buffers;
    // The first form returns the divisors in a list apart from the bindings.
    pipeline->GetVertexInputs(attributes, bindings, divisor_list, buffers, 6, 9);
    ASSERT_EQ(attributes.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(attributes[i].location, 5 + i);
        EXPECT_EQ(attributes[i].binding, 5 + i);
        EXPECT_EQ(attributes[i].format, formats[i]) << i;
        EXPECT_EQ(attributes[i].offset, 0u);
        EXPECT_EQ(bindings[i].binding, 5 + i);
        EXPECT_EQ(bindings[i].stride, 4 * (i + 1));
        EXPECT_EQ(bindings[i].inputRate, i == 0 ? vk::VertexInputRate::eVertex : vk::VertexInputRate::eInstance);
        EXPECT_EQ(buffers[i].base_address(), 0x10000u * (i + 1));
    }
    // The per-vertex binding 5 gets no entry, so three remain. Entry 0 belongs to binding 6 and to
    // divisors[1], which explains the shift by one below.
    ASSERT_EQ(divisor_list.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(divisor_list[i].binding, 6 + i);
        EXPECT_EQ(divisor_list[i].divisor, divisors[i + 1]);
    }

    Vulkan::VertexList<vk::VertexInputAttributeDescription2EXT> attributes2;
    Vulkan::VertexList<vk::VertexInputBindingDescription2EXT> bindings2;
    // The second form carries each divisor inside its binding, so this list must stay empty.
    Vulkan::VertexList<vk::VertexInputBindingDivisorDescriptionEXT> untouched;
    Vulkan::VertexList<AmdGpu::Buffer> buffers2;
    pipeline->GetVertexInputs(attributes2, bindings2, untouched, buffers2, 6, 9);
    ASSERT_EQ(bindings2.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(attributes2[i].format, formats[i]) << i;
        // Here the per-vertex binding has a divisor too, and it must be 1, so all four are
        // compared without a shift.
        EXPECT_EQ(bindings2[i].divisor, divisors[i]) << i;
        EXPECT_EQ(bindings2[i].stride, 4 * (i + 1));
    }
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(buffers2.size(), 4u);
}

} // namespace
