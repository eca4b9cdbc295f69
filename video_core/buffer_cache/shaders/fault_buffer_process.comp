#version 450

// Compacts the fault bits (one per block of the guest space, set by shaders that found a block not
// resident) into a list of block addresses and clears them. Word 0 of the list counts every block
// found; entries 1 to MAX_PAGE_FAULTS - 1 (two words each, low word first) hold the guest address
// of one block. Blocks beyond the list's room are counted and dropped: their bits are cleared and
// set again by the next access.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(constant_id = 0) const uint CACHING_PAGEBITS = 12;
layout(constant_id = 1) const uint MAX_PAGE_FAULTS = 1024;

layout(std430, binding = 0) buffer input_buf {
    uint fault_buffer[];
};

layout(std430, binding = 1) buffer output_buf32 {
    uint download_buffer32[];
};

void main() {
    const uint id = gl_GlobalInvocationID.x;
    if (id >= uint(fault_buffer.length())) {
        return;
    }
    uint word = fault_buffer[id];
    if (word == 0) {
        return;
    }
    fault_buffer[id] = 0;
    while (word != 0) {
        const uint bit = findLSB(word);
        word &= word - 1;
        const uint n = atomicAdd(download_buffer32[0], 1) + 1;
        if (n >= MAX_PAGE_FAULTS) {
            continue;
        }
        // The block's address, (id * 32 + bit) << CACHING_PAGEBITS, as two 32-bit halves.
        const uint block = id * 32 + bit;
        download_buffer32[2 * n] = block << CACHING_PAGEBITS;
        download_buffer32[2 * n + 1] = CACHING_PAGEBITS == 0 ? 0 : block >> (32 - CACHING_PAGEBITS);
    }
}
