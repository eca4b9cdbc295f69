// What the GPU side (command processor, caches, renderer, shader recompiler, GPU-side libraries and
// overlay) uses of the runtime core, and the only runtime header it includes. Each service is
// declared here once: the runtime unit that provides it includes this header instead of repeating
// the declaration, so the two cannot drift apart. Plain functions and values with C linkage; no
// record of the runtime's own tables shows through.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The console range: guest memory lies in [CONSOLE_RANGE_START, CONSOLE_RANGE_END), at the same
// addresses in this process, so a mapped guest address is a valid host pointer to its bytes.
inline constexpr uint64_t CONSOLE_RANGE_START = 0x10'0000'0000ull;
inline constexpr uint64_t CONSOLE_RANGE_END = 0xFC'0000'0000ull;

// Layout (little-endian): rbx, rbp, rdi, rsi at 0..24; r12..r15 at 32..56; the caller's stack pointer
// after the return at 64; the return address at 72; xmm6..xmm15 at 80..239; MXCSR (u32) at 240; the
// x87 control word (u16) at 244.
struct OrvexJumpBuffer {
    uint64_t words[31];
};
static_assert(sizeof(OrvexJumpBuffer) == 248);

inline constexpr size_t sha256_digest_size = 32;

extern "C" {

// ---- Guest memory ---------------------------------------------------------------------------------

using runtime_memory_hook = void (*)(uint64_t address, uint64_t length);

// Reserves the console range once, with no access; later calls do nothing. Stops the process (exit
// code 21) when the range cannot be reserved.
void runtime_memory_reserve();

// Read-write (flags: 1 read, 2 write, 4 execute) memory below the console range for loader data,
// `size` rounded up to 16 KiB; consecutive allocations are at least 64 KiB apart. NULL when the low
// range is used up.
void* runtime_low_map(uint64_t size, int flags);

// Installs the GPU side's hooks; every existing mapping is announced through the map hook before this
// returns. Hooks run on the thread that changed the tables, never with the memory lock held by it.
void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate);

// Writes guest memory bypassing guest protection. 1 when every byte was written, 0 when the range
// runs into a gap or a reserved area, and then nothing was written.
int runtime_memory_write_backing(uint64_t address, const void* source, uint64_t length);

// Reads guest memory bypassing guest and tracking protection, so it never faults; gaps and
// reserved areas read as zeros.
void runtime_memory_read_backing(uint64_t address, void* destination, uint64_t length);

// How many bytes from `address` are mapped, at most `length`.
uint64_t runtime_memory_clamp(uint64_t address, uint64_t length);

// Host protection of mapped guest memory reduced for write (and read) tracking. 0, or -1 when the
// host refused a change (protections made before the refusal stay).
int runtime_memory_gpu_protect(uint64_t address, uint64_t length, int allow_read, int allow_write);

// 1 when every byte of the range is mapped with a protection that lets the host write it (`write`
// non-zero) or read it, as the guest mapped it, before any reduction for GPU tracking; else 0.
int runtime_memory_allows(uint64_t address, uint64_t length, int write);

// Switches for fast paths, from the toggle file (bit n switches fast path n off); read at every use,
// never cached. Bit 0 turns the region cache off.
extern std::atomic<uint64_t> runtime_disabled_optimizations;

// ---- Fault recovery -------------------------------------------------------------------------------

// Saves the calling point and returns 0; returns again, with the value given to orvex_longjmp, when a
// thread jumps back.
__attribute__((returns_twice)) int orvex_setjmp(OrvexJumpBuffer* buffer);

// Restores the saved registers, MXCSR and the x87 control word, and resumes at the saved point, whose
// orvex_setjmp then returns `value` (1 when `value` is 0). The function that saved the point must
// still be active.
[[noreturn]] void orvex_longjmp(OrvexJumpBuffer* buffer, int value);

// The calling thread's recovery point for faults on guest memory, null when it has none. Set by the
// thread around accesses that may fault; cleared by the fault handler when it resumes there.
extern thread_local constinit OrvexJumpBuffer* runtime_fault_recover;

// ---- Threads, clocks and pausing ------------------------------------------------------------------

// Attaches the calling thread if needed and names its record (null: "host"), cut to 31 characters.
void runtime_thread_attach_host(const char* name);

// The calling thread's recorded priority.
int32_t runtime_thread_current_priority();

// The calling thread's guest errno.
int* runtime_errno();

// Microseconds since the process started, paused time excluded.
uint64_t runtime_process_time_us();
// Nanoseconds since the process started, paused time excluded.
uint64_t runtime_process_time_counter();
uint64_t runtime_read_tsc();
// Both counters count nanoseconds.
uint64_t runtime_tsc_frequency();

// 0 at once when not paused; otherwise waits until the pause ends and returns 1.
int runtime_pause_gate();

// ---- Files and the process ------------------------------------------------------------------------

// Writes the host path of `guest_path` into `out`: 0, or a host errno value (ENOENT for an empty path
// or one no mount covers, EACCES for ".." components, ENAMETOOLONG when it does not fit).
int runtime_file_translate(const char* guest_path, char* out, size_t out_size);

// Relaunches the program through the command in ORVEX_RESTART_COMMAND and ends this process with 0;
// exits with 1 when the variable is missing or the command cannot be started.
[[noreturn]] void runtime_restart();

// Every unit's statistics, then the report hook.
void runtime_report();

// ---- Ending at the user's request -----------------------------------------------------------------

// Winds the game down before the process ends because its user asked (the window closed, or the
// quit SDL makes of SIGINT and SIGTERM): a game that is showing frames finishes the frame it is in,
// and then the file writes and save-data mounts for writing under way finish, while new ones wait
// for good. Each wait is bounded (5 s); 1 when everything settled, 0 when time ran out. Once it
// has begun, the threads it stopped stay stopped: the caller ends the process.
int runtime_exit_settle();

// Called before each frame flip: during a settle the flipping thread stops here for good, its
// frame finished.
void runtime_exit_frame_gate();

// ---- Hashing --------------------------------------------------------------------------------------

// The HMAC-SHA-256 tag of `data` under `key` (any length; keys longer than a block are hashed).
void hmac_sha256(const void* key, size_t key_size, const void* data, size_t size,
                 uint8_t tag[sha256_digest_size]);

}  // extern "C"
