/*
 * Note and NoteIntent compare the cached mode and hand matching writes to Record. Record stamps an
 * entry, claims the next number from an atomic counter and stores it at that number modulo the
 * ring size, so the oldest records are overwritten. Short writes are also scanned for the pattern,
 * and hits go to a second, static ring. Dump reads the faulting registers, then prints the pattern
 * hits and selected records of the main ring.
 */
#include "common/orvex_write_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <x86intrin.h>

#include "host/fault.h"

namespace OrvexWriteLog {

namespace {

// The ring is 40 MiB: it is taken (as untouched zero pages) only when the log is on, or when a
// record is made directly.
std::atomic<Entry*> ring{nullptr};
std::atomic<u64> head{0};
Entry hits[HitsSize];
std::atomic<u64> hits_head{0};

thread_local constinit u32 cached_thread_id = 0;  // 0 until the first record of the thread

Entry* Ring() {
    Entry* entries = ring.load(std::memory_order_acquire);
    if (entries != nullptr) {
        return entries;
    }
    auto* fresh = static_cast<Entry*>(std::calloc(RingSize, sizeof(Entry)));
    if (fresh == nullptr) {
        return nullptr;
    }
    // Threads may race here, and one pointer must win, or records would be split between two
    // rings. On failure the exchange loads the winner's pointer into `entries`.
    if (!ring.compare_exchange_strong(entries, fresh, std::memory_order_acq_rel)) {
        std::free(fresh);  // another thread was first
        return entries;
    }
    return fresh;
}

u32 ThreadId() {
    if (cached_thread_id == 0) {
        cached_thread_id = static_cast<u32>(host_thread_id());
    }
    return cached_thread_id;
}

// Every 8-aligned word of a short write whose bytes equal the pattern.
void RecordPatternHits(u64 address, const u8* bytes, u64 length, const Entry& entry) {
    // Rounds up to the first aligned word: a 16-byte write at 0x1003 checks only 0x1008, since the
    // word at 0x1010 would end past 0x1013. The test against `address` stops the loop when the
    // rounding wraps to 0 at the top of the address space.
    for (u64 word = (address + 7) & ~u64{7}; word >= address && word + 8 <= address + length; word += 8) {
        u64 value;
        std::memcpy(&value, bytes + (word - address), sizeof value);
        if (value == Pattern) {
            hits[hits_head.fetch_add(1, std::memory_order_relaxed) % HitsSize] = {
                word, length, Pattern, entry.tsc, entry.source, entry.thread_id};
        }
    }
}

// ---- the report ----------------------------------------------------------------------------------

constexpr int kRegisterCount = 8;
// rax must stay first, because Dump takes registers[0] as the centre of the block.
constexpr struct {
    const char* name;
    int index;
} kRegisters[kRegisterCount] = {
    {"rax", fault_rax}, {"rbx", fault_rbx}, {"rcx", fault_rcx}, {"rdx", fault_rdx},
    {"rsi", fault_rsi}, {"rdi", fault_rdi}, {"r14", fault_r14}, {"r15", fault_r15},
};

// The block around rax whose words are printed and whose writers are listed.
constexpr u64 kBlockBefore = 48;
constexpr u64 kBlockAfter = 96;
constexpr u64 kNearDistance = 4096;
constexpr double kTicksPerSecond = 3e9;

// Formats into a buffer on the stack and writes it with one system call: stdio's locks may be held
// by the thread that faulted.
[[gnu::format(printf, 1, 2)]] void Print(const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0) {
        // vsnprintf returns the length the whole text needed, so a cut line is clamped to the 255
        // characters present in the buffer.
        const ssize_t ignored = write(STDERR_FILENO, line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
        static_cast<void>(ignored);
    }
}

const char* SourceName(s32 source) {
    static constexpr const char* kNames[] = {"backing",       "WriteData",           "fence",
                                             "EOP (decoded)", "WriteData (decoded)", "EOS (decoded)"};
    return source >= 0 && source <= static_cast<s32>(Source::EosDecoded) ? kNames[source] : "?";
}

void PrintEntry(const char* label, const Entry& entry, u64 now) {
    // The signed difference lets a record stamped after `now` by a running thread print as
    // slightly negative instead of huge. Seconds assume 3e9 ticks each: 1,500,000,000 ticks print
    // as 0.500.
    const double seconds = static_cast<double>(static_cast<s64>(now - entry.tsc)) / kTicksPerSecond;
    Print("Write log: %s %s %#llx +%llu first %#llx tid %u, %.3f s before the fault\n", label,
          SourceName(entry.source), static_cast<unsigned long long>(entry.address),
          static_cast<unsigned long long>(entry.length), static_cast<unsigned long long>(entry.first),
          entry.thread_id, seconds);
}

// Walks the held records from the newest and prints those `match` accepts, at most `limit`.
template <typename Match>
void PrintNewest(const Entry* entries, u64 count, const char* label, int limit, u64 now, Match&& match) {
    int printed = 0;
    const u64 held = std::min(count, RingSize);
    for (u64 k = 0; k < held && printed < limit; ++k) {
        // With count 1048578 the newest record, 1048577, is in slot 1, then come slot 0 and slot
        // 1048575. k stays below `held`, and so below count, which keeps the subtraction from
        // going under zero.
        const Entry& entry = entries[(count - 1 - k) % RingSize];
        if (match(entry)) {
            PrintEntry(label, entry, now);
            ++printed;
        }
    }
}

bool Near(u64 reg, const Entry& entry) {
    const __int128 start = static_cast<__int128>(entry.address);
    // 128-bit arithmetic keeps the window from wrapping: for a write at 0x800 it starts at -0x800,
    // so a register holding 0 still counts as near.
    return start - kNearDistance < reg && reg < start + entry.length + kNearDistance;
}

} // namespace

int Mode() {
    static const int mode = [] {
        const char* value = std::getenv("ORVEX_WRITE_LOG");
        const int parsed = value != nullptr ? std::atoi(value) : 0;
        if (parsed != 0) {
            Ring();  // now, so that no recording call has to allocate
        }
        return parsed;
    }();
    return mode;
}

bool Enabled() {
    return Mode() == 1;
}

void Note(u64 address, const void* data, u64 length, Source source) {
    if (Mode() == 1) [[unlikely]] {
        Record(address, data, length, source);
    }
}

void NoteIntent(u64 address, const void* data, u64 length, Source source) {
    if (Mode() == 2) [[unlikely]] {
        Record(address, data, length, source);
    }
}

void Record(u64 address, const void* data, u64 length, Source source) {
    Entry entry{address, length, 0, __rdtsc(), static_cast<s32>(source), ThreadId()};
    std::memcpy(&entry.first, data, std::min<u64>(length, 8));
    // The number is claimed before the ring is known to exist, so the total also counts records
    // dropped because the allocation failed.
    const u64 n = head.fetch_add(1, std::memory_order_relaxed);
    if (Entry* entries = Ring()) {
        entries[n % RingSize] = entry;
    }
    // Bounds the scan to eight words; in a longer write the pattern is not looked for.
    if (length <= 64) {
        RecordPatternHits(address, static_cast<const u8*>(data), length, entry);
    }
}

void Dump(void* fault) {
    if (Mode() == 0) {
        return;
    }
    const auto* record = static_cast<const host::Fault*>(fault);
    u64 registers[kRegisterCount];
    for (int i = 0; i < kRegisterCount; ++i) {
        registers[i] = host_fault_register(record, kRegisters[i].index);
        Print("Write log: %s=%#llx\n", kRegisters[i].name, static_cast<unsigned long long>(registers[i]));
    }
    const u64 now = __rdtsc();
    const u64 hit_count = hits_head.load(std::memory_order_relaxed);
    // Oldest first, unlike PrintNewest: 300 hits print numbers 44 to 299.
    for (u64 n = hit_count - std::min(hit_count, HitsSize); n < hit_count; ++n) {
        PrintEntry("pattern", hits[n % HitsSize], now);
    }

    const u64 rax = registers[0];
    for (u64 offset = 0; offset < kBlockBefore + kBlockAfter; offset += 8) {
        const u64 address = rax - kBlockBefore + offset;
        u64 value;
        if (host_fault_read_memory(address, &value, sizeof value)) {
            Print("Write log: [%#llx] = %#llx\n", static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(value));
        }
    }

    const u64 count = head.load(std::memory_order_relaxed);
    // Loads the pointer instead of calling Ring, which could allocate inside the fault handler;
    // without a ring the three listings are skipped.
    if (const Entry* entries = ring.load(std::memory_order_acquire)) {
        const __int128 block_start = static_cast<__int128>(rax) - kBlockBefore;
        const __int128 block_end = static_cast<__int128>(rax) + kBlockAfter;
        // Half-open overlap: with rax 0x1000 the block is [0xfd0, 0x1060), so 8 bytes written at
        // 0xfc8 miss it and 16 bytes hit.
        PrintNewest(entries, count, "in block", 200, now, [&](const Entry& entry) {
            return entry.length > 0 && entry.address < block_end &&
                   static_cast<__int128>(entry.address) + entry.length > block_start;
        });
        PrintNewest(entries, count, "value 0x53", 40, now, [](const Entry& entry) {
            return static_cast<u32>(entry.first) == 0x53 || static_cast<u32>(entry.first >> 32) == 0x53;
        });
        PrintNewest(entries, count, "near", 64, now, [&](const Entry& entry) {
            return std::any_of(registers, registers + kRegisterCount, [&](u64 reg) { return Near(reg, entry); });
        });
    }
    Print("Write log: %llu writes logged\n", static_cast<unsigned long long>(count));
}

u64 Head() {
    return head.load(std::memory_order_relaxed);
}

// Gives a zeroed entry while no ring exists. Only the last RingSize numbers below Head are still
// held; an older n returns the newer record that took its slot.
Entry At(u64 n) {
    const Entry* entries = ring.load(std::memory_order_acquire);
    return entries != nullptr ? entries[n % RingSize] : Entry{};
}

u64 HitsHead() {
    return hits_head.load(std::memory_order_relaxed);
}

Entry HitAt(u64 n) {
    return hits[n % HitsSize];
}

} // namespace OrvexWriteLog
