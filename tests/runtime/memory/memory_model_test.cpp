// Thousands of random calls against a page-by-page model of what the guest should see.
#include <random>

#include "tests/runtime/memory/memory_fixture.h"

namespace memory_test {
namespace {

// Model page 0 sits at this address. The checks count on nothing being mapped outside the window:
// a gap that reaches page 0 is expected to start at address 0.
constexpr uint64_t WINDOW = 0x80'0000'0000ull;  // guest pages of the model
// There are twice as many guest pages as direct pages, so one direct page can show at several
// guest addresses at once.
constexpr int GUEST_PAGES = 192;
constexpr int DIRECT_PAGES = 96;  // direct memory [0, DIRECT_PAGES pages)

enum Kind { FREE, RESERVED, DIRECT, FLEXIBLE };

// Place fills this struct by position, so the field order matters. A free page has area 0, which
// no live area uses because ids start at 1.
struct GuestPage {
    Kind kind = FREE;
    int prot = 0;
    int type = 0;
    int direct_page = 0;  // backing page of direct pages
    int area = 0;         // pages of one area share this id
    // Flexible memory has no shared backing, so its content belongs to the guest page and goes
    // back to 0 whenever the page is cleared or mapped again.
    uint32_t flexible_tag = 0;
};

struct DirectPage {
    bool allocated = false;
    int type = 0;
    int block = 0;  // pages of one allocation share this id
    // The last value written to the start of the page. It outlives unmapping and remapping, and
    // only releasing the page or allocating it afresh sets it back to 0.
    uint32_t tag = 0;
};

class Model {
public:
    GuestPage guest[GUEST_PAGES];
    DirectPage direct[DIRECT_PAGES];
    int next_id = 1;

    // Cuts the area that crosses the boundary before guest page `at`.
    void SplitGuest(int at) {
        // Nothing needs cutting at the window's edges, on a free page or where two areas already
        // meet. With one area on pages 3 to 7, a split at 5 leaves 3 and 4 alone and gives 5 to 7
        // a fresh id.
        if (at <= 0 || at >= GUEST_PAGES || guest[at].kind == FREE || guest[at - 1].area != guest[at].area) return;
        const int old = guest[at].area, fresh = next_id++;
        for (int p = at; p < GUEST_PAGES && guest[p].area == old; ++p) guest[p].area = fresh;
    }
    void SplitBlock(int at) {
        if (at <= 0 || at >= DIRECT_PAGES || !direct[at].allocated || direct[at - 1].block != direct[at].block) return;
        const int old = direct[at].block, fresh = next_id++;
        for (int p = at; p < DIRECT_PAGES && direct[p].block == old; ++p) direct[p].block = fresh;
    }
    // Works on the half-open range [first, last). Both ends are cut first, so what remains of an
    // area on either side carries two different ids.
    void Clear(int first, int last) {
        SplitGuest(first);
        SplitGuest(last);
        for (int p = first; p < last; ++p) guest[p] = {};
    }
    // Replaces whatever was in [first, last) with one new area. It never merges with a neighbour,
    // even one with equal attributes, and the runtime is expected to report the same borders.
    void Place(int first, int last, Kind kind, int prot, int type, int direct_page) {
        SplitGuest(first);
        SplitGuest(last);
        const int id = next_id++;
        for (int p = first; p < last; ++p) {
            // Backing pages run on with the guest pages: three pages placed with direct_page 4
            // show 4, 5 and 6. For other kinds the number is filled in but not read.
            guest[p] = {kind, prot, type, direct_page + (p - first), id, 0};
        }
    }
    // A reserved page holds its address range but has no memory behind it, so it does not count as
    // mapped.
    bool Mapped(int p) const { return guest[p].kind == DIRECT || guest[p].kind == FLEXIBLE; }
};

uint64_t GuestAddress(int page) {
    return WINDOW + static_cast<uint64_t>(page) * PAGE;
}

// Turns guest protection bits into host bits 1 (read), 2 (write) and 4 (execute). Write and
// execute both bring read with them: 0x32 gives 3 and 0x04 gives 5.
int HostFlags(int prot) {
    int flags = 0;
    if (prot & 0x11) flags |= 1;
    if (prot & 0x22) flags |= 3;
    if (prot & 0x04) flags |= 5;
    return flags;
}

// Each operation draws its arguments, works out the expected result from the model, makes the
// runtime call and changes the model only when the call should succeed. The Check methods then
// compare both sides, so a new operation must keep the model in step or later checks fail.
class ModelTest : public Memory {
protected:
    Model model;
    // The fixed seed makes a failing operation number repeatable with the same standard library.
    // The checks draw from this generator too, so an added or removed Pick changes all later
    // operations.
    std::mt19937_64 random{20261218};
    int operations = 0;

    // Both bounds are inclusive.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    int RandomProt() {
        static const int choices[] = {0, 0x01, 0x03, 0x05, 0x07, 0x10, 0x11, 0x33, 0x32, 0x04};
        return choices[Pick(0, 9)];
    }

    void Allocate() {
        const int length = Pick(1, 8), alignment = 1 << Pick(0, 2), start = Pick(0, DIRECT_PAGES - 1),
                  type = Pick(0, 10);
        int expected = -1;
        // First fit from the start rounded up to the alignment: start 5 with alignment 4 tries
        // page 8, then 12. The runtime must choose the same lowest candidate, since the offset is
        // compared exactly.
        for (int c = (start + alignment - 1) / alignment * alignment; c + length <= DIRECT_PAGES; c += alignment) {
            bool free = true;
            for (int p = c; p < c + length; ++p) free = free && !model.direct[p].allocated;
            if (free) {
                expected = c;
                break;
            }
        }
        int64_t offset = -1;
        const int32_t result = direct_allocate(static_cast<int64_t>(start * PAGE), DIRECT_PAGES * PAGE,
                                               length * PAGE, alignment * PAGE, type, &offset);
        if (expected < 0) {
            ASSERT_EQ(result, EAGAIN_CODE);
            return;
        }
        ASSERT_EQ(result, 0);
        ASSERT_EQ(offset, static_cast<int64_t>(expected * PAGE));
        const int id = model.next_id++;
        for (int p = expected; p < expected + length; ++p) model.direct[p] = {true, type, id, 0};
        allocated.push_back({offset, length * PAGE});
    }

    void Release() {
        // The range is cut off at the end of direct memory and may cover parts of several
        // allocations: first 92 with a pick of 8 ends at 96.
        const int first = Pick(0, DIRECT_PAGES - 1), last = std::min(DIRECT_PAGES, first + Pick(1, 8));
        bool covered = true;
        // One unallocated page makes the whole call fail, and then nothing may be released.
        for (int p = first; p < last; ++p) covered = covered && model.direct[p].allocated;
        const int32_t result = direct_release(static_cast<int64_t>(first * PAGE), (last - first) * PAGE);
        if (!covered) {
            ASSERT_EQ(result, EINVAL_CODE);
            return;
        }
        ASSERT_EQ(result, 0);
        // Every guest page showing released memory goes; the areas are cut where that starts and ends.
        bool shown[GUEST_PAGES];
        // Recorded before any Clear, because clearing wipes the kind and backing page that this
        // test reads.
        for (int p = 0; p < GUEST_PAGES; ++p) {
            shown[p] = model.guest[p].kind == DIRECT && model.guest[p].direct_page >= first &&
                       model.guest[p].direct_page < last;
        }
        for (int p = 0; p < GUEST_PAGES; ++p) {
            // Finds the first shown page of each area. Pages just cleared all have area 0, so the
            // rest of a cleared run does not count as a new start.
            if (shown[p] && (p == 0 || !shown[p - 1] || model.guest[p - 1].area != model.guest[p].area)) {
                int end = p;
                while (end < GUEST_PAGES && shown[end] && model.guest[end].area == model.guest[p].area) ++end;
                // Only the shown part of an area goes. If guest pages 20 to 25 show direct pages
                // 10 to 15 and 12 and 13 are released, guest pages 22 and 23 are cleared while 20,
                // 21, 24 and 25 stay mapped.
                model.Clear(p, end);
            }
        }
        // The cuts come before the reset below, because SplitBlock compares ids across the
        // boundary and would find nothing to cut once the released pages are blank.
        model.SplitBlock(first);
        model.SplitBlock(last);
        for (int p = first; p < last; ++p) model.direct[p] = {};
    }

    void MapDirectFixed() {
        const int length = Pick(1, 8), at = Pick(0, GUEST_PAGES - length), offset = Pick(0, DIRECT_PAGES - length);
        const int prot = RandomProt();
        const bool no_overwrite = Pick(0, 3) == 0;
        bool covered = true, only_reserved = true;
        for (int p = offset; p < offset + length; ++p) covered = covered && model.direct[p].allocated;
        // Despite the name, free pages pass as well: only direct or flexible pages block a mapping
        // made with the no-overwrite flag.
        for (int p = at; p < at + length; ++p) only_reserved = only_reserved && !model.Mapped(p);
        void* address = reinterpret_cast<void*>(GuestAddress(at));
        const int flags = GUEST_MAP_FIXED | (no_overwrite ? GUEST_MAP_NO_OVERWRITE : 0);
        const int32_t result = direct_map(&address, length * PAGE, prot, flags, offset * PAGE, 0);
        // The order of these cases is part of the expectation: when the direct range is not fully
        // allocated and the target is also occupied, EINVAL_CODE wins.
        if (!covered) {
            ASSERT_EQ(result, EINVAL_CODE);
        } else if (no_overwrite && !only_reserved) {
            ASSERT_EQ(result, ENOMEM_CODE);
        } else {
            ASSERT_EQ(result, 0);
            // The whole area takes the type of its first direct page, even when the range runs on
            // into an allocation of another type.
            model.Place(at, at + length, DIRECT, prot, model.direct[offset].type, offset);
        }
    }

    void MapFlexibleFixed() {
        const int length = Pick(1, 6), at = Pick(0, GUEST_PAGES - length), prot = RandomProt();
        void* address = reinterpret_cast<void*>(GuestAddress(at));
        ASSERT_EQ(map_flexible(&address, length * PAGE, prot, GUEST_MAP_FIXED), 0);
        model.Place(at, at + length, FLEXIBLE, prot, 0, 0);
    }

    void ReserveFixed() {
        const int length = Pick(1, 6), at = Pick(0, GUEST_PAGES - length);
        bool empty = true;
        // Unlike the fixed mappings, a reservation replaces nothing; even a page that is already
        // reserved makes it fail.
        for (int p = at; p < at + length; ++p) empty = empty && model.guest[p].kind == FREE;
        void* address = reinterpret_cast<void*>(GuestAddress(at));
        const int32_t result = reserve_range(&address, length * PAGE, GUEST_MAP_FIXED, 0);
        if (!empty) {
            ASSERT_EQ(result, ENOMEM_CODE);
            return;
        }
        ASSERT_EQ(result, 0);
        model.Place(at, at + length, RESERVED, 0, 0, 0);
    }

    void Unmap() {
        const int length = Pick(1, 10), at = Pick(0, GUEST_PAGES - length);
        // The size is shortened by less than a page, so it must round up to the same page count: 3
        // pages less 1 byte still removes 3. It never reaches 0. Unmapping free pages succeeds
        // too.
        const uint64_t bytes = length * PAGE - static_cast<uint64_t>(Pick(0, static_cast<int>(PAGE) - 1));
        ASSERT_EQ(direct_unmap(reinterpret_cast<void*>(GuestAddress(at)), bytes), 0);
        model.Clear(at, at + length);
    }

    void Protect() {
        const int at = Pick(0, GUEST_PAGES - 1);
        const uint64_t inside = static_cast<uint64_t>(Pick(0, static_cast<int>(PAGE) - 1));
        const uint64_t length = static_cast<uint64_t>(Pick(0, 6 * static_cast<int>(PAGE)));
        const uint64_t address = GuestAddress(at) + inside;
        // Counts every page the byte range touches. An offset of PAGE - 1 with length 2 touches
        // two pages, and length 0 at a nonzero offset still touches one.
        const int last = std::min<int>(GUEST_PAGES, static_cast<int>((inside + length + PAGE - 1) / PAGE) + at);
        const int prot = RandomProt();
        // A negative type selects the plain protection call, which leaves the memory type alone;
        // otherwise a single batch entry sets protection and type together.
        const int type = Pick(0, 1) ? Pick(0, 10) : -1;
        bool mapped = true;
        for (int p = at; p < last; ++p) mapped = mapped && model.Mapped(p);
        // The loop above stops at the window's end, so a range running past it is marked here: the
        // pages beyond are not mapped and the call must fail.
        if (static_cast<int>((inside + length + PAGE - 1) / PAGE) + at > GUEST_PAGES) mapped = false;
        int32_t result;
        if (type < 0) {
            result = kernel_mprotect(At(address), length, prot);
        } else {
            guest_batch_entry entry = {address, 0, length, static_cast<uint8_t>(prot), static_cast<int8_t>(type), {}, 4};
            int32_t done = -1;
            result = batch_map2(&entry, 1, &done, 0);
            ASSERT_EQ(done, result == 0 ? 1 : 0);
        }
        if (!mapped) {
            ASSERT_EQ(result, EINVAL_CODE);
            return;
        }
        ASSERT_EQ(result, 0);
        // The changed range is cut out even if its protection stays the same. Area borders already
        // inside it are kept.
        model.SplitGuest(at);
        model.SplitGuest(last);
        for (int p = at; p < last; ++p) {
            model.guest[p].prot = prot;
            if (type >= 0) model.guest[p].type = type;
        }
    }

    void Write() {
        const int p = Pick(0, GUEST_PAGES - 1);
        if (!model.Mapped(p)) return;
        // The lowest bit keeps the tag nonzero, so written memory can be told from a page that
        // should read as 0.
        const uint32_t tag = static_cast<uint32_t>(random()) | 1;
        // Must succeed for every mapped page whatever its guest protection, including no access.
        ASSERT_EQ(runtime_memory_write_backing(GuestAddress(p), &tag, sizeof(tag)), 1);
        if (model.guest[p].kind == DIRECT) {
            // Stored with the direct page, so every guest page showing it must read the new value.
            model.direct[model.guest[p].direct_page].tag = tag;
        } else {
            model.guest[p].flexible_tag = tag;
        }
    }

    void CheckGuestPage(int p) {
        const GuestPage& page = model.guest[p];
        // Any byte inside the page must give the same answers as its first.
        const uint64_t address = GuestAddress(p) + static_cast<uint64_t>(Pick(0, static_cast<int>(PAGE) - 1));
        guest_virtual_query_info info;
        const int32_t result = virtual_query(At(address), 0, &info, sizeof(info));
        uint64_t start = 0, end = 0;
        int backed = -1;
        const int found = runtime_memory_region(address, &start, &end, &backed);
        if (page.kind == FREE) {
            ASSERT_EQ(result, EACCES_CODE) << p;
            int below = p, above = p;
            while (below > 0 && model.guest[below - 1].kind == FREE) --below;
            while (above < GUEST_PAGES && model.guest[above].kind == FREE) ++above;
            // A gap is reported only when something lies above it. With pages 0 to 4 free and page
            // 5 reserved, a query in page 2 expects start 0 and end at page 5.
            if (above == GUEST_PAGES) {
                ASSERT_EQ(found, 0) << p;
            } else {
                ASSERT_EQ(found, 1) << p;
                ASSERT_EQ(start, below == 0 ? 0 : GuestAddress(below)) << p;
                ASSERT_EQ(end, GuestAddress(above)) << p;
                ASSERT_EQ(backed, 0) << p;
            }
            return;
        }
        int first = p, last = p + 1;
        while (first > 0 && model.guest[first - 1].area == page.area) --first;
        while (last < GUEST_PAGES && model.guest[last].area == page.area) ++last;
        ASSERT_EQ(result, 0) << p;
        ASSERT_EQ(info.start, GuestAddress(first)) << p;
        ASSERT_EQ(info.end, GuestAddress(last)) << p;
        ASSERT_EQ(info.prot, page.prot) << p;
        ASSERT_EQ(info.memory_type, page.type) << p;
        ASSERT_STREQ(info.name, page.kind == DIRECT ? "direct" : page.kind == FLEXIBLE ? "flexible" : "reserved");
        if (page.kind == DIRECT) {
            // The offset belongs to the start of the area, not to the queried page: for an area
            // backed from direct page 8, a query in its third page still expects 8 pages.
            ASSERT_EQ(info.offset, model.guest[first].direct_page * PAGE) << p;
        }
        ASSERT_EQ(found, 1);
        ASSERT_EQ(start, GuestAddress(first)) << p;
        ASSERT_EQ(end, GuestAddress(last)) << p;
        ASSERT_EQ(backed, page.kind != RESERVED) << p;

        if (page.kind == RESERVED) return;
        void *run_start = nullptr, *run_end = nullptr;
        ASSERT_EQ(query_protection(At(address), &run_start, &run_end, nullptr), 0);
        int run_first = p, run_last = p + 1;
        // A protection run ignores area borders and kinds, so a direct page and a flexible page
        // with equal protection join. It compares guest bits, so 0x03 and 0x33 stay apart although
        // both give the host read and write.
        auto joins = [&](int q) { return model.Mapped(q) && model.guest[q].prot == page.prot; };
        while (run_first > 0 && joins(run_first - 1)) --run_first;
        while (run_last < GUEST_PAGES && joins(run_last)) ++run_last;
        ASSERT_EQ(run_start, At(GuestAddress(run_first))) << p;
        ASSERT_EQ(run_end, At(GuestAddress(run_last))) << p;

        // Read through the guest address itself, which would fault without host read access.
        if (HostFlags(page.prot) & 1) {
            uint32_t seen;
            std::memcpy(&seen, At(GuestAddress(p)), sizeof(seen));
            const uint32_t expected = page.kind == DIRECT ? model.direct[page.direct_page].tag : page.flexible_tag;
            ASSERT_EQ(seen, expected) << p;
        }
    }

    void CheckDirectPage(int p) {
        int32_t type = -1;
        int64_t start = -1, end = -1;
        const int32_t result = direct_memory_type(static_cast<int64_t>(p * PAGE), &type, &start, &end);
        if (!model.direct[p].allocated) {
            ASSERT_EQ(result, EACCES_CODE) << p;
            return;
        }
        // Two neighbouring allocations stay separate blocks even when their types match.
        // Unallocated pages have block 0 and end the walk.
        int first = p, last = p + 1;
        while (first > 0 && model.direct[first - 1].block == model.direct[p].block) --first;
        while (last < DIRECT_PAGES && model.direct[last].block == model.direct[p].block) ++last;
        ASSERT_EQ(result, 0) << p;
        ASSERT_EQ(type, model.direct[p].type) << p;
        ASSERT_EQ(start, static_cast<int64_t>(first * PAGE)) << p;
        ASSERT_EQ(end, static_cast<int64_t>(last * PAGE)) << p;
    }

    void CheckClamp() {
        const int p = Pick(0, GUEST_PAGES - 1);
        const uint64_t inside = static_cast<uint64_t>(Pick(0, static_cast<int>(PAGE) - 1));
        const uint64_t length = static_cast<uint64_t>(Pick(0, 10 * static_cast<int>(PAGE)));
        uint64_t mapped = 0;
        // Counts whole mapped pages from the start of page p until they cover the range or a gap
        // comes; the next line takes off the bytes before the address. With one mapped page,
        // offset 100 and a length of two pages, PAGE - 100 remains.
        for (int q = p; q < GUEST_PAGES && model.Mapped(q) && mapped < inside + length; ++q) mapped += PAGE;
        mapped = mapped > inside ? std::min(mapped - inside, length) : 0;
        if (!model.Mapped(p)) mapped = 0;
        ASSERT_EQ(runtime_memory_clamp(GuestAddress(p) + inside, length), mapped) << p;
        // A length of 0 counts as mapped, even on a free page, because 0 equals the clamped
        // length.
        ASSERT_EQ(runtime_memory_is_mapped(GuestAddress(p) + inside, length), mapped == length ? 1 : 0) << p;
    }

    void CheckHostProtections() {
        for (int p = 0; p < GUEST_PAGES; ++p) {
            // Free and reserved pages must both have no host access at all.
            const int flags = model.Mapped(p) ? HostFlags(model.guest[p].prot) : 0;
            const std::string expected = std::string(flags & 1 ? "r" : "-") + (flags & 2 ? "w" : "-") + (flags & 4 ? "x" : "-");
            ASSERT_EQ(HostProt(At(GuestAddress(p))), expected) << p;
        }
    }
};

TEST_F(ModelTest, RandomOperationsMatchTheModel) {
    for (operations = 0; operations < 4000; ++operations) {
        // The mask flips between 0 and 1 at random, and the expected results are the same for
        // both.
        runtime_disabled_optimizations.store(Pick(0, 1));
        switch (Pick(0, 9)) {
        case 0: case 1: Allocate(); break;
        case 2: Release(); break;
        case 3: case 4: MapDirectFixed(); break;
        case 5: MapFlexibleFixed(); break;
        case 6: ReserveFixed(); break;
        case 7: Unmap(); break;
        case 8: Protect(); break;
        case 9: Write(); break;
        }
        // An ASSERT inside a helper only returns from that helper, so the test has to stop itself
        // here before a model that is out of step causes misleading failures.
        if (HasFatalFailure()) FAIL() << "operation " << operations;
        for (int p = 0; p < GUEST_PAGES; ++p) {
            CheckGuestPage(p);
            if (HasFatalFailure()) FAIL() << "operation " << operations;
        }
        for (int i = 0; i < 8; ++i) {
            CheckDirectPage(Pick(0, DIRECT_PAGES - 1));
            CheckClamp();
            if (HasFatalFailure()) FAIL() << "operation " << operations;
        }
        // Runs after operations 499, 999 and so on up to 3999, so the complete sweep also covers
        // the final state.
        if (operations % 500 == 499) {
            for (int p = 0; p < DIRECT_PAGES; ++p) CheckDirectPage(p);
            CheckHostProtections();
            if (HasFatalFailure()) FAIL() << "operation " << operations;
        }
    }
}

} // namespace
} // namespace memory_test
