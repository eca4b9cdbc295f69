// The guard every file change of a game passes (counted as under way, so a quit can let it finish)
// around the cheapest write there is, one byte to /dev/null, against that write alone, timed in
// alternating batches on 1 and 8 threads; the ratio counter is guarded over bare.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/support/paired_batches.h"
#include "runtime/exit.h"

namespace {

int NullFile() {
    static const int fd = [] {
        const int opened = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (opened < 0) {
            std::fprintf(stderr, "exit_bench: cannot open /dev/null\n");
            std::exit(1);
        }
        return opened;
    }();
    return fd;
}

void BareWrite() {
    const char byte = 0;
    benchmark::DoNotOptimize(write(NullFile(), &byte, 1));
}

void GuardedWrite() {
    const runtime_exit_write_guard under_way;
    BareWrite();
}

void BM_GuardedFileWrite(benchmark::State& state) {
    Bench::RunPairedBatches(state, "guarded_ns", "bare_ns", GuardedWrite, BareWrite);
}
BENCHMARK(BM_GuardedFileWrite)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
