/*
 * Numbers repeated draws within a frame, gives them runs of position slots and finds the run the
 * same draw had a frame earlier. Prepare and GatePasses write into the current maps and look in
 * the previous ones; NextFrame swaps the two and must run between frames. Slots alternate between
 * two halves by the frame's parity, so new runs leave last frame's intact. IndexRangeCache stands
 * apart: it scans index data for a vertex range and a content hash.
 */
#include "video_core/renderer_vulkan/vk_motion_history.h"

#include <algorithm>
#include <limits>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Vulkan::Motion {

u64 History::Hash::Prefix(const Draw& d) {
    u64 h = 0;
    for (const u64 v : {d.vertex_shader_hash, d.vertex_binding_hash, d.index_address, d.index_hash,
                        u64{d.index_count}, u64{d.instance_count}, u64{d.first_instance}, u64{d.first_vertex},
                        u64{d.vertex_count}}) {
        h = HashCombine(h, v);
    }
    return h;
}

u64 History::GateHash::operator()(const GateKey& k) const {
    u64 h = 0;
    for (const u64 v : {k.vertex_shader_hash, k.vertex_binding_hash, k.index_address, u64{k.index_count},
                        u64{k.instance_count}, u64{k.first_instance}, u64{k.occurrence}}) {
        h = HashCombine(h, v);
    }
    return HashFinish(h);
}

History::History(u32 capacity_) : capacity(capacity_) {}

History::~History() = default;

History::Placement History::Prepare(const Draw& draw) {
    ++draws;
    // The three lookups share the hash of the draw's fields.
    const u64 prefix = Hash::Prefix(draw);
    Key key{draw, 0};
    // The counter sits under the key with occurrence 0, so three equal draws in a frame get 0, 1
    // and 2. The reference is used up before another insert could grow the map and move the slot.
    u32& occurrence = occurrences.Insert(key, Hash::Finish(prefix, 0)).first->value;
    key.occurrence = occurrence++;
    const u64 hash = Hash::Finish(prefix, key.occurrence);

    const u64 n = u64{draw.instance_count} * draw.vertex_count;
    const u64 last_vertex = u64{draw.vertex_count} + draw.first_vertex - 1;
    const u64 instance_end = u64{draw.instance_count} + draw.first_instance;
    // With zero vertices last_vertex may have wrapped, but n is 0 then. A rejected draw has
    // already taken its occurrence number.
    if (n == 0 || last_vertex > 0x7FFFFFFFu || instance_end > std::numeric_limits<u32>::max()) {
        ++invalid;
        return {};
    }

    Placement placement{.vertex_count = draw.vertex_count,
                        .instance_count = draw.instance_count,
                        .first_vertex = draw.first_vertex,
                        .first_instance = draw.first_instance};
    if (const u32* previous_base = previous.find(key, hash)) {
        placement.previous_base = *previous_base;
        ++with_history;
    } else {
        ++unmatched;
    }
    // This check keeps used within capacity, so the subtraction cannot wrap. A skipped draw keeps
    // its previous base but is missing from current, so it finds no history next frame.
    if (n > capacity - used) {
        ++capacity_skips;
        return placement;
    }
    // A base of 0 means none, so slots start at 1. With a capacity of 1000, even frames hand out 1
    // to 1000 and odd ones 1001 to 2000.
    placement.base = used + 1 + ((frame & 1) ? capacity : 0);
    used += static_cast<u32>(n);
    if (const auto [slot, inserted] = current.Insert(key, hash); inserted) {
        slot->value = placement.base;
    }
    ++stored;
    return placement;
}

bool History::GatePasses(GateKey key, u64 constants_hash) {
    key.occurrence = gate_occurrences.Insert(key).first->value++;
    const u64* before = previous_gate.find(key);
    // The hash is stored whatever the outcome, so a draw first seen now can pass next frame if its
    // constants differ.
    if (const auto [slot, inserted] = current_gate.Insert(key); inserted) {
        slot->value = constants_hash;
    }
    if (before == nullptr || *before == constants_hash) {
        ++still;
        return false;
    }
    return true;
}

void History::NextFrame() {
    std::swap(previous, current);
    current.Clear();
    occurrences.Clear();
    std::swap(previous_gate, current_gate);
    current_gate.Clear();
    gate_occurrences.Clear();
    ++frame;
    used = 0;
}

u64 IndexRangeCache::KeyHash::operator()(const Key& k) const {
    u64 h = k.address * 0x9E3779B97F4A7C15ull;
    h ^= ((u64{k.count} << 32) | static_cast<u32>(k.base_vertex)) + (h << 6) + (h >> 2);
    // Size and restart flag share one value without clashing: 2-byte indices give 4 or 5, 4-byte
    // ones 8 or 9.
    h ^= (u64{k.index_size} * 2 + (k.primitive_restart ? 1 : 0)) + (h << 6) + (h >> 2);
    return h;
}

namespace {

// Finds the smallest and largest index apart from restart markers and shifts both by base_vertex:
// 5, 9 and 7 with base 10 give first vertex 15 and 5 vertices. No usable index, or a range outside
// 0 to 0x7FFFFFFF, gives an empty result.
template <typename T>
IndexRangeCache::Result ScanAs(const IndexRangeCache::IndexData& data) {
    constexpr T restart_index = std::numeric_limits<T>::max();
    const u64 available = data.bytes / sizeof(T);
    const u64 count = std::min<u64>(data.count, available);
    T min = std::numeric_limits<T>::max();
    T max = 0;
    bool any = false;
    for (u64 i = 0; i < count; ++i) {
        T index;
        std::memcpy(&index, static_cast<const u8*>(data.data) + i * sizeof(T), sizeof(T));
        if (data.primitive_restart && index == restart_index) {
            continue;
        }
        min = std::min(min, index);
        max = std::max(max, index);
        any = true;
    }
    const s64 first = s64{data.base_vertex} + min;
    const s64 last = s64{data.base_vertex} + max;
    if (!any || first < 0 || last > 0x7FFFFFFF) {
        return {};
    }
    return {static_cast<u32>(first), static_cast<u32>(max - min + 1), 0};
}

} // namespace

IndexRangeCache::Result IndexRangeCache::Scan(const IndexData& data) {
    Result result;
    if (data.data != nullptr) {
        result = data.index_size == 4 ? ScanAs<u32>(data) : ScanAs<u16>(data);
        // Set after the scan, which leaves it 0, so even an empty range carries the hash of its
        // bytes.
        result.index_hash = XXH3_64bits(data.data, data.bytes);
    }
    return result;
}

IndexRangeCache::Result IndexRangeCache::Rescan(Entry& entry, u64 frame, const IndexData& data) {
    ++scanned;
    const Result result = Scan(data);
    if (entry.valid && !(result == entry.result)) {
        ++changed;
    }
    entry.result = result;
    entry.scan_frame = frame;
    entry.valid = true;
    return result;
}

void IndexRangeCache::DropUnusedBefore(u64 frame) {
    // The argument is the current frame: a range last used in frame 100 survives a sweep at 700
    // and goes at 701.
    std::erase_if(entries, [frame](const auto& item) { return frame - item.second.use_frame >= 601; });
}

} // namespace Vulkan::Motion
