// Chunked pool with stable addresses for the IR's blocks and instructions. Stands in for the common
// object pool until that one exists; the interface (Create, ReleaseContents) is the same.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Shader::IR {

template <typename T>
class ObjectPool {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

public:
    explicit ObjectPool(std::size_t chunk_size_ = 8192) : chunk_size{chunk_size_} {}
    ~ObjectPool() {
        DestroyAll();
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    template <typename... Args>
    T* Create(Args&&... args) {
        if (chunks.empty() || chunks.back().used == chunks.back().capacity) {
            AddChunk(chunk_size);
        }
        Chunk& chunk = chunks.back();
        T* object = new (chunk.Slot(chunk.used)) T(std::forward<Args>(args)...);
        ++chunk.used;
        return object;
    }

    // Destroys every object and keeps one chunk as large as the whole former capacity.
    void ReleaseContents() {
        std::size_t capacity = 0;
        for (const Chunk& chunk : chunks) {
            capacity += chunk.capacity;
        }
        DestroyAll();
        chunks.clear();
        if (capacity > 0) {
            AddChunk(capacity);
        }
    }

private:
    struct Chunk {
        std::unique_ptr<std::byte[]> storage;
        std::size_t capacity = 0;
        std::size_t used = 0;

        void* Slot(std::size_t index) {
            return storage.get() + index * sizeof(T);
        }
    };

    void AddChunk(std::size_t capacity) {
        Chunk chunk;
        chunk.storage.reset(new std::byte[capacity * sizeof(T)]);
        chunk.capacity = capacity;
        chunks.push_back(std::move(chunk));
    }

    void DestroyAll() {
        for (Chunk& chunk : chunks) {
            for (std::size_t index = 0; index < chunk.used; ++index) {
                std::destroy_at(std::launder(static_cast<T*>(chunk.Slot(index))));
            }
            chunk.used = 0;
        }
    }

    std::size_t chunk_size;
    std::vector<Chunk> chunks;
};

} // namespace Shader::IR
