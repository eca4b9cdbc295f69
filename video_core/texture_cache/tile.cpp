/*
 * Moves surface bytes between a tiled and a linear layout on the CPU, in either direction. An
 * image is first planned as up to two passes, macro-tiled levels and then micro-tiled ones, and
 * each pass is copied level by level. A level goes micro tile by micro tile when the tiled bytes
 * of a tile stay together, and element by element otherwise. Both routes share one address
 * calculation: offset in the micro tile, then a total with separate pipe and bank numbers, then
 * the spliced address. The template flag `TO_LINEAR` picks the direction, and nothing is kept
 * between calls.
 */
#include "video_core/texture_cache/tile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <emmintrin.h>

#include "common/assert.h"
#include "video_core/texture_cache/image_info.h"

namespace VideoCore {

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::MicroTileMode;

constexpr u32 MICRO_TILE_SIZE = 8; // elements per side
constexpr u32 PIPE_INTERLEAVE_BITS = 8;
// Evaluates to 0xFF: the low eight address bits stay in place below the spliced pipe and bank
// bits.
constexpr u32 PIPE_INTERLEAVE_MASK = (1u << PIPE_INTERLEAVE_BITS) - 1;
constexpr u64 CACHE_LINE = 64;

constexpr u32 Bit(u32 value, u32 n) {
    return (value >> n) & 1u;
}

// The number whose bit n is the n-th listed bit.
constexpr u32 PackBits(std::initializer_list<u32> bits) {
    // The first listed bit lands in bit 0, so {1, 0, 1, 1} gives 1 + 4 + 8 = 13. Inputs must be 0
    // or 1, since a larger value would spill into its neighbours.
    u32 value = 0;
    u32 n = 0;
    for (const u32 bit : bits) {
        value |= bit << n++;
    }
    return value;
}

// Index of the element inside its micro tile (8 x 8 elements, times the thickness).
u32 PixelIndex(u32 micro_tile_mode, u32 num_bits, u32 thickness, u32 x, u32 y, u32 z) {
    // Only the low three bits of each coordinate count, so callers may pass whole surface
    // coordinates. With x = 3 and y = 1 the thin order sets bits 0, 1 and 2 and gives 7, while the
    // 8-bit display order sets bits 0, 1 and 4 and gives 19.
    const u32 x0 = Bit(x, 0), x1 = Bit(x, 1), x2 = Bit(x, 2);
    const u32 y0 = Bit(y, 0), y1 = Bit(y, 1), y2 = Bit(y, 2);
    const u32 z0 = Bit(z, 0), z1 = Bit(z, 1), z2 = Bit(z, 2);
    switch (MicroTileMode(micro_tile_mode)) {
    case MicroTileMode::Display:
        switch (num_bits) {
        case 8:
            return PackBits({x0, x1, x2, y1, y0, y2});
        case 16:
            return PackBits({x0, x1, x2, y0, y1, y2});
        case 32:
            return PackBits({x0, x1, y0, x2, y1, y2});
        case 64:
            return PackBits({x0, y0, x1, x2, y1, y2});
        case 128:
            return PackBits({y0, x0, x1, x2, y1, y2});
        default:
            // 96-bit elements have no display order of their own; the thin order keeps the 64
            // elements of a micro tile apart.
            return PackBits({x0, y0, x1, y1, x2, y2});
        }
    case MicroTileMode::Thin:
    case MicroTileMode::Depth:
        return PackBits({x0, y0, x1, y1, x2, y2});
    // Every remaining mode takes the thick order, which mixes two slice bits into the index: 64 x
    // 4 = 256 positions.
    default: {
        u32 index = 0;
        switch (num_bits) {
        case 8:
        case 16:
            index = PackBits({x0, y0, x1, y1, z0, z1, x2, y2});
            break;
        case 32:
            index = PackBits({x0, y0, x1, z0, y1, z1, x2, y2});
            break;
        default: // 64, 128, and 96 in the same order
            index = PackBits({x0, y0, z0, x1, y1, z1, x2, y2});
            break;
        }
        // The third slice bit goes on top as bit 8, giving 512 positions for eight slices. With a
        // smaller thickness it is dropped, so slice 4 repeats the in-tile order of slice 0.
        return thickness == 8 ? index | z2 << 8 : index;
    }
    }
}

u32 MicroTileBytes(const TilingParameters& params, u32 num_bits) {
    // The size covers all slices and samples of the tile: a thin single-sample tile of 32-bit
    // elements has 64 x 32 / 8 = 256 bytes, and 1024 with four samples.
    return MICRO_TILE_SIZE * MICRO_TILE_SIZE * params.micro_tile_thickness * num_bits *
           params.num_samples / 8;
}

// Byte offset of the element (and sample) inside its micro tile. Depth surfaces keep the samples
// of one element together; the others store one plane of elements per sample.
u32 ElementOffsetInMicroTile(const TilingParameters& params, u32 num_bits, u32 x, u32 y, u32 slice,
                             u32 sample) {
    const u32 index =
        PixelIndex(params.micro_tile_mode, num_bits, params.micro_tile_thickness, x, y, slice);
    if (params.micro_tile_mode == static_cast<u32>(MicroTileMode::Depth)) {
        // With 32-bit elements, four samples, index 5 and sample 2 this is (20 + 2) x 4 = byte 88.
        // Neighbouring elements are therefore 16 bytes apart within one sample.
        return (index * params.num_samples + sample) * num_bits / 8;
    }
    // The same index 5 and sample 2 without interleaving lie at 20 + 2 x 256 = byte 532, as each
    // sample plane takes a quarter of the 1024-byte tile.
    return index * num_bits / 8 + sample * (MicroTileBytes(params, num_bits) / params.num_samples);
}

u32 PipeCount(u32 pipe_config) {
    // Every configuration other than P2 counts as eight pipes; the address shifts and the macro
    // tile size both depend on this number.
    return pipe_config == static_cast<u32>(AmdGpu::PipeConfig::P2) ? 2 : 8;
}

bool IsThreeDimensional(u32 array_mode) {
    // Compares the numeric values of the enumerators, so the result depends on their order in the
    // enum.
    return array_mode >= static_cast<u32>(ArrayMode::Array3DTiledThin1) &&
           array_mode <= static_cast<u32>(ArrayMode::Array3DTiledXThick);
}

u32 PipeFromCoord(const TilingParameters& p, u32 pipes, u32 x, u32 y, u32 slice) {
    // Pipes change per micro tile, not per element. The bit names count from the element
    // coordinate: bit 0 of `tx` is bit 3 of `x`.
    const u32 tx = x / MICRO_TILE_SIZE;
    const u32 ty = y / MICRO_TILE_SIZE;
    const u32 x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
    const u32 y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
    u32 pipe = 0;
    switch (AmdGpu::PipeConfig(p.pipe_config)) {
    case AmdGpu::PipeConfig::P2:
        // Gives a checkerboard: micro tile (1, 0) is in pipe 1, and (1, 1) is back in pipe 0.
        pipe = x3 ^ y3;
        break;
    case AmdGpu::PipeConfig::P8_32x32_8x16:
        // Micro tile (2, 0) sets only `x4` and lands in pipe 1; tile (1, 0) sets only `x3`, which
        // feeds the second bit, and lands in pipe 2.
        pipe = PackBits({x4 ^ y3 ^ x5, x3 ^ y4, x5 ^ y5});
        break;
    case AmdGpu::PipeConfig::P8_32x32_16x16:
        pipe = PackBits({x3 ^ y3 ^ x4, x4 ^ y4, x5 ^ y5});
        break;
    default:
        break;
    }
    if (IsThreeDimensional(p.array_mode)) {
        // The step per thick slice is 3 for eight pipes. For two pipes the formula would give 0,
        // so the lower bound of 1 keeps the rotation going. Slice 3 of a thin eight-pipe surface
        // rotates by 9, which the mask turns into 1.
        const u32 rotation = std::max(1u, pipes / 2 - 1) * (slice / p.micro_tile_thickness);
        pipe ^= rotation & (pipes - 1);
    }
    return pipe;
}

u32 BankFromCoord(const TilingParameters& p, u32 pipes, u32 bank_swizzle, u32 x, u32 y, u32 slice,
                  u32 tile_split_slice) {
    // The bank holds over `bank_width` tiles in each pipe, so x is scaled down by both before its
    // bits are taken. The names match those in PipeFromCoord, but here they count from these
    // coarser units: with eight pipes and a bank width of 1, `x3` flips every 64 elements.
    const u32 tx = x / MICRO_TILE_SIZE / (p.bank_width * pipes);
    const u32 ty = y / MICRO_TILE_SIZE / p.bank_height;
    const u32 x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2), x6 = Bit(tx, 3);
    const u32 y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2), y6 = Bit(ty, 3);
    u32 bank = 0;
    switch (p.num_banks) {
    case 16:
        // For `tx` = 1 and `ty` = 1, `x3` sets bit 0 and `y3` sets bit 3, which gives bank 9. The
        // y bits enter in reverse order to the x bits.
        bank = PackBits({x3 ^ y6, x4 ^ y5 ^ y6, x5 ^ y4, x6 ^ y3});
        break;
    case 8:
        bank = PackBits({x3 ^ y5, x4 ^ y4 ^ y5, x5 ^ y3});
        break;
    case 4:
        bank = PackBits({x3 ^ y4, x4 ^ y3});
        break;
    case 2:
        bank = x3 ^ y3;
        break;
    default:
        break;
    }
    const u32 thick_slice = slice / p.micro_tile_thickness;
    u32 slice_rotation = 0;
    switch (ArrayMode(p.array_mode)) {
    case ArrayMode::Array2DTiledThin1:
    case ArrayMode::Array2DTiledThick:
    case ArrayMode::Array2DTiledXThick:
        // Sixteen banks step by 7 for each thick slice. With two banks the step is 0, so slices do
        // not rotate.
        slice_rotation = (p.num_banks / 2 - 1) * thick_slice;
        break;
    case ArrayMode::Array3DTiledThin1:
    case ArrayMode::Array3DTiledThick:
    case ArrayMode::Array3DTiledXThick:
        // Multiplies before dividing, so the bank moves on when the pipe rotation has wrapped.
        // With eight pipes, slice 2 gives 6 / 8 = 0 and slice 3 gives 9 / 8 = 1, just where the
        // pipe rotation passes 8.
        slice_rotation = std::max(1u, pipes / 2 - 1) * thick_slice / pipes;
        break;
    default:
        break;
    }
    u32 tile_split_rotation = 0;
    switch (ArrayMode(p.array_mode)) {
    case ArrayMode::Array2DTiledThin1:
    case ArrayMode::ArrayPrt2DTiledThin1:
    case ArrayMode::ArrayPrt3DTiledThin1:
    case ArrayMode::Array3DTiledThin1:
        // Pieces of a split micro tile go to different banks: with sixteen banks each further
        // piece adds 9.
        tile_split_rotation = (p.num_banks / 2 + 1) * tile_split_slice;
        break;
    default:
        break;
    }
    // Swizzle and slice rotation are added together before the exclusive or; the split rotation is
    // a separate exclusive or. Changing that grouping changes the carries and so the bank. The
    // mask keeps the result below `num_banks`, which has to be a power of two for it to work.
    return ((bank ^ (bank_swizzle + slice_rotation)) ^ tile_split_rotation) & (p.num_banks - 1);
}

// A tiled address before its pipe and bank bits are spliced in. Over the elements of one slice
// and sample, `total` is a sum of a part from x and a part from y, and `pipe` and `bank` are
// exclusive ors of such parts, which lets whole surfaces take addresses from row and column tables.
struct AddressParts {
    u64 total;
    u32 pipe;
    u32 bank;
};

// Computes `total` as an offset inside the share of a single pipe and bank; ComposeAddress later
// widens it to the full surface. `element_offset` comes in relative to the unsplit micro tile.
AddressParts MacroTiledParts(const TilingParameters& p, u32 bank_swizzle, u32 pitch, u32 height,
                             u32 x, u32 y, u32 slice, u32 element_offset, u32 micro_tile_bytes) {
    const u32 thickness = p.micro_tile_thickness;
    const u32 pipes = PipeCount(p.pipe_config);

    // A micro tile larger than the tile split spreads over several slices of the macro layout.
    // Tiles of 96-bit elements that the split does not divide stay whole.
    u32 slices_per_tile = 1;
    u32 tile_split_slice = 0;
    // With 2048-byte micro tiles and a split of 1024, each tile takes two layout slices, and
    // element offset 1500 becomes offset 476 in split slice 1. Thick tiles are not split here.
    if (micro_tile_bytes > p.tile_split_bytes && micro_tile_bytes % p.tile_split_bytes == 0 &&
        thickness == 1) {
        slices_per_tile = micro_tile_bytes / p.tile_split_bytes;
        // Must be taken before the next statement reduces `element_offset`, or every element would
        // appear to be in split slice 0.
        tile_split_slice = element_offset / p.tile_split_bytes;
        element_offset %= p.tile_split_bytes;
        micro_tile_bytes = p.tile_split_bytes;
    }

    // Both sizes are in elements. Bank width 1, bank height 2, eight pipes, sixteen banks and
    // aspect 2 give a macro tile of 128 x 128 elements.
    const u32 macro_pitch = MICRO_TILE_SIZE * p.bank_width * pipes * p.macro_tile_aspect;
    const u32 macro_height = MICRO_TILE_SIZE * p.bank_height * p.num_banks / p.macro_tile_aspect;
    // The division leaves what one pipe and bank hold of a macro tile. In that 128 x 128 case with
    // 256-byte micro tiles it is 256 x 16 x 16 / 128 = 512 bytes.
    const u64 macro_bytes = u64{micro_tile_bytes} * (macro_pitch / MICRO_TILE_SIZE) *
                            (macro_height / MICRO_TILE_SIZE) / (pipes * p.num_banks);
    // Pitch and height are expected to be whole multiples of the macro tile size. With a
    // remainder, the columns past the last whole macro tile would share offsets with the start of
    // the next macro row.
    const u64 macros_per_row = pitch / macro_pitch;
    const u64 macro_offset = (y / macro_height * macros_per_row + x / macro_pitch) * macro_bytes;
    const u64 slice_bytes = macros_per_row * (height / macro_height) * macro_bytes;
    // A split micro tile uses `slices_per_tile` layout slices in a row, so with two pieces surface
    // slice 3 begins at layout slice 6.
    const u64 slice_offset =
        slice_bytes * (tile_split_slice + slices_per_tile * u64{slice / thickness});
    // Numbers the micro tiles that share a pipe and bank within one macro tile. Tiles next to each
    // other in x differ in pipe, hence the division by `pipes`: with bank width 2, bank height 2
    // and eight pipes, element (64, 8) is in tile 2 + 1 = 3.
    const u64 tile_index = (y / MICRO_TILE_SIZE % p.bank_height) * p.bank_width +
                           (x / MICRO_TILE_SIZE / pipes) % p.bank_width;
    const u64 total = slice_offset + macro_offset + element_offset + tile_index * micro_tile_bytes;

    // Partially resident modes do not rotate pipes and banks between macro tiles.
    if (AmdGpu::IsPrt(ArrayMode(p.array_mode))) {
        // Done after `total` is complete, so that only the pipe and bank see the coordinates
        // reduced to one macro tile.
        x %= macro_pitch;
        y %= macro_height;
    }
    return {total, PipeFromCoord(p, pipes, x, y, slice),
            BankFromCoord(p, pipes, bank_swizzle, x, y, slice, tile_split_slice)};
}

AddressParts TiledAddressParts(const TilingParameters& params, u32 num_bits, u32 bank_swizzle,
                               u32 pitch, u32 height, u32 x, u32 y, u32 slice, u32 sample,
                               u32 element_byte) {
    const u32 element_offset =
        ElementOffsetInMicroTile(params, num_bits, x, y, slice, sample) + element_byte;
    const u32 micro_tile_bytes = MicroTileBytes(params, num_bits);
    if (!params.IsMacroTiled()) {
        const u32 thickness = params.micro_tile_thickness;
        // Size of one layer of micro tiles, which is `thickness` slices deep. The 64-bit first
        // factor keeps the product from overflowing on large surfaces.
        const u64 slice_bytes = u64{pitch} * height * thickness * num_bits * params.num_samples / 8;
        const u64 tile_index =
            u64{y / MICRO_TILE_SIZE} * (pitch / MICRO_TILE_SIZE) + x / MICRO_TILE_SIZE;
        // Tiles simply follow in row order. In a thin 32-bit single-sample surface of pitch 64,
        // element (9, 17) is in tile 2 x 8 + 1 = 17, which starts at 17 x 256 = 4352; the thin
        // order puts it 12 bytes further, at 4364. Pipe and bank stay 0 because ComposeAddress
        // ignores them here.
        return {slice / thickness * slice_bytes + tile_index * micro_tile_bytes + element_offset, 0,
                0};
    }
    return MacroTiledParts(params, bank_swizzle, pitch, height, x, y, slice, element_offset,
                           micro_tile_bytes);
}

// Splices the pipe and bank bits in above the pipe interleave (micro-tiled addresses have none).
u64 ComposeAddress(const TilingParameters& p, const AddressParts& parts) {
    if (!p.IsMacroTiled()) {
        return parts.total;
    }
    const u32 pipe_bits = std::countr_zero(PipeCount(p.pipe_config));
    // With eight pipes and sixteen banks the pipe starts at bit 8, the bank at bit 11 and the rest
    // of the total at bit 15. Total 0x123, pipe 5 and bank 9 give 0x23 | 0x500 | 0x4800 | 0x8000 =
    // 0xCD23. Pipe and bank must be within their counts, or their bits would overlap the field
    // above.
    return (parts.total & PIPE_INTERLEAVE_MASK) | u64{parts.pipe} << PIPE_INTERLEAVE_BITS |
           u64{parts.bank} << (PIPE_INTERLEAVE_BITS + pipe_bits) |
           (parts.total >> PIPE_INTERLEAVE_BITS)
               << (PIPE_INTERLEAVE_BITS + pipe_bits + p.num_bank_bits);
}

// Whether each micro tile's bytes (all its elements of one sample) follow its first element's
// address as they follow in the micro tile: always for micro-tiled surfaces; for macro-tiled ones
// when a micro tile fits in one pipe interleave and is not split.
bool MicroTilesStayWhole(const TilingParameters& params, u32 num_bits) {
    if (!params.IsMacroTiled()) {
        return true;
    }
    const u32 bytes = MicroTileBytes(params, num_bits);
    // A size that divides 256 also keeps each tile from crossing an interleave boundary: a second
    // 192-byte tile would run from 192 to 384 and be torn apart there. Thin single-sample tiles
    // pass up to 32 bits per element (256 bytes); at 64 bits they have 512 bytes and take the
    // element route.
    return bytes <= PIPE_INTERLEAVE_MASK + 1 && (PIPE_INTERLEAVE_MASK + 1) % bytes == 0 &&
           bytes <= params.tile_split_bytes;
}

template <bool TO_LINEAR>
void CopyBytes(std::span<const u8> src, std::span<u8> dst, u64 tiled_offset, u64 linear_offset,
               u32 bytes) {
    const u64 tiled_size = TO_LINEAR ? src.size() : dst.size();
    const u64 linear_size = TO_LINEAR ? dst.size() : src.size();
    // A unit that does not fit completely in both spans is skipped silently, leaving the
    // destination bytes as they were.
    if (tiled_offset + bytes > tiled_size || linear_offset + bytes > linear_size) {
        return;
    }
    if constexpr (TO_LINEAR) {
        std::memcpy(dst.data() + linear_offset, src.data() + tiled_offset, bytes);
    } else {
        std::memcpy(dst.data() + tiled_offset, src.data() + linear_offset, bytes);
    }
}

// One level, element by element (and 96-bit elements word by word).
template <bool TO_LINEAR>
void CopyLevelByElements(const TilingParameters& params, u32 num_bits, u32 bank_swizzle,
                         const MipInfo& mip, u32 slices, std::span<const u8> src,
                         std::span<u8> dst) {
    const u32 element_bytes = ElementBytes(num_bits);
    const u32 unit_bytes = TiledUnitBytes(num_bits);
    // `mip.offset` is the start of the level in both layouts. From here the linear side just runs
    // on in sample, slice, row, element order, and it advances even when CopyBytes skips a unit,
    // so later elements keep their places.
    u64 linear_offset = mip.offset;
    for (u32 sample = 0; sample < params.num_samples; ++sample) {
        for (u32 slice = 0; slice < slices; ++slice) {
            for (u32 y = 0; y < mip.height; ++y) {
                for (u32 x = 0; x < mip.pitch; ++x) {
                    // Each unit gets its own address because a 12-byte element can straddle an
                    // interleave boundary: the one at offset 252 ends at 264, and its second word
                    // belongs behind the pipe and bank bits of another address.
                    for (u32 part = 0; part < element_bytes;
                         part += unit_bytes, linear_offset += unit_bytes) {
                        const u64 tiled_offset =
                            mip.offset + TiledElementOffset(params, num_bits, bank_swizzle,
                                                            mip.pitch, mip.height, x, y, slice,
                                                            sample, part);
                        CopyBytes<TO_LINEAR>(src, dst, tiled_offset, linear_offset, unit_bytes);
                    }
                }
            }
        }
    }
}

// Each element's tiled distance from its micro tile's first element, rows in order.
using MicroTileDistances = std::array<u32, MICRO_TILE_SIZE * MICRO_TILE_SIZE>;

MicroTileDistances DistancesInMicroTile(const TilingParameters& params, u32 num_bits, u32 slice,
                                        u32 sample) {
    // Element (0, 0) has all x and y bits clear and so the lowest offset of its slice and sample;
    // the unsigned subtraction below cannot wrap.
    const u32 first = ElementOffsetInMicroTile(params, num_bits, 0, 0, slice, sample);
    MicroTileDistances distance{};
    for (u32 i = 0; i < distance.size(); ++i) {
        distance[i] = ElementOffsetInMicroTile(params, num_bits, i % MICRO_TILE_SIZE,
                                               i / MICRO_TILE_SIZE, slice, sample) -
                      first;
    }
    return distance;
}

// Where the tiles of one slice and sample lie: each tile's first-element address from a part per
// tile column and a part per tile row, both built once per plane.
class TileAddressTable {
public:
    // Keeps a reference to `params`, which must outlive the table. The pitch and height of the
    // level should be multiples of 8, as a partial tile column or row gets no entry.
    TileAddressTable(const TilingParameters& params, u32 num_bits, u32 bank_swizzle,
                     const MipInfo& mip, u32 slice, u32 sample)
        : params{params}, columns(mip.pitch / MICRO_TILE_SIZE), rows(mip.height / MICRO_TILE_SIZE) {
        const auto parts = [&](u32 x, u32 y) {
            return TiledAddressParts(params, num_bits, bank_swizzle, mip.pitch, mip.height, x, y,
                                     slice, sample, 0);
        };
        // The slice, sample and swizzle contributions are in every address. They are taken out of
        // the columns and left in the rows, so that TileAt counts them once.
        const AddressParts origin = parts(0, 0);
        for (u32 column = 0; column < columns.size(); ++column) {
            const AddressParts part = parts(column * MICRO_TILE_SIZE, 0);
            columns[column] = {part.total - origin.total, part.pipe ^ origin.pipe,
                               part.bank ^ origin.bank};
        }
        for (u32 row = 0; row < rows.size(); ++row) {
            rows[row] = parts(0, row * MICRO_TILE_SIZE);
        }
    }

    u64 TileAt(u32 column, u32 row) const {
        const AddressParts& x = columns[column];
        const AddressParts& y = rows[row];
        // Totals add and pipe and bank bits combine by exclusive or, matching how the address is
        // built; the splice has to come last because its shifted fields do not add up. Indices are
        // not checked.
        return ComposeAddress(params, {x.total + y.total, x.pipe ^ y.pipe, x.bank ^ y.bank});
    }

private:
    const TilingParameters& params;
    std::vector<AddressParts> columns;
    std::vector<AddressParts> rows;
};

// The elements of a micro tile as runs of `RUN` elements of one row that lie side by side in the
// tiled bytes too: each run's tiled distance from the tile's first element, rows in order.
template <u32 RUN>
struct MicroTileRuns {
    static constexpr u32 PER_ROW = MICRO_TILE_SIZE / RUN;
    std::array<u32, MICRO_TILE_SIZE * PER_ROW> distance;
};

// The longest run (8, 4, 2 or 1 elements) that every row of the tile splits into.
u32 LongestRun(const MicroTileDistances& distance,
               u32 element_bytes) {
    // Tries the longest run first. In the 32-bit display order x = 0 to 3 are adjacent but x = 4
    // is at index 8, so the answer is 4; in the thin order x = 2 is already at index 4, so it is
    // 2. Interleaved samples leave gaps between elements and give 1.
    for (u32 run = MICRO_TILE_SIZE; run > 1; run /= 2) {
        bool whole = true;
        for (u32 i = 0; i < distance.size() && whole; ++i) {
            whole = distance[i] == distance[i - i % run] + (i % run) * element_bytes;
        }
        if (whole) {
            return run;
        }
    }
    return 1;
}

template <bool TO_LINEAR, u32 ELEMENT_BYTES, u32 RUN>
void CopyTileRuns(const MicroTileRuns<RUN>& runs, const u8* src, u8* dst, u64 tile, u64 first_row,
                  u64 row_bytes) {
    // A compile-time size lets each memcpy become a few plain moves. Bounds are not checked here;
    // CopyLevelByMicroTiles tests the whole tile first.
    constexpr u32 RUN_BYTES = RUN * ELEMENT_BYTES;
    for (u32 y = 0; y < MICRO_TILE_SIZE; ++y) {
        const u64 linear_row = first_row + y * row_bytes;
        for (u32 k = 0; k < MicroTileRuns<RUN>::PER_ROW; ++k) {
            const u64 tiled = tile + runs.distance[y * MicroTileRuns<RUN>::PER_ROW + k];
            const u64 linear = linear_row + k * RUN_BYTES;
            if constexpr (TO_LINEAR) {
                std::memcpy(dst + linear, src + tiled, RUN_BYTES);
            } else {
                std::memcpy(dst + tiled, src + linear, RUN_BYTES);
            }
        }
    }
}

// Whether every run is 8 bytes and the run below it in the next row follows it directly in the
// tiled bytes (the thin orders of 32-bit elements): a 16-byte tiled load then holds the runs of two
// rows, and two such loads make one 16-byte linear store to each row.
template <u32 RUN>
bool RowsPair(const MicroTileRuns<RUN>& runs, u32 element_bytes) {
    constexpr u32 PER_ROW = MicroTileRuns<RUN>::PER_ROW;
    // An odd number of runs per row, as with 8-byte runs of 1-byte elements, leaves no right-hand
    // partner for the 16-byte linear store.
    if (RUN * element_bytes != 8 || PER_ROW % 2 != 0) {
        return false;
    }
    for (u32 y = 0; y < MICRO_TILE_SIZE; y += 2) {
        for (u32 k = 0; k < PER_ROW; ++k) {
            // In the thin 32-bit order, element (0, 1) has index 2 and so lies at byte 8, right
            // behind the run of elements (0, 0) and (1, 0).
            if (runs.distance[(y + 1) * PER_ROW + k] != runs.distance[y * PER_ROW + k] + 8) {
                return false;
            }
        }
    }
    return true;
}

// CopyTileRuns for runs that pair up across rows (RowsPair).
template <bool TO_LINEAR, u32 RUN>
void CopyTileRowPairs(const MicroTileRuns<RUN>& runs, const u8* src, u8* dst, u64 tile,
                      u64 first_row, u64 row_bytes) {
    constexpr u32 PER_ROW = MicroTileRuns<RUN>::PER_ROW;
    for (u32 y = 0; y < MICRO_TILE_SIZE; y += 2) {
        const u64 upper = first_row + y * row_bytes;
        const u64 lower = upper + row_bytes;
        for (u32 k = 0; k < PER_ROW; k += 2) {
            const u64 left = tile + runs.distance[y * PER_ROW + k];
            const u64 right = tile + runs.distance[y * PER_ROW + k + 1];
            const u64 column = k * 8;
            if constexpr (TO_LINEAR) {
                // In the thin 32-bit order `a` holds x = 0 to 1 of both rows and `b` holds x = 2
                // to 3. Joining the low halves gives x = 0 to 3 of the upper row, and the high
                // halves give the lower row. The unaligned forms are used since the offsets
                // promise no 16-byte alignment.
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + left));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + right));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + upper + column),
                                 _mm_unpacklo_epi64(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + lower + column),
                                 _mm_unpackhi_epi64(a, b));
            } else {
                // The same unpacking undoes itself: the low halves of the two rows form the left
                // tiled block and the high halves the right one.
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + upper + column));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + lower + column));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + left), _mm_unpacklo_epi64(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + right), _mm_unpackhi_epi64(a, b));
            }
        }
    }
}

// One level of whole micro tiles, micro tile by micro tile: the address of each tile's first
// element from the plane's tables, then the tile's rows run by run.
template <bool TO_LINEAR, u32 ELEMENT_BYTES, u32 RUN, bool ROW_PAIRS>
void CopyLevelByMicroTiles(const TilingParameters& params, u32 num_bits, u32 bank_swizzle,
                           const MipInfo& mip, u32 slices, std::span<const u8> src,
                           std::span<u8> dst) {
    constexpr u32 TILE_ELEMENTS = MICRO_TILE_SIZE * MICRO_TILE_SIZE;
    const u64 tiled_size = TO_LINEAR ? src.size() : dst.size();
    const u64 linear_size = TO_LINEAR ? dst.size() : src.size();
    const u64 row_bytes = u64{mip.pitch} * ELEMENT_BYTES;
    const u8* const tiled_data = TO_LINEAR ? src.data() : dst.data();
    MicroTileRuns<RUN> runs{};
    std::vector<u64> row_tiles(mip.pitch / MICRO_TILE_SIZE);
    const bool scattered = params.IsMacroTiled();
    for (u32 sample = 0; sample < params.num_samples; ++sample) {
        for (u32 slice = 0; slice < slices; ++slice) {
            const MicroTileDistances distance = DistancesInMicroTile(params, num_bits, slice, sample);
            for (u32 k = 0; k < runs.distance.size(); ++k) {
                // Element `k * RUN` begins run `k`, as the runs divide each row evenly. The
                // remaining elements of a run need no entry of their own.
                runs.distance[k] = distance[k * RUN];
            }
            // Bytes from a tile's first element to the end of its last one.
            const u64 tile_bytes =
                *std::max_element(distance.begin(), distance.end()) + ELEMENT_BYTES;
            const TileAddressTable addresses{params, num_bits, bank_swizzle, mip, slice, sample};
            // Linear planes are ordered by sample, then slice: with three slices, sample 1 and
            // slice 2 make plane 5.
            const u64 plane = mip.offset + (u64{sample} * slices + slice) * mip.height * row_bytes;
            for (u32 ty = 0; ty < mip.height; ty += MICRO_TILE_SIZE) {
                // The tiles of a macro-tiled row lie far apart in the tiled bytes: their addresses
                // first, each tile's bytes asked for as soon as it is known, then the copies.
                // Micro-tiled rows lie tile after tile, which the processor's own prefetch follows
                // better unaided.
                for (u32 column = 0; column < row_tiles.size(); ++column) {
                    const u64 tile = mip.offset + addresses.TileAt(column, ty / MICRO_TILE_SIZE);
                    row_tiles[column] = tile;
                    for (u64 line = 0; scattered && line < tile_bytes && tile + line < tiled_size;
                         line += CACHE_LINE) {
                        // The last argument tells the processor whether the line will be read (0)
                        // or written (1), which depends on which side is tiled. The loop stops at
                        // the end of the tiled span.
                        __builtin_prefetch(tiled_data + tile + line, TO_LINEAR ? 0 : 1);
                    }
                }
                for (u32 tx = 0; tx < mip.pitch; tx += MICRO_TILE_SIZE) {
                    const u64 tile = row_tiles[tx / MICRO_TILE_SIZE];
                    // With pitch 64 and 4-byte elements, the tile at `tx` = 16, `ty` = 8 starts at
                    // (8 x 64 + 16) x 4 = 2112 bytes into its plane.
                    const u64 first_row = plane + (u64{ty} * mip.pitch + tx) * ELEMENT_BYTES;
                    const u64 last_row = first_row + (MICRO_TILE_SIZE - 1) * row_bytes;
                    // One test per tile stands in for a test per run, so the copy routines called
                    // below depend on it. It covers the furthest tiled byte and the end of the
                    // eighth linear row.
                    if (tile + tile_bytes <= tiled_size &&
                        last_row + MICRO_TILE_SIZE * ELEMENT_BYTES <= linear_size) {
                        if constexpr (ROW_PAIRS) {
                            CopyTileRowPairs<TO_LINEAR, RUN>(runs, src.data(), dst.data(), tile,
                                                             first_row, row_bytes);
                        } else {
                            CopyTileRuns<TO_LINEAR, ELEMENT_BYTES, RUN>(
                                runs, src.data(), dst.data(), tile, first_row, row_bytes);
                        }
                        continue;
                    }
                    // Tiles that leave either span are copied only where they lie within them.
                    for (u32 i = 0; i < TILE_ELEMENTS; ++i) {
                        CopyBytes<TO_LINEAR>(src, dst, tile + distance[i],
                                             first_row + (i / MICRO_TILE_SIZE) * row_bytes +
                                                 (i % MICRO_TILE_SIZE) * ELEMENT_BYTES,
                                             ELEMENT_BYTES);
                    }
                }
            }
        }
    }
}

// The run length of a level's micro tiles; every slice and sample shares the order of the first.
u32 LevelRun(const TilingParameters& params, u32 num_bits, u32 slices) {
    const u32 element_bytes = ElementBytes(num_bits);
    u32 run = MICRO_TILE_SIZE;
    for (u32 sample = 0; sample < params.num_samples; ++sample) {
        // The order inside a tile repeats after `micro_tile_thickness` slices, so checking further
        // ones adds nothing. The minimum is valid for all of them, because a run of 8 also splits
        // into runs of 4 or 2. With no slices the result stays 8, and the copy loops then do
        // nothing.
        for (u32 slice = 0; slice < std::min(slices, params.micro_tile_thickness); ++slice) {
            run = std::min(run, LongestRun(DistancesInMicroTile(params, num_bits, slice, sample),
                                           element_bytes));
        }
    }
    return run;
}

// Whether the runs of `RUN` elements of every slice and sample of a level pair up across rows.
template <u32 RUN>
bool LevelRowsPair(const TilingParameters& params, u32 num_bits, u32 slices) {
    for (u32 sample = 0; sample < params.num_samples; ++sample) {
        for (u32 slice = 0; slice < std::min(slices, params.micro_tile_thickness); ++slice) {
            const MicroTileDistances distance = DistancesInMicroTile(params, num_bits, slice, sample);
            MicroTileRuns<RUN> runs{};
            for (u32 k = 0; k < runs.distance.size(); ++k) {
                runs.distance[k] = distance[k * RUN];
            }
            // One slice or sample that does not pair rules out the paired copy for the entire
            // level, since the choice is made once as a template argument.
            if (!RowsPair(runs, ElementBytes(num_bits))) {
                return false;
            }
        }
    }
    return true;
}

template <bool TO_LINEAR>
void CopySurface(const TilingParameters& params, u32 num_bits, const TilingInfo& info,
                 std::span<const u8> src, std::span<u8> dst) {
    const u32 element_bytes = ElementBytes(num_bits);
    for (u32 level = 0; level < std::min(info.num_mips, TilingInfo::MAX_MIPS); ++level) {
        const MipInfo& mip = info.mips[level];
        const u64 plane = u64{mip.pitch} * mip.height;
        // An empty level is skipped; its zero plane size would otherwise be the divisor below.
        if (plane == 0) {
            continue;
        }
        // The slice count comes from the level's byte size: 65536 bytes at 64 x 64 single-sample
        // elements of 4 bytes are 4 slices. Slices added by padding are therefore copied too, and
        // a remainder short of a full slice is dropped.
        const u32 slices =
            static_cast<u32>(mip.size / element_bytes / (plane * params.num_samples));
        const bool whole_tiles = mip.pitch % MICRO_TILE_SIZE == 0 &&
                                 mip.height % MICRO_TILE_SIZE == 0 &&
                                 MicroTilesStayWhole(params, num_bits);
        // Turns the run length found at run time into a template argument, so the inner copies
        // work with constant sizes.
        const auto by_tiles = [&]<u32 BYTES>() {
            const auto with_run = [&]<u32 RUN>() {
                // Keeps the paired copy from being instantiated for other run widths, as its SSE2
                // moves assume 8-byte runs.
                if constexpr (BYTES * RUN == 8) {
                    if (LevelRowsPair<RUN>(params, num_bits, slices)) {
                        CopyLevelByMicroTiles<TO_LINEAR, BYTES, RUN, true>(
                            params, num_bits, info.bank_swizzle, mip, slices, src, dst);
                        return;
                    }
                }
                CopyLevelByMicroTiles<TO_LINEAR, BYTES, RUN, false>(
                    params, num_bits, info.bank_swizzle, mip, slices, src, dst);
            };
            switch (LevelRun(params, num_bits, slices)) {
            case 8:
                with_run.template operator()<8>();
                break;
            case 4:
                with_run.template operator()<4>();
                break;
            case 2:
                with_run.template operator()<2>();
                break;
            default:
                with_run.template operator()<1>();
                break;
            }
        };
        // The element route needs no alignment of pitch or height and computes an address for each
        // unit, at a higher cost per element.
        if (!whole_tiles) {
            CopyLevelByElements<TO_LINEAR>(params, num_bits, info.bank_swizzle, mip, slices, src,
                                           dst);
            continue;
        }
        switch (element_bytes) {
        case 1:
            by_tiles.template operator()<1>();
            break;
        case 2:
            by_tiles.template operator()<2>();
            break;
        case 4:
            by_tiles.template operator()<4>();
            break;
        case 8:
            by_tiles.template operator()<8>();
            break;
        // Reached for micro-tiled levels only: a 96-bit micro tile has at least 768 bytes, so
        // macro-tiled ones fail the 256-byte test and go element by element.
        case 12:
            by_tiles.template operator()<12>();
            break;
        default:
            by_tiles.template operator()<16>();
            break;
        }
    }
}

// Every pass of the whole surface; each pass's level offsets count from its first level.
template <bool TO_LINEAR>
void CopyImage(const ImageInfo& info, std::span<const u8> src, std::span<u8> dst) {
    // The plan of an image that is not tiled is empty, so nothing is copied for it and the
    // destination stays untouched.
    for (const TilingPass& pass : PlanTiling(info, info.resources.levels)) {
        const TilingParameters params =
            MakeTilingParameters(pass.tile_mode, info.num_bits, info.num_fragments, !TO_LINEAR);
        // `subspan` must not start beyond the end of its span. Clamping gives an empty span for a
        // buffer shorter than the pass offset, and the bounds tests further down then skip every
        // copy.
        CopySurface<TO_LINEAR>(params, info.num_bits, pass.info,
                               src.subspan(std::min<u64>(pass.offset, src.size())),
                               dst.subspan(std::min<u64>(pass.offset, dst.size())));
    }
}

} // namespace

TilingParameters MakeTilingParameters(AmdGpu::TileMode tile_mode, u32 num_bits, u32 num_samples,
                                      bool is_tiler) {
    const ArrayMode array_mode = AmdGpu::GetArrayMode(tile_mode);
    const MicroTileMode micro_mode = AmdGpu::GetMicroTileMode(tile_mode);
    TilingParameters params{};
    params.num_samples = num_samples;
    params.micro_tile_mode = static_cast<u32>(micro_mode);
    params.micro_tile_thickness = AmdGpu::GetMicroTileThickness(array_mode);
    params.is_tiler = is_tiler ? 1 : 0;
    params.array_mode = static_cast<u32>(array_mode);
    // Micro-tiled parameters leave the pipe, bank and split fields at zero. Several of them serve
    // as divisors, so address code has to test for macro tiling before it uses them.
    if (!AmdGpu::IsMacroTiled(array_mode)) {
        return params;
    }
    const AmdGpu::MacroTileMode macro_mode =
        AmdGpu::CalculateMacrotileMode(tile_mode, num_bits, num_samples);
    params.pipe_config = static_cast<u32>(AmdGpu::GetPipeConfig(tile_mode));
    params.bank_width = AmdGpu::GetBankWidth(macro_mode);
    params.bank_height = AmdGpu::GetBankHeight(macro_mode);
    params.num_banks = AmdGpu::GetNumBanks(macro_mode);
    // Exact because bank counts are powers of two: 16 gives 4 bits, the width of the bank field in
    // ComposeAddress.
    params.num_bank_bits = std::countr_zero(params.num_banks);
    params.tile_split_bytes = AmdGpu::CalculateTileSplit(tile_mode, array_mode, micro_mode, num_bits);
    params.macro_tile_aspect = AmdGpu::GetMacrotileAspect(macro_mode);
    return params;
}

AmdGpu::TileMode MicroTiledModeOf(AmdGpu::TileMode tile_mode) {
    if (!AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(tile_mode))) {
        return tile_mode;
    }
    // The micro tile kind is kept so that a surface changes its macro layout but not its kind of
    // element order when its smaller levels turn micro-tiled. Modes that are already micro-tiled
    // have returned unchanged above.
    switch (AmdGpu::GetMicroTileMode(tile_mode)) {
    case MicroTileMode::Display:
        return AmdGpu::TileMode::Display1DThin;
    case MicroTileMode::Thin:
        return AmdGpu::TileMode::Thin1DThin;
    case MicroTileMode::Depth:
        return AmdGpu::TileMode::Depth1DThin;
    case MicroTileMode::Thick:
        return AmdGpu::TileMode::Thick1DThick;
    default:
        UNREACHABLE_MSG("No micro-tiled mode for tile mode {}", static_cast<u32>(tile_mode));
    }
}

// The result counts from the start of the level, so callers add the level's offset themselves, as
// CopyLevelByElements does.
u64 TiledElementOffset(const TilingParameters& params, u32 num_bits, u32 bank_swizzle, u32 pitch,
                       u32 height, u32 x, u32 y, u32 slice, u32 sample, u32 element_byte) {
    return ComposeAddress(params, TiledAddressParts(params, num_bits, bank_swizzle, pitch, height, x,
                                                    y, slice, sample, element_byte));
}

TilingPlan PlanTiling(const ImageInfo& info, u32 num_levels) {
    if (!info.props.is_tiled) {
        return {};
    }
    // The limit protects both arrays: the image's own levels on the reading side and the fixed
    // number of mips in a pass on the writing side.
    num_levels = std::min({num_levels, info.resources.levels, TilingInfo::MAX_MIPS});
    const u32 macro_levels = std::min(info.MacroTiledLevels(), num_levels);
    const auto make_pass = [&info](AmdGpu::TileMode tile_mode, u32 first, u32 count) {
        TilingPass pass;
        pass.tile_mode = tile_mode;
        pass.offset = info.mips_layout[first].offset;
        pass.info.bank_swizzle = info.bank_swizzle;
        pass.info.num_slices = info.props.is_volume ? info.size.depth : info.resources.layers;
        pass.info.num_mips = count;
        for (u32 level = 0; level < count; ++level) {
            MipInfo mip = info.mips_layout[first + level];
            // Works on a copy, leaving the image's layout as it is. If level 2 is the first of its
            // pass and starts at 81920, the pass offset is 81920 and the level's own offset
            // becomes 0.
            mip.offset -= pass.offset;
            if (info.props.is_block) {
                // Compressed formats are tiled with one block of 4 x 4 texels as the element. The
                // division rounds up, so a pitch of 10 texels becomes 3 blocks, and the lower
                // bound keeps at least one block.
                mip.pitch = std::max((mip.pitch + 3) / 4, 1u);
                mip.height = std::max((mip.height + 3) / 4, 1u);
            }
            pass.size += mip.size;
            pass.info.mips[level] = mip;
        }
        return pass;
    };
    TilingPlan plan;
    // A pass is added only when it has levels, so the plan holds zero, one or two passes, with
    // macro-tiled levels first.
    if (macro_levels > 0) {
        plan.push_back(make_pass(info.tile_mode, 0, macro_levels));
    }
    if (num_levels > macro_levels) {
        plan.push_back(
            make_pass(MicroTiledModeOf(info.tile_mode), macro_levels, num_levels - macro_levels));
    }
    return plan;
}

void DetileImageCpu(const ImageInfo& info, std::span<const u8> tiled, std::span<u8> linear) {
    CopyImage<true>(info, tiled, linear);
}

void TileImageCpu(const ImageInfo& info, std::span<const u8> linear, std::span<u8> tiled) {
    CopyImage<false>(info, linear, tiled);
}

// Takes parameters and level layout from the caller instead of planning them; the level offsets
// count from the start of both spans.
void DetileSurface(const TilingParameters& params, u32 num_bits, const TilingInfo& info,
                   std::span<const u8> tiled, std::span<u8> linear) {
    CopySurface<true>(params, num_bits, info, tiled, linear);
}

// The inverse of DetileSurface. Tiled bytes that correspond to no element, such as gaps between
// levels, are not written.
void TileSurface(const TilingParameters& params, u32 num_bits, const TilingInfo& info,
                 std::span<const u8> linear, std::span<u8> tiled) {
    CopySurface<false>(params, num_bits, info, linear, tiled);
}

} // namespace VideoCore
