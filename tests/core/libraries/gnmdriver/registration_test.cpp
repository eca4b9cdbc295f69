// Registration of the graphics-driver library: the 254 rows in order with what each is bound to,
// the three functions registered twice, and every unimplemented entry's log line and result.
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel.h"
#include "core/loader/symbols_resolver.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"
#include "tests/core/libraries/gnmdriver/submit_test_support.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

// A row's function: one of the library's own, or an entry that logs `text` at `level` and returns
// `result` (nothing when empty).
struct Binding {
    // Null marks an unimplemented entry, and the tests branch on that: a bound row is checked by
    // comparing addresses, a null one by calling the registered function and checking its log line
    // and result. The expected address of an unimplemented entry is therefore never stated in this
    // table.
    const void* function;
    // Expected level as it appears between angle brackets in the log line, for example "Trace" for
    // "<Trace>". It is read only when `function` is null, so bound rows leave it null.
    const char* level;
    // The part of the log line after the entry's name and the colon. Like `level`, it is compared
    // only for unimplemented entries.
    const char* text;
    // Empty and 0 mean different things here. Empty says the entry returns nothing, so it is
    // called through a void signature and no value is compared, while 0 says the entry must return
    // zero.
    std::optional<u32> result;
};

// The parameter type is deduced from the function passed in, so functions with different
// signatures can share one table. Each needs a single declaration under its name, because an
// overloaded name would leave `Function` undeducible.
template <typename Function>
Binding Bound(Function* function) {
    // The signature is dropped by the cast, leaving only an address for comparison. The null level
    // and text and the empty result are never read for such a row, because every use of them first
    // finds `function` null.
    return {reinterpret_cast<const void*>(function), nullptr, nullptr, {}};
}

// The one binding here that expects the "Error" level. It covers every row named `Func_` as well
// as a number of named entries, and all of them return 0 after logging.
const Binding StubbedError{nullptr, "Error", "(STUBBED) called", 0};
// Same text as `StubbedError` but at "Trace" and with no return value. Only the
// `sceGnmFlushGarlic` row uses it.
const Binding StubbedTraceVoid{nullptr, "Trace", "(STUBBED) called", {}};
// Returns 0 like `StubbedError`, yet the two are not interchangeable: level and text both differ,
// so swapping them in a row fails the comparison of the whole log line.
const Binding CalledZero{nullptr, "Trace", "called", 0};
// For the three rows that log a plain call and return nothing: entering and leaving the Pa debug
// state, and registering the live callback configuration.
const Binding CalledVoid{nullptr, "Trace", "called", {}};
// Shared by the debugger, Sdma, Spm and Sqtt rows and by the named resource registration entries.
// The value has its top bit set, so it has to be held and compared as an unsigned 32-bit number to
// match the literal.
const Binding CalledNotAvailable{nullptr, "Trace", "called", 0x8EEE00FF};
// Expected from the seven entries whose names begin with
// `sceGnmDriverInternalRetrieveGnmInterface`. Only the top bit of the value is set.
const Binding CalledNoInterface{nullptr, "Trace", "called", 0x80000000};
// Used by most of the validation rows but not all of them: `sceGnmValidateGetVersion` and
// `sceGnmValidateOnSubmitEnabled` are expected to return 0 and use `CalledZero`.
const Binding CalledValidation{nullptr, "Trace", "called", 0x80D13FFF};
// Returned by the four `sceRazorCapture` entries. `sceRazorIsLoaded` stands next to them in the
// table but returns 0.
const Binding CalledCaptureUnavailable{nullptr, "Trace", "called", 0x80D1500F};
// Differs from `CalledCaptureUnavailable` only in its last digits, 5001 against 500F, and belongs
// to `sceGnmDriverTriggerCapture` alone.
const Binding CalledCaptureNotStarted{nullptr, "Trace", "called", 0x80D15001};
// All 32 bits are set, which is the pattern of -1 in a signed integer of the same width. The
// comparison is made on unsigned values, so it is written out in hexadecimal.
const Binding CalledNoHandle{nullptr, "Trace", "called", 0xFFFFFFFF};
// A plain value, not an error code: 0x800000 is 8388608, or 8 x 1024 x 1024. It is the result
// expected from `sceGnmGetOffChipTessellationBufferSize`.
const Binding CalledTessellationBuffer{nullptr, "Trace", "called", 0x800000};

// One expected export. A row is matched to the registered one by its position, not by a key, since
// three identifiers occur twice under different libraries.
struct Row {
    // Eleven characters that encode 64 bits. For rows named `Func_` the digits of the name must
    // spell the same 64 bits, which `NidDigits` works out.
    const char* nid;
    // The library the entry is exported from, which varies between rows. The module is not stored
    // because it is the same for the whole table, even for rows of `libSceGnmDebugReset` and the
    // other smaller libraries.
    const char* library;
    // Labels failures and supplies the name expected in the log line of an unimplemented entry.
    // The prefix `Func_` also switches on the check of the identifier's digits, and repeated names
    // are how the last test recognises an entry it has already called.
    const char* name;
    // Held by value, so rows that name the same shared binding each carry their own copy of it.
    Binding binding;
};

// The expected table, in registration order. Positions are part of the contract: the tests refer
// to rows 65, 217, 231, 252, 253 and 254 by number and also state the totals 254, 251 and 184.
// Adding, removing or moving a row means going through those numbers as well as the table.
const std::vector<Row>& Golden() {
    // Being local and static, the table is built once, on the first call, and reused by every
    // test. The shared bindings it copies are defined above it at namespace scope, and it is first
    // asked for from inside a test.
    static const std::vector<Row> rows = {
        {"b0xyllnVY-I", "libSceGnmDriver", "sceGnmAddEqEvent", Bound(sceGnmAddEqEvent)},
        {"b08AgtPlHPg", "libSceGnmDriver", "sceGnmAreSubmitsAllowed",
         Bound(sceGnmAreSubmitsAllowed)},
        {"ihxrbsoSKWc", "libSceGnmDriver", "sceGnmBeginWorkload", Bound(sceGnmBeginWorkload)},
        {"ffrNQOshows", "libSceGnmDriver", "sceGnmComputeWaitOnAddress",
         Bound(sceGnmComputeWaitOnAddress)},
        {"EJapNl2+pgU", "libSceGnmDriver", "sceGnmComputeWaitSemaphore", StubbedError},
        {"5udAm+6boVg", "libSceGnmDriver", "sceGnmCreateWorkloadStream",
         Bound(sceGnmCreateWorkloadStream)},
        {"jwCEzr7uEP4", "libSceGnmDriver", "sceGnmDebuggerGetAddressWatch", CalledNotAvailable},
        {"PNf0G7gvFHQ", "libSceGnmDriver", "sceGnmDebuggerHaltWavefront", CalledNotAvailable},
        {"nO-tMnaxJiE", "libSceGnmDriver", "sceGnmDebuggerReadGds", CalledNotAvailable},
        {"t0HIQWnvK9E", "libSceGnmDriver", "sceGnmDebuggerReadSqIndirectRegister",
         CalledNotAvailable},
        {"HsLtF4jKe48", "libSceGnmDriver", "sceGnmDebuggerResumeWavefront", CalledNotAvailable},
        {"JRKSSV0YzwA", "libSceGnmDriver", "sceGnmDebuggerResumeWavefrontCreation",
         CalledNotAvailable},
        {"jpTMyYB8UBI", "libSceGnmDriver", "sceGnmDebuggerSetAddressWatch", CalledNotAvailable},
        {"MJG69Q7ti+s", "libSceGnmDriver", "sceGnmDebuggerWriteGds", CalledNotAvailable},
        {"PaFw9w6f808", "libSceGnmDriver", "sceGnmDebuggerWriteSqIndirectRegister",
         CalledNotAvailable},
        {"qpGITzPE+Zc", "libSceGnmDriver", "sceGnmDebugHardwareStatus", StubbedError},
        {"PVT+fuoS9gU", "libSceGnmDriver", "sceGnmDeleteEqEvent", Bound(sceGnmDeleteEqEvent)},
        {"UtObDRQiGbs", "libSceGnmDriver", "sceGnmDestroyWorkloadStream", StubbedError},
        {"bX5IbRvECXk", "libSceGnmDriver", "sceGnmDingDong", Bound(sceGnmDingDong)},
        {"byXlqupd8cE", "libSceGnmDriver", "sceGnmDingDongForWorkload",
         Bound(sceGnmDingDongForWorkload)},
        {"HHo1BAljZO8", "libSceGnmDriver", "sceGnmDisableMipStatsReport", StubbedError},
        {"0BzLGljcwBo", "libSceGnmDriver", "sceGnmDispatchDirect", Bound(sceGnmDispatchDirect)},
        {"Z43vKp5k7r0", "libSceGnmDriver", "sceGnmDispatchIndirect", Bound(sceGnmDispatchIndirect)},
        {"wED4ZXCFJT0", "libSceGnmDriver", "sceGnmDispatchIndirectOnMec",
         Bound(sceGnmDispatchIndirectOnMec)},
        {"nF6bFRUBRAU", "libSceGnmDriver", "sceGnmDispatchInitDefaultHardwareState",
         Bound(sceGnmDispatchInitDefaultHardwareState)},
        {"HlTPoZ-oY7Y", "libSceGnmDriver", "sceGnmDrawIndex", Bound(sceGnmDrawIndex)},
        {"GGsn7jMTxw4", "libSceGnmDriver", "sceGnmDrawIndexAuto", Bound(sceGnmDrawIndexAuto)},
        {"ED9-Fjr8Ta4", "libSceGnmDriver", "sceGnmDrawIndexIndirect",
         Bound(sceGnmDrawIndexIndirect)},
        {"thbPcG7E7qk", "libSceGnmDriver", "sceGnmDrawIndexIndirectCountMulti",
         Bound(sceGnmDrawIndexIndirectCountMulti)},
        {"5q95ravnueg", "libSceGnmDriver", "sceGnmDrawIndexIndirectMulti",
         Bound(sceGnmDrawIndexIndirectMulti)},
        {"jHdPvIzlpKc", "libSceGnmDriver", "sceGnmDrawIndexMultiInstanced",
         Bound(sceGnmDrawIndexMultiInstanced)},
        {"oYM+YzfCm2Y", "libSceGnmDriver", "sceGnmDrawIndexOffset", Bound(sceGnmDrawIndexOffset)},
        {"4v+otIIdjqg", "libSceGnmDriver", "sceGnmDrawIndirect", Bound(sceGnmDrawIndirect)},
        {"cUCo8OvArrw", "libSceGnmDriver", "sceGnmDrawIndirectCountMulti",
         Bound(sceGnmDrawIndirectCountMulti)},
        {"f5QQLp9rzGk", "libSceGnmDriver", "sceGnmDrawIndirectMulti",
         Bound(sceGnmDrawIndirectMulti)},
        {"Idffwf3yh8s", "libSceGnmDriver", "sceGnmDrawInitDefaultHardwareState",
         Bound(sceGnmDrawInitDefaultHardwareState)},
        {"QhnyReteJ1M", "libSceGnmDriver", "sceGnmDrawInitDefaultHardwareState175",
         Bound(sceGnmDrawInitDefaultHardwareState175)},
        {"0H2vBYbTLHI", "libSceGnmDriver", "sceGnmDrawInitDefaultHardwareState200",
         Bound(sceGnmDrawInitDefaultHardwareState200)},
        {"yb2cRhagD1I", "libSceGnmDriver", "sceGnmDrawInitDefaultHardwareState350",
         Bound(sceGnmDrawInitDefaultHardwareState350)},
        {"8lH54sfjfmU", "libSceGnmDriver", "sceGnmDrawInitToDefaultContextState",
         Bound(sceGnmDrawInitToDefaultContextState)},
        {"im2ZuItabu4", "libSceGnmDriver", "sceGnmDrawInitToDefaultContextState400",
         Bound(sceGnmDrawInitToDefaultContextState400)},
        {"stDSYW2SBVM", "libSceGnmDriver", "sceGnmDrawOpaqueAuto", StubbedError},
        {"TLV4mswiZ4A", "libSceGnmDriver", "sceGnmDriverCaptureInProgress", CalledZero},
        {"ODEeJ1GfDtE", "libSceGnmDriver", "sceGnmDriverInternalRetrieveGnmInterface",
         CalledNoInterface},
        {"4LSXsEKPTsE", "libSceGnmDriver", "sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger",
         CalledNoInterface},
        {"MpncRjHNYRE", "libSceGnmDriver",
         "sceGnmDriverInternalRetrieveGnmInterfaceForGpuException", CalledNoInterface},
        {"EwjWGcIOgeM", "libSceGnmDriver", "sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes",
         CalledNoInterface},
        {"3EXdrVC7WFk", "libSceGnmDriver", "sceGnmDriverInternalRetrieveGnmInterfaceForReplay",
         CalledNoInterface},
        {"P9iKqxAGeck", "libSceGnmDriver",
         "sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration", CalledNoInterface},
        {"t-vIc5cTEzg", "libSceGnmDriver", "sceGnmDriverInternalRetrieveGnmInterfaceForValidation",
         CalledNoInterface},
        {"BvvO8Up88Zc", "libSceGnmDriver", "sceGnmDriverInternalVirtualQuery", CalledZero},
        {"R6z1xM3pW-w", "libSceGnmDriver", "sceGnmDriverTraceInProgress", CalledZero},
        {"d88anrgNoKY", "libSceGnmDriver", "sceGnmDriverTriggerCapture", CalledCaptureNotStarted},
        {"Fa3x75OOLRA", "libSceGnmDriver", "sceGnmEndWorkload", Bound(sceGnmEndWorkload)},
        {"4Mv9OXypBG8", "libSceGnmDriver", "sceGnmFindResourcesPublic", CalledNotAvailable},
        {"iBt3Oe00Kvc", "libSceGnmDriver", "sceGnmFlushGarlic", StubbedTraceVoid},
        {"GviyYfFQIkc", "libSceGnmDriver", "sceGnmGetCoredumpAddress", StubbedError},
        {"meiO-5ZCVIE", "libSceGnmDriver", "sceGnmGetCoredumpMode", StubbedError},
        {"O-7nHKgcNSQ", "libSceGnmDriver", "sceGnmGetCoredumpProtectionFaultTimestamp",
         StubbedError},
        {"bSJFzejYrJI", "libSceGnmDriver", "sceGnmGetDbgGcHandle", CalledNoHandle},
        {"pd4C7da6sEg", "libSceGnmDriver", "sceGnmGetDebugTimestamp", StubbedError},
        {"UoYY0DWMC0U", "libSceGnmDriver", "sceGnmGetEqEventType", Bound(sceGnmGetEqEventType)},
        {"H7-fgvEutM0", "libSceGnmDriver", "sceGnmGetEqTimeStamp", StubbedError},
        {"oL4hGI1PMpw", "libSceGnmDriver", "sceGnmGetGpuBlockStatus", CalledZero},
        {"Fwvh++m9IQI", "libSceGnmDriver", "sceGnmGetGpuCoreClockFrequency",
         Bound(sceGnmGetGpuCoreClockFrequency)},
        {"tZCSL5ulnB4", "libSceGnmDriver", "sceGnmGetGpuInfoStatus", CalledZero},
        {"iFirFzgYsvw", "libSceGnmDriver", "sceGnmGetLastWaitedAddress", CalledZero},
        {"KnldROUkWJY", "libSceGnmDriver", "sceGnmGetNumTcaUnits", StubbedError},
        {"FFVZcCu3zWU", "libSceGnmDriver", "sceGnmGetOffChipTessellationBufferSize",
         CalledTessellationBuffer},
        {"QJjPjlmPAL0", "libSceGnmDriver", "sceGnmGetOwnerName", CalledNotAvailable},
        {"dewXw5roLs0", "libSceGnmDriver", "sceGnmGetPhysicalCounterFromVirtualized",
         CalledNotAvailable},
        {"fzJdEihTFV4", "libSceGnmDriver", "sceGnmGetProtectionFaultTimeStamp", CalledZero},
        {"4PKnYXOhcx4", "libSceGnmDriver", "sceGnmGetResourceBaseAddressAndSizeInBytes",
         CalledNotAvailable},
        {"O0S96YnD04U", "libSceGnmDriver", "sceGnmGetResourceName", CalledNotAvailable},
        {"UBv7FkVfzcQ", "libSceGnmDriver", "sceGnmGetResourceShaderGuid", CalledNotAvailable},
        {"bdqdvIkLPIU", "libSceGnmDriver", "sceGnmGetResourceType", CalledNotAvailable},
        {"UoBuWAhKk7U", "libSceGnmDriver", "sceGnmGetResourceUserData", CalledNotAvailable},
        {"nEyFbYUloIM", "libSceGnmDriver", "sceGnmGetShaderProgramBaseAddress", CalledZero},
        {"k7iGTvDQPLQ", "libSceGnmDriver", "sceGnmGetShaderStatus", CalledZero},
        {"ln33zjBrfjk", "libSceGnmDriver", "sceGnmGetTheTessellationFactorRingBufferBaseAddress",
         Bound(sceGnmGetTheTessellationFactorRingBufferBaseAddress)},
        {"QLdG7G-PBZo", "libSceGnmDriver", "sceGnmGpuPaDebugEnter", CalledVoid},
        {"tVEdZe3wlbY", "libSceGnmDriver", "sceGnmGpuPaDebugLeave", CalledVoid},
        {"NfvOrNzy6sk", "libSceGnmDriver", "sceGnmInsertDingDongMarker",
         Bound(sceGnmInsertDingDongMarker)},
        {"7qZVNgEu+SY", "libSceGnmDriver", "sceGnmInsertPopMarker", Bound(sceGnmInsertPopMarker)},
        {"aPIZJTXC+cU", "libSceGnmDriver", "sceGnmInsertPushColorMarker",
         Bound(sceGnmInsertPushColorMarker)},
        {"W1Etj-jlW7Y", "libSceGnmDriver", "sceGnmInsertPushMarker", Bound(sceGnmInsertPushMarker)},
        {"aj3L-iaFmyk", "libSceGnmDriver", "sceGnmInsertSetColorMarker", StubbedError},
        {"jiItzS6+22g", "libSceGnmDriver", "sceGnmInsertSetMarker", Bound(sceGnmInsertSetMarker)},
        {"URDgJcXhQOs", "libSceGnmDriver", "sceGnmInsertThreadTraceMarker", CalledZero},
        {"1qXLHIpROPE", "libSceGnmDriver", "sceGnmInsertWaitFlipDone",
         Bound(sceGnmInsertWaitFlipDone)},
        {"HRyNHoAjb6E", "libSceGnmDriver", "sceGnmIsCoredumpValid", StubbedError},
        {"jg33rEKLfVs", "libSceGnmDriver", "sceGnmIsUserPaEnabled", CalledZero},
        {"26PM5Mzl8zc", "libSceGnmDriver", "sceGnmLogicalCuIndexToPhysicalCuIndex", CalledZero},
        {"RU74kek-N0c", "libSceGnmDriver", "sceGnmLogicalCuMaskToPhysicalCuMask",
         Bound(sceGnmLogicalCuMaskToPhysicalCuMask)},
        {"Kl0Z3LH07QI", "libSceGnmDriver", "sceGnmLogicalTcaUnitToPhysical", StubbedError},
        {"29oKvKXzEZo", "libSceGnmDriver", "sceGnmMapComputeQueue", Bound(sceGnmMapComputeQueue)},
        {"A+uGq+3KFtQ", "libSceGnmDriver", "sceGnmMapComputeQueueWithPriority",
         Bound(sceGnmMapComputeQueueWithPriority)},
        {"+N+wrSYBLIw", "libSceGnmDriver", "sceGnmPaDisableFlipCallbacks", CalledZero},
        {"8WDA9RiXLaw", "libSceGnmDriver", "sceGnmPaEnableFlipCallbacks", CalledZero},
        {"tNuT48mApTc", "libSceGnmDriver", "sceGnmPaHeartbeat", CalledZero},
        {"6IMbpR7nTzA", "libSceGnmDriver", "sceGnmQueryResourceRegistrationUserMemoryRequirements",
         CalledNotAvailable},
        {"+rJnw2e9O+0", "libSceGnmDriver", "sceGnmRaiseUserExceptionEvent", CalledZero},
        {"9Mv61HaMhfA", "libSceGnmDriver", "sceGnmRegisterGdsResource", CalledNotAvailable},
        {"t7-VbMosbR4", "libSceGnmDriver", "sceGnmRegisterGnmLiveCallbackConfig", CalledVoid},
        {"ZFqKFl23aMc", "libSceGnmDriver", "sceGnmRegisterOwner", CalledNotAvailable},
        {"nvEwfYAImTs", "libSceGnmDriver", "sceGnmRegisterResource", CalledNotAvailable},
        {"gObODli-OH8", "libSceGnmDriver", "sceGnmRequestFlipAndSubmitDone", StubbedError},
        {"6YRHhh5mHCs", "libSceGnmDriver", "sceGnmRequestFlipAndSubmitDoneForWorkload",
         StubbedError},
        {"f85orjx7qts", "libSceGnmDriver", "sceGnmRequestMipStatsReportAndReset", StubbedError},
        {"MYRtYhojKdA", "libSceGnmDriver", "sceGnmResetVgtControl", Bound(sceGnmResetVgtControl)},
        {"hS0MKPRdNr0", "libSceGnmDriver", "sceGnmSdmaClose", CalledNotAvailable},
        {"31G6PB2oRYQ", "libSceGnmDriver", "sceGnmSdmaConstFill", CalledNotAvailable},
        {"Lg2isla2XeQ", "libSceGnmDriver", "sceGnmSdmaCopyLinear", CalledNotAvailable},
        {"-Se2FY+UTsI", "libSceGnmDriver", "sceGnmSdmaCopyTiled", CalledNotAvailable},
        {"OlFgKnBsALE", "libSceGnmDriver", "sceGnmSdmaCopyWindow", CalledNotAvailable},
        {"LQQN0SwQv8c", "libSceGnmDriver", "sceGnmSdmaFlush", CalledNotAvailable},
        {"suUlSjWr7CE", "libSceGnmDriver", "sceGnmSdmaGetMinCmdSize", CalledNotAvailable},
        {"5AtqyMgO7fM", "libSceGnmDriver", "sceGnmSdmaOpen", CalledNotAvailable},
        {"KXltnCwEJHQ", "libSceGnmDriver", "sceGnmSetCsShader", Bound(sceGnmSetCsShader)},
        {"Kx-h-nWQJ8A", "libSceGnmDriver", "sceGnmSetCsShaderWithModifier",
         Bound(sceGnmSetCsShaderWithModifier)},
        {"X9Omw9dwv5M", "libSceGnmDriver", "sceGnmSetEmbeddedPsShader",
         Bound(sceGnmSetEmbeddedPsShader)},
        {"+AFvOEXrKJk", "libSceGnmDriver", "sceGnmSetEmbeddedVsShader",
         Bound(sceGnmSetEmbeddedVsShader)},
        {"FUHG8sQ3R58", "libSceGnmDriver", "sceGnmSetEsShader", Bound(sceGnmSetEsShader)},
        {"jtkqXpAOY6w", "libSceGnmDriver", "sceGnmSetGsRingSizes", StubbedError},
        {"UJwNuMBcUAk", "libSceGnmDriver", "sceGnmSetGsShader", Bound(sceGnmSetGsShader)},
        {"VJNjFtqiF5w", "libSceGnmDriver", "sceGnmSetHsShader", Bound(sceGnmSetHsShader)},
        {"vckdzbQ46SI", "libSceGnmDriver", "sceGnmSetLsShader", Bound(sceGnmSetLsShader)},
        {"bQVd5YzCal0", "libSceGnmDriver", "sceGnmSetPsShader", Bound(sceGnmSetPsShader)},
        {"5uFKckiJYRM", "libSceGnmDriver", "sceGnmSetPsShader350", Bound(sceGnmSetPsShader350)},
        {"q-qhDxP67Hg", "libSceGnmDriver", "sceGnmSetResourceRegistrationUserMemory",
         CalledNotAvailable},
        {"K3BKBBYKUSE", "libSceGnmDriver", "sceGnmSetResourceUserData", CalledNotAvailable},
        {"0O3xxFaiObw", "libSceGnmDriver", "sceGnmSetSpiEnableSqCounters", CalledNotAvailable},
        {"lN7Gk-p9u78", "libSceGnmDriver", "sceGnmSetSpiEnableSqCountersForUnitInstance",
         CalledNotAvailable},
        {"+xuDhxlWRPg", "libSceGnmDriver", "sceGnmSetupMipStatsReport", StubbedError},
        {"cFCp0NX8wf0", "libSceGnmDriver", "sceGnmSetVgtControl", Bound(sceGnmSetVgtControl)},
        {"gAhCn6UiU4Y", "libSceGnmDriver", "sceGnmSetVsShader", Bound(sceGnmSetVsShader)},
        {"y+iI2lkX+qI", "libSceGnmDriver", "sceGnmSetWaveLimitMultiplier", StubbedError},
        {"XiyzNZ9J4nQ", "libSceGnmDriver", "sceGnmSetWaveLimitMultipliers", StubbedError},
        {"kkn+iy-mhyg", "libSceGnmDriver", "sceGnmSpmEndSpm", CalledNotAvailable},
        {"aqhuK2Mj4X4", "libSceGnmDriver", "sceGnmSpmInit", CalledNotAvailable},
        {"KHpZ9hJo1c0", "libSceGnmDriver", "sceGnmSpmInit2", CalledNotAvailable},
        {"QEsMC+M3yjE", "libSceGnmDriver", "sceGnmSpmSetDelay", CalledNotAvailable},
        {"hljMAxTLNF0", "libSceGnmDriver", "sceGnmSpmSetMuxRam", CalledNotAvailable},
        {"bioGsp74SLM", "libSceGnmDriver", "sceGnmSpmSetMuxRam2", CalledNotAvailable},
        {"cMWWYeqQQlM", "libSceGnmDriver", "sceGnmSpmSetSelectCounter", CalledNotAvailable},
        {"-zJi8Vb4Du4", "libSceGnmDriver", "sceGnmSpmSetSpmSelects", CalledNotAvailable},
        {"xTsOqp-1bE4", "libSceGnmDriver", "sceGnmSpmSetSpmSelects2", CalledNotAvailable},
        {"AmmYLcJGTl0", "libSceGnmDriver", "sceGnmSpmStartSpm", CalledNotAvailable},
        {"UHDiSFDxNao", "libSceGnmDriver", "sceGnmSqttFini", CalledNotAvailable},
        {"a3tLC56vwug", "libSceGnmDriver", "sceGnmSqttFinishTrace", CalledNotAvailable},
        {"L-owl1dSKKg", "libSceGnmDriver", "sceGnmSqttGetBcInfo", CalledNotAvailable},
        {"LQtzqghKQm4", "libSceGnmDriver", "sceGnmSqttGetGpuClocks", CalledNotAvailable},
        {"wYN5mmv6Ya8", "libSceGnmDriver", "sceGnmSqttGetHiWater", CalledNotAvailable},
        {"9X4SkENMS0M", "libSceGnmDriver", "sceGnmSqttGetStatus", CalledNotAvailable},
        {"lbMccQM2iqc", "libSceGnmDriver", "sceGnmSqttGetTraceCounter", CalledNotAvailable},
        {"DYAC6JUeZvM", "libSceGnmDriver", "sceGnmSqttGetTraceWptr", CalledNotAvailable},
        {"pS2tjBxzJr4", "libSceGnmDriver", "sceGnmSqttGetWrapCounts", CalledNotAvailable},
        {"rXV8az6X+fM", "libSceGnmDriver", "sceGnmSqttGetWrapCounts2", CalledNotAvailable},
        {"ARS+TNLopyk", "libSceGnmDriver", "sceGnmSqttGetWritebackLabels", CalledNotAvailable},
        {"X6yCBYPP7HA", "libSceGnmDriver", "sceGnmSqttInit", CalledNotAvailable},
        {"2IJhUyK8moE", "libSceGnmDriver", "sceGnmSqttSelectMode", CalledNotAvailable},
        {"QA5h6Gh3r60", "libSceGnmDriver", "sceGnmSqttSelectTarget", CalledNotAvailable},
        {"F5XJY1XHa3Y", "libSceGnmDriver", "sceGnmSqttSelectTokens", CalledNotAvailable},
        {"wJtaTpNZfH4", "libSceGnmDriver", "sceGnmSqttSetCuPerfMask", CalledNotAvailable},
        {"kY4dsQh+SH4", "libSceGnmDriver", "sceGnmSqttSetDceEventWrite", CalledNotAvailable},
        {"7XRH1CIfNpI", "libSceGnmDriver", "sceGnmSqttSetHiWater", CalledNotAvailable},
        {"05YzC2r3hHo", "libSceGnmDriver", "sceGnmSqttSetTraceBuffer2", CalledNotAvailable},
        {"ASUric-2EnI", "libSceGnmDriver", "sceGnmSqttSetTraceBuffers", CalledNotAvailable},
        {"gPxYzPp2wlo", "libSceGnmDriver", "sceGnmSqttSetUserData", CalledNotAvailable},
        {"d-YcZX7SIQA", "libSceGnmDriver", "sceGnmSqttSetUserdataTimer", CalledNotAvailable},
        {"ru8cb4he6O8", "libSceGnmDriver", "sceGnmSqttStartTrace", CalledNotAvailable},
        {"gVuGo1nBnG8", "libSceGnmDriver", "sceGnmSqttStopTrace", CalledNotAvailable},
        {"OpyolX6RwS0", "libSceGnmDriver", "sceGnmSqttSwitchTraceBuffer", CalledNotAvailable},
        {"dl5u5eGBgNk", "libSceGnmDriver", "sceGnmSqttSwitchTraceBuffer2", CalledNotAvailable},
        {"QLzOwOF0t+A", "libSceGnmDriver", "sceGnmSqttWaitForEvent", CalledNotAvailable},
        {"xbxNatawohc", "libSceGnmDriver", "sceGnmSubmitAndFlipCommandBuffers",
         Bound(sceGnmSubmitAndFlipCommandBuffers)},
        {"Ga6r7H6Y0RI", "libSceGnmDriver", "sceGnmSubmitAndFlipCommandBuffersForWorkload",
         Bound(sceGnmSubmitAndFlipCommandBuffersForWorkload)},
        {"zwY0YV91TTI", "libSceGnmDriver", "sceGnmSubmitCommandBuffers",
         Bound(sceGnmSubmitCommandBuffers)},
        {"jRcI8VcgTz4", "libSceGnmDriver", "sceGnmSubmitCommandBuffersForWorkload",
         Bound(sceGnmSubmitCommandBuffersForWorkload)},
        {"yvZ73uQUqrk", "libSceGnmDriver", "sceGnmSubmitDone", Bound(sceGnmSubmitDone)},
        {"ArSg-TGinhk", "libSceGnmDriver", "sceGnmUnmapComputeQueue",
         Bound(sceGnmUnmapComputeQueue)},
        {"yhFCnaz5daw", "libSceGnmDriver", "sceGnmUnregisterAllResourcesForOwner",
         CalledNotAvailable},
        {"fhKwCVVj9nk", "libSceGnmDriver", "sceGnmUnregisterOwnerAndResources", CalledNotAvailable},
        {"k8EXkhIP+lM", "libSceGnmDriver", "sceGnmUnregisterResource", CalledNotAvailable},
        {"nLM2i2+65hA", "libSceGnmDriver", "sceGnmUpdateGsShader", Bound(sceGnmUpdateGsShader)},
        {"GNlx+y7xPdE", "libSceGnmDriver", "sceGnmUpdateHsShader", Bound(sceGnmUpdateHsShader)},
        {"4MgRw-bVNQU", "libSceGnmDriver", "sceGnmUpdatePsShader", Bound(sceGnmUpdatePsShader)},
        {"mLVL7N7BVBg", "libSceGnmDriver", "sceGnmUpdatePsShader350",
         Bound(sceGnmUpdatePsShader350)},
        {"V31V01UiScY", "libSceGnmDriver", "sceGnmUpdateVsShader", Bound(sceGnmUpdateVsShader)},
        {"iCO804ZgzdA", "libSceGnmDriver", "sceGnmValidateCommandBuffers", CalledValidation},
        {"SXw4dZEkgpA", "libSceGnmDriver", "sceGnmValidateDisableDiagnostics", CalledValidation},
        {"BgM3t3LvcNk", "libSceGnmDriver", "sceGnmValidateDisableDiagnostics2", CalledValidation},
        {"qGP74T5OWJc", "libSceGnmDriver", "sceGnmValidateDispatchCommandBuffers",
         CalledValidation},
        {"hsZPf1lON7E", "libSceGnmDriver", "sceGnmValidateDrawCommandBuffers", CalledValidation},
        {"RX7XCNSaL6I", "libSceGnmDriver", "sceGnmValidateGetDiagnosticInfo", CalledValidation},
        {"5SHGNwLXBV4", "libSceGnmDriver", "sceGnmValidateGetDiagnostics", CalledValidation},
        {"HzMN7ANqYEc", "libSceGnmDriver", "sceGnmValidateGetVersion", CalledZero},
        {"rTIV11nMQuM", "libSceGnmDriver", "sceGnmValidateOnSubmitEnabled", CalledZero},
        {"MBMa6EFu4Ko", "libSceGnmDriver", "sceGnmValidateResetState", CalledValidation},
        {"Q7t4VEYLafI", "libSceGnmDriver", "sceGnmValidationRegisterMemoryCheckCallback",
         CalledValidation},
        {"xeTLfxVIQO4", "libSceGnmDriver", "sceRazorCaptureCommandBuffersOnlyImmediate",
         CalledCaptureUnavailable},
        {"9thMn+uB1is", "libSceGnmDriver", "sceRazorCaptureCommandBuffersOnlySinceLastFlip",
         CalledCaptureUnavailable},
        {"u9YKpRRHe-M", "libSceGnmDriver", "sceRazorCaptureImmediate", CalledCaptureUnavailable},
        {"4UFagYlfuAM", "libSceGnmDriver", "sceRazorCaptureSinceLastFlip",
         CalledCaptureUnavailable},
        {"f33OrruQYbM", "libSceGnmDriver", "sceRazorIsLoaded", CalledZero},
        {"Bj0GWi1jWcM", "libSceGnmDriver", "Func_063D065A2D6359C3", StubbedError},
        {"DKusr7JYQp0", "libSceGnmDriver", "Func_0CABACAFB258429D", StubbedError},
        {"FQzzNvwumaM", "libSceGnmDriver", "Func_150CF336FC2E99A3", StubbedError},
        {"F8pof57lLUk", "libSceGnmDriver", "Func_17CA687F9EE52D49", StubbedError},
        {"GHC4n3Wca0U", "libSceGnmDriver", "Func_1870B89F759C6B45", StubbedError},
        {"JvkCnvaKlV4", "libSceGnmDriver", "Func_26F9029EF68A955E", StubbedError},
        {"MB49u6sJLbA", "libSceGnmDriver", "Func_301E3DBBAB092DB0", StubbedError},
        {"MLr+Fyrxf+8", "libSceGnmDriver", "Func_30BAFE172AF17FEF", StubbedError},
        {"Pmo+ggPZUxc", "libSceGnmDriver", "Func_3E6A3E8203D95317", StubbedError},
        {"QP7vDGU0xDQ", "libSceGnmDriver", "Func_40FEEF0C6534C434", StubbedError},
        {"QWuQed5Mus4", "libSceGnmDriver", "Func_416B9079DE4CBACE", StubbedError},
        {"R3TYO7Tdv5o", "libSceGnmDriver", "Func_4774D83BB4DDBF9A", StubbedError},
        {"UGePHM7rmgA", "libSceGnmDriver", "Func_50678F1CCEEB9A00", StubbedError},
        {"VKLsX6TGJBM", "libSceGnmDriver", "Func_54A2EC5FA4C62413", StubbedError},
        {"WpxSyDE4rms", "libSceGnmDriver", "Func_5A9C52C83138AE6B", StubbedError},
        {"XSIZOjHqEUI", "libSceGnmDriver", "Func_5D22193A31EA1142", StubbedError},
        {"clo23rtglI0", "libSceGnmDriver", "Func_725A36DEBB60948D", StubbedError},
        {"gCGlAvphubs", "libSceGnmDriver", "Func_8021A502FA61B9BB", StubbedError},
        {"nQAv4PpA8OY", "libSceGnmDriver", "Func_9D002FE0FA40F0E6", StubbedError},
        {"nSl-NqcCi3E", "libSceGnmDriver", "Func_9D297F36A7028B71", StubbedError},
        {"otfsenvPebM", "libSceGnmDriver", "Func_A2D7EC7A7BCF79B3", StubbedError},
        {"qhKjy4mQhUo", "libSceGnmDriver", "Func_AA12A3CB8990854A", StubbedError},
        {"rcjdwAUCC8Y", "libSceGnmDriver", "Func_ADC8DDC005020BC6", StubbedError},
        {"sKhoi2ectC0", "libSceGnmDriver", "Func_B0A8688B679CB42D", StubbedError},
        {"tIkCC1FXpf8", "libSceGnmDriver", "Func_B489020B5157A5FF", StubbedError},
        {"ut57TBmRQN0", "libSceGnmDriver", "Func_BADE7B4C199140DD", StubbedError},
        {"0VEbnc-7Pdk", "libSceGnmDriver", "Func_D1511B9DCFFB3DD9", StubbedError},
        {"1TRGZJsC5Y4", "libSceGnmDriver", "Func_D53446649B02E58E", StubbedError},
        {"2Lbo4o4e8KM", "libSceGnmDriver", "Func_D8B6E8E28E1EF0A3", StubbedError},
        {"2T1zOhnddFQ", "libSceGnmDriver", "Func_D93D733A19DD7454", StubbedError},
        {"3plUQ7wqgxc", "libSceGnmDriver", "Func_DE995443BC2A8317", StubbedError},
        {"326VKBUMI-8", "libSceGnmDriver", "Func_DF6E9528150C23FF", StubbedError},
        {"7LTGukH+M1A", "libSceGnmDriver", "Func_ECB4C6BA41FE3350", StubbedError},
        {"dqPBvjFVpTA", "libSceGnmDebugModuleReset", "sceGnmDebugModuleReset", CalledNotAvailable},
        {"RNPAItiMLIg", "libSceGnmDebugReset", "sceGnmDebugReset", CalledNotAvailable},
        {"xMMot887QXE", "libSceGnmDebugReset", "Func_C4C328B7CF3B4171", StubbedError},
        {"pF1HQjbmQJ0", "libSceGnmDriverCompat",
         "sceGnmDrawInitToDefaultContextStateInternalCommand",
         Bound(sceGnmDrawInitToDefaultContextStateInternalCommand)},
        {"jajhf-Gi3AI", "libSceGnmDriverCompat", "sceGnmDrawInitToDefaultContextStateInternalSize",
         Bound(sceGnmDrawInitToDefaultContextStateInternalSize)},
        {"vbcR4Ken6AA", "libSceGnmDriverResourceRegistration", "sceGnmFindResources",
         CalledNotAvailable},
        {"eLQbNsKeTkU", "libSceGnmDriverResourceRegistration",
         "sceGnmGetResourceRegistrationBuffers", CalledNotAvailable},
        {"j6mSQs3UgaY", "libSceGnmDriverResourceRegistration", "sceGnmRegisterOwnerForSystem",
         CalledNotAvailable},
        {"HEOIaxbuVTA", "libSceGnmDriverResourceRegistration", "Func_1C43886B16EE5530",
         StubbedError},
        {"gQNwGezNDgE", "libSceGnmDriverResourceRegistration", "Func_81037019ECCD0E01",
         StubbedError},
        {"v7QcBXR48L8", "libSceGnmDriverResourceRegistration", "Func_BFB41C057478F0BF",
         StubbedError},
        {"5R1E24FRI4w", "libSceGnmDriverResourceRegistration", "Func_E51D44DB8151238C",
         StubbedError},
        {"+RaJBCVJZVM", "libSceGnmDriverResourceRegistration", "Func_F916890425496553",
         StubbedError},
        {"Fwvh++m9IQI", "libSceGnmGetGpuCoreClockFrequency", "sceGnmGetGpuCoreClockFrequency",
         Bound(sceGnmGetGpuCoreClockFrequency)},
        {"R3TYO7Tdv5o", "libSceGnmWaitFreeSubmit", "Func_4774D83BB4DDBF9A", StubbedError},
        {"ut57TBmRQN0", "libSceGnmWaitFreeSubmit", "Func_BADE7B4C199140DD", StubbedError},
    };
    // The reference stays valid until the program ends, so callers may keep references to single
    // rows, as the loops below do.
    return rows;
}

// The eight bytes an identifier encodes, as the 16 hexadecimal digits of a `Func_` name.
std::string NidDigits(std::string_view nid) {
    // A character's position is its 6-bit value: 'A' is 0, 'a' is 26, '0' is 52, '+' is 62 and '-'
    // is 63. This is the order of Base64 except that the last symbol is '-' where standard Base64
    // has '/'. A character outside the list would make `find` return `npos`, whose set bits would
    // flood the result, so the input must use these characters only.
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // 10 characters of 6 bits, then the top 4 bits of the 11th.
    u64 bits = 0;
    // Takes the first ten characters, most significant first. For "Bj0GWi1jWcM" the values of B,
    // j, 0 and G are 1, 35, 52 and 6, or 000001 100011 110100 000110 in binary, which regroups to
    // the hexadecimal digits 063D06.
    for (const char c : nid.substr(0, 10)) {
        // The shift binds tighter than the bitwise or, so the old bits move up first and the new
        // six fill the gap. After ten rounds 60 bits are in use and nothing has been shifted out
        // of the 64.
        bits = bits << 6 | alphabet.find(c);
    }
    // Eleven characters carry 66 bits, two more than fit, so the low two bits of the last one are
    // dropped. In "Bj0GWi1jWcM" the final M is 12, or 001100, and shifting right by two leaves 3,
    // the last digit of 063D065A2D6359C3. Both shifts happen before the or. The index 10 requires
    // at least eleven characters.
    bits = bits << 4 | alphabet.find(nid[10]) >> 2;
    // Padding to 16 digits keeps leading zeros, which the names have too. Without it
    // 063D065A2D6359C3 would come out one digit short and fail to match. The digits are upper case
    // for the same reason.
    return fmt::format("{:016X}", bits);
}

// Walks the registered rows and the expected table side by side. Addresses are compared only for
// bound rows; what the unimplemented ones do is left to the last test, which calls them.
TEST(GnmRegistration, TheRowsComeInOrderBoundToTheirFunctions) {
    // Each test begins with this call, so none of them relies on another having run before it and
    // any one can be run alone.
    RegisterOnce();
    const std::span<const Libraries::Kernel::KernelExport> rows = GnmDriverExports();
    // An assertion that ends the test, unlike the expectations below it: the loop indexes the
    // expected table with positions from the registered one, so a longer registered table would
    // read past the end.
    ASSERT_EQ(rows.size(), Golden().size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& golden = Golden()[i];
        // Counts from 1 to agree with the row numbers used in the next test, so a failure reported
        // for row 65 is the row that test calls 65.
        SCOPED_TRACE(fmt::format("row {} {}", i + 1, golden.name));
        // Compares the characters. The two tables hold pointers to separate strings, so comparing
        // the pointers would say nothing about the text.
        EXPECT_STREQ(rows[i].nid, golden.nid);
        EXPECT_STREQ(rows[i].library, golden.library);
        // The module is expected to be the same for every row, whatever library the row belongs
        // to. Row 252, for example, has library `libSceGnmGetGpuCoreClockFrequency` but still this
        // module.
        EXPECT_STREQ(rows[i].module, "libSceGnmDriver");
        // Skips the address check for unimplemented entries, whose expected function is null.
        // Comparing them anyway would demand that the registered pointer be null too.
        if (golden.binding.function) {
            EXPECT_EQ(rows[i].function, golden.binding.function);
        }
        // For these entries the name is nothing but the identifier in hexadecimal, so the two
        // columns can be checked against each other without a third source. It catches a slip made
        // when copying either of them.
        if (std::string_view(golden.name).starts_with("Func_")) {
            // Five is the length of "Func_", so what remains is the 16 digits. For "ut57TBmRQN0"
            // the result has to be BADE7B4C199140DD.
            EXPECT_EQ(std::string(golden.name).substr(5), NidDigits(golden.nid));
        }
    }
}

// Checks the repeats from both sides: the three known pairs share an address and an identifier,
// and no other two rows share a function.
TEST(GnmRegistration, ThreeFunctionsStandUnderTwoLibrariesAtOneAddress) {
    RegisterOnce();
    const std::span<const Libraries::Kernel::KernelExport> rows = GnmDriverExports();
    // Row numbers counted from 1, the earlier row under `libSceGnmDriver` paired with its repeat
    // at the end of the table. Only the first element spells out `std::pair`; the list takes its
    // element type from it, which lets the others be bare braces.
    for (const auto& [first, second] : {std::pair{65, 252}, {217, 253}, {231, 254}}) {
        // The subtraction turns a row number into an index, so row 65 is element 64. The earlier
        // row number is printed on failure to tell the pairs apart.
        EXPECT_EQ(rows[first - 1].function, rows[second - 1].function) << first;
        // Sharing an address is not enough, as the repeat must also carry the same identifier. The
        // library is the column in which the two rows differ.
        EXPECT_STREQ(rows[first - 1].nid, rows[second - 1].nid) << first;
    }
    // A set keeps one copy of each address, so its size is the number of distinct functions in the
    // table.
    std::set<const void*> functions;
    for (const auto& row : rows) {
        functions.insert(row.function);
    }
    // 254 rows less the 3 repeats. The total also requires each unimplemented entry to have a
    // function of its own: if two entries that return the same value shared one, the count would
    // drop below 251, and one of them would log the other's name.
    EXPECT_EQ(functions.size(), 251u);
    // Looks up the identifier that rows 65 and 252 have in common. Since both rows point at the
    // same function, the answer must be this address whichever of the two the lookup finds.
    EXPECT_EQ(Core::Loader::FindSymbol("Fwvh++m9IQI"),
              reinterpret_cast<u64>(&sceGnmGetGpuCoreClockFrequency));
}

// Looks at the effect of registration on the symbol table and the SDK version, where the tests
// above look at the list of exports itself.
TEST(GnmRegistration, RegistrationAddsEveryRowAndKeepsTheGamesSdkVersion) {
    const Registration& registration = RegisterOnce();
    // Taking the difference leaves out whatever symbols were present beforehand. It is 254 and not
    // 251, so the three repeated identifiers have to be added as separate symbols and not merged
    // with their first occurrence.
    EXPECT_EQ(registration.symbols_after - registration.symbols_before, 254u);
    // The version recorded around registration must equal the constant the test support provides,
    // so a registration that put another value in its place would fail here.
    EXPECT_EQ(registration.sdk_version, RegisteredSdkVersion);
    for (const Row& row : Golden()) {
        // A result of 0 stands for a symbol that was not found. The repeated identifiers are
        // simply looked up twice. The name is printed because the loop sets no trace of its own.
        EXPECT_NE(Core::Loader::FindSymbol(row.nid), 0u) << row.name;
    }
}

// Calls each unimplemented entry through its registered address and compares everything it logs
// and returns with the binding in the expected table.
TEST(GnmRegistration, UnimplementedEntriesLogTheirCallAndReturnTheirValue) {
    RegisterOnce();
    const std::span<const Libraries::Kernel::KernelExport> rows = GnmDriverExports();
    // Counts the entries really called, so that a loop that skipped too much cannot pass
    // unnoticed.
    size_t checked = 0;
    // Names already called. The two repeated `Func_` entries in the last two rows share their
    // function with rows 217 and 231, so calling them again would test nothing new.
    std::set<std::string> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& golden = Golden()[i];
        // The order of the two conditions matters. Bound rows are passed over first, so they are
        // neither called without arguments nor entered in `seen`. For the rest, `insert` reports
        // false in `second` when the name was there already, as happens at rows 253 and 254.
        if (golden.binding.function || !seen.insert(golden.name).second) {
            continue;
        }
        SCOPED_TRACE(golden.name);
        const Binding& expected = golden.binding;
        // Declared outside the lambda and captured by reference, so the returned value is still at
        // hand after the log lines have been collected. For an entry that returns nothing it stays
        // 0 and is not looked at.
        u32 result = 0;
        // The lambda holds the call and nothing else, so the collected lines are those of this one
        // entry.
        const std::vector<std::string> lines = LoggedBy([&] {
            // The binding decides which signature is used for the call. Reading a value from an
            // entry that returns nothing would give a meaningless number, so the two kinds are
            // kept apart.
            if (expected.result) {
                // Two casts are needed: `const_cast` removes any const from the stored pointer,
                // which `reinterpret_cast` may not do, and the second cast makes the address
                // callable with no arguments and a 32-bit result.
                result = reinterpret_cast<u32 (*)()>(const_cast<void*>(rows[i].function))();
            } else {
                reinterpret_cast<void (*)()>(const_cast<void*>(rows[i].function))();
            }
        });
        // Comparing whole vectors requires exactly one line, so a missing line or an extra one
        // fails just as a wrong one does. For `sceGnmComputeWaitSemaphore` the expected line is
        // "<Error> sceGnmComputeWaitSemaphore: (STUBBED) called".
        EXPECT_EQ(lines, std::vector<std::string>{fmt::format("<{}> {}: {}", expected.level,
                                                              golden.name, expected.text)});
        // Must repeat the condition used for the call, because dereferencing an empty optional is
        // undefined behaviour.
        if (expected.result) {
            EXPECT_EQ(result, *expected.result);
        }
        ++checked;
    }
    // Of the 254 rows 68 are bound to the library's own functions, which leaves 186, and two of
    // those repeat an earlier name, giving 184. Implementing an entry means changing its row to
    // `Bound` and lowering this number by one.
    EXPECT_EQ(checked, 184u) << "every unimplemented entry was called";
}

} // namespace
