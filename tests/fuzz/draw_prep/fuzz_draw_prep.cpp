// Feeds arbitrary dword lists to draw preparation: the walk that counts draw packets, the scanner's
// replay of their register packets and a worker's walk over them. Whatever the words, nothing may be
// read past the list, and every draw counted gets exactly one slot.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "tests/video_core/renderer_vulkan/draw_prep/no_programs.h"

namespace {

using DrawPrepTest::NoPrograms;

struct Harness {
    NoPrograms builder;
    Vulkan::DrawPreparation prep{builder, 1, 1};
    std::unique_ptr<AmdGpu::Regs> live = std::make_unique<AmdGpu::Regs>();
    u64 seq = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* harness = new Harness;
    // The list lives in a buffer of exactly its size, so that a read past it is reported. An input
    // shorter than a word is the empty list; nothing is copied for it (an empty vector's data()
    // may be null).
    std::vector<u32> words(size / 4);
    const std::unique_ptr<u32[]> exact = std::make_unique<u32[]>(words.size());
    if (!words.empty()) {
        std::memcpy(words.data(), data, words.size() * 4);
        std::memcpy(exact.get(), words.data(), words.size() * 4);
    }
    const u32 draws = Vulkan::CountDrawPackets({exact.get(), words.size()},
                                               Vulkan::DrawPreparation::MaxSlotsPerSubmission);

    auto submission = harness->prep.Build(words);
    if (submission->num_draws != draws) {
        __builtin_trap();
    }
    const u64 seq = harness->seq++;
    harness->prep.Enqueue(seq, submission);
    harness->prep.BeginSubmission(seq, *harness->live, 0);
    harness->prep.WaitScanned(seq);
    u32 handed = 0;
    while (harness->prep.NextDraw() != nullptr) {
        ++handed;
    }
    if (handed != draws) {
        __builtin_trap();
    }
    // The worker prepares every slot while the submission executes: wait for all of them, so that
    // every input reaches the worker's preparation rather than only those it wins a race for. A
    // slot left unpublished shows as the fuzzer's time-out.
    for (u32 i = 0; i < submission->num_slots; ++i) {
        while (submission->draws[i].LoadState() == VideoCore::PreparedDraw::Empty) {
            std::this_thread::yield();
        }
    }
    harness->prep.EndSubmission();
    return 0;
}
