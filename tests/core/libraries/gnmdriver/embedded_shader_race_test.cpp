// The built-in shader records are built on first use. Threads that bind built-in shaders at once
// must all see one fully built record. The test keeps the log below Trace: the log's mutex would
// otherwise order the threads and hide a race from the thread sanitizer.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "tests/support/log_threshold.h"

using namespace Libraries::GnmDriver;

namespace {

TEST(GnmEmbeddedShaders, ConcurrentFirstBindsSeeOneRecord) {
    const orvex::test::LogThreshold quiet{spdlog::level::warn};
    constexpr int threads = 8;
    std::vector<std::vector<u32>> vs_out(threads, std::vector<u32>(29));
    std::vector<std::vector<u32>> ps_out(threads, std::vector<u32>(40));
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            if (i % 2 == 0) {
                sceGnmSetEmbeddedVsShader(vs_out[i].data(), 29, 0, 0);
                sceGnmSetEmbeddedPsShader(ps_out[i].data(), 40, 1, 0);
            } else {
                sceGnmSetEmbeddedPsShader(ps_out[i].data(), 40, 1, 0);
                sceGnmSetEmbeddedVsShader(vs_out[i].data(), 29, 0, 0);
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    for (int i = 1; i < threads; ++i) {
        EXPECT_EQ(vs_out[i], vs_out[0]);
        EXPECT_EQ(ps_out[i], ps_out[0]);
    }
    // Each names its program: address >> 8 in the program registers.
    for (const std::vector<u32>* out : {&vs_out[0], &ps_out[0]}) {
        const u64 address = (u64{(*out)[2]} | u64{(*out)[3]} << 32) << 8;
        EXPECT_EQ(*reinterpret_cast<const u32*>(address), 0xBEEB03FFu);
    }
}

} // namespace
