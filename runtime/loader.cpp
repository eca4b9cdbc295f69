// This process's boot file: placing and filling the image, protecting it, the linked modules' set-up
// and the call of the game's entry. The reading and checking is in loader_reader.cpp.
#include "runtime/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/file_io.h"
#include "host/memory.h"
#include "host/page_size.h"
#include "runtime/imports.h"
#include "runtime/memory.h"
#include "runtime/start.h"
#include "runtime/startup.h"
#include "runtime/thread.h"

namespace {

// ---- state of this process's loader -------------------------------------------------------------

boot_file boot;
uint8_t* image;
uint64_t page_size;
bool strict;
bool gpu_enabled;
bool entered_game;
// The instruction rewrite's part in loading: its stub area size, and the check of the image as read.
uint64_t (*rewrite_stub_area)() = nullptr;
void (*rewrite_match)(const uint8_t* image, uint64_t image_size) = nullptr;

uint64_t round_up(uint64_t value, uint64_t to) {
    return (value + to - 1) / to * to;
}

// The argument block of the entry: argument count, then the argument vector ending with null.
const uint64_t entry_arguments[3] = {1, reinterpret_cast<uint64_t>("/app0/eboot.bin"), 0};

// The image, the one large read, is read by several threads: a read into pages nothing has touched
// yet spends most of its time faulting them in, which threads do side by side.
constexpr size_t parallel_read_min_part = 16ull << 20;
constexpr unsigned parallel_read_threads = 8;

size_t file_read(void* context, void* buffer, size_t size) {
    auto* file = static_cast<std::FILE*>(context);
    const long position = size >= 2 * parallel_read_min_part ? std::ftell(file) : -1;
    if (position < 0) {
        return std::fread(buffer, 1, size, file);
    }
    const unsigned threads = std::min(parallel_read_threads, std::max(1u, std::thread::hardware_concurrency()));
    const ssize_t got = compat_pread_parallel(fileno(file), buffer, size, position, threads, parallel_read_min_part);
    const size_t done = got > 0 ? static_cast<size_t>(got) : 0;
    // The stream goes on after the bytes read, its buffer dropped.
    if (std::fseek(file, position + static_cast<long>(done), SEEK_SET) != 0) {
        return 0;
    }
    return done;
}

void loader_start(void*, uint64_t capabilities) {
    runtime_start(strict ? 0 : capabilities);
}

void* loader_allocate(void*, uint64_t size) {
    return runtime_loader_allocate(size);
}

uint64_t loader_stub_area(void*) {
    return rewrite_stub_area ? rewrite_stub_area() : 0;
}

// Three-bit host protection from the segment bits (bit 0 execute, bit 1 write, bit 2 read).
int host_protection(uint64_t prot) {
    const bool exec = prot & 1, write = prot & 2, read = prot & 4;
    if (exec && write) {
        return HOST_PROT_READ | HOST_PROT_WRITE | HOST_PROT_EXECUTE;
    }
    if (exec) {
        return HOST_PROT_READ | HOST_PROT_EXECUTE;
    }
    if (write) {
        return HOST_PROT_READ | HOST_PROT_WRITE;
    }
    return read ? HOST_PROT_READ : HOST_PROT_NONE;
}

// No access to the image pages outside every segment. Only the gaps are changed: a pass over the
// whole image first would walk every page twice more for a large image.
void protect_gaps() {
    const uint64_t image_pages = round_up(boot.image_size, page_size);
    uint64_t begin = 0;
    while (begin < image_pages) {
        // Of the segments ending after `begin`, the one starting lowest: the gap ends where it starts.
        uint64_t covered_from = image_pages, covered_to = image_pages;
        for (uint64_t i = 0; i < boot.segment_count; ++i) {
            const boot_segment& s = boot.segments[i];
            const uint64_t from = s.offset / page_size * page_size, to = round_up(s.offset + s.size, page_size);
            if (to > begin && from < covered_from) {
                covered_from = from > begin ? from : begin;
                covered_to = to;
            }
        }
        runtime_loader_protect_range(image + begin, covered_from - begin, 0);
        begin = covered_to;
    }
}

void guest_exit() {
    std::printf("Runtime: process finalizer callback reached\n");
}

} // namespace

void* runtime_loader_allocate(uint64_t size) {
    void* p = runtime_low_map(size, HOST_PROT_READ | HOST_PROT_WRITE);
    if (!p) {
        p = host_memory_map_anywhere(size, HOST_PROT_READ | HOST_PROT_WRITE);
    }
    if (!p) {
        fail("VirtualAlloc failed");
    }
    return p;
}

void runtime_loader_protect_range(void* address, uint64_t size, uint64_t prot) {
    if (size == 0) {
        return;
    }
    if (host_memory_protect(reinterpret_cast<uint64_t>(address), size, host_protection(prot)) != 0) {
        fail("VirtualProtect failed");
    }
}

void runtime_loader_load(const char* path, bool strict_imports) {
    strict = strict_imports;
    page_size = host_page_size();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        fail("cannot open boot file; run mirdel.py first");
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    boot_source source{file, file_read, ec ? UINT64_MAX : static_cast<uint64_t>(size)};
    boot_reader_hooks hooks{loader_start, loader_allocate, nullptr, page_size, loader_stub_area};
    const char* error = runtime_boot_read(&source, &hooks, &boot);
    if (error) {
        fail(error);
    }
    std::fclose(file);
    image = boot.image;
    if (rewrite_match) {
        rewrite_match(image, boot.image_size);
    }
}

void runtime_loader_set_rewrite(uint64_t (*stub_area)(), void (*match)(const uint8_t* image, uint64_t image_size)) {
    rewrite_stub_area = stub_area;
    rewrite_match = match;
}

const boot_file* runtime_loader_boot() {
    return &boot;
}

uint8_t* runtime_loader_image() {
    return image;
}

uint64_t runtime_loader_page_size() {
    return page_size;
}

bool runtime_loader_native_allowed() {
    return !strict && boot.version >= 3 && (boot.capabilities & 1);
}

void runtime_loader_set_gpu_enabled(bool enabled) {
    gpu_enabled = enabled;
}

bool runtime_loader_gpu_enabled() {
    return gpu_enabled;
}

bool runtime_loader_entered_game() {
    return entered_game;
}

void runtime_loader_protect() {
    void* trampolines = nullptr;
    uint64_t trampoline_size = 0;
    runtime_imports_trampolines(&trampolines, &trampoline_size);
    runtime_loader_protect_range(trampolines, trampoline_size, 1 | 4);
    protect_gaps();
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        const boot_segment& s = boot.segments[i];
        runtime_loader_protect_range(image + s.offset, round_up(s.size, page_size), s.prot);
    }
    if (!runtime_boot_in_segment(&boot, boot.entry, true)) {
        fail("entry is not executable");
    }
    std::printf("Mapped %llu bytes, %llu segments; applied %llu relocations\n",
                static_cast<unsigned long long>(boot.image_size), static_cast<unsigned long long>(boot.segment_count),
                static_cast<unsigned long long>(boot.relocation_count));
}

void runtime_loader_native_setup() {
    if (!runtime_loader_native_allowed()) {
        return;
    }
    for (uint64_t i = 0; i < boot.module_count; ++i) {
        const boot_module& m = boot.modules[i];
        if (!runtime_boot_in_segment(&boot, m.init, true)) {
            fail("module init is not executable");
        }
        if (m.tls_module_id != 0) {
            runtime_set_module_tls(m.tls_module_id, image + m.tls_offset, m.tls_filesz, m.tls_memsz);
        }
    }
    const boot_tls& tls = boot.main_tls;
    runtime_set_main_tls(image + tls.offset, tls.filesz, tls.memsz, tls.align);
    runtime_thread_attach_main();
    runtime_set_procparam(image + boot.procparam);
    for (uint64_t i = 0; i < boot.module_count; ++i) {
        const boot_module& m = boot.modules[i];
        std::printf("Starting linked module %llu at image offset 0x%llx; native bindings=%llu\n",
                    static_cast<unsigned long long>(i), static_cast<unsigned long long>(m.init),
                    static_cast<unsigned long long>(boot.binding_count));
        auto init = reinterpret_cast<int (*)(uint64_t, uint64_t, uint64_t)>(image + m.init);
        const int result = init(0, 0, 0);
        std::printf("Module %llu initializer returned %d\n", static_cast<unsigned long long>(i), result);
        if (result != 0) {
            fail("module initializer failed");
        }
    }
}

void runtime_loader_enter() {
    std::printf("Entering original x86-64 code at guest offset 0x%llx\n", static_cast<unsigned long long>(boot.entry));
    entered_game = true;
    auto entry = reinterpret_cast<void (*)(const void*, void (*)())>(image + boot.entry);
    entry(entry_arguments, guest_exit);
    fail("entry unexpectedly returned");
}
