// Little byte streams for the shader-cache forms of the shader records. The reader never reads past
// its input: every read reports whether the bytes were there.
#pragma once

#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "common/types.h"

namespace Shader {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<u8>& out) : out_{out} {}

    void Raw(const void* data, size_t size) {
        const auto* bytes = static_cast<const u8*>(data);
        out_.insert(out_.end(), bytes, bytes + size);
    }
    template <typename T>
    void Pod(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        Raw(&value, sizeof(T));
    }

private:
    std::vector<u8>& out_;
};

class ByteReader {
public:
    explicit ByteReader(std::span<const u8> in) : in_{in} {}

    size_t Remaining() const {
        return in_.size() - pos_;
    }
    std::span<const u8> Rest() const {
        return in_.subspan(pos_);
    }
    // Takes `size` bytes without copying; an empty span when fewer remain.
    std::span<const u8> Take(size_t size) {
        if (size > Remaining()) {
            failed_ = true;
            return {};
        }
        const auto bytes = in_.subspan(pos_, size);
        pos_ += size;
        return bytes;
    }
    bool Raw(void* data, size_t size) {
        const auto bytes = Take(size);
        if (bytes.size() != size) {
            return false;
        }
        if (size != 0) {
            std::memcpy(data, bytes.data(), size);
        }
        return true;
    }
    template <typename T>
    bool Pod(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return Raw(&value, sizeof(T));
    }
    // A count of elements of `element_size` bytes that must all still be in the input.
    bool Count(u64& count, size_t element_size) {
        if (!Pod(count)) {
            return false;
        }
        if (element_size != 0 && count > Remaining() / element_size) {
            failed_ = true;
            return false;
        }
        return true;
    }
    bool Failed() const {
        return failed_;
    }

private:
    std::span<const u8> in_;
    size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace Shader
