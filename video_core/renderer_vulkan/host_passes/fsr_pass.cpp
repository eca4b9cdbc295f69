/*
 * Upscales, sharpens and anti-aliases a frame with compute shaders, recording the work into the
 * caller's command buffer. Create builds the sampler, the layouts and the common pipelines; Render
 * then picks the passes from the input size, output size and settings, and chains them through the
 * images of one slot, with the slots used in rotation. Anti-aliasing runs first at input size,
 * then upscaling, then sharpening, and the last of the scaling passes may write straight into a
 * display target instead of the slot. Less common pipelines, and the slots' images, are made when
 * first needed. The helpers at the top compute the constants and the choice of shader variant that
 * the passes depend on.
 */
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "common/assert.h"
#include "video_core/renderer_vulkan/host_passes/host_pass_common.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "embedded_shaders/fsr_easu_comp.h"
#include "embedded_shaders/fsr_easu_display_comp.h"
#include "embedded_shaders/fsr_easu_full_comp.h"
#include "embedded_shaders/fsr_easu_full_display_comp.h"
#include "embedded_shaders/fsr_easu_rcas_full_comp.h"
#include "embedded_shaders/fsr_easu_rcas_full_display_comp.h"
#include "embedded_shaders/fsr_rcas_comp.h"
#include "embedded_shaders/fsr_rcas_display_comp.h"
#include "embedded_shaders/fsr_rcas_full_comp.h"
#include "embedded_shaders/fsr_rcas_full_display_comp.h"
#include "embedded_shaders/spatial_aa_comp.h"

namespace Vulkan::HostPasses {

namespace {

// Format of the images a slot owns. A display target brings its own image and view.
constexpr vk::Format FSR_FORMAT = vk::Format::eR16G16B16A16Sfloat;

// Half-precision conversion tables indexed by a float's sign and exponent bits: the half's sign
// and exponent (or the leading bits of a subnormal), and how far the float's mantissa is shifted
// down to fill the rest.
struct HalfTables {
    // Entries 0 to 255 serve positive floats and 256 to 511 negative ones, since the sign is the
    // top bit of the nine-bit index.
    std::array<u16, 512> base{};
    std::array<u8, 512> shift{};
};

// Fills both tables from the 256 float exponents, writing each result twice, once for each sign.
// For 1.0 the biased exponent is 127, so exponent is 0, the base is 15 << 10 = 0x3C00 and the
// shift is 13.
constexpr HalfTables MakeHalfTables() {
    HalfTables tables;
    for (int i = 0; i < 256; ++i) {
        const int exponent = i - 127;
        u16 base = 0;
        u8 shift = 0;
        if (exponent < -24) { // below the smallest subnormal: zero
            base = 0x0000;
            // A float's mantissa has 23 bits, so a shift of 24 discards it whole and leaves the
            // base alone.
            shift = 24;
        } else if (exponent < -14) { // a subnormal half
            // The float's implicit leading one becomes an explicit bit in the base, and the
            // mantissa follows below it. Exponent -15 gives base 0x0200 and shift 14; exponent -24
            // gives base 0x0001 and shift 23, which leaves no mantissa bits.
            base = static_cast<u16>(0x0400 >> (-exponent - 14));
            shift = static_cast<u8>(-exponent - 1);
        } else if (exponent <= 15) { // a normal half
            // Rebiases the exponent from 127 to 15. The largest, 15, gives 0x7800, and the shift
            // of 13 keeps the top 10 of the 23 mantissa bits.
            base = static_cast<u16>((exponent + 15) << 10);
            shift = 13;
        } else if (exponent < 128) { // too large: infinity
            // The mantissa has to vanish here: any bit of it left beside 0x7C00 would turn the
            // infinity into a NaN.
            base = 0x7C00;
            shift = 24;
        } else { // infinity and NaN keep their mantissa's top bits
            base = 0x7C00;
            shift = 13;
        }
        tables.base[i] = base;
        // Bit 8 of the index is the float's sign, which becomes bit 15 of the half. The shift does
        // not depend on the sign.
        tables.base[i | 0x100] = static_cast<u16>(base | 0x8000);
        tables.shift[i] = shift;
        tables.shift[i | 0x100] = shift;
    }
    return tables;
}

constexpr HalfTables HALF_TABLES = MakeHalfTables();

u32 FloatBits(float value) {
    return std::bit_cast<u32>(value);
}

// Input texels an output pixel steps, as the upscaling pass computes it.
float EasuScale(u32 in, u32 out) {
    // Multiplying by the rounded reciprocal can differ from a plain division in the last bit, so
    // keep this form for the results to match the shader's. Going from 1280 to 1920 gives about
    // 2/3.
    return static_cast<float>(in) * (1.0f / static_cast<float>(out));
}

// The 32-bit upscaling module's blocks, in pixels each way (fsr.comp).
constexpr u32 EASU_BLOCK = 4;
// Input positions are exact to within a few units in the last place, well below this up to
// EASU_EXACT_POSITIONS texels.
constexpr float EASU_POSITION_SLACK = 1.0f / 256.0f;
// Just below 8192 neighbouring floats are 1/2048 apart, so a slack of 1/256 covers eight such
// steps.
constexpr u32 EASU_EXACT_POSITIONS = 8192;

// EasuSpansShort in one direction: every block's last pixel's input texel, with the positions
// rounded the worst way, at most EASU_BLOCK - 2 texels on from its first pixel's.
bool SpansShort(u32 in, u32 out) {
    // Larger inputs could round by more than the slack allows for, so they are refused without
    // checking and take the general upscaling form.
    if (in > EASU_EXACT_POSITIONS) {
        return false;
    }
    // The same scale and offset as EasuConstants puts in const0; the two have to stay in step, or
    // this check would describe other positions than the shader samples.
    const float scale = EasuScale(in, out);
    const float offset = 0.5f * scale - 0.5f;
    for (u32 first = 0; first < out; first += EASU_BLOCK) {
        // Trims the final block when the output size is not a multiple of four: with 10 pixels it
        // starts at 8 and ends at 9.
        const u32 last = std::min(first + EASU_BLOCK, out) - 1;
        // The slack pushes the first position down and the last one up, so the span can only be
        // overestimated. From 1280 to 1920, pixels 0 and 3 land near -0.17 and 1.83, giving texels
        // -1 and 1, a span of 2 that passes. At 1:1 they give -1 and 3, a span of 4 that fails.
        const float from = std::floor(static_cast<float>(first) * scale + offset - EASU_POSITION_SLACK);
        const float to = std::floor(static_cast<float>(last) * scale + offset + EASU_POSITION_SLACK);
        if (to - from > static_cast<float>(EASU_BLOCK - 2)) {
            return false;
        }
    }
    return true;
}

// Rounds up so that a partly covered tile at the edge still gets a group: 1080 pixels in tiles of
// 16 need 68 groups, where plain division would give 67 and leave the last 8 rows unwritten.
u32 GroupsOf(u32 size, u32 tile) {
    return (size + tile - 1) / tile;
}

constexpr vk::PipelineStageFlags2 COMPUTE = vk::PipelineStageFlagBits2::eComputeShader;
constexpr vk::PipelineStageFlags2 ALL_COMMANDS = vk::PipelineStageFlagBits2::eAllCommands;
// Whatever last touched a slot image (an earlier frame's post-processing draw or a copy) is
// finished before the image is written anew.
constexpr vk::AccessFlags2 ANY_ACCESS =
    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;

} // namespace

// Converts by table lookup and one addition. Mantissa bits that do not fit are cut off, not
// rounded. For 1.5 the index is 127 and the mantissa 0x400000 shifts down to 0x200, which added to
// 0x3C00 gives 0x3E00.
u16 HalfBits(float value) {
    const u32 bits = FloatBits(value);
    const u32 index = bits >> 23; // sign and exponent
    return static_cast<u16>(HALF_TABLES.base[index] + ((bits & 0x007FFFFF) >> HALF_TABLES.shift[index]));
}

// Packs floats as raw bits because the constants are 32-bit integer words. For 1280 x 720 to 1920
// x 1080 both scales are about 2/3 and both offsets about -1/6, so output pixel 0 samples between
// input texels -1 and 0. All four sizes must be nonzero, as they are divided by.
FsrConstants EasuConstants(vk::Extent2D in, vk::Extent2D out, bool square_output) {
    const float scale_x = EasuScale(in.width, out.width);
    const float scale_y = EasuScale(in.height, out.height);
    // One input texel in normalised coordinates, 1/1280 for a width of 1280. The gather offsets
    // below are multiples of it.
    const float texel_w = 1.0f / static_cast<float>(in.width);
    const float texel_h = 1.0f / static_cast<float>(in.height);
    FsrConstants c;
    // Output pixel to input position (pixel centres at integers) and the gather positions of the
    // 12-tap footprint around it, in input texels.
    c.const0 = {FloatBits(scale_x), FloatBits(scale_y), FloatBits(0.5f * scale_x - 0.5f),
                FloatBits(0.5f * scale_y - 0.5f)};
    c.const1 = {FloatBits(texel_w), FloatBits(texel_h), FloatBits(texel_w), FloatBits(-texel_h)};
    c.const2 = {FloatBits(-texel_w), FloatBits(2.0f * texel_h), FloatBits(texel_w),
                FloatBits(2.0f * texel_h)};
    c.const3 = {FloatBits(0.0f), FloatBits(4.0f * texel_h), FloatBits(0.0f), FloatBits(0.0f)};
    // The first word asks the shader to square its result. Render sets it only when this pass is
    // the last one.
    c.sample = {square_output ? 1u : 0u, 0, 0, 0};
    return c;
}

// Both directions have to qualify, because the short-span pipeline is specialised once for the
// whole block and not for each axis.
bool EasuSpansShort(vk::Extent2D in, vk::Extent2D out) {
    return SpansShort(in.width, out.width) && SpansShort(in.height, out.height);
}

// Each whole step of attenuation halves the sharpening: 0 gives 1.0, 1 gives 0.5 and 2 gives 0.25.
// So a larger setting means a softer picture.
FsrConstants RcasConstants(float attenuation, bool hdr) {
    const float sharpness = std::exp2(-attenuation);
    const u32 half = HalfBits(sharpness);
    FsrConstants c;
    // The same strength goes in twice, as a float and as two equal halves in one word. An
    // attenuation of 1 gives the half 0x3800 and the word 0x38003800. The half is held in a u32 so
    // that shifting it by 16 stays unsigned.
    c.const0 = {FloatBits(sharpness), half + (half << 16), 0, 0};
    c.sample = {hdr ? 1u : 0u, 0, 0, 0};
    return c;
}

// The 16-bit modules need both features, for half floats and for 16-bit integers. A CPU device
// takes the 32-bit modules even when it reports both.
FsrPrecision ChooseFsrPrecision(vk::PhysicalDeviceType type, bool shader_float16, bool shader_int16) {
    const bool native_half = type != vk::PhysicalDeviceType::eCpu && shader_float16 && shader_int16;
    return native_half ? FsrPrecision::Half : FsrPrecision::Full;
}

FsrPrecision ChooseFsrPrecision(const Instance& instance) {
    return ChooseFsrPrecision(instance.GetProperties().deviceType,
                              instance.GetVk12Features().shaderFloat16,
                              instance.GetFeatures().shaderInt16);
}

// Pairs the plain and the display shader of a stage with the pixels one group covers. Dispatch
// divides the output size by that tile, so a tile that disagreed with its shader would leave gaps
// or waste groups.
FsrModule FsrModuleOf(FsrPrecision precision, FsrStage stage) {
    // The 16-bit modules take four pixels an invocation, the 32-bit ones blocks of 4 x 4 (upsampling
    // at any scale), 8 x 4 (sharpening) and 8 x 8 (both at 1:1), 8 x 8 invocations a group.
    constexpr vk::Extent2D HALF_TILE{16, 16};
    if (precision == FsrPrecision::Half) {
        switch (stage) {
        case FsrStage::Easu:
            return {FSR_EASU_COMP, FSR_EASU_DISPLAY_COMP, HALF_TILE};
        case FsrStage::Rcas:
            return {FSR_RCAS_COMP, FSR_RCAS_DISPLAY_COMP, HALF_TILE};
        case FsrStage::EasuRcas:
            // Empty code marks the combined stage as unavailable in 16 bits. Render tests for it
            // and runs the two stages one after the other instead.
            return {};
        }
    }
    switch (stage) {
    case FsrStage::Easu:
        // The tile is the block times the 8 x 8 invocations: 4 x 4 pixels give 32 x 32, and the
        // sharpening block of 8 x 4 gives 64 x 32.
        return {FSR_EASU_FULL_COMP, FSR_EASU_FULL_DISPLAY_COMP, {32, 32}};
    case FsrStage::Rcas:
        return {FSR_RCAS_FULL_COMP, FSR_RCAS_FULL_DISPLAY_COMP, {64, 32}};
    case FsrStage::EasuRcas:
        return {FSR_EASU_RCAS_FULL_COMP, FSR_EASU_RCAS_FULL_DISPLAY_COMP, {64, 64}};
    }
    return {};
}

// Takes the sampler by reference because the third binding stores its address. The caller's
// sampler must outlive the creation of the set layout, so a temporary must not be passed.
std::array<vk::DescriptorSetLayoutBinding, 3> FsrBindings(const vk::Sampler& sampler) {
    return {
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1,
                                       vk::ShaderStageFlagBits::eCompute, &sampler},
    };
}

FsrPass::~FsrPass() = default;

// Must run before Render. The order matters: the sampler goes into the set layout, that into the
// pipeline layout, and that into each pipeline. Slots start without any Vulkan images, which are
// created once a size is known.
void FsrPass::Create(vk::Device device_, VmaAllocator allocator_, Scheduler& scheduler_,
                     u32 num_images_, FsrPrecision precision_) {
    device = device_;
    allocator = allocator_;
    scheduler = &scheduler_;
    // Must not be zero, since Render takes the slot index modulo this count.
    num_images = num_images_;
    precision = precision_;

    vk::SamplerCreateInfo sampler_info = LinearClampSamplerInfo();
    sampler_info.maxAnisotropy = 1.0f;
    // The wide range keeps the level of detail from being clamped here.
    sampler_info.minLod = -1000.0f;
    sampler_info.maxLod = 1000.0f;
    sampler = Check<"create upscaling sampler">(device.createSamplerUnique(sampler_info));

    const vk::Sampler immutable_sampler = *sampler;
    const std::array bindings = FsrBindings(immutable_sampler);
    // Push descriptors are recorded into the command buffer itself, so there is no descriptor pool
    // to size and no set to keep alive while the GPU uses it.
    descriptor_set_layout = Check<"create fsr descriptor set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    // One range spans the whole constant block, and the anti-aliasing pipeline shares this layout
    // too, so PushAndDispatch can serve every pass unchanged.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(FsrConstants)};
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    pipeline_layout = Check<"fsp pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));
    SetObjectName(device, *pipeline_layout, "fsr pipeline layout");

    easu_pipeline = MakePipeline(FsrModuleOf(precision, FsrStage::Easu).code, nullptr, "fsr easu pipeline");
    rcas_pipeline = MakePipeline(FsrModuleOf(precision, FsrStage::Rcas).code, nullptr, "fsr rcas pipeline");
    aa_pipeline = MakePipeline(SPATIAL_AA_COMP, nullptr, nullptr);

    images.clear();
    images.reserve(num_images);
    for (u32 i = 0; i < num_images; ++i) {
        Img& img = images.emplace_back();
        img.id = static_cast<u8>(i);
        img.intermediary_image = VideoCore::UniqueImage{device, allocator, *scheduler};
        img.output_image = VideoCore::UniqueImage{device, allocator, *scheduler};
        img.aa_image = VideoCore::UniqueImage{device, allocator, *scheduler};
    }
}

// Builds one compute pipeline on the shared layout, which must exist by now. The specialization
// data is read only during creation, so callers may point it at locals. A null name leaves the
// pipeline unnamed.
vk::UniquePipeline FsrPass::MakePipeline(std::span<const u32> code,
                                         const vk::SpecializationInfo* constants,
                                         const char* name) const {
    const vk::ShaderModule module = CompileSPV(code, device);
    ASSERT(module);
    const vk::ComputePipelineCreateInfo info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                          constants},
        *pipeline_layout};
    vk::UniquePipeline pipeline =
        Check<"fsp compute pipelines">(device.createComputePipelineUnique(nullptr, info));
    // The pipeline no longer needs the module once it has been created.
    device.destroyShaderModule(module);
    if (name != nullptr) {
        SetObjectName(device, *pipeline, name);
    }
    return pipeline;
}

// Without a display target this returns one of the plain pipelines; with one it returns a variant
// that also applies the display conversion, taken from a cache. Variants missing so far are
// compiled here, while commands are being recorded, so the first use of a combination costs more.
vk::Pipeline FsrPass::PipelineOf(FsrStage stage, const DisplayTarget* display, bool short_span) {
    // Constant id 2 is the short-span switch in the display variants below as well, so both kinds
    // of upscaling shader are specialised through the same id.
    const vk::SpecializationMapEntry short_span_entry{2, 0, sizeof(VkBool32)};
    if (display == nullptr) {
        switch (stage) {
        case FsrStage::Easu:
            if (short_span && !easu_short_pipeline) {
                const VkBool32 on = VK_TRUE;
                const vk::SpecializationInfo info{1, &short_span_entry, sizeof(on), &on};
                easu_short_pipeline = MakePipeline(FsrModuleOf(precision, FsrStage::Easu).code, &info,
                                                   "fsr easu short span pipeline");
            }
            return short_span ? *easu_short_pipeline : *easu_pipeline;
        case FsrStage::Rcas:
            return *rcas_pipeline;
        case FsrStage::EasuRcas:
            // Made on first use: where frames are written by their last pass this one never runs.
            if (!easu_rcas_pipeline) {
                easu_rcas_pipeline = MakePipeline(FsrModuleOf(precision, FsrStage::EasuRcas).code,
                                                  nullptr, "fsr easu and rcas pipeline");
            }
            return *easu_rcas_pipeline;
        }
    }
    struct Constants {
        u32 mode;
        VkBool32 srgb_curve;
        VkBool32 short_span;
    };
    // Only what selects shader code is specialised. The gamma value is left out and travels as a
    // push constant, so changing it creates no pipeline.
    const Constants constants{static_cast<u32>(PostProcessingPass::ModeOf(display->conversion)),
                              PostProcessingPass::IsSrgbCurve(display->conversion) ? VK_TRUE : VK_FALSE,
                              short_span ? VK_TRUE : VK_FALSE};
    // A mixed-radix index with stage as the highest digit, then mode, curve and span. Stage value
    // 0 with mode 1, the sRGB curve on and a long span gives ((0 + 1) * 2 + 1) * 2 + 0 = 6. It
    // stays unique only while mode is below MODES and both flags are 0 or 1.
    vk::UniquePipeline& pipeline =
        display_pipelines[((static_cast<u32>(stage) * PostProcessingPass::MODES + constants.mode) * 2 +
                           constants.srgb_curve) * 2 + constants.short_span];
    if (!pipeline) {
        const std::array entries{vk::SpecializationMapEntry{0, offsetof(Constants, mode), sizeof(u32)},
                                 vk::SpecializationMapEntry{1, offsetof(Constants, srgb_curve),
                                                            sizeof(VkBool32)},
                                 vk::SpecializationMapEntry{2, offsetof(Constants, short_span),
                                                            sizeof(VkBool32)}};
        const vk::SpecializationInfo info{static_cast<u32>(entries.size()), entries.data(),
                                          sizeof(constants), &constants};
        pipeline = MakePipeline(FsrModuleOf(precision, stage).display_code, &info, "fsr display pipeline");
    }
    return *pipeline;
}

// Upscaling needs both sides to grow: 1280 x 720 to 1920 x 1080 qualifies, 1920 x 1080 to 1920 x
// 1200 does not. Sharpening alone needs equal sizes and does not depend on the enable setting.
bool FsrPass::RunsFsr(vk::Extent2D in, vk::Extent2D out, const Settings& settings) {
    const bool upscale = settings.enable && in.width < out.width && in.height < out.height;
    const bool sharpen_only = settings.use_rcas && in == out;
    return upscale || sharpen_only;
}

// Anti-aliasing keeps the input size, so only the scaling decision matters here. It uses the same
// test as Render, which keeps the reported size true to the view Render returns.
vk::Extent2D FsrPass::ResultSize(vk::Extent2D in, vk::Extent2D out, const Settings& settings) {
    return RunsFsr(in, out, settings) ? out : in;
}

// Records the chosen passes and returns the view to show next. That is the input itself when
// nothing applies, a slot's image in shader-read layout, or an empty view once the display target
// has been written. If only anti-aliasing runs, or nothing does, a given display target is left
// untouched and the caller still has to fill it. The input must be in shader-read layout.
vk::ImageView FsrPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D in,
                              vk::Extent2D out, Settings settings, bool hdr,
                              const DisplayTarget* display) {
    const bool fsr = RunsFsr(in, out, settings);
    const bool aa = settings.spatial_aa && !hdr;
    if (!fsr && !aa) {
        return input;
    }

    // Slots advance only on calls that record a pass. An image returned from here is written again
    // once its slot comes round, num_images such calls later.
    Img& img = images[next_image];
    next_image = (next_image + 1) % num_images;

    const vk::ImageView view = aa ? AntiAlias(cmd, img, input, in, settings.srgb_input) : input;
    if (!fsr) {
        return view;
    }

    // At 1:1 the 32-bit modules upsample and sharpen in one pass; otherwise EASU writes the output
    // unless RCAS follows. The last pass squares for HDR output.
    const bool one_pass = in == out && !FsrModuleOf(precision, FsrStage::EasuRcas).code.empty();
    const bool two_passes = settings.use_rcas && !one_pass;
    // Only the 32-bit upscaling module has a short-span form.
    const bool short_span = precision == FsrPrecision::Full && EasuSpansShort(in, out);
    // Only the output size counts, as the intermediary and output images both have it. A change in
    // input size alone recreates neither.
    if (out != cur_size) {
        ResizeAndInvalidate(out.width, out.height);
    }
    // A single pass into a display target uses neither of the slot's scaling images. The slot then
    // stays dirty, and they are created only when a later frame needs them.
    if (img.dirty && (two_passes || display == nullptr)) {
        CreateImages(img);
    }

    const HostPassLabel label{cmd, "Host/FSR"};
    const vk::Image last_target = display != nullptr ? display->image : img.output_image.image;
    const vk::ImageView last_target_view = display != nullptr ? display->view : *img.output_image_view;
    // The old layout is given as undefined because the pass overwrites the image, so its previous
    // contents may be dropped.
    RecordBarriers(cmd, ColorImageBarrier(last_target, vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eGeneral, ALL_COMMANDS, ANY_ACCESS, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite));
    if (one_pass) {
        // Only the sharpening constants are passed: at 1:1 there is no scale or offset to supply.
        Dispatch(cmd, FsrStage::EasuRcas, display, view, last_target_view,
                 RcasConstants(settings.rcas_attenuation, hdr), out);
    } else if (!two_passes) {
        Dispatch(cmd, FsrStage::Easu, display, view, last_target_view, EasuConstants(in, out, hdr), out,
                 short_span);
    } else {
        RecordBarriers(cmd, ColorImageBarrier(img.intermediary_image.image, vk::ImageLayout::eUndefined,
                                              vk::ImageLayout::eGeneral, ALL_COMMANDS, ANY_ACCESS,
                                              COMPUTE, vk::AccessFlagBits2::eShaderStorageWrite));
        // This pass never squares, even for HDR: the sharpening pass reads the result and is told
        // to square its own output instead. It also gets no display target, since conversion
        // belongs to the last pass.
        Dispatch(cmd, FsrStage::Easu, nullptr, view, *img.intermediary_image_view,
                 EasuConstants(in, out, false), out, short_span);
        // Makes the upscaled texels visible to the sharpening shader and moves the image to the
        // layout in which PushAndDispatch binds inputs.
        RecordBarriers(cmd, ColorImageBarrier(img.intermediary_image.image, vk::ImageLayout::eGeneral,
                                              vk::ImageLayout::eShaderReadOnlyOptimal, COMPUTE,
                                              vk::AccessFlagBits2::eShaderStorageWrite, COMPUTE,
                                              vk::AccessFlagBits2::eShaderRead));
        Dispatch(cmd, FsrStage::Rcas, display, *img.intermediary_image_view, last_target_view,
                 RcasConstants(settings.rcas_attenuation, hdr), out);
    }

    if (display != nullptr) {
        // The frame stays in GENERAL, where every preparation leaves it for the present.
        RecordBarriers(cmd, ColorImageBarrier(display->image, vk::ImageLayout::eGeneral,
                                              vk::ImageLayout::eGeneral, COMPUTE,
                                              vk::AccessFlagBits2::eShaderStorageWrite, ALL_COMMANDS,
                                              vk::AccessFlagBits2::eMemoryRead));
        // The empty view tells the caller that the frame is already in the display target.
        return {};
    }
    RecordBarriers(cmd, ColorImageBarrier(img.output_image.image, vk::ImageLayout::eGeneral,
                                          vk::ImageLayout::eShaderReadOnlyOptimal, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite, ALL_COMMANDS,
                                          vk::AccessFlagBits2::eShaderRead));
    return *img.output_image_view;
}

// Takes the constants by value, so the gamma is added to a copy. Group counts follow from the
// output size: 1920 x 1080 with a 64 x 32 tile gives 30 x 34 groups. The same precision and stage
// choose both the tile and the pipeline, which keeps them matched.
void FsrPass::Dispatch(vk::CommandBuffer cmd, FsrStage stage, const DisplayTarget* display,
                       vk::ImageView input, vk::ImageView target, FsrConstants constants,
                       vk::Extent2D out, bool short_span) {
    if (display != nullptr) {
        constants.sample[2] = FloatBits(PostProcessingPass::ClampGamma(display->conversion.gamma));
    }
    const vk::Extent2D tile = FsrModuleOf(precision, stage).tile;
    PushAndDispatch(cmd, PipelineOf(stage, display, short_span), input, target, constants,
                    GroupsOf(out.width, tile.width), GroupsOf(out.height, tile.height));
}

// Filters the input at its own size into the slot's image and leaves that ready for sampling. The
// image has its own extent instead of the dirty flag, because it follows the input size and not
// the output size.
vk::ImageView FsrPass::AntiAlias(vk::CommandBuffer cmd, Img& img, vk::ImageView input,
                                 vk::Extent2D size, bool srgb_input) {
    if (img.aa_extent != size) {
        // The view goes before the image it refers to, and releasing it also empties the member
        // for the new view.
        ReleaseView(img.aa_image_view);
        img.aa_image.Destroy();
        img.aa_image.Create(vk::ImageCreateInfo{
            {}, vk::ImageType::e2D, FSR_FORMAT, vk::Extent3D{size.width, size.height, 1}, 1, 1,
            vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage});
        img.aa_image_view = Check<"spatial AA image view">(
            device.createImageViewUnique(vk::ImageViewCreateInfo{
                {}, img.aa_image.image, vk::ImageViewType::e2D, FSR_FORMAT, {},
                {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
        img.aa_extent = size;
    }

    RecordBarriers(cmd, ColorImageBarrier(img.aa_image.image, vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eGeneral, ALL_COMMANDS, ANY_ACCESS, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite));
    FsrConstants constants;
    // The second sample word is the anti-aliasing shader's input flag; the scaling passes use the
    // first and third.
    constants.sample[1] = srgb_input ? 1u : 0u;
    // Each group covers 8 x 8 pixels, so 1280 x 720 takes 160 x 90 groups.
    PushAndDispatch(cmd, *aa_pipeline, input, *img.aa_image_view, constants, GroupsOf(size.width, 8),
                    GroupsOf(size.height, 8));
    // The reader may be the upscaling shader or whatever the caller does with the returned view,
    // so the barrier covers all commands and not just compute.
    RecordBarriers(cmd, ColorImageBarrier(img.aa_image.image, vk::ImageLayout::eGeneral,
                                          vk::ImageLayout::eShaderReadOnlyOptimal, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite, ALL_COMMANDS,
                                          vk::AccessFlagBits2::eShaderRead));
    return *img.aa_image_view;
}

// Rebuilds one slot's scaling images at cur_size, so ResizeAndInvalidate must have stored the new
// size first. Views are released ahead of their images.
void FsrPass::CreateImages(Img& img) const {
    img.dirty = false;
    ReleaseView(img.intermediary_image_view);
    ReleaseView(img.output_image_view);
    img.intermediary_image.Destroy();
    img.output_image.Destroy();

    vk::ImageCreateInfo image_info{
        {}, vk::ImageType::e2D, FSR_FORMAT, vk::Extent3D{cur_size.width, cur_size.height, 1}, 1, 1,
        vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage};
    img.intermediary_image.Create(image_info);
    SetObjectName(device, img.intermediary_image.image, "FSR Intermediary Image #{}", img.id);
    // Added after the intermediary was created, so only the output image can also be copied from
    // or drawn to. The intermediary is touched by the two compute passes alone.
    image_info.usage |= vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eColorAttachment;
    img.output_image.Create(image_info);
    SetObjectName(device, img.output_image.image, "FSR Output Image #{}", img.id);

    vk::ImageViewCreateInfo view_info{
        {}, img.intermediary_image.image, vk::ImageViewType::e2D, FSR_FORMAT, {},
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    img.intermediary_image_view =
        Check<"create fsr intermediary image view">(device.createImageViewUnique(view_info));
    SetObjectName(device, *img.intermediary_image_view, "FSR Intermediary ImageView #{}", img.id);
    // The same view description is reused with only the image swapped, which works because both
    // images share format, mip count and layer count.
    view_info.image = img.output_image.image;
    img.output_image_view = Check<"create fsr output image view">(device.createImageViewUnique(view_info));
    SetObjectName(device, *img.output_image_view, "FSR Output ImageView #{}", img.id);
}

// Only marks the slots. Each keeps its old images until Render reaches it and calls CreateImages,
// so a size change does not recreate everything at once.
void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    cur_size = vk::Extent2D{width, height};
    for (Img& img : images) {
        img.dirty = true;
    }
}

// Binds and runs one pass. The layouts are fixed here: callers must have moved the input to
// shader-read and the target to general before this is recorded.
void FsrPass::PushAndDispatch(vk::CommandBuffer cmd, vk::Pipeline pipeline, vk::ImageView input,
                              vk::ImageView target, const FsrConstants& constants, u32 groups_x,
                              u32 groups_y) const {
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    const vk::DescriptorImageInfo input_info{{}, input, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo target_info{{}, target, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo sampler_info{*sampler, {}, {}};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, vk::DescriptorType::eSampledImage, input_info},
        vk::WriteDescriptorSet{{}, 1, 0, vk::DescriptorType::eStorageImage, target_info},
        vk::WriteDescriptorSet{{}, 2, 0, vk::DescriptorType::eSampler, sampler_info},
    };
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, writes);
    // The whole block is pushed for each pass, whichever words its shader reads.
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                      &constants);
    cmd.dispatch(groups_x, groups_y, 1);
}

// Hands the view to the scheduler instead of destroying it here, as commands recorded earlier may
// still refer to it. Moving it out leaves the member empty, so assigning the next view destroys
// nothing. An empty view is skipped, which covers a slot's first use.
void FsrPass::ReleaseView(vk::UniqueImageView& view) const {
    if (view) {
        scheduler->DeferRelease([released = std::move(view)]() mutable { released.reset(); });
    }
}

} // namespace Vulkan::HostPasses
