/*
 * Keeps accessed buffer ranges in red-black trees and answers overlap queries on them. InsertRange
 * picks a tree with TreeOf, and InsertNode either adds a node or returns an overlapping one, which
 * InsertRange then widens or replaces. A tree's root never leaves its slot, so rotations and
 * removals move ranges between slots instead of re-pointing the root; a range may thus change
 * index whenever its tree changes. The two masks say which trees hold ranges and which own nodes
 * besides the root, and they let Clear work without walking the pool.
 */
#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

#include <algorithm>

#include "common/assert.h"

namespace Vulkan {

namespace {

// Where the search for `range` goes from a node that does not overlap it.
bool GoesRight(const AddressRange& node, const AddressRange& range) {
    return node.key < range.key || (node.key == range.key && node.first < range.first);
}

} // namespace

BarrierTracker::BarrierTracker() {
    nodes.reserve(256);
    // Slot 0 must be taken first, since index 0 means no node. The loop then yields indices 1 to
    // 64 in order, because the free list is still empty, and these become the fixed roots.
    nodes.emplace_back();
    for (u32 tree = 1; tree <= NUM_TREES; ++tree) {
        AllocateNode();
    }
}

u32 BarrierTracker::TreeOf(u64 key, Access kind) {
    // Only the low 32 bits of the key are hashed, so different buffers can share a tree; that is
    // harmless because Overlaps and GoesRight compare the whole key. Key 1 gives h = 93887, h ^ (h
    // >> 16) = 93886 and low five bits 30, hence tree 31 for reads and 63 for writes.
    const u32 h = static_cast<u32>(key) * 93887u;
    return 1 + ((h ^ (h >> 16)) & 31) + (kind == Access::Write ? 32 : 0);
}

bool BarrierTracker::FindRange(const AddressRange& range, Access kind) const {
    return FindNode(range, TreeOf(range.key, kind)) != 0;
}

u32 BarrierTracker::FindNode(const AddressRange& range, u32 tree) const {
    if (tree == 0 || IsEmpty(tree)) {
        return 0;
    }
    u32 n = tree;
    while (n != 0) {
        const BarrierTreeNode& node = nodes[n];
        if (node.range.Overlaps(range)) {
            return n;
        }
        n = node.Child(GoesRight(node.range, range));
    }
    return 0;
}

u32 BarrierTracker::InsertNode(const AddressRange& range, u32 tree) {
    if (IsEmpty(tree)) {
        non_empty |= u64{1} << (tree - 1);
        // The first range goes straight into the root slot without an allocation. Zeroing the
        // links also drops a red mark left from before the tree was emptied.
        nodes[tree].links = 0;
        nodes[tree].range = range;
        return 0;
    }
    u32 parent = tree;
    bool right = false;
    for (;;) {
        const BarrierTreeNode& node = nodes[parent];
        if (node.range.Overlaps(range)) {
            return parent;
        }
        right = GoesRight(node.range, range);
        const u32 child = node.Child(right);
        if (child == 0) {
            break;
        }
        parent = child;
    }
    // The pool may move here; only indices are kept across it.
    const u32 added = AllocateNode();
    nodes[parent].SetChild(right, added);
    BarrierTreeNode& node = nodes[added];
    node.links = 0;
    node.SetParent(parent);
    node.SetRed(true);
    node.range = range;
    // A red root marks a tree that has lost a black node. Its black heights no longer match, so it
    // is only searched and extended, not rebalanced.
    if (parent != tree && !nodes[tree].Red()) {
        RebalancePostInsert(added, tree);
    }
    grown |= u64{1} << (tree - 1);
    return 0;
}

void BarrierTracker::InsertRange(const AddressRange& range, Access kind) {
    const u32 tree = TreeOf(range.key, kind);
    u32 n = InsertNode(range, tree);
    if (n == 0) {
        return;
    }
    const AddressRange existing = nodes[n].range;
    if (existing.first <= range.first && range.last <= existing.last) {
        return;
    }
    // Growing the node in place keeps the order only while the gaps it would cover are empty.
    u32 other = 0;
    // Neither bound can wrap: existing.first is above range.first here, and existing.last is below
    // range.last in the next test.
    if (range.first < existing.first) {
        other = FindNode({range.key, range.first, existing.first - 1}, tree);
    }
    if (other == 0 && existing.last < range.last) {
        other = FindNode({range.key, existing.last + 1, range.last}, tree);
    }
    if (other == 0) {
        nodes[n].range.first = std::min(existing.first, range.first);
        nodes[n].range.last = std::max(existing.last, range.last);
        return;
    }
    u64 lo = range.first;
    u64 hi = range.last;
    // With [0,9] and [20,29] stored, inserting [5,24] removes both and adds [0,29]. The search
    // starts again from the root each time because RemoveNode may have moved ranges to other
    // slots. Searching for the original range is enough, as stored ranges are disjoint.
    while (n != 0) {
        lo = std::min(lo, nodes[n].range.first);
        hi = std::max(hi, nodes[n].range.last);
        RemoveNode(n, tree);
        n = FindNode(range, tree);
    }
    InsertNode({range.key, lo, hi}, tree);
}

void BarrierTracker::RemoveNode(u32 index, u32 tree) {
    u32 i = index;
    // With two children, the next range in order is copied up and its old slot is removed instead.
    // That slot has no left child, so the code below deals with one child at most.
    if (nodes[i].Left() != 0 && nodes[i].Right() != 0) {
        u32 successor = nodes[i].Right();
        while (nodes[successor].Left() != 0) {
            successor = nodes[successor].Left();
        }
        nodes[i].range = nodes[successor].range;
        i = successor;
    }
    // Removal does no red-black repair: a lost black node stops rebalancing this tree until it
    // is emptied.
    if (i != tree && !nodes[i].Red()) {
        nodes[tree].SetRed(true);
    }
    const u32 child = nodes[i].Left() != 0 ? nodes[i].Left() : nodes[i].Right();
    // The child's contents are pulled up into slot i, whose parent link stays as it is. This way a
    // root being removed keeps its slot, and also its colour, which may be the unbalanced mark.
    if (child != 0) {
        const BarrierTreeNode pulled = nodes[child];
        BarrierTreeNode& slot = nodes[i];
        const bool colour = i == tree ? slot.Red() : pulled.Red();
        slot.SetLeft(pulled.Left());
        slot.SetRight(pulled.Right());
        slot.SetRed(colour);
        slot.range = pulled.range;
        if (pulled.Left() != 0) {
            nodes[pulled.Left()].SetParent(i);
        }
        if (pulled.Right() != 0) {
            nodes[pulled.Right()].SetParent(i);
        }
        // AllocateNode treats the links of a free node as more free nodes, so they must be zeroed
        // or the children that were just moved would be handed out again.
        nodes[child].links = 0;
        FreeNode(child);
        return;
    }
    if (i == tree) {
        non_empty &= ~(u64{1} << (tree - 1));
        grown &= ~(u64{1} << (tree - 1));
        return;
    }
    BarrierTreeNode& parent = nodes[nodes[i].Parent()];
    parent.SetChild(parent.Right() == i, 0);
    nodes[i].links = 0;
    FreeNode(i);
}

u32 BarrierTracker::AllocateNode() {
    if (!free_list.empty()) {
        const u32 index = free_list.back();
        free_list.pop_back();
        // A subtree released by Clear goes back one node at a time, as its nodes are reused.
        BarrierTreeNode& node = nodes[index];
        if (node.Left() != 0) {
            free_list.push_back(node.Left());
        }
        if (node.Right() != 0) {
            free_list.push_back(node.Right());
        }
        node.links = 0;
        return index;
    }
    ASSERT_MSG(nodes.size() <= MAX_NODES,
               "Buffer barrier tracker is full: {} nodes in one barrier epoch, more would overflow "
               "its 21-bit node indices",
               MAX_NODES);
    nodes.emplace_back();
    return static_cast<u32>(nodes.size() - 1);
}

void BarrierTracker::FreeNode(u32 index) {
    if (index != 0) {
        free_list.push_back(index);
    }
}

void BarrierTracker::Clear() {
    non_empty = 0;
    while (grown != 0) {
        // A tree with only a root needs no work beyond its non_empty bit. For the others the two
        // child subtrees are freed by pushing their top nodes, and AllocateNode unpacks them
        // later.
        const u32 tree = static_cast<u32>(__builtin_ctzll(grown)) + 1;
        BarrierTreeNode& root = nodes[tree];
        if (root.links != 0) {
            FreeNode(root.Left());
            FreeNode(root.Right());
            root.links = 0;
        }
        grown &= grown - 1;
    }
}

void BarrierTracker::RebalancePostInsert(u32 x, u32 tree) {
    while (x != tree) {
        const u32 p = nodes[x].Parent();
        if (!nodes[p].Red()) {
            break;
        }
        // A red parent is not the root, since the root is black whenever this runs, so the
        // grandparent exists.
        const u32 g = nodes[p].Parent();
        const bool p_right = nodes[g].Right() == p;
        const u32 uncle = nodes[g].Child(!p_right);
        if (uncle != 0 && nodes[uncle].Red()) {
            nodes[p].SetRed(false);
            nodes[uncle].SetRed(false);
            nodes[g].SetRed(true);
            x = g;
            continue;
        }
        const bool x_right = nodes[p].Right() == x;
        if (x_right != p_right) {
            // Inner child: after the in-place rotation slot x is p's outer child.
            Rotate(p, x_right, tree);
        }
        nodes[p].SetRed(false);
        nodes[g].SetRed(true);
        Rotate(g, p_right, tree);
    }
    nodes[tree].SetRed(false);
}

void BarrierTracker::RotateLeft(u32 i, u32 tree) {
    Rotate(i, true, tree);
}

void BarrierTracker::RotateRight(u32 i, u32 tree) {
    Rotate(i, false, tree);
}

// Rotates without moving slot i: slot i takes its child's payload and colour and stays on top, the
// child's slot takes i's and moves down, so a root never needs re-pointing.
void BarrierTracker::Rotate(u32 i, bool left, u32 tree) {
    // Rotating left at slot 5 with [10,19] and right child slot 8 with [20,29] leaves [20,29] in
    // slot 5 and [10,19] in slot 8, now its left child.
    const bool r = left; // the side of i's child that comes up
    const u32 c = nodes[i].Child(r);
    const u32 other = nodes[i].Child(!r);
    const u32 inner = nodes[c].Child(!r);
    const u32 outer = nodes[c].Child(r);

    BarrierTreeNode& top = nodes[i];
    BarrierTreeNode& down = nodes[c];
    const bool top_red = top.Red();
    const bool down_red = down.Red();
    std::swap(top.range, down.range);

    top.SetChild(!r, c);
    top.SetChild(r, outer);
    down.SetParent(i);
    down.SetChild(!r, other);
    down.SetChild(r, inner);
    if (other != 0) {
        nodes[other].SetParent(c);
    }
    if (inner != 0) {
        nodes[inner].SetParent(c);
    }
    if (outer != 0) {
        nodes[outer].SetParent(i);
    }
    down.SetRed(top_red);
    top.SetRed(i == tree ? false : down_red);
}

} // namespace Vulkan
