#include "tests/support/boot_writer.h"

#include <fstream>

namespace orvex::test {

namespace {

void Put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void PutModule(std::string& out, const BootModule& m, bool with_id) {
    Put64(out, m.base);
    Put64(out, m.size);
    Put64(out, m.init);
    Put64(out, m.tls_offset);
    Put64(out, m.tls_memsz);
    Put64(out, m.tls_filesz);
    if (with_id) {
        Put64(out, m.tls_module_id);
    }
}

void PutTls(std::string& out, const BootTls& t) {
    Put64(out, t.offset);
    Put64(out, t.filesz);
    Put64(out, t.memsz);
    Put64(out, t.align);
}

} // namespace

std::string SerializeBoot(const BootImage& b) {
    std::string out;
    if (!b.magic.empty()) {
        out = b.magic;
    } else {
        out = "ORVEXB0" + std::to_string(b.version);
    }
    Put64(out, b.image_size.value_or(b.image.size()));
    Put64(out, b.entry);
    Put64(out, b.segment_count.value_or(b.segments.size()));
    Put64(out, b.relocation_count.value_or(b.relocations.size()));
    Put64(out, b.import_count.value_or(b.imports.size()));
    if (b.version >= 2) {
        Put64(out, b.capabilities);
    }
    const uint64_t bindings = b.binding_count.value_or(b.bindings.size());
    if (b.version == 3 || b.version == 4) {
        PutModule(out, b.modules.empty() ? BootModule{} : b.modules[0], false);
        Put64(out, bindings);
        Put64(out, b.procparam);
        if (b.version == 4) {
            PutTls(out, b.main_tls);
        }
    } else if (b.version >= 5) {
        Put64(out, b.procparam);
        PutTls(out, b.main_tls);
        Put64(out, b.module_count.value_or(b.modules.size()));
        for (const BootModule& m : b.modules) {
            PutModule(out, m, true);
        }
        Put64(out, bindings);
    }
    if (b.version >= 3) {
        for (const BootBinding& x : b.bindings) {
            Put64(out, x.import_index);
            Put64(out, x.offset);
            Put64(out, x.kind);
        }
    }
    for (const BootSegment& s : b.segments) {
        Put64(out, s.offset);
        Put64(out, s.size);
        Put64(out, s.prot);
    }
    for (const std::string& name : b.imports) {
        std::string slot = name.substr(0, 128);
        slot.resize(128, '\0');
        out += slot;
    }
    for (const BootRelocation& r : b.relocations) {
        Put64(out, r.offset);
        Put64(out, r.kind);
        Put64(out, r.value);
        Put64(out, r.addend);
    }
    out.append(reinterpret_cast<const char*>(b.image.data()), b.image.size());
    out += b.trailing;
    return out;
}

bool WriteBootFile(const std::string& path, const BootImage& boot) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = SerializeBoot(boot);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

BootImage MinimalBoot(int version, uint64_t image_pages) {
    constexpr uint64_t page = 4096;
    BootImage b;
    b.version = version;
    b.image.assign(image_pages * page, 0);
    b.image[0] = 0x31;  // xor eax, eax; ret
    b.image[1] = 0xC0;
    b.image[2] = 0xC3;
    b.entry = 0;
    b.segments.push_back({0, page, kProtRead | kProtExec});
    if (image_pages > 1) {
        b.segments.push_back({page, (image_pages - 1) * page, kProtRead | kProtWrite});
    }
    if (version >= 3) {
        b.modules.push_back({0, image_pages * page, 0, 0, 0, 0, version >= 5 ? 0u : 2u});
        b.procparam = image_pages > 1 ? page : 0;
    }
    return b;
}

} // namespace orvex::test
