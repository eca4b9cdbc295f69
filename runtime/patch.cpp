// The patch file and the thread-pointer loads.
#include "runtime/patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/startup.h"
#include "runtime/thread.h"

namespace {

// Rewrites the loaded image in place, in two independent passes. The patch pass reads a magic, a
// link base and a write count through a cursor, then handles each write in turn: its range must
// lie in one segment, the relocation fields it covers are found through a sorted index, the
// pointers for those fields are checked, and only then are the bytes copied and the pointers
// rebased. The other pass scans executable segments for a fixed byte sequence and replaces its
// last four bytes. Both need the bytes they change to be writable.
constexpr char patch_magic[8] = {'O', 'R', 'V', 'E', 'X', 'P', '0', '2'};
// At 8 bytes a field, a write of this size holds at most 512 fields, which is `patch_max_fields`;
// raising this alone would get writes with more fields refused.
constexpr uint64_t max_write = 4096;
constexpr size_t field_size = 8;
constexpr uint8_t tcb_load[] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};

struct cursor {
    const uint8_t* data;
    size_t left;

    // On a short input returns null and moves nothing.
    const uint8_t* take(size_t n) {
        if (left < n) {
            return nullptr;
        }
        const uint8_t* at = data;
        data += n;
        left -= n;
        return at;
    }

    bool u64(uint64_t* value) {
        const uint8_t* at = take(8);
        if (at) {
            std::memcpy(value, at, 8);
        }
        return at != nullptr;
    }
};

bool in_segment(const patch_target* t, uint64_t offset) {
    for (uint64_t i = 0; i < t->segment_count; ++i) {
        const boot_segment& s = t->segments[i];
        if (offset >= s.offset && offset - s.offset < s.size) {
            return true;
        }
    }
    return false;
}

bool range_in_segment(const patch_target* t, uint64_t offset, uint64_t length) {
    for (uint64_t i = 0; i < t->segment_count; ++i) {
        const boot_segment& s = t->segments[i];
        // Subtracts only after the bounds are known, so a huge offset or length cannot wrap. For a
        // segment at 0x1000 of size 0x100 and a length of 8, 0x10F8 is the last offset accepted.
        if (offset >= s.offset && length <= s.size && offset - s.offset <= s.size - length) {
            return true;
        }
    }
    return false;
}

// Relocation indices ordered by field offset, for finding the fields a write covers.
std::vector<uint64_t> by_offset(const patch_target* t) {
    std::vector<uint64_t> order(t->relocation_count);
    for (uint64_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [t](uint64_t a, uint64_t b) {
        return t->relocations[a].offset < t->relocations[b].offset;
    });
    return order;
}

// Collects the relocation fields that overlap [offset, offset + length). Each must lie wholly inside
// the write, be image-relative and not overlap another field (a shared byte would be rebased
// twice). Returns null or the refusal.
const char* covered_fields(const patch_target* t, const std::vector<uint64_t>& order, uint64_t offset,
                           uint64_t length, uint64_t* fields, size_t* count) {
    // A field that starts up to 7 bytes before the write still reaches into it: for an offset of
    // 0x100 the search starts at 0xF9, where a field's last byte is 0x100.
    const uint64_t first = offset >= field_size - 1 ? offset - (field_size - 1) : 0;
    auto it = std::lower_bound(order.begin(), order.end(), first,
                               [t](uint64_t index, uint64_t value) { return t->relocations[index].offset < value; });
    *count = 0;
    for (; it != order.end() && t->relocations[*it].offset < offset + length; ++it) {
        const boot_relocation& r = t->relocations[*it];
        // For a length below 8 the subtraction wraps, and the last condition is what refuses the
        // field.
        const bool inside = r.offset >= offset && r.offset - offset <= length - field_size && length >= field_size;
        // Fields come in ascending order, so comparing with the previous one is enough.
        const bool overlaps_previous = *count > 0 && r.offset < fields[*count - 1] + field_size;
        if (!inside || r.kind != 0 || overlaps_previous || *count == patch_max_fields) {
            return "patch overlaps a relocation";
        }
        fields[(*count)++] = r.offset;
    }
    return nullptr;
}

} // namespace

const char* runtime_patches_apply(const uint8_t* data, size_t size, const patch_target* t, patch_stats* stats) {
    *stats = {};
    cursor in{data, size};
    const uint8_t* magic = in.take(sizeof patch_magic);
    if (!magic || std::memcmp(magic, patch_magic, sizeof patch_magic) != 0) {
        return "invalid patch file";
    }
    uint64_t link_base = 0, write_count = 0;
    if (!in.u64(&link_base) || !in.u64(&write_count)) {
        return "truncated boot file";
    }
    const std::vector<uint64_t> order = by_offset(t);
    // Unsigned arithmetic, so an image below the link base works too. With a link base of 0x400000
    // and the image at 0x10400000 the difference is 0x10000000, and a file pointer of 0x401000
    // becomes 0x10401000.
    const uint64_t rebase = reinterpret_cast<uint64_t>(t->image) - link_base;
    uint64_t fields[patch_max_fields];
    for (uint64_t w = 0; w < write_count; ++w) {
        uint64_t offset = 0, length = 0;
        if (!in.u64(&offset) || !in.u64(&length)) {
            return "truncated boot file";
        }
        if (length < 1 || length > max_write || !range_in_segment(t, offset, length)) {
            return "bad patch entry";
        }
        const uint8_t* bytes = in.take(length);
        if (!bytes) {
            return "bad patch entry";
        }
        size_t count = 0;
        if (const char* refusal = covered_fields(t, order, offset, length, fields, &count)) {
            return refusal;
        }
        // All pointers of a write are checked before its copy, so a refused write changes nothing
        // in the image.
        for (size_t i = 0; i < count; ++i) {
            uint64_t pointer;
            std::memcpy(&pointer, bytes + (fields[i] - offset), sizeof pointer);
            if (pointer < link_base || !in_segment(t, pointer - link_base)) {
                return "patch writes a pointer outside the image";
            }
        }
        std::memcpy(t->image + offset, bytes, length);
        for (size_t i = 0; i < count; ++i) {
            uint64_t pointer;
            std::memcpy(&pointer, t->image + fields[i], sizeof pointer);
            pointer += rebase;
            std::memcpy(t->image + fields[i], &pointer, sizeof pointer);
        }
        ++stats->writes;
        stats->bytes += length;
        stats->pointers += count;
    }
    // Reached only after every write has been applied.
    if (in.left != 0) {
        return "trailing data in patch file";
    }
    return nullptr;
}

void apply_patches(const char* path, uint8_t* image, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        fail("invalid patch file");
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        data.insert(data.end(), chunk, chunk + got);
    }
    std::fclose(file);
    const patch_target target{image, segments, segment_count, relocations, relocation_count};
    patch_stats stats;
    if (const char* refusal = runtime_patches_apply(data.data(), data.size(), &target, &stats)) {
        fail(refusal);
    }
    std::printf("Patches: %llu writes, %llu bytes applied, %llu pointers rebased\n",
                static_cast<unsigned long long>(stats.writes), static_cast<unsigned long long>(stats.bytes),
                static_cast<unsigned long long>(stats.pointers));
}

uint64_t patch_tcb_loads(uint8_t* image, const boot_segment* segments, uint64_t segment_count) {
    const uint32_t slot = runtime_thread_tcb_offset();
    uint64_t redirected = 0;
    for (uint64_t i = 0; i < segment_count; ++i) {
        const boot_segment& s = segments[i];
        // Smaller segments have to be skipped, as the subtraction below would wrap.
        if (!(s.prot & 1) || s.size < sizeof tcb_load) {
            continue;
        }
        uint8_t* code = image + s.offset;
        const uint64_t last = s.size - sizeof tcb_load;  // the last start that fits in the segment
        for (uint64_t at = 0; at <= last;) {
            // Looks only at starts where the whole sequence fits: the count covers `at` up to and
            // including `last`.
            const void* prefix = std::memchr(code + at, tcb_load[0], last - at + 1);
            if (!prefix) {
                break;
            }
            at = static_cast<const uint8_t*>(prefix) - code;
            if (std::memcmp(code + at, tcb_load, sizeof tcb_load) != 0) {
                // Moves on by one byte, since the sequence can begin right after a false first
                // byte.
                ++at;
                continue;
            }
            // Bytes 5 to 8 are the displacement; the instruction bytes before them stay.
            std::memcpy(code + at + 5, &slot, sizeof slot);
            ++redirected;
            at += sizeof tcb_load;
        }
    }
    return redirected;
}
