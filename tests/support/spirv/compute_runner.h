// Runs a compute module on the software Vulkan driver: SPIR-V words, storage buffers, 32-bit images
// (storage or sampled, with levels or samples) and samplers in binding order, a 128-byte push block
// and workgroup counts go in; the buffers and images as the shader left them come out. Every
// module passes spirv-val first. Tests of the SPIR-V backend and the shader tool share it.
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

// The texels of an image: R32_UINT, R32_SINT or R32_SFLOAT.
enum class TexelType : u8 { Uint, Sint, Float };

// How the shader reaches an image.
enum class ImageUse : u8 {
    Storage,         // one storage-image descriptor of every level
    StoragePerLevel, // one storage-image descriptor per level, consecutive at one binding
    Sampled,         // one sampled-image descriptor of every level (or the samples)
};

// A 2D image of one 32-bit channel.
struct RunImage {
    u32 width = 1;
    u32 height = 1;
    TexelType type = TexelType::Uint;
    // Level 0 row by row, then level 1 (half the size, at least 1), ...; a multisampled image holds
    // sample 0's texels, then sample 1's, ...
    std::vector<u32> texels;
    u32 levels = 1;
    u32 samples = 1;
    ImageUse use = ImageUse::Storage;
    u32 first_view_level = 0; // where the every-level view starts
    bool depth = false;       // a 32-bit float depth image, sampled only
};

// A sampler after the images; coordinates clamp to the edge.
struct RunSampler {
    bool linear = false;
    // A depth-compare sampler's function, in the order both the GCN and the Vulkan encoding use
    // (1 less ... 7 always); 0 compares nothing.
    u32 compare = 0;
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
    std::vector<RunSampler> samplers;      // the bindings after the images
    std::array<u8, 128> push{};
    std::array<u32, 3> groups{1, 1, 1};
};

struct ComputeResult {
    bool ok = false;
    std::string error; // why it did not run, or the validation messages it caused
    std::vector<std::vector<u32>> buffers;
    std::vector<std::vector<u32>> images; // every level; empty for a multisampled image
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

    // For the other runners on the same device: the device, and the validation messages since the
    // last call.
    Vulkan::Instance& Device();
    std::vector<std::string> TakeValidationMessages();

private:
    struct State;
    std::unique_ptr<State> state;
    std::string problem;
};

} // namespace ShaderTest
