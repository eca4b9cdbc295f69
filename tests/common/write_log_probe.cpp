// Child program of the write-log tests: each run has its own ORVEX_WRITE_LOG and a fresh log.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <ucontext.h>

#include "common/orvex_write_log.h"
#include "host/fault.h"

namespace {

void DumpWithRax(uint64_t rax) {
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(rax);
    host::Fault fault{};
    fault.context = &context;
    OrvexWriteLog::Dump(&fault);
}

} // namespace

int main(int argc, char** argv) {
    using OrvexWriteLog::Source;
    const std::string mode = argc > 1 ? argv[1] : "";
    static uint64_t block[16];
    const uint32_t value = 0x01020304;
    if (mode == "notes") {
        // One actual write and one decoded intent: which are kept depends on the mode.
        OrvexWriteLog::Note(reinterpret_cast<uint64_t>(block), &value, sizeof value, Source::Backing);
        OrvexWriteLog::NoteIntent(reinterpret_cast<uint64_t>(block), &value, sizeof value, Source::EopDecoded);
        std::printf("mode=%d enabled=%d head=%" PRIu64, OrvexWriteLog::Mode(), OrvexWriteLog::Enabled(),
                    OrvexWriteLog::Head());
        for (uint64_t n = 0; n < OrvexWriteLog::Head(); ++n) {
            std::printf(" source=%d", OrvexWriteLog::At(n).source);
        }
        std::printf("\n");
        std::fflush(stdout);
        DumpWithRax(0);
        return 0;
    }
    if (mode == "wrap") {
        // Five writes into the block around rax, then a whole ring of writes far from it.
        for (int i = 0; i < 5; ++i) {
            OrvexWriteLog::Record(reinterpret_cast<uint64_t>(&block[i]), &value, sizeof value, Source::WriteData);
        }
        for (uint64_t i = 0; i < OrvexWriteLog::RingSize; ++i) {
            OrvexWriteLog::Record(0x7000'0000'0000 + 64 * (i % 1000), &value, sizeof value, Source::Fence);
        }
        DumpWithRax(reinterpret_cast<uint64_t>(&block[2]));
        return 0;
    }
    return 1;
}
