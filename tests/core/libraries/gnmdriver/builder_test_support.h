// What the graphics-driver builder tests share: a canary-filled command buffer, golden dwords with
// "left as it was" entries, the log lines a call writes, and the packet walk over a builder's
// output.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "tests/support/log_threshold.h"
#include "video_core/amdgpu/pm4_walk.h"

namespace GnmTest {

// What every dword of a fresh buffer holds; in a golden list it stands for "not written".
inline constexpr u32 Keep = 0xC5C5C5C5;

class CommandBuffer {
public:
    explicit CommandBuffer(size_t dwords) : words(dwords, Keep) {}

    u32* data() {
        return words.data();
    }
    u32& operator[](size_t i) {
        return words[i];
    }
    std::span<const u32> First(size_t n) const {
        return std::span<const u32>(words).first(n);
    }
    // Every dword from `from` on still holds the canary.
    bool UntouchedFrom(size_t from) const {
        for (size_t i = from; i < words.size(); ++i) {
            if (words[i] != Keep) {
                return false;
            }
        }
        return true;
    }
    bool Untouched() const {
        return UntouchedFrom(0);
    }

    std::vector<u32> words;
};

// The buffer's first golden.size() dwords match, Keep entries included.
inline void ExpectGolden(const CommandBuffer& buffer, const std::vector<u32>& golden) {
    ASSERT_GE(buffer.words.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(buffer.words[i], golden[i])
            << "dword " << i << std::hex << " 0x" << buffer.words[i] << " expected 0x" << golden[i];
    }
}

// Whole packets cover exactly the first `size` dwords, so the command processor reaches the next
// command at the end of the reservation.
inline void ExpectWholePackets(const CommandBuffer& buffer, size_t size) {
    const AmdGpu::PM4WalkResult walk = AmdGpu::WalkPackets(buffer.First(size));
    EXPECT_TRUE(walk.complete) << "packets stop at dword " << walk.words << " of " << size;
    EXPECT_EQ(walk.words, size);
}

// The GPU log lines of every level written while `call` runs, each as "<Level> function: message"
// (class "Lib.GnmDriver" only; other classes keep their bracketed class in front).
template <typename Call> std::vector<std::string> LoggedBy(Call&& call) {
    std::string err;
    {
        const orvex::test::LogThreshold every_line{spdlog::level::trace};
        testing::internal::CaptureStderr();
        call();
        err = testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) {
            end = err.size();
        }
        std::string_view line(err.data() + at, end - at);
        at = end + 1;
        constexpr std::string_view own_class = "GPU [Lib.GnmDriver] ";
        if (!line.starts_with("GPU [")) {
            continue;
        }
        std::string prefix;
        if (line.starts_with(own_class)) {
            line.remove_prefix(own_class.size());
        } else {
            const size_t close = line.find("] ");
            prefix = std::string(line.substr(4, close - 3)) + " ";
            line.remove_prefix(close + 2);
        }
        // "<Level> file:line function: message": drop the source position.
        const size_t level_end = line.find("> ");
        const size_t position_end = line.find(' ', level_end + 2);
        lines.push_back(prefix + std::string(line.substr(0, level_end + 1)) +
                        std::string(line.substr(position_end)));
    }
    return lines;
}

// The entry line of builder `function`.
inline std::string Called(const std::string& function) {
    return "<Trace> " + function + ": called";
}

} // namespace GnmTest
