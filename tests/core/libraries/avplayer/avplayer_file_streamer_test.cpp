// The game's file callbacks as the demultiplexer's I/O: reads cut at the end of the file, seeks
// clamped to it, the game's error codes handed on, and a failed open that leaves nothing to free.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace Libraries::AvPlayer {
namespace {

using Test::GameFile;

std::string Bytes(size_t size) {
    // Byte i holds (i * 7 + i / 251) mod 256. The second term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0, but byte 4096 is 28672 + 16 = 28688, which leaves 16. A block
    // read from the wrong multiple of 4096 therefore compares unequal.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

TEST(AvPlayerFileStreamer, ReadsA10000ByteFileIn4096ByteReadsThenEndsWithoutAskingTheGame) {
    const std::string bytes = Bytes(10000);
    GameFile file(bytes);
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
    ASSERT_NE(streamer.GetContext(), nullptr);
    EXPECT_EQ(file.OpenedPath(), "/app0/movie.mp4");

    std::vector<uint8_t> buffer(4096);
    // One row for each call on the same streamer, so each read goes on where the last one stopped:
    // 4096 + 4096 + 1808 = 10000. The fourth call finds nothing left; its offset is unused, as
    // bytes are compared only after a positive result.
    const struct {
        int result;
        uint64_t offset;
    } reads[] = {{4096, 0}, {4096, 4096}, {1808, 8192}, {AVERROR_EOF, 0}};
    for (const auto& read : reads) {
        const int got = AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 4096);
        ASSERT_EQ(got, read.result);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), bytes.substr(read.offset, got));
        }
    }
    // Three entries for four calls: the end is reported without a callback. The last request is
    // for 1808 bytes, not 4096, so it was cut before it reached the game.
    EXPECT_EQ(file.Reads(),
              (std::vector<GameFile::Read>{{0, 4096}, {4096, 4096}, {8192, 1808}}));
}

TEST(AvPlayerFileStreamer, SeeksAreClampedToTheFileAndTheSizeQueryMovesNothing) {
    GameFile file(Bytes(10000));
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("movie.mp4"));
    // The rows depend on their order, as each starts where the one before left the position. 9900
    // + 50 gives 9950, and 20000 more would be 29950, which stops at 10000. The INT64_MAX row
    // starts from 1234, where a plain sum would overflow before it could be clamped.
    const struct {
        const char* name;
        int64_t offset;
        int whence;
        int64_t result;
    } seeks[] = {
        {"SEEK_END -100", -100, SEEK_END, 9900},
        {"size query", 0, AVSEEK_SIZE, 10000},
        {"SEEK_CUR +50 keeps the position the size query left", 50, SEEK_CUR, 9950},
        {"SEEK_SET -5", -5, SEEK_SET, 0},
        {"SEEK_CUR past the end", 20000, SEEK_CUR, 10000},
        {"whence 3", 0, 3, -1},
        {"SEEK_SET 1234 after the refused whence", 1234, SEEK_SET, 1234},
        {"SEEK_CUR at the far end of the range", INT64_MAX, SEEK_CUR, 10000},
        {"SEEK_SET at the near end of the range", INT64_MIN, SEEK_SET, 0},
    };
    for (const auto& seek : seeks) {
        EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, seek.offset, seek.whence), seek.result) << seek.name;
    }
    std::vector<uint8_t> buffer(16);
    // Ten bytes lie beyond 9990, so a request for 16 is cut to 10. That leaves the position at the
    // end, and the full 16 bytes after Reset can come only from a position that moved back.
    AvPlayerFileStreamer::Seek(&streamer, 9990, SEEK_SET);
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 16), 10);
    streamer.Reset();
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 16), 16);
    EXPECT_EQ(file.Reads().back(), (GameFile::Read{0, 16}));
}

TEST(AvPlayerFileStreamer, AfterAResetTheContextReadsFromTheStart) {
    const std::string bytes = Bytes(10000);
    GameFile file(bytes);
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("movie.mp4"));
    AVIOContext* context = streamer.GetContext();
    // More than the 4096 bytes the context buffers, so the read below needs a refill. If the two
    // positions disagreed after the reset, the bytes from 4096 on would be the wrong ones.
    std::vector<uint8_t> read(6000);
    ASSERT_EQ(avio_read(context, read.data(), 10), 10);  // the context buffers the first 4096 bytes
    streamer.Reset();
    // The context and the streamer agree on where the next read starts, buffered or not.
    ASSERT_EQ(avio_seek(context, 0, SEEK_SET), 0);
    ASSERT_EQ(avio_read(context, read.data(), 6000), 6000);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes.substr(0, 6000));
}

TEST(AvPlayerFileStreamer, ZeroAndNegativeReadsOfTheGame) {
    GameFile file(Bytes(10000));
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("movie.mp4"));
    std::vector<uint8_t> buffer(4096);

    // An error code goes to the demultiplexer as it is and the position stays: the read is retried
    // from the same place.
    file.FailReadsFrom(0, AVERROR(EIO));
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 4096), AVERROR(EIO));
    // Seeking by 0 from the current position returns that position without changing it.
    EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, 0, SEEK_CUR), 0);

    // A game that delivers nothing for a non-empty request ends the stream.
    file.FailReadsFrom(0, 0);
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 4096), AVERROR_EOF);
    EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, 0, SEEK_CUR), 0);

    // An empty request asks the game for nothing and moves nothing.
    file.FailReadsFrom(UINT64_MAX, 0);
    // An empty request gives 0 and not AVERROR_EOF, so it is not mistaken for the end of the
    // stream.
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 0), 0);
    EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, 0, SEEK_CUR), 0);
}

TEST(AvPlayerFileStreamer, AGameThatReportsMoreThanWasAskedForCountsOnlyTheRequest) {
    const std::string bytes = Bytes(100);
    GameFile file(bytes);
    file.OverReport(1000);
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("movie.mp4"));
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), 16), 16);
    // The position moves by the 16 bytes asked for. Trusting the reported count would carry it
    // past the end of the 100-byte file and skip the 84 bytes still to be read.
    EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, 0, SEEK_CUR), 16);
}

TEST(AvPlayerFileStreamer, AFailedOpenLeavesNoContextAndNothingToClose) {
    GameFile file(Bytes(100));
    file.FailOpen();
    {
        // The inner scope destroys the streamer before the counts are read, so a close made by its
        // destructor would be counted too.
        AvPlayerFileStreamer streamer(file.Replacement());
        EXPECT_FALSE(streamer.Init("missing.mp4"));
        EXPECT_EQ(streamer.GetContext(), nullptr);
    }
    EXPECT_EQ(file.Opens(), 1);
    EXPECT_EQ(file.Closes(), 0);
}

TEST(AvPlayerFileStreamer, AnOpenedFileIsClosedOnceWhenTheStreamerGoes) {
    GameFile file(Bytes(100));
    {
        AvPlayerFileStreamer streamer(file.Replacement());
        EXPECT_TRUE(streamer.Init("movie.mp4"));
        EXPECT_EQ(file.Closes(), 0);
    }
    EXPECT_EQ(file.Closes(), 1);
}

TEST(AvPlayerFileStreamer, APathWithoutATerminatingNulReachesTheGameTerminated) {
    GameFile file(Bytes(100));
    const char characters[] = {'/', 'a', 'p', 'p', '0', '/', 'i', 'n', 't', 'r', 'o', '.', 'm', 'p', '4', 'X', 'Y'};
    AvPlayerFileStreamer streamer(file.Replacement());
    // The view covers 15 of the 17 characters. Code that took its data pointer for a C string
    // would run on into the X and Y and beyond the array.
    ASSERT_TRUE(streamer.Init(std::string_view(characters, 15)));
    EXPECT_EQ(file.OpenedPath(), "/app0/intro.mp4");
}

} // namespace
} // namespace Libraries::AvPlayer
