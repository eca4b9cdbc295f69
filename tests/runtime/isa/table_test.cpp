// The table reader's refusals, SHA-256 and HMAC-SHA-256 on the standard vectors, matching, and
// patching in place.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "runtime/cpu.h"
#include "runtime/isa_rewrite.h"
#include "tests/support/child_process.h"
#include "tests/support/isa_table_writer.h"

namespace {

using orvex::test::IsaTable;
using orvex::test::TempDir;

std::string hex(const uint8_t* digest) {
    std::string out;
    for (int i = 0; i < 32; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

TEST(Sha256, StandardVectors) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        uint8_t digest[32];
        sha256(c.message.data(), c.message.size(), digest);
        EXPECT_EQ(hex(digest), c.digest) << c.message.size();
        // The same digest when the data arrives in uneven pieces.
        Sha256 hash;
        sha256_init(&hash);
        for (size_t at = 0, step = 1; at < c.message.size(); at += step, step = step * 3 % 97 + 1) {
            sha256_update(&hash, c.message.data() + at, std::min(step, c.message.size() - at));
        }
        sha256_final(&hash, digest);
        EXPECT_EQ(hex(digest), c.digest) << c.message.size();
    }
}

// RFC 4231 cases 1, 2, 3 and 6 (a key longer than a block).
TEST(HmacSha256, StandardVectors) {
    const struct {
        std::string key;
        std::string data;
        const char* tag;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        uint8_t tag[32];
        hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), tag);
        EXPECT_EQ(hex(tag), c.tag) << c.key.size();
    }
}

// A valid four-byte lzcnt (relocate) and a five-byte lzcnt (jump) in a 64-byte image.
struct Fixture {
    std::vector<uint8_t> image = std::vector<uint8_t>(64, 0x90);
    IsaTable table;

    Fixture() {
        const uint8_t relocate[] = {0xF3, 0x0F, 0xBD, 0xC8, 0x48, 0x01, 0xC8};   // lzcnt ecx, eax; add rax, rcx
        const uint8_t jump[] = {0xF3, 0x48, 0x0F, 0xBD, 0xC8};                   // lzcnt rcx, rax
        std::memcpy(image.data() + 8, relocate, sizeof relocate);
        std::memcpy(image.data() + 24, jump, sizeof jump);
        table = orvex::test::IsaTableFor(image);
        table.sites = orvex::test::ScanIsaSites(image, {{0, image.size()}}, orvex::test::IsaFourByteForm::relocate_when_safe);
    }
};

std::string load_error(const IsaTable& table, isa_table** loaded = nullptr) {
    TempDir dir;
    const std::string path = dir.path() + "/table.bin";
    EXPECT_TRUE(orvex::test::WriteIsaTable(path, table));
    testing::internal::CaptureStderr();
    isa_table* result = isa_table_load(path.c_str());
    std::string error = testing::internal::GetCapturedStderr();
    for (size_t at; (at = error.find(path)) != std::string::npos;) {
        error.replace(at, path.size(), "<table>");
    }
    if (loaded != nullptr) {
        *loaded = result;
    } else {
        isa_table_free(result);
    }
    return error;
}

TEST(IsaTable, ScannerFindsBothSites) {
    Fixture f;
    ASSERT_EQ(f.table.sites.size(), 2u);
    EXPECT_EQ(f.table.sites[0].form, isa_form_relocate);
    EXPECT_EQ(f.table.sites[0].next_length, 3);
    EXPECT_EQ(f.table.sites[1].form, isa_form_jump);
    isa_table* loaded = nullptr;
    EXPECT_EQ(load_error(f.table, &loaded), "");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->site_count, 2u);
    EXPECT_EQ(isa_table_matches(loaded, f.image.data(), f.image.size()), 0);
    EXPECT_NE(isa_table_matches(loaded, f.image.data(), f.image.size() - 1), 0);
    f.image[0] ^= 1;
    EXPECT_NE(isa_table_matches(loaded, f.image.data(), f.image.size()), 0);
    EXPECT_EQ(isa_stub_area_size(loaded), 512u);
    isa_table_free(loaded);
}

constexpr char not_its_bytes[] = "ISA: table record 1 (site 0x18) does not match its bytes\n";
const std::vector<uint8_t> indexed = {0xF3, 0x48, 0x0F, 0xBD, 0x4C, 0x98, 0x08};          // lzcnt rcx, [rax+rbx*4+8]
const std::vector<uint8_t> rip_relative = {0xF3, 0x48, 0x0F, 0xBD, 0x0D, 0x10, 0, 0, 0};  // lzcnt rcx, [rip+16]
const std::vector<uint8_t> segment_based = {0x64, 0xF3, 0x48, 0x0F, 0xBD, 0x08};          // lzcnt rcx, fs:[rax]
const std::vector<uint8_t> two_sources = {0xC4, 0xE2, 0xF8, 0xF2, 0xCB};                  // andn rcx, rax, rbx

// Site 1 becomes the record of `bytes`, as their decoding describes it.
void memory_site(IsaTable& t, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(isa_describe_site(bytes.data(), bytes.size(), t.sites[1].offset, &t.sites[1]));
}

TEST(IsaTable, EveryRefusalHasItsReason) {
    const struct {
        const char* name;
        void (*change)(IsaTable&);
        std::string error;
    } cases[] = {
        {"magic", [](IsaTable& t) { t.magic = "ORVEXI02"; }, "ISA: not a ORVEXI01 table: <table>\n"},
        {"short header", [](IsaTable& t) { t.magic = "ORV"; t.sites.clear(); t.image_size = 0; }, ""},
        {"too many sites", [](IsaTable& t) { t.site_count = isa_max_sites + 1; }, "ISA: table has too many sites\n"},
        {"count and size", [](IsaTable& t) { t.site_count = 3; }, "ISA: table size does not match its site count\n"},
        {"trailing byte", [](IsaTable& t) { t.trailing = "x"; }, "ISA: table size does not match its site count\n"},
        {"same offset", [](IsaTable& t) { t.sites[1].offset = t.sites[0].offset; }, "ISA: table records are not sorted\n"},
        {"length", [](IsaTable& t) { t.sites[1].length = 16; }, "ISA: invalid table record 1\n"},
        {"kind 0", [](IsaTable& t) { t.sites[0].kind = 0; }, "ISA: invalid table record 0\n"},
        {"kind 12", [](IsaTable& t) { t.sites[1].kind = 12; }, "ISA: invalid table record 1\n"},
        {"operand size", [](IsaTable& t) { t.sites[1].operand_size = 8; }, "ISA: invalid table record 1\n"},
        {"form 4", [](IsaTable& t) { t.sites[1].form = 4; }, "ISA: invalid table record 1\n"},
        {"register", [](IsaTable& t) { t.sites[1].source2 = 16; }, "ISA: invalid table record 1\n"},
        {"reserved byte", [](IsaTable& t) { t.sites[1].reserved = 3; }, "ISA: invalid table record 1\n"},
        {"scale 3", [](IsaTable& t) { t.sites[1].scale = 3; }, "ISA: invalid table record 1\n"},
        {"scale 0 with index", [](IsaTable& t) { t.sites[1].index = 2; t.sites[1].scale = 0; }, "ISA: invalid table record 1\n"},
        {"jump too short", [](IsaTable& t) { t.sites[0].form = isa_form_jump; }, "ISA: invalid table record 0\n"},
        {"relocate without next", [](IsaTable& t) { t.sites[0].next_length = 0; }, "ISA: invalid table record 0\n"},
        {"relocate of five bytes", [](IsaTable& t) { t.sites[1].form = isa_form_relocate; t.sites[1].next_length = 1; },
         "ISA: invalid table record 1\n"},
        {"breakpoint of five bytes", [](IsaTable& t) { t.sites[1].form = isa_form_breakpoint; }, "ISA: invalid table record 1\n"},
        {"next too long", [](IsaTable& t) { t.sites[0].next_length = 16; }, "ISA: invalid table record 0\n"},
        {"past the image", [](IsaTable& t) { t.sites[1].offset = 60; }, "ISA: invalid table record 1\n"},
        {"image-relative operand before the image",
         [](IsaTable& t) { t.sites[1].operand_flags = isa_operand_image_relative; t.sites[1].displacement = -8; },
         "ISA: invalid table record 1\n"},
        {"image-relative operand past the image",
         [](IsaTable& t) { t.sites[1].operand_flags = isa_operand_image_relative; t.sites[1].displacement = 57; },
         "ISA: invalid table record 1\n"},
        {"relocate past the image", [](IsaTable& t) { t.image_size = 14; t.sites.pop_back(); }, "ISA: invalid table record 0\n"},
        // Records that are well formed but say something else than their bytes.
        {"kind", [](IsaTable& t) { t.sites[1].kind = isa_kind_tzcnt; }, not_its_bytes},
        {"valid operand size", [](IsaTable& t) { t.sites[1].operand_size = 32; }, not_its_bytes},
        {"destination", [](IsaTable& t) { t.sites[1].destination = 2; }, not_its_bytes},
        {"source", [](IsaTable& t) { t.sites[1].source1 = 3; }, not_its_bytes},
        {"second source", [](IsaTable& t) { memory_site(t, two_sources); t.sites[1].source2 = 2; }, not_its_bytes},
        {"longer than the instruction", [](IsaTable& t) { t.sites[1].length = 6; }, not_its_bytes},
        {"another instruction", [](IsaTable& t) { t.sites[1].bytes[0] = 0x90; }, not_its_bytes},
        {"base", [](IsaTable& t) { memory_site(t, indexed); t.sites[1].base = 1; }, not_its_bytes},
        {"index", [](IsaTable& t) { memory_site(t, indexed); t.sites[1].index = 1; }, not_its_bytes},
        {"scale", [](IsaTable& t) { memory_site(t, indexed); t.sites[1].scale = 2; }, not_its_bytes},
        {"displacement", [](IsaTable& t) { memory_site(t, indexed); t.sites[1].displacement = 16; }, not_its_bytes},
        {"image-relative flag", [](IsaTable& t) { memory_site(t, indexed); t.sites[1].operand_flags = 1; }, not_its_bytes},
        {"image offset", [](IsaTable& t) { memory_site(t, rip_relative); t.sites[1].displacement -= 8; }, not_its_bytes},
        {"segment operand as a jump", [](IsaTable& t) { memory_site(t, segment_based); t.sites[1].form = isa_form_jump; },
         not_its_bytes},
        // The same sites as their bytes describe them load.
        {"memory operand", [](IsaTable& t) { memory_site(t, indexed); }, ""},
        {"image-relative operand", [](IsaTable& t) { memory_site(t, rip_relative); }, ""},
        {"segment operand", [](IsaTable& t) { memory_site(t, segment_based); }, ""},
        {"two sources", [](IsaTable& t) { memory_site(t, two_sources); }, ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.change(f.table);
        const std::string expected = std::string(c.name) == "short header" ? "ISA: not a ORVEXI01 table: <table>\n" : c.error;
        EXPECT_EQ(load_error(f.table), expected) << c.name;
    }
}

// Fields that a site's kind and operands never read may hold any valid value.
TEST(IsaTable, UnusedFieldsAreNotCompared) {
    const std::vector<uint8_t>* site1[] = {nullptr, &indexed, &rip_relative, &segment_based, &two_sources};
    for (const uint8_t value : {0, 255, 7}) {
        for (const std::vector<uint8_t>* bytes : site1) {
            Fixture f;
            if (bytes) {
                memory_site(f.table, *bytes);
            }
            orvex::test::FillUnusedIsaFields(f.table.sites, value);
            EXPECT_EQ(load_error(f.table), "") << int(value) << " " << (bytes ? bytes->size() : 0);
        }
    }
}

TEST(IsaTable, EmptyTableIsValidAndFilesThatCannotBeOpenedAreNamed) {
    IsaTable empty;
    isa_table* loaded = nullptr;
    EXPECT_EQ(load_error(empty, &loaded), "");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->site_count, 0u);
    testing::internal::CaptureStdout();
    isa_rewrite_report(loaded, stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ISA: most executed sites:\n");
    isa_table_free(loaded);

    testing::internal::CaptureStderr();
    EXPECT_EQ(isa_table_load("/nonexistent/table.bin"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ISA: cannot open rewrite table /nonexistent/table.bin\n");
}

// ---- patching in place --------------------------------------------------------------------------------

struct Patched {
    uint8_t* area;
    uint8_t* image;
    uint8_t* stubs;
    isa_table* table;
    isa_rewrite_result result;
    std::string errors;
};

Patched apply(Fixture& f, uint32_t mask, void (*change)(uint8_t* image) = nullptr) {
    isa_table* table = nullptr;
    EXPECT_EQ(load_error(f.table, &table), "");
    auto* area = static_cast<uint8_t*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memcpy(area, f.image.data(), f.image.size());
    if (change) {
        change(area);
    }
    testing::internal::CaptureStderr();
    const isa_rewrite_result result = isa_rewrite_apply(table, area, area + 4096, mask);
    return {area, area, area + 4096, table, result, testing::internal::GetCapturedStderr()};
}

void release(Patched& p) {
    isa_table_free(p.table);
    munmap(p.area, 8192);
}

int32_t rel32_at(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST(IsaRewrite, JumpAndRelocateSitesJumpToTheirStubs) {
    Fixture f;
    Patched p = apply(f, cpu_rewrite_forced);
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.result.rewritten, 2u);
    EXPECT_EQ(p.result.relocated, 1u);
    EXPECT_EQ(p.result.jump, 1u);
    EXPECT_EQ(p.image[8], 0xE9);
    EXPECT_EQ(p.image + 13 + rel32_at(p.image + 9), p.stubs);
    EXPECT_THAT(std::vector<uint8_t>(p.image + 13, p.image + 15), testing::Each(0x90));
    EXPECT_EQ(p.image[24], 0xE9);
    EXPECT_EQ(p.image + 29 + rel32_at(p.image + 25), p.stubs + 256);
    // The relocated add comes before the final jump back behind it.
    const uint8_t* stub = p.stubs;
    size_t end = 0;
    while (end + 5 <= 256 && !(stub[end] == 0xE9 && stub + end + 5 + rel32_at(stub + end + 1) == p.image + 15)) ++end;
    ASSERT_LT(end + 5, 256u);
    EXPECT_EQ(std::vector<uint8_t>(stub + end - 3, stub + end), (std::vector<uint8_t>{0x48, 0x01, 0xC8}));
    EXPECT_EQ(isa_rewrite_site_of_stub(p.table, reinterpret_cast<uint64_t>(p.stubs + 300)), 1);
    EXPECT_EQ(isa_rewrite_site_of_stub(p.table, reinterpret_cast<uint64_t>(p.stubs + 512)), -1);
    release(p);
}

TEST(IsaRewrite, ChangedBytesSkipAndChangedOrMovableNextInstructionsFallBackToBreakpoints) {
    {
        Fixture f;
        Patched p = apply(f, cpu_set_lzcnt, [](uint8_t* image) { image[25] = 0x49; });
        EXPECT_EQ(p.errors, "ISA: site 0x18 lzcnt skipped: bytes changed\n");
        EXPECT_EQ(p.result.skipped, 1u);
        EXPECT_EQ(p.result.rewritten, 1u);
        release(p);
    }
    {
        Fixture f;
        Patched p = apply(f, cpu_set_lzcnt, [](uint8_t* image) { image[13] = 0x29; });
        EXPECT_EQ(p.errors, "ISA: site 0x8 lzcnt: next instruction changed, int3 fallback\n");
        EXPECT_EQ(p.result.breakpoint, 1u);
        EXPECT_EQ(p.result.skipped, 0u);
        EXPECT_EQ(p.image[8], 0xCC);
        EXPECT_EQ(p.table->sites[0].form, isa_form_breakpoint);
        release(p);
    }
    // Tables that relocate an instruction that cannot run from the stub: a RIP- or EIP-relative
    // operand would read the wrong address there, a call would return into the stub.
    const struct {
        const char* name;
        std::vector<uint8_t> next;
    } movable[] = {
        {"rip-relative", {0x48, 0x03, 0x05, 0x10, 0x00, 0x00, 0x00}},  // add rax, [rip + 16]
        {"eip-relative", {0x67, 0x03, 0x05, 0x10, 0x00, 0x00, 0x00}},  // add eax, [eip + 16]
        {"indirect call", {0xFF, 0xD0}},                               // call rax
        {"indirect call through memory", {0xFF, 0x13}},                // call [rbx]
    };
    for (const auto& c : movable) {
        Fixture f;
        std::memcpy(f.image.data() + 12, c.next.data(), c.next.size());
        f.table = orvex::test::IsaTableFor(f.image);
        f.table.sites = orvex::test::ScanIsaSites(f.image, {{0, f.image.size()}}, orvex::test::IsaFourByteForm::relocate_always);
        ASSERT_EQ(f.table.sites[0].form, isa_form_relocate) << c.name;
        Patched p = apply(f, cpu_rewrite_forced);
        EXPECT_EQ(p.errors, "ISA: site 0x8 lzcnt: next instruction is position-dependent, int3 fallback\n") << c.name;
        EXPECT_EQ(p.result.breakpoint, 1u) << c.name;
        EXPECT_EQ(p.image[8], 0xCC) << c.name;
        release(p);
    }
}

TEST(IsaRewrite, RelocatingASiteIntoAStubLeavesTheNextSiteAlone) {
    Fixture f;
    const uint8_t two_sites[] = {0xF3, 0x0F, 0xBD, 0xC8, 0xF3, 0x0F, 0xBD, 0xC8, 0x48, 0x01, 0xC8};
    std::memcpy(f.image.data() + 8, two_sites, sizeof two_sites);
    f.table = orvex::test::IsaTableFor(f.image);
    f.table.sites = orvex::test::ScanIsaSites(f.image, {{0, f.image.size()}}, orvex::test::IsaFourByteForm::relocate_always);
    ASSERT_EQ(f.table.sites.size(), 3u);
    ASSERT_EQ(f.table.sites[0].form, isa_form_relocate);
    Patched p = apply(f, cpu_rewrite_forced);
    EXPECT_EQ(p.errors, "ISA: site 0x8 lzcnt: next instruction is a rewrite site, int3 fallback\n");
    EXPECT_EQ(p.image[8], 0xCC);
    EXPECT_EQ(p.image[12], 0xE9);
    EXPECT_EQ(p.result.rewritten, 3u);
    EXPECT_EQ(p.result.relocated, 1u);
    release(p);
}

TEST(IsaRewrite, MaskSelectsSitesAndNotEmulableSitesStopEverything) {
    {
        Fixture f;
        Patched p = apply(f, cpu_set_movbe);
        EXPECT_EQ(p.result.rewritten, 0u);
        EXPECT_EQ(p.image[8], 0xF3);
        release(p);
    }
    Fixture f;
    f.table.sites[1].form = isa_form_not_emulable;
    Patched lacks_movbe = apply(f, cpu_set_movbe);
    EXPECT_EQ(lacks_movbe.result.not_emulable, 0u);
    release(lacks_movbe);
    Patched lacks_lzcnt = apply(f, cpu_set_lzcnt);
    EXPECT_EQ(lacks_lzcnt.result.not_emulable, 1u);
    EXPECT_EQ(lacks_lzcnt.result.rewritten, 0u);
    EXPECT_EQ(lacks_lzcnt.image[8], 0xF3);
    release(lacks_lzcnt);
}

TEST(IsaRewrite, TrapServesBreakpointSitesOnly) {
    Fixture f;
    f.table.sites[0].form = isa_form_breakpoint;
    f.table.sites[0].next_length = 0;
    Patched p = apply(f, cpu_rewrite_forced);
    ASSERT_EQ(p.image[8], 0xCC);
    uint64_t frame[isa_record_words] = {};
    frame[1] = 0x00F0'0000;  // eax: lzcnt 8
    frame[2] = 0xFFFF'FFFF'FFFF'FFFFull;
    uint64_t resume = 0;
    const uint64_t site = reinterpret_cast<uint64_t>(p.image + 8);
    // The breakpoint continues in the site's stub, which returns behind the site.
    EXPECT_EQ(isa_rewrite_trap(p.table, site, frame, &resume), 1);
    EXPECT_EQ(resume, reinterpret_cast<uint64_t>(p.stubs));
    EXPECT_EQ(frame[2], 0xFFFF'FFFF'FFFF'FFFFull);
    size_t end = 0;
    while (end + 5 <= 256 && !(p.stubs[end] == 0xE9 && p.stubs + end + 5 + rel32_at(p.stubs + end + 1) == p.image + 12)) ++end;
    EXPECT_LT(end + 5, 256u);
    // Without a stub the handler emulates the site on the saved registers.
    p.table->trap_stub[0] = 0;
    EXPECT_EQ(isa_rewrite_trap(p.table, site, frame, &resume), 1);
    EXPECT_EQ(frame[2], 8u);
    EXPECT_EQ(resume, site + 4);
    EXPECT_EQ(isa_rewrite_trap(p.table, site + 1, frame, &resume), 0);
    EXPECT_EQ(isa_rewrite_trap(p.table, reinterpret_cast<uint64_t>(p.image + 24), frame, &resume), 0);
    EXPECT_EQ(isa_rewrite_trap(nullptr, site, frame, &resume), 0);
    p.table->counters[1] = 5;
    testing::internal::CaptureStdout();
    isa_rewrite_report(p.table, stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ISA: most executed sites:\n  0x18 lzcnt 5\n  0x8 lzcnt 1\n");
    release(p);
}

TEST(IsaRewrite, ReportListsTenBusiestWithTiesByOffset) {
    isa_site_record sites[12] = {};
    uint64_t counters[12] = {3, 0, 7, 7, 1, 2, 2, 9, 4, 5, 6, 8};
    for (int i = 0; i < 12; ++i) {
        sites[i].offset = 0x10 * (i + 1);
        sites[i].kind = static_cast<uint8_t>(1 + i % 11);
    }
    isa_table table{};
    table.sites = sites;
    table.counters = counters;
    table.site_count = 12;
    testing::internal::CaptureStdout();
    isa_rewrite_report(&table, stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ISA: most executed sites:\n"
              "  0x80 blsmsk 9\n  0xc0 movbe 8\n  0x30 lzcnt 7\n  0x40 tzcnt 7\n  0xb0 vcvtps2ph 6\n"
              "  0xa0 vcvtph2ps 5\n  0x90 blsr 4\n  0x10 movbe 3\n  0x60 bextr 2\n  0x70 blsi 2\n");
}

} // namespace
