// Start-up rewrites of the loaded image: the patch file, which overwrites bytes after relocation and
// rebases the pointers inside its data, and the redirection of the game's thread-pointer loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/loader.h"

// The image a patch file is applied to.
struct patch_target {
    uint8_t* image;
    const boot_segment* segments;
    uint64_t segment_count;
    const boot_relocation* relocations;
    uint64_t relocation_count;
};

struct patch_stats {
    uint64_t writes;
    uint64_t bytes;
    uint64_t pointers;
};

// The most relocation fields one write may rebase: as many as fit in 4096 bytes without overlapping.
inline constexpr size_t patch_max_fields = 512;

// Applies the patch file `data` to the image. Returns null, or the message of the first refusal;
// writes before a refused one stay applied.
const char* runtime_patches_apply(const uint8_t* data, size_t size, const patch_target* target, patch_stats* stats);

// Reads the patch file at `path`, applies it and prints the "Patches:" line; ends the process
// through `fail` on any error.
void apply_patches(const char* path, uint8_t* image, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count);

// Points every `mov rax, gs:[0]` of the executable segments at the guest thread-pointer slot
// (runtime_thread_tcb_offset). Returns the number of loads redirected.
uint64_t patch_tcb_loads(uint8_t* image, const boot_segment* segments, uint64_t segment_count);
