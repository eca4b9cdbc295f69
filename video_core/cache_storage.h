// The pipeline cache's blob store: one file per blob in one directory per game. Writes are queued
// and done by one IO thread, each through a temporary file that is renamed over the blob when it
// is complete; reads happen on the caller's thread. The store knows nothing of what blobs hold.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/types.h"

namespace Storage {

enum class BlobType : u32 {
    ShaderMeta = 0,   // "meta", bytes
    ShaderBinary = 1, // "spv", 32-bit words
    PipelineKey = 2,  // "key", bytes
    Profile = 3,      // "bin", bytes
};

// Blob files larger than this, and files that are not regular files (a FIFO, a device), read as
// missing: a file anyone may have edited never stalls or exhausts the reader.
inline constexpr u64 MaxBlobBytes = 64ull << 20;

// The file extension of a type, without its dot; an unknown type is an assertion stop.
std::string GetBlobFileExtension(BlobType type);

// Whether a directory entry is a blob of `type`: the text of its extension (dot included) ends with
// the type's extension.
bool IsBlobEntry(const std::filesystem::path& entry, BlobType type);

// A name that cannot leave the directory it is joined to: 1 to 64 letters, digits, '-' and '_'.
bool IsPlainName(std::string_view name);
// `name` when it is a plain name, else "UNKNOWN".
std::string PlainNameOr(std::string_view name);

// The game's cache directory: the user cache directory joined with the title id reduced to a plain
// name.
std::filesystem::path GameCacheDirectory();

class DataBase {
public:
    // The process-wide store, created on first use (on the start-up thread) and never destroyed.
    static DataBase& Instance();

    // Makes the game's cache directory and starts the IO thread; nothing when already open. A
    // directory that cannot be made leaves an open store that finds and keeps nothing.
    void Open();
    // Stops the IO thread (requests it has not begun are dropped) and closes the store.
    void Close();
    bool IsOpen() const;

    // Queues the blob's write; false (nothing queued) when the store is closed or the name is not a
    // plain name.
    bool Save(BlobType type, std::string_view name, std::vector<u8>&& data);
    bool Save(BlobType type, std::string_view name, std::vector<u32>&& data);
    // Replaces `out` with the blob, empty when there is none; leaves it as it is when closed.
    void Load(BlobType type, std::string_view name, std::vector<u8>& out) const;
    void Load(BlobType type, std::string_view name, std::vector<u32>& out) const;

    // Directory entries of the type (a directory that cannot be read has none).
    u64 CountBlobs(BlobType type) const;
    // Hands each blob of the type to `visitor` on this thread, in directory order; `stop` is asked
    // before each entry and ends the walk when it answers true.
    void ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& visitor,
                     const std::function<bool()>& stop = {}) const;
    // Removes every file directly in the cache directory (subdirectories stay).
    void Clear();

    // Reads may run on several threads while writes go on.
    bool ConcurrentReads() const {
        return true;
    }
    // Called when a start-up mode has finished its bulk reads; this store keeps no state for it.
    void FinishPreload() {}

    // Waits until every queued write is done, at most `timeout`; true when none is left. Orderly
    // process ends call it so that what was queued reaches the disk.
    bool WaitForWrites(std::chrono::milliseconds timeout) const;

    const std::filesystem::path& CacheDirectory() const {
        return cache_dir;
    }

private:
    std::jthread io_thread;
    std::filesystem::path cache_dir;
    std::atomic<bool> opened{false};
};

// Queues one write of `data` to `path` (an extension it has is replaced by the type's).
bool WriteVector(BlobType type, std::filesystem::path&& path, std::vector<u8>&& data);
bool WriteVector(BlobType type, std::filesystem::path&& path, std::vector<u32>&& data);
// Reads one blob file whole; empty when it is missing or cannot be read whole.
void LoadVector(BlobType type, std::filesystem::path path, std::vector<u8>& out);
void LoadVector(BlobType type, std::filesystem::path path, std::vector<u32>& out);

// The IO thread's body.
void ProcessIO(std::stop_token stop);

} // namespace Storage
