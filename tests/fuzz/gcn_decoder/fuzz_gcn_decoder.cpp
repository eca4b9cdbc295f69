// Feeds arbitrary words to the decoder, which reads every instruction to the end. Words it cannot
// read are refused with a guest-data error, which ends the input cleanly; every input runs in a
// child, where a clean end and the assertion stop are expected and a signal, a sanitizer report or
// a hang is a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/guest_data_error.h"
#include "tests/support/fork_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    orvex::test::StartAtShaderLengths(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the input's whole words, on the heap: a read past them is a sanitizer report.
    std::vector<u32> words(size / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data, words.size() * 4);
    }
    orvex::test::RunFuzzInputInChild([&words] {
        using namespace Shader::Gcn;
        GcnCodeSlice code(words);
        GcnDecodeContext context;
        try {
            while (!code.atEnd()) {
                const GcnInst inst = context.decodeInstruction(code);
                // The predicates the graph asks of every instruction.
                (void)inst.IsTerminateInstruction();
                (void)inst.IsCmpx();
            }
        } catch (const Shader::GuestDataError&) {
        }
    });
    return 0;
}
