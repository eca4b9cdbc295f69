// The lookup fixture's cache over a persistent store of its own in a temporary user directory,
// and the helpers of the tests that read back what an earlier run stored.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"
#include "video_core/cache_storage.h"

namespace StoreTest {

namespace fs = std::filesystem;
using namespace LookupTest;

inline u32 Compiles() {
    return Vulkan::g_orvex_compiles.load();
}

inline Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

inline size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The lookup fixture's cache over a user cache directory of its own; `Restart` stands for a later
// run: the store closed and a new cache on the same directory.
class StoreEnv {
public:
    StoreEnv() {
        fs::create_directories(root);
        Common::FS::SetUserPath(Common::FS::PathType::CacheDir, root);
    }
    ~StoreEnv() {
        Store().WaitForWrites(std::chrono::seconds{10});
        Store().Close();
    }
    StoreEnv(const StoreEnv&) = delete;
    StoreEnv& operator=(const StoreEnv&) = delete;

    fs::path Dir() const {
        return root / "TEST00001";
    }
    void Flush() const {
        ASSERT_TRUE(Store().WaitForWrites(std::chrono::seconds{10}));
    }
    void Restart() {
        Flush();
        Store().Close();
        env.env.scheduler.Finish();
        env.cache.reset();
        env.cache = std::make_unique<Vulkan::PipelineCache>(SharedInstance(), env.env.scheduler,
                                                            *env.liverpool, 16);
    }
    // Draws with `count` fragment programs of their own: one pipeline each.
    std::vector<Vulkan::GraphicsPipeline*> DrawPipelines(u32 count) {
        while (programs.size() < count) {
            const u64 hash = FsHash + 0x100 * (programs.size() + 1);
            env.translations.records[hash] = env.translations.records[FsHash];
            programs.push_back(std::make_unique<GuestProgram>(hash));
        }
        std::vector<Vulkan::GraphicsPipeline*> pipelines;
        for (u32 i = 0; i < count; ++i) {
            env.regs.BindProgram(Shader::HwStage::Fs, *programs[i]);
            pipelines.push_back(env.Draw());
        }
        return pipelines;
    }
    std::vector<fs::path> Files(const std::string& extension) const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(Dir())) {
            if (entry.path().extension() == extension) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    orvex::test::TempDir user;
    fs::path root = fs::path{user.path()} / "cache";
    CacheEnv env;
    std::vector<std::unique_ptr<GuestProgram>> programs;
};

inline void WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

} // namespace StoreTest
