// The guest write log and its part of the fatal report. This program runs with ORVEX_WRITE_LOG=1;
// the other modes run in a child process each.
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "common/orvex_write_log.h"
#include "host/fault.h"
#include "tests/support/child_process.h"

namespace {

using OrvexWriteLog::Source;
using testing::HasSubstr;
using testing::Not;

uint64_t Address(const void* p) {
    return reinterpret_cast<uint64_t>(p);
}

// A fault record carrying these registers.
struct FakeFault {
    // fault.context points at the context member of this same object, so a FakeFault has to stay
    // where it was built: a copy would still point into the original.
    ucontext_t context{};
    host::Fault fault{};
    // Registers not set here are zero from the value initialisation, which is why a report can be
    // expected to show rcx=0. r15 gets a value of its own so that its line can be recognised.
    FakeFault(uint64_t rax, uint64_t rbx = 0) {
        context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(rax);
        context.uc_mcontext.gregs[REG_RBX] = static_cast<greg_t>(rbx);
        context.uc_mcontext.gregs[REG_R15] = 0x1515;
        fault.context = &context;
    }
};

// Runs the report on a made-up fault and returns what it wrote to stderr. The log belongs to the
// process, so the text also covers writes that earlier tests noted.
std::string Dump(uint64_t rax, uint64_t rbx = 0) {
    FakeFault fake(rax, rbx);
    testing::internal::CaptureStderr();
    OrvexWriteLog::Dump(&fake.fault);
    return testing::internal::GetCapturedStderr();
}

// Returns the lines of text that contain part, in order and without their newline. An empty part
// is found at position 0 of each line, so it selects all of them. A final newline adds no empty
// line: "a\nb\n" gives "a" and "b".
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
        // Without a further newline end is npos, and substr has already taken the rest. start then
        // goes to the size to end the loop, since npos + 1 would wrap to 0 and begin again.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(WriteLog, ABackingWriteKeepsItsFirstBytes) {
    ASSERT_EQ(OrvexWriteLog::Mode(), 1);
    ASSERT_TRUE(OrvexWriteLog::Enabled());
    const uint8_t four[4] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Other tests of this program write to the same log, so entries are found relative to the head
    // and not from 0.
    const uint64_t before = OrvexWriteLog::Head();
    OrvexWriteLog::Note(0x10'0000'1000, four, sizeof four, Source::Backing);
    OrvexWriteLog::Note(0x10'0000'2000, twelve, sizeof twelve, Source::WriteData);
    OrvexWriteLog::NoteIntent(0x10'0000'3000, four, sizeof four, Source::EopDecoded);
    ASSERT_EQ(OrvexWriteLog::Head(), before + 2) << "intents are not kept in mode 1";

    const OrvexWriteLog::Entry first = OrvexWriteLog::At(before);
    EXPECT_EQ(first.address, 0x10'0000'1000u);
    EXPECT_EQ(first.length, 4u);
    EXPECT_EQ(first.first, 0x44332211u) << "upper half zero";
    // The entry stores the source as a number: 0 is Backing, 1 is WriteData, and the pattern test
    // below sees 2 for Fence.
    EXPECT_EQ(first.source, 0);
    EXPECT_EQ(first.thread_id, static_cast<uint32_t>(gettid()));
    EXPECT_NE(first.tsc, 0u);
    const OrvexWriteLog::Entry second = OrvexWriteLog::At(before + 1);
    // Of the twelve bytes the first eight are kept, the first one lowest, while length still gives
    // the size of the whole write.
    EXPECT_EQ(second.first, 0x0807060504030201u);
    EXPECT_EQ(second.length, 12u);
    EXPECT_EQ(second.source, 1);
}

// A hit needs the whole pattern in one word whose guest address is a multiple of 8; the alignment
// of the source buffer does not count. A write of 64 bytes is still searched and one of 72 is not,
// though it holds nine matches.
TEST(WriteLog, PatternRecordsForWholeAlignedWordsOfShortWrites) {
    alignas(8) uint8_t data[80];
    for (size_t i = 0; i < sizeof data; i += 8) {
        std::memcpy(data + i, &OrvexWriteLog::Pattern, 8);
    }
    // The pattern sits at byte 4. Written to base + 4 it lands on base + 4 + 4 = base + 8, an
    // aligned word, and hits. The last case passes straddle + 4 to base + 4, which spreads the
    // same eight bytes over the words base and base + 8, and nothing hits.
    uint8_t straddle[16] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(straddle + 4, &OrvexWriteLog::Pattern, 8);
    const uint64_t base = 0x10'0000'8000;
    const struct {
        const char* name;
        uint64_t address;
        const uint8_t* bytes;
        uint64_t length;
        std::vector<uint64_t> hits;
    } cases[] = {
        {"16 bytes from 4 before an aligned word", base + 4, straddle, 16, {base + 8}},
        {"72 bytes", base, data, 72, {}},
        {"64 bytes", base, data, 64, {base, base + 8, base + 16, base + 24, base + 32, base + 40, base + 48, base + 56}},
        {"8 bytes off alignment", base + 4, data, 8, {}},
        {"the pattern's bytes across two words", base + 4, straddle + 4, 8, {}},
    };
    for (const auto& c : cases) {
        const uint64_t before = OrvexWriteLog::HitsHead();
        OrvexWriteLog::Note(c.address, c.bytes, c.length, Source::Fence);
        std::vector<uint64_t> hits;
        // Hits have a counter of their own. Only those added by this write are read, and the
        // comparison expects them in rising address order.
        for (uint64_t n = before; n < OrvexWriteLog::HitsHead(); ++n) {
            const OrvexWriteLog::Entry hit = OrvexWriteLog::HitAt(n);
            hits.push_back(hit.address);
            EXPECT_EQ(hit.first, OrvexWriteLog::Pattern) << c.name;
            // A hit carries the address of the matching word but the length of the whole write:
            // the 16-byte case gives base + 8 with length 16.
            EXPECT_EQ(hit.length, c.length) << c.name;
            EXPECT_EQ(hit.source, 2) << c.name;
        }
        EXPECT_EQ(hits, c.hits) << c.name;
    }
}

// Each write below suits one of the ways the report picks records: in the dumped block, by value,
// or near a register. The checks then look for their own write among whatever other tests left in
// the log.
TEST(WriteLog, DumpShowsRegistersTheBlockAroundRaxAndTheWritesThatMatter) {
    alignas(16) static uint64_t words[32];
    for (uint64_t i = 0; i < 32; ++i) {
        words[i] = 0x1000 + i;
    }
    const uint64_t rax = Address(&words[8]);
    const uint32_t small = 7;
    const uint64_t far = 0x20'0000'0000;
    const uint64_t low53 = 0x53;
    // The same number in the upper 32 bits. The report has to find it in either half of the word,
    // as the two value lines checked below show.
    const uint64_t high53 = 0x53ull << 32;
    OrvexWriteLog::Note(rax + 8, &small, sizeof small, Source::Backing);            // in block
    OrvexWriteLog::Note(rax + 200, &small, sizeof small, Source::Backing);          // beyond it, near rax
    OrvexWriteLog::Note(far, &low53, sizeof low53, Source::WriteData);              // value 0x53
    OrvexWriteLog::Note(far + 0x10000, &high53, sizeof high53, Source::WriteData);  // value 0x53
    OrvexWriteLog::Note(far + 0x30000, &small, sizeof small, Source::Fence);        // near rbx
    // rbx lies 4095 bytes past the end of the four-byte write, which is 4099 past its start, and
    // that write still has to count as near.
    const std::string out = Dump(rax, far + 0x30000 + 4 + 4095);

    const std::vector<std::string> registers = LinesWith(out, "");  // the first eight lines
    const std::vector<std::string> expected_names = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r14", "r15"};
    ASSERT_GE(registers.size(), 8u) << out;
    for (size_t i = 0; i < 8; ++i) {
        // With position 0, rfind can match only at the start of the line, which makes it a prefix
        // test.
        EXPECT_EQ(registers[i].rfind("Write log: " + expected_names[i] + "=", 0), 0u) << registers[i];
    }
    EXPECT_THAT(out, HasSubstr("Write log: r15=0x1515\n"));
    EXPECT_THAT(out, HasSubstr("Write log: rcx=0\n")) << "printf's %#llx prints zero bare";

    const std::vector<std::string> memory = LinesWith(out, "] = ");
    // The dump starts at rax - 48, which is words[8 - 6] = words[2]. Eighteen words from there end
    // at words[19], so the whole dump stays inside the array and is readable.
    ASSERT_EQ(memory.size(), 18u) << out;
    char first_word[80];
    std::snprintf(first_word, sizeof first_word, "Write log: [%#llx] = %#llx",
                  static_cast<unsigned long long>(rax - 48), static_cast<unsigned long long>(words[2]));
    EXPECT_EQ(memory.front(), first_word);

    char in_block[64];
    std::snprintf(in_block, sizeof in_block, "Write log: in block backing %#llx +4 first 0x7 tid ",
                  static_cast<unsigned long long>(rax + 8));
    const std::vector<std::string> block_lines = LinesWith(out, "in block");
    ASSERT_FALSE(block_lines.empty()) << out;
    EXPECT_EQ(block_lines.front().rfind(in_block, 0), 0u) << block_lines.front();
    // MatchesRegex has to cover the whole line, so nothing may follow the time. Its value and sign
    // are left open, but not its three decimals.
    EXPECT_THAT(block_lines.front(), testing::MatchesRegex(".* tid [0-9]+, -?[0-9]+\\.[0-9]{3} s before the fault"));
    char outside[32];
    // The spaces on both sides keep the address from matching as part of a longer number.
    std::snprintf(outside, sizeof outside, " %#llx ", static_cast<unsigned long long>(rax + 200));
    for (const std::string& line : block_lines) {
        EXPECT_THAT(line, Not(HasSubstr(outside))) << "outside the block";
    }

    const std::vector<std::string> values = LinesWith(out, "value 0x53");
    ASSERT_GE(values.size(), 2u) << out;
    EXPECT_THAT(values[0], HasSubstr("WriteData 0x2000010000 +8 first 0x5300000000")) << "newest first";
    // The space after 0x53 rules out a longer value that begins the same way, such as
    // 0x5300000000.
    EXPECT_THAT(values[1], HasSubstr("WriteData 0x2000000000 +8 first 0x53 "));

    const std::vector<std::string> near = LinesWith(out, "near");
    ASSERT_GE(near.size(), 2u) << out;
    EXPECT_THAT(near[0], HasSubstr("near fence 0x2000030000 +4"));
    EXPECT_THAT(out, HasSubstr(" near backing "));

    const std::string last = "Write log: " + std::to_string(OrvexWriteLog::Head()) + " writes logged\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // The report lists at most 256 hits. The expected number follows the counter because it
    // depends on which tests ran before: the pattern test adds 1 + 8 = 9.
    EXPECT_EQ(LinesWith(out, "Write log: pattern ").size(), std::min<uint64_t>(OrvexWriteLog::HitsHead(), 256));
}

TEST(WriteLog, DumpSkipsWordsAroundRaxThatCannotBeRead) {
    // Mapping the page without access reserves an address range in which a read is sure to fail.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // With page + 1024 the block lies wholly inside the closed page. For 0 and 16, rax - 48 falls
    // below zero and wraps, and from ~0 - 8 the words after rax run over the top of the address
    // space.
    for (uint64_t rax : {Address(page) + 1024, uint64_t{0}, uint64_t{16}, ~uint64_t{0} - 8}) {
        const std::string out = Dump(rax);
        EXPECT_EQ(LinesWith(out, "] = ").size(), 0u) << std::hex << rax << "\n" << out;
        EXPECT_THAT(out, HasSubstr(" writes logged\n"));
    }
    munmap(page, 4096);
}

struct ModeCase {
    // No value means the child runs without the variable. It must not inherit the 1 this program
    // runs with, or the first case would print mode=1.
    std::optional<std::string> value;
    std::string notes;  // what the "notes" run keeps
    bool reports;
};

// Mode 1 keeps actual writes, mode 2 decoded intents and mode 3 neither, and all three print the
// report. Unset, 0 and a non-number give mode 0. Enabled() is 1 in mode 1 alone, though mode 2
// records too.
TEST(WriteLog, TheModeChoosesWhatIsRecordedAndWhetherTheReportRuns) {
    const ModeCase cases[] = {
        {std::nullopt, "mode=0 enabled=0 head=0\n", false},
        {"0", "mode=0 enabled=0 head=0\n", false},
        {"x", "mode=0 enabled=0 head=0\n", false},
        {"1", "mode=1 enabled=1 head=1 source=0\n", true},
        {"2", "mode=2 enabled=0 head=1 source=3\n", true},
        {"3", "mode=3 enabled=0 head=0\n", true},
    };
    for (const ModeCase& c : cases) {
        const auto r = orvex::test::RunChild(ORVEX_WRITE_LOG_PROBE_PATH, {"notes"},
                                             {.env = {{"ORVEX_WRITE_LOG", c.value}}});
        const std::string name = c.value.value_or("unset");
        ASSERT_EQ(r.exit_code, 0) << name << r.err;
        EXPECT_EQ(r.out, c.notes) << name;
        if (c.reports) {
            EXPECT_THAT(r.err, testing::StartsWith("Write log: rax=0\n")) << name;
            EXPECT_THAT(r.err, HasSubstr(" writes logged\n")) << name;
        } else {
            // The probe calls Dump in each mode, so in mode 0 the report itself has to return
            // without printing.
            EXPECT_EQ(r.err, "") << name;
        }
    }
}

TEST(WriteLog, AfterAFullRingTheReportScansOnlyTheRecordsStillHeld) {
    const auto r = orvex::test::RunChild(ORVEX_WRITE_LOG_PROBE_PATH, {"wrap"}, {.env = {{"ORVEX_WRITE_LOG", "1"}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The five writes into the block plus a full ring: 5 + 1048576. The head goes on counting past
    // the ring's size, and an exact total needs the child's fresh log.
    EXPECT_THAT(r.err, HasSubstr("Write log: 1048581 writes logged\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("in block"))) << "the five writes into the block were overwritten";
    EXPECT_THAT(r.err, HasSubstr("] = ")) << "the block itself is readable";
}

} // namespace
