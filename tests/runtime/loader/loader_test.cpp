// The orvex program on boot files: every malformed file ends with its ERROR line and exit 1, and
// guest programs run through loading, binding, native set-up, the entry, exit and the trap.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/loader/boot_cases.h"
#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::RunChild;

std::string Guest(const std::string& name) {
    return std::string(ORVEX_GUEST_DIR) + "/" + name + ".bin";
}

// The boot path comes first, then --cpu-only, then the test's own options. The time limit ends a
// guest that hangs instead of stalling the whole suite.
ChildResult RunOrvex(const std::string& boot, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {boot, "--cpu-only"};
    args.insert(args.end(), options.begin(), options.end());
    return RunChild(orvex::test::OrvexBinary(), args, {.timeout_seconds = 60});
}

// Checks that lines beginning with `prefixes` appear in `text` in this order.
void ExpectLinesInOrder(const std::string& text, const std::vector<std::string>& prefixes) {
    // `line` is the start of a line or the end of the text, so a prefix cannot match in the middle
    // of a line. Other lines may stand between two matches.
    size_t line = 0;
    for (const std::string& prefix : prefixes) {
        while (line < text.size() && text.compare(line, prefix.size(), prefix) != 0) {
            const size_t end = text.find('\n', line);
            // A last line without a newline moves the position to the end of the text, which stops
            // the loop and makes the assertion below report the missing prefix.
            line = end == std::string::npos ? text.size() : end + 1;
        }
        // In a helper, ASSERT only leaves the helper: the calling test is marked as failed but
        // goes on with its next check.
        ASSERT_LT(line, text.size()) << "missing line: " << prefix << "\nin:\n" << text;
        const size_t end = text.find('\n', line);
        // The matched line is used up, so two equal prefixes need two separate lines.
        line = end == std::string::npos ? text.size() : end + 1;
    }
}

// An entry that ends in a newline fixes its whole line, since matching begins at the line's start.
// The others stop at '=' and accept any count.
const std::vector<std::string> report_lines = {
    "Runtime: static guards acquired=0, released=0\n",
    "Runtime: direct memory allocations=",
    "Runtime: flexible maps=",
    "Runtime: memory operations=",
};

TEST(Loader, EachMalformedFileEndsWithItsErrorLine) {
    orvex::test::TempDir dir;
    for (const orvex::test::BootCase& c : orvex::test::MalformedBootCases()) {
        const std::string path = dir.Write("boot.bin", c.file());
        const ChildResult r = RunOrvex(path);
        // Files that load run their entry, which returns.
        const std::string message = *c.message ? c.message : "entry unexpectedly returned";
        EXPECT_EQ(r.exit_code, 1) << c.name;
        // Standard error is compared in full, so an extra warning would fail the case too.
        EXPECT_EQ(r.err, "ERROR: " + message + "\n") << c.name;
    }
}

// A boot file whose data import is bound to the game's own export of `kind` at `offset`, reached
// with `addend`; the second page is the data segment.
std::string bound_data_import(uint8_t kind, uint64_t offset, uint64_t addend) {
    auto b = orvex::test::MinimalBoot(5);
    b.imports = {"a#libc"};
    // The fields are the import's index, the offset in the image and the kind, where 1 is a
    // function and 2 is data.
    b.bindings = {{0, offset, kind}};
    // The slot lies at 4160 in the data segment and asks for import 0 as data. Offset plus addend
    // must stay inside the segment that holds the export: 4096 + 4000 + 95 = 8191 is the last byte
    // of the second page, while an addend of 96 gives 8192, one past it.
    b.relocations = {{4096 + 64, 2, 0, addend}};
    return orvex::test::Bytes(b);
}

TEST(Loader, RefusalsAfterReading) {
    orvex::test::TempDir dir;
    struct Case {
        std::string name;
        std::string path;
        std::string err;
    } cases[] = {
        {"missing file", dir / "absent.bin", "ERROR: cannot open boot file; run mirdel.py first\n"},
        {"entry in a writable segment",
         dir.Write("rw-entry.bin", orvex::test::Bytes([] {
             auto b = orvex::test::MinimalBoot(2);
             // Offset 4096 is the start of the data segment, so it lies inside the image but not
             // in executable memory.
             b.entry = 4096;
             return b;
         }())),
         "ERROR: entry is not executable\n"},
        {"module init in a writable segment",
         dir.Write("rw-init.bin", orvex::test::Bytes([] {
             auto b = orvex::test::MinimalBoot(5);
             // This needs a boot file that lists modules, so it starts from version 5; the entry
             // stays valid, and only the initializer's address is refused.
             b.modules[0].init = 4096;
             return b;
         }())),
         "ERROR: module init is not executable\n"},
        {"module initializer fails", Guest("loader_module_init_fails"), "ERROR: module initializer failed\n"},
        // A data import bound to the game's own function, and one whose addend reaches past the data.
        {"native export of another kind", dir.Write("kind.bin", bound_data_import(1, 0, 0)),
         "ERROR: native export kind/range mismatch\n"},
        {"native export addend past its segment", dir.Write("addend.bin", bound_data_import(2, 4096 + 4000, 96)),
         "ERROR: native export kind/range mismatch\n"},
        {"native export addend at its segment's last byte", dir.Write("last-byte.bin", bound_data_import(2, 4096 + 4000, 95)),
         "ERROR: entry unexpectedly returned\n"},
    };
    for (const Case& c : cases) {
        const ChildResult r = RunOrvex(c.path);
        // The accepted last-byte case also exits with 1, because its entry returns, so the error
        // text is what separates it from the refusals.
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(Loader, GuestExitsThroughTheCLibraryWithItsStatus) {
    const ChildResult r = RunOrvex(Guest("loader_exit"));
    EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
    // A guest that exits by itself leaves standard error empty, even with a status other than
    // zero.
    EXPECT_EQ(r.err, "");
    // The list follows the life of the process: mapping, module initializer, entry, then exit and
    // the counters. The 2 atexit and 1 __cxa_atexit registrations must add up to the 3 registered
    // handlers.
    std::vector<std::string> lines = {
        "Mapped ",
        "Starting linked module 0 at image offset 0x",
        "Module 0 initializer returned 0\n",
        "Entering original x86-64 code at guest offset 0x",
        "Runtime: _init_env returned (verified libc implementation: RET)\n",
        "Runtime: guest requested exit(42)\n",
        "Runtime: _init_env=1, atexit=2, __cxa_atexit=1, registered handlers=3\n",
    };
    lines.insert(lines.end(), report_lines.begin(), report_lines.end());
    ExpectLinesInOrder(r.out, lines);
    // The counter block accepts any number here, so the exact count is checked separately. It can
    // only include the handlers' work if the report is written after they have run.
    EXPECT_NE(r.out.find("Runtime: memory operations=3\n"), std::string::npos) << "each exit handler ran once";
}

TEST(Loader, ModuleInitialiserRunsBeforeTheEntry) {
    const ChildResult r = RunOrvex(Guest("loader_module_init"));
    EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
    const ChildResult returns = RunOrvex(Guest("loader_entry_returns"));
    EXPECT_EQ(returns.exit_code, 1);
    EXPECT_EQ(returns.err, "ERROR: entry unexpectedly returned\n");
    // The finalizer callback is reached even though the entry returned and the run ends as an
    // error.
    EXPECT_NE(returns.out.find("Runtime: process finalizer callback reached\n"), std::string::npos);
}

// Checks a stop at an unbound import, which has exit code 20 of its own. `key` and `api` identify
// the import, and `last` is the closing line, which says whether the game's entry had been
// reached. The index is left open because it depends on the boot file's import list.
void ExpectTrap(const ChildResult& r, const std::string& key, const std::string& api, const std::string& last) {
    EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
    std::vector<std::string> lines = {
        "STOP: first unsupported console import: " + key + " (index ",
        "API: " + api + "\n",
        "Caller return offset: 0x",
        "Runtime: _init_env=",
    };
    lines.insert(lines.end(), report_lines.begin(), report_lines.end());
    lines.push_back(last + "\n");
    ExpectLinesInOrder(r.out, lines);
}

TEST(Loader, UnboundImportsStopAtTheTrap) {
    const std::string entered = "Original guest entry instructions executed; game initialization is incomplete.";
    // Version 1 carries no capabilities: nothing is bound to the host.
    const ChildResult v1 = RunOrvex(Guest("loader_exit_v1"));
    ExpectTrap(v1, "j4ViWNHEgww#libc", "strlen", entered);
    // A version 1 file has no modules, so no initializer is started and the caller cannot be
    // placed in one.
    EXPECT_EQ(v1.out.find("Starting linked module"), std::string::npos);
    EXPECT_EQ(v1.out.find("Caller in linked module"), std::string::npos);

    // The host does implement strlen, as a normal run of this file shows, but strict mode leaves
    // it unbound and the guest stops at the same import as in version 1.
    const ChildResult strict = RunOrvex(Guest("loader_exit"), {"--strict-imports"});
    ExpectTrap(strict, "j4ViWNHEgww#libc", "strlen", entered);
    // The module list is still read in strict mode, so the report can name the module that holds
    // the caller.
    EXPECT_NE(strict.out.find("Caller in linked module 0 (libc.prx): +0x"), std::string::npos);
    EXPECT_EQ(strict.out.find("Starting linked module"), std::string::npos) << "no native set-up when strict";

    // Here the import is called from module initialization, before the entry, so the closing line
    // differs while the exit code stays 20.
    const ChildResult early = RunOrvex(Guest("loader_unresolved_module"));
    ExpectTrap(early, "XKRegsFpEpk#libc", "catchReturnFromMain",
               "Native libc initialization is incomplete; game entry has not run.");
    EXPECT_NE(early.out.find("; first argument: 0x1234\n"), std::string::npos);
    EXPECT_NE(early.out.find("Caller in linked module 0 (libc.prx): +0x"), std::string::npos);
}

TEST(Loader, TheTrapReportsTheGuestCallersReturnOffset) {
    const ChildResult r = RunOrvex(Guest("loader_asm_trap"));
    ASSERT_EQ(r.exit_code, 20) << r.out << r.err;
    const std::string entering = "Entering original x86-64 code at guest offset 0x";
    const size_t at = r.out.find(entering);
    // This has to stop the test, because the next line adds to the position found.
    ASSERT_NE(at, std::string::npos) << r.out;
    // Parsing starts right after "0x" in base 16 and ends at the first character that is not a hex
    // digit, so the rest of the output does no harm.
    const unsigned long long entry = std::stoull(r.out.substr(at + entering.size()), nullptr, 16);
    char expected[96];
    // The return address is that of the instruction after the call, which lies 15 bytes into this
    // entry. An entry at 0x1000 would be reported as 0x100f.
    std::snprintf(expected, sizeof expected, "Caller return offset: 0x%llx; first argument: 0xabcd\n", entry + 15);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // The same number is expected relative to the module, which holds because module 0 begins at
    // image offset 0. The buffer is reused, so the first text must be checked before this line.
    std::snprintf(expected, sizeof expected, "Caller in linked module 0 (libc.prx): +0x%llx\n", entry + 15);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("STOP: first unsupported console import: XKRegsFpEpk#libc (index 0)\n"), std::string::npos);
}

TEST(Loader, CheckImportsListsWhatIsMissing) {
    const ChildResult v1 = RunOrvex(Guest("loader_exit_v1"), {"--check-imports"});
    EXPECT_EQ(v1.exit_code, 1);
    EXPECT_NE(v1.out.find("MISSING: uMei1W9uyNo#libc (exit)\n"), std::string::npos) << v1.out;
    EXPECT_NE(v1.out.find("MISSING: f7uOxY9mM1U#libkernel (__stack_chk_guard)\n"), std::string::npos);
    // With nothing bound to the host, data imports such as __stack_chk_guard are counted as
    // missing along with the functions.
    EXPECT_NE(v1.out.find("Imports: 9 missing\n"), std::string::npos) << v1.out;
    // The check stops before any guest code is entered.
    EXPECT_EQ(v1.out.find("Entering"), std::string::npos);

    const ChildResult v5 = RunOrvex(Guest("loader_exit"), {"--check-imports"});
    EXPECT_EQ(v5.exit_code, 0);
    // The whole output is compared, so a successful check prints the total and nothing else.
    EXPECT_EQ(v5.out, "Imports: 0 missing\n");

    // Native bindings count as present unless imports are strict.
    EXPECT_EQ(RunOrvex(Guest("loader_native"), {"--check-imports"}).out, "Imports: 0 missing\n");
    // Strict mode ignores the bindings into the game's own modules. The first key below has a
    // known name but no host implementation; the second has no name either, so the fallback text
    // takes its place.
    const ChildResult strict = RunOrvex(Guest("loader_native"), {"--check-imports", "--strict-imports"});
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_NE(strict.out.find("MISSING: XKRegsFpEpk#libc (catchReturnFromMain)\n"), std::string::npos);
    EXPECT_NE(strict.out.find("MISSING: Zz0Zz0Zz0Zz#libSceOrvexTest (name not resolved; see quorth.json "
                              "import_name_hints)\n"),
              std::string::npos);

    // A file without imports passes the check: an empty import list counts as zero missing and is
    // not an error.
    orvex::test::TempDir dir;
    const ChildResult none = RunOrvex(dir.Write("none.bin", orvex::test::Bytes(orvex::test::MinimalBoot(2))),
                                 {"--check-imports"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "Imports: 0 missing\n");
}

TEST(Loader, HostImplementationsWinOverNativeBindings) {
    const ChildResult r = RunOrvex(Guest("loader_native"));
    // The added terms 1, 2, 4 and 8 are different powers of two, so a wrong status hints at the
    // part that failed: 47 would mean the 8 from gettimeofday is absent.
    EXPECT_EQ(r.exit_code, 55) << "40 + runtime strlen (1) + native function (2) + native data (4) + time "
                                  "unit's gettimeofday (8)\n"
                               << r.out;
    EXPECT_NE(r.out.find("native bindings=4\n"), std::string::npos) << r.out;
}

TEST(Loader, ADataImportNothingImplementsFaultsWhenWritten) {
    const ChildResult r = RunOrvex(Guest("loader_data_write"));
    // The write to the read-only slot ends in the fatal report.
    EXPECT_EQ(r.exit_code, 3) << "signal " << r.signal << "\n" << r.err;
    EXPECT_NE(r.err.find("Fault: write access to 0x"), std::string::npos) << r.err;
    // The guest must not get past the write to its own exit call.
    EXPECT_EQ(r.out.find("guest requested exit"), std::string::npos);
}

TEST(Loader, StackProtectorStops) {
    const ChildResult r = RunOrvex(Guest("loader_stack_fail"));
    // Stack corruption has its own exit code, 22, apart from 20 for an unbound import and 3 for a
    // memory fault.
    EXPECT_EQ(r.exit_code, 22);
    EXPECT_EQ(r.err, "STOP: guest stack protector detected corruption\n");
}

// Four pages: code, the exit import's slot, a page no segment covers, and a writable page; the
// entry reads one byte at `read_offset` and exits with status 0.
std::string ReadThenExitBoot(const orvex::test::TempDir& dir, const std::string& name, uint32_t read_offset) {
    constexpr uint64_t page = 4096;
    orvex::test::BootImage b;
    b.version = 2;
    b.image.assign(4 * page, 0);
    // The displacement counts from the next instruction: for read_offset 8208 it is 8198, and 10 +
    // 8198 = 8208. The slot load ends at offset 18 in the same way, and 18 + 0xfee = 4096. Adding
    // or removing code bytes before either load means recomputing these numbers.
    const uint32_t read_disp = read_offset - 10;  // from the end of the read, offset 10
    const uint8_t entry[] = {0x48, 0x83, 0xEC, 0x08,                  // sub rsp, 8 (align the call)
                             0x8A, 0x05, 0, 0, 0, 0,                  // mov al, [rip + read_disp]
                             0x90,                                    // nop
                             0x48, 0x8B, 0x05, 0xEE, 0x0F, 0x00, 0x00,  // mov rax, [rip + 0xfee] (the slot)
                             0x31, 0xFF,                              // xor edi, edi
                             0xFF, 0xD0};                             // call rax
    std::copy(std::begin(entry), std::end(entry), b.image.begin());
    // Offset 6 is where the four displacement bytes of the read begin, after the 4-byte sub and
    // the 2-byte opcode.
    std::memcpy(&b.image[6], &read_disp, sizeof read_disp);
    // The third page, 8192 to 12287, is part of the image but is left out of the segments on
    // purpose.
    b.segments = {{0, page, orvex::test::kProtRead | orvex::test::kProtExec},
                  {page, page, orvex::test::kProtRead | orvex::test::kProtWrite},
                  {3 * page, page, orvex::test::kProtRead | orvex::test::kProtWrite}};
    b.imports = {"uMei1W9uyNo#libc"};
    // The loader stores the address of import 0, the exit function, in the slot at 4096, where the
    // code picks it up.
    b.relocations = {{page, 1, 0, 0}};
    const std::string path = dir / name;
    orvex::test::WriteBootFile(path, b);
    return path;
}

TEST(Loader, ImagePagesOutsideEverySegmentHaveNoAccess) {
    orvex::test::TempDir dir;
    // Offset 8208 lies 16 bytes into the uncovered page.
    const ChildResult gap = RunOrvex(ReadThenExitBoot(dir, "gap.bin", 2 * 4096 + 16));
    EXPECT_EQ(gap.exit_code, 3) << "signal " << gap.signal << "\n" << gap.out << gap.err;
    EXPECT_NE(gap.err.find("Fault: read access to 0x"), std::string::npos) << gap.err;
    // The control run differs only in the displacement: offset 12304 is in the last segment, so
    // the read succeeds and the guest reaches its exit.
    const ChildResult segment = RunOrvex(ReadThenExitBoot(dir, "segment.bin", 3 * 4096 + 16));
    EXPECT_EQ(segment.exit_code, 0) << segment.out << segment.err;
}

// A large image (read in several parts at once) whose entry, on its last page, exits with the sum
// of three bytes: one near the start, one in the middle and the data segment's last one. Any part
// read to the wrong place or not at all changes the status.
TEST(Loader, ALargeImageLandsWhole) {
    constexpr uint64_t page = 4096;
    constexpr uint64_t size = (48ull << 20) + 3 * page + 123;
    // Rounds down to the start of the last page. The size is 50344059, so the code begins at
    // 50343936 and has 123 bytes to itself; the entry built below takes 38 of them.
    const uint64_t code = (size - 1) / page * page;
    // The first byte lies 100 bytes into its page, clear of the 8-byte exit slot at that page's
    // start, which the loader overwrites.
    const uint64_t bytes[] = {page + 100, size / 2 + 7, code - 1};
    orvex::test::BootImage b;
    b.version = 2;
    b.image.assign(size, 0);
    // The sum is 66. A zero in place of one of the bytes gives 55, 44 or 33.
    b.image[bytes[0]] = 11;
    b.image[bytes[1]] = 22;
    b.image[bytes[2]] = 33;
    std::vector<uint8_t> entry = {0x48, 0x83, 0xEC, 0x08};  // sub rsp, 8 (align the call)
    // An instruction ending in a 32-bit displacement to `target`, from the end of the instruction.
    const auto rip_relative = [&](std::vector<uint8_t> opcode, uint64_t target) {
        entry.insert(entry.end(), opcode.begin(), opcode.end());
        // The opcode is already appended, so only the 4 displacement bytes are added to reach the
        // end of the instruction. The targets lie below the code, so the result is negative and
        // the subtraction must be signed: the first load ends at code + 11, giving 4196 - 50343947
        // = -50339751.
        const int32_t disp = static_cast<int32_t>(static_cast<int64_t>(target) -
                                                  static_cast<int64_t>(code + entry.size() + 4));
        const auto* d = reinterpret_cast<const uint8_t*>(&disp);
        entry.insert(entry.end(), d, d + 4);
    };
    // The first byte goes straight into edi, which carries the exit status; the loop adds the
    // other two through eax.
    rip_relative({0x0F, 0xB6, 0x3D}, bytes[0]);  // movzx edi, byte [rip + d]
    for (const uint64_t at : {bytes[1], bytes[2]}) {
        rip_relative({0x0F, 0xB6, 0x05}, at);  // movzx eax, byte [rip + d]
        entry.insert(entry.end(), {0x01, 0xC7});  // add edi, eax
    }
    rip_relative({0x48, 0x8B, 0x05}, page);  // mov rax, [rip + d] (the exit slot)
    entry.insert(entry.end(), {0xFF, 0xD0});   // call rax
    std::copy(entry.begin(), entry.end(), b.image.begin() + static_cast<std::ptrdiff_t>(code));
    b.entry = code;
    // The slot must be in the writable segment and the entry in the executable one. The second
    // segment is only 123 bytes long, so this also covers an image that does not end on a page
    // boundary.
    b.segments = {{0, code, orvex::test::kProtRead | orvex::test::kProtWrite},
                  {code, size - code, orvex::test::kProtRead | orvex::test::kProtExec}};
    b.imports = {"uMei1W9uyNo#libc"};
    b.relocations = {{page, 1, 0, 0}};
    orvex::test::TempDir dir;
    const std::string path = dir / "large.bin";
    ASSERT_TRUE(orvex::test::WriteBootFile(path, b));
    b.image.clear();
    const ChildResult r = RunOrvex(path);
    EXPECT_EQ(r.exit_code, 66) << "signal " << r.signal << "\n" << r.out << r.err;
    // The reported size is the exact byte count, not rounded up to whole pages.
    EXPECT_NE(r.out.find("Mapped " + std::to_string(size) + " bytes, 2 segments"), std::string::npos) << r.out;
}

} // namespace
