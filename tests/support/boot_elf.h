// Turns a guest program, linked as a static position-independent ELF executable, into a boot image.
//
// Loadable segments become the memory image and its segments (starts rounded down to whole pages);
// R_X86_64_RELATIVE relocations become image-relative relocations (kind 0). Imports are declared
// by the guest through tests/guests/include/orvex_guest.h as 128-byte records:
//   ".orvex_imports"      {u64 slot; char key[120]}                 a function import (kind 1)
//   ".orvex_data_imports" {u64 slot; char key[120]}                 a data import (kind 2)
//   ".orvex_native"       {u64 impl; u64 kind; char key[112]}       a native binding of the key to
//                                                                   the guest's own implementation
// Each slot receives one relocation of its kind; the import list holds every key once, in the
// order of first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/boot_writer.h"

namespace orvex::test {

struct ElfBootOptions {
    int version = 5;
    uint64_t capabilities = 1;
    std::string entry_symbol;                          // empty: the ELF entry point
    std::string module_init_symbol = "orvex_module_init";  // versions 3 and later
    std::string procparam_symbol = "orvex_procparam";      // versions 3 and later
    uint64_t module_tls_id = 0;                        // version 5: the module's TLS id (0 none)
};

// False with a reason in `error` when the file is not a guest program this writer understands.
bool ElfToBoot(const std::vector<uint8_t>& elf, const ElfBootOptions& options, BootImage* out,
               std::string* error);

} // namespace orvex::test
