// Objects allocated in chunks and released all at once. After a release the pool keeps one chunk
// large enough for the largest use so far.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Common {

template <typename T>
class ObjectPool {
public:
    explicit ObjectPool(u64 chunk_size = 8192) : new_chunk_size{chunk_size} {
        node = &chunks.emplace_back(new_chunk_size);
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    ~ObjectPool() {
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
            it->DestroyObjects();
        }
    }

    template <typename... Args>
    T* Create(Args&&... args) {
        return std::construct_at(Memory(), std::forward<Args>(args)...);
    }

    // Storage for one T; the caller constructs it there, and the pool destroys it on release.
    T* Memory() {
        Chunk* chunk = FreeChunk();
        return &chunk->storage[chunk->used_objects++].object;
    }

    void ReleaseContents() {
        if (chunks.empty()) {
            return;
        }
        Chunk& root = chunks.front();
        if (root.used_objects == root.num_objects) {
            // Settle into one chunk as large as everything used this time.
            const u64 total = root.num_objects + (chunks.size() - 1) * new_chunk_size;
            for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
                it->DestroyObjects();
            }
            chunks.clear();
            chunks.emplace_back(total);
        } else {
            root.DestroyObjects();
            chunks.erase(chunks.begin() + 1, chunks.end());
        }
        chunks.shrink_to_fit();
        node = &chunks.front();
    }

    u64 ChunkCount() const noexcept { return chunks.size(); }
    u64 ChunkCapacity(u64 chunk) const noexcept { return chunks[chunk].num_objects; }

private:
    union Storage {
        Storage() noexcept {}
        ~Storage() noexcept {}
        T object;
    };

    struct Chunk {
        explicit Chunk(u64 size) : num_objects{size}, storage{std::make_unique<Storage[]>(size)} {}
        Chunk(Chunk&&) noexcept = default;
        Chunk& operator=(Chunk&&) noexcept = default;
        ~Chunk() = default; // objects are destroyed explicitly by the pool

        void DestroyObjects() noexcept {
            for (u64 i = used_objects; i-- > 0;) {
                storage[i].object.~T();
            }
            used_objects = 0;
        }

        u64 used_objects = 0;
        u64 num_objects;
        std::unique_ptr<Storage[]> storage;
    };

    Chunk* FreeChunk() {
        if (node->used_objects == node->num_objects) {
            node = &chunks.emplace_back(new_chunk_size);
        }
        return node;
    }

    Chunk* node{};
    std::vector<Chunk> chunks;
    u64 new_chunk_size;
};

} // namespace Common
