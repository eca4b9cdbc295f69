/*
 * Turns the resource records of a shader into the descriptors in force for a draw or dispatch, and
 * decides when two records mean the same resource. Each GetSharp asks `info` for its descriptor
 * source, lets Assemble pick every dword from the record or from the flat buffer, and then applies
 * the record's fix-ups. Buffers and images that cannot be assembled become null descriptors, while
 * a sampler falls back to a default one. The records themselves are not changed by this; only
 * MergeUse writes to them.
 */
#include "shader_recompiler/resource.h"

#include <algorithm>
#include <cstring>

#include "shader_recompiler/info.h"

namespace Shader {

namespace {

// Assembles N descriptor dwords; false when an offset is not available or outside the flat buffer.
template <size_t N>
bool Assemble(const std::array<u32, N>& inline_dwords, const std::array<u16, N>& offsets,
              u8 dword_source, std::span<const u32> flat, std::array<u32, N>& out) {
    // Collected in a local array so that `out` keeps its old contents when a later dword fails.
    std::array<u32, N> words{};
    for (size_t i = 0; i < N; ++i) {
        // Tested before the source bit, so a missing offset fails the whole descriptor even if
        // that dword would have come from the inline copy.
        if (offsets[i] == NoDwordOffset) {
            return false;
        }
        // With `dword_source` 0b0010, dword 1 is read from the flat buffer and the others are
        // inline.
        if ((dword_source >> i) & 1) {
            if (offsets[i] >= flat.size()) {
                return false;
            }
            words[i] = flat[offsets[i]];
        } else {
            words[i] = inline_dwords[i];
        }
    }
    out = words;
    return true;
}

} // namespace

bool BufferResource::IsSameResource(const BufferResource& other) const {
    // Bytes 0 to 24: the inline dwords, the offsets and dword_source.
    return std::memcmp(this, &other, offsetof(BufferResource, reserved0)) == 0 &&
           buffer_type == other.buffer_type && sharp_fix == other.sharp_fix &&
           sharp_fix_value == other.sharp_fix_value;
}

// Flags are only ever added, so the order in which uses are merged does not matter. The merged
// fields are the ones IsSameResource ignores.
void BufferResource::MergeUse(const BufferResource& other) {
    used_types |= other.used_types;
    is_written |= other.is_written;
    is_formatted |= other.is_formatted;
}

AmdGpu::Buffer BufferResource::GetSharp(const Info& info) const {
    const DescriptorSource source = info.Source();
    AmdGpu::Buffer sharp;
    if (!Assemble(inline_dwords, dword_offsets, dword_source, source.flat_buffer, sharp.dword)) {
        return AmdGpu::Buffer::Null();
    }
    if (sharp_fix == SharpFix::AddCodeBase) {
        // Only the 40-bit base moves; the carry never reaches the fields above it.
        sharp.set_base_address(sharp.base_address() + source.code_base);
    } else if (sharp_fix == SharpFix::OrDword1) {
        sharp.dword[1] |= sharp_fix_value;
    }
    // Checked after the fix-up, so the type tested is that of the descriptor handed out.
    if (sharp.type() != 0) {
        return AmdGpu::Buffer::Null();
    }
    return sharp;
}

// The array flag, mip choice and kind count as identity: the same descriptor read at fixed mips 0
// and 1 needs two records.
bool ImageResource::IsSameResource(const ImageResource& other) const {
    return inline_dwords == other.inline_dwords && dword_offsets == other.dword_offsets &&
           dword_source == other.dword_source && is_array == other.is_array &&
           mip_mode == other.mip_mode && fixed_mip == other.fixed_mip && kind == other.kind;
}

// One texel access among the merged uses is enough to make needs_native true for the record.
void ImageResource::MergeUse(const ImageResource& other) {
    is_atomic |= other.is_atomic;
    is_written |= other.is_written;
    is_texel_access |= other.is_texel_access;
}

bool SharpFetch(const ImageResource& record, std::span<const u32> flat, AmdGpu::Image& out) {
    return Assemble(record.inline_dwords, record.dword_offsets, record.dword_source, flat,
                    out.dword);
}

AmdGpu::Image ImageResource::GetSharp(const Info& info) const {
    const auto null_image = is_depth ? AmdGpu::Image::NullDepth() : AmdGpu::Image::Null();
    const DescriptorSource source = info.Source();
    AmdGpu::Image sharp;
    // Only the first four dwords and offsets of the record are used in the short form, so the
    // unused half cannot make the assembly fail.
    if (is_128bit) {
        std::array<u32, 4> inline4, words;
        std::array<u16, 4> offsets4;
        std::copy_n(inline_dwords.begin(), 4, inline4.begin());
        std::copy_n(dword_offsets.begin(), 4, offsets4.begin());
        if (!Assemble(inline4, offsets4, dword_source, source.flat_buffer, words)) {
            return null_image;
        }
        std::copy(words.begin(), words.end(), sharp.dword.begin());
        // The short form has no pitch: rows are as long as the image is wide.
        sharp.dword[4] = sharp.width() << 13;
    } else if (!SharpFetch(*this, source.flat_buffer, sharp)) {
        return null_image;
    }
    if (kind == ImageKind::CubeAsArray) {
        sharp.set_type(AmdGpu::ImageType::Color2DArray);
        // The depth field holds the last index, not the count. A last cube index of 2 means 3
        // cubes, and 2 * 6 + 5 = 17 is the last of their 18 faces.
        sharp.set_depth(sharp.depth() * 6 + 5);
    } else if (static_cast<u64>(sharp.type()) < static_cast<u64>(AmdGpu::ImageType::Color1D)) {
        // The cube case does not come through this test, as it has just set the type itself.
        return null_image;
    }
    if (is_depth && sharp.data_format() != AmdGpu::DataFormat::Format16 &&
        sharp.data_format() != AmdGpu::DataFormat::Format32) {
        return AmdGpu::Image::NullDepth();
    }
    return sharp;
}

AmdGpu::Sampler SamplerResource::GetSharp(const Info& info) const {
    const DescriptorSource source = info.Source();
    AmdGpu::Sampler sharp;
    if (!Assemble(inline_dwords, dword_offsets, dword_source, source.flat_buffer, sharp.dword)) {
        // No early return here: the forced edit below is applied to the default sampler too.
        sharp = AmdGpu::Sampler{};
    }
    u32& word = sharp.dword[0];
    switch (forced_edit) {
    case SamplerEdit::AnisoOffWithoutLodProbe: {
        // A probe word outside the flat buffer reads as zero, like an unreadable guest word.
        const auto& flat = source.flat_buffer;
        const u32 probe = lod_probe_dword < flat.size() ? flat[lod_probe_dword] : 0;
        if (((probe >> 12) & 0xFF) == 0) {
            // Clears bits 9 to 11. A probe word of 0x5000 gives 5 and leaves them alone; 0xFFF
            // gives 0 and clears them.
            word &= ~(7u << 9);
        }
        break;
    }
    case SamplerEdit::ClearAddressModes:
        word &= ~0x1FFu;
        break;
    case SamplerEdit::ClampClampWrap:
        // The modes are three fields of three bits: 0x12 is 2 in bits 0 to 2, 2 in bits 3 to 5 and
        // 0 in bits 6 to 8.
        word = (word & ~0x1FFu) | 0x12u;
        break;
    case SamplerEdit::AnisoOffNoThreshold:
        word &= ~((7u << 9) | (7u << 16));
        break;
    default:
        break;
    }
    return sharp;
}

} // namespace Shader
