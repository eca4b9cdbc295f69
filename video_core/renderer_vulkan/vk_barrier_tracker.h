// Which byte ranges of which buffers the work recorded since the last barrier flush reads and
// writes. 64 red-black trees of disjoint ranges (reads and writes, each spread over 32 buckets by
// buffer) share one node pool whose nodes link to each other by 21-bit indices. Overlapping ranges
// merge on insertion; Clear empties every tree in at most 64 steps.
#pragma once

#include <vector>

#include "common/types.h"

namespace Vulkan {

// A byte range of one buffer; `last` is inclusive.
struct AddressRange {
    u64 key = 0; // identity of the buffer
    u64 first = 0;
    u64 last = 0;

    bool Overlaps(const AddressRange& other) const {
        return key == other.key && first <= other.last && other.first <= last;
    }
};

enum class Access : u32 {
    Read = 1,
    Write = 2,
};

struct BarrierTreeNode {
    // bit 0 red, bits 1-21 left child, bits 22-42 right child, bits 43-63 parent.
    u64 links = 0;
    AddressRange range;

    static constexpr u32 INDEX_BITS = 21;
    static constexpr u64 INDEX_MASK = (u64{1} << INDEX_BITS) - 1;
    static constexpr u32 LEFT_SHIFT = 1;
    static constexpr u32 RIGHT_SHIFT = 1 + INDEX_BITS;
    static constexpr u32 PARENT_SHIFT = 1 + 2 * INDEX_BITS;

    bool Red() const {
        return links & 1;
    }
    u32 Left() const {
        return static_cast<u32>((links >> LEFT_SHIFT) & INDEX_MASK);
    }
    u32 Right() const {
        return static_cast<u32>((links >> RIGHT_SHIFT) & INDEX_MASK);
    }
    u32 Parent() const {
        return static_cast<u32>((links >> PARENT_SHIFT) & INDEX_MASK);
    }
    u32 Child(bool right) const {
        return right ? Right() : Left();
    }
    void SetRed(bool red) {
        links = (links & ~u64{1}) | u64{red};
    }
    void SetLeft(u32 index) {
        SetField(LEFT_SHIFT, index);
    }
    void SetRight(u32 index) {
        SetField(RIGHT_SHIFT, index);
    }
    void SetParent(u32 index) {
        SetField(PARENT_SHIFT, index);
    }
    void SetChild(bool right, u32 index) {
        SetField(right ? RIGHT_SHIFT : LEFT_SHIFT, index);
    }

private:
    void SetField(u32 shift, u32 index) {
        links = (links & ~(INDEX_MASK << shift)) | (u64{index} << shift);
    }
};
static_assert(sizeof(BarrierTreeNode) == 32);

class BarrierTracker {
public:
    static constexpr u32 NUM_TREES = 64;
    // Index 0 is the null node, so the pool holds at most this many nodes besides it.
    static constexpr u32 MAX_NODES = (1u << BarrierTreeNode::INDEX_BITS) - 1;

    BarrierTracker();

    // True when a noted range of that kind overlaps `range`.
    bool FindRange(const AddressRange& range, Access kind) const;
    // Notes `range`, merging it with every range of its kind it overlaps.
    void InsertRange(const AddressRange& range, Access kind);
    // Empties every tree.
    void Clear();

    // The tree a range of that buffer and kind lives in: 1-32 reads, 33-64 writes.
    static u32 TreeOf(u64 key, Access kind);

    // Tree primitives; trees are numbered 1 to 64 and tree t's root lives in slot t.
    u32 FindNode(const AddressRange& range, u32 tree) const;
    u32 InsertNode(const AddressRange& range, u32 tree);
    void RemoveNode(u32 index, u32 tree);
    u32 AllocateNode();
    void FreeNode(u32 index);

    // For tests: the pool and tree state.
    const std::vector<BarrierTreeNode>& Nodes() const {
        return nodes;
    }
    u64 NonEmptyMask() const {
        return non_empty;
    }
    u64 GrownMask() const {
        return grown;
    }
    bool IsUnbalanced(u32 tree) const {
        return IsEmpty(tree) ? false : nodes[tree].Red();
    }
    bool IsEmpty(u32 tree) const {
        return ((non_empty >> (tree - 1)) & 1) == 0;
    }

private:
    void RebalancePostInsert(u32 x, u32 tree);
    void RotateLeft(u32 i, u32 tree);
    void RotateRight(u32 i, u32 tree);
    void Rotate(u32 i, bool left, u32 tree);

    u64 non_empty = 0;
    u64 grown = 0;
    std::vector<BarrierTreeNode> nodes;
    std::vector<u32> free_list;
};

} // namespace Vulkan
