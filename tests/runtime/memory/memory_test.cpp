// Direct memory: allocation, mapping, placement, unmapping and release.
#include "tests/runtime/memory/memory_fixture.h"

namespace memory_test {
namespace {

// A row departs from a plain request in the one respect its text names, so a failure points at the
// check that broke. EINVAL_CODE answers arguments that are wrong in themselves; EAGAIN_CODE
// answers well-formed requests for which the search finds no room.
TEST_F(Memory, AllocationArguments) {
    const int64_t budget = static_cast<int64_t>(direct_size());
    int64_t offset = 0;
    const struct {
        const char* what;
        int64_t start, end;
        uint64_t length, alignment;
        int type;
        // Null in one row only, to reach the check on the result pointer. The other rows share
        // offset, whose value is not examined.
        int64_t* result;
        int32_t expected;
    } cases[] = {
        {"alignment 0x6000", 0, budget, PAGE, 0x6000, 0, &offset, EINVAL_CODE},
        {"alignment below a page", 0, budget, PAGE, 0x2000, 0, &offset, EINVAL_CODE},
        {"alignment above the budget", 0, budget, PAGE, 1ull << 33, 0, &offset, EINVAL_CODE},
        {"length 0", 0, budget, 0, 0, 0, &offset, EINVAL_CODE},
        {"length not whole pages", 0, budget, 0x1000, 0, 0, &offset, EINVAL_CODE},
        {"negative search start", -static_cast<int64_t>(PAGE), budget, PAGE, 0, 0, &offset, EINVAL_CODE},
        {"negative search end", 0, -1, PAGE, 0, 0, &offset, EINVAL_CODE},
        {"no result pointer", 0, budget, PAGE, 0, 0, nullptr, EINVAL_CODE},
        {"memory type 11", 0, budget, PAGE, 0, 11, &offset, EINVAL_CODE},
        {"empty search range", 4 * PAGE, 4 * PAGE, PAGE, 0, 0, &offset, EAGAIN_CODE},
        {"range shorter than the length", 0, 2 * PAGE, 3 * PAGE, 0, 0, &offset, EAGAIN_CODE},
        {"search start beyond the budget", budget, budget + static_cast<int64_t>(8 * PAGE), PAGE, 0, 0, &offset, EAGAIN_CODE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(direct_allocate(c.start, c.end, c.length, c.alignment, c.type, c.result), c.expected) << c.what;
    }
    int32_t type = -1;
    // A row wrongly accepted with a search from 0 would own the block at offset 0, and this query
    // would then succeed.
    EXPECT_EQ(direct_memory_type(0, &type, nullptr, nullptr), EACCES_CODE) << "nothing was allocated";
}

TEST_F(Memory, AllocationSearch) {
    // Same size and search start: adjacent offsets; the first freed offset is found again.
    const int64_t first = Allocate(2 * PAGE);
    // The search starts at 0 again, finds pages 0 and 1 held by the first block and settles on
    // page 2.
    const int64_t second = Allocate(2 * PAGE);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, static_cast<int64_t>(2 * PAGE));
    ASSERT_EQ(direct_release(first, 2 * PAGE), 0);
    EXPECT_EQ(Allocate(2 * PAGE), first);

    // Alignment moves the candidate past allocations to the next aligned offset; the search start is
    // rounded up to it.
    EXPECT_EQ(Allocate(PAGE, 3, 0, 0x10 * PAGE), static_cast<int64_t>(0x10 * PAGE));
    // Pages 0 to 3 and page 16 are held by now. A search from page 1 with an alignment of 8 pages
    // tries page 8 first, which is free.
    EXPECT_EQ(Allocate(PAGE, 0, static_cast<int64_t>(PAGE), 8 * PAGE), static_cast<int64_t>(8 * PAGE));

    // A search end past the budget is clamped to it.
    const int64_t budget = static_cast<int64_t>(direct_size());
    int64_t last = 0;
    ASSERT_EQ(direct_allocate(budget - static_cast<int64_t>(PAGE), INT64_MAX, PAGE, 0, 0, &last), 0);
    // The block came straight from direct_allocate, so the test itself enters it in the fixture's
    // list.
    allocated.push_back({last, PAGE});
    EXPECT_EQ(last, budget - static_cast<int64_t>(PAGE));
    int64_t none = 0;
    // The same call again must fail: after clamping, the range is just the last page of the
    // budget, and that page is now held.
    EXPECT_EQ(direct_allocate(budget - static_cast<int64_t>(PAGE), INT64_MAX, PAGE, 0, 0, &none), EAGAIN_CODE);

    int32_t type = -1;
    int64_t start = -1, end = -1;
    // An offset anywhere inside a block will do, here 100 bytes into page 16. The answer describes
    // the whole block, with an end that lies one past its last byte.
    ASSERT_EQ(direct_memory_type(0x10 * PAGE + 100, &type, &start, &end), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(start, static_cast<int64_t>(0x10 * PAGE));
    EXPECT_EQ(end, static_cast<int64_t>(0x11 * PAGE));
}

TEST_F(Memory, AllocationTableIsFixed) {
    // 4095 one-page blocks and one of three pages fill the table.
    for (int i = 0; i < 4095; ++i) Allocate(PAGE);
    // This is entry 4096. It is three pages long so that a page can later be cut from its middle.
    const int64_t big = Allocate(3 * PAGE);
    int64_t offset = 0;
    // A full table gives the same code as a search that finds no room.
    EXPECT_EQ(direct_allocate(0, static_cast<int64_t>(direct_size()), PAGE, 0, 0, &offset), EAGAIN_CODE);

    // Cutting a hole into the big block would need a fifth-thousand entry: refused, nothing changes.
    uint8_t* view = MapDirect(big, 3 * PAGE);
    // The mark sits in the page about to be released, so it shows whether a refused release has
    // already cleared or unmapped anything.
    view[PAGE] = 7;
    // Freeing page 1 of 3 would leave a head and a tail, two entries in place of one and 4097 in
    // all. The refusal has to come before any view or content is touched.
    EXPECT_EQ(direct_release(big + static_cast<int64_t>(PAGE), PAGE), ENOMEM_CODE);
    EXPECT_EQ(view[PAGE], 7);
    EXPECT_EQ(runtime_memory_is_mapped(reinterpret_cast<uint64_t>(view), 3 * PAGE), 1);
    int64_t start = 0, end = 0;
    // The type pointer may be null when only the bounds are wanted. A query in the middle still
    // reports all three pages, so the block was not split.
    ASSERT_EQ(direct_memory_type(big + static_cast<int64_t>(PAGE), nullptr, &start, &end), 0);
    EXPECT_EQ(start, big);
    EXPECT_EQ(end, big + static_cast<int64_t>(3 * PAGE));

    // Releasing a whole block frees its entry.
    ASSERT_EQ(direct_release(0, PAGE), 0);
    // The released block gave back both its table entry and its page, so the request refused above
    // now succeeds at offset 0.
    EXPECT_EQ(direct_allocate(0, static_cast<int64_t>(direct_size()), PAGE, 0, 0, &offset), 0);
    EXPECT_EQ(offset, 0);
}

TEST_F(Memory, ReleaseInTheMiddleOfABlock) {
    const int64_t block = Allocate(4 * PAGE, 5);
    uint8_t* view = MapDirect(block, 4 * PAGE);
    // Each page gets its own byte, 0x10 to 0x13, so a surviving page that showed the wrong part of
    // the block would be noticed.
    for (int page = 0; page < 4; ++page) view[page * PAGE] = static_cast<uint8_t>(0x10 + page);

    ASSERT_EQ(direct_release(block + static_cast<int64_t>(PAGE), 2 * PAGE), 0);
    // The block's head and tail remain, with their type; the released middle is not direct memory.
    const struct {
        int64_t offset;
        // In the EACCES_CODE rows the type and bounds are only fillers; the loop compares them
        // when the query succeeds.
        int32_t result, type;
        int64_t start, end;
    } parts[] = {
        {block, 0, 5, block, block + static_cast<int64_t>(PAGE)},
        {block + static_cast<int64_t>(PAGE), EACCES_CODE, 0, 0, 0},
        {block + static_cast<int64_t>(2 * PAGE), EACCES_CODE, 0, 0, 0},
        {block + static_cast<int64_t>(3 * PAGE), 0, 5, block + static_cast<int64_t>(3 * PAGE),
         block + static_cast<int64_t>(4 * PAGE)},
    };
    for (const auto& part : parts) {
        int32_t type = -1;
        int64_t start = -1, end = -1;
        ASSERT_EQ(direct_memory_type(part.offset, &type, &start, &end), part.result) << part.offset;
        if (part.result == 0) {
            EXPECT_EQ(type, part.type);
            EXPECT_EQ(start, part.start);
            EXPECT_EQ(end, part.end);
        }
    }
    // The view of the middle is gone; the views of the parts keep their contents.
    const uint64_t base = reinterpret_cast<uint64_t>(view);
    EXPECT_EQ(runtime_memory_is_mapped(base, PAGE), 1);
    EXPECT_EQ(runtime_memory_is_mapped(base + PAGE, PAGE), 0);
    EXPECT_EQ(runtime_memory_is_mapped(base + 2 * PAGE, PAGE), 0);
    EXPECT_EQ(runtime_memory_is_mapped(base + 3 * PAGE, PAGE), 1);
    // The host page has no access rights left, so a stale guest pointer into the released middle
    // faults instead of reading old data.
    EXPECT_EQ(HostProt(view + PAGE), "---");
    EXPECT_EQ(view[0], 0x10);
    EXPECT_EQ(view[3 * PAGE], 0x13);

    // Released memory reads zero once allocated and mapped again.
    EXPECT_EQ(Allocate(2 * PAGE, 0, block), block + static_cast<int64_t>(PAGE));
    // The search from the start of the block skips the head page and fits exactly into the
    // two-page hole at page 1. Those pages held 0x11 and 0x12 before the release, so zeros prove
    // that they were cleared.
    uint8_t* again = MapDirect(block + static_cast<int64_t>(PAGE), 2 * PAGE);
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(again[PAGE], 0);

    // Release arguments.
    EXPECT_EQ(direct_release(block, 0), 0);
    EXPECT_EQ(direct_release(block + 0x1000, PAGE), EINVAL_CODE);
    EXPECT_EQ(direct_release(block, 0x1000), EINVAL_CODE);
    // The offset and length are whole pages here; the call is refused because no block lies at
    // page 8.
    EXPECT_EQ(direct_release(block + static_cast<int64_t>(8 * PAGE), PAGE), EINVAL_CODE) << "not allocated";
}

TEST_F(Memory, MappingArguments) {
    const int64_t block = Allocate(2 * PAGE);
    // The first block holds pages 0 and 1 and this one holds page 3. The four-page row below
    // therefore begins and ends on allocated pages, and only a check of the whole range finds the
    // hole at page 2.
    Allocate(PAGE, 0, block + static_cast<int64_t>(3 * PAGE));  // a gap of one page after the block
    void* address = nullptr;
    const struct {
        const char* what;
        void** address;
        uint64_t length;
        int prot, flags;
        int64_t offset;
        uint64_t alignment;
    } cases[] = {
        {"no address pointer", nullptr, PAGE, RW, 0, block, 0},
        {"negative offset", &address, PAGE, RW, 0, -static_cast<int64_t>(PAGE), 0},
        {"offset not whole pages", &address, PAGE, RW, 0, block + 0x1000, 0},
        {"length not whole pages", &address, 0x1000, RW, 0, block, 0},
        {"length 0", &address, 0, RW, 0, block, 0},
        {"alignment below a page", &address, PAGE, RW, 0, block, 0x1000},
        {"alignment not a power of two", &address, PAGE, RW, 0, block, 3 * PAGE},
        {"unknown protection bit", &address, PAGE, 0x40, 0, block, 0},
        {"unallocated memory", &address, PAGE, RW, 0, block + static_cast<int64_t>(2 * PAGE), 0},
        {"range over a gap", &address, 4 * PAGE, RW, 0, block, 0},
        {"fixed address 0", &address, PAGE, RW, GUEST_MAP_FIXED, block, 0},
    };
    for (const auto& c : cases) {
        // direct_map takes its wish from this variable, so it is reset for each row. The row for
        // fixed address 0 depends on the null.
        address = nullptr;
        EXPECT_EQ(direct_map(c.address, c.length, c.prot, c.flags, c.offset, c.alignment), EINVAL_CODE) << c.what;
    }
    // With GUEST_MAP_FIXED an unaligned address is an error, whereas without the flag an unaligned
    // wish is rounded up.
    address = reinterpret_cast<void*>(FIXED_BASE + 0x1000);
    EXPECT_EQ(direct_map(&address, PAGE, RW, GUEST_MAP_FIXED, block, 0), EINVAL_CODE) << "unaligned fixed address";
    // A mapping without a usable wish lands at the start of the console range, so a row that had
    // mapped something would show up here.
    EXPECT_EQ(runtime_memory_region(CONSOLE_RANGE_START, nullptr, nullptr, nullptr), 0) << "nothing was mapped";
}

TEST_F(Memory, PlacementWithoutAFixedAddress) {
    const int64_t block = Allocate(4 * PAGE);
    // A wish below the console range lands at its start; the next mapping follows it.
    uint8_t* first = MapDirect(block, PAGE, 0);
    // The variable carries the wish in and the chosen address out.
    void* wish = reinterpret_cast<void*>(0x1000);
    ASSERT_EQ(direct_map(&wish, PAGE, RW, 0, block, 0), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(first), CONSOLE_RANGE_START);
    EXPECT_EQ(reinterpret_cast<uint64_t>(wish), CONSOLE_RANGE_START + PAGE);

    // A wish inside the range is honoured when free, rounded up to the alignment, and moved past
    // occupied areas (reserved ones included).
    Reserve(4 * PAGE, FIXED_BASE);
    const struct {
        uint64_t wish, alignment, expected;
    } cases[] = {
        {FIXED_BASE + 0x100 * PAGE, 0, FIXED_BASE + 0x100 * PAGE},
        {FIXED_BASE + 0x200 * PAGE + 1, 0, FIXED_BASE + 0x201 * PAGE},
        {FIXED_BASE + 0x301 * PAGE, 0x100 * PAGE, FIXED_BASE + 0x400 * PAGE},
        {FIXED_BASE + 2 * PAGE, 0, FIXED_BASE + 4 * PAGE},
        {FIXED_BASE + 2 * PAGE, 0, FIXED_BASE + 6 * PAGE},
    };
    // The rows run in order and their mappings stay. The last two share a wish at page 2: the
    // first moves past the reserved pages 0 to 3 to page 4, and the second also has to pass pages
    // 4 and 5, so it gets page 6.
    for (const auto& c : cases) {
        void* address = reinterpret_cast<void*>(c.wish);
        // Every row maps the same two pages of direct memory, which is allowed, so only the choice
        // of address varies.
        ASSERT_EQ(direct_map(&address, 2 * PAGE, RW, 0, block, c.alignment), 0);
        EXPECT_EQ(reinterpret_cast<uint64_t>(address), c.expected) << std::hex << c.wish;
    }
}

TEST_F(Memory, FixedMappingInsideAMappingKeepsItsParts) {
    const int64_t outer = Allocate(4 * PAGE, 1);
    const int64_t inner = Allocate(PAGE, 2);
    uint8_t* view = MapDirect(outer, 4 * PAGE, FIXED_BASE);
    for (int page = 0; page < 4; ++page) view[page * PAGE] = static_cast<uint8_t>(0x20 + page);
    // Page 3 gets its own protection before the split, to show that the split does not reset it to
    // that of the rest of the view.
    ASSERT_EQ(kernel_mprotect(view + 3 * PAGE, PAGE, GUEST_PROT_CPU_READ), 0);

    // This replaces page 1 of the view. Page 0 stays as one area, and pages 2 and 3 are reported
    // separately because their protections differ.
    MapDirect(inner, PAGE, FIXED_BASE + PAGE);
    const struct {
        uint64_t address, start, end, offset;
        int type, prot;
        const char* host;
        uint8_t first_byte;
    } areas[] = {
        {FIXED_BASE, FIXED_BASE, FIXED_BASE + PAGE, static_cast<uint64_t>(outer), 1, RW, "rw-", 0x20},
        {FIXED_BASE + PAGE, FIXED_BASE + PAGE, FIXED_BASE + 2 * PAGE, static_cast<uint64_t>(inner), 2, RW, "rw-", 0},
        {FIXED_BASE + 2 * PAGE, FIXED_BASE + 2 * PAGE, FIXED_BASE + 3 * PAGE, outer + 2 * PAGE, 1, RW, "rw-", 0x22},
        {FIXED_BASE + 3 * PAGE, FIXED_BASE + 3 * PAGE, FIXED_BASE + 4 * PAGE, outer + 3 * PAGE, 1,
         GUEST_PROT_CPU_READ, "r--", 0x23},
    };
    // The offset of a remaining part must move along with its start: the area at page 2 reports
    // outer + 2 * PAGE, and its first byte 0x22 confirms that it still shows that memory. The
    // inner page reads 0 because nothing has been written to it.
    for (const auto& a : areas) {
        guest_virtual_query_info info;
        ASSERT_EQ(virtual_query(At(a.address), 0, &info, sizeof(info)), 0);
        EXPECT_EQ(info.start, a.start);
        EXPECT_EQ(info.end, a.end);
        EXPECT_EQ(info.offset, a.offset);
        EXPECT_EQ(info.memory_type, a.type);
        EXPECT_EQ(info.prot, a.prot);
        EXPECT_EQ(HostProt(At(a.address)), a.host);
        EXPECT_EQ(*static_cast<const uint8_t*>(At(a.address)), a.first_byte);
    }
}

TEST_F(Memory, NoOverwriteReplacesOnlyReservedAreas) {
    const int64_t block = Allocate(2 * PAGE);
    Reserve(4 * PAGE, FIXED_BASE);
    void* address = reinterpret_cast<void*>(FIXED_BASE + PAGE);
    // Pages 1 and 2 of the four reserved ones are replaced, which leaves page 0 and page 3
    // reserved.
    ASSERT_EQ(direct_map(&address, 2 * PAGE, RW, GUEST_MAP_FIXED | GUEST_MAP_NO_OVERWRITE, block, 0), 0);
    static_cast<uint8_t*>(address)[0] = 1;
    // Over a mapping (even partly) the same call is refused and changes nothing.
    address = reinterpret_cast<void*>(FIXED_BASE + 2 * PAGE);
    // Page 2 is mapped and page 3 only reserved. The call must fail as a whole, without taking
    // page 3 first.
    EXPECT_EQ(direct_map(&address, 2 * PAGE, RW, GUEST_MAP_FIXED | GUEST_MAP_NO_OVERWRITE, block, 0), ENOMEM_CODE);
    guest_virtual_query_info info;
    ASSERT_EQ(virtual_query(At(FIXED_BASE + 3 * PAGE), 0, &info, sizeof(info)), 0);
    EXPECT_STREQ(info.name, "reserved");
    EXPECT_EQ(info.start, FIXED_BASE + 3 * PAGE);
    // Reserving a fixed range over anything fails.
    address = reinterpret_cast<void*>(FIXED_BASE);
    // Page 0 is merely reserved, which direct_map may replace with these flags but reserve_range
    // may not.
    EXPECT_EQ(reserve_range(&address, PAGE, GUEST_MAP_FIXED, 0), ENOMEM_CODE);
}

TEST_F(Memory, Unmapping) {
    const int64_t block = Allocate(3 * PAGE);
    uint8_t* view = MapDirect(block, 3 * PAGE, FIXED_BASE);
    const struct {
        const char* what;
        uint64_t address, length;
        int32_t expected;
    } cases[] = {
        {"nothing there", FIXED_BASE + 0x100 * PAGE, PAGE, 0},
        {"outside the console range", 0x1000'0000, PAGE, 0},
        {"unaligned address", FIXED_BASE + 0x1000, PAGE, EINVAL_CODE},
        {"length 0", FIXED_BASE, 0, EINVAL_CODE},
        {"the middle page, length rounded up", FIXED_BASE + PAGE, 1, 0},
    };
    // Only the last row removes anything: its length of 1 byte is rounded up to the whole of page
    // 1. Unmapping where nothing is mapped counts as success.
    for (const auto& c : cases) {
        EXPECT_EQ(direct_unmap(reinterpret_cast<void*>(c.address), c.length), c.expected) << c.what;
    }
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE, PAGE), 1);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + PAGE, PAGE), 0);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + 2 * PAGE, PAGE), 1);
    EXPECT_EQ(HostProt(view + PAGE), "---");
    // The direct memory itself stays allocated.
    EXPECT_EQ(direct_memory_type(block + static_cast<int64_t>(PAGE), nullptr, nullptr, nullptr), 0);
}

TEST_F(Memory, ViewsOfOneOffsetAliasAndTheBackingSeesGuestWrites) {
    const int64_t offset = Allocate(2 * PAGE);
    uint8_t* first = MapDirect(offset, 2 * PAGE);
    uint8_t* second = MapDirect(offset, 2 * PAGE);
    ASSERT_NE(first, second);
    // The byte lies in the second page, so the views must agree beyond their first page.
    first[PAGE + 5] = 0x5A;
    EXPECT_EQ(second[PAGE + 5], 0x5A);

    // A write through the backing bypasses a read-only guest protection and shows in both views.
    ASSERT_EQ(kernel_mprotect(second, 2 * PAGE, GUEST_PROT_CPU_READ), 0);
    const uint32_t value = 0xC0FFEE11;
    // The result is 1 when all bytes were written and 0 when none were.
    ASSERT_EQ(runtime_memory_write_backing(reinterpret_cast<uint64_t>(second) + 8, &value, sizeof(value)), 1);
    uint32_t seen_first, seen_second;
    std::memcpy(&seen_first, first + 8, 4);
    std::memcpy(&seen_second, second + 8, 4);
    EXPECT_EQ(seen_first, value);
    EXPECT_EQ(seen_second, value);

    // A backing write that runs into a reservation or a gap writes nothing: its caller then hears
    // of no change, so none may have been made.
    uint8_t bytes[8];
    std::memset(bytes, 0x77, sizeof(bytes));
    // The first mapping is followed directly by a reserved page, the second by nothing at all, so
    // both kinds of obstacle are met.
    const uint64_t mapped = FIXED_BASE + 0x500 * PAGE, behind_gap = FIXED_BASE + 0x503 * PAGE;
    MapDirect(offset, PAGE, mapped);
    Reserve(PAGE, mapped + PAGE);
    MapDirect(offset, PAGE, behind_gap);
    // The new mappings show the same page as the start of first, so first[PAGE - 1] is the last
    // byte before the boundary in either of them.
    std::memset(first, 0, PAGE);
    for (const uint64_t end : {mapped + PAGE, behind_gap + PAGE}) {
        // Of the 8 bytes, 4 would fit into the mapped page and 4 would fall behind it. The whole
        // range has to be checked before the first byte is copied.
        EXPECT_EQ(runtime_memory_write_backing(end - 4, bytes, 8), 0);
        EXPECT_EQ(first[PAGE - 1], 0) << "the mapped part was written";
    }
    // From the same start, 4 bytes end exactly at the boundary and are accepted.
    EXPECT_EQ(runtime_memory_write_backing(mapped + PAGE - 4, bytes, 4), 1);
    EXPECT_EQ(first[PAGE - 1], 0x77);
    // A length of zero succeeds even at an address where nothing is mapped.
    EXPECT_EQ(runtime_memory_write_backing(behind_gap + PAGE, bytes, 0), 1);
}

TEST_F(Memory, ReleasedDirectMemoryReadsZeroWhenMappedAgain) {
    const int64_t offset = Allocate(PAGE);
    uint8_t* view = MapDirect(offset, PAGE);
    uint8_t* alias = MapDirect(offset, PAGE);
    std::memset(view, 0xAB, PAGE);
    ASSERT_EQ(direct_release(offset, PAGE), 0);
    // The block was released by the test itself, so the fixture's list must no longer name it.
    allocated.clear();
    // Both views are gone with the memory.
    EXPECT_EQ(runtime_memory_is_mapped(reinterpret_cast<uint64_t>(view), PAGE), 0);
    EXPECT_EQ(runtime_memory_is_mapped(reinterpret_cast<uint64_t>(alias), PAGE), 0);
    const int64_t again = Allocate(PAGE);
    EXPECT_EQ(again, offset);
    // Using the old address again also shows that nothing of the former view lingers there.
    uint8_t* fresh = MapDirect(again, PAGE, reinterpret_cast<uint64_t>(view));
    EXPECT_EQ(fresh, view);
    // ASSERT_EQ stops at the first byte that is not zero, rather than reporting a whole page of
    // failures.
    for (uint64_t i = 0; i < PAGE; ++i) ASSERT_EQ(fresh[i], 0) << i;
}

TEST_F(Memory, LowMapPlacesReadWriteMemoryBelowTheConsoleRange) {
    auto* first = static_cast<uint8_t*>(runtime_low_map(100, 3));
    auto* second = static_cast<uint8_t*>(runtime_low_map(PAGE, 3));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_LT(reinterpret_cast<uint64_t>(second) + PAGE, CONSOLE_RANGE_START);
    // The first request was for 100 bytes but takes a full page, and at least 0x10000 bytes
    // separate it from the next one. The second lies higher, so checking its end against
    // CONSOLE_RANGE_START covers both.
    EXPECT_GE(second - first, static_cast<long>(PAGE + 0x10000));
    EXPECT_EQ(HostProt(first), "rw-");
    // This is far beyond the 100 bytes asked for and relies on the rounding to a page.
    first[PAGE - 1] = 1;
    second[0] = 2;
    EXPECT_EQ(runtime_low_map(0, 3), nullptr);
}

} // namespace
} // namespace memory_test
