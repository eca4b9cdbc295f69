/*
 * Manages address space for the guest through thin wrappers over Linux mapping calls. A range is
 * first claimed with inaccessible memory, then shared views of one memfd are laid over it, and
 * releasing a view puts inaccessible memory back so the claim has no gap. Because the views are
 * shared mappings of the same descriptor, a write through one shows in the others. No state is
 * kept here: the caller holds the descriptor and knows which ranges it owns.
 */
#include "host/memory.h"
#include "host/page_size.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The three-bit form equals the Linux PROT_ bits; write implies read, as on the console.
static int linux_prot(int prot) {
    // Bits outside the three are dropped. For example, 2 (write) becomes 3 (read and write), while
    // 4 (execute) stays 4.
    int result = prot & (PROT_READ | PROT_WRITE | PROT_EXEC);
    if (result & PROT_WRITE) {
        result |= PROT_READ;
    }
    return result;
}

bool host_memory_console_range_usable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

// A new private anonymous mapping at exactly `address`; EEXIST where something is mapped there.
static int map_new_at(uint64_t address, uint64_t size, int linux_protection, int extra_flags) {
    void* want = reinterpret_cast<void*>(address);
    // Plain MAP_FIXED would silently replace an existing mapping; this flag makes the kernel
    // refuse instead.
    void* got = mmap(want, size, linux_protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | extra_flags,
                     -1, 0);
    if (got == MAP_FAILED) {
        return errno;
    }
    if (got != want) {
        // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint only.
        munmap(got, size);
        return EEXIST;
    }
    return 0;
}

int host_memory_reserve(uint64_t base, uint64_t size) {
    return map_new_at(base, size, PROT_NONE, MAP_NORESERVE);
}

int host_memory_backing_create(uint64_t size) {
    int fd = memfd_create("orvex-guest-memory", MFD_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        close(fd);
        return -error;
    }
    return fd;
}

void* host_memory_backing_view(int fd, uint64_t offset, uint64_t size) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    return view == MAP_FAILED ? nullptr : view;
}

int host_memory_map_view(uint64_t address, uint64_t size, int fd, uint64_t offset, int prot) {
    // MAP_FIXED discards whatever the range held without any error, so the caller must already own
    // all of it. Address and offset must be multiples of the host page size.
    void* view = mmap(reinterpret_cast<void*>(address), size, linux_prot(prot), MAP_SHARED | MAP_FIXED, fd,
                      static_cast<off_t>(offset));
    return view == MAP_FAILED ? errno : 0;
}

int host_memory_release(uint64_t address, uint64_t size) {
    // Mapping inaccessible anonymous memory over the range (instead of munmap) keeps it reserved.
    void* got = mmap(reinterpret_cast<void*>(address), size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return got == MAP_FAILED ? errno : 0;
}

int host_memory_protect(uint64_t address, uint64_t size, int prot) {
    // Every host page that holds a byte of the range changes.
    const uint64_t page = host_page_size();
    // The masks rely on the page size being a power of two. With 4096-byte pages, address 0x1ff0
    // and size 0x20 give first 0x1000 and last 0x3000, so two whole pages change, including
    // neighbouring bytes outside the request.
    const uint64_t first = address & ~(page - 1);
    const uint64_t last = (address + size + page - 1) & ~(page - 1);
    return mprotect(reinterpret_cast<void*>(first), last - first, linux_prot(prot)) == 0 ? 0 : errno;
}

int host_memory_zero(int fd, uint64_t offset, uint64_t size) {
    // Linux accepts PUNCH_HOLE only together with KEEP_SIZE. The object keeps its length, so
    // existing views stay valid; partly covered pages are zeroed only within the range.
    int result = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                           static_cast<off_t>(size));
    return result == 0 ? 0 : errno;
}

int host_memory_map_fixed_new(uint64_t address, uint64_t size, int prot) {
    return map_new_at(address, size, linux_prot(prot), 0);
}

void* host_memory_map_anywhere(uint64_t size, int prot) {
    void* got = mmap(nullptr, size, linux_prot(prot), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return got == MAP_FAILED ? nullptr : got;
}

void* host_memory_map_sparse_table(uint64_t size) {
    void* got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return got == MAP_FAILED ? nullptr : got;
}

int host_memory_unmap(void* address, uint64_t size) {
    return munmap(address, size) == 0 ? 0 : errno;
}

uint64_t host_memory_mapping_limit() {
    std::FILE* file = std::fopen("/proc/sys/vm/max_map_count", "r");
    if (file == nullptr) {
        return 0;
    }
    // A failed open and an unparsable value both yield 0, so callers must not read 0 as a real
    // limit.
    unsigned long long limit = 0;
    if (std::fscanf(file, "%llu", &limit) != 1) {
        limit = 0;
    }
    std::fclose(file);
    return limit;
}
