// The cost of an import call from guest code through its bound relocation against an indirect call
// of the same host function through a host function pointer (the instruction the guest uses) and
// against a direct call, and the time from start to the guest entry for a 256 MiB image against
// reading the same file into fresh memory. Each benchmark reports the ratio as a counter.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include "runtime/imports.h"
#include "runtime/loader.h"
#include "runtime/start.h"
#include "tests/support/boot_writer.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The host's form of the guest's call: the same `call [memory]` through a pointer it cannot see
// through.
size_t (*volatile strlen_slot)(const char*) = guest_strlen;

__attribute__((noinline)) uint64_t IndirectCalls(uint64_t count) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        total += strlen_slot("");
        benchmark::ClobberMemory();
    }
    return total;
}

__attribute__((noinline)) uint64_t DirectCalls(uint64_t count) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        total += guest_strlen("");
        benchmark::ClobberMemory();
    }
    return total;
}

void BM_ImportCallAgainstIndirectCall(benchmark::State& state) {
    static bool loaded = false;
    if (!loaded) {
        runtime_loader_load(ORVEX_BENCH_GUEST, false);
        runtime_imports_bind(false);
        runtime_loader_protect();
        loaded = true;
    }
    auto guest = reinterpret_cast<uint64_t (*)(uint64_t)>(runtime_loader_image() + runtime_loader_boot()->entry);
    constexpr uint64_t calls = 100'000;
    Clock::duration through_import{}, indirect{}, direct{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(guest(calls));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(IndirectCalls(calls));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(DirectCalls(calls));
        through_import += t1 - t0;
        indirect += t2 - t1;
        direct += Clock::now() - t2;
    }
    const double n = static_cast<double>(state.iterations() * calls);
    state.counters["import_ns"] = Seconds(through_import) * 1e9 / n;
    state.counters["indirect_ns"] = Seconds(indirect) * 1e9 / n;
    state.counters["direct_ns"] = Seconds(direct) * 1e9 / n;
    // Goal: at most 1.05.
    state.counters["ratio"] = Seconds(through_import) / Seconds(indirect);
    state.counters["ratio_to_direct"] = Seconds(through_import) / Seconds(direct);
}
BENCHMARK(BM_ImportCallAgainstIndirectCall)->Unit(benchmark::kMillisecond);

// An image of `size` bytes whose entry calls exit(0) through its import slot at the second page.
std::string WriteExitBoot(const orvex::test::TempDir& dir, const char* name, uint64_t size) {
    constexpr uint64_t page = 4096;
    orvex::test::BootImage b;
    b.version = 2;
    b.image.assign(size, 0);
    const uint8_t entry[] = {0x48, 0x83, 0xEC, 0x08,                    // sub rsp, 8 (align the call)
                             0x48, 0x8B, 0x05, 0xF5, 0x0F, 0x00, 0x00,  // mov rax, [rip + 0xff5] (offset 4096)
                             0x31, 0xFF,                                // xor edi, edi
                             0xFF, 0xD0};                               // call rax
    std::copy(std::begin(entry), std::end(entry), b.image.begin());
    b.segments = {{0, page, orvex::test::kProtRead | orvex::test::kProtExec},
                  {page, size - page, orvex::test::kProtRead | orvex::test::kProtWrite}};
    b.imports = {"uMei1W9uyNo#libc"};
    b.relocations = {{page, 1, 0, 0}};
    const std::string path = dir / name;
    orvex::test::WriteBootFile(path, b);
    return path;
}

// Runs orvex on `path` up to the guest's exit; false (and the benchmark skipped) when it fails.
// `entered` is when the guest's exit line arrived: the guest exits right after its entry, and the
// runtime flushes that line before the process ends, while giving back its memory comes after.
bool RunToExit(benchmark::State& state, const std::string& path, Clock::time_point* entered = nullptr) {
    Clock::time_point exit_line{};
    orvex::test::ChildOptions options;
    options.on_output = [&exit_line](const std::string& out) {
        if (exit_line == Clock::time_point{} && out.find("Runtime: guest requested exit(") != std::string::npos) {
            exit_line = Clock::now();
        }
    };
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(), {path, "--cpu-only"}, options);
    if (r.exit_code != 0 || exit_line == Clock::time_point{}) {
        const std::string why =
            "orvex exited " + std::to_string(r.exit_code) + " (signal " + std::to_string(r.signal) + "): " + r.err;
        state.SkipWithError(why.c_str());
        return false;
    }
    if (entered) {
        *entered = exit_line;
    }
    return true;
}

void ReadFile(const std::string& path, void* into, uint64_t size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(into, 1, size, f));
    std::fclose(f);
    benchmark::ClobberMemory();
}

// Goal: at most 1.3 for the start to the guest's entry, against the file read into memory mapped
// for the read, as the loader reads the image into pages nothing has touched yet. The read into a
// buffer touched before (ratio_touched) leaves out the page faults both pay. The whole run to the
// process's end (ratio_to_exit) adds the return of the image's pages at exit, which the read leaves
// out. The run of a two-page image beside them shows the part of the start that does not depend on
// the image.
void BM_StartToEntryAgainstFileRead(benchmark::State& state) {
    static orvex::test::TempDir dir;
    static const std::string path = WriteExitBoot(dir, "large.bin", 256ull << 20);
    static const std::string small = WriteExitBoot(dir, "small.bin", 2 * 4096);
    const uint64_t size = std::filesystem::file_size(path);
    std::vector<char> touched(size);
    Clock::duration run{}, to_entry{}, read{}, read_touched{}, run_small{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Clock::time_point entered;
        if (!RunToExit(state, path, &entered)) {
            return;
        }
        const auto t1 = Clock::now();
        void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) {
            state.SkipWithError("no memory for the read");
            return;
        }
        ReadFile(path, fresh, size);
        const auto t2 = Clock::now();
        munmap(fresh, size);
        const auto t3 = Clock::now();
        ReadFile(path, touched.data(), size);
        const auto t4 = Clock::now();
        if (!RunToExit(state, small)) {
            return;
        }
        run += t1 - t0;
        to_entry += entered - t0;
        read += t2 - t1;
        read_touched += t4 - t3;
        run_small += Clock::now() - t4;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_to_entry_ms"] = Seconds(to_entry) * 1e3 / n;
    state.counters["start_to_exit_ms"] = Seconds(run) * 1e3 / n;
    state.counters["file_read_ms"] = Seconds(read) * 1e3 / n;
    state.counters["touched_read_ms"] = Seconds(read_touched) * 1e3 / n;
    state.counters["small_image_ms"] = Seconds(run_small) * 1e3 / n;
    state.counters["ratio"] = Seconds(to_entry) / Seconds(read);
    state.counters["ratio_to_exit"] = Seconds(run) / Seconds(read);
    state.counters["ratio_touched"] = Seconds(to_entry) / Seconds(read_touched);
}
BENCHMARK(BM_StartToEntryAgainstFileRead)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
