// The boot-file reader in-process: every malformed file ends with its message, valid files of every
// version load, whether or not the reader knows the file's length up front.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "runtime/loader.h"
#include "tests/runtime/loader/boot_cases.h"

namespace {

struct Memory {
    std::string bytes;
    size_t at = 0;
};

size_t MemoryRead(void* context, void* buffer, size_t size) {
    auto* m = static_cast<Memory*>(context);
    // Limits the copy to what is left, so `at` never passes the end; once everything is read the
    // function returns 0, which marks the end of the data.
    const size_t n = std::min(size, m->bytes.size() - m->at);
    std::memcpy(buffer, m->bytes.data() + m->at, n);
    m->at += n;
    return n;
}

struct Reader {
    // Starts with all bits set, so a capability word of 0 from the hook can be told from a hook
    // that was never called.
    uint64_t capabilities = ~0ull;
    int allocations = 0;
    boot_file file{};

    const char* Read(const std::string& bytes, bool length_known) {
        Memory m{bytes};
        // UINT64_MAX stands for a length that is not known in advance.
        boot_source source{&m, MemoryRead, length_known ? bytes.size() : UINT64_MAX};
        // The hooks capture nothing and get this Reader back through their first argument, the
        // context pointer given below.
        boot_reader_hooks hooks{
            [](void* self, uint64_t caps) { static_cast<Reader*>(self)->capabilities = caps; },
            [](void* self, uint64_t size) -> void* {
                ++static_cast<Reader*>(self)->allocations;
                return std::calloc(size, 1);
            },
            this, 4096};
        return runtime_boot_read(&source, &hooks, &file);
    }

    ~Reader() {
        // The image came from the allocation hook, so it is freed here, apart from what
        // runtime_boot_release gives back. It is null if reading failed before the allocation,
        // which free accepts.
        std::free(file.image);
        runtime_boot_release(&file);
    }
};

TEST(BootReader, EachMalformedFileEndsWithItsMessage) {
    for (const orvex::test::BootCase& c : orvex::test::MalformedBootCases()) {
        for (bool known : {true, false}) {
            Reader reader;
            const char* error = reader.Read(c.file(), known);
            // Success is a null pointer, which EXPECT_STREQ does not treat as equal to "", so it
            // is turned into the empty message that marks a valid case.
            EXPECT_STREQ(error ? error : "", c.message) << c.name << (known ? " (length known)" : "");
        }
    }
}

TEST(BootReader, ReadsEveryFieldOfAVersion5File) {
    orvex::test::BootImage b = orvex::test::MinimalBoot(5, 3);
    b.imports = {"a#libc", "b#libkernel"};
    b.modules.push_back({4096, 8192, 4096, 4096, 32, 16, 3});
    b.bindings = {{1, 0, 1}};
    // The second relocation's addend of 5 is read back below, which checks the order of the fields
    // as well as their values.
    b.relocations = {{4096, 0, 16, 0}, {4104, 2, 0, 5}};
    b.main_tls = {8192, 4, 8, 16};
    b.image[5000] = 0x5A;
    Reader reader;
    ASSERT_EQ(reader.Read(orvex::test::SerializeBoot(b), true), nullptr);
    const boot_file& f = reader.file;
    EXPECT_EQ(f.version, 5);
    EXPECT_EQ(reader.capabilities, 1u);
    EXPECT_EQ(reader.allocations, 1);
    EXPECT_EQ(f.image_size, 3 * 4096u);
    EXPECT_EQ(f.image_area, 3 * 4096u);
    EXPECT_EQ(f.module_count, 2u);
    EXPECT_EQ(f.modules[1].tls_module_id, 3u);
    EXPECT_EQ(f.modules[1].tls_filesz, 16u);
    EXPECT_EQ(f.main_tls.align, 16u);
    // Names are kept in slots of 128 bytes, so import 1 begins at offset 128.
    EXPECT_STREQ(f.names + 128, "b#libkernel");
    // Import 0 has no binding, and kind 0 is what says so.
    EXPECT_EQ(f.binding_kind[0], 0);
    EXPECT_EQ(f.binding_kind[1], 1);
    EXPECT_EQ(f.binding_offset[1], 0u);  // an implementation at offset 0 is still a binding
    EXPECT_EQ(f.relocations[1].addend, 5u);
    EXPECT_EQ(f.image[5000], 0x5A);
}

TEST(BootReader, Version1HasNoCapabilitiesAndNoModules) {
    Reader reader;
    ASSERT_EQ(reader.Read(orvex::test::SerializeBoot(orvex::test::MinimalBoot(1)), true), nullptr);
    EXPECT_EQ(reader.capabilities, 0u);
    EXPECT_EQ(reader.file.module_count, 0u);
}

TEST(BootReader, NothingIsAllocatedForAFileOfTheWrongLength) {
    orvex::test::BootImage b = orvex::test::MinimalBoot(2);
    // The header claims 512 MiB while the file holds only a minimal image. With the length known,
    // the mismatch is found before the allocation hook is called.
    b.image_size = 0x2000'0000;
    Reader reader;
    EXPECT_STREQ(reader.Read(orvex::test::SerializeBoot(b), true), "incorrect memory image size");
    EXPECT_EQ(reader.allocations, 0);
}

} // namespace
