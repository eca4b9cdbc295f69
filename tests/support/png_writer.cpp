/*
 * Builds PNG files in memory as a byte vector that grows chunk by chunk, and writes byte vectors
 * to disk. Still and animated files share the same path: signature and header chunks first, then
 * rows that are checked, filtered and compressed, then the end chunk. Padding works on a finished
 * file by slipping one more chunk in front of the end chunk. Sizes that do not fit throw
 * std::invalid_argument before any chunk is made from them.
 */
#include "tests/support/png_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace orvex::test {

namespace {

constexpr u8 Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t ChunkOverhead = 12;  // length, type, CRC

// Most significant byte first, as PNG stores integers: 0x01020304 is appended as 01 02 03 04.
void Put32(std::vector<u8>& out, u32 value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<u8>(value >> shift));
    }
}

void Put16(std::vector<u8>& out, u16 value) {
    out.push_back(static_cast<u8>(value >> 8));
    out.push_back(static_cast<u8>(value));
}

// `type` is four letters and a NUL, which is not written. The CRC covers the type and the data but
// not the length, hence the position noted after the length. A chunk without data takes 12 bytes.
void PutChunk(std::vector<u8>& out, const char type[5], const std::vector<u8>& data) {
    Put32(out, static_cast<u32>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    Put32(out, static_cast<u32>(crc));
}

u32 SamplesPerPixel(PngColour colour) {
    switch (colour) {
    case PngColour::Grey:
    case PngColour::Palette:
        return 1;
    case PngColour::GreyAlpha:
        return 2;
    case PngColour::Rgb:
        return 3;
    case PngColour::Rgba:
        return 4;
    }
    // Reached only by a value outside the enumeration; the row size is then 0 and only empty rows
    // pass the size check.
    return 0;
}

// The picture's rows, each after its filter byte (none), compressed.
std::vector<u8> CompressedRows(const PngPicture& picture) {
    // Bytes per row without the filter byte: 3 RGB pixels at 16 bits are 3 * 3 * 16 / 8 = 18.
    // Widening the width first keeps the product out of 32-bit arithmetic.
    const size_t row_bytes = static_cast<size_t>(picture.width) * SamplesPerPixel(picture.colour) * picture.depth / 8;
    if (picture.rows.size() != row_bytes * picture.height) {
        throw std::invalid_argument("PNG rows do not match the picture's size");
    }
    std::vector<u8> filtered;
    filtered.reserve((row_bytes + 1) * picture.height);
    for (u32 y = 0; y < picture.height; ++y) {
        filtered.push_back(0);
        const u8* row = picture.rows.data() + y * row_bytes;
        filtered.insert(filtered.end(), row, row + row_bytes);
    }
    // `size` goes in as the buffer's capacity and comes back as the compressed length.
    // compressBound covers the worst case, so the output cannot run out of room. Level 1 favours
    // speed over size.
    uLongf size = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<u8> compressed(size);
    if (compress2(compressed.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 1) != Z_OK) {
        throw std::runtime_error("zlib refused the rows");
    }
    compressed.resize(size);
    return compressed;
}

void PutHeader(std::vector<u8>& out, const PngPicture& picture) {
    out.insert(out.end(), Signature, Signature + sizeof Signature);
    std::vector<u8> header;
    Put32(header, picture.width);
    Put32(header, picture.height);
    header.push_back(picture.depth);
    header.push_back(static_cast<u8>(picture.colour));
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filters, no interlace
    PutChunk(out, "IHDR", header);
    // The format wants the palette before its transparency, and both before the first image data,
    // so they belong to the header.
    if (picture.colour == PngColour::Palette) {
        PutChunk(out, "PLTE", picture.palette);
        if (!picture.transparency.empty()) {
            PutChunk(out, "tRNS", picture.transparency);
        }
    }
}

// The control data names the frame's own size at offset 0, 0, so a frame must not be larger than
// the picture in the header.
std::vector<u8> FrameControl(u32 sequence, const PngPicture& frame) {
    std::vector<u8> control;
    Put32(control, sequence);
    Put32(control, frame.width);
    Put32(control, frame.height);
    Put32(control, 0);   // x offset
    Put32(control, 0);   // y offset
    Put16(control, 1);   // delay 1/10 s
    Put16(control, 10);
    control.push_back(0);  // dispose: none
    control.push_back(0);  // blend: source
    return control;
}

} // namespace

std::vector<u8> WritePng(const PngPicture& picture) {
    std::vector<u8> out;
    PutHeader(out, picture);
    PutChunk(out, "IDAT", CompressedRows(picture));
    PutChunk(out, "IEND", {});
    return out;
}

std::vector<u8> WriteAnimatedPng(const std::vector<PngPicture>& frames) {
    std::vector<u8> out;
    // The header takes its size, depth, colour type and palette from the first frame and they hold
    // for the whole file, so later frames must share the colour format and palette. An empty list
    // throws std::out_of_range here.
    PutHeader(out, frames.at(0));
    std::vector<u8> animation;
    Put32(animation, static_cast<u32>(frames.size()));
    Put32(animation, 0);  // plays for ever
    PutChunk(out, "acTL", animation);
    // One counter runs through both fcTL and fdAT chunks. Three frames give fcTL 0, IDAT, fcTL 1,
    // fdAT 2, fcTL 3, fdAT 4; IDAT carries no number.
    u32 sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        PutChunk(out, "fcTL", FrameControl(sequence++, frames[i]));
        const std::vector<u8> data = CompressedRows(frames[i]);
        if (i == 0) {
            PutChunk(out, "IDAT", data);
            continue;
        }
        std::vector<u8> frame_data;
        Put32(frame_data, sequence++);
        frame_data.insert(frame_data.end(), data.begin(), data.end());
        PutChunk(out, "fdAT", frame_data);
    }
    PutChunk(out, "IEND", {});
    return out;
}

// `file` must end with its 12-byte IEND chunk, which is cut off and put back after the padding.
std::vector<u8> PadPng(const std::vector<u8>& file, size_t total) {
    constexpr size_t end_chunk = ChunkOverhead;
    // The padding chunk itself costs 12 bytes, so a total equal to the file's present size is
    // refused too.
    if (total < file.size() + ChunkOverhead) {
        throw std::invalid_argument("no room for the padding chunk");
    }
    std::vector<u8> out(file.begin(), file.end() - end_chunk);
    // The lower-case first letter marks the chunk as ancillary. For a 100-byte file and a total of
    // 150 it holds 38 bytes, and 38 + 12 makes up the 50 missing.
    PutChunk(out, "orVx", std::vector<u8>(total - file.size() - ChunkOverhead, 0x5A));
    out.insert(out.end(), file.end() - end_chunk, file.end());
    return out;
}

void WriteFileBytes(const std::string& path, const std::vector<u8>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    // fwrite is given no pointer for an empty file: an empty vector's data() may be null.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the condition so that the file is closed even after a short write.
    // Its result counts because buffered bytes may reach the disk only then.
    if (std::fclose(file) != 0 || !written) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace orvex::test
