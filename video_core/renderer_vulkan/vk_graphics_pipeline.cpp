/*
 * Turns a graphics pipeline key, a set of shader modules and their runtime information into Vulkan
 * pipelines, and translates console blending and vertex fetch attributes on the way. The
 * constructor fixes whatever state is not dynamic, adds generated tessellation and discard shaders
 * where the draw needs them, and builds a second pipeline when some target has a squared MIN or
 * MAX blend. A live build writes its vertex input, multisample state and generated SPIR-V into the
 * serialization data, while a preloading build reads the same fields back, so the two paths must
 * agree on what is stored. A preloading build reports failure by throwing PreloadFailure, where a
 * live one asserts. The vertex input collection also serves callers outside construction, through
 * two overloads that differ in the Vulkan structures they fill.
 */
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"

#include <array>
#include <chrono>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "video_core/cache_storage.h"
#include "video_core/amdgpu/regs_render_state.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

// Running totals across pipelines, updated together at the end of the constructor, so a build that
// throws adds to neither. The additions are relaxed: each counter is exact by itself, but a reader
// may see one updated before the other.
std::atomic<u64> g_orvex_pipeline_total_ns{0};
std::atomic<u32> g_orvex_pipelines_built{0};

namespace {

using AmdGpu::BlendControl;
using Factor = AmdGpu::BlendControl::BlendFactor;
using Func = AmdGpu::BlendControl::BlendFunc;
using Shader::SwStage;
using Shader::Backend::SPIRV::AuxShaderType;
using Shader::Backend::SPIRV::EmitAuxilaryTessShader;
using Shader::Backend::SPIRV::EmitDiscardFragmentShader;

// Held as u32 because the key gives its primitive type as a plain number. These two types are the
// ones emulated with tessellation.
constexpr u32 RectList = static_cast<u32>(AmdGpu::PrimitiveType::RectList);
constexpr u32 QuadList = static_cast<u32>(AmdGpu::PrimitiveType::QuadList);

// One part (colour or alpha) of a target's blend, as the console gives it and as the host gets it.
struct BlendPart {
    Factor src;
    Func func;
    Factor dst;
    // Set when both terms are multiplied by themselves. For values from 0 to 1, min(s*s, d*d)
    // equals min(s, d) squared: with s = 0.5 and d = 0.8 both give 0.25. The first pass can
    // therefore store the plain MIN or MAX and a second pass square it.
    bool squared = false;
    // The function and factors stay as the console gave them. The host then ignores the factors,
    // and TranslateTargetBlend logs a warning if the result can reach the target.
    bool unsupported = false;
};

// MIN and MAX ignore their factors on the host. For unsigned-normalised values a zero term makes
// MIN 0 and MAX the other term, which ADD expresses; squared terms take the squaring pass.
void TranslateMinMax(BlendPart& part, bool unorm_target, bool squared_factors) {
    // Factors of one are what the host's MIN and MAX effectively use, so that case is exact
    // already and needs no rewrite.
    if ((part.func != Func::Min && part.func != Func::Max) ||
        (part.src == Factor::One && part.dst == Factor::One)) {
        return;
    }
    // Both rewrites below need values that cannot be negative. With s = -0.5 and d = 0.25,
    // max(s*s, d*d) is 0.25, but max(s, d) squared is 0.0625.
    if (!unorm_target) {
        part.unsupported = true;
    } else if (squared_factors) {
        // This is tested before the zero factors and leaves the function at MIN or MAX, which is
        // what the first pass has to store.
        part.squared = true;
    } else if (part.src == Factor::Zero || part.dst == Factor::Zero) {
        // With one zero term MIN is 0 whatever the other term holds, so both factors become zero
        // and ADD yields 0. MAX keeps its factors: SrcAlpha and Zero give max(s*a, 0) = s*a, the
        // same as s*a + d*0.
        if (part.func == Func::Min) {
            part.src = Factor::Zero;
            part.dst = Factor::Zero;
        }
        part.func = Func::Add;
    } else {
        // Any other scaling, such as SrcAlpha with One, would need the factors that the host
        // drops.
        part.unsupported = true;
    }
}

// Without an exported alpha the source alpha is 1.
Factor WithoutSourceAlpha(Factor factor) {
    // An alpha of 1 turns SrcAlpha into 1 and OneMinusSrcAlpha into 1 - 1 = 0. Other factors pass
    // through unchanged.
    if (factor == Factor::SrcAlpha) {
        return Factor::One;
    }
    if (factor == Factor::OneMinusSrcAlpha) {
        return Factor::Zero;
    }
    return factor;
}

// Decides both whether the write mask is listed as dynamic state and which mask goes into the
// blend attachments. The two uses must get the same answer, or a pipeline with a static mask would
// be built with all four channels open.
bool HasDynamicColorWriteMask(const Instance& instance) {
    return instance.IsDynamicState3Supported() &&
           instance.GetDynamicState3Features().extendedDynamicState3ColorWriteMask;
}

// Vulkan lets a shader module go once pipeline creation has returned. The constructor passes just
// the modules it generated itself; those handed in by the caller are left alone.
template <typename Modules>
void DestroyModules(vk::Device device, const Modules& modules) {
    for (const vk::ShaderModule module : modules) {
        device.destroyShaderModule(module);
    }
}

// The depth format sits in bits 0 and 1 of depth_bits and the stencil format in bit 2. A value of
// 0b0111 thus means depth format 3 with stencil format 1.
vk::Format DepthAttachmentFormat(const Instance& instance, u32 depth_bits) {
    const vk::Format format = LiverpoolToVK::DepthFormat(
        static_cast<AmdGpu::DepthBuffer::ZFormat>(depth_bits & 0x3),
        static_cast<AmdGpu::DepthBuffer::StencilFormat>((depth_bits >> 2) & 0x1));
    return instance.GetSupportedFormat(format,
                                       vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
}

vk::Format ColorAttachmentFormat(const Instance& instance, const GraphicsPipelineKey& key,
                                 u32 target) {
    const vk::FormatFeatureFlags2 wanted = vk::FormatFeatureFlagBits2::eColorAttachment;
    const vk::Format format = instance.GetSupportedFormat(
        LiverpoolToVK::SurfaceFormat(key.TargetDataFormat(target), key.TargetNumberFormat(target)),
        wanted);
    // An unsupported format is logged and not treated as an error here; the result of pipeline
    // creation decides.
    if (!instance.IsFormatSupported(format, wanted)) {
        LOG_WARNING("Render.Vulkan", "color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                    vk::to_string(format));
    }
    return format;
}

std::vector<vk::DynamicState> DynamicStates(const Instance& instance, bool has_vertex_bindings) {
    using D = vk::DynamicState;
    // For each state listed here the driver ignores the value in the create info, so the draw side
    // has to set it before drawing. Adding or removing an entry means changing the command
    // recording with it.
    std::vector<vk::DynamicState> states{
        D::eViewportWithCount,   D::eScissorWithCount,   D::eBlendConstants,
        D::eDepthTestEnable,     D::eDepthWriteEnable,   D::eDepthCompareOp,
        D::eDepthBiasEnable,     D::eDepthBias,          D::eStencilTestEnable,
        D::eStencilReference,    D::eStencilCompareMask, D::eStencilWriteMask,
        D::eStencilOp,           D::eCullMode,           D::eFrontFace,
        D::eRasterizerDiscardEnable, D::eLineWidth,      D::ePrimitiveRestartEnable,
    };
    // The depth bounds states are listed only with the device feature, and the constructor's
    // choice to leave out the depth stencil state depends on the same feature.
    if (instance.GetFeatures().depthBounds) {
        states.push_back(D::eDepthBoundsTestEnable);
        states.push_back(D::eDepthBounds);
    }
    if (HasDynamicColorWriteMask(instance)) {
        states.push_back(D::eColorWriteMaskEXT);
    }
    // With the extension, the whole vertex layout is set at draw time. Otherwise the formats and
    // input rates are baked in and just the stride stays dynamic, which has a use only if the
    // pipeline has bindings.
    if (instance.IsVertexInputDynamicStateSupported()) {
        states.push_back(D::eVertexInputEXT);
    } else if (has_vertex_bindings) {
        states.push_back(D::eVertexInputBindingStride);
    }
    return states;
}

} // namespace

// Translates the blend of one colour target. MIN and MAX are rewritten first, then source alpha
// factors are replaced if the shader exports no alpha, and finally both the normal attachment
// state and the state for the squaring pass are filled. The caller builds the second pipeline if
// needs_squaring is set for at least one target.
TargetBlend TranslateTargetBlend(const GraphicsPipelineKey& key, u32 index,
                                 bool dynamic_write_mask) {
    const BlendControl control{key.blend[index]};
    const bool separate_alpha = control.SeparateAlphaBlend();
    BlendPart color{control.ColorSrcFactor(), control.ColorFunc(), control.ColorDstFactor()};
    // Without separate alpha the alpha part copies the colour part. The copy is taken before the
    // MIN and MAX translation, because each part may be rewritten differently.
    BlendPart alpha = separate_alpha
                          ? BlendPart{control.AlphaSrcFactor(), control.AlphaFunc(),
                                      control.AlphaDstFactor()}
                          : BlendPart{color.src, color.func, color.dst};
    // The translation below overwrites factors and functions in place, so the console's values are
    // kept for the warning.
    const BlendPart console_color = color;
    const BlendPart console_alpha = alpha;

    const AmdGpu::NumberFormat num_format = key.TargetNumberFormat(index);
    // sRGB counts as unsigned-normalised here, since its values also lie between 0 and 1.
    const bool unorm_target =
        num_format == AmdGpu::NumberFormat::Unorm || num_format == AmdGpu::NumberFormat::Srgb;
    TranslateMinMax(color, unorm_target,
                    color.src == Factor::SrcColor && color.dst == Factor::DstColor);
    // In the alpha equation a colour factor stands for the alpha channel, so SrcColor and SrcAlpha
    // both square the source, and DstColor and DstAlpha both square the destination.
    TranslateMinMax(alpha, unorm_target,
                    (alpha.src == Factor::SrcColor || alpha.src == Factor::SrcAlpha) &&
                        (alpha.dst == Factor::DstAlpha || alpha.dst == Factor::DstColor));

    const bool enable = control.Enable();
    const u32 write_mask = key.write_mask[index];
    const bool writes_color = (write_mask & 0x7) != 0;
    const bool writes_alpha = (write_mask & 0x8) != 0;
    // A blend that is disabled, or whose channels are masked off, cannot affect the image and is
    // not reported.
    if (enable && ((color.unsupported && writes_color) || (alpha.unsupported && writes_alpha))) {
        LOG_WARNING("Render.Vulkan",
                    "Scaled MIN/MAX blend on attachment {} has no Vulkan equivalent (format {}, "
                    "color {}/{}/{}, alpha {}/{}/{})",
                    index, num_format, static_cast<u32>(console_color.src),
                    static_cast<u32>(console_color.func), static_cast<u32>(console_color.dst),
                    static_cast<u32>(console_alpha.src), static_cast<u32>(console_alpha.func),
                    static_cast<u32>(console_alpha.dst));
    }
    // shader_mask holds four bits per target with alpha as the highest. For target 2 the bit is 4
    // * 2 + 3 = 11. The colour factors alone are replaced here.
    if (((key.shader_mask >> (4 * index + 3)) & 1) == 0) {
        color.src = WithoutSourceAlpha(color.src);
        color.dst = WithoutSourceAlpha(color.dst);
    }

    // With a dynamic write mask Vulkan ignores the one in the pipeline, so all four channels are
    // opened and the draw sets the real mask. The squaring pass gets the same mask as the main
    // one.
    const vk::ColorComponentFlags mask{dynamic_write_mask ? 0xFu : write_mask};
    TargetBlend blend;
    blend.attachment = vk::PipelineColorBlendAttachmentState{
        enable,
        LiverpoolToVK::BlendFactor(color.src),
        LiverpoolToVK::BlendFactor(color.dst),
        LiverpoolToVK::BlendOp(color.func),
        LiverpoolToVK::BlendFactor(alpha.src),
        LiverpoolToVK::BlendFactor(alpha.dst),
        LiverpoolToVK::BlendOp(alpha.func),
        mask,
    };
    // The squaring pass multiplies the stored MIN or MAX by itself.
    const vk::BlendFactor color_square = color.squared && enable && writes_color
                                             ? vk::BlendFactor::eDstColor
                                             : vk::BlendFactor::eOne;
    // Each channel group is squared separately. A destination factor of one leaves the group as it
    // is, so colour can be squared while alpha is kept.
    const vk::BlendFactor alpha_square = alpha.squared && enable && writes_alpha
                                             ? vk::BlendFactor::eDstAlpha
                                             : vk::BlendFactor::eOne;
    // Blending is on here even if the target's own blend is off, because the zero source factor is
    // what discards the shader's output. The result is 0 + d * d for a squared group, so a stored
    // 0.5 becomes 0.25, and 0 + d * 1 for the others.
    blend.squaring = vk::PipelineColorBlendAttachmentState{
        true,
        vk::BlendFactor::eZero,
        color_square,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        alpha_square,
        vk::BlendOp::eAdd,
        mask,
    };
    blend.needs_squaring =
        color_square != vk::BlendFactor::eOne || alpha_square != vk::BlendFactor::eOne;
    return blend;
}

// Builds the layouts, then the fixed state, then the shader stages, and then one or two pipelines.
// The create info structures point at locals and at vectors inside sdata, so none of these may be
// resized or leave scope before the last creation call. When preloading, sdata must already hold
// what a live build stored for this key.
GraphicsPipeline::GraphicsPipeline(const Instance& instance_, Scheduler& scheduler_,
                                   DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                   const GraphicsPipelineKey& key_,
                                   vk::PipelineCache pipeline_cache,
                                   std::span<const Shader::Info*, 6> infos,
                                   std::span<const Shader::RuntimeInfo, 6> runtime_infos,
                                   std::optional<Shader::Gcn::FetchShaderData> fetch_shader_,
                                   std::span<const vk::ShaderModule> modules,
                                   SerializationSupport& sdata, bool preloading)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, false}, key{key_},
      fetch_shader{std::move(fetch_shader_)} {
    const auto start = std::chrono::steady_clock::now();
    const vk::Device device = instance.GetDevice();
    // This must come before anything that looks at the stages: CollectVertexInputs dereferences
    // the vertex entry, and the stage selection below tests the entries for null.
    std::copy(infos.begin(), infos.end(), stages.begin());

    BuildDescSetLayout(preloading);
    const std::string debug_name = GetDebugString();
    BuildPipelineLayout(debug_name);

    // Vertex input: the fetch shader's attributes, unless the draw sets them dynamically. Their
    // formats are the key's, which the selection took from the V#s and checked.
    const Shader::RuntimeInfo& vs_runtime = runtime_infos[static_cast<u32>(SwStage::Vertex)];
    const Shader::RuntimeInfo& fs_runtime = runtime_infos[static_cast<u32>(SwStage::Fragment)];
    const bool dynamic_vertex_input = instance.IsVertexInputDynamicStateSupported();
    // A rebuild takes the vertex lists from sdata as they are. With dynamic vertex input nothing
    // is collected, since the create info then carries no vertex input state. The collected guest
    // buffers are not used here.
    if (!dynamic_vertex_input && !preloading) {
        VertexList<AmdGpu::Buffer> guest_buffers;
        CollectVertexInputs(sdata.vertex_attributes, sdata.vertex_bindings, &sdata.vertex_divisors,
                            guest_buffers, vs_runtime.sw_info.vs.step_rate_0,
                            vs_runtime.sw_info.vs.step_rate_1, key.attrib_format);
    }
    vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state{};
    divisor_state.vertexBindingDivisorCount = static_cast<u32>(sdata.vertex_divisors.size());
    divisor_state.pVertexBindingDivisors = sdata.vertex_divisors.data();
    vk::PipelineVertexInputStateCreateInfo vertex_input{};
    // The divisor structure is chained only if it has entries, because Vulkan does not accept one
    // with a count of zero.
    vertex_input.pNext = sdata.vertex_divisors.empty() ? nullptr : &divisor_state;
    vertex_input.vertexBindingDescriptionCount = static_cast<u32>(sdata.vertex_bindings.size());
    vertex_input.pVertexBindingDescriptions = sdata.vertex_bindings.data();
    vertex_input.vertexAttributeDescriptionCount =
        static_cast<u32>(sdata.vertex_attributes.size());
    vertex_input.pVertexAttributeDescriptions = sdata.vertex_attributes.data();

    // Rect and quad lists are drawn as patches of their 3 or 4 vertices.
    const u32 primitive_type = key.PrimitiveType();
    const bool emulated_list = primitive_type == RectList || primitive_type == QuadList;
    vk::PipelineInputAssemblyStateCreateInfo input_assembly{};
    input_assembly.topology = LiverpoolToVK::PrimitiveType(
        static_cast<AmdGpu::PrimitiveType>(primitive_type));
    vk::PipelineTessellationStateCreateInfo tessellation{};
    // For primitive types other than the two lists this is the control point count from the key.
    // Vulkan ignores the whole state when the pipeline has no tessellation stages.
    tessellation.patchControlPoints = primitive_type == RectList   ? 3
                                      : primitive_type == QuadList ? 4
                                                                   : key.control_points;

    const bool depth_clip = (key.raster_bits >> 9) & 1;
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    // In plain Vulkan, turning depth clamp on also turns depth clipping off. If the key asks for
    // both and clipping cannot be controlled separately, clamping is given up so that clipping
    // stays.
    rasterization.depthClampEnable =
        ((key.depth_bits >> 3) & 1) && (!depth_clip || instance.IsDepthClipEnableSupported());
    rasterization.polygonMode = LiverpoolToVK::PolygonMode(
        static_cast<AmdGpu::PolygonMode>((key.raster_bits >> 5) & 0x3));
    // Cull mode, front face and line width are dynamic, so these three values are just
    // placeholders.
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.frontFace = vk::FrontFace::eCounterClockwise;
    rasterization.lineWidth = 1.0f;
    PNextChain rasterization_chain{rasterization};
    vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking_vertex{};
    provoking_vertex.provokingVertexMode = ((key.raster_bits >> 8) & 1)
                                               ? vk::ProvokingVertexModeEXT::eLastVertex
                                               : vk::ProvokingVertexModeEXT::eFirstVertex;
    // The extension structures are chained only where the device supports them. They are locals of
    // the constructor and so outlive the creation calls that follow the chain.
    if (instance.IsProvokingVertexSupported()) {
        rasterization_chain.Append(provoking_vertex);
    }
    vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip_state{};
    depth_clip_state.depthClipEnable = depth_clip;
    if (instance.IsDepthClipEnableSupported()) {
        rasterization_chain.Append(depth_clip_state);
    }

    // The sample shading choice depends on the fragment shader's runtime information, which a
    // rebuild does not have, so the finished state is stored in sdata and reused.
    if (!preloading) {
        const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
        // The sample count has to work for colour, depth and stencil together, so it is chosen
        // among the counts that all three limits allow.
        const vk::SampleCountFlags sample_counts = limits.framebufferColorSampleCounts &
                                                   limits.framebufferDepthSampleCounts &
                                                   limits.framebufferStencilSampleCounts;
        const u32 input_address = fs_runtime.hw_info.fs.input_address;
        sdata.multisample_state = vk::PipelineMultisampleStateCreateInfo{};
        sdata.multisample_state.rasterizationSamples =
            LiverpoolToVK::NumSamples(key.samples, sample_counts);
        // Sample shading is on when bit 0 or bit 4 of the input address is set, unless the
        // lighting test has its Shading flag active.
        sdata.multisample_state.sampleShadingEnable =
            (LightingTest::Current() & LightingTest::Shading) == 0 &&
            (input_address & 0x11) != 0;
        sdata.multisample_state.minSampleShading = 0.0f;
    }

    // The viewport and scissor counts stay zero, as Vulkan requires when both are dynamic with
    // their count.
    vk::PipelineViewportStateCreateInfo viewport{};
    vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control{};
    // Bit 7 clear selects a clip space depth from -1 to 1, and bit 7 set selects 0 to 1. Without
    // the extension the host keeps its default of 0 to 1.
    clip_control.negativeOneToOne = ((key.raster_bits >> 7) & 1) == 0;
    if (instance.IsDepthClipControlSupported()) {
        viewport.pNext = &clip_control;
    }

    const std::vector<vk::DynamicState> dynamic_states =
        DynamicStates(instance, !sdata.vertex_bindings.empty());
    vk::PipelineDynamicStateCreateInfo dynamic{};
    dynamic.dynamicStateCount = static_cast<u32>(dynamic_states.size());
    dynamic.pDynamicStates = dynamic_states.data();

    // Stages in pipeline order; generated ones get modules of their own, freed once built.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    const bool wants_subgroup_size = WantsSubgroupSize64(instance);
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, 5> shader_stages;
    // At most three stages are generated: tessellation control, tessellation evaluation and
    // fragment.
    boost::container::static_vector<vk::ShaderModule, 3> generated_modules;
    const auto add_stage = [&](vk::ShaderStageFlagBits stage, vk::ShaderModule module) {
        vk::PipelineShaderStageCreateInfo info{};
        // All stages share one structure by pointer, so it has to stay alive until the pipelines
        // are created.
        info.pNext = wants_subgroup_size ? &subgroup_size : nullptr;
        info.stage = stage;
        info.module = module;
        info.pName = "main";
        shader_stages.push_back(info);
    };
    // Adds a stage whose shader is not one of the caller's modules. A live build emits the SPIR-V
    // into sdata, where it can be stored; a rebuild compiles the words already there and does not
    // call emit, whose runtime information would be zeroed.
    const auto add_generated = [&](vk::ShaderStageFlagBits stage, std::vector<u32>& spirv,
                                   const auto& emit) {
        if (!preloading) {
            spirv = emit();
        }
        const vk::ShaderModule module =
            preloading ? TryCompileSPV(spirv, device) : CompileSPV(spirv, device);
        if (!module) {
            // Throwing skips the cleanup at the end of the constructor, so modules generated by
            // earlier calls are freed here.
            DestroyModules(device, generated_modules);
            throw PreloadFailure{"a stored generated shader is not SPIR-V"};
        }
        generated_modules.push_back(module);
        add_stage(stage, generated_modules.back());
    };
    // Stage infos and modules share the SwStage index, so a non-null info means that the module at
    // the same index is the one to use.
    const auto present = [&](SwStage stage) { return stages[static_cast<u32>(stage)] != nullptr; };
    const auto module_of = [&](SwStage stage) { return modules[static_cast<u32>(stage)]; };
    if (present(SwStage::Vertex)) {
        add_stage(vk::ShaderStageFlagBits::eVertex, module_of(SwStage::Vertex));
    }
    if (present(SwStage::Geometry)) {
        add_stage(vk::ShaderStageFlagBits::eGeometry, module_of(SwStage::Geometry));
    }
    if (present(SwStage::TessellationControl)) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl,
                  module_of(SwStage::TessellationControl));
    } else if (emulated_list) {
        // The control shader depends on whether patches have 3 or 4 vertices. The evaluation
        // shader below is the same passthrough type for both.
        const AuxShaderType type =
            primitive_type == QuadList ? AuxShaderType::QuadListTCS : AuxShaderType::RectListTCS;
        add_generated(vk::ShaderStageFlagBits::eTessellationControl, sdata.tcs_spirv,
                      [&] { return EmitAuxilaryTessShader(type, fs_runtime.hw_info.fs); });
    }
    if (present(SwStage::TessellationEval)) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation,
                  module_of(SwStage::TessellationEval));
    } else if (emulated_list) {
        add_generated(vk::ShaderStageFlagBits::eTessellationEvaluation, sdata.tes_spirv, [&] {
            return EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs_runtime.hw_info.fs);
        });
    }
    if (present(SwStage::Fragment)) {
        add_stage(vk::ShaderStageFlagBits::eFragment, module_of(SwStage::Fragment));
    } else if (preloading ? !sdata.discard_spirv.empty()
                          : fs_runtime.hw_info.fs.clip_distance_emulation != 0) {
        // A rebuild passes zeroed runtime information: the stored shader decides.
        add_generated(vk::ShaderStageFlagBits::eFragment, sdata.discard_spirv,
                      [&] { return EmitDiscardFragmentShader(vs_runtime.hw_info.vs.outputs); });
    }

    // Attachments.
    const vk::Format depth_format = DepthAttachmentFormat(instance, key.depth_bits);
    // Entries past target_count stay undefined and are not read, because the attachment counts
    // below stop at target_count.
    std::array<vk::Format, 8> color_formats{};
    for (u32 i = 0; i < key.target_count; ++i) {
        color_formats[i] = ColorAttachmentFormat(instance, key, i);
    }
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    std::array<vk::SampleCountFlagBits, 8> color_samples{};
    for (u32 i = 0; i < color_samples.size(); ++i) {
        // A sample count of 0 in the key becomes one sample, which also covers the entries of
        // unused targets.
        color_samples[i] =
            key.target_samples[i] == 0
                ? vk::SampleCountFlagBits::e1
                : LiverpoolToVK::NumSamples(key.target_samples[i],
                                            limits.framebufferColorSampleCounts);
    }
    vk::AttachmentSampleCountInfoAMD mixed_samples{};
    mixed_samples.colorAttachmentCount = key.target_count;
    mixed_samples.pColorAttachmentSamples = color_samples.data();
    mixed_samples.depthStencilAttachmentSamples = LiverpoolToVK::NumSamples(
        key.depth_samples,
        limits.framebufferDepthSampleCounts & limits.framebufferStencilSampleCounts);
    vk::PipelineRenderingCreateInfo rendering{};
    rendering.colorAttachmentCount = key.target_count;
    rendering.pColorAttachmentFormats = color_formats.data();
    // Depth and stencil share one combined format, but each is declared only if its own bits are
    // set. With depth_bits of 0b100 the depth format is undefined and the stencil format is set.
    rendering.depthAttachmentFormat =
        (key.depth_bits & 0x3) != 0 ? depth_format : vk::Format::eUndefined;
    rendering.stencilAttachmentFormat =
        ((key.depth_bits >> 2) & 1) != 0 ? depth_format : vk::Format::eUndefined;
    // The per-attachment sample counts matter only where colour and depth may differ in samples,
    // and the structure may be chained only with one of these extensions.
    if (instance.IsAmdMixedAttachmentSamplesSupported() ||
        instance.IsNvFramebufferMixedSamplesSupported()) {
        rendering.pNext = &mixed_samples;
    }

    // Blending.
    const bool dynamic_write_mask = HasDynamicColorWriteMask(instance);
    std::array<vk::PipelineColorBlendAttachmentState, 8> attachments{};
    std::array<vk::PipelineColorBlendAttachmentState, 8> squaring_attachments{};
    bool needs_squaring = false;
    for (u32 i = 0; i < key.target_count; ++i) {
        const TargetBlend blend = TranslateTargetBlend(key, i, dynamic_write_mask);
        attachments[i] = blend.attachment;
        squaring_attachments[i] = blend.squaring;
        needs_squaring |= blend.needs_squaring;
    }
    const auto rop3 = static_cast<AmdGpu::ColorControl::LogicOp>(key.rop3);
    vk::PipelineColorBlendStateCreateInfo color_blend{};
    // Copy writes the source unchanged, so it needs no logic operation. Leaving it off matters
    // because Vulkan disables blending while a logic operation is enabled.
    color_blend.logicOpEnable =
        instance.GetFeatures().logicOp && rop3 != AmdGpu::ColorControl::LogicOp::Copy;
    color_blend.logicOp = LiverpoolToVK::LogicOp(rop3);
    color_blend.attachmentCount = key.target_count;
    color_blend.pAttachments = attachments.data();
    // The blend constants are dynamic, so the draw's values replace these.
    color_blend.blendConstants = std::array{1.0f, 1.0f, 1.0f, 1.0f};

    // Every depth and stencil setting is dynamic. The state may be left out only when all of it,
    // depth bounds included, is: without the depthBounds feature a depth or stencil attachment
    // still needs it.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    const bool omit_depth_stencil =
        instance.IsDynamicState3Supported() && instance.GetFeatures().depthBounds;

    vk::GraphicsPipelineCreateInfo create_info{};
    create_info.pNext = &rendering;
    create_info.stageCount = static_cast<u32>(shader_stages.size());
    create_info.pStages = shader_stages.data();
    create_info.pVertexInputState = dynamic_vertex_input ? nullptr : &vertex_input;
    create_info.pInputAssemblyState = &input_assembly;
    create_info.pTessellationState = &tessellation;
    create_info.pViewportState = &viewport;
    create_info.pRasterizationState = &rasterization;
    create_info.pMultisampleState = &sdata.multisample_state;
    create_info.pDepthStencilState = omit_depth_stencil ? nullptr : &depth_stencil;
    create_info.pColorBlendState = &color_blend;
    create_info.pDynamicState = &dynamic;
    create_info.layout = *pipeline_layout;

    const std::filesystem::path binaries_dir = Storage::GameCacheDirectory() / "pipeline-binaries";
    auto [result, created] =
        CreateCachedGraphicsPipeline(device, pipeline_cache, create_info, key,
                                     instance.GetPipelineBinaryKey(), binaries_dir);
    // A stored pipeline that the driver rejects is an expected outcome of a rebuild and is
    // reported to the caller. A live draw has no pipeline to fall back on here, so the same result
    // asserts.
    if (result != vk::Result::eSuccess && preloading) {
        DestroyModules(device, generated_modules);
        throw PreloadFailure{"the driver refused it: " + vk::to_string(result)};
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               vk::to_string(result));
    pipeline = std::move(created);
    SetObjectName(device, *pipeline, "Graphics Pipeline {}", debug_name);
    RecordWaveSizes();

    if (needs_squaring) {
        // The squaring pipeline differs from the main one only in its blend state. The copied
        // create info still points at the same stages, layout and fixed state. The logic operation
        // is forced off because it would disable the blending that does the squaring.
        vk::PipelineColorBlendStateCreateInfo squaring_blend = color_blend;
        squaring_blend.logicOpEnable = false;
        squaring_blend.pAttachments = squaring_attachments.data();
        vk::GraphicsPipelineCreateInfo squaring_info = create_info;
        squaring_info.pColorBlendState = &squaring_blend;
        auto [squaring_result, squaring] =
            CreateCachedGraphicsPipeline(device, pipeline_cache, squaring_info, key,
                                         instance.GetPipelineBinaryKey(), binaries_dir);
        if (squaring_result != vk::Result::eSuccess && preloading) {
            DestroyModules(device, generated_modules);
            throw PreloadFailure{"the driver refused its squaring pass: " +
                                 vk::to_string(squaring_result)};
        }
        ASSERT_MSG(squaring_result == vk::Result::eSuccess,
                   "Failed to create the squaring pipeline: {}", vk::to_string(squaring_result));
        squaring_pipeline = std::move(squaring);
        SetObjectName(device, *squaring_pipeline, "Graphics Pipeline {} squaring pass", debug_name);
    }

    // The generated modules are needed by both creation calls, so they are freed after the second
    // one.
    DestroyModules(device, generated_modules);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The time covers the layouts, the generated shaders and both pipelines, yet a build with a
    // squaring pass counts as one pipeline below.
    g_orvex_pipeline_total_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
        std::memory_order_relaxed);
    g_orvex_pipelines_built.fetch_add(1, std::memory_order_relaxed);
}

GraphicsPipeline::~GraphicsPipeline() = default;

void GraphicsPipeline::BuildDescSetLayout(bool) {
    // Buffer descriptors never change a binding, so a rebuild from the cache reads none; image
    // descriptors are read to count per-level descriptors either way.
    BuildSetLayout();
}

// Appends one attribute, one binding and one guest buffer per fetch attribute, for either
// generation of the Vulkan structures. An empty result means success, or that there was nothing to
// fetch; a number is the index of the first attribute whose format has no host equivalent. With
// formats given, as in the constructor, they are used as they stand and that check is skipped.
template <typename Attribute, typename Binding>
std::optional<u32> GraphicsPipeline::CollectVertexInputs(
    VertexList<Attribute>& attributes, VertexList<Binding>& bindings,
    VertexList<vk::VertexInputBindingDivisorDescriptionEXT>* divisors,
    VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1,
    std::span<const vk::Format> formats) const {
    if (!fetch_shader || fetch_shader->attributes.empty()) {
        return std::nullopt;
    }
    const auto& fetch_attributes = fetch_shader->attributes;
    // The lists have fixed room: check before touching any of them.
    const size_t count = fetch_attributes.size() + attributes.size();
    // The count includes entries already in the list, since new ones are appended. Filling it
    // exactly to MaxVertexBuffers is allowed.
    ASSERT_MSG(count <= MaxVertexBuffers, "Vertex attribute binding count exceeded limit: {} >= {}",
               count, MaxVertexBuffers);
    // Having a fetch shader with attributes requires a vertex stage; the pointer is not tested.
    const Shader::Info& vs_info = *stages[static_cast<u32>(SwStage::Vertex)];
    std::array<AmdGpu::Buffer, MaxVertexBuffers> buffers;
    Shader::Gcn::GetSharps(vs_info, fetch_attributes, buffers);
    for (u32 n = 0; n < fetch_attributes.size(); ++n) {
        const Shader::Gcn::VertexAttribute& attribute = fetch_attributes[n];
        const AmdGpu::Buffer& buffer = buffers[n];
        const AmdGpu::DataFormat data_format = AmdGpu::EffectiveDataFormat(buffer.data_format());
        const AmdGpu::NumberFormat num_format =
            AmdGpu::EffectiveNumberFormat(buffer.num_format(), buffer.data_format());
        const vk::Format format = n < formats.size()
                                      ? formats[n]
                                      : LiverpoolToVK::TrySurfaceFormat(data_format, num_format);
        // Attributes before n have already been appended at this point. If attribute 2 fails, the
        // lists hold entries for 0 and 1, so a caller that gets an index must not use them as a
        // complete set. An invalid data format is let through with an undefined host format.
        if (formats.empty() && format == vk::Format::eUndefined &&
            data_format != AmdGpu::DataFormat::FormatInvalid) {
            return n;
        }
        // The divisor is how many instances share one element. With step_rate_0 = 3, an
        // OverStepRate0 attribute moves on after every third instance; other per-instance
        // attributes use 1.
        const u32 divisor = attribute.instance_data == Shader::Gcn::InstanceIdType::OverStepRate0
                                ? step_rate_0
                            : attribute.instance_data == Shader::Gcn::InstanceIdType::OverStepRate1
                                ? step_rate_1
                                : 1;
        const bool per_instance = attribute.instance_data != Shader::Gcn::InstanceIdType::None;

        Attribute description{};
        description.location = attribute.semantic;
        // Each attribute gets a binding of its own with the same number as its location, which is
        // why the offset within the binding is 0.
        description.binding = attribute.semantic;
        description.format = format;
        description.offset = 0;
        attributes.push_back(description);

        Binding binding{};
        binding.binding = attribute.semantic;
        binding.stride = buffer.stride();
        binding.inputRate =
            per_instance ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex;
        // The newer binding structure carries its divisor itself. The older one needs an entry in
        // the separate list, made only for per-instance bindings. The divisors pointer may be null
        // just with the newer type, because this branch is resolved at compile time.
        if constexpr (std::is_same_v<Binding, vk::VertexInputBindingDescription2EXT>) {
            binding.divisor = divisor;
        } else if (per_instance) {
            divisors->push_back({attribute.semantic, divisor});
        }
        bindings.push_back(binding);
        // Pushed in step with the bindings, so the buffer at a given position belongs to the
        // binding appended in the same round.
        guest_buffers.push_back(buffer);
    }
    return std::nullopt;
}

// For the older structures, with divisors in a list of their own. No formats are passed, in
// contrast to the constructor's call.
std::optional<u32> GraphicsPipeline::GetVertexInputs(
    VertexList<vk::VertexInputAttributeDescription>& attributes,
    VertexList<vk::VertexInputBindingDescription>& bindings,
    VertexList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
    VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1) const {
    return CollectVertexInputs(attributes, bindings, &divisors, guest_buffers, step_rate_0,
                               step_rate_1);
}

// For the structures of the dynamic vertex input extension. The divisors list is left untouched,
// since each binding holds its own divisor.
std::optional<u32> GraphicsPipeline::GetVertexInputs(
    VertexList<vk::VertexInputAttributeDescription2EXT>& attributes,
    VertexList<vk::VertexInputBindingDescription2EXT>& bindings,
    VertexList<vk::VertexInputBindingDivisorDescriptionEXT>&,
    VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1) const {
    return CollectVertexInputs(attributes, bindings, nullptr, guest_buffers, step_rate_0,
                               step_rate_1);
}

} // namespace Vulkan
