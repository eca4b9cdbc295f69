// Registration of the graphics-driver library: the command processor comes up, the submission
// gate is tied to GpuIdle, and the library's 254 console functions enter the symbol table. The
// entries without an implementation log their call and return the value the game expects of them.
#include "common/logging/log.h"
#include "common/settings.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel.h"
#include "core/platform.h"
#include "gpu/shim/bridge_state.h"
#include "video_core/presenter_interface.h"

namespace Libraries::GnmDriver {

namespace {

// Connects the graphics library to its command processor on one side and to the game on the other.
// The forwarder passes CommandProcessor calls to the global `liverpool`, which it looks up on each
// call and never stores, so it has no state of its own and needs `liverpool` to exist before the
// first call. The macros below produce functions that log and return a constant; Entry turns these
// and the real builders alike into plain addresses for one table. RegisterLib sets up the
// processor, presenter, SDK version and idle interrupt first and hands over the table last, so the
// game finds no entry before the state behind it is ready.
class LiverpoolForwarder final : public CommandProcessor {
public:
    // Both spans are views: the forwarder copies no words and keeps neither span, so the command
    // memory stays the submitter's and has to remain valid for as long as Liverpool reads it. How
    // long that is, and what an empty span does, is decided there and not here.
    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) override {
        // Dereferences the global without a null test, as the other methods here do. Before
        // RegisterLib has filled `liverpool` there is nothing behind the pointer, so no submission
        // may come earlier.
        liverpool->SubmitGfx(dcb, ccb);
    }
    // The compute counterpart of SubmitGfx: one span of ring words for one queue, with no constant
    // buffer beside it.
    void SubmitAsc(u32 vqid, std::span<const u32> acb) override {
        // The queue id goes through as it came, neither shifted to a zero base nor checked. Ids
        // handed to the game start at 1, so any conversion to an index has to happen on one side
        // of this call and never in it.
        liverpool->SubmitAsc(vqid, acb);
    }
    // Reports the end of a frame's submissions to Liverpool. The gate that holds back later
    // submissions is not touched here; it is opened by the GpuIdle handler that RegisterLib
    // installs.
    void SubmitDone() override {
        // Same name on both sides, but the call goes to the Liverpool object and not back to this
        // override, so there is no recursion.
        liverpool->SubmitDone();
    }
    // A snapshot: the answer can be out of date as soon as it is returned if the GPU side is
    // running. A caller that has to know when the GPU becomes idle needs the GpuIdle interrupt and
    // not a single test of this.
    bool IsGpuIdle() const override {
        // Being const promises only that the forwarder itself does not change; the object it asks
        // is a global outside it.
        return liverpool->IsGpuIdle();
    }
    // Hands out the processor's own ring table by reference, so entries a caller adds, edits or
    // erases change what Liverpool sees at once. No lock is taken here, and the reference is good
    // only while the current Liverpool object lives.
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo>& ComputeRings() override {
        // Returns the member itself. Binding the result to a plain value instead of a reference
        // would leave the caller editing a copy that the processor never looks at.
        return liverpool->asc_queues;
    }
    // Removal goes through Liverpool and not through the table of ComputeRings, which leaves the
    // processor in charge of how a ring is taken out while it may be in use.
    void UnmapComputeRing(u32 vqid) override {
        // Takes the same numbering as SubmitAsc, so an id used to submit to a ring is the id that
        // unmaps it.
        liverpool->UnmapComputeRing(vqid);
    }
    // Takes the callable by value: the caller gives up ownership when it calls, and what the
    // callable captured must stay valid until Liverpool has run it.
    void SendCommand(Common::UniqueFunction<void> command) override {
        // The move is needed because a named parameter is an lvalue even when it was passed as a
        // temporary; without it the call would ask for a copy. A virtual method cannot be a
        // template, so the template argument is fixed to false here and users of the interface
        // have no way to choose the other form.
        liverpool->SendCommand<false>(std::move(command));
    }
    // Passes a raw pointer, so no ownership changes hands in this call: whoever created the port
    // still has to keep it alive while it is bound.
    void BindVideoOutPort(VideoOut::VideoOutPort* port) override {
        // The pointer is not tested on the way through, so a null port reaches Liverpool as null.
        liverpool->BindVideoOutPort(port);
    }
    // The counterpart of BindVideoOutPort, named differently from the Liverpool method it calls.
    // The result may be changed through although the method is const, because the port belongs to
    // neither the forwarder nor its state.
    VideoOut::VideoOutPort* BoundVideoOutPort() const override {
        // Returns whatever Liverpool holds at this moment; a caller that runs before a port is
        // bound should be prepared for a null pointer.
        return liverpool->GetVideoOutPort();
    }
};

// ---- Entries without an implementation: arguments unread, no state changed --------------------

constexpr u32 NotAvailable = 0x8EEE00FF;
// Returned by the sceGnmDriverInternalRetrieveGnmInterface family, the plain form and its variants
// alike. The top bit is set, so a game that reads the result as a signed number sees a negative
// value, an error, and not an interface it could call.
constexpr u32 NoInterface = 0x80000000;
// Returned by the validation entries that would do work or deliver diagnostics. The two queries
// sceGnmValidateGetVersion and sceGnmValidateOnSubmitEnabled return 0 instead, so a game that asks
// first is told that validation on submission is off.
constexpr u32 ValidationUnavailable = 0x80D13FFF;
// Returned by the four sceRazorCapture entries. It agrees with sceRazorIsLoaded, which returns 0:
// a game that tests for the tool first never gets as far as this code.
constexpr u32 CaptureUnavailable = 0x80D1500F;
// Returned by sceGnmDriverTriggerCapture alone. It differs from CaptureUnavailable only in the
// last two hex digits, 01 against 0F, so the two are easily confused but must stay separate.
// sceGnmDriverCaptureInProgress returns 0 to match.
constexpr u32 CaptureNotStarted = 0x80D15001;
// All bits set, which is -1 when read as a signed number. Unlike the 0 of the STUBBED entries it
// cannot be mistaken for success or for a first handle.
constexpr u32 NoDebugHandle = 0xFFFFFFFF;
// 0x800000 is 8 * 1024 * 1024 = 8388608 bytes, or 8 MiB. The entry that returns it only states
// this size and reserves no memory, so a game that sizes its own buffer by the answer depends on
// the number staying the same from call to call.
constexpr u32 OffChipTessellationBufferBytes = 0x800000;

// Each is a function of its own, so that its log line carries its name.
#define STUBBED(name)                                                                              \
    u32 name() {                                                                                   \
        LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");                                            \
        return 0;                                                                                  \
    }
// For entries whose constant answer is the intended one. The log line is at trace level, so a game
// that polls such an entry every frame does not flood the log the way a STUBBED one would.
// `result` is pasted into the return statement and becomes a u32, which keeps codes such as
// 0x8EEE00FF intact.
#define CALLED(name, result)                                                                       \
    u32 name() {                                                                                   \
        LOG_TRACE("Lib.GnmDriver", "called");                                                      \
        return result;                                                                             \
    }
// The form for entries that have no result. It is a separate macro because CALLED always needs a
// value to return.
#define CALLED_VOID(name)                                                                          \
    void name() {                                                                                  \
        LOG_TRACE("Lib.GnmDriver", "called");                                                      \
    }

// The functions take no parameters although the game may pass some. That works under the System V
// convention: integer arguments arrive in registers that can be ignored, and the caller clears its
// own stack arguments. To implement one of these, declare it in gnmdriver.h and delete its line
// here. With both present the name would be an overload set, Entry could not deduce which function
// is meant, and the table would no longer compile. The same holds for the CALLED lists below.
STUBBED(sceGnmComputeWaitSemaphore)
STUBBED(sceGnmDebugHardwareStatus)
STUBBED(sceGnmDestroyWorkloadStream)
STUBBED(sceGnmDisableMipStatsReport)
STUBBED(sceGnmDrawOpaqueAuto)
STUBBED(sceGnmGetCoredumpAddress)
STUBBED(sceGnmGetCoredumpMode)
STUBBED(sceGnmGetCoredumpProtectionFaultTimestamp)
STUBBED(sceGnmGetDebugTimestamp)
STUBBED(sceGnmGetEqTimeStamp)
STUBBED(sceGnmGetNumTcaUnits)
STUBBED(sceGnmInsertSetColorMarker)
STUBBED(sceGnmIsCoredumpValid)
STUBBED(sceGnmLogicalTcaUnitToPhysical)
STUBBED(sceGnmRequestFlipAndSubmitDone)
STUBBED(sceGnmRequestFlipAndSubmitDoneForWorkload)
STUBBED(sceGnmRequestMipStatsReportAndReset)
STUBBED(sceGnmSetGsRingSizes)
STUBBED(sceGnmSetupMipStatsReport)
STUBBED(sceGnmSetWaveLimitMultiplier)
STUBBED(sceGnmSetWaveLimitMultipliers)
STUBBED(Func_063D065A2D6359C3)
STUBBED(Func_0CABACAFB258429D)
STUBBED(Func_150CF336FC2E99A3)
STUBBED(Func_17CA687F9EE52D49)
STUBBED(Func_1870B89F759C6B45)
STUBBED(Func_26F9029EF68A955E)
STUBBED(Func_301E3DBBAB092DB0)
STUBBED(Func_30BAFE172AF17FEF)
STUBBED(Func_3E6A3E8203D95317)
STUBBED(Func_40FEEF0C6534C434)
STUBBED(Func_416B9079DE4CBACE)
STUBBED(Func_4774D83BB4DDBF9A)
STUBBED(Func_50678F1CCEEB9A00)
STUBBED(Func_54A2EC5FA4C62413)
STUBBED(Func_5A9C52C83138AE6B)
STUBBED(Func_5D22193A31EA1142)
STUBBED(Func_725A36DEBB60948D)
STUBBED(Func_8021A502FA61B9BB)
STUBBED(Func_9D002FE0FA40F0E6)
STUBBED(Func_9D297F36A7028B71)
STUBBED(Func_A2D7EC7A7BCF79B3)
STUBBED(Func_AA12A3CB8990854A)
STUBBED(Func_ADC8DDC005020BC6)
STUBBED(Func_B0A8688B679CB42D)
STUBBED(Func_B489020B5157A5FF)
STUBBED(Func_BADE7B4C199140DD)
STUBBED(Func_D1511B9DCFFB3DD9)
STUBBED(Func_D53446649B02E58E)
STUBBED(Func_D8B6E8E28E1EF0A3)
STUBBED(Func_D93D733A19DD7454)
STUBBED(Func_DE995443BC2A8317)
STUBBED(Func_DF6E9528150C23FF)
STUBBED(Func_ECB4C6BA41FE3350)
STUBBED(Func_C4C328B7CF3B4171)
STUBBED(Func_1C43886B16EE5530)
STUBBED(Func_81037019ECCD0E01)
STUBBED(Func_BFB41C057478F0BF)
STUBBED(Func_E51D44DB8151238C)
STUBBED(Func_F916890425496553)

CALLED(sceGnmDebuggerGetAddressWatch, NotAvailable)
CALLED(sceGnmDebuggerHaltWavefront, NotAvailable)
CALLED(sceGnmDebuggerReadGds, NotAvailable)
CALLED(sceGnmDebuggerReadSqIndirectRegister, NotAvailable)
CALLED(sceGnmDebuggerResumeWavefront, NotAvailable)
CALLED(sceGnmDebuggerResumeWavefrontCreation, NotAvailable)
CALLED(sceGnmDebuggerSetAddressWatch, NotAvailable)
CALLED(sceGnmDebuggerWriteGds, NotAvailable)
CALLED(sceGnmDebuggerWriteSqIndirectRegister, NotAvailable)
CALLED(sceGnmFindResourcesPublic, NotAvailable)
CALLED(sceGnmGetOwnerName, NotAvailable)
CALLED(sceGnmGetPhysicalCounterFromVirtualized, NotAvailable)
CALLED(sceGnmGetResourceBaseAddressAndSizeInBytes, NotAvailable)
CALLED(sceGnmGetResourceName, NotAvailable)
CALLED(sceGnmGetResourceShaderGuid, NotAvailable)
CALLED(sceGnmGetResourceType, NotAvailable)
CALLED(sceGnmGetResourceUserData, NotAvailable)
CALLED(sceGnmQueryResourceRegistrationUserMemoryRequirements, NotAvailable)
CALLED(sceGnmRegisterGdsResource, NotAvailable)
CALLED(sceGnmRegisterOwner, NotAvailable)
CALLED(sceGnmRegisterResource, NotAvailable)
CALLED(sceGnmSdmaClose, NotAvailable)
CALLED(sceGnmSdmaConstFill, NotAvailable)
CALLED(sceGnmSdmaCopyLinear, NotAvailable)
CALLED(sceGnmSdmaCopyTiled, NotAvailable)
CALLED(sceGnmSdmaCopyWindow, NotAvailable)
CALLED(sceGnmSdmaFlush, NotAvailable)
CALLED(sceGnmSdmaGetMinCmdSize, NotAvailable)
CALLED(sceGnmSdmaOpen, NotAvailable)
CALLED(sceGnmSetResourceRegistrationUserMemory, NotAvailable)
CALLED(sceGnmSetResourceUserData, NotAvailable)
CALLED(sceGnmSetSpiEnableSqCounters, NotAvailable)
CALLED(sceGnmSetSpiEnableSqCountersForUnitInstance, NotAvailable)
CALLED(sceGnmSpmEndSpm, NotAvailable)
CALLED(sceGnmSpmInit, NotAvailable)
CALLED(sceGnmSpmInit2, NotAvailable)
CALLED(sceGnmSpmSetDelay, NotAvailable)
CALLED(sceGnmSpmSetMuxRam, NotAvailable)
CALLED(sceGnmSpmSetMuxRam2, NotAvailable)
CALLED(sceGnmSpmSetSelectCounter, NotAvailable)
CALLED(sceGnmSpmSetSpmSelects, NotAvailable)
CALLED(sceGnmSpmSetSpmSelects2, NotAvailable)
CALLED(sceGnmSpmStartSpm, NotAvailable)
CALLED(sceGnmSqttFini, NotAvailable)
CALLED(sceGnmSqttFinishTrace, NotAvailable)
CALLED(sceGnmSqttGetBcInfo, NotAvailable)
CALLED(sceGnmSqttGetGpuClocks, NotAvailable)
CALLED(sceGnmSqttGetHiWater, NotAvailable)
CALLED(sceGnmSqttGetStatus, NotAvailable)
CALLED(sceGnmSqttGetTraceCounter, NotAvailable)
CALLED(sceGnmSqttGetTraceWptr, NotAvailable)
CALLED(sceGnmSqttGetWrapCounts, NotAvailable)
CALLED(sceGnmSqttGetWrapCounts2, NotAvailable)
CALLED(sceGnmSqttGetWritebackLabels, NotAvailable)
CALLED(sceGnmSqttInit, NotAvailable)
CALLED(sceGnmSqttSelectMode, NotAvailable)
CALLED(sceGnmSqttSelectTarget, NotAvailable)
CALLED(sceGnmSqttSelectTokens, NotAvailable)
CALLED(sceGnmSqttSetCuPerfMask, NotAvailable)
CALLED(sceGnmSqttSetDceEventWrite, NotAvailable)
CALLED(sceGnmSqttSetHiWater, NotAvailable)
CALLED(sceGnmSqttSetTraceBuffer2, NotAvailable)
CALLED(sceGnmSqttSetTraceBuffers, NotAvailable)
CALLED(sceGnmSqttSetUserData, NotAvailable)
CALLED(sceGnmSqttSetUserdataTimer, NotAvailable)
CALLED(sceGnmSqttStartTrace, NotAvailable)
CALLED(sceGnmSqttStopTrace, NotAvailable)
CALLED(sceGnmSqttSwitchTraceBuffer, NotAvailable)
CALLED(sceGnmSqttSwitchTraceBuffer2, NotAvailable)
CALLED(sceGnmSqttWaitForEvent, NotAvailable)
CALLED(sceGnmUnregisterAllResourcesForOwner, NotAvailable)
CALLED(sceGnmUnregisterOwnerAndResources, NotAvailable)
CALLED(sceGnmUnregisterResource, NotAvailable)
CALLED(sceGnmDebugModuleReset, NotAvailable)
CALLED(sceGnmDebugReset, NotAvailable)
CALLED(sceGnmFindResources, NotAvailable)
CALLED(sceGnmGetResourceRegistrationBuffers, NotAvailable)
CALLED(sceGnmRegisterOwnerForSystem, NotAvailable)

CALLED(sceGnmDriverCaptureInProgress, 0)
CALLED(sceGnmDriverInternalVirtualQuery, 0)
CALLED(sceGnmDriverTraceInProgress, 0)
CALLED(sceGnmGetGpuBlockStatus, 0)
CALLED(sceGnmGetGpuInfoStatus, 0)
CALLED(sceGnmGetLastWaitedAddress, 0)
CALLED(sceGnmGetProtectionFaultTimeStamp, 0)
CALLED(sceGnmGetShaderProgramBaseAddress, 0)
CALLED(sceGnmGetShaderStatus, 0)
CALLED(sceGnmInsertThreadTraceMarker, 0)
CALLED(sceGnmIsUserPaEnabled, 0)
CALLED(sceGnmLogicalCuIndexToPhysicalCuIndex, 0)
CALLED(sceGnmPaDisableFlipCallbacks, 0)
CALLED(sceGnmPaEnableFlipCallbacks, 0)
CALLED(sceGnmPaHeartbeat, 0)
CALLED(sceGnmRaiseUserExceptionEvent, 0)
CALLED(sceGnmValidateGetVersion, 0)
CALLED(sceGnmValidateOnSubmitEnabled, 0)
CALLED(sceRazorIsLoaded, 0)

CALLED(sceGnmDriverInternalRetrieveGnmInterface, NoInterface)
CALLED(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger, NoInterface)
CALLED(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException, NoInterface)
CALLED(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes, NoInterface)
CALLED(sceGnmDriverInternalRetrieveGnmInterfaceForReplay, NoInterface)
CALLED(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration, NoInterface)
CALLED(sceGnmDriverInternalRetrieveGnmInterfaceForValidation, NoInterface)

CALLED(sceGnmDriverTriggerCapture, CaptureNotStarted)


CALLED(sceGnmGetDbgGcHandle, NoDebugHandle)

CALLED(sceGnmGetOffChipTessellationBufferSize, OffChipTessellationBufferBytes)

CALLED_VOID(sceGnmGpuPaDebugEnter)
CALLED_VOID(sceGnmGpuPaDebugLeave)
CALLED_VOID(sceGnmRegisterGnmLiveCallbackConfig)

CALLED(sceGnmValidateCommandBuffers, ValidationUnavailable)
CALLED(sceGnmValidateDisableDiagnostics, ValidationUnavailable)
CALLED(sceGnmValidateDisableDiagnostics2, ValidationUnavailable)
CALLED(sceGnmValidateDispatchCommandBuffers, ValidationUnavailable)
CALLED(sceGnmValidateDrawCommandBuffers, ValidationUnavailable)
CALLED(sceGnmValidateGetDiagnosticInfo, ValidationUnavailable)
CALLED(sceGnmValidateGetDiagnostics, ValidationUnavailable)
CALLED(sceGnmValidateResetState, ValidationUnavailable)
CALLED(sceGnmValidationRegisterMemoryCheckCallback, ValidationUnavailable)

CALLED(sceRazorCaptureCommandBuffersOnlyImmediate, CaptureUnavailable)
CALLED(sceRazorCaptureCommandBuffersOnlySinceLastFlip, CaptureUnavailable)
CALLED(sceRazorCaptureImmediate, CaptureUnavailable)
CALLED(sceRazorCaptureSinceLastFlip, CaptureUnavailable)

void sceGnmFlushGarlic() {
    // Written out by hand because none of the three macros fits: it has the STUBBED text, but at
    // trace level and without a result.
    LOG_TRACE("Lib.GnmDriver", "(STUBBED) called");
}

#undef STUBBED
#undef CALLED
#undef CALLED_VOID

// ---- The registration rows --------------------------------------------------------------------

constexpr const char* Module = "libSceGnmDriver";
// The second column of a table row, the library an entry is looked up in. It has the same text as
// Module, the third column, but is a constant of its own: the rows of the other groups replace
// this one and still keep Module.
constexpr const char* Driver = "libSceGnmDriver";
// Used by a single row, sceGnmDebugModuleReset. It differs from DebugReset only by the word
// Module, so take care not to swap the two.
constexpr const char* DebugModuleReset = "libSceGnmDebugModuleReset";
// Holds sceGnmDebugReset and one entry known only by its Func_ name.
constexpr const char* DebugReset = "libSceGnmDebugReset";
// Holds the two internal context-state functions, the block and its size. They belong together:
// the size a game gets from the one is the reservation it needs for the other, and both follow the
// SDK version that RegisterLib stores.
constexpr const char* DriverCompat = "libSceGnmDriverCompat";
// The group for resource registration. Its named entries return NotAvailable and its Func_ entries
// return 0, so a game that tests the named ones learns that there is no registration. The related
// sceGnmRegisterResource and sceGnmRegisterOwner are not in this group but under Driver.
constexpr const char* ResourceRegistration = "libSceGnmDriverResourceRegistration";
// Offers one function that Driver offers too: the row with identifier Fwvh++m9IQI appears under
// both libraries with the same address. Both rows are needed, since a game may import it from
// either.
constexpr const char* GetGpuCoreClockFrequency = "libSceGnmGetGpuCoreClockFrequency";
// Holds two Func_ entries that are also listed under Driver, with the same identifiers. An
// identifier alone therefore does not pick out one row of the table; the library has to be
// compared as well.
constexpr const char* WaitFreeSubmit = "libSceGnmWaitFreeSubmit";

// Lets functions of different signatures share one table. The parameter type is deduced from the
// function named in the row, so a name has to stand for exactly one function; an overloaded one
// fails to compile here.
template <typename Function>
const void* Entry(Function* function) {
    // The signature is lost at this point, and nothing later compares it with what the game
    // passes. The parameter lists in gnmdriver.h must therefore match the game's calls by
    // themselves. This cast is also not allowed in a constant expression, so the table is const
    // and not constexpr.
    return reinterpret_cast<const void*>(function);
}

} // namespace

// Returns the one forwarder of the process. The first call creates it, and C++ guarantees that
// this happens once even if several threads arrive together. It may be called before `liverpool`
// exists, since creating the forwarder does not touch it; only calls made through the result need
// the processor.
CommandProcessor& LiverpoolCalls() {
    // Never destroyed: the GPU side may still submit while the process exits.
    static auto* const calls = new LiverpoolForwarder();
    // A reference to the same object each time, so its address can be kept for the life of the
    // process, as RegisterLib does when it binds it.
    return *calls;
}

// Gives the table by itself, without starting anything, so it can be read without calling
// RegisterLib. It is a view of static storage: nothing has to be freed, and the span stays valid
// after the call.
std::span<const Kernel::KernelExport> GnmDriverExports() {
    // A row is the identifier the game imports, the library, the module and the host function's
    // address. For example, vbcR4Ken6AA in ResourceRegistration leads to sceGnmFindResources,
    // whose stub answers 0x8EEE00FF. The identifier and the function are paired only by standing
    // in the same row, so a mix-up compiles without complaint and sends the game to the wrong
    // function. Keep the two together when moving rows, and add a second row when a function
    // belongs to two libraries.
    static const Kernel::KernelExport exports[] = {
        {"b0xyllnVY-I", Driver, Module, Entry(sceGnmAddEqEvent)},
        {"b08AgtPlHPg", Driver, Module, Entry(sceGnmAreSubmitsAllowed)},
        {"ihxrbsoSKWc", Driver, Module, Entry(sceGnmBeginWorkload)},
        {"ffrNQOshows", Driver, Module, Entry(sceGnmComputeWaitOnAddress)},
        {"EJapNl2+pgU", Driver, Module, Entry(sceGnmComputeWaitSemaphore)},
        {"5udAm+6boVg", Driver, Module, Entry(sceGnmCreateWorkloadStream)},
        {"jwCEzr7uEP4", Driver, Module, Entry(sceGnmDebuggerGetAddressWatch)},
        {"PNf0G7gvFHQ", Driver, Module, Entry(sceGnmDebuggerHaltWavefront)},
        {"nO-tMnaxJiE", Driver, Module, Entry(sceGnmDebuggerReadGds)},
        {"t0HIQWnvK9E", Driver, Module, Entry(sceGnmDebuggerReadSqIndirectRegister)},
        {"HsLtF4jKe48", Driver, Module, Entry(sceGnmDebuggerResumeWavefront)},
        {"JRKSSV0YzwA", Driver, Module, Entry(sceGnmDebuggerResumeWavefrontCreation)},
        {"jpTMyYB8UBI", Driver, Module, Entry(sceGnmDebuggerSetAddressWatch)},
        {"MJG69Q7ti+s", Driver, Module, Entry(sceGnmDebuggerWriteGds)},
        {"PaFw9w6f808", Driver, Module, Entry(sceGnmDebuggerWriteSqIndirectRegister)},
        {"qpGITzPE+Zc", Driver, Module, Entry(sceGnmDebugHardwareStatus)},
        {"PVT+fuoS9gU", Driver, Module, Entry(sceGnmDeleteEqEvent)},
        {"UtObDRQiGbs", Driver, Module, Entry(sceGnmDestroyWorkloadStream)},
        {"bX5IbRvECXk", Driver, Module, Entry(sceGnmDingDong)},
        {"byXlqupd8cE", Driver, Module, Entry(sceGnmDingDongForWorkload)},
        {"HHo1BAljZO8", Driver, Module, Entry(sceGnmDisableMipStatsReport)},
        {"0BzLGljcwBo", Driver, Module, Entry(sceGnmDispatchDirect)},
        {"Z43vKp5k7r0", Driver, Module, Entry(sceGnmDispatchIndirect)},
        {"wED4ZXCFJT0", Driver, Module, Entry(sceGnmDispatchIndirectOnMec)},
        {"nF6bFRUBRAU", Driver, Module, Entry(sceGnmDispatchInitDefaultHardwareState)},
        {"HlTPoZ-oY7Y", Driver, Module, Entry(sceGnmDrawIndex)},
        {"GGsn7jMTxw4", Driver, Module, Entry(sceGnmDrawIndexAuto)},
        {"ED9-Fjr8Ta4", Driver, Module, Entry(sceGnmDrawIndexIndirect)},
        {"thbPcG7E7qk", Driver, Module, Entry(sceGnmDrawIndexIndirectCountMulti)},
        {"5q95ravnueg", Driver, Module, Entry(sceGnmDrawIndexIndirectMulti)},
        {"jHdPvIzlpKc", Driver, Module, Entry(sceGnmDrawIndexMultiInstanced)},
        {"oYM+YzfCm2Y", Driver, Module, Entry(sceGnmDrawIndexOffset)},
        {"4v+otIIdjqg", Driver, Module, Entry(sceGnmDrawIndirect)},
        {"cUCo8OvArrw", Driver, Module, Entry(sceGnmDrawIndirectCountMulti)},
        {"f5QQLp9rzGk", Driver, Module, Entry(sceGnmDrawIndirectMulti)},
        {"Idffwf3yh8s", Driver, Module, Entry(sceGnmDrawInitDefaultHardwareState)},
        {"QhnyReteJ1M", Driver, Module, Entry(sceGnmDrawInitDefaultHardwareState175)},
        {"0H2vBYbTLHI", Driver, Module, Entry(sceGnmDrawInitDefaultHardwareState200)},
        {"yb2cRhagD1I", Driver, Module, Entry(sceGnmDrawInitDefaultHardwareState350)},
        {"8lH54sfjfmU", Driver, Module, Entry(sceGnmDrawInitToDefaultContextState)},
        {"im2ZuItabu4", Driver, Module, Entry(sceGnmDrawInitToDefaultContextState400)},
        {"stDSYW2SBVM", Driver, Module, Entry(sceGnmDrawOpaqueAuto)},
        {"TLV4mswiZ4A", Driver, Module, Entry(sceGnmDriverCaptureInProgress)},
        {"ODEeJ1GfDtE", Driver, Module, Entry(sceGnmDriverInternalRetrieveGnmInterface)},
        {"4LSXsEKPTsE", Driver, Module,
         Entry(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger)},
        {"MpncRjHNYRE", Driver, Module,
         Entry(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException)},
        {"EwjWGcIOgeM", Driver, Module,
         Entry(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes)},
        {"3EXdrVC7WFk", Driver, Module, Entry(sceGnmDriverInternalRetrieveGnmInterfaceForReplay)},
        {"P9iKqxAGeck", Driver, Module,
         Entry(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration)},
        {"t-vIc5cTEzg", Driver, Module,
         Entry(sceGnmDriverInternalRetrieveGnmInterfaceForValidation)},
        {"BvvO8Up88Zc", Driver, Module, Entry(sceGnmDriverInternalVirtualQuery)},
        {"R6z1xM3pW-w", Driver, Module, Entry(sceGnmDriverTraceInProgress)},
        {"d88anrgNoKY", Driver, Module, Entry(sceGnmDriverTriggerCapture)},
        {"Fa3x75OOLRA", Driver, Module, Entry(sceGnmEndWorkload)},
        {"4Mv9OXypBG8", Driver, Module, Entry(sceGnmFindResourcesPublic)},
        {"iBt3Oe00Kvc", Driver, Module, Entry(sceGnmFlushGarlic)},
        {"GviyYfFQIkc", Driver, Module, Entry(sceGnmGetCoredumpAddress)},
        {"meiO-5ZCVIE", Driver, Module, Entry(sceGnmGetCoredumpMode)},
        {"O-7nHKgcNSQ", Driver, Module, Entry(sceGnmGetCoredumpProtectionFaultTimestamp)},
        {"bSJFzejYrJI", Driver, Module, Entry(sceGnmGetDbgGcHandle)},
        {"pd4C7da6sEg", Driver, Module, Entry(sceGnmGetDebugTimestamp)},
        {"UoYY0DWMC0U", Driver, Module, Entry(sceGnmGetEqEventType)},
        {"H7-fgvEutM0", Driver, Module, Entry(sceGnmGetEqTimeStamp)},
        {"oL4hGI1PMpw", Driver, Module, Entry(sceGnmGetGpuBlockStatus)},
        {"Fwvh++m9IQI", Driver, Module, Entry(sceGnmGetGpuCoreClockFrequency)},
        {"tZCSL5ulnB4", Driver, Module, Entry(sceGnmGetGpuInfoStatus)},
        {"iFirFzgYsvw", Driver, Module, Entry(sceGnmGetLastWaitedAddress)},
        {"KnldROUkWJY", Driver, Module, Entry(sceGnmGetNumTcaUnits)},
        {"FFVZcCu3zWU", Driver, Module, Entry(sceGnmGetOffChipTessellationBufferSize)},
        {"QJjPjlmPAL0", Driver, Module, Entry(sceGnmGetOwnerName)},
        {"dewXw5roLs0", Driver, Module, Entry(sceGnmGetPhysicalCounterFromVirtualized)},
        {"fzJdEihTFV4", Driver, Module, Entry(sceGnmGetProtectionFaultTimeStamp)},
        {"4PKnYXOhcx4", Driver, Module, Entry(sceGnmGetResourceBaseAddressAndSizeInBytes)},
        {"O0S96YnD04U", Driver, Module, Entry(sceGnmGetResourceName)},
        {"UBv7FkVfzcQ", Driver, Module, Entry(sceGnmGetResourceShaderGuid)},
        {"bdqdvIkLPIU", Driver, Module, Entry(sceGnmGetResourceType)},
        {"UoBuWAhKk7U", Driver, Module, Entry(sceGnmGetResourceUserData)},
        {"nEyFbYUloIM", Driver, Module, Entry(sceGnmGetShaderProgramBaseAddress)},
        {"k7iGTvDQPLQ", Driver, Module, Entry(sceGnmGetShaderStatus)},
        {"ln33zjBrfjk", Driver, Module, Entry(sceGnmGetTheTessellationFactorRingBufferBaseAddress)},
        {"QLdG7G-PBZo", Driver, Module, Entry(sceGnmGpuPaDebugEnter)},
        {"tVEdZe3wlbY", Driver, Module, Entry(sceGnmGpuPaDebugLeave)},
        {"NfvOrNzy6sk", Driver, Module, Entry(sceGnmInsertDingDongMarker)},
        {"7qZVNgEu+SY", Driver, Module, Entry(sceGnmInsertPopMarker)},
        {"aPIZJTXC+cU", Driver, Module, Entry(sceGnmInsertPushColorMarker)},
        {"W1Etj-jlW7Y", Driver, Module, Entry(sceGnmInsertPushMarker)},
        {"aj3L-iaFmyk", Driver, Module, Entry(sceGnmInsertSetColorMarker)},
        {"jiItzS6+22g", Driver, Module, Entry(sceGnmInsertSetMarker)},
        {"URDgJcXhQOs", Driver, Module, Entry(sceGnmInsertThreadTraceMarker)},
        {"1qXLHIpROPE", Driver, Module, Entry(sceGnmInsertWaitFlipDone)},
        {"HRyNHoAjb6E", Driver, Module, Entry(sceGnmIsCoredumpValid)},
        {"jg33rEKLfVs", Driver, Module, Entry(sceGnmIsUserPaEnabled)},
        {"26PM5Mzl8zc", Driver, Module, Entry(sceGnmLogicalCuIndexToPhysicalCuIndex)},
        {"RU74kek-N0c", Driver, Module, Entry(sceGnmLogicalCuMaskToPhysicalCuMask)},
        {"Kl0Z3LH07QI", Driver, Module, Entry(sceGnmLogicalTcaUnitToPhysical)},
        {"29oKvKXzEZo", Driver, Module, Entry(sceGnmMapComputeQueue)},
        {"A+uGq+3KFtQ", Driver, Module, Entry(sceGnmMapComputeQueueWithPriority)},
        {"+N+wrSYBLIw", Driver, Module, Entry(sceGnmPaDisableFlipCallbacks)},
        {"8WDA9RiXLaw", Driver, Module, Entry(sceGnmPaEnableFlipCallbacks)},
        {"tNuT48mApTc", Driver, Module, Entry(sceGnmPaHeartbeat)},
        {"6IMbpR7nTzA", Driver, Module,
         Entry(sceGnmQueryResourceRegistrationUserMemoryRequirements)},
        {"+rJnw2e9O+0", Driver, Module, Entry(sceGnmRaiseUserExceptionEvent)},
        {"9Mv61HaMhfA", Driver, Module, Entry(sceGnmRegisterGdsResource)},
        {"t7-VbMosbR4", Driver, Module, Entry(sceGnmRegisterGnmLiveCallbackConfig)},
        {"ZFqKFl23aMc", Driver, Module, Entry(sceGnmRegisterOwner)},
        {"nvEwfYAImTs", Driver, Module, Entry(sceGnmRegisterResource)},
        {"gObODli-OH8", Driver, Module, Entry(sceGnmRequestFlipAndSubmitDone)},
        {"6YRHhh5mHCs", Driver, Module, Entry(sceGnmRequestFlipAndSubmitDoneForWorkload)},
        {"f85orjx7qts", Driver, Module, Entry(sceGnmRequestMipStatsReportAndReset)},
        {"MYRtYhojKdA", Driver, Module, Entry(sceGnmResetVgtControl)},
        {"hS0MKPRdNr0", Driver, Module, Entry(sceGnmSdmaClose)},
        {"31G6PB2oRYQ", Driver, Module, Entry(sceGnmSdmaConstFill)},
        {"Lg2isla2XeQ", Driver, Module, Entry(sceGnmSdmaCopyLinear)},
        {"-Se2FY+UTsI", Driver, Module, Entry(sceGnmSdmaCopyTiled)},
        {"OlFgKnBsALE", Driver, Module, Entry(sceGnmSdmaCopyWindow)},
        {"LQQN0SwQv8c", Driver, Module, Entry(sceGnmSdmaFlush)},
        {"suUlSjWr7CE", Driver, Module, Entry(sceGnmSdmaGetMinCmdSize)},
        {"5AtqyMgO7fM", Driver, Module, Entry(sceGnmSdmaOpen)},
        {"KXltnCwEJHQ", Driver, Module, Entry(sceGnmSetCsShader)},
        {"Kx-h-nWQJ8A", Driver, Module, Entry(sceGnmSetCsShaderWithModifier)},
        {"X9Omw9dwv5M", Driver, Module, Entry(sceGnmSetEmbeddedPsShader)},
        {"+AFvOEXrKJk", Driver, Module, Entry(sceGnmSetEmbeddedVsShader)},
        {"FUHG8sQ3R58", Driver, Module, Entry(sceGnmSetEsShader)},
        {"jtkqXpAOY6w", Driver, Module, Entry(sceGnmSetGsRingSizes)},
        {"UJwNuMBcUAk", Driver, Module, Entry(sceGnmSetGsShader)},
        {"VJNjFtqiF5w", Driver, Module, Entry(sceGnmSetHsShader)},
        {"vckdzbQ46SI", Driver, Module, Entry(sceGnmSetLsShader)},
        {"bQVd5YzCal0", Driver, Module, Entry(sceGnmSetPsShader)},
        {"5uFKckiJYRM", Driver, Module, Entry(sceGnmSetPsShader350)},
        {"q-qhDxP67Hg", Driver, Module, Entry(sceGnmSetResourceRegistrationUserMemory)},
        {"K3BKBBYKUSE", Driver, Module, Entry(sceGnmSetResourceUserData)},
        {"0O3xxFaiObw", Driver, Module, Entry(sceGnmSetSpiEnableSqCounters)},
        {"lN7Gk-p9u78", Driver, Module, Entry(sceGnmSetSpiEnableSqCountersForUnitInstance)},
        {"+xuDhxlWRPg", Driver, Module, Entry(sceGnmSetupMipStatsReport)},
        {"cFCp0NX8wf0", Driver, Module, Entry(sceGnmSetVgtControl)},
        {"gAhCn6UiU4Y", Driver, Module, Entry(sceGnmSetVsShader)},
        {"y+iI2lkX+qI", Driver, Module, Entry(sceGnmSetWaveLimitMultiplier)},
        {"XiyzNZ9J4nQ", Driver, Module, Entry(sceGnmSetWaveLimitMultipliers)},
        {"kkn+iy-mhyg", Driver, Module, Entry(sceGnmSpmEndSpm)},
        {"aqhuK2Mj4X4", Driver, Module, Entry(sceGnmSpmInit)},
        {"KHpZ9hJo1c0", Driver, Module, Entry(sceGnmSpmInit2)},
        {"QEsMC+M3yjE", Driver, Module, Entry(sceGnmSpmSetDelay)},
        {"hljMAxTLNF0", Driver, Module, Entry(sceGnmSpmSetMuxRam)},
        {"bioGsp74SLM", Driver, Module, Entry(sceGnmSpmSetMuxRam2)},
        {"cMWWYeqQQlM", Driver, Module, Entry(sceGnmSpmSetSelectCounter)},
        {"-zJi8Vb4Du4", Driver, Module, Entry(sceGnmSpmSetSpmSelects)},
        {"xTsOqp-1bE4", Driver, Module, Entry(sceGnmSpmSetSpmSelects2)},
        {"AmmYLcJGTl0", Driver, Module, Entry(sceGnmSpmStartSpm)},
        {"UHDiSFDxNao", Driver, Module, Entry(sceGnmSqttFini)},
        {"a3tLC56vwug", Driver, Module, Entry(sceGnmSqttFinishTrace)},
        {"L-owl1dSKKg", Driver, Module, Entry(sceGnmSqttGetBcInfo)},
        {"LQtzqghKQm4", Driver, Module, Entry(sceGnmSqttGetGpuClocks)},
        {"wYN5mmv6Ya8", Driver, Module, Entry(sceGnmSqttGetHiWater)},
        {"9X4SkENMS0M", Driver, Module, Entry(sceGnmSqttGetStatus)},
        {"lbMccQM2iqc", Driver, Module, Entry(sceGnmSqttGetTraceCounter)},
        {"DYAC6JUeZvM", Driver, Module, Entry(sceGnmSqttGetTraceWptr)},
        {"pS2tjBxzJr4", Driver, Module, Entry(sceGnmSqttGetWrapCounts)},
        {"rXV8az6X+fM", Driver, Module, Entry(sceGnmSqttGetWrapCounts2)},
        {"ARS+TNLopyk", Driver, Module, Entry(sceGnmSqttGetWritebackLabels)},
        {"X6yCBYPP7HA", Driver, Module, Entry(sceGnmSqttInit)},
        {"2IJhUyK8moE", Driver, Module, Entry(sceGnmSqttSelectMode)},
        {"QA5h6Gh3r60", Driver, Module, Entry(sceGnmSqttSelectTarget)},
        {"F5XJY1XHa3Y", Driver, Module, Entry(sceGnmSqttSelectTokens)},
        {"wJtaTpNZfH4", Driver, Module, Entry(sceGnmSqttSetCuPerfMask)},
        {"kY4dsQh+SH4", Driver, Module, Entry(sceGnmSqttSetDceEventWrite)},
        {"7XRH1CIfNpI", Driver, Module, Entry(sceGnmSqttSetHiWater)},
        {"05YzC2r3hHo", Driver, Module, Entry(sceGnmSqttSetTraceBuffer2)},
        {"ASUric-2EnI", Driver, Module, Entry(sceGnmSqttSetTraceBuffers)},
        {"gPxYzPp2wlo", Driver, Module, Entry(sceGnmSqttSetUserData)},
        {"d-YcZX7SIQA", Driver, Module, Entry(sceGnmSqttSetUserdataTimer)},
        {"ru8cb4he6O8", Driver, Module, Entry(sceGnmSqttStartTrace)},
        {"gVuGo1nBnG8", Driver, Module, Entry(sceGnmSqttStopTrace)},
        {"OpyolX6RwS0", Driver, Module, Entry(sceGnmSqttSwitchTraceBuffer)},
        {"dl5u5eGBgNk", Driver, Module, Entry(sceGnmSqttSwitchTraceBuffer2)},
        {"QLzOwOF0t+A", Driver, Module, Entry(sceGnmSqttWaitForEvent)},
        {"xbxNatawohc", Driver, Module, Entry(sceGnmSubmitAndFlipCommandBuffers)},
        {"Ga6r7H6Y0RI", Driver, Module, Entry(sceGnmSubmitAndFlipCommandBuffersForWorkload)},
        {"zwY0YV91TTI", Driver, Module, Entry(sceGnmSubmitCommandBuffers)},
        {"jRcI8VcgTz4", Driver, Module, Entry(sceGnmSubmitCommandBuffersForWorkload)},
        {"yvZ73uQUqrk", Driver, Module, Entry(sceGnmSubmitDone)},
        {"ArSg-TGinhk", Driver, Module, Entry(sceGnmUnmapComputeQueue)},
        {"yhFCnaz5daw", Driver, Module, Entry(sceGnmUnregisterAllResourcesForOwner)},
        {"fhKwCVVj9nk", Driver, Module, Entry(sceGnmUnregisterOwnerAndResources)},
        {"k8EXkhIP+lM", Driver, Module, Entry(sceGnmUnregisterResource)},
        {"nLM2i2+65hA", Driver, Module, Entry(sceGnmUpdateGsShader)},
        {"GNlx+y7xPdE", Driver, Module, Entry(sceGnmUpdateHsShader)},
        {"4MgRw-bVNQU", Driver, Module, Entry(sceGnmUpdatePsShader)},
        {"mLVL7N7BVBg", Driver, Module, Entry(sceGnmUpdatePsShader350)},
        {"V31V01UiScY", Driver, Module, Entry(sceGnmUpdateVsShader)},
        {"iCO804ZgzdA", Driver, Module, Entry(sceGnmValidateCommandBuffers)},
        {"SXw4dZEkgpA", Driver, Module, Entry(sceGnmValidateDisableDiagnostics)},
        {"BgM3t3LvcNk", Driver, Module, Entry(sceGnmValidateDisableDiagnostics2)},
        {"qGP74T5OWJc", Driver, Module, Entry(sceGnmValidateDispatchCommandBuffers)},
        {"hsZPf1lON7E", Driver, Module, Entry(sceGnmValidateDrawCommandBuffers)},
        {"RX7XCNSaL6I", Driver, Module, Entry(sceGnmValidateGetDiagnosticInfo)},
        {"5SHGNwLXBV4", Driver, Module, Entry(sceGnmValidateGetDiagnostics)},
        {"HzMN7ANqYEc", Driver, Module, Entry(sceGnmValidateGetVersion)},
        {"rTIV11nMQuM", Driver, Module, Entry(sceGnmValidateOnSubmitEnabled)},
        {"MBMa6EFu4Ko", Driver, Module, Entry(sceGnmValidateResetState)},
        {"Q7t4VEYLafI", Driver, Module, Entry(sceGnmValidationRegisterMemoryCheckCallback)},
        {"xeTLfxVIQO4", Driver, Module, Entry(sceRazorCaptureCommandBuffersOnlyImmediate)},
        {"9thMn+uB1is", Driver, Module, Entry(sceRazorCaptureCommandBuffersOnlySinceLastFlip)},
        {"u9YKpRRHe-M", Driver, Module, Entry(sceRazorCaptureImmediate)},
        {"4UFagYlfuAM", Driver, Module, Entry(sceRazorCaptureSinceLastFlip)},
        {"f33OrruQYbM", Driver, Module, Entry(sceRazorIsLoaded)},
        {"Bj0GWi1jWcM", Driver, Module, Entry(Func_063D065A2D6359C3)},
        {"DKusr7JYQp0", Driver, Module, Entry(Func_0CABACAFB258429D)},
        {"FQzzNvwumaM", Driver, Module, Entry(Func_150CF336FC2E99A3)},
        {"F8pof57lLUk", Driver, Module, Entry(Func_17CA687F9EE52D49)},
        {"GHC4n3Wca0U", Driver, Module, Entry(Func_1870B89F759C6B45)},
        {"JvkCnvaKlV4", Driver, Module, Entry(Func_26F9029EF68A955E)},
        {"MB49u6sJLbA", Driver, Module, Entry(Func_301E3DBBAB092DB0)},
        {"MLr+Fyrxf+8", Driver, Module, Entry(Func_30BAFE172AF17FEF)},
        {"Pmo+ggPZUxc", Driver, Module, Entry(Func_3E6A3E8203D95317)},
        {"QP7vDGU0xDQ", Driver, Module, Entry(Func_40FEEF0C6534C434)},
        {"QWuQed5Mus4", Driver, Module, Entry(Func_416B9079DE4CBACE)},
        {"R3TYO7Tdv5o", Driver, Module, Entry(Func_4774D83BB4DDBF9A)},
        {"UGePHM7rmgA", Driver, Module, Entry(Func_50678F1CCEEB9A00)},
        {"VKLsX6TGJBM", Driver, Module, Entry(Func_54A2EC5FA4C62413)},
        {"WpxSyDE4rms", Driver, Module, Entry(Func_5A9C52C83138AE6B)},
        {"XSIZOjHqEUI", Driver, Module, Entry(Func_5D22193A31EA1142)},
        {"clo23rtglI0", Driver, Module, Entry(Func_725A36DEBB60948D)},
        {"gCGlAvphubs", Driver, Module, Entry(Func_8021A502FA61B9BB)},
        {"nQAv4PpA8OY", Driver, Module, Entry(Func_9D002FE0FA40F0E6)},
        {"nSl-NqcCi3E", Driver, Module, Entry(Func_9D297F36A7028B71)},
        {"otfsenvPebM", Driver, Module, Entry(Func_A2D7EC7A7BCF79B3)},
        {"qhKjy4mQhUo", Driver, Module, Entry(Func_AA12A3CB8990854A)},
        {"rcjdwAUCC8Y", Driver, Module, Entry(Func_ADC8DDC005020BC6)},
        {"sKhoi2ectC0", Driver, Module, Entry(Func_B0A8688B679CB42D)},
        {"tIkCC1FXpf8", Driver, Module, Entry(Func_B489020B5157A5FF)},
        {"ut57TBmRQN0", Driver, Module, Entry(Func_BADE7B4C199140DD)},
        {"0VEbnc-7Pdk", Driver, Module, Entry(Func_D1511B9DCFFB3DD9)},
        {"1TRGZJsC5Y4", Driver, Module, Entry(Func_D53446649B02E58E)},
        {"2Lbo4o4e8KM", Driver, Module, Entry(Func_D8B6E8E28E1EF0A3)},
        {"2T1zOhnddFQ", Driver, Module, Entry(Func_D93D733A19DD7454)},
        {"3plUQ7wqgxc", Driver, Module, Entry(Func_DE995443BC2A8317)},
        {"326VKBUMI-8", Driver, Module, Entry(Func_DF6E9528150C23FF)},
        {"7LTGukH+M1A", Driver, Module, Entry(Func_ECB4C6BA41FE3350)},
        {"dqPBvjFVpTA", DebugModuleReset, Module, Entry(sceGnmDebugModuleReset)},
        {"RNPAItiMLIg", DebugReset, Module, Entry(sceGnmDebugReset)},
        {"xMMot887QXE", DebugReset, Module, Entry(Func_C4C328B7CF3B4171)},
        {"pF1HQjbmQJ0", DriverCompat, Module,
         Entry(sceGnmDrawInitToDefaultContextStateInternalCommand)},
        {"jajhf-Gi3AI", DriverCompat, Module,
         Entry(sceGnmDrawInitToDefaultContextStateInternalSize)},
        {"vbcR4Ken6AA", ResourceRegistration, Module, Entry(sceGnmFindResources)},
        {"eLQbNsKeTkU", ResourceRegistration, Module, Entry(sceGnmGetResourceRegistrationBuffers)},
        {"j6mSQs3UgaY", ResourceRegistration, Module, Entry(sceGnmRegisterOwnerForSystem)},
        {"HEOIaxbuVTA", ResourceRegistration, Module, Entry(Func_1C43886B16EE5530)},
        {"gQNwGezNDgE", ResourceRegistration, Module, Entry(Func_81037019ECCD0E01)},
        {"v7QcBXR48L8", ResourceRegistration, Module, Entry(Func_BFB41C057478F0BF)},
        {"5R1E24FRI4w", ResourceRegistration, Module, Entry(Func_E51D44DB8151238C)},
        {"+RaJBCVJZVM", ResourceRegistration, Module, Entry(Func_F916890425496553)},
        {"Fwvh++m9IQI", GetGpuCoreClockFrequency, Module, Entry(sceGnmGetGpuCoreClockFrequency)},
        {"R3TYO7Tdv5o", WaitFreeSubmit, Module, Entry(Func_4774D83BB4DDBF9A)},
        {"ut57TBmRQN0", WaitFreeSubmit, Module, Entry(Func_BADE7B4C199140DD)},
    };
    // The array converts to a span whose length comes from the array's type, so a row added above
    // is counted without a number to update here. The static storage is essential: a span over an
    // ordinary local array would dangle on return.
    return exports;
}

// The order of the steps matters. The processor comes before its binding and before the presenter,
// which is given a pointer to it; the SDK version, the copy space and the idle handler are settled
// before the exports go in, because from then on the game's imports can be resolved and its calls
// rely on all of them.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    LOG_INFO("Lib.GnmDriver", "Initializing presenter");
    // The global owns the processor, while the presenter created below gets only a raw pointer
    // through get(). The processor must therefore not be replaced while that presenter is in use,
    // and this assignment would do exactly that on a second call: the old object would be
    // destroyed. This is why the function runs once.
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    // Follows the creation of `liverpool`, because from here on the library can reach the
    // forwarder, and each of its methods dereferences that global. Binding the forwarder and not
    // Liverpool itself keeps the rest of the library on the CommandProcessor interface.
    BindCommandProcessor(&LiverpoolCalls());
    // The presenter builds the draw side, whose rasterizer the command processor then runs its
    // work through; without a window a stand-in takes the frames.
    presenter = g_window != nullptr ? VideoCore::CreatePresenter(*g_window, liverpool.get())
                                    : VideoCore::CreateStandinPresenter();

    // Signed because the kernel call writes its answer through a pointer to this type; it becomes
    // unsigned only when stored below.
    s32 version = 0;
    // A result of 0 means the call succeeded. A failure is not fatal here: it is remembered in
    // `known`, and start-up goes on with an unknown version.
    const bool known = Kernel::sceKernelGetCompiledSdkVersion(&version) == 0;
    // On failure 0 is stored outright, so nothing depends on what the call may have left in
    // `version`. Zero is a usable answer: DefaultHardwareState picks InitSequence up to 0x1FFFFFF,
    // and so for 0 as well. A game with version 0x2500000 lies between 0x2000000 and 0x3FFFFFF and
    // gets InitSequence200. The value has to be in place before the first submission, which
    // chooses its default state by it.
    sdk_version = known ? static_cast<u32>(version) : 0;
    // Only needed when submitted command buffers are to be copied. The setting is read once here,
    // so switching it on later would not reserve the space.
    if (EmulatorSettingsImpl::IsCopyGpuBuffers()) {
        // Done while the game cannot submit yet, so the space is there before the first command
        // buffer arrives.
        liverpool->ReserveCopyBufferSpace();
    }
    // Ties the end of GPU work to the submission gate: after sceGnmSubmitDone, further submissions
    // may be waiting for this interrupt, and without the handler nothing here would release them.
    // The null last argument is the owner key. The event-queue handlers in gpu_events.cpp use
    // their queue handle as key, which is never 0, so adding or removing those cannot disturb this
    // registration even on the same interrupt id.
    Common::Singleton<Platform::IrqController>::Instance()->Register(
        Platform::InterruptId::GpuIdle, ResetSubmissionLock, nullptr);
    // The last step on purpose: it makes the functions visible to the game's imports, so whatever
    // they rely on has to be set up above this line. New start-up work belongs before it.
    Kernel::RegisterExports(sym, GnmDriverExports());
}

} // namespace Libraries::GnmDriver
