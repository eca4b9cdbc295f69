// Runs each fuzz input in a forked child, for code whose refusals end the process (the GPU side's
// assertion stop). The coverage counters are shared with the children, so the fuzzer sees what a
// child reached although the child's memory goes with it.
#pragma once

#include <functional>
#include <initializer_list>

namespace orvex::test {

// Maps the pages that hold the coverage counters shared; call once before the first fork
// (LLVMFuzzerInitialize). Other data on the first and last of those pages is shared too.
void ShareCoverageCounters();

// LLVMFuzzerInitialize of the shader-code fuzzers: a fork per input allows few inputs a second, so
// inputs start at shader lengths at once instead of growing from a few bytes (flags given on the
// command line still come last and win); then ShareCoverageCounters.
void StartAtShaderLengths(int* argc, char*** argv);

// Runs `body` in a child. A clean exit and the assertion stop (exit code 23 with its STOP line)
// return; anything else (a signal, a sanitizer report, another exit code, no end within
// `timeout_seconds`) prints the child's output and aborts, which the fuzzer records as a crash.
void RunFuzzInputInChild(const std::function<void()>& body, double timeout_seconds = 5);

} // namespace orvex::test
