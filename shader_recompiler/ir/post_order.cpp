/*
 * Walks the block graph depth first with an explicit stack in place of recursion, appending a
 * block once no unvisited successor is left.
 */
#include "shader_recompiler/ir/post_order.h"

#include <boost/container/small_vector.hpp>
#include <unordered_set>

namespace Shader::IR {

BlockList PostOrder(Block* entry) {
    BlockList result;
    std::unordered_set<Block*> visited{entry};
    boost::container::small_vector<Block*, 16> stack{entry};
    while (!stack.empty()) {
        Block* const block = stack.back();
        stack.pop_back();
        bool descended = false;
        for (Block* const successor : block->successors) {
            if (visited.insert(successor).second) {
                // The block goes back beneath its successor, so it is scanned again after that
                // successor is finished.
                stack.push_back(block);
                stack.push_back(successor);
                descended = true;
                break;
            }
        }
        if (!descended) {
            block->post_order_number = static_cast<u32>(result.size());
            result.push_back(block);
        }
    }
    return result;
}

} // namespace Shader::IR
