// Flexible memory, mmap, reservation, protection, the queries and batches.
#include "tests/runtime/memory/memory_fixture.h"

#include "runtime/thread.h"

namespace memory_test {
namespace {

// Exercises the memory calls on real mappings and checks each result from up to three sides: the
// returned code, the unit's own records through its query calls, and the host's page protection.
// The fixture removes all mappings between tests, so each test can reuse the same fixed addresses
// and count on the whole flexible budget. Invalid arguments are listed in tables that run through
// one loop. Several tests also check that a refused call changed nothing, and the batch tests
// check how far a failing sequence got.
constexpr uint64_t FLEX_LIMIT = 448ull << 20;

TEST_F(Memory, FlexibleBudget) {
    // The two mappings together fill the budget exactly: 448 MiB is 28672 pages of 16384 bytes,
    // taken as 28671 and 1. The next page must therefore fail.
    uint8_t* big = MapFlexible(FLEX_LIMIT - PAGE);
    uint8_t* last = MapFlexible(PAGE);
    big[0] = 1;
    // Besides showing that the last byte is usable, this dirties the page, so the zero read after
    // it is mapped again means something.
    last[PAGE - 1] = 2;
    void* address = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(map_flexible(&address, PAGE, RW, 0), ENOMEM_CODE);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Runtime: flexible map of 16384 bytes failed (0x8002000c), in use=" + std::to_string(FLEX_LIMIT) +
                       "\n");

    // Released pages are found again first and read zero.
    const uint64_t where = reinterpret_cast<uint64_t>(last);
    ASSERT_EQ(release_flexible(last, PAGE), 0);
    uint8_t* again = MapFlexible(PAGE, where);
    EXPECT_EQ(again[PAGE - 1], 0);
    again[0] = 9;
    EXPECT_EQ(big[0], 1) << "the new mapping has pages of its own";
}

TEST_F(Memory, FlexibleArguments) {
    void* address = nullptr;
    EXPECT_EQ(map_flexible(nullptr, PAGE, RW, 0), EINVAL_CODE);
    EXPECT_EQ(map_flexible(&address, 0, RW, 0), EINVAL_CODE);
    // 0x1000 is 4096 bytes, a quarter of a guest page; the length is refused, not rounded up.
    EXPECT_EQ(map_flexible(&address, 0x1000, RW, 0), EINVAL_CODE);
    EXPECT_EQ(map_flexible(&address, PAGE, 0x08, 0), EINVAL_CODE);
    // The arguments are well formed here, so asking for more than the whole budget reports lack of
    // memory and not an invalid argument.
    EXPECT_EQ(map_flexible(&address, FLEX_LIMIT + PAGE, RW, 0), ENOMEM_CODE);
}

TEST_F(Memory, FixedFlexibleMappingOverFlexibleMemoryFreesItsPages) {
    uint8_t* view = MapFlexible(4 * PAGE, FIXED_BASE);
    std::memset(view, 0x33, 4 * PAGE);
    // Replaces pages 1 and 2 of the four, so pages 0 and 3 must keep their 0x33 bytes.
    MapFlexible(2 * PAGE, FIXED_BASE + PAGE);
    EXPECT_EQ(view[PAGE], 0) << "the replacement has fresh pages";
    EXPECT_EQ(view[0], 0x33);
    EXPECT_EQ(view[3 * PAGE], 0x33);
    // 4 pages are in use: the replaced two went back to the budget.
    void* address = nullptr;
    // Succeeds only if the accounting is exact: 4 pages in use plus 28668 make 28672. Had the two
    // replaced pages stayed charged, 6 would be in use and this request would fail.
    EXPECT_EQ(map_flexible(&address, FLEX_LIMIT - 4 * PAGE, RW, 0), 0);
}

TEST_F(Memory, PosixMmap) {
    // A length of 1 is rounded up to a whole page, unlike map_flexible, which refuses partial
    // pages. The query below confirms the size.
    void* anonymous = posix_mmap(nullptr, 1, RW, 0x1000, -1, 0);
    ASSERT_NE(anonymous, reinterpret_cast<void*>(-1));
    guest_virtual_query_info info;
    ASSERT_EQ(virtual_query(anonymous, 0, &info, sizeof(info)), 0);
    EXPECT_EQ(info.end - info.start, PAGE);
    EXPECT_STREQ(info.name, "flexible");

    void* fixed = posix_mmap(reinterpret_cast<void*>(FIXED_BASE), PAGE, RW, 0x1000 | 0x10, -1, 0);
    EXPECT_EQ(fixed, reinterpret_cast<void*>(FIXED_BASE));

    // Each row departs from the accepted call in one point: a file descriptor, a nonzero offset,
    // or flags without 0x1000.
    const struct {
        int flags, fd;
        int64_t offset;
    } refused[] = {{0x1000, 3, 0}, {0x1000, -1, static_cast<int64_t>(PAGE)}, {0x0002, -1, 0}};
    for (const auto& r : refused) {
        *runtime_errno() = 0;
        // This call reports failure in the POSIX way, with a pointer of -1 and the plain number in
        // errno. Clearing errno before each call ensures that the 19 comes from this one.
        EXPECT_EQ(posix_mmap(nullptr, PAGE, RW, r.flags, r.fd, r.offset), reinterpret_cast<void*>(-1));
        EXPECT_EQ(*runtime_errno(), 19) << "ENODEV";
    }
    *runtime_errno() = 0;
    EXPECT_EQ(posix_mmap(nullptr, 0, RW, 0x1000, -1, 0), reinterpret_cast<void*>(-1));
    EXPECT_EQ(*runtime_errno(), 12) << "ENOMEM";
    EXPECT_EQ(posix_msync(anonymous, PAGE, 0), 0);
}

TEST_F(Memory, ReserveRange) {
    void* address = nullptr;
    // Each row breaks one rule. 3 * PAGE is a multiple of the page size, so that row can be
    // refused only for not being a power of two.
    const struct {
        const char* what;
        void** address;
        uint64_t length, alignment;
    } refused[] = {
        {"no address pointer", nullptr, PAGE, 0},
        {"length 0", &address, 0, 0},
        {"length not whole pages", &address, 0x1000, 0},
        {"alignment below a page", &address, PAGE, 0x1000},
        {"alignment not a power of two", &address, PAGE, 3 * PAGE},
        {"alignment above the budget", &address, PAGE, 1ull << 34},
    };
    for (const auto& r : refused) EXPECT_EQ(reserve_range(r.address, r.length, 0, r.alignment), EINVAL_CODE) << r.what;

    // The wish is one byte past an aligned address, so it has to be rounded up. 0x40 pages are
    // 0x100000 bytes, which makes the result FIXED_BASE + 0x100000.
    address = reinterpret_cast<void*>(FIXED_BASE + 1);
    ASSERT_EQ(reserve_range(&address, 2 * PAGE, 0, 0x40 * PAGE), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(address), FIXED_BASE + 0x40 * PAGE);
    EXPECT_EQ(HostProt(address), "---");
    uint64_t start = 0, end = 0;
    int backed = -1;
    // The region is found, yet it counts as not backed: a reservation holds addresses without
    // memory behind them.
    ASSERT_EQ(runtime_memory_region(FIXED_BASE + 0x40 * PAGE, &start, &end, &backed), 1);
    EXPECT_EQ(backed, 0);
    EXPECT_EQ(end - start, 2 * PAGE);
}

TEST_F(Memory, VirtualQuery) {
    const int64_t block = Allocate(2 * PAGE, 4);
    // Maps the second page of the block, so the offset reported later must be block + PAGE and not
    // the start of the allocation.
    MapDirect(block + static_cast<int64_t>(PAGE), PAGE, FIXED_BASE, GUEST_PROT_CPU_READ | GUEST_PROT_GPU_READ);
    MapFlexible(PAGE, FIXED_BASE + 4 * PAGE, RW);
    Reserve(PAGE, FIXED_BASE + 8 * PAGE);

    guest_virtual_query_info info;
    EXPECT_EQ(virtual_query(At(FIXED_BASE), 0, &info, 64), EINVAL_CODE);
    EXPECT_EQ(virtual_query(At(FIXED_BASE), 0, nullptr, sizeof(info)), EINVAL_CODE);
    // With flags 0 the address must lie inside an area. With flags 1 the next area above is
    // accepted, but page 9 is already past the last one.
    EXPECT_EQ(virtual_query(At(FIXED_BASE + 2 * PAGE), 0, &info, sizeof(info)), EACCES_CODE) << "a gap";
    EXPECT_EQ(virtual_query(At(FIXED_BASE + 9 * PAGE), 1, &info, sizeof(info)), EACCES_CODE) << "nothing above";

    // The first row asks 100 bytes into a page and gets the area's start. The second asks in the
    // gap at page 2 and, with flags 1, gets the area at page 4.
    const struct {
        uint64_t address;
        int flags;
        uint64_t start, offset;
        int prot, type;
        uint32_t bits;
        const char* name;
    } cases[] = {
        {FIXED_BASE + 100, 0, FIXED_BASE, block + PAGE, 0x11, 4, 0x12, "direct"},
        {FIXED_BASE + 2 * PAGE, 1, FIXED_BASE + 4 * PAGE, 0, RW, 0, 0x11, "flexible"},
        {FIXED_BASE + 8 * PAGE, 0, FIXED_BASE + 8 * PAGE, 0, 0, 0, 0, "reserved"},
    };
    for (const auto& c : cases) {
        // Fills the record with nonzero bytes, so that the zeros expected after the name cannot be
        // left over from before the call.
        std::memset(&info, 0xEE, sizeof(info));
        ASSERT_EQ(virtual_query(At(c.address), c.flags, &info, sizeof(info)), 0) << c.name;
        EXPECT_EQ(info.start, c.start);
        EXPECT_EQ(info.end, c.start + PAGE);
        EXPECT_EQ(info.offset, c.offset);
        EXPECT_EQ(info.prot, c.prot);
        EXPECT_EQ(info.memory_type, c.type);
        EXPECT_EQ(info.flags, c.bits);
        EXPECT_STREQ(info.name, c.name);
        const std::string tail(info.name + std::strlen(info.name), info.name + sizeof(info.name));
        EXPECT_EQ(tail, std::string(tail.size(), '\0')) << "the record is written whole";
    }
}

TEST_F(Memory, QueryProtectionJoinsAdjacentAreasOfEqualProtection) {
    // Resulting layout by page: 0 direct and 1 flexible, both read-write; 2 read-only; 3 a gap; 4
    // read-write; 5 reserved.
    const int64_t block = Allocate(4 * PAGE);
    MapDirect(block, PAGE, FIXED_BASE, RW);
    MapFlexible(PAGE, FIXED_BASE + PAGE, RW);
    MapDirect(block + static_cast<int64_t>(PAGE), PAGE, FIXED_BASE + 2 * PAGE, GUEST_PROT_CPU_READ);
    MapDirect(block + static_cast<int64_t>(2 * PAGE), PAGE, FIXED_BASE + 4 * PAGE, RW);  // after a gap
    Reserve(PAGE, FIXED_BASE + 5 * PAGE);

    void *start = nullptr, *end = nullptr;
    uint32_t prot = 0;
    // Asks inside page 1 and gets pages 0 and 1. The join goes downwards as well and ignores the
    // kind of memory; the read-only page 2 ends it.
    ASSERT_EQ(query_protection(At(FIXED_BASE + PAGE + 8), &start, &end, &prot), 0);
    EXPECT_EQ(start, At(FIXED_BASE));
    EXPECT_EQ(end, At(FIXED_BASE + 2 * PAGE));
    EXPECT_EQ(prot, static_cast<uint32_t>(RW));
    // The gap below and the reservation above keep page 4 on its own. Each of the three output
    // pointers may be null.
    ASSERT_EQ(query_protection(At(FIXED_BASE + 4 * PAGE), &start, &end, nullptr), 0);
    EXPECT_EQ(start, At(FIXED_BASE + 4 * PAGE));
    EXPECT_EQ(end, At(FIXED_BASE + 5 * PAGE));
    EXPECT_EQ(query_protection(At(FIXED_BASE + 4 * PAGE), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(query_protection(At(FIXED_BASE + 3 * PAGE), &start, &end, &prot), EACCES_CODE) << "a gap";
    EXPECT_EQ(query_protection(At(FIXED_BASE + 5 * PAGE), &start, &end, &prot), EACCES_CODE) << "reserved";
}

TEST_F(Memory, Mprotect) {
    const int64_t block = Allocate(4 * PAGE);
    uint8_t* view = MapDirect(block, 2 * PAGE, FIXED_BASE);
    MapDirect(block + static_cast<int64_t>(2 * PAGE), PAGE, FIXED_BASE + 3 * PAGE);  // a gap before it
    Reserve(PAGE, FIXED_BASE + 4 * PAGE);

    const struct {
        const char* what;
        uint64_t address, length;
        int prot;
    } refused[] = {
        {"unknown protection bit", FIXED_BASE, PAGE, 0x08},
        {"range with a gap", FIXED_BASE, 4 * PAGE, GUEST_PROT_CPU_READ},
        {"range with a reserved area", FIXED_BASE + 3 * PAGE, 2 * PAGE, GUEST_PROT_CPU_READ},
        {"unmapped range", FIXED_BASE + 0x100 * PAGE, PAGE, GUEST_PROT_CPU_READ},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(kernel_mprotect(At(r.address), r.length, r.prot), EINVAL_CODE) << r.what;
        // In the row with a gap the first two pages are mapped, so a call that worked page by page
        // would already have changed this one before failing. Both the host protection and the
        // recorded one are checked.
        EXPECT_EQ(HostProt(view), "rw-") << r.what << ": nothing changed";
        uint32_t prot = 0;
        ASSERT_EQ(query_protection(view, nullptr, nullptr, &prot), 0);
        EXPECT_EQ(prot, static_cast<uint32_t>(RW));
    }

    // A range inside one page protects the whole page and splits the area there.
    ASSERT_EQ(kernel_mprotect(view + PAGE + 100, 8, GUEST_PROT_CPU_READ), 0);
    EXPECT_EQ(HostProt(view), "rw-");
    EXPECT_EQ(HostProt(view + PAGE), "r--");
    void *start = nullptr, *end = nullptr;
    uint32_t prot = 0;
    ASSERT_EQ(query_protection(view + PAGE, &start, &end, &prot), 0);
    EXPECT_EQ(start, view + PAGE);
    EXPECT_EQ(end, view + 2 * PAGE);
    EXPECT_EQ(prot, static_cast<uint32_t>(GUEST_PROT_CPU_READ));

    // The host protection follows the GPU bits too, and write permission brings read with it: GPU
    // write alone gives "rw-".
    const struct {
        int prot;
        const char* host;
    } forms[] = {
        {0, "---"},
        {GUEST_PROT_CPU_EXEC | GUEST_PROT_CPU_READ, "r-x"},
        {GUEST_PROT_GPU_READ, "r--"},
        {GUEST_PROT_GPU_WRITE, "rw-"},
        {RW | GUEST_PROT_CPU_EXEC, "rwx"},
    };
    for (const auto& f : forms) {
        // All forms go to the same page in turn, so each must replace the one before. The step
        // from "r-x" to "r--" shows that the execute bit is dropped.
        ASSERT_EQ(kernel_mprotect(view, PAGE, f.prot), 0);
        EXPECT_EQ(HostProt(view), f.host) << f.prot;
    }
}

TEST_F(Memory, MprotectSetsTheMemoryTypeInBatches) {
    const int64_t block = Allocate(2 * PAGE, 1);
    MapDirect(block, 2 * PAGE, FIXED_BASE);
    // Operation 4 sets protection and memory type together, here to type 7. It covers the first of
    // two pages, so the second must keep type 1 from the allocation.
    guest_batch_entry entry = {FIXED_BASE, 0, PAGE, GUEST_PROT_CPU_READ, 7, {}, 4};
    int32_t done = -1;
    ASSERT_EQ(batch_map2(&entry, 1, &done, 0), 0);
    EXPECT_EQ(done, 1);
    guest_virtual_query_info info;
    ASSERT_EQ(virtual_query(At(FIXED_BASE), 0, &info, sizeof(info)), 0);
    EXPECT_EQ(info.memory_type, 7);
    EXPECT_EQ(info.prot, GUEST_PROT_CPU_READ);
    ASSERT_EQ(virtual_query(At(FIXED_BASE + PAGE), 0, &info, sizeof(info)), 0);
    EXPECT_EQ(info.memory_type, 1);
}

TEST_F(Memory, BatchStopsAtTheFirstFailingEntry) {
    const int64_t block = Allocate(4 * PAGE);
    // The third entry points 8 pages past the start of a 4-page block and fails. The fourth is
    // valid by itself, so it staying unmapped shows that the batch ended there.
    guest_batch_entry entries[] = {
        {FIXED_BASE, static_cast<uint64_t>(block), PAGE, RW, 0, {}, 0},
        {FIXED_BASE + PAGE, 0, PAGE, RW, 0, {}, 3},
        {FIXED_BASE + 2 * PAGE, static_cast<uint64_t>(block) + 8 * PAGE, PAGE, RW, 0, {}, 0},  // unallocated
        {FIXED_BASE + 3 * PAGE, static_cast<uint64_t>(block), PAGE, RW, 0, {}, 0},
    };
    int32_t done = -1;
    EXPECT_EQ(batch_map(entries, 4, &done), EINVAL_CODE);
    // Counts the entries completed before the failure. Their mappings stay in place, as the next
    // check shows: nothing is rolled back.
    EXPECT_EQ(done, 2);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE, 2 * PAGE), 1);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + 2 * PAGE, PAGE), 0);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + 3 * PAGE, PAGE), 0);

    // Unmap and protect entries; an unknown operation ends the batch.
    guest_batch_entry more[] = {
        {FIXED_BASE + PAGE, 0, PAGE, 0, 0, {}, 1},
        {FIXED_BASE, 0, PAGE, GUEST_PROT_CPU_READ, 0, {}, 2},
        {FIXED_BASE, 0, PAGE, RW, 0, {}, 5},
    };
    EXPECT_EQ(batch_map(more, 3, &done), EINVAL_CODE);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + PAGE, PAGE), 0);
    EXPECT_EQ(HostProt(At(FIXED_BASE)), "r--");

    // Without a fixed flag the entries' addresses are wishes and receive the mapped addresses.
    guest_batch_entry placed[] = {{FIXED_BASE, static_cast<uint64_t>(block), PAGE, RW, 0, {}, 0}};
    ASSERT_EQ(batch_map2(placed, 1, &done, 0), 0);
    // Page 0 is still mapped, read-only, while page 1 was freed by the unmap entry above, so the
    // placement moves up by one page.
    EXPECT_EQ(placed[0].address, FIXED_BASE + PAGE);

    // A null array or a negative count is refused before the counter is touched, which the -1
    // makes visible. A count of 0 is valid and writes 0.
    done = -1;
    EXPECT_EQ(batch_map(nullptr, 1, &done), EINVAL_CODE);
    EXPECT_EQ(batch_map(entries, -1, &done), EINVAL_CODE);
    EXPECT_EQ(done, -1) << "nothing written";
    EXPECT_EQ(batch_map(entries, 0, &done), 0);
    EXPECT_EQ(done, 0);
}

TEST_F(Memory, ResolverAndReport) {
    const struct {
        const char* key;
        void* function;
    } cases[] = {
        {"pO96TwzOm5E#libkernel", reinterpret_cast<void*>(&direct_size)},
        {"rTXw65xmLIA#libkernel", reinterpret_cast<void*>(&direct_allocate)},
        {"L-Q3LEjIbgA#libkernel", reinterpret_cast<void*>(&direct_map)},
        {"MBuItvba6z8#libkernel", reinterpret_cast<void*>(&direct_release)},
        {"cQke9UuBQOk#libkernel", reinterpret_cast<void*>(&direct_unmap)},
        {"BPE9s9vQQXo#libkernel", reinterpret_cast<void*>(&posix_mmap)},
        {"vSMAm3cxYTY#libkernel", reinterpret_cast<void*>(&kernel_mprotect)},
        {"2SKEx6bSq-4#libkernel", reinterpret_cast<void*>(&batch_map)},
        {"rVjRvHJ0X6c#libkernel", reinterpret_cast<void*>(&virtual_query)},
        {"nothing#libkernel", nullptr},
    };
    // Compares function addresses, so a key bound to the wrong call fails here; an unknown key
    // must give null.
    for (const auto& c : cases) EXPECT_EQ(runtime_memory_resolve(c.key), c.function) << c.key;

    // This allocation is never mapped, so the single region in the report is the flexible mapping
    // made next.
    Allocate(PAGE);
    MapFlexible(PAGE);
    testing::internal::CaptureStdout();
    runtime_memory_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the labels of the running totals are matched, since earlier tests in the same process
    // may have added to them. The budget and the region count are matched with their values.
    EXPECT_NE(out.find("Runtime: direct memory allocations="), std::string::npos) << out;
    EXPECT_NE(out.find(", budget=" + std::to_string(direct_size()) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Runtime: flexible maps="), std::string::npos) << out;
    EXPECT_NE(out.find(", regions=1\n"), std::string::npos) << out;
}

} // namespace
} // namespace memory_test
