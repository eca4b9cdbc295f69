// The transfer tests' main: synchronisation validation and the log threshold, set before anything
// reads them (each is read once per process), unless the run set them itself.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("ORVEX_VK_VALIDATION_SYNC", "1", 0);
    setenv("ORVEX_GPU_LOG", "warning", 0);
    const std::string user_dir = ::testing::TempDir() + "orvex-transfer-user";
    setenv("ORVEX_GPU_USER_DIR", user_dir.c_str(), 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
