// One lzcnt per call, as the processor runs it and as each rewrite form runs it: the jump and
// relocate forms go through their stubs, the breakpoint form through the fault handler. The paired
// benchmark times all four in alternating batches and reports each form's ratio to the native one.
#include <chrono>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include "runtime/fault.h"
#include "runtime/isa_rewrite.h"
#include "tests/support/child_process.h"
#include "tests/support/isa_table_writer.h"

namespace {

using Function = uint64_t (*)(uint64_t);

// Three functions of the same work: lzcnt rcx, rdi (5 bytes, jump form); lzcnt ecx, edi followed
// by a plain move (relocate form); lzcnt ecx, edi followed by a relative jump (breakpoint form).
constexpr uint8_t code[] = {
    0xF3, 0x48, 0x0F, 0xBD, 0xCF, 0x48, 0x89, 0xC8, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // 0x00
    0xF3, 0x0F, 0xBD, 0xCF, 0x48, 0x89, 0xC8, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // 0x10
    0xF3, 0x0F, 0xBD, 0xCF, 0xEB, 0x00, 0x48, 0x89, 0xC8, 0xC3,                                      // 0x20
};
constexpr size_t page = 4096;

struct Rewritten {
    uint8_t* native;
    uint8_t* patched;
    isa_table* table;
};

isa_table* bench_table = nullptr;

int trap(uint64_t address, uint64_t* frame, uint64_t* resume) {
    return isa_rewrite_trap(bench_table, address, frame, resume);
}

const runtime_fault_rewrite_hooks hooks = {trap, nullptr, nullptr};

const Rewritten& rewritten() {
    static const Rewritten r = [] {
        auto* area = static_cast<uint8_t*>(
            mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::memcpy(area, code, sizeof code);
        std::memcpy(area + page, code, sizeof code);
        const std::vector<uint8_t> image(area + page, area + page + sizeof code);
        orvex::test::IsaTable table = orvex::test::IsaTableFor(image);
        table.sites = orvex::test::ScanIsaSites(image, {{0, image.size()}}, orvex::test::IsaFourByteForm::relocate_when_safe);
        orvex::test::TempDir dir;
        orvex::test::WriteIsaTable(dir / "bench.isa", table);
        isa_table* loaded = isa_table_load((dir / "bench.isa").c_str());
        isa_rewrite_apply(loaded, area + page, area + 2 * page, ~0u);
        mprotect(area, 3 * page, PROT_READ | PROT_EXEC);
        bench_table = loaded;
        runtime_fault_install();
        runtime_fault_set_rewrite(&hooks);
        return Rewritten{area, area + page, loaded};
    }();
    return r;
}

void run(benchmark::State& state, const uint8_t* function) {
    const auto f = reinterpret_cast<Function>(function);
    uint64_t x = 0x1234;
    for (auto _ : state) {
        x = f(x) + 0x10000;
        benchmark::DoNotOptimize(x);
    }
}

void BM_Native(benchmark::State& state) {
    run(state, rewritten().native + 0x10);
}
BENCHMARK(BM_Native);

void BM_JumpStub(benchmark::State& state) {
    run(state, rewritten().patched);
}
BENCHMARK(BM_JumpStub);

void BM_RelocateStub(benchmark::State& state) {
    run(state, rewritten().patched + 0x10);
}
BENCHMARK(BM_RelocateStub);

void BM_Breakpoint(benchmark::State& state) {
    run(state, rewritten().patched + 0x20);
}
BENCHMARK(BM_Breakpoint);

using Clock = std::chrono::steady_clock;

__attribute__((noinline)) Clock::duration timed_batch(const uint8_t* function, int calls) {
    const auto f = reinterpret_cast<Function>(function);
    uint64_t x = 0x1234;
    const auto begin = Clock::now();
    for (int i = 0; i < calls; ++i) {
        x = f(x) + 0x10000;
        benchmark::DoNotOptimize(x);
    }
    return Clock::now() - begin;
}

void BM_FormsAgainstNative(benchmark::State& state) {
    const Rewritten& r = rewritten();
    struct Form {
        const char* name;
        const uint8_t* function;
        Clock::duration time;
    };
    Form forms[] = {{"native", r.native + 0x10, {}},
                    {"jump", r.patched, {}},
                    {"relocate", r.patched + 0x10, {}},
                    {"breakpoint", r.patched + 0x20, {}}};
    constexpr int batch = 200;
    for (auto _ : state) {
        for (Form& form : forms) {
            form.time += timed_batch(form.function, batch);
        }
    }
    const auto ns = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    const double calls = static_cast<double>(state.iterations()) * batch;
    for (const Form& form : forms) {
        state.counters[std::string(form.name) + "_ns"] = ns(form.time) / calls;
        if (&form != &forms[0]) {
            state.counters[std::string(form.name) + "_ratio"] = ns(form.time) / ns(forms[0].time);
        }
    }
}
BENCHMARK(BM_FormsAgainstNative);

} // namespace

BENCHMARK_MAIN();
