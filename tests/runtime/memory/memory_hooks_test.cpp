// The GPU side's hooks and region queries, with a recording stand-in for the GPU side.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <string>
#include <future>
#include <mutex>
#include <thread>

#include "tests/runtime/memory/memory_fixture.h"

namespace memory_test {
namespace {

struct Event {
    char type;  // 'm' map, 'u' unmap, 'i' invalidate
    uint64_t start, length;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.type << "(0x" << std::hex << e.start << ", 0x" << e.length << std::dec << ")";
}

// What the GPU side heard, in order.
std::mutex recorded_mutex;
std::vector<Event> recorded;
// Set by a hook: whether another thread could take the memory lock while the hook ran.
bool lock_free_in_hook = true;
bool probe_lock_in_hook = false;

void Record(char type, uint64_t start, uint64_t length) {
    if (probe_lock_in_hook) {
        auto other = std::async(std::launch::async, [start] { return runtime_memory_clamp(start, 1); });
        if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) lock_free_in_hook = false;
    }
    std::lock_guard guard(recorded_mutex);
    recorded.push_back({type, start, length});
}

void OnMap(uint64_t start, uint64_t length) { Record('m', start, length); }
void OnUnmap(uint64_t start, uint64_t length) { Record('u', start, length); }
void OnInvalidate(uint64_t start, uint64_t length) { Record('i', start, length); }

class Hooks : public Memory {
protected:
    void SetUp() override {
        Memory::SetUp();
        recorded.clear();
        probe_lock_in_hook = false;
        lock_free_in_hook = true;
    }
    void Install() { runtime_memory_set_gpu_hooks(OnMap, OnUnmap, OnInvalidate); }
    std::vector<Event> Take() {
        std::vector<Event> events;
        events.swap(recorded);
        return events;
    }
};

TEST_F(Hooks, InstallingAnnouncesExistingMappingsButNotReservations) {
    const int64_t block = Allocate(PAGE);
    std::vector<Event> expected;
    // Over 64 areas: every one is announced.
    for (int i = 0; i < 100; ++i) {
        const uint64_t at = FIXED_BASE + 2 * i * PAGE;
        if (i % 2) {
            MapFlexible(PAGE, at);
        } else {
            MapDirect(block, PAGE, at);
        }
        expected.push_back({'m', at, PAGE});
    }
    Reserve(PAGE, FIXED_BASE + 1000 * PAGE);
    Install();
    EXPECT_EQ(Take(), expected);
}

TEST_F(Hooks, EventsOfEachCall) {
    Install();
    const int64_t block = Allocate(4 * PAGE);
    uint8_t* view = MapDirect(block, 4 * PAGE, FIXED_BASE);
    EXPECT_EQ(Take(), (std::vector<Event>{{'m', FIXED_BASE, 4 * PAGE}}));

    // One invalidate for the rounded range.
    ASSERT_EQ(kernel_mprotect(view + PAGE + 10, PAGE, GUEST_PROT_CPU_READ), 0);
    EXPECT_EQ(Take(), (std::vector<Event>{{'i', FIXED_BASE + PAGE, 2 * PAGE}}));

    // Unmapping calls the unmap hook once, directly, with the rounded length.
    ASSERT_EQ(direct_unmap(view + 3 * PAGE, 1), 0);
    EXPECT_EQ(Take(), (std::vector<Event>{{'u', FIXED_BASE + 3 * PAGE, PAGE}}));

    // Releasing direct memory unmaps every view of it, in address order.
    MapDirect(block, PAGE, FIXED_BASE + 8 * PAGE);
    Reserve(PAGE, FIXED_BASE + 9 * PAGE);
    Take();
    ASSERT_EQ(direct_release(block, PAGE), 0);
    EXPECT_EQ(Take(), (std::vector<Event>{{'u', FIXED_BASE, PAGE}, {'u', FIXED_BASE + 8 * PAGE, PAGE}}));

    // A fixed mapping over others announces only itself; a reservation announces nothing.
    MapFlexible(2 * PAGE, FIXED_BASE + PAGE);
    Reserve(PAGE, FIXED_BASE + 20 * PAGE);
    EXPECT_EQ(Take(), (std::vector<Event>{{'m', FIXED_BASE + PAGE, 2 * PAGE}}));

    // Batches report in entry order after the whole batch.
    guest_batch_entry entries[] = {
        {FIXED_BASE + 30 * PAGE, 0, PAGE, RW, 0, {}, 3},
        {FIXED_BASE + 30 * PAGE, 0, PAGE, GUEST_PROT_CPU_READ, 0, {}, 2},
        {FIXED_BASE + PAGE, 0, PAGE, 0, 0, {}, 1},
    };
    int32_t done = 0;
    ASSERT_EQ(batch_map(entries, 3, &done), 0);
    EXPECT_EQ(Take(), (std::vector<Event>{{'m', FIXED_BASE + 30 * PAGE, PAGE},
                                          {'i', FIXED_BASE + 30 * PAGE, PAGE},
                                          {'u', FIXED_BASE + PAGE, PAGE}}));
}

TEST_F(Hooks, MoreThanSixtyFourEventsOfOneSectionAreAllDelivered) {
    const int64_t block = Allocate(PAGE);
    Install();
    std::vector<guest_batch_entry> entries;
    std::vector<Event> expected;
    for (int i = 0; i < 200; ++i) {
        const uint64_t at = FIXED_BASE + 2 * i * PAGE;
        entries.push_back({at, static_cast<uint64_t>(block), PAGE, RW, 0, {}, 0});
        expected.push_back({'m', at, PAGE});
    }
    for (int i = 0; i < 200; ++i) {
        entries.push_back({FIXED_BASE + 2 * i * PAGE, 0, PAGE, GUEST_PROT_CPU_READ, 0, {}, 2});
        expected.push_back({'i', FIXED_BASE + 2 * i * PAGE, PAGE});
    }
    int32_t done = 0;
    ASSERT_EQ(batch_map(entries.data(), static_cast<int32_t>(entries.size()), &done), 0);
    EXPECT_EQ(done, 400);
    EXPECT_EQ(Take(), expected);

    // Releasing the memory shown 200 times queues 200 unmap events in one section.
    ASSERT_EQ(direct_release(block, PAGE), 0);
    std::vector<Event> unmaps = Take();
    ASSERT_EQ(unmaps.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(unmaps[i], (Event{'u', FIXED_BASE + 2 * i * PAGE, PAGE}));
}

TEST_F(Hooks, HooksRunWithTheLockReleased) {
    Install();
    probe_lock_in_hook = true;
    const int64_t block = Allocate(PAGE);
    uint8_t* view = MapDirect(block, PAGE);
    ASSERT_EQ(kernel_mprotect(view, PAGE, GUEST_PROT_CPU_READ), 0);
    ASSERT_EQ(direct_unmap(view, PAGE), 0);
    EXPECT_EQ(Take().size(), 3u);
    EXPECT_TRUE(lock_free_in_hook);
}

TEST_F(Hooks, RegionQueries) {
    const int64_t block = Allocate(4 * PAGE);
    MapDirect(block, 2 * PAGE, FIXED_BASE);
    MapFlexible(PAGE, FIXED_BASE + 2 * PAGE);
    Reserve(PAGE, FIXED_BASE + 3 * PAGE);
    MapDirect(block, PAGE, FIXED_BASE + 6 * PAGE);

    for (uint64_t mask : {0ull, 1ull}) {
        runtime_disabled_optimizations.store(mask);
        // Twice each, so that the second answer may come from the region cache.
        for (int round = 0; round < 2; ++round) {
            const struct {
                uint64_t address, length, mapped;
            } clamps[] = {
                {FIXED_BASE + PAGE, 2 * PAGE, 2 * PAGE},         // into the adjacent flexible mapping
                {FIXED_BASE + 100, 10 * PAGE, 3 * PAGE - 100},   // up to the reserved area
                {FIXED_BASE + 4 * PAGE, PAGE, 0},                // from a gap
                {FIXED_BASE + 3 * PAGE, PAGE, 0},                // from a reserved area
                {FIXED_BASE + 6 * PAGE + 8, 16, 16},
                {FIXED_BASE + 6 * PAGE + 8, PAGE, PAGE - 8},
            };
            for (const auto& c : clamps) {
                EXPECT_EQ(runtime_memory_clamp(c.address, c.length), c.mapped) << std::hex << c.address << " " << mask;
                EXPECT_EQ(runtime_memory_is_mapped(c.address, c.length), c.mapped == c.length ? 1 : 0)
                    << std::hex << c.address;
            }
            const struct {
                uint64_t address;
                int found;
                uint64_t start, end;
                int backed;
            } regions[] = {
                {FIXED_BASE + PAGE, 1, FIXED_BASE, FIXED_BASE + 2 * PAGE, 1},
                {FIXED_BASE + 2 * PAGE, 1, FIXED_BASE + 2 * PAGE, FIXED_BASE + 3 * PAGE, 1},
                {FIXED_BASE + 3 * PAGE, 1, FIXED_BASE + 3 * PAGE, FIXED_BASE + 4 * PAGE, 0},
                {FIXED_BASE + 5 * PAGE, 1, FIXED_BASE + 4 * PAGE, FIXED_BASE + 6 * PAGE, 0},  // a gap
                {FIXED_BASE - 1, 1, 0, FIXED_BASE, 0},                                       // the first gap
                {FIXED_BASE + 7 * PAGE, 0, 7, 7, 7},                                         // nothing above
            };
            for (const auto& r : regions) {
                uint64_t start = 7, end = 7;
                int backed = 7;
                EXPECT_EQ(runtime_memory_region(r.address, &start, &end, &backed), r.found) << std::hex << r.address;
                EXPECT_EQ(start, r.start) << std::hex << r.address;
                EXPECT_EQ(end, r.end) << std::hex << r.address;
                EXPECT_EQ(backed, r.backed) << std::hex << r.address;
            }
        }
    }
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + 4 * PAGE, 0), 1);

    // The cache never answers for a changed table.
    runtime_disabled_optimizations.store(0);
    EXPECT_EQ(runtime_memory_clamp(FIXED_BASE, PAGE), PAGE);
    ASSERT_EQ(direct_unmap(reinterpret_cast<void*>(FIXED_BASE), PAGE), 0);
    EXPECT_EQ(runtime_memory_clamp(FIXED_BASE, PAGE), 0u);
    EXPECT_EQ(runtime_memory_is_mapped(FIXED_BASE + PAGE, PAGE), 1);
}

TEST_F(Hooks, GpuProtectReducesTheAreasOwnProtection) {
    const int64_t block = Allocate(2 * PAGE);
    uint8_t* view = MapDirect(block, PAGE, FIXED_BASE, RW);
    MapDirect(block, PAGE, FIXED_BASE + PAGE, GUEST_PROT_CPU_READ | GUEST_PROT_CPU_EXEC);
    Reserve(PAGE, FIXED_BASE + 2 * PAGE);
    const struct {
        int allow_read, allow_write;
        const char *first, *second;
    } cases[] = {
        {1, 0, "r--", "r-x"},
        {0, 0, "---", "--x"},
        {1, 1, "rw-", "r-x"},
    };
    for (const auto& c : cases) {
        runtime_memory_gpu_protect(FIXED_BASE, 3 * PAGE, c.allow_read, c.allow_write);
        EXPECT_EQ(HostProt(view), c.first);
        EXPECT_EQ(HostProt(view + PAGE), c.second);
        EXPECT_EQ(HostProt(view + 2 * PAGE), "---");
    }
    // host_protect changes mapped parts only, clipped to the range.
    EXPECT_EQ(host_protect(FIXED_BASE + PAGE, 2 * PAGE, 1), 0);
    EXPECT_EQ(HostProt(view), "rw-");
    EXPECT_EQ(HostProt(view + PAGE), "r--");
    EXPECT_EQ(host_protect(FIXED_BASE + 0x100 * PAGE, PAGE, 3), 0) << "nothing there";
}

TEST(MemoryLock, ConcurrentMappingAndQueriesAgree) {
    runtime_memory_reserve();
    int64_t block = 0;
    ASSERT_EQ(direct_allocate(0, static_cast<int64_t>(direct_size()), PAGE, 0, 0, &block), 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const uint64_t own = FIXED_BASE + 0x1000 * PAGE * (t + 1);
            for (int i = 0; i < 300; ++i) {
                void* address = reinterpret_cast<void*>(own);
                if (direct_map(&address, PAGE, RW, GUEST_MAP_FIXED, block, 0) != 0) ++wrong;
                if (runtime_memory_clamp(own, PAGE) != PAGE) ++wrong;
                if (direct_unmap(address, PAGE) != 0) ++wrong;
                if (runtime_memory_clamp(own, PAGE) != 0) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(direct_release(block, PAGE), 0);
}

// A map hook that unmaps other memory runs while a delivery is under way, with a full queue whose
// first events were already taken: that unmap must leave the queue as it was.
uint64_t unmap_in_hook_at = 0, unmap_in_hook_length = 0;
void OnMapUnmapping(uint64_t start, uint64_t length) {
    Record('m', start, length);
    if (unmap_in_hook_at != 0) {
        const uint64_t at = unmap_in_hook_at;
        unmap_in_hook_at = 0;
        direct_unmap(reinterpret_cast<void*>(at), unmap_in_hook_length);
    }
}

TEST_F(Hooks, AnUnmapInsideADeliveryLeavesTheQueueAlone) {
    const int64_t block = Allocate(PAGE);
    runtime_memory_set_gpu_hooks(OnMapUnmapping, OnUnmap, OnInvalidate);
    const uint64_t other = FIXED_BASE + 0x2000 * PAGE;
    for (int p = 0; p < 10; ++p) MapDirect(block, PAGE, other + 2 * p * PAGE);
    Take();
    std::vector<guest_batch_entry> entries;
    std::vector<Event> expected;
    for (int p = 0; p < 64; ++p) {
        entries.push_back({FIXED_BASE + 2 * p * PAGE, static_cast<uint64_t>(block), PAGE, RW, 0, {}, 0});
        expected.push_back({'m', FIXED_BASE + 2 * p * PAGE, PAGE});
    }
    expected.insert(expected.begin() + 1, Event{'u', other, 20 * PAGE});  // called directly by the hook
    unmap_in_hook_at = other;
    unmap_in_hook_length = 20 * PAGE;
    int32_t done = 0;
    ASSERT_EQ(batch_map(entries.data(), 64, &done), 0);
    EXPECT_EQ(Take(), expected);
}

// Threads map many pages at once and unmap them again while the others flush. The unmap hook is called
// once, directly, per unmap; the per-page unmap events queued inside the unmap are dropped. So each
// page sees exactly one map and then one unmap per round, in that order, with nothing twice.
TEST_F(Hooks, ConcurrentMapsAndUnmapsDeliverEachEventOnceInOrder) {
    const int64_t block = Allocate(PAGE);
    Install();
    constexpr int threads = 4, pages = 48, rounds = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const uint64_t base = FIXED_BASE + 0x1000 * PAGE * (t + 1);
            std::vector<guest_batch_entry> entries;
            for (int p = 0; p < pages; ++p) {
                entries.push_back({base + 2 * p * PAGE, static_cast<uint64_t>(block), PAGE, RW, 0, {}, 0});
            }
            for (int r = 0; r < rounds; ++r) {
                int32_t done = 0;
                batch_map(entries.data(), pages, &done);
                direct_unmap(reinterpret_cast<void*>(base), 2 * pages * PAGE);
            }
        });
    }
    for (auto& w : workers) w.join();
    const std::vector<Event> events = Take();
    for (int t = 0; t < threads; ++t) {
        const uint64_t base = FIXED_BASE + 0x1000 * PAGE * (t + 1);
        // The thread's own sequence: its maps and its whole-range unmaps.
        std::string sequence;
        size_t maps = 0;
        for (const Event& e : events) {
            if (e.start < base || e.start >= base + 2 * pages * PAGE) continue;
            if (e.type == 'u') {
                ASSERT_EQ(e, (Event{'u', base, 2 * pages * PAGE})) << "a queued unmap event was delivered";
                EXPECT_EQ(maps % pages, 0u) << "an unmap before its round's maps were all delivered";
            } else {
                ASSERT_EQ(e.type, 'm');
                ASSERT_EQ(e.start, base + 2 * (maps % pages) * PAGE) << "map events out of order or twice";
                ++maps;
            }
            sequence += e.type;
        }
        EXPECT_EQ(maps, static_cast<size_t>(pages * rounds)) << "thread " << t;
        EXPECT_EQ(std::count(sequence.begin(), sequence.end(), 'u'), rounds) << "thread " << t;
    }
}

// The GPU side's picture of one range, kept from the events alone.
constexpr int model_pages = 4;
const uint64_t model_base = FIXED_BASE + 0x3000 * PAGE;
std::mutex model_mutex;
bool model_mapped[model_pages];

void ModelSet(uint64_t start, uint64_t length, bool mapped) {
    std::lock_guard guard(model_mutex);
    for (int p = 0; p < model_pages; ++p) {
        const uint64_t page = model_base + p * PAGE;
        if (page >= start && page - start < length) model_mapped[p] = mapped;
    }
}
void ModelMap(uint64_t start, uint64_t length) { ModelSet(start, length, true); }
void ModelUnmap(uint64_t start, uint64_t length) { ModelSet(start, length, false); }
void ModelInvalidate(uint64_t, uint64_t) {}

// One thread maps a range while another unmaps it: after every round, what the GPU side heard must
// be what the tables say, whichever call came last.
TEST_F(Hooks, MappingAndUnmappingOneRangeLeaveTheGpuSideAgreeingWithTheTables) {
    const int64_t block = Allocate(model_pages * PAGE);
    std::fill(std::begin(model_mapped), std::end(model_mapped), false);
    runtime_memory_set_gpu_hooks(ModelMap, ModelUnmap, ModelInvalidate);
    int disagreements = 0, mapped_rounds = 0;
    std::barrier round(2, [&]() noexcept {
        for (int p = 0; p < model_pages; ++p) {
            const bool mapped = runtime_memory_is_mapped(model_base + p * PAGE, PAGE);
            if (model_mapped[p] != mapped) ++disagreements;
            if (p == 0 && mapped) ++mapped_rounds;
        }
    });
    constexpr int rounds = 4000;
    std::thread mapper([&] {
        for (int r = 0; r < rounds; ++r) {
            void* address = reinterpret_cast<void*>(model_base);
            direct_map(&address, model_pages * PAGE, RW, GUEST_MAP_FIXED, block, 0);
            round.arrive_and_wait();
        }
    });
    for (int r = 0; r < rounds; ++r) {
        direct_unmap(reinterpret_cast<void*>(model_base), model_pages * PAGE);
        round.arrive_and_wait();
    }
    mapper.join();
    EXPECT_EQ(disagreements, 0) << "in " << rounds << " rounds, " << mapped_rounds << " of them ending mapped";
}

} // namespace
} // namespace memory_test
