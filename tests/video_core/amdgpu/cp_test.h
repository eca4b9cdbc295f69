// What the command-processor tests share beyond the harness: addresses as packets carry them and
// the child-process runs of streams that stop the process.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "tests/support/child_process.h"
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

} // namespace orvex::test
