// Runs a compute module on the software Vulkan driver: SPIR-V words, storage buffers and 32-bit
// storage images in binding order, a 128-byte push block and workgroup counts go in; the buffers
// and images as the shader left them come out. Every module passes spirv-val first. Tests of the
// SPIR-V backend and the shader tool share it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/profile.h"

namespace Vulkan {
class Instance;
}

namespace ShaderTest {

// The texels of a storage image: R32_UINT, R32_SINT or R32_SFLOAT.
enum class TexelType : u8 { Uint, Sint, Float };

// A 2D storage image of one 32-bit channel.
struct RunImage {
    u32 width = 1;
    u32 height = 1;
    TexelType type = TexelType::Uint;
    std::vector<u32> texels; // width * height, row by row
};

// Before the dispatch, the device address of buffer `target` plus `byte_offset` is written as two
// words (low first) at `word` of buffer `buffer`: page tables and pointers for shaders that reach
// memory through device addresses.
struct AddressPatch {
    u32 buffer;
    u32 word;
    u32 target;
    u32 byte_offset = 0;
};

struct ComputeJob {
    std::vector<u32> spirv;
    std::vector<std::vector<u32>> buffers; // bindings 0 to n-1 of set 0
    std::vector<AddressPatch> addresses;
    std::vector<RunImage> images;          // the bindings after the buffers
    std::array<u8, 128> push{};
    std::array<u32, 3> groups{1, 1, 1};
};

struct ComputeResult {
    bool ok = false;
    std::string error; // why it did not run, or the validation messages it caused
    std::vector<std::vector<u32>> buffers;
    std::vector<std::vector<u32>> images;
};

class ComputeRunner {
public:
    // Brings up the software device, with the validation layer when it is installed.
    ComputeRunner();
    ~ComputeRunner();

    // Empty when the device came up, else what is missing.
    const std::string& Problem() const {
        return problem;
    }

    // The device as the profile is made from it, and its profile with the given page size.
    Shader::DeviceProperties DeviceProperties() const;
    Shader::Profile Profile(u32 memory_page_bits = 16) const;

    ComputeResult Run(const ComputeJob& job);

private:
    struct State;
    std::unique_ptr<State> state;
    std::string problem;
};

} // namespace ShaderTest
