// Whole runs of orvex: a guest with sites of every kind and form, unpatched and rewritten (forced,
// since this host has every set), the STOP lines of unusable tables, and the Vulkan smoke test.
#include <regex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/isa_rewrite.h"
#include "tests/support/child_process.h"
#include "tests/support/isa_table_writer.h"

namespace {

using orvex::test::IsaFourByteForm;
using orvex::test::IsaTable;
using orvex::test::RunChild;
using orvex::test::TempDir;
using testing::HasSubstr;

const std::string guest_dir = ORVEX_GUEST_DIR;
const std::string guest = guest_dir + "/isa_sites.bin";
const orvex::test::ChildOptions forced = {.env = {{"ORVEX_ISA_REWRITE", "1"}}, .timeout_seconds = 120};

struct Guest {
    std::vector<uint8_t> image;
    IsaTable table;
};

Guest guest_table(IsaFourByteForm four_byte_form, const std::string& boot = guest) {
    Guest g;
    std::vector<std::pair<uint64_t, uint64_t>> code;
    EXPECT_TRUE(orvex::test::ReadBootImage(boot, &g.image, &code)) << "cannot read the guest " << boot;
    g.table = orvex::test::IsaTableFor(g.image);
    g.table.sites = orvex::test::ScanIsaSites(g.image, code, four_byte_form);
    return g;
}

std::string exit_line(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("Runtime: guest requested exit\\(-?[0-9]+\\)")) ? m.str() : "";
}

std::string run_rewritten(const IsaTable& table, orvex::test::ChildResult* result, const std::string& boot = guest) {
    TempDir dir;
    const std::string path = dir / "sites.isa";
    EXPECT_TRUE(orvex::test::WriteIsaTable(path, table));
    *result = RunChild(orvex::test::OrvexBinary(), {boot, "--cpu-only", "--isa-rewrite", path}, forced);
    return exit_line(result->out);
}

TEST(IsaRun, RewrittenGuestGivesTheNativeChecksum) {
    const auto native = RunChild(orvex::test::OrvexBinary(), {guest, "--cpu-only"});
    const std::string expected = exit_line(native.out);
    ASSERT_NE(expected, "") << native.out << native.err;

    Guest g = guest_table(IsaFourByteForm::relocate_when_safe);
    std::set<int> kinds, forms;
    for (const isa_site_record& site : g.table.sites) {
        kinds.insert(site.kind);
        forms.insert(site.form);
    }
    EXPECT_EQ(kinds, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(forms, (std::set<int>{isa_form_jump, isa_form_relocate, isa_form_breakpoint}));

    orvex::test::ChildResult run;
    EXPECT_EQ(run_rewritten(g.table, &run), expected) << run.out << run.err;
    EXPECT_EQ(run.exit_code, native.exit_code);
    EXPECT_THAT(run.out, HasSubstr("ISA: forced rewrite of all " + std::to_string(g.table.sites.size()) +
                                   " sites (ORVEX_ISA_REWRITE=1), 0 skipped\n"));
    EXPECT_EQ(run.err, "");
    // The report comes last: ten lines, busiest first, ties by offset, the rare sites below the rest.
    const size_t report = run.out.find("ISA: most executed sites:\n");
    ASSERT_NE(report, std::string::npos) << run.out;
    std::istringstream lines(run.out.substr(report + 26));
    std::string line;
    unsigned long long last_count = ~0ull, last_offset = 0;
    int listed = 0;
    while (std::getline(lines, line)) {
        unsigned long long offset = 0, count = 0;
        char name[16];
        ASSERT_EQ(std::sscanf(line.c_str(), "  0x%llx %15s %llu", &offset, name, &count), 3) << line;
        EXPECT_TRUE(count < last_count || (count == last_count && offset > last_offset)) << line;
        EXPECT_EQ(count, 1000u) << line;
        last_count = count;
        last_offset = offset;
        ++listed;
    }
    EXPECT_EQ(listed, 10);
}

// Another table writer may leave the fields a site does not use at 0 (or any valid value).
TEST(IsaRun, TableWithUnusedFieldsFilledGivesTheNativeChecksum) {
    const std::string expected = exit_line(RunChild(orvex::test::OrvexBinary(), {guest, "--cpu-only"}).out);
    for (const uint8_t value : {0, 7}) {
        Guest g = guest_table(IsaFourByteForm::relocate_when_safe);
        orvex::test::FillUnusedIsaFields(g.table.sites, value);
        orvex::test::ChildResult run;
        EXPECT_EQ(run_rewritten(g.table, &run), expected) << int(value) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("ISA: forced rewrite of all " + std::to_string(g.table.sites.size()) +
                                       " sites (ORVEX_ISA_REWRITE=1), 0 skipped\n"));
        EXPECT_EQ(run.err, "");
    }
}

TEST(IsaRun, RelocatedPositionDependentInstructionsFallBackAndKeepTheChecksum) {
    const std::string expected = exit_line(RunChild(orvex::test::OrvexBinary(), {guest, "--cpu-only"}).out);
    Guest g = guest_table(IsaFourByteForm::relocate_always);
    orvex::test::ChildResult run;
    EXPECT_EQ(run_rewritten(g.table, &run), expected) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("next instruction is position-dependent, int3 fallback\n"));
    EXPECT_THAT(run.out, HasSubstr(", 0 skipped\n"));
}

TEST(IsaRun, CompleteProcessorWithoutForcingRewritesNothing) {
    const std::string expected = exit_line(RunChild(orvex::test::OrvexBinary(), {guest, "--cpu-only"}).out);
    Guest g = guest_table(IsaFourByteForm::relocate_when_safe);
    TempDir dir;
    ASSERT_TRUE(orvex::test::WriteIsaTable(dir / "sites.isa", g.table));
    const auto run = RunChild(orvex::test::OrvexBinary(), {guest, "--cpu-only", "--isa-rewrite", dir / "sites.isa"},
                              {.env = {{"ORVEX_ISA_REWRITE", std::nullopt}}});
    EXPECT_EQ(exit_line(run.out), expected);
    EXPECT_THAT(run.out, HasSubstr("ISA: CPU lacks : 0 sites rewritten (0 jmp, 0 relocated, 0 int3), 0 skipped\n"));
    EXPECT_THAT(run.out, testing::EndsWith("ISA: most executed sites:\n"));
}

TEST(IsaRun, TablesThatDoNotFitStopWithCode20) {
    const struct {
        const char* name;
        void (*change)(IsaTable&);
        std::string line;
    } cases[] = {
        {"digest", [](IsaTable& t) { t.digest[5] ^= 0x40; }, "STOP: this CPU lacks  and no rewrite table matches the image\n"},
        {"image size", [](IsaTable& t) { t.image_size += 1; }, "STOP: this CPU lacks  and no rewrite table matches the image\n"},
        {"not emulable", [](IsaTable& t) { t.sites[3].form = isa_form_not_emulable; },
         "STOP: this CPU lacks  and 1 sites use encodings the rewrite cannot emulate\n"},
    };
    for (const auto& c : cases) {
        Guest g = guest_table(IsaFourByteForm::relocate_when_safe);
        c.change(g.table);
        orvex::test::ChildResult run;
        run_rewritten(g.table, &run);
        EXPECT_EQ(run.exit_code, 20) << c.name << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.line)) << c.name;
        EXPECT_THAT(run.out, testing::Not(HasSubstr("Entering original"))) << c.name;
    }
}

TEST(IsaRun, FaultInAStubNamesItsSiteAndReportsTheSites) {
    const std::string boot = guest_dir + "/isa_stub_fault.bin";
    Guest g = guest_table(IsaFourByteForm::relocate_when_safe, boot);
    ASSERT_EQ(g.table.sites.size(), 1u);
    ASSERT_EQ(g.table.sites[0].form, isa_form_relocate);
    orvex::test::ChildResult run;
    run_rewritten(g.table, &run, boot);
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    char site[64];
    std::snprintf(site, sizeof site, " While emulating site 0x%llx (lzcnt) (thread ",
                  static_cast<unsigned long long>(g.table.sites[0].offset));
    EXPECT_THAT(run.err, testing::ContainsRegex("^Fault: write access to 0x0 at guest offset 0x[0-9a-f]+"));
    EXPECT_THAT(run.err, HasSubstr(site));
    std::snprintf(site, sizeof site, "ISA: most executed sites:\n  0x%llx lzcnt 1\n",
                  static_cast<unsigned long long>(g.table.sites[0].offset));
    EXPECT_THAT(run.err, HasSubstr(site));
}

TEST(IsaRun, UnreadableTableWithoutMissingSetsRunsUnrewritten) {
    const auto run = RunChild(orvex::test::OrvexBinary(), {guest, "--cpu-only", "--isa-rewrite", "/nonexistent.isa"},
                              {.env = {{"ORVEX_ISA_REWRITE", std::nullopt}}});
    EXPECT_THAT(run.err, HasSubstr("ISA: cannot open rewrite table /nonexistent.isa\n"));
    EXPECT_NE(exit_line(run.out), "");
    EXPECT_THAT(run.out, testing::Not(HasSubstr("ISA: ")));
}

TEST(VulkanSmoke, PassesOnTheSoftwareDriver) {
    const auto run = RunChild(orvex::test::OrvexBinary(), {"--vulkan-only"},
                              {.env = {{"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}}});
    ASSERT_EQ(run.exit_code, 0) << "the software Vulkan driver (lavapipe) is needed: " << run.err;
    EXPECT_THAT(run.out, testing::MatchesRegex("Vulkan: .+; command submission \\+ 4096-byte readback PASS\n"));
}

TEST(VulkanSmoke, FailsWithoutADriver) {
    const auto run = RunChild(orvex::test::OrvexBinary(), {"--vulkan-only"},
                              {.env = {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, testing::ContainsRegex("Vulkan: (vkCreateInstance\\(&ici, NULL, &instance\\) returned -?[0-9]+|"
                                                "no physical devices)\n"));
    EXPECT_EQ(run.out, "");
}

} // namespace
