// pm4_probe <scenario>: runs one packet-view or binary-record case whose outcome may be an
// invariant stop, so tests can watch it from outside the test process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/binary_info.h"

using namespace AmdGpu;
using orvex::test::Pm4Stream;
using Op = PM4ItOpcode;

namespace {

// Two pages: the first readable and filled with code words, the second without access.
u32* ReadablePageBeforeAHole() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // One mapping for both pages guarantees that they are adjacent, so the first word past the
    // readable page lies in the blocked one.
    void* area =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        // 2 marks a setup failure, apart from the 0 and 1 of a finished scenario.
        std::exit(2);
    }
    u32* words = static_cast<u32*>(area);
    for (size_t i = 0; i < page / 4; ++i) {
        words[i] = 0xBF810000;
    }
    // From here on a direct read past the first page faults, which makes an overrun visible.
    mprotect(static_cast<u8*>(area) + page, page, PROT_NONE);
    return words;
}

} // namespace

// Where a stop is expected, a normal return means that the check did not fire, and the test sees
// the wrong exit code.
int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string_view scenario = argv[1];
    Pm4Stream s;
    if (scenario == "wait_function_7") {
        s.Packet(Op::WaitRegMem, {7 | 1u << 4, 0x1000, 0, 0, ~0u, 10});
        return PM4CmdWaitRegMem(s.words.data()).TestValue(0) ? 0 : 1;
    }
    if (scenario == "event_address_index_0" || scenario == "event_address_index_1") {
        // The two scenario names differ in their last character, which becomes the index field.
        const u32 index = scenario.back() == '1' ? 1 : 0;
        s.Packet(Op::EventWrite, {57 | index << 8, 0, 0x12345678});
        std::printf("%#llx\n",
                    static_cast<unsigned long long>(PM4CmdEventWrite(s.words.data()).Address()));
        return 0;
    }
    if (scenario == "set_base_index_3") {
        s.Packet(Op::SetBase, {3, 0x1000, 0});
        return PM4CmdSetBase(s.words.data()).Address() == 0x1000 ? 0 : 1;
    }
    if (scenario == "binary_info_beyond_64k") {
        std::vector<u32> code(0x4100, 0xBF810000);
        // Word 0x4000 is the first one past the searched range. The buffer goes on behind it, so
        // the signature is there to be found if the search went too far.
        std::memcpy(&code[0x4000], BinaryInfo::Signature, sizeof(BinaryInfo::Signature));
        SearchBinaryInfo(code.data());
        return 0;
    }
    if (scenario == "binary_info_unreadable") {
        SearchBinaryInfo(ReadablePageBeforeAHole());
        return 0;
    }
    if (scenario == "binary_info_before_unreadable") {
        u32* code = ReadablePageBeforeAHole();
        std::memcpy(reinterpret_cast<u8*>(code) + 4088, BinaryInfo::Signature,
                    sizeof(BinaryInfo::Signature));
        const BinaryInfo* info = SearchBinaryInfo(code);
        // Prints a byte offset, as the address itself changes from run to run.
        std::printf("found at %td\n",
                    reinterpret_cast<const u8*>(info) - reinterpret_cast<const u8*>(code));
        return 0;
    }
    return 2;
}
