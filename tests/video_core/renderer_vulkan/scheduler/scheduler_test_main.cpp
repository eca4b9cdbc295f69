// The scheduler tests' main: the switches every test of the program expects, set before anything
// reads them (each is read once per process), unless the run set them itself.
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("ORVEX_PERF_DIAG", "1", 0);
    setenv("ORVEX_GPU_LOG", "error", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
