// The stored forms of what the pipeline cache persists, and the registrations that hand new
// pipelines and compiled stages to the blob store:
// - key blob ("g_<key hash>" or "c_<compute key>"): u32 version 5, u32 type (0 graphics, else
//   compute), then the 352-byte graphics key and its construction record, or the u64 compute key;
// - meta blob ("<stage key>"): u32 version 7, u32 shader binary version, u64 stage key, u64
//   permutation index, the specialisation, the Info with its walker code, and after that code the
//   seal of the walker record and code (only when there is a walker);
// - SPIR-V blob ("<program hash>_<permutation>"): the module's words, then their 32-byte seal
//   (words without a valid seal are never handed to a driver);
// - profile blob ("profile"): the 64-byte host profile.
// Readers ignore what follows a form. Every read is bounds-checked; a blob that fails any check is
// abandoned whole.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/serdes.h"
#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

inline constexpr u32 KeyBlobVersion = 5;
inline constexpr u32 MetaBlobVersion = 7;
inline constexpr u32 GraphicsKeyBlobType = 0;
inline constexpr u32 ComputeKeyBlobType = 1;
// Permutations of one program that a stored stage may name; a larger index refuses the stage.
inline constexpr u64 MaxStoredPermutation = 4095;

// 7, plus 16 with the lighting test's depth-compare switch on, plus 32 with the AMD shader
// extensions withheld: both change the generated code.
u32 CurrentShaderBinaryVersion();

// Blob names: "g_0x<16 hex digits>" of the graphics key's hash, "c_0x<16>" of the compute key,
// "0x<16>" of a stage key, "0x<16>_<permutation>" of a program's SPIR-V.
std::string GraphicsKeyBlobName(u64 key_hash);
std::string ComputeKeyBlobName(ComputePipelineKey key);
std::string StageMetaBlobName(u64 stage_key);
std::string StageBinaryBlobName(u64 program_hash, u64 permutation);

// The construction record of a graphics pipeline: three vertex-input lists of 32 slots with their
// counts, the 48-byte multisample state, and the three generated shaders' words.
void Serialize(Serialization::Writer& out, const GraphicsPipeline::SerializationSupport& sdata);
// Appends to `sdata`'s word lists. Counts above 32 and a multisample state that is not one
// (structure type, sample count, flags or booleans out of range) refuse the record; the state's
// pointers are always null.
bool Deserialize(Serialization::Reader& in, GraphicsPipeline::SerializationSupport& sdata);

// Key blobs whole, and the graphics part that follows the version and type words.
std::vector<u8> GraphicsKeyBlob(const GraphicsPipelineKey& key,
                                const GraphicsPipeline::SerializationSupport& sdata);
std::vector<u8> ComputeKeyBlob(ComputePipelineKey key);
// Refuses a key whose fields hold what no draw's key can (more than 8 targets, more control points
// than a patch may have, formats, blend and logic operations, sample counts, primitive or polygon
// codes without a translation, padding that is not zero, a compute stage): the constructor would
// overrun its arrays or stop on them.
bool ReadGraphicsKeyBlob(Serialization::Reader& in, GraphicsPipelineKey& key,
                         GraphicsPipeline::SerializationSupport& sdata);
bool IsStorableKey(const GraphicsPipelineKey& key);
// At most this many control points per patch: what every device supports.
inline constexpr u32 MaxPatchControlPoints = 32;

// The meta blob of one stage permutation, sealed when it carries walker code (unsealed when this
// installation has no secret, which makes it unreadable).
std::vector<u8> ShaderMetaBlob(const Shader::Info& info, const Shader::StageSpecialization& spec,
                               u64 stage_key, u64 permutation);

// Installs walker code read back from a blob and returns its address, 0 when it cannot.
using WalkerInstaller = u64 (*)(std::span<const u8> code);
// The process's walker code region.
u64 InstallWalkerCode(std::span<const u8> code);

// Reads a meta blob into a fresh Info, the specialisation (pointing at `info`) and the stored
// permutation index; the fetch data, when the stage has some, into `fetch`. False for another
// version, another shader binary version, a vertex stage that rewrites its depth range, a
// permutation index above the bound, a form that does not read back whole, or walker code
// without a valid seal; walker code is installed only after every check has passed.
bool LoadShaderMeta(Serialization::Archive& archive, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch,
                    Shader::StageSpecialization& spec, u64& permutation,
                    WalkerInstaller installer = &InstallWalkerCode);

// Whether a stage read back from a meta blob belongs in the slot of a stored key that names it by
// `stage_key`: its stage is the slot's, its record agrees, and the key is its program's
// permutation hash.
bool StageFitsSlot(const Shader::Info& info, const Shader::StageSpecialization& spec,
                   u64 permutation, u64 stage_key, Shader::SwStage slot);

// Registrations: each builds its blob and queues it; nothing when the store is closed.
void RegisterPipelineData(ComputePipelineKey key,
                          const ComputePipeline::SerializationSupport& sdata);
void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          const GraphicsPipeline::SerializationSupport& sdata);
void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader,
                        const Shader::StageSpecialization& spec, u64 stage_key, u64 permutation);
void RegisterShaderBinary(std::vector<u32> spirv, u64 program_hash, u64 permutation);

// The stored blobs of one stage: its meta blob as an archive of its own, and its SPIR-V words
// without their seal; nothing (empty) when the store has none or the seal does not verify.
std::optional<Serialization::Archive> LoadStageMetaBlob(u64 stage_key);
std::vector<u32> LoadStageBinaryBlob(u64 program_hash, u64 permutation);

} // namespace Vulkan
