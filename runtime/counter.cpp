// Per-thread blocks of counter slots. A block outlives its thread: a thread that ends hands its
// block, counts and all, to the next thread that starts counting, so totals never drop.
#include "runtime/counter.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>

#include "runtime/startup.h"

thread_local constinit runtime_counter_block* runtime_counter_own = nullptr;

namespace {

// Zero before dynamic initialisers run, so counters made during other units' static initialisation
// still get distinct slots.
std::atomic<uint32_t> slots_taken;
pthread_mutex_t blocks_lock = PTHREAD_MUTEX_INITIALIZER;
runtime_counter_block* blocks;      // under `blocks_lock`
runtime_counter_block* free_blocks;  // under `blocks_lock`
pthread_key_t owner_key;
pthread_once_t owner_key_once = PTHREAD_ONCE_INIT;

[[noreturn]] void stop(const char* line) {
    std::fputs(line, stderr);
    // _Exit does not promise to flush stdio, so buffered output is pushed out first.
    std::fflush(nullptr);
    std::_Exit(exit_code_runtime_refusal);
}

// Runs when a counting thread ends.
void give_back(void* block) {
    auto* own = static_cast<runtime_counter_block*>(block);
    pthread_mutex_lock(&blocks_lock);
    own->next_free = free_blocks;
    free_blocks = own;
    pthread_mutex_unlock(&blocks_lock);
    // If a later thread-exit destructor counts, it attaches again instead of writing to a block
    // that another thread may own by then.
    runtime_counter_own = nullptr;
}

void make_owner_key() {
    if (pthread_key_create(&owner_key, give_back) != 0) {
        stop("STOP: cannot make the counter thread key\n");
    }
}

} // namespace

runtime_counter_block* runtime_counter_attach() {
    pthread_once(&owner_key_once, make_owner_key);
    pthread_mutex_lock(&blocks_lock);
    // A reused block is still linked in `blocks`, so only a fresh one is linked below; linking one
    // twice would break the walk in runtime_counter_total.
    runtime_counter_block* block = free_blocks;
    if (block) {
        free_blocks = block->next_free;
    } else {
        block = new (std::nothrow) runtime_counter_block{};
        if (!block) {
            pthread_mutex_unlock(&blocks_lock);
            stop("STOP: cannot allocate counters\n");
        }
        block->next = blocks;
        blocks = block;
    }
    pthread_mutex_unlock(&blocks_lock);
    // give_back runs at thread end only because this value is non-null.
    pthread_setspecific(owner_key, block);
    runtime_counter_own = block;
    return block;
}

void runtime_counter_add_first(runtime_counter counter, uint64_t amount) {
    runtime_counter_attach();
    runtime_counter_add(counter, amount);
}

runtime_counter runtime_counter_new() {
    // Slots 0 to 63 are valid; the 65th call gets 64 and stops.
    const uint32_t slot = slots_taken.fetch_add(1);
    if (slot >= runtime_counter_capacity) {
        stop("STOP: more counters than counter slots\n");
    }
    return {slot};
}

uint64_t runtime_counter_total(runtime_counter counter) {
    uint64_t total = 0;
    // The lock holds the list still, not the counts: owners go on adding meanwhile.
    pthread_mutex_lock(&blocks_lock);
    for (const runtime_counter_block* block = blocks; block; block = block->next) {
        total += block->slots[counter.slot].load(std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&blocks_lock);
    return total;
}
