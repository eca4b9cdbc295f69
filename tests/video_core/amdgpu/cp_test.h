// What the command-processor tests share beyond the harness: addresses as packets carry them and
// the child-process runs of streams that stop the process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"
#include "tests/video_core/amdgpu/cp_harness.h"

namespace orvex::test {

inline u64 AddressOf(const void* p) {
    return reinterpret_cast<u64>(p);
}

inline std::string Hex(u64 value) {
    return fmt::format("{:#x}", value);
}

struct ProbeStop {
    const char* scenario;
    const char* message;
};

// Runs each scenario of the probe in a child process, which must end in the GPU library's
// assertion stop with `message` in its log and print nothing.
inline void ExpectProbeStops(std::initializer_list<ProbeStop> cases) {
    for (const ProbeStop& c : cases) {
        const auto r = RunChild(CP_PROBE_PATH, {c.scenario});
        EXPECT_EQ(r.exit_code, 23) << c.scenario << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.scenario << "\n" << r.err;
        EXPECT_NE(r.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos)
            << c.scenario;
        EXPECT_EQ(r.out, "") << c.scenario;
    }
}

// Below the lowest address the host lets a process map: no guest memory can be there.
inline constexpr u64 UnmappedAddress = 0x2000;

// A fresh command processor, a recording rasterizer bound to it unless `bind` is false, and
// whatever `submit` queues on them, run in a forked child until the GPU thread is idle. The child
// prints the number of draws and dispatches the rasterizer saw.
using Submission = std::function<void(CommandProcessorHarness&)>;
inline ChildResult RunForkedSubmission(const Submission& submit, bool bind = true) {
    return RunForked([&] {
        RecordingRasterizer rasterizer;
        CommandProcessorHarness cp;
        if (bind) {
            cp.liverpool->BindRasterizer(&rasterizer);
        }
        submit(cp);
        cp.WaitIdle();
        cp.liverpool->BindRasterizer(nullptr);
        const std::vector<std::string> calls = rasterizer.Take();
        const auto work = std::count_if(calls.begin(), calls.end(), [](const std::string& line) {
            return line.starts_with("Draw") || line.starts_with("Dispatch");
        });
        std::printf("%d\n", static_cast<int>(work));
    });
}

// Each submission must end in the assertion stop with its reason.
struct SubmissionStop {
    const char* name;
    Submission submit;
    std::string reason;
};
inline void ExpectSubmissionStops(const std::vector<SubmissionStop>& cases, bool bind = true) {
    for (const SubmissionStop& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunForkedSubmission(c.submit, bind);
        EXPECT_EQ(GpuStopReason(result), c.reason) << DescribeChild(result);
    }
}

// The reason a packet naming unmapped guest memory stops with.
inline std::string UnmappedReason(const char* packet, u64 address, u64 bytes) {
    return fmt::format("Assertion Failed!\n{} names guest memory that is not mapped: {:#x} ({} bytes)",
                       packet, address, bytes);
}

} // namespace orvex::test
