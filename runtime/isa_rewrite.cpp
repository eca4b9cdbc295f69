// The rewrite table: reading and checking it, matching it to the image, patching the sites, the
// breakpoint trap, and the execution report.
#include "runtime/isa_rewrite.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <Zydis/Zydis.h>
#include <sys/stat.h>

#include "runtime/cpu.h"

namespace {

constexpr char table_magic[8] = {'O', 'R', 'V', 'E', 'X', 'I', '0', '1'};
constexpr size_t report_sites = 10;
constexpr uint8_t opcode_int3 = 0xCC, opcode_jmp_rel32 = 0xE9, opcode_nop = 0x90;

struct KindInfo {
    const char* name;
    uint32_t set;
};

constexpr KindInfo kinds[] = {
    {"?", 0},
    {"movbe", cpu_set_movbe},
    {"movbe", cpu_set_movbe},
    {"lzcnt", cpu_set_lzcnt},
    {"tzcnt", cpu_set_bmi1},
    {"andn", cpu_set_bmi1},
    {"bextr", cpu_set_bmi1},
    {"blsi", cpu_set_bmi1},
    {"blsmsk", cpu_set_bmi1},
    {"blsr", cpu_set_bmi1},
    {"vcvtph2ps", cpu_set_f16c},
    {"vcvtps2ph", cpu_set_f16c},
};
constexpr uint8_t last_kind = isa_kind_vcvtps2ph;

// F16C sites work on vector registers, which the saved-register record does not hold.
bool uses_vectors(const isa_site_record& site) {
    return site.kind == isa_kind_vcvtph2ps || site.kind == isa_kind_vcvtps2ph;
}

void refuse(const char* reason, const char* path = "") {
    std::fprintf(stderr, "ISA: %s%s\n", reason, path);
}

uint64_t effective_length(const isa_site_record& site) {
    return site.form == isa_form_relocate ? 4u + site.next_length : site.length;
}

bool register_field_valid(uint8_t field) {
    return field <= 15 || field == isa_memory_operand;
}

// Bytes an image-relative operand covers: the operand size, or for F16C the 64 or 128 bits of
// halves (VEX.L of a three-byte VEX prefix).
uint64_t image_operand_width(const isa_site_record& r) {
    if (!uses_vectors(r)) {
        return r.operand_size / 8u;
    }
    for (int i = 0; i + 2 < r.length; ++i) {
        if (r.bytes[i] == 0xC4) {
            return (r.bytes[i + 2] & 4) ? 16 : 8;
        }
    }
    return 16;
}

bool record_valid(const isa_site_record& r, uint64_t image_size) {
    if (r.length < 4 || r.length > 15 || r.kind < 1 || r.kind > last_kind || r.form > isa_form_not_emulable) {
        return false;
    }
    if (r.kind <= isa_kind_blsr && r.operand_size != 16 && r.operand_size != 32 && r.operand_size != 64) {
        return false;
    }
    if (!register_field_valid(r.destination) || !register_field_valid(r.source1) || !register_field_valid(r.source2) ||
        !register_field_valid(r.base) || !register_field_valid(r.index) || r.reserved > 2) {
        return false;
    }
    const bool scale_valid = r.scale == 1 || r.scale == 2 || r.scale == 4 || r.scale == 8 ||
                             (r.scale == 0 && r.index == isa_memory_operand);
    if (!scale_valid || r.next_length > 15) {
        return false;
    }
    if ((r.form == isa_form_jump && r.length < 5) || (r.form == isa_form_relocate && (r.length != 4 || r.next_length == 0)) ||
        (r.form == isa_form_breakpoint && r.length != 4)) {
        return false;
    }
    if (r.offset > image_size || effective_length(r) > image_size - r.offset) {
        return false;
    }
    // An image-relative operand is an offset into the image: the emulator must not reach outside it.
    const uint64_t width = image_operand_width(r);
    return !(r.operand_flags & isa_operand_image_relative) ||
           (r.displacement >= 0 && width <= image_size && static_cast<uint64_t>(r.displacement) <= image_size - width);
}

uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// ---- describing an instruction --------------------------------------------------------------------

ZydisDecoder make_decoder() {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return decoder;
}

uint8_t register_id(ZydisRegister reg) {
    return reg == ZYDIS_REGISTER_NONE ? isa_memory_operand : static_cast<uint8_t>(ZydisRegisterGetId(reg));
}

uint8_t kind_of(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_MOVBE:
        return operands[0].type == ZYDIS_OPERAND_TYPE_MEMORY ? isa_kind_movbe_store : isa_kind_movbe_load;
    case ZYDIS_MNEMONIC_LZCNT: return isa_kind_lzcnt;
    case ZYDIS_MNEMONIC_TZCNT: return isa_kind_tzcnt;
    case ZYDIS_MNEMONIC_ANDN: return isa_kind_andn;
    case ZYDIS_MNEMONIC_BEXTR: return isa_kind_bextr;
    case ZYDIS_MNEMONIC_BLSI: return isa_kind_blsi;
    case ZYDIS_MNEMONIC_BLSMSK: return isa_kind_blsmsk;
    case ZYDIS_MNEMONIC_BLSR: return isa_kind_blsr;
    case ZYDIS_MNEMONIC_VCVTPH2PS: return isa_kind_vcvtph2ps;
    case ZYDIS_MNEMONIC_VCVTPS2PH: return isa_kind_vcvtps2ph;
    default: return 0;
    }
}

// One operand field: a register number, or 255 with the memory operand described in the record.
uint8_t operand_field(isa_site_record& r, const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand& op) {
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) {
        return register_id(op.reg.value);
    }
    if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS) {
        r.form = isa_form_not_emulable;  // the emulator adds no segment base
    }
    if (op.mem.base == ZYDIS_REGISTER_RIP) {
        r.operand_flags = isa_operand_image_relative;
        r.displacement = static_cast<int64_t>(r.offset + instruction.length) + op.mem.disp.value;
    } else {
        r.base = register_id(op.mem.base);
        r.index = register_id(op.mem.index);
        r.scale = r.index == isa_memory_operand ? 0 : op.mem.scale;
        r.displacement = op.mem.disp.value;
    }
    return isa_memory_operand;
}

// Whether the instruction computes an address, or leaves one behind, that depends on where it runs.
bool position_dependent(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    if ((instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) || instruction.meta.category == ZYDIS_CATEGORY_CALL) {
        return true;  // a call pushes its own address as the return address
    }
    for (int i = 0; i < instruction.operand_count; ++i) {
        const ZydisRegister base = operands[i].mem.base;
        if (operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY && (base == ZYDIS_REGISTER_RIP || base == ZYDIS_REGISTER_EIP)) {
            return true;
        }
    }
    return false;
}

bool takes_second_source(uint8_t kind) {
    return kind == isa_kind_andn || kind == isa_kind_bextr;
}

// Whether a record says what its bytes say, in the fields its kind and form read: a table may leave
// the others at any valid value.
bool record_matches_bytes(const isa_site_record& r) {
    isa_site_record decoded;
    if (!isa_describe_site(r.bytes, r.length, r.offset, &decoded)) {
        return false;
    }
    if (decoded.length != r.length || decoded.kind != r.kind || decoded.destination != r.destination ||
        decoded.source1 != r.source1) {
        return false;
    }
    if (r.kind <= isa_kind_blsr && decoded.operand_size != r.operand_size) {
        return false;
    }
    const bool two_sources = takes_second_source(r.kind);
    if (two_sources && decoded.source2 != r.source2) {
        return false;
    }
    const bool memory = decoded.destination == isa_memory_operand || decoded.source1 == isa_memory_operand ||
                        (two_sources && decoded.source2 == isa_memory_operand);
    if (memory) {
        const bool image_relative = decoded.operand_flags & isa_operand_image_relative;
        if (image_relative != static_cast<bool>(r.operand_flags & isa_operand_image_relative) ||
            decoded.displacement != r.displacement) {
            return false;
        }
        if (!image_relative && (decoded.base != r.base || decoded.index != r.index ||
                                (decoded.index != isa_memory_operand && decoded.scale != r.scale))) {
            return false;
        }
    }
    return decoded.form != isa_form_not_emulable || r.form == isa_form_not_emulable;
}

// ---- the stub -----------------------------------------------------------------------------------

struct Code {
    uint8_t bytes[isa_stub_slot_size + 64];
    size_t length = 0;

    void add(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list) {
            bytes[length++] = b;
        }
    }
    void add64(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            bytes[length++] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    void add32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[length++] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
};

// mov [rsp + disp8], reg  or  mov reg, [rsp + disp8]
void move_slot(Code& code, int reg, bool store) {
    code.add({static_cast<uint8_t>(reg >= 8 ? 0x4C : 0x48), static_cast<uint8_t>(store ? 0x89 : 0x8B),
              static_cast<uint8_t>(0x44 | (reg & 7) << 3), 0x24, static_cast<uint8_t>(8 * reg)});
}

bool fits_rel32(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// The stub of one site: saved-register record on the stack below the guest's red zone, counter,
// emulator call, registers and flags back, the relocated instruction, and the jump to `resume`.
// Returns false when the final jump cannot reach `resume`.
bool build_stub(Code& code, const isa_site_record* site, uint64_t* counter, const uint8_t* relocated,
                size_t relocated_length, uint64_t slot, uint64_t resume) {
    code.add({0x48, 0x8D, 0xA4, 0x24, 0x00, 0xFF, 0xFF, 0xFF});  // lea rsp, [rsp - 256]
    for (int reg = 0; reg < 16; ++reg) {
        if (reg != 4) {
            move_slot(code, reg, true);
        }
    }
    code.add({0x48, 0x8D, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00});  // lea rax, [rsp + 256]
    code.add({0x48, 0x89, 0x44, 0x24, 0x20});  // mov [rsp + 32], rax: the entry stack pointer
    code.add({0x9C});                          // pushfq: rsp now points at the record
    code.add({0xFC});                          // cld, as the calling convention wants it
    code.add({0x48, 0xB8});                    // mov rax, counter
    code.add64(reinterpret_cast<uint64_t>(counter));
    code.add({0x48, 0xFF, 0x00});              // inc qword [rax]
    code.add({0x48, 0x89, 0xE5});              // mov rbp, rsp
    code.add({0x48, 0x83, 0xE4, 0xF0});        // and rsp, -16
    code.add({0x48, 0xBF});                    // mov rdi, site record
    code.add64(reinterpret_cast<uint64_t>(site));
    code.add({0x48, 0x89, 0xEE});              // mov rsi, rbp
    code.add({0x48, 0xB8});                    // mov rax, isa_emulate
    code.add64(reinterpret_cast<uint64_t>(&isa_emulate));
    code.add({0xFF, 0xD0});                    // call rax
    code.add({0x48, 0x89, 0xEC});              // mov rsp, rbp
    code.add({0x9D});                          // popfq
    for (int reg = 0; reg < 16; ++reg) {
        if (reg != 4) {
            move_slot(code, reg, false);
        }
    }
    code.add({0x48, 0x8D, 0xA4, 0x24, 0x00, 0x01, 0x00, 0x00});  // lea rsp, [rsp + 256]
    for (size_t i = 0; i < relocated_length; ++i) {
        code.bytes[code.length++] = relocated[i];
    }
    const int64_t back = static_cast<int64_t>(resume - (slot + code.length + 5));
    if (!fits_rel32(back)) {
        return false;
    }
    code.add({opcode_jmp_rel32});
    code.add32(static_cast<uint32_t>(back));
    return true;
}

// Why the instruction after a relocate site cannot run from the stub, or null when it can.
const char* relocation_problem(const isa_site_record& site) {
    const ZydisDecoder decoder = make_decoder();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, site.next_bytes, site.next_length, &instruction, operands)) ||
        instruction.length != site.next_length) {
        return "next instruction does not decode";
    }
    return position_dependent(instruction, operands) ? "next instruction is position-dependent" : nullptr;
}

// Builds site i's stub into its slot and returns true; false (after the message, when `report`)
// when it does not fit.
bool place_stub(isa_table* table, uint32_t i, uint64_t resume, bool relocate, bool report = true) {
    const isa_site_record& site = table->sites[i];
    uint8_t* slot = table->stub_area + static_cast<size_t>(i) * isa_stub_slot_size;
    Code code;
    if (!build_stub(code, &site, &table->counters[i], site.next_bytes, relocate ? site.next_length : 0,
                    reinterpret_cast<uint64_t>(slot), resume)) {
        if (report) {
            std::fprintf(stderr, "ISA: site 0x%llx out of rel32 range\n", static_cast<unsigned long long>(site.offset));
        }
        return false;
    }
    if (code.length > isa_stub_slot_size) {
        if (report) {
            std::fprintf(stderr, "ISA: stub for site 0x%llx exceeds 256 bytes, site skipped\n",
                         static_cast<unsigned long long>(site.offset));
        }
        return false;
    }
    std::memcpy(slot, code.bytes, code.length);
    return true;
}

// Forms 0 and 1: the site jumps to its stub; the rest of its bytes become NOPs.
bool patch_jump(isa_table* table, uint32_t i) {
    const isa_site_record& site = table->sites[i];
    uint8_t* at = table->image + site.offset;
    const uint64_t slot = reinterpret_cast<uint64_t>(table->stub_area) + static_cast<uint64_t>(i) * isa_stub_slot_size;
    const uint64_t length = effective_length(site);
    const int64_t to_stub = static_cast<int64_t>(slot - (reinterpret_cast<uint64_t>(at) + 5));
    if (!fits_rel32(to_stub)) {
        std::fprintf(stderr, "ISA: site 0x%llx out of rel32 range\n", static_cast<unsigned long long>(site.offset));
        return false;
    }
    if (!place_stub(table, i, reinterpret_cast<uint64_t>(at) + length, site.form == isa_form_relocate)) {
        return false;
    }
    at[0] = opcode_jmp_rel32;
    const uint32_t displacement = static_cast<uint32_t>(to_stub);
    std::memcpy(at + 1, &displacement, 4);
    std::memset(at + 5, opcode_nop, length - 5);
    return true;
}

bool site_selected(const isa_site_record& site, uint32_t mask) {
    return site.form != isa_form_not_emulable && site.kind >= 1 && site.kind <= last_kind &&
           (isa_site_set(&site) & mask) != 0;
}

} // namespace

// ---- describing sites ----------------------------------------------------------------------------

bool isa_describe_site(const uint8_t* code, size_t available, uint64_t offset, isa_site_record* record) {
    const ZydisDecoder decoder = make_decoder();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, code, available, &instruction, operands))) {
        return false;
    }
    isa_site_record& r = *record;
    r = isa_site_record{};
    r.kind = kind_of(instruction, operands);
    if (r.kind == 0) {
        return false;
    }
    r.offset = offset;
    r.length = instruction.length;
    r.operand_size = static_cast<uint8_t>(operands[0].size <= 64 ? operands[0].size : 0);
    r.destination = r.source1 = r.source2 = r.base = r.index = isa_memory_operand;
    r.form = instruction.length >= 5 ? isa_form_jump : isa_form_breakpoint;
    r.destination = operand_field(r, instruction, operands[0]);
    r.source1 = operand_field(r, instruction, operands[1]);
    if (takes_second_source(r.kind)) {
        r.source2 = operand_field(r, instruction, operands[2]);
    }
    std::memcpy(r.bytes, code, instruction.length);
    return true;
}

bool isa_position_dependent(const uint8_t* code, size_t available, size_t* length) {
    const ZydisDecoder decoder = make_decoder();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, code, available, &instruction, operands))) {
        *length = 0;
        return true;
    }
    *length = instruction.length;
    return position_dependent(instruction, operands);
}

// ---- the report ----------------------------------------------------------------------------------

// Formatted without allocating: the fatal report writes it from a fault handler.
size_t isa_rewrite_format_report(const isa_table* table, char* text, size_t capacity) {
    size_t length = static_cast<size_t>(std::snprintf(text, capacity, "ISA: most executed sites:\n"));
    if (table == nullptr) {
        return length;
    }
    uint32_t top[report_sites];
    size_t count = 0;
    auto busier = [table](uint32_t a, uint32_t b) {
        return table->counters[a] != table->counters[b] ? table->counters[a] > table->counters[b]
                                                        : table->sites[a].offset < table->sites[b].offset;
    };
    for (uint32_t i = 0; i < table->site_count; ++i) {
        if (table->counters[i] == 0 || (count == report_sites && !busier(i, top[count - 1]))) {
            continue;
        }
        size_t at = count < report_sites ? count++ : count - 1;
        for (; at > 0 && busier(i, top[at - 1]); --at) {
            top[at] = top[at - 1];
        }
        top[at] = i;
    }
    for (size_t n = 0; n < count && length < capacity; ++n) {
        const isa_site_record& site = table->sites[top[n]];
        length += static_cast<size_t>(std::snprintf(text + length, capacity - length, "  0x%llx %s %llu\n",
                                                    static_cast<unsigned long long>(site.offset),
                                                    isa_kind_name(site.kind),
                                                    static_cast<unsigned long long>(table->counters[top[n]])));
    }
    return length < capacity ? length : capacity - 1;
}

// ---- the table ------------------------------------------------------------------------------------

isa_table* isa_table_load(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        refuse("cannot open rewrite table ", path);
        return nullptr;
    }
    uint8_t header[isa_header_size];
    struct stat info {};
    isa_table* table = nullptr;
    const char* reason = nullptr;
    const char* reason_path = "";
    uint64_t count = 0;
    if (std::fread(header, 1, sizeof header, file) != sizeof header || std::memcmp(header, table_magic, 8) != 0) {
        reason = "not a ORVEXI01 table: ";
        reason_path = path;
    } else if ((count = get64(header + 48) & 0xFFFF'FFFF) > isa_max_sites) {
        reason = "table has too many sites";
    } else if (fstat(fileno(file), &info) != 0 ||
               static_cast<uint64_t>(info.st_size) != isa_header_size + isa_record_size * count) {
        reason = "table size does not match its site count";
    } else if ((table = static_cast<isa_table*>(std::calloc(1, sizeof(isa_table)))) == nullptr ||
               (table->sites = static_cast<isa_site_record*>(std::calloc(count ? count : 1, isa_record_size))) == nullptr ||
               (table->counters = static_cast<uint64_t*>(std::calloc(count ? count : 1, sizeof(uint64_t)))) == nullptr ||
               (table->trap_stub = static_cast<uint8_t*>(std::calloc(count ? count : 1, 1))) == nullptr) {
        reason = "out of memory";
    } else if (count > 0 && std::fread(table->sites, isa_record_size, count, file) != count) {
        reason = "cannot read table ";
        reason_path = path;
    }
    std::fclose(file);
    if (reason == nullptr) {
        table->site_count = static_cast<uint32_t>(count);
        table->image_size = get64(header + 8);
        std::memcpy(table->digest, header + 16, sha256_digest_size);
        table->reserved = static_cast<uint32_t>(get64(header + 52) & 0xFFFF'FFFF);
        for (uint32_t i = 0; i < table->site_count && reason == nullptr; ++i) {
            static char invalid[80];
            const isa_site_record& site = table->sites[i];
            if (i > 0 && site.offset <= table->sites[i - 1].offset) {
                reason = "table records are not sorted";
            } else if (!record_valid(site, table->image_size)) {
                std::snprintf(invalid, sizeof invalid, "invalid table record %u", i);
                reason = invalid;
            } else if (!record_matches_bytes(site)) {
                std::snprintf(invalid, sizeof invalid, "table record %u (site 0x%llx) does not match its bytes", i,
                              static_cast<unsigned long long>(site.offset));
                reason = invalid;
            }
        }
    }
    if (reason != nullptr) {
        refuse(reason, reason_path);
        isa_table_free(table);
        return nullptr;
    }
    return table;
}

void isa_table_free(isa_table* table) {
    if (table != nullptr) {
        std::free(table->sites);
        std::free(table->counters);
        std::free(table->trap_stub);
        std::free(table);
    }
}

int isa_table_matches(const isa_table* table, const uint8_t* image, uint64_t image_size) {
    if (table->image_size != image_size) {
        return 1;
    }
    uint8_t digest[sha256_digest_size];
    sha256(image, image_size, digest);
    return std::memcmp(digest, table->digest, sizeof digest) != 0 ? 1 : 0;
}

uint64_t isa_stub_area_size(const isa_table* table) {
    return isa_stub_slot_size * static_cast<uint64_t>(table->site_count);
}

// ---- patching -------------------------------------------------------------------------------------

isa_rewrite_result isa_rewrite_apply(isa_table* table, uint8_t* image, uint8_t* stub_area, uint32_t mask) {
    isa_rewrite_result result{};
    table->image = image;
    table->stub_area = stub_area;
    isa_emulate_set_image(reinterpret_cast<uint64_t>(image));
    for (uint32_t i = 0; i < table->site_count; ++i) {
        const isa_site_record& site = table->sites[i];
        if (site.form == isa_form_not_emulable && (isa_site_set(&site) & mask) != 0) {
            ++result.not_emulable;
        }
    }
    if (result.not_emulable > 0) {
        return result;
    }
    for (uint32_t i = 0; i < table->site_count; ++i) {
        isa_site_record& site = table->sites[i];
        if (!site_selected(site, mask)) {
            continue;
        }
        const unsigned long long offset = site.offset;
        uint8_t* at = image + site.offset;
        if (std::memcmp(at, site.bytes, site.length) != 0) {
            std::fprintf(stderr, "ISA: site 0x%llx %s skipped: bytes changed\n", offset, isa_kind_name(site.kind));
            ++result.skipped;
            continue;
        }
        if (site.form == isa_form_relocate) {
            // The following instruction runs from the stub, so it must be the one the table saw and
            // must not depend on where it stands.
            const bool next_is_site = i + 1 < table->site_count && table->sites[i + 1].offset < site.offset + 4u + site.next_length;
            const char* problem = std::memcmp(at + 4, site.next_bytes, site.next_length) != 0 ? "next instruction changed"
                                  : next_is_site ? "next instruction is a rewrite site"
                                                 : relocation_problem(site);
            if (problem != nullptr) {
                std::fprintf(stderr, "ISA: site 0x%llx %s: %s, int3 fallback\n", offset, isa_kind_name(site.kind),
                             problem);
                site.form = isa_form_breakpoint;
            }
        }
        if (site.form == isa_form_breakpoint) {
            // The breakpoint continues in a stub where one fits: the emulation then runs in guest
            // context, with the vector registers live, and a fault on its memory operand (a page the
            // GPU side tracks) is handled as any other rather than inside the fault handler. Without
            // a stub the handler emulates the site itself, which F16C sites cannot do.
            table->trap_stub[i] = place_stub(table, i, reinterpret_cast<uint64_t>(at) + site.length, false,
                                             uses_vectors(site));
            if (!table->trap_stub[i] && uses_vectors(site)) {
                ++result.skipped;
                continue;
            }
            at[0] = opcode_int3;
            ++result.breakpoint;
            ++result.rewritten;
            continue;
        }
        if (!patch_jump(table, i)) {
            ++result.skipped;
            continue;
        }
        ++result.rewritten;
        ++(site.form == isa_form_jump ? result.jump : result.relocated);
    }
    return result;
}

int isa_rewrite_trap(isa_table* table, uint64_t address, uint64_t* frame, uint64_t* resume) {
    if (table == nullptr || table->image == nullptr || address < reinterpret_cast<uint64_t>(table->image)) {
        return 0;
    }
    const uint64_t offset = address - reinterpret_cast<uint64_t>(table->image);
    uint32_t low = 0, high = table->site_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (table->sites[mid].offset < offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == table->site_count) {
        return 0;
    }
    const isa_site_record& site = table->sites[low];
    if (site.offset != offset || site.form != isa_form_breakpoint || *reinterpret_cast<const uint8_t*>(address) != opcode_int3) {
        return 0;
    }
    if (table->trap_stub[low]) {
        // The stub emulates and counts it.
        *resume = reinterpret_cast<uint64_t>(table->stub_area) + static_cast<uint64_t>(low) * isa_stub_slot_size;
        return 1;
    }
    isa_emulate(&site, frame);
    ++table->counters[low];
    *resume = address + site.length;
    return 1;
}

int64_t isa_rewrite_site_of_stub(const isa_table* table, uint64_t address) {
    if (table == nullptr || table->stub_area == nullptr) {
        return -1;
    }
    const uint64_t start = reinterpret_cast<uint64_t>(table->stub_area);
    if (address < start || address - start >= isa_stub_area_size(table)) {
        return -1;
    }
    return static_cast<int64_t>((address - start) / isa_stub_slot_size);
}

const char* isa_kind_name(uint8_t kind) {
    return kinds[kind <= last_kind ? kind : 0].name;
}

uint32_t isa_site_set(const isa_site_record* record) {
    return kinds[record->kind <= last_kind ? record->kind : 0].set;
}

void isa_rewrite_report(const isa_table* table, FILE* stream) {
    char text[1024];
    const size_t length = isa_rewrite_format_report(table, text, sizeof text);
    std::fwrite(text, 1, length, stream);
}


