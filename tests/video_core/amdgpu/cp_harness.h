// A command processor under test: a recording rasterizer that writes every call it gets as one
// line, a fake draw preparation, and a wait for the GPU thread's idle signal after submissions.
#pragma once

#include <sys/mman.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/singleton.h"
#include "core/platform.h"
#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/rasterizer_interface.h"

namespace orvex::test {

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
    void BeginSubmission(u64 sequence, const AmdGpu::Regs&, u64) override {
        Note(fmt::format("BeginSubmission({})", sequence));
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
        Note(fmt::format("Draw({},{},{})", indexed, index_offset,
                         reinterpret_cast<uintptr_t>(prepared)));
    }
    void DrawIndirect(bool indexed, u64 address, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vertex_loc, u16 start_instance_loc) override {
        Note(fmt::format("DrawIndirect({},{:#x},{},{},{},{:#x},{},{})", indexed, address, offset,
                         stride, max_count, count_address, base_vertex_loc, start_instance_loc));
    }
    void DispatchDirect() override {
        Note("DispatchDirect()");
    }
    void DispatchIndirect(u64 address, u32 offset, u32 size) override {
        Note(fmt::format("DispatchIndirect({:#x},{},{})", address, offset, size));
    }
    bool RunInOrder(InOrderFunction function, const void* packet, u32 size,
                    u64 sync_mask) override {
        Note(fmt::format("RunInOrder({},{:#x})", size, sync_mask));
        function(*this, static_cast<const u32*>(packet));
        return queue_in_order;
    }
    void DrainDrawPipe(u32 reason, u32, const char* site) override {
        if (on_drain) {
            on_drain(reason);
        }
        if (record_drains) {
            Note(fmt::format("Drain({},{})", reason, site));
        }
    }
    void WaitDeferredSignals() override {
        if (record_drains) {
            Note("WaitDeferredSignals");
        }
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
    void Flush() override {
        Note("Flush");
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
    // The lines recorded so far; taking them starts a new record.
    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(calls, {});
    }
    std::vector<std::string> Peek() {
        std::scoped_lock lock{mutex};
        return calls;
    }
    void Note(std::string line) {
        std::scoped_lock lock{mutex};
        calls.push_back(std::move(line));
    }

    // Set before the rasterizer is bound.
    std::function<void(u32 reason)> on_drain;
    bool host_markers = false;
    bool record_drains = false;
    bool queue_in_order = false;
    bool throw_on_draw = false;

private:
    std::mutex mutex;
    std::vector<std::string> calls;
    std::unique_ptr<FakePreparation> preparation;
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
    }
    ~CommandProcessorHarness() {
        liverpool.reset();
        irq->Unregister(Platform::InterruptId::GpuIdle, this);
        irq->Unregister(Platform::InterruptId::GfxFlip, this);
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
    void Count(u32& counter) {
        std::scoped_lock lock{mutex};
        ++counter;
        idle.notify_all();
    }

    std::mutex mutex;
    std::condition_variable idle;
    u32 idle_signals = 0;
    u32 flips = 0;
};

} // namespace orvex::test
