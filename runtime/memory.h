// The guest address space: the console range, direct and flexible memory, the guest's mapping,
// protection and query calls, and the hooks and region queries of the GPU side.
#pragma once

#include <atomic>
#include <cstdint>

// Guest protection bits.
enum : int {
    GUEST_PROT_CPU_READ = 0x01,
    GUEST_PROT_CPU_WRITE = 0x02,
    GUEST_PROT_CPU_EXEC = 0x04,
    GUEST_PROT_GPU_READ = 0x10,
    GUEST_PROT_GPU_WRITE = 0x20,
};

// Mapping flags.
enum : int {
    GUEST_MAP_FIXED = 0x10,
    GUEST_MAP_NO_OVERWRITE = 0x80,  // with GUEST_MAP_FIXED: replace reserved areas only
};

inline constexpr uint64_t GUEST_PAGE = 0x4000;
inline constexpr uint64_t CONSOLE_RANGE_START = 0x10'0000'0000ull;
inline constexpr uint64_t CONSOLE_RANGE_END = 0xFC'0000'0000ull;

// ---- Host side -----------------------------------------------------------------------------------

// Reserves the console range once, with no access; later calls do nothing. Stops the process (exit
// code 21) when the range cannot be reserved.
void runtime_memory_reserve();

// Read-write (flags: 1 read, 2 write, 4 execute) memory below the console range for loader data,
// `size` rounded up to 16 KiB; consecutive allocations are at least 64 KiB apart. NULL when the low
// range is used up.
void* runtime_low_map(uint64_t size, int flags);

// ---- Guest-callable (console error codes: 0 or 0x8002xxxx) --------------------------------------

struct guest_batch_entry {
    uint64_t address;  // in: wish or fixed address; out: the mapped address of map operations
    uint64_t offset;   // direct-memory offset (operation 0)
    uint64_t length;
    uint8_t prot;
    int8_t memory_type;  // operation 4
    uint8_t unused[2];
    int32_t operation;  // 0 map direct, 1 unmap, 2 protect, 3 map flexible, 4 protect and set the type
};
static_assert(sizeof(guest_batch_entry) == 32);

struct guest_virtual_query_info {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    int32_t prot;
    int32_t memory_type;
    uint32_t flags;  // bit 0 flexible, bit 1 direct, bit 4 committed
    char name[36];
};
static_assert(sizeof(guest_virtual_query_info) == 72);

uint64_t direct_size();
int32_t direct_allocate(int64_t search_start, int64_t search_end, uint64_t length, uint64_t alignment,
                        int32_t memory_type, int64_t* result);
int32_t direct_map(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                   uint64_t alignment);
int32_t direct_map_named(void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset,
                         uint64_t alignment, const char* name);
int32_t direct_release(int64_t offset, uint64_t length);
int32_t direct_unmap(void* address, uint64_t length);

void* posix_mmap(void* address, uint64_t length, int32_t prot, int32_t flags, int32_t fd, int64_t offset);
int32_t posix_msync(void* address, uint64_t length, int32_t flags);
int32_t map_flexible(void** address, uint64_t length, int32_t prot, int32_t flags);
int32_t map_flexible_named(void** address, uint64_t length, int32_t prot, int32_t flags, const char* name);
int32_t release_flexible(void* address, uint64_t length);
int32_t reserve_range(void** address, uint64_t length, int32_t flags, uint64_t alignment);
int32_t kernel_mprotect(const void* address, uint64_t length, int32_t prot);
int32_t query_protection(const void* address, void** start, void** end, uint32_t* prot);
int32_t virtual_query(const void* address, int32_t flags, guest_virtual_query_info* info, uint64_t info_size);
int32_t direct_memory_type(int64_t offset, int32_t* memory_type, int64_t* start, int64_t* end);
int32_t batch_map(guest_batch_entry* entries, int32_t count, int32_t* done);
int32_t batch_map2(guest_batch_entry* entries, int32_t count, int32_t* done, int32_t flags);

// ---- GPU side ------------------------------------------------------------------------------------

using runtime_memory_hook = void (*)(uint64_t address, uint64_t length);

// Installs the GPU side's hooks; every existing mapping is announced through the map hook before this
// returns. Hooks run on the thread that changed the tables, never with the memory lock held by it.
void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate);

// Writes guest memory bypassing guest protection. 1 when every byte was written, 0 when a gap or a
// reserved area was reached (bytes before it stay written).
int runtime_memory_write_backing(uint64_t address, const void* source, uint64_t length);

// Reads guest memory bypassing guest and tracking protection, so it never faults; gaps and
// reserved areas read as zeros.
void runtime_memory_read_backing(uint64_t address, void* destination, uint64_t length);

// How many bytes from `address` are mapped, at most `length`.
uint64_t runtime_memory_clamp(uint64_t address, uint64_t length);

// The area containing `address` (backed 1 unless reserved), or the gap around it (backed 0). 0 when
// no area lies at or above the address.
int runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, int* backed);

// Host protection of mapped guest memory reduced for write (and read) tracking. 0, or -1 when the
// host refused a change (protections made before the refusal stay).
int runtime_memory_gpu_protect(uint64_t address, uint64_t length, int allow_read, int allow_write);

// Host protection (three-bit flags) of the mapped parts of a range. 0, or -1 when refused.
int host_protect(uint64_t address, uint64_t length, int flags);

// 1 when [address, address + length) is mapped without gaps.
int runtime_memory_is_mapped(uint64_t address, uint64_t length);

// Switches for fast paths, from the toggle file; bit 0 turns the region cache off.
extern std::atomic<uint64_t> runtime_disabled_optimizations;

// ---- Unit plumbing -------------------------------------------------------------------------------

void* runtime_memory_resolve(const char* key);
void runtime_memory_report();
