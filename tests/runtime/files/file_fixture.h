// The file unit configured on fresh temporary directories, and the console codes the tests expect.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "runtime/file.h"
#include "tests/support/child_process.h"

namespace orvex::test {

constexpr int64_t Kernel(uint32_t code) {
    return static_cast<int32_t>(code);
}

constexpr int64_t kEnoent = Kernel(0x80020002);
constexpr int64_t kEbadf = Kernel(0x80020009);
constexpr int64_t kEacces = Kernel(0x8002000D);
constexpr int64_t kEfault = Kernel(0x8002000E);
constexpr int64_t kEnotdir = Kernel(0x80020014);
constexpr int64_t kEisdir = Kernel(0x80020015);
constexpr int64_t kEinval = Kernel(0x80020016);
constexpr int64_t kEmfile = Kernel(0x80020018);
constexpr int64_t kErofs = Kernel(0x8002001E);
constexpr int64_t kEnametoolong = Kernel(0x8002003F);

// Every prefix a test mounts, so each test starts from an empty table.
inline void ClearMounts() {
    for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data", "/hostappdata", "/app0/data",
                               "/extra"}) {
        runtime_file_unmount(prefix);
    }
    for (int i = 0; i < file_mount_capacity + 1; ++i) {
        runtime_file_unmount(("/m" + std::to_string(i)).c_str());
    }
}

// The standard mounts over an application directory and a user directory of their own.
class FileUnit : public ::testing::Test {
protected:
    void SetUp() override {
        ClearMounts();
        runtime_file_configure(app.path().c_str(), user.path().c_str());
    }
    void TearDown() override { ClearMounts(); }

    TempDir app;
    TempDir user;
};

} // namespace orvex::test
