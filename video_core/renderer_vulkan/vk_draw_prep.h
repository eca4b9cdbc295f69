// Draw preparation ahead of the command processor: every graphics command list is copied when it is
// submitted, a scanner replays its register packets in submission order so that the register state
// at the start of each queued submission is known early, and idle-priority workers prepare every
// draw packet of a queued submission (pipeline key and stages, descriptors, vertex inputs) into a
// slot the command processor hands to the draw. A slot is used only when its register hash equals
// the live one, so a wrong guess costs nothing but background work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/prepared_draw.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/vk_stats_line.h"

namespace AmdGpu {
struct Image;
}
namespace Shader {
struct ImageResource;
}

namespace VideoCore {

// One submitted graphics command list and the slots of its draw packets.
struct DrawPreparationInterface::Prescan {
    u64 seq = 0;
    std::vector<u32> commands; // private copy of the command list
    std::unique_ptr<PreparedDraw[]> draws;
    u32 num_draws = 0; // draw packets in the list, counted up to the slots one submission may have
    u32 num_slots = 0; // the first draws that have a slot; the others are never prepared
    u32 draws_capacity = 0; // slots in `draws`, kept when the submission is reused
    std::vector<std::unique_ptr<u32[]>> arena; // the blocks the slots' arrays live in
    u64 start_hash = 0;
    u64 end_hash = 0;
    AmdGpu::RegDelta delta; // the register groups the list writes, as they are at its end
    // Guarded by the preparation's mutex.
    bool scanned = false;
    bool claimed = false;
    // The command processor's own.
    bool executed = false;
};

} // namespace VideoCore

namespace Vulkan {

class PipelineKeyBuilder;

// Arrays copied for the slots of one submission: 64 KiB blocks of dwords, 8-byte aligned copies;
// an array larger than a block gets a block of exactly its size.
class FlatArena {
public:
    static constexpr u64 BlockDwords = 16384;

    template <typename T>
    T* AppendArray(const T* data, u64 count) {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
        if (count == 0) {
            return nullptr;
        }
        const u64 bytes = count * sizeof(T);
        return static_cast<T*>(Append(data, bytes));
    }
    // Frees every block; the next append opens a fresh one.
    void Reset();
    // Hands the blocks over (to the submission whose slots point into them).
    std::vector<std::unique_ptr<u32[]>> TakeBlocks();

    std::span<const std::unique_ptr<u32[]>> Blocks() const {
        return blocks;
    }
    u64 BlockSize(u64 index) const {
        return block_sizes[index];
    }

private:
    void* Append(const void* data, u64 bytes);

    std::vector<std::unique_ptr<u32[]>> blocks;
    std::vector<u64> block_sizes; // dwords
    u64 used = BlockDwords;       // dwords used in the last block
};

// The worker count for an ORVEX_PREP_WORKERS value (null when unset) and the usable CPU count.
u32 PrepWorkerCount(const char* value, u32 cpus);

// Draw packets of a command list, walked as the command processor steps packets; a packet cut off
// by the list's end and whatever follows are not counted, nor any draw past the first `limit`.
u32 CountDrawPackets(std::span<const u32> commands, u32 limit = ~0u);

// The image-descriptor memo key of a T# read through `resource`.
u64 ImageMemoKey(const AmdGpu::Image& sharp, const Shader::ImageResource& resource);

class DrawPreparation final : public VideoCore::DrawPreparationInterface {
public:
    using Submission = Prescan;

    // The slots one submission may have (16 MiB of them); draws past them take the unprepared road.
    static constexpr u32 MaxSlotsPerSubmission = (16u << 20) / sizeof(VideoCore::PreparedDraw);
    // The slots all submissions may hold at once, queued, executing or kept for reuse.
    static constexpr u64 MaxHeldSlots = 4 * u64{MaxSlotsPerSubmission};

    // Workers from ORVEX_PREP_WORKERS, else from the usable CPUs.
    explicit DrawPreparation(PipelineKeyBuilder& pipeline_cache);
    DrawPreparation(PipelineKeyBuilder& pipeline_cache, u32 num_workers, u32 cpus);
    ~DrawPreparation() override;

    DrawPreparation(const DrawPreparation&) = delete;
    DrawPreparation& operator=(const DrawPreparation&) = delete;

    std::shared_ptr<Prescan> Build(std::span<const u32> dcb) override;
    void Enqueue(u64 seq, std::shared_ptr<Prescan> submission) override;
    void BeginSubmission(u64 seq, const AmdGpu::Regs& live, u64 live_hash) override;
    const VideoCore::PreparedDraw* NextDraw() override;
    void EndSubmission() override;
    void Count(bool used) override;
    std::shared_ptr<const void> CurrentSubmission() override {
        return current;
    }

    u32 NumWorkers() const {
        return num_workers;
    }
    // Replaces the statistics window and starts it over.
    void SetStatsWindow(const PrepStatsWindow& window);
    // How long NextDraw waits for a slot's worker before handing out the slot unprepared (zero:
    // never waits). ORVEX_PREP_WAIT_MS sets it, so that a run on a busy machine, whose idle
    // workers would otherwise always lose the race, still shows prepared draws used.
    void SetSlotWait(std::chrono::milliseconds wait) {
        slot_wait = wait;
    }
    u64 Rebases();
    u64 UsedCount() const {
        return used_count;
    }
    u64 MissedCount() const {
        return missed_count;
    }
    // Blocks until the scanner has scanned submission `seq`, or it left the queue.
    void WaitScanned(u64 seq);
    // The register file the scanner holds as the start of the oldest uncollected submission.
    const AmdGpu::Regs& BaseRegs() const {
        return *base_regs;
    }
    u64 BaseSeq();
    u64 BaseHash();
    size_t QueueSize();
    // Slots allocated in every submission alive or kept for reuse.
    u64 HeldSlots() const;

private:
    struct Worker;
    struct SubmissionPool;

    void ScannerLoop(std::stop_token stop);
    void WorkerLoop(std::stop_token stop, u32 index);
    void PrepareSlot(Worker& worker, VideoCore::PreparedDraw& slot, u64 hash);
    void Collect();
    // Under `mutex`: the queued submission with sequence `seq`, or null.
    Submission* Find(u64 seq) const;
    // Under `mutex`: the submission a worker may claim next, or null.
    std::shared_ptr<Submission> Claimable() const;

    PipelineKeyBuilder& pipeline_cache;
    // Shared with every submission handed out, which returns to it when its last holder lets go.
    std::shared_ptr<SubmissionPool> pool;
    std::unique_ptr<AmdGpu::Regs> scan_regs;
    u64 scan_hash = 0;
    u64 scan_seq = 0;
    std::unique_ptr<AmdGpu::Regs> base_regs;
    u64 base_seq = 0;
    u64 base_hash = 0;
    u64 rebases = 0;
    bool based = false;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<std::shared_ptr<Submission>> queue;
    std::atomic<u64> executing_seq{0};
    std::shared_ptr<Submission> current;
    u32 cursor = 0;
    u64 used_count = 0;
    u64 missed_count = 0;
    StatsLine stats_line{PrepStatsWindow::FromEnvironment()};
    std::chrono::milliseconds slot_wait{0};
    u32 num_workers = 0;
    std::jthread scanner;
    std::vector<std::jthread> workers;
};

} // namespace Vulkan
