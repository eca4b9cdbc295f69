// Host-side bookkeeping of object motion: which position slots each draw writes this frame, where the
// same draw wrote last frame, the gate maps that pick the draws worth tracking, and the vertex range
// an indexed draw really touches. Plain data only; the recording thread alone calls it.
#pragma once

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "common/types.h"

namespace Vulkan::Motion {

// One draw's identity from frame to frame, as the draw path builds it.
struct Draw {
    u64 vertex_shader_hash = 0;
    u64 vertex_binding_hash = 0;
    u64 index_address = 0; // 0 for a non-indexed draw
    u64 index_hash = 0;    // 0 for a non-indexed draw
    u32 index_count = 0;
    u32 instance_count = 1;
    u32 first_instance = 0;
    u32 first_vertex = 0; // smallest referenced vertex of an indexed draw, else the vertex offset
    u32 vertex_count = 0; // vertices between the smallest and largest referenced one
};

// Open addressing over a power-of-two slot array. A slot is live when its generation is the map's,
// so clearing the whole map at a frame boundary is one increment; nothing is ever erased.
template <typename K, typename V, typename H>
class FlatMap {
public:
    struct Slot {
        K key{};
        V value{};
        u32 generation = 0;
    };

    FlatMap() : slots(std::make_unique<Slot[]>(initial_slots)), slot_count(initial_slots) {}

    V* find(const K& key) {
        return find(key, H{}(key));
    }
    // With the key's hash already at hand.
    V* find(const K& key, u64 hash) {
        const u64 mask = slot_count - 1;
        for (u64 i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.generation != generation) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot.value;
            }
        }
    }

    std::pair<Slot*, bool> Insert(const K& key) {
        return Insert(key, H{}(key));
    }
    std::pair<Slot*, bool> Insert(const K& key, u64 hash) {
        if (slot_count < 2 * entries + 2) {
            Grow();
        }
        const u64 mask = slot_count - 1;
        for (u64 i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.generation != generation) {
                slot.key = key;
                slot.value = V{};
                slot.generation = generation;
                ++entries;
                return {&slot, true};
            }
            if (slot.key == key) {
                return {&slot, false};
            }
        }
    }

    void Grow() {
        const u64 old_count = slot_count;
        const u32 old_generation = generation;
        auto old = std::exchange(slots, std::make_unique<Slot[]>(old_count * 2));
        slot_count = old_count * 2;
        generation = 1;
        entries = 0;
        for (u64 i = 0; i < old_count; ++i) {
            if (old[i].generation == old_generation) {
                Insert(old[i].key).first->value = old[i].value;
            }
        }
    }

    void Clear() {
        entries = 0;
        if (generation == 0xFFFFFFFFu) {
            // A wrapped generation would make slots of 2^32 clears ago live again.
            for (u64 i = 0; i < slot_count; ++i) {
                slots[i].generation = 0;
            }
            generation = 1;
            return;
        }
        ++generation;
    }

    u64 Size() const {
        return entries;
    }
    u64 SlotCount() const {
        return slot_count;
    }
    u32 Generation() const {
        return generation;
    }
    // Lets a test reach the wrap without four billion clears.
    void SetGenerationForTest(u32 value) {
        for (u64 i = 0; i < slot_count; ++i) {
            if (slots[i].generation == generation) {
                slots[i].generation = value;
            }
        }
        generation = value;
    }

private:
    static constexpr u64 initial_slots = 64;

    std::unique_ptr<Slot[]> slots;
    u64 slot_count;
    u64 entries = 0;
    u32 generation = 1;
};

// Folds one field into a running hash.
constexpr u64 HashCombine(u64 h, u64 v) {
    return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}
constexpr u64 HashFinish(u64 h) {
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

class History {
public:
    struct Key {
        Draw draw;
        u32 occurrence = 0;

        bool operator==(const Key& o) const {
            return draw.vertex_shader_hash == o.draw.vertex_shader_hash &&
                   draw.vertex_binding_hash == o.draw.vertex_binding_hash &&
                   draw.index_address == o.draw.index_address && draw.index_hash == o.draw.index_hash &&
                   draw.index_count == o.draw.index_count && draw.instance_count == o.draw.instance_count &&
                   draw.first_instance == o.draw.first_instance && draw.first_vertex == o.draw.first_vertex &&
                   draw.vertex_count == o.draw.vertex_count && occurrence == o.occurrence;
        }
    };
    struct Hash {
        u64 operator()(const Key& k) const {
            return Finish(Prefix(k.draw), k.occurrence);
        }
        // The draw's fields folded in; a draw's numbered keys share it.
        static u64 Prefix(const Draw& d);
        static u64 Finish(u64 prefix, u32 occurrence) {
            return HashFinish(HashCombine(prefix, occurrence));
        }
    };

    // What the rasterizer's gate compares from frame to frame, before it builds a Draw.
    struct GateKey {
        u64 vertex_shader_hash = 0;
        u64 vertex_binding_hash = 0;
        u64 index_address = 0;
        u32 index_count = 0;
        u32 instance_count = 1;
        u32 first_instance = 0;
        u32 occurrence = 0;

        bool operator==(const GateKey& o) const {
            return vertex_shader_hash == o.vertex_shader_hash && vertex_binding_hash == o.vertex_binding_hash &&
                   index_address == o.index_address && index_count == o.index_count &&
                   instance_count == o.instance_count && first_instance == o.first_instance &&
                   occurrence == o.occurrence;
        }
    };
    struct GateHash {
        u64 operator()(const GateKey& k) const;
    };

    // Slots of one draw; all zero when it cannot be tracked.
    struct Placement {
        u32 base = 0;
        u32 previous_base = 0;
        u32 vertex_count = 0;
        u32 instance_count = 0;
        u32 first_vertex = 0;
        u32 first_instance = 0;
    };

    explicit History(u32 capacity);
    ~History();

    Placement Prepare(const Draw& draw);
    // The rasterizer's gate: whether the draw's constant data changed since the same numbered gate
    // key last frame. A draw not seen then, or unchanged, counts as still and gets no motion.
    bool GatePasses(GateKey key, u64 constants_hash);
    void NextFrame();

    u64 draws = 0;
    u64 stored = 0;
    u64 with_history = 0;
    u64 unmatched = 0;
    u64 capacity_skips = 0;
    u64 invalid = 0;
    u64 still = 0;

    u32 capacity;
    u32 used = 0;
    u64 frame = 0;

    FlatMap<Key, u32, Hash> previous;
    FlatMap<Key, u32, Hash> current;
    FlatMap<Key, u32, Hash> occurrences;
    // Filled by the rasterizer's gate: constant-data hash per numbered gate key.
    FlatMap<GateKey, u64, GateHash> previous_gate;
    FlatMap<GateKey, u64, GateHash> current_gate;
    FlatMap<GateKey, u32, GateHash> gate_occurrences;

    void ResetCounters() {
        draws = stored = with_history = unmatched = capacity_skips = invalid = still = 0;
    }
};

class IndexRangeCache {
public:
    struct Key {
        u64 address = 0;
        u32 count = 0;
        u32 index_size = 0; // 2 or 4 bytes
        s32 base_vertex = 0;
        bool primitive_restart = false;

        bool operator==(const Key& o) const {
            return address == o.address && count == o.count && index_size == o.index_size &&
                   base_vertex == o.base_vertex && primitive_restart == o.primitive_restart;
        }
    };
    struct KeyHash {
        u64 operator()(const Key& k) const;
    };
    struct Result {
        u32 first_vertex = 0;
        u32 vertex_count = 0;
        u64 index_hash = 0;

        bool operator==(const Result&) const = default;
    };
    struct Entry {
        Result result;
        u64 scan_frame = 0;
        u64 use_frame = 0;
        bool valid = false;
    };
    // What a fetch function hands over once the cache decides to rescan.
    struct IndexData {
        const void* data = nullptr;
        u32 index_size = 0;
        u32 count = 0;
        s32 base_vertex = 0;
        bool primitive_restart = false;
        u64 bytes = 0;
    };

    // A range is trusted this many frames after its scan before the indices are read again.
    static constexpr u64 reuse_frames = 31;

    // `mapped` says whether the key's index bytes are guest memory that may be read; when they are
    // not, the draw gets {0, 0} and nothing is read or kept as valid.
    template <typename Fetch>
    Result Lookup(const Key& key, u64 frame, bool mapped, Fetch&& fetch) {
        if (!mapped) {
            if (const auto it = entries.find(key); it != entries.end()) {
                it->second.valid = false;
                it->second.use_frame = frame;
            }
            return {};
        }
        Entry& entry = entries[key];
        entry.use_frame = frame;
        if (entry.valid && frame - entry.scan_frame <= reuse_frames) {
            ++hits;
            return entry.result;
        }
        return Rescan(entry, frame, fetch());
    }

    // Drops the ranges no draw used for more than 600 frames.
    void DropUnusedBefore(u64 frame);

    static Result Scan(const IndexData& data);

    u64 hits = 0;
    u64 scanned = 0;
    u64 changed = 0;
    std::unordered_map<Key, Entry, KeyHash> entries;

private:
    Result Rescan(Entry& entry, u64 frame, const IndexData& data);
};

} // namespace Vulkan::Motion
