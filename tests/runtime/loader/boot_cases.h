// One malformed boot file per loader message, shared by the in-process reader test and the
// child-process test of the orvex program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/boot_writer.h"

namespace orvex::test {

// Builds a table of boot files, each paired with the loader message it must draw or with an empty
// message when it must load. A case holds a function instead of bytes, so a file is made when a
// test asks for it. Most cases take the minimal valid image of one format version and change it
// through Edited; others cut the serialized bytes short. A case is useful as long as the file gets
// past every check that comes before the one it names.
struct BootCase {
    std::string name;
    std::function<std::string()> file;  // the file's bytes
    const char* message;                // the loader's message, or "" when the file must load
};

inline std::string Bytes(const BootImage& b) {
    return SerializeBoot(b);
}

// Returns a reference, so an edit through it changes the image itself. The image must have a
// module, as the index is not checked.
inline BootModule& FirstModule(BootImage& b) {
    return b.modules[0];
}

// A valid image changed by `edit`.
inline std::function<std::string()> Edited(int version, std::function<void(BootImage&)> edit) {
    // Both arguments are captured by copy because the returned function outlives this call. Each
    // run starts from a new image, so edits do not add up when a case is built twice.
    return [version, edit] {
        BootImage b = MinimalBoot(version);
        edit(b);
        return SerializeBoot(b);
    };
}

// Some edits also satisfy an earlier check. The duplicate binding lists two imports, since two
// bindings against one import would already draw "invalid binding count"; both bindings then name
// import 0, which is the fault the case is after.
inline std::vector<BootCase> MalformedBootCases() {
    // The offsets count on a minimal image of two pages, with a segment boundary at 4096 and the
    // end at 8192. Main TLS at 2 x 4096 - 4 = 8188 with 8 bytes ends at 8196, 4 past the image,
    // and a relocation at 4092 runs over the boundary. A change to the minimal layout must be
    // carried into these numbers.
    constexpr uint64_t page = 4096;
    // The length must be below the size of the serialized file, because substr returns the whole
    // string otherwise and the case would load. Version 1 has 48 bytes ahead of its segments and
    // version 2 has 56, so cut(2, 50) stops inside the 8 bytes between, and 48 + 10 stops inside
    // the first segment record.
    const auto cut = [](int version, size_t length) {
        return [version, length] { return SerializeBoot(MinimalBoot(version)).substr(0, length); };
    };
    // Limits are tried on both sides where the far side can load: 64 segments and 16 modules pass,
    // 65 and 17 do not, and a data addend of 4095 passes where 4096 fails. An image size of
    // 0x2000'0000 is within the limit but does not match the bytes present, so it draws the later
    // size message. Ranges are half-open: a module of size 16 with init at 16 is refused, as 15 is
    // its last offset.
    std::vector<BootCase> cases = {
        {"empty file", [] { return std::string(); }, "bad boot file signature"},
        {"short magic", [] { return std::string("ORVEXB0"); }, "bad boot file signature"},
        {"magic version 6", Edited(5, [](BootImage& b) { b.magic = "ORVEXB06"; }), "bad boot file signature"},
        {"magic version 0", Edited(2, [](BootImage& b) { b.magic = "ORVEXB00"; }), "bad boot file signature"},
        {"truncated header", cut(5, 20), "truncated boot file"},
        {"truncated capabilities", cut(2, 50), "truncated boot file"},
        {"truncated module record", cut(3, 80), "truncated boot file"},
        {"truncated main TLS", cut(4, 130), "truncated boot file"},
        {"truncated segments", cut(1, 48 + 10), "truncated boot file"},
        {"capabilities 2", Edited(2, [](BootImage& b) { b.capabilities = 2; }), "unknown runtime capabilities"},
        {"image size 0", Edited(1, [](BootImage& b) { b.image_size = 0; }), "boot file limits exceeded"},
        {"image size 0x2000_0001", Edited(1, [](BootImage& b) { b.image_size = 0x2000'0001; }),
         "boot file limits exceeded"},
        {"image size 0x2000_0000 passes the limit", Edited(1, [](BootImage& b) { b.image_size = 0x2000'0000; }),
         "incorrect memory image size"},
        {"entry equal to the image size", Edited(2, [](BootImage& b) { b.entry = b.image.size(); }),
         "boot file limits exceeded"},
        {"no segments", Edited(2, [](BootImage& b) { b.segments.clear(); }), "boot file limits exceeded"},
        {"65 segments", Edited(2, [](BootImage& b) { b.segments.resize(65, b.segments[0]); }),
         "boot file limits exceeded"},
        {"64 segments", Edited(2, [](BootImage& b) { b.segments.resize(64, b.segments[0]); }), ""},
        {"1,000,001 relocations", Edited(2, [](BootImage& b) { b.relocation_count = 1'000'001; }),
         "boot file limits exceeded"},
        {"100,001 imports", Edited(2, [](BootImage& b) { b.import_count = 100'001; }), "boot file limits exceeded"},
        {"module count 0", Edited(5, [](BootImage& b) { b.modules.clear(); }), "invalid module count"},
        {"module count 17", Edited(5, [](BootImage& b) { b.modules.resize(17, b.modules[0]); }),
         "invalid module count"},
        {"module count 16", Edited(5, [](BootImage& b) { b.modules.resize(16, b.modules[0]); }), ""},
        {"main TLS file size above memory size",
         Edited(4, [](BootImage& b) { b.main_tls = {0, 16, 8, 8}; }), "invalid eboot TLS metadata"},
        {"main TLS above 1 MiB", Edited(5, [](BootImage& b) { b.main_tls = {0, 0, 0x10'0001, 8}; }),
         "invalid eboot TLS metadata"},
        {"main TLS alignment 24", Edited(5, [](BootImage& b) { b.main_tls = {0, 8, 8, 24}; }),
         "invalid eboot TLS metadata"},
        {"main TLS alignment 8192", Edited(4, [](BootImage& b) { b.main_tls = {0, 8, 8, 8192}; }),
         "invalid eboot TLS metadata"},
        {"main TLS beyond the image", Edited(5, [](BootImage& b) { b.main_tls = {2 * page - 4, 8, 8, 8}; }),
         "invalid eboot TLS metadata"},
        {"module base at the image end", Edited(3, [](BootImage& b) { FirstModule(b).base = b.image.size(); }),
         "invalid linked module metadata"},
        {"module of size 0", Edited(5, [](BootImage& b) { FirstModule(b).size = 0; }), "invalid linked module metadata"},
        {"module past the image", Edited(5, [](BootImage& b) { FirstModule(b).size += 1; }),
         "invalid linked module metadata"},
        {"module init outside the module", Edited(5, [](BootImage& b) { FirstModule(b).size = 16, FirstModule(b).init = 16; }),
         "invalid linked module metadata"},
        {"module TLS id 1", Edited(5, [](BootImage& b) { FirstModule(b).tls_module_id = 1; }),
         "invalid linked module metadata"},
        {"module TLS id 8", Edited(5, [](BootImage& b) { FirstModule(b).tls_module_id = 8; }),
         "invalid linked module metadata"},
        {"module TLS file size above memory size",
         Edited(5, [](BootImage& b) { FirstModule(b) = {0, 2 * page, 0, page, 8, 16, 2}; }),
         "invalid linked module metadata"},
        {"module TLS above 1 MiB",
         Edited(3, [](BootImage& b) { FirstModule(b).tls_memsz = 0x10'0001; }), "invalid linked module metadata"},
        {"binding count above import count", Edited(3, [](BootImage& b) { b.bindings.push_back({0, 0, 1}); }),
         "invalid binding count"},
        {"binding of a missing import",
         Edited(5, [](BootImage& b) { b.imports = {"a#libc"}, b.bindings = {{1, 0, 1}}; }), "invalid native binding"},
        {"binding kind 3",
         Edited(5, [](BootImage& b) { b.imports = {"a#libc"}, b.bindings = {{0, 0, 3}}; }), "invalid native binding"},
        {"binding outside every module",
         Edited(5, [](BootImage& b) { b.imports = {"a#libc"}, FirstModule(b).size = page, b.bindings = {{0, page, 2}}; }),
         "invalid native binding"},
        {"duplicate binding",
         Edited(4, [](BootImage& b) { b.imports = {"a#libc", "b#libc"}, b.bindings = {{0, 0, 1}, {0, 8, 1}}; }),
         "invalid native binding"},
        {"segment past the image", Edited(1, [](BootImage& b) { b.segments[1].size += 1; }), "bad segment"},
        {"segment starting past the image", Edited(1, [](BootImage& b) { b.segments[1].offset = 3 * page; }),
         "bad segment"},
        {"unaligned segment", Edited(2, [](BootImage& b) { b.segments[1] = {page + 16, 16, kProtRead}; }),
         "bad segment"},
        {"segment protection 8", Edited(2, [](BootImage& b) { b.segments[1].prot = 8; }), "bad segment"},
        {"truncated import names",
         [] {
             BootImage b = MinimalBoot(2);
             b.imports = {"a#libc"};
             // 56 + 2 x 24 = 104 bytes of header and segments come before the names. Keeping 100
             // more ends the file inside the first name, whose field is 128 bytes, the length that
             // the next case fills without a terminator.
             return SerializeBoot(b).substr(0, 56 + 2 * 24 + 100);
         },
         "truncated import names"},
        {"unterminated import name", Edited(2, [](BootImage& b) { b.imports = {std::string(128, 'x')}; }),
         "unterminated import name"},
        {"relocation across a segment end",
         Edited(2, [](BootImage& b) { b.relocations = {{page - 4, 0, 0, 0}}; }), "bad relocation"},
        {"relocation kind 3", Edited(2, [](BootImage& b) { b.relocations = {{page, 3, 0, 0}}; }), "bad relocation"},
        {"relocation of a missing import",
         Edited(2, [](BootImage& b) { b.imports = {"a#libc"}, b.relocations = {{page, 1, 1, 0}}; }),
         "bad relocation"},
        {"function relocation with an addend",
         Edited(2, [](BootImage& b) { b.imports = {"a#libc"}, b.relocations = {{page, 1, 0, 8}}; }),
         "bad relocation"},
        {"data relocation with a page-sized addend",
         Edited(2, [](BootImage& b) { b.imports = {"a#libc"}, b.relocations = {{page, 2, 0, page}}; }),
         "bad relocation"},
        {"data relocation with an addend",
         Edited(2, [](BootImage& b) { b.imports = {"a#libc"}, b.relocations = {{page, 2, 0, page - 1}}; }), ""},
        {"truncated relocation",
         [] {
             BootImage b = MinimalBoot(2);
             b.relocations = {{page, 0, 0, 0}};
             // With no imports the relocation follows the 104 bytes of header and segments
             // directly, and 20 bytes of it are too few for a whole record.
             return SerializeBoot(b).substr(0, 56 + 2 * 24 + 20);
         },
         "truncated boot file"},
        {"module init outside every segment",
         Edited(5, [](BootImage& b) { b.segments[1].size = 16, FirstModule(b).init = page + 32; }),
         "unmapped module metadata"},
        {"module TLS across two segments",
         Edited(5, [](BootImage& b) { FirstModule(b).tls_module_id = 3, FirstModule(b).tls_offset = page - 8, FirstModule(b).tls_memsz = 16; }),
         "unmapped module metadata"},
        {"process parameters across a segment end", Edited(3, [](BootImage& b) { b.procparam = 2 * page - 32; }),
         "unmapped procparam"},
        {"native export outside every segment",
         Edited(5, [](BootImage& b) { b.segments[1].size = 16, b.procparam = 0, b.imports = {"a#libc"}, b.bindings = {{0, page + 64, 2}}; }),
         "unmapped native export"},
        {"native function not executable",
         Edited(5, [](BootImage& b) { b.imports = {"a#libc"}, b.bindings = {{0, page, 1}}; }),
         "native function is not executable"},
        {"one byte missing from the image",
         Edited(1, [](BootImage& b) { b.image_size = b.image.size() + 1; }), "incorrect memory image size"},
        {"one byte after the image", Edited(5, [](BootImage& b) { b.trailing = "x"; }), "incorrect memory image size"},
    };
    // The unedited image of each version must load. This is the baseline for the cases above: if
    // it failed, a refusal there would say nothing about the edit.
    for (int version = 1; version <= 5; ++version) {
        cases.push_back({"valid version " + std::to_string(version), Edited(version, [](BootImage&) {}), ""});
    }
    // Completes the range whose outer neighbours, 1 and 8, are refused above. The id is captured
    // by copy because the edit runs after the loop has ended.
    for (uint64_t id = 2; id <= 7; ++id) {
        cases.push_back({"module TLS id " + std::to_string(id), Edited(5, [id](BootImage& b) { FirstModule(b).tls_module_id = id, FirstModule(b).tls_memsz = 64; }), ""});
    }
    return cases;
}

} // namespace orvex::test
