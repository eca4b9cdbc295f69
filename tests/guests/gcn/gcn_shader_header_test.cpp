// A GCN shader assembled by the build for guest programs: its code words as the ISA encodes them,
// 256-byte aligned, and followed by the binary-information block the pipeline cache looks for.
#include <cstdint>

#include <gtest/gtest.h>

#include "video_core/amdgpu/binary_info.h"

#include "gcn_header_check.h"

namespace {

TEST(GcnShaderHeader, WordsAlignmentAndBinaryInformation) {
    ASSERT_EQ(gcn_header_check_CODE_WORDS, 7u);
    const uint32_t expected[] = {0x7E020280, 0xBE8003FF, 0x3F000001, 0x7E000200,
                                 0xF800180F, 0x00010100, 0xBF810000};
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(gcn_header_check[i], expected[i]) << "word " << i;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gcn_header_check) % 256, 0u);
    const AmdGpu::BinaryInfo* info = AmdGpu::SearchBinaryInfo(gcn_header_check);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(info), gcn_header_check + gcn_header_check_CODE_WORDS);
    EXPECT_EQ(info->NumCodeWords(), gcn_header_check_CODE_WORDS);
    EXPECT_NE(info->Hash(), 0u);
}

} // namespace
