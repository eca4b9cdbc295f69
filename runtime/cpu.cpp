/*
 * Reads the processor's CPUID feature words, compares them with two tables of instruction sets,
 * and decides whether start-up may go on and which sets the instruction rewrite must cover. A
 * missing required set ends in a refusal, while a missing rewritable one becomes a bit in a mask.
 * The check stores that mask in `cpu_missing_sets`, which the rewrite decision then reads, so the
 * check has to come first. The variants that take feature words or setting values as arguments
 * hold the logic; the others fetch those inputs and pass them on.
 */
#include "runtime/cpu.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/startup.h"

uint32_t cpu_missing_sets = 0;

namespace {

enum FeatureWord { word_leaf1_ecx, word_leaf7_ebx, word_ext1_ecx };

// `bit` is the position in the CPUID word and `mask` the program's own flag: BMI1 is bit 3 of its
// word but flag 2.
struct InstructionSet {
    const char* name;
    FeatureWord word;
    uint32_t bit;
    uint32_t mask; // 0 for the required sets
};

constexpr InstructionSet required_sets[] = {
    {"SSE4.2", word_leaf1_ecx, 20, 0},
    {"POPCNT", word_leaf1_ecx, 23, 0},
    {"AVX", word_leaf1_ecx, 28, 0},
};

constexpr InstructionSet rewritable_sets[] = {
    {"MOVBE", word_leaf1_ecx, 22, cpu_set_movbe},
    {"F16C", word_leaf1_ecx, 29, cpu_set_f16c},
    {"BMI1", word_leaf7_ebx, 3, cpu_set_bmi1},
    {"LZCNT", word_ext1_ecx, 5, cpu_set_lzcnt},
};

bool has_set(const CpuFeatureWords* words, const InstructionSet& set) {
    const uint32_t value = set.word == word_leaf1_ecx   ? words->leaf1_ecx
                           : set.word == word_leaf7_ebx ? words->leaf7_ebx
                                                        : words->ext1_ecx;
    return (value >> set.bit) & 1u;
}

// Appends `name` to the list in `text`, separated by ", ", never writing past `capacity`.
void append_name(char* text, size_t capacity, const char* name) {
    // A zero-capacity text was never terminated, so strlen must not run on it.
    if (capacity == 0) {
        return;
    }
    const size_t used = std::strlen(text);
    std::snprintf(text + used, capacity - used, "%s%s", used ? ", " : "", name);
}

template <size_t N>
uint32_t missing_of(const InstructionSet (&sets)[N], const CpuFeatureWords* words, char* text, size_t capacity,
                    int* count) {
    if (capacity > 0) {
        text[0] = '\0';
    }
    uint32_t mask = 0;
    *count = 0;
    for (const InstructionSet& set : sets) {
        if (!has_set(words, set)) {
            append_name(text, capacity, set.name);
            // Required sets add 0 here, which is why cpu_missing_fatal reports the count and not
            // the mask.
            mask |= set.mask;
            ++*count;
        }
    }
    return mask;
}

} // namespace

void cpu_feature_words(CpuFeatureWords* words) {
    *words = {};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned max_leaf = eax;
    if (max_leaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        words->leaf1_ecx = ecx;
    }
    // Intel processors answer a leaf above their maximum with another leaf's data, so a leaf is
    // read only when it is reported; otherwise its word stays 0.
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        words->leaf7_ebx = ebx;
    }
    // The extended leaves have a maximum of their own, separate from `max_leaf`.
    __cpuid(0x80000000u, eax, ebx, ecx, edx);
    if (eax >= 0x80000001u) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        words->ext1_ecx = ecx;
    }
}

int cpu_missing_fatal(const CpuFeatureWords* words, char* text, size_t capacity) {
    int count = 0;
    missing_of(required_sets, words, text, capacity, &count);
    return count;
}

uint32_t cpu_missing_rewritable(const CpuFeatureWords* words, char* text, size_t capacity) {
    int count = 0;
    return missing_of(rewritable_sets, words, text, capacity, &count);
}

int cpu_supported_with(const CpuFeatureWords* words, const char* check_value, char* text) {
    text[0] = '\0';
    // Skipping leaves `text` empty and `cpu_missing_sets` unchanged.
    if (check_value && std::strcmp(check_value, "0") == 0) {
        return 1;
    }
    if (cpu_missing_fatal(words, text, cpu_text_capacity) > 0) {
        std::printf("STOP: this CPU lacks instruction sets the game's code uses: %s (Intel Sandy Bridge 2011 or "
                    "newer, or AMD FX or newer, is needed)\n",
                    text);
        return 0;
    }
    // No required set is missing at this point, so `text` is free to take the rewritable names.
    cpu_missing_sets = cpu_missing_rewritable(words, text, cpu_text_capacity);
    return 1;
}

int cpu_supported(char* text) {
    CpuFeatureWords words;
    cpu_feature_words(&words);
    return cpu_supported_with(&words, std::getenv("ORVEX_CPU_CHECK"), text);
}

// With `missing` 5 (MOVBE and LZCNT), "0" gives 0, "1" gives 0xFFFFFFFF, and "01" or null gives 5.
uint32_t cpu_rewrite_mask_for(const char* value, uint32_t missing) {
    if (value && std::strcmp(value, "0") == 0) {
        return 0;
    }
    if (value && std::strcmp(value, "1") == 0) {
        return cpu_rewrite_forced;
    }
    return missing;
}

namespace {

const char* isa_rewrite_value() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const char* const value = std::getenv("ORVEX_ISA_REWRITE");
    return value;
}

} // namespace

uint32_t cpu_rewrite_mask(uint32_t missing) {
    return cpu_rewrite_mask_for(isa_rewrite_value(), missing);
}

int cpu_startup_check_with(const CpuFeatureWords* words, const char* check_value, const char* rewrite_value,
                           bool have_rewrite_table, uint32_t* mask, char* text) {
    *mask = 0;
    if (!cpu_supported_with(words, check_value, text)) {
        return exit_code_cpu_refusal;
    }
    if (text[0] != '\0') {
        std::printf("CPU: missing %s\n", text);
    }
    *mask = cpu_rewrite_mask_for(rewrite_value, cpu_missing_sets);
    // With sets missing, the mask can be 0 only because the value was "0".
    if (cpu_missing_sets != 0 && *mask == 0) {
        std::printf("STOP: this CPU lacks %s and the rewrite is disabled (ORVEX_ISA_REWRITE=0)\n", text);
        return exit_code_cpu_refusal;
    }
    // A table is demanded only when sets are missing, so a forced mask without a table passes on a
    // processor that has them all.
    if (cpu_missing_sets != 0 && !have_rewrite_table) {
        std::printf("STOP: this CPU lacks %s and no rewrite table matches the image\n", text);
        return exit_code_cpu_refusal;
    }
    return 0;
}

int cpu_startup_check(bool have_rewrite_table, uint32_t* mask, char* text) {
    CpuFeatureWords words;
    cpu_feature_words(&words);
    return cpu_startup_check_with(&words, std::getenv("ORVEX_CPU_CHECK"), isa_rewrite_value(), have_rewrite_table,
                                  mask, text);
}
