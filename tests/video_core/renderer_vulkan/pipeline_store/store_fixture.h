// A blob store opened afresh on a cache directory of its own, for the title id a test gives, and
// the helpers the store tests read files with.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "host/file_io.h"
#include "tests/support/child_process.h"
#include "video_core/cache_storage.h"

namespace StoreTest {

namespace fs = std::filesystem;

// The process-wide store, closed and opened again over `<temporary>/cache/<title id>`.
class FreshStore {
public:
    explicit FreshStore(const char* title_id = "TEST00001") {
        fs::create_directories(cache_root);
        Common::FS::SetUserPath(Common::FS::PathType::CacheDir, cache_root);
        Common::ElfInfo::Fill("Store tests", title_id, 0, 0);
        Store().Close();
    }
    ~FreshStore() {
        Store().WaitForWrites(std::chrono::seconds{10});
        Store().Close();
    }
    FreshStore(const FreshStore&) = delete;
    FreshStore& operator=(const FreshStore&) = delete;

    static Storage::DataBase& Store() {
        return Storage::DataBase::Instance();
    }
    // Opens the store and returns its directory.
    fs::path Open() const {
        Store().Open();
        return Store().CacheDirectory();
    }
    void Flush() const {
        ASSERT_TRUE(Store().WaitForWrites(std::chrono::seconds{10}));
    }

    orvex::test::TempDir user;
    fs::path cache_root = fs::path{user.path()} / "cache";
};

inline std::vector<u8> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::string FileText(const fs::path& path) {
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

// The names of the entries of a directory.
inline std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Holds the writer's lock on a temporary blob file, as another process writing it would, so that
// the IO thread waits on it.
class HeldTemporary {
public:
    explicit HeldTemporary(const fs::path& path) : fd{compat_open_locked_for_writing(path.c_str())} {
        struct stat st{};
        fstat(fd, &st);
        inode = st.st_ino;
    }
    ~HeldTemporary() {
        Release();
    }
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;

    bool Held() const {
        return fd >= 0;
    }
    // Whether a writer came to wait for the lock (a writer that never does fails after a while).
    [[nodiscard]] bool AwaitWaiter() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        while (!HasWaiter()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
    void Release() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

private:
    bool HasWaiter() const {
        std::ifstream locks{"/proc/locks"};
        const std::string suffix = ":" + std::to_string(inode) + " ";
        for (std::string line; std::getline(locks, line);) {
            if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    int fd = -1;
    ino_t inode = 0;
};

} // namespace StoreTest
