// The byte archive every record the pipeline cache persists goes through: a byte vector with a
// position, a writer that appends values to it and a reader that takes them back out in the same
// order. Values are their little-endian byte images with no padding between them; counts and
// lengths are u64. The reader never reads past the container: every read reports whether the bytes
// were there, and a failed read moves nothing.
#pragma once

#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Serialization {

struct Archive {
    u32 offset = 0;
    std::vector<u8> container;

    Archive() = default;
    explicit Archive(std::vector<u8> bytes) : container{std::move(bytes)} {}

    u64 Remaining() const {
        return offset < container.size() ? container.size() - offset : 0;
    }
    // The offset before the move; nothing when fewer than `n` bytes remain.
    std::optional<u32> Advance(u64 n) {
        if (n > Remaining()) {
            return std::nullopt;
        }
        const u32 before = offset;
        offset += static_cast<u32>(n);
        return before;
    }
};

// Writes at the archive's offset, growing the container: on an archive it filled from the start,
// every write appends.
class Writer {
public:
    explicit Writer(Archive& archive_) : archive{archive_} {}

    void Raw(const void* data, u64 size) {
        std::vector<u8>& bytes = archive.container;
        if (archive.offset + size > bytes.size()) {
            bytes.resize(archive.offset + size);
        }
        if (size != 0) {
            std::memcpy(bytes.data() + archive.offset, data, size);
        }
        archive.offset += static_cast<u32>(size);
    }
    template <typename T>
    void Pod(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        Raw(&value, sizeof(T));
    }
    // u64 length, then the bytes.
    void String(std::string_view text) {
        Pod(u64{text.size()});
        Raw(text.data(), text.size());
    }
    // u64 element count, then each element's byte image.
    template <typename Container>
    void List(const Container& list) {
        using T = typename Container::value_type;
        static_assert(std::is_trivially_copyable_v<T>);
        Pod(u64{list.size()});
        Raw(list.data(), list.size() * sizeof(T));
    }

private:
    Archive& archive;
};

// Reads at the archive's offset and moves it past what was read.
class Reader {
public:
    explicit Reader(Archive& archive_) : archive{archive_} {}

    u64 Remaining() const {
        return archive.Remaining();
    }
    u32 Offset() const {
        return archive.offset;
    }
    // Back to an offset this reader passed, for a caller that abandons what it read.
    void Rewind(u32 offset) {
        archive.offset = offset;
    }
    // The next `size` bytes without copying; an empty span (and nothing moved) when fewer remain.
    std::span<const u8> Take(u64 size) {
        const auto before = archive.Advance(size);
        if (!before) {
            return {};
        }
        return std::span<const u8>{archive.container}.subspan(*before, size);
    }
    bool Raw(void* data, u64 size) {
        if (size > Remaining()) {
            return false;
        }
        const auto bytes = Take(size);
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
    // A u64 count of elements of `element_size` bytes that must all still be in the container.
    bool Count(u64& count, u64 element_size) {
        const u32 start = Offset();
        if (!Pod(count)) {
            return false;
        }
        if (element_size != 0 && count > Remaining() / element_size) {
            Rewind(start);
            return false;
        }
        return true;
    }
    // A list written by Writer::List; its elements take any bit pattern.
    template <typename Container>
    bool List(Container& list, u64 max_count = std::numeric_limits<u64>::max()) {
        using T = typename Container::value_type;
        static_assert(std::is_trivially_copyable_v<T>);
        const u32 start = Offset();
        u64 count = 0;
        if (!Count(count, sizeof(T)) || count > max_count) {
            Rewind(start);
            return false;
        }
        list.resize(count);
        return Raw(list.data(), count * sizeof(T));
    }

private:
    Archive& archive;
};

} // namespace Serialization
