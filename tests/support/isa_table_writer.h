// Writes instruction-rewrite tables ("ORVEXI01"), valid or deliberately malformed, and finds the
// rewritable sites of a boot image with a disassembler, as the outside preparation tool does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/isa_emulate.h"

namespace orvex::test {

struct IsaTable {
    std::string magic = "ORVEXI01";
    uint64_t image_size = 0;
    uint8_t digest[32] = {};
    uint32_t reserved = 0;
    std::vector<isa_site_record> sites;
    std::optional<uint32_t> site_count;  // written instead of the real count
    std::string trailing;                // bytes after the records
};

// How the scanner chooses the form of a four-byte site.
enum class IsaFourByteForm {
    relocate_when_safe,  // relocate unless the next instruction is position-dependent, then breakpoint
    relocate_always,     // relocate whenever a next instruction exists (the runtime must refuse some)
    breakpoint,
};

// The table of `image` with its size and digest, and no sites.
IsaTable IsaTableFor(const std::vector<uint8_t>& image);

// Every MOVBE, LZCNT, TZCNT, BMI1 and F16C instruction in the executable ranges, in image order.
std::vector<isa_site_record> ScanIsaSites(const std::vector<uint8_t>& image,
                                          const std::vector<std::pair<uint64_t, uint64_t>>& code_ranges,
                                          IsaFourByteForm four_byte_form);

// Sets the register fields a site's kind and operands do not use (and the memory fields of a site
// without a memory operand) to `value`, as another table writer may leave them; the scale stays valid.
void FillUnusedIsaFields(std::vector<isa_site_record>& sites, uint8_t value);

std::string SerializeIsaTable(const IsaTable& table);
bool WriteIsaTable(const std::string& path, const IsaTable& table);

// The memory image and executable segments (offset, size) of a boot file; false when it does not read.
bool ReadBootImage(const std::string& path, std::vector<uint8_t>* image,
                   std::vector<std::pair<uint64_t, uint64_t>>* code_ranges);

} // namespace orvex::test
