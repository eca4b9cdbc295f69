// The pipeline-binary file codec: images decoded only for their keys and tag, the refusals of
// damaged, short, long and malformed images, the limits Encode keeps, atomic saves and legacy file
// names.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/pipeline/binary_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace BinaryTest;

// Replaces the checksum after a change, so that only the change itself can refuse the image.
Bytes Resealed(Bytes image) {
    // Cuts off the old trailing checksum. The image must hold at least 8 bytes, because the
    // subtraction is unsigned and would wrap below that. The image is taken by value, so the
    // caller's copy stays as it was.
    image.resize(image.size() - 8);
    const u64 checksum = XXH3_64bits(image.data(), image.size());
    const u8* bytes = reinterpret_cast<const u8*>(&checksum);
    image.insert(image.end(), bytes, bytes + 8);
    return image;
}

// The defaults fit an image encoded with the fixture's keys and tag 0. For an image of another tag
// every argument must be given, as the tag 7 test does.
bool Decodes(const Bytes& image, const Bytes& global = GlobalKey, const Bytes& key = PipelineKey,
             u64 tag = 0) {
    return PipelineBinaryCache::Decode(image, global, key, tag).has_value();
}

TEST(BinaryCodec, AnImageDecodesToItsBinariesAndOnlyForItsKeysAndTag) {
    const Bytes image = PipelineBinaryCache::Encode(GlobalKey, PipelineKey, 7, TwoBinaries());
    // Header 16, keys 4 + 3 each, count 4, records 4 + 2 + 4 + 3 and 4 + 1 + 4 + 1, checksum 8.
    ASSERT_EQ(image.size(), 16u + 14 + 4 + 13 + 10 + 8);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "GPB1");
    const auto binaries = PipelineBinaryCache::Decode(image, GlobalKey, PipelineKey, 7);
    ASSERT_TRUE(binaries.has_value());
    ASSERT_EQ(binaries->size(), 2u);
    EXPECT_EQ((*binaries)[0].key, (Bytes{1, 2}));
    EXPECT_EQ((*binaries)[0].data, (Bytes{10, 11, 12}));
    EXPECT_EQ((*binaries)[1].data, (Bytes{20}));
    // The other key is GlobalKey without its last byte, so comparing only a common prefix would
    // wrongly accept it. Each of these checks changes one input and keeps the rest valid.
    EXPECT_FALSE(Decodes(image, {0x67, 0x6c}, PipelineKey, 7)) << "another global key";
    EXPECT_FALSE(Decodes(image, GlobalKey, {0xab, 0x01, 0xce}, 7)) << "another pipeline key";
    EXPECT_FALSE(Decodes(image, GlobalKey, PipelineKey, 0)) << "another tag";
    EXPECT_FALSE(Decodes(image, {}, PipelineKey, 7)) << "an empty expected key";
}

TEST(BinaryCodec, DamagedShortLongAndMalformedImagesAreRefused) {
    const Bytes good = PipelineBinaryCache::Encode(GlobalKey, PipelineKey, 0, TwoBinaries());
    ASSERT_TRUE(Decodes(good));
    // Flips one bit at each of the 65 offsets, the checksum's own 8 bytes included. The image is
    // not resealed here, so a checksum mismatch is enough for the refusal.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes changed = good;
        changed[i] ^= 0x40;
        EXPECT_FALSE(Decodes(changed)) << "byte " << i;
    }
    EXPECT_FALSE(Decodes({})) << "0 bytes";
    // The 8 zero bytes are cut away and the hash of nothing is appended. The checksum therefore
    // matches, and only the missing header is left as a reason to refuse.
    EXPECT_FALSE(Decodes(Resealed(Bytes(8)))) << "an empty payload with its checksum";
    EXPECT_FALSE(Decodes(Bytes(MaxFileBytes + 1))) << "64 MiB + 1";

    Bytes trailing = good;
    // Goes in front of the checksum, so the payload grows from 57 to 58 bytes and Resealed still
    // cuts off exactly the old checksum.
    trailing.insert(trailing.end() - 8, 0);
    EXPECT_FALSE(Decodes(Resealed(trailing))) << "a byte after the last record";
    // Offset 30 is where the record count lies: after the 16-byte header and two keys of a 4-byte
    // length and 3 bytes each.
    constexpr size_t Count = 16 + 7 + 7;
    // 0 and 33 lie just outside the 1 to 32 binaries that Encode accepts. 3 is within that range,
    // but the image holds two records, so reading a third would run past the payload.
    for (const u32 count : {0u, 33u, 3u}) {
        Bytes recounted = good;
        std::memcpy(recounted.data() + Count, &count, sizeof(count));
        EXPECT_FALSE(Decodes(Resealed(recounted))) << count << " records";
    }
    Bytes other_version = good;
    // The byte right after the four characters "GPB1".
    other_version[4] = 2;
    EXPECT_FALSE(Decodes(Resealed(other_version))) << "version 2";
}

TEST(BinaryCodec, EncodeRefusesWhatBreaksALimit) {
    // Encode reports a refusal by returning an empty image, not by an error value.
    const auto refused = [](const std::vector<Binary>& binaries, const Bytes& global = GlobalKey) {
        return PipelineBinaryCache::Encode(global, PipelineKey, 0, binaries).empty();
    };
    EXPECT_TRUE(refused({})) << "no binary";
    EXPECT_TRUE(refused(std::vector<Binary>(33, Binary{{1}, {1}}))) << "33 binaries";
    // Exactly 32 must pass, which pins the limit together with the refusal of 33 above.
    EXPECT_FALSE(refused(std::vector<Binary>(32, Binary{{1}, {1}})));
    EXPECT_TRUE(refused({{{}, {1}}})) << "an empty binary key";
    EXPECT_TRUE(refused({{Bytes(33, 1), {1}}})) << "a 33-byte binary key";
    EXPECT_TRUE(refused({{{1}, {}}})) << "empty data";
    EXPECT_TRUE(refused(TwoBinaries(), Bytes(33, 1))) << "a 33-byte global key";
    // Everything but the data: header 16, keys 14, count 4, the record's lengths and key 5, 8.
    const size_t fixed = 16 + 14 + 4 + 5 + 4 + 8;
    EXPECT_TRUE(refused({{{1}, Bytes(MaxFileBytes - fixed + 1)}})) << "one byte over 64 MiB";
    const std::vector<Binary> largest_binary{{{1}, Bytes(MaxFileBytes - fixed)}};
    const Bytes largest = PipelineBinaryCache::Encode(GlobalKey, PipelineKey, 0, largest_binary);
    EXPECT_EQ(largest.size(), MaxFileBytes);
    EXPECT_TRUE(Decodes(largest));
}

TEST(BinaryCodec, SaveReplacesTheFileWholeAndLoadRefusesSizesOutOfBounds) {
    orvex::test::TempDir dir;
    // The test never makes the directories "a" and "b", so Save has to create them.
    const fs::path file = fs::path{dir.path()} / "a" / "b" / "ab01cd.bin";
    const Bytes image = PipelineBinaryCache::Encode(GlobalKey, PipelineKey, 0, TwoBinaries());
    ASSERT_TRUE(PipelineBinaryCache::Save(file, image));
    // The second save meets an existing file and must replace it.
    ASSERT_TRUE(PipelineBinaryCache::Save(file, image));
    EXPECT_TRUE(PipelineBinaryCache::Load(file, GlobalKey, PipelineKey, 0).has_value());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"ab01cd.bin"}) << "no temporary file is left";
    // An empty image is what a refused Encode returns. Save must reject it and leave the earlier
    // file in place, which the next load proves.
    EXPECT_FALSE(PipelineBinaryCache::Save(file, {}));
    EXPECT_TRUE(PipelineBinaryCache::Load(file, GlobalKey, PipelineKey, 0).has_value());

    // The temporary stream opens the file, cuts it to 0 bytes and closes it at the end of the
    // statement.
    std::ofstream{file, std::ios::trunc};
    EXPECT_FALSE(PipelineBinaryCache::Load(file, GlobalKey, PipelineKey, 0).has_value());
    fs::resize_file(file, MaxFileBytes + 1);
    EXPECT_FALSE(PipelineBinaryCache::Load(file, GlobalKey, PipelineKey, 0).has_value());
    EXPECT_FALSE(PipelineBinaryCache::Load(file.parent_path() / "missing.bin", GlobalKey,
                                           PipelineKey, 0)
                     .has_value());
    // A FIFO at a binary's name is refused at once instead of waiting for a writer.
    const fs::path fifo = file.parent_path() / "fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(PipelineBinaryCache::Load(fifo, GlobalKey, PipelineKey, 0).has_value());
}

TEST(BinaryCodec, LegacyNamesAreATagOfSixteenDigitsAnUnderscoreAndTheKey) {
    struct Case {
        const char* name;
        std::optional<u64> tag;
        const char* key;
    };
    // The two accepted names show that upper-case digits are read too. Each refused name breaks
    // one rule: a letter outside hex, a dash for the underscore, no key, another extension, no
    // tag, and a sign that a lenient number parser would take as part of 16 characters.
    const Case cases[] = {
        {"00000000000000ff_ab01cd.bin", 0xff, "ab01cd"},
        {"DEADBEEF00000001_ab.bin", 0xdeadbeef00000001ull, "ab"},
        {"0000000000000g0f_ab01cd.bin", {}, ""},
        {"00000000000000ff-ab01cd.bin", {}, ""},
        {"00000000000000ff_.bin", {}, ""},
        {"00000000000000ff_ab01cd.tmp", {}, ""},
        {"ab01cd.bin", {}, ""},
        {"+000000000000000_ab.bin", {}, ""},
    };
    for (const Case& c : cases) {
        const auto parsed = PipelineBinaryCache::ParseLegacyName(c.name);
        // Stops the test on a mismatch, so a parsed name below has an expected tag to dereference.
        ASSERT_EQ(parsed.has_value(), c.tag.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->tag, *c.tag) << c.name;
            EXPECT_EQ(parsed->key_name, c.key) << c.name;
        }
    }
}

} // namespace
