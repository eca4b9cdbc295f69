/*
 * Captures what a draw's descriptors, fetch data and runtime info say about one shader stage, then
 * compares and stores that capture. The constructor fills one list entry per resource, bound or
 * not, and passes a running bit index through buffers, images and FMasks in that order; a set bit
 * marks a bound descriptor. Comparison recomputes the same bit positions, so the capture order and
 * the comparison must change together. Reading mirrors writing field by field and builds a
 * temporary key, so a failed read alters nothing.
 */
#include "shader_recompiler/specialization.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/serdes.h"

namespace Shader {

namespace {

AmdGpu::CompMapping DstSelectOf(const AmdGpu::Buffer& sharp) {
    return {sharp.dst_sel_x(), sharp.dst_sel_y(), sharp.dst_sel_z(), sharp.dst_sel_w()};
}

// 2 for data the shader reads as unsigned integers, 1 for signed integers, 0 for floats.
u8 NumClass(const AmdGpu::Buffer& sharp) {
    // The format is first remapped together with the data format, and the class follows the
    // result. Whatever is neither Uint nor Sint afterwards counts as float.
    switch (AmdGpu::EffectiveNumberFormat(sharp.num_format(), sharp.data_format())) {
    case AmdGpu::NumberFormat::Uint:
        return 2;
    case AmdGpu::NumberFormat::Sint:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// Drops the array form when the resource is not addressed as an array, but never adds one: a
// Color2D image stays Color2D even with is_array set.
AmdGpu::ImageType ViewType(const AmdGpu::Image& image, bool is_array) {
    using AmdGpu::ImageType;
    const ImageType type = image.type();
    // Multisampled types collapse to their single-sample forms before the switch can return them.
    // Color2DMsaaArray becomes Color2DArray only with is_array set; Color2DMsaa becomes Color2D
    // either way.
    if (AmdGpu::no_msaa &&
        (type == ImageType::Color2DMsaa || type == ImageType::Color2DMsaaArray)) {
        return type == ImageType::Color2DMsaaArray && is_array ? ImageType::Color2DArray
                                                               : ImageType::Color2D;
    }
    switch (type) {
    // A cube is viewed as a 2D array whatever is_array says. CaptureImages records the cube
    // separately in is_cube, as the view type no longer tells the two apart.
    case ImageType::Cube:
        return ImageType::Color2DArray;
    case ImageType::Color1DArray:
        return is_array ? type : ImageType::Color1D;
    case ImageType::Color2DArray:
        return is_array ? type : ImageType::Color2D;
    case ImageType::Color2DMsaaArray:
        return is_array ? type : ImageType::Color2DMsaa;
    default:
        return type;
    }
}

// Keeps the address of the Info, which must therefore outlive the key's use of it. The runtime
// info is taken by value because CaptureTessConstants writes into the key's own copy.
StageSpecialization::StageSpecialization(const Info& info_, RuntimeInfo runtime_info_,
                                         [[maybe_unused]] const Profile& profile,
                                         Backend::Bindings bindings_,
                                         std::optional<Gcn::FetchShaderData> fetch_shader_data_)
    : info{&info_}, runtime_info{runtime_info_},
      fetch_shader_data{std::move(fetch_shader_data_)}, bindings{bindings_} {
    // FitsInfo applies the same condition when it works out how many attribute entries a stored
    // key must have.
    if (info->sw_stage == SwStage::Vertex && fetch_shader_data) {
        CaptureVertexAttributes();
    }
    // With 3 buffers and 2 images, buffers take bits 0 to 2, images 3 and 4, and FMasks start at
    // 5. Samplers take no bits.
    u32 bit = 0;
    CaptureBuffers(bit);
    CaptureImages(bit);
    CaptureFMasks(bit);
    CaptureSamplers();
    CaptureTessConstants();
}

void StageSpecialization::CaptureVertexAttributes() {
    const auto& attributes = fetch_shader_data->attributes;
    std::array<AmdGpu::Buffer, Gcn::MaxFetchAttributes> sharps;
    Gcn::GetSharps(*info, attributes, sharps);
    for (size_t n = 0; n < attributes.size(); ++n) {
        const Gcn::VertexAttribute& attrib = attributes[n];
        const AmdGpu::Buffer& sharp = sharps[n];
        VsAttribSpecialization& entry = vs_attribs.emplace_back();
        // The entry was added before this test, so an empty vertex buffer leaves defaults behind
        // and vs_attribs still lines up with the attributes by index.
        if (sharp.num_records() == 0) {
            continue;
        }
        switch (attrib.instance_data) {
        case Gcn::InstanceIdType::None:
            entry.step_rate = 0;
            break;
        case Gcn::InstanceIdType::OverStepRate0:
            entry.step_rate = runtime_info.sw_info.vs.step_rate_0;
            break;
        case Gcn::InstanceIdType::OverStepRate1:
            entry.step_rate = runtime_info.sw_info.vs.step_rate_1;
            break;
        default:
            entry.step_rate = 1;
            break;
        }
        // Only the class enters the key, not the format, so two formats of one class share a
        // permutation if swizzle and step rate agree as well.
        entry.num_class = NumClass(sharp);
        entry.dst_select = AmdGpu::EffectiveSwizzle(sharp.data_format(), DstSelectOf(sharp));
    }
}

void StageSpecialization::CaptureBuffers(u32& bit) {
    for (const BufferResource& resource : info->buffers) {
        BufferSpecialization& entry = buffers.emplace_back();
        const AmdGpu::Buffer sharp = resource.GetSharp(*info);
        // The bit is used up before the test for an unbound descriptor. If buffer 1 of 3 is
        // unbound, bit 1 stays clear and buffer 2 still owns bit 2.
        const u32 this_bit = bit++;
        if (sharp.num_records() == 0) {
            continue;
        }
        bitset.set(this_bit);
        entry.stride = sharp.stride();
        entry.swizzle_enable = sharp.swizzle_enable();
        entry.is_formatted = resource.is_formatted != 0;
        // Format fields of an unformatted buffer keep their defaults, and operator== skips them,
        // so a change of format alone does not lead to another permutation.
        if (entry.is_formatted) {
            entry.data_format = static_cast<u32>(AmdGpu::EffectiveDataFormat(sharp.data_format()));
            entry.num_format = static_cast<u32>(
                AmdGpu::EffectiveNumberFormat(sharp.num_format(), sharp.data_format()));
            entry.dst_select = AmdGpu::EffectiveSwizzle(sharp.data_format(), DstSelectOf(sharp));
            entry.conversion = AmdGpu::MapNumberConversion(sharp.num_format(), sharp.data_format());
        }
        if (entry.swizzle_enable) {
            entry.index_stride = sharp.index_stride();
            entry.element_size = sharp.element_size();
        }
    }
}

void StageSpecialization::CaptureImages(u32& bit) {
    for (const ImageResource& resource : info->images) {
        ImageSpecialization& entry = images.emplace_back();
        const AmdGpu::Image sharp = resource.GetSharp(*info);
        const u32 this_bit = bit++;
        // Images and FMasks count as unbound when their base address is zero, whereas buffers are
        // judged by their record count.
        if (sharp.base_address() == 0) {
            continue;
        }
        bitset.set(this_bit);
        const AmdGpu::NumberFormat num_format = sharp.GetNumberFmt();
        entry.type = ViewType(sharp, resource.is_array != 0);
        entry.is_integer =
            num_format == AmdGpu::NumberFormat::Uint || num_format == AmdGpu::NumberFormat::Sint;
        entry.is_storage = resource.is_written != 0;
        entry.is_cube = sharp.type() == AmdGpu::ImageType::Cube;
        // Images are compared by all their fields, so a field that does not matter has to stay at
        // its default: the swizzle for sampled images, the sRGB flag for storage images.
        if (entry.is_storage) {
            entry.dst_select = sharp.DstSelect();
        } else {
            entry.is_srgb = num_format == AmdGpu::NumberFormat::Srgb;
        }
        entry.conversion = AmdGpu::MapNumberConversion(sharp.num_format(), sharp.data_format());
        // A descriptor whose last level lies below its base still covers one level.
        const u32 levels = sharp.last_level() >= sharp.base_level()
                               ? sharp.last_level() - sharp.base_level() + 1
                               : 1;
        // Base level 2 and last level 5 give 4 levels. Unless the shader selects the level, the
        // count is fixed at 1 so that it cannot split permutations.
        entry.num_levels = resource.mip_mode == MipMode::ShaderSelects ? levels : 1;
    }
}

void StageSpecialization::CaptureFMasks(u32& bit) {
    const auto flat = info->Source().flat_buffer;
    for (const FMaskResource& resource : info->fmasks) {
        FMaskSpecialization& entry = fmasks.emplace_back();
        // Four descriptor dwords; words outside the flat buffer read as zero.
        AmdGpu::Image sharp;
        for (u32 i = 0; i < 4; ++i) {
            // The offset is widened before the addition, so the sum cannot wrap round to a low
            // index that would pass the bounds test.
            const size_t index = size_t{resource.dword_offset} + i;
            sharp.dword[i] = index < flat.size() ? flat[index] : 0;
        }
        const u32 this_bit = bit++;
        if (sharp.base_address() == 0) {
            continue;
        }
        bitset.set(this_bit);
        entry.width = sharp.width();
        entry.height = sharp.height();
    }
}

void StageSpecialization::CaptureSamplers() {
    for (const SamplerResource& resource : info->samplers) {
        SamplerSpecialization& entry = samplers.emplace_back();
        const AmdGpu::Sampler sharp = resource.GetSharp(*info);
        if (sharp == AmdGpu::Sampler{}) {
            continue;
        }
        // Both flags set gives 1 | 1 << 1 = 3.
        entry.bits =
            static_cast<u8>(u32{sharp.force_unnormalized()} | u32{sharp.force_degamma()} << 1);
    }
}

void StageSpecialization::CaptureTessConstants() {
    if (info->sw_stage != SwStage::TessellationControl &&
        info->sw_stage != SwStage::TessellationEval) {
        return;
    }
    // Constants outside the console window key as zero; their compile refuses them.
    TessellationDataConstantBuffer constants;
    info->ReadTessConstantBuffer(constants);
    // The runtime info's own stage picks the union member to write. The values become part of the
    // key through the comparison of runtime_info; for a hull they are the three constants
    // IsPassThroughHull reads.
    if (runtime_info.sw_stage == SwStage::TessellationEval) {
        runtime_info.sw_info.tes.tess_constant_1 = constants.words[1];
    } else if (runtime_info.sw_stage == SwStage::TessellationControl) {
        runtime_info.sw_info.tcs.tess_constant_1 = constants.words[1];
        runtime_info.sw_info.tcs.tess_constant_0 = constants.words[0];
        runtime_info.sw_info.tcs.tess_constant_3 = constants.words[3];
    }
}

bool StageSpecialization::operator==(const StageSpecialization& other) const {
    // A key read without an Info has a null pointer here and matches nothing until the caller sets
    // it. The Info addresses themselves are not compared.
    if (info == nullptr) {
        return false;
    }
    const auto same_attrib = [](const VsAttribSpecialization& a, const VsAttribSpecialization& b) {
        return a.step_rate == b.step_rate && a.num_class == b.num_class &&
               a.dst_select == b.dst_select;
    };
    // Attributes are compared in full and in both directions, without asking the bitset; an
    // unbound one takes part with its default entry.
    if (!std::equal(vs_attribs.begin(), vs_attribs.end(), other.vs_attribs.begin(),
                    other.vs_attribs.end(), same_attrib)) {
        return false;
    }
    if (!(runtime_info == other.runtime_info)) {
        return false;
    }
    // Presence has to agree before both optionals are dereferenced below.
    if (fetch_shader_data.has_value() != other.fetch_shader_data.has_value()) {
        return false;
    }
    if (fetch_shader_data) {
        const auto& a = *fetch_shader_data;
        const auto& b = *other.fetch_shader_data;
        if (a.vertex_offset_sgpr != b.vertex_offset_sgpr ||
            a.instance_offset_sgpr != b.instance_offset_sgpr ||
            !std::equal(a.attributes.begin(), a.attributes.end(), b.attributes.begin(),
                        b.attributes.end(),
                        [](const auto& x, const auto& y) { return x.IsSameSource(y); })) {
            return false;
        }
    }
    const auto same_fmask = [](const FMaskSpecialization& a, const FMaskSpecialization& b) {
        return a.width == b.width && a.height == b.height;
    };
    if (!std::equal(fmasks.begin(), fmasks.end(), other.fmasks.begin(), other.fmasks.end(),
                    same_fmask)) {
        return false;
    }
    // With no buffer, image or FMask bound on either side the comparison ends here, without
    // looking at binding slots or samplers.
    if (bitset.none() && other.bitset.none()) {
        return true;
    }
    if (!(bindings == other.bindings)) {
        return false;
    }
    for (size_t i = 0; i < buffers.size(); ++i) {
        // If the stored key had buffer 2 unbound, this key may have anything there. The other way
        // round, an unbound buffer here has stride 0 and fails against a stored stride of 16.
        if (!other.bitset.test(i)) {
            continue;
        }
        // When the other key has fewer buffers, bit i may belong to one of its images, so the set
        // bit alone does not prove that the element exists.
        if (i >= other.buffers.size()) {
            return false;
        }
        const BufferSpecialization& a = buffers[i];
        const BufferSpecialization& b = other.buffers[i];
        if (a.stride != b.stride || a.is_formatted != b.is_formatted ||
            a.swizzle_enable != b.swizzle_enable) {
            return false;
        }
        if (a.is_formatted && (a.data_format != b.data_format || a.num_format != b.num_format ||
                               a.dst_select != b.dst_select || a.conversion != b.conversion)) {
            return false;
        }
        if (a.swizzle_enable &&
            (a.index_stride != b.index_stride || a.element_size != b.element_size)) {
            return false;
        }
    }
    for (size_t j = 0; j < images.size(); ++j) {
        // The position uses this key's buffer count, so it finds the right image in the other key
        // only if both have equally many buffers. The range test comes first because bitset::test
        // throws past the end.
        const size_t bit = buffers.size() + j;
        if (bit >= MaxResourceBits || !other.bitset.test(bit)) {
            continue;
        }
        if (j >= other.images.size() || !(images[j] == other.images[j])) {
            return false;
        }
    }
    if (samplers.empty()) {
        return true;
    }
    // The element count serves as the byte count, which holds only while SamplerSpecialization is
    // one byte. Further samplers in the other key are ignored.
    return other.samplers.size() >= samplers.size() &&
           std::memcmp(samplers.data(), other.samplers.data(), samplers.size()) == 0;
}

namespace {

constexpr u64 FetchDataPresent = 40;

} // namespace

void StageSpecialization::Serialize(Serialization::Writer& w) const {
    w.Pod(bindings);
    w.Pod(runtime_info);
    // The text has the highest bit first, and the bitset constructor in Deserialize reads it in
    // the same order. With only bit 0 set, the last character is the '1'.
    w.String(bitset.to_string());
    if (fetch_shader_data) {
        w.Pod(FetchDataPresent);
        fetch_shader_data->Serialize(w);
    } else {
        w.Pod(u64{0});
    }
    w.List(vs_attribs);
    w.List(buffers);
    w.List(images);
    w.List(fmasks);
    w.List(samplers);
}

bool StageSpecialization::Deserialize(Serialization::Reader& r) {
    const u32 start = r.Offset();
    const auto fail = [&] {
        r.Rewind(start);
        return false;
    };
    StageSpecialization key;
    if (!r.Pod(key.bindings) || !r.Pod(key.runtime_info) || !key.runtime_info.IsValidStored()) {
        return fail();
    }
    u64 bits_length = 0;
    if (!r.Pod(bits_length) || bits_length != MaxResourceBits) {
        return fail();
    }
    const auto bits = r.Take(MaxResourceBits);
    // The bitset constructor throws on any other character, so the text is checked before it is
    // used.
    if (bits.size() != MaxResourceBits ||
        !std::all_of(bits.begin(), bits.end(), [](u8 c) { return c == '0' || c == '1'; })) {
        return fail();
    }
    key.bitset =
        std::bitset<MaxResourceBits>(reinterpret_cast<const char*>(bits.data()), bits.size());
    u64 fetch_marker = 0;
    if (!r.Pod(fetch_marker) || (fetch_marker != 0 && fetch_marker != FetchDataPresent)) {
        return fail();
    }
    if (fetch_marker == FetchDataPresent) {
        Gcn::FetchShaderData data;
        if (!data.Deserialize(r)) {
            return fail();
        }
        key.fetch_shader_data = std::move(data);
    }
    if (!r.List(key.vs_attribs) || !r.List(key.buffers) || !r.List(key.images) ||
        !r.List(key.fmasks) || !r.List(key.samplers)) {
        return fail();
    }
    *this = std::move(key);
    // The info pointer is null now, even if this key had one before.
    return true;
}

bool StageSpecialization::FitsInfo(const Info& info_) const {
    // Only bits of resources the Info has may be set.
    const size_t num_bits = info_.buffers.size() + info_.images.size() + info_.fmasks.size();
    // With 2 buffers, 3 images and no FMasks, shifting right by 5 must leave nothing. At 128
    // resources or more there are no spare bits to test.
    if (num_bits < MaxResourceBits && (bitset >> num_bits).any()) {
        return false;
    }
    const size_t num_attribs = info_.sw_stage == SwStage::Vertex && fetch_shader_data
                                   ? fetch_shader_data->attributes.size()
                                   : 0;
    return vs_attribs.size() == num_attribs && buffers.size() == info_.buffers.size() &&
           images.size() == info_.images.size() && fmasks.size() == info_.fmasks.size() &&
           samplers.size() == info_.samplers.size();
}

bool StageSpecialization::Deserialize(Serialization::Reader& r, const Info& info_) {
    const u32 start = r.Offset();
    StageSpecialization key;
    // The inner read rewinds after its own failures, but a key that does not fit the Info is found
    // only after the reader has moved, so the start is kept here too.
    if (!key.Deserialize(r) || !key.FitsInfo(info_)) {
        r.Rewind(start);
        return false;
    }
    key.info = &info_;
    *this = std::move(key);
    return true;
}

} // namespace Shader
