// A guest program through the real loader reads, writes, lists and stats files on the mounts that
// start-up makes from "--app0", "--user" and "--mount"; the mount messages of start-up.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace orvex::test {
namespace {

std::string Boot(const std::string& name) {
    return std::string(ORVEX_GUEST_DIR) + "/" + name + ".bin";
}

// Bytes are summed as unsigned char, so a byte above 127 adds to the sum instead of lowering it.
// For example "one" gives 111 + 110 + 101 = 322.
unsigned long ByteSum(const std::string& text) {
    unsigned long sum = 0;
    for (unsigned char c : text) {
        sum += c;
    }
    return sum;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(FileGuest, ReadsWritesListsAndReadsAnExtraMount) {
    const TempDir app;
    const TempDir user;
    const TempDir extra;
    const std::string greeting = "Greetings from the app0 tree\n";
    const std::string mounted = "mounted by the command line";
    const std::string sound = "voice!";
    app.Write("greeting.txt", greeting);
    app.Write("list/one", "1");
    app.Write("list/two", "2");
    app.Write("sound/voice.bin", sound);
    extra.Write("mounted.txt", mounted);

    // The directories are filled before the child starts. Everything it did is then judged from
    // outside, by its exit code, its output and the files it left behind.
    const ChildResult r = RunChild(OrvexBinary(),
                                   {Boot("files_calls"), "--cpu-only", "--app0", app.path(), "--user", user.path(),
                                    "--mount", "/extra=" + extra.path()},
                                   {.env = {{"ORVEX_AUDIO_TRACE", "1"}}, .timeout_seconds = 60});
    // Listed: ".", ".." (directories, type 4) and "one", "two" (files, type 8).
    const unsigned long listing = 4 + 4 + 8 + 8 + ByteSum(".") + ByteSum("..") + ByteSum("one") + ByteSum("two");
    // The child's exit code carries this sum. Taking it modulo 100 and adding 100 keeps it in 100
    // to 199, which fits an eight-bit exit status and stays apart from the 0 and 1 that other
    // tests here expect. The greeting counts twice, as it does in the byte total below.
    const unsigned long checksum = 2 * ByteSum(greeting) + listing + ByteSum(mounted) + ByteSum(sound);
    EXPECT_EQ(r.exit_code, 100 + static_cast<int>(checksum % 100)) << r.out << r.err;
    EXPECT_EQ(ReadFile(user / "temp0/out/copy.txt"), greeting);
    // Four reads make up this total: 2 * 29 for the greeting, 27 for the mounted text and 6 for
    // the sound, so 91 bytes.
    const size_t bytes = 2 * greeting.size() + mounted.size() + sound.size();
    for (const std::string& line : {
             "Runtime: mount /extra -> " + extra.path() + "\n",
             std::string("files guest: start\n"),
             std::string("files guest: done\n"),
             std::string("Audio trace: open(sound/voice.bin) -> fd 3, 6 bytes\n"),
             "Runtime: files opened=5, reads=4 (" + std::to_string(bytes) + " bytes), writes=3, not found=0\n",
         }) {
        EXPECT_TRUE(Contains(r.out, line)) << line << "\nin:\n" << r.out;
    }
}

// The guest path is 71 characters, which start-up refuses when it makes the mounts. Comparing all
// of stderr with the single no-mount line shows that the value was not even checked.
TEST(FileGuest, MountValuesAreIgnoredWithoutApp0) {
    const ChildResult r = RunChild(OrvexBinary(),
                                   {Boot("files_calls"), "--cpu-only", "--mount", "/" + std::string(70, 'g') + "=/x"},
                                   {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "Runtime: mount")) << r.out;
    EXPECT_EQ(r.err, "Runtime: no mount for guest path /app0/greeting.txt\n");
}

TEST(FileGuest, StartupRefusesMountsItCannotMake) {
    const TempDir app;
    // With the slash this is 64 characters, one over the limit of 63. The host path on the next
    // line is 512, one over 511.
    const std::string long_guest = "/" + std::string(63, 'g') + "=/x";
    const std::string long_host = "/ok=/" + std::string(511, 'h');
    const struct {
        std::vector<std::string> mounts;
        std::string err;
    } cases[] = {
        {{long_guest}, "Cannot mount " + long_guest + ": guest path longer than 63 characters\n"},
        {{"/fine=/tmp", long_host},
         "Cannot mount " + long_host + ": too many mounts or host path longer than 511 characters\n"},
    };
    for (const auto& c : cases) {
        // The boot file does not exist, yet stderr must hold just the mount message, so start-up
        // has to refuse the mount before it complains about the boot file.
        std::vector<std::string> args = {"/no/boot/file/needed.bin", "--app0", app.path(), "--user", app / "user"};
        for (const std::string& mount : c.mounts) {
            args.push_back("--mount");
            args.push_back(mount);
        }
        const ChildResult r = RunChild(OrvexBinary(), args, {.timeout_seconds = 60});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// Without frames.txt in its app0 tree the demo ends after its CPU part.
TEST(FileGuest, DemoWritesItsGreetingAndItsApp0Message) {
    const TempDir user;
    const TempDir app;
    const std::string message = ReadFile(std::string(ORVEX_DEMO_APP0) + "/message.txt");
    // An empty message would let the search below succeed on the greeting line alone.
    ASSERT_FALSE(message.empty());
    app.Write("message.txt", message);
    const ChildResult r = RunChild(OrvexBinary(),
                                   {Boot("demo"), "--cpu-only", "--app0", app.path(), "--user", user.path()},
                                   {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Searching for both texts joined together also checks that the message follows the greeting
    // directly.
    EXPECT_TRUE(Contains(r.out, "Hello from the orvex demo guest\n" + message)) << r.out;
    EXPECT_FALSE(Contains(r.out, "Demo:")) << r.out;
}

} // namespace
} // namespace orvex::test
