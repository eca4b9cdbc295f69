// Hand-built PM4 command buffers for the command-processor tests: packets appended word by word
// with the same header encoding the graphics-driver builders use.
#pragma once

#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "video_core/amdgpu/pm4_cmds.h"

namespace orvex::test {

class Pm4Stream {
public:
    using Op = AmdGpu::PM4ItOpcode;

    // A type-3 packet with these body words (at least one).
    Pm4Stream& Packet(Op opcode, std::span<const u32> body) {
        words.push_back(AmdGpu::PM4Type3Header(opcode, static_cast<u32>(body.size()) + 1));
        words.insert(words.end(), body.begin(), body.end());
        return *this;
    }
    Pm4Stream& Packet(Op opcode, std::initializer_list<u32> body) {
        return Packet(opcode, std::span<const u32>(body.begin(), body.size()));
    }
    // SET_*_REG: the register offset, then the values.
    Pm4Stream& SetRegs(Op opcode, u32 offset, std::initializer_list<u32> values) {
        std::vector<u32> body{offset};
        body.insert(body.end(), values);
        return Packet(opcode, body);
    }
    Pm4Stream& Filler() {
        return Raw(AmdGpu::PM4Type2Filler);
    }
    Pm4Stream& Raw(u32 word) {
        words.push_back(word);
        return *this;
    }
    // The extent hint: a one-word Nop holding width | height << 16.
    Pm4Stream& Hint(u32 width, u32 height) {
        return Raw(AmdGpu::PM4NopHintHeader).Raw(width | height << 16);
    }
    // A text marker laid out as the marker builders do: the text and its NUL from byte 8, for the
    // coloured marker the colour at byte L + 17, zeros to the end.
    Pm4Stream& TextMarker(AmdGpu::PM4NopMarker marker, std::string_view text,
                          std::optional<u32> colour = std::nullopt) {
        const u32 l = static_cast<u32>(text.size());
        const u32 count =
            colour ? (l + 12) / 4 + 2 * ((l + 16) / 8) : (l + 8) / 4 + 2 * ((l + 12) / 8);
        std::vector<u8> bytes((count + 2) * 4, 0);
        const u32 header = AmdGpu::PM4Type3Header(Op::Nop, count + 2);
        const u32 code = static_cast<u32>(marker);
        std::memcpy(&bytes[0], &header, 4);
        std::memcpy(&bytes[4], &code, 4);
        std::memcpy(&bytes[8], text.data(), l);
        if (colour) {
            std::memcpy(&bytes[l + 17], &*colour, 4);
        }
        const size_t at = words.size();
        words.resize(at + count + 2);
        std::memcpy(&words[at], bytes.data(), bytes.size());
        return *this;
    }

    std::span<const u32> Span() const {
        return words;
    }
    u64 Address(size_t word = 0) const {
        return reinterpret_cast<u64>(words.data() + word);
    }
    size_t Size() const {
        return words.size();
    }

    std::vector<u32> words;
};

} // namespace orvex::test
