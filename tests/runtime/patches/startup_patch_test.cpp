// The readers at start-up through the orvex program: a patch file that rewrites code and rebases a
// pointer the game then reads, the status lines, and the refusals of unreadable or malformed files.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/boot_writer.h"
#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::TempDir;

constexpr uint64_t kLinkBase = 0x400000;

// The entry at 0x10 exits with the int that the pointer at 0x1000 points to: 7 at 0x1100 as
// relocated, 9 at 0x1200.
orvex::test::BootImage PointerExitBoot() {
    orvex::test::BootImage b = orvex::test::MinimalBoot(5, 3);
    const uint8_t code[] = {
        0x48, 0x8B, 0x05, 0xE9, 0x0F, 0x00, 0x00,  // mov rax, [rip + 0xFE9] (offset 0x1000)
        0x8B, 0x38,                                // mov edi, [rax]
        0xB8, 0xE7, 0x00, 0x00, 0x00,              // mov eax, 231 (exit_group)
        0x0F, 0x05,                                // syscall
    };
    std::memcpy(b.image.data() + 0x10, code, sizeof code);
    b.entry = 0x10;
    b.image[0x1100] = 7;
    b.image[0x1200] = 9;
    b.relocations.push_back({0x1000, 0, 0x1100, 0});
    return b;
}

void Put64(std::string* s, uint64_t v) {
    s->append(reinterpret_cast<const char*>(&v), 8);
}

std::string PatchFile(const std::vector<std::pair<uint64_t, std::string>>& writes) {
    std::string s = "ORVEXP02";
    Put64(&s, kLinkBase);
    Put64(&s, writes.size());
    for (const auto& [offset, bytes] : writes) {
        Put64(&s, offset);
        Put64(&s, bytes.size());
        s += bytes;
    }
    return s;
}

ChildResult RunBoot(const TempDir& dir, std::vector<std::string> options) {
    const std::string boot = dir / "boot.bin";
    EXPECT_TRUE(orvex::test::WriteBootFile(boot, PointerExitBoot()));
    std::vector<std::string> args = {boot, "--cpu-only"};
    args.insert(args.end(), options.begin(), options.end());
    return orvex::test::RunChild(orvex::test::OrvexBinary(), args, {.timeout_seconds = 60});
}

TEST(StartupPatches, WithoutAPatchTheRelocatedPointerIsRead) {
    TempDir dir;
    const ChildResult r = RunBoot(dir, {});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Guest TCB loads redirected to the TEB TLS slot: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Patches:"), std::string::npos);
}

TEST(StartupPatches, APatchedPointerIsRebasedOntoTheImage) {
    TempDir dir;
    std::string pointer;
    Put64(&pointer, kLinkBase + 0x1200);
    const std::string patch = dir.Write("patch.bin", PatchFile({{0x1000, pointer}}));
    const ChildResult r = RunBoot(dir, {"--patches", patch});
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    EXPECT_NE(r.out.find("Patches: 1 writes, 8 bytes applied, 1 pointers rebased\n"), std::string::npos) << r.out;
}

TEST(StartupPatches, EmptyPatchFileReportsZeros) {
    TempDir dir;
    const ChildResult r = RunBoot(dir, {"--patches", dir.Write("patch.bin", PatchFile({}))});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Patches: 0 writes, 0 bytes applied, 0 pointers rebased\n"), std::string::npos) << r.out;
}

TEST(StartupPatches, RefusedInputFilesEndWithTheirErrorLine) {
    TempDir dir;
    std::string profile = "ORVEXC01" + std::string(20, '\0');
    profile[8] = 1;  // value 0: the base game
    std::string profile_value_two = profile;
    profile_value_two[8] = 2;
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* err;
    };
    const Case cases[] = {
        {"missing patch file", {"--patches", dir / "none.bin"}, "ERROR: invalid patch file\n"},
        {"patch writing code past its segment", {"--patches", dir.Write("bad.bin", PatchFile({{0xFFF, "ab"}}))},
         "ERROR: bad patch entry\n"},
        {"missing content profile", {"--content-profile", dir / "none.bin"}, "ERROR: cannot open content profile\n"},
        {"content profile of 29 bytes", {"--content-profile", dir.Write("long.bin", profile + "x")},
         "ERROR: invalid content profile\n"},
        {"content profile whose value 0 is 2", {"--content-profile", dir.Write("two.bin", profile_value_two)},
         "ERROR: invalid or late content profile\n"},
    };
    for (const Case& c : cases) {
        const ChildResult r = RunBoot(dir, c.options);
        EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    const ChildResult ok = RunBoot(dir, {"--content-profile", dir.Write("good.bin", profile)});
    EXPECT_EQ(ok.exit_code, 7) << ok.err;
}

TEST(StartupPatches, AMalformedParamSfoOnlyMeansItsKeysAreAbsent) {
    TempDir dir;
    dir.Write("app0/sce_sys/param.sfo", std::string("\0PSF") + std::string(40, '\xFF'));
    const ChildResult r = RunBoot(dir, {"--app0", dir / "app0"});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
}

} // namespace
