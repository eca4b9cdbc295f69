// The upscaler's raw dumps: when the trigger files start runs and how runs are numbered, and the
// files the copies become, written on the scheduler's priority thread once the GPU is done, on the
// software driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_mount.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_upscaler_dumps.h"
#include "video_core/texture_cache/image.h"

namespace {

namespace fs = std::filesystem;
using Vulkan::UpscalerDumps::DumpImage;
using Vulkan::UpscalerDumps::FrameSchedule;
using Vulkan::UpscalerDumps::PresentSchedule;

// Scratch folder that lives as long as the object: made empty in the constructor, deleted with its
// contents in the destructor, also when an assertion ends the test early.
class DumpDirectory {
public:
    DumpDirectory() {
        // The process id keeps test processes that run side by side apart, and the counter
        // separates objects within one process, so a test may hold several.
        path = fs::temp_directory_path() /
               ("orvex_upscaler_dumps_" + std::to_string(getpid()) + "_" + std::to_string(++count));
        // Process ids get reused, so a folder left behind by a killed run could carry this name;
        // its old files would show up in Files() and break the exact listings.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~DumpDirectory() {
        fs::remove_all(path);
    }
    std::string Touch(const char* name) const {
        const fs::path file = path / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the path is returned. An existing file is cut back to the single byte "x".
        std::ofstream{file} << "x";
        return file.string();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting lets tests compare against a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path path;

private:
    static inline int count = 0;
};

// Polls until the schedule starts a run or `limit` polls went by; returns the polls made.
int PollUntilRun(FrameSchedule& schedule, int limit) {
    for (int poll = 1; poll <= limit; ++poll) {
        // Next() gives the frame number of a run, or -1 when there is nothing to dump, so 0 marks
        // the first frame of a run. Counting from 1 makes the result the ordinal of the poll that
        // started it.
        if (schedule.Next() == 0) {
            return poll;
        }
    }
    return -1;
}

TEST(UpscalerDumpSchedule, RunLengthsFollowTheFrameCount) {
    // A null `frames` stands for the variable being unset; `numbers` is the whole run, its first
    // frame 0 included.
    struct Case {
        const char* frames;
        std::vector<int> numbers;
    };
    // Without the variable a run has eight frames, and "0" still gives one frame, the same as "1".
    const Case cases[] = {
        {nullptr, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"0", {0}},
        {"1", {0}},
        {"3", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames != nullptr ? c.frames : "unset");
        if (c.frames != nullptr) {
            // Set before the schedule is built and changed for each case, so a length remembered
            // from an earlier schedule in this process would fail the test.
            setenv("ORVEX_DUMP_FRAMES", c.frames, 1);
        } else {
            unsetenv("ORVEX_DUMP_FRAMES");
        }
        DumpDirectory dir;
        const std::string trigger = dir.Touch("trigger");
        FrameSchedule schedule{trigger.c_str()};
        // The 30th poll takes the trigger and starts the run.
        EXPECT_EQ(PollUntilRun(schedule, 100), 30);
        // The poll that starts a run also deletes the file, so one touch asks for one run.
        EXPECT_FALSE(fs::exists(trigger));
        // PollUntilRun has already taken frame 0, so the list is seeded with it. For "3" the loop
        // then adds 1 and 2 and stops at -1.
        std::vector<int> numbers{0};
        for (int frame; (frame = schedule.Next()) >= 0;) {
            numbers.push_back(frame);
        }
        EXPECT_EQ(numbers, c.numbers);
        // The loop swallowed the first -1; another one shows that the schedule stays idle once the
        // run has ended.
        EXPECT_EQ(schedule.Next(), -1);
    }
    unsetenv("ORVEX_DUMP_FRAMES");
}

TEST(UpscalerDumpSchedule, ATriggerMadeDuringARunWaitsForTheNextThirtiethPoll) {
    unsetenv("ORVEX_DUMP_FRAMES");
    DumpDirectory dir;
    const std::string trigger = dir.Touch("trigger");
    FrameSchedule schedule{trigger.c_str()};
    // An assertion that ends the test, because the poll numbers below count on from this 30th
    // poll.
    ASSERT_EQ(PollUntilRun(schedule, 30), 30);
    EXPECT_EQ(schedule.Next(), 1);
    dir.Touch("trigger");
    // Frames handed out during a run do not count as polls. Poll 30 gave frame 0, seven calls give
    // frames 1 to 7, and the call after them is poll 31, not 38.
    for (int frame = 2; frame < 8; ++frame) {
        EXPECT_EQ(schedule.Next(), frame);
    }
    // The run is over; polls 31 to 59 leave the new trigger alone, the 60th takes it.
    for (int poll = 31; poll < 60; ++poll) {
        EXPECT_EQ(schedule.Next(), -1) << "poll " << poll;
    }
    EXPECT_TRUE(fs::exists(trigger));
    EXPECT_EQ(schedule.Next(), 0);
    EXPECT_FALSE(fs::exists(trigger));
    // The second run is numbered from 0 again, unlike the present schedule, whose numbers carry on
    // from run to run.
    EXPECT_EQ(schedule.Next(), 1);
}

TEST(UpscalerDumpSchedule, NoTriggerFileOrPathNeverDumps) {
    DumpDirectory dir;
    FrameSchedule missing{(dir.path / "absent").c_str()};
    FrameSchedule unset{nullptr};
    // A frame count without a trigger path must not start anything.
    PresentSchedule present_unset{nullptr, "4"};
    // A hundred polls pass the 30th, 60th and 90th, so a periodic look at the trigger would have
    // come round three times.
    for (int poll = 0; poll < 100; ++poll) {
        EXPECT_EQ(missing.Next(), -1);
        EXPECT_EQ(unset.Next(), -1);
        EXPECT_EQ(present_unset.Next(), -1);
    }
}

TEST(UpscalerDumpSchedule, PresentRunsTakeTheTriggerAtOnceAndNumberOn) {
    // Here the frame count is a constructor argument, not an environment variable; null and "0"
    // both give runs of one frame.
    struct Case {
        const char* count;
        int run;
    };
    for (const Case c : {Case{nullptr, 1}, Case{"0", 1}, Case{"3", 3}}) {
        SCOPED_TRACE(c.count != nullptr ? c.count : "unset");
        DumpDirectory dir;
        const std::string trigger = (dir.path / "present").string();
        PresentSchedule schedule{trigger.c_str(), c.count};
        EXPECT_EQ(schedule.Next(), -1);
        dir.Touch("present");
        // Counts on over the runs below. With "3" the first run gives 0, 1, 2, the second 3, 4, 5,
        // and the third begins at 6.
        int expected = 0;
        for (int i = 0; i < c.run; ++i) {
            EXPECT_EQ(schedule.Next(), expected++);
            EXPECT_FALSE(fs::exists(trigger));
        }
        EXPECT_EQ(schedule.Next(), -1);
        // A trigger made during a run is left for the query after it; numbers go on.
        dir.Touch("present");
        EXPECT_EQ(schedule.Next(), expected++);
        dir.Touch("present");
        for (int i = 1; i < c.run; ++i) {
            EXPECT_EQ(schedule.Next(), expected++);
            EXPECT_TRUE(fs::exists(trigger));
        }
        // No idle query lies between the two runs: the trigger left waiting is taken by the query
        // right after the last frame.
        EXPECT_EQ(schedule.Next(), expected++);
        EXPECT_FALSE(fs::exists(trigger));
    }
}

// Images on the software device, cleared to known values and left in the general layout.
class UpscalerDumpImages : public ::testing::Test {
protected:
    void SetUp() override {
        // The dumps copy from the general layout the upscaler keeps its images in.
        SchedulerTest::ValidatedInstance::ignore_general_layout_copies = true;
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
    }
    void TearDown() override {
        // The order matters: the GPU must be done with the images before they are destroyed, and
        // the images were built with a reference to the scheduler, so it goes last.
        scheduler->Finish();
        images.clear();
        scheduler.reset();
    }

    vk::Image MakeImage(vk::Format format, u32 width, u32 height, bool depth = false) {
        // The reference holds only until a later emplace_back, which may move the elements;
        // callers therefore get the Vulkan handle by value, while `images` keeps ownership until
        // TearDown.
        VideoCore::UniqueImage& image = images.emplace_back(
            instance->GetDevice(), instance->GetAllocator(), *scheduler);
        vk::ImageCreateInfo ci{};
        ci.imageType = vk::ImageType::e2D;
        ci.format = format;
        ci.extent = vk::Extent3D{width, height, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = vk::SampleCountFlagBits::e1;
        ci.tiling = vk::ImageTiling::eOptimal;
        // Transfer destination is for the clear below, transfer source for the copy the dump
        // makes.
        ci.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
        ci.initialLayout = vk::ImageLayout::eUndefined;
        image.Create(ci);
        const vk::ImageAspectFlags aspect =
            depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
        const vk::ImageSubresourceRange range{aspect, 0, 1, 0, 1};
        // The barrier and the clear are only recorded here. Dump records its copies into the
        // scheduler's command buffer afterwards, so they run after the clear.
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        // Starting from the undefined layout discards the contents, which is fine for a new image
        // and leaves no earlier access to wait for.
        vk::ImageMemoryBarrier to_general{{}, vk::AccessFlagBits::eTransferWrite,
                                          vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                          VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                          image.image, range};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_general);
        if (depth) {
            // 0.25 is exact in binary floating point, so the value read back can be compared for
            // equality.
            cmd.clearDepthStencilImage(image.image, vk::ImageLayout::eGeneral,
                                       vk::ClearDepthStencilValue{0.25f, 0}, range);
        } else {
            // In an 8-bit normalised format n / 255 is stored as the byte n, so each RGBA texel in
            // the file reads 11 22 33 44 in hex.
            cmd.clearColorImage(image.image, vk::ImageLayout::eGeneral,
                                vk::ClearColorValue{std::array<float, 4>{0x11 / 255.0f, 0x22 / 255.0f,
                                                                         0x33 / 255.0f, 0x44 / 255.0f}},
                                range);
        }
        return image.image;
    }

    // What a dump printed on stdout, and on stderr where the log's lines go.
    struct Printed {
        std::string out;
        std::string err;
    };

    // Dumps, then lets the GPU and the priority thread finish; returns what was printed.
    Printed Dump(const fs::path& dir, int frame, const std::vector<DumpImage>& list,
                 bool check_not_before_gpu = true) {
        // Both captures start before the dump and end after the wait for the priority thread, so
        // lines printed by that thread are caught too.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Vulkan::UpscalerDumps::DumpImagesTo(dir.string(), *instance, *scheduler,
                                            scheduler->CommandBuffer(), frame, list);
        std::promise<void> written;
        // Queued after the dump's own work, so once this has run on the priority thread the files
        // are written. The promise is captured by reference, which holds because the function
        // waits for it before returning.
        scheduler->DeferPriorityOperation([&written] { written.set_value(); });
        // Sampled before Finish. The existence test comes first because is_empty throws for a
        // missing path; a test whose folder already has entries passes false to leave the check
        // out.
        const bool empty_before = !check_not_before_gpu || !fs::exists(dir) || fs::is_empty(dir);
        // Has to precede the wait: the file writing is held back until the GPU has run the
        // recorded commands.
        scheduler->Finish();
        written.get_future().wait();
        Printed printed{testing::internal::GetCapturedStdout(),
                        testing::internal::GetCapturedStderr()};
        // Nothing is written before the GPU has run the copies.
        EXPECT_TRUE(empty_before);
        return printed;
    }

    // A dump of a small image and of one too large for 4 MiB, in `folder` as the test has cut it
    // short: the small file is whole, the large one is not there under any name, and an Error line
    // instead of the frame's line says which file failed.
    void ExpectCutShort(const fs::path& folder, const std::function<Printed(const std::vector<DumpImage>&)>& dump) {
        // This one takes 16 * 16 * 4 = 1,024 bytes and the next 1280 * 1440 * 8 = 14,745,600,
        // against a limit of 4,194,304, so exactly one of the two fits.
        const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 16, 16);
        const vk::Image output = MakeImage(vk::Format::eR16G16B16A16Sfloat, 1280, 1440);
        const std::vector<DumpImage> list{
            {input, 16, 16, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor},
            {output, 1280, 1440, 8, "output", "rgba16f", vk::ImageAspectFlagBits::eColor},
        };
        const Printed printed = dump(list);
        EXPECT_EQ(printed.out, "");
        EXPECT_THAT(printed.err,
                    testing::HasSubstr("Dump: cannot write " +
                                       (folder / "f000_output_1280x1440_rgba16f.raw").string() + ": "));
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"f000_input_16x16_rgba.raw"});
        EXPECT_EQ(fs::file_size(folder / "f000_input_16x16_rgba.raw"), 16u * 16 * 4);
    }

    static std::vector<std::string> FilesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Stream buffer iterators deliver raw bytes without skipping whitespace. A file that cannot be
    // opened comes back as an empty vector, so callers compare the size before they index.
    static std::vector<u8> Read(const fs::path& file) {
        std::ifstream in{file, std::ios::binary};
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Not owned: the instance is shared between tests, while the scheduler is made anew for each.
    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::vector<VideoCore::UniqueImage> images;
};

TEST_F(UpscalerDumpImages, FilesAreNamedAndSizedByTheirImages) {
    DumpDirectory dir;
    const vk::Image output = MakeImage(vk::Format::eR16G16B16A16Sfloat, 3840, 2160);
    const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 64, 32);
    const vk::Image depth = MakeImage(vk::Format::eD32Sfloat, 64, 32, true);
    const std::vector<DumpImage> list{
        {input, 64, 32, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor},
        {output, 3840, 2160, 8, "output", "rgba16f", vk::ImageAspectFlagBits::eColor},
        {depth, 64, 32, 4, "depth", "f32", vk::ImageAspectFlagBits::eDepth},
    };
    // The frame number is padded to three digits in the names, so frame 3 becomes "f003".
    const Printed printed = Dump(dir.path, 3, list);
    EXPECT_EQ(printed.out, "Dump: frame 3 -> " + dir.path.string() + "\n");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"f003_depth_64x32_f32.raw",
                                                     "f003_input_64x32_rgba.raw",
                                                     "f003_output_3840x2160_rgba16f.raw"}));
    // 3840 * 2160 texels of 8 bytes each.
    EXPECT_EQ(fs::file_size(dir.path / "f003_output_3840x2160_rgba16f.raw"), 66'355'200u);

    const std::vector<u8> colour = Read(dir.path / "f003_input_64x32_rgba.raw");
    ASSERT_EQ(colour.size(), 64u * 32 * 4);
    // The size was asserted to be 8,192, a multiple of 4, so i + 3 stays in range.
    for (size_t i = 0; i < colour.size(); i += 4) {
        ASSERT_EQ(colour[i], 0x11);
        ASSERT_EQ(colour[i + 3], 0x44);
    }
    const std::vector<u8> depths = Read(dir.path / "f003_depth_64x32_f32.raw");
    ASSERT_EQ(depths.size(), 64u * 32 * 4);
    float first;
    std::memcpy(&first, depths.data(), 4);
    EXPECT_EQ(first, 0.25f);
}

TEST_F(UpscalerDumpImages, AnImageWithoutHostMemoryIsSkippedWithALine) {
    DumpDirectory dir;
    // Both entries use this small image. The size claimed for "huge" is 65536 * 65536 * 16 = 2^36
    // bytes, which would wrap to 0 in 32-bit arithmetic; the entry has to be dropped before a copy
    // is recorded.
    const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 16, 16);
    // 64 GiB: more than any heap of the device.
    const std::vector<DumpImage> list{
        {input, 65536, 65536, 16, "huge", "rgba32f", vk::ImageAspectFlagBits::eColor},
        {input, 16, 16, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor},
    };
    const Printed printed = Dump(dir.path, 0, list);
    EXPECT_EQ(printed.out,
              "Dump: no host memory for huge\nDump: frame 0 -> " + dir.path.string() + "\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"f000_input_16x16_rgba.raw"});
}

TEST_F(UpscalerDumpImages, AMissingDirectoryGetsAnErrorLineAndIsNotMade) {
    DumpDirectory dir;
    const fs::path missing = dir.path / "absent";
    const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 16, 16);
    // Dump's check for early files accepts a folder that does not exist, so this call needs no
    // special flag.
    const Printed printed =
        Dump(missing, 0, {{input, 16, 16, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor}});
    EXPECT_EQ(printed.out, "") << "nothing was written";
    EXPECT_THAT(printed.err, testing::HasSubstr("Dump: cannot write " +
                                                (missing / "f000_input_16x16_rgba.raw").string() +
                                                ": No such file or directory"));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(dir.Files().empty());
}

// A link planted at a dump's name is replaced by the dump: the file it named keeps what it held.
TEST_F(UpscalerDumpImages, ALinkAtADumpsNameIsReplacedNotWrittenThrough) {
    DumpDirectory dir;
    const std::string outside = dir.Touch("outside");
    const fs::path name = dir.path / "f000_input_16x16_rgba.raw";
    fs::create_symlink(outside, name);
    const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 16, 16);
    const Printed printed =
        Dump(dir.path, 0, {{input, 16, 16, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor}},
             false);
    EXPECT_EQ(printed.out, "Dump: frame 0 -> " + dir.path.string() + "\n");
    // Looks at the entry itself, whereas file_size below follows links and would report 1,024
    // bytes even if the dump had gone through the link.
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(fs::file_size(name), 16u * 16 * 4);
    EXPECT_EQ(Read(outside), std::vector<u8>{'x'});
}

TEST_F(UpscalerDumpImages, AFullFileSystemLeavesNoPartOfADump) {
    orvex::test::ScratchMount small{4ull << 20, false};
    // Ends the test if the mount failed, so the dump never runs against some other file system.
    ASSERT_TRUE(small.Mounted()) << small.Problem();
    ExpectCutShort(small.path(), [&](const std::vector<DumpImage>& list) {
        return Dump(small.path(), 0, list);
    });
}

TEST_F(UpscalerDumpImages, AFileSizeLimitLeavesNoPartOfADump) {
    DumpDirectory dir;
    ExpectCutShort(dir.path, [&](const std::vector<DumpImage>& list) {
        Printed printed;
        // The limit spans the whole of Dump, its wait included, because the files are written on
        // another thread before Dump returns.
        orvex::test::WithFileSizeLimit(4ull << 20, [&] { printed = Dump(dir.path, 0, list); });
        return printed;
    });
}

TEST_F(UpscalerDumpImages, AReadOnlyFolderGetsAnErrorLineAndNoFile) {
    // Root writes into any folder whatever its mode: it gets a file system mounted read-only.
    DumpDirectory dir;
    // Declared outside the branch so that the mount outlives it and is still there when the folder
    // is listed at the end.
    std::optional<orvex::test::ScratchMount> read_only;
    fs::path folder = dir.path;
    if (geteuid() == 0) {
        read_only.emplace(1ull << 20, true);
        ASSERT_TRUE(read_only->Mounted()) << read_only->Problem();
        folder = read_only->path();
    } else {
        // Read and execute without write: names can still be looked up and listed, but none can be
        // created.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 16, 16);
    const Printed printed =
        Dump(folder, 0, {{input, 16, 16, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor}});
    // Gives the scratch folder its write permission back before the checks, so that the destructor
    // can clean it up. For root its mode was never changed.
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(printed.out, "");
    EXPECT_THAT(printed.err,
                testing::HasSubstr("Dump: cannot write " + (folder / "f000_input_16x16_rgba.raw").string()));
    EXPECT_TRUE(FilesIn(folder).empty());
}

// The path is as long as the folder makes it; a name the file system refuses is an Error line.
TEST_F(UpscalerDumpImages, ALongFolderKeepsItsFilesWholeNames) {
    DumpDirectory dir;
    fs::path folder = dir.path;
    // Each round adds 101 characters, so the path ends between 600 and 700 long while each added
    // component stays at 100, within the usual limit of 255 for a single name.
    while (folder.string().size() < 600) {
        folder /= std::string(100, 'd');
    }
    fs::create_directories(folder);
    const vk::Image input = MakeImage(vk::Format::eR8G8B8A8Unorm, 16, 16);
    Printed printed =
        Dump(folder, 0, {{input, 16, 16, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor}});
    EXPECT_EQ(printed.out, "Dump: frame 0 -> " + folder.string() + "\n");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"f000_input_16x16_rgba.raw"});
    EXPECT_EQ(fs::file_size(folder / "f000_input_16x16_rgba.raw"), 16u * 16 * 4);

    // The label alone exceeds that limit for one name, so creating the file fails; the file of
    // frame 0 must survive this.
    const std::string label(300, 'l');
    printed = Dump(folder, 1, {{input, 16, 16, 4, label, "rgba", vk::ImageAspectFlagBits::eColor}},
                   false);
    EXPECT_EQ(printed.out, "");
    EXPECT_THAT(printed.err, testing::HasSubstr(": File name too long"));
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"f000_input_16x16_rgba.raw"});
}

TEST(UpscalerDumpPaths, TheDirectoryAndNamesFollowTheEnvironment) {
    // Read once: whatever the first use saw stays.
    const char* set = std::getenv("ORVEX_DUMP_DIR");
    const std::string expected = set != nullptr && set[0] != '\0' ? set : "out/dump";
    EXPECT_EQ(Vulkan::UpscalerDumps::DumpDirectory(), expected);
    // A change after the first use must have no effect, so the next call is expected to return the
    // same directory.
    setenv("ORVEX_DUMP_DIR", "/elsewhere", 1);
    EXPECT_EQ(Vulkan::UpscalerDumps::DumpDirectory(), expected);
    if (set != nullptr) {
        setenv("ORVEX_DUMP_DIR", set, 1);
    } else {
        unsetenv("ORVEX_DUMP_DIR");
    }
    // The image handle is null because building a path needs only the sizes and the two name
    // parts; the 4 bytes per texel do not appear in it.
    const DumpImage present{{}, 3840, 2160, 4, "present", "bgra", vk::ImageAspectFlagBits::eColor};
    EXPECT_EQ(Vulkan::UpscalerDumps::DumpPath("/d", 0, present),
              "/d/f000_present_3840x2160_bgra.raw");
}

} // namespace
