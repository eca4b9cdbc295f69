// What the rest of the GPU side knows about one translated console shader stage: the resources it
// uses and where their descriptors come from, the user data it reads, its stages and what it uses,
// the flat buffer of descriptor words and the walker that fills it.
#pragma once

#include <array>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/resource.h"
#include "shader_recompiler/stage.h"

namespace Serialization {
class Reader;
class Writer;
} // namespace Serialization

namespace Shader {

// User-data register value meaning "the descriptor lies in the user data itself".
inline constexpr u32 UserDataInline = 104;
inline constexpr u32 NumUserDataRegs = 16;
// Flat-buffer indices are u16 with 0xFFFF reserved, so no flat buffer is longer than this.
inline constexpr u32 MaxFlatBufferDwords = 0xFFFF;
// One entry per IR attribute slot.
inline constexpr size_t NumAttributeSlots =
    static_cast<size_t>(IR::Attribute::IsHelperInvocation) + 1;

// The leading part of Info, written raw into the shader cache and read back by copy (6368 bytes).
struct InfoPersistent {
    BufferResourceList buffers;
    ImageResourceList images;
    SamplerResourceList samplers;
    FMaskResourceList fmasks;
    u32 ud_mask = 0;                // bit n: the shader reads user-data register n (mod 32)
    u32 fetch_shader_sgpr_base = 0; // user-data register holding the fetch sub-shader's address
    u32 extra_shared_memory = 0;    // bytes added to a compute stage's shared memory
    u32 reserved0 = 0;
    u64 pgm_hash = 0;
    s32 tess_consts_dword_offset = -1; // dword offset of the tessellation constants' V#, -1 none
    u32 tess_consts_ptr_base = UserDataInline; // user-data register of the table holding that V#
    HwStage stage = HwStage::Fs;
    SwStage sw_stage = SwStage::Fragment;
    u8 rt_export_mask = 0;
    u8 has_fetch_shader = 0;
    u8 uses_bitwise_xor = 0;
    u8 reads_dynamic_constants = 0;
    u32 reserved1 = 0;

    InfoPersistent() = default;
    InfoPersistent(HwStage stage_, SwStage sw_stage_, u64 pgm_hash_)
        : pgm_hash{pgm_hash_}, stage{stage_}, sw_stage{sw_stage_} {}
    InfoPersistent(const InfoPersistent&) = default;
    InfoPersistent& operator=(const InfoPersistent&) = default;
    InfoPersistent(InfoPersistent&& other) noexcept;
    // Publication of a compiled shader: takes the resource lists (the source's lists become empty)
    // and every scalar field.
    InfoPersistent& operator=(InfoPersistent&& other) noexcept;
};

inline constexpr size_t InfoPersistentSize = 6368;
static_assert(sizeof(InfoPersistent) == InfoPersistentSize);
static_assert(std::is_standard_layout_v<InfoPersistent>);

// Where the walker lives and how many flat-buffer dwords it fills (24 bytes, raw in the cache).
struct PersistentSrtInfo {
    u64 walker_address = 0; // host code, 0 = no walker
    u64 walker_size = 0;    // bytes of code
    u32 flat_buf_size_dw = NumUserDataRegs;
    u32 reserved = 0;

    using Walker = void (*)(const u32* user_data, u32* flat_buffer);
    Walker GetWalker() const {
        return reinterpret_cast<Walker>(walker_address);
    }
    // Runs the walker, if there is one, over `user_data` padded with zeros to every user-data
    // register: its root pointers may lie in registers the stage was not given.
    void Walk(std::span<const u32> user_data, u32* flat_buffer) const;
};
static_assert(sizeof(PersistentSrtInfo) == 24);

// Descriptor words of one stage captured for one prepared draw (48 bytes).
struct UserDataSnapshot {
    const Info* key = nullptr;
    const u32* user_data = nullptr;
    u32 user_data_count = 0;
    u32 reserved0 = 0;
    const u32* flat_buffer = nullptr;
    u32 flat_buffer_count = 0;
    u32 reserved1 = 0;
    u64 code_base = 0;
};
static_assert(sizeof(UserDataSnapshot) == 48);

// What a descriptor read of an Info uses: the thread's snapshot for it, else the Info's own fields.
struct DescriptorSource {
    std::span<const u32> user_data;
    std::span<const u32> flat_buffer;
    u64 code_base = 0;
};

// The nine constant words of the tessellation stages, copied from guest memory.
struct TessellationDataConstantBuffer {
    std::array<u32, 9> words{};
};

// What a geometry shader's copy shader does with the ring: the attribute and component it exports
// each ring value it loads as.
struct CopyShaderData {
    std::map<u32, std::pair<IR::Attribute, u32>> ring_map; // ring byte offset -> {attribute, comp}
    u32 param_count = 0;     // parameter slots up to the highest one exported; 0 for positions only
    u32 offset_span = 0;     // (second-smallest - smallest ring offset) >> 6
    u32 ring_load_count = 0; // BUFFER_LOAD_DWORDs of the copy shader
};

struct Info : InfoPersistent {
    std::span<const u32> user_data; // the stage's user-data registers, 16 when set
    std::vector<u32> flat_buffer;
    PersistentSrtInfo srt_info;

    std::array<u8, NumAttributeSlots> attribute_loads{};  // bit c: component c is read
    std::array<u8, NumAttributeSlots> attribute_stores{}; // bit c: component c is written
    u32 dma_access_types = 0;
    CopyShaderData copy_shader_data;
    u32 generic_patch_mask = 0; // bit (index - 6) / 4 per generic patch value used
    u64 code_base = 0;

    bool has_image_write = false;
    bool has_discard = false;
    bool has_image_gather = false;
    bool has_image_query = false;
    bool has_read_const_buffer = false;
    bool uses_buffer_float_atomics = false;
    bool uses_image_float_atomics = false;
    bool uses_lane_id = false;
    bool uses_clock = false;
    bool uses_quad_broadcast = false;
    bool uses_shuffle = false;
    bool uses_read_lane = false;
    u8 shared_access_widths = 0; // bit 0 16-bit, bit 1 32-bit, bit 2 64-bit shared accesses
    bool uses_fp16 = false;
    bool uses_fp64 = false;
    bool uses_pack_10_11_11 = false;
    bool uses_unpack_10_11_11 = false;
    bool uses_buffer_int64_atomics = false;
    bool uses_shared_int64_atomics = false;
    bool stores_tess_outer = false;
    bool stores_tess_inner = false;
    bool translation_failed = false;
    // Per fragment input: low byte the interpolation kind (1 smooth, 2 no perspective, 3 per
    // vertex, 4 flat), high byte the sampling (0 centre, 5 centroid, 6 per sample).
    std::array<u16, 32> fs_interpolation{};

    // Per-thread snapshots installed by the draw path for one draw; at most one per stage.
    static constexpr u32 MaxUdSnapshots = 6;
    static thread_local std::array<UserDataSnapshot, MaxUdSnapshots> ud_snapshots;
    static thread_local u32 num_ud_snapshots;

    Info() = default;
    Info(HwStage stage_, SwStage sw_stage_, u64 pgm_hash_)
        : InfoPersistent{stage_, sw_stage_, pgm_hash_} {}

    // The first snapshot of the calling thread keyed by this Info, else the Info's own fields.
    DescriptorSource Source() const;

    // Rebuilds the flat buffer: the user data, then what the walker adds.
    void RefreshFlatBuf();
    // Appends the user-data values the shader reads to push.ud_regs from bindings.user_data_slot.
    void PushUd(Backend::Bindings& bindings, PushData& push) const;
    // Copies the tessellation constants the shader's V# points at; false, with `out` zero, when
    // the V#'s table or the constants lie outside the console window.
    bool ReadTessConstantBuffer(TessellationDataConstantBuffer& out) const;
    // The bytes of the guest's `shared_memory_size` that stay in workgroup memory: none once
    // they moved to a storage buffer.
    u32 SharedMemoryInWorkgroup(u32 shared_memory_size) const;
};

// Shader-cache form of an Info: the persistent part raw, a u64 flat-buffer dword count and the
// dwords, the 24 bytes of srt_info, then the walker's code bytes.
void WriteInfo(const Info& info, Serialization::Writer& out);

// Registers walker code read back from the cache and returns its new address.
using WalkerRegistrar = u64 (*)(std::span<const u8> code, void* context);

// Reads WriteInfo's form at the reader's position and moves past it. Every count, index and code is
// checked first; on any inconsistency it returns false and leaves `info` and the reader untouched.
bool ReadInfo(Serialization::Reader& in, Info& info, WalkerRegistrar registrar, void* context);

// Checks a persistent record read back from a cache file against the flat-buffer size it will be
// used with: counts within the lists, flat-buffer indices inside the buffer, codes, masks and flags
// in range (user data only of the 16 registers) and reserved bytes zero.
bool IsValidPersistent(const InfoPersistent& record, u32 flat_buffer_dwords);

} // namespace Shader
