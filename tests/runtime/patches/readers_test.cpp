// The start-up readers in-process: patch files against a small image with relocations, content
// profiles, param.sfo lookups (crafted offsets included) and the thread-pointer load scan.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/content_profile.h"
#include "runtime/patch.h"
#include "runtime/sfo.h"
#include "tests/support/param_sfo_writer.h"

namespace {

// ---- patch files ------------------------------------------------------------------------------------

constexpr uint64_t kLinkBase = 0x400000;

void Put64(std::string* s, uint64_t v) {
    s->append(reinterpret_cast<const char*>(&v), 8);
}

std::string Pointer(uint64_t v) {
    std::string s;
    Put64(&s, v);
    return s;
}

struct Write {
    uint64_t offset;
    std::string bytes;
};

std::string PatchFile(const std::vector<Write>& writes, std::string magic = "ORVEXP02") {
    std::string s = magic;
    Put64(&s, kLinkBase);
    Put64(&s, writes.size());
    for (const Write& w : writes) {
        Put64(&s, w.offset);
        Put64(&s, w.bytes.size());
        s += w.bytes;
    }
    return s;
}

// Three pages: code, then data; relocations: pointers at 0x1000 and 0x1010, an import at 0x1100.
struct Image {
    alignas(4096) uint8_t bytes[0x3000] = {};
    std::vector<boot_segment> segments = {{0, 0x1000, 5}, {0x1000, 0x2000, 6}};
    std::vector<boot_relocation> relocations = {{0x1000, 0, 0x20, 0}, {0x1010, 0, 0x30, 0}, {0x1100, 1, 0, 0}};

    const char* Apply(const std::string& file, patch_stats* stats) {
        const patch_target t{bytes, segments.data(), segments.size(), relocations.data(), relocations.size()};
        return runtime_patches_apply(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &t, stats);
    }
    uint64_t Read64(uint64_t offset) const {
        uint64_t v;
        std::memcpy(&v, bytes + offset, 8);
        return v;
    }
    uint64_t Base() const { return reinterpret_cast<uint64_t>(bytes); }
};

TEST(PatchFile, RefusalsAndTheirMessages) {
    const std::string four(4, 'x');
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    };
    std::string header_only = "ORVEXP02";
    Put64(&header_only, kLinkBase);
    std::string count_without_write = header_only;
    Put64(&count_without_write, 1);
    std::string offset_only = count_without_write;
    Put64(&offset_only, 0x1800);
    std::string short_data = offset_only;
    Put64(&short_data, 16);
    short_data += "12345678";
    const Case cases[] = {
        {"wrong magic", PatchFile({}, "ORVEXP01"), "invalid patch file"},
        {"short magic", "ORVEX", "invalid patch file"},
        {"no write count", header_only, "truncated boot file"},
        {"no write offset", count_without_write, "truncated boot file"},
        {"no write length", offset_only, "truncated boot file"},
        {"short write data", short_data, "bad patch entry"},
        {"empty write", PatchFile({{0x1800, ""}}), "bad patch entry"},
        {"4097 bytes", PatchFile({{0x1800, std::string(4097, 'a')}}), "bad patch entry"},
        {"across two segments", PatchFile({{0xFF8, std::string(16, 'a')}}), "bad patch entry"},
        {"past the last segment", PatchFile({{0x2FFC, std::string(8, 'a')}}), "bad patch entry"},
        {"offset wraps", PatchFile({{~0ull - 2, std::string(8, 'a')}}), "bad patch entry"},
        {"half of a pointer", PatchFile({{0x1004, std::string(8, 'a')}}), "patch overlaps a relocation"},
        {"ends inside a pointer", PatchFile({{0x100C, std::string(8, 'a')}}), "patch overlaps a relocation"},
        {"a whole import", PatchFile({{0x1100, std::string(8, 'a')}}), "patch overlaps a relocation"},
        {"pointer below the link base", PatchFile({{0x1000, Pointer(kLinkBase - 8)}}),
         "patch writes a pointer outside the image"},
        {"pointer past the segments", PatchFile({{0x1000, Pointer(kLinkBase + 0x3000)}}),
         "patch writes a pointer outside the image"},
        {"trailing byte", PatchFile({}) + "!", "trailing data in patch file"},
    };
    for (const Case& c : cases) {
        Image image;
        patch_stats stats;
        const char* message = image.Apply(c.file, &stats);
        EXPECT_STREQ(message, c.message) << c.what;
    }
}

TEST(PatchFile, NoWritesAppliesNothing) {
    Image image;
    patch_stats stats{1, 1, 1};
    EXPECT_EQ(image.Apply(PatchFile({}), &stats), nullptr);
    EXPECT_EQ(stats.writes, 0u);
    EXPECT_EQ(stats.bytes, 0u);
    EXPECT_EQ(stats.pointers, 0u);
}

TEST(PatchFile, WritesCopyBytesAndRebaseThePointersTheyCover) {
    Image image;
    std::string data = Pointer(kLinkBase + 0x1234) + "abcdefgh" + Pointer(kLinkBase + 0x10);
    patch_stats stats;
    ASSERT_EQ(image.Apply(PatchFile({{0x1000, data}, {0x0, "\xC3"}, {0x1FF8, "12345678"}}), &stats), nullptr);
    EXPECT_EQ(image.Read64(0x1000), image.Base() + 0x1234);
    EXPECT_EQ(std::memcmp(image.bytes + 0x1008, "abcdefgh", 8), 0);
    EXPECT_EQ(image.Read64(0x1010), image.Base() + 0x10);
    EXPECT_EQ(image.bytes[0], 0xC3);
    EXPECT_EQ(std::memcmp(image.bytes + 0x1FF8, "12345678", 8), 0) << "up to a segment's last byte";
    EXPECT_EQ(stats.writes, 3u);
    EXPECT_EQ(stats.bytes, 24u + 1 + 8);
    EXPECT_EQ(stats.pointers, 2u);
}

TEST(PatchFile, OverlappingRelocationFieldsAreRefusedNotRebasedTwice) {
    {
        Image image;
        image.relocations.push_back({0x1804, 0, 0, 0});
        image.relocations.push_back({0x1800, 0, 0, 0});
        patch_stats stats;
        EXPECT_STREQ(image.Apply(PatchFile({{0x1800, Pointer(kLinkBase) + Pointer(kLinkBase)}}), &stats),
                     "patch overlaps a relocation");
        EXPECT_EQ(image.Read64(0x1800), 0u) << "a refused write changes nothing";
    }
    {
        // A crafted boot file may list one field many times: far more than a write can rebase.
        Image image;
        for (int i = 0; i < 600; ++i) {
            image.relocations.push_back({0x2000, 0, 0, 0});
        }
        patch_stats stats;
        EXPECT_STREQ(image.Apply(PatchFile({{0x2000, Pointer(kLinkBase)}}), &stats), "patch overlaps a relocation");
    }
    {
        // 512 separate fields in one 4096-byte write are all rebased.
        Image image;
        std::string data;
        for (uint64_t i = 0; i < 512; ++i) {
            image.relocations.push_back({0x2000 + 8 * i, 0, 0, 0});
            data += Pointer(kLinkBase + 8 * i);
        }
        patch_stats stats;
        ASSERT_EQ(image.Apply(PatchFile({{0x2000, data}}), &stats), nullptr);
        EXPECT_EQ(stats.pointers, 512u);
        EXPECT_EQ(image.Read64(0x2000 + 8 * 511), image.Base() + 8 * 511);
    }
}

// ---- content profile ------------------------------------------------------------------------------

TEST(ContentProfile, ExactlyTwentyEightBytesWithTheMagic) {
    std::string good = "ORVEXC01";
    for (uint32_t v : {1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
        good.append(reinterpret_cast<const char*>(&v), 4);
    }
    uint32_t values[5] = {};
    auto parse = [&](const std::string& s) {
        return runtime_content_profile_parse(reinterpret_cast<const uint8_t*>(s.data()), s.size(), values);
    };
    EXPECT_EQ(parse(good), nullptr);
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[4], 0xFFFFFFFFu);
    EXPECT_STREQ(parse(good + "x"), "invalid content profile");
    EXPECT_STREQ(parse(good.substr(0, 27)), "invalid content profile");
    EXPECT_STREQ(parse(""), "invalid content profile");
    std::string other = good;
    other[7] = '2';
    EXPECT_STREQ(parse(other), "invalid content profile");
}

// ---- param.sfo ------------------------------------------------------------------------------------

using orvex::test::Sfo;

int Lookup(const std::string& file, const char* key, char* text, size_t capacity, int32_t* integer) {
    // A copy of exactly the file's size, so that the sanitizer sees any read past it.
    std::vector<uint8_t> bytes(file.begin(), file.end());
    return sfo_lookup(bytes.data(), bytes.size(), key, text, capacity, integer);
}

TEST(ParamSfo, TextsIntegersAndMisses) {
    const std::string title(200, 'T');
    const std::string four = std::string("\x2A\0\0\0", 4);
    const std::string file = Sfo({{"TITLE", 0x0204, title}, {"ATTRIBUTE", 0x0404, four}, {"TITLE_ID", 0x0204, "CUSA00001"},
                                  {"TITLE_ID", 0x0204, "SECOND"}});
    char text[128];
    EXPECT_EQ(Lookup(file, "TITLE", text, sizeof text, nullptr), 1);
    EXPECT_EQ(std::string(text), title.substr(0, 127));
    char id[16];
    EXPECT_EQ(Lookup(file, "TITLE_ID", id, sizeof id, nullptr), 1);
    EXPECT_STREQ(id, "CUSA00001") << "the first entry with the key";
    int32_t value = 0;
    EXPECT_EQ(Lookup(file, "ATTRIBUTE", nullptr, 0, &value), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(Lookup(file, "title", id, sizeof id, nullptr), 0) << "keys are case-sensitive";
    EXPECT_EQ(Lookup(file, "TITLE_I", id, sizeof id, nullptr), 0) << "a prefix is not the key";
    EXPECT_EQ(Lookup(file, "APP_VER", id, sizeof id, nullptr), 0);
    value = 7;
    EXPECT_EQ(Lookup(file, "TITLE", nullptr, 0, &value), 1) << "a text entry asked as an integer";
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Lookup(file, "ATTRIBUTE", id, sizeof id, nullptr), 1);
    EXPECT_EQ(std::string(id, 1), "*") << "an integer asked as text";
}

TEST(ParamSfo, MalformedFilesHaveNoKeys) {
    const std::string good = Sfo({{"TITLE_ID", 0x0204, "CUSA00001"}});
    std::string bad_magic = good;
    bad_magic[1] = 'X';
    std::string unterminated = Sfo({{"TITLE_ID", 0x0204, ""}});
    unterminated.pop_back();  // the key's NUL was the last byte
    char id[16];
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"empty", ""},
        {"shorter than the header", good.substr(0, 19)},
        {"wrong magic", bad_magic},
        {"no entries", Sfo({{"TITLE_ID", 0x0204, "CUSA00001"}}, 0)},
        {"entry cut short", good.substr(0, 30)},
        {"data past the end", good.substr(0, good.size() - 1)},
        {"key without its NUL", unterminated},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lookup(c.file, "TITLE_ID", id, sizeof id, nullptr), 0) << c.what;
    }
    EXPECT_EQ(Lookup(Sfo({{"A", 0x0204, "1"}, {"TITLE_ID", 0x0204, "X"}}, 1), "TITLE_ID", id, sizeof id, nullptr), 0)
        << "entries past the header's count";
    EXPECT_EQ(Lookup(Sfo({{"TITLE_ID", 0x0204, "X"}}, 1000), "TITLE_ID", id, sizeof id, nullptr), 1)
        << "a count larger than the file is bounded by the bytes";
}

TEST(ParamSfo, OffsetsThatWouldWrapA32BitSumAreOutside) {
    std::string file = Sfo({{"TITLE_ID", 0x0204, "CUSA00001"}, {"TITLE", 0x0204, "Name"}});
    const uint32_t data_table = 0;
    std::memcpy(&file[12], &data_table, 4);
    // data table 0 + data offset 0xFFFFFFF0 + used 0x20 is 0x10 in 32 bits: inside a small file.
    const uint32_t wrap_offset = 0xFFFFFFF0u, used = 0x20;
    std::memcpy(&file[20 + 12], &wrap_offset, 4);
    std::memcpy(&file[20 + 4], &used, 4);
    char id[64];
    EXPECT_EQ(Lookup(file, "TITLE_ID", id, sizeof id, nullptr), 0);

    // A key table offset that wraps: key table + key offset lands past the bytes read.
    std::string keys = Sfo({{"TITLE_ID", 0x0204, "CUSA00001"}});
    const uint32_t key_table = 0xFFFFFFF8u;
    std::memcpy(&keys[8], &key_table, 4);
    const uint16_t key_offset = 0x40;
    std::memcpy(&keys[20], &key_offset, 2);
    EXPECT_EQ(Lookup(keys, "TITLE_ID", id, sizeof id, nullptr), 0);

    // A large data table with a small data offset that the old sum wrapped back into the file.
    std::string big = Sfo({{"TITLE_ID", 0x0204, "CUSA00001"}});
    const uint32_t far_table = 0xFFFFFF00u, near_offset = 0x120;
    std::memcpy(&big[12], &far_table, 4);
    std::memcpy(&big[20 + 12], &near_offset, 4);
    EXPECT_EQ(Lookup(big, "TITLE_ID", id, sizeof id, nullptr), 0);
}

TEST(ParamSfo, FilesAreReadUpToTheirFirst64KiB) {
    char path[] = "/tmp/orvex-sfo-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string file = Sfo({{"TITLE_ID", 0x0204, "CUSA00001"}, {"TITLE", 0x0204, std::string(70000, 'x')}});
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    char id[16];
    char title[8];
    EXPECT_EQ(sfo_value(path, "TITLE_ID", id, sizeof id, nullptr), 1);
    EXPECT_STREQ(id, "CUSA00001");
    EXPECT_EQ(sfo_value(path, "TITLE", title, sizeof title, nullptr), 0) << "its value ends past 64 KiB";
    unlink(path);
    EXPECT_EQ(sfo_value(path, "TITLE_ID", id, sizeof id, nullptr), 0) << "missing file";
}

// ---- thread-pointer loads -------------------------------------------------------------------------

TEST(TcbLoads, EveryLoadInExecutableSegmentsThatFitsIsCounted) {
    static const uint8_t load[9] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    std::vector<uint8_t> image(0x3000, 0x90);
    auto put = [&](uint64_t at) { std::memcpy(image.data() + at, load, 9); };
    put(0x10);
    put(0x19);          // right after the first
    put(0x1000 - 9);    // ends exactly at the segment's end
    put(0x1100);        // in a segment without the execute bit
    put(0x2000 - 5);    // would run past the end of the second executable segment
    image[0x30] = 0x65; // a lone prefix
    const boot_segment segments[] = {
        {0, 0x1000, 5}, {0x1000, 0x800, 6}, {0x1800, 0x800, 5}, {0x2000, 8, 5},
    };
    EXPECT_EQ(patch_tcb_loads(image.data(), segments, 4), 3u);
    EXPECT_EQ(std::memcmp(image.data() + 0x10, load, 9), 0) << "the slot offset is 0: the load stays as it is";
}

} // namespace
