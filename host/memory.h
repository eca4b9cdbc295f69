// Host virtual memory for the guest address space: the reservation of the console range, the shared
// backing object of guest memory, views of it at fixed addresses, protection changes and low
// allocations. Protections here use the three-bit form: 1 read, 2 write, 4 execute (execute alone
// is execute-only where the processor allows it).
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    HOST_PROT_NONE = 0,
    HOST_PROT_READ = 1,
    HOST_PROT_WRITE = 2,
    HOST_PROT_EXECUTE = 4,
};

// False in sanitizer builds, whose shadow memory occupies the console range and the low range below
// it: nothing may be placed there.
bool host_memory_console_range_usable();

// Reserves [base, base + size) with no access and no commit charge, failing when anything already
// occupies part of it. Returns 0 or a host errno value.
int host_memory_reserve(uint64_t base, uint64_t size);

// Creates the backing object of `size` bytes (sparse: nothing is committed until touched). Returns a
// descriptor, or minus a host errno value.
int host_memory_backing_create(uint64_t size);

// Maps [offset, offset + size) of the backing object at an address the system chooses, read-write.
// Returns NULL on failure (errno set).
void* host_memory_backing_view(int fd, uint64_t offset, uint64_t size);

// Maps [offset, offset + size) of the backing object at exactly `address`, replacing whatever was
// there. Several views of one offset show the same bytes. Returns 0 or a host errno value.
int host_memory_map_view(uint64_t address, uint64_t size, int fd, uint64_t offset, int prot);

// Returns [address, address + size) to the reservation: no access, no backing. Returns 0 or a host
// errno value.
int host_memory_release(uint64_t address, uint64_t size);

// Changes the protection of every host page holding a byte of [address, address + size). Returns 0 or
// a host errno value.
int host_memory_protect(uint64_t address, uint64_t size, int prot);

// Zeroes [offset, offset + size) of the backing object by giving its pages back: every view of the
// range reads zeros afterwards. Returns 0 or a host errno value.
int host_memory_zero(int fd, uint64_t offset, uint64_t size);

// Maps `size` bytes of fresh zeroed memory at exactly `address` when nothing occupies that range.
// Returns 0 or a host errno value (EEXIST when something is in the way).
int host_memory_map_fixed_new(uint64_t address, uint64_t size, int prot);

// Maps `size` bytes of fresh zeroed memory anywhere. Returns NULL on failure (errno set).
void* host_memory_map_anywhere(uint64_t size, int prot);

// Maps `size` bytes of zeroed read-write memory anywhere, committed only as its pages are touched
// and not charged up front: large tables that stay mostly untouched. Returns NULL on failure.
void* host_memory_map_sparse_table(uint64_t size);

// Gives back memory mapped by host_memory_map_anywhere or host_memory_map_sparse_table. Returns 0 or
// a host errno value.
int host_memory_unmap(void* address, uint64_t size);

// The most memory mappings the host allows the process (Linux's vm.max_map_count); 0 when unknown.
// Protection changes that split a mapping fail once the process holds that many.
uint64_t host_memory_mapping_limit();
