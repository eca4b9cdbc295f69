// Processor feature check: the instruction sets the game's code needs, and those the instruction
// rewrite can replace when the processor lacks them.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of the rewritable sets in `cpu_missing_sets` and in rewrite masks.
inline constexpr uint32_t cpu_set_movbe = 1;
inline constexpr uint32_t cpu_set_bmi1 = 2;
inline constexpr uint32_t cpu_set_lzcnt = 4;
inline constexpr uint32_t cpu_set_f16c = 8;

// The rewrite mask that rewrites every site of a table ("ORVEX_ISA_REWRITE=1").
inline constexpr uint32_t cpu_rewrite_forced = 0xFFFFFFFFu;

// Capacity of the text that receives a list of set names.
inline constexpr size_t cpu_text_capacity = 128;

// CPUID leaf 1 ECX, leaf 7 sub-leaf 0 EBX, leaf 0x8000_0001 ECX; a word the processor lacks is 0.
struct CpuFeatureWords {
    uint32_t leaf1_ecx;
    uint32_t leaf7_ebx;
    uint32_t ext1_ecx;
};

// Mask of the missing rewritable sets; 0 until the check ran.
extern uint32_t cpu_missing_sets;

void cpu_feature_words(CpuFeatureWords* words);

// Number of missing required sets; their names, joined by ", ", go to `text` (cut to the capacity).
int cpu_missing_fatal(const CpuFeatureWords* words, char* text, size_t capacity);

// Mask of the missing rewritable sets; their names go to `text` as above.
uint32_t cpu_missing_rewritable(const CpuFeatureWords* words, char* text, size_t capacity);

// The check of this processor, skipped when ORVEX_CPU_CHECK is exactly "0". Returns 0 after printing
// the STOP line when a required set is missing, else 1. `text` (cpu_text_capacity bytes) receives the
// missing names: the required ones on failure, else the rewritable ones. Sets `cpu_missing_sets`.
int cpu_supported(char* text);

// The same check over given feature words and a given ORVEX_CPU_CHECK value (null when unset).
int cpu_supported_with(const CpuFeatureWords* words, const char* check_value, char* text);

// The rewrite mask from ORVEX_ISA_REWRITE: exactly "0" disables rewriting, exactly "1" forces every
// site, anything else (or unset) rewrites the sites of the missing sets.
uint32_t cpu_rewrite_mask(uint32_t missing);
uint32_t cpu_rewrite_mask_for(const char* value, uint32_t missing);

// Start-up's processor step: the check, the "CPU: missing" line, and the rewrite mask, refused with a
// STOP line when sets are missing and the rewrite is disabled or has no table. Returns 0, or exit code
// 20 after its STOP line. `text` (cpu_text_capacity bytes) receives the missing rewritable sets.
int cpu_startup_check(bool have_rewrite_table, uint32_t* mask, char* text);

// The same over given feature words and values of ORVEX_CPU_CHECK and ORVEX_ISA_REWRITE.
int cpu_startup_check_with(const CpuFeatureWords* words, const char* check_value, const char* rewrite_value,
                           bool have_rewrite_table, uint32_t* mask, char* text);
