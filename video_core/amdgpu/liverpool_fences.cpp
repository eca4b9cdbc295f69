// Fences, labels and interrupts: the end-of-pipe and end-of-shader events, WRITE_DATA and
// RELEASE_MEM, the predictions the processor keeps of label writes still in the draw pipe, and the
// WAIT_REG_MEM polls they answer. On the graphics queue the writes are posted in order with the
// draws and run later, on the draw pipe's recording thread or a copy-pool thread; compute rings
// write at once.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/assert.h"
#include "common/orvex_write_log.h"
#include "common/singleton.h"
#include "common/timer.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/videoout/video_out_port.h"
#include "core/memory.h"
#include "core/platform.h"
#include "runtime/core_services.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/orvex_copy.h"

namespace AmdGpu {

namespace {

using Source = OrvexWriteLog::Source;

// In-order sync masks: the switches that run the posted work at once.
constexpr u64 FenceSyncMask = u64{1} << 38;
constexpr u64 WriteDataSyncMask = u64{1} << 42;
// Disabled-optimization bits: the async-fence path, the prediction lookup of WAIT_REG_MEM, and
// end-of-pipe signals deferred on the recording thread.
constexpr u32 AsyncFencesOffBit = 18;
constexpr u32 PredictionOffBit = 39;
constexpr u32 RecorderSignalsOffBit = 41;

constexpr u32 DrainReasonWaitRegMem = static_cast<u32>(PM4ItOpcode::WaitRegMem);
constexpr u32 EopPacketWords = 6;
constexpr u32 EosPacketBytes = 20;

// ORVEX_ASYNC_FENCES: on when its value begins with '1'.
bool AsyncFences() {
    static const bool on = [] {
        const char* value = std::getenv("ORVEX_ASYNC_FENCES");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

u64 GpuClockNow() {
    return GpuClockValue(Libraries::Kernel::sceKernelReadTsc(),
                         Libraries::Kernel::sceKernelGetTscFrequency(),
                         Libraries::GnmDriver::sceGnmGetGpuCoreClockFrequency());
}

// The value data selects 1 to 4 ask for, and its size in bytes; the clocks are read now.
template <typename Packet>
std::pair<u64, u32> SelectedData(const Packet& packet, u32 data_sel) {
    switch (data_sel) {
    case 1:
        return {packet.DataLo(), 4};
    case 2:
        return {packet.Data64(), 8};
    case 3:
        return {Common::SteadyNanoseconds(), 8};
    default:
        return {GpuClockNow(), 8};
    }
}

void RaiseInterrupt(Platform::InterruptId id) {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(id);
}

void PlainStore(std::string_view packet, u64 address, const void* bytes, u64 size) {
    RequireGuestMemory(packet, address, size);
    std::memcpy(reinterpret_cast<void*>(address), bytes, size);
}

// A label or fence write: logged, then through the runtime's own view of guest memory where that
// backs the address, so pages the GPU side watches do not fault.
void WriteFence(std::string_view packet, u64 address, u64 value, u32 size) {
    OrvexWriteLog::Note(address, &value, size, Source::Fence);
    void* const target = reinterpret_cast<void*>(address);
    if (!Common::Singleton<Core::MemoryManager>::Instance()->TryWriteBacking(target, &value,
                                                                             size)) {
        PlainStore(packet, address, &value, size);
    }
}

void SignalEop(const PM4CmdEventWriteEop& eop) {
    eop.SignalFence(
        [](u64 address, u64 value, u32 size) {
            WriteFence("IT_EVENT_WRITE_EOP", address, value, size);
        },
        [] { RaiseInterrupt(Platform::InterruptId::GfxEop); });
}

// Runs where the draw pipe puts it. The label must not be seen before the host copies queued
// ahead of it, so it is written once they have finished: by the copy pool (async fences), by the
// scheduler without blocking the recording thread, or here after waiting for them.
void RunEventWriteEop(VideoCore::RasterizerInterface& rasterizer, const u32* packet) {
    rasterizer.ProcessDownloadImages();
    std::array<u32, EopPacketWords> copy;
    std::memcpy(copy.data(), packet, sizeof(copy));
    const auto signal = [copy] { SignalEop(PM4CmdEventWriteEop(copy.data())); };
    if (AsyncFences() && !OptimizationDisabled(AsyncFencesOffBit)) {
        OrvexCopy::AfterCopies(signal);
    } else if (rasterizer.OnDrawPipeThread() && !OptimizationDisabled(RecorderSignalsOffBit)) {
        rasterizer.SignalAfterHostCopies(signal);
    } else {
        DrainForHostCopies(rasterizer);
        SignalEop(PM4CmdEventWriteEop(packet));
    }
}

void RunEventWriteEos(VideoCore::RasterizerInterface& rasterizer, const u32* packet) {
    DrainForHostCopies(rasterizer);
    rasterizer.ProcessDownloadImages();
    const PM4CmdEventWriteEos eos(packet);
    eos.SignalFence([](u64 address, u64 value, u32 size) {
        WriteFence("IT_EVENT_WRITE_EOS", address, value, size);
    });
    if (eos.Command() == 1) {
        rasterizer.Finish();
        const u32 value = rasterizer.ReadDataFromGds(eos.GdsOffset());
        PlainStore("IT_EVENT_WRITE_EOS", eos.Address(), &value, sizeof(value));
    }
}

// A count below 2 leaves no room for the address; "count - 2" data words would be a huge copy.
bool WriteDataWellFormed(const PM4CmdWriteData& write) {
    const u32 count = write.Header().Count();
    if (count >= 2) {
        return true;
    }
    LOG_ERROR("Render", "WriteData with count {} has no room for its address; packet skipped",
              count);
    return false;
}

u32 WriteDataBytes(const PM4CmdWriteData& write) {
    return 4 * write.NumData();
}

void RunWriteData(VideoCore::RasterizerInterface& rasterizer, const u32* packet) {
    DrainForHostCopies(rasterizer);
    const PM4CmdWriteData write(packet);
    OrvexWriteLog::Note(write.Address(), write.Data(), WriteDataBytes(write), Source::WriteData);
    PlainStore("IT_WRITE_DATA", write.Address(), write.Data(), WriteDataBytes(write));
}

} // namespace

u64 GpuClockValue(u64 tsc, u64 tsc_frequency, u64 gpu_clock_hz) {
    const u64 t = tsc;
    const u64 f = tsc_frequency;
    const u64 c = gpu_clock_hz;
    return c * (t / f) + (c / f) * (t % f) + ((c % f) * (t % f)) / f;
}

bool OptimizationDisabled(u32 bit) {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> bit) & 1;
}

void DrainForHostCopies(VideoCore::RasterizerInterface& rasterizer) {
    rasterizer.DrainDrawPipe(DrainReasonRasterizer, __LINE__, "WaitHostCopies");
    rasterizer.WaitHostCopies();
    rasterizer.WaitDeferredSignals();
}

template <typename Write, typename Interrupt>
void PM4CmdEventWriteEop::SignalFence(Write&& write, Interrupt&& interrupt) const {
    const u32 data_sel = DataSel();
    const u32 int_sel = IntSel();
    if (data_sel > 4 || int_sel == 3) {
        UNREACHABLE();
    }
    if (int_sel == 1) {
        // An interrupt-only event carries no data.
        ASSERT(data_sel == 0);
    }
    if (data_sel != 0) {
        const auto [value, size] = SelectedData(*this, data_sel);
        write(Address(), value, size);
    }
    if (int_sel != 0) {
        interrupt();
    }
}

template <typename Write>
void PM4CmdEventWriteEos::SignalFence(Write&& write) const {
    switch (Command()) {
    case 1:
        ASSERT(NumDwords() == 1);
        break;
    case 2:
        write(Address(), u64{Data()}, 4);
        break;
    default:
        UNREACHABLE_MSG("Unknown command {}", Command());
    }
}

void PM4CmdReleaseMem::SignalFence(Platform::InterruptId interrupt, Liverpool& liverpool) const {
    const u32 int_sel = IntSel();
    if (int_sel != 0 && int_sel != 2 && int_sel != 3) {
        UNREACHABLE();
    }
    const u32 data_sel = DataSel();
    if (data_sel == 0 || data_sel > 5) {
        UNREACHABLE();
    }
    if (data_sel == 5) {
        if (VideoCore::RasterizerInterface* const rast = liverpool.GetRasterizer()) {
            rast->CopyBuffer(Address(), GdsOffset(), 4 * NumDwords(), false, true);
        }
    } else {
        const auto [value, size] = SelectedData(*this, data_sel);
        PlainStore("IT_RELEASE_MEM", Address(), &value, size);
    }
    if (int_sel != 0) {
        RaiseInterrupt(interrupt);
    }
}

void Liverpool::EventWriteEop(const PM4Header* header) {
    const PM4CmdEventWriteEop eop(&header->raw);
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (!rast) {
        SignalEop(eop);
        return;
    }
    if (rast->RunInOrder(RunEventWriteEop, header, EopPacketWords * 4, FenceSyncMask)) {
        NotePendingFences(eop);
    }
}

void Liverpool::EventWriteEos(const PM4Header* header) {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (!rast) {
        return;
    }
    if (rast->RunInOrder(RunEventWriteEos, header, EosPacketBytes, FenceSyncMask)) {
        NotePendingFences(PM4CmdEventWriteEos(&header->raw));
    }
}

void Liverpool::WriteDataGraphics(const PM4Header* header) {
    const PM4CmdWriteData write(&header->raw);
    if (!WriteDataWellFormed(write)) {
        return;
    }
    ASSERT(write.DstSel() == 2 || write.DstSel() == 5);
    ASSERT(!write.WriteToOneAddress());
    const u64 address = write.Address();
    const u32 size = WriteDataBytes(write);
    // Checked as the packet is read, so a bad address stops here rather than where it runs.
    RequireGuestMemory("IT_WRITE_DATA", address, size);
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (!rast) {
        PlainStore("IT_WRITE_DATA", address, write.Data(), size);
        return;
    }
    OrvexWriteLog::NoteIntent(address, write.Data(), size, Source::WriteDataDecoded);
    if (rast->RunInOrder(RunWriteData, header, header->NumWords() * 4, WriteDataSyncMask)) {
        NotePendingWrite(write, size);
        rast->NotePendingGpuWrite(address, size);
    }
}

template <typename Packet>
void Liverpool::NotePendingFences(const Packet& packet) {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    const u64 position = rast && rast->HasDrawPipe() ? rast->DrawPipeProducerPosition() : 0;
    PrunePendingFences();
    constexpr Source source =
        std::is_same_v<Packet, PM4CmdEventWriteEop> ? Source::EopDecoded : Source::EosDecoded;
    const auto note = [&](u64 address, u64 value, u32 size) {
        OrvexWriteLog::NoteIntent(address, &value, size, source);
        pending_fences.push_back({address, value, size, position});
        if (rast) {
            rast->NotePendingGpuWrite(address, size);
        }
    };
    if constexpr (std::is_same_v<Packet, PM4CmdEventWriteEop>) {
        packet.SignalFence(note, [] {});
    } else {
        packet.SignalFence(note);
    }
}

void Liverpool::NotePendingWrite(const PM4CmdWriteData& packet, u32 size) {
    if (size == 0 || size > 8) {
        return;
    }
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    const u64 position = rast && rast->HasDrawPipe() ? rast->DrawPipeProducerPosition() : 0;
    // Complete entries are never consulted again; dropping them here keeps a stream of small
    // writes without end-of-pipe events from growing the list.
    PrunePendingFences();
    u64 value = 0;
    std::memcpy(&value, packet.Data(), size);
    pending_fences.push_back({packet.Address(), value, size, position});
}

void Liverpool::PrunePendingFences() {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    const bool pipe = rast && rast->HasDrawPipe();
    const u64 consumed = pipe ? rast->DrawPipeConsumedPosition() : 0;
    while (!pending_fences.empty() && (!pipe || pending_fences.front().position <= consumed)) {
        pending_fences.pop_front();
    }
}

bool Liverpool::PendingFenceValue(u64 address, u32& value) const {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (!rast || !rast->HasDrawPipe()) {
        return false;
    }
    const u64 consumed = rast->DrawPipeConsumedPosition();
    for (auto entry = pending_fences.rbegin(); entry != pending_fences.rend(); ++entry) {
        if (consumed >= entry->position) {
            // This entry and every older one have been written.
            return false;
        }
        if (entry->address <= address && address + 4 <= entry->address + entry->size) {
            value = static_cast<u32>(entry->value >> (8 * (address - entry->address)));
            return true;
        }
    }
    return false;
}

bool Liverpool::WaitRegMemPasses(const PM4CmdWaitRegMem& wait) const {
    if (wait.IsMemorySpace()) {
        return wait.TestValue(*reinterpret_cast<const volatile u32*>(wait.PollAddress()));
    }
    const u32 index = wait.RegisterIndex();
    if (index >= Regs::NumRegs) {
        LOG_ERROR("Render", "WaitRegMem polls register {:#x}, past the register file; not waited",
                  index);
        return true;
    }
    return wait.TestValue(regs.reg_array[index]);
}

Libraries::VideoOut::VideoOutPort* Liverpool::LabelWaitPort(const PM4CmdWaitRegMem& wait) {
    Libraries::VideoOut::VideoOutPort* const port = GetVideoOutPort();
    if (!port) {
        return nullptr;
    }
    const u64 first = reinterpret_cast<u64>(port->BufferLabel(0));
    const u64 last = reinterpret_cast<u64>(
        port->BufferLabel(Libraries::VideoOut::VideoOutPort::NumBufferLabels - 1));
    const u64 address = wait.PollAddress();
    if (address < first || address > last) {
        return nullptr;
    }
    // Only while no compute work is pending: blocking the GPU thread would hold it back.
    return ComputeWorkPending() ? nullptr : port;
}

// Asks the compute queues themselves: a submitter counts its work only after queueing it, so
// comparing counts can miss a compute submit that is already queued.
bool Liverpool::ComputeWorkPending() {
    for (u32 q = NumGfxRings; q < NumTotalQueues; ++q) {
        std::scoped_lock lock{queues[q].m_access};
        if (!queues[q].submits.empty()) {
            return true;
        }
    }
    return false;
}

bool Liverpool::WaitRegMemGraphics(const PM4CmdWaitRegMem& wait) {
    if (wait.IsMemorySpace()) {
        RequireGuestMemory("IT_WAIT_REG_MEM", wait.PollAddress(), sizeof(u32));
    }
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    {
        std::scoped_lock lock{label_wait_mutex};
        if (Libraries::VideoOut::VideoOutPort* const port = LabelWaitPort(wait)) {
            if (rast) {
                rast->DrainDrawPipe(DrainReasonWaitRegMem, __LINE__, "ProcessGraphics");
            }
            // A stop request ends the wait; the task then suspends on the poll below.
            if (port->WaitVoLabel(process_thread.get_stop_token(),
                                  [&] { return WaitRegMemPasses(wait); })) {
                return true;
            }
        }
    }
    if (wait.IsMemorySpace() && !OptimizationDisabled(PredictionOffBit)) {
        u32 predicted;
        if (PendingFenceValue(wait.PollAddress(), predicted) && wait.TestValue(predicted)) {
            return true;
        }
    }
    return PollGraphicsWait(wait);
}

bool Liverpool::PollGraphicsWait(const PM4CmdWaitRegMem& wait) {
    if (WaitRegMemPasses(wait)) {
        return true;
    }
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (rast && rast->HasDrawPipe() &&
        rast->DrawPipeConsumedPosition() != rast->DrawPipeProducerPosition()) {
        rast->DrainDrawPipe(DrainReasonWaitRegMem, __LINE__, "ProcessGraphics");
        return WaitRegMemPasses(wait);
    }
    return false;
}

void Liverpool::WriteDataCompute(const PM4Header* header) {
    const PM4CmdWriteData write(&header->raw);
    if (!WriteDataWellFormed(write)) {
        return;
    }
    if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
        DrainForHostCopies(*rast);
    }
    ASSERT(write.DstSel() == 2 || write.DstSel() == 5);
    if (write.WriteToOneAddress()) {
        UNREACHABLE();
    }
    PlainStore("IT_WRITE_DATA", write.Address(), write.Data(), WriteDataBytes(write));
}

void Liverpool::ReleaseMemCompute(const PM4Header* header, u32 queue) {
    if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
        DrainForHostCopies(*rast);
        rast->ProcessDownloadImages();
    }
    const u32 pipe_id = asc_queues[Common::SlotId{queue}].pipe_id;
    PM4CmdReleaseMem(&header->raw).SignalFence(static_cast<Platform::InterruptId>(pipe_id), *this);
}

} // namespace AmdGpu
