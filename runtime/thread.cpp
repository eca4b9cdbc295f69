// The thread unit: thread records, guest TLS blocks with their TCBs, the start and end of guest
// threads, and the console's thread and attribute calls in both flavours.
#include "runtime/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "host/errno_table.h"
#include "host/fault.h"
#include "host/memory.h"
#include "host/sleep.h"
#include "host/thread_name.h"
#include "host/thread_pointer.h"
#include "runtime/imports.h"
#include "runtime/jump_buffer.h"
#include "runtime/startup.h"

namespace {

// ---- state ----------------------------------------------------------------------------------------

constexpr uint64_t tcb_room = 256;
// Lower bound for the alignment of a thread's whole allocation; allocate_tls uses the TLS
// alignment instead when that is larger.
constexpr uint64_t tls_min_align = 64;
constexpr uint64_t tls_default_align = 16;
// Room below the TCB of a thread attached before the TLS description is known: the largest TLS the
// boot file may describe (1 MiB, a multiple of every alignment it allows).
constexpr uint64_t early_tls_room = 0x10'0000;
// Space mapped for the TCB above the early TLS room, and also the strictest TLS alignment an early
// thread can meet, because its TCB is only page-aligned.
constexpr uint64_t early_tcb_page = 0x1000;
// Floor for the guest's requested stack. attr_set_stack accepts sizes down to 0x4000, so small
// requests are raised at creation rather than refused.
constexpr uint64_t min_stack = 0x10000;
// Added on top of the guest's share, since host_start and the exit hook run on the same stack. The
// default 0x100000 becomes a host stack of 0x140000.
constexpr uint64_t host_stack_extra = 0x40000;

struct tls_description {
    const uint8_t* image;
    uint64_t filesz;
    uint64_t memsz;
    uint64_t align;
    bool known;
};

// Not recursive: functions ending in _locked expect it to be held, and the callbacks given to
// with_attr and with_thread run under it, so none of them may take it again.
std::mutex lock;  // threads, attributes, the counters and the TLS description
// Newest first. Records are linked but not unlinked, so a pointer found under the lock can still
// be used after the lock is released.
guest_thread* threads;
// Live attribute records. Membership in this list is what makes a guest's handle valid.
guest_thread_attr* attributes;
size_t created, exited, joined_count;
// Until `known` is set, threads attach with the early layout. The alignment must stay nonzero
// because round_up divides by it.
tls_description main_tls{nullptr, 0, 0, tls_default_align, false};

// Stands for the dynamic thread vector; nothing fills it.
uint64_t dynamic_thread_vector[3];

// Read by ending threads without the lock, so it has to be in place before the guest threads that
// need it are created.
void (*exit_hook)();

// Null until attach has finished on this thread, which is how runtime_thread_current recognises a
// first use.
thread_local constinit guest_thread* current = nullptr;
// Kept outside the thread record, so taking its address works without attaching the thread.
thread_local constinit int guest_errno = 0;

// The header declares the jump buffer as raw bytes, so the real type's size is checked here. A
// buffer that outgrew it would overwrite the `next` link behind it.
static_assert(sizeof(OrvexJumpBuffer) <= sizeof(guest_thread::exit_jump));

// Works for any nonzero `to`, not just powers of two: round_up(100, 64) is 163 / 64 * 64 = 128,
// and an exact multiple is unchanged.
uint64_t round_up(uint64_t value, uint64_t to) {
    return (value + to - 1) / to * to;
}

// The console's number goes in the low 16 bits under the 0x8002 prefix, so number 22 becomes
// 0x80020016, which is negative as an int32_t.
int32_t kernel_error(int host_errno) {
    return static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(host_errno_to_console(host_errno)));
}

// The POSIX flavour reports the bare error number.
int32_t bare(int32_t code) {
    // 0x80020016 becomes 22, and success stays 0, so a result can be passed through without
    // testing it first.
    return code & 0xFFFF;
}

// The line is written as it stands, so it must bring its own newline. _Exit runs no destructors or
// atexit handlers, hence the explicit flush.
[[noreturn]] void stop(const char* line, int code) {
    std::fputs(line, stderr);
    std::fflush(nullptr);
    std::_Exit(code);
}

// Clearing first and copying at most 31 bytes keeps the name NUL-terminated; a 40-character name
// is cut to its first 31. `name` must not be null.
void copy_name(guest_thread* record, const char* name) {
    std::memset(record->name, 0, sizeof record->name);
    std::strncpy(record->name, name, sizeof record->name - 1);
}

// Sets only these fields; the rest keep the zeros of the caller's calloc.
void set_defaults(guest_thread* record) {
    record->attr.magic = thread_attr_magic;
    record->attr.policy = 1;
    record->attr.priority = thread_default_priority;
    record->attr.stack_size = thread_default_stack;
    record->attr.affinity = thread_default_affinity;
}

// Priority and affinity are set by any thread and read by others without the lock.
template <typename T>
T load_relaxed(T& field) {
    // Relaxed order is enough because the value stands alone: no other data is published through
    // it.
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T>
void store_relaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// host_start saves into this buffer and thread_exit jumps through it, so both must reach it by the
// same record.
OrvexJumpBuffer* exit_point(guest_thread* record) {
    return reinterpret_cast<OrvexJumpBuffer*>(record->exit_jump);
}

// ---- TLS and TCB ----------------------------------------------------------------------------------

uint64_t tls_size() {
    // The distance from the start of the TLS block to the TCB: a memsz of 100 with alignment 16
    // gives 112. Rounding up keeps both ends aligned.
    return round_up(main_tls.memsz, main_tls.align);
}

// Word 0 is the TCB's own address, which lets guest code load its thread pointer through the GS
// base. record->tcb is set here, and both fill_tls and attach depend on it.
void fill_tcb(guest_thread* record, uint8_t* tcb) {
    auto* words = reinterpret_cast<uint64_t*>(tcb);
    words[0] = reinterpret_cast<uint64_t>(tcb);
    words[1] = reinterpret_cast<uint64_t>(dynamic_thread_vector);
    words[2] = reinterpret_cast<uint64_t>(record);
    record->tcb = reinterpret_cast<uint64_t>(tcb);
}

// Copies the TLS template into the block directly below the TCB (the block is zero already).
void fill_tls(guest_thread* record) {
    // Needs record->tcb to be set. With filesz 40, memsz 100 and alignment 16, the copy covers
    // tcb-112 to tcb-72, and the bytes after it stay zero as the uninitialised part.
    std::memcpy(reinterpret_cast<uint8_t*>(record->tcb) - tls_size(), main_tls.image, main_tls.filesz);
}

// The block and TCB of a thread: directly below the TCB the TLS block of the described size, the
// allocation aligned to the larger of 64 and the TLS alignment so that both are aligned as asked.
// Before the description is known, room for the largest TLS is reserved below a page-aligned TCB
// and filled in when the description arrives. Called under `lock`.
void allocate_tls(guest_thread* record) {
    if (!main_tls.known) {
        auto* area = static_cast<uint8_t*>(
            host_memory_map_anywhere(early_tls_room + early_tcb_page, HOST_PROT_READ | HOST_PROT_WRITE));
        if (!area) {
            stop("Cannot allocate guest TLS\n", exit_code_error);
        }
        record->tls_block = area;
        // Marks the block for runtime_set_main_tls, which finds it through `threads`; a pending
        // record therefore has to be in that list.
        record->tls_pending = 1;
        // The TCB goes at the end of the reserved room, so a TLS block of any size up to that room
        // can later be placed below it without moving the TCB.
        fill_tcb(record, area + early_tls_room);
        return;
    }
    const uint64_t size = tls_size();
    const uint64_t align = main_tls.align > tls_min_align ? main_tls.align : tls_min_align;
    // aligned_alloc wants a size that is a multiple of the alignment. For memsz 100 and alignment
    // 16: 112 + 256 = 368, rounded up to 384 with the TCB at offset 112.
    const uint64_t total = round_up(size + tcb_room, align);
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(align, total));
    if (!block) {
        stop("Cannot allocate guest TLS\n", exit_code_error);
    }
    // aligned_alloc does not clear memory, and fill_tls writes only the initialised part, so this
    // must come before both fill calls.
    std::memset(block, 0, total);
    record->tls_block = block;
    fill_tcb(record, block + size);
    fill_tls(record);
}

// Builds the calling thread's TLS block and TCB, points its GS base at the TCB, gives it its
// alternate signal stack and makes the record current. With `list` the record joins `threads`.
void attach(guest_thread* record, bool list) {
    {
        // Allocation and listing share one locked section. The TLS description is then either
        // already known to allocate_tls, or arrives later and finds this record pending in the
        // list.
        std::lock_guard guard(lock);
        allocate_tls(record);
        // False for created threads, which runtime_thread_create has already linked. Linking a
        // record twice would corrupt the list.
        if (list) {
            record->next = threads;
            threads = record;
        }
    }
    // Guest code finds its TLS through this pointer, so a thread without it cannot run and the
    // process ends.
    if (const int error = host_thread_pointer_set(record->tcb)) {
        std::fprintf(stderr, "STOP: TlsSetValue failed (%lu)\n", static_cast<unsigned long>(error));
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
    host_fault_attach_thread();
    // Set last, so `current` is non-null only once the TCB, the thread pointer and the fault
    // handling are in place.
    current = record;
}

// Compares addresses without reading through `handle`, so a null or stale value from the guest
// simply finds nothing.
guest_thread* find_locked(const void* handle) {
    for (guest_thread* t = threads; t; t = t->next) {
        if (t == handle) {
            return t;
        }
    }
    return nullptr;
}

// Reads the handle itself, but reads the record it names only after finding that address in the
// list. A destroyed record is no longer listed and gives null.
guest_thread_attr* valid_attr_locked(guest_thread_attr* const* handle) {
    if (!handle || !*handle) {
        return nullptr;
    }
    for (guest_thread_attr* a = attributes; a; a = a->next) {
        if (a == *handle) {
            return a->magic == thread_attr_magic ? a : nullptr;
        }
    }
    return nullptr;
}

// ---- thread bodies --------------------------------------------------------------------------------

void* host_start(void* argument) {
    // Body of every created thread. Both ways of ending, a return from the entry and thread_exit,
    // meet after the setjmp block and share the hook, the counting and the detach.
    auto* record = static_cast<guest_thread*>(argument);
    attach(record, false);
    // A local copy lets the host call below run without holding the lock.
    char name[thread_name_capacity];
    {
        std::lock_guard guard(lock);  // another thread may be renaming it
        std::memcpy(name, record->name, sizeof name);
    }
    host_thread_set_name(name);
    // Returns 0 on the direct call. thread_exit comes back here with 1 and its value already in
    // `result`, so the entry is not run again and the result is kept.
    if (orvex_setjmp(exit_point(record)) == 0) {
        auto entry = reinterpret_cast<uint64_t (*)(void*)>(record->entry);
        record->result = entry(record->argument);
    }
    // Runs while the record is still current and the guest TLS is still attached, so the hook can
    // call guest code.
    if (exit_hook) {
        exit_hook();
    }
    {
        std::lock_guard guard(lock);
        ++exited;
    }
    host_fault_detach_thread();
    // thread_join ignores this value and reads record->result instead.
    return reinterpret_cast<void*>(record->result);
}

// Applies `change` to a valid attribute record under the lock; 0 or the console code.
template <typename Change>
int32_t with_attr(guest_thread_attr** handle, Change change) {
    // The lock is held from validation until `change` returns, so the record cannot be destroyed
    // in between.
    std::lock_guard guard(lock);
    guest_thread_attr* a = valid_attr_locked(handle);
    if (!a) {
        return kernel_error(EINVAL);
    }
    return change(a);
}

// Applies `change` to a listed thread under the lock; 0 or the console code.
template <typename Change>
int32_t with_thread(guest_thread* thread, Change change) {
    std::lock_guard guard(lock);
    guest_thread* t = find_locked(thread);
    // An unknown handle, null included, gives ESRCH before `change` can check its own arguments.
    if (!t) {
        return kernel_error(ESRCH);
    }
    return change(t);
}

} // namespace

// ---- host side ------------------------------------------------------------------------------------

void runtime_set_main_tls(const void* tls_template, uint64_t filesz, uint64_t memsz, uint64_t align) {
    std::lock_guard guard(lock);
    // Stored before the loop because tls_size and fill_tls read it. The template itself is not
    // copied, so it must stay readable for as long as threads are created.
    main_tls = {static_cast<const uint8_t*>(tls_template), filesz, memsz, align ? align : tls_default_align, true};
    for (guest_thread* t = threads; t; t = t->next) {
        if (!t->tls_pending) {
            continue;
        }
        // The early layout is fixed: a larger block would start below the mapping, and a stricter
        // alignment than a page is not guaranteed for the TCB.
        if (tls_size() > early_tls_room || main_tls.align > early_tcb_page) {
            stop("Cannot allocate guest TLS\n", exit_code_error);
        }
        // The TCB stays where it is, so the thread's GS base and any pointer to the TCB remain
        // valid.
        fill_tls(t);
        t->tls_pending = 0;
    }
}

uint32_t runtime_thread_tcb_offset() {
    return 0;
}

// The first call on a thread takes the lock through attach, so code that already holds the lock
// must not call this on a thread that may be unattached.
guest_thread* runtime_thread_current() {
    if (current) {
        return current;
    }
    auto* record = static_cast<guest_thread*>(std::calloc(1, sizeof(guest_thread)));
    if (!record) {
        stop("Cannot allocate guest thread\n", exit_code_error);
    }
    set_defaults(record);
    record->host = pthread_self();
    // Makes thread_join refuse the thread and thread_exit stop the process, because such a thread
    // has no host_start frame to jump back to.
    record->host_owned = 1;
    copy_name(record, "host");
    attach(record, true);
    return record;
}

// A thread that is already attached keeps its record and only has the name in it replaced; the
// host's own thread name is not touched.
void runtime_thread_attach_host(const char* name) {
    copy_name(runtime_thread_current(), name ? name : "host");
}

void runtime_thread_attach_main() {
    runtime_thread_attach_host("main");
}

// Attaches the thread if needed, so a thread that has not been seen before reports the default of
// 700.
int32_t runtime_thread_current_priority() {
    return load_relaxed(runtime_thread_current()->attr.priority);
}

// The same variable that guest_error hands to the guest, so host code sets the errno the guest
// will read. The address belongs to the calling thread.
int* runtime_errno() {
    return &guest_errno;
}

void runtime_thread_set_exit_hook(void (*hook)()) {
    exit_hook = hook;
}

guest_thread* runtime_thread_find(const void* handle) {
    std::lock_guard guard(lock);
    return find_locked(handle);
}

int32_t runtime_thread_create(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument,
                              const char* name) {
    if (!result || !entry) {
        return kernel_error(EINVAL);
    }
    auto* record = static_cast<guest_thread*>(std::calloc(1, sizeof(guest_thread)));
    if (!record) {
        return kernel_error(ENOMEM);
    }
    set_defaults(record);
    record->entry = entry;
    record->argument = argument;
    copy_name(record, name ? name : "guest");

    // A unique_lock, because it is released early on the error path and again before the final
    // print.
    std::unique_lock guard(lock);
    // A null `attr` means defaults, while a pointer to an invalid or null handle is an error. The
    // record is not listed yet, so it can still be freed here.
    if (attr) {
        const guest_thread_attr* a = valid_attr_locked(attr);
        if (!a) {
            guard.unlock();
            std::free(record);
            return kernel_error(EINVAL);
        }
        // Copies the 48 bytes before the list link; the embedded copy is not a member of
        // `attributes`.
        std::memcpy(&record->attr, a, thread_attr_copied);
        record->attr.next = nullptr;
        record->detached = a->detach_state != 0;
    }
    // A request of 0x4000 is raised to 0x10000, and the host thread then gets 0x50000.
    const uint64_t stack = record->attr.stack_size > min_stack ? record->attr.stack_size : min_stack;
    // Listed before the host thread exists, so the new thread is already findable when its entry
    // runs and host_start need not link it.
    record->next = threads;
    threads = record;
    *result = record;

    // The new thread attaches under the lock, so it starts only once `host` is stored.
    pthread_attr_t host_attr;
    pthread_attr_init(&host_attr);
    pthread_attr_setstacksize(&host_attr, stack + host_stack_extra);
    if (record->detached) {
        pthread_attr_setdetachstate(&host_attr, PTHREAD_CREATE_DETACHED);
    }
    const int error = pthread_create(&record->host, &host_attr, host_start, record);
    pthread_attr_destroy(&host_attr);
    // The record is already listed and handed to the caller, so a failure here ends the process
    // instead of being undone.
    if (error != 0) {
        std::fprintf(stderr, "STOP: host pthread_create failed: %d\n", error);
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
    ++created;
    // Once the lock is released the new thread runs and the name may be changed, so the values to
    // print are copied first.
    char shown[thread_name_capacity];
    std::memcpy(shown, record->name, sizeof shown);
    const int32_t priority = record->attr.priority;
    guard.unlock();
    std::printf("Runtime: guest thread '%s' created (stack=%llu, prio=%d)\n", shown,
                static_cast<unsigned long long>(stack), priority);
    return 0;
}

// ---- guest-callable, in the order of the exports table --------------------------------------------

guest_thread* thread_self() {
    return runtime_thread_current();
}

int* guest_error() {
    return &guest_errno;
}

int32_t attr_init(guest_thread_attr** handle) {
    if (!handle) {
        return kernel_error(EINVAL);
    }
    auto* a = static_cast<guest_thread_attr*>(std::calloc(1, sizeof(guest_thread_attr)));
    if (!a) {
        return kernel_error(ENOMEM);
    }
    // The record is filled in before it is linked under the lock, so other threads see it only
    // when complete.
    a->magic = thread_attr_magic;
    a->policy = 1;
    a->priority = thread_default_priority;
    a->inherit = 4;
    a->stack_size = thread_default_stack;
    a->guard_size = thread_default_guard;
    a->affinity = thread_default_affinity;
    std::lock_guard guard(lock);
    a->next = attributes;
    attributes = a;
    *handle = a;
    return 0;
}

int32_t attr_destroy(guest_thread_attr** handle) {
    return with_attr(handle, [handle](guest_thread_attr* a) {
        // Walks the links rather than the records, so removing the head needs no special case.
        // with_attr has just found `a` in the list, so the loop must end.
        guest_thread_attr** link = &attributes;
        while (*link != a) {
            link = &(*link)->next;
        }
        *link = a->next;
        a->magic = 0;
        std::free(a);
        *handle = nullptr;
        return 0;
    });
}

int32_t attr_get(guest_thread* thread, guest_thread_attr** handle) {
    std::lock_guard guard(lock);
    guest_thread_attr* a = valid_attr_locked(handle);
    // A bad attribute handle or a null thread gives EINVAL; only a non-null thread that is not
    // listed gives ESRCH.
    if (!a || !thread) {
        return kernel_error(EINVAL);
    }
    const guest_thread* t = find_locked(thread);
    if (!t) {
        return kernel_error(ESRCH);
    }
    // Leaves a->next alone: `a` is a member of `attributes`, and overwriting its link would cut
    // off the rest of the list.
    std::memcpy(a, &t->attr, thread_attr_copied);
    a->magic = thread_attr_magic;
    // Taken from the live flag, because thread_detach updates `detached` and not the embedded
    // attributes.
    a->detach_state = t->detached ? 1 : 0;
    return 0;
}

int32_t attr_affinity(guest_thread_attr** handle, uint64_t* mask) {
    return with_attr(handle, [mask](guest_thread_attr* a) {
        if (!mask) {
            return kernel_error(EINVAL);
        }
        *mask = a->affinity;
        return 0;
    });
}

int32_t attr_set_stack(guest_thread_attr** handle, uint64_t size) {
    return with_attr(handle, [size](guest_thread_attr* a) {
        // The size is stored as asked and read back unchanged by attr_get_stack; the floor and the
        // host's extra are applied only at creation.
        if (size < 0x4000) {
            return kernel_error(EINVAL);
        }
        a->stack_size = size;
        return 0;
    });
}

int32_t attr_set_detach(guest_thread_attr** handle, uint32_t state) {
    return with_attr(handle, [state](guest_thread_attr* a) {
        if (state > 1) {
            return kernel_error(EINVAL);
        }
        a->detach_state = state;
        return 0;
    });
}

int32_t attr_set_policy(guest_thread_attr** handle, uint32_t policy) {
    return with_attr(handle, [policy](guest_thread_attr* a) {
        if (policy < 1 || policy > 3) {
            return kernel_error(EINVAL);
        }
        a->policy = policy;
        return 0;
    });
}

int32_t attr_set_param(guest_thread_attr** handle, const int32_t* param) {
    return with_attr(handle, [param](guest_thread_attr* a) {
        if (!param) {
            return kernel_error(EINVAL);
        }
        // Any value is accepted and stored; no range is checked.
        a->priority = *param;
        return 0;
    });
}

int32_t attr_set_affinity(guest_thread_attr** handle, uint64_t mask) {
    return with_attr(handle, [mask](guest_thread_attr* a) {
        a->affinity = mask;
        return 0;
    });
}

int32_t attr_set_inherit(guest_thread_attr** handle, uint32_t inherit) {
    return with_attr(handle, [inherit](guest_thread_attr* a) {
        if (inherit != 0 && inherit != 4) {
            return kernel_error(EINVAL);
        }
        a->inherit = inherit;
        return 0;
    });
}

int32_t attr_get_detach(guest_thread_attr** handle, uint32_t* state) {
    return with_attr(handle, [state](guest_thread_attr* a) {
        if (!state) {
            return kernel_error(EINVAL);
        }
        *state = a->detach_state;
        return 0;
    });
}

int32_t attr_get_stack(guest_thread_attr** handle, uint64_t* size) {
    return with_attr(handle, [size](guest_thread_attr* a) {
        if (!size) {
            return kernel_error(EINVAL);
        }
        *size = a->stack_size;
        return 0;
    });
}

int32_t attr_get_param(guest_thread_attr** handle, int32_t* param) {
    return with_attr(handle, [param](guest_thread_attr* a) {
        if (!param) {
            return kernel_error(EINVAL);
        }
        *param = a->priority;
        return 0;
    });
}

int32_t attr_set_guard(guest_thread_attr** handle, uint64_t size) {
    return with_attr(handle, [size](guest_thread_attr* a) {
        // Kept in the record only: runtime_thread_create passes the host just the stack size and
        // the detach state.
        a->guard_size = size;
        return 0;
    });
}

int32_t thread_create(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument,
                      const char* name) {
    return runtime_thread_create(result, attr, entry, argument, name);
}

int32_t thread_join(guest_thread* thread, uint64_t* result) {
    guest_thread* t;
    {
        std::lock_guard guard(lock);
        t = find_locked(thread);
        // Host-owned threads are reported as if they did not exist, since the runtime did not
        // create them and may not join them.
        if (!t || t->host_owned) {
            return kernel_error(ESRCH);
        }
        if (t == current) {
            return kernel_error(EDEADLK);
        }
        if (t->detached || t->joining) {
            return kernel_error(EINVAL);
        }
        // Claims the join while the lock is held. The flag is not cleared afterwards, so a second
        // join gets EINVAL, even after the first has finished.
        t->joining = 1;
    }
    // Waits without the lock, because the ending thread needs it to count its exit; holding it
    // here would deadlock. `t` stays valid since records are not freed.
    if (const int error = pthread_join(t->host, nullptr)) {
        std::fprintf(stderr, "STOP: host pthread_join failed: %d\n", error);
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
    // Read only after the host join, when the thread has finished writing its result.
    if (result) {
        *result = t->result;
    }
    std::lock_guard guard(lock);
    ++joined_count;
    return 0;
}

int32_t thread_detach(guest_thread* thread) {
    return with_thread(thread, [](guest_thread* t) {
        // A thread being joined is not detached under its joiner.
        if (t->detached || t->joining) {
            return kernel_error(EINVAL);
        }
        t->detached = 1;
        // For a host-owned thread only the flag changes; its host thread is left to whoever
        // created it.
        if (!t->host_owned) {
            pthread_detach(t->host);
        }
        return 0;
    });
}

void thread_exit(uint64_t value) {
    guest_thread* self = runtime_thread_current();
    if (self->host_owned) {
        stop("STOP: pthread_exit on host-owned/main thread\n", exit_code_runtime_refusal);
    }
    // Must be stored before the jump, because the path that host_start resumes on does not set a
    // result.
    self->result = value;
    runtime_fault_recover = nullptr;  // its frames are being left
    // Lands in host_start on this same thread, which then runs the exit hook and ends normally.
    orvex_longjmp(exit_point(self), 1);
}

int32_t thread_yield() {
    compat_sleep_ns(0);
    return 0;
}

int32_t thread_get_prio(guest_thread* thread, int32_t* priority) {
    return with_thread(thread, [priority](guest_thread* t) {
        if (!priority) {
            return kernel_error(EINVAL);
        }
        *priority = load_relaxed(t->attr.priority);
        return 0;
    });
}

int32_t thread_set_prio(guest_thread* thread, int32_t priority) {
    return with_thread(thread, [priority](guest_thread* t) {
        // Changes the record only, not the host's scheduling. The atomic store pairs with
        // runtime_thread_current_priority, which reads without the lock.
        store_relaxed(t->attr.priority, priority);
        return 0;
    });
}

int32_t thread_set_affinity(guest_thread* thread, uint64_t mask) {
    return with_thread(thread, [mask](guest_thread* t) {
        store_relaxed(t->attr.affinity, mask);
        return 0;
    });
}

int32_t thread_get_affinity(guest_thread* thread, uint64_t* mask) {
    return with_thread(thread, [mask](guest_thread* t) {
        if (!mask) {
            return kernel_error(EINVAL);
        }
        *mask = load_relaxed(t->attr.affinity);
        return 0;
    });
}

int32_t thread_rename(guest_thread* thread, const char* name) {
    return with_thread(thread, [name](guest_thread* t) {
        if (!name) {
            return kernel_error(EINVAL);
        }
        copy_name(t, name);
        // The host call takes no thread and so serves only the caller. A thread renamed before it
        // starts picks up the new name in host_start.
        if (t == current) {
            host_thread_set_name(t->name);
        }
        return 0;
    });
}

int32_t thread_equal(guest_thread* a, guest_thread* b) {
    // Compares the handles alone without looking them up, so two equal invalid handles also count
    // as equal.
    return a == b ? 1 : 0;
}

int32_t posix_attr_init(guest_thread_attr** handle) {
    return bare(attr_init(handle));
}

int32_t posix_attr_destroy(guest_thread_attr** handle) {
    return bare(attr_destroy(handle));
}

int32_t posix_attr_set_detach(guest_thread_attr** handle, uint32_t state) {
    return bare(attr_set_detach(handle, state));
}

int32_t posix_attr_set_stack(guest_thread_attr** handle, uint64_t size) {
    return bare(attr_set_stack(handle, size));
}

int32_t posix_attr_set_param(guest_thread_attr** handle, const int32_t* param) {
    return bare(attr_set_param(handle, param));
}

int32_t posix_create(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument) {
    // This call has no name parameter, so its threads all get the same fixed name.
    return bare(thread_create(result, attr, entry, argument, "posix"));
}

int32_t posix_create_name(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument,
                          const char* name) {
    return bare(thread_create(result, attr, entry, argument, name));
}

int32_t posix_join(guest_thread* thread, uint64_t* result) {
    return bare(thread_join(thread, result));
}

// ---- resolver and report --------------------------------------------------------------------------

namespace {

#define EXPORT(key, function) {key, reinterpret_cast<void*>(&function)}
// One function may stand under several keys. thread_exit serves both flavours directly because it
// returns no error code to convert.
const runtime_export exports[] = {
    EXPORT("aI+OeCz8xrQ#libkernel", thread_self),
    EXPORT("EotR8a3ASf4#libkernel", thread_self),
    EXPORT("9BcDykPmo1I#libkernel", guest_error),
    EXPORT("nsYoNRywwNg#libkernel", attr_init),
    EXPORT("62KCwEMmzcM#libkernel", attr_destroy),
    EXPORT("x1X76arYMxU#libkernel", attr_get),
    EXPORT("8+s5BzZjxSg#libkernel", attr_affinity),
    EXPORT("UTXzJbWhhTE#libkernel", attr_set_stack),
    EXPORT("-Wreprtu0Qs#libkernel", attr_set_detach),
    EXPORT("4+h9EzwKF4I#libkernel", attr_set_policy),
    EXPORT("DzES9hQF4f4#libkernel", attr_set_param),
    EXPORT("3qxgM4ezETA#libkernel", attr_set_affinity),
    EXPORT("eXbUSpEaTsA#libkernel", attr_set_inherit),
    EXPORT("JaRMy+QcpeU#libkernel", attr_get_detach),
    EXPORT("-fA+7ZlGDQs#libkernel", attr_get_stack),
    EXPORT("FXPWHNk8Of0#libkernel", attr_get_param),
    EXPORT("El+cQ20DynU#libkernel", attr_set_guard),
    EXPORT("6UgtwV+0zb4#libkernel", thread_create),
    EXPORT("onNY9Byn-W8#libkernel", thread_join),
    EXPORT("4qGrR6eoP9Y#libkernel", thread_detach),
    EXPORT("3kg7rT0NQIs#libkernel", thread_exit),
    EXPORT("T72hz6ffq08#libkernel", thread_yield),
    EXPORT("1tKyG7RlMJo#libkernel", thread_get_prio),
    EXPORT("W0Hpm2X0uPE#libkernel", thread_set_prio),
    EXPORT("bt3CTBKmGyI#libkernel", thread_set_affinity),
    EXPORT("rcrVFJsQWRY#libkernel", thread_get_affinity),
    EXPORT("GBUY7ywdULE#libkernel", thread_rename),
    EXPORT("3PtV6p3QNX4#libkernel", thread_equal),
    EXPORT("wtkt-teR1so#libkernel", posix_attr_init),
    EXPORT("zHchY8ft5pk#libkernel", posix_attr_destroy),
    EXPORT("E+tyo3lp5Lw#libkernel", posix_attr_set_detach),
    EXPORT("2Q0z6rnBrTE#libkernel", posix_attr_set_stack),
    EXPORT("euKRgm0Vn2M#libkernel", posix_attr_set_param),
    EXPORT("OxhIB8LB-PQ#libkernel", posix_create),
    EXPORT("Jmi+9w9u0E4#libkernel", posix_create_name),
    EXPORT("h9CcP3J0oVM#libkernel", posix_join),
    EXPORT("FJrT5LuUBAU#libkernel", thread_exit),
};
#undef EXPORT

} // namespace

// Matches the whole key, including the part after '#', and case matters. `key` must not be null.
void* runtime_thread_resolve(const char* key) {
    for (const runtime_export& e : exports) {
        if (std::strcmp(e.name, key) == 0) {
            return e.function;
        }
    }
    return nullptr;
}

void runtime_thread_report() {
    // `created` leaves out attached host threads, so created minus exited is the number of guest
    // threads that have not finished. `joined` counts completed joins only.
    std::lock_guard guard(lock);
    std::printf("Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n", created, exited, joined_count);
}
