// The processor check over made-up feature words, and the rewrite mask rules.
#include <gtest/gtest.h>

#include <string>

#include "runtime/cpu.h"

namespace {

// Feature bits by set.
constexpr uint32_t sse42 = 1u << 20, popcnt = 1u << 23, avx = 1u << 28, movbe = 1u << 22, f16c = 1u << 29;
// These two bits belong to other words than the ones above, so they go into the second and third
// arguments of without(); passed as the first they would clear unrelated bits of leaf 1.
constexpr uint32_t bmi1 = 1u << 3, lzcnt = 1u << 5;

// Holds just the bits the tests name. The other bits stay zero, so a check that needed a further
// feature would fail the "complete" cases.
constexpr CpuFeatureWords complete = {sse42 | popcnt | avx | movbe | f16c, bmi1, lzcnt};

// Each argument is a set of bits to take away from the complete words, so 0 leaves that word as it
// is.
CpuFeatureWords without(uint32_t leaf1, uint32_t leaf7 = 0, uint32_t ext1 = 0) {
    return {complete.leaf1_ecx & ~leaf1, complete.leaf7_ebx & ~leaf7, complete.ext1_ecx & ~ext1};
}

struct CheckResult {
    int result;
    uint32_t missing_sets;
    std::string text;
    std::string out;
};

// The global mask is cleared first so that a value left by an earlier case cannot pass for this
// one's. The members of the braced result are filled from left to right after the call has run,
// and the text is copied into a string before its local buffer goes away.
CheckResult check(const CpuFeatureWords& words, const char* check_value) {
    cpu_missing_sets = 0;
    char text[cpu_text_capacity];
    testing::internal::CaptureStdout();
    const int result = cpu_supported_with(&words, check_value, text);
    return {result, cpu_missing_sets, text, testing::internal::GetCapturedStdout()};
}

const std::string stop_prefix = "STOP: this CPU lacks instruction sets the game's code uses: ";
const std::string stop_suffix = " (Intel Sandy Bridge 2011 or newer, or AMD FX or newer, is needed)\n";

// The expected masks add up one bit per rewritable set: BMI1 alone is 2, F16C alone is 8, MOVBE
// with LZCNT is 5, and all four give 15. The text has its own order, with F16C named before BMI1.
// When a required set is missing the result is 0 and the mask stays 0, even if MOVBE is missing
// too.
TEST(CpuCheck, MissingSetsByTable) {
    struct Case {
        const char* what;
        CpuFeatureWords words;
        int result;
        uint32_t missing_sets;
        const char* text;
    } cases[] = {
        {"complete", complete, 1, 0, ""},
        {"no MOVBE, no LZCNT", without(movbe, 0, lzcnt), 1, 5, "MOVBE, LZCNT"},
        {"no rewritable set", without(movbe | f16c, bmi1, lzcnt), 1, 15, "MOVBE, F16C, BMI1, LZCNT"},
        {"no F16C", without(f16c), 1, 8, "F16C"},
        {"no BMI1", without(0, bmi1), 1, 2, "BMI1"},
        {"no AVX, no MOVBE: only the required set is named", without(avx | movbe), 0, 0, "AVX"},
        {"no words at all", CpuFeatureWords{0, 0, 0}, 0, 0, "SSE4.2, POPCNT, AVX"},
    };
    for (const Case& c : cases) {
        const CheckResult r = check(c.words, nullptr);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.missing_sets, c.missing_sets) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        // A passing check prints nothing, even when rewritable sets are missing; those show up
        // only in the mask and the text.
        EXPECT_EQ(r.out, c.result ? "" : stop_prefix + c.text + stop_suffix) << c.what;
    }
}

// All-zero words would fail the check, so a result of 1 here can only come from the value "0". The
// values in the loop are near misses, the empty string among them, and must still let the missing
// AVX be found.
TEST(CpuCheck, OnlyExactZeroSkipsTheCheck) {
    const CheckResult skipped = check(CpuFeatureWords{0, 0, 0}, "0");
    EXPECT_EQ(skipped.result, 1);
    EXPECT_EQ(skipped.missing_sets, 0u);
    EXPECT_EQ(skipped.text, "");
    EXPECT_EQ(skipped.out, "");

    for (const char* value : {"00", "", "1", "0 "}) {
        EXPECT_EQ(check(without(avx), value).result, 0) << '"' << value << '"';
    }
}

// Nine bytes hold eight characters and the terminator: "MOVBE" is 5, the separator 2, and one
// letter of "F16C" fits. The cut affects the text alone, as the mask is still 15. The second call
// finds nothing missing and has to overwrite the old text with an empty string.
TEST(CpuCheck, NamesAreCutToTheCapacity) {
    const CpuFeatureWords words = without(movbe | f16c, bmi1, lzcnt);
    char text[9];
    EXPECT_EQ(cpu_missing_rewritable(&words, text, sizeof text), 15u);
    EXPECT_STREQ(text, "MOVBE, F");
    EXPECT_EQ(cpu_missing_fatal(&words, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

// The second argument is the mask of missing sets, here 5. It comes back unchanged unless the
// value is exactly "0" or "1".
TEST(CpuRewriteMask, ExactZeroAndOneOnly) {
    struct Case {
        const char* value;
        uint32_t mask;
    } cases[] = {
        {nullptr, 5}, {"0", 0}, {"1", cpu_rewrite_forced}, {"00", 5}, {"01", 5},
        {"10", 5},    {"", 5},  {" 1", 5},                 {"yes", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpu_rewrite_mask_for(c.value, 5), c.mask) << (c.value ? c.value : "(unset)");
    }
    // With nothing missing, an unset value gives an empty mask, while "1" still forces the
    // rewrite.
    EXPECT_EQ(cpu_rewrite_mask_for(nullptr, 0), 0u);
    EXPECT_EQ(cpu_rewrite_mask_for("1", 0), cpu_rewrite_forced);
}

struct StartupResult {
    int result;
    uint32_t mask;
    std::string out;
};

// The mask starts at 123, which no case expects, so a path that failed to write it would show. The
// null check value keeps the processor check itself switched on.
StartupResult startup(const CpuFeatureWords& words, const char* rewrite_value, bool have_table) {
    cpu_missing_sets = 0;
    char text[cpu_text_capacity];
    uint32_t mask = 123;
    testing::internal::CaptureStdout();
    const int result = cpu_startup_check_with(&words, nullptr, rewrite_value, have_table, &mask, text);
    return {result, mask, testing::internal::GetCapturedStdout()};
}

// Result 0 lets the start go on and 20 refuses it. A missing required set is refused first, with
// mask 0 and no "CPU: missing" line. Otherwise the missing rewritable sets are printed, and the
// start is refused if the rewrite is disabled (mask 0) or no table matches (mask still 5). A
// complete processor needs no table.
TEST(CpuStartupCheck, RefusalsAndMasks) {
    const CpuFeatureWords no_movbe_lzcnt = without(movbe, 0, lzcnt);
    struct Case {
        const char* what;
        CpuFeatureWords words;
        const char* rewrite_value;
        bool have_table;
        int result;
        uint32_t mask;
        std::string out;
    } cases[] = {
        {"complete, no table", complete, nullptr, false, 0, 0, ""},
        {"complete, forced", complete, "1", true, 0, cpu_rewrite_forced, ""},
        {"missing, table", no_movbe_lzcnt, nullptr, true, 0, 5, "CPU: missing MOVBE, LZCNT\n"},
        {"missing, forced", no_movbe_lzcnt, "1", true, 0, cpu_rewrite_forced, "CPU: missing MOVBE, LZCNT\n"},
        {"missing, disabled", no_movbe_lzcnt, "0", true, 20, 0,
         "CPU: missing MOVBE, LZCNT\n"
         "STOP: this CPU lacks MOVBE, LZCNT and the rewrite is disabled (ORVEX_ISA_REWRITE=0)\n"},
        {"missing, no table", no_movbe_lzcnt, nullptr, false, 20, 5,
         "CPU: missing MOVBE, LZCNT\n"
         "STOP: this CPU lacks MOVBE, LZCNT and no rewrite table matches the image\n"},
        {"missing, '0x' behaves as unset", no_movbe_lzcnt, "0x", false, 20, 5,
         "CPU: missing MOVBE, LZCNT\n"
         "STOP: this CPU lacks MOVBE, LZCNT and no rewrite table matches the image\n"},
        {"required set missing", without(popcnt), nullptr, true, 20, 0, stop_prefix + "POPCNT" + stop_suffix},
    };
    for (const Case& c : cases) {
        const StartupResult r = startup(c.words, c.rewrite_value, c.have_table);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.mask, c.mask) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

} // namespace
