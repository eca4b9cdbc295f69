/*
 * Checks post-order numbering, immediate dominators and dominance frontiers, first on small graphs
 * with known answers and then on 300 random ones. Blocks come from a pool and are joined with
 * AddBranch; PostOrder then lists what the entry reaches, and that list feeds ComputeDominators
 * and after it ComputeDominanceFrontiers. The results are stored in the blocks themselves. For the
 * random graphs, Reference derives the same facts from the edges alone and keeps them in its own
 * maps, so the two can be compared.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "shader_recompiler/ir/dominance.h"
#include "shader_recompiler/ir/post_order.h"

namespace Shader::IR {
namespace {

using BlockSet = std::set<Block*>;

// Turns the list into a set so that comparisons ignore the order in which frontier blocks were
// added.
BlockSet Frontier(const Block* block) {
    return BlockSet(block->dominance_frontier.begin(), block->dominance_frontier.end());
}

TEST(IrControlFlow, SingleBlock) {
    Fixture::Pools pools;
    Block* const entry = pools.NewBlock();
    const BlockList order = PostOrder(entry);
    ASSERT_EQ(order, BlockList{entry});
    EXPECT_EQ(entry->post_order_number, 0u);
    ComputeDominators(order);
    ComputeDominanceFrontiers(order);
    // The entry is its own immediate dominator; null is what a block that was never reached keeps.
    EXPECT_EQ(entry->immediate_dominator, entry);
    EXPECT_TRUE(entry->dominance_frontier.empty());
}

TEST(IrControlFlow, Diamond) {
    Fixture::Pools pools;
    const auto blocks = pools.NewBlocks(4);
    Block* const a = blocks[0];
    Block* const b = blocks[1];
    Block* const c = blocks[2];
    Block* const d = blocks[3];
    // Branch order matters to the expected list: b is added before c, so it is finished first,
    // giving d, b, c, a.
    a->AddBranch(b);
    a->AddBranch(c);
    b->AddBranch(d);
    c->AddBranch(d);
    const BlockList order = PostOrder(a);
    ASSERT_EQ(order, (BlockList{d, b, c, a}));
    for (u32 i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i]->post_order_number, i);
    }
    ComputeDominators(order);
    ComputeDominanceFrontiers(order);
    EXPECT_EQ(a->immediate_dominator, a);
    EXPECT_EQ(b->immediate_dominator, a);
    EXPECT_EQ(c->immediate_dominator, a);
    // Either b or c can be bypassed on the way to d, so only a dominates it, and d is in the
    // frontier of both.
    EXPECT_EQ(d->immediate_dominator, a);
    EXPECT_EQ(b->dominance_frontier, BlockList{d});
    EXPECT_EQ(c->dominance_frontier, BlockList{d});
    EXPECT_TRUE(a->dominance_frontier.empty());
    EXPECT_TRUE(d->dominance_frontier.empty());
}

TEST(IrControlFlow, LoopHeaderIsInItsOwnFrontier) {
    Fixture::Pools pools;
    const auto blocks = pools.NewBlocks(4);
    Block* const entry = blocks[0];
    Block* const header = blocks[1];
    Block* const latch = blocks[2];
    Block* const exit = blocks[3];
    entry->AddBranch(header);
    header->AddBranch(latch);
    // This back edge gives header a second predecessor. Header dominates latch but does not
    // strictly dominate itself, so it belongs to its own frontier.
    latch->AddBranch(header);
    header->AddBranch(exit);
    const BlockList order = PostOrder(entry);
    ASSERT_EQ(order, (BlockList{latch, exit, header, entry}));
    ComputeDominators(order);
    ComputeDominanceFrontiers(order);
    EXPECT_EQ(header->immediate_dominator, entry);
    EXPECT_EQ(latch->immediate_dominator, header);
    EXPECT_EQ(exit->immediate_dominator, header);
    EXPECT_EQ(latch->dominance_frontier, BlockList{header});
    EXPECT_EQ(header->dominance_frontier, BlockList{header});
    EXPECT_TRUE(entry->dominance_frontier.empty());
}

TEST(IrControlFlow, UnreachablePredecessorIsSkipped) {
    Fixture::Pools pools;
    const auto blocks = pools.NewBlocks(4);
    Block* const entry = blocks[0];
    Block* const join = blocks[1];
    Block* const side = blocks[2];
    Block* const dead = blocks[3];
    entry->AddBranch(join);
    entry->AddBranch(side);
    side->AddBranch(join);
    dead->AddBranch(join);
    // A marker outside the range 0 to 2 that PostOrder hands out here, so that any write to the
    // unreached block would show.
    dead->post_order_number = 77;
    const BlockList order = PostOrder(entry);
    EXPECT_EQ(std::ranges::count(order, dead), 0);
    EXPECT_EQ(dead->post_order_number, 77u);
    ComputeDominators(order);
    ComputeDominanceFrontiers(order);
    EXPECT_EQ(join->immediate_dominator, entry);
    EXPECT_EQ(dead->immediate_dominator, nullptr);
    EXPECT_EQ(side->dominance_frontier, BlockList{join});
    EXPECT_TRUE(dead->dominance_frontier.empty());
}

TEST(IrControlFlow, EdgesBothWaysAreAllowed) {
    Fixture::Pools pools;
    const auto blocks = pools.NewBlocks(2);
    blocks[0]->AddBranch(blocks[1]);
    blocks[1]->AddBranch(blocks[0]);
    // One AddBranch call updates both ends: the successors of the source and the predecessors of
    // the target.
    EXPECT_EQ(blocks[0]->successors, BlockList{blocks[1]});
    EXPECT_EQ(blocks[0]->predecessors, BlockList{blocks[1]});
}

// Textbook definitions, computed the slow way, for random graphs.
struct Reference {
    BlockList post_order;
    // Maps each reachable block to all its dominators, itself included.
    std::map<Block*, BlockSet> dominators;
    std::map<Block*, Block*> idom;
    // Has entries only for blocks with a nonempty frontier, so look blocks up with find, not at.
    std::map<Block*, BlockSet> frontier;

    explicit Reference(Block* entry) {
        BlockSet visited;
        std::function<void(Block*)> visit = [&](Block* block) {
            // Marking the block before visiting its successors is what ends the recursion on
            // cycles.
            visited.insert(block);
            for (Block* const successor : block->successors) {
                if (!visited.contains(successor)) {
                    visit(successor);
                }
            }
            // Added after all successors, which makes this a post-order. Successors must be taken
            // in list order, because the test compares this list with PostOrder element by
            // element.
            post_order.push_back(block);
        };
        visit(entry);
        const BlockSet all(post_order.begin(), post_order.end());
        for (Block* const block : post_order) {
            // Starting from the full set lets the passes only remove blocks. Starting from empty
            // sets would fail on loops: with entry, header and latch, the header would meet
            // {entry} with a latch set lacking entry and lose entry for good.
            dominators[block] = block == entry ? BlockSet{entry} : all;
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (Block* const block : post_order) {
                if (block == entry) {
                    continue;
                }
                BlockSet set = all;
                for (Block* const predecessor : block->predecessors) {
                    // An unreachable predecessor has no dominator set; operator[] would create an
                    // empty one and the intersection would wipe out the real dominators.
                    if (!all.contains(predecessor)) {
                        continue;
                    }
                    BlockSet meet;
                    // The algorithm needs both inputs sorted alike, which std::set provides, and
                    // an output separate from the set being read, hence meet.
                    std::ranges::set_intersection(set, dominators[predecessor],
                                                  std::inserter(meet, meet.begin()));
                    set = std::move(meet);
                }
                set.insert(block);
                if (set != dominators[block]) {
                    dominators[block] = std::move(set);
                    changed = true;
                }
            }
        }
        // The immediate dominator is the strict dominator with the most dominators of its own.
        for (Block* const block : post_order) {
            idom[block] = entry;
            if (block == entry) {
                continue;
            }
            // The dominators of a block form a chain, so their set sizes differ and the largest is
            // the nearest. For a latch with dominators entry (size 1) and header (size 2), header
            // wins.
            std::size_t best = 0;
            for (Block* const candidate : dominators[block]) {
                if (candidate != block && dominators[candidate].size() > best) {
                    best = dominators[candidate].size();
                    idom[block] = candidate;
                }
            }
        }
        // y is in DF(n) when n dominates a predecessor of y but not strictly y; only join blocks
        // (two or more predecessors) are considered, as the fast computation does, and the entry,
        // being its own immediate dominator, never enters its own frontier.
        for (Block* const y : post_order) {
            // This also covers the entry: if it and one other block branch to each other, the
            // entry has a single predecessor and stays out of the other block's frontier.
            if (y->predecessors.size() < 2) {
                continue;
            }
            for (Block* const n : post_order) {
                if (n == entry && y == entry) {
                    continue;
                }
                // False when n is y, which is how a loop header gets into its own frontier.
                const bool strictly_dominates_y = n != y && dominators[y].contains(n);
                for (Block* const predecessor : y->predecessors) {
                    if (all.contains(predecessor) && dominators[predecessor].contains(n) &&
                        !strictly_dominates_y) {
                        frontier[n].insert(y);
                    }
                }
            }
        }
    }
};

TEST(IrControlFlowProperty, RandomGraphsMatchTheDefinitions) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // Each graph depends on its seed alone, so a failure can be repeated from the seed in the
        // message.
        std::mt19937 rng{seed};
        Fixture::Pools pools;
        const std::size_t count = 1 + rng() % 14;
        const auto blocks = pools.NewBlocks(count);
        // Between 0 and twice the block count, so for 3 blocks 0 to 6 draws. Sparse graphs leave
        // blocks unreachable, dense ones have loops and joins.
        const std::size_t edges = rng() % (count * 2 + 1);
        for (std::size_t i = 0; i < edges; ++i) {
            Block* const from = blocks[rng() % count];
            Block* const to = blocks[rng() % count];
            // Repeated edges are dropped, but a block may branch to itself.
            if (std::ranges::count(from->successors, to) == 0) {
                from->AddBranch(to);
            }
        }
        const Reference reference{blocks[0]};
        const BlockList order = PostOrder(blocks[0]);
        // Stops the test on a mismatch, since the at() lookup below relies on both lists holding
        // the same blocks.
        ASSERT_EQ(order, reference.post_order) << "seed " << seed;
        for (u32 i = 0; i < order.size(); ++i) {
            ASSERT_EQ(order[i]->post_order_number, i) << "seed " << seed;
        }
        ComputeDominators(order);
        ComputeDominanceFrontiers(order);
        for (Block* const block : order) {
            EXPECT_EQ(block->immediate_dominator, reference.idom.at(block)) << "seed " << seed;
            const auto it = reference.frontier.find(block);
            EXPECT_EQ(Frontier(block), it == reference.frontier.end() ? BlockSet{} : it->second)
                << "seed " << seed;
        }
        for (Block* const block : blocks) {
            // Blocks the entry cannot reach must come through all three steps with their initial
            // values.
            if (std::ranges::count(order, block) == 0) {
                EXPECT_EQ(block->immediate_dominator, nullptr) << "seed " << seed;
                EXPECT_TRUE(block->dominance_frontier.empty()) << "seed " << seed;
            }
        }
    }
}

} // namespace
} // namespace Shader::IR
