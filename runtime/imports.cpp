// Import binding: every relocation of the boot file receives a host implementation, the module's
// own implementation (a native binding), a trampoline into the unresolved-import trap, or a page
// that faults on any access.
#include "runtime/imports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/shim/orvexgpu.h"
#include "runtime/ajm.h"
#include "runtime/audio.h"
#include "runtime/content.h"
#include "runtime/file.h"
#include "runtime/kernel_misc.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/mutex.h"
#include "runtime/pad.h"
#include "runtime/rtc.h"
#include "runtime/rwlock.h"
#include "runtime/savedata.h"
#include "runtime/services.h"
#include "runtime/sema.h"
#include "runtime/start.h"
#include "runtime/startup.h"
#include "runtime/thread.h"
#include "runtime/time.h"
#include "runtime/videodec.h"

namespace {

// Gives each import of the boot file an address and patches it into the image.
// runtime_imports_bind first prepares a trampoline and an inaccessible page per import index, then
// walks the relocations; bind_import tries runtime_resolve, then the module's own binding, then
// the fallback for that index. runtime_resolve asks the fixed tables, the units in order and
// finally the GPU side, while units usually match by console name through runtime_lookup. A call
// through a trampoline ends in runtime_imports_unresolved, which reports the import and exits.
constexpr size_t trampoline_size = 32;

// Set by runtime_imports_bind. Both areas are indexed by import number, so a fallback address
// needs no further table.
uint8_t* trampolines;
uint64_t trampoline_area;
uint8_t* data_pages;

const uint64_t need_libc_internal = 1;
// The import receives the address of this pointer, not of the characters, so the guest loads a
// `const char*` from it.
const char* const progname = "eboot.bin";

// A null `object` marks an entry whose address is obtained from runtime_stack_canary at lookup
// time.
struct data_import {
    const char* key;
    const void* object;
};

// The only data imports served by the host.
const data_import data_imports[] = {
    {"f7uOxY9mM1U#libkernel", nullptr},  // __stack_chk_guard: the canary, filled in at lookup
    {"ZT4ODD2Ts9o#libSceLibcInternal", &need_libc_internal},
    {"djxxOmW6-aw#libkernel", &progname},
};

struct direct_import {
    const char* key;
    void* function;
};

// Functions of the runtime itself, bound before any unit is asked.
const direct_import direct_imports[] = {
    {"bzQExy189ZI#libc", reinterpret_cast<void*>(init_env)},
    {"8G2LB+A3rzg#libc", reinterpret_cast<void*>(guest_atexit)},
    {"tsvEmnenz48#libc", reinterpret_cast<void*>(guest_cxa_atexit)},
    {"uMei1W9uyNo#libc", reinterpret_cast<void*>(guest_libc_exit)},
    {"H2e8t5ScQGc#libc", reinterpret_cast<void*>(guest_finalize)},
    {"3GPpjQdAMTw#libc", reinterpret_cast<void*>(guard_acquire)},
    {"9rAeANT2tyE#libc", reinterpret_cast<void*>(guard_release)},
    {"2emaaluWzUw#libc", reinterpret_cast<void*>(guard_abort)},
    {"Ou3iL1abvng#libkernel", reinterpret_cast<void*>(stack_fail)},
    {"8zTFvBIAIN8#libc", reinterpret_cast<void*>(guest_memset)},
    {"Q3VBxCXhUHs#libc", reinterpret_cast<void*>(guest_memcpy)},
    {"+P6FRGH4LfA#libc", reinterpret_cast<void*>(guest_memmove)},
    {"DfivPArhucg#libc", reinterpret_cast<void*>(guest_memcmp)},
    {"j4ViWNHEgww#libc", reinterpret_cast<void*>(guest_strlen)},
    {"vNe1w4diLCs#libkernel", reinterpret_cast<void*>(guest_tls_get_addr)},
    {"959qrazPIrg#libkernel", reinterpret_cast<void*>(guest_procparam)},
    {"smbQukfxYJM#libc", reinterpret_cast<void*>(guest_getenv)},
    {"p5EcQeEeJAE#libkernel", reinterpret_cast<void*>(guest_set_heap_api)},
    {"NWtTN10cJzE#libSceLibcInternalExt", reinterpret_cast<void*>(guest_heap_trace_info)},
};

// The units' resolvers, asked in this order; the first answer wins. Each unit adds its line here
// when it lands, in the place the order gives it:
// mutex, thread, content, time, sema, rwlock, memory, kernel, services, ajm, videodec, audio, pad,
// rtc, savedata, file, and last the GPU side.
using unit_resolver = void* (*)(const char* key);
const unit_resolver unit_resolvers[] = {
    runtime_mutex_resolve,
    runtime_thread_resolve,
    runtime_content_resolve,
    runtime_time_resolve,
    runtime_sema_resolve,
    runtime_rwlock_resolve,
    runtime_memory_resolve,
    runtime_kernel_resolve,
    runtime_services_resolve,
    runtime_ajm_resolve,
    runtime_videodec_resolve,
    runtime_audio_resolve,
    runtime_pad_resolve,
    runtime_rtc_resolve,
    runtime_savedata_resolve,
    runtime_file_resolve,
};

// Works for any nonzero `to`, not just powers of two: 3232 rounded to 4096 is 7327 / 4096 * 4096 =
// 4096. The sum must not overflow.
uint64_t round_up(uint64_t value, uint64_t to) {
    return (value + to - 1) / to * to;
}

// Names sit in fixed-width slots of boot_name_size bytes, so the index must be below import_count.
const char* import_key(const boot_file* f, uint64_t index) {
    return f->names + index * boot_name_size;
}

// The 32-byte slot holds the import index at bytes 4 to 7 and the handler's address at bytes 10 to
// 17; the bytes after the jump stay zero.
void write_trampoline(uint8_t* slot, uint32_t index) {
    const uint64_t target = reinterpret_cast<uint64_t>(&runtime_imports_unresolved);
    // The guest's first argument has to move to rsi before edi is overwritten with the index.
    // Those two registers are the handler's parameters, and the final jump leaves the guest's
    // return address on the stack.
    uint8_t code[trampoline_size] = {0x48, 0x89, 0xFE, 0xBF};  // mov rsi, rdi; mov edi, imm32
    std::memcpy(code + 4, &index, 4);
    code[8] = 0x48;  // mov rax, imm64
    code[9] = 0xB8;
    std::memcpy(code + 10, &target, 8);
    code[18] = 0xFF;  // jmp rax
    code[19] = 0xE0;
    std::memcpy(slot, code, trampoline_size);
}

// The address a relocation of kind 1 or 2 receives, before its addend.
uint64_t bind_import(const boot_file* f, const boot_relocation& r, uint8_t* image, bool native) {
    const bool is_data = r.kind == 2;
    // A host implementation takes precedence over the module's own one, even when native bindings
    // are allowed.
    if (void* host = runtime_resolve(import_key(f, r.value), is_data)) {
        return reinterpret_cast<uint64_t>(host);
    }
    if (native && f->binding_kind[r.value] != 0) {
        const uint64_t offset = f->binding_offset[r.value];
        // A native binding must agree in kind with the relocation. The subtraction form tests that
        // offset + addend + 1 cannot wrap before that sum is passed to the segment check.
        if (f->binding_kind[r.value] != r.kind || offset > UINT64_MAX - r.addend - 1 ||
            !runtime_boot_range_in_segment(f, offset, offset + r.addend + 1, false)) {
            fail("native export kind/range mismatch");
        }
        return reinterpret_cast<uint64_t>(image + offset);
    }
    if (is_data) {
        // One page per import lets a faulting address tell which import was touched. The stride
        // must equal the page size used when the area was allocated.
        return reinterpret_cast<uint64_t>(data_pages + r.value * runtime_loader_page_size());
    }
    return reinterpret_cast<uint64_t>(trampolines + r.value * trampoline_size);
}

// Repeats the choice made by bind_import without patching anything, and counts an import once
// however many relocations use it. The process exit code is 0 when nothing is missing and 1
// otherwise.
[[noreturn]] void check_imports(const boot_file* f, bool native) {
    std::vector<bool> seen(f->import_count);
    unsigned long long missing = 0;
    for (uint64_t i = 0; i < f->relocation_count; ++i) {
        const boot_relocation& r = f->relocations[i];
        // For kind 0 the value is an image offset, not an import index, so it must be skipped
        // before `seen` is indexed.
        if (r.kind == 0 || seen[r.value]) {
            continue;
        }
        seen[r.value] = true;
        const char* key = import_key(f, r.value);
        if (runtime_resolve(key, r.kind == 2) || (native && f->binding_kind[r.value] != 0)) {
            continue;
        }
        std::printf("MISSING: %s (%s)\n", key, runtime_import_name(key));
        ++missing;
    }
    std::printf("Imports: %llu missing\n", missing);
    // _Exit does not flush stdio buffers, so the list could be lost without this.
    std::fflush(nullptr);
    std::_Exit(missing == 0 ? 0 : 1);
}

} // namespace

// The result may point into `buffer`, so the buffer must live as long as the returned key is used.
// For example, "abc#libScePosix" becomes "abc#libkernel".
const char* runtime_import_key(const char* key, char* buffer) {
    static const char posix[] = "#libScePosix";
    const size_t length = std::strlen(key);
    const size_t suffix = sizeof posix - 1;
    // The length test comes first so that the subtraction cannot wrap. At most 100 leading
    // characters plus "#libkernel" and the NUL take 111 bytes, which fits the 128-byte buffer.
    if (length >= suffix && length - suffix <= 100 && std::strcmp(key + length - suffix, posix) == 0) {
        std::snprintf(buffer, boot_name_size, "%.*s#libkernel", static_cast<int>(length - suffix), key);
        return buffer;
    }
    return key;
}

void* runtime_resolve(const char* key, bool is_data) {
    // With capability bit 0 clear no host implementation is offered, which leaves native bindings
    // and the fallbacks.
    if (!(runtime_capabilities() & 1)) {
        return nullptr;
    }
    char buffer[boot_name_size];
    // Normalised once here, so the tables and the resolvers below all see the "#libkernel" form.
    key = runtime_import_key(key, buffer);
    if (is_data) {
        for (const data_import& d : data_imports) {
            if (std::strcmp(d.key, key) == 0) {
                return const_cast<void*>(d.object ? d.object : runtime_stack_canary());
            }
        }
        return nullptr;
    }
    for (const direct_import& d : direct_imports) {
        if (std::strcmp(d.key, key) == 0) {
            return d.function;
        }
    }
    for (unit_resolver resolve : unit_resolvers) {
        if (void* found = resolve(key)) {
            return found;
        }
    }
    return orvexgpu_resolve(key);  // the GPU side's libraries answer what no unit does
}

// Matches in two steps, key to console name and then name to function. A key absent from
// import_names therefore yields null even if `exports` holds its function.
void* runtime_lookup(const runtime_export* exports, size_t count, const char* key) {
    const char* name = runtime_symbol(key);
    if (!name) {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(exports[i].name, name) == 0) {
            return exports[i].function;
        }
    }
    return nullptr;
}

const char* runtime_symbol(const char* key) {
    for (size_t i = 0; i < import_name_count; ++i) {
        if (std::strcmp(import_names[i].key, key) == 0) {
            return import_names[i].name;
        }
    }
    return nullptr;
}

const char* runtime_import_name(const char* key) {
    char buffer[boot_name_size];
    // The local buffer may go out of scope after this, because the name comes from the
    // import_names table rather than from the rewritten key.
    const char* name = runtime_symbol(runtime_import_key(key, buffer));
    return name ? name : "name not resolved; see quorth.json import_name_hints";
}

// The trampolines and data pages must exist before the relocation loop, since bind_import hands
// out addresses inside them. The loader's boot file and image have to be ready already.
void runtime_imports_bind(bool check) {
    const boot_file* f = runtime_loader_boot();
    uint8_t* image = runtime_loader_image();
    const uint64_t page = runtime_loader_page_size();

    // The extra slot keeps the area nonempty even when there are no imports.
    trampoline_area = round_up(f->import_count * trampoline_size + trampoline_size, page);
    trampolines = static_cast<uint8_t*>(runtime_loader_allocate(trampoline_area));
    // Imports that will resolve get a trampoline too, which keeps slot number and import index
    // identical.
    for (uint64_t i = 0; i < f->import_count; ++i) {
        write_trampoline(trampolines + i * trampoline_size, static_cast<uint32_t>(i));
    }
    // The spare page catches an addend that carries an address just past the last import's page.
    const uint64_t data_area = (f->import_count + 1) * page;
    data_pages = static_cast<uint8_t*>(runtime_loader_allocate(data_area));
    runtime_loader_protect_range(data_pages, data_area, 0);

    const bool native = runtime_loader_native_allowed();
    for (uint64_t i = 0; i < f->relocation_count; ++i) {
        const boot_relocation& r = f->relocations[i];
        // Kind 0 is a plain rebase: the image address plus the stored value, with no addend
        // applied.
        uint64_t value = reinterpret_cast<uint64_t>(image) + r.value;
        if (r.kind != 0) {
            value = bind_import(f, r, image, native) + r.addend;
        }
        // The patched location need not be aligned to eight bytes, so the value is copied
        // bytewise.
        std::memcpy(image + r.offset, &value, sizeof value);
    }
    if (check) {
        check_imports(f, native);
    }
}

// Before runtime_imports_bind has run this yields a null address and size 0.
void runtime_imports_trampolines(void** address, uint64_t* size) {
    *address = trampolines;
    *size = trampoline_area;
}

void runtime_imports_unresolved(uint32_t index, uint64_t first_argument) {
    // Reached by a jump from the trampoline: the return address is the guest caller's.
    const uint64_t caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    const boot_file* f = runtime_loader_boot();
    if (index >= f->import_count) {
        fail("bad import trap index");
    }
    const char* key = import_key(f, index);
    // A caller below the image wraps to a very large offset instead of going negative.
    const unsigned long long offset = caller - reinterpret_cast<uint64_t>(runtime_loader_image());
    std::printf("STOP: first unsupported console import: %s (index %u)\n", key, index);
    std::printf("API: %s\n", runtime_import_name(key));
    std::printf("Caller return offset: 0x%llx; first argument: 0x%llx\n", offset,
                static_cast<unsigned long long>(first_argument));
    for (uint64_t i = 0; i < f->module_count; ++i) {
        const boot_module& m = f->modules[i];
        // Testing the base first makes the subtraction valid, and comparing the difference avoids
        // overflow in base + size.
        if (offset >= m.base && offset - m.base < m.size) {
            std::printf("Caller in linked module %llu (%s): +0x%llx\n", static_cast<unsigned long long>(i),
                        i == 0 ? "libc.prx" : "system module", offset - m.base);
        }
    }
    runtime_report();
    if (runtime_loader_entered_game()) {
        std::printf("Original guest entry instructions executed; game initialization is incomplete.\n");
    } else {
        std::printf("Native libc initialization is incomplete; game entry has not run.\n");
    }
    std::fflush(nullptr);
    std::_Exit(20);
}
