/*
 * Calls the decoder's functions directly on raw byte records, the way a game would, and compares
 * the results with FFmpeg's own decode of the same encoded stream. Records holds the byte arrays
 * for one decoder and writes their fields at fixed offsets with Put; Take copies a delivered
 * picture out before the next call reuses the buffer. A decoder goes through create, then decode
 * calls, then flushes until no valid picture comes, and at last delete. The remaining tests cover
 * the size queries, the order of the argument checks, reset, and control records that no longer
 * name a live decoder.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/videodec.h"
#include "tests/support/h264_stream.h"

namespace {

using orvex::test::DecodeH264Reference;
using orvex::test::EncodeH264;
using orvex::test::H264Packet;
using orvex::test::Nv12Picture;

// The calls return a signed 32-bit result, so the codes are cast once here and then compare
// directly; all of them are negative.
constexpr int32_t FAILED = static_cast<int32_t>(0x80C10000u);
constexpr int32_t BAD_SIZE = static_cast<int32_t>(0x80C10002u);
constexpr int32_t NO_DECODER = static_cast<int32_t>(0x80C10003u);
constexpr int32_t BAD_INPUT_SIZE = static_cast<int32_t>(0x80C10009u);
constexpr int32_t NULL_DATA = static_cast<int32_t>(0x80C1000Au);
constexpr int32_t TOO_SMALL = static_cast<int32_t>(0x80C1000Bu);
constexpr int32_t NULL_BUFFER = static_cast<int32_t>(0x80C1000Cu);
constexpr int32_t NULL_POINTER = static_cast<int32_t>(0x80C1000Fu);

template <typename T>
void Put(uint8_t* record, size_t offset, T value) {
    // memcpy keeps the access valid at any offset in a plain byte array, whatever its alignment.
    std::memcpy(record + offset, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// The records a game keeps for one decoder, with their size fields set.
struct Records {
    // The first 8 bytes of a record hold its size in bytes, and the constructor fills them in.
    // input is the exception: its first word stays zero, and decoding still succeeds.
    uint8_t config[40] = {};
    uint8_t info[56] = {};
    uint8_t control[24] = {};
    uint8_t input[48] = {};
    uint8_t frame_buffer[24] = {};
    uint8_t picture[112] = {};
    std::vector<uint8_t> buffer;

    // The frame buffer record stores the raw address of this object's own vector. A copied Records
    // would still point into the original's memory, so it is passed by reference. The default of 4
    // MiB holds every picture size decoded here.
    explicit Records(size_t buffer_size = 4 << 20) : buffer(buffer_size, 0xCD) {
        Put<uint64_t>(config, 0, 40);
        Put<uint64_t>(info, 0, 56);
        Put<uint64_t>(control, 0, 24);
        Put<uint64_t>(frame_buffer, 0, 24);
        Put<uint64_t>(picture, 0, 112);
        SetBuffer(buffer.size());
    }
    // The size written may be smaller than the vector, which is how the tests pretend to have too
    // little room. It must not be larger, or the decoder could write past the end.
    void SetBuffer(uint64_t size) {
        Put<uint64_t>(frame_buffer, 8, reinterpret_cast<uint64_t>(buffer.data()));
        Put<uint64_t>(frame_buffer, 16, size);
    }
    // Stores the address of the packet's bytes and not a copy, so the packet has to stay alive
    // through the decode call.
    void SetInput(const H264Packet& p, uint64_t attached) {
        Put<uint64_t>(input, 8, reinterpret_cast<uint64_t>(p.data.data()));
        Put<uint64_t>(input, 16, p.data.size());
        Put<uint64_t>(input, 24, static_cast<uint64_t>(p.pts));
        Put<uint64_t>(input, 32, static_cast<uint64_t>(p.dts));
        Put<uint64_t>(input, 40, attached);
    }
    // The 32-bit word at offset 8 says whether the last call delivered a picture. The other
    // picture fields describe that call's result just when it is 1.
    bool Valid() const { return Get<uint32_t>(picture, 8) == 1; }
};

// A copy of one picture, needed because every decode and flush writes to the same frame buffer.
struct Delivered {
    uint64_t pts, attached;
    uint32_t width, pitch, rows;
    std::vector<uint8_t> nv12;
};

Delivered Take(const Records& r) {
    Delivered d{Get<uint64_t>(r.picture, 32), Get<uint64_t>(r.picture, 40), Get<uint32_t>(r.picture, 16),
                Get<uint32_t>(r.picture, 20), Get<uint32_t>(r.picture, 24), {}};
    // Copies whole rows including their padding. With a pitch of 256 and 128 rows that is 256 *
    // 128 * 3 / 2 = 49152 bytes.
    d.nv12.assign(r.buffer.begin(), r.buffer.begin() + size_t{d.pitch} * d.rows * 3 / 2);
    return d;
}

// Decodes every packet (attached value 1000 + pts), then flushes until nothing comes; each call gives
// at most one picture.
std::vector<Delivered> DecodeAll(Records& r, const std::vector<H264Packet>& packets) {
    std::vector<Delivered> out;
    for (const H264Packet& p : packets) {
        r.SetInput(p, 1000 + static_cast<uint64_t>(p.pts));
        EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), 0);
        // The decoder may hold pictures back for reordering, so a successful call without a
        // picture is normal here.
        if (r.Valid()) out.push_back(Take(r));
    }
    for (;;) {
        EXPECT_EQ(videodec_flush(r.control, r.frame_buffer, r.picture), 0);
        // The first flush without a picture means that the decoder is empty.
        if (!r.Valid()) break;
        out.push_back(Take(r));
    }
    return out;
}

// The delivered picture equals FFmpeg's own decode in its visible bytes; padding rows repeat the last.
void ExpectSamePicture(const Delivered& d, const Nv12Picture& ref) {
    const size_t w = ref.width, h = ref.height, pitch = d.pitch, rows = d.rows;
    const uint8_t* luma = d.nv12.data();
    // The chroma plane starts after all stored luma rows, padding included: at pitch * rows and
    // not at pitch * height.
    const uint8_t* chroma = luma + pitch * rows;
    for (size_t r = 0; r < rows; ++r) {
        // With 120 visible rows out of 128, rows 120 to 127 are compared with row 119.
        const size_t from = r < h ? r : h - 1;
        ASSERT_EQ(std::memcmp(luma + r * pitch, ref.luma.data() + from * w, w), 0) << "luma row " << r;
    }
    // Chroma has half the rows, rounded up so that an odd height keeps its last one.
    const size_t chroma_h = (h + 1) / 2;
    for (size_t r = 0; r < rows / 2; ++r) {
        const size_t from = r < chroma_h ? r : chroma_h - 1;
        // One chroma row is w bytes long: w / 2 samples, each a U and a V byte side by side.
        ASSERT_EQ(std::memcmp(chroma + r * pitch, ref.chroma.data() + from * w, w), 0) << "chroma row " << r;
    }
}

TEST(Videodec, ResourceQueries) {
    Records r;
    Put<uint32_t>(r.config, 16, 150);
    ASSERT_EQ(videodec_query(r.config, r.info), 0);
    EXPECT_EQ(Get<uint64_t>(r.info, 8), 16777216u);
    EXPECT_EQ(Get<uint64_t>(r.info, 40), 12457984u);
    // The total is a number of frame buffers times the size of one, plus a fixed 8388608 bytes.
    // One buffer here is 3840 * 2160 * 3 / 2 + 16384 = 12457984 bytes.
    EXPECT_EQ(Get<uint64_t>(r.info, 24), 10u * 12457984 + 8388608);
    EXPECT_EQ(Get<uint32_t>(r.info, 48), 256u);

    // An explicit 1280 x 720 replaces the size derived from the word at offset 16: 1280 * 720 * 3
    // / 2 + 16384 = 1398784. With 4 at offset 28 the total counts 6 buffers instead of 10.
    Put<int32_t>(r.config, 20, 1280);
    Put<int32_t>(r.config, 24, 720);
    Put<int32_t>(r.config, 28, 4);
    ASSERT_EQ(videodec_query(r.config, r.info), 0);
    EXPECT_EQ(Get<uint64_t>(r.info, 40), 1398784u);
    EXPECT_EQ(Get<uint64_t>(r.info, 24), 6u * 1398784 + 8388608);

    // A width of zero switches back to the size derived from offset 16, even though the height
    // field still says 720.
    Put<int32_t>(r.config, 20, 0);
    Put<uint32_t>(r.config, 16, 149);
    ASSERT_EQ(videodec_query(r.config, r.info), 0);
    EXPECT_EQ(Get<uint64_t>(r.info, 40), 2048u * 1088 * 3 / 2 + 16384);  // width rounded up to 256

    EXPECT_EQ(videodec_query(nullptr, r.info), NULL_POINTER);
    EXPECT_EQ(videodec_query(r.config, nullptr), NULL_POINTER);
    // One byte less than the record's real size is already refused.
    Put<uint64_t>(r.info, 0, 55);
    EXPECT_EQ(videodec_query(r.config, r.info), BAD_SIZE);
    // The info record still has the wrong size, so this result shows that create checks for null
    // pointers before it checks sizes.
    EXPECT_EQ(videodec_create(r.config, r.info, nullptr), NULL_POINTER);
    EXPECT_EQ(videodec_create(r.config, r.info, r.control), BAD_SIZE);
}

TEST(Videodec, DecodeChecksComeInOrder) {
    Records r;
    ASSERT_EQ(videodec_create(r.config, r.info, r.control), 0);
    EXPECT_EQ(Get<uint64_t>(r.control, 0), 24u);
    EXPECT_EQ(Get<uint64_t>(r.control, 16), 1u);
    const std::vector<uint8_t> junk(16, 0);
    H264Packet packet{junk, 0, 0};
    r.SetInput(packet, 0);
    // Marks the picture as valid in advance, so that the test can tell which of the failing calls
    // clear the flag.
    Put<uint32_t>(r.picture, 8, 1);

    // From here on, each call fails at a later check than the one before: null records, record
    // sizes, the frame buffer, then the input data.
    EXPECT_EQ(videodec_decode(r.control, nullptr, r.frame_buffer, r.picture), NULL_POINTER);
    EXPECT_EQ(videodec_decode(r.control, r.input, nullptr, r.picture), NULL_POINTER);
    Put<uint64_t>(r.picture, 0, 111);
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), BAD_SIZE);
    Put<uint64_t>(r.picture, 0, 112);
    r.SetBuffer(100);
    // The buffer is now both too small and null, and the null address is the error reported.
    Put<uint64_t>(r.frame_buffer, 8, 0);
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), NULL_BUFFER);
    EXPECT_EQ(Get<uint32_t>(r.picture, 8), 1u) << "untouched before the buffer check passes";
    r.SetBuffer(r.buffer.size());
    Put<uint64_t>(r.input, 8, 0);
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), NULL_DATA);
    // The frame buffer check has passed this time, so the valid flag is cleared even though the
    // call fails on its input.
    EXPECT_EQ(Get<uint32_t>(r.picture, 8), 0u);
    r.SetInput(packet, 0);
    Put<uint64_t>(r.input, 16, 0);
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), BAD_INPUT_SIZE);
    // 2^31 is one more than a signed 32-bit size can hold.
    Put<uint64_t>(r.input, 16, 2147483648ull);
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), BAD_INPUT_SIZE);
    EXPECT_EQ(videodec_reset(nullptr), NULL_POINTER);
    EXPECT_EQ(videodec_delete(r.control), 0);
    // The input size is still the bad one from above, so this result shows that the decoder is
    // looked up before the input is checked.
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), NO_DECODER);
}

TEST(Videodec, PicturesComeInPresentationOrderAsFfmpegDecodesThem) {
    const std::vector<H264Packet> packets = EncodeH264(200, 120, 24, true);
    bool reordered = false;
    // A packet whose decode time differs from its presentation time means that the stream is
    // reordered. Without that, the order check below would prove nothing.
    for (const H264Packet& p : packets) reordered |= p.pts != p.dts;
    ASSERT_TRUE(reordered) << "the stream should have B-frames";
    const std::vector<Nv12Picture> reference = DecodeH264Reference(packets);

    Records r;
    ASSERT_EQ(videodec_create(r.config, r.info, r.control), 0);
    const std::vector<Delivered> delivered = DecodeAll(r, packets);
    ASSERT_EQ(delivered.size(), reference.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
        const Delivered& d = delivered[i];
        // Presentation times run 0, 1, 2 and so on, so the position in the output must equal the
        // pts.
        EXPECT_EQ(d.pts, i);
        EXPECT_EQ(d.attached, 1000 + i) << "each picture keeps its own packet's value";
        // H.264 codes whole 16 x 16 blocks: a width of 200 becomes 208 and a height of 120 becomes
        // 128. The pitch is padded further, to 256.
        EXPECT_EQ(d.width, 208u);
        EXPECT_EQ(d.pitch, 256u);
        EXPECT_EQ(d.rows, 128u);
        ExpectSamePicture(d, reference[i]);
    }
    // The record still describes the last picture, because the final flush found none and just
    // cleared the valid flag. 56 is the padding right of the visible part: 256 - 200.
    EXPECT_EQ(Get<uint32_t>(r.picture, 72), 56u) << "an invalid picture leaves the rest alone";

    // Drained by the flushes, the decoder starts again on new input.
    const std::vector<Delivered> again = DecodeAll(r, packets);
    ASSERT_EQ(again.size(), reference.size());
    ExpectSamePicture(again.back(), reference.back());
    EXPECT_EQ(videodec_delete(r.control), 0);
}

TEST(Videodec, PictureRecordOfAFullHdPictureAndAFrameBufferOneByteShort) {
    const std::vector<H264Packet> packets = EncodeH264(1920, 1080, 3, false);
    // Exactly one picture: 1920 * 1088 * 3 / 2 = 3133440 bytes.
    Records r(3133440);
    ASSERT_EQ(videodec_create(r.config, r.info, r.control), 0);
    // Claims one byte less than the vector really has. The stream has no reordering, so the very
    // first packet already needs room for a picture.
    r.SetBuffer(3133439);
    r.SetInput(packets[0], 1);
    EXPECT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), TOO_SMALL);
    EXPECT_FALSE(r.Valid());
    r.SetBuffer(3133440);
    r.SetInput(packets[1], 2);
    ASSERT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), 0);
    ASSERT_TRUE(r.Valid());
    // The next packet delivers the picture with pts 1; the one with pts 0 is not offered again.
    EXPECT_EQ(Get<uint64_t>(r.picture, 32), 1u) << "the picture refused for room is lost";
    EXPECT_EQ(Get<uint32_t>(r.picture, 16), 1920u);
    EXPECT_EQ(Get<uint32_t>(r.picture, 20), 1920u);
    EXPECT_EQ(Get<uint32_t>(r.picture, 24), 1088u);
    // The padding of this picture: 1920 - 1920 = 0 at the right (offset 72) and 1088 - 1080 = 8
    // rows at the bottom (offset 80).
    EXPECT_EQ(Get<uint32_t>(r.picture, 72), 0u);
    EXPECT_EQ(Get<uint32_t>(r.picture, 80), 8u);
    EXPECT_EQ(videodec_delete(r.control), 0);
}

TEST(Videodec, ResetDiscardsBufferedPictures) {
    const std::vector<H264Packet> packets = EncodeH264(64, 64, 12, true);
    Records r;
    ASSERT_EQ(videodec_create(r.config, r.info, r.control), 0);
    // Feeds 3 of the 12 packets without taking any picture, so that the decoder can have some
    // waiting when it is reset.
    for (size_t i = 0; i < 3; ++i) {
        r.SetInput(packets[i], i);
        ASSERT_EQ(videodec_decode(r.control, r.input, r.frame_buffer, r.picture), 0);
    }
    ASSERT_EQ(videodec_reset(r.control), 0);
    // A flush would normally hand out the waiting pictures, so an empty result shows that the
    // reset dropped them.
    ASSERT_EQ(videodec_flush(r.control, r.frame_buffer, r.picture), 0);
    EXPECT_FALSE(r.Valid());
    // The same decoder then takes the stream from its first packet and delivers the full number of
    // pictures, none left over from before.
    EXPECT_EQ(DecodeAll(r, packets).size(), DecodeH264Reference(packets).size());
    EXPECT_EQ(videodec_delete(r.control), 0);
}

TEST(Videodec, StaleCopiedAndForgedControlRecordsReachNoDecoder) {
    Records a, b;
    ASSERT_EQ(videodec_create(a.config, a.info, a.control), 0);
    uint8_t stale[24];
    // Keeps the control record as it was while the decoder lived. The delete below clears the
    // handle in a.control, but it cannot reach this copy.
    std::memcpy(stale, a.control, sizeof stale);
    ASSERT_EQ(videodec_delete(a.control), 0);
    EXPECT_EQ(Get<uint64_t>(a.control, 8), 0u);
    ASSERT_EQ(videodec_create(b.config, b.info, b.control), 0);  // takes the freed slot again
    EXPECT_EQ(videodec_reset(stale), NO_DECODER) << "a stale copy must not reach the new decoder";
    EXPECT_EQ(videodec_delete(stale), NO_DECODER);
    EXPECT_EQ(videodec_reset(a.control), NO_DECODER);
    uint8_t forged[24] = {};
    Put<uint64_t>(forged, 0, 24);
    // A zero handle, a slot number no decoder here uses, all low bits set, a real memory address,
    // and a low half of 1 with an unrelated high half. None may match b's live decoder or be
    // followed as a pointer.
    for (uint64_t handle : {uint64_t{0}, uint64_t{17}, uint64_t{0xFFFFFFFF}, reinterpret_cast<uint64_t>(&b), uint64_t{1} | (uint64_t{999} << 32)}) {
        Put<uint64_t>(forged, 8, handle);
        EXPECT_EQ(videodec_reset(forged), NO_DECODER) << handle;
        EXPECT_EQ(videodec_flush(forged, b.frame_buffer, b.picture), NO_DECODER) << handle;
    }
    // b's decoder must have come through all the refused calls, so resetting and deleting it still
    // succeeds.
    EXPECT_EQ(videodec_reset(b.control), 0);
    EXPECT_EQ(videodec_delete(b.control), 0);
}

} // namespace
