// The lookup fixture's cache over a persistent store of its own in a temporary user directory,
// and the helpers of the tests that read back what an earlier run stored.
#pragma once

#include <chrono>
#include <cstring>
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
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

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

inline std::vector<u8> ReadBytes(const fs::path& path) {
    std::vector<u8> bytes(fs::file_size(path));
    std::ifstream{path, std::ios::binary}.read(reinterpret_cast<char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Ways an edited or damaged cache can hold the blobs of one stored graphics pipeline.
enum class Damage {
    TruncatedSpirv,    // its fragment stage's SPIR-V cut in half
    SpirvWordCount,    // an instruction of that SPIR-V claiming more words than follow
    StageInWrongSlot,  // its key naming the vertex stage in the fragment slot
    NineTargets,       // its key's target count 9
    UnbuildableRecord, // its key a rectangle list, whose stored record has no generated shaders
};

// Damages what the store fixture stored for the pipeline of fragment program `fragment_hash`.
inline void DamageStoredPipeline(const StoreEnv& store, u64 fragment_hash, Damage damage) {
    const u64 fragment_key = Vulkan::PermutationHash(fragment_hash, 0);
    if (damage == Damage::TruncatedSpirv || damage == Damage::SpirvWordCount) {
        const fs::path spv = store.Dir() / (Vulkan::StageBinaryBlobName(fragment_hash, 0) + ".spv");
        std::vector<u8> words = ReadBytes(spv);
        if (damage == Damage::TruncatedSpirv) {
            words.resize(words.size() / 8 * 4);
        } else {
            words[5 * 4 + 3] = 0xFF; // the high byte of the first instruction's word count
        }
        WriteFile(spv, words);
        return;
    }
    constexpr size_t Key = 8;
    for (const fs::path& path : store.Files(".key")) {
        std::vector<u8> blob = ReadBytes(path);
        u64 fragment_slot = 0;
        if (blob.size() < Key + 352 || blob[4] != 0) {
            continue;
        }
        std::memcpy(&fragment_slot, blob.data() + Key, sizeof(fragment_slot));
        if (fragment_slot != fragment_key) {
            continue;
        }
        const auto write = [&](size_t offset, u32 value) {
            std::memcpy(blob.data() + Key + offset, &value, sizeof(value));
        };
        if (damage == Damage::StageInWrongSlot) {
            std::memcpy(blob.data() + Key, blob.data() + Key + 3 * sizeof(u64), sizeof(u64));
        } else if (damage == Damage::NineTargets) {
            write(180, 9);
        } else {
            write(344, 17);
        }
        WriteFile(path, blob);
        return;
    }
    ADD_FAILURE() << "no key blob names fragment program " << fragment_hash;
}

} // namespace StoreTest
