// Tiles (IS_TILER) or detiles one surface: one invocation per element, in linear order. The
// linear form holds every level at its tiled offset, as NUM_SAMPLES planes (sample 0 first) of
// slices x height rows of pitch elements. Built once per element size (BITS) for micro-tiled and
// for macro-tiled surfaces (MACRO_TILED); the tiling parameters are specialisation constants and
// the level layout comes in the TilingInfo block.
#version 460

#if BITS == 8
#extension GL_EXT_shader_8bit_storage : require
#define UNIT uint8_t
#elif BITS == 16
#extension GL_EXT_shader_16bit_storage : require
#define UNIT uint16_t
#elif BITS == 32 || BITS == 96
#define UNIT uint
#elif BITS == 64
#define UNIT uvec2
#elif BITS == 128
#define UNIT uvec4
#endif

// A 96-bit element moves as three 32-bit words: a pipe interleave may fall inside it.
#if BITS == 96
#define UNITS_PER_ELEMENT 3u
#define UNIT_BYTES 4u
#else
#define UNITS_PER_ELEMENT 1u
#define UNIT_BYTES (BITS / 8u)
#endif
#define ELEMENT_BYTES (BITS / 8u)

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 0;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#if MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 12;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 16;
layout(constant_id = 9) const uint NUM_BANK_BITS = 4;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 512;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 2;
#endif

layout(std430, set = 0, binding = 0) buffer InputBuf {
    UNIT tiled_data[];
};

layout(std430, set = 0, binding = 1) buffer OutputBuf {
    UNIT linear_data[];
};

struct MipInfo {
    uint size;
    uint pitch;
    uint height;
    uint offset;
};

// The parameter block: bank_swizzle, num_slices and num_mips, then 16 MipInfo entries from byte
// 12 without padding (268 bytes). Standard uniform layout cannot place an array at byte 12, so
// the block is read word by word.
layout(std140, set = 0, binding = 2) uniform TilingInfo {
    uvec4 head[16]; // words 0 to 63
    uvec3 tail;     // words 64 to 66
} info;

uint InfoWord(uint n) {
    return n < 64u ? info.head[n >> 2][n & 3u] : info.tail[n - 64u];
}

uint BankSwizzle() {
    return InfoWord(0);
}

uint NumMips() {
    return InfoWord(2);
}

MipInfo Mip(uint level) {
    const uint base = 3u + level * 4u;
    return MipInfo(InfoWord(base), InfoWord(base + 1u), InfoWord(base + 2u), InfoWord(base + 3u));
}

const uint MICRO_TILE_DISPLAY = 0;
const uint MICRO_TILE_THIN = 1;
const uint MICRO_TILE_DEPTH = 2;

uint Bit(uint value, uint n) {
    return (value >> n) & 1u;
}

// Index of the element inside its 8x8 micro tile (times the thickness for thick modes).
uint ComputePixelIndexWithinMicroTile(uint x, uint y, uint z) {
    const uint x0 = Bit(x, 0), x1 = Bit(x, 1), x2 = Bit(x, 2);
    const uint y0 = Bit(y, 0), y1 = Bit(y, 1), y2 = Bit(y, 2);
    const uint z0 = Bit(z, 0), z1 = Bit(z, 1), z2 = Bit(z, 2);
    if (MICRO_TILE_MODE == MICRO_TILE_DISPLAY && BITS != 96) {
        switch (BITS) {
        case 8:
            return x0 | x1 << 1 | x2 << 2 | y1 << 3 | y0 << 4 | y2 << 5;
        case 16:
            return x0 | x1 << 1 | x2 << 2 | y0 << 3 | y1 << 4 | y2 << 5;
        case 32:
            return x0 | x1 << 1 | y0 << 2 | x2 << 3 | y1 << 4 | y2 << 5;
        case 64:
            return x0 | y0 << 1 | x1 << 2 | x2 << 3 | y1 << 4 | y2 << 5;
        default:
            return y0 | x0 << 1 | x1 << 2 | x2 << 3 | y1 << 4 | y2 << 5;
        }
    }
    if (MICRO_TILE_MODE <= MICRO_TILE_DEPTH) {
        // Thin and depth orders; 96-bit display tiles take the thin order too.
        return x0 | y0 << 1 | x1 << 2 | y1 << 3 | x2 << 4 | y2 << 5;
    }
    uint index;
    if (BITS == 8 || BITS == 16) {
        index = x0 | y0 << 1 | x1 << 2 | y1 << 3 | z0 << 4 | z1 << 5 | x2 << 6 | y2 << 7;
    } else if (BITS == 32) {
        index = x0 | y0 << 1 | x1 << 2 | z0 << 3 | y1 << 4 | z1 << 5 | x2 << 6 | y2 << 7;
    } else {
        index = x0 | y0 << 1 | z0 << 2 | x1 << 3 | y1 << 4 | z1 << 5 | x2 << 6 | y2 << 7;
    }
    if (MICRO_TILE_THICKNESS == 8) {
        index |= z2 << 8;
    }
    return index;
}

// Bytes of one micro tile, all samples.
uint MicroTileBytes() {
    return 64u * MICRO_TILE_THICKNESS * ELEMENT_BYTES * NUM_SAMPLES;
}

// Byte offset of the element (and sample) inside its micro tile.
uint ElementOffsetInMicroTile(uint x, uint y, uint slice, uint sample_index) {
    const uint index = ComputePixelIndexWithinMicroTile(x, y, slice);
    if (MICRO_TILE_MODE == MICRO_TILE_DEPTH) {
        return (index * NUM_SAMPLES + sample_index) * ELEMENT_BYTES;
    }
    return index * ELEMENT_BYTES + sample_index * (MicroTileBytes() / NUM_SAMPLES);
}

#if !MACRO_TILED

uint ComputeSurfaceAddrFromCoordMicroTiled(uint x, uint y, uint slice, uint sample_index, uint pitch,
                                           uint height, uint element_byte) {
    const uint slice_bytes = pitch * height * MICRO_TILE_THICKNESS * ELEMENT_BYTES * NUM_SAMPLES;
    const uint tile_index = (y / 8u) * (pitch / 8u) + x / 8u;
    return (slice / MICRO_TILE_THICKNESS) * slice_bytes + tile_index * MicroTileBytes() +
           ElementOffsetInMicroTile(x, y, slice, sample_index) + element_byte;
}

#else

const uint NUM_PIPES = PIPE_CONFIG == 0 ? 2u : 8u;
const uint NUM_PIPE_BITS = PIPE_CONFIG == 0 ? 1u : 3u;

bool IsThreeDimensional() {
    return ARRAY_MODE >= 12 && ARRAY_MODE <= 14;
}

uint ComputePipeFromCoord(uint x, uint y, uint slice) {
    const uint tx = x / 8u, ty = y / 8u;
    const uint x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
    const uint y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
    uint pipe = 0;
    if (PIPE_CONFIG == 0) {
        pipe = x3 ^ y3;
    } else if (PIPE_CONFIG == 10) {
        pipe = (x4 ^ y3 ^ x5) | (x3 ^ y4) << 1 | (x5 ^ y5) << 2;
    } else if (PIPE_CONFIG == 12) {
        pipe = (x3 ^ y3 ^ x4) | (x4 ^ y4) << 1 | (x5 ^ y5) << 2;
    }
    if (IsThreeDimensional()) {
        pipe ^= (max(1u, NUM_PIPES / 2u - 1u) * (slice / MICRO_TILE_THICKNESS)) & (NUM_PIPES - 1u);
    }
    return pipe;
}

uint ComputeBankFromCoord(uint x, uint y, uint slice, uint tile_split_slice) {
    const uint tx = (x / 8u) / (BANK_WIDTH * NUM_PIPES);
    const uint ty = (y / 8u) / BANK_HEIGHT;
    const uint x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2), x6 = Bit(tx, 3);
    const uint y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2), y6 = Bit(ty, 3);
    uint bank = 0;
    if (NUM_BANKS == 16) {
        bank = (x3 ^ y6) | (x4 ^ y5 ^ y6) << 1 | (x5 ^ y4) << 2 | (x6 ^ y3) << 3;
    } else if (NUM_BANKS == 8) {
        bank = (x3 ^ y5) | (x4 ^ y4 ^ y5) << 1 | (x5 ^ y3) << 2;
    } else if (NUM_BANKS == 4) {
        bank = (x3 ^ y4) | (x4 ^ y3) << 1;
    } else if (NUM_BANKS == 2) {
        bank = x3 ^ y3;
    }
    const uint thick_slice = slice / MICRO_TILE_THICKNESS;
    uint slice_rotation = 0;
    if (ARRAY_MODE == 4 || ARRAY_MODE == 7 || ARRAY_MODE == 8) {
        slice_rotation = (NUM_BANKS / 2u - 1u) * thick_slice;
    } else if (IsThreeDimensional()) {
        slice_rotation = max(1u, NUM_PIPES / 2u - 1u) * thick_slice / NUM_PIPES;
    }
    uint tile_split_rotation = 0;
    if (ARRAY_MODE == 4 || ARRAY_MODE == 6 || ARRAY_MODE == 11 || ARRAY_MODE == 12) {
        tile_split_rotation = (NUM_BANKS / 2u + 1u) * tile_split_slice;
    }
    return ((bank ^ (BankSwizzle() + slice_rotation)) ^ tile_split_rotation) & (NUM_BANKS - 1u);
}

uint ComputeSurfaceAddrFromCoordMacroTiled(uint x, uint y, uint slice, uint sample_index, uint pitch,
                                           uint height, uint element_byte) {
    uint element_offset = ElementOffsetInMicroTile(x, y, slice, sample_index) + element_byte;
    uint micro_tile_bytes = MicroTileBytes();

    // A micro tile larger than the tile split spreads over several slices; 96-bit tiles that the
    // split does not divide stay whole.
    uint slices_per_tile = 1;
    uint tile_split_slice = 0;
    if (micro_tile_bytes > TILE_SPLIT_BYTES && micro_tile_bytes % TILE_SPLIT_BYTES == 0 &&
        MICRO_TILE_THICKNESS == 1) {
        slices_per_tile = micro_tile_bytes / TILE_SPLIT_BYTES;
        tile_split_slice = element_offset / TILE_SPLIT_BYTES;
        element_offset %= TILE_SPLIT_BYTES;
        micro_tile_bytes = TILE_SPLIT_BYTES;
    }

    const uint macro_pitch = 8u * BANK_WIDTH * NUM_PIPES * MACRO_TILE_ASPECT;
    const uint macro_height = 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_bytes = micro_tile_bytes * BANK_WIDTH * BANK_HEIGHT;
    const uint macros_per_row = pitch / macro_pitch;
    const uint macro_offset = ((y / macro_height) * macros_per_row + x / macro_pitch) * macro_bytes;
    const uint slice_bytes = macros_per_row * (height / macro_height) * macro_bytes;
    const uint slice_offset =
        slice_bytes * (tile_split_slice + slices_per_tile * (slice / MICRO_TILE_THICKNESS));
    const uint tile_index =
        ((y / 8u) % BANK_HEIGHT) * BANK_WIDTH + ((x / 8u) / NUM_PIPES) % BANK_WIDTH;
    const uint total = slice_offset + macro_offset + element_offset + tile_index * micro_tile_bytes;

    // Partially resident modes do not rotate pipes and banks between macro tiles.
    if (ARRAY_MODE == 5 || ARRAY_MODE == 6 || ARRAY_MODE == 9 || ARRAY_MODE == 10 ||
        ARRAY_MODE == 11 || ARRAY_MODE == 15) {
        x %= macro_pitch;
        y %= macro_height;
    }
    const uint pipe = ComputePipeFromCoord(x, y, slice);
    const uint bank = ComputeBankFromCoord(x, y, slice, tile_split_slice);
    return (total & 255u) | pipe << 8 | bank << (8u + NUM_PIPE_BITS) |
           (total >> 8) << (8u + NUM_PIPE_BITS + NUM_BANK_BITS);
}

#endif

uint SurfaceAddress(uint x, uint y, uint slice, uint sample_index, uint pitch, uint height,
                    uint element_byte) {
#if MACRO_TILED
    return ComputeSurfaceAddrFromCoordMacroTiled(x, y, slice, sample_index, pitch, height, element_byte);
#else
    return ComputeSurfaceAddrFromCoordMicroTiled(x, y, slice, sample_index, pitch, height, element_byte);
#endif
}

uint ElementsOf(uint level) {
    return Mip(level).size / ELEMENT_BYTES;
}

void main() {
    // Dispatches wider than the device's group-count limit continue in y.
    const uint element = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 64u;
    uint t = element;
    uint level = 0;
    const uint num_mips = min(NumMips(), 16u);
    while (level < num_mips && t >= ElementsOf(level)) {
        t -= ElementsOf(level);
        ++level;
    }
    if (level >= num_mips) {
        return;
    }
    const MipInfo mip = Mip(level);
    const uint plane = mip.pitch * mip.height;
    const uint x = t % mip.pitch;
    const uint y = (t / mip.pitch) % mip.height;
    const uint layer = t / plane;
    const uint slices = ElementsOf(level) / (plane * NUM_SAMPLES);
    const uint sample_index = layer / slices;
    const uint slice = layer % slices;

    for (uint part = 0; part < UNITS_PER_ELEMENT; ++part) {
        const uint tiled_offset =
            mip.offset + SurfaceAddress(x, y, slice, sample_index, mip.pitch, mip.height, part * UNIT_BYTES);
        const uint tiled_index = tiled_offset / UNIT_BYTES;
        const uint linear_index = element * UNITS_PER_ELEMENT + part;
        if (tiled_index >= tiled_data.length() || linear_index >= linear_data.length()) {
            continue;
        }
        if (IS_TILER != 0) {
            tiled_data[tiled_index] = linear_data[linear_index];
        } else {
            linear_data[linear_index] = tiled_data[tiled_index];
        }
    }
}
