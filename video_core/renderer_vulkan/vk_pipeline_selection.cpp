/*
 * Turns the register state of a guest draw or dispatch into the key that selects its host
 * pipeline, fetching the stage programs on the way. RefreshGraphicsKey describes the bound colour
 * targets, lets RefreshGraphicsStages fetch the fragment program and then the stages of one of
 * four stage tables, and settles blending, write masks and sample counts last. A draw that gains
 * the motion output goes through the stages twice. PipelineSelection carries the shared state
 * between the steps: key, infos, modules and the pending and refused flags. In a prepare run,
 * unusable guest data sets not_ready instead of stage_refused.
 */
#include "video_core/renderer_vulkan/vk_pipeline_selection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/reported_keys.h"
#include "shader_recompiler/motion_vectors.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/regs_render_state.h"
#include "video_core/amdgpu/regs_vertex.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_effective_depth_stencil.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace Vulkan {

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Register indices read by the selection rules.
namespace Reg {
constexpr u32 DbRenderOverride = 0xA003;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 DbStencilInfo = 0xA011;
constexpr u32 DbZReadBase = 0xA012;
constexpr u32 DbStencilReadBase = 0xA013;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 CbShaderMask = 0xA08F;
// First of a run of consecutive registers; FillFragmentRuntime hands MaxInputs of them to
// SetInputs.
constexpr u32 SpiPsInputCntl0 = 0xA191;
constexpr u32 SpiPsInputEna = 0xA1B3;
constexpr u32 SpiPsInputAddr = 0xA1B4;
constexpr u32 SpiPsInControl = 0xA1B6;
constexpr u32 SpiBarycCntl = 0xA1B8;
constexpr u32 SpiShaderZFormat = 0xA1C4;
constexpr u32 SpiShaderColFormat = 0xA1C5;
// First of eight consecutive registers, one per colour target, so target 3 is read at 0xA1E3.
constexpr u32 CbBlend0Control = 0xA1E0;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 DbShaderControl = 0xA203;
constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaSuScModeCntl = 0xA205;
constexpr u32 PaClVsOutCntl = 0xA207;
constexpr u32 VgtGsMode = 0xA290;
constexpr u32 VgtGsOutPrimType = 0xA29B;
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
constexpr u32 VgtEsgsRingItemsize = 0xA2AB;
constexpr u32 VgtGsMaxVertOut = 0xA2CE;
constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 VgtLsHsConfig = 0xA2D6;
constexpr u32 VgtGsVertItemsize = 0xA2D7;
constexpr u32 VgtTfParam = 0xA2DB;
constexpr u32 VgtGsInstanceCnt = 0xA2E4;
constexpr u32 VgtStrmoutConfig = 0xA2E5;
constexpr u32 PaScAaConfig = 0xA2F8;
constexpr u32 VgtPrimitiveType = 0xC242;

// SPI_SHADER_PGM_LO of fs; the other hardware stages follow 0x40 registers apart, each with
// PGM_HI, RSRC1, RSRC2 and 16 user-data registers behind it.
constexpr u32 ShaderPgmLoPs = 0x2C08;
constexpr u32 ShaderStageStride = 0x40;
constexpr u32 PgmHi = 1;
constexpr u32 PgmRsrc1 = 2;
constexpr u32 PgmRsrc2 = 3;
constexpr u32 UserData0 = 4;
} // namespace Reg

// Words of a queue's compute program state, from COMPUTE_DISPATCH_INITIATOR (0x2E00).
namespace ComputeWord {
// The Y and Z counts follow at 0x08 and 0x09, which is why BuildRuntimeInfo can index from here.
constexpr u32 NumThreadX = 0x07;
constexpr u32 PgmLo = 0x0C;
constexpr u32 PgmHi = 0x0D;
constexpr u32 PgmRsrc1 = 0x12;
constexpr u32 PgmRsrc2 = 0x13;
constexpr u32 UserData0 = 0x40;
} // namespace ComputeWord

// VGT_SHADER_STAGES_EN values with a stage table.
constexpr u32 StagesVsPs = 0;
constexpr u32 StagesTessellation = 0x45;
constexpr u32 StagesTessellationGeometry = 0xAD;
constexpr u32 StagesGeometry = 0xB0;
// Set in 0x45 and 0xAD but not in 0 or 0xB0, so this one bit tells the tessellating stage tables
// from the others.
constexpr u32 HsStageEnable = 1u << 2;

constexpr u32 PrimitiveRectList = 0x11;
// Must not exceed the length of GraphicsPipelineKey::attrib_format, which is filled by attribute
// index.
constexpr u32 MaxAttributes = 32;
constexpr u64 AddressMask48 = (u64{1} << 48) - 1;

// The count must stay below 32, as a shift by the full width is undefined. Bits(0xC300, 8, 6)
// shifts to 0xC3 and keeps the low six bits, giving 3.
constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}
constexpr bool Bit(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

// The enumerator's value is the multiplier, so the order of HwStage has to match the order of the
// register blocks.
u32 StageRegister(HwStage stage, u32 offset) {
    return Reg::ShaderPgmLoPs + Reg::ShaderStageStride * static_cast<u32>(stage) + offset;
}

// The registers hold the address in units of 256 bytes: lo 0x00123456 with hi 0 gives 0x12345600.
// The high word lands at bit 40, so the 48-bit mask keeps its low eight bits and drops whatever
// else the register holds.
u64 ProgramAddressOf(u32 lo, u32 hi) {
    return ((u64{lo} | u64{hi} << 32) << 8) & AddressMask48;
}

// Causes reported, keyed by the program's address and the cause's text.
Common::ReportedKeys skipped_programs;

// The parameters of the program at `address` with its user data; the footer gives the length and
// hash. Guest data decides whether there is a footer: without one the stage is refused.
std::optional<Shader::ShaderParams> ParamsOf(PipelineSelection& selection, u64 address,
                                             const u32* user_data) {
    // The address is read directly as host memory, so callers rule out 0 before they come here.
    const u32* code = reinterpret_cast<const u32*>(address);
    const AmdGpu::BinaryInfo* footer = AmdGpu::FindBinaryInfo(code);
    if (footer == nullptr) {
        // The refusal is recorded in the selection, so a caller that gets nullopt has nothing more
        // to report.
        RefuseStage(selection, "shader", address, "it has no binary info footer");
        return std::nullopt;
    }
    return Shader::ShaderParams{user_data, {code, footer->NumCodeWords()}, footer->Hash()};
}

// Gives the highest written target plus one, not the number of bits set: mask 0b101 gives 3, with
// the unused target 1 counted as a hole. An empty mask gives 0.
u32 TargetCount(u32 target_mask) {
    return target_mask == 0 ? 0 : 32 - static_cast<u32>(std::countl_zero(target_mask));
}

// The registers store the count as a power of two, so 2 means 4 samples. With no_msaa set every
// count becomes 1, here for depth and colour alike, so the two cannot disagree through this
// switch.
u8 SampleCount(u32 log2) {
    return AmdGpu::no_msaa ? 1 : static_cast<u8>(1u << log2);
}

// CB_BLENDi_CONTROL as the key holds it: only when blending is on and not bypassed.
u32 KeyBlend(const AmdGpu::Regs& regs, u32 target, const AmdGpu::ColorBuffer& cb) {
    const AmdGpu::BlendControl blend{regs.reg_array[Reg::CbBlend0Control + target]};
    return blend.Enable() && !Bit(cb.info, 16) ? blend.raw : 0;
}

// The alpha factors count only under separate alpha blending; otherwise their bits have no effect
// on the draw and must not turn dual-source output on. The caller passes the register of target 0
// alone.
bool UsesDualSourceBlend(u32 blend0) {
    const AmdGpu::BlendControl blend{blend0};
    if (!blend.Enable()) {
        return false;
    }
    const auto dual = [](AmdGpu::BlendControl::BlendFactor factor) {
        return LiverpoolToVK::IsDualSourceBlendFactor(factor);
    };
    return dual(blend.ColorSrcFactor()) || dual(blend.ColorDstFactor()) ||
           (blend.SeparateAlphaBlend() && (dual(blend.AlphaSrcFactor()) ||
                                           dual(blend.AlphaDstFactor())));
}

// Packs depth_bits as the key lays it out. Depth format 3 with stencil format 1 and clamping on
// gives 3 + 4 + 8 = 15; the same registers on a draw that uses no depth or stencil give 8. Leaving
// unused formats at 0 keeps draws that differ only in stale registers on one key.
u32 DepthBits(const AmdGpu::Regs& regs, bool uses_depth_stencil) {
    const u32* r = regs.reg_array;
    // The register bit disables clamping, so the key's enable bit is its inverse.
    u32 bits = Bit(r[Reg::DbRenderOverride], 16) ? 0 : 1u << 3;
    if (uses_depth_stencil) {
        // A zero read base means there is no such surface, whatever format the info register still
        // names.
        if (r[Reg::DbZReadBase] != 0) {
            bits |= Bits(r[Reg::DbZInfo], 0, 2);
        }
        if (r[Reg::DbStencilReadBase] != 0) {
            bits |= Bits(r[Reg::DbStencilInfo], 0, 1) << 2;
        }
    }
    return bits;
}

// The primitive type field, as the pipeline key holds it.
u32 PrimitiveTypeBits(const u32* r) {
    return static_cast<u32>(AmdGpu::PrimitiveTypeField(r[Reg::VgtPrimitiveType]));
}

// Packs raster_bits. Primitive type 4 with polygon mode off and all clip bits clear gives 4 + (2
// << 5) + (1 << 9) = 580. The primitive type has to fit in five bits, or it would run into the
// polygon mode.
u32 RasterBits(const AmdGpu::Regs& regs) {
    const u32* r = regs.reg_array;
    const u32 mode_cntl = r[Reg::PaSuScModeCntl];
    const u32 clip_cntl = r[Reg::PaClClipCntl];
    // Bits 5-6 count only while the polygon mode field at bits 3-4 is on; otherwise the mode is 2,
    // so that stale bits do not produce a second key for the same state.
    const u32 polygon_mode = Bits(mode_cntl, 3, 2) != 0 ? Bits(mode_cntl, 5, 2) : 2;
    // Two separate bits can disable depth clipping, but the key has one enable bit: either of them
    // being set clears it.
    const bool depth_clip = !Bit(clip_cntl, 26) && !Bit(clip_cntl, 27);
    return PrimitiveTypeBits(r) | polygon_mode << 5 | Bit(clip_cntl, 19) << 7 |
           Bit(mode_cntl, 19) << 8 | u32{depth_clip} << 9;
}

// Whether colour target `target` is bound and written to: the condition under which the key
// describes it.
bool TargetIsBound(const AmdGpu::Regs& regs, u32 target, const AmdGpu::ColorBuffer& cb) {
    // All three conditions are needed: an address, a data format other than 0, and at least one
    // channel in the target's nibble of CB_TARGET_MASK, which for target 3 is bits 12-15.
    return cb.base_address != 0 && Bits(cb.info, 2, 5) != 0 &&
           Bits(regs.reg_array[Reg::CbTargetMask], 4 * target, 4) != 0;
}

// The packed formats are the effective ones, while the number conversion is derived from the
// guest's own formats. Passing the effective formats to MapNumberConversion would hide what was
// substituted.
Shader::ColorBufferInfo TargetFormat(const AmdGpu::Regs& regs, u32 target,
                                     const AmdGpu::ColorBuffer& cb) {
    const AmdGpu::DataFormat data_format = cb.GetDataFmt();
    const AmdGpu::NumberFormat number_format = cb.GetNumberFmt();
    const u32 export_format = Bits(regs.reg_array[Reg::SpiShaderColFormat], 4 * target, 4);
    return {Shader::ColorBufferInfo::PackFormat(
                AmdGpu::EffectiveDataFormat(data_format),
                AmdGpu::EffectiveNumberFormat(number_format, data_format),
                AmdGpu::MapNumberConversion(number_format, data_format), export_format),
            cb.Swizzle()};
}

// The motion target the draw gains: 32_32_32_32 float at target 7, every channel written.
void AddMotionTarget(GraphicsPipelineKey& key) {
    // Target 7 is the highest, so the count of 8 set below agrees with what TargetCount gives for
    // a mask with bit 7 set. IsMotionCandidate has made sure the guest does not use this target.
    constexpr u32 MotionTarget = 7;
    key.motion_output = 1;
    key.target_mask |= 1u << MotionTarget;
    key.target_count = 8;
    key.targets[MotionTarget].format = Shader::ColorBufferInfo::PackFormat(
        AmdGpu::DataFormat::Format32_32_32_32, AmdGpu::NumberFormat::Float,
        AmdGpu::NumberConversion::NoConversion, 0);
    key.targets[MotionTarget].swizzle = AmdGpu::CompMapping::Identity();
    key.write_mask[MotionTarget] = 0xF;
    key.target_samples[MotionTarget] = 1;
}

// Colour and depth sample counts the host can render together: without mixed-sample support every
// target takes the depth attachment's count.
void ReconcileSamples(GraphicsPipelineKey& key, bool uses_depth, const PipelineDeviceCaps& caps) {
    // A sample count of 0 marks a target the key does not describe and is skipped. Without any
    // described target the counts stay as they are.
    bool any = false;
    bool equal = true;
    u8 last = 0;
    for (const u8 samples : key.target_samples) {
        if (samples == 0) {
            continue;
        }
        equal = equal && (!any || samples == last);
        any = true;
        last = samples;
    }
    if (!any) {
        return;
    }
    bool collapse = false;
    // Colour targets that differ among themselves need the AMD support; equal colour targets that
    // merely differ from depth can be handled by either extension. With colour at 4, 4 and depth
    // at 1, no support means everything becomes 1, while the NV support alone leaves the key
    // unchanged.
    if (!equal) {
        collapse = !caps.amd_mixed_attachment_samples;
    } else if (uses_depth && last != key.depth_samples) {
        collapse = !caps.nv_framebuffer_mixed_samples && !caps.amd_mixed_attachment_samples;
    }
    if (collapse) {
        // Fills all eight entries, including those of undescribed targets. If the draw uses no
        // depth, depth_samples is 1, so the colour targets drop to one sample.
        key.target_samples.fill(key.depth_samples);
        key.samples = key.depth_samples;
    }
}

// Whether the draw may write object motion: the shape of the title's scene passes (the number of
// colour targets it renders, a free target 7 for the motion output, a single-sampled depth target)
// with the object-motion buffers in place.
bool IsMotionCandidate(const AmdGpu::Regs& regs, const PipelineSelection& selection,
                       u32 bound_count, bool is_brasmere) {
    // Reads selection.motion_wanted, so the settings must be stored there first. bound_count comes
    // from the registers, before the fragment program's exports are known.
    const u32* r = regs.reg_array;
    const auto target7 = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(7));
    const bool target7_free = target7.base_address == 0 || Bits(target7.info, 2, 5) == 0;
    // With is_brasmere the count must be exactly 3; otherwise five or more qualify. A draw with
    // colour output disabled arrives with 0 and fits neither.
    const bool count_fits = is_brasmere ? bound_count == 3 : bound_count >= 5;
    const u32 z_info = r[Reg::DbZInfo];
    return selection.motion_wanted && Shader::MotionVectors::positions_address.load() != 0 &&
           count_fits && target7_free && r[Reg::DbZReadBase] != 0 && Bits(z_info, 0, 2) != 0 &&
           (Bits(z_info, 2, 2) == 0 || AmdGpu::no_msaa) && !Bit(r[Reg::PaClClipCntl], 16) &&
           PrimitiveTypeBits(r) != PrimitiveRectList && r[Reg::VgtShaderStagesEn] == 0;
}

// The guest buffers of the vertex program as "size/stride" pairs, for the selection log.
std::string GuestBufferList(const Shader::Info& vs) {
    std::string text;
    for (const Shader::BufferResource& resource : vs.buffers) {
        if (resource.buffer_type != Shader::BufferType::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = resource.GetSharp(vs);
        // A stride of 0 counts as 1, making the record count a size in bytes. Stride 16 with 41
        // records prints as " 656/16".
        const u64 size = u64{std::max<u32>(sharp.stride(), 1)} * sharp.num_records();
        text += fmt::format(" {}/{}", size, sharp.stride());
    }
    return text;
}

// Prints one line per pair of vertex program and buffer list. The outcome is not part of the id,
// so a later draw with the same pair but the other result prints nothing.
void LogMotionSelection(const Shader::Info& vs, bool object_motion) {
    static std::mutex mutex;
    static std::unordered_set<u64> printed;
    const std::string buffers = GuestBufferList(vs);
    const u64 id = vs.pgm_hash ^ XXH3_64bits(buffers.data(), buffers.size());
    std::scoped_lock lock{mutex};
    if (printed.insert(id).second) {
        std::printf("Motion select: vs %016llx %s, buffers (size/stride):%s\n",
                    static_cast<unsigned long long>(vs.pgm_hash), object_motion ? "ON " : "off",
                    buffers.c_str());
    }
}

// Only the first character is looked at; an unset or empty variable is off.
bool SwitchOn(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

} // namespace

PipelineDeviceCaps PipelineDeviceCaps::Of(const Instance& instance) {
    PipelineDeviceCaps caps;
    caps.tessellation_shaders = instance.GetFeatures().tessellationShader;
    caps.geometry_shaders = instance.GetFeatures().geometryShader;
    caps.vertex_input_dynamic_state = instance.IsVertexInputDynamicStateSupported();
    caps.depth_clip_control = instance.IsDepthClipControlSupported();
    caps.nv_framebuffer_mixed_samples = instance.IsNvFramebufferMixedSamplesSupported();
    caps.amd_mixed_attachment_samples = instance.IsAmdMixedAttachmentSamplesSupported();
    return caps;
}

MotionSwitches MotionSwitches::FromEnvironment() {
    // Function-local statics read the environment once, on the first call; changing the variables
    // afterwards has no effect on builders created later.
    static const bool select_log = SwitchOn("ORVEX_MOTION_SELECT_LOG");
    static const bool all = SwitchOn("ORVEX_OBJECT_MOTION_ALL");
    return {select_log, all};
}

u64 StageProgramAddress(const AmdGpu::Regs& regs, HwStage stage) {
    return ProgramAddressOf(regs.reg_array[StageRegister(stage, 0)],
                            regs.reg_array[StageRegister(stage, Reg::PgmHi)]);
}

const u32* StageUserData(const AmdGpu::Regs& regs, HwStage stage) {
    // Points into the live register array, so it is valid as long as regs is and shows later
    // register writes.
    return &regs.reg_array[StageRegister(stage, Reg::UserData0)];
}

// Fills outputs from the front without gaps and returns how many entries are valid, three at most;
// entries past the count are not touched. A vector that is switched off takes no slot, so the
// first clip vector is entry 0 or 1 depending on bit 21.
u32 MapOutputs(Shader::OutputMaps& outputs, u32 vs_out_cntl) {
    using Shader::Output;
    const auto bit = [vs_out_cntl](u32 index) { return Bit(vs_out_cntl, index); };
    const auto out = [](u32 code) { return static_cast<Output>(code); };
    u32 count = 0;
    if (bit(21)) {
        // Components that two outputs could claim have a fixed precedence: the edge flag beats the
        // GS cut flag, and the kill flag beats the render target index.
        outputs[count++] = {bit(16) ? Output::PointSize : Output::None,
                            bit(17) ? Output::EdgeFlag : (bit(25) ? Output::GsCutFlag : Output::None),
                            bit(20) ? Output::KillFlag
                                    : (bit(18) ? Output::RenderTargetIndex : Output::None),
                            bit(19) ? Output::ViewportIndex : Output::None};
    }
    // Clip distances 0-3 and 4-7 with the cull distances of the same components.
    for (u32 vector = 0; vector < 2; ++vector) {
        if (!bit(22 + vector)) {
            continue;
        }
        // Clip wins where a component has both bits set. For 0x400201 (bits 0, 9 and 22) the map
        // is ClipDist0, CullDist1, None, None. The addition relies on the eight enumerators of
        // each kind being consecutive.
        Shader::OutputMap& map = outputs[count++];
        for (u32 j = 0; j < 4; ++j) {
            const u32 distance = 4 * vector + j;
            map[j] = bit(distance) ? out(static_cast<u32>(Output::ClipDist0) + distance)
                                   : (bit(8 + distance)
                                          ? out(static_cast<u32>(Output::CullDist0) + distance)
                                          : Output::None);
        }
    }
    return count;
}

// Moves each enabled guest channel to the host component it is swizzled to. With red mapped to
// blue, a channel mask of 0b0001 becomes 0b0100.
u32 TargetWriteMask(u32 channel_mask, AmdGpu::CompMapping swizzle) {
    const AmdGpu::CompSwizzle selects[4]{swizzle.r, swizzle.g, swizzle.b, swizzle.a};
    u32 mask = 0;
    for (u32 channel = 0; channel < 4; ++channel) {
        if (!Bit(channel_mask, channel)) {
            continue;
        }
        const u32 select = static_cast<u32>(selects[channel]);
        // Selects below Red are constants and name no component, so such a channel keeps its own
        // position. Subtracting 4 also relies on Red having the value 4.
        mask |= 1u << (select >= static_cast<u32>(AmdGpu::CompSwizzle::Red) ? select - 4 : channel);
    }
    return mask;
}

// Judges a buffer by its size and stride alone. With is_brasmere any stride will do as long as the
// product is 3936, for example 246 records of 16 bytes.
bool IsMotionCameraBuffer(const AmdGpu::Buffer& sharp, bool is_brasmere) {
    // 3936 bytes is the title's camera block; 864 bytes the generic camera block that scene
    // scaling reads, which never marks a draw.
    const u64 records = sharp.num_records();
    if (is_brasmere) {
        return u64{std::max<u32>(sharp.stride(), 1)} * records == 3936;
    }
    if (sharp.stride() != 16) {
        return false;
    }
    const u64 size = records * 16;
    // From 640 bytes any size up to 16384 passes except 864; below that it must be a multiple of
    // 48 and at least 96. So 6 records (96) pass, 8 records (128) do not, 40 records (640) do, and
    // 54 records (864) do not.
    return size != 864 && size < 16385 && (size >= 640 || (size >= 96 && size % 48 == 0));
}

void WarnSkippedProgram(std::string_view program, u64 address, std::string_view cause) {
    // The address seeds the hash of the cause, so one program can report several causes, each
    // under its own key, and the same cause is reported separately for different programs.
    Common::ReportOnce(skipped_programs, XXH3_64bits_withSeed(cause.data(), cause.size(), address),
                       [&] {
                           LOG_WARNING("Render.Vulkan", "Skipping draws of the {} at {:#x}: {}",
                                       program, address, cause);
                       });
}

void RefuseStage(PipelineSelection& selection, std::string_view program, u64 address,
                 std::string_view cause) {
    // A prepare run is marked silently and leaves stage_refused false. FetchStage then classes the
    // stage as pending, which still stops the key, and PrepareGraphicsPipeline checks not_ready at
    // the end.
    if (selection.prepare_scratch != nullptr) {
        selection.prepare_scratch->not_ready = true;
        return;
    }
    selection.stage_refused = true;
    WarnSkippedProgram(program, address, cause);
}

std::string NoVertexFormatCause(u32 attribute, AmdGpu::DataFormat data_format,
                                AmdGpu::NumberFormat number_format) {
    return fmt::format("attribute {} has data format {} and number format {}, which no host vertex "
                       "format holds",
                       attribute, static_cast<u32>(data_format), static_cast<u32>(number_format));
}

// The two relaxed loads are independent and need not form a consistent pair. RefreshGraphicsKey
// stores the answer once per key, so a setting changed halfway cannot split one build.
bool MotionWantedBySettings() {
    const OrvexSettings::Values& settings = OrvexSettings::Get();
    return settings.object_motion.load(std::memory_order_relaxed) &&
           settings.upscaler.load(std::memory_order_relaxed) != 0;
}

PipelineKeyBuilder::PipelineKeyBuilder(const PipelineDeviceCaps& caps_,
                                       const Shader::Profile& profile_)
    : caps{caps_}, motion_switches{MotionSwitches::FromEnvironment()}, profile{profile_} {}

// Returns false when the draw cannot proceed, leaving the key only partly filled. The steps depend
// on one another: targets before stages, stages before export-dependent fields, the motion target
// after those, and sample reconciliation last.
bool PipelineKeyBuilder::RefreshGraphicsKey(PipelineSelection& selection) {
    const AmdGpu::Regs& regs = *selection.regs;
    const u32* r = regs.reg_array;
    GraphicsPipelineKey& key = selection.key;
    // Starts from the key's defaults, since its raw bytes are hashed and a value left from an
    // earlier draw would name a different pipeline.
    key = {};
    const bool uses_depth = GetEffectiveDepthStencilState(regs).uses_depth_stencil;

    key.depth_bits = DepthBits(regs, uses_depth);
    key.raster_bits = RasterBits(regs);
    // Stays 0 without a hull stage, so that a stale register does not separate equal pipelines.
    if (r[Reg::VgtShaderStagesEn] & HsStageEnable) {
        key.control_points = Bits(r[Reg::VgtLsHsConfig], 8, 6);
    }
    key.rop3 = Bits(r[Reg::CbColorControl], 16, 8);
    key.shader_mask = r[Reg::CbShaderMask];
    key.depth_samples = uses_depth ? SampleCount(Bits(r[Reg::DbZInfo], 2, 2)) : 1;
    key.samples = key.depth_samples;
    selection.motion_wanted = MotionWantedBySettings();

    u32 bound_targets = 0;
    // A mode of 0 in these bits means no colour output, so no target is described even if some are
    // still bound.
    if (Bits(r[Reg::CbColorControl], 4, 3) != 0) {
        for (u32 i = 0; i < 8; ++i) {
            const auto cb = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(i));
            if (TargetIsBound(regs, i, cb)) {
                // Has to be done before the stages are fetched, as FillFragmentRuntime copies
                // key.targets into the fragment program's runtime info.
                key.targets[i] = TargetFormat(regs, i, cb);
                bound_targets |= 1u << i;
            }
        }
    }

    const bool is_brasmere = OrvexSettings::Get().is_brasmere;
    const bool candidate =
        IsMotionCandidate(regs, selection, std::popcount(bound_targets), is_brasmere);
    // Cleared for the first pass because the runtime info of the vertex and fragment stages
    // carries this flag; a value left from the previous draw would ask for the motion variants.
    selection.object_motion = false;
    if (!RefreshGraphicsStages(selection)) {
        return false;
    }
    if (candidate && selection.infos[static_cast<u32>(SwStage::Vertex)] != nullptr) {
        // Can only be decided after the first pass, which supplies the buffer list of the vertex
        // program.
        selection.object_motion = VertexProgramWritesMotion(selection);
        if (motion_switches.select_log) {
            LogMotionSelection(*selection.infos[static_cast<u32>(SwStage::Vertex)],
                               selection.object_motion);
        }
    }
    // Overrides the buffer test but not the candidate test, so target 7 is still known to be free.
    if (candidate && motion_switches.all) {
        selection.object_motion = true;
    }
    // The stage programs are built again with the motion output.
    if (selection.object_motion && !RefreshGraphicsStages(selection)) {
        return false;
    }

    // Runs after the last stage pass, because the fragment program's export mask decides which
    // bound targets stay in the key. Trimming them earlier would give the second pass other colour
    // formats than the first.
    for (u32 i = 0; i < 8; ++i) {
        if (!Bit(bound_targets, i)) {
            continue;
        }
        if (!Bit(key.target_mask, i)) {
            // NoTarget rather than a default ColorBufferInfo, whose identity mapping would leave
            // nonzero bytes for a target that is not there. Blend, write mask and samples are
            // still 0 from the reset.
            key.targets[i] = GraphicsPipelineKey::NoTarget;
            continue;
        }
        const auto cb = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(i));
        key.blend[i] = KeyBlend(regs, i, cb);
        key.write_mask[i] =
            TargetWriteMask(Bits(r[Reg::CbTargetMask], 4 * i, 4), key.targets[i].swizzle);
        key.target_samples[i] = SampleCount(Bits(cb.attrib, 15, 2));
        // Ends as the maximum over the depth count and the written colour targets: depth 1 with
        // colour 4 gives 4, until ReconcileSamples decides whether that may stand.
        key.samples = std::max(key.samples, key.target_samples[i]);
    }
    // Must follow the second stage pass, which assigns target_mask and target_count again and
    // would wipe out the added target.
    if (selection.object_motion) {
        AddMotionTarget(key);
    }
    ReconcileSamples(key, uses_depth, caps);
    return true;
}

// Needs a vertex info that is not null, which the caller checks. The buffer descriptors are read
// for the current draw, so the same program can give different answers from one draw to the next.
bool PipelineKeyBuilder::VertexProgramWritesMotion(const PipelineSelection& selection) const {
    const Shader::Info& vs = *selection.infos[static_cast<u32>(SwStage::Vertex)];
    const bool is_brasmere = OrvexSettings::Get().is_brasmere;
    for (const Shader::BufferResource& resource : vs.buffers) {
        if (resource.buffer_type != Shader::BufferType::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = resource.GetSharp(vs);
        if (sharp.type() == 0 && IsMotionCameraBuffer(sharp, is_brasmere)) {
            return true;
        }
    }
    return false;
}

// Called once or twice per key and starts from a clean slate each time, so nothing of the first
// pass survives into the motion pass. It writes the key's stage hashes, target mask, target count
// and attribute formats, and leaves the other fields alone.
bool PipelineKeyBuilder::RefreshGraphicsStages(PipelineSelection& selection) {
    const u32* r = selection.regs->reg_array;
    GraphicsPipelineKey& key = selection.key;
    selection.fetch_shader.reset();
    selection.stage_pending = false;
    selection.stage_refused = false;
    selection.infos = {};
    selection.modules = {};
    Shader::Backend::Bindings bindings{};

    // A draw may have no fragment program: only a pending or refused one stops it.
    FetchStage(selection, HwStage::Fs, SwStage::Fragment, bindings);
    if (selection.stage_pending || selection.stage_refused) {
        return false;
    }
    const Shader::Info* fs = selection.infos[static_cast<u32>(SwStage::Fragment)];
    // Without a fragment program the mask is 0, which later removes every bound target from the
    // key.
    key.target_mask = fs ? fs->rt_export_mask : 0;
    key.target_count = TargetCount(key.target_mask);

    const u32 stages_enable = r[Reg::VgtShaderStagesEn];
    // The whole register value is compared, not single bits, so any combination outside the four
    // tables skips the draw.
    switch (stages_enable) {
    case StagesVsPs:
        if (!FetchStage(selection, HwStage::Vs, SwStage::Vertex, bindings)) {
            return false;
        }
        break;
    case StagesTessellation:
        if (!caps.tessellation_shaders) {
            return false;
        }
        // The control stage has to come before the vertex stage: the Ls case of BuildRuntimeInfo
        // takes its stride from the control program's info. With no geometry stage, the evaluation
        // program runs on the Vs hardware stage.
        if (!FetchStage(selection, HwStage::Hs, SwStage::TessellationControl, bindings) ||
            !FetchStage(selection, HwStage::Vs, SwStage::TessellationEval, bindings) ||
            !FetchStage(selection, HwStage::Ls, SwStage::Vertex, bindings)) {
            return false;
        }
        break;
    case StagesTessellationGeometry:
        if (!caps.tessellation_shaders) {
            return false;
        }
        [[fallthrough]];
    case StagesGeometry:
        if (!FetchGeometryStages(selection, stages_enable, bindings)) {
            return false;
        }
        break;
    default:
        LOG_WARNING("Render.Vulkan", "unimplemented shader stage {}", stages_enable);
        return false;
    }

    // A refused stage (a copy shader without its footer) stops the draw as much as a missing one.
    return FillAttributeFormats(selection) && !selection.stage_refused;
}

bool PipelineKeyBuilder::FetchGeometryStages(PipelineSelection& selection, u32 stages_enable,
                                             Shader::Backend::Bindings& bindings) {
    const u32* r = selection.regs->reg_array;
    if (!caps.geometry_shaders) {
        LOG_WARNING("Render.Vulkan", "Geometry shader stage unsupported, skipping");
        return false;
    }
    // A nonzero field at bits 21-22 of the GS mode, or any stream-out configuration, skips the
    // draw before a program is fetched.
    if (Bits(r[Reg::VgtGsMode], 21, 2) != 0 || r[Reg::VgtStrmoutConfig] != 0) {
        LOG_WARNING("Render.Vulkan", "Geometry shader features unsupported, skipping");
        return false;
    }
    // A geometry stage moves the stage before it to Es, be it evaluation or vertex. The control
    // program is again fetched ahead of Ls, and the chain stops at the first stage that fails,
    // whose cause is then in the pending and refused flags.
    if (stages_enable == StagesTessellationGeometry) {
        return FetchStage(selection, HwStage::Hs, SwStage::TessellationControl, bindings) &&
               FetchStage(selection, HwStage::Es, SwStage::TessellationEval, bindings) &&
               FetchStage(selection, HwStage::Ls, SwStage::Vertex, bindings) &&
               FetchStage(selection, HwStage::Gs, SwStage::Geometry, bindings);
    }
    return FetchStage(selection, HwStage::Es, SwStage::Vertex, bindings) &&
           FetchStage(selection, HwStage::Gs, SwStage::Geometry, bindings);
}

bool PipelineKeyBuilder::FillAttributeFormats(PipelineSelection& selection) {
    const Shader::Info* vs = selection.infos[static_cast<u32>(SwStage::Vertex)];
    // Without a vertex program or a fetch shader there are no attributes to describe, which is not
    // a failure.
    if (vs == nullptr || !selection.fetch_shader) {
        return true;
    }
    const auto& attributes = selection.fetch_shader->attributes;
    // A fetch of more attributes than a draw binds, or a V# that cannot be read or has no host
    // vertex format, is the guest's data: the stage is refused. With dynamic vertex input the draw
    // reads the formats itself.
    if (attributes.size() > MaxAttributes) {
        RefuseStage(selection, "vertex shader", vs->code_base,
                    fmt::format("it fetches {} attributes, more than {}", attributes.size(),
                                MaxAttributes));
        return false;
    }
    // The count check above applies in this case too; only the formats are left at 0, so draws
    // that differ in nothing but attribute formats share a key.
    if (caps.vertex_input_dynamic_state) {
        return true;
    }
    std::array<AmdGpu::Buffer, MaxAttributes> sharps;
    // ReadSharps returns how many descriptors it read, so a short count is also the index of the
    // attribute that failed. Entries of sharps from there on must not be used.
    if (const size_t read = Shader::Gcn::ReadSharps(*vs, attributes, sharps);
        read < attributes.size()) {
        RefuseStage(selection, "vertex shader", vs->code_base,
                    attributes[read].UnreadableCause(*vs));
        return false;
    }
    for (size_t n = 0; n < attributes.size(); ++n) {
        const AmdGpu::Buffer& sharp = sharps[n];
        const AmdGpu::DataFormat data_format = AmdGpu::EffectiveDataFormat(sharp.data_format());
        const AmdGpu::NumberFormat number_format =
            AmdGpu::EffectiveNumberFormat(sharp.num_format(), sharp.data_format());
        const vk::Format format = LiverpoolToVK::TrySurfaceFormat(data_format, number_format);
        // An undefined host format is an error only if the guest named a valid data format. An
        // attribute with an invalid one is accepted and keeps eUndefined, which is 0, in the key.
        if (format == vk::Format::eUndefined && data_format != AmdGpu::DataFormat::FormatInvalid) {
            RefuseStage(selection, "vertex shader", vs->code_base,
                        NoVertexFormatCause(static_cast<u32>(n), sharp.data_format(),
                                            sharp.num_format()));
            return false;
        }
        selection.key.attrib_format[n] = format;
    }
    return true;
}

// Returns true only with a program info in the slot. On false the flags tell the cases apart:
// neither set means the stage is off or has no address, stage_refused means its data cannot be
// used, and stage_pending covers the rest, including a refusal during a prepare run.
bool PipelineKeyBuilder::FetchStage(PipelineSelection& selection, HwStage hw, SwStage sw,
                                    Shader::Backend::Bindings& bindings) {
    const AmdGpu::Regs& regs = *selection.regs;
    const u32 slot = static_cast<u32>(sw);
    const u64 address = StageProgramAddress(regs, hw);
    const AmdGpu::ShaderStageEnable stages{regs.reg_array[Reg::VgtShaderStagesEn]};
    if (!stages.IsStageEnabled(hw) || address == 0) {
        selection.key.stage_hash[slot] = 0;
        selection.infos[slot] = nullptr;
        return false;
    }
    const std::optional<Shader::ShaderParams> params =
        ParamsOf(selection, address, StageUserData(regs, hw));
    if (!params) {
        selection.stage_pending = !selection.stage_refused;
        return false;
    }
    ProgramResult result = GetProgram(selection, hw, sw, *params, bindings);
    selection.infos[slot] = result.info;
    selection.modules[slot] = result.module;
    selection.key.stage_hash[slot] = result.permutation_hash;
    // Kept from whichever stage delivers one. Assigning unconditionally would let the geometry
    // program, fetched after the vertex program, clear it.
    if (result.fetch_shader) {
        selection.fetch_shader = std::move(result.fetch_shader);
    }
    if (result.info == nullptr) {
        selection.stage_pending = !selection.stage_refused;
        return false;
    }
    return true;
}

// The returned reference is the selection's slot for sw and is overwritten by the next call for
// that stage. selection.regs must be set for compute as well, because registers are read whatever
// the stage.
Shader::RuntimeInfo& PipelineKeyBuilder::BuildRuntimeInfo(PipelineSelection& selection, HwStage hw,
                                                          SwStage sw) {
    const u32* r = selection.regs->reg_array;
    Shader::RuntimeInfo& info = selection.runtime_info[static_cast<u32>(sw)];
    // Resets the slot so that fields not set below hold defaults and not the values of an earlier
    // program.
    info = Shader::RuntimeInfo{sw, hw};
    if (hw == HwStage::Cs) {
        const AmdGpu::ComputeProgram& program = DispatchedProgram();
        Shader::RuntimeRules::SetProgramWords(info, program.words[ComputeWord::PgmRsrc1],
                                              program.words[ComputeWord::PgmRsrc2]);
    } else {
        Shader::RuntimeRules::SetProgramWords(info, r[StageRegister(hw, Reg::PgmRsrc1)],
                                              r[StageRegister(hw, Reg::PgmRsrc2)]);
    }

    const u32 ls_hs_config = r[Reg::VgtLsHsConfig];
    const u32 tf_param = r[Reg::VgtTfParam];
    // Two switches are needed because the software stage does not fix the hardware stage: a vertex
    // program can run on Vs, Es or Ls, and each adds its own fields.
    switch (sw) {
    case SwStage::TessellationControl:
        // A configuration of 0xC300 gives 3 input points from bits 8-13 and 3 output points from
        // bits 14-19.
        info.sw_info.tcs.num_input_cp = Bits(ls_hs_config, 8, 6);
        info.sw_info.tcs.num_output_cp = Bits(ls_hs_config, 14, 6);
        info.sw_info.tcs.tess_type = Bits(tf_param, 0, 2);
        info.sw_info.tcs.offchip_lds_enable =
            static_cast<u8>(Bit(r[StageRegister(HwStage::Hs, Reg::PgmRsrc2)], 7));
        break;
    case SwStage::TessellationEval:
        info.sw_info.tes.tess_type = Bits(tf_param, 0, 2);
        info.sw_info.tes.tess_topology = Bits(tf_param, 5, 3);
        info.sw_info.tes.tess_partitioning = Bits(tf_param, 2, 3);
        break;
    case SwStage::Vertex:
        info.sw_info.vs.step_rate_0 = r[Reg::VgtInstanceStepRate0];
        info.sw_info.vs.step_rate_1 = r[Reg::VgtInstanceStepRate1];
        // Both draw parameters are cut to their low 16 bits, and draw_params must be filled in
        // before the vertex stage is fetched.
        info.sw_info.vs.base_vertex_reg = static_cast<u16>(selection.draw_params.base_vertex_loc);
        info.sw_info.vs.base_instance_reg =
            static_cast<u16>(selection.draw_params.start_instance_loc);
        // Clearing bit 1 folds 0x13 onto 0x11, so one comparison accepts both types and no others.
        info.sw_info.vs.is_rect_or_quad_list =
            (PrimitiveTypeBits(r) & ~2u) == PrimitiveRectList;
        break;
    default:
        break;
    }

    const u32 clip_cntl = r[Reg::PaClClipCntl];
    switch (hw) {
    case HwStage::Fs:
        FillFragmentRuntime(selection, info);
        break;
    case HwStage::Vs: {
        Shader::HwVertexRuntimeInfo& vs = info.hw_info.vs;
        vs.num_outputs = MapOutputs(vs.outputs, r[Reg::PaClVsOutCntl]);
        // Needed only where the host cannot select the depth range itself and bit 19 does not ask
        // for clip space 0..W.
        vs.emulate_depth_negative_one_to_one = !caps.depth_clip_control && !Bit(clip_cntl, 19);
        // Rectangle lists count as unclipped even when the register leaves clipping on.
        vs.clip_disable = Bit(clip_cntl, 16) || PrimitiveTypeBits(r) == PrimitiveRectList;
        vs.user_clip_plane_mask = Bits(clip_cntl, 0, 6);
        vs.object_motion = selection.object_motion;
        break;
    }
    case HwStage::Gs:
        FillGeometryRuntime(selection, info.hw_info.gs);
        break;
    case HwStage::Es:
        info.hw_info.es.ring_item_size = r[Reg::VgtEsgsRingItemsize];
        break;
    case HwStage::Ls: {
        // The stride comes from the tessellation constants the control program reads.
        const Shader::Info* hs = selection.infos[static_cast<u32>(SwStage::TessellationControl)];
        // A negative offset means the control program reads no such constants. The stride then
        // keeps its default, as it does when no control program has been fetched.
        if (hs != nullptr && hs->tess_consts_dword_offset >= 0) {
            // Constants outside the console window give 0; the hull's compile refuses them.
            Shader::TessellationDataConstantBuffer constants;
            hs->ReadTessConstantBuffer(constants);
            info.hw_info.ls.ls_stride = constants.words[0];
        }
        break;
    }
    case HwStage::Cs: {
        const AmdGpu::ComputeProgram& program = DispatchedProgram();
        Shader::HwComputeRuntimeInfo& cs = info.hw_info.cs;
        Shader::RuntimeRules::SetComputeWords(cs, program.words[ComputeWord::PgmRsrc2]);
        for (u32 i = 0; i < 3; ++i) {
            // The low half of each word is the thread count of that axis; the upper half is masked
            // off.
            cs.workgroup_size[i] = program.words[ComputeWord::NumThreadX + i] & 0xFFFF;
        }
        break;
    }
    case HwStage::Hs:
        break;
    }
    return info;
}

void PipelineKeyBuilder::FillFragmentRuntime(const PipelineSelection& selection,
                                             Shader::RuntimeInfo& info) const {
    const u32* r = selection.regs->reg_array;
    Shader::HwFragmentRuntimeInfo& fs = info.hw_info.fs;
    fs.input_enable = r[Reg::SpiPsInputEna];
    fs.input_address = r[Reg::SpiPsInputAddr];
    fs.SetInputs(r[Reg::SpiPsInControl],
                 {&r[Reg::SpiPsInputCntl0], Shader::HwFragmentRuntimeInfo::MaxInputs});
    // A copy taken before unexported targets are trimmed, and before the motion target is added,
    // so it can differ from the targets of the finished key.
    fs.color_buffers = selection.key.targets;
    fs.z_export_format = r[Reg::SpiShaderZFormat];
    fs.num_samples = Shader::RuntimeRules::FragmentNumSamples(fs.input_enable, fs.input_address,
                                                             r[Reg::PaScAaConfig]);
    fs.export_flags = Shader::RuntimeRules::FragmentExportFlags(r[Reg::DbShaderControl]);
    fs.front_face_all_bits = static_cast<u8>(Bit(r[Reg::SpiBarycCntl], 24));
    // Looks at the blend register of target 0 only, as dual-source output belongs to that target.
    fs.dual_source_blend = UsesDualSourceBlend(r[Reg::CbBlend0Control]);
    fs.clip_distance_emulation =
        profile.is_nvidia_proprietary &&
        Shader::RuntimeRules::ClipDistanceEmulationCase(r[Reg::PaClClipCntl], r[Reg::PaClVsOutCntl],
                                                        r[Reg::VgtShaderStagesEn]);
    fs.object_motion = selection.object_motion;
}

// Has no result to return, so the selection is taken by mutable reference: ParamsOf marks it if
// the copy shader cannot be used, and RefreshGraphicsStages looks at the mark after the fetches.
void PipelineKeyBuilder::FillGeometryRuntime(PipelineSelection& selection,
                                             Shader::HwGeometryRuntimeInfo& gs) const {
    const AmdGpu::Regs& regs = *selection.regs;
    const u32* r = regs.reg_array;
    gs.num_outputs = MapOutputs(gs.outputs, r[Reg::PaClVsOutCntl]);
    gs.num_invocations = Shader::RuntimeRules::GeometryInvocations(r[Reg::VgtGsInstanceCnt]);
    gs.output_vertices = Bits(r[Reg::VgtGsMaxVertOut], 0, 11);
    gs.in_vertex_data_size = r[Reg::VgtEsgsRingItemsize];
    gs.out_vertex_data_size = r[Reg::VgtGsVertItemsize];
    // Behind tessellation the geometry program receives what the tessellator emits, so the draw's
    // own primitive type would be wrong there and the topology field decides.
    gs.in_primitive = r[Reg::VgtShaderStagesEn] == StagesTessellationGeometry
                          ? Shader::RuntimeRules::TessellationOutputPrimitive(
                                Bits(r[Reg::VgtTfParam], 5, 3))
                          : PrimitiveTypeBits(r);
    const AmdGpu::GsOutPrimitiveType out_type{r[Reg::VgtGsOutPrimType]};
    for (u32 stream = 0; stream < 4; ++stream) {
        gs.out_primitive[stream] = static_cast<u32>(out_type.GetPrimitiveType(stream));
    }
    gs.mode = Bits(r[Reg::VgtGsMode], 0, 3);
    // The copy shader that moves the geometry output to the rasterizer sits at the vs program.
    const u64 copy_address = StageProgramAddress(regs, HwStage::Vs);
    // Without a copy program its address, size and hash keep their defaults and nothing is
    // refused.
    if (copy_address == 0) {
        return;
    }
    const std::optional<Shader::ShaderParams> params =
        ParamsOf(selection, copy_address, StageUserData(regs, HwStage::Vs));
    if (!params) {
        return;
    }
    const Shader::ShaderParams& copy = *params;
    gs.copy_shader_address = copy_address;
    gs.copy_shader_size = copy.code.size();
    gs.copy_shader_hash = copy.hash;
    PipelineCache::DumpShader(copy.code, copy.hash, HwStage::Vs, 0, "copy.bin");
}

// Draws with a hull stage are turned down before the selection is touched, so its key still holds
// what it held on entry.
bool PipelineKeyBuilder::PrepareGraphicsPipeline(PipelineSelection& selection) {
    if (selection.regs->reg_array[Reg::VgtShaderStagesEn] & HsStageEnable) {
        return false;
    }
    if (!RefreshGraphicsKey(selection)) {
        return false;
    }
    // Tested even after a successful key: a copy shader without a footer sets only not_ready in a
    // prepare run, which the stage_refused test does not see.
    return selection.prepare_scratch == nullptr || !selection.prepare_scratch->not_ready;
}

// Compute uses slot 0 of infos and modules. If there is no program address or no footer, key is
// left as it was; once GetProgram has run, key is written even when the result has no info, so it
// is meaningful only on true.
bool PipelineKeyBuilder::RefreshComputeKey(PipelineSelection& selection, ComputePipelineKey& key) {
    selection.stage_refused = false;
    const AmdGpu::ComputeProgram& program = DispatchedProgram();
    const u64 address =
        ProgramAddressOf(program.words[ComputeWord::PgmLo], program.words[ComputeWord::PgmHi]);
    if (address == 0) {
        selection.infos[0] = nullptr;
        return false;
    }
    const std::optional<Shader::ShaderParams> params =
        ParamsOf(selection, address, &program.words[ComputeWord::UserData0]);
    if (!params) {
        selection.infos[0] = nullptr;
        return false;
    }
    // A dispatch has a single stage, so its bindings start empty and are shared with no other
    // program.
    Shader::Backend::Bindings bindings{};
    ProgramResult result = GetProgram(selection, HwStage::Cs, SwStage::Compute, *params, bindings);
    selection.infos[0] = result.info;
    selection.modules[0] = result.module;
    selection.fetch_shader = std::move(result.fetch_shader);
    key = result.permutation_hash;
    return selection.infos[0] != nullptr;
}

} // namespace Vulkan
