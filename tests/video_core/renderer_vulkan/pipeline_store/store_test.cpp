// The blob store on real files: names and extensions, the write-then-rename step under the writer's
// lock, the readers, the matching of directory entries, Clear, the stop rules, the title id as a
// directory name, and the writes that an orderly process end waits for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/assert.h"
#include "video_core/cache_seal.h"
#include "tests/video_core/renderer_vulkan/pipeline_store/store_fixture.h"

namespace StoreTest {
namespace {

using Storage::BlobType;

// Holding the lock on the key's temporary stops the IO thread in the middle of its first write, so
// the directory can be listed at a known point. The order is fixed: lock, save, wait until the
// writer is blocked, list, release, flush.
TEST(BlobStore, BlobFilesAreNamedByTypeAndWrittenThroughALockedTemporary) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    EXPECT_EQ(dir, fresh.cache_root / "TEST00001");
    const std::string key = "g_0x0123456789abcdef";
    // Opened before the first Save, because the IO thread could otherwise finish the blob before
    // the lock is taken. Opening also creates the file, which is why the listing below finds it.
    HeldTemporary other_writer{dir / (key + ".key.tmp")};
    ASSERT_TRUE(other_writer.Held());

    ASSERT_TRUE(FreshStore::Store().Save(BlobType::PipelineKey, key, Bytes("key bytes")));
    // Queued behind the blocked key: its absence from the first listing shows that a later blob is
    // not written while an earlier one waits.
    ASSERT_TRUE(FreshStore::Store().Save(BlobType::Profile, "profile", Bytes("profile bytes")));
    // The IO thread waits for the other writer, with only the temporary file beside the blob.
    ASSERT_TRUE(other_writer.AwaitWaiter());
    EXPECT_EQ(Entries(dir), (std::set<std::string>{key + ".key.tmp"}));
    // Must come before Flush, which would otherwise run into its ten second limit and fail.
    other_writer.Release();
    fresh.Flush();
    // The sets are compared whole, so this also proves that the temporary is gone once the blob
    // has its final name.
    EXPECT_EQ(Entries(dir), (std::set<std::string>{key + ".key", "profile.bin"}));
    EXPECT_EQ(FileText(dir / (key + ".key")), "key bytes");
    EXPECT_EQ(FileText(dir / "profile.bin"), "profile bytes");
}

// The three saves are queued without a flush between them, so the last one has to win whether or
// not the earlier ones ever reach the disk.
TEST(BlobStore, LaterSavesOfOneBlobWin) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    for (const char* text : {"first", "second", "third"}) {
        ASSERT_TRUE(FreshStore::Store().Save(BlobType::ShaderMeta, "0x1", Bytes(text)));
    }
    fresh.Flush();
    EXPECT_EQ(FileText(dir / "0x1.meta"), "third");
    std::vector<u8> loaded;
    FreshStore::Store().Load(BlobType::ShaderMeta, "0x1", loaded);
    EXPECT_EQ(loaded, Bytes("third"));
}

// The fixture leaves the store closed and this test never calls Open. A closed store leaves the
// output of Load untouched, whereas an open one empties it when the blob is absent.
TEST(BlobStore, AClosedStoreKeepsAndFindsNothing) {
    FreshStore fresh;
    EXPECT_FALSE(FreshStore::Store().Save(BlobType::PipelineKey, "c_0x1", Bytes("x")));
    std::vector<u8> out = Bytes("kept");
    FreshStore::Store().Load(BlobType::PipelineKey, "c_0x1", out);
    EXPECT_EQ(out, Bytes("kept"));
    FreshStore::Store().Clear();
    // The fixture makes only the cache root, so a title directory here would have been created by
    // one of the three calls on the closed store.
    EXPECT_FALSE(fs::exists(fresh.cache_root / "TEST00001"));
}

TEST(BlobStore, LoadsEmptyTheOutputForAbsentBlobsAndCountWholeWords) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    std::vector<u8> bytes = Bytes("stale");
    FreshStore::Store().Load(BlobType::ShaderMeta, "0x2", bytes);
    EXPECT_TRUE(bytes.empty());
    // Ten bytes hold two whole 32-bit words, "0123" and "4567"; the trailing "89" is dropped.
    std::ofstream{dir / "0x3_0.spv", std::ios::binary} << "0123456789";
    // Starts longer than the result, so that a Load which only overwrote the front would leave
    // four elements instead of two.
    std::vector<u32> words{7, 7, 7, 7};
    FreshStore::Store().Load(BlobType::ShaderBinary, "0x3_0", words);
    ASSERT_EQ(words.size(), 2u);
    // The characters '0' to '3' are the bytes 0x30 to 0x33, and the first byte in the file is the
    // lowest of the word, so the expected values hold on a little-endian host.
    EXPECT_EQ(words[0], 0x33323130u);
    EXPECT_EQ(words[1], 0x37363534u);
    // Words are stored in the host's byte order.
    ASSERT_TRUE(FreshStore::Store().Save(BlobType::ShaderBinary, "0x4_1", std::vector<u32>{0x07230203}));
    fresh.Flush();
    EXPECT_EQ(FileText(dir / "0x4_1.spv"), std::string("\x03\x02\x23\x07", 4));
}

TEST(BlobStore, NamesThatAreNotPlainAreRefused) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    // This is the file that "../outside" with the key extension would reach from the title
    // directory, so a Load that followed the name would return "outside" instead of nothing.
    std::ofstream{fresh.cache_root / "outside.key"} << "outside";
    // Covers both kinds of separator, the empty name, a lone dot and a dot inside a name, which
    // would blur where the extension starts.
    for (const char* name : {"../outside", "a/b", "", ".", "x.y", "a\\b"}) {
        EXPECT_FALSE(FreshStore::Store().Save(BlobType::PipelineKey, name, Bytes("x"))) << name;
        // A refused name empties the output just as an absent blob does; only a closed store
        // leaves it as it was.
        std::vector<u8> out = Bytes("kept");
        FreshStore::Store().Load(BlobType::PipelineKey, name, out);
        EXPECT_TRUE(out.empty()) << name;
    }
    fresh.Flush();
    EXPECT_TRUE(Entries(dir).empty());
}

TEST(BlobStore, EntriesMatchByTheEndOfTheirExtension) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    // Each unnamed stream is destroyed at the end of its statement, so the contents are in the
    // file before the store looks at it.
    std::ofstream{dir / "a.key"} << "a";
    std::ofstream{dir / "b.monkey"} << "bb";
    std::ofstream{dir / "c.key.tmp"} << "c";
    std::ofstream{dir / "d.meta"} << "d";
    fs::create_directory(dir / "e.key");
    // The three are a.key, b.monkey, whose extension merely ends in "key", and the directory
    // e.key: counting does not look at what kind of entry it is. c.key.tmp is left out because its
    // extension is ".tmp".
    EXPECT_EQ(FreshStore::Store().CountBlobs(BlobType::PipelineKey), 3u);
    EXPECT_EQ(FreshStore::Store().CountBlobs(BlobType::ShaderMeta), 1u);
    EXPECT_EQ(FreshStore::Store().CountBlobs(BlobType::Profile), 0u);
    std::multiset<std::string> seen;
    FreshStore::Store().ForEachBlob(BlobType::PipelineKey, [&](std::vector<u8>&& blob) {
        seen.insert(std::string(blob.begin(), blob.end()));
    });
    // The directory is counted but gives no blob, so the walk yields two where CountBlobs says
    // three. A multiset is used because directory order is unspecified.
    EXPECT_EQ(seen, (std::multiset<std::string>{"a", "bb"}));
    u32 visits = 0;
    // The last argument is asked whether to stop; answering true from the start means that not
    // even the first blob is handed over.
    FreshStore::Store().ForEachBlob(
        BlobType::PipelineKey, [&](std::vector<u8>&&) { ++visits; }, [] { return true; });
    EXPECT_EQ(visits, 0u);

    // Checks the name rule without files. ".metameta" ends in "meta" and matches, while "key" and
    // ".key" have no extension in the sense of std::filesystem, and that of "x.meta." is a bare
    // dot.
    struct Case {
        const char* name;
        BlobType type;
        bool matches;
    } cases[] = {
        {"profile.bin", BlobType::Profile, true},   {"0x1_2.spv", BlobType::ShaderBinary, true},
        {"x.key.tmp", BlobType::PipelineKey, false}, {"key", BlobType::PipelineKey, false},
        {".key", BlobType::PipelineKey, false},      {"x.metameta", BlobType::ShaderMeta, true},
        {"x.meta.", BlobType::ShaderMeta, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Storage::IsBlobEntry(c.name, c.type), c.matches) << c.name;
    }
}

TEST(BlobStore, ClearRemovesEveryFileButKeepsSubdirectories) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    for (const char* name : {"g_0x1.key", "0x2.meta", "0x2_0.spv", "g_0x3.key.tmp"}) {
        std::ofstream{dir / name} << name;
    }
    // The directory and the file in it must survive Clear and must not be counted: the message
    // says 4 files, which are the three blobs and the leftover temporary.
    fs::create_directories(dir / "pipeline-binaries");
    std::ofstream{dir / "pipeline-binaries" / "kept.bin"} << "kept";
    testing::internal::CaptureStderr();
    FreshStore::Store().Clear();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Pipeline cache cleared (4 files): it is rebuilt for this build"),
              std::string::npos)
        << log;
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"pipeline-binaries"}));
    EXPECT_TRUE(fs::exists(dir / "pipeline-binaries" / "kept.bin"));
}

// The held lock fixes the state at the stop: 0xa is being written and 0xb is queued behind it.
// Both must be on disk once Close has returned.
TEST(BlobStore, AStopWhileWritingFinishesEveryQueuedRequest) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    HeldTemporary other_writer{dir / "0xa.meta.tmp"};
    ASSERT_TRUE(FreshStore::Store().Save(BlobType::ShaderMeta, "0xa", Bytes("a")));
    ASSERT_TRUE(other_writer.AwaitWaiter());
    ASSERT_TRUE(FreshStore::Store().Save(BlobType::ShaderMeta, "0xb", Bytes("b")));
    // Close runs on its own thread because it has to wait for the writer, and the writer waits for
    // a lock that this thread releases further down.
    std::thread closer{[] { FreshStore::Store().Close(); }};
    // This races with Close, so two outcomes are accepted: the save is taken, or it is refused and
    // the store already reports itself closed. For that reason 0xc is not looked for on disk.
    ASSERT_TRUE(FreshStore::Store().Save(BlobType::ShaderMeta, "0xc", Bytes("c")) ||
                !FreshStore::Store().IsOpen());
    other_writer.Release();
    closer.join();
    EXPECT_FALSE(FreshStore::Store().IsOpen());
    // There is no Flush before these checks: the return of Close alone must mean that the queue
    // was written.
    EXPECT_EQ(FileText(dir / "0xa.meta"), "a");
    EXPECT_EQ(FileText(dir / "0xb.meta"), "b");
}

TEST(BlobStore, TitleIdsThatAreNotPlainNamesGoToUnknown) {
    struct Case {
        const char* title_id;
        const char* directory;
    } cases[] = {
        {"CUSA00001", "CUSA00001"}, {"../../escape", "UNKNOWN"}, {"a/b", "UNKNOWN"},
        {"..", "UNKNOWN"},          {"", "UNKNOWN"},             {"C:\\x", "UNKNOWN"},
        {"with space", "UNKNOWN"},  {"ok-name_2", "ok-name_2"},
    };
    for (const Case& c : cases) {
        // Each case needs a new fixture, since the title id is set in its constructor and must be
        // in place before Open. Its destructor closes the store again for the next case.
        FreshStore fresh{c.title_id};
        const fs::path dir = fresh.Open();
        EXPECT_EQ(dir, fresh.cache_root / c.directory) << c.title_id;
        ASSERT_TRUE(FreshStore::Store().Save(BlobType::Profile, "profile", Bytes("p")));
        fresh.Flush();
        FreshStore::Store().Clear();
        // Read after Clear, the listings show that the title directory itself stays and that
        // nothing else appeared in the cache root or in the directory above it.
        EXPECT_EQ(Entries(fresh.cache_root), (std::set<std::string>{c.directory})) << c.title_id;
        EXPECT_EQ(Entries(fresh.user.path()), (std::set<std::string>{"cache"})) << c.title_id;
    }
    // The longest accepted name has 64 characters; one more and it falls back to UNKNOWN.
    EXPECT_EQ(Storage::PlainNameOr(std::string(65, 'a')), "UNKNOWN");
    EXPECT_EQ(Storage::PlainNameOr(std::string(64, 'a')), std::string(64, 'a'));
}

TEST(BlobStore, ADirectoryThatCannotBeMadeIsAnEmptyStore) {
    FreshStore fresh;
    // A regular file at this path makes creating the directory fail, whatever rights the user
    // running the test has.
    std::ofstream{fresh.cache_root / "TEST00001"} << "a file where the directory belongs";
    testing::internal::CaptureStderr();
    fresh.Open();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cannot be made"), std::string::npos) << log;
    // Save still returns true although nothing can be stored, so callers must not take true as
    // proof that the blob reached the disk. Flush must complete all the same.
    EXPECT_TRUE(FreshStore::Store().Save(BlobType::PipelineKey, "c_0x1", Bytes("x")));
    fresh.Flush();
    std::vector<u8> out = Bytes("x");
    FreshStore::Store().Load(BlobType::PipelineKey, "c_0x1", out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(FreshStore::Store().CountBlobs(BlobType::PipelineKey), 0u);
    EXPECT_EQ(FileText(fresh.cache_root / "TEST00001"), "a file where the directory belongs");
}

TEST(BlobStore, AnOrderlyExitWritesWhatWasQueued) {
    // Exit handlers run newest first: the child's own handler lets the writer go only once the
    // process has begun to exit, after which the store's handler waits for the queue.
    const orvex::test::TempDir user;
    const auto result = orvex::test::RunForked([&] {
        // Allocated and never deleted on purpose: the destructor of FreshStore waits for the
        // writes itself, which would hide whether process exit does. They are static so that the
        // exit handler, which cannot capture, can reach the lock.
        static FreshStore* fresh = new FreshStore;
        const fs::path dir = fresh->Open();
        static HeldTemporary* other_writer = new HeldTemporary{dir / "g_0x0.key.tmp"};
        // The first blob, g_0x0, blocks on the held temporary and the other 31 queue behind it, so
        // none of the 32 is on disk when the exit begins.
        for (int i = 0; i < 32; ++i) {
            FreshStore::Store().Save(BlobType::PipelineKey, "g_0x" + std::to_string(i), Bytes("k"));
        }
        if (!other_writer->AwaitWaiter()) {
            std::exit(2);
        }
        // Registered after the store has been opened, so it runs before the store's own handler;
        // the other way round, that handler would wait for a lock nobody releases.
        std::atexit([] { other_writer->Release(); });
        std::printf("%s\n", dir.c_str());
        std::fflush(stdout);
        std::exit(0);
    }, {.timeout_seconds = 30});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The child made its own temporary directory, so its printed path is the only way for the
    // parent to find the files.
    const fs::path dir = result.out.substr(0, result.out.find('\n'));
    EXPECT_EQ(Entries(dir).size(), 32u) << result.out;
    EXPECT_EQ(FileText(dir / "g_0x31.key"), "k");
    // The path ends in cache/<title id>, so two levels up is the child's temporary directory,
    // which its leaked fixture never removed.
    fs::remove_all(fs::path{dir}.parent_path().parent_path());
}

// Anyone may place files in the cache directory: a FIFO or a directory at a blob's name is passed
// over at once instead of stalling start-up, and a blob above the bound reads as missing, in the
// walk as in a load by name, without ending the walk.
TEST(BlobStore, SpecialFilesAndOversizedBlobsReadAsMissing) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(mkfifo((dir / "a.key").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "profile.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "0x1_0.spv").c_str(), 0600), 0);
    fs::create_directory(dir / "0x2.meta");
    std::ofstream{dir / "b.key"} << "kept";
    // Sparse: the size is there without the disk space.
    for (const char* name : {"c.key", "0x3_0.spv"}) {
        std::ofstream{dir / name} << "c";
        fs::resize_file(dir / name, Storage::MaxBlobBytes + 4);
    }

    std::vector<std::string> seen;
    FreshStore::Store().ForEachBlob(BlobType::PipelineKey, [&](std::vector<u8>&& blob) {
        seen.emplace_back(blob.begin(), blob.end());
    });
    // Whatever order the directory is read in, a.key (a FIFO) and c.key (too large) are passed
    // over and b.key is still delivered.
    EXPECT_EQ(seen, std::vector<std::string>{"kept"});
    std::vector<u8> bytes = Bytes("old");
    FreshStore::Store().Load(BlobType::Profile, "profile", bytes);
    EXPECT_TRUE(bytes.empty());
    bytes = Bytes("old");
    FreshStore::Store().Load(BlobType::ShaderMeta, "0x2", bytes);
    EXPECT_TRUE(bytes.empty());
    // The same two refusals through the overload that loads words: 0x1_0 is a FIFO and 0x3_0 is
    // above the bound.
    for (const char* name : {"0x1_0", "0x3_0"}) {
        std::vector<u32> words{1, 2};
        FreshStore::Store().Load(BlobType::ShaderBinary, name, words);
        EXPECT_TRUE(words.empty()) << name;
    }
}

// A link planted at a blob's temporary file is never followed to the file it names.
TEST(BlobStore, ASaveNeverWritesThroughALinkAtItsTemporary) {
    FreshStore fresh;
    const fs::path dir = fresh.Open();
    const fs::path outside = fs::path{fresh.user.path()} / "outside";
    std::ofstream{outside} << "precious";
    fs::create_symlink(outside, dir / "g_1.key.tmp");
    ASSERT_TRUE(FreshStore::Store().Save(BlobType::PipelineKey, "g_1", Bytes("blob")));
    fresh.Flush();
    EXPECT_EQ(FileText(outside), "precious");
    // The refused save leaves no blob at all, and the flush before this still succeeds, so a
    // refusal counts as a finished request.
    EXPECT_FALSE(fs::exists(dir / "g_1.key"));
}

// A FIFO at a blob's temporary name would hold the writer (and every save queued behind it, and the
// exit's wait) for good; it is refused at once like a planted link, each with one Warning naming
// the file however often the blob is saved, and the other blobs are kept. In a child with a
// timeout, so a writer that waits fails the test instead of hanging it.
TEST(BlobStore, SpecialFilesAndLinksAtATemporaryAreRefusedWithOneWarningEach) {
    const orvex::test::TempDir user;
    const auto result = orvex::test::RunForked([&] {
        FreshStore fresh;
        const fs::path dir = fresh.Open();
        mkfifo((dir / "g_1.key.tmp").c_str(), 0600);
        fs::create_symlink(fs::path{fresh.user.path()} / "outside", dir / "g_2.key.tmp");
        // Each round queues g_3 behind both refused names, so its arrival on disk shows that they
        // do not hold up the queue. Three rounds give a repeated warning the chance to show.
        for (int round = 0; round < 3; ++round) {
            for (const char* name : {"g_1", "g_2", "g_3"}) {
                FreshStore::Store().Save(BlobType::PipelineKey, name, Bytes("blob"));
            }
        }
        if (!FreshStore::Store().WaitForWrites(std::chrono::seconds{10})) {
            std::exit(2);
        }
        // Entries returns a sorted set, which lets the parent compare the output with one fixed
        // string. That string also shows the planted FIFO and link left in place.
        for (const auto& name : Entries(dir)) {
            std::printf("%s\n", name.c_str());
        }
        std::fflush(stdout);
    }, {.timeout_seconds = 30});
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "g_1.key.tmp\ng_2.key.tmp\ng_3.key\n");
    for (const char* name : {"g_1.key.tmp", "g_2.key.tmp"}) {
        size_t lines = 0;
        // Counts how often the file name occurs in the log, which equals the number of warnings as
        // long as each names the file once.
        for (size_t at = result.err.find(name); at != std::string::npos; at = result.err.find(name, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 1u) << name << "\n" << result.err;
    }
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("a link is there"), std::string::npos) << result.err;
}

// The secret keys the seals over code read back from the cache, so only a file that this user
// alone can have written and read is taken; anything else is replaced by a fresh private secret,
// with a Warning, and a link is removed rather than followed.
TEST(CacheSecret, OnlyAPrivateRegularFileOfThisUserIsTaken) {
    orvex::test::TempDir dir;
    const fs::path path = fs::path{dir.path()} / "pipeline_cache.secret";
    const fs::path elsewhere = fs::path{dir.path()} / "elsewhere";
    // Has the right length and a recognisable content, so a planted secret that was taken can be
    // told from a newly made one.
    const std::string kept(Storage::SecretSize, 'k');
    const auto write = [](const fs::path& file, const std::string& bytes, fs::perms perms) {
        std::ofstream{file, std::ios::binary} << bytes;
        fs::permissions(file, perms);
    };
    // `replaced` says whether the warning is expected. It is false for "missing", where a secret
    // is made too but there was nothing to reject.
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"missing", [] {}, false},
        {"private", [&] { write(path, kept, fs::perms::owner_read | fs::perms::owner_write); },
         false},
        {"0644", [&] { write(path, kept, static_cast<fs::perms>(0644)); }, true},
        {"0604", [&] { write(path, kept, static_cast<fs::perms>(0604)); }, true},
        {"cut short", [&] { write(path, kept.substr(1), fs::perms::owner_read); }, true},
        {"linked",
         [&] {
             // The target is private and of full length, so being reached through a link is the
             // only reason left to reject it.
             write(elsewhere, kept, fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(elsewhere, path);
         },
         true},
        {"foreign",
         [&] {
             write(path, kept, fs::perms::owner_read);
             // Only the superuser can give a file away. For anyone else the file stays their own
             // and valid, so the case then expects it to be taken.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
             }
         },
         ::geteuid() == 0},
        {"unreadable",
         [&] { write(path, kept, fs::perms::owner_write); },
         ::geteuid() != 0}, // the superuser reads it all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both go before planting, because writing to a leftover path would follow an old link or
        // keep the old file's owner. Removing a path that does not exist is no error.
        fs::remove(path);
        fs::remove(elsewhere);
        c.plant();
        testing::internal::CaptureStderr();
        const std::optional<Storage::Secret> secret = Storage::LoadSecret(path);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(secret.has_value());
        EXPECT_EQ(log.find("is not a private file of this user: making a new one") !=
                      std::string::npos,
                  c.replaced)
            << log;
        const std::string stored = FileText(path);
        EXPECT_EQ(stored, std::string(secret->begin(), secret->end()));
        const bool took_planted = stored == kept;
        // For "private" the planted bytes must still be there; for "missing" nothing was planted,
        // so the stored secret must differ from them even though `replaced` is false.
        EXPECT_EQ(took_planted, !c.replaced && std::string_view{c.what} != "missing");
        EXPECT_FALSE(fs::is_symlink(path));
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Mode and owner are checked only for files LoadSecret made. A file it took keeps its own
        // mode, such as 0400 in the "foreign" case of an ordinary user.
        if (c.replaced || std::string_view{c.what} == "missing") {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(FileText(elsewhere), kept) << "a link's target is left alone";
        }
        // A newly made file must pass the same checks on the next load, or every start would
        // produce another secret.
        EXPECT_EQ(Storage::LoadSecret(path), secret) << "read back as it is";
    }
}

} // namespace
} // namespace StoreTest
