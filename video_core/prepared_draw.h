// A draw that a draw-preparation worker looked up ahead of the GPU thread: the register state it was
// prepared against, the pipeline key it found and, per stage, the program and flattened user data
// the key depends on, the stage's descriptors and the draw's vertex inputs. The GPU thread uses the
// slot only when all of that still holds. Every array lives in the submission's arena.
#pragma once

#include <array>
#include <atomic>

#include "common/types.h"
#include "shader_recompiler/stage.h"

struct VkVertexInputAttributeDescription2EXT;
struct VkVertexInputBindingDescription2EXT;

namespace AmdGpu {
struct Buffer;
struct Image;
struct Sampler;
} // namespace AmdGpu

namespace Shader {
struct Info;
}

namespace Vulkan {
struct Program;
}

namespace VideoCore {

struct PreparedStage {
    // The program's own record, which the GPU thread refreshes when it checks the slot; never the
    // worker's private copy, which the worker rewrites for its next draw.
    Shader::Info* info = nullptr;
    const Vulkan::Program* program = nullptr;
    u64 hash = 0; // program hash
    Shader::HwStage stage = Shader::HwStage::Fs;
    u64 code_address = 0;
    const u32* user_data_words = nullptr; // the flattened user data as prepared
    u32 user_data_count = 0;
    // Descriptors in resource order, read from the flattened user data above.
    const AmdGpu::Image* images = nullptr;
    const u64* image_keys = nullptr; // the image-descriptor memo key of each image
    const AmdGpu::Sampler* samplers = nullptr;
    const AmdGpu::Buffer* buffers = nullptr;
    u32 num_images = 0;
    u32 num_samplers = 0;
    u32 num_buffers = 0;
};

struct PreparedVertexInputs {
    struct Range {
        u64 start = 0;
        u64 end = 0; // one past the last byte
    };

    // One attribute, binding and V# per fetch attribute.
    const VkVertexInputAttributeDescription2EXT* attributes = nullptr;
    const VkVertexInputBindingDescription2EXT* bindings = nullptr;
    const AmdGpu::Buffer* buffers = nullptr;
    // Per V# with memory, in attribute order: the merged range holding its base.
    const u8* range_index = nullptr;
    const Range* ranges = nullptr; // merged, ascending
    u32 num_attributes = 0;
    u32 num_ranges = 0;
    u64 buffers_hash = 0; // of the V# array; 0 without one
    bool valid = false;
};

struct PreparedDraw {
    static constexpr u32 Empty = 0;
    static constexpr u32 Prepared = 1;
    static constexpr u32 Refused = 2;
    static constexpr u32 KeyBytes = 352;
    static constexpr u32 MaxStages = 6;

    // Written last by the worker, with release; read with acquire (LoadState) by the GPU thread.
    u32 state = Empty;
    u64 reg_hash = 0; // the command processor's register-stream hash at preparation
    alignas(8) std::array<u8, KeyBytes> key{};
    bool motion_wanted = false;
    u32 num_stages = 0;
    std::array<PreparedStage, MaxStages> stages{};
    PreparedVertexInputs vertex_inputs{};

    u32 LoadState() const {
        return std::atomic_ref<u32>{const_cast<u32&>(state)}.load(std::memory_order_acquire);
    }
    void PublishState(u32 value) {
        std::atomic_ref<u32>{state}.store(value, std::memory_order_release);
    }
};

} // namespace VideoCore
