#include "tests/support/isa_table_writer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <Zydis/Zydis.h>

#include "runtime/isa_rewrite.h"
#include "runtime/loader.h"
#include "runtime/sha256.h"

namespace orvex::test {
namespace {

void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

uint8_t register_id(ZydisRegister reg) {
    return reg == ZYDIS_REGISTER_NONE ? isa_memory_operand : static_cast<uint8_t>(ZydisRegisterGetId(reg));
}

int kind_of(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_MOVBE: return operands[0].type == ZYDIS_OPERAND_TYPE_MEMORY ? isa_kind_movbe_store : isa_kind_movbe_load;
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

bool position_dependent(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    if (instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) {
        return true;
    }
    for (int i = 0; i < instruction.operand_count; ++i) {
        if (operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY && operands[i].mem.base == ZYDIS_REGISTER_RIP) {
            return true;
        }
    }
    return false;
}

// One operand field: a register number, or 255 with the memory operand described in the record.
uint8_t operand_field(isa_site_record& r, const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand& op,
                      uint64_t offset) {
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) {
        return register_id(op.reg.value);
    }
    if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS) {
        r.form = isa_form_not_emulable;  // the emulator adds no segment base
    }
    if (op.mem.base == ZYDIS_REGISTER_RIP) {
        r.operand_flags = isa_operand_image_relative;
        r.displacement = static_cast<int64_t>(offset + instruction.length) + op.mem.disp.value;
    } else {
        r.base = register_id(op.mem.base);
        r.index = register_id(op.mem.index);
        r.scale = r.index == isa_memory_operand ? 0 : op.mem.scale;
        r.displacement = op.mem.disp.value;
    }
    return isa_memory_operand;
}

} // namespace

IsaTable IsaTableFor(const std::vector<uint8_t>& image) {
    IsaTable table;
    table.image_size = image.size();
    sha256(image.data(), image.size(), table.digest);
    return table;
}

std::vector<isa_site_record> ScanIsaSites(const std::vector<uint8_t>& image,
                                          const std::vector<std::pair<uint64_t, uint64_t>>& code_ranges,
                                          IsaFourByteForm four_byte_form) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    std::vector<isa_site_record> sites;
    for (const auto& [start, size] : code_ranges) {
        const uint64_t end = start + size < image.size() ? start + size : image.size();
        for (uint64_t at = start; at < end;) {
            ZydisDecodedInstruction instruction;
            ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
            if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, image.data() + at, end - at, &instruction, operands))) {
                ++at;
                continue;
            }
            const int kind = kind_of(instruction, operands);
            if (kind == 0) {
                at += instruction.length;
                continue;
            }
            isa_site_record r{};
            r.offset = at;
            r.length = instruction.length;
            r.kind = static_cast<uint8_t>(kind);
            r.operand_size = static_cast<uint8_t>(operands[0].size <= 64 ? operands[0].size : 0);
            r.destination = r.source1 = r.source2 = r.base = r.index = isa_memory_operand;
            r.form = instruction.length >= 5 ? isa_form_jump : isa_form_breakpoint;
            r.destination = operand_field(r, instruction, operands[0], at);
            r.source1 = operand_field(r, instruction, operands[1], at);
            if (kind == isa_kind_andn || kind == isa_kind_bextr) {
                r.source2 = operand_field(r, instruction, operands[2], at);
            }
            std::memcpy(r.bytes, image.data() + at, instruction.length);
            ZydisDecodedInstruction next;
            ZydisDecodedOperand next_operands[ZYDIS_MAX_OPERAND_COUNT];
            const uint64_t next_at = at + instruction.length;
            if (r.form == isa_form_breakpoint && four_byte_form != IsaFourByteForm::breakpoint && next_at < end &&
                ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, image.data() + next_at, end - next_at, &next, next_operands)) &&
                (four_byte_form == IsaFourByteForm::relocate_always || !position_dependent(next, next_operands))) {
                r.form = isa_form_relocate;
                r.next_length = next.length;
                std::memcpy(r.next_bytes, image.data() + next_at, next.length);
            }
            sites.push_back(r);
            at += instruction.length;
        }
    }
    return sites;
}

std::string SerializeIsaTable(const IsaTable& table) {
    std::string out = table.magic;
    out.resize(8, '\0');
    put(out, table.image_size, 8);
    out.append(reinterpret_cast<const char*>(table.digest), 32);
    put(out, table.site_count.value_or(static_cast<uint32_t>(table.sites.size())), 4);
    put(out, table.reserved, 4);
    put(out, 0, 8);
    for (const isa_site_record& site : table.sites) {
        out.append(reinterpret_cast<const char*>(&site), sizeof site);
    }
    return out + table.trailing;
}

bool WriteIsaTable(const std::string& path, const IsaTable& table) {
    std::ofstream file(path, std::ios::binary);
    const std::string bytes = SerializeIsaTable(table);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool ReadBootImage(const std::string& path, std::vector<uint8_t>* image,
                   std::vector<std::pair<uint64_t, uint64_t>>* code_ranges) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    struct Memory {
        const std::string* bytes;
        size_t at;
    } memory{&bytes, 0};
    boot_source source{&memory,
                       [](void* context, void* buffer, size_t size) -> size_t {
                           auto* m = static_cast<Memory*>(context);
                           const size_t n = std::min(size, m->bytes->size() - m->at);
                           std::memcpy(buffer, m->bytes->data() + m->at, n);
                           m->at += n;
                           return n;
                       },
                       bytes.size()};
    boot_reader_hooks hooks{[](void*, uint64_t) {}, [](void*, uint64_t size) { return std::calloc(1, size); }, nullptr,
                            4096};
    boot_file boot;
    if (runtime_boot_read(&source, &hooks, &boot) != nullptr) {
        runtime_boot_release(&boot);
        std::free(boot.image);
        return false;
    }
    image->assign(boot.image, boot.image + boot.image_size);
    code_ranges->clear();
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        if (boot.segments[i].prot & 1) {
            code_ranges->emplace_back(boot.segments[i].offset, boot.segments[i].size);
        }
    }
    runtime_boot_release(&boot);
    std::free(boot.image);
    return true;
}

} // namespace orvex::test
