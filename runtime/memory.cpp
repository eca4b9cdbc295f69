// The guest address space. The console range is one host reservation; direct memory and the flexible
// area live in one shared backing object, shown at guest addresses through views of it. The tables
// below answer every question about the guest's mappings; the kernel keeps the host mappings split
// and merged on its own.
#include "runtime/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "host/errno_table.h"
#include "host/fault.h"
#include "host/memory.h"
#include "host/sleep.h"
#include "host/thread_name.h"
#include "runtime/imports.h"
#include "runtime/thread.h"

// ---- State ---------------------------------------------------------------------------------------

enum : uint32_t { KIND_RESERVED = 1, KIND_DIRECT = 2, KIND_FLEXIBLE = 3 };

// Entries of `vmas` are sorted by start and never overlap; addresses between them are gaps with no
// mapping at all. Neighbours are not merged, even when they match in every field, so code that
// asks about a range has to walk from one entry to the next.
struct vma {
    uint64_t start;
    uint64_t end;  // exclusive
    uint32_t kind;
    uint32_t prot;
    int32_t memory_type;
    // Counted from the start of the backing object, in which direct memory comes first and the
    // flexible area begins at `pool_size_bytes()`.
    uint64_t offset;  // backing offset of `start` (0 for reserved areas)
};

// One allocation of direct memory, whether or not it is mapped anywhere. Slots are in no
// particular order and do not overlap. A slot with `used` at 0 keeps its old offset and size, so
// `used` must be tested before the other fields are believed.
struct direct_block {
    uint64_t offset;
    uint64_t size;
    int32_t memory_type;
    int32_t used;
};

struct hook_event {
    uint64_t type;  // 0 map, 1 unmap, 2 invalidate
    uint64_t start;
    uint64_t length;
};

// A thread's private copy of one area. It holds good only while `generation` equals
// `table_generation`. A zeroed slot has generation 0, which is also the counter's first value, so
// `end` != 0 is what marks a slot as filled.
struct cached_area {
    uint64_t generation;
    uint64_t start;
    uint64_t end;
    uint32_t kind;
};

static constexpr uint64_t CONSOLE_RANGE_SIZE = CONSOLE_RANGE_END - CONSOLE_RANGE_START;
// The area is 1 GiB while `FLEX_LIMIT` lets 448 MiB be in use at once. The surplus gives the
// first-fit search room to find an unbroken run among scattered pages.
static constexpr uint64_t FLEX_AREA_SIZE = 0x4000'0000;
static constexpr uint64_t FLEX_PAGES = FLEX_AREA_SIZE / GUEST_PAGE;
static constexpr uint64_t FLEX_LIMIT = 0x1C00'0000;
static constexpr uint64_t LOW_START = 0x8'0000'0000ull;
static constexpr uint64_t LOW_GAP = 0x10000;
static constexpr int BLOCK_COUNT = 4096;
static constexpr int MAX_MEMORY_TYPE = 10;
// Accepts bits 0 to 2, 4 and 5. A request with another bit set, such as 0x08, is turned down with
// -EINVAL before anything changes.
static constexpr int VALID_PROT = 0x37;

static vma* vmas;
static size_t vma_count;
static size_t vma_capacity;

static direct_block blocks[BLOCK_COUNT];
// One bit per page of the flexible area, set while the page is in use. Bit n stands for the page
// at backing offset `pool_size_bytes()` + n * GUEST_PAGE.
static uint64_t flex_bitmap[FLEX_PAGES / 64];

static std::once_flag reserve_once;
static bool console_range_reserved;
static int backing_fd = -1;
static uint8_t* backing_base;
static uint64_t low_next = LOW_START;

static uint64_t allocations, maps, live_bytes, flexible_maps, flexible_bytes, protects;
// Atomic, unlike the counters above, because the query functions raise it after giving up a lock
// that they hold in shared mode at most.
static std::atomic<uint64_t> queries;

// The memory lock: re-entrant per thread in exclusive mode; `table_generation` is odd exactly while
// some thread holds it exclusively.
static std::shared_mutex lock;
// How many exclusive sections this thread is inside. The shared helpers read it too, so a thread
// that already holds the lock exclusively does not try to take it again.
static thread_local int exclusive_depth;
static std::atomic<uint64_t> table_generation;

static std::atomic<runtime_memory_hook> hook_map, hook_unmap, hook_invalidate;
// Pending hook events: [pending_head, pending_end) of a growable array, oldest first.
static hook_event* pending;
static size_t pending_head, pending_end, pending_capacity;
// Set inside an exclusive section whose events are not to be queued (an unmap, whose hook is called
// directly).
static bool events_muted;

static thread_local cached_area region_cache[8];
static thread_local uint32_t region_cache_next;

static std::once_flag toggle_once;
// Bit 0 turns off the per-thread area cache; `cache_enabled` tests it on each lookup.
// `toggle_watcher` rewrites the mask while the program runs.
std::atomic<uint64_t> runtime_disabled_optimizations;

// ---- Helpers -------------------------------------------------------------------------------------

static uint64_t round_up(uint64_t value, uint64_t alignment) {
    // Correct for powers of two only, since the mask is built from `alignment - 1`. For example
    // 0x5001 with alignment 0x4000 gives 0x9000 & ~0x3FFF = 0x8000. A value close to the top of
    // the 64-bit range wraps to a small number, so callers compare the result with what they
    // started from.
    return (value + alignment - 1) & ~(alignment - 1);
}

static bool is_power_of_two(uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Worked out once and then fixed for the life of the process. That matters because the flexible
// area starts at this offset: a later change would make every flexible backing offset point
// somewhere else.
static uint64_t pool_size_bytes() {
    static const uint64_t size = [] {
        uint64_t mib = 5056;
        if (const char* text = std::getenv("ORVEX_DMEM_MB")) {
            unsigned long long value = std::strtoull(text, nullptr, 10);
            // A number outside these bounds is ignored rather than clamped, and text without a
            // number parses as 0 and so keeps 5056 as well. A value of 8192 gives 8192 << 20,
            // which is 8 GiB.
            if (value >= 5056 && value <= 16384) {
                mib = value;
            }
        }
        return mib << 20;
    }();
    return size;
}

// Kernel-style result of a worker that returns 0 or minus a host errno value.
static int32_t kernel_result(int result) {
    // The errno goes into the low bits of 0x80020000: if the translation yields 22 (0x16), the
    // guest receives 0x80020016, which is negative as an int32_t.
    return result == 0 ? 0 : static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(host_errno_to_console(-result)));
}

// The calling thread's guest errno.
static int* guest_errno() {
    return runtime_errno();
}

// Three-bit host protection (1 read, 2 write, 4 execute) of guest protection bits: CPU or GPU access
// counts; write and execute imply read.
static int host_prot_of(uint32_t prot) {
    int flags = 0;
    if (prot & (GUEST_PROT_CPU_READ | GUEST_PROT_GPU_READ)) flags |= HOST_PROT_READ;
    if (prot & (GUEST_PROT_CPU_WRITE | GUEST_PROT_GPU_WRITE)) flags |= HOST_PROT_READ | HOST_PROT_WRITE;
    if (prot & GUEST_PROT_CPU_EXEC) flags |= HOST_PROT_READ | HOST_PROT_EXECUTE;
    return flags;
}

// Ends the process where going on would leave the area table and the host mappings disagreeing. An
// `error` of 0 means that a check in this file failed, not a host call.
[[noreturn]] static void host_fail(const char* text, uint64_t address, uint64_t size, int error) {
    if (error != 0) {
        std::fprintf(stderr, "STOP: %s failed at %p (+0x%llx), error %d (%s)\n", text,
                     reinterpret_cast<void*>(address), static_cast<unsigned long long>(size), error,
                     std::strerror(error));
    } else {
        std::fprintf(stderr, "STOP: %s failed at %p (+0x%llx), error 0\n", text, reinterpret_cast<void*>(address),
                     static_cast<unsigned long long>(size));
    }
    // `_Exit` does not flush stdio buffers, so the message and earlier log output are pushed out
    // first.
    std::fflush(nullptr);
    std::_Exit(21);
}

// ---- The memory lock -----------------------------------------------------------------------------

static void enter_exclusive() {
    // Only the outermost entry takes the lock and makes the generation odd. This happens before
    // any table change, so from here on no cached area matches and readers fall back to the lock.
    if (exclusive_depth++ == 0) {
        lock.lock();
        table_generation.fetch_add(1);
    }
}

static void leave_exclusive() {
    if (--exclusive_depth == 0) {
        // Made even again while the lock is still held, so the next holder sees a settled value. A
        // section moves the counter by two, say from 6 through 7 to 8, which drops every thread's
        // cached areas even if the table did not change.
        table_generation.fetch_add(1);
        lock.unlock();
    }
}

static void enter_shared() {
    // `std::shared_mutex` must not be locked again by a thread that owns it, so inside an
    // exclusive section this does nothing. The reverse nesting is not covered: code between
    // `enter_shared` and `leave_shared` must not call `enter_exclusive`, which would wait on this
    // thread's own shared hold.
    if (exclusive_depth == 0) lock.lock_shared();
}

static void leave_shared() {
    if (exclusive_depth == 0) lock.unlock_shared();
}

// ---- Area table ----------------------------------------------------------------------------------

// Index of the first area whose end lies above `address` (vma_count when none).
static size_t first_ending_above(uint64_t address) {
    // The binary search works because ends rise along with starts in a sorted table without
    // overlaps. Ends are exclusive: with areas [0x1000, 0x2000) and [0x3000, 0x4000), address
    // 0x2000 gives index 1. The area found may start above the address, so callers have to compare
    // its start themselves.
    size_t low = 0, high = vma_count;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (vmas[mid].end > address) high = mid;
        else low = mid + 1;
    }
    return low;
}

// Index of the area containing `address`, or -1.
static long area_containing(uint64_t address) {
    size_t i = first_ending_above(address);
    return i < vma_count && vmas[i].start <= address ? static_cast<long>(i) : -1;
}

// Makes room for `extra` more areas, so that the changes that follow cannot fail halfway.
static int reserve_areas(size_t extra) {
    // On success the array may have moved, so pointers and references into `vmas` are void
    // afterwards while indices stay good. On failure the old array and its contents are untouched.
    if (vma_count + extra <= vma_capacity) return 0;
    size_t capacity = vma_capacity ? vma_capacity : 256;
    while (capacity < vma_count + extra) capacity *= 2;
    auto* grown = static_cast<vma*>(std::realloc(vmas, capacity * sizeof(vma)));
    if (!grown) return -ENOMEM;
    vmas = grown;
    vma_capacity = capacity;
    return 0;
}

static int insert_area(size_t index, const vma& area) {
    // `area` must not refer to an element of `vmas`, because growing and shifting the array would
    // change it before it is copied. The caller picks an index that keeps the table sorted. After
    // a large enough `reserve_areas`, this call cannot fail.
    if (reserve_areas(1) != 0) return -ENOMEM;
    std::memmove(&vmas[index + 1], &vmas[index], (vma_count - index) * sizeof(vma));
    vmas[index] = area;
    ++vma_count;
    return 0;
}

static void remove_areas(size_t first, size_t last) {
    std::memmove(&vmas[first], &vmas[last], (vma_count - last) * sizeof(vma));
    vma_count -= last - first;
}

// ---- Backing -------------------------------------------------------------------------------------

void runtime_memory_reserve() {
    std::call_once(reserve_once, [] {
        // Sanitizer builds keep their shadow memory in this range: leave it alone there, and refuse
        // every guest mapping instead.
        if (!host_memory_console_range_usable()) return;
        int error = host_memory_reserve(CONSOLE_RANGE_START, CONSOLE_RANGE_SIZE);
        if (error != 0) {
            host_fail("reserving the console address range", CONSOLE_RANGE_START, CONSOLE_RANGE_SIZE, error);
        }
        // `check_in_reservation` reads this flag, so when the reservation was skipped above, an
        // attempt to place a mapping ends the process there.
        console_range_reserved = true;
    });
}

// Creates the backing object and its read-write view on first use; 0 when they exist.
static int pool() {
    // The view pointer is set last and therefore means that everything is ready. If the object was
    // created but its view failed, `backing_fd` is kept and the next call retries just the view.
    // Both callers hold the exclusive lock. `map_direct_locked` needs no call, since the allocated
    // block it demands can exist only after this succeeded.
    if (backing_base) return 0;
    runtime_memory_reserve();
    const uint64_t size = pool_size_bytes() + FLEX_AREA_SIZE;
    if (backing_fd < 0) {
        int fd = host_memory_backing_create(size);
        if (fd < 0) {
            std::fprintf(stderr, "Runtime: cannot create %llu MiB of guest memory (error %d)\n",
                         static_cast<unsigned long long>(size >> 20), -fd);
            return -1;
        }
        backing_fd = fd;
    }
    backing_base = static_cast<uint8_t*>(host_memory_backing_view(backing_fd, 0, size));
    return backing_base ? 0 : -1;
}

static void zero_backing(uint64_t offset, uint64_t length) {
    int error = host_memory_zero(backing_fd, offset, length);
    if (error != 0) {
        // Without hole punching the bytes are cleared by hand.
        std::memset(backing_base + offset, 0, length);
    }
}

void* runtime_low_map(uint64_t size, int flags) {
    // Sanitizer builds keep shadow memory below the console range too: callers fall back to memory
    // anywhere at once instead of stepping through it.
    if (size == 0 || size > CONSOLE_RANGE_START || !host_memory_console_range_usable()) return nullptr;
    size = round_up(size, GUEST_PAGE);
    void* result = nullptr;
    enter_exclusive();
    while (low_next + size <= CONSOLE_RANGE_START) {
        uint64_t address = low_next;
        // Moved on before the attempt, so an address that turns out to be taken is stepped over
        // and not tried again. With a rounded size of 0x20000 the first try is at 0x800000000 and
        // the next at 0x800030000, 64 KiB past the end of the first. Ranges handed out here are
        // not entered in the area table.
        low_next += size + LOW_GAP;
        if (host_memory_map_fixed_new(address, size, flags & 7) == 0) {
            result = reinterpret_cast<void*>(address);
            break;
        }
    }
    leave_exclusive();
    return result;
}

// ---- Hook events ---------------------------------------------------------------------------------

static std::atomic<runtime_memory_hook>& hook_of(uint64_t type) {
    return type == 0 ? hook_map : type == 1 ? hook_unmap : hook_invalidate;
}

// Inside an exclusive section. The queue grows as needed: one batch or release may touch any number
// of areas.
static void queue_event(uint64_t type, uint64_t start, uint64_t length) {
    // Without a hook the event is dropped, not kept for later. `runtime_memory_set_gpu_hooks`
    // makes up for it by announcing the areas that exist when hooks are installed.
    if (events_muted || !hook_of(type).load()) return;
    if (pending_end == pending_capacity) {
        // Space of delivered events is reused before the array grows. With capacity 64, head 40
        // and end 64, the 24 waiting events move to slots 0 to 23 and no allocation is needed. The
        // array doubles only if all its slots hold waiting events.
        if (pending_head > 0) {
            std::memmove(pending, pending + pending_head, (pending_end - pending_head) * sizeof(hook_event));
            pending_end -= pending_head;
            pending_head = 0;
        }
        if (pending_end == pending_capacity) {
            size_t capacity = pending_capacity ? pending_capacity * 2 : 64;
            auto* grown = static_cast<hook_event*>(std::realloc(pending, capacity * sizeof(hook_event)));
            if (!grown) {
                std::fprintf(stderr, "Out of memory (GPU hook queue)\n");
                std::fflush(nullptr);
                std::_Exit(1);
            }
            pending = grown;
            pending_capacity = capacity;
        }
    }
    pending[pending_end++] = {type, start, length};
}

// Delivers pending events one by one, oldest first, each with the lock released. A table change and
// the delivery of its events happen under one hold of the delivery lock, so the GPU side hears the
// changes in the order the tables saw them: otherwise a map's event could reach it after another
// thread's unmap of the same range had been announced and made. A flush returns only once every
// event queued before it was delivered. The delivery lock is re-entrant for hooks that map memory
// themselves; the GPU side's own threads never change the tables.
static std::recursive_mutex delivery_lock;

static void flush_hooks() {
    // Callers leave their exclusive section first; otherwise `leave_exclusive` below would only
    // lower the depth and the hook would run with the memory lock held. A hook that maps memory
    // comes back here on the same thread and may drain the rest of the queue, after which the
    // outer loop simply finds it empty.
    std::lock_guard delivering(delivery_lock);
    for (;;) {
        enter_exclusive();
        if (pending_head == pending_end) {
            pending_head = pending_end = 0;
            leave_exclusive();
            return;
        }
        // Copied out by value, because once the lock is released another `queue_event` may shift
        // or reallocate the array.
        hook_event event = pending[pending_head++];
        runtime_memory_hook hook = hook_of(event.type).load();
        leave_exclusive();
        if (hook) hook(event.start, event.length);
    }
}

// ---- Locked workers ------------------------------------------------------------------------------

static void check_in_reservation(uint64_t first, uint64_t last) {
    // The last test before a host call at a fixed address, which would replace whatever host
    // mapping lies there. `last <= first` catches both an empty range and an end that wrapped
    // around.
    if (!console_range_reserved || first < CONSOLE_RANGE_START || last > CONSOLE_RANGE_END || last <= first) {
        host_fail("guest range outside the reservation", first, last - first, 0);
    }
}

// Cuts the area containing `address` (starting below it) in two. 0, or -ENOMEM when the table
// cannot grow.
static int split_at(uint64_t address) {
    long i = area_containing(address);
    if (i < 0 || vmas[i].start == address) return 0;
    // A copy, since `insert_area` may move the table. Cutting a mapped area [0x10000, 0x20000)
    // with offset 0x40000 at 0x14000 leaves [0x10000, 0x14000) at 0x40000 and adds [0x14000,
    // 0x20000) at 0x44000, so both halves still show the same bytes. A reserved area has no
    // backing, so its offset stays 0.
    vma second = vmas[i];
    second.start = address;
    if (second.kind != KIND_RESERVED) second.offset += address - vmas[i].start;
    // Inserted before the first half is shortened: if there is no memory for the entry, the table
    // is still as it was.
    if (insert_area(static_cast<size_t>(i) + 1, second) != 0) return -ENOMEM;
    vmas[i].end = address;
    return 0;
}

static void release_flex_pages(uint64_t offset, uint64_t length) {
    uint64_t first = (offset - pool_size_bytes()) / GUEST_PAGE;
    for (uint64_t page = first; page < first + length / GUEST_PAGE; ++page) {
        flex_bitmap[page / 64] &= ~(1ull << (page % 64));
    }
    // Pages are cleared when they are given back, not when they are handed out, so a later
    // flexible map does not show what an earlier one left behind. Calling this on pages still in
    // use would wipe them.
    zero_backing(offset, length);
}

// Removes every area inside [from, to), cutting the ones that cross its ends. Host views are left as
// they are; the caller replaces or releases them.
static int drop_range(uint64_t from, uint64_t to) {
    // Needs up to two new entries, one per cut. Callers reserve them beforehand, because a failure
    // at the second cut would come after the host side had already changed. The index is looked up
    // after both cuts, as each one may shift the entries.
    if (split_at(from) != 0 || split_at(to) != 0) return -ENOMEM;
    size_t first = first_ending_above(from);
    size_t last = first;
    while (last < vma_count && vmas[last].end <= to) {
        // Flexible pages live exactly as long as their area, so they return to the bitmap here.
        // Direct memory stays allocated when its view goes and can be mapped again until
        // `direct_release`.
        if (vmas[last].kind == KIND_FLEXIBLE) {
            uint64_t length = vmas[last].end - vmas[last].start;
            flexible_bytes -= length;
            release_flex_pages(vmas[last].offset, length);
        }
        ++last;
    }
    remove_areas(first, last);
    return 0;
}

static int place(uint64_t* address_io, uint64_t length, uint32_t prot, int flags, uint64_t alignment,
                 uint32_t kind, int32_t memory_type, uint64_t backing) {
    uint64_t address = *address_io;
    // A fixed request is held to page alignment and not to `alignment`. Without
    // GUEST_MAP_NO_OVERWRITE it replaces whatever is in the range; with it, mapped areas block the
    // request but reserved ones may still be filled.
    if (flags & GUEST_MAP_FIXED) {
        if (address == 0 || address % GUEST_PAGE != 0) return -EINVAL;
        if (flags & GUEST_MAP_NO_OVERWRITE) {
            for (size_t i = first_ending_above(address); i < vma_count && vmas[i].start < address + length; ++i) {
                if (vmas[i].kind != KIND_RESERVED) return -ENOMEM;
            }
        }
    } else {
        // The address is a lower bound for the search. Each area in the way, reserved ones
        // included, pushes the candidate past its end. Take S as an aligned range start, length
        // 0xC000, alignment 0x4000 and areas [S, S+0x10000) and [S+0x18000, S+0x20000): the
        // candidate goes from S to S+0x10000, where the gap of 0x8000 is too small, and settles at
        // S+0x20000.
        uint64_t candidate = round_up(std::max(address, CONSOLE_RANGE_START), alignment);
        for (size_t i = first_ending_above(candidate); i < vma_count; ++i) {
            if (candidate + length <= vmas[i].start || candidate + length < candidate) break;
            candidate = round_up(vmas[i].end, alignment);
        }
        if (candidate == 0 || candidate + length < candidate || candidate + length > CONSOLE_RANGE_END) {
            return -ENOMEM;
        }
        address = candidate;
    }
    // The new area may cut one old area in three.
    if (reserve_areas(3) != 0) return -ENOMEM;

    // Everything that can be reported to the guest has been tested by now. A fixed range that
    // leaves the console range is not returned as an error; it stops the process here.
    check_in_reservation(address, address + length);
    if (kind == KIND_RESERVED) {
        int error = host_memory_release(address, length);
        if (error != 0) host_fail("releasing a guest range", address, length, error);
    } else {
        int error = host_memory_map_view(address, length, backing_fd, backing, host_prot_of(prot));
        if (error != 0) host_fail("mapping a view of guest memory", address, length, error);
    }
    // Comes after the host call, so flexible pages being dropped are cleared once their old view
    // has been replaced. Neither this nor the insertion can fail: the two cuts and the new area
    // use at most the three entries reserved above.
    drop_range(address, address + length);
    insert_area(first_ending_above(address), {address, address + length, kind, prot, memory_type, backing});
    if (kind != KIND_RESERVED) {
        if (kind == KIND_FLEXIBLE) flexible_bytes += length;
        queue_event(0, address, length);
    }
    *address_io = address;
    return 0;
}

static long find_block(uint64_t position) {
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        if (blocks[i].used && blocks[i].offset <= position && position < blocks[i].offset + blocks[i].size) return i;
    }
    return -1;
}

// True when every byte of [offset, offset + length) lies in allocated direct memory.
static bool direct_covered(uint64_t offset, uint64_t length) {
    uint64_t position = offset;
    // Hops from block to block, so a range may span several allocations as long as they touch.
    // With blocks [0, 0x8000) and [0x8000, 0x10000), a query for 0x8000 bytes at 0x4000 moves to
    // 0x8000, then to 0x10000, which is past 0xC000, and succeeds.
    while (position < offset + length) {
        long i = find_block(position);
        if (i < 0) return false;
        position = blocks[i].offset + blocks[i].size;
    }
    return true;
}

static int map_direct_locked(uint64_t* address_io, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                             uint64_t alignment) {
    if (!address_io || offset < 0) return -EINVAL;
    if (alignment == 0) alignment = GUEST_PAGE;
    const uint64_t budget = pool_size_bytes();
    if (static_cast<uint64_t>(offset) % GUEST_PAGE != 0 || length % GUEST_PAGE != 0 || length == 0 ||
        alignment < GUEST_PAGE || budget < alignment || !is_power_of_two(alignment) || (prot & ~VALID_PROT) ||
        length > budget) {
        return -EINVAL;
    }
    // This also keeps the range inside the pool, so a direct mapping cannot reach the flexible
    // pages behind it. Nothing forbids mapping the same bytes at several addresses;
    // `direct_release` looks for every such view.
    if (!direct_covered(static_cast<uint64_t>(offset), length)) return -EINVAL;
    // The block holding the first byte decides the type of the whole area, even when the mapping
    // runs on into blocks of another type.
    int32_t memory_type = blocks[find_block(static_cast<uint64_t>(offset))].memory_type;
    int result = place(address_io, length, static_cast<uint32_t>(prot), flags, alignment, KIND_DIRECT, memory_type,
                       static_cast<uint64_t>(offset));
    if (result == 0) ++maps;
    return result;
}

static int unmap_locked(uint64_t address, uint64_t length) {
    if (address % GUEST_PAGE != 0 || length == 0) return -EINVAL;
    const uint64_t end = address + round_up(length, GUEST_PAGE);
    if (end <= address) return -EINVAL;
    // Reserved up front so that `drop_range` cannot fail after the host views are gone. Gaps in
    // the range are no error, and unmapping a range with nothing in it returns 0. Reserved areas
    // lose their table entries too, although they need no event and no host call.
    if (reserve_areas(2) != 0) return -ENOMEM;
    size_t first = first_ending_above(address);
    for (size_t i = first; i < vma_count && vmas[i].start < end; ++i) {
        if (vmas[i].kind == KIND_RESERVED) continue;
        uint64_t from = std::max(vmas[i].start, address), to = std::min(vmas[i].end, end);
        queue_event(1, from, to - from);
    }
    for (size_t i = first; i < vma_count && vmas[i].start < end; ++i) {
        if (vmas[i].kind == KIND_RESERVED) continue;  // already without access or backing
        uint64_t from = std::max(vmas[i].start, address), to = std::min(vmas[i].end, end);
        int error = host_memory_release(from, to - from);
        if (error != 0) host_fail("releasing a guest range", from, to - from, error);
    }
    return drop_range(address, end);
}

// Applies three-bit host protection to the mapped parts of [address, address + length), one host call
// per run of adjacent mapped areas. `flags_of` gives the protection of each area.
template <typename FlagsOf>
static int protect_mapped(uint64_t address, uint64_t length, FlagsOf flags_of) {
    const uint64_t end = address + length < address ? UINT64_MAX : address + length;
    uint64_t run_start = 0, run_end = 0;
    // -1 means that no run is open; it cannot be 0, because 0 is a real protection, namely no
    // access.
    int run_flags = -1;
    int result = 0;
    auto finish_run = [&] {
        if (run_flags >= 0 && host_memory_protect(run_start, run_end - run_start, run_flags) != 0) result = -1;
        run_flags = -1;
    };
    for (size_t i = first_ending_above(address); i < vma_count && vmas[i].start < end && result == 0; ++i) {
        if (vmas[i].kind == KIND_RESERVED) continue;
        uint64_t from = std::max(vmas[i].start, address), to = std::min(vmas[i].end, end);
        int flags = flags_of(vmas[i]);
        // Joining needs equal flags and no gap. Areas [0, 0x4000) and [0x4000, 0x8000) with flags
        // 3, followed by [0x8000, 0xC000) with flags 1, take two host calls instead of three. If a
        // call fails, the loop stops and the runs already changed keep their new protection.
        if (run_flags == flags && run_end == from) {
            run_end = to;
            continue;
        }
        finish_run();
        run_start = from;
        run_end = to;
        run_flags = flags;
    }
    if (result == 0) finish_run();
    return result;
}

static int protect_locked(uint64_t address, uint64_t length, int32_t prot, int32_t memory_type) {
    if (prot & ~VALID_PROT) return -EINVAL;
    const uint64_t from = address & ~(GUEST_PAGE - 1);
    const uint64_t to = round_up(address + length, GUEST_PAGE);
    if (to < from) return -EINVAL;
    // The whole range must be mapped without gaps before anything is changed. `position` is the
    // end of what has been proven so far, and an area starting above it reveals a hole.
    uint64_t position = from;
    for (size_t i = first_ending_above(from); position < to; ++i) {
        if (i >= vma_count || vmas[i].start > position || vmas[i].kind == KIND_RESERVED) return -EINVAL;
        position = vmas[i].end;
    }
    if (reserve_areas(2) != 0) return -ENOMEM;
    const int flags = host_prot_of(static_cast<uint32_t>(prot));
    // Done before the table is cut or updated, so if the host refuses, the guest gets an error and
    // the recorded protection is still the old one. The cuts that follow have their two entries
    // reserved and cannot fail.
    if (protect_mapped(from, to - from, [flags](const vma&) { return flags; }) != 0) return -EINVAL;
    split_at(from);
    split_at(to);
    for (size_t i = first_ending_above(from); i < vma_count && vmas[i].end <= to; ++i) {
        vmas[i].prot = static_cast<uint32_t>(prot);
        // A negative type means keep the present one; plain protection changes pass -1.
        if (memory_type >= 0) vmas[i].memory_type = memory_type;
    }
    queue_event(2, from, to - from);
    ++protects;
    return 0;
}

// Lowest run of `pages` clear bits in the flexible bitmap, or -1.
static long flex_first_fit(uint64_t pages) {
    uint64_t run = 0;
    for (uint64_t page = 0; page < FLEX_PAGES; ++page) {
        if (flex_bitmap[page / 64] & (1ull << (page % 64))) {
            run = 0;
        } else if (++run == pages) {
            // `page` is the last page of the run. For two pages with bits 0 and 2 set, page 1
            // starts a run that page 2 breaks; pages 3 and 4 complete it, and 4 + 1 - 2 gives 3.
            return static_cast<long>(page + 1 - pages);
        }
    }
    return -1;
}

static int map_flexible_locked(uint64_t* address_io, uint64_t length, int32_t prot, int32_t flags) {
    if ((prot & ~VALID_PROT) || length % GUEST_PAGE != 0 || length == 0 || !address_io) return -EINVAL;
    // The first comparison bounds `length`, which keeps the sum in the second from wrapping
    // around.
    if (length > FLEX_LIMIT || length + flexible_bytes > FLEX_LIMIT) return -ENOMEM;
    if (pool() != 0) return -ENOMEM;
    const uint64_t pages = length / GUEST_PAGE;
    long first = flex_first_fit(pages);
    if (first < 0) return -ENOMEM;
    for (uint64_t page = static_cast<uint64_t>(first); page < static_cast<uint64_t>(first) + pages; ++page) {
        flex_bitmap[page / 64] |= 1ull << (page % 64);
    }
    const uint64_t backing = pool_size_bytes() + static_cast<uint64_t>(first) * GUEST_PAGE;
    int result = place(address_io, length, static_cast<uint32_t>(prot), flags, GUEST_PAGE, KIND_FLEXIBLE, 0, backing);
    if (result != 0) {
        // `place` refused before touching the tables, so the pages claimed above belong to no area
        // and have to be given back by hand.
        release_flex_pages(backing, length);
        return result;
    }
    ++flexible_maps;
    return 0;
}

// ---- Guest-callable functions, in the order of the exports table ---------------------------------

void* posix_mmap(void* address, uint64_t length, int32_t prot, int32_t flags, int32_t fd, int64_t offset) {
    if (!(flags & 0x1000) || fd != -1 || offset != 0) {
        *guest_errno() = host_errno_to_console(ENODEV);  // only anonymous memory is served
        return reinterpret_cast<void*>(-1);
    }
    void* result = address;
    // Just the fixed flag is passed on, so otherwise `address` serves as the place where the
    // search starts. Whatever the reason for a failure, the guest sees ENOMEM in errno and -1 as
    // the pointer, not a kernel-style code.
    if (map_flexible(&result, round_up(length, GUEST_PAGE), prot, flags & GUEST_MAP_FIXED) != 0) {
        *guest_errno() = host_errno_to_console(ENOMEM);
        return reinterpret_cast<void*>(-1);
    }
    return result;
}

int32_t posix_msync(void*, uint64_t, int32_t) {
    return 0;
}

uint64_t direct_size() {
    return pool_size_bytes();
}

int32_t direct_allocate(int64_t search_start, int64_t search_end, uint64_t length, uint64_t alignment,
                        int32_t memory_type, int64_t* result) {
    if (alignment == 0) alignment = GUEST_PAGE;
    const uint64_t budget = pool_size_bytes();
    if (alignment < GUEST_PAGE || length % GUEST_PAGE != 0 || length == 0 || search_start < 0 || search_end < 0 ||
        !result || budget < alignment || memory_type < 0 || memory_type > MAX_MEMORY_TYPE ||
        !is_power_of_two(alignment)) {
        return kernel_result(-EINVAL);
    }
    const uint64_t start = static_cast<uint64_t>(search_start);
    const uint64_t end = std::min(static_cast<uint64_t>(search_end), budget);
    // The order of the two tests matters: once `end` is known to be above `start`, the subtraction
    // cannot wrap.
    if (end <= start || length > end - start) return kernel_result(-EAGAIN);

    enter_exclusive();
    int error = 0;
    long entry = -1;
    uint64_t candidate = round_up(start, alignment);
    // Allocating only books a range of the pool; no guest address shows it until `direct_map`. The
    // backing is created at this point so that a failure surfaces now and not at the first
    // mapping.
    if (pool() != 0) {
        error = -ENOMEM;
    } else {
        for (int i = 0; i < BLOCK_COUNT && entry < 0; ++i) {
            if (!blocks[i].used) entry = i;
        }
        if (entry < 0) error = -EAGAIN;
    }
    if (error == 0) {
        // Lowest aligned offset at or above the search start that overlaps no allocation: sweep the
        // allocations in offset order.
        static uint32_t order[BLOCK_COUNT];
        int count = 0;
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            if (blocks[i].used) order[count++] = static_cast<uint32_t>(i);
        }
        std::sort(order, order + count, [](uint32_t a, uint32_t b) { return blocks[a].offset < blocks[b].offset; });
        // With blocks [0, 0x10000) and [0x20000, 0x30000), a request for 0x20000 bytes at
        // alignment 0x10000 moves from 0 to 0x10000, still overlaps the second block, and ends at
        // 0x30000. A block starting at or beyond the candidate's end stops the sweep, since all
        // later ones start higher still.
        for (int k = 0; k < count && candidate + length <= end; ++k) {
            const direct_block& block = blocks[order[k]];
            if (block.offset + block.size <= candidate) continue;
            if (block.offset >= candidate + length) break;
            candidate = round_up(block.offset + block.size, alignment);
        }
        // Tested again after the loop, because rounding up or the last jump may have carried the
        // candidate too far.
        if (candidate + length > end) error = -EAGAIN;
    }
    if (error == 0) {
        blocks[entry] = {candidate, length, memory_type, 1};
        *result = static_cast<int64_t>(candidate);
        ++allocations;
        live_bytes += length;
    }
    leave_exclusive();
    if (error != 0) return kernel_result(error);
    std::printf("Runtime: direct allocation offset=0x%llx, size=%llu bytes, type=%d\n",
                static_cast<unsigned long long>(candidate), static_cast<unsigned long long>(length), memory_type);
    return 0;
}

int32_t direct_map(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                   uint64_t alignment) {
    int result = -EINVAL;
    uint64_t where = 0;
    if (address) {
        // The delivery lock is taken before the memory lock here and in every other function that
        // uses both. Taking them in the opposite order could deadlock with those. It is held
        // through `flush_hooks`, so the map hook has heard of the range before the guest gets its
        // address.
        std::lock_guard changing(delivery_lock);
        where = reinterpret_cast<uint64_t>(*address);
        enter_exclusive();
        result = map_direct_locked(&where, length, prot, flags, offset, alignment);
        leave_exclusive();
        flush_hooks();
    }
    if (result != 0) return kernel_result(result);
    *address = reinterpret_cast<void*>(where);
    std::printf("Runtime: mapped direct memory %p, size=%llu, prot=0x%x\n", *address,
                static_cast<unsigned long long>(length), static_cast<unsigned>(prot));
    return 0;
}

int32_t direct_map_named(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                         uint64_t alignment, const char*) {
    // The name is dropped; `virtual_query` reports the fixed text "direct" for such an area.
    return direct_map(address, length, prot, flags, offset, alignment);
}

int32_t direct_release(int64_t offset, uint64_t length) {
    const uint64_t first = static_cast<uint64_t>(offset);
    if (first % GUEST_PAGE != 0 || length % GUEST_PAGE != 0) return kernel_result(-EINVAL);
    if (length == 0) return 0;
    const uint64_t last = first + length;
    std::lock_guard changing(delivery_lock);
    enter_exclusive();
    int error = 0;
    if (offset < 0 || last < first || !direct_covered(first, length)) error = -EINVAL;

    // Check everything that could fail before changing anything: a block cut in the middle needs a
    // free entry for its tail, and every cut view may need two more areas.
    if (error == 0) {
        long middle = -1, free_entry = -1;
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            if (!blocks[i].used) {
                if (free_entry < 0) free_entry = i;
            } else if (blocks[i].offset < first && blocks[i].offset + blocks[i].size > last) {
                middle = i;
            }
        }
        if (middle >= 0 && free_entry < 0) error = -ENOMEM;
        size_t views = 0;
        for (size_t i = 0; i < vma_count; ++i) {
            if (vmas[i].kind == KIND_DIRECT && vmas[i].offset < last &&
                vmas[i].offset + (vmas[i].end - vmas[i].start) > first) {
                ++views;
            }
        }
        // Each view may be cut at both ends, hence two entries per view. The last two cover the
        // reservation that `unmap_locked` makes for itself, so none of the calls below can run out
        // of memory.
        if (error == 0 && reserve_areas(2 * views + 2) != 0) error = -ENOMEM;
    }
    if (error == 0) {
        // Unmap every guest range that shows released memory.
        for (size_t i = 0; i < vma_count;) {
            const vma& area = vmas[i];
            const uint64_t area_last = area.offset + (area.end - area.start);
            if (area.kind != KIND_DIRECT || area.offset >= last || area_last <= first) {
                ++i;
                continue;
            }
            // Turns backing offsets into guest addresses. An area at 0x100000 showing offsets
            // 0x8000 to 0x18000, with 0xC000 to 0x10000 being released, gives 0x104000 to
            // 0x108000. Both ends are plain values because `area` is no longer valid once
            // `unmap_locked` has changed the table.
            const uint64_t from = area.start + (std::max(area.offset, first) - area.offset);
            const uint64_t to = area.start + (std::min(area_last, last) - area.offset);
            unmap_locked(from, to - from);
            // Found again by address, since the indices have shifted. A remaining tail shows
            // offsets at or above `last`, so the test above passes over it and the loop moves
            // forward.
            i = first_ending_above(from);
        }
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            direct_block& block = blocks[i];
            const uint64_t block_last = block.offset + block.size;
            if (!block.used || block.offset >= last || block_last <= first) continue;
            // The parts of the block that survive on either side. Releasing [0x4000, 0x8000) from
            // a block [0, 0x10000) leaves 0x4000 before and 0x8000 after: `live_bytes` falls by
            // 0x4000, this slot shrinks to [0, 0x4000) and a free slot takes [0x8000, 0x10000).
            const uint64_t before = block.offset < first ? first - block.offset : 0;
            const uint64_t after = block_last > last ? block_last - last : 0;
            live_bytes -= block.size - before - after;
            if (before > 0 && after > 0) {
                for (int j = 0; j < BLOCK_COUNT; ++j) {
                    if (!blocks[j].used) {
                        blocks[j] = {last, after, block.memory_type, 1};
                        break;
                    }
                }
                block.size = before;
            } else if (before > 0) {
                block.size = before;
            } else if (after > 0) {
                block.offset = last;
                block.size = after;
            } else {
                block.used = 0;
            }
        }
        // Cleared after the last view is gone, so the guest cannot write into the range again
        // before it is handed out anew.
        zero_backing(first, length);
    }
    leave_exclusive();
    if (error != 0) return kernel_result(error);
    // The unmap events queued above are delivered after the views have gone, unlike in
    // `unmap_with_hook`, which calls its hook first.
    flush_hooks();
    return 0;
}

// Unmapping calls the unmap hook itself, before taking the lock, so that the GPU side lets go of the
// range before it disappears; the unmap itself queues no events. The delivery lock keeps other
// changes and their events from coming between the hook and the change. (Rewinding the queue instead would be
// wrong once another thread's delivery had moved its start and a full queue had been compacted.)
static int32_t unmap_with_hook(void* address, uint64_t length) {
    const uint64_t start = reinterpret_cast<uint64_t>(address);
    std::lock_guard changing(delivery_lock);
    runtime_memory_hook unmap = hook_unmap.load();
    // Repeats the basic tests of `unmap_locked`, so a misaligned or empty request is not
    // announced. The hook gets the whole rounded range in one call, including any gaps and
    // reserved parts.
    if (unmap && start % GUEST_PAGE == 0 && length != 0) unmap(start, round_up(length, GUEST_PAGE));
    enter_exclusive();
    // The flag is shared by all threads and guarded by the exclusive lock, so it must be set after
    // entering and cleared before leaving. Otherwise another thread's events would be lost.
    events_muted = true;
    int result = unmap_locked(start, length);
    events_muted = false;
    leave_exclusive();
    return kernel_result(result);
}

int32_t direct_unmap(void* address, uint64_t length) {
    return unmap_with_hook(address, length);
}

int32_t map_flexible(void** address, uint64_t length, int32_t prot, int32_t flags) {
    int result = -EINVAL;
    uint64_t where = 0;
    if (address) {
        std::lock_guard changing(delivery_lock);
        where = reinterpret_cast<uint64_t>(*address);
        enter_exclusive();
        result = map_flexible_locked(&where, length, prot, flags);
        leave_exclusive();
        // Runs after a failed map too; then this call has added no event to deliver.
        flush_hooks();
    }
    if (result != 0) {
        std::fprintf(stderr, "Runtime: flexible map of %llu bytes failed (0x%x), in use=%llu\n",
                     static_cast<unsigned long long>(length), static_cast<unsigned>(kernel_result(result)),
                     static_cast<unsigned long long>(flexible_bytes));
        return kernel_result(result);
    }
    *address = reinterpret_cast<void*>(where);
    std::printf("Runtime: mapped flexible memory %p, size=%llu, prot=0x%x\n", *address,
                static_cast<unsigned long long>(length), static_cast<unsigned>(prot));
    return 0;
}

int32_t map_flexible_named(void** address, uint64_t length, int32_t prot, int32_t flags, const char*) {
    return map_flexible(address, length, prot, flags);
}

int32_t release_flexible(void* address, uint64_t length) {
    // The kind of memory is not checked, so this unmaps whatever lies in the range. Flexible pages
    // go back to the bitmap by way of `drop_range`.
    return unmap_with_hook(address, length);
}

int32_t reserve_range(void** address, uint64_t length, int32_t flags, uint64_t alignment) {
    if (alignment == 0) alignment = GUEST_PAGE;
    if (!address || length == 0 || length % GUEST_PAGE != 0 || alignment < GUEST_PAGE ||
        alignment > pool_size_bytes() || !is_power_of_two(alignment)) {
        return kernel_result(-EINVAL);
    }
    uint64_t where = reinterpret_cast<uint64_t>(*address);
    int result = 0;
    enter_exclusive();
    // `place` alone would replace existing areas at a fixed address. A reservation is refused
    // instead if it touches any area, even another reservation. It thus unmaps nothing and queues
    // no event, which is why the delivery lock is not needed here.
    if (flags & GUEST_MAP_FIXED) {
        size_t i = first_ending_above(where);
        if (i < vma_count && vmas[i].start < where + length) result = -ENOMEM;
    }
    if (result == 0) result = place(&where, length, 0, flags, alignment, KIND_RESERVED, 0, 0);
    leave_exclusive();
    if (result != 0) return kernel_result(result);
    *address = reinterpret_cast<void*>(where);
    std::printf("Runtime: reserved virtual range %p, size=%llu\n", *address, static_cast<unsigned long long>(length));
    return 0;
}

int32_t kernel_mprotect(const void* address, uint64_t length, int32_t prot) {
    std::lock_guard changing(delivery_lock);
    enter_exclusive();
    int result = protect_locked(reinterpret_cast<uint64_t>(address), length, prot, -1);
    leave_exclusive();
    flush_hooks();
    return kernel_result(result);
}

int32_t query_protection(const void* address, void** start, void** end, uint32_t* prot) {
    enter_shared();
    long i = area_containing(reinterpret_cast<uint64_t>(address));
    if (i < 0 || vmas[i].kind == KIND_RESERVED) {
        leave_shared();
        return kernel_result(-EACCES);
    }
    const uint32_t wanted = vmas[i].prot;
    // Stretches the answer over touching areas with equal protection, so cuts left by earlier
    // changes do not show: an area split in three by two protection changes reads as one again
    // once all parts match. Direct and flexible areas may be joined. `virtual_query`, by contrast,
    // describes a single table entry.
    auto joins = [wanted](const vma& a, const vma& b) {
        return a.end == b.start && a.kind != KIND_RESERVED && b.kind != KIND_RESERVED && a.prot == wanted &&
               b.prot == wanted;
    };
    size_t first = static_cast<size_t>(i), last = static_cast<size_t>(i);
    while (first > 0 && joins(vmas[first - 1], vmas[first])) --first;
    while (last + 1 < vma_count && joins(vmas[last], vmas[last + 1])) ++last;
    if (start) *start = reinterpret_cast<void*>(vmas[first].start);
    if (end) *end = reinterpret_cast<void*>(vmas[last].end);
    if (prot) *prot = wanted;
    leave_shared();
    queries.fetch_add(1);
    return 0;
}

int32_t virtual_query(const void* address, int32_t flags, guest_virtual_query_info* info, uint64_t info_size) {
    if (info_size != sizeof(guest_virtual_query_info) || !info) return kernel_result(-EINVAL);
    const uint64_t where = reinterpret_cast<uint64_t>(address);
    enter_shared();
    size_t i = first_ending_above(where);
    // With bit 0 of `flags` set, an address in a gap is answered with the next area above it;
    // without it the gap is an error. Beyond the last area there is nothing to report either way.
    if (i >= vma_count || (where < vmas[i].start && !(flags & 1))) {
        leave_shared();
        return kernel_result(-EACCES);
    }
    const vma& area = vmas[i];
    std::memset(info, 0, sizeof(*info));
    info->start = area.start;
    info->end = area.end;
    // A flexible area's offset is its place in the shared backing object, so the guest is given 0
    // instead.
    info->offset = area.kind == KIND_DIRECT ? area.offset : 0;
    info->prot = static_cast<int32_t>(area.prot);
    info->memory_type = area.memory_type;
    const char* name = "reserved";
    if (area.kind == KIND_DIRECT) {
        info->flags = 0x2 | 0x10;
        name = "direct";
    } else if (area.kind == KIND_FLEXIBLE) {
        info->flags = 0x1 | 0x10;
        name = "flexible";
    }
    std::strcpy(info->name, name);
    leave_shared();
    queries.fetch_add(1);
    return 0;
}

int32_t direct_memory_type(int64_t offset, int32_t* memory_type, int64_t* start, int64_t* end) {
    enter_shared();
    // Answers from the allocation table, not from the areas. A type changed through operation 4 of
    // a batch is recorded in the areas, so `virtual_query` shows it and this function does not.
    long i = offset < 0 ? -1 : find_block(static_cast<uint64_t>(offset));
    if (i < 0) {
        leave_shared();
        return kernel_result(-EACCES);
    }
    if (memory_type) *memory_type = blocks[i].memory_type;
    if (start) *start = static_cast<int64_t>(blocks[i].offset);
    if (end) *end = static_cast<int64_t>(blocks[i].offset + blocks[i].size);
    leave_shared();
    return 0;
}

int32_t batch_map(guest_batch_entry* entries, int32_t count, int32_t* done) {
    return batch_map2(entries, count, done, GUEST_MAP_FIXED);
}

int32_t batch_map2(guest_batch_entry* entries, int32_t count, int32_t* done, int32_t flags) {
    if (!entries || count < 0) return kernel_result(-EINVAL);
    int result = 0;
    int32_t index = 0;
    std::lock_guard changing(delivery_lock);
    // The batch runs in one exclusive section, so other threads see it before or after but not
    // halfway. Events gather in the queue in the order of the entries and go out once the lock is
    // released.
    enter_exclusive();
    for (; index < count && result == 0; ++index) {
        guest_batch_entry& entry = entries[index];
        switch (entry.operation) {
        case 0:
            // The address found is written back into the guest's entry, which matters when `flags`
            // leaves the choice of address open.
            result = map_direct_locked(&entry.address, entry.length, entry.prot, flags,
                                       static_cast<int64_t>(entry.offset), 0);
            break;
        case 1: result = unmap_locked(entry.address, entry.length); break;
        case 2: result = protect_locked(entry.address, entry.length, entry.prot, -1); break;
        case 3: result = map_flexible_locked(&entry.address, entry.length, entry.prot, flags); break;
        case 4: result = protect_locked(entry.address, entry.length, entry.prot, entry.memory_type); break;
        default: result = -EINVAL; break;
        }
        // Leaves before `index` is raised, so `done` is the number of entries that succeeded. If
        // the second of three fails, it is 1, and the first entry's change stays in force.
        if (result != 0) break;
    }
    leave_exclusive();
    flush_hooks();
    if (done) *done = index;
    return kernel_result(result);
}

// ---- GPU side ------------------------------------------------------------------------------------

static const cached_area* cached_region(uint64_t address) {
    // Reads no shared state except this counter, so it needs no lock. An odd value means that a
    // writer is active, and the writer itself gets no hits either. A hit describes the table as it
    // was at this load. The pointer leads into this thread's cache and lasts until the thread
    // caches more areas.
    const uint64_t generation = table_generation.load(std::memory_order_acquire);
    if (generation & 1) return nullptr;
    for (const cached_area& entry : region_cache) {
        if (entry.generation == generation && entry.end != 0 && entry.start <= address && address < entry.end) {
            return &entry;
        }
    }
    return nullptr;
}

// Under the lock: remembers the area for this thread unless a writer is active (only this thread
// can be that writer, since we hold the lock).
static void cache_area(const vma& area) {
    const uint64_t generation = table_generation.load(std::memory_order_acquire);
    if (generation & 1) return;
    // Slots are overwritten in turn. The generation cannot move while the shared lock is held, so
    // it belongs to the area stored with it.
    region_cache[region_cache_next++ % 8] = {generation, area.start, area.end, area.kind};
}

static bool cache_enabled() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) & 1) == 0;
}

static void toggle_watcher(std::string path) {
    host_fault_attach_thread();
    host_thread_set_name("orvex:toggle");
    // Differs from any ordinary mask, so the first value read is applied and logged even when it
    // is 0.
    uint64_t applied = UINT64_MAX;
    for (;;) {
        // A file that is missing or holds no number counts as 0, so deleting it turns all
        // optimizations back on within about a quarter of a second.
        unsigned long long value = 0;
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            if (std::fscanf(file, "%llu", &value) != 1) value = 0;
            std::fclose(file);
        }
        if (value != applied) {
            applied = value;
            runtime_disabled_optimizations.store(value, std::memory_order_relaxed);
            std::printf("Runtime: disabled optimizations mask=%llu\n", value);
        }
        compat_sleep_ns(250'000'000);
    }
}

void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate) {
    if (const char* path = std::getenv("ORVEX_TOGGLE_FILE")) {
        std::call_once(toggle_once, [path] { std::thread(toggle_watcher, std::string(path)).detach(); });
    }
    std::lock_guard changing(delivery_lock);
    enter_exclusive();
    hook_map.store(map);
    hook_unmap.store(unmap);
    hook_invalidate.store(invalidate);
    // Installing the hooks and queuing the existing areas happen in one section, so an area cannot
    // appear between the two and go unannounced. Reserved areas have no backing and are left out,
    // as they are in `place`.
    for (size_t i = 0; i < vma_count; ++i) {
        if (vmas[i].kind != KIND_RESERVED) queue_event(0, vmas[i].start, vmas[i].end - vmas[i].start);
    }
    leave_exclusive();
    flush_hooks();
}

// All or nothing: the caller tells the GPU side of a write only when it succeeded.
int runtime_memory_write_backing(uint64_t address, const void* source, uint64_t length) {
    enter_shared();
    const size_t first = first_ending_above(address);
    uint64_t position = address;
    // The first pass proves that the range is mapped without a gap, so the second can copy without
    // tests or a way to fail midway. Comparing `position - address` with `length` avoids forming
    // the end address, which could wrap.
    for (size_t i = first; position - address < length; ++i) {
        if (i >= vma_count || vmas[i].start > position || vmas[i].kind == KIND_RESERVED) {
            leave_shared();
            return 0;
        }
        position = vmas[i].end;
    }
    const auto* bytes = static_cast<const uint8_t*>(source);
    position = address;
    for (size_t i = first; position - address < length; ++i) {
        const uint64_t piece = std::min(vmas[i].end - position, length - (position - address));
        // Writes through the runtime's own view, so pages that are read-only for the guest can be
        // written as well. For 0x300 bytes at 0x3F00 with an area ending at 0x4000, the pieces are
        // 0x100 and then 0x200.
        std::memcpy(backing_base + vmas[i].offset + (position - vmas[i].start), bytes + (position - address), piece);
        position += piece;
    }
    leave_shared();
    return 1;
}

void runtime_memory_read_backing(uint64_t address, void* destination, uint64_t length) {
    auto* bytes = static_cast<uint8_t*>(destination);
    enter_shared();
    // Takes one area or one gap per turn. A gap is filled up to the next area's start without
    // moving `i`, so the following turn copies from that area. Gaps and reserved areas read as
    // zeros, and past the last area the whole remainder does, so this cannot fail.
    for (size_t i = first_ending_above(address); length > 0;) {
        uint64_t piece = length;
        if (i < vma_count && vmas[i].start <= address) {
            piece = std::min(vmas[i].end - address, length);
            if (vmas[i].kind == KIND_RESERVED) {
                std::memset(bytes, 0, piece);
            } else {
                std::memcpy(bytes, backing_base + vmas[i].offset + (address - vmas[i].start), piece);
            }
            ++i;
        } else {
            if (i < vma_count) piece = std::min(vmas[i].start - address, length);
            std::memset(bytes, 0, piece);
        }
        bytes += piece;
        address += piece;
        length -= piece;
    }
    leave_shared();
}

uint64_t runtime_memory_clamp(uint64_t address, uint64_t length) {
    if (cache_enabled()) {
        const cached_area* hit = cached_region(address);
        // A cached area can settle the question only when it covers the whole length. Anything
        // longer may continue into a neighbour, which the table has to tell.
        if (hit && hit->kind != KIND_RESERVED && hit->end - address >= length) return length;
    }
    uint64_t mapped = 0;
    enter_shared();
    long i = area_containing(address);
    if (i >= 0) {
        cache_area(vmas[i]);
        if (vmas[i].kind != KIND_RESERVED) {
            // Follows touching mapped areas until the length is met. With [0x10000, 0x14000) and
            // [0x14000, 0x18000) mapped and nothing after them, 0x10000 bytes from 0x12000 are cut
            // to 0x6000. An unmapped or reserved start gives 0.
            uint64_t end = vmas[i].end;
            for (size_t j = static_cast<size_t>(i) + 1;
                 end - address < length && j < vma_count && vmas[j].start == end && vmas[j].kind != KIND_RESERVED;
                 ++j) {
                end = vmas[j].end;
            }
            mapped = std::min(end - address, length);
        }
    }
    leave_shared();
    return mapped;
}

int runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    if (cache_enabled()) {
        if (const cached_area* hit = cached_region(address)) {
            *start = hit->start;
            *end = hit->end;
            *backed = hit->kind != KIND_RESERVED;
            return 1;
        }
    }
    int found = 0;
    enter_shared();
    size_t i = first_ending_above(address);
    // An address in a gap counts as found too: it gets the gap's own bounds, from the end of the
    // area before (or 0) to the start of the next, with `backed` at 0. Above the last area the
    // result is 0 and the outputs stay unwritten. Gaps are not cached.
    if (i < vma_count) {
        found = 1;
        if (vmas[i].start <= address) {
            cache_area(vmas[i]);
            *start = vmas[i].start;
            *end = vmas[i].end;
            *backed = vmas[i].kind != KIND_RESERVED;
        } else {
            *start = i > 0 ? vmas[i - 1].end : 0;
            *end = vmas[i].start;
            *backed = 0;
        }
    }
    leave_shared();
    return found;
}

int runtime_memory_gpu_protect(uint64_t address, uint64_t length, int allow_read, int allow_write) {
    enter_shared();
    const int result = protect_mapped(address, length, [allow_read, allow_write](const vma& area) {
        int flags = host_prot_of(area.prot);
        // Starts from the guest's own protection and can only take rights away. If writing is
        // allowed, `allow_read` has no effect. For a read-write area, denying writes leaves 1, and
        // denying both leaves 0. The table's `prot` is not changed, so a later call with writes
        // allowed restores what the guest asked for.
        if (!allow_write) {
            flags &= ~HOST_PROT_WRITE;
            if (!allow_read) flags &= ~HOST_PROT_READ;
        }
        return flags;
    });
    leave_shared();
    return result;
}

int host_protect(uint64_t address, uint64_t length, int flags) {
    enter_shared();
    // Sets the host protection as given, without regard to what the guest asked for and without
    // recording it. `runtime_memory_allows` therefore goes on answering from the guest's
    // protection.
    int result = protect_mapped(address, length, [flags](const vma&) { return flags & 7; });
    leave_shared();
    return result;
}

int runtime_memory_is_mapped(uint64_t address, uint64_t length) {
    if (length == 0) return 1;
    if (cache_enabled()) {
        const cached_area* hit = cached_region(address);
        if (hit && hit->kind != KIND_RESERVED && hit->end - address >= length) return 1;
    }
    // An end that would wrap is held at the top of the address space, so an oversized length reads
    // as not mapped instead of shrinking to a small range.
    const uint64_t end = address + length < address ? UINT64_MAX : address + length;
    int mapped = 1;
    enter_shared();
    uint64_t position = address;
    for (size_t i = first_ending_above(address); position < end; ++i) {
        if (i >= vma_count || vmas[i].start > position || vmas[i].kind == KIND_RESERVED) {
            mapped = 0;
            break;
        }
        position = vmas[i].end;
    }
    leave_shared();
    return mapped;
}

int runtime_memory_allows(uint64_t address, uint64_t length, int write) {
    if (length == 0) return 1;
    // Judged by the protection the guest set, not by what the host has at the moment, so pages
    // restricted through `runtime_memory_gpu_protect` still count as allowed. The area cache is no
    // help here because its entries carry no protection. The range may span touching areas, but
    // each one must grant the right.
    const int wanted = write ? HOST_PROT_WRITE : HOST_PROT_READ;
    const uint64_t end = address + length < address ? UINT64_MAX : address + length;
    int allowed = 1;
    enter_shared();
    uint64_t position = address;
    for (size_t i = first_ending_above(address); position < end; ++i) {
        if (i >= vma_count || vmas[i].start > position || vmas[i].kind == KIND_RESERVED ||
            (host_prot_of(vmas[i].prot) & wanted) == 0) {
            allowed = 0;
            break;
        }
        position = vmas[i].end;
    }
    leave_shared();
    return allowed;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
// The two unmap names lead to the same function, which handles every kind of area, so memory from
// `posix_mmap` is returned that way as well.
static const runtime_export exports[] = {
    EXPORT("mmap", posix_mmap),
    EXPORT("msync", posix_msync),
    EXPORT("sceKernelGetDirectMemorySize", direct_size),
    EXPORT("sceKernelAllocateDirectMemory", direct_allocate),
    EXPORT("sceKernelMapDirectMemory", direct_map),
    EXPORT("sceKernelMapNamedDirectMemory", direct_map_named),
    EXPORT("sceKernelReleaseDirectMemory", direct_release),
    EXPORT("sceKernelMunmap", direct_unmap),
    EXPORT("munmap", direct_unmap),
    EXPORT("sceKernelMapFlexibleMemory", map_flexible),
    EXPORT("sceKernelMapNamedFlexibleMemory", map_flexible_named),
    EXPORT("sceKernelReleaseFlexibleMemory", release_flexible),
    EXPORT("sceKernelReserveVirtualRange", reserve_range),
    EXPORT("sceKernelMprotect", kernel_mprotect),
    EXPORT("sceKernelQueryMemoryProtection", query_protection),
    EXPORT("sceKernelVirtualQuery", virtual_query),
    EXPORT("sceKernelGetDirectMemoryType", direct_memory_type),
    EXPORT("sceKernelBatchMap", batch_map),
    EXPORT("sceKernelBatchMap2", batch_map2),
};

// The direct-memory calls are matched by key first: they are the hottest imports of the unit.
static const runtime_export direct_keys[] = {
    EXPORT("pO96TwzOm5E#libkernel", direct_size),
    EXPORT("rTXw65xmLIA#libkernel", direct_allocate),
    EXPORT("L-Q3LEjIbgA#libkernel", direct_map),
    EXPORT("MBuItvba6z8#libkernel", direct_release),
    EXPORT("cQke9UuBQOk#libkernel", direct_unmap),
};
#undef EXPORT

void* runtime_memory_resolve(const char* key) {
    // These entries are compared with the whole key, including the part after '#'. A key that
    // matches none of them goes on to the table of names.
    for (const runtime_export& entry : direct_keys) {
        if (std::strcmp(entry.name, key) == 0) return entry.function;
    }
    return runtime_lookup(exports, std::size(exports), key);
}

void runtime_memory_report() {
    std::printf("Runtime: direct memory allocations=%zu, maps=%zu, live=%llu, budget=%llu\n",
                static_cast<size_t>(allocations), static_cast<size_t>(maps), static_cast<unsigned long long>(live_bytes),
                static_cast<unsigned long long>(pool_size_bytes()));
    // `regions` counts table entries, so reserved areas and the pieces left by cuts are included,
    // and the figure can exceed the number of maps made.
    std::printf("Runtime: flexible maps=%zu, in use=%llu, protects=%zu, queries=%zu, regions=%zu\n",
                static_cast<size_t>(flexible_maps), static_cast<unsigned long long>(flexible_bytes),
                static_cast<size_t>(protects), static_cast<size_t>(queries.load()), vma_count);
}
