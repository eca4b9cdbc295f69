// The binary-information record that ends a GCN program in memory; the pipeline cache identifies
// programs by it.
#pragma once

#include "common/types.h"

namespace AmdGpu {

struct BinaryInfo {
    static constexpr char Signature[7] = {'O', 'r', 'b', 'S', 'h', 'd', 'r'};

    u32 words[4]; // the signature fills bytes 0-6
    u64 hash;

    // The program's length in dwords.
    u32 NumCodeWords() const {
        return words[2] >> 10;
    }
    u64 Hash() const {
        return hash;
    }
};
static_assert(sizeof(BinaryInfo) == 24);

// The record of the program that starts at `code`: behind the literal of a leading 32-bit scalar
// move when the signature is there, else the first signature at a word offset within the first 64
// KiB. Memory is read without faulting; null when what could be read holds no signature.
const BinaryInfo* FindBinaryInfo(const u32* code);
// The record FindBinaryInfo finds first, behind a leading literal move, read with plain loads; null
// when the program does not open with one or the signature is not where it points (FindBinaryInfo
// then scans). A load faults on unmapped memory: call it under a recovery point.
const BinaryInfo* LiteralBinaryInfo(const u32* code);
// FindBinaryInfo for the thread that runs the draw: no signature is fatal ("Shader binary info not
// found.").
const BinaryInfo* SearchBinaryInfo(const u32* code);

} // namespace AmdGpu
