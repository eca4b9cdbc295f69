/*
 * Turns pipelines and their shader stages into blobs for the on-disk cache and back again. The
 * Register functions build a blob and save it under a name made from hashes, and do nothing while
 * the store is closed; the Load and Read functions take the same fields in the same order and
 * refuse a blob on the first value that does not hold. Stored keys are checked field by field
 * against what the translation tables know, while SPIR-V and walker code carry a seal that must
 * match before the bytes are used. Writer and reader of a blob form a pair, so a layout change has
 * to be made in both.
 */
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "video_core/cache_seal.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_amd_paths_off.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"

namespace Vulkan {

namespace {

using Storage::BlobType;

// The fixed record that stands directly before the walker code in a meta blob. The seal covers
// both, so ShaderMetaBlob and LoadShaderMeta both use this size to find where the sealed range
// starts.
constexpr size_t SrtRecordBytes = sizeof(Shader::PersistentSrtInfo);
// SPIR-V is stored as a vector of u32, so its seal is counted in words. The division rounds down,
// which means the seal has to be a whole number of words.
constexpr size_t SealWords = Storage::SealSize / sizeof(u32);
// WriteSlots copies these structs as raw memory, so their sizes are part of the stored layout.
static_assert(sizeof(vk::VertexInputAttributeDescription) == 16 &&
              sizeof(vk::VertexInputBindingDescription) == 12 &&
              sizeof(vk::VertexInputBindingDivisorDescriptionEXT) == 8);

// A vertex-input list as 32 element slots (unused ones zero) and the u64 count.
template <typename T>
void WriteSlots(Serialization::Writer& out, const VertexList<T>& list) {
    // Zero-filled so that the unused slots give the same bytes for the same list.
    std::array<T, MaxVertexBuffers> slots{};
    std::copy(list.begin(), list.end(), slots.begin());
    out.Raw(slots.data(), sizeof(slots));
    out.Pod(u64{list.size()});
}

template <typename T>
bool ReadSlots(Serialization::Reader& in, VertexList<T>& list) {
    std::array<T, MaxVertexBuffers> slots{};
    u64 count = 0;
    // The count is checked before it is used as an iterator offset into the array. A full list,
    // where count equals MaxVertexBuffers, is accepted.
    if (!in.Raw(slots.data(), sizeof(slots)) || !in.Pod(count) || count > MaxVertexBuffers) {
        return false;
    }
    list.assign(slots.begin(), slots.begin() + count);
    return true;
}

// The 48-byte image of the multisample state, field by field: padding zero, pointers null.
struct MultisampleImage {
    u32 structure_type;
    u32 padding;
    u64 next;
    u32 flags;
    u32 rasterization_samples;
    u32 sample_shading_enable;
    f32 min_sample_shading;
    u64 sample_mask;
    u32 alpha_to_coverage_enable;
    u32 alpha_to_one_enable;
};
static_assert(sizeof(MultisampleImage) == 48);

constexpr u32 MultisampleStructureType =
    static_cast<u32>(vk::StructureType::ePipelineMultisampleStateCreateInfo);

void WriteMultisample(Serialization::Writer& out,
                      const vk::PipelineMultisampleStateCreateInfo& ms) {
    // Written through a separate image because the Vulkan struct holds pointers, whose values mean
    // nothing in another run.
    const MultisampleImage image{
        .structure_type = MultisampleStructureType,
        .padding = 0,
        .next = 0,
        .flags = static_cast<u32>(ms.flags),
        .rasterization_samples = static_cast<u32>(ms.rasterizationSamples),
        .sample_shading_enable = ms.sampleShadingEnable,
        .min_sample_shading = ms.minSampleShading,
        .sample_mask = 0,
        .alpha_to_coverage_enable = ms.alphaToCoverageEnable,
        .alpha_to_one_enable = ms.alphaToOneEnable,
    };
    out.Pod(image);
}

bool IsBool(u32 value) {
    return value <= 1;
}

// The state goes to the driver as it is: only what the driver accepts is taken.
bool ReadMultisample(Serialization::Reader& in, vk::PipelineMultisampleStateCreateInfo& ms) {
    MultisampleImage image{};
    if (!in.Pod(image)) {
        return false;
    }
    const u32 samples = image.rasterization_samples;
    // Clearing the lowest set bit leaves zero only for a power of two: 4 & 3 is 0 and passes, 6 &
    // 5 is 4 and fails. The zero test comes separately because 0 would pass the bit test.
    if (image.structure_type != MultisampleStructureType || image.flags != 0 || samples == 0 ||
        samples > 64 || (samples & (samples - 1)) != 0 || !IsBool(image.sample_shading_enable) ||
        !IsBool(image.alpha_to_coverage_enable) || !IsBool(image.alpha_to_one_enable) ||
        !(image.min_sample_shading >= 0.0f && image.min_sample_shading <= 1.0f)) {
        return false;
    }
    // Starts from a default state, so the structure type and the null pointers come from the
    // constructor; the stored `next` and `sample_mask` are not copied.
    ms = vk::PipelineMultisampleStateCreateInfo{};
    ms.rasterizationSamples = static_cast<vk::SampleCountFlagBits>(samples);
    ms.sampleShadingEnable = image.sample_shading_enable;
    ms.minSampleShading = image.min_sample_shading;
    ms.alphaToCoverageEnable = image.alpha_to_coverage_enable;
    ms.alphaToOneEnable = image.alpha_to_one_enable;
    return true;
}

// A stored key goes to the pipeline constructor as it is, whose translations stop on a value no
// draw can produce: every field is held to what the key builder makes.
template <typename Enum, size_t N>
bool IsOneOf(u32 value, const Enum (&known)[N]) {
    return std::ranges::any_of(known, [value](Enum e) { return static_cast<u32>(e) == value; });
}

bool IsKnownFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using B = AmdGpu::BlendControl::BlendFactor;
    const u32 value = static_cast<u32>(factor);
    // Two ranges, because the values between SrcAlphaSaturate and ConstantColor name no factor and
    // are refused.
    return value <= static_cast<u32>(B::SrcAlphaSaturate) ||
           (value >= static_cast<u32>(B::ConstantColor) &&
            value <= static_cast<u32>(B::OneMinusConstantAlpha));
}

bool IsKnownFunc(AmdGpu::BlendControl::BlendFunc func) {
    return func <= AmdGpu::BlendControl::BlendFunc::ReverseSubtract;
}

bool IsKnownBlend(u32 raw) {
    const AmdGpu::BlendControl blend{raw};
    const bool color = IsKnownFactor(blend.ColorSrcFactor()) &&
                       IsKnownFactor(blend.ColorDstFactor()) && IsKnownFunc(blend.ColorFunc());
    // The alpha half counts only when separate alpha blending is on; otherwise leftover alpha bits
    // do not make the key unusable.
    return color && (!blend.SeparateAlphaBlend() ||
                     (IsKnownFactor(blend.AlphaSrcFactor()) &&
                      IsKnownFactor(blend.AlphaDstFactor()) && IsKnownFunc(blend.AlphaFunc())));
}

bool IsSampleCount(u32 samples, bool zero_allowed) {
    // Zero is accepted only where the caller allows it: IsStorableKey does so for the sample
    // counts of single targets, not for the draw's own or the depth count.
    return (zero_allowed && samples == 0) ||
           (samples != 0 && samples <= 16 && std::has_single_bit(samples));
}

bool IsHostSurfaceFormat(vk::Format format) {
    // eUndefined has to pass, since IsStorableKey runs this over the whole attribute array,
    // including slots without an attribute.
    return format == vk::Format::eUndefined ||
           std::ranges::any_of(LiverpoolToVK::SurfaceFormats(),
                               [format](const auto& entry) { return entry.vk_format == format; });
}

bool IsKnownDepth(u32 depth_bits) {
    // Bits 0 and 1 hold the depth format and bit 2 the stencil format, and the pair must occur
    // together in the table. For example, 5 (binary 101) is looked up as depth format 1 with
    // stencil format 1. Bit 3 may have either value.
    return depth_bits <= 0xF &&
           std::ranges::any_of(LiverpoolToVK::DepthFormats(), [depth_bits](const auto& entry) {
               return entry.z_format == (depth_bits & 0x3) &&
                      entry.stencil_format == ((depth_bits >> 2) & 0x1);
           });
}

bool IsKnownRaster(u32 raster_bits) {
    using P = AmdGpu::PrimitiveType;
    static constexpr P primitives[] = {
        P::PointList,      P::LineList,     P::LineStrip,       P::TriangleList,
        P::TriangleFan,    P::TriangleStrip, P::PatchPrimitive, P::AdjLineList,
        P::AdjLineStrip,   P::AdjTriangleList, P::AdjTriangleStrip, P::RectList,
        P::QuadList,       P::QuadStrip,    P::Polygon,
    };
    // The low five bits are the primitive type and the next two the polygon mode. Bits 7 to 9 may
    // have any value, and anything from bit 10 up is refused.
    return raster_bits < (1u << 10) && IsOneOf(raster_bits & 0x1F, primitives) &&
           ((raster_bits >> 5) & 0x3) <= static_cast<u32>(AmdGpu::PolygonMode::Fill);
}

bool IsKnownLogicOp(u32 rop3) {
    using L = AmdGpu::ColorControl::LogicOp;
    static constexpr L ops[] = {
        L::Clear, L::Nor,   L::AndInverted, L::CopyInverted, L::AndReverse, L::Invert,
        L::PatternXor, L::Xor, L::Nand, L::And, L::Equiv, L::NoOp, L::OrInverted, L::Copy,
        L::OrReverse, L::Or, L::Set,
    };
    return IsOneOf(rop3, ops);
}

bool IsKnownTarget(const Shader::ColorBufferInfo& target) {
    // Bits 0 to 5 are the data format and bits 6 to 9 the number format: 0x4A splits into data
    // format 10 and number format 1. Bits 10 to 16 are not compared with a table, only bounded by
    // the size test below.
    const auto data = static_cast<AmdGpu::DataFormat>(target.format & 0x3F);
    const auto number = static_cast<AmdGpu::NumberFormat>((target.format >> 6) & 0xF);
    return target.format < (1u << 17) &&
           (data == AmdGpu::DataFormat::FormatInvalid ||
            LiverpoolToVK::TrySurfaceFormat(data, number) != vk::Format::eUndefined);
}

// The compute slot of a graphics key is never used.
constexpr u32 ComputeSlot = static_cast<u32>(Shader::SwStage::Compute);

// Appends a word list's words to `words`.
bool ReadWords(Serialization::Reader& in, std::vector<u32>& words) {
    std::vector<u32> read;
    if (!in.List(read)) {
        return false;
    }
    // Words are added behind what the caller's vector already holds, so a list that should equal
    // the stored one must be empty on entry.
    words.insert(words.end(), read.begin(), read.end());
    return true;
}

// Stands in for the walker code region while a meta blob is read: code is installed only after
// the whole blob and its seal have been checked.
u64 DeferWalker(std::span<const u8>, void*) {
    // Never used as an address: LoadShaderMeta sets walker_address to zero straight after ReadInfo
    // returns.
    return 1;
}

std::span<const u8> WordBytes(std::span<const u32> words) {
    // A view, not a copy: it is invalid once the word vector is resized or destroyed.
    return {reinterpret_cast<const u8*>(words.data()), words.size_bytes()};
}

// The fold writes the values in argument order as raw bytes, so the argument types fix the width
// of each field.
template <typename... Values>
std::vector<u8> Blob(const Values&... values) {
    Serialization::Archive archive;
    Serialization::Writer out{archive};
    (out.Pod(values), ...);
    return std::move(archive.container);
}

} // namespace

// Each setting that changes the version adds its own power of two, giving 7, 23, 39 or 55.
// LoadShaderMeta refuses a meta blob written under another combination. The base must stay below
// 16, or its bits would overlap with those of the settings.
u32 CurrentShaderBinaryVersion() {
    u32 version = 7;
    if ((LightingTest::Current() & LightingTest::Dref) != 0) {
        version += 16;
    }
    if ((AmdPathsOff::Current() & AmdPathsOff::SHADER_EXTENSIONS) != 0) {
        version += 32;
    }
    return version;
}

std::string GraphicsKeyBlobName(u64 key_hash) {
    // The width of 18 counts the 0x, leaving 16 zero-padded digits: hash 255 gives
    // g_0x00000000000000ff. The prefix keeps graphics names apart from the c_ names of compute
    // keys, which share the blob type.
    return fmt::format("g_{:#018x}", key_hash);
}

std::string ComputeKeyBlobName(ComputePipelineKey key) {
    return fmt::format("c_{:#018x}", key);
}

std::string StageMetaBlobName(u64 stage_key) {
    return fmt::format("{:#018x}", stage_key);
}

std::string StageBinaryBlobName(u64 program_hash, u64 permutation) {
    // The program hash is in hexadecimal but the permutation in decimal: hash 0x1f with
    // permutation 12 gives 0x000000000000001f_12.
    return fmt::format("{:#018x}_{}", program_hash, permutation);
}

void Serialize(Serialization::Writer& out, const GraphicsPipeline::SerializationSupport& sdata) {
    WriteSlots(out, sdata.vertex_attributes);
    WriteSlots(out, sdata.vertex_bindings);
    WriteSlots(out, sdata.vertex_divisors);
    WriteMultisample(out, sdata.multisample_state);
    out.List(sdata.tcs_spirv);
    out.List(sdata.tes_spirv);
    out.List(sdata.discard_spirv);
}

bool Deserialize(Serialization::Reader& in, GraphicsPipeline::SerializationSupport& sdata) {
    // The order mirrors Serialize, and the chain stops at the first failure. Lists read before
    // that point stay filled in `sdata`, so a caller must discard it on false.
    return ReadSlots(in, sdata.vertex_attributes) && ReadSlots(in, sdata.vertex_bindings) &&
           ReadSlots(in, sdata.vertex_divisors) && ReadMultisample(in, sdata.multisample_state) &&
           ReadWords(in, sdata.tcs_spirv) && ReadWords(in, sdata.tes_spirv) &&
           ReadWords(in, sdata.discard_spirv);
}

std::vector<u8> GraphicsKeyBlob(const GraphicsPipelineKey& key,
                                const GraphicsPipeline::SerializationSupport& sdata) {
    Serialization::Archive archive;
    Serialization::Writer out{archive};
    // Version and type lead the blob. ReadGraphicsKeyBlob begins at the key, so its caller must
    // have read these two already.
    out.Pod(KeyBlobVersion);
    out.Pod(GraphicsKeyBlobType);
    out.Pod(key);
    Serialize(out, sdata);
    return std::move(archive.container);
}

std::vector<u8> ComputeKeyBlob(ComputePipelineKey key) {
    return Blob(KeyBlobVersion, ComputeKeyBlobType, key);
}

bool IsStorableKey(const GraphicsPipelineKey& key) {
    // Padding must be zero as well, because the key is stored as raw bytes and padding is part of
    // them.
    if (key.target_count > key.targets.size() || key.control_points > MaxPatchControlPoints ||
        key.target_mask > 0xFF || key.motion_output > 1 || key.padding0 != 0 ||
        key.padding1 != 0 || key.stage_hash[ComputeSlot] != 0 || !IsKnownLogicOp(key.rop3) ||
        !IsKnownDepth(key.depth_bits) || !IsKnownRaster(key.raster_bits) ||
        !IsSampleCount(key.samples, false) || !IsSampleCount(key.depth_samples, false)) {
        return false;
    }
    // Goes over every slot, not just the first target_count, so unused slots must hold acceptable
    // values too.
    for (u32 i = 0; i < key.targets.size(); ++i) {
        if (!IsKnownTarget(key.targets[i]) || !IsKnownBlend(key.blend[i]) ||
            key.write_mask[i] > 0xF || !IsSampleCount(key.target_samples[i], true)) {
            return false;
        }
    }
    return std::ranges::all_of(key.attrib_format, IsHostSurfaceFormat);
}

bool ReadGraphicsKeyBlob(Serialization::Reader& in, GraphicsPipelineKey& key,
                         GraphicsPipeline::SerializationSupport& sdata) {
    // The key is checked before the rest is read. On false, `key` may already hold the refused
    // values.
    return in.Pod(key) && IsStorableKey(key) && Deserialize(in, sdata);
}

bool StageFitsSlot(const Shader::Info& info, const Shader::StageSpecialization& spec,
                   u64 permutation, u64 stage_key, Shader::SwStage slot) {
    // The slot must agree with both the record and the specialization, and hashing the program
    // with the permutation must give back the stage key. This catches a blob that is intact but
    // belongs to another stage or permutation.
    return info.sw_stage == slot && spec.runtime_info.sw_stage == slot &&
           spec.runtime_info.hw_stage == info.stage &&
           PermutationHash(info.pgm_hash, permutation) == stage_key;
}

std::vector<u8> ShaderMetaBlob(const Shader::Info& info, const Shader::StageSpecialization& spec,
                               u64 stage_key, u64 permutation) {
    Serialization::Archive archive;
    Serialization::Writer out{archive};
    out.Pod(MetaBlobVersion);
    out.Pod(CurrentShaderBinaryVersion());
    out.Pod(stage_key);
    out.Pod(permutation);
    spec.Serialize(out);
    Shader::WriteInfo(info, out);
    // A stage without an installed walker gets no seal, whatever walker_size says.
    const u64 code_size = info.srt_info.walker_address != 0 ? info.srt_info.walker_size : 0;
    if (code_size != 0) {
        // Counts back from the end of the archive, so WriteInfo must finish with the record
        // followed by the code, and nothing may be written between it and this line. The span is
        // not used after the seal is appended, which may move the container's memory.
        const std::span<const u8> sealed =
            std::span<const u8>{archive.container}.last(SrtRecordBytes + code_size);
        if (const auto seal = Storage::SealOf(sealed)) {
            out.Raw(seal->data(), seal->size());
        }
    }
    return std::move(archive.container);
}

u64 InstallWalkerCode(std::span<const u8> code) {
    try {
        return Shader::RegisterWalkerCode(code.data(), code.size());
    } catch (const std::exception& e) {
        // A failed registration becomes address 0, which LoadShaderMeta treats as a blob that
        // cannot be used, so the exception does not reach the loader.
        LOG_ERROR("Render.Vulkan", "orvex: cached walker code not installed: {}", e.what());
        return 0;
    }
}

bool LoadShaderMeta(Serialization::Archive& archive, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch,
                    Shader::StageSpecialization& spec, u64& permutation,
                    WalkerInstaller installer) {
    Serialization::Reader in{archive};
    u32 meta_version = 0;
    u32 binary_version = 0;
    u64 stage_key = 0;
    u64 stored_permutation = 0;
    // The versions are compared before anything else is read, since the layout of what follows
    // depends on them.
    if (!in.Pod(meta_version) || meta_version != MetaBlobVersion || !in.Pod(binary_version) ||
        binary_version != CurrentShaderBinaryVersion() || !in.Pod(stage_key) ||
        !in.Pod(stored_permutation) || stored_permutation > MaxStoredPermutation) {
        return false;
    }
    // Read into a local, so the caller's `spec`, `fetch` and `permutation` change only on success.
    // `info` is filled directly and must be discarded on false.
    Shader::StageSpecialization read;
    if (!read.Deserialize(in) || !Shader::ReadInfo(in, info, &DeferWalker, nullptr)) {
        return false;
    }
    const u64 code_size = info.srt_info.walker_size;
    // Clears the value DeferWalker returned, so no early return leaves it in the record.
    info.srt_info.walker_address = 0;
    if (!read.FitsInfo(info)) {
        return false;
    }
    // Such stages depend on a device limit that is not part of the stored record.
    if (info.stage == Shader::HwStage::Vs &&
        read.runtime_info.hw_info.vs.emulate_depth_negative_one_to_one != 0) {
        return false;
    }
    if (code_size != 0) {
        const u32 code_end = in.Offset();
        const auto whole = std::span<const u8>{archive.container};
        // The reader now stands just behind the code. With code_end 1000 and code_size 200 the
        // code is bytes 800 to 999, and the sealed range starts SrtRecordBytes before 800. This
        // needs ReadInfo to end with the record and the code.
        const auto sealed = whole.subspan(code_end - code_size - SrtRecordBytes,
                                          SrtRecordBytes + code_size);
        // The seal is compared before the installer sees the bytes, so code that fails the check
        // is never registered.
        if (!Storage::IsSealed(sealed, in.Take(Storage::SealSize))) {
            return false;
        }
        const u64 address = installer(sealed.subspan(SrtRecordBytes));
        if (address == 0) {
            return false;
        }
        info.srt_info.walker_address = address;
    }
    // The specialization keeps a pointer to the caller's record, so `info` must stay at its
    // address for as long as `spec` is used.
    read.info = &info;
    spec = std::move(read);
    // Tests `spec` because `read` has been moved from. Without fetch data the caller's `fetch`
    // keeps its earlier value.
    if (spec.fetch_shader_data) {
        fetch = spec.fetch_shader_data;
    }
    permutation = stored_permutation;
    return true;
}

void RegisterPipelineData(ComputePipelineKey key, const ComputePipeline::SerializationSupport&) {
    Storage::DataBase& store = Storage::DataBase::Instance();
    if (store.IsOpen()) {
        store.Save(BlobType::PipelineKey, ComputeKeyBlobName(key), ComputeKeyBlob(key));
    }
}

void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          const GraphicsPipeline::SerializationSupport& sdata) {
    Storage::DataBase& store = Storage::DataBase::Instance();
    if (store.IsOpen()) {
        // The caller's hash only names the blob; the full key is stored inside it.
        store.Save(BlobType::PipelineKey, GraphicsKeyBlobName(key_hash),
                   GraphicsKeyBlob(key, sdata));
    }
}

void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>&,
                        const Shader::StageSpecialization& spec, u64 stage_key, u64 permutation) {
    Storage::DataBase& store = Storage::DataBase::Instance();
    if (store.IsOpen()) {
        // The fetch data travels inside the specialization, which is where LoadShaderMeta takes it
        // from, so the separate parameter is not needed.
        store.Save(BlobType::ShaderMeta, StageMetaBlobName(stage_key),
                   ShaderMetaBlob(info, spec, stage_key, permutation));
    }
}

void RegisterShaderBinary(std::vector<u32> spirv, u64 program_hash, u64 permutation) {
    Storage::DataBase& store = Storage::DataBase::Instance();
    if (!store.IsOpen()) {
        return;
    }
    // Words that could not be sealed would never be read back.
    const auto seal = Storage::SealOf(WordBytes(spirv));
    if (!seal) {
        return;
    }
    const size_t words = spirv.size();
    // Resized before data() is taken, as growing the vector may move it. The seal was computed
    // earlier, over the SPIR-V words alone.
    spirv.resize(words + SealWords);
    std::memcpy(spirv.data() + words, seal->data(), seal->size());
    store.Save(BlobType::ShaderBinary, StageBinaryBlobName(program_hash, permutation),
               std::move(spirv));
}

std::optional<Serialization::Archive> LoadStageMetaBlob(u64 stage_key) {
    std::vector<u8> bytes;
    Storage::DataBase::Instance().Load(BlobType::ShaderMeta, StageMetaBlobName(stage_key), bytes);
    // An empty result is what marks a stage with no stored meta blob.
    if (bytes.empty()) {
        return std::nullopt;
    }
    return Serialization::Archive{std::move(bytes)};
}

std::vector<u32> LoadStageBinaryBlob(u64 program_hash, u64 permutation) {
    std::vector<u32> spirv;
    Storage::DataBase::Instance().Load(BlobType::ShaderBinary,
                                       StageBinaryBlobName(program_hash, permutation), spirv);
    // Covers both a missing blob and one with no words besides a seal, and keeps the subtraction
    // below from wrapping around.
    if (spirv.size() <= SealWords) {
        return {};
    }
    const size_t words = spirv.size() - SealWords;
    const std::span<const u8> bytes = WordBytes(spirv);
    if (!Storage::IsSealed(bytes.first(words * sizeof(u32)), bytes.subspan(words * sizeof(u32)))) {
        // A failed seal looks the same to the caller as a missing blob: an empty vector.
        return {};
    }
    // Cuts the seal off again, so the caller gets exactly the words given to RegisterShaderBinary.
    spirv.resize(words);
    return spirv;
}

} // namespace Vulkan
