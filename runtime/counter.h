// Statistics counters that guest threads bump without sharing a cache line or taking a lock: each
// thread adds to a block of slots of its own, and a counter's total is the sum over every block.
// Only a block's owner writes it, so no count is ever lost; a total read while threads count is the
// sum at some moment during the read.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint32_t runtime_counter_capacity = 64;

// One counter: its slot in every thread's block. Made once, at static initialisation.
struct runtime_counter {
    uint32_t slot;
};

struct alignas(64) runtime_counter_block {
    std::atomic<uint64_t> slots[runtime_counter_capacity];
    runtime_counter_block* next;       // every block ever made
    runtime_counter_block* next_free;  // blocks whose thread has ended, for the next new thread
};

extern thread_local constinit runtime_counter_block* runtime_counter_own;

// The calling thread's block, taken on its first count and given back when the thread ends.
runtime_counter_block* runtime_counter_attach();

// A thread's first count: takes its block, then counts.
void runtime_counter_add_first(runtime_counter counter, uint64_t amount);

// A new counter at 0; the process stops when more than `runtime_counter_capacity` are made.
runtime_counter runtime_counter_new();

inline void runtime_counter_add(runtime_counter counter, uint64_t amount = 1) {
    runtime_counter_block* block = runtime_counter_own;
    if (!block) [[unlikely]] {
        // Out of line, so that a caller keeps nothing across a call on its counting path.
        runtime_counter_add_first(counter, amount);
        return;
    }
    std::atomic<uint64_t>& slot = block->slots[counter.slot];
    slot.store(slot.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

uint64_t runtime_counter_total(runtime_counter counter);
