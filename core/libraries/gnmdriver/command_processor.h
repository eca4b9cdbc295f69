// The command processor as the graphics driver's submission calls drive it, and the submission
// gate those calls share. RegisterLib binds the one `liverpool`; tests bind a recorder instead.
#pragma once

#include <memory>
#include <mutex>
#include <span>

#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/liverpool.h"

namespace Platform {
enum class InterruptId : u32;
}
namespace Libraries::VideoOut {
class VideoOutPort;
}
namespace VideoCore {
class PresenterInterface;
}

namespace Libraries::GnmDriver {

class CommandProcessor {
public:
    virtual ~CommandProcessor() = default;

    virtual void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) = 0;
    virtual void SubmitAsc(u32 vqid, std::span<const u32> acb) = 0;
    virtual void SubmitDone() = 0;
    // No submission queued and, unless ORVEX_WORK_RETIRED is off, all submitted work retired.
    virtual bool IsGpuIdle() const = 0;
    // The compute-ring table: slot index = virtual queue id - 1.
    virtual Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo>& ComputeRings() = 0;
    // Frees the ring of `vqid`, a mapped one, once no task of it can touch its slot again.
    virtual void UnmapComputeRing(u32 vqid) {
        ComputeRings().erase(Common::SlotId{vqid - 1});
    }

    // Video out: runs `command` on the GPU thread before its next packet, without waiting; and the
    // open port whose labels the GPU's label waits hold on (null: none).
    virtual void SendCommand(Common::UniqueFunction<void> command) = 0;
    virtual void BindVideoOutPort(Libraries::VideoOut::VideoOutPort* port) = 0;
    virtual Libraries::VideoOut::VideoOutPort* BoundVideoOutPort() const = 0;
};

// The one command processor and the one presenter, made by RegisterLib and kept until exit.
extern std::unique_ptr<AmdGpu::Liverpool> liverpool;
extern std::unique_ptr<VideoCore::PresenterInterface> presenter;

// The calls as `liverpool` takes them; RegisterLib binds these.
CommandProcessor& LiverpoolCalls();

// Where the submission calls go from now on; the caller keeps `processor` alive.
void BindCommandProcessor(CommandProcessor* processor);
CommandProcessor& BoundCommandProcessor();

// The submission gate: takes the submission mutex, waits while a closed frame has not reached
// GpuIdle yet, and hands the mutex to the caller for the rest of its call.
std::unique_lock<std::mutex> EnterSubmissionGate();

// The GpuIdle handler: opens the gate again.
void ResetSubmissionLock(Platform::InterruptId id);

} // namespace Libraries::GnmDriver
