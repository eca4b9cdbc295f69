// Import binding: the lookups every unit's resolver uses, the binding of the boot file's
// relocations, and the trap of imports that nothing implements.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a unit's `exports` table: console function name and host function.
struct runtime_export {
    const char* name;
    void* function;
};

// One row of the console import name table.
struct import_name_row {
    const char* key;
    const char* name;
};

extern const import_name_row import_names[];
extern const size_t import_name_count;

// The host object bound to an import key, or null (nothing implements it, or capabilities bit 0 is
// clear). `is_data` for data imports.
void* runtime_resolve(const char* key, bool is_data);

// The key's console name looked up in `exports`: the unit resolvers' common lookup.
void* runtime_lookup(const runtime_export* exports, size_t count, const char* key);

// The console name of a key, or null.
const char* runtime_symbol(const char* key);

// The console name of a key for messages, with the "#libScePosix" rule.
const char* runtime_import_name(const char* key);

// Writes the trampolines and the data-import pages and applies every relocation in file order
// (start-up step 9). With `check_imports` lists the missing imports and ends the process.
void runtime_imports_bind(bool check_imports);

// The trampoline area (execute+read from step 8 on).
void runtime_imports_trampolines(void** address, uint64_t* size);

// Where trampoline `index` jumps: reports the first unsupported import and exits with code 20.
[[noreturn]] void runtime_imports_unresolved(uint32_t index, uint64_t first_argument);

// "#libScePosix" keys are looked up as "#libkernel": writes the key to use into `buffer` (128 bytes)
// and returns it, or returns `key` unchanged.
const char* runtime_import_key(const char* key, char* buffer);
