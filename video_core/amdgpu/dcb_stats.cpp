/*
 * Counts what command buffers contain by walking their PM4 packet headers, and prints the totals
 * as rates. Each buffer adds to one of two sets, chosen by nesting depth. A submitted buffer also
 * checks the clock and, when the interval has passed, prints and clears both sets. There is no
 * locking, so one thread at a time may gather into an instance.
 */
#include "video_core/amdgpu/dcb_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/settings.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace AmdGpu {

namespace {

constexpr double PrintInterval = 5.0;

// Counts the lower bounds that `draws` reaches: 150 passes 1, 10 and 100 but not 500, giving
// bucket 3. The limit of 5 stops the loop before it reads past the bounds, so 2000 and above share
// bucket 5.
u32 HistogramBucket(u64 draws) {
    constexpr u64 bounds[] = {1, 10, 100, 500, 2000};
    u32 bucket = 0;
    while (bucket < 5 && draws >= bounds[bucket]) {
        ++bucket;
    }
    return bucket;
}

bool IsDraw(PM4ItOpcode opcode) {
    using Op = PM4ItOpcode;
    switch (opcode) {
    case Op::DrawIndirect:
    case Op::DrawIndexIndirect:
    case Op::DrawIndex2:
    case Op::DrawIndirectMulti:
    case Op::DrawIndexAuto:
    case Op::DrawIndexOffset2:
    case Op::DrawIndexIndirectMulti:
    case Op::DrawIndexIndirectCountMulti:
        return true;
    default:
        return false;
    }
}

} // namespace

double DcbStats::SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the parameter rather than the member, so the result does not depend on the order in which
// members are initialised.
DcbStats::DcbStats(Clock clock_) : clock{clock_}, last_print{clock_()} {
}

void DcbStats::SetClock(Clock clock_) {
    clock = clock_;
    // Readings of two clocks may have different origins, so the old last_print cannot be compared
    // with the new clock. The counters gathered so far are kept.
    last_print = clock();
}

// Gather does not look at this switch; testing it is up to the caller.
bool DcbStats::Enabled() {
    static const bool enabled = EmulatorSettingsImpl::Flag("ORVEX_DCB_STATS", false);
    return enabled;
}

void DcbStats::Gather(std::span<const u32> dcb, u32 depth) {
    Set& set = depth > 0 ? indirect : submitted;
    // Takes the whole buffer, even when the scan below stops early.
    set.words += dcb.size();

    // Walked by headers alone: a type-0 or type-1 header ends the scan.
    u64 draws = 0, dispatches = 0, indirect_buffers = 0, context_values = 0, sh_values = 0;
    bool clear_state_first = false;
    for (u64 at = 0; at < dcb.size();) {
        const PM4Header header{dcb[at]};
        // A type-2 header is a filler of a single word with no body.
        if (header.Type() == 2) {
            ++at;
            continue;
        }
        if (header.Type() != 3) {
            break;
        }
        const PM4ItOpcode opcode = header.Opcode();
        if (IsDraw(opcode)) {
            ++draws;
        } else if (opcode == PM4ItOpcode::DispatchDirect ||
                   opcode == PM4ItOpcode::DispatchIndirect) {
            ++dispatches;
        } else if (opcode == PM4ItOpcode::IndirectBuffer) {
            // Only the reference is counted here; draws inside that buffer are counted when it is
            // gathered itself.
            ++indirect_buffers;
        }
        // Register writes count as set-up until the first draw. That draw has already raised
        // `draws`, so it closes the window itself. ClearState may come anywhere before it, not
        // just as the first packet.
        if (draws == 0) {
            if (opcode == PM4ItOpcode::ClearState) {
                clear_state_first = true;
            } else if (opcode == PM4ItOpcode::SetContextReg) {
                context_values += header.Count();
            } else if (opcode == PM4ItOpcode::SetShReg) {
                sh_values += header.Count();
            }
        }
        // A packet cut off by the buffer's end moves `at` past the size, which ends the loop
        // without reading further.
        at += header.NumWords();
    }

    ++set.buffers;
    set.draws += draws;
    set.dispatches += dispatches;
    set.indirect_buffers += indirect_buffers;
    set.max_draws = std::max(set.max_draws, draws);
    // Set-up figures are kept for buffers that draw, since Print divides them by
    // buffers_with_draws.
    if (draws > 0) {
        ++set.buffers_with_draws;
        set.clear_state_starts += clear_state_first ? 1 : 0;
        set.context_values += context_values;
        set.sh_values += sh_values;
    }
    ++set.histogram[HistogramBucket(draws)];

    if (depth > 0) {
        return;
    }
    const double now = clock();
    // Checked only when a submitted buffer arrives, so an interval can be longer than 5 s. The
    // measured length is passed on to keep the rates right: 1200 draws over 12 s print as 100
    // draws/s.
    const double seconds = now - last_print;
    if (seconds < PrintInterval) {
        return;
    }
    Print(seconds);
    submitted = {};
    indirect = {};
    last_print = now;
}

void DcbStats::Print(double s) const {
    const auto line = [s](const char* name, const Set& set) {
        // At least 1, so a set without draw buffers prints zeros instead of dividing by zero. With
        // 50 draw buffers of which 40 had ClearState, the share is 100 * 40 / 50 = 80%.
        const double w = static_cast<double>(std::max<u64>(set.buffers_with_draws, 1));
        std::printf(
            "DCB stats %s: %.0f buffers/s (%.0f with draws), %.0f draws/s, %.0f dispatches/s, "
            "max %llu draws in one buffer, %.0f IBs/s, %.0f kdw/s; draw buffers: %.0f%% start "
            "with ClearState, %.0f ctx + %.0f sh reg writes before first draw; draws/buffer "
            "hist 0:%llu 1-9:%llu 10-99:%llu 100-499:%llu 500-1999:%llu 2000+:%llu\n",
            name, set.buffers / s, set.buffers_with_draws / s, set.draws / s, set.dispatches / s,
            static_cast<unsigned long long>(set.max_draws), set.indirect_buffers / s,
            set.words / s / 1000.0, 100.0 * set.clear_state_starts / w, set.context_values / w,
            set.sh_values / w, static_cast<unsigned long long>(set.histogram[0]),
            static_cast<unsigned long long>(set.histogram[1]),
            static_cast<unsigned long long>(set.histogram[2]),
            static_cast<unsigned long long>(set.histogram[3]),
            static_cast<unsigned long long>(set.histogram[4]),
            static_cast<unsigned long long>(set.histogram[5]));
    };
    line("submitted", submitted);
    line("indirect", indirect);
}

namespace {
// Made at program start, so the first print comes 5 s after it.
DcbStats g_dcb_stats;
} // namespace

DcbStats& GraphicsDcbStats() {
    return g_dcb_stats;
}

} // namespace AmdGpu
