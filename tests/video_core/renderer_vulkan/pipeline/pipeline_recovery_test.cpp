// A preparation worker whose user-data walker reads guest memory that is gone: the GPU side's fault
// handlers see the worker's recovery point armed and decline, the runtime resumes the worker there,
// the draw is not ready, and the program lock is left free. A vertex-buffer V# table that is gone
// refuses the vertex stage on the GPU thread. Also the host profile the cache builds
// on the software driver. Real faults through the runtime's handler, so no sanitizer build.
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/signals.h"
#include "host/fault.h"
#include "runtime/fault.h"
#include "runtime/jump_buffer.h"
#include "runtime/loader.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"
#include "video_core/preparation_recovery.h"

namespace {

using namespace LookupTest;

// Follows the table address in user-data registers 8 and 9 into flat-buffer dword 16, as a
// generated walker follows a resource table.
void ReadTableWalker(const u32* user_data, u32* flat_buffer) {
    const u64 address = user_data[8] | u64{user_data[9]} << 32;
    flat_buffer[16] = *reinterpret_cast<const volatile u32*>(address);
}

std::atomic<int> offered{0};
std::atomic<int> offered_armed{0};

// Stands in for the page manager's handler, which declines a fault under a preparation's recovery
// point instead of answering it with a readback through the GPU thread.
bool PageManagerStandIn(void*, void*) {
    ++offered;
    if (VideoCore::IsPreparationRecoveryArmed()) {
        ++offered_armed;
    }
    return false;
}

class PreparationFaults : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            runtime_fault_install();
            Common::Singleton<Core::SignalDispatch>::Instance()->AddAccessViolationHandler(
                0, PageManagerStandIn);
        });
        runtime_loader_set_gpu_enabled(true);
    }
    static void TearDownTestSuite() {
        runtime_loader_set_gpu_enabled(false);
    }

    void PointAtTable(RegisterWriter& regs, const void* table) {
        const u64 address = reinterpret_cast<u64>(table);
        regs.SetUserData(HwStage::Fs, 8, static_cast<u32>(address));
        regs.SetUserData(HwStage::Fs, 9, static_cast<u32>(address >> 32));
    }
};

TEST_F(PreparationFaults, AFaultAbandonsOnlyThePreparationAndLeavesTheLockFree) {
    CacheEnv env;
    env.translations.records[FsHash] = [](Shader::Info& info) {
        info.rt_export_mask = 1;
        info.srt_info.walker_address = reinterpret_cast<u64>(&ReadTableWalker);
        info.srt_info.flat_buf_size_dw = 17;
    };
    static const u32 table[] = {0x1234};
    PointAtTable(env.regs, table);
    ASSERT_NE(env.Draw(), nullptr);
    EXPECT_EQ(env.cache->FindProgram(FsHash)->info.flat_buffer[16], 0x1234u);

    void* gone = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    offered = 0;
    offered_armed = 0;
    std::thread worker{[&] {
        host_fault_attach_thread();
        WorkerPreparation preparation{env.liverpool->regs};
        PointAtTable(preparation.regs, gone);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(preparation.Prepare(*env.cache, 0)) << "attempt " << i;
            EXPECT_TRUE(preparation.scratch.not_ready) << "attempt " << i;
            EXPECT_FALSE(VideoCore::IsPreparationRecoveryArmed());
            EXPECT_EQ(runtime_fault_recover, nullptr);
        }
        // With the table back the same worker prepares the draw.
        PointAtTable(preparation.regs, table);
        EXPECT_TRUE(preparation.Prepare(*env.cache, 0));
        EXPECT_EQ(preparation.draw.stages[0].user_data_words[16], 0x1234u);
    }};
    worker.join();
    munmap(gone, 4096);
    EXPECT_EQ(offered.load(), 2);
    EXPECT_EQ(offered_armed.load(), 2) << "the handlers saw the recovery point armed";

    // The GPU thread still takes the program lock for a change: a new program. A lock left held
    // by the abandoned lookups would block it for good.
    const GuestProgram other{0x6000};
    env.translations.records[0x6000] = [](Shader::Info& info) { info.rt_export_mask = 1; };
    env.regs.BindProgram(HwStage::Fs, other);
    auto drawn = std::async(std::launch::async, [&] { return env.Draw(); });
    if (drawn.wait_for(std::chrono::seconds{20}) != std::future_status::ready) {
        ADD_FAILURE() << "the program lock was left held";
        std::_Exit(1);
    }
    EXPECT_NE(drawn.get(), nullptr);
    EXPECT_NE(env.cache->FindProgram(0x6000), nullptr);
}

TEST_F(PreparationFaults, APreparedDrawWhoseProgramLiteralPointsIntoAHoleIsCheckedBySearching) {
    CacheEnv env;
    Vulkan::GraphicsPipeline* pipeline = env.Draw();
    ASSERT_NE(pipeline, nullptr);
    // The fragment program copied to the start of a page whose successor is gone; its literal move
    // names a record on that successor, so the search finds the record behind its first words.
    void* pages = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + 4096, 4096, PROT_NONE), 0);
    u32* const code = static_cast<u32*>(pages);
    std::memcpy(code, reinterpret_cast<const void*>(env.fs.Address()), 256);
    code[0] = 0xBEEB03FF;
    code[1] = 511; // the record at word 2 + 2 x 511: the next page
    const u64 address = reinterpret_cast<u64>(code);
    env.regs.Set(0x2C08, static_cast<u32>(address >> 8));
    env.regs.Set(0x2C09, static_cast<u32>(address >> 40));

    offered = 0;
    offered_armed = 0;
    std::thread gpu{[&] {
        host_fault_attach_thread();
        WorkerPreparation preparation{env.liverpool->regs};
        ASSERT_TRUE(preparation.Prepare(*env.cache, env.liverpool->reg_hash));
        EXPECT_EQ(offered.load(), 0) << "the worker's search reads without faulting";
        EXPECT_EQ(env.cache->TryPreparedPipeline(preparation.draw), pipeline);
        EXPECT_EQ(runtime_fault_recover, nullptr);
        EXPECT_FALSE(VideoCore::IsPreparationRecoveryArmed());
    }};
    gpu.join();
    munmap(pages, 2 * 4096);
    EXPECT_EQ(offered.load(), 1) << "the direct read of the named record faulted once";
    EXPECT_EQ(offered_armed.load(), 1);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The vertex program calls a fetch sub-shader (address in s[2:3]) that loads its one attribute's
// V# from dword 3 of the table in s[4:5].
void FetchFromTable(CacheEnv& env, const std::vector<u32>& fetch, u64 table) {
    env.translations.records[VsHash] = [](Shader::Info& info) {
        info.has_fetch_shader = 1;
        info.fetch_shader_sgpr_base = 2;
    };
    const u64 code = reinterpret_cast<u64>(fetch.data());
    env.regs.SetUserData(HwStage::Vs, 2, static_cast<u32>(code));
    env.regs.SetUserData(HwStage::Vs, 3, static_cast<u32>(code >> 32));
    env.regs.SetUserData(HwStage::Vs, 4, static_cast<u32>(table));
    env.regs.SetUserData(HwStage::Vs, 5, static_cast<u32>(table >> 32));
}

// A V# table the guest never mapped or took away, on the draw path: the GPU thread's read faults,
// the GPU side is offered the fault first (unarmed, so it could resolve its own protection), and
// the vertex stage is refused with one warning naming the vertex program and the V#, never a stop.
// So for the program's first draw and for a later draw that looks its permutation up, which draws
// again once the table is back; a preparation worker gives the draw up without a warning.
TEST_F(PreparationFaults, AVertexBufferTableThatCannotBeReadRefusesTheVertexStage) {
    const std::vector<u32> fetch = Shader::Gcn::Test::OneAttributeFetch().Words();
    static const std::array<u32, 8> table{};
    const u64 sound = reinterpret_cast<u64>(table.data());
    Shader::Gcn::Test::GuardedPages pages;
    const u64 gone = reinterpret_cast<u64>(pages.Inaccessible());
    struct Case {
        const char* name;
        u64 table;
    } const cases[] = {
        {"a null table", 0},
        {"a table without access", gone},
        {"a V# running into a page without access", gone - 16},
        {"an address the processor cannot name", u64{1} << 47},
    };
    const auto expect_refused = [](CacheEnv& env, u64 table) {
        const std::string line = fmt::format(
            "Skipping draws of the vertex shader at {:#x}: the V# at {:#x} (dword 3 of the table "
            "in s[4:5]) is not readable",
            env.vs.Address(), table + 12);
        offered = 0;
        offered_armed = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(env.Draw(), nullptr);
        EXPECT_TRUE(env.cache->Selection().stage_refused);
        EXPECT_FALSE(env.cache->Selection().stage_pending);
        EXPECT_EQ(env.Draw(), nullptr);
        EXPECT_EQ(Occurrences(testing::internal::GetCapturedStderr(), line), 1u) << line;
        EXPECT_GE(offered.load(), 1);
        EXPECT_EQ(offered_armed.load(), 0) << "the GPU thread's fault is the GPU side's first";
        EXPECT_EQ(runtime_fault_recover, nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheEnv first;
        FetchFromTable(first, fetch, c.table);
        expect_refused(first, c.table);
        EXPECT_EQ(first.cache->CreatedPipelines(), 0u);

        CacheEnv later;
        FetchFromTable(later, fetch, sound);
        Vulkan::GraphicsPipeline* pipeline = later.Draw();
        ASSERT_NE(pipeline, nullptr);
        FetchFromTable(later, fetch, c.table);
        testing::internal::CaptureStderr();
        WorkerPreparation worker{later.liverpool->regs};
        EXPECT_FALSE(worker.Prepare(*later.cache, 0));
        EXPECT_TRUE(worker.scratch.not_ready);
        EXPECT_FALSE(VideoCore::IsPreparationRecoveryArmed());
        EXPECT_EQ(runtime_fault_recover, nullptr);
        const std::string worker_log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(worker_log.find("Skipping draws"), std::string::npos) << worker_log;
        expect_refused(later, c.table);
        FetchFromTable(later, fetch, sound);
        EXPECT_EQ(later.Draw(), pipeline) << "the program still draws with its table back";
    }
}

TEST(CacheProfile, SameOnEveryConstructionAndGoldenForTheSoftwareDriver) {
    CacheEnv first;
    CacheEnv second;
    const Shader::Profile& a = first.cache->GetProfile();
    const Shader::Profile& b = second.cache->GetProfile();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    // Viewport 16384 x 16384, 32 KiB shared memory, SPIR-V 1.6, 8-lane subgroups, 64 KiB sparse
    // blocks; 8-, 16- and 64-bit integers and 16- and 64-bit floats, separate denormal and rounding
    // controls, signed zeros kept, float atomic min and max on buffers and images, 64-bit atomics,
    // the shader clock, storage-buffer offsets above 4 bytes, stencil export.
    EXPECT_EQ(NonZeroWords(a),
              "0=00004000 4=00004000 8=00008000 12=00010600 16=00000008 20=00000010 "
              "24=01010101 28=00010101 40=00010101 44=01010000 48=00000101 52=00000100 "
              "56=01000000 60=00010000");
}

TEST(CacheProfile, IntegerInterpolationSwitchIsReadAtEachConstruction) {
    struct Case {
        const char* value; // nullptr: unset
        u8 fix;
    } cases[] = {{"1", 1}, {nullptr, 0}, {"0", 0}, {"1yes", 1}};
    for (const Case& c : cases) {
        if (c.value) {
            setenv("ORVEX_INTERP_INT_FIX", c.value, 1);
        } else {
            unsetenv("ORVEX_INTERP_INT_FIX");
        }
        CacheEnv env;
        EXPECT_EQ(env.cache->GetProfile().interpolated_integer_fix, c.fix)
            << (c.value ? c.value : "(unset)");
    }
    unsetenv("ORVEX_INTERP_INT_FIX");
}

} // namespace
