// The guest address space: the console range, direct and flexible memory, the guest's mapping,
// protection and query calls, and region queries.
#pragma once

#include <cstdint>

#include "runtime/core_services.h"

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

// ---- Region queries (the services of the GPU side are declared in core_services.h) --------------

// The area containing `address` (backed 1 unless reserved), or the gap around it (backed 0). 0 when
// no area lies at or above the address.
int runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, int* backed);

// Host protection (three-bit flags) of the mapped parts of a range. 0, or -1 when refused.
int host_protect(uint64_t address, uint64_t length, int flags);

// 1 when [address, address + length) is mapped without gaps.
int runtime_memory_is_mapped(uint64_t address, uint64_t length);

// ---- Unit plumbing -------------------------------------------------------------------------------

void* runtime_memory_resolve(const char* key);
void runtime_memory_report();
