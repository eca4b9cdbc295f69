// The guest calls of event flags and event queues find their object through a handle table on every
// call. These benchmarks time a set-and-poll of an event flag and a trigger-and-poll of a user event
// through the guest functions against the same work on an object the caller already holds, in
// alternating batches on 1 and 8 threads (each thread on its own flag or queue, so only the handle
// tables are shared), and report the ratio as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/event_flag.h"

#include "bench/support/paired_batches.h"

namespace {

using namespace Libraries::Kernel;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "kernel_events_bench: %s failed\n", what);
        std::exit(1);
    }
}

void BM_EventFlagSetPollRatio(benchmark::State& state) {
    GuestEventFlag handle = 0;
    Check(sceKernelCreateEventFlag(&handle, "bench", 0x20, 0, nullptr) == 0, "create");
    const auto flag = GetEventFlag(handle);
    u64 bits = 0;
    Bench::RunPairedBatches(
        state, "handle_ns", "object_ns",
        [&] {
            Check(sceKernelSetEventFlag(handle, 1) == 0, "set");
            Check(sceKernelPollEventFlag(handle, 1, 0x11, &bits) == 0, "poll");
        },
        [&] {
            flag->Set(1);
            u32 no_wait = 0;
            Check(flag->Wait(1, EventFlagInternal::WaitMode::And, EventFlagInternal::ClearMode::All, &bits,
                             &no_wait) == 0,
                  "wait");
        });
    sceKernelDeleteEventFlag(handle);
}
BENCHMARK(BM_EventFlagSetPollRatio)->Threads(1)->Threads(8)->UseRealTime();

void BM_UserEventTriggerPollRatio(benchmark::State& state) {
    s64 handle = 0;
    Check(sceKernelCreateEqueue(&handle, "bench") == 0, "create");
    Check(sceKernelAddUserEventEdge(handle, 1) == 0, "add");
    const auto queue = GetEqueue(static_cast<int>(handle));
    GuestKernelEvent event{};
    Bench::RunPairedBatches(
        state, "handle_ns", "object_ns",
        [&] {
            int count = 0;
            u32 zero = 0;
            Check(sceKernelTriggerUserEvent(handle, 1, nullptr) == 0, "trigger");
            Check(sceKernelWaitEqueue(handle, &event, 1, &count, &zero) == 0, "wait");
        },
        [&] {
            Check(queue->TriggerEvent(1, GuestKernelEvent::User, nullptr), "trigger");
            Check(queue->WaitForEvents({&event, 1}, 0) == 1, "wait");
        });
    sceKernelDeleteEqueue(handle);
}
BENCHMARK(BM_UserEventTriggerPollRatio)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
