// What the pipeline selection and lookup tests share: guest programs in memory the program registers
// can address, register files set up as a draw leaves them, and records shown as the offsets and
// values of their non-zero words, so that a golden lists every byte a rule sets.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/types.h"
#include "shader_recompiler/stage.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/regs.h"

namespace SelectionTest {

// A guest program: a few code words, then the binary-information record with its length and hash,
// 256-byte aligned as the program registers address it.
class GuestProgram {
public:
    static constexpr u32 CodeWords = 2;

    // Without the record, as guest data may leave a program, its memory reaches past the 64 KiB the
    // record is looked for in.
    static constexpr u64 FooterlessBytes = 0x10100;

    explicit GuestProgram(u64 hash, bool with_footer = true)
        : words{static_cast<u32*>(std::aligned_alloc(256, with_footer ? 256 : FooterlessBytes))} {
        std::memset(words, 0, with_footer ? 256 : FooterlessBytes);
        words[0] = 0xBF810000; // s_endpgm
        if (with_footer) {
            SetHash(hash);
        }
    }
    // Rewrites the record in place: another program at the same address.
    void SetHash(u64 hash) {
        AmdGpu::BinaryInfo footer{};
        std::memcpy(footer.words, AmdGpu::BinaryInfo::Signature, sizeof(AmdGpu::BinaryInfo::Signature));
        footer.words[2] = CodeWords << 10;
        footer.hash = hash;
        std::memcpy(words + CodeWords, &footer, sizeof(footer));
    }
    ~GuestProgram() {
        std::free(words);
    }
    GuestProgram(const GuestProgram&) = delete;
    GuestProgram& operator=(const GuestProgram&) = delete;

    // Replaces code word `index` (below CodeWords).
    void SetCodeWord(u32 index, u32 value) {
        words[index] = value;
    }
    u64 Address() const {
        return reinterpret_cast<u64>(words);
    }
    u32 Lo() const {
        return static_cast<u32>(Address() >> 8);
    }
    u32 Hi() const {
        return static_cast<u32>(Address() >> 40);
    }

private:
    u32* words;
};

// Writes a draw's registers.
class RegisterWriter {
public:
    explicit RegisterWriter(AmdGpu::Regs& regs_) : regs{regs_} {}

    void Set(u32 index, u32 value) {
        regs.reg_array[index] = value;
    }
    u32 Get(u32 index) const {
        return regs.reg_array[index];
    }
    // The program registers of hardware stage `stage` (fs to ls).
    void BindProgram(Shader::HwStage stage, const GuestProgram& program, u32 rsrc1 = 0,
                     u32 rsrc2 = 0) {
        const u32 base = 0x2C08 + 0x40 * static_cast<u32>(stage);
        Set(base, program.Lo());
        Set(base + 1, program.Hi());
        Set(base + 2, rsrc1);
        Set(base + 3, rsrc2);
    }
    void UnbindProgram(Shader::HwStage stage) {
        const u32 base = 0x2C08 + 0x40 * static_cast<u32>(stage);
        Set(base, 0);
        Set(base + 1, 0);
    }
    void SetUserData(Shader::HwStage stage, u32 reg, u32 value) {
        Set(0x2C0C + 0x40 * static_cast<u32>(stage) + reg, value);
    }

    AmdGpu::Regs& regs;
};

// A zeroed register file of its own.
struct OwnedRegisters {
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    RegisterWriter writer{*regs};
};

// "offset=value" of every non-zero 32-bit word, in order; empty for an all-zero record. Offsets
// count from `first_offset`, for a part of a record.
inline std::string NonZeroWords(const void* record, size_t bytes, size_t first_offset = 0) {
    std::string text;
    for (size_t offset = 0; offset + 4 <= bytes; offset += 4) {
        u32 word;
        std::memcpy(&word, static_cast<const u8*>(record) + offset, 4);
        if (word != 0) {
            text += fmt::format("{}{}={:08x}", text.empty() ? "" : " ", first_offset + offset, word);
        }
    }
    return text;
}

template <typename Record>
std::string NonZeroWords(const Record& record) {
    return NonZeroWords(&record, sizeof(record));
}

} // namespace SelectionTest
