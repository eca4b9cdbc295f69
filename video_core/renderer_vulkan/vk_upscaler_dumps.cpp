/*
 * Decides when image dumps happen and records them. Two schedules poll for a trigger file and hand
 * out numbers, with -1 meaning no dump this time. A number goes to DumpImages, which records the
 * copies into the given command buffer and defers reading and writing the files until the
 * scheduler runs its priority operations. The writers of one frame share a counter, so the last of
 * them can report the whole frame. The schedules keep their state without a lock, so calls to the
 * same one must not overlap.
 */
#include "video_core/renderer_vulkan/vk_upscaler_dumps.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <unistd.h>

#include "video_core/renderer_vulkan/vk_dump_file.h"
#include "video_core/renderer_vulkan/vk_readback.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan::UpscalerDumps {

namespace {

// Deleting the trigger is the one test that it exists and the one way to take it, so a file made
// again later starts the next run.
bool TakeTrigger(const std::string& path) {
    // A file that exists but cannot be deleted counts as absent, so it cannot start run after run.
    return unlink(path.c_str()) == 0;
}

// Counts below 2 give 1.
int RunLength(const char* text, int unset) {
    if (text == nullptr) {
        return unset;
    }
    // Text without a leading number reads as 0 and so gives 1: "12" gives 12, while "abc" and "-3"
    // give 1.
    const int value = std::atoi(text);
    return value < 2 ? 1 : value;
}

// The writers of one dump frame, on the priority thread: the last to finish says where the frame
// went, when every file of it was written.
struct FrameWrites {
    std::atomic<u32> remaining{0};
    std::atomic<bool> failed{false};
    int frame = 0;
    std::string directory;

    // A failure is stored before the count drops, and the acquire-release decrement makes it
    // visible to whoever finishes last. With three files the decrements return 3, 2 and 1; if the
    // second write failed, the third sees the flag and prints nothing.
    void Written(bool written) {
        if (!written) {
            failed.store(true, std::memory_order_relaxed);
        }
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
            !failed.load(std::memory_order_relaxed)) {
            std::printf("Dump: frame %d -> %s\n", frame, directory.c_str());
        }
    }
};

} // namespace

FrameSchedule::FrameSchedule(const char* trigger_path)
    : trigger{trigger_path != nullptr ? trigger_path : ""}, armed{trigger_path != nullptr} {}

int FrameSchedule::Next() {
    if (!armed) {
        return -1;
    }
    // An active run is served before the trigger is looked at, and its calls do not count as
    // polls.
    if (remaining > 0) {
        --remaining;
        return next_frame++;
    }
    // The count is tested first, so the file system is touched only on every 30th idle poll.
    if (++polls % PollInterval != 0 || !TakeTrigger(trigger)) {
        return -1;
    }
    // This call is frame 0 itself, hence the minus one: a setting of 3 leaves 2 remaining, and the
    // calls return 0, 1 and 2.
    remaining = RunLength(std::getenv("ORVEX_DUMP_FRAMES"), 8) - 1;
    next_frame = 1;
    return 0;
}

PresentSchedule::PresentSchedule(const char* trigger_path, const char* count_text)
    : trigger{trigger_path != nullptr ? trigger_path : ""}, armed{trigger_path != nullptr},
      count{RunLength(count_text, 1)} {}

int PresentSchedule::Next() {
    if (!armed) {
        return -1;
    }
    // The trigger is left alone while dumps are pending, so a file made during a run starts
    // another one afterwards.
    if (pending == 0 && TakeTrigger(trigger)) {
        pending = count;
    }
    if (pending == 0) {
        return -1;
    }
    --pending;
    // The index is not reset between runs: with a count of 2, the first run gives 0 and 1 and the
    // next gives 2 and 3, so file names do not repeat within the process.
    return index++;
}

int DumpFrame() {
    static FrameSchedule schedule{std::getenv("ORVEX_DUMP_TRIGGER")};
    return schedule.Next();
}

int PresentDumpIndex() {
    static PresentSchedule schedule{std::getenv("ORVEX_PRESENT_DUMP_TRIGGER"),
                                    std::getenv("ORVEX_PRESENT_DUMP_COUNT")};
    return schedule.Next();
}

const std::string& DumpDirectory() {
    static const std::string directory = DumpFolderFromEnvironment();
    return directory;
}

// Frame 7 of a 3840x2160 image labelled "present" with format "bgra" becomes
// f007_present_3840x2160_bgra.raw. Frames from 1000 on simply take more digits.
std::string DumpPath(const std::string& directory, int frame, const DumpImage& image) {
    return fmt::format("{}/f{:03d}_{}_{}x{}_{}.raw", directory, frame, image.label, image.width,
                       image.height, image.format);
}

void DumpImages(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd, int frame,
                std::span<const DumpImage> images) {
    DumpImagesTo(DumpDirectory(), instance, scheduler, cmd, frame, images);
}

void DumpImagesTo(const std::string& directory, const Instance& instance, Scheduler& scheduler,
                  vk::CommandBuffer cmd, int frame, std::span<const DumpImage> images) {
    // Makes all earlier writes to the images finish and become visible before the copies read
    // them.
    const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eMemoryWrite,
                                    vk::PipelineStageFlagBits2::eTransfer,
                                    vk::AccessFlagBits2::eTransferRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
    // The pointers refer to the caller's array and are used only before this function returns; the
    // deferred writers get their own path instead.
    std::vector<std::pair<const DumpImage*, Readback>> copies;
    for (const DumpImage& image : images) {
        const u64 bytes = u64{image.width} * image.height * image.bytes_per_pixel;
        std::optional<Readback> readback = Readback::Create(instance, bytes);
        if (!readback) {
            std::printf("Dump: no host memory for %s\n", image.label.c_str());
            continue;
        }
        copies.emplace_back(&image, std::move(*readback));
    }
    const auto writes = std::make_shared<FrameWrites>();
    // Set before any writer is queued, and from the copies rather than the images: if one of three
    // gets no buffer, the count is 2 and the frame can still complete.
    writes->remaining.store(static_cast<u32>(copies.size()), std::memory_order_relaxed);
    writes->frame = frame;
    writes->directory = directory;
    for (auto& [image, readback] : copies) {
        // A row length and image height of zero mean tightly packed rows, matching the byte count
        // computed above.
        const vk::BufferImageCopy region{0, 0, 0, {image->aspect, 0, 0, 1}, {0, 0, 0},
                                         {image->width, image->height, 1}};
        cmd.copyImageToBuffer(image->image, vk::ImageLayout::eGeneral, readback.Handle(), region);
        // The operation takes ownership of the buffer, which keeps it alive until the GPU has
        // filled it and the file is written.
        scheduler.DeferPriorityOperation([readback = std::move(readback),
                                          path = DumpPath(directory, frame, *image),
                                          writes]() mutable {
            writes->Written(WriteDumpFile(path, readback.Read()));
        });
    }
    // The host reads the buffers too, once the work has completed.
    const vk::MemoryBarrier2 after{
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eAllCommands | vk::PipelineStageFlagBits2::eHost,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite |
            vk::AccessFlagBits2::eHostRead};
    // The all-commands half also keeps later passes from overwriting the dumped images before the
    // copies have read them.
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
}

} // namespace Vulkan::UpscalerDumps
