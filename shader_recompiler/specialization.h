// The key of one compiled permutation of a shader stage: the properties of the bound descriptors,
// the vertex fetch layout, the runtime info and the binding slots that changed the generated code.
// The pipeline cache compares it with the keys of the permutations it has and stores it with the
// compiled module; its elements are raw records of the shader cache, zeroed padding included.
#pragma once

#include <bitset>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader {

struct VsAttribSpecialization {
    u32 step_rate = 0; // 0: per vertex
    u8 num_class = 0;  // 0 float, 1 signed integer, 2 unsigned integer
    AmdGpu::CompMapping dst_select = AmdGpu::CompMapping::FromU32(0);
    std::array<u8, 3> reserved{};
};

struct BufferSpecialization {
    u32 stride : 14 = 0;
    u32 is_formatted : 1 = 0;
    u32 swizzle_enable : 1 = 0;
    u32 data_format : 6 = 0;
    u32 num_format : 4 = 0;
    u32 index_stride : 2 = 0;
    u32 element_size : 2 = 0;
    u32 reserved : 2 = 0;
    AmdGpu::CompMapping dst_select = AmdGpu::CompMapping::FromU32(0);
    AmdGpu::NumberConversion conversion = AmdGpu::NumberConversion::NoConversion;
};

struct ImageSpecialization {
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    u8 is_integer = 0;
    u8 is_storage = 0;
    u8 is_cube = 0;
    u8 is_srgb = 0;
    AmdGpu::CompMapping dst_select = AmdGpu::CompMapping::FromU32(0);
    AmdGpu::NumberConversion conversion = AmdGpu::NumberConversion::NoConversion;
    u32 num_levels = 0;

    bool operator==(const ImageSpecialization&) const = default;
};

struct FMaskSpecialization {
    u32 width = 0;  // minus 1
    u32 height = 0; // minus 1
};

struct SamplerSpecialization {
    u8 bits = 0; // bit 0 force_unnormalized, bit 1 force_degamma
};

static_assert(sizeof(VsAttribSpecialization) == 12 &&
              offsetof(VsAttribSpecialization, dst_select) == 5);
static_assert(sizeof(BufferSpecialization) == 12 &&
              offsetof(BufferSpecialization, dst_select) == 4 &&
              offsetof(BufferSpecialization, conversion) == 8);
static_assert(sizeof(ImageSpecialization) == 24 && offsetof(ImageSpecialization, is_integer) == 8 &&
              offsetof(ImageSpecialization, dst_select) == 12 &&
              offsetof(ImageSpecialization, conversion) == 16 &&
              offsetof(ImageSpecialization, num_levels) == 20);
static_assert(sizeof(FMaskSpecialization) == 8 && sizeof(SamplerSpecialization) == 1);

// The type a host view of `image` gets for a resource that is or is not addressed as an array.
AmdGpu::ImageType ViewType(const AmdGpu::Image& image, bool is_array);

class StageSpecialization {
public:
    // One bit per buffer, then image, then FMask: at most 40 + 64 + 8 of them.
    static constexpr size_t MaxResourceBits = 128;

    const Info* info = nullptr;
    RuntimeInfo runtime_info;
    std::bitset<MaxResourceBits> bitset;
    std::optional<Gcn::FetchShaderData> fetch_shader_data;
    boost::container::small_vector<VsAttribSpecialization, 32> vs_attribs;
    boost::container::small_vector<BufferSpecialization, 16> buffers;
    boost::container::small_vector<ImageSpecialization, 16> images;
    boost::container::small_vector<FMaskSpecialization, 8> fmasks;
    boost::container::small_vector<SamplerSpecialization, 16> samplers;
    Backend::Bindings bindings;

    StageSpecialization() = default;

    // Captures the key of `info` for the current draw, with the fetch data the front end parses;
    // throws GuestDataError when the guest left the stage's fetch sub-shader or a V# it loads
    // unusable.
    StageSpecialization(const Info& info, RuntimeInfo runtime_info, const Profile& profile,
                        Backend::Bindings bindings)
        : StageSpecialization(info, runtime_info, profile, bindings, Gcn::ParseFetchShader(info)) {}

    // The same with fetch data already parsed.
    StageSpecialization(const Info& info, RuntimeInfo runtime_info, const Profile& profile,
                        Backend::Bindings bindings,
                        std::optional<Gcn::FetchShaderData> fetch_shader_data);

    // Whether a permutation compiled for `other` serves this key. One-sided on purpose: buffers and
    // images are compared only where `other` had the descriptor bound, so the cache always puts the
    // stored key on the right.
    bool operator==(const StageSpecialization& other) const;

    // Shader-cache form: bindings, runtime info, the bitset as 128 characters (u64 length first),
    // the fetch data (u64 40 and the data, or u64 0), then each list as a u64 count and raw
    // elements.
    void Serialize(Serialization::Writer& out) const;
    // Reads that form for a stage of `info` at the reader's position and moves past it. Counts must
    // match the Info's resources and the fetch data; on any inconsistency returns false and leaves
    // the key and the reader untouched.
    bool Deserialize(Serialization::Reader& in, const Info& info);
    // The same without an Info, for a form stored ahead of its Info; FitsInfo then checks it
    // against the Info, and the caller sets `info`.
    bool Deserialize(Serialization::Reader& in);
    bool FitsInfo(const Info& info) const;

private:
    void CaptureVertexAttributes();
    void CaptureBuffers(u32& bit);
    void CaptureImages(u32& bit);
    void CaptureFMasks(u32& bit);
    void CaptureSamplers();
    void CaptureTessConstants();
};

} // namespace Shader
