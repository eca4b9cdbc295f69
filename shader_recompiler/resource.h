// Resource records of a translated shader: where the descriptor of each buffer, image, sampler and
// FMask it uses comes from. The records are part of the persistent shader record and are written
// raw into the shader cache, so their layouts (reserved bytes zero) are a file format.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

struct Info;

// Flat-buffer dword index meaning "not available".
inline constexpr u16 NoDwordOffset = 0xFFFF;

enum class BufferType : u8 {
    Guest = 0,           // described by a V# of the game
    ReadConstBuffer = 1, // the flat buffer itself
    // 2 to 6: host buffers the draw path supplies (2 and 3 serve direct guest-memory access).
    BdaPagetable = 2,   // device address of each guest page, 0 when not resident
    FaultBuffer = 3,    // one bit per guest page that a shader found not resident
    GdsBuffer = 4,      // the global data share
    SharedMemory = 5,   // workgroup memory moved to a storage buffer
    UserClipPlanes = 6, // the guest's user clip planes
};
inline constexpr u8 MaxBufferType = 6;

enum class SharpFix : u8 {
    None = 0,
    OrDword1 = 1,    // dword 1 |= sharp_fix_value
    AddCodeBase = 2, // base address += the shader's code address
};

// A buffer the shader accesses (40 bytes).
struct BufferResource {
    std::array<u32, 4> inline_dwords{}; // the V# when known at compile time
    std::array<u16, 4> dword_offsets{}; // flat-buffer index of each V# dword
    u8 dword_source = 0;                // bit i: dword i from the flat buffer, else inline
    std::array<u8, 3> reserved0{};
    u32 used_types = 0; // IR type bits of the accesses
    BufferType buffer_type = BufferType::Guest;
    u8 is_written = 0;
    u8 is_formatted = 0;
    SharpFix sharp_fix = SharpFix::None;
    u32 sharp_fix_value = 0;

    // The same resource as `other` (one descriptor, one fix-up).
    bool IsSameResource(const BufferResource& other) const;
    // Folds a second use of the same resource into this one.
    void MergeUse(const BufferResource& other);

    // The current V#; the null buffer when it cannot be assembled or is not a buffer.
    AmdGpu::Buffer GetSharp(const Info& info) const;
};

enum class ImageKind : u8 {
    Default = 0,
    CubeAsArray = 3, // a cube read as a 2D array of six faces
};

enum class MipMode : u16 {
    None = 0,
    ShaderSelects = 1, // the view covers base to last level
    Fixed = 2,         // the view starts at base_level + fixed_mip
};

// An image the shader accesses (64 bytes).
struct ImageResource {
    std::array<u32, 8> inline_dwords{};
    std::array<u16, 8> dword_offsets{};
    u8 dword_source = 0;
    std::array<u8, 3> reserved0{};
    u8 is_depth = 0;
    u8 is_atomic = 0;
    u8 is_array = 0;
    u8 is_written = 0;
    u8 is_128bit = 0; // the descriptor is the 4-dword short form
    u8 is_texel_access = 0;
    u8 fixed_mip = 0;
    u8 reserved1 = 0;
    MipMode mip_mode = MipMode::None;
    ImageKind kind = ImageKind::Default;
    u8 reserved2 = 0;

    bool IsSameResource(const ImageResource& other) const;
    void MergeUse(const ImageResource& other);

    // Texel addresses, offsets and size queries are in the image's own texels, so a reduced-size
    // stand-in of the image cannot be bound in its place.
    bool needs_native() const {
        return is_texel_access != 0;
    }

    // The current T#; the null image (depth form for depth images) when it cannot be used.
    AmdGpu::Image GetSharp(const Info& info) const;
};

enum class SamplerEdit : u8 {
    None = 0,
    AnisoOffWithoutLodProbe = 4, // anisotropy off when bits 12-19 of flat[lod_probe_dword] are 0
    ClearAddressModes = 5,       // all three address modes wrap
    ClampClampWrap = 6,          // address modes 2, 2, 0
    AnisoOffNoThreshold = 7,     // anisotropy and its threshold off
};

// A sampler the shader uses (36 bytes).
struct SamplerResource {
    std::array<u32, 4> inline_dwords{};
    std::array<u16, 4> dword_offsets{};
    u8 dword_source = 0;
    std::array<u8, 3> reserved0{};
    SamplerEdit forced_edit = SamplerEdit::None;
    u8 reserved1 = 0;
    u16 lod_probe_dword = 0;
    u8 is_depth_compare = 0;
    std::array<u8, 3> reserved2{};

    // The current S# with the forced edit applied.
    AmdGpu::Sampler GetSharp(const Info& info) const;
};

// The flat-buffer dword index of an FMask descriptor (four dwords).
struct FMaskResource {
    u16 dword_offset = 0;
};

// Assembles the eight T# dwords of `record` from `flat` into `out`; false (out untouched) when an
// offset is not available or lies outside `flat`.
bool SharpFetch(const ImageResource& record, std::span<const u32> flat, AmdGpu::Image& out);

// A list of fixed capacity stored inline: the elements, then a u64 count. Adding beyond the
// capacity throws std::bad_alloc, which fails that shader's compilation. Unused slots stay zero so
// raw images of the list are deterministic.
template <typename T, size_t Capacity>
struct ResourceList {
    std::array<T, Capacity> items{};
    u64 count = 0;

    static constexpr size_t capacity() {
        return Capacity;
    }
    size_t size() const {
        return static_cast<size_t>(count);
    }
    bool empty() const {
        return count == 0;
    }
    T& push_back(const T& value) {
        if (count >= Capacity) {
            throw std::bad_alloc();
        }
        items[count] = value;
        return items[count++];
    }
    void clear() {
        items.fill(T{});
        count = 0;
    }
    T& operator[](size_t i) {
        return items[i];
    }
    const T& operator[](size_t i) const {
        return items[i];
    }
    T* begin() {
        return items.data();
    }
    T* end() {
        return items.data() + count;
    }
    const T* begin() const {
        return items.data();
    }
    const T* end() const {
        return items.data() + count;
    }
};

using BufferResourceList = ResourceList<BufferResource, 40>;
using ImageResourceList = ResourceList<ImageResource, 64>;
using SamplerResourceList = ResourceList<SamplerResource, 16>;
using FMaskResourceList = ResourceList<FMaskResource, 8>;

static_assert(sizeof(BufferResource) == 40 && offsetof(BufferResource, used_types) == 28 &&
              offsetof(BufferResource, buffer_type) == 32 &&
              offsetof(BufferResource, sharp_fix_value) == 36);
static_assert(sizeof(ImageResource) == 64 && offsetof(ImageResource, dword_source) == 48 &&
              offsetof(ImageResource, is_depth) == 52 && offsetof(ImageResource, fixed_mip) == 58 &&
              offsetof(ImageResource, mip_mode) == 60 && offsetof(ImageResource, kind) == 62);
static_assert(sizeof(SamplerResource) == 36 && offsetof(SamplerResource, forced_edit) == 28 &&
              offsetof(SamplerResource, lod_probe_dword) == 30 &&
              offsetof(SamplerResource, is_depth_compare) == 32);
static_assert(sizeof(FMaskResource) == 2);
static_assert(sizeof(BufferResourceList) == 1608 && sizeof(ImageResourceList) == 4104 &&
              sizeof(SamplerResourceList) == 584 && sizeof(FMaskResourceList) == 24);
static_assert(std::is_trivially_copyable_v<BufferResourceList> &&
              std::is_trivially_copyable_v<ImageResourceList> &&
              std::is_trivially_copyable_v<SamplerResourceList> &&
              std::is_trivially_copyable_v<FMaskResourceList>);

} // namespace Shader
