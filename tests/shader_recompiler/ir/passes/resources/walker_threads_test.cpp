// Compile threads generating walkers and loading cached walker code while other threads run
// walkers and offer faults to the dispatch, for the sanitizers to watch. Guest pointers here lie
// outside the console window, so the walkers follow none and no memory there is needed.
#include <ucontext.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/signals.h"
#include "host/fault.h"
#include "resource_fixture.h"
#include "shader_recompiler/ir/passes/srt_walker.h"

namespace Shader::Optimization::Test {
namespace {

TEST(SrtWalkerThreads, WalkersAreAppendedAndRunWhileFaultsAreDispatched) {
    // Created before any thread uses it, as start-up does.
    Core::SignalDispatch& dispatch = *Common::Singleton<Core::SignalDispatch>::Instance();
    std::atomic<bool> done{false};
    std::atomic<int> claimed{0};
    std::thread faulting([&] {
        ucontext_t context{};
        host::Fault fault{};
        fault.context = &context;
        while (!done.load()) {
            // A fault in host code, while the walker handler may be joining the dispatch.
            context.uc_mcontext.gregs[REG_RIP] =
                static_cast<greg_t>(reinterpret_cast<u64>(&GetSrtCodeRange));
            claimed += dispatch.DispatchAccessViolation(&fault, nullptr);
        }
    });
    std::vector<u32> host_table(64, 0x5EC12E7);
    std::vector<std::thread> compiles;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        compiles.emplace_back([&, t] {
            for (u32 shader = 0; shader < 20; ++shader) {
                ProgramFixture f{1};
                std::array<u32, NumUserDataRegs> user_data{};
                user_data[0] = static_cast<u32>(reinterpret_cast<u64>(host_table.data()));
                user_data[1] = static_cast<u32>(reinterpret_cast<u64>(host_table.data()) >> 32);
                f.info.user_data = user_data;
                IREmitter ir = f.At(0);
                const Value table = ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg{0}),
                                                          ir.GetUserData(IR::ScalarReg{1}));
                const U32 read = ir.ReadConst(table, ir.Imm32(shader));
                FlattenExtendedUserdataPass(f.program);
                wrong[t] += f.info.flat_buffer.at(GetFlatbufOffset(*read.Inst())) != 0;
                const u8 cached[]{0xC3};
                const auto run = reinterpret_cast<void (*)(const u32*, u32*)>(
                    RegisterWalkerCode(cached, sizeof(cached)));
                run(user_data.data(), nullptr);
            }
        });
    }
    for (std::thread& thread : compiles) {
        thread.join();
    }
    done = true;
    faulting.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    EXPECT_EQ(claimed.load(), 0);
}

} // namespace
} // namespace Shader::Optimization::Test
