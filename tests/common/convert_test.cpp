#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/decoder.h"
#include "common/elf_info.h"
#include "common/number_utils.h"
#include "tests/support/child_process.h"

namespace {

using namespace NumberUtils;

TEST(NumberUtils, PackedFloats) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Case {
        f32 (*convert)(u16);
        u16 input;
        f32 expected;
    } cases[] = {
        {Uf11ToF32, 0x3C0, 1.0f},
        {Uf11ToF32, 0x7C0, inf},
        {Uf11ToF32, 0x001, std::ldexp(1.0f, -20)},
        {Uf11ToF32, 0x000, 0.0f},
        {Uf11ToF32, 0x3E0, 1.5f},
        {Uf11ToF32, 0x7BF, 65024.0f},           // largest finite: (1 + 63/64) * 2^15
        {Uf11ToF32, 0x040, std::ldexp(1.0f, -14)},
        {Uf11ToF32, 0x83C0, 1.0f},              // bits above the 11 are ignored
        {Uf10ToF32, 0x1E0, 1.0f},
        {Uf10ToF32, 0x3E0, inf},
        {Uf10ToF32, 0x001, std::ldexp(1.0f, -19)},
        {Uf10ToF32, 0x3DF, 64512.0f},           // (1 + 31/32) * 2^15
        {Uf16ToF32, 0x3C00, 1.0f},
        {Uf16ToF32, 0xC000, -2.0f},
        {Uf16ToF32, 0x0001, std::ldexp(1.0f, -24)},
        {Uf16ToF32, 0x03FF, std::ldexp(1023.0f, -24)},
        {Uf16ToF32, 0x7C00, inf},
        {Uf16ToF32, 0xFC00, -inf},
        {Uf16ToF32, 0x7BFF, 65504.0f},
        {Uf16ToF32, 0x3555, 0.333251953125f},
        {Uf16ToF32, 0x0000, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.convert(c.input), c.expected) << std::hex << c.input;
    }
    // NaNs keep their payload bits; negative zero keeps its sign.
    EXPECT_EQ(std::bit_cast<u32>(Uf11ToF32(0x7C5)), 0x7F800005u);
    EXPECT_EQ(std::bit_cast<u32>(Uf10ToF32(0x3E1)), 0x7F800001u);
    EXPECT_TRUE(std::isnan(Uf16ToF32(0x7E00)));
    EXPECT_EQ(std::bit_cast<u32>(Uf16ToF32(0x8000)), 0x80000000u);
}

// binary16 by its definition, computed in double precision.
f32 Half(u32 h) {
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    const int e = (h >> 10) & 0x1F;
    const int m = h & 0x3FF;
    if (e == 31) {
        return m ? std::numeric_limits<f32>::quiet_NaN() : static_cast<f32>(sign * INFINITY);
    }
    const double magnitude = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    return static_cast<f32>(sign * magnitude);
}

TEST(NumberUtils, Uf16MatchesTheDefinitionEverywhere) {
    for (u32 h = 0; h <= 0xFFFF; ++h) {
        const f32 expected = Half(h);
        const f32 got = Uf16ToF32(static_cast<u16>(h));
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << std::hex << h;
        } else {
            ASSERT_EQ(std::bit_cast<u32>(got), std::bit_cast<u32>(expected)) << std::hex << h;
        }
    }
}

TEST(NumberUtils, NormsAtTheirLimits) {
    struct UCase {
        f32 got;
        f32 expected;
    } exact[] = {
        {U2ToUnorm(3), 1.0f},        {U4ToUnorm(15), 1.0f},     {U5ToUnorm(31), 1.0f},
        {U6ToUnorm(63), 1.0f},       {U8ToUnorm(255), 1.0f},    {U10ToUnorm(1023), 1.0f},
        {U16ToUnorm(65535), 1.0f},   {U8ToUnorm(0), 0.0f},      {S2ToSnorm(1), 1.0f},
        {S2ToSnorm(-2), -2.0f},      {S4ToSnorm(7), 1.0f},      {S5ToSnorm(15), 1.0f},
        {S6ToSnorm(31), 1.0f},       {S8ToSnorm(127), 1.0f},    {S10ToSnorm(511), 1.0f},
        {S16ToSnorm(32767), 1.0f},   {S8ToSnorm(-127), -1.0f},  {S8ToSnorm(0), 0.0f},
    };
    for (const auto& c : exact) {
        EXPECT_FLOAT_EQ(c.got, c.expected);
    }
    EXPECT_NEAR(S8ToSnorm(-128), -1.0079f, 1e-4f);
    EXPECT_LT(S16ToSnorm(-32768), -1.0f);
    EXPECT_FLOAT_EQ(U8ToUnorm(128), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(U4ToUnorm(255), 17.0f); // not masked to 4 bits, not clamped
}

struct FakeConfig {
    const char* title;
    const char* title_id;
    const char* user_dir;
    u32 sdk_version;
    u32 attribute;
};

TEST(ElfInfo, FilledFromTheStartupRecord) {
    auto* info = Common::Singleton<Common::ElfInfo>::Instance();
    Core::Emulator::FillElfInfo(FakeConfig{nullptr, nullptr, nullptr, 0x4508101, 0x2});
    EXPECT_EQ(info->GameSerial(), "UNKNOWN");
    EXPECT_EQ(info->Title(), "");
    EXPECT_EQ(info->AppVer(), "");
    EXPECT_EQ(info->GetPSFAttributes(), 0x2u);
    Core::Emulator::FillElfInfo(FakeConfig{"Game", "CUSA00001", "user", 1, 0x40});
    EXPECT_EQ(info->GameSerial(), "CUSA00001");
    EXPECT_EQ(info->Title(), "Game");
    EXPECT_EQ(info->GetPSFAttributes(), 0x40u);
}

TEST(ElfInfo, ReadingBeforeFillIsAnAssertionStop) {
    auto r = orvex::test::RunChild(ORVEX_STOP_PROBE_PATH, {"elf-before-fill"});
    EXPECT_EQ(r.exit_code, 23);
    EXPECT_NE(r.err.find("GPU [Debug] <Critical> elf_info.cpp:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GameSerial: Assertion Failed!\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
}

TEST(Decoder, HandEncodedInstructions) {
    struct Case {
        std::vector<u8> bytes;
        u64 address;
        ZydisMnemonic mnemonic;
        u8 length;
        const char* text;
    } cases[] = {
        {{0x48, 0x89, 0xC8}, 0x1000, ZYDIS_MNEMONIC_MOV, 3, "mov rax, rcx"},
        {{0x65, 0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00}, 0x1000, ZYDIS_MNEMONIC_MOV, 9,
         "mov rax, gs:[0x0000000000000000]"},
        {{0xC3}, 0x1000, ZYDIS_MNEMONIC_RET, 1, "ret"},
        {{0xE8, 0x10, 0x00, 0x00, 0x00}, 0x2000, ZYDIS_MNEMONIC_CALL, 5, "call 0x0000000000002015"},
        {{0x8B, 0x44, 0x24, 0x08}, 0, ZYDIS_MNEMONIC_MOV, 4, "mov eax, [rsp+0x08]"},
        {{0xC5, 0xFC, 0x28, 0xC1}, 0, ZYDIS_MNEMONIC_VMOVAPS, 4, "vmovaps ymm0, ymm1"},
        {{0x50}, 0, ZYDIS_MNEMONIC_PUSH, 1, "push rax"},
    };
    Common::DecoderImpl decoder;
    for (const auto& c : cases) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        ASSERT_TRUE(ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, c.bytes.data(), c.bytes.size())))
            << c.text;
        EXPECT_EQ(instruction.mnemonic, c.mnemonic) << c.text;
        EXPECT_EQ(instruction.length, c.length) << c.text;
        EXPECT_EQ(decoder.disassembleInst(instruction, operands, c.address), c.text);
    }
    // A cut-short instruction and an invalid opcode do not decode.
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const u8 cut[] = {0x48, 0x8B};
    EXPECT_FALSE(ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, cut, sizeof(cut))));
    const u8 invalid[] = {0x06}; // push es does not exist in 64-bit mode
    EXPECT_FALSE(ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, invalid, sizeof(invalid))));
}

} // namespace
