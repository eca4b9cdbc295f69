// Reads into and writes from pages that a tracker protects the way the GPU side does: the file calls
// resolve the protection through the fault path before the host call, which would otherwise fail
// with EFAULT, and a buffer nothing can resolve gives EFAULT instead of ending the process.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "runtime/fault.h"
#include "tests/runtime/files/file_fixture.h"

namespace orvex::test {
namespace {

constexpr size_t kPage = 4096;

// The tracked area: a fault inside it makes its page accessible again, as the GPU side's handler
// does for pages it protects to see writes.
std::atomic<uintptr_t> tracked_start, tracked_end;
std::atomic<int> tracked_faults;

FaultAction Tracker(host::Fault* fault) {
    const uintptr_t address = fault->access_address;
    if (fault->code == fault_code_access_violation && fault->has_access && address >= tracked_start &&
        address < tracked_end) {
        tracked_faults.fetch_add(1);
        mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
        return FaultAction::continue_execution;
    }
    return vectored_fault(fault);
}

void InstallTracker() {
    static std::once_flag once;
    std::call_once(once, [] { host_fault_install(Tracker, unhandled_fault); });
}

struct TrackedPages {
    explicit TrackedPages(size_t pages) : size(pages * kPage) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~TrackedPages() {
        tracked_start = tracked_end = 0;
        if (base) munmap(base, size);
    }
    void Protect(int prot) {
        std::memset(base, '.', size);
        mprotect(base, size, prot);
        tracked_faults = 0;
        tracked_start = reinterpret_cast<uintptr_t>(base);
        tracked_end = reinterpret_cast<uintptr_t>(base) + size;
    }
    uint8_t* base;
    size_t size;
};

using PreTouch = FileUnit;

TEST_F(PreTouch, ReadsIntoWriteProtectedPagesIncludingTheLast) {
    InstallTracker();
    std::string data;
    for (size_t i = 0; i < 2 * kPage + 100; ++i) {
        data.push_back(static_cast<char>('a' + i % 26));
    }
    app.Write("data.bin", data);
    TrackedPages pages(4);
    const int fd = static_cast<int>(sce_open("/app0/data.bin", 0, 0));
    ASSERT_GE(fd, 3);

    // Starts 50 bytes before a page end, so the last of its four pages holds only a few bytes.
    for (bool positioned : {false, true}) {
        SCOPED_TRACE(positioned ? "pread" : "read");
        pages.Protect(PROT_READ);
        uint8_t* destination = pages.base + kPage - 50;
        const int64_t n = positioned ? sce_pread(fd, destination, data.size(), 0)
                                     : (sce_lseek(fd, 0, SEEK_SET), sce_read(fd, destination, data.size()));
        ASSERT_EQ(n, static_cast<int64_t>(data.size()));
        EXPECT_EQ(std::memcmp(destination, data.data(), data.size()), 0);
        EXPECT_EQ(pages.base[kPage - 51], '.');
        EXPECT_EQ(tracked_faults, 4);  // 2 * 4096 + 100 bytes from 50 before a page end span 4 pages
    }
    EXPECT_EQ(sce_close(fd), 0);
}

TEST_F(PreTouch, WritesFromReadProtectedPages) {
    InstallTracker();
    TrackedPages pages(2);
    pages.Protect(PROT_NONE);
    const int fd = static_cast<int>(sce_open("/temp0/out.bin", GUEST_O_CREAT | 1, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_write(fd, pages.base + kPage - 2, 4), 4);
    EXPECT_EQ(sce_pwrite(fd, pages.base + 10, 2, 4), 2);
    EXPECT_EQ(sce_close(fd), 0);
    EXPECT_EQ(ReadFile(user / "temp0/out.bin"), "......");
}

TEST_F(PreTouch, InaccessibleBuffersGiveEfault) {
    InstallTracker();
    void* none = mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    app.Write("data.bin", "data");
    const int fd = static_cast<int>(sce_open("/app0/data.bin", 0, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_read(fd, none, 4), kEfault);
    EXPECT_EQ(sce_read(fd, nullptr, 4), kEfault);
    EXPECT_EQ(sce_pread(fd, none, 4, 0), kEfault);
    EXPECT_EQ(sce_write(1, none, 4), kEfault);
    EXPECT_EQ(sce_read(fd, nullptr, 0), 0);
    char ok[4];
    EXPECT_EQ(sce_read(fd, ok, 4), 4);  // the descriptor is still usable
    EXPECT_EQ(sce_close(fd), 0);
    munmap(none, kPage);
}

} // namespace
} // namespace orvex::test
