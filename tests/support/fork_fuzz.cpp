/*
 * Lets a fuzzer survive inputs that end the process: the body runs in a forked child, and the
 * parent either returns or aborts depending on how that child ended. Coverage counters are moved
 * to shared memory beforehand, because a fork would otherwise give the child private copies and
 * its counts would be lost. The sharing therefore has to come before the first fork.
 */
#include "tests/support/fork_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"

// The linker's bounds of the inline 8-bit counters of -fsanitize=fuzzer; absent elsewhere.
extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace orvex::test {

namespace {

// Whole pages, globals' redzones included: no sanitizer may check this copy.
__attribute__((no_sanitize("address", "undefined"))) void CopyPages(void* to, std::uintptr_t from,
                                                                     size_t length) {
    auto* destination = static_cast<volatile std::uint8_t*>(to);
    const auto* source = reinterpret_cast<const volatile std::uint8_t*>(from);
    for (size_t i = 0; i < length; ++i) {
        destination[i] = source[i];
    }
}

} // namespace

void ShareCoverageCounters() {
    const auto first = reinterpret_cast<std::uintptr_t>(+__start___sancov_cntrs);
    const auto last = reinterpret_cast<std::uintptr_t>(+__stop___sancov_cntrs);
    // Weak symbols that were not linked in have address zero, so a build without the counters
    // leaves here.
    if (first == 0 || last <= first) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Mappings work in whole pages, so the start rounds down and the end up: with 4096-byte pages,
    // 0x1234 to 0x2010 becomes 0x1000 to 0x3000.
    const std::uintptr_t begin = first & ~(page - 1);
    const std::uintptr_t end = (last + page - 1) & ~(page - 1);
    const size_t length = end - begin;
    void* shared =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("fork fuzz: shared counter pages");
        std::abort();
    }
    // The copy comes before the move, which discards the old pages and the other globals on them.
    CopyPages(shared, begin, length);
    // MREMAP_FIXED puts the shared pages at the old address, so compiled references to the
    // counters stay valid.
    if (mremap(shared, length, length, MREMAP_MAYMOVE | MREMAP_FIXED,
               reinterpret_cast<void*>(begin)) == MAP_FAILED) {
        std::perror("fork fuzz: moving the counter pages");
        std::abort();
    }
}

void RunFuzzInputInChild(const std::function<void()>& body, double timeout_seconds) {
    const ChildResult result = RunForked(body, {.timeout_seconds = timeout_seconds});
    // The text is searched as well, since a child can print a report and still exit with 0.
    const bool sanitizer_report = result.err.find("runtime error:") != std::string::npos ||
                                  result.err.find("ERROR: AddressSanitizer") != std::string::npos;
    // A child killed at the timeout has no exit code.
    const bool expected_end = result.exit_code == 0 || GpuStopReason(result).has_value();
    if (expected_end && !sanitizer_report) {
        return;
    }
    std::fprintf(stderr, "fork fuzz: the child ended with %s\n", DescribeChild(result).c_str());
    std::abort();
}

void StartAtShaderLengths(int* argc, char*** argv) {
    // Static, because argv points into these after the return.
    static std::vector<char*> args;
    static char len_control[] = "-len_control=0";
    static char max_len[] = "-max_len=512";
    args.assign(*argv, *argv + *argc);
    // Placed right after the program name, ahead of the user's flags.
    args.insert(args.begin() + 1, {len_control, max_len});
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    ShareCoverageCounters();
}

} // namespace orvex::test
