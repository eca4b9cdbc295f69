// The kernel unit: thread-specific keys and their destructors, one-time initialisation, fixed
// answers, process exit and debug stops, signals and masks, resource usage and sysctl, the guest
// errno conversion, and the import table of the kernel's small calls (clocks and sleeps included).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int guest_key_count = 256;  // keys 1 to 255; 0 is never handed out

// ---- Host side ------------------------------------------------------------------------------------

// The guest errno for a host errno value (the console's BSD numbering; unknown values give EIO).
int runtime_guest_errno(int host_errno);

// Runs the calling thread's key destructors: passes over keys 1 to 255 while a pass ran one, at most
// four passes. Called when a guest thread ends.
void runtime_thread_keys_cleanup();

// Host function for a console import name, or null.
void* runtime_kernel_resolve(const char* key);

// ---- Guest-callable, in the order of the exports table ---------------------------------------------

int32_t is_neo_mode();
int32_t get_pagesize();
int32_t get_pid();
int32_t yield();
[[noreturn]] void hard_exit(int status);
[[noreturn]] void raise_exception(uint32_t code, uint64_t argument);
int32_t print_backtrace();
int32_t get_argc();
const char* const* get_argv();
int32_t stop_unload_module(int32_t handle);
int32_t module_info_from_addr(uint64_t address, int32_t flags, void* info);
int32_t kernel_mlock();
int32_t elf_phdr_match_addr();
int32_t is_signal_return();
void pthread_cxa_finalize();
[[noreturn]] void unwind_resume();
void* guest_signal(int32_t signal, void* handler);
int guest_sigprocmask(int32_t how, const uint32_t* set, uint32_t* old_set);
int guest_sigfillset(uint32_t* set);
int guest_sigemptyset(uint32_t* set);
int guest_getrusage(int32_t who, void* usage);
int guest_sysctl(const int32_t* name, uint32_t name_length, void* old, size_t* old_length, const void* new_value,
                 size_t new_length);
int32_t thread_once(uint32_t* once, void (*function)());
int posix_once(uint32_t* once, void (*function)());
int32_t key_create(int32_t* key, void (*destructor)(void*));
int32_t key_delete(int32_t key);
int32_t key_set(int32_t key, const void* value);
void* key_get(int32_t key);
int posix_key_create(int32_t* key, void (*destructor)(void*));
int posix_key_delete(int32_t key);
int posix_key_set(int32_t key, const void* value);
