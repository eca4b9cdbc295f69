#include <array>
#include <atomic>
#include <mutex>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/decoder.h"
#include "common/signal_context.h"
#include "common/singleton.h"
#include "core/signals.h"
#include "host/fault.h"
#include "shader_recompiler/ir/passes/srt_walker.h"

namespace Shader {

namespace {

// Created during static initialisation and kept to the end of the process: walkers may run on any
// thread until then.
Xbyak::CodeGenerator& g_srt_codegen = *new Xbyak::CodeGenerator(SrtCodeRegionSize);
std::mutex g_srt_codegen_mutex;

// Read by the fault handler without the mutex.
std::atomic<u64> g_srt_codegen_start{0};
std::atomic<u64> g_srt_codegen_end{0};

// Decoding reads only the decoder's settings, so faulting threads may share it.
Common::DecoderImpl g_fault_decoder;

// Addresses of walker loads that have faulted, so each is reported once. Lock-free: it is filled
// inside the fault handler. Once full, further loads fault quietly.
constexpr size_t ReportedLoadSlots = 4096;
std::array<std::atomic<u64>, ReportedLoadSlots> g_reported_loads{};

bool FirstFaultAt(u64 rip) {
    const size_t home = static_cast<size_t>((rip * 0x9E3779B97F4A7C15ull) >> 52);
    for (size_t probe = 0; probe < ReportedLoadSlots; ++probe) {
        std::atomic<u64>& slot = g_reported_loads[(home + probe) % ReportedLoadSlots];
        u64 seen = slot.load(std::memory_order_acquire);
        if (seen == 0 && slot.compare_exchange_strong(seen, rip, std::memory_order_acq_rel)) {
            return true;
        }
        if (seen == rip) {
            return false;
        }
    }
    return false;
}

// Runs before the first bytes of the process are appended, with the mutex held.
void FirstUse() {
    if (g_srt_codegen_start.load(std::memory_order_relaxed) != 0) {
        return;
    }
    const u64 start = reinterpret_cast<u64>(g_srt_codegen.getCurr());
    g_srt_codegen_start.store(start, std::memory_order_release);
    g_srt_codegen_end.store(start, std::memory_order_release);
    Common::Singleton<Core::SignalDispatch>::Instance()->AddAccessViolationHandler(
        1, SrtWalkerSignalHandler);
}

} // namespace

u64 RegisterWalkerCode(const u8* code, u64 size) {
    std::scoped_lock lock{g_srt_codegen_mutex};
    FirstUse();
    if (size > SrtCodeRegionSize - g_srt_codegen.getSize()) {
        throw Xbyak::Error(Xbyak::ERR_CODE_IS_TOO_BIG);
    }
    const u64 address = reinterpret_cast<u64>(g_srt_codegen.getCurr());
    g_srt_codegen.db(code, size);
    g_srt_codegen.ready();
    g_srt_codegen_end.store(address + size, std::memory_order_release);
    return address;
}

SrtCodeRange GetSrtCodeRange() {
    return {g_srt_codegen_start.load(std::memory_order_acquire),
            g_srt_codegen_end.load(std::memory_order_acquire)};
}

bool SrtWalkerSignalHandler(void* fault, void* fault_address) {
    const u64 rip = Common::GetRip(fault);
    const SrtCodeRange code = GetSrtCodeRange();
    if (code.start == 0 || rip < code.start || rip >= code.end) {
        return false;
    }
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const u64 readable = std::min<u64>(ZYDIS_MAX_INSTRUCTION_LENGTH, code.end - rip);
    const ZyanStatus status = g_fault_decoder.decodeInstruction(
        instruction, operands, reinterpret_cast<const void*>(rip), readable);
    ASSERT_MSG(ZYAN_SUCCESS(status) && instruction.mnemonic == ZYDIS_MNEMONIC_MOV &&
                   operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                   operands[1].type == ZYDIS_OPERAND_TYPE_MEMORY,
               "Walker fault at {} is not a load", reinterpret_cast<const void*>(rip));
    int destination;
    switch (operands[0].reg.value) {
    case ZYDIS_REGISTER_RDI:
        destination = fault_rdi;
        break;
    case ZYDIS_REGISTER_R10D:
        destination = fault_r10;
        break;
    default:
        UNREACHABLE_MSG("Unsupported register for SRT walker patch");
    }
    // The code stays as it is: other threads may be running it, and the pointer may be valid on
    // the next run. This run reads 0 and goes on after the load.
    auto* record = static_cast<host::Fault*>(fault);
    host_fault_set_register(record, destination, 0);
    host_fault_set_rip(record, rip + instruction.length);
    if (FirstFaultAt(rip)) {
        LOG_WARNING("Render.Recompiler", "Patched SRT walker at {}, fault address {}",
                    reinterpret_cast<const void*>(rip), fault_address);
    }
    return true;
}

} // namespace Shader
