// A command processor under test: a recording rasterizer that writes every call it gets as one
// line, a fake draw preparation, an optional draw pipe that runs in-order work later on a thread of
// its own, and a wait for the GPU thread's idle signal after submissions.
#pragma once

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/singleton.h"
#include "core/platform.h"
#include "runtime/memory.h"
#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/rasterizer_interface.h"

namespace orvex::test {

// The halves of a 64-bit address as packets carry them.
inline u32 Lo(u64 address) {
    return static_cast<u32>(address);
}
inline u32 Hi(u64 address) {
    return static_cast<u32>(address >> 32);
}

// Zeroed memory low in the address space, where packets with 40-bit addresses reach it.
class LowMemory {
public:
    explicit LowMemory(size_t bytes_) : bytes{bytes_} {
        void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        base = area == MAP_FAILED ? nullptr : static_cast<u8*>(area);
    }
    ~LowMemory() {
        if (base) {
            munmap(base, bytes);
        }
    }
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;

    template <typename T>
    T* As(size_t offset = 0) const {
        return reinterpret_cast<T*>(base + offset);
    }
    u64 Address(size_t offset = 0) const {
        return reinterpret_cast<u64>(base + offset);
    }

private:
    size_t bytes;
    u8* base;
};

// Stands in for the prepared draws of subsystem 15: identified by their address only.
struct FakePreparation final : VideoCore::DrawPreparationInterface {
    explicit FakePreparation(std::vector<std::string>& log_, std::mutex& mutex_)
        : log{log_}, mutex{mutex_} {
    }

    std::shared_ptr<Prescan> Build(std::span<const u32> dcb) override {
        Note(fmt::format("Build({})", dcb.size()));
        return std::shared_ptr<Prescan>(reinterpret_cast<Prescan*>(this), [](Prescan*) {});
    }
    void Enqueue(u64 sequence, std::shared_ptr<Prescan> prescan) override {
        Note(fmt::format("Enqueue({},{})", sequence, prescan != nullptr));
    }
    void BeginSubmission(u64 sequence, const AmdGpu::Regs&, u64 reg_hash) override {
        Note(fmt::format("BeginSubmission({})", sequence));
        begin_hashes.push_back(reg_hash);
        next_draw = 1;
    }
    const VideoCore::PreparedDraw* NextDraw() override {
        Note(fmt::format("NextDraw->{}", next_draw));
        return reinterpret_cast<const VideoCore::PreparedDraw*>(next_draw++);
    }
    void EndSubmission() override {
        Note("EndSubmission");
    }
    void Note(std::string line) {
        std::scoped_lock lock{mutex};
        log.push_back(std::move(line));
    }

    std::vector<std::string>& log;
    std::mutex& mutex;
    uintptr_t next_draw = 1;
    // The register hash each submission began from; GPU thread only.
    std::vector<u64> begin_hashes;
};

class RecordingRasterizer final : public VideoCore::RasterizerInterface {
public:
    // Guest memory is not the command processor's business.
    void RegisterMemory(u64, u64) override {
    }
    void MapMemory(u64, u64) override {
    }
    void UnmapMemory(u64, u64) override {
    }
    bool InvalidateMemory(u64, u64, bool) override {
        return false;
    }
    bool IsMapped(u64, u64) override {
        return false;
    }
    bool OnWriteFault(u64, bool) override {
        return false;
    }
    bool ReadMemory(u64, u64, bool) override {
        return false;
    }
    void NoteBackingWrite(u64, u64) override {
    }
    bool IsGpuSideThread() override {
        return false;
    }

    void Draw(bool indexed, u32 index_offset, const VideoCore::PreparedDraw* prepared) override {
        if (throw_on_draw) {
            throw std::runtime_error("draw failed");
        }
        Note(fmt::format("Draw({},{},{}){}", indexed, index_offset,
                         reinterpret_cast<uintptr_t>(prepared), draw_suffix ? draw_suffix() : ""));
    }
    void DrawIndirect(bool indexed, u64 address, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vertex_loc, u16 start_instance_loc) override {
        Note(fmt::format("DrawIndirect({},{:#x},{},{},{},{:#x},{},{})", indexed, address, offset,
                         stride, max_count, count_address, base_vertex_loc, start_instance_loc));
    }
    void DispatchDirect() override {
        Note(dispatch_queue ? fmt::format("DispatchDirect({})", dispatch_queue())
                            : std::string("DispatchDirect()"));
    }
    void DispatchIndirect(u64 address, u32 offset, u32 size) override {
        Note(fmt::format("DispatchIndirect({:#x},{},{})", address, offset, size));
    }
    bool RunInOrder(InOrderFunction function, const void* packet, u32 size,
                    u64 sync_mask) override {
        Note(fmt::format("RunInOrder({},{:#x})", size, sync_mask));
        if (!pipe_thread.joinable()) {
            function(*this, static_cast<const u32*>(packet));
            return queue_in_order;
        }
        if (host_markers || (runtime_disabled_optimizations.load() & sync_mask) != 0) {
            DrainDrawPipe(261, __LINE__, "RunInOrder");
            function(*this, static_cast<const u32*>(packet));
            return false;
        }
        std::vector<u32> copy((size + 3) / 4);
        std::memcpy(copy.data(), packet, size);
        {
            std::scoped_lock lock{pipe_mutex};
            pipe_items.push_back({function, std::move(copy)});
            produced.fetch_add(1, std::memory_order_release);
        }
        pipe_cv.notify_all();
        return true;
    }
    void DrainDrawPipe(u32 reason, u32, const char* site) override {
        if (on_drain) {
            on_drain(reason);
        }
        if (record_drains) {
            Note(fmt::format("Drain({},{})", reason, site));
        }
        // Only the command processor's thread waits; the pipe's own thread would wait for itself.
        if (!pipe_thread.joinable() || on_pipe_thread) {
            return;
        }
        std::unique_lock lock{pipe_mutex};
        pipe_cv.wait(lock, [this] { return consumed.load() == produced.load(); });
    }
    // Waits for the held signals, as the scheduler waits for its deferred ones.
    void WaitDeferredSignals() override {
        if (record_drains) {
            Note("WaitDeferredSignals");
        }
        std::unique_lock lock{pipe_mutex};
        pipe_cv.wait(lock, [this] { return held_signals.empty(); });
    }
    bool HasDrawPipe() const override {
        return pipe_thread.joinable();
    }
    u64 DrawPipeProducerPosition() const override {
        return produced.load(std::memory_order_acquire);
    }
    u64 DrawPipeConsumedPosition() const override {
        consumed_reads.fetch_add(1, std::memory_order_relaxed);
        return consumed.load(std::memory_order_acquire);
    }
    bool OnDrawPipeThread() const override {
        return on_pipe_thread;
    }
    void WaitHostCopies() override {
        if (record_drains) {
            Note("WaitHostCopies");
        }
    }
    void SignalAfterHostCopies(std::function<void()> signal) override {
        Note("SignalAfterHostCopies");
        if (!hold_signals) {
            signal();
            return;
        }
        {
            std::scoped_lock lock{pipe_mutex};
            held_signals.push_back(std::move(signal));
        }
        pipe_cv.notify_all();
    }
    void ProcessDownloadImages() override {
        Note("ProcessDownloadImages");
    }
    void Finish(Common::SourceLocation) override {
        Note("Finish");
    }
    u32 ReadDataFromGds(u32 offset) override {
        Note(fmt::format("ReadDataFromGds({})", offset));
        return gds_value;
    }
    void NotePendingGpuWrite(u64 address, u64 size) override {
        Note(fmt::format("NotePendingGpuWrite({:#x},{})", address, size));
    }
    void RetireSubmission() override {
        Note("RetireSubmission");
    }
    void OnSubmit() override {
        Note("OnSubmit");
    }
    u64 Flush() override {
        Note("Flush");
        return 0;
    }
    void FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) override {
        Note(fmt::format("FillBuffer({:#x},{},{:#x},{})", address, bytes, value, is_gds));
    }
    void CopyBuffer(u64 dst, u64 src, u32 bytes, bool dst_gds, bool src_gds) override {
        Note(fmt::format("CopyBuffer({:#x},{:#x},{},{},{})", dst, src, bytes, dst_gds, src_gds));
    }
    bool HostMarkersEnabled() const override {
        return host_markers;
    }
    void ScopeMarkerBegin(std::string_view text, bool from_guest) override {
        Note(fmt::format("MarkerBegin({},{})", text, from_guest));
    }
    void ScopeMarkerEnd(bool from_guest) override {
        Note(fmt::format("MarkerEnd({})", from_guest));
    }
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) override {
        Note(fmt::format("MarkerColor({},{:#x},{})", text, color, from_guest));
    }
    VideoCore::DrawPreparationInterface* GetDrawPreparation() override {
        return preparation.get();
    }

    void WithPreparation() {
        preparation = std::make_unique<FakePreparation>(calls, mutex);
    }
    FakePreparation* Preparation() {
        return preparation.get();
    }

    ~RecordingRasterizer() override {
        if (pipe_thread.joinable()) {
            {
                std::scoped_lock lock{pipe_mutex};
                pipe_stop = true;
                pipe_held = false;
            }
            pipe_cv.notify_all();
            pipe_thread.join();
        }
    }
    // From now on in-order work is queued and run by the pipe's thread, oldest first. Set before
    // the rasterizer is bound.
    void StartDrawPipe() {
        pipe_thread = std::thread([this] { RunDrawPipe(); });
    }
    // While held, posted work waits in the pipe.
    void HoldDrawPipe(bool held) {
        {
            std::scoped_lock lock{pipe_mutex};
            pipe_held = held;
        }
        pipe_cv.notify_all();
    }
    // Waits until `count` signals are held.
    void WaitForHeldSignals(size_t count) {
        std::unique_lock lock{pipe_mutex};
        pipe_cv.wait(lock, [&] { return held_signals.size() >= count; });
    }
    // Runs the held signals on the calling thread.
    void RunHeldSignals() {
        std::deque<std::function<void()>> signals;
        {
            std::scoped_lock lock{pipe_mutex};
            signals.swap(held_signals);
        }
        for (const auto& signal : signals) {
            signal();
        }
        pipe_cv.notify_all();
    }
    // Waits until the pipe has run everything posted.
    void WaitPipeEmpty() {
        std::unique_lock lock{pipe_mutex};
        pipe_cv.wait(lock, [this] { return consumed.load() == produced.load(); });
    }
    // The lines recorded so far; taking them starts a new record.
    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(calls, {});
    }
    std::vector<std::string> Peek() {
        std::scoped_lock lock{mutex};
        return calls;
    }
    // Lines recorded on the draw pipe's thread begin with "pipe:".
    void Note(std::string line) {
        std::scoped_lock lock{mutex};
        calls.push_back(on_pipe_thread ? "pipe:" + line : std::move(line));
    }

    // Set before the rasterizer is bound.
    std::function<void(u32 reason)> on_drain;
    // When set, dispatches record the queue it names, and draws what the suffix says.
    std::function<s32()> dispatch_queue;
    std::function<std::string()> draw_suffix;
    bool hold_signals = false;
    u32 gds_value = 0;
    // Reads of the consumed position: a waiting task reads it at every poll.
    mutable std::atomic<u64> consumed_reads{0};
    bool host_markers = false;
    bool record_drains = false;
    bool queue_in_order = false;
    bool throw_on_draw = false;

private:
    struct PipeItem {
        InOrderFunction function;
        std::vector<u32> packet;
    };

    void RunDrawPipe() {
        on_pipe_thread = true;
        std::unique_lock lock{pipe_mutex};
        while (true) {
            pipe_cv.wait(lock, [this] { return pipe_stop || (!pipe_held && !pipe_items.empty()); });
            if (pipe_items.empty()) {
                return;
            }
            PipeItem item = std::move(pipe_items.front());
            pipe_items.pop_front();
            lock.unlock();
            item.function(*this, item.packet.data());
            lock.lock();
            consumed.fetch_add(1, std::memory_order_release);
            pipe_cv.notify_all();
        }
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::unique_ptr<FakePreparation> preparation;

    static inline thread_local bool on_pipe_thread = false;
    std::mutex pipe_mutex;
    std::condition_variable pipe_cv;
    std::deque<PipeItem> pipe_items;
    std::deque<std::function<void()>> held_signals;
    bool pipe_held = false;
    bool pipe_stop = false;
    std::atomic<u64> produced{0};
    std::atomic<u64> consumed{0};
    std::thread pipe_thread;
};

// One command processor and the interrupts it raises.
class CommandProcessorHarness {
public:
    CommandProcessorHarness() : liverpool{std::make_unique<AmdGpu::Liverpool>()} {
        irq->Register(
            Platform::InterruptId::GpuIdle, [this](Platform::InterruptId) { Count(idle_signals); },
            this);
        irq->Register(
            Platform::InterruptId::GfxFlip, [this](Platform::InterruptId) { Count(flips); }, this);
        for (const Platform::InterruptId id : CountedInterrupts()) {
            irq->Register(
                id, [this](Platform::InterruptId raised) { Count(raised_by_id[Slot(raised)]); },
                this);
        }
    }
    ~CommandProcessorHarness() {
        liverpool.reset();
        irq->Unregister(Platform::InterruptId::GpuIdle, this);
        irq->Unregister(Platform::InterruptId::GfxFlip, this);
        for (const Platform::InterruptId id : CountedInterrupts()) {
            irq->Unregister(id, this);
        }
    }

    // Maps the next compute-ring slot, as the graphics driver does; slot n is virtual queue n + 1.
    u32 MapRing(u64 base, u32* read_pointer, u32 size_words, u32 pipe_id) {
        return liverpool->asc_queues.insert(base, read_pointer, size_words, pipe_id).index + 1;
    }
    void RunAsc(u32 vqid, std::span<const u32> words) {
        liverpool->SubmitAsc(vqid, words);
        WaitIdle();
    }
    // Raises of GfxEop and of the compute rings' RELEASE_MEM ids.
    u32 Interrupts(Platform::InterruptId id) {
        std::scoped_lock lock{mutex};
        return raised_by_id[Slot(id)];
    }
    void WaitInterruptsAbove(Platform::InterruptId id, u32 seen) {
        std::unique_lock lock{mutex};
        idle.wait(lock, [&] { return raised_by_id[Slot(id)] > seen; });
    }

    // Submits one DCB (and CCB) and waits until the GPU thread reports idle after it.
    void Run(const Pm4Stream& dcb, std::span<const u32> ccb = {}) {
        liverpool->SubmitGfx(dcb.Span(), ccb);
        WaitIdle();
    }
    // Waits for a GpuIdle signal that finds nothing pending.
    void WaitIdle() {
        std::unique_lock lock{mutex};
        idle.wait(lock, [this] {
            return liverpool->num_submits.load() == 0 && liverpool->all_work_retired.load();
        });
    }
    // Waits until the GPU thread has signalled GpuIdle more than `seen` times.
    void WaitIdleSignalsAbove(u32 seen) {
        std::unique_lock lock{mutex};
        idle.wait(lock, [&] { return idle_signals > seen; });
    }
    u32 IdleSignals() {
        std::scoped_lock lock{mutex};
        return idle_signals;
    }
    u32 Flips() {
        std::scoped_lock lock{mutex};
        return flips;
    }

    Platform::IrqController* const irq = Common::Singleton<Platform::IrqController>::Instance();
    std::unique_ptr<AmdGpu::Liverpool> liverpool;

private:
    static constexpr std::array<Platform::InterruptId, 8> CountedInterrupts() {
        using Id = Platform::InterruptId;
        return {Id::Compute0RelMem, Id::Compute1RelMem, Id::Compute2RelMem, Id::Compute3RelMem,
                Id::Compute4RelMem, Id::Compute5RelMem, Id::Compute6RelMem, Id::GfxEop};
    }
    static size_t Slot(Platform::InterruptId id) {
        return id == Platform::InterruptId::GfxEop ? 7 : static_cast<size_t>(id);
    }

    void Count(u32& counter) {
        std::scoped_lock lock{mutex};
        ++counter;
        idle.notify_all();
    }

    std::mutex mutex;
    std::condition_variable idle;
    u32 idle_signals = 0;
    u32 flips = 0;
    std::array<u32, 8> raised_by_id{};
};

} // namespace orvex::test
