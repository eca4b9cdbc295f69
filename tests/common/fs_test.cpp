#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/io_file.h"
#include "common/path_util.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;
using namespace Common::FS;
using orvex::test::ReadFile;
using orvex::test::RunChild;
using orvex::test::TempDir;

namespace {

const char* const kSubdirectories[] = {
    "log",      "screenshots", "shader",        "temp",           "data",  "sys_modules", "download",
    "captures", "cheats",      "patches",       "game_data",      "custom_trophy", "custom_configs",
    "cache",    "fonts",       "trophy",        "home",           "custom_modules"};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void ExpectTree(const std::string& out, const fs::path& root) {
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 20u) << out;
    EXPECT_EQ(lines[0], "0=" + root.string());
    for (unsigned kind = 1; kind <= 18; ++kind) {
        const fs::path dir = root / kSubdirectories[kind - 1];
        EXPECT_EQ(lines[kind], std::to_string(kind) + "=" + dir.string());
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_EQ(lines[19], "19=out_of_range");
    const std::string notice = ReadFile((root / "custom_trophy" / "Notice.txt").string());
    EXPECT_EQ(notice.size(), 582u);
    EXPECT_TRUE(notice.starts_with("++++++++++++++++++++++++++++++++\n+ Custom Trophy Images / Sound +\n"));
    EXPECT_TRUE(notice.ends_with("following names:\n\ntrophy.mp3"));
}

TEST(UserTree, CreatedUnderTheVariableWithParents) {
    TempDir temp;
    const fs::path root = fs::path(temp.path()) / "a" / "b" / "root";
    fs::create_directories(root / "custom_trophy");
    temp.Write("a/b/root/custom_trophy/Notice.txt", "old text that is replaced");
    auto r = RunChild(ORVEX_USER_TREE_PROBE_PATH, {}, {.env = {{"ORVEX_GPU_USER_DIR", root.string()}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectTree(r.out, root);
}

// With files limited to 512 bytes the 582-byte notice cannot be written whole: the notice that was
// there stays as it was, and the tree is made all the same.
TEST(UserTree, NoticeThatCannotBeWrittenWholeKeepsTheOldOne) {
    TempDir temp;
    const fs::path root = fs::path(temp.path()) / "root";
    fs::create_directories(root / "custom_trophy");
    temp.Write("root/custom_trophy/Notice.txt", "the notice of an earlier run");
    auto r = RunChild("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\"",
                                  ORVEX_USER_TREE_PROBE_PATH},
                      {.env = {{"ORVEX_GPU_USER_DIR", root.string()}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFile((root / "custom_trophy" / "Notice.txt").string()),
              "the notice of an earlier run");
    EXPECT_EQ(std::distance(fs::directory_iterator{root / "custom_trophy"}, fs::directory_iterator{}),
              1);
}

TEST(UserTree, DefaultsToUserUnderTheWorkingDirectory) {
    TempDir temp;
    for (const char* value : {"unset", ""}) {
        std::optional<std::string> env;
        if (std::string(value).empty()) {
            env = "";
        }
        auto r = RunChild(ORVEX_USER_TREE_PROBE_PATH, {},
                          {.env = {{"ORVEX_GPU_USER_DIR", env}}, .working_dir = temp.path()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ExpectTree(r.out, fs::path(temp.path()) / "user");
    }
}

TEST(UserTree, UncreatableTreeEndsWithErrorLine) {
    TempDir temp;
    temp.Write("file", "x");
    struct Case {
        std::string root;
        std::string what;
    } cases[] = {
        {temp / "file/root", "root under a regular file"},
        {temp / "file", "root is a regular file"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(ORVEX_USER_TREE_PROBE_PATH, {}, {.env = {{"ORVEX_GPU_USER_DIR", c.root}}});
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_TRUE(r.err.starts_with("ERROR: ")) << r.err;
        EXPECT_NE(r.err.find(c.root), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
    // A subdirectory that is taken by a file.
    const fs::path root = fs::path(temp.path()) / "taken";
    temp.Write("taken/shader", "x");
    auto r = RunChild(ORVEX_USER_TREE_PROBE_PATH, {}, {.env = {{"ORVEX_GPU_USER_DIR", root.string()}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ERROR: cannot create the GPU user directory " + (root / "shader").string()),
              std::string::npos)
        << r.err;
}

TEST(UserTree, SetUserPathNeedsAnExistingDirectory) {
    TempDir temp;
    const fs::path root = fs::path(temp.path()) / "root";
    fs::create_directories(temp / "other");
    temp.Write("plain", "x");
    auto r = RunChild(ORVEX_USER_TREE_PROBE_PATH, {"set", temp / "other"},
                      {.env = {{"ORVEX_GPU_USER_DIR", root.string()}}});
    EXPECT_EQ(Lines(r.out).at(14), "14=" + temp / "other");
    for (const std::string& bad : {temp / "plain", temp / "missing"}) {
        r = RunChild(ORVEX_USER_TREE_PROBE_PATH, {"set", bad}, {.env = {{"ORVEX_GPU_USER_DIR", root.string()}}});
        EXPECT_EQ(Lines(r.out).at(14), "14=" + (root / "cache").string());
        EXPECT_NE(r.err.find("GPU [Common.Filesystem] <Error> user_paths.cpp:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("SetUserPath: Filesystem object at new_path=" + bad + " is not a directory\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(PathHelpers, ValidatePath) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ValidatePath(""));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Input path is empty, path="), std::string::npos);
    EXPECT_TRUE(ValidatePath(std::string(259, 'a')));
    // "é" is two bytes but one UTF-16 unit.
    std::string accented;
    for (int i = 0; i < 259; ++i) {
        accented += "\xC3\xA9";
    }
    EXPECT_TRUE(ValidatePath(accented));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ValidatePath(std::string(260, 'a')));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Input path is too long, path=aaa"), std::string::npos);
}

void MakeGame(const TempDir& temp, const std::string& dir) {
    temp.Write(dir + "/sce_sys/param.sfo", "sfo");
    temp.Write(dir + "/eboot.bin", "elf");
}

TEST(PathHelpers, FindGameByIdDepths) {
    TempDir temp;
    MakeGame(temp, "games/CUSA00001");
    MakeGame(temp, "games/CUSA00002.zar");
    MakeGame(temp, "games/sub/CUSA00003");
    MakeGame(temp, "games/sub/deeper/CUSA00004");
    temp.Write("games/CUSA00005/eboot.bin", "no param.sfo");
    const fs::path games = temp / "games";
    struct Case {
        fs::path dir;
        std::string id;
        int depth;
        std::optional<fs::path> expected;
    } cases[] = {
        {games / "CUSA00001", "CUSA00001", 0, games / "CUSA00001"},
        {games, "CUSA00001", 0, games / "CUSA00001"},
        {games, "CUSA00002", 0, games / "CUSA00002.zar"},
        {games, "CUSA00003", 0, std::nullopt},
        {games, "CUSA00003", 1, games / "sub" / "CUSA00003"},
        {games, "CUSA00004", 1, std::nullopt},
        {games, "CUSA00004", 2, games / "sub" / "deeper" / "CUSA00004"},
        {games, "CUSA00005", 3, std::nullopt},
        {games, "CUSA00001", -1, std::nullopt},
        {temp / "missing", "CUSA00001", 3, std::nullopt},
        // Ids are names, never paths.
        {games / "sub", "../CUSA00001", 0, std::nullopt},
        {games / "sub", "..", 2, std::nullopt},
        {games, "", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindGameByID(c.dir, c.id, c.depth), c.expected) << c.dir << " " << c.id << " " << c.depth;
    }
}

TEST(PathHelpers, DirectorySizeSumsRegularFiles) {
    TempDir temp;
    temp.Write("d/a", "12345");
    temp.Write("d/sub/b", "123");
    temp.Write("d/sub/deeper/c", "1");
    fs::create_directories(temp / "d/empty");
    EXPECT_EQ(GetDirectorySize(temp / "d"), 9u);
    EXPECT_EQ(GetDirectorySize(temp / "missing"), 0u);
    EXPECT_EQ(PathToUTF8String(fs::path(u8"caf\u00e9")), "caf\xC3\xA9");
}

// What each open mode does to a missing and to an existing file "abcd" when "XY" is written.
TEST(IOFileModes, OpenAndWriteTable) {
    struct Case {
        FileAccessMode mode;
        FileType type;
        bool exists;
        bool opens;
        const char* after; // nullptr: the file does not exist afterwards
    } cases[] = {
        {FileAccessMode::Read, FileType::BinaryFile, false, false, nullptr},
        {FileAccessMode::Write, FileType::BinaryFile, false, false, nullptr},
        {FileAccessMode::ReadWrite, FileType::TextFile, false, false, nullptr},
        {FileAccessMode::Write, FileType::BinaryFile, true, true, "XYcd"},
        {FileAccessMode::ReadWrite, FileType::BinaryFile, true, true, "XYcd"},
        {FileAccessMode::Append, FileType::BinaryFile, false, true, "XY"},
        {FileAccessMode::Append, FileType::TextFile, true, true, "abcdXY"},
        {FileAccessMode::ReadAppend, FileType::BinaryFile, true, true, "abcdXY"},
        {FileAccessMode::ReadAppend, FileType::BinaryFile, false, true, "XY"},
        {FileAccessMode::Create, FileType::BinaryFile, true, true, "XY"},
        {FileAccessMode::Create, FileType::TextFile, false, true, "XY"},
        {static_cast<FileAccessMode>(6), FileType::BinaryFile, true, false, "abcd"},
        {FileAccessMode::Create, static_cast<FileType>(2), true, false, "abcd"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        const std::string path = temp / "f";
        if (c.exists) {
            temp.Write("f", "abcd");
        }
        const auto what = ::testing::Message() << "mode " << static_cast<int>(c.mode) << " type "
                                                << static_cast<int>(c.type) << " exists " << c.exists;
        testing::internal::CaptureStderr();
        IOFile file;
        const int error = file.Open(path, c.mode, c.type);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(file.IsOpen(), c.opens) << what;
        EXPECT_EQ(error == 0, c.opens) << what;
        if (!c.opens) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << err;
            EXPECT_NE(err.find("<Error> io_file.cpp:"), std::string::npos) << what << err;
            EXPECT_NE(err.find("Failed to open the file at path=" + path + ", error_message="), std::string::npos)
                << what << err;
        } else {
            EXPECT_EQ(err, "") << what;
            const std::string xy = "XY";
            EXPECT_EQ(file.WriteSpan(std::span<const char>(xy.data(), xy.size())), 2u) << what;
        }
        file.Close();
        EXPECT_EQ(fs::exists(path), c.after != nullptr) << what;
        if (c.after) {
            EXPECT_EQ(ReadFile(path), c.after) << what;
        }
    }
}

TEST(IOFileModes, ClosedFileAnswersEmpty) {
    TempDir temp;
    testing::internal::CaptureStderr();
    IOFile file(temp / "missing", FileAccessMode::Read);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("error_message=No such file or directory\n"),
              std::string::npos);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Open(temp / "missing", FileAccessMode::Read), ENOENT);
    u32 value = 0;
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.ReadString(10), "");
    EXPECT_EQ(file.ReadRaw<u32>(&value, 1), 0u);
    EXPECT_EQ(file.WriteRaw<u8>(&value, 1), 0u);
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.SetSize(4));
    EXPECT_FALSE(file.Seek(0));
    EXPECT_FALSE(file.Unlink());
    // A directory is not a file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.Open(temp.path(), FileAccessMode::Read), EISDIR);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(file.IsOpen());
}

TEST(IOFileIo, ReadWriteSeekAndSize) {
    TempDir temp;
    const std::string path = temp / "data.bin";
    IOFile file(path, FileAccessMode::Create);
    ASSERT_TRUE(file.IsOpen());
    const u32 words[] = {0x11223344, 0x55667788};
    EXPECT_EQ(file.WriteSpan(std::span<const u32>(words)), 2u);
    const u8 tail[] = {0xAA, 0xBB};
    EXPECT_EQ(file.WriteRaw<u8>(tail, 2), 2u);
    // Every write reaches the file at once.
    EXPECT_EQ(ReadFile(path).size(), 10u);
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_TRUE(file.Commit());
    EXPECT_TRUE(file.Flush());

    ASSERT_EQ(file.Open(path, FileAccessMode::Read), 0);
    u32 read[3] = {};
    EXPECT_EQ(file.ReadRaw<u32>(read, 3), 2u); // two whole words, the two tail bytes are short
    EXPECT_EQ(read[0], words[0]);
    EXPECT_EQ(read[1], words[1]);
    EXPECT_EQ(file.ReadRaw<u32>(read, 1), 0u); // at the end: no elements, no stop
    EXPECT_TRUE(file.Seek(-2, SeekOrigin::End));
    EXPECT_EQ(file.ReadString(100), "\xAA\xBB");
    EXPECT_TRUE(file.Seek(4));
    EXPECT_TRUE(file.Seek(2, SeekOrigin::CurrentPosition));
    EXPECT_EQ(file.Tell(), 6);
    EXPECT_EQ(file.ReadString(3), std::string("\x66\x55\xAA", 3));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.Seek(-100, SeekOrigin::SetOrigin));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to seek the file at path=" + path +
                                                          ", offset=-100, origin=0, ec_message=Invalid argument"),
              std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.SetSize(4)); // read-only stream
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to resize the file at path=" + path + ", size=4"),
              std::string::npos);

    ASSERT_EQ(file.Open(path, FileAccessMode::ReadWrite), 0);
    EXPECT_TRUE(file.SetSize(3));
    EXPECT_EQ(file.GetSize(), 3u);
    EXPECT_TRUE(file.SetSize(6));
    EXPECT_EQ(ReadFile(path), std::string("\x44\x33\x22\0\0\0", 6));
    EXPECT_GE(file.GetFileMapping(), 0);
    EXPECT_EQ(file.GetFileMapping(), file.GetFileMapping());
}

TEST(IOFileIo, MoveAndUnlink) {
    TempDir temp;
    const std::string path = temp / "gone";
    IOFile first(path, FileAccessMode::Create);
    IOFile second = std::move(first);
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.IsOpen());
    EXPECT_EQ(second.GetPath(), path);
    EXPECT_TRUE(second.Unlink());
    EXPECT_TRUE(fs::exists(path)); // until closed
    IOFile third{"/nonexistent-dir/file", FileAccessMode::Read};
    EXPECT_FALSE(third.IsOpen());
    third = std::move(second);
    EXPECT_FALSE(second.IsOpen());
    third.Close();
    EXPECT_FALSE(fs::exists(path));
}

// Read and write failures leave the process running and show in the counts.
TEST(IOFileIo, StreamErrorsGiveShortCounts) {
    TempDir temp;
    const std::string path = temp.Write("f", "abcd");
    const std::string data(64, 'z');
    struct Case {
        std::string path;
        FileAccessMode mode;
        bool write;
        const char* message;
    } cases[] = {
        {path, FileAccessMode::Append, false, "Failed to read file, error = Bad file descriptor\n"},
        {path, FileAccessMode::Read, true, "Failed to write to file, error = Bad file descriptor\n"},
        {"/dev/full", FileAccessMode::Create, true, "Failed to write to file, error = No space left on device\n"},
    };
    for (const auto& c : cases) {
        IOFile file(c.path, c.mode);
        ASSERT_TRUE(file.IsOpen()) << c.path;
        char buffer[8];
        testing::internal::CaptureStderr();
        const u64 count = c.write ? file.WriteSpan(std::span<const char>(data)) : file.ReadRaw<char>(buffer, 8);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(count, c.write ? data.size() : 8u) << c.message;
        EXPECT_NE(err.find("GPU [Common.Filesystem] <Error> io_file.cpp:"), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The stream stays usable.
        EXPECT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Seek(0));
    }
    EXPECT_EQ(ReadFile(path), "abcd");
}

TEST(IOFileStops, MisuseEndsWithCode23) {
    TempDir temp;
    const std::string path = temp.Write("f", "abcd");
    struct Case {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"seek3", "Unreachable code!\nImpossible SeekOrigin 3\n"},
        {"mapping-closed", "Assertion Failed!\nBad file descriptor\n"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(ORVEX_IO_PROBE_PATH, {c.mode, path});
        EXPECT_EQ(r.exit_code, 23) << c.mode;
        EXPECT_EQ(r.out, "before stop\n");
        EXPECT_NE(r.err.find("GPU [Debug] <Critical> io_file.cpp:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
    }
}

} // namespace
