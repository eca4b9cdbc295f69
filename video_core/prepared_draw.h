// A draw that a draw-preparation worker looked up ahead of the GPU thread: the register state it was
// prepared against, the pipeline key it found and, per stage, the program and flattened user data
// the key depends on. The GPU thread uses the key only when all of that still holds.
#pragma once

#include <array>

#include "common/types.h"
#include "shader_recompiler/stage.h"

namespace Shader {
struct Info;
}

namespace VideoCore {

struct PreparedStage {
    Shader::Info* info = nullptr; // the worker's copy of the program's record
    u64 hash = 0;                 // program hash
    Shader::HwStage stage = Shader::HwStage::Fs;
    u64 code_address = 0;
    // The flattened user data as prepared. The words belong to the prepared draw, not to `info`,
    // whose flat buffer is rebuilt when the draw is checked.
    const u32* user_data_words = nullptr;
    u32 user_data_count = 0;
};

struct PreparedDraw {
    static constexpr u32 Prepared = 1;
    static constexpr u32 KeyBytes = 352;
    static constexpr u32 MaxStages = 6;

    u32 state = 0;
    u64 reg_hash = 0; // the command processor's register-stream hash at preparation
    alignas(8) std::array<u8, KeyBytes> key{};
    bool motion_wanted = false;
    u32 num_stages = 0;
    std::array<PreparedStage, MaxStages> stages{};
};

} // namespace VideoCore
