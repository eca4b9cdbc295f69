#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"

#include <bit>
#include <cmath>

#include "common/assert.h"
#include "video_core/renderer_vulkan/host_passes/host_pass_common.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "embedded_shaders/fsr_easu_comp.h"
#include "embedded_shaders/fsr_easu_full_comp.h"
#include "embedded_shaders/fsr_rcas_comp.h"
#include "embedded_shaders/fsr_rcas_full_comp.h"
#include "embedded_shaders/spatial_aa_comp.h"

namespace Vulkan::HostPasses {

namespace {

constexpr vk::Format FSR_FORMAT = vk::Format::eR16G16B16A16Sfloat;

// Half-precision conversion tables indexed by a float's sign and exponent bits: the half's sign
// and exponent (or the leading bits of a subnormal), and how far the float's mantissa is shifted
// down to fill the rest.
struct HalfTables {
    std::array<u16, 512> base{};
    std::array<u8, 512> shift{};
};

constexpr HalfTables MakeHalfTables() {
    HalfTables tables;
    for (int i = 0; i < 256; ++i) {
        const int exponent = i - 127;
        u16 base = 0;
        u8 shift = 0;
        if (exponent < -24) { // below the smallest subnormal: zero
            base = 0x0000;
            shift = 24;
        } else if (exponent < -14) { // a subnormal half
            base = static_cast<u16>(0x0400 >> (-exponent - 14));
            shift = static_cast<u8>(-exponent - 1);
        } else if (exponent <= 15) { // a normal half
            base = static_cast<u16>((exponent + 15) << 10);
            shift = 13;
        } else if (exponent < 128) { // too large: infinity
            base = 0x7C00;
            shift = 24;
        } else { // infinity and NaN keep their mantissa's top bits
            base = 0x7C00;
            shift = 13;
        }
        tables.base[i] = base;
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

u16 HalfBits(float value) {
    const u32 bits = FloatBits(value);
    const u32 index = bits >> 23; // sign and exponent
    return static_cast<u16>(HALF_TABLES.base[index] + ((bits & 0x007FFFFF) >> HALF_TABLES.shift[index]));
}

FsrConstants EasuConstants(vk::Extent2D in, vk::Extent2D out, bool square_output) {
    const float in_w = static_cast<float>(in.width);
    const float in_h = static_cast<float>(in.height);
    const float scale_x = in_w * (1.0f / static_cast<float>(out.width));
    const float scale_y = in_h * (1.0f / static_cast<float>(out.height));
    const float texel_w = 1.0f / in_w;
    const float texel_h = 1.0f / in_h;
    FsrConstants c;
    // Output pixel to input position (pixel centres at integers) and the gather positions of the
    // 12-tap footprint around it, in input texels.
    c.const0 = {FloatBits(scale_x), FloatBits(scale_y), FloatBits(0.5f * scale_x - 0.5f),
                FloatBits(0.5f * scale_y - 0.5f)};
    c.const1 = {FloatBits(texel_w), FloatBits(texel_h), FloatBits(texel_w), FloatBits(-texel_h)};
    c.const2 = {FloatBits(-texel_w), FloatBits(2.0f * texel_h), FloatBits(texel_w),
                FloatBits(2.0f * texel_h)};
    c.const3 = {FloatBits(0.0f), FloatBits(4.0f * texel_h), FloatBits(0.0f), FloatBits(0.0f)};
    c.sample = {square_output ? 1u : 0u, 0, 0, 0};
    return c;
}

FsrConstants RcasConstants(float attenuation, bool hdr) {
    const float sharpness = std::exp2(-attenuation);
    const u32 half = HalfBits(sharpness);
    FsrConstants c;
    c.const0 = {FloatBits(sharpness), half + (half << 16), 0, 0};
    c.sample = {hdr ? 1u : 0u, 0, 0, 0};
    return c;
}

FsrPrecision ChooseFsrPrecision(vk::PhysicalDeviceType type, bool shader_float16, bool shader_int16) {
    const bool native_half = type != vk::PhysicalDeviceType::eCpu && shader_float16 && shader_int16;
    return native_half ? FsrPrecision::Half : FsrPrecision::Full;
}

FsrPrecision ChooseFsrPrecision(const Instance& instance) {
    return ChooseFsrPrecision(instance.GetProperties().deviceType,
                              instance.GetVk12Features().shaderFloat16,
                              instance.GetFeatures().shaderInt16);
}

FsrModules FsrModulesOf(FsrPrecision precision) {
    if (precision == FsrPrecision::Full) {
        return {FSR_EASU_FULL_COMP, FSR_RCAS_FULL_COMP};
    }
    return {FSR_EASU_COMP, FSR_RCAS_COMP};
}

const vk::SpecializationInfo& EasuSameSizeSpecialization() {
    static constexpr VkBool32 same_size = VK_TRUE;
    static constexpr vk::SpecializationMapEntry entry{0, 0, sizeof(VkBool32)};
    static const vk::SpecializationInfo info{1, &entry, sizeof(same_size), &same_size};
    return info;
}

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

void FsrPass::Create(vk::Device device_, VmaAllocator allocator_, Scheduler& scheduler_,
                     u32 num_images_, FsrPrecision precision_) {
    device = device_;
    allocator = allocator_;
    scheduler = &scheduler_;
    num_images = num_images_;
    precision = precision_;

    vk::SamplerCreateInfo sampler_info = LinearClampSamplerInfo();
    sampler_info.maxAnisotropy = 1.0f;
    sampler_info.minLod = -1000.0f;
    sampler_info.maxLod = 1000.0f;
    sampler = Check<"create upscaling sampler">(device.createSamplerUnique(sampler_info));

    const vk::Sampler immutable_sampler = *sampler;
    const std::array bindings = FsrBindings(immutable_sampler);
    descriptor_set_layout = Check<"create fsr descriptor set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));

    const FsrModules modules = FsrModulesOf(precision);
    const vk::ShaderModule easu = CompileSPV(modules.easu, device);
    ASSERT(easu);
    SetObjectName(device, easu, "fsr.comp [EASU]");
    const vk::ShaderModule rcas = CompileSPV(modules.rcas, device);
    ASSERT(rcas);
    SetObjectName(device, rcas, "fsr.comp [RCAS]");

    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(FsrConstants)};
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    pipeline_layout = Check<"fsp pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));
    SetObjectName(device, *pipeline_layout, "fsr pipeline layout");

    const auto compute_info = [&](vk::ShaderModule module,
                                  const vk::SpecializationInfo* specialization = nullptr) {
        return vk::ComputePipelineCreateInfo{
            {},
            vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                              specialization},
            *pipeline_layout};
    };
    easu_pipeline = Check<"fsp easu compute pipelines">(
        device.createComputePipelineUnique(nullptr, compute_info(easu)));
    SetObjectName(device, *easu_pipeline, "fsr easu pipeline");
    const vk::SpecializationInfo same_size = EasuSameSizeSpecialization();
    easu_same_size_pipeline = Check<"fsp easu compute pipelines">(
        device.createComputePipelineUnique(nullptr, compute_info(easu, &same_size)));
    SetObjectName(device, *easu_same_size_pipeline, "fsr easu pipeline at 1:1");
    rcas_pipeline = Check<"fsp rcas compute pipelines">(
        device.createComputePipelineUnique(nullptr, compute_info(rcas)));
    SetObjectName(device, *rcas_pipeline, "fsr rcas pipeline");

    const vk::ShaderModule aa = CompileSPV(SPATIAL_AA_COMP, device);
    ASSERT(aa);
    aa_pipeline = Check<"spatial AA pipeline">(
        device.createComputePipelineUnique(nullptr, compute_info(aa)));

    for (const vk::ShaderModule module : {easu, rcas, aa}) {
        device.destroyShaderModule(module);
    }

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

bool FsrPass::RunsFsr(vk::Extent2D in, vk::Extent2D out, const Settings& settings) {
    const bool upscale = settings.enable && in.width < out.width && in.height < out.height;
    const bool sharpen_only = settings.use_rcas && in == out;
    return upscale || sharpen_only;
}

vk::Extent2D FsrPass::ResultSize(vk::Extent2D in, vk::Extent2D out, const Settings& settings) {
    return RunsFsr(in, out, settings) ? out : in;
}

vk::ImageView FsrPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D in,
                              vk::Extent2D out, Settings settings, bool hdr) {
    const bool fsr = RunsFsr(in, out, settings);
    const bool aa = settings.spatial_aa && !hdr;
    if (!fsr && !aa) {
        return input;
    }

    Img& img = images[next_image];
    next_image = (next_image + 1) % num_images;

    const vk::ImageView view = aa ? AntiAlias(cmd, img, input, in, settings.srgb_input) : input;
    if (!fsr) {
        return view;
    }

    if (out != cur_size) {
        ResizeAndInvalidate(out.width, out.height);
    }
    if (img.dirty) {
        CreateImages(img);
    }

    const HostPassLabel label{cmd, "Host/FSR"};
    const u32 groups_x = GroupsOf(out.width, 16);
    const u32 groups_y = GroupsOf(out.height, 16);

    // EASU writes the output directly unless RCAS follows; the last pass squares for HDR output.
    const bool square_easu = hdr && !settings.use_rcas;
    VideoCore::UniqueImage& easu_target = settings.use_rcas ? img.intermediary_image : img.output_image;
    const vk::ImageView easu_target_view =
        settings.use_rcas ? *img.intermediary_image_view : *img.output_image_view;
    RecordBarriers(cmd, ColorImageBarrier(easu_target.image, vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eGeneral, ALL_COMMANDS, ANY_ACCESS, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite));
    PushAndDispatch(cmd, in == out ? *easu_same_size_pipeline : *easu_pipeline, view, easu_target_view,
                    EasuConstants(in, out, square_easu), groups_x, groups_y);

    if (settings.use_rcas) {
        RecordBarriers(
            cmd, {ColorImageBarrier(img.intermediary_image.image, vk::ImageLayout::eGeneral,
                                    vk::ImageLayout::eShaderReadOnlyOptimal, COMPUTE,
                                    vk::AccessFlagBits2::eShaderStorageWrite, COMPUTE,
                                    vk::AccessFlagBits2::eShaderRead),
                  ColorImageBarrier(img.output_image.image, vk::ImageLayout::eUndefined,
                                    vk::ImageLayout::eGeneral, ALL_COMMANDS, ANY_ACCESS, COMPUTE,
                                    vk::AccessFlagBits2::eShaderStorageWrite)});
        PushAndDispatch(cmd, *rcas_pipeline, *img.intermediary_image_view, *img.output_image_view,
                        RcasConstants(settings.rcas_attenuation, hdr), groups_x, groups_y);
    }

    RecordBarriers(cmd, ColorImageBarrier(img.output_image.image, vk::ImageLayout::eGeneral,
                                          vk::ImageLayout::eShaderReadOnlyOptimal, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite, ALL_COMMANDS,
                                          vk::AccessFlagBits2::eShaderRead));
    return *img.output_image_view;
}

vk::ImageView FsrPass::AntiAlias(vk::CommandBuffer cmd, Img& img, vk::ImageView input,
                                 vk::Extent2D size, bool srgb_input) {
    if (img.aa_extent != size) {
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
    constants.sample[1] = srgb_input ? 1u : 0u;
    PushAndDispatch(cmd, *aa_pipeline, input, *img.aa_image_view, constants, GroupsOf(size.width, 8),
                    GroupsOf(size.height, 8));
    RecordBarriers(cmd, ColorImageBarrier(img.aa_image.image, vk::ImageLayout::eGeneral,
                                          vk::ImageLayout::eShaderReadOnlyOptimal, COMPUTE,
                                          vk::AccessFlagBits2::eShaderStorageWrite, ALL_COMMANDS,
                                          vk::AccessFlagBits2::eShaderRead));
    return *img.aa_image_view;
}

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
    image_info.usage |= vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eColorAttachment;
    img.output_image.Create(image_info);
    SetObjectName(device, img.output_image.image, "FSR Output Image #{}", img.id);

    vk::ImageViewCreateInfo view_info{
        {}, img.intermediary_image.image, vk::ImageViewType::e2D, FSR_FORMAT, {},
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    img.intermediary_image_view =
        Check<"create fsr intermediary image view">(device.createImageViewUnique(view_info));
    SetObjectName(device, *img.intermediary_image_view, "FSR Intermediary ImageView #{}", img.id);
    view_info.image = img.output_image.image;
    img.output_image_view = Check<"create fsr output image view">(device.createImageViewUnique(view_info));
    SetObjectName(device, *img.output_image_view, "FSR Output ImageView #{}", img.id);
}

void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    cur_size = vk::Extent2D{width, height};
    for (Img& img : images) {
        img.dirty = true;
    }
}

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
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                      &constants);
    cmd.dispatch(groups_x, groups_y, 1);
}

void FsrPass::ReleaseView(vk::UniqueImageView& view) const {
    if (view) {
        scheduler->DeferRelease([released = std::move(view)]() mutable { released.reset(); });
    }
}

} // namespace Vulkan::HostPasses
