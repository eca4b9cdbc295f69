/*
 * Checks the pixel format lookups and the rules that turn a guest format into an effective one.
 * The first two tests fix what each data and number format code is called and, for data formats,
 * how large it is. The next ones take a format, alone or paired with another input, through the
 * conversion, effective-format and swizzle functions, whose answers have to fit together. The last
 * ones cover the packed component mapping and the image type names. Most tests loop over a table
 * and stream the row's formats into the failure message, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "video_core/amdgpu/pixel_format.h"

namespace {

using namespace AmdGpu;
using DF = DataFormat;
using NF = NumberFormat;
using NC = NumberConversion;
using S = CompSwizzle;

// The rows run through codes 0 to 41 in order, gaps included. A gap has a null name: it must be
// reported as invalid and print as its number. Code 0 is no gap; FormatInvalid has a name and
// passes IsValidDataFormat although it has no components.
TEST(DataFormatTable, EveryCodeHasItsConstants) {
    struct Row {
        // Kept as a plain number so that codes without an enumerator can have rows too.
        u32 code;
        const char* name; // nullptr: no name
        // Block and element sizes differ for the Bc rows, where a block covers 4x4 texels:
        // FormatBc1 has 64 bits per block, and 64 / 16 gives 4 bits per element; FormatBc2 has
        // 128, which gives 8.
        u32 components, bits_per_block, bits_per_element;
    };
    const Row rows[] = {
        {0, "FormatInvalid", 0, 0, 0},       {1, "Format8", 1, 8, 8},
        {2, "Format16", 1, 16, 16},          {3, "Format8_8", 2, 16, 16},
        {4, "Format32", 1, 32, 32},          {5, "Format16_16", 2, 32, 32},
        {6, "Format10_11_11", 3, 32, 32},    {7, "Format11_11_10", 3, 32, 32},
        {8, "Format10_10_10_2", 4, 32, 32},  {9, "Format2_10_10_10", 4, 32, 32},
        {10, "Format8_8_8_8", 4, 32, 32},    {11, "Format32_32", 2, 64, 64},
        {12, "Format16_16_16_16", 4, 64, 64}, {13, "Format32_32_32", 3, 96, 96},
        {14, "Format32_32_32_32", 4, 128, 128}, {15, nullptr, 0, 0, 0},
        {16, "Format5_6_5", 3, 16, 16},      {17, "Format1_5_5_5", 4, 16, 16},
        {18, "Format5_5_5_1", 4, 16, 16},    {19, "Format4_4_4_4", 4, 16, 16},
        {20, "Format8_24", 2, 32, 32},       {21, "Format24_8", 2, 32, 32},
        {22, "FormatX24_8_32", 2, 64, 64},   {23, nullptr, 0, 0, 0},
        {24, nullptr, 0, 0, 0},              {25, nullptr, 0, 0, 0},
        {26, nullptr, 0, 0, 0},              {27, nullptr, 0, 0, 0},
        {28, nullptr, 0, 0, 0},              {29, nullptr, 0, 0, 0},
        {30, nullptr, 0, 0, 0},              {31, nullptr, 0, 0, 0},
        {32, "FormatGB_GR", 3, 16, 16},      {33, "FormatBG_RG", 3, 16, 16},
        {34, "Format5_9_9_9", 4, 32, 32},    {35, "FormatBc1", 4, 64, 4},
        {36, "FormatBc2", 4, 128, 8},        {37, "FormatBc3", 4, 128, 8},
        {38, "FormatBc4", 1, 64, 4},         {39, "FormatBc5", 2, 128, 8},
        {40, "FormatBc6", 3, 128, 8},        {41, "FormatBc7", 4, 128, 8},
    };
    // Stops the test if a row is added or lost, since the loop checks just the codes it finds in
    // the table.
    ASSERT_EQ(std::size(rows), 42u);
    for (const Row& row : rows) {
        const DF df = DF(row.code);
        // Asked for unnamed codes as well, which must answer 0 components; the bit sizes below are
        // asked for named codes alone.
        EXPECT_EQ(NumComponents(df), row.components) << row.code;
        EXPECT_EQ(IsValidDataFormat(df), row.name != nullptr) << row.code;
        if (row.name) {
            EXPECT_EQ(NameOf(df), row.name);
            EXPECT_EQ(NumBitsPerBlock(df), row.bits_per_block) << row.name;
            EXPECT_EQ(NumBitsPerElement(df), row.bits_per_element) << row.name;
            EXPECT_EQ(fmt::format("{}", df), row.name);
        } else {
            // The formatter falls back to the decimal code, so 15 prints as "15" and stays
            // readable in a log.
            EXPECT_EQ(fmt::format("{}", df), std::to_string(row.code));
        }
    }
    // 42 is the first code past the table and 0xFFFFFFFF the largest possible one, so the check
    // has to bound the code rather than look for gaps alone.
    EXPECT_FALSE(IsValidDataFormat(DF(42)));
    EXPECT_FALSE(IsValidDataFormat(DF(0xFFFFFFFF)));
    EXPECT_EQ(fmt::format("{}", DF(63)), "63");
}

// The position in the list is the code. The null entry keeps slot 8 open between Float (7) and
// Srgb (9); without it the later names would be compared with the wrong codes.
TEST(NumberFormatTable, NamesAndUnnamedCode8) {
    const char* names[] = {"Unorm", "Snorm", "Uscaled", "Sscaled", "Uint", "Sint", "SnormNz",
                           "Float", nullptr, "Srgb", "Ubnorm", "UbnormNz", "Ubint", "Unscaled"};
    for (u32 code = 0; code < std::size(names); ++code) {
        EXPECT_EQ(IsValidNumberFormat(NF(code)), names[code] != nullptr) << code;
        if (names[code]) {
            EXPECT_EQ(NameOf(NF(code)), names[code]);
            EXPECT_EQ(fmt::format("{}", NF(code)), names[code]);
        }
    }
    // The list has 14 entries, codes 0 to 13, so 14 is the first one past its end.
    EXPECT_FALSE(IsValidNumberFormat(NF(14)));
    EXPECT_EQ(fmt::format("{}", NF(8)), "8");
}

// The conversion depends on both formats. Unorm needs one when the components are 32 bits wide,
// SnormNz picks its conversion by component width (8 or 16 bits), and Srgb needs one for FormatBc6
// but none for FormatBc7. The NF(8) row shows that an unnamed number format falls through to
// NoConversion.
TEST(MapNumberConversion, Pairs) {
    struct Case {
        NF nf;
        DF df;
        NC expected;
    } cases[] = {
        {NF::Unorm, DF::Format32, NC::Uint32ToNormalized},
        {NF::Unorm, DF::Format32_32, NC::Uint32ToNormalized},
        {NF::Unorm, DF::Format32_32_32, NC::Uint32ToNormalized},
        {NF::Unorm, DF::Format32_32_32_32, NC::Uint32ToNormalized},
        {NF::Unorm, DF::Format16, NC::NoConversion},
        {NF::Unorm, DF::Format8_8_8_8, NC::NoConversion},
        {NF::Uscaled, DF::Format8_8, NC::UintBitsToFloat},
        {NF::Sscaled, DF::Format16_16, NC::SintBitsToFloat},
        {NF::SnormNz, DF::Format8, NC::Sint8ToNormNz},
        {NF::SnormNz, DF::Format8_8, NC::Sint8ToNormNz},
        {NF::SnormNz, DF::Format8_8_8_8, NC::Sint8ToNormNz},
        {NF::SnormNz, DF::Format16, NC::Sint16ToNormNz},
        {NF::SnormNz, DF::Format16_16, NC::Sint16ToNormNz},
        {NF::SnormNz, DF::Format16_16_16_16, NC::Sint16ToNormNz},
        {NF::Srgb, DF::FormatBc6, NC::GammaToLinear},
        {NF::Srgb, DF::FormatBc7, NC::NoConversion},
        {NF::Srgb, DF::Format8_8_8_8, NC::NoConversion},
        {NF::Ubnorm, DF::Format8_8_8_8, NC::UnormToSignedRange},
        {NF::Snorm, DF::Format32, NC::NoConversion},
        {NF::Uint, DF::Format32, NC::NoConversion},
        {NF::Sint, DF::Format32, NC::NoConversion},
        {NF::Float, DF::Format32, NC::NoConversion},
        {NF(8), DF::Format32, NC::NoConversion},
        {NF::UbnormNz, DF::Format8, NC::NoConversion},
        {NF::Ubint, DF::Format8, NC::NoConversion},
        {NF::Unscaled, DF::Format8, NC::NoConversion},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapNumberConversion(c.nf, c.df), c.expected) << fmt::format("{} {}", c.nf, c.df);
    }
}

TEST(EffectiveFormats, DataAndNumberRules) {
    struct DataCase {
        // Three layouts are replaced by the one with the reverse component order, for instance
        // Format5_5_5_1 by Format1_5_5_5. The other rows must come back unchanged, including a
        // format that is itself such a replacement.
        DF in, out;
    } data_cases[] = {
        {DF::Format11_11_10, DF::Format10_11_11}, {DF::Format5_5_5_1, DF::Format1_5_5_5},
        {DF::Format10_10_10_2, DF::Format2_10_10_10}, {DF::Format10_11_11, DF::Format10_11_11},
        {DF::Format8_8_8_8, DF::Format8_8_8_8}, {DF::FormatInvalid, DF::FormatInvalid},
    };
    for (const DataCase& c : data_cases) {
        EXPECT_EQ(EffectiveDataFormat(c.in), c.out) << fmt::format("{}", c.in);
    }

    struct NumberCase {
        NF nf;
        DF df;
        // Has to agree with MapNumberConversion for the same pair. Unorm with Format32 becomes
        // Uint here and Uint32ToNormalized there; Ubnorm with Format8_8_8_8 becomes Unorm here and
        // UnormToSignedRange there. Changing one side alone would leave values converted twice or
        // not at all.
        NF expected;
    } number_cases[] = {
        {NF::Unorm, DF::Format32, NF::Uint},
        {NF::Unorm, DF::Format32_32_32_32, NF::Uint},
        {NF::Unorm, DF::Format16, NF::Unorm},
        {NF::Ubnorm, DF::Format8_8_8_8, NF::Unorm},
        {NF::Uscaled, DF::Format8, NF::Uint},
        {NF::Sscaled, DF::Format8, NF::Sint},
        {NF::SnormNz, DF::Format16, NF::Sint},
        {NF::Float, DF::Format8, NF::Uint},
        {NF::Float, DF::Format32, NF::Float},
        {NF::Srgb, DF::FormatBc4, NF::Unorm},
        {NF::Srgb, DF::FormatBc5, NF::Unorm},
        {NF::Srgb, DF::FormatBc6, NF::Unorm},
        {NF::Srgb, DF::FormatBc7, NF::Srgb},
        {NF::Srgb, DF::Format8_8_8_8, NF::Srgb},
        {NF::Snorm, DF::Format32, NF::Snorm},
        {NF::UbnormNz, DF::Format8, NF::UbnormNz},
        {NF::Unscaled, DF::Format8, NF::Unscaled},
    };
    for (const NumberCase& c : number_cases) {
        EXPECT_EQ(EffectiveNumberFormat(c.nf, c.df), c.expected) << fmt::format("{} {}", c.nf, c.df);
    }
}

// Effective data formats can hold their components in another order, so the swizzle has to be
// adjusted to match. Zero and One select constants and pass through untouched.
TEST(EffectiveFormats, SwizzleRules) {
    const CompMapping rgba{S::Red, S::Green, S::Blue, S::Alpha};
    struct Case {
        DF df;
        // In the one-component rows a selector is rewritten wherever it stands: Format8 turns
        // {Alpha, Green, Blue, Alpha} into {Red, Green, Blue, Red}. The multi-component rows
        // reorder: Format5_6_5 swaps red and blue, Format10_10_10_2 reverses all four, and
        // Format4_4_4_4 moves them round by one place.
        CompMapping in, expected;
    } cases[] = {
        {DF::Format32, {S::Alpha, S::Alpha, S::Zero, S::One}, {S::Red, S::Red, S::Zero, S::One}},
        {DF::Format8, {S::Alpha, S::Green, S::Blue, S::Alpha}, {S::Red, S::Green, S::Blue, S::Red}},
        {DF::Format16, rgba, {S::Red, S::Green, S::Blue, S::Red}},
        {DF::Format11_11_10, rgba, {S::Blue, S::Green, S::Red, S::Alpha}},
        {DF::Format5_6_5, {S::Red, S::Green, S::Blue, S::One}, {S::Blue, S::Green, S::Red, S::One}},
        {DF::Format1_5_5_5, rgba, {S::Blue, S::Green, S::Red, S::Alpha}},
        {DF::Format10_10_10_2, rgba, {S::Alpha, S::Blue, S::Green, S::Red}},
        {DF::Format4_4_4_4, rgba, {S::Green, S::Blue, S::Alpha, S::Red}},
        {DF::Format8_8_8_8, {S::Blue, S::Zero, S::Alpha, S::One}, {S::Blue, S::Zero, S::Alpha, S::One}},
        {DF::Format16_16, rgba, rgba},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EffectiveSwizzle(c.df, c.in), c.expected) << fmt::format("{}", c.df);
    }
}

TEST(CompMapping, PacksRedInTheLowByte) {
    // One byte per selector, red lowest: Red is 4, Green 5, Blue 6 and Alpha 7.
    EXPECT_EQ(CompMapping::Identity().ToU32(), 0x07060504u);
    // An irregular mapping that also holds constants, so reversed bytes would show: 0x00, 0x01,
    // 0x07, 0x04 from the low byte up give 0x04070100.
    const CompMapping m{S::Zero, S::One, S::Alpha, S::Red};
    EXPECT_EQ(m.ToU32(), 0x04070100u);
    EXPECT_EQ(CompMapping::FromU32(m.ToU32()), m);
}

TEST(CompMapping, ApplySingleSelectsSourceOrConstant) {
    // The four values differ from one another and from 0 and 1, so a wrong selector cannot pass by
    // accident. They are exact in binary, which allows EXPECT_EQ on floats.
    const std::array<float, 4> data{0.25f, 0.5f, 0.75f, 2.0f};
    EXPECT_EQ(CompMapping::ApplySingle(data, S::Zero), 0.0f);
    EXPECT_EQ(CompMapping::ApplySingle(data, S::One), 1.0f);
    EXPECT_EQ(CompMapping::ApplySingle(data, S::Red), 0.25f);
    EXPECT_EQ(CompMapping::ApplySingle(data, S::Green), 0.5f);
    EXPECT_EQ(CompMapping::ApplySingle(data, S::Blue), 0.75f);
    EXPECT_EQ(CompMapping::ApplySingle(data, S::Alpha), 2.0f);
}

TEST(ImageTypeFormatter, NamesAndUnknownCodes) {
    EXPECT_EQ(fmt::format("{}", ImageType::Invalid), "Invalid");
    EXPECT_EQ(fmt::format("{}", ImageType::Color2DMsaaArray), "Color2DMsaaArray");
    EXPECT_EQ(fmt::format("{}", ImageType::Cube), "Cube");
    // Unlike the data and number formats, an image type without a name prints a fixed word and not
    // its code.
    EXPECT_EQ(fmt::format("{}", ImageType(3)), "Unknown");
    EXPECT_EQ(fmt::format("{}", ImageType(16)), "Unknown");
}

} // namespace
