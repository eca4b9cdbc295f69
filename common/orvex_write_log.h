// A diagnostic for guest-memory corruption. With ORVEX_WRITE_LOG set, the writes the GPU side makes
// into guest memory are recorded in a lock-free ring (2^20 records), and writes carrying the value
// 0x5300000000 again in a small one; a fatal fault's report then shows the writes around the
// faulting registers. With the log off a recording call costs one test of a cached integer.
#pragma once

#include "common/types.h"

namespace OrvexWriteLog {

// Who wrote. Values above EosDecoded print as "?".
enum class Source : s32 {
    Backing = 0,          // through the runtime's own view of guest memory
    WriteData = 1,        // a WRITE_DATA packet
    Fence = 2,            // end-of-shader and end-of-pipe fence and label writes
    EopDecoded = 3,       // an end-of-pipe event as decoded
    WriteDataDecoded = 4, // a WRITE_DATA packet as decoded
    EosDecoded = 5,       // an end-of-shader event as decoded
};

struct Entry {
    u64 address;
    u64 length;
    u64 first;  // the first min(length, 8) bytes written, little-endian, zero-padded; in pattern
                // records the pattern itself
    u64 tsc;    // the processor's time-stamp counter
    s32 source;
    u32 thread_id;  // the writer's host thread id
};
static_assert(sizeof(Entry) == 40);

inline constexpr u64 RingSize = u64{1} << 20;
inline constexpr u64 HitsSize = 256;
inline constexpr u64 Pattern = 0x5300000000;

// ORVEX_WRITE_LOG as a decimal number, read once; 0 when unset. 1 records writes, 2 decoded intents,
// other values record nothing, and every non-zero value enables the report.
int Mode();
// Mode 1.
bool Enabled();

// Records in mode 1.
void Note(u64 address, const void* data, u64 length, Source source);
// Records in mode 2.
void NoteIntent(u64 address, const void* data, u64 length, Source source);
// Records whatever the mode.
void Record(u64 address, const void* data, u64 length, Source source);

// The report of a fatal fault on stderr, when the mode is non-zero; `fault` is the host::Fault.
// Safe inside the fault handler: it neither allocates nor reads memory that may not be readable.
void Dump(void* fault);

// Records written so far, and the record numbered `n` (slot n mod the ring's size).
u64 Head();
Entry At(u64 n);
// Pattern records written so far, and pattern record `n`.
u64 HitsHead();
Entry HitAt(u64 n);

} // namespace OrvexWriteLog
