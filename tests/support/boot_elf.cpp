#include "tests/support/boot_elf.h"

#include <cstring>
#include <map>

#include <elf.h>

namespace orvex::test {

namespace {

constexpr uint64_t kPage = 4096;
constexpr size_t kRecord = 128;

struct Elf {
    const std::vector<uint8_t>& bytes;
    const Elf64_Ehdr* header = nullptr;

    template <typename T>
    const T* At(uint64_t offset, uint64_t count = 1) const {
        if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T)) {
            return nullptr;
        }
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
};

const char* SectionName(const Elf& elf, const Elf64_Shdr* sections, const Elf64_Shdr& s) {
    const Elf64_Shdr& names = sections[elf.header->e_shstrndx];
    if (s.sh_name >= names.sh_size) {
        return "";
    }
    return reinterpret_cast<const char*>(elf.bytes.data() + names.sh_offset + s.sh_name);
}

bool FindSymbol(const Elf& elf, const Elf64_Shdr* sections, const std::string& name, uint64_t* value) {
    for (int i = 0; i < elf.header->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= elf.header->e_shnum) {
            continue;
        }
        const Elf64_Sym* syms = elf.At<Elf64_Sym>(s.sh_offset, s.sh_size / sizeof(Elf64_Sym));
        const Elf64_Shdr& strtab = sections[s.sh_link];
        if (!syms) {
            return false;
        }
        for (uint64_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
            if (syms[k].st_name < strtab.sh_size && syms[k].st_shndx != SHN_UNDEF &&
                name == reinterpret_cast<const char*>(elf.bytes.data() + strtab.sh_offset + syms[k].st_name)) {
                *value = syms[k].st_value;
                return true;
            }
        }
    }
    return false;
}

uint64_t ImportIndex(BootImage* out, const std::string& key) {
    for (size_t i = 0; i < out->imports.size(); ++i) {
        if (out->imports[i] == key) {
            return i;
        }
    }
    out->imports.push_back(key);
    return out->imports.size() - 1;
}

std::string RecordKey(const BootImage& boot, uint64_t offset, size_t length) {
    const char* p = reinterpret_cast<const char*>(boot.image.data() + offset);
    return std::string(p, strnlen(p, length));
}

} // namespace

bool ElfToBoot(const std::vector<uint8_t>& bytes, const ElfBootOptions& options, BootImage* out,
               std::string* error) {
    Elf elf{bytes};
    elf.header = elf.At<Elf64_Ehdr>(0);
    if (!elf.header || std::memcmp(elf.header->e_ident, ELFMAG, SELFMAG) != 0 ||
        elf.header->e_ident[EI_CLASS] != ELFCLASS64 || elf.header->e_machine != EM_X86_64) {
        *error = "not an x86-64 ELF file";
        return false;
    }
    if (elf.header->e_type != ET_DYN) {
        *error = "not a position-independent executable (link with -static-pie)";
        return false;
    }
    const auto* phdrs = elf.At<Elf64_Phdr>(elf.header->e_phoff, elf.header->e_phnum);
    const auto* sections = elf.At<Elf64_Shdr>(elf.header->e_shoff, elf.header->e_shnum);
    if (!phdrs || !sections || elf.header->e_shstrndx >= elf.header->e_shnum) {
        *error = "bad program or section headers";
        return false;
    }

    *out = BootImage{};
    out->version = options.version;
    out->capabilities = options.capabilities;

    // Memory image and segments.
    uint64_t image_end = 0;
    for (int i = 0; i < elf.header->e_phnum; ++i) {
        const Elf64_Phdr& p = phdrs[i];
        if (p.p_type == PT_LOAD) {
            image_end = std::max(image_end, p.p_vaddr + p.p_memsz);
        }
    }
    if (image_end == 0 || image_end > (1ull << 32)) {
        *error = "no loadable segments or image too large";
        return false;
    }
    out->image.assign(image_end, 0);
    for (int i = 0; i < elf.header->e_phnum; ++i) {
        const Elf64_Phdr& p = phdrs[i];
        if (p.p_type == PT_TLS) {
            out->main_tls = {p.p_vaddr, p.p_filesz, p.p_memsz, p.p_align};
        }
        if (p.p_type != PT_LOAD || p.p_memsz == 0) {
            continue;
        }
        if (p.p_filesz > p.p_memsz || !elf.At<uint8_t>(p.p_offset, p.p_filesz)) {
            *error = "segment outside the file";
            return false;
        }
        std::memcpy(out->image.data() + p.p_vaddr, bytes.data() + p.p_offset, p.p_filesz);
        const uint64_t start = p.p_vaddr & ~(kPage - 1);
        uint64_t prot = 0;
        prot |= (p.p_flags & PF_X) ? uint64_t{kProtExec} : 0;
        prot |= (p.p_flags & PF_W) ? uint64_t{kProtWrite} : 0;
        prot |= (p.p_flags & PF_R) ? uint64_t{kProtRead} : 0;
        if (!out->segments.empty()) {
            const BootSegment& last = out->segments.back();
            if (start < (last.offset + last.size + kPage - 1) / kPage * kPage) {
                *error = "two loadable segments share a page (link with -z separate-code -z norelro)";
                return false;
            }
        }
        out->segments.push_back({start, p.p_vaddr + p.p_memsz - start, prot});
    }

    // Image-relative relocations, and the targets of pointer fields for the native records.
    std::map<uint64_t, uint64_t> relative;
    for (int i = 0; i < elf.header->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        if (s.sh_type == SHT_REL) {
            *error = "REL relocations are not supported";
            return false;
        }
        if (s.sh_type != SHT_RELA || !(s.sh_flags & SHF_ALLOC)) {
            continue;
        }
        const auto* relas = elf.At<Elf64_Rela>(s.sh_offset, s.sh_size / sizeof(Elf64_Rela));
        if (!relas) {
            *error = "relocations outside the file";
            return false;
        }
        for (uint64_t k = 0; k < s.sh_size / sizeof(Elf64_Rela); ++k) {
            const Elf64_Rela& r = relas[k];
            const uint32_t type = ELF64_R_TYPE(r.r_info);
            if (type == R_X86_64_NONE) {
                continue;
            }
            if (type != R_X86_64_RELATIVE) {
                *error = "unsupported relocation type " + std::to_string(type) + " (undefined symbol?)";
                return false;
            }
            out->relocations.push_back({r.r_offset, 0, static_cast<uint64_t>(r.r_addend), 0});
            relative[r.r_offset] = static_cast<uint64_t>(r.r_addend);
        }
    }

    // Import and native-binding records.
    for (int i = 0; i < elf.header->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        const std::string name = SectionName(elf, sections, s);
        const bool function = name == ".orvex_imports";
        const bool data = name == ".orvex_data_imports";
        const bool native = name == ".orvex_native";
        if (!function && !data && !native) {
            continue;
        }
        if (s.sh_size % kRecord != 0 || s.sh_addr % 8 != 0 || s.sh_addr + s.sh_size > out->image.size()) {
            *error = "malformed " + name + " section";
            return false;
        }
        for (uint64_t at = s.sh_addr; at < s.sh_addr + s.sh_size; at += kRecord) {
            if (native) {
                auto impl = relative.find(at);
                uint64_t kind = 0;
                std::memcpy(&kind, out->image.data() + at + 8, 8);
                if (impl == relative.end() || (kind != 1 && kind != 2)) {
                    *error = "malformed native record";
                    return false;
                }
                const uint64_t index = ImportIndex(out, RecordKey(*out, at + 16, kRecord - 16));
                out->bindings.push_back({index, impl->second, kind});
            } else {
                const uint64_t index = ImportIndex(out, RecordKey(*out, at + 8, kRecord - 8));
                out->relocations.push_back({at, function ? 1u : 2u, index, 0});
            }
        }
    }

    uint64_t entry = elf.header->e_entry;
    if (!options.entry_symbol.empty() && !FindSymbol(elf, sections, options.entry_symbol, &entry)) {
        *error = "entry symbol not found: " + options.entry_symbol;
        return false;
    }
    out->entry = entry;

    if (options.version >= 3) {
        BootModule module{0, out->image.size(), 0, 0, 0, 0, options.version >= 5 ? options.module_tls_id : 2};
        if (!FindSymbol(elf, sections, options.module_init_symbol, &module.init)) {
            *error = "module init symbol not found: " + options.module_init_symbol;
            return false;
        }
        if (!FindSymbol(elf, sections, options.procparam_symbol, &out->procparam)) {
            *error = "process parameter symbol not found: " + options.procparam_symbol;
            return false;
        }
        out->modules.push_back(module);
    } else if (!out->bindings.empty()) {
        *error = "native bindings need version 3 or later";
        return false;
    }
    if (options.version < 4) {
        out->main_tls = {};
    }
    return true;
}

} // namespace orvex::test
